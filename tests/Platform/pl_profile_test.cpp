/*
 * Checks reading and writing of INI-style settings against real files, comparing both the returned
 * values and the exact bytes left on disk. The fixture gives each test its own folder: Put lays
 * down the starting text, the pl_ calls read or rewrite it, and Get fetches the result for
 * comparison. Put and Get work in binary mode because line endings are part of what is checked.
 * Matching of section and key names ignores case throughout, while a rewrite keeps the spelling
 * already in the file.
 */
#include "pl_profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// SetUp creates the folder but not the file, so a test that skips Put starts with no settings
// file.
class PlProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep tests that run at the same time apart; remove_all clears
    // what an earlier run with the same id may have left.
    dir_ = std::string("scratch_") + info->name() + "_" + std::to_string(getpid());
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    file_ = dir_ + "/settings.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Put(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }
  std::string Get() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Checks on every read that the returned count equals the length of the text delivered. Keep
  // size between 1 and 300: out holds 300 bytes, and with size 0 the function writes nothing,
  // which would leave strlen reading an uninitialised buffer.
  std::string Str(const char* section, const char* key, const char* def, int size = 260) const {
    char out[300];
    int n = pl_GetProfileString(section, key, def, out, size, file_.c_str());
    EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
    return out;
  }
  std::string dir_, file_;
};

const char* kSample =
    "; settings\n"
    "[General]\n"
    "  GfxPath = \\project\\gfx\\   \n"
    "Quoted = \"  spaced  \"\n"
    "Half = \"open\n"
    "Empty =\n"
    "Num = 42abc\n"
    "Neg=-17\n"
    "Plus=+5\n"
    "QuotedNum=\"7531\"\n"
    "NoDigits = abc\n"
    "Eq = a=b\n"
    ";Commented = 1\n"
    "NoEquals\n"
    "[ gfx ]\n"
    "cur_res\t=\t3\n"
    "[General]\n"
    "Later = second header\n";

TEST_F(PlProfile, ReadsStringsLfAndCrlf) {
  for (bool crlf : {false, true}) {
    std::string text = kSample;
    // Stepping by 2 passes the inserted '\r' and the '\n' behind it; a smaller step would find the
    // same '\n' again and loop forever.
    if (crlf)
      for (size_t i = 0; (i = text.find('\n', i)) != std::string::npos; i += 2) text.insert(i, "\r");
    Put(text);
    // Each want is the same for LF and CRLF, so a '\r' must not end up in a value. Outer blanks go
    // first, then a matching pair of quotes, which is how "  spaced  " keeps its inner blanks; the
    // lone quote of Half stays. An existing empty value gives "" and not the default, and a null
    // default reads as "".
    struct Case {
      const char *section, *key, *def, *want;
    } cases[] = {
        {"general", "gfxpath", "-", "\\project\\gfx\\"},
        {"GENERAL", "QUOTED", "-", "  spaced  "},
        {"General", "Half", "-", "\"open"},
        {"General", "Empty", "-", ""},
        {"General", "Eq", "-", "a=b"},
        {"General", "Commented", "-", "-"},
        {"General", "NoEquals", "-", "-"},
        {"Gfx", "cur_res", "-", "3"},
        {"General", "Missing", "dflt", "dflt"},
        {"Nowhere", "GfxPath", "dflt", "dflt"},
        {"General", "Missing", nullptr, ""},
    };
    for (const Case& c : cases)
      EXPECT_EQ(Str(c.section, c.key, c.def), c.want) << c.section << "/" << c.key << " crlf " << crlf;
  }
}

TEST_F(PlProfile, CutsToTheBufferSize) {
  Put(kSample);
  // The size counts the terminator: 4 leaves room for three characters, here \pr, and 1 leaves
  // room for none. A default is cut the same way, so "default" with size 3 becomes "de".
  EXPECT_EQ(Str("General", "GfxPath", "", 4), "\\pr");
  EXPECT_EQ(Str("General", "GfxPath", "", 1), "");
  EXPECT_EQ(Str("General", "Missing", "default", 3), "de");
  char out[4] = "xyz";
  // With size 0 there is no room even for a terminator, so the buffer must stay as it was.
  EXPECT_EQ(pl_GetProfileString("General", "GfxPath", "", out, 0, file_.c_str()), 0);
  EXPECT_STREQ(out, "xyz");
}

TEST_F(PlProfile, ReadsIntegers) {
  Put(kSample);
  // Parsing stops at the first character that is no digit, so 42abc gives 42, and quotes are
  // stripped before the number is read. A key that exists without digits gives 0; the default is
  // for a missing key or section.
  struct Case {
    const char *section, *key;
    int want;
  } cases[] = {
      {"General", "Num", 42},      {"General", "Neg", -17},      {"General", "Plus", 5},
      {"General", "QuotedNum", 7531}, {"General", "NoDigits", 0}, {"General", "Empty", 0},
      {"gfx", "CUR_RES", 3},       {"General", "Missing", 99},   {"Nowhere", "Num", -4},
  };
  // The default is -4 for sections starting with 'N' and 99 for the rest, so a wanted 0 cannot be
  // mistaken for the default.
  for (const Case& c : cases)
    EXPECT_EQ(pl_GetProfileInt(c.section, c.key, c.section[0] == 'N' ? -4 : 99, file_.c_str()), c.want)
        << c.key;
}

