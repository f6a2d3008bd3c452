// The 3D engine: one frame of 20,000 lit, fogged, textured triangles through
// the engine (d3_Frame), against a minimal fixed-function OpenGL loop that
// draws the same mesh with the same states, in the same run. Headless on
// llvmpipe unless a display is given.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "d3.h"
#include "d3_services.h"
#include "d3_shapes.h"
#include "d8_vesa.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_glbench.h"
#include "pl_window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 640, kH = 480, kFrames = 40, kGrid = 100;  // 100 x 100 squares: 20,000 triangles
// Direction and colour are shared by OneLight and the plain GL scene, so that all sides of the
// comparison are lit alike.
const float kLightDir[3] = {0.3f, -0.8f, 0.5f};
const float kLightColour[3] = {0.8f, 0.8f, 0.7f};

// Stands in for the lights module: one directional light on every object.
void OneLight(float, float, const tp_vec*, const tp_matrix*, const tp_matrix*) {
  // The braces zero the fields not set below. None of the function's parameters is read, which is
  // why LayerFrame can pass zeros and null pointers.
  pl_gfx8_light l{};
  l.type = PL_LIGHT_DIRECTIONAL;
  for (int i = 0; i < 3; ++i) {
    l.diffuse[i] = kLightColour[i];
    l.dir[i] = kLightDir[i];
  }
  l.diffuse[3] = 1;
  pl_gfx8_SetLight(0, &l);
  pl_gfx8_LightEnable(0, 1);
}

// Runs five untimed frames and finishes their rendering before the clock starts, so that leftover
// work is not charged to the timed ones. Each timed frame ends with its own finish, which counts
// the drawing as well as the issuing of commands. All three sides go through this function.
double MsPerFrame(void (*frame)()) {
  for (int i = 0; i < 5; ++i) frame();
  pl_glbench_Finish();
  const auto t0 = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    frame();
    pl_glbench_Finish();
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames;
}

void EngineFrame() { d3_Frame(); }

// The same draw through the Direct3D layer alone, without the engine.
tp_d3object* g_grid = nullptr;
// Needs g_grid set, with draw data and a stock object in its first instance; main checks both
// before timing it. It also relies on the engine having run, since it uses the matrix and device
// states left by those frames.
void LayerFrame() {
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET | PL_CLEAR_ZBUFFER, 0xFF708090, 1.0f, 0);
  pl_gfx8_BeginScene();
  // The engine's scene ends with fog and lighting off.
  pl_gfx8_SetRenderState(PL_RS_FOGENABLE, 1);
  pl_gfx8_SetRenderState(PL_RS_LIGHTING, 1);
  // The object's camera matrix goes in as the world transform. Main gives the same 16 values to
  // the GL scene as its world_view.
  pl_gfx8_SetTransform(PL_TS_WORLD, g_grid->draw->camera.m);
  OneLight(0, 0, nullptr, nullptr, nullptr);
  tp_stockobject* s = g_grid->draw->inst[0].stock;
  pl_gfx8_SetTexture(0, s->textures[0]->device);
  pl_gfx8_MeshDrawSubset(s->mesh, 0);
  // Fog and lighting go off again, so every frame starts from the state in which the engine's
  // scene ends.
  pl_gfx8_SetRenderState(PL_RS_FOGENABLE, 0);
  pl_gfx8_SetRenderState(PL_RS_LIGHTING, 0);
  pl_gfx8_EndScene();
}

