// Records of the 3D engine: objects and their draw data, universes, stock
// objects (models), texture entries, event tables, the open settings. They
// live in memory only (scene and model files are written field by field),
// so links are plain pointers. Vectors and matrices are those of
// pl_gfx8_math: row vectors, translation in row 3.
#pragma once
#include <cstdint>

#include "pl_gfx8_math.h"

using tp_vec = pl_Vec3;
using tp_matrix = pl_Matrix;

struct tp_d3object;
struct tp_universe;
struct tp_stockobject;
struct tp_texture;
struct tp_objanim;         // keyframe object animation (animation module)
struct tp_animstream;      // animation stream (animation module)
struct tp_d3sound;         // 3D sound bound to an object (sound module)
struct tp_floor;           // floor of a universe (floor module)
struct tp_supermap;        // walk grid (walk grid module)
struct tp_sky;             // sky of a universe (sky module)
struct tp_particlesystem;  // particle system (particle module)

// ---- object types, visitor masks, flags ------------------------------------
enum : int {
  D3_DUMMY = 0, D3_HIDDEN = 1, D3_GROUP = 2, D3_CAMERA = 3, D3_MESH = 4,
  D3_LIGHT = 5, D3_RLIGHT = 6, D3_PLIGHT = 7, D3_SLIGHT = 8,
};
enum : int {
  D3M_CAMERA = 0x001, D3M_LIGHT = 0x002, D3M_RLIGHT = 0x004, D3M_PLIGHT = 0x008, D3M_SLIGHT = 0x010,
  D3M_DUMMY = 0x020, D3M_MESH = 0x040, D3M_HIDDEN = 0x080, D3M_GROUP = 0x100,
  D3M_ALL = 0x1FF,       // every type
  D3M_NOSIBLINGS = 0x200 // the visitor does not walk the start object's siblings
};
// flags A
enum : uint8_t {
  D3FA_GROUPHEAD = 0x01, D3FA_LINKED = 0x02, D3FA_MOVED = 0x04, D3FA_MOVEDBEFORE = 0x08, D3FA_MESHCHANGED = 0x10,
  D3FA_NOCAMREF = 0x20, D3FA_SAVEVALUES = 0x40, D3FA_SAVED = 0x80,
};
// flags B
enum : uint8_t { D3FB_SHADOW = 0x01, D3FB_PLIGHTOFF = 0x04, D3FB_NOCULL = 0x10, D3FB_TRANSPARENT = 0x20 };
// flags C
enum : uint8_t { D3FC_MODELOPTIONS = 0x1F, D3FC_WORLDVALID = 0x20, D3FC_CAMVALID = 0x40 };
// flags D
enum : uint8_t { D3FD_QUADTREE = 0x01, D3FD_FORCEDLOD = 0x0C };
// draw data visibility flags
enum : uint8_t { D3VIS_HIDDEN = 0x40 };

// ---- lights ----------------------------------------------------------------
// One day-phase key: 14 values.
struct d3_LightKey {
  tp_vec pos;
  tp_vec angles;
  float colour[3];
  float intensity, range, attenuation, flicker_strength;
  int32_t flicker_interval;  // ticks
};
struct lightinfo {
  d3_LightKey key[7];
  uint32_t flicker_time;
  float flicker_strength;    // 0.3
  int32_t flicker_interval;  // 15 ticks
  float flicker_factor;      // 1.0
  float phase_shift;         // 0
};

// ---- events ----------------------------------------------------------------
// Handler (object or universe, code, text, 0).
using d3e_Handler = int (*)(void* target, int code, const char* text, int arg);
// Resolver (object or universe, code, text) -> handler.
using d3e_Resolver = d3e_Handler (*)(void* target, int code, const char* text);
struct d3e_Slot {
  d3e_Handler handler;  // null = empty
  char text[128];
};
struct d3e_EventTable {
  d3e_Slot slot[7];  // by code 0..6
};

