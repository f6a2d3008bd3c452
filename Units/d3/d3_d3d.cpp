// The device layer: initial states, viewport and projection, scenes, the
// per-material state switch, textures. The layer remembers the states it set
// last, so unchanged states are not sent again.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "d3_intern.h"
#include "d3_services.h"
#include "d3s.h"
#include "d8_vesa.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "vfs.h"

uint8_t d3d_DetailOptions[8]{};
int d3d_TextureQuality = 0;
int d3d_MirrorCull = 0;
int d3d_WBuffer = 0;
float d3d_MaterialColour[3] = {1.0f, 1.0f, 1.0f};

namespace {

struct Cache {
  // The switch's states below match the device: set by a full set-up or by
  // the first material switch on a device, void again when the device's
  // states go back to their initial values (a new device, a reset). Until
  // then the device may hold other values than the flags say (the initial
  // alpha operation takes the texture's alpha), so nothing is skipped.
  bool known;
  uint32_t epoch;   // pl_gfx8_StateEpoch() the states were sent in
  bool aniso;       // anisotropic filtering chosen at the last full set-up
  bool blending;    // alpha blending on
  bool additive;    // glow blending on
  bool colour_key;  // alpha test on
  bool two_sided;   // culling off
  bool env_map;     // reflection texture coordinates
  bool fog;         // fog enabled in the scene
  bool depth;       // depth test enabled for the scene
  bool mat_valid;
  float mat_alpha;
  uint32_t mat_colour;
  uint8_t mat_flags;
  bool vp_valid;
  float vp[4];      // x, y, width, height
  bool proj_valid;
  float proj[4];    // field of view, aspect, near, far
};
Cache g;

void RS(int state, uint32_t value) { pl_gfx8_SetRenderState(state, value); }
void TSS(int state, uint32_t value) { pl_gfx8_SetTextureStageState(0, state, value); }

// Sends the material and remembers it.
void SendMaterial(float alpha, uint32_t colour, uint8_t flags) {
  d3d_SetMaterial(alpha, d3_W.ambient, colour, flags & 1);
  g.mat_valid = true;
  g.mat_alpha = alpha;
  g.mat_colour = colour;
  g.mat_flags = flags;
}

// Viewport values become whole pixels; a negative value counts as 0.
uint32_t Whole(float v) { return v > 0.0f ? static_cast<uint32_t>(v) : 0u; }

}  // namespace

uint32_t d3d_BeginTrilinear(void) {
  const uint32_t min = pl_gfx8_GetTextureStageState(0, PL_TSS_MINFILTER);
  // Anisotropic sampling takes several trilinear samples a pixel: on the
  // software renderer it costs a screen-wide surface a multiple of its fill.
  if (min == PL_TEXF_ANISOTROPIC) TSS(PL_TSS_MINFILTER, PL_TEXF_LINEAR);
  return min;
}

void d3d_EndTrilinear(uint32_t min_filter) {
  if (pl_gfx8_GetTextureStageState(0, PL_TSS_MINFILTER) != min_filter) TSS(PL_TSS_MINFILTER, min_filter);
}

