// mkproto: compiles the prototype sources into the two prototype files of the
// game model, "A_Geb.dat" (72 building records of 589 bytes) and "A_Obj.dat"
// (731 object records of 65 bytes), and dumps compiled files.
//
//   mkproto -o <folder> <source.txt>...    writes <folder>/A_Geb.dat and A_Obj.dat
//   mkproto --check <source.txt>...         checks the sources, writes nothing
//   mkproto --dump <A_Geb.dat | A_Obj.dat>  prints the used records
//
// Source: text, one setting per line; '#' starts a comment, blank lines are
// skipped. A block starts with a header and holds "key = value" lines:
//
//   [objekt 42]                     object prototype 1 .. 730
//   name    = LAGERFLAECHE          shorter than 32 bytes: letters, digits, '_';
//                                   not digits only, no trailing _A .. _H
//   kind    = 5                     object kind 0 .. 255
//   gruppe  = 6                     production group 0 .. 24
//   arbeit  = 40                    work amount of one batch
//   zutaten = 1 EISEN, 1 KOKS       up to 4 ingredients: amount and object
//   charge  = 2                     batch size (0 counts as 1)
//   preis   = 12                    base price in units of 32 credits (0: computed)
//   ki      = 1                     left out of the computer players' trade
//   reserviert = 0, 0, 0, 0         the four reserved bytes
//
//   [gebaeude 41]                   building prototype 1 .. 71
//   name    = SCHMIEDE              as for objects
//   kind    = 18                    building kind 0 .. 28
//   stufe   = 1                     level; below max_stufe the next prototype
//   max_stufe = 3                   must be the next level of the same kind
//   raeume  = 1                     rooms that may be added (fixed rooms not counted)
//   slot    = AUSSEN_RAUM fest      up to 64 slots in order, each an object and
//   slot    = ESSE vor AMBOSS kat 1 wert 10     optional words: "fest" (created
//                                   with the building), "vor A [B]" (prerequisites),
//                                   "kat N" and "wert N" (fitting category and
//                                   value); "slot = leer" is an empty slot
//   berufe  = 50, 51                up to 6 professions 1 .. 75
//   beruf_wert = 3, 2               their work values
//   ausbildung = 18, 17             two worker trainings 0 .. 26
//   arbeiter_plaetze = 2, 1         worker places of each training (12 at most)
//   arbeiter_wert = 1, 1            work values of the trainings
//   lager_roh, lager_waren, lager_einzel    storage slot counts 0 .. 16
//   bestand = 4, 4, 0               slot maxima (raw, goods, stall) 0 .. 16
//   stunden = 2                     build days
//   basiswert = 4                   base value (times 3840 credits)
//   reserviert = ...                the eight reserved bytes
//
// Objects are named by index or by name (without regard to case). Unlisted
// indices are zero records; index 0 stays free in both files. Every error is
// reported as "file:line: message"; with any error nothing is written.
// The files are written to "<name>.tmp" and renamed.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gm_types.h"
#include "write_replace.h"

namespace fs = std::filesystem;

namespace {

// EncodeGebaeude refuses a 65th slot before writing a single one, and Dump stops at this count
// whatever the slots_used byte of the file says.
constexpr int kSlots = 64;
constexpr int kMaxLagerSlots = 16;  // a stock list has 16 places
// Flag in the top bit of a slot word. Object indices end at 730, so they never reach this bit:
// object 42 created with the building is stored as 0x802A.
constexpr uint16_t kFixed = 0x8000;
// This value has the kFixed bit set too, so readers must test for an empty slot before they look
// at the flag.
constexpr uint16_t kEmptySlot = 0xFFFF;
// Object index that is not counted as a fixed room, even when its kind is one of the room kinds.
constexpr int kOutsideArea = 253;
// Limits only what main prints; the errors beyond it are still collected and counted.
constexpr size_t kMaxReported = 60;

// A value as written in the source, trimmed and without its comment, kept as text so that the
// encoders can report a bad one with its line (counted from 1).
struct Field {
  std::string value;
  int line = 0;
};

// One header with its settings, still unchecked text. Slots repeat and their order is their
// position in the record, so they are kept in a list apart from the map, which holds one value per
// key.
struct Block {
  bool geb = false;
  int index = 0;
  std::string file;
  int line = 0;
  std::map<std::string, Field> keys;
  std::vector<Field> slots;
};

// State shared by all steps of a run. ReadSource fills blocks; Compile then fills the tables,
// whose pointers point into blocks, so no block may be added once Compile has started.
struct Compiler {
  std::vector<std::string> errors;
  std::vector<Block> blocks;
  const Block* obj[GM_MAX_OBJ_PROT] = {};
  const Block* geb[GM_MAX_GEB_PROT] = {};
  std::map<std::string, int> obj_by_name;  // upper-cased name -> index

