// The auction of a lease and the salon, run invisibly in a game alone over a
// small model: a town with its treasury, a forest plot and bidders with cash.
// Scripted decisions drive the rounds; the requested commands run through
// the command system and the test reads the model they changed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cm.h"
#include "cut_intern.h"
#include "gm_fixture.h"
#include "main_state.h"
#include "nt.h"

namespace {

// Ids and slots are separate number spaces: records and gm_AddObjekt take the ids, while
// gm_Spieler, gm_Gunst, owner and possessor go by the slots below.
enum : int32_t { kTownId = 6000, kLocalId = 6001, kRemoteId = 6002, kTreasurerId = 6003, kFirstBidder = 6100 };
enum : int {
  kTownSlot = 0,
  kLocalSlot = 1,
  kRemoteSlot = 2,
  kTreasurerSlot = 3,
  kFirstBidderSlot = 10,
  kTaler = 399,
  kKasse = 277,
  kRathaus = 20,  // building prototypes
  kWald = 21,
  kSchmiede = 22,
  kStart = 1000,  // starting price
  kPass = -1,
};

// Larger than the five rounds an auction lasts, so a script can offer bids that must not be asked
// for.
constexpr int kMaxRounds = 8;
// Scripted bids: [round][bidder], kPass passes; rounds past the table pass.
struct Script {
  // Rows in use. An entry left out of a used row is 0, which Scripted turns into a bid of 0 and
  // not into a pass, so a script needs a value for each bidder that takes part.
  int rounds;
  int32_t bids[kMaxRounds][8];
};
Script g_script;
std::vector<std::string> g_notes;
int g_rounds_seen;

// Stands in for the computer decision of type 10. It learns whose turn it is from the cutscene's
// shared state, not from its arguments, and leaves its answer in the info record: the amount
// first, then 1 for a bid or 0 for a pass.
void Scripted(uint8_t* info, void*) {
  const int r = cut_Round();
  const int j = cut_DecidingIndex;
  // Both indices are tested before the table is read. With rounds = 2, round 2 and later give
  // kPass without touching the array.
  const int32_t bid = r < g_script.rounds && j < 8 ? g_script.bids[r][j] : kPass;
  cut_Set32(info, CUTI_DATA, bid == kPass ? 0 : bid);
  cut_Set32(info, CUTI_DATA + 4, bid == kPass ? 0 : 1);
}

int32_t Geld(const Spieler* p) { return gm_GetStadtGeld(gm_Obj(p->inventar), 0); }
// The -1 keeps a missing treasury building apart from an amount of money.
int32_t KassenGeld() {
  const ObjekteINST* k = gm_GetStadtGebaeudeKasse(1);
  return k ? gm_GetStadtGeld(gm_Obj(k->first_child), 0) : -1;
}

class CutAuktionTest : public ::testing::Test {
 protected:
  // Tests that loop over cases also call this by hand after TearDown, so it has to rebuild all the
  // state a case reads. A failed ASSERT here leaves this function only, not the calling test.
  void SetUp() override {
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    m_init(64);
    gm_Svc = gm_Services{};
    // The prototype files are written at the full size of their tables before gm_Open; the few
    // prototypes needed are filled in afterwards.
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    gm_AktStadt = 0;
    std::memset(gm_Staedte, 0, sizeof gm_Staedte);
    // The town's currency is the object kTaler, the same object Bidders hands out as cash.
    gm_Staedte[0].waehrung = kTaler;
    gm_fixture::Obj(kTaler, 9, "Taler");
    gm_fixture::Obj(kKasse, 11, "Stadtkasse");
    gm_fixture::Geb(kRathaus, 15, {0x8000 | kKasse}, "Rathaus");
    gm_fixture::Geb(kWald, 11, {}, "Waldstueck");
    gm_fixture::Geb(kSchmiede, 18, {}, "Schmiede");
    cm_Open();
    gm_Stadtspieler = gm_fixture::Person(kTownSlot, 18, kTownId);
    gm_fixture::Person(kLocalSlot, 6, kLocalId);
    gm_fixture::Person(kRemoteSlot, 7, kRemoteId);
    for (int s : {kTownSlot, kLocalSlot, kRemoteSlot}) gm_Spieler[s].v524 = -1;
    gm_LocalPlayerSlot = kLocalSlot;
    std::memset(gm_Gunst, 0, sizeof gm_Gunst);
    std::memset(gm_Gunst2, 0, sizeof gm_Gunst2);
    gm_CurrentTime = GameTime{};
    // A lease stores this round number beside its price, which is where the 12 expected in v157[1]
    // comes from.
    gm_CurrentTime.round = 12;
    // The town hall comes from the prototype that names the treasury object; the assertion on
    // gm_GetStadtGebaeudeKasse below confirms that KassenGeld has something to read.
    ASSERT_NE(gm_AllocGebaeude(kRathaus, kTownSlot), nullptr);
    wald_ = gm_AllocGebaeude(kWald, kTownSlot);
    ASSERT_NE(wald_, nullptr);
    ASSERT_NE(gm_GetStadtGebaeudeKasse(1), nullptr);
    // Run may replace the ai entry of type 10. Tests that call the real decisions count on the
    // table as it stands after this call.
    cut_Init();
    cut_QueueHk = cut_QueueHooks{};
    cut_QueueHk.wait_request = cm_WaitForRequest;
    cut_Observe = cut_Observer{};
    cut_Observe.round = [](const uint8_t*, int, int) { ++g_rounds_seen; };
    // Each line is copied into a string, so the notes stay readable after the cutscene has ended.
    cut_Note = [](const char* line) { g_notes.emplace_back(line); };
    g_notes.clear();
    g_rounds_seen = 0;
    // An empty script has no rounds, so a scripted bidder passes until the test sets one. Tests
    // must therefore assign g_script after SetUp.
    g_script = Script{};
  }
  // The hooks into this test go first, before the model and the memory under it are closed.
  void TearDown() override {
    cut_Note = nullptr;
    cut_Observe = cut_Observer{};
    cut_QueueHk = cut_QueueHooks{};
    gm_Stadtspieler = nullptr;
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    main_GameMode = 0;
  }

