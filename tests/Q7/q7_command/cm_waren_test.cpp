// Goods and money commands on a small model: money moves, sales, production,
// moving and removing objects, the special objects, market entries, town
// statistics and spying reports, requested and run through one command pass
// as a requester does.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cm_fixture.h"
#include "gm_fixture.h"

using namespace cm_fixture;

namespace {

enum : int {
  kTaler = 399,   // currency of town 0
  kGulden = 400,  // currency of town 1
  kHolz = 10,     // raw material (kind 23)
  kEisen = 11,    // raw material (kind 23)
  kTisch = 12,    // product of 2 Holz and 1 Eisen
  kWolle = 13,    // raw material (kind 37)
  kRing = 30,     // an item a person may carry (kind 32)
  kRaum = 20,     // a room (kind 2)
  kWerkstatt = 1, // building prototype: a workshop with room kRaum holding a storage area
};

// Field choices of the goods commands (the persons' eight ints at 400, the
// building's ints at 77, the dynasty's ints).
enum : int { kVerkauf = 2, kTotal475 = 3, kTotal476 = 4, kEinkauf = 5, kGebProd = 1, kDynProd = 22 };

struct StatusCall {
  int text;
  int32_t preis, menge;
};
std::vector<StatusCall>& StatusCalls() {
  static std::vector<StatusCall> v;
  return v;
}
std::vector<std::string>& Samples() {
  static std::vector<std::string> v;
  return v;
}
std::vector<std::vector<uint8_t>>& Statistiken() {
  static std::vector<std::vector<uint8_t>> v;
  return v;
}

void OnStatus(int text, int32_t preis, int32_t menge) { StatusCalls().push_back({text, preis, menge}); }
void OnSample(const char* name, int loops, int pan, int volume) {
  Samples().push_back(std::string(name) + "/" + std::to_string(loops) + "/" + std::to_string(pan) + "/" +
                      std::to_string(volume));
}
void OnStatistik(const uint8_t* r) { Statistiken().emplace_back(r, r + CM_STADTSTATISTIK_BYTES); }

}  // namespace

class WarenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_, cm_CommandTable, sizeof saved_);
    std::memcpy(saved_staedte_, gm_Staedte, sizeof saved_staedte_);
    cm_Hk = cm_Hooks{};
    cm_WarenHk = cm_WarenHooks{};
    cm_WarenHk.sv_SetSaleStatusLine = OnStatus;
    cm_WarenHk.sb_PlaySample = OnSample;
    cm_WarenHk.sim_SetStadtStatistik = OnStatistik;
    StatusCalls().clear();
    Samples().clear();
    Statistiken().clear();
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    gm_LocalPlayerSlot = -1;
    gm_AktStadt = 0;
    cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;

    gm_fixture::Obj(kTaler, 9, "Taler");
    gm_fixture::Obj(kGulden, 9, "Gulden");
    gm_fixture::Obj(kHolz, 23, "Holz");
    gm_fixture::Obj(kEisen, 23, "Eisen");
    gm_fixture::Obj(kWolle, 37, "Wolle");
    gm_fixture::Obj(kTisch, 20, "Tisch");
    gm_fixture::Obj(kRing, 32, "Ring");
    gm_fixture::Obj(kRaum, 2, "Werkraum");
    for (int p : {42, 278, 475, 476, 477}) gm_fixture::Obj(p, 11, "Lager");
    lpObjektePROT[kHolz].arbeit = 10;
    lpObjektePROT[kEisen].arbeit = 10;
    ObjektePROT& t = lpObjektePROT[kTisch];
    t.arbeit = 100;
    t.zutaten[0] = kHolz;
    t.mengen[0] = 2;
    t.zutaten[1] = kEisen;
    t.mengen[1] = 1;
    t.charge = 1;
    gm_fixture::Obj(21, 6, "Halle");
    gm_fixture::Geb(2, 8, {0x8000 | 21, 0x8000 | 42}, "Hof");
    gm_fixture::Geb(kWerkstatt, 8, {static_cast<uint16_t>(0x8000 | kRaum), 0x8000 | 42}, "Werkstatt");

    std::memset(gm_Staedte, 0, sizeof gm_Staedte);
    std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Heimstadt");
    gm_Staedte[0].waehrung = kTaler;
    gm_Staedte[1].waehrung = kGulden;
    MarktEintrag* e = gm_Maerkte[0].eintrag;
    std::memset(e, 0, 4 * sizeof *e);
    e[0].prot = kHolz;
    e[1].prot = kEisen;
    e[2].prot = kTisch;
    e[3].prot = kRing;
    cm_Open();
  }
  void TearDown() override {
    nt_Socket = -1;
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    std::memcpy(cm_CommandTable, saved_, sizeof saved_);
    std::memcpy(gm_Staedte, saved_staedte_, sizeof saved_staedte_);
    cm_Hk = cm_Hooks{};
    cm_WarenHk = cm_WarenHooks{};
  }

  // A person of that kind in a slot, with money of town 0.
  static Spieler* Person(int slot, int kind = 4, int32_t geld = 0) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.id = gm_IdCounter++;
    p.playermode = static_cast<uint8_t>(kind);
    p.vitalitaet = 100;
    for (int32_t& v : p.verwandte) v = -1;
    p.ref = -1;
    if (geld) gm_AddObjekt(p.id, kTaler, geld);
    return &p;
  }
  // A dynasty head with dynasty record 0.
  static Spieler* Kopf(int slot, int kind = 6) {
    Spieler* p = Person(slot, kind);
    p->familie = 0x8000;
    gm_Dynastien[0].familie = 0x8000;
    return p;
  }
  // A workshop of the person (owner and possessor) and its storage area.
  static GebaeudeINST* Werkstatt(const Spieler* p, ObjekteINST** lager = nullptr) {
    GebaeudeINST* g = gm_AllocGebaeude(kWerkstatt, p ? p->slot : 0xFFFF);
    EXPECT_NE(g, nullptr);
    if (lager) {
      *lager = gm_ff_Objekt(gm_Obj(g->inhalt), 2, 0, 42, 6);
      EXPECT_NE(*lager, nullptr);
    }
    return g;
  }
  // A storage object directly in a container.
  static ObjekteINST* Lager(int32_t parent, int prot, int stufe = 2, int a = 4, int b = 4) {
    ObjekteINST* l = gm_AllocObjekt(parent, prot, stufe);
    EXPECT_NE(l, nullptr);
    l->kind_block[0] = static_cast<uint8_t>(a);
    l->kind_block[1] = static_cast<uint8_t>(b);
    return l;
  }
  static ObjekteINST* Ware(int32_t parent, int prot, int32_t menge) { return gm_AllocObjekt(parent, prot, menge); }
  // The first object of a container's list (list heads lie unaligned in the records).
  static ObjekteINST* First(int32_t parent) {
    gm_handle* h = gm_GetContainerHead(parent);
    gm_handle v = 0;
    if (h) std::memcpy(&v, h, sizeof v);
    return gm_Obj(v);
  }
  static ObjekteINST* Stack(int32_t parent, int prot) {
    for (ObjekteINST* o = First(parent); o; o = gm_Obj(o->next))
      if (o->prot == prot) return o;
    return nullptr;
  }
  static int32_t Menge(int32_t parent, int prot) {
    const ObjekteINST* o = Stack(parent, prot);
    return o ? o->menge : -1;
  }
  static int32_t Geld(const Spieler* p) { return gm_GetStadtGeld(gm_Obj(p->inventar), 0); }
  static std::vector<int32_t> Ids(int32_t parent) {
    std::vector<int32_t> ids;
    for (ObjekteINST* o = First(parent); o; o = gm_Obj(o->next)) ids.push_back(int32_t{o->id});
    return ids;
  }
  // One command pass for a request; its status.
  static int Run(int r) {
    EXPECT_GE(r, 0);
    Pass();
    return cm_GetRequestStatus(r);
  }
  // Files a record as a peer could have sent it.
  static int Raw(const cm_Command& c) {
    cm_Command copy = c;
    return cm_Request(&copy);
  }
  static MarktEintrag* Markt(int prot) { return gm_GetMarktEintrag(0, prot); }

  cm_Handler saved_[2 * CM_COMMAND_TYPES];
  StadtEintrag saved_staedte_[GM_MAX_STAEDTE];
};

