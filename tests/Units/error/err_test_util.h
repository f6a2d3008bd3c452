// Shared fixture of the error handler's tests: a scratch folder that holds the
// "program" (its logs and symbol file), captured message boxes, and symbol
// files taken apart and put back together.
#pragma once
#include <gtest/gtest.h>
#include <regex.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "err.h"
#include "pl_file.h"
#include "pl_sys.h"

namespace errtest {

namespace fs = std::filesystem;

struct BoxCall {
  std::string text, caption;
  unsigned style;
};
inline std::vector<BoxCall> g_boxes;
inline int g_box_result = PL_IDOK;
inline int CaptureBox(const char* text, const char* caption, unsigned style) {
  g_boxes.push_back({text, caption, style});
  return g_box_result;
}

inline int g_exit_calls = 0;
inline void CountExit() { ++g_exit_calls; }

// POSIX extended regular expressions: the whole text (Matches) or a part (Finds).
inline bool Finds(const std::string& text, const std::string& pattern) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return found;
}
inline bool Matches(const std::string& text, const std::string& pattern) { return Finds(text, "^(" + pattern + ")$"); }

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline uint32_t Le32(const std::string& s, size_t at) {
  return (uint32_t)(unsigned char)s[at] | (uint32_t)(unsigned char)s[at + 1] << 8 |
         (uint32_t)(unsigned char)s[at + 2] << 16 | (uint32_t)(unsigned char)s[at + 3] << 24;
}
inline void SetLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = (char)(v >> (8 * i));
}

// Undoes (or applies: the same operation) the scrambling of a symbol file.
inline void Scramble(std::string& file) {
  const uint32_t n = Le32(file, 0);
  uint32_t key = Le32(file, 4);
  for (size_t i = 4; i < n / 4 && 4 + 4 * i + 4 <= file.size(); ++i) {
    key = (key << 5) | (key >> 27);
    SetLe32(file, 4 + 4 * i, Le32(file, 4 + 4 * i) ^ key);
  }
}

// The symbol file that the build wrote beside this test program.
inline std::string RealSymbolFile() { return fs::read_symlink("/proc/self/exe").string() + ".dbg"; }

class ErrFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = fs::absolute("scratch_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    pl_SetModulePath((dir_ / "prog").c_str());
    g_boxes.clear();
    g_box_result = PL_IDOK;
    g_exit_calls = 0;
    pl_SetMessageBoxHook(CaptureBox);
  }
  void TearDown() override {
    err_Close();
    pl_SetMessageBoxHook(nullptr);
    pl_SetModulePath(nullptr);
    pl_SetWindowTitleFunc(nullptr);
    if (!HasFailure() && !std::getenv("ERRTEST_KEEP")) fs::remove_all(dir_);  // kept for a look when asked
  }
  std::string Log(const std::string& name) const { return ReadFile(dir_ / name); }
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Copies the real symbol file beside the pretended program.
  void InstallSymbols() const { fs::copy_file(RealSymbolFile(), dir_ / "prog.dbg", fs::copy_options::overwrite_existing); }
  fs::path dir_;
};

}  // namespace errtest
