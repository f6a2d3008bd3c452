// Input of the 2D layer: hit test, hover, presses and click sounds, input
// focus and typing, number and slider drags, radio groups, mouse areas,
// scrolling by wheel, buttons and scroll bar; the mouse cursor.
#include "d2_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_paint.h"
#include "d3.h"
#include "gfx.h"
#include "inp.h"
#include "sb.h"
#include "shp.h"
#include "tb.h"
#include "ts.h"
#include "txt.h"

// Turns the mouse and key state of inp_state into the hover, press and input results of the 2D
// layer. d2_HandleMouse runs the steps in a fixed order: the hit test, focus with typing and
// drags, hover and scrolling, then presses, mouse areas and the scroll bar. They pass their
// findings on through the d2_Hover and g_ variables, so a later step relies on the earlier ones.
// d2_UpdateRadioGroup is a separate call that uses the hover state left behind and can replace the
// press result. The remaining functions draw the cursor with its text and carried goods, and
// d2_ResetInputState puts the shared state back.
int d2_MouseX = 0, d2_MouseY = 0;
// A handle, while d2_HoverID is the id that the object reports; several objects can report the
// same id.
int d2_HoverObj = -1;
// Also records a disabled object, which d2_HoverObj passes over, so the two differ when a disabled
// object lies on top.
int d2_FirstHoverObj = -1;
int d2_HoverID = -1;
int d2_HoverWindow = -1;
int d2_ScrollableWindow = -1;
// Place of the hovered object in its window's object list, set with or without a press.
int d2_ClickIndex = -1;
// Holds the id just for the call that sees the press and is -1 otherwise; d2_LastPressedID keeps
// it afterwards.
int d2_PressedID = -1;
d2_obj_t* d2_ClickedObj = nullptr;
int d2_ClickedForm = -1;
int d2_LastPressedID = -1;
int d2_RightHoldID = -1;
uint32_t d2_HoverTime = 0;
int d2_MouseAreaHover = -1, d2_MouseAreaClick = -1;
int d2_InputResult = -1;
int d2_InputObject = -1;
// Cleared at the start of d2_HandleMouse, so it names a sound started since then.
const char* d2_ClickSound = nullptr;
char d2_CursorText[D2_CURSOR_TEXT];

d2_mousearea_t d2_MouseArea[D2_MOUSE_AREAS];
int d2_MouseAreaCount = 0;

int d2_CursorKind = 0;
int d2_CursorAnim = -1;
int d2_CursorHidden = 0;
int d2_CursorOffsetX = 0, d2_CursorOffsetY = 0;
int d2_CaretObj = -1;
int d2_CursorTextOn = 1;

