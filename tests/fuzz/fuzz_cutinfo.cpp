// The cutscene commands from a peer: arbitrary payloads and attached data for
// the decision record (38), the add and allocate commands (39, 40), the
// readiness (89) and the master (95), executed over the real queue with a
// cutscene running and its decision records reset. Nothing may crash, write
// outside a record, leave a text unterminated or take a record twice.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cm.h"
#include "cm_intern.h"
#include "cut.h"
#include "cut_intern.h"
#include "fuzz_support.h"
#include "gm.h"
#include "gm_services.h"
#include "main_state.h"
#include "nt.h"

namespace {

enum : int32_t { kHuman = 7001, kRemote = 7002, kNpc = 7003 };
const uint8_t kTypes[] = {cmdt_SEND_CUT_INFO, cmdt_ADD_CUTSCENE, cmdt_ALLOC_CUTSCENE, cmdt_CUTSCENE_READY,
                          cmdt_SET_CUTSCENE_MASTER};

struct Reader {
  const uint8_t* p;
  size_t left;
  uint8_t Byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (uint32_t)Byte() << (8 * i);
    return (int32_t)v;
  }
};

void WriteEmpty(const char* name, size_t size) {
  std::vector<uint8_t> zero(size, 0);
  fz_WriteFile(name, zero);
}

void Person(int slot, int kind, int32_t id) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = (uint16_t)slot;
  p.playermode = (uint8_t)kind;
  p.id = id;
  for (int32_t& v : p.verwandte) v = -1;
  p.v524 = -1;
}

// A person id from the input: mostly one of the cutscene's, else any.
int32_t Id(Reader& in) {
  const uint8_t k = in.Byte();
  switch (k % 5) {
    case 0: return kHuman;
    case 1: return kRemote;
    case 2: return kNpc;
    case 3: return -1;
    default: return in.Int();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start();
  // The model stays open; the persons are set anew for every input.
  static const bool open = [] {
    WriteEmpty("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    WriteEmpty("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    return gm_Open("./") == 0;
  }();
  if (!open) return 0;
  nt_Socket = -1;
  nt_ConnectionLost = 0;
  gm_Svc = gm_Services{};
  Person(1, 6, kHuman);
  Person(2, 7, kRemote);
  Person(3, 2, kNpc);
  gm_LocalPlayerSlot = 1;
  cm_Open();
  cut_ResetGameState();
  cut_InstallServices();

  Reader in{data, size};
  main_GameMode = (in.Byte() & 1) ? (uint32_t)GMODE_NETWORK : 0u;
  // The running cutscene: its participants from the input.
  uint8_t rec[CUT_BYTES] = {};
  rec[CUT_TYPE] = (uint8_t)(in.Byte() % CUT_TYPES);
  const int count = in.Byte() % (CUT_PARTICIPANTS + 1);
  rec[CUT_COUNT] = (uint8_t)count;
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, i < count ? Id(in) : -1);
  cut_Set32(rec, CUT_MASTER, kHuman);
  uint8_t* running = cut_AllocCutscene(rec);
  cut_SetCounter(cut_GetCounter() + 1);
  if (!running) __builtin_trap();
  const int32_t id = cut_Get32(running, CUT_ID);
  cut_Run.rec = running;
  cut_ResetCutInfo(running);

  for (int step = 0; in.left && step < 256; ++step) {
    cm_Command c;
    std::memset(&c, 0, sizeof c);
    c.Type = kTypes[in.Byte() % sizeof kTypes];
    c.RequIndex = -1;
    const uint8_t shape = in.Byte();
    // The ids the executors read, often well-formed, then raw bytes.
    cm_Set32(&c, 16, (shape & 1) ? id : in.Int());
    cm_Set32(&c, 20, (shape & 2) ? Id(in) : in.Int());
    if (c.Type == cmdt_SEND_CUT_INFO) {
      cm_Set32(&c, 16, Id(in));
      cm_Set32(&c, 20, (shape & 4) ? id : in.Int());
    }
    const int raw = in.Byte() % 48;
    for (int i = 0; i < raw && 8 + i < (int)sizeof c.Data; ++i) c.Data[8 + i] = in.Byte();
    // Attached data: the right length for the command, or any.
    int length = (shape & 8) ? (c.Type == cmdt_SEND_CUT_INFO ? (int)CUTINFO_BYTES : (int)CUT_BYTES) : in.Byte() * 5;
    if (length > CM_MAX_ATTACH) length = CM_MAX_ATTACH;
    for (int i = 0; i < length; ++i) cm_RecvData[i] = in.Byte();
    cm_RecvDataLength = length;
    cm_StatusEntry status{2, 0, -1, 0};
    if (c.Type == cmdt_CUTSCENE_READY) cm_ChkCutsceneReady(&c);
    cm_CommandTable[c.Type].ex(&c, (shape & 16) ? &status : nullptr);

    // The records stay the running cutscene's: person ids from the reset,
    // texts terminated.
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) {
      const uint8_t* info = cut_CutInfo(i);
      if (cut_Get32(info, CUTI_PERSON) != cut_Participant(running, i)) __builtin_trap();
      if (cut_Get32(info, CUTI_VALID) && info[CUTI_TEXT + CUTINFO_TEXT_BYTES - 1] != 0) __builtin_trap();
    }
    if (running[CUT_COUNT] > CUT_PARTICIPANTS || cut_Get32(running, CUT_ID) != id) __builtin_trap();
  }
  cut_Run = cut_RunState{};
  cut_ResetGameState();
  main_GameMode = 0;
  return 0;
}