// ---- money -------------------------------------------------------------------

TEST_F(WarenTest, MoneyFromNowhereAndToNobody) {
  Spieler* a = Person(1);
  EXPECT_EQ(Run(cm_RequestMoveCredits(a->id, -1, 0, 750)), 1);
  EXPECT_EQ(Geld(a), 750);
  EXPECT_EQ(Run(cm_RequestMoveCredits(-1, a->id, 0, 200)), 1);
  EXPECT_EQ(Geld(a), 550);
  // Town 1 pays in its own currency.
  EXPECT_EQ(Run(cm_RequestMoveCreditsUnchecked(a->id, -1, 1, 30)), 1);
  EXPECT_EQ(Menge(a->id, kGulden), 30);
  EXPECT_EQ(Geld(a), 550);
}

TEST_F(WarenTest, CheckedAndUncheckedMoves) {
  Spieler* a = Person(1, 4, 100);
  Spieler* b = Person(2);
  EXPECT_EQ(Run(cm_RequestMoveCredits(b->id, a->id, 0, 150)), 2);
  EXPECT_EQ(Geld(a), 100);
  EXPECT_EQ(Menge(b->id, kTaler), -1);
  EXPECT_EQ(Run(cm_RequestMoveCredits(b->id, a->id, 0, 100)), 1);
  EXPECT_EQ(Stack(a->id, kTaler), nullptr);  // emptied money is removed
  EXPECT_EQ(Geld(b), 100);
  // Unchecked: the source goes below zero.
  EXPECT_EQ(Run(cm_RequestMoveCreditsUnchecked(a->id, b->id, 0, 130)), 1);
  EXPECT_EQ(Menge(b->id, kTaler), -30);
  EXPECT_EQ(Geld(a), 130);
  // A checked move to an unknown destination fails before the money leaves.
  EXPECT_EQ(Run(cm_RequestMoveCredits(987654, a->id, 0, 50)), 2);
  EXPECT_EQ(Geld(a), 130);
  EXPECT_EQ(Run(cm_RequestMoveCredits(b->id, 987654, 0, 50)), 2);
  EXPECT_EQ(Menge(b->id, kTaler), -30);
}

TEST_F(WarenTest, ChecksInsideTransactions) {
  Spieler* a = Person(1, 4, 100);
  Spieler* b = Person(2);
  ObjekteINST* lager;
  Werkstatt(a, &lager);
  Ware(lager->id, kHolz, 5);
  // A member whose check fails rejects every member.
  const int t0 = cm_BeginTransaction("kauf");
  const int m = cm_RequestMoveCredits(b->id, a->id, 0, 60);
  const int s = cm_RequestSellObjekt(b->id, lager->id, kHolz, 0, 6, 0);  // the stack holds 5
  const int t1 = cm_EndTransaction("kauf");
  Pass();
  for (int r : {t0, m, s, t1}) EXPECT_EQ(cm_GetRequestStatus(r), 2);
  EXPECT_EQ(Geld(a), 100);
  // The money check of a transaction: too little fails, enough runs.
  cm_BeginTransaction("zahlung");
  const int too_much = cm_RequestMoveCredits(b->id, a->id, 0, 101);
  cm_EndTransaction("zahlung");
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(too_much), 2);
  cm_BeginTransaction("zahlung");
  const int ok = cm_RequestMoveCredits(b->id, a->id, 0, 100);
  const int ok2 = cm_RequestMoveCredits(a->id, -1, 0, 5);
  cm_EndTransaction("zahlung");
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(ok), 1);
  EXPECT_EQ(cm_GetRequestStatus(ok2), 1);
  EXPECT_EQ(Geld(a), 5);
  EXPECT_EQ(Geld(b), 100);
  // The sale check refuses what a person cannot carry, although the
  // executor alone would cut the quantity.
  Ware(lager->id, kRing, 10);
  cm_BeginTransaction("ringe");
  const int ringe = cm_RequestSellObjekt(b->id, lager->id, kRing, 0, 5, 0);
  cm_EndTransaction("ringe");
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(ringe), 2);
  EXPECT_EQ(Menge(b->id, kRing), -1);
  EXPECT_EQ(Run(cm_RequestSellObjekt(b->id, lager->id, kRing, 0, 5, 0)), 1);
  EXPECT_EQ(Menge(b->id, kRing), 3);
}

// ---- sales -------------------------------------------------------------------

TEST_F(WarenTest, SaleWithPriceZeroMovesOnlyGoods) {
  Spieler* s = Person(1, 4, 100);
  Spieler* b = Person(2, 4, 50);
  ObjekteINST* lager;
  Werkstatt(s, &lager);
  Ware(lager->id, kRing, 5);
  const int r = cm_RequestSellObjekt(b->id, lager->id, kRing, 0, 2, 0);
  EXPECT_EQ(Run(r), 1);
  EXPECT_EQ(Menge(lager->id, kRing), 3);
  ObjekteINST* ringe = Stack(b->id, kRing);
  ASSERT_NE(ringe, nullptr);
  EXPECT_EQ(+ringe->menge, 2);
  EXPECT_EQ(Geld(s), 100);
  EXPECT_EQ(Geld(b), 50);
  EXPECT_EQ(cm_GetRequestResultKind(r), 3);
  EXPECT_EQ(cm_GetRequestResult(r), gm_ObjHandle(ringe));
  EXPECT_EQ(cm_LastObject, +ringe->id);
  EXPECT_EQ(+s->werte[kVerkauf], 0);
}

