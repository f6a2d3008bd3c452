// The sky: layers, view grid, fades and drawing.
#include <cmath>
#include <cstdint>

#include "d3_intern.h"
#include "d3sky.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "tb.h"

// Draws a scrolling, fading sky as a 6 x 8 point grid laid over the screen. A stale view is marked
// by vertex_count -1; the next d3sky_DrawSky then has d3sky_BuildView work out directions,
// visibility, fog bytes and indices from the active camera. After that the frame advances the
// layers' fades and offsets and draws them in list order, refilling the one shared vertex buffer
// for each. The current sky hangs on d3_W.sky, which the installed services read.
// d3sky_InitColours has to run before d3sky_SetPhaseColour, or the phases blend from zeroes.
uint8_t d3sky_PhaseColours[7][3];

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
constexpr uint32_t kFvf = PL_FVF_XYZRHW | PL_FVF_DIFFUSE | PL_FVF_SPECULAR | PL_FVF_TEX1;
// The PL_LOCK_DISCARD locks below need a dynamic buffer, so PL_USAGE_DYNAMIC has to stay.
constexpr uint32_t kUsage = PL_USAGE_DYNAMIC | PL_USAGE_WRITEONLY | PL_USAGE_DONOTCLIP;

// Field order and size follow kFvf: position with rhw, diffuse, specular, one texture pair. A
// change to one needs the same change to the other.
struct Vertex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v;
};
static_assert(sizeof(Vertex) == 32, "pre-transformed sky vertex");

tp_vec Lerp(const tp_vec& a, const tp_vec& b, float t) {
  tp_vec r;
  d3_VecLerp(&a, &b, t, &r);
  return r;
}

// Grid direction of row i, column j from the four corners (top-left,
// top-right, bottom-left, bottom-right), normalised.
tp_vec GridDir(const tp_vec c[4], int i, int j) {
  // Rows 0 to 5 give 0 to 1 down the left and right edges, and columns 0 to 7 give 0 to 1 between
  // them, so the outer grid points lie exactly on the corner directions.
  const float t = 0.2f * static_cast<float>(i);
  const tp_vec l = Lerp(c[0], c[2], t);
  const tp_vec r = Lerp(c[1], c[3], t);
  tp_vec d = Lerp(l, r, static_cast<float>(j) / 7.0f);
  d3_VecNormalize(&d);
  return d;
}

// Zeroing the handles makes a second call harmless and lets the drawing code test for missing
// buffers.
void ReleaseBuffers(tp_sky* s) {
  if (s->vb) pl_gfx8_Release(s->vb);
  if (s->ib) pl_gfx8_Release(s->ib);
  s->vb = 0;
  s->ib = 0;
}

tp_texture* AddTexture(const char* name, int32_t key) {
  if (!name || !d3_Svc.AddTexture) return nullptr;
  tp_texture* t = d3_Svc.AddTexture(name, key, 0, 0);
  if (t && d3_Svc.UploadTexture) d3_Svc.UploadTexture(t);
  return t;
}

void ReleaseTexture(tp_skylayer* l) {
  if (l->texture && d3_Svc.ReleaseTexture) d3_Svc.ReleaseTexture(l->texture);
  l->texture = nullptr;
}

