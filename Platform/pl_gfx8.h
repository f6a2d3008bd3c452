// The Direct3D 8 / D3DX 8 subset the game uses, over OpenGL (compatibility
// profile) in the main window (pl_window). Objects are handles (slot and
// generation, 0 = none); a stale or wrong-kind handle is refused, never
// dereferenced. States, formats, flags and results carry D3D8's meaning and,
// where the game stores them, D3D8's numbers. Main thread only.
//
// Rendering: every target, the back buffer included, is an offscreen GL
// surface stored top row first; Present copies the back buffer into the
// window. All drawing goes through shaders that evaluate D3D8's
// fixed-function rules (per-light range, attenuation, range fog, fog from
// the specular alpha of pre-transformed vertices, stage-0 colour and alpha
// operations, alpha test), so pictures match the D3D formulas; each
// combination of the states that choose a code path gets a program of its
// own, made at its first draw and kept while the device lives.
#pragma once
#include <cstddef>
#include <cstdint>

// Results.
enum : int {
  PL_GFX8_OK = 0,
  PL_GFX8_LOST = 1,      // device lost, cannot be reset yet
  PL_GFX8_NOTRESET = 2,  // device lost, can be reset now
  PL_GFX8_FAIL = -1,     // E_FAIL: no device, bad handle, bad argument
};

// Pixel formats (D3DFORMAT numbers).
enum : uint32_t {
  PL_FMT_UNKNOWN = 0,
  PL_FMT_R8G8B8 = 20, PL_FMT_A8R8G8B8 = 21, PL_FMT_X8R8G8B8 = 22, PL_FMT_R5G6B5 = 23,
  PL_FMT_X1R5G5B5 = 24, PL_FMT_A1R5G5B5 = 25, PL_FMT_A4R4G4B4 = 26, PL_FMT_R3G3B2 = 27,
  PL_FMT_A8 = 28, PL_FMT_A8R3G3B2 = 29, PL_FMT_X4R4G4B4 = 30, PL_FMT_A2B10G10R10 = 31,
  PL_FMT_D32 = 71, PL_FMT_D24X8 = 77, PL_FMT_D16 = 80,
  PL_FMT_DXT1 = 0x31545844, PL_FMT_DXT3 = 0x33545844, PL_FMT_DXT5 = 0x35545844,  // CPU copies A8R8G8B8; DXT5 compressed by the driver when it can
};
unsigned pl_gfx8_FormatBits(uint32_t fmt);  // bits per pixel as the format names it; 0 when unknown

