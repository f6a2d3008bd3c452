// Technology tree: nodes from the prototype's slot list, depths, layout,
// node states and the windows of the 2D layer (recorded by fakes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gm_fixture.h"

namespace {

using gm_fixture::Geb;
using gm_fixture::Obj;

// Checks the technology tree that is laid out for one room of a building and drawn through the 2D
// service table. Free functions stand in for the services: most append a line to the shared
// rec.log, and the opening ones hand out invented handles, so tests can compare calls as well as
// their order. The fixture resets rec, installs the fakes and builds a small building with known
// prerequisites. Tests then run the layout alone, or open the tree, which also draws it, and read
// the nodes back through gm_GetTechNode.
struct Rec {
  std::vector<std::string> log;
  // Handles count up from 100, clear of form 7 and of the form windows at 50 + n, so a window or
  // object handle cannot be mistaken for either.
  int next = 100;
  // Handle returned by FLoad; a test sets it to -1 to make loading fail.
  int form_result = 7;
  int breite = 400, hoehe = 300;
  // Actions that FHandlungen offers; empty unless a test adds one.
  std::vector<gm_HandlungRef> handlungen;
};
Rec rec;

void L(const std::string& s) { rec.log.push_back(s); }
std::string S(int v) { return std::to_string(v); }

int FLoad(int x, int y, const char* name) {
  L("load " + S(x) + " " + S(y) + " " + name);
  return rec.form_result;
}
void FCenter(int f) { L("center " + S(f)); }
int FSetForm(int f, int n) {
  L("setform " + S(f) + " " + S(n));
  return 1;
}
int FClose(int f) {
  L("closeform " + S(f));
  return 1;
}
// Window n of the loaded form gets the handle 50 + n, so the tree's window 3 appears as 53 in the
// log. Another form handle gives -1.
int FFormWin(int f, int n) { return f == rec.form_result ? 50 + n : -1; }
int FSize(int w, int* bw, int* bh) {
  // Only window 53 has a size; for others the result is 0 and the outputs stay untouched.
  if (w != 53) return 0;
  *bw = rec.breite;
  *bh = rec.hoehe;
  return 1;
}
int FOpenWin(int x, int y, int w, int h, int flags, int parent) {
  const int id = rec.next++;
  // The new handle is logged first, so a test can rebuild the whole line from the handle stored in
  // a node.
  L("win " + S(id) + " " + S(x) + " " + S(y) + " " + S(w) + "x" + S(h) + " " + S(flags) + " in " + S(parent));
  return id;
}
int FOpenObj(int x, int y, int entry, int win) {
  // Shares the counter with FOpenWin, so windows and objects never get the same handle.
  const int id = rec.next++;
  L("obj " + S(id) + " " + S(x) + " " + S(y) + " " + S(entry) + " in " + S(win));
  return id;
}
int FCloseWin(int w) {
  L("closewin " + S(w));
  return 1;
}
void FLine(int x1, int y1, int x2, int y2, int r, int g, int b) {
  L("line " + S(x1) + " " + S(y1) + " " + S(x2) + " " + S(y2) + " " + S(r) + " " + S(g) + " " + S(b));
}
void FPointer(int h, int a, int b) { L("ptr " + S(h) + " " + S(a) + " " + S(b)); }
void FProgress(int h, float v) {
  char t[64];
  // Three decimals are enough to compare the share as text, such as 0.250.
  std::snprintf(t, sizeof t, "progress %d %.3f", h, v);
  L(t);
}
void FText(intptr_t text, int, const int32_t*) {
  // The argument is either a text number or a pointer in the same integer: from 18432 up it is
  // read as a C string, below that it is logged as a number.
  if (text >= 18432) L(std::string("text ") + reinterpret_cast<const char*>(text));
  else L("text " + S(static_cast<int>(text)));
}
void FToString(char* out, int size, intptr_t text, int, const int32_t*) {
  // Puts the text number into the name, so the title in the log shows which text was asked for.
  std::snprintf(out, static_cast<size_t>(size), "NAME%d", static_cast<int>(text));
}
int FHandlungen(int type, gm_HandlungRef* out, int max) {
  int n = 0;
  // Copies matching actions in list order and stops storing at max, so the count returned never
  // exceeds the caller's array.
  for (const gm_HandlungRef& h : rec.handlungen)
    if (h.type == type && n < max) out[n++] = h;
  return n;
}

// Prerequisites of a slot.
void Voraus(int geb, int slot, int a, int b) {
  // A 0 in either place means no prerequisite there.
  lpGebaeudePROT[geb].voraussetzung[slot][0] = static_cast<uint16_t>(a);
  lpGebaeudePROT[geb].voraussetzung[slot][1] = static_cast<uint16_t>(b);
}

class TechTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    // The log and the handle counter start afresh, so fixed indexes such as rec.log[0] hold in a
    // test that opens a tree first.
    rec = Rec{};
    gm_Svc.d2_LoadForm = FLoad;
    gm_Svc.d2_CenterForm = FCenter;
    gm_Svc.d2_SetForm = FSetForm;
    gm_Svc.d2_CloseForm = FClose;
    gm_Svc.d2_GetFormWin = FFormWin;
    gm_Svc.d2_GetWindowSize = FSize;
    gm_Svc.d2_OpenWindowInWin = FOpenWin;
    gm_Svc.d2_OpenObjInWin = FOpenObj;
    gm_Svc.d2_CloseWindow = FCloseWin;
    gm_Svc.d2_DrawLine = FLine;
    gm_Svc.d2_SetObjPointer = FPointer;
    gm_Svc.d2_SetObjProgress = FProgress;
    gm_Svc.io_Text = FText;
    gm_Svc.io_TextToString = FToString;
    gm_Svc.he_GetHandlungen = FHandlungen;
    gm_CurrentTime = GameTime{};
    Obj(20, 2, "WERKSTATT");
    Obj(21, 2, "KELLER");
    Obj(253, 2, "AUSSEN");
    for (int o = 100; o <= 110; ++o) Obj(o, 17, "GERAET");
    // Room 20 holds 100..103; 103 needs an object that is no node.
    Geb(10, 8, {20, 100, 0xFFFF, 101, 102, 103, 21, 104}, "SCHMIEDE");
    // The slot is the index in the list above: slot 3 is 101 and needs 100, slot 4 is 102 and
    // needs 100 and 101, slot 5 is 103 and needs 500. Moving an entry of the list means changing
    // these numbers too.
    Voraus(10, 3, 100, 0);
    Voraus(10, 4, 100, 101);
    Voraus(10, 5, 500, 0);
    g_ = gm_AllocGebaeude(10, GM_FREE_SLOT);
    ASSERT_NE(g_, nullptr);
    raum_ = gm_AllocRaum(g_, 20);
    ASSERT_NE(raum_, nullptr);
  }
  void TearDown() override {
    // The node list is global and would reach into the next test. Closing also calls d2_CloseForm,
    // so it comes before the base class tears down.
    gm_CloseTechTree();
    GmTest::TearDown();
  }
  // Looks a node up by prototype, since its index depends on the sorting by depth. Null if the
  // tree has no such node.
  static const gm_TechNode* Node(int prot) {
    for (int i = 0; i < gm_GetTechNodeCount(); ++i)
      if (gm_GetTechNode(i)->prot == prot) return gm_GetTechNode(i);
    return nullptr;
  }
  // Keeps the log order, so the order of drawing is compared too.
  static std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const std::string& s : rec.log)
      if (s.rfind("line", 0) == 0) out.push_back(s);
    return out;
  }
  GebaeudeINST* g_ = nullptr;
  ObjekteINST* raum_ = nullptr;
};

