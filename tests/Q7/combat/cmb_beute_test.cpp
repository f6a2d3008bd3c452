// The spoils' rules and the cart loot over a small model alone: the robbers'
// answer to a ransom, the bounty, the winner, the raid outcome, the plunder
// amount, and the sell and money requests of the cart loot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "gm_fixture.h"
#include "main_state.h"
#include "pl_sys.h"
#include "nt.h"

namespace {

// Exercises the combat rewards in two ways. The pure rules are called with plain numbers and
// compared with tables, while the cart loot runs on real buildings, carts and goods in the model.
// SetUp installs an observer that copies each filed request into g_reqs, and Of then picks the
// copies of one type so a test can read their fields by byte offset. That list is shared by the
// tests, so it is emptied in SetUp and again right before the looting call, once the goods are in
// place.
struct Req {
  int type;
  cm_Command c;
};
std::vector<Req> g_reqs;

class CmbBeuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    // A fatal failure here ends SetUp and gtest skips the test body, so the two prototype files
    // must be written before this call.
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    cm_Open();
    gm_AktStadt = 0;
    cmb_Z = cmb_Zustand{};
    g_reqs.clear();
    // The lambda captures nothing and writes to the list at namespace level, which is why the list
    // outlives a test and has to be cleared for the next one.
    cm_RequestObserver = [](const cm_Command* c, const uint8_t*, int) { g_reqs.push_back({c->Type, *c}); };
    gm_fixture::Geb(40, 19, {}, "Wachhaus");
    for (int prot : {600, 601, 602}) {
      gm_fixture::Obj(prot, 23, "Ware");
      // A price above zero is what lets the loot test demand a value greater than 0.
      lpObjektePROT[prot].preis = 1;
    }
    off_ = Person(1, 6, 1001);
    def_ = Person(2, 3, 1002);
    gm_LocalPlayerSlot = 1;
  }
  void TearDown() override {
    // The observer goes first, so requests filed while the model closes are not recorded.
    cm_RequestObserver = nullptr;
    cmb_Z = cmb_Zustand{};
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    main_GameMode = 0;
  }
  static Spieler* Person(int slot, int kind, int32_t id) {
    Spieler* p = gm_fixture::Person(slot, kind, id);
    p->vitalitaet = 100;
    return p;
  }
  // A cart with a load container holding the given quantities of goods 600...
  ObjekteINST* Cart(int32_t parent, std::initializer_list<int> mengen) {
    ObjekteINST* cart = gm_AllocObjekt(parent, 610, 1);
    EXPECT_NE(cart, nullptr);
    ObjekteINST* load = gm_AllocObjekt(cart->id, 477, 0);
    EXPECT_NE(load, nullptr);
    // Only the container of the cart built last is remembered; a test with two carts cannot use
    // load_ for the first.
    load_ = load->id;
    int prot = 600;
    // Prototypes count up from 600 in list order, so {5, 30, 1} means 5 of 600, 30 of 601 and 1 of
    // 602. Only 600 to 602 are set up, which limits a list to three goods.
    for (int m : mengen) EXPECT_NE(gm_AllocObjekt(load->id, prot++, m), nullptr);
    return cart;
  }
  std::vector<uint8_t> Record(uint8_t flags, int32_t base, std::initializer_list<int32_t> carts) {
    // The zeroed bytes are not yet an empty record: -1 marks a vacant id, so the defense field,
    // the fighter slots and the cart slots are overwritten below before the given carts go in.
    std::vector<uint8_t> r(CUT_BYTES, 0);
    r[CUT_TYPE] = CMB_TYPE;
    r[CMB_REC_FLAGS] = flags;
    cmb_RecSet(r.data(), CMB_REC_OFFENSE_LEADER, off_->id);
    cmb_RecSet(r.data(), CMB_REC_DEFENSE_LEADER, def_->id);
    cmb_RecSet(r.data(), CMB_REC_DEFENSE, -1);
    cmb_RecSet(r.data(), CMB_REC_BASE, base);
    for (int s = 0; s < 2; ++s)
      for (int i = 0; i < CMB_SIDE; ++i) cmb_RecSetFighter(r.data(), s, i, -1);
    for (int c = 0; c < CMB_CARTS; ++c) cmb_RecSet(r.data(), CMB_REC_CARTS + 4 * c, -1);
    int c = 0;
    // Each cart id takes 4 bytes. A -1 in the list leaves a gap, as in {a, -1, b}, where b lands
    // in slot 2.
    for (int32_t id : carts) cmb_RecSet(r.data(), CMB_REC_CARTS + 4 * c++, id);
    return r;
  }
  static std::vector<cm_Command> Of(int type) {
    std::vector<cm_Command> out;
    for (const Req& r : g_reqs)
      if (r.type == type) out.push_back(r.c);
    return out;
  }

  Spieler* off_ = nullptr;
  Spieler* def_ = nullptr;
  int32_t load_ = -1;
};

