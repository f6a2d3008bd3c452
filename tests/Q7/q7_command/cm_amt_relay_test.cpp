// Offices on two machines: this process and a child, each with its own copy
// of a small model, joined through the relay. The child applies for an
// office; this machine applies too, holds the council round (a tied election
// and a deposition with 2 votes to 2), has two holders exchange offices,
// re-assigns a Zunft master, lets the new master manipulate prices and lets a
// player continue as an heir of the other sex. Both machines end with the
// same persons, buildings, objects, favour, markets and offices.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "amt.h"
#include "../q7_amt/amt_votes.h"
#include "cm_fixture.h"
#include "cm_model_snapshot.h"
#include "cm_relay.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "m_alloc.h"
#include "pl_time.h"
#include "tb.h"

using namespace cm_fixture;

namespace {

enum : int { kTaler = 399, kWerkstatt = 40, kZunfthaus = 56, kKlasse1 = 41, kWareA = 341, kWareB = 342,
             kWareC = 468 };  // potential row of 41: 468, 341, 342

using amt_votes::FakeCompare;
using amt_votes::FakeVote;
using amt_votes::Stimmen;


bool HasTag(uint8_t tag) {
  for (const Seen& s : Log())
    if (s.type == kOk && s.tag == tag) return true;
  return false;
}

}  // namespace

class AmtRelayTest : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    // The flag changes of the Zunft actions run for real here.
    cm_SetExecutor(cmdt_CHANGE_BITS, cm_ExChangeBits);
    cm_SetCheck(cmdt_CHANGE_BITS, cm_ChkChangeBits);
    std::memcpy(saved_staedte_, gm_Staedte, sizeof saved_staedte_);
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    gm_fixture::Obj(kTaler, 9, "TALER");
    gm_fixture::Obj(255, 30, "POTENZIAL");
    gm_fixture::Obj(kWareA, 23, "WARE_A");
    gm_fixture::Obj(kWareB, 23, "WARE_B");
    gm_fixture::Obj(kWareC, 23, "WARE_C");
    gm_fixture::Geb(kWerkstatt, 14, {});
    gm_fixture::Geb(kZunfthaus, 23, {}, "Zunfthaus_a");
    gm_fixture::Geb(kKlasse1, 18, {});
    std::memset(gm_Staedte, 0, sizeof gm_Staedte);
    std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Heimstadt");
    gm_Staedte[0].waehrung = kTaler;
    gm_InitMarktBloecke();
    for (int prot : {kWareA, kWareB, kWareC}) {
      MarktEintrag* e = gm_GetMarktEintrag(0, prot);
      ASSERT_NE(e, nullptr);
      e->preis = 100.0f;
      e->referenz = 10.0f;
    }
    gm_AktStadt = 0;
    gm_LocalPlayerSlot = -1;
    cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;
    amt_InitAemter();
    gm_Svc.ai_CompareCandidates = FakeCompare;
    gm_Svc.ai_VoteForOffice = FakeVote;

    gm_Stadtspieler = Person(0, 10, 0, 0);
    // Group 1: two voters, office 3 (kind 3) open for applications.
    w1_ = Inhaber(1, 0);
    w2_ = Inhaber(2, 2);
    c1_ = Person(3, 3, 0, 0);
    c2_ = Person(4, 3, 0, 0);
    c1_->amt[0] = c2_->amt[0] = 2;  // best kind so far: level 2
    amt_Aemter[3].status = AMT_OFFEN;
    // Group 4: a deposition of office 15 with 2 votes to 2; offices 12 and 13 of level 4.
    h_ = Inhaber(5, 15);
    k_ = Inhaber(6, 12);
    v1_ = Inhaber(7, 13);
    v2_ = Inhaber(8, 14);
    v2_->werte[1] = 10;
    amt_Aemter[15].status = AMT_ABSETZUNG;
    amt_Aemter[15].msetter = k_->id;
    Stimmen() = {{w1_->id, c1_->id}, {w2_->id, c2_->id}, {h_->id, 1}, {k_->id, 0}, {v1_->id, 0}, {v2_->id, 1}};
    // Zunft kind 30: the master and two richer owners of the three workshops.
    ASSERT_NE(gm_AllocGebaeude(kZunfthaus, gm_Stadtspieler->slot), nullptr);
    m1_ = Person(9, 3, 34, 100);
    m2_ = Person(10, 3, 35, 900);
    m3_ = Person(11, 3, 36, 300);
    for (Spieler* m : {m1_, m2_, m3_}) ASSERT_NE(gm_AllocGebaeude(kWerkstatt, m->slot), nullptr);
    amt_Aemter[32].mplayerid = m1_->id;
    amt_Aemter[32].status = AMT_BESETZT;
    m1_->sonderamt = 30;
    m2_->werte[1] = 10;
    GebaeudeINST* werk = gm_AllocGebaeude(kKlasse1, m3_->slot);
    ASSERT_NE(werk, nullptr);
    // A player and the heir it continues as, of the other sex.
    alt_ = Person(12, 6, 0, 500);
    erbe_ = Person(13, 3, 0, 200);
    alt_->geschlecht = 0;
    erbe_->geschlecht = 1;
    ASSERT_TRUE(relay_.Open());
  }
  void TearDown() override {
    CmLeaveRelay(relay_);
    gm_Close();
    gm_Svc = gm_Services{};
    gm_Stadtspieler = nullptr;
    m_shutdown();
    std::memcpy(gm_Staedte, saved_staedte_, sizeof saved_staedte_);
    CmTest::TearDown();
  }

  static Spieler* Person(int slot, int mode, int beruf, int32_t geld) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.id = gm_IdCounter++;
    p.playermode = static_cast<uint8_t>(mode);
    p.vitalitaet = 100;
    p.beruf = static_cast<uint8_t>(beruf);
    for (int32_t& v : p.verwandte) v = -1;
    p.ref = -1;
    if (geld) gm_AddObjekt(p.id, kTaler, geld);
    return &p;
  }
  static Spieler* Inhaber(int slot, int amt_id) {
    Spieler* p = Person(slot, 3, 0, 0);
    amt_Aemter[amt_id].mplayerid = p->id;
    amt_Aemter[amt_id].status = AMT_BESETZT;
    p->amtsart = p->amt[0] = amt_Aemter[amt_id].mamt;
    return p;
  }
  bool Join() { return tb_Open(14, 0) != 0 && CmJoinRelay(relay_); }
  static bool Warte(int r) {
    return r >= 0 && PassUntil([r] { return cm_GetRequestStatus(r) != 0; }) && cm_GetRequestStatus(r) == 1;
  }

  // This machine's part of the stream, once the child's application has run.
  bool Stream() {
    bool ok = PassUntil([] { return amt_Aemter[3].pcount >= 1; });
    ok = ok && Warte(amt_RequestBewerbung(c2_, 3));
    EXPECT_EQ(+amt_Aemter[3].pcount, 2);
    EXPECT_EQ(amt_CheckSitzungen(), 0);
    ok = ok && Warte(amt_RequestSwapAemter(v2_, k_, v1_));
    amt_calc_zuenfte(30);
    amt_ZunftAuftrag auftrag{3, 1, 1, {0, 0}};
    amt_ExecZunftPreismanipulation(m2_, &auftrag);
    EXPECT_NE(auftrag.waren[0], 0);
    cm_Command c = Blank(cmdt_CHANGE_PLAYER_IDENTITY);
    const int32_t ids[2] = {alt_->id, erbe_->id};
    std::memcpy(c.Data, ids, sizeof ids);
    ok = ok && Warte(cm_Request(&c));
    return ok;
  }

  Spieler *w1_, *w2_, *c1_, *c2_, *h_, *k_, *v1_, *v2_, *m1_, *m2_, *m3_, *alt_, *erbe_;
  CmRelay relay_;
  StadtEintrag saved_staedte_[GM_MAX_STAEDTE];
};

