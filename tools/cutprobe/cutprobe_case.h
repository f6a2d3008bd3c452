// cutprobe's case files and the lines it prints for the requests it sees.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct cm_Command;

namespace probe {

enum : int { kMaxPersons = 64 };

struct CasePerson {
  bool used = false;
  int kind = 2;
  int sex = 0;
  float health = 100.0f;  // grown health
  int32_t health_mod = 0;
  float attr[5] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  int jail = 0;
  std::string first, family;
};

// What a case file holds (see cutprobe.cpp for the format).
struct Case {
  int type = -1;
  int hour = 10, minute = 0;
  int flags = 0;
  int32_t seed = 0;
  int master = -1;  // person slot, -1: the scan chooses
  int32_t place = -1;
  int town = -1;    // person slot of the town itself, -1 none
  std::vector<int> participants;  // person slots, -1 empty
  CasePerson persons[kMaxPersons];
  struct Office {
    int id, holder, status, setter;
  };
  std::vector<Office> offices;
  struct Param {
    int offset, width;
    int32_t value;
  };
  std::vector<Param> params;
  // Decisions a participant gives: (slot, round) -> ints from the record's
  // type data on; round -1 stands for every round.
  std::map<std::pair<int, int>, std::vector<int32_t>> answers;
  // Stand-in answers: (name, slot) -> value; slot -1 for those without a person.
  std::map<std::pair<std::string, int>, int32_t> standins;
};

// false with a reason (file and line) when the case cannot be read.
bool ReadCase(const std::string& path, Case* out, std::string* why);

// Person ids of the case's slots.
constexpr int32_t kFirstId = 5001;
inline int32_t IdOf(int slot) { return slot < 0 ? -1 : kFirstId + slot; }

// The line for one request ("" for the transport's own records).
std::string RequestLine(const cm_Command* cmd, const uint8_t* attached, int length);

}  // namespace probe
