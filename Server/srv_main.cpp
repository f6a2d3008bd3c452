// The host library's exports and the host thread: settings, start-up, the
// wait for the players, the host player's upload, the forwarding of the game,
// the allocation wait, the start, the main loop and the shut-down.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "amt.h"
#include "cm.h"
#include "cmb_waffen.h"
#include "err.h"
#include "gm.h"
#include "ls.h"
#include "ls_intern.h"
#include "m_alloc.h"
#include "main_startblock.h"
#include "nt.h"
#include "pl_profile.h"
#include "pl_sock.h"
#include "pl_sys.h"
#include "pl_thread.h"
#include "pl_time.h"
#include "sim.h"
#include "srv_intern.h"
#include "vfs.h"

// The block is the game's record: the bytes read here are its fields.
static_assert(SRV_BLOCK_SIZE == sizeof(main_StartBlockT));
static_assert(offsetof(main_StartBlockT, mode) == 2 && offsetof(main_StartBlockT, players) == 38 &&
              offsetof(main_StartBlockT, connected) == 39);
static_assert(SRV_BROADCAST_PORT == MAIN_ANNOUNCE_PORT);

#define SRV_EXPORT extern "C" __attribute__((visibility("default")))

std::atomic<int> srv_StopRequest{0};
int srv_NumPlayers = 1;
int srv_Port = 7531;
char srv_GamePath[261];
int srv_ListenSocket = -1;
int srv_SocketBuffer = SRV_SOCKET_BUFFER;
uint8_t srv_StartBlock[SRV_BLOCK_SIZE];
uint32_t srv_LoadSize;
uint32_t srv_LoadReceived;
uint8_t* srv_LoadBuf;
int32_t srv_SendProgress[SRV_SLOTS];
int srv_Phase = SRV_PH_IDLE;
uint8_t srv_LoadFlags;
int srv_HostSlot = -1;

namespace {

pl_Thread* g_thread;
std::atomic<int> g_running{0};  // the host thread has started and not yet ended
bool g_open;                    // srv_Open has run and srv_Close has not
bool g_model_open;
uint32_t g_broadcast_ip = PL_INADDR_BROADCAST;
// Where the session's end leaves the host's town simulation (its savegame
// section's bytes) for a test to compare; empty: nowhere.
std::string g_town_file;


// A progress line with the local time of day and its milliseconds.
void TimeLine(const char* text) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  srv_Log("%02d:%02d:%02d:%02d : %s", tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(pl_TimeMs() % 1000), text);
}

bool Stopped() { return srv_StopRequest.load() != 0; }

// A stop request outside the main loop ends the thread as well; it is
// answered like the main loop's.
bool AnswerStop() {
  if (!Stopped()) return false;
  srv_StopRequest = 0;
  return true;
}

// The pumps failed: a connection broke, so the session ends.
void TransferFailed() {
  nt_ReportSocketError(pl_SockLastError());
  srv_Log("Datatransfer failed => terminating");
  srv_Close();
}

// Receive and send pump; false once the session has ended.
bool Pumps() {
  if (srv_RecvAll() != 0 || srv_SendAll() != 0) {
    TransferFailed();
    return false;
  }
  return true;
}

// The settings file beside the program: "game.ini", else "zarne.ini".
std::string SettingsFile(std::string* folder) {
  char path[4096];
  std::string dir;
  if (pl_ModulePath(path, sizeof path) > 0) {
    dir = path;
    const size_t cut = dir.rfind('/');
    dir.erase(cut == std::string::npos ? 0 : cut + 1);
  }
  *folder = dir;
  std::string file = dir + "game.ini";
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    std::fclose(f);
    return file;
  }
  return dir + "zarne.ini";
}

