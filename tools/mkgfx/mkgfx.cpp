// mkgfx: writes a graphics catalogue (.gfx) from a text manifest.
//
//   mkgfx OUT.gfx MANIFEST [-I DIR]...
//
// Pictures are looked up beside the manifest, then in each -I folder. The
// manifest holds lines "key value..." ('#' starts a comment); "entry" starts
// a record and the keys after it describe that record:
//   entry INDEX NAME        record at a fixed index (0..2047); gaps stay unused
//   type T                  entry type (default 5; below 16 a shape bank)
//   flags F                 0x1 load at open (0x2 is set by "variants")
//   image FILE              a 24-bit BMP or a PNG picture: the shapes of the bank
//   variants F800 F1024 F1152  three pictures for screen widths 800, 1024 and
//                           1152: records INDEX, INDEX+1, INDEX+2 (same name)
//   cells W H [COUNT]       cut the picture into W x H cells row by row
//                           (default: the whole picture is one shape)
//   shape S X Y W H         shape S of the bank is the W x H rectangle at
//                           (X, Y) of the picture instead of its cell
//   rle 0|1                 run-length coded pixels (default 1) or plain
//   end N / kind N / value N  the bank's end behaviour, kind byte, 16-bit value
//   origin X Y              drawing offset of every shape
//   attr [S:]B V            attribute byte B (0..23) of every shape, or of shape S
//   sub BASE                sub-image of entry BASE's bank: no data of its own
//   subs N [T]              after a bank: N sub-image records of type T (default
//                           5) at INDEX+1..INDEX+N for its shapes 1..N, named
//                           NAME_1..NAME_N
//   raw FILE                data kept as it is (types 16 and above)
//   font FILE SIZE [RRGGBB] 256 characters (Latin-1) of a TrueType font at a
//                           pixel height, hinted and rendered bilevel, as the
//                           shapes of a type-7 bank: each character is one
//                           line high (the font's line, taller where some
//                           character's ink reaches past it) and as wide as
//                           its ink and advance; kerning (attributes 8-9)
//                           takes in ink left of the pen, the advance
//                           (attributes 12-13) is the width
//   glyph CODE CHAR         with font: character code CODE shows the Unicode
//                           character CHAR (e.g. the symbols at codes below 32)
// A pixel of red, green and blue 0 (or a PNG pixel with alpha below 128) is
// transparent. Shapes of a bank whose records come out byte for byte the
// same share one record in the file.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "png_io.h"
#include "write_replace.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxEntries = 2048;

struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB, 0 = transparent
};

struct Entry {
  int index = -1, line = 0;
  std::string name;
  int type = 5, flags = 0;
  std::vector<std::string> images;  // 1, or 3 for variants
  int cell_w = 0, cell_h = 0, cell_count = -1;
  bool rle = true;
  int end = 0, kind = 0, value = 0, ox = 0, oy = 0;
  std::map<int, uint8_t> attr_all;
  std::map<std::pair<int, int>, uint8_t> attr_one;
  int sub = -1;
  int subs = 0, subs_type = 5;
  std::string raw;
  std::string font;
  int font_size = 0;
  uint32_t font_colour = 0xF0F0F0;
  std::map<int, unsigned long> glyphs;  // code -> Unicode character
  std::map<int, std::array<int, 4>> shape_rect;  // shape -> x, y, w, h in the picture
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "mkgfx: %s\n", what.c_str());
  std::exit(1);
}

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) Die("cannot read " + p.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

uint32_t Le32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

Picture LoadBmp(const fs::path& p, const std::string& b) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') Die(p.string() + ": not a BMP");
  const uint32_t data = Le32(b, 10);
  const int32_t w = static_cast<int32_t>(Le32(b, 18));
  int32_t h = static_cast<int32_t>(Le32(b, 22));
  const int bits = static_cast<uint8_t>(b[28]) | static_cast<uint8_t>(b[29]) << 8;
  const uint32_t comp = Le32(b, 30);
  if (bits != 24 || comp != 0) Die(p.string() + ": only uncompressed 24-bit BMP pictures are read");
  const bool topdown = h < 0;
  if (topdown) h = -h;
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) Die(p.string() + ": bad size");
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  if (data > b.size() || b.size() - data < stride * static_cast<size_t>(h)) Die(p.string() + ": short file");
  Picture pic;
  pic.w = w;
  pic.h = h;
  pic.rgb.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y++) {
    const size_t row = data + stride * static_cast<size_t>(topdown ? y : h - 1 - y);
    for (int x = 0; x < w; x++) {
      const auto* q = reinterpret_cast<const uint8_t*>(b.data() + row + 3 * static_cast<size_t>(x));
      pic.rgb[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(q[2]) << 16 | q[1] << 8 | q[0];
    }
  }
  return pic;
}

