// What the tools share: the texts converted for the terminal, and the run's
// own work folder (fresh under the temporary folder, or a given one taken
// without touching a file no run made).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "term_text.h"
#include "work_dir.h"

namespace fs = std::filesystem;

namespace {

// ---- the texts ---------------------------------------------------------------

TEST(TermText, Latin1ForEachCodeset) {
  struct Case {
    const char* codeset;
    std::string in, out;
  };
  const Case cases[] = {
      {"UTF-8", "", ""},
      {"UTF-8", "history page Augsburg, Juli 1400", "history page Augsburg, Juli 1400"},
      {"UTF-8", "12 M\xe4rz", "12 M\xc3\xa4rz"},
      {"UTF-8", "\xe4\xf6\xfc\xdf", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"},
      {"UTF-8", "\xc4\xd6\xdc", "\xc3\x84\xc3\x96\xc3\x9c"},
      {"UTF-8", "\xa0|\xff", "\xc2\xa0|\xc3\xbf"},
      {"utf8", "\xe9", "\xc3\xa9"},
      // The C locale's ASCII and a codeset not known: UTF-8 all the same.
      {"ANSI_X3.4-1968", "M\xe4rz", "M\xc3\xa4rz"},
      {"", "M\xe4rz", "M\xc3\xa4rz"},
      {"NO-SUCH-CODESET", "M\xe4rz", "M\xc3\xa4rz"},
      // Latin-1 keeps its bytes; Latin-9 shares the umlauts, not the sign at 0xA4.
      {"ISO-8859-1", "M\xe4rz \xa4\xff", "M\xe4rz \xa4\xff"},
      {"ISO-8859-15", "M\xe4rz", "M\xe4rz"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(term_FromLatin1(c.in, c.codeset), c.out) << c.codeset << " \"" << c.in << "\"";
}

// A letter the terminal's codeset lacks becomes something printable, never
// a byte of the wrong codeset.
TEST(TermText, MissingLetterInASingleByteCodeset) {
  const std::string out = term_FromLatin1("a\xe4z", "KOI8-R");
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out.front(), 'a');
  EXPECT_EQ(out.back(), 'z');
  for (unsigned char c : out) EXPECT_LT(c, 0x80) << out;
}

TEST(TermText, CodesetFromTheEnvironment) {
  struct Case {
    const char* lc_all;
    const char* codeset;
  };
  const Case cases[] = {
      {"C", "ANSI_X3.4-1968"},
      {"POSIX", "ANSI_X3.4-1968"},
      {"xx_NOWHERE.ISO-8859-1", "ISO-8859-1"},  // named, not installed: its name's codeset
      {"xx_NOWHERE.UTF-8@euro", "UTF-8"},
      {"xx_NOWHERE", ""},
  };
  for (const Case& c : cases) {
    setenv("LC_ALL", c.lc_all, 1);
    EXPECT_EQ(term_Codeset(), c.codeset) << c.lc_all;
  }
  unsetenv("LC_ALL");
}

// ---- the work folder -----------------------------------------------------------

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

struct Scratch {
  fs::path root;
  explicit Scratch(const char* name) : root(fs::absolute(name)) {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Scratch() { fs::remove_all(root); }
};

TEST(WorkDir, FreshUnderTheTemporaryFolder) {
  Scratch s("work_temp");
  setenv("TMPDIR", s.root.c_str(), 1);
  std::string a_path, b_path, why;
  {
    WorkDir a, b;
    ASSERT_TRUE(a.MakeTemp("gamerun", &why)) << why;
    ASSERT_TRUE(b.MakeTemp("gamerun", &why)) << why;
    a_path = a.path();
    b_path = b.path();
    EXPECT_NE(a_path, b_path);
    EXPECT_EQ(fs::path(a_path).parent_path(), s.root);
    EXPECT_EQ(fs::path(a_path).filename().string().rfind("gamerun-", 0), 0u) << a_path;
    EXPECT_TRUE(fs::exists(fs::path(a_path) / kWorkMarker));
    Write(fs::path(a_path) / "made.txt", "x");
    b.Keep();  // a failed run's folder stays
  }
  EXPECT_FALSE(fs::exists(a_path));
  EXPECT_TRUE(fs::exists(b_path));
  unsetenv("TMPDIR");
}

TEST(WorkDir, NoTemporaryFolderSaysWhereAndWhy) {
  Scratch s("work_temp_fails");
  Write(s.root / "a_file", "x");
  struct Case {
    fs::path tmp;
    const char* reason;
  };
  const Case cases[] = {
      {s.root / "missing", "No such file or directory"},
      {s.root / "a_file", "Not a directory"},
  };
  for (const Case& c : cases) {
    setenv("TMPDIR", c.tmp.c_str(), 1);
    WorkDir d;
    std::string why;
    EXPECT_FALSE(d.MakeTemp("netrun", &why));
    EXPECT_NE(why.find(c.tmp.string()), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  unsetenv("TMPDIR");
  EXPECT_EQ(Read(s.root / "a_file"), "x");
}

// A folder given for the run: what is taken, emptied or refused; a refused
// folder's files and a refused file stay as they were.
TEST(WorkDir, GivenFolder) {
  Scratch s("work_given");
  fs::create_directories(s.root / "empty");
  fs::create_directories(s.root / "earlier" / "gfx");
  Write(s.root / "earlier" / kWorkMarker, "");
  Write(s.root / "earlier" / "game.ini", "old");
  Write(s.root / "earlier" / "gfx" / "x.bgf", "old");
  fs::create_directories(s.root / "foreign");
  Write(s.root / "foreign" / "notes.txt", "mine");
  Write(s.root / "program", "a program");
  struct Case {
    const char* name;
    bool taken;
    const char* reason;  // in the refusal
  };
  const Case cases[] = {
      {"new/below", true, ""},
      {"empty", true, ""},
      {"earlier", true, ""},
      {"foreign", false, "holds files no run made"},
      {"program", false, "Not a directory"},
  };
  for (const Case& c : cases) {
    WorkDir d;
    std::string why;
    const fs::path dir = s.root / c.name;
    EXPECT_EQ(d.Claim(dir, &why), c.taken) << c.name << ": " << why;
    if (c.taken) {
      EXPECT_EQ(d.path(), dir.string());
      EXPECT_FALSE(d.temporary());
      size_t entries = 0;
      for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != kWorkMarker;
      EXPECT_EQ(entries, 0u) << c.name;
      EXPECT_TRUE(fs::is_regular_file(dir / kWorkMarker)) << c.name;
    } else {
      EXPECT_NE(why.find(dir.string()), std::string::npos) << why;
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
  // A given folder stays after the run; the refused ones are untouched.
  EXPECT_TRUE(fs::is_directory(s.root / "earlier"));
  EXPECT_EQ(Read(s.root / "foreign" / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(s.root / "foreign" / kWorkMarker));
  EXPECT_EQ(Read(s.root / "program"), "a program");
}

}  // namespace
