// Textures and surfaces of the Direct3D 8 layer: pixel formats, CPU copies
// and their upload, copies and resampling, render-to-surface, BMP files;
// see pl_gfx8.cpp.
#include "pl_gfx8.h"
#include "pl_gfx8_intern.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace pl_gfx8_intern {

// ---------------------------------------------------------------------------
// Formats

unsigned BytesPP(uint32_t f) {
  // Size of one pixel in the CPU copy, which is why the DXT formats count 4 bytes: they are held
  // uncompressed as A8R8G8B8. 0 marks a format this layer does not handle, and ColourFormat relies
  // on that.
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

namespace {

// Widens so that 0 stays 0 and the channel's maximum becomes 255, mostly by repeating the high
// bits below: 5-bit 31 gives 248 | 7 = 255 and 16 gives 128 | 4 = 132. Ten bits lose their lowest
// two. v must already be masked to its width.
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

// Does not mask, so each channel must be 0..255 or it spills into its neighbour.
inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// One stored pixel to 0xAARRGGBB, the common form that copies, resampling and uploads work in.
// Formats without alpha come out opaque. The R5G6B5 bytes 00 F8 form 0xF800 and give 0xFFFF0000,
// pure red.
uint32_t Decode(uint32_t f, const uint8_t* p) {
  uint32_t v16 = 0;
  // Read just for two-byte formats: with a one-byte format the second byte could lie past the end
  // of the buffer.
  if (BytesPP(f) == 2) v16 = p[0] | (p[1] << 8);
  switch (f) {
    case PL_FMT_R8G8B8: return Argb(255, p[2], p[1], p[0]);
    case PL_FMT_A8R8G8B8: case PL_FMT_DXT1: case PL_FMT_DXT3: case PL_FMT_DXT5:
      return Argb(p[3], p[2], p[1], p[0]);
    case PL_FMT_X8R8G8B8: return Argb(255, p[2], p[1], p[0]);
    // Red sits in the lowest ten bits here, the reverse of the other formats.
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
    // Colour is black, matching the swizzle MakeTexture sets for sampling.
    case PL_FMT_A8: return static_cast<uint32_t>(p[0]) << 24;
    default: return 0;
  }
}

// The reverse of Decode. Narrow channels keep their high bits without rounding, so a 5-bit channel
// that went through Decode returns unchanged: 16 becomes 132, and 132 >> 3 is 16. Unused bits are
// not preserved: X8R8G8B8 gets 255 in its spare byte, the 16-bit X formats get zeros.
void Encode(uint32_t f, uint32_t c, uint8_t* p) {
  uint32_t a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
  uint32_t v16 = 0;
  switch (f) {
    case PL_FMT_R8G8B8: p[0] = b; p[1] = g; p[2] = r; return;
    case PL_FMT_A8R8G8B8: case PL_FMT_DXT1: case PL_FMT_DXT3: case PL_FMT_DXT5:
      p[0] = b; p[1] = g; p[2] = r; p[3] = a; return;
    case PL_FMT_X8R8G8B8: p[0] = b; p[1] = g; p[2] = r; p[3] = 255; return;
    case PL_FMT_A2B10G10R10: {
      // Eight bits to ten by repeating the top two: 255 becomes 1020 | 3 = 1023.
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

}  // namespace

// The creating functions use this to refuse formats that have no pixel size.
bool ColourFormat(uint32_t f) { return BytesPP(f) != 0; }

namespace {

// ---------------------------------------------------------------------------
// Targets

GLuint TextureFBO(Texture* t, unsigned level) {
  // Framebuffers are made on first use, one per mip level, and kept with the texture.
  if (t->fbo.size() < t->levels) t->fbo.resize(t->levels, 0);
  if (!t->fbo[level]) {
    glGenFramebuffers(1, &t->fbo[level]);
    glBindFramebuffer(GL_FRAMEBUFFER, t->fbo[level]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->gl, level);
    // Puts the device's current target back, so asking for a framebuffer does not redirect
    // drawing.
    glBindFramebuffer(GL_FRAMEBUFFER, g_dev.fbo);
  }
  return t->fbo[level];
}

// ---------------------------------------------------------------------------
// Texture upload

void UploadLevel(Texture* t, unsigned l) {
  // Converts a whole level to RGBA bytes whatever its format, then replaces the level's contents
  // in GL. The storage must exist already (MakeTexture allocates it), and the texture is left
  // bound.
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
  // Cleared after the upload; a later LockRect or WritePixels sets it again.
  t->dirty[l] = false;
}

void SyncTexture(Texture* t) {
  // Render targets live in GL alone: their lv and dirty arrays are empty, so there is nothing to
  // send.
  if (t->rt) return;
  for (unsigned l = 0; l < t->levels; ++l)
    if (t->dirty[l]) UploadLevel(t, l);
}

// Linear also serves the anisotropic filter, whose extra samples are set separately in
// BindTexture.
GLint GLFilter(uint32_t f) { return f == PL_TEXF_POINT || f == PL_TEXF_NONE ? GL_NEAREST : GL_LINEAR; }

}  // namespace

// D3D keeps filters and address modes with the texture stage, GL with the texture object, so they
// are written to the texture at each bind. Changed levels are uploaded first, so the draw sees the
// current pixels.
void BindTexture(Texture* t) {
  Device& d = g_dev;
  SyncTexture(t);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t->gl);
  uint32_t mn = d.tss[PL_TSS_MINFILTER], mg = d.tss[PL_TSS_MAGFILTER], mp = d.tss[PL_TSS_MIPFILTER];
  GLint min = GLFilter(mn);
  // GL joins the minification and mip filters in one value: linear minification with point mips
  // gives GL_LINEAR_MIPMAP_NEAREST. Without a mip filter, or with a single level, the plain filter
  // stays and the base level is sampled.
  if (t->levels > 1 && mp == PL_TEXF_POINT) min = min == GL_NEAREST ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
  if (t->levels > 1 && mp >= PL_TEXF_LINEAR) min = min == GL_NEAREST ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLFilter(mg));
  // Set back to 1 for other filters, because the value from an earlier bind stays in the texture
  // object.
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

namespace {

// ---------------------------------------------------------------------------
// Surfaces as pixels

struct SurfRef {
  // Null in references built directly on a texture, as BuildMips does; CpuPixels then goes through
  // t.
  Surface* s = nullptr;
  Texture* t = nullptr;  // for levels
  unsigned w = 0, h = 0;
  uint32_t fmt = 0;
  bool gl = false;   // pixels in GL (render target or back buffer)
  // ReadPixels reads through this framebuffer, while WritePixels writes through gltex.
  GLuint fbo = 0;
  GLuint gltex = 0;
  unsigned level = 0;
};

// Turns a surface handle into a place to read and write pixels, or false when the handle, or the
// texture behind a level, cannot be used. The result holds plain pointers and is meant for the
// current call.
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
    // The size comes from the device's present parameters and replaces the one stored in the
    // surface.
    r->w = g_dev.pp.w;
    r->h = g_dev.pp.h;
    return true;
  }
  if (s->type == S_LEVEL) {
    // The surface stores the texture's handle rather than a pointer, so it is looked up again here
    // and the call fails if it no longer resolves.
    Texture* t = Get<Texture>(s->tex, K_TEX);
    if (!t || s->level >= t->levels) return false;
    r->t = t;
    r->level = s->level;
    if (t->rt) {
      r->gl = true;
      r->gltex = t->gl;
      // Fetched just for render targets; other levels are reached through their CPU copy.
      r->fbo = TextureFBO(t, s->level);
    }
  }
  return true;
}

// First pixel of a CPU-held surface, null when the pixels are in GL. Rows follow each other
// without padding.
uint8_t* CpuPixels(const SurfRef& r) {
  if (r.gl) return nullptr;
  if (r.t) return r.t->lv[r.level].data();
  return r.s->data.data();
}

// Reads a rectangle as ARGB, top row first.
void ReadPixels(const SurfRef& r, const pl_gfx8_rect& rc, std::vector<uint32_t>& out) {
  // rc must be non-empty and inside the surface; callers test it with RectIn or pass the full
  // size.
  int w = rc.r - rc.l, h = rc.b - rc.t;
  out.assign(static_cast<size_t>(w) * h, 0);
  if (r.gl) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // No flip is needed: the layer stores rows top first in GL as well.
    glReadPixels(rc.l, rc.t, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // Binding GL_FRAMEBUFFER sets both the read and the draw target back to the device's.
    glBindFramebuffer(GL_FRAMEBUFFER, g_dev.fbo);
    bool a8 = r.fmt == PL_FMT_A8;
    // Render targets are RGBA8 in GL whatever their nominal format, so alpha can hold values the
    // format has no room for; it is reported as opaque.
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

// in holds w * h ARGB pixels, top row first, and the destination must lie inside the surface.
// GL-held surfaces are written through their texture, CPU-held ones are encoded pixel by pixel.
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
  // Makes the next SyncTexture send the level to GL.
  if (r.t) r.t->dirty[r.level] = true;
}

// Right and bottom are exclusive, so {0, 0, w, h} passes and an empty or inverted rectangle does
// not. The sign tests come first, which makes the casts to unsigned harmless.
bool RectIn(const pl_gfx8_rect& rc, unsigned w, unsigned h) {
  return rc.l >= 0 && rc.t >= 0 && rc.l < rc.r && rc.t < rc.b && static_cast<unsigned>(rc.r) <= w &&
         static_cast<unsigned>(rc.b) <= h;
}

// Resamples by area coverage (a box over the source footprint of each
// destination pixel); point sampling for PL_FILTER_POINT / NONE.
void Resample(const std::vector<uint32_t>& src, int sw, int sh, std::vector<uint32_t>& dst, int dw, int dh,
              uint32_t filter) {
  dst.assign(static_cast<size_t>(dw) * dh, 0);
  // Equal sizes are copied as they are, whatever the filter.
  if (sw == dw && sh == dh) {
    dst = src;
    return;
  }
  double fx = static_cast<double>(sw) / dw, fy = static_cast<double>(sh) / dh;
  bool point = filter == PL_FILTER_POINT || filter == PL_FILTER_NONE;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      if (point) {
        // Takes the source pixel under the destination pixel's centre: from 4 to 2 wide, x = 0
        // gives 0.5 * 2 = 1 and x = 1 gives 3. The min keeps rounding from stepping past the last
        // pixel.
        int sx = std::min(sw - 1, static_cast<int>((x + 0.5) * fx)), sy = std::min(sh - 1, static_cast<int>((y + 0.5) * fy));
        dst[static_cast<size_t>(y) * dw + x] = src[static_cast<size_t>(sy) * sw + sx];
        continue;
      }
      // The destination pixel's footprint in source coordinates. From 3 to 2 wide, fx is 1.5 and x
      // = 0 covers 0 to 1.5: source pixel 0 weighs 1 and pixel 1 weighs 0.5. When doubling the
      // size a footprint falls inside one source pixel, so that pixel is simply repeated.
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
          // k = 0 is alpha, 3 is blue. Channels are averaged independently; colour is not weighted
          // by alpha.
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

// Makes each level below from out of the one just above it, so the order must run downwards. The
// references have gl false and work on the CPU copies, which render targets lack; FilterTexture
// handles those in GL.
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
    // Also marks the level dirty, so the new mips reach GL at the next sync.
    WritePixels(d, 0, 0, d.w, d.h, dst);
  }
}

unsigned FullChain(unsigned w, unsigned h) {
  // Counts levels down to 1x1, the larger side deciding: 8x2 gives 8x2, 4x1, 2x1, 1x1, so 4.
  unsigned n = 1;
  while ((w >> n) || (h >> n)) ++n;
  return n;
}

}  // namespace

// DXT5 textures are compressed by the driver on upload when it offers S3TC;
// their CPU copy stays A8R8G8B8, so locks and reads see the pixels as written.
static GLenum InternalFormat(uint32_t fmt, bool rt) {
  // -1 means not asked yet. The driver is queried on the first DXT5 texture that is not a render
  // target, and the answer is kept.
  static int s3tc = -1;
  if (fmt != PL_FMT_DXT5 || rt) return GL_RGBA8;
  if (s3tc < 0) {
    const char* e = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    s3tc = e && std::strstr(e, "GL_EXT_texture_compression_s3tc") ? 1 : 0;
  }
  return s3tc ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT : GL_RGBA8;
}

// Checks the request, allocates GL storage for the levels and, unless it is a render target,
// zeroed CPU copies. Returns the new handle, or 0 when refused. The texture stays bound in GL.
uint32_t MakeTexture(unsigned w, unsigned h, unsigned levels, uint32_t usage, uint32_t fmt, int pool) {
  if (!g_dev.open || w == 0 || h == 0 || w > 16384 || h > 16384 || !ColourFormat(fmt)) return 0;
  if (pool < PL_POOL_DEFAULT || pool > PL_POOL_SYSTEMMEM) return 0;
  bool rt = usage & PL_USAGE_RENDERTARGET;
  if (rt && pool != PL_POOL_DEFAULT) return 0;  // D3D8: render targets live in the default pool
  unsigned full = FullChain(w, h);
  // 0 asks for the full chain, and a larger count than the size allows is cut to it.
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
  // Without this limit GL would expect the chain to go down to 1x1 and treat a texture with fewer
  // levels as incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  const GLenum internal = InternalFormat(fmt, rt);
  for (unsigned l = 0; l < levels; ++l)
    glTexImage2D(GL_TEXTURE_2D, l, static_cast<GLint>(internal), t->LW(l), t->LH(l), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
  if (fmt == PL_FMT_A8) {  // D3D samples A8 as (0, 0, 0, a)
    GLint sw[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_ALPHA};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, sw);
  }
  if (!rt) {
    t->lv.resize(levels);
    // glTexImage2D without data leaves the contents undefined, so all levels start dirty and the
    // zeros are uploaded on first use.
    t->dirty.assign(levels, true);
    for (unsigned l = 0; l < levels; ++l) t->lv[l].assign(static_cast<size_t>(t->LW(l)) * t->LH(l) * BytesPP(fmt), 0);
  }
  return NewHandle(std::move(t));
}

namespace {

// ---------------------------------------------------------------------------
// BMP reading

struct Image {
  unsigned w = 0, h = 0;
  std::vector<uint32_t> px;  // ARGB, top row first
};

// Little-endian number of n bytes, at most 4: 34 12 gives 0x1234. The caller checks that the bytes
// exist.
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
      // Index b is written a times: the bytes 03 07 are three pixels of index 7. Runs may not wrap
      // to the next row, so the check is against the row's end.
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
      // x == w and y == h are accepted as resting positions; a run or literal starting there is
      // refused by its own check.
      if (x > w || y > h) return false;
    } else {  // b literal indices, padded to a word
      // An odd count is followed by one filler byte: three literals take four bytes.
      const size_t pad = b & 1;
      if (y >= h || x + static_cast<int>(b) > w || i + b + pad > n) return false;
      std::memcpy(&(*out)[static_cast<size_t>(y) * w + x], p + i, b);
      x += static_cast<int>(b);
      i += b + pad;
    }
  }
  // The data ended without an end-of-picture code.
  return false;
}

