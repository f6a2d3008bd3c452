// formdump: prints a form file field by field.
//
//   formdump FILE.form
//
// First the version and the window count, then per window its rectangle,
// flags, parent, title, insets, font, pattern, background and border, and
// one line per control: kind, position, name, code (and, for version 2, the
// slider track byte). Exits with 1 and the reason for a file that is not a
// valid form file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "d2_form.h"

namespace {

const char* KindName(int kind) {
  if (kind >= 0 && kind <= D2_CTL_PICTURE_MAX) return "picture";
  switch (kind) {
    case D2_CTL_INPUT: return "input";
    case D2_CTL_TEXT: return "text";
    case D2_CTL_SLIDER: return "slider";
    default: return "ignored";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: formdump FILE.form\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "formdump: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto form = std::make_unique<d2_formfile_t>();
  char why[256];
  if (!d2_ParseForm(bytes.data(), bytes.size(), form.get(), why, sizeof why)) {
    std::fprintf(stderr, "formdump: %s: %s\n", argv[1], why);
    return 1;
  }
  std::printf("version %d\nwindows %d\n", form->version, form->count);
  for (int i = 0; i < form->count; i++) {
    const d2_formwin_t& w = form->win[i];
    std::printf("window %d\n", i);
    std::printf("  rect %d %d %d %d\n", w.x, w.y, w.w, w.h);
    std::printf("  flags 0x%x\n", static_cast<unsigned>(w.flags));
    std::printf("  parent %d\n", w.parent);
    std::printf("  title \"%s\"\n", w.title);
    std::printf("  insets %d %d %d %d\n", w.inset[0], w.inset[1], w.inset[2], w.inset[3]);
    if (form->version == 2) {
      std::printf("  font \"%s\"\n", w.font);
      std::printf("  pattern \"%s\"\n", w.pattern);
      std::printf("  texture \"%s\"\n", w.bg_texture);
      std::printf("  alpha %g\n", static_cast<double>(w.bg_alpha));
      std::printf("  border \"%s\"\n", w.border);
    } else {
      std::printf("  font %d\n", w.font_no);
      std::printf("  pattern %d\n", w.pattern_no);
    }
    std::printf("  controls %d\n", w.count);
    for (int c = 0; c < w.count; c++) {
      const d2_formctl_t& k = w.ctl[c];
      std::printf("  control %d %s kind %d at %d %d name \"%s\" code 0x%x", c, KindName(k.kind), k.kind, k.x, k.y,
                  k.name, static_cast<unsigned>(k.code));
      if (form->version == 2) std::printf(" track %d", k.track);
      std::printf("\n");
    }
  }
  return 0;
}
