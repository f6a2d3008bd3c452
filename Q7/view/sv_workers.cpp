// The player bar with the workers of a workshop, and the door tests.
#include "sv_workers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "cm.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "gm.h"
#include "gm_beruf.h"
#include "gm_services.h"
#include "he_table.h"
#include "main_settings.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_he.h"
#include "sv_panel.h"
#include "sv_pick.h"

// Shows the workers of one building as rows of a form and turns clicks on them into picks and
// releases. A form of -1 means closed, and the opening, update and closing code all test it first.
// Opening loads the form and empties the rows. The per-frame update then frees the rows of the
// dead, gives new candidates the first free rows and reads the clicks. Closing frees the rows
// before the form. The door tests at the end share only the character lookups with the bar.
sv_PlayerBarT sv_PlayerBar = {-1, 0, -1, {}};
sv_WorkerHooks sv_WorkerHook;

namespace {

// Set only when the entry itself opened the bar. A bar opened by another caller leaves it null, so
// walking out of a building does not close that one.
const GebaeudeINST* g_bar_building;  // the entered building whose bar is open

enum : int {
  kPersons = 768,
  kFreeRow = 0xFFFF,
  kFrameEntry = 1211,     // a row's frame
  kMarkerEntry = 1212,    // a row's selection marker
  kSkillEntry = 1162,     // the skill rating bank
  kObjectIcons = 206,     // object pictures: 206 + prototype
  kLastObjectIcon = 937,
  kNoOrders = 0x800,      // person flag: takes no orders from the bar
  kKindMine = 4,
  kKindQuarry = 16,
  kKindFarm = 19,
  kKindMarket = 10,
  kTownUniverse = 0,
};
const char kDoor[] = "dummy_TUER";

// Only resets the fields and closes nothing, so a row that still has objects must go through
// FreeRow. The handles need -1 because the zeros of a fresh row would pass the >= 0 tests as real
// handles.
void EmptyRow(sv_PlayerBarRow& r) {
  r = sv_PlayerBarRow{};
  r.slot = kFreeRow;
  r.frame = r.portrait = r.name = r.marker = r.progress = -1;
  r.icon[0] = r.icon[1] = -1;
}

// A listed row loses its objects and becomes free.
void FreeRow(sv_PlayerBarRow& r) {
  if (r.slot != kFreeRow) {
    for (int h : {r.frame, r.portrait, r.name, r.marker, r.icon[0], r.icon[1]})
      if (h >= 0) d2_CloseObj(h);
    for (int i = 0; i < r.skill_count; ++i) d2_CloseObj(r.skill[i]);
    if (r.progress >= 0) d2_CloseWindow(r.progress);  // a window, not an object
  }
  EmptyRow(r);
}

int RowsWindow(void) { return d2_GetFormWin(sv_PlayerBar.form, 1); }
int BarWindow(void) { return d2_GetFormWin(sv_PlayerBar.form, 0); }

const GebaeudePROT* ProtOf(const GebaeudeINST* g) { return g && lpGebaeudePROT ? &lpGebaeudePROT[g->prot] : nullptr; }

bool CharInfo(const Spieler* p, cm_ChrInfo* info) {
  return p && p->character && cm_ChrHk.info && cm_ChrHk.info(p->character, info);
}

bool Alive(const Spieler* p) { return p->slot != GM_FREE_SLOT && p->vitalitaet != 0; }

// Decides only who gets a row. A listed person keeps the row until they die or lose their
// character, whatever this says later. In mode 0 a building without a prototype admits nobody.
bool Candidate(const Spieler& p, const GebaeudeINST* g, const GebaeudePROT* prot) {
  if (!Alive(&p) || !p.character || gm_Geb(p.arbeitsplatz) != g) return false;
  switch (sv_PlayerBar.mode) {
    case 0:
      return p.beruf == 0 && prot && (p.ausbildung == prot->ausbildung[0] || p.ausbildung == prot->ausbildung[1]);
    case 1: {
      const int k = gm_GetBerufsKlasseForAusbildung(p.ausbildung);
      return p.beruf == 0 && k >= 10 && k <= 12;
    }
    default:
      return true;
  }
}

// Button and disabled are set as opposites, and the flags are overwritten whole, so switching off
// also ends the hover light. A handle whose object is not in use is ignored.
void MakeClickable(int handle, bool on) {
  if (d2_obj_t* o = d2_GetObj(handle); o && o->inuse) {
    o->button = on ? 1 : 0;
    o->disabled = on ? 0 : 1;
    o->flags = on ? (D2O_LIT_HOVER | D2O_HOVER) : 0;
  }
}

// Expects an emptied row, as old handles would be overwritten unclosed. The index fixes the place:
// row 2 starts at y 156, with its portrait and marker at 173. The activity icons, the health
// figure and the marker's visibility come from the update in the same frame.
void FillRow(sv_PlayerBarRow& r, const Spieler& p, const GebaeudePROT* prot, int index, int win) {
  const int y = SV_BAR_ROW_HEIGHT * index;
  r.slot = p.slot;
  r.frame = d2_OpenObjInWin(6, y, kFrameEntry, win);
  r.portrait = d2_OpenObjInWin(8, y + 17, p.portrait, win);
  std::snprintf(r.text, sizeof r.text, "%s", p.vorname);
  r.name = d2_ShowTxtInWin(0, y + 4, r.text, win);
  if (r.name >= 0) d2_SetObjWidth(r.name, 95);
  r.marker = d2_OpenObjInWin(8, y + 17, kMarkerEntry, win);
  if (prot && (prot->kind == kKindMine || prot->kind == kKindQuarry || prot->kind == kKindFarm)) {
    r.progress = d2_OpenWindowInWin(6, y + 63, 80, 15, 0, win);
    d2_SetForm(sv_PlayerBar.form, 1);
    // The icons' objects are the window's newest ones: the row keeps them.
    const d2_t* w = d2_GetWin(win);
    // The drawing calls return no handles, so the count before them marks where the new objects
    // begin. With 5 objects before and 9 after, entries 5 to 8 belong to this row, and FreeRow
    // closes them by this list.
    const int before = w ? w->objcount : 0;
    sv_DrawSkillIcons(16, y + 50, &p, 2, kSkillEntry);
    sv_DrawSkillIcons(52, y + 50, &p, 3, kSkillEntry);
    for (int i = before; w && i < w->objcount && r.skill_count < static_cast<int>(std::size(r.skill)); ++i)
      r.skill[r.skill_count++] = w->objects[i];
  }
}

// The row's activity icons follow what the person does now.
void UpdateIcons(sv_PlayerBarRow& r, const Spieler& p, int index, int win) {
  int icons[SV_ACTIVITY_ICONS] = {};
  const int n = sv_GetActivityIcons(&p, icons);
  const int y = SV_BAR_ROW_HEIGHT * index;
  // Only the first two entries are shown. With an action, its goods and a weapon, the weapon gets
  // no icon.
  for (int i = 0; i < 2; ++i) {
    const int want = i < n ? icons[i] : 0;
    // An icon is reopened only when its entry changes, not each frame.
    if (want == r.icon_entry[i]) continue;
    if (r.icon[i] >= 0) d2_CloseObj(r.icon[i]);
    r.icon[i] = -1;
    r.icon_entry[i] = want;
    if (!want) continue;
    // Object pictures span entries 206 to 937 and are opened scaled. The activity entries, from
    // 1194 up, lie outside and are opened as they are.
    const bool object_icon = want >= kObjectIcons && want <= kLastObjectIcon;
    r.icon[i] = object_icon ? d2_OpenScaledObjInWin(56, y + 17 + 23 * i, want, win, 2)
                            : d2_OpenObjInWin(56, y + 17 + 23 * i, want, win);
  }
}

bool Clicked(int handle) { return handle >= 0 && d2_ClickedObj && d2_ClickedObj->inuse && d2_ClickedObj->handle == handle; }

int WorldPos(gm_handle obj, gm_Vec3* out) { return obj && cm_ChrHk.object_world_pos && cm_ChrHk.object_world_pos(obj, out); }

// A box test on each axis, not a distance: with a tolerance of 750, an offset of 750 in both x and
// y still passes, though the points are about 1061 apart.
bool Within(const gm_Vec3& a, const gm_Vec3& b, float tol) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
}

