// What the units of the script commands share: the command record and the
// four tables, the handlers, and small helpers of the handler convention.
#pragma once
#include <cstdint>

#include "ecmd.h"
#include "ecmd_handle.h"
#include "evt.h"

// One row of a command table; ecmd_ImportTable still goes on to the rows after one that was
// refused.
struct ecmd_Command {
  const char* name;
  evt_Handler handler;
  int result;
  int count;
  int types[EVT_MAX_PARAMS - 1];
};
struct ecmd_Constant {
  const char* name;
  int32_t value;
};

// The counts bound the tables, their registration and the index walk of ecmd_CommandName, so a new
// row needs its count raised too. In that walk index 60 passes the 16 core and 41 character rows
// and lands on row 3 of the object table.
enum {
  ECMD_CORE_COUNT = 16,
  ECMD_CHARACTER_COUNT = 41,
  ECMD_OBJECT_COUNT = 62,
  ECMD_SOUND_COUNT = 10,
  ECMD_CONSTANT_COUNT = 8,
};
extern const ecmd_Command ecmd_CoreCommands[ECMD_CORE_COUNT];
extern const ecmd_Command ecmd_CharacterCommands[ECMD_CHARACTER_COUNT];
extern const ecmd_Command ecmd_ObjectCommands[ECMD_OBJECT_COUNT];
extern const ecmd_Command ecmd_SoundCommands[ECMD_SOUND_COUNT];
extern const ecmd_Constant ecmd_SoundConstants[ECMD_CONSTANT_COUNT];

// Registers n commands of a table; 1 when every one was taken.
int ecmd_ImportTable(const ecmd_Command* table, int n);

// ---- the handler convention
// Records the text with the current script's line.
void ecmd_Error(const char* text);
void ecmd_Errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether the current script runs in single-step mode.
bool ecmd_SingleStep(void);
// Whether this call repeats the waiting command of that handler.
bool ecmd_Repeated(evt_Handler self);
// A file name of the script, scene or sound folders: not empty, no "..",
// no leading slash and no drive letter.
bool ecmd_NameIsSafe(const char* name);
// Copies at most size - 1 characters and a zero.
void ecmd_CopyName(char* out, int size, const char* name);

// ---- core (ecmd_core.cpp)
int32_t ecmd_Dummy(void** args);
int32_t ecmd_Print(void** args);
int32_t ecmd_PrintInt(void** args);
int32_t ecmd_PrintFloat(void** args);
// The remainder by the argument: a pl_rand() of 37 with 10 gives 7. An argument of 0 gives 0,
// because a remainder by zero is undefined.
int32_t ecmd_rnd(void** args);
// Ticks times 14, so the value moves in steps of 14 ms: 100 ticks give 1400.
int32_t ecmd_GetTime(void** args);
// The four starters share one path: the caller's location and context are copied before the new
// script is run, and a name that is refused, over 94 characters or not found records a script
// error and gives 0.
int32_t ecmd_RunScript(void** args);
int32_t ecmd_RunScriptInt(void** args);
int32_t ecmd_RunScriptInt2(void** args);
int32_t ecmd_RunScriptString(void** args);
// A handle whose slot has since passed to another script stops nothing, since ecmd_ScriptOf
// compares the script ids.
int32_t ecmd_StopScript(void** args);
// The first call only stores the tick count and waits; repeats measure from it. The division drops
// the remainder: 100 ms are 7 ticks, and 10 ms are 0, which ends at the first repeat. The unsigned
// difference stays right when the tick count wraps.
int32_t ecmd_Sleep(void** args);
int32_t ecmd_FindScript(void** args);
int32_t ecmd_KillLocalScripts(void** args);
// The user function gets 0 as its second value. The result is 1 when it was called, 0 with a
// script error when the handle is not a live user function.
int32_t ecmd_CallUserFunction(void** args);
int32_t ecmd_CallUserFunctionExtended(void** args);

