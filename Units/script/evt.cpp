// Script interpreter. Scripts are preprocessed into one line of text and run
// straight from it, token by token; no syntax tree or token stream is kept.
// Operators apply strictly from left to right, comparisons take the rest of
// the expression, keywords match as prefixes: the language is what the
// existing scripts were written for.
#include "evt.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "err.h"
#include "m_alloc.h"
#include "vfs.h"

int evt_LocationId = -1;
char evt_StringBuffer[EVT_STRING_SIZE];
command_entry* evt_ResumedCommand;
int evt_EventScriptId = -1;

namespace {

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

const char kScriptFolder[] = "x:\\engine\\gfx\\scripts\\";  // 22 characters
const int kScriptFolderLen = 22;
const int kGfxPrefixLen = 14;  // "x:\engine\gfx\"
const int kMaxArraySize = 65536;
const int kMaxEvalDepth = 200;
const int kMaxWord = 63;

evt_t* g_Scripts;
command_entry* g_Commands;
evt_CommandLine* g_CommandLine;
char* g_Console;
evt_ErrorLine* g_Ring;
int g_RingIndex;
int g_RingSerial;
evt_ImportBlock* g_Imports;
int g_NextId;
evt_t* g_Current;
evt_t* g_Outer[EVT_MAX_OUTER];
int g_OuterCount;
int (*g_UniCurrent)(void);
void (*g_UniSelect)(int);
evt_OwnerBinding* (*g_OwnerHook)(int);
evt_Handler g_SleepHandler;  // handler of the command "Sleep", which waits in every mode
// A slice always has a bound: a loop that never ends its statement, or never
// leaves multi-step mode, would otherwise never give the frame back.
long g_SliceLimit = EVT_SLICE_STEPS;
long g_SliceSteps;
int g_EvalDepth;

// ---------------------------------------------------------------------------
// small helpers

void CopyText(char* dst, size_t size, const char* src, size_t n = (size_t)-1) {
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

int32_t LoadInt(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreInt(void* p, int32_t v) { std::memcpy(p, &v, 4); }
void StoreFloat(void* p, float f) { std::memcpy(p, &f, 4); }

int32_t Wrap(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

int ElemSize(int type) {
  switch (type & 15) {
    case EVT_BYTE: return 1;
    case EVT_STRING: return EVT_STRING_SIZE;
    default: return 4;  // int, float; a void variable is kept like an int
  }
}

void* Elem(const evt_Var* v, int i) {
  return static_cast<uint8_t*>(v->Data) + (size_t)i * (size_t)ElemSize(v->Type);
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

bool SliceLimitHit() { return g_SliceSteps >= g_SliceLimit; }

void Error(evt_t* sc, const char* fmt, const char* arg = nullptr) {
  char text[EVT_RING_TEXT + 64];
  if (arg) std::snprintf(text, sizeof text, fmt, arg);
  else CopyText(text, sizeof text, fmt);
  evt_ScriptError(sc, EVT_POS_CURRENT, text);
}

void DoStopOrFree(evt_t* sc);
int DoStop(evt_t* sc);

// Stops a script because of an error. While its text runs the stop waits
// until control is back in its time slice; until then nothing more runs.
void Halt(evt_t* sc) {
  if (sc->Compiling) {
    sc->CompileFailed = 1;
    return;
  }
  evt_StopScript(sc);
}

void Release(evt_t* s) {
  if (--s->Busy > 0 || !s->StopRequest) return;
  DoStopOrFree(s);
}

// ---------------------------------------------------------------------------
// pending commands and frames

void DropPending(evt_t* sc) {
  if (sc->Pending) {
    for (int i = 0; i < EVT_MAX_PARAMS - 1 && i < sc->Pending->ParamCount; ++i)
      if (sc->Pending->ParamTypes[i] == EVT_STRING) m_free(sc->PendingArgs[i].s);
  }
  std::memset(sc->PendingArgs, 0, sizeof sc->PendingArgs);
  sc->Pending = nullptr;
  sc->Resume = nullptr;
}

void DropFrame(evt_t* sc) {
  evt_Frame* f = Top(sc);
  if (!f) return;
  sc->StackTop = f->StackTop;
  evt_t* code = f->Code;
  bool other = code && code != sc && code->Id == f->CodeId;
  std::memset(f, 0, sizeof *f);
  sc->FrameCount--;
  if (other) Release(code);
}

void ResetRun(evt_t* sc) {
  DropPending(sc);
  while (sc->FrameCount > 0) DropFrame(sc);
  sc->StackTop = 0;
  sc->Addressed = nullptr;
  sc->LastOp = 0;
}

// ---------------------------------------------------------------------------
// lookups

evt_t* Addressed(evt_t* sc) {
  evt_t* a = sc->Addressed;
  if (a && Valid(a) && a->Id == sc->AddressedId) return a;
  sc->Addressed = nullptr;
  return CodeOf(sc);
}

evt_Var* FindVariable(evt_t* sc, evt_t* addr, const char* name, evt_t** owner) {
  *owner = nullptr;
  if (evt_Frame* f = Top(sc))
    for (int i = 0; i < f->LocalCount; ++i)
      if (!std::strcmp(f->Locals[i].Name, name)) return &f->Locals[i];
  if (addr && addr->Vars)
    for (int i = 0; i < addr->VarCount; ++i)
      if (!std::strcmp(addr->Vars[i].Name, name)) {
        *owner = addr;
        return &addr->Vars[i];
      }
  for (evt_ImportBlock* b = g_Imports; b; b = b->Next)
    for (int i = 0; i < b->Count; ++i)
      if (!std::strcmp(b->Vars[i].Name, name)) return &b->Vars[i];
  return nullptr;
}

evt_Function* FindFunction(const evt_t* addr, const char* name) {
  if (!addr || !addr->Functions) return nullptr;
  for (int i = 0; i < addr->FunctionCount; ++i)
    if (!std::strcmp(addr->Functions[i].Name, name)) return &addr->Functions[i];
  return nullptr;
}

int TypeWord(const char* text) {
  for (const evt_TypeWord& t : evt_TypeWords)
    if (!std::strcmp(t.Word, text)) return t.Code;
  return 0;
}

// An include is addressed by its script's name, with or without the folder
// and the extension ("#include "util.esc"" makes "util.x").
bool IncludeNamed(const evt_t* inc, const char* text) {
  if (SameNoCase(inc->Name, text)) return true;
  const char* base = inc->Name;
  for (const char* p = inc->Name; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  char stem[256];
  CopyText(stem, sizeof stem, base);
  if (char* dot = std::strrchr(stem, '.')) *dot = 0;
  return SameNoCase(stem, text);
}

evt_t* FindInclude(evt_t* addr, const char* text) {
  if (!addr) return nullptr;
  for (evt_IncludeSlot& s : addr->Includes)
    if (IncludeValid(s) && IncludeNamed(s.Script, text)) return s.Script;
  return nullptr;
}

// ---------------------------------------------------------------------------
// tokens

bool IsOpChar(const char* s, int i) {
  char c = s[i];
  if (c == '.') return i == 0 || !std::isdigit((unsigned char)s[i - 1]);
  return c != 0 && std::strchr("=+-!{};,()\"/<>*|& []", c) != nullptr;
}

int32_t ParseInt(const char* t) {
  uint32_t v = 0;
  for (; std::isdigit((unsigned char)*t); ++t) v = v * 10u + (uint32_t)(*t - '0');
  return (int32_t)v;
}

int SourceLen(const evt_t* code) { return code->Source ? code->SourceLength - 1 : 0; }

// Looks at the next token without moving on.
int PeekToken(evt_t* sc, evt_Token* tok) {
  int pos = sc->Pos, last = sc->LastOp, aid = sc->AddressedId;
  evt_t* addr = sc->Addressed;
  int kind = evt_Tokenize(sc, tok);
  sc->Pos = pos;
  sc->LastOp = last;
  sc->Addressed = addr;
  sc->AddressedId = aid;
  return kind;
}

bool PeekOperator(evt_t* sc, int op) {
  evt_Token t;
  return PeekToken(sc, &t) == EVT_TK_OPERATOR && t.Number == op;
}

// Whether the next character behind blanks is c.
bool NextCharIs(evt_t* sc, char c) {
  evt_t* code = CodeOf(sc);
  int len = SourceLen(code), p = sc->Pos;
  if (p < 0) return false;
  while (p < len && code->Source[p] == ' ') ++p;
  return p < len && code->Source[p] == c;
}

// Where the next token starts (behind blanks).
int NextTokenAt(evt_t* sc) {
  evt_t* code = CodeOf(sc);
  int len = SourceLen(code), p = sc->Pos;
  if (p < 0) return len;
  while (p < len && code->Source[p] == ' ') ++p;
  return p;
}

// ---------------------------------------------------------------------------
// forward declarations of the execution

int32_t Evaluate(evt_t* sc, int end);
int EnterFunction(evt_t* sc, const evt_Function* func, evt_t* owner, bool from_text);
int LeaveFunction(evt_t* sc);
void Include(evt_t* sc);

}  // namespace

float evt_ArgFloat(void** args, int i) {
  float f;
  std::memcpy(&f, args[i], 4);
  return f;
}

int evt_Tokenize(evt_t* sc, evt_Token* tok) {
  tok->Kind = EVT_TK_END;
  tok->Number = 0;
  tok->Value = 0;
  tok->Var = nullptr;
  tok->Function = nullptr;
  tok->Owner = nullptr;
  tok->Command = nullptr;
  tok->Include = nullptr;
  tok->Text[0] = 0;
  evt_t* code = CodeOf(sc);
  const char* src = code->Source;
  int len = SourceLen(code);
  int p = sc->Pos;
  tok->Start = p;
  // Fewer than two characters left: the end (so a final '}' is never read).
  if (!src || p < 0 || len - p < 2) {
    sc->LastOp = 0;
    return EVT_TK_END;
  }
  while (src[p] == ' ') ++p;
  tok->Start = p;
  if (len - p < 2) {
    sc->LastOp = 0;
    return EVT_TK_END;
  }
  if (IsOpChar(src, p)) {
    for (int k = 1; k <= EVT_OPERATOR_COUNT; ++k) {
      const char* op = evt_Operators[k];
      size_t n = std::strlen(op);
      if (std::strncmp(src + p, op, n) != 0) continue;
      sc->LastOp = k;
      sc->Addressed = nullptr;
      tok->Number = k;
      if (k == EVT_OP_QUOTE) {
        // A literal without its closing quote ends with the text.
        int q = p + 1;
        while (src[q] && src[q] != '"') ++q;
        CopyText(tok->Text, sizeof tok->Text, src + p + 1, (size_t)(q - p - 1));
        sc->Pos = src[q] ? q + 1 : q;
        tok->Kind = EVT_TK_STRING;
        return tok->Kind;
      }
      CopyText(tok->Text, sizeof tok->Text, op);
      sc->Pos = p + (int)n;
      tok->Kind = EVT_TK_OPERATOR;
      return tok->Kind;
    }
    // A '!' that starts no operator is a word of its own, so reading moves on.
    tok->Text[0] = src[p];
    tok->Text[1] = 0;
    sc->Pos = p + 1;
    sc->LastOp = 0;
    tok->Kind = EVT_TK_UNKNOWN;
    return tok->Kind;
  }
  int q = p;
  while (src[q] && !IsOpChar(src, q)) ++q;
  CopyText(tok->Text, sizeof tok->Text, src + p, (size_t)(q - p));
  sc->Pos = q;
  sc->LastOp = 0;
  const char* t = tok->Text;
  for (int k = 1; k <= EVT_KEYWORD_COUNT; ++k) {
    if (!std::strncmp(t, evt_Keywords[k], std::strlen(evt_Keywords[k]))) {
      tok->Number = k;
      return tok->Kind = EVT_TK_KEYWORD;
    }
  }
  if (std::isdigit((unsigned char)t[0])) {
    if (std::strchr(t, '.')) return tok->Kind = EVT_TK_FLOAT;
    tok->Value = ParseInt(t);
    return tok->Kind = EVT_TK_INT;
  }
  evt_t* addr = Addressed(sc);
  evt_t* owner = nullptr;
  if (evt_Var* v = FindVariable(sc, addr, t, &owner)) {
    tok->Var = v;
    tok->Owner = owner;
    return tok->Kind = EVT_TK_VARIABLE;
  }
  if (int type = TypeWord(t)) {
    tok->Number = type;
    return tok->Kind = EVT_TK_TYPE;
  }
  if (evt_Function* f = FindFunction(addr, t)) {
    tok->Function = f;
    tok->Owner = addr;
    return tok->Kind = EVT_TK_FUNCTION;
  }
  if (command_entry* c = evt_FindCommand(t)) {
    tok->Command = c;
    return tok->Kind = EVT_TK_COMMAND;
  }
  if (src[q] == '.') {
    if (evt_t* inc = FindInclude(addr, t)) {
      sc->Pos = q + 1;
      sc->Addressed = inc;
      sc->AddressedId = inc->Id;
      tok->Include = inc;
      return tok->Kind = EVT_TK_INCLUDE;
    }
  }
  return tok->Kind = EVT_TK_UNKNOWN;
}

// ---------------------------------------------------------------------------
// preprocessing

int evt_Preprocess(const char* in, int len, char* out, int32_t* lines, int* line_count) {
  std::string text(in, in + (len > 0 ? len : 0));
  text.push_back(0);
  text.push_back(0);
  std::vector<int32_t> starts;
  starts.push_back(0);
  int close = -2;  // next "*/" at or behind the search point; -1 none left
  for (int i = 0; i < len; ++i) {
    char c = text[i];
    if (c == '/' && text[i + 1] == '*') {
      if (close != -1 && close < i + 2) {
        size_t at = text.find("*/", (size_t)i + 2);
        close = (at == std::string::npos || (int)at >= len - 1) ? -1 : (int)at;
      }
      if (close >= 0) {
        for (int j = i; j <= close + 1; ++j) {
          if (text[j] == '\n') starts.push_back(j + 1);
          text[j] = ' ';
        }
        i = close + 1;
        continue;
      }
    }
    if (c == '\n') {
      starts.push_back(i + 1);
      text[i] = ' ';
    } else if (c == '\r' || c == 0x10 || c == '\t') {
      text[i] = ' ';
    }
  }
  // The last recorded start is that of the line without a line feed: the
  // table ends there.
  int held = (int)starts.size() - 1;
  if (held > EVT_MAX_LINES) held = EVT_MAX_LINES;
  int j = 0, k = 0;
  bool blank = false;
  for (int i = 0; i <= len; ++i) {
    while (k < held && starts[k] <= i) lines[k++] = j;
    if (i == len) break;
    char c = text[i];
    if (c == ' ') {
      if (blank) continue;
      blank = true;
    } else {
      blank = false;
    }
    out[j++] = c;
  }
  while (k < held) lines[k++] = j;
  lines[held] = -1;
  out[j] = 0;
  if (line_count) *line_count = held;
  return j;
}

int evt_LineOf(const evt_t* sc, int pos) {
  if (!sc || !sc->Lines || pos < 0) return 0;
  int n = 0;
  for (int i = 0; i < sc->LineCount && sc->Lines[i] >= 0; ++i)
    if (sc->Lines[i] <= pos) ++n;
  return n;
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

void FreeTables(evt_t* sc) {
  for (int i = 0; sc->Vars && i < sc->VarCount; ++i) m_free(sc->Vars[i].Data);
  m_free(sc->Vars);
  m_free(sc->Functions);
  sc->Vars = nullptr;
  sc->Functions = nullptr;
  sc->VarCount = 0;
  sc->FunctionCount = 0;
}

}  // namespace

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
// compile pass

namespace {

bool AddVariable(evt_t* sc, const char* name, int type, int count, evt_Var** out) {
  if (sc->VarCount >= EVT_MAX_VARS) {
    Error(sc, "Too many variables!");
    return false;
  }
  void* data = m_alloc_debug((size_t)ElemSize(type) * (size_t)count, "evt:var");
  if (!data) {
    Error(sc, "Could not allocate symbol...out of memory!");
    return false;
  }
  evt_Var& v = sc->Vars[sc->VarCount++];
  std::memset(&v, 0, sizeof v);
  v.Type = type & 15;
  CopyText(v.Name, sizeof v.Name, name);
  v.Count = count;
  v.Local = 0;
  v.Data = data;
  if (out) *out = &v;
  return true;
}

bool DeclareParams(evt_t* sc, const char* name) {
  if (sc->FunctionCount >= EVT_MAX_FUNCTIONS) {
    Error(sc, "Too many functions!");
    return false;
  }
  evt_Function f;
  std::memset(&f, 0, sizeof f);
  CopyText(f.Name, sizeof f.Name, name);
  f.Brace = -1;
  evt_Token t, n;
  for (;;) {
    evt_Tokenize(sc, &t);
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_RPAREN) break;
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_COMMA) continue;
    if (t.Kind != EVT_TK_TYPE) {
      Error(sc, "Missing operand!");
      return false;
    }
    evt_Tokenize(sc, &n);
    if (n.Kind == EVT_TK_VARIABLE) {
      Error(sc, "Dublicate symbolname!");
      return false;
    }
    if (n.Kind != EVT_TK_UNKNOWN) {
      Error(sc, "Missing operand!");
      return false;
    }
    // Only int, byte, char and string parameters are kept.
    if ((t.Number == EVT_INT || t.Number == EVT_BYTE || t.Number == EVT_STRING) &&
        f.ParamCount < EVT_MAX_PARAMS) {
      f.ParamTypes[f.ParamCount] = t.Number;
      CopyText(f.ParamNames[f.ParamCount], EVT_NAME_SIZE, n.Text);
      f.ParamCount++;
    }
  }
  if (const char* brace = std::strchr(sc->Source + sc->Pos, '{')) f.Brace = (int32_t)(brace - sc->Source);
  sc->Functions[sc->FunctionCount++] = f;
  return true;
}

bool Declare(evt_t* sc, int type) {
  evt_Token name, t;
  evt_Tokenize(sc, &name);
  if (name.Kind != EVT_TK_UNKNOWN) return true;  // a known name: the declaration is ignored
  evt_Tokenize(sc, &t);
  if (t.Kind != EVT_TK_OPERATOR) return true;
  evt_Var* v = nullptr;
  switch (t.Number) {
    case EVT_OP_SEMI:
      return AddVariable(sc, name.Text, type, 1, nullptr);
    case EVT_OP_ASSIGN: {
      if (!AddVariable(sc, name.Text, type, 1, &v)) return false;
      evt_Token init;
      evt_Tokenize(sc, &init);
      if (init.Kind == EVT_TK_INT) {
        switch (v->Type) {
          case EVT_BYTE: *static_cast<uint8_t*>(v->Data) = (uint8_t)init.Value; break;
          case EVT_FLOAT: StoreFloat(v->Data, (float)init.Value); break;
          case EVT_STRING: break;
          default: StoreInt(v->Data, init.Value); break;
        }
      }
      return true;
    }
    case EVT_OP_LBRACKET: {
      evt_Token size, close, semi;
      evt_Tokenize(sc, &size);
      int count = 1;
      if (size.Kind == EVT_TK_INT && size.Value >= 1 && size.Value <= kMaxArraySize) {
        count = size.Value;
      } else {
        Error(sc, "Illegal array size...");
      }
      evt_Tokenize(sc, &close);
      if (close.Kind != EVT_TK_OPERATOR || close.Number != EVT_OP_RBRACKET) {
        Error(sc, "Missing ']'!");
        return false;
      }
      evt_Tokenize(sc, &semi);
      if (semi.Kind != EVT_TK_OPERATOR || semi.Number != EVT_OP_SEMI) {
        Error(sc, "Expecting ';'");
        return false;
      }
      return AddVariable(sc, name.Text, type, count, nullptr);
    }
    case EVT_OP_LPAREN:
      return DeclareParams(sc, name.Text);
    default:
      return true;
  }
}

}  // namespace

int evt_Compile(evt_t* sc) {
  if (!Valid(sc) || !sc->Source || sc->Busy > 0) return 0;
  ResetRun(sc);
  FreeTables(sc);
  // Includes of an earlier pass are loaded again by this one.
  for (evt_IncludeSlot& s : sc->Includes) {
    if (IncludeValid(s)) evt_FreeScript(s.Script);
    s = {};
  }
  evt_Var* vars = static_cast<evt_Var*>(m_alloc_debug(sizeof(evt_Var) * EVT_MAX_VARS, "evt_t:vars"));
  evt_Function* funcs =
      static_cast<evt_Function*>(m_alloc_debug(sizeof(evt_Function) * EVT_MAX_FUNCTIONS, "evt_t:funcs"));
  if (!vars || !funcs) {
    m_free(vars);
    m_free(funcs);
    return 0;
  }
  sc->Vars = vars;
  sc->Functions = funcs;
  sc->Pos = 0;
  sc->Compiling = 1;
  sc->CompileFailed = 0;
  int depth = 0;
  bool ok = true;
  evt_Token t;
  while (ok) {
    if (evt_Tokenize(sc, &t) == EVT_TK_END) break;
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_LBRACE) {
      ++depth;
    } else if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_RBRACE) {
      if (--depth < 0) {
        Error(sc, "Syntax Error: too many '}'...");
        ok = false;
      }
    } else if (t.Kind == EVT_TK_KEYWORD && t.Number == EVT_KW_INCLUDE) {
      Include(sc);
      if (sc->CompileFailed) ok = false;
    } else if (t.Kind == EVT_TK_TYPE && depth == 0) {
      if (!Declare(sc, t.Number) || sc->CompileFailed) ok = false;
    }
  }
  if (ok && depth != 0) {
    Error(sc, "Syntax Error: Wrong braces-count...");
    ok = false;
  }
  sc->Compiling = 0;
  if (!ok) {
    FreeTables(sc);
    return 0;
  }
  int nv = sc->VarCount, nf = sc->FunctionCount;
  evt_Var* v = nv ? static_cast<evt_Var*>(m_alloc_debug(sizeof(evt_Var) * (size_t)nv, "evt:sc->Vars")) : nullptr;
  evt_Function* f =
      nf ? static_cast<evt_Function*>(m_alloc_debug(sizeof(evt_Function) * (size_t)nf, "evt:sc->Functions")) : nullptr;
  if ((nv && !v) || (nf && !f)) {
    m_free(v);
    m_free(f);
    FreeTables(sc);
    return 0;
  }
  if (nv) std::memcpy(v, vars, sizeof(evt_Var) * (size_t)nv);
  if (nf) std::memcpy(f, funcs, sizeof(evt_Function) * (size_t)nf);
  m_free(vars);
  m_free(funcs);
  sc->Vars = v;
  sc->Functions = f;
  return 1;
}

// ---------------------------------------------------------------------------
// execution

namespace {

void Include(evt_t* sc) {
  evt_Token t;
  evt_Tokenize(sc, &t);
  if (t.Kind != EVT_TK_STRING) {
    Error(sc, "Wrong include parameter!");
    Halt(sc);
    return;
  }
  evt_t* inc = evt_LoadScriptByName(t.Text);
  if (!inc || !evt_Compile(inc)) {
    if (inc) evt_FreeScript(inc);
    Error(sc, "Error including the script!");
    Halt(sc);
    return;
  }
  for (evt_IncludeSlot& s : sc->Includes)
    if (!IncludeValid(s)) {
      s.Script = inc;
      s.Id = inc->Id;
      return;
    }
  // All eight taken: it stays loaded but unbound.
}

// The variable's element index: an optional "[" index "]".
bool ReadIndex(evt_t* sc, const evt_Var* v, int* index) {
  *index = 0;
  if (!NextCharIs(sc, '[')) {
    if (v->Data && v->Count >= 1) return true;
  } else {
    evt_Token t;
    evt_Tokenize(sc, &t);
    *index = Evaluate(sc, -1);
    if (!Running(sc)) return false;
    if (*index >= 0 && *index < v->Count && v->Data) return true;
  }
  Error(sc, "Array index out of bounce: '%s'", v->Name);
  Halt(sc);
  return false;
}

int32_t Apply(evt_t* sc, int op, int32_t result, int32_t operand) {
  switch (op) {
    case EVT_OP_ASSIGN: return operand;
    case EVT_OP_PLUS: return Wrap((int64_t)result + operand);
    case EVT_OP_MINUS: return Wrap((int64_t)result - operand);
    case EVT_OP_MUL: return Wrap((int64_t)result * operand);
    case EVT_OP_DIV:
      if (operand == 0) {
        Error(sc, "Division by zero!");
        return 0;
      }
      if (result == INT32_MIN && operand == -1) return INT32_MIN;
      return result / operand;
    case EVT_OP_OR: return result | operand;
    case EVT_OP_AND: return result & operand;
    default: return result;
  }
}

// Position of an "&&" or "||" behind something other than blanks in the rest
// of the expression, before any bracket, ',', ';' or '{' (and before end); -1
// none. *stop receives where a search without a find ended.
int FindLogical(evt_t* sc, int end, int* stop) {
  evt_t* code = CodeOf(sc);
  const char* s = code->Source;
  int len = SourceLen(code);
  bool content = false;
  int i = sc->Pos < 0 ? len : sc->Pos;
  for (; i < len && (end < 0 || i < end); ++i) {
    char c = s[i];
    if (std::strchr("()[],;{", c)) break;
    if ((c == '&' && s[i + 1] == '&') || (c == '|' && s[i + 1] == '|')) {
      if (content) return i;
      break;
    }
    if (c != ' ') content = true;
  }
  *stop = i;
  return -1;
}

struct DepthGuard {
  DepthGuard() { ++g_EvalDepth; }
  ~DepthGuard() { --g_EvalDepth; }
};

int32_t Compare(int op, int32_t a, int32_t b) {
  switch (op) {
    case EVT_OP_EQ: return a == b;
    case EVT_OP_NE: return a != b;
    case EVT_OP_LE: return a <= b;
    case EVT_OP_LT: return a < b;
    case EVT_OP_GE: return a >= b;
    default: return a > b;
  }
}

int32_t Evaluate(evt_t* sc, int end) {
  if (!Running(sc)) return 0;
  if (g_EvalDepth >= kMaxEvalDepth) {
    Error(sc, "Expression too complex!");
    Halt(sc);
    return 0;
  }
  DepthGuard guard;
  int32_t result = 0, operand = 0;
  int pending = EVT_OP_ASSIGN;
  int plain_until = -1;  // no "&&"/"||" to split at before this position
  sc->LastOp = 0;
  evt_Token tok;
  for (;;) {
    if (!Running(sc)) return 0;
    if (end >= 0 && NextTokenAt(sc) >= end) break;
    if (sc->LastOp == EVT_OP_COMMA || sc->LastOp == EVT_OP_SEMI) break;
    if (sc->Pos >= plain_until) {
      int split = FindLogical(sc, end, &plain_until);
      if (split >= 0) {
        plain_until = -1;
        result = Evaluate(sc, split);
        if (!Running(sc)) return 0;
      }
    }
    evt_Tokenize(sc, &tok);
    switch (tok.Kind) {
      case EVT_TK_END:
        return result;
      case EVT_TK_VARIABLE: {
        const evt_Var* v = tok.Var;
        int index;
        if (!ReadIndex(sc, v, &index)) return 0;
        const void* p = Elem(v, index);
        switch (v->Type & 15) {
          case EVT_BYTE: operand = (int8_t)*static_cast<const uint8_t*>(p); break;
          case EVT_STRING:
            CopyText(evt_StringBuffer, sizeof evt_StringBuffer, static_cast<const char*>(p), EVT_STRING_SIZE - 1);
            operand = EVT_STRING_OPERAND;
            break;
          case EVT_FLOAT: break;  // integers only: the operand stays
          default: operand = LoadInt(p); break;
        }
        break;
      }
      case EVT_TK_INT:
        operand = tok.Value;
        break;
      case EVT_TK_STRING:
        CopyText(evt_StringBuffer, sizeof evt_StringBuffer, tok.Text);
        operand = EVT_STRING_OPERAND;
        break;
      case EVT_TK_COMMAND:
        operand = evt_CallCommand(tok.Command);
        if (!Running(sc)) return 0;
        break;
      case EVT_TK_INCLUDE:
        continue;  // the next name is looked up in the include
      case EVT_TK_UNKNOWN:
        Error(sc, "Unknown symbol: '%s'", tok.Text);
        Halt(sc);
        return 0;
      case EVT_TK_OPERATOR:
        switch (tok.Number) {
          case EVT_OP_EQ: case EVT_OP_NE: case EVT_OP_LE: case EVT_OP_LT: case EVT_OP_GE: case EVT_OP_GT: {
            int32_t rest = Evaluate(sc, end);
            if (!Running(sc)) return 0;
            return Compare(tok.Number, result, rest);
          }
          case EVT_OP_OROR: {
            int32_t rest = Evaluate(sc, end);
            return Running(sc) ? (result | rest) : 0;
          }
          case EVT_OP_ANDAND: {
            int32_t rest = Evaluate(sc, end);
            return Running(sc) ? (result & rest) : 0;
          }
          case EVT_OP_LPAREN:
            operand = Evaluate(sc, -1);
            if (!Running(sc)) return 0;
            break;
          case EVT_OP_RPAREN: case EVT_OP_RBRACKET:
            return result;
          default:
            break;
        }
        break;
      default:
        // Float literals, type words, keywords and script functions (which
        // are not called inside an expression) leave the operand as it was.
        break;
    }
    result = Apply(sc, pending, result, operand);
    pending = tok.Kind == EVT_TK_OPERATOR ? tok.Number : 0;
  }
  return result;
}

// Creates a local of the top frame on the script's stack; its record books 48 bytes.
evt_Var* AddLocal(evt_t* sc, evt_Frame* f, const char* name, int type, int count) {
  int need = EVT_VAR_RECORD + ElemSize(type) * count;
  if (sc->StackTop + need > EVT_STACK_SIZE) return nullptr;
  evt_Var& v = f->Locals[f->LocalCount++];
  std::memset(&v, 0, sizeof v);
  v.Type = type & 15;
  CopyText(v.Name, sizeof v.Name, name);
  v.Count = count;
  v.Local = 1;
  v.Data = sc->Stack + sc->StackTop + EVT_VAR_RECORD;
  sc->StackTop += need;
  return &v;
}

int EnterFunction(evt_t* sc, const evt_Function* func, evt_t* owner, bool from_text) {
  if (!func) {
    Error(sc, "evt_EnterFunction: Unknown function...");
    return 0;
  }
  if (sc->FrameCount >= EVT_MAX_FRAMES) {
    Error(sc, "evt_EnterFunction: Callstack overflow...");
    return 0;
  }
  evt_t* code = owner && Valid(owner) ? owner : sc;
  int32_t values[EVT_MAX_PARAMS] = {};
  char strings[EVT_MAX_PARAMS][EVT_STRING_SIZE] = {};
  if (from_text) {
    sc->Pos += 1;  // the "(" behind the name: an operator, so the addressing ends
    sc->Addressed = nullptr;
    if (func->ParamCount == 0) sc->Pos += 1;
    for (int i = 0; i < func->ParamCount; ++i) {
      values[i] = Evaluate(sc, -1);
      if (!Running(sc)) return 0;
      if (func->ParamTypes[i] == EVT_STRING) CopyText(strings[i], EVT_STRING_SIZE, evt_StringBuffer);
    }
  } else if (g_CommandLine) {
    for (int i = 0; i < func->ParamCount; ++i) {
      values[i] = g_CommandLine->Args[i];
      CopyText(strings[i], EVT_STRING_SIZE, g_CommandLine->Strings[i]);
    }
  }
  if (evt_Frame* caller = Top(sc)) caller->ReturnPos = sc->Pos;
  evt_Frame* f = &sc->Frames[sc->FrameCount++];
  std::memset(f, 0, sizeof *f);
  f->Function = func;
  f->Code = code;
  f->CodeId = code->Id;
  f->StackTop = sc->StackTop;
  f->LastClosedCond = 1;
  if (code != sc) code->Busy++;
  for (int i = 0; i < func->ParamCount; ++i) {
    int type = func->ParamTypes[i];
    evt_Var* v = AddLocal(sc, f, func->ParamNames[i], type, 1);
    if (!v) {
      Error(sc, "Could not allocate symbol...out of memory!");
      Halt(sc);
      return 0;
    }
    switch (type) {
      case EVT_BYTE: *static_cast<uint8_t*>(v->Data) = (uint8_t)values[i]; break;
      case EVT_STRING: CopyText(static_cast<char*>(v->Data), EVT_STRING_SIZE, strings[i]); break;
      case EVT_FLOAT: StoreFloat(v->Data, (float)values[i]); break;
      default: StoreInt(v->Data, values[i]); break;
    }
  }
  sc->Pos = func->Brace;
  return 1;
}

int LeaveFunction(evt_t* sc) {
  evt_Frame* f = Top(sc);
  if (!f) {
    sc->Flags &= ~EVT_RUNNING;
    return 0;
  }
  if (f->Function && f->Function == FindFunction(sc, "exit")) return 0;
  DropFrame(sc);
  if (evt_Frame* caller = Top(sc)) {
    sc->Pos = caller->ReturnPos;
    return 1;
  }
  sc->Flags &= ~EVT_RUNNING;
  return 0;
}

bool OpenLevel(evt_t* sc, evt_Frame* f, int start, int32_t cond, int kind, bool braceless) {
  if (f->LevelCount >= EVT_MAX_LEVELS) {
    Error(sc, "Too many looplevel...");
    return false;
  }
  evt_Level& l = f->Levels[f->LevelCount++];
  l.Start = start;
  l.Cond = cond;
  l.Kind = kind;
  l.Braceless = braceless ? 1 : 0;
  return true;
}

// Closes the innermost level; true when a while jumped back to its keyword.
bool CloseLevel(evt_t* sc, evt_Frame* f) {
  evt_Level l = f->Levels[--f->LevelCount];
  f->LastClosedCond = l.Cond;
  if (l.Kind != 1) return false;
  sc->Pos = l.Start;
  ++g_SliceSteps;
  return true;
}

// Skips a braced block whose "{" is the next token; returns the position of
// its closing "}" (-1 when the text ends first).
int SkipBlock(evt_t* sc) {
  evt_Token t;
  evt_Tokenize(sc, &t);
  int depth = 1;
  while (evt_Tokenize(sc, &t) != EVT_TK_END) {
    if (t.Kind != EVT_TK_OPERATOR) continue;
    if (t.Number == EVT_OP_LBRACE) ++depth;
    if (t.Number == EVT_OP_RBRACE && --depth == 0) return t.Start;
  }
  return -1;
}

// Skips up to the next ";"; returns its position (-1 when the text ends first).
int SkipToSemicolon(evt_t* sc) {
  evt_Token t;
  while (evt_Tokenize(sc, &t) != EVT_TK_END)
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_SEMI) return t.Start;
  return -1;
}

void Conditional(evt_t* sc, const evt_Token* kw) {
  int kind = kw->Number == EVT_KW_WHILE ? 1 : 2;
  evt_Token t;
  evt_Tokenize(sc, &t);
  if (t.Kind != EVT_TK_OPERATOR || t.Number != EVT_OP_LPAREN) {
    Error(sc, "Syntax error: '(' missing!");
    return;
  }
  int32_t cond = Evaluate(sc, -1);
  evt_Frame* f = Top(sc);
  if (!Running(sc) || !f) return;
  bool brace = PeekOperator(sc, EVT_OP_LBRACE);
  if (cond != 0) {
    OpenLevel(sc, f, kw->Start, cond, kind, !brace);
    return;
  }
  if (kind == 1) {
    if (brace) {
      SkipBlock(sc);
      return;
    }
    evt_Token next;
    if (PeekToken(sc, &next) == EVT_TK_OPERATOR) return;
    if (SkipToSemicolon(sc) < 0) Error(sc, "Syntax error: ';' missing!");
    return;
  }
  // A false if: its level closes on the body's "}" or ";", which is read next.
  OpenLevel(sc, f, kw->Start, 0, kind, !brace);
  int at = brace ? SkipBlock(sc) : SkipToSemicolon(sc);
  if (at >= 0) sc->Pos = at;
}

void Else(evt_t* sc) {
  evt_Frame* f = Top(sc);
  if (!f) return;
  if (f->LastClosedCond == 0) {
    // The else part runs. A braced part gets a level of its own, so that its
    // closing brace has a level to close instead of leaving the function.
    if (PeekOperator(sc, EVT_OP_LBRACE)) OpenLevel(sc, f, sc->Pos, 1, 2, false);
    return;
  }
  // Skipped: a braced part, or everything up to and including the next ";",
  // whichever comes first ("else if (...) { }" skips the whole if).
  evt_Token t;
  for (;;) {
    if (PeekToken(sc, &t) == EVT_TK_END) {
      evt_Tokenize(sc, &t);
      return;
    }
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_LBRACE) {
      SkipBlock(sc);
      return;
    }
    evt_Tokenize(sc, &t);
    if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_SEMI) return;
  }
}

