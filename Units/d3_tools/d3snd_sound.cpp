// 3D sounds bound to engine objects, and the water ambience of the floor.
#include "d3snd.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "d3.h"
#include "d3_intern.h"
#include "d3_services.h"
#include "d3fl.h"
#include "d3t.h"
#include "m_alloc.h"
#include "sb.h"

uint8_t snd_AmbienceOn = 0;

namespace {

constexpr float kTwoPi = 6.283185307179586f;

// Truncation towards zero; NaN gives 0 and values past the int range stop
// at its ends (volumes and heights come from scripts and object positions).
int Trunc(float x) {
  if (!(x == x)) return 0;
  if (x >= 2147483520.0f) return INT32_MAX;
  if (x <= -2147483520.0f) return INT32_MIN;
  return static_cast<int>(x);
}

tp_d3sound* g_table = nullptr;
int g_count = 0;

// ---- water ambience state
struct WaterKind {
  const char* sample;
  int range;  // rings (metres)
  int volume;
};
// Kind 0 is no sound; 1-3 loops kept playing, 4-5 single splashes.
constexpr WaterKind kWaterKinds[6] = {
    {nullptr, 0, 0},          {"FliesstSchnell_l", 30, 70}, {"FliesstMittel_l", 25, 70},
    {"FliesstLangsam_l", 20, 70}, {"Platsch_s", 15, 70},   {"Platsch_s", 10, 60},
};
constexpr int kSplashMin = 60000, kSplashMax = 120000;  // ms since the last splash decision

enum { kDone = 0, kSearching = 1, kNew = 2, kKnown = 3 };

struct Water {
  float* sine = nullptr;   // sin(2 pi i / n)
  int32_t* kind = nullptr;  // found sound kind per direction
  int32_t* state = nullptr;  // kDone .. kKnown per direction
  int16_t n = 0;
  tp_d3sound rec[2]{};
  bool seen = false;  // a universe was remembered
  tp_universe* universe = nullptr;
  uint32_t last_splash = 0;
};
Water g_w;

bool InTable(const tp_d3sound* s) {
  if (!s || !g_table) return false;
  const uintptr_t p = reinterpret_cast<uintptr_t>(s), base = reinterpret_cast<uintptr_t>(g_table);
  if (p < base) return false;
  const uintptr_t d = p - base;
  return d % sizeof(tp_d3sound) == 0 && d / sizeof(tp_d3sound) < static_cast<uintptr_t>(g_count);
}

void DetachService(tp_d3object* o) {
  if (o && InTable(o->sound)) d3snd_Detach(o->sound);
}

tp_d3sound* d3snd_FindFreeSlot() {
  for (int i = 0; i < g_count; ++i)
    if (!g_table[i].object) return &g_table[i];
  return nullptr;
}

tp_d3object* Camera() { return d3_ActiveCamera; }

tp_vec CameraPos(const tp_d3object* cam) {
  tp_vec p;
  d3_ObjectPointToWorld(cam, &cam->pos, &p);
  return p;
}

// The camera's view axis: the third column of its rotation.
tp_vec ViewAxis(const tp_d3object* cam) { return tp_vec{cam->rot.m[2], cam->rot.m[6], cam->rot.m[10]}; }

// At most 49 characters, always terminated.
void CopyName(char* dst, const char* src) {
  size_t i = 0;
  for (; src && src[i] && i + 1 < D3SND_NAME_SIZE; ++i) dst[i] = src[i];
  dst[i] = 0;
}

// The channel lets go: reservation released, marked stopped, dropped.
void ReleaseChannel(tp_d3sound* s) {
  sb_LockChannel(s->channel, 0);
  sb_StopSample(s->channel, 0);
  s->channel = nullptr;
}

// Both water records stop at once; with release they also let go of their channels.
void StopRecords(bool release) {
  for (tp_d3sound& r : g_w.rec) {
    if (!r.channel) continue;
    sb_StopSample(r.channel, 0);
    if (release) {
      sb_LockChannel(r.channel, 0);
      r.channel = nullptr;
    }
  }
}

void FreeWater() {
  m_free(g_w.sine);
  m_free(g_w.kind);
  m_free(g_w.state);
  g_w.sine = nullptr;
  g_w.kind = nullptr;
  g_w.state = nullptr;
  g_w.n = 0;
}

// Whether a water record takes the sample: when it does not play it gets a
// new channel for the sample, when it plays that very sample it keeps it.
enum Take { kTaken, kBusy, kFailed };
Take TakeRecord(tp_d3sound* r, const char* name) {
  if (!d3snd_IsPlaying(r)) {
    if (r->channel) sb_LockChannel(r->channel, 0);
    r->channel = nullptr;
    sb_channel* ch = sb_PrepareSample(nullptr, name);
    if (!ch || !ch->entry) return kFailed;
    r->channel = sb_LockChannel(ch, 1);
    CopyName(r->name, ch->entry->name);
    return kTaken;
  }
  return std::strcmp(r->name, name) == 0 ? kTaken : kBusy;
}

struct Found {
  int kind, volume, pan;
};

// Gives a found sound its record: volume, pan, started endlessly unless it plays.
void PlayFound(tp_d3sound* r, const Found& f) {
  if (!r || !r->channel) return;
  sb_SetVolume(r->channel, f.volume);
  sb_SetPan(r->channel, f.pan);
  if (!d3snd_IsPlaying(r)) d3snd_Play(r, 0, 0, 0);
}

}  // namespace

