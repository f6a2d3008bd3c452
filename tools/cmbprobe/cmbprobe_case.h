// cmbprobe's case files: the model of one combat and the human side's script.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct cm_Command;

namespace cmbcase {

enum : int { kMaxPersons = 64, kMaxBuildings = 16, kMaxCarts = 3, kSide = 16 };
constexpr int32_t kFirstId = 5001;
inline int32_t IdOf(int slot) { return slot < 0 ? -1 : kFirstId + slot; }

struct Weapon {
  int prot;
  int32_t ammo;  // the object's count
};

struct Person {
  bool used = false;
  int kind = 2;
  int sex = 0;
  int age = 30;
  float health = 100.0f;  // grown health
  int32_t health_mod = 0;
  int talent[5] = {126, 126, 126, 126, 126};  // talent 3 is the fighting skill
  int loss = 0;           // the weapon-loss counter
  int work = -1;          // workplace: a case building, -1 none
  std::string first, family;
  std::vector<Weapon> weapons;  // inventory order
};

struct Building {
  bool used = false;
  int prot = 0;
  int owner = -1;  // person slot
};

struct Cart {
  bool used = false;
  int prot = 308;
  int holder = -1;  // case building that holds it
  std::vector<std::pair<int, int32_t>> goods;  // prototype, count
};

// A scripted order of the human side, given once the fight has run `tick`
// time-base ticks.
struct Order {
  int32_t tick = 0;
  int fighter = -1;  // person slot
  std::string what;  // attack, cell, bomb, pot, move, retreat, hold, escape, conquer, goods, giveup
  int target = -1;   // attack: person slot
  int x = 0, y = 0;  // cell
  int line = 0;
};

// A button of a screen to press: the n-th visible, enabled object with that
// id (handle order), of a form whose name contains `form` (any when empty).
struct Press {
  int id = 0;
  int nth = 0;
  std::string form;
};

struct Case {
  int flags = -1;        // combat flags (record byte 124)
  int cut_flags = 0x02;  // the cutscene record's flags
  int hour = 10, minute = 0;
  int32_t seed = 0;
  int master = -1;       // person slot of the record's master, -1 the offense leader
  int town = -1;         // person slot of the town itself
  int offense = -1, defense = -1;  // leaders' slots
  int target = -1, base = -1;      // case buildings
  int escort = 0;
  std::vector<int> fighters[2];    // [0] defense, [1] offense: person slots
  Person persons[kMaxPersons];
  Building buildings[kMaxBuildings];
  Cart carts[kMaxCarts];
  std::vector<Order> orders;       // in file order
  std::vector<Press> presses;      // in file order
  std::vector<std::string> autopress;  // forms whose first button is pressed after those
};

// false with a reason (file and line) when the case cannot be read.
bool ReadCase(const std::string& path, Case* out, std::string* why);

// The printed line of a combat request ("" when it is none of combat's own:
// the caller prints those its own way).
std::string CombatRequestLine(const cm_Command* cmd);

}  // namespace cmbcase
