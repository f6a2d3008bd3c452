// The town view's keys: building bookmarks, screenshot, quicksave and the
// game speed.
#include "sv_hotkeys.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cm.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_text.h"
#include "gfx.h"
#include "gm.h"
#include "gm_services.h"
#include "inp.h"
#include "io_text.h"
#include "ls_intern.h"
#include "main_settings.h"
#include "main_state.h"
#include "menu_options.h"
#include "menu_save.h"
#include "pl_file.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_panel.h"

// Keeps a table of building bookmarks on the function keys and handles the keys for screenshot,
// quicksave and game speed. A slot holds a key, a building id and an object id, with -1 for none;
// it is filled by AssignGebHotkeys, by Shift with its key, from the panel or from a savegame.
// Before a jump or the panel, CheckGebHotkeys empties the slots that no longer hold, since ids can
// outlive their buildings. sv_InstallKeys must run first: it resets the table and hooks the
// handlers and the savegame functions in.
sv_GebHotkeyT GebHotkey[SV_HOTKEYS];
const char* sv_ScreenshotRoot;

namespace {

constexpr int kTextPanelTitle = 7230;
constexpr int kTextClear = 7231;
constexpr int kTextSet = 7232;
constexpr int kTextScreenshot = 7244;
constexpr int kTextHostSpeed = 7245;
constexpr int kTextSlotName = 7233;  // + slot
// Two text numbers belong to each prototype, so prototype 10 has its name at 2151 + 20 = 2171.
constexpr int kTextObjectName = 2151;  // + 2 x the object's prototype
constexpr int kGfxBuilding = 1010;     // + the building's prototype
constexpr int kGfxObject = 206;        // + the object's prototype
constexpr int kProtWithoutObject = 29;
constexpr int kProtRoomView = 253;
constexpr int kKindResidenceless = 2;  // prototype kind the bookmarks leave out
constexpr int kKindTownHall = 15;
constexpr int kPlayerModeLocal = 6;
constexpr int kRowHeight = 56;
constexpr uint32_t kPanelFlags = 0x657C7;
constexpr int kMaxSpeedLevel = 4;

std::string g_last_screenshot;
int g_own_number;
int* g_number = &g_own_number;  // the program's screenshot counter

// Slots 0 to 9 count up from F1, so slot 9 is F10; F11 has a scan code of its own that does not
// follow F10's.
int SlotKey(int slot) { return slot < 10 ? SV_SCAN_F1 + slot : SV_SCAN_F11; }

// Both 0 and the -1 of an empty slot give null, so callers can pass a slot's id unchecked.
GebaeudeINST* Building(int32_t id) { return id > 0 ? gm_GetGebaeudeByID(id) : nullptr; }

const Spieler* LocalPlayer() {
  for (int i = 0; i < GM_MAX_SPIELER; ++i)
    if (gm_Spieler[i].slot != 0xFFFF && gm_Spieler[i].playermode == kPlayerModeLocal) return &gm_Spieler[i];
  return nullptr;
}

// Gives -1 without a building, a prototype table or a valid prototype number; that equals no kind
// tested here.
int ProtKind(const GebaeudeINST* g) {
  return (g && lpGebaeudePROT && g->prot < GM_MAX_GEB_PROT) ? lpGebaeudePROT[g->prot].kind : -1;
}

// The bookmark's object in a building: its storage, else its main room; none
// for the prototype that has neither.
int32_t DefaultObject(GebaeudeINST* g) {
  if (g->prot == kProtWithoutObject) return -1;
  if (const ObjekteINST* o = gm_GetGebaeudeLager(g)) return o->id;
  if (const ObjekteINST* o = gm_GetGebaeudeHauptraum(g)) return o->id;
  return -1;
}

// A null building leaves the slot as it was, so callers may pass a failed lookup straight on.
void Assign(int slot, GebaeudeINST* g) {
  if (slot < 0 || slot >= SV_HOTKEYS || !g) return;
  GebHotkey[slot].building = g->id;
  GebHotkey[slot].object = DefaultObject(g);
}

bool UseRight(const GebaeudeINST* g) {
  const Spieler* me = LocalPlayer();
  // Without a person in local player mode, the rights are asked for the program's own local slot
  // number.
  const int slot = me ? me->slot : gm_LocalPlayerSlot;
  return gm_GetGebaeudeRechte(slot, g, nullptr, nullptr) != 0;
}

bool ShiftHeld() { return inp_state.key[SV_SCAN_LSHIFT] != 0; }

// The object a room view shows, when it belongs to the building.
ObjekteINST* CurrentObjectOf(GebaeudeINST* g) {
  ObjekteINST* room = sv_CurrentRoom();
  return room && gm_GetObjektGebaeude(room) == g ? room : nullptr;
}

void Format(char* out, const char* format, const io_Arg* args, int count) {
  io_TextToString(out, d2_MakeTextRef(format), args, count);
}

// ---- the bookmark panel -----------------------------------------------------

struct Panel {
  int form = -1;
  int list = -1;
  int buttons = -1;
  int group = -1;
  int rows[SV_HOTKEYS] = {};
  int clear = -1, set = -1;
  // The selected slot, or -1. It outlives a rebuild of the rows, which is how BuildRows can
  // restore the selection.
  int selected = -1;
};

void FreeRows(Panel& p) {
  if (p.group >= 0) d2_DeleteRadioGroup(p.group);
  p.group = -1;
  if (const d2_t* w = d2_GetWin(p.list)) {
    // The handles are copied first so that the loop does not walk the window's own list while
    // objects of it are being closed. The window's own object is spared, so the list itself stays
    // open for the next rows.
    std::vector<int> handles(w->objects, w->objects + w->objcount);
    for (int h : handles)
      if (h != w->ownobj && d2_GetObj(h)) d2_CloseObj(h);
  }
}

// A row's text: the radio member that selects the row.
int RowText(int x, int y, const char* text, int window) {
  const int h = d2_ShowTxtInWin(x, y, text, window);
  if (d2_obj_t* o = d2_GetObj(h); o && o->inuse) {
    o->button = 1;
    o->flags = D2O_LIT_HOVER | D2O_HOVER;
    // A fixed width gives even the "-" of an empty slot a full row to click; from x 120 it ends at
    // 320, short of the object picture at 340.
    o->w = 200;
  }
  return h;
}

// Closes the old rows and lays out all slots anew, slot i at y = 9 + 56 * i, so slot 2 is at 121.
// Empty slots get a row too, since a slot must be selectable before it can be set.
void BuildRows(Panel& p) {
  FreeRows(p);
  const int keys = d2_FindObjID("_F_TASTEN");
  char text[IO_TEXT_BUFFER];
  for (int i = 0; i < SV_HOTKEYS; ++i) {
    const int y = 9 + kRowHeight * i;
    if (keys >= 0) d2_OpenObjInWin(4, y, keys + i, p.list);
    GebaeudeINST* g = Building(GebHotkey[i].building);
    if (g) {
      d2_OpenObjInWin(60, y - 5, kGfxBuilding + g->prot, p.list);
      const io_Arg a[] = {io_B(g), io_I(g->possessor)};
      Format(text, "%2N8~ %1G", a, 2);
      p.rows[i] = RowText(120, y, text, p.list);
      const ObjekteINST* o = GebHotkey[i].object > 0 ? gm_GetObjektByID(GebHotkey[i].object) : nullptr;
      if (o && o->prot != kProtRoomView) {
        d2_OpenObjInWin(340, y - 5, kGfxObject + o->prot, p.list);
        const io_Arg n[] = {io_I(kTextObjectName + 2 * o->prot)};
        Format(text, "%1s", n, 1);
        d2_ShowTxtInWin(400, y, text, p.list);
      }
    } else {
      p.rows[i] = RowText(120, y, "-", p.list);
    }
  }
  // The panel reads the group's selected member back as a slot number, so the members must be
  // listed in slot order.
  int members[SV_HOTKEYS];
  int n = 0;
  for (int h : p.rows)
    if (h >= 0) members[n++] = h;
  if (n) p.group = d2_CreateRadioGroup(n, members);
  if (p.group >= 0 && p.selected >= 0) d2_SetRadioGroup(p.group, p.selected);
}

void UpdateButtons(const Panel& p) {
  const bool row = p.selected >= 0 && p.selected < SV_HOTKEYS;
  // Clearing needs a filled slot, while setting works on any selected one.
  d2_EnableObj(p.clear, row && GebHotkey[p.selected].building != -1);
  d2_EnableObj(p.set, row);
}

}  // namespace