  // Errors are gathered instead of ending the run, so one call can report many. Any entry here
  // keeps main from writing the files.
  void Error(const std::string& file, int line, const std::string& msg) {
    errors.push_back(file + ":" + std::to_string(line) + ": " + msg);
  }
  // Reports at the line of the setting itself rather than at the block header.
  void Error(const Block& b, const Field& f, const std::string& msg) { Error(b.file, f.line, msg); }
};

// Also drops the '\r' of a CRLF line, which is what lets ReadSource open its files in binary mode.
// The casts are needed because isspace is undefined for negative char values.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Gives at least one item, and empty items are kept: "3, 2," yields "3", "2" and "", so a stray
// comma reaches Number as an empty string and is refused there.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    out.push_back(Trim(s.substr(start, p == std::string::npos ? std::string::npos : p - start)));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// Unlike Split, this never gives an empty word; blank text gives an empty list, which callers must
// test before taking the first word.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// A whole decimal or 0x-hex number within [lo, hi].
std::optional<int64_t> Number(const std::string& s, int64_t lo, int64_t hi) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  // A stop before the end of the text means trailing characters, so "12x" is refused rather than
  // read as 12.
  if (errno != 0 || end == s.c_str() || *end != '\0' || v < lo || v > hi) return std::nullopt;
  // Base 0 would read "010" as 8. "0" and "0x10" still pass, because their second character is
  // missing or not a digit.
  if (s.size() > 1 && s[0] == '0' && std::isdigit(static_cast<unsigned char>(s[1]))) return std::nullopt;  // no octal
  return v;
}

// Decides in Ref whether a word is an index or a name. CheckName refuses names of digits only, so
// the two cannot be mixed up. "0x2A" is not all digits and is therefore looked up as a name.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Reading the sources

const char* const kObjKeys[] = {"name", "kind", "gruppe", "arbeit", "zutaten", "charge", "preis", "ki", "reserviert"};
// "slot" is listed so that it passes as a known key, but ReadSource puts it into Block::slots and
// not into the key map.
const char* const kGebKeys[] = {"name", "kind", "stufe", "max_stufe", "raeume", "slot", "berufe", "beruf_wert",
                                "ausbildung", "arbeiter_plaetze", "arbeiter_wert", "lager_roh", "lager_waren",
                                "lager_einzel", "bestand", "stunden", "basiswert", "reserviert"};

// The array size is deduced, so a new key only has to be added to its table. The match is exact:
// keys are case sensitive, unlike header words and object names.
template <size_t N>
bool Known(const char* const (&keys)[N], const std::string& k) {
  for (const char* key : keys)
    if (k == key) return true;
  return false;
}

// Splits one file into blocks and appends them to the shared list, so a block may refer to objects
// from other files or from further down. Values are not judged here, only headers, key names and
// duplicates.
void ReadSource(Compiler& c, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    c.errors.push_back(path + ": cannot open");
    return;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines = Split(data, '\n');
  // A UTF-8 byte order mark would otherwise stand before the '[' of a header on the first line and
  // hide it.
  if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) lines[0].erase(0, 3);
  // Points into c.blocks, which may move its elements when it grows; it is therefore taken anew
  // after each push_back and cleared at each header.
  Block* cur = nullptr;
  bool skipping = false;  // after a bad header, up to the next header
  for (size_t n = 0; n < lines.size(); ++n) {
    const int line = static_cast<int>(n) + 1;
    std::string text = lines[n];
    const size_t hash = text.find('#');
    // The cut is made at the first '#' wherever it stands, so no value can contain one.
    if (hash != std::string::npos) text.erase(hash);
    text = Trim(text);
    if (text.empty()) continue;
    if (text.front() == '[') {
      cur = nullptr;
      // Set before the header is checked and cleared only once it is accepted, so the settings
      // below a bad header cause no further errors.
      skipping = true;
      // Without the closing bracket the word list stays empty and the line fails as a bad header.
      // "[objekt 42]" gives the words "objekt" and "42".
      const std::vector<std::string> w = Words(text.back() == ']' ? text.substr(1, text.size() - 2) : "");
      const bool geb = w.size() == 2 && Upper(w[0]) == "GEBAEUDE";
      const bool obj = w.size() == 2 && Upper(w[0]) == "OBJEKT";
      if (!geb && !obj) {
        c.Error(path, line, "expected a header \"[objekt N]\" or \"[gebaeude N]\"");
        continue;
      }
      const int max = geb ? GM_MAX_GEB_PROT - 1 : GM_MAX_OBJ_PROT - 1;
      // The range starts at 0, not 1, so that index 0 passes here and gets its own message below.
      const std::optional<int64_t> idx = Number(w[1], 0, max);
      if (!idx) {
        c.Error(path, line, "index " + w[1] + " out of range 1.." + std::to_string(max));
        continue;
      }
      if (*idx == 0) {
        c.Error(path, line, "index 0 is kept free (it marks a free instance slot)");
        continue;
      }
      c.blocks.push_back(Block{geb, static_cast<int>(*idx), path, line, {}, {}});
      cur = &c.blocks.back();
      skipping = false;
      continue;
    }
    if (skipping) continue;
    // Only the first '=' separates; a later one would belong to the value.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
      c.Error(path, line, "expected \"key = value\"");
      continue;
    }
    if (!cur) {
      c.Error(path, line, "setting outside a block");
      continue;
    }
    const std::string key = Trim(text.substr(0, eq));
    const Field f{Trim(text.substr(eq + 1)), line};
    // The set of allowed keys depends on the block type, so "zutaten" in a building block is an
    // unknown key.
    if (cur->geb ? !Known(kGebKeys, key) : !Known(kObjKeys, key)) {
      c.Error(path, line, "unknown key \"" + key + "\"");
      continue;
    }
    if (key == "slot") {
      cur->slots.push_back(f);
      continue;
    }
    // emplace leaves an existing entry alone, so the first value stays and its line can be named
    // in the message.
    const auto [it, fresh] = cur->keys.emplace(key, f);
    if (!fresh) c.Error(path, line, "\"" + key + "\" given twice (first at line " + std::to_string(it->second.line) + ")");
  }
}

