// The file tree over folders and zip archives, its handles and memory files.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "err_capture.h"
#include "m_alloc.h"
#include "pl_file.h"
#include "vfs.h"

namespace fs = std::filesystem;

// The messages the file tree reports, read back through the real error handler.
static std::vector<std::string>& g_messages = err_Captured();

// ---------------------------------------------------------------------------
// fixtures

static uint32_t Dos(int y, int mo, int d, int h, int mi) {
  // The fields are packed with the year on top, so two values compare as plain integers in order
  // of time. 1 February 2004, 10:00 gives 24<<25 | 2<<21 | 1<<16 | 10<<11 = 0x30415000. The low
  // five bits hold seconds divided by two and stay zero here.
  return (uint32_t)(y - 1980) << 25 | (uint32_t)mo << 21 | (uint32_t)d << 16 | (uint32_t)h << 11 |
         (uint32_t)mi << 5;
}
// The three times must keep T0 < T1 < T2, because the collision cases call a source older or newer
// by them.
static const uint32_t T0 = Dos(2004, 2, 1, 10, 0);
static const uint32_t T1 = Dos(2005, 3, 10, 12, 30);
static const uint32_t T2 = Dos(2006, 7, 20, 8, 15);

// The same n and seed give the same bytes on each run, so a test can rebuild the expected text
// instead of storing it. Nine symbols, one of them a newline, leave the data compressible but not
// trivially so.
static std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, 0);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The index is taken from bit 16 upward because the low bits of such a generator repeat after
    // a short period. The remainder 0 to 8 stays within the nine characters and does not reach the
    // literal's closing zero.
    s[i] = (char)("abcdefgh\n"[(x >> 16) % 9]);
  }
  return s;
}

static void WriteDisk(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  // An existing file is truncated. The stream is a temporary, so it is flushed and closed at the
  // end of this statement and the tree can read the file right after the call.
  std::ofstream(p, std::ios::binary).write(data.data(), (std::streamsize)data.size());
}

