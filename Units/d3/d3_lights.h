// Lights and the mirror.
//
// Each frame the light pass sorts the universe's lights into the frame's
// lists and prepares the mesh objects; every mesh object drawn then gets the
// (at most 8) lights that matter most for it as device lights. r-lights
// flicker by a random factor. A mirror model reflects every mesh object of
// the universe in its plane.
#pragma once
#include <cstdint>

#include "d3.h"

struct d3_Services;
struct pl_gfx8_light;
// Puts the lights and mirror functions into a services table.
void d3l_Install(d3_Services* svc);

// ---- light settings (the main program sets them for its lighting presets;
// the material colour is d3d_MaterialColour) ---------------------------------
extern uint8_t d3_LightsOn;          // 1; 0: the device keeps whatever lights it has
extern float d3_AttenBase[3];        // 0, 0, 1
extern float d3_AttenPerFactor[3];   // 0, 0, 1
extern float d3_ParallelScale;       // 3.9215688e-6
extern float d3_PointScale;          // 0.039215688 (10 / 255)

// Fall-off for the floor light map: entry i = 1 - (2 / pi) acos(i / 1024).
constexpr int D3_FALLOFF_SIZE = 1024;
extern float d3_FallOff[D3_FALLOFF_SIZE];

enum : uint32_t { D3L_AMBIENTSHARE = 0x80000000u };  // device index flag: class-1 ambient share

void d3_InitLights(int list_size, int active_count);
void d3_FreeLights(void);
// Empties the frame's lists, prepares every mesh object into the visible or
// culled list and lists the lit lights with their camera-space vectors
// (s-lights only with shadows, at most 4).
void d3_LightPass(tp_d3object* camera, int shadows);
// Gives the device the lights that matter most for an object: light size,
// light factor (negative: class-1 ambient share), the 9 camera-space test
// points, and the mirror's point and direction transforms or null.
void d3_SetObjectLights(float light_size, float light_factor, const tp_vec points[9], const tp_matrix* point_m,
                        const tp_matrix* dir_m);
// Device light `index` (D3L_AMBIENTSHARE may be ORed in) from a light.
void d3_SetDeviceLight(uint32_t index, tp_d3object* light, float factor, const tp_matrix* point_m,
                       const tp_matrix* dir_m);
// The device light record d3_SetDeviceLight sends.
void d3_MakeDeviceLight(uint32_t index, const tp_d3object* light, float factor, const tp_matrix* point_m,
                        const tp_matrix* dir_m, pl_gfx8_light* out);
void d3_FlickerRLights(void);
void d3_FlickerLight(tp_d3object* light);
// Recomputes the floor light map of the current universe (no frame runs meanwhile).
void d3_UpdateLighting(void);
// The lights the last d3_SetObjectLights gave the device, in device order
// (at most 8); returns their count.
int d3_LastObjectLights(tp_d3object* out[8]);
// Counts of the frame's lists.
int d3_LightCount(int type);  // D3_LIGHT (point lights, types 5 and 6), D3_PLIGHT, D3_SLIGHT

// ---- the mirror ----------------------------------------------------------------
// The mirror transforms of the frame: points and directions of camera space
// into the reflected camera space.
extern tp_matrix d3_MirrorMP;
extern tp_matrix d3_MirrorMD;
void d3_DrawMirror(tp_d3object* mirror);
void d3_DrawMirrored(tp_d3object* o, const tp_matrix* world_reflection);
