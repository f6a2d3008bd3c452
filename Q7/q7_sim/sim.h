// The persons' simulation: health and life cycle, appearance and characters
// of the persons, homes and workplaces, and the building prototypes'
// capacity rows. Every change of the game state goes through a command.
// Main thread only. The host's build has no characters and no 3D: the
// character steps do nothing there and the character results are 0.
#pragma once
#include <cstdint>

#include "gm_services.h"
#include "gm_types.h"

// ---- services ---------------------------------------------------------------
// Fills the model's entries of this module (gm_Svc.sim_*) and forgets the
// workplace cursor; the programs and the host call it once the model is open.
void sim_InstallServices(void);
// A new town or a loaded game: the workplace cursor starts at slot 0 again.
void sim_ResetPersonen(void);

// ---- building prototypes' capacity -----------------------------------------
#define SIM_KAPAZITAET_PROTS 68  // prototypes 0..67 have a row
struct sim_GebKapazitaet {
  uint16_t wohnplaetze;   // residence places
  uint16_t einwohner;     // population weight
  uint16_t arbeiter;      // worker weight
  uint16_t stufe;         // level weight
};
// 1 and the row (out may be null), 0 and an empty row for a prototype from 68 on.
int sim_GetGebKapazitaet(int prot, sim_GebKapazitaet* out);

// ---- health -------------------------------------------------------------------
// Health: base health (rising from the health at birth to the grown health
// until the age of full health) plus the modifier, at least 0; -1 for no
// person, a free slot or a dead person.
float sim_GetHealth(const Spieler* p);
float sim_GetMaxHealth(const Spieler* p);     // base health; -1 likewise
float sim_GetHealthRatio(const Spieler* p);   // health / base health; 0 likewise
float sim_GetFitness(int slot);
int sim_GetLebenserwartung(const Spieler* p);
// Adds the amount (type 22) or lets the person die at 0 (type 23, then the
// death activity); the new health, -1 for a free slot, kind 10 or a dead person.
float sim_ChangeHealth(int slot, float amount);
int sim_IsChild(int slot);
// Grown health (type 26) then the age (type 22).
void sim_SetAlter(Spieler* p, int age);
// Not a human player's partner, father or mother, nor one of its children
// while it has fewer than five.
int sim_IsEntbehrlich(const Spieler* p);

// ---- appearance, characters and heads ---------------------------------------
#define SIM_HEAD_NONE 255
const gm_Aussehen* sim_GetAussehen(int sex, int beruf);  // null for sex or profession out of range
const gm_Aussehen* sim_GetSpielerAussehen(int slot);     // null for a free slot
void sim_SelectChrTextur(Spieler* p);
void sim_SetChrKopf(Spieler* p);
// The person's character (a character handle, 0 when none was made) in the
// universe: at the dummy of the scene object (a 3D object handle) when both
// are given, else at the position; turned by the angles (both may be null).
gm_handle sim_CreateChrFigur(Spieler* p, int universe, const gm_Vec3* pos, const gm_Vec3* angles,
                             gm_handle scene_obj, const char* dummy);
// The character in the room object's universe at the building's entrance,
// walking; 0 when the person, building or object is missing.
gm_handle sim_CreateSpielerFigur(int32_t person_id, int32_t geb_id, int32_t objekt_id);

// ---- residences and workplaces ----------------------------------------------
// Moves the person into the building while it has free residence places; 1
// moved, 0 full (or no person or building).
int sim_SetWohnsitz(Spieler* p, GebaeudeINST* g);
ObjekteINST* sim_GetArbeitsplatzObjekt(GebaeudeINST* g);
// The person's workplace: its residence with its work object, else the next
// building of kind 3, 15 or 22 after the cursor (object id -1).
GebaeudeINST* sim_FindArbeitsplatz(Spieler* p, int32_t* geb_id, int32_t* objekt_id);
GebaeudeINST* sim_FindWohnsitz(int kind, GebaeudeINST* ref);
// A free citizen for the building, reserved (bit 0x2000 of flags); null when none.
Spieler* sim_FindArbeiter(GebaeudeINST* g, int ausbildung, int beruf);
// Flags: bit 0 a newcomer with parents (sim_FindEltern), bit 1 its profession
// and training from the two values, bit 2 its character at the building's
// work object. Null when no slot was free.
enum : int { SIM_CITIZEN_ELTERN = 1, SIM_CITIZEN_BERUF = 2, SIM_CITIZEN_FIGUR = 4 };
Spieler* sim_CreateCitizen(int flags, int kind, int age, int wert1, int wert2, GebaeudeINST* g);
// A newcomer of the age (kind 0) with a mother and a father drawn from the
// persons; null when no slot was free.
Spieler* sim_FindEltern(int age);

