// mkbin: packs a source folder into a zip archive of the file tree
// (.BIN and friends). Members are added in sorted order with forward
// slashes and one fixed date, so the same sources give the same archive.
//
//   mkbin <archive> <source folder>
#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkbin <archive> <source folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path src = argv[2];
  std::error_code ec;
  if (!fs::is_directory(src, ec)) {
    std::fprintf(stderr, "mkbin: %s is not a folder\n", argv[2]);
    return 1;
  }
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), src));
  if (ec) {
    std::fprintf(stderr, "mkbin: cannot list %s\n", argv[2]);
    return 1;
  }
  std::sort(files.begin(), files.end());

  const fs::path tmp = out.string() + ".tmp";
  // A file or link left at the temporary name is removed first: the archive
  // is never written through a link.
  std::error_code gone;
  fs::remove(tmp, gone);
  zipFile zf = zipOpen(tmp.c_str(), APPEND_STATUS_CREATE);
  if (!zf) {
    std::fprintf(stderr, "mkbin: cannot create %s\n", tmp.c_str());
    return 1;
  }
  zip_fileinfo info{};
  info.tmz_date.tm_year = 2026;
  info.tmz_date.tm_mon = 0;  // January
  info.tmz_date.tm_mday = 1;
  info.tmz_date.tm_hour = 12;
  int rc = ZIP_OK;
  for (const fs::path& rel : files) {
    std::ifstream in(src / rel, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = rel.generic_string();
    rc = zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             Z_DEFAULT_COMPRESSION);
    if (rc == ZIP_OK && !data.empty())
      rc = zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size()));
    if (rc == ZIP_OK) rc = zipCloseFileInZip(zf);
    if (rc != ZIP_OK) {
      std::fprintf(stderr, "mkbin: cannot add %s\n", name.c_str());
      break;
    }
  }
  if (zipClose(zf, nullptr) != ZIP_OK || rc != ZIP_OK) {
    fs::remove(tmp, ec);
    return 1;
  }
  fs::rename(tmp, out, ec);
  if (ec) {
    std::fprintf(stderr, "mkbin: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
