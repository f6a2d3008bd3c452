// The model's requests through the command system: condition changes, the
// end of a cart, buying a building and paying from the town treasury. The
// commands are read from the request ring as filed and then run through one
// command pass; types whose executors belong to later subsystems are
// recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cm.h"
#include "err.h"
#include "gm_fixture.h"
#include "nt.h"
#include "pl_sys.h"

namespace {

using gm_fixture::Person;

using gm_fixture::Geb;
using gm_fixture::Obj;

// Calls the game's request functions on a small world and compares the records they file field by
// field, before a command pass runs them. A test notes cm_LastCount, makes the request, reads the
// new records with Filed, then calls Pass and looks at the world and the request status. Four
// command types are given ExRecord as executor, so changes of owner, residence and activity and
// the removal of a building are only noted, while conditions, flag bits and money really change.
// The fakes for messages, activities and universes all write to the one global rec, which SetUp
// resets for each test.
void NoExit() {}
int Box(const char*, const char*, unsigned) { return PL_IDOK; }

// Offsets given to cm_Get8, cm_Get16 and cm_Get32 in the tests count from the start of the record,
// so offset 16 there is data[0] here.
struct Gesehen {
  int type;
  std::vector<uint8_t> data;    // payload, offsets 16..144
  std::vector<uint8_t> anhang;  // attached data
};

// The default flags value 5 is the one with which gm_KillTransporter ends the activity; the test
// of other activities replaces it by 3, 0 and -1.
struct Rec {
  std::vector<Gesehen> ex;
  std::vector<std::string> boxen;  // "person kategorie text [target]"
  int32_t flags = 5;
  int setzen = 0;
  uint8_t zustand = 0;
  GameTime wecken{};
  gm_handle handlung = 0;
  std::vector<std::string> log;
  int universe = 1;
};
Rec rec;

// Payload and attached data are copied, since the record and the receive buffer belong to the
// command system. Status 1 is what cm_GetRequestStatus later reports as done; s may be null when
// nobody waits for a status.
int ExRecord(cm_Command* c, cm_StatusEntry* s) {
  Gesehen g{c->Type, std::vector<uint8_t>(c->Data, c->Data + sizeof c->Data),
            std::vector<uint8_t>(cm_RecvData, cm_RecvData + cm_RecvDataLength)};
  rec.ex.push_back(g);
  if (s) s->Status = 1;
  return 0;
}

// Makes a text that shows its number and arguments without any language data: text 5122 with the
// arguments 7, 900002 and 300 becomes "T5122 7 900002 300".
void FakeText(char* out, int size, intptr_t text, int argc, const int32_t* args) {
  std::string s = "T" + std::to_string(static_cast<long long>(text));
  for (int i = 0; i < argc; ++i) s += " " + std::to_string(args[i]);
  std::snprintf(out, static_cast<size_t>(size), "%s", s.c_str());
}
int FakeBox(int32_t person, int32_t second, const char* text, int, const char* kategorie, const char*) {
  rec.boxen.push_back(std::to_string(person) + " " + std::to_string(second) + " " + kategorie + " " + text);
  return 0;
}
// The trailing " @target" is the only difference from FakeBox, so an expected string also tells
// which of the two message services was called.
int FakeQuick(int32_t person, int32_t second, const char* text, int, const char* kategorie, const char*,
              int32_t target) {
  rec.boxen.push_back(std::to_string(person) + " " + std::to_string(second) + " " + kategorie + " " + text + " @" +
                      std::to_string(target));
  return 0;
}
// Only handle 55 stands for an existing activity; any other handle gives -1.
int32_t FakeFlags(gm_handle h) { return h == 55 ? rec.flags : -1; }
// Fills both areas with patterns that show a shifted or missing byte: the payload counts 1 to 79,
// the area repeats 0xA0 to 0xAF ten times. The call counter rises only for the known handle 55.
int FakeSetHE(gm_handle h, uint8_t state, const GameTime* wake, uint8_t* payload, uint8_t* area) {
  if (h != 55) return 0;
  ++rec.setzen;
  rec.handlung = h;
  rec.zustand = state;
  rec.wecken = *wake;
  for (int i = 0; i < 79; ++i) payload[i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 160; ++i) area[i] = static_cast<uint8_t>(0xA0 + i % 16);
  return 1;
}
// Keeps figure and 3D object apart: figure 7 has object 107, and FakeUniverseOf knows only 107, so
// passing the figure's own handle there would give -1 instead of 4.
gm_handle FakeCh3D(gm_handle ch) { return ch + 100; }
int FakeUniverseOf(gm_handle obj) { return obj == 107 ? 4 : -1; }
int FakeCurrentUniverse() { return rec.universe; }
void FakeSelect(int u) {
  rec.universe = u;
  rec.log.push_back("select " + std::to_string(u));
}
// Writes down the universe selected at that moment, which lets the log prove that the switch came
// before the deletion.
void FakeDelete(gm_handle ch) { rec.log.push_back("delete " + std::to_string(ch) + " in " + std::to_string(rec.universe)); }

class AnfrageTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    // rec outlives a single test, so messages, counters and recorded commands of the previous one
    // have to go.
    rec = Rec{};
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    pl_SetMessageBoxHook(Box);
    // The command table is global. It is saved before the four executors are replaced, because
    // TearDown has to give the following tests the real ones back.
    std::memcpy(saved_, cm_CommandTable, sizeof saved_);
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    for (int t : {cmdt_SET_HE, cmdt_SET_GEB_BESITZER, cmdt_SET_WOHNSITZ, cmdt_KILL_GEB}) cm_SetExecutor(t, ExRecord);
    cm_Open();
    gm_Staedte[0] = StadtEintrag{};
    // Money in this town is kind 399, registered below as GULDEN; the tests allocate it as cash
    // and read its menge after a payment.
    gm_Staedte[0].waehrung = 399;
    gm_AktStadt = 0;
    // One second before a carry: a wake time one second later must run over into the higher fields
    // and give 3, 11, 0, 0, which the purchase with an activity checks.
    gm_CurrentTime = GameTime{3, 10, 59, 59};
    Obj(399, 9, "GULDEN");
    Obj(253, 2, "AUSSEN");
    Obj(20, 2, "WERKSTATT");
    Obj(42, 40, "LAGER");
    Obj(50, 8, "WEIN");
    Obj(277, 40, "STADTKASSE");
    Obj(308, 29, "KARREN");
    Obj(477, 40, "LADUNG");
    gm_Svc.io_TextToString = FakeText;
    gm_Svc.he_MessageBox = FakeBox;
    gm_Svc.he_MessageBoxQuickjump = FakeQuick;
    gm_Svc.he_GetHandlungFlags = FakeFlags;
    gm_Svc.he_GetSetHE = FakeSetHE;
  }
  void TearDown() override {
    std::memcpy(cm_CommandTable, saved_, sizeof saved_);
    gm_Staedte[0] = StadtEintrag{};
    gm_CurrentTime = GameTime{};
    pl_SetMessageBoxHook(nullptr);
    err_Close();
    GmTest::TearDown();
  }

  // The order matters: requests are sent, then received, then executed. Until this call the
  // commands exist only as filed records, which is why the tests inspect them first.
  static void Pass() {
    cm_SendCommands();
    cm_ReceiveCommands();
    cm_ExecCommand();
  }
  // The records filed after a Count, in order.
  static std::vector<cm_Command> Filed(int32_t after) {
    std::vector<cm_Command> out;
    for (int32_t c = after + 1; c <= cm_LastCount; ++c) out.push_back(cm_RequestRing[c & (CM_RING_SIZE - 1)]);
    return out;
  }
  static std::vector<int> Types(const std::vector<cm_Command>& v) {
    std::vector<int> t;
    for (const cm_Command& c : v) t.push_back(c.Type);
    return t;
  }
  // Registers the building type first, because gm_AllocGebaeude refers to it by prot. slot is the
  // possessor's person slot, or GM_FREE_SLOT for a building without owner. ASSERT_NE cannot be
  // used in a function that returns a value, so callers check the pointer again.
  static GebaeudeINST* Haus(int prot, int kind, uint16_t slot) {
    Geb(prot, kind, {});
    GebaeudeINST* g = gm_AllocGebaeude(prot, slot);
    EXPECT_NE(g, nullptr);
    return g;
  }
  // Both memcpy calls take their length from this array, so its size must match that of
  // cm_CommandTable.
  cm_Handler saved_[2 * CM_COMMAND_TYPES];
};

