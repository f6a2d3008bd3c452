/*
 * Checks the registry substitute, which keeps keys and values in one text file below the user's
 * configuration folder. SetUp points XDG_CONFIG_HOME into the working directory, so writes land
 * there and Text can read the raw file. Values go in through pl_RegSetString and come back through
 * Get, which turns a negative result into a visible marker.
 */
#include "pl_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "Software\\Maker\\d8_vesa";

class PlRegistry : public ::testing::Test {
 protected:
  // Setting the variable for each test also undoes the changes FileFollowsXdgThenHome makes. The
  // folder is not removed between tests, so FirstWriteMakesTheFolderAndValuesReadBackExactly has
  // to run before any test that stores something.
  void SetUp() override {
    home_ = fs::current_path() / "config";
    setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }
  fs::path File() const { return home_ / "zarne" / "registry.ini"; }
  std::string Text() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The marker keeps a missing value apart from a stored empty one, which returns 0. Keep size
  // within the 256 bytes of out.
  std::string Get(const char* key, const char* value, int* len = nullptr, size_t size = 128) const {
    char out[256] = "unchanged";
    int n = pl_RegGetString(key, value, out, size);
    if (len) *len = n;
    return n < 0 ? "<missing>" : out;
  }
  fs::path home_;
};

TEST_F(PlRegistry, FileFollowsXdgThenHome) {
  char path[512];
  ASSERT_TRUE(pl_RegistryFile(path, sizeof path));
  EXPECT_EQ(fs::path(path), File());
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  setenv("HOME", "/home/someone", 1);
  ASSERT_TRUE(pl_RegistryFile(path, sizeof path));
  EXPECT_STREQ(path, "/home/someone/.config/zarne/registry.ini");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // With neither variable set there is no place for the file: a write returns 0 and a read -1.
  EXPECT_FALSE(pl_RegistryFile(path, sizeof path));
  EXPECT_EQ(pl_RegSetString(kKey, "v", "x"), 0);
  EXPECT_EQ(pl_RegGetString(kKey, "v", path, sizeof path), -1);
}

TEST_F(PlRegistry, FirstWriteMakesTheFolderAndValuesReadBackExactly) {
  EXPECT_FALSE(fs::exists(home_));
  EXPECT_EQ(pl_RegKeyExists(kKey), 0);
  EXPECT_EQ(Get(kKey, "d8_Mode"), "<missing>");
  ASSERT_EQ(pl_RegSetString(kKey, "d8_Mode", "1024x768x23x80"), 1);
  EXPECT_TRUE(fs::is_regular_file(File()));
  EXPECT_EQ(pl_RegKeyExists(kKey), 1);
  EXPECT_EQ(pl_RegKeyExists("software\\MAKER"), 1);  // a key above a stored one exists
  // Only whole parts between backslashes count, so a mere prefix of "Maker" is no key.
  EXPECT_EQ(pl_RegKeyExists("Software\\Mak"), 0);
  EXPECT_EQ(Get("SOFTWARE\\maker\\D8_VESA", "D8_MODE"), "1024x768x23x80");
  // Blanks, quotes, '=' and an empty text survive.
  for (const char* text : {"  padded  ", "\"quoted\"", "a=b;c", ""}) {
    ASSERT_EQ(pl_RegSetString(kKey, "v", text), 1) << text;
    EXPECT_EQ(Get(kKey, "v"), text);
  }
  EXPECT_EQ(Get(kKey, "d8_Mode"), "1024x768x23x80");  // the other value is kept
  EXPECT_EQ(fs::directory_iterator(home_ / "zarne")->path(), File());  // no temporary left
}

TEST_F(PlRegistry, LongValuesReportTheirLength) {
  const std::string big(200, 'x');
  ASSERT_EQ(pl_RegSetString(kKey, "v", big.c_str()), 1);
  int len = 0;
  EXPECT_EQ(Get(kKey, "v", &len, 128), std::string(127, 'x'));
  // The result is the full stored length, not the 127 characters that fit beside the terminator,
  // so a caller can tell that the text was cut.
  EXPECT_EQ(len, 200);
}

TEST_F(PlRegistry, RefusesWhatTheFileCannotHold) {
  // One good value gives the file some content, so the last check can show that the refused writes
  // left it untouched.
  ASSERT_EQ(pl_RegSetString(kKey, "keep", "1"), 1);
  const std::string before = Text();
  struct Case { const char* key; const char* value; const char* text; };
  for (const Case& c : {Case{kKey, "v", "two\nlines"}, Case{kKey, "v\r", "x"}, Case{"Bad]Key", "v", "x"},
                        Case{kKey, "a=b", "x"}, Case{kKey, ";c", "x"}, Case{"", "v", "x"}, Case{kKey, "", "x"},
                        Case{nullptr, "v", "x"}, Case{kKey, nullptr, "x"}, Case{kKey, "v", nullptr}}) {
    EXPECT_EQ(pl_RegSetString(c.key, c.value, c.text), 0) << (c.value ? c.value : "null");
  }
  EXPECT_EQ(Text(), before);
}

}  // namespace
