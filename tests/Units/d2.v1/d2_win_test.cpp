// Windows, objects and the z-order list on the bare tables (no device, no
// catalogue): texts stand in for the objects that need no pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d2.h"
#include "d2_gfxfile.h"
#include "err_capture.h"
#include "m_alloc.h"

namespace {

// Checks the window layer by calling its functions and then reading the shared global tables
// d2_Win, d2_Obj and d2_zorder directly. The fixture builds fresh tables for each test and tears
// them down afterwards, so expected indices and handles can be counted from 0. A window is named
// by its index, while its place in the z-order belongs to a separate object whose handle is in
// ownobj; Own() turns the one into the other. ZOrder() copies the list into handles so that whole
// orders can be compared. Error messages are collected in err_Captured(), which lets tests tell a
// silent refusal from a reported one.
class D2Win : public ::testing::Test {
 protected:
  void SetUp() override {
    m_init(4096);
    // A fatal failure here makes gtest skip the test body, so no test runs on missing tables;
    // TearDown still runs.
    ASSERT_EQ(d2_InitWindowTables(), 1);
    // Tests compare the exact number of messages, so the list must start empty.
    err_Captured().clear();
  }
  void TearDown() override {
    // The layer has to be closed before the block count is read, and the count read before the
    // allocator is shut down.
    d2_Close();
    EXPECT_EQ(m_GetTotals().cur_blocks, 0);  // everything of the layer is freed
    m_shutdown();
  }
  // The handles of the z-order list, bottom first.
  static std::vector<int> ZOrder() {
    std::vector<int> v;
    // The index is tested before the entry is read, so a list without a null entry would still end
    // at the table's size.
    for (int k = 0; k < D2_MAX_OBJ && d2_zorder[k]; ++k) v.push_back(d2_zorder[k]->handle);
    return v;
  }
  static int Own(int w) { return d2_Win[w].ownobj; }
};

TEST_F(D2Win, TablesAreNumberedAndFree) {
  for (int i = 0; i < D2_MAX_WINDOWS; ++i) {
    EXPECT_EQ(d2_Win[i].index, i);
    EXPECT_EQ(d2_Win[i].open, 0);
  }
  for (int h = 0; h < D2_MAX_OBJ; ++h) {
    EXPECT_EQ(d2_Obj[h].handle, h);
    EXPECT_EQ(d2_Obj[h].inuse, 0);
  }
  EXPECT_EQ(d2_zorder[0], nullptr);
  // Index 0 is in range, but its window is not open, and that alone makes the lookup return null.
  EXPECT_EQ(d2_GetWin(0), nullptr);
  EXPECT_EQ(d2_GetWin(-1), nullptr);
  EXPECT_EQ(d2_GetObj(767), nullptr);
}

TEST_F(D2Win, NinetySeventhWindowFails) {
  for (int i = 0; i < D2_MAX_WINDOWS; ++i) ASSERT_EQ(d2_OpenWindow(i, 0, 10, 10, 0), i);
  // The 96 indices 0 to 95 are taken in rising order; the next request gets -1 and, unlike a full
  // window, reports no message.
  EXPECT_EQ(d2_OpenWindow(0, 0, 10, 10, 0), -1);
  EXPECT_EQ(d2_OpenWindows, D2_MAX_WINDOWS);
  EXPECT_TRUE(err_Captured().empty());
}

TEST_F(D2Win, SevenHundredSixtyEighthObjectFails) {
  // Handles run from 0 to D2_MAX_HANDLE, which makes 767 objects, the last one being 766.
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) ASSERT_EQ(d2_AllocObj(), h);
  EXPECT_EQ(d2_AllocObj(), -1);
  EXPECT_EQ(d2_MaxHandle, D2_MAX_HANDLE);
  EXPECT_EQ(ZOrder().size(), 767u);
  // Entry 767 stays null even with all handles in use, so a walk that stops at null still finds an
  // end.
  EXPECT_EQ(d2_zorder[767], nullptr);
  // No window can be opened either, and the table is unchanged by the try.
  EXPECT_EQ(d2_OpenWindow(0, 0, 10, 10, 0), -1);
  // A window needs an object of its own, so the failed open must also give back the window slot it
  // would have used.
  EXPECT_EQ(d2_Win[0].open, 0);
  EXPECT_EQ(d2_Win[0].objects, nullptr);
  // A freed slot is handed out again.
  EXPECT_EQ(d2_CloseObj(300), 1);
  // 300 is the only free slot in a full table, so the result can only come from reuse.
  EXPECT_EQ(d2_AllocObj(), 300);
}