// ---- models and textures -----------------------------------------------------
// Texture-table entry; the texture module fills and owns the table.
struct tp_texture {
  char name[64];
  int32_t refs;             // 0 or less = free
  int32_t owner_or_mask;    // sharing: owner's index; else size * size - 1
  int32_t anim_group;       // -1 = not animated
  tp_texture* source;       // transparent variant: the entry it was made from
  uint32_t device;          // pl_gfx8 texture, 0 until uploaded
  uint8_t flags;            // bit 0 env map, 1 sharing, 2 _NM / no mips, 3 two-sided, 4 transparent variant
                            // requested, 5 no size reduction, 6 preloaded
  uint8_t option_b, option_a;
  int32_t material;         // low byte alpha, second byte grey level, bit 16 glow, bit 17 colour key
  uint8_t frame_count, frame_index, speed;
  uint32_t format;
  int32_t size, source_size;
  int32_t colour;           // grey level * 0x010101
};
enum : int32_t { TS_GLOW = 0x10000, TS_COLOURKEY = 0x20000 };
enum : uint8_t { TS_ENVMAP = 0x01, TS_SHARING = 0x02, TS_TWOSIDED = 0x08, TS_PRELOADED = 0x40 };

struct d3_LinkPoint {
  char name[64];
  tp_vec pos;
  tp_vec angles;
};
struct tp_meshinstance;
// One loaded model; shared by every object that shows it.
struct tp_stockobject {
  char name[64];
  void* points;          // load time only
  int32_t point_count;
  void* polys;           // load time only
  int32_t poly_count;
  tp_vec centre;
  d3_LinkPoint link[4];
  float radius, diagonal, centre_radius;
  int32_t refs;
  int32_t texture_count;  // textures per set (= materials)
  int32_t texset_count;   // 1 without a texture-set file
  void (*release)(tp_stockobject* s);                                        // DeleteStockObject
  tp_vec* (*corners)(tp_d3object* o, tp_meshinstance* mi, const tp_matrix* m);  // d3_TransformBoxCorners
  float (*radius_of)(tp_d3object* o, tp_meshinstance* mi);                  // d3_StockRadius
  tp_stockobject* next;
  tp_stockobject* prev;
  char (*texture_names)[64];  // texset_count * texture_count names
  tp_vec corner[8];           // box corners: x fastest, then y, then z
  uint32_t mesh;              // pl_gfx8 mesh: position, normal, one UV set
  uint32_t expanded_mesh;
  float mirror_plane[4];
  tp_vec* positions;
  uint16_t* indices;          // 3 per polygon
  tp_texture** textures;      // texture_count entries
  int32_t* poly_material;
  float* poly_uv;             // 6 per polygon
  int32_t expanded_count;
  float* expanded_uv;
  uint16_t* expanded_indices;
  int32_t* repeat_counts;
  uint8_t link_count;
  uint8_t flags;              // bit 1 expanded model, bit 2 mirror plane present, bit 3 mirror
  uint8_t counted;            // counted by the current memory report
  float size_value;           // the light size of the model
};
enum : uint8_t { D3SO_EXPANDED = 0x02, D3SO_MIRRORPLANE = 0x04, D3SO_MIRROR = 0x08 };

// One animation slot of a mesh instance (the animation module owns it).
// Times are engine ticks; frame numbers index the stream's frames.
struct d3_AnimSlot {
  int32_t frame, next_frame, tick;
  int32_t ref_frame, ref_tick;       // root motion measured from here
  int32_t carry_start, carry_end, carry_track;  // -1 when nothing is carried
  tp_vec carry_base;                 // the carried object's position when carrying began
  int32_t unused_a;
  tp_d3object* carried;
  int32_t fade_start, fade_end;      // a weight fade runs while they differ
  int32_t unused_b;                  // 100
  float weight, fade_from, fade_to;
  tp_vec target;                     // stop here (x and z compared)
  float unused_c;
  float tolerance, speed, fraction;
  tp_animstream* stream;             // null: the slot is free
  int32_t mode;                      // D3AM_* bits, passes in bits 0-7
  int32_t root_mask;                 // bit 0 move by the root position, bit 1 turn by the root angles
  int32_t control;                   // D3AC_* bits
  uint8_t track_map[4];              // stream tracks bound to children, 255 none
};

struct tp_meshinstance {
  tp_vec box[8];           // transformed box corners of the last frame
  tp_vec light_points[9];  // camera-space corners and their centre
  int32_t point_count, poly_count;
  tp_stockobject* stock;
  tp_texture** textures;   // 2 * texture count: the plain textures, then those in use
  tp_d3object* owner;
  uint32_t extra_colour;   // ORed into every material colour
  d3_AnimSlot anim[3];
  int32_t transparency;    // low byte alpha (255 opaque), bit 16 transparent path forced
  uint8_t animated;
  uint8_t texture_set;
};

