// Command sizes and the handler table.
#include <cstdarg>
#include <cstdio>

#include "cm_intern.h"
#include "err.h"

namespace {

// Message length by type; 0 marks the types whose length depends on the payload.
const uint8_t kSize[CM_COMMAND_TYPES] = {
    145, 145, 145, 20,  17,  145, 145, 145, 20,  145,  //  0- 9
    80,  42,  73,  24,  145, 33,  145, 39,  30,  28,   // 10-19
    22,  57,  0,   0,   0,   36,  28,  40,  20,  95,   // 20-29
    30,  145, 0,   24,  61,  24,  24,  28,  24,  24,   // 30-39
    20,  24,  24,  28,  33,  31,  32,  60,  60,  20,   // 40-49
    48,  24,  28,  93,  28,  69,  28,  24,  24,  20,   // 50-59
    32,  39,  52,  145, 47,  74,  20,  20,  23,  31,   // 60-69
    25,  28,  21,  55,  20,  144, 53,  20,  64,  52,   // 70-79
    68,  68,  28,  36,  28,  97,  56,  20,  20,  145,  // 80-89
    24,  28,  26,  28,  52,  145,                      // 90-95
};

int ExRejected(cm_Command*, cm_StatusEntry*) { return 1; }
int ChkPass(cm_Command*) { return 0; }

#ifdef ZARNE_HOST
// Accepted and relayed; the host keeps no model of what it changes.
int ExPass(cm_Command*, cm_StatusEntry*) { return 0; }
// The host composes these itself: a player's copy is refused, and a
// transaction that holds one fails whole.
int ChkOwnMessage(cm_Command*) { return 1; }
#endif

}  // namespace

