// Cutscenes: the queue of cutscene records that commands fill, the per-frame
// scan that starts a due one on every machine together, the frame around a
// cutscene's main function, the decision rounds with their records and the
// toolbox the main functions are written with. Main thread only, except
// cut_DecisionClock (time-base thread).
#pragma once
#include <cstdint>

#include "cut_rnd.h"
#include "gm_types.h"

struct Samplebank;
struct sb_channel;
struct ch_t;

// ---- the cutscene record (276 bytes, little-endian, as commands carry it) --
enum : int {
  CUT_QUEUE_SIZE = 96,
  CUT_TYPES = 12,
  CUT_PARTICIPANTS = 16,
  CUT_BYTES = 276,
  CUT_PARAM_BYTES = 152,

  CUT_ID = 0,         // i32, -1 free
  CUT_RUN = 4,        // i32, 1 run at the next scan (local)
  CUT_TYPE = 8,       // u8 0..11
  CUT_MASTER = 12,    // i32 person id of the leading participant, -1 none
  CUT_PLACE = 20,     // i32 building id, -1 none
  CUT_START = 24,     // GameTime (14 bytes)
  CUT_FLAGS = 38,     // u8, CUTF_*
  CUT_READY = 40,     // i32
  CUT_FORM = 44,      // i32 announcement form while it runs (local)
  CUT_COUNT = 48,     // u8 participant slots used, at most 16
  CUT_SPARE = 49,     // u8, 8 when 0 on entry
  CUT_PERSONS = 52,   // 16 x i32 person ids, -1 empty
  CUT_EXTRA = 116,    // u8 the creator's byte
  CUT_SEED = 120,     // i32 shared seed
  CUT_PARAMS = 124,   // 152 bytes of the type's parameters
};
enum : uint8_t {
  CUTF_PERSON = 0x01,      // run during the person's round processing
  CUTF_UNWATCHED = 0x02,   // run even without a local human, invisibly
  CUTF_EXECUTED = 0x04,
  CUTF_JUMP = 0x10,        // the announcement may jump to the place
  CUTF_LETTERBOX = 0x20,
  CUTF_KEEP_HUD = 0x40,    // HUD stays hidden; the alternative frame flags
  CUTF_NETWORK = 0x80,     // participants confirm readiness
};
// The frame flag words of a running cutscene (the second with CUTF_KEEP_HUD).
enum : uint32_t { CUT_FRAME_FLAGS = 0x717C6, CUT_FRAME_FLAGS_ALT = 0x716C6, CUT_PLAIN_FLAGS = 0x79706 };

// ---- the decision record (860 bytes, little-endian, command type 38) -------
enum : int {
  CUTINFO_BYTES = 860,
  CUTINFO_TEXT_BYTES = 128,
  CUTI_ACTIVE = 0,   // i32 1: a decision is expected
  CUTI_READY = 4,    // i32 0 in every sent record
  CUTI_VALID = 8,    // i32 1: the decision is present
  CUTI_SHOWN = 12,   // i32 1: its text was printed
  CUTI_PERSON = 16,  // i32 person id, -1 none
  CUTI_TEXT = 20,    // 128 bytes, zero-terminated
  CUTI_DATA = 148,   // 712 bytes of the type's decision
};

// Little-endian fields of both records.
int32_t cut_Get32(const uint8_t* p, int off);
void cut_Set32(uint8_t* p, int off, int32_t v);
float cut_GetF(const uint8_t* p, int off);
void cut_SetF(uint8_t* p, int off, float v);
void cut_GetStart(const uint8_t* rec, GameTime* t);
void cut_SetStart(uint8_t* rec, const GameTime* t);
int32_t cut_Participant(const uint8_t* rec, int slot);  // -1 outside 0..15

