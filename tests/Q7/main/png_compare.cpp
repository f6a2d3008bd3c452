// png_compare: compares a captured picture with its golden picture, or tells
// a picture's mean brightness.
//
//   png_compare GOT.png GOLDEN.png [TOLERANCE [MAX_DIFFERING]]
//   png_compare --mean PICTURE.png [X Y W H]
//
// Exits 0 when both have one size and at most MAX_DIFFERING pixels (default 0)
// differ by more than TOLERANCE (default 0) in a channel; else 1 with the count.
// --mean prints "mean M r R g G b B": the mean of the three channels and of
// each (0 .. 255) over the picture or its rectangle (X, Y, W, H), cut to the
// picture.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "png_io.h"

namespace {

int Mean(int argc, char** argv) {
  png_Image img;
  std::string err;
  if (argc != 3 && argc != 7) {
    std::fprintf(stderr, "usage: png_compare --mean PICTURE.png [X Y W H]\n");
    return 2;
  }
  if (!png_Read(argv[2], &img, &err)) {
    std::fprintf(stderr, "png_compare: %s\n", err.c_str());
    return 1;
  }
  int x0 = 0, y0 = 0, x1 = img.w, y1 = img.h;
  if (argc == 7) {
    x0 = std::max(0, std::atoi(argv[3]));
    y0 = std::max(0, std::atoi(argv[4]));
    x1 = std::min(img.w, std::atoi(argv[3]) + std::atoi(argv[5]));
    y1 = std::min(img.h, std::atoi(argv[4]) + std::atoi(argv[6]));
  }
  if (x1 <= x0 || y1 <= y0) {
    std::fprintf(stderr, "png_compare: the rectangle lies outside %s (%dx%d)\n", argv[2], img.w, img.h);
    return 1;
  }
  double sum[3] = {0, 0, 0};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint32_t px = img.argb[static_cast<size_t>(y) * img.w + x];
      sum[0] += px >> 16 & 0xFF;
      sum[1] += px >> 8 & 0xFF;
      sum[2] += px & 0xFF;
    }
  const double n = static_cast<double>(x1 - x0) * (y1 - y0);
  std::printf("mean %.2f r %.2f g %.2f b %.2f\n", (sum[0] + sum[1] + sum[2]) / (3 * n), sum[0] / n, sum[1] / n,
              sum[2] / n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--mean") == 0) return Mean(argc, argv);
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: png_compare GOT.png GOLDEN.png [TOLERANCE [MAX_DIFFERING]]\n"
                         "       png_compare --mean PICTURE.png [X Y W H]\n");
    return 2;
  }
  const int tolerance = argc > 3 ? std::atoi(argv[3]) : 0;
  const int allowed = argc > 4 ? std::atoi(argv[4]) : 0;
  png_Image got, golden;
  std::string err;
  if (!png_Read(argv[1], &got, &err) || !png_Read(argv[2], &golden, &err)) {
    std::fprintf(stderr, "png_compare: %s\n", err.c_str());
    return 1;
  }
  int differing = 0;
  if (!png_Compare(got, golden, tolerance, &differing)) {
    std::fprintf(stderr, "png_compare: %s is %dx%d, %s is %dx%d\n", argv[1], got.w, got.h, argv[2], golden.w,
                 golden.h);
    return 1;
  }
  if (differing > allowed) {
    std::fprintf(stderr, "png_compare: %d pixels of %s differ from %s (at most %d may)\n", differing, argv[1],
                 argv[2], allowed);
    return 1;
  }
  return 0;
}