// Gives 0 without the hook. WorldPos refuses a 0 handle, so the callers fall back to the
// building's own position.
gm_handle DoorDummy(const GebaeudeINST* g) {
  return cm_ChrHk.find_dummy ? cm_ChrHk.find_dummy(kTownUniverse, g->d3obj, kDoor) : 0;
}

}  // namespace

void sv_OpenPlayerBar(int mode) {
  // A second call while the bar is open changes nothing, not even the mode.
  if (sv_PlayerBar.form >= 0) return;
  const char* name = menu_CurRes == 0 ? "Misc\\PlayerBar" : "Misc\\PlayerBar_1";
  const int form = d2_LoadForm(d2_ScreenWidth - SV_BAR_WIDTH, SV_BAR_Y, name);
  if (form < 0) return;
  // Stored before the windows are used, since BarWindow looks them up through this field.
  sv_PlayerBar.form = form;
  sv_PlayerBar.mode = static_cast<uint8_t>(mode);
  if (sv_WorkerHook.show_info_panel) sv_WorkerHook.show_info_panel(0);
  for (sv_PlayerBarRow& r : sv_PlayerBar.row) EmptyRow(r);
  sv_PlayerBar.release = d2_OpenObjInWin(17, 4, SV_BAR_RELEASE, BarWindow());
  MakeClickable(sv_PlayerBar.release, true);
  // Opening unpicks everyone with a nonzero beruf; picks of persons with beruf 0 survive.
  for (int s = 0; s < kPersons; ++s)
    if (gm_Spieler[s].slot != GM_FREE_SLOT && gm_Spieler[s].beruf) sv_SetPicked(s, 0);
}

