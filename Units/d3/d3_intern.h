// State shared by the engine core's units, not offered to other modules.
#pragma once
#include "d3.h"

// The current universe's working copy: while a universe is current these
// values live here and its record holds them only when a walk stores them
// (d3_StoreWorkingState) or another universe is selected.
struct d3_WorkState {
  tp_d3object* first;  // top-level list (the end sentinel when empty)
  tp_d3object* last;   // (the begin sentinel when empty)
  tp_d3object* camera; // the universe camera
  tp_particlesystem* first_ps;
  tp_particlesystem* last_ps;
  tp_floor* floor;
  tp_sky* sky;
  float ambient[3];
  float light_dir[3];
  d3_FogPreset fog_preset[6];
  d3_PhasePreset phase[7];
  int32_t deflate;
};
extern d3_WorkState d3_W;

// The two sentinels that end every top-level list walk.
extern tp_d3object d3_ListBegin;
extern tp_d3object d3_ListEnd;

// Stores the working list heads (objects and particle systems) into the
// current universe's record.
void d3_StoreWorkingState(void);

// ---- the frame
// The mesh an object's instance is drawn from (the animation's when it has
// one) and its light size.
uint32_t d3_ObjectDrawMesh(tp_d3object* o, tp_meshinstance* mi, float* light_size);
// Prepares a mesh object and puts it into the visible or the culled list.
void d3_PrepareIntoFrameLists(tp_d3object* o);

// ---- the mirror
// Draws the materials of one mesh object with the world transform `world`:
// the opaque ones at once (the first sets the object's lights through the
// point and direction transforms, null for none), the others as deferred
// nodes, marked as mirrored geometry when `mirrored`; then counts the
// instance's points and polygons as drawn. With draw 0 it only counts.
void d3_DrawMaterials(tp_d3object* o, tp_meshinstance* mi, uint32_t mesh, const tp_matrix* world, float light_size,
                      float light_factor, bool animated, const tp_matrix* point_m, const tp_matrix* dir_m,
                      int mirrored, int draw);
// The mirror's transforms of the frame (camera space into the reflected camera space).
extern tp_matrix d3_MirrorMP;
extern tp_matrix d3_MirrorMD;
