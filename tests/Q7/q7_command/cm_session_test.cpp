// Session commands on a small model: the game tick and its steps, the system
// messages, flags, return to the loop, chat and the game transfer buffer.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cm_fixture.h"
#include "gm_fixture.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "tb.h"

using namespace cm_fixture;

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}
void Call(const std::string& s) { Calls().push_back(s); }

GameTime Time(int32_t round, uint16_t hour, int32_t minute = 0, int32_t second = 0) {
  return GameTime{round, hour, minute, second};
}

bool Same(const GameTime& a, const GameTime& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ClockProc() {}

class CmSessionTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    cm_Hk = cm_Hooks{};
    cm_SessionHk = cm_SessionHooks{};
    cm_TickStep = cm_TickSteps{};
    for (int sw : {CM_UPDATE_HE, CM_UPDATE_SIM, CM_UPDATE_AI}) cm_SetTickSwitch(sw, 1);
    cm_ResetSessionState();
    cm_GameSpeed = 2;
    cm_EndingPlayer = -1;
    Calls().clear();
    cm_Open();
    for (Spieler& p : gm_Spieler) {
      p = Spieler{};
      p.slot = GM_FREE_SLOT;
      p.id = -1;
    }
    AddPerson(3, 4711);
    AddPerson(7, 4712);
    gm_LocalPlayerSlot = 3;
    gm_CurrentTime = Time(10, 8);
  }
  void TearDown() override {
    cm_FreeLoadBuf();
    cm_Hk = cm_Hooks{};
    cm_SessionHk = cm_SessionHooks{};
    cm_TickStep = cm_TickSteps{};
    gm_LocalPlayerSlot = 0;
    GmTest::TearDown();
  }

  static void AddPerson(int slot, int32_t id) {
    gm_Spieler[slot].slot = static_cast<uint16_t>(slot);
    gm_Spieler[slot].id = id;
  }

  // Requests a system message with ints at payload offsets 17, 21, ... (the
  // offsets given), runs one pass and gives the status.
  using Fields = std::vector<std::pair<int, int32_t>>;
  static int Sys(int sub, const Fields& fields) {
    uint8_t data[CM_SYSMSG_DATA] = {};
    for (const auto& f : fields) std::memcpy(data + f.first - 17, &f.second, 4);
    const int r = cm_RequestSysMessage(sub, data);
    EXPECT_GE(r, 0);
    Pass();
    return cm_GetRequestStatus(r);
  }

  // A copy relayed by the host for another player's request: no status entry.
  static void Relay(cm_Command c) {
    c.RequIndex = -1;
    c.Sender = 2;
    c.Count = 999;
    ASSERT_EQ(cm_QueueForExecution(&c), 0);
    cm_ExecCommand();
  }

  static cm_Command TickMsg(const GameTime& t) {
    cm_Command c = Blank(cmdt_GAME_TICK);
    std::memcpy(c.Data, &t, sizeof t);
    return c;
  }

  static void RecordingSteps() {
    cm_TickStep.he_RunAll = [] { Call("he"); };
    cm_TickStep.sim_UpdateEinwohner = [] { Call("einwohner"); };
    cm_TickStep.sim_CalcKapazitaeten = [] { Call("kapazitaeten"); };
    cm_TickStep.ai_UpdateAllDesires = [] { Call("desires"); };
    cm_TickStep.ai_ClearTickScratch = [] { Call("scratch"); };
    cm_TickStep.ai_ResetTradeCounter = [] { Call("trade"); };
    cm_TickStep.ai_CalcMeister = [](Spieler* p) { Call("meister" + std::to_string(p->id)); };
    cm_TickStep.ai_SchedulePlayers = [] { Call("schedule"); };
    cm_TickStep.ob_UpdateUseObjTimers = [] { Call("useobj"); };
    cm_TickStep.sv_UpdateWorkplaceFlags = [] { Call("workplace"); };
  }
};

// ---- the game tick ---------------------------------------------------------

