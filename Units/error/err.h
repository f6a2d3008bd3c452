// Error handler: messages, log channels beside the program, crash dump.
#pragma once
#include <cstdint>

enum : unsigned {
  ERR_LOGFILES = 0x01,   // lines are appended to the channel files
  ERR_MSGBOXES = 0x02,   // err_Message / err_Fatal show a message box
  ERR_DEBUGGER = 0x04,   // channel lines also go to the debugger output
  ERR_CONSOLE = 0x08,    // channel lines also go to a console
  ERR_UNCERTAIN = 0x10,  // the crash dump lists unconfirmed stack entries ("??? ")
  ERR_TIMESTAMP = 0x20,  // err_Log lines begin with the millisecond time
};

using err_ExitFunc = void (*)(void);
using err_CrashFunc = void (*)(int dump_fd);  // -1 when no dump was written

void err_Open(err_ExitFunc exit_func, err_CrashFunc crash_func, void* window, unsigned flags);
void err_Close(void);
void err_WriteChannel(const char* text, unsigned flags, unsigned key);
int err_Message(const char* text);
// err_Message of a printf-formatted text (cut at 1023 characters).
__attribute__((format(printf, 1, 2))) int err_MessageF(const char* fmt, ...);
void err_Log(const char* module, unsigned long line, const char* text, unsigned key);
// Host build only (ZARNE_FULL_REPORTS): asks whether to abort; Yes ends with exit code 15.
void err_Fatal(const char* module, unsigned long line, const char* text);

#define ERR_LOG(text, key) err_Log(__FILE__, __LINE__, (text), (key))
#define ERR_FATAL(text) err_Fatal(__FILE__, __LINE__, (text))

// Stack walk: whether the n bytes (up to 7) before a candidate end in a call
// instruction. 2 for a direct call (its target stored), 1 for an indirect one, 0 none.
int err_CallBefore(const unsigned char* code, unsigned n, uintptr_t candidate, uintptr_t* target);
