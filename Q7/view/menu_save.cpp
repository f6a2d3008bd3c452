// The savegame menus, the network save and the thumbnail.
#include "menu_save.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bio.h"
#include "cm.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_text.h"
#include "err.h"
#include "gfx.h"
#include "gm.h"
#include "inp.h"
#include "io_text.h"
#include "main_state.h"
#include "pl_gfx8.h"
#include "pl_time.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_panel.h"
#include "tb.h"
#include "vfs.h"

// Shared work buffer of 16-bit pixels: the capture, the picture file loader and the list drawing
// all write into it. menu_FillSaveList overwrites it for drawn slots and leaves it black, so a
// picture meant for a save has to be copied in after the list is open.
uint16_t menu_Thumbnail[MENU_THUMB_H][MENU_THUMB_W];
// Set when a savegame is chosen, in two forms: a local load stores folder, name and extension, a
// network load only the bare file name.
char menu_LoadPath[MENU_FILE_PATH + 32];
// Empty entries are allowed. Without process_commands and save_game the engine's own calls run;
// without suspend_steps and in_cutscene the step is skipped.
menu_SaveHooks menu_SaveHk;

namespace {

constexpr int kKeyReturn = 28;
// Slot s starts at y = 130 x s in the list, so slot 5 is at 650. The scroll control gets the same
// value, which keeps its steps in line with the slots.
constexpr int kRowHeight = 130;
constexpr int kFontCaption = 66;
constexpr int kFontText = 67;
constexpr int kEmptySlotPicture = 1190;
constexpr int kButtonBank = 174;
constexpr uint32_t kQuickSaveFlags = 0x657C7;

enum : int {
  kTextLoadTitle = 6253,
  kTextSaveTitle = 6254,
  kTextLevel = 6306,
  kTextCutscene = 6351,
  kTextClient = 6352,
  kTextSync = 6353,
  kTextDateLine = 6363,
  kTextSummary = 6364,
  kTextEmptyCaption = 6365,
  kTextEmptyName = 6366,
  kTextLoadOver = 6367,
  kTextSaving = 6368,
  kTextOverwrite = 6369,
  kTextChoose = 6370,
  kTextDefaultName = 6371,
};

// Picks folder and behaviour: kLoad and kSave work in gamedata/saves, the two network kinds in
// gamedata/network.
enum ListKind { kLoad, kNetLoad, kSave, kNetSave };

// Compares without regard to case. The casts matter because toupper is undefined for negative char
// values, which letters outside ASCII can have.
bool IEquals(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  // True only if both strings ended together, so ".SAV" and ".SAVE" differ.
  return *a == *b;
}

void ProcessCommands() {
  if (menu_SaveHk.process_commands)
    menu_SaveHk.process_commands();
  else
    sv_ProcessCommands();
}

// Non-zero means written. Local and network saves both go through here, so a replaced save_game
// hook sees them all.
int WriteGame(const char* path, const char* name, uint8_t flags) {
  if (menu_SaveHk.save_game) return menu_SaveHk.save_game(path, name, flags);
  return ls_SaveGame(path, name, flags);
}

void Suspend(int on) {
  if (menu_SaveHk.suspend_steps) menu_SaveHk.suspend_steps(on);
}

bool Networked() { return (main_GameMode & GMODE_NETWORK) != 0; }

// Null when the slot number is out of range or the slot is free; callers have to test for it.
Spieler* LocalPlayer() {
  const int s = gm_LocalPlayerSlot;
  if (s < 0 || s >= GM_MAX_SPIELER || gm_Spieler[s].slot == GM_FREE_SLOT) return nullptr;
  return &gm_Spieler[s];
}

// menu_NetworkSave counts the players it waits for with this test and menu_CountAnswers filters
// the answers with it. If the two differed, the wait could end early or not be met.
bool Human(const Spieler& p) { return p.slot != GM_FREE_SLOT && (p.playermode == 6 || p.playermode == 7); }

// A catalogue text formatted into a buffer of its own.
void TextOf(char* dst, intptr_t id, const io_Arg* args = nullptr, int count = 0) {
  // Leaves an empty string if no text gets written. No size is passed on, so callers hand in
  // buffers of IO_TEXT_BUFFER bytes.
  dst[0] = 0;
  io_TextToString(dst, id, args, count);
}

void WriteTextIn(int window, intptr_t id, const io_Arg* args, int count) {
  if (!d2_GetWin(window)) return;
  // Index and pointer of the current window are set together, as io_Text takes no window argument.
  // The previous window is not restored.
  d2_CurrentWin = window;
  d2_CurWin = &d2_Win[window];
  io_Text(id, args, count);
}

// Objects of a slot take clicks: the caption and the picture area.
void MakeClickable(int handle) {
  if (d2_obj_t* o = d2_GetObj(handle); o && o->inuse) {
    o->button = 1;
    // Replaces the object's flags rather than adding to them.
    o->flags = D2O_LIT_HOVER | D2O_HOVER;
  }
}

// Opens the window of one slot, 16 narrower than the list, and makes its own object clickable.
// Returns -1 if the list window does not exist; otherwise the result still has to be looked up
// before use.
int SlotWindow(int list, int slot, int height) {
  const d2_t* l = d2_GetWin(list);
  if (!l) return -1;
  const int w = d2_OpenWindowInWin(0, kRowHeight * slot, l->w - 16, height, D2W_TEXT, list);
  if (d2_t* sw = d2_GetWin(w)) {
    d2_SetObjFont(sw->ownobj, kFontText);
    MakeClickable(sw->ownobj);
  }
  return w;
}

// The summary line's values: texts of the header's fields.
void Summary(const ls_Header& h, char* out) {
  // Static buffers, so this must not be entered a second time while it runs.
  static char stand[IO_TEXT_BUFFER], beruf[IO_TEXT_BUFFER], amt[IO_TEXT_BUFFER], level[IO_TEXT_BUFFER];
  const bool woman = h.geschlecht != 0;
  // The texts for women follow those for men at a fixed distance: stand 2 gives 274 for a man and
  // 281 for a woman, beruf 5 gives 299 or 375, amtsart 3 gives 528 or 563.
  TextOf(stand, 272 + h.stand + (woman ? 7 : 0));
  TextOf(beruf, 294 + h.beruf + (woman ? 76 : 0));
  TextOf(amt, 525 + h.amtsart + (woman ? 35 : 0));
  TextOf(level, kTextLevel + h.level);
  char money[32];
  std::snprintf(money, sizeof money, "%i%c", static_cast<int>(h.vermoegen), 17);
  // The header field may fill its whole length without a closing zero, so it is copied into a
  // buffer one byte longer and closed there.
  char vorname[sizeof h.vorname + 1];
  std::memcpy(vorname, h.vorname, sizeof h.vorname);
  vorname[sizeof h.vorname] = 0;
  const io_Arg a[] = {io_S(stand), io_S(vorname), io_S(beruf), io_S(amt), io_S(money), io_S(level)};
  TextOf(out, kTextSummary, a, 6);
}

// Slot of a click: the slot whose caption or window (or a window inside it)
// was clicked, -1 none.
int ClickedSlot(const menu_SaveSlot* entries) {
  const d2_obj_t* o = d2_ClickedObj;
  if (!o || !o->inuse) return -1;
  for (int i = 0; i < MENU_SAVE_SLOTS; ++i) {
    const menu_SaveSlot& e = entries[i];
    // A slot with neither caption nor window was never drawn, such as an absent autosave, and
    // cannot be hit.
    if (e.caption < 0 && e.window < 0) continue;
    if (o->handle == e.caption) return i;
    const d2_t* w = d2_GetWin(e.window);
    if (!w) continue;
    if (o->handle == w->ownobj) return i;
    if (o->win == w) return i;
    // A click on the text area reports that inner window's object. Its sub is the window index,
    // and the window holding its own object tells whether it lies in this slot.
    if (o->type == D2_WINDOW) {
      const d2_t* inner = d2_GetWin(static_cast<int>(o->sub));
      if (inner && d2_GetObj(inner->ownobj) && d2_GetObj(inner->ownobj)->win == w) return i;
    }
  }
  return -1;
}

// True while the list still has a scroll distance to cover. The save list ignores clicks during
// that time.
bool ScrollPending(int list) {
  const d2_t* w = d2_GetWin(list);
  return w && (w->pendingy != 0 || w->pendingx != 0);
}

// What one open list needs. The -1 handles mean not opened; entries and files are filled by
// menu_FillSaveList.
struct ListForm {
  int form = -1;
  int list = -1;
  menu_SaveSlot entries[MENU_SAVE_SLOTS];
  menu_File files[MENU_SAVE_SLOTS];
};

// Loads and places the form, writes the title, attaches the scroll control and fills the list. On
// false the form did not load and there is nothing to close; on true the caller closes f.form.
bool OpenList(ListForm& f, const char* folder, intptr_t title) {
  f.form = d2_LoadForm(0, 0, "menu\\loadgame_new");
  if (f.form < 0) return false;
  d2_AlignForm(f.form, 3);
  d2_ScaleFormPos(f.form, 3);
  d2_SetMouseCursor(0, 0);
  d2_CursorKind = 0;
  if (d2_SetForm(f.form, 2)) io_Text(title);
  f.list = d2_GetFormWin(f.form, 1);
  sv_AddSpinControl(532, 360, d2_GetFormWin(f.form, 0), f.list, kRowHeight, nullptr, nullptr, nullptr);
  menu_FillSaveList(f.form, f.list, f.entries, f.files, folder);
  return true;
}

// 1 while a message box runs; menu_MessageBox refuses to open a second one.
int g_box_open;

}  // namespace

