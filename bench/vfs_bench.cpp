// Reading every member of a 2,000-file zip archive through the file tree
// against reading it with minizip directly, in the same run.
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "m_alloc.h"
#include "vfs.h"

namespace fs = std::filesystem;

static const int kFiles = 2000;
// Both sides read through a buffer of this size. Members are at most 15,000 bytes, so each one
// fits in it whole.
static const size_t kChunk = 64 * 1024;
static const int kRounds = 5;

// Mildly compressible bytes: six random bits per byte.
static void Fill(std::string& s, size_t n, uint32_t& x) {
  s.resize(n);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 21 of the state, which gives characters from '0' (48) to 'o' (111).
    s[i] = (char)('0' + ((x >> 16) & 63));
  }
}

// On any failure the list comes back shorter than kFiles, which is how main notices it.
static std::vector<std::string> MakeArchive(const fs::path& zip) {
  std::vector<std::string> names;
  zipFile z = zipOpen(zip.c_str(), APPEND_STATUS_CREATE);
  if (!z) return names;
  uint32_t x = 12345;
  std::string data;
  for (int i = 0; i < kFiles; ++i) {
    char name[64];
    // Spreads the members over 20 folders of 100 files: number 21 becomes DIR01/FILE0021.DAT.
    snprintf(name, sizeof name, "DIR%02d/FILE%04d.DAT", i % 20, i);
    x = x * 1103515245u + 12345u;
    // The remainder runs from 0 to 10000, so sizes lie between 5,000 and 15,000 bytes.
    Fill(data, 5000 + (x >> 8) % 10001, x);  // 10 KB on average
    zip_fileinfo zi{};
    zi.dosDate = 0x34A56000u;
    if (zipOpenNewFileInZip(z, name, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK ||
        zipWriteInFileInZip(z, data.data(), (unsigned)data.size()) != ZIP_OK ||
        zipCloseFileInZip(z) != ZIP_OK)
      break;
    // The prefix is not part of the name inside the zip. It matches the stem of ARCHIVE.BIN, the
    // file main creates, and TreeRead opens members by it, so the two have to change together.
    names.push_back(std::string("ARCHIVE/") + name);
  }
  zipClose(z, nullptr);
  return names;
}

// Samples every 97th byte and adds the length, so that checking costs little next to reading. For
// n = 200 it adds bytes 0, 97 and 194, then 200. Sampling restarts with each chunk, so totals are
// comparable only when both sides split the data alike.
static uint64_t Sum(const char* p, long n) {
  uint64_t s = 0;
  for (long i = 0; i < n; i += 97) s += (unsigned char)p[i];
  return s + (uint64_t)n;
}

// The returned time covers the whole life of the tree, from vfs_init to vfs_exit, and *init holds
// the share of vfs_init alone. A negative result means failure.
static double TreeRead(const fs::path& dir, const std::vector<std::string>& names,
                       std::vector<char>& buf, uint64_t* sum, double* init) {
  auto t0 = std::chrono::steady_clock::now();
  if (!vfs_init((dir.string() + "/").c_str(), 0)) return -1;
  *init = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (const std::string& n : names) {
    t_vfs_file* f = vfs_fopen(n.c_str(), "rb");
    if (!f) return -1;
    long r;
    while ((r = vfs_fread(buf.data(), 1, buf.size(), f)) > 0) *sum += Sum(buf.data(), r);
    vfs_fclose(f);
  }
  vfs_exit(0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Walks the archive in stored order, which is the order in which MakeArchive wrote the members and
// listed their names, so both sides visit the same data in the same sequence. Opening and closing
// the archive count towards the time here too.
static double RawRead(const fs::path& zip, std::vector<char>& buf, uint64_t* sum) {
  auto t0 = std::chrono::steady_clock::now();
  unzFile z = unzOpen(zip.c_str());
  if (!z) return -1;
  for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
    if (unzOpenCurrentFile(z) != UNZ_OK) return -1;
    int n;
    while ((n = unzReadCurrentFile(z, buf.data(), (unsigned)buf.size())) > 0) *sum += Sum(buf.data(), n);
    unzCloseCurrentFile(z);
  }
  unzClose(z);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main() {
  m_init(48000);
  fs::path dir = fs::temp_directory_path() /
                 ("zarne_vfs_bench." + std::to_string(
                      std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  fs::path zip = dir / "ARCHIVE.BIN";
  std::vector<std::string> names = MakeArchive(zip);
  // Catches an archive that could not be created as well as one that broke off partway.
  if ((int)names.size() != kFiles) {
    fprintf(stderr, "vfs_bench: cannot write the archive in %s\n", dir.c_str());
    fs::remove_all(dir);
    return 1;
  }
  printf("archive: %d members, %.1f MB compressed\n", kFiles, (double)fs::file_size(zip) / 1e6);

  std::vector<char> buf(kChunk);
  // Starting far above any real time lets the first round replace these values. The minimum is
  // kept because other activity on the machine can only add time.
  double tree = 1e9, raw = 1e9, init = 1e9;
  uint64_t tree_sum = 0, raw_sum = 0;
  for (int i = 0; i < kRounds; ++i) {
    uint64_t a = 0, b = 0;
    double in = 0;
    double t = TreeRead(dir, names, buf, &a, &in);
    init = std::min(init, in);
    double r = RawRead(zip, buf, &b);
    // Checked before the minimums are updated, so a -1 never ends up as the best time.
    if (t < 0 || r < 0) {
      fprintf(stderr, "vfs_bench: reading failed\n");
      fs::remove_all(dir);
      return 1;
    }
    tree = std::min(tree, t);
    raw = std::min(raw, r);
    // The sums start from zero in each round, so the final comparison uses those of the last
    // round.
    tree_sum = a;
    raw_sum = b;
  }
  printf("file tree: %.1f ms (vfs_init %.1f ms, then open, read in 64 KB chunks, close each member)\n",
         tree * 1e3, init * 1e3);
  printf("minizip:   %.1f ms (one unzOpen, every member in order)\n", raw * 1e3);
  // Compares the best times, which may come from different rounds: 30 ms against 25 ms prints
  // 1.20.
  printf("ratio tree/raw: %.2f (goal: within 1.25)%s\n", tree / raw,
         tree_sum == raw_sum ? "" : "  [data differs!]");
  fs::remove_all(dir);
  return 0;
}
