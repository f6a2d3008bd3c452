// The program: start-up, the main loop and the shutdown chain.
#pragma once
#include <cstdint>

#include "main_state.h"

// The whole program; returns its exit code (1 when another instance runs, or
// the window, the text catalogue, the display or the game model cannot be opened).
int main_OpenEngine(const char* command_line);
// The shutdown chain; safe to call more than once.
void main_Shutdown(void);

// The main window (the settings' resolution; full screen unless windowed). 1 on success.
int main_CreateWindow(int windowed);
void main_CloseWindow(void);
// The display device and the 3D engine. 1 on success; "D3D8.1 failed!" is reported when
// no device can be made. main_CloseDisplay is harmless when nothing is open.
int main_OpenDisplay(int windowed);
void main_CloseDisplay(void);
// The display device's mode chooser: among the modes of the settings' resolution the
// first of format 23, else 24, 25, 26, else the first of that size; -1 when none has it.
struct ModeInfo;
int main_ChooseDisplayMode(uint32_t count, const ModeInfo* modes);

// 1 when GamePath's "gfx/" holds the file; main_FileExists: when the path opens for reading.
int main_GfxFileExists(const char* name);
int main_FileExists(const char* path);
// A scripted run (test harness): the time base is opened without its timer and
// stepped by the frames. Set before main_OpenEngine.
void main_SetScripted(int on);