TEST_F(TechTest, NodesDepthsAndLayout) {
  // 0 means there are nodes to show; the layout returns 1 when there are none.
  ASSERT_EQ(gm_LayoutTechTree(g_, raum_, 400, 300), 0);
  ASSERT_EQ(gm_GetTechNodeCount(), 4);  // up to the next room; the empty slot skipped
  // A node lies one level below its deepest prerequisite: 100 on 0, 101 on 1, and 102 on 2 because
  // it needs 101 as well as 100.
  EXPECT_EQ(gm_GetTechLevels(), 3);
  const struct {
    int prot, tiefe, x, y;
  } want[] = {
      // Level 0 alone at 176; 103 (no prerequisite node, depth 1) at 0 pushes the
      // tree past 24, so it is scaled by 400 / (176 + 120) and shifted.
      {100, 0, 270, 16},
      {101, 1, 270, 110},
      {103, 1, 32, 110},
      {102, 2, 270, 205},
  };
  // The wanted x follow from (0 + 24) * 400 / 296 = 32 and (176 + 24) * 400 / 296 = 270. The y fit
  // 284 * level / 3 + 16, which gives 16, 110 and 205 in whole numbers.
  for (const auto& w : want) {
    const gm_TechNode* n = Node(w.prot);
    ASSERT_NE(n, nullptr) << w.prot;
    EXPECT_EQ(+n->tiefe, w.tiefe) << w.prot;
    EXPECT_EQ(n->x, w.x) << w.prot;
    EXPECT_EQ(n->y, w.y) << w.prot;
    // 255 marks a node that was laid out but not yet drawn; drawing replaces it with a state from
    // 0 to 3. The plus makes a byte print as a number.
    EXPECT_EQ(+n->zustand, 255);
  }
  // Sorted by depth.
  for (int i = 1; i < gm_GetTechNodeCount(); ++i)
    EXPECT_LE(gm_GetTechNode(i - 1)->tiefe, gm_GetTechNode(i)->tiefe);
  // An index just past the last node gives -1 instead of a depth.
  EXPECT_EQ(gm_GetTechTiefe(gm_GetTechNodeCount()), -1);
}

