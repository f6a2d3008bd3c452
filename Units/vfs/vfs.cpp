// The file tree: a root folder merged with the zip archives below it, and
// the handles that read and write plain files, gzip files, archive members
// and memory blocks.
#include "vfs.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "err.h"
#include "m_alloc.h"
#include "pl_file.h"
#include "unz_pos.h"

static const char* const kArcExt[VFS_KIND_COUNT] = {".BIN5", ".BIN4", ".BIN3", ".BIN2",
                                                     ".BIN1", ".BIN0", ".BIN"};

enum { kPendingPerBlock = 128, kFilesPerBlock = 16, kNameMax = 255, kGzHeader = 10,
       kGzTrailer = 8, kSkipChunk = 65536 };

struct vfs_pending {
  char name[kNameMax + 1];
  uint32_t time;
  vfs_dir* archive;
  uint32_t dir_pos;
  uint32_t entry_no;
  uint32_t kind;
  vfs_pending* next;
};

// Last write (full resolution) and size of a file on disk.
struct vfs_FileStamp {
  bool known;
  int64_t time;
  uint64_t size;
};

// An archive mounted in the tree. Its reader stays open between member
// opens (opening a zip reader costs far more than reading a small member) and
// is taken again only while the file on disk is unchanged.
struct vfs_archive {
  const char* path;  // on disk
  unzFile idle;      // open reader not in use, or null
  vfs_FileStamp stamp;  // the file when idle was opened
};

struct t_vfs_file {
  char name[kNameMax + 1];  // the path as given to open
  FILE* fp;
  gzFile gz;
  unzFile unz;
  // archive member
  uint64_t mpos;      // uncompressed bytes taken from the member
  uint64_t msize;     // its uncompressed size
  uint32_t crc;       // running CRC-32 of the bytes taken
  uint32_t crc_want;  // the member's CRC-32
  bool crc_reported;
  vfs_archive* arc;   // where the reader goes back to when closed
  unsigned tree;      // the tree generation arc belongs to
  vfs_FileStamp stamp;  // the file when the reader was opened
  // memory file
  uint8_t* mem;
  unsigned mem_len;
  unsigned mem_pos;
  z_stream zs;
  uint32_t zcrc;  // CRC-32 of the uncompressed bytes
  uint32_t zlen;  // uncompressed bytes (mod 2^32)
  bool zend;      // inflate stream ended
  // common
  bool bad;         // a read failed: later reads fail too
  bool has_unget;   // one byte handed back by vfs_fgets (members, gzip memory files)
  uint8_t unget;
  uint8_t flags;
};

static vfs_dir* g_root;
static int g_case;
static int g_open;
static bool g_finished;  // nodes made from now on are finished from the start
static tp_m_pool g_pending_pool;
static tp_m_pool g_file_pool;
static char g_real_root[VFS_PATH_MAX];  // root folder as on disk, '/' and a trailing '/'
static char g_canon_root[VFS_PATH_MAX];  // the same with every symbolic link followed
static unsigned g_tree;  // generation of the tree, raised whenever a tree is freed

// ---------------------------------------------------------------------------
// names

static char vfs_Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

static void vfs_ApplyCase(char* s) {
  if (g_case == 0)
    for (; *s; ++s) *s = vfs_Upper(*s);
}

static void vfs_Slashes(char* s) {
  for (; *s; ++s)
    if (*s == '\\') *s = '/';
}

static int vfs_Cmp(const char* a, const char* b) {
  if (g_case == 0) return strcmp(a, b);
  for (;; ++a, ++b) {
    unsigned char x = (unsigned char)vfs_Upper(*a), y = (unsigned char)vfs_Upper(*b);
    if (x != y || !x) return (int)x - (int)y;
  }
}

static bool vfs_Copy(char* dst, size_t size, const char* src) {
  size_t n = strlen(src);
  if (n >= size) return false;
  memcpy(dst, src, n + 1);
  return true;
}

// Kind index of an extension (with its dot), -1 when it is no archive.
static int vfs_ArcKind(const char* ext) {
  char up[8];
  if (!ext || strlen(ext) >= sizeof up) return -1;
  size_t i = 0;
  for (; ext[i]; ++i) up[i] = vfs_Upper(ext[i]);
  up[i] = 0;
  for (int k = 0; k < VFS_KIND_COUNT; ++k)
    if (!strcmp(up, kArcExt[k])) return k;
  return -1;
}

static const char* vfs_Ext(const char* name) {
  const char* slash = strrchr(name, '/');
  return strrchr(slash ? slash + 1 : name, '.');
}

// ---------------------------------------------------------------------------
// zip reader input: one descriptor with two buffered 16 KB blocks, so that
// the reader's many small seeks and reads (its backward search for the end
// records, the central directory, member headers) rarely reach the system;
// one block tends to hold the central directory, the other a member's data

enum { kZipBlock = 16384 };

namespace {
struct ZipBlock {
  uint64_t at;  // file offset
  size_t len;   // valid bytes
  unsigned used;
  uint8_t data[kZipBlock];
};
struct ZipInput {
  int fd;
  bool err;
  unsigned clock;
  uint64_t size;
  uint64_t pos;
  ZipBlock block[2];
};
}  // namespace

// Reads up to n bytes at offset; the count, or -1.
static long vfs_ZipPread(ZipInput* z, uint64_t offset, uint8_t* dst, size_t n) {
  if (pl_RawSeek(z->fd, (long)offset, SEEK_SET) < 0) return -1;
  size_t got = 0;
  while (got < n) {
    long r = pl_RawRead(z->fd, dst + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += (size_t)r;
  }
  return (long)got;
}

static voidpf ZCALLBACK vfs_ZipOpen(voidpf, const void* name, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  int fd = pl_RawOpen(static_cast<const char*>(name), PL_RAW_READ);
  if (fd < 0) return nullptr;
  long end = pl_RawSeek(fd, 0, SEEK_END);
  ZipInput* z = end < 0 ? nullptr
                        : static_cast<ZipInput*>(m_alloc_debug(sizeof(ZipInput), "vfs:ZipInput"));
  if (!z) {
    pl_RawClose(fd);
    return nullptr;
  }
  z->fd = fd;
  z->size = (uint64_t)end;
  return z;
}

static uLong ZCALLBACK vfs_ZipRead(voidpf, voidpf stream, void* buf, uLong size) {
  ZipInput* z = static_cast<ZipInput*>(stream);
  uint8_t* out = static_cast<uint8_t*>(buf);
  uLong done = 0;
  while (done < size && z->pos < z->size) {
    ZipBlock* hit = nullptr;
    for (ZipBlock& b : z->block)
      if (z->pos >= b.at && z->pos < b.at + b.len) hit = &b;
    if (hit) {
      size_t n = (size_t)std::min<uint64_t>(size - done, hit->at + hit->len - z->pos);
      memcpy(out + done, hit->data + (z->pos - hit->at), n);
      hit->used = ++z->clock;
      done += n;
      z->pos += n;
      continue;
    }
    long r;
    if (size - done >= kZipBlock) {  // large reads go straight to the caller
      r = vfs_ZipPread(z, z->pos, out + done, (size_t)std::min<uLong>(size - done, 1u << 30));
      if (r > 0) {
        done += (uLong)r;
        z->pos += (uint64_t)r;
      }
    } else {
      ZipBlock& b = z->block[z->block[0].used > z->block[1].used ? 1 : 0];
      b.at = z->pos / kZipBlock * kZipBlock;
      r = vfs_ZipPread(z, b.at, b.data, kZipBlock);
      b.len = r > 0 ? (size_t)r : 0;
    }
    if (r <= 0) {
      z->err = r < 0;
      break;
    }
  }
  return done;
}

static uLong ZCALLBACK vfs_ZipWrite(voidpf, voidpf, const void*, uLong) { return 0; }

static ZPOS64_T ZCALLBACK vfs_ZipTell(voidpf, voidpf stream) {
  return static_cast<ZipInput*>(stream)->pos;
}

static long ZCALLBACK vfs_ZipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  ZipInput* z = static_cast<ZipInput*>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: z->pos = offset; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: z->pos += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: z->pos = z->size + offset; return 0;
    default: return -1;
  }
}

