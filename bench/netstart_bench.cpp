// The network game's start against the plain transfer of the same game file,
// through srvrun on loopback. Start: init_NetworkGame on this process as the
// hosting machine with one joining machine (this program run again), from
// both being connected to its return. Transfer: ls_SendGame and ls_RecvGame
// of the city's network save through a host of one player, from its role to
// the loaded game. Every round runs both with a fresh srvrun; the medians
// and their ratio are printed (aimed at: at most 3).
//
//   netstart_bench [ROUNDS]
//
// Its work folder (netstart_bench.work below the working folder) is removed
// when it ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "amt.h"
#include "bench_timing.h"
#include "cm.h"
#include "d3.h"
#include "d3_intern.h"
#include "gm.h"
#include "init_network.h"
#include "init_start.h"
#include "ls.h"
#include "ls_intern.h"
#include "main.h"
#include "main_menu.h"
#include "main_network.h"
#include "main_newgame.h"
#include "main_state.h"
#include "net_machine.h"
#include "nt.h"
#include "pl_sock.h"
#include "pl_time.h"
#include "sim.h"
#include "tb.h"
#include "vfs.h"
#include "view_display.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 5;
constexpr double kGoal = 3.0;
constexpr char kFile[] = "gamedata/cities/AUGSBURG.NET";
// A round that takes longer than this has hung: its host is ended, which
// ends every wait of the machines.
constexpr unsigned kRoundLimitS = 120;
constexpr uint32_t kWaitMs = 30000;

const char* const kEnvPort = "NETSTART_JOIN_PORT";
const char* const kEnvDir = "NETSTART_JOIN_DIR";

volatile pid_t g_host = -1;

