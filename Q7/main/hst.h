// The town history: a town's dated entries, shown year by year on the
// parchment at the start of the player's round, in the real form (texts
// only) or the fake one (texts that name persons of the running game, with
// commands that change it).
#pragma once
#include <cstdint>

enum : uint8_t { HST_OFF = 0, HST_REAL = 1, HST_FAKE = 2 };

enum : int {
  HST_GROUPS = 4,
  HST_SLOTS = 8,
  HST_NO_SLOT = 8,           // a command token without a slot
  HST_LABEL_POINTER = 18432, // label arguments from here on are text references
  HST_TEXT_MAX = 6080,       // characters of a text or command label
  HST_TEXT_BUFFER = 8120,    // bytes of an entry's text buffer
  HST_DATE_BUFFER = 256,     // bytes of an entry's date buffer
  HST_REF_BUFFER = 256,      // bytes of a context reference and of its replacement
  HST_SAVE_BYTES = 201,
};

// Context kinds of a reference.
enum : int { HST_CTX_NEW = 0, HST_CTX_USE = 1, HST_CTX_REL = 2, HST_CTX_NONE = 4 };

// Date flags of hst_ParseDate.
enum : int { HST_DATE_LAST = 1, HST_DATE_DISPLAY = 2, HST_DATE_RAW = 4 };

// Results of the entry steps.
enum : int { HST_ENTRY_READY = 1, HST_ENTRY_LATER = 2, HST_ENTRY_ENDED = 3, HST_ENTRY_BROKEN = 4 };

struct hst_Slot {
  int32_t id;    // the chosen person or building, -1 none
  uint8_t kind;  // the replacement index a "_NEW" recorded, 255 none
};
struct hst_Group {
  int32_t active;  // 1 after a "_SET", 0 after a failed replacement
  hst_Slot slot[HST_SLOTS];
};

// The history state; main thread only.
struct hst_State {
  uint8_t mode;
  int32_t first, last, cursor;                       // label numbers, -1 without a set
  int32_t commentFirst, commentLast, commentCursor;  // the comment list, -1 empty
  char lastDate[16];                                 // raw date of the last entry shown
  hst_Group groups[HST_GROUPS];
};
extern hst_State hst_S;

void hst_SetMode(uint8_t mode);
uint8_t hst_GetMode(void);

// The state of a program start: mode 1, no set, every group active.
void hst_Reset(void);
// The town's set "historie\text_H_<town>" (re)loaded and the cursor at its
// first entry; mode 0 when it cannot be loaded.
void hst_LoadHistorie(void);
// The game's set unloaded, the labels cleared (end of a game).
void hst_UnloadHistorie(void);
// Every loaded "historie\..." text file unloaded (once at start-up).
void hst_UnloadAllHistorie(void);
// Group 0..3 active with cleared slots: 1; 0 above 3.
int hst_ResetGroup(uint16_t group);

// Label arguments: a label number below HST_LABEL_POINTER, else a text
// reference (d2_MakeTextRef). Every parser returns 1 or 0.
int hst_ParseDate(intptr_t label, int flags, int* round, char* out);
int hst_ParseText_Real(char* out, intptr_t label);
int hst_ParseText_Fake_1st_Pass(char* out, intptr_t label);
int hst_ParseText_Fake_2nd_Pass(char* text, intptr_t command_label);
// A reference "_CTX_S_NAME-FORMAT-D" (or "_NAME-FORMAT-D") resolved into out
// (HST_REF_BUFFER bytes): the handler's result, 0 on failure.
int hst_ParseContext(const char* ref, char* out, hst_Group* group);
hst_Group* hst_ParseCommandline_1st_Pass(intptr_t label);
int hst_ParseCommandline_2nd_Pass(intptr_t label);
int hst_ParseFakeEntry(char* out, intptr_t date_label, int run_commands);

// The entry steps: date into HST_DATE_BUFFER bytes, text into HST_TEXT_BUFFER.
int hst_NextRealEntry(char* date, char* text);
int hst_NextFakeEntry(char* date, char* text, int run_commands);
// The display loops.
int hst_ShowRealHistory(void);
int hst_ShowFakeHistory(int run_commands);
// The driver at the round's start: the seed on the deciding machine, then
// the display; the display's result or the quit flag.
int hst_RoundStart(int deciding);

// The saved form (HST_SAVE_BYTES); hst_Load reloads the set and sets the
// cursors from the saved offsets.
void hst_Save(uint8_t* out);
void hst_Load(const uint8_t* in);

// What the history calls besides the engine; empty entries are skipped.
struct hst_Hooks {
  void (*shown)(const char* date, const char* text);  // an entry on the parchment
};
extern hst_Hooks hst_Hk;

// The savegame's history section and the round's driver.
void hst_Install(void);
