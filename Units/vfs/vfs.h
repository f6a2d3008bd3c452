// The file tree: a root folder on disk merged with the zip archives below it,
// and handles that read and write plain files, gzip files, archive members
// and memory blocks alike.
#pragma once
#include <cstddef>
#include <cstdint>

struct vfs_dir;

// Archive kinds by extension, in order of priority.
enum { VFS_KIND_BIN5 = 0, VFS_KIND_BIN4, VFS_KIND_BIN3, VFS_KIND_BIN2, VFS_KIND_BIN1, VFS_KIND_BIN0,
       VFS_KIND_BIN, VFS_KIND_COUNT };

#define VFS_TIME_ALWAYS 0xFFFFFFFFu  // an entry with this time stamp always wins
#define VFS_PATH_MAX 1024            // buffers for paths (vfs_ResolvePath's buffer too)

struct vfs_entry {
  const char* name;  // stored name (upper-cased in case mode 0)
  uint32_t time;     // DOS date and time
  vfs_dir* archive;  // node of the archive, null for a plain file
  uint32_t dir_pos;  // member's position in the central directory
  uint32_t entry_no; // member's entry number
  uint32_t kind;     // archive kind index, 0 for a plain file
};

struct vfs_pending;
struct vfs_archive;

struct vfs_dir {
  char name[256];      // folder names end with '/'; the root holds the whole root path
  int count;           // entries
  vfs_entry* entries;  // sorted, null until finished
  vfs_dir* next;       // sibling
  vfs_dir* child;      // first child (children in creation order)
  vfs_dir* parent;
  vfs_pending* pending;
  int finished;
  vfs_archive* arc[VFS_KIND_COUNT];  // the archives mounted on this node, by kind
};

// Handle flags.
enum : uint8_t {
  VFS_F_READ = 0x01,
  VFS_F_BINARY = 0x02,
  VFS_F_FIRSTREAD = 0x04,
  VFS_F_COMPRESSED = 0x08,
  VFS_F_MEMBER = 0x10,
  VFS_F_MEMORY = 0x20,
};

struct t_vfs_file;

// case_mode 0: names upper-cased and compared byte by byte; 1: names keep
// their case and compare without regard to case.
int vfs_init(const char* root, int case_mode);
void vfs_exit(int report);
vfs_dir* vfs_GetRoot(void);
int vfs_OpenCount(void);

t_vfs_file* vfs_Tfopen(const char* path, const char* mode, vfs_dir* root);
int vfs_fclose(t_vfs_file* f);
// Plain files count whole elements; gzip files, members and memory files bytes.
long vfs_fread(void* dst, size_t size, size_t count, t_vfs_file* f);
int vfs_fgetc(t_vfs_file* f);  // the byte as signed char; 0xFF reads as -1 like the end
char* vfs_fgets(char* buf, int max, t_vfs_file* f);
long vfs_fwrite(const void* src, size_t size, size_t count, t_vfs_file* f);
int vfs_fseek(t_vfs_file* f, long offset, int origin);
long vfs_ftell(t_vfs_file* f);
uint8_t vfs_GetFlags(const t_vfs_file* f);
const char* vfs_GetName(const t_vfs_file* f);

// Mode letters R/W, N/Z; without N or Z reading detects gzip, writing compresses.
// Closing a written memory file returns the bytes stored in the block.
t_vfs_file* vfs_OpenMemFile(void* block, unsigned length, const char* mode);
// The next n bytes of a memory file read as stored, where they lie in its
// block, and the position moved past them; null, and nothing moved, for any
// other file or when fewer than n bytes are left.
const void* vfs_MemSpan(t_vfs_file* f, size_t n);

vfs_entry* vfs_FindFile(const char* path, vfs_dir* root, vfs_dir** out_dir);
vfs_dir* vfs_FindDir(const char* path, vfs_dir* root);
// The file's stored path below stop (the whole path for a null stop) into buf
// (VFS_PATH_MAX bytes); null when the file is not in the tree.
char* vfs_ResolvePath(const char* path, vfs_dir* root, vfs_dir* stop, char* buf);

// Opens on the tree root.
inline t_vfs_file* vfs_fopen(const char* path, const char* mode) {
  return vfs_Tfopen(path, mode, vfs_GetRoot());
}