TEST_F(WarenTest, SaleIntoAPersonTakesWhatItMayCarry) {
  Spieler* s = Person(1);
  Spieler* b = Person(2, 4, 100);
  ObjekteINST* lager;
  Werkstatt(s, &lager);
  Ware(lager->id, kRing, 12);
  // The executor writes the reduced quantity into the record (what a host relays).
  static int32_t gesehen;
  gesehen = -1;
  cm_SetExecutor(cmdt_SELL_OBJEKT, [](cm_Command* c, cm_StatusEntry* st) {
    const int r = cm_ExSellObjekt(c, st);
    gesehen = cm_Get32(c, 31);
    return r;
  });
  EXPECT_EQ(Run(cm_RequestSellObjekt(b->id, lager->id, kRing, 0, 10, 7)), 1);
  EXPECT_EQ(gesehen, 3);
  EXPECT_EQ(Menge(b->id, kRing), 3);
  EXPECT_EQ(Menge(lager->id, kRing), 9);
  EXPECT_EQ(Geld(b), 100 - 21);
  EXPECT_EQ(Geld(s), 21);
  EXPECT_EQ(+s->werte[kVerkauf], 21);
  EXPECT_EQ(+b->werte[kEinkauf], 21);
  // Nothing more fits: refused, nothing changes.
  EXPECT_EQ(Run(cm_RequestSellObjekt(b->id, lager->id, kRing, 0, 1, 7)), 2);
  EXPECT_EQ(Menge(lager->id, kRing), 9);
  EXPECT_EQ(Geld(b), 79);
}

TEST_F(WarenTest, TheKeptUnitOfAStoreIsNotSold) {
  Spieler* s = Person(1);
  Spieler* b = Person(2);
  ObjekteINST* lager;
  ObjekteINST* ziel;
  Werkstatt(s, &lager);
  Werkstatt(b, &ziel);
  Ware(lager->id, kHolz, 5);  // 4 usable
  EXPECT_EQ(Run(cm_RequestSellObjekt(ziel->id, lager->id, kHolz, 0, 5, 0)), 2);
  EXPECT_EQ(Menge(lager->id, kHolz), 5);
  EXPECT_EQ(Run(cm_RequestSellObjekt(ziel->id, lager->id, kHolz, 0, 4, 0)), 1);
  EXPECT_EQ(Menge(lager->id, kHolz), 1);
  EXPECT_EQ(Menge(ziel->id, kHolz), 5);  // a new stack in a store gets its kept unit
  EXPECT_EQ(Run(cm_RequestSellObjekt(ziel->id, lager->id, kHolz, 0, 1, 0)), 2);
  // An existing stack just grows.
  Ware(lager->id, kEisen, 3);
  Ware(ziel->id, kEisen, 1);
  EXPECT_EQ(Run(cm_RequestSellObjekt(ziel->id, lager->id, kEisen, 0, 2, 0)), 1);
  EXPECT_EQ(Menge(ziel->id, kEisen), 3);
}

TEST_F(WarenTest, SaleTotalsByStoreKind) {
  struct Case {
    int quelle, ziel;  // store prototypes
    int verkauf, einkauf;  // index of the seller's and the buyer's total
  };
  const Case cases[] = {
      {42, 42, kVerkauf, kEinkauf},     {475, 42, kTotal475, kEinkauf}, {476, 42, kTotal476, kEinkauf},
      {42, 475, kVerkauf, kTotal476},   {42, 476, kVerkauf, kTotal475}, {278, 278, kVerkauf, kEinkauf},
  };
  int slot = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.quelle) + " -> " + std::to_string(c.ziel));
    Spieler* s = Person(slot++);
    Spieler* b = Person(slot++, 4, 100);
    GebaeudeINST* gs = Werkstatt(s);
    GebaeudeINST* gb = Werkstatt(b);
    ObjekteINST* q = Lager(gs->id, c.quelle);
    ObjekteINST* z = Lager(gb->id, c.ziel);
    Ware(q->id, kHolz, 10);
    EXPECT_EQ(Run(cm_RequestSellObjekt(z->id, q->id, kHolz, 0, 3, 5)), 1);
    EXPECT_EQ(Geld(s), 15);
    EXPECT_EQ(Geld(b), 85);
    for (int i = 1; i < 7; ++i) {
      EXPECT_EQ(+s->werte[i], i == c.verkauf ? 15 : 0) << "seller int " << i;
      EXPECT_EQ(+b->werte[i], i == c.einkauf ? 15 : 0) << "buyer int " << i;
    }
    EXPECT_EQ(Menge(z->id, kHolz), 4);  // 3 and the kept unit
  }
}

TEST_F(WarenTest, SaleLimitKeepsAReserveForOthers) {
  Spieler* s = Person(1);
  Spieler* b = Person(2);
  ObjekteINST* lager;
  ObjekteINST* ziel;
  ObjekteINST* eigen;
  Werkstatt(s, &lager);
  Werkstatt(b, &ziel);
  Werkstatt(s, &eigen);
  ObjekteINST* holz = Ware(lager->id, kHolz, 31);  // 30 usable
  holz->kind_block[0] = 2;  // half of the slot's 40 units stay
  EXPECT_EQ(Run(cm_RequestSellObjekt(ziel->id, lager->id, kHolz, 0, 11, 0)), 2);
  EXPECT_EQ(Run(cm_RequestSellObjekt(ziel->id, lager->id, kHolz, 0, 10, 0)), 1);
  EXPECT_EQ(+holz->menge, 21);
  // The goods' own disposing person is not held back.
  EXPECT_EQ(Run(cm_RequestSellObjekt(eigen->id, lager->id, kHolz, 0, 20, 0)), 1);
  EXPECT_EQ(+holz->menge, 1);
}

TEST_F(WarenTest, RawMaterialsOfHumanBuyersGetTheSaleLimit) {
  struct Case {
    int prot, buyer_kind, ziel;
    uint8_t limit;
  };
  const Case cases[] = {
      {kHolz, 6, 42, 4}, {kWolle, 7, 278, 4}, {kHolz, 4, 42, 0}, {kRing, 6, 42, 0}, {kHolz, 6, 475, 0},
  };
  int slot = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prot * 1000 + c.buyer_kind * 10);
    Spieler* s = Person(slot++);
    Spieler* b = Person(slot++, c.buyer_kind);
    ObjekteINST* lager;
    Werkstatt(s, &lager);
    GebaeudeINST* gb = Werkstatt(b);
    ObjekteINST* z = Lager(gb->id, c.ziel);
    Ware(lager->id, c.prot, 5);
    EXPECT_EQ(Run(cm_RequestSellObjekt(z->id, lager->id, c.prot, 0, 2, 0)), 1);
    ObjekteINST* neu = Stack(z->id, c.prot);
    ASSERT_NE(neu, nullptr);
    EXPECT_EQ(+neu->kind_block[0], +c.limit);
  }
}

TEST_F(WarenTest, CartLoadStoragesCountForTheMarket) {
  Spieler* s = Person(1);
  Spieler* b = Person(2, 4, 100);
  ObjekteINST* lager;
  Werkstatt(s, &lager);
  GebaeudeINST* gb = Werkstatt(b);
  ObjekteINST* karren = Lager(gb->id, 477, 2, 2, 0);
  Ware(lager->id, kHolz, 10);
  EXPECT_EQ(Run(cm_RequestSellObjekt(karren->id, lager->id, kHolz, 0, 4, 3)), 1);
  EXPECT_EQ(+Markt(kHolz)->in_karren, 4);
  EXPECT_EQ(Menge(karren->id, kHolz), 4);  // a cart keeps no unit
  // Out of the load storage to nobody, priced: counted as sold by the market.
  EXPECT_EQ(Run(cm_RequestSellObjekt(-1, karren->id, kHolz, 0, 4, 3)), 1);
  EXPECT_EQ(+Markt(kHolz)->aus_karren, 4);
  EXPECT_EQ(Stack(karren->id, kHolz), nullptr);
  // Without a price nothing is counted; a full load storage refuses.
  Ware(lager->id, kEisen, 40);
  EXPECT_EQ(Run(cm_RequestSellObjekt(karren->id, lager->id, kEisen, 0, 21, 0)), 2);  // 20 per slot
  EXPECT_EQ(Run(cm_RequestSellObjekt(karren->id, lager->id, kEisen, 0, 20, 0)), 1);
  EXPECT_EQ(+Markt(kEisen)->in_karren, 0);
}

