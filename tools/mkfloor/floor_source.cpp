// The floor source reader, the region numbering and the map bitmaps.
#include "floor_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

// Applies one statement at a time directly to *s, so a source that fails halfway leaves the
// earlier statements in place. line is the number Fail puts into the message; 0 marks a complaint
// about the source as a whole.
struct Reader {
  FloorSource* s;
  int line = 0;
  std::string* err;

  // Returns false in every case, so a check can end in "return Fail(...)" or chain it with || and
  // leave the message set.
  bool Fail(const std::string& what) {
    *err = "line " + std::to_string(line) + ": " + what;
    return false;
  }
  // n stays 0 until "side" is read, and the maps are empty until then; map statements test this
  // before they index a point.
  bool Grid() { return s->n > 0 || Fail("side must come before the maps"); }
  // Needs Grid() first, as the limits come from n. Both corners belong to the rectangle, so
  // callers loop with <=.
  bool Rect(std::istream& l, int* c0, int* r0, int* c1, int* r1) {
    if (!(l >> *c0 >> *r0 >> *c1 >> *r1)) return Fail("C0 R0 C1 R1 expected");
    if (*c0 > *c1 || *r0 > *r1 || *c0 < 0 || *r0 < 0 || *c1 >= s->n || *r1 >= s->n)
      return Fail("rectangle outside the grid");
    return true;
  }
  // Reads into an int because extracting into a uint8_t would take one character instead of a
  // number.
  bool Byte(std::istream& l, int* v, const char* what) {
    if (!(l >> *v) || *v < 0 || *v > 255) return Fail(std::string(what) + " 0-255 expected");
    return true;
  }
  // Finds only slots declared so far, so a "slot" line must precede the lines that use its name.
  // If a name is declared twice, the lower index is taken.
  bool Slot(std::istream& l, int* v) {
    std::string name;
    if (!(l >> name)) return Fail("slot name expected");
    for (size_t i = 0; i < s->slots.size(); ++i)
      if (s->slots[i] == name) {
        *v = static_cast<int>(i);
        return true;
      }
    return Fail("no slot " + name);
  }
  size_t At(int r, int c) const { return static_cast<size_t>(r) * static_cast<size_t>(s->n) + static_cast<size_t>(c); }
  // Keeps the blocked mark of a point when its slot changes.
  void Paint(int r, int c, int slot) {
    // Bit 7 is the blocked mark and the low seven bits hold the slot: a blocked point 0x82 painted
    // with slot 1 becomes 0x81.
    uint8_t& t = s->texture[At(r, c)];
    t = static_cast<uint8_t>((t & 0x80) | slot);
  }