// ---- listing ------------------------------------------------------------------

// The file record of a directory entry with the extension; false for
// another extension or a name too long for a record.
static bool FileOf(const vfs_entry& entry, const char* folder, const char* ext, menu_File* f) {
  const char* name = entry.name;
  if (!name) return false;
  // The last dot counts, so "a.b.SAV" is listed as "a.b".
  const char* dot = std::strrchr(name, '.');
  if (!dot || !IEquals(dot, ext)) return false;
  const size_t base = static_cast<size_t>(dot - name);
  if (base >= MENU_FILE_NAME) return false;
  std::memcpy(f->name, name, base);
  f->name[base] = 0;
  // snprintf returns the length it wanted to write, so a path that would be cut is refused. The
  // record may then be half filled, and the callers ignore it.
  return std::snprintf(f->path, sizeof f->path, "%s/%s", folder, name) < static_cast<int>(sizeof f->path);
}

// Fills at most capacity records in directory order and returns their number. A refused entry does
// not advance n, so the next one overwrites its record. A missing folder gives 0.
int menu_ListFiles(const char* folder, const char* ext, menu_File* out, int capacity) {
  if (!folder || !ext || !out || capacity <= 0) return 0;
  vfs_dir* d = vfs_FindDir(folder, vfs_GetRoot());
  if (!d || !d->entries) return 0;
  int n = 0;
  for (int i = 0; i < d->count && n < capacity; ++i)
    if (FileOf(d->entries[i], folder, ext, &out[n])) ++n;
  return n;
}

// Places a file in a slot and returns the slot, or -1. The reserved names override the slot passed
// in: "quicksave" goes to 1 even if its header says 7. Another file that claims 0, 1 or a negative
// slot is refused.
int menu_SaveSlotFor(int capacity, menu_SaveSlot* entries, int slot, const menu_File* file) {
  if (!entries || !file) return -1;
  if (IEquals(file->name, "QUICKSAVE"))
    slot = 1;
  else if (IEquals(file->name, "AUTOSAVE"))
    slot = 0;
  else if (slot <= 1)
    return -1;
  if (slot >= capacity || slot >= MENU_SAVE_SLOTS) return -1;
  menu_SaveSlot& e = entries[slot];
  // The first file to claim a slot keeps it; a later one with the same number is refused. Only
  // slot and file are set here, so the caller marks the entry occupied.
  if (e.occupied || e.caption >= 0 || e.window >= 0) return -1;
  e.slot = slot;
  e.file = *file;
  return slot;
}

static void ClearEntries(menu_SaveSlot* entries) {
  for (int i = 0; i < MENU_SAVE_SLOTS; ++i) {
    std::memset(&entries[i], 0, sizeof entries[i]);
    entries[i].slot = i;
    // Zero would count as an open handle, because the other functions test these fields with >= 0.
    // They therefore have to be set after the memset.
    entries[i].caption = entries[i].window = -1;
  }
}