void Assign(evt_t* sc, const evt_Token* vt) {
  evt_Var* v = vt->Var;
  int index;
  if (!ReadIndex(sc, v, &index)) return;
  evt_Token t;
  evt_Tokenize(sc, &t);
  if (t.Kind != EVT_TK_OPERATOR) return;
  int type = v->Type & 15;
  if (t.Number == EVT_OP_ASSIGN) {
    int32_t value = Evaluate(sc, -1);
    if (!Running(sc)) return;
    void* p = Elem(v, index);
    switch (type) {
      case EVT_BYTE: *static_cast<uint8_t*>(p) = (uint8_t)value; break;
      case EVT_FLOAT: StoreFloat(p, (float)value); break;
      case EVT_STRING:
        if (value != 0) CopyText(static_cast<char*>(p), EVT_STRING_SIZE, evt_StringBuffer);
        break;
      default: StoreInt(p, value); break;
    }
  } else if (t.Number == EVT_OP_INC || t.Number == EVT_OP_DEC) {
    int d = t.Number == EVT_OP_INC ? 1 : -1;
    void* p = Elem(v, index);
    if (type == EVT_INT || type == EVT_VOID) StoreInt(p, Wrap((int64_t)LoadInt(p) + d));
    else if (type == EVT_BYTE) *static_cast<uint8_t*>(p) = (uint8_t)(*static_cast<uint8_t*>(p) + d);
  }
}

