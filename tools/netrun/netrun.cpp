// netrun: N headless games of one network game on loopback, and the watch
// for a desync between them.
//
//   netrun --players N --rounds R [--seed S] [--srvrun] [--resume R2] [--work DIR]
//
// Each machine is a gamerun (found beside netrun) in a program folder of its
// own under the work folder DIR, with the host library beside it and settings
// on a free loopback port. DIR is made when missing; an empty one, or one an
// earlier run made, is taken, any other refused. Without --work the folder is
// a fresh one under $TMPDIR (else /tmp), removed after a passing run and
// named on stderr after a failing one. Machine 0 hosts
// (the library in its process); with --srvrun the library runs on its own
// in srvrun and every machine joins. The days end at once, the same preset
// player on each machine. With --resume every machine then resumes the
// network autosave of the last round and plays R2 rounds (2 at least: the
// resumed round makes no autosave).
//
// Each machine prints its model's hashes at each network autosave (the 3D
// scene's, the view's own state, is not compared); netrun
// prints for each round
//   round R hashes equal
// or the first section that differs, with both hashes:
//   round R differs: SECTION machine 0 H0, machine M HM
// and at the end "netrun passed" or "netrun failed: WHY". Exit 0 when passed.
// What each machine printed stays in DIR/m<i>/stdout.txt, its errors in
// stderr.txt (for the default folder: when the run failed).
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "work_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMinutesPerRun = 20;  // the whole run's limit
constexpr int kMinutesAfterOne = 3;  // the others' time to end after one has

struct Machine {
  fs::path dir;
  pid_t pid = -1;
  int out = -1;          // its standard output
  std::string text;      // what it printed
  int status = -1;
};

std::string g_bin;  // netrun's folder: gamerun, srvrun, Server/
std::vector<Machine> g_machines;
pid_t g_srvrun = -1;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

// A program folder: the program (copied, so the host library reads this
// folder's settings), the host library and settings with absolute paths.
// (A second session copies them again over the first one's.)
bool MakeProgramFolder(const fs::path& dir, const char* program, int port, std::string* why) {
  std::error_code ec;
  fs::create_directories(dir / "Server", ec);
  if (ec) return *why = work_Why("cannot make", dir / "Server", ec), false;
  const fs::path bin(g_bin);
  fs::copy_file(bin / program, dir / program, fs::copy_options::overwrite_existing, ec);
  if (ec) return *why = work_Why("cannot copy", bin / program, ec) + " to " + dir.string(), false;
  fs::copy_file(bin / "Server" / "Server.so", dir / "Server" / "Server.so", fs::copy_options::overwrite_existing, ec);
  if (ec) return *why = work_Why("cannot copy", bin / "Server" / "Server.so", ec) + " to " + dir.string(), false;
  std::string ini = ReadFile(bin / "game.ini");
  std::stringstream in(ini), out;
  std::string line;
  bool network = false;  // the sample's own [Network] section gives way to this one
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') network = line.rfind("[Network]", 0) == 0;
    if (network) continue;
    for (const char* key : {"GfxPath=", "GamePath=", "MoviePath="}) {
      const size_t n = std::strlen(key);
      if (line.compare(0, n, key) == 0) {
        std::string v = line.substr(n);
        for (char& c : v)
          if (c == '\\') c = '/';
        if (!v.empty() && v[0] != '/') v = fs::weakly_canonical(bin / v).string() + "/";
        line = key + v;
      }
    }
    out << line << "\n";
  }
  out << "[Network]\nPort=" << port << "\nBroadcast=127.255.255.255\nNumPlayers=" << g_machines.size() << "\n";
  errno = 0;
  std::ofstream file(dir / "game.ini");
  file << out.str();
  file.close();
  if (!file)
    return *why = work_Why("cannot write", dir / "game.ini", std::error_code(errno, std::generic_category())), false;
  return true;
}

