// PNG pictures: signature, IHDR, one IDAT, IEND; rows with filter byte 0.
#include "png_io.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "write_replace.h"

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void Put32(std::string* s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s->push_back(static_cast<char>((v >> shift) & 0xFF));
}
uint32_t Get32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void Chunk(std::string* out, const char* type, const std::string& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out->append(body);
  Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), (uInt)body.size())));
}

}  // namespace

std::string png_Encode(const png_Image& img) {
  std::string raw;
  raw.reserve(static_cast<size_t>(img.h) * (1 + 4 * static_cast<size_t>(img.w)));
  for (int y = 0; y < img.h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < img.w; ++x) {
      const uint32_t p = img.argb[static_cast<size_t>(y) * img.w + x];
      raw.push_back(static_cast<char>(p >> 16));
      raw.push_back(static_cast<char>(p >> 8));
      raw.push_back(static_cast<char>(p));
      raw.push_back(static_cast<char>(p >> 24));
    }
  }
  uLongf packed_size = compressBound((uLong)raw.size());
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(&packed[0]), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            (uLong)raw.size(), 9);
  packed.resize(packed_size);

  std::string out(reinterpret_cast<const char*>(kSignature), 8);
  std::string ihdr;
  Put32(&ihdr, static_cast<uint32_t>(img.w));
  Put32(&ihdr, static_cast<uint32_t>(img.h));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
  Chunk(&out, "IHDR", ihdr);
  Chunk(&out, "IDAT", packed);
  Chunk(&out, "IEND", "");
  return out;
}

bool png_Decode(const std::string& bytes, png_Image* img, std::string* err) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  if (n < 8 || std::memcmp(p, kSignature, 8) != 0) return *err = "not a PNG file", false;
  size_t at = 8;
  int w = 0, h = 0;
  std::string idat;
  bool end = false;
  while (!end) {
    if (n - at < 12) return *err = "truncated chunk", false;
    const uint32_t len = Get32(p + at);
    if (len > n - at - 12) return *err = "chunk past the end", false;
    const std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
    const unsigned char* data = p + at + 8;
    if (type == "IHDR") {
      if (len != 13) return *err = "bad header", false;
      w = static_cast<int>(Get32(data));
      h = static_cast<int>(Get32(data + 4));
      if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return *err = "bad size", false;
      if (data[8] != 8 || data[9] != 6 || data[12] != 0) return *err = "only 8-bit RGBA without interlace", false;
    } else if (type == "IDAT") {
      idat.append(reinterpret_cast<const char*>(data), len);
    } else if (type == "IEND") {
      end = true;
    }
    at += 12 + static_cast<size_t>(len);
  }
  if (!w) return *err = "no header", false;
  const size_t row = 1 + 4 * static_cast<size_t>(w);
  std::string raw(row * static_cast<size_t>(h), '\0');
  uLongf raw_size = (uLongf)raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(&raw[0]), &raw_size, reinterpret_cast<const Bytef*>(idat.data()),
                 (uLong)idat.size()) != Z_OK ||
      raw_size != raw.size())
    return *err = "bad picture data", false;
  img->w = w;
  img->h = h;
  img->argb.assign(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const unsigned char* r = reinterpret_cast<const unsigned char*>(raw.data()) + row * y;
    if (r[0] != 0) return *err = "filtered rows are not read", false;
    for (int x = 0; x < w; ++x) {
      const unsigned char* q = r + 1 + 4 * x;
      img->argb[static_cast<size_t>(y) * w + x] = (uint32_t)q[3] << 24 | (uint32_t)q[0] << 16 | (uint32_t)q[1] << 8 | q[2];
    }
  }
  return true;
}

bool png_Write(const std::string& path, const png_Image& img, std::string* err) {
  return WriteReplace(path, png_Encode(img), err);
}

bool png_Read(const std::string& path, png_Image* img, std::string* err) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return *err = "cannot open " + path, false;
  std::stringstream s;
  s << f.rdbuf();
  return png_Decode(s.str(), img, err);
}

bool png_Compare(const png_Image& a, const png_Image& b, int tolerance, int* differing) {
  *differing = 0;
  if (a.w != b.w || a.h != b.h) return false;
  for (size_t i = 0; i < a.argb.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int d = std::abs(static_cast<int>((a.argb[i] >> shift) & 0xFF) - static_cast<int>((b.argb[i] >> shift) & 0xFF));
      if (d > tolerance) {
        ++*differing;
        break;
      }
    }
  }
  return true;
}