static std::string ReadDisk(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened comes back as an empty string, so a caller that must tell the two
  // apart has to check existence itself.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets a file's last-write time to a local DOS time.
static void SetTime(const fs::path& p, uint32_t dos) {
  std::tm t{};
  // This undoes the packing in Dos. The packed year counts from 1980 and tm_year from 1900, hence
  // the 80: for T1 the field is 25 and tm_year becomes 105, which is 2005. The packed month counts
  // from 1 and tm_mon from 0.
  t.tm_year = (int)(dos >> 25) + 80;
  t.tm_mon = (int)((dos >> 21) & 15) - 1;
  t.tm_mday = (int)((dos >> 16) & 31);
  t.tm_hour = (int)((dos >> 11) & 31);
  t.tm_min = (int)((dos >> 5) & 63);
  t.tm_sec = (int)(dos & 31) * 2;
  // A negative value lets mktime decide whether daylight saving applied on that date. A fixed 0
  // would shift summer times by an hour in zones that have it.
  t.tm_isdst = -1;
  fs::last_write_time(p, std::chrono::file_clock::from_sys(
                             std::chrono::system_clock::from_time_t(std::mktime(&t))));
  // The time is read back through pl_FileTime, so a conversion that is off fails here and not
  // later as a puzzling collision result. A failing ASSERT leaves this helper but not the test
  // that called it.
  uint32_t back = 0;
  ASSERT_EQ(pl_FileTime(p.c_str(), &back), 0);
  ASSERT_EQ(back, dos);
}

// One entry for WriteZip. The time defaults to T1, so tests that do not care about age can give
// just a name and data.
struct Member {
  std::string name;
  std::string data;
  uint32_t time = T1;
  bool bad_crc = false;  // stored raw with a wrong CRC-32
};

// An archive already at p is replaced, which some tests rely on to swap it under a standing tree.
// The function returns void because the ASSERT macros need that.
static void WriteZip(const fs::path& p, const std::vector<Member>& members) {
  fs::create_directories(p.parent_path());
  zipFile z = zipOpen(p.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(z, nullptr);
  for (const Member& m : members) {
    zip_fileinfo zi{};
    zi.dosDate = m.time;
    if (m.bad_crc) {
      // Method 0 with the raw flag set makes minizip store the bytes untouched and take the size
      // and CRC-32 from the closing call, which is what lets a wrong checksum in.
      ASSERT_EQ(zipOpenNewFileInZip2(z, m.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1),
                ZIP_OK);
      zipWriteInFileInZip(z, m.data.data(), (unsigned)m.data.size());
      uLong crc = crc32(0, (const Bytef*)m.data.data(), (uInt)m.data.size());
      // XOR with a nonzero constant cannot give back the true CRC, so the entry is wrong whatever
      // the data, while its size stays right.
      ASSERT_EQ(zipCloseFileInZipRaw(z, m.data.size(), crc ^ 0x5A5A5A5Au), ZIP_OK);
    } else {
      ASSERT_EQ(zipOpenNewFileInZip(z, m.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                ZIP_OK);
      // An empty member still gets its entry, with size zero. A name ending in a slash and no data
      // makes a folder entry in the same way.
      if (!m.data.empty()) zipWriteInFileInZip(z, m.data.data(), (unsigned)m.data.size());
      ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
    }
  }
  // Closing writes the central directory at the end of the file. Without it the archive could not
  // be opened.
  ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

static std::string GzBytes(const std::string& data) {
  // compressBound reckons with the small zlib wrapper. The 64 extra bytes cover the larger gzip
  // header and trailer, so the single deflate call below can finish the stream.
  uLongf cap = compressBound((uLong)data.size()) + 64;
  std::string out(cap, 0);
  z_stream zs{};
  // Adding 16 to the window bits of 15 asks zlib for a gzip wrapper in place of its own. The
  // zeroed z_stream above selects zlib's default allocators.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = (Bytef*)data.data();
  zs.avail_in = (uInt)data.size();
  zs.next_out = (Bytef*)out.data();
  zs.avail_out = (uInt)cap;
  deflate(&zs, Z_FINISH);
  // The buffer was sized for the worst case, so it is cut to the bytes really produced.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Everything a handle delivers, read in chunks of n bytes; -1 ends it too.
static std::string ReadAll(t_vfs_file* f, size_t n = 4096, long* last = nullptr) {
  std::string out;
  std::vector<char> buf(n);
  long r;
  while ((r = vfs_fread(buf.data(), 1, n, f)) > 0) out.append(buf.data(), (size_t)r);
  // The last result tells a normal end, 0, from a failed read, -1. The returned string alone does
  // not show the difference.
  if (last) *last = r;
  return out;
}

static std::string ReadPath(const char* path, const char* mode = "rb") {
  t_vfs_file* f = vfs_fopen(path, mode);
  // A failed open gives a marker text, so tables can list it as an expected value and it stays
  // distinct from an empty file.
  if (!f) return "<null>";
  std::string s = ReadAll(f);
  vfs_fclose(f);
  return s;
}

// The whole message has to match, not a part of it. Messages pile up during a test, so a test that
// repeats a step clears g_messages first to be sure the match is a new one.
static bool HasMessage(const std::string& text) {
  for (const std::string& m : g_messages)
    if (m == text) return true;
  return false;
}

// Each test gets its own folder under the working directory, named after the test, and builds a
// tree over it with Init after writing its files. The block count taken in SetUp is compared in
// TearDown, so a leaked node or handle fails a test even if its own checks pass.
class Vfs : public ::testing::Test {
 protected:
  fs::path root;
  int blocks = 0;

  // The allocator is set up once for the suite, before the first SetUp asks it for its totals.
  static void SetUpTestSuite() { m_init(48000); }

  void SetUp() override {
    root = fs::current_path() /
           (std::string("root_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that stopped before TearDown may have left files behind, and the scan would pick them
    // up.
    fs::remove_all(root);
    fs::create_directories(root);
    g_messages.clear();
    blocks = m_GetTotals().cur_blocks;
  }
  void TearDown() override {
    // The tree has to go before the blocks are counted, as its nodes would count as leaks. Some
    // tests have already called vfs_exit, so the call must also work when no tree stands.
    vfs_exit(0);
    EXPECT_EQ(m_GetTotals().cur_blocks, blocks) << "the tree or a handle was not freed";
    fs::remove_all(root);
  }
  // The root is passed with a closing slash. As in the other helpers, a failed ASSERT returns from
  // Init alone and the test body goes on.
  void Init() { ASSERT_EQ(vfs_init((root.string() + "/").c_str(), 0), 1); }
  vfs_entry* Find(const char* path) { return vfs_FindFile(path, vfs_GetRoot(), nullptr); }
};

// ---------------------------------------------------------------------------
// building the tree

TEST_F(Vfs, RootNodeAndLookups) {
  WriteDisk(root / "Data/readme.txt", "hello");
  Init();
  vfs_dir* r = vfs_GetRoot();
  std::string want = root.string() + "/";
  // With 0 as the second argument of vfs_init, names are kept in upper case, the root's path
  // included. The cast keeps toupper defined for bytes above 127.
  for (char& c : want) c = (char)toupper((unsigned char)c);
  EXPECT_EQ(std::string(r->name), want);
  // Any case, either slash, leading slashes.
  for (const char* p : {"DATA/README.TXT", "data/readme.txt", "\\Data\\ReadMe.txt", "//data/readme.txt"})
    EXPECT_EQ(ReadPath(p), "hello") << p;
  // Both spellings must yield the same node, not just equal ones, so the closing slash and the
  // case play no part in the lookup.
  EXPECT_EQ(vfs_FindDir("data", r), vfs_FindDir("DATA/", r));
  EXPECT_EQ(vfs_FindDir("nope/", r), nullptr);
  char buf[VFS_PATH_MAX];
  // The third argument is the folder the result is relative to. With the root given the path
  // starts at DATA/, and with null it is prefixed by the root's full name.
  EXPECT_STREQ(vfs_ResolvePath("data/readme.txt", r, r, buf), "DATA/README.TXT");
  EXPECT_EQ(std::string(vfs_ResolvePath("data/readme.txt", r, nullptr, buf)), want + "DATA/README.TXT");
  EXPECT_EQ(vfs_ResolvePath("data/none.txt", r, r, buf), nullptr);
  EXPECT_EQ(vfs_Tfopen("data/none.txt", "rb", r), nullptr);
  EXPECT_EQ(vfs_Tfopen(nullptr, "rb", r), nullptr);
  EXPECT_EQ(vfs_Tfopen("", "rb", r), nullptr);
  EXPECT_EQ(vfs_Tfopen("data/readme.txt", nullptr, r), nullptr);
  EXPECT_EQ(vfs_Tfopen("data/readme.txt", "rb", nullptr), nullptr);
}

TEST_F(Vfs, MissingRootGivesEmptyTree) {
  EXPECT_EQ(vfs_init((root.string() + "/absent/").c_str(), 0), 0);
  // A failed vfs_init leaves no root at all, and opening a file must then return null instead of
  // walking a tree.
  EXPECT_EQ(vfs_GetRoot(), nullptr);
  EXPECT_EQ(vfs_fopen("x", "rb"), nullptr);
}

// One path given by several sources, in the order the sorted scan adds them.
struct Source {
  const char* disk;    // file on disk: a plain file, or the archive holding member
  const char* member;  // null for a plain file
  const char* data;
  uint32_t time;
};
// The sources must be listed in the order in which the scan meets them, since the rule depends on
// who comes second. Each case leads to the one path A/SUB/X.TXT, and winner is the data read from
// it.
struct CollisionCase {
  const char* what;
  std::vector<Source> sources;
  const char* winner;
};

TEST_F(Vfs, CollisionRule) {
  // A/SUB.BIN with X.TXT and A.BIN5 with SUB/X.TXT name the same path, which lets two archives
  // collide. The later source replaces the entry if it is newer. A .BIN5 coming second wins even
  // when older, and a plain file coming second also wins a tie.
  const CollisionCase cases[] = {
      // A folder "A" lists before "A.BIN5", and "A.BIN" before "a".
      {"folder and same-named archive: newer member wins",
       {{"A/SUB/X.TXT", nullptr, "plain", T1}, {"A.BIN", "SUB/X.TXT", "zip", T2}}, "zip"},
      {"folder and same-named archive: older member loses",
       {{"A/SUB/X.TXT", nullptr, "plain", T1}, {"A.BIN", "SUB/X.TXT", "zip", T0}}, "plain"},
      {".BIN5 added second wins although older",
       {{"A/SUB.BIN", "X.TXT", "bin", T2}, {"A.BIN5", "SUB/X.TXT", "bin5", T1}}, "bin5"},
      {".BIN5 added first loses to a newer .BIN",
       {{"A/SUB.BIN5", "X.TXT", "bin5", T1}, {"A.BIN", "SUB/X.TXT", "bin", T2}}, "bin"},
      {".BIN5 added first stays against an older .BIN",
       {{"A/SUB.BIN5", "X.TXT", "bin5", T2}, {"A.BIN", "SUB/X.TXT", "bin", T1}}, "bin5"},
      {"equally old plain file added second makes the entry plain",
       {{"A.BIN5", "SUB/X.TXT", "bin5", T1}, {"a/sub/x.txt", nullptr, "plain", T1}}, "plain"},
      {"older plain file added second leaves the .BIN5 member",
       {{"A.BIN5", "SUB/X.TXT", "bin5", T1}, {"a/sub/x.txt", nullptr, "plain", T0}}, "bin5"},
  };
  for (const CollisionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Sources of the previous case would take part in this one, so the folder is emptied. The
    // writers create it again.
    fs::remove_all(root);
    for (const Source& s : c.sources) {
      if (s.member) {
        WriteZip(root / s.disk, {{s.member, s.data, s.time}});
      } else {
        WriteDisk(root / s.disk, s.data);
        // A plain file's age is its time on disk and has to be set. A member carries its time
        // inside the zip entry, so the archive's own file time is left alone.
        SetTime(root / s.disk, s.time);
      }
    }
    Init();
    EXPECT_EQ(ReadPath("a/sub/x.txt"), c.winner);
    vfs_exit(0);
  }
}

TEST_F(Vfs, FolderAndArchiveShareOneNode) {
  WriteDisk(root / "GAMEDATA/ONLY_DIR.TXT", "dir");
  WriteZip(root / "GAMEDATA.BIN", {{"ONLY_ZIP.TXT", "zip"}, {"sub/deep.txt", "deep"}});
  Init();
  vfs_dir* node = vfs_FindDir("GAMEDATA", vfs_GetRoot());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->child->next, nullptr) << "one node GAMEDATA/ with one child SUB/";
  EXPECT_EQ(ReadPath("gamedata/only_dir.txt"), "dir");
  EXPECT_EQ(ReadPath("gamedata/only_zip.txt"), "zip");
  EXPECT_EQ(ReadPath("gamedata/sub/deep.txt"), "deep");
  vfs_dir* holder = nullptr;
  vfs_entry* e = vfs_FindFile("GAMEDATA/ONLY_ZIP.TXT", vfs_GetRoot(), &holder);
  ASSERT_NE(e, nullptr);
  // The archive field points to the folder node that shares the archive's base name, so
  // GAMEDATA.BIN is represented by GAMEDATA/ and not by a node of its own.
  EXPECT_EQ(e->archive, node);
  EXPECT_EQ(e->kind, (uint32_t)VFS_KIND_BIN);
  // T1 is the default from Member. The entry takes the time stored in the zip, not that of the
  // archive on disk, which was written just now.
  EXPECT_EQ(e->time, T1);
  // The archive is never a plain file of the tree.
  EXPECT_EQ(Find("GAMEDATA.BIN"), nullptr);
}

TEST_F(Vfs, EmptyMembersAndBrokenArchivesAddNothing) {
  WriteZip(root / "P.BIN", {{"EMPTY.TXT", ""}, {"DIR/", ""}, {"FULL.TXT", "x"}});
  std::string good;
  {
    WriteZip(root / "tmp.zip", {{"IN.TXT", Pattern(5000)}});
    good = ReadDisk(root / "tmp.zip");
    fs::remove(root / "tmp.zip");
  }
  // A zip's directory lies at its end, so half an archive has lost it and its members cannot be
  // listed. The whole archive was removed above, or the scan would see tmp.zip as well.
  WriteDisk(root / "CUT.BIN", good.substr(0, good.size() / 2));
  WriteDisk(root / "JUNK.BIN3", "not a zip at all");
  Init();
  EXPECT_EQ(Find("P/EMPTY.TXT"), nullptr);
  EXPECT_EQ(vfs_FindDir("P/DIR", vfs_GetRoot()), nullptr);
  EXPECT_NE(Find("P/FULL.TXT"), nullptr);
  for (const char* p : {"CUT/IN.TXT", "CUT.BIN", "JUNK.BIN3"}) EXPECT_EQ(Find(p), nullptr) << p;
}

TEST_F(Vfs, StarNameSearchesDepthFirst) {
  WriteDisk(root / "A/B/N.TXT", "deep");
  WriteDisk(root / "C/N.TXT", "shallow");
  WriteDisk(root / "C/D/N.TXT", "below");
  Init();
  struct {
    const char* path;
    const char* want;
  } rows[] = {{"*N.TXT", "deep"}, {"c/*n.txt", "shallow"}, {"C/D/*N.TXT", "below"},
              {"*MISSING.TXT", "<null>"}, {"*", "<null>"}};
  for (auto& r : rows) EXPECT_EQ(ReadPath(r.path), r.want) << r.path;
}

TEST_F(Vfs, StoredPositionFallsBackToName) {
  WriteZip(root / "Z.BIN", {{"ONE.TXT", "one"}, {"TWO.TXT", "two"}});
  Init();
  // The archive is replaced while the tree stands: other order, other sizes.
  WriteZip(root / "Z.BIN", {{"PAD.TXT", Pattern(3000)}, {"TWO.TXT", "TWO!"}, {"ONE.TXT", "ONE!"}});
  // The tree still holds the position and size of the three-byte "one". Getting four bytes back
  // shows that both the place and the size are taken from the new archive.
  EXPECT_EQ(ReadPath("Z/ONE.TXT"), "ONE!");
  EXPECT_EQ(ReadPath("Z/TWO.TXT"), "TWO!");
  fs::remove(root / "Z.BIN");
  // The entry is still in the tree, but the archive behind it is gone, so a found entry does not
  // guarantee a successful open.
  EXPECT_EQ(vfs_fopen("Z/ONE.TXT", "rb"), nullptr);
}

TEST_F(Vfs, MembersOfOneArchiveOpenTogether) {
  const std::string a = Pattern(70000, 1), b = Pattern(50000, 2);
  WriteZip(root / "Z.BIN", {{"A.DAT", a}, {"B.DAT", b}});
  Init();
  // The second round opens the members again after every handle of the first is closed, so state
  // left over from closing would show.
  for (int round = 0; round < 2; ++round) {
    t_vfs_file* fa = vfs_fopen("Z/A.DAT", "rb");
    t_vfs_file* fb = vfs_fopen("Z/B.DAT", "rb");
    t_vfs_file* fa2 = vfs_fopen("Z/A.DAT", "rb");
    ASSERT_TRUE(fa && fb && fa2);
    std::string ra, rb, ra2;
    char buf[3000];
    long n;
    bool more = true;
    // The loop ends after a pass in which no handle delivers anything. Reading 70000 bytes in
    // steps of 777 takes 91 reads, 50000 in steps of 1000 takes 50, so the faster handles are read
    // many times at their end and must go on returning nothing.
    while (more) {  // interleaved reads
      more = false;
      if ((n = vfs_fread(buf, 1, sizeof buf, fa)) > 0) ra.append(buf, (size_t)n), more = true;
      if ((n = vfs_fread(buf, 1, 1000, fb)) > 0) rb.append(buf, (size_t)n), more = true;
      if ((n = vfs_fread(buf, 1, 777, fa2)) > 0) ra2.append(buf, (size_t)n), more = true;
    }
    EXPECT_EQ(ra, a);
    EXPECT_EQ(rb, b);
    EXPECT_EQ(ra2, a);
    // The handles are closed in another order than they were opened. Closing one must not disturb
    // the others on the same archive.
    EXPECT_EQ(vfs_fclose(fb), 0);
    EXPECT_EQ(vfs_fclose(fa), 0);
    EXPECT_EQ(vfs_fclose(fa2), 0);
  }
}

// ---------------------------------------------------------------------------
// reading

TEST_F(Vfs, ReadUnitsDependOnKind) {
  const std::string data = "0123456789ABCDEF";
  WriteDisk(root / "F.DAT", data);
  WriteDisk(root / "G.DAT", GzBytes(data));
  WriteZip(root / "M.BIN", {{"F.DAT", data}});
  Init();
  struct {
    const char* path;
    const char* mode;
    // A plain file opened with the letter n returns whole items like fread, here 4 items of 4
    // bytes. The other kinds return bytes, here 16. Callers that need one meaning for both should
    // pass an item size of 1.
    long want;
  } rows[] = {{"F.DAT", "rbn", 4}, {"F.DAT", "rb", 16}, {"G.DAT", "rb", 16}, {"M/F.DAT", "rb", 16}};
  for (auto& r : rows) {
    t_vfs_file* f = vfs_fopen(r.path, r.mode);
    ASSERT_NE(f, nullptr) << r.path;
    char buf[16];
    EXPECT_EQ(vfs_fread(buf, 4, 4, f), r.want) << r.path << " " << r.mode;
    EXPECT_EQ(std::string(buf, 16), data);
    // The position is in bytes for each of the four, whatever unit vfs_fread reported.
    EXPECT_EQ(vfs_ftell(f), 16);
    EXPECT_EQ(vfs_fread(buf, 0, 4, f), 0);
    EXPECT_EQ(vfs_fread(nullptr, 1, 4, f), -1);
    EXPECT_EQ(vfs_fwrite(buf, 1, 1, f), -1);
    vfs_fclose(f);
  }
  char buf[4];
  EXPECT_EQ(vfs_fread(buf, 1, 4, nullptr), -1);
  EXPECT_EQ(vfs_ftell(nullptr), -1);
  EXPECT_EQ(vfs_OpenCount(), 0);
}

// A source of the same bytes as every kind of handle.
static t_vfs_file* OpenAs(int kind, const std::string& data, std::string& block) {
  switch (kind) {
    case 0: return vfs_fopen("L.TXT", "rbn");
    case 1: return vfs_fopen("LG.TXT", "rb");
    case 2: return vfs_fopen("LM/L.TXT", "rb");
    case 3: block = data; return vfs_OpenMemFile(block.data(), (unsigned)block.size(), "rn");
    // Without the letter n the gzip header is detected and the block is unpacked on reading.
    default: block = GzBytes(data); return vfs_OpenMemFile(block.data(), (unsigned)block.size(), "r");
  }
}

TEST_F(Vfs, GetsAndGetc) {
  // Carriage return and line feed are dropped and empty lines are skipped, so AB\n\n\r\nCD gives
  // two lines. A line longer than max is handed out in parts: ABCDE with max 3 gives ABC, then DE.
  // The last row checks that a 0xFF byte inside a line is not taken for the end.
  struct {
    std::string data;
    int max;
    std::vector<std::string> lines;
  } rows[] = {
      {"AB\r\nCD\r\n", 80, {"AB", "CD"}},
      {"AB\n\n\r\nCD", 80, {"AB", "CD"}},
      {"ABCDE\nF", 3, {"ABC", "DE", "F"}},
      {"\xFF\xFE\r\n\xFF", 80, {"\xFF\xFE", "\xFF"}},
  };
  const char* kinds[] = {"plain", "gzip file", "member", "memory", "gzip memory"};
  for (int k = 0; k < 5; ++k) {
    for (auto& r : rows) {
      SCOPED_TRACE(std::string(kinds[k]) + ": " + r.data);
      // The tree is dropped before its files are replaced, and Init then scans the new ones.
      vfs_exit(0);
      fs::remove_all(root);
      WriteDisk(root / "L.TXT", r.data);
      WriteDisk(root / "LG.TXT", GzBytes(r.data));
      WriteZip(root / "LM.BIN", {{"L.TXT", r.data}});
      Init();
      std::string block;
      t_vfs_file* f = OpenAs(k, r.data, block);
      ASSERT_NE(f, nullptr);
      // max counts the characters without the closing zero, so a limit of 80 needs 81 bytes.
      char buf[81];
      for (const std::string& line : r.lines) {
        ASSERT_EQ(vfs_fgets(buf, r.max, f), buf);
        EXPECT_EQ(std::string(buf), line);
      }
      EXPECT_EQ(vfs_fgets(buf, r.max, f), nullptr);
      vfs_fclose(f);
    }
  }
  // fgetc: the byte as a signed value; 0xFF is -1 like the end.
  std::string block = "A\x80\xFF";
  t_vfs_file* f = vfs_OpenMemFile(block.data(), 3, "rn");
  EXPECT_EQ(vfs_fgetc(f), 'A');
  EXPECT_EQ(vfs_fgetc(f), -128);
  EXPECT_EQ(vfs_fgetc(f), -1);
  EXPECT_EQ(vfs_fgetc(f), -1);
  vfs_fclose(f);
}

// Only a memory file read as stored hands out its bytes in place; a span
// longer than what is left takes nothing, and reads go on behind a span.
TEST_F(Vfs, MemSpanOnlyOfPlainMemoryFiles) {
  const std::string data = "0123456789";
  WriteDisk(root / "L.TXT", data);
  WriteDisk(root / "LG.TXT", GzBytes(data));
  WriteZip(root / "LM.BIN", {{"L.TXT", data}});
  Init();
  const char* kinds[] = {"plain", "gzip file", "member", "memory", "gzip memory"};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(kinds[k]);
    std::string block;
    t_vfs_file* f = OpenAs(k, data, block);
    ASSERT_NE(f, nullptr);
    char c;
    // One byte is read first, so a span that wrongly starts at the beginning of the block would be
    // noticed.
    ASSERT_EQ(vfs_fread(&c, 1, 1, f), 1);
    const char* p = static_cast<const char*>(vfs_MemSpan(f, 4));
    if (k != 3) {
      EXPECT_EQ(p, nullptr);
      vfs_fclose(f);
      continue;
    }
    EXPECT_EQ(p, block.data() + 1);
    // A span moves the position just as a read does: 1 + 4 = 5. The refused request for 6 bytes
    // below must leave it there.
    EXPECT_EQ(vfs_ftell(f), 5);
    EXPECT_EQ(vfs_MemSpan(f, 6), nullptr);  // five are left
    EXPECT_EQ(vfs_ftell(f), 5);
    ASSERT_EQ(vfs_fread(&c, 1, 1, f), 1);
    EXPECT_EQ(c, '5');
    EXPECT_EQ(vfs_MemSpan(f, 4), block.data() + 6);
    // At the end a span of zero bytes is still a valid pointer, so null keeps the meaning of a
    // refusal.
    EXPECT_NE(vfs_MemSpan(f, 0), nullptr);
    EXPECT_EQ(vfs_MemSpan(f, 1), nullptr);
    vfs_fclose(f);
  }
  std::vector<uint8_t> out(8);
  t_vfs_file* w = vfs_OpenMemFile(out.data(), 8, "wn");
  EXPECT_EQ(vfs_MemSpan(w, 1), nullptr);
  vfs_fclose(w);
  EXPECT_EQ(vfs_MemSpan(nullptr, 1), nullptr);
}

TEST_F(Vfs, MemberSeek) {
  const std::string data = Pattern(200000, 7);
  WriteZip(root / "S.BIN", {{"BIG.DAT", data}});
  Init();
  t_vfs_file* f = vfs_fopen("S/BIG.DAT", "rb");
  ASSERT_NE(f, nullptr);
  // The first-read flag is set by opening and is gone after the first seek, even one that fails,
  // as the check below shows.
  EXPECT_EQ(vfs_GetFlags(f), VFS_F_READ | VFS_F_BINARY | VFS_F_FIRSTREAD | VFS_F_COMPRESSED | VFS_F_MEMBER);
  char buf[100];
  EXPECT_EQ(vfs_fseek(f, 0, SEEK_END), -1);
  EXPECT_TRUE(HasMessage("Unsupported vfs_fseek(inzip,SEEK_END)"));
  EXPECT_EQ(vfs_GetFlags(f) & VFS_F_FIRSTREAD, 0);
  EXPECT_EQ(vfs_fseek(f, -1, SEEK_CUR), -1);
  EXPECT_TRUE(HasMessage("Unsupported vfs_fseek(inzip,SEEK_CUR)"));
  // Each step is followed by a read of 50 bytes, which sets the start for the next. Going to 100
  // after 150000 is a move backwards. The read ends at 150, so 1000 from there is 1150, and the
  // next read ends at 1200, where the following seek asks for the current position. The last step
  // reads up to the final byte.
  struct {
    long offset;
    int origin;
    long at;  // position afterwards
  } steps[] = {{150000, SEEK_SET, 150000}, {100, SEEK_SET, 100},     {1000, SEEK_CUR, 1150},
               {1200, SEEK_SET, 1200},     {1250, SEEK_SET, 1250},     {0, SEEK_SET, 0},         {199950, SEEK_SET, 199950}};
  for (auto& s : steps) {
    SCOPED_TRACE(s.offset);
    ASSERT_EQ(vfs_fseek(f, s.offset, s.origin), 0);
    EXPECT_EQ(vfs_ftell(f), s.at);
    ASSERT_EQ(vfs_fread(buf, 1, 50, f), 50);
    EXPECT_EQ(std::string(buf, 50), data.substr((size_t)s.at, 50));
  }
  EXPECT_EQ(vfs_fread(buf, 1, 100, f), 0);
  EXPECT_EQ(vfs_fseek(f, 300000, SEEK_SET), -1);  // beyond the end
  // A seek past the end fails but must not spoil the handle: going back and reading still works.
  EXPECT_EQ(vfs_fseek(f, 10, SEEK_SET), 0);
  EXPECT_EQ(vfs_fread(buf, 1, 5, f), 5);
  EXPECT_EQ(std::string(buf, 5), data.substr(10, 5));
  EXPECT_EQ(vfs_fclose(f), 0);
}

TEST_F(Vfs, FileSeekAndTextModes) {
  WriteDisk(root / "P.TXT", "line1\nline2\n");
  WriteZip(root / "Z.BIN", {{"T.TXT", "text"}});
  Init();
  t_vfs_file* f = vfs_fopen("P.TXT", "rtn");
  ASSERT_NE(f, nullptr);
  // Neither the binary nor the compressed flag may appear: t turns the first off and n the second.
  EXPECT_EQ(vfs_GetFlags(f), VFS_F_READ);
  EXPECT_EQ(vfs_fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(vfs_ftell(f), 12);
  EXPECT_EQ(vfs_fseek(f, 6, SEEK_SET), 0);
  char buf[16];
  EXPECT_STREQ(vfs_fgets(buf, 15, f), "line2");
  vfs_fclose(f);
  f = vfs_fopen("P.TXT", "rt");  // through the gzip reader
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vfs_fseek(f, 6, SEEK_SET), 0);
  EXPECT_STREQ(vfs_fgets(buf, 15, f), "line2");
  vfs_fclose(f);
  EXPECT_EQ(vfs_fopen("Z/T.TXT", "rt"), nullptr);
  EXPECT_TRUE(HasMessage("Unsupported Read-Mode in vfs:Open (textfile inside zip)"));
  EXPECT_EQ(ReadPath("Z/T.TXT", "rTb"), "text");  // later letters win
}

// ---------------------------------------------------------------------------
// writing

TEST_F(Vfs, WriteMakesFoldersAndEntries) {
  WriteDisk(root / "Data/old.txt", "old");
  WriteZip(root / "PACK.BIN", {{"M.TXT", "member"}});
  Init();
  // New folders on disk keep the spelling given; existing ones are resolved.
  struct {
    // Without n the file is written as gzip. Lookups ignore case, so data/OLD.TXT overwrites
    // Data/old.txt. PACK exists in the tree through its archive but not as a folder on disk, so
    // pack is created as spelled and the entry changes from a member to a plain file.
    const char* path;
    const char* mode;
    const char* disk;
    bool gz;
  } rows[] = {{"New/Sub/File.sav", "wb", "New/Sub/File.sav", true},
              {"/DATA/NewFile.txt", "wbn", "Data/NewFile.txt", false},
              {"data/OLD.TXT", "wn", "Data/old.txt", false},
              {"pack/m.txt", "wbn", "pack/m.txt", false},
              {"New/Sub/Another.sav", "w", "New/Sub/Another.sav", true}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.path);
    t_vfs_file* f = vfs_fopen(r.path, r.mode);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vfs_GetFlags(f) & (VFS_F_READ | VFS_F_COMPRESSED), r.gz ? VFS_F_COMPRESSED : 0);
    EXPECT_EQ(vfs_fseek(f, 0, SEEK_SET), -1);
    EXPECT_TRUE(HasMessage("Seeking only supported in read-only files"));
    char buf[4];
    EXPECT_EQ(vfs_fread(buf, 1, 4, f), -1);
    std::string text = std::string("written:") + r.path;
    EXPECT_EQ(vfs_fwrite(text.data(), 1, text.size(), f), (long)text.size());
    EXPECT_EQ(vfs_fwrite(text.data(), 0, 1, f), 0);
    EXPECT_EQ(vfs_fwrite(nullptr, 1, 1, f), -1);
    EXPECT_EQ(vfs_fclose(f), 0);
    ASSERT_TRUE(fs::exists(root / r.disk));
    std::string disk = ReadDisk(root / r.disk);
    if (r.gz) {
      EXPECT_EQ((uint8_t)disk[0], 0x1F);
      EXPECT_EQ((uint8_t)disk[1], 0x8B);
    } else {
      EXPECT_EQ(disk, text);
    }
    vfs_entry* e = Find(r.path);
    ASSERT_NE(e, nullptr);
    // A written entry gets this special time instead of the clock's and loses its link to an
    // archive, so the next read goes to the file on disk.
    EXPECT_EQ(e->time, VFS_TIME_ALWAYS);
    EXPECT_EQ(e->archive, nullptr);
    EXPECT_EQ(ReadPath(r.path), text);
  }
  // Entries added to a finished folder stay sorted.
  for (const char* p : {"NEW/SUB/FILE.SAV", "NEW/SUB/ANOTHER.SAV", "DATA/OLD.TXT", "DATA/NEWFILE.TXT"})
    EXPECT_NE(Find(p), nullptr) << p;
  vfs_dir* sub = vfs_FindDir("NEW/SUB", vfs_GetRoot());
  ASSERT_NE(sub, nullptr);
  // ANOTHER.SAV was written last but must come first, which shows that a new entry is put in its
  // sorted place and not just appended.
  ASSERT_EQ(sub->count, 2);
  EXPECT_STREQ(sub->entries[0].name, "ANOTHER.SAV");
  // A rescan sees the written files as plain files.
  vfs_exit(0);
  Init();
  // PACK.BIN still holds its own M.TXT with the time T1, from 2005. The file written a moment ago
  // is newer, so the collision rule picks it.
  EXPECT_EQ(Find("PACK/M.TXT")->archive, nullptr);
}

TEST_F(Vfs, WritePathsStayInsideTheTree) {
  fs::create_directories(root / "in");
  Init();
  // The list covers climbing out directly, climbing out through an existing folder, drive letters
  // with and without a slash, backslashes, and a path with no file name. The message repeats the
  // path exactly as it was passed.
  for (const char* p : {"../x", "in/../../x", "C:x", "c:/x", "\\..\\x", "/"}) {
    SCOPED_TRACE(p);
    g_messages.clear();
    EXPECT_EQ(vfs_fopen(p, "wbn"), nullptr);
    EXPECT_TRUE(HasMessage(std::string("vfs_Tfopen: Could write to \"") + p + "\"!!"));
  }
  EXPECT_FALSE(fs::exists(root.parent_path() / "x"));
  EXPECT_EQ(vfs_OpenCount(), 0);
}

// ---------------------------------------------------------------------------
// symbolic links

// Every folder node of the tree, as its path below the root.
static void Folders(const vfs_dir* d, const std::string& above, std::vector<std::string>* out) {
  // Siblings are followed in the loop and children by recursion. Folder names carry their closing
  // slash, so joining them gives A/B/ without adding one. A null node adds nothing.
  for (; d; d = d->next) {
    out->push_back(above + d->name);
    Folders(d->child, above + d->name, out);
  }
}

// A folder beside the test's root, outside the tree.
struct Outside {
  fs::path dir;
  explicit Outside(const fs::path& root) : dir(root.string() + "_outside") {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Outside() { fs::remove_all(dir); }
};

TEST_F(Vfs, LinksLeadingOutsideAreRefused) {
  Outside out(root);
  WriteDisk(out.dir / "secret.txt", "secret");
  WriteZip(out.dir / "pack.bin", {{"M.TXT", "member"}});
  WriteDisk(root / "DATA/PLAIN.TXT", "plain");
  // A relative link is resolved from the folder that holds it. From DATA, two steps up lead to the
  // parent of the root, where the outside folder lies.
  std::string rel = "../../" + out.dir.filename().string();
  fs::create_symlink(out.dir / "secret.txt", root / "DATA/ABS.TXT");
  fs::create_symlink(rel + "/secret.txt", root / "DATA/REL.TXT");
  fs::create_symlink(out.dir / "pack.bin", root / "PACK.BIN");
  fs::create_symlink(out.dir, root / "DATA/OUT");
  // Writing through this link would create new.sav outside, though there is no file yet whose
  // location could be checked.
  fs::create_symlink(out.dir / "new.sav", root / "DATA/DANGLING.SAV");  // no file there yet
  Init();
  // Neither the linked archive nor the linked folder is scanned.
  EXPECT_EQ(Find("PACK/M.TXT"), nullptr);
  EXPECT_EQ(vfs_FindDir("DATA/OUT", vfs_GetRoot()), nullptr);
  EXPECT_TRUE(HasMessage("vfs_Scan: \"" + (root / "PACK.BIN").string() +
                         "\" leads outside the root folder, skipped"));
  EXPECT_TRUE(HasMessage("vfs_Scan: \"" + (root / "DATA/OUT/").string() +
                         "\" leads outside the root folder, skipped"));
  EXPECT_EQ(ReadPath("data/plain.txt"), "plain");
  // Reads: refused like a missing file, and said.
  for (const char* p : {"data/abs.txt", "data/rel.txt"}) {
    for (const char* mode : {"rb", "rbn"}) {
      SCOPED_TRACE(std::string(p) + " " + mode);
      g_messages.clear();
      EXPECT_EQ(ReadPath(p, mode), "<null>");
      EXPECT_TRUE(HasMessage(std::string("vfs_Tfopen: \"") + p + "\" leads outside the root folder"));
    }
  }
  // Writes through a linked folder or over a linked file: nothing reaches the
  // outside folder, and the tree does not change.
  for (const char* p : {"data/out/new.sav", "data/out/deep/er/new.sav", "data/abs.txt",
                        "data/dangling.sav"}) {
    for (const char* mode : {"wb", "wbn"}) {
      SCOPED_TRACE(std::string(p) + " " + mode);
      g_messages.clear();
      t_vfs_file* f = vfs_fopen(p, mode);
      EXPECT_EQ(f, nullptr);
      // If a handle does come back, something is written through it, so the listing of the outside
      // folder below shows the damage too.
      if (f) {
        vfs_fwrite("leak", 1, 4, f);
        vfs_fclose(f);
      }
      EXPECT_TRUE(HasMessage(std::string("vfs_Tfopen: \"") + p + "\" leads outside the root folder"));
    }
  }
  EXPECT_EQ(Find("DATA/OUT/NEW.SAV"), nullptr);
  EXPECT_EQ(vfs_FindDir("DATA/OUT", vfs_GetRoot()), nullptr);
  std::vector<std::string> left;
  // The listing includes folders, so a deep/er created on the way to a refused file would also be
  // found.
  for (const auto& e : fs::recursive_directory_iterator(out.dir)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"pack.bin", "secret.txt"}));
  EXPECT_EQ(ReadDisk(out.dir / "secret.txt"), "secret");
  EXPECT_EQ(vfs_OpenCount(), 0);
}

TEST_F(Vfs, ArchiveReplacedByOutsideLinkIsRefused) {
  Outside out(root);
  // The outside archive holds a member of the same name, so a lookup by name would succeed there
  // and the refusal must come from the link alone.
  WriteZip(out.dir / "other.bin", {{"M.TXT", "outside"}, {"PAD.TXT", Pattern(100)}});
  WriteZip(root / "PACK.BIN", {{"M.TXT", "inside"}});
  Init();
  EXPECT_EQ(ReadPath("pack/m.txt"), "inside");
  // Swapped for a link while the tree stands: the archive is opened anew.
  fs::remove(root / "PACK.BIN");
  fs::create_symlink(out.dir / "other.bin", root / "PACK.BIN");
  // The check made during the scan is not enough. The location has to be tested again each time
  // the archive is opened.
  EXPECT_EQ(ReadPath("pack/m.txt"), "<null>");
  EXPECT_TRUE(HasMessage("vfs_Tfopen: \"pack/m.txt\" leads outside the root folder"));
}

TEST_F(Vfs, LinkCycleEndsAndEachFolderAppearsOnce) {
  // A deep root (its name is kept to 255 characters) and long link names
  // leave room for only a few link names within VFS_PATH_MAX, so a scan that
  // follows the links stops there by the path limit (with a countable
  // number of folders) instead of running on.
  fs::path deep = root;
  while (deep.string().size() < 200) deep /= std::string(20, 'd');
  // Names of 250 characters stay below the usual limit of 255 for one file name, yet use up a path
  // quickly when they repeat.
  const std::string up1(250, 'u'), up2(250, 'v');
  WriteDisk(deep / "A/F.TXT", "f");
  WriteDisk(deep / "A/B/G.TXT", "g");
  fs::create_symlink("..", deep / "A/B" / up1);     // back to A
  fs::create_symlink("../..", deep / "A/B" / up2);  // back to the root
  // The digit sorts before the letter, so a scan that entered the link would meet B under 0ALIAS
  // first and might then take the real A/B for a repeat.
  fs::create_symlink("A/B", deep / "0ALIAS");       // listed before A
  ASSERT_EQ(vfs_init((deep.string() + "/").c_str(), 0), 1);
  std::vector<std::string> folders;
  Folders(vfs_GetRoot()->child, "", &folders);
  std::sort(folders.begin(), folders.end());
  // The count is asserted first, so a scan that did run through the links ends the test here
  // without printing its long list of folders.
  ASSERT_EQ(folders.size(), 2u) << "the links were followed";
  EXPECT_EQ(folders, (std::vector<std::string>{"A/", "A/B/"}));
  EXPECT_EQ(ReadPath("a/b/g.txt"), "g");
  EXPECT_EQ(ReadPath("a/f.txt"), "f");
}

TEST_F(Vfs, LinksInsideTheRootKeepWorking) {
  WriteDisk(root / "DATA/REAL.TXT", "real");
  WriteDisk(root / "SUB/S.TXT", "s");
  WriteZip(root / "PACK.BIN", {{"M.TXT", "member"}});
  fs::create_symlink("REAL.TXT", root / "DATA/ALIAS.TXT");
  fs::create_symlink(root / "DATA/REAL.TXT", root / "DATA/ABS.TXT");
  fs::create_symlink("PACK.BIN", root / "P2.BIN");
  fs::create_symlink("../SUB", root / "DATA/LINKDIR");  // SUB is scanned under its own name
  // The root itself reached through a link.
  fs::path via = root.string() + "_via";
  fs::remove_all(via);
  fs::create_symlink(root, via);
  struct Remove {
    fs::path p;
    ~Remove() { fs::remove(p); }
  } remove_via{via};
  for (const fs::path& base : {root, via}) {
    SCOPED_TRACE(base.string());
    ASSERT_EQ(vfs_init((base.string() + "/").c_str(), 0), 1);
    // Messages from the scan are dropped here, so the check at the end of the round covers the
    // opens, reads and writes alone.
    g_messages.clear();
    for (const char* p : {"data/real.txt", "data/alias.txt", "data/abs.txt"})
      EXPECT_EQ(ReadPath(p), "real") << p;
    EXPECT_EQ(ReadPath("p2/m.txt"), "member");
    EXPECT_EQ(ReadPath("sub/s.txt"), "s");
    // Writes through links that stay inside land inside.
    t_vfs_file* f = vfs_fopen("data/alias.txt", "wbn");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vfs_fwrite("again", 1, 5, f), 5);
    vfs_fclose(f);
    EXPECT_EQ(ReadDisk(root / "DATA/REAL.TXT"), "again");
    // LINKDIR got no node in the scan, yet the write passes through the link on disk into SUB and
    // adds an entry under the path that was asked for.
    f = vfs_fopen("data/linkdir/new.sav", "wbn");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vfs_fwrite("new", 1, 3, f), 3);
    vfs_fclose(f);
    EXPECT_EQ(ReadDisk(root / "SUB/new.sav"), "new");
    EXPECT_EQ(ReadPath("data/linkdir/new.sav"), "new");
    // The message part is evaluated only if the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(g_messages.empty()) << g_messages.front();
    // The second round works on the same folder through the link, so the files are put back to the
    // state the first round started from.
    fs::remove(root / "SUB/new.sav");
    WriteDisk(root / "DATA/REAL.TXT", "real");
    vfs_exit(0);
  }
}

