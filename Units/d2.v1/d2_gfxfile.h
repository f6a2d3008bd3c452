// The graphics catalogue file (.gfx): a directory of at most 2048 named
// entries, then their data. Entries of a type below 16 hold shape banks.
// Everything here reads the file with the C file functions through
// pl_fopen ('\' to '/', any case); nothing goes through the virtual file system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum : int {
  D2_MAX_OBJECTS = 2048,     // directory records of a catalogue
  D2_OBJ_NAME_LEN = 48,      // name bytes, zero included
  D2_FILEOBJ_SIZE = 84,      // bytes of a record in the file
  D2_TYPE_FONT = 7,          // a shape bank whose shapes are characters
  D2_TYPE_SUB_A = 5,         // types that may be sub-images
  D2_TYPE_SUB_B = 8,
  D2_TYPE_RAW = 16,          // this type and above: data kept as loaded
  D2_OBJ_LOADOPEN = 0x1,     // load at open, never unload
  D2_OBJ_VARIANTS = 0x2,     // resolution variants at index + class
};

// One directory record, in the layout of the file. The fields that are 0 in
// the file are in-memory state. The data of a loaded entry is not kept here:
// "data" holds a handle (index + 1 into the pointer table of the directory,
// 0 while not loaded), so the record keeps its 84 bytes on every machine.
#pragma pack(push, 1)
struct fileobj {
  char name[D2_OBJ_NAME_LEN];  // zero-terminated; empty: unused record
  int32_t offset;              // data offset from the file start; 0: sub-image
  uint32_t data;               // 0 in the file; handle of the loaded data
  int32_t size;                // bytes of data
  int32_t type;
  int32_t refcount;            // 0 in the file; window objects showing it
  int32_t flags;               // D2_OBJ_*
  uint32_t lastuse;            // 0 in the file; tick of the last reference
  int32_t base;                // base entry of a sub-image
  int16_t w, h;                // pixels
};
#pragma pack(pop)
static_assert(sizeof(fileobj) == D2_FILEOBJ_SIZE);
static_assert(offsetof(fileobj, offset) == 48);
static_assert(offsetof(fileobj, data) == 52);
static_assert(offsetof(fileobj, size) == 56);
static_assert(offsetof(fileobj, type) == 60);
static_assert(offsetof(fileobj, refcount) == 64);
static_assert(offsetof(fileobj, flags) == 68);
static_assert(offsetof(fileobj, lastuse) == 72);
static_assert(offsetof(fileobj, base) == 76);
static_assert(offsetof(fileobj, w) == 80);
static_assert(offsetof(fileobj, h) == 82);

// A catalogue's directory: the records (records beyond the count are empty),
// the pointers of loaded data (fileobj::data - 1 indexes them), the path the
// directory was read from and the file's size at that time.
struct d2_gfxdir_t {
  int count = 0;
  fileobj obj[D2_MAX_OBJECTS] = {};
  void* ptr[D2_MAX_OBJECTS] = {};
  char path[1024] = {};
  int64_t file_size = 0;
};

// The loaded data of entry index through its handle; null while not loaded.
inline void* d2_ObjPtr(const d2_gfxdir_t* dir, int index) {
  if (index < 0 || index >= D2_MAX_OBJECTS) return nullptr;
  const uint32_t h = dir->obj[index].data;
  return h >= 1 && h <= static_cast<uint32_t>(D2_MAX_OBJECTS) ? dir->ptr[h - 1] : nullptr;
}
// Keeps ptr as the loaded data of entry index (null: not loaded).
inline void d2_SetObjPtr(d2_gfxdir_t* dir, int index, void* ptr) {
  if (index < 0 || index >= D2_MAX_OBJECTS) return;
  dir->ptr[index] = ptr;
  dir->obj[index].data = ptr ? static_cast<uint32_t>(index) + 1 : 0;
}

// The directory of the window system.
extern d2_gfxdir_t d2_Gfx;

// "%sgfx\%s" from the folder and the file name; false when it does not fit.
bool d2_GfxPath(const char* folder, const char* file, char* out, size_t size);

// Reads and checks the directory of the catalogue at path into dir (cleared
// first). 1 on success; 0 with a report for a missing file (no report), a
// bad count, a record that is not sound, or a short file. dir is left empty
// on failure.
int d2_ReadGfxDir(const char* path, d2_gfxdir_t* dir);

