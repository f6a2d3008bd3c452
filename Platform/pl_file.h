// Real files: paths, sorted folder listings, file times, folders, and raw
// descriptors that are safe inside a signal handler. Every function that takes
// a path, except the raw ones, resolves it with pl_RealPath first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// A path on disk: '\' becomes '/', and every component that exists is matched
// without regard to case (the first match in sorted order); components that do
// not exist keep the spelling given. Returns out, or null when it does not fit.
char* pl_RealPath(const char* path, char* out, size_t size);
FILE* pl_fopen(const char* path, const char* mode);  // pl_RealPath, then fopen

// One item of a folder listing.
struct pl_DirItem {
  const char* name;  // as on disk
  int is_dir;
  uint32_t dos_time;  // last write, local DOS date and time
  uint64_t size;
};
using pl_DirFunc = void (*)(const pl_DirItem* item, void* user);
// Lists a folder sorted by name (byte order), without "." and "..".
// Returns the number of items, -1 when the folder cannot be listed.
int pl_ListDir(const char* path, pl_DirFunc func, void* user);

// Local time packed as DOS date and time; times outside 1980..2107 are clamped to that range.
uint32_t pl_DosTime(int64_t unix_time);
int pl_FileTime(const char* path, uint32_t* dos_time);  // 0 on success
int64_t pl_FileSize(const char* path);                   // -1 when missing
int pl_IsDir(const char* path);
int pl_MakeDir(const char* path);  // one level; 0 when made or already there
int pl_Remove(const char* path);   // 0 on success
int pl_RenameReplace(const char* from, const char* to);  // atomic replace, 0 on success

// A relative path from outside that stays inside its folder: no "..",
// no leading '/' or '\', no drive letter. 1 when safe.
int pl_IsSafeRelativePath(const char* path);

// Raw descriptors (async-signal-safe; no path resolution).
enum { PL_RAW_READ = 0, PL_RAW_READWRITE_CREATE = 1, PL_RAW_APPEND_CREATE = 2 };
int pl_RawOpen(const char* path, int mode);  // -1 on failure
long pl_RawRead(int fd, void* buf, size_t size);
long pl_RawWrite(int fd, const void* buf, size_t size);
long pl_RawSeek(int fd, long offset, int origin);  // SEEK_SET/CUR/END values; new position or -1
void pl_RawClose(int fd);
