// Direct3D 8 / D3DX 8 subset over OpenGL. See pl_gfx8.h.
//
// Design, decided once:
// - Every target (the back buffer too) is an FBO whose row 0 is the top row,
//   so D3D (u, v) equals GL (s, t) and read-backs need no flip; the shader
//   negates clip y for it, which reverses GL's winding (see ApplyCull).
// - D3D8 puts pixel centres on integer coordinates: positions are moved by
//   half a pixel onto GL's centres.
// - Compatibility-profile shaders evaluate the fixed-function rules GL
//   lacks: per-light range cut-off, attenuation 1/(a0 + a1 d + a2 d^2),
//   Euclidean range fog, fog from the specular alpha of pre-transformed
//   vertices, the stage-0 operations and D3D's alpha test on 8-bit alpha.
//   One source is compiled per combination of the code-path states (see
//   "The shaders"); a software GL runs every branch it is given, so each
//   program holds only what its states need. Uniforms and vertex pointers
//   are sent only when they change.
// - Buffers, meshes and lockable textures keep a CPU copy (the lockable
//   memory) and upload it at unlock or at the next draw. Render targets live
//   in GL only and cannot be locked.
// - No W-buffer is reported; USEW works as a z-buffer.
#define GL_GLEXT_PROTOTYPES 1
#include "pl_gfx8.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pl_window.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

// ---------------------------------------------------------------------------
// Formats

unsigned BytesPP(uint32_t f) {
  switch (f) {
    case PL_FMT_R8G8B8: return 3;
    case PL_FMT_A8R8G8B8: case PL_FMT_X8R8G8B8: case PL_FMT_A2B10G10R10:
    case PL_FMT_DXT1: case PL_FMT_DXT3: case PL_FMT_DXT5: return 4;
    case PL_FMT_R5G6B5: case PL_FMT_X1R5G5B5: case PL_FMT_A1R5G5B5: case PL_FMT_A4R4G4B4:
    case PL_FMT_A8R3G3B2: case PL_FMT_X4R4G4B4: return 2;
    case PL_FMT_R3G3B2: case PL_FMT_A8: return 1;
    default: return 0;
  }
}

inline uint32_t Ex(uint32_t v, int bits) {  // n-bit channel to 8 bits
  switch (bits) {
    case 1: return v ? 255 : 0;
    case 2: return v * 85;
    case 3: return (v << 5) | (v << 2) | (v >> 1);
    case 4: return v * 17;
    case 5: return (v << 3) | (v >> 2);
    case 6: return (v << 2) | (v >> 4);
    case 10: return v >> 2;
    default: return v & 255;
  }
}

inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

uint32_t Decode(uint32_t f, const uint8_t* p) {
  uint32_t v16 = 0;
  if (BytesPP(f) == 2) v16 = p[0] | (p[1] << 8);
  switch (f) {
    case PL_FMT_R8G8B8: return Argb(255, p[2], p[1], p[0]);
    case PL_FMT_A8R8G8B8: case PL_FMT_DXT1: case PL_FMT_DXT3: case PL_FMT_DXT5:
      return Argb(p[3], p[2], p[1], p[0]);
    case PL_FMT_X8R8G8B8: return Argb(255, p[2], p[1], p[0]);
    case PL_FMT_A2B10G10R10: {
      uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
      return Argb(Ex(v >> 30, 2), Ex(v & 1023, 10), Ex((v >> 10) & 1023, 10), Ex((v >> 20) & 1023, 10));
    }
    case PL_FMT_R5G6B5: return Argb(255, Ex(v16 >> 11, 5), Ex((v16 >> 5) & 63, 6), Ex(v16 & 31, 5));
    case PL_FMT_X1R5G5B5: return Argb(255, Ex((v16 >> 10) & 31, 5), Ex((v16 >> 5) & 31, 5), Ex(v16 & 31, 5));
    case PL_FMT_A1R5G5B5: return Argb(Ex(v16 >> 15, 1), Ex((v16 >> 10) & 31, 5), Ex((v16 >> 5) & 31, 5), Ex(v16 & 31, 5));
    case PL_FMT_A4R4G4B4: return Argb(Ex(v16 >> 12, 4), Ex((v16 >> 8) & 15, 4), Ex((v16 >> 4) & 15, 4), Ex(v16 & 15, 4));
    case PL_FMT_X4R4G4B4: return Argb(255, Ex((v16 >> 8) & 15, 4), Ex((v16 >> 4) & 15, 4), Ex(v16 & 15, 4));
    case PL_FMT_A8R3G3B2: return Argb(v16 >> 8, Ex((v16 >> 5) & 7, 3), Ex((v16 >> 2) & 7, 3), Ex(v16 & 3, 2));
    case PL_FMT_R3G3B2: return Argb(255, Ex(p[0] >> 5, 3), Ex((p[0] >> 2) & 7, 3), Ex(p[0] & 3, 2));
    case PL_FMT_A8: return static_cast<uint32_t>(p[0]) << 24;
    default: return 0;
  }
}

void Encode(uint32_t f, uint32_t c, uint8_t* p) {
  uint32_t a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
  uint32_t v16 = 0;
  switch (f) {
    case PL_FMT_R8G8B8: p[0] = b; p[1] = g; p[2] = r; return;
    case PL_FMT_A8R8G8B8: case PL_FMT_DXT1: case PL_FMT_DXT3: case PL_FMT_DXT5:
      p[0] = b; p[1] = g; p[2] = r; p[3] = a; return;
    case PL_FMT_X8R8G8B8: p[0] = b; p[1] = g; p[2] = r; p[3] = 255; return;
    case PL_FMT_A2B10G10R10: {
      uint32_t v = ((a >> 6) << 30) | (((b << 2) | (b >> 6)) << 20) | (((g << 2) | (g >> 6)) << 10) | ((r << 2) | (r >> 6));
      p[0] = v & 255; p[1] = (v >> 8) & 255; p[2] = (v >> 16) & 255; p[3] = v >> 24;
      return;
    }
    case PL_FMT_R5G6B5: v16 = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3); break;
    case PL_FMT_X1R5G5B5: v16 = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); break;
    case PL_FMT_A1R5G5B5: v16 = ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); break;
    case PL_FMT_A4R4G4B4: v16 = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4); break;
    case PL_FMT_X4R4G4B4: v16 = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4); break;
    case PL_FMT_A8R3G3B2: v16 = (a << 8) | ((r >> 5) << 5) | ((g >> 5) << 2) | (b >> 6); break;
    case PL_FMT_R3G3B2: p[0] = static_cast<uint8_t>(((r >> 5) << 5) | ((g >> 5) << 2) | (b >> 6)); return;
    case PL_FMT_A8: p[0] = static_cast<uint8_t>(a); return;
    default: return;
  }
  p[0] = v16 & 255;
  p[1] = static_cast<uint8_t>(v16 >> 8);
}

bool ColourFormat(uint32_t f) { return BytesPP(f) != 0; }

// ---------------------------------------------------------------------------
// Objects and handles

enum Kind : uint8_t { K_VB = 1, K_IB, K_TEX, K_SURF, K_RTS, K_MESH, K_FONT };
// Every GL vertex buffer gets a number of its own, never given again (GL may
// give a deleted buffer's name to the next one).
uint64_t g_buffer_serial = 0;
struct Obj;
bool FontLost(const Obj* o);  // the debug font section
int FontNotify(uint32_t h, bool lost);

struct Obj {
  Kind kind;
  int pool = PL_POOL_MANAGED;
  explicit Obj(Kind k) : kind(k) {}
  virtual ~Obj() = default;
};

struct Buffer : Obj {
  std::vector<uint8_t> data;
  uint32_t usage = 0, fvf = 0;
  GLuint gl = 0;
  uint64_t serial = 0;  // of the GL buffer
  bool locked = false, dirty = true;
  explicit Buffer(Kind k) : Obj(k) {}
  ~Buffer() override {
    if (gl) glDeleteBuffers(1, &gl);
  }
};

struct Texture : Obj {
  unsigned w = 0, h = 0, levels = 0;
  uint32_t fmt = 0, usage = 0;
  bool rt = false;                          // render target: GL holds the pixels
  std::vector<std::vector<uint8_t>> lv;     // CPU levels (not for render targets)
  std::vector<bool> dirty;
  std::vector<GLuint> fbo;                  // per level, made when first drawn into
  int locks = 0;
  GLuint gl = 0;
  Texture() : Obj(K_TEX) {}
  ~Texture() override {
    for (GLuint f : fbo)
      if (f) glDeleteFramebuffers(1, &f);
    if (gl) glDeleteTextures(1, &gl);
  }
  unsigned LW(unsigned l) const { return std::max(1u, w >> l); }
  unsigned LH(unsigned l) const { return std::max(1u, h >> l); }
};

enum SurfType { S_LEVEL, S_IMAGE, S_BACK };
struct Surface : Obj {
  SurfType type = S_IMAGE;
  uint32_t tex = 0;
  unsigned level = 0, w = 0, h = 0;
  uint32_t fmt = 0;
  std::vector<uint8_t> data;  // image surfaces
  bool locked = false;
  Surface() : Obj(K_SURF) {}
};

struct RTS : Obj {
  unsigned w = 0, h = 0;
  uint32_t fmt = 0;
  bool lost = false, active = false;
  GLuint saved_fbo = 0;
  int saved_w = 0, saved_h = 0;
  bool saved_depth = false;
  pl_gfx8_viewport saved_vp{};
  RTS() : Obj(K_RTS) {}
};

struct Mesh : Obj {
  unsigned faces = 0, verts = 0, stride = 0;
  uint32_t fvf = 0, options = 0;
  std::vector<uint8_t> vb;
  std::vector<uint16_t> ib;
  std::vector<uint32_t> attr;
  GLuint glvb = 0, glib = 0;
  uint64_t serial = 0;  // of glvb
  bool locked = false, dirty = true;
  Mesh() : Obj(K_MESH) {}
  ~Mesh() override {
    if (glvb) glDeleteBuffers(1, &glvb);
    if (glib) glDeleteBuffers(1, &glib);
  }
};

struct Slot {
  uint16_t gen = 1;
  std::unique_ptr<Obj> obj;
};
std::vector<Slot> g_slots;
std::vector<uint32_t> g_free;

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

Obj* Find(uint32_t h) {
  uint32_t i = (h & 0xFFFF);
  if (i == 0 || i > g_slots.size()) return nullptr;
  Slot& s = g_slots[i - 1];
  if (!s.obj || s.gen != (h >> 16)) return nullptr;
  return s.obj.get();
}

template <class T>
T* Get(uint32_t h, Kind k) {
  Obj* o = Find(h);
  return o && o->kind == k ? static_cast<T*>(o) : nullptr;
}

void FreeHandle(uint32_t h) {
  uint32_t i = (h & 0xFFFF) - 1;
  g_slots[i].obj.reset();
  if (++g_slots[i].gen == 0) g_slots[i].gen = 1;
  g_free.push_back(i);
}

// ---------------------------------------------------------------------------
// Adapter and device state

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

pl_gfx8_caps g_caps = DefaultCaps();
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
const pl_gfx8_caps& CapsOf(unsigned a) { return g_test_adapters.empty() ? g_caps : g_test_adapters[a].caps; }
uint32_t DesktopOf(unsigned a) { return g_test_adapters.empty() ? g_desktop_fmt : g_test_adapters[a].desktop; }
const std::vector<pl_gfx8_mode>* TestModes(unsigned a) {
  return g_test_adapters.empty() || g_test_adapters[a].modes.empty() ? nullptr : &g_test_adapters[a].modes;
}

const unsigned kModeSizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1152, 864}, {1280, 960}, {1280, 1024}};
const uint32_t kModeFormats[] = {PL_FMT_R5G6B5, PL_FMT_X8R8G8B8};
constexpr unsigned kModeCount = 12;

struct Light {
  pl_gfx8_light l{};
  bool set = false, on = false;
};

struct Device {
  bool open = false;
  SDL_Window* window = nullptr;
  SDL_GLContext ctx = nullptr;
  pl_gfx8_present pp{};
  int state = PL_GFX8_OK;
  bool in_scene = false;
  GLuint vao = 0, bb_fbo = 0, bb_tex = 0, bb_depth = 0;
  uint32_t bb_handle = 0;
  // current target
  GLuint fbo = 0;
  int tw = 0, th = 0;
  bool tdepth = true;
  uint32_t rs[PL_RS_COUNT]{};
  uint32_t tss[PL_TSS_COUNT]{};
  float world[16], view[16], proj[16], tex0[16];
  pl_gfx8_material mat{};
  Light lights[8];
  pl_gfx8_viewport vp{};
  uint32_t tex = 0, fvf = 0, vb = 0, ib = 0;
  unsigned stride = 0, base_vertex = 0;
  uint16_t gamma[3][256];
  // The vertex array's pointers as last set (buffer serial, format, stride, offset).
  bool attr_set = false;
  uint64_t attr_buf = 0;
  uint32_t attr_fvf = 0;
  unsigned attr_stride = 0;
  size_t attr_base = 0;
};
Device g_dev;
bool g_trace_on = false;
std::vector<pl_gfx8_trace> g_trace;

