// Shapes and shape banks held in textures, drawn as textured quads through
// one batch of 1024 quads flushed in runs of equal texture; 48 animation
// slots; immediate quads for fades and textures. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gfx.h"
#include "pl_gfx8.h"

enum : int {
  SHP_MAX_QUADS = 1024,
  SHP_VERTEX_BYTES = 28,
  SHP_VB_BYTES = SHP_MAX_QUADS * 6 * SHP_VERTEX_BYTES,  // 172032
  SHP_MAX_ANIMS = 48,
  SHP_ATTRS = 24,
};

// One piece of a shape: top-left texture coordinates and the texture holding it.
struct shp_piece {
  float u, v;
  gfx_surf_t* surf;
};

struct shp_shape {
  int16_t x;
  uint16_t w;
  int16_t y;
  uint16_t h;
  uint8_t attr[SHP_ATTRS];  // a font's kerning at 8-9, advance width at 12-13
  int32_t tex_count;
  gfx_surf_t** tex;
  int32_t piece_count;
  shp_piece* pieces;
  int32_t tile;             // side of a square piece; a packed shape's width
  int16_t ink_l, ink_t, ink_r, ink_b;  // the box of its opaque pixels (right, bottom exclusive)
};

struct shp_t {
  int32_t kind;             // 2: never compressed
  uint16_t count;           // shapes added so far
  uint16_t cell_w, cell_h;
  uint8_t end;              // animation end: 0 again, 1 stop, 3 close, else hold
  uint16_t value;
  shp_shape** shapes;       // one per shape of the data
  int32_t compressible;
};

#pragma pack(push, 1)
struct shp_vertex {
  float x, y, z, rhw;
  uint32_t colour;          // ARGB
  float u, v;
};
#pragma pack(pop)
static_assert(sizeof(shp_vertex) == SHP_VERTEX_BYTES);

// Triangles (top-left, top-right, bottom-left), (top-right, bottom-right, bottom-left).
struct shp_quad {
  shp_vertex v[6];
  uint32_t texture;         // pl_gfx8 texture handle
};

struct shp_anim_t {
  shp_t* bank;              // null: free
  int32_t frame;            // negative: stopped
  uint8_t acc;
  uint16_t shown;
  int32_t shadow;
  int16_t x, y;
};

extern shp_quad shp_Quads[SHP_MAX_QUADS];
extern int shp_QuadCount;
extern int shp_Depth;
extern shp_anim_t shp_Anims[SHP_MAX_ANIMS];
extern int shp_ClipL, shp_ClipT, shp_ClipR, shp_ClipB;  // 0, 0, 640, 480 until set
extern uint8_t shp_DrawColor[3];

// Settings: largest texture side (256 by default) and the compression switch (off by default).
void shp_SetMaxTextureSide(int side);
int shp_MaxTextureSide(void);
void shp_SetCompression(int on);
int shp_Compression(void);
void gfx_SetDrawColor(int red, int green, int blue);

// Banks from catalogue entry data (size bytes; what names it in reports).
shp_t* shp_CreateBank(const uint8_t* data, size_t size, const char* what = nullptr);
// A one-shape bank cut from a region of a surface into tiles of at most the
// largest texture side; null on failure.
shp_t* shp_CreateBankFromSurface(gfx_surf_t* surf, int x, int y, int w, int h);
void shp_FreeShapeBank(shp_t* bank);
void shp_FreeShape(shp_shape* shape);
shp_shape* shp_GetShape(const shp_t* bank, int n);
// Address of shape n's record in entry data of size bytes; null when it is not inside.
const uint8_t* shp_GetShapeData(const uint8_t* data, size_t size, int n);

// Decoders of one shape record (avail: bytes from rec to the end of the
// entry) into w x h pixels at (x, y) of a buffer of pitch bytes; nothing is
// written outside the buffer, and nothing is read past avail. 1 on success.
int shp_DecodeShapeTo32(int x, int y, const uint8_t* rec, size_t avail, uint8_t* pixels, int pitch, int w, int h);
int shp_DecodeShapeTo16(int x, int y, const uint8_t* rec, size_t avail, uint8_t* pixels, int pitch, int w, int h);
// 32-bit form into a locked A8R8G8B8 surface.
int shp_DecodeShape(int x, int y, const uint8_t* rec, size_t avail, gfx_surf_t* s);

shp_shape* shp_CreateShapeFromSurface(int x, int y, int w, int h, gfx_surf_t* surf, int tile);

void shp_SetClip(int left, int top, int right, int bottom);
shp_quad* shp_QueueShape(int x, int y, const shp_shape* shape, float scale, int red, int green, int blue);
shp_quad* shp_ShowShape(int x, int y, gfx_surf_t* surf, const shp_shape* shape);
shp_quad* shp_ShowShapeFromBank(int x, int y, gfx_surf_t* surf, const shp_t* bank, int n);
shp_quad* shp_ShowShapeLit(int x, int y, gfx_surf_t* surf, const shp_t* bank, int n);
shp_quad* shp_ShowShapeDark(int x, int y, gfx_surf_t* surf, const shp_t* bank, int n);
shp_quad* shp_ShowShapeColored(int x, int y, gfx_surf_t* surf, const shp_t* bank, int n);
shp_quad* shp_ShowShapeScaled(int x, int y, gfx_surf_t* surf, const shp_t* bank, int n, float scale);
shp_quad* shp_ShowShapeScaledLit(int x, int y, gfx_surf_t* surf, const shp_t* bank, int n, float scale, int lit);

// src: source rectangle (l, t, r, b) or null for the whole texture.
shp_quad* shp_AddQuad(int x, int y, int w, int h, uint32_t texture, const pl_gfx8_rect* src);
// Draws quads from first onwards (to rts on dst when both are given, else to
// the current target) and shortens the batch to first.
void shp_FlushQuads(int first, uint32_t rts, gfx_surf_t* dst);
// While quads are queued for a page drawn through rts into dst: a batch
// that overflows flushes the quads queued since the begin call to that page
// (not to the screen). End restores flushing to the screen.
void shp_BeginBatchTarget(uint32_t rts, gfx_surf_t* dst);
void shp_EndBatchTarget(void);
void shp_DrawAlphaQuad(int x, int y, int w, int h, uint32_t texture, float alpha);
void shp_DrawTextureQuad(int x, int y, int w, int h, uint32_t texture, float alpha);

int shp_OpenAnim(int x, int y, shp_t* bank, int flags);  // flag 0x1: shadow
void shp_CloseAnim(int slot);
void shp_UpdateAnims(void);
void shp_DrawAnim(int slot, gfx_surf_t* surf);

void shp_ResetQuadState(void);
void shp_ReleaseQuadBuffer(void);
int shp_CreateQuadBuffer(void);   // 1 when the buffer exists afterwards
uint32_t shp_QuadVertexBuffer(void);
