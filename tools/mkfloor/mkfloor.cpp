// mkfloor: the bitmaps of a floor from a floor source.
//   mkfloor OUTDIR SOURCE.flr     writes OUTDIR/<name>.bmp (heights),
//                                 OUTDIR/<name>_w.bmp (water heights, only
//                                 with water) and OUTDIR/<texmap>.bmp
// The same source, named by a scene's "floor" line, is embedded by mkscene.
//
// Source lines ('#' starts a comment; C column, R row, 0 at the grid's first
// point; rectangles are inclusive; later lines paint over earlier ones):
//   name NAME                     floor name (the height bitmap)
//   texmap NAME                   texture map name (default NAME_t)
//   side N                        grid side, a power of two 8-1024; before any map line
//   spacing S | heightscale H     world units per point and per height step
//   slot NAME                     the next texture slot (0, 1, ...; at most 8);
//                                 the slot's texture is NAME_high
//   height H                      every point's height byte (default 64: world y 0)
//   texture SLOT                  every point's slot (by slot name)
//   flat C0 R0 C1 R1 H            a rectangle at height H
//   hill C R RADIUS H             raises the points around (C, R) towards H
//   paint C0 R0 C1 R1 SLOT        a rectangle painted with a slot
//   path C0 R0 C1 R1 WIDTH SLOT   a band WIDTH points wide along a segment
//   block C0 R0 C1 R1             blocked points (bit 7 of the texture map)
//   border W                      blocks the W outermost points on every side
//   water C0 R0 C1 R1 LEVEL       water height bytes (0 = dry)
//   region C R SOUND [ALPHA [TEXTURE]]
//                                 parameters of the water region holding the
//                                 quad (C, R); regions are numbered in scan
//                                 order, one without a line gets the defaults
// Water is where the engine finds it: around the points painted with the
// first slot whose name holds "WASSER" (rows and columns up to side - 5);
// "water" lines give the heights there, unset ones are filled by the engine.
#include <cstdio>
#include <filesystem>
#include <string>

#include "floor_source.h"
#include "write_replace.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkfloor OUTDIR SOURCE.flr\n");
    return 2;
  }
  FloorSource s;
  std::string err;
  std::vector<FloorRegionParams> regions;
  if (!ReadFloorSource(argv[2], &s, &err) || !FloorRegionsInOrder(s, &regions, &err)) {
    std::fprintf(stderr, "mkfloor: %s\n", err.c_str());
    return 1;
  }
  const std::filesystem::path dir = argv[1];
  if (!WriteReplace(dir / (s.name + ".bmp"), FloorBitmap(s.height, s.n), &err) ||
      (s.has_water && !WriteReplace(dir / (s.name + "_w.bmp"), FloorBitmap(s.water, s.n), &err)) ||
      !WriteReplace(dir / (s.texmap + ".bmp"), FloorBitmap(s.texture, s.n), &err)) {
    std::fprintf(stderr, "mkfloor: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
