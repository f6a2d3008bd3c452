// The graphics catalogue file: directory, raw entry data, shape-bank data.
#include "d2_gfxfile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "err.h"
#include "pl_file.h"

// Reads a graphics catalogue in steps that build on each other. d2_ReadGfxDir decodes the records
// into a temporary array, checks them, and fills the directory only when all have passed, so the
// index functions and the data readers can rely on sound offsets and base links. A picture is
// reached by applying the resolution variant, then going from a sub-image to its base, then
// reading that entry's bytes from the reopened file. d2_ParseBank checks those bytes and notes
// where the shapes lie, and d2_DecodeShapePixels turns one noted shape into pixels.
d2_gfxdir_t d2_Gfx;

namespace {

// Builds the value from single bytes, low byte first, so neither alignment nor the byte order of
// the machine matters. The bytes are widened to unsigned before the shift, as a top byte of 0x80
// or more would otherwise be shifted into the sign of an int. FF FF FF FF gives -1.
int32_t Get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

fileobj DecodeRecord(const uint8_t* p) {
  fileobj o{};
  // Copied whole, without looking for the end of the string; CheckRecord refuses a name that has
  // no zero in its 48 bytes.
  std::memcpy(o.name, p, D2_OBJ_NAME_LEN);
  o.offset = Get32(p + 48);
  o.size = Get32(p + 56);
  o.type = Get32(p + 60);
  o.flags = Get32(p + 68);
  o.base = Get32(p + 76);
  o.w = static_cast<int16_t>(Get16(p + 80));
  o.h = static_cast<int16_t>(Get16(p + 82));
  // data, refcount and lastuse are in-memory state: whatever the file holds
  // there is dropped.
  return o;
}

// Checks record i of a directory of count records read from a file of
// file_size bytes; the message of what is wrong, or null.
const char* CheckRecord(const fileobj* all, int i, int count, int64_t file_size) {
  const fileobj& o = all[i];
  if (std::memchr(o.name, 0, D2_OBJ_NAME_LEN) == nullptr) return "name not terminated";
  if (o.offset < 0 || o.size < 0) return "negative data offset or size";
  if (d2_IsSubImage(&o)) {
    // The picture is shape (i - base) of the base entry's bank.
    if (o.base < 0 || o.base >= i) return "bad base entry";
    // The base lies before the sub-image and is no sub-image itself, so one step reaches the data
    // and no chain or loop can arise.
    const fileobj& b = all[o.base];
    if (b.type >= D2_TYPE_RAW || d2_IsSubImage(&b)) return "base entry is not a shape bank";
  } else if (o.size > 0) {
    // First byte after the records: with 2 records 4 + 84 * 2 = 172. Data starting earlier would
    // overlap the directory.
    const int64_t dir_end = 4 + static_cast<int64_t>(D2_FILEOBJ_SIZE) * count;
    // The sum is taken in 64 bits, since offset and size can each be close to the 32-bit limit.
    if (o.offset < dir_end || static_cast<int64_t>(o.offset) + o.size > file_size)
      return "data outside the file";
  }
  // The variants sit at i + 1 and i + 2, and both must exist: with 10 records, entry 7 passes and
  // entry 8 is refused.
  if ((o.flags & D2_OBJ_VARIANTS) && i + 2 >= count) return "variants past the directory";
  return nullptr;
}

}  // namespace

bool d2_GfxPath(const char* folder, const char* file, char* out, size_t size) {
  const int n = std::snprintf(out, size, "%sgfx\\%s", folder ? folder : "", file ? file : "");
  // snprintf returns the length it wanted to write, so a result equal to size already means a cut
  // path: 8 bytes hold 7 characters.
  return n >= 0 && static_cast<size_t>(n) < size;
}

int d2_IsSubImage(const fileobj* obj) {
  return (obj->type == D2_TYPE_SUB_A || obj->type == D2_TYPE_SUB_B) && obj->offset == 0;
}