namespace {

const char* const kClickLeft = "MausclickLinks_s_01";
const char* const kClickRight = "MausclickRechts_s_01";

enum : int {
  kKeyEscape = 1,
  kKeyBackspace = 14,
  kKeyTab = 15,
  kKeyReturn = 28,
  kKeyLShift = 42,
  kKeyRShift = 54,
  kKeyF1 = 59,
  kKeyF10 = 68,
  kKeyF11 = 87,
  kKeyF12 = 88,
  kKeyUp = 200,
  kKeyDown = 208,
};

int g_window_under = -1;   // window under the mouse found by the hit test
int g_last_hover_id = -1;  // hovered id of the last frame
int g_hover_px = 0, g_hover_py = 0;  // remembered hover point
int g_press_taken = 0;     // the current left press went to an input
int g_focus_index = -1;    // index of the focused input in its window

// The number drag of the focused input.
struct Drag {
  int active;              // start values taken
  int moved;               // the value followed the mouse at least once
  int step;
  int start_value, start_y;
  // Mouse limits from before the drag, which a stepped input narrows; EndDrag puts them back.
  int saved_miny, saved_maxy;
} g_drag;

// Mouse in the pixel space of a texture form hit this frame.
int g_tex_hit = 0;
// Left over from an earlier frame unless a texture form was hit in this one, so use them only for
// an object of such a form.
int g_tex_x = 0, g_tex_y = 0;

// Mouse position at the last key or wheel selection of a radio group.
int g_radio_key_x = -100000, g_radio_key_y = -100000;

// Cursor surfaces and the cursor bank's entry (its data is fetched at each
// draw, as catalogue data can be evicted meanwhile).
gfx_surf_t* g_cursor_surf[8];
int g_cursor_entry = -1;
int g_cursor_looked_up = 0;
int g_cursor_anim_entry = -1;  // entry the cursor animation holds a reference on

// The animation ends before its reference is dropped, because an unreferenced bank may be
// unloaded. Both numbers become -1, so a second call does nothing.
void CloseCursorAnim() {
  if (d2_CursorAnim >= 0 && d2_CursorAnim < SHP_MAX_ANIMS) shp_CloseAnim(d2_CursorAnim);
  d2_CursorAnim = -1;
  if (g_cursor_anim_entry >= 0 && g_cursor_anim_entry < d2_Gfx.count) d2_SubRefcount(g_cursor_anim_entry);
  g_cursor_anim_entry = -1;
}

bool Held() { return inp_state.mouse.ldown != 0; }
bool Pressed() { return inp_state.mouse.lpressed != 0; }
bool Shift() { return inp_state.key[kKeyLShift] || inp_state.key[kKeyRShift]; }

// Both edges count: x 10 with w 5 covers 10 to 15, which is six columns. Where two areas touch,
// the order of the search decides.
bool InRect(int px, int py, int x, int y, int w, int h) {
  return px >= x && px <= x + w && py >= y && py <= y + h;
}

bool InTextureForm(const d2_obj_t* o) { return o->form && o->form->texture_form; }

// Objects with none of these let the mouse through to whatever lies beneath them in the screen hit
// test.
bool Clickable(const d2_obj_t* o) { return o->button || o->toggle || o->hoveronly || o->type == D2_INPUT; }

// Text buttons share two ids, one for cancel and one for the rest; d2_InputObject gives the handle
// that tells them apart.
int ReportedId(const d2_obj_t* o) {
  if (o->type == D2_TEXTBUTTON) return (o->flags & D2O_CANCEL) ? D2_CANCEL_ID : D2_TEXTBUTTON_ID;
  return o->id;
}

// A stored handle can outlive its object, so it is looked up at each use and an object no longer
// in use counts as none.
d2_obj_t* LiveObj(int handle) {
  d2_obj_t* o = d2_GetObj(handle);
  return o && o->inuse ? o : nullptr;
}

// For an input object sub is the number of its input; for a window object it is the window's
// index, hence the type test.
d2_input_t* InputOf(const d2_obj_t* o) {
  return o && o->type == D2_INPUT ? d2_GetInput(static_cast<int>(o->sub)) : nullptr;
}

void SetLit(d2_input_t* in, int lit) {
  if (!in) return;
  if (d2_obj_t* o = LiveObj(in->object)) o->lit = lit;
}

bool CursorCarriesGoods() {
  for (const d2_cursoritem_t& c : d2_CursorItems)
    if (c.id != -1) return true;
  return false;
}

// An input that allows "all" turns to -1 when it gets the focus empty.
void AllRule(d2_input_t* in) {
  // While goods are carried on the cursor the value stays 0.
  if ((in->flags & D2I_ALL) && in->min == 0 && in->max == 0 && in->value == 0 && !CursorCarriesGoods())
    in->value = -1;
}

void WriteNumber(d2_input_t* in) { std::snprintf(in->text, sizeof in->text, "%d", in->value); }

// The caret's object, null when its handle no longer shows the caret (the
// layer was closed and the handle handed out again).
d2_obj_t* CaretObj() {
  d2_obj_t* o = LiveObj(d2_CaretObj);
  const int sym = d2_Sym[D2_SYM_EXTRA_SYMBOLS];
  // The id, the lack of a window and the type together tell the caret from another object that was
  // given the same handle. Closing without this test could close a stranger's object.
  return o && sym >= 0 && o->id == sym + 8 && !o->win && o->type < D2_WINDOW ? o : nullptr;
}

void CloseCaret() {
  if (CaretObj()) d2_CloseObj(d2_CaretObj);
  d2_CaretObj = -1;
}

int TextWidth(const d2_input_t* in) { return d2_TextWidth(in->text, in->font); }

// Opens the caret behind a text input's text, or moves it there.
void ShowCaret(d2_input_t* in) {
  const int x = in->x + TextWidth(in), y = in->y - 7;
  if (CaretObj()) {
    d2_SetObjPos(x, y, d2_CaretObj);
    return;
  }
  // The old handle is dropped first, so nothing stale remains when the symbol is missing and no
  // caret can be opened.
  d2_CaretObj = -1;
  const int sym = d2_Sym[D2_SYM_EXTRA_SYMBOLS];
  if (sym >= 0 && sym + 8 < d2_Gfx.count) d2_CaretObj = d2_OpenObj(x, y, sym + 8);
}

void CaretFor(d2_input_t* in) {
  if (in->flags & D2I_TEXT)
    ShowCaret(in);
  else
    CloseCaret();
}

// Clears the light while the input is still known, and takes the caret away at once, unlike
// d2_ClearInputFocus.
void EndFocus() {
  SetLit(d2_FocusInput, 0);
  d2_FocusInput = nullptr;
  g_focus_index = -1;
  CloseCaret();
}

int IndexInWindow(const d2_obj_t* o) {
  if (!o || !o->win) return -1;
  for (int k = 0; k < o->win->objcount; ++k)
    if (o->win->objects[k] == o->handle) return k;
  return -1;
}

// Moves the light from the old input to the new one. The caret is left as it is, so callers follow
// up with CaretFor.
void Focus(d2_input_t* in) {
  if (d2_FocusInput && d2_FocusInput != in) SetLit(d2_FocusInput, 0);
  d2_FocusInput = in;
  SetLit(in, 1);
  g_focus_index = IndexInWindow(LiveObj(in->object));
}

void PlayClick(const char* name) {
  d2_ClickSound = name;
  sb_PlaySample(nullptr, name, 1, 63, 127, 0, 0);
}

// ---- hit test -------------------------------------------------------------------------

bool WindowObjHolds(const d2_obj_t* o, int x, int y) {
  return o->type == D2_WINDOW && InRect(x, y, o->x, o->y, o->w, o->h) && y >= o->clip_t && y <= o->clip_b &&
         !o->disabled && !o->hidden && !InTextureForm(o);
}

// The order list has no gaps and ends at the first null, with the topmost object last. An empty
// list gives -1, so the loops over it do not run.
int ZTop() {
  if (!d2_zorder) return -1;
  int n = 0;
  while (n < D2_MAX_OBJ && d2_zorder[n]) ++n;
  return n - 1;
}

void TakeHit(d2_obj_t* o) {
  d2_HoverObj = o->handle;
  if (d2_FirstHoverObj < 0) d2_FirstHoverObj = o->handle;
  // Replaces the window found by d2_WindowAt with the object's own; an object without a window
  // leaves that result standing.
  if (o->win) g_window_under = o->win->index;
}

// Texture forms: the form's pixel under the mouse, then its windows and objects.
int HitTextureForms(int x, int y) {
  for (d2_form_t& f : d2_Forms) {
    if (!f.loaded || !f.texture_form) continue;
    for (int p = 0; p < 2; ++p) {
      if (!f.page_tex[p][0]) continue;
      tp_texture* t = ts_FindTexture(f.page_tex[p]);
      float u = 0, v = 0;
      if (!t || t->size <= 0 || !d3_ScreenPointToTexture(t, static_cast<float>(x), static_cast<float>(y), &u, &v))
        continue;
      // Texture coordinates are scaled to pixels and moved by the form's drawing offset: u 0.5 on
      // a texture of 256 with draw_x 10 gives 138.
      const int px = static_cast<int>(u * t->size) + f.draw_x;
      // The second page continues the form D2_FORM_PAGE pixels further down.
      const int py = static_cast<int>(v * t->size) + p * D2_FORM_PAGE + f.draw_y;
      g_tex_hit = 1;
      g_tex_x = px;
      g_tex_y = py;
      for (int i = f.win_count - 1; i >= 0; --i) {
        d2_t* w = d2_GetWin(f.win[i]);
        if (!w) continue;
        // Noted before any object is tested, so a window counts as under the mouse even where it
        // has no object.
        if (InRect(px, py, w->x, w->y, w->w, w->h)) g_window_under = w->index;
        for (int k = 0; k < w->objcount; ++k) {
          d2_obj_t* o = LiveObj(w->objects[k]);
          if (!o || o->type == D2_WINDOW || !InRect(px, py, o->x, o->y, o->w, o->h)) continue;
          TakeHit(o);
          g_window_under = w->index;
          return ReportedId(o);
        }
      }
    }
  }
  return -1;
}

// ---- keys and drags ---------------------------------------------------------------------

bool IgnoredKey(int key) {
  // HandleInputKey leaves these keys in lastkey, so they remain visible to other readers while an
  // input has the focus.
  return key == kKeyEscape || (key >= kKeyF1 && key <= kKeyF10) || key == kKeyF11 || key == kKeyF12;
}

// Moves the focus by Tab to the next (or previous) input of the same window.
void TabFocus(d2_input_t* in) {
  d2_obj_t* o = LiveObj(in->object);
  if (!o || !o->win) return;
  d2_t* w = o->win;
  const int n = w->objcount;
  const int at = IndexInWindow(o);
  if (n <= 0 || at < 0) return;
  const int dir = Shift() ? -1 : 1;
  for (int s = 1; s <= n; ++s) {
    // The added n keeps the index positive when going backwards: with 4 objects, from 0 with
    // Shift, -1 becomes 3. The last round returns to the starting input, so a lone input keeps the
    // focus.
    const int k = ((at + dir * s) % n + n) % n;
    d2_obj_t* c = LiveObj(w->objects[k]);
    if (!c || c->type != D2_INPUT || c->hidden) continue;
    d2_input_t* next = InputOf(c);
    if (!next) continue;
    SetLit(in, 0);
    d2_FocusInput = next;
    SetLit(next, 1);
    g_focus_index = k;
    // The next input may be a number, which shows no caret, so the old one goes first and is
    // reopened just for text.
    CloseCaret();
    if (next->flags & D2I_TEXT) ShowCaret(next);
    return;
  }
}

void HandleInputKey(d2_input_t* in) {
  const int key = inp_state.lastkey;
  if (key == 0) return;
  const bool number = (in->flags & D2I_NUMBER) != 0;
  if (key == kKeyBackspace) {
    const size_t len = strnlen(in->text, sizeof in->text - 1);
    if (len > 0) in->text[len - 1] = 0;
    inp_state.lastkey = 0;
  } else if (key == kKeyTab) {
    // Cleared before the focus moves, so one press of Tab moves it by one input.
    inp_state.lastkey = 0;
    TabFocus(in);
    return;
  } else if (key == kKeyReturn) {
    EndFocus();
    return;
  } else if (IgnoredKey(key)) {
    return;
  } else {
    // Keys 2 to 11 are the digit row, and with Shift they give other characters. Refused keys stay
    // in lastkey.
    if (number && (key < 2 || key > 11 || Shift())) return;
    // Typing continues from the current value, which a drag may have changed since the text was
    // written: 12 followed by the key 5 becomes "125".
    if (number) WriteNumber(in);
    const int len = static_cast<int>(strnlen(in->text, sizeof in->text - 1));
    // Never more than the text buffer holds, whatever the limit says.
    const int limit = std::min<int>(number ? in->digits : in->max, sizeof in->text - 1);
    const bool room = len < limit && (in->widthlimit == 0 || in->x + TextWidth(in) <= in->x + in->widthlimit);
    const int ch = room ? inp_ScanCodeToChar(Shift() ? 1 : 0, 0, 0, key) : 0;
    if (ch > 0) {
      // len is below limit, and limit is at most the buffer size minus 1, so the terminator on the
      // next line still fits.
      in->text[len] = static_cast<char>(ch);
      in->text[len + 1] = 0;
      inp_state.lastkey = 0;
    }
  }
  // An empty text, as after deleting the last digit, gives 0.
  if (number) in->value = std::atoi(in->text);
  if (d2_FocusInput == in && d2_CaretObj >= 0 && (in->flags & D2I_TEXT)) ShowCaret(in);
}

void EndDrag() {
  // Without a running drag the saved limits are 0 and must not be written back.
  if (!g_drag.active) return;
  inp_state.miny = g_drag.saved_miny;
  inp_state.maxy = g_drag.saved_maxy;
  g_drag = Drag{};
}

bool AllAllowed(const d2_input_t* in) { return (in->flags & D2I_ALL) && in->min == 0 && in->max == 0; }

// The number drag; true when it moved the value this frame.
bool UpdateInputDrag(d2_input_t* in) {
  if (!(in->flags & D2I_NUMBER)) return false;
  // Stands before the test of the button, so a double click takes effect even when the button is
  // already up.
  if (inp_state.mouse.ldouble && in->value < in->max) {
    in->value = in->max;
    WriteNumber(in);
  }
  if (!Held() || in->value == -1) return false;
  if (!g_drag.active) {
    g_drag.active = 1;
    g_drag.moved = 0;
    // At least 1, because it is a divisor below.
    g_drag.step = std::max(1, d2_InputStep(in->max - in->min));
    g_drag.start_value = in->value;
    g_drag.start_y = d2_MouseY;
    g_drag.saved_miny = inp_state.miny;
    g_drag.saved_maxy = inp_state.maxy;
    if (in->flags & D2I_STEPPED) {
      // Limits the mouse to the range that the value can follow. With start 300, value 20, range 0
      // to 100 and step 10, miny is 300 - 32 = 268 and maxy is 300 + 8 = 308; at 268 the value is
      // 20 + 10 * 8 = 100.
      inp_state.miny = g_drag.start_y + 4 * (in->value - in->max) / g_drag.step;
      inp_state.maxy = g_drag.start_y + 4 * (in->value - in->min) / g_drag.step;
      in->dragmark = inp_state.maxy;
    }
  }
  // Four pixels make one step and moving up raises the value. The division rounds towards zero, so
  // up to 3 pixels either way count as no movement.
  const int steps = (d2_MouseY - g_drag.start_y) / 4;
  // A press without movement leaves the value (and any typing) alone.
  if (steps == 0 && !g_drag.moved) return false;
  g_drag.moved = 1;
  int v = g_drag.start_value - g_drag.step * steps;
  if (v > in->max) v = in->max;
  // The value -1 is let through below the minimum where the input allows "all".
  if (v < in->min && !(v == -1 && AllAllowed(in))) v = in->min;
  const bool changed = v != in->value;
  in->value = v;
  WriteNumber(in);
  return changed;
}

int ArrowLength(const d2_obj_t* o, bool vertical) {
  // The arrow's size is that of the slider's bank entry in the current resolution. Without an
  // entry it is 0 and the track begins at the edge.
  const int e = o->slider.bank;
  if (e < 0 || e >= d2_Gfx.count) return 0;
  const int v = d2_VariantIndex(&d2_Gfx, e, d2_ResClass);
  if (v < 0) return 0;
  return vertical ? d2_Gfx.obj[v].h : d2_Gfx.obj[v].w;
}

void UpdateSliderDrag() {
  // Works on the object under the mouse, not on one remembered from the press, so the slider stops
  // following when the mouse leaves it.
  d2_obj_t* o = LiveObj(d2_HoverObj);
  if (!o || o->type != D2_SLIDER || (o->slider.flags & D2S_INERT)) return;
  d2_slider_t& s = o->slider;
  const bool vertical = (s.flags & D2S_VERTICAL) != 0;
  const bool tex = InTextureForm(o);
  const int mx = tex ? g_tex_x : d2_MouseX, my = tex ? g_tex_y : d2_MouseY;
  const int arrow = ArrowLength(o, vertical);
  // Distance along the track from its start (left, or bottom when vertical).
  const int along = vertical ? o->y + o->h - arrow - my : mx - o->x - arrow;
  const int length = vertical ? o->h : o->w;
  // For a length of 120 and arrows of 10, the first arrow covers -10 to -1, the track 0 to 100 and
  // the second arrow 101 to 110.
  o->arrow[0] = along < 0 && along >= -arrow;
  o->arrow[1] = along > length - 2 * arrow && along <= length - arrow;
  const int before = s.value;
  if (Held() && !(s.flags & (D2S_BAR | D2S_INERT)) && along >= 0 && along <= length - 2 * arrow &&
      s.track > 0) {  // a slider without a track has no position to follow
    // Halfway along a track of 100 with a range of 0 to 10 gives 5. The product is formed in
    // double, so large ranges do not overflow.
    const double pos = static_cast<double>(along) * (s.max - s.min) / s.track + s.min;
    s.value = static_cast<int>(std::lround(pos));
  }
  if (Pressed() || (inp_state.mouse.lcancelled && s.max >= 100)) {
    if (o->arrow[0]) s.value -= 1;
    if (o->arrow[1]) s.value += 1;
  }
  // With a second value the first may not pass it, so value2 takes the place of the maximum.
  const int top = (s.flags & D2S_SECOND) ? s.value2 : s.max;
  if (s.value > top) s.value = top;
  if (s.value < s.min) s.value = s.min;
  // Compared after the limits are applied, so pressing an arrow at the end of the range reports no
  // change.
  if (s.value != before) o->changed = 1;
}

void UpdateInputFocus() {
  d2_input_t* f = d2_FocusInput;
  // A finished drag is closed before a new focus is considered, so the mouse limits are back
  // before another drag can save them.
  if (g_drag.active && !inp_state.mouse.ldouble &&
      (!Held() || !f || !(f->flags & D2I_NUMBER))) {
    const bool moved = g_drag.moved != 0;
    EndDrag();
    // Releasing after a drag ends the focus; a plain click keeps it for typing.
    if (moved || !f || !(f->flags & D2I_NUMBER)) EndFocus();
  }
  // The flag lasts as long as the button is down. Without it, a drag that passes over a second
  // input would pull the focus there.
  if (!Held()) g_press_taken = 0;
  if (!d2_FocusInput) CloseCaret();

  d2_obj_t* hover = LiveObj(d2_HoverObj);
  d2_input_t* hin = InputOf(hover);
  if (hin && Held() && !g_press_taken && hin != d2_FocusInput) {
    Focus(hin);
    AllRule(hin);
    CaretFor(hin);
  }
  if (Held() && d2_FocusInput) g_press_taken = 1;

  f = d2_FocusInput;
  // The focus may have been given just above, so the first press on such an input both focuses it
  // and raises the value by a step.
  if (f && Pressed() && hin == f && (f->flags & D2I_NUMBER) && f->icon >= 0 && f->value < f->max &&
      f->value != -1) {
    f->value += std::max(1, d2_InputStep(f->max - f->min));
    if (f->value > f->max) f->value = f->max;
    AllRule(f);
    WriteNumber(f);
  }
  if (f && inp_state.mouse.rreleased) {
    if (f->flags & D2I_TEXT) inp_ClearButtons(0x38);
    EndFocus();
    f = nullptr;
  }
  if (f) {
    // A press whose button is already up is dropped while an input has the focus, so the press
    // handling later in d2_HandleMouse does not see it.
    if (!Held()) inp_state.mouse.lpressed = 0;
    HandleInputKey(f);
    // Tab may have moved the focus and Return may have ended it, so the input is read again.
    f = d2_FocusInput;
    // A drag that changed the value uses up the frame: choices, sliders and the cursor tip are
    // left out.
    if (f && UpdateInputDrag(f)) return;
  }
  if (f && (f->flags & D2I_CHOICE) && Pressed() && hin == f && f->textcount > 0) {
    // Steps through the texts and wraps around: with firsttext 100 and textcount 3 the order is
    // 100, 101, 102, 100.
    f->curtext = f->curtext + 1 > f->firsttext + f->textcount - 1 ? f->firsttext : f->curtext + 1;
    d2_InsertInputText(f->number, f->curtext);
  }
  UpdateSliderDrag();
  if (hover && (hover->flags & D2O_TIP_CURSOR)) d2_SetCursorText(hover->tooltip);
}

// ---- hover and scrolling ------------------------------------------------------------------

void UpdateHover() {
  const uint32_t now = tb_Ticks3.load(std::memory_order_relaxed);
  // The waiting time restarts on a new id, a held button or more than 5 pixels from the remembered
  // point. That point stays put until then, so slow drifting adds up as well.
  if (d2_HoverID != g_last_hover_id || std::abs(d2_MouseX - g_hover_px) > 5 || std::abs(d2_MouseY - g_hover_py) > 5 ||
      Held()) {
    d2_RightHoldID = -1;
    d2_HoverTime = now;
    g_hover_px = d2_MouseX;
    g_hover_py = d2_MouseY;
  } else if (inp_state.mouse.rhold && d2_HoverID != -1) {
    d2_RightHoldID = d2_HoverID;
    g_hover_px = d2_MouseX;
    g_hover_py = d2_MouseY;
  } else if (!inp_state.mouse.rhold && d2_RightHoldID != -1) {
    d2_RightHoldID = -1;
    d2_HoverTime = now;
    inp_ClearButtons(0x38);
  }
  g_last_hover_id = d2_HoverID;

  // Fonts of scrolled-in windows are kept loaded.
  const int prev = d2_Font.entry;
  bool changed = false;
  for (d2_t& w : d2_Win)
    if (w.open && (w.flags & D2W_SCROLL_IN) && w.font >= 0) {
      d2_SetFont(w.font);
      changed = true;
    }
  if (changed && prev >= 0) d2_SetFont(prev);

  // Scroll buttons.
  if (d2_t* w = d2_GetWin(d2_HoverWindow)) {
    d2_t* t = d2_GetWin(w->scrolltarget);
    if (t && Held() && !d2_FocusInput && d2_HoverObj >= 0) {
      const int pending = std::abs(t->pendingy);
      // A further step is added just when nothing is pending or one scrollspeed is left, so a held
      // button does not pile up steps.
      if (pending == 0 || pending == t->scrollspeed) {
        if (d2_HoverObj == w->downbutton) d2_ScrollWindow(0, t->scrollstep, t->index);
        if (d2_HoverObj == w->upbutton) d2_ScrollWindow(0, -t->scrollstep, t->index);
      }
    }
  }
  // Wheel.
  const inp_MouseState& m = inp_state.mouse;
  // Both directions in one frame cancel out, and the wheel does not scroll while an input has the
  // focus.
  if ((m.wheelup != 0) != (m.wheeldown != 0) && !d2_FocusInput) {
    if (d2_t* s = d2_GetWin(d2_ScrollableWindow))
      if (s->scrollstep) d2_ScrollWindow(0, m.wheelup ? -s->scrollstep : s->scrollstep, s->index);
  }
}

}  // namespace

