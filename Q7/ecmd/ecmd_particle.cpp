// The rain, particle and emitter commands.
#include "ecmd_intern.h"

int32_t ecmd_CreateRain(void**) { return 0; }
int32_t ecmd_DeleteRain(void**) { return 0; }
int32_t ecmd_CreateParticle(void**) { return 0; }
int32_t ecmd_KillParticle(void**) { return 0; }
int32_t ecmd_CreateEmitter(void**) { return 0; }
int32_t ecmd_KillEmitter(void**) { return 0; }
int32_t ecmd_SetEmitterAmplitude(void**) { return 0; }
int32_t ecmd_SetEmitterPhasespeed(void**) { return 0; }
int32_t ecmd_SetEmitterDirection(void**) { return 0; }
int32_t ecmd_SetEmitterSize(void**) { return 0; }
int32_t ecmd_SetEmitterVelocity(void**) { return 0; }
int32_t ecmd_SetEmitterAcceleration(void**) { return 0; }
int32_t ecmd_SetEmitterRndVelocity(void**) { return 0; }
int32_t ecmd_SetEmitterPlane(void**) { return 0; }
int32_t ecmd_SetEmitterTimeAndAlpha(void**) { return 0; }
int32_t ecmd_SetEmitterColor(void**) { return 0; }
int32_t ecmd_SetEmitterFlags(void**) { return 0; }
int32_t ecmd_SetEmitterInitFill(void**) { return 0; }
int32_t ecmd_SetEmitterRebirthFill(void**) { return 0; }
int32_t ecmd_SetEmitterTextureMode(void**) { return 0; }
int32_t ecmd_SetEmitterIsTrigger(void**) { return 0; }
int32_t ecmd_SetEmitterTriggerOnce(void**) { return 0; }
int32_t ecmd_SetEmitterMaxTrigger(void**) { return 0; }
int32_t ecmd_TriggerEmitter(void**) { return 0; }
int32_t ecmd_SetParticlePos(void**) { return 0; }
