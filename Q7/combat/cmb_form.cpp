// The combat screen: the form with the give-up button, the time bar and the
// panel of own fighters, the name plates over selected fighters, the
// cursor, selection and mouse orders of the local player, the scroll
// arrows, and the per-frame work of the fight.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ch.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_text.h"
#include "d3.h"
#include "d3sm.h"
#include "d3t.h"
#include "gm.h"
#include "gm_services.h"
#include "inp.h"
#include "io_text.h"
#include "menu_options.h"
#include "shp.h"
#include "sim.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_camera.h"
#include "sv_info.h"
#include "sv_panel.h"

namespace {

// Layout, picture, text and input numbers of the combat screen. kRows limits the panel and not the
// fight: an own fighter beyond the sixth gets no row but can still be selected by a click or a
// drag in the view.
enum : int {
  kRows = 6,
  kRowW = 128,
  kRowH = 75,
  kPlates = CMB_KAEMPFER,
  kGiveUpKind = 174,   // text button picture
  kTextGiveUp = 3616,  // 409-413 are the professions' female names
  kTextNoCell = 3615,
  kBarWidth = 400,
  kBarY = 55,
  kBarBank = 'r',      // slider bank of the bars
  kBarFlags = 66,      // horizontal, inert
  kHealthFlags = 1090, // the same with the colour ramp
  kRatingIcons = 1162,
  kWeaponIcons = 206,  // icon of a weapon: its prototype + this
  kArrowBank = 1233,
  kRightShift = 54,    // scan codes
  kKeyE = 18,
  kPickMask = 0x40,    // meshes
  kPickOffset = 26,    // the walk cell is picked this far below the mouse
};
constexpr float kMarkerLift = 10.0f;  // the ground marker floats above its cell
constexpr float kCameraRest = 0.2f;   // camera steps below this: at a limit

// One panel row with its window and object handles; -1 means not open. icon_key, text and
// ammo_text remember what was last shown, so UpdateRow touches an object only when its content
// changes.
struct Row {
  cmb_KaempferRec* f = nullptr;
  int win = -1, portrait = -1, name = -1, icon = -1, ammo = -1;
  int icon_key = -1;
  char text[80] = {};
  char ammo_text[16] = {};
};

// State shared by the whole screen. UpdateCursor sets hover, and ClickSelect and cmb_BefehlMaus
// read it later in the same frame. The windows and the marker belong to this struct until
// cmb_CloseForm closes them.
struct Screen {
  int form = -1;
  int giveup = -1;
  int bar = -1;
  int panel = -1;  // the window the rows lie in
  Row rows[kRows];
  int plates[kPlates];
  int plate_count = 0;
  int32_t deadline = 0;
  int giveup_request = -1;
  tp_d3object* hover = nullptr;
  tp_d3object* marker = nullptr;  // the ground marker
  int dragging = 0;
  int cursor = 0;
  void (*overlay)(void) = nullptr;  // the view's combat overlay before ours
  tp_vec camera{};
  int camera_known = 0;
  uint8_t* info = nullptr;  // the local participant's record this frame
};
Screen g;

// Stores the value low byte first, one byte at a time, so the offset needs no alignment. For
// example 0x01020304 becomes the bytes 04 03 02 01.
void Set32(uint8_t* p, int off, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(u >> (8 * i));
}

bool Shown() { return d2_Obj && !cut_Invisible(); }

// The person deciding in the cutscene comes before the local player, so which fighters count as
// own follows cut_DecidingPerson while it is set.
int LocalSlot() { return cut_DecidingPerson ? cut_DecidingPerson->slot : static_cast<int>(gm_LocalPlayerSlot); }

bool Own(const cmb_KaempferRec* f) { return f && cmb_IsEigenerKaempfer(LocalSlot(), f) != 0; }

bool RightShift() { return inp_state.key[kRightShift] != 0; }
bool LeftClick() { return inp_state.mouse.lreleased != 0; }
bool LeftHold() { return inp_state.mouse.ldown && inp_state.mouse.lcancelled; }

void Status(int text) {
  static char line[IO_TEXT_BUFFER];
  line[0] = 0;
  io_TextToString(line, text);
  sv_SetStatusLine(line);
}

// The fighter whose character a 3D object belongs to.
cmb_KaempferRec* FighterAt(const tp_d3object* o) {
  // The outer loop climbs from the picked mesh to its parents, because a pick may return a part of
  // a character. The inner loop ends at the first null entry of cmb_Liste or when the list is
  // full. A null object gives null.
  for (const tp_d3object* p = o; p; p = p->parent)
    for (cmb_KaempferRec* const* l = cmb_Liste; l < cmb_Liste + CMB_KAEMPFER && *l; ++l)
      if (cmb_Objekt(*l) == p) return *l;
  return nullptr;
}

// The object itself or the first parent whose name begins with the prefix
// (n characters compared).
const tp_d3object* Named(const tp_d3object* o, const char* prefix, size_t n) {
  for (const tp_d3object* p = o; p; p = p->parent)
    if (std::strncmp(p->name, prefix, n) == 0) return p;
  return nullptr;
}
// Ten characters include the terminating zero of this nine-character name, so the name must match
// exactly: "sp_ESCAPE" is found, "sp_ESCAPE1" is not.
const tp_d3object* Flag(const tp_d3object* o) { return Named(o, "sp_ESCAPE", 10); }
// Here the ten characters are the whole prefix without its zero, so names with an ending such as
// "sp_CONQUER_2" match too.
const tp_d3object* Marker(const tp_d3object* o) { return Named(o, "sp_CONQUER", 10); }
const tp_d3object* Goods(const tp_d3object* o) { return Named(o, "WARE", 4); }

// Returns how many own fighters are selected and, if asked, the first of them in list order. With
// none selected the out pointer is null, so callers check the count before using it.
int SelectedOwn(cmb_KaempferRec** first) {
  int n = 0;
  if (first) *first = nullptr;
  for (cmb_KaempferRec* const* l = cmb_Liste; l < cmb_Liste + CMB_KAEMPFER && *l; ++l)
    if ((*l)->selected && Own(*l)) {
      if (!n && first) *first = *l;
      ++n;
    }
  return n;
}

int Side(const cmb_KaempferRec* f) { return cmb_IsOffense(f) ? 0 : 1; }

// The right and bottom edges are exclusive: a window at x 100 with width 50 covers 100 to 149. A
// handle without a window contains no point.
bool InRect(int handle_win, int x, int y) {
  const d2_t* w = d2_GetWin(handle_win);
  return w && x >= w->x && y >= w->y && x < w->x + w->w && y < w->y + w->h;
}

// The mouse lies over the form, a plate or a clickable object.
bool UnderInterface() {
  if (!d2_Obj) return false;
  // An interface object under the mouse settles the question before any rectangle is tested. The
  // plates tested below are those of the previous frame, since BuildPlates runs after the input.
  if (d2_HoverObj >= 0) return true;
  const int x = inp_state.mouse.x, y = inp_state.mouse.y;
  for (const Row& r : g.rows)
    if (r.f && r.win >= 0 && InRect(r.win, x, y)) return true;
  for (int i = 0; i < g.plate_count; ++i)
    if (InRect(g.plates[i], x, y)) return true;
  for (int n = 0; g.form >= 0 && n < 3; ++n)  // the bar, the strip and its text line
    if (const int w = d2_GetFormWin(g.form, n); w >= 0 && InRect(w, x, y)) return true;
  return false;
}

bool MouseInView() {
  int r[4];
  sv_GetViewRect(r);
  const int x = inp_state.mouse.x, y = inp_state.mouse.y;
  return x >= r[0] && y >= r[1] && x < r[2] && y < r[3];
}

// Takes the handle by reference and sets it to -1, so closing the same handle twice does nothing
// the second time.
void CloseWin(int& win) {
  if (win >= 0) d2_CloseWindow(win);
  win = -1;
}

void Highlight(cmb_KaempferRec* f, int on) {
  if (tp_d3object* o = cmb_Objekt(f)) d3t_HighlightObject(o, on);
}

void RemovePlates() {
  for (int i = 0; i < g.plate_count; ++i) CloseWin(g.plates[i]);
  g.plate_count = 0;
}

void PlayVoice(int side, int which, const cmb_KaempferRec* speaker, const char* base) {
  // The side indexes cmb_Z.voices, hence the range check; 0 is the offense and 1 the defense, as
  // Side returns them. Nothing is played while the cutscene is invisible or when the bank is
  // absent.
  if (cut_Invisible() || side < 0 || side > 1) return;
  if (Samplebank* b = cmb_Z.voices[side][which]) snd_PlayVoice(speaker ? static_cast<int>(speaker->p.slot) : static_cast<int>(SND_NONE), b, base, 0);
}

// ---- panel --------------------------------------------------------------------

void SelectWin(int win) {
  // Both globals describe the current window and must change together, because drawing calls
  // without a window argument depend on them.
  d2_CurrentWin = win;
  d2_CurWin = d2_GetWin(win);
}

void CloseRow(Row& r) {
  CloseWin(r.win);  // the row's objects go with its window
  r = Row{};
}

// Rows lie side by side: index 2 starts at x = 2 * 128 = 256. If the window fails to open, r.f is
// set but r.win stays -1, which UpdateRow and UnderInterface check before using the row.
void FillRow(Row& r, cmb_KaempferRec* f, int index) {
  r.f = f;
  r.win = d2_OpenWindowInWin(index * kRowW, 0, kRowW, kRowH, D2W_BORDER, g.panel);
  if (r.win < 0) return;
  r.portrait = d2_OpenObjInWin(40, 17, f->p.portrait, r.win);
  r.name = d2_ShowTxtInWin(4, 2, "", r.win);
  if (r.name >= 0) d2_SetObjWidth(r.name, kRowW - 8);
  r.ammo = d2_ShowTxtInWin(84, 50, "", r.win);
  // sv_DrawRatingIcons is given no window, so the row's window has to be the current one first.
  SelectWin(r.win);
  sv_DrawRatingIcons(36, 65, f->p.talente[3], kRatingIcons);
}

void UpdateRow(Row& r) {
  if (!r.f || r.win < 0) return;
  const d2_t* w = d2_GetWin(r.win);
  const int own = w ? w->ownobj : -1;
  // A hidden fighter's row vanishes but keeps its place and its objects. The early return also
  // keeps a click there from selecting him.
  if (cmb_Hidden(r.f)) {
    if (own >= 0) d2_ShowObj(own, 0);
    return;
  }
  if (own >= 0) d2_ShowObj(own, 1);
  if (w) d2_Win[r.win].flags = r.f->selected ? (w->flags | D2W_MARKER) : (w->flags & ~D2W_MARKER);
  char text[sizeof r.text];
  // The cast cuts off the fraction: a health ratio of 0.999 shows as 99, and 100 appears only at
  // full health.
  const int pct = static_cast<int>(sim_GetHealthRatio(&r.f->p) * 100.0f);
  text[0] = 0;
  io_TextToString(text, d2_MakeTextRef("%1N1 %i%"), {io_I(r.f->p.slot), io_I(pct)});
  if (std::strcmp(text, r.text) != 0) {
    std::snprintf(r.text, sizeof r.text, "%s", text);
    if (r.name >= 0) d2_SetObjText(r.name, r.text);
  }
  const cmb_Waffe* wpn = cmb_GetErsteWaffe(&r.f->p);
  // An unarmed fighter shows the icon of CMB_FAUST. The old icon is closed before the new one
  // opens, otherwise each change of weapon would leave one more object in the row.
  const int key = wpn ? static_cast<int>(wpn->key) : static_cast<int>(CMB_FAUST);
  if (key != r.icon_key) {
    if (r.icon >= 0) d2_CloseObj(r.icon);
    r.icon = d2_OpenObjInWin(84, 15, key + kWeaponIcons, r.win);
    r.icon_key = key;
  }
  char ammo[sizeof r.ammo_text] = "";
  // Weapons without munition leave the text empty, while a weapon that needs it but has no object
  // shows 0.
  if (wpn && wpn->munition != CMB_MUN_KEINE) {
    const ObjekteINST* o = cmb_GetWaffenObjekt(&r.f->p);
    std::snprintf(ammo, sizeof ammo, "%i", o ? static_cast<int>(o->menge) : 0);
  }
  if (std::strcmp(ammo, r.ammo_text) != 0) {
    std::snprintf(r.ammo_text, sizeof r.ammo_text, "%s", ammo);
    if (r.ammo >= 0) d2_SetObjText(r.ammo, r.ammo_text);
  }
  // A click on the row toggles only this fighter, so several can be gathered one by one. The
  // marker flag was set above and follows on the next frame. GiveOrders ignores the same click
  // because the mouse is over the interface.
  if (LeftClick() && d2_WindowAt(inp_state.mouse.x, inp_state.mouse.y) == r.win) r.f->selected ^= 1;
}

// ---- name plates -------------------------------------------------------------------

void BuildPlates() {
  // The plates are rebuilt from nothing on each frame, so they follow the fighters and vanish with
  // the selection. The old windows must be closed first, or their handles would be overwritten and
  // lost.
  RemovePlates();
  for (cmb_KaempferRec* const* l = cmb_Liste; l < cmb_Liste + CMB_KAEMPFER && *l; ++l) {
    cmb_KaempferRec* f = *l;
    if (!f->selected || g.plate_count >= kPlates) continue;
    tp_d3object* o = cmb_Objekt(f);
    int32_t rc[4];
    if (!Shown() || !o || !d3_GetObjectScreenRect(o, rc)) continue;
    if (g.info) cmb_FindOrAddKaempfer(g.info, f->p.id);
    // The window leaves 16 pixels around the figure on each side but is at least 110 wide: a
    // figure 40 wide gives 72 and so 110, one 100 wide gives 132. The extra width falls to the
    // right.
    const int w = std::max<int>(rc[2] - rc[0] + 32, 110), h = rc[3] - rc[1] + 32;
    const int win = d2_OpenWindow(rc[0] - 16, rc[1] - 16, w, h, D2W_BORDER | D2W_CORNERS);
    if (win < 0) continue;
    g.plates[g.plate_count++] = win;
    SelectWin(win);
    sv_DrawRatingIcons(4, 4, f->p.talente[3], kRatingIcons);
    const int bar = d2_OpenSliderInWin(0, 14, 64, 0, 100, kBarBank, kHealthFlags, win);
    if (bar >= 0) d2_SetObjValue(bar, 0, 100, static_cast<int>(sim_GetHealthRatio(&f->p) * 100.0f));
  }
}

// ---- scroll arrows -------------------------------------------------------------------

tp_d3object* Camera() { return d3_Universe ? d3_Universe->camera : nullptr; }

void DrawArrows() {
  if (!d2_GfxOpened) return;
  const shp_t* bank = static_cast<const shp_t*>(d2_GetObjData(kArrowBank));
  tp_d3object* cam = Camera();
  if (!bank || !cam) return;
  // A camera that did not move while the view scrolls stands at a limit.
  const float dx = g.camera_known ? cam->pos.x - g.camera.x : 0.0f;
  const float dz = g.camera_known ? cam->pos.z - g.camera.z : 0.0f;
  // The distance is measured in the ground plane only: steps of 0.1 in x and z give about 0.14,
  // which is below 0.2 and counts as still.
  const bool still = std::sqrt(dx * dx + dz * dz) <= kCameraRest;
  g.camera = cam->pos;
  g.camera_known = 1;
  const int h = sv_Cam.vel_x < 0.0f ? -1 : sv_Cam.vel_x > 0.0f ? 1 : 0;
  const int v = sv_Cam.vel_z > 0.0f ? -1 : sv_Cam.vel_z < 0.0f ? 1 : 0;
  // The order top, left, right, bottom is shared with cmb_PfeilFrames and the positions in "at";
  // all three must change together.
  const int reached[4] = {v < 0 && still, h < 0 && still, h > 0 && still, v > 0 && still};
  int frames[4];
  cmb_PfeilFrames(h, v, reached, frames);
  const int cx = sv_ViewCenterX, cy = sv_ViewCenterY, w = d2_ScreenWidth, sh = d2_ScreenHeight;
  const int at[4][2] = {{cx - 16, 56}, {4, cy}, {w - 36, cy}, {cx - 16, sh - 32}};
  for (int i = 0; i < 4; ++i)
    if (const shp_shape* s = shp_GetShape(bank, frames[i])) shp_QueueShape(at[i][0], at[i][1], s, 1.0f, 200, 200, 200);
}

// Installed in sv_Hooks.combat_overlay. It draws its own parts first and then calls the overlay it
// replaced, so that one keeps working during the fight.
void Overlay() {
  DrawArrows();
  sv_DrawDragSelect();
  if (g.overlay) g.overlay();
}

// ---- cursor, selection, orders ---------------------------------------------------------

void UpdateCursor() {
  // Cleared before the visibility test, so an object from an earlier frame can never receive an
  // order. Over the interface or outside the view it stays null as well.
  g.hover = nullptr;
  if (!Shown()) return;
  const int mx = inp_state.mouse.x, my = inp_state.mouse.y;
  if (MouseInView() && !UnderInterface()) g.hover = d3_PickObject(static_cast<float>(mx), static_cast<float>(my), kPickMask, 1);
  if (g.marker) {
    int c = 0, r = 0;
    tp_vec pos{};
    // The marker shows only where a click would mean a move: no object under the mouse, an own
    // fighter selected and a valid cell. The cell is picked with the same offset as in MoveOrder,
    // so the marker stands where the order will lead.
    const bool on = !g.hover && SelectedOwn(nullptr) > 0 && cmb_Z.grid &&
                    d3sm_Screen2SuperMap(cmb_Z.grid, static_cast<float>(mx), static_cast<float>(my + kPickOffset), &c, &r) &&
                    d3sm_SuperMap23D(cmb_Z.grid, c, r, &pos);
    if (on) {
      pos.y += kMarkerLift;
      d3_SetObjectPos(g.marker, &pos);
    }
    d3_ShowObject(g.marker, on ? 1 : 0);
  }
  g.cursor = cmb_CursorKind(g.hover);
  d2_CursorKind = g.cursor;
}

void ClickSelect() {
  // With the right shift held a click on an own fighter is meant as an attack, so the selection
  // must stay as it is for GiveOrders.
  if (!LeftClick() || UnderInterface() || RightShift()) return;
  cmb_KaempferRec* c = FighterAt(g.hover);
  if (!c || !Own(c)) return;
  cmb_KaempferRec* sel = nullptr;
  for (cmb_KaempferRec* const* l = cmb_Liste; l < cmb_Liste + CMB_KAEMPFER && *l && !sel; ++l)
    if ((*l)->selected && Own(*l) && (*l)->ch && cmb_TakesPart(*l)) sel = *l;
  // If the first selected fighter taking part is an enemy of the clicked one, the click is left to
  // GiveOrders as an attack. Otherwise the clicked fighter replaces the whole selection.
  if (sel && cmb_IsFeind(sel, c)) return;
  cmb_DeselectAll();
  c->selected = 1;
  PlayVoice(Side(c), CMB_VOICE_KLICK, c, "_ARBEITER_KOMMENTARE_KLICK");
}

void EndDrag() {
  // The corners are sorted because a drag may run in any direction: from x 300 to 120 the box
  // covers 120 to 300.
  const int x0 = std::min(sv_DragSelect.x0, sv_DragSelect.x1), x1 = std::max(sv_DragSelect.x0, sv_DragSelect.x1);
  const int y0 = std::min(sv_DragSelect.y0, sv_DragSelect.y1), y1 = std::max(sv_DragSelect.y0, sv_DragSelect.y1);
  for (cmb_KaempferRec* const* l = cmb_Liste; l < cmb_Liste + CMB_KAEMPFER && *l; ++l) {
    tp_d3object* o = cmb_Objekt(*l);
    int32_t rc[4];
    if (!o || !Own(*l) || !cmb_Standing(*l) || !d3_GetObjectScreenRect(o, rc)) continue;
    // The centre of the figure decides, borders included. A figure from 100 to 160 has its centre
    // at 130 and is taken by a box that starts at 120, though part of it lies outside.
    const int cx = (rc[0] + rc[2]) / 2, cy = (rc[1] + rc[3]) / 2;
    if (cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1) (*l)->selected = 1;
  }
  sv_EndDragSelect();
  g.dragging = 0;
}

void GiveOrders(uint8_t* info) {
  // A drag runs while the button is held off the interface. Once the button is released or the
  // mouse reaches the interface, the next branch ends it and selects what the box holds.
  if (LeftHold() && !UnderInterface()) {
    if (!sv_DragSelect.active) {
      // Starting a drag drops the old selection, so EndDrag only has to add fighters.
      cmb_DeselectAll();
      sv_BeginDragSelect();
      g.dragging = 1;
    }
    sv_DragSelect.x1 = inp_state.mouse.x;
    sv_DragSelect.y1 = inp_state.mouse.y;
  } else if (g.dragging) {
    EndDrag();
  } else if (LeftClick() && !UnderInterface()) {  // a click on the panel is no order
    const bool offense_voice = cmb_Z.offense && cut_DecidingPerson == cmb_Z.offense;
    for (cmb_KaempferRec* const* l = cmb_Liste; l < cmb_Liste + CMB_KAEMPFER && *l; ++l) {
      cmb_KaempferRec* f = *l;
      if (!f->selected || !Own(f) || !cmb_TakesPart(f)) continue;
      // A refused order leaves the fighter selected; an accepted one is answered by voice and
      // deselects him. A fighter just selected by this same click is under the mouse himself, so
      // cmb_BefehlMaus returns 0 and he stays selected.
      if (!cmb_BefehlMaus(info, f)) continue;
      PlayVoice(offense_voice ? 0 : 1, CMB_VOICE_BEFEHL, f, "_K_C2C_BEFEHL_ERHALTEN");
      f->selected = 0;
    }
  }
  for (cmb_KaempferRec* const* l = cmb_Liste; l < cmb_Liste + CMB_KAEMPFER && *l; ++l) {
    const cmb_KaempferRec* f = *l;
    // The highlight is set anew each frame from the selection, but a character that is fading out
    // is left alone.
    if (f->ch && (f->ch->state & CH_ST_FADING)) continue;
    Highlight(*l, f->selected ? 1 : 0);
  }
  if (inp_state.mouse.rreleased) cmb_DeselectAll();
}

int MoveOrder(uint8_t* info, cmb_KaempferRec* f) {
  int x = 0, y = 0;
  const float mx = inp_state.mouse.x, my = static_cast<float>(inp_state.mouse.y + kPickOffset);
  if (!cmb_Z.grid || !d3sm_Screen2SuperMap(cmb_Z.grid, mx, my, &x, &y)) {
    Status(kTextNoCell);
    return 0;
  }
  uint8_t* e = cmb_FindOrAddKaempfer(info, f->p.id);
  if (!e) return 0;
  uint8_t c[CMB_BEFEHL_BYTES];
  // The order is built in a copy of the fighter's entry, so fields not set here keep their values.
  // The entry itself receives only the request number, and only after the request was accepted.
  std::memcpy(c, e, sizeof c);
  Set32(c, CMB_B_FIGHTER, f->p.id);
  c[CMB_B_KIND] = CMB_ORDER_MOVE;
  Set32(c, CMB_B_TARGET, x);
  Set32(c, CMB_B_X, y);
  c[CMB_B_STARTED] = 0;
  Set32(c, CMB_B_REQUEST, -1);
  const int r = cm_RequestKampfSetFighter(cut_Get32(info, CUTI_PERSON), c);
  if (r < 0) return 0;
  Set32(e, CMB_B_REQUEST, r);
  cmb_Notef("order %d %d", static_cast<int>(f->p.id), CMB_ORDER_MOVE);
  return 1;
}

// ---- the developer's equipment key ----------------------------------------------------

void DeveloperEquipment() {
  if (!sv_DevCombatKeys || menu_DDrawBuild || inp_state.lastkey != kKeyE || !cmb_Z.rec) return;
  // The key is used up here, so one press equips once and not on every following frame.
  inp_state.lastkey = 0;
  GebaeudeINST* base = gm_GetGebaeudeByID(cmb_RecGet(cmb_Z.rec, CMB_REC_BASE));
  GebaeudeINST* defense = gm_GetGebaeudeByID(cmb_RecGet(cmb_Z.rec, CMB_REC_DEFENSE));
  if (gm_Svc.ob_HandleDiebesgildeEquipment) gm_Svc.ob_HandleDiebesgildeEquipment(base);
  for (Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT) continue;
    GebaeudeINST* work = gm_Geb(p.arbeitsplatz);
    // Only persons who work in one of the two buildings of this combat are updated.
    if (!work || (work != base && work != defense)) continue;
    if (cmb_KaempferRec* f = cmb_GetKaempfer(p.id)) {
      // Each fighter carries his own copy of the person, so the new inventory must be copied over
      // before his weapon is shown.
      f->p.inventar = p.inventar;
      cmb_ShowWaffe(f);
    }
  }
  cmb_CollectKaempfer();
  d3_SetDayPhaseLighting(3, 0.0f, 1.0f);
}

