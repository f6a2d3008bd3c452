// The book view on an offscreen display with the 3D engine over the sample
// book model, its page forms and turning animations: opening in place of a
// scene object, the page materials, the turns and their refusals, closing;
// and the parchment scroll.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "d3t.h"
#include "gfx.h"
#include "sv.h"
#include "sv_book.h"
#include "ts.h"
#include "view_display.h"

namespace {

// Sound names in the order the book asked for them. It stands at namespace scope because the hook
// lambda set in SetUp captures nothing.
std::vector<std::string> g_played;

// Counts the loaded forms from index 1 up; slot 0 is left out. Tests compare the count with
// forms_before_ to see that closing, or a failed opening, leaves no form behind.
int OpenForms() {
  int n = 0;
  for (int i = 1; i < D2_MAX_FORMS; ++i) n += d2_Forms[i].loaded ? 1 : 0;
  return n;
}

class BookTest : public ::testing::Test {
 protected:
  // The display as the program opens it: the device, then the 3D engine,
  // then the 2D layer over it.
  static void SetUpTestSuite() {
    vd_Display& d = display_;
    setenv("XDG_CONFIG_HOME", (std::filesystem::current_path() / "config").c_str(), 1);
    err_Open(vd_NoExit, nullptr, nullptr, 0);
    m_init(48000);
    // Each stage's result goes into the display before it is asserted. A failing ASSERT leaves
    // this function at once, so later stages don't start, and SetUp then stops each test at ok().
    d.vfs = vfs_init(zt_GameData("/gfx/").c_str(), 0) != 0;
    ASSERT_TRUE(d.vfs);
    txt_SetLanguage("german");
    txt_LoadTextDefinition(zt_GameData("/game/zarne_loc_text.def").c_str());
    d.window = pl_WindowCreate("view_test", 800, 600, 0) != 0;
    ASSERT_TRUE(d.window);
    d.device = dd_EnumAdapters(800, 600, 1) && dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0);
    ASSERT_TRUE(d.device);
    dd_FreeAdapters();
    const tp_d3openparams p = d3s_OpenParams(800, 600);
    ASSERT_TRUE(d3_Open(&p));
    d3_CreateCameras();
    ts_SetTexturePath("textures/");
    d3_SetBasePath("objects/");
    d.layer = d2_Open(pl_WindowHandle(), 800, 600, zt_GameData("/game/").c_str(), "zarne.gfx") != 0;
    ASSERT_TRUE(d.layer);
    d.input = inp_Open(nullptr, nullptr, INP_SHARED_MOUSE) != 0;
    ASSERT_TRUE(d.input);
    pl_InputSetInjectMode(PL_INJECT_QUEUE);
    inp_state.follow = 1;
    inp_state.maxx = 799;
    inp_state.maxy = 599;
    d.timebase = tb_OpenManual(14) != 0;
  }
  static void TearDownTestSuite() {
    // The 2D layer was opened over the 3D engine, so it closes first. Clearing the flag tells
    // vd_Close that the layer is already gone.
    if (display_.layer) {
      d2_ResetInputState();
      d2_Close();
      display_.layer = false;
    }
    d3_Close();
    vd_Close(&display_);
  }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    g_played.clear();
    sv_BookHook.play = [](const char* s) { g_played.emplace_back(s); };
    // Position and turn differ from zero so that a test can tell whether the book really took them
    // over from this object.
    const tp_vec pos{40, 100, 100}, angles{0, 0.5f, 0};
    place_ = d3_CreateObject(nullptr, &pos, &angles, "karren");
    ASSERT_NE(place_, nullptr);
    // OpenBook finds its scene object by this name, not by the "karren" model.
    std::snprintf(place_->name, sizeof place_->name, "dummy_BUCH");
    forms_before_ = OpenForms();
  }
  void TearDown() override {
    if (place_) d3_KillObject(place_);
    sv_BookHook = sv_BookHooks{};
  }

  // The engine's end of the running turn: the kept animation is marked ended.
  static void EndTurn(sv_Book* b) {
    // Only the flag changes: the stream stays in its slot, as after a turn that ran out, so the
    // next turn has to clear it away itself.
    for (d3_AnimSlot& s : b->book->draw->inst[0].anim)
      if (s.stream) s.mode |= D3AM_ENDED;
  }
  // Counts the slots that hold a stream not yet marked ended; an ended stream still in its slot
  // does not count.
  static int RunningTurns(sv_Book* b) {
    int n = 0;
    for (const d3_AnimSlot& s : b->book->draw->inst[0].anim) n += s.stream && !(s.mode & D3AM_ENDED) ? 1 : 0;
    return n;
  }

  static vd_Display display_;
  tp_d3object* place_ = nullptr;
  int forms_before_ = 0;
};
vd_Display BookTest::display_;