void OnAlarm(int) {
  const pid_t p = g_host;
  if (p > 0) kill(p, SIGKILL);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Count(const std::string& text, const char* what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A process ended by SIGKILL and reaped.
void Kill(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGKILL);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

// srvrun for `players` in dir, listening on a free loopback port.
struct Host {
  std::string dir;
  pid_t pid = -1;
  int port = 0;

  ~Host() { Stop(); }
  void Stop() {
    g_host = -1;
    Kill(&pid);
  }
  std::string Log() const { return ReadText(dir + "/__server.log"); }

  bool Start(const std::string& folder, int players) {
    dir = folder;
    fs::create_directories(dir);
    const std::string prog = dir + "/srvrun";
    std::error_code ec;
    fs::copy_file(zt_Tool("srvrun"), prog, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    chmod(prog.c_str(), 0755);
    pl_SockStartup();
    const int s = pl_SockTcp();
    pl_SockBind(s, PL_INADDR_LOOPBACK, 0);
    port = pl_SockLocalPort(s);
    pl_SockClose(s);
    std::ofstream(dir + "/game.ini") << "[Network]\nPort=" << port << "\nNumPlayers=" << players << "\n"
                                     << "Broadcast=127.255.255.255\n[General]\nGamePath="
                                     << zt_GameData("/game/") << "\n";
    const std::string module = zt_Build("/bin/Server/Server.so"), count = std::to_string(players);
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int fd = open("srvrun.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execl(prog.c_str(), prog.c_str(), "-players", count.c_str(), "-mode", "1", "-module", module.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return false;
    g_host = pid;
    // Up once its log says that it waits for the players.
    const std::string waiting = "Waiting for " + count + " Connection(s)";
    for (uint32_t t0 = pl_TimeMs(); pl_TimeMs() - t0 < kWaitMs;) {
      if (Log().find(waiting) != std::string::npos) return true;
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        g_host = -1;
        return false;
      }
      pl_SleepMs(5);
    }
    return false;
  }
};


// This machine's own player (kind 6), the other's (kind 7) and a populated town.
bool Started() {
  int mine = 0, other = 0, people = 0;
  for (const Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT) continue;
    ++people;
    mine += p.playermode == 6;
    other += p.playermode == 7;
  }
  return mine == 1 && other == 1 && people > 10;
}

int PresetCharacter(Spieler*, char*) { return 1; }

// The model and the hooks of a fresh machine.
bool OpenModel(int players) {
  if (gm_Open(zt_GameData("/game/data/").c_str()) != 0) return false;
  main_Quit = 0;
  main_PlayerCount = players;
  init_ResetNetworkHooks();
  init_NetworkHooks.character = PresetCharacter;
  return true;
}

// Back to the display's state of before the round.
void CloseMachine() {
  nt_Disconnect();
  nt_ConnectionLost = 0;
  cm_Reset();
  main_Quit = 0;
  init_ResetNetworkHooks();
  gm_Close();
  tb_Close();
  tb_OpenManual(14);
  vfs_exit(0);
  vfs_init(zt_GameData("/gfx/").c_str(), 0);
}

// The joining machine, run by the start's round in a process of its own: its
// start, a file that tells it is ready, then command passes until the link
// is lost. 0 when it started.
int Join(int port, const std::string& dir) {
  vd_Display display;
  if (!vd_Open(&display) || !OpenModel(2)) return std::fprintf(stderr, "netstart_bench: no display or model\n"), 1;
  main_GameMode = GMODE_NEW | GMODE_NETWORK;
  if (!net_OpenMachine(dir, port)) return std::fprintf(stderr, "netstart_bench: the joiner is not connected\n"), 1;
  char path[MAIN_PATH_MAX] = "";
  const int rc = init_NetworkGame(path);
  const bool ok = rc == INIT_NET_READY && !(cm_GetNetRoleFlags() & INIT_NET_UPLOADS) && Started();
  std::ofstream(dir + "/ready") << (ok ? "ok" : "failed") << "\n";
  while (!cm_IsAbort()) {
    cm_CommandPass();
    pl_SleepMs(5);
  }
  if (!ok) std::fprintf(stderr, "netstart_bench: the joiner's start gave %d\n", rc);
  return ok ? 0 : 1;
}

// This program again as the joining machine, its output into dir/join.out.
pid_t StartJoiner(int port, const std::string& dir) {
  fs::create_directories(dir);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  const std::string env_port = std::string(kEnvPort) + "=" + std::to_string(port),
                    env_dir = std::string(kEnvDir) + "=" + dir, log = dir + "/join.out";
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(env_port.c_str()));
  env.push_back(const_cast<char*>(env_dir.c_str()));
  env.push_back(nullptr);
  char* argv[] = {self, nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execve(self, argv, env.data());
    _exit(127);
  }
  return pid;
}

// Milliseconds of the hosting machine's init_NetworkGame; negative when a
// machine did not start.
double StartRound(const std::string& dir) {
  if (!OpenModel(2)) return -1;
  double ms = -1;
  Host host;
  pid_t joiner = -1;
  char settings[MAIN_PATH_MAX];
  std::snprintf(settings, sizeof settings, "%s", main_SettingsFile);
  main_GameMode = GMODE_NEW | GMODE_NETWORK | GMODE_HOST;
  bool ready = host.Start(dir + "/host", 2) && net_OpenMachine(dir + "/machine", host.port);
  if (ready) joiner = StartJoiner(host.port, dir + "/join");
  // Both connected: the host has taken the second one.
  ready = ready && joiner > 0;
  for (uint32_t t0 = pl_TimeMs(); ready && Count(host.Log(), "New Connection") < 2; pl_SleepMs(2))
    if (pl_TimeMs() - t0 > kWaitMs || waitpid(joiner, nullptr, WNOHANG) == joiner) ready = false;
  if (ready) {
    char path[MAIN_PATH_MAX] = "";
    int rc = -1;
    ms = 1000 * bench_Seconds([&] { return (rc = init_NetworkGame(path)) == INIT_NET_READY; });
    if (rc != INIT_NET_READY || !(cm_GetNetRoleFlags() & INIT_NET_UPLOADS) || !Started()) {
      std::fprintf(stderr, "netstart_bench: the hosting machine's start gave %d\n", rc);
      ms = -1;
    }
  } else {
    std::fprintf(stderr, "netstart_bench: the machines are not connected\n");
  }
  std::snprintf(main_SettingsFile, sizeof main_SettingsFile, "%s", settings);
  // The joiner's verdict once it is ready; the host's end ends its passes.
  const std::string mark = dir + "/join/ready";
  for (uint32_t t0 = pl_TimeMs(); ms >= 0 && !fs::exists(mark) && pl_TimeMs() - t0 < kWaitMs;) pl_SleepMs(5);
  host.Stop();
  if (joiner > 0) {
    int status = -1;
    pid_t got = 0;
    for (uint32_t t0 = pl_TimeMs(); (got = waitpid(joiner, &status, WNOHANG)) == 0 && pl_TimeMs() - t0 < kWaitMs;)
      pl_SleepMs(5);
    if (got == 0) Kill(&joiner);
    if (ms >= 0 && !(got == joiner && WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      std::fprintf(stderr, "netstart_bench: the joining machine did not start:\n%s\n",
                   ReadText(dir + "/join/join.out").c_str());
      ms = -1;
    }
  }
  CloseMachine();
  return ms;
}

// Milliseconds of ls_SendGame and ls_RecvGame of the same file through a
// host of one player; negative when it failed.
double TransferRound(const std::string& dir) {
  if (!OpenModel(1)) return -1;
  double ms = -1;
  Host host;
  main_GameMode = GMODE_NEW | GMODE_NETWORK | GMODE_HOST;
  bool ready = host.Start(dir + "/host", 1) && net_OpenMachine(dir + "/machine", host.port);
  // The role comes first: this machine uploads.
  cm_SetNetRoleFlags(0);
  for (uint32_t t0 = pl_TimeMs(); ready && cm_GetNetRoleFlags() == 0; pl_SleepMs(1)) {
    cm_CommandPass();
    if (cm_IsAbort() || pl_TimeMs() - t0 > kWaitMs) ready = false;
  }
  if (ready && (cm_GetNetRoleFlags() & INIT_NET_UPLOADS)) {
    ms = 1000 * bench_Seconds([] { return ls_SendGame(kFile) && ls_RecvGame(); });
    if (ms < 0) std::fprintf(stderr, "netstart_bench: the transfer failed (%s)\n", ls_LastError());
  } else {
    std::fprintf(stderr, "netstart_bench: no upload role from the host\n");
  }
  host.Stop();
  CloseMachine();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  // Headless: pictures render offscreen, sound mixes without a device, and
  // the sockets reach nothing outside 127.0.0.0/8.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("ZARNE_NET_LOOPBACK_ONLY", "1", 1);
  const char* join_port = std::getenv(kEnvPort);
  const char* join_dir = std::getenv(kEnvDir);
  if (join_port && join_dir) return Join(std::atoi(join_port), join_dir);

  const int rounds = argc > 1 ? std::atoi(argv[1]) : kRounds;
  if (rounds < 1) return std::fprintf(stderr, "usage: netstart_bench [ROUNDS]\n"), 2;
  if (!fs::exists(zt_Tool("srvrun")) || !fs::exists(zt_Build("/srvclient/gamedata/cities/AUGSBURG.NET")))
    return std::fprintf(stderr, "netstart_bench: no srvrun or no %s in %s\n", kFile, zt_Build().c_str()), 1;
  const fs::path back = fs::current_path();
  const fs::path work = back / "netstart_bench.work";
  fs::remove_all(work);
  fs::create_directories(work);
  fs::current_path(work);
  signal(SIGALRM, OnAlarm);
  int rc = 0;
  std::vector<double> start, transfer;
  {
    vd_Display display;
    if (!vd_Open(&display)) {
      std::fprintf(stderr, "netstart_bench: no offscreen display\n");
      rc = 1;
    }
    for (int r = 0; r < rounds && rc == 0; ++r) {
      const std::string dir = (work / ("round" + std::to_string(r))).string();
      alarm(kRoundLimitS);
      const double a = StartRound(dir + "/start");
      alarm(kRoundLimitS);
      const double b = a < 0 ? -1 : TransferRound(dir + "/transfer");
      alarm(0);
      fs::remove_all(dir);
      if (a < 0 || b < 0) {
        rc = 1;
        break;
      }
      start.push_back(a);
      transfer.push_back(b);
    }
    vd_Close(&display);
  }
  fs::current_path(back);
  fs::remove_all(work);
  if (rc != 0) return rc;
  const double a = bench_Median(start), b = bench_Median(transfer);
  std::printf("init_NetworkGame host+joiner %.1f ms, ls_SendGame+ls_RecvGame %.1f ms, ratio %.2f (goal: at most %.0fx)\n",
              a, b, a / b, kGoal);
  return 0;
}