TEST_F(D2Win, WindowRecordAndObject) {
  // The height of 100 explains the scroll values below: a window that scrolls in starts at scrolly
  // = -100, one full height before its content.
  const int w = d2_OpenWindow(10, 20, 200, 100, D2W_SCROLL_IN | D2W_TEXT);
  ASSERT_EQ(w, 0);
  const d2_t& r = d2_Win[w];
  EXPECT_EQ(r.inset_l, 4);
  EXPECT_EQ(r.inset_b, 4);
  EXPECT_EQ(r.scrollspeed, 4);
  EXPECT_EQ(r.scrollstep, 0);
  EXPECT_EQ(r.contenth, 100);
  EXPECT_EQ(r.scrolly, -100);
  EXPECT_EQ(r.prevscrolly, -100);
  EXPECT_EQ(r.pattern, -1);
  EXPECT_EQ(r.upbutton, -1);
  EXPECT_EQ(r.pagetext, -1);
  ASSERT_NE(r.txt, nullptr);
  EXPECT_EQ(r.txt[0], 0);
  EXPECT_EQ(d2_CurrentWin, w);
  EXPECT_EQ(d2_CurWin, &d2_Win[w]);
  const d2_obj_t& o = d2_Obj[r.ownobj];
  EXPECT_EQ(o.type, D2_WINDOW);
  // Object ids of windows are the window index plus 1024; sub holds the bare index.
  EXPECT_EQ(o.id, 1024 + w);
  EXPECT_EQ(o.sub, w);
  EXPECT_EQ(o.data, &d2_Win[w]);
  EXPECT_EQ(o.display, 2);
  // A top-level window has no parent, so its object belongs to no window.
  EXPECT_EQ(o.win, nullptr);
  EXPECT_EQ(o.clip_l, 10);
  EXPECT_EQ(o.clip_t, 20);
  // The clip holds edges, not sizes: 10 + 200 = 210 on the right and 20 + 100 = 120 at the bottom.
  EXPECT_EQ(o.clip_r, 210);
  EXPECT_EQ(o.clip_b, 120);
  const int w2 = d2_OpenWindow(0, 0, 50, 50, D2W_TRANSLUCENT);
  EXPECT_FLOAT_EQ(d2_Win[w2].bgalpha, 0.65f);
  // The text buffer exists only with D2W_TEXT, so txt must be checked for null before use on other
  // windows.
  EXPECT_EQ(d2_Win[w2].txt, nullptr);
}

TEST_F(D2Win, FullWindowRefusesTheObjectAndStaysUnchanged) {
  const int w = d2_OpenWindow(0, 0, 100, 100, 0);
  for (int i = 0; i < D2_WIN_OBJECTS; ++i) ASSERT_GE(d2_ShowTxtInWin(0, i, "x", w), 0) << i;
  ASSERT_TRUE(err_Captured().empty());
  // The record is copied by value, so later changes to the table do not reach this snapshot.
  const d2_t before = d2_Win[w];
  const std::vector<int> z = ZOrder();
  const int max = d2_MaxHandle;
  EXPECT_EQ(d2_ShowTxtInWin(0, 0, "x", w), -1);
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_EQ(err_Captured()[0], "Too many objects on window!");
  EXPECT_EQ(d2_Win[w].objcount, D2_WIN_OBJECTS);
  EXPECT_EQ(d2_Win[w].contenth, before.contenth);
  EXPECT_EQ(ZOrder(), z);
  EXPECT_EQ(d2_MaxHandle, max);
  // The slot above the highest handle must be free: a refused text may not leave an allocated
  // object behind.
  EXPECT_EQ(d2_Obj[max + 1].inuse, 0);
  // Attaching a free-standing object and a child window are refused alike.
  const int free_obj = d2_ShowTxt(0, 0, "y");
  EXPECT_EQ(d2_AttachObj(free_obj, w), 0);
  EXPECT_EQ(d2_Obj[free_obj].win, nullptr);
  EXPECT_EQ(d2_OpenWindowInWin(0, 0, 10, 10, 0, w), -1);
  // Each refusal adds one message: one for the text, one for the attach and one for the child
  // window.
  EXPECT_EQ(err_Captured().size(), 3u);
  // The refused child must not stay open as a window without a parent, so only w is counted.
  EXPECT_EQ(d2_OpenWindows, 1);
}