void GiveUp(uint8_t* info) {
  if (!info || !cut_DecidingPerson) return;
  // A give-up already on its way is not filed again; one that failed is.
  if (g.giveup_request >= 0 && cm_GetRequestStatus(g.giveup_request) != 2) return;
  // The give-up is filed under the deciding person's own entry, which is added if there is none,
  // so this person need not be among the fighters.
  uint8_t* e = cmb_FindOrAddKaempfer(info, cut_DecidingPerson->id);
  if (!e) return;
  uint8_t c[CMB_BEFEHL_BYTES];
  std::memcpy(c, e, sizeof c);
  Set32(c, CMB_B_FIGHTER, cut_DecidingPerson->id);
  c[CMB_B_KIND] = CMB_ORDER_GIVE_UP;
  Set32(c, CMB_B_REQUEST, -1);
  // A negative result means nothing was sent. It passes the test at the top, so the next press
  // tries again.
  g.giveup_request = cm_RequestKampfSetFighter(cut_Get32(info, CUTI_PERSON), c);
  if (g.giveup_request >= 0) {
    Set32(e, CMB_B_REQUEST, g.giveup_request);
    cmb_Notef("order %d %d", static_cast<int>(cut_DecidingPerson->id), CMB_ORDER_GIVE_UP);
  }
}

