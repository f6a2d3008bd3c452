// Council decisions and terms: depositions and elections decided by the
// computer players' votes, the session check by groups and the term start,
// each change run by command passes on a model alone.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "amt.h"
#include "amt_votes.h"
#include "ch_rnd.h"
#include "cm.h"
#include "gm_fixture.h"
#include "pl_sys.h"

namespace {

using amt_votes::FakeCompare;
using amt_votes::FakeVote;
using amt_votes::Stimmen;

// Changes of office are only requested by the functions under test and take effect in Pass(), so
// the tests set up the table directly, call, pass, and then look. The computer players' votes come
// from the test through Stimmen().
class AmtRatTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    amt_InitAemter();
    cm_Open();
    gm_LocalPlayerSlot = -1;
    // The votes outlive a single test, so those of an earlier one are removed here.
    Stimmen().clear();
    gm_Svc.ai_CompareCandidates = FakeCompare;
    gm_Svc.ai_VoteForOffice = FakeVote;
  }

  // Overwrites the slot completely, so the cases of a loop can use the same slots again without
  // traces of the previous case. The id follows from the slot (slot 3 is 1003), and the default
  // mode is a computer player.
  Spieler* Person(int slot, int mode = 3) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.id = 1000 + slot;
    p.playermode = static_cast<uint8_t>(mode);
    p.vitalitaet = 100;
    for (int32_t& v : p.verwandte) v = -1;
    p.ref = -1;
    return &p;
  }
  // A holder of an office (its kind becomes the person's current and best kind).
  Spieler* Inhaber(int slot, int amt_id, int mode = 3) {
    Spieler* p = Person(slot, mode);
    // Holder and office point at each other: the table stores the person's id, the person stores
    // the kind. The two numbers differ, as office 15 is of kind 13, so the kind is read from the
    // table.
    Amt& a = amt_Aemter[amt_id];
    a.mplayerid = p->id;
    a.status = AMT_BESETZT;
    p->amtsart = p->amt[0] = a.mamt;
    return p;
  }
  // An applicant for an open office.
  Spieler* Bewerber(int slot, int amt_id, int mode = 3) {
    Spieler* p = Person(slot, mode);
    Amt& a = amt_Aemter[amt_id];
    a.status = AMT_OFFEN;
    // The count must match the persons whose amt[1] names this kind, so it grows by one per call;
    // two calls for office 3 leave it at 2.
    ++a.pcount;
    p->amt[1] = a.mamt;
    return p;
  }
  // One round sends, receives and executes, in this order. Four rounds leave room for commands
  // that are requested while others are executed.
  static void Pass() {
    for (int i = 0; i < 4; ++i) {
      cm_SendCommands();
      cm_ReceiveCommands();
      cm_ExecCommand();
    }
  }
  // Favour has a direction: this is what a feels towards b, and the reverse is a separate entry.
  static int Gunst(const Spieler* a, const Spieler* b) { return gm_Gunst[a->slot][b->slot]; }
};