TEST_F(D2Win, ClosedOrBadWindowsAreRefused) {
  EXPECT_EQ(d2_ShowTxtInWin(0, 0, "x", 0), -1);
  EXPECT_EQ(d2_ShowTxtInWin(0, 0, "x", -1), -1);
  EXPECT_EQ(d2_ShowTxtInWin(0, 0, "x", 96), -1);
  EXPECT_EQ(d2_CloseWindow(5), 0);
  EXPECT_EQ(d2_ClearWindow(96, 1), 0);
  EXPECT_EQ(d2_ClearWindow(3, 1), 0);
  EXPECT_EQ(d2_SizeWindow(10, 10, 3), 0);
  EXPECT_EQ(d2_ScrollWindow(0, 10, 3), 0);
  EXPECT_EQ(d2_WindowToFront(3), 0);
  EXPECT_EQ(d2_OpenWindowInWin(0, 0, 10, 10, 0, 3), -1);
  // The object itself is valid here, so the refusal is due to window 3 being closed.
  EXPECT_EQ(d2_AttachObj(d2_AllocObj(), 3), 0);
  EXPECT_EQ(d2_CloseObj(-1), 0);
  EXPECT_EQ(d2_CloseObj(767), 0);
  // Handle 100 is in range but not in use, which is refused just like the out-of-range handles
  // before it.
  EXPECT_EQ(d2_CloseObj(100), 0);
  EXPECT_TRUE(err_Captured().empty());
}

TEST_F(D2Win, AttachPlacesAboveTheTopmostMember) {
  const int w = d2_OpenWindow(100, 50, 200, 100, 0);
  const int a = d2_ShowTxtInWin(0, 0, "a", w);
  const int other = d2_ShowTxt(0, 0, "free");
  const int b = d2_ShowTxtInWin(0, 30, "b", w);
  // b was created after the free object but lands below it, directly above a, because a was the
  // window's topmost member.
  EXPECT_EQ(ZOrder(), (std::vector<int>{Own(w), a, b, other}));
  const d2_obj_t& o = d2_Obj[b];
  EXPECT_EQ(o.win, &d2_Win[w]);
  EXPECT_EQ(o.x, 100);
  // Positions passed in are relative to the window and stored as screen coordinates: 50 + 30 = 80.
  EXPECT_EQ(o.y, 80);
  EXPECT_EQ(o.clip_l, 100);
  EXPECT_EQ(o.clip_t, 50);
  EXPECT_EQ(o.clip_r, 300);
  EXPECT_EQ(o.clip_b, 150);
  EXPECT_EQ(d2_Win[w].objcount, 2);
  EXPECT_EQ(d2_Win[w].objects[1], b);
  // Texts grow the content to their bottom edge.
  EXPECT_EQ(d2_Win[w].contenth, 30 + o.h);
  // A free-standing object attached later takes the window's hidden state.
  d2_Obj[Own(w)].hidden = 1;
  ASSERT_EQ(d2_AttachObj(other, w), 1);
  EXPECT_EQ(d2_Obj[other].hidden, 1);
  EXPECT_EQ(ZOrder(), (std::vector<int>{Own(w), a, b, other}));
  // Its bottom edge lies above the window's top: the content keeps its height.
  EXPECT_EQ(d2_Win[w].contenth, 30 + o.h);
  // One placed lower grows the content to its bottom edge plus 4.
  const int low = d2_ShowTxt(0, 0, "low");
  d2_SetObjPos(100, 200, low);
  ASSERT_EQ(d2_AttachObj(low, w), 1);
  // The object sits 200 - 50 = 150 below the window's top; d2_AttachObj adds a margin of 4 that
  // d2_ShowTxtInWin does not.
  EXPECT_EQ(d2_Win[w].contenth, 150 + d2_Obj[low].h + 4);
}

