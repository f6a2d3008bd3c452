// 2D surfaces over the pl_gfx8 device.
#include "gfx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "d3.h"
#include "d8_vesa.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_file.h"
#include "pl_gfx8.h"
#include "shp.h"

// Wraps textures and image surfaces of the device in gfx_surf_t descriptors, and creates, locks,
// clears, copies and frees them. gfx_CreateSurface obtains the handles; gfx_Lock maps the pixels
// and fills in pixels, pitch, lock_w and lock_h, which the pixel routines rely on until gfx_Unlock
// clears them. Copies are clipped first and then go to DeviceCopy, which draws a quad into a
// render target or copies rectangles on the device; gfx_Blit falls back on copying rows in memory.
// The quad route needs both the object below and the shape module's vertex buffer, and gives way
// to the rectangle copy without them.
uint32_t gfx_RenderToSurface = 0;

namespace {

int g_pow2 = 1;
int g_square = 1;
// gfx_CreateSurface does not enforce this limit; gfx_LoadBmp compares its picture with it and asks
// for an image surface instead of a texture when a side is longer.
int g_max_side = 256;

// Counts whole bytes, so a format of fewer than 8 bits per pixel gives 0 and SurfBytes falls back
// on the depth.
int FormatBytes(uint32_t fmt) { return static_cast<int>(pl_gfx8_FormatBits(fmt) / 8); }

// Bytes per pixel of a locked surface: from its format, else from its depth.
int SurfBytes(const gfx_surf_t* s) {
  const int b = FormatBytes(s->format);
  return b ? b : gfx_BytesPerPixel(s->depth);
}

// Joins little-endian bytes one at a time, which works at any address; each is widened first so
// that shifting the top byte by 24 cannot reach the sign bit of an int.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The checked header of a BMP file.
struct BmpHead {
  int32_t w, h;    // h negative: rows top-down
  // Palette entries ahead of the pixels; gfx_LoadBmp skips 4 bytes for each.
  uint32_t colours_used;
};

// -1 when the file cannot be read, -2 when it is not a BMP this module reads.
int ReadBmpHead(FILE* f, BmpHead* out) {
  // Room for the 14-byte file header and the 40-byte information header.
  uint8_t head[54];
  if (std::fread(head, 1, sizeof head, f) != sizeof head) return -2;
  // Only the plain 40-byte information header of an uncompressed 24-bit,
  // single-plane picture whose sides fit the 16-bit size packing.
  if (head[0] != 'B' || head[1] != 'M' || Get32(head + 14) != 40) return -2;
  const int32_t w = static_cast<int32_t>(Get32(head + 18));
  const int32_t h = static_cast<int32_t>(Get32(head + 22));
  if (Get16(head + 26) != 1 || Get16(head + 28) != 24 || Get32(head + 30) != 0) return -2;
  // These limits let gfx_BmpSize pack each side into 16 signed bits and let gfx_LoadBmp negate a
  // negative height without overflow.
  if (w <= 0 || w > 32767 || h == 0 || h < -32767 || h > 32767) return -2;
  out->w = w;
  out->h = h;
  out->colours_used = Get32(head + 46);
  return 0;
}

// The vertex layout of the quad buffer.
constexpr uint32_t kQuadFVF = PL_FVF_XYZRHW | PL_FVF_DIFFUSE | PL_FVF_TEX1;

// Device copy of a rectangle into a render target: one quad drawn through
// the render-to-surface object. 1 on success.
int DrawIntoTarget(int sx, int sy, int w, int h, const gfx_surf_t* src, int dx, int dy, gfx_surf_t* dst) {
  // A result of -1 is no failure: it tells DeviceCopy to try the rectangle copy instead, whereas 0
  // ends the copy.
  const uint32_t vb = shp_QuadVertexBuffer();
  if (!vb || !src->texture || !dst->surface) return -1;  // no quad buffer: plain copy
  // The buffer is shared with the shape batch. Discarding its contents loses no queued quad,
  // because the batch lives in shp_Quads and is written here afresh at each flush.
  auto* v = static_cast<shp_vertex*>(pl_gfx8_Lock(vb, 0, 6 * sizeof(shp_vertex), PL_LOCK_DISCARD));
  if (!v) return 0;
  // The quad covers the destination rectangle and shows the source
  // rectangle of the source texture (not the whole source at the source's place).
  const float tw = static_cast<float>(src->tex_w > 0 ? src->tex_w : 1);
  const float th = static_cast<float>(src->tex_h > 0 ? src->tex_h : 1);
  // The half-pixel shift lines texel centres up with pixel centres, which lie at whole coordinates
  // for pretransformed vertices. With dx = 10 and w = 4 the quad runs from 9.5 to 13.5 and covers
  // pixels 10 to 13.
  const float x0 = static_cast<float>(dx) - 0.5f, y0 = static_cast<float>(dy) - 0.5f;
  const float x1 = x0 + static_cast<float>(w), y1 = y0 + static_cast<float>(h);
  // Texels become fractions of the texture: sx = 64 and w = 32 in a texture 256 wide give u from
  // 0.25 to 0.375.
  const float u0 = static_cast<float>(sx) / tw, v0 = static_cast<float>(sy) / th;
  const float u1 = static_cast<float>(sx + w) / tw, v1 = static_cast<float>(sy + h) / th;
  const shp_vertex tl{x0, y0, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v0}, tr{x1, y0, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v0};
  const shp_vertex bl{x0, y1, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v1}, br{x1, y1, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v1};
  v[0] = tl; v[1] = tr; v[2] = bl; v[3] = tr; v[4] = br; v[5] = bl;
  pl_gfx8_Unlock(vb);
  pl_gfx8_SetStreamSource(0, vb, SHP_VERTEX_BYTES);
  pl_gfx8_SetVertexShader(kQuadFVF);
  d3d_SetMaterialState(254, 0, 0, 0, 1);
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_FALSE);
  pl_gfx8_viewport vp{0, 0, static_cast<uint32_t>(dst->tex_w), static_cast<uint32_t>(dst->tex_h), 0.0f, 1.0f};
  int ok = 0;
  // A copy samples texel for texel: point sampling, clamped edges (the 3D
  // engine's values are put back afterwards).
  const int states[4] = {PL_TSS_MINFILTER, PL_TSS_MAGFILTER, PL_TSS_ADDRESSU, PL_TSS_ADDRESSV};
  const uint32_t values[4] = {PL_TEXF_POINT, PL_TEXF_POINT, PL_TADDRESS_CLAMP, PL_TADDRESS_CLAMP};
  uint32_t saved[4];
  // Each value is read before it is replaced, and the loop after the drawing restores it even when
  // the scene could not begin.
  for (int i = 0; i < 4; i++) {
    saved[i] = pl_gfx8_GetTextureStageState(0, states[i]);
    pl_gfx8_SetTextureStageState(0, states[i], values[i]);
  }
  if (pl_gfx8_RTSBegin(gfx_RenderToSurface, dst->surface, &vp) == PL_GFX8_OK) {
    // Set again inside the scene, so that the drawing does not depend on the state RTSBegin
    // leaves.
    pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_FALSE);
    // Only the destination rectangle is cleared, not the whole target.
    const pl_gfx8_rect rc{dx, dy, dx + w, dy + h};
    pl_gfx8_Clear(1, &rc, PL_CLEAR_TARGET, 0x000000FFu, 1.0f, 0);
    pl_gfx8_SetTexture(0, src->texture);
    ok = pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, 0, 2) == PL_GFX8_OK;
    pl_gfx8_RTSEnd(gfx_RenderToSurface);
  }
  for (int i = 0; i < 4; i++) pl_gfx8_SetTextureStageState(0, states[i], saved[i]);
  // The source must not stay bound, since a later call may render into that same texture.
  pl_gfx8_SetTexture(0, 0);
  pl_gfx8_SetStreamSource(0, 0, 0);
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_TRUE);
  return ok;
}