void InitGebHotkeys(void) {
  for (int i = 0; i < SV_HOTKEYS; ++i) GebHotkey[i] = {SlotKey(i), -1, -1};
}

// Slot 0 gets the market, then the town hall and the player's home follow, and from slot 3 on the
// player's other buildings in table order. Without a town hall the home moves up to slot 1 and
// slot 2 is not touched. Slots that get nothing keep their contents, so a fresh table needs
// InitGebHotkeys first.
void AssignGebHotkeys(void) {
  const Spieler* me = LocalPlayer();
  Assign(0, gm_GetMarktGebaeude());
  int next = 1;
  if (GebaeudeINST* hall = gm_ff_Gebaeude(1, 5, kKindTownHall)) {
    Assign(1, hall);
    next = 2;
  }
  if (me)
    if (GebaeudeINST* home = gm_Geb(me->wohnsitz)) Assign(next, home);
  if (!me) return;
  int slot = 3;
  for (int i = 0; i < GM_MAX_GEBAEUDE && slot < SV_HOTKEYS; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    // Prototype 0 marks an unused table entry. The possessor is compared with the player's slot
    // number, not with its id.
    if (!g->prot || g->possessor != me->slot || ProtKind(g) == kKindResidenceless) continue;
    Assign(slot++, g);
  }
}