// ---------------------------------------------------------------------------
// memory files

TEST_F(Vfs, CompressedMemoryWriteSizes) {
  // A gzip header takes 10 bytes, the empty deflate stream 2 and the trailer 8, which makes 20.
  // With 18 bytes there are 6 left after the stream, so the trailer is left off and closing
  // reports 12. Anything below 18, header plus trailer, is refused at opening.
  struct {
    unsigned size;
    int result;  // -2: refused
  } rows[] = {{20, 20}, {18, 12}, {17, -2}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.size);
    // The filler differs from the expected bytes, so a header or trailer that was not written
    // cannot pass by chance.
    std::vector<uint8_t> block(r.size, 0xEE);
    t_vfs_file* f = vfs_OpenMemFile(block.data(), r.size, "w");
    if (r.result == -2) {
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vfs_GetFlags(f), VFS_F_MEMORY | VFS_F_BINARY | VFS_F_COMPRESSED);
    EXPECT_EQ(vfs_fseek(f, 0, SEEK_SET), -1);
    ASSERT_EQ(vfs_fclose(f), r.result);
    const uint8_t head[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 11};
    EXPECT_EQ(memcmp(block.data(), head, 10), 0);
    if (r.result == 20) {
      const uint8_t tail[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      EXPECT_EQ(memcmp(block.data() + 12, tail, 8), 0);  // CRC-32 and length of nothing
    }
  }
  std::vector<uint8_t> block(8);
  EXPECT_EQ(vfs_OpenMemFile(nullptr, 8, "r"), nullptr);
  EXPECT_EQ(vfs_OpenMemFile(block.data(), 0, "r"), nullptr);
  t_vfs_file* f = vfs_OpenMemFile(block.data(), 8, "wn");
  // Only what fits is taken and the count says so. The position of an uncompressed memory file
  // open for writing stays 0, and the length is learned from vfs_fclose.
  EXPECT_EQ(vfs_fwrite("0123456789", 1, 10, f), 8);
  EXPECT_EQ(vfs_ftell(f), 0);
  EXPECT_EQ(vfs_fclose(f), 8);
  char want[64];
  snprintf(want, sizeof want, "0x%08X -> length: %u, read: %u compressed: %u",
           (unsigned)(uintptr_t)block.data(), 8u, 1u, 0u);
  // An empty mode means reading. The block now starts with digits and not with a gzip header, so
  // the name reports it as not compressed. The address in the name is cut to 32 bits.
  f = vfs_OpenMemFile(block.data(), 8, "");
  EXPECT_STREQ(vfs_GetName(f), want);
  vfs_fclose(f);
}

