// The viewer renders its scenes headless into PNG pictures that match the
// golden pictures in tests/data/golden within a small tolerance (llvmpipe
// versions may round a few edge pixels differently). A new golden picture
// is made by running the viewer with --out into that folder and checking
// the picture by eye.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "png_io.h"

namespace {

int RunViewer(const std::string& args) {
  // The GL driver keeps its allocations until the process ends.
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + std::string(VIEWER_PATH) + " " + args + " 2> viewer.err";
  return std::system(cmd.c_str());
}

// At most this many pixels may differ by more than the tolerance.
constexpr int kTolerance = 12;
constexpr double kShare = 0.005;

void ExpectGolden(const std::string& scene) {
  SCOPED_TRACE(scene);
  const std::string out = scene + ".png";
  ASSERT_EQ(RunViewer("--scene " + scene + " --out " + out), 0);
  png_Image got, want;
  std::string err;
  ASSERT_TRUE(png_Read(out, &got, &err)) << err;
  ASSERT_TRUE(png_Read(std::string(ZARNE_TEST_DATA) + "/golden/" + scene + ".png", &want, &err)) << err;
  int differing = 0;
  ASSERT_TRUE(png_Compare(got, want, kTolerance, &differing)) << got.w << "x" << got.h;
  EXPECT_LE(differing, static_cast<int>(kShare * got.w * got.h)) << "pixels off: " << differing;
}

}  // namespace

TEST(Viewer, ScenesMatchTheirGoldenPictures) {
  for (const char* scene : {"boxes", "point", "rlight", "plight", "slight", "mirror"}) ExpectGolden(scene);
}

TEST(Viewer, RefusesWhatItCannotDo) {
  EXPECT_NE(RunViewer("--scene nothing --out x.png"), 0);
  EXPECT_NE(RunViewer("--out"), 0);
  EXPECT_NE(RunViewer("--scene boxes"), 0);  // no output named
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
