// Text catalogue: id tables, text file records, the definition file reader
// and the reader of compiled text files.
//
// Compiled text file, all integers 32-bit little-endian:
//   N, first id, last id, N offsets into the text data, N labels of 80 bytes,
//   N kind bytes, S (size of the text data), S bytes of zero-terminated texts.
#include "txt.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "err.h"
#include "m_alloc.h"
#include "pl_file.h"
#include "pl_sys.h"
#include "vfs.h"

namespace {

constexpr int kDefLineMax = 199;  // characters of a definition line

// Texts of an unloaded file point here until the file is reloaded.
const char kEmptyText[1] = {0};

const char* g_text[TXT_MAX_IDS];
char g_label[TXT_MAX_IDS][TXT_LABEL_SIZE];
std::array<int32_t, TXT_MAX_IDS> g_kind = [] {
  std::array<int32_t, TXT_MAX_IDS> a{};
  a.fill(TXT_KIND_PLAIN);
  return a;
}();
txt_TextRecord g_record[TXT_MAX_FILES];
int g_next_free;
int g_loaded;
char g_language[TXT_LANGUAGE_SIZE] = "german";

struct Tags {
  const char* offsets;
  const char* data;
};
constexpr Tags kLoadTags = {"txt_txt:txt_loadTextFile:PointerTable", "txt_txt:txt_loadTextFile:Pointer"};
constexpr Tags kReloadTags = {"txt_txt:txt_ReloadTextFile:PointerTable", "txt_txt:txt_ReloadTextFile:Pointer"};

// err_Message with one "%s" filled in.
void Report(const char* format, const char* arg) {
  char msg[512];
  std::snprintf(msg, sizeof msg, format, arg);
  err_Message(msg);
}

bool InBlock(const char* p, const char* data, uint32_t size) {
  const uintptr_t x = reinterpret_cast<uintptr_t>(p);
  const uintptr_t d = reinterpret_cast<uintptr_t>(data);
  return data && x >= d && x - d < size;
}

// A file read completely and checked, not yet stored in the tables.
struct ResImage {
  int32_t n = 0, first = 0, last = 0;
  uint32_t* offsets = nullptr;  // m_alloc'ed, freed by the destructor
  std::vector<char> labels;     // n x 80
  std::vector<uint8_t> kinds;   // n
  char* data = nullptr;         // m_alloc'ed; handed to the record on success
  uint32_t size = 0;
  ~ResImage() {
    if (offsets) m_free(offsets);
    if (data) m_free(data);
  }
};

bool ReadBytes(t_vfs_file* f, void* dst, size_t n) {
  if (n == 0) return true;
  return vfs_fread(dst, 1, n, f) == static_cast<long>(n);
}

bool ReadInt(t_vfs_file* f, int32_t* out) {
  uint8_t b[4];
  if (!ReadBytes(f, b, 4)) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  return true;
}

// Reads and checks a whole compiled text file, field by field. Null on
// success, else the reason.
const char* ReadRes(t_vfs_file* f, const Tags& tags, ResImage* img) {
  if (vfs_fseek(f, 0, 0) != 0) return "cannot seek to its start";
  int32_t head[3];
  for (int32_t& v : head)
    if (!ReadInt(f, &v)) return "truncated head";
  img->n = head[0];
  img->first = head[1];
  img->last = head[2];
  const int64_t n = img->n;
  if (n < 1 || n > TXT_MAX_IDS) return "bad number of texts";
  if (img->first < 0 || img->last >= TXT_MAX_IDS) return "text ids outside 0..18431";
  if (static_cast<int64_t>(img->first) + n - 1 != img->last) return "ids do not match the number of texts";

  img->offsets = static_cast<uint32_t*>(m_alloc_debug(static_cast<size_t>(n) * 4, tags.offsets));
  if (!img->offsets) return "out of memory";
  for (int64_t j = 0; j < n; ++j) {
    int32_t v;
    if (!ReadInt(f, &v)) return "truncated offsets";
    img->offsets[j] = static_cast<uint32_t>(v);
  }
  img->labels.resize(static_cast<size_t>(n) * TXT_LABEL_SIZE);
  if (!ReadBytes(f, img->labels.data(), img->labels.size())) return "truncated labels";
  img->kinds.resize(static_cast<size_t>(n));
  if (!ReadBytes(f, img->kinds.data(), img->kinds.size())) return "truncated kinds";
  int32_t s;
  if (!ReadInt(f, &s)) return "truncated text data size";
  if (s < 1) return "bad text data size";
  const uint32_t size = static_cast<uint32_t>(s);

  // The size is trusted only as far as bytes are really there.
  std::vector<char> buf;
  while (buf.size() < size) {
    const size_t have = buf.size();
    const size_t want = std::min<size_t>(size - have, 65536);
    buf.resize(have + want);
    const long got = vfs_fread(buf.data() + have, 1, want, f);
    buf.resize(have + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got <= 0) break;
  }
  if (buf.size() < size) return "text data shorter than its size";
  char extra;
  if (vfs_fread(&extra, 1, 1, f) > 0) return "bytes after the text data";
  if (buf[size - 1] != 0) return "text data not zero-terminated";
  for (int64_t j = 0; j < n; ++j)
    if (img->offsets[j] >= size) return "offset past the text data";

  img->data = static_cast<char*>(m_alloc_debug(size, tags.data));
  if (!img->data) return "out of memory";
  std::memcpy(img->data, buf.data(), size);
  img->size = size;
  return nullptr;
}

// Opens and reads "textbin_<language>\<name>.res"; reports every failure.
bool LoadRes(const char* name, const char* caller, const Tags& tags, ResImage* img) {
  char path[TXT_LANGUAGE_SIZE + TXT_NAME_SIZE + 32];
  std::snprintf(path, sizeof path, "textbin_%s\\%s.res", g_language, name);
  t_vfs_file* f = vfs_fopen(path, "rb");
  if (!f) {
    Report("Could not open textfile:%s", path);
    return false;
  }
  const char* why = ReadRes(f, tags, img);
  vfs_fclose(f);
  if (why) {
    char msg[512];
    std::snprintf(msg, sizeof msg, "%s: bad textfile:%s (%s)", caller, path, why);
    err_Message(msg);
    return false;
  }
  return true;
}

// Stores a checked file in record r and points its ids at the text data.
void Commit(int r, ResImage* img) {
  txt_TextRecord& rec = g_record[r];
  rec.first = img->first;
  rec.last = img->last;
  rec.data = img->data;
  rec.size = img->size;
  img->data = nullptr;
  for (int32_t j = 0; j < img->n; ++j) {
    const int id = img->first + j;
    g_text[id] = rec.data + img->offsets[j];
    // Labels are kept zero-padded and always terminated.
    const char* src = &img->labels[static_cast<size_t>(j) * TXT_LABEL_SIZE];
    const size_t len = strnlen(src, TXT_LABEL_SIZE - 1);
    std::memset(g_label[id], 0, TXT_LABEL_SIZE);
    std::memcpy(g_label[id], src, len);
    g_kind[id] = img->kinds[j];
  }
  // The next free id stays one above the largest last id.
  g_next_free = std::max(g_next_free, img->last + 1);
}

// The file's ids that still show its text data show the empty text instead.
void DetachIds(int first, int last, const char* data, uint32_t size) {
  for (int id = std::max(first, 0); id <= last && id < TXT_MAX_IDS; ++id)
    if (InBlock(g_text[id], data, size)) g_text[id] = kEmptyText;
}

bool NameFits(const char* name) {
  return name && std::strlen(name) < TXT_NAME_SIZE && pl_IsSafeRelativePath(name);
}

// Where the text data that holds p ends; null when p is no catalogue text.
const char* BlockEnd(const char* p) {
  if (p == kEmptyText) return kEmptyText + 1;
  for (const txt_TextRecord& rec : g_record)
    if (InBlock(p, rec.data, rec.size)) return rec.data + rec.size;
  return nullptr;
}

}  // namespace