Picture LoadPicture(const fs::path& p) {
  const std::string b = ReadAll(p);
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return LoadBmp(p, b);
  png_Image img;
  std::string err;
  if (!png_Decode(b, &img, &err)) Die(p.string() + ": " + err);
  Picture pic;
  pic.w = img.w;
  pic.h = img.h;
  pic.rgb.resize(img.argb.size());
  for (size_t i = 0; i < img.argb.size(); i++)
    pic.rgb[i] = (img.argb[i] >> 24) >= 128 ? img.argb[i] & 0xFFFFFF : 0;
  return pic;
}

void Put16(std::string& s, size_t at, int v) {
  s[at] = static_cast<char>(v & 255);
  s[at + 1] = static_cast<char>((v >> 8) & 255);
}
void Put32(std::string& s, size_t at, int64_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 255);
}
void Add32(std::string& s, int64_t v) {
  s.append(4, '\0');
  Put32(s, s.size() - 4, v);
}
void AddRgb(std::string& s, uint32_t c) {
  s.push_back(static_cast<char>((c >> 16) & 255));
  s.push_back(static_cast<char>((c >> 8) & 255));
  s.push_back(static_cast<char>(c & 255));
}

// One shape record: the 50-byte head, then its pixels.
std::string ShapeRecord(const Entry& e, int n, const Picture& pic, int x0, int y0, int w, int h) {
  std::string r(50, '\0');
  Put16(r, 4, e.ox);
  Put16(r, 6, w);
  Put16(r, 8, e.oy);
  Put16(r, 10, h);
  for (const auto& [b, v] : e.attr_all) r[14 + static_cast<size_t>(b)] = static_cast<char>(v);
  for (const auto& [sb, v] : e.attr_one)
    if (sb.first == n) r[14 + static_cast<size_t>(sb.second)] = static_cast<char>(v);
  Put32(r, 38, e.rle ? 0 : -1);
  auto at = [&](int x, int y) { return pic.rgb[static_cast<size_t>(y0 + y) * pic.w + x0 + x]; };
  if (!e.rle) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) AddRgb(r, at(x, y));
    return r;
  }
  for (int y = 0; y < h; y++) {
    std::string runs;
    int count = 0, x = 0;
    while (x < w) {
      int skip = 0;
      while (x < w && at(x, y) == 0) skip++, x++;
      if (x == w) break;
      const int from = x;
      while (x < w && at(x, y) != 0) x++;
      Add32(runs, skip * 3);
      Add32(runs, x - from);
      for (int k = from; k < x; k++) AddRgb(runs, at(k, y));
      count++;
    }
    Add32(r, count);
    r += runs;
  }
  return r;
}

