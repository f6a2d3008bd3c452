// The display device: adapters and modes, the stored choice and its dialog,
// device creation, device loss, the line batch, debug text, gamma, colours;
// and the registry functions.
#include "d8_vesa.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "err.h"
#include "m_alloc.h"
#include "pl_registry.h"
#include "pl_sys.h"

// Finds the adapters and modes able to run the program, settles on one pair and runs the device on
// it. dd_EnumAdapters must fill dd_Adapters first; dd_CreateDevice then reads the stored choice,
// shows the dialog while that choice is unusable, and opens the device. The dialog hands its
// result back through the registry, not through memory. After a device loss the order is
// dd_ReleaseResources, dd_ResetDevice, dd_RestoreResources. Lines are collected in one locked
// vertex buffer between dd_BeginLines and dd_EndLines, and dd_LineCount tells whether a batch is
// open.
AdapterInfo* dd_Adapters = nullptr;
uint32_t dd_AdapterCount = 0;
// A copy of the chosen mode, not a pointer into dd_Adapters, so text and colour functions can
// still use it after dd_FreeAdapters.
ModeInfo dd_CurrentMode{};
pl_gfx8_caps dd_Caps{};
int dd_DeviceOpen = 0;
// Kept after creation because dd_ResetDevice passes the same parameters again.
pl_gfx8_present dd_PresentParams{};
unsigned dd_DialogCount = 0;