void DeclareLocal(evt_t* sc, int type) {
  evt_Token name, t;
  evt_Tokenize(sc, &name);
  evt_Frame* f = Top(sc);
  if (name.Kind == EVT_TK_VARIABLE && name.Var->Local) {
    Error(sc, "Syntax error: Propably duplicate symbol...");
    Halt(sc);
    return;
  }
  if (name.Kind != EVT_TK_UNKNOWN || !f) {
    Error(sc, "Syntax error: unknown");
    Halt(sc);
    return;
  }
  evt_Tokenize(sc, &t);
  int count = 1;
  if (t.Kind == EVT_TK_OPERATOR && t.Number == EVT_OP_LBRACKET) {
    evt_Token size;
    evt_Tokenize(sc, &size);
    if (size.Kind == EVT_TK_INT && size.Value >= 1 && size.Value <= kMaxArraySize) count = size.Value;
  }
  if (f->LocalCount >= EVT_MAX_LOCALS) {
    Error(sc, "Too many locals!");
    return;
  }
  if (!AddLocal(sc, f, name.Text, type, count)) {
    Error(sc, "Stack Overflow!");
    Halt(sc);
  }
}

void Keyword(evt_t* sc, const evt_Token* kw) {
  switch (kw->Number) {
    case EVT_KW_WHILE:
    case EVT_KW_IF:
      Conditional(sc, kw);
      break;
    case EVT_KW_RETURN:
      Evaluate(sc, -1);  // the value is not used
      if (Running(sc) && !LeaveFunction(sc)) Halt(sc);
      break;
    case EVT_KW_ELSE:
      Else(sc);
      break;
    case EVT_KW_INCLUDE:
      Include(sc);
      break;
    case EVT_KW_SINGLESTEP:
      sc->StepMode = EVT_STEP_SINGLE;
      break;
    case EVT_KW_NORMALSTEP:
      sc->StepMode = EVT_STEP_NORMAL;
      break;
    case EVT_KW_MULTISTEP:
      sc->StepMode = EVT_STEP_MULTI;
      break;
    default:
      Error(sc, "Keyword is not surported!");
      Halt(sc);
      break;
  }
}

