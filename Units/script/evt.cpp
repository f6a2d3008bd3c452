// Script interpreter. Scripts are preprocessed into one line of text and run
// straight from it, token by token; no syntax tree or token stream is kept.
// Operators apply strictly from left to right, comparisons take the rest of
// the expression, keywords match as prefixes: the language is what the
// existing scripts were written for.
#include "evt.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "err.h"
#include "evt_intern.h"
#include "m_alloc.h"
#include "vfs.h"

using namespace evt_in;

int evt_LocationId = -1;
char evt_StringBuffer[EVT_STRING_SIZE];
command_entry* evt_ResumedCommand;
int evt_EventScriptId = -1;

namespace {

const char kScriptFolder[] = "x:\\engine\\gfx\\scripts\\";  // 22 characters
const int kScriptFolderLen = 22;
const int kGfxPrefixLen = 14;  // "x:\engine\gfx\"

char* g_Console;
evt_ErrorLine* g_Ring;
int g_RingIndex;
int g_RingSerial;
int g_NextId = 1;  // 0 is never a script id

}  // namespace

namespace evt_in {

evt_t* g_Scripts;
command_entry* g_Commands;
evt_CommandLine* g_CommandLine;
evt_ImportBlock* g_Imports;
evt_t* g_Current;
int g_OuterCount;
int (*g_UniCurrent)(void);
void (*g_UniSelect)(int);
evt_OwnerBinding* (*g_OwnerHook)(int);
evt_Handler g_SleepHandler;  // handler of the command "Sleep", which waits in every mode
// A slice always has a bound: a loop that never ends its statement, or never
// leaves multi-step mode, would otherwise never give the frame back.
long g_SliceLimit = EVT_SLICE_STEPS;
long g_SliceSteps;

// ---------------------------------------------------------------------------
// small helpers

void CopyText(char* dst, size_t size, const char* src, size_t n) {
  if (!size) return;
  size_t i = 0;
  if (src)
    for (; i + 1 < size && i < n && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
}

bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b)) return false;
  return *a == *b;
}

void StoreInt(void* p, int32_t v) { std::memcpy(p, &v, 4); }
void StoreFloat(void* p, float f) { std::memcpy(p, &f, 4); }

int ElemSize(int type) {
  switch (type & 15) {
    case EVT_BYTE: return 1;
    case EVT_STRING: return EVT_STRING_SIZE;
    default: return 4;  // int, float; a void variable is kept like an int
  }
}

bool Valid(const evt_t* sc) {
  if (!g_Scripts || !sc || sc < g_Scripts || sc >= g_Scripts + EVT_MAX_SCRIPTS) return false;
  return sc->Name[0] || sc->Id != -1;
}

bool Running(const evt_t* sc) { return (sc->Flags & EVT_RUNNING) != 0; }

evt_Frame* Top(evt_t* sc) { return sc->FrameCount > 0 ? &sc->Frames[sc->FrameCount - 1] : nullptr; }

// The script whose text the current frame runs (an include's for its functions).
evt_t* CodeOf(evt_t* sc) {
  evt_Frame* f = Top(sc);
  if (f && f->Code && f->Code != sc && f->Code->Id == f->CodeId && f->Code->Source) return f->Code;
  return sc;
}

bool IncludeValid(const evt_IncludeSlot& s) {
  return s.Script && s.Script->Id == s.Id && s.Script->Name[0];
}

void Error(evt_t* sc, const char* fmt, const char* arg) {
  char text[EVT_RING_TEXT + 64];
  if (arg) std::snprintf(text, sizeof text, fmt, arg);
  else CopyText(text, sizeof text, fmt);
  evt_ScriptError(sc, EVT_POS_CURRENT, text);
}

// Stops a script because of an error. While its text runs the stop waits
// until control is back in its time slice; until then nothing more runs.
void Halt(evt_t* sc) {
  if (sc->Compiling) {
    sc->CompileFailed = 1;
    return;
  }
  evt_StopScript(sc);
}

}  // namespace evt_in