  // Statements take effect in source order, each on the maps as the previous ones left them. False
  // means that *err is already filled.
  bool Line(const std::string& k, std::istream& l) {
    int c0 = 0, r0 = 0, c1 = 0, r1 = 0, v = 0;
    if (k == "name" || k == "texmap") {
      std::string v_;
      if (!(l >> v_) || v_.size() > 63) return Fail(k + ": a name of up to 63 characters");
      (k == "name" ? s->name : s->texmap) = v_;
    } else if (k == "side") {
      if (s->n) return Fail("side given twice");
      // v & (v - 1) is 0 only for powers of two: 64 & 63 is 0, 96 & 95 is 64. FloorQuadLabels
      // depends on this, since it wraps coordinates with n - 1 as a bit mask.
      if (!(l >> v) || v < 8 || v > 1024 || (v & (v - 1))) return Fail("side: a power of two 8-1024");
      s->n = v;
      const size_t points = static_cast<size_t>(v) * static_cast<size_t>(v);
      s->height.assign(points, 64);
      s->texture.assign(points, 0);
      s->water.assign(points, 0);
    } else if (k == "spacing" || k == "heightscale") {
      float f = 0;
      if (!(l >> f) || !(f > 0)) return Fail(k + ": a positive number");
      (k == "spacing" ? s->spacing : s->height_scale) = f;
    } else if (k == "slot") {
      std::string name;
      if (!(l >> name) || name.size() > 63) return Fail("slot: a name of up to 63 characters");
      if (s->slots.size() >= 8) return Fail("more than 8 slots");
      s->slots.push_back(name);
    } else if (k == "height") {
      if (!Grid() || !Byte(l, &v, "height")) return false;
      s->height.assign(s->height.size(), static_cast<uint8_t>(v));
    } else if (k == "texture") {
      if (!Grid() || !Slot(l, &v)) return false;
      for (int r = 0; r < s->n; ++r)
        for (int c = 0; c < s->n; ++c) Paint(r, c, v);
    } else if (k == "flat") {
      if (!Grid() || !Rect(l, &c0, &r0, &c1, &r1) || !Byte(l, &v, "height")) return false;
      for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) s->height[At(r, c)] = static_cast<uint8_t>(v);
    } else if (k == "hill") {
      int c = 0, r = 0, radius = 0;
      if (!Grid() || !(l >> c >> r >> radius) || radius <= 0) return Fail("hill C R RADIUS H");
      if (!Byte(l, &v, "height")) return false;
      for (int y = 0; y < s->n; ++y)
        for (int x = 0; x < s->n; ++x) {
          // The centre is not limited to the grid, so a hill may stand outside and raise only the
          // points its radius reaches.
          const double d = std::hypot(x - c, y - r);
          if (d >= radius) continue;
          uint8_t& h = s->height[At(y, x)];
          // The rise falls off linearly from the centre. With ground 64, H 164 and radius 10, a
          // point 5 away gets 64 + 100 * 0.5 = 114.
          const double top = h + (v - h) * (1.0 - d / radius);
          const int t = static_cast<int>(std::lround(top));
          // Only ever raises: an H below the ground changes nothing. The result lies between h and
          // v, so it fits the byte.
          if (t > h) h = static_cast<uint8_t>(t);
        }
    } else if (k == "paint") {
      if (!Grid() || !Rect(l, &c0, &r0, &c1, &r1) || !Slot(l, &v)) return false;
      for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) Paint(r, c, v);
    } else if (k == "path") {
      int width = 0;
      if (!Grid() || !(l >> c0 >> r0 >> c1 >> r1 >> width) || width < 1) return Fail("path C0 R0 C1 R1 WIDTH SLOT");
      if (!Slot(l, &v)) return false;
      // Every point within half the width of the segment.
      const double dx = c1 - c0, dy = r1 - r0, len2 = dx * dx + dy * dy, half = width / 2.0;
      for (int r = 0; r < s->n; ++r)
        for (int c = 0; c < s->n; ++c) {
          // t is the position along the segment of the point nearest to (c, r). A segment of zero
          // length would divide by 0, so it uses t = 0 and paints a disc.
          double t = len2 > 0 ? ((c - c0) * dx + (r - r0) * dy) / len2 : 0.0;
          // Clamping to the two ends gives the band round caps. A level path of width 3 along row
          // 5 covers rows 4 to 6, as half is 1.5.
          t = t < 0 ? 0 : (t > 1 ? 1 : t);
          if (std::hypot(c - (c0 + t * dx), r - (r0 + t * dy)) <= half) Paint(r, c, v);
        }
    } else if (k == "block") {
      if (!Grid() || !Rect(l, &c0, &r0, &c1, &r1)) return false;
      for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) s->texture[At(r, c)] |= 0x80;
    } else if (k == "border") {
      // A width of exactly half the side is accepted and blocks the whole grid.
      if (!Grid() || !(l >> v) || v < 1 || 2 * v > s->n) return Fail("border W (1 to half the side)");
      for (int r = 0; r < s->n; ++r)
        for (int c = 0; c < s->n; ++c)
          if (r < v || c < v || r >= s->n - v || c >= s->n - v) s->texture[At(r, c)] |= 0x80;
    } else if (k == "water") {
      if (!Grid() || !Rect(l, &c0, &r0, &c1, &r1) || !Byte(l, &v, "water level")) return false;
      for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) s->water[At(r, c)] = static_cast<uint8_t>(v);
      // Set even for level 0. It switches on the region search in FloorQuadLabels and the water
      // bitmap in mkfloor.
      s->has_water = true;
    } else if (k == "region") {
      // Whether the point lies on water is checked later in FloorRegionsInOrder, because following
      // lines may still change the slots and the water.
      FloorRegionParams g;
      if (!Grid() || !(l >> g.col >> g.row >> g.sound)) return Fail("region C R SOUND [ALPHA [TEXTURE]]");
      if (g.sound < 0 || g.sound > 5) return Fail("region: sound kind 0-5");
      int a = 0;
      if (l >> a) {
        if (a < 0 || a > 255) return Fail("region: alpha 0-255");
        g.alpha = a;
        std::string t;
        if (l >> t) {
          if (t.size() > 63) return Fail("region: texture name longer than 63 characters");
          g.texture = t;
        }
      }
      s->regions.push_back(g);
    } else {
      return Fail("unknown line " + k);
    }
    std::string extra;
    // A missing optional word leaves the stream failed, and a failed stream would hide surplus
    // words. The state is therefore cleared before looking for one.
    if (l.clear(), l >> extra) return Fail("unexpected " + extra);
    return true;
  }
};

}  // namespace