bool GiveUpPressed() {
  return g.giveup >= 0 && d2_PressedID != -1 && d2_ClickedObj && d2_ClickedObj->inuse &&
         d2_ClickedObj->handle == g.giveup;
}

}  // namespace

// ---- cursor kinds ---------------------------------------------------------------------

int cmb_WaffenCursor(int key) {
  switch (key) {
    case CMB_ARMBRUST: return 24;
    case CMB_BOMBE: return 25;
    case CMB_GIFTDOLCH: return 30;
    case CMB_DOLCH: return 26;
    case CMB_AXT: return 31;
    case CMB_PISTOLE: return 33;
    case CMB_SCHWERT: return 35;
    case CMB_TOPF: return 37;
    // Any other weapon shares the sword's cursor, which cmb_CursorKind also uses for a group.
    default: return 35;
  }
}

int cmb_CursorKind(const tp_d3object* hovered) {
  cmb_KaempferRec* sel = nullptr;
  const int n = SelectedOwn(&sel);
  // Without a selected own fighter no order is possible, so the plain cursor 0 is shown whatever
  // lies under the mouse.
  if (!n || !hovered) return 0;
  if (Flag(hovered)) return 28;
  if (Marker(hovered)) return 27;
  if (Goods(hovered)) return 14;
  const cmb_KaempferRec* t = FighterAt(hovered);
  // Own fighters are targets only while the right shift is held; an object that is no fighter
  // gives the plain cursor.
  if (!t || (Own(t) && !RightShift())) return 0;
  // Several fighters may carry different weapons, so a group gets one common attack cursor. A
  // single fighter gets that of his weapon.
  if (n > 1) return 35;
  return cmb_WaffenCursor(cmb_GetKaempferWaffe(&sel->p)->key);
}