TEST_F(Vfs, CompressedMemoryRoundTrip) {
  const std::string data = Pattern(1 << 20, 3);
  std::vector<uint8_t> block(data.size() + 4096);
  t_vfs_file* w = vfs_OpenMemFile(block.data(), (unsigned)block.size(), "W");
  ASSERT_NE(w, nullptr);
  for (size_t at = 0; at < data.size(); at += 7777) {
    size_t n = std::min<size_t>(7777, data.size() - at);
    ASSERT_EQ(vfs_fwrite(data.data() + at, 1, n, w), (long)n);
  }
  // While writing, the position counts the bytes handed in before compression. The compressed
  // length is known after closing, which flushes the stream and adds the trailer.
  EXPECT_EQ(vfs_ftell(w), (long)data.size());
  int len = vfs_fclose(w);
  ASSERT_GT(len, 18);
  ASSERT_LT(len, (int)data.size());
  // zlib's gzip reader takes the block as a gzip file.
  std::string gz((const char*)block.data(), (size_t)len);
  WriteDisk(root / "round.gz", gz);
  gzFile g = gzopen((root / "round.gz").c_str(), "rb");
  ASSERT_NE(g, nullptr);
  // The buffer is ten bytes larger than the data, so a stream that unpacks to too much gives a
  // wrong count instead of being cut to the right one.
  std::string back(data.size() + 10, 0);
  EXPECT_EQ(gzread(g, back.data(), (unsigned)back.size()), (int)data.size());
  back.resize(data.size());
  EXPECT_EQ(back, data);
  gzclose(g);
  // And the tree reads it back, detected by its header or forced.
  for (const char* mode : {"r", "rz"}) {
    t_vfs_file* r = vfs_OpenMemFile(block.data(), (unsigned)len, mode);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(vfs_GetFlags(r), VFS_F_MEMORY | VFS_F_BINARY | VFS_F_READ | VFS_F_COMPRESSED);
    EXPECT_EQ(ReadAll(r, 10000), data);
    // When reading a compressed block the position counts packed bytes, not the data delivered. At
    // the end that is the whole length without the 10 bytes of header and 8 of trailer.
    EXPECT_EQ(vfs_ftell(r), len - 18);  // compressed bytes taken in
    vfs_fclose(r);
  }
  // Read as it is with "N".
  t_vfs_file* r = vfs_OpenMemFile(block.data(), (unsigned)len, "rn");
  EXPECT_EQ(ReadAll(r), gz);
  vfs_fclose(r);
  EXPECT_EQ(vfs_OpenCount(), 0);
}

