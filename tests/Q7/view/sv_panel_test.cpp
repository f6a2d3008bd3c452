// Status texts over a stand-in scene, the status line on the time base, and
// the panel building blocks on the sample 2D layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "err_capture.h"
#include "gm.h"
#include "sv_panel.h"
#include "tb.h"
#include "view_display.h"

namespace {

// ---- status texts ------------------------------------------------------------

// A scene of named objects found without regard to case.
struct FakeObject {
  std::string name;
  // A registration sets this to 1 through MarkFake, and UnregisterStatusTexts sets it back to 0.
  int mark = 0;
};
// FindFake hands out addresses of these elements and the status table keeps them, so the vector
// must not grow while an object is registered. The tests that append an object do so before their
// first successful registration.
std::vector<FakeObject> g_scene;

// Compares the lengths first, which keeps name[i] inside both strings, then the letters in lower
// case. A null name is not allowed, because strlen reads it.
void* FindFake(const char* name) {
  for (FakeObject& o : g_scene) {
    if (o.name.size() != std::strlen(name)) continue;
    bool same = true;
    // The casts matter where char is signed: tolower is undefined for negative values other than
    // EOF.
    for (size_t i = 0; i < o.name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(o.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return &o;
  }
  return nullptr;
}
void MarkFake(void* o, int mark) { static_cast<FakeObject*>(o)->mark = mark; }

class StatusTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_scene.clear();
    // Eight objects more than the 32 the table takes, so the refusal of Objekt32 cannot come from
    // a missing object.
    g_scene.reserve(40);
    for (int i = 0; i < 40; ++i) g_scene.push_back({"Objekt" + std::to_string(i)});
    sv_PanelHook = sv_PanelHooks{};
    sv_PanelHook.find_object = FindFake;
    sv_PanelHook.set_status_mark = MarkFake;
    ResetStatusTexts();
    err_Captured().clear();
  }
  void TearDown() override {
    // The table's entries point into g_scene, which the next SetUp clears, so they must go first.
    ResetStatusTexts();
    sv_PanelHook = sv_PanelHooks{};
  }
};

TEST_F(StatusTextTest, TheTableHolds32ObjectsAndRefusesThe33rd) {
  for (int i = 0; i < 32; ++i) ASSERT_EQ(RegisterStatusText(g_scene[i].name.c_str(), "Text", i), &g_scene[i]) << i;
  EXPECT_EQ(RegisterStatusText("Objekt32", "Text", 32), nullptr);
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_EQ(err_Captured()[0], "RegisterStatusText(): Too many Objects:Objekt32");
  EXPECT_EQ(g_scene[32].mark, 0);
  // A name already registered is still found while the table is full.
  EXPECT_EQ(RegisterStatusText("Objekt5", "Anders", 0), &g_scene[5]);
  UnregisterStatusTexts();
  for (int i = 0; i < 32; ++i) EXPECT_EQ(g_scene[i].mark, 0) << i;
  EXPECT_EQ(sv_GetStatusText(&g_scene[0]), nullptr);
}

TEST_F(StatusTextTest, ASecondRegistrationKeepsTheFirstTextAndValue) {
  void* first = RegisterStatusText("Truhe", "Die Truhe", 7);
  EXPECT_EQ(first, nullptr);  // no such object in the scene
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_EQ(err_Captured()[0], "RegisterStatusText(): Object not found: Truhe");
  // The scene is at its reserved size of 40, so this append may move the elements. No pointer is
  // held yet, because the first registration failed.
  g_scene.push_back({"Truhe"});
  first = RegisterStatusText("Truhe", "Die Truhe", 7);
  ASSERT_NE(first, nullptr);
  // Zeroed by hand so that the check below can tell a new marking from the first one.
  static_cast<FakeObject*>(first)->mark = 0;
  EXPECT_EQ(RegisterStatusText("Truhe", "Ein Schrank", 9), first);
  EXPECT_EQ(static_cast<FakeObject*>(first)->mark, 1) << "the mark is set again";
  const sv_StatusTextT* s = sv_GetStatusText(first);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->text, "Die Truhe");
  EXPECT_EQ(s->value, 7);
  // Another spelling: a slot of its own for the same object.
  EXPECT_EQ(RegisterStatusText("TRUHE", "Gross", 3), first);
  // Counted by object address: "Truhe" and "TRUHE" give two slots, and the repeat with "Ein
  // Schrank" added none. The scene ignores case, while the table tells the spellings apart.
  int slots = 0;
  for (const sv_StatusTextT& t : StatusText) slots += t.object == first;
  EXPECT_EQ(slots, 2);
}