void d3d_SetDeviceStates(const uint8_t* options) {
  RS(PL_RS_LOCALVIEWER, 0);
  RS(PL_RS_DITHERENABLE, 1);
  RS(PL_RS_COLORVERTEX, 0);
  RS(PL_RS_POINTSPRITEENABLE, 1);
  RS(PL_RS_POINTSCALEENABLE, 1);
  RS(PL_RS_POINTSCALE_A, pl_gfx8_F2DW(0.0f));
  RS(PL_RS_POINTSCALE_B, pl_gfx8_F2DW(0.0f));
  RS(PL_RS_POINTSCALE_C, pl_gfx8_F2DW(1.0f));
  RS(PL_RS_RANGEFOGENABLE, 1);
  RS(PL_RS_FOGVERTEXMODE, PL_FOG_LINEAR);
  RS(PL_RS_ALPHAFUNC, PL_CMP_GREATER);

  const bool aniso = options ? (options[0] & 0x02) != 0 : g.aniso;
  if (aniso) {
    TSS(PL_TSS_MAGFILTER, PL_TEXF_LINEAR);
    TSS(PL_TSS_MIPFILTER, PL_TEXF_LINEAR);
    TSS(PL_TSS_MINFILTER, PL_TEXF_ANISOTROPIC);
    TSS(PL_TSS_MAXANISOTROPY, dd_Caps.max_aniso);
  } else {
    TSS(PL_TSS_MAGFILTER, PL_TEXF_LINEAR);
    TSS(PL_TSS_MIPFILTER, PL_TEXF_POINT);
    TSS(PL_TSS_MINFILTER, PL_TEXF_LINEAR);
  }
  if (options) g.aniso = aniso;

  TSS(PL_TSS_COLOROP, PL_TOP_MODULATE);
  TSS(PL_TSS_COLORARG1, PL_TA_TEXTURE);
  TSS(PL_TSS_COLORARG2, PL_TA_DIFFUSE);
  TSS(PL_TSS_ALPHAOP, PL_TOP_SELECTARG2);
  TSS(PL_TSS_ALPHAARG1, PL_TA_TEXTURE);
  TSS(PL_TSS_ALPHAARG2, PL_TA_DIFFUSE);
  RS(PL_RS_ALPHABLENDENABLE, 0);
  RS(PL_RS_DESTBLEND, PL_BLEND_ZERO);
  RS(PL_RS_SRCBLEND, PL_BLEND_ONE);
  RS(PL_RS_ALPHATESTENABLE, 0);
  TSS(PL_TSS_TEXCOORDINDEX, 0);
  TSS(PL_TSS_TEXTURETRANSFORMFLAGS, PL_TTFF_DISABLE);

  // Every cache now matches the device (after a reset the device holds its
  // defaults), so the next material, viewport and projection are sent.
  const bool keep_aniso = g.aniso;
  g = Cache{};
  g.aniso = keep_aniso;
  g.known = true;
  g.epoch = pl_gfx8_StateEpoch();

  // u = x / 2 + 0.5, v = y / 2 + 0.5 for the reflection vector.
  pl_Matrix t;
  pl_MatrixIdentity(&t);
  t.m[0] = 0.5f;
  t.m[5] = 0.5f;
  t.m[12] = 0.5f;
  t.m[13] = 0.5f;
  pl_gfx8_SetTransform(PL_TS_TEXTURE0, t.m);

  if (options)
    for (int i = 0; i < 8; ++i) d3d_DetailOptions[i] = options[i];
}

void d3d_SetViewportProjection(float fov, float aspect, float x, float y, float w, float h, float near_plane,
                               float far_plane) {
  if (!dd_DeviceOpen) return;
  if (!g.vp_valid || g.vp[0] != x || g.vp[1] != y || g.vp[2] != w || g.vp[3] != h) {
    pl_gfx8_viewport vp{Whole(x), Whole(y), Whole(w), Whole(h), 0.0f, 1.0f};
    pl_gfx8_SetViewport(&vp);
    g.vp_valid = true;
    g.vp[0] = x;
    g.vp[1] = y;
    g.vp[2] = w;
    g.vp[3] = h;
  }
  if (!g.proj_valid || g.proj[0] != fov || g.proj[1] != aspect || g.proj[2] != near_plane ||
      g.proj[3] != far_plane) {
    const float c = std::cos(fov / 2) / std::sin(fov / 2);
    pl_Matrix p{};
    p.m[0] = c / aspect;
    p.m[5] = c;
    p.m[10] = far_plane / (far_plane - near_plane);
    p.m[11] = 1.0f;
    p.m[14] = -near_plane * far_plane / (far_plane - near_plane);
    pl_gfx8_SetTransform(PL_TS_PROJECTION, p.m);
    g.proj_valid = true;
    g.proj[0] = fov;
    g.proj[1] = aspect;
    g.proj[2] = near_plane;
    g.proj[3] = far_plane;
  }
}

void d3d_UseWBuffer(int on) {
  if (!dd_DeviceOpen || !(dd_Caps.raster_caps & PL_RASTERCAPS_WBUFFER)) return;
  const int want = on ? 1 : 0;
  if (want == d3d_WBuffer) return;
  RS(PL_RS_ZENABLE, want ? PL_ZB_USEW : PL_ZB_TRUE);
  d3d_WBuffer = want;
}

void d3d_ApplyViewport(void) {
  if (!dd_DeviceOpen || !g.vp_valid) return;
  const pl_gfx8_viewport want{Whole(g.vp[0]), Whole(g.vp[1]), Whole(g.vp[2]), Whole(g.vp[3]), 0.0f, 1.0f};
  pl_gfx8_viewport now{};
  pl_gfx8_GetViewport(&now);
  if (now.x != want.x || now.y != want.y || now.w != want.w || now.h != want.h || now.minz != want.minz ||
      now.maxz != want.maxz)
    pl_gfx8_SetViewport(&want);
}

void d3d_BeginScene(int fog, uint32_t fog_colour, int depth) {
  pl_gfx8_BeginScene();
  pl_gfx8_SetTexture(0, 0);
  SendMaterial(1.0f, 0, 0);
  RS(PL_RS_FOGENABLE, fog ? 1 : 0);
  if (fog) RS(PL_RS_FOGCOLOR, fog_colour);
  if (!depth) {
    RS(PL_RS_ZENABLE, PL_ZB_FALSE);
  } else {
    RS(PL_RS_ZENABLE, d3d_WBuffer ? PL_ZB_USEW : PL_ZB_TRUE);
    RS(PL_RS_ZWRITEENABLE, g.blending ? 0 : 1);
    RS(PL_RS_ZBIAS, g.blending ? 16 : 0);
  }
  g.fog = fog != 0;
  g.depth = depth != 0;
}

