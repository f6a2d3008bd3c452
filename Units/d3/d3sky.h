// The sky: a screen-space grid of 6 x 8 points over the view, drawn first in
// every frame behind the scene, textured by a list of scrolling, fading
// layers whose texture coordinates follow the view direction. A universe has
// at most one sky. Times are in time-base ticks. Main thread only.
#pragma once
#include <cstdint>

#include "d3.h"
#include "d3_services.h"

constexpr int D3SKY_ROWS = 6;
constexpr int D3SKY_COLUMNS = 8;
constexpr int D3SKY_POINTS = D3SKY_ROWS * D3SKY_COLUMNS;  // point k: row k / 8, column k % 8
constexpr int D3SKY_INDICES = 210;                        // 5 x 7 quads, two triangles each

// Layer key bits beyond the alpha in the low byte.
enum : int32_t { D3SKY_ADDITIVE = 0x10000, D3SKY_COLOURKEY = 0x20000 };

struct tp_skylayer {
  float u_scale;      // texture repeats around the full turn
  float u_offset;     // [0, 1)
  float speed;        // u offset per tick
  float fade;         // fade fraction, 1.0 = finished
  float fade_rate;    // fraction per tick
  float v_base, v_scale;
  tp_texture* texture;
  tp_skylayer* next;
  int32_t key;        // low byte alpha; D3SKY_ADDITIVE, D3SKY_COLOURKEY
  uint8_t start_alpha, target_alpha, alpha;
};

struct d3sky_GridPoint {
  tp_vec dir;  // world view direction
  float yaw;   // the direction's yaw within the view
};

struct tp_sky {
  uint32_t vb;            // 48 pre-transformed vertices (pl_gfx8 handle)
  uint32_t ib;            // 210 16-bit indices
  uint32_t colour;        // ARGB
  int32_t vertex_count;   // 48 while the view is current, -1: rebuild
  int32_t index_count;
  float camera_yaw;       // radians
  float threshold;        // a point is visible when its direction's y is above it
  float fog_base, fog_scale;
  tp_skylayer* layers;    // drawn in list order
  uint32_t last_update;   // tick
  float elapsed;          // ticks since the frame before
  uint8_t visible[D3SKY_POINTS];
  uint8_t fog[D3SKY_POINTS];
  d3sky_GridPoint grid[D3SKY_POINTS];
};

// Sky colours of the seven day phases (red, green, blue).
extern uint8_t d3sky_PhaseColours[7][3];

// Puts the sky module's functions into a services table.
void d3sky_Install(d3_Services* s);

void d3sky_InitColours(void);
// Destroys the current universe's sky.
void d3sky_Close(void);
// The current universe's sky (null when it has none).
tp_sky* d3sky_CurrentSky(void);
// Makes a sky the current universe's; a different one it had is destroyed.
void d3sky_SetCurrentSky(tp_sky* s);

// The game's weather uses (-0.95, -0.2, 600), cutscenes (-2.25, -0.2, 600).
// Null without memory.
tp_sky* d3sky_Create(float threshold, float fog_base, float fog_scale);
void d3sky_Destroy(tp_sky* s);
// (Re)create or release both device buffers; both mark the view stale.
void d3sky_CreateDeviceData(tp_sky* s);
void d3sky_ReleaseDeviceData(tp_sky* s);

// A layer at the front of the list or at its end; null for a null sky or
// name. The texture is added with the key as its material value and uploaded.
tp_skylayer* CreateLayer(tp_sky* s, int at_front, const char* texture, int32_t key, float u_scale,
                         float u_offset, float v_scale, float v_base);
void d3sky_DeleteLayer(tp_sky* s, tp_skylayer* layer);
// speed 0 stops the scrolling.
void d3sky_SetLayerSpeed(tp_sky* s, tp_skylayer* layer, float speed);
// From the current alpha to `alpha` over `ticks`; 0 ticks stops at the current alpha.
void d3sky_FadeLayer(tp_sky* s, tp_skylayer* layer, int alpha, int ticks);
void d3sky_SetLayerTexture(tp_skylayer* layer, const char* texture);

// Marks the view stale; with recompute also refills the grid's view yaws
// from the view's corner directions.
void d3sky_UpdateView(tp_sky* s, int recompute);
// Directions, visibility, fog bytes and indices for the active camera.
void d3sky_BuildView(tp_sky* s);
// Advances the fades and scrolling by the ticks since the last call (the
// first layer drawn is the last opaque normal one) and draws the visible
// layers; nothing while the frame is re-entered.
void d3sky_DrawSky(tp_sky* s);
void d3sky_DrawLayer(tp_sky* s, tp_skylayer* layer);
// The sky's colour between the phase's entry and the next one's.
void d3sky_SetPhaseColour(tp_sky* s, int phase, float fraction);
// The first layer d3sky_DrawSky draws (null without layers).
tp_skylayer* d3sky_FirstDrawnLayer(const tp_sky* s);
