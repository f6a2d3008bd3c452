// Direct3D 8 / D3DX 8 subset over OpenGL. See pl_gfx8.h.
//
// Design, decided once:
// - Every target (the back buffer too) is an FBO whose row 0 is the top row,
//   so D3D (u, v) equals GL (s, t) and read-backs need no flip; the shader
//   negates clip y for it, which reverses GL's winding (see ApplyCull,
//   pl_gfx8_shader.cpp).
// - D3D8 puts pixel centres on integer coordinates: positions are moved by
//   half a pixel onto GL's centres.
// - Compatibility-profile shaders evaluate the fixed-function rules GL
//   lacks: per-light range cut-off, attenuation 1/(a0 + a1 d + a2 d^2),
//   Euclidean range fog, fog from the specular alpha of pre-transformed
//   vertices, the stage-0 operations and D3D's alpha test on 8-bit alpha.
//   One source is compiled per combination of the code-path states (see
//   "The shaders", pl_gfx8_shader.cpp); a software GL runs every branch it
//   is given, so each program holds only what its states need. Uniforms and
//   vertex pointers are sent only when they change.
// - Buffers, meshes and lockable textures keep a CPU copy (the lockable
//   memory) and upload it at unlock or at the next draw. Render targets live
//   in GL only and cannot be locked.
// - No W-buffer is reported; USEW works as a z-buffer.
//
// The layer's files: this one holds the device, adapters, format checks,
// states, present and reset and the object table; pl_gfx8_shader.cpp the
// programs and the draw states, pl_gfx8_tex.cpp textures and surfaces,
// pl_gfx8_draw.cpp buffers, meshes, draws and the debug font; what they
// share is in pl_gfx8_intern.h.
#include "pl_gfx8.h"
#include "pl_gfx8_intern.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "pl_window.h"

namespace pl_gfx8_intern {

// ---------------------------------------------------------------------------
// Objects and handles

namespace {

// One entry of the object table. gen changes each time the slot is freed and is part of the
// handle, so a handle to a freed object no longer matches.
struct Slot {
  uint16_t gen = 1;
  std::unique_ptr<Obj> obj;
};
std::vector<Slot> g_slots;
std::vector<uint32_t> g_free;

}  // namespace

// Takes ownership of o and returns its handle: the generation in the upper 16 bits, the slot index
// plus one in the lower. The first object gets 0x00010001; once it is freed, the next one in that
// slot gets 0x00020001. The plus one keeps 0 free to mean no object, which is also the result when
// the table is full (o is then destroyed).
uint32_t NewHandle(std::unique_ptr<Obj> o) {
  uint32_t i;
  if (!g_free.empty()) {
    i = g_free.back();
    g_free.pop_back();
  } else {
    if (g_slots.size() >= 0xFFFF) return 0;
    i = static_cast<uint32_t>(g_slots.size());
    g_slots.emplace_back();
  }
  g_slots[i].obj = std::move(o);
  return (static_cast<uint32_t>(g_slots[i].gen) << 16) | (i + 1);
}

// Gives null for 0, an index out of range, an empty slot or an outdated generation, so callers can
// pass any value. The pointer stays good until the handle is freed, even when g_slots grows, as a
// slot holds only a pointer to its object.
Obj* Find(uint32_t h) {
  uint32_t i = (h & 0xFFFF);
  if (i == 0 || i > g_slots.size()) return nullptr;
  Slot& s = g_slots[i - 1];
  if (!s.obj || s.gen != (h >> 16)) return nullptr;
  return s.obj.get();
}

// Needs a live handle: the index is used unchecked, so callers run Find first or build the handle
// from the table.
void FreeHandle(uint32_t h) {
  uint32_t i = (h & 0xFFFF) - 1;
  g_slots[i].obj.reset();
  // The new generation makes copies of the old handle stale until the counter comes round again.
  // On a wrap from 0xFFFF it skips 0, as new slots also start at 1.
  if (++g_slots[i].gen == 0) g_slots[i].gen = 1;
  g_free.push_back(i);
}

// ---------------------------------------------------------------------------
// Adapter and device state

namespace {

pl_gfx8_caps DefaultCaps() {
  pl_gfx8_caps c{};
  c.caps2 = PL_CAPS2_CANRENDERWINDOWED;
  c.raster_caps = PL_RASTERCAPS_ANISOTROPY;
  c.vertex_processing_caps = PL_VTXPCAPS_DIRECTIONALLIGHTS | PL_VTXPCAPS_POSITIONALLIGHTS;
  c.max_tex_w = c.max_tex_h = 2048;
  c.max_aniso = 16;
  c.max_lights = 8;
  return c;
}

}  // namespace

pl_gfx8_caps g_caps = DefaultCaps();

namespace {

uint32_t g_desktop_fmt = PL_FMT_R5G6B5;
bool g_init = false;

// Adapters for tests (pl_gfx8_ConfigureTestAdapters); empty: one adapter from g_caps and g_desktop_fmt.
struct TestAdapter {
  pl_gfx8_caps caps;
  uint32_t desktop;
  std::vector<pl_gfx8_mode> modes;  // empty: the default list
};
std::vector<TestAdapter> g_test_adapters;
unsigned g_dev_adapter = 0;
unsigned g_fail_creates = 0;
std::vector<pl_gfx8_create_attempt> g_create_log;
unsigned NumAdapters() { return g_test_adapters.empty() ? 1u : static_cast<unsigned>(g_test_adapters.size()); }
// a must be below NumAdapters(); neither this nor the lookups below check it.
const pl_gfx8_caps& CapsOf(unsigned a) { return g_test_adapters.empty() ? g_caps : g_test_adapters[a].caps; }
uint32_t DesktopOf(unsigned a) { return g_test_adapters.empty() ? g_desktop_fmt : g_test_adapters[a].desktop; }
const std::vector<pl_gfx8_mode>* TestModes(unsigned a) {
  return g_test_adapters.empty() || g_test_adapters[a].modes.empty() ? nullptr : &g_test_adapters[a].modes;
}

const unsigned kModeSizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1152, 864}, {1280, 960}, {1280, 1024}};
const uint32_t kModeFormats[] = {PL_FMT_R5G6B5, PL_FMT_X8R8G8B8};
// Six sizes times two formats. It has to change together with the tables above, as
// pl_gfx8_EnumMode indexes them with values up to this count.
constexpr unsigned kModeCount = 12;

}  // namespace

