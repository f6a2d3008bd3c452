// What the combat units share: the running combat's state, the fighter
// records, and every unit's functions. Main thread only.
#pragma once
#include <cstdint>

#include "cmb.h"

struct ch_t;
struct tp_d3object;
struct tp_objanim;
struct tp_supermap;
struct Samplebank;
struct GebaeudeINST;

// ---- fighters ------------------------------------------------------------------------
enum : int { CMB_KAEMPFER = 32, CMB_MARKS = 32 };
enum : uint8_t { CMB_LEBT = 100, CMB_GIFT = 4, CMB_DOWN = 0 };  // life states
enum : uint8_t {
  CMB_ROLE_ATTACK = 0, CMB_ROLE_GOODS = 1, CMB_ROLE_CONQUER = 2, CMB_ROLE_HOLD = 3, CMB_ROLE_RETREAT = 4,
  CMB_ROLE_FLEE = 5,
};
enum : uint8_t {  // combat actions (command 85)
  CMB_ACT_ESCAPE = 1, CMB_ACT_ATTACK = 2, CMB_ACT_MARKER = 3, CMB_ACT_PICK_UP = 4, CMB_ACT_PUT_DOWN = 5,
  CMB_ACT_STOP = 6, CMB_ACT_GIVE_UP = 7,
};
enum : int32_t { CMB_HAS_FOUGHT = 0x20000000 };  // person flag word bit

// A fighter: the person's copy, which takes the blows (vitalitaet is the
// life state, gesundheit_mod the health modifier), and what the combat keeps
// beside it. The side leader is kept here rather than in the copy's
// workplace field, whose handle type names a building.
struct cmb_KaempferRec {
  Spieler p;               // slot 0xFFFF: free
  Spieler* leader;         // the side's leader (a live person record)
  ch_t* ch;                // own character, named "cmb_<id>"; null none
  tp_d3object* carried;    // goods it carries, null none
  uint8_t role;            // CMB_ROLE_*
  uint8_t selected;        // selected by the local player
};
extern cmb_KaempferRec cmb_Kaempfer[CMB_KAEMPFER];
// The fighter list: fighters whose characters are in the current universe,
// in slot order, at most 31, null after the last.
extern cmb_KaempferRec* cmb_Liste[CMB_KAEMPFER];

// ---- the running combat ------------------------------------------------------------
struct cmb_Mark {             // an escape flag or a conquest marker of the scene
  tp_d3object* obj;
  uint8_t marker;             // 1 conquest marker "sp_CONQUER_<i>", 0 escape flag "sp_ESCAPE"
  cmb_KaempferRec* holder;    // markers: who holds it, null nobody
  tp_d3object* flag;          // markers: the holder's flag model, null none
};
struct cmb_Zustand {
  uint8_t* rec = nullptr;     // the running combat record, null none
  int invisible = 0;          // decided without display
  Spieler* offense = nullptr; // leaders (participants 0 and 1)
  Spieler* defense = nullptr;
  Spieler* loser = nullptr;   // null while undecided
  int retreat = 0;            // ended before it began (flight or ransom)
  int32_t spoils = 0;         // the ransom's value, -1 refused
  int32_t master_id = -1;
  float hit_factor = 1.0f;
  float cell_size = 1.0f;     // walk-grid cell size x 1.1
  int paused = 0;
  int end_loop = 0;           // the frame work ends the fight loop
  int kind[2] = {0, 0};       // fighter kinds of offense and defense (cmb_GetKaempferTyp)
  Samplebank* samples[6] = {};
  Samplebank* voices[2][5] = {};  // [side][select, attack, order, taunt, pain]
  cmb_Mark marks[CMB_MARKS] = {};
  int mark_count = 0;
  tp_supermap* grid = nullptr;
};
extern cmb_Zustand cmb_Z;
enum : int { CMB_VOICE_KLICK = 0, CMB_VOICE_ANGRIFF = 1, CMB_VOICE_BEFEHL = 2, CMB_VOICE_HOHN = 3,
             CMB_VOICE_SCHMERZ = 4 };
enum : int { CMB_TIME_LIMIT = 200 };  // decision clock units of the fight