// Discards whatever *out held before. The checks after the loop wait for the whole text because
// name, texmap and slots may come in any order.
bool ParseFloorSource(const std::string& text, FloorSource* out, std::string* err) {
  *out = FloorSource{};
  Reader rd{out, 0, err};
  std::istringstream in(text);
  std::string t;
  while (std::getline(in, t)) {
    ++rd.line;
    // The comment is cut before the words are split, so a '#' inside a name ends the name too.
    if (auto h = t.find('#'); h != std::string::npos) t.resize(h);
    std::istringstream l(t);
    std::string k;
    // Blank and comment lines are skipped after being counted, which keeps the reported numbers in
    // step with the source.
    if (!(l >> k)) continue;
    if (!rd.Line(k, l)) return false;
  }
  rd.line = 0;
  if (out->name.empty()) return rd.Fail("no name");
  if (!out->n) return rd.Fail("no side");
  if (out->texmap.empty()) out->texmap = out->name + "_t";
  if (out->slots.empty()) return rd.Fail("no slot");
  return true;
}

// The binary read keeps carriage returns; the word extraction skips them as blanks. Parse errors
// get the path put in front.
bool ReadFloorSource(const std::string& path, FloorSource* out, std::string* err) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *err = "cannot read " + path;
    return false;
  }
  std::ostringstream b;
  b << f.rdbuf();
  if (!ParseFloorSource(b.str(), out, err)) {
    *err = path + ": " + *err;
    return false;
  }
  return true;
}

std::vector<uint8_t> FloorQuadLabels(const FloorSource& s, int* count, const std::vector<std::string>* slots) {
  if (!slots) slots = &s.slots;
  const int n = s.n, m = n - 1;
  const size_t points = static_cast<size_t>(n) * static_cast<size_t>(n);
  // 255 means no region, 254 a water quad not numbered yet, and 0 to 253 are region numbers.
  std::vector<uint8_t> lab(points, 255);
  if (count) *count = 0;
  auto at = [n](int r, int c) { return static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(c); };
  // The engine's water slot: the first slot naming "WASSER", on slots shifted
  // down by the lowest one the map uses.
  int water_slot = -1;
  for (size_t i = 0; i < slots->size() && water_slot < 0; ++i) {
    std::string u = (*slots)[i];
    for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (u.find("WASSER") != std::string::npos) water_slot = static_cast<int>(i);
  }
  if (water_slot < 0 || !s.has_water) return lab;
  int low = 0x7F;
  // The mask drops the blocked mark, so blocked points count as well. If the map uses slots 1 and
  // 2, low is 1 and a point of slot 2 is compared as 1.
  for (uint8_t t : s.texture) low = std::min(low, t & 0x7F);
  // Water lies on the 3 x 3 points (wrapping) around every water-slot point of
  // rows and columns 0..n-5; every such point has a water height above 0.
  std::vector<uint8_t> wet(points, 0);
  // The mask does the wrapping: for side 64, row -1 becomes -1 & 63 = 63.
  for (int i = 0; i <= n - 5; ++i)
    for (int j = 0; j <= n - 5; ++j)
      if ((s.texture[at(i, j)] & 0x7F) - low == water_slot)
        for (int a = -1; a <= 1; ++a)
          for (int b = -1; b <= 1; ++b) wet[at((i + a) & m, (j + b) & m)] = 1;
  // A quad needs a next row and column, so the last row and column of lab stay 255.
  for (int r = 0; r + 1 < n; ++r)
    for (int c = 0; c + 1 < n; ++c)
      if (wet[at(r, c)] && wet[at(r, c + 1)] && wet[at(r + 1, c)] && wet[at(r + 1, c + 1)]) lab[at(r, c)] = 254;
  int next = 0;
  std::vector<std::pair<int, int>> stack;
  for (int r = 0; r + 1 < n; ++r)
    for (int c = 0; c + 1 < n; ++c) {
      // Numbering stops after 254 regions so that no number collides with the marks 254 and 255.
      if (lab[at(r, c)] != 254 || next >= 254) continue;
      const uint8_t id = static_cast<uint8_t>(next++);
      lab[at(r, c)] = id;
      stack.assign(1, {r, c});
      while (!stack.empty()) {
        const auto [y, x] = stack.back();
        stack.pop_back();
        const int nb[4][2] = {{y - 1, x}, {y + 1, x}, {y, x - 1}, {y, x + 1}};
        for (const auto& q : nb)
          if (q[0] >= 0 && q[1] >= 0 && q[0] < n - 1 && q[1] < n - 1 && lab[at(q[0], q[1])] == 254) {
            // Numbered before it is pushed, so each quad enters the stack once.
            lab[at(q[0], q[1])] = id;
            stack.push_back({q[0], q[1]});
          }
      }
    }
  if (count) *count = next;
  return lab;
}

