// Input of the 2D layer: frames of d2_HandleMouse over objects made on the
// sample catalogue, with the input state filled as the input unit fills it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "d2.h"
#include "d2_device.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d3.h"
#include "d3_types.h"
#include "err_capture.h"
#include "inp.h"
#include "pl_gfx8.h"
#include "pl_window.h"
#include "ts.h"
#include "zt_paths.h"

namespace {

// The codes are compared with inp_state.lastkey, where 0 means that no key is waiting. The codes
// of the digits are computed in Type.
enum : int { kKeyTab = 15, kKeyReturn = 28, kKeyBackspace = 14, kKeyUp = 200, kKeyDown = 208, kKeyA = 30 };

// One frame of the input state.
struct Mouse {
  // The defaults describe a mouse at rest at (0, 0) with no key, so a test names just the members
  // that differ.
  int x = 0, y = 0;
  // down is the state of the button, while pressed and released mark the one frame in which it
  // changes. A press frame sets down and pressed, a held frame down alone.
  bool down = false, pressed = false, released = false, dbl = false, hold = false;
  bool rdown = false, rreleased = false, rhold = false;
  bool wup = false, wdown = false;
  int key = 0;
};

// Opens the device, the 2D layer and the input unit for a test and feeds it frames. Frame replaces
// the mouse state and the last key as a whole, so what carries over from one frame to the next is
// what the 2D layer itself remembers: focus, hover, holds and selections.
class D2Input : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper returns from that helper alone. The macro makes it end SetUp
    // as well.
    ASSERT_NO_FATAL_FAILURE(d2t_OpenDevice("d2", 800, 600, 800, 600, 8192));
    ASSERT_EQ(d2_Open(pl_WindowHandle(), 800, 600, zt_GameData("/game/").c_str(), "zarne.gfx"), 1);
    ASSERT_EQ(inp_Open(nullptr, nullptr, INP_SHARED_MOUSE), 1);
    // The limits of the pointer are inclusive, so 800 by 600 gives 0 .. 799 and 0 .. 599. Dragging
    // a number narrows them for a while, and that test expects these values back at the end.
    inp_state.minx = inp_state.miny = 0;
    inp_state.maxx = 799;
    inp_state.maxy = 599;
    inp_state.ignorerelease = 0;
    // Cursor items, focus and mouse areas are global state that would leak from one test into the
    // next. Goods on the cursor, for instance, change the value a focused number starts with.
    d2_ClearCursorItems();
    d2_ResetInputState();
    // Area numbers start at 1, since d2_AddMouseArea returns 0 for a full table.
    for (int n = 1; n < D2_MOUSE_AREAS; ++n) d2_RemoveMouseArea(n);
    button_ = d2_FindObjID("_TEXTBUTTON");
    icons_ = d2_Sym[D2_SYM_WIN_ICONS];
    slider_ = d2_Sym[D2_SYM_SLIDER_INPUT];
    ASSERT_GE(button_, 0);
    ASSERT_GE(icons_, 0);
    ASSERT_GE(slider_, 0);
    // Messages from the opening are dropped, so a test that expects an empty capture sees its own
    // messages alone.
    err_Captured().clear();
  }
  // Closes in the reverse order of SetUp. GoogleTest also runs this after a fatal failure in
  // SetUp.
  void TearDown() override {
    d2_ResetInputState();
    inp_Close();
    d2_Close();
    d2t_CloseDevice();
  }

  static void Frame(const Mouse& m) {
    inp_MouseState& s = inp_state.mouse;
    s.x = static_cast<int16_t>(m.x);
    s.y = static_cast<int16_t>(m.y);
    s.ldown = m.down;
    s.lpressed = m.pressed;
    s.lreleased = m.released;
    s.ldouble = m.dbl;
    // The hold flag of the test is carried by lcancelled on the left button, but by rhold on the
    // right one.
    s.lcancelled = m.hold;
    s.rdown = m.rdown;
    s.rreleased = m.rreleased;
    s.rhold = m.rhold;
    s.wheelup = m.wup;
    s.wheeldown = m.wdown;
    // The key is set before the call and read by the tests after it: 0 means the 2D layer used the
    // key, an unchanged code means it was left for the game.
    inp_state.lastkey = m.key;
    d2_HandleMouse();
  }
  // A click at (x, y): press frame, release frame.
  static void Click(int x, int y) {
    Mouse m;
    m.x = x;
    m.y = y;
    m.down = m.pressed = true;
    Frame(m);
    m.down = m.pressed = false;
    // A press that the 2D layer accepts sets ignorerelease, and the release frame then reports no
    // release. After a press on empty screen the flag is 0 and released is true.
    m.released = !inp_state.ignorerelease;
    // The flag swallows one release. Left set, it would also suppress the release of the next
    // click.
    inp_state.ignorerelease = 0;
    Frame(m);
  }
  // Without a position the mouse goes to (0, 0). Tests pass a far point where hovering could
  // change the result.
  static void Key(int key, int x = 0, int y = 0) {
    Mouse m;
    m.x = x;
    m.y = y;
    m.key = key;
    Frame(m);
  }

  int button_ = -1, icons_ = -1, slider_ = -1;
};

// d2_HitTest returns the id of what it hits and leaves the handle in d2_HoverObj. Both buttons
// give the same id, so the handle is what tells them apart.
TEST_F(D2Input, HitTestTakesTheHigherOfTwoOverlappingObjectsAndSkipsHiddenOnes) {
  const int a = d2_OpenTextButton(100, 100, button_, "Lower");
  const int b = d2_OpenTextButton(110, 102, button_, "Upper");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The later object must start out on top, or the checks below would prove nothing about the
  // order.
  ASSERT_GT(d2_ZOrderIndex(b), d2_ZOrderIndex(a));
  EXPECT_EQ(d2_HitTest(112, 104), D2_TEXTBUTTON_ID);
  EXPECT_EQ(d2_HoverObj, b);
  d2_Obj[b].hidden = 1;
  EXPECT_EQ(d2_HitTest(112, 104), D2_TEXTBUTTON_ID);
  EXPECT_EQ(d2_HoverObj, a);
  d2_Obj[b].hidden = 0;
  d2_ObjToFront(a);
  d2_HitTest(112, 104);
  EXPECT_EQ(d2_HoverObj, a);
  // A picture is not clickable; empty screen gives -1.
  const int pic = d2_OpenObj(400, 400, icons_);
  ASSERT_GE(pic, 0);
  EXPECT_EQ(d2_HitTest(402, 402), -1);
  EXPECT_EQ(d2_HoverObj, -1);
  // The button flag alone makes the picture clickable. It then reports the id of its graphics, not
  // the common id of the text buttons.
  d2_Obj[pic].button = 1;
  EXPECT_EQ(d2_HitTest(402, 402), icons_);
}