void ReadSettings() {
  std::string folder;
  const std::string file = SettingsFile(&folder);
  srv_Port = pl_GetProfileInt("Network", "Port", 7531, file.c_str());
  srv_NumPlayers = pl_GetProfileInt("Network", "NumPlayers", 1, file.c_str());
  const int buffer = pl_GetProfileInt("Network", "SocketBuffer", SRV_SOCKET_BUFFER, file.c_str());
  srv_SocketBuffer = buffer < SRV_SOCKET_BUFFER_MIN   ? SRV_SOCKET_BUFFER_MIN
                     : buffer > SRV_SOCKET_BUFFER_MAX ? SRV_SOCKET_BUFFER_MAX
                                                      : buffer;
  char value[261];
  pl_GetProfileString("General", "GamePath", "../gamedata/game/", value, sizeof value, file.c_str());
  std::string path = value;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path[0] != '/') path.insert(0, folder);
  if (path.back() != '/') path += '/';
  std::snprintf(srv_GamePath, sizeof srv_GamePath, "%s", path.c_str());
  char broadcast[32];
  pl_GetProfileString("Network", "Broadcast", "255.255.255.255", broadcast, sizeof broadcast, file.c_str());
  if (pl_SockParseAddr(broadcast, &g_broadcast_ip) != 0) g_broadcast_ip = PL_INADDR_BROADCAST;
  char town[261];
  pl_GetProfileString("Debug", "TownFile", "", town, sizeof town, file.c_str());
  g_town_file = town;
}

void WriteTown() {
  if (g_town_file.empty()) return;
  uint8_t b[LS_STADTSIM_BYTES];
  ls_PackStadtSim(b);
  if (FILE* f = std::fopen(g_town_file.c_str(), "wb")) {
    std::fwrite(b, 1, sizeof b, f);
    std::fclose(f);
  }
}

// Queues one of the host's own messages to every connected slot (or one
// slot); false when an out queue was full.
bool QueueToAll(const cm_Command* c) {
  for (int s = 0; s < SRV_SLOTS; ++s)
    if ((srv_Connections[s].flags & SRVF_CONNECTED) && srv_QueueOut(s, c) != 0) return false;
  return true;
}

void ThreadMain(void* block) {
  srv_Thread(block);
  srv_Phase = SRV_PH_IDLE;
  g_running = 0;
}

// A loop of passes over the pumps until no slot carries the flag; the pass
// function runs first in each pass. false when the session ended.
bool PassesUntilClear(uint32_t flag, bool stamped) {
  for (int pass = 0;; ++pass) {
    bool any = false;
    for (const srv_Connection& c : srv_Connections)
      if ((c.flags & SRVF_CONNECTED) && (c.flags & flag)) any = true;
    if (!any) return true;
    if (AnswerStop()) return false;
    if (stamped) TimeLine("Sending and Receiving");
    if (!Pumps()) return false;
    if (pass % 16 == 0) pl_SleepMs(SRV_PASS_MS);
  }
}

}  // namespace

void srv_Compose(cm_Command* c, uint8_t type) {
  std::memset(c, 0, sizeof *c);
  c->Type = type;
  c->Sender = 255;
  c->RequIndex = -1;
  c->Length = (uint16_t)cm_GetCommandSize(c);
}

void nt_SendSessionBroadcast(int port, const void* block) {
  const int s = pl_SockUdp();
  if (s >= 0) {
    pl_SockSetBroadcast(s, 1);
    pl_SockBind(s, PL_INADDR_ANY, 0);
    pl_SockSendTo(s, block, SRV_BLOCK_SIZE, g_broadcast_ip, (uint16_t)port);
    pl_SockClose(s);
  }
  srv_Log("Sending Broadcast");
}

