// The object, scene and camera commands.
#include <cstdint>

#include "d3.h"
#include "ecmd_intern.h"

int32_t ecmd_CreateObject(void**) { return 0; }
int32_t ecmd_CreateObjectAtDummy(void**) { return 0; }
int32_t ecmd_CreateObjectGroupAtDummy(void**) { return 0; }
int32_t ecmd_KillObject(void**) { return 0; }
int32_t ecmd_SetPos(void**) { return 0; }
int32_t ecmd_SetAngle(void**) { return 0; }
int32_t ecmd_MoveObject(void**) { return 0; }
int32_t ecmd_RotateObject(void**) { return 0; }
int32_t ecmd_MoveObjectRelative(void**) { return 0; }
int32_t ecmd_RotateObjectRelative(void**) { return 0; }
int32_t ecmd_SetAmbiente(void**) { return 0; }
int32_t ecmd_LightCalc(void**) { return 0; }
int32_t ecmd_ReplaceObject(void**) { return 0; }
int32_t ecmd_LoadScene(void**) { return 0; }
int32_t ecmd_AttachAnim(void**) { return 0; }
int32_t ecmd_PreloadAnim(void**) { return 0; }
int32_t ecmd_AttachAnimLooped(void**) { return 0; }
int32_t ecmd_AttachAnimLoopedToAll(void**) { return 0; }
int32_t ecmd_DetachAnimFromAll(void**) { return 0; }
int32_t ecmd_GetObjectHandle(void**) { return 0; }
int32_t ecmd_GetRndObjectHandle(void**) { return 0; }
int32_t ecmd_GetRndSubObjectHandle(void**) { return 0; }
int32_t ecmd_GetSubObjectHandle(void**) { return 0; }
int32_t ecmd_SetNoTextures(void**) { return 0; }
int32_t ecmd_SetLightSet(void**) { return 0; }
int32_t ecmd_SetFogSet(void**) { return 0; }
int32_t ecmd_CameraFlight(void**) { return 0; }
int32_t ecmd_ZoomOnObject(void**) { return 0; }
int32_t ecmd_CameraFlightEnhanced(void**) { return 0; }
int32_t ecmd_NewCameraFlight(void**) { return 0; }
int32_t ecmd_ObjectFlight(void**) { return 0; }
int32_t ecmd_SetCameraToDummy(void**) { return 0; }
int32_t ecmd_StopCameraFlight(void**) { return 0; }
int32_t ecmd_RenameObject(void**) { return 0; }
int32_t ecmd_SetBlocked(void**) { return 0; }
int32_t ecmd_SetTransient(void**) { return 0; }
int32_t ecmd_SelectAllTextureSets(void**) { return 0; }

int ecmd_ImportObjectCommands(void) { return ecmd_ImportTable(ecmd_ObjectCommands, ECMD_OBJECT_COUNT); }

// An object's handle names the engine's handle of it, which dies with the
// object and is never given again.
int32_t ecmd_ObjectHandle(tp_d3object* o) {
  const uint32_t h = d3_ObjectHandle(o);
  return h ? ecmd_HandleOf(ECMD_OBJECT, reinterpret_cast<void*>(static_cast<uintptr_t>(h))) : 0;
}

tp_d3object* ecmd_ObjectOf(int32_t handle) {
  void* target = ecmd_Resolve(handle, ECMD_OBJECT);
  if (!target) return nullptr;
  tp_d3object* o = d3_HandleObject(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target)));
  if (!o) ecmd_ForgetTarget(ECMD_OBJECT, target);  // disposed: the entry goes too
  return o;
}