TEST_F(D2Input, ObjectsOfAWindowAreCutByTheWindowAndReportTheirWindow) {
  const int w = d2_OpenWindow(100, 100, 200, 100, 0);
  ASSERT_GE(w, 0);
  const int b = d2_OpenTextButtonInWin(150, 10, button_, "Wide caption here", w);  // reaches out of the window
  ASSERT_GE(b, 0);
  // The window ends at x 300. The button starts at 100 + 150 = 250 and has to reach past that edge
  // for the cut to be seen.
  ASSERT_GT(d2_Obj[b].x + d2_Obj[b].w, 300);
  EXPECT_EQ(d2_HitTest(260, 112), D2_TEXTBUTTON_ID);
  EXPECT_EQ(d2_HoverObj, b);
  EXPECT_EQ(d2_WindowAt(260, 112), w);
  EXPECT_EQ(d2_HitTest(d2_Obj[b].x + d2_Obj[b].w - 2, 112), -1);  // outside the window
  Frame(Mouse{.x = 260, .y = 112});
  EXPECT_EQ(d2_HoverWindow, w);
  // d2_ClickIndex is the position within the window's own list, and the button was added last.
  EXPECT_EQ(d2_ClickIndex, d2_Win[w].objcount - 1);
  EXPECT_EQ(d2_HoverID, D2_TEXTBUTTON_ID);
  // A disabled window is not under the mouse.
  d2_Obj[d2_Win[w].ownobj].disabled = 1;
  EXPECT_EQ(d2_WindowAt(260, 112), -1);
}

TEST_F(D2Input, AClickOnAButtonReportsItsIdOnceWithTheClickSound) {
  const int ok = d2_OpenTextButton(100, 100, button_, "OK");
  const int cancel = d2_OpenTextButton(300, 100, button_, "Cancel");
  ASSERT_GE(ok, 0);
  ASSERT_GE(cancel, 0);
  // The flag replaces the reported id by D2_CANCEL_ID and selects the other click sound.
  d2_Obj[cancel].flags |= D2O_CANCEL;

  Mouse m{.x = 104, .y = 104, .down = true, .pressed = true};
  Frame(m);
  // The id is reported in the frame of the press, without waiting for the release.
  EXPECT_EQ(d2_PressedID, D2_TEXTBUTTON_ID);
  EXPECT_EQ(d2_InputResult, D2_TEXTBUTTON_ID);
  EXPECT_EQ(d2_InputObject, ok);
  EXPECT_EQ(d2_ClickedObj, &d2_Obj[ok]);
  EXPECT_EQ(d2_ClickedForm, -1);
  ASSERT_NE(d2_ClickSound, nullptr);
  EXPECT_STREQ(d2_ClickSound, "MausclickLinks_s_01");
  // The release that belongs to this press is to be swallowed. Click follows the same rule.
  EXPECT_EQ(inp_state.ignorerelease, 1);
  m.pressed = false;
  Frame(m);  // held: no second report
  EXPECT_EQ(d2_PressedID, -1);
  EXPECT_EQ(d2_InputObject, -1);
  EXPECT_EQ(d2_ClickedObj, nullptr);
  EXPECT_EQ(d2_ClickSound, nullptr);
  // The values of the press last one frame. d2_LastPressedID is the one that stays.
  EXPECT_EQ(d2_LastPressedID, D2_TEXTBUTTON_ID);

  Frame(Mouse{.x = 304, .y = 104, .down = true, .pressed = true});
  EXPECT_EQ(d2_PressedID, D2_CANCEL_ID);
  ASSERT_NE(d2_ClickSound, nullptr);
  EXPECT_STREQ(d2_ClickSound, "MausclickRechts_s_01");
}

TEST_F(D2Input, ADisabledButtonGivesNothingButIsFirstUnderTheMouse) {
  const int b = d2_OpenTextButton(100, 100, button_, "OK");
  ASSERT_GE(b, 0);
  d2_Obj[b].disabled = 1;
  Frame(Mouse{.x = 104, .y = 104, .down = true, .pressed = true});
  EXPECT_EQ(d2_PressedID, -1);
  EXPECT_EQ(d2_HoverObj, -1);
  // d2_HoverObj leaves out a disabled object, while d2_FirstHoverObj still names it.
  EXPECT_EQ(d2_FirstHoverObj, b);
  EXPECT_EQ(d2_ClickSound, nullptr);
  // The press was not taken, so its release must still get through.
  EXPECT_EQ(inp_state.ignorerelease, 0);
}

TEST_F(D2Input, AToggleFlipsAndLightsThenUnlights) {
  const int t = d2_OpenObj(100, 100, icons_);
  ASSERT_GE(t, 0);
  // A plain picture is not clickable, but the toggle flag is enough to make it so. The button flag
  // stays unset here.
  d2_Obj[t].toggle = 1;
  Click(104, 104);
  EXPECT_EQ(d2_Obj[t].checked, 1);
  EXPECT_EQ(d2_Obj[t].lit, 1);
  Click(104, 104);
  EXPECT_EQ(d2_Obj[t].checked, 0);
  EXPECT_EQ(d2_Obj[t].lit, 0);
  Frame(Mouse{.x = 104, .y = 104, .down = true, .pressed = true});
  EXPECT_EQ(d2_PressedID, icons_);
  ASSERT_NE(d2_ClickSound, nullptr);
  EXPECT_STREQ(d2_ClickSound, "MausclickLinks_s_01");
}