// Every offset is checked against the buffer; a damaged file is refused.
bool ReadBMP(const uint8_t* d, size_t size, Image* img) {
  // 26 bytes is the 14-byte file header plus the smallest info header, 12 bytes, so the fixed
  // fields read up to there exist.
  if (size < 26 || d[0] != 'B' || d[1] != 'M') return false;
  // off is where the pixels start, hs the size of the info header, which tells the header kinds
  // apart.
  uint32_t off = Rd(d + 10, 4), hs = Rd(d + 14, 4);
  int32_t w, h;
  unsigned bpp, comp = 0, used = 0;
  size_t pal_off = 14 + hs;
  unsigned pal_entry = 4;
  if (hs == 12) {
    // The 12-byte header has 16-bit sizes and three-byte palette entries, against 32-bit sizes and
    // four-byte entries in the larger ones.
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
  // INT32_MIN is refused before the sign change below, since its negation does not fit in 32 bits.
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
    // Without masks in the file, 16-bit pixels are five bits per channel with the top bit unused.
    masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  std::vector<uint32_t> pal;
  if (bpp <= 8) {
    // A count of 0 means the full palette for the depth, and a larger count is cut to it: 16
    // entries at 4 bits.
    unsigned n = used ? std::min(used, 1u << bpp) : 1u << bpp;
    if (pal_off + static_cast<size_t>(n) * pal_entry > size) return false;
    for (unsigned i = 0; i < n; ++i) {
      const uint8_t* p = d + pal_off + i * pal_entry;
      pal.push_back(Argb(255, p[2], p[1], p[0]));
    }
  }
  if (comp == 1) {
    // Tested before size - off, which would wrap around if off were larger.
    if (off > size) return false;
    std::vector<uint8_t> idx;
    if (!DecodeRle8(d + off, size - off, w, h, &idx)) return false;
    img->w = w;
    img->h = h;
    img->px.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)  // rows are stored bottom-up
      for (int x = 0; x < w; ++x) {
        const uint8_t i = idx[static_cast<size_t>(h - 1 - y) * w + x];
        // An index beyond a short palette gives opaque black.
        img->px[static_cast<size_t>(y) * w + x] = i < pal.size() ? pal[i] : 0xFF000000;
      }
    return true;
  }
  // Rows are padded to four bytes: 5 pixels at 24 bits are (120 + 31) / 32 = 4 words, 16 bytes.
  size_t row = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  if (off > size || row * h > size - off) return false;
  img->w = w;
  img->h = h;
  img->px.assign(static_cast<size_t>(w) * h, 0);
  // Extracts the channel under mask m and scales it to 0..255 with rounding: a 5-bit 16 gives (16
  // * 255 + 15) / 31 = 132. An empty mask returns 0 at once, because the search for its lowest bit
  // would not end.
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
        // The leftmost pixel is in the high bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        unsigned bit = x * bpp, idx = (r[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        c = idx < pal.size() ? pal[idx] : 0xFF000000;
      } else if (bpp == 24) {
        c = Argb(255, r[x * 3 + 2], r[x * 3 + 1], r[x * 3]);
      } else {
        uint32_t v = Rd(r + x * (bpp / 8), bpp / 8);
        // The fourth byte of 32-bit pixels is ignored; the image is opaque.
        c = Argb(255, chan(v, masks[0]), chan(v, masks[1]), chan(v, masks[2]));
      }
      o[x] = c;
    }
  }
  return true;
}

}  // namespace

}  // namespace pl_gfx8_intern