// FindFake needs equal lengths, so this object is found only if the scene is searched with the
// full 80 letters. The cut applies to the copies kept in the slot.
TEST_F(StatusTextTest, LongTextsAndNamesAreCut) {
  const std::string name(80, 'n'), text(200, 't');
  g_scene.push_back({name});
  void* o = RegisterStatusText(name.c_str(), text.c_str(), 1);
  ASSERT_NE(o, nullptr);
  const sv_StatusTextT* s = sv_GetStatusText(o);
  EXPECT_EQ(std::strlen(s->name), 63u);
  EXPECT_EQ(std::strlen(s->text), 127u);
}

// Each tb_TimerProc call is one tick. The first text has used 200 of its 350 ticks when the second
// comes. Without a restart the second would vanish after 150 more, but it must last through 349
// and go at the 350th.
TEST(StatusLine, ASecondTextRestartsIts350Ticks) {
  ASSERT_EQ(tb_OpenManual(14), 1);
  auto step = [](int n) {
    for (int i = 0; i < n; ++i) tb_TimerProc();
  };
  sv_SetStatusLine("Erste");
  step(200);
  EXPECT_STREQ(sv_GetStatusLine(), "Erste");
  sv_SetStatusLine("Zweite");
  step(349);
  EXPECT_STREQ(sv_GetStatusLine(), "Zweite");
  step(1);
  EXPECT_STREQ(sv_GetStatusLine(), "");
  tb_Close();
}

// ---- building blocks -----------------------------------------------------------

class PanelTest : public ::testing::Test {
 protected:
  // The display is opened once and shared by the suite's tests; SetUp asks ok() again before it
  // opens a window.
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_, 800, 600, false)); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    // The window starts at (100, 100) and object coordinates count from the screen's corner, so
    // the tests take 100 off to get a place inside the window.
    win_ = d2_OpenWindow(100, 100, 400, 200, 0);
    ASSERT_GE(win_, 0);
    // The icon functions take no window argument and draw into the current one, so both the number
    // and the pointer must name this window.
    d2_CurrentWin = win_;
    d2_CurWin = d2_GetWin(win_);
  }
  void TearDown() override { d2_CloseWindow(win_); }
  // Objects of the window by catalogue entry.
  std::vector<const d2_obj_t*> Objects(int entry = -1) const {
    std::vector<const d2_obj_t*> out;
    const d2_t* w = d2_GetWin(win_);
    for (int i = 0; i < w->objcount; ++i) {
      const d2_obj_t* o = d2_GetObj(w->objects[i]);
      // Unused objects and nested windows are left out; a negative entry accepts every catalogue
      // entry.
      if (o && o->inuse && o->type != D2_WINDOW && (entry < 0 || o->id == entry)) out.push_back(o);
    }
    return out;
  }
  static vd_Display display_;
  int win_ = -1;
};
vd_Display PanelTest::display_;

TEST_F(PanelTest, AButtonRowIsSpreadOverSlotsOrPackedAndCentred) {
  int h[3] = {-1, -1, -1};
  ASSERT_EQ(sv_AddButtonRow(win_, 20, h, 2, "Ja", "Nein"), 2);
  const d2_obj_t* a = d2_GetObj(h[0]);
  const d2_obj_t* b = d2_GetObj(h[1]);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->w, b->w);
  // Slots of 400 / 3: centres at 133 and 266.
  EXPECT_NEAR(a->x - 100 + a->w / 2, 133, 1);
  EXPECT_NEAR(b->x - 100 + b->w / 2, 266, 1);
  EXPECT_EQ(a->y, 120);
  d2_ClearWindow(win_, 0);

  // Three buttons would get slots of 400 / 4 = 100. A text wider than that makes the row pack its
  // buttons 8 apart and centre them as a whole.
  const std::string wide(30, 'W');
  ASSERT_EQ(sv_AddButtonRow(win_, 60, h, 3, wide.c_str(), "x", "y"), 3);
  const d2_obj_t* o[3] = {d2_GetObj(h[0]), d2_GetObj(h[1]), d2_GetObj(h[2])};
  ASSERT_TRUE(o[0] && o[1] && o[2]);
  const int width = o[0]->w;
  EXPECT_GT(width, 400 / 4) << "the texts are wider than the slots";
  EXPECT_EQ(o[1]->x - o[0]->x, width + 8);
  EXPECT_EQ(o[2]->x - o[1]->x, width + 8);
  const int left = o[0]->x - 100, right = 400 - (o[2]->x - 100 + width);
  EXPECT_NEAR(left, right, 1) << "the row is centred";
}

