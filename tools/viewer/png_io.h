// PNG pictures of 32-bit pixels (A8R8G8B8 words, top row first), through
// libpng: written as 8-bit RGBA, read from any PNG file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct png_Image {
  int w = 0, h = 0;
  std::vector<uint32_t> argb;
};

// The file's bytes; empty when the picture cannot be encoded.
std::string png_Encode(const png_Image& img);
// false with a reason for a file that is not such a picture.
bool png_Decode(const std::string& bytes, png_Image* img, std::string* err);
bool png_Write(const std::string& path, const png_Image& img, std::string* err);
bool png_Read(const std::string& path, png_Image* img, std::string* err);

// Compares two pictures: counts the pixels where a channel differs by more
// than the tolerance. false when the sizes differ.
bool png_Compare(const png_Image& a, const png_Image& b, int tolerance, int* differing);