void ExecStatement(evt_t* sc) {
  sc->Addressed = nullptr;
  evt_Token tok;
  bool semi = false;
  while (Running(sc) && !semi) {
    evt_Tokenize(sc, &tok);
    switch (tok.Kind) {
      case EVT_TK_END:
        sc->Flags &= ~EVT_RUNNING;
        return;
      case EVT_TK_OPERATOR:
        if (tok.Number == EVT_OP_RBRACE) {
          evt_Frame* f = Top(sc);
          if (f && f->LevelCount > 0) {
            // A jump back is where a loop without a ";" in it would spin: the
            // slice ends there once its bound is reached, and the next one
            // starts again at the loop's keyword.
            if (CloseLevel(sc, f) && SliceLimitHit()) return;
          } else if (!LeaveFunction(sc)) {
            Halt(sc);
            return;
          }
        }
        break;
      case EVT_TK_VARIABLE:
        Assign(sc, &tok);
        break;
      case EVT_TK_FUNCTION:
        EnterFunction(sc, tok.Function, tok.Owner, true);
        break;
      case EVT_TK_COMMAND:
        evt_CallCommand(tok.Command);
        break;
      case EVT_TK_TYPE:
        DeclareLocal(sc, tok.Number);
        break;
      case EVT_TK_KEYWORD:
        Keyword(sc, &tok);
        break;
      case EVT_TK_INCLUDE:
        break;  // the next name is looked up in the include
      default:
        Error(sc, "Unknown symbol : '%s'", tok.Text);
        Halt(sc);
        return;
    }
    if (sc->LastOp == EVT_OP_SEMI) semi = true;
  }
  if (!semi || !Running(sc)) return;
  // Behind the ";" a braceless level closes (a while jumps back).
  evt_Frame* f = Top(sc);
  if (f && f->LevelCount >= 1 && f->Levels[f->LevelCount - 1].Braceless) CloseLevel(sc, f);
}

