// The network game transfer: the hosting game uploads its core file as a
// size announcement (type 8) and blocks (type 9); every game, the hosting
// one included, waits until the receive buffer is full and loads the core
// sections from it in two passes, a check pass first, so that a refused
// transfer leaves the running game as it was.
#include <cstdio>
#include <cstring>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "err.h"
#include "gm.h"
#include "ls_intern.h"
#include "m_alloc.h"
#include "pl_time.h"

static_assert(LS_TRANSFER_BLOCK == CM_LOADBUF_BLOCK, "a block is one type-9 payload");

ls_TransferHooks ls_TransferHk;

namespace {

// Largest inflated transfer taken (a core file is well below 1 MB).
constexpr size_t kMaxInflated = 64u << 20;

// Pacing of the upload towards the host: a pause after the size, and after
// every 16th block. Alone there is no host to spare.
constexpr int kPauseAfterSizeMs = 40;
constexpr int kPauseBlocks = 16;
constexpr int kPauseAfterBlocksMs = 15;

void Pause(int ms) {
  if (cm_IsNetworked()) pl_SleepMs(ms);
}

void Pass() {
  if (ls_TransferHk.sv_ProcessCommands)
    ls_TransferHk.sv_ProcessCommands();
  else
    cm_CommandPass();
}

// A quit message, or the main program leaving the game.
bool Quit() {
  if (ls_TransferHk.sv_PumpMessages && ls_TransferHk.sv_PumpMessages()) return true;
  return cm_Hk.main_GetLeaveGame && cm_Hk.main_GetLeaveGame();
}

// One turn of a wait loop: window messages, then a command pass. false once
// the wait cannot end any more (quit, or the connection is gone).
bool Turn() {
  if (Quit() || cm_IsAbort()) return false;
  Pass();
  return !cm_IsAbort();
}

int RequestBlock(const uint8_t* block) {
  return ls_TransferHk.RequestBlock ? ls_TransferHk.RequestBlock(block) : cm_RequestLoadBufBlock(block);
}

struct Upload {
  t_vfs_file* f = nullptr;
  uint8_t* buf = nullptr;
  ~Upload() {
    m_free(buf);
    if (f) vfs_fclose(f);
  }
};

// The core sections of a transferred file, in file order. While ls_Checking
// is set the readers only check; otherwise they store, and the sender's
// local human becomes a remote one.
int ReadCore(t_vfs_file* f) {
  ls_Header h;
  if (!ls_ReadHeader(f, &h)) return ls_Refuse("header", "cut or unreadable");
  if (!(h.flags & LS_FLAG_CORE) || ls_Version < LS_VERSION_MIN || ls_Version > LS_VERSION)
    return ls_Refuse("header", "version %d flags %u is not a core file of versions %d..%d", (int)ls_Version,
                     (unsigned)h.flags, (int)LS_VERSION_MIN, (int)LS_VERSION);
  if (!ls_ReadGlobal(f, 0)) return 0;
  if (!ls_LoadObjekte(f) || !ls_LoadGebaeude(f) || !ls_LoadDynastien(f) || !ls_LoadSpieler(f)) return 0;
  // ls_ID2Ptr refuses a game without the town's own person: known here.
  if (ls_Checking && !ls_CheckIdKnown(ls_FileStadtspielerId, LS_ID_PERSON))
    return ls_Refuse("global", "the town's own person %d is missing", (int)ls_FileStadtspielerId);
  if (!ls_Checking) {
    // The receiving machine's own player is chosen by the network game start.
    for (Spieler& p : gm_Spieler)
      if (p.slot != GM_FREE_SLOT && p.playermode == 6) p.playermode = 5;
  }
  if (!ls_LoadStaedte(f)) return 0;
  if (ls_Version >= 65605 && !amt_fio_LoadAemter(f)) return ls_Refuse("offices", "cut or unreadable");
  // A network core file stops before the scene: the receivers keep the town
  // scene they have loaded already.
  if (!(h.flags & LS_FLAG_NETWORK) && !ls_LoadScene(f)) return 0;
  return 1;
}

// The receive buffer as the readers take it: inflated when it holds a gzip
// stream (which ends before the padding), as it is otherwise; one spare
// byte behind the data for ls_OpenMemory.
bool Inflate(uint8_t* data, int32_t size, std::vector<uint8_t>& out) {
  t_vfs_file* f = vfs_OpenMemFile(data, (unsigned)size, "rb");
  if (!f) return ls_Refuse("transfer", "the receive buffer cannot be opened");
  out.clear();
  std::vector<uint8_t> chunk(1u << 16);
  for (;;) {
    const long got = vfs_fread(chunk.data(), 1, chunk.size(), f);
    if (got < 0) {
      vfs_fclose(f);
      return ls_Refuse("transfer", "not a readable stream");
    }
    if (got == 0) break;
    if (out.size() + (size_t)got > kMaxInflated) {
      vfs_fclose(f);
      return ls_Refuse("transfer", "larger than %u bytes", (unsigned)kMaxInflated);
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
  }
  vfs_fclose(f);
  if (out.empty()) return ls_Refuse("transfer", "empty");
  out.push_back(0);
  return true;
}

// One pass over the inflated transfer.
int ReadPass(std::vector<uint8_t>& data, int checking) {
  t_vfs_file* f = ls_OpenMemory(data.data(), data.size() - 1);
  if (!f) return ls_Refuse("transfer", "no memory file");
  // The offices reader may store what it reads: the check pass keeps the
  // table as it was.
  static Amt kept[AMT_ANZAHL];
  if (checking) std::memcpy(kept, amt_Aemter, sizeof kept);
  ls_Checking = checking;
  int ok = ReadCore(f);
  // A core file ends with its last section; a reader that ran into the
  // spare byte found the file cut.
  if (ok && !ls_WithinData(f)) ok = ls_Refuse("transfer", "cut short");
  ls_Checking = 0;
  if (checking) std::memcpy(amt_Aemter, kept, sizeof kept);
  vfs_fclose(f);
  ls_MemoryLength = -1;
  return ok;
}

int Refused(int32_t version_before) {
  ls_Version = version_before;
  char text[300];
  std::snprintf(text, sizeof text, "ls_RecvGame(): %s", ls_LastError());
  err_Log(__FILE__, __LINE__, text, 1);
  cm_FreeLoadBuf();
  return 0;
}

}  // namespace

int32_t ls_TransferSize(int32_t length) {
  if (length < 0) return 0;
  return (length / LS_TRANSFER_BLOCK + 1) * LS_TRANSFER_BLOCK;
}

int ls_SendGame(const char* path) {
  Upload up;
  up.f = path ? vfs_Tfopen(path, "rbn", vfs_GetRoot()) : nullptr;
  if (!up.f) return 0;
  if (vfs_fseek(up.f, 0, SEEK_END) != 0) return 0;
  const long length = vfs_ftell(up.f);
  // The receivers refuse an announcement beyond CM_LOADBUF_MAX and would
  // drop every block: such a file is not sent at all.
  if (length < 0 || length > CM_LOADBUF_MAX - LS_TRANSFER_BLOCK || vfs_fseek(up.f, 0, SEEK_SET) != 0) return 0;
  const int32_t padded = ls_TransferSize((int32_t)length);
  up.buf = static_cast<uint8_t*>(m_alloc_debug((size_t)padded, "ls_SendGame"));
  if (!up.buf) return 0;
  // A short read is a failure as well as an error: a cut file is not sent.
  if (length > 0 && vfs_fread(up.buf, 1, (size_t)length, up.f) != length) return 0;

  // The announcement is repeated like a block until it is accepted.
  while (cm_RequestAllocLoadBuf(padded) < 0)
    if (!Turn()) return 0;
  Pause(kPauseAfterSizeMs);

  const int32_t blocks = padded / LS_TRANSFER_BLOCK;
  int last = -1;
  for (int32_t sent = 0; sent < blocks;) {
    const int r = RequestBlock(up.buf + (size_t)sent * LS_TRANSFER_BLOCK);
    if (r >= 0) {
      if (sent % kPauseBlocks == 0) Pause(kPauseAfterBlocksMs);
      ++sent;
      last = r;
    }
    // A refused block is tried again on the next turn; a lost connection or
    // a quit ends the upload, which would otherwise never finish.
    if (!Turn()) return 0;
  }
  // Until the send queue has taken the last block.
  while (last >= 0 && cm_SlotBusy(last))
    if (!Turn()) return 0;
  return 1;
}

int ls_RecvGame(void) {
  int32_t size = 0;
  int32_t received = 0;
  uint8_t* data = cm_GetLoadBuf(&size, &received);
  // The data arrives only through the command passes run here. A lost
  // connection or a quit ends the wait, and so does a host that has gone
  // quiet: it would otherwise keep the player waiting until it quits.
  while (!data || received < size) {
    if (cm_HostSilent(ls_TransferHk.now_ms ? ls_TransferHk.now_ms() : pl_TimeMs())) {
      ls_Refuse("transfer", "the host has sent nothing for %d s", (int)(CM_HOST_SILENCE_MS / 1000));
      return Refused(ls_Version);
    }
    if (!Turn()) {
      cm_FreeLoadBuf();
      return 0;
    }
    data = cm_GetLoadBuf(&size, &received);
  }
  // The whole transfer is checked before the running game is touched.
  const int32_t version_before = ls_Version;
  std::vector<uint8_t> file;
  if (!Inflate(data, size, file) || !ReadPass(file, 1)) return Refused(version_before);
  gm_ResetSpieler();
  if (ls_Chr.Reset) ls_Chr.Reset();
  gm_Stadtspieler = nullptr;
  ls_ResetCore();
  if (!ReadPass(file, 0)) return Refused(version_before);
  if (!ls_ID2Ptr()) {
    ls_Refuse("global", "the town's own person is missing");
    return Refused(version_before);
  }
  // The special persons keep their ids: the network game start sets them.
  ls_Sonder[0] = ls_Sonder[1] = nullptr;
  cm_FreeLoadBuf();
  return 1;
}