// Render states (D3DRENDERSTATETYPE numbers).
enum : int {
  PL_RS_ZENABLE = 7, PL_RS_FILLMODE = 8, PL_RS_SHADEMODE = 9, PL_RS_ZWRITEENABLE = 14, PL_RS_ALPHATESTENABLE = 15,
  PL_RS_LASTPIXEL = 16, PL_RS_SRCBLEND = 19, PL_RS_DESTBLEND = 20, PL_RS_CULLMODE = 22, PL_RS_ZFUNC = 23,
  PL_RS_ALPHAREF = 24, PL_RS_ALPHAFUNC = 25, PL_RS_DITHERENABLE = 26, PL_RS_ALPHABLENDENABLE = 27,
  PL_RS_FOGENABLE = 28, PL_RS_SPECULARENABLE = 29, PL_RS_FOGCOLOR = 34, PL_RS_FOGTABLEMODE = 35,
  PL_RS_FOGSTART = 36, PL_RS_FOGEND = 37, PL_RS_FOGDENSITY = 38, PL_RS_ZBIAS = 47, PL_RS_RANGEFOGENABLE = 48,
  PL_RS_TEXTUREFACTOR = 60, PL_RS_CLIPPING = 136, PL_RS_LIGHTING = 137, PL_RS_AMBIENT = 139,
  PL_RS_FOGVERTEXMODE = 140, PL_RS_COLORVERTEX = 141, PL_RS_LOCALVIEWER = 142, PL_RS_NORMALIZENORMALS = 143,
  PL_RS_DIFFUSEMATERIALSOURCE = 145, PL_RS_SPECULARMATERIALSOURCE = 146, PL_RS_AMBIENTMATERIALSOURCE = 147,
  PL_RS_EMISSIVEMATERIALSOURCE = 148, PL_RS_POINTSIZE = 154, PL_RS_POINTSIZE_MIN = 155,
  PL_RS_POINTSPRITEENABLE = 156, PL_RS_POINTSCALEENABLE = 157, PL_RS_POINTSCALE_A = 158,
  PL_RS_POINTSCALE_B = 159, PL_RS_POINTSCALE_C = 160, PL_RS_POINTSIZE_MAX = 166, PL_RS_BLENDOP = 171,
  PL_RS_COUNT = 176,
};
// Values (D3D8 numbers).
enum : uint32_t {
  PL_ZB_FALSE = 0, PL_ZB_TRUE = 1, PL_ZB_USEW = 2,
  PL_FILL_POINT = 1, PL_FILL_WIREFRAME = 2, PL_FILL_SOLID = 3,
  PL_SHADE_FLAT = 1, PL_SHADE_GOURAUD = 2,
  PL_BLEND_ZERO = 1, PL_BLEND_ONE = 2, PL_BLEND_SRCCOLOR = 3, PL_BLEND_INVSRCCOLOR = 4, PL_BLEND_SRCALPHA = 5,
  PL_BLEND_INVSRCALPHA = 6, PL_BLEND_DESTALPHA = 7, PL_BLEND_INVDESTALPHA = 8, PL_BLEND_DESTCOLOR = 9,
  PL_BLEND_INVDESTCOLOR = 10, PL_BLEND_SRCALPHASAT = 11,
  PL_BLENDOP_ADD = 1, PL_BLENDOP_SUBTRACT = 2, PL_BLENDOP_REVSUBTRACT = 3, PL_BLENDOP_MIN = 4, PL_BLENDOP_MAX = 5,
  PL_CULL_NONE = 1, PL_CULL_CW = 2, PL_CULL_CCW = 3,
  PL_CMP_NEVER = 1, PL_CMP_LESS = 2, PL_CMP_EQUAL = 3, PL_CMP_LESSEQUAL = 4, PL_CMP_GREATER = 5,
  PL_CMP_NOTEQUAL = 6, PL_CMP_GREATEREQUAL = 7, PL_CMP_ALWAYS = 8,
  PL_FOG_NONE = 0, PL_FOG_EXP = 1, PL_FOG_EXP2 = 2, PL_FOG_LINEAR = 3,
  PL_MCS_MATERIAL = 0, PL_MCS_COLOR1 = 1, PL_MCS_COLOR2 = 2,
};
// Texture-stage states of stage 0 (D3DTEXTURESTAGESTATETYPE numbers).
enum : int {
  PL_TSS_COLOROP = 1, PL_TSS_COLORARG1 = 2, PL_TSS_COLORARG2 = 3, PL_TSS_ALPHAOP = 4, PL_TSS_ALPHAARG1 = 5,
  PL_TSS_ALPHAARG2 = 6, PL_TSS_TEXCOORDINDEX = 11, PL_TSS_ADDRESSU = 13, PL_TSS_ADDRESSV = 14,
  PL_TSS_MAGFILTER = 16, PL_TSS_MINFILTER = 17, PL_TSS_MIPFILTER = 18, PL_TSS_MAXANISOTROPY = 21,
  PL_TSS_TEXTURETRANSFORMFLAGS = 24, PL_TSS_COUNT = 30,
};
enum : uint32_t {
  PL_TOP_DISABLE = 1, PL_TOP_SELECTARG1 = 2, PL_TOP_SELECTARG2 = 3, PL_TOP_MODULATE = 4, PL_TOP_MODULATE2X = 5,
  PL_TOP_MODULATE4X = 6, PL_TOP_ADD = 7,
  PL_TA_DIFFUSE = 0, PL_TA_CURRENT = 1, PL_TA_TEXTURE = 2, PL_TA_TFACTOR = 3, PL_TA_SPECULAR = 4,
  PL_TADDRESS_WRAP = 1, PL_TADDRESS_MIRROR = 2, PL_TADDRESS_CLAMP = 3, PL_TADDRESS_BORDER = 4,
  PL_TEXF_NONE = 0, PL_TEXF_POINT = 1, PL_TEXF_LINEAR = 2, PL_TEXF_ANISOTROPIC = 3,
  PL_TSS_TCI_PASSTHRU = 0, PL_TSS_TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000,
  PL_TTFF_DISABLE = 0, PL_TTFF_COUNT2 = 2,
};
// Transforms.
enum : int { PL_TS_VIEW = 2, PL_TS_PROJECTION = 3, PL_TS_TEXTURE0 = 16, PL_TS_WORLD = 256 };