// The class of a screen width: 1 for 1024, 2 for 1152, 0 for any other.
int d2_ResolutionClass(int screen_width);
// The record an access to index goes to: index + class for an entry with
// resolution variants, else index. -1 for an index outside the directory.
int d2_VariantIndex(const d2_gfxdir_t* dir, int index, int res_class);
// The entry whose data holds index's picture: the base entry of a sub-image
// (*sub = index - base), else index itself (*sub = 0). -1 outside the directory.
int d2_DataIndex(const d2_gfxdir_t* dir, int index, int* sub);
// 1 when index is a sub-image entry (type 5 or 8 without data of its own).
int d2_IsSubImage(const fileobj* obj);

// The first record named exactly name (case-sensitive), -1 when none.
int d2_FindObjIDIn(const d2_gfxdir_t* dir, const char* name);
int d2_FindObjID(const char* name);  // in d2_Gfx

// The raw data of entry index (no variant applied), read from path (null:
// the directory's own file). 1 on success; 0 with a report when the file
// cannot be read or has changed under the entry.
int d2_ReadObjRaw(const d2_gfxdir_t* dir, int index, const char* path, std::vector<uint8_t>* out);

// Shape-bank data, checked. Offsets in the layout of the file.
enum : int {
  D2_BANK_HEAD = 69,          // bytes before the shape offsets
  D2_SHAPE_HEAD = 50,         // bytes of a shape record before its pixels
  D2_SHAPE_ATTRS = 24,        // attribute bytes of a shape (record offsets 14..37)
  D2_SHAPE_PLAIN = -1,        // pixel marker of plain pixels
  D2_MAX_SHAPE_PIXELS = 16 * 1024 * 1024,  // width x height of one shape
};

struct d2_shapeinfo_t {
  int32_t record;             // offset of the record in the entry's data
  int16_t x, y;               // drawing offset
  uint16_t w, h;
  uint8_t attr[D2_SHAPE_ATTRS];
  bool rle;                   // run-length coded, else plain
  uint32_t pixel_bytes;       // bytes of pixel data that the shape uses
  uint16_t Kerning() const { return static_cast<uint16_t>(attr[8] | attr[9] << 8); }
  uint16_t Advance() const { return static_cast<uint16_t>(attr[12] | attr[13] << 8); }
};

struct d2_bankinfo_t {
  uint8_t kind = 0;           // 2: never texture-compressed
  uint16_t count = 0;         // shapes
  uint16_t cell_w = 0, cell_h = 0;
  uint8_t end = 0;            // animation end: 0 again, 1 stop, 3 end, else hold
  uint16_t value = 0;         // carried along
  std::vector<d2_shapeinfo_t> shapes;
};

// Parses and checks a bank: every shape offset, record and pixel run must lie
// inside the data, and no run may reach past its row. 1 on success; 0 with a
// report naming what is wrong (what names the entry in it).
int d2_ParseBank(const uint8_t* data, size_t size, d2_bankinfo_t* bank, const char* what);

// Decodes shape n of a parsed bank into w x h pixels of 32-bit ARGB, top row
// first: opaque pixels get alpha 255 and their colour as stored; transparent
// ones (plain 0,0,0; the gaps of run-length rows) are 0. 1 on success.
int d2_DecodeShapePixels(const uint8_t* data, size_t size, const d2_bankinfo_t* bank, int n,
                         std::vector<uint32_t>* argb);

// Reads the data of entry index (no variant applied) from path (null: the
// directory's own file) into out, which holds the entry's size. 1 on
// success; 0 with a report when the file cannot be read.
int d2_ReadObjData(const d2_gfxdir_t* dir, int index, const char* path, uint8_t* out);

// ---- the 2D layer's catalogue: opening, loading on demand, budget ------------
struct gfx_surf_t;
struct tp_texture;

enum : int {
  D2_GFX_BUDGET = 10000000,  // bytes of loaded catalogue data, by default
  D2_COMPINFO_LEN = 48,      // bytes of a name in the exception list
};