void Trace(uint32_t call, uint32_t a, uint32_t b) {
  if (g_trace_on) g_trace.push_back({call, a, b});
}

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

void Identity(float* m) {
  std::memset(m, 0, 64);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// D3D8's initial states.
void DefaultStates() {
  Device& d = g_dev;
  std::memset(d.rs, 0, sizeof d.rs);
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
  d.tex = d.fvf = d.vb = d.ib = 0;
  d.stride = d.base_vertex = 0;
}

// ---------------------------------------------------------------------------
// The shaders
//
// One source each for the vertex and the fragment stage holds every D3D8
// rule; a program is compiled from it for each combination of the states
// that choose a code path (format, lighting and the type of each enabled
// light, fog mode, texgen, stage-0 operations, alpha test ...), given as
// #define constants, so the driver runs only the code that state needs.
// The values (matrices, colours, fog range ...) stay uniforms. Programs are
// kept by their key for the life of the device.

const char* kVS = R"(
in vec4 a_pos; in vec3 a_normal; in float a_psize; in vec4 a_diffuse; in vec4 a_specular; in vec2 a_tex;
#if NLIGHTS > 0
#define NLA NLIGHTS
#else
#define NLA 1
#endif
uniform mat4 u_world, u_view, u_proj, u_tex0;
uniform vec4 u_vp; uniform vec2 u_vpz;
uniform float u_fogstart, u_fogend, u_fogdensity, u_psize, u_psmin, u_psmax;
uniform vec3 u_pscale;
uniform vec4 u_md, u_ma, u_me, u_ambient;
uniform vec3 u_lpos[NLA], u_ldir[NLA]; uniform vec4 u_ld[NLA], u_la[NLA], u_latt[NLA];
out vec4 v_diffuse; out vec4 v_specular; out vec2 v_tex; out float v_fog;
// Material colour source: 0 the material, 1 the vertex diffuse, 2 the vertex specular colour.
vec4 src(int s, vec4 m) {
  if (s == 1) return a_diffuse;
  if (s == 2) return a_specular;
  return m;
}
// Light i (enabled lights in slot order): a point light with range and attenuation, else directional.
void light(int i, bool point, vec3 e, vec3 n, vec4 ma, vec4 md, inout vec3 col) {
  vec3 L; float att = 1.0;
  if (!point) {
    L = -normalize(u_ldir[i]);
  } else {
    vec3 v = u_lpos[i] - e;
    float d = length(v);
    if (d > u_latt[i].w) return;  // beyond the light's range
    float q = u_latt[i].x + u_latt[i].y * d + u_latt[i].z * d * d;
    att = q > 0.0 ? 1.0 / q : 1.0;
    L = d > 0.0 ? v / d : vec3(0.0);
  }
  col += att * (u_la[i].rgb * ma.rgb + max(dot(n, L), 0.0) * u_ld[i].rgb * md.rgb);
}
void main() {
  v_specular = HAS_SPECULAR != 0 ? a_specular : vec4(0.0);
  v_tex = a_tex;
#if TL
  float w = a_pos.w > 0.0 ? 1.0 / a_pos.w : 1.0;
  vec2 p = (a_pos.xy + 0.5 - u_vp.xy) / u_vp.zw * 2.0 - 1.0;
  float dz = u_vpz.y - u_vpz.x;
  float z = dz > 0.0 ? (a_pos.z - u_vpz.x) / dz * 2.0 - 1.0 : a_pos.z * 2.0 - 1.0;
  gl_Position = vec4(p * w, z * w, w);
  v_diffuse = HAS_DIFFUSE != 0 ? a_diffuse : vec4(1.0);
  v_fog = HAS_SPECULAR != 0 ? a_specular.a : 1.0;
#if POINTSIZE
  gl_PointSize = clamp(HAS_PSIZE != 0 ? a_psize : u_psize, u_psmin, u_psmax);
#endif
#else
  vec4 e = u_view * (u_world * vec4(a_pos.xyz, 1.0));
#if LIGHTING || REFLECT
  vec3 n = mat3(u_view) * (mat3(u_world) * a_normal);
#if NORMALIZE
  if (dot(n, n) > 0.0) n = normalize(n);
#endif
#endif
  vec4 c = gl_Position = u_proj * e;
  // D3D depth 0..1 to GL's -1..1, rows stored top first, pixel centres on integers.
  gl_Position.z = 2.0 * c.z - c.w;
  gl_Position.y = -c.y + c.w / u_vp.w;
  gl_Position.x = c.x + c.w / u_vp.z;
#if LIGHTING
  vec4 md = src(DSRC, u_md), ma = src(ASRC, u_ma), me = src(ESRC, u_me);
  vec3 col = me.rgb + ma.rgb * u_ambient.rgb;
#if NLIGHTS > 0
  light(0, (LTYPES & 1) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 1
  light(1, (LTYPES & 2) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 2
  light(2, (LTYPES & 4) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 3
  light(3, (LTYPES & 8) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 4
  light(4, (LTYPES & 16) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 5
  light(5, (LTYPES & 32) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 6
  light(6, (LTYPES & 64) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 7
  light(7, (LTYPES & 128) != 0, e.xyz, n, ma, md, col);
#endif
  v_diffuse = vec4(clamp(col, 0.0, 1.0), clamp(md.a, 0.0, 1.0));
  v_specular = vec4(0.0);
#else
  v_diffuse = HAS_DIFFUSE != 0 ? a_diffuse : vec4(1.0);
#endif
#if FOGMODE != 0
  float fd = RANGEFOG != 0 ? length(e.xyz) : e.z;
#if FOGMODE == 3
  v_fog = (u_fogend - fd) / (u_fogend - u_fogstart);
#elif FOGMODE == 1
  v_fog = exp(-fd * u_fogdensity);
#else
  v_fog = exp(-(fd * u_fogdensity) * (fd * u_fogdensity));
#endif
  v_fog = clamp(v_fog, 0.0, 1.0);
#else
  v_fog = 1.0;
#endif
#if REFLECT
  vec3 u = normalize(e.xyz);
  vec3 nn = dot(n, n) > 0.0 ? normalize(n) : n;
  vec3 r = u - 2.0 * dot(nn, u) * nn;
  v_tex = TEXTRANS != 0 ? (u_tex0 * vec4(r, 1.0)).xy : r.xy;
#elif TEXTRANS
  v_tex = (u_tex0 * vec4(a_tex, 1.0, 0.0)).xy;
#endif
#if POINTSIZE
  float ps = HAS_PSIZE != 0 ? a_psize : u_psize;
#if POINTSCALE
  float dd = length(e.xyz);
  float q = u_pscale.x + u_pscale.y * dd + u_pscale.z * dd * dd;
  ps = q > 0.0 ? u_vp.w * ps * sqrt(1.0 / q) : ps;
#endif
  gl_PointSize = clamp(ps, u_psmin, u_psmax);
#endif
#endif
}
)";

const char* kFS = R"(
in vec4 v_diffuse; in vec4 v_specular; in vec2 v_tex; in float v_fog;
uniform sampler2D u_tex; uniform int u_aref;
uniform vec4 u_tfactor, u_fogcolor;
out vec4 o_color;
// Argument: source in the low bits (2 texture, 3 factor, 4 specular, else diffuse), 16 complement, 32 alpha replicate.
vec4 arg(int a, vec4 t) {
  vec4 v;
  int s = a & 15;
  if (s == 2) v = t; else if (s == 3) v = u_tfactor; else if (s == 4) v = v_specular; else v = v_diffuse;
  if ((a & 16) != 0) v = 1.0 - v;
  if ((a & 32) != 0) v = vec4(v.a);
  return v;
}
vec4 op(int o, vec4 a, vec4 b, vec4 dflt) {
  if (o == 2) return a;
  if (o == 3) return b;
  if (o == 4) return a * b;
  if (o == 5) return clamp(2.0 * a * b, 0.0, 1.0);
  if (o == 6) return clamp(4.0 * a * b, 0.0, 1.0);
  if (o == 7) return clamp(a + b, 0.0, 1.0);
  return dflt;
}
bool cmp(int f, int a, int r) {
  if (f == 1) return false;
  if (f == 2) return a < r;
  if (f == 3) return a == r;
  if (f == 4) return a <= r;
  if (f == 5) return a > r;
  if (f == 6) return a != r;
  if (f == 7) return a >= r;
  return true;
}
void main() {
#if SPRITE
  vec2 tc = gl_PointCoord;
#else
  vec2 tc = v_tex;
#endif
#if HAS_TEX
  vec4 t = texture(u_tex, tc);
#else
  vec4 t = vec4(1.0);  // a stage without texture passes the other argument
#endif
  vec4 c;
  c.rgb = op(COP, arg(CA1, t), arg(CA2, t), v_diffuse).rgb;
  c.a = COP == 1 ? v_diffuse.a : op(AOP, arg(AA1, t), arg(AA2, t), v_diffuse).a;
#if SPECULAR
  c.rgb = clamp(c.rgb + v_specular.rgb, 0.0, 1.0);
#endif
#if AFUNC != 0
  if (!cmp(AFUNC, int(floor(c.a * 255.0 + 0.5)), u_aref)) discard;
#endif
#if FOG
  c.rgb = mix(u_fogcolor.rgb, c.rgb, v_fog);
#endif
  o_color = c;
}
)";

// The state that picks a program: fields of a key, each a small number
// packed into 64 bits and given to the source as a #define.
struct KeyField {
  const char* name;
  uint8_t bits;
};
enum VsField {
  V_TL, V_DIFFUSE, V_SPECULAR, V_PSIZE, V_LIGHTING, V_DSRC, V_ASRC, V_ESRC, V_NORMALIZE, V_NLIGHTS, V_LTYPES,
  V_FOGMODE, V_RANGEFOG, V_REFLECT, V_TEXTRANS, V_POINTSCALE, V_POINTSIZE, V_COUNT
};
const KeyField kVsFields[V_COUNT] = {
    {"TL", 1},        {"HAS_DIFFUSE", 1}, {"HAS_SPECULAR", 1}, {"HAS_PSIZE", 1}, {"LIGHTING", 1}, {"DSRC", 2},
    {"ASRC", 2},      {"ESRC", 2},        {"NORMALIZE", 1},    {"NLIGHTS", 4},   {"LTYPES", 8},   {"FOGMODE", 2},
    {"RANGEFOG", 1},  {"REFLECT", 1},     {"TEXTRANS", 1},     {"POINTSCALE", 1}, {"POINTSIZE", 1}};
enum FsField { F_COP, F_CA1, F_CA2, F_AOP, F_AA1, F_AA2, F_HAS_TEX, F_SPRITE, F_SPECULAR, F_FOG, F_AFUNC, F_COUNT };
const KeyField kFsFields[F_COUNT] = {{"COP", 3},     {"CA1", 6},    {"CA2", 6},      {"AOP", 3},
                                     {"AA1", 6},     {"AA2", 6},    {"HAS_TEX", 1},  {"SPRITE", 1},
                                     {"SPECULAR", 1}, {"FOG", 1},   {"AFUNC", 3}};

template <size_t N>
uint64_t PackKey(const KeyField (&f)[N], const uint32_t* v) {
  uint64_t k = 0;
  unsigned at = 0;
  for (size_t i = 0; i < N; ++i) {
    k |= static_cast<uint64_t>(v[i] & ((1u << f[i].bits) - 1)) << at;
    at += f[i].bits;
  }
  return k;
}

template <size_t N>
std::string Defines(const KeyField (&f)[N], const uint32_t* v) {
  std::string s = "#version 130\n";
  for (size_t i = 0; i < N; ++i) s += "#define " + std::string(f[i].name) + " " + std::to_string(v[i]) + "\n";
  return s;
}

// Uniforms: staged for each draw, sent only when they differ from what the
// program holds already.
enum Uni {
  U_WORLD, U_VIEW, U_PROJ, U_TEX0, U_VP, U_VPZ, U_FOGSTART, U_FOGEND, U_FOGDENSITY, U_PSIZE, U_PSMIN, U_PSMAX,
  U_PSCALE, U_MD, U_MA, U_ME, U_AMBIENT, U_LPOS, U_LDIR, U_LD, U_LA, U_LATT, U_AREF, U_TFACTOR, U_FOGCOLOR, U_COUNT
};
enum UniType : uint8_t { T_MAT4 = 16, T_VEC4 = 4, T_VEC3 = 3, T_VEC2 = 2, T_FLOAT = 1, T_INT = 0 };
struct UniDesc {
  const char* name;
  UniType type;
  bool per_light;  // an array with one entry per enabled light
};
constexpr UniDesc kUni[U_COUNT] = {
    {"u_world", T_MAT4, false},     {"u_view", T_MAT4, false},     {"u_proj", T_MAT4, false},
    {"u_tex0", T_MAT4, false},      {"u_vp", T_VEC4, false},       {"u_vpz", T_VEC2, false},
    {"u_fogstart", T_FLOAT, false}, {"u_fogend", T_FLOAT, false},  {"u_fogdensity", T_FLOAT, false},
    {"u_psize", T_FLOAT, false},    {"u_psmin", T_FLOAT, false},   {"u_psmax", T_FLOAT, false},
    {"u_pscale", T_VEC3, false},    {"u_md", T_VEC4, false},       {"u_ma", T_VEC4, false},
    {"u_me", T_VEC4, false},        {"u_ambient", T_VEC4, false},  {"u_lpos", T_VEC3, true},
    {"u_ldir", T_VEC3, true},       {"u_ld", T_VEC4, true},        {"u_la", T_VEC4, true},
    {"u_latt", T_VEC4, true},       {"u_aref", T_INT, false},      {"u_tfactor", T_VEC4, false},
    {"u_fogcolor", T_VEC4, false}};
constexpr unsigned Floats(UniType t) { return t == T_INT ? 1u : static_cast<unsigned>(t); }
// Where each uniform's values start in the staging array.
constexpr std::array<unsigned, U_COUNT + 1> kOff = [] {
  std::array<unsigned, U_COUNT + 1> o{};
  for (int u = 0; u < U_COUNT; ++u) o[u + 1] = o[u] + Floats(kUni[u].type) * (kUni[u].per_light ? 8 : 1);
  return o;
}();
constexpr unsigned kUniFloats = kOff[U_COUNT];

struct Program {
  GLuint id = 0;
  unsigned lights = 0;  // the per-light arrays' length
  GLint loc[U_COUNT];
  bool held_set[U_COUNT] = {};
  float held[kUniFloats];  // what the program holds (bit patterns; ints stored as their bits)
};
std::map<std::pair<uint64_t, uint64_t>, std::unique_ptr<Program>> g_progs;
Program* g_prog = nullptr;  // the program of the last draw, and its key
std::pair<uint64_t, uint64_t> g_prog_key{~0ull, ~0ull};

GLuint Compile(GLenum type, const std::string& defines, const char* src) {
  GLuint s = glCreateShader(type);
  const char* parts[2] = {defines.c_str(), src};
  glShaderSource(s, 2, parts, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "pl_gfx8: shader: %s\n", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

enum { A_POS = 0, A_NORMAL, A_PSIZE, A_DIFFUSE, A_SPECULAR, A_TEX };

std::unique_ptr<Program> LinkProgram(const uint32_t* vk, const uint32_t* fk) {
  GLuint vs = Compile(GL_VERTEX_SHADER, Defines(kVsFields, vk), kVS);
  GLuint fs = Compile(GL_FRAGMENT_SHADER, Defines(kFsFields, fk), kFS);
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return nullptr;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  const char* names[] = {"a_pos", "a_normal", "a_psize", "a_diffuse", "a_specular", "a_tex"};
  for (int i = 0; i < 6; ++i) glBindAttribLocation(p, i, names[i]);
  glBindFragDataLocation(p, 0, "o_color");
  glLinkProgram(p);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(p);
    return nullptr;
  }
  auto prog = std::make_unique<Program>();
  prog->id = p;
  prog->lights = vk[V_LIGHTING] ? vk[V_NLIGHTS] : 0;
  for (int u = 0; u < U_COUNT; ++u) prog->loc[u] = glGetUniformLocation(p, kUni[u].name);
  glUseProgram(p);
  glUniform1i(glGetUniformLocation(p, "u_tex"), 0);
  return prog;
}

void DropPrograms() {
  for (auto& e : g_progs) glDeleteProgram(e.second->id);
  g_progs.clear();
  g_prog = nullptr;
  g_prog_key = {~0ull, ~0ull};
}

// Sends the staged values that differ from the program's.
void SendUniforms(Program* p, const float* v) {
  for (int u = 0; u < U_COUNT; ++u) {
    const GLint l = p->loc[u];
    const GLsizei n = kUni[u].per_light ? static_cast<GLsizei>(p->lights) : 1;
    if (l < 0 || n == 0) continue;
    const unsigned off = kOff[u], bytes = Floats(kUni[u].type) * n * 4;
    if (p->held_set[u] && std::memcmp(p->held + off, v + off, bytes) == 0) continue;
    std::memcpy(p->held + off, v + off, bytes);
    p->held_set[u] = true;
    const float* f = v + off;
    switch (kUni[u].type) {
      case T_MAT4: glUniformMatrix4fv(l, n, GL_FALSE, f); break;
      case T_VEC4: glUniform4fv(l, n, f); break;
      case T_VEC3: glUniform3fv(l, n, f); break;
      case T_VEC2: glUniform2fv(l, n, f); break;
      case T_FLOAT: glUniform1fv(l, n, f); break;
      case T_INT: {
        GLint i;
        std::memcpy(&i, f, 4);
        glUniform1i(l, i);
        break;
      }
    }
  }
}

void Colour4(uint32_t argb, float* out) {
  out[0] = ((argb >> 16) & 255) / 255.0f;
  out[1] = ((argb >> 8) & 255) / 255.0f;
  out[2] = (argb & 255) / 255.0f;
  out[3] = (argb >> 24) / 255.0f;
}

// ---------------------------------------------------------------------------
// Targets

void BindTarget(GLuint fbo, int w, int h, bool depth) {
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

bool MakeBackBuffer(unsigned w, unsigned h) {
  Device& d = g_dev;
  if (d.bb_fbo) glDeleteFramebuffers(1, &d.bb_fbo);
  if (d.bb_tex) glDeleteTextures(1, &d.bb_tex);
  if (d.bb_depth) glDeleteRenderbuffers(1, &d.bb_depth);
  d.bb_fbo = d.bb_tex = d.bb_depth = 0;
  glGenTextures(1, &d.bb_tex);
  glBindTexture(GL_TEXTURE_2D, d.bb_tex);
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

GLuint TextureFBO(Texture* t, unsigned level) {
  if (t->fbo.size() < t->levels) t->fbo.resize(t->levels, 0);
  if (!t->fbo[level]) {
    glGenFramebuffers(1, &t->fbo[level]);
    glBindFramebuffer(GL_FRAMEBUFFER, t->fbo[level]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->gl, level);
    glBindFramebuffer(GL_FRAMEBUFFER, g_dev.fbo);
  }
  return t->fbo[level];
}

// ---------------------------------------------------------------------------
// Texture upload

void UploadLevel(Texture* t, unsigned l) {
  unsigned w = t->LW(l), h = t->LH(l), bpp = BytesPP(t->fmt);
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  const uint8_t* src = t->lv[l].data();
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    uint32_t c = Decode(t->fmt, src + i * bpp);
    rgba[i * 4] = (c >> 16) & 255;
    rgba[i * 4 + 1] = (c >> 8) & 255;
    rgba[i * 4 + 2] = c & 255;
    rgba[i * 4 + 3] = c >> 24;
  }
  glBindTexture(GL_TEXTURE_2D, t->gl);
  glTexSubImage2D(GL_TEXTURE_2D, l, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  t->dirty[l] = false;
}

void SyncTexture(Texture* t) {
  if (t->rt) return;
  for (unsigned l = 0; l < t->levels; ++l)
    if (t->dirty[l]) UploadLevel(t, l);
}

GLint GLFilter(uint32_t f) { return f == PL_TEXF_POINT || f == PL_TEXF_NONE ? GL_NEAREST : GL_LINEAR; }

void BindTexture(Texture* t) {
  Device& d = g_dev;
  SyncTexture(t);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t->gl);
  uint32_t mn = d.tss[PL_TSS_MINFILTER], mg = d.tss[PL_TSS_MAGFILTER], mp = d.tss[PL_TSS_MIPFILTER];
  GLint min = GLFilter(mn);
  if (t->levels > 1 && mp == PL_TEXF_POINT) min = min == GL_NEAREST ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
  if (t->levels > 1 && mp >= PL_TEXF_LINEAR) min = min == GL_NEAREST ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLFilter(mg));
  float an = mn == PL_TEXF_ANISOTROPIC ? static_cast<float>(std::clamp<uint32_t>(d.tss[PL_TSS_MAXANISOTROPY], 1, 16)) : 1.0f;
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, an);
  auto wrap = [](uint32_t a) -> GLint {
    switch (a) {
      case PL_TADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
      case PL_TADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
      case PL_TADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
      default: return GL_REPEAT;
    }
  };
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(d.tss[PL_TSS_ADDRESSU]));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(d.tss[PL_TSS_ADDRESSV]));
}

// ---------------------------------------------------------------------------
// Drawing

GLenum BlendFactor(uint32_t b) {
  switch (b) {
    case PL_BLEND_ZERO: return GL_ZERO;
    case PL_BLEND_SRCCOLOR: return GL_SRC_COLOR;
    case PL_BLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case PL_BLEND_SRCALPHA: return GL_SRC_ALPHA;
    case PL_BLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case PL_BLEND_DESTALPHA: return GL_DST_ALPHA;
    case PL_BLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case PL_BLEND_DESTCOLOR: return GL_DST_COLOR;
    case PL_BLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case PL_BLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
  }
}

GLenum CmpFunc(uint32_t f) {
  switch (f) {
    case PL_CMP_NEVER: return GL_NEVER;
    case PL_CMP_LESS: return GL_LESS;
    case PL_CMP_EQUAL: return GL_EQUAL;
    case PL_CMP_LESSEQUAL: return GL_LEQUAL;
    case PL_CMP_GREATER: return GL_GREATER;
    case PL_CMP_NOTEQUAL: return GL_NOTEQUAL;
    case PL_CMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

// D3D judges winding on the screen with y down. The same numbers in GL's
// window space (row 0 at the top, y up in GL's sense) mirror it: a triangle
// D3D calls clockwise is counter-clockwise for GL.
void ApplyCull() {
  uint32_t c = g_dev.rs[PL_RS_CULLMODE];
  if (c == PL_CULL_NONE) {
    glDisable(GL_CULL_FACE);
    return;
  }
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glCullFace(c == PL_CULL_CCW ? GL_BACK : GL_FRONT);
}

// False when no program could be made for the states.
bool ApplyStates(bool points) {
  Device& d = g_dev;
  const uint32_t* rs = d.rs;
  bool z = rs[PL_RS_ZENABLE] != PL_ZB_FALSE && d.tdepth;
  if (z) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CmpFunc(rs[PL_RS_ZFUNC]));
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  glDepthMask(rs[PL_RS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  if (rs[PL_RS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    glBlendFunc(BlendFactor(rs[PL_RS_SRCBLEND]), BlendFactor(rs[PL_RS_DESTBLEND]));
    GLenum eq = GL_FUNC_ADD;
    switch (rs[PL_RS_BLENDOP]) {
      case PL_BLENDOP_SUBTRACT: eq = GL_FUNC_SUBTRACT; break;
      case PL_BLENDOP_REVSUBTRACT: eq = GL_FUNC_REVERSE_SUBTRACT; break;
      case PL_BLENDOP_MIN: eq = GL_MIN; break;
      case PL_BLENDOP_MAX: eq = GL_MAX; break;
      default: break;
    }
    glBlendEquation(eq);
  } else {
    glDisable(GL_BLEND);
  }
  ApplyCull();
  // ZBIAS 0..16: each step one unit of depth resolution towards the viewer.
  if (rs[PL_RS_ZBIAS]) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glEnable(GL_POLYGON_OFFSET_LINE);
    glEnable(GL_POLYGON_OFFSET_POINT);
    glPolygonOffset(0.0f, -static_cast<float>(std::min<uint32_t>(rs[PL_RS_ZBIAS], 16)) * 2.0f);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
    glDisable(GL_POLYGON_OFFSET_POINT);
  }
  glPolygonMode(GL_FRONT_AND_BACK, rs[PL_RS_FILLMODE] == PL_FILL_POINT       ? GL_POINT
                                   : rs[PL_RS_FILLMODE] == PL_FILL_WIREFRAME ? GL_LINE
                                                                             : GL_FILL);
  // The program for this state combination.
  const uint32_t fvf = d.fvf;
  const uint32_t* tss = d.tss;
  const bool tl = fvf & PL_FVF_XYZRHW, hd = fvf & PL_FVF_DIFFUSE, hs = fvf & PL_FVF_SPECULAR;
  const bool lighting = rs[PL_RS_LIGHTING] != 0 && !tl;
  const bool reflect = !tl && tss[PL_TSS_TEXCOORDINDEX] == PL_TSS_TCI_CAMERASPACEREFLECTIONVECTOR;
  Texture* t = Get<Texture>(d.tex, K_TEX);
  uint32_t vk[V_COUNT] = {}, fk[F_COUNT] = {};
  vk[V_TL] = tl;
  vk[V_DIFFUSE] = hd;
  vk[V_SPECULAR] = hs;
  vk[V_PSIZE] = (fvf & PL_FVF_PSIZE) != 0;
  unsigned slot[8], nl = 0;  // the enabled lights in slot order
  if (lighting) {
    auto src = [&](uint32_t s) -> uint32_t {
      if (!rs[PL_RS_COLORVERTEX]) return 0;
      return s == PL_MCS_COLOR1 && hd ? 1 : s == PL_MCS_COLOR2 && hs ? 2 : 0;
    };
    vk[V_LIGHTING] = 1;
    vk[V_DSRC] = src(rs[PL_RS_DIFFUSEMATERIALSOURCE]);
    vk[V_ASRC] = src(rs[PL_RS_AMBIENTMATERIALSOURCE]);
    vk[V_ESRC] = src(rs[PL_RS_EMISSIVEMATERIALSOURCE]);
    for (unsigned i = 0; i < 8; ++i) {
      if (!d.lights[i].on || d.lights[i].l.type == 0) continue;
      if (d.lights[i].l.type != PL_LIGHT_DIRECTIONAL) vk[V_LTYPES] |= 1u << nl;
      slot[nl++] = i;
    }
    vk[V_NLIGHTS] = nl;
  }
  vk[V_NORMALIZE] = (lighting || reflect) && rs[PL_RS_NORMALIZENORMALS] != 0;
  // Table fog is evaluated per vertex over the depth like vertex fog.
  uint32_t fm = rs[PL_RS_FOGTABLEMODE] != PL_FOG_NONE ? rs[PL_RS_FOGTABLEMODE] : rs[PL_RS_FOGVERTEXMODE];
  if (tl || !rs[PL_RS_FOGENABLE] || fm > PL_FOG_LINEAR) fm = PL_FOG_NONE;
  vk[V_FOGMODE] = fm;
  vk[V_RANGEFOG] = fm != PL_FOG_NONE && rs[PL_RS_RANGEFOGENABLE] != 0;
  vk[V_REFLECT] = reflect;
  vk[V_TEXTRANS] = !tl && tss[PL_TSS_TEXTURETRANSFORMFLAGS] != PL_TTFF_DISABLE;
  vk[V_POINTSCALE] = points && !tl && rs[PL_RS_POINTSCALEENABLE] != 0;
  vk[V_POINTSIZE] = points || rs[PL_RS_FILLMODE] == PL_FILL_POINT;
  // Stage 0: operations outside 1..7 give the diffuse colour; arguments an operation does not read are left out.
  auto arg = [](uint32_t a) -> uint32_t {
    const uint32_t s = a & 15;
    return (s == PL_TA_TEXTURE || s == PL_TA_TFACTOR || s == PL_TA_SPECULAR ? s : 0) | (a & 48);
  };
  auto stage = [&](uint32_t op, uint32_t a1, uint32_t a2, uint32_t* out) {
    out[0] = op >= PL_TOP_SELECTARG1 && op <= PL_TOP_ADD ? op : 0;
    out[1] = out[0] == PL_TOP_SELECTARG1 || out[0] >= PL_TOP_MODULATE ? arg(a1) : 0;
    out[2] = out[0] >= PL_TOP_SELECTARG2 ? arg(a2) : 0;
  };
  const uint32_t cop = tss[PL_TSS_COLOROP];
  stage(cop, tss[PL_TSS_COLORARG1], tss[PL_TSS_COLORARG2], &fk[F_COP]);
  if (cop == PL_TOP_DISABLE) fk[F_COP] = PL_TOP_DISABLE;  // alpha from the diffuse colour too
  else stage(tss[PL_TSS_ALPHAOP], tss[PL_TSS_ALPHAARG1], tss[PL_TSS_ALPHAARG2], &fk[F_AOP]);
  fk[F_HAS_TEX] = t != nullptr;
  fk[F_SPRITE] = points && rs[PL_RS_POINTSPRITEENABLE] != 0;
  fk[F_SPECULAR] = rs[PL_RS_SPECULARENABLE] != 0;
  fk[F_FOG] = rs[PL_RS_FOGENABLE] != 0;
  const uint32_t af = rs[PL_RS_ALPHAFUNC];
  fk[F_AFUNC] = rs[PL_RS_ALPHATESTENABLE] && af >= PL_CMP_NEVER && af < PL_CMP_ALWAYS ? af : 0;
  const std::pair<uint64_t, uint64_t> key{PackKey(kVsFields, vk), PackKey(kFsFields, fk)};
  if (key != g_prog_key || !g_prog) {
    auto it = g_progs.find(key);
    if (it == g_progs.end()) {
      std::unique_ptr<Program> p = LinkProgram(vk, fk);
      if (!p) return false;
      it = g_progs.emplace(key, std::move(p)).first;
    }
    g_prog = it->second.get();
    g_prog_key = key;
  }
  glUseProgram(g_prog->id);

  // The values.
  float v[kUniFloats];
  auto put = [&](int u, const float* f, unsigned n) { std::memcpy(v + kOff[u], f, n * 4); };
  put(U_WORLD, d.world, 16);
  put(U_VIEW, d.view, 16);
  put(U_PROJ, d.proj, 16);
  put(U_TEX0, d.tex0, 16);
  const float vp[6] = {static_cast<float>(d.vp.x), static_cast<float>(d.vp.y), static_cast<float>(std::max(1u, d.vp.w)),
                       static_cast<float>(std::max(1u, d.vp.h)), d.vp.minz, d.vp.maxz};
  put(U_VP, vp, 4);
  put(U_VPZ, vp + 4, 2);
  const float fl[6] = {DWF(rs[PL_RS_FOGSTART]), DWF(rs[PL_RS_FOGEND]), DWF(rs[PL_RS_FOGDENSITY]),
                       DWF(rs[PL_RS_POINTSIZE]), DWF(rs[PL_RS_POINTSIZE_MIN]), DWF(rs[PL_RS_POINTSIZE_MAX])};
  for (int k = 0; k < 6; ++k) put(U_FOGSTART + k, fl + k, 1);
  const float ps[3] = {DWF(rs[PL_RS_POINTSCALE_A]), DWF(rs[PL_RS_POINTSCALE_B]), DWF(rs[PL_RS_POINTSCALE_C])};
  put(U_PSCALE, ps, 3);
  put(U_MD, d.mat.diffuse, 4);
  put(U_MA, d.mat.ambient, 4);
  put(U_ME, d.mat.emissive, 4);
  Colour4(rs[PL_RS_AMBIENT], v + kOff[U_AMBIENT]);
  for (unsigned k = 0; k < nl; ++k) {
    const pl_gfx8_light& L = d.lights[slot[k]].l;
    std::memcpy(v + kOff[U_LPOS] + k * 3, L.pos, 12);
    std::memcpy(v + kOff[U_LDIR] + k * 3, L.dir, 12);
    std::memcpy(v + kOff[U_LD] + k * 4, L.diffuse, 16);
    std::memcpy(v + kOff[U_LA] + k * 4, L.ambient, 16);
    const float att[4] = {L.att0, L.att1, L.att2, L.range};
    std::memcpy(v + kOff[U_LATT] + k * 4, att, 16);
  }
  const GLint aref = static_cast<GLint>(rs[PL_RS_ALPHAREF] & 255);
  std::memcpy(v + kOff[U_AREF], &aref, 4);
  Colour4(rs[PL_RS_TEXTUREFACTOR], v + kOff[U_TFACTOR]);
  Colour4(rs[PL_RS_FOGCOLOR], v + kOff[U_FOGCOLOR]);
  SendUniforms(g_prog, v);
  if (t) BindTexture(t);
  return true;
}

// Attribute pointers for a format at a byte offset of the bound GL buffer (its
// serial buf); left as they are when they are set so already.
void SetAttribs(uint64_t buf, uint32_t fvf, unsigned stride, size_t base) {
  Device& d = g_dev;
  if (d.attr_set && d.attr_buf == buf && d.attr_fvf == fvf && d.attr_stride == stride && d.attr_base == base) return;
  d.attr_set = true;
  d.attr_buf = buf;
  d.attr_fvf = fvf;
  d.attr_stride = stride;
  d.attr_base = base;
  size_t off = base;
  auto ptr = [&](int a, int n, GLenum type, GLboolean norm, unsigned bytes) {
    glEnableVertexAttribArray(a);
    glVertexAttribPointer(a, n, type, norm, stride, reinterpret_cast<const void*>(off));
    off += bytes;
  };
  for (int a = 0; a < 6; ++a) glDisableVertexAttribArray(a);
  if (fvf & PL_FVF_XYZRHW) ptr(A_POS, 4, GL_FLOAT, GL_FALSE, 16);
  else ptr(A_POS, 3, GL_FLOAT, GL_FALSE, 12);
  if (fvf & PL_FVF_NORMAL) ptr(A_NORMAL, 3, GL_FLOAT, GL_FALSE, 12);
  else glVertexAttrib3f(A_NORMAL, 0, 0, 0);
  if (fvf & PL_FVF_PSIZE) ptr(A_PSIZE, 1, GL_FLOAT, GL_FALSE, 4);
  if (fvf & PL_FVF_DIFFUSE) ptr(A_DIFFUSE, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
  else glVertexAttrib4f(A_DIFFUSE, 1, 1, 1, 1);
  if (fvf & PL_FVF_SPECULAR) ptr(A_SPECULAR, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
  else glVertexAttrib4f(A_SPECULAR, 0, 0, 0, 1);
  if (fvf & PL_FVF_TEX1) ptr(A_TEX, 2, GL_FLOAT, GL_FALSE, 8);
  else glVertexAttrib2f(A_TEX, 0, 0);
}

GLenum GLPrim(int pt) {
  switch (pt) {
    case PL_PT_POINTLIST: return GL_POINTS;
    case PL_PT_LINELIST: return GL_LINES;
    default: return GL_TRIANGLES;
  }
}

unsigned PrimVerts(int pt, unsigned prims) {
  switch (pt) {
    case PL_PT_POINTLIST: return prims;
    case PL_PT_LINELIST: return prims * 2;
    case PL_PT_TRIANGLELIST: return prims * 3;
    default: return 0;
  }
}

void SyncBuffer(Buffer* b, GLenum target) {
  if (!b->gl) {
    glGenBuffers(1, &b->gl);
    b->serial = ++g_buffer_serial;
  }
  glBindBuffer(target, b->gl);
  if (b->dirty) {
    glBufferData(target, b->data.size(), b->data.data(), GL_DYNAMIC_DRAW);
    b->dirty = false;
  }
}

bool Drawable() { return g_dev.open && g_dev.state == PL_GFX8_OK; }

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

// ---------------------------------------------------------------------------
// Surfaces as pixels

struct SurfRef {
  Surface* s = nullptr;
  Texture* t = nullptr;  // for levels
  unsigned w = 0, h = 0;
  uint32_t fmt = 0;
  bool gl = false;   // pixels in GL (render target or back buffer)
  GLuint fbo = 0;
  GLuint gltex = 0;
  unsigned level = 0;
};

bool Resolve(uint32_t h, SurfRef* r) {
  Surface* s = Get<Surface>(h, K_SURF);
  if (!s) return false;
  r->s = s;
  r->w = s->w;
  r->h = s->h;
  r->fmt = s->fmt;
  if (s->type == S_BACK) {
    if (!g_dev.open) return false;
    r->gl = true;
    r->fbo = g_dev.bb_fbo;
    r->gltex = g_dev.bb_tex;
    r->w = g_dev.pp.w;
    r->h = g_dev.pp.h;
    return true;
  }
  if (s->type == S_LEVEL) {
    Texture* t = Get<Texture>(s->tex, K_TEX);
    if (!t || s->level >= t->levels) return false;
    r->t = t;
    r->level = s->level;
    if (t->rt) {
      r->gl = true;
      r->gltex = t->gl;
      r->fbo = TextureFBO(t, s->level);
    }
  }
  return true;
}

uint8_t* CpuPixels(const SurfRef& r) {
  if (r.gl) return nullptr;
  if (r.t) return r.t->lv[r.level].data();
  return r.s->data.data();
}

// Reads a rectangle as ARGB, top row first.
void ReadPixels(const SurfRef& r, const pl_gfx8_rect& rc, std::vector<uint32_t>& out) {
  int w = rc.r - rc.l, h = rc.b - rc.t;
  out.assign(static_cast<size_t>(w) * h, 0);
  if (r.gl) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(rc.l, rc.t, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_FRAMEBUFFER, g_dev.fbo);
    bool a8 = r.fmt == PL_FMT_A8;
    bool noalpha = r.fmt == PL_FMT_X8R8G8B8 || r.fmt == PL_FMT_R5G6B5 || r.fmt == PL_FMT_X1R5G5B5 ||
                   r.fmt == PL_FMT_X4R4G4B4 || r.fmt == PL_FMT_R8G8B8 || r.fmt == PL_FMT_R3G3B2;
    for (size_t i = 0; i < out.size(); ++i) {
      uint32_t a = noalpha ? 255 : px[i * 4 + 3];
      out[i] = a8 ? a << 24 : Argb(a, px[i * 4], px[i * 4 + 1], px[i * 4 + 2]);
    }
    return;
  }
  const uint8_t* p = CpuPixels(r);
  unsigned bpp = BytesPP(r.fmt);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[static_cast<size_t>(y) * w + x] = Decode(r.fmt, p + (static_cast<size_t>(rc.t + y) * r.w + rc.l + x) * bpp);
}

void WritePixels(const SurfRef& r, int dx, int dy, int w, int h, const std::vector<uint32_t>& in) {
  if (r.gl) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < in.size(); ++i) {
      uint32_t c = in[i];
      px[i * 4] = (c >> 16) & 255;
      px[i * 4 + 1] = (c >> 8) & 255;
      px[i * 4 + 2] = c & 255;
      px[i * 4 + 3] = c >> 24;
    }
    glBindTexture(GL_TEXTURE_2D, r.gltex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, r.level, dx, dy, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return;
  }
  uint8_t* p = CpuPixels(r);
  unsigned bpp = BytesPP(r.fmt);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      Encode(r.fmt, in[static_cast<size_t>(y) * w + x], p + (static_cast<size_t>(dy + y) * r.w + dx + x) * bpp);
  if (r.t) r.t->dirty[r.level] = true;
}

bool RectIn(const pl_gfx8_rect& rc, unsigned w, unsigned h) {
  return rc.l >= 0 && rc.t >= 0 && rc.l < rc.r && rc.t < rc.b && static_cast<unsigned>(rc.r) <= w &&
         static_cast<unsigned>(rc.b) <= h;
}

// Resamples by area coverage (a box over the source footprint of each
// destination pixel); point sampling for PL_FILTER_POINT / NONE.
void Resample(const std::vector<uint32_t>& src, int sw, int sh, std::vector<uint32_t>& dst, int dw, int dh,
              uint32_t filter) {
  dst.assign(static_cast<size_t>(dw) * dh, 0);
  if (sw == dw && sh == dh) {
    dst = src;
    return;
  }
  double fx = static_cast<double>(sw) / dw, fy = static_cast<double>(sh) / dh;
  bool point = filter == PL_FILTER_POINT || filter == PL_FILTER_NONE;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      if (point) {
        int sx = std::min(sw - 1, static_cast<int>((x + 0.5) * fx)), sy = std::min(sh - 1, static_cast<int>((y + 0.5) * fy));
        dst[static_cast<size_t>(y) * dw + x] = src[static_cast<size_t>(sy) * sw + sx];
        continue;
      }
      double x0 = x * fx, x1 = (x + 1) * fx, y0 = y * fy, y1 = (y + 1) * fy;
      double acc[4] = {0, 0, 0, 0}, wsum = 0;
      for (int sy = static_cast<int>(y0); sy < std::min(sh, static_cast<int>(std::ceil(y1))); ++sy) {
        double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        if (wy <= 0) continue;
        for (int sx = static_cast<int>(x0); sx < std::min(sw, static_cast<int>(std::ceil(x1))); ++sx) {
          double wx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
          if (wx <= 0) continue;
          uint32_t c = src[static_cast<size_t>(sy) * sw + sx];
          double wgt = wx * wy;
          for (int k = 0; k < 4; ++k) acc[k] += wgt * ((c >> (24 - 8 * k)) & 255);
          wsum += wgt;
        }
      }
      uint32_t out = 0;
      for (int k = 0; k < 4; ++k) {
        uint32_t v = wsum > 0 ? static_cast<uint32_t>(std::lround(acc[k] / wsum)) : 0;
        out |= std::min<uint32_t>(v, 255) << (24 - 8 * k);
      }
      dst[static_cast<size_t>(y) * dw + x] = out;
    }
}

void BuildMips(Texture* t, unsigned from) {
  for (unsigned l = from + 1; l < t->levels; ++l) {
    std::vector<uint32_t> src, dst;
    SurfRef r;
    r.t = t;
    r.level = l - 1;
    r.w = t->LW(l - 1);
    r.h = t->LH(l - 1);
    r.fmt = t->fmt;
    ReadPixels(r, {0, 0, static_cast<int32_t>(r.w), static_cast<int32_t>(r.h)}, src);
    Resample(src, r.w, r.h, dst, t->LW(l), t->LH(l), PL_FILTER_BOX);
    SurfRef d = r;
    d.level = l;
    d.w = t->LW(l);
    d.h = t->LH(l);
    WritePixels(d, 0, 0, d.w, d.h, dst);
  }
}

unsigned FullChain(unsigned w, unsigned h) {
  unsigned n = 1;
  while ((w >> n) || (h >> n)) ++n;
  return n;
}

uint32_t MakeTexture(unsigned w, unsigned h, unsigned levels, uint32_t usage, uint32_t fmt, int pool) {
  if (!g_dev.open || w == 0 || h == 0 || w > 16384 || h > 16384 || !ColourFormat(fmt)) return 0;
  if (pool < PL_POOL_DEFAULT || pool > PL_POOL_SYSTEMMEM) return 0;
  bool rt = usage & PL_USAGE_RENDERTARGET;
  if (rt && pool != PL_POOL_DEFAULT) return 0;  // D3D8: render targets live in the default pool
  unsigned full = FullChain(w, h);
  if (levels == 0 || levels > full) levels = full;
  auto t = std::make_unique<Texture>();
  t->w = w;
  t->h = h;
  t->levels = levels;
  t->fmt = fmt;
  t->usage = usage;
  t->pool = pool;
  t->rt = rt;
  glGenTextures(1, &t->gl);
  glBindTexture(GL_TEXTURE_2D, t->gl);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  for (unsigned l = 0; l < levels; ++l)
    glTexImage2D(GL_TEXTURE_2D, l, GL_RGBA8, t->LW(l), t->LH(l), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  if (fmt == PL_FMT_A8) {  // D3D samples A8 as (0, 0, 0, a)
    GLint sw[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_ALPHA};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, sw);
  }
  if (!rt) {
    t->lv.resize(levels);
    t->dirty.assign(levels, true);
    for (unsigned l = 0; l < levels; ++l) t->lv[l].assign(static_cast<size_t>(t->LW(l)) * t->LH(l) * BytesPP(fmt), 0);
  }
  return NewHandle(std::move(t));
}

// ---------------------------------------------------------------------------
// BMP reading

struct Image {
  unsigned w = 0, h = 0;
  std::vector<uint32_t> px;  // ARGB, top row first
};

uint32_t Rd(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Run-length 8-bit pixel data into w * h indices (file row order, skipped
// pixels 0); false for a run, literal or move past the picture or data cut short.
bool DecodeRle8(const uint8_t* p, size_t n, int w, int h, std::vector<uint8_t>* out) {
  out->assign(static_cast<size_t>(w) * h, 0);
  size_t i = 0;
  int x = 0, y = 0;
  while (i + 2 <= n) {
    const unsigned a = p[i], b = p[i + 1];
    i += 2;
    if (a) {  // a run of a pixels of index b
      if (y >= h || x + static_cast<int>(a) > w) return false;
      std::memset(&(*out)[static_cast<size_t>(y) * w + x], static_cast<int>(b), a);
      x += static_cast<int>(a);
    } else if (b == 0) {  // end of row
      x = 0;
      ++y;
    } else if (b == 1) {  // end of picture
      return true;
    } else if (b == 2) {  // move
      if (i + 2 > n) return false;
      x += p[i];
      y += p[i + 1];
      i += 2;
      if (x > w || y > h) return false;
    } else {  // b literal indices, padded to a word
      const size_t pad = b & 1;
      if (y >= h || x + static_cast<int>(b) > w || i + b + pad > n) return false;
      std::memcpy(&(*out)[static_cast<size_t>(y) * w + x], p + i, b);
      x += static_cast<int>(b);
      i += b + pad;
    }
  }
  return false;
}

// Every offset is checked against the buffer; a damaged file is refused.
bool ReadBMP(const uint8_t* d, size_t size, Image* img) {
  if (size < 26 || d[0] != 'B' || d[1] != 'M') return false;
  uint32_t off = Rd(d + 10, 4), hs = Rd(d + 14, 4);
  int32_t w, h;
  unsigned bpp, comp = 0, used = 0;
  size_t pal_off = 14 + hs;
  unsigned pal_entry = 4;
  if (hs == 12) {
    w = static_cast<int16_t>(Rd(d + 18, 2));
    h = static_cast<int16_t>(Rd(d + 20, 2));
    bpp = Rd(d + 24, 2);
    pal_entry = 3;
  } else if (hs >= 40 && size >= 14 + static_cast<size_t>(hs)) {
    w = static_cast<int32_t>(Rd(d + 18, 4));
    h = static_cast<int32_t>(Rd(d + 22, 4));
    bpp = Rd(d + 28, 2);
    comp = Rd(d + 30, 4);
    used = Rd(d + 46, 4);
  } else {
    return false;
  }
  bool top_down = h < 0;
  if (h == INT32_MIN || w <= 0 || w > 16384) return false;
  if (top_down) h = -h;
  if (h == 0 || h > 16384) return false;
  uint32_t masks[3] = {0, 0, 0};
  if (comp == 3 && (bpp == 16 || bpp == 32)) {
    size_t mo = hs >= 52 ? 54 : pal_off;  // V4/V5 headers hold the masks, plain ones follow the header
    if (mo + 12 > size) return false;
    for (int i = 0; i < 3; ++i) masks[i] = Rd(d + mo + 4 * i, 4);
    if (hs < 52) pal_off += 12;
  } else if (comp == 1 && bpp == 8 && !top_down) {
    // run-length 8-bit, decoded below
  } else if (comp != 0) {
    return false;
  } else if (bpp == 16) {
    masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  std::vector<uint32_t> pal;
  if (bpp <= 8) {
    unsigned n = used ? std::min(used, 1u << bpp) : 1u << bpp;
    if (pal_off + static_cast<size_t>(n) * pal_entry > size) return false;
    for (unsigned i = 0; i < n; ++i) {
      const uint8_t* p = d + pal_off + i * pal_entry;
      pal.push_back(Argb(255, p[2], p[1], p[0]));
    }
  }
  if (comp == 1) {
    if (off > size) return false;
    std::vector<uint8_t> idx;
    if (!DecodeRle8(d + off, size - off, w, h, &idx)) return false;
    img->w = w;
    img->h = h;
    img->px.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)  // rows are stored bottom-up
      for (int x = 0; x < w; ++x) {
        const uint8_t i = idx[static_cast<size_t>(h - 1 - y) * w + x];
        img->px[static_cast<size_t>(y) * w + x] = i < pal.size() ? pal[i] : 0xFF000000;
      }
    return true;
  }
  size_t row = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  if (off > size || row * h > size - off) return false;
  img->w = w;
  img->h = h;
  img->px.assign(static_cast<size_t>(w) * h, 0);
  auto chan = [](uint32_t v, uint32_t m) -> uint32_t {
    if (!m) return 0;
    int sh = 0;
    while (!((m >> sh) & 1)) ++sh;
    uint32_t mm = m >> sh, x = (v & m) >> sh;
    return static_cast<uint32_t>((static_cast<uint64_t>(x) * 255 + mm / 2) / mm);
  };
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = d + off + row * (top_down ? y : h - 1 - y);
    uint32_t* o = &img->px[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      uint32_t c = 0;
      if (bpp <= 8) {
        unsigned bit = x * bpp, idx = (r[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        c = idx < pal.size() ? pal[idx] : 0xFF000000;
      } else if (bpp == 24) {
        c = Argb(255, r[x * 3 + 2], r[x * 3 + 1], r[x * 3]);
      } else {
        uint32_t v = Rd(r + x * (bpp / 8), bpp / 8);
        c = Argb(255, chan(v, masks[0]), chan(v, masks[1]), chan(v, masks[2]));
      }
      o[x] = c;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Meshes

void ConvertVertex(uint32_t sf, const uint8_t* s, uint32_t df, uint8_t* d) {
  auto layout = [](uint32_t f, int comp) -> int {  // offset of a component, -1 when absent
    int off = 0;
    const uint32_t bits[] = {PL_FVF_XYZ | PL_FVF_XYZRHW, PL_FVF_NORMAL, PL_FVF_PSIZE, PL_FVF_DIFFUSE, PL_FVF_SPECULAR, PL_FVF_TEX1};
    const int size[] = {(f & PL_FVF_XYZRHW) ? 16 : 12, 12, 4, 4, 4, 8};
    for (int i = 0; i < 6; ++i) {
      bool has = (f & bits[i]) != 0;
      if (i == comp) return has ? off : -1;
      if (has) off += size[i];
    }
    return -1;
  };
  const int size[] = {12, 12, 4, 4, 4, 8};
  for (int c = 0; c < 6; ++c) {
    int doff = layout(df, c);
    if (doff < 0) continue;
    int soff = layout(sf, c);
    if (soff >= 0) std::memcpy(d + doff, s + soff, size[c]);
    else if (c == 3) std::memset(d + doff, 0xFF, 4);  // no diffuse: white
    else std::memset(d + doff, 0, size[c]);
  }
}

void Adjacency(const Mesh* m, uint32_t* adj) {
  std::map<std::pair<uint16_t, uint16_t>, uint32_t> edges;  // directed edge -> face
  for (unsigned f = 0; f < m->faces; ++f)
    for (int e = 0; e < 3; ++e) edges.emplace(std::make_pair(m->ib[f * 3 + e], m->ib[f * 3 + (e + 1) % 3]), f);
  for (unsigned f = 0; f < m->faces; ++f)
    for (int e = 0; e < 3; ++e) {
      auto it = edges.find(std::make_pair(m->ib[f * 3 + (e + 1) % 3], m->ib[f * 3 + e]));
      adj[f * 3 + e] = it != edges.end() && it->second != f ? it->second : 0xFFFFFFFF;
    }
}

}  // namespace

// ===========================================================================
// Public functions

unsigned pl_gfx8_FormatBits(uint32_t fmt) {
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

void pl_gfx8_ConfigureAdapter(const pl_gfx8_caps* caps, uint32_t desktop_format) {
  g_caps = caps ? *caps : DefaultCaps();
  g_caps.ordinal = 0;
  g_desktop_fmt = desktop_format == PL_FMT_X8R8G8B8 ? PL_FMT_X8R8G8B8 : PL_FMT_R5G6B5;
  g_test_adapters.clear();
}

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
  if (g_init) return PL_GFX8_OK;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return PL_GFX8_FAIL;
  g_init = true;
  return PL_GFX8_OK;
}

void pl_gfx8_Shutdown(void) {
  if (!g_init) return;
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

void pl_gfx8_DestroyDevice(void) {
  Device& d = g_dev;
  if (!d.ctx) return;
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
  if (out->max_lights < 8) out->max_lights = 8;
  return PL_GFX8_OK;
}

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
  if (Surface* s = Get<Surface>(d.bb_handle, K_SURF)) {
    s->w = p.w;
    s->h = p.h;
    s->fmt = p.format;
  }
  d.state = PL_GFX8_OK;
  return PL_GFX8_OK;
}

int pl_gfx8_TestCooperativeLevel(void) { return g_dev.open ? g_dev.state : PL_GFX8_FAIL; }

void pl_gfx8_SimulateLoss(int state) {
  if (g_dev.open && (state == PL_GFX8_OK || state == PL_GFX8_LOST || state == PL_GFX8_NOTRESET)) g_dev.state = state;
}

unsigned pl_gfx8_DefaultPoolCount(void) { return CountDefault(); }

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
  glFlush();
  return PL_GFX8_OK;
}

int pl_gfx8_Clear(unsigned n, const pl_gfx8_rect* rects, uint32_t flags, uint32_t argb, float z, uint32_t stencil) {
  Device& d = g_dev;
  if (!d.open || (n && !rects)) return PL_GFX8_FAIL;
  Trace(PL_TRACE_CLEAR, flags, argb);
  if (!Drawable()) return PL_GFX8_OK;
  GLbitfield mask = 0;
  if (flags & PL_CLEAR_TARGET) {
    mask |= GL_COLOR_BUFFER_BIT;
    glClearColor(((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f, (argb >> 24) / 255.0f);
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
    int l = std::max<int>(rects[i].l, v.x), t = std::max<int>(rects[i].t, v.y);
    int r = std::min<int>(rects[i].r, v.x + v.w), b = std::min<int>(rects[i].b, v.y + v.h);
    if (l >= r || t >= b) continue;
    glScissor(l, t, r - l, b - t);
    glClear(mask);
  }
  glDisable(GL_SCISSOR_TEST);
  return PL_GFX8_OK;
}

int pl_gfx8_SetViewport(const pl_gfx8_viewport* vp) {
  Device& d = g_dev;
  if (!d.open || !vp) return PL_GFX8_FAIL;
  if (vp->w == 0 || vp->h == 0 || static_cast<uint64_t>(vp->x) + vp->w > static_cast<unsigned>(d.tw) ||
      static_cast<uint64_t>(vp->y) + vp->h > static_cast<unsigned>(d.th) || vp->minz < 0 || vp->maxz > 1 ||
      vp->minz > vp->maxz)
    return PL_GFX8_FAIL;
  Trace(PL_TRACE_VIEWPORT, (vp->x << 16) | vp->y, (vp->w << 16) | vp->h);
  d.vp = *vp;
  ApplyViewport();
  return PL_GFX8_OK;
}

void pl_gfx8_GetViewport(pl_gfx8_viewport* vp) {
  if (vp) *vp = g_dev.vp;
}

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

int pl_gfx8_DrawPrimitive(int pt, unsigned first_vertex, unsigned prims) {
  Device& d = g_dev;
  if (!d.open) return PL_GFX8_FAIL;
  Trace(PL_TRACE_DRAW, pt, prims);
  Buffer* vb = Get<Buffer>(d.vb, K_VB);
  unsigned n = PrimVerts(pt, prims);
  unsigned fs = pl_gfx8_FVFSize(d.fvf);
  if (!vb || !n || !fs || d.stride < fs || vb->locked) return PL_GFX8_FAIL;
  if ((static_cast<uint64_t>(first_vertex) + n - 1) * d.stride + fs > vb->data.size()) return PL_GFX8_FAIL;
  if (!Drawable()) return PL_GFX8_OK;
  if (!ApplyStates(pt == PL_PT_POINTLIST)) return PL_GFX8_FAIL;
  SyncBuffer(vb, GL_ARRAY_BUFFER);
  SetAttribs(vb->serial, d.fvf, d.stride, 0);
  glDrawArrays(GLPrim(pt), first_vertex, n);
  return PL_GFX8_OK;
}

int pl_gfx8_DrawIndexedPrimitive(int pt, unsigned min_index, unsigned nverts, unsigned first_index, unsigned prims) {
  Device& d = g_dev;
  if (!d.open) return PL_GFX8_FAIL;
  Trace(PL_TRACE_DRAWINDEXED, pt, prims);
  Buffer* vb = Get<Buffer>(d.vb, K_VB);
  Buffer* ib = Get<Buffer>(d.ib, K_IB);
  unsigned n = PrimVerts(pt, prims);
  unsigned fs = pl_gfx8_FVFSize(d.fvf);
  if (!vb || !ib || !n || !fs || d.stride < fs || vb->locked || ib->locked) return PL_GFX8_FAIL;
  if ((static_cast<uint64_t>(first_index) + n) * 2 > ib->data.size()) return PL_GFX8_FAIL;
  // Every index must name a vertex inside the buffer: nothing is read outside it.
  uint64_t verts = vb->data.size() >= fs ? (vb->data.size() - fs) / d.stride + 1 : 0;
  const uint16_t* idx = reinterpret_cast<const uint16_t*>(ib->data.data()) + first_index;
  for (unsigned i = 0; i < n; ++i)
    if (static_cast<uint64_t>(idx[i]) + d.base_vertex >= verts) return PL_GFX8_FAIL;
  (void)min_index;
  (void)nverts;
  if (!Drawable()) return PL_GFX8_OK;
  if (!ApplyStates(pt == PL_PT_POINTLIST)) return PL_GFX8_FAIL;
  SyncBuffer(vb, GL_ARRAY_BUFFER);
  SetAttribs(vb->serial, d.fvf, d.stride, static_cast<size_t>(d.base_vertex) * d.stride);
  SyncBuffer(ib, GL_ELEMENT_ARRAY_BUFFER);
  glDrawElements(GLPrim(pt), n, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(static_cast<size_t>(first_index) * 2));
  return PL_GFX8_OK;
}

size_t pl_gfx8_ProgramCount(void) { return g_progs.size(); }

void pl_gfx8_SetTrace(int on) {
  g_trace_on = on != 0;
  g_trace.clear();
}

size_t pl_gfx8_GetTrace(const pl_gfx8_trace** entries) {
  if (entries) *entries = g_trace.data();
  return g_trace.size();
}

// ---------------------------------------------------------------------------
// Buffers

static uint32_t MakeBuffer(Kind k, unsigned bytes, uint32_t usage, uint32_t fvf, int pool) {
  if (!g_dev.open || bytes == 0 || bytes > (256u << 20) || pool < PL_POOL_DEFAULT || pool > PL_POOL_SYSTEMMEM)
    return 0;
  auto b = std::make_unique<Buffer>(k);
  b->data.assign(bytes, 0);
  b->usage = usage;
  b->fvf = fvf;
  b->pool = pool;
  return NewHandle(std::move(b));
}

uint32_t pl_gfx8_CreateVertexBuffer(unsigned bytes, uint32_t usage, uint32_t fvf, int pool) {
  return MakeBuffer(K_VB, bytes, usage, fvf, pool);
}

uint32_t pl_gfx8_CreateIndexBuffer16(unsigned bytes, uint32_t usage, int pool) {
  return MakeBuffer(K_IB, bytes, usage, 0, pool);
}

void* pl_gfx8_Lock(uint32_t h, unsigned offset, unsigned size, uint32_t flags) {
  Obj* o = Find(h);
  if (!o || (o->kind != K_VB && o->kind != K_IB)) return nullptr;
  Buffer* b = static_cast<Buffer*>(o);
  if (b->locked || offset > b->data.size()) return nullptr;
  if (size == 0) size = static_cast<unsigned>(b->data.size() - offset);
  if (size > b->data.size() - offset) return nullptr;
  b->locked = true;
  if (!(flags & PL_LOCK_READONLY)) b->dirty = true;
  return b->data.data() + offset;
}

int pl_gfx8_Unlock(uint32_t h) {
  Obj* o = Find(h);
  if (!o || (o->kind != K_VB && o->kind != K_IB)) return PL_GFX8_FAIL;
  Buffer* b = static_cast<Buffer*>(o);
  if (!b->locked) return PL_GFX8_FAIL;
  b->locked = false;
  return PL_GFX8_OK;
}

// ---------------------------------------------------------------------------
// Textures and surfaces

uint32_t pl_gfx8_CreateTexture(unsigned w, unsigned h, unsigned levels, uint32_t usage, uint32_t fmt, int pool) {
  if (w > g_caps.max_tex_w || h > g_caps.max_tex_h) return 0;
  return MakeTexture(w, h, levels, usage, fmt, pool);
}

uint32_t pl_gfx8_CreateTextureFromFileInMemory(const void* data, size_t size, unsigned w, unsigned h, unsigned levels,
                                               uint32_t usage, uint32_t fmt, int pool, uint32_t filter,
                                               uint32_t mip_filter, uint32_t colorkey) {
  (void)mip_filter;
  if (!g_dev.open || !data) return 0;
  Image img;
  if (!ReadBMP(static_cast<const uint8_t*>(data), size, &img)) return 0;
  if (colorkey)
    for (uint32_t& c : img.px)
      if (c == colorkey) c = 0;  // keyed before any resize, so edges blend to transparent black
  if (w == 0 || w == PL_DEFAULT_SIZE) w = img.w;
  if (h == 0 || h == PL_DEFAULT_SIZE) h = img.h;
  if (g_caps.texture_caps & PL_PTEXTURECAPS_POW2) {
    unsigned p = 1;
    while (p < w) p <<= 1;
    w = p;
    for (p = 1; p < h; p <<= 1) {}
    h = p;
  }
  if (g_caps.texture_caps & PL_PTEXTURECAPS_SQUAREONLY) w = h = std::max(w, h);
  w = std::min(w, g_caps.max_tex_w);
  h = std::min(h, g_caps.max_tex_h);
  if (levels == PL_DEFAULT_SIZE) levels = 0;
  if (fmt == PL_FMT_UNKNOWN) fmt = PL_FMT_A8R8G8B8;
  if (usage & PL_USAGE_RENDERTARGET) return 0;
  uint32_t t = MakeTexture(w, h, levels, usage, fmt, pool);
  Texture* tex = Get<Texture>(t, K_TEX);
  if (!tex) return 0;
  std::vector<uint32_t> px;
  Resample(img.px, img.w, img.h, px, w, h, filter);
  SurfRef r;
  r.t = tex;
  r.w = w;
  r.h = h;
  r.fmt = fmt;
  WritePixels(r, 0, 0, w, h, px);
  BuildMips(tex, 0);
  return t;
}

int pl_gfx8_FilterTexture(uint32_t h, uint32_t filter) {
  (void)filter;
  Texture* t = Get<Texture>(h, K_TEX);
  if (!t || t->locks) return PL_GFX8_FAIL;
  if (t->rt) {
    glBindTexture(GL_TEXTURE_2D, t->gl);
    glGenerateMipmap(GL_TEXTURE_2D);
    return PL_GFX8_OK;
  }
  BuildMips(t, 0);
  return PL_GFX8_OK;
}

int pl_gfx8_PreLoad(uint32_t h) {
  Texture* t = Get<Texture>(h, K_TEX);
  if (!t) return PL_GFX8_FAIL;
  SyncTexture(t);
  return PL_GFX8_OK;
}

int pl_gfx8_TextureDesc(uint32_t h, unsigned* w, unsigned* hh, unsigned* levels, uint32_t* fmt) {
  Texture* t = Get<Texture>(h, K_TEX);
  if (!t) return PL_GFX8_FAIL;
  if (w) *w = t->w;
  if (hh) *hh = t->h;
  if (levels) *levels = t->levels;
  if (fmt) *fmt = t->fmt;
  return PL_GFX8_OK;
}

uint32_t pl_gfx8_GetSurfaceLevel(uint32_t tex, unsigned level) {
  Texture* t = Get<Texture>(tex, K_TEX);
  if (!t || level >= t->levels) return 0;
  auto s = std::make_unique<Surface>();
  s->type = S_LEVEL;
  s->tex = tex;
  s->level = level;
  s->w = t->LW(level);
  s->h = t->LH(level);
  s->fmt = t->fmt;
  return NewHandle(std::move(s));
}

uint32_t pl_gfx8_GetBackBuffer(void) { return g_dev.open ? g_dev.bb_handle : 0; }

uint32_t pl_gfx8_CreateImageSurface(unsigned w, unsigned h, uint32_t fmt) {
  if (!g_dev.open || w == 0 || h == 0 || w > 16384 || h > 16384 || !ColourFormat(fmt)) return 0;
  auto s = std::make_unique<Surface>();
  s->type = S_IMAGE;
  s->w = w;
  s->h = h;
  s->fmt = fmt;
  s->pool = PL_POOL_SYSTEMMEM;
  s->data.assign(static_cast<size_t>(w) * h * BytesPP(fmt), 0);
  return NewHandle(std::move(s));
}

int pl_gfx8_SurfaceDesc(uint32_t h, unsigned* w, unsigned* hh, uint32_t* fmt) {
  SurfRef r;
  if (!Resolve(h, &r)) return PL_GFX8_FAIL;
  if (w) *w = r.w;
  if (hh) *hh = r.h;
  if (fmt) *fmt = r.fmt;
  return PL_GFX8_OK;
}

void* pl_gfx8_LockRect(uint32_t h, int* pitch, uint32_t flags) {
  (void)flags;
  SurfRef r;
  if (!Resolve(h, &r) || r.gl || r.s->locked) return nullptr;  // render targets and the back buffer are not lockable
  r.s->locked = true;
  if (r.t) {
    ++r.t->locks;
    r.t->dirty[r.level] = true;
  }
  if (pitch) *pitch = static_cast<int>(r.w * BytesPP(r.fmt));
  return CpuPixels(r);
}

int pl_gfx8_UnlockRect(uint32_t h) {
  SurfRef r;
  if (!Resolve(h, &r) || !r.s->locked) return PL_GFX8_FAIL;
  r.s->locked = false;
  if (r.t && r.t->locks > 0) --r.t->locks;
  return PL_GFX8_OK;
}

int pl_gfx8_CopyRects(uint32_t src, const pl_gfx8_rect* rect, uint32_t dst, int dx, int dy) {
  SurfRef s, d;
  if (!Resolve(src, &s) || !Resolve(dst, &d) || s.s->locked || d.s->locked) return PL_GFX8_FAIL;
  pl_gfx8_rect rc = rect ? *rect : pl_gfx8_rect{0, 0, static_cast<int32_t>(s.w), static_cast<int32_t>(s.h)};
  if (!RectIn(rc, s.w, s.h)) return PL_GFX8_FAIL;
  int w = rc.r - rc.l, h = rc.b - rc.t;
  if (dx < 0 || dy < 0 || static_cast<unsigned>(dx + w) > d.w || static_cast<unsigned>(dy + h) > d.h) return PL_GFX8_FAIL;
  std::vector<uint32_t> px;
  ReadPixels(s, rc, px);
  WritePixels(d, dx, dy, w, h, px);
  return PL_GFX8_OK;
}

int pl_gfx8_LoadSurfaceFromSurface(uint32_t dst, const pl_gfx8_rect* drect, uint32_t src, const pl_gfx8_rect* srect,
                                   uint32_t filter, uint32_t colorkey) {
  SurfRef s, d;
  if (!Resolve(src, &s) || !Resolve(dst, &d) || s.s->locked || d.s->locked) return PL_GFX8_FAIL;
  pl_gfx8_rect sr = srect ? *srect : pl_gfx8_rect{0, 0, static_cast<int32_t>(s.w), static_cast<int32_t>(s.h)};
  pl_gfx8_rect dr = drect ? *drect : pl_gfx8_rect{0, 0, static_cast<int32_t>(d.w), static_cast<int32_t>(d.h)};
  if (!RectIn(sr, s.w, s.h) || !RectIn(dr, d.w, d.h)) return PL_GFX8_FAIL;
  std::vector<uint32_t> px, out;
  ReadPixels(s, sr, px);
  if (colorkey)
    for (uint32_t& c : px)
      if (c == colorkey) c = 0;
  Resample(px, sr.r - sr.l, sr.b - sr.t, out, dr.r - dr.l, dr.b - dr.t, filter);
  WritePixels(d, dr.l, dr.t, dr.r - dr.l, dr.b - dr.t, out);
  return PL_GFX8_OK;
}

int pl_gfx8_ReadSurface(uint32_t h, uint32_t* argb, size_t count) {
  SurfRef r;
  if (!Resolve(h, &r) || !argb || count < static_cast<size_t>(r.w) * r.h) return PL_GFX8_FAIL;
  std::vector<uint32_t> px;
  ReadPixels(r, {0, 0, static_cast<int32_t>(r.w), static_cast<int32_t>(r.h)}, px);
  std::memcpy(argb, px.data(), px.size() * 4);
  return PL_GFX8_OK;
}

int pl_gfx8_SaveSurfaceBMP(uint32_t h, const char* real_path) {
  SurfRef r;
  if (!Resolve(h, &r) || !real_path) return PL_GFX8_FAIL;
  std::vector<uint32_t> px;
  ReadPixels(r, {0, 0, static_cast<int32_t>(r.w), static_cast<int32_t>(r.h)}, px);
  size_t row = (static_cast<size_t>(r.w) * 3 + 3) & ~static_cast<size_t>(3);
  std::vector<uint8_t> f(54 + row * r.h, 0);
  auto wr = [&](size_t o, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[o + i] = (v >> (8 * i)) & 255;
  };
  f[0] = 'B';
  f[1] = 'M';
  wr(2, static_cast<uint32_t>(f.size()), 4);
  wr(10, 54, 4);
  wr(14, 40, 4);
  wr(18, r.w, 4);
  wr(22, r.h, 4);
  wr(26, 1, 2);
  wr(28, 24, 2);
  wr(34, static_cast<uint32_t>(row * r.h), 4);
  for (unsigned y = 0; y < r.h; ++y)
    for (unsigned x = 0; x < r.w; ++x) {
      uint32_t c = px[static_cast<size_t>(r.h - 1 - y) * r.w + x];
      wr(54 + y * row + x * 3, c & 0xFFFFFF, 3);
    }
  FILE* fp = std::fopen(real_path, "wb");
  if (!fp) return PL_GFX8_FAIL;
  bool ok = std::fwrite(f.data(), 1, f.size(), fp) == f.size();
  ok = std::fclose(fp) == 0 && ok;
  return ok ? PL_GFX8_OK : PL_GFX8_FAIL;
}

// ---------------------------------------------------------------------------
// Render-to-surface

uint32_t pl_gfx8_CreateRenderToSurface(unsigned w, unsigned h, uint32_t fmt) {
  if (!g_dev.open || w == 0 || h == 0 || !ColourFormat(fmt)) return 0;
  auto r = std::make_unique<RTS>();
  r->w = w;
  r->h = h;
  r->fmt = fmt;
  r->pool = PL_POOL_DEFAULT;
  return NewHandle(std::move(r));
}

int pl_gfx8_RTSBegin(uint32_t h, uint32_t surface, const pl_gfx8_viewport* vp) {
  RTS* r = Get<RTS>(h, K_RTS);
  SurfRef s;
  if (!r || r->lost || r->active || !Resolve(surface, &s) || !s.gl || g_dev.in_scene) return PL_GFX8_FAIL;
  if (g_dev.state != PL_GFX8_OK) return PL_GFX8_FAIL;
  r->saved_fbo = g_dev.fbo;
  r->saved_w = g_dev.tw;
  r->saved_h = g_dev.th;
  r->saved_depth = g_dev.tdepth;
  r->saved_vp = g_dev.vp;
  bool back = s.fbo == g_dev.bb_fbo;
  BindTarget(s.fbo, s.w, s.h, back);
  pl_gfx8_viewport v = vp ? *vp : pl_gfx8_viewport{0, 0, s.w, s.h, 0.0f, 1.0f};
  if (pl_gfx8_SetViewport(&v) != PL_GFX8_OK) {
    BindTarget(r->saved_fbo, r->saved_w, r->saved_h, r->saved_depth);
    g_dev.vp = r->saved_vp;
    ApplyViewport();
    return PL_GFX8_FAIL;
  }
  r->active = true;
  g_dev.in_scene = true;
  return PL_GFX8_OK;
}

int pl_gfx8_RTSEnd(uint32_t h) {
  RTS* r = Get<RTS>(h, K_RTS);
  if (!r || !r->active) return PL_GFX8_FAIL;
  r->active = false;
  g_dev.in_scene = false;
  glFlush();
  BindTarget(r->saved_fbo, r->saved_w, r->saved_h, r->saved_depth);
  g_dev.vp = r->saved_vp;
  ApplyViewport();
  return PL_GFX8_OK;
}

// ---------------------------------------------------------------------------
// Meshes

uint32_t pl_gfx8_CreateMeshFVF(unsigned faces, unsigned verts, uint32_t options, uint32_t fvf) {
  unsigned stride = pl_gfx8_FVFSize(fvf);
  if (!g_dev.open || !stride || faces == 0 || verts == 0 || verts > 65536 || faces > (1u << 22)) return 0;
  auto m = std::make_unique<Mesh>();
  m->faces = faces;
  m->verts = verts;
  m->fvf = fvf;
  m->stride = stride;
  m->options = options;
  m->pool = (options & PL_MESH_VB_MANAGED)     ? PL_POOL_MANAGED
            : (options & PL_MESH_VB_SYSTEMMEM) ? PL_POOL_SYSTEMMEM
                                               : PL_POOL_DEFAULT;
  m->vb.assign(static_cast<size_t>(verts) * stride, 0);
  m->ib.assign(static_cast<size_t>(faces) * 3, 0);
  m->attr.assign(faces, 0);
  return NewHandle(std::move(m));
}

int pl_gfx8_MeshDesc(uint32_t h, unsigned* faces, unsigned* verts, uint32_t* fvf) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m) return PL_GFX8_FAIL;
  if (faces) *faces = m->faces;
  if (verts) *verts = m->verts;
  if (fvf) *fvf = m->fvf;
  return PL_GFX8_OK;
}

void* pl_gfx8_MeshLockVB(uint32_t h, uint32_t flags) {
  (void)flags;
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m) return nullptr;
  m->locked = m->dirty = true;
  return m->vb.data();
}

uint16_t* pl_gfx8_MeshLockIB(uint32_t h, uint32_t flags) {
  (void)flags;
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m) return nullptr;
  m->locked = m->dirty = true;
  return m->ib.data();
}

uint32_t* pl_gfx8_MeshLockAttr(uint32_t h, uint32_t flags) {
  (void)flags;
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m) return nullptr;
  m->locked = true;
  return m->attr.data();
}

int pl_gfx8_MeshUnlock(uint32_t h) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m) return PL_GFX8_FAIL;
  m->locked = false;
  return PL_GFX8_OK;
}

static bool MeshIndicesValid(const Mesh* m) {
  for (uint16_t i : m->ib)
    if (i >= m->verts) return false;
  return true;
}

int pl_gfx8_MeshGenerateAdjacency(uint32_t h, uint32_t* adj) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m || !adj || m->locked || !MeshIndicesValid(m)) return PL_GFX8_FAIL;
  Adjacency(m, adj);
  return PL_GFX8_OK;
}

int pl_gfx8_MeshWeld(uint32_t h, uint32_t* adj) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m || m->locked || !MeshIndicesValid(m)) return PL_GFX8_FAIL;
  // Bit-identical vertices map onto the first of them; used ones are kept in order.
  std::map<std::vector<uint8_t>, uint16_t> seen;
  std::vector<uint16_t> remap(m->verts);
  std::vector<uint8_t> nvb;
  std::vector<bool> used(m->verts, false);
  for (uint16_t i : m->ib) used[i] = true;
  unsigned n = 0;
  for (unsigned v = 0; v < m->verts; ++v) {
    if (!used[v]) continue;
    std::vector<uint8_t> key(m->vb.begin() + static_cast<size_t>(v) * m->stride,
                             m->vb.begin() + static_cast<size_t>(v + 1) * m->stride);
    auto it = seen.find(key);
    if (it != seen.end()) {
      remap[v] = it->second;
      continue;
    }
    remap[v] = static_cast<uint16_t>(n);
    seen.emplace(key, static_cast<uint16_t>(n));
    nvb.insert(nvb.end(), key.begin(), key.end());
    ++n;
  }
  for (uint16_t& i : m->ib) i = remap[i];
  m->vb = std::move(nvb);
  m->verts = n;
  m->dirty = true;
  if (adj) Adjacency(m, adj);
  return PL_GFX8_OK;
}

int pl_gfx8_MeshOptimizeInplace(uint32_t h, uint32_t flags, const uint32_t* adj_in, uint32_t* adj_out) {
  (void)adj_in;
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m || m->locked || !MeshIndicesValid(m)) return PL_GFX8_FAIL;
  if (flags & (PL_MESHOPT_ATTRSORT | PL_MESHOPT_VERTEXCACHE)) {
    std::vector<uint32_t> order(m->faces);
    for (unsigned f = 0; f < m->faces; ++f) order[f] = f;
    std::stable_sort(order.begin(), order.end(), [m](uint32_t a, uint32_t b) { return m->attr[a] < m->attr[b]; });
    std::vector<uint16_t> ib(m->ib.size());
    std::vector<uint32_t> at(m->faces);
    for (unsigned f = 0; f < m->faces; ++f) {
      for (int k = 0; k < 3; ++k) ib[f * 3 + k] = m->ib[order[f] * 3 + k];
      at[f] = m->attr[order[f]];
    }
    m->ib = std::move(ib);
    m->attr = std::move(at);
  }
  if (flags & (PL_MESHOPT_VERTEXCACHE | PL_MESHOPT_COMPACT)) {  // vertices in first-use order, unused ones dropped
    std::vector<int> remap(m->verts, -1);
    std::vector<uint8_t> nvb;
    unsigned n = 0;
    for (uint16_t& i : m->ib) {
      if (remap[i] < 0) {
        remap[i] = static_cast<int>(n++);
        nvb.insert(nvb.end(), m->vb.begin() + static_cast<size_t>(i) * m->stride,
                   m->vb.begin() + static_cast<size_t>(i + 1) * m->stride);
      }
      i = static_cast<uint16_t>(remap[i]);
    }
    m->vb = std::move(nvb);
    m->verts = n;
  }
  m->dirty = true;
  if (adj_out) Adjacency(m, adj_out);
  return PL_GFX8_OK;
}