// ---------------------------------------------------------------------------
// Checking and encoding

void Put16(uint8_t* p, uint16_t v) {
  // Written byte by byte, low byte first, so the result depends neither on the byte order of the
  // host nor on alignment; with records of 589 and 65 bytes many fields lie at odd addresses.
  // 0x802A becomes 2A 80.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, int32_t v) {
  // The shifts are done on the unsigned value, so the sign plays no part in them.
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int32_t Get32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift; shifting a plain int by 24 could run into
  // its sign bit.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Reads the fields of one block; a missing key gives its default.
class Reader {
 public:
  // Only references are kept, so the compiler and the block must outlive the reader.
  Reader(Compiler& c, const Block& b) : c_(c), b_(b) {}

  // Returns null for a missing key, which lets callers tell "not given" from "given but empty".
  const Field* Get(const char* key) const {
    const auto it = b_.keys.find(key);
    return it == b_.keys.end() ? nullptr : &it->second;
  }
  int64_t Int(const char* key, int64_t lo, int64_t hi, int64_t def = 0) {
    const Field* f = Get(key);
    if (!f) return def;
    const std::optional<int64_t> v = Number(f->value, lo, hi);
    if (!v) {
      Fail(*f, std::string(key) + ": \"" + f->value + "\" is no number in " + std::to_string(lo) + ".." +
                   std::to_string(hi));
      return def;
    }
    return *v;
  }
  // A comma list of at most n numbers in [lo, hi].
  std::vector<int64_t> List(const char* key, size_t n, int64_t lo, int64_t hi) {
    std::vector<int64_t> out;
    const Field* f = Get(key);
    // An empty value counts as an empty list. Without this test Split would give one empty item
    // and Number would refuse it.
    if (!f || f->value.empty()) return out;
    const std::vector<std::string> items = Split(f->value, ',');
    if (items.size() > n) {
      Fail(*f, std::string(key) + ": at most " + std::to_string(n) + " values");
      return out;
    }
    for (const std::string& s : items) {
      const std::optional<int64_t> v = Number(s, lo, hi);
      if (!v) {
        Fail(*f, std::string(key) + ": \"" + s + "\" is no number in " + std::to_string(lo) + ".." + std::to_string(hi));
        // The items read so far are dropped, so callers get either the whole list or nothing. A
        // list shorter than n is fine; the callers leave the remaining bytes zero.
        return {};
      }
      out.push_back(*v);
    }
    return out;
  }
  // An object by index or by name.
  int Ref(const Field& f, const std::string& what, const std::string& s) {
    // Stays -1 unless a defined object is found; callers must test for a negative result before
    // using it as an index.
    int idx = -1;
    if (AllDigits(s)) {
      const std::optional<int64_t> v = Number(s, 0, GM_MAX_OBJ_PROT - 1);
      // Being in range is not enough, the index must have a block in the sources. Index 0 never
      // has one, so it is refused here as well.
      if (v && c_.obj[*v]) idx = static_cast<int>(*v);
    } else {
      // The map holds upper-cased names and is filled by Compile before any encoder runs, so the
      // order of the blocks does not matter.
      const auto it = c_.obj_by_name.find(Upper(s));
      if (it != c_.obj_by_name.end()) idx = it->second;
    }
    if (idx < 0) Fail(f, what + ": unknown object \"" + s + "\"");
    return idx;
  }
  // The first form reports at the line of a setting, the second at the block header, for errors
  // that concern several settings or a missing one.
  void Fail(const Field& f, const std::string& msg) { c_.Error(b_, f, msg); }
  void Fail(const std::string& msg) { c_.Error(b_.file, b_.line, msg); }

 private:
  Compiler& c_;
  const Block& b_;
};

// Names are found by the scene tagging, which strips one trailing "_A" .. "_H"
// before comparing, and stored in 32 bytes with the terminating zero.
bool CheckName(Compiler& c, const Block& b, std::string* name) {
  // A name is required: a missing one and an empty one are the same error, reported at the header.
  // The output parameter is set only when all checks pass.
  const auto it = b.keys.find("name");
  if (it == b.keys.end() || it->second.value.empty()) {
    c.Error(b.file, b.line, "no name");
    return false;
  }
  const Field& f = it->second;
  if (f.value.size() >= 32) {
    c.Error(b, f, "name \"" + f.value + "\" is " + std::to_string(f.value.size()) + " bytes long (at most 31)");
    return false;
  }
  for (char ch : f.value) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') {
      c.Error(b, f, "name \"" + f.value + "\": only letters, digits and '_'");
      return false;
    }
  }
  if (AllDigits(f.value)) {
    c.Error(b, f, "name \"" + f.value + "\" would be taken for an index");
    return false;
  }
  // Compared in upper case, so "turm_b" is refused like "TURM_B". "HAUS_AB" passes, because the
  // underscore is not the last character but one.
  const std::string up = Upper(f.value);
  if (up.size() >= 2 && up[up.size() - 2] == '_' && up.back() >= 'A' && up.back() <= 'H') {
    c.Error(b, f, "name \"" + f.value + "\" ends in a variant suffix _A.._H");
    return false;
  }
  *name = f.value;
  return true;
}

