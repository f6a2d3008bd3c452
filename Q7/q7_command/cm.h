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
int cm_ExChatMessage(cm_Command* cmd, cm_StatusEntry* status);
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
// attributes and relations
int cm_ExChangeAttribute(cm_Command* cmd, cm_StatusEntry* status);
int cm_ChkChangeAttribute(cm_Command* cmd);
int cm_ExSetAttribute(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeDesire(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeBits(cm_Command* cmd, cm_StatusEntry* status);
int cm_ChkChangeBits(cm_Command* cmd);
int cm_ExChangeFloat(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeGunst(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeAP(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeKerker(cm_Command* cmd, cm_StatusEntry* status);
int cm_ExChangeTalent(cm_Command* cmd, cm_StatusEntry* status);