TEST_F(CmSessionTest, TickSetsTheTimeAndRunsEveryStepInOrder) {
  RecordingSteps();
  const GameTime t = Time(10, 8, 1);
  const int r = cm_RequestGameTick(&t);
  ASSERT_GE(r, 0);
  EXPECT_EQ(+cm_RequestRing[r].Length, 30);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  EXPECT_TRUE(Same(gm_CurrentTime, t));
  const std::vector<std::string> order = {"he",    "einwohner",  "kapazitaeten", "desires",  "scratch", "trade",
                                          "meister4711", "meister4712", "schedule", "useobj", "workplace"};
  EXPECT_EQ(Calls(), order);
}

TEST_F(CmSessionTest, TickThatIsNotLaterChangesNothing) {
  RecordingSteps();
  const GameTime t = Time(10, 9);
  Relay(TickMsg(t));
  ASSERT_TRUE(Same(gm_CurrentTime, t));
  Calls().clear();
  // The same time again, and an earlier one: nothing runs.
  Relay(TickMsg(t));
  Relay(TickMsg(Time(10, 8, 59, 59)));
  Relay(TickMsg(Time(9, 23)));
  EXPECT_TRUE(Same(gm_CurrentTime, t));
  EXPECT_TRUE(Calls().empty());
  // No request is filed for them either; a later second is.
  EXPECT_EQ(cm_RequestGameTick(&t), -1);
  const GameTime earlier = Time(10, 8);
  EXPECT_EQ(cm_RequestGameTick(&earlier), -1);
  const GameTime later = Time(10, 9, 0, 1);
  EXPECT_GE(cm_RequestGameTick(&later), 0);
}

TEST_F(CmSessionTest, SwitchesGateTheirSteps) {
  RecordingSteps();
  const struct {
    int off;  // the switch turned off, -1 none
    std::vector<std::string> runs;
  } cases[] = {
      {CM_UPDATE_HE,
       {"einwohner", "kapazitaeten", "desires", "scratch", "trade", "meister4711", "meister4712", "schedule", "useobj",
        "workplace"}},
      {CM_UPDATE_SIM,
       {"he", "desires", "scratch", "trade", "meister4711", "meister4712", "schedule", "useobj", "workplace"}},
      {CM_UPDATE_AI, {"he", "einwohner", "kapazitaeten", "scratch", "useobj", "workplace"}},
  };
  int minute = 1;
  for (const auto& c : cases) {
    for (int sw : {CM_UPDATE_HE, CM_UPDATE_SIM, CM_UPDATE_AI}) cm_SetTickSwitch(sw, sw != c.off);
    EXPECT_EQ(cm_GetTickSwitch(c.off), 0);
    Calls().clear();
    Relay(TickMsg(Time(10, 8, minute++)));
    EXPECT_EQ(Calls(), c.runs) << "switch " << c.off;
  }
  // Empty steps are skipped.
  cm_TickStep = cm_TickSteps{};
  Relay(TickMsg(Time(10, 8, minute)));
  EXPECT_EQ(+gm_CurrentTime.minute, minute);
}

TEST_F(CmSessionTest, TickWithATimeOfDayTheGameCannotHaveIsRefused) {
  LogFiles logs;
  RecordingSteps();
  for (const GameTime& bad : {Time(10, 24), Time(11, 9, 60), Time(11, 9, 0, -1), Time(11, 9, -5)}) {
    cm_Command c = TickMsg(bad);
    const int r = cm_Request(&c);
    Pass();
    EXPECT_EQ(cm_GetRequestStatus(r), 2);
  }
  EXPECT_TRUE(Same(gm_CurrentTime, Time(10, 8)));
  EXPECT_TRUE(Calls().empty());
  EXPECT_NE(LogFiles::Text().find("cm_ExGameTick(): time 10 24:0:0"), std::string::npos);
}

// ---- system messages ---------------------------------------------------------