int srv_Open(void) {
  // The thread's priority is left as the system gives it.
  // No message boxes: a fatal report is logged and answered No, so that the
  // host never shows a box nor ends the game's process.
  err_Open(srv_Close, nullptr, nullptr, ERR_LOGFILES);
  m_init(32678);
  g_open = true;
  char data[300];
  std::snprintf(data, sizeof data, "%sdata/", srv_GamePath);
  if (gm_Open(data) != 0) {
    // Without a model the host can do nothing: the thread ends after the line.
    srv_Log("Could not open gamefiles path:%s", data);
    return -1;
  }
  g_model_open = true;
  sim_InstallServices();
  cmb_InstallWaffen();
  gm_ResetSpieler();
  amt_InitAemter();
  srv_InstallExecutors();
  srv_ListenSocket = srv_OpenListenSocket(srv_Port);
  if (srv_ListenSocket < 0) {
    // Nobody could ever connect: the thread ends after the line.
    srv_Log("***ERROR: Initialization of Socket failed!\n");
    return -1;
  }
  srv_ClockRunning = 0;
  return 0;
}

void srv_Close(void) {
  if (!g_open) return;
  g_open = false;
  for (srv_Connection& c : srv_Connections) {
    if ((c.flags & SRVF_CONNECTED) && c.socket >= 0) {
      pl_SockShutdown(c.socket);
      pl_SockClose(c.socket);
    }
    c.flags = 0;
    c.socket = -1;
  }
  if (srv_ListenSocket >= 0) {
    pl_SockShutdown(srv_ListenSocket);
    pl_SockClose(srv_ListenSocket);
    srv_ListenSocket = -1;
  }
  pl_SockCleanup();
  if (g_model_open) {
    WriteTown();
    gm_ResetSpieler();
    gm_ResetGebaeude();
    gm_ResetObjekte();
    gm_Close();
    g_model_open = false;
  }
  m_free(srv_LoadBuf);
  srv_LoadBuf = nullptr;
  srv_LoadSize = srv_LoadReceived = 0;
  m_shutdown();
  err_Close();
  srv_Phase = SRV_PH_IDLE;
}

int srv_RecvGame(void) {
  srv_LoadFlags = 0;
  if (!srv_LoadBuf || srv_LoadSize == 0) {
    ERR_FATAL("ls_RecvGame(): Can't open File");
    return 0;
  }
  // The header's flags decide about the forwarding.
  static ls_Header header;
  const int32_t version_before = ls_Version;
  t_vfs_file* f = vfs_OpenMemFile(srv_LoadBuf, srv_LoadSize, "rb");
  const int read = f && ls_ReadHeader(f, &header);
  if (f) vfs_fclose(f);
  ls_Version = version_before;
  if (!read) {
    ERR_FATAL("srv_RecvGame(): Can't load Counter");
    return 0;
  }
  srv_LoadFlags = header.flags;
  // The loader takes the command system's receive buffer.
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = cmdt_ALLOC_LOADBUF;
  const int32_t size = (int32_t)srv_LoadSize;
  std::memcpy(c.Data, &size, 4);
  if (cm_ExAllocLoadBuf(&c, nullptr) != 0) return 0;
  c.Type = cmdt_LOADBUF_BLOCK;
  for (uint32_t at = 0; at + CM_LOADBUF_BLOCK <= srv_LoadSize; at += CM_LOADBUF_BLOCK) {
    std::memcpy(c.Data, srv_LoadBuf + at, CM_LOADBUF_BLOCK);
    cm_ExLoadBufBlock(&c, nullptr);
  }
  return ls_RecvGame();
}

int srv_ForwardPass(void) {
  int any = 0;
  for (int s = 0; s < SRV_SLOTS; ++s) {
    srv_Connection& c = srv_Connections[s];
    if (!(c.flags & SRVF_CONNECTED) || !(c.flags & SRVF_NEEDS_GAME)) continue;
    any = 1;
    cm_Command m;
    if (srv_SendProgress[s] < 0) {
      srv_Compose(&m, cmdt_ALLOC_LOADBUF);
      const int32_t size = (int32_t)srv_LoadSize;
      std::memcpy(m.Data, &size, 4);
      if (srv_QueueOut(s, &m) != 0) return -1;
      srv_SendProgress[s] = 0;
    } else if (srv_OutCount(s) < SRV_QUEUE_RECORDS - SRV_OUT_RESERVE) {
      srv_Compose(&m, cmdt_LOADBUF_BLOCK);
      std::memcpy(m.Data, srv_LoadBuf + srv_SendProgress[s], CM_LOADBUF_BLOCK);
      if (srv_QueueOut(s, &m) == 0)
        srv_SendProgress[s] += CM_LOADBUF_BLOCK;
      else
        srv_Log("Error is not critical!\n");
    }
    // A player that has its game may answer at once: its first message from
    // now on is its allocation, even before the allocation phase begins.
    if ((uint32_t)srv_SendProgress[s] >= srv_LoadSize) c.flags = (c.flags & ~SRVF_NEEDS_GAME) | SRVF_WAIT_ALLOC;
  }
  return any;
}