// ---- fighters (cmb_kaempfer.cpp) -------------------------------------------------------
void cmb_ResetKaempfer(void);  // all slots free
cmb_KaempferRec* cmb_CreateKaempfer(int32_t person_id, const char* entry_dummy);
cmb_KaempferRec* cmb_GetKaempfer(int32_t person_id);
cmb_KaempferRec* cmb_FighterOf(const Spieler* copy);  // null when not a slot's copy
void cmb_CollectKaempfer(void);
int cmb_IsFeind(const cmb_KaempferRec* a, const cmb_KaempferRec* b);
int cmb_IsEigenerKaempfer(int slot, const cmb_KaempferRec* f);  // 0 or 0x800
tp_d3object* cmb_Objekt(const cmb_KaempferRec* f);              // its character's 3D object
float cmb_GetDistanz(const cmb_KaempferRec* f, const tp_d3object* o);
float cmb_GetZellDistanz(const cmb_KaempferRec* f, int x, int y);
int cmb_Zelle(const cmb_KaempferRec* f, int* x, int* y);  // its walk-grid cell, 0 none
int cmb_TakesPart(const cmb_KaempferRec* f);              // life state nonzero
int cmb_Hidden(const cmb_KaempferRec* f);                 // escaped (character hidden)
int cmb_Standing(const cmb_KaempferRec* f);               // takes part, not 4, not hidden
int cmb_Idle(const cmb_KaempferRec* f);                   // no action, or walking (45, 58)
int cmb_Walking(const cmb_KaempferRec* f);                // action 45 or 58
int cmb_IsOffense(const cmb_KaempferRec* f);              // its leader is the offense leader
uint8_t* cmb_FindOrAddKaempfer(uint8_t* info, int32_t person_id);
uint8_t* cmb_FindBefehl(const cmb_KaempferRec* f);
void cmb_ShowWaffe(cmb_KaempferRec* f);
void cmb_ShowPersonWaffe(Spieler* p);  // the same for a person's own character
void cmb_EntferneWaffen(Spieler* p);
int cmb_PruefeWaffenverlust(Spieler* p);
int cmb_GetKaempferTyp(const GebaeudeINST* g);
// The goods owner field (a person slot) of a cart good, read through the
// game object of a goods 3D object or directly.
ObjekteINST* cmb_WareOf(const tp_d3object* goods);
// The set-up links each shown goods 3D object to its cart good (null: the
// link goes); cmb_ResetKaempfer forgets every link.
void cmb_SetWareOf(tp_d3object* goods, ObjekteINST* ware);
int cmb_GetWarenBesitzer(const ObjekteINST* ware);
void cmb_SetWarenBesitzer(ObjekteINST* ware, int slot);
// The participant decision record of a person in the running combat, null none.
uint8_t* cmb_InfoOf(int32_t person_id);
void cmb_InstallKaempfer(void);  // gm_Svc's fighter entries

// ---- combat mode (cmb_mode.cpp) ----------------------------------------------------------
int cmb_StartCheck(uint8_t* rec);
void cmb_MainKampf(uint8_t* rec);
void cmb_Entscheidung(uint8_t* info, void* ctx);
void cmb_EntscheideUnsichtbar(uint8_t* rec);
void cmb_InitSzene(uint8_t* rec);
void cmb_ExitSzene(uint8_t* rec);
void cmb_PlatziereKaempfer(const int32_t* ids16, const char* side);
void cmb_Intro(uint8_t* rec);
void cmb_Outro(uint8_t* rec);
void cmb_Kampfschleife(uint8_t* info);
Spieler* cmb_CheckVerlierer(uint8_t* rec);
void cmb_ExAufgeben(const uint8_t* entry);
// Standing fighters of a side's list (as the end detection counts them).
int cmb_CountStanding(int offense);
// The lists as they stand: ids naming no person, and cart ids naming no
// cart, become -1; the offense fighters left. missing_cart (may be null):
// a listed cart is gone or empty.
int cmb_BereinigeListen(uint8_t* rec, int* missing_cart);
// The main function's cancel conditions over the cleaned lists: 1 the fight
// may take place.
int cmb_KannKaempfen(uint8_t* rec);
// The master's time-out in a network game: the side with fewer standing
// fighters (a tie: the offense) gives up.
void cmb_GibAufNachZeit(uint8_t* rec);
// The combat scene of a record (null: the fight stays in the current scene)
// and its border width.
const char* cmb_SzenenName(const uint8_t* rec, int* border);
// The texts the combat mode formats (messages, status line, notices) pass
// through here when set (tools and tests); null: the text formatter.
struct io_Arg;
extern void (*cmb_FormatHook)(char* out, intptr_t text, const io_Arg* args, int count);

