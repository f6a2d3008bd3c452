// Model files, their fast-load chunk, texture sets, and the model cache's
// loading side.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "d3.h"

struct d3_Services;
// Puts the model module's functions into a services table.
void d3io_Install(d3_Services* svc);

// ---- model folder and loading ------------------------------------------------
// The model folder (a folder of the file tree); looked up again on each use.
void d3_SetBasePath(const char* folder);
// "*" + name + ext below the model folder: the file's path below the tree's
// root into buf (VFS_PATH_MAX bytes), or null.
const char* d3_FindModelFile(const char* name, const char* ext, char* buf);
// One model file into the cache (texture set of the stock name, else of the
// model name); null when missing or without points or polygons.
tp_stockobject* d3_LoadModel(const char* model, const char* stock);
// The main variant and, as the detail setting says, the shadow and level
// variants; the main stock object or null.
tp_stockobject* d3_LoadModelFiles(const char* model, const char* stock);
// Variant names of a base name: kind 's' shadow (empty when shadows are off),
// '1'/'2' the level models, 'm' the main model.
void d3_ModelVariantName(const char* base, int kind, char out[64]);

// Bounds, normals (when asked), corners, device mesh, expanded arrays,
// mirror plane, per-polygon materials and UVs; frees the load arrays.
void d3_PrepareStockMesh(tp_stockobject* s, int normals);
void d3_CreateStockMesh(tp_stockobject* s);
void GenerateVertexExpandedMesh(tp_stockobject* s);

// ---- the model file ------------------------------------------------------------
enum : int { D3_MAX_MODEL_POINTS = 16384, D3_MAX_MODEL_POLYS = 16384, D3_MAX_MATERIALS = 16384 };
enum : uint32_t { D3_FASTCHUNK_TAG = 0xFAB50005u };

struct d3_ModelPoint {
  tp_vec pos;
  tp_vec normal;
};
static_assert(sizeof(d3_ModelPoint) == 24, "point record");
struct d3_ModelPoly {
  float uv[6];        // u, v of corner 0, 1, 2
  int32_t index[3];
  int32_t texture;    // the material's texture slot when it has an entry, -1 none
  int32_t material;   // -1 none
  tp_vec normal;
};
struct d3_Material {
  char base[64], bump[64], env[64];
  uint8_t alpha_type, alpha_value, colour_key, transparent, no_mip, two_sided, speed, grey, scroll_x, scroll_y;
  float u_tile, v_tile, u_off, v_off, rotation;
};

// A byte stream in memory; every read is checked against its end.
struct d3_Reader {
  const uint8_t* p = nullptr;
  size_t size = 0, pos = 0;
  bool fail = false;  // a read ran past the end
  bool Bytes(void* dst, size_t n);
  bool Skip(size_t n);
  int32_t Int();
  float Float();
  uint8_t Byte();
  // A zero-terminated string: up to 63 characters kept, the rest read and dropped.
  void String(char out[64]);
};

struct d3_ModelBuffers {
  uint8_t model_flags[2];
  int32_t cur_material, material_count;
  d3_Material* materials;
  d3_Material spare;  // material levels beyond the declared count
  int32_t mesh_polys, poly_write, poly_total;
  d3_ModelPoly* polys;
  int32_t mesh_points, point_write, point_base;
  d3_ModelPoint* points;
  int32_t link_count;
  d3_LinkPoint link[4];
  int bad;  // the stream broke a limit or ended inside a value
  int32_t point_cap, poly_cap;  // entries the point and polygon buffers hold
};

struct d3_ModelBuffers;
using d3_TokenHandler = void (*)(d3_Reader& r, d3_ModelBuffers& b);
struct d3_TokenEntry {
  int32_t token;
  d3_TokenHandler handler;     // size 0
  const d3_TokenEntry* table;  // size > 0: a nested level
  int32_t size;
};

int d3_ReadToken(d3_Reader& r);
const d3_TokenEntry* d3_FindToken(int token, const d3_TokenEntry* table, int size);
void d3_ParseTokens(d3_Reader& r, const d3_TokenEntry* table, int size, d3_ModelBuffers& b);
// Head, token 46, length, root level. False when the first chunk is not the model chunk.
bool d3_ReadModelChunk(d3_Reader& r, d3_ModelBuffers& b);
void d3_FreeModelBuffers(d3_ModelBuffers& b);

// The model after point merging, the turn, material clean-up and the UV transform.
struct d3_WorkModel {
  std::vector<d3_ModelPoint> points;
  std::vector<d3_ModelPoly> polys;
  std::vector<d3_Material> materials;
  int link_count = 0;
  d3_LinkPoint link[4]{};
};
// False for a model whose indices do not fit its points and materials.
bool d3_BuildWorkModel(const d3_ModelBuffers& b, bool merge, d3_WorkModel& w);

// The whole file; false when it cannot be opened.
bool d3_ReadWholeFile(const char* path, std::vector<uint8_t>& out);
// A new stock record (zeroed, name set) under the allocation tag.
tp_stockobject* d3_NewStockRecord(const char* name, const char* tag);
// Texture names (the set when it fits, else the materials' own names), the
// texture entries and every polygon's entry slot.
bool d3_SetModelTextures(tp_stockobject* s, const d3_Material* mats, int count, char (*set_names)[64], int set_count,
                         int set_textures, d3_ModelPoly* polys, int poly_count);
// Frees a stock record that never reached the cache.
void d3_FreeStockRecord(tp_stockobject* s);

tp_stockobject* LoadAGF(const char* path, const char* stock, char (*set_names)[64], int set_count, int set_textures);

// ---- the fast-load chunk ---------------------------------------------------------
// The merge flag of a model file (1 unless its model flags keep points apart).
int d3_ReadModelFlags(const char* path);
// The same from the file's first bytes.
int d3_ModelFlagsMerge(const uint8_t* head, size_t size);
// True when the file holds a fast-load chunk the loaders find.
bool d3_HasFastChunk(const std::vector<uint8_t>& file);
// The model file as its first load rewrites it: the bytes up to the model
// chunk's end, then the fast-load chunk. False (out empty) when the model
// gives no chunk. The build's model compiler and the loader both use it, so
// a model file from the build is the one a first load would write.
bool d3_MakeFastChunkFile(const std::vector<uint8_t>& file, int merge, std::vector<uint8_t>& out);
// Open and positioned behind the tag of the fast-load chunk, or null.
t_vfs_file* d3_OpenFastChunk(const char* path);
tp_stockobject* LoadFastChunk(const char* path, const char* stock, char (*set_names)[64], int set_count,
                              int set_textures);
// Appends the chunk; false when none was written.
bool AddFLChunk(const char* path, int merge);
int32_t d3_FastChunkSize(const d3_WorkModel& w);
// Writes bytes to a temporary file beside path and renames it over path.
bool d3_ReplaceFile(const char* path, const std::vector<uint8_t>& bytes);

// ---- texture sets ----------------------------------------------------------------
void LoadtextureSet(const char* name, char (**names)[64], int32_t* sets, int32_t* textures);
