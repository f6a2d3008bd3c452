// The sound commands and the speaker constants.
#include "ecmd_intern.h"

namespace {

int32_t (*g_audible)(void);
// The constants' storage: scripts read them as global variables.
int32_t g_constants[ECMD_CONSTANT_COUNT];

}  // namespace

int32_t ecmd_LoadSampleBank(void**) { return 0; }
int32_t ecmd_KillSampleBank(void**) { return 0; }
int32_t ecmd_PlaySampleHandle(void**) { return 0; }
int32_t ecmd_PlaySample(void**) { return 0; }
int32_t ecmd_PlaySample3D(void**) { return 0; }
int32_t ecmd_StopSample(void**) { return 0; }
int32_t ecmd_GetSampleBankHandle(void**) { return 0; }
int32_t ecmd_GetSampleHandle(void**) { return 0; }
int32_t ecmd_SpeechQueued(void**) { return 0; }
int32_t ecmd_WaitForSample(void**) { return 0; }

int ecmd_ImportSoundCommands(void) {
  int ok = ecmd_ImportTable(ecmd_SoundCommands, ECMD_SOUND_COUNT);
  for (int i = 0; i < ECMD_CONSTANT_COUNT; ++i) {
    g_constants[i] = ecmd_SoundConstants[i].value;
    if (!evt_ImportVariable(ecmd_SoundConstants[i].name, &g_constants[i], EVT_INT)) ok = 0;
  }
  return ok;
}

void ecmd_SetAudibleLocationHook(int32_t (*hook)(void)) { g_audible = hook; }

int32_t ecmd_AudibleLocation(void) { return g_audible ? g_audible() : -1; }