static int ZCALLBACK vfs_ZipClose(voidpf, voidpf stream) {
  ZipInput* z = static_cast<ZipInput*>(stream);
  pl_RawClose(z->fd);
  m_free(z);
  return 0;
}

static int ZCALLBACK vfs_ZipError(voidpf, voidpf stream) {
  return static_cast<ZipInput*>(stream)->err ? -1 : 0;
}

static unzFile vfs_UnzOpen(const char* path) {
  static zlib_filefunc64_def funcs = {vfs_ZipOpen, vfs_ZipRead,  vfs_ZipWrite, vfs_ZipTell,
                                      vfs_ZipSeek, vfs_ZipClose, vfs_ZipError, nullptr};
  return unzOpen2_64(path, &funcs);
}

// ---------------------------------------------------------------------------
// staying inside the root folder

static void vfs_Report(const char* fmt, const char* arg);

enum { kPathOk, kPathFail, kPathOutside };

// A real path (beginning with the root folder) resolved against the disk into
// out (VFS_PATH_MAX bytes). A symbolic link may lead anywhere, so a path
// through one is followed to its end and must stay inside the root's real
// folder; a path without links below the root is inside as it is spelt.
static int vfs_InsideReal(const char* full, char* out) {
  size_t from = strlen(g_real_root);
  if (strncmp(full, g_real_root, from) != 0) from = 0;
  int linked = 0;
  if (!pl_RealPathLinked(full, from, out, VFS_PATH_MAX, &linked)) return kPathFail;
  if (!linked) return kPathOk;
  char canon[VFS_PATH_MAX];
  if (!pl_CanonicalPath(out, canon, sizeof canon) || !pl_IsInside(canon, g_canon_root))
    return kPathOutside;
  return kPathOk;
}

// ---------------------------------------------------------------------------
// building the tree

static vfs_FileStamp vfs_Stamp(const char* path) {
  vfs_FileStamp st = {};
  std::error_code ec, ec2;
  auto t = std::filesystem::last_write_time(path, ec);
  auto n = std::filesystem::file_size(path, ec2);
  if (!ec && !ec2) st = {true, (int64_t)t.time_since_epoch().count(), (uint64_t)n};
  return st;
}

static bool vfs_SameStamp(const vfs_FileStamp& a, const vfs_FileStamp& b) {
  return a.known && b.known && a.time == b.time && a.size == b.size;
}

static vfs_dir* IGetSubDir(const char* name, vfs_dir* parent) {
  vfs_dir** link = nullptr;
  if (parent) {
    link = &parent->child;
    for (vfs_dir* d = parent->child; d; d = d->next) {
      if (!vfs_Cmp(d->name, name)) return d;
      link = &d->next;
    }
  }
  if (strlen(name) > kNameMax) return nullptr;
  vfs_dir* d = static_cast<vfs_dir*>(m_alloc_debug(sizeof(vfs_dir), "vfs:IGetSubDir"));
  if (!d) return nullptr;
  strcpy(d->name, name);
  d->parent = parent;
  d->finished = g_finished;
  if (link) *link = d;
  return d;
}

// Binary search of a finished node; the index found, or -(insertion point) - 1.
static int vfs_Search(const vfs_dir* node, const char* name) {
  int lo = 0, hi = node->count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = vfs_Cmp(node->entries[mid].name, name);
    if (!c) return mid;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return -lo - 1;
}

// The collision rule: the new file replaces the entry when it is newer, always
// wins, or comes from an archive of higher priority; an equally old plain file
// makes the entry plain.
template <class E>
static void vfs_Collide(E* e, vfs_dir* archive, uint32_t pos, uint32_t num, uint32_t kind,
                        uint32_t time) {
  if (time > e->time || time == VFS_TIME_ALWAYS || kind < e->kind) {
    e->time = time;
    e->archive = archive;
    e->dir_pos = pos;
    e->entry_no = num;
    e->kind = kind;
  } else if (time == e->time && !archive) {
    e->archive = nullptr;
    e->dir_pos = 0;
    e->entry_no = 0;
    e->kind = 0;
  }
}

static bool AddFile(const char* name, vfs_dir* node, vfs_dir* archive, uint32_t pos, uint32_t num,
                    uint32_t kind, uint32_t time) {
  if (!*name || strlen(name) > kNameMax) return false;
  if (!node->finished) {
    vfs_pending** link = &node->pending;
    for (vfs_pending* p = node->pending; p; p = p->next) {
      if (!vfs_Cmp(p->name, name)) {
        vfs_Collide(p, archive, pos, num, kind, time);
        return true;
      }
      link = &p->next;
    }
    vfs_pending* p = static_cast<vfs_pending*>(
        m_pool_alloc(&g_pending_pool, sizeof(vfs_pending), kPendingPerBlock));
    if (!p) return false;
    strcpy(p->name, name);
    p->time = time;
    p->archive = archive;
    p->dir_pos = pos;
    p->entry_no = num;
    p->kind = kind;
    p->next = nullptr;
    *link = p;
    return true;
  }
  int at = vfs_Search(node, name);
  if (at >= 0) {
    vfs_Collide(&node->entries[at], archive, pos, num, kind, time);
    return true;
  }
  at = -at - 1;
  // One new block: the entries, then their names.
  int n = node->count + 1;
  size_t chars = strlen(name) + 1;
  for (int i = 0; i < node->count; ++i) chars += strlen(node->entries[i].name) + 1;
  vfs_entry* arr = static_cast<vfs_entry*>(
      m_alloc_debug(sizeof(vfs_entry) * n + chars,
                    node->count ? "vfs:AddFile(sorted, insert)" : "vfs:AddFile(sorted, first)"));
  if (!arr) return false;
  char* text = reinterpret_cast<char*>(arr + n);
  for (int i = 0, j = 0; i < n; ++i) {
    const char* src;
    if (i == at) {
      arr[i].time = time;
      arr[i].archive = archive;
      arr[i].dir_pos = pos;
      arr[i].entry_no = num;
      arr[i].kind = kind;
      src = name;
    } else {
      arr[i] = node->entries[j++];
      src = arr[i].name;
    }
    size_t len = strlen(src) + 1;
    memcpy(text, src, len);
    arr[i].name = text;
    text += len;
  }
  m_free(node->entries);
  node->entries = arr;
  node->count = n;
  return true;
}

