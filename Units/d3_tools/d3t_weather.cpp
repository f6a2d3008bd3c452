// Rain and snow.
#include "d3t_weather.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "d3.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_sys.h"
#include "tb.h"
#include "ts.h"

namespace {

// Simulates rain and snow as points in a cube from -1 to 1 on each axis that travels with the
// camera, and draws them in screen coordinates. Callers create an info block, change amount and
// wind through a command list, and call the draw function every frame. A draw advances the timed
// changes, moves the items against the camera's motion, stores their projected positions in the
// list and copies these into a vertex buffer. The two buffers are shared by all info blocks and
// must exist before anything becomes visible. Creation, growth, commands and timing are templates
// common to both kinds.
struct RainVertex {
  float x, y, z, rhw;
  uint32_t colour;
};
struct SnowVertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(RainVertex) == 20, "rain vertex");
static_assert(sizeof(SnowVertex) == 28, "snow vertex");

// XYZRHW marks vertices that are already in screen space, so the device does not transform them.
// The field order of the vertex structs has to match these flags.
constexpr uint32_t kRainFvf = PL_FVF_XYZRHW | PL_FVF_DIFFUSE;
constexpr uint32_t kSnowFvf = PL_FVF_XYZRHW | PL_FVF_DIFFUSE | PL_FVF_TEX1;
constexpr uint32_t kUsage = PL_USAGE_WRITEONLY | PL_USAGE_DYNAMIC;

uint32_t g_rain_vb, g_snow_vb;

// Despite the name this is the raw generator value; Coord and Factor do the division by 32767.
float Random01() { return static_cast<float>(pl_rand()); }
float Coord() { return (Random01() / 32767.0f - 0.5f) * 2.0f; }
// Maps a raw value of 0 to low and 32767 to low + range, so a drop's length lies between 0.25 and
// 0.5.
float Factor(float low, float range) { return low + Random01() * (range / 32767.0f); }

void MakeDrop(RainDrop* d) {
  std::memset(d, 0, sizeof *d);
  d->x = Coord();
  d->y = Coord();
  d->z = Coord();
  d->length = Factor(0.25f, 0.25f);
  d->wind = Factor(0.25f, 0.05f);
  d->fall = Factor(0.25f, 0.05f);
}

void MakeFlake(SnowFlake* f) {
  std::memset(f, 0, sizeof *f);
  f->x = Coord();
  f->y = Coord();
  f->z = Coord();
  f->size = Factor(0.75f, 0.5f);
  f->wind = Factor(0.025f, 0.01f);
  f->fall = Factor(0.025f, 0.01f);
}

// These overloads let Create and Grow fill a list of either item type with the same call.
void MakeItem(RainDrop* d) { MakeDrop(d); }
void MakeItem(SnowFlake* f) { MakeFlake(f); }

// Into [-1, 1) by steps of 2; far values by the remainder, so that no loop
// runs long.
float Wrap(float v) {
  // Written as a negated comparison so that NaN enters the branch too and comes out as 0. An
  // ordinary 1.5 skips it and wraps to -0.5 below.
  if (!(std::fabs(v) < 64.0f)) {
    if (!std::isfinite(v)) return 0.0f;
    v = std::fmod(v, 2.0f);
  }
  while (v >= 1.0f) v -= 2.0f;
  while (v < -1.0f) v += 2.0f;
  return v;
}

// A count from a caller: negative counts are 0, large ones capped.
int32_t CheckCount(int32_t count, const char* fn) {
  if (count < 0) {
    err_MessageF("%s: negative count %d taken as 0", fn, count);
    return 0;
  }
  if (count > D3T_MAX_WEATHER_COUNT) {
    err_MessageF("%s: count %d capped at %d", fn, count, D3T_MAX_WEATHER_COUNT);
    return D3T_MAX_WEATHER_COUNT;
  }
  return count;
}

// Without an active camera both outputs are left as they were.
void CameraPose(tp_vec* angles, tp_vec* pos) {
  const tp_d3object* c = d3_ActiveCamera;
  if (!c) return;
  *angles = c->angles;
  *pos = tp_vec{c->pos.x + c->offset.x, c->pos.y + c->offset.y, c->pos.z + c->offset.z};
}