TEST_F(D2Input, ClickedFormIsTheFormOfAnEnabledPlainForm) {
  // The form slot is filled by hand instead of being loaded. Its index 3 is the value expected in
  // d2_ClickedForm.
  d2_form_t* f = &d2_Forms[3];
  f->enabled = 1;
  f->texture_form = 0;
  const int b = d2_OpenTextButton(100, 100, button_, "OK");
  ASSERT_GE(b, 0);
  d2_Obj[b].form = f;
  Click(104, 104);
  EXPECT_EQ(d2_ClickedForm, 3);
  f->enabled = 0;  // a disabled form keeps the last value
  // 7 is a marker that no form of this test has, so an unchanged value can be told from a newly
  // written 3 or -1.
  d2_ClickedForm = 7;
  Click(104, 104);
  EXPECT_EQ(d2_ClickedForm, 7);
  // The slot is global and outlives the test. The button lets go of it first, then it is emptied,
  // and the number, which the memset wipes too, is put back to the index.
  d2_Obj[b].form = nullptr;
  std::memset(f, 0, sizeof *f);
  f->number = 3;
}

// Three buttons in a column at y 100, 130 and 160 form one group, so y 104, 134 and 164 point at
// members 0, 1 and 2. For keys, wheel and hover a test runs a frame and then d2_UpdateRadioGroup,
// which works on the state that frame left.
class D2Radio : public D2Input {
 protected:
  void SetUp() override {
    D2Input::SetUp();
    for (int i = 0; i < 3; ++i) {
      h_[i] = d2_OpenTextButton(100, 100 + 30 * i, button_, "Choice");
      ASSERT_GE(h_[i], 0);
    }
    group_ = d2_CreateRadioGroup(3, h_);
    ASSERT_GE(group_, 0);
  }
  void TearDown() override {
    // The group refers to the buttons by handle, so it goes before the 2D layer is closed.
    d2_DeleteRadioGroup(group_);
    D2Input::TearDown();
  }
  int h_[3] = {-1, -1, -1};
  int group_ = -1;
};

TEST_F(D2Radio, AClickSelectsTheMemberAndReturnPressesItWithoutASound) {
  // A click selects within d2_HandleMouse, so no d2_UpdateRadioGroup is needed here.
  Click(104, 134);
  EXPECT_EQ(d2_GetRadioGroup(group_), 1);
  EXPECT_EQ(d2_Obj[h_[1]].checked, 1);
  EXPECT_EQ(d2_Obj[h_[0]].checked, 0);

  // Keys move the selection, wrapping at both ends; the mouse stays away.
  Key(kKeyDown, 700, 500);
  // The selection runs 1, 2, 0 with two steps down, and one step up then takes it from 0 back to
  // 2.
  d2_UpdateRadioGroup(group_);
  EXPECT_EQ(d2_GetRadioGroup(group_), 2);
  Key(kKeyDown, 700, 500);
  d2_UpdateRadioGroup(group_);
  EXPECT_EQ(d2_GetRadioGroup(group_), 0);
  Key(kKeyUp, 700, 500);
  d2_UpdateRadioGroup(group_);
  EXPECT_EQ(d2_GetRadioGroup(group_), 2);
  EXPECT_EQ(d2_Obj[h_[2]].lit, 1);

  // Return acts as a press on the selected member although the mouse is far away. After the update
  // the key is used up, lpressed is set and the hover and input objects name that member, but no
  // click sound is chosen.
  Key(kKeyReturn, 700, 500);
  d2_UpdateRadioGroup(group_);
  EXPECT_EQ(d2_PressedID, D2_TEXTBUTTON_ID);
  EXPECT_EQ(d2_HoverObj, h_[2]);
  EXPECT_EQ(d2_InputObject, h_[2]);
  EXPECT_EQ(inp_state.lastkey, 0);
  EXPECT_EQ(inp_state.mouse.lpressed, 1u);
  EXPECT_EQ(d2_ClickSound, nullptr);
}

TEST_F(D2Radio, HoverSelectsUnlessTheGroupWaitsForTheRelease) {
  Frame(Mouse{.x = 104, .y = 164});
  d2_UpdateRadioGroup(group_);
  EXPECT_EQ(d2_GetRadioGroup(group_), 2);
  // With flag 1 hovering no longer selects. The mouse over member 0 leaves 2 selected until a
  // frame brings the release.
  d2_Radio[group_].flags = 1;
  Frame(Mouse{.x = 104, .y = 104});
  d2_UpdateRadioGroup(group_);
  EXPECT_EQ(d2_GetRadioGroup(group_), 2);
  Frame(Mouse{.x = 104, .y = 104, .released = true});
  d2_UpdateRadioGroup(group_);
  EXPECT_EQ(d2_GetRadioGroup(group_), 0);
}

TEST_F(D2Radio, TheWheelMovesTheSelectionAndThePointer) {
  Frame(Mouse{.x = 700, .y = 500});
  // A known start: one wheel step down from member 0 must give 1.
  d2_SetRadioGroup(group_, 0);
  Frame(Mouse{.x = 700, .y = 500, .wdown = true});
  d2_UpdateRadioGroup(group_);
  EXPECT_EQ(d2_GetRadioGroup(group_), 1);
  // Frame writes the mouse state directly, so the real pointer position has to be read back with
  // inp_Update before it can be checked.
  inp_Update();  // the pointer was moved to the member's centre
  EXPECT_EQ(inp_state.mouse.x, d2_Obj[h_[1]].x + d2_Obj[h_[1]].w / 2);
  EXPECT_EQ(inp_state.mouse.y, d2_Obj[h_[1]].y + d2_Obj[h_[1]].h / 2);
}

