// Animation: vertex animation streams (.baf) played in the three slots of a
// mesh instance, the per-object animation update, the vertices of animated
// meshes, and keyframe object animations (.oam).
#pragma once
#include <cstdint>

#include "d3.h"

struct d3_Services;
// Puts the animation module's functions into a services table.
void d3an_Install(d3_Services* svc);

// ---- mode word (slots and keyframe animations) and slot control bits ----------
enum : int32_t {
  D3AM_PASSES = 0xFF,       // remaining passes; 0 plays on without end
  D3AM_PINGPONG = 0x100,
  D3AM_BACKWARDS = 0x200,
  D3AM_SMOOTH = 0x400,
  D3AM_KEEP = 0x800,        // stop and mark ended instead of deleting
  D3AM_LASTPASS = 0x1000,
  D3AM_ENDED = 0x2000,
};
enum : int32_t {
  D3AC_RUNNING = 0x02, D3AC_STOPATTARGET = 0x04, D3AC_REACHED = 0x08, D3AC_STARTED = 0x10, D3AC_CARRYING = 0x40,
};
// Control bits of a keyframe animation.
enum : int32_t { D3OA_ALIGN = 0x01, D3OA_RUNNING = 0x02, D3OA_LOOPTANGENT = 0x10, D3OA_ENDTANGENTS = 0x20 };

// ---- animation streams -------------------------------------------------------------
struct d3_AnimTrack {
  tp_vec pos;
  tp_vec angles;
};
struct d3_AnimFrame {
  int32_t time;
  int32_t duration;        // engine ticks
  float qmin[3];           // quantisation minimum per axis
  float qstep[3];          // quantisation step per axis
  tp_vec root_pos;         // relative to frame 0
  tp_vec root_angles;
  float radius_diff;
  float box[6];            // minimum x, y, z, maximum x, y, z
  d3_AnimTrack track[4];
  uint8_t* offsets;        // 3 bytes per point: byte * step + minimum
  uint8_t* normals;        // 3 bytes per point: (byte - 128) / 127.5
  float* float_offsets;    // 3 floats per point, kept by morph streams only
};
struct tp_animstream {
  char name[64];
  char track_name[4][64];
  int32_t point_count;
  int32_t track_count;     // 0..4
  int32_t frame_count;
  int32_t refs;
  int32_t loop_start, loop_end;
  uint32_t last_use;       // d3_FrameCounter at the last attachment
  d3_AnimFrame* frames;
  tp_animstream* next;
  tp_animstream* prev;
  uint8_t normals_made;
  uint8_t root_motion;
  uint8_t counted;         // counted by the current memory report
};
using tp_veranimstream = tp_animstream;

// Budget of the unreferenced streams kept for reuse (bytes).
extern int32_t d3_AnimCacheBudget;

tp_animstream* d3_LoadAnimStream(const char* file, const char* name, int root_motion);
tp_animstream* d3_LoadBinaryAnimStream(const char* path, const char* name, int root_motion);
tp_animstream* d3_FindAnimStream(const char* name);
void d3_ReleaseAnimStream(tp_animstream* s, int force);
bool d3_PurgeAnimStreams(int32_t room, int32_t unreferenced);
int32_t d3_AnimStreamMemSize(const tp_animstream* s);
void CalculateAnimNormals(tp_animstream* s, tp_stockobject* model);
tp_animstream* CreateMorphAnim(tp_stockobject* base, tp_animstream* source, int source_frame, tp_stockobject* target,
                               tp_animstream* other, int other_frame, const char* name, int duration);
// The first stream of the cache list (load order).
tp_animstream* d3_AnimStreams(void);
// Frees every stream whatever its references (engine close).
void d3_ReleaseAllAnimStreams(void);
// Point offset k of a frame, decoded (float offsets when kept).
void d3_DecodeAnimOffset(const d3_AnimFrame* f, int k, tp_vec* out);