// 0 when exit was entered (the script is freed once it finishes), 1 when freed.
int DoStop(evt_t* sc) {
  DropPending(sc);
  const evt_Function* ex = (sc->Flags & EVT_ENDING) ? nullptr : FindFunction(sc, "exit");
  if (ex) {
    sc->Flags = EVT_RUNNING | EVT_ENDING;
    if (EnterFunction(sc, ex, sc, false)) {
      sc->StepMode = EVT_STEP_MULTI;
      evt_ExecScript(sc);
      return 0;
    }
    // exit could not be entered: the script ends now.
  }
  int id = sc->Id;
  sc->Id = 0;
  sc->Flags = 0;
  if (sc->Owner >= 0 && g_OwnerHook)
    if (evt_OwnerBinding* b = g_OwnerHook(sc->Owner))
      if (b->ScriptId == id) b->ScriptId = -1;
  evt_ScriptError(nullptr, EVT_POS_NONE, "Script done...");
  evt_FreeScript(sc);
  return 1;
}

void DoStopOrFree(evt_t* sc) {
  int what = sc->StopRequest;
  sc->StopRequest = 0;
  if (what == 2) evt_FreeScript(sc);
  else if (what == 1) DoStop(sc);
}

// Compiles and finds main.
const evt_Function* Prepare(evt_t* sc) {
  if (!Valid(sc) || sc->Busy > 0 || !g_CommandLine) return nullptr;
  if (!evt_Compile(sc)) return nullptr;
  const evt_Function* main = FindFunction(sc, "main");
  if (!main) evt_ScriptError(sc, EVT_POS_NONE, "evt_RunScript:No entrypoint(main) found in script...");
  return main;
}