// ---- 3D sounds ----------------------------------------------------------------

int d3snd_Init(int count) {
  if (g_table || count < 0) return -1;
  if (count == 0) count = g_count;
  g_count = 0;
  if (count > 0) {
    g_table = static_cast<tp_d3sound*>(m_alloc_debug(sizeof(tp_d3sound) * static_cast<size_t>(count), "d3snd_Init"));
    if (!g_table) return -1;
    std::memset(g_table, 0, sizeof(tp_d3sound) * static_cast<size_t>(count));
  }
  g_count = count;
  d3_Svc.DetachSound = DetachService;
  return 0;
}

void d3snd_Exit(void) {
  // The objects must not keep pointers into the freed table.
  d3snd_DetachAll();
  m_free(g_table);
  g_table = nullptr;
  if (d3_Svc.DetachSound == DetachService) d3_Svc.DetachSound = nullptr;
}

tp_d3sound* d3snd_Table(void) { return g_table; }
int d3snd_Count(void) { return g_table ? g_count : 0; }

tp_d3sound* d3snd_Attach(sb_channel* channel, tp_d3object* o, int volume, float range) {
  if (!channel || !o || o->sound) return nullptr;
  tp_d3sound* s = d3snd_FindFreeSlot();
  if (!s) return nullptr;
  // A channel without a sample entry gets no entry: the free entry handed
  // out unbound would be handed out again by the next attach.
  if (!channel->entry) return nullptr;
  s->channel = sb_LockChannel(channel, 1);
  CopyName(s->name, channel->entry->name);
  s->object = o;
  o->sound = s;
  s->volume = volume;
  s->range = range * D3SND_METRES;
  s->keep = 1;
  d3snd_UpdateVolume(s);
  d3snd_UpdatePan(s);
  s->keep = 0;
  s->idle_frames = 0;
  return s;
}

void d3snd_Play(tp_d3sound* s, int fade_in, int loops, int repeat_delay) {
  if (!s || !s->channel || !s->channel->entry) return;
  s->loops = loops;
  sb_SetLoopCount(s->channel, loops);
  s->repeat_delay = repeat_delay;
  if (s->keep)
    sb_ResumeSample(s->channel);
  else
    sb_StartSample(s->channel, fade_in, repeat_delay);
  s->idle_frames = 0;
}

void d3snd_Stop(tp_d3sound* s, int fade) {
  if (s && s->channel) sb_StopSample(s->channel, fade);
}

void d3snd_SetVolume(tp_d3sound* s, int volume) {
  if (s) s->volume = volume;
}

void d3snd_SetPersistent(tp_d3sound* s, int on) {
  if (!s) return;
  if (on) d3snd_Play(s, 0, 0, 0);
  s->keep = on;
}