void CheckGebHotkeys(void) {
  for (sv_GebHotkeyT& k : GebHotkey) {
    if (k.building == -1) continue;
    const GebaeudeINST* g = Building(k.building);
    // A vanished object empties the whole bookmark, even if the building still stands. An object
    // of -1 is valid and means the building alone.
    const bool gone = !g || (k.object != -1 && !gm_GetObjektByID(k.object));
    // The test for gone comes first so that UseRight is not asked about a null building. The key
    // stays, so the slot can be filled again.
    if (gone || !UseRight(g)) k.building = k.object = -1;
  }
}

void UseGebHotkeys(void) {
  // With Shift held the same keys set a bookmark, so the jump has to stand back here.
  if (!inp_state.lastkey || ShiftHeld()) return;
  for (int i = 0; i < SV_HOTKEYS; ++i) {
    if (GebHotkey[i].key != inp_state.lastkey) continue;
    // Checked right before the jump, because the building may have gone or the right to it may
    // have been lost since the slot was filled.
    CheckGebHotkeys();
    GebaeudeINST* g = Building(GebHotkey[i].building);
    if (!g) return;
    const ObjekteINST* o = GebHotkey[i].object > 0 ? gm_GetObjektByID(GebHotkey[i].object) : nullptr;
    // The jump takes an object kind, not the object; -1 stands for a bookmark without a usable
    // object.
    const int kind = o && lpObjektePROT && o->prot < GM_MAX_OBJ_PROT ? lpObjektePROT[o->prot].kind : -1;
    sv_QuickJump(g, kind, nullptr);
    return;
  }
}

// Bookmarks what the player is looking at: the entered building first, then the viewed one, then
// the building of the current room, and at last the market. Only the first two cases record an
// object.
void SetGebHotkey(int slot) {
  if (slot < 0 || slot >= SV_HOTKEYS) return;
  GebaeudeINST* g = sv_EnteredBuilding();
  ObjekteINST* o = nullptr;
  if (g) {
    o = CurrentObjectOf(g);
  } else if ((g = sv_ViewedBuilding())) {
    o = CurrentObjectOf(g);
    // When no room of the viewed building is on show, an object is looked up from the building's
    // contents; if that finds none, the bookmark holds the building alone.
    if (!o) o = gm_ff_Objekt(gm_Obj(g->inhalt), 3, 0, kProtRoomView, 2, 6);
  } else {
    ObjekteINST* room = sv_CurrentRoom();
    g = room ? gm_GetObjektGebaeude(room) : nullptr;
    if (!g) g = gm_GetMarktGebaeude();
  }
  if (!g) return;
  GebHotkey[slot].building = g->id;
  GebHotkey[slot].object = o ? o->id : -1;
  char line[IO_TEXT_BUFFER] = "";
  // An object with the room view prototype is stored in the slot but left out of the message,
  // which then names only the building.
  if (o && o->prot != kProtRoomView) {
    const io_Arg a[] = {io_I(kTextSlotName + slot), io_B(g), io_I(kTextObjectName + 2 * o->prot)};
    Format(line, "%s = %G, %s", a, 3);
  } else {
    const io_Arg a[] = {io_I(kTextSlotName + slot), io_B(g)};
    Format(line, "%s = %G", a, 2);
  }
  sv_SetStatusLine(line);
}