template <class Info, class Item>
Info* Create(int32_t count, const char* fn, const char* info_tag, const char* list_tag) {
  count = CheckCount(count, fn);
  auto* w = static_cast<Info*>(m_alloc_debug(sizeof(Info), info_tag));
  if (!w) return nullptr;
  // Room for at least one item, so a count of 0 still gets a real list and Grow and the delete
  // functions need no special case.
  const int32_t capacity = count > 0 ? count : 1;
  w->list = static_cast<Item*>(m_alloc_debug(sizeof(Item) * static_cast<size_t>(capacity), list_tag));
  if (!w->list) {
    m_free(w);
    return nullptr;
  }
  for (int32_t i = 0; i < capacity; ++i) MakeItem(&w->list[i]);
  w->count = w->start_count = w->target_count = count;
  w->capacity = capacity;
  w->start_wind_x = w->wind_x = w->target_wind_x = 1.0f;
  w->start_wind_z = w->wind_z = w->target_wind_z = 0.0f;
  const uint32_t now = tb_Ticks.load();
  // Equal start and end ticks mean that no change is running; Advance tests for exactly that.
  w->last_draw = w->count_start = w->count_end = w->wind_start = w->wind_end = now;
  // The first move measures camera motion from this pose, so the items do not jump by the camera's
  // whole world position.
  CameraPose(&w->cam_angles, &w->cam_pos);
  return w;
}

// Grows the list to count + 100; old items up to the current count stay,
// the rest are made new. False (list unchanged) without memory.
template <class Info, class Item>
bool Grow(Info* w, int32_t count, const char* list_tag) {
  const int32_t capacity = count + 100;
  auto* list = static_cast<Item*>(m_alloc_debug(sizeof(Item) * static_cast<size_t>(capacity), list_tag));
  if (!list) return false;
  // Only the items in use are worth copying. After a drop from 500 to 100, growing keeps 100 and
  // rolls the others anew.
  int32_t keep = w->count < w->capacity ? w->count : w->capacity;
  if (keep < 0) keep = 0;
  std::memcpy(list, w->list, sizeof(Item) * static_cast<size_t>(keep));
  for (int32_t i = keep; i < capacity; ++i) MakeItem(&list[i]);
  m_free(w->list);
  w->list = list;
  w->capacity = capacity;
  return true;
}

// The command list of d3t_SetRain / d3t_SetSnow.
template <class Info, class Item>
int Commands(Info* w, int n, va_list ap, const char* fn, const char* list_tag, float* level) {
  if (n < 0) {
    err_MessageF("%s: negative command count %d", fn, n);
    return 0;
  }
  // n counts commands, not arguments. With n = 2 the words 0, 300, 2, 1000, 0, 50 mean 300 items
  // at once, then wind (1, 0) reached over 50 ticks. Commands done before a failure stay in
  // effect.
  for (int i = 0; i < n; ++i) {
    const int word = va_arg(ap, int);
    switch (word) {
      case 0:
      case 1: {
        const int32_t count = CheckCount(va_arg(ap, int32_t), fn);
        const int32_t time = word == 1 ? va_arg(ap, int32_t) : 0;
        // Growing comes first, so the list already holds the target amount when the count starts
        // to climb. A count equal to the capacity grows as well: 300 of 300 gives room for 400.
        if (count >= w->capacity && !Grow<Info, Item>(w, count, list_tag)) return 0;
        if (time > 0) {
          w->start_count = w->count;
          w->target_count = count;
          // Changes are dated from the last draw, not from this call, so the time since that draw
          // already counts at the next one.
          w->count_start = w->last_draw;
          w->count_end = w->last_draw + static_cast<uint32_t>(time);
        } else {
          // At once; a running change stops.
          w->count = w->start_count = w->target_count = count;
          w->count_start = w->count_end = w->last_draw;
        }
        break;
      }
      case 2: {
        const int32_t x = va_arg(ap, int32_t);
        const int32_t z = va_arg(ap, int32_t);
        const int32_t time = va_arg(ap, int32_t);
        // Starts from the wind of this moment, so a command that replaces a running change causes
        // no jump. Wind arguments are in thousandths: 500 means 0.5.
        w->start_wind_x = w->wind_x;
        w->start_wind_z = w->wind_z;
        w->target_wind_x = static_cast<float>(x) / 1000.0f;
        w->target_wind_z = static_cast<float>(z) / 1000.0f;
        w->wind_start = w->last_draw;
        if (time > 0) {
          w->wind_end = w->last_draw + static_cast<uint32_t>(time);
        } else {
          w->wind_x = w->target_wind_x;
          w->wind_z = w->target_wind_z;
          w->wind_end = w->wind_start;
        }
        break;
      }
      case 3:
        // Snow passes a level, rain passes null, so for rain this word falls through to the
        // unknown case. The level is only ever raised here: an argument of 2 lifts it to 5000
        // unless it is higher already.
        if (level) {
          const float v = 2500.0f * static_cast<float>(va_arg(ap, int32_t));
          if (v > *level) *level = v;
          break;
        }
        [[fallthrough]];
      default:
        // Mended: an unknown word ends the list here. Its arguments, if it
        // has any, cannot be told apart from commands, and reading on could
        // run past what the caller passed.
        err_MessageF("%s: unknown command %d; the %d command(s) after it are ignored", fn, word, n - i - 1);
        return 0;
    }
  }
  return 1;
}

