// chrprobe walk on the sample data: the person goes from the market through
// the cottage's door into its interior, to the waiting place there and back
// out through the interior's gate; a figure pulls a cart to the road out;
// animals spawn at doors and their places and wander. The lines it prints
// are checked in their order, and a second run prints the same.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zt_paths.h"

namespace {

struct Line {
  std::string kind, name;
  std::vector<std::string> rest;
  std::string text;
};

struct Output {
  int code = -1;
  std::vector<Line> lines;
  std::string all;
};

Output Probe() {
  Output r;
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + zt_Tool("chrprobe") + " walk > chrprobe.out 2> chrprobe.err";
  const int status = std::system(cmd.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in("chrprobe.out");
  for (std::string text; std::getline(in, text);) {
    r.all += text + "\n";
    std::istringstream words(text);
    Line l;
    l.text = text;
    words >> l.kind >> l.name;
    for (std::string w; words >> w;) l.rest.push_back(w);
    r.lines.push_back(l);
  }
  return r;
}

// The index of the first line from `from` on of that kind and name, or -1.
int Find(const Output& r, size_t from, const std::string& kind, const std::string& name) {
  for (size_t i = from; i < r.lines.size(); ++i)
    if (r.lines[i].kind == kind && r.lines[i].name == name) return static_cast<int>(i);
  return -1;
}

bool Near(const Line& l, float x, float z, float tolerance) {
  if (l.rest.size() < 2) return false;
  return std::fabs(std::stof(l.rest[0]) - x) <= tolerance && std::fabs(std::stof(l.rest[1]) - z) <= tolerance;
}

const Output& Walk() {
  static const Output r = Probe();
  return r;
}

}  // namespace

// Into the cottage and out again: the walk to its door (the first door of the
// town, turned with the house), the gate into universe 1, the walk to the
// waiting place inside (on its exact point), the walk to the interior's gate
// and the gate back into the town.
TEST(ChrProbe, PersonWalksThroughTheGateAndBack) {
  const Output& r = Walk();
  ASSERT_EQ(r.code, 0) << r.all;
  const int door = Find(r, 0, "arrived", "sp_1001");
  ASSERT_GE(door, 0) << r.all;
  EXPECT_TRUE(Near(r.lines[door], -1500.0f - 400.0f * std::sin(-0.3f), -400.0f * std::cos(0.3f), 30.0f))
      << r.lines[door].text;
  const int in = Find(r, door, "gate", "sp_1001");
  ASSERT_GE(in, 0) << r.all;
  EXPECT_EQ(r.lines[in].rest, std::vector<std::string>{"1"});
  const int wait = Find(r, in, "arrived", "sp_1001");
  ASSERT_GE(wait, 0) << r.all;
  EXPECT_TRUE(Near(r.lines[wait], 150.0f, 0.0f, 2.0f)) << r.lines[wait].text;
  const int gate = Find(r, wait + 1, "arrived", "sp_1001");
  ASSERT_GE(gate, 0) << r.all;
  EXPECT_TRUE(Near(r.lines[gate], 250.0f, 350.0f, 40.0f)) << r.lines[gate].text;
  const int out = Find(r, gate, "gate", "sp_1001");
  ASSERT_GE(out, 0) << r.all;
  EXPECT_EQ(r.lines[out].rest, std::vector<std::string>{"0"});
  // The only report is the gate's on its way to the town, which has no room.
  for (const Line& l : r.lines) {
    if (l.kind == "report") {
      EXPECT_EQ(l.text, "report ch_UseGate: room_id == ID_NONE");
    }
  }
}

// Footsteps play only for the person inside the interior the view follows
// (not in the town), at most as often as the walk's step frames, and each is
// a sample of the footstep bank.
TEST(ChrProbe, FootstepsInsideFromTheBank) {
  const Output& r = Walk();
  ASSERT_EQ(r.code, 0);
  const int in = Find(r, 0, "gate", "sp_1001"), out = in < 0 ? -1 : Find(r, in + 1, "gate", "sp_1001");
  ASSERT_GT(out, in);
  int steps = 0;
  for (size_t i = 0; i < r.lines.size(); ++i) {
    const Line& l = r.lines[i];
    if (l.kind != "step") continue;
    ++steps;
    EXPECT_TRUE(static_cast<int>(i) > in && static_cast<int>(i) < out) << "a step in the town: line " << i;
    EXPECT_EQ(l.text, "step normal_s") << "no floor inside: the step sample, found in the bank";
  }
  EXPECT_GE(steps, 8);
}

// The cart figure reaches the road out with its cart 70 behind it; animals
// come out of a door (dog or cat) and at their places (cow, sheep, pig,
// horse), and walk near where they came.
TEST(ChrProbe, CartArrivesAndAnimalsWanderNearHome) {
  const Output& r = Walk();
  ASSERT_EQ(r.code, 0);
  const int cart = Find(r, 0, "arrived", "arbeiter_KARREN");
  ASSERT_GE(cart, 0) << r.all;
  EXPECT_TRUE(Near(r.lines[cart], 0.0f, -1300.0f, 50.0f)) << r.lines[cart].text;
  const int gap = Find(r, 0, "cart", "arbeiter_KARREN");
  ASSERT_GE(gap, 0);
  EXPECT_NEAR(std::stof(r.lines[gap].rest.at(0)), 70.0f, 0.2f);

  const std::map<std::string, bool> at_door = {{"hund_HUND", true},        {"katze_KATZE", true},
                                               {"kuh_KUH", false},          {"schaf_SCHAF", false},
                                               {"schwein_SCHWEIN", false},  {"pferd_PFERD", false}};
  // Animals of one kind share their name: a walk ends near the home of one of them.
  std::map<std::string, std::vector<std::pair<float, float>>> home;
  int door_kinds = 0, place_kinds = 0, walks = 0;
  for (const Line& l : r.lines) {
    const auto kind = at_door.find(l.name);
    if (kind == at_door.end()) continue;
    if (l.kind == "spawn") {
      home[l.name].push_back({std::stof(l.rest.at(0)), std::stof(l.rest.at(1))});
      (kind->second ? door_kinds : place_kinds)++;
    } else if (l.kind == "arrived") {
      ++walks;
      ASSERT_TRUE(home.count(l.name));
      // Walks go to cells 4 before to 5 after the home cell on each axis.
      bool near = false;
      for (const auto& h : home[l.name]) near = near || Near(l, h.first, h.second, 6 * 48.0f);
      EXPECT_TRUE(near) << l.text;
    }
  }
  EXPECT_GE(door_kinds, 1);
  EXPECT_GE(place_kinds, 1);
  EXPECT_GE(walks, 3);
}

// The run draws from a seeded generator on a manual clock: a second run
// prints the same lines.
TEST(ChrProbe, SameLinesEveryRun) {
  const Output& first = Walk();
  const Output again = Probe();
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.all, first.all);
}