// Vertex formats (D3DFVF bits): one stream, components in this order.
enum : uint32_t {
  PL_FVF_XYZ = 0x002, PL_FVF_XYZRHW = 0x004, PL_FVF_NORMAL = 0x010, PL_FVF_PSIZE = 0x020,
  PL_FVF_DIFFUSE = 0x040, PL_FVF_SPECULAR = 0x080, PL_FVF_TEX1 = 0x100,
};
unsigned pl_gfx8_FVFSize(uint32_t fvf);  // stride in bytes; 0 for a format this layer does not draw

// Usage, pools, lock flags, primitives.
enum : uint32_t {
  PL_USAGE_RENDERTARGET = 0x1, PL_USAGE_DEPTHSTENCIL = 0x2, PL_USAGE_WRITEONLY = 0x8,
  PL_USAGE_DONOTCLIP = 0x20, PL_USAGE_POINTS = 0x40, PL_USAGE_DYNAMIC = 0x200,
};
enum : int { PL_POOL_DEFAULT = 0, PL_POOL_MANAGED = 1, PL_POOL_SYSTEMMEM = 2 };
enum : uint32_t { PL_LOCK_READONLY = 0x10, PL_LOCK_NOOVERWRITE = 0x1000, PL_LOCK_DISCARD = 0x2000 };
enum : int { PL_PT_POINTLIST = 1, PL_PT_LINELIST = 2, PL_PT_TRIANGLELIST = 4 };
enum : int { PL_LIGHT_POINT = 1, PL_LIGHT_DIRECTIONAL = 3 };
enum : uint32_t { PL_CLEAR_TARGET = 1, PL_CLEAR_ZBUFFER = 2, PL_CLEAR_STENCIL = 4 };
enum : uint32_t { PL_FILTER_DEFAULT = 0xFFFFFFFF, PL_FILTER_NONE = 1, PL_FILTER_POINT = 2, PL_FILTER_LINEAR = 3,
                  PL_FILTER_TRIANGLE = 4, PL_FILTER_BOX = 5 };
enum : unsigned { PL_DEFAULT_SIZE = 0xFFFFFFFF };  // texture size / levels from the file

// Caps bits.
enum : uint32_t {
  PL_CAPS2_CANRENDERWINDOWED = 0x80000,
  PL_RASTERCAPS_WBUFFER = 0x40000, PL_RASTERCAPS_ZBUFFERLESSHSR = 0x8000, PL_RASTERCAPS_ANISOTROPY = 0x20000,
  PL_PTEXTURECAPS_POW2 = 0x2, PL_PTEXTURECAPS_SQUAREONLY = 0x20,
  PL_FVFCAPS_PSIZE = 0x100000,
  PL_VTXPCAPS_DIRECTIONALLIGHTS = 0x8, PL_VTXPCAPS_POSITIONALLIGHTS = 0x10,
  PL_CREATE_SOFTWARE_VP = 0x20, PL_CREATE_HARDWARE_VP = 0x40, PL_CREATE_PUREDEVICE = 0x10,
};

struct pl_gfx8_mode { uint32_t w, h, refresh, format; };
struct pl_gfx8_adapter_id { char desc[512], driver[512]; uint64_t version; uint8_t guid[16]; };
struct pl_gfx8_caps {
  uint32_t ordinal, caps2, raster_caps, texture_caps, fvf_caps, vertex_processing_caps;
  uint32_t max_tex_w, max_tex_h, max_aniso, max_lights;
};
struct pl_gfx8_present { uint32_t w, h, format, bb_count, windowed, auto_depth, depth_format; };
struct pl_gfx8_material { float diffuse[4], ambient[4], specular[4], emissive[4], power; };  // r, g, b, a
struct pl_gfx8_light {
  int type;
  float diffuse[4], specular[4], ambient[4], pos[3], dir[3], range, att0, att1, att2;
};
struct pl_gfx8_viewport { uint32_t x, y, w, h; float minz, maxz; };
struct pl_gfx8_rect { int32_t l, t, r, b; };