// Adds a file under node, making a folder node for each folder of the path.
static bool vfs_AddPath(const char* path, vfs_dir* node, vfs_dir* archive, uint32_t pos,
                        uint32_t num, uint32_t kind, uint32_t time) {
  char comp[kNameMax + 2];
  const char* p = path;
  for (const char* s; (s = strchr(p, '/')); p = s + 1) {
    size_t len = (size_t)(s - p) + 1;
    if (len == 1) continue;  // empty component
    if (len > kNameMax) return false;
    memcpy(comp, p, len);
    comp[len] = 0;
    node = IGetSubDir(comp, node);
    if (!node) return false;
  }
  if (!*p) return false;
  return AddFile(p, node, archive, pos, num, kind, time);
}

static void vfs_FinishDir(vfs_dir* node) {
  for (vfs_dir* c = node->child; c; c = c->next) vfs_FinishDir(c);
  if (node->finished) return;
  int n = 0;
  size_t chars = 0;
  for (vfs_pending* p = node->pending; p; p = p->next) {
    ++n;
    chars += strlen(p->name) + 1;
  }
  vfs_entry* arr = nullptr;
  if (n) arr = static_cast<vfs_entry*>(m_alloc_debug(sizeof(vfs_entry) * n + chars,
                                                     "vfs:FinishedFiles"));
  if (arr) {
    char* text = reinterpret_cast<char*>(arr + n);
    int i = 0;
    for (vfs_pending* p = node->pending; p; p = p->next, ++i) {
      size_t len = strlen(p->name) + 1;
      memcpy(text, p->name, len);
      arr[i].name = text;
      arr[i].time = p->time;
      arr[i].archive = p->archive;
      arr[i].dir_pos = p->dir_pos;
      arr[i].entry_no = p->entry_no;
      arr[i].kind = p->kind;
      text += len;
    }
    std::sort(arr, arr + n,
              [](const vfs_entry& a, const vfs_entry& b) { return vfs_Cmp(a.name, b.name) < 0; });
  }
  for (vfs_pending* p = node->pending; p;) {
    vfs_pending* next = p->next;
    m_pool_free(&g_pending_pool, p);
    p = next;
  }
  node->pending = nullptr;
  node->entries = arr;
  node->count = arr ? n : 0;
  node->finished = 1;
}

