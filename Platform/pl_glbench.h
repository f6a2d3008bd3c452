// A minimal fixed-function OpenGL loop for benchmarks: one indexed mesh of
// position, normal and UV drawn with one directional light, linear range-less
// fog and one modulated texture into an offscreen target, in the GL context
// of the main window's device. Matrices are D3D's (row vectors, depth 0..1).
#pragma once
#include <cstdint>

struct pl_glbench_scene {
  const float* vertices;  // 8 floats per vertex: position, normal, uv
  int vertex_count;
  const uint16_t* indices;
  int index_count;
  const uint32_t* texels;  // ARGB, size x size
  int texture_size;
  float world_view[16];    // the world matrix (the view is identity)
  float projection[16];
  float light_dir[3];      // in view space, towards which the light shines
  float light_colour[3];
  float ambient[3];        // material ambient x the ambient state
  float fog_start, fog_end;
  uint32_t fog_colour;     // ARGB
  uint32_t clear_colour;   // ARGB
};

// 1 when the loop is ready (a device exists and the target was made).
int pl_glbench_Open(int width, int height, const pl_glbench_scene* scene);
void pl_glbench_Frame(void);   // clear and draw once
void pl_glbench_Finish(void);  // waits until the GL has drawn everything
void pl_glbench_Close(void);
