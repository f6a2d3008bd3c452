// Savegames round-trip exactly: a model driven through thousands of random
// commands saves, loads and saves the same bytes; and what the loader
// refuses (results naming freed slots, a person of id 0) is never written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_gunst.h"
#include "ls_fixture.h"
#include "ls_intern.h"
#include "plt.h"

namespace {

using ls_fixture::Inflated;
using ls_fixture::kGeld;
using ls_fixture::kKarren;
using ls_fixture::kLager;
using ls_fixture::kRaum;
using ls_fixture::kWare;

// Saves, loads and saves again; the two files' bytes.
void SaveLoadSave(std::vector<uint8_t>* first, std::vector<uint8_t>* second) {
  // A failed ASSERT leaves only this helper, not the test that called it. Both vectors then stay
  // empty, which is why the callers check first.empty() before they compare.
  ASSERT_EQ(ls_SaveGame("first.sav", "Rund", LS_FLAG_SAVE), 1) << ls_LastError();
  // The load replaces the running model, so the second save writes what the loader rebuilt instead
  // of what the test set up.
  ASSERT_EQ(ls_LoadGame("first.sav"), 1) << ls_LastError();
  ASSERT_EQ(ls_SaveGame("second.sav", "Rund", LS_FLAG_SAVE), 1) << ls_LastError();
  *first = Inflated("first.sav");
  *second = Inflated("second.sav");
}

// Returns the index of the first unequal byte. If one file is a prefix of the other, that is the
// shorter length: 100 and 120 bytes with the first 100 equal give 100.
size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

// Each case leaves one thing behind that the loader refuses or cannot find.
TEST_F(LsTest, WhatTheLoaderRefusesIsNotWritten) {
  struct Case {
    const char* name;
    // Runs on a freshly built sample and fills one of the result slots 200 to 202. An ASSERT
    // inside it ends only the lambda.
    std::function<void(ls_fixture::Sample&)> make;
  };
  const Case cases[] = {
      {"result of a freed building",
       [](ls_fixture::Sample& s) {
         // The handle has to be taken while the building still exists; the free below then leaves
         // the entry naming an unused slot.
         cm_StatusRing[200] = cm_StatusEntry{1, 2, 200, gm_GebHandle(s.markt)};
         ASSERT_EQ(gm_FreeGebaeude(s.markt), 0);
       }},
      {"result of a freed object",
       [](ls_fixture::Sample& s) {
         cm_StatusRing[201] = cm_StatusEntry{1, 3, 201, gm_ObjHandle(s.ware)};
         gm_SubObjekt(s.lager->id, kWare, 25);
         // Proves the setup: taking 25 must have used up the object, or the result would still
         // name a live one.
         ASSERT_EQ(s.ware->prot, 0);
       }},
      {"a person of id 0",
       [](ls_fixture::Sample& s) {
         Spieler* p = gm_fixture::Person(9, 4, 0);
         ++gm_PlayerCount;
         p->vitalitaet = 100;
         // A handle is the slot plus one, as in the driver's random results, where 1 stands for
         // slot 0.
         cm_StatusRing[202] = cm_StatusEntry{1, 1, 202, static_cast<gm_handle>(p->slot + 1)};
         // A second reference to the same person, outside the result ring, so the save meets it by
         // two routes.
         ls_Sonder[1] = p;
         (void)s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every table is cleared before Build, so nothing an earlier case left or loaded reaches this
    // one.
    gm_ResetSpieler();
    gm_ResetGebaeude();
    gm_ResetObjekte();
    ls_ResetCore();
    ls_ResetFull();
    cm_Reset();
    ls_fixture::Sample s = ls_fixture::Build(4);
    c.make(s);
    std::vector<uint8_t> first, second;
    SaveLoadSave(&first, &second);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == second) << "first difference at byte " << FirstDifference(first, second);
    // Reads the ring as the load left it. Each case fills one of the three slots, but all must
    // give 0, so one loop serves every case.
    for (int slot : {200, 201, 202}) EXPECT_EQ(cm_GetRequestResult(slot), 0u) << slot;
  }
}

namespace {

// A model driven by random commands of every kind: goods and money, markets,
// offices, favour, persons born and dying with heirs, plants on the farm.
class Driver {
 public:
  Driver(unsigned seed, ls_fixture::Sample& s) : rnd_(seed), s_(s) {}

  // Gives 0 to n - 1; n must be above zero, since it is the divisor.
  int R(int n) { return static_cast<int>(rnd_() % static_cast<unsigned>(n)); }

  // Picks evenly among used slots whose playermode is not 15, or gives -1 if there are none.
  // Callers pass the -1 on, so requests with no valid person are part of the run.
  int32_t PersonId() {
    std::vector<int32_t> ids;
    for (const Spieler& p : gm_Spieler)
      if (p.slot != GM_FREE_SLOT && p.playermode != 15) ids.push_back(int32_t{p.id});  // packed: by value
    return ids.empty() ? -1 : ids[static_cast<size_t>(R(static_cast<int>(ids.size())))];
  }
  int32_t GebId() {
    std::vector<int32_t> ids;
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
      if (lpGebaeudeINST[i].prot) ids.push_back(int32_t{lpGebaeudeINST[i].id});  // packed: by value
    return ids.empty() ? -1 : ids[static_cast<size_t>(R(static_cast<int>(ids.size())))];
  }
  // Probes random slots among the first 512 and gives up after 32 misses, so null does not prove
  // the table empty. With a quarter of the slots used, that happens about once in 10,000 calls.
  const ObjekteINST* Obj() {
    for (int tries = 0; tries < 32; ++tries) {
      const ObjekteINST& o = lpObjekteINST[R(512)];
      if (o.prot) return &o;
    }
    return nullptr;
  }
  int32_t ObjId() {
    const ObjekteINST* o = Obj();
    return o ? o->id : -1;
  }
  int32_t AnyId() {
    switch (R(3)) {
      case 0: return PersonId();
      case 1: return GebId();
      default: return ObjId();
    }
  }

  // Some cases file requests, others change the model at once. Passes come only every sixteenth
  // step, so a direct change can fall between a request and the next pass.
  void Step() {
    switch (R(24)) {
      case 0: cm_RequestMoveCredits(AnyId(), AnyId(), 0, R(500)); break;
      // The amount runs from -100 to 399, so negative sums are tried as well.
      case 1: cm_RequestMoveCreditsUnchecked(AnyId(), AnyId(), 0, R(500) - 100); break;
      case 2: cm_RequestSellObjekt(AnyId(), ObjId(), kWare + R(8), 0, 1 + R(10), R(30)); break;
      case 3: cm_RequestProdObjekt(ObjId(), kWare + R(8), 1 + R(3)); break;
      case 4: cm_RequestMoveObjekt(AnyId(), AnyId(), ObjId()); break;
      case 5: cm_RequestClearLagerslot(ObjId(), kWare + R(8)); break;
      case 6: {
        const ObjekteINST* o = Obj();
        if (o && o->prot != kLager && o->prot != kRaum) cm_RequestKillObjekt(o->parent, -1, o->id);
        break;
      }
      case 7: {
        MarktEintrag e{};
        e.prot = static_cast<uint16_t>(kWare + R(8));
        e.angeboten = R(200);
        // Prices move in quarters, which a float holds exactly: a draw of 37 gives 9.25.
        e.preis = static_cast<float>(R(100)) / 4;
        e.ziel = static_cast<float>(R(50));
        if (R(2))
          cm_RequestSetMarktEintrag(0, &e);
        else
          cm_RequestChangeMarktEintrag(0, &e);
        break;
      }
      case 8: cm_RequestChangeGunst(PersonId(), PersonId(), R(40) - 20, 1 + R(2)); break;
      case 9: cm_RequestChangeAP(PersonId(), R(5) - 2); break;
      case 10: cm_RequestChangeKerker(PersonId(), R(3) - 1, R(2)); break;
      case 11: cm_RequestChangeTalent(PersonId(), R(5), R(7) - 3); break;
      case 12: {
        // A child of two persons, living in a building now and then.
        if (gm_PlayerCount < 200)
          cm_RequestAllocSpieler(4, PersonId(), PersonId(), R(30), R(2) ? GebId() : -1, R(20), R(3), R(2));
        break;
      }
      case 13: cm_RequestSetGebBesitzer(GebId(), PersonId(), R(2) ? PersonId() : -1); break;
      case 14: cm_RequestAmtsbewerbung(PersonId(), R(AMT_ANZAHL), R(AMT_ANZAHL), R(3)); break;
      case 15: cm_RequestSetAmt(R(AMT_ANZAHL), PersonId(), R(3), R(2), R(2) ? PersonId() : -1); break;
      case 16: cm_RequestSwapAemter(PersonId(), R(AMT_ANZAHL), R(AMT_ANZAHL), R(3)); break;
      case 17: {
        // A death with an heir; the town's own person and the local player stay.
        const int slot = 1 + R(GM_MAX_SPIELER - 1);
        Spieler& p = gm_Spieler[slot];
        if (p.slot == GM_FREE_SLOT || slot == gm_LocalPlayerSlot) break;
        const int32_t heir = PersonId();
        // Inheritance comes before the kill, while the dead person's slot is still valid. If the
        // draw finds nobody or the dying person, the death goes ahead without an heir.
        if (Spieler* h = gm_GetSpielerByID(heir); h && h != &p) gm_VererbeBesitz(&p, h);
        gm_KillSpieler(slot, R(2) ? 1 : 0);
        break;
      }
      case 18: {
        if (PlantMap* map = gm_GetPlantMap(s_.hof)) {
          // Three times in four one tile is set, with plant 0 in a third of those; otherwise the
          // whole map grows.
          if (R(4))
            plt_SetPlantMap(map, R(40), R(40), R(3) ? plt_PlantInfo[R(3)].id : 0, 0);
          else
            plt_GrowPlants(map);
        }
        break;
      }
      case 19: cm_RequestChangeBits(PersonId(), 0, 4, R(16), R(16)); break;
      case 20: {
        const GebaeudeINST* g = gm_GetGebaeudeByID(GebId());
        // The farm must survive because the plant case keeps using s_.hof. The one-in-eight draw
        // holds this to about 15 frees at most in 3000 steps.
        if (g && g != s_.hof && g != s_.haus && R(8) == 0) gm_FreeGebaeude(const_cast<GebaeudeINST*>(g));
        break;
      }
      case 21: {
        // A result naming a slot of any kind, used or freed, as the
        // executors leave them.
        const uint8_t kind = static_cast<uint8_t>(1 + R(3));
        // The limit follows the kind, so the handle runs from 1 to the size of the matching table,
        // or to 512 for objects.
        const int limit = kind == 1 ? GM_MAX_SPIELER : kind == 2 ? GM_MAX_GEBAEUDE : 512;
        const int slot = R(CM_RING_SIZE);
        cm_StatusRing[slot] = cm_StatusEntry{1, kind, slot, static_cast<gm_handle>(1 + R(limit))};
        break;
      }
      case 22: {
        if (gm_PlayerCount < 300)
          gm_AllocSpieler(4, PersonId(), PersonId(), R(30), gm_GetGebaeudeByID(GebId()), R(20), R(3), R(2));
        break;
      }
      default: {
        // Goods appear in a storage.
        if (const ObjekteINST* o = Obj()) gm_AllocObjekt(o->id, kWare + R(8), 1 + R(20));
        break;
      }
    }
    if (++since_pass_ >= 16) {
      since_pass_ = 0;
      cm_CommandPass();
    }
  }

 private:
  std::mt19937 rnd_;
  // Held by reference, so the sample must outlive the driver.
  ls_fixture::Sample& s_;
  int since_pass_ = 0;
};

}  // namespace

TEST_F(LsTest, ADrivenModelSavesLoadsAndSavesTheSameBytes) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    gm_ResetSpieler();
    gm_ResetGebaeude();
    gm_ResetObjekte();
    ls_ResetCore();
    ls_ResetFull();
    cm_Open();
    ls_fixture::Sample s = ls_fixture::Build(40);
    // Covers kWare to kWare + 7, the same range the driver draws from with kWare + R(8).
    for (int p = 0; p < 8; ++p) gm_fixture::Obj(kWare + p, 1);
    (void)kGeld;
    (void)kKarren;
    Driver d(seed, s);
    for (int i = 0; i < 3000; ++i) d.Step();
    // 3000 steps make 187 passes and leave 8 steps after the last one; these extra passes give
    // their requests a turn before saving.
    for (int i = 0; i < 8; ++i) cm_CommandPass();
    // The run named persons, buildings and objects, some freed by now.
    int named = 0;
    for (int i = 0; i < CM_RING_SIZE; ++i)
      named += cm_StatusRing[i].ResultKind >= 1 && cm_StatusRing[i].ResultKind <= 3;
    // Guards against a hollow run: with few results in the ring, equal files would say little
    // about how results are saved. The count is taken before the load replaces the ring.
    EXPECT_GT(named, 100);
    std::vector<uint8_t> first, second;
    SaveLoadSave(&first, &second);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == second) << "first difference at byte " << FirstDifference(first, second) << " of "
                                 << first.size();
  }
}