// Group 4: offices 12..17 of kinds 10..15.
TEST_F(AmtRatTest, DepositionByTheVotesOfTheGroup) {
  // A vote of 0 is for the deposition, 1 against it and 2 neither.
  struct Case {
    const char* what;
    int klaeger, v1, v2;  // votes of accuser and two voters; the holder votes 1
    uint8_t status;
    bool behalten;
    int gunst_klaeger, gunst_v1, gunst_v2;
  };
  // The votes cast decide, not the seats: 2:1 with one neither succeeds although only two of four
  // wanted it, and a tie keeps the holder. The expected favour towards the holder depends on the
  // outcome. After a failure a vote of 0 gives -20, 1 gives 20 and 2 gives 4; after a success 0
  // gives -14 and 2 gives -4.
  const Case cases[] = {
      {"2:2 fails", 0, 0, 1, AMT_BESETZT, true, -20, -20, 20},
      {"3:1 succeeds", 0, 0, 0, AMT_OFFEN, false, -14, -14, -14},
      {"2:1 with one neither succeeds", 0, 0, 2, AMT_OFFEN, false, -14, -14, -4},
      {"1:1 with two neither fails", 0, 2, 2, AMT_BESETZT, true, -20, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    amt_InitAemter();
    // Favour adds up over votes, so without clearing it the second case would start from the
    // results of the first.
    std::memset(gm_Gunst, 0, sizeof gm_Gunst);
    Spieler* h = Inhaber(1, 15);
    Spieler* k = Inhaber(2, 12);
    Spieler* v1 = Inhaber(3, 13);
    Spieler* v2 = Inhaber(4, 14);
    amt_Aemter[15].status = AMT_ABSETZUNG;
    amt_Aemter[15].msetter = k->id;
    Stimmen() = {{h->id, 1}, {k->id, c.klaeger}, {v1->id, c.v1}, {v2->id, c.v2}};
    EXPECT_EQ(amt_IsAbsetzungGueltig(4, 15), 1);
    // 0 means that no human has to attend, so the matter is decided at once by requests, which
    // Pass() then carries out.
    EXPECT_EQ(amt_CheckSitzungen(), 0);
    Pass();
    const Amt& a = amt_Aemter[15];
    // The plus turns a small field into an int, so a failed check prints a number and not a
    // character.
    EXPECT_EQ(+a.status, +c.status);
    EXPECT_EQ(+a.mplayerid, c.behalten ? h->id : -1);
    EXPECT_EQ(+a.msetter, -1);
    EXPECT_EQ(+h->amtsart, c.behalten ? 13 : 0);
    EXPECT_EQ(Gunst(k, h), c.gunst_klaeger);
    EXPECT_EQ(Gunst(v1, h), c.gunst_v1);
    EXPECT_EQ(Gunst(v2, h), c.gunst_v2);
    EXPECT_EQ(Gunst(h, h), 0);
  }
}

TEST_F(AmtRatTest, TiedElectionGoesToTheCandidateAtTheRandomStart) {
  std::set<int32_t> gewaehlt;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    amt_InitAemter();
    // Kind 3 (office 3, level 3): the holders of levels 1 and 2 vote.
    Spieler* w1 = Inhaber(1, 0);
    Spieler* w2 = Inhaber(2, 2);
    Spieler* c1 = Bewerber(3, 3);
    Spieler* c2 = Bewerber(4, 3);
    // One vote for each candidate forces the tie in every round of the loop.
    Stimmen() = {{w1->id, c1->id}, {w2->id, c2->id}};
    pl_srand(seed);
    // Draws the start in advance, then sets the same seed again so that the election meets the
    // same number. This holds only while the election takes no other random number before this
    // one.
    const int32_t erwartet = ch_rnd(2) == 0 ? c1->id : c2->id;
    pl_srand(seed);
    Amt liste[6];
    amt_AutoWahl(amt_ListAemterByGruppe(1, 6, liste), liste);
    Pass();
    EXPECT_EQ(+amt_Aemter[3].mplayerid, erwartet) << "seed " << seed;
    EXPECT_EQ(+amt_Aemter[3].status, +AMT_BESETZT);
    gewaehlt.insert(+amt_Aemter[3].mplayerid);
  }
  // Over 24 seeds both candidates must have won at least once; a rule that prefers one of them
  // would leave a single entry.
  EXPECT_EQ(gewaehlt.size(), 2u);
}

TEST_F(AmtRatTest, MostVotesWinAndASingleApplicantIsInstalled) {
  Spieler* w1 = Inhaber(1, 0);
  Spieler* w2 = Inhaber(2, 1);
  Spieler* w3 = Inhaber(3, 2);
  Spieler* c1 = Bewerber(4, 3);
  Spieler* c2 = Bewerber(5, 3);
  Stimmen() = {{w1->id, c2->id}, {w2->id, c1->id}, {w3->id, c2->id}};
  // Group 2: kind 5 (office 6) with one applicant.
  Spieler* allein = Bewerber(6, 6);
  // One call settles both groups: group 1 by 2:1 votes for c2, group 2 without a vote, as it has a
  // single applicant.
  EXPECT_EQ(amt_CheckSitzungen(), 0);
  Pass();
  EXPECT_EQ(+amt_Aemter[3].mplayerid, c2->id);
  EXPECT_EQ(+c2->amtsart, 3);
  EXPECT_EQ(+c2->amt[1], 0);
  EXPECT_EQ(+c1->amt[1], 3);  // still applied, until the term starts
  EXPECT_EQ(+amt_Aemter[6].mplayerid, allein->id);
  EXPECT_EQ(+allein->amtsart, 5);
}

