// Writes a whole file beside its target and renames it over the target, so a
// failed run never leaves a half file. Makes the target's folder when missing.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

inline bool WriteReplace(const std::filesystem::path& out, const std::string& bytes, std::string* err) {
  namespace fs = std::filesystem;
  fs::path tmp = out;
  tmp += ".tmp";
  std::error_code made;
  if (out.has_parent_path()) fs::create_directories(out.parent_path(), made);
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f || !f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !f.flush()) {
      *err = "cannot write " + tmp.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, out, ec);
  if (ec) {
    *err = "cannot rename " + tmp.string() + ": " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}
