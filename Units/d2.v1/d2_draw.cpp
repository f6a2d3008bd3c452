// Drawing the 2D layer: the frame's pass over the z-order list, each object
// kind, windows, tooltips and the text primitives.
#include "d2_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d2_text.h"
#include "d3.h"
#include "d3_types.h"
#include "d8_vesa.h"
#include "err.h"
#include "gfx.h"
#include "inp.h"
#include "pl_gfx8.h"
#include "shp.h"
#include "ts.h"

// The text functions hand their measurements back here and each call overwrites them, so read them
// before drawing more text. d2_DrawTextBox fills every field the callers use, while d2_DrawText
// sets just width and height and leaves left and top from an earlier box. A left of 9999 means the
// box had no line.
d2_textresult_t d2_TextResult = {0, 0, 9999, 0};
uint8_t d2_TextColor[3] = {255, 255, 255};
// Catalogue entry behind all objects, -1 for none. While it is set it holds one reference, taken
// in d2_SetScreenBackground and given back in d2_FreeScreenBackground, so assigning it directly
// would unbalance the count.
int d2_ScreenBackground = -1;
int d2_FrameCount = 0;
// Counts texts, not glyphs, and d2_DrawAll sets it back to 0 at the start of a frame. Read it
// after the frame has been drawn.
int d2_TextClipped = 0;
int d2_TextWrapped = 0;

namespace {

// Vertex colours of the drawing variants.
constexpr int kNormal = 200, kDark = 128, kBright = 255;

// The pending tooltip of this frame.
d2_obj_t* g_tip = nullptr;

// Until a screen width has been set, layout and clipping work with 800 x 600, so divisions and
// clips never see a zero-sized screen.
int ScreenW() { return d2_ScreenWidth > 0 ? d2_ScreenWidth : 800; }
int ScreenH() { return d2_ScreenHeight > 0 ? d2_ScreenHeight : 600; }

bool ValidEntry(int entry) { return entry >= 0 && entry < d2_Gfx.count; }

// Picks the record for the current resolution class and returns null when there is none. The entry
// must already be in range: callers test it with ValidEntry or have obtained a bank from it first.
const fileobj* Record(int entry) {
  const int v = d2_VariantIndex(&d2_Gfx, entry, d2_ResClass);
  return v >= 0 ? &d2_Gfx.obj[v] : nullptr;
}

// The loaded bank of a picture entry and the sub-image it names.
shp_t* BankOf(int entry, int* sub) {
  *sub = 0;
  if (!ValidEntry(entry)) return nullptr;
  const fileobj* r = Record(entry);
  // Entries of type D2_TYPE_RAW and above do not hold shape banks, so the cast at the end would
  // misread their data.
  if (!r || r->type >= D2_TYPE_RAW) return nullptr;
  // The lookup reports its sub-image through the global d2_SubImageNr, which is copied at once
  // because a later lookup may replace it.
  void* d = d2_GetObjData(entry);
  *sub = d2_SubImageNr;
  return static_cast<shp_t*>(d);
}

shp_t* Bank(int entry) {
  int sub = 0;
  return BankOf(entry, &sub);
}

// The one place where picture numbers are checked against the bank. The helpers built on it accept
// its null: widths and heights become 0 and Grey draws nothing, so a picture lacking in a bank
// leaves a gap and needs no test in the drawing code.
const shp_shape* Shape(const shp_t* bank, int n) {
  if (!bank || n < 0 || n >= bank->count) return nullptr;
  return bank->shapes[n];
}

int ShapeW(const shp_t* bank, int n) {
  const shp_shape* s = Shape(bank, n);
  return s ? s->w : 0;
}
int ShapeH(const shp_t* bank, int n) {
  const shp_shape* s = Shape(bank, n);
  return s ? s->h : 0;
}

// The same value goes to red, green and blue, so the picture keeps its hues and changes in
// brightness only: 200 normal, 128 dark, 255 bright.
void Grey(int x, int y, const shp_shape* s, int c) {
  if (s) shp_QueueShape(x, y, s, 1.0f, c, c, c);
}
void GreyN(int x, int y, const shp_t* bank, int n, int c) { Grey(x, y, Shape(bank, n), c); }

// A quad on the plain white texture tinted by (r, g, b).
void TintQuad(int x, int y, int w, int h, int r, int g, int b) {
  if (!d2_WhiteSurf || !d2_WhiteSurf->texture) return;
  const pl_gfx8_rect src{0, 0, std::max(w, 1), std::max(h, 1)};
  shp_quad* q = shp_AddQuad(x, y, w, h, d2_WhiteSurf->texture, &src);
  if (!q) return;
  // Opaque alpha in the top byte, then red, green and blue. Masking with 255 keeps an oversized
  // component from spilling into its neighbour.
  const uint32_t c = 0xFF000000u | static_cast<uint32_t>(r & 255) << 16 | static_cast<uint32_t>(g & 255) << 8 |
                     static_cast<uint32_t>(b & 255);
  for (shp_vertex& v : q->v) {
    v.colour = c;
    // All four corners sample the same point of the texture, so the colour is even whatever the
    // size of the quad.
    v.u = 0.5f;
    v.v = 0.5f;
  }
}

// Device texture of a texture-table entry, uploaded on first use.
uint32_t DeviceTexture(tp_texture* t) {
  if (!t) return 0;
  // A zero device handle means not uploaded yet. The handle is read again after the upload, and
  // callers treat a result of 0 as nothing to draw.
  if (!t->device) ts_UploadTexture(t);
  return t->device;
}

// Set while a texture form's page is drawn: translucent quads are queued
// for the page instead of being drawn on the screen at once.
bool g_page = false;

// A queued quad of a texture with its alpha in the vertex colour.
void QueueAlphaQuad(int x, int y, int w, int h, uint32_t tex, float alpha, int src_w, int src_h) {
  const pl_gfx8_rect src{0, 0, std::max(src_w, 1), std::max(src_h, 1)};
  shp_quad* q = shp_AddQuad(x, y, w, h, tex, &src);
  if (!q) return;
  // Alpha is limited to 0..1 before scaling, so it fits the top byte: 0.5 gives 127. The white
  // lower bytes leave the texture's own colours unchanged.
  const uint32_t a = static_cast<uint32_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f);
  for (shp_vertex& v : q->v) v.colour = a << 24 | 0xFFFFFFu;
}

// A translucent box of the texture "BLACK" (queued quads go first).
void DarkBox(int x, int y, int w, int h, float alpha) {
  if (w <= 0 || h <= 0) return;
  const uint32_t tex = DeviceTexture(d2_TranspTexture);
  if (!tex) return;
  if (g_page) {
    QueueAlphaQuad(x, y, w, h, tex, alpha, w, h);
    return;
  }
  // This quad is drawn immediately, while earlier ones may still wait in the queue. Without the
  // flush those would be painted later and end up on top of the box they should lie under.
  shp_FlushQuads(0, 0, nullptr);
  shp_DrawAlphaQuad(x, y, w, h, tex, alpha);
}

// The current font, and scoped switching to another one.
void EnsureFont() {
  if (d2_Font.entry < 0 || !d2_Font.data) d2_SetFont(d2_Sym[D2_SYM_FONT]);
}

// Copies the whole font state, including spacing and line height, and puts it back when the scope
// ends, so an object cannot leak its font into the next one. If the wanted entry cannot be set,
// EnsureFont steps in with the standard font where none is loaded.
struct FontScope {
  d2_fontstate_t saved;
  explicit FontScope(int entry) : saved(d2_Font) {
    if (!d2_SetFont(entry)) EnsureFont();
  }
  ~FontScope() { d2_Font = saved; }
};

// Signed 16-bit little-endian value put together from two attribute bytes: FE FF gives -2. Callers
// subtract it from the pen, so a positive kerning moves the glyph to the left. Advance reads its
// bytes the same way and is added.
int Kerning(const shp_shape* g) { return g ? static_cast<int16_t>(g->attr[8] | g->attr[9] << 8) : 0; }
int Advance(const shp_shape* g) { return g ? static_cast<int16_t>(g->attr[12] | g->attr[13] << 8) : 0; }

const shp_shape* Glyph(unsigned char c) { return Shape(d2_Font.data, c); }

void DrawGlyph(int x, int y, const shp_shape* g, int flags) {
  if (!g) return;
  // The flags rank as colour, bright, dark, normal: with D2T_COLOR set the text colour wins and
  // the brightness flags have no effect.
  if (flags & D2T_COLOR)
    shp_QueueShape(x, y, g, 1.0f, d2_TextColor[0], d2_TextColor[1], d2_TextColor[2]);
  else
    Grey(x, y, g, (flags & D2T_BRIGHT) ? kBright : (flags & D2T_DARK) ? kDark : kNormal);
}

int LineHeight() { return d2_Font.line_height > 0 ? d2_Font.line_height : 24; }

// Set while an object of a scrolling window is drawn: the edge of a list
// or a rolling text cuts its lines by design, so those cuts are not counted.
bool g_scrolling = false;

bool Scrolls(const d2_t* w) { return w && (w->scrollstep != 0 || w->scrolly != 0 || w->pendingy != 0); }

