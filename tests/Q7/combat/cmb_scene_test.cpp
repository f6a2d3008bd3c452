// The shown combat's scene on an offscreen display over the sample scenes:
// a patrol set up in its pass with fighters at their places, the flags of
// the scene, the fight loop run to its end alone and the scene taken down
// again with nothing of it left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ch.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cmb_scene_fixture.h"
#include "cut.h"
#include "cut_display.h"
#include "cut_intern.h"
#include "d3.h"
#include "d3sm.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "io_text.h"
#include "main_state.h"
#include "nt.h"
#include "sv.h"
#include "view_display.h"

namespace {

using namespace cmbd;

class CmbScene : public SceneTest {
 protected:
  static void SetUpTestSuite() { OpenDisplay("cmbroot", "cmb_scene_test"); }
};

int CmbCharacters() {
  int n = 0;
  for (const ch_t* c : ch_Table)
    if (c && c->object && std::strncmp(c->object->name, "cmb_", 4) == 0) ++n;
  return n;
}

TEST_F(CmbScene, APatrolIsSetUpFoughtAndTakenDown) {
  uint8_t rec[CUT_BYTES] = {};
  Patrol(rec, 77, {kF1, kF2}, {kF3, kF4}, base_->id);

  cutd::RunVisible(rec);
  cut_TimeLimit = CMB_TIME_LIMIT;
  cut_StartClock();
  const int universe = d3_CurrentUniverse;
  cmb_InitSzene(rec);
  const int scene = d3_CurrentUniverse;
  EXPECT_NE(scene, universe) << "the pass is a scene of its own";
  EXPECT_EQ(cmb_RunningId(), 77);
  ASSERT_NE(cmb_Z.grid, nullptr);
  // The pass has two escape flags and no conquest marker.
  EXPECT_EQ(cmb_Z.mark_count, 2);
  for (int i = 0; i < cmb_Z.mark_count; ++i) {
    ASSERT_NE(cmb_Z.marks[i].obj, nullptr);
    EXPECT_STREQ(cmb_Z.marks[i].obj->name, "sp_ESCAPE");
  }
  // The border of the grid is blocked.
  const tp_supermap* g = cmb_Z.grid;
  if (g->cells && g->n > 20) {
    EXPECT_EQ(g->cells[0].klass, 13);
    EXPECT_EQ(g->cells[9 * g->n + g->n / 2].klass, 13);
    EXPECT_EQ(g->cells[(g->n - 1) * g->n + g->n - 1].klass, 13);
  }
  EXPECT_FLOAT_EQ(cmb_Z.hit_factor, 1.0f);
  for (int32_t id : {kF1, kF2, kF3, kF4}) {
    const cmb_KaempferRec* f = cmb_GetKaempfer(id);
    ASSERT_NE(f, nullptr) << id;
    EXPECT_NE(f->ch, nullptr) << id;
    EXPECT_EQ(f->leader, gm_GetSpielerByID(id == kF1 || id == kF2 ? kOff : kDef)) << id;
  }
  EXPECT_EQ(CmbCharacters(), 4);
  int32_t off[CMB_SIDE], def[CMB_SIDE];
  for (int i = 0; i < CMB_SIDE; ++i) {
    off[i] = cut_Get32(rec, CMB_REC_OFF + 4 * i);
    def[i] = cut_Get32(rec, CMB_REC_DEF + 4 * i);
  }
  cmb_PlatziereKaempfer(off, "OFF");
  cmb_PlatziereKaempfer(def, "DEF");
  cmb_CollectKaempfer();

  // The fight alone ends with a loser or at the time limit, well before the
  // driver gives up.
  cut_ResetCutInfo(rec);
  cut_ArmClock();
  cutd::drv.ticks = 70;
  const int frames = cutd::FramesOf([&] { cmb_Kampfschleife(cut_CutInfo(0)); });
  EXPECT_TRUE(Noted("start fight"));
  EXPECT_LT(frames, kGiveUp);
  EXPECT_TRUE(cmb_Z.loser || cut_TimedOut());
  EXPECT_EQ(main_Quit, 0);

  cmb_ExitSzene(rec);
  cut_StopClock();
  EXPECT_EQ(CmbCharacters(), 0);
  EXPECT_EQ(d3_Universes[scene].taken, 0) << "the pass's universe is given back";
  EXPECT_EQ(cmb_Z.mark_count, 0);
}

// The scene over the game folder itself, which has the walk animations;
// the characters step in the frames as in the game.
class CmbSceneWalk : public CmbScene {
 protected:
  static void SetUpTestSuite() { OpenDisplay(nullptr, "cmb_scene_test"); }
  void SetUp() override {
    CmbScene::SetUp();
    sv_Hooks.update_characters = [] {
      ch_CommitOffsets();
      ch_Update();
      ch_ShowOffsets();
    };
  }
  void TearDown() override {
    sv_Hooks.update_characters = nullptr;
    CmbScene::TearDown();
  }
};

// Fighters put on their start places in the pass stand upright, facing
// their place's heading (the attackers +z, the defenders -z), and each one
// sent to a cell across the field gets there: a figure tipped over by the
// camera's pitch turns the wrong way and walks off the grid.
TEST_F(CmbSceneWalk, PlacedFightersStandUprightAndWalkToTheirCells) {
  uint8_t rec[CUT_BYTES] = {};
  Patrol(rec, 79, {kF1, kF2}, {kF3, kF4}, base_->id);

  cutd::RunVisible(rec);
  cmb_InitSzene(rec);
  ASSERT_NE(cmb_Z.grid, nullptr);
  tp_supermap* g = cmb_Z.grid;
  int32_t off[CMB_SIDE], def[CMB_SIDE];
  for (int i = 0; i < CMB_SIDE; ++i) {
    off[i] = cut_Get32(rec, CMB_REC_OFF + 4 * i);
    def[i] = cut_Get32(rec, CMB_REC_DEF + 4 * i);
  }
  cmb_PlatziereKaempfer(off, "OFF");
  cmb_PlatziereKaempfer(def, "DEF");
  cmb_CollectKaempfer();

  struct Case {
    int32_t id;
    float heading;
    ch_t* ch;
    int tx, ty;
  };
  Case cases[] = {{kF1, 0.0f, nullptr, 0, 0}, {kF2, 0.0f, nullptr, 0, 0},
                  {kF3, 3.1415927f, nullptr, 0, 0}, {kF4, 3.1415927f, nullptr, 0, 0}};
  for (Case& k : cases) {
    const cmb_KaempferRec* f = cmb_GetKaempfer(k.id);
    ASSERT_NE(f, nullptr) << k.id;
    ASSERT_TRUE(f->ch && f->ch->object) << k.id;
    k.ch = f->ch;
    const tp_vec a = k.ch->object->angles;
    EXPECT_NEAR(a.x, 0.0f, 1e-4f) << k.id;
    EXPECT_NEAR(a.z, 0.0f, 1e-4f) << k.id;
    EXPECT_NEAR(std::remainder(a.y - k.heading, 6.2831853f), 0.0f, 1e-3f) << k.id;
    // Across the field, mirrored in x and halfway to the middle line.
    const tp_vec p = k.ch->object->pos;
    const tp_vec to{-p.x, p.y, p.z * 0.5f};
    ASSERT_TRUE(d3sm_3D2SuperMap(g, &to, &k.tx, &k.ty, nullptr)) << k.id;
    ASSERT_NE(ch_AddAction(k.ch, CH_ACT_WALK, k.tx, k.ty, ch_UniverseIndex(k.ch->universe)), nullptr) << k.id;
  }
  auto walking = [&] {
    for (const Case& k : cases)
      if (cmb_Walking(cmb_GetKaempfer(k.id))) return true;
    return false;
  };
  cutd::drv.ticks = 8;
  cutd::FramesOf([&] {
    for (int i = 0; i < 1500 && walking(); ++i)
      if (!cut_RunFrame(0xFD6C6)) break;
  });
  EXPECT_FALSE(walking());
  for (const Case& k : cases) {
    int x = -1, y = -1;
    ASSERT_TRUE(d3sm_3D2SuperMap(g, &k.ch->object->pos, &x, &y, nullptr)) << k.id << " left the grid";
    EXPECT_LE(std::abs(x - k.tx), 3) << k.id;
    EXPECT_LE(std::abs(y - k.ty), 3) << k.id;
  }
  cmb_ExitSzene(rec);
  EXPECT_EQ(CmbCharacters(), 0);
}

// An ambush in town: the listed cart stands at its dummy, the others are
// hidden; as many goods displays show as the cart has goods, each linked to
// its good, which is the defense leader's; every machine with the same seed
// picks the same displays.
TEST_F(CmbScene, TheAmbushedCartShowsItsGoodsAlikeOnEveryMachine) {
  gm_fixture::Geb(2, 16, {});
  GebaeudeINST* camp = gm_AllocGebaeude(2, 2);
  ASSERT_NE(camp, nullptr);
  lpObjektePROT[308].kind = 5;
  lpObjektePROT[100].kind = 1;
  lpObjektePROT[101].kind = 1;
  ObjekteINST* cart = gm_AllocObjekt(base_->id, 308, 1);
  ASSERT_NE(cart, nullptr);
  ObjekteINST* load = gm_FindObjektTief(cart->first_child, 477);
  ASSERT_NE(load, nullptr);
  ObjekteINST* goods[2] = {gm_AllocObjekt(load->id, 100, 4), gm_AllocObjekt(load->id, 101, 2)};
  ASSERT_NE(goods[0], nullptr);
  ASSERT_NE(goods[1], nullptr);

  uint8_t rec[CUT_BYTES] = {};
  cut_Set32(rec, CUT_ID, 78);
  rec[CUT_TYPE] = CMB_TYPE;
  cut_Set32(rec, CMB_REC_MASTER, kOff);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, -1);
  rec[CMB_REC_COUNT] = 2;
  cut_Set32(rec, CMB_REC_OFFENSE_LEADER, kDef);
  cut_Set32(rec, CMB_REC_DEFENSE_LEADER, kOff);
  rec[CMB_REC_FLAGS] = CMBF_AMBUSH | CMBF_IN_TOWN;
  for (int i = 0; i < CMB_SIDE; ++i) {
    cut_Set32(rec, CMB_REC_OFF + 4 * i, -1);
    cut_Set32(rec, CMB_REC_DEF + 4 * i, -1);
  }
  cut_Set32(rec, CMB_REC_OFF, kF1);
  cut_Set32(rec, CMB_REC_DEF, kF3);
  cut_Set32(rec, CMB_REC_CARTS, cart->id);
  cut_Set32(rec, CMB_REC_CARTS + 4, -1);
  cut_Set32(rec, CMB_REC_CARTS + 8, -1);
  cut_Set32(rec, CMB_REC_DEFENSE, -1);
  cut_Set32(rec, CMB_REC_BASE, camp->id);