// Writes one block into its record, which must be zeroed beforehand: only given values and the
// defaults are stored, and everything left out has to read as 0.
void EncodeObjekt(Compiler& c, const Block& b, uint8_t* rec) {
  Reader r(c, b);
  std::string name;
  // The terminating zero is not copied; it comes from the zeroed record, and CheckName leaves room
  // for it by allowing 31 bytes at most.
  if (CheckName(c, b, &name)) std::memcpy(rec + offsetof(ObjektePROT, name), name.data(), name.size());
  rec[offsetof(ObjektePROT, kind)] = static_cast<uint8_t>(r.Int("kind", 0, 255));
  rec[offsetof(ObjektePROT, gruppe)] = static_cast<uint8_t>(r.Int("gruppe", 0, 24));
  Put32(rec + offsetof(ObjektePROT, arbeit), static_cast<int32_t>(r.Int("arbeit", 0, INT32_MAX)));
  Put16(rec + offsetof(ObjektePROT, charge), static_cast<uint16_t>(r.Int("charge", 0, 0xFFFF)));
  Put32(rec + offsetof(ObjektePROT, preis), static_cast<int32_t>(r.Int("preis", 0, INT32_MAX)));
  rec[offsetof(ObjektePROT, ki_flag)] = static_cast<uint8_t>(r.Int("ki", 0, 1));
  const std::vector<int64_t> res = r.List("reserviert", 4, 0, 255);
  for (size_t i = 0; i < res.size(); ++i) rec[offsetof(ObjektePROT, reserviert) + i] = static_cast<uint8_t>(res[i]);

  const Field* z = r.Get("zutaten");
  // No ingredients is valid: all four entries stay 0, which marks the end of the list.
  if (!z || z->value.empty()) return;
  const std::vector<std::string> items = Split(z->value, ',');
  if (items.size() > 4) {
    r.Fail(*z, "zutaten: at most 4 ingredients");
    return;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const std::vector<std::string> w = Words(items[i]);
    // With any other word count the amount stays unset and the function returns below, so w[1] is
    // read only when it exists. An amount of 0 is refused.
    const std::optional<int64_t> amount = w.size() == 2 ? Number(w[0], 1, 0xFFFF) : std::nullopt;
    if (!amount) {
      r.Fail(*z, "zutaten: \"" + items[i] + "\" is not \"amount object\" with an amount in 1..65535");
      return;
    }
    const int o = r.Ref(*z, "zutaten", w[1]);
    if (o < 0) return;
    // Catches the direct case at the line of the setting; loops over several objects are found by
    // CheckIngredientCycles.
    if (o == b.index) {
      r.Fail(*z, "zutaten: the object is its own ingredient");
      return;
    }
    // Amounts and objects are two parallel arrays of 16-bit values: the second ingredient goes to
    // byte offset 2 of each. They are filled from the front without gaps, so a reader may stop at
    // the first object 0.
    Put16(rec + offsetof(ObjektePROT, mengen) + 2 * i, static_cast<uint16_t>(*amount));
    Put16(rec + offsetof(ObjektePROT, zutaten) + 2 * i, static_cast<uint16_t>(o));
  }
}

// Reads the kind from the source block, not from the encoded record. Returns -1 for an object that
// is not defined.
int ObjKind(const Compiler& c, int o) {
  const Block* b = o > 0 && o < GM_MAX_OBJ_PROT ? c.obj[o] : nullptr;
  if (!b) return -1;
  const auto it = b->keys.find("kind");
  if (it == b->keys.end()) return 0;
  // A bad kind quietly counts as 0 here, since EncodeObjekt already reports it.
  return static_cast<int>(Number(it->second.value, 0, 255).value_or(0));
}