// ---- object condition ----------------------------------------------------------

TEST_F(AnfrageTest, ObjectConditionChange) {
  GebaeudeINST* g = Haus(10, 8, GM_FREE_SLOT);
  ASSERT_NE(g, nullptr);
  // The filed delta is already limited so that the condition stays within 0 and 255. 20 - 30 is
  // cut to -20, the byte 0xEC, and ends at 0; 98 + 200 is cut to 255 - 98 = 157. A change without
  // effect still files a command, with delta 0.
  const struct {
    int zustand, change;
    uint8_t delta;
    int danach;
  } cases[] = {{20, -30, 0xEC, 0}, {98, 5, 5, 103}, {98, 200, 157, 255}, {50, 0, 0, 50}, {0, -5, 0, 0}};
  for (const auto& c : cases) {
    ObjekteINST* o = gm_AllocObjekt(g->id, 50, 1);
    ASSERT_NE(o, nullptr);
    o->zustand = static_cast<uint8_t>(c.zustand);
    const int32_t vorher = cm_LastCount;
    const int slot = gm_ChangeObjektZustand(o->id, c.change);
    ASSERT_GE(slot, 0);
    std::vector<cm_Command> f = Filed(vorher);
    ASSERT_EQ(f.size(), 1u);
    const cm_Command& r = f[0];
    EXPECT_EQ(r.Type, cmdt_CHANGE_ATTRIBUTE);
    // The unary plus hands gtest a temporary value instead of a reference to the record's field,
    // and makes byte fields print as numbers rather than characters.
    EXPECT_EQ(cm_Get32(&r, 16), +o->id);
    EXPECT_EQ(cm_Get8(&r, 20), 1);
    EXPECT_EQ(cm_Get8(&r, 21), 1);   // width
    EXPECT_EQ(cm_Get8(&r, 22), 1);   // count
    EXPECT_EQ(cm_Get16(&r, 23), 18); // the condition byte
    EXPECT_EQ(cm_Get8(&r, 25), c.delta) << +c.zustand << " " << c.change;
    Pass();
    EXPECT_EQ(cm_GetRequestStatus(slot), 1);
    EXPECT_EQ(+o->zustand, c.danach) << +c.zustand << " " << c.change;
  }
  const int32_t vorher = cm_LastCount;
  // An unknown id is refused before anything is filed, so the Count stays where it was.
  EXPECT_EQ(gm_ChangeObjektZustand(987654, -5), -1);
  EXPECT_EQ(cm_LastCount, vorher);
}