TEST_F(AmtRatTest, HumanApplicantNeedsASessionAndBlocksTheGroupsAfterIt) {
  for (int mode : {6, 3}) {
    SCOPED_TRACE(mode == 6 ? "human applicant in group 6" : "computer applicant in group 6");
    amt_InitAemter();
    Spieler* oben = Bewerber(1, 24, mode);   // group 6, kind 22
    Spieler* unten = Bewerber(2, 18);        // group 5, kind 16
    const bool mensch = mode == 6;
    EXPECT_EQ(amt_SitzungHatMenschen(6), mensch ? 1 : 0);
    EXPECT_EQ(amt_SitzungHatMenschen(5), 0);
    // Group 6 is looked at before group 5. With a human in group 6 the check stops there and
    // returns 1, so the computer's application in group 5 stays open as well, although nobody
    // human is involved in it.
    EXPECT_EQ(amt_CheckSitzungen(), mensch ? 1 : 0);
    Pass();
    EXPECT_EQ(+amt_Aemter[24].mplayerid, mensch ? -1 : oben->id);
    EXPECT_EQ(+amt_Aemter[18].mplayerid, mensch ? -1 : unten->id);
    EXPECT_EQ(+amt_Aemter[18].status, mensch ? +AMT_OFFEN : +AMT_BESETZT);
  }
}

TEST_F(AmtRatTest, HumanHolderOfAGroupWithAMatterNeedsASession) {
  Inhaber(1, 0, 7);
  Bewerber(2, 3);
  // The applicant is a computer player; the human holder of office 0, who could vote in group 1,
  // is reason enough for a session.
  EXPECT_EQ(amt_SitzungHatMenschen(1), 1);
  EXPECT_EQ(amt_CheckSitzungen(), 1);
  Pass();
  EXPECT_EQ(+amt_Aemter[3].mplayerid, -1);
  // A jailed human takes no part.
  gm_Spieler[1].kerker = 3;
  // Nothing but the jail has changed. The group now counts as one without humans, and the waiting
  // applicant is installed.
  EXPECT_EQ(amt_SitzungHatMenschen(1), 0);
  EXPECT_EQ(amt_CheckSitzungen(), 0);
  Pass();
  EXPECT_EQ(+amt_Aemter[3].mplayerid, gm_Spieler[2].id);
}