TEST_F(CmSessionTest, SubtypesThatKeepState) {
  const struct {
    int sub;
    Fields fields;
    std::function<bool()> holds;
  } cases[] = {
      {2, {{17, 1}}, [] { return cm_GetDayEnd() == 1 && cm_GetNetRoleFlags() == (0x01 | 0x08); }},
      {2, {{17, 0}}, [] { return cm_GetNetRoleFlags() == (0x01 | 0x10); }},
      {5, {{17, 1234}}, [] { return cm_GetRoundWait() == 0; }},
      {6, {{17, 0x0103}}, [] { return cm_GetMachineCount() == 3; }},  // a byte
      {7, {{17, -7}}, [] { return cm_GetMachineIndex() == -7; }},
      {9, {{17, 0x0105}, {21, 42}}, [] { return cm_GetMissionMode() == 5 && cm_GetHistoryNumber() == 42; }},
      {19, {{17, 4712}}, [] { return cm_EndingPlayer == 4712; }},
      {1, {}, [] { return true; }},
      {11, {}, [] { return true; }},
      {77, {{17, 5}}, [] { return true; }},  // any other subtype: nothing
  };
  cm_SetNetRoleFlags(0x01 | 0x10);
  cm_SetRoundWait(1);
  for (const auto& c : cases) {
    EXPECT_EQ(Sys(c.sub, c.fields), 1) << c.sub;
    EXPECT_TRUE(c.holds()) << c.sub;
  }
  cm_ClearDayEnd();
  EXPECT_EQ(cm_GetDayEnd(), 0);
  cm_ResetSessionState();
  EXPECT_EQ(cm_GetMissionEndLock(), -1);
  EXPECT_EQ(cm_GetMissionMode(), 255);
  EXPECT_EQ(cm_GetMachineCount(), 0);
}

TEST_F(CmSessionTest, SubtypesThatCallOtherSubsystems) {
  static GameTime weather_time;
  static int weather_flag;
  static int32_t banner;
  cm_SessionHk.sv_SetupWeather = [](const GameTime* t, int flag) {
    weather_time = *t;
    weather_flag = flag;
    // The generator is seeded before the weather draws.
    Call("weather " + std::to_string(pl_rand()));
  };
  cm_SessionHk.d3sm_BuildTownMap = [] { Call("map"); };
  cm_SessionHk.ch_ForgetTownUniverse = [] { Call("characters"); };
  cm_SessionHk.sv_UpdateBannerColors = [](int32_t id) { banner = id; };

  pl_srand(99);
  const int first = pl_rand();
  EXPECT_EQ(Sys(0, {{17, 12}, {21, 99}}), 1);
  EXPECT_TRUE(Same(weather_time, Time(12, 0)));
  EXPECT_EQ(weather_flag, 1);
  EXPECT_EQ(Sys(12, {}), 1);
  EXPECT_EQ(Sys(13, {{17, 4712}}), 1);
  EXPECT_EQ(banner, 4712);
  const std::vector<std::string> calls = {"weather " + std::to_string(first), "map", "characters"};
  EXPECT_EQ(Calls(), calls);

  // Subtype 5 seeds the same generator.
  EXPECT_EQ(Sys(5, {{17, 99}}), 1);
  EXPECT_EQ(pl_rand(), first);
}

