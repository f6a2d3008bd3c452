// The sample town's prepared city save, as the build wrote it: its buildings,
// the town person's money, the site classes and the trading offices' storages.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "d3.h"
#include "d3_types.h"
#include "gm.h"
#include "init_city.h"
#include "ls.h"
#include "main_state.h"
#include "rd.h"
#include "save_town.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

const char* const kKlassen[] = {"bk_BRUNNEN",      "bk_GEFAENGNIS",    "bk_HANDWERK",      "bk_KIRCHE_KL",
                                "bk_KIRCHE_MT",    "bk_KIRCHE_GR",     "bk_RATHAUS",       "bk_STADTWACHE",
                                "bk_WIRTSHAUS_KL", "bk_WIRTSHAUS_GR",  "bk_WOHNSITZ_KL",   "bk_WOHNSITZ_GR",
                                "bk_ZUNFTHAUS",    "bk_RAUBRITTERFESTE"};

int g_recognised;
std::set<std::string> g_klassen;

// A building object names its prototype, perhaps with a suffix after a last "_".
void CountSceneObject(tp_d3object* o) {
  const std::string name = o->name;
  for (const char* k : kKlassen)
    if (name.find(k) != std::string::npos) g_klassen.insert(k);
  if (name.rfind("gb_", 0) != 0) return;
  std::string prot = name.substr(3);
  if (gm_GetGebaeudeProtByName(prot.c_str()) > 0) {
    ++g_recognised;
    return;
  }
  const size_t cut = prot.rfind('_');
  if (cut != std::string::npos && gm_GetGebaeudeProtByName(prot.substr(0, cut).c_str()) > 0) ++g_recognised;
}

int32_t Money(const Spieler& p, int prot) {
  int32_t sum = 0;
  for (ObjekteINST* o = gm_Obj(p.inventar); o; o = gm_Obj(o->next))
    if (o->prot == prot) sum += o->menge;
  return sum;
}

int Listed(const StadtEintrag& s, int k) {
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    uint16_t w;
    std::memcpy(&w, s.block64 + 32 * k + 2 * i, sizeof w);
    n += w != 0;
  }
  return n;
}

class CitySaveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(st_OpenModel(zt_GameData()));
    ASSERT_TRUE(vfs_init(zt_GameData("/gfx/").c_str(), 1));
  }
  void TearDown() override { st_CloseModel(); }
};

TEST_F(CitySaveFile, HoldsTheTownAsItsDescriptionAndSceneGiveIt) {
  for (const char* file : {"gamedata/cities/Augsburg.CTY", "gamedata/cities/Augsburg.NET"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(ls_LoadGame(file));
    EXPECT_STREQ(ls_LastHeader.stadt, "Augsburg");
    EXPECT_EQ(ls_LastHeader.flags, LS_FLAG_CORE);
    EXPECT_EQ(int32_t{ls_LastHeader.zeit.round}, 0);
    EXPECT_EQ(uint16_t{ls_LastHeader.zeit.hour}, 6);
    EXPECT_EQ(int32_t{ls_LastHeader.zeit.minute}, 0);

    // Buildings: one per recognised scene building, and the two the set-up makes.
    g_recognised = 0;
    g_klassen.clear();
    d3_ForAllObjects(nullptr, nullptr, -1, CountSceneObject);
    int buildings = 0, p68 = 0, p69 = 0;
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      const int prot = lpGebaeudeINST[i].prot;
      buildings += prot != 0;
      p68 += prot == 68;
      p69 += prot == 69;
    }
    EXPECT_GT(g_recognised, 0);
    EXPECT_EQ(buildings, g_recognised + 2);
    EXPECT_EQ(p68, 1);
    EXPECT_EQ(p69, 1);

    // The town person holds 200,000,000 of every town's currency.
    const Spieler* stadt = nullptr;
    for (const Spieler& p : gm_Spieler)
      if (p.slot != GM_FREE_SLOT && p.playermode == 10 && std::strcmp(p.vorname, "STADT") == 0) stadt = &p;
    ASSERT_NE(stadt, nullptr);
    std::set<int> currencies;
    for (const StadtEintrag& s : gm_Staedte)
      if (s.name[0] && s.waehrung) currencies.insert(s.waehrung);
    EXPECT_EQ(currencies.size(), 2u) << "Augsburg's and Landsberg's";
    for (int c : currencies) EXPECT_EQ(Money(*stadt, c), 200000000) << "currency " << c;

    // The site sizes: exactly the classes the scene has.
    std::set<std::string> sizes;
    for (int i = 0; i < rd_GetBKSizeCount(); ++i) sizes.insert(rd_GetBKSizeEntry(i)->name);
    EXPECT_EQ(sizes, g_klassen);
    EXPECT_FALSE(sizes.empty());

    // The trading offices' storages have a slot per listed good of their town.
    std::snprintf(main_GamePath, sizeof main_GamePath, "%s", zt_GameData("/game/").c_str());
    int offices = 0;
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      GebaeudeINST* g = &lpGebaeudeINST[i];
      if (g->prot != 71) continue;
      ++offices;
      int t = gm_KBInt(g->kind_block, 1);
      if (t < 0 || t >= GM_MAX_STAEDTE) t = 0;
      const std::string town = gm_Staedte[t].name;
      ObjekteINST* lager[2] = {gm_FindObjektTief(g->inhalt, 475), gm_FindObjektTief(g->inhalt, 476)};
      init_ReadStadtIni("Augsburg", 0);  // the lists are not saved: read them again
      for (int k = 0; k < 2; ++k) {
        ASSERT_NE(lager[k], nullptr) << town;
        EXPECT_EQ(lager[k]->kind_block[0], Listed(gm_Staedte[t], k)) << town << " storage " << 475 + k;
        EXPECT_GT(lager[k]->kind_block[0], 0);
      }
    }
    EXPECT_EQ(offices, 2);  // the town's own and Landsberg's
  }
}

}  // namespace