uint8_t Byte(float v) {
  // Written as a negation so that a value that is not a number also becomes 0 and never reaches
  // the cast.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

void d3sky_InitColours(void) {
  static const uint8_t kColours[7][3] = {{0, 0, 64},      {224, 128, 128}, {224, 224, 224}, {255, 255, 255},
                                         {224, 224, 224}, {224, 128, 128}, {0, 0, 1}};
  for (int p = 0; p < 7; ++p)
    for (int c = 0; c < 3; ++c) d3sky_PhaseColours[p][c] = kColours[p][c];
}

// d3sky_Destroy does not touch d3_W.sky, so the pointer is cleared here; otherwise the services
// would go on using freed memory.
void d3sky_Close(void) {
  d3sky_Destroy(d3_W.sky);
  d3_W.sky = nullptr;
}

tp_sky* d3sky_CurrentSky(void) { return d3_W.sky; }

void d3sky_SetCurrentSky(tp_sky* s) {
  // Setting the same sky again must not destroy it; setting null destroys the current one.
  if (d3_W.sky && d3_W.sky != s) d3sky_Destroy(d3_W.sky);
  d3_W.sky = s;
}

// The layer list and the buffer handles are read before anything here sets them, so m_alloc_debug
// has to return zeroed memory. The start tick is taken now, so the first frame's elapsed time
// counts from creation.
tp_sky* d3sky_Create(float threshold, float fog_base, float fog_scale) {
  auto* s = static_cast<tp_sky*>(m_alloc_debug(sizeof(tp_sky), "d3_sky:Create"));
  if (!s) return nullptr;
  s->colour = 0xFFFFFFFFu;
  s->threshold = threshold;
  s->fog_base = fog_base;
  s->fog_scale = fog_scale;
  s->last_update = tb_Ticks.load();
  s->elapsed = 0.0f;
  d3sky_CreateDeviceData(s);
  d3sky_UpdateView(s, 1);
  return s;
}

void d3sky_Destroy(tp_sky* s) {
  if (!s) return;
  while (s->layers) d3sky_DeleteLayer(s, s->layers);
  ReleaseBuffers(s);
  m_free(s);
}

void d3sky_CreateDeviceData(tp_sky* s) {
  if (!s) return;
  ReleaseBuffers(s);
  s->vb = pl_gfx8_CreateVertexBuffer(D3SKY_POINTS * sizeof(Vertex), kUsage, kFvf, PL_POOL_DEFAULT);
  s->ib = pl_gfx8_CreateIndexBuffer16(D3SKY_INDICES * sizeof(uint16_t), kUsage, PL_POOL_DEFAULT);
  // Indices are written by d3sky_BuildView alone, so a new index buffer stays unfilled until the
  // stale mark makes the next frame rebuild it.
  s->vertex_count = -1;
}

void d3sky_ReleaseDeviceData(tp_sky* s) {
  if (!s) return;
  ReleaseBuffers(s);
  s->vertex_count = -1;
}

tp_skylayer* CreateLayer(tp_sky* s, int at_front, const char* texture, int32_t key, float u_scale, float u_offset,
                         float v_scale, float v_base) {
  if (!s || !texture) return nullptr;
  auto* l = static_cast<tp_skylayer*>(m_alloc_debug(sizeof(tp_skylayer), "d3_sky:CreateLayer"));
  if (!l) return nullptr;
  l->u_scale = u_scale;
  l->u_offset = u_offset;
  l->v_scale = v_scale;
  l->v_base = v_base;
  l->fade = 1.0f;
  l->key = key;
  // The current alpha starts at the key's too: a fade begins from it.
  l->start_alpha = l->target_alpha = l->alpha = static_cast<uint8_t>(key & 255);
  // A texture that cannot be added does not fail the layer: it stays in the list with a null
  // texture and d3sky_DrawLayer skips it.
  l->texture = AddTexture(texture, key);
  if (at_front || !s->layers) {
    l->next = s->layers;
    s->layers = l;
  } else {
    tp_skylayer* e = s->layers;
    while (e->next) e = e->next;
    e->next = l;
  }
  return l;
}

void d3sky_DeleteLayer(tp_sky* s, tp_skylayer* layer) {
  if (!s || !layer) return;
  // Walks the links rather than the layers, so the head needs no special case. A layer that is not
  // in this sky's list is left alone and not freed.
  for (tp_skylayer** p = &s->layers; *p; p = &(*p)->next) {
    if (*p != layer) continue;
    *p = layer->next;
    ReleaseTexture(layer);
    m_free(layer);
    return;
  }
}

void d3sky_SetLayerSpeed(tp_sky* s, tp_skylayer* layer, float speed) {
  if (!s || !layer) return;
  // Turns the caller's speed into offset per tick with the sign reversed: 1000 becomes -0.001, one
  // full texture repeat in 1000 ticks.
  layer->speed = speed * -0.000001f;
}

void d3sky_FadeLayer(tp_sky* s, tp_skylayer* layer, int alpha, int ticks) {
  if (!s || !layer) return;
  layer->start_alpha = layer->alpha;
  // A negative time would run the fraction away from 1 for ever: it stops
  // like a time of 0.
  if (ticks <= 0) {
    layer->fade = 1.0f;
    layer->fade_rate = 0.0f;
    layer->target_alpha = layer->alpha;
    return;
  }
  // A new fade starts from the alpha reached so far, so interrupting one causes no jump. From 255
  // to 55 over 200 ticks the rate is 0.005; after 50 ticks the fraction is 0.25 and d3sky_DrawSky
  // gets 255 - 200 * 0.25 = 205.
  layer->fade = 0.0f;
  layer->target_alpha = static_cast<uint8_t>(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha);
  layer->fade_rate = 1.0f / static_cast<float>(ticks);
}

void d3sky_SetLayerTexture(tp_skylayer* layer, const char* texture) {
  if (!layer) return;
  ReleaseTexture(layer);
  layer->texture = AddTexture(texture, layer->key);
}

void d3sky_UpdateView(tp_sky* s, int recompute) {
  if (!s) return;
  s->vertex_count = -1;
  if (!recompute) return;
  for (int i = 0; i < D3SKY_ROWS; ++i)
    for (int j = 0; j < D3SKY_COLUMNS; ++j) {
      const tp_vec d = GridDir(d3_View.corner_dir, i, j);
      // Yaw relative to the view, 0 straight ahead and growing towards +x. It depends on the
      // corner directions and not on the camera's rotation, which d3sky_DrawLayer adds as
      // camera_yaw.
      s->grid[i * D3SKY_COLUMNS + j].yaw = std::atan2(d.x, d.z);
    }
}

void d3sky_BuildView(tp_sky* s) {
  if (!s) return;
  // The camera's rotation takes world directions into its space; its
  // transpose takes them back.
  tp_matrix r;
  // Without an active camera the identity matrix stands in: elements 0, 5, 10 and 15 are 1.
  for (int i = 0; i < 16; ++i) r.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  if (d3_ActiveCamera) r = d3_ActiveCamera->rot;
  const tp_vec ahead{0.0f, 0.0f, 1.0f};
  const tp_vec forward{r.m[2], r.m[6], r.m[10]};
  s->camera_yaw = std::fmod(d3_VecAngle(&ahead, &forward), kTwoPi);
  tp_vec corner[4];
  for (int c = 0; c < 4; ++c) {
    const tp_vec& v = d3_View.corner_dir[c];
    corner[c] = tp_vec{v.x * r.m[0] + v.y * r.m[1] + v.z * r.m[2], v.x * r.m[4] + v.y * r.m[5] + v.z * r.m[6],
                       v.x * r.m[8] + v.y * r.m[9] + v.z * r.m[10]};
  }
  for (int k = 0; k < D3SKY_POINTS; ++k) {
    const tp_vec d = GridDir(corner, k / D3SKY_COLUMNS, k % D3SKY_COLUMNS);
    s->grid[k].dir = d;
    s->visible[k] = d.y > s->threshold ? 1 : 0;
    // With a base of -0.2 and a scale of 600, a level direction (y = 0) gives 120, y = 0.3 is held
    // at 255, and y = -0.2 or lower gives 0.
    s->fog[k] = Byte(std::trunc((d.y - s->fog_base) * s->fog_scale));
  }
  uint16_t idx[D3SKY_INDICES];
  int n = 0;
  for (int row = 0; row < D3SKY_ROWS - 1; ++row)
    for (int col = 0; col < D3SKY_COLUMNS - 1; ++col) {
      const int k = row * D3SKY_COLUMNS + col;
      const int q[4] = {k, k + 1, k + D3SKY_COLUMNS, k + D3SKY_COLUMNS + 1};
      bool shown = true, clear = false;
      for (int c : q) {
        shown = shown && s->visible[c];
        clear = clear || s->fog[c] > 0;
      }
      // A quad needs its four points visible, because d3sky_DrawLayer blanks the hidden ones, and
      // at least one fog byte above 0. The full grid gives 5 * 7 * 6 = 210 indices, just what idx
      // holds.
      if (!shown || !clear) continue;
      const int tri[6] = {q[0], q[1], q[2], q[1], q[3], q[2]};
      for (int t : tri) idx[n++] = static_cast<uint16_t>(t);
    }
  s->index_count = n;
  if (s->ib && n > 0) {
    if (auto* p = static_cast<uint16_t*>(pl_gfx8_Lock(s->ib, 0, 0, PL_LOCK_DISCARD))) {
      for (int i = 0; i < n; ++i) p[i] = idx[i];
      pl_gfx8_Unlock(s->ib);
    }
  }
  s->vertex_count = D3SKY_POINTS;
}

// An opaque layer that is neither additive nor colour-keyed covers what was drawn before it, so
// drawing can start at the last such layer. Without one it starts at the head of the list.
tp_skylayer* d3sky_FirstDrawnLayer(const tp_sky* s) {
  if (!s) return nullptr;
  tp_skylayer* first = s->layers;
  for (tp_skylayer* l = s->layers; l; l = l->next)
    if (l->alpha == 255 && !(l->key & (D3SKY_ADDITIVE | D3SKY_COLOURKEY))) first = l;
  return first;
}

void d3sky_DrawSky(tp_sky* s) {
  if (!s) return;
  if (s->vertex_count == -1) d3sky_BuildView(s);
  const uint32_t now = tb_Ticks.load();
  // The unsigned subtraction stays right when the tick counter wraps round.
  s->elapsed = static_cast<float>(now - s->last_update);
  s->last_update = now;
  for (tp_skylayer* l = s->layers; l; l = l->next) {
    l->fade += s->elapsed * l->fade_rate;
    if (l->fade > 1.0f) {
      l->fade = 1.0f;
      l->fade_rate = 0.0f;
    }
    const float a = static_cast<float>(l->start_alpha) +
                    static_cast<float>(l->target_alpha - l->start_alpha) * l->fade;
    l->alpha = Byte(std::trunc(a));
    // Scrolling runs towards negative offsets: wrap into [0, 1), not (-1, 0].
    float u = std::fmod(l->u_offset + l->speed * s->elapsed, 1.0f);
    if (u < 0.0f) u += 1.0f;
    // Adding 1 to a tiny negative remainder can round to exactly 1, which would break the [0, 1)
    // range.
    if (u >= 1.0f) u = 0.0f;
    l->u_offset = u;
  }
  tp_skylayer* first = d3sky_FirstDrawnLayer(s);
  // Tested after the fades and offsets have moved on, so a frame that is not drawn still counts
  // towards them and the sky does not jump later.
  if (!first || s->vertex_count <= 0 || d3_FrameBusy > 1 || !s->vb || !s->ib) return;
  pl_gfx8_SetRenderState(PL_RS_CLIPPING, 0);
  // The sky lies at the far depth: drawn after the floor it fills only what
  // the floor left, as if it had been drawn first (where it passes, the depth
  // is the far one already).
  const uint32_t zfunc = pl_gfx8_GetRenderState(PL_RS_ZFUNC);
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, d3d_WBuffer ? PL_ZB_USEW : PL_ZB_TRUE);
  pl_gfx8_SetRenderState(PL_RS_ZFUNC, PL_CMP_LESSEQUAL);
  pl_gfx8_SetVertexShader(kFvf);
  pl_gfx8_SetStreamSource(0, s->vb, sizeof(Vertex));
  pl_gfx8_SetIndices(s->ib, 0);
  // The soft cloud layers look the same under trilinear sampling.
  const uint32_t min_filter = d3d_BeginTrilinear();
  for (tp_skylayer* l = first; l; l = l->next) d3sky_DrawLayer(s, l);
  d3d_EndTrilinear(min_filter);
  pl_gfx8_SetRenderState(PL_RS_CLIPPING, 1);
  pl_gfx8_SetRenderState(PL_RS_ZFUNC, zfunc);
}

