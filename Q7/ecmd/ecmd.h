// The game's script commands, registered into the script interpreter after
// it is opened, in this order: the core set, the character commands, the
// object, scene, camera, particle and emitter commands, the sound commands
// with their speaker constants. Main thread only.
#pragma once
#include <cstdint>

struct ch_t;
struct evt_t;
struct tp_d3object;

// Where "Print", "PrintInt" and "PrintFloat" write; the game gives none and
// they do nothing.
struct ecmd_PrintSink {
  void (*text)(const char* text);
};
// Each registers its set in its order; 1 when every one was taken.
int ecmd_ImportCoreCommands(const ecmd_PrintSink* sink);
int ecmd_ImportCharacterCommands(void);
int ecmd_ImportObjectCommands(void);
int ecmd_ImportSoundCommands(void);

// The names of every command of the four sets in their order, and the
// number of the sound set's constants.
int ecmd_CommandTotal(void);
const char* ecmd_CommandName(int index);  // null outside 0..total-1
int ecmd_ConstantTotal(void);

// A function of the program that scripts may call through
// "CallUserFunction" and "CallUserFunctionExtended": its handle, 0 for none.
using ecmd_UserFunction = void (*)(int32_t a, int32_t b);
int32_t ecmd_RegisterUserFunction(ecmd_UserFunction f);

// What scripts hold in place of addresses: a handle, 0 for none; the target
// of a handle, null when it is stale or of another kind.
int32_t ecmd_ScriptHandle(evt_t* sc);
evt_t* ecmd_ScriptOf(int32_t handle);
int32_t ecmd_ObjectHandle(tp_d3object* o);
tp_d3object* ecmd_ObjectOf(int32_t handle);
int32_t ecmd_CharacterHandle(ch_t* c);
ch_t* ecmd_CharacterOf(int32_t handle);

// The switch "SetNoTextures" sets: non-zero draws without textures.
int32_t ecmd_NoTextures(void);

// The rains scripts made: drawn once a frame after the 3D scene, freed at
// the end of a run.
void ecmd_DrawRains(void);
void ecmd_ResetParticles(void);

// The audible script location: the sound commands play only for scripts
// whose location id is the hook's value. Without a hook: -1, the town.
void ecmd_SetAudibleLocationHook(int32_t (*hook)(void));
int32_t ecmd_AudibleLocation(void);
