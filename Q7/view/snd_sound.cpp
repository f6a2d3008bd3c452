// The game's sound layer: the sample queue, voices, building voice banks and
// the market ambience.
#include "snd_sound.h"

#include <cstdio>
#include <cstring>

#include "ch_rnd.h"
#include "gm.h"
#include "m_alloc.h"
#include "main_clock.h"
#include "main_state.h"
#include "msx.h"
#include "pl_sys.h"
#include "sb.h"
#include "sv.h"
#include "tb.h"

// Turns requests for speech and effects into sample channels. A voice is found by building a
// sample name from a base, the speaker's suffix and sometimes a number; it is then started at once
// or locked and appended to a linked queue. The queue moves one step per call of snd_UpdateQueue,
// which snd_Install hooks into the frame. Comments and greetings pick a bank from g_banks, which
// hold the set of one building, and go through snd_PlayVoice. The market ambience keeps a single
// 3D sound handle. All of this state is file-wide and unguarded, so calls must stay on the main
// thread.
float snd_SpeechVolume = 1.0f;
snd_HooksT snd_Hooks;

namespace {

constexpr int kFanfareFade = 2000;
constexpr const char* kNodeTag = "q7snd: snd_AddToQueue";

// A node holds one lock on its channel from snd_AddToQueue until FreeNode, so the two must stay
// paired.
struct snd_queue {
  sb_channel* channel;
  uint32_t delay;
  int32_t started;
  snd_queue* next;
};

snd_queue* g_head;
// Sound clock at the latest start or drop of a head; the next head's delay is measured from here,
// which makes it a pause after the previous sample's end.
uint32_t g_last_start;
// 1 while the music is faded out for a fanfare. It outlives the fanfare's own node, until a marker
// sample or snd_ClearQueue brings the music back.
int g_fanfare;

Samplebank* g_banks[SND_BANKS];
void* g_market;

uint32_t Now() { return tb_Ticks.load(std::memory_order_relaxed) * SB_MS_PER_TICK; }

bool EntryNameHas(const sb_channel* ch, const char* part) {
  return ch && ch->entry && std::strstr(ch->entry->name, part);
}

void FreeNode(snd_queue* node) {
  sb_LockChannel(node->channel, 0);
  m_free(node);
}

// Drops the head; the next node becomes head.
void DropHead(uint32_t now) {
  snd_queue* node = g_head;
  g_head = node->next;
  FreeNode(node);
  g_last_start = now;
}

bool VoicesOn() { return main_SfxOn != 0; }

// Scales the factor to the volume range 0 to 127 and truncates: 0.5 gives 63.
int SpeechVolume() { return static_cast<int>(snd_SpeechVolume * 127); }

// The person suffix of a speaker ("" for none).
void Suffix(int speaker, char* out, size_t size) {
  out[0] = '\0';
  if (speaker >= 0 && speaker < GM_MAX_SPIELER) {
    const Spieler& p = gm_Spieler[speaker];
    // The id spreads persons over the recorded voices and keeps each one's voice constant: id 7
    // gives _W2 for a woman (7 & 1 is 1) and _M2 for a man (7 % 3 is 1).
    if (p.geschlecht == 1)
      std::snprintf(out, size, "_W%i", (p.id & 1) + 1);
    else if (p.geschlecht == 0)
      std::snprintf(out, size, "_M%i", p.id % 3 + 1);
    return;
  }
  switch (speaker) {
    case SND_W2: std::snprintf(out, size, "_W2"); break;
    case SND_W1: std::snprintf(out, size, "_W1"); break;
    case SND_M3: std::snprintf(out, size, "_M3"); break;
    case SND_M2: std::snprintf(out, size, "_M2"); break;
    case SND_M1: std::snprintf(out, size, "_M1"); break;
    case SND_HS: std::snprintf(out, size, "_HS"); break;
    default: break;
  }
}

bool PersonInUse(int slot) {
  return slot >= 0 && slot < GM_MAX_SPIELER && gm_Spieler[slot].slot != 0xFFFF;
}

bool Selected(int slot) {
  return PersonInUse(slot) && snd_Hooks.person_selected && snd_Hooks.person_selected(slot);
}

// Returns -1 when there is no usable prototype; snd_BuildingBankFiles then falls to its default
// case and gives the craftsmen's files without a greeting.
int BuildingKind(const GebaeudeINST* g) {
  if (!g || !lpGebaeudePROT || g->prot == 0 || g->prot >= GM_MAX_GEB_PROT) return -1;
  return lpGebaeudePROT[g->prot].kind;
}

}  // namespace

