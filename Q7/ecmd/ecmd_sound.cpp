// The sound commands and the speaker constants.
//
// Scripts hold banks and channels as handles. A bank's handle dies when the
// sound library frees the bank; a channel's handle names a channel of the
// library's current table and dies with the table. A handle that does not
// resolve leaves everything as it is and gives 0; the value 0 as a bank means
// any bank, as it does for the library.
#include "d3snd.h"
#include "ecmd_intern.h"
#include "gm.h"
#include "sb.h"
#include "snd_sound.h"

namespace {

int32_t (*g_audible)(void);
// The constants' storage: scripts read them as global variables.
int32_t g_constants[ECMD_CONSTANT_COUNT];

constexpr int kVolume3D = 60;
constexpr int kLowestSpeaker = SND_VAR;

void Forget(int what, const void* target) {
  if (what == SB_FREED_BANK) ecmd_ForgetTarget(ECMD_BANK, target);
  if (what == SB_FREED_CHANNELS) ecmd_ForgetKind(ECMD_CHANNEL);
}

// Only real banks and channels of the open library get handles: the
// placeholders of a closed library are no bank and play nothing.
int32_t BankHandle(Samplebank* bank) {
  return bank && sb_IsOpen() ? ecmd_HandleOf(ECMD_BANK, bank) : 0;
}

bool InTable(const sb_channel* ch) {
  for (int i = 0; ch && i < sb_ChannelCount(); ++i)
    if (sb_GetChannel(i) == ch) return true;
  return false;
}

int32_t ChannelHandle(sb_channel* ch) { return InTable(ch) ? ecmd_HandleOf(ECMD_CHANNEL, ch) : 0; }

sb_channel* ChannelOf(int32_t handle) {
  auto* ch = static_cast<sb_channel*>(ecmd_Resolve(handle, ECMD_CHANNEL));
  return InTable(ch) ? ch : nullptr;
}

// The bank a command names: null for 0 (any bank); false when the value
// names no live bank.
bool BankArg(int32_t handle, Samplebank** bank) {
  *bank = nullptr;
  if (handle == 0) return true;
  *bank = static_cast<Samplebank*>(ecmd_Resolve(handle, ECMD_BANK));
  return *bank != nullptr;
}

// Only scripts of the place the player sees make a sound.
bool Audible() {
  const evt_t* sc = evt_CurrentScript();
  return sc && sc->LocationId == ecmd_AudibleLocation();
}

// A speaker code, or the slot of a person that exists.
bool SpeakerIsValid(int32_t speaker) {
  if (speaker < kLowestSpeaker || speaker >= GM_MAX_SPIELER) return false;
  return speaker < 0 || gm_Spieler[speaker].slot != GM_FREE_SLOT;
}

}  // namespace

int32_t ecmd_LoadSampleBank(void** args) {
  const char* file = evt_ArgString(args, 0);
  if (!ecmd_NameIsSafe(file)) return 0;
  return BankHandle(sb_LoadSampleBank(file, 1));
}

int32_t ecmd_KillSampleBank(void** args) {
  if (auto* bank = static_cast<Samplebank*>(ecmd_Resolve(evt_ArgInt(args, 0), ECMD_BANK)))
    sb_UnloadSampleBank(bank);
  return 0;
}

// The start's result: 0 when it started, -1 when it could not.
int32_t ecmd_PlaySampleHandle(void** args) {
  Samplebank* bank;
  if (!Audible() || !BankArg(evt_ArgInt(args, 0), &bank)) return 0;
  sb_channel* ch = sb_PrepareSample(bank, evt_ArgString(args, 1));
  if (!InTable(ch)) return 0;
  return sb_StartSample(ch, 0, 0);
}

int32_t ecmd_PlaySample(void** args) {
  if (!Audible()) return 0;
  sb_channel* ch = sb_PrepareSample(nullptr, evt_ArgString(args, 0));
  if (!InTable(ch)) return 0;
  sb_SetLoopCount(ch, evt_ArgInt(args, 1));
  sb_StartSample(ch, 0, 0);
  return ChannelHandle(ch);
}

int32_t ecmd_PlaySample3D(void** args) {
  if (!Audible()) return 0;
  const int32_t loops = evt_ArgInt(args, 3);
  // Only a single play is placed at the object; it must exist then.
  tp_d3object* o = nullptr;
  if (loops == 1 && !(o = ecmd_ObjectOf(evt_ArgInt(args, 0)))) return 0;
  sb_channel* ch = sb_PrepareSample(nullptr, evt_ArgString(args, 2));
  if (!InTable(ch)) return 0;
  if (loops == 1) {
    d3snd_PlayAtObject(ch, o, kVolume3D, static_cast<float>(evt_ArgInt(args, 1)));
  } else {
    sb_SetLoopCount(ch, loops);
    sb_StartSample(ch, 0, 0);
  }
  return ChannelHandle(ch);
}

int32_t ecmd_StopSample(void** args) {
  if (sb_channel* ch = ChannelOf(evt_ArgInt(args, 0))) sb_StopSample(ch, 0);
  return 0;
}

int32_t ecmd_GetSampleBankHandle(void** args) { return BankHandle(sb_FindSampleBank(evt_ArgString(args, 0))); }

int32_t ecmd_GetSampleHandle(void** args) {
  Samplebank* bank;
  if (!BankArg(evt_ArgInt(args, 0), &bank)) return 0;
  return ChannelHandle(sb_PrepareSample(bank, evt_ArgString(args, 1)));
}

int32_t ecmd_SpeechQueued(void** args) {
  const int32_t speaker = evt_ArgInt(args, 0);
  Samplebank* bank;
  if (!Audible() || !BankArg(evt_ArgInt(args, 1), &bank)) return 0;
  // Mended: a speaker that is neither a code nor a person's slot queued the
  // plain sample, or the voice of whatever a free slot still held.
  if (!SpeakerIsValid(speaker)) return 0;
  // Mended: a negative delay became a wait of weeks that held up the whole queue.
  const int32_t delay = evt_ArgInt(args, 4);
  sb_channel* ch = snd_QueueVoice(speaker, bank, evt_ArgString(args, 2), evt_ArgInt(args, 3),
                                  static_cast<uint32_t>(delay < 0 ? 0 : delay));
  return ChannelHandle(ch);
}

// Single-step mode: waits from its first call until a repeat finds the
// channel's sample stopped. A channel that does not resolve is not waited for.
int32_t ecmd_WaitForSample(void** args) {
  if (!ecmd_SingleStep()) return 0;
  sb_channel* ch = ChannelOf(evt_ArgInt(args, 0));
  if (!ch) return 0;
  if (!ecmd_Repeated(ecmd_WaitForSample) || sb_IsPlaying(ch)) evt_Wait(ecmd_WaitForSample);
  return 0;
}

int ecmd_ImportSoundCommands(void) {
  sb_AddListener(Forget);
  int ok = ecmd_ImportTable(ecmd_SoundCommands, ECMD_SOUND_COUNT);
  for (int i = 0; i < ECMD_CONSTANT_COUNT; ++i) {
    g_constants[i] = ecmd_SoundConstants[i].value;
    if (!evt_ImportVariable(ecmd_SoundConstants[i].name, &g_constants[i], EVT_INT)) ok = 0;
  }
  return ok;
}

void ecmd_SetAudibleLocationHook(int32_t (*hook)(void)) { g_audible = hook; }

int32_t ecmd_AudibleLocation(void) { return g_audible ? g_audible() : -1; }
