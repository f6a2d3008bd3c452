// Shapes, shape banks, the quad batch and the animation slots.
#include "shp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "d2_gfxfile.h"
#include "d3.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "tb.h"

// Turns shape records into textures and draws them as batched quads. shp_CreateBank parses the
// data and chooses between packing shapes into atlases and cutting them into tiles; both decode
// through Walk and record texture pieces for each shape. The drawing calls go through
// shp_QueueShape to Queue, which clips a quad and appends it to shp_Quads, and shp_FlushQuads
// later copies the batch to the vertex buffer and draws it. shp_CreateQuadBuffer must have
// succeeded before anything can be drawn. Textures are shared through their reference counts, and
// animation slots point at banks without owning them.
shp_quad shp_Quads[SHP_MAX_QUADS];
int shp_QuadCount = 0;
// Grows by one with every quad built and sets its z and rhw; shp_ResetQuadState starts it again at
// 0.
int shp_Depth = 0;
shp_anim_t shp_Anims[SHP_MAX_ANIMS];
// Right and bottom are exclusive. Queue reads these when a quad is added, so a later change leaves
// queued quads as they are.
int shp_ClipL = 0, shp_ClipT = 0, shp_ClipR = 640, shp_ClipB = 480;
uint8_t shp_DrawColor[3] = {200, 200, 200};

