// The core script commands: printing, numbers and time, scripts, waiting and
// the program's user functions; the handler convention's helpers and the
// registration of the tables.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "ecmd_intern.h"
#include "pl_sys.h"
#include "tb.h"

namespace {

constexpr uint32_t kTickMs = 14;  // the time base's period
constexpr size_t kScriptName = 94;

ecmd_PrintSink g_sink;
// A script slot is used again for the next script: a handle also names the
// script's id, and a slot holding another script no longer answers it.
std::unordered_map<int32_t, int32_t> g_script_ids;

void Out(const char* text) {
  if (g_sink.text) g_sink.text(text);
}

}  // namespace

int32_t ecmd_Dummy(void**) { return 0; }

int32_t ecmd_Print(void** args) {
  Out(evt_ArgString(args, 0));
  return 0;
}

int32_t ecmd_PrintInt(void** args) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", evt_ArgInt(args, 0));
  Out(text);
  return 0;
}

int32_t ecmd_PrintFloat(void** args) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(evt_ArgFloat(args, 0)));
  Out(text);
  return 0;
}

// The local generator: not the same on another machine.
int32_t ecmd_rnd(void** args) {
  const int32_t n = evt_ArgInt(args, 0);
  return n == 0 ? 0 : pl_rand() % n;
}

int32_t ecmd_GetTime(void**) { return static_cast<int32_t>(tb_Ticks.load() * kTickMs); }

// A name of the script folder: no way out of it, nothing longer than its buffer.
bool ecmd_NameIsSafe(const char* name) {
  if (!name || !name[0] || name[0] == '/' || name[0] == '\\' || std::strstr(name, "..")) return false;
  if (std::strchr(name, ':')) return false;
  return true;
}

// Loads the named script with the caller's location and context and starts
// it with main's arguments; its handle, 0 when it could not be loaded.
static int32_t Start(const char* command, const char* name, int argc, const evt_Arg* args) {
  evt_t* caller = evt_CurrentScript();
  if (name && std::strlen(name) > kScriptName) {
    evt_ScriptError(caller, EVT_POS_CURRENT, (std::string(command) + ": script name too long").c_str());
    return 0;
  }
  evt_t* sc = ecmd_NameIsSafe(name) ? evt_LoadScriptByName(name) : nullptr;
  if (!sc) {
    char text[EVT_RING_TEXT];
    std::snprintf(text, sizeof text, "%s: could not find script %s", command, name ? name : "");
    evt_ScriptError(caller, EVT_POS_CURRENT, text);
    return 0;
  }
  if (caller) {
    sc->LocationId = caller->LocationId;
    sc->Context[0] = caller->Context[0];
    sc->Context[1] = caller->Context[1];
  }
  evt_RunScriptArgs(sc, argc, args);
  return ecmd_ScriptHandle(sc);
}

int32_t ecmd_RunScript(void** args) { return Start("RunScript()", evt_ArgString(args, 0), 0, nullptr); }

int32_t ecmd_RunScriptInt(void** args) {
  const evt_Arg a[1] = {{evt_ArgInt(args, 1), nullptr}};
  return Start("RunScriptInt()", evt_ArgString(args, 0), 1, a);
}

int32_t ecmd_RunScriptInt2(void** args) {
  const evt_Arg a[2] = {{evt_ArgInt(args, 1), nullptr}, {evt_ArgInt(args, 2), nullptr}};
  return Start("RunScriptInt2()", evt_ArgString(args, 0), 2, a);
}

int32_t ecmd_RunScriptString(void** args) {
  const evt_Arg a[1] = {{0, evt_ArgString(args, 1)}};
  return Start("RunScriptString()", evt_ArgString(args, 0), 1, a);
}

int32_t ecmd_StopScript(void** args) {
  if (evt_t* sc = ecmd_ScriptOf(evt_ArgInt(args, 0))) evt_StopScript(sc);
  return 0;
}

// Waits milliseconds / 14 ticks from its first call; -1 for ever.
int32_t ecmd_Sleep(void** args) {
  evt_t* sc = evt_CurrentScript();
  if (!sc) return 0;
  const int32_t ms = evt_ArgInt(args, 0);
  if (!evt_ResumedCommand || evt_ResumedCommand->Handler != ecmd_Sleep) {
    sc->SleepTicks = tb_Ticks.load();
    evt_Wait(ecmd_Sleep);
    return 1;
  }
  const int64_t passed = static_cast<int64_t>(static_cast<uint32_t>(tb_Ticks.load() - sc->SleepTicks));
  if (ms == -1 || passed < ms / static_cast<int32_t>(kTickMs)) evt_Wait(ecmd_Sleep);
  return 1;
}

int32_t ecmd_FindScript(void** args) { return ecmd_ScriptHandle(evt_FindScriptByName(evt_ArgString(args, 0))); }