TEST_F(TechTest, SingleNodeAndSpreading) {
  // One node on level 0 stands at width / 2 - 24.
  Geb(11, 8, {20, 105}, "EINS");
  GebaeudeINST* g = gm_AllocGebaeude(11, GM_FREE_SLOT);
  ObjekteINST* r = gm_AllocRaum(g, 20);
  ASSERT_EQ(gm_LayoutTechTree(g, r, 500, 300), 0);
  ASSERT_EQ(gm_GetTechNodeCount(), 1);
  EXPECT_EQ(gm_GetTechNode(0)->x, 500 / 2 - 24);
  EXPECT_EQ(gm_GetTechNode(0)->y, 16);

  // Two children of one node: equal x spread apart around it; three roots
  // evenly over the width.
  Geb(12, 8, {20, 105, 106, 107, 108, 109}, "BREIT");
  Voraus(12, 4, 106, 0);
  Voraus(12, 5, 106, 0);
  g = gm_AllocGebaeude(12, GM_FREE_SLOT);
  r = gm_AllocRaum(g, 20);
  ASSERT_EQ(gm_LayoutTechTree(g, r, 600, 400), 0);
  // Three roots on a width of 600 have their centres at u, 3u and 5u, that is 100, 300 and 500; x
  // is the left edge, 24 less.
  EXPECT_EQ(Node(105)->x, 76);   // u = 100
  EXPECT_EQ(Node(106)->x, 276);
  EXPECT_EQ(Node(107)->x, 476);
  // The sum and the distance fix the pair at 236 and 316 around the parent's 276, without saying
  // which child stands on the left.
  EXPECT_EQ(Node(108)->x + Node(109)->x, 2 * 276);
  EXPECT_EQ(std::abs(Node(108)->x - Node(109)->x), 80);
  // This comes to 112, so two levels are not stretched over the full height of 400.
  EXPECT_EQ(Node(108)->y, 192 * 1 / 2 + 16);
}

TEST_F(TechTest, PrerequisiteCycleEnds) {
  Geb(13, 8, {20, 105, 106}, "KREIS");
  // 105 and 106 need each other, so following prerequisites without a limit would never end. The
  // test mainly shows that the layout returns; the depth only has to stay bounded.
  Voraus(13, 1, 106, 0);
  Voraus(13, 2, 105, 0);
  GebaeudeINST* g = gm_AllocGebaeude(13, GM_FREE_SLOT);
  ObjekteINST* r = gm_AllocRaum(g, 20);
  ASSERT_EQ(gm_LayoutTechTree(g, r, 400, 300), 0);
  EXPECT_LE(gm_GetTechLevels(), 3);
}

TEST_F(TechTest, NothingToShow) {
  // The room in the last used slot, a room of the next room's list without
  // objects, a room not in the list.
  Geb(14, 8, {100, 20}, "LETZT");
  GebaeudeINST* g = gm_AllocGebaeude(14, GM_FREE_SLOT);
  ObjekteINST* r = gm_AllocRaum(g, 20);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(gm_OpenTechTree("tech.frm", g, r), -1);
  // The form is loaded before the layout finds nothing, so it must be closed again on this way
  // out.
  EXPECT_EQ(rec.log.back(), "closeform 7");
  Geb(15, 8, {20, 21, 100}, "LEER");
  g = gm_AllocGebaeude(15, GM_FREE_SLOT);
  r = gm_AllocRaum(g, 20);
  EXPECT_EQ(gm_LayoutTechTree(g, r, 400, 300), 1);
  ObjekteINST fremd{};
  // Prototype 22 does not occur in the list of building 10, so there is no slot to start from.
  fremd.prot = 22;
  EXPECT_EQ(gm_LayoutTechTree(g_, &fremd, 400, 300), 1);
  EXPECT_EQ(gm_GetTechNodeCount(), 0);
  // No form: nothing opened.
  rec.form_result = -1;
  EXPECT_EQ(gm_OpenTechTree("tech.frm", g_, raum_), -1);
}

