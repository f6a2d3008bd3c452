// Window texts with markup: the input gives a window's flags and size, its
// inline slots and its text. On the offscreen device, opened once with the
// sample catalogue, the text is laid out and drawn a few times, in a plain
// window and in a fitted child window, and the same bytes go through the
// wrapping text box. The window's text must stay terminated inside its
// buffer and its object list inside its limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_draw.h"
#include "d2_gfxfile.h"
#include "d2_text.h"
#include "d8_vesa.h"
#include "fuzz_support.h"
#include "pl_window.h"
#include "shp.h"

#ifndef ZT_GAMEDATA
#define ZT_GAMEDATA "gamedata"
#endif

namespace {

bool Layer() {
  static const bool ok = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    bool made = pl_WindowCreate("fuzz_markup", 800, 600, 0) == 1 && dd_EnumAdapters(800, 600, 1) > 0;
    made = made && dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0);
    dd_FreeAdapters();
    made = made && d2_Open(pl_WindowHandle(), 800, 600, ZT_GAMEDATA "/game/", "zarne.gfx") == 1;
    if (!made) std::fprintf(stderr, "fuzz_markup: no display device or catalogue; nothing is run\n");
    return made;
  }();
  return ok;
}

// Slot values worth trying: none, pictures, buttons, text ids, references
// made now, unknown references and junk.
intptr_t SlotValue(uint8_t b, const intptr_t* refs) {
  static const intptr_t fixed[] = {-1, 17, 1210, 55, 56, 2008, 1363, 0, 5, 18431, 18432, 18432 + 999999,
                                   -2, -999, 1 << 20, intptr_t{1} << 40, 66, 1, 9, 127};
  constexpr int nfixed = sizeof fixed / sizeof fixed[0];
  if (b < 2 * nfixed) return fixed[b % nfixed];
  if (b < 240) return refs[b % 4];
  return static_cast<intptr_t>(b) - 300;
}

void Check(const d2_t* w) {
  if (!w) return;
  if (strnlen(w->txt, D2_WIN_TEXT) >= static_cast<size_t>(D2_WIN_TEXT)) __builtin_trap();
  if (w->objcount < 0 || w->objcount > D2_WIN_OBJECTS) __builtin_trap();
}

void RunText(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const uint8_t mode = data[0];
  int flags = D2W_TEXT;
  if (mode & 0x01) flags |= D2W_MARKER;
  if (mode & 0x02) flags |= D2W_ARROWS;
  if (mode & 0x04) flags |= D2W_WIDEN;
  if (mode & 0x08) flags |= D2W_FIT;
  const bool child = mode & 0x10;
  const int width = 8 + data[1] * 3;
  const int height = 8 + data[2] * 2;
  const int nslots = data[3] % 40;
  data += 4;
  size -= 4;

  const intptr_t refs[4] = {d2_MakeTextRef("Hansa"), d2_MakeTextRef(""), d2_MakeTextRef("%ia[x] $N %m"),
                            d2_MakeTextRef(std::string(300, 'w').c_str())};
  intptr_t slots[D2_INLINE_SLOTS];
  for (int i = 0; i < D2_INLINE_SLOTS; ++i) slots[i] = -1;
  for (int i = 0; i < nslots && size > 0; ++i, ++data, --size) slots[i] = SlotValue(*data, refs);

  std::string text(reinterpret_cast<const char*>(data), std::min(size, static_cast<size_t>(D2_WIN_TEXT - 1)));
  text = text.substr(0, std::strlen(text.c_str()));

  int parent = -1;
  int n;
  if (child) {
    parent = d2_OpenWindow(40, 300, 600, 280, 0);
    n = d2_OpenWindowInWin(10, 20, width, height, flags, parent);
  } else {
    n = d2_OpenWindow(100, 200, width, height, flags);
  }
  d2_t* w = d2_GetWin(n);
  if (w && w->txt) {
    std::memcpy(w->inl, slots, sizeof slots);
    std::memcpy(w->txt, text.c_str(), text.size() + 1);
    for (int run = 0; run < 3; ++run) {
      d2_LayoutPass = run == 0 ? 1 : 0;
      shp_SetClip(0, 0, 800, 600);
      d2_RenderWindowText(run == 0 ? nullptr : d2_ScreenSurf, w);
      d2_LayoutPass = 0;
      Check(w);
      shp_QuadCount = 0;
    }
    // The flusher on its own with what is left in the word list.
    d2_FlushTextLine(0, 0, d2_ScreenSurf, w, 0, D2_ALIGN_JUSTIFY, w->x, w->x + w->w);
    d2_EqualizeButtons(w);
    Check(w);
  }
  if (parent >= 0)
    d2_CloseWindow(parent);
  else if (n >= 0)
    d2_CloseWindow(n);

  // The text box, measured and drawn.
  for (int f : {0, int{D2T_CENTER}, D2T_RIGHT | D2T_BOX, D2T_BOX_ONSCREEN | D2T_COLOR}) {
    shp_SetClip(0, 0, 800, 600);
    d2_DrawTextBox(600, 500, width, height, nullptr, text.c_str(), f);
    d2_DrawTextBox(600, 500, width, height, d2_ScreenSurf, text.c_str(), f);
    shp_QuadCount = 0;
  }
}

const char* const kSeeds[] = {
    "\x05\x40\x40\x06\x00\x01\x02\x03\x04\x05%B Tuch %ia[Gut] %A Salz~handel %ii %ic %it[Los] %m %3mt %l %t $N Ende",
    "\x0e\x10\x80\x04\x28\x29\x2a\x2b%Z $[Titel$] %1F %2FF rot %9FF %2T tab %3> rein %2< raus %C neu %M %%5",
    "\x11\x20\x20\x00 %R rechts %L links $Y halb %9A %0A %ia[offen %in[ %it[",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (fz_Start(), true);
  (void)started;
  if (!Layer()) return 0;
  static const bool seeded = [] {
    for (const char* s : kSeeds) RunText(reinterpret_cast<const uint8_t*>(s), std::strlen(s));
    return true;
  }();
  (void)seeded;
  RunText(data, size);
  return 0;
}