int Launch(evt_t* sc, const evt_Function* main, int argc, const evt_Arg* args) {
  if (argc != main->ParamCount) {
    evt_ScriptError(sc, EVT_POS_NONE, "evt_RunScript:Wrong parameter count...");
    evt_StopScript(sc);
    return 0;
  }
  for (int i = 0; i < argc; ++i) {
    if (main->ParamTypes[i] == EVT_STRING) CopyText(g_CommandLine->Strings[i], EVT_STRING_SIZE, args[i].Text ? args[i].Text : "");
    else g_CommandLine->Args[i] = args[i].Int;
  }
  if (!EnterFunction(sc, main, sc, false)) return 0;
  sc->Flags |= EVT_RUNNING;
  char text[300];
  std::snprintf(text, sizeof text, "Run script: %s", sc->Name);
  evt_ScriptError(nullptr, EVT_POS_NONE, text);
  return 1;
}

}  // namespace

int evt_RunScriptNoArgs(evt_t* sc) {
  if (!Valid(sc) || sc->Busy > 0 || !g_CommandLine) return 0;
  if (!evt_Compile(sc)) {
    evt_FreeScript(sc);
    return 0;
  }
  const evt_Function* main = FindFunction(sc, "main");
  if (!main) {
    evt_ScriptError(sc, EVT_POS_NONE, "evt_RunScript:No entrypoint(main) found in script...");
    return 0;
  }
  if (!EnterFunction(sc, main, sc, false)) return 0;
  sc->Flags |= EVT_RUNNING;
  sc->StepMode = EVT_STEP_NORMAL;
  char text[300];
  std::snprintf(text, sizeof text, "Run script: %s", sc->Name);
  evt_ScriptError(nullptr, EVT_POS_NONE, text);
  return 1;
}

