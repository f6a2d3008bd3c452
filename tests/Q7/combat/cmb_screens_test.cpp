// The start and end screens over a small model: without display the winner
// at the time limit, a raided farm occupied without a choice, the computer
// offense's plunder, the patrol bounty paid by the master alone and the
// computer defender's ransom; on an offscreen display over the sample forms
// and texts the choices by clicks and every wait ended by a click.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ch_rnd.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "cut_display.h"
#include "cut_intern.h"
#include "d2.h"
#include "d2_form.h"
#include "gm_fixture.h"
#include "main_state.h"
#include "pl_input.h"
#include "view_display.h"
#include "pl_sys.h"
#include "nt.h"

namespace {

// Commands caught by the observer that SetUp installs, in the order they were requested. The
// vector outlives a single test, so SetUp, End and the tests that count after calling a screen
// directly clear it first.
std::vector<cm_Command> g_reqs;
std::vector<std::string> g_notes;

// Persons of kind 6 are human and of kind 3 computer-run. By default off_ is the local human in
// slot 1 and def_ a computer person in slot 2; tests that need other roles add persons or move
// gm_LocalPlayerSlot.
class CmbScreensTest : public ::testing::Test {
 protected:
  // The order matters: the two prototype files must exist at full table size before gm_Open, and
  // the prototypes and persons are filled into the opened model afterwards.
  void SetUp() override {
    // Some tests switch main_GameMode to GMODE_NETWORK although no socket stands behind it; what
    // would be sent is judged through the observer alone.
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    // The display's banks live in the tagged allocator: it stays open there.
    if (!display_) m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    cm_Open();
    gm_AktStadt = 0;
    cmb_Z = cmb_Zustand{};
    g_reqs.clear();
    g_notes.clear();
    // The command is copied, so it stays readable after the call. The payload argument is dropped,
    // which leaves the tests the fields inside cm_Command to look at.
    cm_RequestObserver = [](const cm_Command* c, const uint8_t*, int) { g_reqs.push_back(*c); };
    cmb_Note = [](const char* line) { g_notes.emplace_back(line); };
    // The numbers carry the cases below: 40 is a base that earns a patrol bounty, 41 a base that
    // does not, 30 to 32 are farms that get occupied, and 29 is a building that does not.
    gm_fixture::Geb(40, 19, {}, "Wachhaus");
    gm_fixture::Geb(41, 15, {}, "Lager");
    gm_fixture::Geb(29, 8, {}, "Werkstatt");
    for (int prot = 30; prot <= 32; ++prot) gm_fixture::Geb(prot, 11, {}, "Hof");
    for (int prot : {600, 601}) {
      gm_fixture::Obj(prot, 23, "Ware");
      // A nonzero price gives the goods a value; the ransom test expects spoils above 0 from them.
      lpObjektePROT[prot].preis = 1;
    }
    off_ = Person(1, 6, 1001);
    def_ = Person(2, 3, 1002);
    gm_LocalPlayerSlot = 1;
  }
  // The hooks go first so that closing the model reports nothing to them. cmb_Z is reset because
  // its rec still points into a vector of the finished test body.
  void TearDown() override {
    cm_RequestObserver = nullptr;
    cmb_Note = nullptr;
    cmb_Z = cmb_Zustand{};
    gm_Close();
    gm_Svc = gm_Services{};
    // Mirrors the condition in SetUp: the allocator is closed here when it was opened there.
    if (!display_) m_shutdown();
    main_GameMode = 0;
  }
  static Spieler* Person(int slot, int kind, int32_t id) {
    Spieler* p = gm_fixture::Person(slot, kind, id);
    p->vitalitaet = 100;
    return p;
  }
  // Builds a record with id 5, no fighters and no carts. The leaders are taken from off_ and def_
  // as they stand at this call. defense is the id of the raided building or -1 where there is
  // none, base the id of the offense's building, and master the id of the person whose machine
  // decides.
  std::vector<uint8_t> Record(uint8_t flags, int32_t defense, int32_t base, int32_t master) {
    std::vector<uint8_t> r(CUT_BYTES, 0);
    r[CUT_TYPE] = CMB_TYPE;
    r[CMB_REC_FLAGS] = flags;
    r[CMB_REC_COUNT] = 2;
    cmb_RecSet(r.data(), CMB_REC_ID, 5);
    cmb_RecSet(r.data(), CMB_REC_MASTER, master);
    cmb_RecSet(r.data(), CMB_REC_OFFENSE_LEADER, off_->id);
    cmb_RecSet(r.data(), CMB_REC_DEFENSE_LEADER, def_->id);
    cmb_RecSet(r.data(), CMB_REC_DEFENSE, defense);
    cmb_RecSet(r.data(), CMB_REC_BASE, base);
    // Side 0 is the defense and side 1 the offense. The vector starts zeroed, so the free slots
    // have to be set to -1 explicitly; the same goes for the carts below.
    for (int s = 0; s < 2; ++s)
      for (int i = 0; i < CMB_SIDE; ++i) cmb_RecSetFighter(r.data(), s, i, -1);
    for (int c = 0; c < CMB_CARTS; ++c) cmb_RecSet(r.data(), CMB_REC_CARTS + 4 * c, -1);
    return r;
  }
  // Puts cmb_Z into the state a finished fight leaves and runs the end screen. loser is null when
  // the time ran out. cmb_Z keeps a bare pointer into rec, so the caller's vector must stay alive
  // and unresized while the state is used.
  void End(std::vector<uint8_t>& rec, Spieler* loser) {
    cmb_Z.rec = rec.data();
    cmb_Z.offense = off_;
    cmb_Z.defense = def_;
    cmb_Z.loser = loser;
    g_reqs.clear();
    g_notes.clear();
    cmb_EndScreen(rec.data());
  }
  // Adds the comparison's result, 0 or 1, per captured command.
  static int Count(int type) {
    int n = 0;
    for (const cm_Command& c : g_reqs) n += c.Type == type;
    return n;
  }
  static bool Noted(const std::string& line) {
    for (const std::string& n : g_notes)
      if (n == line) return true;
    return false;
  }