bool FloorRegionsInOrder(const FloorSource& s, std::vector<FloorRegionParams>* out, std::string* err,
                         const std::vector<std::string>* slots) {
  int count = 0;
  const std::vector<uint8_t> lab = FloorQuadLabels(s, &count, slots);
  // One entry per region found, preset to the defaults for those that no line names.
  out->assign(static_cast<size_t>(count), FloorRegionParams{});
  std::vector<bool> named(static_cast<size_t>(count), false);
  for (const FloorRegionParams& g : s.regions) {
    const bool inside = g.col >= 0 && g.row >= 0 && g.col < s.n - 1 && g.row < s.n - 1;
    const uint8_t id = inside ? lab[static_cast<size_t>(g.row) * static_cast<size_t>(s.n) + static_cast<size_t>(g.col)] : 255;
    // Catches points outside the quads as well as dry ones, and keeps id within named and *out.
    if (id >= 254) {
      *err = "region point " + std::to_string(g.col) + " " + std::to_string(g.row) + " lies on no water quad";
      return false;
    }
    // Compares regions, not points: two different points in the same water also clash.
    if (named[id]) {
      *err = "two region lines name region " + std::to_string(id);
      return false;
    }
    named[id] = true;
    (*out)[id] = g;
  }
  return true;
}

// Builds the file in memory. The fields are written byte by byte, low byte first, so the result
// does not depend on the host's byte order.
std::string FloorBitmap(const std::vector<uint8_t>& map, int n) {
  std::string b = "BM";
  auto u16 = [&](uint32_t v) {
    b.push_back(static_cast<char>(v & 255));
    b.push_back(static_cast<char>((v >> 8) & 255));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // BMP rows are padded to a multiple of 4 bytes: 10 becomes 12. Sides accepted by the parser need
  // no padding.
  const uint32_t stride = (static_cast<uint32_t>(n) + 3) & ~3u;
  const uint32_t bytes = stride * static_cast<uint32_t>(n);
  // File size: 54 header bytes, 256 palette entries of 4 bytes, then the pixels. Side 64 gives 54
  // + 1024 + 4096 = 5174.
  u32(54 + 1024 + bytes);
  u32(0);
  u32(54 + 1024);
  u32(40);
  u32(static_cast<uint32_t>(n));
  u32(static_cast<uint32_t>(n));  // bottom-up: the last stored row is grid row 0
  u16(1);
  u16(8);
  // The rest of the info header: no compression, the pixel size, two resolutions left 0, then 256
  // colours used and 256 important.
  for (int i = 0; i < 6; ++i) u32(i == 1 ? bytes : (i >= 4 ? 256 : 0));
  // The multiplication copies i into blue, green and red (0x40 gives 0x404040), so a pixel's grey
  // equals its map byte.
  for (uint32_t i = 0; i < 256; ++i) u32(i * 0x010101u);
  for (int y = n - 1; y >= 0; --y) {
    b.append(reinterpret_cast<const char*>(&map[static_cast<size_t>(y) * static_cast<size_t>(n)]), static_cast<size_t>(n));
    b.append(stride - static_cast<uint32_t>(n), '\0');
  }
  return b;
}