TEST_F(WarenTest, RoomsMoveBetweenBuildings) {
  Spieler* s = Person(1);
  Spieler* b = Person(2);
  GebaeudeINST* gs = Werkstatt(s);
  GebaeudeINST* gb = Werkstatt(b);
  const int vorher = gm_ObjectCount;
  ASSERT_NE(Stack(gs->id, kRaum), nullptr);
  // Into a person a room cannot go: refused before anything changes.
  EXPECT_EQ(Run(cm_RequestSellObjekt(b->id, gs->id, kRaum, 0, 1, 0)), 2);
  EXPECT_NE(Stack(gs->id, kRaum), nullptr);
  EXPECT_EQ(gm_ObjectCount, vorher);
  // Nor into a store: a new room needs a building, and the source keeps its room.
  ObjekteINST* fern = Lager(gb->id, 475);
  EXPECT_EQ(Run(cm_RequestSellObjekt(fern->id, gs->id, kRaum, 0, 1, 0)), 2);
  EXPECT_NE(Stack(gs->id, kRaum), nullptr);
  EXPECT_TRUE(Ids(fern->id).empty());
  EXPECT_EQ(gm_ObjectCount, vorher + 1);
  // A room held by a person: taking it out needs a building, so the person
  // keeps it and nothing arrives.
  ObjekteINST* lose = Ware(s->id, kRaum, 1);
  EXPECT_EQ(Run(cm_RequestSellObjekt(gb->id, s->id, kRaum, 0, 1, 0)), 2);
  EXPECT_EQ(+lose->menge, 1);
  EXPECT_EQ(Stack(s->id, kRaum), lose);
  EXPECT_EQ(Menge(gb->id, kRaum), 1);
  EXPECT_EQ(Run(cm_RequestKillObjekt(s->id, -1, lose->id)), 1);
  // Building to building: the room and its storage leave, a new room comes.
  const std::vector<int32_t> vor_b = Ids(gb->id);
  const int r = cm_RequestSellObjekt(gb->id, gs->id, kRaum, 0, 1, 0);
  EXPECT_EQ(Run(r), 1);
  EXPECT_EQ(Stack(gs->id, kRaum), nullptr);
  const std::vector<int32_t> nach_b = Ids(gb->id);
  ASSERT_EQ(nach_b.size(), vor_b.size());  // the existing room grew
  EXPECT_EQ(Menge(gb->id, kRaum), 2);
  EXPECT_EQ(gm_ObjectCount, vorher + 1 - 2);  // the sold room and its storage area
  // A building without that room gets a new one (its prototype lists no
  // fixed objects for it).
  GebaeudeINST* hof = gm_AllocGebaeude(2, s->slot);
  ASSERT_NE(hof, nullptr);
  const int vor_hof = gm_ObjectCount;
  EXPECT_EQ(Run(cm_RequestSellObjekt(gb->id, hof->id, 21, 0, 1, 0)), 1);
  ObjekteINST* halle = Stack(gb->id, 21);
  ASSERT_NE(halle, nullptr);
  EXPECT_EQ(+halle->menge, 1);
  EXPECT_EQ(cm_LastObject, +halle->id);
  EXPECT_EQ(gm_ObjectCount, vor_hof - 1);  // the hall left with its storage; the new one holds none
}

TEST_F(WarenTest, TheLastObjectServesAPlaceholder) {
  Spieler* s = Person(1);
  Spieler* b = Person(2);
  ObjekteINST* lager;
  Werkstatt(s, &lager);
  Ware(lager->id, kRing, 4);
  const int r1 = cm_RequestSellObjekt(b->id, lager->id, kRing, 0, 1, 0);
  const int r2 = cm_RequestKillObjekt(b->id, -1, -4);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r1), 1);
  EXPECT_EQ(cm_GetRequestStatus(r2), 1);
  EXPECT_EQ(Stack(b->id, kRing), nullptr);
  EXPECT_EQ(cm_GetRequestResult(r2), 0u);
}

TEST_F(WarenTest, TheLocalPlayersSaleShowsAndSounds) {
  Spieler* s = Person(1, 6);
  Spieler* b = Person(2, 4, 100);
  ObjekteINST* lager;
  ObjekteINST* ziel;
  Werkstatt(s, &lager);
  Werkstatt(b, &ziel);
  Ware(lager->id, kHolz, 10);
  EXPECT_EQ(Run(cm_RequestSellObjekt(ziel->id, lager->id, kHolz, 0, 2, 0)), 1);  // no price
  EXPECT_TRUE(StatusCalls().empty());
  EXPECT_EQ(Run(cm_RequestSellObjekt(ziel->id, lager->id, kHolz, 0, 2, 9)), 1);
  ASSERT_EQ(StatusCalls().size(), 1u);
  EXPECT_EQ(StatusCalls()[0].text, 1078 + 14 * kWerkstatt);
  EXPECT_EQ(StatusCalls()[0].preis, 9);
  EXPECT_EQ(StatusCalls()[0].menge, 2);
  ASSERT_EQ(Samples().size(), 1u);
  EXPECT_EQ(Samples()[0], "RollenKurz_s_01/1/127/63");
  // Another seller's sale is silent.
  s->playermode = 7;
  EXPECT_EQ(Run(cm_RequestSellObjekt(ziel->id, lager->id, kHolz, 0, 2, 9)), 1);
  EXPECT_EQ(StatusCalls().size(), 1u);
  EXPECT_EQ(Samples().size(), 1u);
  // Without hooks nothing is called.
  cm_WarenHk = cm_WarenHooks{};
  s->playermode = 6;
  EXPECT_EQ(Run(cm_RequestSellObjekt(ziel->id, lager->id, kHolz, 0, 1, 9)), 1);
}

