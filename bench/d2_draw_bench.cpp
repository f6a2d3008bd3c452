// Drawing the 2D layer: a full interface frame (40 bordered windows, 600
// objects of every common kind, a window with markup text, the cursor)
// through d2_DrawAll, against the same textured quads drawn by a plain
// pl_gfx8 loop (one vertex buffer, runs of equal texture), interleaved over
// several rounds; prints the median ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_text.h"
#include "d3.h"
#include "d8_vesa.h"
#include "err.h"
#include "gfx.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_window.h"
#include "shp.h"

namespace fs = std::filesystem;

namespace {

void NoExit(void) {}

constexpr int kW = 800, kH = 600;
constexpr uint32_t kFVF = PL_FVF_XYZRHW | PL_FVF_DIFFUSE | PL_FVF_TEX1;

double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int Entry(const char* name) { return d2_FindObjID(name); }

// The interface: 40 windows of 15 objects each.
void BuildFrame() {
  // The ids are looked up once by name and reused for all windows; the icons are addressed as
  // offsets from the first entry.
  const int pic = Entry("_PIC_17"), icons = Entry("_WIN_ICONS"), button = Entry("_BUTTON_PULLDOWN");
  const int border = D2W_BORDER;
  for (int w = 0; w < 40; ++w) {
    // Eight columns and five rows. The last window starts at 686, 460 and ends at 782, 572, so all
    // of them lie inside the 800 by 600 screen.
    const int x = (w % 8) * 98, y = (w / 8) * 115;
    const int flags = border | (w == 0 ? D2W_TEXT : 0);
    const int win = d2_OpenWindow(x, y, 96, 112, flags);
    if (win < 0) continue;
    for (int k = 0; k < 15; ++k) {
      // Four objects to a row: k = 14 lands in column 2 of row 3, at 48, 80 within the window.
      const int ox = 8 + (k % 4) * 20, oy = 8 + (k / 4) * 24;
      int h = -1;
      // Fifteen objects over five kinds give three of each per window, or 120 of each in the full
      // frame. The plain icons take k = 1, 6 and 11 and so the entries 2, 1 and 6 after the first.
      switch (k % 5) {
        case 0: h = d2_OpenObjInWin(ox, oy, pic, win); break;
        case 1: h = d2_OpenObjInWin(ox, oy, icons + 1 + k % 6, win); break;
        case 2: h = d2_OpenTextButtonInWin(ox, oy, button, "Ok", win); break;
        case 3: h = d2_ShowTxtInWin(ox, oy, "Tuch 12", win); break;
        default:
          h = d2_OpenObjInWin(ox, oy, icons + 2, win);
          d2_SetObjCaption(h, "Wolle");
          break;
      }
      (void)h;
    }
    // Only the first window was opened with the text flag. Its buffer is checked before use and
    // the text is cut to the buffer's size.
    if (w == 0 && d2_Win[win].txt)
      std::snprintf(d2_Win[win].txt, D2_WIN_TEXT, "%s",
                    "Die Stadt handelt mit Tuch, Wolle und Wein. Jeder Meister sucht seinen Vorteil.");
  }
  d2_CursorHidden = 0;
  d2_MouseX = 400;
  d2_MouseY = 300;
}

// The quads are copied out of the shared batch, since later drawing overwrites it.
struct Captured {
  std::vector<shp_quad> quads;
};

// The quads the frame consists of: each object drawn under its clip into an
// empty batch, as the frame's pass does, and the cursor (the depth counter
// kept in range as the pass keeps it).
Captured Capture() {
  Captured c;
  // The z-order list ends at its first null entry, or at D2_MAX_OBJ if it is full. Following it
  // keeps the quads in drawing order, which matters because depth testing is off in PlainFrame.
  for (int k = 0; k < D2_MAX_OBJ && d2_zorder[k]; ++k) {
    d2_obj_t* o = d2_zorder[k];
    if (!o->inuse || o->hidden) continue;
    // Emptying the batch before each object means that what it holds afterwards is exactly that
    // object's quads, ready to be appended.
    shp_QuadCount = 0;
    shp_Depth = 0;
    shp_SetClip(o->clip_l, o->clip_t, o->clip_r, o->clip_b);
    d2_DrawObj(o);
    c.quads.insert(c.quads.end(), shp_Quads, shp_Quads + shp_QuadCount);
  }
  shp_QuadCount = 0;
  shp_Depth = 0;
  // The last object's clip is still set here, so it is widened to the whole screen before the
  // cursor is drawn. The cursor comes last and so lies on top.
  shp_SetClip(0, 0, kW, kH);
  d2_DrawMouseCursor(0, 0);
  c.quads.insert(c.quads.end(), shp_Quads, shp_Quads + shp_QuadCount);
  // Leaves the shared batch empty, so the captured cursor is not drawn again by the next frame.
  shp_QuadCount = 0;
  return c;
}

// The same quads through a plain loop.
void PlainFrame(const Captured& c, uint32_t vb) {
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  pl_gfx8_SetVertexShader(kFVF);
  // Depth testing and clipping are switched off for the flat quads and switched on again at the
  // end of the function.
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_FALSE);
  pl_gfx8_SetRenderState(PL_RS_CLIPPING, 0);
  // The pipeline states the batch uses (blending by the texture's alpha,
  // bilinear sampling with clamped edges), so that both sides draw alike.
  d3d_SetMaterialState(254, 0, 0, 1, 1);
  pl_gfx8_SetTextureStageState(0, PL_TSS_MINFILTER, PL_TEXF_LINEAR);
  pl_gfx8_SetTextureStageState(0, PL_TSS_MAGFILTER, PL_TEXF_LINEAR);
  pl_gfx8_SetTextureStageState(0, PL_TSS_ADDRESSU, PL_TADDRESS_CLAMP);
  pl_gfx8_SetTextureStageState(0, PL_TSS_ADDRESSV, PL_TADDRESS_CLAMP);
  const size_t n = c.quads.size();
  // The buffer is refilled in blocks of at most SHP_MAX_QUADS, and the last block takes the
  // remainder.
  for (size_t first = 0; first < n; first += SHP_MAX_QUADS) {
    const size_t count = std::min<size_t>(SHP_MAX_QUADS, n - first);
    // Each quad is two triangles, hence six vertices. Discarding the old contents lets the driver
    // hand out fresh memory rather than wait for draws still using the buffer.
    auto* v = static_cast<shp_vertex*>(
        pl_gfx8_Lock(vb, 0, static_cast<unsigned>(count * 6 * sizeof(shp_vertex)), PL_LOCK_DISCARD));
    if (!v) return;
    for (size_t i = 0; i < count; ++i) std::memcpy(v + 6 * i, c.quads[first + i].v, sizeof c.quads[0].v);
    pl_gfx8_Unlock(vb);
    pl_gfx8_SetStreamSource(0, vb, SHP_VERTEX_BYTES);
    if (pl_gfx8_BeginScene() != PL_GFX8_OK) return;
    // Neighbouring quads with the same texture go out in one draw. For textures A A A B the first
    // run starts at vertex 0 with 6 triangles, the second at vertex 18 with 2. Quads are not
    // sorted by texture, as that would change which one lies on top.
    for (size_t i = 0; i < count;) {
      size_t j = i + 1;
      const uint32_t tex = c.quads[first + i].texture;
      while (j < count && c.quads[first + j].texture == tex) ++j;
      pl_gfx8_SetTexture(0, tex);
      pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, static_cast<unsigned>(i * 6), static_cast<unsigned>((j - i) * 2));
      i = j;
    }
    pl_gfx8_EndScene();
  }
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_TRUE);
  pl_gfx8_SetRenderState(PL_RS_CLIPPING, 1);
  // Unbinds the buffer and the texture, so nothing of this loop stays attached for the frame that
  // follows.
  pl_gfx8_SetStreamSource(0, 0, 0);
  pl_gfx8_SetTexture(0, 0);
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  // The data is found relative to the executable, not the working directory: a binary in /a/bin
  // looks in /a/gamedata/game/. The path keeps its closing slash for d2_Open.
  const fs::path game = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "gamedata/game/";
  if (!fs::exists(game / "gfx" / "zarne.gfx")) {
    std::fprintf(stderr, "d2_draw_bench: the sample catalogue is not built under %s\n", game.c_str());
    return 1;
  }
  m_init(65536);
  err_Open(NoExit, nullptr, nullptr, 0);
  if (!pl_WindowCreate("d2_draw_bench", kW, kH, 0) || !dd_EnumAdapters(kW, kH, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "d2_draw_bench: no display device\n");
    return 1;
  }
  dd_FreeAdapters();
  if (!d2_Open(pl_WindowHandle(), kW, kH, game.c_str(), "zarne.gfx")) {
    std::fprintf(stderr, "d2_draw_bench: the layer did not open\n");
    return 1;
  }
  d3_View.vp_top = 0;
  d3_View.vp_bottom = kH;
  BuildFrame();
  d2_DrawAll(1);  // warm-up: loads, layout, programs
  // The capture reads the z-order and the clips, so it has to follow a complete d2_DrawAll. The
  // first plain frame after it is a warm-up as well.
  const Captured cap = Capture();
  const uint32_t vb = pl_gfx8_CreateVertexBuffer(SHP_VB_BYTES, PL_USAGE_DYNAMIC | PL_USAGE_WRITEONLY, kFVF,
                                                 PL_POOL_DEFAULT);
  PlainFrame(cap, vb);
  pl_gfx8_Present();

  int objects = 0;
  // Windows stand in the same list as their contents and are left out here; with every window and
  // object opened the count is 40 * 15 = 600.
  for (int k = 0; k < D2_MAX_OBJ && d2_zorder[k]; ++k) objects += d2_zorder[k]->type != D2_WINDOW;
  constexpr int kRounds = 7, kFrames = 40;
  std::vector<double> ratios, d2_ms, plain_ms;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      // PlainFrame sets pipeline states directly, so each frame of the layer starts from a reset
      // quad state.
      shp_ResetQuadState();
      d2_DrawAll(1);
      // Both loops present every frame, so the cost of presenting is part of both times and pulls
      // the ratio towards 1.
      pl_gfx8_Present();
    }
    const double a = Ms(t0) / kFrames;
    t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      PlainFrame(cap, vb);
      pl_gfx8_Present();
    }
    const double b = Ms(t0) / kFrames;
    d2_ms.push_back(a);
    plain_ms.push_back(b);
    // The ratio is taken within a round, where both halves ran close together, so slow drift of
    // the machine largely cancels out. Its median need not equal the quotient of the two printed
    // medians.
    ratios.push_back(b > 0 ? a / b : 0.0);
  }
  // Takes the vector by value, so sorting leaves the samples alone. Of seven sorted values it
  // returns index 3, the middle one; an even count would give the upper of the two middle ones.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("d2_draw_bench: %d windows, %d objects, %zu quads: d2_DrawAll %.3f ms, plain loop %.3f ms a frame "
              "(medians of %d rounds of %d frames), median ratio %.2f (goal: within 1.5)\n",
              d2_OpenWindows, objects, cap.quads.size(), median(d2_ms), median(plain_ms), kRounds, kFrames,
              median(ratios));
  // The buffer belongs to the device, so it is released before dd_Close.
  if (vb) pl_gfx8_Release(vb);
  d2_Close();
  dd_Close();
  pl_WindowDestroy();
  err_Close();
  m_shutdown();
  return 0;
}