void cmb_PfeilFrames(int h, int v, const int reached[4], int frames[4]) {
  const int toward[4] = {v < 0, h < 0, h > 0, v > 0};  // top, left, right, bottom
  // Each arrow has two frames: the even one while the view scrolls that way and can still move,
  // the odd one otherwise. Scrolling right with h = 1 and v = 0 gives 1, 3, 4, 7; at the right
  // limit it gives 1, 3, 5, 7.
  for (int i = 0; i < 4; ++i) frames[i] = 2 * i + (toward[i] && !reached[i] ? 0 : 1);
}

// ---- orders by mouse --------------------------------------------------------------------

int cmb_BefehlMaus(uint8_t* info, cmb_KaempferRec* f) {
  // Turns the object under the mouse into one order for f and returns nonzero if it was given. The
  // request calls report failure as a negative number, hence the comparisons with 0. Without an
  // object the click means the ground.
  if (!info || !f) return 0;
  tp_d3object* o = g.hover;
  if (!o) return MoveOrder(info, f);
  if (cmb_KaempferRec* t = FighterAt(o)) {
    // A fighter never attacks himself. Others are attacked if they are enemies, or regardless of
    // side with the right shift. Any other fighter ends the search here, so the click does not
    // become a move.
    if (t != f && (cmb_IsFeind(f, t) || RightShift())) return cmb_BefehlAngriff(info, f, t, 0, 0) >= 0;
    return 0;
  }
  if (const tp_d3object* flag = Flag(o)) return cmb_BefehlFlucht(info, f, const_cast<tp_d3object*>(flag)) >= 0;
  if (const tp_d3object* m = Marker(o)) return cmb_BefehlErobern(info, f, const_cast<tp_d3object*>(m));
  if (const tp_d3object* w = Goods(o)) return cmb_BefehlWare(info, f, const_cast<tp_d3object*>(w)) >= 0;
  return 0;
}

