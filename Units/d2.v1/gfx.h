// 2D surfaces over the pl_gfx8 device: managed textures, render-target
// textures, lockable image surfaces and wrappers of surfaces owned elsewhere.
// Locking, copies (on the device where both sides live there), clearing,
// pixels, 24-bit BMP files and the render-to-surface object. Main thread only.
#pragma once
#include <cstdint>

// Creation flags.
enum : uint32_t {
  GFX_DISPLAYFORMAT = 0x01,  // the display format of the current mode
  GFX_FLAG_02 = 0x02,        // stored only
  GFX_BORROWED = 0x04,       // wrap the template's surface; nothing created or released
  GFX_FLAG_08 = 0x08,        // stored only
  GFX_RENDERTARGET = 0x10,   // square render-target texture, default pool
  GFX_IMAGE = 0x20,          // lockable system-memory surface, not a texture
};

// Handles are pl_gfx8 handles (0 = none).
struct gfx_surf_t {
  uint32_t flags;
  int32_t w, h;              // as asked
  int32_t pitch;             // bytes, while locked
  int32_t pitch_pixels;      // while locked
  uint8_t depth;             // 16 or 32 after creation (8, 15, 24 known to the pixel calls)
  uint8_t* pixels;           // while locked
  uint32_t texture;          // 0 for image surfaces and wrappers
  uint32_t surface;          // level 0 of the texture, the image surface or the wrapped one
  uint32_t format;           // PL_FMT_*
  int32_t clip_l, clip_t, clip_r, clip_b;  // right and bottom exclusive
  int32_t locked;
  int32_t borrowed;
  int32_t refcount;          // shapes of a bank that use it as their texture
  int32_t valid;             // 0 for a wrapper (cannot be locked)
  int32_t tex_w, tex_h;      // allocated size
  int32_t lock_w, lock_h;    // pixels addressable while locked (0 when not locked)
};

// Module settings (d2_Open sets them from the device): power-of-two sides,
// square textures, largest texture side. Defaults 1, 1, 256.
void gfx_SetTextureRules(int pow2, int square, int max_side);
int gfx_MaxTextureSide(void);

gfx_surf_t* gfx_CreateSurface(const gfx_surf_t* tmpl, uint32_t flags);
int gfx_DeleteSurface(gfx_surf_t* s);
int gfx_Lock(gfx_surf_t* s);
int gfx_Unlock(gfx_surf_t* s);
int gfx_Blit(int sx, int sy, int w, int h, gfx_surf_t* src, int dx, int dy, gfx_surf_t* dst);
// Copies from a device texture that is not a surface record into dst.
int gfx_CopyToTexture(int sx, int sy, int w, int h, uint32_t texture, int dx, int dy, gfx_surf_t* dst);
int gfx_ClearSurface(gfx_surf_t* s);
int gfx_ClearRect(int x, int y, int w, int h, gfx_surf_t* s);  // 1 when something was cleared
void gfx_GetPixel(int x, int y, gfx_surf_t* s, uint8_t rgb[3]);
int gfx_PutPixel(int x, int y, int red, int green, int blue, gfx_surf_t* s);
void gfx_SetSurfaceClip(int left, int top, int w, int h, gfx_surf_t* s);

// A surface from an uncompressed 24-bit BMP file (C file functions), null on failure.
gfx_surf_t* gfx_LoadBmp(const char* path);
// Width in the low 16 bits, height (signed) in the high 16; -1 when the file
// cannot be opened, -2 when it is not an uncompressed 24-bit single-plane BMP.
int32_t gfx_BmpSize(const char* path);

// The one render-to-surface object (256 x 256, display format, no depth).
extern uint32_t gfx_RenderToSurface;
int gfx_CreateRenderToSurface(void);  // 1 when it exists afterwards
void gfx_FreeRenderToSurface(void);
void gfx_OnLostDevice(void);
void gfx_OnResetDevice(void);

// 1 for n <= 0, else the smallest power of two not below n, at most 2^23.
int gfx_NextPowerOfTwo(int n);

// Bytes per pixel of a depth (8, 15, 16, 24, 32), 0 for others.
int gfx_BytesPerPixel(int depth);