int d3snd_IsPlaying(tp_d3sound* s) {
  if (!s || !s->channel) return 0;
  return sb_IsPlaying(s->channel);
}

tp_d3object* d3snd_Detach(tp_d3sound* s) {
  if (!s) return nullptr;
  if (s->channel) ReleaseChannel(s);
  tp_d3object* o = s->object;
  if (o && o->sound == s) o->sound = nullptr;
  s->object = nullptr;
  return o;
}

void d3snd_Remove(tp_d3sound* s) {
  if (s) d3snd_Detach(s);
}

void d3snd_DetachAll(void) {
  for (int i = 0; g_table && i < g_count; ++i)
    if (g_table[i].object) d3snd_Detach(&g_table[i]);
}

int d3snd_PlayAtObject(sb_channel* channel, tp_d3object* o, int volume, float range) {
  if (!channel || !o) return 0;
  tp_d3sound s{};
  if (channel->entry) CopyName(s.name, channel->entry->name);
  s.channel = channel;
  s.object = o;
  s.volume = volume;
  s.range = range * D3SND_METRES;
  s.loops = 1;
  d3snd_UpdatePan(&s);
  d3snd_UpdateVolume(&s);
  sb_SetLoopCount(channel, 1);
  channel->flags = 0;
  if (channel->volume == 0) return 0;
  sb_StartSample(channel, 0, 0);
  return 1;
}

void d3snd_UpdatePan(tp_d3sound* s) {
  const tp_d3object* cam = Camera();
  if (!s || !s->object || !s->channel || !cam) return;
  tp_vec at;
  d3_ObjectPointToWorld(s->object, &s->object->pos, &at);
  const tp_vec from = CameraPos(cam);
  const tp_vec view = ViewAxis(cam);
  const tp_vec dir{at.x - from.x, at.y - from.y, at.z - from.z};
  const float angle = d3_VecAngle(&view, &dir);
  sb_SetPan(s->channel, static_cast<int>(std::sin(angle) * 63.5f + 63.0f));
}

void d3snd_UpdateVolume(tp_d3sound* s) {
  const tp_d3object* cam = Camera();
  if (!s || !s->object || !cam) return;
  tp_vec at;
  d3_ObjectPointToWorld(s->object, &s->object->pos, &at);
  const tp_vec from = CameraPos(cam);
  const float dx = at.x - from.x, dy = at.y - from.y, dz = at.z - from.z;
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz) * D3SND_METRES;
  const float r = s->range;
  int c = 0;
  if (r - d > 0.0f) {
    const int e = Trunc(static_cast<float>(s->volume) * (r - d) / r);
    const int q = Trunc(static_cast<float>(s->volume) * (1.0f - d * d / (r * r)));
    c = Trunc((static_cast<float>(q) + static_cast<float>(e > 0 ? e : 0)) * 0.5f);
  }
  if (c > 5 && s->channel) {
    sb_SetVolume(s->channel, c);
    if (sb_IsPlaying(s->channel)) return;
    // A finished finite sound is not restarted.
    if (s->loops != 0) return;
    s->idle_frames = 0;
    if (s->repeat_delay == 0)
      d3snd_Play(s, 0, 0, 0);
    else
      s->channel->flags &= ~SB_STOPPED;  // the sample library repeats it after its delay
  } else if (c > 5) {
    sb_channel* ch = sb_PrepareSample(nullptr, s->name);
    if (!ch) return;
    s->channel = sb_LockChannel(ch, 1);
    ch->loops = s->loops;
    ch->repeat_delay = s->repeat_delay;
    sb_SetVolume(ch, c);
    sb_SetLoopCount(ch, s->loops);
    d3snd_Play(s, 0, s->loops, s->repeat_delay);
  } else if (s->channel) {
    sb_SetVolume(s->channel, c);
    sb_StopSample(s->channel, 0);
    if (!s->keep) {
      sb_LockChannel(s->channel, 0);
      s->channel = nullptr;
    }
  }
}

