// The network game's start: its rules, and its waits against a host that
// is never there or goes away, on the sample model and an offscreen display.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <filesystem>

#include "amt.h"
#include "cm.h"
#include "d3.h"
#include "d3_intern.h"
#include "init_start.h"
#include "init_stadt.h"
#include "ls_intern.h"
#include "sim.h"
#include "tb.h"
#include "vfs.h"
#include "gm.h"
#include "init_network.h"
#include "main.h"
#include "main_menu.h"
#include "main_network.h"
#include "main_newgame.h"
#include "main_settings.h"
#include "main_state.h"
#include "net_machine.h"
#include "nt.h"
#include "pl_sock.h"
#include "pl_time.h"
#include "view_display.h"
#include "zt_paths.h"

namespace {

TEST(InitNetworkRules, TheHostSendsTheDefaultCityWithoutAPath) {
  struct Case {
    const char* path;
    const char* sent;
  } const cases[] = {
      {"", "gamedata/cities/AUGSBURG.NET"},
      {nullptr, "gamedata/cities/AUGSBURG.NET"},
      {"gamedata/cities/KOELN.net", "gamedata/cities/KOELN.net"},
  };
  for (const Case& c : cases) {
    char out[MAIN_PATH_MAX];
    init_NetworkGameFile(c.path, out, sizeof out);
    EXPECT_STREQ(out, c.sent);
  }
}

TEST(InitNetworkRules, NamesAreCutTo15Characters) {
  struct Case {
    const char* name;
    const char* kept;
  } const cases[] = {
      {"Der Wichtelmann", "Der Wichtelmann"},
      {"Wichtelsippe", "Wichtelsippe"},
      {"Bartholomaeus von Wittelsbach", "Bartholomaeus v"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[INIT_NET_NAME + 1];
    std::memset(out, 'x', sizeof out);
    init_CutNetworkName(c.name, out);
    EXPECT_STREQ(out, c.kept);
  }
}

TEST(InitNetworkRules, MoMoneyGivesTenThousand) {
  EXPECT_EQ(init_NetworkStartMoney(0), 2000);
  EXPECT_EQ(init_NetworkStartMoney(1), 10000);
}

// The model, the texts and the frame function on an offscreen display.
class InitNetworkGame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_)); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    main_Quit = 0;
    main_PlayerCount = 2;
    init_ResetNetworkHooks();
    init_NetworkHooks.character = [](Spieler*, char*) { return 1; };
  }
  void TearDown() override {
    nt_Disconnect();
    nt_ConnectionLost = 0;
    cm_Reset();
    main_Quit = 0;
    init_ResetNetworkHooks();
    gm_Close();
    if (client_ > 0) {
      kill(client_, SIGKILL);
      waitpid(client_, nullptr, 0);
    }
    if (host_ > 0) {
      kill(host_, SIGKILL);
      waitpid(host_, nullptr, 0);
    }
  }

  // srvrun for two players in the test's own folder, listening on a free port.
  bool StartHost(int* port) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return false;
    dir_ = std::string(cwd) + "/init_network_host";
    mkdir(dir_.c_str(), 0755);
    std::remove((dir_ + "/__server.log").c_str());
    const std::string prog = dir_ + "/srvrun";
    std::remove(prog.c_str());
    {
      std::ifstream in(zt_Tool("srvrun"), std::ios::binary);
      std::ofstream out(prog, std::ios::binary);
      out << in.rdbuf();
    }
    chmod(prog.c_str(), 0755);
    pl_SockStartup();
    const int s = pl_SockTcp();
    pl_SockBind(s, PL_INADDR_LOOPBACK, 0);
    *port = pl_SockLocalPort(s);
    pl_SockClose(s);
    std::ofstream(dir_ + "/game.ini") << "[Network]\nPort=" << *port << "\nNumPlayers=2\n"
                                      << "Broadcast=127.255.255.255\n[General]\nGamePath="
                                      << zt_GameData("/game/") << "\n";
    const std::string module = zt_Build("/bin/Server/Server.so");
    host_ = fork();
    if (host_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int fd = open("srvrun.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execl(prog.c_str(), prog.c_str(), "-players", "2", "-mode", "1", "-module", module.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (host_ < 0) return false;
    // Up once its log says that it waits for the players.
    for (int i = 0; i < 3000; ++i) {
      std::ifstream log(dir_ + "/__server.log");
      std::stringstream text;
      text << log.rdbuf();
      if (text.str().find("Waiting for 2 Connection(s)") != std::string::npos) return true;
      if (waitpid(host_, nullptr, WNOHANG) == host_) {
        host_ = -1;
        return false;
      }
      pl_SleepMs(10);
    }
    return false;
  }

  static vd_Display display_;
  std::string dir_;
  pid_t host_ = -1;
  pid_t client_ = -1;
};
vd_Display InitNetworkGame::display_;

// Without a host the roles never come: a lost link or a quit ends the wait.
TEST_F(InitNetworkGame, ALostLinkOrAQuitEndsTheFirstWait) {
  struct Case {
    int lost, quit;
  } const cases[] = {{1, 0}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lost);
    cm_Open();
    nt_ConnectionLost = c.lost;
    main_Quit = c.quit;
    char path[MAIN_PATH_MAX] = "";
    EXPECT_EQ(init_NetworkGame(path), INIT_NET_RECV_FAILED);
    EXPECT_EQ(cm_GetNetRoleFlags(), 0);
    char name[] = "Probe";
    EXPECT_EQ(init_ResumeNetworkGame(name), INIT_NET_SEND_FAILED);
    nt_ConnectionLost = 0;
    main_Quit = 0;
    cm_Reset();
  }
}