TEST_F(D2Win, ClosingAWindowClosesChildrenAndReusesLowestFirst) {
  const int top = d2_OpenWindow(0, 0, 300, 300, D2W_TEXT);
  const int a = d2_ShowTxtInWin(0, 0, "a", top);
  const int child = d2_OpenWindowInWin(10, 10, 100, 100, 0, top);
  const int ca = d2_ShowTxtInWin(0, 0, "ca", child);
  const int grand = d2_OpenWindowInWin(5, 5, 20, 20, 0, child);
  const int ga = d2_ShowTxtInWin(0, 0, "ga", grand);
  const int other = d2_OpenWindow(0, 0, 10, 10, 0);
  const int oa = d2_ShowTxtInWin(0, 0, "oa", other);
  ASSERT_EQ(d2_OpenWindows, 4);
  EXPECT_EQ(d2_Win[top].objcount, 2);
  // The child reaches down to 10 + 100 = 110, which exceeds the text's bottom edge; no margin is
  // added for windows.
  EXPECT_EQ(d2_Win[top].contenth, 110);
  EXPECT_EQ(d2_Obj[Own(child)].win, &d2_Win[top]);

  EXPECT_EQ(d2_CloseWindow(top), 1);
  EXPECT_EQ(d2_OpenWindows, 1);
  for (int w : {top, child, grand}) {
    EXPECT_EQ(d2_Win[w].open, 0);
    // Index and handle are the slots' identity and must survive the clearing of a record, or a
    // reused slot would carry a wrong number.
    EXPECT_EQ(d2_Win[w].index, w);
    EXPECT_EQ(d2_Win[w].objects, nullptr);
    EXPECT_EQ(d2_Win[w].txt, nullptr);
    EXPECT_EQ(d2_Win[w].pagetext, -1);
  }
  for (int h : {a, ca, ga}) {
    EXPECT_EQ(d2_Obj[h].inuse, 0);
    EXPECT_EQ(d2_Obj[h].handle, h);
  }
  EXPECT_EQ(ZOrder(), (std::vector<int>{Own(other), oa}));
  // The lowest free index and handles come back first.
  EXPECT_EQ(d2_OpenWindow(0, 0, 10, 10, 0), top);
  EXPECT_EQ(d2_Win[top].ownobj, 0);
  // Closing top freed handles 0 to 5. The new window took 0 for its own object, so 1, formerly
  // a's, is next.
  EXPECT_EQ(d2_AllocObj(), std::min({a, ca, ga, 1}));
}

TEST_F(D2Win, ChildWindowsSitInTheScrolledParent) {
  const int p = d2_OpenWindow(100, 100, 300, 200, 0);
  d2_Win[p].scrollx = 5;
  d2_Win[p].scrolly = 10;
  d2_form_t* form = reinterpret_cast<d2_form_t*>(&d2_Win[0]);  // any address will do
  // The form is set on the parent's object before the child is opened, because the child takes it
  // over at that moment. The pointer is only compared here.
  d2_Obj[Own(p)].form = form;
  const int c = d2_OpenWindowInWin(20, 250, 50, 40, 0, p);
  ASSERT_GE(c, 0);
  // The parent's scroll offset is subtracted: 100 + 20 - 5 = 115 across and 100 + 250 - 10 = 340
  // down.
  EXPECT_EQ(d2_Win[c].x, 115);
  EXPECT_EQ(d2_Win[c].y, 340);
  const d2_obj_t& o = d2_Obj[Own(c)];
  EXPECT_EQ(o.win, &d2_Win[p]);
  EXPECT_EQ(o.form, form);
  // At opening the clip is taken from the unscrolled place: 100 + 20 = 120 on the left and 100 +
  // 250 = 350 at the top.
  EXPECT_EQ(o.clip_l, 120);
  EXPECT_EQ(o.clip_t, 350);
  EXPECT_EQ(o.clip_r, 170);
  EXPECT_EQ(o.clip_b, 390);
  // Content height is counted in unscrolled content coordinates: 250 + 40 = 290.
  EXPECT_EQ(d2_Win[p].contenth, 290);
  EXPECT_EQ(d2_Win[p].objects[0], Own(c));
  // The child's window object keeps its place at the top of the list.
  EXPECT_EQ(ZOrder().back(), Own(c));
  EXPECT_EQ(d2_CurrentWin, c);
  // Objects of the child take its form.
  EXPECT_EQ(d2_Obj[d2_ShowTxtInWin(0, 0, "t", c)].form, form);
}

TEST_F(D2Win, ClearWindowKeepsChildrenUnlessAsked) {
  const int w = d2_OpenWindow(0, 0, 300, 300, D2W_TEXT);
  d2_ShowTxtInWin(0, 0, "a", w);
  const int child = d2_OpenWindowInWin(0, 0, 50, 50, 0, w);
  const int page = d2_ShowTxtInWin(0, 40, "1", w);
  // A new window already has -1 here, so a real handle is stored first to show that clearing
  // resets it.
  d2_Win[w].pagetext = page;
  std::snprintf(d2_Win[w].txt, D2_WIN_TEXT, "hello");
  d2_Win[w].scrolly = 20;
  EXPECT_EQ(d2_ClearWindow(w, 0), 1);
  EXPECT_EQ(d2_Win[w].objcount, 1);
  // The kept child moves from entry 1 to entry 0: the member array is closed up, without gaps.
  EXPECT_EQ(d2_Win[w].objects[0], Own(child));
  EXPECT_EQ(d2_Win[w].pagetext, -1);
  EXPECT_EQ(d2_Win[w].txt[0], 0);
  // The content height drops to 0 even though a child 50 pixels high remains.
  EXPECT_EQ(d2_Win[w].contenth, 0);
  EXPECT_EQ(d2_Win[w].scrolly, 0);
  EXPECT_EQ(d2_Win[w].prevscrolly, -1);
  EXPECT_EQ(d2_Win[child].open, 1);
  EXPECT_EQ(d2_ClearWindow(w, 1), 1);
  EXPECT_EQ(d2_Win[w].objcount, 0);
  EXPECT_EQ(d2_Win[child].open, 0);
  EXPECT_EQ(d2_OpenWindows, 1);
}

