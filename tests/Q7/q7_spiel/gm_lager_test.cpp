// Storage slots and capacity: per-slot capacity, free room, stock lists,
// cart loads and what a person may carry.
#include <gtest/gtest.h>

#include <cstring>

#include "gm_fixture.h"

using gm_fixture::Geb;
using gm_fixture::Obj;

namespace {

// Goods of the tests.
enum : int {
  kRaum = 50,       // a room (kind 2)
  kKarren = 60,     // a cart-like object that holds a load storage
  kHolz = 80,       // raw materials of kind 23
  kErz = 81,
  kWolle = 82,      // kind 37: raw, except in farms
  kWerkzeug = 90,   // finished goods / items of kind 8
  kStoff = 91,
  kKerze = 92,      // kind 12
  kFass = 93,       // kind 5: not an item
  kTaler = 95,      // money (kind 9)
};

ObjekteINST Storage(int prot, int level) {
  ObjekteINST o{};
  o.prot = static_cast<uint16_t>(prot);
  o.menge = level;
  return o;
}

struct GmLager : GmTest {
  GebaeudeINST* werkstatt = nullptr;
  ObjekteINST* lager = nullptr;  // storage area of the workshop

  void SetUp() override {
    GmTest::SetUp();
    for (Spieler& p : gm_Spieler) {
      p.slot = GM_FREE_SLOT;
      p.id = -1;
    }
    gm_IdCounter = 5000;
    Obj(253, 2, "ob_AUSSENBEREICH");
    Obj(kRaum, 2);
    Obj(42, 15);
    Obj(278, 15);
    Obj(475, 15);
    Obj(477, 15);
    Obj(kKarren, 29);
    for (int p : {kHolz, kErz}) Obj(p, 23);
    Obj(kWolle, 37);
    for (int p : {kWerkzeug, kStoff}) Obj(p, 8);
    Obj(kKerze, 12);
    Obj(kFass, 5);
    Obj(kTaler, 9);
    for (int p = 100; p < 140; ++p) Obj(p, 8);
    Obj(377, 8);
    Obj(378, 8);
    Geb(5, 8, {});   // workshop (class 1)
    Geb(6, 11, {});  // farm (class 2)
    werkstatt = Building(0, 900, 5);
    lager = StorageIn(werkstatt, 42, 2, 2, 2);
  }

  GebaeudeINST* Building(int slot, int32_t id, int prot) {
    GebaeudeINST& g = lpGebaeudeINST[slot];
    g.prot = static_cast<uint8_t>(prot);
    g.id = id;
    g.owner = g.possessor = 0xFFFF;
    EXPECT_NE(gm_AllocObjekt(id, 253, 1), nullptr);
    return &g;
  }
  // A storage in a room of the building, with its level and slot counts.
  ObjekteINST* StorageIn(GebaeudeINST* g, int prot, int level, int a, int b) {
    ObjekteINST* raum = gm_AllocObjekt(g->id, kRaum, 1);
    EXPECT_NE(raum, nullptr);
    if (!raum) return nullptr;
    ObjekteINST* s = gm_AllocObjekt(raum->id, prot, level);
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    s->kind_block[0] = static_cast<uint8_t>(a);
    s->kind_block[1] = static_cast<uint8_t>(b);
    return s;
  }
  ObjekteINST* Put(ObjekteINST* container, int prot, int menge) {
    ObjekteINST* o = gm_AllocObjekt(container->id, prot, menge);
    EXPECT_NE(o, nullptr);
    return o;
  }
  Spieler* Person(int slot, int32_t id, int kind) {
    Spieler& p = gm_Spieler[slot];
    p.slot = static_cast<uint16_t>(slot);
    p.id = id;
    p.playermode = static_cast<uint8_t>(kind);
    return &p;
  }
};

}  // namespace

TEST(GmLagerPlain, SlotCapacityByLevel) {
  const struct {
    int prot, level, want;
  } cases[] = {
      {42, 0, 0},   {42, 1, 20},  {42, 2, 40},   {42, 3, 80},  {42, 4, 80}, {42, 5, 100},
      {278, 3, 80}, {476, 6, 120}, {477, 0, 10}, {477, 1, 15}, {477, 3, 25},
  };
  for (const auto& c : cases) {
    ObjekteINST s = Storage(c.prot, c.level);
    EXPECT_EQ(gm_GetSlotKapazitaet(&s), c.want) << c.prot << " level " << c.level;
  }
  EXPECT_EQ(gm_GetSlotKapazitaet(nullptr), 0);
}