TEST_F(TechTest, OpenWritesTitleAndDrawsLines) {
  ASSERT_EQ(gm_OpenTechTree("tech.frm", g_, raum_), 7);
  ASSERT_GE(rec.log.size(), 5u);
  EXPECT_EQ(rec.log[0], "load 0 0 tech.frm");
  EXPECT_EQ(rec.log[1], "center 7");
  EXPECT_EQ(rec.log[2], "setform 7 1");
  EXPECT_EQ(rec.log[3], "text $[NAME2191$]");  // room 20: 20 x 2 + 2151
  EXPECT_EQ(rec.log[4], "setform 7 3");
  // Lines from each prerequisite node to its node, none for the unknown one.
  const gm_TechNode* a = Node(100);
  const gm_TechNode* b = Node(101);
  const gm_TechNode* c = Node(102);
  // A line runs from the middle of the lower edge of the prerequisite to the centre of the
  // dependent node, both 48 wide. From 100 at 270,16 to 101 at 270,110 it is 294 64 294 134.
  auto line = [](const gm_TechNode* von, const gm_TechNode* nach) {
    return "line " + S(von->x + 24) + " " + S(von->y + 48) + " " + S(nach->x + 24) + " " + S(nach->y + 24) +
           " 88 31 20";
  };
  // Grouped by the dependent node: first the line into 101, then the two into 102.
  EXPECT_EQ(Lines(), (std::vector<std::string>{line(a, b), line(a, c), line(b, c)}));
  // The lines go into window 3.
  auto it = std::find(rec.log.begin(), rec.log.end(), line(a, b));
  EXPECT_EQ(*(it - 1), "setform 7 3");

  // The outside area shows the building's name: 10 x 14 + 1078.
  Geb(16, 8, {253, 100}, "HOF");
  GebaeudeINST* g = gm_AllocGebaeude(16, GM_FREE_SLOT);
  ObjekteINST* r = gm_AllocRaum(g, 253);
  rec.log.clear();
  ASSERT_EQ(gm_OpenTechTree("tech.frm", g, r), 7);
  EXPECT_EQ(rec.log[0], "closeform 7");  // the tree that was open
  // Building 16 gives 16 x 14 + 1078 = 1302. The title is at index 4 here, not 3, because closing
  // the old form comes first.
  EXPECT_EQ(rec.log[4], "text $[NAME1302$]");
  gm_CloseTechTree();
  EXPECT_EQ(rec.log.back(), "closeform 7");
  EXPECT_EQ(gm_GetTechNodeCount(), 0);
}