TEST_F(D2Win, ScrollRequestsAreClamped) {
  const int w = d2_OpenWindow(0, 0, 100, 100, 0);
  d2_t& r = d2_Win[w];
  // With a window height of 100 this leaves 250 - 100 = 150 as the greatest scroll position, the
  // limit behind all the wanted values below.
  r.contenth = 250;
  struct Case {
    int scrolly, pending, dy, want;
  } cases[] = {
      {0, 0, 40, 40},      // room enough
      {0, 0, 400, 150},    // down stops where the content ends at the bottom
      {140, 0, 48, 10},    // the last bit
      {150, 0, 10, 0},     // already at the end
      {30, 0, -48, -30},   // up stops at 0
      {0, 0, -10, 0},      // already at the top
      {60, -20, -48, -60}, // pending amounts add up, still never below 0
      {10, 20, -100, -10}, // a pending way down is taken back first
      {100, 48, 48, 50},   // room left counts the pending amount
  };
  for (const Case& c : cases) {
    r.scrolly = c.scrolly;
    r.pendingy = c.pending;
    ASSERT_EQ(d2_ScrollWindow(0, c.dy, w), 1);
    EXPECT_EQ(r.pendingy, c.want) << c.scrolly << " " << c.pending << " " << c.dy;
    // The two checks hold the rule itself: position plus pending amount stays between 0 and
    // contenth - h. In the last case 150 - 100 - 48 leaves room for 2, so pending goes from 48 to
    // 50.
    EXPECT_GE(r.scrolly + r.pendingy, 0);
    EXPECT_LE(r.scrolly + r.pendingy + r.h, r.contenth);
  }
  r.pendingx = 0;
  d2_ScrollWindow(-500, 0, w);
  EXPECT_EQ(r.pendingx, -500);
}

TEST_F(D2Win, StepScrollMovesByTheSpeedAndTakesTheObjects) {
  const int w = d2_OpenWindow(0, 100, 100, 100, 0);
  const int t = d2_ShowTxtInWin(0, 200, "deep", w);
  d2_t& r = d2_Win[w];
  ASSERT_GE(r.contenth, 200);
  // A step of 48 gives a speed of 8, so the 20 requested pixels are covered in moves of 8, 8 and
  // 4.
  r.scrollstep = 48;
  d2_ScrollWindow(0, 20, w);
  d2_StepScroll(&r);
  EXPECT_EQ(r.scrollspeed, 8);
  EXPECT_EQ(r.scrolly, 8);
  EXPECT_EQ(r.pendingy, 12);
  // Objects store screen positions, so scrolling has to shift them: the text began at 100 + 200 =
  // 300.
  EXPECT_EQ(d2_Obj[t].y, 300 - 8);
  d2_StepScroll(&r);
  d2_StepScroll(&r);
  EXPECT_EQ(r.scrolly, 20);
  EXPECT_EQ(r.pendingy, 0);
  EXPECT_EQ(d2_Obj[t].y, 280);
  EXPECT_EQ(r.prevscrolly, 20);
  // The clip follows the window.
  EXPECT_EQ(d2_Obj[t].clip_t, 100);
  // Horizontal scrolling has no limits.
  r.pendingx = -5;
  d2_StepScroll(&r);
  EXPECT_EQ(r.scrollx, -5);
  // Scrolling by a negative amount moves the content the other way: 0 - (-5) = 5.
  EXPECT_EQ(d2_Obj[t].x, 5);
}

