// Who may send what, over the sockets of a running session: the messages
// that act on every machine come from the hosting player's connection alone
// (the first from this machine), whatever another player sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "srv_raw_session.h"
#include "zt_paths.h"

namespace {

using srv_raw::Conn;

// What a player receives up to the marker command, ticks and ready reports left out.
std::vector<cm_Command> UpToMarker(Conn& c) {
  std::vector<cm_Command> got;
  cm_Command m;
  while (c.Next(&m)) {
    if (m.Type == srv_raw::kType) return got;
    if (m.Type == cmdt_GAME_TICK || (m.Type == cmdt_SYS_MESSAGE && m.Data[0] == 1)) continue;
    got.push_back(m);
  }
  ADD_FAILURE() << "no marker";
  return got;
}

cm_Command SysMessage(int subtype, int32_t requ) {
  cm_Command c = srv_raw::Message(cmdt_SYS_MESSAGE);
  c.Data[0] = (uint8_t)subtype;
  c.RequIndex = requ;
  c.Length = (uint16_t)cm_GetCommandSize(&c);
  return c;
}

TEST(SrvSenders, SessionWideMessagesOnlyFromTheHostPlayer) {
  srv_raw::HostSession host;
  ASSERT_TRUE(host.Start(srvt_Cwd(), zt_GameData("/game/"), zt_GameData("/gfx/gamedata/saves/ZARNE_SAVEGAME_4.SAV"), 2))
      << host.error << "\n"
      << srvt_ReadText(srvt_Cwd() + "/__server.log");
  cm_Command set_time = SysMessage(3, 0);
  cm_Set32(&set_time, 17, 9);
  cm_Set16(&set_time, 21, 12);
  cm_Command leave = SysMessage(10, 0);
  cm_Set32(&leave, 17, 4711);
  cm_Set32(&leave, 33, 1);
  const cm_Command marker = srv_raw::Message(srv_raw::kType);
  for (cm_Command m : {set_time, leave}) {
    const int sub = m.Data[0];
    SCOPED_TRACE("subtype " + std::to_string(sub));
    // The other player's copy goes back to it alone as rejected.
    m.RequIndex = 21;
    ASSERT_TRUE(host.conn[1].Send(m) && host.conn[1].Send(marker));
    std::vector<cm_Command> got = UpToMarker(host.conn[1]);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Type, cmdt_REJECTED);
    EXPECT_EQ(int(got[0].RequIndex), 21);
    EXPECT_TRUE(UpToMarker(host.conn[0]).empty());
    // The hosting player's reaches both; the session went on.
    m.RequIndex = 31;
    ASSERT_TRUE(host.conn[0].Send(m) && host.conn[0].Send(marker));
    for (int i = 0; i < 2; ++i) {
      got = UpToMarker(host.conn[i]);
      ASSERT_EQ(got.size(), 1u) << i;
      EXPECT_EQ(got[0].Type, cmdt_SYS_MESSAGE) << i;
      EXPECT_EQ(int(got[0].Data[0]), sub) << i;
      EXPECT_EQ(int(got[0].RequIndex), i == 0 ? 31 : -1) << i;
    }
  }
  host.Stop();
  const std::string log = srvt_ReadText(srvt_Cwd() + "/__server.log");
  EXPECT_NE(log.find("System message 3 from connection nr 1 refused"), std::string::npos);
  EXPECT_NE(log.find("System message 10 from connection nr 1 refused"), std::string::npos);
}

}  // namespace
