// Command records, their types and the status of requests.
#pragma once
#include <cstdint>
#include <cstring>

#include "gm_types.h"

#define CM_RING_SIZE 32768
#define CM_POOL_SIZE 8192
#define CM_HEAD_SIZE 16
#define CM_MAX_MESSAGE 145
#define CM_MAX_ATTACH 1022
#define CM_MAX_ENTRIES 118  // bytes of entries of an attribute or desire change

enum cm_CommandType : uint8_t {
  cmdt_NONE = 0,
  cmdt_NOP = 1,
  cmdt_REJECTED = 2,
  cmdt_SYNC = 3,
  cmdt_SET_FLAGS = 4,
  cmdt_TRANSACTION_BEGIN = 5,
  cmdt_TRANSACTION_END = 6,
  cmdt_CONTINUATION = 7,
  cmdt_ALLOC_LOADBUF = 8,
  cmdt_LOADBUF_BLOCK = 9,
  cmdt_ALLOC_OBJEKT = 10,
  cmdt_ALLOC_SPIELER = 11,
  cmdt_ALLOC_CLIENTSPIELER = 12,
  cmdt_CHANGE_PLAYER_IDENTITY = 13,
  cmdt_FREE = 14,
  cmdt_MOVE_CREDITS = 15,
  cmdt_MOVE_CREDITS_UNCHECKED = 16,
  cmdt_SELL_OBJEKT = 17,
  cmdt_PROD_OBJEKT = 18,
  cmdt_MOVE_OBJEKT = 19,
  cmdt_CLEAR_LAGERSLOT = 20,
  cmdt_CREATE_OBJEKT = 21,
  cmdt_CHANGE_ATTRIBUTE = 22,
  cmdt_SET_ATTRIBUTE = 23,
  cmdt_CHANGE_DESIRE = 24,
  cmdt_CHANGE_BITS = 25,
  cmdt_CHANGE_FLOAT = 26,
  cmdt_CHANGE_GUNST = 27,
  cmdt_ALLOC_HE = 28,
  cmdt_SET_HE = 29,
  cmdt_GAME_TICK = 30,
  cmdt_RETURN_TO_LOOP = 31,
  cmdt_SYS_MESSAGE = 32,
  cmdt_KILL_SPIELER = 33,
  cmdt_ADD_STRAFTAT = 34,
  cmdt_RESOLVE_STRAFTAT = 35,
  cmdt_ADD_BEWEIS = 36,
  cmdt_REMOVE_BEWEIS = 37,
  cmdt_SEND_CUT_INFO = 38,
  cmdt_ADD_CUTSCENE = 39,
  cmdt_ALLOC_CUTSCENE = 40,
  cmdt_ADD_CUTSCENE_MEMBER = 41,
  cmdt_REMOVE_CUTSCENE_MEMBER = 42,
  cmdt_KILL_OBJEKT = 43,
  cmdt_SET_PLANT_MAP = 44,
  cmdt_ALLOC_THEMA_PREDIGT = 45,
  cmdt_CHR_WALK_TO_POS = 46,
  cmdt_CHR_WALK_TO_DUMMY = 47,
  cmdt_CHR_MOVE_TO_UNIVERSE = 48,
  cmdt_CHR_STOP = 49,
  cmdt_CHR_SET_POSITION = 50,
  cmdt_CHR_FADE = 51,
  cmdt_CREATE_CHR = 52,
  cmdt_CHR_GOTO_BUILDING = 53,
  cmdt_CHR_USE_GATE = 54,
  cmdt_CHR_PLAY_ANIM = 55,
  cmdt_SET_GEB_BESITZER = 56,
  cmdt_SET_WOHNSITZ = 57,
  cmdt_SET_GEB_UPGRADE = 58,
  cmdt_KILL_GEB = 59,
  cmdt_BIND_STRAFTATEN = 60,
  cmdt_EMPLOY_WORKER = 61,
  cmdt_CHR_SET_MODEL = 62,
  cmdt_SET_MARKT_EINTRAG = 63,
  cmdt_CHANGE_MARKT_EINTRAG = 64,
  cmdt_SET_STADT_STATISTIK = 65,
  cmdt_START_CHIMNEY_SMOKE = 66,
  cmdt_UPDATE_WOHNSITZ = 67,
  cmdt_AMTSBEWERBUNG = 68,
  cmdt_SET_AMT = 69,
  cmdt_SET_GESETZ = 70,
  cmdt_CHANGE_PLAYER_HE = 71,
  cmdt_SET_BERUF = 72,
  cmdt_ALLOC_CHARACTER = 73,
  cmdt_KILL_TRANSPORTER = 74,
  cmdt_CHAT_MESSAGE = 75,
  cmdt_CREATE_GEB = 76,
  cmdt_STOP_CHR_SCRIPT = 77,
  cmdt_KAMPF_MOVE = 78,
  cmdt_CHR_SET_WAYPOINTS = 79,
  cmdt_KAMPF_SET_FIGHTER = 80,
  cmdt_KAMPF_UPDATE_FIGHTER = 81,
  cmdt_KAMPF_HIT = 82,
  cmdt_DUNKLE_ECKE = 83,
  cmdt_STAMMTISCH = 84,
  cmdt_KAMPF_AKTION = 85,
  cmdt_SET_EVENT_GENERATOR = 86,
  cmdt_FREE_CHR = 87,
  cmdt_FREE_CUTSCENE = 88,
  cmdt_CUTSCENE_READY = 89,
  cmdt_CHANGE_AP = 90,
  cmdt_CHANGE_KERKER = 91,
  cmdt_SWAP_AEMTER = 92,
  cmdt_CHANGE_TALENT = 93,
  cmdt_GEB_SPIONAGE = 94,
  cmdt_SET_CUTSCENE_MASTER = 95,
  CM_COMMAND_TYPES = 96,
};