bool InScrollingWindow(const d2_obj_t* o) {
  // A window object stands for the window it shows, so that window's own scrolling counts too, not
  // just that of the windows around it.
  if (o->type == D2_WINDOW && Scrolls(d2_GetWin(static_cast<int>(o->sub)))) return true;
  const d2_t* w = o->win;
  // Climbs from window to enclosing window through the owner objects. The guard ends the walk
  // after 96 steps even if the links should form a ring.
  for (int guard = 0; w && guard < D2_MAX_WINDOWS; ++guard) {
    if (Scrolls(w)) return true;
    const d2_obj_t* wo = d2_GetObj(w->ownobj);
    if (!wo || !wo->inuse) break;
    w = wo->win;
  }
  return false;
}

// One text drawn: counted once when any of its glyphs was cut.
struct TextCut {
  bool cut = false;
  void Glyph(int x, int y, const shp_shape* g) {
    if (d2_GlyphCut(x, y, g)) cut = true;
  }
  ~TextCut() {
    if (cut) ++d2_TextClipped;
  }
};

// Width of a text laid out on one line in the current font, as a text box measures it.
int OneLineWidth(const char* text) {
  // A box 1048576 pixels wide rules out breaks caused by width, and the null surface measures
  // without drawing. A word ending in '~' or a full line of 16 words still starts a new line; the
  // result is then the widest line. d2_TextResult is overwritten.
  d2_DrawTextBox(0, 0, 1 << 20, 0, nullptr, text, 0);
  return d2_TextResult.width;
}

// A value on one line, centred on a box of width w and as wide as it needs:
// values never wrap. Flags as d2_DrawTextBox's (centring is implied).
void DrawValueLine(int x, int y, int w, const char* text, int flags) {
  const int tw = OneLineWidth(text);
  // The box gets exactly the measured width, so its x already does the centring and the alignment
  // flags are dropped. A text wider than w sticks out evenly on both sides: w 20 and text 50
  // starts at x - 15.
  d2_DrawTextBox(x + (w - tw) / 2, y, tw, LineHeight(), d2_ScreenSurf, text, flags & ~(D2T_CENTER | D2T_RIGHT));
}

// Width of a word in the current font, as d2_GetTextWidth measures it.
int WordWidth(const std::string& w) {
  if (w.empty()) return d2_Font.spacing;
  int px = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(w[i]);
    if (c == '~') continue;
    const shp_shape* g = Glyph(c);
    // The first letter and a letter after a space are not kerned, as there is no neighbour to
    // close up to. Box drawing follows the same rule for the first letter, so measured and drawn
    // widths agree.
    if (i > 0 && w[i - 1] != ' ') px -= Kerning(g);
    px += (c == ' ' ? d2_Font.space_width : 0) + d2_Font.spacing + Advance(g);
  }
  // One more spacing is added at the end. Two glyphs with advance 10, kerning 1 and spacing 2
  // measure 12 + 11 + 2 = 25.
  return px + d2_Font.spacing;
}

// ---- clip ----------------------------------------------------------------------------

struct Clip {
  int l, t, r, b;
};

Clip ObjClip(const d2_obj_t* o) { return {o->clip_l, o->clip_t, o->clip_r, o->clip_b}; }

// Intersection of two clips. Rectangles that do not meet give a result with l >= r or t >= b,
// which callers compare before drawing an object.
Clip Cut(Clip a, const Clip& b) {
  a.l = std::max(a.l, b.l);
  a.t = std::max(a.t, b.t);
  a.r = std::min(a.r, b.r);
  a.b = std::min(a.b, b.b);
  return a;
}

// The object's clip cut by the clips of every enclosing window's object.
Clip EffectiveClip(const d2_obj_t* o) {
  Clip c = ObjClip(o);
  const d2_t* w = o->win;
  // Every step up can only shrink the clip, so an object deep inside nested windows stays within
  // all of them. The walk stops at a freed owner object, and the guard bounds it as in
  // InScrollingWindow.
  for (int guard = 0; w && guard < D2_MAX_WINDOWS; ++guard) {
    const d2_obj_t* wo = d2_GetObj(w->ownobj);
    if (!wo || !wo->inuse) break;
    c = Cut(c, ObjClip(wo));
    w = wo->win;
  }
  return c;
}

void SetClip(const Clip& c) { shp_SetClip(c.l, c.t, c.r, c.b); }
void WholeScreenClip() { shp_SetClip(0, 0, ScreenW(), ScreenH()); }

bool Hovered(const d2_obj_t* o) { return o->handle == d2_HoverObj; }
bool AnyFocus() { return d2_FocusInput != nullptr; }

// Scale is a code, not a factor: -2 is half size, 2 is one and a half, anything else is full size.
// Codes -1, 0 and 1 take the unscaled path, see PlainScale, which is also where dimming is
// handled.
float ScaleFactor(int scale) {
  if (scale == -2) return 0.5f;
  if (scale == 2) return 1.5f;
  return 1.0f;
}
bool PlainScale(int scale) { return scale == -1 || scale == 0 || scale == 1; }

void DrawUnderlay(const d2_obj_t* o) {
  if (o->underlay < 0) return;
  int sub = 0;
  const shp_t* b = BankOf(o->underlay, &sub);
  GreyN(o->x + o->underlay_dx, o->y + o->underlay_dy, b, sub, kNormal);
}

// Fill of a progress picture: the top (1 - fill) rows again in the dark variant.
void DrawFillShade(int x, int y, const shp_shape* s, float fill, const Clip& clip) {
  if (!s) return;
  const float f = std::min(fill, 1.0f);
  // Fill runs from the bottom up. With fill 0.25 and a height of 40, 30 rows are shaded: the clip
  // ends at y + 30 and the whole picture is drawn again in dark, covering just those rows. A fill
  // above 1 counts as full and shades nothing.
  const int rows = static_cast<int>(std::lround((1.0f - f) * s->h));
  if (rows <= 0) return;
  Clip c = clip;
  c.b = std::min(c.b, y + rows);
  SetClip(c);
  Grey(x, y, s, kDark);
  SetClip(clip);
}

void DrawFillText(int x, int y, int w, int h, float fill) {
  char buf[16];
  // The percentage is cut off, not rounded, so 0.999 shows 99% and 100% appears only when the fill
  // is complete.
  std::snprintf(buf, sizeof buf, "%i%%", static_cast<int>(std::min(fill, 1.0f) * 100.0f));
  FontScope fs(d2_Sym[D2_SYM_FONT] + 1);
  DrawValueLine(x, y + h - 15, w, buf, D2T_BOX);
}

// Pieces that need a narrower clip save this, set the intersection with their own span, and
// restore it afterwards. Setting the span alone would let them draw outside an enclosing window.
Clip CurrentClip() { return {shp_ClipL, shp_ClipT, shp_ClipR, shp_ClipB}; }

// ---- tooltips ------------------------------------------------------------------------

void DrawTooltip(d2_obj_t* o) {
  if (!o || !o->tooltip[0] || (o->flags & D2O_TIP_CURSOR)) return;
  // Tips may reach beyond their object's window, so the clip left by the last object must not
  // apply to them.
  WholeScreenClip();
  if (o->flags & D2O_HOVER_BOX) {
    shp_FlushQuads(0, 0, nullptr);
    DarkBox(o->x, o->y, o->boxw, o->boxh, 0.5f);
  }
  const int font = o->tipfont > 0 ? o->tipfont : d2_Sym[D2_SYM_FONT] + 1;
  FontScope fs(font);
  int flags = D2T_CENTER;
  if (o->dimmed) flags |= D2T_DARK;
  if (o->rightalign) flags |= D2T_RIGHT;
  if (o->flags & D2O_TIP_DARK) flags |= D2T_BOX;
  int x, y;
  if (o->flags & D2O_TIP_BELOW) {
    // The box starts 48 pixels to the left and is 96 wider than boxw, which keeps the centred tip
    // over the middle of the object while leaving room for longer lines.
    x = o->x - 48;
    y = o->y + o->h;
  } else {
    // An offset of -1 means not set: the tip then keeps the object's x and sits 16 pixels above
    // it.
    x = o->x + (o->capdx == -1 ? 0 : o->capdx) - 48;
    y = o->y + (o->capdy == -1 ? -16 : o->capdy);
  }
  d2_DrawTextBox(x, y, o->boxw + 96, o->h, d2_ScreenSurf, o->tooltip, flags);
}

void MaybePendTip(d2_obj_t* o) {
  // The tip is only noted here. d2_DrawAll draws it later, once the other objects of the same
  // window are done, since they would otherwise cover it. While an input has the keyboard focus no
  // tip is noted.
  if (o->tooltip[0] && Hovered(o) && !AnyFocus() && !(o->flags & D2O_TIP_CURSOR) && !o->disabled) g_tip = o;
}

// ---- kinds ---------------------------------------------------------------------------

