// Message boxes on the sample forms and texts, driven frame by frame through
// the frame function's input hook (one time-base tick a frame), the checks
// in front of actions, and the quick jump's early paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_input.h"
#include "gm.h"
#include "gm_services.h"
#include "io_text.h"
#include "sv.h"
#include "sv_box.h"
#include "txt.h"
#include "view_display.h"

namespace {

constexpr intptr_t kThreeAnswers = 9000;
constexpr int kKeyEscape = 1;
constexpr int kGiveUp = 2000;  // frames after which a stuck box is ended

// The frame driver: the step runs at the start of every frame with the
// frame's number; each frame advances the time base by one tick.
struct Driver {
  std::function<void(int)> step;
  int frame = 0;
  std::vector<std::string> texts;  // window texts seen in the frames
};
Driver g_drv;

void Hook(void*) {
  tb_TimerProc();
  const int f = g_drv.frame++;
  for (int i = 0; i < D2_MAX_WINDOWS; ++i) {
    const d2_t* w = d2_GetWin(i);
    if (w && w->txt && w->txt[0] &&
        std::find(g_drv.texts.begin(), g_drv.texts.end(), w->txt) == g_drv.texts.end())
      g_drv.texts.emplace_back(w->txt);
  }
  if (g_drv.step) g_drv.step(f);
  if (f > kGiveUp) sv_LeaveFlag = 1;
}

// The text buttons of the open forms, in the order they were made.
std::vector<const d2_obj_t*> TextButtons() {
  std::vector<const d2_obj_t*> out;
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    if (o && o->inuse && o->type == D2_TEXTBUTTON && !o->hidden) out.push_back(o);
  }
  return out;
}

// A click on the n-th text button (from 0): moved there in frame at, pressed
// two frames later, released in the frame after.
std::function<void(int)> ClickButton(int n, int at = 4) {
  return [n, at](int f) {
    std::vector<const d2_obj_t*> b = TextButtons();
    if (n >= static_cast<int>(b.size())) return;
    if (f == at) vd_MoveTo(b[n]->x + b[n]->w / 2, b[n]->y + b[n]->h / 2);
    if (f == at + 2) pl_InputInjectMouseButton(0, 1);
    if (f == at + 3) pl_InputInjectMouseButton(0, 0);
  };
}

std::function<void(int)> Key(int dik, int at = 4) {
  return [dik, at](int f) {
    if (f == at) pl_InputInjectKey(dik, 1);
    if (f == at + 1) pl_InputInjectKey(dik, 0);
  };
}

std::function<void(int)> RightClick(int at = 4) {
  return [at](int f) {
    if (f == at) pl_InputInjectMouseButton(1, 1);
    if (f == at + 1) pl_InputInjectMouseButton(1, 0);
  };
}

class BoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(vd_Open(&display_)) << "no offscreen display on " << zt_GameData();
  }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    g_drv = Driver{};
    sv_SetFrameInputHook(Hook, nullptr);
    sv_CurrentFlags = 0x86;  // mouse and 2D over a cleared screen
    sv_LoopStack = sv_LoopStackT{};
    QuickJump = sv_QuickJumpT{};
    sv_BoxHook = sv_BoxHooks{};
    // Every test starts with the pointer in the top left corner, after a
    // pause that no click of the test before makes a double click of.
    vd_MoveTo(1, 1);
    for (int i = 0; i < 3; ++i) MASTER(nullptr, sv_CurrentFlags);
    for (int i = 0; i < 40; ++i) tb_TimerProc();
    g_drv = Driver{};
  }
  void TearDown() override {
    sv_SetFrameInputHook(nullptr, nullptr);
    sv_SetFramePresentHook(nullptr, nullptr);
  }
  int Run(const std::function<int()>& box, std::function<void(int)> step) {
    g_drv.step = std::move(step);
    g_drv.frame = 0;
    return box();
  }
  static vd_Display display_;
};
vd_Display BoxTest::display_;

TEST_F(BoxTest, ThreeAnswersGiveTheirNumberAndEscapeGivesNothing) {
  for (int answer = 1; answer <= 3; ++answer) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(Run([] { return sv_MessageBox(kThreeAnswers, 0); }, ClickButton(answer - 1)), answer);
    EXPECT_LT(g_drv.frame, 20);
    EXPECT_TRUE(TextButtons().empty()) << "the form stays open";
  }
  EXPECT_EQ(Run([] { return sv_MessageBox(kThreeAnswers, 0); }, Key(kKeyEscape)), 0);
  EXPECT_LT(g_drv.frame, 20);
  // The loop left the stack.
  EXPECT_EQ(sv_LoopStack.depth, 0);
}

