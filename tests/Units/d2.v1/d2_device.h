// The display device on a hidden window for the 2D layer's tests: allocator,
// window, adapters and device, with the stored display choice kept in the
// test's scratch folder. Call through ASSERT_NO_FATAL_FAILURE.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "d8_vesa.h"
#include "m_alloc.h"
#include "pl_window.h"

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
