// Writes a whole file beside its target and renames it over the target, so a
// failed run never leaves a half file. Makes the target's folder when missing.
#pragma once
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "pl_file.h"

// Through pl_WriteReplace: "<out>.tmp" is made new (a file or link left
// there is removed, never followed), synced, renamed, and the folder synced.
inline bool WriteReplace(const std::filesystem::path& out, const void* data, size_t size, std::string* err) {
  std::error_code made;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), made);
  errno = 0;
  if (pl_WriteReplace(out.c_str(), data, size, -1) == 0) return true;
  *err = "cannot write " + out.string() + (errno ? std::string(": ") + std::strerror(errno) : std::string());
  return false;
}

inline bool WriteReplace(const std::filesystem::path& out, const std::string& bytes, std::string* err) {
  return WriteReplace(out, bytes.data(), bytes.size(), err);
}
