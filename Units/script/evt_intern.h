// What the pieces of the script interpreter share: evt.cpp (state, helpers,
// error ring, loading), evt_pre.cpp, evt_parse.cpp (tokens, compile pass),
// evt_exec.cpp (frames, execution) and evt_import.cpp (native commands).
#pragma once
#include <cstddef>
#include <cstdint>

#include "evt.h"

namespace evt_in {

// Argument and string slots of evt_RunScript.
struct evt_CommandLine {
  int32_t Args[EVT_MAX_PARAMS];
  char Strings[EVT_MAX_PARAMS][EVT_STRING_SIZE];
};

// Imported variables live in blocks of 16, so their records never move.
struct evt_ImportBlock {
  evt_Var Vars[16];
  int Count;
  evt_ImportBlock* Next;
};

const int kMaxArraySize = 65536;

// evt.cpp
extern evt_t* g_Scripts;
extern command_entry* g_Commands;
extern evt_CommandLine* g_CommandLine;
extern evt_ImportBlock* g_Imports;
extern evt_t* g_Current;
extern int g_OuterCount;
extern int (*g_UniCurrent)(void);
extern void (*g_UniSelect)(int);
extern evt_OwnerBinding* (*g_OwnerHook)(int);
extern evt_Handler g_SleepHandler;  // handler of the command "Sleep", which waits in every mode
extern long g_SliceLimit;  // statements and jumps back of one slice
extern long g_SliceSteps;

void CopyText(char* dst, size_t size, const char* src, size_t n = (size_t)-1);
bool SameNoCase(const char* a, const char* b);
void StoreInt(void* p, int32_t v);
void StoreFloat(void* p, float f);
int ElemSize(int type);
bool Valid(const evt_t* sc);
bool Running(const evt_t* sc);
evt_Frame* Top(evt_t* sc);
// The script whose text the current frame runs (an include's for its functions).
evt_t* CodeOf(evt_t* sc);
bool IncludeValid(const evt_IncludeSlot& s);
void Error(evt_t* sc, const char* fmt, const char* arg = nullptr);
// Stops a script because of an error (marks a failed compile pass).
void Halt(evt_t* sc);
void FreeTables(evt_t* sc);

// evt_parse.cpp
evt_Function* FindFunction(const evt_t* addr, const char* name);
int32_t ParseInt(const char* t);
int SourceLen(const evt_t* code);

// evt_exec.cpp
void DropPending(evt_t* sc);
void ResetRun(evt_t* sc);
int32_t Evaluate(evt_t* sc, int end);
void Include(evt_t* sc);

}  // namespace evt_in
