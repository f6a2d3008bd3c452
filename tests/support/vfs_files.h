// Whole files for tests and fuzz targets: written through the file tree
// (which then knows them), read from disk as they lie, and read through the
// tree as the game reads them (gzip inflated).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vfs.h"

namespace vfs_files {

// A plain (uncompressed) file through the file tree.
inline bool WriteFile(const char* path, const std::vector<uint8_t>& b) {
  t_vfs_file* f = vfs_fopen(path, "wbn");
  if (!f) return false;
  const bool ok = b.empty() || vfs_fwrite(b.data(), 1, b.size(), f) == static_cast<long>(b.size());
  return vfs_fclose(f) == 0 && ok;
}
// A file's bytes as they lie on disk.
inline std::vector<uint8_t> ReadFile(const char* path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path, "rb");
  if (!f) return b;
  uint8_t c[65536];
  size_t n;
  while ((n = std::fread(c, 1, sizeof c, f)) > 0) b.insert(b.end(), c, c + n);
  std::fclose(f);
  return b;
}
// A file of the tree as the game reads it.
inline std::vector<uint8_t> Inflated(const char* path) {
  std::vector<uint8_t> b;
  t_vfs_file* f = vfs_fopen(path, "rb");
  if (!f) return b;
  uint8_t c[65536];
  long n;
  while ((n = vfs_fread(c, 1, sizeof c, f)) > 0) b.insert(b.end(), c, c + n);
  vfs_fclose(f);
  return b;
}

}  // namespace vfs_files
