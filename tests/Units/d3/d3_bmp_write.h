// Test pictures: a 24-bit bottom-up BMP of one colour.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

// A picture of one colour (0xRRGGBB), w x h.
inline void WriteBmp(const std::filesystem::path& p, int w, int h, uint32_t rgb) {
  std::vector<uint8_t> b = {'B', 'M'};
  // Both lambdas put the low byte first, so 'B', 'M' and the later fields come out little-endian.
  auto u16 = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const uint32_t bytes = static_cast<uint32_t>(w * h * 3);
  // The 54 bytes are a 14-byte file header plus a 40-byte info header; a 4 x 4 picture takes 54 +
  // 48 = 102.
  u32(54 + bytes);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<uint32_t>(w));
  u32(static_cast<uint32_t>(h));
  u16(1);
  u16(24);
  // Of the six closing header fields only the second, the image size, is set.
  for (int i = 0; i < 6; ++i) u32(i == 1 ? bytes : 0);
  for (int i = 0; i < w * h; ++i) {
    b.push_back(static_cast<uint8_t>(rgb));
    b.push_back(static_cast<uint8_t>(rgb >> 8));
    b.push_back(static_cast<uint8_t>(rgb >> 16));
  }
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}