TEST_F(CmbBeuteTest, RobbersAcceptWhenTheOfferReachesTheDrawPlusTen) {
  // 10 % only at a draw of 0, 50 % at 0..40, 90 % at 0..80.
  struct Case {
    int percent;
    int chances;
  };
  for (const Case c : {Case{10, 1}, Case{50, 41}, Case{90, 81}}) {
    SCOPED_TRACE(c.percent);
    // A fixed seed makes the draws repeat from run to run, so the tolerance below cannot fail by
    // chance on some runs only.
    pl_srand(12345);
    int accepted = 0;
    const int trials = 9000;
    for (int i = 0; i < trials; ++i) accepted += cmb_LoesegeldAngenommen(c.percent);
    // The offer wins when it is at least the draw plus 10, with 90 equally likely draws. At 50
    // percent that is 41 draws out of 90, so 9000 trials should give about 4100 acceptances.
    const double expected = trials * c.chances / 90.0;
    // Four times the square root of the expected count is a wide statistical margin: at 10 percent
    // 100 are expected and 41 either way are allowed.
    EXPECT_NEAR(accepted, expected, 4.0 * std::sqrt(expected) + 1.0);
  }
  // Below 10 percent no draw can be low enough.
  pl_srand(7);
  int any = 0;
  for (int i = 0; i < 900; ++i) any += cmb_LoesegeldAngenommen(9);
  EXPECT_EQ(any, 0);
}

TEST_F(CmbBeuteTest, BountyGrowsByFortyPerStepOfTalent) {
  struct Case {
    int talent, units;
  };
  // A step every 42 points of talent, full steps included.
  for (const Case c : {Case{0, 40}, Case{41, 40}, Case{42, 80}, Case{251, 240}, Case{252, 280}, Case{255, 280}}) {
    SCOPED_TRACE(c.talent);
    EXPECT_EQ(cmb_Kopfgeld(c.talent), c.units);
  }
}

TEST_F(CmbBeuteTest, WinnerIsNotTheLoserElseTheSideWithMoreStanding) {
  struct Case {
    const char* what;
    Spieler* loser;
    int off, def;
    int offense_wins;
  };
  // A known loser settles the result whatever the counts say. Without one the offense needs
  // strictly more fighters standing, so 3 against 3 goes to the defense.
  const Case cases[] = {
      {"offense lost", off_, 5, 0, 0},
      {"defense lost", def_, 0, 5, 1},
      {"time limit, tie", nullptr, 3, 3, 0},
      {"time limit, both gone", nullptr, 0, 0, 0},
      {"time limit, offense ahead", nullptr, 4, 3, 1},
      {"time limit, defense ahead", nullptr, 2, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cmb_OffenseWins(c.loser, off_, c.off, c.def), c.offense_wins);
  }
}

TEST_F(CmbBeuteTest, FarmsWithoutTheOccupyOptionMapAnswersUpByOne) {
  struct Case {
    int prot, chosen, h;
  };
  // Only prototypes 30 to 32 shift the answer by one, so 3 becomes 4 there; the neighbours 29 and
  // 33 return the choice unchanged.
  const Case cases[] = {{30, 0, 1}, {31, 0, 1}, {32, 0, 1}, {30, 1, 2}, {32, 3, 4},
                        {29, 0, 0}, {33, 0, 0}, {29, 1, 1}, {33, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prot * 10 + c.chosen);
    EXPECT_EQ(cmb_RaubAusgang(c.prot, c.chosen), c.h);
  }
}