// The directory is cleared before the open, so path must not point at dir->path, which would be
// empty by then.
int d2_ReadGfxDir(const char* path, d2_gfxdir_t* dir) {
  std::memset(dir->obj, 0, sizeof dir->obj);
  std::memset(dir->ptr, 0, sizeof dir->ptr);
  dir->count = 0;
  dir->path[0] = 0;
  dir->file_size = 0;
  FILE* f = pl_fopen(path, "rb");
  if (!f) return 0;  // a missing catalogue is the caller's to report
  // Stays -1 when the seek fails, which the size test below then treats like a file too short for
  // its count.
  int64_t file_size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) file_size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  uint8_t head[4];
  if (file_size < 4 || std::fread(head, 1, 4, f) != 4) {
    std::fclose(f);
    err_MessageF("d2_Open: %s is not a GFX-File", path);
    return 0;
  }
  const int32_t count = Get32(head);
  // Must come before the records are read, as both the temporary array and the directory hold
  // D2_MAX_OBJECTS entries.
  if (count > D2_MAX_OBJECTS) {
    std::fclose(f);
    err_Message("d2_Open:Too many Objects in GFX-File...");
    return 0;
  }
  if (count < 0) {
    std::fclose(f);
    err_MessageF("d2_Open: negative object count %d in GFX-File %s", static_cast<int>(count), path);
    return 0;
  }
  // On the heap because 2048 records of 84 bytes take 172032 bytes, a lot for a stack.
  std::unique_ptr<fileobj[]> recs(new fileobj[D2_MAX_OBJECTS]());
  for (int i = 0; i < count; i++) {
    uint8_t rec[D2_FILEOBJ_SIZE];
    if (std::fread(rec, 1, sizeof rec, f) != sizeof rec) {
      std::fclose(f);
      err_MessageF("d2_Open: GFX-File %s ends in record %d", path, i);
      return 0;
    }
    recs[i] = DecodeRecord(rec);
  }
  std::fclose(f);
  for (int i = 0; i < count; i++) {
    if (const char* bad = CheckRecord(recs.get(), i, count, file_size)) {
      err_MessageF("d2_Open: GFX-File %s, record %d: %s", path, i, bad);
      return 0;
    }
  }
  // Later reads reopen the file by this path, so a cut one is refused, and the part already
  // written is wiped to keep the directory empty.
  if (std::snprintf(dir->path, sizeof dir->path, "%s", path) >= static_cast<int>(sizeof dir->path)) {
    dir->path[0] = 0;
    err_MessageF("d2_Open: path too long: %s", path);
    return 0;
  }
  // Records from count onward keep the zeros set at the start.
  std::memcpy(dir->obj, recs.get(), sizeof(fileobj) * static_cast<size_t>(count));
  dir->count = count;
  dir->file_size = file_size;
  return 1;
}

int d2_ResolutionClass(int screen_width) {
  switch (screen_width) {
    case 1024: return 1;
    case 1152: return 2;
    default: return 0;
  }
}

int d2_VariantIndex(const d2_gfxdir_t* dir, int index, int res_class) {
  if (index < 0 || index >= dir->count) return -1;
  if (res_class < 0 || res_class > 2) res_class = 0;
  if (!(dir->obj[index].flags & D2_OBJ_VARIANTS)) return index;
  const int v = index + res_class;
  return v < dir->count ? v : -1;  // checked when the directory was read
}

int d2_DataIndex(const d2_gfxdir_t* dir, int index, int* sub) {
  *sub = 0;
  if (index < 0 || index >= dir->count) return -1;
  const fileobj& o = dir->obj[index];
  if (!d2_IsSubImage(&o)) return index;
  if (o.base < 0 || o.base >= index) return -1;  // checked when the directory was read
  *sub = index - o.base;
  return o.base;
}

int d2_FindObjIDIn(const d2_gfxdir_t* dir, const char* name) {
  if (!name) return -1;
  for (int i = 0; i < dir->count; i++) {
    const fileobj& o = dir->obj[i];
    // Unused records have an empty name and are skipped, so searching for an empty name gives -1.
    // With duplicate names the lowest index wins.
    if (o.name[0] && std::strncmp(o.name, name, D2_OBJ_NAME_LEN) == 0 &&
        std::strlen(name) < D2_OBJ_NAME_LEN)
      return i;
  }
  return -1;
}

int d2_FindObjID(const char* name) { return d2_FindObjIDIn(&d2_Gfx, name); }