// ---- carts -----------------------------------------------------------------------

TEST_F(AnfrageTest, KillTransporterEndsItsTransportAndRemovesIt) {
  gm_Svc.ch_Get3DObject = FakeCh3D;
  gm_Svc.d3_UniverseOfObject = FakeUniverseOf;
  gm_Svc.d3_CurrentUniverse = FakeCurrentUniverse;
  gm_Svc.d3_SelectUniverse = FakeSelect;
  gm_Svc.ch_Delete = FakeDelete;
  GebaeudeINST* g = Haus(10, 8, GM_FREE_SLOT);
  ASSERT_NE(g, nullptr);
  ObjekteINST* karren = gm_AllocObjekt(g->id, 308, 1);
  ASSERT_NE(karren, nullptr);
  ASSERT_NE(+karren->first_child, 0u);
  karren->character = 7;
  // Entry 3 of the cart's kind block holds the handle of its activity; 55 is the one the fakes
  // know.
  gm_SetKBInt(karren->kind_block, 3, 55);
  const int32_t id = karren->id;
  const int vorher_objekte = gm_ObjectCount;
  rec.log.clear();
  rec.universe = 1;

  const int32_t vorher = cm_LastCount;
  // The cart and its figure go at once, inside this call. The end of the activity is only filed
  // and takes effect in the command pass.
  gm_KillTransporter(karren);
  // Its end: state 255 at the current time, with the 160-byte state area.
  EXPECT_EQ(rec.setzen, 1);
  EXPECT_EQ(+rec.zustand, 255);
  EXPECT_EQ(gm_CompareTime(&rec.wecken, &gm_CurrentTime), 0);
  std::vector<cm_Command> f = Filed(vorher);
  ASSERT_EQ(Types(f), (std::vector<int>{cmdt_SET_HE, cmdt_CONTINUATION, cmdt_CONTINUATION}));
  for (int i = 0; i < 79; ++i) ASSERT_EQ(f[0].Data[i], i + 1) << i;
  // The figure is deleted in its own universe, and the current one comes back.
  EXPECT_EQ(rec.log, (std::vector<std::string>{"select 4", "delete 7 in 4", "select 1"}));
  EXPECT_EQ(gm_GetObjektByID(id), nullptr);
  EXPECT_EQ(gm_ObjectCount, vorher_objekte - 2);  // the cart and its load storage

  Pass();
  ASSERT_EQ(rec.ex.size(), 1u);
  EXPECT_EQ(rec.ex[0].type, cmdt_SET_HE);
  // The area was filed in two continuation records and reaches the executor joined together again,
  // in one piece.
  ASSERT_EQ(rec.ex[0].anhang.size(), 160u);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(rec.ex[0].anhang[i], 0xA0 + i % 16) << i;
}