TEST(GmLagerPlain, UsableStockKeepsOneUnit) {
  ObjekteINST ware{};
  ware.menge = 40;
  for (int prot : {42, 278, 475, 476}) {
    ObjekteINST s = Storage(prot, 2);
    EXPECT_EQ(gm_GetLagerMenge(&s, &ware), 39) << prot;
  }
  for (int prot : {477, 255, 100}) {
    ObjekteINST s = Storage(prot, 2);
    EXPECT_EQ(gm_GetLagerMenge(&s, &ware), 40) << prot;
  }
  ObjekteINST s = Storage(42, 2);
  EXPECT_EQ(gm_GetLagerMenge(&s, nullptr), 0);
}

TEST_F(GmLager, StockOfAPrototypeIsADirectChild) {
  ObjekteINST* kiste = Put(lager, kWerkzeug, 12);
  Put(kiste, kStoff, 30);  // inside another good: not in the storage itself
  Put(lager, kHolz, 5);
  Put(lager, kHolz, 9);    // a second object of the same good: the first counts
  EXPECT_EQ(gm_GetLagerMengeVon(lager, kWerkzeug), 11);
  EXPECT_EQ(gm_GetLagerMengeVon(lager, kHolz), 4);
  EXPECT_EQ(gm_GetLagerMengeVon(lager, kStoff), 0);
  EXPECT_EQ(gm_GetLagerMengeVon(lager, kErz), 0);
  EXPECT_EQ(gm_GetLagerMengeVon(nullptr, kErz), 0);
}

TEST_F(GmLager, FreeRoomOfABuildingStorage) {
  // Level 2: 40 per slot; two slots for raw materials, two for the others.
  Put(lager, kHolz, 40);  // usable 39
  EXPECT_EQ(gm_eval_SlotVoll(lager, kHolz, 1), 1);
  EXPECT_EQ(gm_eval_SlotVoll(lager, kHolz, 25), 1);
  EXPECT_EQ(gm_eval_SlotVoll(lager, kHolz, 0), 0);
  Put(lager, kErz, 3);
  EXPECT_EQ(gm_eval_SlotVoll(lager, kErz, 100), 40 - 2);
  // Both raw slots taken: a third raw material finds none, kind 37 included.
  EXPECT_EQ(gm_eval_SlotVoll(lager, kWolle, 5), 0);
  // A finished good still has its own slots.
  EXPECT_EQ(gm_eval_SlotVoll(lager, kWerkzeug, 5), 5);
  EXPECT_EQ(gm_eval_SlotVoll(lager, kWerkzeug, 500), 40);
  Put(lager, kWerkzeug, 1);
  Put(lager, kStoff, 1);
  EXPECT_EQ(gm_eval_SlotVoll(lager, kKerze, 5), 0);
  // A level lowered under the stock leaves no room, never a negative amount.
  lager->menge = 1;  // 20 per slot
  EXPECT_EQ(gm_eval_SlotVoll(lager, kHolz, 5), 0);
  EXPECT_EQ(gm_eval_SlotVoll(lager, kWerkzeug, 5), 5);
}

TEST_F(GmLager, FarmsCountOnlyKind23AsRaw) {
  GebaeudeINST* hof = Building(1, 901, 6);
  ObjekteINST* s = StorageIn(hof, 42, 2, 1, 2);
  Put(s, kHolz, 5);
  // In the farm wool (kind 37) takes one of the other slots; in the workshop it
  // would need the raw slot.
  EXPECT_EQ(gm_eval_SlotVoll(s, kWolle, 7), 7);
  EXPECT_EQ(gm_eval_SlotVoll(s, kErz, 7), 0);
  lager->kind_block[0] = 1;
  Put(lager, kHolz, 5);
  EXPECT_EQ(gm_eval_SlotVoll(lager, kWolle, 7), 0);
}

TEST_F(GmLager, OtherStoragesCountAllGoodsAgainstSlotCountA) {
  ObjekteINST* fern = StorageIn(werkstatt, 475, 2, 2, 9);
  Put(fern, kHolz, 10);
  EXPECT_EQ(gm_eval_SlotVoll(fern, kWerkzeug, 5), 5);
  Put(fern, kWerkzeug, 10);
  EXPECT_EQ(gm_eval_SlotVoll(fern, kStoff, 5), 0);
  EXPECT_EQ(gm_eval_SlotVoll(fern, kWerkzeug, 50), 40 - 9);
  // A storage that lies in no building takes nothing.
  Spieler* p = Person(3, 7001, 4);
  ObjekteINST* tasche = gm_AllocObjekt(p->id, 42, 2);
  ASSERT_NE(tasche, nullptr);
  tasche->kind_block[0] = tasche->kind_block[1] = 5;
  EXPECT_EQ(gm_eval_SlotVoll(tasche, kWerkzeug, 5), 0);
}

