// The heads-up display and the 3D view rectangle.
#include "sv_hud.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d2_text.h"
#include "d3.h"
#include "gfx.h"
#include "gm.h"
#include "inp.h"
#include "io_text.h"
#include "lc_location.h"
#include "m_alloc.h"
#include "main_settings.h"
#include "main_state.h"
#include "menu_options.h"
#include "pl_file.h"
#include "shp.h"
#include "sv.h"
#include "sv_advance.h"
#include "sv_box.h"
#include "sv_info.h"
#include "sv_panel.h"
#include "sv_room.h"
#include "sv_workers.h"

// The 3D view's place on the screen as left, top, right, bottom in pixels, written by
// sv_SetViewRect. A right edge of 0 means not set yet, and the view_rect hook in sv_InstallHUD
// then fills it on first use.
int sv_ViewRect[4];
// Handles start at -1 because 0 counts as an open one: Close and the show helpers test for >= 0,
// so a plain zeroed struct would make them act on object 0.
sv_HudT sv_Hud = [] {
  sv_HudT h{};
  h.frame = h.window = h.clock_area = -1;
  h.emblem = h.ap_icon = h.name = h.img1320 = h.img1321 = h.compass_bg = h.needle = h.money = h.arms = h.expand = -1;
  h.town_name = -1;
  for (int& b : h.panel_button) b = -1;
  h.advance = -1;
  h.emblem_entry = h.arms_entry = h.plan_arms_entry = -1;
  for (int& m : h.markers) m = -1;
  h.loading_slider = -1;
  return h;
}();
// An amount DrawMoney adds to the credits before showing them. It changes the number on the
// screen, not the money itself.
int32_t sv_PendingAmount;
sv_HudHooks sv_HudHook;