// Reached through gm_Svc.sv_ForgetGebaeude; it empties each slot that names the building, as one
// building can be in several.
void sv_ForgetGebaeudeHotkeys(GebaeudeINST* g) {
  if (!g) return;
  for (sv_GebHotkeyT& k : GebHotkey)
    if (k.building == g->id) k.building = k.object = -1;
}

void sv_HandleGebHotkeys(void) {
  if (!inp_state.lastkey || QuickJump.pending) return;
  // The bookmarks work only with the HUD open and the town's own loop on top, so a loop opened
  // above the town keeps these keys from acting here.
  if (!sv_Hooks.hud_open || !sv_Hooks.hud_open() || sv_LoopStack.depth != sv_LoopStack.town_depth) return;
  if (inp_state.lastkey == SV_SCAN_F12) {
    // The panel closes on F12 as well, so the key is used up before the panel opens.
    inp_state.lastkey = 0;
    sv_GebHotkeysPanel();
    return;
  }
  // Only one of the two steps acts on a key press: the jump returns at once with Shift held, and
  // the setting below needs Shift.
  UseGebHotkeys();
  if (!ShiftHeld()) return;
  for (int i = 0; i < SV_HOTKEYS; ++i)
    if (GebHotkey[i].key == inp_state.lastkey) SetGebHotkey(i);
}

void sv_GebHotkeysPanel(void) {
  CheckGebHotkeys();
  Panel p;
  p.form = d2_LoadForm(0, 0, "special\\geb_hotkeys");
  if (p.form < 0) return;
  d2_CenterForm(p.form);
  d2_SetMouseCursor(0, 0);
  d2_CursorKind = 0;
  if (d2_SetForm(p.form, 2)) io_Text(kTextPanelTitle);
  p.list = d2_GetFormWin(p.form, 0);
  p.buttons = d2_GetFormWin(p.form, 1);
  // The title over the centred list, the buttons under it.
  if (const d2_t* list = d2_GetWin(p.list)) {
    const d2_t* title = d2_GetWin(d2_GetFormWin(p.form, 2));
    const d2_t* row = d2_GetWin(p.buttons);
    if (title) d2_SetObjPos(list->x, list->y - title->h - 4, title->ownobj);
    if (row) d2_SetObjPos(list->x, list->y + list->h + 4, row->ownobj);
  }
  int handles[2] = {-1, -1};
  char clear[IO_TEXT_BUFFER] = "", set[IO_TEXT_BUFFER] = "";
  io_TextToString(clear, kTextClear);
  io_TextToString(set, kTextSet);
  if (p.buttons >= 0) sv_AddButtonRow(p.buttons, 8, handles, 2, clear, set);
  // Eleven rows are taller than the list: it scrolls by rows.
  if (p.buttons >= 0 && p.list >= 0) sv_AddSpinControl(480, 12, p.buttons, p.list, kRowHeight, nullptr, nullptr, nullptr);
  // Both handles stay -1 if the form has no button window; a click is then never matched, since
  // only handles from 0 up are compared.
  p.clear = handles[0];
  p.set = handles[1];
  BuildRows(p);
  UpdateButtons(p);
  while (MASTER(sv_LoopOf(&sv_GebHotkeysPanel), kPanelFlags)) {
    if (inp_state.mouse.rreleased || d2_PressedID == D2_CANCEL_ID || inp_state.lastkey == SV_SCAN_F12 ||
        inp_state.lastkey == SV_SCAN_ESCAPE) {
      // The loop is not broken off here: the flag is set and control goes back to MASTER, whose
      // result ends the loop, after which the rows and the form are closed.
      sv_LeaveFlag = 1;
      continue;
    }
    if (p.group >= 0) {
      d2_UpdateRadioGroup(p.group);
      // The selection is read before the clicks are handled, so a button acts on the row selected
      // in this pass.
      p.selected = d2_GetRadioGroup(p.group);
    }
    bool changed = false;
    const int pressed = d2_PressedID == D2_TEXTBUTTON_ID && d2_ClickedObj ? d2_ClickedObj->handle : -1;
    if (pressed >= 0 && p.selected >= 0 && p.selected < SV_HOTKEYS) {
      if (pressed == p.clear && GebHotkey[p.selected].building != -1) {
        GebHotkey[p.selected].building = GebHotkey[p.selected].object = -1;
        changed = true;
      } else if (pressed == p.set) {
        SetGebHotkey(p.selected);
        changed = true;
      }
    }
    // The bookmark keys also jump while the panel is open.
    UseGebHotkeys();
    // Rows are rebuilt only after a change, as this closes and reopens every object in the list;
    // the buttons are cheap and follow the selection on each pass.
    if (changed) BuildRows(p);
    UpdateButtons(p);
  }
  FreeRows(p);
  d2_CloseForm(p.form);
}