namespace {

// Separate from the limit kept by the surface module; shp_SetMaxTextureSide changes this one
// alone.
int g_max_side = 256;
int g_compress = 0;
// Also used by the surface module's quad copy through shp_QuadVertexBuffer; 0 while there is none.
uint32_t g_vb = 0;
uint32_t g_last_anim_tick = 0;
bool g_anim_tick_valid = false;

// The page an overflowing batch goes to.
struct BatchTarget {
  bool on = false;
  // Quads below this index were queued before the page began, so an overflow must not draw them
  // into it.
  int first = 0;
  uint32_t rts = 0;
  gfx_surf_t* dst = nullptr;
} g_target;

// Must describe shp_vertex exactly: 16 bytes of position, 4 of colour and 8 of texture coordinates
// make the 28-byte stride.
constexpr uint32_t kQuadFVF = PL_FVF_XYZRHW | PL_FVF_DIFFUSE | PL_FVF_TEX1;
// Passed as the colour key when surfaces are loaded: texels of exactly this value become
// transparent. Brighten and Pack1555 keep opaque pixels off it.
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Stage-0 sampling for 2D quads: plain bilinear (no anisotropy, whose extra
// taps blur pixel-exact pictures) and clamped edges (so that the tiles of a
// shape join without seams from the opposite edge). The 3D engine's values
// are put back afterwards.
class Sampling2D {
 public:
  // Reads each old value before replacing it. The object has to live until the drawing is done, as
  // its destructor puts the values back.
  Sampling2D() {
    for (int i = 0; i < kCount; i++) {
      saved_[i] = pl_gfx8_GetTextureStageState(0, kStates[i]);
      pl_gfx8_SetTextureStageState(0, kStates[i], kValues[i]);
    }
  }
  ~Sampling2D() {
    for (int i = 0; i < kCount; i++) pl_gfx8_SetTextureStageState(0, kStates[i], saved_[i]);
  }

 private:
  static constexpr int kCount = 4;
  static constexpr int kStates[kCount] = {PL_TSS_MINFILTER, PL_TSS_MAGFILTER, PL_TSS_ADDRESSU, PL_TSS_ADDRESSV};
  static constexpr uint32_t kValues[kCount] = {PL_TEXF_LINEAR, PL_TEXF_LINEAR, PL_TADDRESS_CLAMP, PL_TADDRESS_CLAMP};
  uint32_t saved_[kCount];
};

// Signed, so that the callers can reject negative counts and offsets.
int32_t Get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Tiles of side t across n pixels, rounded up so that no pixel is lost.
int TilesAcross(int n, int t) { return t > 0 ? (n + t - 1) / t : 0; }

// A quarter brighter, kept within 16 to 255: 100 gives 125, 10 gives 16 and 220 gives 255. The
// floor of 16 keeps a dark opaque pixel from matching the black colour key.
uint8_t Brighten(uint8_t c) {
  const int v = static_cast<int>(c * 1.25);
  return static_cast<uint8_t>(std::clamp(v, 16, 255));
}

uint16_t Pack1555(const uint8_t* rgb) {
  uint16_t c = static_cast<uint16_t>((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | (rgb[2] >> 3));
  // A dark colour such as (7, 7, 7) loses all its bits in the shift. One step in each channel
  // keeps it distinct from the black that the colour key removes.
  if (c == 0) c = 0x0421;
  // The top bit is the alpha, which InkBox tests to find opaque pixels.
  return static_cast<uint16_t>(c | 0x8000);
}

// The parts of a shape record that the decoders read.
struct Rec {
  int w, h;
  bool rle;
  const uint8_t* pix;
  const uint8_t* end;
};

// Checks only that the head is present. The pixel data is checked by Walk as it goes, against the
// end pointer set here.
bool ReadRec(const uint8_t* rec, size_t avail, Rec* r) {
  if (!rec || avail < static_cast<size_t>(D2_SHAPE_HEAD)) return false;
  r->w = Get16(rec + 6);
  r->h = Get16(rec + 10);
  r->rle = Get32(rec + 38) != D2_SHAPE_PLAIN;
  r->pix = rec + D2_SHAPE_HEAD;
  r->end = rec + avail;
  return true;
}

// Walks a shape's pixels, reading nothing past the record's data: put(x, y,
// rgb, alpha) for opaque ones (alpha as the 32-bit form gives it), clear(x0,
// x1, y) for the transparent pixels x0..x1-1 of a run-length row. False when the data runs short or
// a run leaves its row.
template <class Put, class Clear>
bool Walk(const Rec& r, Put put, Clear clear) {
  // Pixels are handed out while the data is still being checked, so a false result can leave part
  // of the shape already written.
  const uint8_t* p = r.pix;
  if (!r.rle) {
    // Computed in 64 bits, since 65535 x 65535 x 3 does not fit in 32.
    if (static_cast<uint64_t>(r.end - p) < static_cast<uint64_t>(r.w) * r.h * 3) return false;
    for (int y = 0; y < r.h; y++)
      for (int x = 0; x < r.w; x++, p += 3)
        if (p[0] | p[1] | p[2]) put(x, y, p, 255);
    return true;
  }
  // A row is a count of runs, and each run is a skip, a pixel count and then 3 bytes per pixel.
  for (int y = 0; y < r.h; y++) {
    if (r.end - p < 4) return false;
    const int32_t runs = Get32(p);
    p += 4;
    if (runs < 0 || runs > r.w) return false;
    int64_t x = 0;
    for (int k = 0; k < runs; k++) {
      if (r.end - p < 8) return false;
      const int32_t skip = Get32(p), n = Get32(p + 4);
      p += 8;
      if (skip < 0 || n < 0) return false;
      // The skip is stored in bytes: 30 means 10 transparent pixels.
      const int64_t gap = skip / 3;
      // Both limits are tested before anything is written. The sum is 64-bit, and the remaining
      // bytes are divided rather than n multiplied, so large values cannot overflow.
      if (x + gap + n > r.w || (r.end - p) / 3 < n) return false;
      if (gap) clear(static_cast<int>(x), static_cast<int>(x + gap), y);
      x += gap;
      for (int32_t i = 0; i < n; i++, p += 3) {
        // Softens the ends of a run: the last pixel gets 192, and the first does too when the run
        // is longer than 3. Five pixels get 192, 255, 255, 255, 192; three get 255, 255, 192.
        const int alpha = (i == n - 1 || (i == 0 && n > 3)) ? 192 : 255;
        put(static_cast<int>(x + i), y, p, alpha);
      }
      x += n;
    }
    // What lies after the last run is transparent; a row with no runs is cleared whole.
    if (x < r.w) clear(static_cast<int>(x), r.w, y);
  }
  return true;
}

// ---- texture planning --------------------------------------------------------

void PlanTextures(int n, int w, int h, bool split, std::vector<int>* sides) {
  // Chooses the sides of square textures that together hold n cells of w x h, and appends them to
  // sides.
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (n <= 0) return;
  const int m = std::max(w, h);
  // Cells along one side of a roughly square arrangement, rounded up past the root: 10 cells give
  // 4.
  const int k = n <= 1 ? n : static_cast<int>(std::floor(std::sqrt(static_cast<double>(n)) + 1.0));
  const int64_t d = static_cast<int64_t>(k) * m;
  int s = gfx_NextPowerOfTwo(static_cast<int>(std::min<int64_t>(d, 1 << 23)));
  s = std::max(s, 2);
  s = std::min(s, g_max_side);
  // When the cells would fill less than nine tenths of the side, a half-size texture is tried and
  // the rest gets its own. Ten 20 x 20 cells need 80 of 128, so the side drops to 64, which holds
  // 9.
  if (split && static_cast<double>(d) / s < 0.9 && s > 64 && s / 2 > w && s / 2 > h) s /= 2;
  // Counts at least one cell per texture, even for a cell larger than the side, so the divisions
  // below are defined.
  const int p = std::max(1, s / w) * std::max(1, s / h);
  const int q = std::max(1, n / p);
  for (int i = 0; i < q; i++) sides->push_back(s);
  const int r = n % p;
  // The remainder is planned afresh, once only, as split is then false. In the example of ten
  // cells the last one gets a texture of 32, giving 64 and 32.
  if (split && r > 0 && n > p) {
    PlanTextures(r, w, h, false, sides);
  } else if (r > 0 && n > p) {
    // Not split again: more textures of this side for the rest.
    for (int i = 0; i < TilesAcross(r, p); i++) sides->push_back(s);
  }
}

// Starts with a reference count of 0; AddTex counts the shapes that take it. Clearing makes
// whatever is not covered by a shape transparent.
gfx_surf_t* NewTexture(int side, uint32_t fmt) {
  gfx_surf_t t{};
  t.w = t.h = side;
  t.format = fmt;
  gfx_surf_t* s = gfx_CreateSurface(&t, 0);
  if (s) gfx_ClearSurface(s);
  return s;
}

// A shape without a bank counts as compressible.
uint32_t TileFormat(const shp_t* bank) {
  return (g_compress && (!bank || bank->compressible)) ? PL_FMT_DXT5 : PL_FMT_A1R5G5B5;
}

// The arrays are sized for the planned textures and pieces, but tex_count and piece_count stay 0.
// They grow as entries are filled, so shp_FreeShape can free a half-built shape.
shp_shape* NewShape(const d2_shapeinfo_t* info, int tex_count, int piece_count) {
  auto* s = static_cast<shp_shape*>(m_alloc_debug(sizeof(shp_shape), "shape"));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  if (info) {
    s->x = info->x;
    s->w = info->w;
    s->y = info->y;
    s->h = info->h;
    std::memcpy(s->attr, info->attr, SHP_ATTRS);
  }
  // All of it until its pixels are known.
  s->ink_r = static_cast<int16_t>(std::min<int>(s->w, INT16_MAX));
  s->ink_b = static_cast<int16_t>(std::min<int>(s->h, INT16_MAX));
  if (tex_count > 0) {
    s->tex = static_cast<gfx_surf_t**>(m_alloc_debug(sizeof(gfx_surf_t*) * tex_count, "shape_surf"));
    s->pieces = static_cast<shp_piece*>(m_alloc_debug(sizeof(shp_piece) * std::max(piece_count, 1), "shape_u_coords"));
    if (!s->tex || !s->pieces) {
      m_free(s->tex);
      m_free(s->pieces);
      m_free(s);
      return nullptr;
    }
  }
  return s;
}

// The box of the opaque pixels of a shape decoded into 16-bit cells
// (alpha in the top bit); nothing opaque gives an empty box.
void InkBox(shp_shape* s, const uint8_t* cell, int pitch, int w, int h) {
  // Starts inside out, so that the first opaque pixel sets all four edges. Opaque columns 3 to 7
  // give l = 3 and r = 8.
  int l = w, t = h, r = 0, b = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = cell + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < w; ++x) {
      const uint16_t p = static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
      if (!(p & 0x8000)) continue;
      l = std::min(l, x);
      r = std::max(r, x + 1);
      t = std::min(t, y);
      b = std::max(b, y + 1);
    }
  }
  if (r <= l) l = t = r = b = 0;
  s->ink_l = static_cast<int16_t>(l);
  s->ink_t = static_cast<int16_t>(t);
  s->ink_r = static_cast<int16_t>(r);
  s->ink_b = static_cast<int16_t>(b);
}

// Each shape holds one reference per texture, which shp_FreeShape gives back.
void AddTex(shp_shape* s, gfx_surf_t* t) {
  s->tex[s->tex_count++] = t;
  t->refcount++;
}

// Packs the shapes into atlases of cells of the bank's cell size.
bool BuildAtlases(shp_t* bank, const uint8_t* data, size_t size, const d2_bankinfo_t& info) {
  // An empty cell counts as 1 pixel, since the cell size is a divisor below.
  const int cw = std::max<int>(info.cell_w, 1), ch = std::max<int>(info.cell_h, 1);
  std::vector<int> sides;
  PlanTextures(info.count, cw, ch, true, &sides);
  size_t next = 0;
  for (int side : sides) {
    if (next >= info.shapes.size()) break;
    gfx_surf_t* atlas = NewTexture(side, PL_FMT_A1R5G5B5);
    // On failure the shapes of earlier atlases stay in the bank, and shp_CreateBank frees them
    // with it.
    if (!atlas || !gfx_Lock(atlas) || !atlas->pixels) {
      gfx_DeleteSurface(atlas);
      return false;
    }
    const int cols = std::max(1, side / cw), rows = std::max(1, side / ch);
    // Marks where this atlas's shapes begin in the bank, for the switch to a compressed copy
    // below.
    const int first = bank->count;
    for (int i = 0; i < cols * rows && next < info.shapes.size(); i++, next++) {
      const d2_shapeinfo_t& si = info.shapes[next];
      // Cells run left to right, then down: with 3 columns, cell 5 lies in column 2 of row 1.
      const int cx = (i % cols) * cw, cy = (i / cols) * ch;
      // The shape is decoded into its cell only, never into a neighbour or past the atlas.
      const int lw = std::min(cw, atlas->lock_w - cx), lh = std::min(ch, atlas->lock_h - cy);
      if (lw <= 0 || lh <= 0) continue;
      uint8_t* cell = atlas->pixels + static_cast<size_t>(cy) * atlas->pitch + static_cast<size_t>(cx) * 2;
      // A record that fails to decode adds no shape, so bank->count ends below info.count and
      // shp_CreateBank reports it.
      if (!shp_DecodeShapeTo16(0, 0, data + si.record, size - static_cast<size_t>(si.record), cell, atlas->pitch, lw,
                               lh))
        continue;
      shp_shape* s = NewShape(&si, 1, 1);
      if (!s) continue;
      InkBox(s, cell, atlas->pitch, lw, lh);
      AddTex(s, atlas);
      s->piece_count = 1;
      s->pieces[0] = {static_cast<float>(cx) / side, static_cast<float>(cy) / side, atlas};
      // Packed shapes are drawn from their own width and height, so this is not a tile side.
      s->tile = si.w;
      bank->shapes[bank->count++] = s;
    }
    gfx_Unlock(atlas);
    // With no shape referring to it, no bank would ever free this atlas.
    if (atlas->refcount == 0) {
      gfx_DeleteSurface(atlas);
      continue;
    }
    // The shapes are decoded into 16-bit cells first because single pixels cannot be written into
    // block-compressed data; the finished and unlocked atlas is then converted as a whole.
    if (g_compress && bank->compressible) {
      gfx_surf_t* dxt = NewTexture(side, PL_FMT_DXT5);
      if (!dxt || pl_gfx8_LoadSurfaceFromSurface(dxt->surface, nullptr, atlas->surface, nullptr, PL_FILTER_DEFAULT,
                                                 kOpaqueBlack) != PL_GFX8_OK) {
        gfx_DeleteSurface(dxt);
        return false;
      }
      // Every reference to the atlas moves to the compressed copy, after which the atlas can be
      // deleted without counting down. If the conversion fails instead, the shapes still hold the
      // atlas and release it.
      for (int k = first; k < bank->count; k++) {
        shp_shape* s = bank->shapes[k];
        s->tex[0] = dxt;
        s->pieces[0].surf = dxt;
        dxt->refcount++;
      }
      gfx_DeleteSurface(atlas);
    }
  }
  return true;
}

// Cuts one shape into square tiles.
bool BuildTiles(shp_t* bank, const uint8_t* data, size_t size, const d2_shapeinfo_t& si) {
  const int W = si.w, H = si.h;
  // An empty shape still takes its place in the bank, so the numbers of later shapes hold;
  // shp_QueueShape draws nothing for it.
  if (W == 0 || H == 0) {
    shp_shape* s = NewShape(&si, 0, 0);
    if (!s) return false;
    bank->shapes[bank->count++] = s;
    return true;
  }
  // The shorter side is rounded up to a power of two and kept between 64 and the limit. A 400 x 60
  // shape gets tiles of 64, 7 across and 1 down.
  int t = gfx_NextPowerOfTwo(std::min(W, H));
  t = std::min(t, g_max_side);
  t = std::max(t, 64);
  const int cols = TilesAcross(W, t), rows = TilesAcross(H, t), n = cols * rows;
  std::vector<int> sides;
  // Several small tiles can share a texture. For the 7 tiles of 64 the plan is two textures of 128
  // with room for 4 tiles each.
  const bool shared = n >= 4 && t < std::min(g_max_side, 512);
  if (shared)
    PlanTextures(n, t, t, true, &sides);
  else
    sides.assign(static_cast<size_t>(n), t);
  // The work picture covers every tile whole, so the copies stay inside it.
  gfx_surf_t tmpl{};
  tmpl.w = cols * t;
  tmpl.h = rows * t;
  tmpl.depth = 32;
  gfx_surf_t* work = gfx_CreateSurface(&tmpl, GFX_IMAGE);
  if (!work) return false;
  if (!gfx_Lock(work) || !work->pixels) {
    gfx_DeleteSurface(work);
    return false;
  }
  // Plain records report opaque pixels alone, so the transparent ones keep whatever the picture
  // held before.
  gfx_ClearSurface(work);
  shp_DecodeShape(0, 0, data + si.record, size - static_cast<size_t>(si.record), work);
  // The device loads below cannot read a locked surface.
  gfx_Unlock(work);

  shp_shape* s = NewShape(&si, static_cast<int>(sides.size()), n);
  bool ok = s != nullptr;
  // Counts on across the textures, so it numbers the tiles of the whole shape.
  int tile = 0;
  const uint32_t fmt = TileFormat(bank);
  for (size_t k = 0; ok && k < sides.size() && tile < n; k++) {
    gfx_surf_t* tex = NewTexture(sides[k], fmt);
    if (!tex) {
      ok = false;
      break;
    }
    AddTex(s, tex);
    // Tiles along one side of this texture: 128 / 64 = 2, hence 4 in all.
    const int per = shared ? sides[k] / t : 1;
    for (int j = 0; j < per * per && tile < n; j++, tile++) {
      const int px = shared ? (j % per) * t : 0, py = shared ? (j / per) * t : 0;
      // The tile's place in the picture follows from its number, while px and py give its place in
      // the texture. With 7 columns, tile 4 comes from (256, 0) and goes to (0, 0) of the second
      // texture of 128.
      const int sx = (tile % cols) * t, sy = (tile / cols) * t;
      const pl_gfx8_rect sr{sx, sy, sx + t, sy + t}, dr{px, py, px + t, py + t};
      if (pl_gfx8_LoadSurfaceFromSurface(tex->surface, &dr, work->surface, &sr, PL_FILTER_DEFAULT, kOpaqueBlack) !=
          PL_GFX8_OK) {
        ok = false;
        break;
      }
      s->pieces[tile] = {static_cast<float>(px) / tex->tex_w, static_cast<float>(py) / tex->tex_h, tex};
    }
  }
  gfx_DeleteSurface(work);
  // Frees the textures added so far along with the shape; a null shape is accepted.
  if (!ok) {
    shp_FreeShape(s);
    return false;
  }
  s->piece_count = tile;
  s->tile = t;
  bank->shapes[bank->count++] = s;
  return true;
}

// ---- quads ---------------------------------------------------------------------

uint32_t Colour(int r, int g, int b, int a = 255) {
  // Each channel keeps its low 8 bits, so 256 wraps to 0 rather than spilling into its neighbour.
  return static_cast<uint32_t>(a & 255) << 24 | static_cast<uint32_t>(r & 255) << 16 |
         static_cast<uint32_t>(g & 255) << 8 | static_cast<uint32_t>(b & 255);
}

void SetQuad(shp_vertex* v, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
             uint32_t colour) {
  // Later quads come nearer: depth 0 gives z = 1.0, and depth 100 gives 0.9. Both drawing routes
  // here switch depth testing off, so the drawing order decides what lies on top.
  const float z = 1.0f - 0.001f * shp_Depth, rhw = 0.01f + 0.001f * shp_Depth;
  const shp_vertex tl{x0, y0, z, rhw, colour, u0, v0}, tr{x1, y0, z, rhw, colour, u1, v0};
  const shp_vertex bl{x0, y1, z, rhw, colour, u0, v1}, br{x1, y1, z, rhw, colour, u1, v1};
  v[0] = tl; v[1] = tr; v[2] = bl; v[3] = tr; v[4] = br; v[5] = bl;
  shp_Depth++;
}

// Queues a quad of (x, y, w, h) showing (u0, v0)-(u1, v1), clipped.
shp_quad* Queue(float x, float y, float w, float h, float u0, float v0, float u1, float v1, uint32_t tex,
                uint32_t colour) {
  // Null means that nothing was queued: the quad is empty, clipped away or without room. Otherwise
  // the pointer leads into shp_Quads and holds until the batch is flushed and its entries are
  // reused.
  if (w <= 0 || h <= 0) return nullptr;
  if (shp_QuadCount >= SHP_MAX_QUADS) {
    // An overflowing batch goes to the page it is being filled for.
    if (g_target.on)
      shp_FlushQuads(g_target.first, g_target.rts, g_target.dst);
    else
      shp_FlushQuads(0, 0, nullptr);
    // A flush without a vertex buffer keeps the batch, and then this quad is dropped instead of
    // written past the array.
    if (shp_QuadCount >= SHP_MAX_QUADS) return nullptr;
  }
  const float l = static_cast<float>(shp_ClipL), t = static_cast<float>(shp_ClipT);
  const float r = static_cast<float>(shp_ClipR), b = static_cast<float>(shp_ClipB);
  float x1 = x + w, y1 = y + h;
  if (x >= r || y >= b || x1 <= l || y1 <= t) return nullptr;
  // Texture change per pixel, taken from the full size before clipping. For x = -10, w = 40 and u
  // from 0 to 1 it is 0.025, so clipping at 0 moves u0 to 0.25.
  const float du = (u1 - u0) / w, dv = (v1 - v0) / h;
  if (x < l) { u0 += (l - x) * du; x = l; }
  if (y < t) { v0 += (t - y) * dv; y = t; }
  if (x1 > r) { u1 -= (x1 - r) * du; x1 = r; }
  if (y1 > b) { v1 -= (y1 - b) * dv; y1 = b; }
  shp_quad* q = &shp_Quads[shp_QuadCount++];
  // Clipping works on whole pixel edges; the half-pixel shift that aligns texels with pixels comes
  // last.
  SetQuad(q->v, x - 0.5f, y - 0.5f, x1 - 0.5f, y1 - 0.5f, u0, v0, u1, v1, colour);
  q->texture = tex;
  return q;
}

bool ImmediateQuad(int x, int y, int w, int h, uint32_t texture, float alpha, float u1, float v1) {
  // Draws at once in a scene of its own, so it must not be called between a begin and an end of
  // another. Quads still in the batch are not flushed first and land on top later.
  if (!g_vb) return false;
  auto* v = static_cast<shp_vertex*>(pl_gfx8_Lock(g_vb, 0, 6 * sizeof(shp_vertex), PL_LOCK_DISCARD));
  if (!v) return false;
  // Held to 0 to 1 before scaling, so it cannot wrap: 0.5 gives 127.
  const int a = static_cast<int>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f);
  const float x0 = static_cast<float>(x) - 0.5f, y0 = static_cast<float>(y) - 0.5f;
  SetQuad(v, x0, y0, x0 + static_cast<float>(w), y0 + static_cast<float>(h), 0.0f, 0.0f, u1, v1,
          Colour(255, 255, 255, a));
  pl_gfx8_Unlock(g_vb);
  pl_gfx8_SetStreamSource(0, g_vb, SHP_VERTEX_BYTES);
  pl_gfx8_SetVertexShader(kQuadFVF);
  d3d_SetMaterialState(254, 0, 0, 0, 1);
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_FALSE);
  pl_gfx8_SetRenderState(PL_RS_CLIPPING, 0);
  // Restored when the function returns, after the draw.
  const Sampling2D sampling;
  if (pl_gfx8_BeginScene() == PL_GFX8_OK) {
    pl_gfx8_SetTexture(0, texture);
    pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, 0, 2);
    pl_gfx8_EndScene();
  }
  // These return to fixed values, not to what the caller had set.
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_TRUE);
  pl_gfx8_SetRenderState(PL_RS_CLIPPING, 1);
  pl_gfx8_SetTexture(0, 0);
  pl_gfx8_SetStreamSource(0, 0, 0);
  return true;
}

}  // namespace

