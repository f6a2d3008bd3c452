// Inside the savegame module: the section writers and readers, the check
// pass and the engine side of the scene section.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "gm.h"
#include "ls.h"

// Records why a file is refused: "<section>: <reason>" (printf format).
// Returns 0, so a reader can `return ls_Refuse(...)`.
int ls_Refuse(const char* section, const char* fmt, ...);
// The reason of the last refusal ("" after a good load).
const char* ls_LastError(void);

// ---- header and global block (ls_file.cpp) --------------------------------
int ls_WriteGlobal(t_vfs_file* f);
// The section writers in file order, the header first; a core file holds the
// first LS_CORE_SECTIONS of them.
struct ls_SectionWriter {
  const char* name;
  int (*write)(t_vfs_file* f, uint8_t flags);
};
enum { LS_CORE_SECTIONS = 9 };
extern const ls_SectionWriter ls_SectionWriters[];
extern const int ls_SectionCount;
// Writes the first count sections of a file of these flags (a core file
// stops after its own); 1, or 0 when a writer fails.
int ls_WriteSections(t_vfs_file* f, uint8_t flags, int count);
// ls_LoadGame of a file's plain bytes held in memory.
int ls_LoadGameBytes(const uint8_t* bytes, size_t size);
// Where the sections of a file lie, as one reading pass found them: the
// begin and end offsets of each (by writer, -1 for a section the file
// lacks), and the spans of bytes that are this machine's own and differ
// between the machines of a network game (the local player's slot, the
// persons' character slots, the characters section). A pass fills the map
// while ls_Map is set.
struct ls_SectionMap {
  long begin[24];
  long end[24];
  std::vector<std::pair<long, long>> own;  // begin, length
};
extern ls_SectionMap* ls_Map;
// Records the n bytes before f's reading position as this machine's own.
void ls_MarkOwn(t_vfs_file* f, long n);
// A whole savegame's plain bytes (inflated when it is a gzip file) into out;
// 1, or 0 with a refusal.
int ls_ReadFileBytes(const char* path, std::vector<uint8_t>& out);
// The check pass over a file's plain bytes, which fills *map; the running
// game stays as it was. 1, or 0 with a refusal.
int ls_MapSections(const uint8_t* bytes, size_t size, ls_SectionMap* map);
// full: a full file (flags bit 1 clear), which also takes the game level.
int ls_ReadGlobal(t_vfs_file* f, int full);

// ---- field helpers, carried values (ls_file.cpp) ---------------------------
// Little-endian fields of their own width through ls_Read / ls_Write.
int ls_R8(t_vfs_file* f, uint8_t* v);
int ls_R16(t_vfs_file* f, uint16_t* v);
int ls_R32(t_vfs_file* f, int32_t* v);
int ls_RF(t_vfs_file* f, float* v);
int ls_W8(t_vfs_file* f, uint8_t v);
int ls_W16(t_vfs_file* f, uint16_t v);
int ls_W32(t_vfs_file* f, int32_t v);
int ls_WF(t_vfs_file* f, float v);
// The next n bytes of f, for reading: where they lie when f reads a block in
// memory (the loader's case), else read into spare. Null when the file ends
// first, as ls_Read fails.
const uint8_t* ls_Span(t_vfs_file* f, size_t n, std::vector<uint8_t>& spare);
// A text field: refused when it holds no terminator.
int ls_RText(t_vfs_file* f, char* dst, size_t size, const char* section);

// Opens a memory file over a whole inflated savegame for the readers. The
// block holds length + 1 bytes: a spare byte behind the data, which only a
// reader of a cut file reaches (the engine's scene reader takes what it
// gets), so ls_LoadScene and the loader can tell a cut file.
t_vfs_file* ls_OpenMemory(uint8_t* data, size_t length);
extern long ls_MemoryLength;  // length of the last ls_OpenMemory, -1 none
// 1 while the reading position lies within the data of ls_OpenMemory.
int ls_WithinData(t_vfs_file* f);

