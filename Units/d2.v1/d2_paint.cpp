// Paintbox drawing, screen fades, the back buffer around a device reset,
// forgetting the input state, and the goods items carried by the cursor.
#include "d2_paint.h"

#include <algorithm>

#include "d2.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "err.h"
#include "gfx.h"
#include "inp.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "shp.h"
#include "tb.h"
#include "ts.h"

fadeinfo* d2_Fades[D2_MAX_FADES] = {};
uint8_t d2_PenWidth = 0;
d2_cursoritem_t d2_CursorItems[D2_CURSOR_ITEMS] = {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}};

namespace {

constexpr int kFadeTextureOptions = 127;  // option flags of the layer's textures
constexpr uint32_t kMaxFadeStep = 3;      // ticks a fade may advance in one frame

d2_t* CurrentWindow() { return d2_GetWin(d2_CurrentWin); }

// The paintbox of the current window for plotting, null (reported) when it has none.
gfx_surf_t* PlotTarget() {
  d2_t* w = CurrentWindow();
  if (!w) return nullptr;
  if (!w->paintbox) {
    err_Message("d2_Plot:Window is not a paintbox!");
    return nullptr;
  }
  return w->paintbox;
}

// One pen point into a locked paintbox.
void PenPoint(gfx_surf_t* s, int x, int y, int red, int green, int blue) {
  const int p = d2_PenWidth;
  if (x < p || x > s->w - p || y < p || y > s->h - p) return;
  gfx_PutPixel(x, y, red, green, blue, s);
  if (p >= 1) {
    gfx_PutPixel(x - 1, y, red, green, blue, s);
    gfx_PutPixel(x + 1, y, red, green, blue, s);
    gfx_PutPixel(x, y - 1, red, green, blue, s);
    gfx_PutPixel(x, y + 1, red, green, blue, s);
  }
  if (p >= 2) {
    gfx_PutPixel(x - 2, y, red, green, blue, s);
    gfx_PutPixel(x + 2, y, red, green, blue, s);
    gfx_PutPixel(x, y - 2, red, green, blue, s);
    gfx_PutPixel(x, y + 2, red, green, blue, s);
    gfx_PutPixel(x - 1, y - 1, red, green, blue, s);
    gfx_PutPixel(x + 1, y - 1, red, green, blue, s);
    gfx_PutPixel(x - 1, y + 1, red, green, blue, s);
    gfx_PutPixel(x + 1, y + 1, red, green, blue, s);
  }
}

// The paintbox of the current window for clearing, null (reported) when there is none.
gfx_surf_t* ClearTarget() {
  d2_t* w = CurrentWindow();
  if (!w) {
    err_Message("d2_ClearPaintbox:Invalidate window!");
    return nullptr;
  }
  if (!w->paintbox) {
    err_Message("d2_ClearPaintbox:Window has no paintbox!");
    return nullptr;
  }
  return w->paintbox;
}

int FadeSlot(const fadeinfo* f) {
  if (!f) return -1;
  for (int i = 0; i < D2_MAX_FADES; i++)
    if (d2_Fades[i] == f) return i;
  return -1;
}

void FreeFadeSlot(int i) {
  fadeinfo* f = d2_Fades[i];
  d2_Fades[i] = nullptr;
  if (!f) return;
  if (f->texture) ts_ReleaseTexture(f->texture);
  m_free(f);
}

int ItemSlot(int id) {
  for (int i = 0; i < D2_CURSOR_ITEMS; i++)
    if (d2_CursorItems[i].id == id) return i;
  return -1;
}

}  // namespace

// ---- paintbox ----------------------------------------------------------------------

void d2_Plot(int x, int y, int red, int green, int blue) {
  gfx_surf_t* s = PlotTarget();
  if (!s || !gfx_Lock(s)) return;
  PenPoint(s, x, y, red, green, blue);
  gfx_Unlock(s);
}

