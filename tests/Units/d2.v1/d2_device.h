// The display device on a hidden window for the 2D layer's tests: allocator,
// window, adapters and device, with the stored display choice kept in the
// test's scratch folder. Call through ASSERT_NO_FATAL_FAILURE.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "d2.h"
#include "d2_gfxfile.h"
#include "d8_vesa.h"
#include "m_alloc.h"
#include "pl_window.h"
#include "shp.h"
#include "txt.h"
#include "vfs.h"
#include "zt_paths.h"

inline void d2t_OpenDevice(const char* name, int width, int height, int min_width, int min_height, int blocks) {
  setenv("XDG_CONFIG_HOME", (std::filesystem::current_path() / "config").c_str(), 1);
  m_init(blocks);
  ASSERT_EQ(pl_WindowCreate(name, width, height, 0), 1);
  ASSERT_GT(dd_EnumAdapters(min_width, min_height, 1), 0u);
  ASSERT_TRUE(dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0));
  dd_FreeAdapters();
}

inline void d2t_CloseDevice() {
  dd_Close();
  pl_WindowDestroy();
  m_shutdown();
}

// The device, the sample file tree with the German system texts, and the 2D
// layer on the sample catalogue at 800 x 600.
inline void d2t_OpenSampleLayer(int blocks) {
  ASSERT_NO_FATAL_FAILURE(d2t_OpenDevice("d2", 800, 600, 800, 600, blocks));
  ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
  txt_SetLanguage("german");
  ASSERT_EQ(txt_loadTextFile("system"), 1);
  ASSERT_EQ(d2_Open(pl_WindowHandle(), 800, 600, zt_GameData("/game/").c_str(), "zarne.gfx"), 1);
}

// After d2_Close: texts, file tree and device go, and no allocator block may
// be left.
inline void d2t_CloseSampleData() {
  txt_FreeTextFiles();
  vfs_exit(0);
  dd_Close();
  pl_WindowDestroy();
  EXPECT_EQ(m_GetTotals().cur_blocks, 0);
  m_shutdown();
}

// Closes what d2t_OpenSampleLayer opened, the queued quads first.
inline void d2t_CloseSampleLayer() {
  shp_QuadCount = 0;
  shp_ResetQuadState();
  d2_Close();
  d2t_CloseSampleData();
}
