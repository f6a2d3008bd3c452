// The council session over a small model with offices, alone and without
// display: the votes come from a table of computer answers (the local
// player's panel takes the same answer as its preset), the office and
// favour requests run through the command system.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "cut_card.h"
#include "cut_intern.h"
#include "cut_sitzung.h"
#include "gm_fixture.h"
#include "main_state.h"
#include "nt.h"

namespace {

enum : int { kLocalSlot = 1 };

std::map<int32_t, int32_t> g_votes;  // voter id -> vote (deposition) or candidate id
std::vector<std::string> g_notes;
int g_rounds = 0;
std::vector<int> g_tutorial;

int Compare(Spieler* voter, Spieler*, Spieler*, int32_t* out) {
  if (out) *out = 0;
  auto it = g_votes.find(voter->id);
  return it == g_votes.end() ? 3 : static_cast<int>(it->second);
}

int32_t VoteFor(int, Spieler* voter, const int32_t*, int32_t* out) {
  if (out) *out = 0;
  auto it = g_votes.find(voter->id);
  return it == g_votes.end() ? -1 : it->second;
}

bool Has(const std::string& line) {
  for (const std::string& n : g_notes)
    if (n == line) return true;
  return false;
}

class CutSitzungTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    cm_Open();
    amt_InitAemter();
    std::memset(gm_Gunst, 0, sizeof gm_Gunst);
    cut_Init();
    gm_Svc.ai_CompareCandidates = Compare;
    gm_Svc.ai_VoteForOffice = VoteFor;
    cut_QueueHk = cut_QueueHooks{};
    cut_QueueHk.wait_request = cm_WaitForRequest;
    cut_Observe = cut_Observer{};
    cut_Observe.round = [](const uint8_t*, int, int) { ++g_rounds; };
    cut_Note = [](const char* line) { g_notes.emplace_back(line); };
    g_votes.clear();
    g_notes.clear();
    g_rounds = 0;
    g_tutorial.clear();
    gm_LocalPlayerSlot = kLocalSlot;
    local_ = Person(kLocalSlot, 6);
  }
  void TearDown() override {
    cut_Note = nullptr;
    cut_Observe = cut_Observer{};
    cut_QueueHk = cut_QueueHooks{};
    cut_Run = cut_RunState{};
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    main_GameMode = 0;
  }

  static Spieler* Person(int slot, int kind = 3) {
    Spieler* p = gm_fixture::Person(slot, kind, 1000 + slot);
    p->vitalitaet = 100;
    p->v524 = -1;
    p->ref = -1;
    return p;
  }
  static Spieler* Inhaber(int slot, int amt_id, int kind = 3) {
    Spieler* p = gm_Spieler[slot].slot == GM_FREE_SLOT ? Person(slot, kind) : &gm_Spieler[slot];
    Amt& a = amt_Aemter[amt_id];
    a.mplayerid = p->id;
    a.status = AMT_BESETZT;
    p->amtsart = p->amt[0] = a.mamt;
    return p;
  }
  static Spieler* Bewerber(int slot, int amt_id, int kind = 3) {
    Spieler* p = gm_Spieler[slot].slot == GM_FREE_SLOT ? Person(slot, kind) : &gm_Spieler[slot];
    Amt& a = amt_Aemter[amt_id];
    a.status = AMT_OFFEN;
    ++a.pcount;
    p->amt[1] = a.mamt;
    return p;
  }
  static void Absetzen(int amt_id, const Spieler* klaeger) {
    amt_Aemter[amt_id].status = AMT_ABSETZUNG;
    amt_Aemter[amt_id].msetter = klaeger->id;
  }
  static int FirstOffice(int gruppe) {
    Amt liste[6];
    EXPECT_GT(amt_ListAemterByGruppe(gruppe, 6, liste), 0);
    return liste[0].id;
  }
  static int Gunst(const Spieler* a, const Spieler* b) { return gm_Gunst[a->slot][b->slot]; }

  // The session's record as the round loop queues it: the humans, the local
  // one (or another id) leading.
  std::vector<uint8_t> Record(int32_t master) {
    std::vector<uint8_t> r(CUT_BYTES, 0);
    r[CUT_TYPE] = 1;
    r[CUT_FLAGS] = CUTF_PERSON | CUTF_LETTERBOX | CUTF_KEEP_HUD;
    cut_Set32(r.data(), CUT_ID, 7);
    cut_Set32(r.data(), CUT_MASTER, master);
    cut_Set32(r.data(), CUT_PLACE, -1);
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(r.data(), CUT_PERSONS + 4 * i, -1);
    int n = 0;
    for (const Spieler& p : gm_Spieler)
      if (p.slot != GM_FREE_SLOT && (p.playermode == 6 || p.playermode == 7)) cut_Set32(r.data(), CUT_PERSONS + 4 * n++, p.id);
    r[CUT_COUNT] = static_cast<uint8_t>(n);
    return r;
  }
  // Runs the session without display from a seed; the requests executed.
  std::vector<uint8_t> Run(int32_t seed, int32_t master = -2) {
    std::vector<uint8_t> r = Record(master == -2 ? local_->id : master);
    g_notes.clear();
    g_rounds = 0;
    cut_randseed(seed);
    cut_Run.rec = r.data();
    cut_Run.invisible = 1;
    cut_TypeTable[1].main(r.data());
    cut_Run = cut_RunState{};
    for (int i = 0; i < 4; ++i) cm_CommandPass();
    return r;
  }

  Spieler* local_ = nullptr;
};