void NoExit(void) {}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  m_init(4096);
  err_Open(NoExit, nullptr, nullptr, 0);
  if (!pl_WindowCreate("d3_bench", kW, kH, 0) || !dd_EnumAdapters(kW, kH, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "d3_bench: no display device\n");
    return 1;
  }
  dd_FreeAdapters();
  // Built from the current display mode, so the device must exist first. The plain GL loop later
  // opens with the same screen size.
  const tp_d3openparams p = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
  if (!d3_Open(&p)) {
    std::fprintf(stderr, "d3_bench: the engine did not open\n");
    return 1;
  }
  d3_CreateCameras();
  // Set before the first frame, so that the engine's timed frames use the same light as the other
  // two sides.
  d3_Svc.SetObjectLights = OneLight;

  // Both colours are used again for the GL texels, which keeps the two checker textures equal.
  const uint32_t c0 = 0xFFC0A070, c1 = 0xFF604020;
  tp_texture* tex = d3s_CheckerTexture("*bench", 64, 8, c0, c1);
  std::vector<float> verts;
  std::vector<uint16_t> idx;
  // This geometry feeds the GL loop and the model on the next line feeds the engine. Both calls
  // must keep the same grid size and spacing, or the sides would draw different meshes.
  d3s_GridGeometry(kGrid, kGrid, 6.0f, &verts, &idx);
  d3s_GridModel("bench_grid", kGrid, kGrid, 6.0f, tex);
  const tp_vec pos{0, -120, 420}, angles{-0.5f, 0.3f, 0};
  tp_d3object* grid = d3_CreateObject(nullptr, &pos, &angles, "bench_grid");
  d3_SetFog(300.0f, 900.0f, 0x00708090);
  if (!grid) {
    std::fprintf(stderr, "d3_bench: no grid object\n");
    return 1;
  }

  // The engine runs first because the layer and GL sides both take over the grid's camera matrix
  // after its frames.
  const double engine = MsPerFrame(EngineFrame);
  const int drawn = d3_GetPolysDrawn();
  g_grid = grid;
  // Without draw data or a stock object the layer side is skipped and printed as 0.
  const double layer = grid->draw && grid->draw->inst[0].stock ? MsPerFrame(LayerFrame) : 0;

  // The same mesh, matrices, light, fog and texture through plain GL.
  std::vector<uint32_t> texels(64 * 64);
  // Rebuilds the checker with squares of 8 texels: at (8, 0) the sum is 1 and gives c1, at (8, 8)
  // it is 2 and gives c0.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) texels[y * 64 + x] = ((x / 8 + y / 8) & 1) ? c1 : c0;
  pl_glbench_scene s{};
  // The scene holds plain pointers into verts, idx and texels, so these vectors must stay alive
  // and unresized until pl_glbench_Close.
  s.vertices = verts.data();
  // Each vertex takes eight floats; the 101 x 101 points of a 100 x 100 grid would need 81,608 of
  // them.
  s.vertex_count = static_cast<int>(verts.size() / 8);
  s.indices = idx.data();
  s.index_count = static_cast<int>(idx.size());
  s.texels = texels.data();
  s.texture_size = 64;
  if (grid->draw) std::copy(grid->draw->camera.m, grid->draw->camera.m + 16, s.world_view);
  pl_gfx8_GetTransform(PL_TS_PROJECTION, s.projection);
  for (int i = 0; i < 3; ++i) {
    s.light_dir[i] = kLightDir[i];
    s.light_colour[i] = kLightColour[i];
    s.ambient[i] = 200.0f / 255.0f;
  }
  // Fog range and colour repeat the values given to d3_SetFog, and have to be changed together
  // with them.
  s.fog_start = 300.0f;
  s.fog_end = 900.0f;
  s.fog_colour = 0xFF708090;
  s.clear_colour = 0xFF708090;
  double baseline = 0;
  // If the GL scene does not open, baseline stays 0 and the ratio line below is left out.
  if (pl_glbench_Open(static_cast<int>(p.screen_w), static_cast<int>(p.screen_h), &s)) {
    baseline = MsPerFrame(pl_glbench_Frame);
    pl_glbench_Close();
  }

  std::printf("d3_bench: %d triangles drawn per frame, %dx%d\n", drawn, p.screen_w, p.screen_h);
  std::printf("  engine frame   %8.3f ms\n", engine);
  std::printf("  layer alone    %8.3f ms (the same draw through the Direct3D layer)\n", layer);
  std::printf("  plain GL loop  %8.3f ms\n", baseline);
  if (baseline > 0) std::printf("  ratio          %8.2f (goal: at most 1.3)\n", engine / baseline);

  // The texture is freed after the engine whose grid model uses it, and before the device goes.
  d3_Close();
  d3s_FreeTexture(tex);
  dd_Close();
  pl_WindowDestroy();
  err_Close();
  m_shutdown();
  return 0;
}
