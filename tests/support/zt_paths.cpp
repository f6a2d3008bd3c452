/*
 * Appends the caller's text to a build folder that is looked up once, on first use, then kept.
 */
#include "zt_paths.h"

#include <filesystem>

namespace {

const std::string& BuildDir() {
  static const std::string dir = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // /b/bin/t loses t, then bin, giving /b; an unreadable link falls back to the working
    // directory.
    return ec ? std::string(".") : exe.parent_path().parent_path().string();
  }();
  return dir;
}

}  // namespace

// No separator is added, so sub needs its own leading slash.
std::string zt_Build(const char* sub) { return BuildDir() + sub; }
std::string zt_GameData(const char* sub) { return BuildDir() + "/gamedata" + sub; }
// The build links its testdata to the source tree's tests/data.
std::string zt_TestData(const char* sub) { return BuildDir() + "/testdata" + sub; }
std::string zt_Tool(const char* name) { return BuildDir() + "/bin/" + name; }
