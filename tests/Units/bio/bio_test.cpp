// Typed values on memory files and on small real files made by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bio.h"
#include "err_capture.h"
#include "m_alloc.h"
#include "vfs.h"

namespace {
// Checks typed reads and writes, counted arrays, list lines, CRC-32 and path helpers against fixed
// expected results. The parameterised fixture repeats its tests over plain and gzip handles, in
// memory and on disk. Data goes through Writer(), then Reopen() closes that handle and keeps the
// reading one in a member, which TearDown() closes before it checks for leftover blocks. The
// remaining tests need no handle kind. Error texts arrive in one list shared by the tests, so it
// is cleared before messages are counted.
std::vector<std::string>& g_messages = err_Captured();
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// A writer and a reader for one kind of handle: plain or gzip memory files,
// plain or gzip (default) real files.
struct Kind {
  const char* name;
  bool memory;
  const char* mode;  // "N" or "Z" (memory), "N" or "" (real)
  bool elements;     // vfs_fread counts whole elements (plain real files)
};
const Kind kKinds[] = {
    {"memN", true, "N", false},
    {"memZ", true, "Z", false},
    {"fileN", false, "N", true},
    {"fileZ", false, "", false},
};

class Bio : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    g_messages.clear();
    m_init(4096);
    root = fs::current_path() / "bio_root";
    fs::remove_all(root);
    fs::create_directories(root / "Sub");
    std::FILE* f = std::fopen((root / "Sub" / "Given.txt").c_str(), "wb");
    std::fputs("x", f);
    std::fclose(f);
    ASSERT_EQ(vfs_init((root.string() + "/").c_str(), 0), 1);
  }
  void TearDown() override {
    // An open reader is closed before the file layer ends, so the block count below is taken with
    // no handle left. A test that closes the reader itself must set it to null.
    if (reader) vfs_fclose(reader);
    vfs_exit(1);
    EXPECT_EQ(m_GetTotals().cur_blocks, 0);
    m_shutdown();
    fs::remove_all(root);
  }

  // The mode is built from the direction and the kind, for example "WN" for memN and plain "WB"
  // for fileZ. A memory writer gets a pointer into a 65536-byte block, so that block must not be
  // reallocated while the handle is open.
  t_vfs_file* Writer() {
    const Kind& k = GetParam();
    if (k.memory) {
      block.assign(1 << 16, 0);
      return vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()),
                             (std::string("W") + k.mode).c_str());
    }
    return vfs_fopen("data.bin", (std::string("WB") + k.mode).c_str());
  }
  // Closes the writer and opens the data for reading.
  t_vfs_file* Reopen(t_vfs_file* w) {
    const Kind& k = GetParam();
    // For memory handles the close result is taken as the number of bytes stored. Real files don't
    // use it.
    int n = vfs_fclose(w);
    if (k.memory) {
      // Cutting the block to the stored length keeps the zero padding behind it from being read as
      // data, which the end-of-data checks rely on.
      block.resize(static_cast<size_t>(n));
      reader = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()),
                               (std::string("R") + k.mode).c_str());
    } else {
      reader = vfs_fopen("data.bin", (std::string("RB") + k.mode).c_str());
    }
    return reader;
  }
  // Opens given bytes for reading.
  t_vfs_file* ReadFrom(const Bytes& bytes) {
    t_vfs_file* w = Writer();
    EXPECT_NE(w, nullptr);
    // An empty vector may have a null data pointer, so nothing is written for it.
    if (!bytes.empty()) vfs_fwrite(bytes.data(), 1, bytes.size(), w);
    return Reopen(w);
  }
  // The result of a single-value read of n bytes.
  long Whole(long elements, long bytes) const { return GetParam().elements ? elements : bytes; }

  fs::path root;
  Bytes block;
  t_vfs_file* reader = nullptr;
};

// Splits each value into four bytes, lowest first, whatever the host's byte order. The cast to
// unsigned keeps the bit pattern of negative values: -4 becomes FC FF FF FF.
Bytes Le(std::initializer_list<int32_t> values) {
  Bytes b;
  for (int32_t v : values)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
  return b;
}

