// Error handler: messages, log channels beside the program, crash dump.
#include "err.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "pl_file.h"
#include "pl_sys.h"
#include "pl_thread.h"
#include "pl_time.h"

namespace {

// FindChannel compares keys for equality, so a key is a name and not a mask: 0x3 matches no entry,
// although 0x1 and 0x2 both exist.
struct Channel {
  unsigned key;
  const char* file;
};

#ifdef ZARNE_FULL_REPORTS
// The entry with key 0x1 has to stay, because CrashLog uses the result of FindChannel(0x1) as an
// index without testing for -1.
const Channel kChannels[] = {
    {0x1, "__server.log"},
    {0x2, "zarne_server.log"},
    {0x8, "__dbg.log"},
};
const char kDumpName[] = "__crashdump.log";
#else
const Channel kChannels[] = {
    {0x001, "_error.log"},   {0x002, "_ai.log"},    {0x004, "_sim.log"},       {0x008, "_dbg.log"},
    {0x010, "_script.log"},  {0x020, "_cutscene.log"}, {0x040, "_meister.log"}, {0x080, "_d3.log"},
    {0x100, "_stats.log"},   {0x200, "_msx.log"},   {0x400, "___tracker.log"}, {0x800, "_meister2.log"},
};
const char kDumpName[] = "_crashdump.log";
#endif
constexpr int kChannelCount = sizeof kChannels / sizeof kChannels[0];
const char kFallbackLog[] = "_error.log";

const char kNotStarted[] = "ERROR-Handler has not been started...";
// Tested only in err_Open, so a file may grow past it during a run. Exactly 65536 bytes is still
// kept; 65537 is emptied.
constexpr long kMaxLogSize = 65536;
// JoinPath takes this as the size of its output, so each buffer handed to it must have this
// length.
constexpr size_t kPathMax = 4096;
constexpr size_t kLineSize = 8192;
constexpr unsigned kScrambleRotation = 5;  // must match the symbol-file writer
// Limits the lines printed, not the stack words examined; without printed lines the scan goes on
// until memory is unreadable.
constexpr int kMaxStackLines = 2048;

const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Static storage, so everything is zero before err_Open. CrashFilter reads the fields without the
// lock, which is why the paths, image base and time offset are prepared beforehand.
struct State {
  err_ExitFunc exit_func;  // also the marker that the handler is open
  err_CrashFunc crash_func;
  void* window;
  unsigned flags;
  // Lets err_WriteChannel work before err_Open: it builds the paths itself when this is still
  // false.
  bool paths_ready;
  char folder[kPathMax];
  char channel_path[kChannelCount][kPathMax];
  char fallback_path[kPathMax];
  char symbol_path[kPathMax];
  uintptr_t image_base;
  long utc_offset;  // seconds east of UTC, taken at open for the crash date
  char line[kLineSize];
  char header[512];
};
State g;

// Lines are formatted into one shared buffer, and the timer and music
// threads report too: every formatting and channel write holds this lock.
// The crash filter never takes it.
pl_Lock* Lock() {
  // err_Open, err_Close, err_Message and err_Log hold this lock while calling err_WriteChannel,
  // which takes it again, so it must let the same thread enter twice. The static local is
  // initialised once even when threads race for it.
  static pl_Lock* lock = pl_LockCreate();
  return lock;
}

void JoinPath(char* out, const char* folder, const char* name) {
  // The result of snprintf excludes the terminator: a length of 4095 just fits, 4096 does not.
  if (std::snprintf(out, kPathMax, "%s/%s", folder, name) >= (int)kPathMax) out[0] = 0;  // too long: no file
}

// Program folder, channel files and the symbol file, from the program path.
void InitPaths() {
  char path[kPathMax];
  size_t n = pl_ModulePath(path, sizeof path);
  // With an empty path no slash is found, so the folder becomes "." and the symbol file ".dbg".
  if (n == 0) path[0] = 0;
  char* slash = std::strrchr(path, '/');
  if (slash) {
    // The slash itself is dropped, as JoinPath adds one. A program directly in the root gives an
    // empty folder, and "/name" is still a correct path.
    std::size_t len = (size_t)(slash - path);
    std::memcpy(g.folder, path, len);
    g.folder[len] = 0;
  } else {
    std::snprintf(g.folder, sizeof g.folder, ".");
  }
  for (int i = 0; i < kChannelCount; ++i) JoinPath(g.channel_path[i], g.folder, kChannels[i].file);
  JoinPath(g.fallback_path, g.folder, kFallbackLog);
  // The extension of the program's own name becomes "dbg"; a name without
  // one gets ".dbg" appended (a '.' in a folder name is not an extension).
  const char* name = slash ? slash + 1 : path;
  // Searched from the file name on: "/a.b/prog.exe" and "/a.b/prog" both lead to "/a.b/prog.dbg".
  const char* dot = std::strrchr(name, '.');
  if (dot)
    std::snprintf(g.symbol_path, sizeof g.symbol_path, "%.*sdbg", (int)(dot + 1 - path), path);
  else
    std::snprintf(g.symbol_path, sizeof g.symbol_path, "%s.dbg", path);
  // WalkStack subtracts this from code addresses, because the symbol ranges hold offsets into the
  // image.
  g.image_base = pl_ModuleBase();
  g.paths_ready = true;
}

// The C library's local time text: "Wed Jun 30 21:49:08 1993\n".
void TimeText(char* out, size_t size) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // A side effect CrashFilter depends on: WriteDateLine adds this offset instead of calling
  // localtime_r.
  g.utc_offset = tm.tm_gmtoff;
  // The names come from the tables above, so the text does not change with the locale. The newline
  // here plus the one from err_WriteChannel leave an empty line after each header.
  std::snprintf(out, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDayNames[tm.tm_wday % 7],
                kMonthNames[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

int FindChannel(unsigned key) {
  for (int i = 0; i < kChannelCount; ++i)
    if (kChannels[i].key == key) return i;
  return -1;
}

// Formats into the shared line buffer (caller holds the lock); longer text is cut.
__attribute__((format(printf, 1, 2))) const char* FormatLine(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(g.line, sizeof g.line, fmt, ap);
  va_end(ap);
  return g.line;
}

// A null exit_func given to err_Open therefore leaves the handler counted as closed, and
// err_Message and err_Log show the "not started" box.
bool IsOpen() { return g.exit_func != nullptr; }

int NotStartedBox() {
  return pl_MessageBox(nullptr, kNotStarted, "Error!", PL_MB_OK | PL_MB_ICONWARNING | PL_MB_SETFOREGROUND);
}

// ---------------------------------------------------------------------------
// Crash filter helpers: async-signal-safe only (raw descriptors, no malloc,
// no stdio, no locks).

struct RawWriter {
  // There is no destructor that flushes: whoever creates a writer must call Flush before closing
  // the descriptor or letting someone else write to it.
  explicit RawWriter(int f) : fd(f) {}
  int fd;
  size_t used = 0;
  char buf[1024];
  void Flush() {
    if (used) pl_RawWrite(fd, buf, used);
    used = 0;
  }
  void Put(const char* s, size_t n) {
    while (n) {
      if (used == sizeof buf) Flush();
      // Text longer than the free space is split. With 1000 bytes buffered, 100 more go in as 24,
      // then a flush, then 76. A buffer that is exactly full waits for the next byte or an
      // explicit Flush.
      size_t take = sizeof buf - used;
      if (take > n) take = n;
      std::memcpy(buf + used, s, take);
      used += take;
      s += take;
      n -= take;
    }
  }
  void Str(const char* s) { Put(s, std::strlen(s)); }
  void Dec(unsigned long v, int width = 0, char pad = ' ') {
    char tmp[24];
    int n = 0;
    // Digits come out lowest first and are written backwards below. The do loop runs at least
    // once, so 0 prints as "0"; Dec(7, 2, '0') gives "07", and a longer number is never cut to the
    // width.
    do {
      tmp[n++] = (char)('0' + v % 10);
      v /= 10;
    } while (v);
    for (int i = n; i < width; ++i) Put(&pad, 1);
    while (n) Put(&tmp[--n], 1);
  }
  void Hex(uint64_t v, int min_digits) {
    static const char digits[] = "0123456789ABCDEF";
    // Sixteen digits are exactly enough for 64 bits. Hex(0x1F, 8) writes "0000001F".
    char tmp[16];
    int n = 0;
    do {
      tmp[n++] = digits[v & 15];
      v >>= 4;
    } while (v);
    for (int i = n; i < min_digits; ++i) Put("0", 1);
    while (n) Put(&tmp[--n], 1);
  }
};

#ifdef ZARNE_FULL_REPORTS
// err_Log of a crash-filter failure, written without stdio or the lock.
void CrashLog(unsigned long line, const char* text) {
  const unsigned flags = g.flags;
  if (!(flags & ERR_LOGFILES)) return;
  auto emit = [&](RawWriter& w) {
    if (flags & ERR_TIMESTAMP) {
      w.Str("Time:");
      w.Dec(pl_TimeMs(), 8);
      w.Str("\t");
    } else {
      w.Str("t");
    }
    w.Str("Module '");
    w.Str(__FILE__);
    w.Str("':\tLine:");
    w.Dec(line);
    w.Str(":\t");
    w.Str(text);
    w.Str("\n");
    w.Flush();
  };
  // Opens by the path prepared in err_Open and falls back in the same order as err_WriteChannel.
  int fd = pl_RawOpen(g.channel_path[FindChannel(0x1)], PL_RAW_APPEND_CREATE);
  if (fd < 0) fd = pl_RawOpen(g.fallback_path, PL_RAW_APPEND_CREATE);
  if (fd >= 0) {
    RawWriter w(fd);
    emit(w);
    pl_RawClose(fd);
  }
  // Descriptors 2 and 1, standard error and standard output, stand in for pl_DebugOutput and
  // pl_ConsoleWrite.
  if (flags & ERR_DEBUGGER) {
    RawWriter w(2);
    emit(w);
  }
  if (flags & ERR_CONSOLE) {
    RawWriter w(1);
    emit(w);
  }
}
// A macro, so that the logged line is the place in CrashFilter where the step failed.
#define CRASH_LOG(text) CrashLog(__LINE__, text)
#else
#define CRASH_LOG(text) ((void)0)
#endif

// Reads byte by byte because the records have variable lengths and may start at odd offsets. The
// casts come before the shifts so that a high byte cannot overflow a signed int.
uint32_t Le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool ReadFull(int fd, void* buf, size_t size) {
  unsigned char* p = (unsigned char*)buf;
  size_t done = 0;
  while (done < size) {
    long n = pl_RawRead(fd, p + done, size - done);
    // A read may deliver less than asked, so the loop continues; end of file or an error before
    // the last byte counts as failure.
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

// Loaded symbol data (the N bytes behind the length word).
struct Symbols {
  // Borrowed: CrashFilter allocates and frees the pages, so no pointer from NameAt or FindRange
  // may outlive that.
  const unsigned char* data;
  uint32_t size;
  uint32_t name_count;
  uint32_t range_count;
  uint32_t names_end;  // offset where the range list begins
};

// Every length field is checked against the data, so a damaged file is
// refused as a whole instead of being read past its end.
bool ValidateSymbols(Symbols* s) {
  // The head is 16 bytes: the scramble seed at 0, the name count at 4, the range count at 8 and
  // the byte length of the name list at 12.
  if (s->size < 16) return false;
  s->name_count = Le32(s->data + 4);
  s->range_count = Le32(s->data + 8);
  // Summed in 64 bits, since a length near 2^32 would wrap in 32 bits and pass the test below.
  const uint64_t names_end = 16ull + Le32(s->data + 12);
  if (names_end > s->size) return false;
  s->names_end = (uint32_t)names_end;
  uint64_t off = 16;
  for (uint32_t i = 0; i < s->name_count; ++i) {
    if (off + 4 > names_end) return false;
    const uint32_t len = Le32(s->data + off);
    // A stored length includes the closing zero: "abc" has length 4 and occupies 8 bytes with its
    // length word. Requiring that zero is what allows the texts to be used as C strings later.
    if (len == 0 || off + 4 + len > names_end || s->data[off + 4 + len - 1] != 0) return false;
    off += 4ull + len;
  }
  off = names_end;
  for (uint32_t i = 0; i < s->range_count; ++i) {
    // A range record has a 16-byte head, namely text length, first offset, last offset and name
    // index, followed by its text.
    if (off + 16 > s->size) return false;
    const uint32_t len = Le32(s->data + off);
    if (len == 0 || off + 16 + len > s->size || s->data[off + 16 + len - 1] != 0) return false;
    off += 16ull + len;
  }
  return true;
}

// Walks the list from the start, as the names differ in length. It checks nothing: the data must
// have passed ValidateSymbols and index must be below name_count.
const char* NameAt(const Symbols& s, uint32_t index) {
  uint32_t off = 16;
  for (uint32_t i = 0; i < index; ++i) off += 4 + Le32(s.data + off);
  return (const char*)s.data + off + 4;
}

// The first range that encloses the image offset; null when none does.
const unsigned char* FindRange(const Symbols& s, uint64_t offset) {
  if (offset > 0xFFFFFFFFull) return nullptr;
  uint32_t off = s.names_end;
  for (uint32_t i = 0; i < s.range_count; ++i) {
    const unsigned char* r = s.data + off;
    // Both ends belong to the range.
    if (Le32(r + 4) <= offset && offset <= Le32(r + 8)) return r;
    off += 16 + Le32(r);
  }
  return nullptr;
}

struct ExceptionText {
  uint32_t code;
  const char* text;
};
// These are the Windows exception codes. The space after ACCESS_VIOLATION is needed, because
// WriteExceptionLine appends "WRITE " or "READ " directly to it.
const ExceptionText kExceptionTexts[] = {
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION "},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
};

// Local date and time of the crash from the offset taken at open (the C
// library's local-time functions take locks and may not run in a signal
// handler; a daylight-saving change since open shows an hour off).
void WriteDateLine(RawWriter& w) {
  const int64_t t = (int64_t)std::time(nullptr) + g.utc_offset;
  int64_t days = t / 86400;
  int64_t secs = t % 86400;
  // Division rounds towards zero, so times before 1970 need this step: t = -1 gives day 0 and
  // second -1, corrected to day -1 and second 86399.
  if (secs < 0) secs += 86400, --days;
  const int weekday = (int)(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from a day count.
  const int64_t z = days + 719468;
  // Counts in 400-year eras of 146097 days with years that begin in March, which puts the leap day
  // last. Day 0 gives z = 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1,
  // month 1, year 369 + 1600 + 1 = 1970.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = (int)(doy - (153 * mp + 2) / 5 + 1);
  const int month = (int)(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2);
  w.Str(kDayNames[weekday]);
  w.Str(", ");
  w.Dec((unsigned long)day, 2, '0');
  w.Str(" ");
  w.Str(kMonthNames[month - 1]);
  w.Str(" ");
  w.Dec((unsigned long)year, 4, '0');
  w.Str(" ");
  w.Dec((unsigned long)(secs / 3600), 2, '0');
  w.Str(":");
  w.Dec((unsigned long)(secs / 60 % 60), 2, '0');
  w.Str(":");
  w.Dec((unsigned long)(secs % 60), 2, '0');
  w.Str("\r\n");
}

void WriteExceptionLine(RawWriter& w, const pl_CrashInfo* info) {
  for (const ExceptionText& e : kExceptionTexts) {
    // A code missing from the table writes no line at all, and the dump continues with the stack.
    if (e.code != info->code) continue;
    w.Str(e.text);
    if (e.code == 0xC0000005) {
      w.Str(info->access == 1 ? "WRITE " : "READ ");
      w.Str("0x");
      w.Hex(info->address, 8);
    }
    w.Str("\r\n");
    return;
  }
}

// Is the candidate a return address? Reads up to 7 bytes before it (fewer
// near an unreadable page).
int CallBefore(uintptr_t candidate, uintptr_t* target) {
  unsigned char code[7];
  for (unsigned n = 7; n > 0; --n) {
    // Keeps candidate - n from wrapping below address zero.
    if (candidate < n) continue;
    if (pl_ReadMemory(candidate - n, code, n) == n) return err_CallBefore(code, n, candidate, target);
  }
  return 0;
}

// Uses no frame pointers: every word from the stack pointer upwards is tried as a return address.
// A direct call counts as confirmed when its target is the start of the function listed last,
// since that proves who called it.
void WalkStack(RawWriter& w, const Symbols& s, const pl_CrashInfo* info, unsigned flags) {
  const uintptr_t base = g.image_base;
  bool have_current = false;
  uint32_t current_start = 0;
  int lines = 0;
  auto consider = [&](uintptr_t candidate, bool first) {
    if (!pl_IsCodeAddress(candidate)) return;
    uintptr_t target = 0;
    int call = 0;
    // The program counter is where the crash happened, not a return address, so no call has to
    // precede it.
    if (!first) {
      call = CallBefore(candidate, &target);
      if (call == 0) return;
    }
    if (candidate < base) return;  // outside the program image
    const unsigned char* r = FindRange(s, (uint64_t)(candidate - base));
    if (!r) return;
    const char* prefix = "";
    // The first hit is taken unproven as the starting point. After that, with a current function
    // at offset 0x1000, only a direct call to base + 0x1000 moves the chain on to its caller.
    // Indirect calls have no known target and stay unconfirmed; they never change current_start.
    if (!have_current || (call == 2 && target >= base && target - base == current_start)) {
      have_current = true;
      current_start = Le32(r + 4);
    } else if (flags & ERR_UNCERTAIN) {
      prefix = "??? ";
    } else {
      return;
    }
    w.Str(prefix);
    w.Str((const char*)r + 16);
    const uint32_t name_index = Le32(r + 12);
    if (name_index < s.name_count) {
      w.Str(" ");
      w.Str(NameAt(s, name_index));
    }
    w.Str("\r\n");
    ++lines;
  };
  consider(info->pc, true);
  for (uintptr_t at = info->sp; lines < kMaxStackLines; at += sizeof(uintptr_t)) {
    uintptr_t word;
    // The first test catches an address that wrapped at the top of memory; the second ends the
    // walk at the first unreadable word.
    if (at < info->sp || pl_ReadMemory(at, &word, sizeof word) != sizeof word) break;
    consider(word, false);
  }
}

void CrashFilter(const pl_CrashInfo* info) {
  pl_SetCrashHandler(nullptr);  // a fault in here goes to the default handling
  const unsigned flags = g.flags;
  const err_CrashFunc crash_func = g.crash_func;
  // Ensures that crash_func gets either the open dump or, at the end, -1, but not both.
  bool called = false;
  const int dbg = pl_RawOpen(g.symbol_path, PL_RAW_READ);
  if (dbg < 0) {
    CRASH_LOG("no dbg file");
  } else {
    unsigned char head[4];
    long file_size = pl_RawSeek(dbg, 0, SEEK_END);
    if (file_size < 4 || pl_RawSeek(dbg, 0, SEEK_SET) != 0 || !ReadFull(dbg, head, 4)) {
      CRASH_LOG("bad dbg file");
    } else {
      const uint32_t n = Le32(head);
      // The length word is checked against the file before anything is mapped.
      if ((uint64_t)n > (uint64_t)file_size - 4) {
        CRASH_LOG("bad (small) dbg file");
      } else if (n < 16) {
        // ValidateSymbols needs the 16-byte head, and the unscrambling below reads the first word
        // unconditionally.
        CRASH_LOG("bad dbg file");
      } else if (unsigned char* data = (unsigned char*)pl_PageAlloc(n); !data) {
        CRASH_LOG("no memory");
      } else {
        if (!ReadFull(dbg, data, n)) {
          CRASH_LOG("bad (small) dbg file");
        } else {
          // The first word is stored plain and seeds the key. The key rotates left by 5 before
          // each further word, independent of the data: a seed of 0x08000001 gives 0x21 for the
          // second word. Up to three bytes behind the last whole word stay as they are.
          uint32_t key = Le32(data);
          for (uint32_t i = 4; i < n / 4; ++i) {
            key = (key << kScrambleRotation) | (key >> (32 - kScrambleRotation));
            const uint32_t word = Le32(data + 4 * i) ^ key;
            data[4 * i] = (unsigned char)word;
            data[4 * i + 1] = (unsigned char)(word >> 8);
            data[4 * i + 2] = (unsigned char)(word >> 16);
            data[4 * i + 3] = (unsigned char)(word >> 24);
          }
          Symbols syms{data, n, 0, 0, 0};
          // Must follow the unscrambling, because the counts and lengths are unreadable before it.
          if (!ValidateSymbols(&syms)) {
            CRASH_LOG("bad dbg file");
          } else {
            const int dump = pl_RawOpen(kDumpName, PL_RAW_READWRITE_CREATE);
            if (dump < 0) {
              CRASH_LOG("not open crashdump");
            } else {
              pl_RawSeek(dump, -1, SEEK_END);  // over the zero that closed the previous dump
              RawWriter w(dump);
              w.Str("------------------------\r\n");
              WriteDateLine(w);
              WriteExceptionLine(w, info);
              WalkStack(w, syms, info, flags);
              // Buffered text has to reach the file first, or whatever crash_func writes to the
              // descriptor would land ahead of it.
              w.Flush();
              if (crash_func) {
                crash_func(dump);
                called = true;
              }
              // The empty string supplies one zero byte, the one the next dump seeks back over.
              pl_RawWrite(dump, "", 1);
              pl_RawClose(dump);
            }
          }
        }
        pl_PageFree(data, n);
      }
    }
    pl_RawClose(dbg);
  }
  if (crash_func && !called) crash_func(-1);
  pl_CrashDefault();
}

}  // namespace

int err_CallBefore(const unsigned char* code, unsigned n, uintptr_t candidate, uintptr_t* target) {
  // Keeps the last 7 bytes, those next to the candidate, since the longest form tested here needs
  // only 6.
  if (n > 7) {
    code += n - 7;
    n = 7;
  }
  // b(k): the k-th byte before the candidate (1 = the last one).
  auto b = [&](unsigned k) -> unsigned { return code[n - k]; };
  // The offset counts from the end of the instruction, which is the candidate itself. For
  // candidate 0x401105 and bytes E8 FB FE FF FF, rel is -0x105 and the target 0x401000.
  if (n >= 5 && b(5) == 0xE8) {
    const int32_t rel = (int32_t)((uint32_t)b(4) | (uint32_t)b(3) << 8 | (uint32_t)b(2) << 16 | (uint32_t)b(1) << 24);
    if (target) *target = candidate + (uintptr_t)(intptr_t)rel;
    return 2;
  }
  // From here on only indirect forms are tested. They are byte patterns that other code can match
  // by chance, and target is left untouched, so WalkStack cannot confirm a result of 1.
  if (n >= 3 && b(3) == 0xFF && b(2) == 0x14) return 1;                 // FF 14 sib
  if (n >= 6 && b(6) == 0xFF && b(5) == 0x15) return 1;                 // FF 15 disp32
  if (n >= 2 && b(2) == 0xFF && b(1) < 0x40) return 1;                  // FF modrm
  if (n >= 2 && b(2) == 0xFF && b(1) >= 0xD0 && b(1) <= 0xD7) return 1;  // FF D0-D7
  if (n >= 3 && b(3) == 0xFF && b(2) >= 0x50 && b(2) <= 0x57) return 1;  // FF 50-57 disp8
  if (n >= 6 && b(6) == 0xFF && b(5) >= 0x90 && b(5) <= 0x97) return 1;  // FF 90-97 disp32
  return 0;
}

void err_Open(err_ExitFunc exit_func, err_CrashFunc crash_func, void* window, unsigned flags) {
  pl_LockGuard guard(Lock());
  g.exit_func = exit_func;
  g.crash_func = crash_func;
  g.window = window;
  g.flags = flags;
  char title[257];
  pl_GetWindowTitle(window, title, sizeof title);
  // The paths, and the time offset from TimeText, must be ready before the crash handler is
  // installed, as CrashFilter uses both without checking.
  InitPaths();
  char date[64];
  TimeText(date, sizeof date);
  std::snprintf(g.header, sizeof g.header,
                "* ------------------------------------------------------------ *\n[%s], Date: %s", title, date);
  pl_SetCrashHandler(CrashFilter);
  if (flags & ERR_LOGFILES) {
    for (int i = 0; i < kChannelCount; ++i) {
      const char* path = g.channel_path[i];
      FILE* f;
      // Mode "w" empties an oversized file and leaves a note in it; mode "a" creates a missing
      // file and keeps an existing one.
      if (pl_FileSize(path) > kMaxLogSize) {
        f = pl_fopen(path, "w");
        if (f) std::fputs("LogFile has been deleted!\n", f);
      } else {
        f = pl_fopen(path, "a");
      }
      if (f) std::fclose(f);
    }
  }
  if (flags & ERR_CONSOLE) pl_ConsoleOpen();
  // Goes once to every channel, so the debugger and the console receive the header as many times
  // as there are channels.
  for (int i = 0; i < kChannelCount; ++i) err_WriteChannel(g.header, flags, kChannels[i].key);
}

void err_WriteChannel(const char* text, unsigned flags, unsigned key) {
  if (!text) text = "";
  pl_LockGuard guard(Lock());
  // Obeys the flags passed in, not g.flags, and never asks whether the handler is open.
  if (flags & ERR_LOGFILES) {
    if (!g.paths_ready) InitPaths();
    const int i = FindChannel(key);
    FILE* f = i >= 0 ? pl_fopen(g.channel_path[i], "a") : nullptr;
    // Catches both an unknown key and a channel file that cannot be opened.
    if (!f) f = pl_fopen(g.fallback_path, "a");
    if (f) {
      std::fputs(text, f);
      std::fputc('\n', f);
      // Closing after each text hands it to the system at once, so it is not lost in a stdio
      // buffer if the program crashes.
      std::fclose(f);
    }
  }
  if (flags & ERR_DEBUGGER) {
    pl_DebugOutput(text);
    pl_DebugOutput("\n");
  }
  if (flags & ERR_CONSOLE) {
    pl_ConsoleWrite(text);
    pl_ConsoleWrite("\n");
  }
}

void err_Close(void) {
  pl_LockGuard guard(Lock());
  const unsigned flags = g.flags;
  for (int i = 0; i < kChannelCount; ++i) err_WriteChannel("Error-Handler closed.\n", flags, kChannels[i].key);
  if (flags & ERR_CONSOLE) pl_ConsoleClose();
  g.exit_func = nullptr;
  g.window = nullptr;
  g.flags = 0;
}

int err_MessageF(const char* fmt, ...) {
  // A buffer of its own, because the lock is not held here and err_Message formats this text into
  // g.line.
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return err_Message(text);
}

// The result depends on the path taken: the box's answer when one is shown, including the "not
// started" box, 0 when no flags are set, otherwise the flags themselves.
int err_Message(const char* text) {
  if (!text) text = "";
  bool open;
  void* window;
  unsigned flags;
  {
    pl_LockGuard guard(Lock());
    // Copied under the lock, so the decisions below use one consistent state even if another
    // thread closes the handler meanwhile.
    open = IsOpen();
    flags = g.flags;
    window = g.window;
    if (open && (flags & (ERR_LOGFILES | ERR_DEBUGGER | ERR_CONSOLE)))
      err_WriteChannel(FormatLine("MESSAGE: %s\n", text), flags, 0x001);
  }
  if (!open) return NotStartedBox();
  if (flags == 0) return 0;
  // The box is shown outside the lock, so other threads can still log.
  if (flags & ERR_MSGBOXES) return pl_MessageBox(window, text, "Message:", PL_MB_SYSTEMMODAL | PL_MB_ICONWARNING);
  return (int)flags;
}

void err_Log(const char* module, unsigned long line, const char* text, unsigned key) {
  if (!module) module = "";
  if (!text) text = "";
  {
    pl_LockGuard guard(Lock());
    if (IsOpen()) {
      const unsigned flags = g.flags;
      // Without ERR_LOGFILES nothing is reported, even if ERR_DEBUGGER or ERR_CONSOLE is set.
      if (!(flags & ERR_LOGFILES)) return;
      // The format without a time stamp begins with a bare 't' (kept as the
      // files have it).
      if (flags & ERR_TIMESTAMP)
        FormatLine("Time:%8lu\tModule '%s':\tLine:%lu:\t%s", (unsigned long)pl_TimeMs(), module, line, text);
      else
        FormatLine("tModule '%s':\tLine:%lu:\t%s", module, line, text);
      // Still under the lock, so no other thread can overwrite g.line before it is written.
      err_WriteChannel(g.line, flags, key);
      return;
    }
  }
  NotStartedBox();
}

#ifdef ZARNE_FULL_REPORTS
void err_Fatal(const char* module, unsigned long line, const char* text) {
  if (!module) module = "";
  if (!text) text = "";
  std::string box_text;
  void* window;
  err_ExitFunc exit_func;
  {
    pl_LockGuard guard(Lock());
    if (!IsOpen()) {
      NotStartedBox();
      return;
    }
    const unsigned flags = g.flags;
    if (flags == 0) return;
    FormatLine("FATAL ERROR (%s:%lu):\n%s\n", module, line, text);
    if (flags & (ERR_LOGFILES | ERR_DEBUGGER | ERR_CONSOLE)) err_WriteChannel(g.line, flags, 0x1);
    if (!(flags & ERR_MSGBOXES)) return;
    // A copy, since g.line may be reused by another thread as soon as the lock is released.
    box_text = g.line;
    window = g.window;
    exit_func = g.exit_func;
  }
  // Outside the lock: the exit callback may wait for threads that log.
  const int pressed = pl_MessageBox(window, box_text.c_str(), "Fatal Error! Abort Program?",
                                    PL_MB_YESNO | PL_MB_ICONQUESTION | PL_MB_DEFBUTTON2);
  // No is the default button, and any answer but Yes returns to the caller, so code after
  // err_Fatal must be prepared to run on.
  if (pressed != PL_IDYES) return;
  if (exit_func) exit_func();
  // _Exit runs no exit handlers or destructors and need not flush stdio, so open streams are
  // flushed explicitly here.
  std::fflush(nullptr);
  std::_Exit(15);
}
#endif