// ---- settings --------------------------------------------------------------------

void shp_SetMaxTextureSide(int side) {
  if (side > 0) g_max_side = side;
}
int shp_MaxTextureSide(void) { return g_max_side; }
void shp_SetCompression(int on) { g_compress = on != 0; }
int shp_Compression(void) { return g_compress; }

// Keeps the low 8 bits of each value, for shp_ShowShapeColored.
void gfx_SetDrawColor(int red, int green, int blue) {
  shp_DrawColor[0] = static_cast<uint8_t>(red);
  shp_DrawColor[1] = static_cast<uint8_t>(green);
  shp_DrawColor[2] = static_cast<uint8_t>(blue);
}

// ---- decoding --------------------------------------------------------------------

int shp_DecodeShapeTo32(int x, int y, const uint8_t* rec, size_t avail, uint8_t* pixels, int pitch, int w, int h) {
  Rec r;
  if (!pixels || !ReadRec(rec, avail, &r)) return 0;
  // Moves a shape pixel to its place in the buffer and gives null when that falls outside, which
  // is what clips the shape at all four sides.
  auto at = [&](int px, int py) -> uint8_t* {
    px += x;
    py += y;
    if (px < 0 || py < 0 || px >= w || py >= h) return nullptr;
    return pixels + static_cast<size_t>(py) * pitch + static_cast<size_t>(px) * 4;
  };
  // Plain pixels are decoded too (black stays transparent), so that a tiled
  // shape stored plain is not lost.
  return Walk(
             r,
             [&](int px, int py, const uint8_t* rgb, int alpha) {
               if (uint8_t* p = at(px, py)) {
                 // Records hold red first and the 32-bit format blue first, so the channels swap.
                 // Brightening happens in this form only; the 16-bit one packs the colours as they
                 // are.
                 p[0] = Brighten(rgb[2]);
                 p[1] = Brighten(rgb[1]);
                 p[2] = Brighten(rgb[0]);
                 p[3] = static_cast<uint8_t>(alpha);
               }
             },
             [&](int x0, int x1, int py) {
               // Starts at -x and stops at the right edge, so a gap reaching outside the buffer
               // costs no idle steps. Only the alpha is cleared.
               for (int px = std::max(x0, -x); px < x1 && px + x < w; px++)
                 if (uint8_t* p = at(px, py)) p[3] = 0;
             })
             ? 1
             : 0;
}