TEST_F(D2Win, ScrollSpeedFollowsTheStep) {
  const int w = d2_OpenWindow(0, 0, 10, 10, 0);
  d2_t& r = d2_Win[w];
  // In the five known steps the speed divides the step exactly, for example 48 = 6 * 8 and 18 = 3
  // * 6. Other steps, here 0 and 7, leave the speed alone.
  const int table[][2] = {{48, 8}, {18, 6}, {12, 6}, {20, 4}, {10, 2}, {0, 5}, {7, 5}};
  for (const auto& c : table) {
    // 5 is a speed that no known step yields, so an untouched value can be told from a chosen one.
    r.scrollspeed = 5;
    r.scrollstep = c[0];
    d2_ScrollSpeedFromStep(&r);
    EXPECT_EQ(r.scrollspeed, c[1]) << c[0];
  }
}

TEST_F(D2Win, ScrollingInFromBelowIsNotCutAtZero) {
  const int w = d2_OpenWindow(0, 0, 100, 100, D2W_SCROLL_IN);
  d2_t& r = d2_Win[w];
  // The amount is written directly, not requested through d2_ScrollWindow. One move at the opening
  // speed of 4 goes from -100 to -96, so negative positions must pass through the step unclamped.
  r.pendingy = 100;
  d2_StepScroll(&r);
  EXPECT_EQ(r.scrolly, -96);
}

TEST_F(D2Win, WindowToFrontKeepsItsObjectsInCreationOrder) {
  const int w = d2_OpenWindow(0, 0, 100, 100, 0);
  const int a = d2_ShowTxtInWin(0, 0, "a", w);
  const int b = d2_ShowTxtInWin(0, 10, "b", w);
  const int v = d2_OpenWindow(0, 0, 100, 100, 0);
  const int va = d2_ShowTxtInWin(0, 0, "va", v);
  const int c = d2_ShowTxtInWin(0, 20, "c", w);  // above v's objects, still w's
  const int free_obj = d2_ShowTxt(0, 0, "f");
  ASSERT_EQ(ZOrder(), (std::vector<int>{Own(w), a, b, c, Own(v), va, free_obj}));
  d2_ObjToFront(a);
  // d2_ObjToFront lifts one object out of its window's group; this mixes up the order that the
  // next call has to restore.
  ASSERT_EQ(ZOrder(), (std::vector<int>{Own(w), b, c, Own(v), va, free_obj, a}));
  EXPECT_EQ(d2_WindowToFront(w), 1);
  // The members are put back in the order of the window's objects array, not in their current
  // z-order, so a is below b again.
  EXPECT_EQ(ZOrder(), (std::vector<int>{Own(v), va, free_obj, Own(w), a, b, c}));
  EXPECT_EQ(d2_WindowToFront(v), 1);
  EXPECT_EQ(ZOrder(), (std::vector<int>{free_obj, Own(w), a, b, c, Own(v), va}));
}

TEST_F(D2Win, WindowToFrontBringsChildWindowsWithTheirObjects) {
  const int w = d2_OpenWindow(0, 0, 100, 100, 0);
  const int child = d2_OpenWindowInWin(0, 0, 50, 50, 0, w);
  const int ca = d2_ShowTxtInWin(0, 0, "ca", child);
  const int a = d2_ShowTxtInWin(0, 0, "a", w);
  const int v = d2_OpenWindow(0, 0, 100, 100, 0);
  d2_WindowToFront(w);
  const std::vector<int> z = ZOrder();
  // Only relative places are compared; the order between the child window and the text a is left
  // open.
  auto pos = [&z](int h) { return std::find(z.begin(), z.end(), h) - z.begin(); };
  EXPECT_LT(pos(Own(v)), pos(Own(w)));
  EXPECT_LT(pos(Own(w)), pos(Own(child)));
  EXPECT_LT(pos(Own(child)), pos(ca));
  EXPECT_LT(pos(Own(w)), pos(a));
}

TEST_F(D2Win, ObjToFrontReachesTheBottomEntry) {
  const int a = d2_ShowTxt(0, 0, "a");
  const int b = d2_ShowTxt(0, 0, "b");
  const int c = d2_ShowTxt(0, 0, "c");
  EXPECT_EQ(d2_ObjToFront(a), 1);
  EXPECT_EQ(ZOrder(), (std::vector<int>{b, c, a}));
  // Raising the object that is already on top succeeds and must neither drop nor duplicate it.
  EXPECT_EQ(d2_ObjToFront(a), 1);
  EXPECT_EQ(ZOrder(), (std::vector<int>{b, c, a}));
  EXPECT_EQ(d2_ObjToFront(c), 1);
  EXPECT_EQ(ZOrder(), (std::vector<int>{b, a, c}));
  EXPECT_EQ(d2_ZOrderIndex(b), 0);
}