TEST_F(BoxTest, ReturnConfirmsTheAnswerSelectedByTheCursorKeys) {
  constexpr int kKeyDown = 208, kKeyReturn = 28;
  // The pointer rests over the box's text window, off its answers.
  auto keys = [](int f) {
    if (f == 3) {
      const d2_t* w = d2_GetWin(d2_CurrentWin);
      if (w) vd_MoveTo(w->x + 2, w->y + 2);
    }
    if (f == 6 || f == 12) pl_InputInjectKey(kKeyDown, 1);
    if (f == 8 || f == 14) pl_InputInjectKey(kKeyDown, 0);
    if (f == 18) pl_InputInjectKey(kKeyReturn, 1);
    if (f == 20) pl_InputInjectKey(kKeyReturn, 0);
    Key(kKeyEscape, 40)(f);
  };
  EXPECT_EQ(Run([] { return sv_MessageBox(kThreeAnswers, 0); }, keys), 3);
  EXPECT_LT(g_drv.frame, 40);
  // Away from the box the confirm is not taken; Escape ends it later.
  auto away = [&](int f) {
    keys(f);
    if (f == 4) vd_MoveTo(5, 5);
  };
  EXPECT_EQ(Run([] { return sv_MessageBox(kThreeAnswers, 0); }, away), 0);
  EXPECT_GE(g_drv.frame, 40);
}

TEST_F(BoxTest, RightClickLeavesWithTheResultSoFar) {
  EXPECT_EQ(Run([] { return sv_MessageBox(kThreeAnswers, 0); }, RightClick()), 0);
  EXPECT_LT(g_drv.frame, 20);
}

TEST_F(BoxTest, TimeOutEndsTheBoxAfter500Ticks) {
  const uint32_t start = tb_Ticks.load();
  EXPECT_EQ(Run([] { return sv_MessageBox(kThreeAnswers, MB_TIMEOUT | MB_TIMERBAR); }, nullptr), 0);
  const uint32_t passed = tb_Ticks.load() - start;
  EXPECT_GT(passed, 500u);
  EXPECT_LE(passed, 504u);
  // Without the flag the box waits on.
  auto escape_late = Key(kKeyEscape, 600);
  EXPECT_EQ(Run([] { return sv_MessageBox(kThreeAnswers, 0); }, escape_late), 0);
  EXPECT_GE(g_drv.frame, 600);
}

TEST_F(BoxTest, ABoxInsideABoxOfTheSameKindGivesNothing) {
  int inner = -1, frames_inside = -1;
  auto step = [&](int f) {
    if (f == 3) {
      inner = sv_MessageBox(kThreeAnswers, MB_TIMEOUT);
      frames_inside = g_drv.frame - 4;
    }
    ClickButton(1, 4)(f);
  };
  EXPECT_EQ(Run([] { return sv_MessageBox(kThreeAnswers, 0); }, step), 2);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(frames_inside, 0) << "the inner box ran frames";
  EXPECT_EQ(sv_LoopStack.depth, 0);
}

TEST_F(BoxTest, GreenAndQuestionBoxes) {
  // The titled box: its answers count as the general box's.
  EXPECT_EQ(Run([] { return sv_MessageBoxGreen(9001, kThreeAnswers, 0); }, ClickButton(2)), 3);
  // A question: any confirm is 1, and it has no Escape.
  EXPECT_EQ(Run([] { return sv_AskMessageBox(kThreeAnswers, 0); }, ClickButton(2)), 1);
  auto escape_then_click = [](int f) {
    Key(kKeyEscape, 4)(f);
    ClickButton(0, 20)(f);
  };
  EXPECT_EQ(Run([] { return sv_AskMessageBox(kThreeAnswers, 0); }, escape_then_click), 1);
  EXPECT_GT(g_drv.frame, 20);
}

int g_options_opened;