TEST_F(CmSessionTest, SetTimePausesTheClockProcedureDuringTheChange) {
  static int paused_during;
  static GameTime clock;
  ASSERT_EQ(tb_OpenFunction(ClockProc, 71), 1);
  cm_SessionHk.main_GameClockProc = ClockProc;
  cm_SessionHk.main_SetGameClock = [](const GameTime* t) {
    clock = *t;
    paused_during = tb_IsFunctionPaused(ClockProc);
  };
  auto set_time = [](const GameTime& t) {
    uint8_t data[CM_SYSMSG_DATA] = {};
    std::memcpy(data, &t, sizeof t);
    const int r = cm_RequestSysMessage(3, data);
    Pass();
    return cm_GetRequestStatus(r);
  };
  // Running: paused while set, running again after.
  EXPECT_EQ(set_time(Time(11, 6)), 1);
  EXPECT_TRUE(Same(gm_CurrentTime, Time(11, 6)));
  EXPECT_TRUE(Same(clock, Time(11, 6)));
  EXPECT_EQ(paused_during, 1);
  EXPECT_EQ(tb_IsFunctionPaused(ClockProc), 0);
  // Paused before: it stays paused. The time may also go back.
  tb_PauseFunction(ClockProc, 1);
  EXPECT_EQ(set_time(Time(11, 5, 30, 15)), 1);
  EXPECT_TRUE(Same(gm_CurrentTime, Time(11, 5, 30, 15)));
  EXPECT_EQ(tb_IsFunctionPaused(ClockProc), 1);
  // A time of day the game cannot have changes neither clock.
  {
    LogFiles logs;
    EXPECT_EQ(set_time(Time(12, 25)), 2);
    EXPECT_NE(LogFiles::Text().find("cm_ExSysMessage(): time 12 25:0:0"), std::string::npos);
  }
  EXPECT_TRUE(Same(gm_CurrentTime, Time(11, 5, 30, 15)));
  EXPECT_TRUE(Same(clock, Time(11, 5, 30, 15)));
  tb_CloseFunction(ClockProc);
}

TEST_F(CmSessionTest, EnterBuildingTakesTheRoomsPrototype) {
  static GebaeudeINST* entered;
  static int prot;
  cm_SessionHk.init_EnterGebaeude = [](GebaeudeINST* g, int p) {
    entered = g;
    prot = p;
  };
  lpGebaeudeINST[2].prot = 1;
  lpGebaeudeINST[2].id = 900;
  lpObjekteINST[0].prot = 40;
  lpObjekteINST[0].id = 901;
  gm_ObjectCount = 1;

  EXPECT_EQ(Sys(4, {{17, 900}, {21, 901}}), 1);
  EXPECT_EQ(entered, &lpGebaeudeINST[2]);
  EXPECT_EQ(prot, 40);
  EXPECT_EQ(Sys(4, {{17, 900}, {21, 555}}), 1);  // no such room: the outer area
  EXPECT_EQ(prot, 253);
  entered = nullptr;
  EXPECT_EQ(Sys(4, {{17, 555}, {21, 901}}), 1);  // no such building: nothing
  EXPECT_EQ(entered, nullptr);
  // A placeholder is the building that was created last.
  cm_LastBuilding = 900;
  EXPECT_EQ(Sys(4, {{17, -3}, {21, 901}}), 1);
  EXPECT_EQ(entered, &lpGebaeudeINST[2]);
  cm_LastBuilding = -1;
}

TEST_F(CmSessionTest, MissionEndLock) {
  static int leave;
  static Spieler* fixed_for;
  static int32_t fixed;
  cm_Hk.main_SetLeaveGame = [] { ++leave; };
  cm_SessionHk.mis_SetFixedMission = [](Spieler* p, int32_t m) {
    fixed_for = p;
    fixed = m;
  };
  EXPECT_EQ(Sys(8, {{17, 4712}}), 1);
  EXPECT_EQ(cm_GetMissionEndLock(), 4712);
  // Held by another: refused, the lock stays.
  EXPECT_EQ(Sys(8, {{17, 4711}}), 2);
  EXPECT_EQ(cm_GetMissionEndLock(), 4712);
  // Released only by its holder.
  EXPECT_EQ(Sys(10, {{17, 4711}}), 2);
  EXPECT_EQ(cm_GetMissionEndLock(), 4712);
  EXPECT_EQ(Sys(10, {{17, 4712}}), 1);
  EXPECT_EQ(cm_GetMissionEndLock(), -1);
  // A person that does not exist cannot claim it; a placeholder names the last person made.
  EXPECT_EQ(Sys(8, {{17, 555}}), 2);
  EXPECT_EQ(cm_GetMissionEndLock(), -1);
  cm_LastPerson = 4711;
  EXPECT_EQ(Sys(8, {{17, -2}}), 1);
  EXPECT_EQ(cm_GetMissionEndLock(), 4711);
  cm_LastPerson = -1;
  EXPECT_EQ(leave, 0);
  EXPECT_EQ(fixed_for, nullptr);

  // Leaving the game, and in mission mode 5 the local player's fixed mission.
  cm_SetMissionMode(5);
  EXPECT_EQ(Sys(10, {{17, 4711}, {33, 1}, {49, 17}}), 1);
  EXPECT_EQ(leave, 1);
  EXPECT_EQ(fixed_for, &gm_Spieler[3]);
  EXPECT_EQ(fixed, 17);
  cm_SetMissionMode(255);
  fixed_for = nullptr;
  EXPECT_EQ(Sys(10, {{17, 4711}, {33, 0}, {49, 17}}), 2);  // nobody holds it now
  EXPECT_EQ(leave, 1);
  EXPECT_EQ(fixed_for, nullptr);
}

