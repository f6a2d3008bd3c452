// Writes a whole file beside its target and renames it over the target, so a
// failed run never leaves a half file. Makes the target's folder when missing.
// The tools' own copy of pl_WriteReplace, for tools without the platform layer:
// "<out>.tmp" is made new (a file or link left there is removed, never
// followed), synced, renamed, and the folder synced.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

inline bool WriteReplace(const std::filesystem::path& out, const std::string& bytes, std::string* err) {
  namespace fs = std::filesystem;
  fs::path tmp = out;
  tmp += ".tmp";
  std::error_code made;
  if (out.has_parent_path()) fs::create_directories(out.parent_path(), made);
  auto fail = [&](const std::string& what) {
    *err = what + ": " + std::strerror(errno);
    return false;
  };
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail("cannot remove " + tmp.string());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail("cannot write " + tmp.string());
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    const int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return fail("cannot write " + tmp.string());
  }
  if (::rename(tmp.c_str(), out.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return fail("cannot rename " + tmp.string());
  }
  const fs::path folder = out.has_parent_path() ? out.parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// The same for a block of bytes.
inline bool WriteReplace(const std::filesystem::path& out, const void* data, size_t size, std::string* err) {
  return WriteReplace(out, std::string(static_cast<const char*>(data), size), err);
}
