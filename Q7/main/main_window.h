// The main window's procedure: quit on close, no painting by the system,
// suspend queries refused, and switching away from and back to the program
// (input, sound and the time base released and taken back; a lost device
// reset with every device-dependent resource released and restored around it).
// main_CreateWindow, main_CloseWindow and main_ChooseDisplayMode are in main.h.
// Main thread only.
#pragma once

// Posted by the sound library when an output could not be re-acquired;
// the first parameter is the output.
enum { MAIN_MSG_SOUND_RETRY = 2023 };
// A suspend query's answer: refused.
enum : long { MAIN_DENY_SUSPEND = 0x424D5144 };
// The window asks a lost device and retries failed sound outputs this often.
enum { MAIN_RETRY_MS = 250 };

// The window procedure (message codes PL_WM_* of pl_window.h, or MAIN_MSG_*).
long main_WindowProc(void* window, int message, long param1, long param2);

// The system's screen-saver switch.
void main_SetScreenSaver(int on);
int main_IsScreenSaverActive(void);

// The weather's vertex buffers around a device reset (released first,
// restored last); null: none to release.
using main_DeviceHook = void (*)(void);
void main_SetWeatherBufferHooks(main_DeviceHook release, main_DeviceHook restore);

// Called with the name of every step of a device reset before it runs:
// "release weather", "release back buffer", "release render-to-surface",
// "release quad buffer", "reset device", then "restore ..." in the reverse
// order of the releases. Null: none.
using main_ResetTraceFn = void (*)(const char* step);
void main_SetResetTrace(main_ResetTraceFn trace);

// 1 while an activation waits for the lost device to become resettable.
int main_ActivationPending(void);