void d3d_EndScene(void) {
  RS(PL_RS_FOGENABLE, 0);
  g.fog = false;
  pl_gfx8_SetTexture(0, 0);
  pl_gfx8_SetIndices(0, 0);
  pl_gfx8_SetStreamSource(0, 0, 0);
  pl_gfx8_EndScene();
}

void d3d_SetMaterialState(int32_t value, uint8_t flags, uint32_t colour, int colour_key, int two_sided) {
  const float alpha = static_cast<float>(value & 255) / 255.0f;
  const bool glow = (flags & 0x01) != 0;
  // On a device whose states this switch does not know yet (the 2D layer
  // drawing before the engine's set-up, a reset) every state is sent once.
  const bool fresh = !g.known || g.epoch != pl_gfx8_StateEpoch();
  if (fresh) {
    g.mat_valid = false;
    // Back at the initial states the device holds the initial viewport and
    // projection as well.
    if (g.epoch != pl_gfx8_StateEpoch()) g.vp_valid = g.proj_valid = false;
  }
  if ((value & 255) == 255 && !glow) {
    if (g.blending || fresh) {
      RS(PL_RS_ZBIAS, 0);
      RS(PL_RS_ZWRITEENABLE, 1);
      RS(PL_RS_ALPHABLENDENABLE, 0);
      RS(PL_RS_DESTBLEND, PL_BLEND_ZERO);
      RS(PL_RS_SRCBLEND, PL_BLEND_ONE);
      g.blending = false;
      g.additive = false;
    }
  } else {
    if (!g.blending || fresh) {
      RS(PL_RS_ZBIAS, 16);
      RS(PL_RS_ZWRITEENABLE, 0);
      RS(PL_RS_ALPHABLENDENABLE, 1);
      g.blending = true;
    }
    if (glow) {
      if (!g.additive || fresh) {
        RS(PL_RS_DESTBLEND, PL_BLEND_ONE);
        RS(PL_RS_SRCBLEND, PL_BLEND_ONE);
        if (g.fog) RS(PL_RS_FOGENABLE, 0);
        g.additive = true;
      }
    } else {
      RS(PL_RS_DESTBLEND, PL_BLEND_INVSRCALPHA);
      RS(PL_RS_SRCBLEND, PL_BLEND_SRCALPHA);
      if (g.fog) RS(PL_RS_FOGENABLE, 1);
      g.additive = false;
    }
  }

  if (!g.mat_valid || alpha != g.mat_alpha || colour != g.mat_colour) SendMaterial(alpha, colour, flags);

  const bool key = colour_key != 0;
  if (key != g.colour_key || fresh) {
    RS(PL_RS_ALPHATESTENABLE, key ? 1 : 0);
    TSS(PL_TSS_ALPHAOP, key ? PL_TOP_MODULATE : PL_TOP_SELECTARG2);
    g.colour_key = key;
  }
  if (key) RS(PL_RS_ALPHAREF, g.blending ? 0 : 191);

  const bool both = two_sided != 0;
  if (both != g.two_sided || fresh) {
    RS(PL_RS_CULLMODE, both ? PL_CULL_NONE : d3d_MirrorCull ? PL_CULL_CW : PL_CULL_CCW);
    g.two_sided = both;
  }

  const bool env = (flags & 0x02) != 0;
  if (env != g.env_map || fresh) {
    if (env) {
      TSS(PL_TSS_TEXCOORDINDEX, PL_TSS_TCI_CAMERASPACEREFLECTIONVECTOR);
      TSS(PL_TSS_TEXTURETRANSFORMFLAGS, PL_TTFF_COUNT2);
    } else {
      TSS(PL_TSS_TEXCOORDINDEX, 0);
      TSS(PL_TSS_TEXTURETRANSFORMFLAGS, PL_TTFF_DISABLE);
    }
    g.env_map = env;
  }
  g.known = true;
  g.epoch = pl_gfx8_StateEpoch();
}

void d3d_SetMaterial(float alpha, const float ambient[3], uint32_t colour, int glow) {
  static const float kNone[3] = {0, 0, 0};
  if (!ambient) ambient = kNone;
  pl_gfx8_material m{};
  const float scale = glow ? alpha : 1.0f;
  const float emissive[3] = {static_cast<float>((colour >> 16) & 255), static_cast<float>((colour >> 8) & 255),
                             static_cast<float>(colour & 255)};
  for (int i = 0; i < 3; ++i) {
    m.diffuse[i] = d3d_MaterialColour[i] * scale;
    m.ambient[i] = alpha * ambient[i] / 255.0f;
    m.emissive[i] = alpha * emissive[i] / 255.0f;
  }
  m.diffuse[3] = alpha;
  m.ambient[3] = 1.0f;
  m.emissive[3] = 0.0f;
  m.power = 0.0f;
  pl_gfx8_SetMaterial(&m);
}