  // n computer bidders in slots from kFirstBidderSlot, each with that cash.
  void Bidders(int n, int32_t cash) {
    for (int i = 0; i < n; ++i) {
      Spieler* p = gm_fixture::Person(kFirstBidderSlot + i, 2, kFirstBidder + i);
      p->v524 = -1;
      // With cash 0 no money object is added at all, which is how the poorest bidder starts.
      if (cash) gm_AddObjekt(p->id, kTaler, cash);
    }
    bidders_ = n;
  }
  Spieler* Bidder(int i) { return &gm_Spieler[kFirstBidderSlot + i]; }

  // Builds an unwatched record. There is no bounds check, so persons must not hold more than
  // CUT_PARTICIPANTS ids.
  std::vector<uint8_t> Record(int type, std::vector<int32_t> persons, int32_t master = kLocalId) {
    std::vector<uint8_t> r(CUT_BYTES, 0);
    r[CUT_TYPE] = static_cast<uint8_t>(type);
    r[CUT_FLAGS] = CUTF_UNWATCHED;
    cut_Set32(r.data(), CUT_MASTER, master);
    cut_Set32(r.data(), CUT_PLACE, -1);
    // Seats are set to -1 first because a zeroed seat would read as id 0 instead of as empty.
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(r.data(), CUT_PERSONS + 4 * i, -1);
    for (size_t i = 0; i < persons.size(); ++i) cut_Set32(r.data(), CUT_PERSONS + 4 * (int)i, persons[i]);
    // The count covers gaps too: the salon's list of four ids and one -1 gives 5.
    r[CUT_COUNT] = static_cast<uint8_t>(persons.size());
    return r;
  }
  // A default argument cannot name a member such as wald_, so -2 stands for the plot and is
  // replaced below. Other values go into the record as they are, including ids of buildings that
  // do not exist.
  std::vector<uint8_t> Auktion(int32_t master = kLocalId, int32_t building = -2) {
    std::vector<int32_t> ids;
    for (int i = 0; i < bidders_; ++i) ids.push_back(kFirstBidder + i);
    std::vector<uint8_t> r = Record(10, ids, master);
    cut_Set32(r.data(), CUT_PARAMS, building == -2 ? wald_->id : building);
    cut_Set32(r.data(), CUT_PARAMS + 4, kStart);
    return r;
  }
  // Runs a record invisibly with scripted decisions, then the commands.
  void Run(const std::vector<uint8_t>& rec, bool scripted = true) {
    // The replacement stays in the table after the run; nothing here puts the old entry back.
    if (scripted) cut_TypeTable[10].ai = Scripted;
    uint8_t* q = cut_AllocCutscene(rec.data());
    ASSERT_NE(q, nullptr);
    // The id is taken from the queued record before it runs, since freeing goes by id and the
    // pointer is not used again after the run.
    const int32_t id = cut_Get32(q, CUT_ID);
    cut_ExecCutscene(q);
    cut_FreeCutscene(id);
    // The auction only requests its outcome. Cash and possessor change when these passes carry the
    // commands out, so tests compare the model after Run returns.
    for (int i = 0; i < 6; ++i) cm_CommandPass();
  }
  uint16_t Possessor() const { return wald_->possessor; }

