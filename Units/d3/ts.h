// The texture table and the BMP unit.
#pragma once
#include <cstdint>

#include "d3.h"

struct d3_Services;
struct t_vfs_file;

// ---- BMP files -----------------------------------------------------------------
// Flags of bmp_LoadBMP.
enum : int {
  BMP_PIXELS = 0x01,   // read the pixels
  BMP_PALETTE = 0x02,  // return the palette (768 bytes: red, green, blue triplets); not with 24/32-bit output
  BMP_RGB24 = 0x08,    // output 24-bit red, green, blue
  BMP_RGB32 = 0x10,    // output 32-bit (implies BMP_RGB24): red, green, blue, 0
  BMP_BGR = 0x20,      // with BMP_RGB32: blue, green, red, 0
};
// Larger pictures are refused (either side, and width x height).
enum : int { BMP_MAX_SIDE = 16384, BMP_MAX_PIXELS = 4096 * 4096 };

// Size and depth of a bitmap file (height as its absolute value); any out
// pointer may be null. False when the file cannot be opened, planes is not 1,
// the depth is not 8 or 24, the compression is not 0 or 1, or the size is
// out of range.
bool bmp_GetBMPInfo(const char* path, int* width, int* height, int* bits);
// Loads a bitmap file, top row first. The pixel buffer holds width x height
// bytes (8-bit output), x 3 (24-bit) or x 4 (32-bit); the palette 768 bytes.
bool bmp_LoadBMP(const char* path, uint8_t* pixels, uint8_t* palette, int flags);
// The same on an open file (the name is for messages only).
bool bmp_ReadBMPInfo(t_vfs_file* f, int* width, int* height, int* bits);
bool bmp_ReadBMP(t_vfs_file* f, const char* name, uint8_t* pixels, uint8_t* palette, int flags);
// Octree quantizer: RGB pixels to width x height indices into a palette of
// at most `colours` entries given as three planes of 256 bytes. With dither
// a serpentine Floyd-Steinberg diffusion. 1 on success, 0 without memory.
int bmp_Quantize(const uint8_t* rgb, uint8_t* out, int width, int height, int colours, int dither, uint8_t* red,
                 uint8_t* green, uint8_t* blue);
// The palette entry nearest to the colour's 5-bit cell centre (the first on
// ties); with an empty palette the cut green value.
int bmp_NearestColour(int r, int g, int b, const uint8_t* red, const uint8_t* green, const uint8_t* blue, int count);

// ---- the texture table -----------------------------------------------------------
// Entry flags beyond those of d3_types.h.
enum : uint8_t { TS_NOMIPS_NM = 0x04, TS_TRANSPVARIANT = 0x10, TS_NOREDUCE = 0x20 };
// Material value bit set on the later frames of an animated texture.
enum : int32_t { TS_LATERFRAME = 0x40000 };
// ts_AddTexture flags.
enum : int { TSA_ENVMAP = 0x01, TSA_TWOSIDED = 0x02, TSA_SPEEDSHIFT = 2, TSA_TRANSPARENT = 0x40 };

void InitTextures(int count, int mip_levels);
void ts_SetTexturePath(const char* folder);
tp_texture* ts_FindTexture(const char* name);
// The file's path in the tree (a buffer of the module, valid until the next
// call), null when the texture folder has no bitmap of that name.
const char* ts_FindTextureFile(const char* name);
tp_texture* ts_AddTexture(const char* name, int32_t material, int flags, int options);
// One more reference (for the first frame of an animated texture with
// frames: to every frame of its group).
void ts_AddTextureRef(tp_texture* t, int frames);
int ts_ReleaseTexture(tp_texture* t);
void ts_UploadTexture(tp_texture* t);
void ts_UploadAllTextures(d3_Progress progress);
bool ts_ReloadTexture(tp_texture* t);
void ts_SetTextureFormat(tp_texture* t, uint32_t format);
tp_texture* ts_CreateDynamicTexture(const char* name, int size, uint32_t format, uint32_t usage, int32_t material,
                                    int env_map, int option_a, int with_mips);
tp_texture* ts_MakeTransparent(tp_texture* t, int32_t value, int frames);
tp_texture* ts_RestoreOpaque(tp_texture* t, int frames);
void ts_AnimateMaterials(tp_d3object* o, uint32_t now);
void ts_CloseTextures(void);

// Table access (tests, memory report): the entry of an index, null outside.
tp_texture* ts_Entry(int index);
int ts_EntryIndex(const tp_texture* t);  // -1 outside the table
int ts_TableSize(void);
int ts_EntriesInUse(void);

// Puts the texture module's functions into a services table.
void ts_Install(d3_Services* svc);