TEST_F(WarenTest, SaleFailuresChangeNothing) {
  Spieler* s = Person(1, 4, 10);
  Spieler* b = Person(2, 4, 10);
  ObjekteINST* lager;
  ObjekteINST* voll;
  Werkstatt(s, &lager);
  GebaeudeINST* gb = Werkstatt(b, &voll);
  ObjekteINST* fern = Lager(gb->id, 475);
  Ware(lager->id, kHolz, 10);
  Ware(lager->id, kRing, 10);
  Ware(voll->id, kEisen, 1);
  Ware(voll->id, kWolle, 1);  // both raw-material slots are taken
  const struct {
    const char* was;
    int32_t ziel, quelle;
    int prot;
    int32_t menge, preis;
  } cases[] = {
      {"unknown source", fern->id, 7654321, kHolz, 1, 0},
      {"unknown destination", 7654321, lager->id, kHolz, 1, 0},
      {"missing stack", fern->id, lager->id, kTisch, 1, 0},
      {"only the kept unit too many", fern->id, lager->id, kHolz, 10, 0},
      {"no free slot", voll->id, lager->id, kHolz, 1, 0},
      {"buyer cannot pay", fern->id, lager->id, kHolz, 2, 6},
      {"a person cannot carry raw materials", b->id, lager->id, kHolz, 1, 0},
      {"a person pays too", b->id, lager->id, kRing, 3, 4},
  };
  // Money split over two objects: the payment takes from the first only, so
  // a price that only both cover is refused before anything moves.
  Ware(b->id, kTaler, 5);
  ASSERT_EQ(Geld(b), 15);
  {
    const int objekte = gm_ObjectCount;
    EXPECT_EQ(Run(cm_RequestSellObjekt(fern->id, lager->id, kHolz, 0, 1, 12)), 2);
    EXPECT_EQ(Menge(lager->id, kHolz), 10);
    EXPECT_EQ(Geld(s), 10);
    EXPECT_EQ(Geld(b), 15);
    EXPECT_EQ(gm_ObjectCount, objekte);
  }
  EXPECT_EQ(Run(cm_RequestKillObjekt(b->id, -1, -4)), 2);  // nothing was created
  gm_SubObjekt(b->id, kTaler, 10);
  gm_SubObjekt(b->id, kTaler, 5);
  gm_AddObjekt(b->id, kTaler, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.was);
    const int objekte = gm_ObjectCount;
    EXPECT_EQ(Run(cm_RequestSellObjekt(c.ziel, c.quelle, c.prot, 0, c.menge, c.preis)), 2);
    EXPECT_EQ(Menge(lager->id, kHolz), 10);
    EXPECT_EQ(Menge(lager->id, kRing), 10);
    EXPECT_EQ(Geld(s), 10);
    EXPECT_EQ(Geld(b), 10);
    EXPECT_EQ(gm_ObjectCount, objekte);
    EXPECT_TRUE(Ids(fern->id).empty());
  }
}

// ---- production ----------------------------------------------------------------

TEST_F(WarenTest, ProductionWithAMissingRawMaterial) {
  Spieler* s = Person(1);
  ObjekteINST* lager;
  Werkstatt(s, &lager);
  Ware(lager->id, kHolz, 10);
  const int r = cm_RequestProdObjekt(lager->id, kTisch, 2);
  EXPECT_EQ(Run(r), 2);
  EXPECT_EQ(cm_GetRequestResultKind(r), 8);
  EXPECT_EQ(Menge(lager->id, kHolz), 10);
  EXPECT_EQ(Stack(lager->id, kTisch), nullptr);
  // Nothing requested, or less than nothing: nothing produced either.
  Ware(lager->id, kEisen, 5);
  for (int steps : {0, -3}) {
    const int q = cm_RequestProdObjekt(lager->id, kTisch, steps);
    EXPECT_EQ(Run(q), 2);
    EXPECT_EQ(cm_GetRequestResultKind(q), 8);
    EXPECT_EQ(Menge(lager->id, kHolz), 10);
  }
}

TEST_F(WarenTest, ProductionTakesRawMaterialsAndCounts) {
  Spieler* s = Kopf(1, 6);
  ObjekteINST* lager;
  GebaeudeINST* g = Werkstatt(s, &lager);
  ObjekteINST* holz = Ware(lager->id, kHolz, 7);   // 6 usable: 3 steps
  ObjekteINST* eisen = Ware(lager->id, kEisen, 5);  // 4 usable: 4 steps
  const int r = cm_RequestProdObjekt(lager->id, kTisch, 5);
  EXPECT_EQ(Run(r), 1);
  EXPECT_EQ(Menge(lager->id, kHolz), 1);
  EXPECT_EQ(Menge(lager->id, kEisen), 2);
  ObjekteINST* tisch = Stack(lager->id, kTisch);
  ASSERT_NE(tisch, nullptr);
  EXPECT_EQ(+tisch->menge, 4);  // 3 and the kept unit
  EXPECT_EQ(+tisch->kind_block[0], 0);  // not a raw material
  EXPECT_EQ(cm_GetRequestResultKind(r), 3);
  EXPECT_EQ(cm_GetRequestResult(r), gm_ObjHandle(tisch));
  EXPECT_EQ(+Markt(kTisch)->produziert, 3);
  EXPECT_EQ(+Markt(kHolz)->verbraucht, 3);
  EXPECT_EQ(+Markt(kEisen)->verbraucht, 3);
  const int32_t wert = static_cast<int32_t>(eval_ObjektPreis2Credits(kTisch, 100) * 3);
  EXPECT_GT(wert, 0);
  EXPECT_EQ(+g->v77[kGebProd], wert);
  EXPECT_EQ(+gm_Dynastien[0].werte[kDynProd], wert);
  // The storage's room limits the steps: 40 per slot.
  holz->menge = 101;
  eisen->menge = 101;
  tisch->menge = 38;  // 37 usable: 3 fit
  EXPECT_EQ(Run(cm_RequestProdObjekt(lager->id, kTisch, 10)), 1);
  EXPECT_EQ(+tisch->menge, 41);
}

TEST_F(WarenTest, ProductionOfARawMaterialForAHuman) {
  gm_fixture::Obj(14, 23, "Kohle");
  lpObjektePROT[14].zutaten[0] = kHolz;
  lpObjektePROT[14].mengen[0] = 1;
  lpObjektePROT[14].charge = 2;
  Spieler* s = Person(1, 7);
  ObjekteINST* lager;
  Werkstatt(s, &lager);
  Ware(lager->id, kHolz, 4);
  EXPECT_EQ(Run(cm_RequestProdObjekt(lager->id, 14, 9)), 1);
  EXPECT_EQ(Menge(lager->id, kHolz), 1);
  EXPECT_EQ(Menge(lager->id, 14), 7);  // 3 steps of 2, and the kept unit
  EXPECT_EQ(Stack(lager->id, 14)->kind_block[0], 4);
  // Only storage areas produce.
  GebaeudeINST* g = gm_GetGebaeudeByID(lager->root);
  ObjekteINST* fern = Lager(g->id, 475);
  Ware(fern->id, kHolz, 10);
  EXPECT_EQ(Run(cm_RequestProdObjekt(fern->id, 14, 1)), 2);
}

