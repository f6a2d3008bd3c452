// Status texts and the status line, the building blocks of panel windows
// and the drag selection of characters.
#include "sv_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d3.h"
#include "d3t.h"
#include "d8_vesa.h"
#include "err.h"
#include "gm.h"
#include "shp.h"
#include "tb.h"

// Ties scene objects to hover texts, keeps one timed status line, opens the standard pieces of
// panel windows and tracks the rectangle that selects characters. A status text goes in by object
// name and comes out by object pointer. The drag selection runs from sv_BeginDragSelect through
// repeated updates to sv_EndDragSelect; its corners live in sv_DragSelect, while the characters
// are reached through sv_PanelHook, whose entries may be null and are tested before use.
sv_StatusTextT StatusText[SV_STATUS_SLOTS];
sv_PanelHooks sv_PanelHook;
sv_DragSelectT sv_DragSelect;
int sv_MainTabGfx = -1;
int (*sv_CurrentBuildingProt)(void);
void (*sv_SkillValues)(const Spieler* person, int skill, int* current, int* base);

namespace {

char g_line[SV_STATUS_LINE];
uint32_t g_line_tick;

void Report(const char* format, const char* name) {
  char text[160];
  std::snprintf(text, sizeof text, format, name);
  err_Message(text);
}

void* FindObject(const char* name) {
  if (sv_PanelHook.find_object) return sv_PanelHook.find_object(name);
  return d3t_FindObjectByName(name, 2);  // the whole universe, hidden objects too
}

// A null object is accepted, which lets UnregisterStatusTexts pass its free slots through here as
// well.
void Mark(void* object, int mark) {
  if (object && sv_PanelHook.set_status_mark) sv_PanelHook.set_status_mark(object, mark);
}

// Cuts src to size - 1 characters and sets the zero itself, so a null src gives an empty string.
// The size must be at least 1, or size - 1 would wrap.
void Copy(char* dst, size_t size, const char* src) {
  const size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

// The standard font and the fonts after it, by letter from 'A'.
int FontLetter(char letter) {
  // Without a standard font the result is -1; otherwise 'A' gives the base, 'B' base + 1 and 'C'
  // base + 2.
  const int base = d2_Sym[D2_SYM_FONT];
  return base < 0 ? -1 : base + (letter - 'A');
}

}  // namespace

// ---- status texts ----------------------------------------------------------

void* RegisterStatusText(const char* name, const char* text, int value) {
  if (!name) return nullptr;
  // Names are compared in occupied slots only, because a freed slot still holds its old name. The
  // mark is set again for a known object.
  for (sv_StatusTextT& s : StatusText)
    if (s.object && std::strcmp(s.name, name) == 0) {
      Mark(s.object, 1);
      return s.object;
    }
  sv_StatusTextT* slot = nullptr;
  for (sv_StatusTextT& s : StatusText)
    if (!s.object) {
      slot = &s;
      break;
    }
  if (!slot) {
    Report("RegisterStatusText(): Too many Objects:%s", name);
    return nullptr;
  }
  // The search comes before any write to the slot, so an unknown name leaves the slot free.
  void* object = FindObject(name);
  if (!object) {
    Report("RegisterStatusText(): Object not found: %s", name);
    return nullptr;
  }
  slot->object = object;
  slot->value = value;
  Copy(slot->text, sizeof slot->text, text);
  Copy(slot->name, sizeof slot->name, name);
  Mark(object, 1);
  return object;
}

void ResetStatusTexts(void) {
  // Reads no object, so it also works when the scene has already gone; the marks of objects that
  // still exist stay set.
  for (sv_StatusTextT& s : StatusText) s.object = nullptr;
}

void UnregisterStatusTexts(void) {
  for (sv_StatusTextT& s : StatusText) {
    Mark(s.object, 0);
    s.object = nullptr;
  }
}

const sv_StatusTextT* sv_GetStatusText(const void* object) {
  if (!object) return nullptr;
  for (const sv_StatusTextT& s : StatusText)
    if (s.object == object) return &s;
  return nullptr;
}

void sv_SetStatusLine(const char* text) {
  Copy(g_line, sizeof g_line, text);
  g_line_tick = tb_Ticks.load();
}

const char* sv_GetStatusLine(void) {
  // The unsigned difference stays right when the tick counter wraps: set at 0xFFFFFFF0 and read at
  // 0x10, the age is 32 ticks and the text still shows. An expired line is emptied here, on
  // reading.
  if (g_line[0] && tb_Ticks.load() - g_line_tick >= static_cast<uint32_t>(SV_STATUS_LINE_TICKS)) g_line[0] = 0;
  return g_line;
}

// ---- panel building blocks ---------------------------------------------------

int sv_AddButtonRow(int window, int y, int* out, int count, const char* const* texts) {
  const d2_t* w = d2_GetWin(window);
  if (!w || count <= 0 || !texts) return 0;
  int width = 0;
  // The widest text decides for the whole row, so it must be known before the first button is
  // opened.
  for (int i = 0; i < count; ++i) width = std::max(width, d2_TextWidth(texts[i] ? texts[i] : "", w->font));
  width += 32;
  const int slot = w->w / (count + 1);
  const int step = width + 8;
  // Used when the even spacing would make buttons overlap: they are packed with gaps of 8, and the
  // - 8 drops the gap after the last one. Three buttons of 132 in a window of 440 have a slot of
  // 110, so they start at 14, 154 and 294.
  const int packed_left = (w->w - (count * step - 8)) / 2;
  for (int i = 0; i < count; ++i) {
    // With room enough, button centres sit on multiples of slot. Three buttons of 132 in a window
    // of 600 give slot 150 and left edges 84, 234 and 384.
    const int x = slot >= width ? slot * (i + 1) - width / 2 : packed_left + i * step;
    const int h = d2_OpenTextButtonInWin(x, y, D2_TEXTBUTTON_ID, texts[i] ? texts[i] : "", window);
    if (h >= 0) {
      d2_SetObjFont(h, FontLetter('B'));
      d2_SetObjWidth(h, width);
    }
    // A button that could not be opened leaves its negative handle in out; the returned count
    // includes it.
    if (out) out[i] = h;
  }
  return count;
}

void sv_AddPanelHeader(int window, int tab, int building_gfx) {
  d2_t* w = d2_GetWin(window);
  if (!w) return;
  // A negative prototype means no building, and the pictures below then fall back to fixed
  // graphics.
  const int prot = sv_CurrentBuildingProt ? sv_CurrentBuildingProt() : -1;
  d2_OpenObjInWin(599, 9, 1221, window);
  d2_OpenObjInWin(11, 9, building_gfx ? building_gfx : (prot >= 0 ? prot + 1010 : 1221), window);
  const bool main_tab = tab == sv_MainTabGfx;
  if (prot < 0) {
    d2_OpenObjInWin(599, 9, 1039, window);
  } else if (main_tab) {
    d2_OpenObjInWin(491, 9, 1221, window);
    d2_OpenObjInWin(491, 9, prot + 1010, window);
  } else {
    d2_OpenObjInWin(599, 9, prot + 1010, window);
  }
  // Both layouts use the four graphics from tab to tab + 3; they differ in where the pieces are
  // placed.
  if (main_tab) {
    d2_OpenObjInWin(0, 0, tab, window);
    d2_OpenObjInWin(0, 67, tab + 2, window);
    d2_OpenObjInWin(503, 67, tab + 3, window);
    d2_OpenObjInWin(0, 424, tab + 1, window);
  } else {
    d2_OpenObjInWin(0, 0, tab, window);
    d2_OpenObjInWin(0, 400, tab + 1, window);
    d2_OpenObjInWin(0, 77, tab + 2, window);
    d2_OpenObjInWin(583, 77, tab + 3, window);
  }
  w->bg_l = w->bg_t = w->bg_r = w->bg_b = 24;
}

// The buttons and the page text belong to window, while the scroll position and step belong to
// target, which may be another window. A window that does not exist yields handles of -1, and the
// result is 1 even then.
int sv_AddSpinControl(int x, int y, int window, int target, int step, int* up, int* down, int* page) {
  d2_t* w = d2_GetWin(window);
  d2_t* c = d2_GetWin(target);
  const int u = w ? d2_OpenObjInWin(x, y, 1211, window) : -1;
  const int d = w ? d2_OpenObjInWin(x, y + 42, 1212, window) : -1;
  int t = w ? d2_ShowTxtInWin(x - 19, y + 25, "", window) : -1;
  if (d2_obj_t* o = d2_GetObj(u); o && o->inuse) o->flags = 3;
  if (d2_obj_t* o = d2_GetObj(d); o && o->inuse) o->flags = 3;
  if (d2_obj_t* o = d2_GetObj(t); o && o->inuse) {
    o->w = 48;
    o->centered = 1;
    o->font = FontLetter('C');
  }
  if (w) {
    w->upbutton = u;
    w->downbutton = d;
    w->pagetext = t;
    w->scrolltarget = target;
  }
  if (c) {
    c->scrolly = 0;
    c->scrollstep = step;
  }
  if (up) *up = u;
  if (down) *down = d;
  if (page) *page = t;
  return 1;
}

void sv_FitWindowToGfx(int window) {
  d2_t* w = d2_GetWin(window);
  // The size comes from the background shape, so that must be set before the call.
  if (!w || !w->bgshape) return;
  d2_SizeWindow(w->bgshape->w, w->bgshape->h, window);
  w->bg_l = 24;
  w->bg_t = 24;
  w->bg_r = 27;
  w->bg_b = 11;
}

namespace {
// Handles hidden by sv_HideFormObjects, kept until they are shown again.
std::vector<int> g_hidden;
}

void sv_HideFormObjects(int hide) {
  if (hide) {
    for (int h = 0; h <= d2_MaxHandle && h < D2_MAX_OBJ; ++h) {
      const d2_obj_t& o = d2_Obj[h];
      // Objects that are hidden already are left out of the list, otherwise showing the form
      // objects again would reveal them too.
      if (!o.inuse || o.hidden || !o.form || !o.form->win_count || !o.form->shown) continue;
      g_hidden.push_back(h);
      d2_ShowObj(h, 0);
    }
  } else {
    for (int h : g_hidden) d2_ShowObj(h, 1);
    g_hidden.clear();
  }
}

// Opens one icon in the current window; its width (0 when it could not be had).
static int Icon(int x, int y, int graphic) {
  const int h = d2_OpenObjInWin(x, y, graphic, d2_CurrentWin);
  const d2_obj_t* o = d2_GetObj(h);
  return o && o->inuse ? o->w : 0;
}

int sv_DrawRatingIcons(int x, int y, int value, int graphic) {
  // One half icon stands for 21 points. A value of 105 gives 5 halves, drawn as two whole icons
  // and one half, and returns 3; values below 21 draw nothing.
  const int halves = value / 21;
  int n = 0;
  for (int i = 0; i < halves / 2; ++i, ++n) x += Icon(x, y, graphic) + 2;
  if (halves > 0 && halves % 2) {
    Icon(x, y, graphic + 1);
    ++n;
  }
  return n;
}

void sv_DrawSkillIcons(int x, int y, const Spieler* person, int skill, int graphic) {
  if (!person || skill < 0 || skill >= 5) return;
  // Here d is the current value and e the base; without the hook both are the stored talent and
  // one plain row results.
  int d = person->talente[skill], e = d;
  if (sv_SkillValues) sv_SkillValues(person, skill, &d, &e);
  const int big = std::max(d, e);
  // Differences up to one percent of the larger value count as equal: 200 against 199 draws one
  // row, 50 against 49 draws two.
  if (big == 0 || std::abs(d - e) <= 0.01 * big) {
    sv_DrawRatingIcons(x, y, e, graphic);
  } else if (d < e) {
    // The longer row is opened first and the shorter one at the same place after it. With d 63 and
    // e 126, three icons of graphic + 2 come first, then one and a half of graphic.
    sv_DrawRatingIcons(x, y, e, graphic + 2);
    sv_DrawRatingIcons(x, y, d, graphic);
  } else {
    sv_DrawRatingIcons(x, y, d, graphic + 4);
    sv_DrawRatingIcons(x, y, e, graphic);
  }
}

int sv_AddPanelCaption(int window, int y, const char* text) {
  const int h = d2_OpenTextButtonInWin(3, y, D2_TEXTBUTTON_ID, text ? text : "", window);
  if (h < 0) return -1;
  d2_SetObjWidth(h, 180);
  d2_SetObjFont(h, FontLetter('C'));
  d2_SetObjWidth(h, 96);
  return h;
}

void sv_GetViewRect(int r[4]) {
  if (sv_PanelHook.view_rect) {
    sv_PanelHook.view_rect(r);
    return;
  }
  r[0] = 0;
  r[1] = 0;
  r[2] = d2_ScreenWidth;
  r[3] = d2_ScreenHeight;
}

// ---- drag selection ------------------------------------------------------------

namespace {


// Keeps the point within the view, whose right and bottom are exclusive: a width of 800 allows 0
// to 799. The inner max keeps the upper bound from falling below the lower one, which std::clamp
// does not allow.
void ClampedMouse(int* x, int* y) {
  int r[4];
  sv_GetViewRect(r);
  *x = std::clamp(d2_MouseX, r[0], std::max(r[0], r[2] - 1));
  *y = std::clamp(d2_MouseY, r[1], std::max(r[1], r[3] - 1));
}

void UpdateSelection(int alt) {
  if (!sv_DragSelect.active) return;
  ClampedMouse(&sv_DragSelect.x1, &sv_DragSelect.y1);
  // The mouse may have moved left or up from the start, so the corners are sorted before the test.
  const int l = std::min(sv_DragSelect.x0, sv_DragSelect.x1), r = std::max(sv_DragSelect.x0, sv_DragSelect.x1);
  const int t = std::min(sv_DragSelect.y0, sv_DragSelect.y1), b = std::max(sv_DragSelect.y0, sv_DragSelect.y1);
  if (!sv_PanelHook.char_inuse) return;
  for (int i = 0; i < 32; ++i) {
    if (!sv_PanelHook.char_inuse(i)) continue;
    // Deselecting first lets a character drop out when the rectangle shrinks, and also drops those
    // that fail the tests below.
    if (sv_PanelHook.char_select) sv_PanelHook.char_select(i, 0);
    const uint32_t rights = sv_PanelHook.char_rights ? sv_PanelHook.char_rights(i, alt) : 0;
    if (!(rights & 0x800)) continue;
    float x = 0, y = 0, z = 0;
    if (!sv_PanelHook.char_screen_point || !sv_PanelHook.char_screen_point(i, &x, &y, &z)) continue;
    // Points before the near or behind the far plane are not on the screen, whatever their x and y
    // say.
    if (z < 0.f || z > 1.f) continue;
    if (x >= l && x <= r && y >= t && y <= b && sv_PanelHook.char_select) sv_PanelHook.char_select(i, 1);
  }
}

}  // namespace

void sv_BeginDragSelect(void) {
  ClampedMouse(&sv_DragSelect.x0, &sv_DragSelect.y0);
  // Both corners start on the same point, so the rectangle has no extent until the first update.
  sv_DragSelect.x1 = sv_DragSelect.x0;
  sv_DragSelect.y1 = sv_DragSelect.y0;
  sv_DragSelect.active = 1;
}

void sv_EndDragSelect(void) { sv_DragSelect.active = 0; }

void sv_UpdateDragSelect(void) { UpdateSelection(0); }

void sv_UpdateDragSelectAlt(void) { UpdateSelection(1); }

void sv_DrawDragSelect(void) {
  if (!sv_DragSelect.active) return;
  const int x0 = sv_DragSelect.x0, y0 = sv_DragSelect.y0, x1 = sv_DragSelect.x1, y1 = sv_DragSelect.y1;
  const uint32_t white = 0xFFFFFFFFu;
  dd_BeginLines();
  // The four lines run round the rectangle from corner to corner, so unsorted corners draw
  // correctly.
  dd_Line(x0, y0, x1, y0, white);
  dd_Line(x1, y0, x1, y1, white);
  dd_Line(x1, y1, x0, y1, white);
  dd_Line(x0, y1, x0, y0, white);
  dd_EndLines();
}