float evt_ArgFloat(void** args, int i) {
  float f;
  std::memcpy(&f, args[i], 4);
  return f;
}

// ---------------------------------------------------------------------------
// error ring

void evt_ScriptError(evt_t* sc, int pos, const char* text) {
  if (!g_Ring) return;
  int line = 0;
  if (sc && Valid(sc)) {
    const evt_t* code = sc;
    if (pos == EVT_POS_CURRENT) {
      code = CodeOf(sc);
      pos = sc->Pos;
    }
    line = evt_LineOf(code, pos);
  }
  evt_ErrorLine& e = g_Ring[g_RingIndex];
  e.Line = line;
  if (line >= 1) std::snprintf(e.Text, sizeof e.Text, "Line %i:%s", line, text ? text : "");
  else std::snprintf(e.Text, sizeof e.Text, "%s", text ? text : "");
  g_RingIndex = (g_RingIndex + 1) % EVT_RING_LINES;
  g_RingSerial++;
}

int evt_ErrorSerial(void) { return g_RingSerial; }

const evt_ErrorLine* evt_GetErrorLine(int serial) {
  if (!g_Ring || serial < 0 || serial >= g_RingSerial || g_RingSerial - serial > EVT_RING_LINES)
    return nullptr;
  return &g_Ring[serial % EVT_RING_LINES];
}

const evt_ErrorLine* evt_GetErrorRing(int index) {
  if (!g_Ring || index < 0 || index >= EVT_RING_LINES) return nullptr;
  return &g_Ring[index];
}

// ---------------------------------------------------------------------------
// open and close

int evt_Open(void) {
  if (g_Scripts) evt_Close();
  g_Commands = static_cast<command_entry*>(
      m_alloc_debug(sizeof(command_entry) * EVT_MAX_COMMANDS, "evt:command_entry"));
  g_CommandLine = static_cast<evt_CommandLine*>(m_alloc_debug(sizeof(evt_CommandLine), "evt:commandLine"));
  g_Console = static_cast<char*>(m_alloc_debug(1024, "evt:console"));
  g_Ring = static_cast<evt_ErrorLine*>(m_alloc_debug(sizeof(evt_ErrorLine) * 32, "evt:errorline"));
  g_Scripts = static_cast<evt_t*>(m_alloc_debug(sizeof(evt_t) * EVT_MAX_SCRIPTS, "evt:script"));
  if (!g_Commands || !g_CommandLine || !g_Console || !g_Ring || !g_Scripts) {
    evt_Close();
    return 0;
  }
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i) {
    g_Scripts[i].Id = -1;
    g_Scripts[i].Owner = -1;
    g_Scripts[i].Pos = -1;
    g_Scripts[i].LocationId = -1;
  }
  g_RingIndex = 0;
  g_RingSerial = 0;
  g_SleepHandler = nullptr;
  g_Current = nullptr;
  g_OuterCount = 0;
  g_SliceLimit = EVT_SLICE_STEPS;  // every program starts with the bound
  g_SliceSteps = 0;
  return 1;
}

void evt_Close(void) {
  if (g_Scripts) {
    for (int i = 0; i < EVT_MAX_SCRIPTS; ++i) g_Scripts[i].Busy = 0;
    evt_UnloadAllScripts();
  }
  m_free(g_Scripts);
  g_Scripts = nullptr;
  m_free(g_Commands);
  g_Commands = nullptr;
  m_free(g_CommandLine);
  g_CommandLine = nullptr;
  m_free(g_Console);
  g_Console = nullptr;
  m_free(g_Ring);
  g_Ring = nullptr;
  while (g_Imports) {
    evt_ImportBlock* n = g_Imports->Next;
    m_free(g_Imports);
    g_Imports = n;
  }
  g_SleepHandler = nullptr;
  g_Current = nullptr;
  g_OuterCount = 0;
  evt_ResumedCommand = nullptr;
}

// ---------------------------------------------------------------------------
// loading and freeing

namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

