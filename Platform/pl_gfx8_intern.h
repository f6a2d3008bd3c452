// Shared by the pl_gfx8 source files only: the object table, the device
// state and the helpers one file offers the others. Not for other modules.
//   pl_gfx8.cpp         device, adapters, states, present and reset, handles
//   pl_gfx8_shader.cpp  the generated and cached shader programs, draw states
//   pl_gfx8_tex.cpp     pixel formats, textures, surfaces, render-to-surface, BMP
//   pl_gfx8_draw.cpp    vertex and index buffers, meshes, draws, debug font
#pragma once
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pl_gfx8.h"

namespace pl_gfx8_intern {

// ---------------------------------------------------------------------------
// Formats (pl_gfx8_tex.cpp)

unsigned BytesPP(uint32_t f);
bool ColourFormat(uint32_t f);

// ---------------------------------------------------------------------------
// Objects and handles (pl_gfx8.cpp)

enum Kind : uint8_t { K_VB = 1, K_IB, K_TEX, K_SURF, K_RTS, K_MESH, K_FONT };
struct Obj;
bool FontLost(const Obj* o);  // the debug font (pl_gfx8_draw.cpp)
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

uint32_t NewHandle(std::unique_ptr<Obj> o);
Obj* Find(uint32_t h);

template <class T>
T* Get(uint32_t h, Kind k) {
  Obj* o = Find(h);
  return o && o->kind == k ? static_cast<T*>(o) : nullptr;
}

void FreeHandle(uint32_t h);

// ---------------------------------------------------------------------------
// Adapter and device state (pl_gfx8.cpp)

extern pl_gfx8_caps g_caps;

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
extern Device g_dev;
extern bool g_trace_on;

void Trace(uint32_t call, uint32_t a, uint32_t b);
uint32_t FDW(float f);
float DWF(uint32_t v);

// Targets.
void BindTarget(GLuint fbo, int w, int h, bool depth);
void ApplyViewport();
// The device is open and not lost.
bool Drawable();

// ---------------------------------------------------------------------------
// The shaders (pl_gfx8_shader.cpp)

// Attribute locations of every program.
enum { A_POS = 0, A_NORMAL, A_PSIZE, A_DIFFUSE, A_SPECULAR, A_TEX };
// False when no program could be made for the states.
bool ApplyStates(bool points);
void DropPrograms();

// ---------------------------------------------------------------------------
// Textures (pl_gfx8_tex.cpp)

void BindTexture(Texture* t);
uint32_t MakeTexture(unsigned w, unsigned h, unsigned levels, uint32_t usage, uint32_t fmt, int pool);

}  // namespace pl_gfx8_intern
