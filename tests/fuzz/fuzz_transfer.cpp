// The network game transfer: arbitrary bytes arrive as a type-8 size and
// type-9 blocks (an exact announcement, and one block short) and go through
// ls_RecvGame. A refused transfer leaves the model as it was and the receive
// buffer freed; an incomplete one ends the wait on the first turn (a quit).
// The first run also sends a real core file of a small model and its cuts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "fuzz_savegame_support.h"
#include "fuzz_support.h"
#include "gm.h"
#include "ls.h"
#include "ls_intern.h"
#include "nt.h"
#include "vfs.h"

namespace {

using namespace fz_save;

int Quit() { return 1; }

bool WriteZeros(const char* path, size_t n) {
  std::vector<uint8_t> zero(n, 0);
  return fz_WriteFile(path, zero);
}

bool Setup() {
  fz_Start({"fz"});
  if (!WriteZeros("fz/A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT) ||
      !WriteZeros("fz/A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT) || gm_Open("fz/") != 0 ||
      !vfs_init("fz/", 0))
    return false;
  amt_InitAemter();
  nt_Socket = -1;
  nt_ConnectionLost = 0;
  cm_Open();
  ls_TransferHk = ls_TransferHooks{};
  ls_TransferHk.sv_PumpMessages = Quit;
  UseSceneStandIn();
  return true;
}

// The bytes as the type-8 and type-9 executors receive them.
void Arrive(const uint8_t* data, size_t size, int32_t announced) {
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = cmdt_ALLOC_LOADBUF;
  cm_Set32(&c, 16, announced);
  cm_ExAllocLoadBuf(&c, nullptr);
  for (size_t at = 0; at < size || at == 0; at += LS_TRANSFER_BLOCK) {
    std::memset(&c, 0, sizeof c);
    c.Type = cmdt_LOADBUF_BLOCK;
    if (at < size) std::memcpy(c.Data, data + at, std::min<size_t>(size - at, LS_TRANSFER_BLOCK));
    cm_ExLoadBufBlock(&c, nullptr);
    if (size == 0) break;
  }
}

int Receive(const uint8_t* data, size_t size, int32_t announced) {
  static Model before;
  before.Take();
  Arrive(data, size, announced);
  const int ok = ls_RecvGame();
  if (cm_GetLoadBuf(nullptr, nullptr)) __builtin_trap();  // the buffer is always freed
  if (!ok && !before.Same()) __builtin_trap();
  cm_FreeLoadBuf();
  return ok;
}

// A core file of a small model: the town's own person and one more.
void SendRealFile() {
  gm_ResetSpieler();
  for (int i = 0; i < 2; ++i) {
    Spieler& p = gm_Spieler[i];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(i);
    p.playermode = static_cast<uint8_t>(i == 0 ? 2 : 6);
    p.id = 100 + i;
    for (int32_t& v : p.verwandte) v = -1;
  }
  gm_PlayerCount = 2;
  gm_IdCounter = 200;
  gm_Stadtspieler = &gm_Spieler[0];
  for (int flags : {(int)LS_FLAG_CORE, LS_FLAG_CORE | LS_FLAG_NETWORK}) {
    if (!ls_SaveGame("seed.srv", "seed", (uint8_t)flags)) continue;
    std::vector<uint8_t> file;
    if (FILE* f = std::fopen("fz/seed.srv", "rb")) {
      uint8_t buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + n);
      std::fclose(f);
    }
    if (file.empty()) continue;
    // The whole file arrives; its cuts go through the same checks.
    if (!Receive(file.data(), file.size(), ls_TransferSize((int32_t)file.size()))) __builtin_trap();
    for (size_t cut : {file.size() - 9, file.size() / 2, (size_t)20, (size_t)1})
      Receive(file.data(), cut, ls_TransferSize((int32_t)cut));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready) return 0;
  static bool seeded = [] {
    SendRealFile();
    return true;
  }();
  (void)seeded;
  Receive(data, size, ls_TransferSize((int32_t)size));
  if (size >= LS_TRANSFER_BLOCK) Receive(data, size, ls_TransferSize((int32_t)size) - LS_TRANSFER_BLOCK);
  return 0;
}
