// A floor source: the text a floor is made from, and the maps it gives.
// Shared by mkfloor (bitmaps) and mkscene (the floor embedded in a scene).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FloorRegionParams {
  int col = 0, row = 0;      // a water point inside the region
  int sound = 0;             // sound kind
  int alpha = 172;
  std::string texture = "EF_WASS_06A_2T_W_AN0";
  float u_speed = 0, v_speed = 0;
};

struct FloorSource {
  std::string name, texmap;
  int n = 0;
  float spacing = 100.0f, height_scale = 1.0f;
  std::vector<std::string> slots;
  std::vector<uint8_t> height, texture, water;  // n x n, row-major (row 0 first)
  std::vector<FloorRegionParams> regions;          // as given
  bool has_water = false;
};

// Parses the source text; false with a message "line N: ..." in *err.
bool ParseFloorSource(const std::string& text, FloorSource* out, std::string* err);
bool ReadFloorSource(const std::string& path, FloorSource* out, std::string* err);

// Region number of every quad (r, c) in 0..n-2 whose four corners are water
// as the engine derives it (the 3 x 3 points around each water-slot point of
// rows and columns 0..n-5): numbered in scan order (rows, then columns),
// 4-connected; 255 none. No water map, no water slot: no regions. slots are
// the names the engine's floor holds (null: the source's; a slot without its
// texture is dropped there and the next moves up).
std::vector<uint8_t> FloorQuadLabels(const FloorSource& s, int* count, const std::vector<std::string>* slots = nullptr);
// The region parameters in region-number order (a region no line names gets the
// defaults); false with a message when a line's point lies on no water quad.
bool FloorRegionsInOrder(const FloorSource& s, std::vector<FloorRegionParams>* out, std::string* err,
                         const std::vector<std::string>* slots = nullptr);

// An 8-bit grey BMP of the n x n map, the first picture row being grid row 0.
std::string FloorBitmap(const std::vector<uint8_t>& map, int n);
