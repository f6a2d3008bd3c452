// The host library as the game programs use it: srvrun loads it, and player
// games (srvclient processes, the uploading one connected first, all from
// 127.0.0.1) start a new network game with the sample city, play rounds of
// commands and syncs across a day change and write their model tables.
// Every player ends with the same tables. A player whose process dies ends
// the session for the others, and nothing is left running.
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

#include "pl_sock.h"
#include "pl_time.h"
#include "srv_test_files.h"
#include "zt_paths.h"

namespace {

// The tables a client wrote: name, u32 size, bytes, one after the other.
// Where two files differ first, or "" when they are equal.
std::string FirstDifference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t at = 0;
  while (at < a.size() && at < b.size()) {
    const size_t name_end = a.find('\0', at);
    if (name_end == std::string::npos || name_end + 5 > a.size()) break;
    const std::string name = a.substr(at, name_end - at);
    uint32_t size;
    std::memcpy(&size, a.data() + name_end + 1, 4);
    const size_t body = name_end + 5;
    if (body + size > a.size() || body + size > b.size()) break;
    for (size_t i = 0; i < size; ++i)
      if (a[body + i] != b[body + i]) return name + " byte " + std::to_string(i);
    at = body + size;
  }
  return "layout differs (sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ")";
}

// The bytes of one named table of a client's file, "" when it has none.
std::string TableOf(const std::string& file, const std::string& name) {
  size_t at = 0;
  while (at < file.size()) {
    const size_t name_end = file.find('\0', at);
    if (name_end == std::string::npos || name_end + 5 > file.size()) break;
    uint32_t size;
    std::memcpy(&size, file.data() + name_end + 1, 4);
    if (name_end + 5 + size > file.size()) break;
    if (file.compare(at, name_end - at, name) == 0) return file.substr(name_end + 5, size);
    at = name_end + 5 + size;
  }
  return "";
}

// A child process with its output in a file.
struct Child {
  pid_t pid = -1;
  int status = -1;  // wait status once ended
  std::string out;

  bool Running() const { return pid > 0 && status < 0; }
};

