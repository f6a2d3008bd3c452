/*
 * Runs the pl_ file functions on real files, folders and links, and compares what they report with
 * std::filesystem, stat and values worked out in the test. The PlFile tests create entries with an
 * exact spelling below a scratch folder, then name them to the pl_ functions with other case,
 * backslashes or links. Time checks go through a pair of helpers: Local turns a calendar time into
 * a time_t, and Pack gives the DOS value expected for that same calendar time. Listings arrive
 * through a callback whose user pointer is the vector that collects them. The replacing writes at
 * the end have helpers of their own for reading a file back and for making a write fail.
 */
#include "pl_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A scratch folder of its own for every test (tests may run side by side).
class PlFile : public ::testing::Test {
 protected:
  // The test's name and the process id together keep parallel runs apart, and remove_all clears
  // what an earlier process with the same id may have left. The folder is relative, so tests that
  // need an absolute path put fs::current_path() in front.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string("scratch_") + info->name() + "_" + std::to_string(getpid());
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so looping and dangling
  // links made by a test go away as well.
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string& rel) const { return dir_ + "/" + rel; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next line looks at it. An existing file is truncated first.
  void Write(const std::string& rel, const std::string& data) const {
    std::ofstream(At(rel), std::ios::binary) << data;
  }
  std::string dir_;
};

