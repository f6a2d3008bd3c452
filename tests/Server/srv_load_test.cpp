// The host under load: 8 raw players send commands as fast as their
// connections take them for 20 s. Every command reaches every player
// exactly once, each sender's commands arrive in the order sent, and all
// players see the same order; the host never runs out of queue records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "srv_raw_session.h"
#include "zt_paths.h"

namespace {

TEST(SrvLoad, EightPlayersAtFullRate) {
  constexpr int kPlayers = 8;
  srv_raw::HostSession host;
  ASSERT_TRUE(host.Start(srvt_Cwd(), zt_GameData("/game/"), zt_GameData("/gfx/gamedata/saves/ZARNE_SAVEGAME_4.SAV"),
                         kPlayers))
      << host.error << "\n"
      << srvt_ReadText(srvt_Cwd() + "/__server.log");
  srv_raw::Traffic traffic;
  int socks[kPlayers];
  for (int i = 0; i < kPlayers; ++i) socks[i] = host.conn[i].s;
  traffic.Begin(kPlayers, socks);
  const bool drained = traffic.Burst(20000, 120000);
  traffic.End();
  host.Stop();
  const std::string log = srvt_ReadText(srvt_Cwd() + "/__server.log");
  ASSERT_FALSE(traffic.closed.load()) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  ASSERT_TRUE(drained) << "not every command reached every player";
  int64_t sent_total = 0;
  for (int s = 0; s < kPlayers; ++s) {
    sent_total += traffic.sent[s];
    EXPECT_GT(traffic.sent[s].load(), 1000) << "player " << s << " hardly sent";
  }
  for (int i = 0; i < kPlayers; ++i) {
    SCOPED_TRACE("player " + std::to_string(i));
    const srv_raw::Seen& seen = traffic.seen[i];
    EXPECT_EQ("", seen.error);
    EXPECT_EQ(sent_total, seen.total);
    for (int s = 0; s < kPlayers; ++s) EXPECT_EQ(traffic.sent[s].load(), seen.count[s]) << "from " << s;
    EXPECT_EQ(traffic.seen[0].order, seen.order) << "another order than player 0's";
  }
  EXPECT_EQ(std::string::npos, log.find("Commandbuffer full!"));
  EXPECT_EQ(std::string::npos, log.find("Datatransfer failed"));
  std::printf("relayed %lld commands to %d players\n", (long long)sent_total, kPlayers);
}

// The clock steps by time, not by passes: a flooded host passes far more
// often than an idle one, yet over the same span of its (manual) clock both
// send the same ticks.
std::atomic<uint32_t> g_manual_now{50000};
uint32_t ManualNow() { return g_manual_now.load(); }

TEST(SrvLoad, TheClockTicksAsOftenFloodedAsIdle) {
  constexpr int kPlayers = 4;
  constexpr int kSteps = 20;
  srv_SetClock(ManualNow);
  srv_raw::HostSession host;
  ASSERT_TRUE(host.Start(srvt_Cwd(), zt_GameData("/game/"), zt_GameData("/gfx/gamedata/saves/ZARNE_SAVEGAME_4.SAV"),
                         kPlayers))
      << host.error;
  srv_raw::Traffic traffic;
  int socks[kPlayers];
  for (int i = 0; i < kPlayers; ++i) socks[i] = host.conn[i].s;
  traffic.Begin(kPlayers, socks);
  // Ticks every player has once the count stops growing (some 3 s at most).
  const auto ticks_when_settled = [&](int64_t want) {
    std::vector<int64_t> got(kPlayers);
    for (int k = 0; k < 3000; ++k) {
      bool all = true;
      for (int i = 0; i < kPlayers; ++i) all = all && traffic.Ticks(i) >= want;
      if (all) break;
      pl_SleepMs(1);
    }
    pl_SleepMs(30);  // and no more come
    for (int i = 0; i < kPlayers; ++i) got[i] = traffic.Ticks(i);
    return got;
  };
  // The first step came with the players' ready reports.
  const std::vector<int64_t> start = ticks_when_settled(1);
  // kSteps intervals of the clock, 10 ms of it about every real millisecond.
  const auto run_clock = [] {
    for (uint32_t t = 0; t < kSteps * srv_TickIntervals[2]; t += 10) {
      g_manual_now += 10;
      pl_SleepMs(1);
    }
  };
  run_clock();
  const std::vector<int64_t> idle = ticks_when_settled(start[0] + kSteps);
  traffic.sending = true;
  run_clock();
  traffic.sending = false;
  const bool drained = traffic.Drain(60000);
  const std::vector<int64_t> flooded = ticks_when_settled(idle[0] + kSteps);
  traffic.End();
  host.Stop();
  srv_SetClock(nullptr);
  ASSERT_TRUE(drained);
  for (int i = 0; i < kPlayers; ++i) {
    SCOPED_TRACE("player " + std::to_string(i));
    EXPECT_EQ("", traffic.seen[i].error);
    EXPECT_EQ(1, start[i]);
    EXPECT_EQ(kSteps, idle[i] - start[i]);
    EXPECT_EQ(kSteps, flooded[i] - idle[i]);
  }
  int64_t sent = 0;
  for (int i = 0; i < kPlayers; ++i) sent += traffic.sent[i];
  EXPECT_GT(sent, 10000) << "hardly a flood";
}

}  // namespace
