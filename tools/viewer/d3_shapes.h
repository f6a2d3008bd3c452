// Models and textures built in memory, for the viewer, tests and
// benchmarks: a checker texture, a box and a flat grid, each registered in
// the engine's model cache under its name.
#pragma once
#include <cstdint>
#include <vector>

#include "d3.h"

// The engine's open record for a screen of w x h pixels, as the game fills
// it (texture table 4096 / 8, shadow size 32, near 4, far 12000, projection
// distance 0.8 w).
tp_d3openparams d3s_OpenParams(uint32_t w, uint32_t h);

// A square texture of size x size texels in two colours (ARGB), checked in
// squares of `square` texels; material value alpha 255. Free it with
// d3s_FreeTexture after the models that use it are gone.
tp_texture* d3s_CheckerTexture(const char* name, int size, int square, uint32_t c0, uint32_t c1);
void d3s_FreeTexture(tp_texture* t);

// A box centred on the origin with the half sizes, one material.
tp_stockobject* d3s_BoxModel(const char* name, float hx, float hy, float hz, tp_texture* tex);
// A grid of w x h squares of the side in the x-z plane (normal up), centred
// on the origin, one material; 2 w h triangles.
tp_stockobject* d3s_GridModel(const char* name, int w, int h, float side, tp_texture* tex);
// The grid's vertices (position, normal, uv: 8 floats each) and indices.
bool d3s_GridGeometry(int w, int h, float side, std::vector<float>* vertices, std::vector<uint16_t>* indices);