// The executors and checks by type; an executor slot of a later subsystem
// rejects until that subsystem installs its executor, a check slot without a
// check passes. Initialised as constants, so an
// installer that runs before main finds the table filled.
#define CM_EX(f) cm_Handler{.ex = f}
#define CM_R CM_EX(ExRejected)
#define CM_R8 CM_R, CM_R, CM_R, CM_R, CM_R, CM_R, CM_R, CM_R
#define CM_C cm_Handler{.chk = ChkPass}
#define CM_CHK(f) cm_Handler{.chk = f}
#define CM_C8 CM_C, CM_C, CM_C, CM_C, CM_C, CM_C, CM_C, CM_C
// The host's build differs where the host relays without a model of its
// own, where it composes a type itself, and in the checks of the fields a
// peer addresses by offset.
#ifdef ZARNE_HOST
#define CM_HOST(game, host) host
#define CM_PASS CM_EX(ExPass)
#else
#define CM_HOST(game, host) game
#endif
cm_Handler cm_CommandTable[2 * CM_COMMAND_TYPES] = {
    CM_EX(cm_ExNone),  // 0 cmdt_NONE
    CM_EX(cm_ExNop),  // 1 cmdt_NOP
    CM_R,  // 2 cmdt_REJECTED
    CM_HOST(CM_EX(cm_ExNone), CM_EX(cm_ExNop)),  // 3 cmdt_SYNC
    CM_HOST(CM_EX(cm_ExSetFlags), CM_R),  // 4 cmdt_SET_FLAGS
    CM_EX(cm_ExNone),  // 5 cmdt_TRANSACTION_BEGIN
    CM_EX(cm_ExNone),  // 6 cmdt_TRANSACTION_END
    CM_EX(cm_ExNone),  // 7 cmdt_CONTINUATION
    CM_HOST(CM_EX(cm_ExAllocLoadBuf), CM_R),  // 8 cmdt_ALLOC_LOADBUF
    CM_HOST(CM_EX(cm_ExLoadBufBlock), CM_R),  // 9 cmdt_LOADBUF_BLOCK
    CM_EX(cm_ExAllocObjekt),  // 10 cmdt_ALLOC_OBJEKT
    CM_EX(cm_ExAllocSpieler),  // 11 cmdt_ALLOC_SPIELER
    CM_EX(cm_ExAllocClientSpieler),  // 12 cmdt_ALLOC_CLIENTSPIELER
    CM_EX(cm_ExChangePlayerIdentity),  // 13 cmdt_CHANGE_PLAYER_IDENTITY
    CM_EX(cm_ExFree),  // 14 cmdt_FREE
    CM_EX(cm_ExMoveCredits),  // 15 cmdt_MOVE_CREDITS
    CM_EX(cm_ExMoveCreditsUnchecked),  // 16 cmdt_MOVE_CREDITS_UNCHECKED
    CM_EX(cm_ExSellObjekt),  // 17 cmdt_SELL_OBJEKT
    CM_EX(cm_ExProdObjekt),  // 18 cmdt_PROD_OBJEKT
    CM_EX(cm_ExMoveObjekt),  // 19 cmdt_MOVE_OBJEKT
    CM_EX(cm_ExClearLagerslot),  // 20 cmdt_CLEAR_LAGERSLOT
    CM_EX(cm_ExCreateObjekt),  // 21 cmdt_CREATE_OBJEKT
    CM_EX(cm_ExChangeAttribute),  // 22 cmdt_CHANGE_ATTRIBUTE
    CM_EX(cm_ExSetAttribute),  // 23 cmdt_SET_ATTRIBUTE
    CM_EX(cm_ExChangeDesire),  // 24 cmdt_CHANGE_DESIRE
    CM_EX(cm_ExChangeBits),  // 25 cmdt_CHANGE_BITS
    CM_EX(cm_ExChangeFloat),  // 26 cmdt_CHANGE_FLOAT
    CM_EX(cm_ExChangeGunst),  // 27 cmdt_CHANGE_GUNST
    CM_EX(cm_ExAllocHE),  // 28 cmdt_ALLOC_HE
    CM_EX(cm_ExSetHE),  // 29 cmdt_SET_HE
    CM_HOST(CM_EX(cm_ExGameTick), CM_R),  // 30 cmdt_GAME_TICK
    CM_HOST(CM_EX(cm_ExReturnToLoop), CM_PASS),  // 31 cmdt_RETURN_TO_LOOP
    CM_EX(cm_ExSysMessage),  // 32 cmdt_SYS_MESSAGE
    CM_EX(cm_ExKillSpieler),  // 33 cmdt_KILL_SPIELER
    CM_EX(cm_ExAddStraftat),  // 34 cmdt_ADD_STRAFTAT
    CM_EX(cm_ExResolveStraftat),  // 35 cmdt_RESOLVE_STRAFTAT
    CM_EX(cm_ExAddBeweis),  // 36 cmdt_ADD_BEWEIS
    CM_EX(cm_ExRemoveBeweis),  // 37 cmdt_REMOVE_BEWEIS
    CM_EX(cm_ExSendCutInfo),  // 38 cmdt_SEND_CUT_INFO
    CM_EX(cm_ExAddCutscene),  // 39 cmdt_ADD_CUTSCENE
    CM_EX(cm_ExAllocCutscene),  // 40 cmdt_ALLOC_CUTSCENE
    CM_EX(cm_ExAddCutsceneMember),  // 41 cmdt_ADD_CUTSCENE_MEMBER
    CM_EX(cm_ExRemoveCutsceneMember),  // 42 cmdt_REMOVE_CUTSCENE_MEMBER
    CM_EX(cm_ExKillObjekt),  // 43 cmdt_KILL_OBJEKT
    CM_EX(cm_ExSetPlantMap),  // 44 cmdt_SET_PLANT_MAP
    CM_EX(cm_ExAllocThemaPredigt),  // 45 cmdt_ALLOC_THEMA_PREDIGT
    CM_EX(cm_ExChrWalkToPos),  // 46 cmdt_CHR_WALK_TO_POS
    CM_EX(cm_ExChrWalkToDummy),  // 47 cmdt_CHR_WALK_TO_DUMMY
    CM_EX(cm_ExChrMoveToUniverse),  // 48 cmdt_CHR_MOVE_TO_UNIVERSE
    CM_EX(cm_ExChrStop),  // 49 cmdt_CHR_STOP
    CM_EX(cm_ExChrSetPosition),  // 50 cmdt_CHR_SET_POSITION
    CM_EX(cm_ExChrFade),  // 51 cmdt_CHR_FADE
    CM_EX(cm_ExCreateChr),  // 52 cmdt_CREATE_CHR
    CM_EX(cm_ExChrGotoBuilding),  // 53 cmdt_CHR_GOTO_BUILDING
    CM_EX(cm_ExChrUseGate),  // 54 cmdt_CHR_USE_GATE
    CM_EX(cm_ExChrPlayAnim),  // 55 cmdt_CHR_PLAY_ANIM
    CM_EX(cm_ExSetGebBesitzer),  // 56 cmdt_SET_GEB_BESITZER
    CM_EX(cm_ExSetWohnsitz),  // 57 cmdt_SET_WOHNSITZ
    CM_EX(cm_ExSetGebUpgrade),  // 58 cmdt_SET_GEB_UPGRADE
    CM_EX(cm_ExKillGeb),  // 59 cmdt_KILL_GEB
    CM_EX(cm_ExBindStraftaten),  // 60 cmdt_BIND_STRAFTATEN
    CM_EX(cm_ExEmployWorker),  // 61 cmdt_EMPLOY_WORKER
    CM_EX(cm_ExChrSetModel),  // 62 cmdt_CHR_SET_MODEL
    CM_HOST(CM_EX(cm_ExSetMarktEintrag), CM_PASS),  // 63 cmdt_SET_MARKT_EINTRAG
    CM_HOST(CM_EX(cm_ExChangeMarktEintrag), CM_PASS),  // 64 cmdt_CHANGE_MARKT_EINTRAG
    CM_EX(cm_ExSetStadtStatistik),  // 65 cmdt_SET_STADT_STATISTIK
    CM_HOST(CM_EX(cm_ExStartChimneySmoke), CM_PASS),  // 66 cmdt_START_CHIMNEY_SMOKE
    CM_HOST(CM_EX(cm_ExUpdateWohnsitz), CM_PASS),  // 67 cmdt_UPDATE_WOHNSITZ
    CM_EX(cm_ExAmtsbewerbung),  // 68 cmdt_AMTSBEWERBUNG
    CM_EX(cm_ExSetAmt),  // 69 cmdt_SET_AMT
    CM_EX(cm_ExSetGesetz),  // 70 cmdt_SET_GESETZ
    CM_EX(cm_ExChangePlayerHe),  // 71 cmdt_CHANGE_PLAYER_HE
    CM_HOST(CM_EX(cm_ExSetBeruf), CM_PASS),  // 72 cmdt_SET_BERUF
    CM_EX(cm_ExAllocCharacter),  // 73 cmdt_ALLOC_CHARACTER
    CM_EX(cm_ExKillTransporter),  // 74 cmdt_KILL_TRANSPORTER
    CM_HOST(CM_EX(cm_ExChatMessage), CM_PASS),  // 75 cmdt_CHAT_MESSAGE
    CM_EX(cm_ExCreateGeb),  // 76 cmdt_CREATE_GEB
    CM_EX(cm_ExStopChrScript),  // 77 cmdt_STOP_CHR_SCRIPT
    CM_EX(cm_ExKampfMove),  // 78 cmdt_KAMPF_MOVE
    CM_EX(cm_ExChrSetWaypoints),  // 79 cmdt_CHR_SET_WAYPOINTS
    CM_EX(cm_ExKampfSetFighter),  // 80 cmdt_KAMPF_SET_FIGHTER
    CM_EX(cm_ExKampfUpdateFighter),  // 81 cmdt_KAMPF_UPDATE_FIGHTER
    CM_EX(cm_ExKampfHit),  // 82 cmdt_KAMPF_HIT
    CM_EX(cm_ExDunkleEcke),  // 83 cmdt_DUNKLE_ECKE
    CM_EX(cm_ExStammtisch),  // 84 cmdt_STAMMTISCH
    CM_EX(cm_ExKampfAktion),  // 85 cmdt_KAMPF_AKTION
    CM_EX(cm_ExSetEventGenerator),  // 86 cmdt_SET_EVENT_GENERATOR
    CM_EX(cm_ExFreeChr),  // 87 cmdt_FREE_CHR
    CM_EX(cm_ExFreeCutscene),  // 88 cmdt_FREE_CUTSCENE
    CM_EX(cm_ExCutsceneReady),  // 89 cmdt_CUTSCENE_READY
    CM_EX(cm_ExChangeAP),  // 90 cmdt_CHANGE_AP
    CM_EX(cm_ExChangeKerker),  // 91 cmdt_CHANGE_KERKER
    CM_EX(cm_ExSwapAemter),  // 92 cmdt_SWAP_AEMTER
    CM_EX(cm_ExChangeTalent),  // 93 cmdt_CHANGE_TALENT
    CM_EX(cm_ExGebSpionage),  // 94 cmdt_GEB_SPIONAGE
    CM_EX(cm_ExSetCutsceneMaster),  // 95 cmdt_SET_CUTSCENE_MASTER
    CM_C,  // check of 0
    CM_C,  // check of 1
    CM_C,  // check of 2
    CM_C,  // check of 3
    CM_HOST(CM_C, CM_CHK(ChkOwnMessage)),  // check of 4
    CM_C,  // check of 5
    CM_C,  // check of 6
    CM_C,  // check of 7
    CM_HOST(CM_C, CM_CHK(ChkOwnMessage)),  // check of 8
    CM_HOST(CM_C, CM_CHK(ChkOwnMessage)),  // check of 9
    CM_C,  // check of 10
    CM_C,  // check of 11
    CM_C,  // check of 12
    CM_C,  // check of 13
    CM_C,  // check of 14
    CM_CHK(cm_ChkMoveCredits),  // check of 15
    CM_C,  // check of 16
    CM_CHK(cm_ChkSellObjekt),  // check of 17
    CM_C,  // check of 18
    CM_C,  // check of 19
    CM_C,  // check of 20
    CM_C,  // check of 21
    CM_CHK(cm_ChkChangeAttribute),  // check of 22
    CM_HOST(CM_C, CM_CHK(cm_ChkSetAttribute)),  // check of 23
    CM_C,  // check of 24
    CM_CHK(cm_ChkChangeBits),  // check of 25
    CM_HOST(CM_C, CM_CHK(cm_ChkChangeFloat)),  // check of 26
    CM_C,  // check of 27
    CM_C,  // check of 28
    CM_C,  // check of 29
    CM_HOST(CM_C, CM_CHK(ChkOwnMessage)),  // check of 30
    CM_C,  // check of 31
    CM_HOST(CM_C, CM_CHK(cm_ChkSysMessage)),  // check of 32
    CM_C,  // check of 33
    CM_C,  // check of 34
    CM_C,  // check of 35
    CM_C,  // check of 36
    CM_C,  // check of 37
    CM_C,  // check of 38
    CM_C,  // check of 39
    CM_C,  // check of 40
    CM_C,  // check of 41
    CM_C,  // check of 42
    CM_C,  // check of 43
    CM_C,  // check of 44
    CM_C,  // check of 45
    CM_C,  // check of 46
    CM_C,  // check of 47
    CM_C,  // check of 48
    CM_C,  // check of 49
    CM_C,  // check of 50
    CM_C,  // check of 51
    CM_C,  // check of 52
    CM_C,  // check of 53
    CM_C,  // check of 54
    CM_C,  // check of 55
    CM_CHK(cm_ChkSetGebBesitzer),  // check of 56
    CM_C,  // check of 57
    CM_C,  // check of 58
    CM_C,  // check of 59
    CM_C,  // check of 60
    CM_C,  // check of 61
    CM_C,  // check of 62
    CM_C,  // check of 63
    CM_C,  // check of 64
    CM_C,  // check of 65
    CM_C,  // check of 66
    CM_C,  // check of 67
    CM_CHK(cm_ChkAmtsbewerbung),  // check of 68
    CM_CHK(cm_ChkSetAmt),  // check of 69
    CM_C,  // check of 70
    CM_C,  // check of 71
    CM_C,  // check of 72
    CM_C,  // check of 73
    CM_C,  // check of 74
    CM_C,  // check of 75
    CM_C,  // check of 76
    CM_C,  // check of 77
    CM_C,  // check of 78
    CM_C,  // check of 79
    CM_C,  // check of 80
    CM_C,  // check of 81
    CM_C,  // check of 82
    CM_CHK(cm_ChkDunkleEcke),  // check of 83
    CM_CHK(cm_ChkStammtisch),  // check of 84
    CM_C,  // check of 85
    CM_C,  // check of 86
    CM_C,  // check of 87
    CM_C,  // check of 88
    CM_CHK(cm_ChkCutsceneReady),  // check of 89
    CM_C,  // check of 90
    CM_C,  // check of 91
    CM_C,  // check of 92
    CM_C,  // check of 93
    CM_C,  // check of 94
    CM_C,  // check of 95
};
#undef CM_EX
#undef CM_R
#undef CM_R8
#undef CM_C
#undef CM_C8
#undef CM_CHK
#undef CM_HOST
#undef CM_PASS