// Reads the headers in a folder and returns the number of slots filled. If headers is given,
// headers[s] is written only for occupied slots, and the others keep their old content.
int menu_ReadSaveList(const char* folder, menu_SaveSlot* entries, ls_Header* headers) {
  ClearEntries(entries);
  vfs_dir* d = folder ? vfs_FindDir(folder, vfs_GetRoot()) : nullptr;
  if (!d || !d->entries) return 0;
  static ls_Header h;
  static menu_File file;
  int occupied = 0;
  // Only files whose header reads count toward the 16: other .SAV files
  // in the folder must not push the savegames out of the list.
  for (int i = 0, listed = 0; i < d->count && listed < MENU_SAVE_SLOTS; ++i) {
    if (!FileOf(d->entries[i], folder, ".SAV", &file)) continue;
    t_vfs_file* f = vfs_Tfopen(file.path, "rb", vfs_GetRoot());
    if (!f) continue;
    const int ok = ls_ReadHeader(f, &h);
    vfs_fclose(f);
    // Core files of a network save are kept out even if they carry the .SAV extension.
    if (!ok || (h.flags & LS_FLAG_CORE)) continue;
    ++listed;
    // The header's art byte is the slot number. Read as signed, 255 becomes -1, which
    // menu_SaveSlotFor refuses unless the file has one of the reserved names.
    const int s = menu_SaveSlotFor(MENU_SAVE_SLOTS, entries, static_cast<int8_t>(h.art), &file);
    if (s < 0) continue;
    entries[s].occupied = 1;
    std::snprintf(entries[s].name, sizeof entries[s].name, "%s", h.name);
    if (headers) headers[s] = h;
    ++occupied;
  }
  return occupied;
}

// Builds the list in two passes: first the slots with a savegame, then empty rows from slot 2 on.
// Slots 0 and 1 without a file stay blank with their handles at -1. Without a list window the
// entries are still read, but nothing is drawn.
void menu_FillSaveList(int form, int window, menu_SaveSlot* entries, menu_File* files, const char* folder) {
  (void)form;
  // Static, so unoccupied slots may hold headers from an earlier call. They are read only after
  // the occupied test.
  static ls_Header headers[MENU_SAVE_SLOTS];
  menu_ReadSaveList(folder, entries, headers);
  const d2_t* list = d2_GetWin(window);
  for (int s = 0; s < MENU_SAVE_SLOTS; ++s) {
    menu_SaveSlot& e = entries[s];
    if (files) files[s] = e.file;
    if (!e.occupied || !list) continue;
    const ls_Header& h = headers[s];
    e.window = SlotWindow(window, s, kRowHeight);
    const d2_t* sw = d2_GetWin(e.window);
    if (!sw) continue;
    e.caption = d2_ShowTxtInWin(168, -2, e.name, e.window);
    d2_SetObjFont(e.caption, kFontCaption);
    d2_SetObjWidth(e.caption, sw->w - 160);
    MakeClickable(e.caption);
    // Headers below this version get no picture drawn.
    if (h.version >= 65576) {
      menu_RgbToThumbnail(h.bild, &menu_Thumbnail[0][0]);
      // Draws a black frame one pixel wide. It has to follow the conversion, which writes the
      // whole picture.
      for (int x = 0; x < MENU_THUMB_W; ++x) menu_Thumbnail[0][x] = menu_Thumbnail[MENU_THUMB_H - 1][x] = 0;
      for (int y = 0; y < MENU_THUMB_H; ++y) menu_Thumbnail[y][0] = menu_Thumbnail[y][MENU_THUMB_W - 1] = 0;
      d2_OpenBitmapInWin(0, 0, MENU_THUMB_W, MENU_THUMB_H, &menu_Thumbnail[0][0], e.window);
    }
    const int text = d2_OpenWindowInWin(164, 18, sw->w - 176, 110, D2W_TEXT, e.window);
    if (d2_t* tw = d2_GetWin(text)) {
      d2_SetObjFont(tw->ownobj, kFontText);
      MakeClickable(tw->ownobj);
      tw->inset_t = 0;
      // Round 12 is shown as the year 1412. The minute is reduced to the hour, so a stored 135
      // shows as 15.
      const io_Arg date[] = {io_S(e.name), io_I(h.zeit.round + 1400), io_I(h.zeit.hour), io_I(h.zeit.minute % 60)};
      WriteTextIn(text, kTextDateLine, date, 4);
      static char summary[IO_TEXT_BUFFER];
      Summary(h, summary);
      WriteTextIn(text, d2_MakeTextRef(summary), nullptr, 0);
    }
  }
  // The empty rows below use this black picture, so it is cleared only after the last savegame has
  // been drawn.
  std::memset(menu_Thumbnail, 0, sizeof menu_Thumbnail);
  for (int s = 2; s < MENU_SAVE_SLOTS && list; ++s) {
    if (entries[s].occupied || entries[s].window >= 0) continue;
    // An empty slot gets a record with a catalogue name containing its number and no path. Its
    // occupied field stays 0, which makes the load list ignore it while the save list accepts it.
    menu_File none{};
    const io_Arg a[] = {io_I(s)};
    static char name[IO_TEXT_BUFFER];
    TextOf(name, kTextEmptyName, a, 1);
    std::snprintf(none.name, sizeof none.name, "%s", name);
    if (menu_SaveSlotFor(MENU_SAVE_SLOTS, entries, s, &none) < 0) continue;
    menu_SaveSlot& e = entries[s];
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.window = SlotWindow(window, s, 120);
    const d2_t* sw = d2_GetWin(e.window);
    if (!sw) continue;
    e.caption = d2_ShowTxtInWin(168, 0, e.name, e.window);
    d2_SetObjFont(e.caption, kFontCaption);
    d2_SetObjWidth(e.caption, sw->w - 160);
    MakeClickable(e.caption);
    d2_OpenBitmapInWin(0, 0, MENU_THUMB_W, MENU_THUMB_H, &menu_Thumbnail[0][0], e.window);
    d2_OpenObjInWin(60, 32, kEmptySlotPicture, e.window);
    const int text = d2_OpenWindowInWin(164, 24, sw->w - 176, 96, D2W_TEXT, e.window);
    if (d2_t* tw = d2_GetWin(text)) {
      d2_SetObjFont(tw->ownobj, kFontText);
      MakeClickable(tw->ownobj);
      WriteTextIn(text, kTextEmptyCaption, nullptr, 0);
    }
  }
}

// ---- the menus ----------------------------------------------------------------

