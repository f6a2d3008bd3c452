// The character commands: creating, walking, animating and placing the
// characters, their camera views and the footstep sample.
#include "ch.h"
#include "ecmd_intern.h"

int32_t ecmd_CreateCharacter(void**) { return 0; }
int32_t ecmd_CreateCharacterAtDummy(void**) { return 0; }
int32_t ecmd_KillCharacter(void**) { return 0; }
int32_t ecmd_WalkToDummy(void**) { return 0; }
int32_t ecmd_WalkToDummyRotate(void**) { return 0; }
int32_t ecmd_WalkToDummyVerified(void**) { return 0; }
int32_t ecmd_WalkToDummyRotateVerified(void**) { return 0; }
int32_t ecmd_PlayAnimation(void**) { return 0; }
int32_t ecmd_PlayAnimationSound(void**) { return 0; }
int32_t ecmd_PlayAnimationScript(void**) { return 0; }
int32_t ecmd_PlayAnimationScriptInt(void**) { return 0; }
int32_t ecmd_GetCharacterHandle(void**) { return 0; }
int32_t ecmd_TakeObject(void**) { return 0; }
int32_t ecmd_TakeObjectLeft(void**) { return 0; }
int32_t ecmd_TakeObjectScript(void**) { return 0; }
int32_t ecmd_GiveObject(void**) { return 0; }
int32_t ecmd_DropObject(void**) { return 0; }
int32_t ecmd_DropObjectLeft(void**) { return 0; }
int32_t ecmd_SitDown(void**) { return 0; }
int32_t ecmd_SitDownAtOnce(void**) { return 0; }
int32_t ecmd_GetUp(void**) { return 0; }
int32_t ecmd_SetCharacterCamera(void**) { return 0; }
int32_t ecmd_MoveCharacterCamera(void**) { return 0; }
int32_t ecmd_PreloadAnimation(void**) { return 0; }
int32_t ecmd_PreloadSitMesh(void**) { return 0; }
int32_t ecmd_CharacterIdle(void**) { return 0; }
int32_t ecmd_StopCharacter(void**) { return 0; }
int32_t ecmd_KillCharacterAnimations(void**) { return 0; }
int32_t ecmd_DummyBlocked(void**) { return 0; }
int32_t ecmd_CharacterCount(void**) { return 0; }
int32_t ecmd_LookAtCharacter(void**) { return 0; }
int32_t ecmd_LookAtObject(void**) { return 0; }
int32_t ecmd_SetCharacterToDummy(void**) { return 0; }
int32_t ecmd_CharacterSitting(void**) { return 0; }
int32_t ecmd_GetCharacterSubObjectHandle(void**) { return 0; }
int32_t ecmd_SetCharacterStepSample(void**) { return 0; }
int32_t ecmd_SetLowPoly(void**) { return 0; }
int32_t ecmd_AttachObject(void**) { return 0; }
int32_t ecmd_SetCharacterTransperancy(void**) { return 0; }
int32_t ecmd_CharacterSitsDown(void**) { return 0; }
int32_t ecmd_FindInCharacterName(void**) { return 0; }

int ecmd_ImportCharacterCommands(void) { return ecmd_ImportTable(ecmd_CharacterCommands, ECMD_CHARACTER_COUNT); }

int32_t ecmd_CharacterHandle(ch_t*) { return 0; }
ch_t* ecmd_CharacterOf(int32_t) { return nullptr; }
