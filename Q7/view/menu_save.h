// The savegame menus: the list of 16 save slots over a savegame folder, the
// load and save menus, the network save every machine makes together, the
// quicksave key, the screen thumbnail of a savegame, a small file selector
// and the yes/no box these menus use. Main thread only.
#pragma once
#include <cstdint>

#include "ls.h"

enum : int {
  MENU_SAVE_SLOTS = 16,
  MENU_FILE_NAME = 256,  // base name, 255 characters
  MENU_FILE_PATH = 263,  // "%s/%s" of folder and file name
  MENU_SLOT_NAME = 31,   // characters of a slot name
  MENU_THUMB_W = 160,
  MENU_THUMB_H = 120,
  MENU_NETSAVE_PAYLOAD = 124,
};

struct menu_File {
  char name[MENU_FILE_NAME];  // without the extension
  char path[MENU_FILE_PATH];
};

struct menu_SaveSlot {
  int slot;
  int caption;  // text object, -1 none
  int window;   // picture area, -1 none
  uint8_t occupied;
  menu_File file;
  char name[sizeof(ls_Header::name)];  // display name
};

// The thumbnail of the next save and of the list being filled: R5G6B5.
extern uint16_t menu_Thumbnail[MENU_THUMB_H][MENU_THUMB_W];
// Where the load menus put their choice: "Gamedata\Saves\<name>.SAV", or the
// bare name of a network save.
extern char menu_LoadPath[MENU_FILE_PATH + 32];

// Files of the tree's folder whose extension (from the last '.', any case)
// is ext, in directory order; at most capacity; 0 without the folder.
int menu_ListFiles(const char* folder, const char* ext, menu_File* out, int capacity);
// Places a file in the entries by its base name and header slot: the slot
// or -1 when it is not listed.
int menu_SaveSlotFor(int capacity, menu_SaveSlot* entries, int slot, const menu_File* file);
// Steps of the list without windows: entries cleared, the folder's readable
// full .SAV files placed; headers[s] holds the header of an occupied slot s
// (null: not kept). The number of occupied slots.
int menu_ReadSaveList(const char* folder, menu_SaveSlot* entries, ls_Header* headers);
// The whole list inside window of form: occupied and empty slots with
// their windows, captions, thumbnails and texts.
void menu_FillSaveList(int form, int window, menu_SaveSlot* entries, menu_File* files, const char* folder);

int menu_LoadGame(void);
int menu_LoadNetworkGame(void);
void menu_SaveGame(const uint16_t* thumbnail);
void menu_SaveNetworkGame(const uint16_t* thumbnail);
// Slots a click takes in the save menus (the autosave never, the quicksave
// in neither).
int menu_SlotChoosable(int slot, int network);
// 1 when confirmed with Return; name holds MENU_SLOT_NAME + 1 bytes at least.
int menu_EditSlotName(int x, int y, char* name);
void menu_QuickSave(void);
// Run on every machine for a pending network save.
void menu_NetworkSave(const char* base, const char* name);
void menu_CaptureThumbnail(void);
// The rectangle of the screen the thumbnail shows: left, top, right, bottom.
void menu_ThumbnailRect(int screen_w, int screen_h, int rect[4]);
// First 57600 bytes of R, G, B rows of the file into the thumbnail; 1 when read.
int menu_LoadSaveThumbnail(const char* path);
int menu_NoPlayerInCutscene(void);
int menu_FileSelector(uint32_t flags, int mode, intptr_t title, const char* folder, const char* ext, char* out);
// 1 for yes, 0 otherwise (and at once while one is open).
int menu_MessageBox(intptr_t text, int flags);

// Thumbnail conversions between the buffer and the header's R, G, B bytes.
void menu_ThumbnailToRgb(const uint16_t* thumb, uint8_t (*rgb)[MENU_THUMB_W][3]);
void menu_RgbToThumbnail(const uint8_t (*rgb)[MENU_THUMB_W][3], uint16_t* thumb);
// The checksum of a header that the network save answers with: CRC-32 of its
// fields from the version to the view's room id, little-endian, one by one.
uint32_t menu_HeaderChecksum(const ls_Header* h);
// The network save's slot name to the slot: 0..15, or -1 for a name that no
// slot has (a path, another kind of name, a number out of range).
int menu_SlotOfSaveName(const char* base);
// Answers of the network save counted: distinct human players' ids of the
// answer table, unknown ids left out. checksums (8, null: not kept) get
// the counted ones in table order, the rest 0.
int menu_CountAnswers(int32_t* checksums);

// What the menus need of units not built here; an empty entry: no one in a
// cutscene, the platform's command round and the savegame writer.
struct menu_SaveHooks {
  // the person takes part in a running cutscene
  int (*in_cutscene)(const void* person);
  // the tutorial's pause of its steps around a save
  void (*suspend_steps)(int suspend);
  void (*process_commands)(void);
  int (*save_game)(const char* path, const char* name, uint8_t flags);
};
extern menu_SaveHooks menu_SaveHk;

// Fills sv_Hooks.save_game with the network save.
void menu_InstallSaveHooks(void);