TEST_F(WarenTest, AFullObjectTableLosesNothing) {
  Spieler* s = Person(1, 4, 100);
  Spieler* b = Person(2);
  ObjekteINST* lager;
  GebaeudeINST* gb = Werkstatt(b);
  Werkstatt(s, &lager);
  ObjekteINST* fern = Lager(gb->id, 475);
  ObjekteINST* holz = Ware(lager->id, kHolz, 10);
  ObjekteINST* eisen = Ware(lager->id, kEisen, 10);
  // Every free slot taken by an object outside any list.
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i) {
    ObjekteINST& o = lpObjekteINST[i];
    if (o.prot) continue;
    o.prot = kRing;
    o.id = gm_IdCounter++;
    o.parent = o.root = -1;
    ++gm_ObjectCount;
  }
  ASSERT_EQ(gm_FindFreeObjektSlot(), nullptr);
  // Money to a person without money: the source keeps it.
  EXPECT_EQ(Run(cm_RequestMoveCredits(b->id, s->id, 0, 40)), 2);
  EXPECT_EQ(Geld(s), 100);
  // All of it: the emptied money object makes room for the new one.
  EXPECT_EQ(Run(cm_RequestMoveCredits(b->id, s->id, 0, 100)), 1);
  EXPECT_EQ(Geld(b), 100);
  // Goods into a store without that good: the source keeps them.
  EXPECT_EQ(Run(cm_RequestSellObjekt(fern->id, lager->id, kHolz, 0, 3, 0)), 2);
  EXPECT_EQ(+holz->menge, 10);
  // A new product needs a slot: nothing is taken.
  const int r = cm_RequestProdObjekt(lager->id, kTisch, 2);
  EXPECT_EQ(Run(r), 2);
  EXPECT_EQ(cm_GetRequestResultKind(r), 6);
  EXPECT_EQ(+holz->menge, 10);
  EXPECT_EQ(+eisen->menge, 10);
}

// ---- objects ---------------------------------------------------------------------

TEST_F(WarenTest, MoveObjektPutsItFirst) {
  Spieler* s = Person(1);
  Spieler* b = Person(2);
  ObjekteINST* a = Ware(b->id, kRing, 1);
  ObjekteINST* c = Ware(b->id, kTisch, 1);
  ObjekteINST* x = Ware(s->id, kHolz, 3);
  EXPECT_EQ(Run(cm_RequestMoveObjekt(b->id, s->id, x->id)), 1);
  EXPECT_EQ(Ids(b->id), (std::vector<int32_t>{x->id, a->id, c->id}));
  EXPECT_TRUE(Ids(s->id).empty());
  EXPECT_EQ(+x->parent, +b->id);
  // Unknown owners and an object not in the source fail.
  EXPECT_EQ(Run(cm_RequestMoveObjekt(b->id, 999999, x->id)), 2);
  EXPECT_EQ(Run(cm_RequestMoveObjekt(999999, b->id, x->id)), 2);
  EXPECT_EQ(Run(cm_RequestMoveObjekt(s->id, s->id, x->id)), 2);
  // From the middle of a list.
  EXPECT_EQ(Run(cm_RequestMoveObjekt(s->id, b->id, a->id)), 1);
  EXPECT_EQ(Ids(b->id), (std::vector<int32_t>{x->id, c->id}));
  EXPECT_EQ(Ids(s->id), (std::vector<int32_t>{a->id}));
}

TEST_F(WarenTest, AnObjectCannotMoveIntoItself) {
  LogFiles logs;
  Spieler* s = Person(1);
  ObjekteINST* lager;
  GebaeudeINST* g = Werkstatt(s, &lager);
  ObjekteINST* raum = Stack(g->id, kRaum);
  ASSERT_NE(raum, nullptr);
  const std::vector<int32_t> vorher = Ids(g->id);
  EXPECT_EQ(Run(cm_RequestMoveObjekt(lager->id, g->id, raum->id)), 2);
  EXPECT_EQ(Run(cm_RequestMoveObjekt(raum->id, g->id, raum->id)), 2);
  EXPECT_EQ(Ids(g->id), vorher);
  EXPECT_EQ(+raum->parent, +g->id);
  EXPECT_NE(LogFiles::Text().find("object moved into itself"), std::string::npos);
}

TEST_F(WarenTest, KillObjektFromContainersAndRooms) {
  Spieler* s = Person(1);
  ObjekteINST* lager;
  GebaeudeINST* g = Werkstatt(s, &lager);
  ObjekteINST* raum = Stack(g->id, kRaum);
  ObjekteINST* ring = Ware(s->id, kRing, 1);
  ObjekteINST* tisch = Ware(raum->id, kTisch, 1);
  ObjekteINST* holz = Ware(lager->id, kHolz, 5);
  const int objekte = gm_ObjectCount;
  EXPECT_EQ(Run(cm_RequestKillObjekt(999999, -1, ring->id)), 2);   // unknown owner
  EXPECT_EQ(Run(cm_RequestKillObjekt(g->id, 999999, tisch->id)), 2);  // unknown room
  EXPECT_EQ(Run(cm_RequestKillObjekt(g->id, -1, tisch->id)), 2);   // not in the contents
  EXPECT_EQ(gm_ObjectCount, objekte);
  EXPECT_EQ(Run(cm_RequestKillObjekt(s->id, -1, ring->id)), 1);
  EXPECT_EQ(Run(cm_RequestKillObjekt(g->id, raum->id, tisch->id)), 1);
  // A room below the building's rooms: the storage found through the tree.
  EXPECT_EQ(Run(cm_RequestKillObjekt(g->id, lager->id, holz->id)), 1);
  EXPECT_EQ(Run(cm_RequestKillObjekt(lager->root, -1, raum->id)), 1);  // the room with its storage
  EXPECT_EQ(gm_ObjectCount, objekte - 5);
}

TEST_F(WarenTest, ClearLagerslotTakesTheKeptUnit) {
  Spieler* s = Person(1);
  ObjekteINST* lager;
  GebaeudeINST* g = Werkstatt(s, &lager);
  Ware(lager->id, kHolz, 1);
  Ware(lager->id, kEisen, 2);
  EXPECT_EQ(Run(cm_RequestClearLagerslot(lager->id, kEisen)), 2);
  EXPECT_EQ(Run(cm_RequestClearLagerslot(lager->id, kTisch)), 2);
  EXPECT_EQ(Run(cm_RequestClearLagerslot(lager->id, kHolz)), 1);
  EXPECT_EQ(Stack(lager->id, kHolz), nullptr);
  EXPECT_EQ(Menge(lager->id, kEisen), 2);
  ObjekteINST* fern = Lager(g->id, 475);
  Ware(fern->id, kHolz, 1);
  EXPECT_EQ(Run(cm_RequestClearLagerslot(fern->id, kHolz)), 2);
  ObjekteINST* stand = Lager(g->id, 278);
  Ware(stand->id, kHolz, 1);
  EXPECT_EQ(Run(cm_RequestClearLagerslot(stand->id, kHolz)), 1);
}

TEST_F(WarenTest, CreateObjektWithItsState) {
  Spieler* s = Person(1);
  cm_Command c = Blank(cmdt_CREATE_OBJEKT);
  cm_Set32(&c, 16, s->id);
  cm_Set16(&c, 20, kRing);
  for (int i = 0; i < 28; ++i) cm_Set8(&c, 22 + i, static_cast<uint8_t>(i + 1));
  cm_Set16(&c, 50, 0xBEEF);
  cm_Set8(&c, 52, 0x7A);
  EXPECT_EQ(Run(Raw(c)), 1);
  ObjekteINST* o = Stack(s->id, kRing);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(+o->menge, 1);
  EXPECT_EQ(cm_LastObject, +o->id);
  for (int i = 0; i < 28; ++i) EXPECT_EQ(+o->kind_block[i], i + 1);
  EXPECT_EQ(o->kind_block[28] | o->kind_block[29] << 8, 0xBEEF);
  EXPECT_EQ(+o->kind_block[30], 0x7A);
  cm_Set32(&c, 16, 999999);  // no such container
  EXPECT_EQ(Run(Raw(c)), 2);
}