static int RunLoadList(ListKind kind) {
  // Returns 1 once a savegame was chosen, with menu_LoadPath set, and 0 if the player left. It
  // only records the choice; the caller does the loading.
  ListForm f;
  const char* folder = kind == kLoad ? "gamedata/saves" : "gamedata/network";
  if (!OpenList(f, folder, kTextLoadTitle)) return 0;
  const uint32_t flags = sv_CurrentFlags;
  // The loop is identified by the public function that called, not by this shared one, so local
  // and network loading count as different loops.
  const sv_Loop self = kind == kLoad ? sv_LoopOf(&menu_LoadGame) : sv_LoopOf(&menu_LoadNetworkGame);
  int chosen = 0;
  while (MASTER(self, flags)) {
    if (inp_state.mouse.rreleased) {
      // The flag takes effect in the loop condition, so the form is closed in one place after the
      // loop.
      sv_LeaveFlag = 1;
      continue;
    }
    const int s = ClickedSlot(f.entries);
    if (s < 0 || !f.entries[s].occupied) continue;
    // Asks only while a game runs, since loading ends it. On no, the list stays open.
    if (sv_GameActive && !menu_MessageBox(kTextLoadOver, MB_NONE_PERGA | 1)) continue;
    if (kind == kLoad) {
      std::snprintf(menu_LoadPath, sizeof menu_LoadPath, "Gamedata\\Saves\\%s.SAV", f.entries[s].file.name);
      // Replaces the whole game mode, so bits of the previous game do not carry over. The network
      // branch leaves the mode alone.
      main_GameMode = GMODE_LOAD | GMODE_ALONE;
    } else {
      std::snprintf(menu_LoadPath, sizeof menu_LoadPath, "%s", f.entries[s].file.name);
    }
    chosen = 1;
    sv_LeaveFlag = 1;
  }
  d2_CloseForm(f.form);
  return chosen;
}

int menu_LoadGame(void) { return RunLoadList(kLoad); }
int menu_LoadNetworkGame(void) { return RunLoadList(kNetLoad); }

// Slots 0 and 1 belong to the autosave and the quicksave, so a player can save only from 2 on, in
// network games too.
int menu_SlotChoosable(int slot, int network) {
  if (slot < 2 || slot >= MENU_SAVE_SLOTS) return 0;
  (void)network;
  return 1;
}

// The file a save into slot s writes: the slot's own name, unless a file of
// that name is there that the slot did not show (one whose header did not
// read, or left out of the list). That file is kept, and the save goes to
// the first free "<slot name>_<n>" instead; the list places it by its
// header. False when no name is free.
static bool SavePathFor(const menu_SaveSlot& e, int s, char* path, size_t size) {
  char base[MENU_FILE_NAME];
  std::snprintf(base, sizeof base, "ZARNE_SAVEGAME_%i", s);
  std::snprintf(path, size, "Gamedata/saves/%s.SAV", base);
  // The plain name is used if it is free or is the very file this slot shows, which the player has
  // already agreed to overwrite.
  if (!vfs_FindFile(path, vfs_GetRoot(), nullptr) || (e.occupied && IEquals(e.file.name, base))) return true;
  // For slot 3 this tries ZARNE_SAVEGAME_3_2 up to ZARNE_SAVEGAME_3_99. On false, path holds the
  // last name tried.
  for (int n = 2; n < 100; ++n) {
    std::snprintf(path, size, "Gamedata/saves/%s_%i.SAV", base, n);
    if (!vfs_FindFile(path, vfs_GetRoot(), nullptr)) return true;
  }
  return false;
}

// Runs the save list: pick a slot, edit its name, confirm an overwrite, then write the file
// (local) or send a request (network). A cancelled edit or a no returns to the list; every other
// outcome closes it.
static void RunSaveList(ListKind kind, const uint16_t* thumbnail) {
  ListForm f;
  const bool net = kind == kNetSave;
  if (!OpenList(f, net ? "gamedata/network" : "gamedata/saves", kTextSaveTitle)) return;
  // This only changes how the captions look. The click itself is refused by menu_SlotChoosable,
  // which also covers the slot's window and text area.
  for (int s = 0; s < 2; ++s)
    if (!net || s == 0) d2_EnableObj(f.entries[s].caption, 0);
  const uint32_t flags = sv_CurrentFlags;
  const sv_Loop self = net ? sv_LoopOf(&menu_SaveNetworkGame) : sv_LoopOf(&menu_SaveGame);
  while (MASTER(self, flags)) {
    if (inp_state.mouse.rreleased) {
      sv_LeaveFlag = 1;
      continue;
    }
    const int s = ClickedSlot(f.entries);
    // The caption's position is read below to place the input field, so the list has to be at
    // rest.
    if (s < 0 || !menu_SlotChoosable(s, net) || ScrollPending(f.list)) continue;
    menu_SaveSlot& e = f.entries[s];
    char path[MENU_FILE_PATH + 32];
    std::snprintf(path, sizeof path, net ? "Gamedata\\network\\%s.SAV" : "Gamedata\\Saves\\%s.SAV", e.file.name);
    // Decides only whether to ask about overwriting. The local branch replaces path afterwards
    // through SavePathFor.
    const bool exists = e.occupied && vfs_FindFile(path, vfs_GetRoot(), nullptr) != nullptr;
    // Hidden so that the input field can stand in its place. A path that keeps the list open has
    // to show it again.
    d2_ShowObj(e.caption, 0);
    char name[MENU_SLOT_NAME + 1];
    // The edit works on a copy, so after a cancel the entry still has its old name.
    std::snprintf(name, sizeof name, "%s", e.name);
    const d2_obj_t* cap = d2_GetObj(e.caption);
    const int x = cap ? cap->x : 0, y = cap ? cap->y : 0;
    if (!menu_EditSlotName(x, y, name) || (exists && !menu_MessageBox(kTextOverwrite, MB_NONE_PERGA | 1))) {
      d2_ShowObj(e.caption, 1);
      continue;
    }
    if (net) {
      if (menu_NoPlayerInCutscene()) {
        // Message 15 carries the slot in bytes 0 to 3 and the name from byte 4, cut to fit and
        // closed with a zero. The rest stays zero.
        uint8_t payload[MENU_NETSAVE_PAYLOAD] = {};
        const int32_t slot = s;
        std::memcpy(payload, &slot, 4);
        std::snprintf(reinterpret_cast<char*>(payload + 4), sizeof payload - 4, "%s", name);
        cm_RequestSysMessage(15, payload, sizeof payload);
      } else {
        char t[IO_TEXT_BUFFER];
        TextOf(t, kTextCutscene);
        sv_SetStatusLine(t);
      }
    } else {
      if (!SavePathFor(e, s, path, sizeof path)) {
        err_MessageF("menu_SaveGame(): no free file name for slot %i", s);
        d2_ShowObj(e.caption, 1);
        sv_LeaveFlag = 1;
        continue;
      }
      // Copied only now because filling the list cleared menu_Thumbnail. With no thumbnail the
      // save gets a black picture.
      if (thumbnail) std::memcpy(menu_Thumbnail, thumbnail, sizeof menu_Thumbnail);
      menu_ThumbnailToRgb(&menu_Thumbnail[0][0], ls_Preview);
      // WriteGame takes neither picture nor slot as an argument, so ls_Preview and ls_SaveKind
      // have to be set before it is called.
      ls_SaveKind = static_cast<uint8_t>(s);
      const int box = sv_ShowMessage(kTextSaving, 0);
      Suspend(1);
      if (!WriteGame(path, name, LS_FLAG_SAVE)) err_MessageF("menu_SaveGame(): %s not written", path);
      Suspend(0);
      // The message may have failed to open, so the handle is tested first.
      if (box >= 0) d2_CloseForm(box);
      d2_ShowObj(e.caption, 1);
    }
    sv_LeaveFlag = 1;
  }
  d2_CloseForm(f.form);
}