int cm_GetCommandSize(const cm_Command* cmd) {
  const uint8_t type = cmd->Type;
  if (type >= CM_COMMAND_TYPES) return CM_MAX_MESSAGE;
  switch (type) {
    case cmdt_CHANGE_ATTRIBUTE:
    case cmdt_SET_ATTRIBUTE: {
      const int n = cm_Get8(cmd, 20);
      int at = 21;
      for (int i = 0; i < n; ++i) {
        // An entry head past the payload cannot belong to a message: the
        // length says so without reading beyond the record.
        if (at + 2 > CM_MAX_MESSAGE) return CM_MAX_MESSAGE + 1;
        at += 4 + cm_Get8(cmd, at) * cm_Get8(cmd, at + 1);
      }
      return at;
    }
    case cmdt_CHANGE_DESIRE:
      return 21 + 5 * cm_Get8(cmd, 20);
    case cmdt_SYS_MESSAGE:
      return cm_Get8(cmd, 16) == 14 ? 17 : 141;
    default:
      return kSize[type];
  }
}

int cm_ExNone(cm_Command* cmd, cm_StatusEntry* status) {
  switch (cmd->Type) {
    case cmdt_NONE:
    case cmdt_TRANSACTION_BEGIN:
    case cmdt_TRANSACTION_END:
    case cmdt_CONTINUATION:
      if (status) status->Status = 1;
      return 0;
    default:
      return 1;
  }
}

int cm_ExNop(cm_Command*, cm_StatusEntry* status) {
  if (status) status->Status = 1;
  return 0;
}

void cm_SetExecutor(int type, cm_Executor ex) {
  if (type < 0 || type >= CM_COMMAND_TYPES) return;
  cm_CommandTable[type].ex = ex ? ex : ExRejected;
}

void cm_SetCheck(int type, cm_Check chk) {
  if (type < 0 || type >= CM_COMMAND_TYPES) return;
  cm_CommandTable[CM_COMMAND_TYPES + type].chk = chk ? chk : ChkPass;
}

void cm_LogAt(const char* file, unsigned long line, const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  err_Log(file, line, text, 1);
}