TEST_P(Bio, ValuesRoundTripLittleEndian) {
  t_vfs_file* w = Writer();
  ASSERT_NE(w, nullptr);
  const float v3[3] = {1.0f, -2.5f, 0.0f};
  const int32_t v4[4] = {1, -1, 0x7fffffff, INT32_MIN};
  EXPECT_GT(bio_wr_byte(w, 0xFE), 0);
  EXPECT_GT(bio_wr_int(w, 0x04030201), 0);
  EXPECT_GT(bio_wr_string(w, "Name"), 0);
  EXPECT_GT(bio_wr_string(w, ""), 0);
  EXPECT_GT(bio_wr_vec3(w, v3), 0);
  EXPECT_GT(bio_wr_vec4(w, v4), 0);
  t_vfs_file* r = Reopen(w);
  ASSERT_NE(r, nullptr);

  uint8_t b = 0;
  EXPECT_EQ(bio_rd_byte(r, &b), 1);
  EXPECT_EQ(b, 0xFE);
  unsigned char raw[4];
  EXPECT_EQ(bio_rd_int(r, raw), Whole(1, 4));
  // Looking at the raw bytes shows the order itself: 0x04030201 has to arrive as 1, 2, 3, 4.
  EXPECT_EQ(Bytes(raw, raw + 4), (Bytes{1, 2, 3, 4}));
  char s[16];
  // The result counts the ending zero too: 4 + 1 for "Name", and 1 for the empty string below.
  EXPECT_EQ(bio_rd_string(r, s, sizeof s), 5);
  EXPECT_STREQ(s, "Name");
  EXPECT_EQ(bio_rd_string(r, s, sizeof s), 1);
  EXPECT_STREQ(s, "");
  float f3[3];
  EXPECT_EQ(bio_rd_vec3(r, f3), Whole(3, 12));
  EXPECT_EQ(std::memcmp(f3, v3, sizeof v3), 0);
  int32_t i4[4];
  EXPECT_EQ(bio_rd_vec4(r, i4), Whole(4, 16));
  EXPECT_EQ(std::memcmp(i4, v4, sizeof v4), 0);
  EXPECT_LE(bio_rd_byte(r, &b), 0);  // end of the data
}

TEST_P(Bio, StringsNeverOverflowTheBuffer) {
  std::string longer(40, 'q');
  Bytes data(longer.begin(), longer.end());
  data.push_back(0);
  for (char c : std::string("next")) data.push_back(static_cast<unsigned char>(c));
  data.push_back(0);
  for (char c : std::string("tail")) data.push_back(static_cast<unsigned char>(c));  // no zero
  t_vfs_file* r = ReadFrom(data);
  ASSERT_NE(r, nullptr);
  char s[8];
  std::memset(s, 'X', sizeof s);
  // 40 characters and the zero are consumed although only 7 fit beside the terminator. If the
  // surplus stayed unread, the next call would return more q's instead of "next".
  EXPECT_EQ(bio_rd_string(r, s, sizeof s), 41);  // all of it is consumed
  EXPECT_STREQ(s, "qqqqqqq");
  EXPECT_EQ(bio_rd_string(r, s, sizeof s), 5);
  EXPECT_STREQ(s, "next");
  EXPECT_EQ(bio_rd_string(r, s, sizeof s), 4);  // the end of the file ends the text
  EXPECT_STREQ(s, "tail");
  // With no data left the result is 0 and the buffer is emptied, whereas a stored empty string
  // gives 1.
  EXPECT_EQ(bio_rd_string(r, s, sizeof s), 0);
  EXPECT_STREQ(s, "");
}