// The shape-bank data of one picture; *cw and *ch get the cell size.
std::string Bank(const Entry& e, const Picture& pic, int* cw, int* ch) {
  const int w = e.cell_w > 0 ? e.cell_w : pic.w;
  const int h = e.cell_h > 0 ? e.cell_h : pic.h;
  if (w > pic.w || h > pic.h) Die("entry " + e.name + ": cells larger than the picture");
  const int across = pic.w / w, down = pic.h / h;
  int count = across * down;
  if (e.cell_count >= 0) {
    if (e.cell_count > count) Die("entry " + e.name + ": the picture holds fewer cells");
    count = e.cell_count;
  }
  if (count > 65535) Die("entry " + e.name + ": too many shapes");
  *cw = w;
  *ch = h;
  std::string d(69 + 4 * static_cast<size_t>(count), '\0');
  d[9] = static_cast<char>(e.kind);
  Put16(d, 42, count);
  // The bank's cell holds its largest shape: the atlases are cut by it.
  int bank_w = w, bank_h = h;
  for (const auto& [n, r] : e.shape_rect) {
    if (n >= count) Die("entry " + e.name + ": shape " + std::to_string(n) + " is past the bank's cells");
    bank_w = std::max(bank_w, r[2]);
    bank_h = std::max(bank_h, r[3]);
  }
  if (bank_w > 65535 || bank_h > 65535) Die("entry " + e.name + ": shape too large");
  Put16(d, 44, bank_w);
  Put16(d, 46, bank_h);
  d[66] = static_cast<char>(e.end);
  Put16(d, 67, e.value);
  std::map<std::string, size_t> seen;  // record -> its offset
  for (int i = 0; i < count; i++) {
    const auto own = e.shape_rect.find(i);
    if (own != e.shape_rect.end() && (own->second[0] + own->second[2] > pic.w || own->second[1] + own->second[3] > pic.h))
      Die("entry " + e.name + ": shape " + std::to_string(i) + " lies outside the picture");
    const std::string rec = own == e.shape_rect.end()
                                ? ShapeRecord(e, i, pic, (i % across) * w, (i / across) * h, w, h)
                                : ShapeRecord(e, i, pic, own->second[0], own->second[1], own->second[2], own->second[3]);
    auto [it, fresh] = seen.emplace(rec, d.size());
    Put32(d, 69 + 4 * static_cast<size_t>(i), static_cast<int64_t>(it->second));
    if (fresh) d += rec;
  }
  return d;
}