// ---- screenshot, quicksave and game speed ---------------------------------------

int sv_WriteScreenBmp(const char* path) {
  const int w = d2_ScreenWidth, h = d2_ScreenHeight;
  if (!d2_ScreenSurf || w <= 0 || h <= 0 || !path) return 0;
  gfx_surf_t t{};
  t.w = w;
  t.h = h;
  // The pixels are read from a copy in display format, so the screen surface itself is never
  // locked here.
  gfx_surf_t* copy = gfx_CreateSurface(&t, GFX_IMAGE | GFX_DISPLAYFORMAT);
  if (!copy) return 0;
  // BMP rows are padded to a multiple of 4 bytes: a width of 1366 needs 4098 bytes and takes 4100.
  // The buffer starts zeroed, so the padding is zero.
  const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  std::vector<uint8_t> pixels(row * static_cast<size_t>(h), 0);
  bool ok = gfx_Blit(0, 0, w, h, d2_ScreenSurf, 0, 0, copy) && gfx_Lock(copy);
  if (ok) {
    for (int y = 0; y < h; ++y) {
      uint8_t* out = pixels.data() + row * static_cast<size_t>(h - 1 - y);  // bottom row first
      for (int x = 0; x < w; ++x) {
        uint8_t rgb[3];
        gfx_GetPixel(x, y, copy, rgb);
        // BMP stores blue first, so red and blue change places.
        out[3 * x] = rgb[2];
        out[3 * x + 1] = rgb[1];
        out[3 * x + 2] = rgb[0];
      }
    }
    gfx_Unlock(copy);
  }
  gfx_DeleteSurface(copy);
  if (!ok) return 0;
  uint8_t head[54] = {'B', 'M'};
  // Writes the value byte by byte with the lowest first, as BMP demands, whatever the machine's
  // own byte order; 54 becomes 54, 0, 0, 0.
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) head[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // The file size is header plus padded rows: 800 x 600 gives 54 + 2400 * 600 = 1440054.
  put32(2, static_cast<uint32_t>(54 + pixels.size()));
  // The pixels start after the 14-byte file header and the 40-byte info header.
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  head[26] = 1;
  head[28] = 24;
  put32(34, static_cast<uint32_t>(pixels.size()));
  put32(38, 2835);
  put32(42, 2835);
  FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  ok = std::fwrite(head, sizeof head, 1, f) == 1 && std::fwrite(pixels.data(), pixels.size(), 1, f) == 1;
  // fclose stands first in the condition so that the file is closed even after a failed write; its
  // own failure counts too, since buffered data may be written only then.
  ok = std::fclose(f) == 0 && ok;
  // A partly written picture is removed, so a failed call leaves no broken file behind.
  if (!ok) pl_Remove(path);
  return ok ? 1 : 0;
}

const char* sv_LastScreenshot(void) { return g_last_screenshot.c_str(); }