// Device copy of a clipped rectangle. 1 on success, 0 on a device failure.
int DeviceCopy(int sx, int sy, int w, int h, gfx_surf_t* src, int dx, int dy, gfx_surf_t* dst) {
  // A render target is drawn into rather than copied to, as CopyRects neither converts formats nor
  // scales.
  if ((dst->flags & GFX_RENDERTARGET) && gfx_RenderToSurface) {
    const int r = DrawIntoTarget(sx, sy, w, h, src, dx, dy, dst);
    if (r >= 0) return r;
  }
  // The level-0 surface is fetched on first need and kept in the descriptor, so later copies and
  // locks reuse it.
  if (!src->surface && src->texture) src->surface = pl_gfx8_GetSurfaceLevel(src->texture, 0);
  if (!dst->surface && dst->texture) dst->surface = pl_gfx8_GetSurfaceLevel(dst->texture, 0);
  if (!src->surface || !dst->surface) return 0;
  const pl_gfx8_rect rc{sx, sy, sx + w, sy + h};
  return pl_gfx8_CopyRects(src->surface, &rc, dst->surface, dx, dy) == PL_GFX8_OK ? 1 : 0;
}

}  // namespace

// Applies to surfaces created afterwards. A max_side of 0 or less keeps the current limit.
void gfx_SetTextureRules(int pow2, int square, int max_side) {
  g_pow2 = pow2 != 0;
  g_square = square != 0;
  if (max_side > 0) g_max_side = max_side;
}