  std::vector<std::string> shown[2];
  for (int run = 0; run < 2; ++run) {
    cutd::RunVisible(rec);
    cut_randseed(4711);
    cmb_InitSzene(rec);
    for (int i = 1; i <= 9; ++i) {
      const std::string name = "WARE_0" + std::to_string(i);
      tp_d3object* w = d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, name.c_str());
      ASSERT_NE(w, nullptr) << name;
      if (w->type == D3_HIDDEN) continue;
      shown[run].push_back(name);
      const ObjekteINST* ware = cmb_WareOf(w);
      ASSERT_TRUE(ware == goods[0] || ware == goods[1]) << name;
      EXPECT_EQ(cmb_GetWarenBesitzer(ware), 1) << name << ": the defense leader's slot";
    }
    for (const char* d : {"dummy_KARREN_02", "dummy_KARREN_03"}) {
      const tp_d3object* o = d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, d);
      ASSERT_NE(o, nullptr) << d;
      EXPECT_EQ(o->type, D3_HIDDEN) << d;
    }
    cmb_ExitSzene(rec);
    EXPECT_EQ(CmbCharacters(), 0);
    cut_Run = cut_RunState{};
  }
  EXPECT_EQ(shown[0].size(), 2u);
  EXPECT_EQ(shown[0], shown[1]);
}

}  // namespace