void snd_Install(void) { sv_Hooks.sound_queue = snd_UpdateQueue; }

// ---- queue -----------------------------------------------------------------

void snd_FadeMusic(float factor, int time) {
  if (snd_Hooks.fade_music)
    snd_Hooks.fade_music(factor, time);
  else
    msx_SetFadeModifier(factor, time);
}

int snd_AddToQueue(sb_channel* channel, uint32_t delay) {
  if (!channel) return 0;
  // Locked before the allocation, so the failure path below has to undo it.
  sb_LockChannel(channel, 1);
  auto* node = static_cast<snd_queue*>(snd_Hooks.alloc ? snd_Hooks.alloc(sizeof(snd_queue), kNodeTag)
                                                       : m_alloc_debug(sizeof(snd_queue), kNodeTag));
  if (!node) {
    // Mended: the dropped sample's channel is released again; it used to stay reserved for good.
    sb_LockChannel(channel, 0);
    return 0;
  }
  node->channel = channel;
  node->delay = delay;
  node->started = 0;
  node->next = nullptr;
  // Walks the links rather than the nodes, so an empty queue needs no special case: the tail link
  // is then g_head itself.
  snd_queue** tail = &g_head;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return 1;
}

void snd_ClearQueue(void) {
  if (g_fanfare) {
    g_fanfare = 0;
    snd_FadeMusic(1.0f, kFanfareFade);
  }
  while (g_head) {
    snd_queue* node = g_head;
    g_head = node->next;
    FreeNode(node);
  }
}

void snd_UpdateQueue(void) {
  if (!g_head) return;
  const uint32_t now = Now();
  if (!g_head->started) {
    // Strictly less, so even a delay of 0 waits for the clock to move. After a drop at 13000, a
    // delay of 500 still holds at 13494 and is over at 13507, the next 13 ms step. The unsigned
    // difference also stays right when the clock value wraps.
    if (g_head->delay < now - g_last_start) {
      sb_channel* ch = g_head->channel;
      if (ch->entry) {
        // The flag keeps a second fanfare in the same run from starting the fade again.
        if (EntryNameHas(ch, "Fanfare") && !g_fanfare) {
          snd_FadeMusic(0.0f, kFanfareFade);
          g_fanfare = 1;
        }
        sb_StartSample(ch, 0, 0);
        g_last_start = now;
      }
      // Set even when the channel has no entry and nothing was started; otherwise such a node
      // would block the head for good.
      g_head->started = 1;
    }
    return;
  }
  if (sb_IsPlaying(g_head->channel)) return;
  DropHead(now);
  // After a fanfare, a sample of this name directly behind the finished one is a marker: it is
  // dropped unplayed and the music fades back in. With no fanfare active it plays like any other
  // sample.
  if (g_head && g_fanfare && EntryNameHas(g_head->channel, "MausclickLinks")) {
    DropHead(now);
    snd_FadeMusic(1.0f, kFanfareFade);
    g_fanfare = 0;
  }
}

int snd_QueueLength(void) {
  int n = 0;
  for (snd_queue* q = g_head; q; q = q->next) ++n;
  return n;
}
sb_channel* snd_QueueHead(void) { return g_head ? g_head->channel : nullptr; }
int snd_QueueHeadStarted(void) { return g_head ? g_head->started : 0; }
int snd_FanfareActive(void) { return g_fanfare; }

// ---- voices ----------------------------------------------------------------