void d3sky_DrawLayer(tp_sky* s, tp_skylayer* layer) {
  if (!s || !layer || !layer->texture || !layer->texture->device || layer->alpha == 0) return;
  if (!s->vb || s->index_count < 3) return;
  const bool additive = (layer->key & D3SKY_ADDITIVE) != 0;
  pl_gfx8_SetTexture(0, layer->texture->device);
  d3d_SetMaterialState(layer->alpha, additive ? 1 : 0, 0, (layer->key & D3SKY_COLOURKEY) ? 1 : 0, 0);
  // The sky colour's alpha dims additive layers alone: red 200 at alpha 128 becomes 200 * 128 >> 8
  // = 100.
  const uint32_t a = s->colour >> 24;
  uint32_t colour;
  if (additive) {
    // Only red, green and blue blend; the alpha keeps the layer's, which a
    // colour-keyed layer's alpha test reads.
    const uint32_t r = (((s->colour >> 16) & 255) * a) >> 8;
    const uint32_t g = (((s->colour >> 8) & 255) * a) >> 8;
    const uint32_t b = ((s->colour & 255) * a) >> 8;
    colour = (static_cast<uint32_t>(layer->alpha) << 24) | (r << 16) | (g << 8) | b;
  } else {
    colour = (static_cast<uint32_t>(layer->alpha) << 24) | (s->colour & 0xFFFFFFu);
  }
  auto* v = static_cast<Vertex*>(pl_gfx8_Lock(s->vb, 0, 0, PL_LOCK_DISCARD));
  if (!v) return;
  const float left = d3_View.left, top = d3_View.top;
  const float right = left + d3_View.w, bottom = top + d3_View.h;
  // Texture repeats per radian: with u_scale 4 a quarter turn moves u by one repeat.
  const float per_turn = layer->u_scale * 0.5f / kPi;
  for (int k = 0; k < D3SKY_POINTS; ++k) {
    if (!s->visible[k]) {
      // No index refers to a hidden point, so its vertex is just cleared.
      v[k] = Vertex{};
      continue;
    }
    const float row = static_cast<float>(k / D3SKY_COLUMNS), col = static_cast<float>(k % D3SKY_COLUMNS);
    v[k].x = left + col * (right - left) / 7.0f;
    v[k].y = top + row * (bottom - top) * 0.2f;
    v[k].z = 1.0f;
    v[k].rhw = 1.0f;
    v[k].diffuse = colour;
    v[k].specular = static_cast<uint32_t>(s->fog[k]) << 24;
    // When camera_yaw wraps by a full turn, u moves by u_scale, so a whole-number scale keeps the
    // repeating texture from jumping.
    v[k].u = (s->grid[k].yaw + s->camera_yaw) * per_turn + layer->u_offset;
    v[k].v = layer->v_base - layer->v_scale * s->grid[k].dir.y;
  }
  pl_gfx8_Unlock(s->vb);
  pl_gfx8_DrawIndexedPrimitive(PL_PT_TRIANGLELIST, 0, D3SKY_POINTS, 0, static_cast<unsigned>(s->index_count / 3));
}