class SrvIntegration : public ::testing::Test {
 protected:
  std::string dir_;
  int port_ = 0;
  Child host_;
  std::vector<Child> clients_;

  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    dir_ = std::string(cwd) + "/" + name;
    mkdir(dir_.c_str(), 0755);
    for (const char* f : {"__server.log", "__dbg.log", "zarne_server.log", "srvrun"})
      std::remove((dir_ + "/" + f).c_str());
    for (int i = 0; i < 16; ++i) std::remove((dir_ + "/tables" + std::to_string(i) + ".bin").c_str());
    std::remove((dir_ + "/town_host.bin").c_str());
    port_ = srvt_FreePort();
    ASSERT_GT(port_, 0);
  }

  void TearDown() override {
    // Whatever is still running is stopped and reaped.
    for (Child& c : clients_) KillAndReap(c);
    KillAndReap(host_);
  }

  static void KillAndReap(Child& c) {
    if (!c.Running()) return;
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &c.status, 0);
  }

  // Starts a program in the test's folder, output to a file there.
  Child Spawn(const std::vector<std::string>& args, const std::string& out_name) {
    Child c;
    c.out = dir_ + "/" + out_name;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = c.out;
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      dup2(fd, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    c.pid = pid;
    return c;
  }

  // Waits up to ms for the child to end; true when it has.
  static bool WaitExit(Child& c, uint32_t ms) {
    if (!c.Running()) return c.pid > 0;
    const uint32_t start = pl_TimeMs();
    for (;;) {
      const pid_t r = waitpid(c.pid, &c.status, WNOHANG);
      if (r == c.pid) return true;
      if (r < 0) return false;
      if (pl_TimeMs() - start > ms) return false;
      pl_SleepMs(10);
    }
  }

  static int ExitCode(const Child& c) { return WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1; }

  std::string ServerLog() const { return srvt_ReadText(dir_ + "/__server.log"); }

  template <class F>
  static bool WaitFor(F done, uint32_t ms) {
    const uint32_t start = pl_TimeMs();
    while (!done()) {
      if (pl_TimeMs() - start > ms) return false;
      pl_SleepMs(10);
    }
    return true;
  }

  // srvrun beside its own settings: a link to (or copy of) the program in
  // the test's folder, where the host reads "game.ini" and writes its logs.
  void StartHost(int players) {
    const std::string prog = dir_ + "/srvrun";
    if (link(zt_Tool("srvrun").c_str(), prog.c_str()) != 0) {
      std::ifstream in(zt_Tool("srvrun"), std::ios::binary);
      std::ofstream out(prog, std::ios::binary);
      out << in.rdbuf();
      out.close();
      chmod(prog.c_str(), 0755);
    }
    std::ofstream ini(dir_ + "/game.ini");
    ini << "[Network]\nPort=" << port_ << "\nNumPlayers=" << players << "\nBroadcast=127.255.255.255\n"
        << "[General]\nGamePath=" << zt_GameData("/game/") << "\n"
        << "[Debug]\nTownFile=" << dir_ << "/town_host.bin\n";
    ini.close();
    host_ = Spawn({prog, "-players", std::to_string(players), "-mode", "1", "-module", zt_Build("/bin/Server/Server.so")},
                  "srvrun.out");
    ASSERT_GT(host_.pid, 0);
    const std::string waiting = "Waiting for " + std::to_string(players) + " Connection(s)";
    ASSERT_TRUE(WaitFor([&] { return ServerLog().find(waiting) != std::string::npos || !StillUp(host_); }, 30000))
        << srvt_ReadText(host_.out);
    ASSERT_TRUE(host_.Running()) << srvt_ReadText(host_.out);
  }

  static bool StillUp(Child& c) {
    if (!c.Running()) return false;
    return waitpid(c.pid, &c.status, WNOHANG) == 0;
  }

  // The players, each connected before the next starts, so that the slots
  // follow their order and the first one uploads.
  void StartClients(int n, int rounds, int limit_s) {
    for (int i = 0; i < n; ++i) {
      clients_.push_back(Spawn({zt_Tool("srvclient"), "-port", std::to_string(port_), "-out",
                                dir_ + "/tables" + std::to_string(i) + ".bin", "-seed", "11", "-rounds",
                                std::to_string(rounds), "-limit", std::to_string(limit_s), "-root",
                                zt_Build("/srvclient"), "-gamedata", zt_GameData()},
                               "client" + std::to_string(i) + ".out"));
      ASSERT_GT(clients_.back().pid, 0);
      ASSERT_TRUE(WaitFor(
          [&] { return srvt_Count(ServerLog(), "New Connection from 127.0.0.1") > i || !StillUp(clients_.back()); }, 30000))
          << "player " << i << " did not connect";
      ASSERT_TRUE(clients_.back().Running()) << srvt_ReadText(clients_.back().out);
    }
  }

  void StartEndlessGame();

  // A session that has ended ends srvrun too, with 0.
  void ExpectHostEnds() {
    ASSERT_TRUE(WaitExit(host_, 10000)) << "srvrun did not end";
    EXPECT_EQ(0, ExitCode(host_)) << srvt_ReadText(host_.out);
    EXPECT_NE(std::string::npos, srvt_ReadText(host_.out).find("srvrun: host ended")) << srvt_ReadText(host_.out);
  }
};

class SrvSession : public SrvIntegration, public ::testing::WithParamInterface<int> {};

