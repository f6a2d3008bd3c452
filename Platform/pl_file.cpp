/*
 * Wraps POSIX file calls so that a path written with '\' or in the wrong case still reaches the
 * file on disk. Apart from the raw calls, functions that open, list or change files pass their
 * path through pl_Resolve, which walks it component by component and asks pl_MatchComponent for
 * each on-disk spelling. pl_CanonicalPath and pl_IsInside are separate steps that take the
 * spelling as given. pl_WriteReplace writes through pl_RawWrite. Nothing is remembered between
 * calls; failures come back as null, 0 or -1.
 */
#include "pl_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Finds the on-disk spelling of one component inside folder dir ("" = the
// current folder). Writes it over name[0..len) and returns true when found;
// *link tells whether the component is a symbolic link.
bool pl_MatchComponent(const std::string& dir, char* name, size_t len, bool* link) {
  // The exact name is tried first, so it wins over other spellings and needs no folder scan. dir
  // is joined as it is and must be empty or end in '/'. lstat lets a dangling link count as
  // existing.
  std::string probe = dir + std::string(name, len);
  struct stat st;
  if (lstat(probe.c_str(), &st) == 0) {  // exact spelling exists
    *link = S_ISLNK(st.st_mode);
    return true;
  }
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  std::string best;
  bool found = false;
  unsigned char type = DT_UNKNOWN;
  while (dirent* e = readdir(d)) {
    if (std::strlen(e->d_name) != len || strncasecmp(e->d_name, name, len) != 0) continue;
    // readdir promises no order, so the smallest match in byte order is kept: with "README" and
    // "Readme" on disk, "readme" becomes "README", as 'E' sorts before 'e'.
    if (!found || std::strcmp(e->d_name, best.c_str()) < 0) {
      best = e->d_name;
      type = e->d_type;
    }
    found = true;
  }
  closedir(d);
  if (!found) return false;
  std::memcpy(name, best.data(), len);
  if (type == DT_UNKNOWN) *link = lstat((dir + best).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  else *link = type == DT_LNK;
  return true;
}

// The resolved form of path; never fails (same length as the input). When
// linked is given, it is set when a component that starts at byte from or
// later is a symbolic link or "..".
std::string pl_Resolve(const char* path, size_t from = 0, bool* linked = nullptr) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (linked) *linked = false;
  size_t i = 0;
  bool exists = true;
  while (i < s.size()) {
    if (s[i] == '/') {
      ++i;
      continue;
    }
    size_t end = s.find('/', i);
    if (end == std::string::npos) end = s.size();
    size_t len = end - i;
    bool dots = (len == 1 && s[i] == '.') || (len == 2 && s[i] == '.' && s[i + 1] == '.');
    bool link = false;
    // The part before i is already corrected and is empty or ends in '/', so each lookup starts
    // from a real folder. With lower-case names on disk, "Data\MAPS\a.txt" is looked up in "",
    // "data/" and "data/maps/".
    if (exists && !dots) exists = pl_MatchComponent(s.substr(0, i), &s[i], len, &link);
    if (linked && i >= from && (link || (dots && len == 2))) *linked = true;
    // With linked given, the walk goes on past a missing component, because a later ".." still has
    // to be reported.
    if (!exists && !linked) break;
    i = end;
  }
  return s;
}

}  // namespace

char* pl_RealPath(const char* path, char* out, size_t size) {
  return pl_RealPathLinked(path, 0, out, size, nullptr);
}

char* pl_RealPathLinked(const char* path, size_t from, char* out, size_t size, int* linked) {
  if (!path || !out) return nullptr;
  size_t n = std::strlen(path);
  if (n + 1 > size) return nullptr;
  bool l = false;
  std::string s = pl_Resolve(path, from, linked ? &l : nullptr);
  std::memcpy(out, s.c_str(), n + 1);
  if (linked) *linked = l ? 1 : 0;
  return out;
}