// ---- the types ---------------------------------------------------------------
using cut_MainFn = void (*)(uint8_t* rec);
using cut_DecideFn = void (*)(uint8_t* info, void* ctx);
using cut_StartFn = int (*)(uint8_t* rec);  // 0 cancels the cutscene
struct cut_TypeEntry {
  cut_MainFn main;
  cut_DecideFn human;
  cut_DecideFn ai;
  uint8_t mode;  // 1 all decide at once, 0 in turn
  cut_StartFn start;
};
extern cut_TypeEntry cut_TypeTable[CUT_TYPES];
void cut_RegisterType(int type, cut_MainFn main, cut_DecideFn human, cut_DecideFn ai, cut_StartFn start,
                      uint8_t mode);
// The test scene (type 0): the scene, two decision rounds, five clock ticks.
void cut_MainTest(uint8_t* rec);

// ---- queue and control -------------------------------------------------------
// Once at start-up: the queue emptied, the 12 types registered, the decision
// records reset; fills gm_Svc's cutscene entries and the frame's hooks.
void cut_Init(void);
// At every game open and before a load: queue, id counter and decision
// records as after cut_Init.
void cut_ResetGameState(void);
// The per-frame scan; 1 when it ran a cutscene.
int cut_UpdateQueue(void);
// -1 the master was changed, 0 not ready, 1 ready.
int cut_CutsceneReady(uint8_t* rec);
// 1 the master is valid, 0 a new one was requested.
int cut_CheckMaster(uint8_t* rec);
void cut_ExecCutscene(uint8_t* rec);
// The person cutscenes of a person slot, lowest id first; 1 when one ran.
int cut_ExecPersonCutscenes(int slot);
uint8_t* cut_NextPersonCutscene(void);
int cut_IsParticipant(int32_t person_id, const uint8_t* rec);
uint8_t* cut_GetCutscene(int32_t id, int* slot = nullptr);
uint8_t* cut_FindCutscene(int type, int32_t place);
uint8_t* cut_GetFreeCutscene(void);
// Copies a record into a free slot with the counter's id; null when the queue
// is full or the record's type or count is out of range.
uint8_t* cut_AllocCutscene(const uint8_t* rec);
void cut_FreeCutscene(int32_t id);
int cut_AddParticipant(int32_t id, int32_t person_id);
int cut_RemoveParticipant(int32_t id, int32_t person_id);
uint8_t* cut_GetCutInfo(int32_t person_id);
// The announcement message activity for a person (texts: a text id, or a
// string's address from 18432 on).
void cut_MessageBox(int32_t person_id, const uint8_t* rec, intptr_t text, intptr_t text2);
uint8_t* cut_QueueSlot(int slot);  // null outside the queue or when free
int32_t cut_GetCounter(void);
void cut_SetCounter(int32_t next);

// The running cutscene (null none), whether it runs invisibly, and whether
// this machine requests its outcome (the local person is its master).
uint8_t* cut_Running(void);
int cut_Invisible(void);
int cut_IsMaster(void);
// gm_Svc's cutscene entries over this queue (cut_Init fills them too).
void cut_InstallServices(void);
// What the frame around a cutscene needs of the main program; an empty entry
// is skipped.
struct cut_QueueHooks {
  void (*refresh_lighting)(void);     // the lighting of what is shown again
  void (*wait_request)(int request);  // null: frames until its status is in
};
extern cut_QueueHooks cut_QueueHk;

// ---- decision rounds ---------------------------------------------------------------
void cut_type(uint8_t* rec, void* ctx);
void cut_ResetCutInfo(const uint8_t* rec);
uint8_t* cut_CutInfo(int slot);  // the running cutscene's record of a slot
int cut_AllDecided(const uint8_t* rec);
void cut_ShowDecisions(const uint8_t* rec);
int cut_PrevParticipant(const uint8_t* rec, int slot);
int cut_Round(void);                 // decision rounds done in this cutscene
extern Spieler* cut_DecidingPerson;  // whose decision is being made
extern int cut_DecidingIndex;
extern int32_t cut_TimeLimit;        // decision clock ticks; 10 outside cutscenes
void cut_DecisionClock(void);        // time base, divider 70
int32_t cut_ClockTicks(void);
int cut_TimedOut(void);
// The slider's remaining share 0..100; with start set the budget begins.
int cut_TimeBar(int slider, int budget_ticks, int start);
// 1..n the chosen member, 0 cancelled or timed out.
int cut_ChoiceBox(const char* text, uint32_t flags);