// ---- characters (ecmd_char.cpp)
int32_t ecmd_CreateCharacter(void** args);
int32_t ecmd_CreateCharacterAtDummy(void** args);
int32_t ecmd_KillCharacter(void** args);
int32_t ecmd_WalkToDummy(void** args);
int32_t ecmd_WalkToDummyRotate(void** args);
int32_t ecmd_WalkToDummyVerified(void** args);
int32_t ecmd_WalkToDummyRotateVerified(void** args);
int32_t ecmd_PlayAnimation(void** args);
int32_t ecmd_PlayAnimationSound(void** args);
int32_t ecmd_PlayAnimationScript(void** args);
int32_t ecmd_PlayAnimationScriptInt(void** args);
int32_t ecmd_GetCharacterHandle(void** args);
int32_t ecmd_TakeObject(void** args);
int32_t ecmd_TakeObjectLeft(void** args);
int32_t ecmd_TakeObjectScript(void** args);
int32_t ecmd_GiveObject(void** args);
int32_t ecmd_DropObject(void** args);
int32_t ecmd_DropObjectLeft(void** args);
int32_t ecmd_SitDown(void** args);
int32_t ecmd_SitDownAtOnce(void** args);
int32_t ecmd_GetUp(void** args);
int32_t ecmd_SetCharacterCamera(void** args);
int32_t ecmd_MoveCharacterCamera(void** args);
int32_t ecmd_PreloadAnimation(void** args);
int32_t ecmd_PreloadSitMesh(void** args);
int32_t ecmd_CharacterIdle(void** args);
int32_t ecmd_StopCharacter(void** args);
int32_t ecmd_KillCharacterAnimations(void** args);
int32_t ecmd_DummyBlocked(void** args);
int32_t ecmd_CharacterCount(void** args);
int32_t ecmd_LookAtCharacter(void** args);
int32_t ecmd_LookAtObject(void** args);
int32_t ecmd_SetCharacterToDummy(void** args);
int32_t ecmd_CharacterSitting(void** args);
int32_t ecmd_GetCharacterSubObjectHandle(void** args);
int32_t ecmd_SetCharacterStepSample(void** args);
int32_t ecmd_SetLowPoly(void** args);
int32_t ecmd_AttachObject(void** args);
int32_t ecmd_SetCharacterTransperancy(void** args);
int32_t ecmd_CharacterSitsDown(void** args);
int32_t ecmd_FindInCharacterName(void** args);