#pragma pack(push, 1)
// One command. A network message is the record's first Length bytes; the two
// links chain it into a queue or the free list and are never sent. A link is
// an index into the table that the queue uses (the pool for the execution
// queue and the free list, the request ring for the send queue), -1 none.
struct cm_Command {
  uint8_t Type;
  uint16_t Length;
  uint8_t Sender;
  int32_t RequIndex;
  int32_t Count;
  int32_t NextPart;
  uint8_t Data[129];
  int32_t Prev;
  int32_t Next;
};
static_assert(sizeof(cm_Command) == 153);
static_assert(offsetof(cm_Command, Length) == 1 && offsetof(cm_Command, Sender) == 3 &&
              offsetof(cm_Command, RequIndex) == 4 && offsetof(cm_Command, Count) == 8 &&
              offsetof(cm_Command, NextPart) == 12 && offsetof(cm_Command, Data) == 16 &&
              offsetof(cm_Command, Prev) == 145);

// Status of one request. Result is a handle by ResultKind: 1 person slot + 1,
// 2 building and 3 object handles of the game model, the others handles of
// the subsystems that own those records.
struct cm_StatusEntry {
  uint8_t Status;      // 0 pending, 1 success, 2 not successful
  uint8_t ResultKind;  // 0 none, 1 person, 2 building, 3 object, 4 activity, 5 plant cell,
                       // 6 crime, 7 character, 8 cutscene info or fighter, 9 cutscene entry
  int32_t RequIndex;
  gm_handle Result;
};
static_assert(sizeof(cm_StatusEntry) == 10);
#pragma pack(pop)

// Payload fields by message offset (16 is the first payload byte), unaligned.
inline int32_t cm_Get32(const cm_Command* c, int off) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(c) + off, 4);
  return v;
}
inline void cm_Set32(cm_Command* c, int off, int32_t v) { std::memcpy(reinterpret_cast<uint8_t*>(c) + off, &v, 4); }
inline uint16_t cm_Get16(const cm_Command* c, int off) {
  uint16_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(c) + off, 2);
  return v;
}
inline void cm_Set16(cm_Command* c, int off, uint16_t v) { std::memcpy(reinterpret_cast<uint8_t*>(c) + off, &v, 2); }
inline uint8_t cm_Get8(const cm_Command* c, int off) { return reinterpret_cast<const uint8_t*>(c)[off]; }
inline void cm_Set8(cm_Command* c, int off, uint8_t v) { reinterpret_cast<uint8_t*>(c)[off] = v; }
inline float cm_GetF(const cm_Command* c, int off) {
  float v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(c) + off, 4);
  return v;
}
inline void cm_SetF(cm_Command* c, int off, float v) { std::memcpy(reinterpret_cast<uint8_t*>(c) + off, &v, 4); }

typedef int (*cm_Executor)(cm_Command* cmd, cm_StatusEntry* status);
typedef int (*cm_Check)(cm_Command* cmd);