using namespace pl_gfx8_intern;

// ---------------------------------------------------------------------------
// Textures and surfaces

uint32_t pl_gfx8_CreateTexture(unsigned w, unsigned h, unsigned levels, uint32_t usage, uint32_t fmt, int pool) {
  // The device's own limits apply on top of the checks in MakeTexture.
  if (w > g_caps.max_tex_w || h > g_caps.max_tex_h) return 0;
  return MakeTexture(w, h, levels, usage, fmt, pool);
}

// Reads a BMP, applies the colour key, settles the size, resamples into level 0 and builds the
// mips from it. The work is done on CPU copies, so GL gets the pixels at the first sync. Returns 0
// on failure.
uint32_t pl_gfx8_CreateTextureFromFileInMemory(const void* data, size_t size, unsigned w, unsigned h, unsigned levels,
                                               uint32_t usage, uint32_t fmt, int pool, uint32_t filter,
                                               uint32_t mip_filter, uint32_t colorkey) {
  (void)mip_filter;
  if (!g_dev.open || !data) return 0;
  Image img;
  if (!ReadBMP(static_cast<const uint8_t*>(data), size, &img)) return 0;
  // 0 means no key. The comparison includes alpha, and ReadBMP delivers opaque pixels, so a key
  // matches only with 0xFF as its top byte.
  if (colorkey)
    for (uint32_t& c : img.px)
      if (c == colorkey) c = 0;  // keyed before any resize, so edges blend to transparent black
  if (w == 0 || w == PL_DEFAULT_SIZE) w = img.w;
  if (h == 0 || h == PL_DEFAULT_SIZE) h = img.h;
  // Sizes are rounded up, 100 to 128, while a power of two stays. The square rule and the device
  // limits follow, in that order.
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
  // WritePixels and BuildMips below need the CPU copy, which a render target does not have.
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
  // Refused while a level is locked, since the caller may still be writing the pixels the mips are
  // made from.
  if (!t || t->locks) return PL_GFX8_FAIL;
  // A render target's pixels exist in GL alone, so GL builds its mips.
  if (t->rt) {
    glBindTexture(GL_TEXTURE_2D, t->gl);
    glGenerateMipmap(GL_TEXTURE_2D);
    return PL_GFX8_OK;
  }
  BuildMips(t, 0);
  return PL_GFX8_OK;
}