uint32_t pl_gfx8_MeshClone(uint32_t h, uint32_t options, uint32_t fvf) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m || m->locked) return 0;
  uint32_t c = pl_gfx8_CreateMeshFVF(m->faces, m->verts, options, fvf);
  Mesh* n = Get<Mesh>(c, K_MESH);
  if (!n) return 0;
  m = Get<Mesh>(h, K_MESH);  // the table may have grown
  for (unsigned v = 0; v < m->verts; ++v)
    ConvertVertex(m->fvf, &m->vb[static_cast<size_t>(v) * m->stride], fvf, &n->vb[static_cast<size_t>(v) * n->stride]);
  n->ib = m->ib;
  n->attr = m->attr;
  return c;
}

int pl_gfx8_MeshDrawSubset(uint32_t h, uint32_t attr) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m || m->locked || !g_dev.open) return PL_GFX8_FAIL;
  if (m->dirty && !MeshIndicesValid(m)) return PL_GFX8_FAIL;
  if (!Drawable()) return PL_GFX8_OK;
  Device& d = g_dev;
  uint32_t fvf_saved = d.fvf;
  d.fvf = m->fvf;
  const bool ready = ApplyStates(false);
  d.fvf = fvf_saved;
  if (!ready) return PL_GFX8_FAIL;
  if (!m->glvb) {
    glGenBuffers(1, &m->glvb);
    m->serial = ++g_buffer_serial;
  }
  if (!m->glib) glGenBuffers(1, &m->glib);
  glBindBuffer(GL_ARRAY_BUFFER, m->glvb);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m->glib);
  if (m->dirty) {
    glBufferData(GL_ARRAY_BUFFER, m->vb.size(), m->vb.data(), GL_STATIC_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, m->ib.size() * 2, m->ib.data(), GL_STATIC_DRAW);
    m->dirty = false;
  }
  SetAttribs(m->serial, m->fvf, m->stride, 0);
  // Runs of faces with this attribute (one run after an attribute sort).
  unsigned f = 0;
  while (f < m->faces) {
    if (m->attr[f] != attr) {
      ++f;
      continue;
    }
    unsigned e = f;
    while (e < m->faces && m->attr[e] == attr) ++e;
    glDrawElements(GL_TRIANGLES, (e - f) * 3, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(static_cast<size_t>(f) * 6));
    f = e;
  }
  return PL_GFX8_OK;
}