// ---- interface -----------------------------------------------------------------------------

int d2_WindowAt(int x, int y) {
  // The result is kept here as well as returned, because the hit test and d2_HandleMouse go on
  // using it.
  g_window_under = -1;
  if (!d2_zorder) return -1;
  for (int i = ZTop(); i >= 0; --i) {
    const d2_obj_t* o = d2_zorder[i];
    if (WindowObjHolds(o, x, y)) {
      g_window_under = static_cast<int>(o->sub);
      break;
    }
  }
  return g_window_under;
}

int d2_HitTest(int x, int y) {
  d2_HoverObj = -1;
  d2_FirstHoverObj = -1;
  d2_ScrollableWindow = -1;
  g_tex_hit = 0;
  d2_WindowAt(x, y);
  if (!d2_zorder || !d2_Obj) return -1;
  const int top = ZTop();
  // Windows without a scroll step are passed over, so the wheel over a plain window reaches a
  // scrollable one beneath it.
  for (int i = top; i >= 0; --i) {
    const d2_obj_t* o = d2_zorder[i];
    if (!WindowObjHolds(o, x, y)) continue;
    const d2_t* w = d2_GetWin(static_cast<int>(o->sub));
    if (w && w->scrollstep) {
      d2_ScrollableWindow = w->index;
      break;
    }
  }
  for (int i = top; i >= 0; --i) {
    d2_obj_t* o = d2_zorder[i];
    if (InTextureForm(o) || !InRect(x, y, o->x, o->y, o->w, o->h)) continue;
    int l = o->clip_l, t = o->clip_t, r = o->clip_r, b = o->clip_b;
    if (o->win) {
      const d2_t* w = o->win;
      // The object is cut to its window, and the window in turn to the clip area of its own
      // object: a window from 10 to 110 clipped at 80 gives a right edge of 80.
      l = w->x, t = w->y, r = w->x + w->w, b = w->y + w->h;
      if (const d2_obj_t* wo = LiveObj(w->ownobj)) {
        l = std::max(l, wo->clip_l);
        t = std::max(t, wo->clip_t);
        r = std::min(r, wo->clip_r);
        b = std::min(b, wo->clip_b);
      }
    }
    if (x < l || x > r || y < t || y > b) continue;
    if (o->hidden || !Clickable(o)) continue;
    // A disabled object does not end the search, so an enabled one beneath it can still be hit.
    if (o->disabled) {
      if (d2_FirstHoverObj < 0) d2_FirstHoverObj = o->handle;
      continue;
    }
    TakeHit(o);
    return ReportedId(o);
  }
  // Reached only when no object on the screen took the hit, so screen objects come before those on
  // textures.
  return HitTextureForms(x, y);
}