// Adds a window in which the tests open input fields. Fields are placed relative to the window,
// while the x and y in their data are screen positions and can be clicked as they are.
class D2Inputs : public D2Input {
 protected:
  void SetUp() override {
    D2Input::SetUp();
    win_ = d2_OpenWindow(100, 100, 400, 200, 0);
    ASSERT_GE(win_, 0);
  }
  // Valid for handles of input fields alone, since the cast does not check what kind of object the
  // data belongs to.
  d2_input_t* In(int handle) { return static_cast<d2_input_t*>(d2_Obj[handle].data); }
  // Types the keys into the focused input, one frame each, the mouse away.
  void Type(const char* keys) {
    for (const char* k = keys; *k; ++k) {
      // A character without a rule below stays 0, which makes a frame without a key.
      int code = 0;
      // The digits 1 to 9 have the codes 2 to 10, and 0 follows with 11. For example '4' gives 2 +
      // 3 = 5.
      if (*k >= '1' && *k <= '9') code = 2 + (*k - '1');
      if (*k == '0') code = 11;
      if (*k == 'a') code = kKeyA;
      Key(code, 700, 500);
    }
  }
  int win_ = -1;
};

TEST_F(D2Inputs, ANumberOfMaximum500TakesThreeDigitsAndLeavesLettersForTheGame) {
  const int h = d2_OpenInputFieldInWin(10, 10, 60, 16, D2I_NUMBER, win_);
  ASSERT_GE(h, 0);
  d2_input_t* in = In(h);
  in->max = 500;
  in->digits = 3;
  in->value = 0;
  in->text[0] = 0;
  Click(in->x + 2, in->y + 2);  // a click without a drag keeps the focus
  ASSERT_EQ(d2_FocusInput, in);
  EXPECT_EQ(d2_Obj[h].lit, 1);
  // The text is rewritten from the value before each digit.
  Type("1");
  // The value 0 is first written out as "0", then the typed 1 is appended.
  EXPECT_STREQ(in->text, "01");
  Key(kKeyBackspace, 700, 500);
  // Two characters were in the field, so it takes two backspaces to empty it. An empty text counts
  // as the value 0.
  Key(kKeyBackspace, 700, 500);
  EXPECT_EQ(in->value, 0);
  EXPECT_STREQ(in->text, "");
  // Only the value is set and the text is still empty. That is enough, because the digits are
  // added to a text made from the value.
  in->value = 1;
  Type("234");  // "1" -> "12" -> "123", the 4 finds the field full
  EXPECT_EQ(in->value, 123);
  EXPECT_EQ(inp_state.lastkey, 3 + 2);  // the refused digit stays
  Type("a");
  EXPECT_EQ(in->value, 123);
  EXPECT_EQ(inp_state.lastkey, kKeyA);
}

TEST_F(D2Inputs, AFullTextInputRefusesKeysWithoutWritingPastItsBuffer) {
  const int h = d2_OpenInputFieldInWin(10, 10, 300, 16, D2I_TEXT, win_);
  ASSERT_GE(h, 0);
  d2_input_t* in = In(h);
  in->max = 100000;  // a limit past the buffer
  // The width limit is switched off so that it cannot refuse a key before the buffer is full.
  in->widthlimit = 0;
  d2_SetInputFocus(h);
  ASSERT_EQ(d2_FocusInput, in);
  EXPECT_GE(d2_CaretObj, 0);
  // Leaves room for exactly one more character: the text has D2_INPUT_TEXT - 2 characters and its
  // terminator, so the first key fits and the second must be refused.
  std::memset(in->text, 'x', D2_INPUT_TEXT - 2);
  in->text[D2_INPUT_TEXT - 2] = 0;
  Type("a");
  EXPECT_EQ(std::strlen(in->text), static_cast<size_t>(D2_INPUT_TEXT - 1));
  Type("a");
  EXPECT_EQ(std::strlen(in->text), static_cast<size_t>(D2_INPUT_TEXT - 1));
  EXPECT_EQ(inp_state.lastkey, kKeyA);  // refused, left for the game
  // The text limit of a normal field.
  in->max = 3;
  in->text[0] = 0;
  // Three keys fill the limit of 3, and the fourth changes nothing.
  Type("aaaa");
  EXPECT_STREQ(in->text, "aaa");
  // Return ends the focus and stays for the game.
  Key(kKeyReturn, 700, 500);
  EXPECT_EQ(d2_FocusInput, nullptr);
  EXPECT_EQ(inp_state.lastkey, kKeyReturn);
  EXPECT_EQ(d2_Obj[h].lit, 0);
  EXPECT_EQ(d2_CaretObj, -1);
}

TEST_F(D2Inputs, DraggingASteppedNumberUpAddsOneStepPerFourPixelsAndStopsAtTheMaximum) {
  const int h = d2_OpenInputFieldInWin(10, 10, 60, 16, D2I_NUMBER | D2I_STEPPED, win_);
  ASSERT_GE(h, 0);
  d2_input_t* in = In(h);
  in->min = 0;
  in->max = 240;  // step 10
  in->value = 50;
  const int x = in->x + 2, y = in->y + 2;
  Mouse m{.x = x, .y = y, .down = true, .pressed = true};
  Frame(m);
  ASSERT_EQ(d2_FocusInput, in);
  // The pointer is confined to the travel the value can use. Upwards 190 are left, 19 steps of 4
  // pixels, so 76 pixels above the press; downwards 50 are left, 5 steps or 20 pixels.
  EXPECT_EQ(inp_state.miny, y + 4 * (50 - 240) / 10);
  EXPECT_EQ(inp_state.maxy, y + 4 * 50 / 10);
  m.pressed = false;
  m.hold = true;
  // 40 pixels up are 10 steps of 10, which takes 50 to 150.
  m.y = y - 40;
  Frame(m);
  EXPECT_EQ(in->value, 150);
  EXPECT_STREQ(in->text, "150");
  // Frame does not apply the pointer limits, so this goes far past them and shows that the value
  // itself is also held within min and max.
  m.y = y - 400;
  Frame(m);
  EXPECT_EQ(in->value, 240);
  m.y = y + 400;
  Frame(m);
  EXPECT_EQ(in->value, 0);
  // Letting go after a drag ends the focus and restores the pointer limits, unlike a click without
  // a drag, which keeps the focus.
  m.down = m.hold = false;
  Frame(m);
  EXPECT_EQ(d2_FocusInput, nullptr);
  EXPECT_EQ(inp_state.miny, 0);
  EXPECT_EQ(inp_state.maxy, 599);
}

