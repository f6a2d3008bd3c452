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

// ---- formats, stored choice, dialog -----------------------------------------
const char* dd_FormatName(uint32_t format);  // codes 20 to 31; null for others
unsigned dd_FormatBits(uint32_t format);     // 0 for codes it does not know
enum : uint32_t { dd_MAX_LINES = 32 };
extern pl_gfx8_present dd_PresentParams;     // of the device, kept for dd_ResetDevice

// The device identifier GUID as the registry stores it ("%08x-%04x-%04x-%02x..."): the 16
// bytes are a GUID's memory (first part and the two 16-bit parts little-endian).
void dd_GuidToText(const uint8_t guid[16], char out[40]);
bool dd_TextToGuid(const char* text, uint8_t guid[16]);  // all 11 fields must be read
bool dd_TextToMode(const char* text, ModeInfo* mode);    // "%ux%ux%ux%u": w, h, format, depth

// The device dialog: one list of adapters, one of the modes of the selected adapter (disabled
// when a chooser was given), OK. A driver answers each step with an action (tests; null: the
// built-in one, which confirms at once in a headless run and else asks with message boxes).
struct dd_DialogView {
  const char* title;
  const char* adapter_label;
  const char* mode_label;
  uint32_t adapter_count;
  const char* const* adapters;  // "%s (%s %i.%i.%i.%i)"
  int adapter_sel;
  uint32_t mode_count;
  const char* const* modes;     // "%i x %i x %i (%s)"
  int mode_sel;
  int modes_enabled;
};
enum : int { DD_DIALOG_OK = 0, DD_DIALOG_ADAPTER = 1, DD_DIALOG_MODE = 2 };
struct dd_DialogAction {
  int what;
  int index;
};
using dd_DialogDriver = dd_DialogAction (*)(const dd_DialogView* view, void* user);
void dd_SetDialogDriver(dd_DialogDriver driver, void* user);
extern unsigned dd_DialogCount;  // dialogs shown so far