void d2_HandleMouse(void) {
  if (inp_state.follow) {
    d2_MouseX = inp_state.mouse.x;
    d2_MouseY = inp_state.mouse.y;
  }
  d2_ClickSound = nullptr;
  d2_HoverID = d2_HitTest(d2_MouseX, d2_MouseY);
  UpdateInputFocus();
  // Taken over before UpdateHover, which looks up the scroll buttons through this window.
  d2_HoverWindow = g_window_under;
  d2_ClickIndex = -1;
  if (const d2_t* w = d2_GetWin(d2_HoverWindow))
    for (int k = 0; k < w->objcount; ++k)
      if (w->objects[k] == d2_HoverObj && d2_HoverObj >= 0) {
        d2_ClickIndex = k;
        break;
      }
  UpdateHover();

  d2_obj_t* o = LiveObj(d2_HoverObj);
  if (Pressed()) {
    // Sliders are left out here because UpdateSliderDrag has already handled them.
    if (d2_HoverID != -1 && o && (o->button || o->toggle) && o->type != D2_SLIDER) {
      d2_PressedID = d2_HoverID;
      inp_state.ignorerelease = 1;
      // No form clears the number and an enabled screen form sets it; with a disabled form or a
      // texture form the earlier number stays.
      if (!o->form)
        d2_ClickedForm = -1;
      else if (o->form->enabled && !o->form->texture_form)
        d2_ClickedForm = o->form->number;
      if (o->toggle) {
        o->checked = !o->checked;
        o->lit = o->checked;
        PlayClick(kClickLeft);
      } else {
        PlayClick(d2_HoverID == D2_CANCEL_ID ? kClickRight : kClickLeft);
      }
      for (int g = 0; g < D2_RADIO_GROUPS; ++g) {
        const d2_radio_t& r = d2_Radio[g];
        const int* end = r.member + std::min(r.count, static_cast<int>(D2_RADIO_MEMBERS));
        const int* at = std::find(r.member, end, o->handle);
        // The search ends at the first group that holds the handle, so an object acts in one group
        // at most.
        if (at == end) continue;
        d2_SetRadioGroup(g, static_cast<int>(at - r.member));
        break;
      }
      d2_LastPressedID = d2_PressedID;
    } else {
      d2_PressedID = -1;
    }
    d2_ClickedObj = o;
  } else {
    d2_PressedID = -1;
    d2_ClickedObj = nullptr;
  }
  d2_InputResult = d2_PressedID;
  // d2_ClickedObj is set even for a press on something that is no button, so the id decides
  // whether there is a result.
  d2_InputObject = d2_PressedID != -1 && d2_ClickedObj ? d2_ClickedObj->handle : -1;

  // Mouse areas: only numbers below 32 are reported.
  d2_MouseAreaHover = d2_MouseAreaClick = -1;
  for (int n = 1; n < D2_MOUSE_AREA_REPORTED; ++n) {
    const d2_mousearea_t& a = d2_MouseArea[n];
    if (!a.inuse || !InRect(d2_MouseX, d2_MouseY, a.x, a.y, a.w, a.h)) continue;
    d2_MouseAreaHover = n;
    if (Pressed()) d2_MouseAreaClick = n;
    // Where areas overlap, the lowest number wins.
    break;
  }

  // Scroll bar of a window with arrows.
  if (d2_t* w = d2_GetWin(d2_HoverWindow)) {
    if (Held() && (w->flags & D2W_ARROWS) && d2_MouseX >= w->x + w->w - 12 && d2_MouseX <= w->x + w->w &&
        d2_MouseY >= w->y + 10 && d2_MouseY <= w->y + w->h - 10 &&
        w->h > 24) {  // no bar to follow in a window of 24 pixels or less
      // Maps the bar onto the content height: window y 100, h 224, contenth 1000 and mouse 212
      // give (212 - 100 - 12) * 1000 / 200 + 4 = 504.
      w->scrolly = (d2_MouseY - w->y - 12) * w->contenth / (w->h - 24) + 4;
      // Lines of the window's own font.
      const int prev = d2_Font.entry;
      if (w->font >= 0) d2_SetFont(w->font);
      const int lh = d2_Font.line_height;
      if (prev >= 0 && prev != d2_Font.entry) d2_SetFont(prev);
      if (lh > 0) {
        w->firstline = std::clamp(w->scrolly / lh, 0, D2_LINE_STARTS - 1);
        w->firstlineofs = w->linestart[w->firstline];
      }
    }
  }
}