pid_t Spawn(const fs::path& dir, const std::vector<std::string>& args, int* out_fd) {
  int pipefd[2] = {-1, -1};
  if (out_fd && pipe(pipefd) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (out_fd) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      close(pipefd[1]);
    }
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    if (!out_fd) dup2(err, 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (out_fd) {
    close(pipefd[1]);
    *out_fd = pipefd[0];
    fcntl(*out_fd, F_SETFL, O_NONBLOCK);
  }
  return pid;
}

// Reads what the machines printed for up to ms milliseconds.
void Drain(int ms) {
  std::vector<pollfd> fds;
  for (const Machine& m : g_machines)
    if (m.out >= 0) fds.push_back({m.out, POLLIN, 0});
  if (fds.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  poll(fds.data(), fds.size(), ms);
  for (Machine& m : g_machines) {
    if (m.out < 0) continue;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(m.out, buf, sizeof buf);
      if (n > 0) {
        m.text.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        close(m.out);
        m.out = -1;
      }
      break;
    }
  }
}

size_t CountOf(const std::string& text, const char* what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until the host's log names n connections; false when it ends first.
bool WaitForConnections(const fs::path& log, size_t n, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (CountOf(ReadFile(log), "New Connection") >= n) return true;
    Drain(50);
  }
  return false;
}

// The last lines of a text, for a report.
std::string Tail(const std::string& text, int lines) {
  size_t at = text.size();
  while (at > 0 && lines-- >= 0) {
    const size_t nl = text.rfind('\n', at - 1);
    if (nl == std::string::npos) return text;
    at = nl;
  }
  return text.substr(at);
}

// An error log without the records' creation lines.
std::string Errors(const fs::path& p) {
  std::stringstream in(ReadFile(p));
  std::string line, r;
  while (std::getline(in, line))
    if (line.find("----->") == std::string::npos && !line.empty()) r += line + "\n";
  return r;
}

// What each machine printed last: where a session that did not end stands.
void ReportMachines() {
  for (size_t k = 0; k < g_machines.size(); ++k) {
    const Machine& m = g_machines[k];
    if (m.pid > 0)
      std::fprintf(stderr, "machine %zu still runs\n", k);
    else
      std::fprintf(stderr, "machine %zu ended, status %d\n", k, m.status);
    std::fprintf(stderr, "machine %zu, output:\n%s\nmachine %zu, errors:\n%s\n%s\nmachine %zu, server:\n%s\n", k,
                 Tail(m.text, 20).c_str(), k, Tail(ReadFile(m.dir / "stderr.txt"), 20).c_str(),
                 Tail(Errors(m.dir / "_error.log"), 40).c_str(), k, Tail(ReadFile(m.dir / "__server.log"), 20).c_str());
  }
}

// The machines whose programs have ended.
size_t EndedCount() {
  size_t n = 0;
  for (Machine& m : g_machines) {
    int st = 0;
    if (m.pid > 0 && waitpid(m.pid, &st, WNOHANG) == m.pid) {
      m.pid = -1;
      m.status = st;
    }
    n += m.pid <= 0;
  }
  return n;
}

void KillAll() {
  for (Machine& m : g_machines)
    if (m.pid > 0) {
      kill(m.pid, SIGKILL);
      waitpid(m.pid, &m.status, 0);
      m.pid = -1;
    }
  if (g_srvrun > 0) {
    kill(g_srvrun, SIGTERM);
    for (int i = 0; i < 100 && waitpid(g_srvrun, nullptr, WNOHANG) != g_srvrun; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(g_srvrun, SIGKILL);
    waitpid(g_srvrun, nullptr, 0);
    g_srvrun = -1;
  }
}

// round -> the machine's "name=hash" pairs in its order.
std::map<int, std::vector<std::pair<std::string, std::string>>> Hashes(const std::string& text) {
  std::map<int, std::vector<std::pair<std::string, std::string>>> r;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("hashes round ", 0) != 0) continue;
    std::stringstream l(line.substr(13));
    int round = 0;
    l >> round;
    std::string rest;
    std::getline(l, rest);
    // Names may hold blanks ("town simulation"): each pair ends with its hash.
    auto& pairs = r[round];
    pairs.clear();
    size_t at = 0;
    while (at < rest.size()) {
      const size_t eq = rest.find('=', at);
      if (eq == std::string::npos) break;
      const size_t end = rest.find(' ', eq);
      std::string name = rest.substr(at, eq - at);
      while (!name.empty() && name[0] == ' ') name.erase(0, 1);
      pairs.emplace_back(name, rest.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1));
      at = end == std::string::npos ? rest.size() : end + 1;
    }
  }
  return r;
}