TEST_F(GmLager, RoomOutsideTheBuildingRules) {
  ObjekteINST* s = StorageIn(werkstatt, 475, 2, 2, 0);
  Put(s, kHolz, 35);
  // The full quantity counts here (no unit kept back).
  EXPECT_EQ(gm_CalcLagerPlatz(s, kHolz, 10), 5);
  EXPECT_EQ(gm_CalcLagerPlatz(s, kHolz, 3), 3);
  EXPECT_EQ(gm_CalcLagerPlatz(s, kWerkzeug, 100), 40);
  Put(s, kWerkzeug, 50);  // more than a slot holds
  EXPECT_EQ(gm_CalcLagerPlatz(s, kWerkzeug, 10), 0);
  EXPECT_EQ(gm_CalcLagerPlatz(s, kStoff, 10), 0);  // slot count A reached
}

TEST_F(GmLager, StockListOfABuilding) {
  lager->kind_block[0] = 3;
  lager->kind_block[1] = 4;
  Put(lager, kHolz, 21);
  Put(lager, kWerkzeug, 8);
  Put(lager, kWolle, 2);
  Put(lager, kStoff, 1);
  gm_LagerListe l;
  ASSERT_EQ(gm_GetLagerBestand(werkstatt, &l, 1), 1);
  EXPECT_EQ(l.slots, 3);
  ASSERT_EQ(l.anzahl, 2);
  EXPECT_EQ(l.prot[0], kHolz);
  EXPECT_EQ(l.menge[0], 20);
  EXPECT_EQ(l.kapazitaet[0], 40);
  EXPECT_EQ(l.prot[1], kWolle);
  EXPECT_EQ(l.menge[1], 1);
  EXPECT_EQ(l.lager, lager);

  ASSERT_EQ(gm_GetLagerBestand(werkstatt, &l, 0), 1);
  EXPECT_EQ(l.slots, 4);
  ASSERT_EQ(l.anzahl, 2);
  EXPECT_EQ(l.prot[0], kWerkzeug);
  EXPECT_EQ(l.menge[0], 7);
  EXPECT_EQ(l.prot[1], kStoff);
  EXPECT_EQ(l.menge[1], 0);

  // The raw variant separates kind 23 from everything else.
  ASSERT_EQ(gm_GetLagerBestandRoh(werkstatt, &l, 1), 1);
  ASSERT_EQ(l.anzahl, 1);
  EXPECT_EQ(l.prot[0], kHolz);
  ASSERT_EQ(gm_GetLagerBestandRoh(werkstatt, &l, 0), 1);
  ASSERT_EQ(l.anzahl, 3);
  EXPECT_EQ(l.prot[0], kWerkzeug);
  EXPECT_EQ(l.prot[1], kWolle);
  EXPECT_EQ(l.prot[2], kStoff);
}

TEST_F(GmLager, StockListNeedsTheOutsideAreaAndAStorage) {
  gm_LagerListe l;
  GebaeudeINST& leer = lpGebaeudeINST[4];
  leer.prot = 5;
  leer.id = 903;
  ObjekteINST* raum = gm_AllocObjekt(903, kRaum, 1);
  ASSERT_NE(raum, nullptr);
  ObjekteINST* s = gm_AllocObjekt(raum->id, 42, 2);
  ASSERT_NE(s, nullptr);
  Put(s, kHolz, 3);
  EXPECT_EQ(gm_GetLagerBestand(&leer, &l, 1), 0);  // no outside area
  EXPECT_EQ(gm_GetLagerBestand(nullptr, &l, 1), 0);
  GebaeudeINST* ohne = Building(5, 904, 5);
  EXPECT_EQ(gm_GetLagerBestand(ohne, &l, 0), 0);  // no storage
  EXPECT_EQ(gm_GetLagerBestandRoh(ohne, &l, 0), 0);
}

TEST_F(GmLager, StockListOfAMarketStall) {
  GebaeudeINST* markt = Building(2, 902, 5);
  ObjekteINST* stand = StorageIn(markt, 278, 3, 12, 0);
  Put(stand, kHolz, 10);
  Put(stand, kWerkzeug, 4);
  gm_LagerListe l;
  EXPECT_EQ(gm_GetLagerBestand(markt, &l, 1), 0);  // raw materials only: none from a stall
  ASSERT_EQ(gm_GetLagerBestand(markt, &l, 0), 1);
  EXPECT_EQ(l.slots, 12);  // the larger of A and B
  ASSERT_EQ(l.anzahl, 2);  // every good
  EXPECT_EQ(l.menge[0], 9);
  EXPECT_EQ(l.menge[1], 3);
  EXPECT_EQ(l.kapazitaet[0], 80);
  EXPECT_EQ(l.lager, stand);
}