// ---- objects, scenes and cameras (ecmd_object.cpp)
int32_t ecmd_CreateObject(void** args);
int32_t ecmd_CreateObjectAtDummy(void** args);
int32_t ecmd_CreateObjectGroupAtDummy(void** args);
int32_t ecmd_KillObject(void** args);
int32_t ecmd_SetPos(void** args);
// Takes degrees and passes on radians: 90 becomes about 1.5708.
int32_t ecmd_SetAngle(void** args);
int32_t ecmd_MoveObject(void** args);
int32_t ecmd_RotateObject(void** args);
int32_t ecmd_MoveObjectRelative(void** args);
int32_t ecmd_RotateObjectRelative(void** args);
int32_t ecmd_SetAmbiente(void** args);
int32_t ecmd_LightCalc(void** args);
int32_t ecmd_ReplaceObject(void** args);
int32_t ecmd_LoadScene(void** args);
// Only the first call starts the animation; a repeat just checks whether one still plays, or each
// repeat would start it again.
int32_t ecmd_AttachAnim(void** args);
int32_t ecmd_PreloadAnim(void** args);
// Keeps the low byte of the mode and adds 0x1000 for mode 1 alone: 1 becomes 0x1001, 2 stays 2.
int32_t ecmd_AttachAnimLooped(void** args);
int32_t ecmd_AttachAnimLoopedToAll(void** args);
int32_t ecmd_DetachAnimFromAll(void** args);
int32_t ecmd_GetObjectHandle(void** args);
// Picks among the first 32 matches in walk order, so later ones are never chosen; 0 without a
// script error when nothing matches.
int32_t ecmd_GetRndObjectHandle(void** args);
int32_t ecmd_GetRndSubObjectHandle(void** args);
int32_t ecmd_GetSubObjectHandle(void** args);
int32_t ecmd_SetNoTextures(void** args);
int32_t ecmd_SetLightSet(void** args);
// The third argument is a percentage, held to 0..1 after the division: 50 gives 0.5, 150 gives
// 1.0.
int32_t ecmd_SetFogSet(void** args);
// The milliseconds are divided by 17, so 1700 become 100. One non-empty name that is not found
// refuses the whole flight.
int32_t ecmd_CameraFlight(void** args);
int32_t ecmd_ZoomOnObject(void** args);
int32_t ecmd_CameraFlightEnhanced(void** args);
// Divides by 14, not 17, and records no error when a dummy is missing.
int32_t ecmd_NewCameraFlight(void** args);
// Unlike the camera paths, a dummy that is not found is skipped and the flight uses the ones left.
int32_t ecmd_ObjectFlight(void** args);
int32_t ecmd_SetCameraToDummy(void** args);
int32_t ecmd_StopCameraFlight(void** args);
int32_t ecmd_RenameObject(void** args);
// Looks at bit 0 of the argument alone: 1 and 3 set the flag, 0 and 2 clear it.
int32_t ecmd_SetBlocked(void** args);
int32_t ecmd_SetTransient(void** args);
int32_t ecmd_SelectAllTextureSets(void** args);

// ---- rain, particles and emitters (ecmd_particle.cpp)
int32_t ecmd_CreateRain(void** args);
int32_t ecmd_DeleteRain(void** args);
int32_t ecmd_CreateParticle(void** args);
int32_t ecmd_KillParticle(void** args);
int32_t ecmd_CreateEmitter(void** args);
int32_t ecmd_KillEmitter(void** args);
int32_t ecmd_SetEmitterAmplitude(void** args);
int32_t ecmd_SetEmitterPhasespeed(void** args);
int32_t ecmd_SetEmitterDirection(void** args);
int32_t ecmd_SetEmitterSize(void** args);
int32_t ecmd_SetEmitterVelocity(void** args);
int32_t ecmd_SetEmitterAcceleration(void** args);
int32_t ecmd_SetEmitterRndVelocity(void** args);
int32_t ecmd_SetEmitterPlane(void** args);
int32_t ecmd_SetEmitterTimeAndAlpha(void** args);
int32_t ecmd_SetEmitterColor(void** args);
int32_t ecmd_SetEmitterFlags(void** args);
int32_t ecmd_SetEmitterInitFill(void** args);
int32_t ecmd_SetEmitterRebirthFill(void** args);
int32_t ecmd_SetEmitterTextureMode(void** args);
int32_t ecmd_SetEmitterIsTrigger(void** args);
int32_t ecmd_SetEmitterTriggerOnce(void** args);
int32_t ecmd_SetEmitterMaxTrigger(void** args);
int32_t ecmd_TriggerEmitter(void** args);
int32_t ecmd_SetParticlePos(void** args);

// ---- sound (ecmd_sound.cpp)
int32_t ecmd_LoadSampleBank(void** args);
int32_t ecmd_KillSampleBank(void** args);
int32_t ecmd_PlaySampleHandle(void** args);
int32_t ecmd_PlaySample(void** args);
int32_t ecmd_PlaySample3D(void** args);
int32_t ecmd_StopSample(void** args);
int32_t ecmd_GetSampleBankHandle(void** args);
int32_t ecmd_GetSampleHandle(void** args);
int32_t ecmd_SpeechQueued(void** args);
int32_t ecmd_WaitForSample(void** args);