// Uploads changed levels now instead of at the first draw; for a render target there is nothing to
// do and it succeeds.
int pl_gfx8_PreLoad(uint32_t h) {
  Texture* t = Get<Texture>(h, K_TEX);
  if (!t) return PL_GFX8_FAIL;
  SyncTexture(t);
  return PL_GFX8_OK;
}

int pl_gfx8_TextureDesc(uint32_t h, unsigned* w, unsigned* hh, unsigned* levels, uint32_t* fmt) {
  Texture* t = Get<Texture>(h, K_TEX);
  if (!t) return PL_GFX8_FAIL;
  // Null pointers are allowed for values the caller does not want. The size is that of level 0.
  if (w) *w = t->w;
  if (hh) *hh = t->h;
  if (levels) *levels = t->levels;
  if (fmt) *fmt = t->fmt;
  return PL_GFX8_OK;
}

// Makes a new surface with its own handle at each call. It holds no pixels, just the texture's
// handle and the level, which Resolve follows later.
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

// Hands out the device's one handle for the back buffer rather than making a new one.
uint32_t pl_gfx8_GetBackBuffer(void) { return g_dev.open ? g_dev.bb_handle : 0; }

// A surface in system memory, zero-filled, with no GL object behind it.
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
  // Going through Resolve makes the back buffer report the device's current size.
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
    // Counted on the texture as well, so FilterTexture can refuse while one of its levels is
    // locked.
    ++r.t->locks;
    // The caller writes straight into the CPU copy, which no other code sees, so the level is
    // marked for upload here.
    r.t->dirty[r.level] = true;
  }
  // Bytes per row without padding: 5 pixels of R5G6B5 give 10.
  if (pitch) *pitch = static_cast<int>(r.w * BytesPP(r.fmt));
  return CpuPixels(r);
}

