// BMP files: the header query, the loader (8-bit with palette, run-length
// 8-bit, 24-bit; bottom-up or top-down; converted to 8, 24 or 32 bits) and the
// octree palette quantizer with Floyd-Steinberg error diffusion.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "err.h"
#include "m_alloc.h"
#include "ts.h"
#include "vfs.h"

namespace {

// The sign of height carries the row order: above 0 the rows are stored bottom-up and the loader
// flips them, below 0 they are already top-down.
struct Header {
  int32_t width, height;
  uint16_t planes, bits;
  int32_t compression, colours_used;
};

// The bytes are joined as unsigned values, so a set top bit is shifted without signed overflow;
// only the final cast makes the number signed.
int32_t I32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads exactly n bytes (files may hand them over in pieces).
bool ReadAll(t_vfs_file* f, void* dst, size_t n) {
  auto* p = static_cast<uint8_t*>(dst);
  size_t got = 0;
  while (got < n) {
    // A short read just advances got and the loop asks for the rest. Zero or a negative result
    // before n bytes are in counts as failure, and n = 0 succeeds without a read.
    const long r = vfs_fread(p + got, 1, n - got, f);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The 14-byte file header is skipped, the 40-byte information header read.
bool ReadHeader(t_vfs_file* f, Header* h) {
  // 54 is 14 + 40, so the offsets below count from the start of the file. The stream is left at
  // byte 54, and the loader reads the palette or the pixels straight from there.
  uint8_t b[54];
  if (!ReadAll(f, b, sizeof b)) return false;
  h->width = I32(b + 18);
  h->height = I32(b + 22);
  h->planes = U16(b + 26);
  h->bits = U16(b + 28);
  h->compression = I32(b + 30);
  h->colours_used = I32(b + 46);
  return true;
}

// Sizes a buffer can be made for; width x height stays far below int range.
bool SizeOk(const Header& h) {
  // The range test comes before any negation: callers compute -h.height as a plain int, which
  // would overflow for the lowest 32-bit value.
  if (h.width <= 0 || h.width > BMP_MAX_SIDE || h.height == 0 || h.height < -BMP_MAX_SIDE ||
      h.height > BMP_MAX_SIDE)
    return false;
  // The product is formed in 64 bits, so it can't wrap before it is compared with the limit.
  const int64_t n = static_cast<int64_t>(h.width) * (h.height < 0 ? -static_cast<int64_t>(h.height) : h.height);
  return n <= BMP_MAX_PIXELS;
}

void Report(const char* name, const char* what) {
  char text[VFS_PATH_MAX + 96];
  std::snprintf(text, sizeof text, "bmp_LoadBMP: %s in \"%s\"", what, name ? name : "?");
  err_Message(text);
}

// Buffered byte reader for the run-length data.
struct ByteReader {
  // Reading ahead in blocks of up to 4096 bytes leaves the file position beyond the last byte
  // handed out, so nothing else should read from f after decoding. The reader does not close f.
  t_vfs_file* f;
  uint8_t buf[4096];
  size_t pos = 0, len = 0;
  bool Next(uint8_t* out) {
    if (pos == len) {
      const long r = vfs_fread(buf, 1, sizeof buf, f);
      if (r <= 0) return false;
      len = static_cast<size_t>(r);
      pos = 0;
    }
    *out = buf[pos++];
    return true;
  }
};

// Run-length 8-bit pixels into w x h bytes (file row order). Every run and
// move is checked against the row and the image: a file that would write
// outside them or ends before its end marker is refused.
const char* DecodeRLE8(t_vfs_file* f, uint8_t* dst, int w, int h) {
  // Returns null on success, otherwise a fixed text that the caller reports. Rows and pixels the
  // data doesn't reach keep what the caller put in dst.
  ByteReader rd{f, {}, 0, 0};
  int x = 0, y = 0;
  for (;;) {
    uint8_t count, value;
    if (!rd.Next(&count) || !rd.Next(&value)) return "run-length data cut short";
    if (count > 0) {
      // A run may end exactly at the row's edge, but it doesn't wrap: x then stays at w until an
      // end-of-line code or a refusal. The bytes 5, 7 at x = 0 write five pixels of index 7 and
      // leave x at 5.
      if (y >= h || x + count > w) return "run past the row";
      std::memset(dst + static_cast<size_t>(y) * w + x, value, count);
      x += count;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of image
        // The end marker is the only successful way out of the loop.
        return nullptr;
      case 2: {  // move right and down
        uint8_t dx, dy;
        if (!rd.Next(&dx) || !rd.Next(&dy)) return "run-length data cut short";
        x += dx;
        y += dy;
        // x == w and y == h are accepted as resting places, since an end marker may follow. Pixels
        // written there are stopped by the row tests of the runs and literals.
        if (x > w || y > h) return "move past the image";
        break;
      }
      default: {  // n literal bytes, padded to an even count
        // The test covers the whole stretch before the first byte is read, because the literals go
        // straight into dst.
        if (y >= h || x + value > w) return "run past the row";
        uint8_t* p = dst + static_cast<size_t>(y) * w + x;
        for (int i = 0; i < value; ++i)
          if (!rd.Next(p + i)) return "run-length data cut short";
        // Three literals are followed by one filler byte; without reading it, the next count and
        // value pair would start one byte too early.
        if (value & 1) {
          uint8_t pad;
          if (!rd.Next(&pad)) return "run-length data cut short";
        }
        x += value;
        break;
      }
    }
  }
}

// Frees its block when the scope ends, which lets the loader return early at any step without
// leaking. Don't copy one: both copies would free the same block.
struct TempBlock {
  void* p = nullptr;
  ~TempBlock() {
    if (p) m_free(p);
  }
};

}  // namespace

// ---- header query ------------------------------------------------------------------
bool bmp_ReadBMPInfo(t_vfs_file* f, int* width, int* height, int* bits) {
  Header h{};
  if (!f || !ReadHeader(f, &h)) return false;
  if (h.planes != 1 || (h.bits != 8 && h.bits != 24) || (h.compression != 0 && h.compression != 1)) return false;
  if (!SizeOk(h)) return false;  // an absurd size is no picture we can hold
  // The results are written only after every check has passed, so a false return leaves the
  // caller's variables unchanged. Null pointers are skipped, and the height is given without its
  // row-order sign.
  if (width) *width = h.width;
  if (height) *height = h.height < 0 ? -h.height : h.height;
  if (bits) *bits = h.bits;
  return true;
}

bool bmp_GetBMPInfo(const char* path, int* width, int* height, int* bits) {
  if (!path) return false;
  t_vfs_file* f = vfs_fopen(path, "rb");
  if (!f) return false;
  const bool ok = bmp_ReadBMPInfo(f, width, height, bits);
  vfs_fclose(f);
  return ok;
}

// ---- loading ---------------------------------------------------------------------
bool bmp_ReadBMP(t_vfs_file* f, const char* name, uint8_t* pixels, uint8_t* palette, int flags) {
  // The file must stand at its start and stays open for the caller. pixels needs width x height
  // times 1, 3 or 4 bytes, depending on the flags, and palette needs 768 bytes.
  if (!f) return false;
  Header h{};
  if (!ReadHeader(f, &h)) return false;
  int bits = h.bits, comp = h.compression;
  int colours = 0;
  if (h.planes == 1) {
    if (bits == 24) {
      if (comp != 0) return false;
    } else if (bits == 8) {
      if (comp != 0 && comp != 1) return false;
    } else {
      return false;
    }
  } else {
    bits = 8;  // read as an 8-bit uncompressed image
    comp = 0;
  }
  if (bits == 8) {
    // A stored 0 stands for the full 256 entries. The limit checked next also keeps the fixed
    // buffers below large enough: 256 x 4 = 1024 bytes in the file, 256 x 3 = 768 once converted.
    colours = h.colours_used ? h.colours_used : 256;
    if (colours < 0 || colours > 256) {
      Report(name, "bad palette size");
      return false;
    }
  }
  if (!SizeOk(h)) {
    Report(name, "bad picture size");
    return false;
  }
  // The order of these three lines matters. 32-bit output is built from 24-bit output, so it
  // switches that flag on first, and the palette request is then dropped for both true-colour
  // forms.
  if (!pixels) flags &= ~BMP_PIXELS;
  if (flags & BMP_RGB32) flags |= BMP_RGB24;
  if (!palette || (flags & BMP_RGB24)) flags &= ~BMP_PALETTE;
  const bool want_pixels = (flags & BMP_PIXELS) != 0;
  const bool out24 = (flags & BMP_RGB24) != 0;
  const int w = h.width, rows = h.height < 0 ? -h.height : h.height;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(rows);
  const size_t row_size = static_cast<size_t>(bits == 8 ? w : 3 * w);

  // Palette of an 8-bit file, when wanted or needed for the conversion.
  TempBlock file_pal, tmp_pal;
  uint8_t* pal = nullptr;
  if (bits == 8) {
    // The palette is needed either as a result for the caller or as a lookup table for turning
    // indices into colours.
    const bool need = (flags & BMP_PALETTE) || (want_pixels && out24);
    const size_t bytes = static_cast<size_t>(colours) * 4;
    if (need) {
      if (bytes) {
        file_pal.p = m_alloc_debug(bytes, "!bmp:tLoadBMP4bPal");
        if (!file_pal.p) return false;
        if (!ReadAll(f, file_pal.p, bytes)) {
          Report(name, "palette cut short");
          return false;
        }
      }
      if ((flags & BMP_PALETTE) && !out24) {
        pal = palette;
      } else {
        tmp_pal.p = m_alloc_debug(768, "!bmp:tLoadBMPPal");
        if (!tmp_pal.p) return false;
        pal = static_cast<uint8_t*>(tmp_pal.p);
      }
      const auto* q = static_cast<const uint8_t*>(file_pal.p);
      for (int i = 0; i < colours; ++i) {
        // File entries are four bytes in the order blue, green, red, spare. The bytes 10, 20, 30,
        // 0 become the triplet 30, 20, 10.
        pal[3 * i] = q[4 * i + 2];
        pal[3 * i + 1] = q[4 * i + 1];
        pal[3 * i + 2] = q[4 * i];
      }
    } else if (want_pixels && bytes) {
      // Nobody wants the colours here, but their bytes must still be consumed or the pixel read
      // would start inside the palette.
      uint8_t skip[1024];
      if (!ReadAll(f, skip, bytes)) {
        Report(name, "palette cut short");
        return false;
      }
    }
  }
  // A call for the palette alone ends here, before any pixel is read.
  if (!want_pixels) return true;

  // Pixels: into the caller's buffer when the depths match, else a temporary one.
  const bool direct = (bits == 8) != out24;
  TempBlock tmp;
  uint8_t* dst = pixels;
  if (!direct) {
    tmp.p = m_alloc_debug(row_size * rows, "!bmp:LoadBMPBuffer");
    if (!tmp.p) return false;
    dst = static_cast<uint8_t*>(tmp.p);
  }
  if (bits == 8 && comp == 1) {
    // Pixels a move skips are index 0 (the buffer may hold anything).
    std::memset(dst, 0, n);
    if (const char* why = DecodeRLE8(f, dst, w, rows)) {
      Report(name, why);
      return false;
    }
  } else {
    if (!ReadAll(f, dst, row_size * rows)) {
      Report(name, "pixels cut short");
      return false;
    }
    if (bits == 24)
      for (size_t i = 0; i < n; ++i) {
        // Swaps the first and third byte of each pixel, turning the file's blue, green, red into
        // red, green, blue.
        const uint8_t t = dst[3 * i];
        dst[3 * i] = dst[3 * i + 2];
        dst[3 * i + 2] = t;
      }
  }
  // Bottom-up rows to top-down.
  if (h.height > 0 && rows > 1) {
    TempBlock row;
    row.p = m_alloc_debug(row_size, "!bmp:tGetBMPFlip");
    if (!row.p) return false;
    auto* t = static_cast<uint8_t*>(row.p);
    // Swaps rows from the outside in. With 5 rows, 0 changes with 4 and 1 with 3, while row 2
    // stays in place.
    for (int r = 0; r < rows / 2; ++r) {
      uint8_t* a = dst + static_cast<size_t>(r) * row_size;
      uint8_t* b = dst + static_cast<size_t>(rows - 1 - r) * row_size;
      std::memcpy(t, a, row_size);
      std::memcpy(a, b, row_size);
      std::memcpy(b, t, row_size);
    }
  }
  if (bits == 8 && out24) {
    // pal is set here, because wanting pixels in true colour made the palette needed above.
    for (size_t i = 0; i < n; ++i) std::memcpy(pixels + 3 * i, pal + 3 * dst[i], 3);
  } else if (bits == 24 && !out24) {
    uint8_t planes[3][256] = {};
    // Asks for up to 256 colours with dithering. The indices go straight to pixels, and the three
    // colour planes are interleaved below if the caller wants the palette.
    if (!bmp_Quantize(dst, pixels, w, rows, 256, 1, planes[0], planes[1], planes[2])) {
      // Reported as a failure: the pixel buffer holds nothing of the picture.
      Report(name, "no memory for the palette");
      return false;
    }
    if (flags & BMP_PALETTE)
      for (int i = 0; i < 256; ++i) {
        palette[3 * i] = planes[0][i];
        palette[3 * i + 1] = planes[1][i];
        palette[3 * i + 2] = planes[2][i];
      }
  }
  if (flags & BMP_RGB32) {
    const bool bgr = (flags & BMP_BGR) != 0;
    // Widens the pixels in place, so it has to run from the last to the first. Pixel 1 is read
    // from bytes 3 to 5 and written to 4 to 7, leaving pixel 0 at bytes 0 to 2 intact; going
    // forwards would overwrite triplets not yet read.
    for (size_t i = n; i-- > 0;) {
      // All three channels are copied out first, as the four written bytes can overlap the triplet
      // being read.
      const uint8_t r = pixels[3 * i], g = pixels[3 * i + 1], b = pixels[3 * i + 2];
      pixels[4 * i] = bgr ? b : r;
      pixels[4 * i + 1] = g;
      pixels[4 * i + 2] = bgr ? r : b;
      pixels[4 * i + 3] = 0;
    }
  }
  return true;
}

// The path doubles as the name shown in error messages, and the file is closed whether loading
// worked or not.
bool bmp_LoadBMP(const char* path, uint8_t* pixels, uint8_t* palette, int flags) {
  if (!path) return false;
  t_vfs_file* f = vfs_fopen(path, "rb");
  if (!f) return false;
  const bool ok = bmp_ReadBMP(f, path, pixels, palette, flags);
  vfs_fclose(f);
  return ok;
}

// ---- quantizer -----------------------------------------------------------------------
namespace {

// Leaves get their count from the pixels; inner nodes start at 0 and gain count and sums only when
// a child is folded into them. weight is fixed once the tree is built and serves as the heap key.
struct QNode {
  int32_t r, g, b;   // colour sums
  int32_t count;     // pixels (a palette candidate when above 0)
  int32_t weight;    // pixels at or below the node
  uint8_t mask;      // children in use
  uint8_t index;     // palette index
};
struct QHeapEntry {
  uint8_t level;
  uint16_t index;
};

constexpr int kLevels = 6;
// Level k holds 8^k nodes, and each start is the sum of the levels before it: 1 + 8 + 64 + 512 +
// 4096 = 4681. Adding the 32768 leaves gives kNodes. Child c of node i is node 8 * i + c one level
// down.
constexpr int kLevelStart[kLevels] = {0, 1, 9, 73, 585, 4681};
constexpr int kNodes = 37449;
constexpr int kLeaves = 32768;

// A leaf's channels back from the interleave: the top 5 bits of each.
void LeafChannels(int leaf, int& cr, int& cg, int& cb) {
  // Undoes the spreading done by Spreads. The low three bits of each channel stay 0: leaf 16384
  // has only bit 14 set and gives red 128, green 0, blue 0.
  cr = cg = cb = 0;
  for (int k = 0; k < 5; ++k) {
    const int place = 3 * (4 - k);
    cr |= ((leaf >> (place + 2)) & 1) << (7 - k);
    cg |= ((leaf >> (place + 1)) & 1) << (7 - k);
    cb |= ((leaf >> place) & 1) << (7 - k);
  }
}

// Bit spreads: channel value's top five bits to their leaf index places.
struct Spreads {
  // OR-ing one entry from each table gives a leaf index with one red, green and blue bit per
  // level, so dropping its last three bits yields the parent. A value of 128 becomes 16384 in r,
  // 8192 in g and 4096 in b.
  uint16_t r[256], g[256], b[256];
  int32_t sq[511];  // squares of -255..255
  Spreads() {
    for (int v = 0; v < 256; ++v) {
      uint16_t sr = 0, sg = 0, sb = 0;
      for (int k = 0; k < 5; ++k) {  // bit 7 - k of the value, level k + 1
        const int bit = (v >> (7 - k)) & 1;
        const int place = 3 * (4 - k);
        sr = static_cast<uint16_t>(sr | bit << (place + 2));
        sg = static_cast<uint16_t>(sg | bit << (place + 1));
        sb = static_cast<uint16_t>(sb | bit << place);
      }
      r[v] = sr;
      g[v] = sg;
      b[v] = sb;
    }
    for (int d = -255; d <= 255; ++d) sq[d + 255] = d * d;
  }
};
const Spreads& Spread() {
  // Built on the first call and shared read-only by later ones.
  static const Spreads s;
  return s;
}

QNode* NodeAt(QNode* tree, int level, int index) { return &tree[kLevelStart[level] + index]; }

// Restores a min-heap on weight whose entries start at 1, the children of i being 2i and 2i + 1.
// The moved entry is held aside while lighter children rise, and is written once at its final
// place.
void SiftDown(QHeapEntry* heap, int size, int at, QNode* tree) {
  const QHeapEntry e = heap[at];
  const int32_t key = NodeAt(tree, e.level, e.index)->weight;
  for (;;) {
    int c = 2 * at;
    if (c > size) break;
    if (c < size && NodeAt(tree, heap[c + 1].level, heap[c + 1].index)->weight <
                        NodeAt(tree, heap[c].level, heap[c].index)->weight)
      ++c;
    if (NodeAt(tree, heap[c].level, heap[c].index)->weight >= key) break;
    heap[at] = heap[c];
    at = c;
  }
  heap[at] = e;
}

struct Palette {
  uint8_t r[256], g[256], b[256];
  int count;
};

// Visits children before their node and gives each remaining candidate the next palette slot.
// Folded nodes aren't reached, since their bit in the parent's mask has been cleared.
void Walk(QNode* tree, int level, int index, Palette* pal) {
  QNode* n = NodeAt(tree, level, index);
  if (level < kLevels - 1)
    for (int c = 7; c >= 0; --c)
      if (n->mask & (1 << c)) Walk(tree, level + 1, index * 8 + c, pal);
  if (n->count > 0 && pal->count < 256) {
    // Adding half the count rounds to nearest. Two pixels at 4 and three at 12 sum to 44, and (44
    // + 2) / 5 gives 9 where plain division gives 8.
    const int32_t half = n->count / 2;
    n->index = static_cast<uint8_t>(pal->count);
    pal->r[pal->count] = static_cast<uint8_t>((n->r + half) / n->count);
    pal->g[pal->count] = static_cast<uint8_t>((n->g + half) / n->count);
    pal->b[pal->count] = static_cast<uint8_t>((n->b + half) / n->count);
    ++pal->count;
  }
}

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Limits how much error one pixel can pass on, so a colour far from every palette entry doesn't
// smear across its neighbours.
int ClampErr(int v) { return v < -20 ? -20 : (v > 20 ? 20 : v); }

}  // namespace

int bmp_NearestColour(int r, int g, int b, const uint8_t* red, const uint8_t* green, const uint8_t* blue, int count) {
  // Each channel moves to the centre of its 8-wide cell, 200 becoming 204. All colours of one cell
  // thus get the same answer, which the lookup tables in bmp_Quantize rely on.
  r = (r & 0xF8) | 4;
  g = (g & 0xF8) | 4;
  b = (b & 0xF8) | 4;
  if (count <= 0 || !red || !green || !blue) return g;
  const Spreads& s = Spread();
  int best = 0;
  int32_t best_d = INT32_MAX;
  for (int i = 0; i < count && i < 256; ++i) {
    // The snapped channels lie in 4 to 252, so the table index stays between 4 and 507, inside the
    // 511 entries.
    const int32_t d = s.sq[r - red[i] + 255] + s.sq[g - green[i] + 255] + s.sq[b - blue[i] + 255];
    // The strict comparison keeps the lowest index when two entries are equally near.
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

// Counts pixels in a 32 x 32 x 32 colour grid, folds the lightest cells into their parents until
// no more than the wanted number remain, averages those into a palette and maps each pixel to its
// nearest entry. Returns 0 for bad arguments or lack of memory, in each case before out is
// touched.
int bmp_Quantize(const uint8_t* rgb, uint8_t* out, int width, int height, int colours, int dither, uint8_t* red,
                 uint8_t* green, uint8_t* blue) {
  if (!rgb || !out || width <= 0 || height <= 0) return 0;
  if (colours < 1) colours = 1;
  if (colours > 256) colours = 256;
  const Spreads& sp = Spread();
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto* tree = static_cast<QNode*>(std::calloc(kNodes, sizeof(QNode)));
  // One entry more than there are leaves, because slot 0 stays unused. Folding doesn't add
  // entries, so the heap can't outgrow this.
  auto* heap = static_cast<QHeapEntry*>(std::calloc(kLeaves + 1, sizeof(QHeapEntry)));
  if (!tree || !heap) {
    std::free(tree);
    std::free(heap);
    return 0;
  }
  QNode* leaves = tree + kLevelStart[kLevels - 1];
  // 1. counting
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = rgb + 3 * i;
    ++leaves[sp.r[p[0]] | sp.g[p[1]] | sp.b[p[2]]].count;
  }
  int size = 0;
  for (int leaf = 0; leaf < kLeaves; ++leaf) {
    QNode* q = &leaves[leaf];
    if (!q->count) continue;
    // The cell's channels back from the interleave, then its centre.
    int cr, cg, cb;
    LeafChannels(leaf, cr, cg, cb);
    q->weight = q->count;
    // Each pixel counts as the centre of its cell, not as its exact colour.
    q->r = (cr | 4) * q->count;
    q->g = (cg | 4) * q->count;
    q->b = (cb | 4) * q->count;
    heap[++size] = QHeapEntry{static_cast<uint8_t>(kLevels - 1), static_cast<uint16_t>(leaf)};
    int idx = leaf;
    // Climbs to the root, adding the leaf's pixels to each ancestor and marking the path. Leaf 83
    // is child 3 of node 10, which is child 2 of node 1, which is child 1 of the root.
    for (int level = kLevels - 1; level > 0; --level) {
      const int parent = idx >> 3;
      QNode* pn = NodeAt(tree, level - 1, parent);
      pn->weight += q->count;
      pn->mask = static_cast<uint8_t>(pn->mask | 1 << (idx & 7));
      idx = parent;
    }
  }
  // Entries past size / 2 have no children, so ordering starts at the last one that does.
  for (int i = size / 2; i >= 1; --i) SiftDown(heap, size, i, tree);
  // 2. reduction
  while (size > colours) {
    const QHeapEntry e = heap[1];
    // The root has no parent to fold into; going on would look up level -1.
    if (e.level == 0) break;
    QNode* node = NodeAt(tree, e.level, e.index);
    const int pidx = e.index >> 3;
    QNode* parent = NodeAt(tree, e.level - 1, pidx);
    // A parent with a count is already in the heap, so the child's entry is dropped; otherwise the
    // parent takes over the child's place. The test must come before the count is added below, or
    // each parent would seem present already.
    if (parent->count > 0) {
      heap[1] = heap[size--];
    } else {
      heap[1] = QHeapEntry{static_cast<uint8_t>(e.level - 1), static_cast<uint16_t>(pidx)};
    }
    parent->count += node->count;
    parent->r += node->r;
    parent->g += node->g;
    parent->b += node->b;
    // Cutting the child off loses no other candidate. A parent in the heap weighs more than any
    // candidate still below it, so those have been folded before it reaches the top.
    parent->mask = static_cast<uint8_t>(parent->mask & ~(1 << (e.index & 7)));
    if (size >= 1) SiftDown(heap, size, 1, tree);
  }
  // 3. palette
  Palette pal{};
  Walk(tree, 0, 0, &pal);
  // 4./5. mapping
  if (!dither) {
    uint8_t* map = static_cast<uint8_t*>(std::calloc(kLeaves, 1));
    if (!map) {
      std::free(tree);
      std::free(heap);
      return 0;
    }
    for (int leaf = 0; leaf < kLeaves; ++leaf) {
      // Cells without pixels are skipped, as the mapping loop won't look them up.
      if (!leaves[leaf].weight) continue;
      int cr, cg, cb;
      LeafChannels(leaf, cr, cg, cb);
      map[leaf] = static_cast<uint8_t>(bmp_NearestColour(cr, cg, cb, pal.r, pal.g, pal.b, pal.count));
    }
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = rgb + 3 * i;
      out[i] = map[sp.r[p[0]] | sp.g[p[1]] | sp.b[p[2]]];
    }
    std::free(map);
  } else {
    // Errors in sixteenths, per channel, one line for this row and one for the
    // next, each with a spare place at both ends.
    const size_t line = static_cast<size_t>(width) + 2;
    auto* cache = static_cast<int16_t*>(std::malloc(kLeaves * sizeof(int16_t)));
    // Two rows of three channels each, addressed as channel * line + x + 1.
    auto* err = static_cast<int32_t*>(std::calloc(line * 6, sizeof(int32_t)));
    if (!cache || !err) {
      std::free(cache);
      std::free(err);
      std::free(tree);
      std::free(heap);
      return 0;
    }
    // -1 marks a cell whose nearest entry hasn't been looked up yet. These cells use plain red,
    // green, blue order, five bits each, not the interleaved leaf order.
    for (int i = 0; i < kLeaves; ++i) cache[i] = -1;
    int32_t* cur = err;
    int32_t* nxt = err + line * 3;
    for (int y = 0; y < height; ++y) {
      // Rows alternate in direction, and dir mirrors the error pattern with them, so that errors
      // don't drift to one side.
      const bool ltr = (y & 1) == 0;
      const int dir = ltr ? 1 : -1;
      // After the swap this line still holds the errors of an earlier row, which must go before
      // new ones are added.
      std::memset(nxt, 0, line * 3 * sizeof(int32_t));
      for (int k = 0; k < width; ++k) {
        const int x = ltr ? k : width - 1 - k;
        const size_t at = static_cast<size_t>(x) + 1;
        const uint8_t* p = rgb + 3 * (static_cast<size_t>(y) * width + x);
        int v[3];
        // Adding 8 before the shift rounds sixteenths to the nearest whole step: a stored 24, or
        // 1.5, adds 2.
        for (int c = 0; c < 3; ++c) v[c] = Clamp255(p[c] + ((cur[c * line + at] + 8) >> 4));
        const int cell = (v[0] >> 3) << 10 | (v[1] >> 3) << 5 | (v[2] >> 3);
        if (cache[cell] < 0)
          cache[cell] = static_cast<int16_t>(bmp_NearestColour(v[0], v[1], v[2], pal.r, pal.g, pal.b, pal.count));
        const int idx = cache[cell];
        out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(idx);
        const int pc[3] = {pal.count ? pal.r[idx] : 0, pal.count ? pal.g[idx] : 0, pal.count ? pal.b[idx] : 0};
        for (int c = 0; c < 3; ++c) {
          const int e = ClampErr(v[c] - pc[c]);
          int32_t* cl = cur + c * line;
          int32_t* nl = nxt + c * line;
          // The weights 7, 3, 5 and 1 add up to 16, so the whole clamped error is passed on. An
          // error of 10 puts 70 on the next pixel and 30, 50 and 10 on the row below.
          cl[at + dir] += 7 * e;
          nl[at - dir] += 3 * e;
          nl[at] += 5 * e;
          nl[at + dir] += e;
        }
      }
      // Only the pointers change places; err keeps the start of the block for the free below.
      int32_t* t = cur;
      cur = nxt;
      nxt = t;
    }
    std::free(cache);
    std::free(err);
  }
  // 256 bytes are copied to each plane whatever the number of colours, so the caller's arrays must
  // be that long. Entries past the palette's end are 0.
  if (red) std::memcpy(red, pal.r, 256);
  if (green) std::memcpy(green, pal.g, 256);
  if (blue) std::memcpy(blue, pal.b, 256);
  std::free(tree);
  std::free(heap);
  return 1;
}
