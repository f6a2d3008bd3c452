// The command system: every change of the game state is requested as a
// command, travels (alone: looped back; networked: through the host) and is
// executed in the same order on every machine. Main thread only.
#pragma once
#include <cstdint>

#include "cm_types.h"

// ---- record, types and sizes ---------------------------------------------
// Message length of a record by its type. A type-22/23 record whose entries
// run past the record gives more than CM_MAX_MESSAGE.
int cm_GetCommandSize(const cm_Command* cmd);
#define cm_MAGIC_SYNC 0x5A41524Eu

// ---- requests and the status ring ----------------------------------------
extern cm_Command cm_RequestRing[CM_RING_SIZE];
extern cm_StatusEntry cm_StatusRing[CM_RING_SIZE];
extern int32_t cm_LastCount;  // last Count given out
extern int cm_GameSpeed;      // 0..4, 2 at start

int cm_Request(cm_Command* cmd);  // ring slot, or -1 when refused
// Sees every request as it is filed, with the data attached to it (null,
// 0 without); for tools and tests, null: none.
extern void (*cm_RequestObserver)(const cm_Command* cmd, const uint8_t* attached, int length);
int cm_GetRequestStatus(int index);
gm_handle cm_GetRequestResult(int index);
int cm_GetRequestResultKind(int index);
int32_t cm_BeginRequestGroup(void);
void cm_EndRequestGroup(void);
int cm_GetRequestGroupStatus(void);

// Staged attribute change (types 22 and 23).
void* cm_BeginAttributeChange(void* target, int32_t id);
int cm_AddAttributeDiff(int width, int count, int offset, const void* new_values);
int cm_AddAttributeDelta(int width, int count, int offset, const void* values);
int cm_AddAttributeValue(int width, int count, int offset, const void* values);
int cm_RequestChangeAttribute(void);
int cm_RequestSetAttribute(void);
// Staged desire change (type 24).
void cm_BeginDesireChange(const Spieler* p);
int cm_AddDesireChange(int index, float change);
int cm_RequestChangeDesire(void);

int cm_RequestSetGameSpeed(int index);
int cm_RequestGameSpeedUp(void);
int cm_RequestGameSpeedDown(void);
int cm_GetGameSpeed(void);
int cm_RequestEndGame(void);
// Transaction brackets (types 5 and 6) with a name of up to 128 characters.
int cm_BeginTransaction(const char* name);
int cm_EndTransaction(const char* name);

// ---- transport -----------------------------------------------------------
extern int32_t cm_EndingPlayer;
extern uint32_t cm_StartTicks;  // tick count stored by cm_Open, for the frame function
int cm_IsAbort(void);  // the game connection was lost or closed
int cm_IsNetworked(void);  // a game connection is open
void cm_Open(void);
void cm_Reset(void);
int cm_SendCommands(void);
int cm_ReceiveCommands(void);
int cm_QueueForExecution(const cm_Command* msg);
void cm_FreeCommand(cm_Command* cmd);
cm_Command* cm_WaitForCommand(int type, uint32_t timeout_ticks);
int cm_RequestSync(void);
int cm_WaitSync(void);
int cm_AttachData(int length, const void* data);
int32_t cm_SplitAttachedData(void);
int cm_IsCommandComplete(const cm_Command* cmd);
// n, 0 without attached data, -1 for a chain that cannot be collected
// (announced length above 1022 or a chain that ends early).
int cm_CollectAttachedData(cm_Command* cmd);
extern uint8_t cm_RecvData[CM_MAX_ATTACH];
extern int cm_RecvDataLength;
// The execution queue's first record (null when empty) and a record's successor.
cm_Command* cm_ExecQueueHead(void);
cm_Command* cm_ExecQueueNext(const cm_Command* cmd);