int d2_ReadObjData(const d2_gfxdir_t* dir, int index, const char* path, uint8_t* out) {
  if (index < 0 || index >= dir->count) {
    err_MessageF("d2_LoadObj: no entry %d in %s", index, dir->path);
    return 0;
  }
  const fileobj& o = dir->obj[index];
  // An entry without data of its own succeeds without opening the file or touching out, so out may
  // be null for it.
  if (o.size <= 0 || d2_IsSubImage(&o)) return 1;
  const char* from = path ? path : dir->path;
  FILE* f = pl_fopen(from, "rb");
  if (!f) {
    err_MessageF("d2_LoadObj: cannot open %s", from);
    return 0;
  }
  const size_t n = static_cast<size_t>(o.size);
  const bool ok = std::fseek(f, o.offset, SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
  std::fclose(f);
  if (!ok) {
    err_MessageF("d2_LoadObj: %s ends inside entry %d", from, index);
    return 0;
  }
  return 1;
}

int d2_ReadObjRaw(const d2_gfxdir_t* dir, int index, const char* path, std::vector<uint8_t>* out) {
  out->clear();
  // Has to match the conditions under which d2_ReadObjData writes; otherwise the read would run
  // past the vector. A bad index leaves it empty and is reported by that call.
  if (index >= 0 && index < dir->count && dir->obj[index].size > 0 && !d2_IsSubImage(&dir->obj[index]))
    out->resize(static_cast<size_t>(dir->obj[index].size));
  if (!d2_ReadObjData(dir, index, path, out->data())) {
    out->clear();
    return 0;
  }
  return 1;
}

namespace {

// Walks the run-length rows of a shape from pos; the bytes they use, or 0
// with *why set.
uint32_t CheckRuns(const uint8_t* data, size_t size, size_t pos, uint16_t w, uint16_t h,
                   const char** why) {
  const size_t start = pos;
  for (int row = 0; row < h; row++) {
    // pos never passes size, because each step forward follows a check like this one, so the
    // unsigned subtraction cannot wrap.
    if (size - pos < 4) { *why = "run count past the entry"; return 0; }
    const int32_t runs = Get32(data + pos);
    pos += 4;
    if (runs < 0 || runs > w) { *why = "bad run count"; return 0; }
    int64_t x = 0;
    for (int r = 0; r < runs; r++) {
      if (size - pos < 8) { *why = "run past the entry"; return 0; }
      const int32_t skip = Get32(data + pos);
      const int32_t n = Get32(data + pos + 4);
      pos += 8;
      if (skip < 0 || n < 0) { *why = "negative run"; return 0; }
      // The skip is stored in bytes, three to a pixel, while n counts pixels: skip 12 and n 5 move
      // x on by 4 + 5 = 9.
      x += skip / 3 + static_cast<int64_t>(n);
      if (x > w) { *why = "run past the end of its row"; return 0; }
      if (static_cast<uint64_t>(size - pos) < static_cast<uint64_t>(n) * 3) {
        *why = "pixels past the entry";
        return 0;
      }
      pos += static_cast<size_t>(n) * 3;
    }
  }
  return static_cast<uint32_t>(pos - start);
}

}  // namespace

int d2_ParseBank(const uint8_t* data, size_t size, d2_bankinfo_t* bank, const char* what) {
  *bank = d2_bankinfo_t{};
  char text[256];
  // Reports the reason and empties the caller's bank, so a failure at a late shape leaves none of
  // the earlier ones behind.
  auto fail = [&](const char* why, long shape) {
    if (shape >= 0)
      std::snprintf(text, sizeof text, "d2: shape bank %s, shape %ld: %s", what ? what : "", shape, why);
    else
      std::snprintf(text, sizeof text, "d2: shape bank %s: %s", what ? what : "", why);
    err_Message(text);
    *bank = d2_bankinfo_t{};
    return 0;
  };
  if (!data || size < D2_BANK_HEAD) return fail("shorter than its header", -1);
  d2_bankinfo_t b;
  b.kind = data[9];
  b.count = Get16(data + 42);
  b.cell_w = Get16(data + 44);
  b.cell_h = Get16(data + 46);
  b.end = data[66];
  b.value = Get16(data + 67);
  // The offset table must fit before it is read: 3 shapes need 69 + 4 * 3 = 81 bytes.
  if (size < D2_BANK_HEAD + 4 * static_cast<size_t>(b.count)) return fail("shape offsets past the entry", -1);
  b.shapes.resize(b.count);
  for (int i = 0; i < b.count; i++) {
    d2_shapeinfo_t& s = b.shapes[static_cast<size_t>(i)];
    const int32_t rec = Get32(data + D2_BANK_HEAD + 4 * i);
    // The order matters: the subtraction is valid only once rec is known to be neither negative
    // nor above size.
    if (rec < 0 || static_cast<size_t>(rec) > size || size - static_cast<size_t>(rec) < D2_SHAPE_HEAD)
      return fail("record outside the entry", i);
    const uint8_t* p = data + rec;
    s.record = rec;
    s.x = static_cast<int16_t>(Get16(p + 4));
    s.w = Get16(p + 6);
    s.y = static_cast<int16_t>(Get16(p + 8));
    s.h = Get16(p + 10);
    std::memcpy(s.attr, p + 14, D2_SHAPE_ATTRS);
    s.rle = Get32(p + 38) != D2_SHAPE_PLAIN;
    // Bounds the output as well as the input: a run-length shape of a few bytes could claim 65535
    // x 65535 pixels. It also keeps the plain byte count within 32 bits.
    if (static_cast<int64_t>(s.w) * s.h > D2_MAX_SHAPE_PIXELS) return fail("too large", i);
    const size_t pix = static_cast<size_t>(rec) + D2_SHAPE_HEAD;
    if (s.rle) {
      const char* why = nullptr;
      const uint32_t used = CheckRuns(data, size, pix, s.w, s.h, &why);
      // The reason is tested rather than the byte count, since a shape of height 0 validly uses 0
      // bytes.
      if (why) return fail(why, i);
      s.pixel_bytes = used;
    } else {
      const uint64_t need = static_cast<uint64_t>(s.w) * s.h * 3;
      if (need > size - pix) return fail("pixels past the entry", i);
      s.pixel_bytes = static_cast<uint32_t>(need);
    }
  }
  *bank = std::move(b);
  return 1;
}

int d2_DecodeShapePixels(const uint8_t* data, size_t size, const d2_bankinfo_t* bank, int n,
                         std::vector<uint32_t>* argb) {
  argb->clear();
  if (n < 0 || n >= static_cast<int>(bank->shapes.size())) return 0;
  const d2_shapeinfo_t& s = bank->shapes[static_cast<size_t>(n)];
  const size_t start = static_cast<size_t>(s.record) + D2_SHAPE_HEAD;
  // The bank was checked against this data; the bounds are held again here
  // so that a bank parsed from other data cannot lead outside.
  if (s.record < 0 || start > size || s.pixel_bytes > size - start) return 0;
  // Starts fully transparent, so both loops below write just the opaque pixels.
  argb->assign(static_cast<size_t>(s.w) * s.h, 0);
  const uint8_t* p = data + start;
  const uint8_t* end = p + s.pixel_bytes;
  auto rgb = [](const uint8_t* q) {
    return 0xFF000000u | static_cast<uint32_t>(q[0]) << 16 | static_cast<uint32_t>(q[1]) << 8 | q[2];
  };
  if (!s.rle) {
    for (size_t i = 0; i < argb->size(); i++, p += 3)
      if (p[0] | p[1] | p[2]) (*argb)[i] = rgb(p);
    return 1;
  }
  for (int row = 0; row < s.h; row++) {
    // The comma expression empties the output and returns 0, so no half-decoded picture is handed
    // back.
    if (end - p < 4) return argb->clear(), 0;
    const int32_t runs = Get32(p);
    p += 4;
    int64_t x = 0;
    for (int r = 0; r < runs; r++) {
      if (end - p < 8) return argb->clear(), 0;
      const int32_t skip = Get32(p), cnt = Get32(p + 4);
      p += 8;
      if (skip < 0 || cnt < 0) return argb->clear(), 0;
      x += skip / 3;
      if (x + cnt > s.w || end - p < static_cast<int64_t>(cnt) * 3) return argb->clear(), 0;
      // In a shape 10 wide, row 2 with a first skip of 9 bytes starts writing at 2 * 10 + 3 = 23.
      uint32_t* out = argb->data() + static_cast<size_t>(row) * s.w + x;
      for (int32_t k = 0; k < cnt; k++, p += 3) out[k] = rgb(p);
      x += cnt;
    }
  }
  return 1;
}