int shp_DecodeShapeTo16(int x, int y, const uint8_t* rec, size_t avail, uint8_t* pixels, int pitch, int w, int h) {
  Rec r;
  if (!pixels || !ReadRec(rec, avail, &r)) return 0;
  auto at = [&](int px, int py) -> uint8_t* {
    px += x;
    py += y;
    if (px < 0 || py < 0 || px >= w || py >= h) return nullptr;
    return pixels + static_cast<size_t>(py) * pitch + static_cast<size_t>(px) * 2;
  };
  return Walk(
             r,
             [&](int px, int py, const uint8_t* rgb, int) {
               // One alpha bit cannot hold the softened run ends, so the alpha from Walk is
               // ignored and each of these pixels is opaque.
               if (uint8_t* p = at(px, py)) {
                 const uint16_t v = Pack1555(rgb);
                 p[0] = static_cast<uint8_t>(v);
                 p[1] = static_cast<uint8_t>(v >> 8);
               }
             },
             [&](int x0, int x1, int py) {
               for (int px = std::max(x0, -x); px < x1 && px + x < w; px++)
                 if (uint8_t* p = at(px, py)) p[0] = p[1] = 0;
             })
             ? 1
             : 0;
}

int shp_DecodeShape(int x, int y, const uint8_t* rec, size_t avail, gfx_surf_t* s) {
  // The surface must be locked and 32 bits deep, as the decoder steps 4 bytes per pixel up to
  // lock_w and lock_h.
  if (!s || !s->pixels || s->depth != 32) return 0;
  return shp_DecodeShapeTo32(x, y, rec, avail, s->pixels, s->pitch, s->lock_w, s->lock_h);
}