int pl_gfx8_UnlockRect(uint32_t h) {
  SurfRef r;
  // Fails when this surface is not locked, so the texture's count drops once per lock.
  if (!Resolve(h, &r) || !r.s->locked) return PL_GFX8_FAIL;
  r.s->locked = false;
  if (r.t && r.t->locks > 0) --r.t->locks;
  return PL_GFX8_OK;
}

// Copies without scaling; a null rect means the whole source. Pixels pass through ARGB, so the
// formats may differ, and through a buffer of their own, so source and destination may overlap on
// one surface. A copy that does not fit is refused, not clipped.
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

// Like CopyRects, but the rectangles may differ in size and matching pixels can be keyed out. A
// null rectangle stands for the whole surface.
int pl_gfx8_LoadSurfaceFromSurface(uint32_t dst, const pl_gfx8_rect* drect, uint32_t src, const pl_gfx8_rect* srect,
                                   uint32_t filter, uint32_t colorkey) {
  SurfRef s, d;
  if (!Resolve(src, &s) || !Resolve(dst, &d) || s.s->locked || d.s->locked) return PL_GFX8_FAIL;
  pl_gfx8_rect sr = srect ? *srect : pl_gfx8_rect{0, 0, static_cast<int32_t>(s.w), static_cast<int32_t>(s.h)};
  pl_gfx8_rect dr = drect ? *drect : pl_gfx8_rect{0, 0, static_cast<int32_t>(d.w), static_cast<int32_t>(d.h)};
  if (!RectIn(sr, s.w, s.h) || !RectIn(dr, d.w, d.h)) return PL_GFX8_FAIL;
  std::vector<uint32_t> px, out;
  ReadPixels(s, sr, px);
  // Keyed before resampling, so the key colour does not bleed into neighbouring pixels. The key is
  // compared with the decoded ARGB value, alpha included.
  if (colorkey)
    for (uint32_t& c : px)
      if (c == colorkey) c = 0;
  Resample(px, sr.r - sr.l, sr.b - sr.t, out, dr.r - dr.l, dr.b - dr.t, filter);
  WritePixels(d, dr.l, dr.t, dr.r - dr.l, dr.b - dr.t, out);
  return PL_GFX8_OK;
}