TEST_F(TechTest, StatesAndTheirWindows) {
  ASSERT_NE(gm_AllocObjekt(raum_->id, 100, 1), nullptr);
  gm_HandlungRef h{};
  h.type = 2;
  // The action is tied to this room and building, and its prototype 101 makes that node the one in
  // production.
  h.raum_id = raum_->id;
  h.geb_id = g_->id;
  h.prot = 101;
  h.start = GameTime{2, 8, 0, 0};
  h.ende = GameTime{2, 12, 0, 0};
  rec.handlungen.push_back(h);
  // One of the four hours from 8 to 12 has passed, which gives the progress of 0.250 below.
  gm_CurrentTime = GameTime{2, 9, 0, 0};
  ASSERT_EQ(gm_OpenTechTree("tech.frm", g_, raum_), 7);
  EXPECT_EQ(+Node(100)->zustand, 1);  // present
  EXPECT_EQ(+Node(101)->zustand, 3);  // in production
  EXPECT_EQ(+Node(102)->zustand, 0);  // 101 is not there yet
  EXPECT_EQ(+Node(103)->zustand, 0);  // its prerequisite can never be present

  // The windows of the node in production, in window 3 (53).
  const gm_TechNode* n = Node(101);
  const int x = n->x, y = n->y;
  // Searching by the node's own handle finds where its windows begin; the calls after it must then
  // follow without a gap.
  auto from = std::find(rec.log.begin(), rec.log.end(),
                        "win " + S(n->fenster) + " " + S(x - 4) + " " + S(y - 4) + " 54x54 1024 in 53");
  ASSERT_NE(from, rec.log.end());
  const std::vector<std::string> want = {
      "obj " + S(n->rahmen) + " 0 0 1230 in " + S(n->fenster),
      "obj " + S(n->icon) + " 3 3 " + S(206 + 101) + " in " + S(n->fenster),
      "obj " + S(n->fortschritt) + " 3 3 1191 in " + S(n->fenster),
      "win " + S(n->label) + " " + S(x - 24) + " " + S(y + 50) + " 96x17 17680 in 53",
      "text " + S(101 * 2 + 2151),
      "ptr " + S(n->icon) + " 0 1",
      "progress " + S(n->fortschritt) + " 0.250",
  };
  EXPECT_EQ(std::vector<std::string>(from + 1, from + 1 + static_cast<long>(want.size())), want);
  // A locked node: frame 1232, icon 1190, no label, no pointer flags.
  const gm_TechNode* z = Node(102);
  EXPECT_EQ(z->label, -1);
  EXPECT_EQ(z->fortschritt, -1);
  EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "obj " + S(z->rahmen) + " 0 0 1232 in " + S(z->fenster)),
            rec.log.end());
  EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "obj " + S(z->icon) + " 3 3 1190 in " + S(z->fenster)),
            rec.log.end());
  EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "ptr " + S(z->icon) + " 0 0"), rec.log.end());
  const gm_TechNode* v = Node(100);
  EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "ptr " + S(v->icon) + " 1 1"), rec.log.end());

  // Redrawing changes only the nodes whose state changed: 101 is now made,
  // 102 becomes available.
  const int alt_fenster = n->fenster, alt_label = n->label;
  const int fenster_100 = Node(100)->fenster, fenster_103 = Node(103)->fenster;
  const int fenster_102 = Node(102)->fenster;
  rec.handlungen.clear();
  ASSERT_NE(gm_AllocObjekt(raum_->id, 101, 1), nullptr);
  rec.log.clear();
  gm_DrawTechTree(g_, raum_);
  EXPECT_EQ(+Node(101)->zustand, 1);
  EXPECT_EQ(+Node(102)->zustand, 2);
  EXPECT_EQ(Node(100)->fenster, fenster_100);
  EXPECT_EQ(Node(103)->fenster, fenster_103);
  std::vector<std::string> closed;
  for (const std::string& s : rec.log)
    if (s.rfind("closewin", 0) == 0) closed.push_back(s);
  // 101 had a window and a label to close; 102 was locked and had only its window.
  EXPECT_EQ(closed, (std::vector<std::string>{"closewin " + S(alt_fenster), "closewin " + S(alt_label),
                                              "closewin " + S(fenster_102)}));
  const gm_TechNode* a = Node(102);
  EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "obj " + S(a->rahmen) + " 0 0 1231 in " + S(a->fenster)),
            rec.log.end());
  EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), "ptr " + S(a->icon) + " 1 0"), rec.log.end());
  // Nothing changes: nothing is made again.
  rec.log.clear();
  gm_DrawTechTree(g_, raum_);
  EXPECT_TRUE(rec.log.empty());

  // A new layout closes the windows of the old nodes: four node windows and
  // the labels of the three that are not locked.
  ASSERT_EQ(gm_LayoutTechTree(g_, raum_, 400, 300), 0);
  // Counts from an empty log, as the redraw just before left nothing in it.
  int zu = 0;
  for (const std::string& s : rec.log) zu += s.rfind("closewin", 0) == 0;
  EXPECT_EQ(zu, 7);
  EXPECT_EQ(+Node(100)->zustand, 255);
}

TEST_F(TechTest, OutsideAreaCountsTheWholeBuilding) {
  Geb(17, 8, {253, 100, 101, 20}, "HOF");
  Voraus(17, 2, 100, 0);
  GebaeudeINST* g = gm_AllocGebaeude(17, GM_FREE_SLOT);
  ObjekteINST* aussen = gm_AllocRaum(g, 253);
  ObjekteINST* werk = gm_AllocRaum(g, 20);
  // The object stands in room 20, yet the tree of the outside area counts it: 100 is present and
  // 101, which needs it, becomes available.
  ASSERT_NE(gm_AllocObjekt(werk->id, 100, 1), nullptr);
  ASSERT_EQ(gm_OpenTechTree("tech.frm", g, aussen), 7);
  EXPECT_EQ(+Node(100)->zustand, 1);
  EXPECT_EQ(+Node(101)->zustand, 2);
  // In another room the object does not stand in this room.
  gm_CloseTechTree();
  Geb(18, 8, {21, 100, 20}, "ZWEI");
  g = gm_AllocGebaeude(18, GM_FREE_SLOT);
  ObjekteINST* keller = gm_AllocRaum(g, 21);
  werk = gm_AllocRaum(g, 20);
  ASSERT_NE(gm_AllocObjekt(werk->id, 100, 1), nullptr);
  ASSERT_EQ(gm_OpenTechTree("tech.frm", g, keller), 7);
  // 100 has no prerequisite, so it is available here, not locked, though the only one stands in
  // room 20.
  EXPECT_EQ(+Node(100)->zustand, 2);
}

}  // namespace