// Phase 6 blends into phase 0, and the colour's alpha byte is kept. Halfway through phase 0, (0,
// 0, 64) and (224, 128, 128) give (112, 64, 96).
void d3sky_SetPhaseColour(tp_sky* s, int phase, float fraction) {
  if (!s || phase < 0 || phase >= 7) return;
  const uint8_t* a = d3sky_PhaseColours[phase];
  const uint8_t* b = d3sky_PhaseColours[(phase + 1) % 7];
  uint32_t c = s->colour & 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    const float v = static_cast<float>(a[i]) * (1.0f - fraction) + static_cast<float>(b[i]) * fraction;
    c |= static_cast<uint32_t>(Byte(std::floor(v))) << (16 - 8 * i);
  }
  s->colour = c;
}

void d3sky_Install(d3_Services* s) {
  s->InitSky = d3sky_InitColours;
  s->CloseSky = d3sky_Close;
  s->DestroySky = d3sky_Destroy;
  // The lambdas look up d3_W.sky when called, so changing the sky needs no new install, and a null
  // sky is turned away by the functions themselves.
  s->DrawSky = [] { d3sky_DrawSky(d3_W.sky); };
  // A view or projection change comes here too (d3_SetView): the yaw grid
  // is refilled each time.
  s->InvalidateSkyView = [] { d3sky_UpdateView(d3_W.sky, 1); };
  s->SetSkyPhase = [](int phase, float fraction) { d3sky_SetPhaseColour(d3_W.sky, phase, fraction); };
  s->ReleaseSkyDevice = [] { d3sky_ReleaseDeviceData(d3_W.sky); };
  s->RestoreSkyDevice = [] { d3sky_CreateDeviceData(d3_W.sky); };
}