void d3snd_Update(void) {
  for (int i = 0; g_table && i < g_count; ++i) {
    tp_d3sound* s = &g_table[i];
    tp_d3object* o = s->object;
    if (!o) continue;
    if (o->universe == d3_Universe) {
      d3snd_UpdateVolume(s);
      d3snd_UpdatePan(s);
      if (s->channel && !sb_IsPlaying(s->channel)) {
        if (++s->idle_frames > D3SND_IDLE_FRAMES && !s->keep) {
          if (s->loops != 0)
            d3snd_Detach(s);
          else
            ReleaseChannel(s);
        }
      }
    } else if (s->channel) {
      sb_StopSample(s->channel, 0);
      if (!s->keep) ReleaseChannel(s);
    }
  }
}

// ---- water ambience --------------------------------------------------------------

int d3sndw_Init(int n) {
  if (n <= 4 || n > INT16_MAX) return 0;
  FreeWater();
  const size_t count = static_cast<size_t>(n);
  g_w.sine = static_cast<float*>(m_alloc_debug(sizeof(float) * count, "d3sndw_Init"));
  g_w.kind = static_cast<int32_t*>(m_alloc_debug(sizeof(int32_t) * count, "d3sndw_Init"));
  g_w.state = static_cast<int32_t*>(m_alloc_debug(sizeof(int32_t) * count, "d3sndw_Init"));
  if (!g_w.sine || !g_w.kind || !g_w.state) {
    FreeWater();
    return 0;
  }
  for (int i = 0; i < n; ++i) g_w.sine[i] = std::sin(kTwoPi * static_cast<float>(i) / static_cast<float>(n));
  std::memset(g_w.kind, 0, sizeof(int32_t) * count);
  std::memset(g_w.state, 0, sizeof(int32_t) * count);
  g_w.n = static_cast<int16_t>(n);
  return 1;
}

void d3sndw_Exit(void) {
  FreeWater();
  // The loops end with the ambience; the next start begins afresh.
  StopRecords(true);
  for (tp_d3sound& r : g_w.rec) r = tp_d3sound{};
  g_w.seen = false;
  g_w.universe = nullptr;
  g_w.last_splash = 0;
}

tp_d3sound* d3sndw_Record(int which) { return which == 0 || which == 1 ? &g_w.rec[which] : nullptr; }

tp_d3sound* d3sndw_GetSound(int kind, int* which) {
  if (kind < 1 || kind > 5) return nullptr;
  const char* name = kWaterKinds[kind].sample;
  const int w = which ? *which : -1;
  // -1: the first record, else the second; 0 (the first is in use): the
  // second; 1 (the second is in use): the first.
  int order[2] = {0, 1}, tries = 2;
  if (w == 0) {
    order[0] = 1;
    tries = 1;
  } else if (w == 1) {
    tries = 1;
  } else if (w != -1) {
    return nullptr;
  }
  for (int t = 0; t < tries; ++t) {
    const int k = order[t];
    const Take got = TakeRecord(&g_w.rec[k], name);
    if (got == kFailed) return nullptr;
    if (got == kTaken) {
      if (which) *which = k;
      return &g_w.rec[k];
    }
  }
  return nullptr;
}