// Compares the machines' hashes round by round, n rounds at least; false
// at the first difference. A round is named by the machines' round counter.
bool CompareRounds(size_t n, std::string* why) {
  std::vector<std::map<int, std::vector<std::pair<std::string, std::string>>>> all;
  for (const Machine& m : g_machines) all.push_back(Hashes(m.text));
  if (all[0].size() < n) {
    std::fprintf(stderr, "machine 0:\n%s\n", g_machines[0].text.c_str());
    return *why = "machine 0 printed hashes for " + std::to_string(all[0].size()) + " rounds, not " + std::to_string(n),
           false;
  }
  for (const auto& [r, unused] : all[0]) {
    const auto first = all[0].find(r);
    if (first == all[0].end()) {
      std::fprintf(stderr, "machine 0:\n%s\n", g_machines[0].text.c_str());
      return *why = "machine 0 printed no hashes for round " + std::to_string(r), false;
    }
    for (size_t k = 1; k < all.size(); ++k) {
      const auto other = all[k].find(r);
      if (other == all[k].end()) {
        std::fprintf(stderr, "machine %zu:\n%s\n", k, g_machines[k].text.c_str());
        return *why = "machine " + std::to_string(k) + " printed no hashes for round " + std::to_string(r), false;
      }
      const auto& a = first->second;
      const auto& b = other->second;
      for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
        const std::string name = i < a.size() ? a[i].first : b[i].first;
        const std::string ha = i < a.size() ? a[i].second : "-", hb = i < b.size() ? b[i].second : "-";
        if (i < a.size() && i < b.size() && a[i].first == b[i].first && ha == hb) continue;
        // The 3D scene is the view's: the light of the frame that saved it,
        // the objects' animations. The model is in the other sections.
        if (i < a.size() && i < b.size() && a[i].first == b[i].first && name == "scene") continue;
        std::printf("round %d differs: %s machine 0 %s, machine %zu %s\n", r, name.c_str(), ha.c_str(), k, hb.c_str());
        return *why = "a desync in round " + std::to_string(r), false;
      }
    }
    std::printf("round %d hashes equal\n", r);
  }
  return true;
}

// A third machine's search while the host waits for its players: it lists
// the game among the new ones only.
bool Search(const fs::path& work, int port, std::string* why) {
  const fs::path dir = work / "search";
  if (!MakeProgramFolder(dir, "gamerun", port, why)) return false;
  std::string text;
  // An announcement every 3 s, a search listens 3 s: a search that heard
  // none is made again.
  for (int attempt = 0; attempt < 3 && CountOf(text, "search new ") == 0 && CountOf(text, "search resumed ") == 0;
       ++attempt) {
    text.clear();
    int out = -1;
    const pid_t pid = Spawn(dir, {(dir / "gamerun").string(), "--search", "--work", (dir / "work").string()}, &out);
    if (pid < 0) return *why = "cannot start the search", false;
    int status = -1;
    for (;;) {
      char buf[1024];
      pollfd p{out, POLLIN, 0};
      poll(&p, 1, 100);
      const ssize_t n = read(out, buf, sizeof buf);
      if (n > 0) text.append(buf, static_cast<size_t>(n));
      if (n == 0) break;
      Drain(0);
    }
    close(out);
    waitpid(pid, &status, 0);
  }
  std::printf("%s", text.c_str());
  if (CountOf(text, "search new ") != 1 || CountOf(text, "search resumed ") != 0)
    return *why = "the search did not list the game among the new ones only", false;
  return true;
}

// One session: the machines play `rounds` rounds (resume: go on from the
// network autosave). The machines' output stays in g_machines.
bool Session(const fs::path& work, int players, int rounds, const std::string& seed, bool srvrun, bool resume,
             std::string* why) {
  const int port = FreePort();
  if (port <= 0) return *why = "no free port", false;
  g_machines.assign(static_cast<size_t>(players), Machine{});
  for (int i = 0; i < players; ++i) {
    g_machines[i].dir = work / ("m" + std::to_string(i));
    if (!MakeProgramFolder(g_machines[i].dir, "gamerun", port, why)) return false;
  }
  fs::path host_log;
  if (srvrun) {
    const fs::path dir = work / "host";
    if (!MakeProgramFolder(dir, "srvrun", port, why)) return false;
    fs::remove(dir / "__server.log");
    std::vector<std::string> args = {(dir / "srvrun").string(), "-players", std::to_string(players), "-mode",
                                     resume ? "4" : "1"};
    g_srvrun = Spawn(dir, args, nullptr);
    host_log = dir / "__server.log";
    bool up = false;
    for (int i = 0; i < 600 && !up; ++i) {
      up = ReadFile(host_log).find("Waiting for") != std::string::npos;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) return *why = "srvrun did not start", false;
  } else {
    host_log = g_machines[0].dir / "__server.log";
    fs::remove(host_log);
  }
  for (int i = 0; i < players; ++i) {
    Machine& m = g_machines[i];
    std::vector<std::string> args = {(m.dir / "gamerun").string(), "--port", std::to_string(port), "--rounds",
                                     std::to_string(rounds), "--work", (m.dir / "work").string(), "--name",
                                     "Spieler " + std::to_string(i + 1)};
    if (!seed.empty()) args.insert(args.end(), {"--seed", seed});
    if (i == 0 && !srvrun) {
      args.insert(args.end(), {"--host", std::to_string(players)});
    } else {
      args.insert(args.end(), {"--join", "127.0.0.1"});
    }
    if (resume) args.insert(args.end(), {"--resume", (m.dir / "resume" / "AUTOSAVE").string()});
    m.pid = Spawn(m.dir, args, &m.out);
    if (m.pid < 0) return *why = "cannot start gamerun", false;
    // The first to connect gets the host's role: the others come after it.
    if (i == 0 && !WaitForConnections(host_log, 1, 120))
      return *why = "machine 0 did not connect", false;
    if (i == 0 && !srvrun && !resume && !Search(work, port, why)) return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(kMinutesPerRun);
  // The machines of one game end together: one that ends alone leaves the
  // others waiting for it.
  std::optional<std::chrono::steady_clock::time_point> first_end;
  while (EndedCount() < g_machines.size()) {
    Drain(100);
    const auto now = std::chrono::steady_clock::now();
    if (!first_end && EndedCount() > 0) first_end = now;
    const bool alone = first_end && now - *first_end > std::chrono::minutes(kMinutesAfterOne);
    if (now > deadline || alone) {
      ReportMachines();
      KillAll();
      return *why = alone ? "a machine ended, the others did not" : "the machines did not end in time", false;
    }
  }
  for (int k = 0; k < 20; ++k) Drain(10);
  KillAll();
  for (const Machine& m : g_machines) std::ofstream(m.dir / (resume ? "stdout_resumed.txt" : "stdout.txt")) << m.text;
  for (size_t k = 0; k < g_machines.size(); ++k) {
    const Machine& m = g_machines[k];
    const std::string end = "rounds " + std::to_string(rounds) + " counter";
    // Every machine's game ends with the end's message box.
    const bool ended = ReadFile(m.dir / "stderr.txt").find("the network game ended: text 14467") != std::string::npos;
    if (!WIFEXITED(m.status) || WEXITSTATUS(m.status) != 0 || m.text.find(end) == std::string::npos || !ended) {
      std::fprintf(stderr, "machine %zu:\n%s%s\n", k, m.text.c_str(), ReadFile(m.dir / "stderr.txt").c_str());
      return *why = "machine " + std::to_string(k) + " did not play its rounds", false;
    }
  }
  return true;
}

}  // namespace