// Like EncodeObjekt, this needs a zeroed record. A bad setting or slot is reported and the work
// goes on, so one run shows the errors of the whole block; only too many slots end it early.
void EncodeGebaeude(Compiler& c, const Block& b, uint8_t* rec) {
  Reader r(c, b);
  std::string name;
  if (CheckName(c, b, &name)) std::memcpy(rec + offsetof(GebaeudePROT, name), name.data(), name.size());
  rec[offsetof(GebaeudePROT, kind)] = static_cast<uint8_t>(r.Int("kind", 0, 28));
  const int64_t stufe = r.Int("stufe", 0, 255);
  const int64_t max_stufe = r.Int("max_stufe", 0, 255);
  if (stufe > max_stufe) r.Fail("stufe " + std::to_string(stufe) + " above max_stufe " + std::to_string(max_stufe));
  rec[offsetof(GebaeudePROT, stufe)] = static_cast<uint8_t>(stufe);
  rec[offsetof(GebaeudePROT, max_stufe)] = static_cast<uint8_t>(max_stufe);
  Put32(rec + offsetof(GebaeudePROT, stunden), static_cast<int32_t>(r.Int("stunden", 0, INT32_MAX)));
  Put32(rec + offsetof(GebaeudePROT, basiswert), static_cast<int32_t>(r.Int("basiswert", 0, INT32_MAX)));

  // The two lists belong together by position: berufe "50, 51" with beruf_wert "3, 2" gives 50 the
  // value 3 and 51 the value 2.
  const std::vector<int64_t> berufe = r.List("berufe", 6, 0, 75);
  const std::vector<int64_t> beruf_wert = r.List("beruf_wert", 6, 0, 255);
  for (size_t i = 0; i < berufe.size(); ++i) rec[offsetof(GebaeudePROT, berufe) + i] = static_cast<uint8_t>(berufe[i]);
  for (size_t i = 0; i < beruf_wert.size(); ++i)
    rec[offsetof(GebaeudePROT, beruf_wert) + i] = static_cast<uint8_t>(beruf_wert[i]);
  // These three lists are matched by position too, one entry for each of the two trainings.
  const std::vector<int64_t> ausbildung = r.List("ausbildung", 2, 0, 26);
  const std::vector<int64_t> plaetze = r.List("arbeiter_plaetze", 2, 0, 12);
  const std::vector<int64_t> arbeiter_wert = r.List("arbeiter_wert", 2, 0, 255);
  for (size_t i = 0; i < ausbildung.size(); ++i)
    rec[offsetof(GebaeudePROT, ausbildung) + i] = static_cast<uint8_t>(ausbildung[i]);
  for (size_t i = 0; i < plaetze.size(); ++i)
    rec[offsetof(GebaeudePROT, arbeiter_plaetze) + i] = static_cast<uint8_t>(plaetze[i]);
  for (size_t i = 0; i < arbeiter_wert.size(); ++i)
    rec[offsetof(GebaeudePROT, arbeiter_wert) + i] = static_cast<uint8_t>(arbeiter_wert[i]);
  const std::vector<int64_t> res = r.List("reserviert", 8, 0, 255);
  for (size_t i = 0; i < res.size(); ++i) rec[offsetof(GebaeudePROT, reserviert) + i] = static_cast<uint8_t>(res[i]);

  // Storage slot counts and their maxima.
  const int64_t roh = r.Int("lager_roh", 0, kMaxLagerSlots);
  const int64_t waren = r.Int("lager_waren", 0, kMaxLagerSlots);
  const int64_t einzel = r.Int("lager_einzel", 0, kMaxLagerSlots);
  std::vector<int64_t> bestand = r.List("bestand", 3, 0, kMaxLagerSlots);
  // Pads maxima that were not given with 0, so the loop below can index all three.
  bestand.resize(3, 0);
  const int64_t counts[3] = {roh, waren, einzel};
  const char* const names[3] = {"lager_roh", "lager_waren", "lager_einzel"};
  for (int i = 0; i < 3; ++i) {
    // A maximum of 0 switches the comparison off. With a maximum of 4, a count of 4 passes and 5
    // is an error.
    if (bestand[i] != 0 && counts[i] > bestand[i])
      r.Fail(std::string(names[i]) + " " + std::to_string(counts[i]) + " above its maximum " + std::to_string(bestand[i]));
    rec[offsetof(GebaeudePROT, bestand) + i] = static_cast<uint8_t>(bestand[i]);
  }
  rec[offsetof(GebaeudePROT, lager_roh)] = static_cast<uint8_t>(roh);
  rec[offsetof(GebaeudePROT, lager_waren)] = static_cast<uint8_t>(waren);
  rec[offsetof(GebaeudePROT, lager_einzel)] = static_cast<uint8_t>(einzel);

  // Object slots.
  if (b.slots.size() > kSlots) {
    // Index 64 is the 65th slot, so the message points at the first one too many.
    c.Error(b, b.slots[kSlots], "more than 64 slots");
    return;
  }
  // Used only for the room limit at the end; the count itself is not stored.
  int fixed_rooms = 0;
  for (size_t i = 0; i < b.slots.size(); ++i) {
    const Field& f = b.slots[i];
    const std::vector<std::string> w = Words(f.value);
    if (w.empty()) {
      // The position still counts after an error, so the later slots keep their places.
      r.Fail(f, "slot: no object");
      continue;
    }
    // Only the single word means an empty slot; with more words behind it, it is looked up as an
    // object name. The prerequisites and values of an empty slot stay 0.
    if (Upper(w[0]) == "LEER" && w.size() == 1) {
      Put16(rec + offsetof(GebaeudePROT, slots) + 2 * i, kEmptySlot);
      continue;
    }
    const int o = r.Ref(f, "slot", w[0]);
    if (o < 0) continue;
    uint16_t slot = static_cast<uint16_t>(o);
    // 0 stands for no prerequisite, which is unambiguous because object index 0 is never in use.
    int vor[2] = {0, 0};
    int64_t kat = 0, wert = 0;
    bool ok = true;
    // The optional words may come in any order. The first bad one ends the line, so its remains
    // are not misread as further errors.
    for (size_t k = 1; k < w.size() && ok; ++k) {
      const std::string word = Upper(w[k]);
      if (word == "FEST") {
        slot |= kFixed;
      } else if (word == "VOR") {
        int n = 0;
        // Looks one word ahead and takes it only if it is no keyword, so k ends on the last object
        // taken. In "ESSE vor AMBOSS kat 1" it takes AMBOSS and stops before "kat", which the
        // outer loop then reads. An object named like one of these keywords can be given here only
        // by its index.
        while (k + 1 < w.size() && n < 2 && Upper(w[k + 1]) != "KAT" && Upper(w[k + 1]) != "WERT" &&
               Upper(w[k + 1]) != "FEST") {
          const int p = r.Ref(f, "slot prerequisite", w[++k]);
          if (p < 0) ok = false;
          // May store -1, but ok is false then and the slot is not written.
          vor[n++] = p;
        }
        if (n == 0) {
          r.Fail(f, "slot: \"vor\" needs one or two objects");
          ok = false;
        }
      } else if ((word == "KAT" || word == "WERT") && k + 1 < w.size()) {
        // Steps over the number, so the outer loop continues with the word after it. A keyword at
        // the very end of the line has no number and falls through to the "unexpected" branch.
        const std::optional<int64_t> v = Number(w[++k], 0, 255);
        if (!v) {
          r.Fail(f, "slot: " + w[k - 1] + " \"" + w[k] + "\" is no number in 0..255");
          ok = false;
        }
        (word == "KAT" ? kat : wert) = v.value_or(0);
      } else {
        r.Fail(f, "slot: unexpected \"" + w[k] + "\"");
        ok = false;
      }
    }
    // Nothing is stored until the whole line has been read, so a faulty slot leaves no partial
    // data in the record.
    if (!ok) continue;
    const int kind = ObjKind(c, o);
    // Kinds 2 and 6 count as rooms here, and only when the slot is marked as fixed.
    if ((slot & kFixed) && (kind == 2 || kind == 6) && o != kOutsideArea) ++fixed_rooms;
    Put16(rec + offsetof(GebaeudePROT, slots) + 2 * i, slot);
    // Each slot has two 16-bit prerequisites, hence the stride of 4: slot 3 has its slot word at
    // offset 6 and its prerequisites at 12 and 14.
    Put16(rec + offsetof(GebaeudePROT, voraussetzung) + 4 * i, static_cast<uint16_t>(vor[0]));
    Put16(rec + offsetof(GebaeudePROT, voraussetzung) + 4 * i + 2, static_cast<uint16_t>(vor[1]));
    rec[offsetof(GebaeudePROT, ausstattung_kat) + i] = static_cast<uint8_t>(kat);
    rec[offsetof(GebaeudePROT, ausstattung_wert) + i] = static_cast<uint8_t>(wert);
  }
  // Counts the empty slots too, since it tells how far the slot array reaches and not how many
  // objects it holds.
  rec[offsetof(GebaeudePROT, slots_used)] = static_cast<uint8_t>(b.slots.size());
  // gm_Open adds the fixed rooms to the stored room count, which is one byte.
  const int64_t raeume = r.Int("raeume", 0, 255);
  // The sum is checked but only raeume is stored: 253 with two fixed rooms gives 255 and passes,
  // with three it is an error.
  if (raeume + fixed_rooms > 255) r.Fail("raeume plus " + std::to_string(fixed_rooms) + " fixed rooms exceed 255");
  rec[offsetof(GebaeudePROT, raeume)] = static_cast<uint8_t>(raeume);
}

