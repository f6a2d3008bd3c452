// Characters over the real engine, headless: a square model under the
// names the tests use, animation streams of a few frames written as files
// below the animation folder, the character tables opened per test. A frame
// advances the time base by one tick, runs every character object's engine
// update, then the characters' update.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ch_intern.h"
#include "ch_models.h"
#include "d3_anim.h"
#include "d3_fixture.h"
#include "d3_io.h"
#include "d3sm.h"
#include "err_capture.h"
#include "tb.h"
#include "vfs.h"

namespace chf {

inline tp_stockobject* AddModel(const char* name) {
  return ch_models::AddSquare(name, ch_models::kTile, ch_models::kLinks | ch_models::kKept);
}

// n frames of one tick each; the points move by `step` per frame.
inline bafw::Stream Frames(int n, float step = 0.1f) { return ch_models::Frames(ch_models::kTile, n, step, 0.0f); }

inline void WriteAnim(const std::string& file, int frames) {
  ch_models::WriteStream("gfx/animations/" + file, Frames(frames));
}

}  // namespace chf

class ChTest : public DdTest {
 protected:
  void SetUp() override {
    DdTest::SetUp();
    m_init(4096);
    d3_Svc = d3_Services{};
    const tp_d3openparams p = d3_fixture::Params();
    ASSERT_TRUE(d3_Open(&p));
    d3_CreateCameras();
    for (const char* kind : {"TEST", "KATZE"}) {
      const std::string k = kind;
      chf::WriteAnim("character/" + k + "/bewegung/gehen_" + k + ".baf", 8);
      chf::WriteAnim("character/" + k + "/stehen/stehen_newnoise_" + k + ".baf", 4);
    }
    for (const char* a : {"test/loop", "sitzend/hinsetzen", "sitzend/aufstehen", "test/take", "test/other"})
      chf::WriteAnim(std::string("character/TEST/") + a + "_TEST.baf", std::string(a) == "test/take" ? 6 : 4);
    ASSERT_EQ(vfs_init("gfx", 0), 1);
    tb_Ticks.store(1000);
    for (const char* m : {"figur_TEST", "katze_KATZE", "pferd_PFERD", "hund_HUND", "ratte_RATTE", "a_b_KIND",
                          "nounderscore", "ob_KARREN", "hut"})
      ASSERT_NE(chf::AddModel(m), nullptr);
    ASSERT_EQ(ch_Open(), 1);
    err_Captured().clear();
  }
  void TearDown() override {
    ch_Close();
    for (tp_universe& u : d3_Universes)
      if (u.walkgrid) {
        d3sm_Destroy(u.walkgrid);
        u.walkgrid = nullptr;
      }
    d3_Close();
    vfs_exit(0);
    EXPECT_EQ(m_GetTotals().cur_blocks, 0);
    DdTest::TearDown();
  }
  ch_t* Make(const char* model = "figur_TEST", tp_vec pos = {0, 0, 0}) {
    ch_t* c = ch_CreateWithMesh(model, &pos);
    EXPECT_NE(c, nullptr);
    return c;
  }
  // One frame: a tick, the engine's update of every character object, the characters' update.
  void Frame(int n = 1) {
    for (int i = 0; i < n; ++i) {
      tb_Ticks.fetch_add(1);
      for (ch_t* c : ch_Table)
        if (c && c->object) {
          d3_AnimateObject(c->object, tb_Ticks.load());
          if (c->cart && c->cart->object) d3_AnimateObject(c->cart->object, tb_Ticks.load());
        }
      ch_Update();
    }
  }
  // Frames until the character's queue is empty (at most `limit`); the frames run.
  int RunUntilIdle(ch_t* c, int limit = 500) {
    int n = 0;
    while (c->queue && n < limit) {
      Frame();
      ++n;
    }
    return n;
  }
  static int QueueLength(const ch_t* c) {
    int n = 0;
    for (const ch_ActionEntry* a = c->queue; a; a = a->next) ++n;
    return n;
  }
  static bool Captured(const std::string& text) {
    for (const std::string& s : err_Captured())
      if (s == text) return true;
    return false;
  }
};