// A half step is 21 and a full icon is two of them. 20 gives nothing, 63 is three half steps, so
// one full icon and one half, and 210 is ten, so five full. The half icon is the next catalogue
// entry, 1212.
TEST_F(PanelTest, RatingIconsCountHalfSteps) {
  struct Case {
    int value, full, half;
  } cases[] = {{0, 0, 0}, {20, 0, 0}, {21, 0, 1}, {42, 1, 0}, {63, 1, 1}, {210, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    d2_ClearWindow(win_, 0);
    EXPECT_EQ(sv_DrawRatingIcons(10, 10, c.value, 1211), c.full + c.half);
    EXPECT_EQ(static_cast<int>(Objects(1211).size()), c.full);
    EXPECT_EQ(static_cast<int>(Objects(1212).size()), c.half);
  }
  // Each icon its width + 2 right of the one before.
  d2_ClearWindow(win_, 0);
  sv_DrawRatingIcons(10, 10, 84, 1211);
  const std::vector<const d2_obj_t*> icons = Objects(1211);
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[1]->x - icons[0]->x, icons[0]->w + 2);
}

// What Skill reports. Globals, because Skill is a plain function and carries no state of its own.
int g_current, g_base;
void Skill(const Spieler*, int, int* current, int* base) {
  *current = g_current;
  *base = g_base;
}

TEST_F(PanelTest, SkillIconsShowTheBaseAloneWithinOnePercent) {
  sv_SkillValues = Skill;
  Spieler p{};
  // Graphic 126 with its neighbours: +0/+1 the value, +2/+3 a loss, +4/+5 a gain.
  struct Case {
    int current, base;
    std::vector<int> entries;  // entries of the icons in order of creation
  } cases[] = {
      {200, 201, {126, 126, 126, 126, 127}},            // 0.5 % off: the base alone
      {100, 200, {128, 128, 128, 128, 129, 126, 126}},  // a loss: the base in +2/+3, then the value
      {105, 63, {130, 130, 131, 126, 127}},             // a gain: the value in +4/+5, then the base
  };
  // Half steps of 21 explain the rows: 100 is four, so two full icons; 200 is nine, so four full
  // and one half; 105 is five, so two full and one half.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    d2_ClearWindow(win_, 0);
    g_current = c.current;
    g_base = c.base;
    sv_DrawSkillIcons(0, 0, &p, 0, 126);
    // Relies on the window listing its objects in the order they were created.
    std::vector<int> got;
    for (const d2_obj_t* o : Objects()) got.push_back(o->id);
    EXPECT_EQ(got, c.entries);
  }
  sv_SkillValues = nullptr;
}

TEST_F(PanelTest, CaptionSpinControlAndFit) {
  const int cap = sv_AddPanelCaption(win_, 140, "Betreten");
  const d2_obj_t* c = d2_GetObj(cap);
  ASSERT_TRUE(c && c->inuse);
  EXPECT_EQ(c->x, 103);
  EXPECT_EQ(c->y, 240);
  EXPECT_EQ(c->w, 96);
  EXPECT_EQ(c->type, D2_TEXTBUTTON);

  const int target = d2_OpenWindowInWin(10, 10, 200, 100, D2W_TEXT, win_);
  ASSERT_GE(target, 0);
  int up = -1, down = -1, page = -1;
  // The three handles come back through the pointers and are also kept on win_, while the scroll
  // step and position belong to target.
  EXPECT_EQ(sv_AddSpinControl(300, 20, win_, target, 16, &up, &down, &page), 1);
  const d2_obj_t* u = d2_GetObj(up);
  const d2_obj_t* d = d2_GetObj(down);
  const d2_obj_t* t = d2_GetObj(page);
  ASSERT_TRUE(u && d && t);
  EXPECT_EQ(u->id, 1211);
  EXPECT_EQ(d->id, 1212);
  EXPECT_EQ(d->y - u->y, 42);
  EXPECT_EQ(u->flags, 3);
  EXPECT_EQ(t->x, 100 + 300 - 19);
  EXPECT_EQ(t->w, 48);
  const d2_t* w = d2_GetWin(win_);
  EXPECT_EQ(w->upbutton, up);
  EXPECT_EQ(w->downbutton, down);
  EXPECT_EQ(w->pagetext, page);
  EXPECT_EQ(d2_GetWin(target)->scrollstep, 16);
  EXPECT_EQ(d2_GetWin(target)->scrolly, 0);

  // A window without a background picture keeps its size.
  sv_FitWindowToGfx(target);
  EXPECT_EQ(d2_GetWin(target)->w, 200);
}