int evt_RunScriptArgs(evt_t* sc, int argc, const evt_Arg* args) {
  const evt_Function* main = Prepare(sc);
  if (!main) return 0;
  return Launch(sc, main, argc, args);
}

int evt_RunScript(evt_t* sc, int argc, ...) {
  const evt_Function* main = Prepare(sc);
  if (!main) return 0;
  evt_Arg args[EVT_MAX_PARAMS] = {};
  if (argc == main->ParamCount) {
    va_list ap;
    va_start(ap, argc);
    for (int i = 0; i < argc; ++i) {
      if (main->ParamTypes[i] == EVT_STRING) args[i].Text = va_arg(ap, const char*);
      else args[i].Int = va_arg(ap, int);
    }
    va_end(ap);
  }
  return Launch(sc, main, argc, args);
}

int evt_RunScriptArgText(evt_t* sc, const char* text) {
  std::vector<std::string> words;
  for (const char* p = text ? text : ""; *p;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    const char* q = p;
    while (*q && *q != ' ') ++q;
    words.emplace_back(p, (size_t)std::min<ptrdiff_t>(q - p, kMaxWord));
    p = q;
  }
  if (words.size() > 7) return 0;
  if (words.empty()) return evt_RunScriptNoArgs(sc);
  const evt_Function* main = Prepare(sc);
  if (!main) return 0;
  evt_Arg args[7] = {};
  for (size_t i = 0; i < words.size(); ++i) {
    args[i].Text = words[i].c_str();
    args[i].Int = std::isdigit((unsigned char)words[i][0]) ? ParseInt(words[i].c_str()) : 0;
  }
  return Launch(sc, main, (int)words.size(), args);
}

int evt_StopScript(evt_t* sc) {
  if (!Valid(sc)) return 0;
  if (sc->Busy > 0) {
    // Its text is running: the stop waits for the end of its time slice.
    if (!sc->StopRequest) sc->StopRequest = 1;
    sc->Flags &= ~EVT_RUNNING;
    return 0;
  }
  return DoStop(sc);
}

void evt_ExecScript(evt_t* sc) {
  if (!Valid(sc)) return;
  evt_t* prev = g_Current;
  bool pushed = g_OuterCount < EVT_MAX_OUTER;
  if (pushed) g_Outer[g_OuterCount++] = g_Current;
  g_Current = sc;
  long steps = g_SliceSteps;
  g_SliceSteps = 0;
  sc->Busy++;
  bool ending = (sc->Flags & EVT_ENDING) != 0;
  bool runs = sc->LocationId == -1 || sc->LocationId == evt_LocationId || sc->UniverseSwitch || ending ||
              sc->Pos < 0;
  if (runs && sc->Owner >= 0) {
    evt_OwnerBinding* b = g_OwnerHook ? g_OwnerHook(sc->Owner) : nullptr;
    runs = b && (sc->LocationId == b->LocationId[0] || sc->LocationId == b->LocationId[1]);
  }
  if (runs) {
    bool switch_universe = (sc->UniverseSwitch || ending) && g_UniCurrent && g_UniSelect;
    int remembered = 0;
    if (switch_universe) {
      remembered = g_UniCurrent();
      g_UniSelect(sc->Universe);
    }
    if (sc->Pending) {
      evt_ResumeCommand(sc);
    } else {
      do {
        ExecStatement(sc);
        ++g_SliceSteps;
      } while (sc->StepMode == EVT_STEP_MULTI && Running(sc) && !sc->Pending && !SliceLimitHit());
    }
    if (switch_universe) g_UniSelect(remembered);
  }
  g_SliceSteps = steps;
  g_Current = sc;
  Release(sc);
  g_Current = prev;
  if (pushed) g_OuterCount--;
}

void evt_UpdateScripts(void) {
  if (!g_Scripts) return;
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i) {
    evt_t* sc = &g_Scripts[i];
    if (!(sc->Flags & EVT_RUNNING)) continue;
    g_Current = sc;
    evt_ExecScript(sc);
  }
  g_Current = nullptr;
}

