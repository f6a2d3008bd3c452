// The savegame: the file that holds a running game's state (ls_SaveGame,
// ls_LoadGame), the header the menus show, and the network game transfer
// (ls_SendGame, ls_RecvGame). Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gm_types.h"
#include "vfs.h"

enum : int32_t {
  LS_VERSION = 65607,      // written
  LS_VERSION_MIN = 65574,  // oldest file read
  // The header's game level is the difficulty the new-game wizard offers,
  // 0 (very easy) to 4 (very hard): a save of any level the wizard starts
  // lists and loads, not only the three of the older level range.
  LS_LEVEL_MAX = 4,
};

// Flags byte of the header.
enum : uint8_t {
  LS_FLAG_SAVE = 1,     // an ordinary save of a running game
  LS_FLAG_CORE = 2,     // core only: the file ends after the scene section
  LS_FLAG_NETWORK = 4,  // network game file
};

// The version of the file being read; LS_VERSION once a save has begun.
// Every section reader, of every module, tests it.
extern int32_t ls_Version;

// A load reads the whole file twice from memory: first with ls_Checking set,
// when every reader reads and checks its section (counts, slots, links,
// lengths) and stores nothing, then, when the whole file passed, for real.
// A refused file so leaves the running game untouched. Every section
// reader, of every module, honours it.
extern int ls_Checking;

// One read of whole elements through vfs_fread: 1 only when all `count`
// elements arrived (a half record counts as a failure). Every section
// reader stops with 0 on the first 0.
int ls_Read(void* dst, size_t size, size_t count, t_vfs_file* f);
// One write through vfs_fwrite: 1 when everything was written.
int ls_Write(const void* src, size_t size, size_t count, t_vfs_file* f);

// Writes the running game into `path` below the game folder (flags: the
// LS_FLAG_ bits); 1 on success. The old file stays until the new one is
// complete.
int ls_SaveGame(const char* path, const char* name, uint8_t flags);
// Replaces the running game by the file's; 1 on success. A refused file
// leaves the running game as it was.
int ls_LoadGame(const char* path);
// The id-to-pointer pass after the sections are read; 0 when the town's own
// person is missing.
int ls_ID2Ptr(void);

// The town set-up's steps of a load, filled by the program; an empty entry
// is skipped. FreeScenes runs before the file is read for real (every scene
// universe but the town's goes), Prepared after the persons are linked again
// (the town scene prepared and its object tree built), Shown at the end (the
// scene prepared again, shown, and its floor detail set).
struct ls_TownHooks {
  void (*FreeScenes)(void);
  void (*Prepared)(void);
  void (*Shown)(void);
};
extern ls_TownHooks ls_Town;

// ---- network game transfer (ls_transfer.cpp) ------------------------------
// The network game start: the hosting game uploads its core file (read as
// stored, "rbn") as a type-8 size and type-9 blocks of LS_TRANSFER_BLOCK
// bytes, zero-padded to whole blocks plus one; every game receives it back
// and loads the core sections from the receive buffer. Both return 1 or 0;
// both give up (0) on a lost connection or a quit, ls_RecvGame also once the
// host has sent nothing for CM_HOST_SILENCE_MS, and it refuses a transfer
// that is not a core file of the version window, leaving the running game
// as it was.
enum : int { LS_TRANSFER_BLOCK = 128 };
int ls_SendGame(const char* path);
int ls_RecvGame(void);
// Bytes that a file of `length` bytes travels as.
int32_t ls_TransferSize(int32_t length);

// Filled by the program shell; an empty entry falls back as noted.
struct ls_TransferHooks {
  // sv_PumpMessages: dispatches pending window messages; non-zero once the
  // program is to quit. Empty: no window, never a quit.
  int (*sv_PumpMessages)(void);
  // sv_ProcessCommands: one command pass. Empty: cm_CommandPass.
  void (*sv_ProcessCommands)(void);
  // Files one block. Empty: cm_RequestLoadBufBlock.
  int (*RequestBlock)(const void* block);
  // The millisecond clock the wait for the game reads. Empty: pl_TimeMs.
  uint32_t (*now_ms)(void);
};
extern ls_TransferHooks ls_TransferHk;