// Values of the global block whose modules are not built yet: kept as read
// and written back unchanged.
struct ls_GlobalCarried {
  int32_t he_serial;       // serial counter of activities
  int32_t reserved;
  uint8_t ai_state[24];    // computer players' scheduler
  int32_t cut_counter;     // cutscene ids
  int32_t crime_counter;   // crime ids
};
extern ls_GlobalCarried ls_Global;
extern int32_t ls_StadtspielerId;  // read from the global block
extern int32_t ls_FileStadtspielerId;  // the same in both passes (for the check)
// The persons section's special persons: ids while a file is read, persons
// once ls_ID2Ptr ran (the town set-up sets them in a new game).
extern int32_t ls_SonderIds[2];
extern int32_t ls_Kind11Ids[8];
extern Spieler* ls_Sonder[2];
extern Spieler* ls_Kind11[8];
// Everything above back to a new game's values.
void ls_ResetCore(void);
// Ids seen by the check pass, for the links between records: 1 when known
// as that kind (-1 any); adding gives 0 for an id seen before.
enum { LS_ID_OBJECT = 0, LS_ID_BUILDING = 1, LS_ID_PERSON = 2 };
int ls_CheckIdKnown(int32_t id, int kind);
int ls_CheckIdAdd(int32_t id, int kind, int32_t index = -1);
// The index given with an id of that kind, -1 for an id not seen as one.
int32_t ls_CheckIdIndex(int32_t id, int kind);

// ---- core sections (ls_sections.cpp), in file order -----------------------
// The writers leave out what their readers refuse: a record of id 0 or
// below. 1 when the persons section writes the person.
int ls_PersonSaved(const Spieler& p);
// Used person slots that the persons section leaves out.
int32_t ls_PersonsLeftOut(void);
int ls_SaveObjekte(t_vfs_file* f);
int ls_LoadObjekte(t_vfs_file* f);
int ls_SaveGebaeude(t_vfs_file* f);  // with the building-site size table
int ls_LoadGebaeude(t_vfs_file* f);
int ls_SaveDynastien(t_vfs_file* f);
int ls_LoadDynastien(t_vfs_file* f);
int ls_SaveSpieler(t_vfs_file* f);
int ls_LoadSpieler(t_vfs_file* f);
int ls_SaveStaedte(t_vfs_file* f);
int ls_LoadStaedte(t_vfs_file* f);
int ls_SaveScene(t_vfs_file* f);
int ls_LoadScene(t_vfs_file* f);

// ---- full-save sections (ls_full.cpp), in file order ----------------------
// Sections whose modules are not built yet are carried: kept as read and
// written back unchanged; a new game writes their defaults.
int ls_SaveGesetze(t_vfs_file* f);  // laws, crimes and evidence
int ls_LoadGesetze(t_vfs_file* f);
int ls_SaveGunst(t_vfs_file* f);
int ls_LoadGunst(t_vfs_file* f);
int ls_SaveStadtSim(t_vfs_file* f);
int ls_LoadStadtSim(t_vfs_file* f);
// The town simulation's section bytes as the save writes them.
#define LS_STADTSIM_BYTES 1338
void ls_PackStadtSim(uint8_t out[LS_STADTSIM_BYTES]);
int ls_SaveHandlungen(t_vfs_file* f);
int ls_LoadHandlungen(t_vfs_file* f);
int ls_SaveCutscenes(t_vfs_file* f);
int ls_LoadCutscenes(t_vfs_file* f);
int ls_SaveHistorie(t_vfs_file* f);
int ls_LoadHistorie(t_vfs_file* f);
int ls_SaveCommands(t_vfs_file* f);
int ls_LoadCommands(t_vfs_file* f);
int ls_SaveWetter(t_vfs_file* f);
int ls_LoadWetter(t_vfs_file* f);
int ls_SaveCharacters(t_vfs_file* f);
int ls_LoadCharacter(t_vfs_file* f);
int ls_SaveMissions(t_vfs_file* f);
int ls_LoadMissions(t_vfs_file* f);
int ls_SaveGebHotkeys(t_vfs_file* f);
int ls_LoadGebHotkeys(t_vfs_file* f);
// The bookmarks' owner in the game (the view); empty in the host, which
// carries the section's bytes. Get fills the 11 slots' keys, building ids
// and object ids; Set takes the first n (at most 11) read slots as read, the
// others keep the game start's keys and are empty.
struct ls_GebHotkeyServices {
  void (*Get)(int32_t key[11], int32_t building[11], int32_t object[11]);
  void (*Set)(const int32_t* key, const int32_t* building, const int32_t* object, int n);
};
extern ls_GebHotkeyServices ls_GebHk;
// The carried sections and the module-less state back to a new game's
// defaults (the model's reset calls it). The laws' current values stay: a
// new game keeps the values the previous game of the program run left.
void ls_ResetFull(void);
// Every full-save reader tests ls_Version itself: the weather (65582) and
// the bookmarks (65577) read nothing from older files and keep the defaults,
// so the loader calls all of them in order.
//
// The command section writes the status ring's results as ids by kind
// (1 person, 2 building, 3 object, 9 cutscene; kinds 4-8 are handles of one
// run and go out as -1) without touching the ring, and its reader turns them
// back into handles itself (persons, buildings and objects are read before
// it). ls_PrepareSave, ls_RestorePointers and ls_ID2Ptr leave the ring alone.
//
// Carried state that later modules take over (ls_full.cpp).
struct ls_Laws {
  int32_t value[26];  // current values in law order
  int32_t crime_counter;
};
ls_Laws* ls_GetLaws(void);
// The 41 saved bytes of crime record i (0..count-1), null past the end.
int ls_CrimeCount(void);
const uint8_t* ls_GetCrime(int i);
int ls_EvidenceCount(void);
const int32_t* ls_GetEvidence(int i);  // holder id, crime id
// The weather's 388 saved bytes, the missions'
// 128 slots of 28 bytes and the bookmarks' 11 entries of 9 bytes.
uint8_t* ls_GetWetter(void);
// The weather's owner in the game: Save fills the 388 bytes before they are
// written, Loaded takes the checked bytes after a load. Empty in the host,
// which carries the section.
struct ls_WeatherServices {
  void (*Save)(uint8_t* out);
  void (*Loaded)(const uint8_t* in);
};
extern ls_WeatherServices ls_Wetter;
// The town history's owner in the game: Save fills the 201 bytes before they
// are written, Loaded takes them after a load. Empty in the host, which
// carries the section.
struct ls_HistoryServices {
  void (*Save)(uint8_t* out);
  void (*Loaded)(const uint8_t* in);
};
extern ls_HistoryServices ls_Historie;
uint8_t* ls_GetMissionSlots(void);
uint8_t* ls_GetGebHotkeys(void);