// Six names serve the longest book opened here. The last two repeat the first, so a six-page book
// opens two of its forms twice.
const char* const kPages[] = {"buch\\seite_1", "buch\\seite_2", "buch\\seite_3", "buch\\seite_4",
                              "buch\\seite_1", "buch\\seite_2"};

TEST_F(BookTest, TheBookTakesThePlaceOfItsSceneObjectAndShowsThePageFormsOnItsPageMaterials) {
  sv_Book* b = OpenBook("dummy_BUCH", "Buch", 4, kPages);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->replaced, place_);
  EXPECT_EQ(place_->type, D3_HIDDEN);
  ASSERT_NE(b->book, nullptr);
  EXPECT_FLOAT_EQ(b->book->pos.x, 40.f);
  EXPECT_FLOAT_EQ(b->book->angles.y, 0.5f);
  EXPECT_EQ(b->count, 4);
  EXPECT_EQ(b->current, 0);
  EXPECT_EQ(OpenForms(), forms_before_ + 4);
  // Every page material shows its slot's form: slot (i & 3) + 1 is form i.
  const tp_meshinstance& mi = b->book->draw->inst[0];
  // The instance's texture list has two halves: entries 0 to n-1 are the model's own textures,
  // entries n to 2n-1 the ones shown in their place. Four page slots with an upper and a lower
  // half make 8.
  const int n = mi.stock->texture_count;
  ASSERT_EQ(n, 8);
  int mapped = 0;
  for (int k = 0; k < n; ++k) {
    const tp_texture* own = mi.textures[k];
    const tp_texture* shown = mi.textures[n + k];
    ASSERT_NE(own, nullptr);
    ASSERT_NE(shown, nullptr);
    // "Buch_Seite" has 10 characters, so index 10 is the slot's digit. A name beginning
    // "Buch_Seite3_" gives slot 2; with "unten" in it, the expected picture is page[1] of the form
    // in page_form[2], otherwise page[0].
    const int slot = own->name[10] - '1';  // "Buch_Seite%i_..."
    const bool lower = std::strstr(own->name, "unten") != nullptr;
    const d2_form_t& f = d2_Forms[b->page_form[slot]];
    ASSERT_NE(f.page[lower], nullptr);
    EXPECT_EQ(shown->device, f.page[lower]->texture) << own->name;
    mapped += shown->device == f.page[lower]->texture ? 1 : 0;
  }
  EXPECT_EQ(mapped, 8);
  EXPECT_EQ(g_played, (std::vector<std::string>{"Aufklappen_s"}));

  CloseBook(b);
  EXPECT_EQ(place_->type, D3_MESH);
  EXPECT_EQ(d3t_FindObjectByName("dummy_BUCH", 0), place_);
  EXPECT_EQ(OpenForms(), forms_before_);
  EXPECT_EQ(g_played.back(), "Zuklappen_s");
}