int sv_TakeScreenshot(void) {
  // The status line is emptied and one frame is run before the picture is taken, so that an
  // earlier message does not appear in it.
  sv_SetStatusLine("");
  MASTER(nullptr, sv_CurrentFlags);
  char name[MAIN_PATH_MAX + 64];
  // The counter is padded to four digits, so number 7 gives zarne0007.bmp.
  std::snprintf(name, sizeof name, "%sgamedata/screenshots/zarne%04i.bmp",
                sv_ScreenshotRoot ? sv_ScreenshotRoot : main_GfxPath, *g_number);
  // The folder resolves case-insensitively; the file keeps its own spelling.
  std::string path = name;
  const size_t slash = path.rfind('/');
  char folder[MAIN_PATH_MAX + 64];
  // If the folder cannot be resolved, the path stays as built and the write itself decides about
  // success.
  if (slash != std::string::npos && pl_RealPath(path.substr(0, slash).c_str(), folder, sizeof folder))
    path = std::string(folder) + path.substr(slash);
  // A failure leaves the counter alone, so the next attempt uses the same number.
  if (!sv_WriteScreenBmp(path.c_str())) return 0;
  g_last_screenshot = path;
  ++*g_number;
  char line[IO_TEXT_BUFFER] = "";
  io_TextToString(line, kTextScreenshot);
  sv_SetStatusLine(line);
  return 1;
}

void sv_HandleShortcuts(void) {
  const int key = inp_state.lastkey;
  if (!key || QuickJump.pending) return;
  if (key == SV_SCAN_S) {
    sv_TakeScreenshot();
  } else if (key == SV_SCAN_Q) {
    // No quicksave while a text input has the focus, where Q is a letter being typed, or while the
    // current loop runs with MF_NOWORLD.
    if (!d2_FocusInput && !(sv_CurrentFlags & MF_NOWORLD)) menu_QuickSave();
  } else if (key == SV_SCAN_KP_PLUS || key == SV_SCAN_KP_MINUS) {
    const bool up = key == SV_SCAN_KP_PLUS;
    if (cm_IsNetworked()) {
      // In a network game only the host changes the speed, and its stored speed option is left as
      // it is; the others just get a message.
      if (main_GameMode & GMODE_HOST) {
        up ? cm_RequestGameSpeedUp() : cm_RequestGameSpeedDown();
      } else {
        char line[IO_TEXT_BUFFER] = "";
        io_TextToString(line, kTextHostSpeed);
        sv_SetStatusLine(line);
      }
      return;
    }
    // Integer division drops any remainder, so a stored speed between two steps lands on an exact
    // step after the next change.
    const int level = menu_Opt.speed / SV_GAME_SPEED_STEP;
    if (up) {
      cm_RequestGameSpeedUp();
      // At level 4 the speed request still goes out, but the stored option stays; from level 3 it
      // rises to 4. The other direction stops at 0 in the same way.
      if (level < kMaxSpeedLevel) {
        menu_Opt.speed = (level + 1) * SV_GAME_SPEED_STEP;
        menu_ApplyControlSettings();
      }
    } else {
      cm_RequestGameSpeedDown();
      if (level > 0) {
        menu_Opt.speed = (level - 1) * SV_GAME_SPEED_STEP;
        menu_ApplyControlSettings();
      }
    }
  }
}

// ---- the savegame's bookmark section ---------------------------------------------

namespace {

// Keys are saved along with the ids, so LoadSlots brings back the key of each slot as well.
void SaveSlots(int32_t key[SV_HOTKEYS], int32_t building[SV_HOTKEYS], int32_t object[SV_HOTKEYS]) {
  for (int i = 0; i < SV_HOTKEYS; ++i) {
    key[i] = GebHotkey[i].key;
    building[i] = GebHotkey[i].building;
    object[i] = GebHotkey[i].object;
  }
}

void LoadSlots(const int32_t* key, const int32_t* building, const int32_t* object, int n) {
  // The reset comes first, so slots beyond the n saved ones have their default key and no building
  // instead of leftovers from the previous game.
  InitGebHotkeys();
  for (int i = 0; i < n && i < SV_HOTKEYS; ++i) GebHotkey[i] = {key[i], building[i], object[i]};
}

}  // namespace

void sv_InstallKeys(int* screenshot_number) {
  // The pointer is kept, not the value, so the caller's counter must live as long as screenshots
  // can be taken. Null selects the counter of this module, which starts at 0.
  g_number = screenshot_number ? screenshot_number : &g_own_number;
  InitGebHotkeys();
  sv_Hooks.shortcuts = sv_HandleShortcuts;
  sv_Hooks.bookmark_bar = sv_HandleGebHotkeys;
  gm_Svc.sv_ForgetGebaeude = sv_ForgetGebaeudeHotkeys;
  ls_GebHk.Get = SaveSlots;
  ls_GebHk.Set = LoadSlots;
}