void d2_DrawLine(int x1, int y1, int x2, int y2, int red, int green, int blue) {
  gfx_surf_t* s = PlotTarget();
  if (!s || !gfx_Lock(s)) return;
  // Only the steps that can reach the paintbox are walked, so lines with
  // far-away ends neither overflow nor take long.
  const int64_t w = s->w, h = s->h;
  if (y1 == y2) {
    // The far end is left out, so a point to itself draws nothing.
    const int64_t lo = std::max<int64_t>(std::min(x1, x2), 0), hi = std::min<int64_t>(std::max(x1, x2), w + 1);
    for (int64_t x = lo; x < hi; x++) PenPoint(s, static_cast<int>(x), y1, red, green, blue);
  } else if (x1 == x2) {
    const int64_t lo = std::max<int64_t>(std::min(y1, y2), 0), hi = std::min<int64_t>(std::max(y1, y2), h + 1);
    for (int64_t y = lo; y < hi; y++) PenPoint(s, x1, static_cast<int>(y), red, green, blue);
  } else {
    // Bresenham, both ends included, along the major axis a with the minor b.
    const bool steep = std::abs(int64_t{y2} - y1) >= std::abs(int64_t{x2} - x1);
    const int64_t a1 = steep ? y1 : x1, b1 = steep ? x1 : y1, a2 = steep ? y2 : x2, b2 = steep ? x2 : y2;
    const int64_t da = std::abs(a2 - a1), db = std::abs(b2 - b1);
    const int64_t sa = a2 > a1 ? 1 : -1, sb = b2 > b1 ? 1 : -1;
    const int64_t size = steep ? h : w;
    // Steps i whose major coordinate a1 + sa * i lies in 0..size.
    const int64_t first = std::max<int64_t>(0, sa > 0 ? -a1 : a1 - size);
    const int64_t last = std::min<int64_t>(da, sa > 0 ? size - a1 : a1);
    if (first <= last) {
      // After i steps the minor axis has moved (2 db i + da) / (2 da) times
      // and the error is 2 db (i + 1) - da - 2 da m.
      const __int128 m0 = (static_cast<__int128>(2 * db) * first + da) / (2 * da);
      int64_t b = b1 + sb * static_cast<int64_t>(m0);
      int64_t err = static_cast<int64_t>(static_cast<__int128>(2 * db) * (first + 1) - da - 2 * da * m0);
      for (int64_t i = first; i <= last; i++) {
        const int64_t a = a1 + sa * i;
        if (steep)
          PenPoint(s, static_cast<int>(b), static_cast<int>(a), red, green, blue);
        else
          PenPoint(s, static_cast<int>(a), static_cast<int>(b), red, green, blue);
        if (err >= 0) {
          b += sb;
          err += 2 * db - 2 * da;
        } else {
          err += 2 * db;
        }
      }
    }
  }
  gfx_Unlock(s);
}

void d2_ClearPaintbox(void) {
  gfx_surf_t* s = ClearTarget();
  if (s) gfx_ClearSurface(s);
}

void d2_ClearPaintboxRect(int x, int y, int w, int h) {
  gfx_surf_t* s = ClearTarget();
  if (!s) return;
  // Cut to the paintbox itself: its texture may be larger than the window.
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(x) + w, s->w));
  const int y1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(y) + h, s->h));
  if (x1 > x0 && y1 > y0) gfx_ClearRect(x0, y0, x1 - x0, y1 - y0, s);
}

// ---- fades -------------------------------------------------------------------------

fadeinfo* d2_OpenFade(int x, int y, int w, int h, const char* texture, int duration, uint32_t flags) {
  int slot = -1;
  for (int i = 0; i < D2_MAX_FADES && slot < 0; i++)
    if (!d2_Fades[i]) slot = i;
  if (slot < 0) return nullptr;
  auto* f = static_cast<fadeinfo*>(m_alloc_debug(sizeof(fadeinfo), "d2:fadeinfo"));
  if (!f) return nullptr;
  f->flags = flags;
  f->x = x;
  f->y = y;
  f->w = w;
  f->h = h;
  f->duration = duration;
  f->texture = texture && texture[0] ? ts_AddTexture(texture, kFadeTextureOptions, 0, 0) : nullptr;
  if (f->texture) {
    ts_UploadTexture(f->texture);
    if (!f->texture->device) {  // no such picture: a fade without a texture
      ts_ReleaseTexture(f->texture);
      f->texture = nullptr;
    }
  }
  f->start = f->last = tb_Ticks.load();
  d2_Fades[slot] = f;
  return f;
}