TEST_F(PlProfile, MissingFileGivesDefaults) {
  EXPECT_EQ(Str("General", "GfxPath", "\\project\\gfx\\"), "\\project\\gfx\\");
  EXPECT_EQ(pl_GetProfileInt("Network", "Port", 7531, file_.c_str()), 7531);
  // Reading must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(PlProfile, WritesInPlaceKeepingEverythingElse) {
  const char* base = "; top\n[A]\nx=1\n; mid\ny=2\n\n[B]\nz=3\n";
  // A new key goes behind the last line of its section that is not blank, so w lands after y=2 and
  // before the empty line. A new section is appended at the end. A null value deletes the key, and
  // a null key deletes the section from its header up to the next one, including its comment and
  // empty line; "; top" stands before the header and stays. Deleting what is not there still
  // returns 1.
  struct Case {
    const char *section, *key, *value, *want;
  } cases[] = {
      {"a", "Y", "20", "; top\n[A]\nx=1\n; mid\ny=20\n\n[B]\nz=3\n"},
      {"A", "w", "5", "; top\n[A]\nx=1\n; mid\ny=2\nw=5\n\n[B]\nz=3\n"},
      {"C", "k", "v v", "; top\n[A]\nx=1\n; mid\ny=2\n\n[B]\nz=3\n[C]\nk=v v\n"},
      {"A", "x", nullptr, "; top\n[A]\n; mid\ny=2\n\n[B]\nz=3\n"},
      {"a", nullptr, nullptr, "; top\n[B]\nz=3\n"},
      {"A", "gone", nullptr, base},
      {"Gone", nullptr, nullptr, base},
      {"B", "z", "3", base},
  };
  for (const Case& c : cases) {
    // Every case starts again from the same text, so the order of the cases does not matter.
    Put(base);
    EXPECT_EQ(pl_WriteProfileString(c.section, c.key, c.value, file_.c_str()), 1) << c.want;
    EXPECT_EQ(Get(), c.want);
  }
}

TEST_F(PlProfile, CreatesTheFileAndKeepsCrlf) {
  EXPECT_EQ(pl_WriteProfileString("Gfx", "cur_res", "2", file_.c_str()), 1);
  EXPECT_EQ(Get(), "[Gfx]\ncur_res=2\n");
  EXPECT_EQ(pl_GetProfileInt("GFX", "Cur_Res", 0, file_.c_str()), 2);

  // The added line takes over the line ending the file already uses, so the file does not end up
  // with mixed endings.
  Put("[A]\r\nx=1\r\n");
  EXPECT_EQ(pl_WriteProfileString("A", "y", "2", file_.c_str()), 1);
  EXPECT_EQ(Get(), "[A]\r\nx=1\r\ny=2\r\n");

  // Deleting from a file that is not there creates nothing.
  fs::remove(file_);
  EXPECT_EQ(pl_WriteProfileString("A", "x", nullptr, file_.c_str()), 1);
  EXPECT_EQ(pl_WriteProfileString("A", nullptr, nullptr, file_.c_str()), 1);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(PlProfile, RewriteIsAtomicAndFollowsTheNameOnDisk) {
  Put("[General]\nStadt=Augsburg\n");
  // The name is given in capitals while the disk holds settings.ini; the write must find the
  // existing file instead of creating a second one beside it.
  EXPECT_EQ(pl_WriteProfileString("general", "stadt", "Lubeck", (dir_ + "/SETTINGS.INI").c_str()), 1);
  EXPECT_EQ(Get(), "[General]\nStadt=Lubeck\n");
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename(), "settings.ini");  // no temporary left, no second spelling
    ++files;
  }
  EXPECT_EQ(files, 1);

  // No folder to write into: refused.
  EXPECT_EQ(pl_WriteProfileString("A", "x", "1", (dir_ + "/none/x.ini").c_str()), 0);
}

