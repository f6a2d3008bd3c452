// The host under load: 8 raw players send commands as fast as their
// connections take them for 20 s. Every command reaches every player
// exactly once, each sender's commands arrive in the order sent, and all
// players see the same order; the host never runs out of queue records.
#include <gtest/gtest.h>

#include <unistd.h>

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

}  // namespace
