// Game time: carries, comparisons, the calendar, working and day minutes.
#include <gtest/gtest.h>

#include "gm.h"
#include "gm_services.h"

namespace {

// Checks game time arithmetic against tables of cases: adding with carries, setting the time of
// day, comparing, the calendar, and two ways of counting minutes within daily hours. T builds the
// times and Is compares the four fields, reporting the value found. The fixture resets the service
// table around each test; only the tutorial mode needs a service, a fake that returns g_mode.
// Tables run under SCOPED_TRACE, so a failure names its case.
GameTime T(int32_t round, int hour, int minute, int second = 0) {
  GameTime t;
  t.round = round;
  t.hour = static_cast<uint16_t>(hour);
  t.minute = minute;
  t.second = second;
  return t;
}

// Global because Mode takes no arguments; a test can change it after installing the fake.
uint8_t g_mode;
uint8_t Mode() { return g_mode; }

struct GmTime : ::testing::Test {
  void SetUp() override {
    gm_Svc = gm_Services{};
    g_mode = 0;
  }
  // Without this reset a mode installed by Tutorial would stay in the global table after the test.
  void TearDown() override { gm_Svc = gm_Services{}; }
  void Tutorial() {
    // Bit 0x80 makes the difference: with 0x04 alone working hours are counted again.
    g_mode = 0x80 | 0x04;
    gm_Svc.main_GetGameMode = Mode;
  }
};

::testing::AssertionResult Is(const GameTime& t, int32_t round, int hour, int minute, int second) {
  // Compares the raw fields without normalising, so 24:00 would not equal 0:00 of the next round.
  if (t.round == round && t.hour == hour && t.minute == minute && t.second == second)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << +t.round << " " << +t.hour << ":" << +t.minute << ":"
                                       << +t.second;
}

}  // namespace

TEST_F(GmTime, AddCarriesInBothDirections) {
  const struct {
    GameTime start;
    int h, m, s;
    GameTime want;
  } cases[] = {
      {T(5, 20, 0), 30, 0, 0, T(7, 2, 0)},
      {T(5, 0, 0), -1, 0, 0, T(4, 23, 0)},
      {T(5, 0, 0), -25, 0, 0, T(3, 23, 0)},
      {T(5, 0, 0), -24, 0, 0, T(4, 0, 0)},
      {T(5, 0, 0), -48, 0, 0, T(3, 0, 0)},
      {T(0, 3, 0), -4, 0, 0, T(-1, 23, 0)},
      {T(5, 10, 59, 59), 0, 0, 1, T(5, 11, 0, 0)},
      {T(5, 23, 59, 59), 0, 0, 1, T(6, 0, 0, 0)},
      {T(5, 23, 30), 0, 90, 0, T(6, 1, 0)},
      {T(5, 12, 0), 0, 0, 3600 * 25, T(6, 13, 0)},
      {T(5, 12, 0), 1, 61, 61, T(5, 14, 2, 1)},
      {T(5, 12, 0), 24 * 1000, 0, 0, T(1005, 12, 0)},
      // A stored hour above 23 (set from a low byte) is brought into the day.
      {T(5, 44, 0), 0, 0, 0, T(6, 20, 0)},
      // Negative minutes and seconds borrow from the next field up.
      {T(5, 10, 0, 0), 0, 0, -1, T(5, 9, 59, 59)},
      {T(5, 0, 0, 0), 0, -1, 0, T(4, 23, 59, 0)},
  };
  // Carries run from seconds up to rounds: 12:00 plus 1h 61m 61s leaves 1 second, then 62 minutes
  // become 2, then 12 + 1 + 1 hours give 14:02:01. Going back, 0:00 minus 25 hours must land on
  // 23:00 two rounds earlier, so the hour never turns negative.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << +c.start.round << " " << +c.start.hour << ":" << +c.start.minute << " + "
                                      << c.h << "h " << c.m << "m " << c.s << "s");
    GameTime t = c.start;
    gm_AddGameTime(&t, c.h, c.m, c.s);
    EXPECT_TRUE(Is(t, c.want.round, c.want.hour, c.want.minute, c.want.second));
    GameTime u = c.start;
    // The extra argument 12345 must not affect the result.
    gm_AddGameTimeHMS(&u, 12345, c.h, c.m, c.s);
    EXPECT_TRUE(Is(u, c.want.round, c.want.hour, c.want.minute, c.want.second));
  }
}

TEST_F(GmTime, SetTimeOfDayKeepsLowBytes) {
  GameTime t = T(17, 5, 5, 5);
  // Each value is cut to its low byte: 300 becomes 44 and 263 becomes 7. Nothing carries, so 61
  // seconds stay and the round remains 17.
  gm_SetTimeOfDay(&t, 300, 256 + 7, 61);
  EXPECT_TRUE(Is(t, 17, 44, 7, 61));
  gm_SetTimeOfDay(&t, -1, 0, 255);
  EXPECT_TRUE(Is(t, 17, 255, 0, 255));
}