// A link planted at the temporary name is removed, never written through,
// and a crash's leftover is replaced: the folder holds the settings alone.
TEST_F(PlProfile, RewriteNeverWritesThroughAPlantedLink) {
  // The folder lies beside dir_, not in it, so the directory listing below sees only the settings;
  // TearDown does not cover it, hence the guard that removes it on leaving the test.
  const std::string outside = dir_ + "_outside";
  fs::remove_all(outside);
  fs::create_directory(outside);
  struct Gone {
    std::string path;
    ~Gone() { fs::remove_all(path); }
  } gone{outside};
  std::ofstream(outside + "/victim", std::ios::binary) << "keep";
  // An existing target would show an overwrite, and a missing one would show a file created
  // through the link.
  struct Case {
    const char* what;
    std::string link;  // planted at "<file>.tmp"; empty: a leftover regular file
  } cases[] = {
      {"link to a file outside", outside + "/victim"},
      {"link to a missing file outside", outside + "/made"},
      {"leftover of a crash", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("[General]\nStadt=Augsburg\n");
    if (c.link.empty()) std::ofstream(file_ + ".tmp", std::ios::binary) << "[half";
    else fs::create_symlink(c.link, file_ + ".tmp");
    EXPECT_EQ(pl_WriteProfileString("General", "Stadt", "Lubeck", file_.c_str()), 1);
    EXPECT_EQ(Get(), "[General]\nStadt=Lubeck\n");
    // Renaming the link itself over the settings would let Get succeed by reading through it, so
    // the type of the file is checked as well.
    EXPECT_FALSE(fs::is_symlink(file_));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.ini"});
    std::ifstream in(outside + "/victim", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_FALSE(fs::exists(outside + "/made"));
  }
}

TEST_F(PlProfile, RefusesInputThatWouldBreakTheFile) {
  const char* base = "[A]\nx=1\n";
  Put(base);
  // A line break in a value would add lines of its own, here a whole [Evil] section. A ']' would
  // end the header early, and a key with '=' or a leading ';' or '[' would read back as another
  // key, a comment or a header. A key of blanks is empty once trimmed.
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"A", "x", "1\n[Evil]\nk=v"}, {"A", "x\r", "1"},  {"A\nB", "x", "1"}, {"A]", "x", "1"},
      {"A", "k=v", "1"},            {"A", ";x", "1"},   {"A", "[x", "1"},   {"A", "  ", "1"},
      {nullptr, "x", "1"},          {"", "x", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pl_WriteProfileString(c.section, c.key, c.value, file_.c_str()), 0) << (c.key ? c.key : "");
    EXPECT_EQ(Get(), base);
  }
  EXPECT_EQ(pl_WriteProfileString("A", "x", "2", nullptr), 0);
}

// Blanks around a section name are no part of it, in reading and in writing
// alike: the value comes back under either spelling, and writing again
// replaces it in the one section instead of adding another.
TEST_F(PlProfile, SectionNamesWithBlanksFindTheSameSection) {
  const char* spellings[] = {" Sound ", "\tSound\t", " \t Sound\t ", "Sound"};
  for (const char* name : spellings) {
    SCOPED_TRACE(std::string("[") + name + "]");
    // Starting without a file makes this write create the header, which shows that the name is
    // trimmed before it is stored.
    fs::remove(file_);
    ASSERT_EQ(pl_WriteProfileString(name, "Volume", "7", file_.c_str()), 1);
    EXPECT_EQ(Get(), "[Sound]\nVolume=7\n");
    EXPECT_EQ(Str(name, "Volume", "-"), "7");
    EXPECT_EQ(Str("SOUND", "Volume", "-"), "7");
    EXPECT_EQ(pl_GetProfileInt(name, " Volume\t", 0, file_.c_str()), 7);
    EXPECT_EQ(pl_WriteProfileString(name, "Volume", "8", file_.c_str()), 1);
    EXPECT_EQ(pl_WriteProfileString(name, "Music", "1", file_.c_str()), 1);
    EXPECT_EQ(Get(), "[Sound]\nVolume=8\nMusic=1\n");
    EXPECT_EQ(Str(name, "Volume", "-"), "8");
    EXPECT_EQ(Str("Sound", "Music", "-"), "1");

    // A file written by hand, header with blanks of its own.
    Put("[ Sound\t]\nVolume=3\n[Gfx]\nx=1\n");
    // A header already in the file keeps its own blanks; just the comparison ignores them.
    EXPECT_EQ(pl_WriteProfileString(name, "Volume", "4", file_.c_str()), 1);
    EXPECT_EQ(Get(), "[ Sound\t]\nVolume=4\n[Gfx]\nx=1\n");
    EXPECT_EQ(pl_WriteProfileString(name, "Volume", nullptr, file_.c_str()), 1);
    EXPECT_EQ(Get(), "[ Sound\t]\n[Gfx]\nx=1\n");
    EXPECT_EQ(pl_WriteProfileString(name, nullptr, nullptr, file_.c_str()), 1);
    EXPECT_EQ(Get(), "[Gfx]\nx=1\n");
  }
  // Nothing but blanks is no section name.
  const char* base = "[A]\nx=1\n";
  Put(base);
  EXPECT_EQ(pl_WriteProfileString(" \t ", "x", "1", file_.c_str()), 0);
  // Trimming leaves "A]", which is still refused for its bracket.
  EXPECT_EQ(pl_WriteProfileString(" A] ", "x", "1", file_.c_str()), 0);
  EXPECT_EQ(Get(), base);
}

}  // namespace
