// uiview draws interface scenes headless into PNG pictures that match the
// golden pictures in tests/data/golden/ui within the viewer's tolerance
// (llvmpipe versions may round a few edge pixels differently). A new golden
// picture is made by running uiview with --out into that folder and
// checking the picture by eye.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "png_io.h"
#include "zt_paths.h"

namespace {

int RunUiview(const std::string& args, const char* out = "uiview.out") {
  // The GL driver keeps its allocations until the process ends.
  const std::string cmd =
      "ASAN_OPTIONS=detect_leaks=0 " + zt_Tool("uiview") + " " + args + " > " + out + " 2> uiview.err";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// At most this share of pixels may differ by more than the tolerance.
constexpr int kTolerance = 12;
constexpr double kShare = 0.005;

// Draws the scene (and the script, when given) into NAME.png; nothing of
// the allocator may be left over.
png_Image Render(const std::string& name, const std::string& scene, const std::string& script = "") {
  png_Image got;
  const std::string out = name + ".png";
  std::string args = "--scene " + scene + " --out " + out;
  if (!script.empty()) args += " --script " + zt_TestData("/uiview/") + script;
  EXPECT_EQ(RunUiview(args), 0) << ReadFile("uiview.err");
  EXPECT_EQ(ReadFile("uiview.err").find("still allocated"), std::string::npos);
  std::string err;
  if (!png_Read(out, &got, &err)) ADD_FAILURE() << err;
  return got;
}

void ExpectGolden(const std::string& name, const std::string& scene, const std::string& script = "") {
  SCOPED_TRACE(name);
  const png_Image got = Render(name, scene, script);
  png_Image want;
  std::string err;
  ASSERT_TRUE(png_Read(zt_TestData("/golden/ui/") + name + ".png", &want, &err)) << err;
  int differing = 0;
  EXPECT_TRUE(png_Compare(got, want, kTolerance, &differing)) << got.w << "x" << got.h;
  EXPECT_LE(differing, static_cast<int>(kShare * got.w * got.h)) << "pixels off: " << differing;
}

int Channel(uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

}  // namespace

TEST(Uiview, ScenesMatchTheirGoldenPictures) {
  for (const char* scene : {"borders", "buttons", "sliders", "tooltip_above", "tooltip_below", "nested", "markup",
                            "cursor", "fade", "panel", "paintbox", "inputs"})
    ExpectGolden(scene, scene);
}

// A script clicks the checked toggle of the button scene and then rests on
// the unlit button.
TEST(Uiview, ScriptedInputMatchesItsGoldenPicture) { ExpectGolden("buttons_click", "buttons", "click_toggle.txt"); }

// The fade scene is the border scene under black at alpha one half: every
// pixel is half as bright.
TEST(Uiview, FadeAtHalfHalvesTheScene) {
  const png_Image plain = Render("borders", "borders");
  const png_Image faded = Render("fade", "fade");
  ASSERT_EQ(plain.w, faded.w);
  ASSERT_EQ(plain.h, faded.h);
  ASSERT_FALSE(plain.argb.empty());
  int bright = 0, off = 0;
  for (size_t i = 0; i < plain.argb.size(); i++)
    for (int shift : {0, 8, 16}) {
      const int a = Channel(plain.argb[i], shift), b = Channel(faded.argb[i], shift);
      if (a > 40) bright++;
      if (std::abs(b - a / 2) > 3) off++;
    }
  EXPECT_GT(bright, 1000);  // the scene is not empty
  EXPECT_LE(off, 12) << "channels not at half";
}

TEST(Uiview, ListsItsScenesAndRefusesBadArguments) {
  EXPECT_EQ(RunUiview("--list", "list.out"), 0);
  std::istringstream names(ReadFile("list.out"));
  std::vector<std::string> got;
  for (std::string line; std::getline(names, line);) got.push_back(line);
  EXPECT_GE(got.size(), 10u);
  EXPECT_EQ(got.front(), "borders");
  EXPECT_EQ(RunUiview("--scene borders"), 2);                    // no output file
  EXPECT_EQ(RunUiview("--out x.png --frames -1 --scene fade"), 2);  // bad count
  EXPECT_EQ(RunUiview("--out x.png --scene no_such_scene"), 1);
  EXPECT_NE(ReadFile("uiview.err").find("unknown scene"), std::string::npos);
  EXPECT_EQ(RunUiview("--out x.png --form test\\\\no_such_form"), 1);
  EXPECT_EQ(RunUiview("--out x.png --scene buttons --script no_such_script.txt"), 1);
}