static void vfs_MountArchive(const char* path, vfs_dir* parent, int kind) {
  if (!parent) return;
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  const char* dot = strrchr(base, '.');
  size_t len = (size_t)(dot - base);
  if (len + 1 > kNameMax) return;
  char name[kNameMax + 2];
  memcpy(name, base, len);
  name[len] = '/';
  name[len + 1] = 0;
  vfs_ApplyCase(name);
  vfs_FileStamp stamp = vfs_Stamp(path);
  unzFile z = vfs_UnzOpen(path);
  if (!z) return;
  vfs_dir* node = IGetSubDir(name, parent);
  // Two archives whose names differ only in case: the first one counts, as
  // a real path resolves to it.
  if (!node || node->arc[kind]) {
    unzClose(z);
    return;
  }
  size_t plen = strlen(path) + 1;
  vfs_archive* a = static_cast<vfs_archive*>(m_alloc_debug(sizeof(vfs_archive) + plen, "vfs:MountArchive"));
  if (!a) {
    unzClose(z);
    return;
  }
  char* text = reinterpret_cast<char*>(a + 1);
  memcpy(text, path, plen);
  a->path = text;
  node->arc[kind] = a;
  char mname[VFS_PATH_MAX];
  for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
    unz_file_info info;
    if (unzGetCurrentFileInfo(z, &info, mname, sizeof mname, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (info.uncompressed_size == 0 || info.size_filename >= sizeof mname) continue;
    vfs_Slashes(mname);
    vfs_ApplyCase(mname);
    uint32_t pos, num;
    if (unz_GetEntryPos(z, &pos, &num) != UNZ_OK) continue;
    vfs_AddPath(mname, node, node, pos, num, (uint32_t)kind, (uint32_t)info.dosDate);
  }
  a->idle = z;
  a->stamp = stamp;
}

namespace {
struct ListItem {
  std::string name;
  int is_dir;
  int is_link;
  uint32_t time;
  uint64_t dev, ino;
};
// A linked folder met while scanning, scanned after every real folder.
struct ScanLink {
  std::string path;
  vfs_dir* parent;
  uint64_t dev, ino;
};
struct ScanState {
  std::set<std::pair<uint64_t, uint64_t>> seen;  // folders scanned, by device and inode
  std::vector<ScanLink> links;
};
}  // namespace

static void vfs_Collect(const pl_DirItem* item, void* user) {
  static_cast<std::vector<ListItem>*>(user)->push_back(
      {item->name, item->is_dir, item->is_link, item->dos_time, item->dev, item->ino});
}

static const char* const kScanOutside = "vfs_Scan: \"%s\" leads outside the root folder, skipped";

// Whether a linked item found by the scan (a real path) lies inside the root.
static bool vfs_LinkInside(const std::string& path) {
  char canon[VFS_PATH_MAX];
  if (pl_CanonicalPath(path.c_str(), canon, sizeof canon) && pl_IsInside(canon, g_canon_root))
    return true;
  vfs_Report(kScanOutside, path.c_str());
  return false;
}

// Scans a real path (as on disk) below parent; the root call (no parent)
// finishes the tree. Returns the folder's node, null for a file or a folder
// that cannot be listed. Every folder is scanned once, whatever links lead to
// it, so links that loop back end the scan; linked folders come after all
// real ones, so a real folder keeps its own name.
static vfs_dir* vfs_Scan(const char* path, vfs_dir* parent, ScanState* st = nullptr) {
  std::string p(path);
  if (!parent)
    for (char& c : p)
      if (c == '\\') c = '/';
  if (p.size() >= VFS_PATH_MAX) return nullptr;
  if (p.empty() || p.back() != '/') {
    int kind = vfs_ArcKind(vfs_Ext(p.c_str()));
    if (vfs_Ext(p.c_str())) {
      if (kind >= 0) vfs_MountArchive(p.c_str(), parent, kind);
      return nullptr;
    }
    p += '/';
  }
  ScanState root_state;
  if (!parent) {
    st = &root_state;
    uint64_t dev = 0, ino = 0;
    if (pl_FileId(p.c_str(), &dev, &ino) == 0) st->seen.insert({dev, ino});
  }
  std::vector<ListItem> items;
  if (pl_ListDir(p.c_str(), vfs_Collect, &items) < 0) return nullptr;
  std::string name;
  if (!parent) {
    name = p;
  } else {
    size_t from = p.find_last_of('/', p.size() - 2);
    name = p.substr(from == std::string::npos ? 0 : from + 1);
  }
  vfs_ApplyCase(name.data());
  vfs_dir* node = IGetSubDir(name.c_str(), parent);
  if (!node) return nullptr;
  for (ListItem& it : items) {
    if (it.name == "." || it.name == "..") continue;
    if (it.is_dir) {
      std::string sub = p + it.name + "/";
      if (it.is_link) st->links.push_back({sub, node, it.dev, it.ino});
      else if (st->seen.insert({it.dev, it.ino}).second) vfs_Scan(sub.c_str(), node, st);
    } else if (vfs_ArcKind(vfs_Ext(it.name.c_str())) >= 0) {
      std::string file = p + it.name;
      if (!it.is_link || vfs_LinkInside(file)) vfs_Scan(file.c_str(), node, st);
    } else {
      vfs_ApplyCase(it.name.data());
      AddFile(it.name.c_str(), node, nullptr, 0, 0, 0, it.time);
    }
  }
  if (!parent) {
    // The list grows while linked folders are scanned.
    for (size_t i = 0; i < st->links.size(); ++i) {
      ScanLink l = st->links[i];
      if (st->seen.count({l.dev, l.ino})) {
#if defined(ZARNE_FULL_REPORTS) && ZARNE_FULL_REPORTS
        char text[VFS_PATH_MAX + 64];
        snprintf(text, sizeof text, "vfs_Scan: \"%s\" is already in the tree, skipped", l.path.c_str());
        ERR_LOG(text, 1);
#endif
        continue;
      }
      if (!vfs_LinkInside(l.path)) continue;
      st->seen.insert({l.dev, l.ino});
      vfs_Scan(l.path.c_str(), l.parent, st);
    }
    vfs_FinishDir(node);
    g_finished = true;
  }
  return node;
}

static void vfs_FreeTree(vfs_dir* node) {
  while (node) {
    vfs_dir* next = node->next;
    vfs_FreeTree(node->child);
    for (vfs_pending* p = node->pending; p;) {
      vfs_pending* n = p->next;
      m_pool_free(&g_pending_pool, p);
      p = n;
    }
    m_free(node->entries);
    for (vfs_archive* a : node->arc) {
      if (a && a->idle) unzClose(a->idle);
      m_free(a);
    }
    m_free(node);
    node = next;
  }
}

// ---------------------------------------------------------------------------
// looking up and composing paths

// Copies a path with the case mode, slashes and no leading slashes.
static bool vfs_Normalise(const char* path, char* out) {
  while (*path == '/' || *path == '\\') ++path;
  if (!vfs_Copy(out, VFS_PATH_MAX, path)) return false;
  vfs_ApplyCase(out);
  vfs_Slashes(out);
  return true;
}

vfs_dir* vfs_FindDir(const char* path, vfs_dir* root) {
  char buf[VFS_PATH_MAX];
  if (!path || !root || !vfs_Normalise(path, buf)) return nullptr;
  vfs_dir* node = root;
  char* p = buf;
  while (*p) {
    char* s = strchr(p, '/');
    size_t len = s ? (size_t)(s - p) : strlen(p);
    if (len) {
      // Children are named with their trailing '/'.
      char comp[kNameMax + 2];
      if (len + 1 > kNameMax) return nullptr;
      memcpy(comp, p, len);
      strcpy(comp + len, "/");
      vfs_dir* c = node->child;
      while (c && vfs_Cmp(c->name, comp)) c = c->next;
      if (!c) return nullptr;
      node = c;
    }
    if (!s) break;
    p = s + 1;
  }
  return node;
}

static vfs_entry* vfs_SearchDir(const char* name, vfs_dir* node, bool deep, vfs_dir** out) {
  if (node->finished && node->count) {
    int at = vfs_Search(node, name);
    if (at >= 0) {
      *out = node;
      return &node->entries[at];
    }
  }
  if (deep)
    for (vfs_dir* c = node->child; c; c = c->next)
      if (vfs_entry* e = vfs_SearchDir(name, c, true, out)) return e;
  return nullptr;
}

vfs_entry* vfs_FindFile(const char* path, vfs_dir* root, vfs_dir** out_dir) {
  char buf[VFS_PATH_MAX];
  if (!path || !root || !vfs_Normalise(path, buf)) return nullptr;
  vfs_dir* dir = root;
  char* name = buf;
  if (char* last = strrchr(buf, '/')) {
    name = last + 1;
    char keep = *name;
    *name = 0;
    dir = vfs_FindDir(buf, root);
    *name = keep;
    if (!dir) return nullptr;
  }
  if (!*name) return nullptr;
  bool deep = name[0] == '*';
  if (deep && !*++name) return nullptr;
  vfs_dir* holder = nullptr;
  vfs_entry* e = vfs_SearchDir(name, dir, deep, &holder);
  if (e && out_dir) *out_dir = holder;
  return e;
}

// Names of node and its ancestors below stop (all of them, root included, for
// no stop), top down. False when the path does not fit.
static bool vfs_GetDirPath(const vfs_dir* node, const vfs_dir* stop, char* buf, size_t size) {
  const vfs_dir* chain[VFS_PATH_MAX / 2];
  int n = 0;
  for (const vfs_dir* d = node; d && d != stop; d = d->parent) {
    if (n == (int)(sizeof chain / sizeof chain[0])) return false;
    chain[n++] = d;
  }
  size_t len = 0;
  buf[0] = 0;
  while (n--) {
    size_t l = strlen(chain[n]->name);
    if (len + l >= size) return false;
    memcpy(buf + len, chain[n]->name, l + 1);
    len += l;
  }
  return true;
}

// The entry's path below stop; without an entry the node's path without its '/'.
static bool vfs_GetEntryPath(const vfs_entry* e, const vfs_dir* node, const vfs_dir* stop,
                             char* buf, size_t size) {
  if (!vfs_GetDirPath(node, stop, buf, size)) return false;
  size_t len = strlen(buf);
  if (!e) {
    if (len && buf[len - 1] == '/') buf[len - 1] = 0;
    return true;
  }
  size_t l = strlen(e->name);
  if (len + l >= size) return false;
  memcpy(buf + len, e->name, l + 1);
  return true;
}

char* vfs_ResolvePath(const char* path, vfs_dir* root, vfs_dir* stop, char* buf) {
  if (!buf) return nullptr;
  vfs_dir* node = nullptr;
  vfs_entry* e = vfs_FindFile(path, root, &node);
  if (!e || !vfs_GetEntryPath(e, node, stop, buf, VFS_PATH_MAX)) return nullptr;
  return buf;
}

static vfs_dir* vfs_Top(vfs_dir* node) {
  while (node->parent) node = node->parent;
  return node;
}

static const char* const kOpenOutside = "vfs_Tfopen: \"%s\" leads outside the root folder";

// The real path of a path below the root folder, resolved against the disk
// and kept inside the root (vfs_InsideReal).
static int vfs_RealPath(const char* below_root, char* out) {
  char joined[VFS_PATH_MAX];
  if ((size_t)snprintf(joined, sizeof joined, "%s%s", g_real_root, below_root) >= sizeof joined)
    return kPathFail;
  return vfs_InsideReal(joined, out);
}

// Creates every folder of rel (a path below base, which is below the root) on disk.
static bool vfs_MakeDirs(const char* base, const char* rel) {
  char part[VFS_PATH_MAX], real[VFS_PATH_MAX];
  size_t blen = strlen(base);
  for (const char* s = strchr(rel, '/'); s; s = strchr(s + 1, '/')) {
    size_t len = (size_t)(s - rel);
    if (!len) continue;
    if (blen + len >= sizeof part) return false;
    memcpy(part, base, blen);
    memcpy(part + blen, rel, len);
    part[blen + len] = 0;
    if (vfs_RealPath(part, real) != kPathOk || pl_MakeDir(real) != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// handles

static t_vfs_file* vfs_NewHandle(const char* name) {
  t_vfs_file* f = static_cast<t_vfs_file*>(
      m_pool_alloc(&g_file_pool, sizeof(t_vfs_file), kFilesPerBlock));
  if (!f) return nullptr;
  memset(static_cast<void*>(f), 0, sizeof *f);
  snprintf(f->name, sizeof f->name, "%s", name);
  ++g_open;
  return f;
}

static void vfs_FreeHandle(t_vfs_file* f) {
  m_pool_free(&g_file_pool, f);
  --g_open;
}

static bool vfs_HasFile(const t_vfs_file* f) {
  return f->fp || f->gz || f->unz || f->mem;
}

static void vfs_Report(const char* fmt, const char* arg) {
  char text[VFS_PATH_MAX + 64];
  snprintf(text, sizeof text, fmt, arg);
  err_Message(text);
}

static void vfs_ParseMode(const char* mode, bool* read, bool* bin, bool* comp) {
  for (const char* m = mode; *m; ++m) {
    switch (vfs_Upper(*m)) {
      case 'R': *read = true; break;
      case 'W': *read = false; break;
      case 'B': *bin = true; break;
      case 'T': *bin = false; break;
      case 'Z': *comp = true; break;
      case 'N': *comp = false; break;
      default: break;
    }
  }
}

// Name of the current member as stored in the tree.
static bool vfs_MemberIs(unzFile z, const char* want, unz_file_info* info) {
  char name[VFS_PATH_MAX];
  if (unzGetCurrentFileInfo(z, info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
      info->size_filename >= sizeof name)
    return false;
  vfs_Slashes(name);
  vfs_ApplyCase(name);
  return !vfs_Cmp(name, want);
}

static t_vfs_file* vfs_OpenMember(const char* path, vfs_entry* e, vfs_dir* node, bool comp) {
  vfs_dir* arc = e->archive;
  vfs_archive* a = e->kind < VFS_KIND_COUNT ? arc->arc[e->kind] : nullptr;
  char member[VFS_PATH_MAX];
  if (!a || !vfs_GetEntryPath(e, node, arc, member, sizeof member)) return nullptr;
  vfs_FileStamp stamp = vfs_Stamp(a->path);
  unzFile z = nullptr;
  if (a->idle) {
    if (vfs_SameStamp(stamp, a->stamp)) z = a->idle;
    else unzClose(a->idle);
    a->idle = nullptr;
  }
  if (!z) {
    // The archive is opened anew: what its path leads to now must still be inside.
    char real[VFS_PATH_MAX];
    int r = vfs_InsideReal(a->path, real);
    if (r == kPathOutside) vfs_Report(kOpenOutside, path);
    if (r == kPathOk) z = vfs_UnzOpen(real);
  }
  if (!z) return nullptr;
  unz_file_info info = {};
  bool found = e->dir_pos && unz_GoToEntryPos(z, e->dir_pos, e->entry_no) == UNZ_OK &&
               vfs_MemberIs(z, member, &info);
  // No stored position, or another member stands there now: search by name.
  if (!found)
    for (int r = unzGoToFirstFile(z); r == UNZ_OK && !(found = vfs_MemberIs(z, member, &info));
         r = unzGoToNextFile(z)) {
    }
  t_vfs_file* f = nullptr;
  if (found && unzOpenCurrentFile(z) == UNZ_OK) {
    f = vfs_NewHandle(path);
    if (!f) unzCloseCurrentFile(z);
  }
  if (!f) {
    unzClose(z);
    return nullptr;
  }
  f->unz = z;
  f->arc = a;
  f->tree = g_tree;
  f->stamp = stamp;
  f->msize = info.uncompressed_size;
  f->crc_want = (uint32_t)info.crc;
  f->crc = (uint32_t)crc32(0, nullptr, 0);
  f->flags = VFS_F_READ | VFS_F_BINARY | VFS_F_MEMBER | VFS_F_FIRSTREAD |
             (comp ? VFS_F_COMPRESSED : 0);
  return f;
}

// A plain file on disk, through the gzip reader/writer or the C library.
static t_vfs_file* vfs_OpenDiskFile(const char* path, const char* real, bool read, bool bin, bool comp) {
  const char* m = read ? (bin ? "rb" : "rt") : (bin ? "wb" : "wt");
  FILE* fp = nullptr;
  gzFile gz = nullptr;
  if (comp) gz = gzopen(real, m);
  else fp = fopen(real, m);
  if (!fp && !gz) return nullptr;
  t_vfs_file* f = vfs_NewHandle(path);
  if (!f) {
    if (gz) gzclose(gz);
    if (fp) fclose(fp);
    return nullptr;
  }
  f->fp = fp;
  f->gz = gz;
  f->flags = (read ? VFS_F_READ : 0) | (bin ? VFS_F_BINARY : 0) | (comp ? VFS_F_COMPRESSED : 0);
  return f;
}

static t_vfs_file* vfs_OpenWrite(const char* path, bool bin, bool comp, vfs_dir* root) {
  const char* p = path;
  while (*p == '/' || *p == '\\') ++p;
  char rel[VFS_PATH_MAX], base[VFS_PATH_MAX], real[VFS_PATH_MAX];
  bool ok = *p && vfs_Copy(rel, sizeof rel, p);
  if (ok) vfs_Slashes(rel);
  // A path from outside stays inside the tree: no "..", no drive letter.
  if (!ok || !pl_IsSafeRelativePath(rel)) {
    vfs_Report("vfs_Tfopen: Could write to \"%s\"!!", path);
    return nullptr;
  }
  if (vfs_Top(root) != g_root || !vfs_GetDirPath(root, g_root, base, sizeof base)) return nullptr;
  vfs_dir* node = nullptr;
  vfs_entry* e = vfs_FindFile(rel, root, &node);
  bool plain = e && !e->archive;
  // An existing file resolves to its spelling on disk; a new one keeps the
  // spelling it was given. The real path is checked before any folder is
  // made or the tree changes, so a path through a link that leads outside
  // the root leaves nothing behind.
  char below[VFS_PATH_MAX];
  if (plain) ok = vfs_GetEntryPath(e, node, g_root, below, sizeof below);
  else ok = (size_t)snprintf(below, sizeof below, "%s%s", base, rel) < sizeof below;
  int where = ok ? vfs_RealPath(below, real) : kPathFail;
  if (where == kPathOutside) vfs_Report(kOpenOutside, path);
  if (where != kPathOk) return nullptr;
  if (!plain && !vfs_MakeDirs(base, rel)) return nullptr;
  if (!e) {
    char stored[VFS_PATH_MAX];
    strcpy(stored, rel);
    vfs_ApplyCase(stored);
    vfs_AddPath(stored, root, nullptr, 0, 0, 0, VFS_TIME_ALWAYS);
    e = vfs_FindFile(rel, root, &node);
    if (!e) {
      vfs_Report("vfs_Tfopen: Could write to \"%s\"!!", path);
      return nullptr;
    }
  }
  e->archive = nullptr;
  e->dir_pos = 0;
  e->entry_no = 0;
  e->kind = 0;
  e->time = VFS_TIME_ALWAYS;
  return vfs_OpenDiskFile(path, real, false, bin, comp);
}

t_vfs_file* vfs_Tfopen(const char* path, const char* mode, vfs_dir* root) {
  if (!path || !*path || !mode || !root) return nullptr;
  bool read = true, bin = true, comp = true;
  vfs_ParseMode(mode, &read, &bin, &comp);
  if (!read) return vfs_OpenWrite(path, bin, comp, root);
  vfs_dir* node = nullptr;
  vfs_entry* e = vfs_FindFile(path, root, &node);
  if (!e) return nullptr;
  if (e->archive) {
    if (!bin) {
      err_Message("Unsupported Read-Mode in vfs:Open (textfile inside zip)");
      return nullptr;
    }
    return vfs_OpenMember(path, e, node, comp);
  }
  char below[VFS_PATH_MAX], real[VFS_PATH_MAX];
  if (vfs_Top(node) != g_root || !vfs_GetEntryPath(e, node, g_root, below, sizeof below))
    return nullptr;
  int where = vfs_RealPath(below, real);
  // Refused like a missing file, but said.
  if (where == kPathOutside) vfs_Report(kOpenOutside, path);
  if (where != kPathOk) return nullptr;
  return vfs_OpenDiskFile(path, real, true, bin, comp);
}

t_vfs_file* vfs_OpenMemFile(void* block, unsigned length, const char* mode) {
  if (!block || !length) return nullptr;
  bool read = true, plain = false, gz = false;
  for (const char* m = mode ? mode : ""; *m; ++m) {
    switch (vfs_Upper(*m)) {
      case 'R': read = true; break;
      case 'W': read = false; break;
      case 'N': plain = true; gz = false; break;
      case 'Z': gz = true; plain = false; break;
      default: break;
    }
  }
  uint8_t* b = static_cast<uint8_t*>(block);
  bool comp;
  if (read) comp = gz || (!plain && length > kGzHeader && b[0] == 0x1F && b[1] == 0x8B);
  else comp = !plain;
  if (!read && comp && length < kGzHeader + kGzTrailer) return nullptr;
  char name[kNameMax + 1];
  snprintf(name, sizeof name, "0x%08X -> length: %u, read: %u compressed: %u",
           (unsigned)(uintptr_t)block, length, read ? 1u : 0u, comp ? 1u : 0u);
  t_vfs_file* f = vfs_NewHandle(name);
  if (!f) return nullptr;
  f->mem = b;
  f->mem_len = length;
  f->flags = VFS_F_MEMORY | VFS_F_BINARY | (read ? VFS_F_READ : 0) | (comp ? VFS_F_COMPRESSED : 0);
  if (comp) {
    int r;
    f->zcrc = (uint32_t)crc32(0, nullptr, 0);
    if (read) {
      f->zs.next_in = b + kGzHeader;
      f->zs.avail_in = length > kGzHeader ? length - kGzHeader : 0;
      r = inflateInit2(&f->zs, -MAX_WBITS);
    } else {
      static const uint8_t head[kGzHeader] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 11};
      memcpy(b, head, sizeof head);
      f->zs.next_out = b + kGzHeader;
      f->zs.avail_out = length - kGzHeader;
      r = deflateInit2(&f->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    }
    if (r != Z_OK) {
      vfs_FreeHandle(f);
      return nullptr;
    }
  }
  return f;
}

// ---------------------------------------------------------------------------
// reading

static void vfs_CrcError(t_vfs_file* f) {
  f->bad = true;
  if (!f->crc_reported) vfs_Report("vfs_fread: CRC error in \"%s\"", f->name);
  f->crc_reported = true;
}

// Bytes from the current member, its CRC-32 checked at its end.
static long vfs_ReadMember(t_vfs_file* f, uint8_t* dst, size_t total) {
  if (f->bad) return -1;
  size_t got = 0;
  if (f->has_unget) {
    dst[got++] = f->unget;
    f->has_unget = false;
  }
  while (got < total && f->mpos < f->msize) {
    unsigned chunk = (unsigned)std::min<size_t>(total - got, 1u << 30);
    int r = unzReadCurrentFile(f->unz, dst + got, chunk);
    if (r < 0) {
      f->bad = true;
      return -1;
    }
    if (r == 0) {  // the data ends before the member's size
      vfs_CrcError(f);
      return -1;
    }
    f->crc = (uint32_t)crc32(f->crc, dst + got, (uInt)r);
    f->mpos += (uint64_t)r;
    got += (size_t)r;
  }
  // minizip checks the CRC only when the member is closed.
  if (f->mpos >= f->msize && f->crc != f->crc_want) {
    vfs_CrcError(f);
    return -1;
  }
  return (long)got;
}

static long vfs_ReadGz(t_vfs_file* f, uint8_t* dst, size_t total) {
  size_t got = 0;
  while (got < total) {
    unsigned chunk = (unsigned)std::min<size_t>(total - got, 1u << 30);
    int r = gzread(f->gz, dst + got, chunk);
    if (r < 0) return -1;
    got += (size_t)r;
    if ((unsigned)r < chunk) {
      // A truncated or damaged stream: what came, then -1.
      int err = Z_OK;
      gzerror(f->gz, &err);
      if (err != Z_OK && got == 0) return -1;
      break;
    }
  }
  return (long)got;
}

static uint32_t vfs_GetLE32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static long vfs_ReadMemGz(t_vfs_file* f, uint8_t* dst, size_t total) {
  if (f->bad) return -1;
  size_t got = 0;
  if (f->has_unget) {
    dst[got++] = f->unget;
    f->has_unget = false;
  }
  while (got < total && !f->zend) {
    unsigned chunk = (unsigned)std::min<size_t>(total - got, 1u << 30);
    f->zs.next_out = dst + got;
    f->zs.avail_out = chunk;
    int r = inflate(&f->zs, Z_SYNC_FLUSH);
    unsigned made = chunk - f->zs.avail_out;
    f->zcrc = (uint32_t)crc32(f->zcrc, dst + got, made);
    f->zlen += made;
    got += made;
    if (r == Z_STREAM_END) {
      f->zend = true;
      // The trailer is checked, so a damaged transfer is not taken as good.
      if (f->zs.avail_in < kGzTrailer || vfs_GetLE32(f->zs.next_in) != f->zcrc ||
          vfs_GetLE32(f->zs.next_in + 4) != f->zlen) {
        vfs_CrcError(f);
        return -1;
      }
    } else if (r == Z_BUF_ERROR) {
      if (got == 0) {  // the data ends before the stream does
        f->bad = true;
        return -1;
      }
      break;
    } else if (r != Z_OK) {
      f->bad = true;
      return -1;
    } else if (f->zs.avail_in == 0) {
      break;
    }
  }
  return (long)got;
}

long vfs_fread(void* dst, size_t size, size_t count, t_vfs_file* f) {
  if (!f || !(f->flags & VFS_F_READ) || !vfs_HasFile(f)) return -1;
  if (!size || !count) return 0;
  if (!dst || count > (size_t)LONG_MAX / size) return -1;
  size_t total = size * count;
  uint8_t* d = static_cast<uint8_t*>(dst);
  if (f->fp) return (long)fread(dst, size, count, f->fp);
  if (f->gz) return vfs_ReadGz(f, d, total);
  if (f->unz) {
    bool first = (f->flags & VFS_F_FIRSTREAD) && total > 1;
    if (first) f->flags &= (uint8_t)~VFS_F_FIRSTREAD;
    long n = vfs_ReadMember(f, d, total);
#if defined(ZARNE_FULL_REPORTS) && ZARNE_FULL_REPORTS
    if (first && n >= 2 && d[0] == 0x1F && d[1] == 0x8B) {
      char text[VFS_PATH_MAX];
      snprintf(text, sizeof text, "vfs: gz-compressed file (\"%s\") in zip found!", f->name);
      ERR_LOG(text, 1);
    }
#else
    (void)first;
#endif
    return n;
  }
  if (f->flags & VFS_F_COMPRESSED) return vfs_ReadMemGz(f, d, total);
  size_t n = std::min<size_t>(total, f->mem_len - f->mem_pos);
  memcpy(d, f->mem + f->mem_pos, n);
  f->mem_pos += (unsigned)n;
  return (long)n;
}

const void* vfs_MemSpan(t_vfs_file* f, size_t n) {
  const uint8_t need = VFS_F_MEMORY | VFS_F_READ;
  if (!f || (f->flags & (need | VFS_F_COMPRESSED)) != need || !f->mem) return nullptr;
  if (n > f->mem_len - f->mem_pos) return nullptr;
  const uint8_t* p = f->mem + f->mem_pos;
  f->mem_pos += (unsigned)n;
  return p;
}

int vfs_fgetc(t_vfs_file* f) {
  unsigned char b;
  if (vfs_fread(&b, 1, 1, f) != 1) return -1;
  return (signed char)b;
}

// One byte 0..255, or -1 at the end.
static int vfs_GetByte(t_vfs_file* f) {
  unsigned char b;
  return vfs_fread(&b, 1, 1, f) == 1 ? b : -1;
}

// Hands the byte just read back to the file.
static void vfs_Unget(t_vfs_file* f, int c) {
  if (f->fp) ungetc(c, f->fp);
  else if (f->gz) gzungetc(c, f->gz);
  else if (f->mem && !(f->flags & VFS_F_COMPRESSED)) --f->mem_pos;
  else {
    f->unget = (uint8_t)c;
    f->has_unget = true;
  }
}

char* vfs_fgets(char* buf, int max, t_vfs_file* f) {
  if (!buf || !f) return nullptr;
  int n = 0;
  bool end = false;
  while (n < max) {
    int c = vfs_GetByte(f);
    if (c < 0) {
      if (n == 0) return nullptr;
      end = true;
      break;
    }
    if (c == '\r' || c == '\n') break;
    buf[n++] = (char)c;
  }
  buf[n] = 0;
  if (!end) {
    for (;;) {
      int c = vfs_GetByte(f);
      if (c < 0) break;
      if (c != '\r' && c != '\n') {
        vfs_Unget(f, c);
        break;
      }
    }
  }
  return buf;
}

// ---------------------------------------------------------------------------
// writing

long vfs_fwrite(const void* src, size_t size, size_t count, t_vfs_file* f) {
  if (!f || (f->flags & VFS_F_READ) || !vfs_HasFile(f)) return -1;
  if (!size || !count) return 0;
  if (!src || count > (size_t)LONG_MAX / size) return -1;
  size_t total = size * count;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (f->fp) return (long)fwrite(src, size, count, f->fp);
  if (f->gz) {
    size_t done = 0;
    while (done < total) {
      unsigned chunk = (unsigned)std::min<size_t>(total - done, 1u << 30);
      int r = gzwrite(f->gz, s + done, chunk);
      if (r <= 0) return done ? (long)done : -1;
      done += (size_t)r;
    }
    return (long)done;
  }
  if (!(f->flags & VFS_F_COMPRESSED)) {
    size_t n = std::min<size_t>(total, f->mem_len - f->mem_pos);
    memcpy(f->mem + f->mem_pos, s, n);
    f->mem_pos += (unsigned)n;
    return (long)n;
  }
  size_t done = 0;
  while (done < total) {
    unsigned chunk = (unsigned)std::min<size_t>(total - done, 1u << 30);
    f->zs.next_in = const_cast<Bytef*>(s + done);
    f->zs.avail_in = chunk;
    deflate(&f->zs, Z_NO_FLUSH);
    unsigned took = chunk - f->zs.avail_in;
    f->zcrc = (uint32_t)crc32(f->zcrc, s + done, took);
    done += took;
    if (took < chunk) break;  // the block is full
  }
  f->zs.next_in = nullptr;
  f->zs.avail_in = 0;
  return (long)done;
}

// ---------------------------------------------------------------------------
// seeking

static int vfs_SkipMember(t_vfs_file* f, uint64_t n, const char* tag) {
  if (!n) return 0;
  size_t size = (size_t)std::min<uint64_t>(n, kSkipChunk);
  uint8_t* tmp = static_cast<uint8_t*>(m_alloc_debug(size, tag));
  if (!tmp) return -1;
  while (n) {
    long r = vfs_ReadMember(f, tmp, (size_t)std::min<uint64_t>(n, size));
    if (r <= 0) break;
    n -= (uint64_t)r;
  }
  m_free(tmp);
  return n ? -1 : 0;
}

static int vfs_SeekMember(t_vfs_file* f, uint64_t target, const char* tag) {
  uint64_t cur = f->mpos - (f->has_unget ? 1 : 0);
  if (target == cur) return 0;
  if (target < cur) {
    unzCloseCurrentFile(f->unz);
    if (unzOpenCurrentFile(f->unz) != UNZ_OK) {
      f->bad = true;
      return -1;
    }
    f->mpos = 0;
    f->crc = (uint32_t)crc32(0, nullptr, 0);
    f->bad = false;
  }
  f->has_unget = false;
  return vfs_SkipMember(f, target - f->mpos, tag);
}

int vfs_fseek(t_vfs_file* f, long offset, int origin) {
  if (!f || !vfs_HasFile(f) || (f->flags & VFS_F_MEMORY)) return -1;
  if (!(f->flags & VFS_F_READ)) {
    err_Message("Seeking only supported in read-only files");
    return -1;
  }
  if (f->fp) return fseek(f->fp, offset, origin) == 0 ? 0 : -1;
  if (f->gz) return gzseek(f->gz, offset, origin) < 0 ? -1 : 0;
  f->flags &= (uint8_t)~VFS_F_FIRSTREAD;
  uint64_t cur = f->mpos - (f->has_unget ? 1 : 0);
  switch (origin) {
    case SEEK_SET:
      if (offset < 0) return -1;
      return vfs_SeekMember(f, (uint64_t)offset, "vfs:fseek(inzip,SEEK_SET,skip)");
    case SEEK_CUR:
      if (offset < 0) {
        err_Message("Unsupported vfs_fseek(inzip,SEEK_CUR)");
        return -1;
      }
      return vfs_SeekMember(f, cur + (uint64_t)offset, "vfs:fseek(inzip,SEEK_CUR,skip)");
    case SEEK_END:
      err_Message("Unsupported vfs_fseek(inzip,SEEK_END)");
      return -1;
    default:
      return -1;
  }
}

long vfs_ftell(t_vfs_file* f) {
  if (!f || !vfs_HasFile(f)) return -1;
  if (f->fp) return ftell(f->fp);
  if (f->gz) return (long)gztell(f->gz);
  if (f->unz) return (long)(f->mpos - (f->has_unget ? 1 : 0));
  if (f->flags & VFS_F_COMPRESSED) return (long)f->zs.total_in;
  return (f->flags & VFS_F_READ) ? (long)f->mem_pos : 0;
}

// ---------------------------------------------------------------------------
// closing

static void vfs_PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

int vfs_fclose(t_vfs_file* f) {
  if (!f) return -1;
  int result = 0;
  if (f->flags & VFS_F_MEMORY) {
    if (f->flags & VFS_F_COMPRESSED) {
      if (f->flags & VFS_F_READ) {
        inflateEnd(&f->zs);
      } else {
        f->zs.next_in = nullptr;
        f->zs.avail_in = 0;
        int r = deflate(&f->zs, Z_FINISH);
        unsigned len = kGzHeader + (unsigned)f->zs.total_out;
        if (r == Z_STREAM_END) {
          if (f->mem_len - len >= kGzTrailer) {
            vfs_PutLE32(f->mem + len, f->zcrc);
            vfs_PutLE32(f->mem + len + 4, (uint32_t)f->zs.total_in);
            len += kGzTrailer;
          }
          result = (int)len;
        } else {
          // The stream did not fit: the block holds no usable data.
          vfs_Report("vfs_fclose: memory block too small for \"%s\"", f->name);
          result = -1;
        }
        deflateEnd(&f->zs);
      }
    } else if (!(f->flags & VFS_F_READ)) {
      result = (int)f->mem_pos;
    }
  } else if (f->unz) {
    if (unzCloseCurrentFile(f->unz) == UNZ_CRCERROR && !f->crc_reported) {
      vfs_CrcError(f);
      result = -1;
    }
    vfs_archive* a = f->tree == g_tree ? f->arc : nullptr;
    if (a && !a->idle) {
      a->idle = f->unz;
      a->stamp = f->stamp;
    } else {
      unzClose(f->unz);
    }
  } else if (f->gz) {
    gzclose(f->gz);
  } else if (f->fp) {
    fclose(f->fp);
  }
  vfs_FreeHandle(f);
  return result;
}

// ---------------------------------------------------------------------------
// start and end

int vfs_init(const char* root, int case_mode) {
  if (g_root) {
    vfs_FreeTree(g_root);
    g_root = nullptr;
  }
  ++g_tree;
  g_open = 0;
  g_case = case_mode;
  g_finished = false;
  g_real_root[0] = 0;
  g_canon_root[0] = 0;
  if (!root || !*root) return 0;
  char real[VFS_PATH_MAX];
  if (!pl_RealPath(root, real, sizeof real)) return 0;
  size_t len = strlen(real);
  // A folder given without its trailing slash is still a folder.
  if (len && real[len - 1] != '/' && pl_IsDir(real)) {
    if (len + 1 >= sizeof real) return 0;
    strcpy(real + len, "/");
  }
  strcpy(g_real_root, real);
  if (!pl_CanonicalPath(real, g_canon_root, sizeof g_canon_root)) return 0;
  g_root = vfs_Scan(real, nullptr);
  g_finished = true;
  return g_root ? 1 : 0;
}

void vfs_exit(int report) {
  vfs_FreeTree(g_root);
  g_root = nullptr;
  ++g_tree;
  if (g_open && report) {
    char text[64];
    snprintf(text, sizeof text, "%i vfs_file(s) were left open!", g_open);
    err_Message(text);
  }
  std::vector<t_vfs_file*> left;
  m_PoolIterator it;
  for (void* p = m_pool_first(g_file_pool, &it); p; p = m_pool_next(&it))
    left.push_back(static_cast<t_vfs_file*>(p));
  for (t_vfs_file* f : left) vfs_fclose(f);
  m_pool_destroy(&g_pending_pool);
  g_case = 0;
  g_finished = false;
}

vfs_dir* vfs_GetRoot(void) { return g_root; }
int vfs_OpenCount(void) { return g_open; }
uint8_t vfs_GetFlags(const t_vfs_file* f) { return f ? f->flags : 0; }
const char* vfs_GetName(const t_vfs_file* f) { return f ? f->name : nullptr; }