void DrawPicture(d2_obj_t* o) {
  DrawUnderlay(o);
  const shp_t* bank = static_cast<const shp_t*>(o->data);
  const shp_shape* s = Shape(bank, static_cast<int>(o->sub));
  if (o->flags & D2O_HOVER) {
    const bool hov = (Hovered(o) || o->checked) && !o->disabled;
    // The hover result is stored in the object and so outlasts this draw. Without D2O_LIT_HOVER,
    // lit stays as it was set elsewhere.
    if (o->flags & D2O_LIT_HOVER) o->lit = hov;
  }
  if (PlainScale(o->scale)) {
    // Normally a lit or dimmed picture is drawn twice, the normal variant first and the bright or
    // dark one over it. With singlepass it is drawn once, bright or normal, and dimmed has no
    // effect.
    if (!o->singlepass) Grey(o->x, o->y, s, kNormal);
    if (o->lit)
      Grey(o->x, o->y, s, kBright);
    else if (o->singlepass)
      Grey(o->x, o->y, s, kNormal);
    else if (o->dimmed)
      Grey(o->x, o->y, s, kDark);
  } else if (s) {
    const int c = o->lit ? kBright : kNormal;
    shp_QueueShape(o->x, o->y, s, ScaleFactor(o->scale), c, c, c);
  }
}

void DrawBankPicture(d2_obj_t* o, const Clip& clip) {
  DrawUnderlay(o);
  const shp_t* bank = static_cast<const shp_t*>(o->data);
  const shp_shape* s = Shape(bank, static_cast<int>(o->sub));
  // Unlike in DrawPicture, the hover state is worked out for this draw alone and not written back
  // to lit.
  const bool lit = (o->flags & D2O_LIT_HOVER) ? (Hovered(o) || o->checked) : o->lit != 0;
  if (PlainScale(o->scale)) {
    // With a fill set, the dark rows already show the state, so the picture under them stays
    // normal even when the object is dimmed.
    Grey(o->x, o->y, s, lit ? kBright : (o->dimmed && o->fill <= 0.0f) ? kDark : kNormal);
    if (o->fill > 0.0f && s) {
      DrawFillShade(o->x, o->y, s, o->fill, clip);
      // The percentage gives way while the mouse is on the picture. It is centred on the bank's
      // cell width, which may differ from the width of this one shape.
      if (!Hovered(o)) DrawFillText(o->x, o->y, bank ? bank->cell_w : s->w, s->h, o->fill);
      SetClip(clip);
    }
  } else if (s) {
    const int c = lit ? kBright : kNormal;
    shp_QueueShape(o->x, o->y, s, ScaleFactor(o->scale), c, c, c);
  }
  if (o->caption[0]) {
    FontScope fs(o->font);
    // Captions of free-standing objects clip to the screen (not to a fixed 800 x 600).
    const Clip cap = o->win ? clip : Clip{0, 0, ScreenW(), ScreenH()};
    SetClip(cap);
    int flags = lit ? D2T_BRIGHT : o->dimmed ? D2T_DARK : 0;
    if (o->centered) flags |= D2T_CENTER;
    if (o->rightalign) flags |= D2T_RIGHT;
    // With capdx at -1 the caption stands to the right of the picture with a gap of 6: object at
    // 100 and a picture 32 wide puts it at 138.
    const int cx = o->capdx == -1 ? o->x + (s ? s->w : 0) + 6 : o->x + o->capdx;
    d2_DrawTextBox(cx, o->y + o->capdy, o->w, o->h, d2_ScreenSurf, o->caption, flags);
    SetClip(clip);
  }
  MaybePendTip(o);
}

void DrawTextButton(d2_obj_t* o) {
  const shp_t* bank = static_cast<const shp_t*>(o->data);
  if (o->flags & D2O_HOVER) {
    // While an input has the keyboard focus the button keeps its last lit state, so moving the
    // mouse does not change it.
    if (!AnyFocus()) {
      const bool hov = (Hovered(o) || o->checked) && !o->disabled;
      if (o->flags & D2O_LIT_HOVER) o->lit = hov;
    }
  } else if (o->toggle && !o->disabled) {
    o->lit = o->checked;
  }
  // The bank holds two sets of three pictures: left end, right end and middle at 0 to 2, and the
  // lit set at 3 to 5. The lit look is another picture here, not a brighter tint.
  const int base = o->lit ? 3 : 0;
  const shp_shape* l = Shape(bank, base);
  const shp_shape* r = Shape(bank, base + 1);
  const shp_shape* m = Shape(bank, base + 2);
  const int lw = l ? l->w : 0, rw = r ? r->w : 0;
  Grey(o->x, o->y, l, kNormal);
  Grey(o->x + o->w - rw, o->y, r, kNormal);
  const int inner = o->w - lw - rw;
  if (m && m->w > 0 && inner > 0) {
    const Clip saved = CurrentClip();
    SetClip(Cut(saved, {o->x + lw, saved.t, o->x + lw + inner, saved.b}));
    // The number of middle pieces is rounded to the nearest. With 110 pixels between the ends and
    // pieces of 30 this gives 4, and the clip cuts the last one to 20 so that it does not run over
    // the right end.
    const int n = (inner + m->w / 2) / m->w;
    for (int i = 0; i < n; ++i) Grey(o->x + lw + i * m->w, o->y, m, kNormal);
    SetClip(saved);
  }
  if (o->caption[0]) {
    FontScope fs(o->font);
    const int flags = D2T_CENTER | (o->lit ? D2T_BRIGHT : o->dimmed ? D2T_DARK : 0);
    const int lh = l ? l->h : 0;
    // Centres one text line on the height of the left end piece: a piece 30 high and a line height
    // of 24 put the text 15 - 12 + 1 = 4 pixels below the top.
    d2_DrawTextBox(o->x, o->y + lh / 2 - LineHeight() / 2 + 1, o->w, o->h, d2_ScreenSurf, o->caption, flags);
  }
}

// The frame of a number field: left, tiled middle, right of "_BUTTON_PULLDOWN".
void DrawPulldownFrame(int x, int y, int w) {
  const shp_t* b = Bank(d2_Sym[D2_SYM_BUTTON_PULLDOWN]);
  const int lw = ShapeW(b, 0), rw = ShapeW(b, 1), mw = ShapeW(b, 2);
  GreyN(x, y, b, 0, kNormal);
  const int inner = w - lw - rw;
  if (mw > 0 && inner > 0) {
    const Clip saved = CurrentClip();
    SetClip(Cut(saved, {x + lw, saved.t, x + lw + inner, saved.b}));
    // Steps until the span is covered; the clip trims the last tile. The test for mw > 0 above is
    // what keeps this loop from running forever.
    for (int px = 0; px < inner; px += mw) GreyN(x + lw + px, y, b, 2, kNormal);
    SetClip(saved);
  }
  GreyN(x + w - rw, y, b, 1, kNormal);
}

void DrawInput(d2_obj_t* o, const Clip& clip) {
  d2_input_t* in = static_cast<d2_input_t*>(o->data);
  // An object may still point to an input record that has been freed, so the record's own inuse
  // mark is checked before anything is read.
  if (!in || !in->inuse) return;
  const bool under = o->handle == d2_FirstHoverObj || o->handle == d2_HoverObj;
  if (in->flags & D2I_TEXT) {
    FontScope fs(in->font);
    // Fields with an icon or D2I_OBJWIDTH keep the object's width, others take that of their text.
    // At least 48 pixels leave something to point at when the text is empty. The limit is applied
    // last, so it can go below 48.
    int w = (in->icon >= 0 || (in->flags & D2I_OBJWIDTH)) ? o->w : d2_GetTextWidth(in->text, in->font);
    w = std::max(w, 48);
    if (in->widthlimit > 0) w = std::min(w, in->widthlimit);
    o->w = w;
    d2_DrawText(in->x, in->y, d2_ScreenSurf, in->text, (o->lit || under) ? D2T_BRIGHT : 0);
  } else if (in->flags & D2I_NUMBER) {
    in->digits = 1;
    // Counts the digits of the largest value: 999 goes 999, 99, 9 and gives 3. The count fixes the
    // room for the number and the zero padding of piece counts. Negating as long long keeps the
    // smallest 32-bit value from overflowing.
    for (long long v = in->max < 0 ? -static_cast<long long>(in->max) : in->max; v >= 10 && in->digits < 10; v /= 10)
      ++in->digits;
    char buf[D2_INPUT_TEXT];
    d2_FormatInputValue(in, buf, sizeof buf);
    if (in->icon < 0) {
      const shp_t* b = Bank(d2_Sym[D2_SYM_BUTTON_PULLDOWN]);
      const int lw = ShapeW(b, 0), rw = ShapeW(b, 1);
      FontScope fs(d2_Sym[D2_SYM_FONT]);
      // The frame holds its value on one line: a unit (" Stk.", " kg") can
      // make it wider than the digits' room, and in that room it would wrap.
      const int inner = std::max(in->digits * 14, OneLineWidth(buf));
      const int w = lw + inner + rw;
      // A clip of the field's own edge grows with it.
      if (o->clip_r == o->x + o->w) o->clip_r = o->x + w;
      // Must follow the comparison above, which needs the old width to tell whether the clip ended
      // at the field's edge.
      o->w = w;
      // The clip set before this call was built from the old clip_r. It is computed again so that
      // the wider frame is not cut, yet still stays inside the enclosing windows.
      SetClip(EffectiveClip(o));
      DrawPulldownFrame(in->x, in->y, w);
      d2_DrawTextBox(in->x, in->y + 1, inner, o->h, d2_ScreenSurf, buf, D2T_RIGHT);
      std::snprintf(in->text, sizeof in->text, "%s", buf);
    } else {
      int sub = 0;
      const shp_t* b = BankOf(in->icon, &sub);
      const shp_shape* s = Shape(b, sub);
      Grey(in->x, in->y, s, (o->dimmed && o->fill <= 0.0f) ? kDark : kNormal);
      if (o->fill > 0.0f && s) {
        DrawFillShade(in->x, in->y, s, o->fill, clip);
        if (!under) DrawFillText(in->x, in->y, s->w, s->h, o->fill);
        SetClip(clip);
      }
      // These inputs, and any with value 0, show no number under the icon; the string is merely
      // kept in the record.
      if ((in->flags & (D2I_NODRAW | D2I_ICONTEXT)) || in->value == 0) {
        std::snprintf(in->text, sizeof in->text, "%s", buf);
      } else {
        FontScope fs(in->font);
        d2_DrawText(in->x, in->y + (s ? s->h : 0), d2_ScreenSurf, buf, o->lit ? D2T_BRIGHT : 0);
      }
    }
  }
  // Inputs note their tip by the first hover object, and so do not go through MaybePendTip.
  if (o->handle == d2_FirstHoverObj && o->tooltip[0] && !AnyFocus()) g_tip = o;
}