TEST_F(AmtRelayTest, OneOfficeStreamLeavesBothMachinesTheSame) {
  const int32_t alt_id = alt_->id;
  int fds[2];
  const int machine = cm_snapshot::ForkMachine(relay_, fds);  // nothing is relayed before both have joined
  ASSERT_GE(machine, 0);
  const bool child = machine == 1;
  bool ok = Join();
  if (child) {
    ok = ok && amt_RequestBewerbung(c1_, 3) >= 0;
    ok = ok && Req(kOk, 2) >= 0;
  } else if (ok) {
    const uint32_t start = pl_TimeMs();
    while (relay_.Clients() < 2 && pl_TimeMs() - start < 10000) pl_SleepMs(1);
    relay_.SetHold(false);
    ok = Stream();
    ok = ok && Req(kOk, 1) >= 0;
  }
  ok = ok && PassUntil([] { return HasTag(1) && HasTag(2); });
  const std::vector<uint8_t> mine = cm_snapshot::Snapshot();
  if (child) cm_snapshot::SendAndExit(fds[1], ok, mine);
  ASSERT_TRUE(ok);
  // The stream did what it should on this machine.
  EXPECT_TRUE(+amt_Aemter[3].mplayerid == c1_->id || +amt_Aemter[3].mplayerid == c2_->id);
  EXPECT_EQ(+amt_Aemter[15].mplayerid, h_->id);
  EXPECT_EQ(+amt_Aemter[15].status, +AMT_BESETZT);
  EXPECT_EQ(+amt_Aemter[12].mplayerid, v1_->id);
  EXPECT_EQ(+amt_Aemter[13].mplayerid, k_->id);
  EXPECT_EQ(+k_->amtsart, 11);
  EXPECT_EQ(+amt_Aemter[32].mplayerid, m2_->id);
  EXPECT_EQ(+m2_->sonderamt, 30);
  EXPECT_EQ(+m1_->sonderamt, 0);
  int gestiegen = 0;
  for (int prot : {kWareA, kWareB, kWareC}) gestiegen += gm_GetMarktEintrag(0, prot)->preis > 100.0f;
  EXPECT_EQ(gestiegen, 2);
  EXPECT_EQ(m2_->flags & AMT_FLAG_PREISE, AMT_FLAG_PREISE);
  const Spieler* weiter = gm_GetSpielerByID(alt_id);
  ASSERT_NE(weiter, nullptr);
  EXPECT_EQ(+weiter->geschlecht, 1);

  const std::vector<uint8_t> other = cm_snapshot::Receive(fds[0]);
  ASSERT_FALSE(other.empty()) << "the other machine did not finish";
  EXPECT_EQ(cm_snapshot::FirstDifference(mine, other), "");
}