TEST_F(D2Inputs, ADoubleClickRaisesANumberToItsMaximum) {
  const int h = d2_OpenInputFieldInWin(10, 10, 60, 16, D2I_NUMBER, win_);
  ASSERT_GE(h, 0);
  d2_input_t* in = In(h);
  in->max = 77;
  d2_SetInputFocus(h);
  EXPECT_EQ(in->value, 1);  // focus by program starts a number at 1
  // The double click goes to the focused input, even with the mouse far away from it.
  Frame(Mouse{.x = 700, .y = 500, .dbl = true});
  EXPECT_EQ(in->value, 77);
}

TEST_F(D2Inputs, TheAllRuleAndFocusByProgram) {
  const int h = d2_OpenInputFieldInWin(10, 10, 60, 16, D2I_NUMBER | D2I_ALL, win_);
  ASSERT_GE(h, 0);
  d2_input_t* in = In(h);
  in->min = in->max = in->value = 0;
  d2_SetInputFocus(h);
  // With D2I_ALL and a maximum of 0 the focus sets -1, which stands for "all", instead of the
  // usual 1.
  EXPECT_EQ(in->value, -1);
  d2_ClearInputFocus();
  EXPECT_EQ(d2_FocusInput, nullptr);
  EXPECT_EQ(d2_Obj[h].lit, 0);
  // The -1 of the first part has to go, or the second focus could not be seen to leave 0 alone.
  in->value = 0;
  d2_AddCursorItem(206, 3);  // goods on the cursor: no "all"
  d2_SetInputFocus(h);
  EXPECT_EQ(in->value, 0);
  d2_ClearCursorItems();
}

