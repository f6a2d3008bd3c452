// The frame function without a display: the loop stack, the steps the flag
// word selects (seen through the frame's hooks), the round end, deferred
// saves and the waits on requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cm.h"
#include "d2.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d3.h"
#include "d8_vesa.h"
#include "err_capture.h"
#include "gm.h"
#include "inp.h"
#include "m_alloc.h"
#include "main_state.h"
#include "nt.h"
#include "pl_window.h"
#include "sv.h"
#include "pl_gfx8.h"
#include "tb.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

const char kDouble[] = "MASTER(): Function already registrated!";

// Loop identities: any distinct addresses do.
char g_loops[SV_LOOP_SLOTS + 4];
sv_Loop Loop(int i) { return &g_loops[i]; }

// Counts calls of the hooks under test.
struct Counts {
  int options = 0, tools_frame = 0, daylight = 0, shown = 0, closed = 0, opened = 0;
  std::vector<std::string> saves;
};
Counts g;
uint32_t g_now_ms;

// Runs once at the start of every frame: the clock moves on so that every
// frame may run a command round, then the test's own step.
std::function<void(int)> g_each_frame;
int g_frame;
void InputHook(void*) {
  tb_Ticks.fetch_add(7);
  if (g_each_frame) g_each_frame(g_frame);
  ++g_frame;
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&sv_LoopStack, 0, sizeof sv_LoopStack);
    sv_LeaveFlag = 0;
    sv_SkipDraw = 0;
    sv_GameActive = 0;
    sv_WindowInactive = 0;
    sv_PendingSave = {};
    sv_PendingSyncs = 0;
    main_Quit = main_GameOver = main_RoundEnd = main_RoundEndReceived = 0;
    main_GameMode = GMODE_NEW | GMODE_ALONE;
    gm_CurrentTime = GameTime{0, 8, 0, 0};
    sv_Hooks = sv_FrameHooks{};
    sv_Hooks.now_ms = [] { return g_now_ms; };
    g = Counts{};
    g_now_ms = 1000;
    g_frame = 0;
    g_each_frame = nullptr;
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    cm_Open();
    cm_ResetSessionState();
    sv_SetFrameInputHook(InputHook, nullptr);
    err_Captured().clear();
  }
  void TearDown() override {
    sv_SetFrameInputHook(nullptr, nullptr);
    g_each_frame = nullptr;
    nt_Socket = -1;
    nt_ConnectionLost = 0;
  }
  static int Count(const char* text) {
    int n = 0;
    for (const std::string& m : err_Captured()) n += m.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(Frame, ReturnToLoopEndsTheLoopsAboveTopFirst) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(MASTER(Loop(i), MF_WORD_PANEL), 1);
  EXPECT_EQ(sv_LoopStack.depth, 3);
  // Every call of a registered loop on top goes on.
  EXPECT_EQ(MASTER(Loop(2), MF_WORD_PANEL), 1);

  sv_ReturnToLoop(Loop(0));
  EXPECT_EQ(sv_LoopStack.exit_count, 2);
  // A loop below the top waits while an exit is pending, and the stack stays.
  EXPECT_EQ(MASTER(Loop(0), MF_WORD_PANEL), 0);
  EXPECT_EQ(sv_LoopStack.depth, 3);
  EXPECT_EQ(MASTER(Loop(2), MF_WORD_PANEL), 0);
  EXPECT_EQ(MASTER(Loop(1), MF_WORD_PANEL), 0);
  EXPECT_EQ(sv_LoopStack.depth, 1);
  EXPECT_EQ(sv_LoopStack.exit_count, 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(MASTER(Loop(0), MF_WORD_PANEL), 1);
  EXPECT_EQ(Count(kDouble), 0);
}

TEST_F(Frame, ALoopRegisteredBelowTheTopIsRefused) {
  MASTER(Loop(0), MF_WORD_PANEL);
  MASTER(Loop(1), MF_WORD_PANEL);
  EXPECT_EQ(MASTER(Loop(0), MF_WORD_PANEL), 0);
  EXPECT_EQ(Count(kDouble), 1);
  EXPECT_EQ(sv_LoopStack.depth, 2);
  EXPECT_EQ(sv_LoopStack.slot[2], Loop(1));
  EXPECT_EQ(MASTER(Loop(1), MF_WORD_PANEL), 1);
}

TEST_F(Frame, AFrameWithoutALoopLeavesTheStack) {
  MASTER(Loop(0), MF_WORD_PANEL);
  MASTER(Loop(1), MF_WORD_PANEL);
  sv_LoopStack.exit_count = 1;
  for (uint32_t w : {0x677C7u, 0x24087u, 0x20007u, 0u}) {
    EXPECT_EQ(MASTER(nullptr, w), 1);
    EXPECT_EQ(sv_LoopStack.depth, 2);
    EXPECT_EQ(sv_LoopStack.exit_count, 1);
  }
  // An inactive window idles every loop.
  sv_WindowInactive = 1;
  EXPECT_EQ(MASTER(Loop(1), MF_WORD_PANEL), 1);
  EXPECT_EQ(sv_LoopStack.exit_count, 1);
}

TEST_F(Frame, The128thLoopIsRefused) {
  for (int i = 0; i < SV_LOOP_SLOTS - 1; ++i) ASSERT_EQ(MASTER(Loop(i), MF_WORD_WAIT), 1) << i;
  EXPECT_EQ(sv_LoopStack.depth, SV_LOOP_SLOTS - 1);
  EXPECT_EQ(MASTER(Loop(SV_LOOP_SLOTS), MF_WORD_WAIT), 0);
  EXPECT_EQ(Count(kDouble), 1);
  EXPECT_EQ(sv_LoopStack.depth, SV_LOOP_SLOTS - 1);
  EXPECT_EQ(sv_LoopStack.slot[0], nullptr);
  // The top one still runs and ends normally.
  EXPECT_EQ(MASTER(Loop(SV_LOOP_SLOTS - 2), MF_WORD_WAIT), 1);
  sv_LeaveFlag = 1;
  EXPECT_EQ(MASTER(Loop(SV_LOOP_SLOTS - 2), MF_WORD_WAIT), 0);
  EXPECT_EQ(sv_LoopStack.depth, SV_LOOP_SLOTS - 2);
}

TEST_F(Frame, TheLeaveFlagEndsTheTopLoopOnce) {
  MASTER(Loop(0), MF_WORD_PANEL);
  MASTER(Loop(1), MF_WORD_PANEL);
  sv_LeaveFlag = 1;
  // A frame without a loop does not take it.
  EXPECT_EQ(MASTER(nullptr, MF_WORD_PANEL), 1);
  EXPECT_EQ(sv_LeaveFlag, 1);
  EXPECT_EQ(MASTER(Loop(1), MF_WORD_PANEL), 0);
  EXPECT_EQ(sv_LeaveFlag, 0);
  EXPECT_EQ(sv_LoopStack.depth, 1);
  EXPECT_EQ(MASTER(Loop(0), MF_WORD_PANEL), 1);
}

TEST_F(Frame, ALoopLeftOnItsOwnGivesItsSlotBack) {
  // Without its slot given back, the loop below would be refused as a
  // second registration and end at once.
  MASTER(Loop(0), MF_WORD_PANEL);
  MASTER(Loop(1), MF_WORD_PANEL);
  sv_LeaveLoop(Loop(1));
  EXPECT_EQ(sv_LoopStack.depth, 1);
  EXPECT_EQ(sv_LoopStack.slot[1], Loop(0));
  EXPECT_EQ(MASTER(Loop(0), MF_WORD_PANEL), 1);
  EXPECT_EQ(Count(kDouble), 0);

  // Only the loop on top leaves; one that already got its 0 changes nothing.
  MASTER(Loop(1), MF_WORD_PANEL);
  sv_LeaveLoop(Loop(0));
  sv_LeaveLoop(Loop(2));
  EXPECT_EQ(sv_LoopStack.depth, 2);
  sv_LeaveFlag = 1;
  EXPECT_EQ(MASTER(Loop(1), MF_WORD_PANEL), 0);
  sv_LeaveLoop(Loop(1));
  EXPECT_EQ(sv_LoopStack.depth, 1);

  // A loop that leaves while an exit waits for it counts as one of the
  // loops that had to end: the loop the exit returns to goes on.
  MASTER(Loop(1), MF_WORD_PANEL);
  MASTER(Loop(2), MF_WORD_PANEL);
  sv_ReturnToLoop(Loop(0));
  ASSERT_EQ(sv_LoopStack.exit_count, 2);
  sv_LeaveLoop(Loop(2));
  EXPECT_EQ(sv_LoopStack.exit_count, 1);
  EXPECT_EQ(MASTER(Loop(1), MF_WORD_PANEL), 0);
  EXPECT_EQ(MASTER(Loop(0), MF_WORD_PANEL), 1);
  EXPECT_EQ(sv_LoopStack.depth, 1);
  EXPECT_EQ(Count(kDouble), 0);
}

TEST_F(Frame, AQuitEndsEveryLoopTopFirst) {
  MASTER(Loop(0), MF_WORD_PANEL);
  MASTER(Loop(1), MF_WORD_PANEL);
  main_Quit = 1;
  EXPECT_EQ(MASTER(nullptr, MF_WORD_PANEL), 1);  // a wait goes on
  EXPECT_EQ(sv_LoopStack.depth, 2);
  EXPECT_EQ(MASTER(Loop(1), MF_WORD_PANEL), 0);
  EXPECT_EQ(MASTER(Loop(0), MF_WORD_PANEL), 0);
  EXPECT_EQ(sv_LoopStack.depth, 0);
  main_Quit = 0;
}

TEST_F(Frame, ReturnToAnUnregisteredLoopChangesNothing) {
  MASTER(Loop(0), MF_WORD_PANEL);
  MASTER(Loop(1), MF_WORD_PANEL);
  sv_ReturnToLoop(Loop(5));
  sv_ReturnToLoop(nullptr);
  EXPECT_EQ(sv_LoopStack.exit_count, 0);
  sv_LoopStack.exit_count = 1;
  sv_ReturnToLoop(Loop(7));
  EXPECT_EQ(sv_LoopStack.exit_count, 1);
  // The top loop itself: nothing above it ends.
  sv_ReturnToLoop(Loop(1));
  EXPECT_EQ(sv_LoopStack.exit_count, 0);
}

TEST_F(Frame, ADeadPlayersFuneralEndsTheLoopsAboveTheTownView) {
  sv_Hooks.local_funeral = [] { return 1; };
  MASTER(Loop(0), MF_WORD_TOWN | MF_NOWORLD);
  MASTER(Loop(1), MF_WORD_TOWN | MF_NOWORLD);
  MASTER(Loop(2), MF_WORD_PANEL | MF_NOWORLD);
  sv_LoopStack.town_depth = 1;
  // In a cutscene's frames nothing ends.
  EXPECT_EQ(MASTER(Loop(2), MF_WORD_PANEL | MF_NOWORLD), 1);
  EXPECT_EQ(sv_LoopStack.exit_count, 0);
  EXPECT_EQ(MASTER(Loop(2), MF_WORD_PANEL), 0);
  EXPECT_EQ(MASTER(Loop(1), MF_WORD_TOWN), 0);
  EXPECT_EQ(sv_LoopStack.depth, 1);
  EXPECT_EQ(MASTER(Loop(0), MF_WORD_TOWN), 1);
}

TEST_F(Frame, TheGameTickIsRequestedAloneWhileTheGameIsShown) {
  const GameTime clock{0, 9, 30, 0};
  main_SetGameClock(&clock);
  // The game time is a packed record: read by value.
  auto hour = [] { return static_cast<int>(gm_CurrentTime.hour); };
  MASTER(nullptr, MF_HE | MF_COMMANDS);
  EXPECT_EQ(hour(), 8);
  sv_GameActive = 1;
  MASTER(nullptr, MF_COMMANDS);
  EXPECT_EQ(hour(), 8);
  MASTER(nullptr, MF_HE | MF_COMMANDS);
  EXPECT_EQ(hour(), 9);
  const int minute = gm_CurrentTime.minute;
  EXPECT_EQ(minute, 30);
}

TEST_F(Frame, TheCursorOffsetFollowsTheCursorKind) {
  const struct {
    int kind, dx, dy;
  } cases[] = {{0, 0, 0}, {1, 0, -48}, {7, 0, -48}, {3, -40, 0}, {6, -40, 0}, {8, -40, -48}, {2, 0, 0}, {9, 0, 0}};
  for (const auto& c : cases) {
    d2_CursorKind = c.kind;
    sv_SetCursorOffset();
    EXPECT_EQ(d2_CursorOffsetX, c.dx) << c.kind;
    EXPECT_EQ(d2_CursorOffsetY, c.dy) << c.kind;
  }
  d2_CursorKind = 0;
}

TEST_F(Frame, TheViewCentreLiesInTheMiddleOfTheView) {
  const d3_ViewState saved = d3_View;
  const int w = main_ScreenWidth, h = main_ScreenHeight;
  const float scale = d2_Scale;
  const int layer_w = d2_ScreenWidth, layer_h = d2_ScreenHeight;
  d2_ScreenWidth = d2_ScreenHeight = 0;  // no 2D layer: the settings' size
  main_ScreenWidth = 1024;
  main_ScreenHeight = 768;
  d2_Scale = 1.28f;
  d3_View.left = 10.0f;
  d3_View.top = 20.0f;
  d3_View.w = 1001.0f;
  d3_View.h = 601.0f;
  sv_SetViewCenter(MF_3D);
  EXPECT_EQ(sv_ViewCenterX, 510);
  EXPECT_EQ(sv_ViewCenterY, 320);
  sv_SetViewCenter(MF_3D | MF_EVENTBAR);
  EXPECT_EQ(sv_ViewCenterX, 502);  // 510.5 - 7.68
  EXPECT_EQ(sv_ViewCenterY, 333);  // 320.5 + 12.8
  EXPECT_EQ(d2_CenterX, 502);
  EXPECT_EQ(d2_CenterY, 333);
  sv_SetViewCenter(MF_2D | MF_EVENTBAR);
  EXPECT_EQ(sv_ViewCenterX, 512);
  EXPECT_EQ(sv_ViewCenterY, 384);
  d3_View = saved;
  main_ScreenWidth = w;
  main_ScreenHeight = h;
  d2_Scale = scale;
  d2_ScreenWidth = layer_w;
  d2_ScreenHeight = layer_h;
}

TEST_F(Frame, ResetViewGivesTheMouseBack) {
  const int w = main_ScreenWidth, h = main_ScreenHeight;
  const int layer_w = d2_ScreenWidth, layer_h = d2_ScreenHeight;
  d2_ScreenWidth = d2_ScreenHeight = 0;
  main_ScreenWidth = 1024;
  main_ScreenHeight = 768;
  inp_state.follow = 0;
  inp_state.mouse.dx = 5;
  inp_state.mouse.dy = -3;
  inp_state.mouse.ldown = inp_state.mouse.rdown = 1;
  d2_SetCursorText("Hof");
  d2_CursorKind = 3;
  sv_ResetView();
  EXPECT_EQ(inp_state.follow, 1);
  EXPECT_EQ(inp_state.mouse.dx, 0);
  EXPECT_EQ(inp_state.mouse.dy, 0);
  EXPECT_EQ(inp_state.mouse.ldown, 0u);
  EXPECT_EQ(inp_state.mouse.rdown, 0u);
  EXPECT_STREQ(d2_CursorText, "");
  EXPECT_EQ(d2_CursorKind, 0);
  EXPECT_EQ(inp_state.maxx, 1016);
  EXPECT_EQ(inp_state.maxy, 768);
  main_ScreenWidth = w;
  main_ScreenHeight = h;
  d2_ScreenWidth = layer_w;
  d2_ScreenHeight = layer_h;
}

struct RoundCase {
  const char* what;
  uint16_t hour;
  uint32_t mode;
  uint32_t flags;
  bool ends;
};

TEST_F(Frame, TheRoundEndsAloneAtHour23OutsideTheTutorial) {
  const RoundCase cases[] = {
      {"hour 23 alone", 23, GMODE_NEW | GMODE_ALONE, MF_WORD_PANEL, true},
      {"hour 22", 22, GMODE_NEW | GMODE_ALONE, MF_WORD_PANEL, false},
      {"tutorial", 23, GMODE_NEW | GMODE_ALONE | GMODE_TUTORIAL, MF_WORD_PANEL, false},
      {"cutscene frame", 23, GMODE_NEW | GMODE_ALONE, MF_WORD_PANEL | MF_NOWORLD, false},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    sv_Hooks.game_loop = Loop(0);
    main_GameMode = c.mode;
    MASTER(Loop(0), MF_WORD_TOWN);  // the game loop
    MASTER(Loop(1), MF_WORD_TOWN);  // the town view
    MASTER(Loop(2), c.flags);       // a panel
    gm_CurrentTime.hour = c.hour;
    EXPECT_EQ(MASTER(Loop(2), c.flags), 1);
    EXPECT_EQ(main_RoundEnd, c.ends ? 1 : 0);
    EXPECT_EQ(sv_LoopStack.exit_count, c.ends ? 2 : 0);
    EXPECT_EQ((sv_CurrentFlags & MF_NOHOVER) != 0, c.ends);
    if (!c.ends) continue;
    // Marked once: the panel and the town view end, the game loop stays.
    EXPECT_EQ(MASTER(Loop(2), c.flags), 0);
    EXPECT_EQ(MASTER(Loop(1), MF_WORD_TOWN), 0);
    EXPECT_EQ(MASTER(Loop(0), MF_WORD_TOWN), 1);
    EXPECT_EQ(sv_LoopStack.depth, 1);
  }
}

TEST_F(Frame, AHostsRoundEndEndsTheRoundToo) {
  sv_Hooks.game_loop = Loop(0);
  MASTER(Loop(0), MF_WORD_TOWN);
  MASTER(Loop(1), MF_WORD_TOWN);
  main_RoundEndReceived = 1;
  MASTER(Loop(1), MF_WORD_TOWN);
  EXPECT_EQ(main_RoundEnd, 1);
  EXPECT_EQ(sv_LoopStack.exit_count, 1);
}

TEST_F(Frame, WhileTheRoundEndIsMarkedTheTownViewOnTopEnds) {
  MASTER(Loop(0), MF_WORD_TOWN);
  MASTER(Loop(1), MF_WORD_TOWN);
  sv_LoopStack.town_depth = 2;
  sv_GameActive = 1;
  main_RoundEnd = 1;
  EXPECT_EQ(MASTER(Loop(1), MF_WORD_TOWN | MF_NOWORLD), 1);
  EXPECT_EQ(sv_LoopStack.exit_count, 1);
  EXPECT_EQ(MASTER(Loop(1), MF_WORD_TOWN), 0);
  // Loop 0 is not the town view: it goes on.
  EXPECT_EQ(MASTER(Loop(0), MF_WORD_TOWN), 1);
  EXPECT_EQ(sv_LoopStack.exit_count, 0);
  // Once the town view has ended, a later loop at its depth (the round's
  // parchments) is no town view either.
  sv_GameActive = 0;
  EXPECT_EQ(MASTER(Loop(2), MF_WORD_MENU), 1);
  EXPECT_EQ(MASTER(Loop(2), MF_WORD_MENU), 1);
  EXPECT_EQ(sv_LoopStack.exit_count, 0);
}

void Save(const char* name, const char* description) { g.saves.push_back(std::string(name) + "|" + description); }

TEST_F(Frame, APendingSaveWaitsForAFrameWithoutNoSave) {
  sv_Hooks.save_game = Save;
  struct {
    int kind;
    const char* name;
  } const kinds[] = {{1, "QUICKSAVE"}, {0, "AUTOSAVE"}, {7, "ZARNE_SAVEGAME_7"}};
  for (const auto& k : kinds) {
    g.saves.clear();
    sv_PendingSave.pending = 1;
    sv_PendingSave.kind = k.kind;
    std::strcpy(sv_PendingSave.description, "Abend");
    MASTER(nullptr, MF_WORD_PANEL | MF_NOSAVE);
    MASTER(nullptr, MF_WORD_WAIT | MF_NOSAVE);
    EXPECT_TRUE(g.saves.empty());
    MASTER(nullptr, MF_WORD_PANEL);
    MASTER(nullptr, MF_WORD_PANEL);
    ASSERT_EQ(g.saves.size(), 1u);
    EXPECT_EQ(g.saves[0], std::string(k.name) + "|Abend");
    EXPECT_EQ(sv_PendingSave.pending, 0);
  }
}

TEST_F(Frame, ASaveRequestOfTheCommandSystemIsCarriedOut) {
  sv_Hooks.save_game = Save;
  uint8_t payload[CM_SYSMSG_DATA] = {1, 0, 0, 0};
  std::strcpy(reinterpret_cast<char*>(payload) + 4, "QUICKSAVE");
  ASSERT_GE(cm_RequestSysMessage(15, payload, sizeof payload), 0);
  // Executed in a frame that may not save.
  MASTER(nullptr, MF_WORD_WAIT | MF_NOSAVE);
  EXPECT_TRUE(g.saves.empty());
  EXPECT_EQ(sv_PendingSave.pending, 1);
  MASTER(nullptr, MF_WORD_WAIT);
  ASSERT_EQ(g.saves.size(), 1u);
  EXPECT_EQ(g.saves[0], "QUICKSAVE|QUICKSAVE");
  MASTER(nullptr, MF_WORD_WAIT);
  EXPECT_EQ(g.saves.size(), 1u);
}

TEST_F(Frame, EscapeOpensTheOptionsMenuOnlyWithKeys) {
  // The key arrives within the frame, after the input state was read.
  sv_Hooks.run_activities = [] { inp_state.lastkey = 1; };
  sv_Hooks.options_menu = [] { ++g.options; };
  MASTER(nullptr, MF_WORD_MENU);
  MASTER(nullptr, MF_WORD_PANEL & ~MF_KEYS);
  EXPECT_EQ(g.options, 0);
  MASTER(nullptr, MF_WORD_PANEL);
  EXPECT_EQ(g.options, 1);
  sv_Hooks.run_activities = [] { inp_state.lastkey = 57; };
  MASTER(nullptr, MF_WORD_PANEL);
  EXPECT_EQ(g.options, 1);
}

TEST_F(Frame, TheMenuWordRunsNo3DFrame) {
  sv_Hooks.d3_tools_frame = [] { ++g.tools_frame; };
  sv_Hooks.set_daylight = [] { ++g.daylight; };
  for (int i = 0; i < 3; ++i) MASTER(nullptr, MF_WORD_MENU);
  EXPECT_EQ(g.tools_frame, 0);
  MASTER(nullptr, MF_WORD_TOWN);
  EXPECT_EQ(g.tools_frame, 1);
  EXPECT_EQ(g.daylight, 1);
  // No 3D in a frame in which a loop ends.
  MASTER(Loop(0), MF_WORD_TOWN);
  sv_LeaveFlag = 1;
  MASTER(Loop(0), MF_WORD_TOWN);
  EXPECT_EQ(g.tools_frame, 2);
  EXPECT_EQ(sv_SkipDraw, 0);
  MASTER(nullptr, MF_WORD_TOWN);
  EXPECT_EQ(g.tools_frame, 3);
}

TEST_F(Frame, FramesAreCountedAndSampled) {
  sv_FrameCounter = 0;
  for (int i = 0; i < 5; ++i) MASTER(nullptr, MF_WORD_WAIT);
  EXPECT_EQ(sv_FrameCounter.load(), 5);
  // The sampler runs on the time base every 71 ticks.
  tb_OpenManual(14);
  sv_Init();
  for (int i = 0; i < 71; ++i) tb_TimerProc();
  EXPECT_EQ(sv_FrameRate.load(), 5.0f);
  EXPECT_EQ(sv_FrameCounter.load(), 0);
  sv_Exit();
  tb_Close();
}

void WaitBoxHooks() {
  sv_Hooks.open_wait_box = [] {
    ++g.opened;
    return 4;
  };
  sv_Hooks.show_wait_box = [](int box) { g.shown += box == 4; };
  sv_Hooks.close_wait_box = [](int box) { g.closed += box == 4; };
}

TEST_F(Frame, ASyncDoneWithin1500MsNeverShowsItsBox) {
  WaitBoxHooks();
  g_each_frame = [](int) { g_now_ms += 500; };
  sv_NetworkSync(MF_WORD_WAIT);
  EXPECT_EQ(g.opened, 1);
  EXPECT_EQ(g.shown, 0);
  EXPECT_EQ(g.closed, 1);
  EXPECT_EQ(sv_CurrentFlags, MF_WORD_WAIT | MF_NOHOVER | MF_NOSAVE);
}

TEST_F(Frame, ALongSyncShowsItsBoxOnce) {
  WaitBoxHooks();
  // No command rounds in the waits' frames: the answer comes after ten frames.
  g_each_frame = [](int frame) {
    g_now_ms += 400;
    if (frame == 10) sv_ProcessCommands();
  };
  sv_NetworkSync(MF_2D);
  EXPECT_EQ(g_frame, 11);
  EXPECT_EQ(g.shown, 1);
  EXPECT_EQ(g.closed, 1);
}

TEST_F(Frame, APendingSyncRunsInAFrameWithoutNoSave) {
  // System message 17 with -1 asks every machine for one sync.
  uint8_t payload[CM_SYSMSG_DATA];
  std::memset(payload, 0, sizeof payload);
  std::memset(payload, 0xFF, 4);
  ASSERT_GE(cm_RequestSysMessage(17, payload, sizeof payload), 0);
  MASTER(nullptr, MF_WORD_WAIT | MF_NOSAVE);
  EXPECT_EQ(sv_PendingSyncs, 1);
  const int before = g_frame;
  MASTER(nullptr, MF_WORD_WAIT);
  EXPECT_EQ(sv_PendingSyncs, 0);
  // The sync's own frames ran inside it.
  EXPECT_GT(g_frame - before, 1);
}

TEST_F(Frame, AQuitDuringAWaitIsNotedAndTheWaitGoesOn) {
  ASSERT_EQ(pl_WindowCreate("sv_master_test", 64, 64, 0), 1);
  g_each_frame = [](int frame) {
    if (frame == 2) pl_WindowPostMessage(PL_WM_QUIT, 0, 0);
    if (frame == 6) sv_ProcessCommands();
  };
  const int request = cm_RequestSysMessage(14, nullptr, 0);
  sv_WaitForRequest(request, MF_2D);
  EXPECT_EQ(g_frame, 7);
  EXPECT_EQ(main_Quit, 1);
  EXPECT_NE(cm_GetRequestStatus(request), 0);
  EXPECT_EQ(pl_WindowQuitRequested(), 0);
  pl_WindowDestroy();
}

TEST_F(Frame, AWaitEndsWhenTheConnectionIsLost) {
  const int request = cm_RequestSysMessage(14, nullptr, 0);
  g_each_frame = [](int frame) {
    if (frame == 3) nt_ConnectionLost = 1;
  };
  sv_WaitForRequest(request, MF_2D);
  EXPECT_EQ(g_frame, 4);
  EXPECT_EQ(cm_GetRequestStatus(request), 0);
}

TEST_F(Frame, AWaitEndsWhenTheHostIsSilentFor60s) {
  // A connection that is never used by these frames (no command rounds).
  nt_Socket = 1000;
  nt_LastReceiveMs = g_now_ms;
  g_each_frame = [](int) { g_now_ms += 20000; };
  sv_NetworkSyncText(MF_2D, "warten");
  EXPECT_EQ(g_frame, 4);
  nt_Socket = -1;
}

// The main menu's word on a real display (offscreen): the 2D layer clears
// the whole screen, the frame rate is printed at the top-left corner in
// white, and the frame is presented; nothing of it without MF_2D.
class FrameDisplay : public Frame {
 protected:
  static constexpr int kW = 800, kH = 600;
  void SetUp() override {
    Frame::SetUp();
    // The stored display choice stays in the test's scratch folder.
    setenv("XDG_CONFIG_HOME", (std::filesystem::current_path() / "config").c_str(), 1);
    m_init(48000);
    ASSERT_TRUE(vfs_init(zt_GameData("/gfx/").c_str(), 0));
    ASSERT_EQ(pl_WindowCreate("sv_master_test", kW, kH, 0), 1);
    window_ = true;
    ASSERT_NE(dd_EnumAdapters(kW, kH, 1), 0u);
    ASSERT_TRUE(dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0));
    dd_FreeAdapters();
    device_ = true;
    ASSERT_EQ(d2_Open(pl_WindowHandle(), kW, kH, zt_GameData("/game/").c_str(), "zarne.gfx"), 1);
    layer_ = true;
    d2_CursorHidden = 1;
    // A 3D viewport in the middle: only clearing the whole screen reaches it.
    d3_View.vp_top = 100;
    d3_View.vp_bottom = 500;
    sv_SetFramePresentHook(Capture, &frame_);
  }
  void TearDown() override {
    sv_SetFramePresentHook(nullptr, nullptr);
    if (layer_) d2_Close();
    if (device_) dd_Close();
    if (window_) pl_WindowDestroy();
    vfs_exit(0);
    Frame::TearDown();
  }
  static void Capture(void* user) {
    auto* f = static_cast<std::vector<uint32_t>*>(user);
    f->assign(static_cast<size_t>(kW) * kH, 0);
    ASSERT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), f->data(), f->size()), PL_GFX8_OK);
  }
  uint32_t At(int x, int y) const { return frame_[static_cast<size_t>(y) * kW + x] & 0xFFFFFFu; }
  int WhiteIn(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += At(x, y) == 0xFFFFFFu;
    return n;
  }
  std::vector<uint32_t> frame_;
  bool window_ = false, device_ = false, layer_ = false;
};

TEST_F(FrameDisplay, TheMenuWordClearsPrintsTheFrameRateAndPresents) {
  sv_Hooks.d3_tools_frame = [] { ++g.tools_frame; };
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
  EXPECT_EQ(MASTER(Loop(0), MF_WORD_MENU), 1);
  ASSERT_EQ(frame_.size(), static_cast<size_t>(kW) * kH);
  EXPECT_EQ(At(kW / 2, kH / 2), 0u);
  EXPECT_EQ(At(kW - 1, kH - 1), 0u);
  EXPECT_GT(WhiteIn(0, 0, 80, 20), 10);
  EXPECT_EQ(WhiteIn(0, 40, kW, kH), 0);
  EXPECT_EQ(g.tools_frame, 0);
  // Without MF_2D nothing is drawn nor presented.
  frame_.clear();
  MASTER(Loop(0), MF_WORD_MENU & ~MF_2D);
  EXPECT_TRUE(frame_.empty());
  // A frame in which the loop ends is not drawn either.
  sv_LeaveFlag = 1;
  MASTER(Loop(0), MF_WORD_MENU);
  EXPECT_TRUE(frame_.empty());
}

}  // namespace