// Adapter set-up for tests: caps, desktop format. Call before pl_gfx8_Init (null: the defaults:
// max texture 2048, no pow2/square rule, anisotropy 16, 8 lights, no W-buffer, no PSIZE, desktop R5G6B5).
void pl_gfx8_ConfigureAdapter(const pl_gfx8_caps* caps, uint32_t desktop_format);
// More adapters for tests (before pl_gfx8_Init; pl_gfx8_ConfigureAdapter or count 0 goes back to
// one): adapter i has the caps, desktop format and, when modes is not null, that mode list (else
// the default one); its identifier is adapter 0's with " #i" after the description and i added to
// the GUID's last byte.
struct pl_gfx8_test_adapter {
  pl_gfx8_caps caps;
  uint32_t desktop_format;
  const pl_gfx8_mode* modes;
  unsigned mode_count;
};
void pl_gfx8_ConfigureTestAdapters(const pl_gfx8_test_adapter* adapters, unsigned count);
// Tests: the next n device creations fail (one asking for more than one back buffer leaves the
// count at 1, as D3D8 does); every creation attempt is logged, the log starts empty here.
struct pl_gfx8_create_attempt { uint32_t behaviour, bb_count; };
void pl_gfx8_FailCreates(unsigned n);
size_t pl_gfx8_CreateAttempts(const pl_gfx8_create_attempt** out);

// Direct3D object: one headless-capable adapter with a fixed identifier.
int pl_gfx8_Init(void);  // PL_GFX8_OK, or FAIL when no GL context can be made
void pl_gfx8_Shutdown(void);
unsigned pl_gfx8_AdapterCount(void);
int pl_gfx8_AdapterIdentifier(unsigned a, pl_gfx8_adapter_id* out);
int pl_gfx8_AdapterCaps(unsigned a, pl_gfx8_caps* out);
int pl_gfx8_AdapterDisplayMode(unsigned a, pl_gfx8_mode* out);
unsigned pl_gfx8_ModeCount(unsigned a);
int pl_gfx8_EnumMode(unsigned a, unsigned i, pl_gfx8_mode* out);
int pl_gfx8_CheckDeviceType(unsigned a, uint32_t display_fmt, uint32_t backbuffer_fmt, int windowed);
int pl_gfx8_CheckFormat(unsigned a, uint32_t adapter_fmt, uint32_t usage, int texture, uint32_t fmt);
int pl_gfx8_CheckDepthStencilMatch(unsigned a, uint32_t adapter_fmt, uint32_t rt_fmt, uint32_t ds_fmt);

// Device (one). window: the pl_window handle. The present parameters are taken as given
// (w, h of 0: the window's size).
int pl_gfx8_CreateDevice(unsigned a, void* window, uint32_t behaviour, pl_gfx8_present* pp);
void pl_gfx8_DestroyDevice(void);
int pl_gfx8_GetCaps(pl_gfx8_caps* out);
// Refused (FAIL) while default-pool objects live or the device is still lost; restores the
// default states and unbinds everything.
int pl_gfx8_Reset(const pl_gfx8_present* pp);
int pl_gfx8_TestCooperativeLevel(void);
int pl_gfx8_Present(void);
void pl_gfx8_SimulateLoss(int state);  // tests: PL_GFX8_LOST, PL_GFX8_NOTRESET, or PL_GFX8_OK
unsigned pl_gfx8_DefaultPoolCount(void);
// Changes whenever the device's states go back to D3D8's initial ones (a device made, a
// reset), so that a layer remembering the states it sent knows when that memory is void.
uint32_t pl_gfx8_StateEpoch(void);
void pl_gfx8_SetGammaRamp(const uint16_t r[256], const uint16_t g[256], const uint16_t b[256]);
void pl_gfx8_GetGammaRamp(uint16_t r[256], uint16_t g[256], uint16_t b[256]);
int pl_gfx8_BeginScene(void);
int pl_gfx8_EndScene(void);
int pl_gfx8_Clear(unsigned n, const pl_gfx8_rect* rects, uint32_t flags, uint32_t argb, float z, uint32_t stencil);
int pl_gfx8_SetViewport(const pl_gfx8_viewport* vp);
void pl_gfx8_GetViewport(pl_gfx8_viewport* vp);
int pl_gfx8_SetRenderState(int rs, uint32_t v);
uint32_t pl_gfx8_GetRenderState(int rs);
int pl_gfx8_SetTextureStageState(int stage, int tss, uint32_t v);  // stage 0 only
uint32_t pl_gfx8_GetTextureStageState(int stage, int tss);
int pl_gfx8_SetTransform(int which, const float m[16]);
int pl_gfx8_GetTransform(int which, float m[16]);
int pl_gfx8_SetMaterial(const pl_gfx8_material* m);
int pl_gfx8_SetLight(unsigned i, const pl_gfx8_light* l);  // i < 8
int pl_gfx8_LightEnable(unsigned i, int on);
int pl_gfx8_SetTexture(int stage, uint32_t tex);  // 0 unbinds
int pl_gfx8_SetVertexShader(uint32_t fvf);
int pl_gfx8_SetStreamSource(unsigned stream, uint32_t vb, unsigned stride);
int pl_gfx8_SetIndices(uint32_t ib, unsigned base_vertex);
int pl_gfx8_DrawPrimitive(int pt, unsigned first_vertex, unsigned prims);
int pl_gfx8_DrawIndexedPrimitive(int pt, unsigned min_index, unsigned nverts, unsigned first_index, unsigned prims);
// Floats in DWORD state slots (FOGSTART, POINTSIZE ...).
uint32_t pl_gfx8_F2DW(float f);