int32_t ecmd_KillLocalScripts(void**) {
  evt_t* caller = evt_CurrentScript();
  if (!caller) return 0;
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i) {
    evt_t* s = evt_GetScript(i);
    if (s && s != caller && s->Id >= 0 && (s->Flags & EVT_RUNNING) && s->IsLocal &&
        s->LocationId == caller->LocationId)
      evt_StopScript(s);
  }
  return 0;
}

// Only a function the program registered is called: any other value could
// be any address.
static int32_t Call(const char* command, int32_t handle, int32_t a, int32_t b) {
  const auto f = reinterpret_cast<ecmd_UserFunction>(ecmd_Resolve(handle, ECMD_USERFUNC));
  if (!f) {
    evt_ScriptError(evt_CurrentScript(), EVT_POS_CURRENT, (std::string(command) + ": Invalid userfunction").c_str());
    return 0;
  }
  f(a, b);
  return 1;
}

int32_t ecmd_CallUserFunction(void** args) {
  return Call("CallUserFunction()", evt_ArgInt(args, 0), evt_ArgInt(args, 1), 0);
}

int32_t ecmd_CallUserFunctionExtended(void** args) {
  return Call("CallUserFunctionExtended()", evt_ArgInt(args, 0), evt_ArgInt(args, 1), evt_ArgInt(args, 2));
}


int ecmd_ImportCoreCommands(const ecmd_PrintSink* sink) {
  g_sink = sink ? *sink : ecmd_PrintSink{};
  return ecmd_ImportTable(ecmd_CoreCommands, ECMD_CORE_COUNT);
}

int ecmd_ImportTable(const ecmd_Command* table, int n) {
  int ok = 1;
  for (int i = 0; i < n; ++i)
    if (!evt_ImportCommandTypes(table[i].name, table[i].handler, table[i].result, table[i].count, table[i].types))
      ok = 0;
  return ok;
}

int ecmd_CommandTotal(void) {
  return ECMD_CORE_COUNT + ECMD_CHARACTER_COUNT + ECMD_OBJECT_COUNT + ECMD_SOUND_COUNT;
}

const char* ecmd_CommandName(int index) {
  const struct {
    const ecmd_Command* table;
    int n;
  } sets[] = {{ecmd_CoreCommands, ECMD_CORE_COUNT},
              {ecmd_CharacterCommands, ECMD_CHARACTER_COUNT},
              {ecmd_ObjectCommands, ECMD_OBJECT_COUNT},
              {ecmd_SoundCommands, ECMD_SOUND_COUNT}};
  if (index < 0) return nullptr;
  for (const auto& set : sets) {
    if (index < set.n) return set.table[index].name;
    index -= set.n;
  }
  return nullptr;
}

int ecmd_ConstantTotal(void) { return ECMD_CONSTANT_COUNT; }

void ecmd_Error(const char* text) { evt_ScriptError(evt_CurrentScript(), EVT_POS_CURRENT, text); }

void ecmd_Errorf(const char* format, ...) {
  char text[EVT_RING_TEXT];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ecmd_Error(text);
}

bool ecmd_SingleStep(void) {
  const evt_t* sc = evt_CurrentScript();
  return sc && sc->StepMode == EVT_STEP_SINGLE;
}

bool ecmd_Repeated(evt_Handler self) { return evt_ResumedCommand && evt_ResumedCommand->Handler == self; }

void ecmd_CopyName(char* out, int size, const char* name) {
  if (size <= 0) return;
  std::snprintf(out, static_cast<size_t>(size), "%s", name ? name : "");
}

int32_t ecmd_RegisterUserFunction(ecmd_UserFunction f) {
  return ecmd_HandleOf(ECMD_USERFUNC, reinterpret_cast<void*>(f));
}

int32_t ecmd_ScriptHandle(evt_t* sc) {
  if (!sc || sc->Id < 0) return 0;
  int32_t h = ecmd_HandleOf(ECMD_SCRIPT, sc);
  const auto it = g_script_ids.find(h);
  if (it != g_script_ids.end() && it->second != sc->Id) {
    // The slot holds another script now: the old handle dies with the old one.
    g_script_ids.erase(it);
    ecmd_ForgetTarget(ECMD_SCRIPT, sc);
    h = ecmd_HandleOf(ECMD_SCRIPT, sc);
  }
  if (h) g_script_ids[h] = sc->Id;
  return h;
}

evt_t* ecmd_ScriptOf(int32_t handle) {
  evt_t* sc = static_cast<evt_t*>(ecmd_Resolve(handle, ECMD_SCRIPT));
  const auto it = g_script_ids.find(handle);
  if (!sc || it == g_script_ids.end() || sc->Id < 0 || sc->Id != it->second) return nullptr;
  return sc;
}