// ---- start and end screens, spoils (cmb_screens.cpp, cmb_beute.cpp) ------------------------
int cmb_StartScreen(uint8_t* rec);
void cmb_EndScreen(uint8_t* rec);
int cmb_Pluendern(GebaeudeINST* defense, GebaeudeINST* base, Spieler* offense, Spieler* defense_leader);
int cmb_PluendereKarren(uint8_t* rec, GebaeudeINST* base, Spieler* offense, Spieler* defense_leader, float fraction);
int cmb_ZeigeBeute(int x, int y, int filter);
void cmb_ZeigeKaempfer(const int32_t* ids16, int x, int y);
// The spoils' rules and shared steps (cmb_beute.cpp).
enum : int {
  CMB_DYN_BEUTE = 19,   // Dynastie::werte: the dynasty's loot total
  CMB_GEB_BEUTE = 2,    // GebaeudeINST::v77: a base building's loot income counter
};
int cmb_LoesegeldAngenommen(int percent);  // draws ch_rnd(90): percent >= draw + 10
int cmb_Kopfgeld(int talent3);             // a captured fighter's bounty in currency units
// 1 when the offense won: the side that is not the loser, else by standing
// fighters, ties to the defense.
int cmb_OffenseWins(const Spieler* loser, const Spieler* offense, int off_standing, int def_standing);
// The raid outcome h from the choice box's answer (0 none) for a building prototype.
int cmb_RaubAusgang(int building_prot, int chosen);
int32_t cmb_PluenderBetrag(uint32_t draw50, int32_t cash);  // the plundered money
int cmb_EskorteStufe(const Spieler* defense_leader);        // 0..4
int cmb_IsMaster(const uint8_t* rec);  // this machine requests the combat's outcome
void cmb_AddBeute(const Spieler* p, int32_t value);           // the dynasty's loot total
void cmb_RequestEinnahme(GebaeudeINST* base, int32_t value);  // the base's income counter
ObjekteINST* cmb_Lager(GebaeudeINST* g, int prot);            // a building's storage, null none
ObjekteINST* cmb_Ladung(const ObjekteINST* cart);             // a cart's load container
// The plunder of a raided building; requests only with `requests`, the goods
// moved listed into the current window with `list`; the value.
int cmb_Pluendere(GebaeudeINST* defense, GebaeudeINST* base, Spieler* offense, Spieler* defense_leader,
                  int requests, int list);

// ---- actions and effects (cmb_aktion.cpp) -------------------------------------------------
void cmb_ExJubeln(cmb_KaempferRec* f, const uint8_t* entry);
void cmb_ExAngriff(cmb_KaempferRec* f, const uint8_t* entry);
void cmb_ExFlagge(cmb_KaempferRec* f, const uint8_t* entry);
void cmb_ExAufheben(cmb_KaempferRec* f, const uint8_t* entry);
void cmb_ExAblegen(cmb_KaempferRec* f, const uint8_t* entry);
void cmb_ExStop(cmb_KaempferRec* f, const uint8_t* entry);
// Hit and damage of a blow into the entry's hit flag and damage (master only).
void cmb_RolleTreffer(const cmb_KaempferRec* attacker, const cmb_KaempferRec* target, int use_factor, uint8_t* entry);
int cmb_PruefeTod(cmb_KaempferRec* f);
void cmb_ShowSchaden(cmb_KaempferRec* f, int32_t damage, int kind);
int cmb_LegeBombe(const float pos[3]);  // 0 when every slot is used
int cmb_WirfTopf(const float pos[3], int x, int y);
void cmb_UpdateBomben(void);
void cmb_UpdateToepfe(void);
void cmb_UpdateKaempfer(void);
void cmb_ResetEffekte(void);    // damage numbers, bombs and pots empty
void cmb_ClearSchaden(void);    // damage numbers removed
void cmb_InstallAktionen(void); // gm_Svc's action entries, the duel's damage numbers
// Sends a combat action for a fighter (command 85) with its position, angles
// and health modifier; the request index.
int cmb_SendAktion(cmb_KaempferRec* f, int action, const uint8_t* entry);
// What the actions do to characters, sounds and the scene. The scene stage
// drives the engine; a headless run or a test puts its own entries in. A
// null entry does nothing (queue, model: 0 / null).
struct cmb_AktionStage {
  int (*position)(const cmb_KaempferRec* f, float out[3]);  // 0 without a 3D object
  int (*action)(const cmb_KaempferRec* f);                  // current action id, -1 none
  void (*stop)(cmb_KaempferRec* f);
  void (*play)(cmb_KaempferRec* f, const char* anim, float speed);
  // An animation action (id 46 or 54) whose event calls fn(data) at the frame.
  int (*queue)(cmb_KaempferRec* f, int action, const char* anim, float speed, int frame,
               void (*fn)(const int32_t* data), const int32_t* data6);
  void (*wait)(cmb_KaempferRec* f, int ms);
  void (*sound)(const char* bank, const char* sample, int loops);  // bank null: any loaded
  void (*voice)(int offense, int voice, const char* label);        // CMB_VOICE_*, delay 500
  void (*blood)(cmb_KaempferRec* f, int fall);
  void (*pool)(cmb_KaempferRec* f, int angle);
  void (*explosion)(const float pos[3], const float sizes[4]);
  void (*status)(intptr_t text, int argc, const int32_t* args);
  void (*vanish)(cmb_KaempferRec* f);
  void (*unselectable)(cmb_KaempferRec* f);
  tp_d3object* (*model)(const char* name, const float pos[3]);
  void (*remove)(tp_d3object* o);
  int (*fly)(tp_d3object* pot, const float from[3], const float to[3]);  // 1 on its way
  int (*landed)(tp_d3object* pot);
  void (*spend)(cmb_KaempferRec* f);  // one shot of its weapon (master)
  int (*crater)(const float pos[3]);   // the floor at a pot's landing; 1 changed
};
extern cmb_AktionStage cmb_AktStg;
extern const cmb_AktionStage cmb_AktionSceneStage;
// The floor's point under a world position, when its height byte is marked
// (odd): lowered by 5, which clears the mark; 1 then, else 0.
struct tp_floor;
int cmb_Krater(tp_floor* floor, float x, float z);
// Knock-out or death of a fighter going down, on every machine once the
// master's verdict (command 82 with state 0) came; and 82's executor.
void cmb_ExHit(cmb_KaempferRec* f, int32_t damage, int32_t state);
int cmb_CountSchaden(void);  // damage numbers shown
int cmb_CountBomben(void);
int cmb_CountToepfe(void);
// Peer checks of commands 80/81, 85 and 82: null accepted, else the reason.
const char* cmb_CheckBefehl(int32_t participant, const uint8_t* entry44);
const char* cmb_CheckAktion(int32_t cut_id, int action, const float pos[3], const float ang[3], int32_t hp,
                            const uint8_t* entry44, int32_t target_hp);