void d2_SetInputFocus(int handle) {
  d2_input_t* in = InputOf(LiveObj(handle));
  if (!in) return;
  Focus(in);
  // This rule needs a maximum of 0 and the one below a maximum other than 0, so they cannot both
  // act.
  AllRule(in);
  // A number with a maximum starts at 1.
  if ((in->flags & D2I_NUMBER) && in->max != 0) {
    in->value = 1;
    WriteNumber(in);
  }
  CaretFor(in);
}

void d2_ClearInputFocus(void) {
  // The caret stays open here; the next d2_HandleMouse finds no focused input and closes it, and
  // ends a drag that is still running.
  SetLit(d2_FocusInput, 0);
  d2_FocusInput = nullptr;
  g_focus_index = -1;
}

void d2_UpdateRadioGroup(int group) {
  if (group < 0 || group >= D2_RADIO_GROUPS) return;
  d2_radio_t& r = d2_Radio[group];
  const int count = std::min(r.count, static_cast<int>(D2_RADIO_MEMBERS));
  if (count <= 0) return;
  int sel = r.selected;
  const int old = sel;
  bool mouse_selects = false;
  // After a choice by key or wheel, a mouse still at the remembered point is ignored, or the
  // member under it would take the selection back at once.
  if ((d2_MouseX != g_radio_key_x || d2_MouseY != g_radio_key_y) && !d2_FocusInput) {
    for (int i = 0; i < count; ++i)
      if (r.member[i] == d2_HoverObj && d2_HoverObj >= 0) {
        // Pointing at a member is enough to select it, unless bit 1 of the flags asks for a
        // released button.
        if (!(r.flags & 1) || inp_state.mouse.lreleased) {
          sel = i;
          mouse_selects = true;
        }
        break;
      }
  }
  const inp_MouseState& m = inp_state.mouse;
  // A scrollable window under the mouse has first claim on the wheel.
  const bool no_scroll = d2_ScrollableWindow < 0;
  const bool wheel_up = m.wheelup && !m.wheeldown && no_scroll;
  const bool wheel_down = m.wheeldown && !m.wheelup && no_scroll;
  int move = 0;
  if (inp_state.lastkey == kKeyUp || wheel_up) move = -1;
  if (inp_state.lastkey == kKeyDown || wheel_down) move = 1;
  if (move) {
    // Wraps at both ends: of 4 members, down from 3 gives 0 and up from 0 gives 3. With none
    // selected, down starts at the first and up at the last.
    sel = sel < 0 ? (move > 0 ? 0 : count - 1) : ((sel + move) % count + count) % count;
    mouse_selects = false;
    g_radio_key_x = d2_MouseX;
    g_radio_key_y = d2_MouseY;
    const bool by_key = inp_state.lastkey == kKeyUp || inp_state.lastkey == kKeyDown;
    if (!by_key) {
      if (const d2_obj_t* o = LiveObj(r.member[sel])) {
        // The wheel moves the mouse onto the new member, and the remembered point follows, so this
        // jump does not count as a movement by the user.
        g_radio_key_x = o->x + o->w / 2;
        g_radio_key_y = o->y + o->h / 2;
        inp_SetMousePos(g_radio_key_x, g_radio_key_y);
      }
    }
  }
  // Skipped only when the mouse points at the member that is already selected.
  if (sel != old || !mouse_selects) d2_SetRadioGroup(group, sel);
  // Return acts as a press on the selected member and overwrites the result of d2_HandleMouse, so
  // this function has to run after it. The key is cleared so that it counts once.
  if (inp_state.lastkey == kKeyReturn && sel >= 0 && sel < count) {
    if (d2_obj_t* o = LiveObj(r.member[sel])) {
      inp_state.lastkey = 0;
      inp_state.mouse.lpressed = 1;
      d2_HoverObj = o->handle;
      d2_PressedID = ReportedId(o);
      d2_ClickedObj = o;
      d2_InputResult = d2_PressedID;
      d2_InputObject = o->handle;
      d2_LastPressedID = d2_PressedID;
    }
  }
  if (sel < 0) d2_SetRadioGroup(group, -1);
}