void menu_SaveGame(const uint16_t* thumbnail) { RunSaveList(kSave, thumbnail); }
void menu_SaveNetworkGame(const uint16_t* thumbnail) { RunSaveList(kNetSave, thumbnail); }

// Edits name in place and returns 1 only if Return was pressed. The buffer needs MENU_SLOT_NAME +
// 1 bytes. An empty entry is accepted; a right click or a lost focus returns 0.
int menu_EditSlotName(int x, int y, char* name) {
  if (!name) return 0;
  const int field = d2_OpenInputField(x, y, 320, 24, D2I_TEXT);
  if (field < 0) return 0;
  d2_SetObjFont(field, kFontCaption);
  d2_SetInputMax(field, MENU_SLOT_NAME);
  name[MENU_SLOT_NAME] = 0;
  d2_SetObjValue(field, name);
  d2_SetInputFocus(field);
  const d2_input_t* in = d2_GetInput(static_cast<int>(d2_Obj[field].sub));
  int result = 0;
  while (MASTER(sv_LoopOf(&menu_EditSlotName), sv_CurrentFlags)) {
    // Tested before the focus, so a Return still counts if the field loses the focus in the same
    // pass.
    if (inp_state.lastkey == kKeyReturn) {
      if (in) {
        const size_t n = strnlen(in->text, MENU_SLOT_NAME);
        std::memcpy(name, in->text, n);
        name[n] = 0;
        result = 1;
      }
      sv_LeaveFlag = 1;
    } else if (inp_state.mouse.rreleased || d2_FocusInput != in) {
      sv_LeaveFlag = 1;
    }
  }
  d2_CloseObj(field);
  return result;
}

// ---- quicksave and the network save ---------------------------------------------

int menu_NoPlayerInCutscene(void) {
  // 1 means a network save may go ahead. No running game gives 0, players whose vitalitaet is 0
  // are passed over, and without the in_cutscene hook nobody counts as being in one.
  if (!sv_GameActive) return 0;
  for (const Spieler& p : gm_Spieler)
    if (Human(p) && p.vitalitaet && menu_SaveHk.in_cutscene && menu_SaveHk.in_cutscene(&p)) return 0;
  return 1;
}

// Alone, the game is captured and written at once. In a network game only the host may ask for a
// save, and this function sends the request without writing a file. A tutorial is left unsaved
// without a message.
void menu_QuickSave(void) {
  char t[IO_TEXT_BUFFER];
  if (!Networked()) {
    if (main_GameMode & GMODE_TUTORIAL) return;
    sv_SetStatusLine("Quicksave");
    MASTER(nullptr, kQuickSaveFlags);
    menu_CaptureThumbnail();
    menu_ThumbnailToRgb(&menu_Thumbnail[0][0], ls_Preview);
    // Slot 1 is the quicksave's place in the list, where menu_SaveSlotFor also puts it by its
    // name.
    ls_SaveKind = 1;
    if (!WriteGame("Gamedata\\Saves\\Quicksave.SAV", "Quicksave", LS_FLAG_SAVE))
      err_Message("menu_QuickSave(): not written");
    sv_SetStatusLine("");
    return;
  }
  if (!(main_GameMode & GMODE_HOST)) {
    TextOf(t, kTextClient);
    sv_SetStatusLine(t);
    return;
  }
  if (!menu_NoPlayerInCutscene()) {
    TextOf(t, kTextCutscene);
    sv_SetStatusLine(t);
    return;
  }
  uint8_t payload[MENU_NETSAVE_PAYLOAD] = {};
  const int32_t slot = 1;
  std::memcpy(payload, &slot, 4);
  // Ten bytes: the nine letters and the closing zero.
  std::memcpy(payload + 4, "QUICKSAVE", 10);
  // This wait runs outside any MASTER loop, so it has to process commands itself for the answer to
  // come in. A negative request was not sent and is not waited for.
  const int request = cm_RequestSysMessage(15, payload, sizeof payload);
  while (request >= 0 && !sv_RequestWaitOver(request)) ProcessCommands();
}

// Accepts only the names a slot can have: "ZARNE_SAVEGAME_7" gives 7, while "ZARNE_SAVEGAME_07",
// "ZARNE_SAVEGAME_1" and "ZARNE_SAVEGAME_3_2" give -1. The two reserved names match in any case,
// the prefix only in capitals.
int menu_SlotOfSaveName(const char* base) {
  if (!base) return -1;
  if (IEquals(base, "AUTOSAVE")) return 0;
  if (IEquals(base, "QUICKSAVE")) return 1;
  static const char kPrefix[] = "ZARNE_SAVEGAME_";
  const size_t n = sizeof kPrefix - 1;
  if (std::strncmp(base, kPrefix, n) != 0) return -1;
  const char* digits = base + n;
  // Two digits at most, which also keeps atoi far from overflow.
  if (!*digits || std::strlen(digits) > 2) return -1;
  for (const char* c = digits; *c; ++c)
    if (!std::isdigit(static_cast<unsigned char>(*c))) return -1;
  if (digits[0] == '0') return -1;
  const int slot = std::atoi(digits);
  return slot >= 2 && slot < MENU_SAVE_SLOTS ? slot : -1;
}