TEST_F(AnfrageTest, KillTransporterLeavesOtherActivities) {
  GebaeudeINST* g = Haus(10, 8, GM_FREE_SLOT);
  ASSERT_NE(g, nullptr);
  // Flags 3 and 0 belong to activities that are not ended with the cart, and -1 means there is
  // none. In all three cases the cart itself still disappears, and no command is filed.
  for (int32_t flags : {3, 0, -1}) {
    rec.flags = flags;
    ObjekteINST* karren = gm_AllocObjekt(g->id, 308, 1);
    ASSERT_NE(karren, nullptr);
    gm_SetKBInt(karren->kind_block, 3, flags == -1 ? 66 : 55);  // 66: no such activity
    const int32_t id = karren->id;
    const int32_t vorher = cm_LastCount;
    gm_KillTransporter(karren);
    EXPECT_EQ(cm_LastCount, vorher) << flags;
    EXPECT_EQ(gm_GetObjektByID(id), nullptr) << flags;
  }
  EXPECT_EQ(rec.setzen, 0);
  // A null cart is accepted and does nothing.
  gm_KillTransporter(nullptr);
}

TEST_F(AnfrageTest, KillTransporterOfACartWithoutBuilding) {
  Spieler* p = Person(3, 1, 900003);
  ObjekteINST* karren = gm_AllocObjekt(p->id, 308, 1);
  ASSERT_NE(karren, nullptr);
  // A cart allocated to a person has -1 in entry 1 of its kind block, and removing it has to cope
  // with that.
  EXPECT_EQ(gm_KBInt(karren->kind_block, 1), -1);
  const int32_t id = karren->id;
  gm_KillTransporter(karren);
  EXPECT_EQ(gm_GetObjektByID(id), nullptr);
  const gm_handle inventar = p->inventar;
  EXPECT_EQ(inventar, 0u);
  // Nothing is left over: the cart and its load are gone, and so is the person's inventory, whose
  // handle is back at 0.
  EXPECT_EQ(gm_ObjectCount, 0);
}

// ---- buying --------------------------------------------------------------------