void srv_Thread(void* start_block) {
  // A session that was stopped left its connections open: they go first.
  srv_Close();
  srv_HostSlot = -1;
  // 1. Settings and the start block.
  ReadSettings();
  std::memcpy(srv_StartBlock, start_block, SRV_BLOCK_SIZE);
  uint16_t mode;
  std::memcpy(&mode, srv_StartBlock + 2, 2);
  if (mode == 1 || mode == 4) {
    srv_NumPlayers = srv_StartBlock[38];
    srv_StartBlock[39] = 0;
  }
  for (int32_t& p : srv_SendProgress) p = -1;
  srv_LoadSize = srv_LoadReceived = 0;
  // 2. Start-up; a host without model or listen socket ends here.
  if (srv_Open() != 0) {
    srv_Close();
    return;
  }
  // 3. and 4. Waiting for the players.
  srv_Log("Waiting for %li Connection(s)\n", (long)srv_NumPlayers);
  pl_srand(pl_TimeMs());
  srv_Phase = SRV_PH_WAITING;
  uint32_t last_broadcast = 0;
  bool first = true;
  for (;;) {
    if (AnswerStop()) return;
    srv_AcceptConnection();
    int in_use = 0;
    bool fresh = false;
    for (const srv_Connection& c : srv_Connections)
      if (c.flags & SRVF_CONNECTED) {
        ++in_use;
        if (c.flags & SRVF_NEW) fresh = true;
      }
    const bool all_in = in_use == srv_NumPlayers && !fresh;
    const uint32_t now = pl_TimeMs();
    if (first || now - last_broadcast > SRV_BROADCAST_MS || all_in) {
      srv_StartBlock[39] = (uint8_t)in_use;
      nt_SendSessionBroadcast(SRV_BROADCAST_PORT, srv_StartBlock);
      last_broadcast = now;
      first = false;
    }
    if (!Pumps()) return;
    if (all_in) break;
    // A wait on the sockets rather than a fixed sleep: a connection or its
    // first message is taken as soon as it comes.
    srv_WaitForTraffic(SRV_PASS_MS);
  }
  // No more players: later connections are refused instead of waiting in
  // the backlog for ever.
  pl_SockClose(srv_ListenSocket);
  srv_ListenSocket = -1;
  // 5. The host player: its game connects from this machine.
  srv_Phase = SRV_PH_UPLOAD;
  int host = -1;
  for (int s = 0; s < SRV_SLOTS && host < 0; ++s)
    if ((srv_Connections[s].flags & SRVF_CONNECTED) && srv_Connections[s].peer_ip == PL_INADDR_LOOPBACK) host = s;
  srv_HostSlot = host;
  if (host >= 0) srv_Connections[host].flags |= SRVF_UPLOADING;
  pl_SleepMs(50);
  // 6. Roles and player numbers.
  int number = 0;
  for (int s = 0; s < SRV_SLOTS; ++s) {
    if (!(srv_Connections[s].flags & SRVF_CONNECTED)) continue;
    cm_Command m;
    srv_Compose(&m, cmdt_SET_FLAGS);
    m.Data[0] = s == host ? 9 : 2;
    if (srv_QueueOut(s, &m) != 0) return srv_Close();
    srv_Compose(&m, cmdt_SYS_MESSAGE);
    m.Data[0] = 7;
    const int32_t n = number++;
    std::memcpy(m.Data + 1, &n, 4);
    if (srv_QueueOut(s, &m) != 0) return srv_Close();
  }
  srv_Log("Receiving Data\n");
  // 7. The upload.
  if (!PassesUntilClear(SRVF_UPLOADING, false)) return;
  // 8. Load; a game the loader refuses ends the session rather than running
  // on a model in an unknown state.
  if (!srv_RecvGame()) {
    srv_Log("Uploaded game not loaded => terminating\n");
    srv_Close();
    return;
  }
  srv_Log("Initializing Client(s)\n");
  TimeLine("Spielstand an Clients verschicken");
  // 9. Forwarding of a new game; a resumed game is loaded by every player itself.
  const bool forward = !(srv_LoadFlags & LS_FLAG_NETWORK);
  if (forward) {
    srv_Phase = SRV_PH_FORWARD;
    srv_Log("Sending data...");
    for (int pass = 0;; ++pass) {
      if (AnswerStop()) return;
      const int r = srv_ForwardPass();
      if (r < 0) return srv_Close();
      TimeLine("Sending and Receiving");
      if (!Pumps()) return;
      if (pass % 16 == 0) pl_SleepMs(SRV_PASS_MS);
      if (r == 0) break;
    }
  } else {
    for (srv_Connection& c : srv_Connections) c.flags &= ~SRVF_NEEDS_GAME;
  }
  // 10. The upload buffer is no longer needed.
  m_free(srv_LoadBuf);
  srv_LoadBuf = nullptr;
  srv_LoadSize = 0;
  // 11. Allocation of the players' persons.
  if (forward) {
    srv_Phase = SRV_PH_ALLOC;
    TimeLine("Waiting for allocation of Player(s)\n");
    if (!PassesUntilClear(SRVF_WAIT_ALLOC, true)) return;
  }
  // 12. Start.
  cm_Command start;
  srv_Compose(&start, cmdt_SET_FLAGS);
  start.Data[0] = 4;
  if (!QueueToAll(&start)) return srv_Close();
  srv_Log("Let's go!\n");
  TimeLine("Entering Main Loop");
  // 13. Main loop.
  srv_Phase = SRV_PH_MAIN;
  for (;;) {
    if (AnswerStop()) return;
    // A wait on the sockets of at most a pass's 15 ms rather than a fixed
    // sleep: a pass runs as soon as there is something to move, so a flood
    // is relayed at the rate the connections take, while an idle host still
    // passes every 15 ms. The clock steps by its own schedule, not by passes.
    srv_WaitForTraffic(srv_PassWaitMs(srv_NowMs()));
    if (srv_MainPass(srv_NowMs()) != 0) {
      srv_Close();
      return;
    }
  }
}

void srv_LogAt(const char* file, int line, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  err_Log(file, line, text, 1);
}

// Kept for the loader of the original platform; nothing to do here.
extern "C" int DllMain(void*, unsigned, void*) { return 1; }

SRV_EXPORT int Init(void* start_block) {
  // One session at a time: a running host thread keeps it.
  if (g_running.load() || !start_block) return 0;
  if (g_thread) {
    pl_ThreadJoin(g_thread);
    g_thread = nullptr;
  }
  srv_StopRequest = 0;
  g_running = 1;
  g_thread = pl_ThreadStart(ThreadMain, start_block);
  if (!g_thread) {
    g_running = 0;
    return 0;
  }
  return 1;
}

SRV_EXPORT void Exit(void) {
  if (!g_thread) return;
  // Whatever the phase, the thread ends; one that ended by itself is not waited for.
  if (g_running.load()) srv_StopRequest = 1;
  while (g_running.load()) pl_SleepMs(10);
  pl_ThreadJoin(g_thread);
  g_thread = nullptr;
  srv_StopRequest = 0;
}