// The command system's queue heads (q7_command, cm_fio.cpp). The setters take
// a whole checked pool or ring, links included, and rebuild the queues.
struct cm_Command;
const cm_Command* cm_fio_Pool(void);  // the pool's CM_POOL_SIZE records
int cm_fio_ExecHead(void);
int cm_fio_FreeHead(void);
int cm_fio_SendHead(void);
void cm_fio_GetGroup(int32_t* first, int32_t* end);
void cm_fio_SetGroup(int32_t first, int32_t end);
void cm_fio_SetPool(const cm_Command* pool, int exec_head, int free_head);
void cm_fio_SetRing(const cm_Command* ring, int send_head);

// ---- the cutscene queue's side of section 13 -------------------------------
// Filled in the game by ls_InstallCutscenes (ls_cut.cpp, which links the
// cutscenes); empty in the host, which checks the section and carries it.
// Records on disk are 246 bytes (LS_CUTSCENE_BYTES).
enum : int { LS_CUTSCENE_BYTES = 246, LS_CUTSCENES = 96 };
struct ls_CutsceneServices {
  void (*Reset)(void);  // the queue as at a game open, before a load reads anything
  // Writes the queue's live records into out (LS_CUTSCENES records), in slot
  // order; their number.
  int (*Save)(uint8_t* out);
  // The checked records for slots 0.. n-1, and the global block's counter.
  void (*Loaded)(const uint8_t* list, int n, int32_t counter);
  int32_t (*Counter)(void);  // the id counter the global block writes
};
extern ls_CutsceneServices ls_Cut;

// ---- the characters' side of section 17 ----------------------------------
// Filled in the game by ls_InstallCharacters (ls_chr.cpp, which links the
// characters); empty in the host, whose reader only checks the section and
// carries it.
struct ls_CharacterServices {
  void (*Reset)(void);  // every character goes before a load reads anything
  int (*Save)(t_vfs_file* f);
  // The checked section: records of 319 bytes (older ones zero-filled
  // behind), persons' then carts', and the pool of 2000 records of which
  // the file held the first n.
  void (*Rebuild)(const uint8_t* persons, int person_count, const uint8_t* carts, int cart_count,
                  const uint8_t* pool, int n);
};
extern ls_CharacterServices ls_Chr;
// The notes of the last rebuild (the log lines of characters and actions
// that could not be restored).
int ls_CharacterNoteCount(void);
const char* ls_CharacterNote(int i);

// ---- the town scene's engine side -----------------------------------------
// Filled in the game by ls_InstallScene (ls_scene.cpp, which links the
// engine); empty in the host, where a scene section cannot be read.
struct ls_SceneServices {
  int (*Save)(t_vfs_file* f);   // universe 0 into the file
  // The section into universe 0, with the walk map and the buildings'
  // objects attached; in the check pass into a scratch universe, dropped
  // afterwards. 1 when the section was read whole.
  int (*Load)(t_vfs_file* f, int checking);
};
extern ls_SceneServices ls_Scene;
void ls_InstallScene(void);
