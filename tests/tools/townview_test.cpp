// townview plays the town view's picture scripts on the sample town and
// writes the frames they capture; each matches its golden picture in
// tests/data/golden within the viewer's tolerance. ZARNE_UPDATE_GOLDEN=1
// writes the pictures there instead (look at them before committing).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "png_io.h"
#include "zt_paths.h"

namespace {

constexpr int kTolerance = 12;
constexpr double kShare = 0.005;

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the script (which captures NAME.png) in this folder, with the
// program's settings and lock kept here.
int RunScript(const std::string& name) {
  std::remove((name + ".png").c_str());
  const std::string cmd = "XDG_RUNTIME_DIR=$PWD XDG_CONFIG_HOME=$PWD ASAN_OPTIONS=detect_leaks=0 " +
                          std::string("ZARNE_INPUT_SCRIPT=") + zt_TestData("/view/") + name + ".txt " +
                          zt_Tool("townview") + " > townview.out 2> townview.err";
  return std::system(cmd.c_str());
}

void ExpectGolden(const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_EQ(RunScript(name), 0) << ReadFile("townview.err") << ReadFile("townview.out");
  png_Image got, want;
  std::string err;
  ASSERT_TRUE(png_Read(name + ".png", &got, &err)) << err;
  const std::string golden = zt_TestData("/golden/") + name + ".png";
  const char* update = std::getenv("ZARNE_UPDATE_GOLDEN");
  if (update && *update && std::string(update) != "0") {
    EXPECT_TRUE(png_Write(golden, got, &err)) << err;
    return;
  }
  ASSERT_TRUE(png_Read(golden, &want, &err)) << err << " (ZARNE_UPDATE_GOLDEN=1 writes it)";
  int differing = 0;
  EXPECT_TRUE(png_Compare(got, want, kTolerance, &differing)) << got.w << "x" << got.h;
  EXPECT_LE(differing, static_cast<int>(kShare * got.w * got.h)) << "pixels off: " << differing;
}

}  // namespace

// Round 5 at 9:45 in the open town: the status bar with the coat of arms
// and its name, the smithy picked and its building panel.
TEST(Townview, TownHudMatchesItsGoldenPicture) { ExpectGolden("town_hud"); }

// Inside the smithy: its plan, the player bar of its three workers with
// the first one picked, its portrait on the cursor.
TEST(Townview, WorkshopBarMatchesItsGoldenPicture) { ExpectGolden("workshop_bar"); }
