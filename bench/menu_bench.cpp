// A main menu frame: the frame function with the menu's flag word over the
// menu background, the menu form and its nine text buttons, against a plain
// pl_gfx8 frame that draws the same background, quads and text from one
// prepared vertex buffer, interleaved over several rounds; prints the
// median ratio.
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
#include "d3.h"
#include "d8_vesa.h"
#include "err.h"
#include "inp.h"
#include "m_alloc.h"
#include "main_menu.h"
#include "pl_gfx8.h"
#include "pl_window.h"
#include "shp.h"
#include "sv.h"
#include "tb.h"
#include "txt.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

void NoExit(void) {}

constexpr int kW = 800, kH = 600;
// PlainFrame draws with this format and main creates the buffer with it. Both must go on matching
// the layout of shp_vertex, because the captured vertices are copied in as raw bytes.
constexpr uint32_t kFVF = PL_FVF_XYZRHW | PL_FVF_DIFFUSE | PL_FVF_TEX1;

double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The menu as main_Menue shows it: background, form, the rows with a tutorial.
void BuildMenu() {
  d2_SetScreenBackground(d2_FindObjID("_MENUE_BACKGROUND"));
  const int form = d2_LoadForm(0, 0, "MENU\\MAIN_MENU");
  // If the form does not load, the function returns with just the background set: no rows are
  // added and the cursor variables stay as they were.
  if (form < 0) return;
  d2_ScaleFormPos(form, 3);
  const int win = d2_GetFormWin(form, 0);
  const char* rows[] = {"Neues Spiel",          "Spiel laden",         "Einführung",
                        "Netzwerkspiel",        "Spieleinstellungen",  "Grafikeinstellungen",
                        "Klangeinstellungen",   "Mitwirkende",         "Spiel beenden"};
  for (int i = 0; i < 9; ++i) main_MenuButton(i, rows[i], win);
  d2_CursorHidden = 0;
  d2_MouseX = 400;
  d2_MouseY = 300;
}

// The quads of the frame: the background, every object under its clip, the cursor.
std::vector<shp_quad> Capture() {
  std::vector<shp_quad> quads;
  // Moves the queued quads to the end of the result and empties the queue, so what one object
  // queued is not collected again with the next. The result therefore keeps the drawing order,
  // back to front.
  auto take = [&quads] {
    quads.insert(quads.end(), shp_Quads, shp_Quads + shp_QuadCount);
    shp_QuadCount = 0;
    shp_Depth = 0;
  };
  // Drops whatever the warm-up frame left in the queue before collecting starts.
  shp_QuadCount = 0;
  shp_Depth = 0;
  shp_SetClip(0, 0, kW, kH);
  if (d2_ScreenBackground >= 0)
    if (auto* bank = static_cast<shp_t*>(d2_GetObjData(d2_ScreenBackground)))
      if (const shp_shape* s = shp_GetShape(bank, 0)) shp_QueueShape(0, 0, s, 1.0f, 200, 200, 200);
  take();
  // The z-order list ends at its first null entry, or at D2_MAX_OBJ when it is full.
  for (int k = 0; k < D2_MAX_OBJ && d2_zorder[k]; ++k) {
    d2_obj_t* o = d2_zorder[k];
    if (!o->inuse || o->hidden) continue;
    // The clip has to be set before the object is drawn, since each object carries its own
    // rectangle. The full screen is set again below for the cursor.
    shp_SetClip(o->clip_l, o->clip_t, o->clip_r, o->clip_b);
    d2_DrawObj(o);
    take();
  }
  shp_SetClip(0, 0, kW, kH);
  d2_DrawMouseCursor(0, 0);
  take();
  return quads;
}

// The same quads from one buffer filled once, then the frame rate text.
void PlainFrame(size_t n, const std::vector<shp_quad>& quads, uint32_t vb) {
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  pl_gfx8_SetVertexShader(kFVF);
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_FALSE);
  pl_gfx8_SetRenderState(PL_RS_CLIPPING, 0);
  d3d_SetMaterialState(254, 0, 0, 1, 1);
  pl_gfx8_SetTextureStageState(0, PL_TSS_MINFILTER, PL_TEXF_LINEAR);
  pl_gfx8_SetTextureStageState(0, PL_TSS_MAGFILTER, PL_TEXF_LINEAR);
  pl_gfx8_SetTextureStageState(0, PL_TSS_ADDRESSU, PL_TADDRESS_CLAMP);
  pl_gfx8_SetTextureStageState(0, PL_TSS_ADDRESSV, PL_TADDRESS_CLAMP);
  pl_gfx8_SetStreamSource(0, vb, SHP_VERTEX_BYTES);
  if (pl_gfx8_BeginScene() == PL_GFX8_OK) {
    // Neighbouring quads with the same texture go out in one draw call, without changing their
    // order. With textures A, A, B the first pass finds j = 2 and draws 4 triangles from vertex 0,
    // the second draws 2 triangles from vertex 12.
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      const uint32_t tex = quads[i].texture;
      while (j < n && quads[j].texture == tex) ++j;
      pl_gfx8_SetTexture(0, tex);
      pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, static_cast<unsigned>(i * 6), static_cast<unsigned>((j - i) * 2));
      i = j;
    }
    pl_gfx8_EndScene();
  }
  // Depth test, clipping, stream and texture are set back here, because the menu frames run on the
  // same device in turn with this one.
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_TRUE);
  pl_gfx8_SetRenderState(PL_RS_CLIPPING, 1);
  pl_gfx8_SetStreamSource(0, 0, 0);
  pl_gfx8_SetTexture(0, 0);
  dd_PrintText(0, 0, "fps:000", 255, 255, 255);
}

}  // namespace