TEST_F(D2Win, ZOrderInsertWithoutAWindowPlaceKeepsTheObjectListed) {
  const int w = d2_OpenWindow(0, 0, 100, 100, 0);
  const int a = d2_ShowTxt(0, 0, "a");
  // The window's own object leaves the list (as if it had been lost).
  const int own = Own(w);
  for (int k = 0; d2_zorder[k]; ++k)
    if (d2_zorder[k]->handle == own) {
      // The entries above close the gap; the loop ends one short of the table's size because it
      // reads entry j + 1.
      for (int j = k; j < D2_MAX_OBJ - 1; ++j) d2_zorder[j] = d2_zorder[j + 1];
      break;
    }
  // The window has no members either, so nothing marks its place in the list. The call reports
  // this with 0 and a message, yet a must stay listed exactly once.
  EXPECT_EQ(d2_ZOrderInsert(a, &d2_Win[w]), 0);
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_EQ(err_Captured()[0], "Nyra, wir haben ein Problem...");
  EXPECT_EQ(ZOrder(), (std::vector<int>{a}));
}

TEST_F(D2Win, MovingAWindowMovesItsObjectsAndClips) {
  const int w = d2_OpenWindow(100, 100, 200, 100, 0);
  const int t = d2_ShowTxtInWin(10, 10, "t", w);
  const int child = d2_OpenWindowInWin(20, 20, 50, 50, 0, w);
  const int ct = d2_ShowTxtInWin(0, 0, "ct", child);
  // Moving a window's own object moves the window: the shift of +600 and -50 reaches its members,
  // its child window and the child's members.
  EXPECT_EQ(d2_SetObjPos(700, 50, Own(w)), 1);
  EXPECT_EQ(d2_Win[w].x, 700);
  EXPECT_EQ(d2_Win[w].y, 50);
  EXPECT_EQ(d2_Obj[t].x, 710);
  EXPECT_EQ(d2_Obj[t].y, 60);
  EXPECT_EQ(d2_Win[child].x, 720);
  EXPECT_EQ(d2_Obj[ct].x, 720);
  EXPECT_EQ(d2_Obj[ct].y, 70);
  // Clips: the window's own rectangle cut to the screen; members cut to the window.
  EXPECT_EQ(d2_Obj[Own(w)].clip_r, 800);
  EXPECT_EQ(d2_Obj[t].clip_l, 700);
  EXPECT_EQ(d2_Obj[t].clip_r, 800);
  EXPECT_EQ(d2_Obj[t].clip_b, 150);
  EXPECT_EQ(d2_Obj[ct].clip_l, 720);
  // The child's members are cut to the child, 720 + 50 = 770, not to the outer window.
  EXPECT_EQ(d2_Obj[ct].clip_r, 770);
  // A free-standing object gets the whole screen.
  const int f = d2_ShowTxt(0, 0, "f");
  d2_SetObjPos(-5, 3, f);
  EXPECT_EQ(d2_Obj[f].clip_l, 0);
  EXPECT_EQ(d2_Obj[f].clip_r, 800);
  EXPECT_EQ(d2_Obj[f].clip_b, 600);
}

TEST_F(D2Win, CenterAndWidth) {
  const int w = d2_OpenWindow(100, 0, 200, 100, 0);
  const int t = d2_ShowTxtInWin(0, 0, "t", w);
  // The flag has to be set before the width changes, since setting the width is what places the
  // object anew.
  d2_Obj[t].centered = 1;
  EXPECT_EQ(d2_SetObjWidth(t, 50), 1);
  // Centred in its window: 100 + (200 - 50) / 2 = 175. The free object below is centred on the
  // screen instead: (800 - 100) / 2 = 350.
  EXPECT_EQ(d2_Obj[t].x, 175);
  const int f = d2_ShowTxt(3, 7, "f");
  d2_Obj[f].centered = 1;
  d2_SetObjWidth(f, 100);
  EXPECT_EQ(d2_Obj[f].x, 350);
  EXPECT_EQ(d2_Obj[f].y, 7);
  // Not centred: only the width changes.
  const int g = d2_ShowTxt(3, 7, "g");
  d2_SetObjWidth(g, 100);
  EXPECT_EQ(d2_Obj[g].x, 3);
  EXPECT_EQ(d2_Obj[g].w, 100);
}

