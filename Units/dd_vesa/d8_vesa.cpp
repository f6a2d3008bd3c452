// The display device.
#include "d8_vesa.h"

#include <cstring>

// Temporary stand-in until the module is written: adapter 0, its first
// mode, one windowed device.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
AdapterInfo* dd_Adapters = nullptr;
uint32_t dd_AdapterCount = 0;
ModeInfo dd_CurrentMode{};
pl_gfx8_caps dd_Caps{};
int dd_DeviceOpen = 0;
static pl_gfx8_present s_pp{};
static bool s_init = false;

int reg_OpenKey(const char* name, int mode) { return -1; }
void reg_CloseKey(int key) {}
int reg_ReadString(int key, const char* value, char* buffer) { return 0; }
void reg_WriteString(int key, const char* value, const char* text) {}
uint32_t dd_EnumAdapters(uint32_t min_width, uint32_t min_height, int windowed) {
  if (!s_init && pl_gfx8_Init() != PL_GFX8_OK) return 0;
  s_init = true;
  return pl_gfx8_AdapterCount();
}
bool dd_CreateDevice(void* window, dd_Chooser chooser, int windowed, int second_back_buffer) {
  if (!s_init) return dd_DeviceOpen != 0;
  pl_gfx8_mode m{};
  if (pl_gfx8_AdapterDisplayMode(0, &m) != PL_GFX8_OK) return false;
  int w = 640, h = 480;
  s_pp = pl_gfx8_present{(uint32_t)w, (uint32_t)h, m.format, 1, (uint32_t)windowed, 1, PL_FMT_D16};
  if (pl_gfx8_CreateDevice(0, window, PL_CREATE_HARDWARE_VP, &s_pp) != PL_GFX8_OK) return false;
  pl_gfx8_GetCaps(&dd_Caps);
  if (dd_Caps.max_lights < 8) dd_Caps.max_lights = 8;
  dd_CurrentMode = ModeInfo{(uint32_t)w, (uint32_t)h, PL_FMT_D16, m.format};
  dd_DeviceOpen = 1;
  return true;
}
void dd_FreeAdapters(void) {}
bool dd_ShowDeviceDialog(int ignored, void* owner) { return false; }
void dd_Close(void) {
  if (dd_DeviceOpen) pl_gfx8_DestroyDevice();
  dd_DeviceOpen = 0;
  if (s_init) pl_gfx8_Shutdown();
  s_init = false;
}
void dd_ReleaseResources(void) {}
void dd_RestoreResources(void) {}
bool dd_ResetDevice(void) { return dd_DeviceOpen && pl_gfx8_Reset(&s_pp) == PL_GFX8_OK; }
int dd_TestCooperativeLevel(void) { return dd_DeviceOpen ? pl_gfx8_TestCooperativeLevel() : PL_GFX8_FAIL; }
void dd_Present(void) { pl_gfx8_Present(); }
void dd_PrintText(int x, int y, const char* text, int red, int green, int blue) {}
void dd_BeginLines(void) {}
void dd_Line(int x1, int y1, int x2, int y2, uint32_t colour) {}
void dd_EndLines(void) {}
void dd_SetGamma(const float brightness[3], const float contrast[3], const float gamma[3]) {}
int32_t dd_MakeColor(int red, int green, int blue) { return -1; }
void dd_SplitColor(uint32_t pixel, int* red, int* green, int* blue) {}
#pragma GCC diagnostic pop