// A host that goes away while this machine waits for the other player: the
// wait runs frames until the link is found lost.
TEST_F(InitNetworkGame, AHostThatEndsEndsTheWaitWith2) {
  int port = 0;
  ASSERT_TRUE(StartHost(&port));
  bool connected = false;
  for (int i = 0; i < 200 && !connected; ++i) {
    connected = nt_Connect("127.0.0.1", port) >= 0;
    if (!connected) pl_SleepMs(10);
  }
  ASSERT_TRUE(connected);
  cm_Open();
  ASSERT_FALSE(cm_IsAbort());
  kill(host_, SIGKILL);
  waitpid(host_, nullptr, 0);
  host_ = -1;
  char path[MAIN_PATH_MAX] = "";
  EXPECT_EQ(init_NetworkGame(path), INIT_NET_RECV_FAILED);
  EXPECT_TRUE(cm_IsAbort());
  EXPECT_EQ(cm_GetNetRoleFlags(), 0);
}



struct Seen {
  const Spieler* mine = nullptr;
  const Spieler* other = nullptr;
  int people = 0;
};
Seen Look() {
  Seen s;
  for (const Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT) continue;
    ++s.people;
    if (p.playermode == 6) s.mine = &p;
    if (p.playermode == 7) s.other = &p;
  }
  return s;
}

void CheckStart(int rc, const Seen& s) {
  ASSERT_EQ(rc, INIT_NET_READY);
  ASSERT_NE(s.mine, nullptr);
  ASSERT_NE(s.other, nullptr);
  EXPECT_STREQ(s.mine->vorname, "Der Wichtelmann");
  EXPECT_STREQ(s.mine->name, "Wichtelsippe");
  EXPECT_GT(s.people, 10) << "the town is populated";
  const int town = gm_AktStadt;
  EXPECT_EQ(gm_GetBargeldInStadt(s.mine, town), gm_Waehrung2Credits(INIT_NET_MONEY, town));
  EXPECT_EQ(gm_GetBargeldInStadt(s.other, town), gm_Waehrung2Credits(INIT_NET_MONEY, town));
}

// The joining machine of the test below, run by it in a process of its own.
TEST_F(InitNetworkGame, JoinsWhenStartedByTheHostTest) {
  const char* port = std::getenv("INIT_NETWORK_JOIN_PORT");
  const char* dir = std::getenv("INIT_NETWORK_JOIN_DIR");
  if (!port || !dir) GTEST_SKIP() << "run by the two-player start";
  main_GameMode = GMODE_NEW | GMODE_NETWORK;
  ASSERT_TRUE(net_OpenMachine(dir, std::atoi(port)));
  char path[MAIN_PATH_MAX] = "";
  const int rc = init_NetworkGame(path);
  EXPECT_EQ(cm_GetNetRoleFlags() & INIT_NET_UPLOADS, 0);
  CheckStart(rc, Look());
  // Connected on, as the game's round would be, until the host test ends the session.
  while (!cm_IsAbort()) {
    cm_CommandPass();
    pl_SleepMs(5);
  }
}

// Two machines start a game through srvrun: this one hosts (connected
// first, it uploads the city's save), the test's own program joins. Both
// are ready with their own player (kind 6) and the other's (kind 7), the
// town populated and the start money given.
TEST_F(InitNetworkGame, TheHostStartsATwoPlayerGame) {
  int port = 0;
  ASSERT_TRUE(StartHost(&port));
  char settings[MAIN_PATH_MAX];
  std::snprintf(settings, sizeof settings, "%s", main_SettingsFile);
  main_GameMode = GMODE_NEW | GMODE_NETWORK | GMODE_HOST;
  ASSERT_TRUE(net_OpenMachine(dir_ + "/host", port));
  // Everything the child needs is made before the fork: it only execs.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string filter = "--gtest_filter=InitNetworkGame.JoinsWhenStartedByTheHostTest",
                    env_port = "INIT_NETWORK_JOIN_PORT=" + std::to_string(port),
                    env_dir = "INIT_NETWORK_JOIN_DIR=" + dir_ + "/join", log = dir_ + "/join.out";
  std::filesystem::create_directories(dir_ + "/join");
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(env_port.c_str()));
  env.push_back(const_cast<char*>(env_dir.c_str()));
  env.push_back(nullptr);
  char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
  client_ = fork();
  if (client_ == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execve(self, argv, env.data());
    _exit(127);
  }
  ASSERT_GT(client_, 0);

  char path[MAIN_PATH_MAX] = "";
  const int rc = init_NetworkGame(path);
  std::snprintf(main_SettingsFile, sizeof main_SettingsFile, "%s", settings);
  EXPECT_STREQ(path, "gamedata/cities/AUGSBURG.NET");
  EXPECT_TRUE(cm_GetNetRoleFlags() & INIT_NET_UPLOADS);
  CheckStart(rc, Look());
  EXPECT_EQ(cm_GetGameSpeed(), 2);
  // The session's end lets the joining machine finish with its verdict.
  kill(host_, SIGKILL);
  waitpid(host_, nullptr, 0);
  host_ = -1;
  int status = -1;
  waitpid(client_, &status, 0);
  client_ = -1;
  std::ifstream in(log);
  std::stringstream joined;
  joined << in.rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << joined.str();
  EXPECT_NE(joined.str().find("[  PASSED  ] 1 test"), std::string::npos) << joined.str();

  tb_Close();
  tb_OpenManual(14);
  vfs_exit(0);
  vfs_init(zt_GameData("/gfx/").c_str(), 0);
}

}  // namespace