// Counts the players who have answered. If checksums is given, it must hold CM_NETSAVE_SLOTS
// values and gets the answers packed from the front, the rest zero. With null it only counts,
// which is how the wait polls it.
int menu_CountAnswers(int32_t* checksums) {
  const int32_t(*table)[2] = cm_GetNetSaveTable();
  int32_t seen[CM_NETSAVE_SLOTS];
  int n = 0;
  if (checksums) std::memset(checksums, 0, sizeof(int32_t) * CM_NETSAVE_SLOTS);
  for (int i = 0; table && i < CM_NETSAVE_SLOTS; ++i) {
    const int32_t id = table[i][0];
    if (id == -1) continue;
    // One answer per human player; ids of no human player do not count.
    const Spieler* p = gm_GetSpielerByID(id);
    if (!p || !Human(*p)) continue;
    // A second answer with the same id is dropped: rows with ids 4, -1, 4 and 9, both players
    // human, count as 2.
    if (std::find(seen, seen + n, id) != seen + n) continue;
    if (checksums) checksums[n] = table[i][1];
    seen[n++] = id;
  }
  return n;
}

static void Put(uint8_t*& at, const void* v, size_t n) {
  std::memcpy(at, v, n);
  at += n;
}
// Writes the lowest byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
// Checksums from different machines stay comparable that way.
static void Put32(uint8_t*& at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                        static_cast<uint8_t>(u >> 24)};
  Put(at, b, 4);
}

// Packs chosen fields one by one, because a checksum over the whole struct would include padding
// bytes of undefined content. The order of the fields is part of the result. The save's name and
// picture are left out. Null gives 0.
uint32_t menu_HeaderChecksum(const ls_Header* h) {
  if (!h) return 0;
  // Put does not check for space, so a field added below has to fit into these 128 bytes along
  // with the others.
  uint8_t bytes[128];
  uint8_t* at = bytes;
  Put32(at, h->version);
  Put(at, &h->flags, 1);
  Put(at, h->stadt, sizeof h->stadt);
  Put32(at, h->stadt_a[0]);
  Put32(at, h->stadt_a[1]);
  Put(at, &h->stadt_b, 1);
  Put(at, &h->menschen, 1);
  Put32(at, h->zeit.round);
  const uint16_t hour = h->zeit.hour;
  const uint8_t hb[2] = {static_cast<uint8_t>(hour), static_cast<uint8_t>(hour >> 8)};
  Put(at, hb, 2);
  Put32(at, h->zeit.minute);
  Put32(at, h->zeit.second);
  Put(at, h->vorname, sizeof h->vorname);
  Put(at, &h->beruf, 1);
  Put(at, &h->amtsart, 1);
  Put(at, &h->stand, 1);
  Put32(at, h->vermoegen);
  Put(at, &h->geschlecht, 1);
  Put(at, &h->art, 1);
  Put32(at, h->gebaeude_id);
  Put32(at, h->objekt_id);
  return bio_crc32(bytes, static_cast<size_t>(at - bytes));
}

// The header the next save writes, read back: written into memory and read
// from there (a header-only file on disk would stand in the list as a save).
static int HeaderOfNextSave(uint8_t flags, ls_Header* out) {
  static uint8_t block[sizeof(ls_Header) + 1024];
  t_vfs_file* f = vfs_OpenMemFile(block, sizeof block, "WN");
  if (!f) return 0;
  const int ok = ls_WriteHeader(f, flags);
  // Closing returns the number of bytes written, which becomes the size of the block to read. It
  // happens before ok is tested, so the file is released even if the header failed.
  const int n = vfs_fclose(f);
  if (!ok || n <= 0) return 0;
  t_vfs_file* r = vfs_OpenMemFile(block, static_cast<unsigned>(n), "RN");
  if (!r) return 0;
  const int read = ls_ReadHeader(r, out);
  vfs_fclose(r);
  return read;
}

// Carries out a network save on this machine: check the names, build the header, send its
// checksum, wait for one answer per human player, then write the .SRV and .SAV files. If the
// header fails or the wait is broken off, neither file is written.
void menu_NetworkSave(const char* base, const char* name) {
  sv_CurrentFlags |= MF_COMMANDS;
  // Has to happen before message 16 goes out, otherwise answers left from an earlier save would
  // end the wait too soon.
  cm_ClearNetSaveTable();
  if (!Networked()) return;
  // The slot comes from a peer's request: only the names of the 16 slots
  // make a file, and the display name must not name a folder.
  const int slot = menu_SlotOfSaveName(base);
  if (slot < 0 || !name || std::strpbrk(name, "/\\:") || std::strstr(name, "..")) {
    err_MessageF("menu_NetworkSave(): save \"%s\" refused", base ? base : "");
    return;
  }
  char sync[IO_TEXT_BUFFER];
  TextOf(sync, kTextSync);
  const uint32_t flags = sv_CurrentFlags;
  sv_NetworkSyncText(flags, sync);

  int humans = 0;
  for (const Spieler& p : gm_Spieler)
    if (Human(p)) ++humans;

  // Name, slot and picture are globals that have to be in place before the header is built and its
  // checksum taken.
  std::snprintf(ls_SaveName, sizeof ls_SaveName, "%s", name);
  ls_SaveKind = static_cast<uint8_t>(slot);
  // The picture comes from a file instead of this player's screen. If it cannot be read, the
  // picture is black.
  if (!menu_LoadSaveThumbnail("Gamedata/cities/standard.scr")) std::memset(menu_Thumbnail, 0, sizeof menu_Thumbnail);
  menu_ThumbnailToRgb(&menu_Thumbnail[0][0], ls_Preview);

  static ls_Header h;
  // The table is zero while the header is built for the checksum, and gets the collected answers
  // only after the wait.
  std::memset(ls_NetTable, 0, sizeof ls_NetTable);
  if (!HeaderOfNextSave(LS_FLAG_SAVE | LS_FLAG_NETWORK, &h)) {
    err_Message("menu_NetworkSave(): header not written");
    return;
  }
  const uint32_t crc = menu_HeaderChecksum(&h);
  uint8_t payload[MENU_NETSAVE_PAYLOAD] = {};
  const Spieler* me = LocalPlayer();
  // Without a local player the id is -1, the value menu_CountAnswers treats as an empty row.
  const int32_t id = me ? me->id : -1;
  std::memcpy(payload, &id, 4);
  std::memcpy(payload + 4, &crc, 4);
  cm_RequestSysMessage(16, payload, sizeof payload);

  // Like the other waits: over once the connection is lost or the host fell silent.
  while (menu_CountAnswers(nullptr) < humans) {
    if (cm_IsAbort() || cm_HostSilent(sv_Hooks.now_ms ? sv_Hooks.now_ms() : pl_TimeMs())) {
      err_Message("menu_NetworkSave(): the answers did not all arrive");
      sv_SetStatusLine("");
      return;
    }
    ProcessCommands();
  }
  sv_NetworkSyncText(flags, sync);
  // Now that the answers are in, counts once more to store the checksums, before either file is
  // written.
  menu_CountAnswers(ls_NetTable);
  char path[MENU_FILE_PATH + 32];
  std::snprintf(path, sizeof path, "Gamedata\\network\\%s.SRV", base);
  Suspend(1);
  int ok = WriteGame(path, name, LS_FLAG_CORE | LS_FLAG_NETWORK);
  std::snprintf(path, sizeof path, "Gamedata\\network\\%s.SAV", base);
  // The call stands before "&& ok", so the .SAV file is written even if the .SRV file failed, and
  // ok ends up true only if both worked.
  ok = WriteGame(path, name, LS_FLAG_SAVE | LS_FLAG_NETWORK) && ok;
  Suspend(0);
  if (!ok) err_MessageF("menu_NetworkSave(): %s not written", base);
  sv_SetStatusLine("");
}