// An upgrade makes the building the next prototype, so below its highest level
// a prototype must be followed by its next level of the same kind.
void CheckUpgrades(Compiler& c, const std::vector<uint8_t>& gebfile) {
  // Works on the encoded records, so it must run after all buildings are encoded; each record is
  // compared with its neighbour in the array.
  for (int i = 1; i < GM_MAX_GEB_PROT; ++i) {
    const Block* b = c.geb[i];
    if (!b) continue;
    const uint8_t* p = &gebfile[static_cast<size_t>(i) * sizeof(GebaeudePROT)];
    const int stufe = p[offsetof(GebaeudePROT, stufe)], max = p[offsetof(GebaeudePROT, max_stufe)];
    // The highest level needs no successor, and neither does a building with both values left at
    // 0.
    if (stufe >= max) continue;
    // The bound is tested before the table is read, since the last prototype has no next record.
    // The next index must also come from a block; a zero record does not count.
    const uint8_t* n = i + 1 < GM_MAX_GEB_PROT && c.geb[i + 1] ? p + sizeof(GebaeudePROT) : nullptr;
    // Each step checks only its direct successor, which is enough for the chain: levels 1, 2 and 3
    // of 3 at 41, 42 and 43 pass, because 41 is checked against 42, 42 against 43, and 43 is the
    // top.
    if (!n || n[offsetof(GebaeudePROT, kind)] != p[offsetof(GebaeudePROT, kind)] ||
        n[offsetof(GebaeudePROT, stufe)] != stufe + 1 || n[offsetof(GebaeudePROT, max_stufe)] != max)
      c.Error(b->file, b->line,
              "stufe " + std::to_string(stufe) + " below max_stufe " + std::to_string(max) + ", but building " +
                  std::to_string(i + 1) + " is not its next level (same kind, stufe " + std::to_string(stufe + 1) +
                  ", same max_stufe)");
  }
}