int main() {
  // The last argument 0 keeps a driver the user has already chosen. The variable must be set
  // before the window is created.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  // Goes up two levels from the program itself, so /x/bin/menu_bench looks in /x/gamedata whatever
  // the working folder is.
  const fs::path data = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "gamedata";
  const fs::path game = data / "game/";
  if (!fs::exists(game / "gfx" / "zarne.gfx")) {
    std::fprintf(stderr, "menu_bench: the sample catalogue is not built under %s\n", game.c_str());
    return 1;
  }
  m_init(65536);
  err_Open(NoExit, nullptr, nullptr, 0);
  vfs_init((data / "gfx/").c_str(), 0);
  if (!pl_WindowCreate("menu_bench", kW, kH, 0) || !dd_EnumAdapters(kW, kH, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "menu_bench: no display device\n");
    return 1;
  }
  dd_FreeAdapters();
  if (!d2_Open(pl_WindowHandle(), kW, kH, game.c_str(), "zarne.gfx")) {
    std::fprintf(stderr, "menu_bench: the layer did not open\n");
    return 1;
  }
  inp_Open(nullptr, nullptr, 0);
  // The timer is opened in manual mode, and the measuring loop calls tb_TimerProc itself before
  // each menu frame.
  tb_OpenManual(14);
  d3_View.vp_top = 0;
  d3_View.vp_bottom = kH;
  BuildMenu();
  MASTER(nullptr, MF_WORD_MENU);  // warm-up: loads, layout, programs
  const std::vector<shp_quad> quads = Capture();
  // The lock, the copy and the draws all use this capped count, so quads past SHP_MAX_QUADS are
  // left out of the plain frame.
  const size_t n = std::min<size_t>(quads.size(), SHP_MAX_QUADS);
  const uint32_t vb = pl_gfx8_CreateVertexBuffer(SHP_VB_BYTES, PL_USAGE_DYNAMIC | PL_USAGE_WRITEONLY, kFVF,
                                                 PL_POOL_DEFAULT);
  if (auto* v = static_cast<shp_vertex*>(
          pl_gfx8_Lock(vb, 0, static_cast<unsigned>(n * 6 * sizeof(shp_vertex)), 0))) {
    // Quad i starts at vertex 6 * i, the same rule PlainFrame uses for its start vertices.
    for (size_t i = 0; i < n; ++i) std::memcpy(v + 6 * i, quads[i].v, sizeof quads[0].v);
    pl_gfx8_Unlock(vb);
  }
  // One plain frame outside the timing, as the counterpart of the menu's warm-up.
  PlainFrame(n, quads, vb);
  pl_gfx8_Present();

  constexpr int kRounds = 7, kFrames = 40;
  std::vector<double> ratios, menu_ms, plain_ms;
  // Both kinds of frame are timed within each round, so a slow spell of the machine tends to touch
  // both sides of that round's ratio.
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      tb_TimerProc();
      MASTER(nullptr, MF_WORD_MENU);
    }
    const double a = Ms(t0) / kFrames;
    t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      PlainFrame(n, quads, vb);
      pl_gfx8_Present();
    }
    const double b = Ms(t0) / kFrames;
    menu_ms.push_back(a);
    plain_ms.push_back(b);
    ratios.push_back(b > 0 ? a / b : 0.0);
  }
  // Takes its list by value, so sorting leaves the caller's round order alone. With 7 rounds it
  // returns element 3, the middle one.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // The printed ratio is the median of the per-round ratios, which can differ from the quotient of
  // the two printed medians.
  std::printf("menu_bench: %zu quads: menu frame (MASTER 0x%X) %.3f ms, plain frame %.3f ms "
              "(medians of %d rounds of %d frames), median ratio %.2f (goal: within 1.5)\n",
              n, static_cast<unsigned>(MF_WORD_MENU), median(menu_ms), median(plain_ms), kRounds, kFrames,
              median(ratios));
  // The buffer is released while the device is still open; dd_Close comes later.
  if (vb) pl_gfx8_Release(vb);
  tb_Close();
  inp_Close();
  d2_Close();
  dd_Close();
  pl_WindowDestroy();
  vfs_exit(0);
  err_Close();
  m_shutdown();
  return 0;
}