int pl_gfx8_ReadSurface(uint32_t h, uint32_t* argb, size_t count) {
  SurfRef r;
  // count is in pixels, not bytes, and must cover the whole surface.
  if (!Resolve(h, &r) || !argb || count < static_cast<size_t>(r.w) * r.h) return PL_GFX8_FAIL;
  std::vector<uint32_t> px;
  ReadPixels(r, {0, 0, static_cast<int32_t>(r.w), static_cast<int32_t>(r.h)}, px);
  std::memcpy(argb, px.data(), px.size() * 4);
  return PL_GFX8_OK;
}

// Writes an uncompressed 24-bit BMP; alpha is dropped. The file is built in memory first, so the
// path is not opened if the surface cannot be resolved.
int pl_gfx8_SaveSurfaceBMP(uint32_t h, const char* real_path) {
  SurfRef r;
  if (!Resolve(h, &r) || !real_path) return PL_GFX8_FAIL;
  std::vector<uint32_t> px;
  ReadPixels(r, {0, 0, static_cast<int32_t>(r.w), static_cast<int32_t>(r.h)}, px);
  // Rounds the row up to four bytes: 5 pixels are 15 bytes, stored as 16. The padding stays zero
  // from the vector's fill.
  size_t row = (static_cast<size_t>(r.w) * 3 + 3) & ~static_cast<size_t>(3);
  std::vector<uint8_t> f(54 + row * r.h, 0);
  // Writes the low n bytes of v at offset o, lowest first, as BMP fields are stored.
  auto wr = [&](size_t o, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[o + i] = (v >> (8 * i)) & 255;
  };
  f[0] = 'B';
  f[1] = 'M';
  wr(2, static_cast<uint32_t>(f.size()), 4);
  // The pixels start after the 14-byte file header and the 40-byte info header.
  wr(10, 54, 4);
  wr(14, 40, 4);
  wr(18, r.w, 4);
  wr(22, r.h, 4);
  wr(26, 1, 2);
  wr(28, 24, 2);
  wr(34, static_cast<uint32_t>(row * r.h), 4);
  for (unsigned y = 0; y < r.h; ++y)
    for (unsigned x = 0; x < r.w; ++x) {
      // A positive height means the bottom row comes first, so the rows are taken in reverse.
      uint32_t c = px[static_cast<size_t>(r.h - 1 - y) * r.w + x];
      // Lowest byte first turns 0xRRGGBB into the blue, green, red order of the file.
      wr(54 + y * row + x * 3, c & 0xFFFFFF, 3);
    }
  FILE* fp = std::fopen(real_path, "wb");
  if (!fp) return PL_GFX8_FAIL;
  bool ok = std::fwrite(f.data(), 1, f.size(), fp) == f.size();
  // fclose stands first so that it runs even after a short write; its result counts because
  // buffered data may fail to reach the disk there.
  ok = std::fclose(fp) == 0 && ok;
  return ok ? PL_GFX8_OK : PL_GFX8_FAIL;
}