TEST_F(CmSessionTest, NetworkSaveRequestAndTable) {
  uint8_t data[CM_SYSMSG_DATA] = {};
  const int32_t slot = 3;
  std::memcpy(data, &slot, 4);
  std::strcpy(reinterpret_cast<char*>(data) + 4, "Abend 3");
  int r = cm_RequestSysMessage(15, data);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  int32_t id = 0;
  char name[CM_NETSAVE_NAME];
  ASSERT_EQ(cm_GetNetSaveRequest(&id, name), 1);
  EXPECT_EQ(id, 3);
  EXPECT_STREQ(name, "Abend 3");

  // A name that would leave the save folder is refused and the request kept.
  {
    LogFiles logs;
    for (const char* bad : {"../x", "a/b", "a\\b", "C:x", ".."}) {
      std::memset(data + 4, 0, CM_SYSMSG_DATA - 4);
      std::strcpy(reinterpret_cast<char*>(data) + 4, bad);
      r = cm_RequestSysMessage(15, data);
      Pass();
      EXPECT_EQ(cm_GetRequestStatus(r), 2) << bad;
    }
    EXPECT_NE(LogFiles::Text().find("network save name \"../x\""), std::string::npos);
  }
  ASSERT_EQ(cm_GetNetSaveRequest(&id, name), 1);
  EXPECT_STREQ(name, "Abend 3");
  // A name without its end is cut at the payload's end.
  std::memset(data + 4, 'n', CM_SYSMSG_DATA - 4);
  r = cm_RequestSysMessage(15, data);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  cm_GetNetSaveRequest(&id, name);
  EXPECT_EQ(std::strlen(name), static_cast<size_t>(CM_NETSAVE_NAME - 1));
  cm_ClearNetSaveRequest();
  EXPECT_EQ(cm_GetNetSaveRequest(&id, name), 0);

  // A slot outside the 16 save slots is refused.
  for (int32_t bad : {-1, 16}) {
    std::memcpy(data, &bad, 4);
    std::strcpy(reinterpret_cast<char*>(data) + 4, "Abend 4");
    r = cm_RequestSysMessage(15, data);
    Pass();
    EXPECT_EQ(cm_GetRequestStatus(r), 2) << bad;
  }

  // Answers of human players fill the first free of 8 slots; a ninth is not
  // kept; a second answer of one player and answers for computer players or
  // unknown ids are ignored.
  for (int i = 0; i < 9; ++i) {
    AddPerson(20 + i, 100 + i);
    gm_Spieler[20 + i].playermode = 6;
  }
  gm_Spieler[7].playermode = 3;  // 4712, a computer player
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Sys(16, {{17, 100 + i}, {21, 7 * i}}), 1);
  const int32_t(*table)[2] = cm_GetNetSaveTable();
  for (int i = 0; i < CM_NETSAVE_SLOTS; ++i) {
    EXPECT_EQ(table[i][0], 100 + i);
    EXPECT_EQ(table[i][1], 7 * i);
  }
  cm_ClearNetSaveTable();
  EXPECT_EQ(table[0][0], -1);
  EXPECT_EQ(Sys(16, {{17, 101}, {21, 6}}), 1);
  EXPECT_EQ(Sys(16, {{17, 101}, {21, 9}}), 2);   // the same player again
  EXPECT_EQ(Sys(16, {{17, 4712}, {21, 9}}), 2);  // a computer player
  EXPECT_EQ(Sys(16, {{17, 999}, {21, 9}}), 2);   // nobody
  EXPECT_EQ(table[0][0], 101);
  EXPECT_EQ(table[0][1], 6);
  EXPECT_EQ(table[1][0], -1);
}