void sv_FollowEnteredBuilding(const GebaeudeINST* entered) {
  // The slot test keeps a negative local slot from matching a building whose possessor holds the
  // same negative value.
  const bool possessed = entered && gm_LocalPlayerSlot >= 0 && entered->possessor == gm_LocalPlayerSlot;
  // Going straight from one owned building to another closes the bar here and opens it afresh
  // below, in the same call.
  if (g_bar_building && (!possessed || entered != g_bar_building)) {
    if (sv_PlayerBar.form >= 0) sv_ClosePlayerBar();
    g_bar_building = nullptr;
  }
  if (possessed && !g_bar_building && sv_PlayerBar.form < 0) {
    sv_OpenPlayerBar(0);
    // After a failed load this stays null, so the next call tries again.
    if (sv_PlayerBar.form >= 0) g_bar_building = entered;
  }
}

void sv_ClosePlayerBar(void) {
  g_bar_building = nullptr;
  if (sv_PlayerBar.form < 0) return;
  // The rows' objects live in the form's windows, so they are closed while the form still exists.
  for (sv_PlayerBarRow& r : sv_PlayerBar.row) FreeRow(r);
  d2_CloseForm(sv_PlayerBar.form);
  sv_PlayerBar.form = -1;
  sv_PlayerBar.release = -1;
  d2_ClearCursorItems();
  if (sv_WorkerHook.show_info_panel) sv_WorkerHook.show_info_panel(1);
  if (sv_WorkerHook.update_info_panel) sv_WorkerHook.update_info_panel();
}