TEST_F(AnfrageTest, BuyWithoutOwner) {
  Spieler* k = Person(2, 6, 900002);
  ObjekteINST* geld = gm_AllocObjekt(k->id, 399, 500);
  GebaeudeINST* g = Haus(10, 8, GM_FREE_SLOT);
  ASSERT_NE(g, nullptr);
  // Both low bits are set, so the test can tell that the purchase clears only the bit of value 2:
  // 3 becomes 1.
  g->flags = 3;
  const int32_t vorher = cm_LastCount;
  const int ende = gm_BuyGebaeude(g->id, k->id, 300, 0, 1);  // not a residence: no residence change
  ASSERT_GE(ende, 0);
  std::vector<cm_Command> f = Filed(vorher);
  // Begin and end enclose all parts of the purchase, and the returned slot ende carries the result
  // for the whole group.
  ASSERT_EQ(Types(f), (std::vector<int>{cmdt_TRANSACTION_BEGIN, cmdt_MOVE_CREDITS, cmdt_SET_GEB_BESITZER,
                                        cmdt_CHANGE_BITS, cmdt_TRANSACTION_END}));
  EXPECT_STREQ(reinterpret_cast<const char*>(f[0].Data), "buy_building");
  EXPECT_STREQ(reinterpret_cast<const char*>(f[4].Data), "buy_building");
  // Offset 16 names who receives the money and offset 20 who pays. Without an owner there is no
  // receiver, hence -1, and the 300 simply leave the buyer's 500.
  EXPECT_EQ(cm_Get32(&f[1], 16), -1);
  EXPECT_EQ(cm_Get32(&f[1], 20), +k->id);
  EXPECT_EQ(cm_Get8(&f[1], 28), 0);
  EXPECT_EQ(cm_Get32(&f[1], 29), 300);
  EXPECT_EQ(cm_Get32(&f[2], 16), +g->id);
  EXPECT_EQ(cm_Get32(&f[2], 20), +k->id);
  EXPECT_EQ(cm_Get32(&f[2], 24), +k->id);
  EXPECT_EQ(cm_Get32(&f[3], 16), +g->id);
  EXPECT_EQ(cm_Get32(&f[3], 20), 90);
  EXPECT_EQ(cm_Get32(&f[3], 24), 2);
  EXPECT_EQ(cm_Get32(&f[3], 28), 0);
  EXPECT_EQ(cm_Get32(&f[3], 32), 2);
  EXPECT_TRUE(rec.boxen.empty());

  Pass();
  EXPECT_EQ(cm_GetRequestStatus(ende), 1);
  ASSERT_EQ(rec.ex.size(), 1u);
  EXPECT_EQ(rec.ex[0].type, cmdt_SET_GEB_BESITZER);
  EXPECT_EQ(+geld->menge, 200);
  EXPECT_EQ(+g->flags, 1);
}

TEST_F(AnfrageTest, BuyWithoutMoneyIsRejectedWhole) {
  Spieler* k = Person(2, 6, 900002);
  ObjekteINST* geld = gm_AllocObjekt(k->id, 399, 100);
  GebaeudeINST* g = Haus(10, 8, GM_FREE_SLOT);
  ASSERT_NE(g, nullptr);
  g->flags = 3;
  const int ende = gm_BuyGebaeude(g->id, k->id, 300, 0, 0);
  ASSERT_GE(ende, 0);
  Pass();
  // The buyer has 100 of the 300 needed. The failed payment gives the transaction status 2 and
  // none of its parts takes effect: no change of owner reaches the executor, and the money and the
  // flag bits stay as they were.
  EXPECT_EQ(cm_GetRequestStatus(ende), 2);
  EXPECT_TRUE(rec.ex.empty());
  EXPECT_EQ(+geld->menge, 100);
  EXPECT_EQ(+g->flags, 3);
}

