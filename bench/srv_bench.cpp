// The network host's relay: commands per second that reach all of 8 raw
// players through the host (in process, a resumed game in its main loop),
// against a bare TCP echo of the same players, message size and run. Both
// count messages delivered per second (a relayed command is 8 deliveries,
// an echo one); the sides are interleaved several times and the median of
// the ratios is printed. Then the round trip of one command under no load:
// player 0 sends it and waits for it to come back, through the host and
// through the echo, interleaved, with the median of the ratios.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "gamedata_dir.h"
#include "pl_sys.h"
#include "pl_time.h"
#include "srv_raw_session.h"

namespace {

constexpr int kPlayers = 8;
constexpr int kRuns = 5;
constexpr uint32_t kBurstMs = 1500;

constexpr int kPings = 200;

// Round trip in microseconds of one command sent on c and waited for;
// negative when it did not come back.
double Ping(srv_raw::Conn& c, uint32_t* seq) {
  cm_Command m = srv_raw::Message(srv_raw::kType);
  std::memcpy(m.Data, seq, 4);
  const uint32_t want = (*seq)++;
  const auto start = std::chrono::steady_clock::now();
  if (!c.Send(m)) return -1.0;
  cm_Command back;
  uint32_t got = ~want;
  while (got != want) {
    if (!c.NextOf(srv_raw::kType, &back, 10000)) return -1.0;
    std::memcpy(&got, back.Data, 4);
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Messages per second delivered to the players in one burst.
double Rate(srv_raw::Traffic& t) {
  const int64_t before = t.Delivered();
  const uint32_t start = pl_TimeMs();
  if (!t.Burst(kBurstMs, 60000)) return 0.0;
  const uint32_t ms = pl_TimeMs() - start;
  return (double)(t.Delivered() - before) / (ms / 1000.0);
}

}  // namespace

int main() {
  char dir_template[] = "/tmp/srv_bench.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) {
    std::printf("srv_bench: no scratch folder\n");
    return 1;
  }
  const std::string data = DefaultGameData();
  srv_raw::HostSession host;
  if (!host.Start(dir, data + "/game/", data + "/gfx/gamedata/saves/ZARNE_SAVEGAME_4.SAV", kPlayers)) {
    std::printf("srv_bench: the host session did not start: %s\n", host.error.c_str());
    host.Stop();
    return 1;
  }
  srv_raw::BareEcho bare;
  srv_raw::Conn bare_conn[kPlayers];
  bool ok = bare.Open(kPlayers);
  for (int i = 0; ok && i < kPlayers; ++i) ok = bare_conn[i].Connect(bare.port);
  ok = ok && bare.AcceptAll();
  if (!ok) {
    std::printf("srv_bench: the bare echo did not start\n");
    host.Stop();
    return 1;
  }
  int host_socks[kPlayers], bare_socks[kPlayers];
  for (int i = 0; i < kPlayers; ++i) {
    host_socks[i] = host.conn[i].s;
    pl_SockSetNonBlocking(bare_conn[i].s, 1);
    bare_socks[i] = bare_conn[i].s;
  }
  srv_raw::Traffic via_host, via_bare;
  via_bare.echo = true;
  via_host.Begin(kPlayers, host_socks);
  via_bare.Begin(kPlayers, bare_socks);
  std::vector<double> ratios;
  for (int run = 0; run < kRuns; ++run) {
    const double h = Rate(via_host);
    const double b = Rate(via_bare);
    std::printf("run %d: host %.0f commands/s relayed to %d players (%.0f deliveries/s), bare echo %.0f/s, ratio %.3f\n",
                run + 1, h / kPlayers, kPlayers, h, b, b > 0 ? h / b : 0.0);
    std::fflush(stdout);
    ratios.push_back(b > 0 ? h / b : 0.0);
  }
  via_host.End();
  via_bare.End();
  // The round trip under no load, on player 0 (the others' copies wait in
  // their sockets).
  std::vector<double> trip_ratios, trip_host, trip_bare;
  uint32_t seq_host = 1u << 30, seq_bare = 1u << 30;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> h_us, b_us;
    for (auto [conn, seq, us] : {std::tuple{&host.conn[0], &seq_host, &h_us}, std::tuple{&bare_conn[0], &seq_bare, &b_us}})
      for (int i = 0; i < kPings; ++i) {
        const double t = Ping(*conn, seq);
        if (t < 0) {
          std::printf("run %d: a command did not come back (%s)\n", run + 1, us == &h_us ? "host" : "bare echo");
          host.Stop();
          bare.Close();
          return 1;
        }
        us->push_back(t);
      }
    const double h = Median(h_us), b = Median(b_us);
    std::printf("run %d: round trip of one command through the host %.1f us, bare echo %.1f us, ratio %.2f\n",
                run + 1, h, b, h / b);
    std::fflush(stdout);
    trip_host.push_back(h);
    trip_bare.push_back(b);
    trip_ratios.push_back(h / b);
  }
  bool faults = false;
  for (int i = 0; i < kPlayers; ++i)
    for (const srv_raw::Traffic* t : {&via_host, &via_bare})
      if (!t->seen[i].error.empty()) {
        std::printf("player %d: %s\n", i, t->seen[i].error.c_str());
        faults = true;
      }
  host.Stop();
  bare.Close();
  for (srv_raw::Conn& c : bare_conn) c.Close();
  std::sort(ratios.begin(), ratios.end());
  std::printf("host relay to %d players against a bare TCP echo of %d-byte messages: median ratio %.3f (goal 0.25)\n",
              kPlayers, srv_raw::kMsg, ratios[ratios.size() / 2]);
  std::printf("round trip of one command under no load: host %.1f us, bare echo %.1f us, median ratio %.2f (goal at most 2)\n",
              Median(trip_host), Median(trip_bare), Median(trip_ratios));
  for (const char* f : {"game.ini", "__server.log", "zarne_server.log", "__dbg.log", "_error.log"})
    std::remove((std::string(dir) + "/" + f).c_str());
  rmdir(dir);
  return faults ? 1 : 0;
}
