// The command system for tests: opened alone (no connection) before each
// test, with the handler table and the hooks restored after it, and a few
// recording executors.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cm.h"
#include "err.h"
#include "err_capture.h"
#include "gm.h"
#include "nt.h"
#include "pl_sys.h"
#include "pl_time.h"

namespace cm_fixture {

// What an executor saw.
struct Seen {
  int type;
  int32_t count;
  int sender;
  int32_t requ_index;
  bool has_status;
  uint8_t tag;  // first payload byte
  std::vector<uint8_t> data;  // attached data collected for it
};

inline std::vector<Seen>& Log() {
  static std::vector<Seen> log;
  return log;
}

inline void Note(const cm_Command* c, const cm_StatusEntry* s) {
  Seen e{c->Type, c->Count, c->Sender, c->RequIndex, s != nullptr, c->Data[0], {}};
  e.data.assign(cm_RecvData, cm_RecvData + cm_RecvDataLength);
  Log().push_back(e);
}

// Accepts and reports success with ResultKind 3 and Result 77.
inline int ExOk(cm_Command* c, cm_StatusEntry* s) {
  Note(c, s);
  if (s) {
    s->Status = 1;
    s->ResultKind = 3;
    s->Result = 77;
  }
  return 0;
}

// Rejects: the preset status 2 stays.
inline int ExFail(cm_Command* c, cm_StatusEntry* s) {
  Note(c, s);
  return 1;
}

// Fails when the first payload byte is 0xEE.
inline int ChkTag(cm_Command* c) { return c->Data[0] == 0xEE; }

// Test types: 49 and 59 are 20 bytes long, 25 is 36 bytes and has a check.
enum : uint8_t { kOk = cmdt_CHR_STOP, kFail = cmdt_KILL_GEB, kChecked = cmdt_CHANGE_BITS };

inline cm_Command Blank(uint8_t type, uint8_t tag = 0) {
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = type;
  c.Data[0] = tag;
  return c;
}

inline int Req(uint8_t type, uint8_t tag = 0) {
  cm_Command c = Blank(type, tag);
  return cm_Request(&c);
}

// A received message as the host would relay it.
inline cm_Command Msg(uint8_t type, int32_t count, uint8_t sender = 0, int32_t requ = -1, int32_t next = 0,
                      uint8_t tag = 0) {
  cm_Command c = Blank(type, tag);
  c.Count = count;
  c.Sender = sender;
  c.RequIndex = requ;
  c.NextPart = next;
  c.Length = static_cast<uint16_t>(cm_GetCommandSize(&c));
  return c;
}

// Marks a ring slot as filed with that Count and pending, as cm_Request
// leaves it, so that a record naming the slot and Count is its echo.
inline void Filed(int slot, int32_t count) {
  cm_RequestRing[slot].Count = count;
  cm_StatusRing[slot].Status = 0;
  cm_StatusRing[slot].RequIndex = slot;
}

// A Continuation piece; the first one of a chain carries the length n.
inline cm_Command Piece(int32_t count, uint8_t sender, int32_t next, const uint8_t* bytes, int len) {
  cm_Command c = Msg(cmdt_CONTINUATION, count, sender, -1, next);
  std::memcpy(c.Data, bytes, static_cast<size_t>(len));
  return c;
}

// One command pass, as the frame function runs it.
inline void Pass() {
  cm_SendCommands();
  cm_ReceiveCommands();
  cm_ExecCommand();
}

// Command passes until done() holds or about ten seconds passed.
template <class F>
bool PassUntil(F done) {
  const uint32_t start = pl_TimeMs();
  while (!done()) {
    if (pl_TimeMs() - start > 10000) return false;
    Pass();
    pl_SleepMs(1);
  }
  return true;
}

inline int QueueLength() {
  int n = 0;
  for (cm_Command* c = cm_ExecQueueHead(); c; c = cm_ExecQueueNext(c)) ++n;
  return n;
}

// The error handler with the log files on, for one test: lines of channel 1
// go to "_error.log" in the scratch folder.
struct LogFiles {
  LogFiles() {
    pl_SetModulePath("./prog");
    err_Close();
    std::remove("_error.log");
    err_Open(err_capture::NoExit, nullptr, nullptr, ERR_MSGBOXES | ERR_LOGFILES);
  }
  ~LogFiles() {
    err_Close();
    err_Open(err_capture::NoExit, nullptr, nullptr, ERR_MSGBOXES);
    pl_SetModulePath(nullptr);
  }
  static std::string Text() {
    std::ifstream f("_error.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

}  // namespace cm_fixture

class CmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_, cm_CommandTable, sizeof saved_);
    cm_Hk = cm_Hooks{};
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    cm_fixture::Log().clear();
    cm_SetExecutor(cm_fixture::kOk, cm_fixture::ExOk);
    cm_SetExecutor(cm_fixture::kFail, cm_fixture::ExFail);
    cm_SetExecutor(cm_fixture::kChecked, cm_fixture::ExOk);
    cm_SetCheck(cm_fixture::kChecked, cm_fixture::ChkTag);
    cm_Open();
  }
  void TearDown() override {
    std::memcpy(cm_CommandTable, saved_, sizeof saved_);
    cm_Hk = cm_Hooks{};
    nt_ConnectionLost = 0;
  }
  // A living person of the kind, aged 30, without relatives.
  static Spieler* Person(int slot, int kind) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.id = gm_IdCounter++;
    p.playermode = static_cast<uint8_t>(kind);
    p.vitalitaet = 100;
    p.alter = 30;
    for (int32_t& v : p.verwandte) v = -1;
    p.ref = -1;
    return &p;
  }
  cm_Handler saved_[2 * CM_COMMAND_TYPES];
};