TEST_F(AnfrageTest, BuyFromOwnerWithResidenceAndActivity) {
  Spieler* e = Person(1, 6, 900001);
  Spieler* k = Person(2, 1, 900002);
  ObjekteINST* geld = gm_AllocObjekt(k->id, 399, 500);
  GebaeudeINST* g = Haus(11, 2, 1);
  ASSERT_NE(g, nullptr);
  g->flags = 2;
  const int32_t vorher = cm_LastCount;
  const int ende = gm_BuyGebaeude(g->id, k->id, 300, 55, 1);
  ASSERT_GE(ende, 0);
  // The owner hears of it first, with a jump to the building.
  ASSERT_EQ(rec.boxen.size(), 1u);
  // The message goes out while the request is being filed, before any command has run. Its
  // arguments are the building, the buyer and the price.
  EXPECT_EQ(rec.boxen[0], "900001 -1 _NACHRICHTEN_HS_30 T5122 " + std::to_string(+g->id) + " 900002 300 @" +
                              std::to_string(g->id));
  std::vector<cm_Command> f = Filed(vorher);
  // Residence and activity each add their own commands between the change of owner and the flag
  // bits. The payment is of the unchecked type here, while the purchase without owner filed the
  // checked one.
  ASSERT_EQ(Types(f), (std::vector<int>{cmdt_TRANSACTION_BEGIN, cmdt_MOVE_CREDITS_UNCHECKED, cmdt_SET_GEB_BESITZER,
                                        cmdt_SET_WOHNSITZ, cmdt_SET_HE, cmdt_CONTINUATION, cmdt_CONTINUATION,
                                        cmdt_CHANGE_BITS, cmdt_TRANSACTION_END}));
  EXPECT_EQ(cm_Get32(&f[1], 16), +e->id);
  EXPECT_EQ(cm_Get32(&f[1], 20), +k->id);
  EXPECT_EQ(cm_Get32(&f[1], 29), 300);
  EXPECT_EQ(cm_Get32(&f[3], 16), +g->id);
  EXPECT_EQ(cm_Get32(&f[3], 20), +k->id);
  // The activity wakes a second later and ends.
  EXPECT_EQ(+rec.zustand, 255);
  const GameTime wecken{3, 11, 0, 0};
  EXPECT_EQ(gm_CompareTime(&rec.wecken, &wecken), 0);

  Pass();
  EXPECT_EQ(cm_GetRequestStatus(ende), 1);
  ASSERT_EQ(rec.ex.size(), 3u);
  EXPECT_EQ(rec.ex[0].type, cmdt_SET_GEB_BESITZER);
  EXPECT_EQ(rec.ex[1].type, cmdt_SET_WOHNSITZ);
  EXPECT_EQ(rec.ex[2].type, cmdt_SET_HE);
  EXPECT_EQ(rec.ex[2].anhang.size(), 160u);
  EXPECT_EQ(+geld->menge, 200);
  // The price reaches the former owner in full: the buyer goes from 500 to 200, the owner from
  // nothing to 300.
  EXPECT_EQ(gm_GetBargeld(e), 300);
  EXPECT_EQ(+g->flags, 0);
}

TEST_F(AnfrageTest, BuyNamesKnownRecords) {
  Spieler* k = Person(2, 6, 900002);
  GebaeudeINST* g = Haus(10, 8, GM_FREE_SLOT);
  ASSERT_NE(g, nullptr);
  const int32_t vorher = cm_LastCount;
  EXPECT_EQ(gm_BuyGebaeude(123456, +k->id, 10, 0, 0), -1);
  EXPECT_EQ(gm_BuyGebaeude(+g->id, 123456, 10, 0, 0), -1);
  // Both ids are looked up before the transaction begins, so not even its opening record is filed.
  EXPECT_EQ(cm_LastCount, vorher);
}

// ---- building condition --------------------------------------------------------------

TEST_F(AnfrageTest, BuildingConditionChange) {
  // Buildings stop at 100, not at 255 as objects do: 80 + 50 gives a delta of 20. Downwards 20 -
  // 30 gives -20, 0xEC. Falling to 0 adds a removal for kinds 8 and 22, but not for kinds 6 and
  // 23.
  const struct {
    int kind, zustand, change;
    uint8_t delta;
    bool entfernt;
  } cases[] = {{8, 20, -30, 0xEC, true}, {8, 80, 50, 20, false},  {15, 0, -10, 0, false},
               {6, 10, -10, 0xF6, false}, {22, 10, -10, 0xF6, true}, {23, 5, -5, 0xFB, false},
               {0, 50, -20, 0xEC, false}};
  int prot = 20;
  for (const auto& c : cases) {
    GebaeudeINST* g = Haus(prot++, c.kind, GM_FREE_SLOT);
    ASSERT_NE(g, nullptr);
    g->zustand = static_cast<uint8_t>(c.zustand);
    const int32_t vorher = cm_LastCount;
    ASSERT_GE(gm_ChangeGebaeudeZustand(g, c.change), 0);
    std::vector<cm_Command> f = Filed(vorher);
    // The removal is a second record behind the condition change, so the condition is already 0
    // when the removal is executed.
    ASSERT_EQ(f.size(), c.entfernt ? 2u : 1u) << c.kind;
    EXPECT_EQ(f[0].Type, cmdt_CHANGE_ATTRIBUTE);
    EXPECT_EQ(cm_Get32(&f[0], 16), +g->id);
    EXPECT_EQ(cm_Get16(&f[0], 23), 92);
    EXPECT_EQ(cm_Get8(&f[0], 25), c.delta) << c.kind << " " << +c.zustand;
    if (c.entfernt) {
      EXPECT_EQ(f[1].Type, cmdt_KILL_GEB);
      EXPECT_EQ(cm_Get32(&f[1], 16), +g->id);
    }
  }
  EXPECT_EQ(gm_ChangeGebaeudeZustand(nullptr, -5), -1);
}