const uint8_t* shp_GetShapeData(const uint8_t* data, size_t size, int n) {
  if (!data || size < static_cast<size_t>(D2_BANK_HEAD) || n < 0) return nullptr;
  // The offset table follows the head with 4 bytes per shape, so reading entry 2 needs 12 bytes
  // after it.
  if (n >= Get16(data + 42) || size < static_cast<size_t>(D2_BANK_HEAD) + 4 * static_cast<size_t>(n + 1))
    return nullptr;
  const int32_t off = Get32(data + D2_BANK_HEAD + 4 * n);
  // Offsets count from the start of the data. Only the record's start is checked; the decoders
  // watch its end through avail.
  if (off < 0 || static_cast<size_t>(off) >= size) return nullptr;
  return data + off;
}

// ---- banks -----------------------------------------------------------------------

shp_t* shp_CreateBank(const uint8_t* data, size_t size, const char* what) {
  d2_bankinfo_t info;
  if (!d2_ParseBank(data, size, &info, what)) return nullptr;
  auto* bank = static_cast<shp_t*>(m_alloc_debug(sizeof(shp_t), "plyshpbank"));
  if (!bank) return nullptr;
  // Zeroed so that shp_FreeShapeBank can take down a bank at any stage of building.
  std::memset(bank, 0, sizeof *bank);
  bank->kind = info.kind;
  bank->cell_w = info.cell_w;
  bank->cell_h = info.cell_h;
  bank->end = info.end;
  bank->value = info.value;
  bank->compressible = info.kind != 2;
  if (info.count) {
    bank->shapes = static_cast<shp_shape**>(m_alloc_debug(sizeof(shp_shape*) * info.count, "plyshpshapes"));
    if (!bank->shapes) {
      m_free(bank);
      return nullptr;
    }
    std::memset(bank->shapes, 0, sizeof(shp_shape*) * info.count);
  }
  int minw = 1 << 30, maxw = 0, minh = 1 << 30, maxh = 0;
  for (const d2_shapeinfo_t& s : info.shapes) {
    minw = std::min<int>(minw, s.w);
    maxw = std::max<int>(maxw, s.w);
    minh = std::min<int>(minh, s.h);
    maxh = std::max<int>(maxh, s.h);
  }
  // Atlas cells are all of one size, so large cells with very uneven shapes would waste texture.
  // With cell_w = 200 and widths of 200 and 60, 200 exceeds 2 * 60 and the bank is tiled.
  const bool varied = info.count >= 2 && (info.cell_w >= 128 || info.cell_h >= 128) &&
                      (maxw > 2 * minw || maxh > 2 * minh);
  const bool tiles = info.cell_w > g_max_side || info.cell_w > 512 || varied;
  bool ok = true;
  if (tiles) {
    for (const d2_shapeinfo_t& s : info.shapes)
      if (!BuildTiles(bank, data, size, s)) {
        ok = false;
        break;
      }
  } else {
    ok = BuildAtlases(bank, data, size, info);
  }
  if (!ok) {
    shp_FreeShapeBank(bank);
    return nullptr;
  }
  // Skipped shapes are reported, but the bank is still returned with those that were built.
  if (bank->count < info.count) err_Message("Invalid shapebank created...");
  return bank;
}

