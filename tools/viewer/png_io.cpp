// PNG pictures through libpng's simplified interface: 8-bit BGRA in memory
// is the A8R8G8B8 word of a little-endian machine.
#include "png_io.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "write_replace.h"

// Turns 32-bit pixel words into PNG bytes and back with libpng, and compares two pictures. Saving
// encodes in memory before the path is touched, and loading reads the file into a string before
// decoding it. An empty string marks a failed encode, which saving turns into false with a reason.
std::string png_Encode(const png_Image& img) {
  png_image out;
  std::memset(&out, 0, sizeof out);
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(img.w);
  out.height = static_cast<png_uint_32>(img.h);
  out.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  const void* pixels = img.argb.data();
  // With a null buffer libpng only reports the size needed; the second call writes the bytes.
  if (!png_image_write_to_memory(&out, nullptr, &size, 0, pixels, 0, nullptr)) return std::string();
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&out, &bytes[0], &size, 0, pixels, 0, nullptr)) return std::string();
  bytes.resize(size);
  return bytes;
}

bool png_Decode(const std::string& bytes, png_Image* img, std::string* err) {
  png_image in;
  std::memset(&in, 0, sizeof in);
  in.version = PNG_IMAGE_VERSION;
  // The length test comes first because the signature check reads 8 bytes.
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return *err = "not a PNG file", false;
  if (!png_image_begin_read_from_memory(&in, bytes.data(), bytes.size())) return *err = in.message, false;
  // The bounds come before the allocation: 16384 x 16384 pixels already take 1 GiB.
  if (in.width == 0 || in.height == 0 || in.width > 16384 || in.height > 16384) {
    png_image_free(&in);
    return *err = "bad size", false;
  }
  in.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> argb(static_cast<size_t>(in.width) * in.height);
  if (!png_image_finish_read(&in, nullptr, argb.data(), 0, nullptr)) {
    *err = in.message;
    png_image_free(&in);
    return false;
  }
  img->w = static_cast<int>(in.width);
  img->h = static_cast<int>(in.height);
  // The caller's picture changes only here, after a full decode, so a failure leaves it as it was.
  img->argb.swap(argb);
  return true;
}

bool png_Write(const std::string& path, const png_Image& img, std::string* err) {
  const std::string bytes = png_Encode(img);
  if (bytes.empty()) return *err = "cannot encode the picture", false;
  return WriteReplace(path, bytes, err);
}

bool png_Read(const std::string& path, png_Image* img, std::string* err) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return *err = "cannot open " + path, false;
  std::stringstream s;
  s << f.rdbuf();
  return png_Decode(s.str(), img, err);
}

// Both pictures must hold w * h words. Channels 0x10 and 0x13 differ by 3: counted at tolerance 2,
// not at 3.
bool png_Compare(const png_Image& a, const png_Image& b, int tolerance, int* differing) {
  *differing = 0;
  if (a.w != b.w || a.h != b.h) return false;
  for (size_t i = 0; i < a.argb.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int d = std::abs(static_cast<int>((a.argb[i] >> shift) & 0xFF) - static_cast<int>((b.argb[i] >> shift) & 0xFF));
      if (d > tolerance) {
        ++*differing;
        // One channel is enough, so a pixel counts once.
        break;
      }
    }
  }
  return true;
}