// The stand-in of the panels not built yet shows its OK and closes on any
// click, Return or Escape, also in a frame with the keys, where Escape
// would otherwise open the in-game menu behind it.
TEST_F(BoxTest, TheStandInClosesOnAnyClickReturnOrEscape) {
  constexpr int kKeyReturn = 28;
  auto click_at = [](int x, int y) {
    return [x, y](int f) {
      if (f == 4) vd_MoveTo(x, y);
      if (f == 6) pl_InputInjectMouseButton(0, 1);
      if (f == 7) pl_InputInjectMouseButton(0, 0);
    };
  };
  struct Way {
    const char* name;
    std::function<void(int)> step;
    int result;
  } ways[] = {
      {"its OK", ClickButton(0), 1},
      {"a click off the box", click_at(20, 580), 1},
      {"Return with the pointer off the box", [](int f) {
         if (f == 2) vd_MoveTo(20, 580);
         Key(kKeyReturn)(f);
       }, 1},
      {"Escape", Key(kKeyEscape), 0},
      {"a right click", RightClick(), 0},
  };
  const sv_FrameHooks saved = sv_Hooks;
  sv_Hooks.options_menu = [] { ++g_options_opened; };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    g_options_opened = 0;
    sv_CurrentFlags = MF_MOUSE | MF_2D | MF_KEYS;
    std::vector<std::string> captions;
    auto step = [&](int f) {
      if (f == 3)
        for (const d2_obj_t* b : TextButtons()) captions.emplace_back(b->caption);
      way.step(f);
    };
    EXPECT_EQ(Run([] { return sv_NotAvailable(); }, step), way.result);
    EXPECT_LT(g_drv.frame, 20);
    EXPECT_EQ(captions, std::vector<std::string>{"OK"});
    EXPECT_TRUE(TextButtons().empty()) << "the form stays open";
    EXPECT_EQ(g_options_opened, 0);
    EXPECT_EQ(sv_LoopStack.depth, 0);
  }
  sv_Hooks = saved;
}

// The day's end question of the frame (text 129 with the frame's flags):
// yes and no stand apart, above the timer bar and inside the box; yes gives
// 1, no 0.
TEST_F(BoxTest, TheDaysEndQuestionShowsYesAndNoAboveItsTimerBar) {
  constexpr intptr_t kDaysEnd = 129;
  constexpr int kFlags = MB_TIMEOUT | MB_REDRAW | MB_TIMERBAR;
  struct Rect {
    int x, y, w, h;
  };
  std::vector<std::string> captions;
  std::vector<Rect> buttons, bars;
  Rect box{};
  auto look = [&](int f) {
    if (f != 3) return;
    for (const d2_obj_t* b : TextButtons()) {
      captions.emplace_back(b->caption);
      buttons.push_back({b->x, b->y, b->w, b->h});
      const d2_t* w = b->win;
      if (w) box = {w->x, w->y, w->w, w->h};
    }
    for (int h = 0; h <= D2_MAX_HANDLE; ++h)
      if (const d2_obj_t* o = d2_GetObj(h); o && o->inuse && o->type == D2_SLIDER) bars.push_back({o->x, o->y, o->w, o->h});
  };
  auto apart = [](const Rect& a, const Rect& b) {
    return a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
  };
  EXPECT_EQ(Run([] { return sv_AskMessageBox(kDaysEnd, kFlags); },
                [&](int f) {
                  look(f);
                  ClickButton(0)(f);
                }),
            1);
  ASSERT_EQ(captions, (std::vector<std::string>{"Ja", "Nein"}));
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_TRUE(apart(buttons[0], buttons[1]));
  for (const Rect& b : buttons) {
    EXPECT_TRUE(apart(b, bars[0]));
    EXPECT_GE(b.x, box.x);
    EXPECT_GE(b.y, box.y);
    EXPECT_LE(b.x + b.w, box.x + box.w);
    EXPECT_LE(b.y + b.h, box.y + box.h);
  }
  EXPECT_LE(bars[0].y + bars[0].h, box.y + box.h);
  EXPECT_EQ(Run([] { return sv_AskMessageBox(kDaysEnd, kFlags); }, ClickButton(1)), 0);
  EXPECT_LT(g_drv.frame, 20);
}

TEST_F(BoxTest, ShowMessageLeavesItsFormOpen) {
  const int form = Run([] { return sv_ShowMessage(9001, 0); }, nullptr);
  ASSERT_GT(form, 0);
  EXPECT_EQ(g_drv.frame, 1);
  EXPECT_GT(d2_Forms[form].win_count, 0);
  d2_CloseForm(form);
}