void DrawTextObj(d2_obj_t* o) {
  if (o->display < 1 || o->intext) return;
  if (o->flags & D2O_HOVER) {
    const bool hov = Hovered(o) || o->checked;
    if (o->flags & D2O_LIT_HOVER) o->lit = hov;
  }
  // Display goes from 2 to 1 on the first draw, marking that the text has been shown once.
  if (o->display == 2) o->display = 1;
  const char* text = reinterpret_cast<const char*>(o->sub);
  if (!text) return;
  FontScope fs(o->font);
  int flags = o->lit ? D2T_BRIGHT : o->dimmed ? D2T_DARK : 0;
  if (o->centered) flags |= D2T_CENTER;
  if (o->rightalign) flags |= D2T_RIGHT;
  // The box does not limit the height; it reports how high the wrapped text became, and the object
  // takes that over. An empty text gives height 0.
  o->h = d2_DrawTextBox(o->x, o->y, o->w, o->h, d2_ScreenSurf, text, flags);
}

void DrawBitmap(d2_obj_t* o, const Clip& clip) {
  gfx_surf_t* s = static_cast<gfx_surf_t*>(o->data);
  // The vertical clip now in force is stored in the object, replacing its own.
  o->clip_t = clip.t;
  o->clip_b = clip.b;
  if (!s || !s->texture) return;
  // The source covers the whole texture, so the picture is stretched when the object's size
  // differs from it.
  const pl_gfx8_rect src{0, 0, std::max(s->tex_w, 1), std::max(s->tex_h, 1)};
  if (shp_quad* q = shp_AddQuad(o->x, o->y, o->w, o->h, s->texture, &src))
    for (shp_vertex& v : q->v) v.colour = 0xFFFFFFFFu;
}

// ---- sliders -------------------------------------------------------------------------

// Tiles picture n from a to b along the slider (x for horizontal, upwards from
// the bottom for vertical), clipped to that span.
void TileH(const shp_t* bank, int n, int x0, int x1, int y, int c) {
  const int pw = ShapeW(bank, n);
  // A picture without width would never advance x in the loop below, so this test also guards
  // against an endless loop.
  if (pw <= 0 || x1 <= x0) return;
  const Clip saved = CurrentClip();
  SetClip(Cut(saved, {x0, saved.t, x1, saved.b}));
  for (int x = x0; x < x1; x += pw) GreyN(x, y, bank, n, c);
  SetClip(saved);
}

void TileUp(const shp_t* bank, int n, int x, int bottom, int top, int c) {
  const int ph = ShapeH(bank, n);
  if (ph <= 0 || bottom <= top) return;
  const Clip saved = CurrentClip();
  SetClip(Cut(saved, {saved.l, top, saved.r, bottom}));
  // Tiles grow from the bottom, so the cut one is at the top. With bottom 100, top 75 and tiles of
  // 10 they start at 90, 80 and 70, and the clip leaves rows 75 to 79 of the last.
  for (int y = bottom - ph; y + ph > top; y -= ph) GreyN(x, y, bank, n, c);
  SetClip(saved);
}

void SliderValueText(const d2_obj_t* o, char* buf, size_t size) {
  const d2_slider_t& s = o->slider;
  buf[0] = 0;
  if (s.labels[0]) {
    char label[D2_SLIDER_LABELS];
    // Labels are numbered from the minimum: with min 10, value 12 takes label 2. When there are
    // fewer labels the code falls through to the numeric forms.
    if (d2_GetSliderLabel(o->handle, s.value - s.min, label)) {
      std::snprintf(buf, size, "%s", label);
      return;
    }
  }
  // D2S_PERCENT prints the value itself as a percentage, D2S_PERCENTMAX its share of the maximum,
  // rounded: 3 of 8 gives 38%. The test for max 0 avoids a division by zero.
  if (s.flags & D2S_PERCENT)
    std::snprintf(buf, size, "%i%%", s.value);
  else if ((s.flags & D2S_PERCENTMAX) && s.max != 0)
    std::snprintf(buf, size, "%i%%",
                  static_cast<int>(std::lround(static_cast<double>(s.value) * 100.0 / s.max)));
  else
    std::snprintf(buf, size, "%i", s.value);
}

void DrawSlider(d2_obj_t* o) {
  d2_slider_t& s = o->slider;
  const shp_t* bank = static_cast<const shp_t*>(o->data);
  if (!bank) return;
  const int dis = o->disabled;
  // Both values become pixel offsets from the start of the track; all parts below are placed by
  // these offsets, not by the values.
  const int k = d2_SliderKnobPos(s.value, s.min, s.max, s.track);
  const int k2 = d2_SliderKnobPos(s.value2, s.min, s.max, s.track);
  // A vertical slider consists of its track and fills alone. It returns before the arrows, knob,
  // values and title, so those flags have no effect on it.
  if (s.flags & D2S_VERTICAL) {
    const int bottom = o->y + o->h;
    if (!(s.flags & D2S_BAR)) TileUp(bank, 1, o->x, bottom, bottom - s.track, dis ? kDark : kNormal);
    if (s.flags & D2S_SECOND) TileUp(bank, 4, o->x, bottom, bottom - k2, kNormal);
    TileUp(bank, 1, o->x, bottom, bottom - k, kNormal);
    o->changed = 0;
    return;
  }
  const Clip saved = CurrentClip();
  const int aw = ShapeW(bank, 0);
  const int t0 = o->x + aw, t1 = t0 + s.track;
  const int knob_h = ShapeH(bank, 3);
  const int cy = o->y + o->h / 2;  // centre line across the slider
  const int track_y = cy - ShapeH(bank, 1) / 2;
  // 1. track
  SetClip(Cut(saved, {o->x, saved.t, t1, saved.b}));
  // At the full value the fill covers the whole track, so the empty track is left out.
  if (!(s.flags & D2S_BAR) && k < s.track) TileH(bank, 1, t0, t1, track_y, dis ? kDark : kNormal);
  // 2. / 3. fill
  if (s.flags & D2S_RAMP) {
    // A nearly black box is laid over the whole slider first, so the part of the ramp not yet
    // reached shows dark.
    TintQuad(o->x, o->y, o->w, o->h, 1, 1, 1);
    uint8_t rgb[3];
    d2_SliderRampColor(k, s.track, rgb);
    TintQuad(t0, o->y, k, o->h, rgb[0], rgb[1], rgb[2]);
    if (!(s.flags & D2S_BAR)) TileH(bank, 1, t0, t1, track_y, kNormal);
  } else {
    if (s.flags & D2S_SECOND) TileH(bank, 4, t0, t0 + k2, cy - ShapeH(bank, 4) / 2, kNormal);
    if (k > 0) {
      const int piece = (s.flags & D2S_BAR) ? 1 : 2;
      TileH(bank, piece, t0, t0 + k, cy - ShapeH(bank, piece) / 2, dis ? kDark : kNormal);
    }
  }
  SetClip(saved);
  // 4. arrows
  const int right_pic = Shape(bank, 5) ? 5 : 0;
  // With either flag set, the arrow marks are left as they are and are not taken from the mouse.
  if (!(s.flags & (D2S_NOARROWLIT | D2S_INERT))) {
    if (Hovered(o)) {
      // The left arrow lights for a mouse before the track and the right one for a mouse at or
      // past its end. Over the track itself both stay dark.
      o->arrow[0] = d2_MouseX < t0;
      o->arrow[1] = d2_MouseX >= t1;
    } else {
      o->arrow[0] = o->arrow[1] = 0;
    }
  }
  const int ay = cy - ShapeH(bank, 0) / 2;
  const int rx = o->x + o->w - ShapeW(bank, right_pic);
  // Banks with pictures 6 and 7 have separate lit arrows; the others use picture 3, the knob's,
  // drawn bright.
  if (o->arrow[0])
    GreyN(o->x, ay, bank, Shape(bank, 6) ? 6 : 3, kBright);
  else
    GreyN(o->x, ay, bank, 0, kNormal);
  if (o->arrow[1])
    GreyN(rx, ay, bank, Shape(bank, 7) ? 7 : 3, kBright);
  else
    GreyN(rx, ay, bank, right_pic, kNormal);
  // 5. knob
  const int kw = ShapeW(bank, 3);
  // The knob's middle, not its edge, sits at the value, so at either end half of it reaches beyond
  // the track.
  const int kx = t0 + k - kw / 2, ky = cy - knob_h / 2;
  char buf[D2_SLIDER_LABELS];
  if (!(s.flags & (D2S_BAR | D2S_INERT))) {
    GreyN(kx, ky, bank, 3, dis ? kDark : kNormal);
    SliderValueText(o, buf, sizeof buf);
    FontScope fs(o->font >= 0 ? o->font : d2_Sym[D2_SYM_FONT] + 1);
    // One line centred on the knob, as wide as the value: a box of the
    // knob's width would break "800x600" into a column of characters.
    DrawValueLine(kx, ky + knob_h / 2 - LineHeight() / 2, kw, buf, 0);
  }
  // 6. values
  if (s.flags & D2S_MINMAX) {
    int font = o->font;
    // The font is looked for in the object, then in its window, then one past the standard font.
    // It is kept in a variable because the width of the minimum is measured with it as well.
    if (font < 0 && o->win) font = o->win->font;
    if (font < 0) font = d2_Sym[D2_SYM_FONT] + 1;
    FontScope fs(font);
    // The number above the knob appears only in a frame where the value has changed; the flag is
    // cleared at the end of this function.
    if (o->changed) {
      std::snprintf(buf, sizeof buf, "%i", s.value);
      DrawValueLine(kx, ky - 16, kw, buf, 0);
    }
    std::snprintf(buf, sizeof buf, "%i", s.min);
    const int wmin = d2_GetTextWidth(buf, font);
    // The minimum is measured first so that it ends 4 pixels before the slider; the maximum can
    // simply start 4 pixels after it.
    d2_DrawText(o->x - 4 - wmin, cy - LineHeight() / 2, d2_ScreenSurf, buf, 0);
    std::snprintf(buf, sizeof buf, "%i", s.max);
    d2_DrawText(o->x + o->w + 4, cy - LineHeight() / 2, d2_ScreenSurf, buf, 0);
  }
  // 7. title
  if (s.title[0]) {
    FontScope fs(o->font >= 0 ? o->font : d2_Sym[D2_SYM_FONT] + 1);
    if (s.flags & D2S_TITLELEFT) {
      const int tw = d2_GetTextWidth(s.title, d2_Font.entry);
      d2_DrawText(o->x - 24 - tw, cy - LineHeight() / 2, d2_ScreenSurf, s.title, 0);
    } else {
      d2_DrawTextBox(o->x, o->y - 13, o->w, 32, d2_ScreenSurf, s.title, D2T_CENTER);
    }
  }
  // 8.
  o->changed = 0;
}