TEST_F(CmbBeuteTest, PlunderTakesSevenToElevenPointNinePercentOfCappedCash) {
  struct Case {
    uint32_t draw;
    int32_t cash, amount;
  };
  // The share is 70 plus the draw in thousandths, of at most 640000 cash. A draw of 49 on 5000000
  // gives 640000 * 119 / 1000 = 76160, and a negative balance yields 0.
  const Case cases[] = {
      {0, 100000, 7000},   {49, 100000, 11900}, {10, 1000, 80},  {0, 640000, 44800},
      {0, 5000000, 44800}, {49, 5000000, 76160}, {25, -300, 0},  {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cash);
    EXPECT_EQ(cmb_PluenderBetrag(c.draw, c.cash), c.amount);
  }
}

TEST_F(CmbBeuteTest, CartLootMovesAtLeastOneOfEveryGood) {
  GebaeudeINST* base = gm_AllocGebaeude(40, 1);
  ASSERT_NE(base, nullptr);
  ObjekteINST* store = gm_AllocObjekt(base->id, 278, 0);
  ASSERT_NE(store, nullptr);
  ObjekteINST* cart = Cart(base->id, {5, 30, 1});
  std::vector<uint8_t> rec = Record(CMBF_AMBUSH, base->id, {cart->id});
  // Filling the cart may file requests of its own, so the list is emptied to leave those of the
  // looting alone.
  g_reqs.clear();
  const int v = cmb_PluendereKarren(rec.data(), base, off_, def_, 0.1f);
  const std::vector<cm_Command> sells = Of(cmdt_SELL_OBJEKT);
  ASSERT_EQ(sells.size(), 3u);
  // A tenth of 5, 30 and 1 is 0.5, 3 and 0.1; the fractions below one are raised to 1.
  const int want[3] = {1, 3, 1};
  int64_t value = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The unary plus passes a plain value, because EXPECT_EQ binds its arguments by reference and
    // a packed field does not allow that.
    EXPECT_EQ(cm_Get32(&sells[i], 16), +store->id);
    EXPECT_EQ(cm_Get32(&sells[i], 20), load_);
    EXPECT_EQ(cm_Get16(&sells[i], 24), 600 + i);
    EXPECT_EQ(cm_Get32(&sells[i], 31), want[i]);
    EXPECT_EQ(cm_Get32(&sells[i], 35), 0);
    // The product is cut to a whole number for each good before summing, matching how the total is
    // checked; rounding the sum instead could differ.
    value += static_cast<int64_t>(gm_GetMarktPreis(600 + i, 0) * want[i]);
  }
  EXPECT_EQ(v, value);
  EXPECT_GT(v, 0);
  // With a storage to take them, no money changes hands.
  EXPECT_TRUE(Of(cmdt_MOVE_CREDITS).empty());
}

TEST_F(CmbBeuteTest, CartLootWithoutStoragePaysHalfItsValueFromNobody) {
  GebaeudeINST* base = gm_AllocGebaeude(40, 1);
  ASSERT_NE(base, nullptr);
  ObjekteINST* a = Cart(base->id, {7, 3});
  ObjekteINST* b = Cart(base->id, {11});
  // The empty slot between the two carts checks that looting goes on past a gap instead of
  // stopping at it.
  std::vector<uint8_t> rec = Record(CMBF_AMBUSH, base->id, {a->id, -1, b->id});
  g_reqs.clear();
  const int v = cmb_PluendereKarren(rec.data(), base, off_, def_, 0.5f);
  const std::vector<cm_Command> sells = Of(cmdt_SELL_OBJEKT);
  ASSERT_EQ(sells.size(), 3u);
  // With no storage in the building the destination is -1, yet the goods still leave the carts.
  for (const cm_Command& s : sells) EXPECT_EQ(cm_Get32(&s, 16), -1);
  // Half of 7, 3 and 11 is 3.5, 1.5 and 5.5, cut down to 3, 1 and 5.
  EXPECT_EQ(cm_Get32(&sells[0], 31), 3);
  EXPECT_EQ(cm_Get32(&sells[1], 31), 1);
  EXPECT_EQ(cm_Get32(&sells[2], 31), 5);
  const std::vector<cm_Command> money = Of(cmdt_MOVE_CREDITS);
  ASSERT_EQ(money.size(), 1u);
  // The receiver is the offense leader and the payer is -1, so the defense leader is not charged.
  EXPECT_EQ(cm_Get32(&money[0], 16), +off_->id);
  EXPECT_EQ(cm_Get32(&money[0], 20), -1);
  EXPECT_EQ(cm_Get32(&money[0], 29), v / 2);
}

}  // namespace
