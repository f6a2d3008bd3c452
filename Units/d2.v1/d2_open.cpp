// Opening the 2D layer; loading catalogue entries on demand under a budget,
// their reference counts and least-used unloading; closing it again.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d8_vesa.h"
#include "err.h"
#include "gfx.h"
#include "m_alloc.h"
#include "pl_file.h"
#include "pl_gfx8.h"
#include "shp.h"
#include "tb.h"
#include "ts.h"

const char* const d2_SymNames[D2_SYM_COUNT] = {
    "_WIN_ICONS", "_SLIDER_INPUT", "_FONT", "_BUTTON_PULLDOWN", "_WIN_BORDER",
    "_WIN_BORDER_PERGA", "_MISC", "_MOUSE_CURSOR", "_EXTRA_SYMBOLS", "_HEADLINE_GOLD_BIG",
};
int d2_Sym[D2_SYM_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

int d2_GfxOpened = 0;
void* d2_Window = nullptr;
int d2_ScreenWidth = 0, d2_ScreenHeight = 0;
float d2_Scale = 1.0f;
int d2_CenterX = 0, d2_CenterY = 0;
int d2_ResClass = 0;
gfx_surf_t* d2_ScreenSurf = nullptr;
gfx_surf_t* d2_WhiteSurf = nullptr;
tp_texture* d2_TranspTexture = nullptr;
int d2_Compression = 0;
int64_t d2_LoadedBytes = 0;
int64_t d2_GfxBudget = D2_GFX_BUDGET;
char d2_GfxFolder[1024] = {};
int d2_SubImageNr = 0;

namespace {

// The exception list: names of entries whose banks are never compressed.
char (*g_compinfo)[D2_COMPINFO_LEN] = nullptr;
int g_compcount = 0;

constexpr int kTextureOptions = 127;  // option flags of the layer's textures
constexpr size_t kIniLine = 95;       // characters of a line that count

uint32_t Now() { return tb_Ticks.load(); }

// The entry name between the first two double quotes of a line, or false.
bool QuotedName(const std::string& line, char out[D2_COMPINFO_LEN]) {
  const size_t a = line.find('"');
  if (a == std::string::npos) return false;
  const size_t b = line.find('"', a + 1);
  if (b == std::string::npos) return false;
  const size_t n = std::min(b - a - 1, static_cast<size_t>(D2_COMPINFO_LEN - 1));
  std::memcpy(out, line.data() + a + 1, n);
  out[n] = 0;
  return true;
}

// Reads the exception list at path; a missing file leaves it empty.
void ReadExceptionList(const char* path) {
  FILE* f = pl_fopen(path, "rb");
  if (!f) return;
  std::vector<std::string> names;
  std::string line;
  bool more = true;
  while (more) {
    const int c = std::fgetc(f);
    more = c != EOF;
    if (more && c != '\n') {
      if (line.size() < kIniLine) line.push_back(static_cast<char>(c));
      continue;
    }
    char name[D2_COMPINFO_LEN];
    if (QuotedName(line, name)) names.emplace_back(name);
    line.clear();
  }
  std::fclose(f);
  if (names.empty()) return;
  g_compinfo = static_cast<char(*)[D2_COMPINFO_LEN]>(
      m_alloc_debug(names.size() * D2_COMPINFO_LEN, "d2:compinfo"));
  if (!g_compinfo) return;
  g_compcount = static_cast<int>(names.size());
  for (int i = 0; i < g_compcount; i++) {
    std::memset(g_compinfo[i], 0, D2_COMPINFO_LEN);
    std::memcpy(g_compinfo[i], names[static_cast<size_t>(i)].c_str(), names[static_cast<size_t>(i)].size());
  }
}

void FreeExceptionList() {
  m_free(g_compinfo);
  g_compinfo = nullptr;
  g_compcount = 0;
}

// Frees the loaded data of entry i and takes its size off the total.
void Unload(int i) {
  void* p = d2_ObjPtr(&d2_Gfx, i);
  if (!p) return;
  fileobj& o = d2_Gfx.obj[i];
  if (o.type < D2_TYPE_RAW)
    shp_FreeShapeBank(static_cast<shp_t*>(p));
  else
    m_free(p);
  d2_SetObjPtr(&d2_Gfx, i, nullptr);
  d2_LoadedBytes -= o.size;
  if (d2_LoadedBytes < 0) d2_LoadedBytes = 0;
}

// The record that holds the data of an access to index: variant applied,
// a sub-image to its base (*sub gets the sub-image number). -1 outside.
int HolderOf(int index, int* sub) {
  *sub = 0;
  const int v = d2_VariantIndex(&d2_Gfx, index, d2_ResClass);
  if (v < 0) return -1;
  return d2_DataIndex(&d2_Gfx, v, sub);
}

// The 32 x 32 white work surface; null when it cannot be made.
gfx_surf_t* MakeWhiteSurface() {
  gfx_surf_t tmpl{};
  tmpl.w = 32;
  tmpl.h = 32;
  tmpl.format = PL_FMT_A1R5G5B5;
  gfx_surf_t* s = gfx_CreateSurface(&tmpl, GFX_FLAG_02);
  if (!s) return nullptr;
  if (!gfx_Lock(s) || !s->pixels) {
    gfx_DeleteSurface(s);
    return nullptr;
  }
  const int rows = std::min(s->lock_h > 0 ? s->lock_h : s->h, s->h);
  const int cols = std::min(s->lock_w > 0 ? s->lock_w : s->w, s->pitch / 2);
  for (int y = 0; y < rows; y++) {
    auto* row = reinterpret_cast<uint16_t*>(s->pixels + static_cast<ptrdiff_t>(y) * s->pitch);
    std::fill(row, row + cols, static_cast<uint16_t>(0xFFFF));
  }
  gfx_Unlock(s);
  return s;
}

// The screen surface over the device's back buffer; null when it cannot be made.
gfx_surf_t* MakeScreenSurface() {
  gfx_surf_t tmpl{};
  tmpl.w = static_cast<int32_t>(dd_CurrentMode.width);
  tmpl.h = static_cast<int32_t>(dd_CurrentMode.height);
  tmpl.format = dd_CurrentMode.format;
  tmpl.surface = pl_gfx8_GetBackBuffer();
  if (!tmpl.surface) return nullptr;  // no device
  gfx_surf_t* s = gfx_CreateSurface(&tmpl, GFX_BORROWED);
  if (s && gfx_Lock(s)) {
    gfx_ClearSurface(s);
    gfx_Unlock(s);
  }
  return s;
}

}  // namespace

int d2_IsUncompressed(const char* name) {
  if (!name) return 0;
  for (int i = 0; i < g_compcount; i++)
    if (std::strncmp(g_compinfo[i], name, D2_COMPINFO_LEN - 1) == 0) return 1;
  return 0;
}

int d2_Show(int index, const char* path) {
  int sub = 0;
  // A sub-image has no data of its own: its base is loaded.
  const int d = d2_DataIndex(&d2_Gfx, index, &sub);
  if (d < 0) return 0;
  fileobj& o = d2_Gfx.obj[d];
  if (d2_ObjPtr(&d2_Gfx, d)) return 1;
  if (o.size <= 0) return 0;
  while (d2_LoadedBytes + o.size > d2_GfxBudget)
    if (!d2_FreeLeastUsed()) break;
  auto* raw = static_cast<uint8_t*>(m_alloc_debug(static_cast<size_t>(o.size), "d2:d2_LoadObj"));
  if (!raw) return 0;
  if (!d2_ReadObjData(&d2_Gfx, d, path, raw)) {
    m_free(raw);
    return 0;
  }
  void* keep = raw;
  if (o.type < D2_TYPE_RAW) {
    // The bank is checked before it is converted: a bad one stays unloaded.
    d2_bankinfo_t info;
    if (!d2_ParseBank(raw, static_cast<size_t>(o.size), &info, o.name)) {
      m_free(raw);
      return 0;
    }
    const int was = shp_Compression();
    if (d2_IsUncompressed(o.name)) shp_SetCompression(0);
    shp_t* bank = shp_CreateBank(raw, static_cast<size_t>(o.size), o.name);
    shp_SetCompression(was);
    m_free(raw);
    if (!bank) return 0;
    keep = bank;
  }
  d2_SetObjPtr(&d2_Gfx, d, keep);
  // A load counts as a use, so that the next load does not unload it at once.
  o.lastuse = Now();
  d2_LoadedBytes += o.size;
  return 1;
}

uint8_t* d2_LoadObj(int index, const char* path, int32_t* size) {
  if (size) *size = 0;
  const int v = d2_VariantIndex(&d2_Gfx, index, d2_ResClass);
  if (v < 0) return nullptr;
  const fileobj& o = d2_Gfx.obj[v];
  if (o.size <= 0 || d2_IsSubImage(&o)) return nullptr;
  auto* raw = static_cast<uint8_t*>(m_alloc_debug(static_cast<size_t>(o.size), "d2:d2_LoadObj"));
  if (!raw) return nullptr;
  if (!d2_ReadObjData(&d2_Gfx, v, path, raw)) {
    m_free(raw);
    return nullptr;
  }
  if (size) *size = o.size;
  return raw;
}

void* d2_GetObjData(int index) {
  d2_SubImageNr = 0;
  int sub = 0;
  const int d = HolderOf(index, &sub);
  if (d < 0) return nullptr;
  if (!d2_ObjPtr(&d2_Gfx, d) && !d2_Show(d, nullptr)) return nullptr;
  void* data = d2_ObjPtr(&d2_Gfx, d);
  // A sub-image past the shapes of its bank has no picture to give.
  if (sub > 0 && sub >= static_cast<const shp_t*>(data)->count) {
    err_MessageF("d2_GetObjData: entry %d is picture %d of entry %d, which has %d", index, sub, d,
                 static_cast<const shp_t*>(data)->count);
    return nullptr;
  }
  d2_SubImageNr = sub;
  return data;
}

// Counts go to the record that holds the data, so that a variant or a
// sub-image in use keeps the loaded data it shows from being unloaded.
void d2_AddRefcount(int index) {
  int sub = 0;
  const int d = HolderOf(index, &sub);
  if (d < 0) return;
  d2_Gfx.obj[d].refcount++;
  d2_Gfx.obj[d].lastuse = Now();
}

void d2_SubRefcount(int index) {
  int sub = 0;
  const int d = HolderOf(index, &sub);
  if (d < 0) return;
  if (d2_Gfx.obj[d].refcount <= 0) {
    err_Message("d2_SubRefcount: invalid refcount!");
    return;
  }
  d2_Gfx.obj[d].refcount--;
}

int d2_FreeLeastUsed(void) {
  const uint32_t now = Now();
  int best = -1;
  for (int i = 1; i < d2_Gfx.count; i++) {
    const fileobj& o = d2_Gfx.obj[i];
    if (!d2_ObjPtr(&d2_Gfx, i) || o.size <= 0 || o.refcount > 0 || (o.flags & D2_OBJ_LOADOPEN)) continue;
    if (o.lastuse >= now) continue;
    if (best < 0 || o.lastuse < d2_Gfx.obj[best].lastuse) best = i;
  }
  if (best < 0) return 0;
  Unload(best);
  return 1;
}

void d2_FreeAllObjs(void) {
  for (int i = 0; i < D2_MAX_OBJECTS; i++) Unload(i);
  d2_LoadedBytes = 0;
}

int d2_Open(void* window, int screen_width, int screen_height, const char* folder, const char* file) {
  // A second call fails before it touches anything of the open layer.
  if (d2_GfxOpened) return 0;
  char path[sizeof d2_Gfx.path];
  if (!d2_GfxPath(folder, file, path, sizeof path)) return 0;
  // The catalogue is read first, so that a missing or bad one leaves
  // nothing behind. Data loaded into the directory before it is freed.
  d2_FreeAllObjs();
  if (!d2_ReadGfxDir(path, &d2_Gfx)) return 0;
  std::snprintf(d2_GfxFolder, sizeof d2_GfxFolder, "%sgfx\\", folder ? folder : "");

  // Texture rules from the device.
  const uint32_t side = std::min(dd_Caps.max_tex_w, dd_Caps.max_tex_h);
  gfx_SetTextureRules((dd_Caps.texture_caps & PL_PTEXTURECAPS_POW2) ? 1 : 0,
                      (dd_Caps.texture_caps & PL_PTEXTURECAPS_SQUAREONLY) ? 1 : 0, static_cast<int>(side));
  shp_SetMaxTextureSide(static_cast<int>(side));
  d2_Compression = 1;
  shp_SetCompression(1);

  gfx_CreateRenderToSurface();
  shp_CreateQuadBuffer();

  if (!d2_InitWindowTables()) {
    d2_CloseGfx();
    return 0;
  }
  d2_InitFormTables();

  char ini[sizeof d2_Gfx.path];
  if (d2_GfxPath(folder, "no_compression.ini", ini, sizeof ini)) ReadExceptionList(ini);

  for (int i = 0; i < d2_Gfx.count; i++)
    if ((d2_Gfx.obj[i].flags & D2_OBJ_LOADOPEN) && d2_Gfx.obj[i].size != 0) d2_Show(i, nullptr);

  d2_Scale = static_cast<float>(screen_width) * 0.00125f;
  d2_ResClass = d2_ResolutionClass(screen_width);
  d2_Window = window;
  d2_ScreenWidth = screen_width;
  d2_ScreenHeight = screen_height;
  shp_SetClip(0, 0, screen_width, screen_height);
  d2_CenterX = static_cast<int>(dd_CurrentMode.width / 2);
  d2_CenterY = static_cast<int>(dd_CurrentMode.height / 2);

  d2_ScreenSurf = MakeScreenSurface();
  d2_WhiteSurf = d2_ScreenSurf ? MakeWhiteSurface() : nullptr;
  if (!d2_ScreenSurf || !d2_WhiteSurf) {
    d2_Close();  // the tables too: nothing of the layer stays open
    return 0;
  }

  // The standard symbols are known before the font is set, so that the
  // standard font gets its own spacing.
  for (int s = 0; s < D2_SYM_COUNT; s++) d2_Sym[s] = d2_FindObjID(d2_SymNames[s]);
  d2_SetFont(d2_FindObjID("_FONT"));

  d2_TranspTexture = ts_AddTexture("BLACK", kTextureOptions, 0, 0);
  if (d2_TranspTexture) ts_UploadTexture(d2_TranspTexture);
  if (!d2_TranspTexture || !d2_TranspTexture->device) {
    if (d2_TranspTexture) ts_ReleaseTexture(d2_TranspTexture);
    d2_TranspTexture = nullptr;
    err_Message("d2_Open: Could not init transparency...");
  }

  d2_GfxOpened = 1;
  return 1;
}

void d2_CloseGfx(void) {
  d2_FreeAllObjs();
  if (d2_ScreenSurf) gfx_DeleteSurface(d2_ScreenSurf);
  d2_ScreenSurf = nullptr;
  if (d2_WhiteSurf) gfx_DeleteSurface(d2_WhiteSurf);
  d2_WhiteSurf = nullptr;
  if (d2_TranspTexture) ts_ReleaseTexture(d2_TranspTexture);
  d2_TranspTexture = nullptr;
  FreeExceptionList();
  shp_ReleaseQuadBuffer();
  gfx_FreeRenderToSurface();
  std::memset(d2_Gfx.obj, 0, sizeof d2_Gfx.obj);
  std::memset(d2_Gfx.ptr, 0, sizeof d2_Gfx.ptr);
  d2_Gfx.count = 0;
  d2_Gfx.path[0] = 0;
  d2_Gfx.file_size = 0;
  d2_GfxFolder[0] = 0;
  for (int& s : d2_Sym) s = -1;
  d2_SubImageNr = 0;
  d2_Compression = 0;
  shp_SetCompression(0);
  d2_GfxOpened = 0;
}