// The base value of an object adds up its ingredients' values, so the
// ingredients must not lead back to the object.
void CheckIngredientCycles(Compiler& c, const std::vector<uint8_t>& objfile) {
  std::vector<int> state(GM_MAX_OBJ_PROT, 0);  // 0 new, 1 on the path, 2 done
  std::vector<int> path;
  for (int start = 1; start < GM_MAX_OBJ_PROT; ++start) {
    // Objects finished in an earlier walk are skipped, so each object is put on the stack at most
    // once.
    if (state[start] || !c.obj[start]) continue;
    // Iterative depth-first walk; each frame is (object, next ingredient).
    std::vector<std::pair<int, int>> stack{{start, 0}};
    state[start] = 1;
    while (!stack.empty()) {
      // These are references into the top frame. push_back may move the frames, so neither may be
      // used after it.
      auto& [o, k] = stack.back();
      const uint8_t* rec = &objfile[static_cast<size_t>(o) * sizeof(ObjektePROT)];
      // The list ends after four entries or at the first 0, whichever comes first.
      const int z = k < 4 ? Get16(rec + offsetof(ObjektePROT, zutaten) + 2 * k) : 0;
      if (z == 0 || z >= GM_MAX_OBJ_PROT) {
        // Done with all ingredients. The state must be set before pop_back, because o refers to
        // the frame being removed.
        state[o] = 2;
        stack.pop_back();
        continue;
      }
      // Advanced before going down, so that the walk resumes with the next ingredient once this
      // one is finished.
      ++k;
      // An ingredient that is still on the path closes a loop. If 5 needs 7 and 7 needs 5, the
      // walk goes from 5 to 7, meets 5 again and reports it at the block of object 7.
      if (state[z] == 1) {
        c.Error(c.obj[o]->file, c.obj[o]->line, "ingredients of object " + std::to_string(o) + " lead back to object " +
                                                    std::to_string(z));
        // Keeps other ways back to the same object from being reported again.
        state[z] = 2;
      } else if (state[z] == 0) {
        // Ref lets only defined objects into a record, so every object put on the stack has a
        // block to report errors at.
        state[z] = 1;
        stack.push_back({z, 0});
      }
    }
  }
}

// The order matters: the index and name tables come first because the encoders look objects up in
// them, and the last two checks read the finished records.
bool Compile(Compiler& c, std::vector<uint8_t>* gebfile, std::vector<uint8_t>* objfile) {
  // Index each block once; the objects by name too.
  for (const Block& b : c.blocks) {
    // A reference to the table entry, so the assignment below fills the table itself.
    const Block*& slot = b.geb ? c.geb[b.index] : c.obj[b.index];
    // The first block keeps the index; a repeated one is reported and not encoded.
    if (slot) {
      c.Error(b.file, b.line, std::string(b.geb ? "building" : "object") + " index " + std::to_string(b.index) +
                                  " given twice (first at " + slot->file + ":" + std::to_string(slot->line) + ")");
      continue;
    }
    slot = &b;
  }
  // Names are looked up without regard to case, the first match wins.
  const auto unique_names = [&c](const Block* const* table, int count, std::map<std::string, int>* names) {
    for (int i = 1; i < count; ++i) {
      const Block* b = table[i];
      // For an unused index this is only a placeholder; the next line tests b first, so it is
      // never compared or read.
      const auto it = b ? b->keys.find("name") : std::map<std::string, Field>::const_iterator{};
      // A missing name is not reported here, CheckName does that while encoding.
      if (!b || it == b->keys.end() || it->second.value.empty()) continue;
      const auto [seen, fresh] = names->emplace(Upper(it->second.value), i);
      if (!fresh)
        c.Error(b->file, it->second.line,
                "name \"" + it->second.value + "\" given twice (first at " + table[seen->second]->file + ":" +
                    std::to_string(table[seen->second]->line) + ")");
    }
  };
  // Buildings have their own name space, so a building and an object may share a name. The map
  // serves only to find duplicates, as buildings are not referred to by name.
  std::map<std::string, int> geb_names;
  unique_names(c.obj, GM_MAX_OBJ_PROT, &c.obj_by_name);
  unique_names(c.geb, GM_MAX_GEB_PROT, &geb_names);

  // The zeros are part of the format: they make up the unlisted records, end the names and stand
  // for every setting that is left out.
  gebfile->assign(sizeof(GebaeudePROT) * GM_MAX_GEB_PROT, 0);
  objfile->assign(sizeof(ObjektePROT) * GM_MAX_OBJ_PROT, 0);
  for (int i = 1; i < GM_MAX_OBJ_PROT; ++i)
    if (c.obj[i]) EncodeObjekt(c, *c.obj[i], &(*objfile)[static_cast<size_t>(i) * sizeof(ObjektePROT)]);
  for (int i = 1; i < GM_MAX_GEB_PROT; ++i)
    if (c.geb[i]) EncodeGebaeude(c, *c.geb[i], &(*gebfile)[static_cast<size_t>(i) * sizeof(GebaeudePROT)]);
  CheckUpgrades(c, *gebfile);
  CheckIngredientCycles(c, *objfile);
  return c.errors.empty();
}

// ---------------------------------------------------------------------------
// Dump

std::string Name(const uint8_t* p) {
  // The length is bounded, so a name that fills all 32 bytes without a terminating zero does not
  // run on into the next field.
  const char* s = reinterpret_cast<const char*>(p);
  return std::string(s, strnlen(s, 32));
}