sb_channel* snd_GetVoiceSample(int speaker, Samplebank* bank, const char* base, int variation) {
  if (!VoicesOn() || !base) return nullptr;
  // Without a speaker the base is the whole name, and the variation is ignored.
  if (speaker == SND_NONE) return sb_PrepareSample(bank, base);
  char suffix[24];
  Suffix(speaker, suffix, sizeof suffix);
  char name[SB_NAME_SIZE + 32];
  std::snprintf(name, sizeof name, "%s%s", base, suffix);
  // Two naming schemes are tried. If the bank has the plain name, the variation is an index within
  // that sample; if not, it becomes part of the name. For base "X", SND_M1 and variation 3 that
  // means "X_M1" at index 3, or else "X_M103".
  const bool found = variation >= 0 && sb_HasSample(bank, name);
  if (variation >= 0 && !found) {
    char more[sizeof suffix + 16];
    std::snprintf(more, sizeof more, "%s%02i", suffix, variation);
    std::snprintf(name, sizeof name, "%s%s", base, more);
  }
  // The missing-sample texts ("Voicesample not found") are shown nowhere.
  if (found) return sb_PrepareSampleAt(bank, name, variation);
  return sb_PrepareSample(bank, name);
}

sb_channel* snd_PlayVoice(int speaker, Samplebank* bank, const char* base, int variation) {
  if (!VoicesOn()) return nullptr;
  // A queued sample that has started has priority, and the voice is dropped rather than delayed. A
  // head still waiting for its delay does not block it.
  if (g_head && g_head->started) return nullptr;
  sb_channel* ch = snd_GetVoiceSample(speaker, bank, base, variation);
  if (!ch) return nullptr;
  sb_StartSample(ch, 0, 0);
  sb_SetVolume(ch, SpeechVolume());
  return ch;
}

sb_channel* snd_QueueVoice(int speaker, Samplebank* bank, const char* base, int variation, uint32_t delay) {
  if (!VoicesOn()) return nullptr;
  sb_channel* ch = snd_GetVoiceSample(speaker, bank, base, variation);
  if (!ch) return nullptr;
  sb_SetVolume(ch, SpeechVolume());
  snd_AddToQueue(ch, delay);
  return ch;
}

Samplebank* snd_LoadSpeechBank(const char* file, int load_data) {
  if (!file) return nullptr;
  char path[MAIN_PATH_MAX];
  main_SpeechBankPath(file, path, sizeof path);
  return sb_LoadSampleBank(path, load_data);
}

// ---- the entered building ----------------------------------------------------

void snd_BuildingBankFiles(int kind, const char* out[SND_BANKS]) {
  // Craftsmen's files are the default. Kinds 4, 16 and 19 replace the order and click banks and
  // get no greeting; the other listed kinds change nothing but the greeting.
  out[SND_BANK_ORDER] = "ARBEITER_KOMMENTARE_BEFEHL_HANDWERK.sbf";
  out[SND_BANK_CLICK] = "ARBEITER_KOMMENTARE_KLICK_HANDWERK.sbf";
  out[SND_BANK_NOISE] = "ARBEITER_KOMMENTARE_KLICK_GERAEUSCHE.sbf";
  out[SND_BANK_GREETING] = nullptr;
  switch (kind) {
    case 4:
      out[SND_BANK_ORDER] = "ARBEITER_KOMMENTARE_BEFEHL_DIEBE.sbf";
      out[SND_BANK_CLICK] = "ARBEITER_KOMMENTARE_KLICK_DIEBE.sbf";
      break;
    case 16:
      out[SND_BANK_ORDER] = "ARBEITER_KOMMENTARE_BEFEHL_RAEUBER.sbf";
      out[SND_BANK_CLICK] = "ARBEITER_KOMMENTARE_KLICK_RAEUBER.sbf";
      break;
    case 19:
      out[SND_BANK_ORDER] = "ARBEITER_KOMMENTARE_BEFEHL_SOELDNER.sbf";
      out[SND_BANK_CLICK] = "ARBEITER_KOMMENTARE_KLICK_SOELDNER.sbf";
      break;
    case 5: out[SND_BANK_GREETING] = "BEGRUESSUNG_GELDLEIHE.sbf"; break;
    case 7: out[SND_BANK_GREETING] = "BEGRUESSUNG_KIRCHE.sbf"; break;
    case 8:
    case 14: out[SND_BANK_GREETING] = "BEGRUESSUNG_KRAEUTERLADEN_PARFUEMERIE.sbf"; break;
    case 9: out[SND_BANK_GREETING] = "BEGRUESSUNG_LAGERHAUS.sbf"; break;
    case 11:
    case 12:
    case 13: out[SND_BANK_GREETING] = "BEGRUESSUNG_WALDSTUECK_STEINBRUCH_MINE.sbf"; break;
    case 18:
    case 20:
    case 21: out[SND_BANK_GREETING] = "BEGRUESSUNG_SCHMIEDE_STEIMETZ_TISCHLER.sbf"; break;
    case 22: out[SND_BANK_GREETING] = "BEGRUESSUNG_WIRTSHAUS.sbf"; break;
    default: break;
  }
}