// A whole new network game with 2, 4 and 8 players: the same tables
// everywhere, with commands accepted and refused and a day change passed.
TEST_P(SrvSession, EveryPlayerEndsWithTheSameTables) {
  const int players = GetParam();
  StartHost(players);
  if (HasFatalFailure()) return;
  StartClients(players, 40, 120);
  if (HasFatalFailure()) return;
  for (int i = 0; i < players; ++i) {
    Child& c = clients_[(size_t)i];
    ASSERT_TRUE(WaitExit(c, 180000)) << "player " << i << " did not end";
    ASSERT_EQ(0, ExitCode(c)) << "player " << i << ": " << srvt_ReadText(c.out);
  }
  const std::string first = srvt_ReadText(dir_ + "/tables0.bin");
  ASSERT_FALSE(first.empty());
  int accepted = 0, rejected = 0, left_first = 0;
  // The mix's kinds: 7 a building made and freed, 8 a citizen made and
  // killed, 9 a person made for a character and its figure freed, 10 the
  // town's commands (generator, statistics, cutscene binding, the tavern,
  // crimes and laws).
  enum : int { kKinds = 11, kFirstPersonKind = 7 };
  int accepted_by_kind[kKinds] = {};
  for (int i = 0; i < players; ++i) {
    const std::string out = srvt_ReadText(clients_[(size_t)i].out);
    // Only a player that saw its leaving sync back ends the session.
    if (out.find("the session ended while leaving") == std::string::npos) ++left_first;
    EXPECT_NE(std::string::npos, out.find("playing as player " + std::to_string(i))) << out;
    int rounds = 0, requests = 0, acc = 0, rej = 0, days = 0;
    const size_t at = out.find("srvclient: done");
    ASSERT_NE(std::string::npos, at) << out;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at, "srvclient: done rounds=%d requests=%d accepted=%d rejected=%d days=%d",
                             &rounds, &requests, &acc, &rej, &days))
        << out;
    // The player's own person (type 12), which every machine allocates.
    EXPECT_NE(std::string::npos, out.find("srvclient: player allocated")) << out;
    const size_t kinds = out.find(" kinds", at);
    ASSERT_NE(std::string::npos, kinds) << out;
    const char* k = out.c_str() + kinds + 6;
    for (int kind = 0; kind < kKinds; ++kind) {
      int acc_k = 0, rej_k = 0, used = 0;
      ASSERT_EQ(2, std::sscanf(k, " %d/%d%n", &acc_k, &rej_k, &used)) << out;
      accepted_by_kind[kind] += acc_k;
      k += used;
    }
    EXPECT_GE(rounds, 40);
    EXPECT_GE(days, 1) << "player " << i << " saw no day change";
    accepted += acc;
    rejected += rej;
    if (i > 0) {
      EXPECT_EQ("", FirstDifference(first, srvt_ReadText(dir_ + "/tables" + std::to_string(i) + ".bin")))
          << "player " << i << " differs from player 0";
    }
  }
  EXPECT_GT(left_first, 0) << "no leaving sync came back";
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0);  // refused moves and transactions went back to their senders alone
  for (int kind = kFirstPersonKind; kind < kKinds; ++kind) EXPECT_GT(accepted_by_kind[kind], 0) << "kind " << kind;
  const std::string log = ServerLog();
  EXPECT_NE(std::string::npos, log.find("Sending data..."));
  EXPECT_NE(std::string::npos, log.find("Let's go!"));
  EXPECT_GT(srvt_Count(log, "Usefull Sync"), players);
  EXPECT_EQ(std::string::npos, log.find("Command-Type out of Range!"));
  // The first player to leave ended the session.
  EXPECT_TRUE(WaitFor([&] { return ServerLog().find("Error-Handler closed.") != std::string::npos; }, 10000));
  ExpectHostEnds();
  // The host's town against the players': the host runs no round start,
  // executes no game ticks, keeps no crimes and passes the statistics (type
  // 65) on unrun, so its statistics, districts, histories and populations
  // stay as loaded; the generator (86) runs on its model and must be the
  // players'.
  const std::string host_town = srvt_ReadText(dir_ + "/town_host.bin");
  const std::string town = TableOf(first, "town simulation");
  ASSERT_EQ(town.size(), 1338u);
  ASSERT_EQ(host_town.size(), town.size()) << "the host wrote no town";
  enum : size_t { kStatistik = 0, kStatistikBytes = 40, kGenerator = 66, kGeneratorBytes = 36 };
  EXPECT_NE(town.substr(kStatistik, kStatistikBytes), std::string(kStatistikBytes, '\0')) << "no statistics published";
  EXPECT_EQ(host_town.substr(kGenerator, kGeneratorBytes), town.substr(kGenerator, kGeneratorBytes));
}

