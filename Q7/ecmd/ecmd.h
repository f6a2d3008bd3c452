// The game's script commands, registered into the script interpreter after
// it is opened: the core set first.
#pragma once
#include <cstdint>

// Where "Print", "PrintInt" and "PrintFloat" write; the game gives none and
// they do nothing.
struct ecmd_PrintSink {
  void (*text)(const char* text);
};
// Registers the 16 core commands in their order; 1 when every one was taken.
int ecmd_ImportCoreCommands(const ecmd_PrintSink* sink);

// A function of the program that scripts may call through
// "CallUserFunction" and "CallUserFunctionExtended": its handle, 0 for none.
using ecmd_UserFunction = void (*)(int32_t a, int32_t b);
int32_t ecmd_RegisterUserFunction(ecmd_UserFunction f);

// A script's handle, 0 for none; the script of a handle, null when the
// handle is stale or of another kind.
struct evt_t;
int32_t ecmd_ScriptHandle(evt_t* sc);
evt_t* ecmd_ScriptOf(int32_t handle);
