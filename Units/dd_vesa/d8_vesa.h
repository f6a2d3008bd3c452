// The display device: adapters and their modes, the mode choice kept in the
// registry, the one device that the 3D engine and the 2D layer draw through,
// a batch of screen lines, a debug text printer, the gamma ramp, colour
// packing, device loss and present; beside it the registry functions.
// Main thread only.
#pragma once
#include <cstdint>

#include "pl_gfx8.h"

// One display mode: width, height, depth-buffer format (0 = none), display format.
struct ModeInfo {
  uint32_t width, height, depth_format, format;
};
struct AdapterInfo {
  pl_gfx8_adapter_id id;
  pl_gfx8_caps caps;
  uint32_t mode_count;
  ModeInfo* modes;
};
// Chooser (mode count, mode list) -> index of the mode to use, negative to refuse.
using dd_Chooser = int (*)(uint32_t count, const ModeInfo* modes);

extern AdapterInfo* dd_Adapters;
extern uint32_t dd_AdapterCount;
extern ModeInfo dd_CurrentMode;    // the mode of the device
extern pl_gfx8_caps dd_Caps;       // the device's capabilities, at least 8 active lights
extern int dd_DeviceOpen;          // a device exists

// ---- registry -----------------------------------------------------------------
enum : int { REG_READ = 1, REG_WRITE = 2 };
int reg_OpenKey(const char* name, int mode);  // key handle, -1 on failure
void reg_CloseKey(int key);
int reg_ReadString(int key, const char* value, char* buffer);  // buffer of 128 bytes; 1 or 0
void reg_WriteString(int key, const char* value, const char* text);

// ---- display device ---------------------------------------------------------
uint32_t dd_EnumAdapters(uint32_t min_width, uint32_t min_height, int windowed);
bool dd_CreateDevice(void* window, dd_Chooser chooser, int windowed, int second_back_buffer);
void dd_FreeAdapters(void);
bool dd_ShowDeviceDialog(int ignored, void* owner);
void dd_Close(void);
void dd_ReleaseResources(void);
void dd_RestoreResources(void);
bool dd_ResetDevice(void);
int dd_TestCooperativeLevel(void);
void dd_Present(void);
void dd_PrintText(int x, int y, const char* text, int red, int green, int blue);
void dd_BeginLines(void);
void dd_Line(int x1, int y1, int x2, int y2, uint32_t colour);
void dd_EndLines(void);
void dd_SetGamma(const float brightness[3], const float contrast[3], const float gamma[3]);
int32_t dd_MakeColor(int red, int green, int blue);
void dd_SplitColor(uint32_t pixel, int* red, int* green, int* blue);