// ---------------------------------------------------------------------------
// Release and notifications

int pl_gfx8_Release(uint32_t h) {
  Obj* o = Find(h);
  if (!o) return PL_GFX8_FAIL;
  if (h == g_dev.bb_handle) return PL_GFX8_OK;  // borrowed
  if (o->kind == K_RTS && static_cast<RTS*>(o)->active) pl_gfx8_RTSEnd(h);
  if (g_dev.tex == h) g_dev.tex = 0;
  if (g_dev.vb == h) g_dev.vb = 0;
  if (g_dev.ib == h) g_dev.ib = 0;
  FreeHandle(h);
  return PL_GFX8_OK;
}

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
  r->lost = false;
  return PL_GFX8_OK;
}

// ---------------------------------------------------------------------------
// Debug font: one line of a TrueType font through FreeType, drawn as one
// textured quad with the device's own pipeline; the caller's states stay.

namespace {

struct Font : Obj {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  bool lost = false;
  Font() : Obj(K_FONT) {}
  ~Font() override {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

bool FontLost(const Obj* o) { return static_cast<const Font*>(o)->lost; }

int FontNotify(uint32_t h, bool lost) {
  Font* f = Get<Font>(h, K_FONT);
  if (!f) return PL_GFX8_FAIL;
  f->lost = lost;
  return PL_GFX8_OK;
}

}  // namespace

uint32_t pl_gfx8_CreateFont(const char* ttf_path, unsigned pixel_height) {
  if (!g_dev.open || !ttf_path || pixel_height == 0 || pixel_height > 256) return 0;
  auto f = std::make_unique<Font>();
  if (FT_Init_FreeType(&f->lib) != 0) return 0;
  if (FT_New_Face(f->lib, ttf_path, 0, &f->face) != 0) return 0;
  if (FT_Set_Pixel_Sizes(f->face, 0, pixel_height) != 0) return 0;
  return NewHandle(std::move(f));
}

int pl_gfx8_DrawText(uint32_t font, const char* text, const pl_gfx8_rect* rect, uint32_t argb) {
  Font* f = Get<Font>(font, K_FONT);
  if (!f || f->lost || !text || !rect || !g_dev.open) return 0;
  const FT_Size_Metrics& m = f->face->size->metrics;
  const int ascent = static_cast<int>((m.ascender + 63) >> 6);
  const int line = std::max(1, static_cast<int>((m.height + 63) >> 6));
  const int64_t rw = static_cast<int64_t>(rect->r) - rect->l, rh = static_cast<int64_t>(rect->b) - rect->t;
  const int w = static_cast<int>(std::min<int64_t>(rw, 8192)), h = static_cast<int>(std::min<int64_t>(rh, line));
  if (!Drawable() || w <= 0 || h <= 0 || !*text) return line;

  // Coverage of the line, clipped to the rectangle.
  std::vector<uint8_t> cov(static_cast<size_t>(w) * h, 0);
  int pen = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && pen < w; ++p) {
    if (FT_Load_Char(f->face, *p, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = f->face->glyph;
    const FT_Bitmap& b = g->bitmap;
    if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (unsigned row = 0; row < b.rows; ++row) {
        const int y = ascent - g->bitmap_top + static_cast<int>(row);
        if (y < 0 || y >= h) continue;
        for (unsigned col = 0; col < b.width; ++col) {
          const int x = pen + g->bitmap_left + static_cast<int>(col);
          if (x < 0 || x >= w) continue;
          uint8_t& c = cov[static_cast<size_t>(y) * w + x];
          c = std::max(c, b.buffer[static_cast<ptrdiff_t>(row) * b.pitch + col]);
        }
      }
    }
    pen += static_cast<int>(g->advance.x >> 6);
  }

  Device& d = g_dev;
  const uint32_t tex = MakeTexture(w, h, 1, 0, PL_FMT_A8R8G8B8, PL_POOL_MANAGED);
  Texture* t = Get<Texture>(tex, K_TEX);
  if (!t) return 0;
  const uint32_t alpha = argb >> 24, rgb = argb & 0xFFFFFF;
  for (size_t i = 0; i < cov.size(); ++i) {
    const uint32_t px = ((cov[i] * alpha + 127) / 255) << 24 | rgb;
    std::memcpy(&t->lv[0][i * 4], &px, 4);
  }
  t->dirty[0] = true;

  struct V { float x, y, z, rhw; uint32_t c; float u, v; };
  const float x0 = rect->l - 0.5f, y0 = rect->t - 0.5f, x1 = x0 + w, y1 = y0 + h;
  const V q[6] = {{x0, y0, 0, 1, 0xFFFFFFFF, 0, 0}, {x1, y0, 0, 1, 0xFFFFFFFF, 1, 0}, {x0, y1, 0, 1, 0xFFFFFFFF, 0, 1},
                  {x0, y1, 0, 1, 0xFFFFFFFF, 0, 1}, {x1, y0, 0, 1, 0xFFFFFFFF, 1, 0}, {x1, y1, 0, 1, 0xFFFFFFFF, 1, 1}};
  constexpr uint32_t kFVF = PL_FVF_XYZRHW | PL_FVF_DIFFUSE | PL_FVF_TEX1;
  const uint32_t vb = pl_gfx8_CreateVertexBuffer(sizeof q, PL_USAGE_WRITEONLY, kFVF, PL_POOL_MANAGED);
  Buffer* buf = Get<Buffer>(vb, K_VB);
  if (!buf) {
    FreeHandle(tex);
    return 0;
  }
  std::memcpy(buf->data.data(), q, sizeof q);
  buf->dirty = true;

  // The caller's states come back afterwards; the trace does not see the text.
  uint32_t rs[PL_RS_COUNT], tss[PL_TSS_COUNT];
  std::memcpy(rs, d.rs, sizeof rs);
  std::memcpy(tss, d.tss, sizeof tss);
  const uint32_t s_tex = d.tex, s_fvf = d.fvf, s_vb = d.vb;
  const unsigned s_stride = d.stride;
  const bool trace = g_trace_on;
  g_trace_on = false;
  d.rs[PL_RS_ZENABLE] = PL_ZB_FALSE;
  d.rs[PL_RS_ZWRITEENABLE] = 0;
  d.rs[PL_RS_ALPHABLENDENABLE] = 1;
  d.rs[PL_RS_SRCBLEND] = PL_BLEND_SRCALPHA;
  d.rs[PL_RS_DESTBLEND] = PL_BLEND_INVSRCALPHA;
  d.rs[PL_RS_BLENDOP] = PL_BLENDOP_ADD;
  d.rs[PL_RS_ALPHATESTENABLE] = 0;
  d.rs[PL_RS_CULLMODE] = PL_CULL_NONE;
  d.rs[PL_RS_FOGENABLE] = 0;
  d.rs[PL_RS_SPECULARENABLE] = 0;
  d.rs[PL_RS_FILLMODE] = PL_FILL_SOLID;
  d.rs[PL_RS_ZBIAS] = 0;
  d.tss[PL_TSS_COLOROP] = PL_TOP_SELECTARG1;
  d.tss[PL_TSS_COLORARG1] = PL_TA_TEXTURE;
  d.tss[PL_TSS_ALPHAOP] = PL_TOP_SELECTARG1;
  d.tss[PL_TSS_ALPHAARG1] = PL_TA_TEXTURE;
  d.tss[PL_TSS_ADDRESSU] = d.tss[PL_TSS_ADDRESSV] = PL_TADDRESS_CLAMP;
  d.tss[PL_TSS_MAGFILTER] = d.tss[PL_TSS_MINFILTER] = PL_TEXF_POINT;
  d.tss[PL_TSS_MIPFILTER] = PL_TEXF_NONE;
  d.tss[PL_TSS_TEXCOORDINDEX] = 0;
  d.tss[PL_TSS_TEXTURETRANSFORMFLAGS] = PL_TTFF_DISABLE;
  d.tex = tex;
  d.fvf = kFVF;
  d.vb = vb;
  d.stride = sizeof(V);
  const int r = pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, 0, 2);
  std::memcpy(d.rs, rs, sizeof rs);
  std::memcpy(d.tss, tss, sizeof tss);
  d.tex = s_tex;
  d.fvf = s_fvf;
  d.vb = s_vb;
  d.stride = s_stride;
  g_trace_on = trace;
  FreeHandle(vb);
  FreeHandle(tex);
  return r == PL_GFX8_OK ? line : 0;
}