TEST_F(CmSessionTest, FinishedCutsceneAnswers) {
  static int32_t current;
  cm_SessionHk.cut_GetLocalCutscene = [] { return current; };
  const struct {
    int local_slot;
    int32_t current, id;
    int counts;
  } cases[] = {
      {3, 5, 5, 0},    // the local player is in that cutscene
      {3, 5, 6, 1},    // in another one
      {3, -1, 6, 1},   // in none
      {3, 5, -1, 1},   // -1 counts on every machine
      {5, -1, 6, 0},   // no local player
      {5, -1, -1, 1},
  };
  for (const auto& c : cases) {
    gm_LocalPlayerSlot = c.local_slot;
    current = c.current;
    cm_SetCutsceneAnswers(0);
    EXPECT_EQ(Sys(17, {{17, c.id}}), 1);
    EXPECT_EQ(cm_GetCutsceneAnswers(), c.counts) << c.local_slot << " " << c.current << " " << c.id;
  }
}

TEST_F(CmSessionTest, GameSpeed) {
  static std::vector<int> shown;
  static int applied;
  shown.clear();
  applied = 0;
  cm_SessionHk.sv_ShowGameSpeed = [](int speed) { shown.push_back(speed); };
  cm_SessionHk.menu_ApplyControlSettings = [] { ++applied; };
  EXPECT_EQ(Sys(18, {{17, 7}}), 1);
  EXPECT_EQ(cm_GameSpeed, 4);
  EXPECT_EQ(Sys(18, {{17, 1}}), 1);
  EXPECT_EQ(cm_GetGameSpeed(), 1);
  EXPECT_EQ(shown, (std::vector<int>{4, 1}));
  EXPECT_EQ(applied, 2);
  // A negative index names no speed.
  LogFiles logs;
  EXPECT_EQ(Sys(18, {{17, -1}}), 2);
  EXPECT_EQ(cm_GameSpeed, 1);
  EXPECT_EQ(applied, 2);
  EXPECT_NE(LogFiles::Text().find("game speed -1"), std::string::npos);
}

TEST_F(CmSessionTest, SysMessageRequest) {
  // The data goes after the subtype, the rest stays zero; too long data is cut.
  const int32_t v = 0x11223344;
  int r = cm_RequestSysMessage(16, &v, 4);
  ASSERT_GE(r, 0);
  const cm_Command& c = cm_RequestRing[r];
  EXPECT_EQ(c.Type, cmdt_SYS_MESSAGE);
  EXPECT_EQ(+c.Length, 141);
  EXPECT_EQ(cm_Get8(&c, 16), 16);
  EXPECT_EQ(cm_Get32(&c, 17), v);
  for (int i = 21; i < 145; ++i) EXPECT_EQ(cm_Get8(&c, i), 0) << i;
  uint8_t big[200];
  std::memset(big, 0x5A, sizeof big);
  r = cm_RequestSysMessage(15, big, sizeof big);
  ASSERT_GE(r, 0);
  EXPECT_EQ(cm_Get8(&cm_RequestRing[r], 140), 0x5A);
  EXPECT_EQ(cm_Get8(&cm_RequestRing[r], 141), 0);
  r = cm_RequestSysMessage(14, nullptr);
  EXPECT_EQ(+cm_RequestRing[r].Length, 17);
  EXPECT_EQ(cm_RequestSysMessage(256, nullptr), -1);
  EXPECT_EQ(cm_RequestSysMessage(-1, nullptr), -1);
  EXPECT_EQ(cm_RequestSysMessage(1, &v, -1), -1);
  Pass();
}