TEST_F(GmTime, CompareAndMinutesBetween) {
  const struct {
    GameTime a, b;
    int cmp, minutes;
  } cases[] = {
      {T(3, 10, 20, 5), T(3, 10, 20, 6), -1, 0},  // seconds only order, minutes ignore them
      {T(3, 10, 20, 6), T(3, 10, 20, 5), 1, 0},
      {T(3, 10, 20, 5), T(3, 10, 20, 5), 0, 0},
      {T(3, 23, 59, 59), T(4, 0, 0, 0), -1, 1},
      {T(4, 0, 0), T(3, 23, 0), 1, -60},
      {T(-2, 12, 0), T(1, 12, 0), -1, 3 * 24 * 60},
      {T(2, 8, 30), T(2, 7, 45), 1, -45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << +c.a.round << " " << +c.a.hour << ":" << +c.a.minute << ":" << +c.a.second);
    EXPECT_EQ(gm_CompareTime(&c.a, &c.b), c.cmp);
    // Counts from a to b, so it is negative when b is earlier. Seconds are dropped before
    // subtracting: 23:59:59 to 0:00:00 is one minute, though only a second passes.
    EXPECT_EQ(gm_MinutesBetween(&c.a, &c.b), c.minutes);
  }
}

TEST_F(GmTime, CalendarAndSeasons) {
  const struct {
    int32_t round;
    int year, month, season;
  } cases[] = {
      {0, 1400, 1, 0}, {1, 1401, 4, 1}, {2, 1402, 7, 2}, {3, 1403, 10, 3}, {5, 1405, 4, 1},
      {-1, 1399, 10, 3},  // rounds before the start (birth dates) keep a real season
      {-6, 1394, 7, 2},
      {70000, (70000 & 0xFFFF) + 1400, 1, 0},  // the year holds the round's low 16 bits
  };
  // A round is one year and one season, with month 1 + 3 * season. Round -6 gives season 2, month
  // 7 and year 1394; a plain remainder in C++ would be -2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.round);
    // 300 % 256 is 44, an hour outside the day, which the calendar date must pass on unchanged.
    GameTime t = T(c.round, 300 % 256, 59, 33);
    GameDate d;
    gm_GetCalendarDate(&t, &d);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.year, static_cast<int16_t>(c.year));
    EXPECT_EQ(d.hour, 44);
    EXPECT_EQ(d.minute, 59);
    EXPECT_EQ(d.second, 33);
    EXPECT_EQ(gm_GetSeason(&t), c.season);
    EXPECT_EQ(gm_GetDateSeason(&d), c.season);
  }
}

TEST_F(GmTime, WorkingMinutes) {
  const struct {
    GameTime from, to;
    int want;
  } cases[] = {
      {T(0, 6, 0), T(0, 10, 0), 120},            // work starts at 8 in season 0
      {T(0, 19, 0), T(1, 9, 0), 60 + 60},        // rest of the day, then from 8
      {T(4, 21, 0), T(4, 22, 0), 0},             // both after work
      {T(4, 7, 30), T(4, 7, 50), 0},             // both before work
      {T(1, 6, 0), T(3, 22, 0), 840 + 840 + 840},  // season 1: 7 to 21, three days
      {T(3, 18, 0), T(4, 10, 0), 60 + 60},       // the start's season (9 to 19) governs
      {T(2, 12, 15), T(2, 12, 45, 30), 30},
      {T(2, 12, 0), T(2, 11, 0), 0},             // later start: 0
      {T(2, 12, 0, 30), T(2, 12, 0, 10), 0},
      {T(2, 12, 0), T(2, 12, 0), 0},
      {T(-1, 10, 0), T(0, 10, 0), (19 - 10) * 60 + 60},  // round -1 is season 3 (9 to 19)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << +c.from.round << " " << +c.from.hour << ":" << +c.from.minute << " -> "
                                      << +c.to.round << " " << +c.to.hour << ":" << +c.to.minute);
    // From round 3 at 18:00 to round 4 at 10:00, the hours 9 to 19 of season 3 give 60 + 60. With
    // season 0's start at 8 on the second day it would be 180.
    EXPECT_EQ(gm_CalcArbeitsMinuten(&c.from, &c.to), c.want);
  }
}

TEST_F(GmTime, WorkingMinutesInTheTutorial) {
  GameTime a = T(0, 19, 0), b = T(1, 9, 0);
  Tutorial();
  // 19:00 to 9:00 is 14 hours, 840 minutes, where working hours would give 120.
  EXPECT_EQ(gm_CalcArbeitsMinuten(&a, &b), 840);
  // The tutorial counts plain minutes, also backwards.
  EXPECT_EQ(gm_CalcArbeitsMinuten(&b, &a), -840);
  g_mode = 0x04;  // a network game outside the tutorial counts working hours
  EXPECT_EQ(gm_CalcArbeitsMinuten(&a, &b), 120);
}

TEST_F(GmTime, DayMinutes) {
  const struct {
    GameTime from, to;
    int want;
  } cases[] = {
      {T(7, 22, 0), T(9, 7, 0), 60 + 1020 + 60},
      {T(7, 5, 0), T(7, 23, 30), 1020},
      {T(7, 5, 0), T(8, 5, 0), 1020},
      {T(7, 12, 0), T(7, 12, 59, 59), 59},
      {T(7, 12, 0), T(6, 12, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << +c.from.round << " " << +c.from.hour << " -> " << +c.to.round << " "
                                      << +c.to.hour);
    // The day counts from 6 to 23, which is 1020 minutes. From 22:00 in round 7 to 7:00 in round 9
    // that makes 60, one full day and 60 again. An end before the start gives 0.
    EXPECT_EQ(gm_CalcTagesMinuten(&c.from, &c.to), c.want);
  }
  // The tutorial does not change day minutes.
  Tutorial();
  GameTime a = T(7, 22, 0), b = T(9, 7, 0);
  EXPECT_EQ(gm_CalcTagesMinuten(&a, &b), 1140);
}