// ---- the form ------------------------------------------------------------------------

void cmb_ResetForm() {
  // This only forgets the handles and closes nothing, so open windows and the marker must be
  // closed first, as cmb_CloseForm does. The saved overlay is left untouched.
  for (Row& r : g.rows) r = Row{};
  for (int& p : g.plates) p = -1;
  g.plate_count = 0;
  g.form = g.giveup = g.bar = g.panel = -1;
  g.giveup_request = -1;
  g.hover = nullptr;
  g.marker = nullptr;
  g.dragging = 0;
  g.cursor = 0;
  g.camera_known = 0;
  g.info = nullptr;
}

void cmb_DeselectAll() {
  // Walks the whole array instead of cmb_Liste, so fighters who are not in the list lose their
  // selection too.
  for (cmb_KaempferRec& f : cmb_Kaempfer) {
    if (f.p.slot == GM_FREE_SLOT) continue;
    f.selected = 0;
    if (f.ch) Highlight(&f, 0);
  }
  RemovePlates();
  if (Shown()) sv_CloseInfoPanel();
}

void cmb_OpenForm() {
  cmb_ResetForm();
  // The deadline is set before the visibility test. Without a visible screen the function ends
  // here with form at -1, and cmb_UpdateFrame then skips all input and drawing of the form.
  g.deadline = cut_ClockTicks() + cut_TimeLimit;
  if (!Shown()) return;
  g.form = d2_LoadForm(0, 0, "cutscenes\\combat");
  if (g.form < 0 || !d2_SetForm(g.form, 0)) return;
  // d2_SetForm has just made the form's first window current; the handle is kept because later
  // calls change the current window.
  const int win = d2_CurrentWin;
  char caption[IO_TEXT_BUFFER];
  caption[0] = 0;
  io_TextToString(caption, kTextGiveUp);
  g.giveup = d2_OpenTextButtonInWin(16, 12, kGiveUpKind, caption, win);
  const d2_t* w = d2_GetWin(win);
  const int width = w ? w->w : d2_ScreenWidth;
  g.bar = d2_OpenSliderInWin((width - kBarWidth) / 2, kBarY, kBarWidth, 0, cut_TimeLimit, kBarBank, kBarFlags, win);
  g.panel = d2_GetFormWin(g.form, 1);
  // If the form has no second window, the rows go into the first one.
  if (g.panel < 0) g.panel = win;
  SelectWin(g.panel);
  io_Text(d2_MakeTextRef("$C"));
  int n = 0;
  for (cmb_KaempferRec* const* l = cmb_Liste; l < cmb_Liste + CMB_KAEMPFER && *l && n < kRows; ++l)
    if (Own(*l)) {
      FillRow(g.rows[n], *l, n);
      ++n;
    }
  if (d3_Universe) {
    const tp_vec zero{};
    g.marker = d3_CreateObject(nullptr, &zero, &zero, "ub_STIEFEL");
    if (g.marker) d3_ShowObject(g.marker, 0);
  }
  // Our own function must never be saved as its predecessor, or Overlay would call itself without
  // end.
  if (sv_Hooks.combat_overlay != Overlay) g.overlay = sv_Hooks.combat_overlay;
  sv_Hooks.combat_overlay = Overlay;
}