TEST_F(WarenTest, SermonTopic) {
  Spieler* s = Person(1);
  const uint8_t thema[CM_THEMA_BYTES] = {'A', 'B', 'C', 'D', 'E', 'F', 'G'};
  const int r = cm_RequestAllocThemaPredigt(s->id, thema);
  EXPECT_EQ(Run(r), 1);
  ObjekteINST* o = Stack(s->id, 437);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(+o->status, 0x40);
  EXPECT_EQ(std::memcmp(o->kind_block, "ABCDEF", 6), 0);
  EXPECT_EQ(+o->kind_block[6], 0);
  EXPECT_EQ(cm_GetRequestResultKind(r), 3);
  EXPECT_EQ(cm_GetRequestResult(r), gm_ObjHandle(o));
  EXPECT_EQ(cm_LastObject, +o->id);
  EXPECT_EQ(Run(cm_RequestAllocThemaPredigt(999999, thema)), 2);
}

TEST_F(WarenTest, TheStampedIdCounterCountsOnlyNetworked) {
  Spieler* s = Person(1);
  cm_Command c = Msg(cmdt_ALLOC_THEMA_PREDIGT, 1);
  cm_Set32(&c, 16, 50000);
  cm_Set32(&c, 20, s->id);
  // Alone the field is ignored.
  const int32_t zaehler = gm_IdCounter;
  ASSERT_EQ(cm_QueueForExecution(&c), 0);
  cm_ExecCommand();
  EXPECT_EQ(+Stack(s->id, 437)->id, zaehler);
  // Networked the host's counter is taken.
  nt_Socket = 12345;  // a connection is open; nothing is sent or received here
  c.Count = 2;
  ASSERT_EQ(cm_QueueForExecution(&c), 0);
  cm_ExecCommand();
  nt_Socket = -1;
  EXPECT_EQ(cm_LastObject, 50000);
  EXPECT_EQ(gm_IdCounter, 50001);
}

// ---- market, town statistics, spying -------------------------------------------

TEST_F(WarenTest, MarketEntriesSetAndChanged) {
  MarktEintrag neu = *Markt(kTisch);
  neu.angeboten = 1;
  neu.preis = 123.5f;
  neu.stand_raum = 147;
  neu.reserviert[31] = 9;
  EXPECT_EQ(Run(cm_RequestSetMarktEintrag(0, &neu)), 1);
  EXPECT_EQ(std::memcmp(Markt(kTisch), &neu, sizeof neu), 0);
  // Another town's block is its own.
  gm_Maerkte[4].eintrag[5].prot = kTisch;
  EXPECT_EQ(Run(cm_RequestSetMarktEintrag(4, &neu)), 1);
  EXPECT_EQ(+gm_Maerkte[4].eintrag[5].preis, 123.5f);
  // A good the town does not trade.
  MarktEintrag fremd = neu;
  fremd.prot = kWolle;
  EXPECT_EQ(Run(cm_RequestSetMarktEintrag(0, &fremd)), 2);

  // Differences: the three counts and four floats travel, the rest stays.
  MarktEintrag* e = Markt(kHolz);
  e->produziert = 5;
  e->aus_karren = 2;
  e->ziel = 10.0f;
  MarktEintrag ziel = *e;
  ziel.produziert = 8;
  ziel.verbraucht = -4;
  ziel.in_karren = 7;
  ziel.aus_karren = 99;  // not carried
  ziel.ziel = 12.5f;
  ziel.referenz = 3.0f;
  ziel.v44 = 1.25f;
  ziel.preis = 600.0f;
  ziel.angeboten = 1;    // not carried
  EXPECT_EQ(Run(cm_RequestChangeMarktEintrag(0, &ziel)), 1);
  EXPECT_EQ(+e->produziert, 8);
  EXPECT_EQ(+e->verbraucht, -4);
  EXPECT_EQ(+e->in_karren, 7);
  EXPECT_EQ(+e->aus_karren, 2);
  EXPECT_EQ(+e->ziel, 12.5f);
  EXPECT_EQ(+e->referenz, 3.0f);
  EXPECT_EQ(+e->v44, 1.25f);
  EXPECT_EQ(+e->preis, 600.0f);
  EXPECT_EQ(+e->angeboten, 0);
  EXPECT_EQ(cm_RequestChangeMarktEintrag(0, &fremd), -1);  // nothing to compare with
  // A change for an entry that vanished before it ran.
  const int r = cm_RequestChangeMarktEintrag(0, &ziel);
  e->prot = kWolle;
  EXPECT_EQ(Run(r), 2);
}

TEST_F(WarenTest, TownStatisticsGoToTheSimulation) {
  uint8_t rec[CM_STADTSTATISTIK_BYTES];
  for (int i = 0; i < CM_STADTSTATISTIK_BYTES; ++i) rec[i] = static_cast<uint8_t>(3 * i + 1);
  EXPECT_EQ(Run(cm_RequestSetStadtStatistik(rec)), 1);
  ASSERT_EQ(Statistiken().size(), 1u);
  EXPECT_EQ(Statistiken()[0], std::vector<uint8_t>(rec, rec + CM_STADTSTATISTIK_BYTES));
  cm_WarenHk.sim_SetStadtStatistik = nullptr;
  EXPECT_EQ(Run(cm_RequestSetStadtStatistik(rec)), 1);
}

TEST_F(WarenTest, TownStatisticsWithAValueThatIsNotFiniteAreRefused) {
  // The floats of the 58 bytes: values 0..3, the two populations, the mood
  // and the change per minute; the ints between them may hold anything.
  uint8_t rec[CM_STADTSTATISTIK_BYTES] = {};
  const uint32_t nan = 0x7FC00000u, inf = 0xFF800000u;
  for (int off : {0, 4, 8, 12, 20, 24, 36, 40})
    for (uint32_t bad : {nan, inf}) {
      uint8_t r[CM_STADTSTATISTIK_BYTES];
      std::memcpy(r, rec, sizeof r);
      std::memcpy(r + off, &bad, 4);
      EXPECT_EQ(Run(cm_RequestSetStadtStatistik(r)), 2) << off;
    }
  EXPECT_TRUE(Statistiken().empty());
  const uint32_t huge = 0x7F7FFFFFu;
  std::memcpy(rec + 16, &nan, 4);  // value 4, the citizens, is an int
  std::memcpy(rec + 24, &huge, 4);
  EXPECT_EQ(Run(cm_RequestSetStadtStatistik(rec)), 1);
  EXPECT_EQ(Statistiken().size(), 1u);
}

