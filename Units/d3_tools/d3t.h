// Engine tools: flights, animations by name, finding objects, bounds,
// colours, floor placement, sun rays and the per-frame work.
// Times are time-base ticks; angles are radians.
#pragma once
#include <cstdint>

#include "d3_types.h"

// ---- flights: keyframe object animations; 1 started, 0 refused. The
// camera is the active camera; while its flight runs, camera flights are
// refused. A camera flight path starts with a key at the camera's pose.
int d3t_FlyObjectTo(tp_d3object* o, float x, float y, float z, float ax, float ay, float az, int32_t time,
                    int flags);
int d3t_FlyObjectToVec(tp_d3object* o, tp_vec pos, tp_vec angles, int32_t time, int flags);
int d3t_FlyCameraToDummy(tp_d3object* dummy, int32_t time);
int d3t_CameraFlightPath(int32_t total_time, int n, const char* const* names);
tp_objanim* d3t_ObjectFlightPath(tp_d3object* o, int32_t total_time, int count, tp_d3object* const* dummies);
int d3t_CameraFlightRunning(void);  // 1 while a camera flight runs

// ---- animations by name: the stream is the name's file part (loaded on
// demand below "animations/"); failing that, the object animation
// "animations/" + name + ".oam", else the file part's .oam with the models.
int d3t_AttachObjectAnim(tp_d3object* o, const char* name, int flags);
int d3t_StopObjectAnim(tp_d3object* o, const char* name);
int d3t_StopAllObjectAnims(tp_d3object* o);

// ---- finding and universes
tp_d3object* d3t_FindObjectByName(const char* name, int flags);
int d3_GetFreeUniverse(void);
int d3_UniverseIndex(const tp_universe* u);

// ---- bounds
int d3t_GetObjectHeightRange(tp_d3object* o, float* lowest, float* highest);
int d3t_GetObjectBoundSphere(tp_d3object* o, tp_d3object* ref, tp_vec* centre, float* radius);
// Box of the object's and its descendants' box corners relative to the camera.
void d3t_GetTreeBBox(tp_vec* min, tp_vec* max, tp_d3object* o);
// Only extends min and max by the object's tree.
void d3t_ExtendTreeBBox(tp_vec* min, tp_vec* max, tp_d3object* o);
// Mean ground height of the current universe's walk grid over the 8 x 8
// cells around a position (cells on the border or outside count with the
// height at the position); 0 without a walk grid or outside it.
float d3t_AverageGroundHeight(tp_vec pos);

// ---- colours
void d3t_SetObjectColor(tp_d3object* o, int r, int g, int b);
void d3t_HighlightObject(tp_d3object* o, int on);
void d3t_SetTreeColor(tp_d3object* o, int r, int g, int b);

// ---- floor placement: 0 moved, 1 not
int d3t_PlaceOnFloor(tp_d3object* o, int floor_only, int highest);

// ---- sun rays
tp_d3object* d3t_CreateSunRays(void);
void d3t_FadeOutSunRays(tp_d3object* o, int value);
void d3t_DeleteSunRays(tp_d3object* o);
void d3t_UpdateSunRays(tp_d3object* o);
tp_d3object* d3t_SunRays(void);  // the one sun-ray object, or null
float d3t_SmoothStep(float a, float b, float x);

// ---- per frame: camera flights and sun rays
void d3t_Frame(void);
