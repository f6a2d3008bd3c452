// The round summary on the parchment scroll, on an offscreen display over the
// sample forms, pictures and texts: its texts lie whole inside the scroll,
// the Enter key ends it, and its picture matches the golden one.
#include <gtest/gtest.h>

#include <cstring>

#include "cm.h"
#include "d2_draw.h"
#include "gm.h"
#include "io_text.h"
#include "main_round.h"
#include "main_state.h"
#include "round_fixture.h"
#include "sv.h"
#include "sv_book.h"
#include "view_display.h"

namespace {

// The picture is taken ten frames before Enter goes down, so the parchment is still open when it
// is captured. Past kGiveUp the input hook ends the loop itself.
enum : int { kShot = 90, kEnter = 100, kGiveUp = 2000, kKeyEnter = 28 };

int g_frame = 0;
int g_scroll_seen = 0;
png_Image g_shot;
int g_clipped = -1, g_wrapped = -1;

// Runs as the frame function's input hook and gives the time base one tick a frame, so timing
// depends on frame counts and not on real time. Enter goes down in frame 100 and up in 101; a loop
// that ignores it is left once the count passes 2000.
void Frame(void*) {
  tb_TimerProc();
  const int f = g_frame++;
  if (sv_WaitScrollForm() >= 0) ++g_scroll_seen;
  if (f == kEnter) pl_InputInjectKey(kKeyEnter, 1);
  if (f == kEnter + 1) pl_InputInjectKey(kKeyEnter, 0);
  if (f > kGiveUp) sv_LeaveFlag = 1;
}

// The text counters are copied together with the picture, so all three describe the same frame
// whatever later frames draw.
void Shoot(void*) {
  if (g_frame != kShot) return;
  vd_Capture(800, 600, &g_shot);
  g_clipped = d2_TextClipped;
  g_wrapped = d2_TextWrapped;
}

class BilanzViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_)) << "no offscreen display on " << zt_GameData(); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    cm_Open();
    amt_InitAemter();
    rf_InstallRound();
    io_InstallServices();
    spieler_ = rf_NewTown();
    ASSERT_NE(spieler_, nullptr);
    rf_Money(spieler_, 9050);
    sv_SetFrameInputHook(Frame, nullptr);
    sv_SetFramePresentHook(Shoot, nullptr);
    sv_CurrentFlags = MF_WORD_MENU;
    g_frame = g_scroll_seen = 0;
    g_shot = png_Image{};
  }
  void TearDown() override {
    sv_SetFrameInputHook(nullptr, nullptr);
    sv_SetFramePresentHook(nullptr, nullptr);
    d2_FreeScreenBackground();
    gm_Close();
    gm_Svc = gm_Services{};
  }
  Spieler* spieler_ = nullptr;
  static vd_Display display_;
};
vd_Display BilanzViewTest::display_;

// Writes through memcpy at a byte offset, which needs neither a named field nor an aligned
// address.
void Set32(void* p, size_t off, int32_t v) { std::memcpy(static_cast<uint8_t*>(p) + off, &v, 4); }

TEST_F(BilanzViewTest, TheSummaryShowsTheDaysAccountsOnTheParchment) {
  Dynastie* d = gm_GetDynastie(spieler_);
  ASSERT_NE(d, nullptr);
  Set32(spieler_, MAIN_TAGESWERT_1, 12000);
  Set32(spieler_, MAIN_TAGESWERT_2, 9050);
  d->werte[main_DynAusgabe[1]] = 1500;  // renovations
  d->werte[main_DynAusgabe[4]] = 900;   // wages
  d->werte[main_DynAusgabe[6]] = 200;   // carts and storages
  d->werte[MAIN_DYN_EINNAHME] = 300;    // the workshops' sales
  // A smithy with its worker costs wages; the day's income is taxed.
  GebaeudeINST* schmiede = rf_Geb(41, spieler_->id);
  Spieler* w = rf_Person(0, 0, lpGebaeudePROT[41].ausbildung[0]);
  ASSERT_TRUE(schmiede && w);
  // Without this handle nothing ties the new person to the smithy as its worker.
  w->arbeitsplatz = gm_GebHandle(schmiede);
  spieler_->werte[2] = 2000;
  main_RundenBilanz();
  // More than 45 frames must have found the scroll form open; one short appearance would not do.
  EXPECT_GT(g_scroll_seen, kShot / 2) << "the parchment showed";
  EXPECT_LT(g_frame, kEnter + 10) << "Enter ends it";
  EXPECT_EQ(sv_WaitScrollForm(), -1) << "the parchment is closed";
  EXPECT_EQ(main_SummaryShown, 1);
  EXPECT_EQ(d->werte[MAIN_DYN_SUMME], 300) << "the accounts rolled over";
  // SetUp empties g_shot, so a width other than 800 means that Shoot never captured; the
  // comparisons below would then mean nothing.
  ASSERT_EQ(g_shot.w, 800) << "no frame was presented";
  EXPECT_EQ(g_clipped, 0);
  EXPECT_EQ(g_wrapped, 0);
  bool wrote = false;
  EXPECT_EQ(vd_CompareGolden(g_shot, "round_summary.png", &wrote), "");
  // A golden picture written in this run was not compared with an earlier one, so the test counts
  // as skipped and not as passed.
  if (wrote) GTEST_SKIP() << "wrote the golden picture";
}

}  // namespace