// Drag scale of a stepped number, left of its object.
void DrawDragScale(const d2_input_t* in) {
  const d2_obj_t* o = d2_GetObj(in->object);
  if (!o) return;
  const shp_t* b = Bank(d2_Sym[D2_SYM_SLIDER_INPUT]);
  if (!b) return;
  WholeScreenClip();
  const int x = o->x - 32;
  // The drag mark is a screen row and forms the lower end of the scale. The middle piece starts
  // 100 rows above it and the top piece stands directly on that.
  const int y1 = in->dragmark;
  const int y2 = y1 - 100;
  const int y0 = y2 - ShapeH(b, 0);
  GreyN(x, y1, b, 1, kNormal);
  GreyN(x, y2, b, 2, kNormal);
  GreyN(x, y0, b, 0, kNormal);
  const int kw = ShapeW(b, 3), kh = ShapeH(b, 3);
  // The knob follows the mouse row and not the value, and it is not held to the ends of the scale.
  const int kx = x + ShapeW(b, 0) / 2 - kw / 2, ky = d2_MouseY - kh / 2;
  GreyN(kx, ky, b, 3, kNormal);
  // Values of more than five digits, and 99999 itself, are not printed; the knob then stays
  // without a number.
  if (in->value > -99999 && in->value < 99999) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%i", in->value);
    FontScope fs(d2_Sym[D2_SYM_FONT] + 1);
    DrawValueLine(kx, ky + kh / 2 - LineHeight() / 2, kw, buf, 0);
  }
}

// ---- windows -------------------------------------------------------------------------

bool StandardBorder(int b) { return b >= 0 && (b == d2_Sym[D2_SYM_WIN_BORDER] || b == d2_Sym[D2_SYM_WIN_BORDER_PERGA]); }

void DrawBorder(const d2_t* w) {
  const int b = w->border;
  const shp_t* bank = Bank(b);
  if (!bank) return;
  const int x = w->x, y = w->y, W = w->w, H = w->h;
  // The two standard borders are built from 8-pixel pieces: corners 0 to 3, top 5, bottom 8, left
  // 11, right 13. Other borders take their piece sizes from the catalogue further down.
  if (StandardBorder(b)) {
    GreyN(x, y, bank, 0, kNormal);
    GreyN(x + W - 8, y, bank, 1, kNormal);
    GreyN(x, y + H - 8, bank, 2, kNormal);
    GreyN(x + W - 8, y + H - 8, bank, 3, kNormal);
    // Only whole pieces are laid, so the edge closes when the width is 16 plus a multiple of 8: 96
    // gives 10 pieces without a gap, while 100 gives 10 and leaves 4 pixels before the right
    // corner.
    for (int i = 0, n = (W - 16) / 8; i < n; ++i) {
      GreyN(x + 8 + 8 * i, y, bank, 5, kNormal);
      GreyN(x + 8 + 8 * i, y + H - 8, bank, 8, kNormal);
    }
    for (int i = 0, n = (H - 16) / 8; i < n; ++i) {
      GreyN(x, y + 8 + 8 * i, bank, 11, kNormal);
      GreyN(x + W - 8, y + 8 + 8 * i, bank, 13, kNormal);
    }
    if (w->flags & D2W_CORNERS) {
      GreyN(x - 2, y - 2, bank, 16, kNormal);
      GreyN(x + W - 6, y - 2, bank, 16, kNormal);
      GreyN(x - 2, y + H - 6, bank, 16, kNormal);
      GreyN(x + W - 6, y + H - 6, bank, 16, kNormal);
    }
    return;
  }
  const fileobj* rb = Record(b);
  const int cw = rb ? rb->w : 0, ch = rb ? rb->h : 0;
  GreyN(x, y, bank, 0, kNormal);
  GreyN(x + W - cw, y, bank, 1, kNormal);
  GreyN(x, y + H - ch, bank, 2, kNormal);
  GreyN(x + W - cw, y + H - ch, bank, 3, kNormal);
  // The pictures come from the border's own bank, but the tile sizes are read from the catalogue
  // entries 4 and 10 places further on. If such an entry is out of range its size is 0 and those
  // sides are not drawn.
  const fileobj* th = ValidEntry(b + 4) ? Record(b + 4) : nullptr;
  const int tw = th ? th->w : 0, tth = th ? th->h : 0;
  if (tw > 0) {
    for (int i = 0, n = (W - 2 * cw) / tw; i < n; ++i) {
      GreyN(x + cw + i * tw, y + 10, bank, 4 + i % 4, kNormal);
      GreyN(x + cw + i * tw, y + H - tth - 11, bank, 4 + i % 4, kNormal);
    }
  }
  const fileobj* tv = ValidEntry(b + 10) ? Record(b + 10) : nullptr;
  const int vw = tv ? tv->w : 0, vh = tv ? tv->h : 0;
  if (vh > 0) {
    const int n = (H - 2 * ch) / vh;
    for (int i = 0; i < n; ++i) {
      const int yy = y + ch + i * vh;
      // The first and last pieces of a side are pictures 8 and 9; the ones between take turns
      // through 10 to 13.
      const auto pic = [n](int j) { return j <= 0 ? 8 : j >= n - 1 ? 9 : 10 + (j - 1) % 4; };
      GreyN(x + 10, yy, bank, pic(i), kNormal);
      // The right side's turn lags one behind the left's.
      const int j = i <= 0 || i >= n - 1 ? i : std::max(1, i - 1);
      // In a long side, rows 1, 2 and 3 use pictures 10, 11, 12 on the left and 10, 10, 11 on the
      // right, so the pattern is not mirrored row by row.
      GreyN(x + W - vw - 10, yy, bank, pic(j), kNormal);
    }
  }
}