// ---- the persons' round ------------------------------------------------------
void sim_UpdatePersonen(void);
void sim_UpdateGesundheit(Spieler* p);
void sim_UpdateSchwangerschaft(Spieler* p);
void sim_RegelBevoelkerung(void);

// ---- the town: districts, statistics and population --------------------------
#define SIM_DISTRICTS 8           // the town's grid is 8 x 8 districts
#define SIM_GEB_KINDS 28          // building kinds 0..27
#define SIM_HISTORY 16            // rounds of the statistics history
#define SIM_STEUER_KINDS 5        // tax kinds 1..5
#define SIM_STEUER_HISTORY 17     // round totals per tax kind

struct sim_District {
  int16_t umfeld_krimi;   // crime weights of this cell and its neighbours
  int16_t krimi;          // crime weights of this cell
  uint8_t gebaeude;       // buildings in the cell
  int32_t wert;           // average building value
  float druck;            // working values of the statistics: crime pressure,
  float referenz;         // crime reference
  float anteil;           // and population share
};

// The town statistics: ten 32-bit values in this order.
struct sim_StadtStatistik {
  float gesetze;          // 0 law satisfaction
  float arbeitslos;       // 1 unemployment
  float kriminal;         // 2 crime
  float obdachlos;        // 3 homelessness
  int32_t buerger;        // 4 citizens
  float moeglich;         // 5 possible population
  float einwohner;        // 6 actual population
  int32_t arbeiter;       // 7 worker weights of the owned buildings
  int32_t wohnplaetze;    // 8 residence places of the owned buildings
  float stimmung;         // 9 mood
};
static_assert(sizeof(sim_StadtStatistik) == 40);

// One round of the statistics history.
struct sim_HistoryEntry {
  float arbeitslos, kriminal, obdachlos, stimmung;
  int32_t einwohner;
};

