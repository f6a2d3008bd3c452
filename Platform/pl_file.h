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
// pl_RealPath that also sets *linked to 1 when a component starting at byte
// from or later is a symbolic link or "..": only then may the path lead
// somewhere else than its spelling says (check it with pl_CanonicalPath).
char* pl_RealPathLinked(const char* path, size_t from, char* out, size_t size, int* linked);
// The path as the system follows it: every symbolic link resolved, "." and
// ".." folded, relative paths taken from the current folder. Parts that do not
// exist (a file about to be made) are kept as given; a trailing '/' is kept.
// Spelling is taken as it is (resolve case with pl_RealPath first). Null when
// it does not fit or the links loop.
char* pl_CanonicalPath(const char* path, char* out, size_t size);
// 1 when path is folder or lies below it (both canonical; folder with or
// without its trailing '/').
int pl_IsInside(const char* path, const char* folder);
// Device and inode of what path names, links followed. 0 on success.
int pl_FileId(const char* path, uint64_t* dev, uint64_t* ino);

// One item of a folder listing.
struct pl_DirItem {
  const char* name;  // as on disk
  int is_dir;
  uint32_t dos_time;  // last write, local DOS date and time
  uint64_t size;
  int is_link;   // the item itself is a symbolic link (the fields above describe its target)
  uint64_t dev;  // device and inode of the target
  uint64_t ino;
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
// Replaces the file at path whole with size bytes of data. They go to
// "<path>.tmp", made new: an old file or link of that name is removed first,
// never followed or written through. The bytes are synced, the temporary file
// is renamed over path and the folder synced, so after a crash path holds
// either the old file or the new one. mode: the new file's permission bits,
// or -1 for what a plain fopen would give. 0 on success; on failure path is
// untouched and no temporary file is left.
int pl_WriteReplace(const char* path, const void* data, size_t size, int mode);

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
