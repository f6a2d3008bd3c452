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

// The townview options of a script's "# options ..." line, "" without one.
std::string ScriptOptions(const std::string& script) {
  std::ifstream in(script);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("# options ", 0) == 0) return line.substr(10);
  return "";
}

// Runs the script (which captures NAME.png) in this folder, with the
// program's settings and lock kept here, with its own options or the given
// ones in their place.
int RunScript(const std::string& name, const char* options = nullptr) {
  std::remove((name + ".png").c_str());
  const std::string script = zt_TestData("/view/") + name + ".txt";
  const std::string cmd = "XDG_RUNTIME_DIR=$PWD XDG_CONFIG_HOME=$PWD ASAN_OPTIONS=detect_leaks=0 " +
                          std::string("ZARNE_INPUT_SCRIPT=") + script + " " + zt_Tool("townview") + " " +
                          (options ? std::string(options) : ScriptOptions(script)) +
                          " > townview.out 2> townview.err";
  return std::system(cmd.c_str());
}

// The picture the script captured, run with the options (null: its own).
void Capture(const std::string& name, png_Image* got, const char* options = nullptr) {
  ASSERT_EQ(RunScript(name, options), 0) << ReadFile("townview.err") << ReadFile("townview.out");
  std::string err;
  ASSERT_TRUE(png_Read(name + ".png", got, &err)) << err;
}

void ExpectGolden(const std::string& name, png_Image* captured = nullptr) {
  SCOPED_TRACE(name);
  png_Image got, want;
  ASSERT_NO_FATAL_FAILURE(Capture(name, &got));
  if (captured) *captured = got;
  std::string err;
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

// Summer noon with banners on the dynasties' buildings, a comment in a
// speech bubble, the labels under Ctrl and the status line.
TEST(Townview, DressedTownMatchesItsGoldenPicture) { ExpectGolden("town_dressed"); }

namespace {

double Brightness(const png_Image& img) {
  double sum = 0;
  for (uint32_t px : img.argb) sum += ((px >> 16) & 255) + ((px >> 8) & 255) + (px & 255);
  return img.argb.empty() ? 0 : sum / (3.0 * static_cast<double>(img.argb.size()));
}

}  // namespace

// A storm with a lightning flash at a fixed tick; the flash lightens the
// picture against the same frame without it.
TEST(Townview, StormMatchesItsGoldenPictureAndTheFlashLightensIt) {
  png_Image flash, dark;
  ASSERT_NO_FATAL_FAILURE(ExpectGolden("town_storm", &flash));
  ASSERT_NO_FATAL_FAILURE(Capture("town_storm", &dark, "--weather 1000,1"));
  EXPECT_GT(Brightness(flash), Brightness(dark) + 10.0);
}
