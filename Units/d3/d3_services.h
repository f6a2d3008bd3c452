// What the engine core needs of the engine's other modules (lights,
// textures, model files, animation, floor and water, walk grid, shadows,
// sky, particles, mirror, 3D sounds). Each module fills its entries when it
// starts; an empty entry is skipped (a void call does nothing, a lookup
// finds nothing, a size is 0). Tests install recording fakes.
#pragma once
#include <cstdint>

#include "d3.h"

struct d3_Services {
  // ---- lights
  void (*InitLights)(int list_size, int active_count);
  void (*FreeLights)(void);
  // Classifies the lights and prepares every mesh object (d3_PrepareObject)
  // into the frame's lists. Without it the core prepares the mesh objects
  // itself and gives the device no lights.
  void (*LightPass)(tp_d3object* camera, int shadows);
  void (*SetObjectLights)(float light_size, float light_factor, const tp_vec points[9], const tp_matrix* point_m,
                          const tp_matrix* dir_m);
  void (*FlickerRLights)(void);
  void (*UpdateLighting)(void);  // floor light map of the current universe

  // ---- textures
  void (*InitTextures)(int count, int mip_levels);
  void (*CloseTextures)(void);
  int (*ReleaseTexture)(tp_texture* t);
  void (*UploadTexture)(tp_texture* t);
  void (*UploadAllTextures)(d3_Progress progress);
  tp_texture* (*AddTexture)(const char* name, int32_t material, int flags, int options);
  tp_texture* (*TransparentVariant)(tp_texture* t);  // null: keep the plain texture
  void (*AnimateTextures)(uint32_t now);

  // ---- model files
  // Loads a model (and its variants) into the cache; null when not found.
  tp_stockobject* (*LoadModelFile)(const char* model, const char* stock);
  int (*ModelDetail)(void);  // variant bits; null: plain names only

  // ---- animation
  void (*ReleaseAnimStream)(tp_animstream* s);
  void (*DeleteObjAnim)(tp_d3object* o);
  int8_t (*AnimateObject)(tp_d3object* o, void* now);  // visitor step; now in arg, bit 31 other universe
  // The mesh to draw for the instance's animation state and the animation's
  // share of the light size; null: the stock object's mesh.
  uint32_t (*AnimMesh)(tp_d3object* o, tp_meshinstance* mi, float* light_size);
  void (*PlaceLinkedChildren)(tp_d3object* parent);
  int32_t (*AnimStreamMemSize)(tp_animstream* s, int count_once);
  void (*ClearAnimStreamMarks)(void);

  // ---- floor and water
  void (*DestroyFloor)(tp_floor* f);
  void (*FloorOptions)(int detail, int option_a, int option_b);
  void (*PrepareFloor)(void);
  void (*DrawFloor)(void);
  void (*DrawWater)(void);
  float (*FloorCameraDistance)(tp_d3object* camera);
  void (*FloorInvalidateView)(void);
  void (*ReleaseFloorDevice)(void);
  void (*RestoreFloorDevice)(void);
  int32_t (*FloorMemSize)(tp_floor* f, int clear_texture_marks);
  int32_t (*SupermapMemSize)(tp_supermap* grid);
  // The floor section of a scene file (after its present byte); read gives
  // null for a section it cannot read.
  tp_floor* (*ReadFloorSection)(t_vfs_file* f, int32_t version);
  void (*WriteFloorSection)(t_vfs_file* f, tp_floor* floor);
  // After ReadFloorSection gave null: 1 when that section was still read to
  // its end (its maps made no floor), so what follows it can be read; 0 for
  // an unreadable section. Asking clears it; null counts as 0.
  int (*FloorSectionSkipped)(void);

  // ---- shadows
  void (*InitShadows)(int size, int a, int b, int c, int d, int e, int f);
  void (*CloseShadows)(void);
  void (*InvalidateShadows)(tp_d3object* o);      // the object's mesh and hidden descendants
  void (*ReleaseShadowData)(tp_d3object* o);      // the object's own (flags B bit 0)
  void (*RemoveSLight)(tp_d3object* light);       // from the universe's mesh objects
  void (*RebuildHeightMap)(void);                  // current universe without floor
  void (*DestroyHeightMap)(void);
  void (*RebuildShadowData)(void);
  void (*SetShadowQuality)(int quality);
  void (*SetShadowSize)(int size);
  void (*PrepareShadows)(void);
  void (*DrawShadows)(void);
  void (*ReleaseShadowDevice)(void);
  void (*RestartShadowTargets)(void);

  // ---- sky
  void (*InitSky)(void);
  void (*CloseSky)(void);
  void (*DestroySky)(tp_sky* s);
  void (*DrawSky)(void);
  void (*InvalidateSkyView)(void);
  void (*SetSkyPhase)(int phase, float fraction);  // the sky colour of a day phase
  void (*ReleaseSkyDevice)(void);
  void (*RestoreSkyDevice)(void);

  // ---- particles
  void (*InitParticles)(void);
  void (*CloseParticles)(void);
  void (*DeleteBoundParticles)(tp_universe* u, tp_d3object* o);  // systems anchored below o
  void (*DeleteAllParticles)(void);                              // of the current universe
  void (*DrawParticles)(void);
  void (*ReleaseParticleDevice)(void);
  void (*RestoreParticleDevice)(void);

  // ---- mirror and 3D sounds
  void (*DrawMirror)(tp_d3object* mirror);
  void (*DetachSound)(tp_d3object* o);

  // ---- math and transforms (animation module)
  // The union of the frame boxes of the current and the next frame of every
  // used animation slot of the instance; false when none is known.
  bool (*AnimFrameBox)(tp_d3object* o, tp_meshinstance* mi, tp_vec* box_min, tp_vec* box_max);

  // ---- memory report
  // The keyframe object animation's record plus one key record per key.
  int32_t (*ObjAnimMemSize)(tp_objanim* a);
  // The texture table's entry of that index (the owner of a sharing entry);
  // null outside the table.
  tp_texture* (*TextureEntry)(int index);

  // ---- objects, frame and model cache (engine core)
  // One more reference to an entry (for the first frame of an animated
  // texture: to every frame); null: the entry's count rises by one.
  void (*AddTextureRef)(tp_texture* t);
  // Whether a model file of that name exists (the main variant of detail
  // mode 2); null: a cached model of that name counts.
  int (*ModelFileExists)(const char* name);
  // Releases every animation stream, forced (engine close).
  void (*ReleaseAllAnimStreams)(void);

  // ---- lights (the floor module)
  // Recomputes the floor light map of the current universe's floor.
  void (*CalcFloorLight)(void);
};
extern d3_Services d3_Svc;