TEST_F(BoxTest, ChecksShowTheirMessageOnlyWhenTheyFail) {
  Spieler p{};
  p.slot = 1;
  p.werte[1] = 5;  // action points
  EXPECT_EQ(Run([&] { return sv_ChkAP(&p, 0); }, nullptr), 1);
  EXPECT_EQ(Run([&] { return sv_ChkAP(&p, 5); }, nullptr), 1);
  EXPECT_EQ(g_drv.frame, 0) << "no box for a check that holds";
  EXPECT_EQ(Run([&] { return sv_ChkAP(&p, 6); }, Key(kKeyEscape)), 0);
  EXPECT_GT(g_drv.frame, 0);
  EXPECT_EQ(Run([&] { return sv_ChkCredits(&p, 0, 0); }, nullptr), 1);
  EXPECT_EQ(Run([&] { return sv_ChkCreditsFor(nullptr, &p, 0, 0); }, nullptr), 1);
  EXPECT_EQ(g_drv.frame, 0);
  // The master of a building without one: no message.
  GebaeudeINST g{};
  EXPECT_EQ(Run([&] { return sv_ChkMeisterManaged(&g); }, nullptr), 0);
  EXPECT_EQ(g_drv.frame, 0);
}

TEST_F(BoxTest, CreditsForATreasuryNameTheTreasury) {
  char t117[IO_TEXT_BUFFER] = "", t118[IO_TEXT_BUFFER] = "", t119[IO_TEXT_BUFFER] = "";
  io_TextToString(t117, 117, {io_I(0)});
  io_TextToString(t118, 118, {io_I(0)});
  io_TextToString(t119, 119, {io_I(0)});
  if (!txt_GetText(118) || !txt_GetText(118)[0]) GTEST_SKIP() << "the catalogue has no text 118";
  ASSERT_STRNE(t117, t118);
  Spieler p{};
  p.slot = 1;  // no inventory: no money
  struct Case {
    uint16_t prot;
    const char* text;
  } cases[] = {{322, t118}, {277, t119}, {5, t117}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prot);
    ObjekteINST o{};
    o.prot = c.prot;
    g_drv.texts.clear();
    EXPECT_EQ(Run([&] { return sv_ChkCreditsFor(&o, &p, 10, 0); }, nullptr), 0);
    // The time-out closed it.
    EXPECT_GT(g_drv.frame, 500);
    const std::string want(c.text, strcspn(c.text, "%"));
    bool seen = false;
    for (const std::string& s : g_drv.texts) seen = seen || s.find(want) != std::string::npos;
    EXPECT_TRUE(seen) << want;
  }
}

TEST_F(BoxTest, TheGameModelsBoxGoesToTheView) {
  gm_Svc.sv_MessageBox = nullptr;
  sv_InstallBoxServices();
  ASSERT_TRUE(gm_Svc.sv_MessageBox);
  g_drv.step = Key(kKeyEscape);
  g_drv.frame = 0;
  gm_Svc.sv_MessageBox("Eine Nachricht.", 0);
  EXPECT_GT(g_drv.frame, 0);
  EXPECT_NE(std::find(g_drv.texts.begin(), g_drv.texts.end(), "Eine Nachricht."), g_drv.texts.end());
  gm_Svc.sv_MessageBox = nullptr;
}

// ---- the quick jump --------------------------------------------------------


TEST_F(BoxTest, QuickJumpWhilePendingChangesNothing) {
  GebaeudeINST g{};
  g.prot = 3;
  QuickJump.pending = 1;
  QuickJump.room_kind = 9;
  std::strcpy(QuickJump.contact, "Vorher");
  sv_LoopStack.depth = 3;
  sv_LoopStack.town_depth = 1;
  sv_QuickJump(&g, 4, "Danach");
  EXPECT_EQ(QuickJump.room_kind, 9);
  EXPECT_STREQ(QuickJump.contact, "Vorher");
  EXPECT_EQ(QuickJump.building, nullptr);
  EXPECT_EQ(sv_LoopStack.exit_count, 0);
}