// "x:\engine\gfx\" with any drive letter, case and slashes.
bool HasGfxPrefix(const char* p) {
  return std::isalpha((unsigned char)p[0]) && p[1] == ':' && IsSlash(p[2]) &&
         !strncasecmp(p + 3, "engine", 6) && IsSlash(p[9]) && !strncasecmp(p + 10, "gfx", 3) &&
         IsSlash(p[13]);
}

bool HasScriptFolder(const char* p) {
  return HasGfxPrefix(p) && !strncasecmp(p + 14, "scripts", 7) && IsSlash(p[21]);
}

}  // namespace

namespace evt_in {

void FreeTables(evt_t* sc) {
  for (int i = 0; sc->Vars && i < sc->VarCount; ++i) m_free(sc->Vars[i].Data);
  m_free(sc->Vars);
  m_free(sc->Functions);
  sc->Vars = nullptr;
  sc->Functions = nullptr;
  sc->VarCount = 0;
  sc->FunctionCount = 0;
}

}  // namespace evt_in

evt_t* evt_LoadScript(const char* path) {
  if (!g_Scripts || !path || !*path) return nullptr;
  const char* tree_path = HasGfxPrefix(path) ? path + kGfxPrefixLen : path;
  t_vfs_file* f = vfs_fopen(tree_path, "rb");
  if (!f) {
    char msg[1200];
    std::snprintf(msg, sizeof msg, "evt_LoadScript: Could not open t_vfs_file: %s!", path);
    err_Message(msg);
    return nullptr;
  }
  evt_t* sc = nullptr;
  for (int i = 0; i < EVT_MAX_SCRIPTS && !sc; ++i)
    if (!g_Scripts[i].Name[0] && g_Scripts[i].Id == -1) sc = &g_Scripts[i];
  if (!sc) {
    vfs_fclose(f);
    return nullptr;
  }
  char* tmp = static_cast<char*>(m_alloc_debug(EVT_MAX_SOURCE + 1, "ect_LoadScript:tmp"));
  if (!tmp) {
    vfs_fclose(f);
    return nullptr;
  }
  long n = vfs_fread(tmp, 1, EVT_MAX_SOURCE, f);
  vfs_fclose(f);
  if (n < 0) n = 0;
  // The text ends at its first zero byte.
  int len = (int)strnlen(tmp, (size_t)n);
  char* out = static_cast<char*>(m_alloc_debug((size_t)len + 1, "ect_LoadScript:output"));
  std::vector<int32_t> lines(EVT_MAX_LINES + 1);
  int count = 0;
  int out_len = out ? evt_Preprocess(tmp, len, out, lines.data(), &count) : 0;
  m_free(tmp);
  char* source = out ? static_cast<char*>(m_alloc_debug((size_t)out_len + 1, "evt_LoadScript:sc->SourceCode")) : nullptr;
  int32_t* table = static_cast<int32_t*>(m_alloc_debug(sizeof(int32_t) * (size_t)(count + 1), "evt:debuginfo"));
  uint8_t* stack = static_cast<uint8_t*>(m_alloc_debug(EVT_STACK_SIZE, "evt:stack"));
  if (!source || !table || !stack) {
    m_free(out);
    m_free(source);
    m_free(table);
    m_free(stack);
    return nullptr;
  }
  std::memcpy(source, out, (size_t)out_len + 1);
  std::memcpy(table, lines.data(), sizeof(int32_t) * (size_t)(count + 1));
  m_free(out);
  std::memset(sc, 0, sizeof *sc);
  // The name leaves out the script folder; any other path is kept whole (a
  // name is never empty, or the slot would count as free).
  const char* name = HasScriptFolder(path) && path[kScriptFolderLen] ? path + kScriptFolderLen : path;
  CopyText(sc->Name, sizeof sc->Name, name);
  sc->Source = source;
  sc->SourceLength = out_len + 1;
  sc->Lines = table;
  sc->LineCount = count;
  sc->Stack = stack;
  sc->Pos = -1;
  sc->Owner = -1;
  sc->Universe = g_UniCurrent ? g_UniCurrent() : -1;
  sc->LocationId = evt_LocationId;
  sc->Id = g_NextId++;
  return sc;
}

