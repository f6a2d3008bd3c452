// mkbmp: writes BMP pictures from small text descriptions.
//
//   mkbmp -o OUTDIR DESC.txt...   each description writes OUTDIR/NAME.BMP
//
// A description holds lines "key value..." ('#' starts a comment):
//   name NAME          file name without ".BMP" (default: the description's base name)
//   size W [H]         pixels (H defaults to W); rows must be a multiple of 4 bytes
//   depth 8|24         bits per pixel (default 24)
//   rle 1              8-bit only: run-length encoded pixels
//   topdown 1          rows stored top-down (negative height)
//   pattern KIND [N]   plain, stripes N, checker N, bricks N, noise N, rings N, dots N, blob
//   colours RRGGBB...  the pattern's colours (first is the base colour)
//   frames N           writes NAME0 .. NAME(N-1), the pattern moved on per frame
//   seed N             noise seed
//   rect X Y W H RRGGBB  a filled rectangle over the pattern (top row 0), in
//                      the order given; the picture cuts what lies outside
// The file has the 14-byte file header, the 40-byte information header, for
// 8 bits the palette of the colours used, then the rows without padding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "write_replace.h"

namespace {

struct Rect {
  int x, y, w, h;
  uint32_t colour;
};

struct Desc {
  std::vector<Rect> rects;
  std::string name;
  int w = 64, h = 64, depth = 24, frames = 0, param = 8;
  bool rle = false, topdown = false;
  std::string pattern = "plain";
  std::vector<uint32_t> colours;
  uint32_t seed = 1;
};

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

uint32_t Colour(const Desc& d, size_t i) {
  if (d.colours.empty()) return 0x808080;
  return d.colours[i % d.colours.size()];
}

uint32_t Mix(uint32_t a, int delta) {
  auto ch = [&](int s) {
    int v = static_cast<int>((a >> s) & 255) + delta;
    return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)) << s;
  };
  return ch(16) | ch(8) | ch(0);
}

// The colour (0xRRGGBB) of pixel (x, y), top row 0, in frame f.
uint32_t Pixel(const Desc& d, int x, int y, int f) {
  const int n = d.param > 0 ? d.param : 1;
  const std::string& p = d.pattern;
  if (p == "stripes") return Colour(d, static_cast<size_t>(((y + f * n / 2) / n) & 1));
  if (p == "checker") return Colour(d, static_cast<size_t>(((x / n) + (y / n) + f) & 1));
  if (p == "bricks") {
    const int row = y / n;
    const int off = (row & 1) ? n : 0;
    const bool mortar = (y % n) == 0 || ((x + off) % (2 * n)) == 0;
    return Colour(d, mortar ? 1 : 0);
  }
  if (p == "noise") {
    // Levels of the base colour: n steps of 8 either way.
    const uint32_t r = Hash(static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                            d.seed * 83492791u ^ static_cast<uint32_t>(f) * 2654435761u);
    const int step = static_cast<int>(r % static_cast<uint32_t>(2 * n + 1)) - n;
    return Mix(Colour(d, (r >> 8) % (d.colours.empty() ? 1 : d.colours.size())), step * 8);
  }
  if (p == "rings") {
    const double cx = d.w / 2.0, cy = d.h / 2.0;
    const double r = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
    return Colour(d, static_cast<size_t>((static_cast<int>(r) / n + f)));
  }
  if (p == "dots") {
    const int gx = x % n - n / 2, gy = (y + f) % n - n / 2;
    return Colour(d, gx * gx + gy * gy <= (n / 4) * (n / 4) ? 1 : 0);
  }
  if (p == "blob") {
    // Round spot: the second colour inside, fading to the first at the edge (8 levels).
    const double cx = (d.w - 1) / 2.0, cy = (d.h - 1) / 2.0;
    double r = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (d.w / 2.0);
    if (r > 1) r = 1;
    const int level = static_cast<int>(r * 8);
    const uint32_t a = Colour(d, 1), b = Colour(d, 0);
    auto ch = [&](int s) {
      const int va = (a >> s) & 255, vb = (b >> s) & 255;
      return static_cast<uint32_t>(va + (vb - va) * level / 8) << s;
    };
    return ch(16) | ch(8) | ch(0);
  }
  return Colour(d, 0);
}

void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 255);
  s += static_cast<char>((v >> 8) & 255);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