TEST_F(BoxTest, QuickJumpToTheBuildingShownWithoutARoomStopsAtOnce) {
  static GebaeudeINST g{};
  g.prot = 3;
  sv_BoxHook.viewed_building = [] { return &g; };
  sv_LoopStack.depth = 3;
  sv_LoopStack.town_depth = 1;
  sv_QuickJump(&g, 4, std::string(80, 'x').c_str());
  EXPECT_EQ(QuickJump.pending, 0);
  EXPECT_EQ(QuickJump.building, &g);
  EXPECT_EQ(std::strlen(QuickJump.contact), 47u);
  EXPECT_EQ(sv_LoopStack.exit_count, 0);
}

ObjekteINST* g_room_now;

TEST_F(BoxTest, QuickJumpToTheRoomShownOnlyUnwinds) {
  ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
  // A building with rooms that is neither a market nor the one of prototype 71.
  GebaeudeINST* g = nullptr;
  for (int prot = 1; prot < GM_MAX_GEB_PROT && !g; ++prot) {
    if (prot == 71 || !lpGebaeudePROT[prot].raeume) continue;
    GebaeudeINST* c = gm_AllocGebaeude(prot, 0xFFFF);
    if (c && c->inhalt && !gm_IsMarkt(c) && !gm_IsOhneRaeume(c))
      g = c;
    else if (c)
      gm_FreeGebaeude(c);
  }
  ASSERT_NE(g, nullptr);
  const int kind = lpObjektePROT[gm_Obj(g->inhalt)->prot].kind;
  g_room_now = gm_ff_Objekt(gm_Obj(g->inhalt), 1, 4, kind);
  ASSERT_NE(g_room_now, nullptr);
  sv_BoxHook.entered_building = [] { return static_cast<GebaeudeINST*>(nullptr); };
  sv_BoxHook.current_room = [] { return g_room_now; };
  static int loads;
  loads = 0;
  sv_BoxHook.load_room_scene = [](GebaeudeINST*, ObjekteINST*) { ++loads; };

  // Two modal loops above the location: both end, the jump stays pending.
  sv_LoopStack.depth = 4;
  sv_LoopStack.town_depth = 2;
  sv_QuickJump(g, kind, "Tisch");
  EXPECT_EQ(QuickJump.pending, 1);
  EXPECT_EQ(QuickJump.room, g_room_now);
  EXPECT_STREQ(QuickJump.contact, "Tisch");
  EXPECT_EQ(sv_LoopStack.exit_count, 2);
  EXPECT_EQ(sv_LoopStack.depth, 4);
  EXPECT_EQ(loads, 0);

  // Nothing above the location: nothing to do, the jump is over.
  QuickJump = sv_QuickJumpT{};
  sv_LoopStack.exit_count = 0;
  sv_LoopStack.depth = 2;
  sv_QuickJump(g, kind, "Tisch");
  EXPECT_EQ(QuickJump.pending, 0);
  EXPECT_EQ(sv_LoopStack.exit_count, 0);

  // Another room: its scene is loaded and the loops go back to the town.
  g_room_now = nullptr;
  QuickJump = sv_QuickJumpT{};
  sv_LoopStack = sv_LoopStackT{};
  sv_QuickJump(g, kind, "Tisch");
  EXPECT_EQ(QuickJump.pending, 1);
  EXPECT_EQ(loads, 1);
  gm_Close();
}

// ---- the picture -------------------------------------------------------------

png_Image g_shot;
int g_clipped = -1, g_wrapped = -1;
void Shoot(void*) {
  if (g_drv.frame != 6) return;
  vd_Capture(800, 600, &g_shot);
  g_clipped = d2_TextClipped;
  g_wrapped = d2_TextWrapped;
}

TEST_F(BoxTest, AThreeAnswerBoxMatchesItsGoldenPicture) {
  sv_SetFramePresentHook(Shoot, nullptr);
  g_shot = png_Image{};
  // The pointer rests in the lower right corner, away from the box.
  auto step = [](int f) {
    if (f == 1) vd_MoveTo(760, 560);
    Key(kKeyEscape, 10)(f);
  };
  EXPECT_EQ(Run([] { return sv_MessageBox(kThreeAnswers, 0); }, step), 0);
  ASSERT_EQ(g_shot.w, 800) << "no frame was presented";
  // Every text of the box lies whole inside it.
  EXPECT_EQ(g_clipped, 0);
  EXPECT_EQ(g_wrapped, 0);
  bool wrote = false;
  EXPECT_EQ(vd_CompareGolden(g_shot, "message_box.png", &wrote), "");
  if (wrote) GTEST_SKIP() << "wrote the golden picture";
}

}  // namespace
