// Form files: the input as a whole form file, and the same bytes with zeros
// after them up to the size their window count asks for (so short inputs
// still reach every field of the records). A decoded file must keep every
// count, parent and name inside its limits.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "d2_form.h"
#include "fuzz_support.h"

static void Check(const uint8_t* data, size_t size) {
  static auto file = std::make_unique<d2_formfile_t>();
  char why[200];
  if (!d2_ParseForm(data, size, file.get(), why, sizeof why)) {
    if (std::memchr(why, 0, sizeof why) == nullptr) __builtin_trap();
    return;
  }
  if (file->version != 1 && file->version != 2) __builtin_trap();
  if (file->count < 0 || file->count > D2_FORM_WINDOWS) __builtin_trap();
  for (int i = 0; i < file->count; i++) {
    const d2_formwin_t& w = file->win[i];
    if (w.count < 0 || w.count > D2_FORM_CONTROLS) __builtin_trap();
    if (w.parent < 0 || w.parent > i) __builtin_trap();
    const char* names[] = {w.title, w.font, w.pattern, w.bg_texture, w.border};
    for (const char* n : names)
      if (std::strlen(n) >= D2_FORM_NAME_LEN) __builtin_trap();
    for (int c = 0; c < w.count; c++)
      if (std::strlen(w.ctl[c].name) >= D2_FORM_NAME_LEN) __builtin_trap();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  if (size < 8) return 0;
  const bool v2 = data[3] == '2';
  const size_t at = v2 ? 4 : 0;
  const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
                                             static_cast<uint32_t>(data[at + 2]) << 16 |
                                             static_cast<uint32_t>(data[at + 3]) << 24);
  if (count < 1 || count > 4) return 0;  // keeps the padded inputs small
  const size_t need = at + 4 + static_cast<size_t>(count) * (v2 ? D2_FORM_V2_RECORD : D2_FORM_V1_RECORD);
  if (need <= size) return 0;
  std::vector<uint8_t> padded(data, data + size);
  padded.resize(need, 0);
  Check(padded.data(), padded.size());
  return 0;
}