INSTANTIATE_TEST_SUITE_P(Players, SrvSession, ::testing::Values(2, 4, 8));

// Three players in the middle of a game that would not end by itself.
void SrvIntegration::StartEndlessGame() {
  StartHost(3);
  if (HasFatalFailure()) return;
  StartClients(3, 1000000, 120);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const Child& c : clients_)
          if (srvt_ReadText(c.out).find("playing as player") == std::string::npos) return false;
        return true;
      },
      60000))
      << srvt_ReadText(clients_[0].out) << srvt_ReadText(clients_[1].out) << srvt_ReadText(clients_[2].out);
  ASSERT_TRUE(WaitFor([&] { return srvt_Count(ServerLog(), "Usefull Sync") >= 3; }, 60000));
  for (const Child& c : clients_) ASSERT_TRUE(c.Running());
}

// A player whose process is killed in the middle of the game: the host ends
// the session, every other player sees its connection close and ends with
// the lost-host code in good time, and srvrun ends with the session.
TEST_F(SrvIntegration, KilledPlayerEndsTheSession) {
  StartEndlessGame();
  if (HasFatalFailure()) return;
  kill(clients_[1].pid, SIGKILL);
  ASSERT_TRUE(WaitExit(clients_[1], 10000));
  for (int i : {0, 2}) {
    Child& c = clients_[(size_t)i];
    ASSERT_TRUE(WaitExit(c, 20000)) << "player " << i << " kept waiting";
    EXPECT_EQ(3, ExitCode(c)) << "player " << i << ": " << srvt_ReadText(c.out);
    EXPECT_EQ(std::string::npos, srvt_ReadText(c.out).find("srvclient: done"));
  }
  ASSERT_TRUE(WaitFor([&] { return ServerLog().find("Error-Handler closed.") != std::string::npos; }, 10000));
  const std::string log = ServerLog();
  EXPECT_NE(std::string::npos, log.find("Connection dropped.\n"));
  EXPECT_NE(std::string::npos, log.find("Datatransfer failed => terminating"));
  ExpectHostEnds();
}

// A signal stops srvrun while its host still waits for players.
TEST_F(SrvIntegration, SignalStopsAWaitingHost) {
  StartHost(2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return ServerLog().find("Waiting for 2 Connection(s)") != std::string::npos; }, 10000));
  kill(host_.pid, SIGTERM);
  ASSERT_TRUE(WaitExit(host_, 10000)) << "srvrun did not end";
  EXPECT_EQ(0, ExitCode(host_));
  EXPECT_NE(std::string::npos, srvt_ReadText(host_.out).find("srvrun: host stopped")) << srvt_ReadText(host_.out);
}

// The host's process dies: every player ends with the lost-host code.
TEST_F(SrvIntegration, KilledHostEndsEveryPlayer) {
  StartEndlessGame();
  if (HasFatalFailure()) return;
  kill(host_.pid, SIGKILL);
  ASSERT_TRUE(WaitExit(host_, 10000));
  for (int i = 0; i < 3; ++i) {
    Child& c = clients_[(size_t)i];
    ASSERT_TRUE(WaitExit(c, 20000)) << "player " << i << " kept waiting";
    EXPECT_EQ(3, ExitCode(c)) << "player " << i << ": " << srvt_ReadText(c.out);
  }
}

}  // namespace