// ---- the event generator -------------------------------------------------------
enum : int32_t { SIM_EVT_NONE = 0, SIM_EVT_PEST = 1, SIM_EVT_BRAND = 2, SIM_EVT_STURM = 3 };
struct sim_EventGenerator {
  int32_t enabled;        // 1 runs; 0 off; -1 after the town reset
  int32_t anzahl;         // disasters started
  int32_t runde;          // round of the last start
  float basis;            // base increment
  float zufall;           // random increment
  float akku;             // accumulator
  float schwelle;         // threshold
  int32_t laeuft;         // running kind (SIM_EVT_*)
  int32_t modus;          // 0..3
};
static_assert(sizeof(sim_EventGenerator) == 36);
// The command words of type 86: four letters, the first in the most
// significant byte (the message carries them in reverse order).
#define SIM_EVT_WORD(a, b, c, d) \
  ((int32_t)((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | (uint32_t)(uint8_t)(d)))
#define SIM_EVT_INIT SIM_EVT_WORD('i', 'n', 'i', 't')
#define SIM_EVT_ENBL SIM_EVT_WORD('e', 'n', 'b', 'l')
#define SIM_EVT_DSBL SIM_EVT_WORD('d', 's', 'b', 'l')
#define SIM_EVT_SET SIM_EVT_WORD('s', 'e', 't', ' ')
static_assert(SIM_EVT_INIT == 0x696E6974);

// The whole state of the town's simulation. The savegame's town section
// carries the first block; the rest is worked out again.
struct sim_StadtSim {
  // saved
  sim_StadtStatistik statistik;
  float aenderung;               // population change per game minute
  GameTime letzter;              // time of the last population step
  float einwohner;               // actual population
  float moeglich;                // possible population
  sim_EventGenerator generator;
  sim_HistoryEntry history[SIM_HISTORY];                        // oldest first
  int32_t steuer_history[SIM_STEUER_KINDS][SIM_STEUER_HISTORY];  // kinds 1..5, oldest first
  sim_District district[SIM_DISTRICTS][SIM_DISTRICTS];           // [x][y]
  // worked out
  uint16_t gewicht[SIM_GEB_KINDS];  // population weight of a building kind
  float kapazitaet[SIM_GEB_KINDS];  // capacity sum of a building kind
  float wohnen, industrie;          // residential and industrial capacity
  uint8_t talent[5];                // the citizens' average talents
  uint8_t sozial;                   // five times their average social level
};
sim_StadtSim* sim_GetStadtSim(void);

// Empties statistics, generator (enabled -1), tax histories, districts,
// history and capacities; sets the population weights. A new town calls it.
void sim_InitStadt(void);
// District of a world position: 1, or 0 off the walk map (no walk map: 0).
int sim_GetDistrict(const gm_Vec3* pos, int* x, int* y);
void sim_CalcDistrictValues(void);
// Adds the law's crime weight to the building's district (a random one for
// a building without a 3D object) and its neighbours; the district out.
void sim_AddDistrictCrime(int32_t geb_id, int law, int* x, int* y);
void sim_SubDistrictCrime(int32_t geb_id, int law);
// A random world position inside the district: 1, or 0 without a walk map.
int sim_GetRandomDistrictPos(int x, int y, gm_Vec3* out);
// A building id for a person's errand, -1 when none.
int32_t sim_GetRandomZiel(const Spieler* p);
void sim_CalcKapazitaeten(void);
void sim_CalcStatistikWerte(sim_StadtStatistik* out);
// Computes and publishes the statistics (type 65); the simulating machine.
void sim_CalcStadtStatistik(void);
// Applies a published record (CM_STADTSTATISTIK_BYTES) on every machine.
void sim_SetStadtStatistik(const uint8_t* record);
// The statistics with the actual population in value 6; the mood, 0 for null.
float sim_GetStadtStatistik(sim_StadtStatistik* out);
void sim_RundenStatistik(void);
void sim_UpdateEinwohner(void);
float sim_CalcAvgGebLevel(void);
float sim_CalcSteuersatz(int32_t* werte10);  // werte10 may be null
float sim_CalcSicherheit(void);
float sim_CalcGesetzZufriedenheit(void);
int sim_GetAvgTalent(int index);             // 126 above 4
void sim_ShowStatistik(void);
// The markets' town value: the actual population.
float sim_GetStadtWert(void);

// ---- event generator -----------------------------------------------------------
void sim_GetEventGenerator(sim_EventGenerator* out);
int sim_RequestInitEventGenerator(int32_t enabled, float basis, float zufall, float schwelle);
// Applies a type-86 payload (the nine values, then the word): 1, or 0 for
// an unknown word (nothing changes).
int sim_ExecEventGenerator(const sim_EventGenerator* werte, int32_t wort);
void sim_RunEventGenerator(void);
// The kind a draw (0..15) gives in a mode; a mode outside 1..3 gives a storm.
int sim_EventKind(int modus, int draw);

// ---- taxes, salaries, rent and the persons' round economy ---------------------
#define SIM_BILANZ_POSTEN 6
struct sim_Bilanz {                  // one person's tax bill of a round
  uint8_t art[SIM_BILANZ_POSTEN];    // tax kind 1..5, 0 empty
  int32_t betrag[SIM_BILANZ_POSTEN];
  int32_t satz[SIM_BILANZ_POSTEN];   // the law value used
};
enum : int { SIM_BILANZ_PAY = 1, SIM_BILANZ_TOTALS = 2 };
struct sim_Gehalt {
  int32_t amt[2];                    // office kind and special office
  int32_t gehalt[2];
};
struct sim_Kollekte {
  int32_t spender;                   // donors (out)
  int32_t summe;                     // total given (out)
  Spieler* person;                   // in, may be null
};
int sim_CalcSpielerBilanz(int slot, sim_Bilanz* out, int flags);
void sim_UpdateBilanzen(int flags);
void sim_CollectSteuern(void);
int sim_PayAmtsgehalt(int slot, int pay, sim_Gehalt* out);
void sim_PayAllAmtsgehaelter(void);
int sim_GetReichsterSpieler(int* slot, int32_t* wealth);
void sim_UpdatePersonenRunde(void);
int sim_Gottesdienst(GebaeudeINST* church, sim_Kollekte* out);
void sim_UpdateReligion(void);
void sim_ShowSteuerStatistik(void);
// The richest-person cache is forgotten (sim_ResetPersonen calls it).
void sim_ResetSteuern(void);

// ---- the laws ------------------------------------------------------------------
// The law's nine ints: id (category in the second byte), minimum, maximum,
// crime weight, crime lifetime, comparison kind, current value (the
// savegame's), office (key in the second byte), 0. 1, or 0 for a law outside
// 0..25 (out stays unchanged). sim_InstallServices makes it gm_Svc.gs_GetGesetz.
int sim_GetGesetz(int law, int32_t* out9);
// Requests a law's new value (type 70, flag 0), clamped to the law's
// minimum and maximum; the request's index, -1 for a law outside 0..25 or a
// free person record (null: no person; the command names none).
int sim_SetGesetz(const Spieler* p, int law, int32_t value);
// The law-change executor's work (gm_Svc.gs_ApplyGesetz): the payload's law
// (i32 at 0) takes its level (i32 at 4) as the current value; 1, or 0 for a
// law outside 0..25 or a level outside its range.
int sim_ApplyGesetz(const uint8_t* payload);