// Steps 1 to 3 of a draw: the running count and wind changes at `now`,
// then dt from the last draw.
template <class Info>
float Advance(Info* w, uint32_t now) {
  if (w->count_start != w->count_end) {
    const uint32_t span = w->count_end - w->count_start;
    const uint32_t gone = now - w->count_start;
    if (gone < span) {
      // Weighted mean of target and start in 64 bits, as ticks times count can exceed 32. From 100
      // to 200 over 100 ticks, 25 ticks in: 25 * 200 / 100 = 50 plus 75 * 100 / 100 = 75 gives
      // 125.
      const int64_t a = static_cast<int64_t>(gone) * w->target_count / static_cast<int64_t>(span);
      const int64_t b = static_cast<int64_t>(span - gone) * w->start_count / static_cast<int64_t>(span);
      w->count = static_cast<int32_t>(a + b);
    } else {
      w->count = w->target_count;
    }
  }
  if (w->wind_start != w->wind_end) {
    const uint32_t span = w->wind_end - w->wind_start;
    const uint32_t gone = now - w->wind_start;
    if (gone < span) {
      const float t = static_cast<float>(gone) / static_cast<float>(span);
      w->wind_x = w->start_wind_x + (w->target_wind_x - w->start_wind_x) * t;
      w->wind_z = w->start_wind_z + (w->target_wind_z - w->start_wind_z) * t;
    } else {
      w->wind_x = w->target_wind_x;
      w->wind_z = w->target_wind_z;
    }
  }
  // The move and draw loops index the list up to count, so this bound keeps them inside it.
  if (w->count > w->capacity) w->count = w->capacity;
  // Movement is measured in tenths of a tick: 20 ticks give a dt of 2. It must be taken before
  // last_draw is overwritten.
  const float dt = static_cast<float>(now - w->last_draw) * 0.1f;
  w->last_draw = now;
  return dt;
}

// The camera's part of a move: the turn shift (x, y), the move shift in
// camera space, and the wind and fall turned into camera space. The stored
// pose becomes the current one.
struct Shift {
  float turn_x, turn_y;
  tp_vec move, wind, fall;
};

// angles and pos come in as the pose of the previous move and leave as the current one, so a
// second call in the same frame would see no camera motion. Without a camera the pose stays, the
// shifts are 0 and wind and fall keep their world axes.
Shift CameraShift(tp_vec* angles, tp_vec* pos, float turn_scale, float wind_x, float wind_z, float fall) {
  Shift s{};
  const tp_vec wind{wind_x, 0.0f, wind_z};
  const tp_vec down{0.0f, -fall, 0.0f};
  const tp_d3object* c = d3_ActiveCamera;
  if (!c) {
    s.wind = wind;
    s.fall = down;
    return s;
  }
  // Old minus new, here and for the position, because the items must shift against the camera to
  // seem fixed in the world. An unturned camera gives the identity matrix, whose elements 8 and 9
  // are 0.
  const tp_vec turn{angles->x - c->angles.x, angles->y - c->angles.y, angles->z - c->angles.z};
  tp_matrix m;
  d3_MatrixFromAngles(&turn, &m);
  s.turn_x = turn_scale * m.m[8];
  s.turn_y = turn_scale * m.m[9];
  *angles = c->angles;
  const tp_vec here{c->pos.x + c->offset.x, c->pos.y + c->offset.y, c->pos.z + c->offset.z};
  const tp_vec delta{pos->x - here.x, pos->y - here.y, pos->z - here.z};
  pl_Vec3TransformNormal(&s.move, &delta, &c->rot);
  // 400 world units of travel make one unit of the cube, before the doubling the callers apply to
  // z.
  s.move.x *= 0.0025f;
  s.move.y *= 0.0025f;
  s.move.z *= 0.0025f;
  *pos = here;
  pl_Vec3TransformNormal(&s.wind, &wind, &c->rot);
  pl_Vec3TransformNormal(&s.fall, &down, &c->rot);
  return s;
}

