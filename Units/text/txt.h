// Text catalogue: the numbered texts of the game, read from compiled text
// files (.res) of a language folder below the file tree's root, listed by a
// definition file.
#pragma once
#include <cstdint>

enum {
  TXT_MAX_IDS = 18432,  // text ids 0 .. 18431
  TXT_MAX_FILES = 128,  // text file records
  TXT_LABEL_SIZE = 80,  // label bytes per id (79 characters and the zero)
  TXT_NAME_SIZE = 96,   // file name bytes per record (95 characters and the zero)
  TXT_LANGUAGE_SIZE = 64,
};

// Kind byte of a text.
enum {
  TXT_KIND_MASCULINE = 0,  // 0, 1, 2: a noun or article with grammatical forms
  TXT_KIND_FEMININE = 1,
  TXT_KIND_NEUTER = 2,
  TXT_KIND_RANDOM = 8,  // 9 .. 18: a random text of 1 .. 10 variants (8 + count)
  TXT_KIND_PLAIN = 255,
};

// The number kinds txt_GetTextForm takes.
enum { TXT_SINGULAR = 4, TXT_PLURAL = 8 };

// One loaded (or unloaded) text file. In memory only.
struct txt_TextRecord {
  char name[TXT_NAME_SIZE];  // empty: free record
  int32_t first;             // first text id
  int32_t last;              // last text id
  char* data;                // the file's text data; null while unloaded
  uint32_t size;             // bytes of text data
};

// Reads the definition (a real file) and loads every text file it lists.
// 1 on success, 0 on failure.
int txt_LoadTextDefinition(const char* path);
// Loads "textbin_<language>\<name>.res" through the file tree into the first
// free record. 1 or 0.
int txt_loadTextFile(const char* name);
// Reads the file of a loaded record again and points its ids at the new
// text data. 0 when the name is not loaded or the file cannot be read.
int txt_ReloadTextFile(const char* name);
// Frees the text data of a loaded file; its ids show an empty text, keep
// their labels and kinds, and the record stays for a reload.
void txt_UnloadTextFile(const char* name);
// Record index of a file name (compared without regard to case), or -1.
int txt_FindTextFile(const char* name);
// Frees every text file and clears the records and the id tables (shutdown).
void txt_FreeTextFiles(void);
// Lowest id whose label equals the given one without regard to case, or -1.
int txt_FindLabel(const char* label);
// One form of a text whose zero-separated parts are forms 1, 2, ...: kind 4
// gives form n, kind 8 form n + 4 (the plural forms follow the four singular
// ones), with the fallbacks for empty forms described in txt.cpp. Never null,
// never a copy.
const char* txt_GetTextForm(const char* text, int form, int kind);

// The language folder is "textbin_" + language; default "german". A plain
// folder name (no slashes, no ".."). 1 or 0.
int txt_SetLanguage(const char* language);
const char* txt_GetLanguage(void);

// Reading texts by id.
const char* txt_GetText(int id);   // null when no file provides the id
int txt_GetKind(int id);           // TXT_KIND_PLAIN for ids without a text
const char* txt_GetLabel(int id);  // "" for ids without a label
// One above the largest last id of the loaded files (0 when none): the
// bound of searches over the loaded ids.
int txt_GetNextFreeId(void);
int txt_IsLoaded(void);  // 1 after a successful txt_LoadTextDefinition
const txt_TextRecord* txt_GetTextRecord(int index);  // null outside 0 .. 127