int txt_SetLanguage(const char* language) {
  if (!language || !*language || std::strlen(language) >= TXT_LANGUAGE_SIZE) return 0;
  if (std::strchr(language, '/') || std::strchr(language, '\\') || !pl_IsSafeRelativePath(language)) return 0;
  std::snprintf(g_language, sizeof g_language, "%s", language);
  return 1;
}

const char* txt_GetLanguage(void) { return g_language; }

int txt_FindTextFile(const char* name) {
  if (!name || !*name) return -1;
  for (int i = 0; i < TXT_MAX_FILES; ++i)
    if (g_record[i].name[0] && strcasecmp(g_record[i].name, name) == 0) return i;
  return -1;
}

int txt_loadTextFile(const char* name) {
  int r = 0;
  while (r < TXT_MAX_FILES && g_record[r].name[0]) ++r;
  if (r == TXT_MAX_FILES) return 0;
  // A name from a data file stays inside the language folder.
  if (!NameFits(name)) {
    Report("txt_loadTextFile: bad textfile name:%s", name ? name : "(null)");
    return 0;
  }
  ResImage img;
  if (!LoadRes(name, "txt_loadTextFile", kLoadTags, &img)) return 0;
  std::snprintf(g_record[r].name, TXT_NAME_SIZE, "%s", name);
  Commit(r, &img);
  return 1;
}