void d3sndw_Update(void) {
  tp_floor* floor = d3_W.floor;
  const tp_d3object* cam = Camera();
  if (!floor || !g_w.sine || !cam || !snd_AmbienceOn) return;
  // 1. A universe change silences the loops for this frame.
  if (!g_w.seen) {
    g_w.seen = true;
    g_w.universe = d3_Universe;
  } else if (g_w.universe != d3_Universe) {
    g_w.universe = d3_Universe;
    StopRecords(true);
    return;
  }
  // 2. The camera and its height over the ground.
  const tp_vec p = CameraPos(cam);
  const float hf = p.y - d3t_AverageGroundHeight(p);
  const int h = hf < 2000.0f ? Trunc(hf) : 2000;  // NaN counts as out of hearing
  int col = 0, row = 0;
  if (!d3fl_GetFloorHeight(floor, &p, 0, &col, &row, nullptr)) return;
  // 3. The view axis, level.
  tp_vec v = ViewAxis(cam);
  v.y = 0.0f;
  d3_VecNormalize(&v);

  const int n = g_w.n;
  auto KindAt = [floor](int c, int r) {
    const int region = d3fl_GetWaterRegion(floor, c, r);
    if (region < 0 || region >= floor->region_count || !floor->regions) return 0;
    const int k = floor->regions[region].sound_kind;
    return k >= 1 && k <= 5 ? k : 0;  // unknown kinds make no sound
  };
  const float height_factor = (2000.0f - static_cast<float>(h)) * 0.0005f;

  // 4. Under the camera.
  Found found[2];
  int count = 0;
  const int under = KindAt(col, row);
  const bool flowing = under >= 1 && under <= 3;
  if (flowing)
    found[count++] = {under, Trunc(static_cast<float>(kWaterKinds[under].volume) * height_factor), 63};
  for (int i = 0; i < n; ++i) {
    g_w.state[i] = flowing ? kKnown : kSearching;
    g_w.kind[i] = 0;
  }

  // 5. Rings of one metre.
  const float step = kTwoPi / static_cast<float>(n);
  const float ca = std::cos(step), sa = std::sin(step);
  for (int m = 1; m < kWaterKinds[1].range && count < 2; ++m) {
    float x = v.x * D3SNDW_RING_STEP * static_cast<float>(m);
    float z = v.z * D3SNDW_RING_STEP * static_cast<float>(m);
    for (int i = 0; i < n; ++i) {
      if (g_w.state[i] != kDone) {
        const tp_vec q{p.x + x, p.y, p.z + z};
        int c = 0, r = 0;
        if (!d3fl_GetFloorHeight(floor, &q, 0, &c, &r, nullptr)) {
          g_w.state[i] = kDone;
        } else {
          g_w.kind[i] = KindAt(c, r);
          if (g_w.kind[i])
            g_w.state[i] = g_w.state[i] == kSearching ? kNew : kKnown;
          else
            g_w.state[i] = kSearching;
        }
      }
      const float nx = x * ca + z * sa;
      const float nz = z * ca - x * sa;
      x = nx;
      z = nz;
    }
    for (int j = 0; j < n && count < 2; ++j) {
      const int k = g_w.kind[j];
      if (g_w.state[j] != kNew || k == 0 || kWaterKinds[k].range < m) continue;
      float s = g_w.sine[j];
      int merged = 1;
      for (int i = 0; i < n; ++i) {
        if (i == j || g_w.kind[i] != k) continue;
        s += g_w.sine[i];
        ++merged;
        g_w.kind[i] = 0;
      }
      s /= static_cast<float>(merged);
      const int pan = Trunc((s + 1.0f) * 63.0f);
      const float base = static_cast<float>(kWaterKinds[k].volume);
      const float range = static_cast<float>(kWaterKinds[k].range);
      const int volume = Trunc((base - base * static_cast<float>(m * m) / (range * range)) * height_factor);
      if (k >= 4) {
        // Splashes only by the timer, once in a window after the last decision.
        const uint32_t now = sb_Now();
        const uint32_t since = now - g_w.last_splash;
        if (since > static_cast<uint32_t>(kSplashMin) && since < static_cast<uint32_t>(kSplashMax)) {
          sb_PlaySample(nullptr, kWaterKinds[k].sample, 1, pan, volume, 0, 0);
          g_w.last_splash = now;
        } else if (since > static_cast<uint32_t>(kSplashMax)) {
          g_w.last_splash = now;
        }
      } else {
        found[count++] = {k, volume, pan};
      }
    }
  }

  // 6. Two loops of one kind close in pan are one.
  if (count == 2 && found[0].kind == found[1].kind && std::abs(found[0].pan - found[1].pan) < 31) count = 1;

  // 7. The records.
  if (count == 0) {
    StopRecords(false);
    return;
  }
  int which = -1;
  tp_d3sound* first = d3sndw_GetSound(found[0].kind, &which);
  PlayFound(first, found[0]);
  if (count == 1) {
    if (first) {
      tp_d3sound* other = &g_w.rec[which == 0 ? 1 : 0];
      if (other->channel) sb_StopSample(other->channel, 0);
    }
    return;
  }
  tp_d3sound* second = d3sndw_GetSound(found[1].kind, &which);
  PlayFound(second, found[1]);
}