// ---- flags, return to the loop --------------------------------------------

TEST_F(CmSessionTest, SetFlagsOrsAByteAndReturnToLoopEndsTheModalLoops) {
  static int returns;
  cm_Hk.sv_ReturnToGameLoop = [] { ++returns; };
  cm_SetNetRoleFlags(0x100);
  cm_Command f = Blank(cmdt_SET_FLAGS);
  cm_Set8(&f, 16, 0x09);
  Relay(f);
  EXPECT_EQ(cm_GetNetRoleFlags(), 0x109);
  cm_Set8(&f, 16, 0x12);
  Relay(f);
  EXPECT_EQ(cm_GetNetRoleFlags(), 0x11B);

  Relay(Blank(cmdt_RETURN_TO_LOOP));
  EXPECT_EQ(returns, 1);
  cm_Command own = Blank(cmdt_RETURN_TO_LOOP);
  const int r = cm_Request(&own);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  EXPECT_EQ(returns, 2);
}

// ---- chat ------------------------------------------------------------------

// Six breaks: whatever the console held, the next line empties it first.
void PrimeConsole() {
  const int32_t me[8] = {4711, -1, -1, -1, -1, -1, -1, -1};
  cm_RequestChatMessage(me, "$A$A$A$A$A$A");
  Pass();
}

TEST_F(CmSessionTest, ChatReachesRecipientsAndTheSender) {
  PrimeConsole();
  auto chat_to = [](std::initializer_list<int32_t> ids, const char* text) {
    cm_Command c = Blank(cmdt_CHAT_MESSAGE);
    int i = 0;
    for (int32_t id : ids) cm_Set32(&c, 16 + 4 * i++, id);
    for (; i < 8; ++i) cm_Set32(&c, 16 + 4 * i, -1);
    std::strcpy(reinterpret_cast<char*>(&c) + 48, text);
    return c;
  };
  const int32_t others[8] = {4712, -1, -1, -1, -1, -1, -1, -1};
  int r = cm_RequestChatMessage(others, "x$A$A$A$A$A$A");
  ASSERT_GE(r, 0);
  EXPECT_EQ(+cm_RequestRing[r].Length, 144);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  EXPECT_STREQ(cm_GetChatConsole(), "x$A$A$A$A$A$A");

  // To others only: on this machine, whose player is not a recipient, nothing.
  cm_SetChatTicks(0);
  Relay(chat_to({4712, 4713}, "fuer euch$A"));
  EXPECT_STREQ(cm_GetChatConsole(), "");  // emptied past 5 breaks, nothing added
  EXPECT_EQ(cm_GetChatTicks(), 0u);
  // To this machine's player.
  Relay(chat_to({4712, 4711}, "Hallo$A"));
  EXPECT_STREQ(cm_GetChatConsole(), "Hallo$A");
  EXPECT_EQ(cm_GetChatTicks(), tb_Ticks.load());
  // The sender's own line to others is shown on its machine.
  r = cm_RequestChatMessage(others, "Gruss$A");
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  EXPECT_STREQ(cm_GetChatConsole(), "Hallo$AGruss$A");
  // Without a local player only own lines arrive.
  gm_LocalPlayerSlot = 5;
  Relay(chat_to({-1}, "niemand$A"));
  EXPECT_STREQ(cm_GetChatConsole(), "Hallo$AGruss$A");
}

