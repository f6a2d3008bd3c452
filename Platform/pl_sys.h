// System services: message boxes, program path, single-instance lock,
// crash signals, the 15-bit rand, debugger and console output.
#pragma once
#include <cstddef>
#include <cstdint>

// Message box styles and results (Win32 values, so callers read the same).
enum : unsigned {
  PL_MB_OK = 0x0,
  PL_MB_YESNO = 0x4,
  PL_MB_ICONQUESTION = 0x20,
  PL_MB_ICONWARNING = 0x30,
  PL_MB_DEFBUTTON2 = 0x100,
  PL_MB_SYSTEMMODAL = 0x1000,
  PL_MB_SETFOREGROUND = 0x10000,
};
enum { PL_IDOK = 1, PL_IDYES = 6, PL_IDNO = 7 };

// Shows a modal box and returns the button pressed. Without a display the
// text goes to stderr and the default button is returned.
int pl_MessageBox(void* window, const char* text, const char* caption, unsigned style);
// Replaces every box by a call of the hook (tests); returns the previous hook.
using pl_MessageBoxHook = int (*)(const char* text, const char* caption, unsigned style);
pl_MessageBoxHook pl_SetMessageBoxHook(pl_MessageBoxHook hook);

// Title of a window; the window module installs the source. Empty text
// when none is installed or the window is null.
using pl_WindowTitleFunc = void (*)(void* window, char* out, size_t size);
void pl_SetWindowTitleFunc(pl_WindowTitleFunc func);
void pl_GetWindowTitle(void* window, char* out, size_t size);

// Full path of the running program (from /proc/self/exe). Tests may pretend
// another path with pl_SetModulePath (null restores the real one).
// Returns the length written, 0 when it fails or does not fit in size.
size_t pl_ModulePath(char* out, size_t size);
void pl_SetModulePath(const char* path);
// Load address of the program image (addresses in symbol files are relative to it).
uintptr_t pl_ModuleBase(void);

// Named single-instance lock; null when another process holds it.
struct pl_NamedLock;
pl_NamedLock* pl_NamedLockCreate(const char* name);
void pl_NamedLockRelease(pl_NamedLock* lock);

// The C runtime generator of the game: 15 bits, linear congruential.
#define PL_RAND_MAX 0x7FFF
void pl_srand(unsigned seed);
int pl_rand(void);

// Debugger output (stderr) and the console (stdout).
void pl_DebugOutput(const char* text);
int pl_ConsoleOpen(void);
void pl_ConsoleWrite(const char* text);
void pl_ConsoleClose(void);

// Fault signals, reported with the system exception codes the game prints.
struct pl_CrashInfo {
  uint32_t code;      // 0xC0000005 access violation, 0xC0000094 int divide, ...; 0 none
  int access;         // access violations: 0 read, 1 write; else -1
  uintptr_t address;  // accessed address (access violations)
  uintptr_t pc;       // faulting instruction
  uintptr_t sp;       // stack pointer of the faulting thread
};
using pl_CrashHandler = void (*)(const pl_CrashInfo* info);
// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP on an
// alternate stack; null removes it (async-signal-safe). The handler runs on
// the faulting thread. The alternate stack is per thread: the installing
// thread gets one; other threads call pl_CrashThreadInit, else a fault there
// runs the handler on the thread's own stack (a stack overflow then kills the
// process without a report).
void pl_SetCrashHandler(pl_CrashHandler handler);
void pl_CrashThreadInit(void);
// Hands a fault to the system's default handling: the process ends with its signal.
[[noreturn]] void pl_CrashDefault(void);
// Fault-safe probes for a stack walk (async-signal-safe).
int pl_IsCodeAddress(uintptr_t address);  // 1 when the page is mapped executable
size_t pl_ReadMemory(uintptr_t address, void* out, size_t size);  // bytes copied
// Zeroed pages for a signal handler (no malloc); null on failure.
void* pl_PageAlloc(size_t size);
void pl_PageFree(void* block, size_t size);