// Trace of every state call, for tests of the layers above.
struct pl_gfx8_trace { uint32_t call, a, b; };
enum : uint32_t {
  PL_TRACE_RS = 1, PL_TRACE_TSS, PL_TRACE_TRANSFORM, PL_TRACE_MATERIAL, PL_TRACE_LIGHT, PL_TRACE_LIGHTENABLE,
  PL_TRACE_TEXTURE, PL_TRACE_FVF, PL_TRACE_STREAM, PL_TRACE_INDICES, PL_TRACE_VIEWPORT, PL_TRACE_DRAW,
  PL_TRACE_DRAWINDEXED, PL_TRACE_CLEAR,
};
void pl_gfx8_SetTrace(int on);  // on: starts an empty trace
size_t pl_gfx8_GetTrace(const pl_gfx8_trace** entries);
// Tests: how many shader programs the device has made so far.
size_t pl_gfx8_ProgramCount(void);

// Buffers (16-bit indices).
uint32_t pl_gfx8_CreateVertexBuffer(unsigned bytes, uint32_t usage, uint32_t fvf, int pool);
uint32_t pl_gfx8_CreateIndexBuffer16(unsigned bytes, uint32_t usage, int pool);
// size 0: to the end. Null when the range lies outside the buffer or it is locked already.
void* pl_gfx8_Lock(uint32_t buffer, unsigned offset, unsigned size, uint32_t flags);
int pl_gfx8_Unlock(uint32_t buffer);

// Textures and surfaces. levels 0: the full chain.
uint32_t pl_gfx8_CreateTexture(unsigned w, unsigned h, unsigned levels, uint32_t usage, uint32_t fmt, int pool);
// A BMP file image (1, 4, 8, 16, 24, 32 bits). w, h, levels PL_DEFAULT_SIZE or 0: from the file;
// fmt UNKNOWN: A8R8G8B8. colorkey (ARGB) != 0: texels equal to it become 0 (before resizing).
uint32_t pl_gfx8_CreateTextureFromFileInMemory(const void* data, size_t size, unsigned w, unsigned h, unsigned levels,
                                               uint32_t usage, uint32_t fmt, int pool, uint32_t filter,
                                               uint32_t mip_filter, uint32_t colorkey);
int pl_gfx8_FilterTexture(uint32_t tex, uint32_t filter);  // builds the mips from level 0
int pl_gfx8_PreLoad(uint32_t tex);
int pl_gfx8_TextureDesc(uint32_t tex, unsigned* w, unsigned* h, unsigned* levels, uint32_t* fmt);
// Surfaces are handles of their own; release them (the texture lives on).
uint32_t pl_gfx8_GetSurfaceLevel(uint32_t tex, unsigned level);
uint32_t pl_gfx8_GetBackBuffer(void);  // borrowed, not lockable
uint32_t pl_gfx8_CreateImageSurface(unsigned w, unsigned h, uint32_t fmt);
int pl_gfx8_SurfaceDesc(uint32_t s, unsigned* w, unsigned* h, uint32_t* fmt);
// Whole surface; refused on render targets and the back buffer.
void* pl_gfx8_LockRect(uint32_t s, int* pitch, uint32_t flags);
int pl_gfx8_UnlockRect(uint32_t s);
// Copy without stretching or conversion-free: formats are converted. rect null: whole source.
int pl_gfx8_CopyRects(uint32_t src, const pl_gfx8_rect* rect, uint32_t dst, int dx, int dy);
int pl_gfx8_LoadSurfaceFromSurface(uint32_t dst, const pl_gfx8_rect* drect, uint32_t src, const pl_gfx8_rect* srect,
                                   uint32_t filter, uint32_t colorkey);