// Projection scale over depth. The denominator stays positive for points
// pushed far behind the cube (a tail under a strong wind).
float Scale(float k, float z) {
  // Inside the cube this runs from 1 at z = -1 to nearly 5 at z = 1. A tail at z = -1.6 would give
  // -0.2 and flip to the other side of the screen, hence the floor.
  float d = 2.0f * z + 3.0f;
  if (d < 0.015625f) d = 0.015625f;
  return k / d;
}

uint32_t RainColour(int32_t count) {
  // Denser rain is drawn darker: 1000 drops halve the colour to 48, 64, 64. From 2000 drops on the
  // factor is 0 or negative, and the byte helper turns that into black.
  const float l = 1.0f - static_cast<float>(count) * 0.0005f;
  auto byte = [](float v) -> uint32_t { return v > 0.0f ? static_cast<uint32_t>(v) : 0u; };
  const uint32_t r = byte(96.0f * l), g = byte(128.0f * l);
  return 0x80000000u | r << 16 | g << 8 | g;
}

}  // namespace

// ---- device buffers -------------------------------------------------------------

void d3t_CreateWeatherBuffers(void) {
  // Releasing first lets this be called again without losing the handles of an older pair.
  d3t_ReleaseWeatherBuffers();
  g_rain_vb = pl_gfx8_CreateVertexBuffer(D3T_RAIN_BATCH * sizeof(RainVertex), kUsage, kRainFvf, PL_POOL_DEFAULT);
  g_snow_vb = pl_gfx8_CreateVertexBuffer(D3T_SNOW_BATCH * sizeof(SnowVertex), kUsage, kSnowFvf, PL_POOL_DEFAULT);
}

void d3t_ReleaseWeatherBuffers(void) {
  if (g_rain_vb) pl_gfx8_Release(g_rain_vb);
  if (g_snow_vb) pl_gfx8_Release(g_snow_vb);
  // Zeroed handles make a second release harmless and tell the draw functions to skip the drawing.
  g_rain_vb = g_snow_vb = 0;
}

void d3t_Open(void) { d3t_CreateWeatherBuffers(); }
void d3t_Close(void) { d3t_ReleaseWeatherBuffers(); }
uint32_t d3t_RainBuffer(void) { return g_rain_vb; }
uint32_t d3t_SnowBuffer(void) { return g_snow_vb; }

// ---- rain ---------------------------------------------------------------------------

RainInfo* d3t_CreateRain(int32_t count) {
  return Create<RainInfo, RainDrop>(count, "d3t_CreateRain", "d3t:RainInfo", "d3t:RainDropList");
}

void d3t_DeleteRain(RainInfo* rain) {
  if (!rain) return;
  m_free(rain->list);
  m_free(rain);
}

int d3t_SetRain(RainInfo* rain, int n, ...) {
  if (!rain) return 0;
  va_list ap;
  va_start(ap, n);
  const int ok = Commands<RainInfo, RainDrop>(rain, n, ap, "d3t_SetRain", "d3t:RainDropList", nullptr);
  va_end(ap);
  return ok;
}