// ---------------------------------------------------------------------------
// events

void evt_RunEventScript(void*, int, const char* name) {
  evt_t* sc = evt_LoadScriptByName(name);
  evt_EventScriptId = sc ? sc->Id : -1;
  if (sc) evt_RunScriptNoArgs(sc);
}

evt_EventHandlerFunc evt_GetEventHandler(void*, int, const char*) { return evt_RunEventScript; }

// ---------------------------------------------------------------------------
// native commands and imported variables

int evt_ImportCommandTypes(const char* name, evt_Handler handler, int result_type, int param_count,
                           const int* types) {
  if (!g_Commands) return 0;
  if (!name || std::strlen(name) >= EVT_NAME_SIZE) {
    err_Message("evt_ImportCommand: Commandnamelength is invalid...");
    return 0;
  }
  if (evt_FindCommand(name)) {
    err_Message("evt_ImportCommand: Commandname already exists...");
    return 0;
  }
  if (!handler) {
    err_Message("evt_ImportCommand: No handler...");
    return 0;
  }
  if (param_count < 0 || param_count > EVT_MAX_PARAMS) {
    err_Message("evt_ImportCommand: Too many parameters...");
    return 0;
  }
  for (int i = 0; i < EVT_MAX_COMMANDS; ++i) {
    command_entry& e = g_Commands[i];
    if (e.Handler) continue;
    std::memset(&e, 0, sizeof e);
    CopyText(e.Name, sizeof e.Name, name);
    e.ParamCount = param_count;
    for (int k = 0; k < param_count; ++k) e.ParamTypes[k] = types ? types[k] : EVT_INT;
    e.Handler = handler;
    e.ResultType = result_type;
    if (!std::strcmp(name, "Sleep")) g_SleepHandler = handler;
    return 1;
  }
  err_Message("evt_ImportCommand: Too many commands!");
  return 0;
}

int evt_ImportCommand(const char* name, evt_Handler handler, int result_type, int param_count, ...) {
  int types[EVT_MAX_PARAMS] = {};
  if (param_count > 0 && param_count <= EVT_MAX_PARAMS) {
    va_list ap;
    va_start(ap, param_count);
    for (int i = 0; i < param_count; ++i) types[i] = va_arg(ap, int);
    va_end(ap);
  }
  return evt_ImportCommandTypes(name, handler, result_type, param_count, types);
}

command_entry* evt_FindCommand(const char* name) {
  if (!g_Commands || !name) return nullptr;
  for (int i = 0; i < EVT_MAX_COMMANDS; ++i)
    if (g_Commands[i].Handler && !std::strcmp(g_Commands[i].Name, name)) return &g_Commands[i];
  return nullptr;
}

evt_Var* evt_ImportVariable(const char* name, void* address, int type) {
  if (!name || !address) return nullptr;
  evt_ImportBlock* b = g_Imports;
  while (b && b->Next) b = b->Next;
  if (!b || b->Count == 16) {
    evt_ImportBlock* n = static_cast<evt_ImportBlock*>(m_alloc_debug(sizeof(evt_ImportBlock), "evt:t"));
    if (!n) return nullptr;
    if (b) b->Next = n;
    else g_Imports = n;
    b = n;
  }
  evt_Var& v = b->Vars[b->Count++];
  std::memset(&v, 0, sizeof v);
  CopyText(v.Name, sizeof v.Name, name);
  v.Type = type & 15;
  v.Count = 1;
  v.Local = 0;
  v.Data = address;
  return &v;
}

void evt_Wait(evt_Handler self) {
  if (g_Current) g_Current->Resume = self;
}

int32_t evt_CallCommand(command_entry* entry) {
  evt_t* sc = g_Current;
  if (!sc || !entry || !entry->Handler) return 0;
  // Slots and string copies of this call (a nested call has its own).
  evt_Slot slots[EVT_MAX_PARAMS] = {};
  char copies[EVT_MAX_PARAMS][EVT_STRING_SIZE];
  int n = entry->ParamCount;
  sc->Pos += 1;  // the "(" behind the name: an operator, so the addressing ends
  sc->Addressed = nullptr;
  for (int i = 0; i < n; ++i) {
    int32_t v = Evaluate(sc, -1);
    if (!Running(sc)) return 0;
    switch (entry->ParamTypes[i]) {
      case EVT_STRING:
        CopyText(copies[i], EVT_STRING_SIZE, evt_StringBuffer);
        slots[i].s = copies[i];
        break;
      case EVT_BYTE: slots[i].i = (uint8_t)v; break;
      default: slots[i].i = v; break;
    }
  }
  if (n > 0 && sc->LastOp != EVT_OP_RPAREN) {
    Error(sc, "Expecting ')'...possible wrong parameter-count");
    Halt(sc);
    return 0;
  }
  if (n == 0) sc->Pos += 1;
  if (n >= EVT_MAX_PARAMS) return 0;  // only seven arguments can be stored
  void* args[EVT_MAX_PARAMS];
  for (int i = 0; i < EVT_MAX_PARAMS; ++i) args[i] = &slots[i];
  sc->Resume = nullptr;
  command_entry* resumed = evt_ResumedCommand;
  evt_ResumedCommand = nullptr;  // a first call
  int32_t r = entry->Handler(args);
  evt_ResumedCommand = resumed;
  if (sc->Resume && (sc->StepMode == EVT_STEP_SINGLE || sc->Resume == g_SleepHandler) && Valid(sc)) {
    evt_Handler resume = sc->Resume;
    DropPending(sc);  // a second waiting call in one statement replaces the first
    for (int i = 0; i < n; ++i) {
      if (entry->ParamTypes[i] == EVT_STRING) {
        char* copy = static_cast<char*>(m_alloc_debug(EVT_STRING_SIZE, "evt:pendingstring"));
        if (copy) CopyText(copy, EVT_STRING_SIZE, slots[i].s);
        sc->PendingArgs[i].s = copy;
      } else {
        sc->PendingArgs[i].i = slots[i].i;
      }
    }
    sc->Pending = entry;
    sc->Resume = resume;
  } else {
    sc->Resume = nullptr;
  }
  return entry->ResultType == EVT_FLOAT ? 0 : r;
}

void evt_ResumeCommand(evt_t* sc) {
  if (!Valid(sc) || !sc->Pending) return;
  command_entry* e = sc->Pending;
  command_entry* prev_resumed = evt_ResumedCommand;
  evt_t* prev_current = g_Current;
  g_Current = sc;
  evt_ResumedCommand = e;
  sc->Pending = nullptr;
  sc->Resume = nullptr;
  void* args[EVT_MAX_PARAMS];
  evt_Slot spare = {};
  for (int i = 0; i < EVT_MAX_PARAMS - 1; ++i) args[i] = &sc->PendingArgs[i];
  args[EVT_MAX_PARAMS - 1] = &spare;
  e->Handler(args);
  if (Valid(sc)) {
    if (sc->Resume) {
      sc->Pending = e;  // still waiting
    } else {
      sc->Pending = e;
      DropPending(sc);  // done: the stored string copies are freed
    }
  }
  evt_ResumedCommand = prev_resumed;
  g_Current = prev_current;
}