TEST_F(WarenTest, SpyingReportsGrowToAHundred) {
  Spieler* s = Person(1);
  GebaeudeINST* halter = Werkstatt(s);
  GebaeudeINST* ziel = Werkstatt(nullptr);
  GebaeudeINST* anderes = Werkstatt(nullptr);
  const uint8_t block[4] = {1, 2, 3, 4};
  EXPECT_EQ(Run(cm_RequestGebSpionage(halter->id, 11, 22, 33, 0x4455, ziel->id, block, 66, 7, 40)), 1);
  ObjekteINST* bericht = Stack(halter->id, 202);
  ASSERT_NE(bericht, nullptr);
  EXPECT_EQ(cm_LastObject, +bericht->id);
  const uint8_t* kb = bericht->kind_block;
  EXPECT_EQ(gm_KBInt(kb, 1), 11);
  EXPECT_EQ(gm_KBInt(kb, 2), 22);
  EXPECT_EQ(gm_KBInt(kb, 3), 33);
  EXPECT_EQ(gm_KBInt(kb, 4), +ziel->id);
  EXPECT_EQ(gm_KBInt(kb, 5), 66);
  EXPECT_EQ(std::memcmp(kb + 20, block, 4), 0);
  EXPECT_EQ(kb[24] | kb[25] << 8, 0x4455);
  EXPECT_EQ(kb[26], 7);
  EXPECT_EQ(kb[27], 40);
  // The same report grows, capped at 100; another building gets its own.
  const int objekte = gm_ObjectCount;
  EXPECT_EQ(Run(cm_RequestGebSpionage(halter->id, 1, 2, 3, 4, ziel->id, block, 5, 6, 70)), 1);
  EXPECT_EQ(gm_ObjectCount, objekte);
  EXPECT_EQ(kb[27], 100);
  EXPECT_EQ(gm_KBInt(kb, 1), 1);
  EXPECT_EQ(Run(cm_RequestGebSpionage(halter->id, 1, 2, 3, 4, anderes->id, block, 5, 6, 10)), 1);
  EXPECT_EQ(gm_ObjectCount, objekte + 1);
  EXPECT_EQ(kb[27], 100);
  // Both buildings must exist.
  EXPECT_EQ(Run(cm_RequestGebSpionage(halter->id, 1, 2, 3, 4, 999999, block, 5, 6, 10)), 2);
  EXPECT_EQ(Run(cm_RequestGebSpionage(999999, 1, 2, 3, 4, ziel->id, block, 5, 6, 10)), 2);
  EXPECT_EQ(gm_ObjectCount, objekte + 1);
}

// ---- payloads a peer could send -----------------------------------------------

TEST_F(WarenTest, BadPayloadsAreRejectedAndLogged) {
  LogFiles logs;
  Spieler* s = Person(1, 4, 100);
  Spieler* b = Person(2, 4, 100);
  ObjekteINST* lager;
  GebaeudeINST* g = Werkstatt(s, &lager);
  Ware(lager->id, kHolz, 10);
  const MarktEintrag eintrag = *Markt(kHolz);

  auto geld = [&](uint8_t type, int town, int32_t betrag) {
    cm_Command c = Blank(type);
    cm_Set32(&c, 16, b->id);
    cm_Set32(&c, 20, s->id);
    cm_Set8(&c, 28, static_cast<uint8_t>(town));
    cm_Set32(&c, 29, betrag);
    return c;
  };
  auto verkauf = [&](int prot, int town, int32_t menge, int32_t preis) {
    cm_Command c = Blank(cmdt_SELL_OBJEKT);
    cm_Set32(&c, 16, b->id);
    cm_Set32(&c, 20, lager->id);
    cm_Set16(&c, 24, static_cast<uint16_t>(prot));
    cm_Set8(&c, 30, static_cast<uint8_t>(town));
    cm_Set32(&c, 31, menge);
    cm_Set32(&c, 35, preis);
    return c;
  };
  auto markt = [&](uint8_t type, int town, int prot) {
    cm_Command c = Blank(type);
    if (type == cmdt_SET_MARKT_EINTRAG) std::memcpy(c.Data + 1, &eintrag, sizeof eintrag);
    cm_Set8(&c, 16, static_cast<uint8_t>(town));
    cm_Set16(&c, 17, static_cast<uint16_t>(prot));
    cm_Set32(&c, 19, 5);
    return c;
  };
  auto prot_at = [&](uint8_t type, int32_t id, int off, int prot) {
    cm_Command c = Blank(type);
    cm_Set32(&c, 16, id);
    cm_Set16(&c, off, static_cast<uint16_t>(prot));
    return c;
  };
  const struct {
    const char* was;
    cm_Command c;
  } cases[] = {
      {"currency", geld(cmdt_MOVE_CREDITS, 5, 10)},
      {"currency", geld(cmdt_MOVE_CREDITS, 4, 10)},  // the fifth market has no town record
      {"currency", geld(cmdt_MOVE_CREDITS_UNCHECKED, 200, 10)},
      {"negative amount", geld(cmdt_MOVE_CREDITS, 0, -10)},
      {"object prototype", verkauf(0, 0, 1, 0)},
      {"object prototype", verkauf(731, 0, 1, 0)},
      {"town index", verkauf(kHolz, 5, 1, 0)},
      {"negative quantity", verkauf(kHolz, 0, -1, 0)},
      {"negative price", verkauf(kHolz, 0, 1, -1)},
      {"money range", verkauf(kHolz, 0, 2, 0x7FFFFFFF)},
      {"currency", verkauf(kHolz, 4, 1, 1)},
      {"object prototype", prot_at(cmdt_PROD_OBJEKT, lager->id, 20, 731)},
      {"object prototype", prot_at(cmdt_CLEAR_LAGERSLOT, lager->id, 20, 0)},
      {"object prototype", prot_at(cmdt_CREATE_OBJEKT, s->id, 20, 9999)},
      {"town index", markt(cmdt_SET_MARKT_EINTRAG, 5, kHolz)},
      {"object prototype", markt(cmdt_SET_MARKT_EINTRAG, 0, 0)},
      {"town index", markt(cmdt_CHANGE_MARKT_EINTRAG, 7, kHolz)},
      {"object prototype", markt(cmdt_CHANGE_MARKT_EINTRAG, 0, 731)},
  };
  const int objekte = gm_ObjectCount;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.was) + " type " + std::to_string(c.c.Type));
    const size_t vorher = LogFiles::Text().size();
    EXPECT_EQ(Run(Raw(c.c)), 2);
    const std::string neu = LogFiles::Text().substr(vorher);
    EXPECT_NE(neu.find("rejected"), std::string::npos) << neu;
    EXPECT_NE(neu.find(c.was), std::string::npos) << neu;
    EXPECT_EQ(Geld(s), 100);
    EXPECT_EQ(Geld(b), 100);
    EXPECT_EQ(Menge(lager->id, kHolz), 10);
    EXPECT_EQ(gm_ObjectCount, objekte);
    EXPECT_EQ(std::memcmp(Markt(kHolz), &eintrag, sizeof eintrag), 0);
  }
  // The checks of a transaction refuse them too.
  cm_BeginTransaction("t");
  const int r = Raw(verkauf(kHolz, 0, -1, 0));
  const int q = Raw(geld(cmdt_MOVE_CREDITS, 0, -10));
  cm_EndTransaction("t");
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 2);
  EXPECT_EQ(cm_GetRequestStatus(q), 2);
  // Requests refuse values their fields cannot hold.
  EXPECT_EQ(cm_RequestMoveCredits(b->id, s->id, 256, 1), -1);
  EXPECT_EQ(cm_RequestSellObjekt(b->id, s->id, 70000, 0, 1, 0), -1);
  EXPECT_EQ(cm_RequestProdObjekt(lager->id, -1, 1), -1);
  (void)g;
}