evt_t* evt_LoadScriptByName(const char* name) {
  if (!name) return nullptr;
  std::string path = std::string(kScriptFolder) + name;
  return evt_LoadScript(path.c_str());
}

evt_t* evt_FindScriptById(int id) {
  if (!g_Scripts || id == -1) return nullptr;
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i)
    if (g_Scripts[i].Name[0] && g_Scripts[i].Id == id) return &g_Scripts[i];
  return nullptr;
}

evt_t* evt_FindScriptByName(const char* name) {
  if (!g_Scripts || !name) return nullptr;
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i)
    if (g_Scripts[i].Name[0] && SameNoCase(g_Scripts[i].Name, name)) return &g_Scripts[i];
  return nullptr;
}

evt_t* evt_GetScript(int slot) {
  if (!g_Scripts || slot < 0 || slot >= EVT_MAX_SCRIPTS) return nullptr;
  return &g_Scripts[slot];
}

void evt_FreeScript(evt_t* sc) {
  if (!Valid(sc)) return;
  if (sc->Busy > 0) {
    // Its text is running: freed once control is back in its time slice.
    sc->StopRequest = 2;
    sc->Flags &= ~EVT_RUNNING;
    return;
  }
  ResetRun(sc);
  FreeTables(sc);
  for (evt_IncludeSlot& s : sc->Includes)
    if (IncludeValid(s)) evt_FreeScript(s.Script);
  m_free(sc->Source);
  m_free(sc->Lines);
  m_free(sc->Stack);
  std::memset(sc, 0, sizeof *sc);
  sc->Id = -1;
  sc->Owner = -1;
  sc->Pos = -1;
  sc->LocationId = -1;
}

void evt_UnloadAllScripts(void) {
  if (!g_Scripts) return;
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i)
    if (g_Scripts[i].Name[0] || g_Scripts[i].Id != -1) evt_FreeScript(&g_Scripts[i]);
}

int evt_CountScripts(void) {
  if (!g_Scripts) return 0;
  int n = 0;
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i) {
    const evt_t& s = g_Scripts[i];
    if ((s.Name[0] && s.Id != -1) || (s.Flags & EVT_RUNNING)) ++n;
  }
  return n;
}

int evt_GetScriptMemSize(const evt_t* sc) {
  if (!sc) return 0;
  int elements = 0;
  for (int i = 0; sc->Vars && i < sc->VarCount; ++i) elements += sc->Vars[i].Count;
  return 3224 + EVT_VAR_RECORD * sc->VarCount + EVT_FUNCTION_RECORD * sc->FunctionCount +
         sc->SourceLength + 4 * elements;
}

void evt_ResetLocationId(void) { evt_LocationId = -1; }

void evt_SetUniverseHooks(int (*current)(void), void (*select)(int)) {
  g_UniCurrent = current;
  g_UniSelect = select;
}

void evt_SetOwnerHook(evt_OwnerBinding* (*binding)(int owner)) { g_OwnerHook = binding; }

void evt_SetOwner(evt_t* sc, int owner) {
  if (!Valid(sc)) return;
  sc->Owner = owner;
  if (owner >= 0 && g_OwnerHook)
    if (evt_OwnerBinding* b = g_OwnerHook(owner)) b->ScriptId = sc->Id;
}

// No setting turns the bound off: 0 gives the default back.
void evt_SetSliceLimit(long steps) { g_SliceLimit = steps > 0 ? steps : (long)EVT_SLICE_STEPS; }

evt_t* evt_CurrentScript(void) { return g_Current; }

// ---------------------------------------------------------------------------
// events

void evt_RunEventScript(void*, int, const char* name) {
  evt_t* sc = evt_LoadScriptByName(name);
  evt_EventScriptId = sc ? sc->Id : -1;
  if (sc) evt_RunScriptNoArgs(sc);
}

evt_EventHandlerFunc evt_GetEventHandler(void*, int, const char*) { return evt_RunEventScript; }