void d3t_MoveRainDrops(RainInfo* rain, float dt) {
  if (!rain) return;
  const Shift s = CameraShift(&rain->cam_angles, &rain->cam_pos, 2.5f, rain->wind_x, rain->wind_z, 0.75f);
  const float cx = d3_View.centre_x, cy = d3_View.centre_y;
  // The spread grows with the number of drops: 1000 drops and a larger half size of 400 give 1500
  // + 400 = 1900.
  const float k = 1.5f * static_cast<float>(rain->count) + (d3_View.half_w > d3_View.half_h ? d3_View.half_w : d3_View.half_h);
  for (int32_t i = 0; i < rain->count; ++i) {
    RainDrop& d = rain->list[i];
    // The drop's own velocity in camera space. It drives the step below and also sets the
    // direction and length of the streak.
    const float mx = s.wind.x * d.wind + s.fall.x * d.fall;
    const float my = s.wind.y * d.wind + s.fall.y * d.fall;
    const float mz = s.wind.z * d.wind + s.fall.z * d.fall;
    d.x += dt * mx + s.move.x + s.turn_x;
    d.y += dt * my + s.move.y + s.turn_y;
    d.z += dt * mz + 2.0f * s.move.z;
    for (float* v : {&d.x, &d.y, &d.z}) {
      // NaN and values beyond 1000 restart at 0, as a camera jump can produce huge shifts;
      // anything smaller is wrapped.
      if (!(std::fabs(*v) <= 1000.0f)) *v = 0.0f;
      *v = Wrap(*v);
    }
    const float hs = Scale(k, d.z);
    d.head_x = hs * d.x + cx;
    d.head_y = cy - hs * d.y;
    // The tail is measured from the wrapped head and not wrapped itself, otherwise a streak at the
    // cube's edge would stretch across the screen. It uses neither dt nor the camera shift, so
    // streak length does not depend on the frame time.
    const float tx = d.x + d.length * mx, ty = d.y + d.length * my, tz = d.z + d.length * mz;
    const float ts = Scale(k, tz);
    d.tail_x = ts * tx + cx;
    d.tail_y = cy - ts * ty;
  }
}

void d3t_DrawRain(RainInfo* rain) {
  if (!rain) return;
  // Must come before the count test, so that a timed rise from 0 can get going and last_draw stays
  // current while there is no rain.
  const float dt = Advance(rain, tb_Ticks.load());
  if (rain->count <= 0) return;
  d3t_MoveRainDrops(rain, dt);
  // Tested after the move, so the drops keep travelling while there is no buffer.
  if (!g_rain_vb) return;
  d3d_BeginScene(0, 0, 1);
  d3d_SetMaterialState(128, 0, 0, 0, 0);
  pl_gfx8_SetVertexShader(kRainFvf);
  pl_gfx8_SetStreamSource(0, g_rain_vb, sizeof(RainVertex));
  const uint32_t colour = RainColour(rain->count);
  int32_t i = 0;
  while (i < rain->count) {
    // Discarding hands out fresh memory for every batch, so the vertices of the previous draw call
    // are not overwritten while still in use.
    auto* v = static_cast<RainVertex*>(pl_gfx8_Lock(g_rain_vb, 0, 0, PL_LOCK_DISCARD));
    if (!v) break;
    int n = 0;
    // n and the batch limit count vertices, two to a drop. The limit must therefore be even, or
    // the last drop would write past the buffer.
    for (; i < rain->count && n < D3T_RAIN_BATCH; ++i) {
      const RainDrop& d = rain->list[i];
      const float depth = (1.0f - d.z) * 0.025f;
      v[n++] = RainVertex{d.head_x, d.head_y, depth, 1.0f, colour};
      v[n++] = RainVertex{d.tail_x, d.tail_y, depth, 1.0f, colour};
    }
    pl_gfx8_Unlock(g_rain_vb);
    pl_gfx8_DrawPrimitive(PL_PT_LINELIST, 0, static_cast<unsigned>(n / 2));
  }
  d3d_EndScene();
}

// ---- snow ---------------------------------------------------------------------------

SnowInfo* d3t_CreateSnow(int32_t count) {
  SnowInfo* snow = Create<SnowInfo, SnowFlake>(count, "d3t_CreateSnow", "d3t:SnowInfo", "d3t:SnowFlakeList");
  if (!snow) return nullptr;
  snow->texture = ts_AddTexture("Schneeflocke", 127 | TS_GLOW, 0, 0);
  // A missing texture does not make creation fail; d3t_DrawSnow then binds texture 0.
  if (snow->texture) ts_UploadTexture(snow->texture);
  return snow;
}

