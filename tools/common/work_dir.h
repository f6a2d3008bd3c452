// A run's own folder, for what a tool makes there (copies of the data and
// the program, settings, saves, logs). A tool removes or overwrites nothing
// it did not make:
//  - by default the folder is a fresh one under the system's temporary
//    folder ($TMPDIR, else /tmp), removed at the end unless kept (a failed
//    run's, to be looked into);
//  - a folder given for the run is made when missing and taken when empty;
//    one an earlier run made (it holds the marker file) is emptied; any other
//    is refused, and so is a path that is no folder.
// Every failure names the folder and the system's reason.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The file that marks a folder as a run's.
inline constexpr const char* kWorkMarker = ".zarne-run";

// "what PATH: reason".
inline std::string work_Why(const std::string& what, const std::filesystem::path& path, const std::error_code& ec) {
  return what + " " + path.string() + (ec ? ": " + ec.message() : std::string());
}

class WorkDir {
 public:
  WorkDir() = default;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir() {
    if (!temporary_ || keep_ || path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  // A fresh folder "<tmp>/<tool>-XXXXXX".
  bool MakeTemp(const char* tool, std::string* why) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = tmp && *tmp ? tmp : "/tmp";
    const std::string name = parent + "/" + tool + "-XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
      return *why = work_Why("cannot make a work folder in", parent, std::error_code(errno, std::generic_category())),
             false;
    std::error_code ec;
    const std::filesystem::path made = std::filesystem::absolute(buf.data(), ec);
    path_ = ec ? std::string(buf.data()) : made.string();
    temporary_ = true;
    return Mark(why);
  }

  // The folder `dir` given for the run.
  bool Claim(const std::filesystem::path& dir, std::string* why) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    if (ec) return *why = work_Why("cannot find the work folder", dir, ec), false;
    path_ = abs.string();
    const fs::file_status st = fs::status(abs, ec);
    if (!fs::exists(st)) {
      fs::create_directories(abs, ec);
      if (ec) return *why = work_Why("cannot make the work folder", abs, ec), false;
      return Mark(why);
    }
    if (!fs::is_directory(st))
      return *why = work_Why("the work folder", abs, std::error_code(ENOTDIR, std::generic_category())), false;
    const bool ours = fs::is_regular_file(fs::symlink_status(abs / kWorkMarker, ec));
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(abs, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() != kWorkMarker) entries.push_back(it->path());
    if (ec) return *why = work_Why("cannot read the work folder", abs, ec), false;
    if (!ours && !entries.empty())
      return *why = "the work folder " + abs.string() + " holds files no run made (it has no " + kWorkMarker +
                    "): give a new or an empty folder",
             false;
    for (const fs::path& p : entries) {
      fs::remove_all(p, ec);
      if (ec) return *why = work_Why("cannot empty the work folder: cannot remove", p, ec), false;
    }
    return ours || Mark(why);
  }

  // The temporary folder stays after the run.
  void Keep() { keep_ = true; }
  bool temporary() const { return temporary_; }
  const std::string& path() const { return path_; }

 private:
  bool Mark(std::string* why) {
    const std::string marker = path_ + "/" + kWorkMarker;
    const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    static const char kText[] = "A tool's run made this folder; a run given it again empties it.\n";
    const bool ok = fd >= 0 && write(fd, kText, sizeof kText - 1) == static_cast<ssize_t>(sizeof kText - 1);
    const std::error_code ec(errno, std::generic_category());
    if (fd >= 0) close(fd);
    if (!ok) return *why = work_Why("cannot write", marker, ec), false;
    return true;
  }

  std::string path_;
  bool temporary_ = false;
  bool keep_ = false;
};