// Makes menu_NetworkSave the routine behind sv_Hooks.save_game; it has to run before a network
// save is requested.
void menu_InstallSaveHooks(void) { sv_Hooks.save_game = menu_NetworkSave; }

// ---- thumbnail ------------------------------------------------------------------

void menu_ThumbnailToRgb(const uint16_t* thumb, uint8_t (*rgb)[MENU_THUMB_W][3]) {
  for (int y = 0; y < MENU_THUMB_H; ++y)
    for (int x = 0; x < MENU_THUMB_W; ++x) {
      const uint16_t p = thumb[y * MENU_THUMB_W + x];
      const int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
      // The top bits are repeated in the low ones so that the full range is reached: 31 becomes
      // 255 instead of 248, and 16 becomes 132. Green has six bits, so 63 becomes 255.
      rgb[y][x][0] = static_cast<uint8_t>(r << 3 | r >> 2);
      rgb[y][x][1] = static_cast<uint8_t>(g << 2 | g >> 4);
      rgb[y][x][2] = static_cast<uint8_t>(b << 3 | b >> 2);
    }
}

// Drops the low bits again. For a picture made by menu_ThumbnailToRgb this is exact (132 >> 3 is
// 16), so saving and reading back loses nothing.
void menu_RgbToThumbnail(const uint8_t (*rgb)[MENU_THUMB_W][3], uint16_t* thumb) {
  for (int y = 0; y < MENU_THUMB_H; ++y)
    for (int x = 0; x < MENU_THUMB_W; ++x)
      thumb[y * MENU_THUMB_W + x] =
          static_cast<uint16_t>((rgb[y][x][0] >> 3) << 11 | (rgb[y][x][1] >> 2) << 5 | rgb[y][x][2] >> 3);
}

// Left, top, right and bottom of the screen area for the thumbnail: 160 pixels are cut off at the
// right and 64 each at top and bottom. On 800 x 600 this gives 0, 64, 640, 536.
void menu_ThumbnailRect(int screen_w, int screen_h, int rect[4]) {
  rect[0] = 0;
  rect[1] = 64;
  rect[2] = screen_w - 160;
  rect[3] = screen_h - 64;
}

void menu_CaptureThumbnail(void) {
  const int sw = d2_ScreenWidth, sh = d2_ScreenHeight;
  // At these sizes menu_ThumbnailRect would give an empty area. Here and on a later failure
  // menu_Thumbnail keeps its old content.
  if (!d2_ScreenSurf || sw <= 160 || sh <= 128) return;
  gfx_surf_t small_t{};
  small_t.w = MENU_THUMB_W;
  small_t.h = MENU_THUMB_H;
  small_t.depth = 16;
  gfx_surf_t big_t{};
  big_t.w = sw;
  big_t.h = sh;
  gfx_surf_t* small = gfx_CreateSurface(&small_t, GFX_IMAGE);
  gfx_surf_t* big = gfx_CreateSurface(&big_t, GFX_IMAGE | GFX_DISPLAYFORMAT);
  // The screen is first copied into a surface of the display's format, which then serves as the
  // source for scaling down to the 16-bit thumbnail.
  if (small && big && gfx_Blit(0, 0, sw, sh, d2_ScreenSurf, 0, 0, big)) {
    int r[4];
    menu_ThumbnailRect(sw, sh, r);
    const pl_gfx8_rect src{r[0], r[1], r[2], r[3]};
    if (pl_gfx8_LoadSurfaceFromSurface(small->surface, nullptr, big->surface, &src, PL_FILTER_TRIANGLE,
                                       0xFF000000u) == PL_GFX8_OK &&
        gfx_Lock(small)) {
      // Copied row by row, because a surface row can be longer in memory than its pixels.
      for (int y = 0; y < MENU_THUMB_H && small->pixels; ++y)
        std::memcpy(menu_Thumbnail[y], small->pixels + static_cast<size_t>(y) * small->pitch,
                    sizeof menu_Thumbnail[y]);
      gfx_Unlock(small);
    }
  }
  // Each is tested on its own, as one may exist when creating the other failed.
  if (big) gfx_DeleteSurface(big);
  if (small) gfx_DeleteSurface(small);
}

// Expects plain rows of red, green and blue bytes with no header. A missing or short file returns
// 0 and leaves menu_Thumbnail as it was, because the data is read into a buffer of its own first.
int menu_LoadSaveThumbnail(const char* path) {
  t_vfs_file* f = vfs_Tfopen(path, "rbn", vfs_GetRoot());
  if (!f) return 0;
  static uint8_t rgb[MENU_THUMB_H][MENU_THUMB_W][3];
  const long n = vfs_fread(rgb, sizeof rgb, 1, f);
  vfs_fclose(f);
  if (n != 1) return 0;
  menu_RgbToThumbnail(rgb, &menu_Thumbnail[0][0]);
  return 1;
}

// ---- file selector and message box ------------------------------------------------