TEST_F(AmtRatTest, StaleDepositionsAreSettledByTheSessionCheck) {
  struct Case {
    const char* what;
    bool inhaber_lebt, klaeger_da, klaeger_lebt;
    uint8_t status;
    bool behalten;
  };
  const Case cases[] = {
      {"holder dead: closed", false, true, true, AMT_GESCHLOSSEN, false},
      {"accuser dead: dropped", true, true, false, AMT_BESETZT, true},
      {"accuser gone: dropped", true, false, false, AMT_BESETZT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    amt_InitAemter();
    Spieler* h = Inhaber(1, 15);
    Spieler* k = Inhaber(2, 12);
    amt_Aemter[15].status = AMT_ABSETZUNG;
    amt_Aemter[15].msetter = k->id;
    // The damage is done after a valid request was set up, as when somebody dies between the
    // request and the session.
    if (!c.inhaber_lebt) h->vitalitaet = 0;
    if (!c.klaeger_lebt) k->vitalitaet = 0;
    if (!c.klaeger_da) k->slot = GM_FREE_SLOT;
    // An invalid deposition is not voted on, but the session check must still clear it away: a
    // dead holder loses the office, while a missing accuser only ends the request and the holder
    // stays.
    EXPECT_EQ(amt_IsAbsetzungGueltig(4, 15), 0);
    EXPECT_EQ(amt_CheckSitzungen(), 0);
    Pass();
    EXPECT_EQ(+amt_Aemter[15].status, +c.status);
    EXPECT_EQ(+amt_Aemter[15].mplayerid, c.behalten ? h->id : -1);
    EXPECT_EQ(+amt_Aemter[15].msetter, -1);
  }
}

TEST_F(AmtRatTest, DepositionValidity) {
  struct Case {
    const char* what;
    int klaeger_amt;  // office of the accuser, -1 none
    uint8_t kerker;
    uint8_t status;
    int erwartet;
  };
  const Case cases[] = {
      {"valid", 12, 0, AMT_ABSETZUNG, 1},
      {"accuser jailed", 12, 2, AMT_ABSETZUNG, 0},
      {"accuser outside the group", 3, 0, AMT_ABSETZUNG, 0},
      {"accuser without office", -1, 0, AMT_ABSETZUNG, 0},
      {"no deposition requested", 12, 0, AMT_BESETZT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    amt_InitAemter();
    Inhaber(1, 15);
    // Office 3 belongs to group 1 and office 12 to group 4, so these accusers differ in whether
    // they sit in the holder's group.
    Spieler* k = c.klaeger_amt >= 0 ? Inhaber(2, c.klaeger_amt) : Person(2);
    k->kerker = c.kerker;
    amt_Aemter[15].status = c.status;
    amt_Aemter[15].msetter = k->id;
    EXPECT_EQ(amt_IsAbsetzungGueltig(4, 15), c.erwartet);
  }
  // A number beyond the table yields 0 like any other invalid deposition.
  EXPECT_EQ(amt_IsAbsetzungGueltig(4, 99), 0);
}

TEST_F(AmtRatTest, TermStartConfirmsHoldersOpensVacanciesAndClearsApplications) {
  Spieler* bleibt = Inhaber(1, 12);
  amt_Aemter[12].status = AMT_GESCHLOSSEN;  // held, but not yet confirmed
  Spieler* tot = Inhaber(2, 13);
  tot->vitalitaet = 0;
  Bewerber(3, 3);
  Bewerber(4, 3);
  amt_Aemter[20].status = AMT_GESCHLOSSEN;
  // Covers the cases of a term start together: a living holder is confirmed, the office of a dead
  // one and a closed office without holder are opened, and the two applications for office 3 are
  // dropped instead of decided.
  amt_StartAmtsperiode();
  Pass();
  EXPECT_EQ(+amt_Aemter[12].status, +AMT_BESETZT);
  EXPECT_EQ(+amt_Aemter[12].mplayerid, bleibt->id);
  EXPECT_EQ(+amt_Aemter[13].status, +AMT_OFFEN);
  EXPECT_EQ(+amt_Aemter[13].mplayerid, -1);
  EXPECT_EQ(+tot->amtsart, 0);
  EXPECT_EQ(+amt_Aemter[20].status, +AMT_OFFEN);
  // The open office's applicants are gone with their applications.
  EXPECT_EQ(+amt_Aemter[3].status, +AMT_OFFEN);
  EXPECT_EQ(+amt_Aemter[3].pcount, 0);
  for (const Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT) continue;
    EXPECT_EQ(+p.amt[1], 0) << "slot " << p.slot;
  }
}

TEST_F(AmtRatTest, FavourTowardsTheHoldersOfAGroup) {
  Spieler* p = Inhaber(1, 12);
  Spieler* a = Inhaber(2, 13);
  Spieler* b = Inhaber(3, 17);
  Spieler* fremd = Inhaber(4, 3);
  Spieler* meister = Person(5);
  // Only the holder's id is written, not the status, and the favour still reaches this person.
  amt_Aemter[32].mplayerid = meister->id;
  amt_ChangeGunstGruppe(p, 4, -7);
  amt_ChangeGunstGruppe(p, 7, 5);
  amt_ChangeGunstGruppe(p, 8, 9);  // no such group
  Pass();
  // Offices 13 and 17 lie in group 4 with the person's own office 12, so both holders get -7. The
  // person is left out, and the holder of office 3 in group 1 stays at 0.
  EXPECT_EQ(Gunst(p, a), -7);
  EXPECT_EQ(Gunst(p, b), -7);
  EXPECT_EQ(Gunst(p, p), 0);
  EXPECT_EQ(Gunst(p, fremd), 0);
  EXPECT_EQ(Gunst(p, meister), 5);
}

}  // namespace