// Owned by the shadow module.
struct d3_ShadowEntry {
  void* data;
  int32_t value[4];
};

struct tp_objectdrawdata {
  void (*dispose_hook)(tp_d3object* o);
  tp_d3object* ref_camera;
  tp_matrix world;
  tp_matrix camera;        // the device world transform when drawn
  float near_depth, far_depth;
  tp_vec box_min, box_max; // world box for the quad tree
  int32_t frame_stamp;     // frame the quad tree culled the object; -1 none
  char link_name[64];
  tp_meshinstance inst[4]; // 0-2 model and levels of detail, 3 shadow model
  d3_ShadowEntry shadow[4];
  float shadow_height;
  float light_factor;      // 1.0
  tp_matrix mirror;
  uint8_t inst_count;
  uint8_t visibility;      // bit 6 = not visible this frame
};

// ---- the object --------------------------------------------------------------
struct tp_d3object {
  char name[64];
  uint32_t update_time;
  uint32_t reserved;
  tp_vec pos;
  float flicker_target;
  float colour[3];
  float radius;
  tp_vec pivot;
  tp_vec offset;
  tp_vec angles;
  float light[3];          // range, intensity (0 = off), attenuation factor
  tp_vec pairs[10][2];
  tp_matrix rot;
  tp_meshinstance* cur_inst;
  tp_objanim* objanim;
  d3e_EventTable* events;
  tp_vec cam_vec;          // lights: camera-space position or direction
  lightinfo* light_info;
  tp_objectdrawdata* draw;
  tp_d3object* frame_next;
  tp_d3object* next;
  tp_d3object* prev;
  tp_d3object* parent;
  tp_d3object* child;
  int32_t scene_value;
  tp_universe* universe;
  tp_d3sound* sound;
  uint8_t flags_a, flags_b, flags_c, flags_d;
  int32_t type;
  int32_t parked_type;
  int32_t klass;
  int32_t group_mask;
  int32_t game_tag;        // what the game reads of the name: -1 none, else class << 24 | prototype
};

// ---- universes ---------------------------------------------------------------
struct d3_FogPreset {
  uint32_t colour;  // blue in the low byte, then green, red
  float start, end;
};
struct d3_PhasePreset {
  float ambient[3];
  float light_dir[3];
  d3_FogPreset fog[6];
};
struct tp_universe {
  char name[128];
  tp_d3object* first;
  tp_d3object* last;
  tp_d3object* camera;  // "MegaCam"
  tp_vec cam_pos;
  tp_vec cam_angles;
  tp_particlesystem* first_ps;
  tp_particlesystem* last_ps;
  tp_floor* floor;
  tp_supermap* walkgrid;
  int32_t walkgrid_size;
  tp_sky* sky;
  float ambient[3];
  float light_dir[3];
  uint32_t fog_colour;
  float fog_start, fog_end;
  d3_FogPreset fog_preset[6];
  d3_PhasePreset phase[7];
  d3e_EventTable* events;
  uint8_t loaded;
  uint8_t taken;
  int32_t deflate;
};
#define D3_MAX_UNIVERSES 64

// ---- engine settings ---------------------------------------------------------
struct tp_d3openparams {
  uint32_t screen_w, screen_h;
  int32_t device_values[4];    // not read
  int32_t texture_table_size;  // 4096
  int32_t texture_second;      // 8
  int32_t device_value5;       // not read
  uint32_t device_fourcc;      // not read
  int32_t floor_option_a;      // low byte
  int32_t device_value6;       // not read
  int32_t floor_option_b;      // low byte
  int32_t floor_detail;        // low byte
  int32_t shadow_size;         // 32
  float view_w, view_h, view_x, view_y;
  float near_plane;            // 4.0
  float far_plane;             // 12000.0
  float proj_dist;             // 0.8 * screen width
};

// ---- quad tree ---------------------------------------------------------------
struct d3_QuadEntry {
  tp_d3object* obj;
  d3_QuadEntry* next;
};
struct d3_QuadNode {
  d3_QuadNode* child[4];  // (low x, low z), (high x, low z), (high x, high z), (low x, high z)
  float min[3], max[3];
  int32_t count;
  int32_t min_count;
  int32_t max_depth;
  d3_QuadEntry* first;
  d3_QuadEntry* last;
  int32_t mask;
};