bool Encode(const Desc& d, int frame, std::string* out, std::string* err) {
  std::vector<uint32_t> img(static_cast<size_t>(d.w) * d.h);
  for (int y = 0; y < d.h; ++y)
    for (int x = 0; x < d.w; ++x) img[static_cast<size_t>(y) * d.w + x] = Pixel(d, x, y, frame);
  for (const Rect& r : d.rects)
    for (int y = std::max(0, r.y); y < std::min(d.h, r.y + r.h); ++y)
      for (int x = std::max(0, r.x); x < std::min(d.w, r.x + r.w); ++x)
        img[static_cast<size_t>(y) * d.w + x] = r.colour;
  std::vector<uint32_t> pal;
  std::map<uint32_t, int> index;
  if (d.depth == 8) {
    for (uint32_t c : img)
      if (!index.count(c)) {
        if (pal.size() == 256) {
          *err = "more than 256 colours for an 8-bit picture";
          return false;
        }
        index[c] = static_cast<int>(pal.size());
        pal.push_back(c);
      }
  }
  // Rows in file order.
  std::string pixels;
  for (int r = 0; r < d.h; ++r) {
    const int y = d.topdown ? r : d.h - 1 - r;
    const uint32_t* row = &img[static_cast<size_t>(y) * d.w];
    if (d.depth == 24) {
      for (int x = 0; x < d.w; ++x) {
        pixels += static_cast<char>(row[x] & 255);
        pixels += static_cast<char>((row[x] >> 8) & 255);
        pixels += static_cast<char>((row[x] >> 16) & 255);
      }
    } else if (!d.rle) {
      for (int x = 0; x < d.w; ++x) pixels += static_cast<char>(index[row[x]]);
    } else {
      // Runs of up to 255 equal pixels; each row ends with the end-of-line escape.
      for (int x = 0; x < d.w;) {
        int n = 1;
        while (x + n < d.w && n < 255 && row[x + n] == row[x]) ++n;
        pixels += static_cast<char>(n);
        pixels += static_cast<char>(index[row[x]]);
        x += n;
      }
      pixels += '\0';
      pixels += '\0';
    }
  }
  if (d.rle) {
    pixels += '\0';
    pixels += '\1';
  }
  const uint32_t pal_bytes = static_cast<uint32_t>(pal.size() * 4);
  std::string& s = *out;
  s.clear();
  s += "BM";
  Put32(s, 54 + pal_bytes + static_cast<uint32_t>(pixels.size()));
  Put32(s, 0);
  Put32(s, 54 + pal_bytes);
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(d.w));
  Put32(s, static_cast<uint32_t>(d.topdown ? -d.h : d.h));
  Put16(s, 1);
  Put16(s, static_cast<uint32_t>(d.depth));
  Put32(s, d.rle ? 1 : 0);
  Put32(s, static_cast<uint32_t>(pixels.size()));
  Put32(s, 2835);
  Put32(s, 2835);
  Put32(s, static_cast<uint32_t>(pal.size()));
  Put32(s, 0);
  for (uint32_t c : pal) {
    s += static_cast<char>(c & 255);
    s += static_cast<char>((c >> 8) & 255);
    s += static_cast<char>((c >> 16) & 255);
    s += '\0';
  }
  s += pixels;
  return true;
}

bool Parse(const std::filesystem::path& file, Desc* d, std::string* err) {
  std::ifstream in(file);
  if (!in) {
    *err = "cannot read " + file.string();
    return false;
  }
  d->name = file.stem().string();
  std::string line;
  int no = 0;
  while (std::getline(in, line)) {
    ++no;
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string key;
    if (!(ls >> key)) continue;
    auto bad = [&](const char* what) {
      *err = file.string() + ":" + std::to_string(no) + ": " + what;
      return false;
    };
    if (key == "name") {
      if (!(ls >> d->name)) return bad("name expected");
    } else if (key == "size") {
      if (!(ls >> d->w)) return bad("size expected");
      if (!(ls >> d->h)) d->h = d->w;
    } else if (key == "depth") {
      if (!(ls >> d->depth) || (d->depth != 8 && d->depth != 24)) return bad("depth 8 or 24 expected");
    } else if (key == "rle") {
      int v = 0;
      ls >> v;
      d->rle = v != 0;
    } else if (key == "topdown") {
      int v = 0;
      ls >> v;
      d->topdown = v != 0;
    } else if (key == "pattern") {
      if (!(ls >> d->pattern)) return bad("pattern expected");
      ls >> d->param;
    } else if (key == "colours") {
      std::string c;
      while (ls >> c) d->colours.push_back(static_cast<uint32_t>(std::strtoul(c.c_str(), nullptr, 16)));
    } else if (key == "frames") {
      if (!(ls >> d->frames) || d->frames < 1 || d->frames > 100) return bad("frames 1..100 expected");
    } else if (key == "seed") {
      ls >> d->seed;
    } else if (key == "rect") {
      Rect r{};
      std::string c;
      if (!(ls >> r.x >> r.y >> r.w >> r.h >> c) || r.w <= 0 || r.h <= 0) return bad("rect X Y W H RRGGBB expected");
      r.colour = static_cast<uint32_t>(std::strtoul(c.c_str(), nullptr, 16)) & 0xFFFFFF;
      d->rects.push_back(r);
    } else {
      return bad("unknown key");
    }
  }
  if (d->w <= 0 || d->h <= 0 || d->w > 4096 || d->h > 4096) {
    *err = file.string() + ": size 1..4096 expected";
    return false;
  }
  if ((d->w * (d->depth / 8)) % 4) {
    *err = file.string() + ": rows must be a multiple of 4 bytes";
    return false;
  }
  if (d->rle && d->depth != 8) {
    *err = file.string() + ": rle needs depth 8";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out_dir = ".";
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-o" && i + 1 < argc)
      out_dir = argv[++i];
    else
      files.emplace_back(a);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: mkbmp -o OUTDIR DESC.txt...\n");
    return 2;
  }
  for (const auto& f : files) {
    Desc d;
    std::string err, bytes;
    if (!Parse(f, &d, &err)) {
      std::fprintf(stderr, "mkbmp: %s\n", err.c_str());
      return 1;
    }
    const int count = d.frames ? d.frames : 1;
    for (int k = 0; k < count; ++k) {
      const std::string name = d.frames ? d.name + std::to_string(k) : d.name;
      if (!Encode(d, k, &bytes, &err) || !WriteReplace(out_dir / (name + ".BMP"), bytes, &err)) {
        std::fprintf(stderr, "mkbmp: %s: %s\n", f.string().c_str(), err.c_str());
        return 1;
      }
    }
  }
  return 0;
}
