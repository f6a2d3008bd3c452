// Typed values on file-tree handles. Multi-byte values are 32-bit
// little-endian in every file.
#include "bio.h"

#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "err.h"
#include "m_alloc.h"
#include "vfs.h"

namespace {

// Largest counted array read when the size of the rest of the file is unknown.
constexpr int64_t kMaxUnknownArray = 256ll << 20;

constexpr bool kSwap = std::endian::native == std::endian::big;

void SwapWords(void* p, int n) {
  if constexpr (kSwap) {
    auto* w = static_cast<uint32_t*>(p);
    for (int i = 0; i < n; ++i) w[i] = __builtin_bswap32(w[i]);
  } else {
    (void)p;
    (void)n;
  }
}

long ReadWords(t_vfs_file* f, void* dst, int n) {
  long r = vfs_fread(dst, 4, static_cast<size_t>(n), f);
  if (r > 0 && dst) SwapWords(dst, n);
  return r;
}

long WriteWords(t_vfs_file* f, const void* src, int n) {
  if constexpr (kSwap) {
    if (!src) return vfs_fwrite(src, 4, static_cast<size_t>(n), f);
    uint32_t w[4];
    std::memcpy(w, src, 4u * static_cast<unsigned>(n));
    SwapWords(w, n);
    return vfs_fwrite(w, 4, static_cast<size_t>(n), f);
  } else {
    return vfs_fwrite(src, 4, static_cast<size_t>(n), f);
  }
}

// Reads n bytes; size-1 elements make the result a byte count for every kind
// of handle. Returns the bytes that came.
int64_t ReadBytes(t_vfs_file* f, void* dst, int64_t n) {
  auto* p = static_cast<unsigned char*>(dst);
  int64_t got = 0;
  while (got < n) {
    long r = vfs_fread(p + got, 1, static_cast<size_t>(n - got), f);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

bool ReadInt(t_vfs_file* f, int32_t* v) {
  unsigned char b[4];
  if (ReadBytes(f, b, 4) != 4) return false;
  *v = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  return true;
}

// Moves n bytes forward. Memory files cannot seek, so they are read past.
void SkipBytes(t_vfs_file* f, int64_t n) {
  if (n <= 0) return;
  if (!(vfs_GetFlags(f) & VFS_F_MEMORY) && vfs_fseek(f, static_cast<long>(n), 1) == 0) return;
  unsigned char scratch[4096];
  while (n > 0) {
    int64_t part = n < static_cast<int64_t>(sizeof scratch) ? n : static_cast<int64_t>(sizeof scratch);
    int64_t got = ReadBytes(f, scratch, part);
    if (got <= 0) return;
    n -= got;
  }
}

// Bytes left to read, or -1 when the handle cannot tell (gzip reader,
// archive member, memory file).
int64_t Remaining(t_vfs_file* f) {
  uint8_t flags = vfs_GetFlags(f);
  if (flags & (VFS_F_COMPRESSED | VFS_F_MEMBER | VFS_F_MEMORY)) return -1;
  long pos = vfs_ftell(f);
  if (pos < 0 || vfs_fseek(f, 0, 2) != 0) return -1;
  long end = vfs_ftell(f);
  vfs_fseek(f, pos, 0);
  return end >= pos ? end - pos : -1;
}

void Report(const char* fmt, int32_t a, int32_t b) {
  char msg[160];
  std::snprintf(msg, sizeof msg, fmt, a, b);
  err_Message(msg);
}

constexpr auto kCrcTable = [] {
  struct {
    uint32_t v[256];
  } t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t.v[i] = c;
  }
  return t;
}();

}  // namespace

long bio_rd_byte(t_vfs_file* f, void* dst) { return vfs_fread(dst, 1, 1, f); }
long bio_rd_int(t_vfs_file* f, void* dst) { return ReadWords(f, dst, 1); }
long bio_rd_vec3(t_vfs_file* f, void* dst) { return ReadWords(f, dst, 3); }
long bio_rd_vec4(t_vfs_file* f, void* dst) { return ReadWords(f, dst, 4); }

// Reads up to and including the zero byte. Characters beyond size - 1 are
// read past and dropped, so the buffer never overflows and the file stays in
// step. Result: the bytes taken from the file, -1 when nothing could be read
// from the handle.
long bio_rd_string(t_vfs_file* f, char* buf, size_t size) {
  size_t stored = 0;
  long taken = 0;
  for (;;) {
    char c;
    long r = vfs_fread(&c, 1, 1, f);
    if (r <= 0) {
      if (taken == 0 && r < 0) taken = -1;
      break;
    }
    ++taken;
    if (c == '\0') break;
    if (buf && stored + 1 < size) buf[stored++] = c;
  }
  if (buf && size > 0) buf[stored] = '\0';
  return taken;
}

long bio_wr_byte(t_vfs_file* f, uint8_t value) { return vfs_fwrite(&value, 1, 1, f); }
long bio_wr_int(t_vfs_file* f, int32_t value) { return WriteWords(f, &value, 1); }
long bio_wr_vec3(t_vfs_file* f, const void* vec) { return WriteWords(f, vec, 3); }
long bio_wr_vec4(t_vfs_file* f, const void* vec) { return WriteWords(f, vec, 4); }

long bio_wr_string(t_vfs_file* f, const char* text) {
  if (!text) text = "";
  return vfs_fwrite(text, 1, std::strlen(text) + 1, f);
}

// Result: that of the data write, or -1 when the head could not be written.
long bio_wr_array(t_vfs_file* f, int32_t elem_size, int32_t count, const void* data) {
  // A negative head could never be read back.
  if (elem_size < 0 || count < 0) return -1;
  if (bio_wr_int(f, count) <= 0 || bio_wr_int(f, elem_size) <= 0) return -1;
  return vfs_fwrite(data, static_cast<size_t>(elem_size), static_cast<size_t>(count), f);
}

int32_t bio_rd_array_quick(t_vfs_file* f, int32_t elem_size, void** out) {
  if (out) *out = nullptr;
  if (!out) return 0;
  int32_t count, stored;
  if (!ReadInt(f, &count) || !ReadInt(f, &stored)) {
    err_Message("bio_rd_array_quick: Array head missing or cut short...");
    return 0;
  }
  // The head comes from the file: it is checked before it sizes anything.
  if (count < 0 || stored < 0) {
    Report("bio_rd_array_quick: Invalid array head (count %d, size %d)...", count, stored);
    return 0;
  }
  if (stored != elem_size) {
    SkipBytes(f, static_cast<int64_t>(count) * stored);
    err_Message("bio_rd_array_quick: Tried to load invalid array-sizes...");
    return 0;
  }
  int64_t total = static_cast<int64_t>(count) * stored;
  if (total == 0) {
    if (count > 0)
      Report("bio_rd_array_quick: Invalid array head (count %d, size %d)...", count, stored);
    return 0;
  }
  int64_t left = Remaining(f);
  int64_t limit = left >= 0 ? left : kMaxUnknownArray;
  if (total > limit || static_cast<uint64_t>(total) > SIZE_MAX) {
    Report("bio_rd_array_quick: Array larger than its file (count %d, size %d)...", count, stored);
    return 0;
  }
  void* block = m_alloc_debug(static_cast<size_t>(total), "bio:bio_rd_array_quick");
  if (!block) {
    Report("bio_rd_array_quick: No memory for array (count %d, size %d)...", count, stored);
    return 0;
  }
  if (ReadBytes(f, block, total) != total) {
    m_free(block);
    Report("bio_rd_array_quick: Array data cut short (count %d, size %d)...", count, stored);
    return 0;
  }
  *out = block;
  return count;
}

namespace {

// The register as kept between bytes (the complement of the CRC).
uint32_t CrcBytes(uint32_t c, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) c = kCrcTable.v[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)
#define BIO_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

BIO_FOLD_TARGET inline __m128i Load(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x folded forward by the distance of k, plus the next block.
BIO_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folds whole blocks of 16 bytes, at least 64 (n a multiple of 16), four
// lanes at a time, then reduces to 32 bits (Barrett); the constants are the
// powers of x modulo the bit-reflected polynomial.
BIO_FOLD_TARGET uint32_t CrcFold(uint32_t c, const unsigned char* p, size_t n) {
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4u, 0x01c6e41596u};
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0u, 0x00ccaa009eu};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124u, 0};
  alignas(16) static const uint64_t poly[2] = {0x01db710641u, 0x01f7011641u};
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  p += 64;
  n -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  for (; n >= 64; p += 64, n -= 64) {
    x1 = Fold(x1, k, Load(p));
    x2 = Fold(x2, k, Load(p + 16));
    x3 = Fold(x3, k, Load(p + 32));
    x4 = Fold(x4, k, Load(p + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = Fold(x1, k, Load(p));
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), t);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef BIO_FOLD_TARGET

// Set before main: the detection runs first, as constructors may run before
// the runtime's own.
const bool kHasFold = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"));
#endif

}  // namespace

uint32_t bio_crc32_add(uint32_t crc, const void* data, size_t length) {
  if (!data || length == 0) return crc;
  auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = ~crc;
#if defined(__x86_64__)
  if (kHasFold && length >= 64) {
    const size_t whole = length & ~size_t{15};
    c = CrcFold(c, p, whole);
    p += whole;
    length -= whole;
  }
#endif
  return ~CrcBytes(c, p, length);
}

uint32_t bio_crc32(const void* data, size_t length) { return bio_crc32_add(0, data, length); }

// One static buffer: the next call overwrites the line, and the reader is not
// re-entrant.
char* bio_rd_list_line(t_vfs_file* f) {
  static char line[256 + 1];
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (vfs_fgets(line, 256, f)) {
    size_t n = std::strlen(line);
    while (n > 0 && blank(line[n - 1])) line[--n] = '\0';
    if (n == 0) continue;
    char* p = line;
    while (blank(*p)) ++p;
    if (*p == ';') continue;
    for (char* q = p; *q; ++q)
      if (*q >= 'a' && *q <= 'z') *q = static_cast<char>(*q - 'a' + 'A');
    return p;
  }
  return nullptr;
}

// Cuts the extension and returns the file name. Only a '.' inside the last
// path component counts, so a dotted folder name is never cut.
char* bio_strip_dir_ext(char* path) {
  if (!path) return nullptr;
  char* name = path;
  if (char* s = std::strrchr(name, '\\')) name = s + 1;
  if (char* s = std::strrchr(name, '/')) name = s + 1;
  if (char* dot = std::strrchr(name, '.')) *dot = '\0';
  return name;
}

int bio_file_exists(const char* path) {
  if (!path) return 0;
  vfs_dir* dir = nullptr;
  return vfs_FindFile(path, vfs_GetRoot(), &dir) ? 1 : 0;
}