// ---- execution and transactions ------------------------------------------
// Slot t (0..95) holds the executor of type t in .ex, slot 96 + t its check in .chk.
union cm_Handler {
  cm_Executor ex;
  cm_Check chk;
};
extern cm_Handler cm_CommandTable[2 * CM_COMMAND_TYPES];
extern int32_t cm_LastPerson;
extern int32_t cm_LastBuilding;
extern int32_t cm_LastObject;
int cm_ExecCommand(void);
// Members of one sender's open transaction before it fails for want of an
// end. A real transaction is a few requests and their attached data (at most
// 8 pieces each); 256 leaves room for any of them, while all 17 senders a
// host names (16 connection slots and the host itself) hold about half the
// pool at most this way.
#define CM_TRANSACTION_MEMBERS 256
// Checks the members (the begin's sender's records up to its first end).
int cm_CheckTransaction(cm_Command* begin);
int32_t cm_ResolveId(cm_Command* cmd, int32_t id);
int cm_ExNone(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExNop(cm_Command* cmd, cm_StatusEntry* status);
// Installs an executor or a check of a later subsystem (type 0..95). Null
// restores the default: a type without an executor is rejected (status 2), a
// type without a check passes.
void cm_SetExecutor(int type, cm_Executor ex);
void cm_SetCheck(int type, cm_Check chk);

// ---- services of the main program and the view ---------------------------
// Filled by those subsystems when they start; an empty entry is skipped.
struct cm_Hooks {
  // sv_ReturnToLoop with main_GameLoop: ends every modal loop stacked above
  // the game session loop.
  void (*sv_ReturnToGameLoop)(void);
  // The main program's leave-game flag (main_LeaveGame), set once.
  int (*main_GetLeaveGame)(void);
  void (*main_SetLeaveGame)(void);
};
extern cm_Hooks cm_Hk;

// ---- executors (record, status entry or none; 0 accepted) --------------
// game clock, system messages and session commands
int cm_ExSetFlags(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExAllocLoadBuf(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExLoadBufBlock(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExGameTick(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExReturnToLoop(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExSysMessage(cm_Command* cmd, cm_StatusEntry* status);
// Fails for the subtypes that only the host composes (2, the day change, and
// 7, the player number); the host's build refuses them from a player and
// runs no other subtype on its model.
int cm_ChkSysMessage(cm_Command* cmd);
int cm_ExChatMessage(cm_Command* cmd, cm_StatusEntry* status);
// game clock, system messages and session commands: request operations
#define CM_SYSMSG_DATA 124  // bytes of system-message data (payload offsets 17..140)
#define CM_LOADBUF_BLOCK 128
#define CM_LOADBUF_MAX (64 * 1024 * 1024)  // largest transfer a type-8 command may announce
#define CM_CHAT_RECIPIENTS 8
#define CM_CHAT_TEXT 96
int cm_RequestAllocLoadBuf(int32_t size);
int cm_RequestLoadBufBlock(const void* block);  // CM_LOADBUF_BLOCK bytes
// A request ring slot still queued for sending, or the record being sent.
int cm_SlotBusy(int slot);
int cm_RequestGameTick(const GameTime* t);      // -1 unless t is later than the game time
// Subtype 0..255 and up to CM_SYSMSG_DATA bytes of its data (the rest zero;
// longer data is cut there).
int cm_RequestSysMessage(int subtype, const void* data, int length = CM_SYSMSG_DATA);
// Recipients' person ids (-1 unused; null: none) and a text of up to 95 characters.
int cm_RequestChatMessage(const int32_t* recipients, const char* text);

// The transfer buffer of a network game start (types 8 and 9); the game
// loader reads it once received == size and frees it.
uint8_t* cm_GetLoadBuf(int32_t* size, int32_t* received);
void cm_FreeLoadBuf(void);

// The game tick's developer switches ("Update He", main_update_sim,
// main_update_ai), all on at start.
enum cm_TickSwitch : int { CM_UPDATE_HE, CM_UPDATE_SIM, CM_UPDATE_AI };
int cm_GetTickSwitch(int sw);
void cm_SetTickSwitch(int sw, int on);
// The tick's simulation steps in the order they run, filled by their
// subsystems; an empty entry is skipped.
struct cm_TickSteps {
  void (*he_RunAll)(void);                // unless "Update He" is off
  void (*sim_UpdateEinwohner)(void);      // unless main_update_sim is off
  void (*sim_CalcKapazitaeten)(void);     // unless main_update_sim is off
  void (*ai_UpdateAllDesires)(void);      // unless main_update_ai is off
  void (*ai_ClearTickScratch)(void);      // the 2816-byte scratch table, every tick
  void (*ai_ResetTradeCounter)(void);     // unless main_update_ai is off
  void (*ai_CalcMeister)(Spieler* p);     // every used person slot, unless main_update_ai is off
  void (*ai_SchedulePlayers)(void);       // unless main_update_ai is off
  void (*ob_UpdateUseObjTimers)(void);    // every tick
  void (*sv_UpdateWorkplaceFlags)(void);  // every tick
};
extern cm_TickSteps cm_TickStep;

// State of the main program, the view and the missions that these commands
// set, kept here for those subsystems.
int32_t cm_GetNetRoleFlags(void);  // main_NetRoleFlags
void cm_SetNetRoleFlags(int32_t flags);
int cm_GetDayEnd(void);            // main_DayEnd, set by subtype 2
void cm_ClearDayEnd(void);
int cm_GetRoundWait(void);         // the round loop waits for the others' seed (subtype 5 ends it)
void cm_SetRoundWait(int on);
int cm_GetMachineCount(void);      // main_MachineCount (subtype 6), 0 alone
int32_t cm_GetMachineIndex(void);  // main_MachineIndex (subtype 7)
int32_t cm_GetMissionEndLock(void);  // person id, -1 free (subtypes 8 and 10)
void cm_SetMissionEndLock(int32_t id);
int cm_GetMissionMode(void);       // subtype 9; 255 free play
void cm_SetMissionMode(int mode);
int32_t cm_GetHistoryNumber(void);
void cm_SetHistoryNumber(int32_t n);
// The network-save request of subtype 15: 1 while filed, with its id and
// file name (a bare name); cleared by the frame function.
#define CM_NETSAVE_NAME 120
int cm_GetNetSaveRequest(int32_t* id, char* name /* CM_NETSAVE_NAME bytes */);
void cm_ClearNetSaveRequest(void);
// The network-save table of subtype 16: 8 pairs, a slot free when its first value is -1.
#define CM_NETSAVE_SLOTS 8
const int32_t (*cm_GetNetSaveTable(void))[2];
void cm_ClearNetSaveTable(void);
int cm_GetCutsceneAnswers(void);   // finished-cutscene answers (subtype 17)
void cm_SetCutsceneAnswers(int n);
// The chat console text (lines ending with "$A") and the tick of its last line.
#define CM_CHAT_CONSOLE 2048
const char* cm_GetChatConsole(void);
uint32_t cm_GetChatTicks(void);
void cm_SetChatTicks(uint32_t ticks);
// A new game: flags, marks, lock, requests, table and counters start again
// (the chat console, the game speed and the switches stay).
void cm_ResetSessionState(void);

// Behaviour of other subsystems that the system messages call; filled when
// those subsystems start, an empty entry is skipped (a lookup finds nothing).
struct cm_SessionHooks {
  void (*sv_SetupWeather)(const GameTime* t, int new_day);            // subtype 0
  void (*main_SetGameClock)(const GameTime* t);                       // subtype 3
  void (*main_GameClockProc)(void);  // the clock's time-base procedure, paused during subtype 3
  void (*init_EnterGebaeude)(GebaeudeINST* g, int raum_prot);         // subtype 4
  void (*mis_SetFixedMission)(Spieler* p, int32_t mission);           // subtype 10
  void (*d3sm_BuildTownMap)(void);    // subtype 12: the super map of universe 0
  void (*ch_ForgetTownUniverse)(void);  // subtype 12: the characters' cached town universe
  void (*sv_UpdateBannerColors)(int32_t id);                          // subtype 13
  int32_t (*cut_GetLocalCutscene)(void);  // subtype 17: the local player's cutscene, -1 none
  void (*sv_ShowGameSpeed)(int speed);    // subtype 18: the speed's text in the status line
  void (*menu_ApplyControlSettings)(void);                            // subtype 18
  // subtype 15, at its place in the command stream (the save itself follows
  // in a later frame): the harnesses' view of the model at the request
  void (*net_save_requested)(int32_t slot);
};
extern cm_SessionHooks cm_SessionHk;
// goods and money
int cm_ExMoveCredits(cm_Command* cmd, cm_StatusEntry* status);
int cm_ChkMoveCredits(cm_Command* cmd);
int cm_ExMoveCreditsUnchecked(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExSellObjekt(cm_Command* cmd, cm_StatusEntry* status);
int cm_ChkSellObjekt(cm_Command* cmd);
int cm_ExProdObjekt(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExMoveObjekt(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExClearLagerslot(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExCreateObjekt(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExKillObjekt(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExAllocThemaPredigt(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExSetMarktEintrag(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeMarktEintrag(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExSetStadtStatistik(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExGebSpionage(cm_Command* cmd, cm_StatusEntry* status);
// goods and money: request operations and hooks
#define CM_THEMA_BYTES 7            // a sermon topic (type 45)
#define CM_STADTSTATISTIK_BYTES 58  // the published town statistics (type 65)
// Owner ids are person, building or object ids, -1 none; a town index names
// the town's currency and market. Values that a payload field cannot hold
// are refused (-1).
int cm_RequestMoveCredits(int32_t ziel, int32_t quelle, int town, int32_t betrag);
int cm_RequestMoveCreditsUnchecked(int32_t ziel, int32_t quelle, int town, int32_t betrag);
int cm_RequestSellObjekt(int32_t ziel, int32_t quelle, int prot, int town, int32_t menge, int32_t preis);
int cm_RequestProdObjekt(int32_t lager_id, int prot, int32_t schritte);
// Puts the object at the front of the destination's list.
int cm_RequestMoveObjekt(int32_t ziel, int32_t quelle, int32_t id);
int cm_RequestClearLagerslot(int32_t lager_id, int prot);
int cm_RequestKillObjekt(int32_t owner_id, int32_t raum_id, int32_t id);
int cm_RequestAllocThemaPredigt(int32_t container, const uint8_t* thema /* CM_THEMA_BYTES */);
int cm_RequestSetMarktEintrag(int town, const MarktEintrag* e);
// Sends the differences between the entry and the town's current entry of
// its good (the first three counts, stock target, reference stock, the
// value at 44 and the price); -1 when the town has no entry for it.
int cm_RequestChangeMarktEintrag(int town, const MarktEintrag* neu);
int cm_RequestSetStadtStatistik(const void* statistik /* CM_STADTSTATISTIK_BYTES */);
int cm_RequestGebSpionage(int32_t halter_id, int32_t wert1, int32_t wert2, int32_t wert3, int wort,
                          int32_t ziel_id, const uint8_t* block4, int32_t wert5, int byte, int prozent);
// Filled by the town simulation and the view when they start; an empty
// entry is skipped.
struct cm_WarenHooks {
  // Applies the published town statistics and posts their messages.
  void (*sim_SetStadtStatistik)(const uint8_t* statistik);
  // The local player's sale out of a store: the status line with the sale
  // text of the store's building (a catalogue text id), the price per unit
  // and the quantity.
  void (*sv_SetSaleStatusLine)(int text_id, int32_t preis, int32_t menge);
  // sb_PlaySample of the view's bank (name, loop count, pan, volume).
  void (*sb_PlaySample)(const char* name, int loops, int pan, int volume);
};
extern cm_WarenHooks cm_WarenHk;
// attributes and relations
int cm_ExChangeAttribute(cm_Command* cmd, cm_StatusEntry* status);
int cm_ChkChangeAttribute(cm_Command* cmd);
int cm_ExSetAttribute(cm_Command* cmd, cm_StatusEntry* status);
// Fail when an entry or the field lies outside the target record or on one
// of its handle or id slots (a target that is not found passes: its executor
// refuses it alone); the host's build checks types 23 and 26 with them.
int cm_ChkSetAttribute(cm_Command* cmd);
int cm_ChkChangeFloat(cm_Command* cmd);
int cm_ExChangeDesire(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeBits(cm_Command* cmd, cm_StatusEntry* status);
int cm_ChkChangeBits(cm_Command* cmd);
int cm_ExChangeFloat(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeGunst(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeAP(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeKerker(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeTalent(cm_Command* cmd, cm_StatusEntry* status);
// attributes and relations: request operations and their neighbours
int cm_RequestChangeBits(int32_t id, int32_t offset, int32_t width, int32_t set_bits, int32_t clear_bits);
int cm_RequestChangeFloat(int32_t id, int32_t offset, float value);
// Also carries the computer players' last factor (mode 3) and elapsed time
// as an integer (the level of mode 4), read through cm_AttrHk.
int cm_RequestChangeGunst(int32_t a, int32_t b, int32_t value, int32_t mode);
int cm_RequestChangeAP(int32_t id, int32_t change);
int cm_RequestChangeKerker(int32_t id, int32_t change, int32_t with_office);
int cm_RequestChangeTalent(int32_t id, int32_t index, int32_t change);
// Filled by the computer players and the view when they start;
// an empty entry is skipped (no scheduler: factor 1.0 and level 0; no game
// flag: no game is running).
struct cm_AttrHooks {
  float (*ai_GetLastFactor)(void);
  float (*ai_GetLastElapsed)(void);
  int (*sv_IsGameActive)(void);
  // sv_ReturnToLoop with the town view lc_HandleStadt.
  void (*sv_ReturnToStadtLoop)(void);
};
extern cm_AttrHooks cm_AttrHk;

// ---- persons, buildings and activities: request operations ---------------
// Type 11: a new person with the arguments of gm_AllocSpieler (building id
// -1 none); the host and the executor fill id counter and seed.
int cm_RequestAllocSpieler(int kind, int32_t parent_a, int32_t parent_b, int age, int32_t geb_id, int beruf,
                           int ausbildung, int sex);
// Type 56: owner and possessor of a building (person ids, -1 none).
int cm_RequestSetGebBesitzer(int32_t geb_id, int32_t eigentuemer_id, int32_t besitzer_id);
// Type 28: a new activity from its 248-byte creation record (follower
// slots that hold 0 go as -1). The Data form adds up to extra_len bytes of
// texts (message boxes) and needs the record's owner person to exist; -1
// when it cannot travel.
#define CM_HANDLUNG_INFO 248
int cm_RequestAllocHE(const uint8_t* info248);
int cm_RequestAllocHEData(const uint8_t* info248, const void* extra, int extra_len);
// Fields of the creation record that the game model fills.
#define CM_HI_TYPE 4        // u8 activity type
#define CM_HI_PERSON 8      // i32 person id
#define CM_HI_PERSON2 12    // i32 second person id
#define CM_HI_START 40      // GameTime start
#define CM_HI_FLAGS 54      // u8 flag byte
#define CM_HI_FOLGER 56     // 8 x i32 follower person ids
#define CM_HI_INT88 88      // i32
#define CM_HI_INT156 156    // i32

// Type 10: a building of a prototype (1..71) for an owner (-1 none) with its
// flag word and, when given, its 48-byte kind block; -1 for prototype 0.
#define CM_KIND_BLOCK 48
int cm_RequestAllocObjekt(int prot, int32_t eigentuemer_id, int flags, const uint8_t* kind_block);
// Type 12: a network player's person (the arguments of gm_AllocSpieler
// without kind, building and training), its colour and confession, and its
// first and family names (15 characters each are kept).
int cm_RequestAllocClientSpieler(int32_t parent_a, int32_t parent_b, int age, int beruf, int32_t farbe, int sex,
                                 int konfession, const char* vorname, const char* name);
int cm_RequestFree(int32_t id);                                   // type 14
int cm_RequestKillSpieler(int32_t person_id, int32_t cause);      // type 33
// Type 13: the player (its id) plays on as the other person, its heir.
int cm_RequestChangePlayerIdentity(int32_t player_id, int32_t person_id);
// Type 44: a plant of a kind at a cell of a farm; with keep_id the cell
// takes plant_id, without it a plant_id removes that plant (-1: place).
int cm_RequestSetPlantMap(int32_t farm_id, int column, int row, int kind, int keep_id, int32_t plant_id);
int cm_RequestSetWohnsitz(int32_t geb_id, int32_t person_id);     // type 57
int cm_RequestSetGebUpgrade(int32_t geb_id);                      // type 58
int cm_RequestKillGeb(int32_t geb_id);                            // type 59
// Type 61: hires a worker of a profession class (training) and profession
// for a workplace. The plain form picks a free citizen (reserved at once)
// and a residence near the workplace; the For form names both (-1 none: a
// new citizen, the worker's own residence). -1 without a building.
int cm_RequestEmployWorker(int32_t geb_id, int mode, int klasse, int beruf);
int cm_RequestEmployWorkerFor(int32_t geb_id, int32_t gw_id, int mode, int32_t worker_id, int klasse, int beruf);
int cm_RequestStartChimneySmoke(int32_t geb_id);                  // type 66
int cm_RequestUpdateWohnsitz(int32_t person_id);                  // type 67
int cm_RequestSetBeruf(int32_t person_id, int beruf);             // type 72
// Type 73: a person of a kind with a character in a building's room (ids,
// -1 none), its profession and training, and an item to give (0 none).
int cm_RequestAllocCharacter(int mode, int32_t geb_id, int32_t raum_id, int beruf, int ausbildung, int item_prot);
int cm_RequestKillTransporter(int32_t cart_id);                   // type 74
// Type 76: a building of a prototype for an owner on the building site at the
// position (x, y, z, w) with the angles.
int cm_RequestCreateGeb(int32_t owner_id, int prot, const float pos[4], const float angles[3]);

// ---- cutscenes: request operations ----------------------------------------
// Type 39: queues a cutscene from its 276-byte record (attached data); -1
// without a record or when data is already attached.
#define CM_CUTSCENE_BYTES 276
int cm_RequestAddCutscene(const uint8_t* record);

// ---- activities, cutscenes and combat ---------------------------------------
#define CM_SETHE_BYTES 79      // type 29's payload from offset 16
#define CM_HE_AREA 160         // an activity's state area (type 29's attached data)
#define CM_CUTINFO_BYTES 860   // a player's cutscene information (type 38)
#define CM_FIGHTER_BYTES 44    // a fighter entry (types 80, 81, 85)
#define CM_CUT_PARTICIPANTS 16
// Fields of the cutscene record that the commands read or set.
#define CM_CUT_ID 0            // i32
#define CM_CUT_TYPE 8          // u8
#define CM_CUT_MASTER 12       // i32 person id of the deciding player, -1 none
#define CM_CUT_FLAGS 38        // u8; 0x80 played by every machine of a network game
#define CM_CUT_READY 40        // i32
#define CM_CUT_COUNT 48        // u8 participant slots used
#define CM_CUT_PERSONS 52      // 16 x i32 person ids, -1 empty
#define CM_CUT_SEED 120        // i32
#define CM_HI_MSGFLAGS 156     // u8 a message activity's flags; 0x10: a second text follows
// Requests; -1 when refused (no record, data already attached, an order
// outside 1..7).
int cm_RequestSetHE(const uint8_t* payload79, const uint8_t* area160);               // 29
int cm_RequestSendCutInfo(int32_t player_id, int32_t cut_id, const uint8_t* info860);  // 38
int cm_RequestAllocCutscene(const uint8_t* record);                                 // 40
int cm_RequestAddCutsceneMember(int32_t cut_id, int32_t person_id);                 // 41
int cm_RequestRemoveCutsceneMember(int32_t cut_id, int32_t person_id);              // 42
int cm_RequestChangePlayerHE(int32_t person_id, int32_t value);                     // 71
// The local player's current cutscene travels with the entry (-1 none).
int cm_RequestKampfSetFighter(int32_t participant_id, const uint8_t* entry44);      // 80
int cm_RequestKampfUpdateFighter(int32_t participant_id, const uint8_t* entry44);   // 81
int cm_RequestKampfHit(int32_t fighter_id, int32_t damage, int32_t state);          // 82
// Order 1..7 with the fighter's position and angles; the target's hit points
// count for order 2 only.
int cm_RequestKampfAktion(int32_t cut_id, int order, const float pos[3], int32_t value, const float angles[3],
                          int32_t hit_points, const uint8_t* entry44, int32_t target_hp);  // 85
int cm_RequestFreeCutscene(int32_t cut_id);                                         // 88
int cm_RequestCutsceneReady(int32_t cut_id, const int32_t* persons16);              // 89
int cm_RequestSetCutsceneMaster(int32_t cut_id, int32_t person_id);                 // 95
// Executors and the check of type 89 (the check binds nobody). The host's
// build checks a peer's payload and relays; it runs type 89 on its model.
int cm_ExAllocHE(cm_Command* cmd, cm_StatusEntry* status);               // 28
int cm_ExSetHE(cm_Command* cmd, cm_StatusEntry* status);                 // 29
int cm_ExChangePlayerHe(cm_Command* cmd, cm_StatusEntry* status);        // 71
int cm_ExSendCutInfo(cm_Command* cmd, cm_StatusEntry* status);           // 38
int cm_ExAddCutscene(cm_Command* cmd, cm_StatusEntry* status);           // 39
int cm_ExAllocCutscene(cm_Command* cmd, cm_StatusEntry* status);         // 40
int cm_ExAddCutsceneMember(cm_Command* cmd, cm_StatusEntry* status);     // 41
int cm_ExRemoveCutsceneMember(cm_Command* cmd, cm_StatusEntry* status);  // 42
int cm_ExKampfSetFighter(cm_Command* cmd, cm_StatusEntry* status);       // 80
int cm_ExKampfUpdateFighter(cm_Command* cmd, cm_StatusEntry* status);    // 81
int cm_ExKampfHit(cm_Command* cmd, cm_StatusEntry* status);              // 82
int cm_ExKampfAktion(cm_Command* cmd, cm_StatusEntry* status);           // 85
int cm_ExFreeCutscene(cm_Command* cmd, cm_StatusEntry* status);          // 88
int cm_ExCutsceneReady(cm_Command* cmd, cm_StatusEntry* status);         // 89
int cm_ChkCutsceneReady(cm_Command* cmd);
int cm_ExSetCutsceneMaster(cm_Command* cmd, cm_StatusEntry* status);     // 95

// ---- characters: request operations ---------------------------------------
// Type 79: two waypoints of a walk on a path, for the character whose object
// has that name: the index of the first, the walk's waypoint count and the two
// cells (column, row, column, row). -1 without name or cells.
#define CM_CHR_NAME_BYTES 24
int cm_RequestChrSetWaypoints(const char* name, int32_t index, int32_t count, const uint8_t cells[4]);
#define CM_CHR_WAYPOINTS 256  // a path walk's waypoint buffer
#define CM_CHR_DUMMY_BYTES 32
#define CM_CHR_ANIM_BYTES 48
#define CM_CHR_TARGET_BYTES 16
// The person's character by person id; building and room ids -1 none. -1
// when a name does not fit its field (or is not a bare name where a file
// is named).
int cm_RequestChrWalkToPos(int32_t person_id, int32_t cell_x, int32_t cell_y, int32_t universe);  // 46
int cm_RequestChrWalkToDummy(int32_t person_id, int32_t geb_id, int32_t objekt_id, const char* dummy);  // 47
int cm_RequestChrMoveToUniverse(int32_t person_id, int32_t geb_id, int32_t raum_id, const char* dummy);  // 48
int cm_RequestChrStop(int32_t person_id);                                                              // 49
// The first value travels unread; x, y, z are the position.
int cm_RequestChrSetPosition(int32_t person_id, int32_t first, float x, float y, float z);  // 50
int cm_RequestChrFade(int32_t person_id, int show);                                       // 51
int cm_RequestCreateChr(int32_t person_id, int32_t geb_id, int32_t raum_id);              // 52
// Building -1: the first building of prototype 68.
int cm_RequestChrGotoBuilding(int32_t person_id, int32_t geb_id, int32_t raum_id, int no_room, const char* dummy,
                              const char* tag);  // 53
int cm_RequestChrUseGate(int32_t person_id, int32_t geb_id, int32_t raum_id);          // 54
int cm_RequestChrPlayAnim(int32_t person_id, const char* anim, int loops);             // 55
int cm_RequestChrSetModel(int32_t person_id, const char* model);                       // 62
int cm_RequestStopChrScript(int32_t person_id);                                        // 77
// A combat move of the character of that name to a cell of its universe,
// following the target character (null or "" none).
int cm_RequestKampfMove(const char* name, int32_t cell_x, int32_t cell_y, const char* target);  // 78
int cm_RequestFreeChr(int32_t person_id);                                                       // 87

// ---- characters: what their commands ask of the characters ----------------
struct gm_Vec3;
// Filled by the characters when they start; the host has none (every entry
// empty: a lookup finds nothing, an action is not queued). Characters are
// the characters' handles, 3D objects the engine's.
struct cm_ChrInfo {
  int universe;         // universe index, -1 none
  int32_t building_id;  // -1 in the town
  int32_t room_id;      // -1 none
  int32_t script_id;    // -1 none
  int head_action;      // the current action's id, -1 idle
  int has_cart;
  gm_handle object;     // its 3D object
};
struct cm_ChrHooks {
  gm_handle (*find)(const char* name);  // by its 3D object's name; 0 none
  int (*info)(gm_handle ch, cm_ChrInfo* out);  // 0 for a stale handle
  // Queues a walk (action 45) or a path walk (58) to a cell of a universe;
  // flags and follow (a character, 0 none) go to the walk. 0 when refused.
  int (*walk_to_cell)(gm_handle ch, int action, int cell_x, int cell_y, int universe, int flags, gm_handle follow,
                      const char* tag);
  int (*walk_to_object)(gm_handle ch, gm_handle obj3d, const char* tag);
  int (*stand_up)(gm_handle ch, const char* tag);
  int (*use_gate)(gm_handle ch, const char* entrance, const char* gate, int universe, int32_t geb_id,
                  int32_t raum_id, const char* tag);
  // Action 51: into the universe at the building and room, at the position
  // when one is given, else at the dummy of that name.
  int (*move_to_universe)(gm_handle ch, int universe, int32_t geb_id, int32_t raum_id, const char* dummy,
                          const gm_Vec3* pos, const char* tag);
  int (*walk_rnd_dummy)(gm_handle ch, int universe, const char* tag);  // action 57
  int (*fade)(gm_handle ch, int show, const char* tag);                // action 56
  void (*stop)(gm_handle ch);
  void (*set_pos)(gm_handle ch, const gm_Vec3* pos);
  int (*play_anim)(gm_handle ch, const char* anim, int loops);
  // Two received waypoints of the current path walk; 1 stored, 0 not (no
  // buffer yet, or index and count outside it).
  int (*set_waypoints)(gm_handle ch, int32_t index, int32_t count, const uint8_t cells[4]);
  int (*set_model)(gm_handle ch, const char* model);  // 1 done
  void (*stop_script)(gm_handle ch);
  int (*universe_locked)(int universe);
  // The dummy of that name below root (0: anywhere in the universe); 0 none.
  gm_handle (*find_dummy)(int universe, gm_handle root, const char* name);
  int (*object_world_pos)(gm_handle obj3d, gm_Vec3* out);  // 1, or 0
  // The persons' simulation: a person's character at a building and room
  // (0 none) and the texture variant of its character.
  gm_handle (*sim_CreateSpielerFigur)(int32_t person_id, int32_t geb_id, int32_t objekt_id);
  void (*sim_SelectChrTextur)(Spieler* p);
};
extern cm_ChrHooks cm_ChrHk;
// Character commands. The host's build checks a peer's payload and runs
// none of them on its model but type 87 (which clears the person's link).
int cm_ExChrWalkToPos(cm_Command* cmd, cm_StatusEntry* status);       // 46
int cm_ExChrWalkToDummy(cm_Command* cmd, cm_StatusEntry* status);     // 47
int cm_ExChrMoveToUniverse(cm_Command* cmd, cm_StatusEntry* status);  // 48
int cm_ExChrStop(cm_Command* cmd, cm_StatusEntry* status);            // 49
int cm_ExChrSetPosition(cm_Command* cmd, cm_StatusEntry* status);     // 50
int cm_ExChrFade(cm_Command* cmd, cm_StatusEntry* status);            // 51
int cm_ExCreateChr(cm_Command* cmd, cm_StatusEntry* status);          // 52
int cm_ExChrGotoBuilding(cm_Command* cmd, cm_StatusEntry* status);    // 53
int cm_ExChrUseGate(cm_Command* cmd, cm_StatusEntry* status);         // 54
int cm_ExChrPlayAnim(cm_Command* cmd, cm_StatusEntry* status);        // 55
int cm_ExChrSetModel(cm_Command* cmd, cm_StatusEntry* status);        // 62
int cm_ExStopChrScript(cm_Command* cmd, cm_StatusEntry* status);      // 77
int cm_ExKampfMove(cm_Command* cmd, cm_StatusEntry* status);          // 78
int cm_ExChrSetWaypoints(cm_Command* cmd, cm_StatusEntry* status);    // 79
int cm_ExFreeChr(cm_Command* cmd, cm_StatusEntry* status);            // 87

// ---- persons and offices: executors and checks -----------------------------
int cm_ExChangePlayerIdentity(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExAllocObjekt(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExAllocSpieler(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExAllocClientSpieler(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExFree(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExKillSpieler(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExSetPlantMap(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExSetGebBesitzer(cm_Command* cmd, cm_StatusEntry* status);
int cm_ChkSetGebBesitzer(cm_Command* cmd);
int cm_ExSetWohnsitz(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExSetGebUpgrade(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExKillGeb(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExEmployWorker(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExStartChimneySmoke(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExUpdateWohnsitz(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExSetBeruf(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExAllocCharacter(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExKillTransporter(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExCreateGeb(cm_Command* cmd, cm_StatusEntry* status);
// The entry of a plant cell's Result (ResultKind 5); null once its farm is gone.
struct PlantMap* cm_PlantCell(gm_handle h);
int cm_ExAmtsbewerbung(cm_Command* cmd, cm_StatusEntry* status);
int cm_ChkAmtsbewerbung(cm_Command* cmd);
int cm_ExSetAmt(cm_Command* cmd, cm_StatusEntry* status);
int cm_ChkSetAmt(cm_Command* cmd);
int cm_ExSwapAemter(cm_Command* cmd, cm_StatusEntry* status);
// Office requests (types 68, 69, 92); amt_* build them.
int cm_RequestAmtsbewerbung(int32_t person_id, int amt_a, int amt_b, int kind);
int cm_RequestSetAmt(int amt_id, int32_t holder_id, int status, int schalter, int32_t accuser_id);
int cm_RequestSwapAemter(int32_t initiator_id, int amt_a, int amt_b, int32_t ap_kosten);

// ---- command passes of the model's own steps -------------------------------
// One command pass (send, receive, execute), as the frame function runs it.
void cm_CommandPass(void);
// Runs command passes while the request is pending; nothing for a refused
// request (-1), once the connection is lost, or once the host has sent
// nothing for CM_HOST_SILENCE_MS.
void cm_WaitForRequest(int index);
enum : unsigned { CM_HOST_SILENCE_MS = 60000 };
// 1 in a network game whose host has sent nothing for CM_HOST_SILENCE_MS by now_ms.
int cm_HostSilent(unsigned now_ms);
// The requests of one step: a pass after every CM_PASS_AFTER of them keeps
// the queues short.
#define CM_PASS_AFTER 64
struct cm_RequestCounter {
  int seit_pass = 0;
  int letzte = -1;  // the last request counted
  int Nach(int index);  // counts a filed request; the index
};

// ---- the town's event generator (type 86) ----------------------------------
struct sim_EventGenerator;
// The nine values at 16 and the command word ("init", "enbl", "dsbl",
// "set ", a 32-bit value) at 52.
int cm_ExSetEventGenerator(cm_Command* cmd, cm_StatusEntry* status);
int cm_RequestSetEventGenerator(const sim_EventGenerator* werte, int32_t wort);

// ---- crimes, laws and the tavern (cm_ex_gs.cpp) -----------------------------
// A crime record (type 34 carries it from offset 16) and its fields that the
// commands read; the other bytes are the crime requester's.
#define CM_STRAFTAT_BYTES 45
enum : int {
  CM_ST_ID = 0,       // i32 crime id
  CM_ST_OPFER = 18,   // i32 victim person id
  CM_ST_TAETER = 22,  // i32 culprit person id
  CM_ST_GESETZ = 28,  // u8 law index
  CM_ST_ORT = 33,     // i32 place: a building or person id, -1 none
  CM_ST_AKTIV = 37,   // i32 set to 1 by the request
  CM_ST_SEED = 41,    // i32 random seed drawn by the request
};
// Command words of types 83 and 84: four letters, the first in the most
// significant byte.
#define CM_WORD(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | (uint32_t)(uint8_t)(d))
#define CM_WORD_CLER CM_WORD('c', 'l', 'e', 'r')
#define CM_WORD_BUY CM_WORD('b', 'u', 'y', ' ')
#define CM_WORD_JOIN CM_WORD('j', 'o', 'i', 'n')
#define CM_WORD_LEAV CM_WORD('l', 'e', 'a', 'v')
int cm_ExAddStraftat(cm_Command* cmd, cm_StatusEntry* status);      // 34
int cm_ExResolveStraftat(cm_Command* cmd, cm_StatusEntry* status);  // 35
int cm_ExAddBeweis(cm_Command* cmd, cm_StatusEntry* status);        // 36
int cm_ExRemoveBeweis(cm_Command* cmd, cm_StatusEntry* status);     // 37
int cm_ExBindStraftaten(cm_Command* cmd, cm_StatusEntry* status);   // 60
int cm_ExSetGesetz(cm_Command* cmd, cm_StatusEntry* status);        // 70
int cm_ExDunkleEcke(cm_Command* cmd, cm_StatusEntry* status);       // 83
int cm_ChkDunkleEcke(cm_Command* cmd);
int cm_ExStammtisch(cm_Command* cmd, cm_StatusEntry* status);       // 84
int cm_ChkStammtisch(cm_Command* cmd);
// Type 34: the crime's 45 bytes with the crime id counter as its id, 1 in
// its flag word and a run-time random number as its seed. Its result
// (ResultKind 6) is the crime record's slot + 1 (gm_Svc.gs_GetStraftat).
int cm_RequestAddStraftat(const uint8_t* crime /* CM_STRAFTAT_BYTES */);
int cm_RequestResolveStraftat(int32_t crime_id, int32_t force);       // 35
int cm_RequestAddBeweis(int32_t crime_id, int32_t owner_id);          // 36
int cm_RequestRemoveBeweis(int32_t crime_id, int32_t owner_id);       // 37
int cm_RequestBindStraftaten(int32_t a, int32_t b, int32_t c, int32_t d);  // 60
int cm_RequestSetGesetz(int32_t law, int32_t level, uint8_t flag);    // 70
// Type 83 ('cler', 'buy ') and 84 ('join', 'leav', 'cler'); ids of persons
// and the tavern building.
int cm_RequestDunkleEcke(uint32_t word, int32_t buyer_id, int32_t tavern_id, int32_t offer_id, int32_t value);
int cm_RequestStammtisch(uint32_t word, int32_t person_id, int32_t tavern_id);