  GebaeudeINST* wald_ = nullptr;
  int bidders_ = 0;
};

// The rounds: who leads, when the bidding ends, and what the winner pays.
TEST_F(CutAuktionTest, TheRoundsFindTheWinner) {
  struct Case {
    const char* what;
    int bidders;
    Script script;
    // Add kFirstBidderSlot for the slot: winner 1 is expected as possessor 11.
    int winner;  // bidder index, -1 none
    int32_t price;
    // Counted from 1, while script rows count from 0.
    int rounds;
  };
  const int P = kPass;
  // A row is a round and a column a bidder. In the last case bidder 2 passes in the second row and
  // is out, so the 9000 in the third row does not count and bidder 1 wins with the 1500 from the
  // second. In the case of five rounds the fifth row ends at 2000, and the sixth, with 2200, is
  // not asked for.
  const std::vector<Case> cases = {
      {"one bidder who bids", 1, {1, {{1500}}}, 0, 1500, 1},
      {"one bidder who passes", 1, {1, {{P}}}, -1, 0, 1},
      {"one bidder below the starting price", 1, {1, {{900}}}, -1, 0, 1},
      {"nobody bids", 3, {1, {{P, P, P}}}, -1, 0, 1},
      {"equal bids: the earlier slot leads", 3, {2, {{1500, 2000, 2000}, {P, P, P}}}, 1, 2000, 2},
      {"a lower later bid does not lead", 2, {2, {{2000, 1500}, {P, P}}}, 0, 2000, 2},
      {"the leader wins while the others go on alone", 3,
       {2, {{1200, 1400, 1300}, {P, P, 1500}}}, 2, 1500, 2},
      {"the leader keeps the lead when all pass", 2, {3, {{1200, 1400}, {1500, 1600}, {P, P}}}, 1, 1600, 3},
      {"five rounds at most", 2,
       {8, {{1100, 1200}, {1300, 1400}, {1500, 1600}, {1700, 1800}, {1900, 2000}, {2100, 2200}}}, 1, 2000, 5},
      // Round 2's price is 2032: the bid of 2000 is below it and passes.
      {"a bid below the price passes", 2, {3, {{2000, 1500}, {2100, 2000}, {2200, 2300}}}, 0, 2100, 2},
      {"a bidder who dropped out stays out", 3,
       {3, {{1100, 1200, 1300}, {1400, 1500, P}, {P, P, 9000}}}, 1, 1500, 3},
  };
  for (const Case& k : cases) {
    // Each case gets a fresh model, because a lease from the case before would leave a changed
    // possessor, treasury and purse.
    TearDown();
    SetUp();
    Bidders(k.bidders, 50000);
    g_script = k.script;
    // Read before the run, so that the checks below measure what this auction alone added.
    const int32_t kasse = KassenGeld();
    Run(Auktion());
    // The unary plus passes a promoted copy, so the macro binds no reference to the field itself.
    EXPECT_EQ(g_rounds_seen, +k.rounds) << k.what;
    // A lease changes the possessor; the owner stays the town whether or not somebody wins.
    EXPECT_EQ(+wald_->owner, kTownSlot) << k.what;
    if (k.winner < 0) {
      EXPECT_EQ(Possessor(), kTownSlot) << k.what;
      EXPECT_EQ(KassenGeld(), kasse) << k.what;
      EXPECT_EQ(g_notes, std::vector<std::string>{"result unleased"}) << k.what;
      continue;
    }
    EXPECT_EQ(Possessor(), kFirstBidderSlot + k.winner) << k.what;
    // Without a person of kind 11 the whole price moves from the winner to the treasury: a bid of
    // 1500 leaves 48500 of 50000.
    EXPECT_EQ(Geld(Bidder(k.winner)), 50000 - k.price) << k.what;
    EXPECT_EQ(KassenGeld() - kasse, +k.price) << k.what;
    EXPECT_EQ(+wald_->v157[0], +k.price) << k.what;
    EXPECT_EQ(+wald_->v157[1], 12) << k.what;
    EXPECT_EQ(g_notes, std::vector<std::string>{"result leased " + std::to_string(kFirstBidder + k.winner)})
        << k.what;
    // Losing bidders must keep their full cash, even those who led for a round.
    for (int i = 0; i < k.bidders; ++i) {
      if (i == k.winner) continue;
      EXPECT_EQ(Geld(Bidder(i)), 50000) << k.what << " bidder " << i;
    }
  }
}

// The payment with and without a person of kind 11.
TEST_F(CutAuktionTest, TheWinnersPaymentIsSplitWithTheTreasurer) {
  struct Case {
    const char* what;
    bool treasurer;
    bool winner_is_treasurer;
    // The price 2005 is not a multiple of ten, so it shows the rounding: the share is 2005 / 10 =
    // 200, and the treasury gets the other 1805. A winner of kind 11 pays just the 1805 instead of
    // paying a share to himself.
    int32_t to_kasse, to_treasurer, paid;
  };
  const std::vector<Case> cases = {
      {"no person of kind 11", false, false, 2005, 0, 2005},
      {"kind 11 is another person", true, false, 1805, 200, 2005},
      {"kind 11 wins", true, true, 1805, 0, 1805},
  };
  for (const Case& k : cases) {
    TearDown();
    SetUp();
    Bidders(2, 10000);
    Spieler* t = nullptr;
    if (k.winner_is_treasurer) {
      t = Bidder(0);
      t->playermode = 11;
    } else if (k.treasurer) {
      // This person starts without cash, so what he holds afterwards is the share alone.
      t = gm_fixture::Person(kTreasurerSlot, 11, kTreasurerId);
    }
    g_script = Script{2, {{2005, 1500}, {kPass, kPass}}};
    const int32_t kasse = KassenGeld();
    Run(Auktion());
    EXPECT_EQ(Possessor(), kFirstBidderSlot) << k.what;
    EXPECT_EQ(KassenGeld() - kasse, +k.to_kasse) << k.what;
    EXPECT_EQ(Geld(Bidder(0)), 10000 - k.paid) << k.what;
    if (k.treasurer && !k.winner_is_treasurer) {
      EXPECT_EQ(Geld(t), +k.to_treasurer) << k.what;
    }
    EXPECT_EQ(Geld(Bidder(1)), 10000) << k.what;
  }
}

// Only the master's machine requests the outcome; every machine decides it.
TEST_F(CutAuktionTest, OnlyTheMasterRequestsTheOutcome) {
  Bidders(2, 10000);
  g_script = Script{2, {{2005, 1500}, {kPass, kPass}}};
  const int32_t kasse = KassenGeld();
  // The master is the remote player while this machine plays the local one. The result is still
  // noted here, but the command passes in Run find no request, so plot, purse and treasury keep
  // their values.
  Run(Auktion(kRemoteId));
  EXPECT_EQ(g_notes, std::vector<std::string>{"result leased " + std::to_string(kFirstBidder)});
  EXPECT_EQ(Possessor(), kTownSlot);
  EXPECT_EQ(Geld(Bidder(0)), 10000);
  EXPECT_EQ(KassenGeld(), kasse);
  EXPECT_EQ(+wald_->v157[0], 0);
}

// A building that is gone or not of a leased kind: no round, nothing requested.
TEST_F(CutAuktionTest, OnlyLeasedKindsAreAuctioned) {
  GebaeudeINST* schmiede = gm_AllocGebaeude(kSchmiede, kTownSlot);
  ASSERT_NE(schmiede, nullptr);
  // The explicit int32_t keeps both list elements of one type, which the braced list needs.
  for (int32_t building : {schmiede->id, int32_t{987654}}) {
    // The model is not rebuilt between these two cases, so the counters are reset by hand.
    g_notes.clear();
    g_rounds_seen = 0;
    Bidders(2, 10000);
    g_script = Script{1, {{2005, 1500}}};
    Run(Auktion(kLocalId, building));
    EXPECT_EQ(g_rounds_seen, 0);
    EXPECT_TRUE(g_notes.empty());
    EXPECT_EQ(Geld(Bidder(0)), 10000);
  }
  // The start check refuses a building that is gone and accepts the plot.
  std::vector<uint8_t> r = Auktion(kLocalId, 987654);
  EXPECT_EQ(cut_TypeTable[10].start(r.data()), 0);
  r = Auktion();
  EXPECT_EQ(cut_TypeTable[10].start(r.data()), 1);
}

// Computer bids: never below the price, never without the cash for it, and
// alike for the same seed.
TEST_F(CutAuktionTest, ComputerBids) {
  Bidders(2, 0);
  gm_AddObjekt(Bidder(1)->id, kTaler, 5000000);
  std::vector<uint8_t> rec = Auktion();
  // cut_Run holds a pointer into the local vector, so it is reset before the test returns.
  cut_Run.rec = rec.data();
  cut_Run.invisible = 1;
  cut_ResetCutInfo(rec.data());
  struct Case {
    int32_t cash, price, countdown;
  };
  // In each case the cash is below the price, down to a single Taler short: 999 for 1000 and 5000
  // for 5001.
  const std::vector<Case> poor = {{0, 1000, 10}, {999, 1000, 10}, {5000, 5001, 6}, {100000, 200000, 8}};
  int bids = 0;
  for (const Case& k : poor)
    for (int32_t seed = 1; seed < 200; ++seed) {
      Spieler* p = Bidder(0);
      // The same person serves all seeds, so the old cash is removed first; otherwise it would add
      // up until the bidder could afford the price.
      gm_SubObjekt(p->id, kTaler, gm_GetBargeld(p));
      if (k.cash) gm_AddObjekt(p->id, kTaler, k.cash);
      // The layout of the context: entries 0 to 7 hold a state for each bidder, with -1 for one
      // who dropped out, 8 the price, 9 to 16 the bidders' ids, 17 the building, 18 the number of
      // bidders and 19 the countdown.
      int32_t ctx[20] = {0, 0, 0, 0, 0, 0, 0, 0, k.price, kFirstBidder, kFirstBidder + 1,
                         -1, -1, -1, -1, -1, -1, wald_->id, 2, k.countdown};
      uint8_t* info = cut_CutInfo(0);
      cut_Set32(info, CUTI_DATA + 4, 1);  // last round's decision, a bid
      cut_randseed(seed);
      cut_TypeTable[10].ai(info, ctx);
      EXPECT_EQ(cut_Get32(info, CUTI_DATA + 4), 0) << k.cash << " " << k.price << " seed " << seed;
      // A pass still writes the price as its amount, so only the flag at CUTI_DATA + 4 tells a
      // pass from a bid.
      EXPECT_EQ(cut_Get32(info, CUTI_DATA), +k.price);
    }
  for (int32_t seed = 1; seed < 200; ++seed) {
    int32_t ctx[20] = {0, 0, 0, 0, 0, 0, 0, 0, 3000, kFirstBidder, kFirstBidder + 1,
                       -1, -1, -1, -1, -1, -1, wald_->id, 2, 10};
    uint8_t* info = cut_CutInfo(1);
    cut_randseed(seed);
    cut_TypeTable[10].ai(info, ctx);
    const int32_t bid = cut_Get32(info, CUTI_DATA);
    if (cut_Get32(info, CUTI_DATA + 4) == 1) {
      ++bids;
      EXPECT_GE(bid, 3000) << seed;
      // The upper limit is twice the price of 3000, plus 31.
      EXPECT_LE(bid, 6000 + 31) << seed;
    }
    // The copy already holds the first answer; with the generator set back to the same seed the
    // amount must come out the same.
    uint8_t again[CUTINFO_BYTES];
    std::memcpy(again, info, sizeof again);
    cut_randseed(seed);
    cut_TypeTable[10].ai(again, ctx);
    EXPECT_EQ(cut_Get32(again, CUTI_DATA), bid) << seed;
  }
  // The limits above are checked for bids only, so a bidder who passed on all 199 seeds would meet
  // them without proving anything.
  EXPECT_GT(bids, 0);
  // A bidder who dropped out passes whatever its record held.
  int32_t ctx[20] = {0, -1, 0, 0, 0, 0, 0, 0, 3000, kFirstBidder, kFirstBidder + 1,
                     -1, -1, -1, -1, -1, -1, wald_->id, 2, 10};
  uint8_t* info = cut_CutInfo(1);
  cut_Set32(info, CUTI_DATA + 4, 1);
  cut_TypeTable[10].ai(info, ctx);
  EXPECT_EQ(cut_Get32(info, CUTI_DATA + 4), 0);
  cut_Run = cut_RunState{};
}

// Eight computer bidders with the real decisions: the same seed gives the
// same outcome, at most five rounds, and a winner pays what he bid.
TEST_F(CutAuktionTest, ComputerAuctionsAreRepeatable) {
  // Kept outside the loop and apart from g_notes, which SetUp clears.
  std::vector<std::string> first;
  for (int run = 0; run < 2; ++run) {
    TearDown();
    SetUp();
    Bidders(8, 400000);
    std::vector<uint8_t> r = Auktion();
    cut_Set32(r.data(), CUT_SEED, 4242);
    const int32_t kasse = KassenGeld();
    // The real decisions stay in the table, and the seed in the record is what makes the two runs
    // comparable.
    Run(r, false);
    EXPECT_GE(g_rounds_seen, 1);
    EXPECT_LE(g_rounds_seen, 5);
    ASSERT_EQ(g_notes.size(), 1u);
    if (run == 0) first = g_notes;
    // Trivially true in the first run; the second run is the real comparison.
    EXPECT_EQ(g_notes, first);
    if (g_notes[0] != "result unleased") {
      const int w = Possessor() - kFirstBidderSlot;
      // A plot still held by the town would give 0 - 10 = -10, so the range is checked before w is
      // used as an index.
      ASSERT_TRUE(w >= 0 && w < 8);
      EXPECT_EQ(KassenGeld() - kasse, +wald_->v157[0]);
      EXPECT_EQ(Geld(Bidder(w)), 400000 - wald_->v157[0]);
      EXPECT_GE(+wald_->v157[0], kStart);
    }
  }
}

// A human bidder without the cash for the price passes without a panel.
TEST_F(CutAuktionTest, AHumanWithoutTheCashPasses) {
  // One Taler less than the price of 1000 in the context below.
  gm_AddObjekt(kLocalId, kTaler, 999);
  std::vector<uint8_t> rec = Record(10, {kLocalId, kRemoteId});
  cut_Run.rec = rec.data();
  cut_Run.invisible = 1;
  cut_ResetCutInfo(rec.data());
  int32_t ctx[20] = {0, 0, 0, 0, 0, 0, 0, 0, 1000, kLocalId, kRemoteId, -1, -1, -1, -1, -1, -1, wald_->id, 2, 10};
  uint8_t* info = cut_CutInfo(0);
  cut_Set32(info, CUTI_DATA + 4, 1);
  // No display is open in this fixture, so the pass has to come from this one call.
  cut_TypeTable[10].human(info, ctx);
  EXPECT_EQ(cut_Get32(info, CUTI_DATA + 4), 0);
  EXPECT_EQ(cut_Get32(info, CUTI_DATA), 1000);
  cut_Run = cut_RunState{};
}

// The salon raises the favour between the host and each guest by 10 both
// ways, on the master's machine only.
TEST_F(CutAuktionTest, TheSalonsFavourOnlyOnTheMaster) {
  for (bool master : {true, false}) {
    TearDown();
    SetUp();
    Bidders(4, 0);
    // Guest 3 is gone before the visit.
    gm_Spieler[kFirstBidderSlot + 3].slot = GM_FREE_SLOT;
    // The first person is the host. The empty seat lies between two guests, so the salon must skip
    // it and go on, not stop there; the last id belongs to the guest whose slot was just freed.
    Run(Record(11, {kFirstBidder, kFirstBidder + 1, -1, kFirstBidder + 2, kFirstBidder + 3},
               master ? kLocalId : kRemoteId));
    const int host = kFirstBidderSlot;
    for (int g : {1, 2}) {
      const int guest = kFirstBidderSlot + g;
      // SetUp zeroed the favours, so the value equals the raise itself. Both directions are stored
      // separately and need their own check.
      EXPECT_EQ(gm_Gunst[host][guest], master ? 10 : 0) << master << " guest " << g;
      EXPECT_EQ(gm_Gunst[guest][host], master ? 10 : 0) << master << " guest " << g;
    }
    EXPECT_EQ(gm_Gunst[host][kFirstBidderSlot + 3], 0);
    // The local player only leads the record and is not seated in it, so he gains no favour.
    EXPECT_EQ(gm_Gunst[kLocalSlot][host], 0);
  }
}

}  // namespace