TEST_F(Vfs, CompressedMemoryFileFull) {
  const std::string data = Pattern(20000, 9);
  std::vector<uint8_t> block(40);
  t_vfs_file* w = vfs_OpenMemFile(block.data(), 40, "w");
  long took = vfs_fwrite(data.data(), 1, data.size(), w);
  // The compressor buffers its input, so how much it accepts before the 40 bytes are full is not
  // fixed. That the data did not fit is certain at closing, which is why the result of vfs_fclose
  // must be checked.
  EXPECT_GT(took, 0);
  EXPECT_EQ(vfs_fclose(w), -1);  // the stream does not fit
  EXPECT_FALSE(g_messages.empty());
}

// ---------------------------------------------------------------------------
// damaged input

TEST_F(Vfs, DamagedData) {
  const std::string data = Pattern(100000, 5);
  WriteZip(root / "BAD.BIN", {{"CRC.DAT", data, T1, true}, {"OK.DAT", data}});
  std::string gz = GzBytes(data);
  WriteDisk(root / "CUT.GZ", gz.substr(0, gz.size() / 2));
  std::string flipped = gz;
  // The last eight bytes of a gzip file are the CRC-32 and then the length. The sixth from the end
  // lies in the CRC, so the data is intact and the fault can show up no earlier than the end.
  flipped[flipped.size() - 6] ^= 0x40;  // the trailer's CRC-32
  WriteDisk(root / "CRC.GZ", flipped);
  WriteZip(root / "DMG.BIN", {{"OK.DAT", data}});
  std::string dmg = ReadDisk(root / "DMG.BIN");
  // The damage hits the packed data in the middle, while the zip directory at the end stays whole,
  // so the scan still adds the member.
  for (size_t i = dmg.size() / 2; i < dmg.size() / 2 + 8; ++i) dmg[i] ^= 0x55;
  WriteDisk(root / "DMG.BIN", dmg);
  Init();

  struct {
    const char* path;
    // The checksum can be judged once the last byte is read. In chunks of 4096 the earlier reads
    // have already delivered data when the error comes. A chunk of 200000 covers the whole member
    // at once, so the very first read returns -1.
    size_t chunk;
    bool some;  // some data comes before the -1
    const char* message;
  } rows[] = {
      {"BAD/CRC.DAT", 4096, true, "vfs_fread: CRC error in \"BAD/CRC.DAT\""},
      {"BAD/CRC.DAT", 200000, false, "vfs_fread: CRC error in \"BAD/CRC.DAT\""},
      {"CUT.GZ", 4096, true, nullptr},
      {"CRC.GZ", 4096, true, nullptr},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.path);
    g_messages.clear();
    t_vfs_file* f = vfs_fopen(r.path, "rb");
    ASSERT_NE(f, nullptr);
    long last = 0;
    std::string got = ReadAll(f, r.chunk, &last);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(!got.empty(), r.some);
    EXPECT_LT(got.size(), data.size() + 1);
    // Whatever came before the error must be a true beginning of the data.
    EXPECT_EQ(data.compare(0, got.size(), got), 0);
    char c;
    // The error is lasting: another read fails again instead of reporting a normal end.
    EXPECT_EQ(vfs_fread(&c, 1, 1, f), -1);
    if (r.message) {
      EXPECT_TRUE(HasMessage(r.message));
    }
    vfs_fclose(f);
  }
  EXPECT_EQ(ReadPath("BAD/OK.DAT"), data);

  // A member's CRC is also checked on close after reading to the end.
  t_vfs_file* f = vfs_fopen("BAD/CRC.DAT", "rb");
  // One byte short of the full size, the read stops before the point where the checksum is
  // compared.
  std::string buf(data.size() - 1, 0);
  EXPECT_EQ(vfs_fread(buf.data(), 1, buf.size(), f), (long)buf.size());
  EXPECT_EQ(vfs_fclose(f), 0);  // not at its end: nothing to check

  // A memory gzip block whose trailer or data do not match.
  std::string mem[3] = {flipped, gz, gz.substr(0, gz.size() / 2)};
  // The second byte from the end belongs to the length field, so here the CRC is right and the
  // length alone is wrong.
  mem[1][mem[1].size() - 2] ^= 1;  // the length
  for (std::string& m : mem) {
    g_messages.clear();
    t_vfs_file* r = vfs_OpenMemFile(m.data(), (unsigned)m.size(), "r");
    long last = 0;
    std::string got = ReadAll(r, 4096, &last);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(data.compare(0, got.size(), got), 0);
    vfs_fclose(r);
  }

  // An archive truncated after the scan.
  std::string zip = ReadDisk(root / "BAD.BIN");
  // The closing record of a zip without a comment is 22 bytes long, so cutting 30 removes it and
  // the archive cannot be opened, although the tree still lists its members.
  WriteDisk(root / "BAD.BIN", zip.substr(0, zip.size() - 30));
  EXPECT_EQ(vfs_fopen("BAD/OK.DAT", "rb"), nullptr);
  // A member's data damaged in the middle.
  f = vfs_fopen("DMG/OK.DAT", "rb");
  ASSERT_NE(f, nullptr);
  long last = 0;
  std::string got = ReadAll(f, 4096, &last);
  EXPECT_EQ(last, -1);
  // Unlike in the cases above, the bytes are not compared as a beginning of the data: altered
  // deflate data may decode to wrong bytes before the fault is noticed.
  EXPECT_NE(got, data);
  vfs_fclose(f);
  EXPECT_EQ(vfs_OpenCount(), 0);
}