TEST_F(D2Inputs, TabCyclesTheInputsOfOneWindowAndTheRightButtonEndsTextInput) {
  const int other = d2_OpenWindow(100, 400, 300, 100, 0);
  ASSERT_GE(other, 0);
  const int a = d2_OpenInputFieldInWin(10, 10, 100, 16, D2I_TEXT, win_);
  // A picture lies between the two inputs in the window's list, so Tab has to pass over objects
  // that are not inputs.
  const int pic = d2_OpenObjInWin(200, 10, icons_, win_);
  const int b = d2_OpenInputFieldInWin(10, 40, 100, 16, D2I_NUMBER, win_);
  const int hidden = d2_OpenInputFieldInWin(10, 70, 100, 16, D2I_TEXT, win_);
  const int elsewhere = d2_OpenInputFieldInWin(10, 10, 100, 16, D2I_TEXT, other);
  ASSERT_GE(a, 0);
  ASSERT_GE(pic, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(hidden, 0);
  ASSERT_GE(elsewhere, 0);
  d2_Obj[hidden].hidden = 1;
  d2_SetInputFocus(a);
  Key(kKeyTab, 700, 550);
  EXPECT_EQ(d2_FocusInput, In(b));
  EXPECT_EQ(inp_state.lastkey, 0);
  EXPECT_EQ(d2_Obj[a].lit, 0);
  EXPECT_EQ(d2_Obj[b].lit, 1);
  EXPECT_EQ(d2_CaretObj, -1);  // a number shows no caret
  Key(kKeyTab, 700, 550);
  EXPECT_EQ(d2_FocusInput, In(a));  // wrapped, skipping the hidden one and the other window
  EXPECT_GE(d2_CaretObj, 0);
  // Frame does not touch the key table, so this key stays down until it is cleared by hand below.
  // With two inputs within reach, going round from a in either direction leads to b.
  inp_state.key[42] = 1;
  Key(kKeyTab, 700, 550);
  EXPECT_EQ(d2_FocusInput, In(b));
  inp_state.key[42] = 0;

  d2_SetInputFocus(a);
  Frame(Mouse{.x = 700, .y = 550, .rreleased = true});
  EXPECT_EQ(d2_FocusInput, nullptr);
  EXPECT_EQ(d2_CaretObj, -1);
  EXPECT_EQ(d2_Obj[a].lit, 0);
}

TEST_F(D2Inputs, ClosingTheFocusedInputEndsTheFocus) {
  const int a = d2_OpenInputFieldInWin(10, 10, 100, 16, D2I_TEXT, win_);
  ASSERT_GE(a, 0);
  d2_SetInputFocus(a);
  d2_CloseObj(a);
  // Checked before any frame runs: closing the object must drop the focus at once, as
  // d2_FocusInput points to the data of that object.
  EXPECT_EQ(d2_FocusInput, nullptr);
  Frame(Mouse{.x = 700, .y = 550});  // the caret goes with the focus
  EXPECT_EQ(d2_CaretObj, -1);
}

TEST_F(D2Inputs, AChoiceInputShowsItsNextTextOnEachClick) {
  const int h = d2_OpenInputFieldInWin(10, 10, 60, 16, D2I_CHOICE, win_);
  ASSERT_GE(h, 0);
  d2_input_t* in = In(h);
  // The field runs through the texts 100, 101 and 102.
  in->firsttext = 100;
  in->textcount = 3;
  in->curtext = 100;
  const int x = in->x + 2, y = in->y + 2;
  Frame(Mouse{.x = x, .y = y, .down = true, .pressed = true});  // focus, and the first click
  EXPECT_EQ(in->curtext, 101);
  // A frame with the button up separates the presses.
  Frame(Mouse{.x = x, .y = y});
  // From 101 the next click gives 102, and the one after wraps to 100, since 103 is past the last
  // text.
  for (int expect : {102, 100}) {
    Frame(Mouse{.x = x, .y = y, .down = true, .pressed = true});
    Frame(Mouse{.x = x, .y = y});
    EXPECT_EQ(in->curtext, expect);
  }
}

TEST_F(D2Input, MouseAreasTakeTheLowestFreeNumberAndOnlyThoseBelow32AreReported) {
  const int a = d2_AddMouseArea(10, 10, 20, 20, 7);
  const int b = d2_AddMouseArea(100, 10, 20, 20, 8);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // Number 1 becomes free while 2 is still taken, so a new number derived from the count of areas
  // would collide with 2.
  d2_RemoveMouseArea(a);
  const int c = d2_AddMouseArea(200, 10, 20, 20, 9);
  EXPECT_EQ(c, 1);  // not 2, which is still in use
  EXPECT_EQ(d2_MouseArea[2].x, 100);
  EXPECT_EQ(d2_MouseAreaCount, 2);

  // The area starts at (100, 10) and is 20 by 20, so (120, 30) is its far corner and still counts.
  // x 121 further down is the first column outside.
  Frame(Mouse{.x = 120, .y = 30});  // edges included
  EXPECT_EQ(d2_MouseAreaHover, 2);
  EXPECT_EQ(d2_MouseAreaClick, -1);
  Frame(Mouse{.x = 101, .y = 11, .down = true, .pressed = true});
  EXPECT_EQ(d2_MouseAreaClick, 2);
  Frame(Mouse{.x = 121, .y = 30});
  EXPECT_EQ(d2_MouseAreaHover, -1);

  int n = 0;
  // Numbers 1 and 2 are in use, so this puts areas 3 to 40 on the same spot. The test for 0 ends
  // the loop if the table fills up early.
  while ((n = d2_AddMouseArea(400, 400, 10, 10, 0)) != 0 && n < 40) {
  }
  ASSERT_EQ(n, 40);
  Frame(Mouse{.x = 405, .y = 405});
  EXPECT_EQ(d2_MouseAreaHover, 3);  // the first of them
  for (int k = 3; k < 32; ++k) d2_RemoveMouseArea(k);
  Frame(Mouse{.x = 405, .y = 405});
  EXPECT_EQ(d2_MouseAreaHover, -1);  // 32 .. 40 hold the point but are never reported
  // The loop ends because a full table returns 0. The areas then fill the numbers 1 to 63.
  while ((n = d2_AddMouseArea(0, 0, 1, 1, 0)) != 0) {
  }
  EXPECT_EQ(d2_MouseAreaCount, 63);
  EXPECT_EQ(d2_AddMouseArea(0, 0, 1, 1, 0), 0);  // full
}

TEST_F(D2Input, TheScrollBarFollowsTheMouseAndSmallWindowsAreLeftAlone) {
  const int w = d2_OpenWindow(100, 100, 200, 124, D2W_ARROWS);
  ASSERT_GE(w, 0);
  d2_Win[w].contenth = 1000;
  // The arrows take 12 pixels at each end, which leaves 124 - 24 = 100 pixels of track. 50 pixels
  // into it is half of the content of 1000, so with the 4 added on top scrolly becomes 504. A held
  // button is enough, without a press.
  Frame(Mouse{.x = 295, .y = 100 + 12 + 50, .down = true});
  EXPECT_EQ(d2_Win[w].scrolly, 50 * 1000 / 100 + 4);
  // d2_Font describes the font set last, so the window's font is selected before its line height
  // is read.
  ASSERT_NE(d2_SetFont(d2_Win[w].font), nullptr);
  ASSERT_GT(d2_Font.line_height, 0);
  EXPECT_EQ(d2_Win[w].firstline, (50 * 1000 / 100 + 4) / d2_Font.line_height);
  // A height of 24 is used up by the two arrows and leaves a track of 0 pixels.
  const int small = d2_OpenWindow(400, 100, 200, 24, D2W_ARROWS);
  ASSERT_GE(small, 0);
  d2_Win[small].contenth = 1000;
  d2_Win[small].scrolly = 0;
  Frame(Mouse{.x = 595, .y = 112, .down = true});  // no division by 0
  EXPECT_EQ(d2_Win[small].scrolly, 0);
}

TEST_F(D2Input, TheWheelScrollsTheScrollableWindowUnderTheMouse) {
  const int w = d2_OpenWindow(100, 100, 200, 100, 0);
  ASSERT_GE(w, 0);
  d2_Win[w].contenth = 1000;
  d2_Win[w].scrollstep = 20;
  Frame(Mouse{.x = 150, .y = 150, .wdown = true});
  EXPECT_EQ(d2_ScrollableWindow, w);
  // The wheel adds a step to pendingy and leaves the scroll position to be moved later. A step the
  // other way takes it back to 0.
  EXPECT_EQ(d2_Win[w].pendingy, 20);
  Frame(Mouse{.x = 150, .y = 150, .wup = true, .wdown = true});  // both: nothing
  EXPECT_EQ(d2_Win[w].pendingy, 20);
  Frame(Mouse{.x = 150, .y = 150, .wup = true});
  EXPECT_EQ(d2_Win[w].pendingy, 0);
}

TEST_F(D2Input, ASliderFollowsTheMouseAndItsArrowsStep) {
  const int s = d2_OpenSlider(100, 100, 100, 0, 10, slider_, D2S_HORIZONTAL);
  ASSERT_GE(s, 0);
  d2_slider_t& sl = d2_Obj[s].slider;
  // The object is wider than its track of 100 pixels. The rest is split evenly between the two
  // arrows, so the track starts at 100 + arrow.
  const int arrow = (d2_Obj[s].w - 100) / 2;
  ASSERT_GT(arrow, 0);
  const int y = 100 + d2_Obj[s].h / 2;
  // 50 of 100 pixels on a range of 0 to 10 gives 5.
  Frame(Mouse{.x = 100 + arrow + 50, .y = y, .down = true, .pressed = true});
  EXPECT_EQ(d2_HoverObj, s);
  EXPECT_EQ(d2_PressedID, -1);  // a slider is no button
  EXPECT_EQ(sl.value, 5);
  EXPECT_EQ(d2_Obj[s].changed, 1);
  Frame(Mouse{.x = 100 + arrow + 76, .y = y, .down = true});
  EXPECT_EQ(sl.value, 8);  // 7.6 rounded
  // Two pixels inside the left edge is on the arrow, so the value steps from 8 to 7 instead of
  // jumping to the mouse.
  Frame(Mouse{.x = 100 + 2, .y = y, .down = true, .pressed = true});
  EXPECT_EQ(sl.value, 7);  // left arrow
  Frame(Mouse{.x = 100 + d2_Obj[s].w - 2, .y = y, .down = true, .pressed = true});
  EXPECT_EQ(sl.value, 8);
  Frame(Mouse{.x = 100 + d2_Obj[s].w - 2, .y = y, .down = true, .hold = true});
  EXPECT_EQ(sl.value, 8);  // holding repeats only from a maximum of 100
  // The second value caps the knob.
  sl.flags |= D2S_SECOND;
  sl.value2 = 6;
  // 90 of 100 pixels would give 9, but the second value 6 is the upper limit.
  Frame(Mouse{.x = 100 + arrow + 90, .y = y, .down = true});
  EXPECT_EQ(sl.value, 6);
  // An inert slider does not react; a slider without a track is not divided by 0.
  sl.flags = D2S_HORIZONTAL | D2S_INERT;
  // This point would give 1 on a working slider, so the unchanged 6 shows that the mouse was
  // ignored.
  Frame(Mouse{.x = 100 + arrow + 10, .y = y, .down = true});
  EXPECT_EQ(sl.value, 6);
  sl.flags = D2S_HORIZONTAL;
  sl.track = 0;
  Frame(Mouse{.x = 100 + arrow + 10, .y = y, .down = true});
  EXPECT_EQ(sl.value, 6);
}

TEST_F(D2Input, HoldingTheRightButtonOverAnIdReportsItUntilReleased) {
  const int b = d2_OpenTextButton(100, 100, button_, "OK");
  ASSERT_GE(b, 0);
  // A frame without buttons first puts the id under the mouse before the hold begins.
  Frame(Mouse{.x = 104, .y = 104});
  Frame(Mouse{.x = 104, .y = 104, .rdown = true, .rhold = true});
  EXPECT_EQ(d2_RightHoldID, D2_TEXTBUTTON_ID);
  Frame(Mouse{.x = 106, .y = 106, .rdown = true, .rhold = true});  // within 5 pixels
  EXPECT_EQ(d2_RightHoldID, D2_TEXTBUTTON_ID);
  Frame(Mouse{.x = 106, .y = 106});
  EXPECT_EQ(d2_RightHoldID, -1);
  Frame(Mouse{.x = 104, .y = 104, .rdown = true, .rhold = true});
  // 10 pixels to the side exceed the distance allowed for a hold, so the report ends although the
  // button is still down.
  Frame(Mouse{.x = 114, .y = 104, .rdown = true, .rhold = true});  // moved away
  EXPECT_EQ(d2_RightHoldID, -1);
}

TEST_F(D2Input, TheCursorTextIsCutAt127Characters) {
  const std::string longer(300, 'q');
  d2_SetCursorText(longer.c_str());
  EXPECT_EQ(std::strlen(d2_CursorText), 127u);
  d2_SetCursorText(nullptr);
  EXPECT_STREQ(d2_CursorText, "");
  // The tooltip of a flagged object becomes the cursor text.
  const int b = d2_OpenTextButton(100, 100, button_, "OK");
  ASSERT_GE(b, 0);
  d2_Obj[b].flags |= D2O_TIP_CURSOR;
  // The tooltip is a character array inside the object, so the text is copied in.
  std::strcpy(d2_Obj[b].tooltip, "Tip");
  Frame(Mouse{.x = 104, .y = 104});
  EXPECT_STREQ(d2_CursorText, "Tip");
}

// The drawing is not compared with expected pixels. The test checks the reference counts and, at
// the end, that no error was captured on the way.
TEST_F(D2Input, TheCursorOpensDrawsAndCloses) {
  d2_OpenMouseCursor();
  d2_AddCursorItem(206, 4);
  Frame(Mouse{.x = 300, .y = 300});
  d2_DrawMouseCursor(0, 0);
  d2_SetCursorText("Text");
  d2_DrawCursorText(d2_Sym[D2_SYM_FONT]);
  d2_CursorHidden = 1;
  d2_DrawMouseCursor(0, 0);
  d2_CursorHidden = 0;
  // An animated cursor keeps its bank referenced until it is replaced.
  const int anim = d2_FindObjID("_PFEIL");
  ASSERT_GE(anim, 0);
  d2_SetMouseCursor(0, anim);
  ASSERT_GE(d2_CursorAnim, 0);
  EXPECT_EQ(d2_Gfx.obj[anim].refcount, 1);
  d2_DrawMouseCursor(0, 0);
  // Replacing the animated cursor gives its reference back. Closing the cursor, tested below, has
  // to do the same.
  d2_SetMouseCursor(0, 0);
  EXPECT_EQ(d2_CursorAnim, -1);
  EXPECT_EQ(d2_Gfx.obj[anim].refcount, 0);
  d2_SetMouseCursor(0, anim);
  d2_CloseMouseCursor();
  EXPECT_EQ(d2_CursorAnim, -1);
  EXPECT_EQ(d2_Gfx.obj[anim].refcount, 0);
  EXPECT_TRUE(err_Captured().empty());
}

// A texture form whose pages are shown by a quad of the 3D view: the quad
// covers screen x 220 .. 420 and y 140 .. 340 with u, v running 0 .. 1.
class D2TextureForm : public D2Input {
 protected:
  void SetUp() override {
    D2Input::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it is checked before
    // the 3D part builds on it.
    if (HasFatalFailure()) return;
    tp_d3openparams p{};
    p.screen_w = 640;
    p.screen_h = 480;
    p.texture_table_size = 4096;
    p.texture_second = 8;
    p.floor_option_a = 1;
    p.shadow_size = 32;
    p.view_w = 640;
    p.view_h = 480;
    p.near_plane = 4.0f;
    p.far_plane = 12000.0f;
    p.proj_dist = 512;
    ASSERT_TRUE(d3_Open(&p));
    // Remembered for TearDown, which also runs when d3_Open failed and must not close what was
    // never opened.
    d3_open_ = true;
    d3_CreateCameras();
    page_ = ts_CreateDynamicTexture("formpage", 256, PL_FMT_A8R8G8B8, 0, 255, 0, 0, 0);
    ASSERT_NE(page_, nullptr);
    // The form names its page by text, so looking up that name must lead to this very texture.
    ASSERT_EQ(ts_FindTexture("formpage"), page_);
    ASSERT_EQ(page_->size, 256);
    MakeQuad();
    // The window is two pages of 256 by 256 on top of each other. The two buttons sit at the same
    // place on either page, at y 128 and 128 + 256.
    win_ = d2_OpenWindow(0, 0, 256, 512, 0);
    ASSERT_GE(win_, 0);
    top_ = d2_OpenTextButtonInWin(64, 128, button_, "Top", win_);
    low_ = d2_OpenTextButtonInWin(64, 128 + 256, button_, "Low", win_);
    ASSERT_GE(top_, 0);
    ASSERT_GE(low_, 0);
    form_ = &d2_Forms[5];
    form_->loaded = form_->enabled = form_->shown = 1;
    form_->texture_form = 1;
    form_->win_count = 1;
    form_->win[0] = win_;
    // The window's own object needs the form as well as the buttons do.
    for (int h : {d2_Win[win_].ownobj, top_, low_}) d2_Obj[h].form = form_;
  }
  void TearDown() override {
    if (form_) {
      // The form slot is global and would otherwise keep pointing to a window of this test. The
      // memset also clears the number, so it is set again.
      std::memset(form_, 0, sizeof *form_);
      form_->number = 5;
    }
    if (mesh_) {
      // The instance points to the stock object and textures held in this fixture. It is detached
      // before d3_Close, and the 3D part closes before the device under it does.
      mesh_->draw->inst[0] = tp_meshinstance{};
      mesh_->cur_inst = nullptr;
    }
    if (d3_open_) d3_Close();
    D2Input::TearDown();
  }
  void MakeQuad() {
    std::snprintf(stock_.name, sizeof stock_.name, "quad");
    stock_.positions = pos_;
    stock_.indices = idx_;
    stock_.poly_material = mat_;
    stock_.poly_uv = uv_;
    stock_.point_count = 4;
    stock_.poly_count = 2;
    stock_.texture_count = 1;
    stock_.texset_count = 1;
    tex_[0] = tex_[1] = page_;
    stock_.textures = tex_;
    stock_.corners = d3_TransformBoxCorners;
    // Bit 0 of the index picks the side in x and bit 1 the side in y. Index 2, for example, gives
    // (-100, 100, 0). The quad is flat, so corners 4 to 7 repeat 0 to 3.
    for (int i = 0; i < 8; ++i)
      stock_.corner[i] = {(i & 1) ? 100.0f : -100.0f, (i & 2) ? 100.0f : -100.0f, 0.0f};
    mesh_ = SpawnObject(D3_MESH, "quad");
    ASSERT_NE(mesh_, nullptr);
    AddObjectDrawData(mesh_);
    tp_meshinstance& mi = mesh_->draw->inst[0];
    mi.stock = &stock_;
    mi.point_count = 4;
    mi.poly_count = 2;
    mi.textures = tex_;
    mi.transparency = 255;
    mesh_->cur_inst = &mi;
    mesh_->draw->visibility = 0;
    const tp_vec at{0, 0, 256}, angles{0, 0, 0};
    d3_SetObjectPos(mesh_, &at);
    d3_SetObjectAngle(mesh_, &angles);
    d3_LinkObjectToUniverse(mesh_);
  }

  // The mesh instance uses these members in place, so they have to live as long as the mesh does.
  tp_stockobject stock_{};
  tp_vec pos_[4] = {{-100, -100, 0}, {100, -100, 0}, {-100, 100, 0}, {100, 100, 0}};
  uint16_t idx_[6] = {0, 1, 2, 1, 3, 2};
  int32_t mat_[2] = {0, 0};
  // One u, v pair for each corner of each triangle, in the order of idx_. v is 0 at y +100, the
  // edge shown at the top of the screen.
  float uv_[12] = {0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0};
  tp_texture* tex_[2] = {nullptr, nullptr};
  tp_texture* page_ = nullptr;
  tp_d3object* mesh_ = nullptr;
  bool d3_open_ = false;
  d2_form_t* form_ = nullptr;
  int win_ = -1, top_ = -1, low_ = -1;
};

TEST_F(D2TextureForm, APickedPagePointHitsTheFormsObjectsOnEitherPage) {
  // Screen (275, 244): u 0.275, v 0.52, page pixel (70, 133): the top button.
  std::snprintf(form_->page_tex[0], D2_FORM_NAME_LEN, "formpage");
  // 9 is a marker that shows below whether the press wrote the clicked form.
  d2_ClickedForm = 9;
  Frame(Mouse{.x = 275, .y = 244, .down = true, .pressed = true});
  EXPECT_EQ(d2_HoverObj, top_);
  EXPECT_EQ(d2_HoverID, D2_TEXTBUTTON_ID);
  EXPECT_EQ(d2_HoverWindow, win_);
  EXPECT_EQ(d2_PressedID, D2_TEXTBUTTON_ID);
  EXPECT_EQ(d2_ClickedForm, 9);  // a texture form keeps the last value
  // The same point on the second page lies 256 pixels lower.
  form_->page_tex[0][0] = 0;
  std::snprintf(form_->page_tex[1], D2_FORM_NAME_LEN, "formpage");
  // The page pixel (70, 133) becomes y 133 + 256 = 389 in the form, which is on the lower button
  // at 384.
  Frame(Mouse{.x = 275, .y = 244});
  EXPECT_EQ(d2_HoverObj, low_);
  // The drawing offset moves the form under the page.
  form_->draw_y = 40;
  Frame(Mouse{.x = 275, .y = 244});
  EXPECT_EQ(d2_HoverObj, -1);
  form_->draw_y = 0;
  // Off the quad, and objects of texture forms are never hit on the screen.
  Frame(Mouse{.x = 500, .y = 244});
  EXPECT_EQ(d2_HoverObj, -1);
  // This is where the button would lie if the form were drawn directly on the screen, and it is
  // outside the quad.
  Frame(Mouse{.x = d2_Obj[top_].x + 2, .y = d2_Obj[top_].y + 2});
  EXPECT_EQ(d2_HoverObj, -1);
}

}  // namespace