void d2_SetCursorText(const char* text) {
  // Reads at most one byte less than the buffer holds, which leaves room for the zero. Null or
  // empty text clears the cursor text.
  const size_t n = text ? strnlen(text, D2_CURSOR_TEXT - 1) : 0;
  if (n) std::memcpy(d2_CursorText, text, n);
  d2_CursorText[n] = 0;
}

void d2_DrawCursorText(int font) {
  if (!d2_CursorText[0] || !d2_CursorTextOn) return;
  const int prev = d2_Font.entry;
  // A negative font draws with the current one, and then there is nothing to restore.
  if (font >= 0) d2_SetFont(font);
  d2_DrawTextBox(d2_MouseX - 54, d2_MouseY + 52, 160, 96, d2_ScreenSurf, d2_CursorText,
                 D2T_CENTER | D2T_BOX | D2T_BOX_ONSCREEN);
  if (font >= 0 && prev >= 0) d2_SetFont(prev);
}

int d2_AddMouseArea(int x, int y, int w, int h, int value) {
  // The lowest free number, so that no area in use is taken over.
  for (int n = 1; n < D2_MOUSE_AREAS; ++n) {
    d2_mousearea_t& a = d2_MouseArea[n];
    if (a.inuse) continue;
    a = d2_mousearea_t{x, y, w, h, value, 1};
    ++d2_MouseAreaCount;
    return n;
  }
  // Numbers start at 1, so 0 tells the caller that the table is full.
  return 0;
}