// The standard symbols, resolved by name when the layer opens.
enum : int {
  D2_SYM_WIN_ICONS,          // "_WIN_ICONS"
  D2_SYM_SLIDER_INPUT,       // "_SLIDER_INPUT"
  D2_SYM_FONT,               // "_FONT"
  D2_SYM_BUTTON_PULLDOWN,    // "_BUTTON_PULLDOWN"
  D2_SYM_WIN_BORDER,         // "_WIN_BORDER"
  D2_SYM_WIN_BORDER_PERGA,   // "_WIN_BORDER_PERGA"
  D2_SYM_MISC,               // "_MISC"
  D2_SYM_MOUSE_CURSOR,       // "_MOUSE_CURSOR"
  D2_SYM_EXTRA_SYMBOLS,      // "_EXTRA_SYMBOLS"
  D2_SYM_HEADLINE_GOLD_BIG,  // "_HEADLINE_GOLD_BIG"
  D2_SYM_COUNT
};
extern const char* const d2_SymNames[D2_SYM_COUNT];
extern int d2_Sym[D2_SYM_COUNT];   // entry ids, -1 until resolved (or when missing)

// Module state, valid while the layer is open.
extern int d2_GfxOpened;           // 1 from a successful d2_Open to d2_CloseGfx
extern void* d2_Window;            // the window given to d2_Open
extern int d2_ScreenWidth, d2_ScreenHeight;  // as given to d2_Open
extern float d2_Scale;             // layout scale: screen width / 800
extern int d2_CenterX, d2_CenterY; // half the display mode's width and height
extern int d2_ResClass;            // 0 for 800 (and others), 1 for 1024, 2 for 1152
extern gfx_surf_t* d2_ScreenSurf;  // borrowed surface over the device's back buffer
extern gfx_surf_t* d2_WhiteSurf;   // 32 x 32 A1R5G5B5, all white
extern tp_texture* d2_TranspTexture;  // the texture "BLACK", null when missing
extern int d2_Compression;         // texture compression of banks; on once opened
extern int64_t d2_LoadedBytes;     // bytes of the entries loaded now
extern int64_t d2_GfxBudget;       // D2_GFX_BUDGET; tests may lower it
extern char d2_GfxFolder[1024];    // the catalogue's folder ("...gfx\")
extern int d2_SubImageNr;          // set by d2_GetObjData: the sub-image number, 0 for none

// Opens the 2D layer: the window and form tables, the texture rules, the
// catalogue "%sgfx\%s" (folder, file) and its exception list, the entries
// loaded at open, the screen surfaces, the font, the transparency texture and
// the standard symbols. 1 on success; 0 when the layer is open already, the
// catalogue is missing or bad, or a table or surface cannot be had.
int d2_Open(void* window, int screen_width, int screen_height, const char* folder, const char* file);
// Loads entry index (a sub-image: its base) from path (null: the catalogue),
// unloading least-used entries while the budget would be exceeded. Banks are
// converted into shape banks. 1 when loaded (also when it was), 0 when memory,
// the file or a shape bank could not be had; the entry then stays unloaded.
int d2_Show(int index, const char* path);
// The raw data of entry index with its resolution variant applied, as a new
// block (tag "d2:d2_LoadObj", free with m_free), or null. *size (may be null)
// gets its size. The loaded state is not touched.
uint8_t* d2_LoadObj(int index, const char* path, int32_t* size = nullptr);
// The loaded data of entry index with its variant applied (shp_t* for types
// below 16, the raw bytes otherwise), loaded first if needed; for a sub-image
// the base's bank, with d2_SubImageNr set to the sub-image number (0 for
// other entries). Null when the entry cannot be had, or (reported) when a
// sub-image's number is past the shapes of its bank.
void* d2_GetObjData(int index);
// Reference counts of entries shown by window objects; both act on the
// record that holds the data (variant applied, sub-image to its base).
void d2_AddRefcount(int index);    // +1, stamps the last use
void d2_SubRefcount(int index);    // -1; at 0 or below: reported, unchanged
// Frees the loaded data of the least recently used unreferenced entry.
// 1 if one was freed, else 0.
int d2_FreeLeastUsed(void);
// Frees every loaded entry (the total back to 0).
void d2_FreeAllObjs(void);
// 1 when name is in the exception list (never texture-compressed).
int d2_IsUncompressed(const char* name);
// Closes what d2_Open set up of the catalogue and the screen: loaded entries,
// the screen and white surfaces, the transparency texture, the render and
// quad objects, the exception list; afterwards d2_Open works again.
void d2_CloseGfx(void);