void snd_LoadBuildingVoiceBanks(const GebaeudeINST* building) {
  // One set at a time: a set still loaded lets go of its references first.
  snd_FreeBuildingVoiceBanks();
  const char* files[SND_BANKS];
  snd_BuildingBankFiles(BuildingKind(building), files);
  for (int i = 0; i < SND_BANKS; ++i)
    if (files[i]) g_banks[i] = snd_LoadSpeechBank(files[i], 0);
}

void snd_FreeBuildingVoiceBanks(void) {
  // Iterates by reference so that the slots themselves are cleared; a second call then finds
  // nothing to unload.
  for (Samplebank*& bank : g_banks) {
    if (bank) sb_UnloadSampleBank(bank);
    bank = nullptr;
  }
}

Samplebank* snd_BuildingBank(int which) { return which >= 0 && which < SND_BANKS ? g_banks[which] : nullptr; }

void snd_PlayWorkerComment(const Spieler* person) {
  if (!person) return;
  const int r = ch_rnd(2);
  Samplebank* bank = nullptr;
  // There is no fallback to the other bank: if the one drawn is not loaded, the worker stays
  // silent.
  if (r == 0 && g_banks[SND_BANK_CLICK])
    bank = g_banks[SND_BANK_CLICK];
  else if (r == 1 && g_banks[SND_BANK_NOISE])
    bank = g_banks[SND_BANK_NOISE];
  if (!bank) return;
  snd_PlayVoice(person->slot, bank, "_ARBEITER_KOMMENTARE_KLICK", SND_NO_VARIATION);
}

void snd_PlayFirstWorkerComment(void) {
  for (int slot = 0; slot < GM_MAX_SPIELER; ++slot) {
    if (!Selected(slot)) continue;
    snd_PlayWorkerComment(&gm_Spieler[slot]);
    return;
  }
}

void snd_PlayOrderComment(void) {
  // Stays silent about half the time: a draw of 16384 returns here, 16383 goes on.
  if (static_cast<float>(pl_rand()) / 32767.0f > 0.5f) return;
  // Loads the craftsmen's orders on demand, so an order can be answered before any building set is
  // loaded. The bank sits in the normal slot and is released with the set.
  if (!g_banks[SND_BANK_ORDER]) g_banks[SND_BANK_ORDER] = snd_LoadSpeechBank("ARBEITER_KOMMENTARE_BEFEHL_HANDWERK.sbf", 0);
  int men = 0, women = 0, counted = 0;
  int last_man = -1, last_woman = -1;
  float sum = 0.0f;
  for (int i = 0; i < 32 && snd_Hooks.location_person; ++i) {
    const int slot = snd_Hooks.location_person(i);
    if (!Selected(slot)) continue;
    const Spieler& p = gm_Spieler[slot];
    if (p.geschlecht == 0) {
      ++men;
      last_man = slot;
    } else if (p.geschlecht == 1) {
      ++women;
      last_woman = slot;
    }
    // Everyone selected counts towards the average, including persons whose geschlecht is neither
    // 0 nor 1.
    sum += gm_CalcGunst(gm_LocalPlayerSlot, slot, 1);
    ++counted;
  }
  const float average = counted ? sum / static_cast<float>(counted) : sum;
  const char* name = average < 50.0f ? "SCHLECHTE_GUNST" : average < 75.0f ? "MITTLERE_GUNST" : "GUTE_GUNST";
  int speaker;
  // The majority decides the voice and a tie goes to the men. In the other branch women outnumber
  // men, so last_woman is a valid slot.
  if (men >= women) {
    speaker = last_man >= 0 ? last_man : SND_M1;
    // With nobody counted the average is 0, which would pick the bad-favour text; the middle one
    // is used instead.
    if (!counted) name = "MITTLERE_GUNST";
  } else {
    speaker = last_woman;
  }
  snd_PlayVoice(speaker, g_banks[SND_BANK_ORDER], name, SND_NO_VARIATION);
}

