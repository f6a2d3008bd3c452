// Handles of the script commands: what a script holds in place of an
// address. Each is a non-zero 32-bit value with a kind, never given twice in
// a run; it resolves only to a live target of its own kind. Main thread only.
#pragma once
#include <cstdint>

enum ecmd_Kind : uint8_t {
  ECMD_CHARACTER = 1,
  ECMD_SCRIPT,
  ECMD_USERFUNC,
  ECMD_PARTICLE,
  ECMD_RAIN,
  ECMD_BANK,
  ECMD_CHANNEL,
  ECMD_OBJECT,  // the target is the engine's own handle of the 3D object
  ECMD_KINDS
};

// The handle of a target: the one it already has, or a new one; 0 for no
// target, a kind out of range, or when the values have run out.
int32_t ecmd_HandleOf(ecmd_Kind kind, void* target);
// The target of a live handle of that kind; null for 0, a stale, foreign or
// wrong-kind value.
void* ecmd_Resolve(int32_t handle, ecmd_Kind kind);
// The handle's kind, 0 when it is not live.
int ecmd_KindOf(int32_t handle);
// The target is gone (deleted, its scene or bank unloaded): its handle
// resolves no more.
void ecmd_ForgetTarget(ecmd_Kind kind, const void* target);
// Every handle of a kind resolves no more (a scene's particles at its unload).
void ecmd_ForgetKind(ecmd_Kind kind);
// Live handles, for the tests.
int ecmd_LiveHandles(void);
// Empties the table; the values go on from where they were, so an old
// value never names a new target.
void ecmd_ResetHandles(void);
