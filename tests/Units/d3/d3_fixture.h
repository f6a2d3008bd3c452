// The engine for tests: a hidden window and a device (offscreen), the
// allocator, and the engine opened on a 640 x 480 view before each test,
// closed after it. The services table starts empty.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "d3.h"
#include "d3_services.h"
#include "dd_fixture.h"
#include "m_alloc.h"
#include "pl_window.h"

namespace d3_fixture {

inline tp_d3openparams Params(uint32_t w = 640, uint32_t h = 480) {
  tp_d3openparams p{};
  p.screen_w = w;
  p.screen_h = h;
  p.texture_table_size = 4096;
  p.texture_second = 8;
  p.floor_option_a = 1;
  p.shadow_size = 32;
  p.view_w = static_cast<float>(w);
  p.view_h = static_cast<float>(h);
  p.near_plane = 4.0f;
  p.far_plane = 12000.0f;
  p.proj_dist = 0.8f * static_cast<float>(w);
  return p;
}

}  // namespace d3_fixture

// The engine open on the device, universe 0 current with its cameras.
class D3Test : public DdTest {
 protected:
  void SetUp() override {
    DdTest::SetUp();
    d3_Svc = d3_Services{};
    const tp_d3openparams p = d3_fixture::Params();
    ASSERT_TRUE(d3_Open(&p));
    d3_CreateCameras();
  }
  void TearDown() override {
    d3_Close();
    d3_Svc = d3_Services{};
    DdTest::TearDown();
  }
};