TEST_F(D2Win, SizeWindowFitsObjectsAndStaysOnScreen) {
  const int w = d2_OpenWindow(600, 500, 100, 50, 0);
  const int t = d2_ShowTxtInWin(0, 10, "t", w);
  // The text's bottom edge is measured from the window's top at y = 500.
  const int bottom = d2_Obj[t].y + d2_Obj[t].h - 500;
  EXPECT_EQ(d2_SizeWindow(150, 20, w), 1);
  EXPECT_EQ(d2_Win[w].w, 150);
  // The requested height of 20 is raised to the lowest member's bottom plus 8, but never beyond
  // the 600 - 500 = 100 pixels left on the screen.
  EXPECT_EQ(d2_Win[w].h, std::min(bottom + 8, 100));
  EXPECT_EQ(d2_Obj[Own(w)].w, 150);
  EXPECT_EQ(d2_Obj[Own(w)].clip_r, 750);
  EXPECT_EQ(d2_Obj[t].clip_r, 750);
  EXPECT_EQ(d2_SizeWindow(400, 400, w), 1);
  // From x = 600 only 200 pixels remain to the right edge, so the requested 400 is cut.
  EXPECT_EQ(d2_Win[w].w, 200);
  EXPECT_EQ(d2_Win[w].h, 100);
  EXPECT_EQ(d2_Obj[t].clip_b, 600);
}

TEST_F(D2Win, SizeWindowSnapsToTheBorderGrid) {
  // The standard border: 8-pixel corners and edge pieces.
  const int w = d2_OpenWindow(10, 10, 100, 50, D2W_BORDER);
  EXPECT_EQ(d2_SizeWindow(101, 45, w), 1);
  // Sizes are rounded down to whole 8-pixel pieces: 101 becomes 12 * 8 = 96 and 45 becomes 5 * 8 =
  // 40.
  EXPECT_EQ(d2_Win[w].w, 96);
  EXPECT_EQ(d2_Win[w].h, 40);
  // Cut at the screen's edge, then snapped again.
  d2_SetObjPos(700, 10, d2_Win[w].ownobj);
  EXPECT_EQ(d2_SizeWindow(200, 40, w), 1);
  // Cutting leaves 800 - 700 = 100, which is no multiple of 8; rounding must therefore come after
  // the cut.
  EXPECT_EQ(d2_Win[w].w, 96);
}

TEST_F(D2Win, CloseThenTablesAgain) {
  d2_OpenWindow(0, 0, 10, 10, D2W_TEXT);
  d2_ShowTxt(0, 0, "x");
  d2_Close();
  EXPECT_EQ(d2_Obj, nullptr);
  EXPECT_EQ(d2_zorder, nullptr);
  EXPECT_EQ(d2_OpenWindows, 0);
  EXPECT_EQ(d2_GfxOpened, 0);
  // Without tables the calls return -1 instead of touching the null pointers.
  EXPECT_EQ(d2_OpenWindow(0, 0, 10, 10, 0), -1);
  EXPECT_EQ(d2_AllocObj(), -1);
  // The second set of tables is closed by TearDown, whose block count thus covers both rounds.
  ASSERT_EQ(d2_InitWindowTables(), 1);
  EXPECT_EQ(d2_OpenWindow(0, 0, 10, 10, 0), 0);
  EXPECT_EQ(d2_Win[0].ownobj, 0);
}

TEST_F(D2Win, TextsAreCutToTheirBuffers) {
  const std::string long_text(400, 'x');
  const int t = d2_ShowTxt(0, 0, long_text.c_str());
  // For a text, sub carries the address of the characters, while for a window it is the index; the
  // type decides how to read it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d2_Obj[t].sub)), long_text.substr(0, 256));
  d2_SetObjText(t, "short");
  EXPECT_STREQ(reinterpret_cast<const char*>(d2_Obj[t].sub), "short");
  d2_SetObjCaption(t, long_text.c_str());
  EXPECT_EQ(std::string(d2_Obj[t].caption), long_text.substr(0, 63));
  const int w = d2_OpenWindow(0, 0, 10, 10, D2W_TEXT);
  const int v = d2_OpenTextVarInWin(0, 0, long_text.c_str(), w);
  ASSERT_GE(v, 0);
  EXPECT_EQ(std::string(d2_Obj[v].caption), long_text.substr(0, 59));
  // A text variable keeps the whole screen as its clip, although its window is only 10 pixels
  // wide, and it does not grow the content.
  EXPECT_EQ(d2_Obj[v].clip_r, 800);
  EXPECT_EQ(d2_Win[w].contenth, 0);
  EXPECT_EQ(d2_Obj[v].data, &d2_Win[w]);
}

}  // namespace