void d2_RemoveMouseArea(int number) {
  // The test for use keeps the count right when a number is removed twice.
  if (number < 1 || number >= D2_MOUSE_AREAS || !d2_MouseArea[number].inuse) return;
  d2_MouseArea[number] = d2_mousearea_t{};
  --d2_MouseAreaCount;
}

void d2_SetMouseCursor(int, int entry) {
  CloseCursorAnim();
  // An entry of 0 or less just stops the running animation.
  if (entry <= 0 || entry >= d2_Gfx.count) return;
  void* data = d2_GetObjData(entry);
  const int v = d2_VariantIndex(&d2_Gfx, entry, d2_ResClass);
  // Types from D2_TYPE_RAW up hold raw bytes, which must not be treated as a shape bank.
  if (!data || v < 0 || d2_Gfx.obj[v].type >= D2_TYPE_RAW) return;
  const int slot = shp_OpenAnim(d2_MouseX, d2_MouseY, static_cast<shp_t*>(data), 0);
  if (slot < 0 || slot >= SHP_MAX_ANIMS) return;
  d2_CursorAnim = slot;
  // The bank stays loaded while the cursor runs it.
  d2_AddRefcount(entry);
  // Set together with the reference, after every early return, so CloseCursorAnim gives back
  // exactly what was taken.
  g_cursor_anim_entry = entry;
}

