// The built sample town loaded through the engine (no stand-ins): its floor,
// models and scene objects, with an empty services table of the model.
#pragma once
#include <gtest/gtest.h>

#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3_io.h"
#include "d3_scene.h"
#include "d3fl.h"
#include "err.h"
#include "gm_services.h"
#include "ts.h"
#include "vfs.h"
#include "zt_paths.h"

class SampleTownTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    err_Open([] {}, nullptr, nullptr, ERR_MSGBOXES);
    d3fl_Install(&d3_Svc);
    gm_Svc = gm_Services{};
    ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
    ts_SetTexturePath("textures");
    d3_SetBasePath("objects/");
    ASSERT_TRUE(d3_SelectUniverse(1, 0));
    d3_ClearUniverse();
    ASSERT_TRUE(d3_LoadScene("scenes/stadt_Augsburg.ed3", nullptr, nullptr));
    ASSERT_NE(d3_W.floor, nullptr);
  }
  void TearDown() override {
    gm_Svc = gm_Services{};
    if (d3_W.floor) d3fl_DestroyFloor(d3_W.floor);
    d3_W.floor = nullptr;
    vfs_exit(0);
    err_Close();
    D3Test::TearDown();
  }
};