void LoadTexture(const char* name, uint32_t format, uint32_t* slot, int mip_levels, int width, int height) {
  if (!slot) return;
  if (*slot) pl_gfx8_Release(*slot);
  *slot = 0;
  if (!name) return;
  const uint64_t w = width > 0 ? static_cast<uint64_t>(width) : 0;
  const uint64_t h = height > 0 ? static_cast<uint64_t>(height) : 0;
  const uint64_t size = w * h * 4 + 4150;
  if (size > SIZE_MAX / 2) return;
  auto* buffer = static_cast<unsigned char*>(m_alloc_debug(static_cast<size_t>(size), "d3d:LoadTexture"));
  if (!buffer) return;
  size_t got = 0;
  if (t_vfs_file* f = vfs_fopen(name, "rb")) {
    while (got < size) {
      long r = vfs_fread(buffer + got, 1, static_cast<size_t>(size - got), f);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    if (got == size) {
      char msg[VFS_PATH_MAX + 64];
      std::snprintf(msg, sizeof msg, "Memory size estimate for \"%s\" is too small!", name);
      err_Message(msg);
    }
    vfs_fclose(f);
  }
  if (got > 0) {
    const unsigned q = d3d_TextureQuality > 0 ? static_cast<unsigned>(d3d_TextureQuality) : 0u;
    const unsigned levels = mip_levels > 0 ? static_cast<unsigned>(mip_levels) : 0u;
    *slot = pl_gfx8_CreateTextureFromFileInMemory(buffer, got, static_cast<unsigned>(w) >> q,
                                                  static_cast<unsigned>(h) >> q, levels, 0, format, PL_POOL_MANAGED,
                                                  PL_FILTER_DEFAULT, PL_FILTER_DEFAULT, 0xFF000000u);
  }
  m_free(buffer);
}

void d3d_CreateTexture(int size, uint32_t format, uint32_t usage, uint32_t* slot, int extra_mips) {
  if (!slot) return;
  if (*slot) pl_gfx8_Release(*slot);
  *slot = 0;
  if (size <= 0) return;
  const unsigned levels = extra_mips > 0 ? static_cast<unsigned>(extra_mips) + 1 : 1u;
  *slot = pl_gfx8_CreateTexture(static_cast<unsigned>(size), static_cast<unsigned>(size), levels, usage, format,
                                (usage & PL_USAGE_RENDERTARGET) ? PL_POOL_DEFAULT : PL_POOL_MANAGED);
}

void d3d_FilterTexture(uint32_t texture) { pl_gfx8_FilterTexture(texture, PL_FILTER_DEFAULT); }

// ---- formats and states set past the caches ------------------------------------------------

namespace {

struct DirectState {
  int kind;        // 0 render state, 1 transform
  int which;
  uint32_t value;  // render state: the value the device held first
  float m[16];     // transform: the matrix it held first
};
constexpr int kMaxDirect = 32;
DirectState g_direct[kMaxDirect];
int g_direct_count = 0;

DirectState* Saved(int kind, int which) {
  for (int i = 0; i < g_direct_count; ++i)
    if (g_direct[i].kind == kind && g_direct[i].which == which) return &g_direct[i];
  return nullptr;
}

}  // namespace

bool d3d_CheckTextureFormat(uint32_t fmt, uint32_t usage) {
  if (!dd_DeviceOpen) return false;
  return pl_gfx8_CheckFormat(dd_Caps.ordinal, dd_CurrentMode.format, usage, 1, fmt) == PL_GFX8_OK;
}

void d3d_SetStateDirect(int state, uint32_t value) {
  if (!Saved(0, state) && g_direct_count < kMaxDirect) {
    DirectState& d = g_direct[g_direct_count++];
    d.kind = 0;
    d.which = state;
    d.value = pl_gfx8_GetRenderState(state);
  }
  RS(state, value);
}

void d3d_SetTransformDirect(int which, const float m[16]) {
  if (!Saved(1, which) && g_direct_count < kMaxDirect) {
    DirectState& d = g_direct[g_direct_count++];
    d.kind = 1;
    d.which = which;
    pl_gfx8_GetTransform(which, d.m);
  }
  pl_gfx8_SetTransform(which, m);
}

void d3d_RestoreDirectStates(void) {
  while (g_direct_count > 0) {
    const DirectState& d = g_direct[--g_direct_count];
    if (d.kind == 0)
      RS(d.which, d.value);
    else
      pl_gfx8_SetTransform(d.which, d.m);
  }
}