void d2_OpenMouseCursor(void) {
  // Releases the surfaces of an earlier call, whose pointers would be overwritten below.
  d2_CloseMouseCursor();
  const int sides[8] = {64, 128, 128, 128, 128, 128, 128, 256};
  for (int i = 0; i < 8; ++i) {
    gfx_surf_t t{};
    t.w = t.h = sides[i];
    t.depth = 32;
    g_cursor_surf[i] = gfx_CreateSurface(&t, 0);
  }
  d2_ClearCursorItems();
}

void d2_CloseMouseCursor(void) {
  for (gfx_surf_t*& s : g_cursor_surf) {
    if (s) gfx_DeleteSurface(s);
    s = nullptr;
  }
  CloseCursorAnim();
  // Forgotten along with the looked-up flag, so the next draw takes the entry from the symbol
  // table again.
  g_cursor_entry = -1;
  g_cursor_looked_up = 0;
}

void d2_DrawMouseCursor(int dx, int dy) {
  if (d2_CursorHidden) return;
  if (!g_cursor_looked_up && d2_GfxOpened) {
    g_cursor_looked_up = 1;
    g_cursor_entry = d2_Sym[D2_SYM_MOUSE_CURSOR];
  }
  const shp_t* cursor_bank = nullptr;
  if (g_cursor_entry >= 0 && g_cursor_entry < d2_Gfx.count) {
    const int v = d2_VariantIndex(&d2_Gfx, g_cursor_entry, d2_ResClass);
    if (v >= 0 && d2_Gfx.obj[v].type < D2_TYPE_RAW)
      cursor_bank = static_cast<const shp_t*>(d2_GetObjData(g_cursor_entry));
  }
  const int held = Held() ? 1 : 0;
  // While the left button is held, the cursor sits one pixel further left and down.
  const int x = d2_MouseX + dx - held, y = d2_MouseY + dy + held;
  // A running animation takes the place of the plain cursor shape.
  if (d2_CursorAnim >= 0 && d2_CursorAnim < SHP_MAX_ANIMS && shp_Anims[d2_CursorAnim].bank) {
    shp_Anims[d2_CursorAnim].x = static_cast<int16_t>(x);
    shp_Anims[d2_CursorAnim].y = static_cast<int16_t>(y);
    shp_DrawAnim(d2_CursorAnim, d2_ScreenSurf);
  } else if (cursor_bank && d2_CursorKind >= 0 && d2_CursorKind < cursor_bank->count) {
    shp_ShowShapeFromBank(x, y, d2_ScreenSurf, cursor_bank, d2_CursorKind);
  }
  // Carried goods to the right of the cursor, three to a row.
  const int bank_w = cursor_bank ? cursor_bank->cell_w : 32;
  const int line = d2_Font.line_height > 0 ? d2_Font.line_height : 24;
  int i = 0;
  for (const d2_cursoritem_t& c : d2_CursorItems) {
    if (c.id == -1) continue;
    // With a line height of 24 the fifth item (i = 4) lands 26 pixels right and 50 down from the
    // first. Items that cannot be drawn still keep their place.
    const int ix = x + bank_w + (i % 3) * 26, iy = y + (i / 3) * (line + 26);
    ++i;
    if (c.id < 0 || c.id >= d2_Gfx.count) continue;
    const int v = d2_VariantIndex(&d2_Gfx, c.id, d2_ResClass);
    if (v < 0 || d2_Gfx.obj[v].type >= D2_TYPE_RAW) continue;
    const shp_t* bank = static_cast<const shp_t*>(d2_GetObjData(c.id));
    // d2_SubImageNr belongs to the d2_GetObjData call just before; another such call in between
    // would change it.
    if (bank) shp_ShowShapeScaled(ix, iy, d2_ScreenSurf, bank, d2_SubImageNr, 0.5f);
    char buf[64];
    if (c.id >= 206 && c.id <= 936 && c.amount == -1) {
      const char* t = txt_GetText(212);
      std::snprintf(buf, sizeof buf, "%s", t ? t : "");
    } else {
      std::snprintf(buf, sizeof buf, "%i", c.amount);
    }
    const int prev = d2_Font.entry;
    const int small = d2_Sym[D2_SYM_FONT] >= 0 ? d2_Sym[D2_SYM_FONT] + 1 : -1;
    if (small >= 0) d2_SetFont(small);
    const int tw = d2_GetTextWidth(buf, small);
    // Centres the text in a box 40 wide that starts 8 pixels left of the picture: a width of 20
    // starts at ix + 2.
    d2_DrawText(ix - 8 + (40 - tw) / 2, iy + 24, d2_ScreenSurf, buf, 0);
    if (small >= 0 && prev >= 0) d2_SetFont(prev);
  }
}

void d2_ResetInputState(void) {
  // Comes first so that mouse limits narrowed by a running drag are given back.
  EndDrag();
  d2_MouseAreaHover = d2_MouseAreaClick = -1;
  d2_HoverObj = d2_FirstHoverObj = d2_HoverID = -1;
  d2_HoverWindow = d2_ScrollableWindow = d2_ClickIndex = -1;
  d2_PressedID = d2_LastPressedID = d2_RightHoldID = -1;
  d2_ClickedObj = nullptr;
  d2_ClickedForm = -1;
  d2_InputResult = d2_InputObject = -1;
  d2_ClickSound = nullptr;
  d2_CursorText[0] = 0;
  // Still reads the focused input, so that input must be valid when this is called.
  if (d2_FocusInput) SetLit(d2_FocusInput, 0);
  d2_FocusInput = nullptr;
  g_focus_index = -1;
  g_press_taken = 0;
  g_last_hover_id = -1;
  g_tex_hit = 0;
  // A point far off the screen, so that the next mouse position counts as moved and can select a
  // radio member.
  g_radio_key_x = g_radio_key_y = -100000;
  CloseCaret();
}