int Dump(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mkproto: cannot open %s\n", path);
    return 1;
  }
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The files carry no header; their exact size tells them apart: 72 * 589 = 42408 bytes for
  // buildings, 731 * 65 = 47515 for objects.
  if (d.size() == sizeof(GebaeudePROT) * GM_MAX_GEB_PROT) {
    for (int i = 0; i < GM_MAX_GEB_PROT; ++i) {
      const uint8_t* p = &d[static_cast<size_t>(i) * sizeof(GebaeudePROT)];
      // A record counts as used if it has a kind or a name; a named prototype of kind 0 is
      // therefore still printed.
      if (p[offsetof(GebaeudePROT, kind)] == 0 && p[offsetof(GebaeudePROT, name)] == 0) continue;
      std::printf("%2d kind %2u stufe %u/%u %-24s raeume %u lager %u/%u/%u bestand %u/%u/%u basis %d slots",
                  i, p[offsetof(GebaeudePROT, kind)], p[offsetof(GebaeudePROT, stufe)],
                  p[offsetof(GebaeudePROT, max_stufe)], Name(p + offsetof(GebaeudePROT, name)).c_str(),
                  p[offsetof(GebaeudePROT, raeume)], p[offsetof(GebaeudePROT, lager_roh)],
                  p[offsetof(GebaeudePROT, lager_waren)], p[offsetof(GebaeudePROT, lager_einzel)],
                  p[offsetof(GebaeudePROT, bestand)], p[offsetof(GebaeudePROT, bestand) + 1],
                  p[offsetof(GebaeudePROT, bestand) + 2], Get32(p + offsetof(GebaeudePROT, basiswert)));
      for (int s = 0; s < p[offsetof(GebaeudePROT, slots_used)] && s < kSlots; ++s) {
        const uint16_t v = Get16(p + offsetof(GebaeudePROT, slots) + 2 * s);
        // Must come before the flag test, since an empty slot would otherwise print as "32767!". A
        // fixed slot 0x802A prints as "42!".
        if (v == kEmptySlot)
          std::printf(" -");
        else
          std::printf(" %u%s", v & 0x7FFF, v & kFixed ? "!" : "");
      }
      std::printf("\n");
    }
    return 0;
  }
  if (d.size() == sizeof(ObjektePROT) * GM_MAX_OBJ_PROT) {
    for (int i = 0; i < GM_MAX_OBJ_PROT; ++i) {
      const uint8_t* p = &d[static_cast<size_t>(i) * sizeof(ObjektePROT)];
      if (p[offsetof(ObjektePROT, kind)] == 0 && p[offsetof(ObjektePROT, name)] == 0) continue;
      std::printf("%3d kind %2u gruppe %2u %-28s arbeit %d charge %u preis %d ki %u zutaten", i,
                  p[offsetof(ObjektePROT, kind)], p[offsetof(ObjektePROT, gruppe)],
                  Name(p + offsetof(ObjektePROT, name)).c_str(), Get32(p + offsetof(ObjektePROT, arbeit)),
                  Get16(p + offsetof(ObjektePROT, charge)), Get32(p + offsetof(ObjektePROT, preis)),
                  p[offsetof(ObjektePROT, ki_flag)]);
      for (int k = 0; k < 4; ++k) {
        const uint16_t z = Get16(p + offsetof(ObjektePROT, zutaten) + 2 * k);
        // The encoder fills the ingredients from the front, so the first 0 ends the list.
        if (z == 0) break;
        std::printf(" %ux%u", Get16(p + offsetof(ObjektePROT, mengen) + 2 * k), z);
      }
      std::printf("\n");
    }
    return 0;
  }
  std::fprintf(stderr, "mkproto: %s has %zu bytes, neither a building file (%zu) nor an object file (%zu)\n", path,
               d.size(), sizeof(GebaeudePROT) * GM_MAX_GEB_PROT, sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
  return 1;
}

// Exit code 2 marks a wrong call; failed sources or files give 1.
int Usage() {
  std::fprintf(stderr,
               "usage: mkproto -o <folder> <source.txt>...\n"
               "       mkproto --check <source.txt>...\n"
               "       mkproto --dump <A_Geb.dat | A_Obj.dat>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) return Dump(argv[2]);
  std::string out;
  int first = 0;
  // Four arguments are the least here: the program, the option, the folder and one source.
  if (argc >= 4 && std::strcmp(argv[1], "-o") == 0) {
    out = argv[2];
    first = 3;
  } else if (argc >= 3 && std::strcmp(argv[1], "--check") == 0) {
    first = 2;
  } else {
    return Usage();
  }
  Compiler c;
  // All sources are read before anything is compiled, so the files may be named in any order.
  for (int i = first; i < argc; ++i) ReadSource(c, argv[i]);
  std::vector<uint8_t> gebfile, objfile;
  // Skipped after reading errors, because blocks that were left out would make good references
  // look unknown. The result can be ignored, as the error list is tested next.
  if (c.errors.empty()) Compile(c, &gebfile, &objfile);
  if (!c.errors.empty()) {
    for (size_t i = 0; i < c.errors.size() && i < kMaxReported; ++i) std::fprintf(stderr, "%s\n", c.errors[i].c_str());
    if (c.errors.size() > kMaxReported) std::fprintf(stderr, "... %zu more errors\n", c.errors.size() - kMaxReported);
    return 1;
  }
  // With --check the folder stays empty, so a run without errors ends here after the full
  // compilation.
  if (out.empty()) return 0;
  std::string err;
  const auto bytes = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
  // The second file is attempted only if the first was written; err then holds the message of the
  // one that failed.
  if (!WriteReplace(fs::path(out) / "A_Geb.dat", bytes(gebfile), &err) ||
      !WriteReplace(fs::path(out) / "A_Obj.dat", bytes(objfile), &err)) {
    std::fprintf(stderr, "mkproto: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