// The shape bank of 256 characters of a TrueType font.
std::string FontBank(const Entry& e, const fs::path& file, int* cw, int* ch) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0) Die("cannot start FreeType");
  if (FT_New_Face(lib, file.string().c_str(), 0, &face) != 0) Die("cannot read the font " + file.string());
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(e.font_size)) != 0) Die("bad font size");
  const int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  int line = std::max(1, static_cast<int>((face->size->metrics.height + 63) >> 6));
  // The shapes have no partial alpha, so the glyphs are hinted and rendered
  // bilevel: a thresholded antialiased rendering loses thin stems that fall
  // across two columns.
  struct Ink {
    int left = 0, top = 0, w = 0, h = 0, advance = 0;  // top: first row from the font's line top
    std::vector<uint8_t> on;                           // w x h, 1: ink
  };
  std::vector<Ink> ink(256);
  int above = 0, below = line;  // rows from the line top that the ink reaches
  for (int c = 0; c < 256; c++) {
    Ink& g = ink[static_cast<size_t>(c)];
    const auto mapped = e.glyphs.find(c);
    const FT_ULong ch = mapped != e.glyphs.end() ? static_cast<FT_ULong>(mapped->second) : static_cast<FT_ULong>(c);
    if (FT_Get_Char_Index(face, ch) == 0) continue;  // no such character: empty
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
    const FT_GlyphSlot s = face->glyph;
    const FT_Bitmap& b = s->bitmap;
    g.left = s->bitmap_left;
    g.top = ascent - s->bitmap_top;
    g.advance = static_cast<int>(s->advance.x >> 6);
    if (b.pixel_mode != FT_PIXEL_MODE_MONO && b.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
    g.w = static_cast<int>(b.width);
    g.h = static_cast<int>(b.rows);
    g.on.assign(static_cast<size_t>(g.w) * g.h, 0);
    for (int row = 0; row < g.h; row++) {
      const unsigned char* bits = b.buffer + static_cast<ptrdiff_t>(row) * b.pitch;
      for (int col = 0; col < g.w; col++) {
        // One bit a pixel, leftmost the highest; a grey strike has ink from half coverage on.
        g.on[static_cast<size_t>(row) * g.w + col] =
            b.pixel_mode == FT_PIXEL_MODE_MONO ? (bits[col >> 3] >> (7 - (col & 7))) & 1 : bits[col] >= 128;
      }
    }
    if (g.h > 0) {
      above = std::min(above, g.top);
      below = std::max(below, g.top + g.h);
    }
  }
  // The line grows to hold the ink that reaches above or below it.
  const int drop = -above;
  line = below + drop;
  struct Glyph {
    Picture pic;
    int kerning = 0;
  };
  std::vector<Glyph> glyphs(256);
  int widest = 1;
  for (int c = 0; c < 256; c++) {
    const Ink& k = ink[static_cast<size_t>(c)];
    Glyph& g = glyphs[static_cast<size_t>(c)];
    g.kerning = std::max(0, -k.left);
    const int left = k.left + g.kerning;
    const int w = std::max({1, left + k.w, k.advance});
    g.pic = Picture{w, line, std::vector<uint32_t>(static_cast<size_t>(w) * line, 0)};
    for (int row = 0; row < k.h; row++)
      for (int col = 0; col < k.w; col++)
        if (k.on[static_cast<size_t>(row) * k.w + col])
          g.pic.rgb[static_cast<size_t>(k.top + drop + row) * w + left + col] = e.font_colour;
    widest = std::max(widest, w);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  if (widest > 65535 || line > 65535) Die("font too large");
  *cw = widest;
  *ch = line;
  std::string d(69 + 4 * 256, '\0');
  d[9] = static_cast<char>(e.kind);
  Put16(d, 42, 256);
  Put16(d, 44, widest);
  Put16(d, 46, line);
  d[66] = static_cast<char>(e.end);
  Put16(d, 67, e.value);
  for (int c = 0; c < 256; c++) {
    const Glyph& g = glyphs[static_cast<size_t>(c)];
    Entry one = e;
    one.attr_all[8] = static_cast<uint8_t>(g.kerning);
    one.attr_all[9] = static_cast<uint8_t>(g.kerning >> 8);
    one.attr_all[12] = static_cast<uint8_t>(g.pic.w);
    one.attr_all[13] = static_cast<uint8_t>(g.pic.w >> 8);
    Put32(d, 69 + 4 * static_cast<size_t>(c), static_cast<int64_t>(d.size()));
    d += ShapeRecord(one, c, g.pic, 0, 0, g.pic.w, g.pic.h);
  }
  return d;
}

int Number(const std::string& s, int line) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 0);
  if (s.empty() || *end) Die("line " + std::to_string(line) + ": not a number: " + s);
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mkgfx OUT.gfx MANIFEST [-I DIR]...\n");
    return 2;
  }
  const fs::path out = argv[1], manifest = argv[2];
  std::vector<fs::path> dirs{manifest.parent_path()};
  for (int i = 3; i < argc; i++) {
    if (std::string(argv[i]) == "-I" && i + 1 < argc)
      dirs.emplace_back(argv[++i]);
    else
      Die(std::string("unknown argument ") + argv[i]);
  }
  auto find = [&](const std::string& name, int line) {
    for (const auto& d : dirs)
      if (fs::exists(d / name)) return d / name;
    Die("line " + std::to_string(line) + ": cannot find " + name);
  };

  std::vector<Entry> entries;
  std::istringstream text(ReadAll(manifest));
  std::string l;
  for (int line = 1; std::getline(text, l); line++) {
    if (auto hash = l.find('#'); hash != std::string::npos) l.resize(hash);
    std::istringstream ls(l);
    std::vector<std::string> w;
    for (std::string t; ls >> t;) w.push_back(t);
    if (w.empty()) continue;
    const std::string at = "line " + std::to_string(line) + ": ";
    auto need = [&](size_t n) {
      if (w.size() != n) Die(at + w[0] + " takes " + std::to_string(n - 1) + " values");
    };
    if (w[0] == "entry") {
      need(3);
      Entry e;
      e.index = Number(w[1], line);
      e.name = w[2];
      e.line = line;
      if (e.index < 0 || e.index >= kMaxEntries) Die(at + "index outside 0..2047");
      if (e.name.size() > 47) Die(at + "name longer than 47 characters");
      entries.push_back(e);
      continue;
    }
    if (entries.empty()) Die(at + w[0] + " before the first entry");
    Entry& e = entries.back();
    if (w[0] == "type") need(2), e.type = Number(w[1], line);
    else if (w[0] == "flags") need(2), e.flags = Number(w[1], line);
    else if (w[0] == "image") need(2), e.images = {w[1]};
    else if (w[0] == "variants") need(4), e.images = {w[1], w[2], w[3]};
    else if (w[0] == "cells") {
      if (w.size() != 3 && w.size() != 4) Die(at + "cells takes W H [COUNT]");
      e.cell_w = Number(w[1], line);
      e.cell_h = Number(w[2], line);
      if (w.size() == 4) e.cell_count = Number(w[3], line);
      if (e.cell_w <= 0 || e.cell_h <= 0 || e.cell_w > 65535 || e.cell_h > 65535) Die(at + "bad cell size");
    } else if (w[0] == "rle") need(2), e.rle = Number(w[1], line) != 0;
    else if (w[0] == "end") need(2), e.end = Number(w[1], line);
    else if (w[0] == "kind") need(2), e.kind = Number(w[1], line);
    else if (w[0] == "value") need(2), e.value = Number(w[1], line);
    else if (w[0] == "origin") need(3), e.ox = Number(w[1], line), e.oy = Number(w[2], line);
    else if (w[0] == "shape") {
      need(6);
      const int n = Number(w[1], line);
      const std::array<int, 4> r{Number(w[2], line), Number(w[3], line), Number(w[4], line), Number(w[5], line)};
      if (n < 0 || n > 65535 || r[0] < 0 || r[1] < 0 || r[2] <= 0 || r[3] <= 0) Die(at + "shape takes S X Y W H");
      e.shape_rect[n] = r;
    }
    else if (w[0] == "attr") {
      need(3);
      const int v = Number(w[2], line);
      const auto colon = w[1].find(':');
      const int b = Number(colon == std::string::npos ? w[1] : w[1].substr(colon + 1), line);
      if (b < 0 || b >= 24) Die(at + "attribute bytes are 0..23");
      if (colon == std::string::npos) e.attr_all[b] = static_cast<uint8_t>(v);
      else e.attr_one[{Number(w[1].substr(0, colon), line), b}] = static_cast<uint8_t>(v);
    } else if (w[0] == "sub") need(2), e.sub = Number(w[1], line);
    else if (w[0] == "glyph") {
      need(3);
      const int code = Number(w[1], line), ch = Number(w[2], line);
      if (code < 0 || code > 255 || ch <= 0) Die(at + "glyph takes a code 0..255 and a character");
      e.glyphs[code] = static_cast<unsigned long>(ch);
    } else if (w[0] == "subs") {
      if (w.size() != 2 && w.size() != 3) Die(at + "subs takes N [TYPE]");
      e.subs = Number(w[1], line);
      if (w.size() == 3) e.subs_type = Number(w[2], line);
      if (e.subs < 0 || e.subs >= kMaxEntries) Die(at + "bad sub-image count");
      if (e.subs_type != 5 && e.subs_type != 8) Die(at + "sub-images are of type 5 or 8");
      if (e.name.size() + 1 + std::to_string(e.subs).size() > 47) Die(at + "sub-image names longer than 47 characters");
    }
    else if (w[0] == "raw") need(2), e.raw = w[1];
    else if (w[0] == "font") {
      if (w.size() != 3 && w.size() != 4) Die(at + "font takes FILE SIZE [RRGGBB]");
      e.font = w[1];
      e.font_size = Number(w[2], line);
      if (e.font_size < 1 || e.font_size > 256) Die(at + "font sizes are 1..256 pixels");
      if (w.size() == 4) e.font_colour = static_cast<uint32_t>(std::stoul(w[3], nullptr, 16)) & 0xFFFFFF;
      if (e.font_colour == 0) Die(at + "black is transparent");
    }
    else Die(at + "unknown key " + w[0]);
  }

  // Sub-image records of "subs".
  for (size_t k = 0, n = entries.size(); k < n; k++) {
    const Entry base = entries[k];
    for (int j = 1; j <= base.subs; j++) {
      Entry e;
      e.index = base.index + j;
      e.line = base.line;
      e.name = base.name + "_" + std::to_string(j);
      e.type = base.subs_type;
      e.sub = base.index;
      if (e.index >= kMaxEntries) Die("entry " + base.name + ": sub-images past index 2047");
      entries.push_back(e);
    }
  }

  // Records by index; variants take three.
  std::vector<const Entry*> at(kMaxEntries, nullptr);
  std::vector<int> part(kMaxEntries, 0);
  int count = 0;
  for (const Entry& e : entries) {
    const int n = e.images.size() == 3 ? 3 : 1;
    for (int k = 0; k < n; k++) {
      const int i = e.index + k;
      if (i >= kMaxEntries) Die("entry " + e.name + ": variants past index 2047");
      if (at[static_cast<size_t>(i)]) Die("entry " + e.name + ": index " + std::to_string(i) + " is taken");
      at[static_cast<size_t>(i)] = &e;
      part[static_cast<size_t>(i)] = k;
      if (i + 1 > count) count = i + 1;
    }
  }
  std::string file(4 + 84 * static_cast<size_t>(count), '\0');
  Put32(file, 0, count);
  std::map<int, std::pair<int, int>> cell_of;  // index -> cell size, for sub-images
  std::map<int, int> shapes_of;                // index -> shape count
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < count; i++) {
      const Entry* e = at[static_cast<size_t>(i)];
      if (!e || (pass == 0) == (e->sub >= 0)) continue;  // banks first, then sub-images
      const size_t rec = 4 + 84 * static_cast<size_t>(i);
      std::copy(e->name.begin(), e->name.end(), file.begin() + static_cast<std::ptrdiff_t>(rec));
      int flags = e->flags & ~2;
      if (e->images.size() == 3 && part[static_cast<size_t>(i)] == 0) flags |= 2;
      Put32(file, rec + 60, e->type);
      Put32(file, rec + 68, flags);
      std::string data;
      int w = 0, h = 0;
      if (e->sub >= 0) {
        if (e->type != 5 && e->type != 8) Die("entry " + e->name + ": sub-images are of type 5 or 8");
        if (e->sub >= i || !cell_of.count(e->sub)) Die("entry " + e->name + ": base must be a bank before it");
        if (i - e->sub >= shapes_of[e->sub]) Die("entry " + e->name + ": the base bank has no shape " + std::to_string(i - e->sub));
        Put32(file, rec + 76, e->sub);
        std::tie(w, h) = cell_of[e->sub];
      } else if (!e->raw.empty()) {
        data = ReadAll(find(e->raw, e->line));
      } else if (!e->font.empty()) {
        if (e->type != 7) Die("entry " + e->name + ": fonts are of type 7");
        const fs::path font = fs::path(e->font).is_absolute() ? fs::path(e->font) : find(e->font, e->line);
        data = FontBank(*e, font, &w, &h);
        cell_of[i] = {w, h};
        shapes_of[i] = 256;
      } else if (!e->images.empty()) {
        if (e->type >= 16) Die("entry " + e->name + ": pictures need a type below 16");
        const Picture pic = LoadPicture(find(e->images[static_cast<size_t>(part[static_cast<size_t>(i)])], e->line));
        data = Bank(*e, pic, &w, &h);
        cell_of[i] = {w, h};
        shapes_of[i] = static_cast<int>(Le32(data, 42) & 0xFFFF);
      }
      if (!data.empty()) {
        if (file.size() + data.size() > 0x7FFFFFFF) Die("catalogue larger than 2 GB");
        Put32(file, rec + 48, static_cast<int64_t>(file.size()));
        Put32(file, rec + 56, static_cast<int64_t>(data.size()));
        file += data;
      }
      Put16(file, rec + 80, w);
      Put16(file, rec + 82, h);
    }
  }
  std::string err;
  if (!WriteReplace(out, file, &err)) Die(err);
  return 0;
}