// rest holds the text still to be walked, done the resolved part. A link puts its target in front
// of rest and the walk starts again on that text. With /a/l pointing to "../b", "/a/l/c" leaves
// done at "/a" and rest at "../b//c"; done then becomes "", "/b" and "/b/c".
char* pl_CanonicalPath(const char* path, char* out, size_t size) {
  if (!path || !*path || !out) return nullptr;
  std::string rest(path);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  bool dir = rest.back() == '/';
  std::string done;  // resolved so far, without a trailing '/' ("" is the top)
  if (rest[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return nullptr;
    done = cwd;
    if (done == "/") done.clear();
  }
  int links = 0;
  bool missing = false;  // a part did not exist: the rest is kept as given
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == '/') {
      ++i;
      continue;
    }
    size_t end = rest.find('/', i);
    if (end == std::string::npos) end = rest.size();
    std::string comp = rest.substr(i, end - i);
    i = end;
    if (comp == ".") continue;
    if (comp == "..") {
      // Drops the last component. At the top rfind finds nothing and min turns npos into the size,
      // so ".." stays at the top instead of making erase throw.
      done.erase(std::min(done.size(), done.rfind('/')));
      continue;
    }
    std::string next = done + '/' + comp;
    struct stat st;
    bool link = false;
    if (!missing) {
      missing = lstat(next.c_str(), &st) != 0;
      link = !missing && S_ISLNK(st.st_mode);
    }
    if (link) {
      if (++links > 40) return nullptr;  // a loop, as the system sees it
      char target[4096];
      ssize_t len = readlink(next.c_str(), target, sizeof target);
      if (len <= 0 || (size_t)len >= sizeof target) return nullptr;
      rest = std::string(target, (size_t)len) + '/' + rest.substr(i);
      i = 0;
      // A relative target continues from the folder that holds the link, which done still names;
      // an absolute one starts over at the top.
      if (target[0] == '/') done.clear();
      continue;
    }
    done = next;
  }
  if (done.empty() || dir) done += '/';
  if (done.size() + 1 > size) return nullptr;
  std::memcpy(out, done.c_str(), done.size() + 1);
  return out;
}

// Compares whole components: "/a/bc" begins with "/a/b", but the next byte is 'c', so it is not
// inside. A folder of "/" shrinks to length 0, and any path beginning with '/' then passes.
int pl_IsInside(const char* path, const char* folder) {
  if (!path || !folder) return 0;
  size_t n = std::strlen(folder);
  while (n && folder[n - 1] == '/') --n;
  if (std::strncmp(path, folder, n) != 0) return 0;
  return path[n] == 0 || path[n] == '/' ? 1 : 0;
}

int pl_FileId(const char* path, uint64_t* dev, uint64_t* ino) {
  if (!path) return -1;
  struct stat st;
  if (stat(pl_Resolve(path).c_str(), &st) != 0) return -1;
  if (dev) *dev = static_cast<uint64_t>(st.st_dev);
  if (ino) *ino = static_cast<uint64_t>(st.st_ino);
  return 0;
}

FILE* pl_fopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return std::fopen(pl_Resolve(path).c_str(), mode);
}

// All names are read and the folder closed before the first callback, so func may list or change
// folders without disturbing this scan. The item and its name last only for the call; func must
// copy what it keeps. With a null func the items are only counted.
int pl_ListDir(const char* path, pl_DirFunc func, void* user) {
  if (!path) return -1;
  std::string dir = pl_Resolve(path);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return -1;
  std::vector<std::pair<std::string, unsigned char>> names;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    names.emplace_back(e->d_name, e->d_type);
  }
  closedir(d);
  std::sort(names.begin(), names.end());  // byte order, the same on every disk
  if (!dir.empty() && dir.back() != '/') dir += '/';
  int count = 0;
  for (const auto& [name, type] : names) {
    std::string full = dir + name;
    struct stat st;
    // The target decides what an item is; a dangling link reports itself.
    bool link = type == DT_LNK;
    if (stat(full.c_str(), &st) != 0) {
      if (lstat(full.c_str(), &st) != 0) continue;
      link = true;
    } else if (type == DT_UNKNOWN) {
      struct stat lst;
      link = lstat(full.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    }
    pl_DirItem item;
    item.name = name.c_str();
    item.is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
    item.is_link = link ? 1 : 0;
    item.dev = static_cast<uint64_t>(st.st_dev);
    item.ino = static_cast<uint64_t>(st.st_ino);
    item.dos_time = pl_DosTime(st.st_mtime);
    item.size = static_cast<uint64_t>(st.st_size);
    if (func) func(&item, user);
    ++count;
  }
  return count;
}

