// A hidden window and the display device on it (offscreen), with the
// allocator, before each test; closed after it. The registry file lies in
// the test's scratch folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "d8_vesa.h"
#include "m_alloc.h"
#include "pl_window.h"

// The display device only (no engine).
class DdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stored display choice goes to the test's scratch folder, never to the user's settings.
    setenv("XDG_CONFIG_HOME", (std::filesystem::current_path() / "config").c_str(), 1);
    m_init(4096);
    ASSERT_EQ(pl_WindowCreate("d3", 640, 480, 0), 1);
    ASSERT_GT(dd_EnumAdapters(640, 480, 1), 0u);
    ASSERT_TRUE(dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0));
    dd_FreeAdapters();
  }
  void TearDown() override {
    dd_Close();
    pl_WindowDestroy();
    m_shutdown();
  }
};