// Reads a surface as A8R8G8B8, top row first (tests, screenshots).
int pl_gfx8_ReadSurface(uint32_t s, uint32_t* argb, size_t count);
int pl_gfx8_SaveSurfaceBMP(uint32_t s, const char* real_path);

// Render-to-surface (no depth buffer).
uint32_t pl_gfx8_CreateRenderToSurface(unsigned w, unsigned h, uint32_t fmt);
int pl_gfx8_RTSBegin(uint32_t rts, uint32_t surface, const pl_gfx8_viewport* vp);
int pl_gfx8_RTSEnd(uint32_t rts);

// Meshes: one stream, 16-bit indices, 32-bit attributes.
// Mesh options (D3DXMESH bits). The vertex buffer's pool decides the mesh's:
// managed (0x020), system memory (0x010), else the default pool.
enum : uint32_t { PL_MESH_VB_SYSTEMMEM = 0x010, PL_MESH_VB_MANAGED = 0x020, PL_MESH_VB_DYNAMIC = 0x080,
                  PL_MESH_SYSTEMMEM = 0x110, PL_MESH_MANAGED = 0x220, PL_MESH_WRITEONLY = 0x440,
                  PL_MESH_DYNAMIC = 0x880 };
enum : uint32_t { PL_MESHOPT_COMPACT = 0x01000000, PL_MESHOPT_ATTRSORT = 0x02000000,
                  PL_MESHOPT_VERTEXCACHE = 0x04000000 };
uint32_t pl_gfx8_CreateMeshFVF(unsigned faces, unsigned verts, uint32_t options, uint32_t fvf);
int pl_gfx8_MeshDesc(uint32_t mesh, unsigned* faces, unsigned* verts, uint32_t* fvf);
void* pl_gfx8_MeshLockVB(uint32_t mesh, uint32_t flags);
uint16_t* pl_gfx8_MeshLockIB(uint32_t mesh, uint32_t flags);
uint32_t* pl_gfx8_MeshLockAttr(uint32_t mesh, uint32_t flags);
int pl_gfx8_MeshUnlock(uint32_t mesh);
// Merges bit-identical vertices and drops the unused ones; adj (3 per face, may be null)
// receives the faces across edges 01, 12, 20 (0xFFFFFFFF: none).
int pl_gfx8_MeshWeld(uint32_t mesh, uint32_t* adj);
int pl_gfx8_MeshGenerateAdjacency(uint32_t mesh, uint32_t* adj);
// ATTRSORT: faces stable-sorted by attribute; VERTEXCACHE: vertices in first-use order.
int pl_gfx8_MeshOptimizeInplace(uint32_t mesh, uint32_t flags, const uint32_t* adj_in, uint32_t* adj_out);
uint32_t pl_gfx8_MeshClone(uint32_t mesh, uint32_t options, uint32_t fvf);
int pl_gfx8_MeshDrawSubset(uint32_t mesh, uint32_t attr);

// One release for every handle kind; notifications for render-to-surface objects (and the font).
int pl_gfx8_Release(uint32_t h);
int pl_gfx8_OnLostDevice(uint32_t h);
int pl_gfx8_OnResetDevice(uint32_t h);

// Debug font (the D3DX font subset): one line of text in a TrueType font.
#define PL_GFX8_SANS_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
// A font of that pixel height (1 to 256); 0 without a device or when the file cannot be read.
// Like a render-to-surface object it holds device resources: tell it of a lost device
// (pl_gfx8_OnLostDevice) before a reset and of the reset (pl_gfx8_OnResetDevice) after it.
uint32_t pl_gfx8_CreateFont(const char* ttf_path, unsigned pixel_height);
// Draws one line (bytes as Latin-1) from the rectangle's top-left corner, clipped to it (right and
// bottom edges excluded), blended by the colour's alpha, with no depth test; the device's states
// stay as they were. Returns the line height; 0 for a bad or lost font, a null text or rectangle.
int pl_gfx8_DrawText(uint32_t font, const char* text, const pl_gfx8_rect* rect, uint32_t argb);