const char* cmb_CheckHit(int32_t fighter, int32_t damage, int32_t state);

// ---- orders and the combat screen (cmb_befehl.cpp, cmb_form.cpp) ------------------------------
int cmb_BefehlAngriff(uint8_t* info, cmb_KaempferRec* f, cmb_KaempferRec* target, int x, int y);
int cmb_BefehlFlucht(uint8_t* info, cmb_KaempferRec* f, tp_d3object* flag);
int cmb_BefehlErobern(uint8_t* info, cmb_KaempferRec* f, tp_d3object* marker);
int cmb_BefehlWare(uint8_t* info, cmb_KaempferRec* f, tp_d3object* goods);
int cmb_BefehlRueckzug(uint8_t* info, cmb_KaempferRec* f);
int cmb_BefehlHalten(uint8_t* info, cmb_KaempferRec* f);
int cmb_BefehlMaus(uint8_t* info, cmb_KaempferRec* f);
void cmb_VerarbeiteBefehle(uint8_t* info);
int cmb_AngriffAufHalter(uint8_t* info, cmb_KaempferRec* f, cmb_KaempferRec* holder);
int cmb_FindFreieZelle(int x, int y, int* ox, int* oy);
int cmb_IsZelleFrei(int x, int y);
void cmb_OpenForm(void);
void cmb_CloseForm(void);
void cmb_UpdateFrame(uint8_t* info);
void cmb_DeselectAll(void);
void cmb_ResetForm(void);  // name plates and panel rows to none
// The cursor over a 3D object for the local player's selected fighters
// (0 none or nothing selected), and the attack cursor of one fighter's weapon.
int cmb_CursorKind(const tp_d3object* hovered);
int cmb_WaffenCursor(int key);
// Frames of the scroll arrows (top, left, right, bottom) of bank 1233 for the
// view's scroll directions (-1, 0, 1) and the camera limits reached.
void cmb_PfeilFrames(int h, int v, const int reached[4], int frames[4]);

// ---- the computer side (cmb_ki.cpp) ---------------------------------------------------------------
void cmb_SeiteEntscheiden(Spieler* leader);
const float* cmb_Situation(const Spieler* leader);
float cmb_Eignung(const cmb_KaempferRec* f, int action);
void cmb_RolleAusfuehren(uint8_t* info, cmb_KaempferRec* f);
cmb_KaempferRec* cmb_FindZiel(const cmb_KaempferRec* f);
float cmb_Zellwert(const cmb_KaempferRec* f, int x, int y, float radius);
int cmb_FindRuhigeZelle(const cmb_KaempferRec* f, int x, int y, int rings, int* ox, int* oy);
int cmb_FindBesteZelle(const cmb_KaempferRec* f, int x, int y, int rings, int* ox, int* oy);
tp_d3object* cmb_FindFluchtflagge(const cmb_KaempferRec* f);
tp_d3object* cmb_FindWare(const cmb_KaempferRec* f);
tp_d3object* cmb_FindMarker(const cmb_KaempferRec* f);

// ---- notes -----------------------------------------------------------------------------------------
void cmb_Notef(const char* fmt, ...);  // to cmb_Note when set