void d2_CloseFade(fadeinfo* fade) {
  const int i = FadeSlot(fade);
  if (i >= 0) FreeFadeSlot(i);
}

float d2_FadeAlpha(const fadeinfo* f, uint32_t now) {
  if (!f) return 0.0f;
  // Neither direction: shown fully.
  if (!(f->flags & (D2F_IN | D2F_OUT))) return 1.0f;
  uint32_t elapsed = now - f->start;
  if (now - f->last > kMaxFadeStep) elapsed = f->last + kMaxFadeStep - f->start;
  // A fade without a duration is at its end at once.
  float t = f->duration > 0 ? static_cast<float>(elapsed) / static_cast<float>(f->duration) : 1.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return (f->flags & D2F_IN) ? t : 1.0f - t;
}

void d2_UpdateFades(void) {
  const uint32_t now = tb_Ticks.load();
  for (int i = 0; i < D2_MAX_FADES; i++) {
    fadeinfo* f = d2_Fades[i];
    if (!f) continue;
    const float alpha = d2_FadeAlpha(f, now);
    if (f->texture && f->texture->device) shp_DrawAlphaQuad(f->x, f->y, f->w, f->h, f->texture->device, alpha);
    if ((f->flags & D2F_FINISHED) && (f->flags & D2F_AUTOFREE)) {
      FreeFadeSlot(i);
      continue;
    }
    const bool in = f->flags & D2F_IN, out = f->flags & D2F_OUT;
    // A fade with neither direction finishes at once.
    if ((in && alpha >= 1.0f) || (!in && out && alpha <= 0.0f) || (!in && !out)) f->flags |= D2F_FINISHED;
    // Ticks beyond the step limit are dropped, not made up in the next frame.
    if (now - f->last > kMaxFadeStep) f->start += now - f->last - kMaxFadeStep;
    f->last = now;
  }
}

void d2_CloseFades(void) {
  for (int i = 0; i < D2_MAX_FADES; i++) FreeFadeSlot(i);
}

void d2_FinishFades(void) {
  for (int i = 0; i < D2_MAX_FADES; i++) {
    fadeinfo* f = d2_Fades[i];
    if (!f) continue;
    if (f->flags & D2F_AUTOFREE)
      FreeFadeSlot(i);
    else
      f->flags |= D2F_FINISHED;
  }
}

// ---- back buffer ---------------------------------------------------------------------

void d2_ReleaseBackBuffer(void) {
  // The screen surface only borrows the device's back buffer.
  if (d2_ScreenSurf) d2_ScreenSurf->surface = 0;
}

void d2_AcquireBackBuffer(void) {
  if (d2_ScreenSurf) d2_ScreenSurf->surface = pl_gfx8_GetBackBuffer();
}

// ---- input -----------------------------------------------------------------------------

void d2_ResetInput(void) {
  d2_PressedID = -1;
  inp_ResetMouseButtons();
  inp_state.lastkey = 0;
}

// ---- cursor items ---------------------------------------------------------------------

// Id -1 marks a free slot and is never carried.
void d2_AddCursorItem(int id, int amount) {
  if (amount == 0 || id == -1) return;
  int i = ItemSlot(id);
  if (i < 0) i = ItemSlot(-1);
  if (i < 0) return;
  if (d2_CursorItems[i].id == -1) d2_CursorItems[i] = {id, 0};
  d2_CursorItems[i].amount += amount;
}

void d2_SetCursorItem(int id, int amount) {
  if (id == -1) return;
  int i = ItemSlot(id);
  if (i < 0) {
    if (amount == 0) return;
    i = ItemSlot(-1);
    if (i < 0) return;
  }
  if (amount == 0)
    d2_CursorItems[i] = {-1, 0};
  else
    d2_CursorItems[i] = {id, amount};
}

void d2_ClearCursorItems(void) {
  for (auto& c : d2_CursorItems) c = {-1, 0};
}

int d2_CountCursorItems(void) {
  int n = 0;
  for (const auto& c : d2_CursorItems)
    if (c.id != -1) n++;
  return n;
}