void DrawBackground(const d2_t* w) {
  if (w->flags & D2W_BLACK) TintQuad(w->x, w->y, w->w, w->h, 0, 0, 0);
  const int bx = w->x + w->bg_l, by = w->y + w->bg_t;
  const int bw = w->w - w->bg_l - w->bg_r, bh = w->h - w->bg_t - w->bg_b;
  // The fillings exclude each other in this order: translucent box, texture, shape. The black fill
  // before them and the pattern and paintbox after them are drawn in addition.
  if (w->flags & D2W_TRANSLUCENT) {
    DarkBox(bx, by, bw, bh, w->bgalpha);
  } else if (w->bgtexture) {
    const uint32_t tex = DeviceTexture(w->bgtexture);
    unsigned tw = 0, th = 0;
    // The size is asked for because a page quad needs it as its source area. A texture that cannot
    // be described is not drawn at all.
    if (tex && bw > 0 && bh > 0 && pl_gfx8_TextureDesc(tex, &tw, &th, nullptr, nullptr) == PL_GFX8_OK && tw && th) {
      if (g_page) {
        QueueAlphaQuad(bx, by, bw, bh, tex, w->bgalpha, static_cast<int>(tw), static_cast<int>(th));
      } else {
        shp_FlushQuads(0, 0, nullptr);
        shp_DrawTextureQuad(bx, by, bw, bh, tex, w->bgalpha);
      }
    }
  } else if (w->bgshape) {
    // The shape moves against the scroll position and so travels with the content, while the
    // translucent box and the texture stay fixed to the window.
    Grey(w->x - w->scrollx, w->y - w->scrolly, w->bgshape, kNormal);
  }
  if (w->pattern >= 0) {
    int sub = 0;
    const shp_t* b = BankOf(w->pattern, &sub);
    const shp_shape* s = Shape(b, sub);
    if (s && s->w > 0 && s->h > 0) {
      const Clip saved = CurrentClip();
      SetClip(Cut(saved, {w->x, w->y, w->x + w->w, w->y + w->h}));
      const int cols = (w->w + s->w - 1) / s->w;
      // The second modulo brings negative scroll positions into 0..h-1: scroll -10 with tiles of
      // 64 gives 54. The first row then starts that far above the window, and the clip hides the
      // surplus.
      const int sy = ((w->scrolly % s->h) + s->h) % s->h;
      for (int y = w->y - sy; y < w->y + w->h; y += s->h)
        for (int c = 0; c < cols; ++c) Grey(w->x + c * s->w, y, s, kNormal);
      SetClip(saved);
    }
  }
  if (w->paintbox && w->paintbox->texture) {
    const pl_gfx8_rect src{0, 0, std::max(w->paintbox->tex_w, 1), std::max(w->paintbox->tex_h, 1)};
    if (shp_quad* q = shp_AddQuad(w->x, w->y, w->w, w->h, w->paintbox->texture, &src))
      for (shp_vertex& v : q->v) v.colour = 0xFFFFFFFFu;
  }
}

void DrawWindowObj(d2_obj_t* o) {
  if (o->display <= 0) return;
  d2_t* w = d2_GetWin(static_cast<int>(o->sub));
  // Paints the window's background, text and border only. The objects on it have their own places
  // in the z-order list and are drawn from there.
  if (w) d2_DrawWindow(w, d2_ScreenSurf);
}

}  // namespace

// ---- public --------------------------------------------------------------------------

void d2_DrawObj(d2_obj_t* o) {
  if (!o || !o->inuse) return;
  // The kinds may narrow or replace the clip while drawing; it is put back at the end so the
  // caller finds the one it set.
  const Clip clip = CurrentClip();
  switch (o->type) {
    case D2_PICTURE: DrawPicture(o); break;
    case D2_ANIM: shp_DrawAnim(static_cast<int>(o->sub), d2_ScreenSurf); break;
    case D2_BANKPIC:
    case D2_BANKBUTTON: DrawBankPicture(o, clip); break;
    case D2_TEXTBUTTON: DrawTextButton(o); break;
    case D2_WINDOW: DrawWindowObj(o); break;
    case D2_INPUT: DrawInput(o, clip); break;
    case D2_TEXT: DrawTextObj(o); break;
    case D2_SLIDER:
      if (o->win && d2_ScreenSurf) {
        gfx_SetSurfaceClip(o->clip_l, o->clip_t, o->win->w, o->win->h, d2_ScreenSurf);
        DrawSlider(o);
        gfx_SetSurfaceClip(0, 0, ScreenW(), ScreenH(), d2_ScreenSurf);
      } else {
        DrawSlider(o);
      }
      break;
    case D2_BITMAP: DrawBitmap(o, clip); break;
    default: break;  // 17 and 70 are not drawn
  }
  SetClip(clip);
}

namespace {

// Moves an object (and what its drawing reads its position from) by (dx, dy).
void MoveForDrawing(d2_obj_t* o, int dx, int dy) {
  o->x += dx;
  o->y += dy;
  o->clip_l += dx;
  o->clip_r += dx;
  o->clip_t += dy;
  o->clip_b += dy;
  // Inputs and animations are drawn from coordinates in their own records, so moving the object
  // alone would leave them behind. A second call with the opposite offsets restores everything
  // exactly.
  if (o->type == D2_INPUT) {
    if (d2_input_t* in = static_cast<d2_input_t*>(o->data)) {
      in->x += dx;
      in->y += dy;
    }
  } else if (o->type == D2_ANIM && o->sub >= 0 && o->sub < SHP_MAX_ANIMS) {
    shp_Anims[o->sub].x = static_cast<int16_t>(shp_Anims[o->sub].x + dx);
    shp_Anims[o->sub].y = static_cast<int16_t>(shp_Anims[o->sub].y + dy);
  }
}

}  // namespace

void d2_DrawFormPage(d2_form_t* f, int page_dy, uint32_t rts, gfx_surf_t* page) {
  if (!f || !page) return;
  const Clip pageclip{0, 0, D2_FORM_PAGE, D2_FORM_PAGE};
  // Quads may already be waiting for the screen. Remembering where the page's own begin lets the
  // flush at the end send only those to the page.
  const int first = shp_QuadCount;
  shp_BeginBatchTarget(rts, page);
  g_page = true;
  // Windows move by the drawing offset like their objects, so that a form
  // drawn with its own position as offset starts at the page's corner.
  const int dx = -f->draw_x, dy = page_dy - f->draw_y;
  for (int i = 0; i < f->win_count && i < D2_FORM_WINDOWS; ++i) {
    d2_t* w = d2_GetWin(f->win[i]);
    if (!w) continue;
    // The window is shifted just for its background and border and put back before its objects are
    // drawn, as they are shifted one by one. The real positions must be intact when the function
    // returns.
    w->x += dx;
    w->y += dy;
    SetClip(pageclip);
    DrawBackground(w);
    if (w->flags & D2W_BORDER) {
      SetClip(Cut(pageclip, {w->x, w->y, w->x + w->w, w->y + w->h}));
      DrawBorder(w);
    }
    w->x -= dx;
    w->y -= dy;
    for (int k = 0; k < w->objcount && w->objects; ++k) {
      d2_obj_t* o = d2_GetObj(w->objects[k]);
      // Windows are drawn through the form's own list, so the objects that stand for nested
      // windows are passed over.
      if (!o || !o->inuse || o->type == D2_WINDOW) continue;
      MoveForDrawing(o, dx, dy);
      // Taken after the move, when the object's clip is in page coordinates like the page's own.
      const Clip c = Cut(ObjClip(o), pageclip);
      if (c.l < c.r && c.t < c.b) {
        SetClip(c);
        d2_DrawObj(o);
      }
      MoveForDrawing(o, -dx, -dy);
    }
  }
  g_page = false;
  // Drawing the objects may have noted a tip; it belongs to the screen pass and is dropped here.
  g_tip = nullptr;
  WholeScreenClip();
  shp_FlushQuads(first, rts, page);
  shp_EndBatchTarget();
}

void d2_DrawWindow(d2_t* w, gfx_surf_t* surf) {
  if (!w || !w->open) return;
  const int saved_pass = d2_LayoutPass;
  // With the layout pass on and no surface, windows that fit their size to their text are laid out
  // before anything is painted, the child windows first and then this one.
  d2_LayoutPass = 1;
  for (int i = 0; i < w->objcount && w->objects; ++i) {
    d2_obj_t* c = d2_GetObj(w->objects[i]);
    if (!c || !c->inuse || c->type != D2_WINDOW) continue;
    d2_t* cw = d2_GetWin(static_cast<int>(c->sub));
    if (cw && (cw->flags & D2W_FIT)) d2_RenderWindowText(nullptr, cw);
  }
  if (w->flags & D2W_FIT) d2_RenderWindowText(nullptr, w);
  // Restored and not cleared, because this function can itself be called during a layout pass. The
  // background and border below are skipped in that case.
  d2_LayoutPass = saved_pass;

  d2_ScrollSpeedFromStep(w);
  d2_UpdateScrollButtons(w);
  // Scrolling moves on before the background and text are drawn, so they show this frame's
  // position. Each call takes a step: drawing a window twice in one frame would scroll it twice as
  // fast.
  d2_StepScroll(w);

  if (!d2_LayoutPass) {
    if ((w->flags & D2W_TRANSLUCENT) || w->bgtexture) shp_FlushQuads(0, 0, nullptr);
    DrawBackground(w);
  }
  if (w->flags & D2W_TEXT) d2_RenderWindowText(surf, w);
  // This replaces the clip set by the caller, and the whole screen is set afterwards. d2_DrawObj
  // restores the caller's clip for windows drawn through it.
  SetClip({w->x, w->y, w->x + w->w, w->y + w->h});
  if ((w->flags & D2W_BORDER) && !d2_LayoutPass) DrawBorder(w);
  WholeScreenClip();
}