TEST_F(GmLager, StockListHoldsSixteenGoods) {
  // More goods than the list has places (the slot counts do not hold them).
  lager->kind_block[1] = 40;
  for (int p = 100; p < 120; ++p) Put(lager, p, 5);
  gm_LagerListe l;
  ASSERT_EQ(gm_GetLagerBestand(werkstatt, &l, 0), 1);
  EXPECT_EQ(l.anzahl, 16);
  EXPECT_EQ(l.prot[15], 115);
  EXPECT_EQ(l.lager, lager);
}

TEST_F(GmLager, CartLoad) {
  Obj(kHolz, 23);
  ObjekteINST* karren = Put(gm_Obj(werkstatt->inhalt), kKarren, 1);
  ASSERT_NE(karren, nullptr);
  gm_LagerListe l;
  EXPECT_EQ(gm_GetKarrenLadung(karren, &l), 0);  // no load storage yet
  ObjekteINST* ladung = Put(karren, 477, 3);
  ladung->kind_block[0] = 2;
  Put(ladung, kHolz, 20);
  Put(ladung, kWerkzeug, 4);
  ASSERT_EQ(gm_GetKarrenLadung(karren, &l), 1);
  EXPECT_EQ(l.slots, 2);
  ASSERT_EQ(l.anzahl, 2);
  EXPECT_EQ(l.prot[0], kHolz);
  EXPECT_EQ(l.menge[0], 20);  // a cart keeps nothing back
  EXPECT_EQ(l.kapazitaet[0], 25);
  EXPECT_EQ(l.prot[1], kWerkzeug);
  EXPECT_EQ(l.menge[1], 4);
  EXPECT_EQ(l.summe_kapazitaet, 50);
  EXPECT_EQ(l.summe_menge, 24);
  EXPECT_EQ(l.lager, ladung);
  EXPECT_EQ(gm_GetKarrenLadung(nullptr, &l), 0);
}

namespace {
int IsWaffe(int prot) { return prot == kStoff; }
}  // namespace

TEST_F(GmLager, WhatAPersonMayCarry) {
  gm_Svc.cmb_IsWaffe = IsWaffe;
  Spieler* npc = Person(10, 8000, 4);
  Spieler* mensch = Person(11, 8001, 6);
  Spieler* fern = Person(12, 8002, 7);
  Spieler* voll = Person(13, 8003, 4);
  Spieler* fuenf = Person(14, 8004, 4);
  Spieler* viel = Person(15, 8005, 4);
  auto put = [](Spieler* p, int prot, int menge) { EXPECT_NE(gm_AllocObjekt(p->id, prot, menge), nullptr); };
  put(npc, kWerkzeug, 2);
  put(npc, kKerze, 3);
  put(npc, kTaler, 500);
  for (int i = 0; i < 6; ++i) put(voll, 100 + i, 1);
  put(voll, kTaler, 10);
  for (int i = 0; i < 5; ++i) put(fuenf, 100 + i, 1);
  put(fuenf, kTaler, 10);  // money is no kind of item
  put(viel, kWerkzeug, 5);
  const struct {
    Spieler* p;
    int prot, wanted, want;
    const char* what;
  } cases[] = {
      {npc, kTaler, 100000, 100000, "money without limit"},
      {nullptr, kTaler, 50, 50, "money for anyone"},
      {npc, kWerkzeug, 1, 1, "holding 2, one more"},
      {npc, kWerkzeug, 2, 1, "holding 2, at most 3"},
      {npc, kWerkzeug, 0, 0, "nothing wanted"},
      {npc, kKerze, 1, 0, "holding 3"},
      {viel, kWerkzeug, 1, 0, "holding 5"},
      {npc, kStoff, 2, 2, "a weapon for a computer person"},
      {mensch, kStoff, 1, 0, "no weapons for the local player"},
      {fern, kStoff, 1, 0, "no weapons for a remote player"},
      {mensch, kWerkzeug, 5, 3, "a new item: at most 3"},
      {mensch, kKerze, -2, 0, "never below 0"},
      {mensch, kFass, 1, 0, "not an item kind"},
      {mensch, kHolz, 1, 0, "raw materials are not carried"},
      {mensch, 377, 1, 0, "prototype 377"},
      {npc, 378, 1, 0, "prototype 378"},
      {voll, 110, 1, 0, "six kinds of items"},
      {voll, 100, 1, 1, "six kinds, one of them again"},
      {voll, kTaler, 7, 7, "six kinds, money"},
      {fuenf, 110, 2, 2, "five kinds and money"},
      {nullptr, kWerkzeug, 1, 0, "no person"},
  };
  for (const auto& c : cases) EXPECT_EQ(gm_CalcTragbareMenge(c.p, c.prot, c.wanted), c.want) << c.what;
  // Without the weapon table nothing counts as a weapon.
  gm_Svc.cmb_IsWaffe = nullptr;
  EXPECT_EQ(gm_CalcTragbareMenge(mensch, kStoff, 1), 1);
}