TEST_P(Bio, CountedArray) {
  struct Elem {
    int32_t a, b, c;
  };
  const Elem elems[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  t_vfs_file* w = Writer();
  ASSERT_NE(w, nullptr);
  EXPECT_GT(bio_wr_array(w, sizeof(Elem), 3, elems), 0);
  // The marker after each array shows whether the array read stopped exactly at its end.
  bio_wr_int(w, 0x5E471E1);
  EXPECT_GT(bio_wr_array(w, sizeof(Elem), 3, elems), 0);
  bio_wr_int(w, 0x5E471E2);
  t_vfs_file* r = Reopen(w);
  ASSERT_NE(r, nullptr);

  void* out = nullptr;
  ASSERT_EQ(bio_rd_array_quick(r, sizeof(Elem), &out), 3);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::memcmp(out, elems, sizeof elems), 0);
  EXPECT_EQ(m_check_ptr(out), 1);
  // The caller owns the returned block. Without this call the block count in TearDown() would not
  // be 0.
  m_free(out);
  int32_t mark = 0;
  bio_rd_int(r, &mark);
  EXPECT_EQ(mark, 0x5E471E1);

  // A non-null start value proves that the failing call itself sets the pointer to null.
  out = &mark;
  // The stored element size is 12, so asking for 16 is refused, yet the 36 data bytes must still
  // be skipped for the marker to be found.
  EXPECT_EQ(bio_rd_array_quick(r, 16, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_messages, std::vector<std::string>{"bio_rd_array_quick: Tried to load invalid array-sizes..."});
  bio_rd_int(r, &mark);  // positioned behind the array
  EXPECT_EQ(mark, 0x5E471E2);
}

TEST_P(Bio, BadArrayHeadsFailCleanly) {
  struct Case {
    const char* what;
    Bytes data;
    int32_t expect_size;
  };
  // The head is the count, then the element size: 10 elements of 4 bytes promise 40 bytes, but
  // only 8 follow.
  Bytes cut = Le({10, 4, 1, 2});
  const Case cases[] = {
      {"negative count", Le({-1, 4, 0}), 4},
      {"negative size", Le({1, -4, 0}), -4},
      {"data cut short", cut, 4},
      {"beyond any file", Le({0x7fffffff, 0x7fffffff}), 0x7fffffff},
      {"more than the cap", Le({0x10000001, 1}), 1},
      {"head cut short", Bytes{3, 0, 0, 0, 4, 0}, 4},
      {"size 0 with a count", Le({5, 0}), 0},
  };
  for (const Case& c : cases) {
    g_messages.clear();
    t_vfs_file* r = ReadFrom(c.data);
    ASSERT_NE(r, nullptr) << c.what;
    // Counted after the reader is open, so the handle's own blocks cancel out and only a block
    // leaked by the failed read would show.
    int live = m_GetTotals().cur_blocks;
    int dummy;
    void* out = &dummy;
    EXPECT_EQ(bio_rd_array_quick(r, c.expect_size, &out), 0) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(g_messages.size(), 1u) << c.what;
    EXPECT_EQ(m_GetTotals().cur_blocks, live) << c.what;
    vfs_fclose(reader);
    // Cleared so that TearDown() does not close the same handle twice if an assertion ends a later
    // round early.
    reader = nullptr;
  }
  // An empty array is no error.
  g_messages.clear();
  ReadFrom(Le({0, 4}));
  void* out = nullptr;
  // The result and the null pointer are the same as for a failure; only the lack of a message
  // tells an empty array apart.
  EXPECT_EQ(bio_rd_array_quick(reader, 4, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(g_messages.empty());
}

TEST_P(Bio, ListLines) {
  std::string text =
      "  ; a comment\r\n"
      "      \n"
      "\tname.ext  \r\n"
      "\n"
      ";\n"
      "mixed Case;x\n"
      "last";
  t_vfs_file* r = ReadFrom(Bytes(text.begin(), text.end()));
  ASSERT_NE(r, nullptr);
  std::vector<std::string> got;
  while (char* line = bio_rd_list_line(r)) got.emplace_back(line);
  // Blank lines and lines whose first visible character is ';' are skipped, and the rest are
  // trimmed and upper-cased. A ';' further in belongs to the text, and the last line needs no line
  // break.
  EXPECT_EQ(got, (std::vector<std::string>{"NAME.EXT", "MIXED CASE;X", "LAST"}));
}

INSTANTIATE_TEST_SUITE_P(Handles, Bio, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BioPlain, Crc32) {
  // This is the well-known check value of the standard CRC-32 for these nine digits.
  EXPECT_EQ(bio_crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(bio_crc32("123456789", 0), 0u);
  EXPECT_EQ(bio_crc32(nullptr, 5), 0u);
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + (i >> 3));
  EXPECT_EQ(bio_crc32(data.data(), data.size()), crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// The running CRC agrees with zlib's at every length around the folding's
// block sizes, from every alignment, and in pieces of any size.
TEST(BioPlain, Crc32AddAgreesWithZlib) {
  Bytes data(70000);
  // A fixed seed gives the same bytes in every run, so a failing length or offset can be
  // reproduced.
  uint32_t seed = 12345;
  for (unsigned char& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  const unsigned char* d = data.data();
  auto zlib = [](uint32_t c, const unsigned char* p, size_t n) { return crc32(c, p, static_cast<uInt>(n)); };
  for (size_t offset : {0, 1, 7, 15}) {
    for (size_t n = 0; n <= 300; ++n) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << n);
      ASSERT_EQ(bio_crc32_add(0, d + offset, n), zlib(0, d + offset, n));
      // A start value other than 0 checks that a running CRC is continued, not begun anew.
      ASSERT_EQ(bio_crc32_add(0xDEADBEEFu, d + offset, n), zlib(0xDEADBEEFu, d + offset, n));
    }
  }
  const size_t big = data.size() - 3;
  EXPECT_EQ(bio_crc32_add(0, d + 3, big), zlib(0, d + 3, big));
  for (size_t piece : {1, 63, 64, 65, 4096, 10007}) {
    SCOPED_TRACE(piece);
    uint32_t c = 0;
    // The last piece is shortened to what is left: with 4096, 17 full pieces cover 69632 bytes and
    // the last has 368.
    for (size_t at = 0; at < data.size(); at += piece) c = bio_crc32_add(c, d + at, std::min(piece, data.size() - at));
    EXPECT_EQ(c, zlib(0, d, data.size()));
  }
  Bytes zeros(4096, 0);
  EXPECT_EQ(bio_crc32_add(0, zeros.data(), zeros.size()), zlib(0, zeros.data(), zeros.size()));
  // Null data leaves the running value as it was, even with a length of 5.
  EXPECT_EQ(bio_crc32_add(7, nullptr, 5), 7u);
}

TEST(BioPlain, StripDirExt) {
  struct Case {
    const char* path;
    const char* left;  // buffer afterwards
    const char* name;  // result
  };
  const Case cases[] = {
      {"A\\B/C.X", "A\\B/C", "C"},
      {"A/B\\C.X", "A/B\\C", "C"},
      {"C", "C", "C"},
      {"file.tar.gz", "file.tar", "file.tar"},
      {"dir.v2\\name", "dir.v2\\name", "name"},  // a dotted folder is not cut
      {"dir/", "dir/", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char buf[64];
    // The function cuts the extension in the buffer it is given, so each path is copied from its
    // literal first.
    std::strcpy(buf, c.path);
    EXPECT_STREQ(bio_strip_dir_ext(buf), c.name) << c.path;
    EXPECT_STREQ(buf, c.left) << c.path;
  }
  EXPECT_EQ(bio_strip_dir_ext(nullptr), nullptr);
}

// Runs outside the fixture, so it sets up and ends the allocator and file layer itself. The file
// is empty, and lookups must find it regardless of letter case or slash direction.
TEST(BioPlain, FileExists) {
  m_init(4096);
  fs::path root = fs::current_path() / "exists_root";
  fs::remove_all(root);
  fs::create_directories(root / "Sub");
  std::FILE* f = std::fopen((root / "Sub" / "Given.txt").c_str(), "wb");
  std::fclose(f);
  ASSERT_EQ(vfs_init((root.string() + "/").c_str(), 0), 1);
  EXPECT_EQ(bio_file_exists("sub/given.txt"), 1);
  EXPECT_EQ(bio_file_exists("SUB\\GIVEN.TXT"), 1);
  EXPECT_EQ(bio_file_exists("sub/other.txt"), 0);
  EXPECT_EQ(bio_file_exists(nullptr), 0);
  vfs_exit(1);
  m_shutdown();
  fs::remove_all(root);
}

}  // namespace
