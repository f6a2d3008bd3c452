// Escape flags and start places of a shown combat over the sample pass: the
// dummies sit inside a group, so each flag and each fighter must stand where
// its dummy stands in the world, and a fleeing fighter must walk to the flag
// instead of escaping where it stands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

float Ground(const tp_vec& a, const tp_vec& b) { return std::hypot(a.x - b.x, a.z - b.z); }

tp_vec DummyPlace(const char* name) {
  tp_vec at{};
  const tp_vec zero{0.0f, 0.0f, 0.0f};
  if (const tp_d3object* d = d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, name)) d3_LocalPointToWorld(d, &zero, &at);
  return at;
}

class CmbFlucht : public SceneTest {
 protected:
  static void SetUpTestSuite() { OpenDisplay("cmbflucht", "cmb_flucht_test"); }
};

TEST_F(CmbFlucht, FlagsAndFightersStandAtTheirDummiesAndTheFleeingWalk) {
  uint8_t rec[CUT_BYTES] = {};
  Patrol(rec, 78, {kF1, kF2}, {kF3}, base_->id);  // two against one
  cutd::RunVisible(rec);
  cut_TimeLimit = CMB_TIME_LIMIT;
  cut_StartClock();
  cmb_InitSzene(rec);
  ASSERT_NE(cmb_Z.grid, nullptr);
  ASSERT_EQ(cmb_Z.mark_count, 2);
  const tp_supermap* g = cmb_Z.grid;

  // Each flag at its own dummy (the pass's dummies lie well away from the
  // group's origin), on a walkable cell inside the blocked border.
  const tp_vec dummies[2] = {DummyPlace("dummy_sp_ESCAPE_01"), DummyPlace("dummy_sp_ESCAPE_02")};
  for (const tp_vec& d : dummies) EXPECT_GT(std::hypot(d.x, d.z), 300.0f) << "the scene's escape dummies";
  for (int i = 0; i < cmb_Z.mark_count; ++i) {
    const tp_d3object* flag = cmb_Z.marks[i].obj;
    ASSERT_NE(flag, nullptr);
    const float near = std::fmin(Ground(flag->pos, dummies[0]), Ground(flag->pos, dummies[1]));
    EXPECT_LT(near, 1.0f) << "flag " << i << " at " << flag->pos.x << ", " << flag->pos.z;
    int x = -1, y = -1;
    float h = 0.0f;
    ASSERT_TRUE(d3sm_3D2SuperMap(g, &flag->pos, &x, &y, &h));
    int fx = -1, fy = -1;
    ASSERT_TRUE(cmb_FindFreieZelle(x, y, &fx, &fy));
    EXPECT_LE(std::abs(fx - x) + std::abs(fy - y), 3) << "flag " << i << " stands in the walkable area";
    EXPECT_GT(x, 10);
    EXPECT_GT(y, 10);
    EXPECT_LT(x, g->n - 10);
    EXPECT_LT(y, g->n - 10);
  }

  // The fighters take their start places, not the middle of the grid.
  int32_t off[CMB_SIDE], def[CMB_SIDE];
  for (int i = 0; i < CMB_SIDE; ++i) {
    off[i] = cut_Get32(rec, CMB_REC_OFF + 4 * i);
    def[i] = cut_Get32(rec, CMB_REC_DEF + 4 * i);
  }
  cmb_PlatziereKaempfer(off, "OFF");
  cmb_PlatziereKaempfer(def, "DEF");
  cmb_CollectKaempfer();
  struct Place {
    int32_t id;
    const char* dummy;
  };
  for (const Place& p : {Place{kF1, "dummy_OFF_NAHK_01"}, Place{kF2, "dummy_OFF_NAHK_02"}, Place{kF3, "dummy_DEF_NAHK_01"}}) {
    const cmb_KaempferRec* f = cmb_GetKaempfer(p.id);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->ch, nullptr);
    ASSERT_NE(f->ch->object, nullptr);
    EXPECT_LT(Ground(f->ch->object->pos, DummyPlace(p.dummy)), 60.0f) << p.dummy;
  }

  // The defender flees: the filed order names the flag's cell, far from
  // where it stands, and its processing sends it walking there.
  cut_ResetCutInfo(rec);
  cmb_KaempferRec* runner = cmb_GetKaempfer(kF3);
  uint8_t* info = cmb_InfoOf(kDef);
  ASSERT_NE(info, nullptr);
  tp_d3object* flag = cmb_FindFluchtflagge(runner);
  ASSERT_NE(flag, nullptr);
  int x = -1, y = -1;
  float h = 0.0f;
  ASSERT_TRUE(d3sm_3D2SuperMap(g, &flag->pos, &x, &y, &h));
  static std::vector<uint8_t> filed;
  filed.clear();
  cm_RequestObserver = [](const cm_Command* c, const uint8_t*, int) {
    if (c->Type == cmdt_KAMPF_SET_FIGHTER) filed.assign(c->Data + 4, c->Data + 4 + CMB_BEFEHL_BYTES);
  };
  const int r = cmb_BefehlFlucht(info, runner, flag);
  cm_RequestObserver = nullptr;
  ASSERT_GE(r, 0);
  ASSERT_EQ(filed.size(), static_cast<size_t>(CMB_BEFEHL_BYTES));
  EXPECT_EQ(filed[CMB_B_KIND], CMB_ORDER_ESCAPE);
  EXPECT_EQ(cut_Get32(filed.data(), CMB_B_TARGET), x);
  EXPECT_EQ(cut_Get32(filed.data(), CMB_B_X), y);
  EXPECT_GT(cmb_GetZellDistanz(runner, x, y), 200.0f);
  // The entry as the order's arrival leaves it.
  uint8_t* e = cmb_FindOrAddKaempfer(info, kF3);
  ASSERT_NE(e, nullptr);
  std::memcpy(e, filed.data(), CMB_BEFEHL_BYTES);
  cmb_VerarbeiteBefehle(info);
  EXPECT_EQ(cmb_Hidden(runner), 0) << "no escape where it stands";
  EXPECT_EQ(e[CMB_B_KIND], CMB_ORDER_ESCAPE) << "the order goes on";
  EXPECT_EQ(e[CMB_B_STARTED], 1) << "sent walking to the flag";

  cmb_ExitSzene(rec);
  cut_StopClock();
}

}  // namespace