TEST_F(BookTest, TurnsStayInsideThePagesAndWaitForTheRunningTurn) {
  {
    SCOPED_TRACE("two page forms");
    sv_Book* b = OpenBook("dummy_BUCH", "Buch", 2, kPages);
    ASSERT_NE(b, nullptr);
    // Two forms fill a single double page, so there is nothing to turn to on either side.
    EXPECT_EQ(BookPageForward(b), 0);
    EXPECT_EQ(BookPageBack(b), 0);
    EXPECT_EQ(b->current, 0);
    CloseBook(b);
  }
  {
    SCOPED_TRACE("four page forms");
    sv_Book* b = OpenBook("dummy_BUCH", "Buch", 4, kPages);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BookPageBack(b), 0);
    EXPECT_EQ(BookPageForward(b), 1);
    // current is the first form of the open double page and moves in twos. It changes when the
    // turn starts, not when the animation ends. With four forms 2 is the last start, as 4 would
    // lie past the end.
    EXPECT_EQ(b->current, 2);
    EXPECT_EQ(RunningTurns(b), 1);
    EndTurn(b);
    EXPECT_EQ(BookPageForward(b), 0) << "past the last double page";
    EXPECT_EQ(BookPageBack(b), 1);
    EXPECT_EQ(b->current, 0);
    CloseBook(b);
  }
  {
    SCOPED_TRACE("six page forms, forward twice quickly");
    // SetUp clears the list once per test, so the sounds of the two books above must go before
    // this one's are compared.
    g_played.clear();
    sv_Book* b = OpenBook("dummy_BUCH", "Buch", 6, kPages);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BookPageForward(b), 1);
    EXPECT_EQ(BookPageForward(b), 0) << "the first turn still runs";
    EXPECT_EQ(b->current, 2);
    EndTurn(b);
    EXPECT_EQ(BookPageForward(b), 1);
    EXPECT_EQ(b->current, 4);
    EXPECT_EQ(RunningTurns(b), 1) << "the ended turn was taken off";
    // Forms outside the shown ones are disabled by the frame's update.
    UpdateBook(b);
    // With current at 4, the open double page is forms 4 and 5, even though the turn to it still
    // runs.
    for (int i = 0; i < b->count; ++i)
      EXPECT_EQ(d2_Forms[b->page_form[i]].enabled, i == 4 || i == 5 ? 1 : 0) << i;
    CloseBook(b);
    // Three forward calls give only two turning sounds: the refused one is silent.
    EXPECT_EQ(g_played, (std::vector<std::string>{"Aufklappen_s", "Umblaettern_s", "Umblaettern_s", "Zuklappen_s"}));
  }
}

TEST_F(BookTest, ThePanelsForwardButtonTurnsForwardAndTheIdAfterItBack) {
  sv_Book* b = OpenBook("dummy_BUCH", "Buch", 4, kPages);
  ASSERT_NE(b, nullptr);
  b->forward = d2_OpenObj(10, 10, 1);
  b->back = d2_OpenObj(40, 10, 1);
  ASSERT_GE(b->forward, 0);
  // Only the forward button gets an id. The back click is known as that id plus one, here 5001,
  // whatever the back object's own id is.
  d2_GetObj(b->forward)->id = 5000;
  d2_PressedID = 4999;
  BookHandleClick(b);
  EXPECT_EQ(b->current, 0);
  d2_PressedID = 5000;
  BookHandleClick(b);
  EXPECT_EQ(b->current, 2);
  // Without this the back click would be refused, because the forward turn still runs.
  EndTurn(b);
  d2_PressedID = 5001;
  // The click goes through UpdateBook this time, which shows that the frame's update handles the
  // panel too.
  UpdateBook(b);
  EXPECT_EQ(b->current, 0);
  d2_PressedID = -1;
  const int forward = b->forward;
  CloseBook(b);
  EXPECT_FALSE(d2_GetObj(forward) && d2_GetObj(forward)->inuse) << "the panel's buttons go with the book";
}