  Spieler* off_ = nullptr;
  Spieler* def_ = nullptr;
  // Tells SetUp and TearDown that a display owns the allocator's lifetime. A derived fixture must
  // set it before it calls this SetUp.
  bool display_ = false;
};

TEST_F(CmbScreensTest, EndScreenNamesTheWinner) {
  GebaeudeINST* base = gm_AllocGebaeude(40, 1);
  // Prototype 29 is no farm, so the raid that the offense wins hands nothing over either, and the
  // count of owner changes stays 0 in the three cases.
  GebaeudeINST* b = gm_AllocGebaeude(29, 2);
  ASSERT_TRUE(base && b);
  struct Case {
    const char* what;
    Spieler* loser;
    const char* note;
  };
  // Nobody lost: the time ran out with no fighter standing on either side.
  const Case cases[] = {{"time limit tie", nullptr, "end winner defense"},
                        {"defense lost", def_, "end winner offense"},
                        {"offense lost", off_, "end winner defense"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> rec = Record(CMBF_RAID, b->id, base->id, off_->id);
    End(rec, c.loser);
    EXPECT_TRUE(Noted(c.note));
    // Only a won raid hands the building over.
    EXPECT_EQ(Count(cmdt_SET_GEB_BESITZER), 0);
  }
}

TEST_F(CmbScreensTest, RaidedFarmIsOccupiedWhenNothingIsChosen) {
  GebaeudeINST* base = gm_AllocGebaeude(40, 1);
  ASSERT_NE(base, nullptr);
  struct Case {
    int prot;
    int occupied;
  };
  // The three farm prototypes share kind 11. Prototype 29, of kind 8, is the counter-example:
  // without a choice it is spared and keeps its owner.
  for (const Case c : {Case{30, 1}, Case{31, 1}, Case{32, 1}, Case{29, 0}}) {
    SCOPED_TRACE(c.prot);
    GebaeudeINST* b = gm_AllocGebaeude(c.prot, 2);
    ASSERT_NE(b, nullptr);
    std::vector<uint8_t> rec = Record(CMBF_RAID, b->id, base->id, off_->id);
    End(rec, def_);
    ASSERT_EQ(Count(cmdt_SET_GEB_BESITZER), c.occupied);
    for (const cm_Command& r : g_reqs) {
      if (r.Type != cmdt_SET_GEB_BESITZER) continue;
      // The command holds the building's id at offset 16. The unary plus yields a plain value, so
      // EXPECT_EQ does not bind a reference to the field, which a bit-field or packed member would
      // not allow.
      EXPECT_EQ(cm_Get32(&r, 16), +b->id);
    }
    // Sparing moves no money and no goods.
    EXPECT_EQ(Count(cmdt_MOVE_CREDITS), 0);
    EXPECT_EQ(Count(cmdt_SELL_OBJEKT), 0);
  }
}

TEST_F(CmbScreensTest, ComputerOffensePlundersOnTheMasterOnly) {
  Spieler* robber = Person(3, 3, 1003);
  Person(4, 6, 1004);  // the local human defends
  // With slot 4 local, a record whose master is 1004 is decided on this machine, while one with
  // master 1003 belongs to another.
  gm_LocalPlayerSlot = 4;
  GebaeudeINST* base = gm_AllocGebaeude(40, 3);
  GebaeudeINST* b = gm_AllocGebaeude(29, 2);
  ASSERT_TRUE(base && b);
  // The raided building gets one container as the source, the base gets object 278 as the storage
  // the plunder has to reach.
  ObjekteINST* raided = gm_AllocObjekt(b->id, 42, 0);
  ObjekteINST* target = gm_AllocObjekt(base->id, 278, 0);
  ASSERT_TRUE(raided && target);
  // A stack of 50 shows the percentage at work and a single unit the lower bound of one.
  ASSERT_NE(gm_AllocObjekt(raided->id, 600, 50), nullptr);
  ASSERT_NE(gm_AllocObjekt(raided->id, 601, 1), nullptr);
  // A seed whose first draw of three plunders.
  unsigned seed = 1;
  // Searches for the seed instead of fixing a number, so the test survives a change in the
  // generator. The draws used up here do not count, because the generator is seeded again right
  // before End.
  for (;; ++seed) {
    pl_srand(seed);
    if (ch_rnd(3) == 1) break;
  }
  for (int master : {1, 0}) {
    SCOPED_TRACE(master);
    main_GameMode = GMODE_NETWORK;
    std::vector<uint8_t> rec = Record(CMBF_RAID, b->id, base->id, master ? 1004 : 1003);
    // End copies off_ into cmb_Z.offense, so the swap makes the computer robber the winner there.
    // The second swap puts both pointers back for the next round.
    std::swap(off_, robber);
    pl_srand(seed);
    End(rec, def_);
    std::swap(off_, robber);
    // Off the master the end screen must stay silent altogether, not just leave out the sales.
    if (!master) {
      EXPECT_TRUE(g_reqs.empty());
      continue;
    }
    std::vector<cm_Command> sells;
    for (const cm_Command& r : g_reqs)
      if (r.Type == cmdt_SELL_OBJEKT) sells.push_back(r);
    ASSERT_EQ(sells.size(), 2u);
    // In this command offset 16 is the receiving container, 20 the one the goods come from and 31
    // the amount.
    for (const cm_Command& s : sells) {
      EXPECT_EQ(cm_Get32(&s, 16), +target->id);
      EXPECT_EQ(cm_Get32(&s, 20), +raided->id);
      EXPECT_EQ(cm_Get32(&s, 35), 0);
    }
    // 80 to 99 percent of 50, and at least one of a single good.
    EXPECT_GE(cm_Get32(&sells[0], 31), 40);
    // 99 percent of 50 is 49.5, which is cut to 49; 80 percent gives the 40 of the line before.
    EXPECT_LE(cm_Get32(&sells[0], 31), 49);
    // 80 to 99 percent of one unit is cut to 0, so the 1 can come from the lower bound alone.
    EXPECT_EQ(cm_Get32(&sells[1], 31), 1);
    // The defender has no cash: no money to take.
    EXPECT_EQ(Count(cmdt_MOVE_CREDITS), 0);
    // The base's income counter grows by what was taken.
    EXPECT_EQ(Count(cmdt_CHANGE_ATTRIBUTE), 1);
  }
}

TEST_F(CmbScreensTest, PatrolBountyIsPaidByTheMasterAlone) {
  GebaeudeINST* base = gm_AllocGebaeude(40, 1);
  ASSERT_NE(base, nullptr);
  Spieler* a = Person(5, 3, 1005);
  Spieler* c = Person(6, 3, 1006);
  // The bounty depends on this talent: a fighter with 252 brings 280 and one with 0 brings 40, so
  // the two together pay 320.
  a->talente[3] = 252;
  c->talente[3] = 0;
  for (int master : {1, 0}) {
    SCOPED_TRACE(master);
    main_GameMode = GMODE_NETWORK;
    std::vector<uint8_t> rec = Record(CMBF_PATROL, -1, base->id, master ? off_->id : def_->id);
    // The caught fighters stand on side 0, the defense. Slots 0 and 3 are used with a gap between
    // them, so a loop that stopped at the first free slot would miss the second fighter and pay
    // 280.
    cmb_RecSetFighter(rec.data(), 0, 0, a->id);
    cmb_RecSetFighter(rec.data(), 0, 3, c->id);
    End(rec, def_);
    EXPECT_TRUE(Noted("end winner offense"));
    if (!master) {
      EXPECT_EQ(Count(cmdt_MOVE_CREDITS), 0);
      EXPECT_EQ(Count(cmdt_CHANGE_ATTRIBUTE), 0);
      EXPECT_EQ(Count(cmdt_SET_ATTRIBUTE), 0);
      continue;
    }
    ASSERT_EQ(Count(cmdt_MOVE_CREDITS), 1);
    for (const cm_Command& r : g_reqs) {
      if (r.Type != cmdt_MOVE_CREDITS) continue;
      // Offset 16 names the person who receives the money, 20 the one who pays, with -1 for
      // nobody, and 29 the amount.
      EXPECT_EQ(cm_Get32(&r, 16), +off_->id);
      EXPECT_EQ(cm_Get32(&r, 20), -1);
      EXPECT_EQ(cm_Get32(&r, 29), 280 + 40);
    }
  }
}

TEST_F(CmbScreensTest, PatrolFromAnotherBaseOrLostPaysNothing) {
  GebaeudeINST* guard = gm_AllocGebaeude(40, 1);
  GebaeudeINST* other = gm_AllocGebaeude(41, 1);
  ASSERT_TRUE(guard && other);
  Spieler* a = Person(5, 3, 1005);
  a->talente[3] = 252;
  struct Case {
    const char* what;
    GebaeudeINST* base;
    Spieler* loser;
  };
  // Each case changes one condition of the paying setup: first the base is prototype 41 instead of
  // the guard house, then the offense is the loser. The local person is the master in both, so a
  // missing payment is not due to that.
  for (const Case& k : {Case{"not a guard house", other, def_}, Case{"offense lost", guard, off_}}) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> rec = Record(CMBF_PATROL, -1, k.base->id, off_->id);
    cmb_RecSetFighter(rec.data(), 0, 0, a->id);
    End(rec, k.loser);
    EXPECT_EQ(Count(cmdt_MOVE_CREDITS), 0);
  }
}

// Ambush goods: the winners' goods go to the base's storage, ownership
// passes by a direct write the master also requests; without a storage the
// goods stay on the carts.
TEST_F(CmbScreensTest, AmbushGoodsChangeHandsAndGoToTheStorage) {
  struct Case {
    const char* what;
    bool offense_won, storage;
    int picked_up;  // goods the offense carried off during the fight
    // owner_sets counts the requests that pass goods to the offense, sells the requests that move
    // goods into the storage.
    int owner_sets, sells;
  };
  // In the third row the first good already belongs to the offense when the fight ends. It needs
  // no change of owner but is still brought to the storage, hence 0 and 1.
  const Case cases[] = {
      {"won", true, true, 0, 2, 2},
      {"won without storage", true, false, 0, 2, 0},
      {"lost, one good carried off", false, true, 1, 0, 1},
      {"lost", false, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GebaeudeINST* base = gm_AllocGebaeude(41, 1);
    ASSERT_NE(base, nullptr);
    ObjekteINST* store = c.storage ? gm_AllocObjekt(base->id, 278, 0) : nullptr;
    ObjekteINST* cart = gm_AllocObjekt(base->id, 610, 1);
    ASSERT_NE(cart, nullptr);
    // The goods hang two levels below the base: the cart holds object 477 and that holds the
    // goods. The sales must name this inner container as their source, not the cart.
    ObjekteINST* load = gm_AllocObjekt(cart->id, 477, 0);
    ASSERT_NE(load, nullptr);
    ObjekteINST* goods[2] = {gm_AllocObjekt(load->id, 600, 5), gm_AllocObjekt(load->id, 601, 3)};
    for (int i = 0; i < 2; ++i) {
      ASSERT_NE(goods[i], nullptr);
      // Owners of goods are stored as person slots, not ids. The first picked_up goods count as
      // taken by the offense during the fight, the rest still belong to the defense.
      cmb_SetWarenBesitzer(goods[i], i < c.picked_up ? off_->slot : def_->slot);
    }
    std::vector<uint8_t> rec = Record(CMBF_AMBUSH, -1, base->id, off_->id);
    cmb_RecSet(rec.data(), CMB_REC_CARTS, cart->id);
    End(rec, c.offense_won ? def_ : off_);
    EXPECT_EQ(Count(cmdt_SET_ATTRIBUTE), c.owner_sets);
    ASSERT_EQ(Count(cmdt_SELL_OBJEKT), c.sells);
    for (const cm_Command& r : g_reqs) {
      if (r.Type != cmdt_SELL_OBJEKT) continue;
      // store is null in the one case that expects no sales, so the -1 is not reached; the test on
      // it keeps the expression from reading through null.
      EXPECT_EQ(cm_Get32(&r, 16), store ? +store->id : -1);
      EXPECT_EQ(cm_Get32(&r, 20), +load->id);
      // Offset 24 holds the good's prototype in 16 bits. The two stacks differ in size, 5 and 3,
      // so a mixed-up amount shows.
      EXPECT_EQ(cm_Get32(&r, 31), cm_Get16(&r, 24) == 600 ? 5 : 3);
    }
    // The owner is read from the goods themselves, because it changes by a direct write. In the
    // condition || binds tighter than ?:, so a won fight or a good carried off gives the offense's
    // slot.
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(cmb_GetWarenBesitzer(goods[i]), c.offense_won || i < c.picked_up ? +off_->slot : +def_->slot);
    // The offense leader's share of the goods counts into its base's income.
    EXPECT_EQ(Count(cmdt_CHANGE_ATTRIBUTE), c.offense_won || c.picked_up ? 1 : 0);
  }
}

TEST_F(CmbScreensTest, ComputerDefenderRansomFollowsItsDraws) {
  GebaeudeINST* base = gm_AllocGebaeude(40, 1);
  ASSERT_NE(base, nullptr);
  ObjekteINST* cart = gm_AllocObjekt(base->id, 610, 1);
  ASSERT_NE(cart, nullptr);
  ObjekteINST* load = gm_AllocObjekt(cart->id, 477, 0);
  ASSERT_NE(load, nullptr);
  ASSERT_NE(gm_AllocObjekt(load->id, 600, 20), nullptr);
  int accepted = 0, refused = 0;
  // Forty seeds are enough to meet both answers; the two checks after the loop fail if one outcome
  // did not occur.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // No defenders listed: the computer always offers; the first draw picks
    // the share, the second the robbers' answer.
    pl_srand(seed);
    const int d = ch_rnd(4);
    // Of the four draws, 0 offers 10 percent, 1 offers 90 and the other two offer 50.
    const int pct = d == 0 ? 10 : d == 1 ? 90 : 50;
    // The robbers' limit runs from 10 to 99 for draws of 0 to 89. An offer of 10 is thus taken on
    // a draw of 0 alone, an offer of 90 on draws up to 80.
    const bool yes = pct >= ch_rnd(90) + 10;
    std::vector<uint8_t> rec = Record(CMBF_AMBUSH, -1, base->id, off_->id);
    cmb_RecSet(rec.data(), CMB_REC_CARTS, cart->id);
    // retreat and spoils of the round before would otherwise carry over into the checks.
    cmb_Z = cmb_Zustand{};
    cmb_Z.rec = rec.data();
    g_reqs.clear();
    // Seeding again makes the screen repeat the two draws predicted above. The match holds as long
    // as the screen draws the share first and the answer second, with no other draw ahead of them.
    pl_srand(seed);
    const int result = cmb_StartScreen(rec.data());
    EXPECT_EQ(result, yes ? 0 : 1);
    EXPECT_EQ(cmb_Z.retreat, yes ? 1 : 0);
    if (yes) {
      ++accepted;
      EXPECT_GT(cmb_Z.spoils, 0);
      ASSERT_EQ(Count(cmdt_SELL_OBJEKT), 1);
      for (const cm_Command& r : g_reqs) {
        if (r.Type != cmdt_SELL_OBJEKT) continue;
        // Of 20 units an offer of 10 percent hands over 2, one of 50 percent 10 and one of 90
        // percent 18.
        EXPECT_EQ(cm_Get32(&r, 31), 20 * pct / 100);
      }
    } else {
      ++refused;
      // -1 marks that no ransom was paid, which keeps it apart from a ransom worth nothing.
      EXPECT_EQ(cmb_Z.spoils, -1);
      EXPECT_EQ(Count(cmdt_SELL_OBJEKT), 0);
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

// ---- on a display ----------------------------------------------------------------------

constexpr int kKeyEscape = 1;

// Returns the buttons in order of their handles; the button numbers given to Clicks and ClickSeq
// are positions in this list. Hidden ones are left out, so a position can shift when an element
// before it is hidden.
std::vector<const d2_obj_t*> TextButtons() {
  std::vector<const d2_obj_t*> out;
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    if (o && o->inuse && o->type == D2_TEXTBUTTON && !o->hidden) out.push_back(o);
  }
  return out;
}

// Clicks text button n of those shown whenever some are there, pausing a few
// frames between clicks; counts the clicks.
std::function<void(int)> Clicks(int n, int* count) {
  // std::function copies its target, so the frame of the next click lives behind a shared_ptr that
  // the copies have in common.
  auto next = std::make_shared<int>(4);
  return [n, count, next](int f) {
    if (f < *next) return;
    // With buttons up at frame 4 the mouse moves there at frame 4, presses at 6 and releases at 7,
    // and the next click begins at 13. The frames between let the display take in each step.
    const int phase = f - *next;
    if (phase == 0) {
      std::vector<const d2_obj_t*> b = TextButtons();
      if (b.empty()) return;
      // A number beyond the buttons shown falls back to the first one, so a form with a single
      // button is clicked as well.
      const d2_obj_t* o = b[n < static_cast<int>(b.size()) ? n : 0];
      vd_MoveTo(o->x + o->w / 2, o->y + o->h / 2);
    } else if (phase == 2) {
      pl_InputInjectMouseButton(0, 1);
    } else if (phase == 3) {
      pl_InputInjectMouseButton(0, 0);
      ++*count;
      *next = f + 6;
    }
  };
}

// Clicks the listed text buttons one after another (-1: Escape, which closes
// a message box); the number of buttons shown at the first click.
std::function<void(int)> ClickSeq(std::vector<int> seq, int* shown_first) {
  auto next = std::make_shared<int>(4);
  // Counts the finished steps of seq; it is shared between copies like the frame counter.
  auto done = std::make_shared<size_t>(0);
  return [seq, shown_first, next, done](int f) {
    if (*done >= seq.size() || f < *next) return;
    const int phase = f - *next;
    const int n = seq[*done];
    // Escape needs one frame and no button on the screen, then the same pause follows as after a
    // click.
    if (n < 0) {
      cutd::Key(kKeyEscape);
      ++*done;
      *next = f + 6;
      return;
    }
    if (phase == 0) {
      std::vector<const d2_obj_t*> b = TextButtons();
      if (b.empty()) return;
      // Taken before the first click, since that click may close the form. Without a first click
      // the caller's value stays as it was.
      if (*done == 0) *shown_first = static_cast<int>(b.size());
      // Unlike in Clicks, a number beyond the buttons shown falls back to the last one.
      const d2_obj_t* o = b[n < static_cast<int>(b.size()) ? n : b.size() - 1];
      vd_MoveTo(o->x + o->w / 2, o->y + o->h / 2);
    } else if (phase == 2) {
      pl_InputInjectMouseButton(0, 1);
    } else if (phase == 3) {
      pl_InputInjectMouseButton(0, 0);
      ++*done;
      *next = f + 6;
    }
  };
}

// Index 0 is left out. The tests expect 0 after a screen returns, that is, the screen has unloaded
// the forms it loaded.
int OpenForms() {
  int n = 0;
  for (int i = 1; i < D2_MAX_FORMS; ++i) n += d2_Forms[i].loaded != 0;
  return n;
}

// The display is opened once for the suite and shared by its tests, while the model and the frame
// driver are set up anew for each test.
class CmbScreensDisplay : public CmbScreensTest {
 protected:
  static void SetUpTestSuite() { cutd::Open(shown_, cutd::Options{}); }
  static void TearDownTestSuite() { cutd::Close(shown_); }
  void SetUp() override {
    ASSERT_TRUE(shown_.ok());
    // Must come before the base SetUp, which would otherwise initialize the allocator under the
    // open display.
    display_ = true;
    CmbScreensTest::SetUp();
    // 3000 is the limit of frames for a test. The checks ask for fewer, which shows that a click
    // and not the limit ended the waiting.
    cutd::Begin(3000);
    std::memset(cut_, 0, sizeof cut_);
    cut_Set32(cut_, CUT_ID, 5);
    cut_[CUT_TYPE] = CMB_TYPE;
    cut_Set32(cut_, CUT_MASTER, off_->id);
    cutd::RunVisible(cut_);
  }
  void TearDown() override {
    // The frame driver and the fades end before the base class closes the model under them.
    cutd::End();
    d2_CloseFades();
    cut_Run = cut_RunState{};
    CmbScreensTest::TearDown();
  }
  static vd_Display shown_;
  uint8_t cut_[CUT_BYTES];
};
vd_Display CmbScreensDisplay::shown_;

TEST_F(CmbScreensDisplay, StartScreenFightsOrFleesByTheClickedButton) {
  GebaeudeINST* base = gm_AllocGebaeude(40, 1);
  GebaeudeINST* b = gm_AllocGebaeude(29, 2);
  ASSERT_TRUE(base && b);
  struct Case {
    int button, result, retreat;
  };
  // The first button fights: result 1 and no retreat. The second flees: result 0 with retreat set.
  for (const Case c : {Case{0, 1, 0}, Case{1, 0, 1}}) {
    SCOPED_TRACE(c.button);
    std::vector<uint8_t> rec = Record(CMBF_RAID, b->id, base->id, off_->id);
    cmb_Z = cmb_Zustand{};
    cmb_Z.rec = rec.data();
    // result starts at -1, a value neither case expects, so a screen that did not return would be
    // noticed.
    int clicks = 0, result = -1;
    const int frames = cutd::FramesOf([&] { result = cmb_StartScreen(rec.data()); }, Clicks(c.button, &clicks));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(cmb_Z.retreat, c.retreat);
    EXPECT_EQ(clicks, 1);
    EXPECT_LT(frames, 3000);
    EXPECT_EQ(OpenForms(), 0);
  }
}

// The local human is robbed: three offers, the fight element hidden without
// defenders; an accepted offer hands over its share of the goods.
TEST_F(CmbScreensDisplay, RansomOfferIsClickedAndAnswered) {
  gm_LocalPlayerSlot = 2;
  // Swaps the roles of SetUp: the offense becomes the computer and the defender the human. The
  // master in cut_ has to follow, since SetUp entered the offense leader there.
  off_->playermode = 3;
  def_->playermode = 6;
  cut_Set32(cut_, CUT_MASTER, def_->id);
  GebaeudeINST* base = gm_AllocGebaeude(40, 1);
  ASSERT_NE(base, nullptr);
  struct Case {
    int defenders, shown;
  };
  // With a defender listed, the button to fight joins the three offers. Position 2 is the 90
  // percent offer in both cases, so the same click sequence serves both.
  for (const Case c : {Case{0, 3}, Case{1, 4}}) {
    SCOPED_TRACE(c.defenders);
    // A fresh cart: the frames execute the requests of the case before.
    ObjekteINST* cart = gm_AllocObjekt(base->id, 610, 1);
    ASSERT_NE(cart, nullptr);
    ObjekteINST* load = gm_AllocObjekt(cart->id, 477, 0);
    ASSERT_NE(load, nullptr);
    ASSERT_NE(gm_AllocObjekt(load->id, 600, 20), nullptr);
    // A seed under which the robbers take 90 percent.
    unsigned seed = 1;
    // The limit is drawn as in the computer's ransom test, but the offer comes from a click here,
    // so this is the first draw to match.
    for (;; ++seed) {
      pl_srand(seed);
      if (ch_rnd(90) + 10 <= 90) break;
    }
    std::vector<uint8_t> rec = Record(CMBF_AMBUSH, -1, base->id, def_->id);
    cmb_RecSet(rec.data(), CMB_REC_CARTS, cart->id);
    if (c.defenders) cmb_RecSetFighter(rec.data(), 0, 0, def_->id);
    cmb_Z = cmb_Zustand{};
    cmb_Z.rec = rec.data();
    g_reqs.clear();
    int shown = 0, result = -1;
    pl_srand(seed);
    const int frames =
        cutd::FramesOf([&] { result = cmb_StartScreen(rec.data()); }, ClickSeq({2, -1}, &shown));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(cmb_Z.retreat, 1);
    EXPECT_LT(frames, 3000);
    int sold = 0;
    for (const cm_Command& r : g_reqs)
      if (r.Type == cmdt_SELL_OBJEKT) sold += cm_Get32(&r, 31);
    // 90 percent of the 20 units on the cart.
    EXPECT_EQ(sold, 18);
    EXPECT_EQ(OpenForms(), 0);
  }
}

TEST_F(CmbScreensDisplay, EndScreenWaitsThreeTimesAndPaysTheBounty) {
  GebaeudeINST* base = gm_AllocGebaeude(40, 1);
  ASSERT_NE(base, nullptr);
  Spieler* a = Person(5, 3, 1005);
  a->talente[3] = 252;
  std::vector<uint8_t> rec = Record(CMBF_PATROL, -1, base->id, off_->id);
  cmb_RecSetFighter(rec.data(), 0, 2, a->id);
  // cmb_Z is filled by hand instead of through End, because the screen has to run inside FramesOf
  // for the clicks to reach it.
  cmb_Z.rec = rec.data();
  cmb_Z.offense = off_;
  cmb_Z.defense = def_;
  cmb_Z.loser = def_;
  g_reqs.clear();
  int clicks = 0;
  const int frames = cutd::FramesOf([&] { cmb_EndScreen(rec.data()); }, Clicks(0, &clicks));
  // One click per wait: a wait more or less, or one that ran out by itself, would change the
  // count.
  EXPECT_EQ(clicks, 3);
  EXPECT_LT(frames, 3000);
  EXPECT_EQ(OpenForms(), 0);
  int paid = 0;
  for (const cm_Command& r : g_reqs)
    if (r.Type == cmdt_MOVE_CREDITS) paid += cm_Get32(&r, 29);
  // A single fighter with talent 252 brings 280, the same rate as without a display.
  EXPECT_EQ(paid, 280);
}

}  // namespace