TEST_F(CutSitzungTest, TheTypeIsRegisteredWithoutStartCheckInTurn) {
  const cut_TypeEntry& t = cut_TypeTable[1];
  EXPECT_EQ(+t.main, cut_MainSitzung);
  EXPECT_EQ(+t.human, cut_HumanSitzung);
  EXPECT_EQ(+t.ai, cut_AISitzung);
  EXPECT_EQ(+t.start, nullptr);
  EXPECT_EQ(+t.mode, 0);
  EXPECT_NE(+gm_Svc.ob_DrawPersonCard, nullptr);
}

// Group 4 (offices 12..17): the holder of office 15, accused by the holder
// of 12, and the holders of 13, 14 (the local player) and 16 vote; the
// holder's own answer (3) is no vote and is not counted.
TEST_F(CutSitzungTest, DepositionTalliesVotesAndChangesFavourAndOffice) {
  struct Case {
    const char* what;
    int klaeger, v1, mensch, v3;
    bool abgesetzt;
    int rows[3];
    int gunst[4];  // klaeger, v1, mensch, v3 towards the holder
  };
  const Case cases[] = {
      {"2:2 keeps", 0, 0, 1, 1, false, {2, 2, 0}, {-40, -40, 10, 10}},
      {"2:1 with an abstention deposes", 0, 0, 1, 2, true, {2, 1, 1}, {-40, -40, 10, -20}},
      {"1:1 with two abstentions keeps", 0, 1, 2, 2, false, {1, 1, 2}, {-40, 10, 5, 5}},
      {"3:1 deposes", 0, 0, 0, 1, true, {3, 1, 0}, {-40, -40, -40, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    amt_InitAemter();
    std::memset(gm_Gunst, 0, sizeof gm_Gunst);
    Spieler* h = Inhaber(2, 15);
    Spieler* k = Inhaber(3, 12);
    Spieler* v1 = Inhaber(4, 13);
    Spieler* m = Inhaber(kLocalSlot, 14, 6);
    Spieler* v3 = Inhaber(5, 16);
    Absetzen(15, k);
    g_votes = {{k->id, c.klaeger}, {v1->id, c.v1}, {m->id, c.mensch}, {v3->id, c.v3}};
    Run(11);
    EXPECT_TRUE(Has("sitzung enter 4"));
    EXPECT_TRUE(Has(c.abgesetzt ? "result deposed" : "result kept"));
    EXPECT_FALSE(Has("vote " + std::to_string(h->id) + " 3"));
    EXPECT_EQ(g_rounds, 1);
    EXPECT_EQ(+cut_SitzungLast.kind, CUT_SITZUNG_ABSETZUNG);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(+cut_SitzungLast.rows[r], +c.rows[r]) << "row " << r;
    EXPECT_EQ(+cut_SitzungLast.deposed, c.abgesetzt ? 1 : 0);
    const Amt& a = amt_Aemter[15];
    EXPECT_EQ(+a.mplayerid, c.abgesetzt ? -1 : h->id);
    EXPECT_EQ(+a.status, c.abgesetzt ? +AMT_OFFEN : +AMT_BESETZT);
    EXPECT_EQ(+h->amtsart, c.abgesetzt ? 0 : 13);
    const Spieler* voters[4] = {k, v1, m, v3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Gunst(voters[i], h), +c.gunst[i]) << "voter " << i;
    EXPECT_EQ(Gunst(h, h), 0);
  }
}

// Only the master's machine requests results; every machine tallies alike.
TEST_F(CutSitzungTest, OnlyTheMasterRequestsResults) {
  Spieler* h = Inhaber(2, 15);
  Spieler* k = Inhaber(3, 12);
  Spieler* v1 = Inhaber(4, 13);
  Spieler* m = Inhaber(kLocalSlot, 14, 6);
  Absetzen(15, k);
  g_votes = {{k->id, 0}, {v1->id, 0}, {m->id, 1}};
  Person(6, 7);  // a remote player leads
  Run(3, 1006);
  EXPECT_TRUE(Has("result deposed"));
  EXPECT_EQ(+amt_Aemter[15].status, +AMT_ABSETZUNG);
  EXPECT_EQ(+amt_Aemter[15].mplayerid, +h->id);
  EXPECT_EQ(Gunst(k, h), 0);
  EXPECT_EQ(Gunst(m, h), 0);
}

// The session rewrites count and participants for its rounds and gives the
// record back as it came; the tutorial hears of the end when it runs.
TEST_F(CutSitzungTest, TheRecordIsRestoredAndTheTutorialTold) {
  Inhaber(2, 15);
  Spieler* k = Inhaber(3, 12);
  Inhaber(kLocalSlot, 14, 6);
  Person(6, 7);
  Absetzen(15, k);
  const std::vector<uint8_t> before = Record(local_->id);
  std::vector<uint8_t> after = Run(5);
  EXPECT_EQ(after, before);
  gm_Svc.FTEvent = [](int id, int, int, int) { g_tutorial.push_back(id); };
  Run(5);
  EXPECT_EQ(g_tutorial, std::vector<int>{48});
}

// Elections in group 1: office 3 (kind 3) is voted on by the holders of
// offices 0 and 2; the local player applies.
TEST_F(CutSitzungTest, ASingleApplicantIsInstalledWithoutARound) {
  Inhaber(2, 0);
  Inhaber(3, 2);
  Bewerber(kLocalSlot, 3, 6);
  Run(9);
  EXPECT_TRUE(Has("result elected " + std::to_string(local_->id)));
  EXPECT_TRUE(Has("sitzung enter 1"));
  EXPECT_EQ(g_rounds, 0);
  EXPECT_EQ(+amt_Aemter[3].mplayerid, +local_->id);
  EXPECT_EQ(+amt_Aemter[3].status, +AMT_BESETZT);
  EXPECT_EQ(+local_->amtsart, +amt_Aemter[3].mamt);
}

// Two candidates with one vote each (a third answer names nobody and is not
// counted): the winner is the first tied one from cut_rnd's start, the same
// for the same seed, and each wins for some seed. Without electors the lot
// decides alone.
TEST_F(CutSitzungTest, TiesAndLotsDependOnlyOnTheSeed) {
  for (bool electors : {true, false}) {
    std::set<int32_t> winners;
    for (int32_t seed = 1; seed <= 16; ++seed) {
      SCOPED_TRACE(std::string(electors ? "tie" : "lot") + " seed " + std::to_string(seed));
      amt_InitAemter();
      for (int s = 2; s < 8; ++s) {
        gm_Spieler[s] = Spieler{};
        gm_Spieler[s].slot = GM_FREE_SLOT;
      }
      local_ = Person(kLocalSlot, 6);
      Spieler* c1 = Bewerber(kLocalSlot, 3, 6);
      Spieler* c2 = Bewerber(4, 3);
      if (electors) {
        Spieler* w1 = Inhaber(2, 0);
        Spieler* w2 = Inhaber(3, 2);
        Spieler* w3 = Inhaber(5, 1);
        g_votes = {{w1->id, c1->id}, {w2->id, c2->id}, {w3->id, 9999}};
      } else {
        g_votes.clear();
      }
      cut_randseed(seed);
      const int32_t expected = cut_rnd(2) == 0 ? c1->id : c2->id;
      Run(seed);
      EXPECT_EQ(+cut_SitzungLast.winner, expected);
      EXPECT_TRUE(Has("result elected " + std::to_string(expected)));
      EXPECT_EQ(+amt_Aemter[3].mplayerid, expected);
      EXPECT_EQ(g_rounds, electors ? 1 : 0);
      if (electors) {
        EXPECT_EQ(+cut_SitzungLast.votes[0], 1);
        EXPECT_EQ(+cut_SitzungLast.votes[1], 1);
      }
      winners.insert(expected);
    }
    EXPECT_EQ(winners.size(), 2u);
  }
}

// Most votes win without a draw.
TEST_F(CutSitzungTest, MostVotesWin) {
  Spieler* c1 = Bewerber(kLocalSlot, 3, 6);
  Spieler* c2 = Bewerber(4, 3);
  Spieler* w1 = Inhaber(2, 0);
  Spieler* w2 = Inhaber(3, 2);
  Spieler* w3 = Inhaber(5, 1);
  g_votes = {{w1->id, c2->id}, {w2->id, c2->id}, {w3->id, c1->id}};
  for (int32_t seed : {1, 2, 3}) {
    amt_Aemter[3].mplayerid = -1;
    amt_Aemter[3].status = AMT_OFFEN;
    amt_Aemter[3].pcount = 2;
    c1->amt[1] = c2->amt[1] = amt_Aemter[3].mamt;
    Run(seed);
    EXPECT_EQ(+cut_SitzungLast.winner, +c2->id) << seed;
    EXPECT_EQ(+amt_Aemter[3].mplayerid, +c2->id) << seed;
  }
}

// A group without a human is decided by the automatic election on the
// master's machine, without entering its chamber; a group without matters
// is not entered either.
TEST_F(CutSitzungTest, GroupsWithoutHumansAreDecidedUnseen) {
  // Group 4: computer players only, a deposition that the votes carry.
  Spieler* h = Inhaber(2, 15);
  Spieler* k = Inhaber(3, 12);
  Spieler* v1 = Inhaber(4, 13);
  Absetzen(15, k);
  g_votes = {{k->id, 0}, {v1->id, 0}, {h->id, 1}};
  // Group 1: the local player applies alone.
  Bewerber(kLocalSlot, 3, 6);
  // Group 5: the local player holds an office there, nothing is pending.
  Inhaber(kLocalSlot, FirstOffice(5), 6);
  Run(2);
  EXPECT_FALSE(Has("sitzung enter 4"));
  EXPECT_FALSE(Has("sitzung group 4"));
  EXPECT_FALSE(Has("sitzung enter 5"));
  EXPECT_TRUE(Has("sitzung enter 1"));
  EXPECT_EQ(+amt_Aemter[15].mplayerid, -1);
  EXPECT_NE(+amt_Aemter[15].status, +AMT_ABSETZUNG);
  // Not the master: nothing is decided here.
  amt_InitAemter();
  h = Inhaber(2, 15);
  k = Inhaber(3, 12);
  Inhaber(4, 13);
  Absetzen(15, k);
  Person(6, 7);
  Run(2, 1006);
  EXPECT_EQ(+amt_Aemter[15].status, +AMT_ABSETZUNG);
  EXPECT_EQ(+amt_Aemter[15].mplayerid, +h->id);
}

// The decision functions answer nothing for watchers, voters in jail or
// without an office, a vanished holder, and electors not entitled.
TEST_F(CutSitzungTest, DecisionsCheckTheirVoter) {
  Spieler* h = Inhaber(2, 15);
  Spieler* k = Inhaber(3, 12);
  Spieler* v = Inhaber(4, 13);
  Spieler* jailed = Inhaber(5, 16);
  jailed->kerker = 1;
  Spieler* none = Person(6);
  g_votes = {{v->id, 0}, {jailed->id, 0}, {none->id, 0}};
  struct Case {
    const char* what;
    int32_t person, watcher, holder;
    int32_t vote;
  };
  const Case cases[] = {
      {"a voter", v->id, 0, h->id, 0},
      {"a watcher", v->id, 1, h->id, -1},
      {"in jail", jailed->id, 0, h->id, -1},
      {"no office", none->id, 0, h->id, -1},
      {"no holder", v->id, 0, 4242, -1},
  };
  for (const Case& c : cases) {
    uint8_t info[CUTINFO_BYTES] = {};
    cut_Set32(info, CUTI_PERSON, c.person);
    cut_Set32(info, CUT_SITZUNG_WATCHER, c.watcher);
    cut_Set32(info, CUT_SITZUNG_VOTE, 7);
    cut_SitzungKontext ctx{CUT_SITZUNG_ABSETZUNG, 15, 13, c.holder, k->id, {-1, -1, -1, -1}};
    cut_AISitzung(info, &ctx);
    EXPECT_EQ(cut_Get32(info, CUT_SITZUNG_VOTE), +c.vote) << c.what;
  }
  // An election of another group is no matter of this group's holders.
  uint8_t info[CUTINFO_BYTES] = {};
  cut_Set32(info, CUTI_PERSON, k->id);
  g_votes[k->id] = v->id;
  cut_SitzungKontext wahl{CUT_SITZUNG_WAHL, 3, amt_Aemter[3].mamt, -1, -1, {v->id, h->id, -1, -1}};
  cut_AISitzung(info, &wahl);
  EXPECT_EQ(cut_Get32(info, CUT_SITZUNG_VOTE), -1);
}

// Cards across the 800 pixels: equal gaps, the same margin on both sides,
// none overlapping.
TEST_F(CutSitzungTest, CardsAreSpreadEvenly) {
  for (int n = 1; n <= CUT_SITZUNG_WAEHLER; ++n) {
    SCOPED_TRACE(n);
    const int gap = (800 - n * CUT_CARD_W) / (n + 1);
    EXPECT_EQ(cut_SitzungCardX(0, n), gap);
    for (int k = 1; k < n; ++k) EXPECT_EQ(cut_SitzungCardX(k, n) - cut_SitzungCardX(k - 1, n), CUT_CARD_W + gap);
    const int right = 800 - (cut_SitzungCardX(n - 1, n) + CUT_CARD_W);
    EXPECT_GE(right, gap);
    EXPECT_LE(right - gap, n);
  }
  EXPECT_EQ(cut_SitzungCardX(0, 1), 340);
  EXPECT_EQ(cut_SitzungCardX(5, 6), 666);
}

}  // namespace