TEST_F(CmSessionTest, ChatTextIsBoundedByItsFieldAndTheConsole) {
  const int32_t me[8] = {4711, -1, -1, -1, -1, -1, -1, -1};
  PrimeConsole();
  // A text without its end: at most the field's 96 bytes.
  cm_Command c = Blank(cmdt_CHAT_MESSAGE);
  cm_Set32(&c, 16, 4711);
  std::memset(reinterpret_cast<char*>(&c) + 48, 'a', CM_CHAT_TEXT);
  Relay(c);
  EXPECT_EQ(std::strlen(cm_GetChatConsole()), static_cast<size_t>(CM_CHAT_TEXT));
  // Lines without breaks never overflow the console: a line that does not
  // fit starts it again.
  for (int i = 0; i < 40; ++i) Relay(c);
  const size_t n = std::strlen(cm_GetChatConsole());
  EXPECT_LT(n, static_cast<size_t>(CM_CHAT_CONSOLE));
  EXPECT_EQ(n % CM_CHAT_TEXT, 0u);
  // The request cuts a long text to 95 characters.
  const std::string long_text(200, 'b');
  const int r = cm_RequestChatMessage(me, long_text.c_str());
  EXPECT_EQ(cm_Get8(&cm_RequestRing[r], 48 + 94), 'b');
  EXPECT_EQ(cm_Get8(&cm_RequestRing[r], 48 + 95), 0);
  EXPECT_EQ(cm_Get32(&cm_RequestRing[r], 20), -1);
  Pass();
}

// ---- the game transfer buffer ------------------------------------------------

TEST_F(CmSessionTest, TransferBufferIsFilledByBlocks) {
  const int blocks_before = m_GetTotals().cur_blocks;
  int r = cm_RequestAllocLoadBuf(3 * 128);
  ASSERT_GE(r, 0);
  EXPECT_EQ(+cm_RequestRing[r].Length, 20);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  int32_t size = 0, received = -1;
  ASSERT_NE(cm_GetLoadBuf(&size, &received), nullptr);
  EXPECT_EQ(size, 384);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks_before + 1);

  uint8_t block[128];
  std::vector<int> requests;
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 128; ++i) block[i] = static_cast<uint8_t>(b * 10 + i);
    requests.push_back(cm_RequestLoadBufBlock(block));
  }
  {
    LogFiles logs;
    Pass();
    EXPECT_NE(LogFiles::Text().find("beyond the announced size dropped"), std::string::npos);
  }
  EXPECT_EQ(cm_GetRequestStatus(requests[0]), 1);
  EXPECT_EQ(cm_GetRequestStatus(requests[2]), 1);
  EXPECT_EQ(cm_GetRequestStatus(requests[3]), 2);  // would end beyond 384
  const uint8_t* data = cm_GetLoadBuf(&size, &received);
  EXPECT_EQ(received, 384);
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 128; ++i) ASSERT_EQ(data[b * 128 + i], static_cast<uint8_t>(b * 10 + i)) << b << " " << i;

  // A second announcement replaces the first buffer without losing it.
  r = cm_RequestAllocLoadBuf(128);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  cm_GetLoadBuf(&size, &received);
  EXPECT_EQ(size, 128);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks_before + 1);
  cm_FreeLoadBuf();
  EXPECT_EQ(cm_GetLoadBuf(&size, &received), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks_before);
  EXPECT_EQ(cm_RequestLoadBufBlock(nullptr), -1);
}

TEST_F(CmSessionTest, TransferSizesThatCannotBeAGameAreRefused) {
  LogFiles logs;
  int r = cm_RequestAllocLoadBuf(256);
  Pass();
  ASSERT_EQ(cm_GetRequestStatus(r), 1);
  for (int32_t bad : {-1, 0, CM_LOADBUF_MAX + 1, INT32_MIN}) {
    r = cm_RequestAllocLoadBuf(bad);
    Pass();
    EXPECT_EQ(cm_GetRequestStatus(r), 2) << bad;
  }
  // The buffer announced before stays as it was.
  int32_t size = 0, received = 0;
  EXPECT_NE(cm_GetLoadBuf(&size, &received), nullptr);
  EXPECT_EQ(size, 256);
  EXPECT_NE(LogFiles::Text().find("cm_ExAllocLoadBuf(): size -1"), std::string::npos);
  cm_FreeLoadBuf();
  // Without a buffer every block is dropped.
  uint8_t block[128] = {1};
  r = cm_RequestLoadBufBlock(block);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 2);
}

}  // namespace