TEST_F(PanelTest, HiddenFormObjectsComeBack) {
  const int form = d2_LoadForm(0, 0, "misc\\Messagebox");
  ASSERT_GT(form, 0);
  d2_SetForm(form, 0);
  // The picture must land in a window of the form to be hidden with it, so d2_SetForm has to come
  // first.
  const int pic = d2_OpenObjInWin(10, 10, 1211, d2_CurrentWin);
  ASSERT_GE(pic, 0);
  d2_ShowForm(form, 1);
  const int own = d2_Win[d2_GetFormWin(form, 0)].ownobj;
  sv_HideFormObjects(1);
  EXPECT_TRUE(d2_GetObj(pic)->hidden);
  EXPECT_TRUE(d2_GetObj(own)->hidden);
  sv_HideFormObjects(0);
  EXPECT_FALSE(d2_GetObj(pic)->hidden);
  EXPECT_FALSE(d2_GetObj(own)->hidden);
  d2_CloseForm(form);
}

// ---- drag selection ------------------------------------------------------------

struct Char {
  int inuse;
  int selected;
  uint32_t rights;
  float x, y, z;
  // Returned by the char_screen_point entry; with 0 the character is not selected, wherever its
  // point lies.
  int mesh;
};
// Zeroed at the start of the test, so the entries it does not fill count as not in use. The hooks
// index it without a range check.
Char g_chars[32];

TEST_F(PanelTest, DragSelectionMarksTheCharactersInsideTheRectangle) {
  std::memset(g_chars, 0, sizeof g_chars);
  g_chars[0] = {1, 1, 0x800, 150, 150, 0.5f, 1};  // inside
  g_chars[1] = {1, 1, 0x000, 150, 150, 0.5f, 1};  // no right
  g_chars[2] = {1, 0, 0x800, 150, 150, 1.5f, 1};  // behind the far plane
  g_chars[3] = {1, 0, 0x800, 400, 400, 0.5f, 1};  // outside
  g_chars[4] = {1, 0, 0x800, 150, 150, 0.5f, 0};  // no mesh
  g_chars[5] = {0, 1, 0x800, 150, 150, 0.5f, 1};  // not in use: untouched
  sv_PanelHook = sv_PanelHooks{};
  sv_PanelHook.char_inuse = [](int i) { return g_chars[i].inuse; };
  sv_PanelHook.char_select = [](int i, int s) { g_chars[i].selected = s; };
  sv_PanelHook.char_rights = [](int i, int) { return g_chars[i].rights; };
  sv_PanelHook.char_screen_point = [](int i, float* x, float* y, float* z) {
    *x = g_chars[i].x;
    *y = g_chars[i].y;
    *z = g_chars[i].z;
    return g_chars[i].mesh;
  };
  // Left, top, right, bottom. The right edge is exclusive: a mouse at 500 is clamped to 299, so
  // the rectangle becomes 50 to 299 by 50 to 200.
  sv_PanelHook.view_rect = [](int* r) {
    r[0] = 50;
    r[1] = 50;
    r[2] = 300;
    r[3] = 300;
  };
  d2_MouseX = 10;  // clamped to the view's corner
  d2_MouseY = 10;
  sv_BeginDragSelect();
  EXPECT_EQ(sv_DragSelect.x0, 50);
  EXPECT_EQ(sv_DragSelect.y0, 50);
  d2_MouseX = 500;
  d2_MouseY = 200;
  sv_UpdateDragSelect();
  EXPECT_EQ(sv_DragSelect.x1, 299);
  EXPECT_EQ(sv_DragSelect.y1, 200);
  // Entry 1 starts selected and must be dropped. Entry 5 starts selected too and keeps it, since
  // characters not in use are passed over.
  const int want[6] = {1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g_chars[i].selected, want[i]) << i;
  sv_DrawDragSelect();  // four lines through the device's line batch
  sv_EndDragSelect();
  EXPECT_EQ(sv_DragSelect.active, 0);
  // PanelTest's TearDown leaves these hooks alone, so the test removes its own.
  sv_PanelHook = sv_PanelHooks{};
}

}  // namespace