namespace {

constexpr int kTextSeason = 76;
constexpr int kTextNoMoney = 6884;
constexpr int kTextTutorialTown = 7355;
constexpr int kEntryAp = 1223, kEntry1320 = 1320, kEntry1321 = 1321, kEntryCompass = 1322, kEntryNeedle = 1270;
constexpr int kEntryMinutes = 1318, kEntryHours = 1319, kEntryExpand = 1257, kEntryNoArms = 1362;
// Objects of this prototype are passed over by both ways of counting in sv_PlanRoom, so they take
// up no room number.
constexpr int kRoomPrototypeNone = 253;

// The position in this table is the room number that sv_PlanRoom counts to, so reordering the rows
// would tie the colour maps to other rooms. sv_RoomColourIndex compares exactly: {5, 37, 255} is
// room 1, {5, 37, 254} is no room.
constexpr uint8_t kRoomColours[SV_ROOM_COLOURS][3] = {
    {255, 254, 5}, {5, 37, 255},  {255, 47, 17},  {5, 255, 24},   {252, 54, 227},
    {255, 153, 5}, {5, 255, 246}, {122, 5, 5},    {182, 87, 255}, {60, 5, 80},
    {25, 72, 5},   {11, 196, 94}, {197, 5, 103},  {239, 156, 153}, {5, 8, 114},
};

int W() { return d2_ScreenWidth; }
int H() { return d2_ScreenHeight; }

// The fonts lie one after another in the catalogue from 'A' on, so 'D' is the base entry plus 3.
// Gives -1 when the font symbol was not found.
int FontLetter(char letter) {
  const int base = d2_Sym[D2_SYM_FONT];
  return base < 0 ? -1 : base + (letter - 'A');
}

// Null when the slot number is out of range or the player record is free, which a slot of 0xFFFF
// marks. Callers must be ready for null.
Spieler* LocalPlayer() {
  if (gm_LocalPlayerSlot < 0 || gm_LocalPlayerSlot >= GM_MAX_SPIELER) return nullptr;
  Spieler* p = &gm_Spieler[gm_LocalPlayerSlot];
  return p->slot == 0xFFFF ? nullptr : p;
}

// The building the HUD describes: the entered one goes before the one merely viewed. Null means
// the town itself is on view, and the ground plan, the compass and the town name all switch on
// that.
GebaeudeINST* Shown() {
  GebaeudeINST* g = sv_EnteredBuilding();
  return g ? g : sv_ViewedBuilding();
}

// Resets the handle as well, so closing twice does nothing and later >= 0 tests see the object as
// gone.
void Close(int* handle) {
  if (*handle >= 0) d2_CloseObj(*handle);
  *handle = -1;
}

// The help-text flag: the object takes part in the hover test without
// being clickable, and its help text becomes the cursor text while the
// mouse rests on it (a plain picture draws no tooltip box of its own).
void Help(int handle, int text) {
  // Objects that failed to open arrive here as -1 and are passed over, so BuildStatusObjects need
  // not check each handle first.
  d2_obj_t* o = d2_GetObj(handle);
  if (!o) return;
  o->hoveronly = 1;
  o->tooltip[0] = 0;
  // The option is read when the object is built. With it off the text stays empty, and a later
  // change reaches the object at the next rebuild of the status objects.
  if (menu_Opt.panel_help) io_TextToString(o->tooltip, text);
  o->tooltip[D2_TOOLTIP - 1] = 0;
  o->flags |= D2O_TIP_BELOW | D2O_TIP_CURSOR;
}

void CloseMarkers() {
  for (int& m : sv_Hud.markers) Close(&m);
  sv_Hud.marker_count = 0;
}

// Drops the plan picture, its markers and the colour map together. RoomAt reads the map and the
// markers belong to the same plan, so keeping one of them would mix two buildings. An empty map
// has width 0, which makes RoomAt find no room.
void FreePlan() {
  CloseMarkers();
  if (sv_Hud.plan) shp_FreeShapeBank(sv_Hud.plan);
  sv_Hud.plan = nullptr;
  sv_Hud.colours = sv_Rgb24{};
}

// A 32-bit image surface of w x h from RGB rows (the part inside both).
shp_t* BankFromRgb(const sv_Rgb24& src, int sx, int sy, int w, int h) {
  // The size is trimmed at the right and bottom only, so sx and sy must not be negative; the
  // callers clamp them with max(0, ...). A source smaller than the wanted piece gives a smaller
  // bank, and nothing left gives null.
  w = std::min(w, src.w - sx);
  h = std::min(h, src.h - sy);
  if (w <= 0 || h <= 0) return nullptr;
  gfx_surf_t t{};
  t.w = w;
  t.h = h;
  t.depth = 32;
  gfx_surf_t* s = gfx_CreateSurface(&t, GFX_IMAGE);
  if (!s) return nullptr;
  if (!gfx_Lock(s)) {
    gfx_DeleteSurface(s);
    return nullptr;
  }
  // The loop is also bounded by the locked size of the surface, which need not equal the size
  // asked for.
  for (int y = 0; y < h && y < s->lock_h; ++y)
    for (int x = 0; x < w && x < s->lock_w; ++x) {
      const uint8_t* p = src.At(sx + x, sy + y);
      // Packs alpha, red, green and blue from the top byte down with alpha full: the RGB bytes
      // 255, 47, 17 become 0xFFFF2F11.
      const uint32_t c = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
      std::memcpy(s->pixels + static_cast<size_t>(y) * s->pitch + 4 * static_cast<size_t>(x), &c, 4);
    }
  gfx_Unlock(s);
  // The surface is just a stepping stone and is deleted here. The bank belongs to the caller, who
  // gives it back with shp_FreeShapeBank.
  shp_t* bank = shp_CreateBankFromSurface(s, 0, 0, w, h);
  gfx_DeleteSurface(s);
  return bank;
}

// Picture 0 of a catalogue bank entry as RGB rows (transparent pixels black).
bool EntryPixels(int entry, sv_Rgb24* out) {
  int32_t size = 0;
  uint8_t* data = d2_LoadObj(entry, nullptr, &size);
  if (!data) return false;
  d2_bankinfo_t bank;
  std::vector<uint32_t> argb;
  // The steps are chained with &&, so the shape is decoded only from a bank that parsed and holds
  // at least one picture. On failure *out keeps what it had.
  bool ok = d2_ParseBank(data, static_cast<size_t>(size), &bank, "HUD") && bank.count > 0 &&
            d2_DecodeShapePixels(data, static_cast<size_t>(size), &bank, 0, &argb);
  if (ok) {
    out->w = bank.shapes[0].w;
    out->h = bank.shapes[0].h;
    out->rgb.resize(static_cast<size_t>(out->w) * out->h * 3);
    for (size_t i = 0; i < argb.size() && i * 3 + 2 < out->rgb.size(); ++i) {
      out->rgb[i * 3] = static_cast<uint8_t>(argb[i] >> 16);
      out->rgb[i * 3 + 1] = static_cast<uint8_t>(argb[i] >> 8);
      out->rgb[i * 3 + 2] = static_cast<uint8_t>(argb[i]);
    }
  }
  // The loaded data is released on success and failure alike, since the pixels were copied into
  // out by then.
  m_free(data);
  return ok;
}

// A missing bank is simply not drawn, so the HUD still works when a frame picture or a plan could
// not be loaded.
void DrawBank(int x, int y, const shp_t* bank) {
  if (bank) shp_ShowShapeFromBank(x, y, nullptr, bank, 0);
}

int Obj(int x, int y, int entry, int window = -1) {
  return window >= 0 ? d2_OpenObjInWin(x, y, entry, window) : d2_OpenObj(x, y, entry);
}

// Marks the object as a button that lights up under the mouse. The handle is returned even when
// opening failed, so it may be negative.
int Button(int x, int y, int entry, int window) {
  const int h = d2_OpenObjInWin(x, y, entry, window);
  if (d2_obj_t* o = d2_GetObj(h)) {
    o->button = 1;
    o->flags |= D2O_HOVER | D2O_LIT_HOVER;
  }
  return h;
}

bool Clicked(int handle) {
  const d2_obj_t* o = d2_GetObj(handle);
  // Compares the object as well as the pressed id, because the id alone does not tell apart two
  // objects opened from the same catalogue entry.
  return o && d2_PressedID >= 0 && d2_PressedID == o->id && d2_ClickedObj == o;
}

// The name becomes part of a file name in sv_GroundPlanPath. Path separators and ".." are refused
// so that it cannot lead out of the ground plan folder; an empty or null name is refused too.
bool PlainName(const char* name) {
  if (!name || !name[0]) return false;
  return !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

bool FileExists(const char* path) {
  // Opens with the same call and mode as sv_ReadBmp24, so the answer matches what the reader will
  // meet.
  FILE* f = pl_fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

const char* FallbackPlan(int klass, int kind) {
  switch (klass) {
    case 1:
      return kind == 22 ? "riss_wirtshaus.bmp"
             : kind == 14 ? "riss_parfuemerie.bmp"
             : kind == 8  ? "riss_tinkturei.bmp"
                          : "riss_handwerksbetrieb.bmp";
    case 3:
      return kind == 15 ? "riss_rathaus.bmp" : kind == 1 ? "Riss_Arbeiterunterkunft.bmp" : nullptr;
    case 5:
      return "riss_zunfthaus.bmp";
    default:
      return kind == 5    ? "riss_geldleihe.bmp"
             : kind == 9  ? "riss_lagerhaus.bmp"
             : kind == 7  ? "riss_kirche.bmp"
             : kind == 19 ? "riss_stadtwache.bmp"
                          : "riss_handwerksbetrieb.bmp";
  }
}

void ShowStatusObjects(int show) {
  for (int h : {sv_Hud.emblem, sv_Hud.ap_icon, sv_Hud.name, sv_Hud.img1320, sv_Hud.img1321, sv_Hud.compass_bg,
                sv_Hud.needle, sv_Hud.money, sv_Hud.arms, sv_Hud.town_name, sv_Hud.advance})
    if (h >= 0) d2_ShowObj(h, show);
  for (int h : sv_Hud.panel_button)
    if (h >= 0) d2_ShowObj(h, show);
}

// Takes the addresses so that Close can set the fields to -1. The coat of arms and the town name
// are closed here too; sv_UpdateGroundPlan opens them again in the town view once it finds arms
// below 0.
void CloseStatusObjects() {
  for (int* h : {&sv_Hud.emblem, &sv_Hud.ap_icon, &sv_Hud.name, &sv_Hud.img1320, &sv_Hud.img1321,
                 &sv_Hud.compass_bg, &sv_Hud.needle, &sv_Hud.money, &sv_Hud.arms, &sv_Hud.town_name, &sv_Hud.advance})
    Close(h);
  for (int& h : sv_Hud.panel_button) Close(&h);
  // Forgetting the entry makes the emblem count as not opened.
  sv_Hud.emblem_entry = -1;
}

// Closes the old set first, so it can be called again at any time without leaving objects behind.
// Texts are opened empty and get their content from sv_DrawStatusBar in the same pass. Without a
// window the name, the panel buttons and the advance button are left out, while the others lie
// directly on the screen.
void BuildStatusObjects(const Spieler* p) {
  CloseStatusObjects();
  const int win = sv_Hud.window;
  sv_Hud.emblem_entry = p ? p->farbe : -1;
  // An entry of 0 or less stands for no emblem, so nothing is opened for it.
  if (sv_Hud.emblem_entry > 0) sv_Hud.emblem = Obj(16, 8, sv_Hud.emblem_entry, win);
  sv_Hud.ap_icon = Obj(550, 13, kEntryAp);
  sv_Hud.name = win >= 0 ? d2_ShowTxtInWin(57, 13, "", win) : -1;
  if (sv_Hud.name >= 0) d2_SetObjFont(sv_Hud.name, FontLetter('D'));
  sv_Hud.img1320 = Obj(W() - 141, H() - 115, kEntry1320);
  sv_Hud.img1321 = Obj(W() - 42, H() - 102, kEntry1321);
  sv_Hud.compass_bg = Obj(W() - 74, 214, kEntryCompass);
  sv_Hud.needle = Obj(W() - 72, 215, kEntryNeedle);
  sv_Hud.money = d2_ShowTxt(W() - 106, H() - 126, "");
  if (sv_Hud.money >= 0) {
    d2_SetObjFont(sv_Hud.money, FontLetter('C'));
    if (d2_obj_t* o = d2_GetObj(sv_Hud.money)) {
      o->boxw = 107;
      o->boxh = 32;
    }
  }
  // The panel buttons and the advance button have no place of their own in
  // the bar: they sit between the name and the date, and after the action
  // points.
  for (int i = 0; i < SV_HUD_PANEL_BUTTONS && win >= 0; ++i) {
    // The buttons stand 20 pixels apart, the first at 272, the next at 292 and so on, and take
    // consecutive catalogue entries. Their index is what sv_HudPanelClicked returns.
    sv_Hud.panel_button[i] = Button(272 + 20 * i, 16, SV_HUD_PANEL_ENTRY + i, win);
  }
  if (win >= 0) sv_Hud.advance = Button(626, 16, SV_HUD_ADVANCE_ENTRY, win);
  Help(sv_Hud.emblem, 6953);
  Help(sv_Hud.ap_icon, 6956);
  Help(sv_Hud.name, 6952);
  Help(sv_Hud.img1320, 6951);
  Help(sv_Hud.img1321, 6950);
  Help(sv_Hud.needle, 6954);
  // Newly opened objects would be visible, so a rebuild while the HUD is hidden has to hide them
  // again.
  if (!sv_Hud.shown) ShowStatusObjects(0);
}

void DrawTextIn(int x, int y, int font, const char* text, int flags = 0) {
  d2_SetFont(font);
  d2_DrawText(x, y, nullptr, text, flags);
}

// A money source set by sv_SetMoneyDisplayObject goes first and shows that town building's till.
// Otherwise it is the player's money in the current town, or in the trading post's own town while
// one is entered. The town also picks the currency in the text, so it has to follow the money.
void DrawMoney(const Spieler* p) {
  int32_t credits = 0;
  int town = gm_AktStadt;
  if (sv_Hud.money_source > 0) {
    credits = gm_GetGeld(gm_GetStadtGebaeudeKasse(sv_Hud.money_source));
  } else if (p) {
    const GebaeudeINST* entered = sv_EnteredBuilding();
    if (entered && entered->prot == 71) {
      // a trading post counts in the money of its own town
      const int32_t own = gm_KBInt(entered->kind_block, 1);
      town = own >= 0 && own < GM_MAX_STAEDTE ? own : gm_AktStadt;
    }
    credits = gm_GetStadtGeld(gm_Obj(p->inventar), town);
  }
  credits += sv_PendingAmount;
  sv_HudMoneyText(credits, town, sv_Hud.money_text, sizeof sv_Hud.money_text);
  if (sv_Hud.money >= 0) d2_SetObjText(sv_Hud.money, sv_Hud.money_text);
}

void DrawEventBarButton(uint32_t flags) {
  if (sv_Hud.expand < 0) return;
  // With no hook or a closed event bar nothing is touched, neither the button nor the remembered
  // count.
  const int open = sv_HudHook.event_bar_open ? sv_HudHook.event_bar_open() : 0;
  if (!open) return;
  const int count = sv_HudHook.event_bar_count ? sv_HudHook.event_bar_count() : 0;
  const int old_state = sv_Hud.expanded;
  if (count > 3) {
    d2_ShowObj(sv_Hud.expand, sv_Hud.shown);
    // The click flips the state that old_state was saved from, so the layout below runs in the
    // same frame.
    if ((flags & MF_KEYS) && d2_PressedID == kEntryExpand) sv_Hud.expanded = !sv_Hud.expanded;
  } else {
    d2_ShowObj(sv_Hud.expand, 0);
    sv_Hud.expanded = 0;
  }
  // Moves the bar only when the count or the state has changed. sv_OpenHUD sets bar_count to -1,
  // which no real count equals, so the first pass after opening places it.
  if (count != sv_Hud.bar_count || old_state != sv_Hud.expanded) {
    sv_Hud.bar_count = count;
    if (sv_Hud.expanded) {
      // Each event takes 32 pixels. On a screen 800 wide with 5 events the open bar starts at 800
      // - 160 - 29 = 611 and the button at 563; closed they are at 675 and 627. The button keeps
      // 48 pixels to the left of the bar in both states.
      if (sv_HudHook.move_event_bar) sv_HudHook.move_event_bar(W() - count * 32 - 29);
      d2_SetObjPos(W() - count * 32 - 77, H() - 33, sv_Hud.expand);
    } else {
      if (sv_HudHook.move_event_bar) sv_HudHook.move_event_bar(W() - 125);
      d2_SetObjPos(W() - 173, H() - 33, sv_Hud.expand);
    }
  }
  if (sv_Hud.expanded && sv_Hud.frame >= 0) {
    const int saved[4] = {shp_ClipL, shp_ClipT, shp_ClipR, shp_ClipB};
    // Keeps the strip behind the open bar from running past the last 140 pixels on the right. The
    // old clip is put back afterwards, as later drawing relies on it.
    shp_SetClip(saved[0], saved[1], std::min(saved[2], W() - 140), saved[3]);
    if (void* bank = d2_GetObjData(sv_Hud.frame + 3))
      shp_ShowShapeFromBank(W() - count * 32 - 55, H() - 55, nullptr, static_cast<shp_t*>(bank), d2_SubImageNr);
    shp_SetClip(saved[0], saved[1], saved[2], saved[3]);
  }
}

// The room under a plan point, by its colour in the map; null none.
ObjekteINST* RoomAt(GebaeudeINST* g, int x, int y, bool from_slots) {
  const sv_Rgb24& map = sv_Hud.colours;
  // The point must lie in the map and also in the plan's place, since a larger plan is cut to that
  // size and the rest of its map is not visible.
  if (x < 0 || y < 0 || x >= map.w || y >= map.h || x >= SV_PLAN_W || y >= SV_PLAN_H) return nullptr;
  const int i = sv_RoomColourIndex(map.At(x, y));
  return i < 0 ? nullptr : sv_PlanRoom(g, i, from_slots);
}

}  // namespace

// ---- the view rectangle -------------------------------------------------------------
void sv_SetViewRect(int full) {
  // With full set the 3D view takes the whole screen, else it leaves SV_VIEW_BAND pixels free on
  // the right for the HUD column.
  sv_ViewRect[0] = 0;
  sv_ViewRect[1] = 0;
  sv_ViewRect[2] = full ? W() : std::max(0, W() - SV_VIEW_BAND);
  sv_ViewRect[3] = H();
  // The camera is told only when a view has been set up before, because its near, far and distance
  // values are handed on unchanged and would otherwise be empty.
  if (d3_View.screen_w > 0)
    d3_SetView(static_cast<float>(sv_ViewRect[2]), static_cast<float>(sv_ViewRect[3]), 0.0f, 0.0f,
               d3_View.near_plane, d3_View.far_plane, d3_View.dist, static_cast<float>(W()),
               static_cast<float>(H()));
}

// ---- values ------------------------------------------------------------------------------
int sv_GetHUDGfx(void) {
  // The frames lie 4 entries apart; DrawEventBarButton takes the strip behind the event bar from
  // the frame's entry plus 3.
  static const int kFrames[4] = {1241, 1245, 1249, 1253};
  const int mode = menu_Opt.panel_mode;
  if (mode >= 1 && mode <= 4) return kFrames[mode - 1];
  // Without a fixed choice in the options, the first player in use with mode 6 or 7 decides by the
  // class of the profession. With no such player the first frame is used.
  for (int i = 0; i < GM_MAX_SPIELER; ++i) {
    const Spieler& p = gm_Spieler[i];
    if (p.slot == 0xFFFF || (p.playermode != 6 && p.playermode != 7)) continue;
    switch (gm_GetBerufsKlasse(p.beruf)) {
      case 3: case 4: return 1245;
      case 6: case 11: case 12: return 1249;
      case 5: case 7: case 8: case 9: return 1253;
      default: return 1241;
    }
  }
  return 1241;
}

void sv_HudDateText(const GameTime* t, char* out, int size) {
  GameDate d{};
  gm_GetCalendarDate(t, &d);
  char season[IO_TEXT_BUFFER] = "";
  // The season names are consecutive texts, so season 2 is text 76 + 2 = 78.
  io_TextToString(season, kTextSeason + gm_GetDateSeason(&d));
  std::snprintf(out, static_cast<size_t>(size), "%s A.D.%i", season, d.year);
}

// Spreads 60 minutes over 48 pictures: minute 30 gives 24 and minute 59 gives 47.2, cut to 47, the
// last one.
int sv_ClockMinuteFrame(int minute) { return static_cast<int>(minute * 0.8); }
// Four pictures per hour on a twelve-hour dial: 15:30 is 930 minutes, 930 * 4 / 60 = 62, and 62 %
// 48 = 14, the same picture as 3:30.
int sv_ClockHourFrame(int hour, int minute) { return ((hour * 60 + minute) * 4 / 60) % 48; }

int sv_CompassFrame(float heading) {
  const double two_pi = 6.283185307179586;
  const double h = std::fmod(static_cast<double>(heading), two_pi);
  // 48 pictures make a full turn. Adding 48 keeps negative headings above zero and the half rounds
  // to the nearest picture: a quarter turn gives 12 + 48.5 = 60.5, so 60 % 48 = 12, and minus a
  // quarter turn gives 36.5, so 36.
  return static_cast<int>(h / two_pi * 48 + 48.5) % 48;
}

void sv_HudMoneyText(int32_t credits, int town, char* out, int size) {
  char text[IO_TEXT_BUFFER] = "";
  // Tests the credits, not the converted units, so a small amount that converts to 0 is still
  // written as a number.
  if (credits == 0) {
    io_TextToString(text, kTextNoMoney);
  } else {
    const int units = gm_Credits2Waehrung(credits, town);
    const int32_t town_arg = town;
    io_TextToString(text, d2_MakeTextRef("%I~ %w"), {io_I(units), io_I(town_arg)});
  }
  std::snprintf(out, static_cast<size_t>(size), "%s", text);
}

// Builds the catalogue name from the upper-case town name, so "Berlin" looks for
// "_STADTWAPPEN_BERLIN". A negative fallback asks for Berlin's arms instead, and the result is
// then -1 if those are missing as well.
int sv_CoatOfArmsEntry(const char* town, int fallback) {
  char name[64] = "_STADTWAPPEN_";
  size_t n = std::strlen(name);
  // Stops one short of the buffer to leave room for the closing zero; a longer name is cut and
  // then most likely not found.
  for (const char* c = town ? town : ""; *c && n + 1 < sizeof name; ++c)
    name[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  name[n] = 0;
  const int e = d2_FindObjID(name);
  if (e >= 0) return e;
  return fallback >= 0 ? fallback : d2_FindObjID("_STADTWAPPEN_BERLIN");
}

int sv_HudPanelClicked(void) {
  // Gives -1 while the HUD is closed or the frame does not handle keys, so a click is not taken by
  // a HUD that is not in charge.
  if (sv_Hud.frame < 0 || !(sv_CurrentFlags & MF_KEYS)) return -1;
  for (int i = 0; i < SV_HUD_PANEL_BUTTONS; ++i)
    if (Clicked(sv_Hud.panel_button[i])) return i;
  return -1;
}

int sv_HudAdvanceClicked(void) {
  return sv_Hud.frame >= 0 && (sv_CurrentFlags & MF_KEYS) && Clicked(sv_Hud.advance) ? 1 : 0;
}

// ---- ground plans --------------------------------------------------------------------------
int sv_ReadBmp24(const char* path, sv_Rgb24* out) {
  *out = sv_Rgb24{};
  FILE* f = path ? pl_fopen(path, "rb") : nullptr;
  if (!f) return 0;
  uint8_t head[54];
  bool ok = std::fread(head, 1, sizeof head, f) == sizeof head && head[0] == 'B' && head[1] == 'M';
  // BMP numbers are little-endian, so they are put together byte by byte and do not depend on the
  // machine's order.
  auto u32 = [&](int o) {
    return static_cast<uint32_t>(head[o] | head[o + 1] << 8 | head[o + 2] << 16 | static_cast<uint32_t>(head[o + 3]) << 24);
  };
  const int32_t w = ok ? static_cast<int32_t>(u32(18)) : 0;
  const int32_t hh = ok ? static_cast<int32_t>(u32(22)) : 0;
  const int bits = ok ? head[28] | head[29] << 8 : 0;
  const uint32_t offset = ok ? u32(10) : 0;
  const int h = hh < 0 ? -hh : hh;
  // Takes uncompressed 24-bit pictures only. The size limit bounds the memory taken below, and the
  // pixels cannot start inside the 54 header bytes.
  ok = ok && bits == 24 && u32(30) == 0 && w > 0 && h > 0 && w <= 4096 && h <= 4096 && offset >= 54;
  if (ok) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 114 has 342 bytes of pixels and
    // takes (342 + 3) & ~3 = 344 in the file.
    const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> line(row);
    out->w = w;
    out->h = h;
    out->rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0;
    for (int r = 0; ok && r < h; ++r) {
      ok = std::fread(line.data(), 1, row, f) == row;
      // A positive height means the bottom row comes first, so row 0 of the file lands at h - 1; a
      // negative height means top to bottom.
      const int y = hh < 0 ? r : h - 1 - r;
      for (int x = 0; ok && x < w; ++x) {
        uint8_t* p = &out->rgb[(static_cast<size_t>(y) * w + x) * 3];
        // The file stores blue, green, red; the order is turned round here because the colour
        // table and BankFromRgb expect red first.
        p[0] = line[x * 3 + 2];
        p[1] = line[x * 3 + 1];
        p[2] = line[x * 3];
      }
    }
  }
  std::fclose(f);
  // A file that ends early leaves an empty picture, not a half-filled one, so callers may go by
  // the size as well as by the result.
  if (!ok) *out = sv_Rgb24{};
  return ok ? 1 : 0;
}

int sv_RoomColourIndex(const uint8_t rgb[3]) {
  for (int i = 0; i < SV_ROOM_COLOURS; ++i)
    if (rgb[0] == kRoomColours[i][0] && rgb[1] == kRoomColours[i][1] && rgb[2] == kRoomColours[i][2]) return i;
  return -1;
}

// A marker is a pure white pixel whose right neighbour has a room colour. The mark holds the white
// pixel's position and the neighbour's room number, so a white pixel at (50, 40) beside {5, 37,
// 255} gives {50, 40, 1}. Stops at max marks.
int sv_ScanRoomColours(const sv_Rgb24& map, sv_PlanMarkT* out, int max) {
  int n = 0;
  const int w = std::min(map.w, static_cast<int>(SV_PLAN_W));
  const int h = std::min(map.h, static_cast<int>(SV_PLAN_H));
  // Checked before the first read, because At works from the map's width and height and the pixel
  // buffer has to cover them.
  if (map.rgb.size() < static_cast<size_t>(map.w) * map.h * 3) return 0;
  // The right neighbour must lie in the same row: the last column has none.
  for (int y = 0; y < h && n < max; ++y)
    for (int x = 0; x + 1 < w && n < max; ++x) {
      const uint8_t* p = map.At(x, y);
      if (p[0] != 255 || p[1] != 255 || p[2] != 255) continue;
      const int room = sv_RoomColourIndex(map.At(x + 1, y));
      if (room >= 0) out[n++] = {x, y, room};
    }
  return n;
}

int sv_GroundPlanPath(const GebaeudeINST* g, char* out, int size) {
  // Prototype 0 counts as no building here and in sv_PlanRoom.
  if (!g || !g->prot || !lpGebaeudePROT) return 0;
  const GebaeudePROT& prot = lpGebaeudePROT[g->prot];
  char name[SV_NAME_MAX + 1];
  std::memcpy(name, prot.name, SV_NAME_MAX);
  // The copied name may fill its field without a closing zero, so one is added.
  name[SV_NAME_MAX] = 0;
  if (!PlainName(name)) return 0;
  std::snprintf(out, static_cast<size_t>(size), "%sbmp\\groundplans\\riss_%s.bmp", main_GfxPath, name);
  // The building's own plan goes before the fallback. When 0 is returned, out may still hold a
  // path that was tried, so callers have to go by the result.
  if (FileExists(out)) return 1;
  const char* fallback = FallbackPlan(gm_GetGebaeudeKlasse(g->prot), prot.kind);
  if (!fallback) return 0;
  std::snprintf(out, static_cast<size_t>(size), "%sbmp\\groundplans\\%s", main_GfxPath, fallback);
  return FileExists(out) ? 1 : 0;
}

// Turns a room number from the colour map into the object in the building. from_slots decides the
// count: buildings of kind 2 seen from outside number the rooms they really contain, the others
// number the room slots of their prototype, whether or not the room is there.
ObjekteINST* sv_PlanRoom(GebaeudeINST* g, int i, int from_slots) {
  if (!g || !g->prot || i < 0) return nullptr;
  if (!from_slots && lpGebaeudePROT[g->prot].kind == 2) {
    int n = 0;
    for (ObjekteINST* o = gm_Obj(g->inhalt); o; o = gm_Obj(o->next)) {
      const int k = lpObjektePROT[o->prot].kind;
      // The && chain raises n only for real rooms, so other objects in the list do not shift the
      // numbers.
      if ((k == 2 || k == 6) && o->prot != kRoomPrototypeNone && n++ == i) return o;
    }
    return nullptr;
  }
  const GebaeudePROT& prot = lpGebaeudePROT[g->prot];
  int n = 0;
  for (int s = 0; s < 64; ++s) {
    const uint16_t slot = prot.slots[s];
    // A slot of 0 ends the list, while 0xFFFF is a gap that the count steps over.
    if (slot == 0) break;
    if (slot == 0xFFFF) continue;
    // The top bit is not part of the prototype number: 0x8012 and 0x0012 both name prototype 18.
    const int op = slot & 0x7FFF;
    if (op >= GM_MAX_OBJ_PROT || op == kRoomPrototypeNone) continue;
    const int k = lpObjektePROT[op].kind;
    // A matching slot ends the search even if the building lacks that room. The result is then
    // null, and the later rooms keep their numbers.
    if ((k == 2 || k == 6) && n++ == i) return gm_FindObjektTief(g->inhalt, op);
  }
  return nullptr;
}

// Frees the old plan first, so each early return leaves a clean state: no plan at all, or a
// picture without rooms to click.
void sv_BuildGroundPlan(GebaeudeINST* g, int from_slots) {
  FreePlan();
  char path[MAIN_PATH_MAX + 96];
  if (!sv_GroundPlanPath(g, path, sizeof path)) return;
  sv_Rgb24 pic;
  if (!sv_ReadBmp24(path, &pic)) return;
  // A plan larger than its place is cut to it.
  sv_Hud.plan = BankFromRgb(pic, 0, 0, SV_PLAN_W, SV_PLAN_H);
  char* dot = std::strrchr(path, '.');
  if (!dot) return;
  // The colour map lies next to the plan with "_C" before the extension: "riss_rathaus.bmp" leads
  // to "riss_rathaus_C.bmp". This holds for fallback plans too, as path has whichever file was
  // found.
  std::snprintf(dot, sizeof path - static_cast<size_t>(dot - path), "_C.bmp");
  if (!sv_ReadBmp24(path, &sv_Hud.colours)) return;
  sv_PlanMarkT marks[SV_PLAN_MARKERS];
  const int n = sv_ScanRoomColours(sv_Hud.colours, marks, SV_PLAN_MARKERS);
  for (int k = 0; k < n; ++k) {
    ObjekteINST* room = sv_PlanRoom(g, marks[k].room, from_slots);
    const int icon = room ? gm_GetRaumIcon(room) : 0;
    if (icon <= 0 || sv_Hud.marker_count >= SV_PLAN_MARKERS) continue;
    // The plan is drawn at (W - 114, 89), so the icon's corner lies 12 pixels left of and 13 above
    // the marked pixel. On a screen 800 wide the mark (50, 40) puts it at (724, 116).
    const int h = d2_OpenObj(W() - 126 + marks[k].x, marks[k].y + 76, icon);
    if (h < 0) continue;
    if (!sv_Hud.shown) d2_ShowObj(h, 0);
    sv_Hud.markers[sv_Hud.marker_count++] = h;
  }
}

void sv_UpdateGroundPlan(int rebuild, uint32_t flags) {
  GebaeudeINST* g = Shown();
  ObjekteINST* room = sv_CurrentRoom();
  const void* universe = sv_HudHook.universe ? sv_HudHook.universe() : nullptr;
  // The saved building, room and universe are only compared, not read through, so a pointer to
  // something gone does no harm here. A new room also forces a rebuild, as the icons may differ.
  if (rebuild || sv_Hud.plan_rebuild || g != sv_Hud.plan_building || room != sv_Hud.plan_room ||
      universe != sv_Hud.plan_universe) {
    FreePlan();
    if (g) sv_BuildGroundPlan(g, sv_EnteredBuilding() != nullptr);
    sv_Hud.plan_building = g;
    sv_Hud.plan_room = room;
    sv_Hud.plan_universe = universe;
    sv_Hud.plan_rebuild = 0;
  }
  if (!g) {
    const char* town = gm_AktStadt >= 0 && gm_AktStadt < GM_MAX_STAEDTE ? gm_Staedte[gm_AktStadt].name : "";
    // Opened once on coming to the town view and again after a rebuild, since CloseStatusObjects
    // sets arms to -1.
    if (sv_Hud.arms < 0) {
      sv_Hud.arms_entry = sv_CoatOfArmsEntry(town, kEntryNoArms);
      sv_Hud.arms = d2_OpenObj(W() - 110, 91, sv_Hud.arms_entry);
      Help(sv_Hud.arms, 6955);
      if (sv_Hud.arms >= 0 && !sv_Hud.shown) d2_ShowObj(sv_Hud.arms, 0);
      // The name is an object made after the picture, so that it lies on it.
      Close(&sv_Hud.town_name);
      sv_Hud.town_name = d2_ShowTxt(W() - 112, 93, "");
      if (d2_obj_t* o = d2_GetObj(sv_Hud.town_name)) {
        o->boxw = 104;
        o->boxh = 20;
        o->centered = 1;
        // font 'E', else (a catalogue without it) 'C'
        const int e = FontLetter('E');
        const bool has_e = e >= 0 && e < d2_Gfx.count && d2_Gfx.obj[e].type == D2_TYPE_FONT;
        d2_SetObjFont(sv_Hud.town_name, has_e ? e : FontLetter('C'));
        if (!sv_Hud.shown) d2_ShowObj(sv_Hud.town_name, 0);
      }
    }
    // The plan's place shows the town's coat of arms, else Berlin's; drawn
    // only where it differs from the status bar's picture, which lies at
    // nearly the same place.
    const int plan_arms = sv_CoatOfArmsEntry(town, -1);
    sv_Hud.plan_arms_entry = plan_arms != sv_Hud.arms_entry ? plan_arms : -1;
    if (sv_Hud.shown && sv_Hud.plan_arms_entry >= 0)
      if (void* bank = d2_GetObjData(sv_Hud.plan_arms_entry))
        shp_ShowShapeFromBank(W() - 114, 89, nullptr, static_cast<shp_t*>(bank), d2_SubImageNr);
    return;
  }
  // A building is on view, so the town's picture and name must make way for the plan. Setting arms
  // to -1 also makes the next town view open them anew, perhaps for another town.
  Close(&sv_Hud.arms);
  Close(&sv_Hud.town_name);
  if (!sv_Hud.shown) return;
  DrawBank(W() - 114, 89, sv_Hud.plan);
  // The mouse position within the plan; it takes the same corner as the DrawBank call above, and
  // the two must change together.
  const int px = d2_MouseX - W() + 114, py = d2_MouseY - 89;
  if (!(flags & MF_KEYS) || px < 0 || py < 0 || px >= SV_PLAN_W || py >= SV_PLAN_H) return;
  const bool inside = sv_EnteredBuilding() != nullptr;
  ObjekteINST* target = RoomAt(g, px, py, inside);
  if (!target) return;
  const Spieler* p = LocalPlayer();
  const bool pressed = inp_state.mouse.lpressed != 0;
  // A click on the room the player is already in does nothing more than show its name.
  bool act = pressed && (!room || target != room);
  if (act && room && sv_HudHook.filter_action && !sv_HudHook.filter_action(25, g, target->prot)) act = false;
  // the player's blocking flag, asked as the room change asks it
  if (act && sv_RoomHook.player_blocked && sv_RoomHook.player_blocked()) act = false;
  if (act) {
    const int rights = p ? gm_GetGebaeudeRechte(p->slot, g, target, p) : 0;
    // The right 0x4000 is needed to go into the room, and without a local player the rights are 0.
    // A refused click falls through to the cursor text below.
    if (rights & 0x4000) {
      if (!inside) {
        if (sv_HudHook.change_room)
          sv_HudHook.change_room(-1, target->prot);
        else
          lc_RaumWechseln(-1, target->prot);
      } else {
        sv_QuickJump(g, target->prot, "");
      }
      return;
    }
  }
  char text[IO_TEXT_BUFFER] = "";
  // Room names lie two texts apart: prototype 10 has text 2 * 10 + 2151 = 2171.
  io_TextToString(text, 2 * target->prot + 2151);
  d2_SetCursorText(text);
}

// ---- the HUD ------------------------------------------------------------------------------------
void sv_OpenHUD(int frame) {
  // An open HUD is closed first; its banks and handles would be overwritten and lost otherwise.
  if (sv_Hud.frame >= 0) sv_CloseHUD();
  shp_SetClip(0, 0, W(), H());
  sv_Hud.clock_area = d2_AddMouseArea(W() - 80, 17, 48, 48, 0);
  sv_Hud.window = d2_OpenWindow(4, 10, SV_HUD_W, SV_HUD_H, 0);
  if (sv_Hud.window >= 0) d2_ScaleWindowPos(sv_Hud.window, 1);
  sv_Rgb24 pic;
  if (EntryPixels(frame, &pic)) {
    const int bar_x = menu_CurRes == 1 ? 124 : menu_CurRes == 2 ? 190 : 10;
    // One picture supplies three pieces: the right column without its lowest 128 rows, the lower
    // right corner and the top bar. From 1024 x 768 the column is cut at (896, 0) with 128 x 640
    // and the corner at (768, 640) with 256 x 128.
    sv_Hud.bank[0] = BankFromRgb(pic, std::max(0, pic.w - 128), 0, 128, std::max(1, pic.h - 128));
    sv_Hud.bank[1] = BankFromRgb(pic, std::max(0, pic.w - 256), std::max(0, pic.h - 128), 256, 128);
    sv_Hud.bank[2] = BankFromRgb(pic, std::min(bar_x, std::max(0, pic.w - 1)), 0, SV_HUD_W, 64);
  }
  sv_SetViewRect(0);
  CloseMarkers();
  sv_Hud.frame = frame;
  sv_Hud.shown = 1;
  sv_Hud.expanded = 0;
  sv_Hud.bar_count = -1;
  sv_Hud.plan_rebuild = 1;
  sv_Hud.expand = d2_OpenObj(646, 572, kEntryExpand);
  // Stays hidden until DrawEventBarButton counts more than three events.
  if (sv_Hud.expand >= 0) d2_ShowObj(sv_Hud.expand, 0);
}

// Hides or shows what exists without closing it. The state is kept in sv_Hud.shown, which the
// drawing code and later opened objects follow.
void sv_ShowHUD(int show) {
  sv_Hud.shown = show ? 1 : 0;
  sv_ShowInfoPanel(show);
  if (sv_HudHook.show_event_bar) sv_HudHook.show_event_bar(show);
  ShowStatusObjects(show);
  if (sv_Hud.window >= 0) d2_ShowObj(d2_GetWin(sv_Hud.window) ? d2_GetWin(sv_Hud.window)->ownobj : -1, show);
  for (int m : sv_Hud.markers)
    if (m >= 0) d2_ShowObj(m, show);
  // Only hiding is done here; whether the button may appear again depends on the number of events,
  // which DrawEventBarButton checks.
  if (!show && sv_Hud.expand >= 0) d2_ShowObj(sv_Hud.expand, 0);
}

// Closes the status objects but leaves the frame, so the HUD still counts as open and the next
// sv_DrawStatusBar builds them again.
void sv_CloseHUDWindows(void) {
  sv_ShowInfoPanel(0);
  CloseStatusObjects();
  if (sv_Hud.expand >= 0) d2_ShowObj(sv_Hud.expand, 0);
}

void sv_CloseHUD(void) {
  FreePlan();
  for (shp_t*& b : sv_Hud.bank) {
    if (b) shp_FreeShapeBank(b);
    b = nullptr;
  }
  Close(&sv_Hud.expand);
  if (sv_Hud.clock_area > 0) d2_RemoveMouseArea(sv_Hud.clock_area);
  sv_Hud.clock_area = -1;
  // The status objects go before the window below, because several of them lie in it.
  sv_CloseHUDWindows();
  // A frame of -1 is the mark of a closed HUD that the click tests, sv_DrawStatusBar and the
  // hud_open hook look at.
  sv_Hud.frame = -1;
  if (sv_Hud.window >= 0) d2_CloseWindow(sv_Hud.window);
  sv_Hud.window = -1;
  sv_Hud.plan_building = nullptr;
  sv_Hud.plan_room = nullptr;
  sv_CloseInfoPanel();
}

// Null goes back to the player's own money. Class 3 shows source 1, class 5 the index of its town
// building. For other buildings the earlier source stays, so callers who want the player's money
// must pass null.
void sv_SetMoneyDisplayObject(const GebaeudeINST* g) {
  if (!g) {
    sv_Hud.money_source = 0;
    return;
  }
  const int klass = gm_GetGebaeudeKlasse(g->prot);
  int index = 0;
  if (klass == 3) {
    sv_Hud.money_source = 1;
  } else if (klass == 5 && gm_GetStadtGebaeudeIndex(g->prot, &index) && index != 0) {
    sv_Hud.money_source = index;
  }
}

void sv_RefreshHUD(void) {
  d2_ClearPaintbox();
  // Closes and reopens the status objects, hence the window is brought to the front last.
  sv_DrawStatusBar(SV_HUD_REBUILD, sv_CurrentFlags);
  sv_SetViewCenter(sv_CurrentFlags);
  if (sv_Hud.window >= 0) d2_WindowToFront(sv_Hud.window);
}

// Draws one frame of the HUD. The frame pieces come first because the later texts and pictures lie
// on them, and the objects are built before the code below fills in their texts. Does nothing
// without an open HUD or unless the local player's mode is 6.
void sv_DrawStatusBar(int mode, uint32_t flags) {
  const Spieler* p = LocalPlayer();
  if (sv_Hud.frame < 0 || !p || p->playermode != 6) return;
  // Texts drawn straight to the screen are placed from the window's real x, as the window may have
  // been scaled away from the 4 it was opened with.
  const int hx = sv_Hud.window >= 0 && d2_GetWin(sv_Hud.window) ? d2_GetWin(sv_Hud.window)->x : 4;
  // The status bar draws over the whole screen, whatever clip the last
  // window left.
  shp_SetClip(0, 0, W(), H());
  if (sv_Hud.shown) {
    DrawBank(W() - 128, 0, sv_Hud.bank[0]);
    DrawBank(W() - 256, H() - 128, sv_Hud.bank[1]);
    DrawBank(0, 0, sv_Hud.bank[2]);
  }
  if ((mode & SV_HUD_REBUILD) || sv_Hud.ap_icon < 0) BuildStatusObjects(p);
  sv_UpdateGroundPlan(mode & SV_HUD_REBUILD, flags);

  // date
  sv_HudDateText(&gm_CurrentTime, sv_Hud.date_text, sizeof sv_Hud.date_text);
  const int date_x = hx + (io_GetLanguage() == IO_LANG_FRENCH ? 385 : 405);
  // clock
  sv_Hud.minute_frame = sv_ClockMinuteFrame(gm_CurrentTime.minute);
  sv_Hud.hour_frame = sv_ClockHourFrame(gm_CurrentTime.hour, gm_CurrentTime.minute);
  // The remainders keep both numbers to two digits or fewer for values of 0 and up, so the text
  // fits its place.
  std::snprintf(sv_Hud.clock_text, sizeof sv_Hud.clock_text, "%02i:%02i", gm_CurrentTime.hour % 100,
                gm_CurrentTime.minute % 100);
  if (sv_Hud.shown) {
    DrawTextIn(date_x, 23, FontLetter('D'), sv_Hud.date_text);
    if (void* b = d2_GetObjData(kEntryMinutes))
      shp_ShowShapeFromBank(W() - 80, 17, nullptr, static_cast<shp_t*>(b), sv_Hud.minute_frame);
    if (void* b = d2_GetObjData(kEntryHours))
      shp_ShowShapeFromBank(W() - 80, 17, nullptr, static_cast<shp_t*>(b), sv_Hud.hour_frame);
    const bool over_clock = d2_MouseX >= W() - 80 && d2_MouseX < W() - 32 && d2_MouseY >= 17 && d2_MouseY < 65;
    if (over_clock) {
      d2_SetFont(FontLetter('C'));
      d2_DrawTextBox(W() - 80, 2, 46, 20, d2_ScreenSurf, sv_Hud.clock_text, D2T_CENTER);
    }
  }
  // compass
  const bool town = Shown() == nullptr;
  // the heading is the active camera's rotation about the vertical axis
  const float heading = sv_HudHook.camera_heading ? sv_HudHook.camera_heading()
                        : d3_ActiveCamera             ? d3_ActiveCamera->angles.y
                                                      : 0.0f;
  // The frame is worked out in buildings too, but the needle shows only in the town view;
  // compass_bg takes its place indoors.
  sv_Hud.needle_frame = sv_CompassFrame(heading);
  if (sv_Hud.compass_bg >= 0) d2_ShowObj(sv_Hud.compass_bg, !town && sv_Hud.shown);
  if (sv_Hud.needle >= 0) {
    d2_ShowObj(sv_Hud.needle, town && sv_Hud.shown);
    // The needle's 48 pictures are separate entries from 1270 to 1317, so frame 12 is entry 1282.
    d2_SetObjImage(sv_Hud.needle, kEntryNeedle + sv_Hud.needle_frame);
  }
  // name and action points
  char name[IO_TEXT_BUFFER] = "";
  io_GetPersonName(p->slot, 1, IO_NAME_TITLED, name);
  if (sv_Hud.name >= 0) d2_SetObjText(sv_Hud.name, name);
  std::snprintf(sv_Hud.ap_text, sizeof sv_Hud.ap_text, "%i", p->werte[1]);
  if (sv_Hud.shown) {
    DrawTextIn(hx + 570, 23, FontLetter('D'), sv_Hud.ap_text);
    // The icon follows the number: the text starts at hx + 570 and the icon 3 pixels after its
    // end, so it moves when the number gains a digit.
    if (sv_Hud.ap_icon >= 0) d2_SetObjPos(hx + 573 + d2_GetTextWidth(sv_Hud.ap_text, FontLetter('D')), 24, sv_Hud.ap_icon);
  }
  // the town's name under its coat of arms
  if (town && sv_Hud.town_name >= 0) {
    char tname[IO_TEXT_BUFFER] = "";
    if (main_GameMode & GMODE_TUTORIAL)
      io_TextToString(tname, kTextTutorialTown);
    else if (gm_AktStadt >= 0 && gm_AktStadt < GM_MAX_STAEDTE)
      std::snprintf(tname, sizeof tname, "%.31s", gm_Staedte[gm_AktStadt].name);
    d2_SetObjText(sv_Hud.town_name, tname);
  }
  DrawMoney(p);
  // Catches a change of the player's emblem between rebuilds and replaces just that one object.
  if (p->farbe != sv_Hud.emblem_entry) {
    Close(&sv_Hud.emblem);
    sv_Hud.emblem_entry = p->farbe;
    if (p->farbe > 0 && sv_Hud.window >= 0) sv_Hud.emblem = Obj(16, 8, p->farbe, sv_Hud.window);
    Help(sv_Hud.emblem, 6953);
  }
  DrawEventBarButton(flags);
}

// The first call hides the HUD and the forms and opens the bar, the last step of phase 1 undoes
// this. A loader must reach that step, or the HUD stays hidden and the next load carries on with
// the old bar.
void sv_LoadingProgress(int phase, int step, int steps) {
  if (!sv_Hud.loading) {
    sv_Hud.loading = 1;
    sv_Hud.loading_done = 0;
    sv_Hud.loading_calls = 0;
    sv_ShowHUD(0);
    sv_HideFormObjects(1);
    d2_ClearScreen();
    sv_Hud.loading_slider = d2_OpenSlider(W() / 2 - 205, H() - 64, 400, 0, 400, 0, D2S_HORIZONTAL | D2S_BAR);
  }
  // A loader's step past its count (or no count) keeps the bar on its track.
  const int64_t span = steps > 0 ? steps : 1;
  // Each phase has half of the 400 units: step 5 of 20 is 50 in phase 0 and 250 in phase 1. The
  // 64-bit product keeps a large step from overflowing.
  const int64_t part = std::clamp<int64_t>(static_cast<int64_t>(step) * 200 / span, 0, 200);
  const int value = static_cast<int>(phase == 0 ? part : 200 + part);
  if (sv_Hud.loading_slider >= 0) d2_SetObjValue(sv_Hud.loading_slider, 0, 400, value);
  if (phase == 1 && step >= steps - 1) {
    Close(&sv_Hud.loading_slider);
    // Cleared before the HUD returns, so a later load starts from the beginning.
    sv_Hud.loading = 0;
    d2_OpenFade(0, 0, W(), H(), "BLACK", 90, D2F_OUT | D2F_AUTOFREE);
    sv_ShowHUD(1);
    sv_HideFormObjects(0);
    if (sv_Hud.frame >= 0) sv_DrawStatusBar(SV_HUD_REBUILD, sv_CurrentFlags);
    sv_Hud.loading_done = 1;
    return;
  }
  // Redraws on each tenth call, so that drawing does not take up much of the loading time.
  if (++sv_Hud.loading_calls % 10 == 0 && sv_Hud.loading_slider >= 0) d2_RedrawScreen();
}

// ---- hooks ------------------------------------------------------------------------------------
void sv_InstallHUD(void) {
  sv_Hooks.hud_open = [] { return sv_Hud.frame >= 0 ? 1 : 0; };
  sv_Hooks.update_hud = [] { sv_DrawStatusBar(0, sv_CurrentFlags); };
  sv_Hooks.hud_panel_clicked = sv_HudPanelClicked;
  sv_Hooks.hud_advance_clicked = sv_HudAdvanceClicked;
  sv_InstallAdvance();
  if (!sv_Hooks.local_player_alive)
    sv_Hooks.local_player_alive = [] {
      const Spieler* p = LocalPlayer();
      return p && p->vitalitaet ? 1 : 0;
    };
  if (!sv_Hooks.open_hud_panel)
    sv_Hooks.open_hud_panel = [](int index, uint32_t flags) {
      // Looked up at the click, so open_panel may be installed after this function has run.
      if (sv_HudHook.open_panel)
        sv_HudHook.open_panel(index, flags);
      else
        sv_NotAvailable();
    };
  // The player bar hides the info panel while it is open, and the panel
  // shows what a picked person does with the worker list's icons.
  sv_WorkerHook.show_info_panel = sv_ShowInfoPanel;
  sv_WorkerHook.update_info_panel = sv_UpdateInfoPanel;
  sv_InfoHook.player_bar_open = [] { return sv_PlayerBar.form >= 0 ? 1 : 0; };
  sv_InfoHook.activity_icons = [](const Spieler* person, int* out, int max) {
    int icons[3] = {};
    // Limited by the local array of 3 as well as by the caller's max, so neither side is overrun.
    const int n = std::min(std::min(sv_GetActivityIcons(person, icons), 3), max);
    for (int i = 0; i < n; ++i) out[i] = icons[i];
    return n;
  };
  // The room change runs the info panel's dispatcher under the event bar flag.
  sv_RoomHook.info_panel = sv_HandleInfoPanel;
  sv_PanelHook.view_rect = [](int* r) {
    // Before the first sv_SetViewRect the width is 0; a default is set then, with the HUD band in
    // a running game and the full screen otherwise. The caller's r must have room for four ints.
    if (sv_ViewRect[2] <= 0) sv_SetViewRect(sv_GameActive ? 0 : 1);
    std::memcpy(r, sv_ViewRect, sizeof sv_ViewRect);
  };
  menu_OptHook.set_view_rect = sv_SetViewRect;
  menu_OptHook.show_hud = sv_ShowHUD;
  menu_OptHook.refresh_hud = sv_RefreshHUD;
  menu_OptHook.reopen_hud = [](int) {
    sv_CloseHUD();
    // The frame is chosen again here, so a new panel_mode takes effect at once.
    sv_OpenHUD(sv_GetHUDGfx());
  };
  // Only sets the mark; the plan is rebuilt at the next sv_UpdateGroundPlan.
  menu_OptHook.rebuild_ground_plan = [] { sv_Hud.plan_rebuild = 1; };
}