// ---- slots and the per-object update -------------------------------------------------
d3_AnimSlot* d3_AttachAnim(tp_meshinstance* mi, const char* name, int32_t mode, int32_t root_mask, int32_t control);
void d3_DetachAnim(tp_meshinstance* mi, const char* name);
void d3_PauseAnim(tp_meshinstance* mi, const char* name);
void d3_ResumeAnim(tp_meshinstance* mi, const char* name, int value);
void d3_SetAnimFrame(tp_d3object* o, d3_AnimSlot* slot, int frame);
void d3_ApplyAnimFrameDelta(tp_d3object* o, d3_AnimSlot* slot, int from, int to, int mask);
void d3_UpdateAnimSubObjects(tp_d3object* o);
// Bit 31 of time set: the texture animation is not stepped.
void d3_AnimateObject(tp_d3object* o, uint32_t time);
void d3_ApplyRootMotion(tp_d3object* o, d3_AnimSlot* slot, int tick, int frame, int mask);
tp_vec d3_PredictAnimPosition(tp_d3object* o, d3_AnimSlot* slot, int frame, int tick);
void d3_MapAnimTracks(tp_d3object* o);

// ---- animated mesh vertices ---------------------------------------------------------------
// The mesh to draw: the expanded device mesh refilled for an animated
// instance of an expanded model, else the model's static mesh. radius_diff
// (may be null) gets the largest radius difference of the frames in use.
uint32_t d3_GetDrawMesh(tp_meshinstance* mi, float* radius_diff);
uint32_t d3_CreateAnimMesh(tp_stockobject* s);
d3_AnimSlot* d3_DominantSlot(tp_meshinstance* mi);
void d3_FrameWeights(const d3_AnimSlot* slot, float* current, float* next);
// Positions and normals of every model point (point_count entries each).
void d3_ComposeAnimPoints(const tp_meshinstance* mi, tp_vec* pos, tp_vec* normal);

// ---- keyframe object animation --------------------------------------------------------------
// One key: the record of .oam files (88 bytes).
struct d3_ObjAnimKey {
  int32_t duration;        // ticks of the segment to the next key
  float pos[3];            // offset from the start position
  uint8_t unused_a[4];
  float angles[3];         // offset from the start angles
  float pos_tan[3];        // at this key, segment leaving it
  uint8_t unused_b[4];
  float pos_tan_next[3];   // at the next key, segment leaving this key
  uint8_t unused_c[4];
  float ang_tan[3];
  float ang_tan_next[3];
};
static_assert(sizeof(d3_ObjAnimKey) == 88, "key record");
enum : uint32_t { D3_OAM_MAGIC = 0x3A610001u };

struct tp_objanim {
  int32_t key_count;
  int32_t current, next;
  int32_t tick;
  int32_t unused;          // 100
  tp_vec start_pos;
  tp_vec start_angles;
  int32_t mode;            // D3AM_* bits
  tp_d3object* second;
  int32_t control;         // D3OA_* bits
  float speed;
  float fraction;
  d3_ObjAnimKey* keys;
};

tp_objanim* CreateObjAnim(tp_d3object* o, int32_t mode, tp_d3object* second, int32_t control, int key_count,
                          const d3_ObjAnimKey* keys);
tp_objanim* d3_LoadObjectAnim(const char* name, tp_d3object* o, int run);
void d3_DeleteObjAnim(tp_d3object* o);
int d3_NextKey(int32_t mode, int unused_a, int unused_b, int current, int range_start, int range_end, int count);
void d3_PrepareObjAnim(tp_objanim* a);
void d3_HermiteKeyTangents(d3_ObjAnimKey* previous, d3_ObjAnimKey* key, d3_ObjAnimKey* next);
// Evaluates the object's running keyframe animation and advances it by
// elapsed ticks (the last step of the per-object update).
void d3_PlayObjAnim(tp_d3object* o, uint32_t elapsed);
int32_t d3_ObjAnimMemSize(const tp_objanim* a);
