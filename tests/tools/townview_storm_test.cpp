// townview in a storm: heavy rain all day with thunder and a lightning flash
// at a fixed tick matches the golden picture town_storm.png within the
// viewer goldens' tolerance, and the flash lightens the picture against the
// same frame without it. ZARNE_UPDATE_GOLDEN=1 writes the picture there
// (then look at it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "png_io.h"
#include "zt_paths.h"

namespace {

constexpr int kTolerance = 12;
constexpr double kShare = 0.005;

// Runs the storm script with the options; the picture it captured.
bool Storm(const std::string& options, png_Image* out, std::string* why) {
  const std::string script = zt_TestData("/view/town_storm.txt");
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 XDG_RUNTIME_DIR=. XDG_CONFIG_HOME=. ZARNE_INPUT_SCRIPT=" + script +
                          " " + zt_Tool("townview") + " " + options + " > townview.out 2> townview.err";
  if (std::system(cmd.c_str()) != 0) {
    std::ifstream in("townview.err");
    *why = "townview failed: " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return false;
  }
  return png_Read("town_storm.png", out, why);
}

double Brightness(const png_Image& img) {
  double sum = 0;
  for (uint32_t px : img.argb) sum += ((px >> 16) & 255) + ((px >> 8) & 255) + (px & 255);
  return img.argb.empty() ? 0 : sum / (3.0 * static_cast<double>(img.argb.size()));
}

}  // namespace

TEST(TownviewStorm, MatchesItsGoldenPictureAndTheFlashLightensIt) {
  png_Image got, dark;
  std::string why;
  ASSERT_TRUE(Storm("--weather 1000,1 --flash 255", &got, &why)) << why;
  const std::string golden = zt_TestData("/golden/town_storm.png");
  const char* update = std::getenv("ZARNE_UPDATE_GOLDEN");
  if (update && *update && std::string(update) != "0") {
    ASSERT_TRUE(png_Write(golden, got, &why)) << why;
  } else {
    png_Image want;
    ASSERT_TRUE(png_Read(golden, &want, &why)) << why << " (ZARNE_UPDATE_GOLDEN=1 writes it)";
    int differing = 0;
    EXPECT_TRUE(png_Compare(got, want, kTolerance, &differing)) << got.w << "x" << got.h;
    EXPECT_LE(differing, static_cast<int>(kShare * got.w * got.h)) << "pixels off: " << differing;
  }
  ASSERT_TRUE(Storm("--weather 1000,1", &dark, &why)) << why;
  EXPECT_GT(Brightness(got), Brightness(dark) + 10.0);
}
