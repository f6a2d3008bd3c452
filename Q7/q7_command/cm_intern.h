// Shared by the command system's own source files only.
#pragma once
#include <cstdint>

#include "cm.h"

enum : int {
  CM_PIECE_DATA = 128,        // bytes of attached data per Continuation
  CM_FIRST_PIECE_DATA = 126,  // the first piece also carries the u16 length
};

// ---- pool, execution queue and free list (cm_transport.cpp) --------------
// Links of pool records are pool indices, -1 none. A record is in the
// execution queue when it is its head or has a predecessor.
extern cm_Command cm_Pool[CM_POOL_SIZE];
int cm_PoolIndex(const cm_Command* c);  // -1 for a record outside the pool
void cm_ExecUnlink(int index);
void cm_PoolRelease(int index);  // onto the free list
void cm_InitPool(void);          // free list of all records, empty execution queue
int cm_ExecHeadIndex(void);
int cm_FreeHeadIndex(void);
int cm_SendHeadIndex(void);  // ring slot, -1 for an empty send queue
// The request group's first and end Count.
void cm_GetRequestGroup(int32_t* first, int32_t* end);

// State of a command's attached data in the execution queue.
enum cm_ChainState : int {
  CM_CHAIN_NONE,      // no attached data (or a Continuation itself)
  CM_CHAIN_COMPLETE,  // every piece has arrived
  CM_CHAIN_WAIT,      // a piece is still missing
  CM_CHAIN_BAD,       // announced length above 1022, or the chain ends early
};
cm_ChainState cm_GetChainState(const cm_Command* cmd);
// Turns the pieces of a bad chain that have arrived into no-ops.
void cm_DropChain(const cm_Command* cmd);

// ---- send queue of ring slots (cm_transport.cpp) -------------------------
void cm_SendAppend(int slot);
void cm_InitSendQueue(void);
// Takes the queue as the ring's own links hold it, head to tail, without
// touching a record.
void cm_AdoptSendQueue(int head, int tail);

// ---- ring, sequence and attached data (cm_request.cpp) -------------------
struct cm_AttachBuffer {
  int pending;  // data waits for the next request
  uint16_t length;
  uint8_t data[CM_MAX_ATTACH];
};
extern cm_AttachBuffer cm_AttachBuf;
void cm_InitRing(void);  // last Count 0, every status 1 with RequIndex -1

// This machine's sender byte: 0 alone (own requests loop back as filed); in
// a network game the connection slot that the host stamps, learnt from the
// first echo of an own request (cm_NoteArrival on every received message),
// -1 until then. cm_Open forgets it.
#define CM_HOST_SENDER 255  // messages that the host composes itself
int cm_LocalSender(void);
void cm_ForgetLocalSender(void);
void cm_NoteArrival(const cm_Command* msg);
// The status entry of an own request's echo: this machine's sender and the
// Count its slot was filed with; null for every other record.
cm_StatusEntry* cm_OwnStatus(const cm_Command* c);

// Continuation pieces for n attached bytes (the u16 length travels too).
inline int cm_PieceCount(int n) { return (n + 2 + CM_PIECE_DATA - 1) / CM_PIECE_DATA; }

// Log line of the command system (channel 1).
void cm_LogAt(const char* file, unsigned long line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
#define CM_LOG(...) cm_LogAt(__FILE__, __LINE__, __VA_ARGS__)

// A zeroed record of a type, for the request operations.
inline cm_Command cm_BlankCommand(uint8_t type) {
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = type;
  return c;
}

// ---- person and building commands (cm_ex_person.cpp) ---------------------
// The stamped id counter at a payload offset: the host writes its own before
// allocating, a networked game takes it, alone it is ignored.
void cm_StampIdCounter(cm_Command* c, int off);
// The stamped random seed at a payload offset: drawn where none is stamped
// yet (alone and on the host; the clock's milliseconds with clock set) and
// written into the record; then the run-time generator is seeded with it.
void cm_StampSeed(cm_Command* c, int off, bool clock);
// A placeholder id resolved and written back into the record.
int32_t cm_IdField(cm_Command* c, int off);
// A record that cannot be carried out as it stands: logged; returns 1 (the
// status stays 2 and nothing changed).
int cm_Refuse(const cm_Command* c, const char* what, int value);
// The executor's own failure line (channel 1); returns 1.
int cm_Fail(const char* text);
// Status 1 with the result's kind and handle (no status entry: nothing).
inline void cm_Finish(cm_StatusEntry* s, int kind, gm_handle result) {
  if (!s) return;
  s->Status = 1;
  s->ResultKind = static_cast<uint8_t>(kind);
  s->Result = result;
}
// An id that names a building or an object where a person belongs.
bool cm_NotAPerson(int32_t id);
// A building prototype's model: the first of "gebaeude/*gb_NAME.ogr" and its
// "_A", "_B" and "_C" forms that loads into the current universe, 0 when none
// does (file gets the first name tried).
gm_handle cm_LoadGebaeudeModel(int prot, char* file, int size);
