// Between the town history's parser (hst.cpp) and its tables of
// replacements and commands (hst_tables.cpp).
#pragma once
#include <cstdint>

#include "hst.h"

struct Spieler;

enum : int {
  HST_REPLACEMENTS = 15,
  HST_COMMANDS = 27,
  HST_NAME_SIZE = 64,
  HST_OUT_BUFFER = 6096,  // bytes a replacement handler may write (io_TextToString's)
};

// A replacement: (context kind, group or null, slot 0..7, the reference's
// rest "-FORMAT-D", out of HST_OUT_BUFFER bytes) -> 1 done, 0 failed.
using hst_ReplacementFn = int (*)(int context, hst_Group* group, int slot, const char* rest, char* out);
struct hst_Replacement {
  char name[HST_NAME_SIZE];
  hst_ReplacementFn handler;
};
// A command: (group or null, slot 0..7 or HST_NO_SLOT, the token after the
// name) -> 1 or 0 (the caller ignores it).
using hst_CommandFn = int (*)(hst_Group* group, int slot, const char* args);
struct hst_Command {
  char name[HST_NAME_SIZE];
  hst_CommandFn handler;
};
extern const hst_Replacement hst_ReplacementTable[HST_REPLACEMENTS];
extern const hst_Command hst_CommandTable[HST_COMMANDS];

// The rest "-FORMAT-D" of a reference: FORMAT into format (HST_REF_BUFFER
// bytes) without the dashes, a blank before every '%' that follows another
// character than '%'; the characters consumed (through the second dash, or
// the whole rest when it has none), and in *following the length of D.
int hst_ParseFormat(const char* rest, char* format, int* following);

// The person tests of the replacements and commands.
int hst_IsPerson(const Spieler* p);
int hst_IsPlayer(const Spieler* p);
int hst_IsComputerPerson(const Spieler* p);
int hst_IsHumanPlayer(const Spieler* p);
int hst_IsCitizen(const Spieler* p);
int hst_IsUnusedID(int32_t id);

// A diagnostic line to the error log.
__attribute__((format(printf, 1, 2))) void hst_Diagnostic(const char* fmt, ...);

// How the history's commands start the activities they request: the start
// in the current round (seconds as now), the creation flags and the first
// parameter, unless the command gives the parameters itself.
enum : int8_t {
  HST_START_NONE = -1,  // hour: the start time stays all zero
  HST_MINUTE_NOW = -1,  // minute: the current minute
};
struct hst_ActivityStart {
  const char* command;  // the command that requests it
  uint8_t type;
  int8_t hour;          // or HST_START_NONE
  int8_t minute;        // or HST_MINUTE_NOW
  uint8_t per_slot;     // 1: the person's slot mod 4 is added to the hour
  uint8_t flags;
  uint8_t given;        // 1: the command gives the three parameters
  int32_t first;        // else the first parameter (the others 0)
  int32_t type_value;   // the int at byte 156, 0 none
};
enum : int { HST_ACTIVITY_STARTS = 15 };
extern const hst_ActivityStart hst_ActivityStarts[HST_ACTIVITY_STARTS];