void d3t_DeleteSnow(SnowInfo* snow) {
  if (!snow) return;
  if (snow->texture) ts_ReleaseTexture(snow->texture);
  m_free(snow->list);
  m_free(snow);
}

int d3t_SetSnow(SnowInfo* snow, int n, ...) {
  if (!snow) return 0;
  va_list ap;
  va_start(ap, n);
  // Passing the level is what enables command word 3 for snow.
  const int ok = Commands<SnowInfo, SnowFlake>(snow, n, ap, "d3t_SetSnow", "d3t:SnowFlakeList", &snow->level);
  va_end(ap);
  return ok;
}

void d3t_MoveSnowFlakes(SnowInfo* snow, float dt) {
  if (!snow) return;
  const Shift s = CameraShift(&snow->cam_angles, &snow->cam_pos, 1.9f, snow->wind_x, snow->wind_z, 1.0f);
  const float cx = d3_View.centre_x, cy = d3_View.centre_y;
  // Unlike the rain's factor, this one depends on the view size alone, so the amount of snow does
  // not change its spread.
  const float k = 3.0f * (d3_View.half_w > d3_View.half_h ? d3_View.half_w : d3_View.half_h);
  for (int32_t i = 0; i < snow->count; ++i) {
    SnowFlake& f = snow->list[i];
    f.x = Wrap(f.x + dt * (s.wind.x * f.wind + s.fall.x * f.fall) + s.move.x + s.turn_x);
    f.y = Wrap(f.y + dt * (s.wind.y * f.wind + s.fall.y * f.fall) + s.move.y + s.turn_y);
    f.z = Wrap(f.z + dt * (s.wind.z * f.wind + s.fall.z * f.fall) + 2.0f * s.move.z);
    const float sc = Scale(k, f.z);
    // Nearer flakes are larger: 28 times the flake's own factor at z = -1, falling towards 1 times
    // at z = 1. The size is added to the projected point, which is thus the upper left corner.
    const float size = ((1.0f - f.z) * 13.5f + 1.0f) * f.size;
    f.left = sc * f.x + cx;
    f.top = cy - sc * f.y;
    f.right = f.left + size;
    f.bottom = f.top + size;
  }
}

void d3t_DrawSnow(SnowInfo* snow) {
  if (!snow) return;
  const float dt = Advance(snow, tb_Ticks.load());
  // Runs at a count of 0 too, which keeps the stored camera pose current.
  d3t_MoveSnowFlakes(snow, dt);
  if (!g_snow_vb) return;
  d3d_BeginScene(0, 0, 1);
  d3d_SetMaterialState(127, 1, 0, 0, 0);
  pl_gfx8_SetTexture(0, snow->texture ? snow->texture->device : 0);
  pl_gfx8_SetVertexShader(kSnowFvf);
  pl_gfx8_SetStreamSource(0, g_snow_vb, sizeof(SnowVertex));
  const uint32_t colour = 0x50646464u;
  int32_t i = 0;
  while (i < snow->count) {
    auto* v = static_cast<SnowVertex*>(pl_gfx8_Lock(g_snow_vb, 0, 0, PL_LOCK_DISCARD));
    if (!v) break;
    int n = 0;
    for (; i < snow->count && n < D3T_SNOW_BATCH; ++i) {
      const SnowFlake& f = snow->list[i];
      const float depth = (1.0f - f.z) * 0.025f;
      // One triangle per flake, its tip at the top centre and its base along the bottom edge,
      // saves half the vertices of a two-triangle quad. The batch limit must be a multiple of 3.
      v[n++] = SnowVertex{(f.left + f.right) * 0.5f, f.top, depth, 1.0f, colour, 0.5f, 0.0f};
      v[n++] = SnowVertex{f.right, f.bottom, depth, 1.0f, colour, 1.0f, 1.0f};
      v[n++] = SnowVertex{f.left, f.bottom, depth, 1.0f, colour, 0.0f, 1.0f};
    }
    pl_gfx8_Unlock(g_snow_vb);
    pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, 0, static_cast<unsigned>(n / 3));
  }
  d3d_EndScene();
}