// The DOS layout: years since 1980 from bit 25, month from 21, day from 16, hour from 11, minute
// from 5, and seconds in steps of two. 1 January 1980 at midnight gives 1 << 21 | 1 << 16 =
// 0x00210000; second 31 is stored as 15 and so equals second 30.
uint32_t Pack(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<uint32_t>((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2);
}

// tm_year counts from 1900 and tm_mon from 0. With tm_isdst at -1 mktime decides itself whether
// daylight saving holds, so a summer time such as 13:45 is not shifted by an hour.
time_t Local(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// A listing entry with its name copied into a string, so that it can be read after the listing has
// returned.
struct Seen {
  std::string name;
  int is_dir;
  uint32_t dos_time;
  uint64_t size;
};

// The callback for pl_ListDir. Entries are appended in the order they are reported, which is what
// lets a test check the sorting.
void Collect(const pl_DirItem* item, void* user) {
  static_cast<std::vector<Seen>*>(user)->push_back({item->name, item->is_dir, item->dos_time, item->size});
}

// The seven year bits reach from 1980 to 2107. Times outside are held at the first or the last
// value that can be packed instead of wrapping round.
TEST(PlDosTime, PacksLocalTimeAndClampsTheRange) {
  EXPECT_EQ(pl_DosTime(Local(2003, 7, 14, 13, 45, 31)), Pack(2003, 7, 14, 13, 45, 31));
  EXPECT_EQ(pl_DosTime(Local(1980, 1, 1, 0, 0, 0)), 0x00210000u);
  EXPECT_EQ(pl_DosTime(Local(2107, 12, 31, 23, 59, 59)), Pack(2107, 12, 31, 23, 59, 58));
  EXPECT_EQ(pl_DosTime(Local(1975, 6, 1, 12, 0, 0)), 0x00210000u);
  EXPECT_EQ(pl_DosTime(Local(2150, 6, 1, 12, 0, 0)), Pack(2107, 12, 31, 23, 59, 58));
}

// Eight entries are expected: six files, a folder and a link, without "." and "..". In byte order
// '.' comes before capitals, capitals before '_', and '_' before small letters, so index 4 is "a",
// 6 is "dir" and 7 is "linkdir".
TEST_F(PlFile, ListsSortedByBytesWithKindsSizesAndTimes) {
  for (const char* name : {"b", "B", "a", "_x", "Z", ".hidden"}) Write(name, name);
  // Written a second time with five bytes, so that its size differs from the one-byte files around
  // it.
  Write("a", "12345");
  fs::create_directory(At("dir"));
  // A relative link target counts from the folder that holds the link, hence plain "dir" and not
  // At("dir").
  fs::create_directory_symlink("dir", At("linkdir"));
  time_t when = Local(2001, 2, 3, 4, 5, 6);
  struct utimbuf times = {when, when};
  // The time is set after the last write, which would otherwise replace it. Six seconds is even,
  // so it survives the two-second steps of the DOS time.
  ASSERT_EQ(utime(At("a").c_str(), &times), 0);

  std::vector<Seen> seen;
  ASSERT_EQ(pl_ListDir(dir_.c_str(), Collect, &seen), 8);
  std::vector<std::string> names;
  for (const Seen& s : seen) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B", "Z", "_x", "a", "b", "dir", "linkdir"}));
  EXPECT_EQ(seen[4].size, 5u);
  EXPECT_EQ(seen[4].dos_time, Pack(2001, 2, 3, 4, 5, 6));
  EXPECT_EQ(seen[4].is_dir, 0);
  EXPECT_EQ(seen[6].is_dir, 1);
  EXPECT_EQ(seen[7].is_dir, 1);  // the link's target decides

  // The folder itself may be named with backslashes, a trailing slash and another case.
  std::string upper = dir_;
  // toupper is defined only for unsigned char values and EOF, so the cast is needed before the
  // call.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  seen.clear();
  EXPECT_EQ(pl_ListDir((upper + "\\").c_str(), Collect, &seen), 8);
  // Without a callback the entries are only counted. An empty folder gives 0, which a caller can
  // tell from the -1 of a failure.
  EXPECT_EQ(pl_ListDir((dir_ + "/dir").c_str(), nullptr, nullptr), 0);
}

TEST_F(PlFile, ListingFailsForMissingFoldersAndFiles) {
  Write("f", "x");
  EXPECT_EQ(pl_ListDir(At("none").c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(pl_ListDir(At("f").c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(pl_ListDir(nullptr, nullptr, nullptr), -1);
}

// Needs a file system that tells upper from lower case, because mix, Mix and MIX must exist side
// by side in one folder.
TEST_F(PlFile, RealPathMatchesCaseOnDisk) {
  fs::create_directories(At("Data/Sub"));
  fs::create_directories(At("Data/sub2"));
  Write("Data/Sub/File.TXT", "x");
  fs::create_directory(At("cases"));
  for (const char* name : {"mix", "Mix", "MIX"}) Write(std::string("cases/") + name, name);

  // Both paths are below dir_. Only the case of existing names and the backslashes change: double
  // slashes, "." and "..", and a trailing slash come back as given. For "mIX" no exact name
  // exists; 'I' sorts before 'i', so MIX is the first of the three candidates.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"data/sub/file.txt", "Data/Sub/File.TXT"},
      {"DATA\\SUB\\FILE.TXT", "Data/Sub/File.TXT"},
      {"data/SUB2", "Data/sub2"},
      {"data/sub/", "Data/Sub/"},
      {"data//sub", "Data//Sub"},
      {"./data/sub/../sub2", "./Data/Sub/../sub2"},
      {"data/sub/new.txt", "Data/Sub/new.txt"},      // a new file keeps its spelling
      {"data/NoDir/Deeper/x", "Data/NoDir/Deeper/x"},  // so does everything below a missing folder
      {"data/sub/file.txt/x", "Data/Sub/File.TXT/x"},
      {"cases/mix", "cases/mix"},  // the exact spelling first
      {"cases/Mix", "cases/Mix"},
      {"cases/mIX", "cases/MIX"},  // else the first in byte order
  };
  for (const Case& c : cases) {
    std::string in = dir_ + "/" + c.in, want = dir_ + "/" + c.out;
    char out[256];
    ASSERT_NE(pl_RealPath(in.c_str(), out, sizeof out), nullptr) << c.in;
    EXPECT_EQ(std::string(out), want) << c.in;
  }

  // Absolute paths resolve from the root.
  std::string abs = fs::current_path().string() + "/" + dir_ + "/DATA/sub";
  char out[4096];
  ASSERT_NE(pl_RealPath(abs.c_str(), out, sizeof out), nullptr);
  EXPECT_EQ(std::string(out), fs::current_path().string() + "/" + dir_ + "/Data/Sub");

  // The result must fit with its terminator; in place works too.
  std::string in = dir_ + "/data";
  std::vector<char> exact(in.size() + 1);
  // The given size is one short of the text with its terminator, so the call is refused; the next
  // one has exactly enough room.
  EXPECT_EQ(pl_RealPath(in.c_str(), exact.data(), in.size()), nullptr);
  ASSERT_NE(pl_RealPath(in.c_str(), exact.data(), exact.size()), nullptr);
  EXPECT_EQ(std::string(exact.data()), dir_ + "/Data");
  // Source and destination are now the same buffer.
  std::strcpy(exact.data(), in.c_str());
  ASSERT_NE(pl_RealPath(exact.data(), exact.data(), exact.size()), nullptr);
  EXPECT_EQ(std::string(exact.data()), dir_ + "/Data");

  // pl_fopen resolves the path in the same way, so backslashes and wrong case still open the file.
  FILE* f = pl_fopen((dir_ + "\\DATA\\sub\\file.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), 'x');
  std::fclose(f);
}

// Symbolic links: what the system follows, as the file tree checks it.
TEST_F(PlFile, CanonicalPathFollowsLinks) {
  // The expected results are absolute and free of links, and the current folder as the system
  // reports it is both.
  const std::string top = fs::current_path().string() + "/" + dir_;
  fs::create_directories(At("real/sub"));
  Write("real/sub/f.txt", "x");
  fs::create_symlink("real", At("rel"));            // relative
  fs::create_symlink(top + "/real/sub", At("abs"));  // absolute
  // The target counts from real/, where the link lies: up to the top folder, then down into
  // real/sub.
  fs::create_symlink("../real/sub/f.txt", At("real/up"));
  fs::create_symlink("rel/sub", At("chain"));        // a link through a link
  fs::create_symlink(top + "/gone/x", At("dangling"));
  fs::create_symlink("loop2", At("loop1"));
  fs::create_symlink("loop1", At("loop2"));
  // Unlike pl_RealPath, this also folds "//", "." and "..", but keeps a trailing slash. In
  // "abs/../sub" the link is followed first: abs leads to real/sub, ".." goes up to real, and sub
  // leads down again. Dropping "abs/.." as text would give a top-level "sub", which does not
  // exist.
  struct Case {
    const char* in;
    const char* out;  // below top; null: refused
  } cases[] = {
      {"real/sub/f.txt", "real/sub/f.txt"},
      {"real//./sub/../sub/", "real/sub/"},
      {"rel/sub/f.txt", "real/sub/f.txt"},
      {"abs/f.txt", "real/sub/f.txt"},
      {"real/up", "real/sub/f.txt"},
      {"chain/f.txt", "real/sub/f.txt"},
      {"abs/../sub", "real/sub"},            // ".." after a link leaves its target
      {"rel/new/deeper.sav", "real/new/deeper.sav"},  // what does not exist is kept
      {"dangling", "gone/x"},                // a link to nothing still leads there
      {"loop1", nullptr},
      {"loop1/x", nullptr},
  };
  for (const Case& c : cases) {
    char out[4096];
    const char* r = pl_CanonicalPath((top + "/" + c.in).c_str(), out, sizeof out);
    if (!c.out) {
      EXPECT_EQ(r, nullptr) << c.in;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.in;
    EXPECT_EQ(std::string(out), top + "/" + c.out) << c.in;
  }
  // Relative paths start at the current folder; '\\' counts as '/'.
  char out[4096];
  ASSERT_NE(pl_CanonicalPath((dir_ + "\\rel\\sub").c_str(), out, sizeof out), nullptr);
  EXPECT_EQ(std::string(out), top + "/real/sub");
  // The size equals the length of top alone, so "/real" and the terminator find no room.
  EXPECT_EQ(pl_CanonicalPath((top + "/real").c_str(), out, top.size()), nullptr);  // does not fit
  EXPECT_EQ(pl_CanonicalPath("", out, sizeof out), nullptr);
  EXPECT_EQ(pl_CanonicalPath(nullptr, out, sizeof out), nullptr);
}

TEST_F(PlFile, LinksInListingsAndRealPaths) {
  fs::create_directories(At("Real/Sub"));
  Write("Real/Sub/F.txt", "x");
  fs::create_symlink("Real", At("Link"));
  // Whether a link or ".." lies at or after the given offset, case resolved as pl_RealPath does.
  const size_t from = dir_.size() + 1;
  // from is the offset of the first character below dir_. Adding 5 skips "link/", so the check
  // starts at "sub" and reports no link, although the path still runs through one. In the last
  // case ".." counts even behind a folder that does not exist.
  struct Case {
    const char* in;
    size_t from;
    int linked;
    const char* out;
  } cases[] = {
      {"real/sub/f.txt", from, 0, "Real/Sub/F.txt"},
      {"LINK/sub/f.txt", from, 1, "Link/Sub/F.txt"},
      {"link/sub/f.txt", from + 5, 0, "Link/Sub/F.txt"},  // the link lies before from
      {"real/../real/sub", from, 1, "Real/../Real/Sub"},
      {"real/sub/new/../x", from, 1, "Real/Sub/new/../x"},
  };
  for (const Case& c : cases) {
    std::string in = dir_ + "/" + c.in;
    char out[256];
    // Starts at a value that neither outcome uses, so a call that leaves the flag unwritten fails
    // the comparison.
    int linked = -1;
    ASSERT_NE(pl_RealPathLinked(in.c_str(), c.from, out, sizeof out, &linked), nullptr) << c.in;
    EXPECT_EQ(std::string(out), dir_ + "/" + c.out) << c.in;
    EXPECT_EQ(linked, c.linked) << c.in;
  }
  char small[4];
  EXPECT_EQ(pl_RealPathLinked(At("real").c_str(), 0, small, sizeof small, nullptr), nullptr);

  // A listing tells links from what they lead to; both name the same folder.
  struct Item {
    std::string name;
    int is_dir, is_link;
    uint64_t dev, ino;
  };
  std::vector<Item> items;
  // Only Link and Real lie in the folder, and 'L' sorts before 'R', which fixes the indices used
  // below.
  ASSERT_EQ(pl_ListDir(dir_.c_str(),
                       [](const pl_DirItem* it, void* user) {
                         static_cast<std::vector<Item>*>(user)->push_back(
                             {it->name, it->is_dir, it->is_link, it->dev, it->ino});
                       },
                       &items),
            2);
  ASSERT_EQ(items[0].name, "Link");
  EXPECT_EQ(items[0].is_dir, 1);
  EXPECT_EQ(items[0].is_link, 1);
  EXPECT_EQ(items[1].is_link, 0);
  // Device and inode are those of the link's target, so two names of one folder can be recognised
  // as the same.
  EXPECT_EQ(items[0].dev, items[1].dev);
  EXPECT_EQ(items[0].ino, items[1].ino);
  uint64_t dev = 0, ino = 0;
  ASSERT_EQ(pl_FileId(At("REAL").c_str(), &dev, &ino), 0);
  EXPECT_EQ(dev, items[1].dev);
  EXPECT_EQ(ino, items[1].ino);
  EXPECT_EQ(pl_FileId(At("none").c_str(), &dev, &ino), -1);
}

// The comparison works on the text alone. "/a/bc" starts with "/a/b", but the next character is no
// separator, so it lies outside. The folder itself counts as inside, with or without a trailing
// slash on either side.
TEST(PlIsInside, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    int inside;
  } cases[] = {
      {"/a/b/c", "/a/b/", 1}, {"/a/b/c", "/a/b", 1}, {"/a/b", "/a/b/", 1}, {"/a/b/", "/a/b", 1},
      {"/a/bc", "/a/b/", 0},  {"/a/bc", "/a/b", 0},  {"/a", "/a/b/", 0},   {"/x/b/c", "/a/b", 0},
      {"/anything", "/", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(pl_IsInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  EXPECT_EQ(pl_IsInside(nullptr, "/"), 0);
}

// Only a whole component ".." is refused, so "a..b" and "..." pass. Both slashes separate
// components, and an empty path, a leading slash or a drive letter is refused too.
TEST(PlSafePath, RejectsEverythingThatLeavesItsFolder) {
  struct Case {
    const char* path;
    int safe;
  } cases[] = {
      {"save.sav", 1},      {"sub/dir\\file", 1}, {"./a", 1},      {"a..b", 1},   {"...", 1},
      {"a/.../b", 1},       {"", 0},              {"/etc/passwd", 0}, {"\\x", 0},  {"C:", 0},
      {"c:file", 0},        {"..", 0},            {"../x", 0},    {"..\\x", 0},  {"a/../b", 0},
      {"a\\..\\b", 0},      {"a/..", 0},          {"a\\..", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pl_IsSafeRelativePath(c.path), c.safe) << c.path;
  EXPECT_EQ(pl_IsSafeRelativePath(nullptr), 0);
}

TEST_F(PlFile, FoldersTimesSizesRemoveAndRename) {
  EXPECT_EQ(pl_MakeDir(At("new").c_str()), 0);
  EXPECT_EQ(pl_IsDir(At("new").c_str()), 1);
  EXPECT_EQ(pl_MakeDir(At("NEW").c_str()), 0);  // already there (in another case)
  EXPECT_FALSE(fs::exists(At("NEW")));
  // Only the last component is made; a missing parent is a failure.
  EXPECT_EQ(pl_MakeDir(At("missing/child").c_str()), -1);
  Write("file", "abc");
  // A regular file of that name does not count as a folder that is already there.
  EXPECT_EQ(pl_MakeDir(At("file").c_str()), -1);
  EXPECT_EQ(pl_IsDir(At("file").c_str()), 0);
  EXPECT_EQ(pl_IsDir(At("none").c_str()), 0);

  EXPECT_EQ(pl_FileSize(At("FILE").c_str()), 3);
  EXPECT_EQ(pl_FileSize(At("none").c_str()), -1);
  time_t when = Local(2010, 10, 20, 8, 30, 40);
  struct utimbuf times = {when, when};
  ASSERT_EQ(utime(At("file").c_str(), &times), 0);
  uint32_t dos = 0;
  EXPECT_EQ(pl_FileTime(At("file").c_str(), &dos), 0);
  EXPECT_EQ(dos, Pack(2010, 10, 20, 8, 30, 40));
  EXPECT_EQ(pl_FileTime(At("none").c_str(), &dos), -1);

  Write("other", "replacement");
  // The target is matched to the existing "file", whose three bytes give way to the eleven of
  // "replacement".
  EXPECT_EQ(pl_RenameReplace(At("other").c_str(), At("File").c_str()), 0);
  EXPECT_FALSE(fs::exists(At("other")));
  EXPECT_EQ(pl_FileSize(At("file").c_str()), 11);
  // A missing source must leave the target as it was, which the size of 11 shows.
  EXPECT_EQ(pl_RenameReplace(At("none").c_str(), At("file").c_str()), -1);
  EXPECT_EQ(pl_FileSize(At("file").c_str()), 11);

  EXPECT_EQ(pl_Remove(At("FILE").c_str()), 0);
  EXPECT_FALSE(fs::exists(At("file")));
  EXPECT_EQ(pl_Remove(At("file").c_str()), -1);
}

// Follows one file through separate openings: eleven bytes are written, then one is overwritten at
// the start and one added at the end, and the last reading must find twelve.
TEST_F(PlFile, RawDescriptors) {
  std::string path = At("raw");
  int fd = pl_RawOpen(path.c_str(), PL_RAW_READWRITE_CREATE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pl_RawWrite(fd, "hello world", 11), 11);
  EXPECT_EQ(pl_RawSeek(fd, 6, SEEK_SET), 6);
  char buf[16] = {};
  // Asks for 16 bytes with five left after offset 6. The short count is no error, and the zeroed
  // buffer ends the text.
  EXPECT_EQ(pl_RawRead(fd, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(pl_RawSeek(fd, -5, SEEK_END), 6);
  EXPECT_EQ(pl_RawSeek(fd, 0, 7), -1);
  pl_RawClose(fd);

  // Opening for writing again does not truncate; append adds at the end.
  fd = pl_RawOpen(path.c_str(), PL_RAW_READWRITE_CREATE);
  ASSERT_GE(fd, 0);
  // A new descriptor starts at offset 0, so the J replaces the h and the rest stays.
  EXPECT_EQ(pl_RawWrite(fd, "J", 1), 1);
  pl_RawClose(fd);
  fd = pl_RawOpen(path.c_str(), PL_RAW_APPEND_CREATE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pl_RawWrite(fd, "!", 1), 1);
  pl_RawClose(fd);
  fd = pl_RawOpen(path.c_str(), PL_RAW_READ);
  ASSERT_GE(fd, 0);
  // The buffer still holds "world" from the first reading.
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(pl_RawRead(fd, buf, sizeof buf), 12);
  EXPECT_STREQ(buf, "Jello world!");
  EXPECT_EQ(pl_RawWrite(fd, "x", 1), -1);  // read only
  pl_RawClose(fd);

  EXPECT_EQ(pl_RawOpen(At("none").c_str(), PL_RAW_READ), -1);
  EXPECT_EQ(pl_RawOpen(path.c_str(), 9), -1);
  EXPECT_EQ(pl_RawRead(-1, buf, 1), -1);
}

}  // namespace

namespace {

// The empty braces stand for the end-of-stream iterator. A file that cannot be opened gives an
// empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes past limit bytes fail (EFBIG) while it lives.
struct FileSizeLimit {
  // By default SIGXFSZ ends the process; once it is ignored, the write itself fails instead. Only
  // the soft limit is changed, so the old one can be set again without privileges.
  explicit FileSizeLimit(rlim_t limit) {
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit r = old;
    r.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  // The limit goes back before the signal handler, so the old handler is not active while the
  // lowered limit still holds.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
  }
  struct rlimit old;
  void (*old_handler)(int);
};

}  // namespace

// Whatever lies at "<file>.tmp" is removed, never opened: the new file is
// made beside its target and the target ends up a real file.
TEST_F(PlFile, WriteReplaceNeverWritesThroughTheTemporaryName) {
  fs::create_directory(At("game"));
  const std::string save = At("game/save"), tmp = save + ".tmp";
  // With both link and leftover null nothing is planted. The links lead out of game/ to files in
  // the scratch folder.
  struct Case {
    const char* what;
    const char* link;      // planted link at tmp, relative to the game folder
    const char* leftover;  // else a regular file with these bytes
  } cases[] = {
      {"nothing there", nullptr, nullptr},
      {"leftover of a crash", nullptr, "half written, and longer than the new file"},
      {"link to a file outside", "../secret", nullptr},
      {"link to a missing file outside", "../made", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("game/save", "old");
    Write("secret", "secret");
    // Removes a link itself, not its target, and does not mind when nothing is there.
    fs::remove(tmp);
    if (c.link) fs::create_symlink(c.link, tmp);
    if (c.leftover) Write("game/save.tmp", c.leftover);
    ASSERT_EQ(pl_WriteReplace(save.c_str(), "new", 3, -1), 0);
    EXPECT_FALSE(fs::is_symlink(save));
    EXPECT_EQ(ReadAll(save), "new");
    // symlink_status looks at the name itself. A plain exists() would follow a link to a missing
    // file and report nothing there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    EXPECT_EQ(ReadAll(At("secret")), "secret");
    EXPECT_FALSE(fs::exists(At("made")));
  }
  // A new file, with the mode asked for; the path is matched to the disk's spelling.
  ASSERT_EQ(pl_WriteReplace(At("game/fresh").c_str(), "", 0, 0600), 0);
  EXPECT_EQ(fs::file_size(At("game/fresh")), 0u);
  struct stat st;
  ASSERT_EQ(stat(At("game/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(pl_WriteReplace(At("GAME/SAVE").c_str(), "ab", 2, -1), 0);
  EXPECT_EQ(ReadAll(save), "ab");
  EXPECT_FALSE(fs::exists(At("GAME")));
}

// A write, sync or rename that fails leaves the old file whole and no temporary file.
TEST_F(PlFile, WriteReplaceThatFailsKeepsTheOldFile) {
  const std::string big(4096, 'x');
  struct Case {
    const char* what;
    const char* file;
  } cases[] = {
      {"write past the size limit", "save"},
      {"temporary name held by a folder", "held"},
      {"target is a folder", "folder"},
  };
  // A folder with something in it cannot be removed as a file or as an empty folder, so the
  // temporary name stays taken.
  fs::create_directories(At("held.tmp/inner"));
  fs::create_directories(At("folder/inner"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = At(c.file), tmp = path + ".tmp";
    if (!fs::is_directory(path)) Write(c.file, "old");
    {
      // The lowered limit applies to one round only: 4096 bytes do not fit in 1024. The block ends
      // it before the checks and before the next round writes its files.
      FileSizeLimit limit(std::string(c.what) == "write past the size limit" ? 1024 : RLIM_INFINITY);
      EXPECT_EQ(pl_WriteReplace(path.c_str(), big.data(), big.size(), -1), -1);
    }
    if (fs::is_directory(path)) {
      EXPECT_TRUE(fs::exists(path + "/inner"));
    } else {
      EXPECT_EQ(ReadAll(path), "old");
    }
    // Asks for a regular file only, since in the "held" round a folder rightly remains at that
    // name.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(tmp)));
  }
  EXPECT_TRUE(fs::exists(At("held.tmp/inner")));
}
