// cutprobe's case reader and the printed form of requests.
#include "cutprobe_case.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cm.h"

namespace probe {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so case files with CRLF line ends read
// the same. Text of blanks alone gives "", which ReadCase uses to skip empty lines.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A space separator takes stream extraction, so runs of blanks collapse and no part is empty.
// Another separator keeps empty parts in the middle ("a..b" gives "a", "", "b") but drops one
// after the last separator. Non-empty text split at a separator such as '.' gives at least one
// part, which lets Apply read k[0] unchecked.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  if (sep == ' ') {
    while (in >> part) out.push_back(part);
  } else {
    while (std::getline(in, part, sep)) out.push_back(part);
  }
  return out;
}

// Base 0 accepts decimal, 0x hex and a leading 0 as octal, so "010" is 8. The text must be used up
// entirely, and *out stays untouched on failure.
bool Int(const std::string& s, int32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  // The upper bound is the unsigned maximum, so bit patterns can be written in hex: 0xFFFFFFFF is
  // stored as -1. Longer numbers saturate in strtoll and fall outside the range.
  if (*end != '\0' || v < INT32_MIN || v > UINT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool Float(const std::string& s, float* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtof(s.c_str(), &end);
  return *end == '\0';
}

// Needs at least one number and fails at the first bad word; *out then holds the numbers read
// before it.
bool Ints(const std::string& s, std::vector<int32_t>* out) {
  out->clear();
  for (const std::string& w : Split(s, ' ')) {
    int32_t v;
    if (!Int(w, &v)) return false;
    out->push_back(v);
  }
  return !out->empty();
}

// Accepts -1 as "nobody". Callers that need a real person, because the slot indexes an array or
// keys an answer, must also refuse negative slots.
bool Slot(const std::string& s, int* out) {
  int32_t v;
  if (!Int(s, &v) || v < -1 || v >= kMaxPersons) return false;
  *out = v;
  return true;
}

// One "key = value" line; false when the key or its value is not understood.
bool Apply(Case* c, const std::string& key, const std::string& value) {
  const std::vector<std::string> k = Split(key, '.');
  std::vector<int32_t> v;
  int32_t n = 0;
  // The value is stored only after its range check passes; the trailing "true" keeps a stored 0
  // from making the whole expression false. The same form is used for the other checked integers
  // below.
  if (key == "type") return Int(value, &n) && n >= 0 && n < 12 && ((c->type = n), true);
  if (key == "seed") return Int(value, &c->seed);
  if (key == "flags") return Int(value, &n) && n >= 0 && n <= 0xFF && ((c->flags = n), true);
  if (key == "place") return Int(value, &c->place);
  if (key == "master") return Slot(value, &c->master);
  if (key == "town") return Slot(value, &c->town);
  if (key == "at")
    return std::sscanf(value.c_str(), "%d:%d", &c->hour, &c->minute) == 2 && c->hour >= 0 && c->hour < 24 &&
           c->minute >= 0 && c->minute < 60;
  if (key == "participants") {
    if (!Ints(value, &v) || v.size() > 16) return false;
    // A repeated line replaces the earlier list, while office and param lines add up and are
    // applied in file order.
    c->participants.clear();
    for (int32_t s : v) {
      if (s < -1 || s >= kMaxPersons) return false;
      c->participants.push_back(s);
    }
    return true;
  }
  if (k[0] == "person" && (k.size() == 2 || k.size() == 3)) {
    int slot;
    if (!Slot(k[1], &slot) || slot < 0) return false;
    CasePerson& p = c->persons[slot];
    // Only this two-part key marks the person as used. Lines such as person.N.attr fill in fields
    // but do not create the person, and may stand before or after this one.
    if (k.size() == 2) return Int(value, &n) && n >= 0 && n <= 255 && ((p.kind = n), (p.used = true));
    const std::string& f = k[2];
    if (f == "sex") return Int(value, &n) && ((p.sex = n), true);
    if (f == "jail") return Int(value, &n) && ((p.jail = n), true);
    if (f == "health") {
      const std::vector<std::string> w = Split(value, ' ');
      if (w.empty() || w.size() > 2 || !Float(w[0], &p.health)) return false;
      // Cleared first, so a later "health" line with one number does not keep the modifier of an
      // earlier one.
      p.health_mod = 0;
      return w.size() == 1 || Int(w[1], &p.health_mod);
    }
    if (f == "attr") {
      const std::vector<std::string> w = Split(value, ' ');
      // All five are required. The 0..1 limit matters because SetUpCase scales each value into a
      // byte: 1.0 gives 252 and 0.5 gives 126.
      if (w.size() != 5) return false;
      for (int i = 0; i < 5; ++i)
        if (!Float(w[i], &p.attr[i]) || p.attr[i] < 0.0f || p.attr[i] > 1.0f) return false;
      return true;
    }
    if (f == "name") {
      const std::vector<std::string> w = Split(value, ' ');
      if (w.size() != 2) return false;
      p.first = w[0];
      p.family = w[1];
      return true;
    }
    return false;
  }
  if (k[0] == "office" && k.size() == 2) {
    int32_t id;
    // The id indexes amt_Aemter in SetUpCase, so it must stay within 0..36. Without a third number
    // the requester is -1.
    if (!Int(k[1], &id) || id < 0 || id >= 37 || !Ints(value, &v) || v.size() < 2 || v.size() > 3) return false;
    Case::Office o{id, v[0], v[1], v.size() == 3 ? v[2] : -1};
    if (o.holder < -1 || o.holder >= kMaxPersons || o.setter < -1 || o.setter >= kMaxPersons) return false;
    c->offices.push_back(o);
    return true;
  }
  if ((k[0] == "param" || k[0] == "param8") && k.size() == 2) {
    int32_t off;
    const int width = k[0] == "param" ? 4 : 1;
    // The whole field must lie inside bytes 124..275: param.272 is the last int that fits, since
    // 272 + 4 = 276, while param8 reaches 275.
    if (!Int(k[1], &off) || off < 124 || off + width > 276 || !Int(value, &n)) return false;
    c->params.push_back({off, width, n});
    return true;
  }
  if (k[0] == "answer" && (k.size() == 2 || k.size() == 3)) {
    int slot;
    // Round -1 stands for every round and cannot be written in the file. CaseAnswer looks for the
    // exact round first: with "answer.3 = 1" and "answer.3.2 = 0", person 3 answers 0 in round 2
    // and 1 in the others.
    int32_t round = -1;
    if (!Slot(k[1], &slot) || slot < 0 || (k.size() == 3 && (!Int(k[2], &round) || round < 0))) return false;
    if (!Ints(value, &v) || v.size() > 16) return false;
    c->answers[{slot, round}] = v;
    return true;
  }
  if (k[0] == "standin" && (k.size() == 2 || k.size() == 3)) {
    int slot = -1;
    if (k.size() == 3 && (!Slot(k[2], &slot) || slot < 0)) return false;
    if (!Int(value, &n)) return false;
    // The name is not checked here; KnownStandins refuses unknown ones, and those with a person
    // given or left out wrongly, before the program opens.
    c->standins[{k[1], slot}] = n;
    return true;
  }
  return false;
}

}  // namespace

// Stops at the first line Apply refuses and names its number. References between lines are checked
// only after the last line, so the file may list its keys in any order. On failure *out may be
// partly filled.
bool ReadCase(const std::string& path, Case* out, std::string* why) {
  std::ifstream in(path);
  if (!in) return *why = path + ": cannot be read", false;
  *out = Case{};
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t hash = line.find('#');
    // A "#" cuts the line wherever it stands, so no value can contain one.
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? "" : Trim(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    if (key.empty() || !Apply(out, key, value))
      return *why = path + ":" + std::to_string(number) + ": not understood: " + line, false;
  }
  // Apply refuses negative types, so a negative value here means that no type line was read.
  if (out->type < 0) return *why = path + ": no type", false;
  if (out->participants.empty()) return *why = path + ": no participants", false;
  for (int s : out->participants)
    if (s >= 0 && !out->persons[s].used) return *why = path + ": participant " + std::to_string(s) + " is no person", false;
  for (int s : {out->master, out->town})
    if (s >= 0 && !out->persons[s].used) return *why = path + ": slot " + std::to_string(s) + " is no person", false;
  for (const Case::Office& o : out->offices)
    for (int s : {o.holder, o.setter})
      if (s >= 0 && !out->persons[s].used) return *why = path + ": office holder " + std::to_string(s) + " is no person", false;
  return true;
}

// ---- requests ---------------------------------------------------------------

namespace {

// Payload fields from offset 16: '4' an int, '1' a byte, 'f' a float, 'x' a
// byte skipped, 's' the rest as a zero-terminated text.
struct Layout {
  // Fields are packed without alignment gaps: "14114" has its fields at 0, 1, 5, 6 and 7 from the
  // payload's start.
  uint8_t type;
  const char* name;
  const char* fields;
};
const Layout kLayouts[] = {
    {cmdt_TRANSACTION_BEGIN, "BeginTransaction", "s"},
    {cmdt_TRANSACTION_END, "EndTransaction", "s"},
    {cmdt_CHANGE_PLAYER_IDENTITY, "ChangePlayerIdentity", "44"},
    {cmdt_FREE, "Free", "4"},
    {cmdt_MOVE_CREDITS, "MoveCredits", "44xxxx14"},
    {cmdt_MOVE_CREDITS_UNCHECKED, "MoveCreditsUnchecked", "44xxxx14"},
    {cmdt_CHANGE_BITS, "ChangeBits", "44444"},
    {cmdt_CHANGE_FLOAT, "ChangeFloat", "44f"},
    {cmdt_CHANGE_GUNST, "ChangeGunst", "4444"},
    {cmdt_SYS_MESSAGE, "SysMessage", "1"},
    {cmdt_KILL_SPIELER, "KillSpieler", "44"},
    {cmdt_SEND_CUT_INFO, "SendCutInfo", "44"},
    {cmdt_ADD_CUTSCENE_MEMBER, "AddCutsceneMember", "44"},
    {cmdt_REMOVE_CUTSCENE_MEMBER, "RemoveCutsceneMember", "44"},
    {cmdt_SET_GEB_BESITZER, "SetGebBesitzer", "444"},
    {cmdt_RESOLVE_STRAFTAT, "ResolveStraftat", "44"},
    {cmdt_BIND_STRAFTATEN, "BindStraftaten", "4444"},
    {cmdt_SET_GESETZ, "SetGesetz", "441"},
    {cmdt_SET_AMT, "SetAmt", "14114"},
    {cmdt_CHANGE_AP, "ChangeAP", "44"},
    {cmdt_CHANGE_KERKER, "ChangeKerker", "444"},
    {cmdt_CHANGE_TALENT, "ChangeTalent", "444"},
    {cmdt_FREE_CUTSCENE, "FreeCutscene", "4"},
    {cmdt_CUTSCENE_READY, "CutsceneReady", "4"},
    {cmdt_SET_CUTSCENE_MASTER, "SetCutsceneMaster", "44"},
};

int32_t Le32(const uint8_t* p) {
  // Copied rather than cast, because an int that follows a byte field sits at an unaligned
  // address.
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Fields(std::string* line, const uint8_t* p, const uint8_t* end, const char* fields) {
  char buf[48];
  for (const char* f = fields; *f; ++f) {
    // Emptied for each field, so a skipped byte, a text, or a field that would run past the end
    // adds nothing from the previous round.
    buf[0] = '\0';
    if (*f == '4' && p + 4 <= end) {
      std::snprintf(buf, sizeof buf, " %d", Le32(p));
      p += 4;
    } else if (*f == '1' && p < end) {
      std::snprintf(buf, sizeof buf, " %d", *p++);
    } else if (*f == 'f' && p + 4 <= end) {
      float v;
      std::memcpy(&v, p, 4);
      std::snprintf(buf, sizeof buf, " %g", v);
      p += 4;
    } else if (*f == 'x') {
      ++p;
    } else if (*f == 's') {
      // The text may fill the payload without a terminator, so the search stops at the end. It
      // goes straight to the line because it can be longer than buf.
      const size_t n = strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
      *line += " " + std::string(reinterpret_cast<const char*>(p), n);
    }
    *line += buf;
  }
}

// Attribute changes: the target id, then width:count@offset=values per entry.
void Attributes(std::string* line, const uint8_t* p, const uint8_t* end) {
  char buf[48];
  std::snprintf(buf, sizeof buf, " %d", Le32(p));
  *line += buf;
  // The entry count is the byte after the four-byte id; the entries start at byte 5.
  const int entries = p[4];
  p += 5;
  for (int e = 0; e < entries && p + 4 <= end; ++e) {
    const int width = p[0], count = p[1];
    // The offset is stored low byte first: bytes 12 and 1 give 12 + 256 = 268, printed with width
    // 2 as "2@268=".
    const int offset = p[2] | p[3] << 8;
    p += 4;
    std::snprintf(buf, sizeof buf, " %d@%d=", width, offset);
    *line += buf;
    for (int i = 0; i < count && p + width <= end; ++i, p += width) {
      // Narrow values are sign-extended, so a byte 0xD8 prints as -40.
      int32_t v = width == 1 ? static_cast<int8_t>(p[0]) : width == 2 ? static_cast<int16_t>(p[0] | p[1] << 8) : Le32(p);
      std::snprintf(buf, sizeof buf, i ? ",%d" : "%d", v);
      *line += buf;
    }
  }
}

}  // namespace

// An empty result tells PrintRequest to print no line, which keeps these three request types out
// of the output.
std::string RequestLine(const cm_Command* cmd, const uint8_t* attached, int length) {
  const uint8_t type = cmd->Type;
  if (type == cmdt_NOP || type == cmdt_SYNC || type == cmdt_CONTINUATION) return "";
  const uint8_t* data = cmd->Data;
  const uint8_t* end = data + sizeof cmd->Data;
  std::string line;
  if (type == cmdt_CHANGE_ATTRIBUTE || type == cmdt_SET_ATTRIBUTE) {
    line = type == cmdt_CHANGE_ATTRIBUTE ? "ChangeAttribute" : "SetAttribute";
    Attributes(&line, data, end);
    return line;
  }
  if (type == cmdt_ALLOC_HE) {
    // The activity's type and person from its creation record.
    line = "AllocHE";
    // The details come from the attached block, not from the payload. If it is absent or too
    // short, the bare name is printed.
    if (attached && length >= CM_HANDLUNG_INFO) {
      char buf[48];
      std::snprintf(buf, sizeof buf, " %d %d", attached[CM_HI_TYPE], Le32(attached + CM_HI_PERSON));
      line += buf;
    }
    return line;
  }
  for (const Layout& l : kLayouts) {
    if (l.type != type) continue;
    line = l.name;
    Fields(&line, data, end, l.fields);
    return line;
  }
  // A type without a layout still leaves a line with its number, so the request shows in the
  // output.
  return "type" + std::to_string(type);
}

}  // namespace probe