uint32_t pl_DosTime(int64_t unix_time) {
  time_t t = static_cast<time_t>(unix_time);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0x00210000;
  int year = tm.tm_year + 1900;
  // DOS dates cover 1980..2107 only: clamp instead of wrapping into the other fields.
  if (year < 1980) return 0x00210000;  // 1980-01-01 00:00:00
  if (year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  // From the top: 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of minute, 5 of
  // half seconds. 2001-02-03 04:05:06 packs to 0x2A4320A3; an odd second is rounded down.
  return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
         (static_cast<uint32_t>(tm.tm_min) << 5) | static_cast<uint32_t>(tm.tm_sec / 2);
}

int pl_FileTime(const char* path, uint32_t* dos_time) {
  if (!path || !dos_time) return -1;
  struct stat st;
  if (stat(pl_Resolve(path).c_str(), &st) != 0) return -1;
  *dos_time = pl_DosTime(st.st_mtime);
  return 0;
}

int64_t pl_FileSize(const char* path) {
  if (!path) return -1;
  struct stat st;
  if (stat(pl_Resolve(path).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int pl_IsDir(const char* path) {
  if (!path) return 0;
  struct stat st;
  return stat(pl_Resolve(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int pl_MakeDir(const char* path) {
  if (!path || !*path) return -1;
  std::string p = pl_Resolve(path);
  if (mkdir(p.c_str(), 0755) == 0) return 0;
  struct stat st;
  if (errno == EEXIST && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return -1;
}

int pl_Remove(const char* path) {
  if (!path) return -1;
  return std::remove(pl_Resolve(path).c_str()) == 0 ? 0 : -1;
}

int pl_RenameReplace(const char* from, const char* to) {
  if (!from || !to) return -1;
  // Both names are resolved, so an existing target spelled in another case is replaced instead of
  // a second file appearing beside it.
  return rename(pl_Resolve(from).c_str(), pl_Resolve(to).c_str()) == 0 ? 0 : -1;
}

namespace {

int pl_OpenNoIntr(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Syncs the folder that holds path, so a rename in it survives a power loss.
// Some file systems cannot sync a folder; the rename is done either way.
void pl_SyncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = pl_OpenNoIntr(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

// After the first failure ok skips the remaining steps, but the close and the clean-up still run.
// The temporary file sits beside the target because a rename works only within one file system. A
// rename replaces the name itself, so a link at path gives way to a regular file.
int pl_WriteReplace(const char* path, const void* data, size_t size, int mode) {
  if (!path || !*path || (!data && size)) return -1;
  const std::string real = pl_Resolve(path);
  if (real.back() == '/') return -1;
  const std::string tmp = real + ".tmp";
  // A file or link left at the temporary name (a crash, or planted) is
  // removed, not opened: unlink takes the link itself, never its target.
  if (unlink(tmp.c_str()) != 0 && errno != ENOENT) return -1;
  // Made new and never through a link: a name planted again in between fails here.
  int fd = pl_OpenNoIntr(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return -1;
  struct stat own;
  const bool known = fstat(fd, &own) == 0;
  bool ok = known;
  // fchmod is not subject to the umask, unlike the mode given to open, so the bits asked for are
  // set as they are.
  if (ok && mode >= 0) ok = fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0;
  if (ok && size) ok = pl_RawWrite(fd, data, size) == static_cast<long>(size);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  // Only our own file is renamed or removed: another writer may have taken the name meanwhile.
  struct stat now;
  const bool ours = known && lstat(tmp.c_str(), &now) == 0 && now.st_dev == own.st_dev && now.st_ino == own.st_ino;
  if (ok) ok = ours && rename(tmp.c_str(), real.c_str()) == 0;
  if (!ok) {
    if (ours) unlink(tmp.c_str());
    return -1;
  }
  pl_SyncFolderOf(real);
  return 0;
}

// Looks at each component between separators of either kind and refuses one that is exactly "..":
// "a/../b" gives 0, "a..b/c" gives 1. Only the spelling is judged; links on disk are not looked
// at.
int pl_IsSafeRelativePath(const char* path) {
  if (!path || !*path) return 0;
  if (path[0] == '/' || path[0] == '\\') return 0;
  if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') return 0;
  const char* p = path;
  while (*p) {
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return 0;
    p = *end ? end + 1 : end;
  }
  return 1;
}

int pl_RawOpen(const char* path, int mode) {
  if (!path) return -1;
  int flags;
  switch (mode) {
    case PL_RAW_READ: flags = O_RDONLY; break;
    case PL_RAW_READWRITE_CREATE: flags = O_RDWR | O_CREAT; break;
    case PL_RAW_APPEND_CREATE: flags = O_WRONLY | O_APPEND | O_CREAT; break;
    default: return -1;
  }
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

long pl_RawRead(int fd, void* buf, size_t size) {
  if (fd < 0 || (!buf && size)) return -1;
  ssize_t n;
  do {
    n = read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// Goes on after short writes until all bytes are out. An error after some bytes returns the count
// so far and not -1, so a caller has to compare with the full size, as pl_WriteReplace does.
long pl_RawWrite(int fd, const void* buf, size_t size) {
  if (fd < 0 || (!buf && size)) return -1;
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done ? static_cast<long>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long pl_RawSeek(int fd, long offset, int origin) {
  if (fd < 0 || (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END)) return -1;
  off_t r = lseek(fd, static_cast<off_t>(offset), origin);
  return r < 0 ? -1 : static_cast<long>(r);
}

void pl_RawClose(int fd) {
  if (fd >= 0) close(fd);
}