void cmb_CloseForm() {
  // The hook is restored only if it is still ours; one installed later by someone else stays.
  if (sv_Hooks.combat_overlay == Overlay) sv_Hooks.combat_overlay = g.overlay;
  g.overlay = nullptr;
  if (sv_DragSelect.active) sv_EndDragSelect();
  // Must run before the reset at the end, which would forget the plate handles that are closed
  // here. The rows and the marker likewise go before the form.
  cmb_DeselectAll();
  for (Row& r : g.rows) CloseRow(r);
  if (g.marker) d3_KillObject(g.marker);
  if (g.form >= 0) d2_CloseForm(g.form);
  cmb_ResetForm();
}

// ---- the frame's work -------------------------------------------------------------------

void cmb_UpdateFrame(uint8_t* info) {
  g.info = info;
  const bool shown = Shown() && g.form >= 0;
  if (shown && g.bar >= 0) {
    // The value is held between 0 and the limit. With a limit of 600 the first tick gives 601,
    // shown as 600; at the deadline 1 is left, and one tick later 0.
    const int left = std::max(0, static_cast<int>(g.deadline - cut_ClockTicks() + 1));
    d2_SetObjValue(g.bar, 0, static_cast<int>(cut_TimeLimit), std::min<int>(left, cut_TimeLimit));
  }
  if (shown) {
    sv_ScrollAtScreenEdge();
    for (Row& r : g.rows) UpdateRow(r);
    // The order matters: UpdateCursor finds the object, ClickSelect may change the selection, and
    // GiveOrders then acts on both.
    UpdateCursor();
    ClickSelect();
    if (info) GiveOrders(info);
  }
  // From here on the work is done even if the form is not shown, so the fight goes on without a
  // screen.
  cmb_UpdateKaempfer();
  BuildPlates();
  cmb_UpdateBomben();
  cmb_UpdateToepfe();
  DeveloperEquipment();
  // The end of the fight comes first: a give-up pressed in the same frame as the timeout or the
  // defeat is no longer sent.
  if (cut_TimedOut() || cmb_Z.loser) {
    cmb_Z.end_loop = 1;
  } else if (GiveUpPressed()) {
    GiveUp(info);
  }
}