void d2_DrawAll(int clear) {
  g_tip = nullptr;
  d2_TextClipped = d2_TextWrapped = 0;
  shp_UpdateAnims();
  const int W = ScreenW(), H = ScreenH();
  const pl_gfx8_viewport vp{0, 0, static_cast<uint32_t>(W), static_cast<uint32_t>(H), 0.0f, 1.0f};
  pl_gfx8_SetViewport(&vp);
  if (clear) {
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  } else {
    pl_gfx8_rect bands[2];
    unsigned n = 0;
    // Without a full clear, the rows of the 3D view are kept and only the bands above and below it
    // turn black. A view from 60 to 540 on 600 rows clears 0 to 60 and 540 to 600. The clamps keep
    // the bands on the screen and apart.
    const int top = std::clamp(static_cast<int>(d3_View.vp_top), 0, H);
    const int bottom = std::clamp(static_cast<int>(d3_View.vp_bottom), top, H);
    if (top > 0) bands[n++] = {0, 0, W, top};
    if (bottom < H) bands[n++] = {0, bottom, W, H};
    if (n) pl_gfx8_Clear(n, bands, PL_CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  }
  WholeScreenClip();
  if (d2_ScreenBackground >= 0) GreyN(0, 0, Bank(d2_ScreenBackground), 0, kNormal);

  // Every handle 0..766 can be in the list, so the walk covers all of them.
  if (d2_zorder) {
    for (int k = 0; k < D2_MAX_OBJ && d2_zorder[k]; ++k) {
      d2_obj_t* o = d2_zorder[k];
      if (!o->inuse || o->hidden) continue;
      // Objects of a texture form do not appear on the screen directly; d2_DrawFormPage draws such
      // content onto a page.
      if (o->form && o->form->texture_form) continue;
      // A waiting tip is drawn as soon as an object of another window follows. It thus lies above
      // everything on its own window but below windows further to the front. The tip of a
      // free-standing object is drawn before the very next object.
      if (g_tip && !(g_tip->win && g_tip->win == o->win)) {
        DrawTooltip(g_tip);
        g_tip = nullptr;
      }
      const Clip c = EffectiveClip(o);
      // An object clipped away entirely is not passed to d2_DrawObj, so the changes made while
      // drawing, such as lit states, measured heights and window scrolling, do not happen for it
      // either.
      if (c.l < c.r && c.t < c.b) {
        SetClip(c);
        // Applies to this one object and is cleared right after it, so that cut glyphs in the
        // following objects are counted again.
        g_scrolling = InScrollingWindow(o);
        d2_DrawObj(o);
        g_scrolling = false;
      }
      WholeScreenClip();
    }
  }
  if (g_tip) {
    DrawTooltip(g_tip);
    g_tip = nullptr;
  }
  const d2_input_t* f = d2_FocusInput;
  if (f && f->inuse && (f->flags & D2I_STEPPED) && f->value != -1 && f->min < f->max && inp_state.mouse.lcancelled)
    DrawDragScale(f);
  WholeScreenClip();
  // The cursor is queued last so that it lies above all objects and tips. The flush then empties
  // the queue before the fades run.
  d2_DrawMouseCursor(d2_CursorOffsetX, d2_CursorOffsetY);
  shp_FlushQuads(0, 0, nullptr);
  d2_UpdateFades();
  // The next frame starts from the standard font with a line height of 24, whatever the objects of
  // this frame or code outside it have set.
  d2_SetFont(d2_Sym[D2_SYM_FONT]);
  d2_Font.line_height = 24;
  ++d2_FrameCount;
}

void d2_RedrawScreen(void) {
  d2_DrawAll(1);
  dd_Present();
}

void d2_ClearScreen(void) {
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  d2_FreeScreenBackground();
}

void d2_SetScreenBackground(int entry) {
  // The old background is released even when the new entry turns out to be unusable; the screen
  // then has none.
  d2_FreeScreenBackground();
  if (!ValidEntry(entry) || !d2_GetObjData(entry)) return;
  // The reference is taken after d2_GetObjData has succeeded, so a failed load leaves nothing to
  // give back.
  d2_AddRefcount(entry);
  d2_ScreenBackground = entry;
}

void d2_FreeScreenBackground(void) {
  if (d2_ScreenBackground >= 0 && ValidEntry(d2_ScreenBackground)) d2_SubRefcount(d2_ScreenBackground);
  d2_ScreenBackground = -1;
}

void d2_SetBackgroundTexture(const char* name, int window) {
  if (window < 0 || window >= D2_MAX_WINDOWS) return;
  d2_t* w = &d2_Win[window];
  if (w->bgtexture) ts_ReleaseTexture(w->bgtexture);
  w->bgtexture = nullptr;
  // A null or empty name just removes the texture. The old one has already been released, so the
  // window holds at most one.
  if (!name || !*name) return;
  w->bgtexture = ts_AddTexture(name, 127, 0, 0);
  if (!w->bgtexture) err_MessageF("d2_SetBackgroundTexture(): Could not open %s.BMP name", name);
  w->bgalpha = 0.5f;
}

// ---- text ----------------------------------------------------------------------------

int d2_GetTextWidth(const char* text, int font) {
  // Measures with fixed spacings and does not touch d2_Font, so it can be used for any font
  // without switching. For boxes and single lines in the current font, the width in d2_TextResult
  // is the one that was really drawn.
  if (font < 0) font = d2_Sym[D2_SYM_FONT];
  const int spacing = 2;
  const int space = font >= 0 && (font == d2_Sym[D2_SYM_FONT] || font == d2_Sym[D2_SYM_FONT] + 2) ? 8 : 4;
  if (!text || !*text) return spacing;
  const shp_t* bank = Bank(font);
  int w = 0;
  for (int i = 0; text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '~') continue;
    const shp_shape* g = Shape(bank, c);
    if (i > 0 && text[i - 1] != ' ') w -= Kerning(g);
    w += (c == ' ' ? space : 0) + spacing + Advance(g);
  }
  return w + spacing;
}

void d2_DrawText(int x, int y, gfx_surf_t*, const char* text, int flags) {
  EnsureFont();
  TextCut cut;
  int pen = x;
  const int right = ScreenW();
  if (text) {
    // Single line without wrapping: drawing ends at the right edge of the screen, whatever the
    // clip or the window.
    for (int i = 0; text[i] && pen < right; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      const shp_shape* g = Glyph(c);
      // Here kerning is subtracted for every character, including the first, spaces and '~',
      // unlike in the text box.
      pen -= Kerning(g);
      if (c == '~') continue;
      if (c == ' ') {
        pen += d2_Font.space_width;
        continue;
      }
      cut.Glyph(pen, y, g);
      DrawGlyph(pen, y, g, flags);
      pen += d2_Font.spacing + Advance(g);
      // Characters left over at the screen's edge are never handed to the glyph test, so the text
      // is marked as cut here.
      if (pen >= right && text[i + 1]) cut.cut = true;
    }
  }
  d2_TextResult.height = LineHeight();
  d2_TextResult.width = pen - x;
}