void sv_UpdateWorkerList(GebaeudeINST* building) {
  if (sv_PlayerBar.form < 0 || !building) return;
  const int win = RowsWindow();
  const GebaeudePROT* prot = ProtOf(building);
  // Rows of persons who lost their character or died become free.
  for (sv_PlayerBarRow& r : sv_PlayerBar.row) {
    if (r.slot == kFreeRow) continue;
    const Spieler& p = gm_Spieler[r.slot];
    if (!p.character || !Alive(&p)) FreeRow(r);
  }
  // New candidates take the first free rows.
  for (int s = 0; s < kPersons; ++s) {
    const Spieler& p = gm_Spieler[s];
    if (!Candidate(p, building, prot)) continue;
    bool listed = false;
    for (const sv_PlayerBarRow& r : sv_PlayerBar.row) listed = listed || r.slot == s;
    if (listed) continue;
    int free = -1;
    for (int i = 0; i < SV_BAR_ROWS && free < 0; ++i)
      if (sv_PlayerBar.row[i].slot == kFreeRow) free = i;
    // No row becomes free during this loop, so once the bar is full the remaining persons need no
    // look.
    if (free < 0) break;
    FillRow(sv_PlayerBar.row[free], p, prot, free, win);
  }
  // The rows' window may be shorter than its rows (at 800 x 600 it ends
  // above the status bar's money): then the wheel scrolls it, a row a notch.
  if (d2_t* w = d2_GetWin(win)) {
    // Counts up to the last used row, gaps included: with rows 0 and 4 in use the content is 5 x
    // 78 = 390 high, and it scrolls only if the window is lower than that.
    int rows = 0;
    for (int i = 0; i < SV_BAR_ROWS; ++i)
      if (sv_PlayerBar.row[i].slot != kFreeRow) rows = i + 1;
    w->contenth = rows * SV_BAR_ROW_HEIGHT;
    w->scrollstep = w->contenth > w->h ? SV_BAR_ROW_HEIGHT : 0;
  }
  // Rows: clickable portraits, clicks, marker, name and icons.
  for (int i = 0; i < SV_BAR_ROWS; ++i) {
    sv_PlayerBarRow& r = sv_PlayerBar.row[i];
    if (r.slot == kFreeRow) continue;
    Spieler& p = gm_Spieler[r.slot];
    cm_ChrInfo info{};
    const bool inside = CharInfo(&p, &info) && info.building_id == building->id;
    const bool clickable = inside && !(p.flags & kNoOrders) && p.v384 != HE_KRAEUTER_SAMMELN;
    MakeClickable(r.portrait, clickable);
    if (clickable && Clicked(r.portrait)) {
      sv_SetPicked(r.slot, !sv_IsPicked(r.slot));
      if (sv_IsPicked(r.slot)) snd_PlayWorkerComment(&p);
    }
    // Read back from the pick state each frame, so picks made outside the bar show as well.
    r.selected = static_cast<uint8_t>(sv_IsPicked(r.slot));
    if (d2_obj_t* m = d2_GetObj(r.marker); m && m->inuse) m->hidden = r.selected ? 0 : 1;
    const float health = gm_Svc.sim_GetHealthRatio ? gm_Svc.sim_GetHealthRatio(&p) : 1.0f;
    char text[sizeof r.text];
    // The cast cuts off, so a ratio of 0.999 shows as 99%. Without the health hook the text says
    // 100%.
    std::snprintf(text, sizeof text, "%s %i%%", p.vorname, static_cast<int>(health * 100.0f));
    if (std::strcmp(text, r.text) != 0) {
      std::snprintf(r.text, sizeof r.text, "%s", text);
      if (r.name >= 0) d2_SetObjText(r.name, r.text);
    }
    UpdateIcons(r, p, i, win);
  }
  // The release icon frees the picked workers of the list from their work.
  if (Clicked(sv_PlayerBar.release)) {
    // The orders go out before the pick is reset, because the pick tells whom to release. The
    // reset is not limited to the listed persons.
    for (const sv_PlayerBarRow& r : sv_PlayerBar.row)
      if (r.slot != kFreeRow && sv_IsPicked(r.slot)) sv_ChangePlayerHE(nullptr, nullptr, r.slot, 0);
    sv_ResetPersonPick();
  }
  // Both a portrait click and the release can unpick the selected person, so this comes after
  // them.
  if (sv_Pick.selected_person && !sv_IsPicked(sv_Pick.selected_person->slot)) sv_Pick.selected_person = nullptr;
}