int txt_ReloadTextFile(const char* name) {
  const int r = txt_FindTextFile(name);
  if (r < 0) return 0;
  ResImage img;
  if (!LoadRes(g_record[r].name, "txt_ReloadTextFile", kReloadTags, &img)) return 0;
  txt_TextRecord old = g_record[r];
  Commit(r, &img);
  // Reloaded without an unload first: the old text data is freed, not leaked.
  if (old.data) {
    DetachIds(old.first, old.last, old.data, old.size);
    m_free(old.data);
  }
  return 1;
}

void txt_UnloadTextFile(const char* name) {
  const int r = txt_FindTextFile(name);
  if (r < 0 || !g_record[r].data) return;
  txt_TextRecord& rec = g_record[r];
  // The ids must not keep pointing into the freed block.
  DetachIds(rec.first, rec.last, rec.data, rec.size);
  m_free(rec.data);
  rec.data = nullptr;
  rec.size = 0;
}

void txt_FreeTextFiles(void) {
  for (txt_TextRecord& rec : g_record) {
    if (rec.data) m_free(rec.data);
    rec = txt_TextRecord{};
  }
  std::fill(std::begin(g_text), std::end(g_text), nullptr);
  std::memset(g_label, 0, sizeof g_label);
  g_kind.fill(TXT_KIND_PLAIN);
  g_next_free = 0;
  g_loaded = 0;
}

int txt_LoadTextDefinition(const char* path) {
  FILE* f = path ? pl_fopen(path, "r") : nullptr;
  if (!f) {
    pl_MessageBox(nullptr, "Could not open Textfiledefinition!", "Error", PL_MB_OK | PL_MB_ICONWARNING);
    return 0;
  }
  std::vector<std::string> names;
  bool ok = true;
  char line[kDefLineMax + 1];
  while (ok && std::fgets(line, sizeof line, f)) {
    if (std::strstr(line, "//")) continue;
    if (!std::strstr(line, "#include")) continue;
    const char* open = std::strchr(line, '"');
    const char* close = open ? std::strchr(open + 1, '"') : nullptr;
    if (!close || names.size() == TXT_MAX_FILES) {
      ok = false;
      break;
    }
    std::string name(open + 1, close);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    names.push_back(std::move(name));
  }
  std::fclose(f);
  if (!ok) return 0;
  for (const std::string& name : names)
    if (!txt_loadTextFile(name.c_str())) return 0;
  g_loaded = 1;
  return 1;
}

int txt_FindLabel(const char* label) {
  // Ids without a label never match.
  if (!label || !*label) return -1;
  for (int id = 0; id < TXT_MAX_IDS; ++id)
    if (g_label[id][0] && strcasecmp(g_label[id], label) == 0) return id;
  return -1;
}

// The text's zero-separated parts are forms 1, 2, 3, ...: kind 4 (singular)
// asks for form n, kind 8 (plural) for form n + 4. An empty or missing form
// falls back: kind 4 to form 1; kind 8 to form 7 when the search passed it
// and it is not empty, else to form 5 when the search passed it, else to
// form 1; any other kind gives the empty form. A catalogue text is never
// searched past the end of its file's text data.
const char* txt_GetTextForm(const char* text, int form, int kind) {
  if (!text) return kEmptyText;
  const char* end = BlockEnd(text);
  const int want = std::max(kind == TXT_PLURAL ? form + 4 : form, 1);
  const char* p = text;
  const char* form5 = nullptr;
  const char* form7 = nullptr;
  bool missing = false;
  for (int i = 1; i < want; ++i) {
    const char* next = p + std::strlen(p) + 1;
    if (end && next >= end) {
      missing = true;
      break;
    }
    p = next;
    if (i + 1 == 5) form5 = p;
    if (i + 1 == 7) form7 = p;
  }
  if (!missing && *p) return p;
  if (kind == TXT_SINGULAR) return text;
  if (kind == TXT_PLURAL) {
    if (form7 && *form7) return form7;
    if (form5) return form5;
    return text;
  }
  return missing ? kEmptyText : p;
}

const char* txt_GetText(int id) { return id >= 0 && id < TXT_MAX_IDS ? g_text[id] : nullptr; }

int txt_GetKind(int id) { return id >= 0 && id < TXT_MAX_IDS ? g_kind[id] : TXT_KIND_PLAIN; }

const char* txt_GetLabel(int id) { return id >= 0 && id < TXT_MAX_IDS ? g_label[id] : kEmptyText; }

int txt_GetNextFreeId(void) { return g_next_free; }

int txt_IsLoaded(void) { return g_loaded; }

const txt_TextRecord* txt_GetTextRecord(int index) {
  return index >= 0 && index < TXT_MAX_FILES ? &g_record[index] : nullptr;
}
