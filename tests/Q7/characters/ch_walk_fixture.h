// Walkers on a hand-made walk grid: the engine open on the device, the
// characters open, a square figure model of kind MANN (and the animals'
// kinds) with a 25-frame walk that moves 1 unit a tick, and a universe whose
// grid comes from rows of characters. Step() runs one frame of 2 ticks.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ch.h"
#include "ch_intern.h"
#include "ch_models.h"
#include "ch_walk.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3_fixture.h"
#include "d3_io.h"
#include "d3sm.h"
#include "tb.h"
#include "vfs.h"

namespace ch_fixture {

namespace fs = std::filesystem;

constexpr float kCell = 20.0f;

inline tp_stockobject* AddFigure(const char* name) {
  if (tp_stockobject* s = d3_FindStockObject(name)) return s;
  return ch_models::AddSquare(name, ch_models::kFigure);
}

// n frames of the square, 1 tick each, the root `step` further along z per frame.
inline bafw::Stream Frames(int n, float step) { return ch_models::Frames(ch_models::kFigure, n, 0.0f, step); }

inline void WriteStream(const std::string& kind, const std::string& anim, const bafw::Stream& s) {
  ch_models::WriteStream(fs::path("gfx/animations/character") / kind / (anim + "_" + kind + ".baf"), s);
}

}  // namespace ch_fixture

class ChWorld : public DdTest {
 protected:
  void SetUp() override {
    DdTest::SetUp();
    d3_Svc = d3_Services{};
    const tp_d3openparams p = d3_fixture::Params();
    ASSERT_TRUE(d3_Open(&p));
    d3_CreateCameras();
    for (const char* k : {"MANN", "HUND", "KATZE", "KUH", "SCHAF", "SCHWEIN", "PFERD"}) {
      ch_fixture::WriteStream(k, "bewegung/gehen", ch_fixture::Frames(25, 1.0f));
      ch_fixture::WriteStream(k, "bewegung/stehen", ch_fixture::Frames(3, 0.0f));
      ch_fixture::WriteStream(k, "bewegung/fressen", ch_fixture::Frames(3, 0.0f));
      ch_fixture::WriteStream(k, "bewegung/bellen", ch_fixture::Frames(3, 0.0f));
    }
    ASSERT_EQ(vfs_init("gfx", 0), 1);
    tb_Ticks.store(1000);
    for (const char* m : {"figur_MANN", "hund_HUND", "katze_KATZE", "kuh_KUH", "schaf_SCHAF", "schwein_SCHWEIN",
                          "pferd_PFERD"})
      ASSERT_NE(ch_fixture::AddFigure(m), nullptr);
    ASSERT_EQ(ch_Open(), 1);
    ch_ResetGameState();
  }
  void TearDown() override {
    ch_Close();
    ch_StepBank = nullptr;
    ch_OnStepSound = nullptr;
    d3_Close();
    vfs_exit(0);
    d3_Svc = d3_Services{};
    DdTest::TearDown();
  }

  // A walk grid for universe `u` (selected afterwards): rows of the picture
  // overwrite the top rows ('.' stone, '#' class 13, 'x' class 0, 'e' earth).
  tp_supermap* MakeGrid(int u, int n, const std::vector<std::string>& rows = {}) {
    const int prev = d3_CurrentUniverse;
    d3_SelectUniverse(u, 1);
    tp_supermap* g = d3sm_Create(nullptr, n, D3SM_MASK_WALK);
    d3_SelectUniverse(prev, 1);
    if (!g) return nullptr;
    g->origin = tp_vec{0, 0, 0};
    g->cell_x = g->cell_z = ch_fixture::kCell;
    g->step_h = 1.0f;
    for (int i = 0; i < n * n; ++i) {
      g->heights[i] = 0;
      g->cells[i] = tp_supermapcell{};
      g->cells[i].klass = D3SM_PFLASTER;
    }
    for (size_t y = 0; y < rows.size(); ++y)
      for (size_t x = 0; x < rows[y].size(); ++x) {
        int32_t k = D3SM_PFLASTER;
        switch (rows[y][x]) {
          case '#': k = D3SM_BORDER; break;
          case 'x': k = D3SM_BLOCKED; break;
          case 'e': k = D3SM_ERDE; break;
          default: break;
        }
        g->cells[y * n + x].klass = k;
      }
    if (d3_Universes[u].walkgrid) d3sm_Destroy(d3_Universes[u].walkgrid);
    d3_Universes[u].walkgrid = g;
    d3_Universes[u].walkgrid_size = n;
    ch_SaveGridClasses(g, u);
    return g;
  }

  static tp_vec Centre(int x, int y) {
    return tp_vec{(x + 0.5f) * ch_fixture::kCell, 0.0f, (y + 0.5f) * ch_fixture::kCell};
  }

  // A dummy object of the current universe, in a group at the origin as a
  // scene holds them.
  static tp_d3object* Dummy(const char* name, tp_vec pos) {
    tp_d3object* group = SpawnObject(D3_GROUP, "scene");
    tp_d3object* d = SpawnObject(D3_DUMMY, name);
    if (!group || !d) return nullptr;
    group->flags_a |= D3FA_GROUPHEAD;
    d3_LinkObjectToUniverse(group);
    d3_AttachChild(group, d);
    d->universe = d3_Universe;
    d3_SetObjectPos(d, &pos);
    return d;
  }

  ch_t* Figure(int x, int y, const char* model = "figur_MANN") {
    // The cache lets a model go with its last object: add it again then.
    if (!ch_fixture::AddFigure(model)) return nullptr;
    const tp_vec p = Centre(x, y);
    return ch_CreateWithMesh(model, &p);
  }

  // One frame: 2 ticks, the characters' update, then the engine's animation.
  void Step() {
    tb_Ticks.fetch_add(2);
    ch_CommitOffsets();
    ch_Update();
    ch_ShowOffsets();
    for (ch_t* c : ch_Table)
      if (c && c->object) d3_AnimateObject(c->object, tb_Ticks.load());
  }
  // Frames until the character's queue is empty (at most `limit`); the frames run.
  int RunIdle(ch_t* c, int limit = 2000) {
    int i = 0;
    while (c->queue && i < limit) {
      Step();
      ++i;
    }
    return i;
  }
  static void CellOf(const ch_t* c, int* x, int* y) {
    *x = static_cast<int>(c->object->pos.x / ch_fixture::kCell);
    *y = static_cast<int>(c->object->pos.z / ch_fixture::kCell);
  }
};