shp_shape* shp_CreateShapeFromSurface(int x, int y, int w, int h, gfx_surf_t* surf, int tile) {
  if (!surf || w <= 0 || h <= 0) return nullptr;
  // Without a given tile side the shorter side of the region is used, then held to the limit.
  int t = tile > 0 ? tile : std::min(w, h);
  t = std::min(t, g_max_side);
  const int cols = TilesAcross(w, t), rows = TilesAcross(h, t), n = cols * rows;
  shp_shape* s = NewShape(nullptr, n, n);
  if (!s) return nullptr;
  s->w = static_cast<uint16_t>(w);
  s->h = static_cast<uint16_t>(h);
  s->tile = t;
  if (!surf->surface && surf->texture) surf->surface = pl_gfx8_GetSurfaceLevel(surf->texture, 0);
  const int was = surf->locked;
  // The device cannot load from a locked surface. The lock is restored below, possibly at another
  // address, so callers must reread surf->pixels.
  if (was) gfx_Unlock(surf);
  bool ok = surf->surface != 0;
  const uint32_t fmt = TileFormat(nullptr);
  for (int i = 0; ok && i < n; i++) {
    gfx_surf_t* tex = NewTexture(t, fmt);
    if (!tex) {
      ok = false;
      break;
    }
    AddTex(s, tex);
    s->pieces[i] = {0.0f, 0.0f, tex};
    // Raised tile by tile to match the textures added, which keeps the shape consistent if a later
    // step fails.
    s->piece_count = i + 1;
    // Only the part of the tile inside the region and the surface is copied;
    // the rest of the tile stays transparent.
    const int sx = x + t * (i % cols), sy = y + t * (i / cols);
    const int l = std::max({sx, x, 0}), tp = std::max({sy, y, 0});
    const int r = std::min({sx + t, x + w, surf->tex_w, surf->w}), b = std::min({sy + t, y + h, surf->tex_h, surf->h});
    if (r <= l || b <= tp) continue;
    // The same rectangle seen from the tile's corner, so a part cut off at the left or top leaves
    // a transparent margin of that width.
    const pl_gfx8_rect sr{l, tp, r, b}, dr{l - sx, tp - sy, r - sx, b - sy};
    ok = pl_gfx8_LoadSurfaceFromSurface(tex->surface, &dr, surf->surface, &sr, PL_FILTER_DEFAULT, kOpaqueBlack) ==
         PL_GFX8_OK;
  }
  if (was) gfx_Lock(surf);
  if (!ok) {
    shp_FreeShape(s);
    return nullptr;
  }
  return s;
}

shp_t* shp_CreateBankFromSurface(gfx_surf_t* surf, int x, int y, int w, int h) {
  if (!surf || w <= 0 || h <= 0) return nullptr;
  // Tiles of a power-of-two side up to the largest texture side.
  int t = 1;
  while (t * 2 <= g_max_side) t *= 2;
  // A small region needs no full-size tile: with a limit of 256, 100 x 40 gets a single tile of
  // 128.
  t = std::min(t, gfx_NextPowerOfTwo(std::max(w, h)));
  shp_shape* s = shp_CreateShapeFromSurface(x, y, w, h, surf, t);
  if (!s) return nullptr;
  auto* bank = static_cast<shp_t*>(m_alloc_debug(sizeof(shp_t), "plyshpbank"));
  auto** shapes = static_cast<shp_shape**>(m_alloc_debug(sizeof(shp_shape*), "plyshpshapes"));
  // Nothing owns s yet, so it is freed here as well.
  if (!bank || !shapes) {
    m_free(bank);
    m_free(shapes);
    shp_FreeShape(s);
    return nullptr;
  }
  std::memset(bank, 0, sizeof *bank);
  bank->count = 1;
  bank->cell_w = static_cast<uint16_t>(w);
  bank->cell_h = static_cast<uint16_t>(h);
  bank->compressible = 1;
  bank->shapes = shapes;
  shapes[0] = s;
  return bank;
}

// A texture shared by several shapes goes with the last of them. Queued quads keep a bare texture
// handle and hold no reference, so they should be flushed first.
void shp_FreeShape(shp_shape* s) {
  if (!s) return;
  for (int i = 0; i < s->tex_count; i++) {
    gfx_surf_t* t = s->tex[i];
    if (t && --t->refcount <= 0) gfx_DeleteSurface(t);
  }
  m_free(s->tex);
  m_free(s->pieces);
  m_free(s);
}

void shp_FreeShapeBank(shp_t* bank) {
  if (!bank) return;
  // Slots playing this bank are closed first; otherwise the next update would follow a freed
  // pointer.
  for (int i = 0; i < SHP_MAX_ANIMS; i++)
    if (shp_Anims[i].bank == bank) shp_CloseAnim(i);
  for (int i = 0; i < bank->count; i++) shp_FreeShape(bank->shapes[i]);
  m_free(bank->shapes);
  m_free(bank);
}

shp_shape* shp_GetShape(const shp_t* bank, int n) {
  if (!bank || n < 0 || n >= bank->count) return nullptr;
  return bank->shapes[n];
}

// ---- drawing ---------------------------------------------------------------------

void shp_SetClip(int left, int top, int right, int bottom) {
  shp_ClipL = left;
  shp_ClipT = top;
  shp_ClipR = right;
  shp_ClipB = bottom;
}

shp_quad* shp_AddQuad(int x, int y, int w, int h, uint32_t texture, const pl_gfx8_rect* src) {
  float u1 = 1.0f, v1 = 1.0f;
  // Without src the whole texture is stretched over the quad; an empty or reversed src queues
  // nothing.
  if (src) {
    const int sw = src->r - src->l, sh = src->b - src->t;
    if (sw <= 0 || sh <= 0) return nullptr;
    u1 = static_cast<float>(w) / static_cast<float>(sw);
    v1 = static_cast<float>(h) / static_cast<float>(sh);
  }
  return Queue(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h), 0.0f, 0.0f,
               u1, v1, texture, Colour(200, 200, 200));
}