namespace {

struct Word {
  std::string text;
  int width;
  bool glued = false;  // continues the previous word: no space before it
};

// Splits at spaces; a word longer than the box's word buffer is cut into
// pieces that follow each other without a space, so nothing is lost or overrun.
std::vector<Word> SplitWords(const char* text) {
  std::vector<Word> out;
  std::string cur;
  bool glued = false;
  auto push = [&](bool next_glued) {
    // Several spaces in a row give no empty words and so count as one. A word of two and a half
    // buffer lengths becomes three pieces, the last two marked as glued.
    if (!cur.empty()) out.push_back({cur, WordWidth(cur), glued});
    cur.clear();
    glued = next_glued;
  };
  for (const char* p = text; *p; ++p) {
    if (*p == ' ') {
      push(false);
      continue;
    }
    cur += *p;
    if (cur.size() >= static_cast<size_t>(D2_BOX_WORD_LEN)) push(true);
  }
  push(false);
  return out;
}

// The space before word i of a line (none before the first and before a glued piece).
int SpaceBefore(const std::vector<Word>& ws, size_t i) {
  return i == 0 || ws[i].glued ? 0 : d2_Font.space_width;
}

struct Line {
  std::vector<Word> words;
  int width;
};

int LineWidth(const std::vector<Word>& ws) {
  int w = 0;
  for (size_t i = 0; i < ws.size(); ++i) w += SpaceBefore(ws, i) + ws[i].width;
  return w;
}

// Breaks the words into lines of the box width.
std::vector<Line> BreakLines(std::vector<Word> words, int width) {
  std::vector<Line> lines;
  size_t i = 0;
  while (i < words.size()) {
    Line line;
    int pen = 0;
    while (i < words.size()) {
      const Word& w = words[i];
      // The word is added first and measured afterwards. A line can thus be one word too long
      // here; the part after the loop splits that word or moves it on.
      line.words.push_back(w);
      ++i;
      pen += w.width;
      const bool next_glued = i < words.size() && words[i].glued;
      if (next_glued) continue;  // the pieces of a long word stay together
      if (i < words.size()) pen += d2_Font.space_width;
      if (pen > width) break;
      // A '~' at the end of a word forces a line break. It is never drawn and takes no width.
      if (!w.text.empty() && w.text.back() == '~') break;
      // At most 16 words a line; the next word begins a new line.
      if (line.words.size() >= static_cast<size_t>(D2_BOX_WORDS)) break;
    }
    line.width = LineWidth(line.words);
    // The pen may have passed the width just through the space after the last word, so the true
    // width of the line decides. Glued pieces stay, and are cut at the box's edge when drawn.
    if (line.width > width && !line.words.back().glued) {
      Word& last = line.words.back();
      bool split = false;
      // Looks from the right for the last '-' or '~' at which the head still fits. In "ware~house"
      // the line keeps "ware-" and "house" moves on, so '~' acts as a hyphen that shows only at a
      // break.
      for (size_t p = last.text.size(); p-- > 1;) {
        const char c = last.text[p];
        if (c != '-' && c != '~') continue;
        if (p + 1 >= last.text.size()) continue;  // nothing would move on
        std::string head = last.text.substr(0, p) + "-";
        std::vector<Word> trial(line.words.begin(), line.words.end() - 1);
        trial.push_back({head, WordWidth(head)});
        if (LineWidth(trial) <= width) {
          // The rest is copied before the line's words are replaced, because last refers into that
          // list and would dangle afterwards.
          const std::string rest = last.text.substr(p + 1);
          line.words = trial;
          --i;
          // The rest takes the word's place in the function's own copy of the list and starts the
          // next line. It is not glued, so this break is not counted as a broken word.
          words[i] = {rest, WordWidth(rest), false};
          split = true;
          break;
        }
      }
      // A word alone on its line stays even when it is too wide. Moving it on would bring back the
      // same line forever.
      if (!split && line.words.size() > 1) {
        line.words.pop_back();
        --i;
      }
      line.width = LineWidth(line.words);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

// Draws when given a surface and only measures with null; both take the same path, so the results
// agree. Returns the height of all lines, 0 for an empty text. The height passed in does not limit
// the text.
int d2_DrawTextBox(int x, int y, int w, int h, gfx_surf_t* surf, const char* text, int flags) {
  (void)h;
  d2_TextResult.left = 9999;
  d2_TextResult.top = y;
  EnsureFont();
  if (!text) text = "";
  if (surf && (flags & (D2T_BOX | D2T_BOX_ONSCREEN))) {
    // The dark box must lie under the text, so its size is needed first. This call measures with
    // the box flags removed, which also ends the recursion.
    d2_DrawTextBox(x, y, w, h, nullptr, text, flags & ~(D2T_BOX | D2T_BOX_ONSCREEN));
    int bl = d2_TextResult.left == 9999 ? x : d2_TextResult.left;
    const int bw = d2_TextResult.width, bh = d2_TextResult.height;
    if (flags & D2T_BOX_ONSCREEN) {
      if (bl + bw > ScreenW()) {
        // Shifts text and box to the left by the overhang: a box at 760 with width 80 on a screen
        // of 800 moves by 40. The row is corrected in the same way just below.
        const int dx = bl + bw - ScreenW();
        x -= dx;
        bl -= dx;
      }
      if (y + bh > ScreenH()) y = ScreenH() - bh;
    }
    const int top = std::max(y, shp_ClipT), bottom = std::min(y + bh, shp_ClipB);
    if (bottom > top) DarkBox(bl, top, bw, bottom - top, 0.7f);
    // The measuring call left its own results here, and left is built as a minimum, so it must
    // start from 9999 again at the final position.
    d2_TextResult.left = 9999;
    d2_TextResult.top = y;
  }
  const std::vector<Line> lines = BreakLines(SplitWords(text), w);
  const int lh = LineHeight();
  int py = y, widest = 0, rows = 0;
  TextCut cut;
  for (const Line& line : lines) {
    int lx = x;
    // Centring applies to lines that fit. A wider one starts at x, or ends at the right edge when
    // D2T_RIGHT is set as well.
    if ((flags & D2T_CENTER) && line.width <= w)
      lx = x + (w - line.width) / 2;
    else if (flags & D2T_RIGHT)
      lx = x + w - line.width;
    d2_TextResult.left = std::min(d2_TextResult.left, lx);
    widest = std::max(widest, line.width);
    // A line that begins with a piece of a longer word broke that word.
    if (surf && rows > 0 && !line.words.empty() && line.words.front().glued) ++d2_TextWrapped;
    int pen = lx;
    bool full = false;
    for (size_t wi = 0; wi < line.words.size() && !full; ++wi) {
      pen += SpaceBefore(line.words, wi);
      const std::string& word = line.words[wi].text;
      for (size_t ci = 0; ci < word.size(); ++ci) {
        const unsigned char c = static_cast<unsigned char>(word[ci]);
        if (c == '~') continue;
        const shp_shape* g = Glyph(c);
        if (ci > 0) pen -= Kerning(g);
        const int adv = d2_Font.spacing + Advance(g);
        // A word wider than the box is cut at the box's edge: going on on the
        // next line would break it inside the word.
        if (pen > lx && pen + adv > x + w + d2_Font.spacing) {
          // Ends the whole line, including the words after this one. The first glyph is exempt, so
          // even a very narrow box shows something.
          full = true;
          if (surf) cut.cut = true;
          break;
        }
        if (surf) {
          cut.Glyph(pen, py, g);
          DrawGlyph(pen, py, g, flags);
        }
        pen += adv;
      }
    }
    py += lh;
    ++rows;
  }
  d2_TextResult.width = widest;
  d2_TextResult.height = rows * lh;
  return d2_TextResult.height;
}

void d2_SetTextColor(int red, int green, int blue) {
  // Used for text drawn with D2T_COLOR; other text keeps its grey levels. The three values are
  // also passed on as the drawing colour of the gfx layer.
  d2_TextColor[0] = static_cast<uint8_t>(red);
  d2_TextColor[1] = static_cast<uint8_t>(green);
  d2_TextColor[2] = static_cast<uint8_t>(blue);
  gfx_SetDrawColor(red, green, blue);
}

int d2_CompareRGB(const uint8_t* a, const uint8_t* b) {
  // Works like a comparison function: 0 means equal and 1 different.
  return a[0] != b[0] || a[1] != b[1] || a[2] != b[2] ? 1 : 0;
}

// ---- helpers shared with input and tests ---------------------------------------------

void d2_FormatInputValue(const d2_input_t* in, char* buf, int size) {
  if (!buf || size <= 0) return;
  buf[0] = 0;
  if (!in) return;
  if (in->flags & D2I_WEIGHT) {
    // The value counts steps and the product is taken as grams: 999 gives "999 g", 1500 gives "1.5
    // kg" and 2500000 gives "2.5 t".
    const long c = static_cast<long>(in->value) * in->step;
    if (c <= 999)
      std::snprintf(buf, static_cast<size_t>(size), "%li g", c);
    else if (c > 999999)
      std::snprintf(buf, static_cast<size_t>(size), "%.1f t", static_cast<double>(c) / 1000000.0);
    else
      std::snprintf(buf, static_cast<size_t>(size), "%.1f kg", static_cast<double>(c) / 1000.0);
  } else if (in->flags & D2I_PIECES) {
    char fmt[24];
    // Builds the format first, since the number of leading zeros depends on the field: with 3
    // digits a count of 7 reads "007 Stk.". The clamp keeps the width within what a 32-bit number
    // needs.
    std::snprintf(fmt, sizeof fmt, "%%0%ii Stk.", std::clamp<int>(in->digits, 1, 10));
    std::snprintf(buf, static_cast<size_t>(size), fmt, in->value * in->step);
  } else {
    std::snprintf(buf, static_cast<size_t>(size), "%i", in->value);
  }
}

int d2_SliderKnobPos(int value, int min, int max, int track) {
  // An empty range puts the knob at the start instead of dividing by zero.
  if (max <= min || track <= 0) return 0;
  const double f = static_cast<double>(value - min) * track / (static_cast<double>(max) - min);
  // A value just above the minimum shows at least one pixel, so it can be told from the minimum: 1
  // in 0..1000 on a track of 100 would be 0.1 and becomes 1. Values outside the range are not
  // limited here.
  if (f > 0.0 && f < 1.0) return 1;
  return static_cast<int>(f);
}

void d2_SliderRampColor(int k, int track, uint8_t rgb[3]) {
  // Maps the track to 0..2, one unit for each half. The colour runs from (196, 0, 0) at the start
  // through (220, 220, 0) in the middle to (26, 85, 0) at the end, red over yellow to green.
  double r = track > 0 ? 2.0 * k / track : 0.0;
  // The ramp stays within its colours for values outside the range instead of wrapping.
  r = std::clamp(r, 0.0, 2.0);
  double c[3];
  if (r < 1.0) {
    c[0] = 196 + 24 * r;
    c[1] = 220 * r;
    c[2] = 0;
  } else {
    c[0] = 220 - 194 * (r - 1);
    c[1] = 220 - 135 * (r - 1);
    c[2] = 0;
  }
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(c[i]), 0, 255));
}

int d2_GlyphCut(int x, int y, const shp_shape* g) {
  // Glyphs without ink, such as a space, cannot be cut, and objects in scrolling windows are left
  // out altogether.
  if (!g || g->ink_r <= g->ink_l || g->ink_b <= g->ink_t || g_scrolling) return 0;
  // The glyph's ink counts, not its cell: the rows below the descent are empty.
  const int l = x + g->ink_l, t = y + g->ink_t, r = x + g->ink_r, b = y + g->ink_b;
  const bool inside = l >= shp_ClipL && t >= shp_ClipT && r <= shp_ClipR && b <= shp_ClipB;
  const bool outside = r <= shp_ClipL || b <= shp_ClipT || l >= shp_ClipR || t >= shp_ClipB;
  // Only a partly visible glyph counts. With the clip ending at 800, ink from 795 to 803 is cut,
  // while ink from 801 to 809 is hidden completely and does not count.
  return !inside && !outside;
}
