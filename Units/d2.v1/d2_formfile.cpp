// The form file reader: both versions decoded into one record layout, every
// count and reference checked.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "d2_form.h"

namespace {

// Assembles the number from its lowest byte up, whatever the machine's byte order: E8 03 00 00
// gives 1000. The bytes are widened to unsigned first, because shifting a high byte by 24 as int
// could overflow.
int32_t Get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
// The cast restores the sign: FF FF is 65535 before it and -1 after.
int16_t Get16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// Demands a zero within the 64 bytes, so the copied name can be used as a C string; on failure out
// is not touched.
bool GetName(const uint8_t* p, char* out) {
  if (!std::memchr(p, 0, D2_FORM_NAME_LEN)) return false;
  std::memcpy(out, p, D2_FORM_NAME_LEN);
  return true;
}

void Why(char* why, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void Why(char* why, size_t size, const char* fmt, ...) {
  if (!why || !size) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(why, size, fmt, ap);
  va_end(ap);
}

}  // namespace

// Checks the count and the size before any record is read, then decodes record by record. The
// result may be used only after a return of 1, since a later failure leaves the earlier windows
// filled in.
int d2_ParseForm(const uint8_t* data, size_t size, d2_formfile_t* out, char* why, size_t why_size) {
  // Clearing everything leaves the fields of the other version at zero or empty.
  std::memset(out, 0, sizeof *out);
  if (!data || size < 4) {
    Why(why, why_size, "file too short");
    return 0;
  }
  size_t at = 0;
  int version = 1;
  // In version 1 these bytes already belong to the count, whose top byte is 0 for any accepted
  // value, so a '2' here cannot be mistaken.
  if (data[3] == '2') {
    version = 2;
    at = 4;
  }
  if (size < at + 4) {
    Why(why, why_size, "file too short");
    return 0;
  }
  const int32_t count = Get32(data + at);
  at += 4;
  // The window count must fit the form's window list.
  if (count < 0 || count > D2_FORM_WINDOWS) {
    Why(why, why_size, "window count %d outside 0..%d", static_cast<int>(count), D2_FORM_WINDOWS);
    return 0;
  }
  const size_t rec = version == 2 ? D2_FORM_V2_RECORD : D2_FORM_V1_RECORD;
  // Dividing keeps the comparison free of overflow, and bytes after the last record are allowed:
  // two version 2 windows need 8 + 2 * 4124 = 8256 bytes, and one byte less is refused.
  if ((size - at) / rec < static_cast<size_t>(count)) {
    Why(why, why_size, "file too short for %d windows", static_cast<int>(count));
    return 0;
  }
  out->version = version;
  out->count = count;
  for (int i = 0; i < count; i++) {
    const uint8_t* r = data + at + rec * static_cast<size_t>(i);
    d2_formwin_t& w = out->win[i];
    w.x = Get16(r + 0);
    w.y = Get16(r + 2);
    w.w = Get16(r + 4);
    w.h = Get16(r + 6);
    w.flags = Get32(r + 8);
    w.count = Get16(r + 204);
    if (w.count < 0 || w.count > D2_FORM_CONTROLS) {
      Why(why, why_size, "window %d: control count %d outside 0..%d", i, w.count, D2_FORM_CONTROLS);
      return 0;
    }
    // Each property is stored as its own array of 48, so the offsets stay fixed whatever the
    // count, and unused slots are decoded too.
    for (int c = 0; c < D2_FORM_CONTROLS; c++) {
      d2_formctl_t& k = w.ctl[c];
      k.x = Get16(r + 12 + 2 * c);
      k.y = Get16(r + 108 + 2 * c);
      k.kind = Get32(r + 208 + 4 * c);
      k.code = Get32(r + 3472 + 4 * c);
      if (!GetName(r + 400 + D2_FORM_NAME_LEN * c, k.name)) {
        if (c < w.count) {
          Why(why, why_size, "window %d: name of control %d not terminated", i, c);
          return 0;
        }
        k.name[0] = 0;  // a slot past the count is never read
      }
      k.track = version == 2 ? r[3868 + c] : 0;
    }
    if (!GetName(r + 3664, w.title)) {
      Why(why, why_size, "window %d: title label not terminated", i);
      return 0;
    }
    if (version == 2) {
      w.parent = Get32(r + 3792);
      for (int k = 0; k < 4; k++) w.inset[k] = Get16(r + 3860 + 2 * k);
      int32_t bits = Get32(r + 3980);
      // The four bytes are a float's bit pattern, so they are copied, not converted as a number.
      std::memcpy(&w.bg_alpha, &bits, 4);
      if (!GetName(r + 3728, w.font) || !GetName(r + 3796, w.pattern) || !GetName(r + 3916, w.bg_texture) ||
          !GetName(r + 3984, w.border)) {
        Why(why, why_size, "window %d: entry name not terminated", i);
        return 0;
      }
    } else {
      w.font_no = Get16(r + 3728);
      w.parent = Get32(r + 3732);
      w.pattern_no = Get32(r + 3736);
      for (int k = 0; k < 4; k++) w.inset[k] = Get16(r + 3740 + 2 * k);
    }
    // A parent must be a window opened before this one.
    if (w.parent < 0 || w.parent > i) {
      Why(why, why_size, "window %d: parent %d is not an earlier window", i, static_cast<int>(w.parent));
      return 0;
    }
  }
  return 1;
}