// ---------------------------------------------------------------------------
// end

TEST_F(Vfs, ExitClosesWhatIsLeft) {
  WriteDisk(root / "A.TXT", "a");
  WriteZip(root / "Z.BIN", {{"B.TXT", "b"}});
  Init();
  // The block must outlive vfs_exit, because closing the compressed memory file still writes the
  // end of its stream into it.
  std::vector<uint8_t> block(64);
  ASSERT_NE(vfs_fopen("A.TXT", "rb"), nullptr);
  ASSERT_NE(vfs_fopen("Z/B.TXT", "rb"), nullptr);
  ASSERT_NE(vfs_OpenMemFile(block.data(), 64, "w"), nullptr);
  ASSERT_NE(vfs_fopen("C.TXT", "w"), nullptr);
  // The handles are dropped on purpose, one each for a plain file, a member, a memory file and a
  // new file. After vfs_exit, TearDown also checks that their memory was given back.
  EXPECT_EQ(vfs_OpenCount(), 4);
  vfs_exit(1);
  EXPECT_TRUE(HasMessage("4 vfs_file(s) were left open!"));
  EXPECT_EQ(vfs_OpenCount(), 0);
  EXPECT_EQ(vfs_GetRoot(), nullptr);
}

TEST_F(Vfs, CaseModeKeepsNames) {
  WriteDisk(root / "Data/ReadMe.txt", "kept");
  // With 1 as the second argument the names keep their spelling from disk, while lookups go on
  // ignoring case.
  ASSERT_EQ(vfs_init((root.string() + "/").c_str(), 1), 1);
  vfs_dir* holder = nullptr;
  vfs_entry* e = vfs_FindFile("DATA/README.TXT", vfs_GetRoot(), &holder);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "ReadMe.txt");
  EXPECT_STREQ(holder->name, "Data/");
  EXPECT_EQ(ReadPath("data/readme.TXT"), "kept");
}
