// Particles, effects, sun rays and weather in the sample town: the viewer's
// town_effects, town_rain and town_snow scenes and the particle benchmark.
#pragma once
#include <cstdint>

#include "d3_types.h"

// An emitter of count particles standing on the ground at a point: kind 0
// a fountain, 1 sparks, 2 a fire; 1 when it was made, else 0.
int viewer_AddTownEmitter(int kind, tp_vec ground, int count);
// Emitters of count particles each, spread over the town in a grid, of the
// three kinds in turn; the number made.
int viewer_AddTownEmitters(int emitters, int count);
// The scene's rain or snow of count drops or flakes (replacing any before).
bool viewer_StartRain(int count);
bool viewer_StartSnow(int count);
// The walk grid of the town's floor, which the water ambience reads its
// ground height from; false without a floor.
bool viewer_AddWalkGrid(void);
// One frame at the time base's tick: the engine tools, the 3D sounds, the
// engine frame (which updates and draws the particles), then rain and snow.
void viewer_EffectsFrame(void);
// Frames every `step` ticks from the current tick up to `to`, the last
// frame at `to` exactly.
void viewer_RunEffects(uint32_t to, uint32_t step);
// Deletes the rain, the snow, the sun rays and the walk grid made here
// (before the universe is cleared or the engine closed).
void viewer_StopEffects(void);

// Turns the universe camera to look at a point from a distance, heading
// `heading` (radians, 0 along +z) and pitch `pitch` (negative looks down).
void viewer_LookAt(float x, float y, float z, float distance, float heading, float pitch);
// The y angle of the town's p-light "pLicht"; false when there is none.
bool viewer_SunHeading(float* heading);