// The order is action, goods, weapon. The caller's array needs room for SV_ACTIVITY_ICONS entries,
// and a null argument gives 0.
int sv_GetActivityIcons(const Spieler* p, int* out) {
  if (!p || !out) return 0;
  int n = 0;
  const Handlung* he = he_Get(p->handlung);
  if (he) {
    int first = 0;
    bool goods = false;
    switch (he->type) {
      case HE_ABBAU: first = 1196, goods = true; break;
      case HE_PRODUKTION: {
        // The building named by the action comes first; the workplace stands in when there is
        // none.
        const GebaeudeINST* g = he->geb_id >= 0 ? gm_GetGebaeudeByID(he->geb_id) : nullptr;
        if (!g) g = gm_Geb(p->arbeitsplatz);
        const GebaeudePROT* prot = ProtOf(g);
        const int k = prot ? prot->kind : 0;
        first = k == 7 ? 1203 : (k == 8 || k == 14) ? 1201 : 1194;
        goods = true;
        break;
      }
      case HE_VORKOMMEN_SUCHEN: first = 1195, goods = true; break;
      case HE_NEUE_VORKOMMEN_SUCHEN: first = 1195; break;
      case HE_KRAEUTER_SAMMELN:
      case HE_GETIER_FANGEN: first = 1195, goods = true; break;
      case HE_SPIELER_TRAINIEREN: first = 1204; break;
      case HE_ERNTEN: first = 1194, goods = true; break;
      case HE_ENTFUEHREN: first = 1199; break;
      case 63:
      case HE_ANGRIFF: first = 1205; break;
      case HE_GEB_SPIONAGE: first = 1198; break;
      case HE_STREIFE:
      case 97:
      case 100:
      case 101: first = 1202; break;
      case HE_UEBERFALL:
      case 117: first = 1197; break;
      case HE_SCHUTZGELD: first = 1209; break;
      case HE_HEILEN: first = 1200; break;
      default: break;
    }
    if (first) out[n++] = first;
    // Goods follow only a known action, and prototype 0 counts as none. Prototype 12 gives entry
    // 218.
    if (first && goods && he->prot > 0) out[n++] = he->prot + kObjectIcons;
  }
  const int weapon = sv_WorkerHook.weapon_prot ? sv_WorkerHook.weapon_prot(p) : 0;
  if (weapon > 0 && n < SV_ACTIVITY_ICONS) out[n++] = weapon + kObjectIcons;
  return n;
}

int sv_CharacterAtDoor(const Spieler* p, const GebaeudeINST* g) {
  if (!p || !g) return 0;
  cm_ChrInfo info{};
  const bool has_char = CharInfo(p, &info);
  // With a 3D object in place a person without a character is never at the door. Without one, only
  // being inside counts.
  if (g->d3obj) {
    if (!has_char) return 0;
    gm_Vec3 door{}, at{};
    const gm_handle dummy = DoorDummy(g);
    if ((WorldPos(dummy, &door) || WorldPos(g->d3obj, &door)) && WorldPos(info.object, &at) &&
        Within(at, door, 750.0f) && info.head_action == -1)
      return 1;
  }
  return has_char && info.building_id == g->id ? 1 : 0;
}

int sv_TransportAtDoor(const ObjekteINST* cart, const GebaeudeINST* g) {
  if (!cart || !g) return 0;
  cm_ChrInfo info{};
  if (!cart->character || !cm_ChrHk.info || !cm_ChrHk.info(cart->character, &info)) return 0;
  // Positions are compared only while the cart is in the town universe; elsewhere the building id
  // alone decides.
  if (g->d3obj && info.universe == kTownUniverse) {
    const GebaeudePROT* prot = ProtOf(g);
    float tol = prot && prot->kind == kKindMarket ? 1950.0f : 650.0f;
    gm_Vec3 door{}, at{};
    const gm_handle dummy = DoorDummy(g);
    bool have_door = WorldPos(dummy, &door) != 0;
    if (!have_door) {
      // The building's own position replaces the door, and this tolerance replaces the market's
      // too. A cart 2000 off on one axis fails at a market with a door dummy but passes at one
      // without.
      tol = 3250.0f;
      have_door = WorldPos(g->d3obj, &door) != 0;
    }
    if (have_door && WorldPos(info.object, &at) && Within(at, door, tol)) return 1;
  }
  return info.building_id == g->id ? 1 : 0;
}

void sv_InstallWorkers(void) { sv_Hooks.update_worker_list = sv_UpdateWorkerList; }