// ---------------------------------------------------------------------------
// Render-to-surface

uint32_t pl_gfx8_CreateRenderToSurface(unsigned w, unsigned h, uint32_t fmt) {
  // Stores the description alone; no GL object is made until RTSBegin is given a surface.
  if (!g_dev.open || w == 0 || h == 0 || !ColourFormat(fmt)) return 0;
  auto r = std::make_unique<RTS>();
  r->w = w;
  r->h = h;
  r->fmt = fmt;
  r->pool = PL_POOL_DEFAULT;
  return NewHandle(std::move(r));
}

// Redirects drawing to a surface and opens a scene, to be closed by RTSEnd with the same handle.
// The surface must be held in GL, a render target level or the back buffer, and no scene may be
// open.
int pl_gfx8_RTSBegin(uint32_t h, uint32_t surface, const pl_gfx8_viewport* vp) {
  RTS* r = Get<RTS>(h, K_RTS);
  SurfRef s;
  if (!r || r->lost || r->active || !Resolve(surface, &s) || !s.gl || g_dev.in_scene) return PL_GFX8_FAIL;
  if (g_dev.state != PL_GFX8_OK) return PL_GFX8_FAIL;
  // Saved before BindTarget replaces them; RTSEnd puts them back.
  r->saved_fbo = g_dev.fbo;
  r->saved_w = g_dev.tw;
  r->saved_h = g_dev.th;
  r->saved_depth = g_dev.tdepth;
  r->saved_vp = g_dev.vp;
  // The depth flag is set just for the back buffer, so drawing into a texture runs with the depth
  // test off.
  bool back = s.fbo == g_dev.bb_fbo;
  BindTarget(s.fbo, s.w, s.h, back);
  pl_gfx8_viewport v = vp ? *vp : pl_gfx8_viewport{0, 0, s.w, s.h, 0.0f, 1.0f};
  // A refused viewport undoes the change of target. active and in_scene are set after this point,
  // so a failed begin needs no RTSEnd.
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
  // RTSBegin requires that no scene was open, so false is the value from before it.
  g_dev.in_scene = false;
  glFlush();
  // The target goes back first, then the viewport saved with it is applied.
  BindTarget(r->saved_fbo, r->saved_w, r->saved_h, r->saved_depth);
  g_dev.vp = r->saved_vp;
  ApplyViewport();
  return PL_GFX8_OK;
}
