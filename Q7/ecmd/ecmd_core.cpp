// The core script commands: printing, numbers and time, scripts, waiting and
// the program's user functions.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "ecmd.h"
#include "ecmd_handle.h"
#include "evt.h"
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

int32_t Dummy(void**) { return 0; }

int32_t Print(void** args) {
  Out(evt_ArgString(args, 0));
  return 0;
}

int32_t PrintInt(void** args) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", evt_ArgInt(args, 0));
  Out(text);
  return 0;
}

int32_t PrintFloat(void** args) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(evt_ArgFloat(args, 0)));
  Out(text);
  return 0;
}

// The local generator: not the same on another machine.
int32_t Rnd(void** args) {
  const int32_t n = evt_ArgInt(args, 0);
  return n == 0 ? 0 : pl_rand() % n;
}

int32_t GetTime(void**) { return static_cast<int32_t>(tb_Ticks.load() * kTickMs); }

// A name of the script folder: no way out of it, nothing longer than its buffer.
bool ScriptNameIsSafe(const char* name) {
  if (!name || !name[0] || name[0] == '/' || name[0] == '\\' || std::strstr(name, "..")) return false;
  if (std::strchr(name, ':')) return false;
  return true;
}

// Loads the named script with the caller's location and context and starts
// it with main's arguments; its handle, 0 when it could not be loaded.
int32_t Start(const char* command, const char* name, int argc, const evt_Arg* args) {
  evt_t* caller = evt_CurrentScript();
  if (name && std::strlen(name) > kScriptName) {
    evt_ScriptError(caller, EVT_POS_CURRENT, (std::string(command) + ": script name too long").c_str());
    return 0;
  }
  evt_t* sc = ScriptNameIsSafe(name) ? evt_LoadScriptByName(name) : nullptr;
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

int32_t RunScript(void** args) { return Start("RunScript()", evt_ArgString(args, 0), 0, nullptr); }

int32_t RunScriptInt(void** args) {
  const evt_Arg a[1] = {{evt_ArgInt(args, 1), nullptr}};
  return Start("RunScriptInt()", evt_ArgString(args, 0), 1, a);
}

int32_t RunScriptInt2(void** args) {
  const evt_Arg a[2] = {{evt_ArgInt(args, 1), nullptr}, {evt_ArgInt(args, 2), nullptr}};
  return Start("RunScriptInt2()", evt_ArgString(args, 0), 2, a);
}

int32_t RunScriptString(void** args) {
  const evt_Arg a[1] = {{0, evt_ArgString(args, 1)}};
  return Start("RunScriptString()", evt_ArgString(args, 0), 1, a);
}

int32_t StopScript(void** args) {
  if (evt_t* sc = ecmd_ScriptOf(evt_ArgInt(args, 0))) evt_StopScript(sc);
  return 0;
}

// Waits milliseconds / 14 ticks from its first call; -1 for ever.
int32_t Sleep(void** args) {
  evt_t* sc = evt_CurrentScript();
  if (!sc) return 0;
  const int32_t ms = evt_ArgInt(args, 0);
  if (!evt_ResumedCommand || evt_ResumedCommand->Handler != Sleep) {
    sc->SleepTicks = tb_Ticks.load();
    evt_Wait(Sleep);
    return 1;
  }
  const int64_t passed = static_cast<int64_t>(static_cast<uint32_t>(tb_Ticks.load() - sc->SleepTicks));
  if (ms == -1 || passed < ms / static_cast<int32_t>(kTickMs)) evt_Wait(Sleep);
  return 1;
}

int32_t FindScript(void** args) { return ecmd_ScriptHandle(evt_FindScriptByName(evt_ArgString(args, 0))); }

int32_t KillLocalScripts(void**) {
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
int32_t Call(const char* command, int32_t handle, int32_t a, int32_t b) {
  const auto f = reinterpret_cast<ecmd_UserFunction>(ecmd_Resolve(handle, ECMD_USERFUNC));
  if (!f) {
    evt_ScriptError(evt_CurrentScript(), EVT_POS_CURRENT, (std::string(command) + ": Invalid userfunction").c_str());
    return 0;
  }
  f(a, b);
  return 1;
}

int32_t CallUserFunction(void** args) {
  return Call("CallUserFunction()", evt_ArgInt(args, 0), evt_ArgInt(args, 1), 0);
}

int32_t CallUserFunctionExtended(void** args) {
  return Call("CallUserFunctionExtended()", evt_ArgInt(args, 0), evt_ArgInt(args, 1), evt_ArgInt(args, 2));
}

struct Command {
  const char* name;
  evt_Handler handler;
  int result;
  int count;
  int types[3];
};

const Command kCore[] = {
    {"ecmd_Dummy", Dummy, EVT_VOID, 0, {}},
    {"Print", Print, EVT_VOID, 1, {EVT_STRING}},
    {"PrintInt", PrintInt, EVT_VOID, 1, {EVT_INT}},
    {"PrintFloat", PrintFloat, EVT_VOID, 1, {EVT_FLOAT}},
    {"rnd", Rnd, EVT_INT, 1, {EVT_INT}},
    {"GetTime", GetTime, EVT_INT, 0, {}},
    {"RunScript", RunScript, EVT_INT, 1, {EVT_STRING}},
    {"RunScriptInt", RunScriptInt, EVT_INT, 2, {EVT_STRING, EVT_INT}},
    {"RunScriptInt2", RunScriptInt2, EVT_INT, 3, {EVT_STRING, EVT_INT, EVT_INT}},
    {"RunScriptString", RunScriptString, EVT_INT, 2, {EVT_STRING, EVT_STRING}},
    {"StopScript", StopScript, EVT_VOID, 1, {EVT_INT}},
    {"Sleep", Sleep, EVT_VOID, 1, {EVT_INT}},
    {"FindScript", FindScript, EVT_INT, 1, {EVT_STRING}},
    {"KillLocalScripts", KillLocalScripts, EVT_INT, 0, {}},
    {"CallUserFunction", CallUserFunction, EVT_INT, 2, {EVT_INT, EVT_INT}},
    {"CallUserFunctionExtended", CallUserFunctionExtended, EVT_INT, 3, {EVT_INT, EVT_INT, EVT_INT}},
};

}  // namespace

int ecmd_ImportCoreCommands(const ecmd_PrintSink* sink) {
  g_sink = sink ? *sink : ecmd_PrintSink{};
  int ok = 1;
  for (const Command& c : kCore)
    if (!evt_ImportCommandTypes(c.name, c.handler, c.result, c.count, c.types)) ok = 0;
  return ok;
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