static int Run(int argc, char** argv, WorkDir* dir) {
  int players = 2, rounds = 1, more = 0;
  bool srvrun = false;
  std::string seed;
  fs::path work;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--srvrun") {
      srvrun = true;
      continue;
    }
    if (!v) return std::fprintf(stderr, "netrun: %s wants a value\n", a.c_str()), 2;
    ++i;
    if (a == "--players")
      players = std::atoi(v);
    else if (a == "--rounds")
      rounds = std::atoi(v);
    else if (a == "--seed")
      seed = v;
    else if (a == "--resume")
      more = std::atoi(v);
    else if (a == "--work")
      work = v;
    else
      return std::fprintf(stderr,
                          "usage: netrun --players N --rounds R [--seed S] [--srvrun] [--resume R2] [--work DIR]\n"),
             2;
  }
  if (players < 2 || players > 8 || rounds < 1 || more < 0 || more == 1)
    return std::fprintf(stderr, "netrun: 2 to 8 players, 1 round at least, 2 resumed rounds at least\n"), 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::fprintf(stderr, "netrun: no program path\n"), 1;
  self[n] = 0;
  g_bin = fs::path(self).parent_path().string();
  std::string why;
  if (!(work.empty() ? dir->MakeTemp("netrun", &why) : dir->Claim(work, &why)))
    return std::fprintf(stderr, "netrun: %s\n", why.c_str()), 1;
  work = dir->path();
  std::error_code ec;
  signal(SIGPIPE, SIG_IGN);

  bool ok = Session(work, players, rounds, seed, srvrun, false, &why) && CompareRounds(rounds, &why);
  if (ok && more > 0) {
    // The network autosave of the last round on every machine: resumed,
    // the rounds go on from its counter.
    for (const Machine& m : g_machines) {
      fs::create_directories(m.dir / "resume", ec);
      for (const char* ext : {".SAV", ".SRV"}) {
        const fs::path from = m.dir / "work" / "gfx" / "gamedata" / "network" / (std::string("AUTOSAVE") + ext);
        if (fs::exists(from)) fs::copy_file(from, m.dir / "resume" / from.filename(), fs::copy_options::overwrite_existing, ec);
      }
    }
    // The resumed round makes no autosave: the next rounds' are compared.
    ok = Session(work, players, more, seed, srvrun, true, &why) && CompareRounds(more - 1, &why);
  }
  KillAll();
  if (ok) {
    std::printf("netrun passed\n");
    return 0;
  }
  std::printf("netrun failed: %s\n", why.c_str());
  return 1;
}

int main(int argc, char** argv) {
  WorkDir dir;
  const int rc = Run(argc, argv, &dir);
  if (rc != 0 && dir.temporary()) {
    dir.Keep();
    std::fprintf(stderr, "netrun: the machines' folders stay in %s\n", dir.path().c_str());
  }
  return rc;
}
