// gfxdump: one line per entry of a graphics catalogue.
//
//   gfxdump FILE.gfx
//
// Each line: index, name, type, flags, data size, width x height; banks add
// their shape count and cell size, sub-images their base entry; unused
// records are left out. Exits with 1 and the reason for a file that is not a
// valid catalogue.
#include <cstdio>
#include <memory>
#include <vector>

#include "d2_gfxfile.h"
#include "err.h"
#include "pl_sys.h"

namespace {
// The reader's messages go to stderr.
int Print(const char* text, const char*, unsigned) {
  std::fprintf(stderr, "gfxdump: %s\n", text);
  return PL_IDOK;
}
void NoExit() {}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gfxdump FILE.gfx\n");
    return 2;
  }
  pl_SetMessageBoxHook(Print);
  err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
  auto dir = std::make_unique<d2_gfxdir_t>();
  int bad = 0;
  if (!d2_ReadGfxDir(argv[1], dir.get())) {
    std::fprintf(stderr, "gfxdump: %s is not a readable graphics catalogue\n", argv[1]);
    err_Close();
    return 1;
  }
  std::printf("%d entries\n", dir->count);
  for (int i = 0; i < dir->count; i++) {
    const fileobj& o = dir->obj[i];
    if (!o.name[0] && !o.size) continue;
    std::printf("%4d %-24s type %2d flags 0x%x size %d %dx%d", i, o.name, o.type, o.flags, o.size, o.w, o.h);
    if (d2_IsSubImage(&o)) {
      std::printf(" sub %d of %d", i - o.base, o.base);
    } else if (o.type < D2_TYPE_RAW && o.size > 0) {
      std::vector<uint8_t> raw;
      d2_bankinfo_t bank;
      if (!d2_ReadObjRaw(dir.get(), i, nullptr, &raw) || !d2_ParseBank(raw.data(), raw.size(), &bank, o.name)) {
        std::printf(" BAD BANK\n");
        bad = 1;
        continue;
      }
      std::printf(" shapes %u cell %ux%u", bank.count, bank.cell_w, bank.cell_h);
    }
    std::printf("\n");
  }
  err_Close();
  if (bad) std::fprintf(stderr, "gfxdump: %s has bad shape banks\n", argv[1]);
  return bad;
}