// ---- the toolbox ---------------------------------------------------------------------
void cut_LoadScene(const char* name);
void cut_FadeToBlack(void);
void cut_UnloadScene(void);
void cut_EnterBuilding(int32_t building_id, int room_kind);
void cut_ShowFormObjects(int form, int show);
int cut_RunScript(const char* name);  // script id, 0 none
int cut_RunScriptArgs(const char* name, const char* args);
void cut_WaitScript(int id);
int cut_WaitScriptOrSkip(int id, int (*callback)(void*), void* arg);
void cut_WaitScriptPlain(int id);
int cut_StopScript(int id);
int cut_StopSceneScripts(void);
void cut_WaitSceneScripts(void);
ch_t* cut_CreateCharacter(const char* model, int mesh_arg);
int cut_DeleteCharacter(ch_t* c);
Samplebank* cut_LoadSpeechBank(const char* name, int flag);
int cut_UnloadSampleBank(Samplebank* bank);
sb_channel* cut_PlayVoice(int speaker, Samplebank* bank, const char* name, int variant, uint32_t delay);
void cut_CreateSky(const char* texture);
void cut_DeleteSky(void);
void cut_CreateRain(int drops);
void cut_DeleteRain(void);
void cut_Wait(int ticks);
void cut_WaitMs(uint32_t ms);
int cut_WaitMsOrSkip(uint32_t ms, int (*callback)(void*), void* arg);
void cut_PlayMusic(const char* track);
void cut_StopMusic(void);
void cut_ApplySeason(void);
// The audible script location the toolbox sets (-2 while a cutscene scene is
// loaded); 0 when it sets none and the view's location holds.
int cut_AudibleLocation(int32_t* location);
// The cutscene rain, drawn once a frame after the 3D scene (nothing without one).
void cut_DrawRain(void);
// The keys that skip a wait: Escape and Space.
int cut_SkipKeyPressed(void);

// What the toolbox needs of the main program (filled by it; an empty entry is
// skipped).
struct GebaeudeINST;
struct tp_d3object;
struct cut_MainHooks {
  void (*default_lighting)(void);  // buildings and the town
  void (*room_lighting)(void);     // rooms of objects
  // Shows the building at a room prototype (253: its own scene) in the
  // current universe.
  void (*enter_building)(GebaeudeINST* b, int room_prot);
  // 1 when that building is shown at that room prototype.
  int (*building_shown)(int32_t building_id, int room_prot);
  void (*season_textures)(tp_d3object* o, int season);  // 0 spring .. 3 winter
  void (*season_floor)(void);
};
extern cut_MainHooks cut_MainHk;
// Combat's floating damage numbers, once a frame of the waits; null none.
extern void (*cut_UpdateDamageNumbers)(void);

// The stand-in answers of the activities, computer players and panels, each
// filling an empty gm_Svc entry (cut_Init calls it).
void cut_InstallStandins(void);
// The stand-ins that change the game report themselves here, one line each
// ("gs_StrafeAusfuehren 12 4 ..."); null: not reported.
extern void (*cut_Note)(const char* line);
// The duel's damage numbers over a person (combat's, when it is in the
// program); null: none shown.
extern void (*cut_ShowSchaden)(Spieler* p, int32_t damage);

// ---- observers for tools and tests (null: none) -----------------------------------
struct cut_Observer {
  void (*added)(const uint8_t* rec);
  void (*ready)(const uint8_t* rec);
  void (*start)(const uint8_t* rec, int visible);
  void (*round)(const uint8_t* rec, int round, int slots);  // after each decision round
  void (*end)(const uint8_t* rec);
};
extern cut_Observer cut_Observe;