TEST_F(BookTest, AMissingObjectOrPageFormOpensNothing) {
  EXPECT_EQ(OpenBook("dummy_KEIN_BUCH", "Buch", 2, kPages), nullptr);
  // The first name is good and the second is not, so a book that fails halfway must give back its
  // form and show the scene object again.
  const char* const broken[] = {"buch\\seite_1", "buch\\keine_seite"};
  EXPECT_EQ(OpenBook("dummy_BUCH", "Buch", 2, broken), nullptr);
  EXPECT_EQ(place_->type, D3_MESH) << "the scene object shows again";
  EXPECT_EQ(OpenForms(), forms_before_);
  // The list holds only six names, so a count of 17 has to be refused before the names are read
  // that far.
  EXPECT_EQ(OpenBook("dummy_BUCH", "Buch", 17, kPages), nullptr);
  EXPECT_TRUE(g_played.empty());
}

TEST_F(BookTest, TheParchmentScrollOpensOnce) {
  const int f = sv_OpenWaitScroll();
  ASSERT_GT(f, 0);
  // A second opening is refused while the scroll is open; after closing, it can be opened anew.
  EXPECT_EQ(sv_OpenWaitScroll(), -1);
  for (int i = 0; i < 20; ++i) sv_AnimateWaitScroll();
  sv_CloseWaitScroll();
  EXPECT_EQ(sv_WaitScrollForm(), -1);
  const int again = sv_OpenWaitScroll();
  EXPECT_GT(again, 0);
  sv_CloseWaitScroll();
  EXPECT_EQ(OpenForms(), forms_before_);
}

png_Image g_shot;
// Runs at each presented frame and overwrites the picture, so the last frame's stays.
void Shoot(void*) { vd_Capture(800, 600, &g_shot); }

TEST_F(BookTest, AnOpenBookAfterOneTurnMatchesItsGoldenPicture) {
  // The book lies in front of the camera, its pages towards it, in a
  // universe of its own light.
  d3_ClearUniverse();
  // The object from SetUp went with the universe; a pointer kept here would make TearDown kill it
  // a second time.
  place_ = nullptr;
  const tp_vec pos{0, 0, 0}, angles{0, 0, 0};
  tp_d3object* desk = d3_CreateObject(nullptr, &pos, &angles, "karren");
  ASSERT_NE(desk, nullptr);
  std::snprintf(desk->name, sizeof desk->name, "dummy_PULT");
  tp_d3object* cam = d3_FindObject(nullptr, D3M_CAMERA, nullptr, "MegaCam");
  ASSERT_NE(cam, nullptr);
  // From 260 up and 200 back, the origin lies about atan(260/200) = 0.915 below the horizontal, so
  // a pitch of -0.9 puts the book near the middle of the picture.
  const tp_vec cam_pos{0, 260, -200}, cam_angles{-0.9f, 0, 0};
  d3_SetObjectPos(cam, &cam_pos);
  d3_SetObjectAngle(cam, &cam_angles);
  sv_Book* b = OpenBook("dummy_PULT", "Buch", 4, kPages);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(BookPageForward(b), 1);
  sv_SetFramePresentHook(Shoot, nullptr);
  g_shot = png_Image{};
  // The turn plays out over its 60 ticks; then the pages rest.
  for (int f = 0; f < 90; ++f) {
    // One tick per frame, before the update and the drawing, ties the turn to the frame count. 90
    // frames leave about 30 after the turn's end, so the kept picture shows resting pages.
    tb_TimerProc();
    UpdateBook(b);
    MASTER(nullptr, MF_3D | MF_2D);
  }
  sv_SetFramePresentHook(nullptr, nullptr);
  CloseBook(b);
  // TearDown knows only place_, so the test removes its own object.
  d3_KillObject(desk);
  ASSERT_EQ(g_shot.w, 800) << "no frame was presented";
  bool wrote = false;
  EXPECT_EQ(vd_CompareGolden(g_shot, "book_open.png", &wrote), "");
  if (wrote) GTEST_SKIP() << "wrote the golden picture";
}

}  // namespace