void snd_PlayPersonGreeting(const Spieler* person) {
  if (!person) return;
  GebaeudeINST* building = gm_Geb(person->arbeitsplatz);
  if (!building) return;
  const int favour = static_cast<int>(gm_CalcGunst(gm_LocalPlayerSlot, building->owner, 1));
  // Integer steps of 33: up to 32 is bad, 33 to 65 middle, 66 and more good. These limits differ
  // from the 50 and 75 of snd_PlayOrderComment.
  const int level = favour / 33;
  const char* name = level <= 0 ? "_SCHLECHTE_GUNST" : level == 1 ? "_MITTLERE_GUNST" : "_GUTE_GUNST";
  gm_LagerListe stock;
  const int filled = building->prot >= 30 && building->prot <= 32 ? gm_GetLagerBestandRoh(building, &stock, 0)
                                                                   : gm_GetLagerBestand(building, &stock, 0);
  // Variation 3 is kept for a stock query that succeeded but listed nothing; otherwise one of the
  // first three is drawn.
  const int variation = filled && stock.anzahl == 0 ? 3 : ch_rnd(3);
  snd_PlayVoice(person->slot, g_banks[SND_BANK_GREETING], name, variation);
}

void snd_PlayGreeting(gm_handle character) {
  if (!character) return;
  for (int slot = 0; slot < GM_MAX_SPIELER; ++slot) {
    if (PersonInUse(slot) && gm_Spieler[slot].character == character) {
      snd_PlayPersonGreeting(&gm_Spieler[slot]);
      return;
    }
  }
}

// ---- market ----------------------------------------------------------------

void snd_StartMarketAmbience(void) {
  if (g_market) return;
  gm_handle object = 0;
  if (snd_Hooks.market_object) {
    object = snd_Hooks.market_object();
  } else if (GebaeudeINST* market = gm_GetMarktGebaeude()) {
    object = market->d3obj;
  }
  if (!object || !snd_Hooks.attach_3d) return;
  sb_channel* ch = sb_PrepareSample(nullptr, "Athmo_Marktplatz_Mono_4Bit");
  if (!ch) return;
  void* sound = snd_Hooks.attach_3d(ch, object, 127, 2200);
  // g_market is still null here, so a refused sound can be tried again by a later call.
  if (!sound) return;
  if (snd_Hooks.set_persistent_3d) snd_Hooks.set_persistent_3d(sound, 1);
  if (snd_Hooks.play_3d) snd_Hooks.play_3d(sound, 0, 0, 0);
  g_market = sound;
}

void snd_StopMarketAmbience(void) {
  if (!g_market) return;
  // Takes back the persistence set at the start before stopping and detaching; the handle is
  // cleared last because each hook needs it.
  if (snd_Hooks.set_persistent_3d) snd_Hooks.set_persistent_3d(g_market, 0);
  if (snd_Hooks.stop_3d) snd_Hooks.stop_3d(g_market, 0);
  if (snd_Hooks.detach_3d) snd_Hooks.detach_3d(g_market);
  g_market = nullptr;
}

void* snd_MarketAmbience(void) { return g_market; }
