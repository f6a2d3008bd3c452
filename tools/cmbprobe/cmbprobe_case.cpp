// cmbprobe's case reader and the printed form of combat's requests.
#include "cmbprobe_case.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cm.h"
#include "cm_types.h"

namespace cmbcase {

namespace {

// Reads a text file of "key = value" lines into a Case, and turns combat command requests into
// one-line text. ReadCase strips comments and blanks from each line and hands the key and value to
// Apply, which fills one field or passes the work to a helper for orders, persons or slot lists.
// The helpers answer with a bool, so the first value that does not parse ends the read with the
// file and line in the reason. References between persons, buildings, carts and orders are checked
// after the last line, which lets a case name things before it defines them. CombatRequestLine is
// independent of this: it decodes a command's bytes at fixed offsets through Le32, Text and Entry.
std::string Trim(const std::string& s) {
  // The '\r' counts as blank so that a file with CRLF line ends reads the same as one with plain
  // newlines.
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Unlike Words, this keeps empty parts between separators: "person..age" gives three parts, and
// the empty middle one is later refused by Int.
std::vector<std::string> Dotted(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string part;
  while (std::getline(in, part, '.')) out.push_back(part);
  return out;
}

bool Int(const std::string& s, int32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 takes decimal, 0x hex and leading-zero octal, so "0x10" is 16 and "010" is 8. A number
  // too long for 64 bits comes back clamped, which the 32-bit range test below still refuses.
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}
// Parses into a local first, so a number outside lo..hi leaves the caller's default in place.
bool Int(const std::string& s, int* out, int lo, int hi) {
  int32_t v;
  if (!Int(s, &v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool Float(const std::string& s, float* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtof(s.c_str(), &end);
  return *end == '\0';
}

// An empty value is accepted and gives an empty list; a second line for the same side replaces the
// first, because the list is cleared here.
bool Slots(const std::string& s, std::vector<int>* out) {
  out->clear();
  for (const std::string& w : Words(s)) {
    int v;
    if (!Int(w, &v, 0, kMaxPersons - 1)) return false;
    out->push_back(v);
  }
  return out->size() <= kSide;
}

bool CombatKind(const std::string& value, int* flags) {
  const std::vector<std::string> w = Words(value);
  if (w.empty()) return false;
  if (w[0] == "raid") *flags = 0x02;
  else if (w[0] == "ambush") *flags = 0x01;
  else if (w[0] == "patrol") *flags = 0x04;
  else return false;
  // "town" goes with an ambush alone: "ambush town" gives 0x01 | 0x08 = 0x09, while "raid town"
  // falls to the size test and is refused.
  if (w.size() == 2 && w[1] == "town" && *flags == 0x01) *flags |= 0x08;
  else if (w.size() != 1) return false;
  return true;
}

bool ParseOrder(const std::string& value, Order* o) {
  const std::vector<std::string> w = Words(value);
  if (w.size() < 3 || !Int(w[0], &o->tick) || o->tick < 0 || !Int(w[1], &o->fighter, 0, kMaxPersons - 1)) return false;
  o->what = w[2];
  // The size test above keeps this subtraction from wrapping. "120 3 attack 7" has four words, so
  // args is 1: tick 120, fighter 3, target 7.
  const size_t args = w.size() - 3;
  if (o->what == "attack") return args == 1 && Int(w[3], &o->target, 0, kMaxPersons - 1);
  if (o->what == "cell" || o->what == "bomb" || o->what == "pot" || o->what == "move")
    return args == 2 && Int(w[3], &o->x, 0, 4095) && Int(w[4], &o->y, 0, 4095);
  if (o->what == "retreat" || o->what == "hold" || o->what == "escape" || o->what == "conquer" ||
      o->what == "goods" || o->what == "giveup")
    return args == 0;
  return false;
}

bool ApplyPerson(Person* p, const std::string& f, const std::string& value) {
  const std::vector<std::string> w = Words(value);
  if (f == "sex") return Int(value, &p->sex, 0, 1);
  if (f == "age") return Int(value, &p->age, 0, 200);
  // Writes the same element as the fourth number of "talents", so when a person has both lines the
  // later one wins.
  if (f == "skill") return Int(value, &p->talent[3], 0, 252);
  if (f == "loss") return Int(value, &p->loss, 0, 255);
  if (f == "work") return Int(value, &p->work, -1, kMaxBuildings - 1);
  if (f == "health") {
    if (w.empty() || w.size() > 2 || !Float(w[0], &p->health)) return false;
    // A single number clears an earlier modifier; "80 -5" sets health 80 and modifier -5.
    p->health_mod = 0;
    return w.size() == 1 || Int(w[1], &p->health_mod);
  }
  if (f == "talents") {
    if (w.size() != 5) return false;
    for (int i = 0; i < 5; ++i)
      if (!Int(w[i], &p->talent[i], 0, 252)) return false;
    return true;
  }
  if (f == "name") {
    if (w.size() != 2) return false;
    p->first = w[0];
    p->family = w[1];
    return true;
  }
  if (f == "weapon") {
    // The count starts at 1 and stays so when the line gives just the prototype. Each weapon line
    // appends, so the lines' order becomes the inventory order.
    Weapon k{0, 1};
    if (w.empty() || w.size() > 2 || !Int(w[0], &k.prot, 1, 730) || (w.size() == 2 && !Int(w[1], &k.ammo)))
      return false;
    p->weapons.push_back(k);
    return true;
  }
  return false;
}

// One "key = value" line; false when the key or its value is not understood.
bool Apply(Case* c, const std::string& key, const std::string& value, int line) {
  // The key is not empty here, since ReadCase refuses that first, so the k[0] tests below always
  // have a part to look at.
  const std::vector<std::string> k = Dotted(key);
  const std::vector<std::string> w = Words(value);
  if (key == "combat") return CombatKind(value, &c->flags);
  // Sets the same field as "combat", as a raw number; the later of the two lines counts.
  if (key == "flags") return Int(value, &c->flags, 0, 0xFF);
  if (key == "cutflags") return Int(value, &c->cut_flags, 0, 0xFF);
  if (key == "seed") return Int(value, &c->seed);
  if (key == "master") return Int(value, &c->master, -1, kMaxPersons - 1);
  if (key == "town") return Int(value, &c->town, -1, kMaxPersons - 1);
  if (key == "offense") return Int(value, &c->offense, 0, kMaxPersons - 1);
  if (key == "defense") return Int(value, &c->defense, 0, kMaxPersons - 1);
  if (key == "target") return Int(value, &c->target, -1, kMaxBuildings - 1);
  if (key == "base") return Int(value, &c->base, -1, kMaxBuildings - 1);
  if (key == "escort") return Int(value, &c->escort, 0, 3);
  if (key == "offense.fighters") return Slots(value, &c->fighters[1]);
  if (key == "defense.fighters") return Slots(value, &c->fighters[0]);
  if (key == "at")
    return std::sscanf(value.c_str(), "%d:%d", &c->hour, &c->minute) == 2 && c->hour >= 0 && c->hour < 24 &&
           c->minute >= 0 && c->minute < 60;
  if (key == "order") {
    Order o;
    o.line = line;
    if (!ParseOrder(value, &o)) return false;
    c->orders.push_back(o);
    return true;
  }
  if (key == "press") {
    Press p;
    if (w.empty() || w.size() > 3 || !Int(w[0], &p.id, 0, INT32_MAX) || (w.size() >= 2 && !Int(w[1], &p.nth, 0, 99)))
      return false;
    if (w.size() == 3) p.form = w[2];
    c->presses.push_back(p);
    return true;
  }
  if (key == "autopress") {
    if (w.size() != 1) return false;
    c->autopress.push_back(w[0]);
    return true;
  }
  if (k[0] == "person" && (k.size() == 2 || k.size() == 3)) {
    int slot;
    if (!Int(k[1], &slot, 0, kMaxPersons - 1)) return false;
    Person& p = c->persons[slot];
    // The assignment in the condition is meant: the person counts as present once its kind has
    // parsed. A "person.3.age" line alone fills the field but leaves used false, so references to
    // slot 3 are still refused at the end.
    if (k.size() == 2) return Int(value, &p.kind, 0, 255) && (p.used = true);
    return ApplyPerson(&p, k[2], value);
  }
  if (k[0] == "building" && k.size() == 2) {
    int b;
    if (!Int(k[1], &b, 0, kMaxBuildings - 1) || w.size() != 2) return false;
    Building& g = c->buildings[b];
    g.used = true;
    return Int(w[0], &g.prot, 1, 71) && Int(w[1], &g.owner, 0, kMaxPersons - 1);
  }
  if (k[0] == "cart" && (k.size() == 2 || k.size() == 3)) {
    int n;
    if (!Int(k[1], &n, 0, kMaxCarts - 1)) return false;
    Cart& cart = c->carts[n];
    if (k.size() == 2) {
      cart.used = true;
      return w.size() == 2 && Int(w[0], &cart.prot, 308, 310) && Int(w[1], &cart.holder, 0, kMaxBuildings - 1);
    }
    // Goods come as prototype and count pairs, so an odd number of words is refused: "5 10 7 2" is
    // ten of 5 and two of 7. A repeated goods line replaces the list.
    if (k[2] != "goods" || w.empty() || w.size() % 2) return false;
    cart.goods.clear();
    for (size_t i = 0; i < w.size(); i += 2) {
      int prot;
      int32_t count;
      if (!Int(w[i], &prot, 1, 730) || !Int(w[i + 1], &count) || count <= 0) return false;
      cart.goods.push_back({prot, count});
    }
    return true;
  }
  return false;
}

}  // namespace

bool ReadCase(const std::string& path, Case* out, std::string* why) {
  std::ifstream in(path);
  // The comma expression stores the reason and then yields false; the other failures here return
  // the same way.
  if (!in) return *why = path + ": cannot be read", false;
  *out = Case{};
  std::string line;
  // The count advances in the loop header, so skipped blank and comment lines are counted too and
  // the reported number matches the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // The cut comes before the search for '=', so no value can contain a '#'.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    // Just the first '=' splits the line; later ones stay in the value. Without one the key stays
    // empty and the line is refused.
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? "" : Trim(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    if (key.empty() || !Apply(out, key, value, number))
      return *why = path + ":" + std::to_string(number) + ": not understood: " + line, false;
  }
  // The two tests treat a negative slot differently: for a person it fails, for a building it
  // passes as "none". Optional person slots are therefore guarded with s >= 0 below.
  auto person = [&](int s) { return s >= 0 && out->persons[s].used; };
  auto building = [&](int b) { return b < 0 || out->buildings[b].used; };
  // The flags start at -1 and both keys that set them store non-negative values, so a negative
  // value here means neither key was given.
  if (out->flags < 0) return *why = path + ": no combat kind", false;
  if (!person(out->offense) || !person(out->defense)) return *why = path + ": the leaders must be persons", false;
  for (const std::vector<int>& side : out->fighters)
    for (int s : side)
      if (!person(s)) return *why = path + ": fighter " + std::to_string(s) + " is no person", false;
  for (int s : {out->master, out->town})
    if (s >= 0 && !person(s)) return *why = path + ": slot " + std::to_string(s) + " is no person", false;
  if (!building(out->target) || !building(out->base)) return *why = path + ": target or base is no building", false;
  for (int s = 0; s < kMaxPersons; ++s)
    if (out->persons[s].used && !building(out->persons[s].work))
      return *why = path + ": the workplace of " + std::to_string(s) + " is no building", false;
  for (const Building& g : out->buildings)
    if (g.used && !person(g.owner)) return *why = path + ": a building's owner is no person", false;
  // A cart needs a real holder, so the negative case is refused here instead of going through
  // building(), which would let it pass.
  for (const Cart& c : out->carts)
    if (c.used && (c.holder < 0 || !out->buildings[c.holder].used))
      return *why = path + ": a cart's holder is no building", false;
  // Orders carry their own line number, so this reason can point at the line even though the check
  // runs after reading.
  for (const Order& o : out->orders)
    if (!person(o.fighter) || (o.what == "attack" && !person(o.target)))
      return *why = path + ":" + std::to_string(o.line) + ": the order names no person", false;
  return true;
}

// ---- requests ---------------------------------------------------------------

namespace {

// Assembles the value byte by byte, lowest first, so it works at unaligned offsets and on any host
// byte order. The widening to unsigned keeps the shift by 24 out of the sign bit; 2A 01 00 00
// gives 298, and four FF bytes give -1.
int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The length is bounded by the field's width, so a text that fills its field with no terminating
// zero is read without running past it.
std::string Text(const uint8_t* p, size_t max) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), max));
}

// An order entry: fighter, kind and what the kind keeps.
std::string Entry(const uint8_t* e) {
  char buf[96];
  // The kind byte decides how the bytes from offset 16 are read: not at all for 0, as a text of up
  // to 16 bytes for 4 and 6, otherwise as three integers.
  const int kind = e[4];
  if (kind == 0)
    std::snprintf(buf, sizeof buf, "%d 0", Le32(e));
  else if (kind == 4 || kind == 6)
    std::snprintf(buf, sizeof buf, "%d %d %s", Le32(e), kind, Text(e + 16, 16).c_str());
  else
    std::snprintf(buf, sizeof buf, "%d %d %d %d %d", Le32(e), kind, Le32(e + 16), Le32(e + 20), Le32(e + 24));
  return buf;
}

}  // namespace

// The offsets used here are the wire layout of each command, so a change to a command's fields
// must be followed here. An empty result tells the caller to print the request itself.
std::string CombatRequestLine(const cm_Command* cmd) {
  const uint8_t* d = cmd->Data;
  char buf[160];
  switch (cmd->Type) {
    case cmdt_KAMPF_SET_FIGHTER:
    case cmdt_KAMPF_UPDATE_FIGHTER:
      std::snprintf(buf, sizeof buf, "%s %d %s", cmd->Type == cmdt_KAMPF_SET_FIGHTER ? "KampfSetFighter" : "KampfUpdateFighter",
                    Le32(d), Entry(d + 4).c_str());
      return buf;
    case cmdt_KAMPF_HIT:
      std::snprintf(buf, sizeof buf, "KampfHit %d %d %d", Le32(d), Le32(d + 4), Le32(d + 8));
      return buf;
    case cmdt_KAMPF_AKTION: {
      // Positions and angles are left out: they follow the animations.
      const uint8_t* e = d + 37;
      // The order is a single byte, and it decides whether the line gets its second half: order 2
      // alone adds target, hit, damage and hp, read from offsets relative to e.
      const int order = d[4];
      std::snprintf(buf, sizeof buf, "KampfAktion %d %d %d %d", order, Le32(e), Le32(d + 17), Le32(d + 33));
      std::string line = buf;
      if (order == 2) {
        std::snprintf(buf, sizeof buf, " target %d hit %d damage %d hp %d", Le32(e + 16), Le32(e + 32), Le32(e + 36),
                      Le32(e + 40));
        line += buf;
      }
      return line;
    }
    case cmdt_KAMPF_MOVE:
      std::snprintf(buf, sizeof buf, "KampfMove %s %d %d", Text(d, 24).c_str(), Le32(d + 24), Le32(d + 28));
      return buf;
    case cmdt_SELL_OBJEKT:
      // The third value is an unsigned 16-bit field, low byte first: bytes 36 01 (hex) print as
      // 310. The fields after it start at odd offsets, which Le32 can read.
      std::snprintf(buf, sizeof buf, "SellObjekt %d %d %d %d %d", Le32(d), Le32(d + 4), d[8] | d[9] << 8, Le32(d + 15),
                    Le32(d + 19));
      return buf;
    case cmdt_ADD_CUTSCENE:
      return "AddCutscene";
    default:
      return "";
  }
}

}  // namespace cmbcase