shp_quad* shp_QueueShape(int x, int y, const shp_shape* s, float scale, int red, int green, int blue) {
  if (!s || s->tex_count <= 0 || s->piece_count <= 0) return nullptr;
  const uint32_t colour = Colour(red, green, blue);
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  // A shape in one piece is cut out by its own width and height, so the neighbours in an atlas do
  // not show. The scale takes effect on this path alone; tiled shapes are queued at their own
  // size.
  if (s->tex_count == 1 && s->piece_count == 1) {
    const gfx_surf_t* t = s->pieces[0].surf;
    if (!t) return nullptr;
    const float u0 = s->pieces[0].u, v0 = s->pieces[0].v;
    const float u1 = u0 + static_cast<float>(s->w) / static_cast<float>(std::max(t->tex_w, 1));
    const float v1 = v0 + static_cast<float>(s->h) / static_cast<float>(std::max(t->tex_h, 1));
    return Queue(fx, fy, s->w * scale, s->h * scale, u0, v0, u1, v1, t->texture, colour);
  }
  const int tl = s->tile;
  if (tl <= 0) return nullptr;
  const int cols = TilesAcross(s->w, tl);
  shp_quad* last = nullptr;
  const float ft = static_cast<float>(tl);
  // A texture larger than the tile means that the tile fills only part of it, so the piece's own
  // coordinates are needed. A shape 600 wide with tiles of 256 has 3 columns, and piece 4 lands in
  // column 1 of row 1.
  if (s->tex[0] && tl < s->tex[0]->tex_w) {
    for (int i = 0; i < s->piece_count; i++) {
      const shp_piece& p = s->pieces[i];
      if (!p.surf) continue;
      const float du = ft / static_cast<float>(std::max(p.surf->tex_w, 1));
      const float dv = ft / static_cast<float>(std::max(p.surf->tex_h, 1));
      if (shp_quad* q = Queue(fx + ft * (i % cols), fy + ft * (i / cols), ft, ft, p.u, p.v, p.u + du, p.v + dv,
                              p.surf->texture, colour))
        last = q;
    }
  } else {
    // Here each texture is exactly one tile, so the texture's index gives its place and the full 0
    // to 1 range is shown.
    for (int i = 0; i < s->tex_count; i++) {
      if (!s->tex[i]) continue;
      if (shp_quad* q = Queue(fx + ft * (i % cols), fy + ft * (i / cols), ft, ft, 0.0f, 0.0f, 1.0f, 1.0f,
                              s->tex[i]->texture, colour))
        last = q;
    }
  }
  // The last piece that survived clipping, or null when none did.
  return last;
}

// The surface argument is unused in this family of calls: quads go to the shared batch, and the
// flush decides the target. They differ in colour and scale only.
shp_quad* shp_ShowShape(int x, int y, gfx_surf_t*, const shp_shape* shape) {
  return shp_QueueShape(x, y, shape, 1.0f, 200, 200, 200);
}
shp_quad* shp_ShowShapeFromBank(int x, int y, gfx_surf_t*, const shp_t* bank, int n) {
  return bank ? shp_QueueShape(x, y, shp_GetShape(bank, n), 1.0f, 200, 200, 200) : nullptr;
}
shp_quad* shp_ShowShapeLit(int x, int y, gfx_surf_t*, const shp_t* bank, int n) {
  return bank ? shp_QueueShape(x, y, shp_GetShape(bank, n), 1.0f, 255, 255, 255) : nullptr;
}
shp_quad* shp_ShowShapeDark(int x, int y, gfx_surf_t*, const shp_t* bank, int n) {
  return bank ? shp_QueueShape(x, y, shp_GetShape(bank, n), 1.0f, 128, 128, 128) : nullptr;
}
shp_quad* shp_ShowShapeColored(int x, int y, gfx_surf_t*, const shp_t* bank, int n) {
  return bank ? shp_QueueShape(x, y, shp_GetShape(bank, n), 1.0f, shp_DrawColor[0], shp_DrawColor[1],
                               shp_DrawColor[2])
              : nullptr;
}
shp_quad* shp_ShowShapeScaled(int x, int y, gfx_surf_t*, const shp_t* bank, int n, float scale) {
  return bank ? shp_QueueShape(x, y, shp_GetShape(bank, n), scale, 200, 200, 200) : nullptr;
}
shp_quad* shp_ShowShapeScaledLit(int x, int y, gfx_surf_t*, const shp_t* bank, int n, float scale, int lit) {
  const int c = lit ? 255 : 200;
  return bank ? shp_QueueShape(x, y, shp_GetShape(bank, n), scale, c, c, c) : nullptr;
}

void shp_FlushQuads(int first, uint32_t rts, gfx_surf_t* dst) {
  if (first < 0) first = 0;
  // Nothing to draw; the count is left as it is.
  if (first >= shp_QuadCount) {
    shp_QuadCount = std::min(shp_QuadCount, first);
    return;
  }
  const int n = shp_QuadCount - first;
  if (!g_vb) return;  // nothing drawn, batch kept
  auto* v = static_cast<shp_vertex*>(
      pl_gfx8_Lock(g_vb, 0, static_cast<unsigned>(n) * 6 * sizeof(shp_vertex), PL_LOCK_DISCARD));
  if (!v) return;
  // The quads go to the front of the buffer, so the draw calls below count vertices from first and
  // not from the start of the batch.
  for (int i = 0; i < n; i++) std::memcpy(v + 6 * i, shp_Quads[first + i].v, sizeof shp_Quads[0].v);
  pl_gfx8_Unlock(g_vb);
  pl_gfx8_SetStreamSource(0, g_vb, SHP_VERTEX_BYTES);
  pl_gfx8_SetVertexShader(kQuadFVF);
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_FALSE);
  pl_gfx8_SetRenderState(PL_RS_CLIPPING, 0);
  // Blended with the texture's alpha, so that transparent pixels of a shape stay transparent.
  d3d_SetMaterialState(254, 0, 0, 1, 1);
  // Lives to the end of the function, so the filters are put back after the last draw.
  const Sampling2D sampling;
  bool scene;
  const bool page = rts && dst && dst->surface;
  if (page) {
    pl_gfx8_viewport vp{0, 0, static_cast<uint32_t>(dst->tex_w), static_cast<uint32_t>(dst->tex_h), 0.0f, 1.0f};
    scene = pl_gfx8_RTSBegin(rts, dst->surface, &vp) == PL_GFX8_OK;
    if (scene) pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_FALSE);
  } else {
    scene = pl_gfx8_BeginScene() == PL_GFX8_OK;
  }
  if (scene) {
    // Joins neighbours of equal texture into one call without sorting, which would change what
    // overlaps what. Textures 5, 5, 9 give two calls: 4 triangles from vertex 0 and 2 from vertex
    // 12.
    for (int i = 0; i < n;) {
      int j = i + 1;
      const uint32_t tex = shp_Quads[first + i].texture;
      while (j < n && shp_Quads[first + j].texture == tex) j++;
      pl_gfx8_SetTexture(0, tex);
      pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, static_cast<unsigned>(i) * 6, static_cast<unsigned>(j - i) * 2);
      i = j;
    }
    if (page)
      pl_gfx8_RTSEnd(rts);
    else
      pl_gfx8_EndScene();
  }
  // Shortened even when the scene could not begin, so that a failing device does not leave the
  // batch full.
  shp_QuadCount = first;
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_TRUE);
  pl_gfx8_SetRenderState(PL_RS_CLIPPING, 1);
  pl_gfx8_SetStreamSource(0, 0, 0);
  pl_gfx8_SetTexture(0, 0);
}