int gfx_MaxTextureSide(void) { return g_max_side; }

// An unknown depth gives 0, which callers take as "these pixels cannot be addressed".
int gfx_BytesPerPixel(int depth) {
  switch (depth) {
    case 8: return 1;
    case 15: case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

int gfx_NextPowerOfTwo(int n) {
  // Rounds up: 200 gives 256, 256 stays 256, and 0 or less gives 1. The doubling stops at 1 << 23,
  // so the shift cannot overflow for a huge n.
  if (n <= 0) return 1;
  int p = 1;
  while (p < n && p < (1 << 23)) p <<= 1;
  return p;
}

// The caller owns the result and frees it with gfx_DeleteSurface. The template is copied whole,
// then what belongs to its own lock, handles and reference count is reset.
gfx_surf_t* gfx_CreateSurface(const gfx_surf_t* tmpl, uint32_t flags) {
  if (!tmpl) return nullptr;
  auto* s = static_cast<gfx_surf_t*>(m_alloc_debug(sizeof(gfx_surf_t), "gfx:gfx_CreateSurface:s"));
  if (!s) return nullptr;
  *s = *tmpl;
  s->valid = 1;
  s->flags = flags;
  s->borrowed = (flags & GFX_BORROWED) ? 1 : 0;
  s->locked = 0;
  s->pixels = nullptr;
  s->refcount = 0;
  s->lock_w = s->lock_h = 0;

  // The display format wins over the template's depth. With neither the flag nor a depth of 16, 24
  // or 32, the template's own format stands, which is how the shape code asks for A1R5G5B5 or
  // DXT5.
  if (flags & GFX_DISPLAYFORMAT) {
    s->format = dd_CurrentMode.format;
    s->depth = 0;
  } else if (tmpl->depth == 16) {
    s->format = PL_FMT_R5G6B5;
  } else if (tmpl->depth == 24 || tmpl->depth == 32) {
    // A 24-bit request is stored with 4 bytes per pixel, so gfx_LoadBmp widens its rows.
    s->format = PL_FMT_A8R8G8B8;
    s->depth = 32;
  }
  if (s->depth == 0)
    s->depth = (s->format == PL_FMT_R5G6B5 || s->format == PL_FMT_X1R5G5B5 || s->format == PL_FMT_A1R5G5B5) ? 16 : 32;

  int tw = tmpl->w, th = tmpl->h;
  // Only the texture grows; s->w and s->h keep the asked size. With both rules on, 300 x 100
  // becomes 512 x 128 and then 512 x 512.
  if (g_pow2) {
    tw = gfx_NextPowerOfTwo(tw);
    th = gfx_NextPowerOfTwo(th);
  }
  if (g_square || (flags & GFX_RENDERTARGET)) tw = th = std::max(tw, th);

  // A borrowed descriptor wraps the template's surface without owning it. The size and format
  // reported by the device replace the template's.
  if (s->borrowed) {
    s->texture = 0;
    if (tmpl->surface) {
      unsigned w = 0, h = 0;
      uint32_t fmt = 0;
      if (pl_gfx8_SurfaceDesc(tmpl->surface, &w, &h, &fmt) == PL_GFX8_OK) {
        s->w = static_cast<int32_t>(w);
        s->h = static_cast<int32_t>(h);
        s->format = fmt;
        if (fmt == PL_FMT_X8R8G8B8 || fmt == PL_FMT_A8R8G8B8) s->depth = 32;
        if (fmt == PL_FMT_R5G6B5) s->depth = 16;
        tw = static_cast<int>(w);
        th = static_cast<int>(h);
      }
      // gfx_Lock refuses a descriptor that is not valid, so a wrapped surface cannot be locked
      // through it.
      s->valid = 0;
    }
    s->tex_w = tw;
    s->tex_h = th;
  } else {
    // These handles were copied from the template and still belong to it; zeroing them keeps the
    // failure path from releasing them.
    s->texture = 0;
    s->surface = 0;
    if (tmpl->w <= 0 || tmpl->h <= 0) {
      m_free(s);
      return nullptr;
    }
    if (flags & GFX_IMAGE) {
      // An image surface is allocated at the asked size.
      s->surface = pl_gfx8_CreateImageSurface(static_cast<unsigned>(tmpl->w), static_cast<unsigned>(tmpl->h), s->format);
      tw = tmpl->w;
      th = tmpl->h;
    } else {
      // Render targets have to live in the default pool, which is lost on a device reset; managed
      // textures are restored by the device.
      const bool rt = (flags & GFX_RENDERTARGET) != 0;
      s->texture = pl_gfx8_CreateTexture(static_cast<unsigned>(tw), static_cast<unsigned>(th), 1,
                                         rt ? static_cast<uint32_t>(PL_USAGE_RENDERTARGET) : 0u, s->format,
                                         rt ? PL_POOL_DEFAULT : PL_POOL_MANAGED);
      // The level surface holds a reference of its own, so gfx_DeleteSurface releases it as well
      // as the texture.
      if (s->texture) s->surface = pl_gfx8_GetSurfaceLevel(s->texture, 0);
    }
    if (!s->surface) {
      if (s->texture) pl_gfx8_Release(s->texture);
      m_free(s);
      return nullptr;
    }
    s->tex_w = tw;
    s->tex_h = th;
  }
  s->pitch = s->pitch_pixels = 0;
  s->clip_l = s->clip_t = 0;
  // The clip is the asked size, not the texture's: blits to a 300 x 100 surface inside a 512 x 512
  // texture leave the padding alone.
  s->clip_r = tmpl->w;
  s->clip_b = tmpl->h;
  return s;
}

// The reference count is not consulted here; whoever shares a surface counts it down and calls
// this at zero.
int gfx_DeleteSurface(gfx_surf_t* s) {
  if (!s) return 0;
  if (s->locked) gfx_Unlock(s);
  if (!s->borrowed) {
    if (s->surface) pl_gfx8_Release(s->surface);
    if (s->texture) pl_gfx8_Release(s->texture);
  }
  m_free(s);
  return 1;
}

// Locks do not nest: a second call changes nothing, and one gfx_Unlock ends them both. Callers
// therefore remember the earlier state and unlock only what they locked themselves.
int gfx_Lock(gfx_surf_t* s) {
  if (!s || !s->valid) return 0;
  if (s->locked) return 1;
  // Without device handles the lock succeeds with null pixels, so callers must test pixels as well
  // as the result.
  if (!s->texture && !s->surface) {
    s->locked = 1;
    s->pixels = nullptr;
    return 1;
  }
  if (!s->surface) s->surface = pl_gfx8_GetSurfaceLevel(s->texture, 0);
  int pitch = 0;
  void* p = s->surface ? pl_gfx8_LockRect(s->surface, &pitch, 0) : nullptr;
  if (!p) return 0;
  unsigned w = 0, h = 0;
  // The true extent of the mapped memory, which may exceed s->w and s->h, bounds the pixel access
  // elsewhere.
  pl_gfx8_SurfaceDesc(s->surface, &w, &h, nullptr);
  s->pixels = static_cast<uint8_t*>(p);
  s->pitch = pitch;
  const int bpp = SurfBytes(s);
  s->pitch_pixels = bpp ? pitch / bpp : 0;
  s->lock_w = static_cast<int32_t>(w);
  s->lock_h = static_cast<int32_t>(h);
  s->locked = 1;
  return 1;
}

int gfx_Unlock(gfx_surf_t* s) {
  if (!s || !s->locked) return 0;
  if (s->pixels && s->surface) pl_gfx8_UnlockRect(s->surface);
  s->pixels = nullptr;
  s->pitch = s->pitch_pixels = 0;
  s->lock_w = s->lock_h = 0;
  s->locked = 0;
  return 1;
}

int gfx_Blit(int sx, int sy, int w, int h, gfx_surf_t* src, int dx, int dy, gfx_surf_t* dst) {
  if (!src || !dst) return 0;
  int d;
  // Cutting the top or left moves the source along with the destination: dy = -5, sy = 0 and h =
  // 20 against a clip at 0 become dy = 0, sy = 5 and h = 15.
  if (dy < dst->clip_t) { d = dst->clip_t - dy; sy += d; h -= d; dy = dst->clip_t; }
  if (dx < dst->clip_l) { d = dst->clip_l - dx; sx += d; w -= d; dx = dst->clip_l; }
  if (sy < src->clip_t) { d = src->clip_t - sy; h -= d; sy = src->clip_t; }
  if (sx < src->clip_l) { d = src->clip_l - sx; w -= d; sx = src->clip_l; }
  if (dy + h > dst->clip_b) h = dst->clip_b - dy;
  if (sy + h > src->clip_b) h = src->clip_b - sy;
  if (dx + w > dst->clip_r) w = dst->clip_r - dx;
  if (sx + w > src->clip_r) w = src->clip_r - sx;
  if (w <= 0 || h <= 0) return 0;

  // The device does the copy when both sides have the same kind of handle; otherwise rows are
  // copied through locked memory.
  if ((src->texture && dst->texture) || (src->surface && dst->surface)) {
    // The device refuses copies from or into locked surfaces: unlock for the
    // copy and restore the lock states afterwards.
    const int sl = src->locked, dl = dst->locked;
    if (sl) gfx_Unlock(src);
    // When both are one surface, the line above has already unlocked it.
    if (dl && dst != src) gfx_Unlock(dst);
    const int r = DeviceCopy(sx, sy, w, h, src, dx, dy, dst);
    // Locking again may map the pixels at another address, so a caller must reread s->pixels after
    // a blit.
    if (sl) gfx_Lock(src);
    if (dl && dst != src) gfx_Lock(dst);
    return r;
  }

  const int sl = src->locked, dl = dst->locked;
  if (!gfx_Lock(src)) return 0;
  if (!gfx_Lock(dst)) {
    if (!sl) gfx_Unlock(src);
    return 0;
  }
  int r = 0;
  // Pixels are moved unconverted, so both sides need the same number of bytes per pixel.
  const int sb = SurfBytes(src), db = SurfBytes(dst);
  // The locked areas bound the copy as well as the clip rectangles.
  if (src->pixels && dst->pixels && sb && sb == db && sx >= 0 && sy >= 0 && dx >= 0 && dy >= 0 &&
      sx + w <= src->lock_w && sy + h <= src->lock_h && dx + w <= dst->lock_w && dy + h <= dst->lock_h) {
    for (int row = 0; row < h; row++)
      std::memmove(dst->pixels + static_cast<size_t>(dy + row) * dst->pitch + static_cast<size_t>(dx) * db,
                   src->pixels + static_cast<size_t>(sy + row) * src->pitch + static_cast<size_t>(sx) * sb,
                   static_cast<size_t>(w) * sb);
    r = 1;
  }
  if (!dl) gfx_Unlock(dst);
  if (!sl) gfx_Unlock(src);
  return r;
}

// The texture argument is the source, and dst receives the pixels.
int gfx_CopyToTexture(int sx, int sy, int w, int h, uint32_t texture, int dx, int dy, gfx_surf_t* dst) {
  if (sx < 0) { w += sx; sx = 0; }
  if (sy < 0) { h += sy; sy = 0; }
  // A negative destination shifts the source too: dx = -8 with sx = 0 and w = 32 gives dx = 0, sx
  // = 8 and w = 24.
  if (dx < 0) { w += dx; sx -= dx; dx = 0; }
  if (dy < 0) { h += dy; sy -= dy; dy = 0; }
  if (w <= 0 || h <= 0 || !texture || !dst || !dst->texture) return 0;
  if (!dst->surface) dst->surface = pl_gfx8_GetSurfaceLevel(dst->texture, 0);
  unsigned tw = 0, th = 0;
  uint32_t fmt = 0;
  if (pl_gfx8_TextureDesc(texture, &tw, &th, nullptr, &fmt) != PL_GFX8_OK) return 0;
  // A throwaway descriptor that lets DeviceCopy read the bare texture. It never reaches
  // gfx_DeleteSurface, so its level surface is released by hand below.
  gfx_surf_t tmp{};
  tmp.flags = GFX_BORROWED;
  tmp.borrowed = 1;
  tmp.w = tmp.clip_r = tmp.tex_w = static_cast<int32_t>(tw);
  tmp.h = tmp.clip_b = tmp.tex_h = static_cast<int32_t>(th);
  tmp.texture = texture;
  tmp.surface = pl_gfx8_GetSurfaceLevel(texture, 0);
  tmp.format = fmt;
  // Clipped to both sides, so the device copy stays inside them.
  w = std::min(w, static_cast<int>(tw) - sx);
  h = std::min(h, static_cast<int>(th) - sy);
  // The whole texture of dst may be written; its clip rectangle plays no part here.
  w = std::min(w, dst->tex_w - dx);
  h = std::min(h, dst->tex_h - dy);
  int r = 0;
  if (w > 0 && h > 0 && tmp.surface) r = DeviceCopy(sx, sy, w, h, &tmp, dx, dy, dst);
  if (tmp.surface) pl_gfx8_Release(tmp.surface);
  return r;
}

// Writes zero bytes, which are transparent black in formats with alpha. The clip rectangle is
// ignored, and depths of 8 and 15 are refused.
int gfx_ClearRect(int x, int y, int w, int h, gfx_surf_t* s) {
  if (!s) return 0;
  const int bpp = gfx_BytesPerPixel(s->depth);
  if (s->depth != 16 && s->depth != 24 && s->depth != 32) return 0;
  const int was = s->locked;
  if (!gfx_Lock(s)) return 0;
  int r = 0;
  // Clipped to the locked area; rows go by the lock's pitch.
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + w, s->lock_w), y1 = std::min(y + h, s->lock_h);
  if (s->pixels && x1 > x0 && y1 > y0 && bpp == SurfBytes(s)) {
    for (int row = y0; row < y1; row++)
      std::memset(s->pixels + static_cast<size_t>(row) * s->pitch + static_cast<size_t>(x0) * bpp, 0,
                  static_cast<size_t>(x1 - x0) * bpp);
    r = 1;
  }
  if (!was) gfx_Unlock(s);
  return r;
}

// The huge sides mean "up to the edge": starting from 0 they fit an int, and gfx_ClearRect cuts
// them to the locked area. The result is 1 for a non-null s, even if nothing was cleared.
int gfx_ClearSurface(gfx_surf_t* s) {
  if (!s) return 0;
  // Row by row over the whole locked area (its pitch), never past it.
  gfx_ClearRect(0, 0, 1 << 30, 1 << 30, s);
  return 1;
}

void gfx_GetPixel(int x, int y, gfx_surf_t* s, uint8_t rgb[3]) {
  if (!rgb) return;
  // Set first, so that an unlocked surface or a point outside it reads as black.
  rgb[0] = rgb[1] = rgb[2] = 0;
  if (!s || !s->pixels || x < 0 || y < 0 || x >= s->lock_w || y >= s->lock_h) return;
  const uint8_t* p = s->pixels + static_cast<size_t>(y) * s->pitch;
  // Red comes first in memory at 24 bits but blue at 32, as A8R8G8B8 is little-endian;
  // gfx_PutPixel writes the same two orders.
  if (s->depth == 24) {
    p += static_cast<size_t>(x) * 3;
    rgb[0] = p[0]; rgb[1] = p[1]; rgb[2] = p[2];
  } else if (s->depth == 32) {
    p += static_cast<size_t>(x) * 4;
    rgb[0] = p[2]; rgb[1] = p[1]; rgb[2] = p[0];
  } else if (s->depth == 16 || s->depth == 15) {
    p += static_cast<size_t>(x) * 2;
    int r = 0, g = 0, b = 0;
    dd_SplitColor(Get16(p), &r, &g, &b);
    rgb[0] = static_cast<uint8_t>(r); rgb[1] = static_cast<uint8_t>(g); rgb[2] = static_cast<uint8_t>(b);
  } else if (s->depth == 8) {
    rgb[0] = rgb[1] = rgb[2] = p[x];
  }
}

// The surface must already be locked. A point has to lie inside both the clip rectangle and the
// locked area, since the clip may be set larger than the surface.
int gfx_PutPixel(int x, int y, int red, int green, int blue, gfx_surf_t* s) {
  if (!s) return 0;
  if (x < s->clip_l || x >= s->clip_r || y < s->clip_t || y >= s->clip_b) return 0;
  // An unknown depth writes nothing and says so.
  const int bpp = gfx_BytesPerPixel(s->depth);
  if (!bpp) return 0;
  if (!s->pixels || x < 0 || y < 0 || x >= s->lock_w || y >= s->lock_h) return 0;
  uint8_t* p = s->pixels + static_cast<size_t>(y) * s->pitch + static_cast<size_t>(x) * bpp;
  switch (s->depth) {
    // Stores the average as grey: 30, 60 and 90 give 60, which gfx_GetPixel returns in all three
    // channels.
    case 8: *p = static_cast<uint8_t>(((red & 255) + (green & 255) + (blue & 255)) / 3); break;
    case 15: case 16: {
      const uint32_t c = static_cast<uint32_t>(dd_MakeColor(red, green, blue));
      p[0] = static_cast<uint8_t>(c); p[1] = static_cast<uint8_t>(c >> 8);
      break;
    }
    case 24: p[0] = static_cast<uint8_t>(red); p[1] = static_cast<uint8_t>(green); p[2] = static_cast<uint8_t>(blue); break;
    default: p[0] = static_cast<uint8_t>(blue); p[1] = static_cast<uint8_t>(green); p[2] = static_cast<uint8_t>(red); p[3] = 255; break;
  }
  return 1;
}

// Takes a size but stores exclusive edges: left 10 and w 100 give clip_r = 110.
void gfx_SetSurfaceClip(int left, int top, int w, int h, gfx_surf_t* s) {
  if (!s) return;
  s->clip_l = left;
  s->clip_t = top;
  s->clip_r = left + w;
  s->clip_b = top + h;
}

int32_t gfx_BmpSize(const char* path) {
  if (!path) return -1;
  FILE* f = pl_fopen(path, "rb");
  if (!f) return -1;
  BmpHead head{};
  const int r = ReadBmpHead(f, &head);
  std::fclose(f);
  if (r) return r;
  // Width goes in the low half and height in the high half: 640 x 480 gives 480 * 65536 + 640 =
  // 31457920. A top-down picture gives a negative value, yet never -1 or -2, whose low halves
  // exceed the width limit of 32767.
  return static_cast<int32_t>((static_cast<uint32_t>(head.w) & 0xFFFFu) | (static_cast<uint32_t>(head.h) << 16));
}

gfx_surf_t* gfx_LoadBmp(const char* path) {
  if (!path) return nullptr;
  FILE* f = pl_fopen(path, "rb");
  if (!f) return nullptr;
  BmpHead head{};
  if (ReadBmpHead(f, &head)) {
    std::fclose(f);
    return nullptr;
  }
  const int w = head.w, h = head.h < 0 ? -head.h : head.h;
  // The pixels must all be there before a surface is made.
  const long row_bytes = static_cast<long>(w) * 3 + (w % 4);
  // The palette is skipped. Masking the count to 24 bits keeps the product within a 32-bit long.
  const long start = 54 + 4 * static_cast<long>(head.colours_used & 0xFFFFFF);
  long file_size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) file_size = std::ftell(f);
  // Dividing gives the number of whole rows present and avoids a product that could overflow;
  // start is compared first, so the difference is not negative.
  if (file_size < 0 || start > file_size || (file_size - start) / row_bytes < h) {
    std::fclose(f);
    err_MessageF("gfx_LoadBmp(): %s is cut short", path);
    return nullptr;
  }
  gfx_surf_t tmpl{};
  tmpl.w = w;
  tmpl.h = h;
  tmpl.depth = 24;
  uint32_t flags = GFX_FLAG_02;
  if (w > g_max_side || h > g_max_side) flags = GFX_FLAG_02 | GFX_IMAGE;
  gfx_surf_t* s = gfx_CreateSurface(&tmpl, flags);
  if (!s) {
    std::fclose(f);
    return nullptr;
  }
  if (!gfx_Lock(s) || !s->pixels) {
    std::fclose(f);
    gfx_DeleteSurface(s);
    return nullptr;
  }
  bool ok = std::fseek(f, start, SEEK_SET) == 0;
  if (ok && (s->format == PL_FMT_A8R8G8B8 || s->format == PL_FMT_X8R8G8B8) && w <= s->lock_w && h <= s->lock_h) {
    // Holds one padded file row. Rows end on a multiple of 4 bytes, and w % 4 equals the padding:
    // w = 5 takes 15 + 1 = 16 bytes.
    auto* row = static_cast<uint8_t*>(m_alloc_debug(static_cast<size_t>(row_bytes), "tmp"));
    ok = row != nullptr;
    for (int i = 0; ok && i < h; i++) {
      if (std::fread(row, 1, static_cast<size_t>(row_bytes), f) != static_cast<size_t>(row_bytes)) {
        ok = false;
        break;
      }
      // With a positive height the file starts at the bottom row, so row 0 goes to y = h - 1.
      const int y = head.h < 0 ? i : h - 1 - i;
      uint8_t* out = s->pixels + static_cast<size_t>(y) * s->pitch;
      for (int x = 0; x < w; x++) {
        const uint8_t b = row[x * 3], g = row[x * 3 + 1], r = row[x * 3 + 2];
        out[x * 4] = b;
        out[x * 4 + 1] = g;
        out[x * 4 + 2] = r;
        // Pure black serves as the transparent colour; any other pixel is opaque.
        out[x * 4 + 3] = (r | g | b) ? 255 : 0;
      }
    }
    m_free(row);
  }
  std::fclose(f);
  gfx_Unlock(s);
  if (!ok) {
    err_MessageF("gfx_LoadBmp(): cannot read %s", path);
    gfx_DeleteSurface(s);
    return nullptr;
  }
  return s;
}

// Repeated calls keep the existing object.
int gfx_CreateRenderToSurface(void) {
  if (gfx_RenderToSurface) return 1;
  gfx_RenderToSurface = pl_gfx8_CreateRenderToSurface(256, 256, dd_CurrentMode.format);
  return gfx_RenderToSurface != 0;
}

// With the handle at 0, DeviceCopy goes back to plain rectangle copies.
void gfx_FreeRenderToSurface(void) {
  if (gfx_RenderToSurface) pl_gfx8_Release(gfx_RenderToSurface);
  gfx_RenderToSurface = 0;
}

// Belongs before a device reset, with gfx_OnResetDevice after it; the handle itself stays the
// same.
void gfx_OnLostDevice(void) {
  if (gfx_RenderToSurface) pl_gfx8_OnLostDevice(gfx_RenderToSurface);
}

void gfx_OnResetDevice(void) {
  if (gfx_RenderToSurface) pl_gfx8_OnResetDevice(gfx_RenderToSurface);
}