int menu_FileSelector(uint32_t flags, int mode, intptr_t title, const char* folder, const char* ext, char* out) {
  // With bit 1 of mode set, a click on a file chooses it at once. Without it, a click only copies
  // the name into the input field and the button confirms. out must hold MENU_FILE_PATH bytes.
  if (!out || !folder || !ext) return 0;
  const int form = d2_LoadForm(0, 0, "menu\\fileselector");
  if (form < 0) return 0;
  d2_CenterForm(form);
  d2_SetMouseCursor(0, 0);
  d2_CursorKind = 0;
  if (d2_SetForm(form, 2)) io_Text(title);
  const int list = d2_GetFormWin(form, 1);
  int page = -1;
  sv_AddSpinControl(320, 256, d2_GetFormWin(form, 0), list, 24, nullptr, nullptr, &page);
  // Files beyond the first 32 are not shown.
  static menu_File files[32];
  const int n = menu_ListFiles(folder, ext, files, 32);
  int rows[32];
  const d2_t* lw = d2_GetWin(list);
  for (int i = 0; i < n; ++i) {
    rows[i] = d2_ShowTxtInWin(0, 24 * i, files[i].name, list);
    if (d2_obj_t* o = d2_GetObj(rows[i]); o && o->inuse) {
      o->centered = 1;
      if (lw) o->w = lw->w;
    }
    MakeClickable(rows[i]);
  }
  char count[16];
  std::snprintf(count, sizeof count, "%i", n);
  d2_SetObjText(page, count);
  d2_SetObjFont(page, kFontText);
  int input = -1;
  if (!(mode & 1)) {
    char caption[IO_TEXT_BUFFER], name[IO_TEXT_BUFFER];
    TextOf(caption, kTextChoose);
    TextOf(name, kTextDefaultName);
    d2_OpenTextButtonInWin(8, 8, kButtonBank, caption, d2_GetFormWin(form, 3));
    // The form brings its own input field, found by searching the window's objects. If there is
    // none, input stays -1 and the button does nothing.
    if (const d2_t* w0 = d2_GetWin(d2_GetFormWin(form, 0)))
      for (int k = 0; k < w0->objcount; ++k)
        if (const d2_obj_t* o = d2_GetObj(w0->objects[k]); o && o->inuse && o->type == D2_INPUT) input = o->handle;
    d2_SetObjValue(input, name);
  }
  int chosen = 0;
  while (MASTER(sv_LoopOf(&menu_FileSelector), flags)) {
    if (inp_state.mouse.rreleased) {
      sv_LeaveFlag = 1;
      continue;
    }
    if (!(mode & 1) && d2_PressedID == D2_TEXTBUTTON_ID) {
      const char* text = reinterpret_cast<const char*>(d2_GetObjValue(input));
      if (input >= 0 && text && *text) {
        // A path too long for out closes the selector with 0, the same result as leaving it.
        chosen = std::snprintf(out, MENU_FILE_PATH, "%s\\%s%s", folder, text, ext) < MENU_FILE_PATH;
        sv_LeaveFlag = 1;
      }
      continue;
    }
    const d2_obj_t* o = d2_ClickedObj;
    for (int i = 0; o && i < n; ++i) {
      if (o->handle != rows[i]) continue;
      if (mode & 1) {
        chosen = std::snprintf(out, MENU_FILE_PATH, "%s\\%s%s", folder, files[i].name, ext) < MENU_FILE_PATH;
        sv_LeaveFlag = 1;
      } else {
        d2_SetObjValue(input, files[i].name);
      }
    }
  }
  d2_CloseForm(form);
  return chosen;
}

// Shows a text and waits for an answer: 1 for yes, 0 for no, cancel, right click, timeout or a
// form that does not load.
int menu_MessageBox(intptr_t text, int flags) {
  if (g_box_open) return 0;
  // If several size flags are set, the first match in this order wins.
  const char* name = (flags & MB_AUTOSIZE)      ? "misc\\Messagebox_Autosize"
                     : (flags & MB_BIG)          ? "misc\\Messagebox_BIG"
                     : (flags & MB_VERY_BIG)     ? "misc\\Messagebox_VERY_BIG"
                     : (flags & MB_NONE_PERGA)   ? "misc\\Messagebox_NONE_PERGA"
                                                 : "misc\\Messagebox";
  const int form = d2_LoadForm(0, 0, name);
  if (form < 0) return 0;
  // Set only after the form has loaded. Otherwise a failed load would leave it at 1 and later
  // boxes would all answer 0.
  g_box_open = 1;
  if ((flags & MB_NONE_PERGA) && !(flags & (MB_AUTOSIZE | MB_BIG | MB_VERY_BIG)))
    d2_SetForm(form, 1);
  else
    d2_SetForm(form, 0);
  const int text_win = d2_CurrentWin;
  io_Text(text);
  d2_CenterForm(form);
  int group = -1;
  // Whatever objects the text created in its window, inner windows aside, become the answers of
  // one radio group. A text without such objects gets no group, and the button then simply means
  // yes.
  if (const d2_t* w = d2_GetWin(text_win)) {
    int members[D2_RADIO_MEMBERS];
    int n = 0;
    for (int i = 0; i < w->objcount && n < D2_RADIO_MEMBERS; ++i)
      if (const d2_obj_t* o = d2_GetObj(w->objects[i]); o && o->inuse && o->type != D2_WINDOW)
        members[n++] = o->handle;
    if (n) group = d2_CreateRadioGroup(n, members);
  }
  const uint32_t word = (flags & MB_STANDALONE) ? MF_WORD_STANDALONE_BOX : (sv_CurrentFlags & ~0x38u);
  const uint32_t start = tb_Ticks.load();
  int result = 0;
  bool leaving = false;
  while (MASTER(sv_LoopOf(&menu_MessageBox), word)) {
    // Once an answer is given, later passes are skipped so that further input cannot change the
    // result.
    if (leaving) continue;
    if (group >= 0) d2_UpdateRadioGroup(group);
    if (flags & MB_REDRAW) d2_FormToFront(form);
    if (d2_PressedID == D2_TEXTBUTTON_ID) {
      // The text's first answer is the yes.
      result = group < 0 || d2_GetRadioGroup(group) <= 0 ? 1 : 0;
      leaving = true;
    } else if (d2_PressedID == D2_CANCEL_ID || inp_state.mouse.rreleased) {
      // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
      // it gives 32.
      leaving = true;
    } else if ((flags & MB_TIMEOUT) && tb_Ticks.load() - start > static_cast<uint32_t>(SV_BOX_TICKS)) {
      leaving = true;
    }
    if (leaving) sv_LeaveFlag = 1;
  }
  if (group >= 0) d2_DeleteRadioGroup(group);
  d2_CloseForm(form);
  g_box_open = 0;
  return result;
}