namespace {

// ---------------------------------------------------------------------------
// Module state

bool dd_D3D = false;           // the Direct3D object
void* dd_Window = nullptr;     // device window, focus window, present target
// Set by dd_CreateDevice before the dialog can open; dd_RunDialog then offers adapters only, since
// the chooser picks the mode.
int dd_ChooserGiven = 0;       // read by the dialog
uint32_t dd_Font = 0;          // debug font
uint32_t dd_LineVB = 0;        // line vertex buffer
uint8_t* dd_LineData = nullptr;  // its locked memory while a batch is open
int dd_LineCount = -1;         // vertices in the open batch, -1 when none is open
// Red, green, blue. These defaults give a straight ramp; the values are kept here so
// dd_RestoreResources can apply them again.
float dd_Brightness[3] = {0, 0, 0}, dd_Contrast[3] = {1, 1, 1}, dd_Gamma[3] = {1, 1, 1};
int dd_ListedAdapter = -1;     // the adapter whose modes the dialog lists
dd_DialogDriver dd_Driver = nullptr;
void* dd_DriverUser = nullptr;

const char* const dd_Texts[3] = {"Zarne - display", "Graphics adapter:", "Display mode:"};
const char* const dd_RegKeyName = "d8_vesa";

// Five 4-byte values. It must agree with dd_LineFVF and with the 16 + 4 bytes that dd_Line copies.
constexpr unsigned dd_LineVertexSize = 20;  // x, y, z, 1/w, colour
constexpr uint32_t dd_LineFVF = PL_FVF_XYZRHW | PL_FVF_DIFFUSE;
constexpr unsigned dd_FontHeight = 13;      // about the stock variable-width font
// The dialog is shown again while the stored choice stays unusable, but not for
// ever: a choice that cannot be stored would otherwise hold the start-up.
constexpr int dd_DialogTries = 3;

struct dd_Format {
  const char* name;
  unsigned bits;
};
// Indexed by format number minus 20, so the order is fixed: entry 3, R5G6B5, is format 23.
const dd_Format dd_Formats[12] = {{"R8G8B8", 24},   {"A8R8G8B8", 32}, {"X8R8G8B8", 32}, {"R5G6B5", 16},
                                  {"X1R5G5B5", 16}, {"A1R5G5B5", 16}, {"A4R4G4B4", 16}, {"R3G3B2", 8},
                                  {"", 0},          {"A8R3G3B2", 16}, {"X4R4G4B4", 16}, {"A2B10G10R10", 32}};

// ---------------------------------------------------------------------------
// Registry keys: a small table of open keys

struct reg_Key {
  bool used;
  int mode;
  std::string path;
};
// A key handed to callers is the slot index plus 1, so valid keys are 1 to 16.
reg_Key reg_Keys[16];

// Null for a key out of range or already closed, which lets the reg_ functions ignore a bad key.
reg_Key* reg_Find(int key) {
  if (key < 1 || key > static_cast<int>(std::size(reg_Keys)) || !reg_Keys[key - 1].used) return nullptr;
  return &reg_Keys[key - 1];
}

// ---------------------------------------------------------------------------
// Adapters

void dd_FreeAdapterRecords() {
  // Each record owns its mode array, so the arrays go before the block that holds the records.
  for (uint32_t i = 0; i < dd_AdapterCount; ++i) m_free(dd_Adapters[i].modes);
  m_free(dd_Adapters);
  dd_Adapters = nullptr;
  dd_AdapterCount = 0;
}

// Closes the gap and keeps the order. With 5 modes and i = 1, three entries move down; for the
// last entry nothing moves. References to entries after i then show their successors.
void dd_RemoveMode(AdapterInfo& a, uint32_t i) {
  std::memmove(&a.modes[i], &a.modes[i + 1], (a.mode_count - i - 1) * sizeof(ModeInfo));
  --a.mode_count;
}

// The record's own array is freed before the move overwrites the pointer to it.
void dd_RemoveAdapter(uint32_t i) {
  m_free(dd_Adapters[i].modes);
  std::memmove(&dd_Adapters[i], &dd_Adapters[i + 1], (dd_AdapterCount - i - 1) * sizeof(AdapterInfo));
  --dd_AdapterCount;
}

// Fills one record: identifier, caps, the modes that pass, sorted.
void dd_ListModes(unsigned a, AdapterInfo& rec, uint32_t min_w, uint32_t min_h, int windowed) {
  // Both fields are set before anything can fail, because the record comes from raw allocated
  // memory and dd_RemoveAdapter later passes modes to m_free.
  rec.mode_count = 0;
  rec.modes = nullptr;
  pl_gfx8_mode desktop{};
  if (pl_gfx8_AdapterIdentifier(a, &rec.id) != PL_GFX8_OK || pl_gfx8_AdapterCaps(a, &rec.caps) != PL_GFX8_OK ||
      pl_gfx8_AdapterDisplayMode(a, &desktop) != PL_GFX8_OK)
    return;  // no modes: the adapter is dropped
  // Format checks use the ordinal from the caps, as does device creation, since a record's place
  // in dd_Adapters can shift when others are removed.
  const unsigned ord = rec.caps.ordinal;
  // Hardware that removes hidden surfaces without a z-buffer needs no depth format; its modes keep
  // depth_format 0 and the device is created without a depth buffer.
  const bool need_depth = !(rec.caps.raster_caps & PL_RASTERCAPS_ZBUFFERLESSHSR);
  const unsigned n = pl_gfx8_ModeCount(a);
  if (n == 0) return;
  rec.modes = static_cast<ModeInfo*>(m_alloc_debug(n * sizeof(ModeInfo), "dd:ModeInfo"));
  if (!rec.modes) return;
  for (unsigned i = 0; i < n; ++i) {
    pl_gfx8_mode m{};
    // A mode that cannot be read leaves no hole, because mode_count advances only on success; it
    // may end below n.
    if (pl_gfx8_EnumMode(a, i, &m) == PL_GFX8_OK) rec.modes[rec.mode_count++] = {m.w, m.h, m.refresh, m.format};
  }
  uint32_t i = 0;
  while (i < rec.mode_count) {
    // The reference stays valid during the duplicate search, because only entries behind i are
    // moved there.
    ModeInfo& m = rec.modes[i];
    // Each size and format once, at its first place, whatever the refresh rate.
    for (uint32_t j = rec.mode_count - 1; j > i; --j)
      if (rec.modes[j].format == m.format && rec.modes[j].width == m.width && rec.modes[j].height == m.height)
        dd_RemoveMode(rec, j);
    // In a window the back buffer must share the desktop's format, so other formats are dropped
    // even when the device type check passes.
    bool keep = m.width >= min_w && m.height >= min_h &&
                pl_gfx8_CheckDeviceType(ord, m.format, m.format, windowed) == PL_GFX8_OK &&
                !(windowed && m.format != desktop.format);
    if (keep) {
      m.depth_format = 0;
      if (need_depth) {
        keep = false;
        // Tried in this order, so the first depth format that both exists for the display format
        // and matches it as a render target is taken. A mode with none of the three is dropped.
        for (uint32_t df : {PL_FMT_D32, PL_FMT_D24X8, PL_FMT_D16}) {
          if (pl_gfx8_CheckFormat(ord, m.format, PL_USAGE_DEPTHSTENCIL, 0, df) == PL_GFX8_OK &&
              pl_gfx8_CheckDepthStencilMatch(ord, m.format, m.format, df) == PL_GFX8_OK) {
            m.depth_format = df;
            keep = true;
            break;
          }
        }
      }
    }
    // After a removal i stays put, since the next mode has moved into its place.
    if (keep)
      ++i;
    else
      dd_RemoveMode(rec, i);
  }
  // Ascending, so modes[0] is the smallest and serves as the fallback in dd_CreateDevice. Formats
  // of equal depth, such as R5G6B5 and X1R5G5B5, keep the order in which they were listed.
  std::stable_sort(rec.modes, rec.modes + rec.mode_count, [](const ModeInfo& x, const ModeInfo& y) {
    if (x.width != y.width) return x.width < y.width;
    if (x.height != y.height) return x.height < y.height;
    return dd_FormatBits(x.format) < dd_FormatBits(y.format);
  });
}

// ---------------------------------------------------------------------------
// The stored choice

bool dd_ReadChoice(int* adapter, ModeInfo* wanted) {
  *adapter = -1;
  *wanted = ModeInfo{};
  const int key = reg_OpenKey(dd_RegKeyName, REG_READ);
  if (key == -1) return false;
  bool mode_ok = false;
  char text[128];
  uint8_t guid[16];
  // The text buffer is used again for the mode below, which is fine because the identifier has
  // already been converted into guid.
  if (reg_ReadString(key, "d8_Guid", text) && dd_TextToGuid(text, guid)) {
    for (uint32_t i = 0; i < dd_AdapterCount; ++i) {
      if (std::memcmp(guid, dd_Adapters[i].id.guid, 16) != 0) continue;
      *adapter = static_cast<int>(i);  // the last match wins
      mode_ok = reg_ReadString(key, "d8_Mode", text) && dd_TextToMode(text, wanted);
    }
  }
  reg_CloseKey(key);
  return *adapter >= 0 && mode_ok;
}

// Nearest to the wanted mode: |format - wanted| + 4 (|w - ww| + |h - wh|); the first wins a tie.
uint32_t dd_NearestMode(const AdapterInfo& a, const ModeInfo& want) {
  // Subtracts the smaller from the larger, since unsigned values would wrap round below zero.
  auto dist = [](uint32_t x, uint32_t y) { return x > y ? static_cast<uint64_t>(x - y) : static_cast<uint64_t>(y - x); };
  uint32_t best = 0;
  uint64_t best_d = UINT64_MAX;
  for (uint32_t i = 0; i < a.mode_count; ++i) {
    const ModeInfo& m = a.modes[i];
    const uint64_t d = dist(m.format, want.format) + 4 * (dist(m.width, want.width) + dist(m.height, want.height));
    if (d < best_d) {
      best_d = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// The dialog

struct dd_Dialog {
  std::vector<std::string> adapters, modes;
  std::vector<const char*> adapter_ptrs, mode_ptrs;
  // Points into dd_Adapters and runs parallel to modes, so the adapters must not be listed again
  // while a dialog runs.
  std::vector<const ModeInfo*> mode_data;
  int adapter_sel = -1, mode_sel = -1;
  bool modes_enabled = true;

  // The view borrows the strings and pointer arrays of this object, so it holds only until the
  // next View or AdapterChanged call. The pointers are collected anew each time because the mode
  // strings may have been replaced.
  dd_DialogView View() {
    adapter_ptrs.clear();
    mode_ptrs.clear();
    for (const std::string& s : adapters) adapter_ptrs.push_back(s.c_str());
    for (const std::string& s : modes) mode_ptrs.push_back(s.c_str());
    return {dd_Texts[0], dd_Texts[1], dd_Texts[2], static_cast<uint32_t>(adapters.size()), adapter_ptrs.data(),
            adapter_sel, static_cast<uint32_t>(modes.size()), mode_ptrs.data(), mode_sel, modes_enabled ? 1 : 0};
  }
  // A notification from the adapter list: the modes of a newly selected adapter.
  void AdapterChanged() {
    // Selecting the listed adapter again changes nothing, so the mode already picked stays
    // selected.
    if (adapter_sel == dd_ListedAdapter || adapter_sel < 0) return;
    dd_ListedAdapter = adapter_sel;
    modes.clear();
    mode_data.clear();
    const AdapterInfo& a = dd_Adapters[adapter_sel];
    for (uint32_t i = 0; i < a.mode_count; ++i) {
      const ModeInfo& m = a.modes[i];
      const char* name = dd_FormatName(m.format);
      char text[96];
      std::snprintf(text, sizeof text, "%i x %i x %i (%s)", static_cast<int>(m.width), static_cast<int>(m.height),
                    static_cast<int>(dd_FormatBits(m.format)), name ? name : "");
      modes.push_back(text);
      mode_data.push_back(&m);
    }
    mode_sel = modes.empty() ? -1 : 0;
  }
};

// An SDL driver without a screen decides first, even if a display is set. Otherwise a display
// variable that is unset or empty counts as no display.
bool dd_Headless() {
  const char* drv = std::getenv("SDL_VIDEODRIVER");
  if (drv && (std::strcmp(drv, "offscreen") == 0 || std::strcmp(drv, "dummy") == 0)) return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(w && *w);
}

// The built-in driver: confirms at once without a display, else offers one
// choice after the other in a Yes/No box until one is taken.
dd_DialogAction dd_BoxDriver(const dd_DialogView* v, void*) {
  if (dd_Headless()) return {DD_DIALOG_OK, 0};
  std::string text = std::string(v->adapter_label) + "\n" + v->adapters[v->adapter_sel] + "\n\n" + v->mode_label +
                     "\n" + (v->mode_sel >= 0 ? v->modes[v->mode_sel] : "-") +
                     "\n\nYes: use this choice.  No: the next one.";
  // Any answer other than No accepts the choice, so a box that fails or is closed cannot keep the
  // loop going.
  if (pl_MessageBox(nullptr, text.c_str(), v->title, PL_MB_YESNO | PL_MB_ICONQUESTION) != PL_IDNO)
    return {DD_DIALOG_OK, 0};
  if (v->modes_enabled && v->mode_sel + 1 < static_cast<int>(v->mode_count)) return {DD_DIALOG_MODE, v->mode_sel + 1};
  // Wraps round: with three adapters, index 2 is followed by 0.
  return {DD_DIALOG_ADAPTER, (v->adapter_sel + 1) % static_cast<int>(v->adapter_count)};
}

void dd_RunDialog(void* owner) {
  (void)owner;  // boxes are shown without a parent
  dd_Dialog d;
  // The mode list starts empty at every opening, so it is always filled for
  // the first adapter (a listed index kept from an earlier opening would leave it empty).
  dd_ListedAdapter = -1;
  for (uint32_t i = 0; i < dd_AdapterCount; ++i) {
    const AdapterInfo& a = dd_Adapters[i];
    const uint64_t v = a.id.version;
    char text[1100];
    // The version packs four 16-bit parts, highest first: 0x0006000E000A1A2B is shown as
    // 6.14.10.6699.
    std::snprintf(text, sizeof text, "%s (%s %i.%i.%i.%i)", a.id.desc, a.id.driver, static_cast<int>((v >> 48) & 0xFFFF),
                  static_cast<int>((v >> 32) & 0xFFFF), static_cast<int>((v >> 16) & 0xFFFF), static_cast<int>(v & 0xFFFF));
    d.adapters.push_back(text);
  }
  d.adapter_sel = 0;
  bool close = false;
  if (dd_ChooserGiven) {
    d.modes_enabled = false;
    // With a chooser and a single adapter there is nothing to ask; the loop is skipped, but the
    // selection is still stored below.
    close = dd_AdapterCount < 2;
  }
  d.AdapterChanged();  // the adapter list's notification as it takes the focus
  const dd_DialogDriver driver = dd_Driver ? dd_Driver : dd_BoxDriver;
  // The step limit ends a driver that never confirms. The selections reached by then are stored
  // just as after an OK, and answers with an index out of range are ignored.
  for (int step = 0; !close && step < 1000; ++step) {
    const dd_DialogView view = d.View();
    const dd_DialogAction act = driver(&view, dd_Driver ? dd_DriverUser : nullptr);
    if (act.what == DD_DIALOG_ADAPTER && act.index >= 0 && act.index < static_cast<int>(d.adapters.size())) {
      d.adapter_sel = act.index;
      d.AdapterChanged();
    } else if (act.what == DD_DIALOG_MODE && d.modes_enabled && act.index >= 0 &&
               act.index < static_cast<int>(d.modes.size())) {
      d.mode_sel = act.index;
    } else if (act.what == DD_DIALOG_OK) {
      close = true;
    }
  }
  // Closing stores the selections.
  const int key = reg_OpenKey(dd_RegKeyName, REG_WRITE);
  if (key == -1) return;
  char text[64];
  if (d.adapter_sel >= 0) {
    dd_GuidToText(dd_Adapters[d.adapter_sel].id.guid, text);
    reg_WriteString(key, "d8_Guid", text);
  }
  if (d.mode_sel >= 0) {
    const ModeInfo& m = *d.mode_data[d.mode_sel];
    // Width, height, format and depth format, for example 800x600x22x0. dd_TextToMode reads the
    // same layout; the refresh rate is not stored.
    std::snprintf(text, sizeof text, "%ux%ux%ux%u", m.width, m.height, m.format, m.depth_format);
    reg_WriteString(key, "d8_Mode", text);
  }
  reg_CloseKey(key);
}

// ---------------------------------------------------------------------------
// Device

bool dd_TryCreate(unsigned ordinal, uint32_t flags, bool repeat, uint32_t asked) {
  // Set again for every attempt, so a count changed by an earlier failed call does not carry over
  // into the next set of flags.
  dd_PresentParams.bb_count = asked;
  if (pl_gfx8_CreateDevice(ordinal, dd_Window, flags, &dd_PresentParams) == PL_GFX8_OK) return true;
  // Once more with the parameters as the failed call left them.
  return repeat && pl_gfx8_CreateDevice(ordinal, dd_Window, flags, &dd_PresentParams) == PL_GFX8_OK;
}

void dd_ApplyGamma() {
  // Before a device exists the values are merely remembered; dd_RestoreResources applies them once
  // it is open.
  if (!dd_DeviceOpen) return;
  uint16_t ramp[3][256];
  for (int i = 0; i < 256; ++i) {
    // The factor is 1/255, mapping 0..255 to 0..1. With the default settings entry 128 gives about
    // 0.502, a ramp value of about 32896.
    const float x = static_cast<float>(i) * 0.003921569f;
    for (int c = 0; c < 3; ++c) {
      float v = std::pow(dd_Contrast[c] * x, 1.0f / dd_Gamma[c]) + dd_Brightness[c];
      // A negative base or a zero gamma gives no number: it counts as 0, so the
      // conversion below never meets a NaN.
      if (!(v > 0.0f)) v = 0.0f;
      // Keeps the product within 16 bits; brightness or contrast can push the value above 1.
      if (v > 1.0f) v = 1.0f;
      ramp[c][i] = static_cast<uint16_t>(v * 65535.0f);
    }
  }
  pl_gfx8_SetGammaRamp(ramp[0], ramp[1], ramp[2]);
}

// Unlocks without drawing, and does nothing to the buffer when no batch is open. It needs
// dd_LineVB, so it must run before the buffer is released.
void dd_CloseBatch() {
  if (dd_LineCount >= 0 && dd_LineVB) pl_gfx8_Unlock(dd_LineVB);
  dd_LineData = nullptr;
  dd_LineCount = -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registry functions

int reg_OpenKey(const char* name, int mode) {
  // Returns a key from 1 to 16, or -1 for bad arguments, a missing key in read mode, no registry
  // file in write mode, or a full table. Every key must be closed, or its slot stays taken.
  if (!name || (mode != REG_READ && mode != REG_WRITE)) return -1;
  char path[512];
  std::snprintf(path, sizeof path, "%s%s", "Software\\Ostrel Entertainment\\", name);
  if (mode == REG_READ && !pl_RegKeyExists(path)) return -1;
  char file[512];
  // Only the success of the call matters here; the file name itself is not used.
  if (mode == REG_WRITE && !pl_RegistryFile(file, sizeof file)) return -1;
  for (size_t i = 0; i < std::size(reg_Keys); ++i) {
    if (reg_Keys[i].used) continue;
    reg_Keys[i] = {true, mode, path};
    return static_cast<int>(i) + 1;
  }
  return -1;
}

void reg_CloseKey(int key) {
  // The default record has used = false, which frees the slot; closing a key twice is therefore
  // harmless until the slot is given out again.
  if (reg_Key* k = reg_Find(key)) *k = reg_Key{};
}

int reg_ReadString(int key, const char* value, char* buffer) {
  reg_Key* k = reg_Find(key);
  // The caller's buffer must hold 128 bytes. It is written only on success, and only keys opened
  // with REG_READ can be read.
  if (!k || k->mode != REG_READ || !value || !buffer) return 0;
  char text[128];
  const int n = pl_RegGetString(k->path.c_str(), value, text, sizeof text);
  if (n < 0 || n >= static_cast<int>(sizeof text)) return 0;  // missing, or too long for the buffer
  // n leaves out the terminator, so one more byte is copied; the longest accepted text has 127
  // characters.
  std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
  return 1;
}

void reg_WriteString(int key, const char* value, const char* text) {
  reg_Key* k = reg_Find(key);
  if (!k || k->mode != REG_WRITE || !value || !text) return;
  pl_RegSetString(k->path.c_str(), value, text);
}

// ---------------------------------------------------------------------------
// Formats and the stored choice's texts

const char* dd_FormatName(uint32_t format) {
  return format >= 20 && format <= 31 ? dd_Formats[format - 20].name : nullptr;
}

unsigned dd_FormatBits(uint32_t format) { return format >= 20 && format <= 31 ? dd_Formats[format - 20].bits : 0; }

void dd_GuidToText(const uint8_t g[16], char out[40]) {
  // The first three groups are little-endian: bytes 78 56 34 12 print as 12345678. The cast keeps
  // a top byte of 128 or more from shifting into the sign bit of an int. The text takes 35
  // characters and a terminator.
  const unsigned d1 = g[0] | g[1] << 8 | g[2] << 16 | static_cast<unsigned>(g[3]) << 24;
  std::snprintf(out, 40, "%08x-%04x-%04x-%02x%02x%02x%02x%02x%02x%02x%02x", d1, g[4] | g[5] << 8, g[6] | g[7] << 8, g[8],
                g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

bool dd_TextToGuid(const char* text, uint8_t guid[16]) {
  if (!text) return false;
  unsigned v[11];
  // All 11 groups must convert; otherwise guid is left untouched.
  if (std::sscanf(text, "%08x-%04x-%04x-%02x%02x%02x%02x%02x%02x%02x%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                  &v[6], &v[7], &v[8], &v[9], &v[10]) != 11)
    return false;
  for (int i = 0; i < 4; ++i) guid[i] = static_cast<uint8_t>(v[0] >> (8 * i));
  guid[4] = static_cast<uint8_t>(v[1]);
  guid[5] = static_cast<uint8_t>(v[1] >> 8);
  guid[6] = static_cast<uint8_t>(v[2]);
  guid[7] = static_cast<uint8_t>(v[2] >> 8);
  for (int i = 0; i < 8; ++i) guid[8 + i] = static_cast<uint8_t>(v[3 + i]);
  return true;
}

bool dd_TextToMode(const char* text, ModeInfo* mode) {
  if (!text || !mode) return false;
  mode->depth_format = 0;
  // On failure the numbers read before the bad place stay in *mode, so the caller must check the
  // result.
  return std::sscanf(text, "%ux%ux%ux%u", &mode->width, &mode->height, &mode->format, &mode->depth_format) == 4;
}

void dd_SetDialogDriver(dd_DialogDriver driver, void* user) {
  // A null driver brings back the built-in dd_BoxDriver. The user pointer is passed on as it is
  // and must stay usable while the driver is set.
  dd_Driver = driver;
  dd_DriverUser = user;
}

// ---------------------------------------------------------------------------
// Display device

uint32_t dd_EnumAdapters(uint32_t min_width, uint32_t min_height, int windowed) {
  // Initialised once and kept until dd_Close, so listing again is cheap to repeat.
  if (!dd_D3D) {
    if (pl_gfx8_Init() != PL_GFX8_OK) return 0;
    dd_D3D = true;
  }
  // The old records go first, which invalidates every pointer into dd_Adapters; a failure below
  // leaves an empty list and returns 0.
  dd_FreeAdapterRecords();
  const unsigned n = pl_gfx8_AdapterCount();
  if (n == 0) return 0;
  dd_Adapters = static_cast<AdapterInfo*>(m_alloc_debug(n * sizeof(AdapterInfo), "dd:AdapterInfo"));
  if (!dd_Adapters) return 0;
  dd_AdapterCount = n;
  for (unsigned a = 0; a < n; ++a) dd_ListModes(a, dd_Adapters[a], min_width, min_height, windowed);
  // Runs backwards so that a removal moves only records already checked. The mode count is tested
  // before the caps, which may not have been filled if the adapter's queries failed.
  for (uint32_t i = dd_AdapterCount; i-- > 0;) {
    const AdapterInfo& a = dd_Adapters[i];
    if (a.mode_count == 0 || (windowed && !(a.caps.caps2 & PL_CAPS2_CANRENDERWINDOWED))) dd_RemoveAdapter(i);
  }
  return dd_AdapterCount;
}

bool dd_CreateDevice(void* window, dd_Chooser chooser, int windowed, int second_back_buffer) {
  dd_Window = window;
  // Without a list nothing can be created, and the result just tells whether a device is already
  // open.
  if (!dd_D3D || dd_AdapterCount == 0) return dd_DeviceOpen != 0;
  dd_ChooserGiven = chooser != nullptr;
  int adapter = -1;
  ModeInfo wanted{};
  bool ok = dd_ReadChoice(&adapter, &wanted);
  for (int tries = 0; !ok && tries < dd_DialogTries; ++tries) {
    // The dialog returns no choice itself, so the registry is read again after it.
    if (!dd_ShowDeviceDialog(0, window)) break;
    ok = dd_ReadChoice(&adapter, &wanted);
  }
  // Nothing usable was stored, even after the dialogs: take the first adapter and its smallest
  // mode. Both exist, because each listed adapter has at least one mode.
  if (adapter < 0) {
    adapter = 0;
    wanted = dd_Adapters[0].modes[0];
  }
  const AdapterInfo& a = dd_Adapters[adapter];
  uint32_t index;
  if (chooser) {
    const int c = chooser(a.mode_count, a.modes);
    // An index out of range, such as -1, calls the creation off before any device call.
    if (c < 0 || static_cast<uint32_t>(c) >= a.mode_count) return false;
    index = static_cast<uint32_t>(c);
  } else {
    index = dd_NearestMode(a, wanted);
  }
  const ModeInfo mode = a.modes[index];
  const uint32_t asked = second_back_buffer ? 2 : 1;
  const bool repeat = second_back_buffer != 0;
  dd_PresentParams = {mode.width, mode.height, mode.format, asked, windowed ? 1u : 0u, mode.depth_format != 0 ? 1u : 0u,
                      mode.depth_format};
  const unsigned ord = a.caps.ordinal;
  // Hardware vertex processing is tried only with at least 8 lights and both directional and
  // positional light support.
  const bool hw = a.caps.max_lights >= 8 && (a.caps.vertex_processing_caps & PL_VTXPCAPS_DIRECTIONALLIGHTS) &&
                  (a.caps.vertex_processing_caps & PL_VTXPCAPS_POSITIONALLIGHTS);
  // From fastest to most widely supported: pure hardware, hardware, then software. With a second
  // back buffer each step may call twice, so up to six calls are made before giving up.
  bool made = hw && (dd_TryCreate(ord, PL_CREATE_HARDWARE_VP | PL_CREATE_PUREDEVICE, repeat, asked) ||
                     dd_TryCreate(ord, PL_CREATE_HARDWARE_VP, repeat, asked));
  if (!made) made = dd_TryCreate(ord, PL_CREATE_SOFTWARE_VP, repeat, asked);
  if (!made) return false;
  dd_Caps = a.caps;
  // Takes effect only after software creation, as the hardware path already requires 8; readers of
  // dd_Caps can count on at least 8 lights.
  if (dd_Caps.max_lights < 8) dd_Caps.max_lights = 8;
  dd_CurrentMode = mode;
  // Must be set before dd_RestoreResources, which returns at once while no device is open.
  dd_DeviceOpen = 1;
  dd_RestoreResources();
  return true;
}

void dd_FreeAdapters(void) { dd_FreeAdapterRecords(); }

bool dd_ShowDeviceDialog(int ignored, void* owner) {
  (void)ignored;
  if (dd_AdapterCount == 0) return false;
  ++dd_DialogCount;
  dd_RunDialog(owner);
  // True means that the dialog ran, not that a choice was stored.
  return true;
}

void dd_Close(void) {
  // Buffer and font are released while the device still exists, then the device, then Direct3D.
  // The adapter records stay until dd_FreeAdapters or the next listing.
  dd_ReleaseResources();
  if (dd_Font) pl_gfx8_Release(dd_Font);
  dd_Font = 0;
  if (dd_DeviceOpen) pl_gfx8_DestroyDevice();
  dd_DeviceOpen = 0;
  if (dd_D3D) pl_gfx8_Shutdown();
  dd_D3D = false;
}

void dd_ReleaseResources(void) {
  // The font object survives a reset and is only notified, whereas the line buffer lies in the
  // default pool and must be gone before Direct3D can reset the device.
  if (dd_Font) pl_gfx8_OnLostDevice(dd_Font);
  // An open batch ends here: its memory goes with the buffer.
  dd_CloseBatch();
  if (dd_LineVB) pl_gfx8_Release(dd_LineVB);
  dd_LineVB = 0;
}

void dd_RestoreResources(void) {
  if (!dd_DeviceOpen) return;
  // The first call, from dd_CreateDevice, creates the font; calls after a reset find it and only
  // tell it that the device is back.
  if (!dd_Font)
    dd_Font = pl_gfx8_CreateFont(PL_GFX8_SANS_FONT, dd_FontHeight);
  else
    pl_gfx8_OnResetDevice(dd_Font);
  dd_CloseBatch();
  // Frees a buffer that is still there, so calling this without a release beforehand leaks
  // nothing.
  if (dd_LineVB) pl_gfx8_Release(dd_LineVB);
  dd_LineVB = pl_gfx8_CreateVertexBuffer(2 * dd_MAX_LINES * dd_LineVertexSize, PL_USAGE_WRITEONLY | PL_USAGE_DYNAMIC,
                                         dd_LineFVF, PL_POOL_DEFAULT);
  dd_ApplyGamma();
}

// Does the bare reset; the caller must run dd_ReleaseResources before it and dd_RestoreResources
// after it.
bool dd_ResetDevice(void) { return dd_DeviceOpen && pl_gfx8_Reset(&dd_PresentParams) == PL_GFX8_OK; }

int dd_TestCooperativeLevel(void) { return dd_DeviceOpen ? pl_gfx8_TestCooperativeLevel() : PL_GFX8_FAIL; }

void dd_Present(void) {
  if (dd_DeviceOpen) pl_gfx8_Present();
}

void dd_PrintText(int x, int y, const char* text, int red, int green, int blue) {
  if (!dd_Font || !text) return;
  // Beginning fails when the caller already has a scene open. The text then joins that scene, and
  // ending it is left to the caller.
  const bool scene = pl_gfx8_BeginScene() == PL_GFX8_OK;
  const pl_gfx8_rect r{x, y, static_cast<int32_t>(dd_CurrentMode.width) - 1,
                       static_cast<int32_t>(dd_CurrentMode.height) - 1};
  // Components are cut to their low 8 bits, not clamped, so 256 counts as 0. Alpha is always full.
  const uint32_t colour = 0xFF000000u | static_cast<uint32_t>(red & 255) << 16 | static_cast<uint32_t>(green & 255) << 8 |
                          static_cast<uint32_t>(blue & 255);
  pl_gfx8_DrawText(dd_Font, text, &r, colour);
  if (scene) pl_gfx8_EndScene();
}

void dd_BeginLines(void) {
  // The unfinished batch is reported and dropped, and its lines are not drawn.
  if (dd_LineCount != -1) err_Message("Missing dd_EndLines!");
  dd_CloseBatch();
  // The batch counts as open even if the lock below fails, so dd_Line and dd_EndLines raise no
  // false messages; the lines are then counted but not stored.
  dd_LineCount = 0;
  dd_LineData = dd_LineVB ? static_cast<uint8_t*>(pl_gfx8_Lock(dd_LineVB, 0, 0, PL_LOCK_DISCARD)) : nullptr;
}

void dd_Line(int x1, int y1, int x2, int y2, uint32_t colour) {
  if (dd_LineCount == -1) {
    err_Message("dd_Line called w/o dd_BeginLines!");
    return;
  }
  // The count is in vertices and grows by two, so it stays even and the check leaves room for a
  // whole line.
  if (dd_LineCount >= static_cast<int>(2 * dd_MAX_LINES)) {
    err_Message("Too many lines in dd_Line(): Increase dd_MAX_LINES in d8_vesa!");
    return;
  }
  if (dd_LineData) {
    // Screen coordinates that are already transformed: depth 0 and 1/w = 1.
    const float v[2][4] = {{static_cast<float>(x1), static_cast<float>(y1), 0.0f, 1.0f},
                           {static_cast<float>(x2), static_cast<float>(y2), 0.0f, 1.0f}};
    for (int i = 0; i < 2; ++i) {
      // The third line starts at vertex 4, which is byte 80.
      uint8_t* p = dd_LineData + static_cast<size_t>(dd_LineCount + i) * dd_LineVertexSize;
      std::memcpy(p, v[i], 16);
      std::memcpy(p + 16, &colour, 4);
    }
  }
  dd_LineCount += 2;
}

void dd_EndLines(void) {
  if (dd_LineCount == -1) {
    err_Message("dd_EndLines called w/o dd_BeginLines!");
    return;
  }
  // Both values are saved first because dd_CloseBatch clears them, and the buffer must be unlocked
  // before it is drawn from.
  const int count = dd_LineCount;
  const bool filled = dd_LineData != nullptr;
  dd_CloseBatch();
  if (count < 2 || !filled) return;
  const bool scene = pl_gfx8_BeginScene() == PL_GFX8_OK;
  pl_gfx8_SetVertexShader(dd_LineFVF);
  pl_gfx8_SetStreamSource(0, dd_LineVB, dd_LineVertexSize);
  // Depth testing stays off afterwards, so code that draws 3D next must switch it on itself.
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, PL_ZB_FALSE);  // left so
  pl_gfx8_DrawPrimitive(PL_PT_LINELIST, 0, static_cast<unsigned>(count / 2));
  if (scene) pl_gfx8_EndScene();
}

void dd_SetGamma(const float brightness[3], const float contrast[3], const float gamma[3]) {
  // With any array missing, none of the settings change.
  if (!brightness || !contrast || !gamma) return;
  for (int c = 0; c < 3; ++c) {
    dd_Brightness[c] = brightness[c];
    dd_Contrast[c] = contrast[c];
    dd_Gamma[c] = gamma[c];
  }
  dd_ApplyGamma();
}

int32_t dd_MakeColor(int red, int green, int blue) {
  const uint32_t r = static_cast<uint32_t>(red) & 255, g = static_cast<uint32_t>(green) & 255,
                 b = static_cast<uint32_t>(blue) & 255;
  // The low bits of each component are dropped to fit the format: (255, 128, 0) in R5G6B5 becomes
  // 31 << 11 | 32 << 5 = 0xFC00. Display formats not listed give -1.
  switch (dd_CurrentMode.format) {
    case PL_FMT_R5G6B5: return static_cast<int32_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    case PL_FMT_X1R5G5B5: return static_cast<int32_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
    case PL_FMT_A8R8G8B8: return static_cast<int32_t>(0xFF000000u | r << 16 | g << 8 | b);
    case PL_FMT_X8R8G8B8: return static_cast<int32_t>(r << 16 | g << 8 | b);
    default: return -1;
  }
}

// The inverse of dd_MakeColor for the current display format.
void dd_SplitColor(uint32_t pixel, int* red, int* green, int* blue) {
  // The dropped low bits come back as 0: 0xFC00 in R5G6B5 gives (248, 128, 0), not 255 for red.
  // The casts to 8 bits cut off the neighbouring components. For other formats the outputs keep
  // their old values, so callers should set them first.
  if (!red || !green || !blue) return;
  switch (dd_CurrentMode.format) {
    case PL_FMT_R5G6B5:
      *red = static_cast<uint8_t>((pixel >> 11) << 3);
      *green = static_cast<uint8_t>((pixel >> 5) << 2);
      *blue = static_cast<uint8_t>(pixel << 3);
      break;
    case PL_FMT_X1R5G5B5:
      *red = static_cast<uint8_t>((pixel >> 10) << 3);
      *green = static_cast<uint8_t>((pixel >> 5) << 3);
      *blue = static_cast<uint8_t>(pixel << 3);
      break;
    case PL_FMT_A8R8G8B8:
    case PL_FMT_X8R8G8B8:
      *red = static_cast<uint8_t>(pixel >> 16);
      *green = static_cast<uint8_t>(pixel >> 8);
      *blue = static_cast<uint8_t>(pixel);
      break;
    default: break;
  }
}