// The one device: the states set by the calls below, the current target, the back buffer and the
// GL context. ctx tells whether there is anything to destroy, open whether calls are accepted, and
// state whether the device is usable, lost or waiting for a reset.
Device g_dev;
bool g_trace_on = false;

namespace {

std::vector<pl_gfx8_trace> g_trace;

}  // namespace

void Trace(uint32_t call, uint32_t a, uint32_t b) {
  if (g_trace_on) g_trace.push_back({call, a, b});
}

// Float states are kept as their raw bits in a uint32_t, as in D3D; memcpy moves the bits without
// breaking the aliasing rules. 1.0f becomes 0x3F800000, and DWF turns it back.
uint32_t FDW(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}
float DWF(uint32_t v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

namespace {

void Identity(float* m) {
  std::memset(m, 0, 64);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Counts the returns of the states to D3D8's initial ones (device made or reset).
uint32_t g_state_epoch = 0;

// D3D8's initial states.
void DefaultStates() {
  Device& d = g_dev;
  ++g_state_epoch;
  std::memset(d.rs, 0, sizeof d.rs);
  // Depth testing starts on only when the device was given an automatic depth buffer, so d.pp must
  // be filled in before this function runs.
  d.rs[PL_RS_ZENABLE] = d.pp.auto_depth ? PL_ZB_TRUE : PL_ZB_FALSE;
  d.rs[PL_RS_FILLMODE] = PL_FILL_SOLID;
  d.rs[PL_RS_SHADEMODE] = PL_SHADE_GOURAUD;
  d.rs[PL_RS_ZWRITEENABLE] = 1;
  d.rs[PL_RS_LASTPIXEL] = 1;
  d.rs[PL_RS_SRCBLEND] = PL_BLEND_ONE;
  d.rs[PL_RS_DESTBLEND] = PL_BLEND_ZERO;
  d.rs[PL_RS_CULLMODE] = PL_CULL_CCW;
  d.rs[PL_RS_ZFUNC] = PL_CMP_LESSEQUAL;
  d.rs[PL_RS_ALPHAFUNC] = PL_CMP_ALWAYS;
  d.rs[PL_RS_FOGEND] = FDW(1.0f);
  d.rs[PL_RS_FOGDENSITY] = FDW(1.0f);
  d.rs[PL_RS_TEXTUREFACTOR] = 0xFFFFFFFF;
  d.rs[PL_RS_CLIPPING] = 1;
  d.rs[PL_RS_LIGHTING] = 1;
  d.rs[PL_RS_COLORVERTEX] = 1;
  d.rs[PL_RS_LOCALVIEWER] = 1;
  d.rs[PL_RS_DIFFUSEMATERIALSOURCE] = PL_MCS_COLOR1;
  d.rs[PL_RS_SPECULARMATERIALSOURCE] = PL_MCS_COLOR2;
  d.rs[PL_RS_POINTSIZE] = FDW(1.0f);
  d.rs[PL_RS_POINTSIZE_MIN] = FDW(0.0f);
  d.rs[PL_RS_POINTSIZE_MAX] = FDW(64.0f);
  d.rs[PL_RS_POINTSCALE_A] = FDW(1.0f);
  d.rs[PL_RS_BLENDOP] = PL_BLENDOP_ADD;
  std::memset(d.tss, 0, sizeof d.tss);
  d.tss[PL_TSS_COLOROP] = PL_TOP_MODULATE;
  d.tss[PL_TSS_COLORARG1] = PL_TA_TEXTURE;
  d.tss[PL_TSS_COLORARG2] = PL_TA_CURRENT;
  d.tss[PL_TSS_ALPHAOP] = PL_TOP_SELECTARG1;
  d.tss[PL_TSS_ALPHAARG1] = PL_TA_TEXTURE;
  d.tss[PL_TSS_ALPHAARG2] = PL_TA_CURRENT;
  d.tss[PL_TSS_ADDRESSU] = d.tss[PL_TSS_ADDRESSV] = PL_TADDRESS_WRAP;
  d.tss[PL_TSS_MAGFILTER] = d.tss[PL_TSS_MINFILTER] = PL_TEXF_POINT;
  d.tss[PL_TSS_MIPFILTER] = PL_TEXF_NONE;
  d.tss[PL_TSS_MAXANISOTROPY] = 1;
  Identity(d.world);
  Identity(d.view);
  Identity(d.proj);
  Identity(d.tex0);
  d.mat = {};
  for (Light& l : d.lights) l = {};
  // Bindings are plain handles without ownership: clearing them unbinds the objects, which stay in
  // the table until released.
  d.tex = d.fvf = d.vb = d.ib = 0;
  d.stride = d.base_vertex = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Targets

void BindTarget(GLuint fbo, int w, int h, bool depth) {
  // The binding is mirrored in g_dev: pl_gfx8_SetViewport checks against the size, pl_gfx8_Clear
  // asks for depth, and pl_gfx8_Present binds fbo again after its blit. A target bound without
  // this function would leave them out of step.
  g_dev.fbo = fbo;
  g_dev.tw = w;
  g_dev.th = h;
  g_dev.tdepth = depth;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
}

void ApplyViewport() {
  const pl_gfx8_viewport& v = g_dev.vp;
  glViewport(v.x, v.y, v.w, v.h);  // row 0 is the top row
  glDepthRange(v.minz, v.maxz);
}

namespace {

bool MakeBackBuffer(unsigned w, unsigned h) {
  Device& d = g_dev;
  // Runs at creation and again on each reset. The old names are deleted and zeroed before new ones
  // are made, so a failure part of the way leaves nothing that pl_gfx8_DestroyDevice would delete
  // twice.
  if (d.bb_fbo) glDeleteFramebuffers(1, &d.bb_fbo);
  if (d.bb_tex) glDeleteTextures(1, &d.bb_tex);
  if (d.bb_depth) glDeleteRenderbuffers(1, &d.bb_depth);
  d.bb_fbo = d.bb_tex = d.bb_depth = 0;
  glGenTextures(1, &d.bb_tex);
  glBindTexture(GL_TEXTURE_2D, d.bb_tex);
  // The storage is RGBA8 whatever back-buffer format was asked for; that format is only recorded
  // in d.pp and in the surface object.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenRenderbuffers(1, &d.bb_depth);
  glBindRenderbuffer(GL_RENDERBUFFER, d.bb_depth);
  // The depth formats offered (D24X8, D16) hold no stencil; a packed depth-stencil
  // buffer would make every depth clear and write a masked read-modify-write.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
  glGenFramebuffers(1, &d.bb_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, d.bb_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d.bb_tex, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, d.bb_depth);
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  BindTarget(d.bb_fbo, w, h, true);
  d.vp = {0, 0, w, h, 0.0f, 1.0f};
  ApplyViewport();
  return ok;
}

}  // namespace

// With the device lost or waiting for a reset this is false; pl_gfx8_Clear then reports success
// and draws nothing.
bool Drawable() { return g_dev.open && g_dev.state == PL_GFX8_OK; }

namespace {

// Counts what stands in the way of a reset. RTS objects and fonts count until they have been told
// of the loss, K_SURF objects are passed over, and the other kinds go by their pool.
unsigned CountDefault() {
  unsigned n = 0;
  for (const Slot& s : g_slots) {
    if (!s.obj) continue;
    const Obj* o = s.obj.get();
    if (o->kind == K_RTS) n += static_cast<const RTS*>(o)->lost ? 0 : 1;
    else if (o->kind == K_FONT) n += FontLost(o) ? 0 : 1;
    else if (o->kind != K_SURF && o->pool == PL_POOL_DEFAULT) ++n;
  }
  return n;
}

}  // namespace

}  // namespace pl_gfx8_intern

using namespace pl_gfx8_intern;

// ===========================================================================
// Public functions

unsigned pl_gfx8_FormatBits(uint32_t fmt) {
  // Bits per pixel. Block-compressed formats give the average: DXT1 stores 4x4 pixels in 8 bytes,
  // so 64 / 16 = 4. Unknown formats give 0.
  switch (fmt) {
    case PL_FMT_R8G8B8: return 24;
    case PL_FMT_A8R8G8B8: case PL_FMT_X8R8G8B8: case PL_FMT_A2B10G10R10: case PL_FMT_D32: case PL_FMT_D24X8: return 32;
    case PL_FMT_R5G6B5: case PL_FMT_X1R5G5B5: case PL_FMT_A1R5G5B5: case PL_FMT_A4R4G4B4: case PL_FMT_A8R3G3B2:
    case PL_FMT_X4R4G4B4: case PL_FMT_D16: return 16;
    case PL_FMT_R3G3B2: return 8;
    case PL_FMT_A8: return 0;  // as the format name table has it
    case PL_FMT_DXT1: return 4;
    case PL_FMT_DXT3: case PL_FMT_DXT5: return 8;
    default: return 0;
  }
}

// Bytes per vertex, or 0 for a format that cannot be used: exactly one position type is needed,
// and no flag outside the list. XYZ with a normal and one texture coordinate pair gives 12 + 12 +
// 8 = 32. pl_gfx8_SetVertexShader refuses a format by this 0.
unsigned pl_gfx8_FVFSize(uint32_t fvf) {
  if (!(fvf & (PL_FVF_XYZ | PL_FVF_XYZRHW)) || (fvf & PL_FVF_XYZ && fvf & PL_FVF_XYZRHW)) return 0;
  if (fvf & ~static_cast<uint32_t>(PL_FVF_XYZ | PL_FVF_XYZRHW | PL_FVF_NORMAL | PL_FVF_PSIZE | PL_FVF_DIFFUSE |
                                   PL_FVF_SPECULAR | PL_FVF_TEX1))
    return 0;
  unsigned s = (fvf & PL_FVF_XYZRHW) ? 16 : 12;
  if (fvf & PL_FVF_NORMAL) s += 12;
  if (fvf & PL_FVF_PSIZE) s += 4;
  if (fvf & PL_FVF_DIFFUSE) s += 4;
  if (fvf & PL_FVF_SPECULAR) s += 4;
  if (fvf & PL_FVF_TEX1) s += 8;
  return s;
}

uint32_t pl_gfx8_F2DW(float f) { return FDW(f); }

// Goes back to a single adapter, dropping the test adapters. Null caps restore the defaults, and
// any desktop format but X8R8G8B8 is taken as R5G6B5.
void pl_gfx8_ConfigureAdapter(const pl_gfx8_caps* caps, uint32_t desktop_format) {
  g_caps = caps ? *caps : DefaultCaps();
  g_caps.ordinal = 0;
  g_desktop_fmt = desktop_format == PL_FMT_X8R8G8B8 ? PL_FMT_X8R8G8B8 : PL_FMT_R5G6B5;
  g_test_adapters.clear();
}

// Copies everything, mode lists included, so the caller's arrays may go away afterwards. Null or a
// count of 0 leaves the list empty, which brings back the single adapter.
void pl_gfx8_ConfigureTestAdapters(const pl_gfx8_test_adapter* adapters, unsigned count) {
  g_test_adapters.clear();
  for (unsigned i = 0; adapters && i < count; ++i) {
    const pl_gfx8_test_adapter& t = adapters[i];
    TestAdapter a{t.caps, t.desktop_format == PL_FMT_X8R8G8B8 ? PL_FMT_X8R8G8B8 : PL_FMT_R5G6B5, {}};
    if (t.modes) a.modes.assign(t.modes, t.modes + t.mode_count);
    g_test_adapters.push_back(std::move(a));
  }
}

void pl_gfx8_FailCreates(unsigned n) {
  g_fail_creates = n;
  g_create_log.clear();
}

size_t pl_gfx8_CreateAttempts(const pl_gfx8_create_attempt** out) {
  if (out) *out = g_create_log.data();
  return g_create_log.size();
}

int pl_gfx8_Init(void) {
  // Calls are not counted: a second one does nothing, and one pl_gfx8_Shutdown undoes them all.
  if (g_init) return PL_GFX8_OK;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return PL_GFX8_FAIL;
  g_init = true;
  return PL_GFX8_OK;
}

void pl_gfx8_Shutdown(void) {
  if (!g_init) return;
  // The device goes first, since its GL context needs the video system that is shut down below.
  pl_gfx8_DestroyDevice();
  g_init = false;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

unsigned pl_gfx8_AdapterCount(void) { return g_init ? NumAdapters() : 0; }

int pl_gfx8_AdapterIdentifier(unsigned a, pl_gfx8_adapter_id* out) {
  if (!g_init || a >= NumAdapters() || !out) return PL_GFX8_FAIL;
  std::memset(out, 0, sizeof *out);
  if (a == 0)
    std::snprintf(out->desc, sizeof out->desc, "Zarne OpenGL adapter");
  else
    std::snprintf(out->desc, sizeof out->desc, "Zarne OpenGL adapter #%u", a);
  std::snprintf(out->driver, sizeof out->driver, "pl_gfx8");
  out->version = (static_cast<uint64_t>(1) << 48) | (static_cast<uint64_t>(0) << 32) | (0u << 16) | 1u;
  // Fixed, so a stored choice stays valid across runs.
  const uint8_t guid[16] = {0x5a, 0x61, 0x72, 0x6e, 0x65, 0x47, 0x4c, 0x38, 0x9d, 0x3c, 0x41, 0x0b, 0x7e, 0x22, 0x10, 0x01};
  std::memcpy(out->guid, guid, 16);
  // Keeps the identifiers of several adapters apart: each adds its index to the last byte.
  out->guid[15] = static_cast<uint8_t>(out->guid[15] + a);
  return PL_GFX8_OK;
}

int pl_gfx8_AdapterCaps(unsigned a, pl_gfx8_caps* out) {
  if (!g_init || a >= NumAdapters() || !out) return PL_GFX8_FAIL;
  *out = CapsOf(a);
  out->ordinal = a;
  return PL_GFX8_OK;
}

int pl_gfx8_AdapterDisplayMode(unsigned a, pl_gfx8_mode* out) {
  if (!g_init || a >= NumAdapters() || !out) return PL_GFX8_FAIL;
  SDL_DisplayMode dm;
  int w = 1024, h = 768;
  // Each adapter reports the size of SDL's display 0, or 1024x768 when SDL cannot tell; only the
  // colour format depends on the adapter. The refresh rate is fixed at 60.
  if (SDL_GetDesktopDisplayMode(0, &dm) == 0 && dm.w > 0 && dm.h > 0) {
    w = dm.w;
    h = dm.h;
  }
  *out = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 60, DesktopOf(a)};
  return PL_GFX8_OK;
}

unsigned pl_gfx8_ModeCount(unsigned a) {
  if (!g_init || a >= NumAdapters()) return 0;
  const std::vector<pl_gfx8_mode>* t = TestModes(a);
  return t ? static_cast<unsigned>(t->size()) : kModeCount;
}

// The built-in list has each size in both formats: index 5 gives size 5 / 2 = 2, which is
// 1024x768, and format 5 % 2 = 1, which is X8R8G8B8. A test adapter with its own modes bypasses
// this.
int pl_gfx8_EnumMode(unsigned a, unsigned i, pl_gfx8_mode* out) {
  if (!g_init || a >= NumAdapters() || i >= pl_gfx8_ModeCount(a) || !out) return PL_GFX8_FAIL;
  if (const std::vector<pl_gfx8_mode>* t = TestModes(a)) {
    *out = (*t)[i];
    return PL_GFX8_OK;
  }
  *out = {kModeSizes[i / 2][0], kModeSizes[i / 2][1], 60, kModeFormats[i % 2]};
  return PL_GFX8_OK;
}

int pl_gfx8_CheckDeviceType(unsigned a, uint32_t disp, uint32_t bb, int windowed) {
  if (!g_init || a >= NumAdapters()) return PL_GFX8_FAIL;
  if (disp != PL_FMT_R5G6B5 && disp != PL_FMT_X8R8G8B8) return PL_GFX8_FAIL;
  // A window shares the desktop's format, so only a full-screen device may pick the other one.
  if (windowed && disp != DesktopOf(a)) return PL_GFX8_FAIL;
  bool ok = bb == disp || (disp == PL_FMT_X8R8G8B8 && bb == PL_FMT_A8R8G8B8);
  return ok ? PL_GFX8_OK : PL_GFX8_FAIL;
}

int pl_gfx8_CheckFormat(unsigned a, uint32_t adapter_fmt, uint32_t usage, int texture, uint32_t fmt) {
  if (!g_init || a >= NumAdapters()) return PL_GFX8_FAIL;
  if (adapter_fmt != PL_FMT_R5G6B5 && adapter_fmt != PL_FMT_X8R8G8B8) return PL_GFX8_FAIL;
  if (usage & PL_USAGE_DEPTHSTENCIL) return fmt == PL_FMT_D24X8 || fmt == PL_FMT_D16 ? PL_GFX8_OK : PL_GFX8_FAIL;
  if (!ColourFormat(fmt)) return PL_GFX8_FAIL;
  if (usage & PL_USAGE_RENDERTARGET) {
    // A render target that is not a texture needs the display's own format; a texture may use any
    // format listed below.
    if (!texture && fmt != adapter_fmt) return PL_GFX8_FAIL;
    switch (fmt) {
      case PL_FMT_A8: case PL_FMT_A8R8G8B8: case PL_FMT_X8R8G8B8: case PL_FMT_R5G6B5: case PL_FMT_X1R5G5B5:
      case PL_FMT_A1R5G5B5: case PL_FMT_A4R4G4B4: case PL_FMT_X4R4G4B4: return PL_GFX8_OK;
      default: return PL_GFX8_FAIL;
    }
  }
  return PL_GFX8_OK;
}

int pl_gfx8_CheckDepthStencilMatch(unsigned a, uint32_t adapter_fmt, uint32_t rt, uint32_t ds) {
  if (!g_init || a >= NumAdapters() || !ColourFormat(rt) || !ColourFormat(adapter_fmt)) return PL_GFX8_FAIL;
  return ds == PL_FMT_D24X8 || ds == PL_FMT_D16 ? PL_GFX8_OK : PL_GFX8_FAIL;
}

// Fills g_dev step by step; one device can be open at a time. pp goes both ways: a zero size is
// replaced by the window's. Once ctx is stored, failures go through pl_gfx8_DestroyDevice, which
// undoes whatever was made so far. The adapter index is recorded only on success.
int pl_gfx8_CreateDevice(unsigned a, void* window, uint32_t behaviour, pl_gfx8_present* pp) {
  if (!g_init || a >= NumAdapters() || !pp || g_dev.open) return PL_GFX8_FAIL;
  g_create_log.push_back({behaviour, pp->bb_count});
  if (g_fail_creates > 0) {  // tests: refused as D3D8 refuses, lowering a back-buffer count it cannot give
    --g_fail_creates;
    if (pp->bb_count > 1) pp->bb_count = 1;
    return PL_GFX8_FAIL;
  }
  SDL_Window* w = static_cast<SDL_Window*>(window ? window : pl_WindowHandle());
  if (!w) return PL_GFX8_FAIL;
  if (pp->w == 0 || pp->h == 0) {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    pp->w = ww;
    pp->h = wh;
  }
  if (pp->w == 0 || pp->h == 0 || pp->w > 8192 || pp->h > 8192) return PL_GFX8_FAIL;
  // SDL also makes the new context current, which the GL calls below rely on.
  SDL_GLContext ctx = SDL_GL_CreateContext(w);
  if (!ctx) return PL_GFX8_FAIL;
  Device& d = g_dev;
  d.window = w;
  d.ctx = ctx;
  d.pp = *pp;
  glGenVertexArrays(1, &d.vao);
  glBindVertexArray(d.vao);
  glEnable(GL_PROGRAM_POINT_SIZE);
  glEnable(GL_POINT_SPRITE);
  glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);  // (0, 0) at the top row
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  d.open = true;
  d.state = PL_GFX8_OK;
  d.in_scene = false;
  // A ramp that changes nothing: the factor 257 spreads 0..255 over the full 16 bits, as 255 * 257
  // = 65535.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) d.gamma[c][i] = static_cast<uint16_t>(i * 257);
  if (!MakeBackBuffer(pp->w, pp->h)) {
    pl_gfx8_DestroyDevice();
    return PL_GFX8_FAIL;
  }
  DefaultStates();
  // The program of the initial states: a GL without the shading language is refused here.
  if (!ApplyStates(false)) {
    pl_gfx8_DestroyDevice();
    return PL_GFX8_FAIL;
  }
  // The back buffer gets a handle like other surfaces, but the device owns it: pl_gfx8_Release
  // reports success for it and frees nothing.
  auto s = std::make_unique<Surface>();
  s->type = S_BACK;
  s->w = pp->w;
  s->h = pp->h;
  s->fmt = pp->format;
  s->pool = PL_POOL_MANAGED;
  d.bb_handle = NewHandle(std::move(s));
  g_dev_adapter = a;
  return PL_GFX8_OK;
}

// Also serves a device that is only half made: it goes by ctx and checks each GL name before
// deleting it. The deletes need the context, so it is destroyed after them.
void pl_gfx8_DestroyDevice(void) {
  Device& d = g_dev;
  if (!d.ctx) return;
  // Frees the objects still in the table, whoever made them. The slots and their generations stay,
  // so handles from this device do not match the first objects of the next one.
  for (size_t i = 0; i < g_slots.size(); ++i)
    if (g_slots[i].obj) FreeHandle(static_cast<uint32_t>((g_slots[i].gen << 16) | (i + 1)));
  if (d.bb_fbo) glDeleteFramebuffers(1, &d.bb_fbo);
  if (d.bb_tex) glDeleteTextures(1, &d.bb_tex);
  if (d.bb_depth) glDeleteRenderbuffers(1, &d.bb_depth);
  if (d.vao) glDeleteVertexArrays(1, &d.vao);
  DropPrograms();
  SDL_GL_DeleteContext(d.ctx);
  d.~Device();
  new (&d) Device();
}

int pl_gfx8_GetCaps(pl_gfx8_caps* out) {
  if (!g_dev.open || !out) return PL_GFX8_FAIL;
  *out = CapsOf(g_dev_adapter);
  out->ordinal = g_dev_adapter;
  // g_dev.lights has room for 8 lights whatever the configured caps say; pl_gfx8_AdapterCaps
  // passes a smaller number on unchanged.
  if (out->max_lights < 8) out->max_lights = 8;
  return PL_GFX8_OK;
}

// Objects outside the default pool survive with their handles, while the back buffer, the viewport
// and the states start over. A lost device must first move on to PL_GFX8_NOTRESET.
int pl_gfx8_Reset(const pl_gfx8_present* pp) {
  Device& d = g_dev;
  if (!d.open || !pp) return PL_GFX8_FAIL;
  if (d.state == PL_GFX8_LOST) return PL_GFX8_LOST;
  // D3D8 refuses while default-pool resources live; the device stays lost.
  if (CountDefault() > 0) {
    if (d.state == PL_GFX8_OK) d.state = PL_GFX8_NOTRESET;
    return PL_GFX8_FAIL;
  }
  pl_gfx8_present p = *pp;
  if (p.w == 0 || p.h == 0) {
    p.w = d.pp.w;
    p.h = d.pp.h;
  }
  if (p.w > 8192 || p.h > 8192) return PL_GFX8_FAIL;
  d.pp = p;
  if (!MakeBackBuffer(p.w, p.h)) return PL_GFX8_FAIL;
  DefaultStates();
  d.in_scene = false;
  // The back-buffer handle stays the same across a reset, so its surface record is brought up to
  // date here.
  if (Surface* s = Get<Surface>(d.bb_handle, K_SURF)) {
    s->w = p.w;
    s->h = p.h;
    s->fmt = p.format;
  }
  d.state = PL_GFX8_OK;
  return PL_GFX8_OK;
}

int pl_gfx8_TestCooperativeLevel(void) { return g_dev.open ? g_dev.state : PL_GFX8_FAIL; }

// Changes only the state value. No object is touched, so default-pool resources keep blocking a
// reset until they are released or notified.
void pl_gfx8_SimulateLoss(int state) {
  if (g_dev.open && (state == PL_GFX8_OK || state == PL_GFX8_LOST || state == PL_GFX8_NOTRESET)) g_dev.state = state;
}

unsigned pl_gfx8_DefaultPoolCount(void) { return CountDefault(); }

uint32_t pl_gfx8_StateEpoch(void) { return g_state_epoch; }

// Copies the back buffer to the window, scaled when the drawable size differs. When the device is
// not usable it returns the state itself, so the caller can tell a lost device from one ready for
// a reset.
int pl_gfx8_Present(void) {
  Device& d = g_dev;
  if (!d.open) return PL_GFX8_FAIL;
  if (d.state != PL_GFX8_OK) return d.state;
  int ww = 0, wh = 0;
  SDL_GL_GetDrawableSize(d.window, &ww, &wh);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, d.bb_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // Rows are stored top first: flip onto the window.
  glBlitFramebuffer(0, 0, d.pp.w, d.pp.h, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  SDL_GL_SwapWindow(d.window);
  // The blit left the window bound for drawing; the target in use is bound again so that later
  // draws do not land there.
  glBindFramebuffer(GL_FRAMEBUFFER, d.fbo);
  return PL_GFX8_OK;
}

// The ramp acts on full-screen output only, so windowed pictures and read-backs do not show it.
void pl_gfx8_SetGammaRamp(const uint16_t r[256], const uint16_t g[256], const uint16_t b[256]) {
  if (!g_dev.open || !r || !g || !b) return;
  std::memcpy(g_dev.gamma[0], r, 512);
  std::memcpy(g_dev.gamma[1], g, 512);
  std::memcpy(g_dev.gamma[2], b, 512);
}

void pl_gfx8_GetGammaRamp(uint16_t r[256], uint16_t g[256], uint16_t b[256]) {
  if (!g_dev.open || !r || !g || !b) return;
  std::memcpy(r, g_dev.gamma[0], 512);
  std::memcpy(g, g_dev.gamma[1], 512);
  std::memcpy(b, g_dev.gamma[2], 512);
}

int pl_gfx8_BeginScene(void) {
  if (!g_dev.open || g_dev.in_scene) return PL_GFX8_FAIL;
  g_dev.in_scene = true;
  return PL_GFX8_OK;
}

int pl_gfx8_EndScene(void) {
  if (!g_dev.open || !g_dev.in_scene) return PL_GFX8_FAIL;
  g_dev.in_scene = false;
  // No flush: the commands go to the driver at present or at a read-back, as
  // with Direct3D. A flush per scene made the software rasterizer run its
  // threads for every batch of the 2D layer, several times a frame.
  return PL_GFX8_OK;
}

// Works on the current target within the viewport. The call is traced before the device state is
// checked, so it shows in the trace even when nothing is cleared.
int pl_gfx8_Clear(unsigned n, const pl_gfx8_rect* rects, uint32_t flags, uint32_t argb, float z, uint32_t stencil) {
  Device& d = g_dev;
  if (!d.open || (n && !rects)) return PL_GFX8_FAIL;
  Trace(PL_TRACE_CLEAR, flags, argb);
  if (!Drawable()) return PL_GFX8_OK;
  GLbitfield mask = 0;
  if (flags & PL_CLEAR_TARGET) {
    mask |= GL_COLOR_BUFFER_BIT;
    // argb has alpha in the top byte: 0x80FF0000 gives red 1, green and blue 0, alpha 128 / 255.
    glClearColor(((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f, (argb >> 24) / 255.0f);
    // glClear obeys the write masks, so a mask closed by an earlier draw would keep the clear from
    // having any effect. The depth mask is opened below for the same reason.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  if ((flags & PL_CLEAR_ZBUFFER) && d.tdepth) {  // a target without depth buffer ignores the depth part
    mask |= GL_DEPTH_BUFFER_BIT;
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    glDepthMask(GL_TRUE);
  }
  (void)stencil;  // no depth format holds a stencil: PL_CLEAR_STENCIL has nothing to clear
  if (!mask) return PL_GFX8_OK;
  glEnable(GL_SCISSOR_TEST);
  const pl_gfx8_viewport& v = d.vp;
  if (n == 0) {
    glScissor(v.x, v.y, v.w, v.h);
    glClear(mask);
  }
  for (unsigned i = 0; i < n; ++i) {  // rectangles are clipped to the viewport
    // In a viewport 640 wide starting at 0, a rectangle from 600 to 700 clears 600 to 640, 40
    // columns. One that lies fully outside ends up with l >= r or t >= b and is skipped.
    int l = std::max<int>(rects[i].l, v.x), t = std::max<int>(rects[i].t, v.y);
    int r = std::min<int>(rects[i].r, v.x + v.w), b = std::min<int>(rects[i].b, v.y + v.h);
    if (l >= r || t >= b) continue;
    glScissor(l, t, r - l, b - t);
    glClear(mask);
  }
  // Left on, the scissor would also cut later draws and the blit in pl_gfx8_Present.
  glDisable(GL_SCISSOR_TEST);
  return PL_GFX8_OK;
}

int pl_gfx8_SetViewport(const pl_gfx8_viewport* vp) {
  Device& d = g_dev;
  if (!d.open || !vp) return PL_GFX8_FAIL;
  // The viewport has to lie within the current target and must not be empty. The sums are made in
  // 64 bits: x = 0xFFFFFFFF with w = 2 would wrap to 1 in 32 bits and pass.
  if (vp->w == 0 || vp->h == 0 || static_cast<uint64_t>(vp->x) + vp->w > static_cast<unsigned>(d.tw) ||
      static_cast<uint64_t>(vp->y) + vp->h > static_cast<unsigned>(d.th) || vp->minz < 0 || vp->maxz > 1 ||
      vp->minz > vp->maxz)
    return PL_GFX8_FAIL;
  // Each trace word packs two 16-bit halves: x and y, then w and h. A size of 640x480 is logged as
  // 0x028001E0.
  Trace(PL_TRACE_VIEWPORT, (vp->x << 16) | vp->y, (vp->w << 16) | vp->h);
  d.vp = *vp;
  ApplyViewport();
  return PL_GFX8_OK;
}

void pl_gfx8_GetViewport(pl_gfx8_viewport* vp) {
  if (vp) *vp = g_dev.vp;
}

// Only records the value; no GL state changes here, and it also works while the device is lost.
int pl_gfx8_SetRenderState(int rs, uint32_t v) {
  if (!g_dev.open || rs < 0 || rs >= PL_RS_COUNT) return PL_GFX8_FAIL;
  Trace(PL_TRACE_RS, rs, v);
  g_dev.rs[rs] = v;
  return PL_GFX8_OK;
}

uint32_t pl_gfx8_GetRenderState(int rs) { return rs >= 0 && rs < PL_RS_COUNT ? g_dev.rs[rs] : 0; }

int pl_gfx8_SetTextureStageState(int stage, int tss, uint32_t v) {
  if (!g_dev.open || stage != 0 || tss < 0 || tss >= PL_TSS_COUNT) return PL_GFX8_FAIL;
  Trace(PL_TRACE_TSS, tss, v);
  g_dev.tss[tss] = v;
  return PL_GFX8_OK;
}

uint32_t pl_gfx8_GetTextureStageState(int stage, int tss) {
  return stage == 0 && tss >= 0 && tss < PL_TSS_COUNT ? g_dev.tss[tss] : 0;
}

// Points into g_dev, so setting and reading share one mapping. Null marks a transform this layer
// does not have, which both callers turn into a failure.
static float* TransformSlot(int which) {
  switch (which) {
    case PL_TS_WORLD: return g_dev.world;
    case PL_TS_VIEW: return g_dev.view;
    case PL_TS_PROJECTION: return g_dev.proj;
    case PL_TS_TEXTURE0: return g_dev.tex0;
    default: return nullptr;
  }
}

int pl_gfx8_SetTransform(int which, const float m[16]) {
  float* t = TransformSlot(which);
  if (!g_dev.open || !t || !m) return PL_GFX8_FAIL;
  Trace(PL_TRACE_TRANSFORM, which, 0);
  std::memcpy(t, m, 64);
  return PL_GFX8_OK;
}

int pl_gfx8_GetTransform(int which, float m[16]) {
  float* t = TransformSlot(which);
  if (!g_dev.open || !t || !m) return PL_GFX8_FAIL;
  std::memcpy(m, t, 64);
  return PL_GFX8_OK;
}

int pl_gfx8_SetMaterial(const pl_gfx8_material* m) {
  if (!g_dev.open || !m) return PL_GFX8_FAIL;
  Trace(PL_TRACE_MATERIAL, FDW(m->diffuse[3]), 0);
  g_dev.mat = *m;
  return PL_GFX8_OK;
}

// Describes a light without switching it on. The set flag keeps pl_gfx8_LightEnable from
// overwriting the description with the default light.
int pl_gfx8_SetLight(unsigned i, const pl_gfx8_light* l) {
  if (!g_dev.open || i >= 8 || !l) return PL_GFX8_FAIL;
  if (l->type != PL_LIGHT_POINT && l->type != PL_LIGHT_DIRECTIONAL) return PL_GFX8_FAIL;  // no spot lights
  if (l->range < 0) return PL_GFX8_FAIL;
  Trace(PL_TRACE_LIGHT, i, l->type);
  g_dev.lights[i].l = *l;
  g_dev.lights[i].set = true;
  return PL_GFX8_OK;
}

int pl_gfx8_LightEnable(unsigned i, int on) {
  if (!g_dev.open || i >= 8) return PL_GFX8_FAIL;
  Trace(PL_TRACE_LIGHTENABLE, i, on != 0);
  Light& L = g_dev.lights[i];
  if (!L.set) {  // D3D8 enables a default light: white, directional along +z
    L.l = {};
    L.l.type = PL_LIGHT_DIRECTIONAL;
    L.l.diffuse[0] = L.l.diffuse[1] = L.l.diffuse[2] = 1.0f;
    L.l.dir[2] = 1.0f;
    L.set = true;
  }
  L.on = on != 0;
  return PL_GFX8_OK;
}

// 0 unbinds. The binding does not keep the texture alive: pl_gfx8_Release frees it even while
// bound and then clears the binding.
int pl_gfx8_SetTexture(int stage, uint32_t tex) {
  if (!g_dev.open || stage != 0) return PL_GFX8_FAIL;
  if (tex && !Get<Texture>(tex, K_TEX)) return PL_GFX8_FAIL;
  Trace(PL_TRACE_TEXTURE, stage, tex);
  g_dev.tex = tex;
  return PL_GFX8_OK;
}

int pl_gfx8_SetVertexShader(uint32_t fvf) {
  if (!g_dev.open || !pl_gfx8_FVFSize(fvf)) return PL_GFX8_FAIL;
  Trace(PL_TRACE_FVF, fvf, 0);
  g_dev.fvf = fvf;
  return PL_GFX8_OK;
}

int pl_gfx8_SetStreamSource(unsigned stream, uint32_t vb, unsigned stride) {
  if (!g_dev.open || stream != 0) return PL_GFX8_FAIL;
  if (vb && !Get<Buffer>(vb, K_VB)) return PL_GFX8_FAIL;
  Trace(PL_TRACE_STREAM, vb, stride);
  g_dev.vb = vb;
  g_dev.stride = stride;
  return PL_GFX8_OK;
}

int pl_gfx8_SetIndices(uint32_t ib, unsigned base_vertex) {
  if (!g_dev.open) return PL_GFX8_FAIL;
  if (ib && !Get<Buffer>(ib, K_IB)) return PL_GFX8_FAIL;
  Trace(PL_TRACE_INDICES, ib, base_vertex);
  g_dev.ib = ib;
  g_dev.base_vertex = base_vertex;
  return PL_GFX8_OK;
}

// Switching the trace off also empties it, so the entries have to be read before that.
void pl_gfx8_SetTrace(int on) {
  g_trace_on = on != 0;
  g_trace.clear();
}

size_t pl_gfx8_GetTrace(const pl_gfx8_trace** entries) {
  if (entries) *entries = g_trace.data();
  return g_trace.size();
}

// ---------------------------------------------------------------------------
// Release and notifications

int pl_gfx8_Release(uint32_t h) {
  Obj* o = Find(h);
  if (!o) return PL_GFX8_FAIL;
  // The device's own surface leaves the table only in pl_gfx8_DestroyDevice.
  if (h == g_dev.bb_handle) return PL_GFX8_OK;  // borrowed
  // An active RTS is ended while its handle still resolves. The bindings below are cleared for a
  // similar reason: a later draw must not meet a handle that no longer names an object.
  if (o->kind == K_RTS && static_cast<RTS*>(o)->active) pl_gfx8_RTSEnd(h);
  if (g_dev.tex == h) g_dev.tex = 0;
  if (g_dev.vb == h) g_dev.vb = 0;
  if (g_dev.ib == h) g_dev.ib = 0;
  FreeHandle(h);
  return PL_GFX8_OK;
}

// Once lost is set, CountDefault passes the object over, which lets pl_gfx8_Reset go ahead. The
// working order is this call for each font and RTS, release of the other default-pool objects,
// pl_gfx8_Reset, then pl_gfx8_OnResetDevice.
int pl_gfx8_OnLostDevice(uint32_t h) {
  if (Get<Obj>(h, K_FONT)) return FontNotify(h, true);
  RTS* r = Get<RTS>(h, K_RTS);
  if (!r) return PL_GFX8_FAIL;
  if (r->active) pl_gfx8_RTSEnd(h);
  r->lost = true;
  return PL_GFX8_OK;
}

int pl_gfx8_OnResetDevice(uint32_t h) {
  if (Get<Obj>(h, K_FONT)) return FontNotify(h, false);
  RTS* r = Get<RTS>(h, K_RTS);
  if (!r) return PL_GFX8_FAIL;
  // From here on the object counts as a default-pool resource again and blocks the next reset
  // until it is notified or released.
  r->lost = false;
  return PL_GFX8_OK;
}