void shp_BeginBatchTarget(uint32_t rts, gfx_surf_t* dst) {
  // There is one target at a time: a second begin replaces the first, and shp_EndBatchTarget does
  // not bring it back.
  g_target.on = true;
  g_target.first = shp_QuadCount;
  g_target.rts = rts;
  g_target.dst = dst;
}

void shp_EndBatchTarget(void) { g_target = BatchTarget{}; }

void shp_DrawAlphaQuad(int x, int y, int w, int h, uint32_t texture, float alpha) {
  ImmediateQuad(x, y, w, h, texture, alpha, 1.0f, 1.0f);
}

// Shows the texture at one texel per pixel from its top-left corner: 64 pixels of a texture 256
// wide give u1 = 0.25. shp_DrawAlphaQuad stretches the whole texture instead.
void shp_DrawTextureQuad(int x, int y, int w, int h, uint32_t texture, float alpha) {
  unsigned tw = 0, th = 0;
  if (pl_gfx8_TextureDesc(texture, &tw, &th, nullptr, nullptr) != PL_GFX8_OK || !tw || !th) return;
  ImmediateQuad(x, y, w, h, texture, alpha, static_cast<float>(w) / static_cast<float>(tw),
                static_cast<float>(h) / static_cast<float>(th));
}

// ---- animations ------------------------------------------------------------------

int shp_OpenAnim(int x, int y, shp_t* bank, int flags) {
  if (!bank) return -1;
  // Takes the first free slot, and gives -1 when all are in use. The bank is not copied and must
  // outlive the slot.
  for (int i = 0; i < SHP_MAX_ANIMS; i++) {
    shp_anim_t& a = shp_Anims[i];
    if (a.bank) continue;
    a.bank = bank;
    a.frame = 0;
    a.acc = 0;
    a.shown = 0;
    a.shadow = flags & 1;
    a.x = static_cast<int16_t>(x);
    a.y = static_cast<int16_t>(y);
    return i;
  }
  return -1;
}

void shp_CloseAnim(int slot) {
  // A null bank marks the slot as free; a number out of range is ignored.
  if (slot >= 0 && slot < SHP_MAX_ANIMS) shp_Anims[slot] = shp_anim_t{};
}

void shp_UpdateAnims(void) {
  // The animation clock is the time base's every-third-tick counter.
  const uint32_t now = tb_Ticks3.load();
  // The first call just records the clock, so the time before it does not count as elapsed.
  if (!g_anim_tick_valid) {
    g_anim_tick_valid = true;
    g_last_anim_tick = now;
    return;
  }
  // Unsigned subtraction survives the counter wrapping: from 0xFFFFFFFE to 1 is 3.
  const uint32_t elapsed = now - g_last_anim_tick;
  if (elapsed == 0) return;
  g_last_anim_tick = now;
  for (int i = 0; i < SHP_MAX_ANIMS; i++) {
    shp_anim_t& a = shp_Anims[i];
    if (!a.bank || a.frame < 0) continue;
    // Held to 255 before narrowing, so a long pause cannot wrap to a small number.
    a.acc = static_cast<uint8_t>(std::min<uint32_t>(255u, a.acc + elapsed));
    // A frame lasts at least two steps of the counter. What is left over is dropped, so a pause of
    // 5 steps advances one frame rather than two.
    if (a.acc > 1) {
      a.frame++;
      a.acc = 0;
    }
    const int count = a.bank->count;
    if (a.frame >= count) {
      switch (a.bank->end) {
        case 0: a.frame = 0; a.shown = 0; break;
        // A negative frame makes later updates skip the slot, while its first shape goes on being
        // drawn.
        case 1: a.frame = -1; a.shown = 0; break;
        // The slot has just been cleared, so the rest of the loop body must not write to it.
        case 3: shp_CloseAnim(i); continue;
        default: break;  // runs on; the last shape stays shown
      }
    } else {
      a.shown = static_cast<uint16_t>(a.frame);
    }
    if (count > 0 && a.shown >= count) a.shown = static_cast<uint16_t>(count - 1);
  }
}

void shp_DrawAnim(int slot, gfx_surf_t*) {
  if (slot < 0 || slot >= SHP_MAX_ANIMS) return;
  const shp_anim_t& a = shp_Anims[slot];
  if (!a.bank) return;
  const shp_shape* s = shp_GetShape(a.bank, a.shown);
  // Queued first so that it lies under the shape, 6 pixels right and down and darker.
  if (a.shadow) shp_QueueShape(a.x + 6, a.y + 6, s, 1.0f, 128, 128, 128);
  shp_QueueShape(a.x, a.y, s, 1.0f, 200, 200, 200);
}

// ---- device objects --------------------------------------------------------------

void shp_ResetQuadState(void) {
  shp_Depth = 0;
  pl_gfx8_SetStreamSource(0, 0, 0);
  pl_gfx8_SetTexture(0, 0);
}

// The buffer is in the default pool, so it must be released before a device reset and created
// again afterwards.
void shp_ReleaseQuadBuffer(void) {
  if (g_vb) pl_gfx8_Release(g_vb);
  g_vb = 0;
}

int shp_CreateQuadBuffer(void) {
  if (!g_vb)
    g_vb = pl_gfx8_CreateVertexBuffer(SHP_VB_BYTES, PL_USAGE_DYNAMIC | PL_USAGE_WRITEONLY | PL_USAGE_DONOTCLIP,
                                      kQuadFVF, PL_POOL_DEFAULT);
  // While this is 0, flushes draw nothing and the surface module uses plain rectangle copies.
  return g_vb != 0;
}

uint32_t shp_QuadVertexBuffer(void) { return g_vb; }
