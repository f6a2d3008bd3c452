// The viewer renders its scenes headless into PNG pictures that match the
// golden pictures in tests/data/golden within a small tolerance (llvmpipe
// versions may round a few edge pixels differently). A new golden picture
// is made by running the viewer with --out into that folder and checking
// the picture by eye, or by running the test with ZARNE_UPDATE_GOLDEN=1,
// which writes the pictures of the scenes it renders there (and checks by
// eye remain).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png_io.h"
#include "zt_paths.h"

namespace {

int RunViewer(const std::string& args) {
  // The GL driver keeps its allocations until the process ends.
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + zt_Tool("viewer") + " " + args + " 2> viewer.err";
  return std::system(cmd.c_str());
}

// At most this many pixels may differ by more than the tolerance.
constexpr int kTolerance = 12;
constexpr double kShare = 0.005;

std::string ReadErr() {
  std::ifstream in("viewer.err");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Renders with the arguments into NAME.png and compares it with the golden picture NAME.png.
png_Image ExpectGolden(const std::string& name, const std::string& args) {
  SCOPED_TRACE(name);
  const std::string out = name + ".png";
  png_Image got, want;
  EXPECT_EQ(RunViewer(args + " --out " + out), 0) << ReadErr();
  std::string err;
  if (!png_Read(out, &got, &err)) {
    ADD_FAILURE() << err;
    return got;
  }
  const std::string golden = zt_TestData("/golden/") + name + ".png";
  const char* update = std::getenv("ZARNE_UPDATE_GOLDEN");
  if (update && *update && std::string(update) != "0") {
    EXPECT_TRUE(png_Write(golden, got, &err)) << err;
    return got;
  }
  if (!png_Read(golden, &want, &err)) {
    ADD_FAILURE() << err << " (ZARNE_UPDATE_GOLDEN=1 writes it)";
    return got;
  }
  int differing = 0;
  EXPECT_TRUE(png_Compare(got, want, kTolerance, &differing)) << got.w << "x" << got.h;
  EXPECT_LE(differing, static_cast<int>(kShare * got.w * got.h)) << "pixels off: " << differing;
  return got;
}

}  // namespace

TEST(Viewer, ScenesMatchTheirGoldenPictures) {
  for (const char* scene : {"boxes", "point", "rlight", "plight", "slight", "mirror"})
    ExpectGolden(scene, std::string("--scene ") + scene);
}

// The sample scene file with its walking figure and opening door, at three
// times after the animations start: each matches its golden picture, and
// the three differ from each other (the time moves the poses).
TEST(Viewer, AnimatedSceneAtThreeTimes) {
  std::vector<png_Image> shots;
  for (int t : {0, 36, 72}) {
    png_Image got = ExpectGolden("anim_" + std::to_string(t), "--scene anim --time " + std::to_string(t));
    if (got.argb.empty()) return;
    shots.push_back(got);
  }
  for (size_t a = 0; a < shots.size(); ++a)
    for (size_t b = a + 1; b < shots.size(); ++b) {
      int differing = 0;
      ASSERT_TRUE(png_Compare(shots[a], shots[b], kTolerance, &differing));
      // More than the golden comparison lets pass.
      EXPECT_GT(differing, static_cast<int>(kShare * shots[a].w * shots[a].h)) << "times " << a << " and " << b << " show the same pose";
    }
}

// The sample town with its floor, water, ground shadows and sky, at noon
// and in the evening: each matches its golden picture (the viewer refuses
// a frame that drew no floor, water, shadow or sky), and the evening
// light changes the picture beyond what the golden comparison lets pass.
TEST(Viewer, TownAtNoonAndInTheEvening) {
  const png_Image day = ExpectGolden("town_day", "--scene town_day");
  const png_Image evening = ExpectGolden("town_evening", "--scene town_evening");
  if (day.argb.empty() || evening.argb.empty()) return;
  int differing = 0;
  ASSERT_TRUE(png_Compare(day, evening, kTolerance, &differing));
  EXPECT_GT(differing, static_cast<int>(kShare * day.w * day.h)) << "the evening looks like noon";
  // The evening is darker and warmer: less light over the whole picture,
  // and blue falls more than red.
  double sum[2][3] = {};
  for (int k = 0; k < 2; ++k)
    for (uint32_t p : (k ? evening : day).argb)
      for (int c = 0; c < 3; ++c) sum[k][c] += static_cast<double>((p >> (16 - 8 * c)) & 255);
  EXPECT_LT(sum[1][0] + sum[1][1] + sum[1][2], sum[0][0] + sum[0][1] + sum[0][2]);
  EXPECT_GT(sum[1][0] / sum[0][0], sum[1][2] / sum[0][2]);
}

// Pixels of two pictures of one size that differ by more than the tolerance.
int Differing(const png_Image& a, const png_Image& b) {
  int differing = 0;
  EXPECT_TRUE(png_Compare(a, b, kTolerance, &differing));
  return differing;
}

// The town with emitters, smoke, an explosion throwing up earth and the sun
// rays, seen against the sun once the rays have faded in; the town in rain
// and in snow. The weather changes the noon town beyond what the golden
// comparison lets pass; the same seed gives the same picture to the pixel,
// another seed places other drops.
TEST(Viewer, TownWithEffectsRainAndSnow) {
  const png_Image effects = ExpectGolden("town_effects", "--scene town_effects --seed 1 --time 600");
  const png_Image rain = ExpectGolden("town_rain", "--scene town_rain --seed 1 --time 200");
  const png_Image snow = ExpectGolden("town_snow", "--scene town_snow --seed 1 --time 200");
  if (effects.argb.empty() || rain.argb.empty() || snow.argb.empty()) return;
  const int pass = static_cast<int>(kShare * rain.w * rain.h);
  png_Image day, other;
  std::string err;
  ASSERT_EQ(RunViewer("--scene town_day --out day.png"), 0) << ReadErr();
  ASSERT_TRUE(png_Read("day.png", &day, &err)) << err;
  EXPECT_GT(Differing(day, rain), pass) << "no rain to be seen";
  EXPECT_GT(Differing(day, snow), pass) << "no snow to be seen";
  EXPECT_GT(Differing(rain, snow), pass) << "rain and snow look the same";
  ASSERT_EQ(RunViewer("--scene town_effects --seed 1 --time 600 --out effects_again.png"), 0) << ReadErr();
  ASSERT_TRUE(png_Read("effects_again.png", &other, &err)) << err;
  int differing = 0;
  ASSERT_TRUE(png_Compare(effects, other, 0, &differing));
  EXPECT_EQ(differing, 0) << "the same seed and time drew another picture";
  ASSERT_EQ(RunViewer("--scene town_rain --seed 2 --time 200 --out rain_2.png"), 0) << ReadErr();
  ASSERT_TRUE(png_Read("rain_2.png", &other, &err)) << err;
  EXPECT_GT(Differing(rain, other), pass) << "the seed did not move the drops";
}

// The town at noon with persons walking on the street before the smithy and
// up the road, a figure pulling a cart, a dog out of the smithy's door and a
// horse at its place: it matches its golden picture, and the pictures when
// the walks start and later differ from it beyond what the golden
// comparison lets pass (the characters walk).
TEST(Viewer, TownWithCharactersWalking) {
  const png_Image walk = ExpectGolden("town_walk", "--scene town_walk --seed 1 --time 600");
  if (walk.argb.empty()) return;
  const int pass = static_cast<int>(kShare * walk.w * walk.h);
  for (int t : {0, 900}) {
    SCOPED_TRACE(t);
    png_Image other;
    std::string err;
    const std::string out = "walk_" + std::to_string(t) + ".png";
    ASSERT_EQ(RunViewer("--scene town_walk --seed 1 --time " + std::to_string(t) + " --out " + out), 0) << ReadErr();
    ASSERT_TRUE(png_Read(out, &other, &err)) << err;
    EXPECT_GT(Differing(walk, other), pass) << "nobody walked";
  }
}

// The 2D scene: shape banks of the sample interface catalogue drawn normal,
// lit, dark, coloured, scaled, as text, clipped, tiled, animated and as an
// immediate translucent quad.
TEST(Viewer, ShapeSceneMatchesItsGoldenPicture) { ExpectGolden("shapes", "--scene shapes"); }

// The object commands' script on their test scene, run to its end before
// the frame: the house turned and in stone, the cart moved to the front, the
// group of two trees, the figure that hopped to the right and the figure of
// the house waving, seen from the view the last camera flight ended in. The
// scene alone looks otherwise beyond what the golden comparison lets pass.
TEST(Viewer, ObjectCommandsScriptOnItsScene) {
  const png_Image after =
      ExpectGolden("ecmd_objects", "--scene ecmd_test --script " + zt_TestData("/scripts/ecmd_objects.esc"));
  if (after.argb.empty()) return;
  std::ofstream("quiet.esc") << "void main() { Print(\"done\"); }\n";
  ASSERT_EQ(RunViewer("--scene ecmd_test --script quiet.esc --out quiet.png"), 0) << ReadErr();
  png_Image before;
  std::string err;
  ASSERT_TRUE(png_Read("quiet.png", &before, &err)) << err;
  EXPECT_GT(Differing(before, after), static_cast<int>(kShare * after.w * after.h)) << "the script changed nothing";
}

TEST(Viewer, RefusesWhatItCannotDo) {
  std::ofstream("quiet.esc") << "void main() { Print(\"done\"); }\n";
  std::ofstream("forever.esc") << "void main() { Sleep(-1); }\n";
  struct Case {
    const char* args;
    const char* why;
  };
  const Case cases[] = {
      {"--scene nothing --out x.png", "unknown scene"},
      {"--out", "option without its value"},
      {"--scene boxes", "no output named"},
      {"--scene boxes --out x.png --width 0", "no pixels"},
      {"--scene boxes --out x.png --height 12x", "not a number"},
      {"--scene boxes --out x.png --time -5", "negative time"},
      {"--scene boxes --out x.png --time 40", "a still scene has no animation time"},
      {"--scene shapes --out x.png --time 4", "the shapes scene has no time"},
      {"--scene boxes --out x.png --seed 4", "a scene without effects takes no seed"},
      {"--scene shapes --out x.png --seed 4", "the shapes scene takes no seed"},
      {"--scene town_rain --out x.png --seed -1", "negative seed"},
      {"--scene town_rain --out x.png --seed 4294967296", "seed beyond 32 bits"},
      {"--scene town_snow --out x.png --time 60001", "effects run too long"},
      {"--scene point --out x.png --data no_such_folder", "no data folder"},
      {"--scene boxes --out x.png --colour red", "unknown option"},
      {"--scene ecmd_test --script quiet.esc --out x.png --time 5", "a script takes no time"},
      {"--scene shapes --script quiet.esc --out x.png", "the shapes scene has no scene file"},
      {"--scene nothing --script quiet.esc --out x.png", "no such scene file"},
      {"--scene ecmd_test --script absent.esc --out x.png", "no such script"},
      {"--scene ecmd_test --script forever.esc --out x.png", "a script that never ends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::remove("x.png");
    EXPECT_NE(RunViewer(c.args), 0);
    EXPECT_FALSE(ReadErr().empty());
    EXPECT_FALSE(std::ifstream("x.png").good()) << "a picture was written";
  }
}

TEST(PngIo, RoundTripAndBadFiles) {
  png_Image a;
  a.w = 3;
  a.h = 2;
  a.argb = {0xFF000000, 0x80FF0000, 0x0000FF00, 0xFF0000FF, 0xFFFFFFFF, 0x12345678};
  png_Image b;
  std::string err;
  const std::string bytes = png_Encode(a);
  ASSERT_TRUE(png_Decode(bytes, &b, &err)) << err;
  EXPECT_EQ(b.w, 3);
  EXPECT_EQ(b.h, 2);
  EXPECT_EQ(b.argb, a.argb);
  int differing = 0;
  ASSERT_TRUE(png_Compare(a, b, 0, &differing));
  EXPECT_EQ(differing, 0);
  b.argb[4] = 0xFFFFFFF0;  // 15 off in blue
  ASSERT_TRUE(png_Compare(a, b, 12, &differing));
  EXPECT_EQ(differing, 1);
  // Cut anywhere, or not a PNG: refused with a reason.
  for (size_t cut : {size_t{0}, size_t{7}, size_t{20}, bytes.size() / 2, bytes.size() - 13}) {
    err.clear();
    EXPECT_FALSE(png_Decode(bytes.substr(0, cut), &b, &err)) << cut;
    EXPECT_FALSE(err.empty());
  }
}