// Stands outside the test because the language service takes no argument through which a test
// could pass the value.
int Sprache = 0;
int FakeLanguage() { return Sprache; }

TEST_F(AnfrageTest, RuinedBuildingTellsTheHumans) {
  gm_Svc.io_GetLanguage = FakeLanguage;
  Person(1, 6, 900001);  // the possessor
  Person(2, 7, 900002);
  Person(3, 1, 900003);  // no human: not told
  GebaeudeINST* g = Haus(10, 8, 1);
  ASSERT_NE(g, nullptr);
  g->zustand = 10;
  const std::string id = std::to_string(g->id);
  Sprache = 0;
  gm_ChangeGebaeudeZustand(g, -10);
  // The possessor gets a text of his own, the other human a different one, and the person of kind
  // 1 gets nothing.
  EXPECT_EQ(rec.boxen, (std::vector<std::string>{"900001 -1 _NACHRICHTEN_HS_66 T6249 " + id,
                                                 "900002 -1 _NACHRICHTEN_HS_67 T6248 1 " + id}));
  // Through a command pass: the condition falls to 0 and the removal arrives.
  Pass();
  EXPECT_EQ(+g->zustand, 0);
  ASSERT_EQ(rec.ex.size(), 1u);
  EXPECT_EQ(rec.ex[0].type, cmdt_KILL_GEB);

  // Language 2 takes the two arguments the other way round.
  rec.boxen.clear();
  Sprache = 2;
  // The building still exists because its removal was only recorded. At condition 0 a further loss
  // informs the humans once more.
  gm_ChangeGebaeudeZustand(g, -10);
  ASSERT_EQ(rec.boxen.size(), 2u);
  EXPECT_EQ(rec.boxen[1], "900002 -1 _NACHRICHTEN_HS_67 T6248 " + id + " 1");
}

// ---- town treasury -----------------------------------------------------------------

TEST_F(AnfrageTest, PayFromTownTreasury) {
  EXPECT_EQ(gm_PayFromStadtkasse(100), -1);  // no town hall
  GebaeudeINST* g = Haus(12, 15, GM_FREE_SLOT);
  ASSERT_NE(g, nullptr);
  // The treasury lies inside a room, so the search has to go deeper than the objects directly in
  // the building.
  ObjekteINST* raum = gm_AllocObjekt(g->id, 20, 1);
  ObjekteINST* kasse = gm_AllocObjekt(raum->id, 277, 1);
  ObjekteINST* geld = gm_AllocObjekt(kasse->id, 399, 50);
  const int32_t vorher = cm_LastCount;
  const int r = gm_PayFromStadtkasse(80);
  ASSERT_GE(r, 0);
  std::vector<cm_Command> f = Filed(vorher);
  ASSERT_EQ(Types(f), (std::vector<int>{cmdt_MOVE_CREDITS_UNCHECKED}));
  EXPECT_EQ(cm_Get32(&f[0], 16), -1);
  // The payer is the treasury object itself, not the money in it. The receiver is -1, so the sum
  // leaves the town without reaching anyone.
  EXPECT_EQ(cm_Get32(&f[0], 20), +kasse->id);
  EXPECT_EQ(cm_Get8(&f[0], 28), 0);
  EXPECT_EQ(cm_Get32(&f[0], 29), 80);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  EXPECT_EQ(+geld->menge, -30);  // unchecked: the treasury may go below 0
}

}  // namespace
