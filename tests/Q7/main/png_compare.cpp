// png_compare: compares a captured picture with its golden picture.
//
//   png_compare GOT.png GOLDEN.png [TOLERANCE [MAX_DIFFERING]]
//
// Exits 0 when both have one size and at most MAX_DIFFERING pixels (default 0)
// differ by more than TOLERANCE (default 0) in a channel; else 1 with the count.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "png_io.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: png_compare GOT.png GOLDEN.png [TOLERANCE [MAX_DIFFERING]]\n");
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