// ---- the header ------------------------------------------------------------
#pragma pack(push, 1)
// The header as it lies in a file of the current version, one field a line.
struct ls_Header {
  int32_t version;
  uint8_t flags;
  char stadt[32];             // name of the town played
  int32_t stadt_a[2];         // the town record's two ints after its name
  uint8_t stadt_b;            // and the byte after them
  uint8_t menschen;           // human players of a network game, 0 alone
  GameTime zeit;
  char vorname[16];           // local player's first name, "SCENARIO" without one
  uint8_t beruf;
  uint8_t amtsart;
  uint8_t stand;
  int32_t vermoegen;          // in the played town's currency
  uint8_t geschlecht;
  uint8_t art;                // save kind: 0 autosave, 1 quick save, else the menu's
  int32_t gebaeude_id;        // the view's building, -1 none
  int32_t objekt_id;          // the view's room, -1 none
  int32_t netz[8];            // second values of the network player table
  uint8_t bild[120][160][3];  // preview: rows top first, red, green, blue
  int32_t level;              // game level of the new-game wizard, 0..LS_LEVEL_MAX
  char name[96];              // display name of the save
};
#pragma pack(pop)
static_assert(sizeof(ls_Header) == 57826, "the header is 57826 bytes");
static_assert(offsetof(ls_Header, bild) == 126, "the picture starts at byte 126");

// Reads the header of an open file into *out (fields a version lacks get
// their defaults) and sets ls_Version; 0 on a short read or an unknown version.
// Writes the header of the running game with the file flags (the network
// save writes one alone for its checksum).
int ls_WriteHeader(t_vfs_file* f, uint8_t flags);
int ls_ReadHeader(t_vfs_file* f, ls_Header* out);
// The header of the last good ls_LoadGame, and the current save name.
extern ls_Header ls_LastHeader;
extern char ls_SaveName[96];
// What the next save writes into the header: the save kind, the preview
// (the menus fill it from the screen as red, green, blue bytes) and the
// network player table's values.
extern uint8_t ls_SaveKind;
extern uint8_t ls_Preview[120][160][3];
extern int32_t ls_NetTable[8];

// The game's savegame writes and rebuilds its characters (ls_chr.cpp, which
// links the characters); without it the characters section is only checked
// and carried, as in the host.
void ls_InstallCharacters(void);
// The game's savegame writes the cutscene queue and loads it into the queue
// (ls_cut.cpp, which links the cutscenes); the host carries the section.
void ls_InstallCutscenes(void);

// ---- two machines' saves compared (ls_compare.cpp) -------------------------
// Two savegames of one network game compared section by section, through
// the loader's own check pass: every machine must hold the shared state
// alike. Left out is what each machine holds for itself: the characters
// section (17), the local player's slot and the persons' character slots,
// and of the header all but version and flags (it describes the save for
// the menus: the local player, the view, the preview, the save's name).
struct ls_Comparison {
  int same;          // 1: no shared byte differs
  int section;       // the first differing section: 1..19, 0 for the header and global block
  const char* name;  // its name ("header", "global", "persons", ...)
  long offset;       // the first differing byte inside it
  int refused;       // 1 or 2: that file was refused (ls_CompareError says why)
};
// Files below the game folder, or whole plain (inflated) files in memory.
// 1 when both files were read (the result in *out), 0 when one is refused.
int ls_CompareGames(const char* path_a, const char* path_b, ls_Comparison* out);
int ls_CompareGameBytes(const uint8_t* a, size_t size_a, const uint8_t* b, size_t size_b, ls_Comparison* out);
// The refusal's reason ("<section>: <reason>").
const char* ls_CompareError(void);
// Each section's hash (FNV-1a) without what this machine holds for itself,
// in the file's order: what two machines compare to find a desync.
struct ls_SectionHashes {
  int count;
  const char* name[24];
  uint32_t hash[24];
};
int ls_HashGame(const char* path, ls_SectionHashes* out);
int ls_HashGameBytes(const uint8_t* bytes, size_t size, ls_SectionHashes* out);
