// The scenes of uiview, each built with the creators of the 2D layer on the
// sample catalogue.
#include "uiview_scenes.h"

#include <cstdio>
#include <cstring>

#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d2_text.h"
#include "inp.h"
#include "tb.h"

namespace {

int Entry(const char* name, std::string* why) {
  const int e = d2_FindObjID(name);
  if (e < 0 && why->empty()) *why = std::string("no catalogue entry ") + name;
  return e;
}

d2_obj_t* Obj(int handle) { return d2_GetObj(handle); }

void Tip(int handle, const char* text, int flags) {
  d2_obj_t* o = Obj(handle);
  if (!o) return;
  std::snprintf(o->tooltip, sizeof o->tooltip, "%s", text);
  o->flags |= flags;
  o->button = 1;  // only clickable objects are hovered
}

void Label(int x, int y, const char* text, int window) { d2_ShowTxtInWin(x, y, text, window); }

// Mouse at (x, y) for the whole scene.
void MouseAt(uiv_Scene* s, int x, int y) { s->steps.push_back({0, x, y, 0, 0}); }

// The centre of an object on the screen.
void MouseOn(uiv_Scene* s, int handle) {
  if (const d2_obj_t* o = Obj(handle)) MouseAt(s, o->x + o->w / 2, o->y + o->h / 2);
}

int Window(int x, int y, int w, int h, int flags, int parent = -1) {
  return parent < 0 ? d2_OpenWindow(x, y, w, h, flags) : d2_OpenWindowInWin(x, y, w, h, flags, parent);
}

// ---- scenes ---------------------------------------------------------------------------

// The two standard borders (one with corner marks), a border bank of its
// own kind, and a tiled pattern.
bool Borders(uiv_Scene* s, std::string* why) {
  const int perga = d2_Sym[D2_SYM_WIN_BORDER_PERGA];
  const int frame = Entry("_RAHMEN_STANDARD", why);
  const int tile = Entry("_PERGAMENT_TILE", why);
  if (perga < 0 || frame < 0 || tile < 0) return false;
  const int a = Window(40, 40, 320, 200, D2W_BORDER | D2W_TRANSLUCENT);
  const int b = Window(440, 40, 320, 200, D2W_BORDER | D2W_CORNERS | D2W_BLACK);
  const int c = Window(40, 320, 320, 200, D2W_BORDER | D2W_BLACK);
  const int d = Window(440, 320, 320, 200, D2W_BORDER);
  if (a < 0 || b < 0 || c < 0 || d < 0) return *why = "a window did not open", false;
  d2_Win[b].border = perga;
  d2_Win[c].border = frame;
  d2_Win[d].pattern = tile;
  Label(20, 20, "_WIN_BORDER, translucent", a);
  Label(20, 20, "_WIN_BORDER_PERGA, corners", b);
  Label(20, 20, "_RAHMEN_STANDARD", c);
  Label(20, 20, "pattern _PERGAMENT_TILE", d);
  MouseAt(s, 790, 590);
  return true;
}

// Text buttons: one under the mouse (lit), one not, one dimmed; a toggle
// that is checked.
bool Buttons(uiv_Scene* s, std::string* why) {
  const int tb = Entry("_TEXTBUTTON", why);
  if (tb < 0) return false;
  const int w = Window(150, 100, 500, 400, D2W_BORDER | D2W_TRANSLUCENT);
  if (w < 0) return *why = "no window", false;
  const int lit = d2_OpenTextButtonInWin(40, 40, tb, "Lit button", w);
  const int unlit = d2_OpenTextButtonInWin(40, 100, tb, "Unlit button", w);
  const int dim = d2_OpenTextButtonInWin(40, 160, tb, "Dimmed", w);
  const int tog = d2_OpenTextButtonInWin(40, 220, tb, "Checked toggle", w);
  if (lit < 0 || unlit < 0 || dim < 0 || tog < 0) return *why = "a text button did not open", false;
  Obj(dim)->dimmed = 1;
  d2_obj_t* t = Obj(tog);
  t->button = 0;
  t->toggle = 1;
  t->checked = 1;
  t->flags &= ~D2O_HOVER;
  MouseOn(s, lit);
  return true;
}

// A slider with the colour ramp, a plain one with its range and title, one
// with a second value, and a picture with a progress fill of one half.
bool Sliders(uiv_Scene* s, std::string* why) {
  const int bank = Entry("_SLIDER_114", why);
  const int pic = Entry("_WAPPEN", why);
  if (bank < 0 || pic < 0) return false;
  const int w = Window(100, 80, 600, 440, D2W_BORDER | D2W_BLACK);
  if (w < 0) return *why = "no window", false;
  const int ramp = d2_OpenSliderInWin(60, 60, 200, 0, 100, bank, D2S_HORIZONTAL | D2S_RAMP, w);
  const int bar = d2_OpenSliderInWin(60, 300, 200, 0, 100, bank, D2S_HORIZONTAL | D2S_RAMP | D2S_BAR, w);
  const int bar2 = d2_OpenSliderInWin(60, 360, 200, 0, 100, bank, D2S_HORIZONTAL | D2S_RAMP | D2S_BAR, w);
  const int plain = d2_OpenSliderInWin(60, 140, 200, 0, 100, bank, D2S_HORIZONTAL | D2S_MINMAX, w);
  const int second = d2_OpenSliderInWin(60, 220, 200, 0, 100, bank, D2S_HORIZONTAL | D2S_SECOND, w);
  const int fill = d2_OpenObjInWin(400, 100, pic + 3, w);
  const int full = d2_OpenObjInWin(460, 100, pic + 3, w);
  if (ramp < 0 || bar < 0 || bar2 < 0 || plain < 0 || second < 0 || fill < 0 || full < 0)
    return *why = "an object did not open", false;
  d2_SetObjValue(ramp, 0, 100, 60);
  d2_SetObjValue(bar, 0, 100, 40);
  d2_SetObjValue(bar2, 0, 100, 90);
  d2_SetObjValue(plain, 0, 100, 30);
  d2_SetSliderTitle(plain, "Title");
  d2_SetObjValue(second, 0, 100, 25, 70);
  Obj(fill)->fill = 0.5f;
  Obj(full)->fill = 1.0f;
  Label(60, 30, "0x400 ramp at 60", w);
  Label(60, 270, "0x400 ramp without track (0x08) at 40 and 90", w);
  Label(400, 60, "fill 0.5 and 1", w);
  MouseAt(s, 790, 590);
  return true;
}

// Tooltips of pictures under the mouse: above (the default) or below.
bool Tooltip(uiv_Scene* s, std::string* why, bool below) {
  const int pic = Entry("_WAPPEN", why);
  if (pic < 0) return false;
  const int w = Window(150, 150, 500, 300, D2W_BORDER | D2W_TRANSLUCENT);
  if (w < 0) return *why = "no window", false;
  const int a = d2_OpenObjInWin(100, 120, pic + 1, w);
  const int b = d2_OpenObjInWin(300, 120, pic + 2, w);
  if (a < 0 || b < 0) return *why = "a picture did not open", false;
  Tip(a, below ? "Tooltip below" : "Tooltip above", below ? D2O_TIP_BELOW : D2O_TIP_DARK | D2O_HOVER_BOX);
  Tip(b, "Not hovered", 0);
  Label(20, 20, below ? "tooltip below (0x04)" : "tooltip above, dark box and hover box (0x08, 0x20)", w);
  // The cursor's tip on the picture's bottom-right pixel, clear of the text.
  const d2_obj_t* o = Obj(a);
  MouseAt(s, o->x + o->w - 1, o->y + o->h - 1);
  return true;
}

// Windows in windows, each scrolled and partly outside its parent: every
// object is clipped to all of its enclosing windows.
bool Nested(uiv_Scene* s, std::string* why) {
  const int tb = Entry("_TEXTBUTTON", why);
  const int pic = Entry("_WAPPEN", why);
  if (tb < 0 || pic < 0) return false;
  const int outer = Window(60, 60, 560, 440, D2W_BORDER | D2W_BLACK);
  if (outer < 0) return *why = "no window", false;
  const int mid = Window(100, 80, 380, 300, D2W_BORDER | D2W_TRANSLUCENT, outer);
  if (mid < 0) return *why = "no child window", false;
  const int inner = Window(180, 120, 320, 260, D2W_BORDER, mid);
  if (inner < 0) return *why = "no grandchild window", false;
  Label(10, 10, "outer", outer);
  Label(10, 10, "child, scrolled 30", mid);
  Label(10, 10, "grandchild, scrolled 20", inner);
  for (int k = 0; k < 6; k++) {
    d2_OpenTextButtonInWin(20, 40 + 60 * k, tb, "In the grandchild", inner);
    d2_OpenObjInWin(250, 40 + 60 * k, pic + 1 + k, inner);
  }
  for (int k = 0; k < 5; k++) d2_OpenTextButtonInWin(10, 40 + 70 * k, tb, "In the child", mid);
  d2_Win[mid].scrollstep = 10;
  d2_Win[inner].scrollstep = 10;
  d2_ScrollWindow(0, 30, mid);
  d2_ScrollWindow(0, 20, inner);
  s->frames = 12;  // the scroll steps in
  MouseAt(s, 790, 590);
  return true;
}

// A window text with a headline, a justified paragraph, a text button, a
// picture, a number field and a text field inside the text, and colours.
bool Markup(uiv_Scene* s, std::string* why) {
  const int pic = Entry("_WAPPEN", why);
  if (pic < 0) return false;
  const int w = Window(60, 40, 680, 520, D2W_BORDER | D2W_BLACK | D2W_TEXT);
  if (w < 0) return *why = "no window", false;
  d2_t* win = &d2_Win[w];
  if (!win->txt) return *why = "the window has no text buffer", false;
  win->inset_l = win->inset_r = win->inset_t = win->inset_b = 16;
  for (intptr_t& slot : win->inl) slot = -1;
  win->inl[0] = -1;                                  // %ia: a text button is made
  win->inl[1] = pic + 4;                             // %ii: that picture
  win->inl[2] = -1;                                  // %m: a number field is made
  win->inl[3] = d2_MakeTextRef("Hans Mustermann");  // %t: a text field with that text
  const char* text =
      "%Z %[ Markup %] $N "
      "%B This paragraph is justified: every line but the last one ends exactly at the right margin, "
      "so the gaps between its words grow a little. The window text is laid out word by word, and "
      "long words such as Handels~gesellschaft may be hyphenated at their marks. $N "
      "%L A button %ia[Press] in the text, $N "
      "a picture %ii in the text and a number field %m on one line. $N "
      "A text field: %t $N "
      "%0FFRed %1FFgreen %2FFblue %3FFyellow %9FFand normal again. "
      "%1F A smaller font %0F and back.";
  std::snprintf(win->txt, D2_WIN_TEXT, "%s", text);
  s->frames = 4;
  MouseAt(s, 790, 590);
  return true;
}

// The mouse cursor carrying goods.
bool Cursor(uiv_Scene* s, std::string* why) {
  const int goods = Entry("_WAREN", why);
  if (goods < 0) return false;
  const int w = Window(150, 150, 500, 300, D2W_BORDER | D2W_TRANSLUCENT);
  if (w < 0) return *why = "no window", false;
  Label(20, 20, "the cursor with three goods", w);
  d2_ClearCursorItems();
  d2_AddCursorItem(goods + 5, 3);
  d2_AddCursorItem(goods + 12, 25);
  d2_AddCursorItem(goods + 40, 1);
  MouseAt(s, 400, 300);
  return true;
}

// The border scene under a black fade, half way in.
bool Fade(uiv_Scene* s, std::string* why) {
  if (!Borders(s, why)) return false;
  if (!d2_OpenFade(0, 0, d2_ScreenWidth, d2_ScreenHeight, "BLACK", 90, D2F_IN))
    return *why = "the fade did not open", false;
  s->frames = 45;  // one tick a frame: 45 of 90 ticks
  return true;
}

// A paintbox window: lines with the three pens, a Bresenham fan and a
// cleared rectangle.
bool Paintbox(uiv_Scene* s, std::string* why) {
  const int w = Window(100, 100, 600, 400, D2W_BORDER | D2W_PAINTBOX);
  if (w < 0) return *why = "no paintbox window", false;
  const int saved = d2_CurrentWin;
  d2_CurrentWin = w;
  d2_CurWin = &d2_Win[w];
  for (int pen = 0; pen <= 2; pen++) {
    d2_PenWidth = static_cast<uint8_t>(pen);
    d2_DrawLine(40, 40 + 30 * pen, 260, 40 + 30 * pen, 255, 220, 0);  // horizontal
    d2_DrawLine(300 + 30 * pen, 40, 300 + 30 * pen, 160, 0, 220, 255);  // vertical
    d2_Plot(440 + 40 * pen, 60, 255, 255, 255);
  }
  d2_PenWidth = 0;
  for (int k = 0; k <= 8; k++) {
    d2_DrawLine(150, 350, 150 + 25 * k, 200, 220, 60, 60);  // steep to flat
    d2_DrawLine(450, 350, 300 + 25 * k, 200 + 10 * k, 60, 220, 60);
  }
  d2_ClearPaintboxRect(180, 250, 60, 40);
  d2_ClearPaintboxRect(420, 300, 400, 400);  // cut at the paintbox's edge
  d2_PenWidth = 2;
  d2_Plot(1, 200, 255, 255, 255);  // too near the edge for pen 2: not drawn
  d2_PenWidth = 0;
  d2_CurrentWin = saved;
  d2_CurWin = d2_GetWin(saved);
  MouseAt(s, 790, 590);
  return true;
}

// Number fields (plain, weight, pieces), a text field and an icon input.
bool Inputs(uiv_Scene* s, std::string* why) {
  const int icon = Entry("_WAPPEN", why);
  if (icon < 0) return false;
  const int w = Window(150, 100, 500, 400, D2W_BORDER | D2W_TRANSLUCENT);
  if (w < 0) return *why = "no window", false;
  struct Field {
    int y, flags, max, value;
    const char* label;
  };
  const Field fields[] = {
      {40, D2I_NUMBER, 9999, 1234, "number, maximum 9999"},
      {80, D2I_NUMBER | D2I_WEIGHT, 9999999, 1500000, "weight 1500000 g"},
      {120, D2I_NUMBER | D2I_WEIGHT, 9999999, 2500, "weight 2500 g"},
      {160, D2I_NUMBER | D2I_WEIGHT, 9999999, 999, "weight 999 g"},
      {200, D2I_NUMBER | D2I_PIECES, 999, 12, "pieces"},
  };
  for (const Field& f : fields) {
    const int h = d2_OpenInputFieldInWin(270, f.y, 0, 16, f.flags, w);
    if (h < 0) return *why = "a number field did not open", false;
    d2_SetObjValue(h, 0, f.max, f.value);
    Label(20, f.y, f.label, w);
  }
  const int text = d2_OpenInputFieldInWin(270, 240, 160, 16, D2I_TEXT, w);
  if (text < 0) return *why = "the text field did not open", false;
  d2_SetObjValue(text, "Zarne");
  Label(20, 240, "text field", w);
  const int ic = d2_OpenInputIconInWin(270, 290, icon + 6, D2I_NUMBER, w);
  if (ic < 0) return *why = "the icon input did not open", false;
  d2_SetObjValue(ic, 0, 99, 42);
  Label(20, 290, "icon input", w);
  MouseAt(s, 790, 590);
  return true;
}

bool Panel(uiv_Scene* s, std::string* why) {
  if (d2_LoadForm(0, 0, "test\\panel") < 0) return *why = "no form test\\panel", false;
  MouseAt(s, 790, 590);
  return true;
}

struct Named {
  const char* name;
  bool (*build)(uiv_Scene*, std::string*);
};

const Named kScenes[] = {
    {"borders", Borders},
    {"buttons", Buttons},
    {"sliders", Sliders},
    {"tooltip_above", [](uiv_Scene* s, std::string* why) { return Tooltip(s, why, false); }},
    {"tooltip_below", [](uiv_Scene* s, std::string* why) { return Tooltip(s, why, true); }},
    {"nested", Nested},
    {"markup", Markup},
    {"cursor", Cursor},
    {"fade", Fade},
    {"panel", Panel},
    {"paintbox", Paintbox},
    {"inputs", Inputs},
};

}  // namespace

std::vector<std::string> uiv_SceneNames(void) {
  std::vector<std::string> v;
  for (const Named& n : kScenes) v.emplace_back(n.name);
  return v;
}

bool uiv_BuildScene(const std::string& name, uiv_Scene* scene, std::string* why) {
  for (const Named& n : kScenes)
    if (name == n.name) return n.build(scene, why);
  *why = "unknown scene (see --list)";
  return false;
}

void uiv_StepInput(uiv_Scene* scene, int f) {
  inp_state.lastkey = 0;
  inp_state.mouse.lpressed = inp_state.mouse.lreleased = 0;
  for (const uiv_Step& st : scene->steps) {
    if (st.frame > f) break;
    inp_state.mouse.x = static_cast<int16_t>(st.x);
    inp_state.mouse.y = static_cast<int16_t>(st.y);
    inp_state.mouse.ldown = static_cast<uint32_t>(st.left);
    if (st.frame == f) inp_state.lastkey = st.key;
  }
}

void uiv_FreeScene(uiv_Scene* scene) {
  d2_CloseFades();
  d2_ClearCursorItems();
  scene->steps.clear();
}
