// The town history: its state, the parser of dates, texts, references and
// command lines, the parchment and the round's driver.
#include "hst.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cm.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_text.h"
#include "err.h"
#include "gm.h"
#include "hst_intern.h"
#include "inp.h"
#include "io_text.h"
#include "ls_intern.h"
#include "main_round.h"
#include "main_state.h"
#include "pl_time.h"
#include "sv.h"
#include "sv_book.h"
#include "txt.h"

// A first label of -1 means that no text set is loaded, and hst_ParseDate then refuses. The cursor
// always stands on an entry's date label or past the last entry.
hst_State hst_S = {HST_REAL, -1, -1, -1, -1, -1, -1, {}, {}};
hst_Hooks hst_Hk;

namespace {

constexpr char kSetPrefix[] = "historie\\text_H_";
constexpr char kHistoryFolder[] = "historie\\";
constexpr int kDateLength = 10;
constexpr int kRefMax = HST_REF_BUFFER - 1;
constexpr int kTokenMax = 255;
constexpr int kEntryLabels = 3;
constexpr int kMonthNames = 79;  // text 79 + month
constexpr int kTitleText = 3347;
constexpr int kNextButton = D2_TEXTBUTTON_ID;
constexpr int kKeyEnter = 28;
constexpr uint32_t kFlags = 0x66087;
constexpr int kScrollStep = 24;
constexpr char kButtons[] = "_BUCH_BUTTONS";
enum : int { kWinText = 1, kWinButtons = 2, kWinDate = 3 };
enum : int { kSysSeed = 5 };

// A label's number as the diagnostics count it.
int Nr(intptr_t label) { return label < HST_LABEL_POINTER ? static_cast<int>(label - hst_S.first) : -1; }

// The text of a label argument, or null.
const char* Fetch(intptr_t label) {
  // Label arguments come in two ranges: below HST_LABEL_POINTER they are text numbers, from there
  // on they are text references that d2_GetTextRef resolves. A negative one, such as a cursor
  // without a set, gives null.
  if (label < 0) return nullptr;
  if (label < HST_LABEL_POINTER) return txt_GetText(static_cast<int>(label));
  return d2_GetTextRef(label);
}

// The text of a label no longer than the limit, or null.
const char* FetchShort(intptr_t label) {
  const char* t = Fetch(label);
  return t && strnlen(t, HST_TEXT_MAX + 1) <= HST_TEXT_MAX ? t : nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal digits of s[0 .. n).
int Digits(const char* s, int n) {
  // Stops at the first character that is not a digit, so no digits at all give 0. RunToken relies
  // on this to read the slot from the start of a longer token.
  int v = 0;
  for (int i = 0; i < n && IsDigit(s[i]); ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// An id of -1 and a kind of 255 mark a slot that no _NEW reference has filled. The active value
// decides whether references and commands may use the group at all.
void ClearSlots(hst_Group& g, int32_t active) {
  g.active = active;
  for (hst_Slot& s : g.slot) {
    s.id = -1;
    s.kind = 255;
  }
}

// Loading a set passes 0, so a group cannot be used until a command line with _SET resets it to
// active. Resetting and unloading pass 1.
void ResetGroups(int32_t active) {
  for (hst_Group& g : hst_S.groups) ClearSlots(g, active);
}

const char* TownName() {
  const int town = gm_AktStadt >= 0 && gm_AktStadt < GM_MAX_STAEDTE ? gm_AktStadt : 0;
  return gm_Staedte[town].name;
}

// hst_LoadHistorie and hst_UnloadHistorie both build the name here from gm_AktStadt, so the town
// must be the same at the unload as at the load.
void SetName(char* out, size_t size) {
  std::snprintf(out, size, "%s%.31s", kSetPrefix, TownName());
}

// [a#b] alternatives of in into out (at least strlen(in) + 1 bytes): a for
// the real history, b for the fake one. 0 on a syntax error.
int Alternatives(const char* in, char* out, bool real) {
  // Example: "A[b#cd]e" gives "Abe" for the real history and "Acde" for the fake one. Pairs cannot
  // be nested, each needs exactly one '#', and a '#' outside brackets is an error. The result is
  // never longer than the input, because the marks themselves are dropped.
  int n = 0;
  const char* open = nullptr;
  const char* hash = nullptr;
  for (const char* c = in; *c; ++c) {
    if (*c == '[') {
      if (open) return 0;
      open = c;
      hash = nullptr;
    } else if (*c == '#') {
      if (!open || hash) return 0;
      hash = c;
    } else if (*c == ']') {
      if (!open || !hash) return 0;
      const char* from = real ? open + 1 : hash + 1;
      const char* to = real ? hash : c;
      std::memcpy(out + n, from, static_cast<size_t>(to - from));
      n += static_cast<int>(to - from);
      open = hash = nullptr;
    } else if (!open) {
      out[n++] = *c;
    }
  }
  out[n] = '\0';
  return open ? 0 : 1;
}

// Writes the lowest byte first whatever the machine's byte order, and moves the caller's pointer
// on by four. GetLE32 is the exact reverse, so -1 goes out as four bytes of 255 and comes back as
// -1.
void PutLE32(uint8_t*& p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetLE32(const uint8_t*& p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(*p++) << (8 * i);
  return static_cast<int32_t>(u);
}

bool ViewOpen() { return d2_Obj != nullptr; }

}  // namespace

void hst_SetMode(uint8_t mode) { hst_S.mode = mode; }
uint8_t hst_GetMode(void) { return hst_S.mode; }

// The logged file and line are those of this function, not of the caller, so the message has to
// name the function that failed. Anything beyond 511 characters is cut.
void hst_Diagnostic(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  err_Log(__FILE__, __LINE__, line, 1);
}

// ---- the text set --------------------------------------------------------------

static void ClearLabels() {
  hst_S.first = hst_S.last = hst_S.cursor = -1;
  hst_S.commentFirst = hst_S.commentLast = hst_S.commentCursor = -1;
}

void hst_Reset(void) {
  hst_S.mode = HST_REAL;
  ClearLabels();
  std::memset(hst_S.lastDate, 0, sizeof hst_S.lastDate);
  ResetGroups(1);
}

// The mode is left alone on success and becomes HST_OFF when the town has no set or its data
// cannot be loaded again. Groups, last date and cursor start afresh, so a caller restoring saved
// values must do so afterwards.
void hst_LoadHistorie(void) {
  ResetGroups(0);
  char name[TXT_NAME_SIZE];
  SetName(name, sizeof name);
  const int r = txt_FindTextFile(name);
  const txt_TextRecord* rec = r >= 0 ? txt_GetTextRecord(r) : nullptr;
  // A record can exist without its data; it is then reloaded by name before its label range is
  // used.
  if (!rec || (!rec->data && !txt_ReloadTextFile(name))) {
    hst_S.mode = HST_OFF;
    return;
  }
  hst_S.first = hst_S.cursor = rec->first;
  hst_S.last = rec->last;
  std::memset(hst_S.lastDate, 0, sizeof hst_S.lastDate);
  hst_S.commentFirst = hst_S.commentLast = hst_S.commentCursor = -1;
}

void hst_UnloadHistorie(void) {
  ResetGroups(1);
  char name[TXT_NAME_SIZE];
  SetName(name, sizeof name);
  txt_UnloadTextFile(name);
  ClearLabels();
}

void hst_UnloadAllHistorie(void) {
  ResetGroups(1);
  for (int i = 0; i < TXT_MAX_FILES; ++i) {
    const txt_TextRecord* rec = txt_GetTextRecord(i);
    // Matches by folder, ignoring case, so the sets of other towns go too. The size less one
    // leaves the terminator out of the comparison.
    if (rec && rec->name[0] && strncasecmp(rec->name, kHistoryFolder, sizeof kHistoryFolder - 1) == 0)
      txt_UnloadTextFile(rec->name);
  }
}

int hst_ResetGroup(uint16_t group) {
  if (group >= HST_GROUPS) return 0;
  ClearSlots(hst_S.groups[group], 1);
  return 1;
}

// ---- dates and texts -------------------------------------------------------------

int hst_ParseDate(intptr_t label, int flags, int* round, char* out) {
  if (!txt_IsLoaded() || hst_S.first == -1) return 0;
  const char* t = Fetch(label);
  // A date has exactly ten characters: two for the day, two for the month and four for the year,
  // with one separator after each of the first two. The separators are not checked. This length
  // test is also what makes the fixed offsets below valid.
  if (!t || strnlen(t, kDateLength + 1) != kDateLength) {
    hst_Diagnostic("hst_ParseDate() failed: Label %i is not a <<DATE>> ", Nr(label));
    return 0;
  }
  int day = Digits(t, 2) & 0xFF, month = Digits(t + 3, 2) & 0xFF;
  const int year = Digits(t + 6, 4);
  enum { kFull, kMonthYear, kYear } form = kFull;
  // Zero means unknown. "00.05.1410" is shown as month and year, the month being text 84 (79 + 5);
  // "00.00.1410" is shown as the year alone, because the month test comes second and overrides the
  // form.
  if (day == 0) {
    day = 1;
    form = kMonthYear;
  }
  if (month == 0) {
    month = 1;
    form = kYear;
  }
  // Rounds count from the year 1400, so a date in 1402 gives round 2 and an earlier year than 1400
  // gives a negative number.
  if (round) *round = year - 1400;
  // The raw form wins when both flags are set. It copies ten characters without a terminator, so
  // the caller must supply a cleared buffer.
  if (flags & HST_DATE_RAW) {
    if (out) std::memcpy(out, t, kDateLength);
  } else if ((flags & HST_DATE_DISPLAY) && out) {
    char town[sizeof gm_Staedte[0].name + 1];
    std::snprintf(town, sizeof town, "%.*s", static_cast<int>(sizeof gm_Staedte[0].name), TownName());
    static char shown[IO_TEXT_BUFFER];
    shown[0] = '\0';
    if (form == kFull)
      io_TextToString(shown, d2_MakeTextRef("%s, %i %s %i"),
                      {io_S(town), io_I(day), io_I(kMonthNames + month), io_I(year)});
    else if (form == kMonthYear)
      io_TextToString(shown, d2_MakeTextRef("%s, %s %i"), {io_S(town), io_I(kMonthNames + month), io_I(year)});
    else
      io_TextToString(shown, d2_MakeTextRef("%s, %i"), {io_S(town), io_I(year)});
    // The text is built in a buffer of the size used for formatted texts and only then cut to the
    // caller's HST_DATE_BUFFER bytes.
    std::snprintf(out, HST_DATE_BUFFER, "%s", shown);
  }
  if (flags & HST_DATE_LAST) {
    std::memset(hst_S.lastDate, 0, sizeof hst_S.lastDate);
    std::memcpy(hst_S.lastDate, t, kDateLength);
  }
  return 1;
}

int hst_ParseText_Real(char* out, intptr_t label) {
  const char* t = FetchShort(label);
  static char kept[HST_TEXT_MAX + 1];
  if (!t || !Alternatives(t, kept, true)) {
    hst_Diagnostic("hst_ParseText_Real() failed: Syntax Error in Label %i", Nr(label));
    return 0;
  }
  // The text is the format, so that its codes take effect.
  io_TextToString(out, d2_MakeTextRef(kept));
  return 1;
}

// Picks the fake alternatives and leaves the references beginning with '_' in the text;
// hst_ParseText_Fake_2nd_Pass replaces them. The output needs room for HST_TEXT_MAX characters and
// the terminator.
int hst_ParseText_Fake_1st_Pass(char* out, intptr_t label) {
  const char* t = Fetch(label);
  if (!t) {
    hst_Diagnostic("hst_ParseText_Fake_1st_Pass() failed: Syntax Error in Label %i", Nr(label));
    return 0;
  }
  if (strnlen(t, HST_TEXT_MAX + 1) > HST_TEXT_MAX) {
    hst_Diagnostic("hst_ParseText_Fake_1st_Pass() failed: Label %i is too long", Nr(label));
    return 0;
  }
  static char kept[HST_TEXT_MAX + 1];
  if (!Alternatives(t, kept, false)) {
    hst_Diagnostic("hst_ParseText_Fake_1st_Pass() failed: Syntax Error in Label %i", Nr(label));
    return 0;
  }
  std::memcpy(out, kept, std::strlen(kept) + 1);
  return 1;
}

// ---- references ---------------------------------------------------------------

int hst_ParseContext(const char* ref, char* out, hst_Group* group) {
  // With NAME for a table name, a reference reads "_NAME-1-12" or "_NEW_2_NAME-1-12", where 2 is
  // the slot; "_USE_2-1-12" takes the name from the slot instead. In all three the handler
  // receives "-1-12" as the rest.
  const size_t len = strnlen(ref, HST_REF_BUFFER);
  int context = HST_CTX_NONE;
  if (len >= 4) {
    if (std::strncmp(ref, "_NEW", 4) == 0) context = HST_CTX_NEW;
    if (std::strncmp(ref, "_USE", 4) == 0) context = HST_CTX_USE;
    if (std::strncmp(ref, "_REL", 4) == 0) context = HST_CTX_REL;
  }
  int slot = 0;
  if (context != HST_CTX_NONE) {
    // Only references with a context need a group, and it must be active. A plain reference is
    // resolved without one, so a handler can be called with a null group.
    if (!group || !group->active) {
      hst_Diagnostic("hst_ParseContext() failed: Wrong group reference");
      return 0;
    }
    slot = len > 5 && IsDigit(ref[5]) ? ref[5] - '0' : 0;
    if (slot >= HST_SLOTS) {
      hst_Diagnostic("hst_ParseContext() failed: Wrong slot reference %i", slot);
      return 0;
    }
  }
  int index = -1;
  const char* rest = ref + len;
  if (context == HST_CTX_USE) {
    // The replacement is the one an earlier _NEW stored in this slot. An unfilled slot holds 255,
    // which the range check below is there to catch.
    index = group->slot[slot].kind;
    if (len > 6) rest = ref + 6;
  } else {
    // Skips either the underscore alone or the seven characters of a prefix such as "_NEW_2_".
    const size_t start = context == HST_CTX_NONE ? 1 : 7;
    const char* name = len >= start ? ref + start : ref + len;
    for (int i = 0; i < HST_REPLACEMENTS; ++i) {
      const size_t n = std::strlen(hst_ReplacementTable[i].name);
      // The first table name that the reference begins with wins. A name that is the beginning of
      // another must therefore stand after the longer one in the table.
      if (std::strncmp(name, hst_ReplacementTable[i].name, n) == 0) {
        index = i;
        rest = name + n;
        break;
      }
    }
  }
  if (index < 0 || index >= HST_REPLACEMENTS) {
    hst_Diagnostic("hst_ParseContext() failed: Unknown Replacement");
    return 0;
  }
  if (context == HST_CTX_NEW) group->slot[slot].kind = static_cast<uint8_t>(index);
  static char result[HST_OUT_BUFFER];
  result[0] = '\0';
  const int r = hst_ReplacementTable[index].handler(context, group, slot, rest, result);
  if (!r) {
    // A failed replacement switches the group off, so later references with a context fail and the
    // group's commands are skipped until a _SET activates it again.
    if (group) group->active = 0;
    return 0;
  }
  const size_t n = strnlen(result, kRefMax);
  std::memcpy(out, result, n);
  out[n] = '\0';
  return r;
}

int hst_ParseText_Fake_2nd_Pass(char* text, intptr_t command_label) {
  // The group has to be found first: a _SET here empties its slots and activates it, and the
  // references in the text then fill them.
  hst_Group* group = hst_ParseCommandline_1st_Pass(command_label);
  static char built[HST_TEXT_BUFFER];
  int n = 0;
  char ref[HST_REF_BUFFER];
  int rn = 0;
  int phase = -1;  // -1 plain text; 0, 1 before the first, second dash; 2 digits
  int digits = 0;
  bool overflow = false;
  auto error = [&](const char* at) {
    ref[rn] = '\0';
    hst_Diagnostic("hst_ParseText_Fake_2nd_Pass() failed: Syntax Error in Label %i < %s >", Nr(command_label), at);
    return 0;
  };
  // Too long a result only sets a flag, and scanning goes on so that later syntax errors are still
  // reported. The caller's text is overwritten only at the very end, after full success.
  auto emit = [&](const char* s, size_t k) {
    if (n + static_cast<int>(k) > HST_TEXT_MAX) {
      overflow = true;
      return;
    }
    std::memcpy(built + n, s, k);
    n += static_cast<int>(k);
  };
  auto resolve = [&]() {
    ref[rn] = '\0';
    char rep[HST_REF_BUFFER];
    if (!hst_ParseContext(ref, rep, group)) {
      if (group) group->active = 0;
      return false;
    }
    emit(rep, std::strlen(rep));
    phase = -1;
    rn = digits = 0;
    return true;
  };
  for (const char* c = text; *c; ++c) {
    // Traced on "_NAME-1-12.": '_' starts phase 0, the first dash gives phase 1, the second phase
    // 2, and 1 and 2 count as digits. The full stop ends the reference, which is resolved, and is
    // then written as plain text.
    if (phase < 0) {
      if (*c == '_') {
        phase = 0;
        ref[rn++] = *c;
      } else {
        emit(c, 1);
      }
      continue;
    }
    if (phase == 2 && !IsDigit(*c)) {
      // At least one digit must follow the second dash, and a third dash is an error.
      if (digits == 0 || *c == '-') return error(ref);
      if (!resolve()) return 0;
      emit(c, 1);
      continue;
    }
    if (*c == ' ') return error(ref);
    if (*c == '-' && phase < 2) ++phase;
    if (phase == 2 && IsDigit(*c)) ++digits;
    // A reference longer than its buffer cannot be one.
    if (rn >= kRefMax) return error(ref);
    ref[rn++] = *c;
  }
  // The text ended inside a reference. Before the second dash it is incomplete; in phase 2 no
  // closing character came to trigger the replacement, so it is done here.
  if (phase == 0 || phase == 1) return error(ref);
  if (phase == 2 && !resolve()) return 0;
  // An expansion past the text's limit would not fit the entry's buffer.
  if (overflow) return error(text);
  built[n] = '\0';
  std::memcpy(text, built, static_cast<size_t>(n) + 1);
  return 1;
}

// ---- command lines -------------------------------------------------------------

namespace {

// The group of a "_SET"/"_USE" prefix: 0..3, -1 for a bad digit, -2 none.
int Prefix(const char* t, bool* set) {
  // The keyword stands at offset 1 and the group digit at offset 6, as in "0_SET_2". The
  // characters at offsets 0 and 5 are not checked.
  const size_t len = strnlen(t, 8);
  if (len < 5) return -2;
  const bool is_set = std::strncmp(t + 1, "_SET", 4) == 0;
  if (!is_set && std::strncmp(t + 1, "_USE", 4) != 0) return -2;
  if (set) *set = is_set;
  return len > 6 && t[6] >= '0' && t[6] <= '3' ? t[6] - '0' : -1;
}

void RunToken(hst_Group* group, const char* token, size_t len) {
  int slot = HST_NO_SLOT;
  size_t start = 2;
  // In "2_USE_0_NAME" the slot is the leading 2 and the command name begins at offset 8. Other
  // tokens carry their name from offset 2 and run with HST_NO_SLOT, as does a slot number out of
  // range.
  if (len >= 5 && std::strncmp(token + 1, "_USE", 4) == 0) {
    slot = Digits(token, static_cast<int>(len));
    if (slot >= HST_SLOTS) slot = HST_NO_SLOT;
    start = 8;
  }
  if (len < start) return;
  const char* name = token + start;
  int best = -1;
  size_t best_len = 0;
  for (int i = 0; i < HST_COMMANDS; ++i) {
    const size_t n = std::strlen(hst_CommandTable[i].name);
    // The longest matching name wins, so the order of the command table does not matter. What
    // follows the name goes to the handler as its argument, and an unknown command is ignored
    // without a message.
    if (n > best_len && n <= len - start && std::strncmp(name, hst_CommandTable[i].name, n) == 0) {
      best = i;
      best_len = n;
    }
  }
  if (best >= 0) hst_CommandTable[best].handler(group, slot, name + best_len);
}

}  // namespace

hst_Group* hst_ParseCommandline_1st_Pass(intptr_t label) {
  const char* t = FetchShort(label);
  if (!t) {
    hst_Diagnostic("hst_ParseCommandline_1st_Pass() failed: Label %i is too long", Nr(label));
    return nullptr;
  }
  bool set = false;
  const int g = Prefix(t, &set);
  if (g == -2) return nullptr;
  if (g < 0) {
    hst_Diagnostic("hst_ParseCommandline_1st_Pass() failed: Wrong group index in Label %i", Nr(label));
    return nullptr;
  }
  // Only this pass resets the group. The second pass asks Prefix for the number alone, as another
  // reset would wipe the slots the text's references have filled in between.
  if (set) hst_ResetGroup(static_cast<uint16_t>(g));
  return &hst_S.groups[g];
}

int hst_ParseCommandline_2nd_Pass(intptr_t label) {
  const char* t = FetchShort(label);
  if (!t) {
    hst_Diagnostic("hst_ParseCommandline_2nd_Pass() failed: Label %i is too long", Nr(label));
    return 0;
  }
  hst_Group* group = nullptr;
  const int g = Prefix(t, nullptr);
  const char* c = t;
  if (g != -2) {
    if (g < 0) {
      hst_Diagnostic("hst_ParseCommandline_2nd_Pass() failed: Invalid GROUP reference in Label %i", Nr(label));
      return 0;
    }
    group = &hst_S.groups[g];
    // An inactive group is not an error: its commands are skipped and the line counts as done.
    if (!group->active) return 1;
    c = t + 7;
  }
  // Copy first: a command may make texts that replace the label's.
  static char line[HST_TEXT_MAX + 1];
  std::snprintf(line, sizeof line, "%s", c);
  for (char* p = line; *p;) {
    while (*p == ' ') ++p;
    const char* token = p;
    while (*p && *p != ' ') ++p;
    const size_t len = static_cast<size_t>(p - token);
    // A token longer than a command's text is no command.
    if (len > 0 && len <= static_cast<size_t>(kTokenMax)) {
      char one[kTokenMax + 1];
      std::memcpy(one, token, len);
      one[len] = '\0';
      RunToken(group, one, len);
    }
  }
  return 1;
}

int hst_ParseFakeEntry(char* out, intptr_t date_label, int run_commands) {
  // An entry is three labels in a row: date, text and command line. The commands run last because
  // they may use slots that the text's references filled. Their result is not passed on, so a bad
  // command line does not hide the text.
  if (!hst_ParseText_Fake_1st_Pass(out, date_label + 1)) return 0;
  if (!hst_ParseText_Fake_2nd_Pass(out, date_label + 2)) return 0;
  if (run_commands) hst_ParseCommandline_2nd_Pass(date_label + 2);
  return 1;
}

// ---- entries --------------------------------------------------------------------

static int NextEntry(char* date, char* text, bool fake, int run_commands) {
  while (hst_S.mode != HST_OFF) {
    int year = 0;
    if (!hst_ParseDate(hst_S.cursor, HST_DATE_LAST | HST_DATE_DISPLAY, &year, date)) {
      hst_S.mode = HST_OFF;
      return HST_ENTRY_BROKEN;
    }
    // Only entries of the previous round's year are shown. In round 5 an entry of 1404 gives 1 and
    // is taken, 1403 gives 2 and is passed over, and 1405 gives 0 and waits with the cursor still
    // on it. Entries must therefore be in order of date, since the first later one stops the
    // search.
    const int d = gm_CurrentTime.round - year;
    if (d < 1) return HST_ENTRY_LATER;
    bool ready = false;
    if (d == 1) {
      text[0] = '\0';
      const int ok = fake ? hst_ParseFakeEntry(text, hst_S.cursor, run_commands)
                          : hst_ParseText_Real(text, hst_S.cursor + 1);
      ready = ok && text[0];
    }
    hst_S.cursor += kEntryLabels;
    // The history ends once the cursor passes the last label, but an entry just read is still
    // returned; the next call then reports the end. An entry with a failed or empty text is
    // skipped and the loop goes on.
    if (hst_S.cursor > hst_S.last) hst_S.mode = HST_OFF;
    if (ready) return HST_ENTRY_READY;
  }
  return HST_ENTRY_ENDED;
}

int hst_NextRealEntry(char* date, char* text) { return NextEntry(date, text, false, 0); }
int hst_NextFakeEntry(char* date, char* text, int run_commands) { return NextEntry(date, text, true, run_commands); }

// ---- the parchment ---------------------------------------------------------------

namespace {

char g_text[HST_TEXT_BUFFER];
char g_date[HST_DATE_BUFFER];

int Take(bool fake, int run_commands) {
  // Both buffers are cleared so that nothing of the previous entry remains when an entry fails
  // halfway.
  std::memset(g_text, 0, sizeof g_text);
  std::memset(g_date, 0, sizeof g_date);
  return fake ? hst_NextFakeEntry(g_date, g_text, run_commands) : hst_NextRealEntry(g_date, g_text);
}

void Shown() {
  if (hst_Hk.shown) hst_Hk.shown(g_date, g_text);
}

void Write(int form) {
  if (d2_SetForm(form, kWinButtons)) io_Text(kTitleText);
  const int buttons = d2_FindObjID(kButtons);
  const int text_win = d2_GetFormWin(form, kWinText);
  if (buttons >= 0) d2_AddScrollButtons(-1, -1, d2_GetFormWin(form, kWinButtons), text_win, buttons);
  if (d2_t* w = d2_GetWin(text_win)) {
    w->scrollstep = kScrollStep;
    // The window is reused for each entry, so a new text must start at the top again.
    w->scrolly = w->prevscrolly = 0;
  }
  if (d2_SetForm(form, kWinText)) io_Text(d2_MakeTextRef("$C%s"), {io_S(g_text)});
  if (d2_SetForm(form, kWinDate)) io_Text(d2_MakeTextRef("$C$Z$[%s$]"), {io_S(g_date)});
  Shown();
}

int Show(sv_Loop self, bool fake, int run_commands) {
  int r = Take(fake, run_commands);
  // With nothing to show, the entry code is returned and no parchment is opened.
  if (r != HST_ENTRY_READY) return r;
  const int form = ViewOpen() ? sv_OpenWaitScroll() : -1;
  if (form < 0) {
    // Without the parchment the entries are taken unseen.
    while (r == HST_ENTRY_READY) {
      Shown();
      r = Take(fake, run_commands);
    }
    return 1;
  }
  d2_SetMouseCursor(0, 0);
  Write(form);
  // Clears clicks and keys from before the parchment opened, which would otherwise turn the first
  // page at once.
  d2_PressedID = -1;
  inp_state.lastkey = 0;
  int result = 1;
  bool leaving = false;
  // The loop ends only when MASTER returns 0. After the last entry sv_LeaveFlag is set and the
  // frames go on, still animated but without input, until MASTER ends the loop.
  while ((result = MASTER(self, kFlags)) != 0) {
    sv_AnimateWaitScroll();
    if (leaving) continue;
    // Enter turns the page as the round's other parchments do.
    if (d2_PressedID != kNextButton && inp_state.lastkey != kKeyEnter) continue;
    d2_PressedID = -1;
    inp_state.lastkey = 0;
    if (Take(fake, run_commands) == HST_ENTRY_READY) {
      Write(form);
    } else {
      leaving = true;
      sv_LeaveFlag = 1;
    }
  }
  sv_CloseWaitScroll();
  return result;
}

}  // namespace

int hst_ShowRealHistory(void) { return Show(sv_LoopOf(&hst_ShowRealHistory), false, 0); }
int hst_ShowFakeHistory(int run_commands) { return Show(sv_LoopOf(&hst_ShowFakeHistory), true, run_commands); }

// ---- the round's driver ----------------------------------------------------------

int hst_RoundStart(int deciding) {
  int request = -1;
  if (deciding) {
    // Every machine draws the history's persons from this seed.
    const int32_t now = static_cast<int32_t>(main_RoundHk.now_ms ? main_RoundHk.now_ms() : pl_TimeMs());
    // The flag is set before the request is made; in the other order, a clearing that happened
    // during the request would be overwritten and the wait below would not end. A request refused
    // at once clears it again.
    cm_SetRoundWait(1);
    request = cm_RequestSysMessage(kSysSeed, &now, sizeof now);
    if (request < 0) cm_SetRoundWait(0);
  }
  while (cm_GetRoundWait() && !main_Quit && !cm_IsAbort()) {
    main_CommandRound();
    // A refused message would leave the flag set for ever.
    if (request >= 0 && cm_GetRequestStatus(request) != 0) {
      cm_SetRoundWait(0);
      break;
    }
    // The window and the time base go on meanwhile, as in every wait.
    if (ViewOpen()) MASTER(nullptr, MF_WORD_WAIT);
  }
  if (main_Quit) return main_Quit;
  if (hst_S.mode == HST_REAL) return hst_ShowRealHistory();
  // The deciding flag is passed on as run_commands, so only the deciding machine carries out the
  // entries' commands; the others show the text alone.
  if (hst_S.mode == HST_FAKE) return hst_ShowFakeHistory(deciding);
  return 0;
}

// ---- the saved form ------------------------------------------------------------

void hst_Save(uint8_t* out) {
  uint8_t* p = out;
  *p++ = hst_S.mode;
  // Cursors are stored as distances from the first label, because the set may be given other label
  // numbers when it is loaded again.
  PutLE32(p, hst_S.cursor - hst_S.first);
  PutLE32(p, hst_S.commentCursor - hst_S.commentFirst);
  std::memcpy(p, hst_S.lastDate, sizeof hst_S.lastDate);
  p += sizeof hst_S.lastDate;
  for (const hst_Group& g : hst_S.groups) {
    PutLE32(p, g.active);
    for (const hst_Slot& s : g.slot) {
      PutLE32(p, s.id);
      *p++ = s.kind;
    }
  }
}

void hst_Load(const uint8_t* in) {
  uint8_t copy[HST_SAVE_BYTES];
  std::memcpy(copy, in, sizeof copy);
  const uint8_t* p = copy;
  hst_S.mode = *p++;
  const int32_t cursor = GetLE32(p);
  const int32_t comment = GetLE32(p);
  // Must stand between the two halves of the restore: it clears the last date, groups and cursor,
  // which are filled in below, and it may switch off the mode set above, which has to stay off.
  hst_LoadHistorie();
  std::memcpy(hst_S.lastDate, p, sizeof hst_S.lastDate);
  p += sizeof hst_S.lastDate;
  for (hst_Group& g : hst_S.groups) {
    g.active = GetLE32(p);
    for (hst_Slot& s : g.slot) {
      s.id = GetLE32(p);
      s.kind = *p++;
    }
  }
  if (hst_S.first != -1) hst_S.cursor = hst_S.first + cursor;
  if (hst_S.commentFirst != -1) hst_S.commentCursor = hst_S.commentFirst + comment;
  // A saved state that does not fit the set as it is now reads nothing of it.
  if (hst_S.mode > HST_FAKE || hst_S.first == -1 || cursor < 0 || hst_S.cursor > hst_S.last)
    hst_S.mode = HST_OFF;
}

// Mode, two cursors and the last date take 25 bytes; each group adds 4 and each of its slots 5. A
// change to hst_Save or hst_Load must keep this sum.
static_assert(1 + 4 + 4 + 16 + HST_GROUPS * (4 + HST_SLOTS * (4 + 1)) == HST_SAVE_BYTES);

void hst_Install(void) {
  ls_Historie.Save = hst_Save;
  ls_Historie.Loaded = hst_Load;
  // The hook returns nothing, so the result of hst_RoundStart is dropped here.
  main_RoundHk.hst_RoundStart = [](int deciding) { hst_RoundStart(deciding); };
}
