// The floor section of a scene file: reading (every revision) into a floor
// description and the floor, writing the current revision.
#include <cstdio>
#include <cstring>

#include "bio.h"
#include "d3fl.h"
#include "err.h"
#include "m_alloc.h"
#include "vfs.h"

namespace {

// Set when the last section read gave no floor although it was read to its end.
int g_skipped = 0;

// Only the low 16 bits count as the revision, so 0x000100B6 compares as 0x00B6; whatever stands
// above them is ignored.
int Rev(int32_t version) { return version & 0xFFFF; }

// Reads values off the file; the first value cut short marks the section unreadable.
struct In {
  t_vfs_file* f;
  // Sticky: once set, each later read returns at once without touching the file. Callers can
  // therefore read a run of fields and test it once at the end. A negative array head sets it too.
  bool cut = false;

  // A size of 0 succeeds without a read. After a short read dst may be partly filled, so its
  // content counts only when the result is true.
  bool Raw(void* dst, size_t n) {
    if (cut) return false;
    if (n && vfs_fread(dst, 1, n, f) != static_cast<long>(n)) cut = true;
    return !cut;
  }
  uint8_t Byte() {
    uint8_t v = 0;
    Raw(&v, 1);
    return v;
  }
  // Put together from single bytes, lowest first, so the result does not depend on the byte order
  // of the machine: 01 02 00 00 gives 513. After a short read the value may be partial; test cut
  // before using it.
  int32_t Int() {
    uint8_t b[4] = {};
    Raw(b, 4);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  }
  float Float() {
    const int32_t i = Int();
    float v;
    std::memcpy(&v, &i, 4);
    // Returns plain zero when cut, not a number made from a partial bit pattern.
    return cut ? 0.0f : v;
  }
  // Up to 63 characters kept; the rest up to the zero byte read and dropped.
  void String(char out[64]) {
    size_t k = 0;
    out[0] = 0;
    for (;;) {
      uint8_t c = 0;
      // A string without its zero byte comes back empty, so half a name is never taken for a name.
      if (!Raw(&c, 1)) {
        out[0] = 0;
        return;
      }
      if (c == 0) break;
      // k stops at 63, which leaves out[63] for the terminator while the loop goes on to the zero
      // byte.
      if (k < 63) out[k++] = static_cast<char>(c);
    }
    out[k] = 0;
  }
  void SkipStrings(int count) {
    char s[64];
    for (int i = 0; i < count && !cut; ++i) String(s);
  }
  // Reads instead of seeking, so a file that ends early sets cut and ends the loop, however large
  // the count was. 10000 bytes go as 4096, 4096 and 1808.
  void Skip(int64_t n) {
    uint8_t buf[4096];
    while (n > 0 && !cut) {
      const size_t k = n > static_cast<int64_t>(sizeof buf) ? sizeof buf : static_cast<size_t>(n);
      Raw(buf, k);
      n -= static_cast<int64_t>(k);
    }
  }
  void SkipArray() {
    const int32_t c = Int(), s = Int();
    if (cut) return;
    if (c < 0 || s < 0) {
      err_MessageF("d3fl: Invalid array head in the floor section (count %d, size %d)...", c, s);
      cut = true;
      return;
    }
    // Widened before multiplying: 65536 x 65536 would not fit in 32 bits.
    Skip(static_cast<int64_t>(c) * s);
  }
  // A counted array of `count` elements of `size` bytes; one of another
  // shape is read past and counts as absent (null). A negative head is
  // unreadable.
  uint8_t* Array(int32_t count, int32_t size, bool wanted, const char* tag) {
    // The head is the element count, then the element size. The block returned belongs to the
    // caller, who frees it with m_free.
    const int32_t c = Int(), s = Int();
    if (cut) return nullptr;
    if (c < 0 || s < 0) {
      err_MessageF("d3fl: Invalid array head in the floor section (count %d, size %d)...", c, s);
      cut = true;
      return nullptr;
    }
    const int64_t bytes = static_cast<int64_t>(c) * s;
    if (!wanted || c != count || s != size) {
      // An empty array is passed over silently; the writer stores a 0 x 0 one when a texture map
      // name has no map.
      if (bytes) err_MessageF("d3fl: Floor array of %d x %d bytes does not fit the grid; skipped...", c, s);
      Skip(bytes);
      return nullptr;
    }
    auto* m = static_cast<uint8_t*>(m_alloc_debug(static_cast<size_t>(bytes), tag));
    // Without memory the bytes are still read past, so the fields behind the array stay in step
    // and the map merely counts as absent.
    if (!m) {
      Skip(bytes);
      return nullptr;
    }
    if (!Raw(m, static_cast<size_t>(bytes))) {
      m_free(m);
      return nullptr;
    }
    return m;
  }
};

// n & (n - 1) clears the lowest set bit and leaves 0 only for a power of two: 64 & 63 is 0, 96 &
// 95 is 64. The range test keeps out 0, which the bit test alone would pass.
bool ValidSide(int n) { return n >= D3FL_MIN_SIDE && n <= D3FL_MAX_SIDE && (n & (n - 1)) == 0; }

// One water region record. With keep the region's texture is added.
void ReadRegion(In& in, int rev, tp_waterregion* r, bool keep) {
  // All fields are read whether or not the region is kept, since the next record starts right
  // behind. *r is written only at the end, once the whole record has arrived.
  char name[64];
  in.String(name);
  in.Byte();
  const uint8_t speed = in.Byte();
  const uint8_t key = in.Byte();
  tp_waterregion w{};
  w.alpha = in.Byte();
  w.second = in.Byte();
  const uint8_t additive = in.Byte(), colour_key = in.Byte();
  // Bit 0 is additive and bit 1 the colour key; the writer takes them apart the same way.
  w.flags = static_cast<uint8_t>((additive & 1) | ((colour_key & 1) << 1));
  w.alpha_view = rev >= 0x00B6 ? in.Float() : 63.0f;
  w.u_speed = in.Float();
  w.v_speed = in.Float();
  // Speeds from before 0x00AC are scaled to a third: a stored 3.0 becomes 1.0.
  for (float& v : w.wave_speed) v = in.Float() * (rev < 0x00AC ? 0.33333334f : 1.0f);
  for (float& v : w.wave_amp) v = in.Float();
  w.sound_kind = rev >= 0x00B9 ? in.Int() : 0;
  if (in.cut || !keep) return;
  if (name[0] && d3_Svc.AddTexture) {
    // The low four bits of speed go to bits 2 to 5 and key to bit 0: speed 5 with key 1 gives 21.
    w.texture = d3_Svc.AddTexture(name, 127, ((speed & 15) << 2) | (key & 1), 0);
    if (w.texture && d3_Svc.UploadTexture) d3_Svc.UploadTexture(w.texture);
    w.frame = w.texture;
  }
  *r = w;
}

// Fields are taken strictly in file order, with the revision deciding which exist. *read becomes 1
// once the section has been read to its end, even if no floor can be made of it, so the caller can
// tell a skipped floor from a damaged section.
tp_floor* ReadSection(t_vfs_file* file, int32_t version, int* read) {
  *read = 0;
  const int rev = Rev(version);
  if (rev < D3FL_REV_MIN) {
    err_Message("Incompatible Floor-Versions... Sorry!");
    return nullptr;
  }
  In in{file};
  tp_floordesc d{};
  in.String(d.name);
  const bool named = d.name[0] != 0;
  // Older revisions hold no grid here. The height map then stays null and d3fl_CreateFloor looks
  // for the bitmap of that name.
  if (named && rev >= 0x00AD) {
    d.n = in.Int();
    // Maps are taken only for a usable side; others are read past.
    const bool side = !in.cut && ValidSide(d.n);
    if (!in.cut && !side) err_MessageF("d3fl: Floor grid side %d is no power of two in 8..1024...", d.n);
    d.height = in.Array(d.n, d.n, side, "d3_fl:Height");
    if (rev >= 0x00BB) {
      // The reserved block has no meaning here: read past, not kept.
      in.SkipArray();
    }
  }
  if (rev >= 0x00AA && !in.cut) {
    const uint8_t has_water = in.Byte();
    if (has_water && !in.cut) {
      const int32_t count = in.Int();
      // A count outside 1..254 keeps no stored water; its records are still read past.
      const bool keep = count >= 1 && count <= D3FL_MAX_REGIONS;
      if (!in.cut && !keep && count != 0) err_MessageF("d3fl: Water region count %d out of range...", count);
      // With a count of zero or less neither the water map nor any record follows.
      if (count > 0) {
        if (rev >= 0x00AD) d.water = in.Array(d.n, d.n, keep && named && ValidSide(d.n), "d3_fl:Water(height)");
        if (keep)
          d.regions = static_cast<tp_waterregion*>(
              m_alloc_debug(sizeof(tp_waterregion) * static_cast<size_t>(count), "d3_fl:Water(regions)"));
        for (int32_t i = 0; i < count && !in.cut; ++i) {
          tp_waterregion spare{};
          // Without a region array the record goes into a spare, only to move the file on.
          ReadRegion(in, rev, d.regions ? &d.regions[i] : &spare, d.regions != nullptr);
          // Raised record by record, so that after a cut d3fl_FreeFloorDesc releases textures of
          // complete records only.
          if (d.regions && !in.cut) d.region_count = i + 1;
        }
        if (!d.regions) d.region_count = 0;
      }
    }
  }
  in.String(d.texmap_name);
  // A texture map name means an array follows, even for a floor without a grid, where it is read
  // past.
  if (rev >= 0x00AD && d.texmap_name[0] && !in.cut)
    d.texmap = in.Array(d.n, d.n, ValidSide(d.n), "d3_fl:Texture");
  if (rev <= 0x000F) in.SkipStrings(5);
  // Before 0x00B0 there are six names; the remaining slots stay empty.
  const int names = rev >= 0x00B0 ? D3FL_SLOTS : 6;
  for (int i = 0; i < names; ++i) in.String(d.texture_names[i]);
  d.spacing = in.Float();
  d.height_scale = in.Float();
  if (rev <= 0x000F) in.SkipStrings(256);
  float origin[3] = {};
  if (rev >= 0x000E)
    for (float& v : origin) v = in.Float();
  // One test covers all reads above, thanks to the sticky flag. Maps and textures gathered so far
  // are released here.
  if (in.cut) {
    err_Message("d3fl: The floor section is cut short or damaged...");
    d3fl_FreeFloorDesc(&d);
    return nullptr;
  }
  *read = 1;
  if (!named) d.n = 0;
  tp_floor* f = d3fl_CreateFloor(&d);
  // The floor has copied the maps and taken its own texture references, so the description goes
  // whether or not a floor was made.
  d3fl_FreeFloorDesc(&d);
  // Replaces the centred origin set at creation; revisions before 0x000E keep that one.
  if (f && rev >= 0x000E) f->origin = tp_vec{origin[0], origin[1], origin[2]};
  return f;
}

tp_floor* SvcRead(t_vfs_file* file, int32_t version) {
  int read = 0;
  tp_floor* f = d3fl_ReadFloorSection(file, version, &read);
  // A damaged section leaves this 0, as does a floor that was made.
  g_skipped = !f && read;
  return f;
}
void SvcWrite(t_vfs_file* file, tp_floor* f) { d3fl_WriteFloorSection(file, f); }
// Asking clears the mark, so a skipped section is reported once.
int SvcSkipped(void) {
  const int r = g_skipped;
  g_skipped = 0;
  return r;
}
void SvcDestroy(tp_floor* f) { d3fl_DestroyFloor(f); }
int32_t SvcMemSize(tp_floor* f, int clear) { return d3fl_MemSize(f, clear); }
// Engine open: the detail byte and option A as the default shading; option B
// has no use here.
void SvcOptions(int detail, int option_a, int) {
  d3fl_SetFloorDefaults(static_cast<uint8_t>(detail), static_cast<uint8_t>(option_a));
}

void WrFloat(t_vfs_file* file, float v) {
  int32_t i;
  std::memcpy(&i, &v, 4);
  bio_wr_int(file, i);
}

}  // namespace

// read may be null. A null result with *read at 0 means the file may stand in the middle of the
// section.
tp_floor* d3fl_ReadFloorSection(t_vfs_file* file, int32_t version, int* read) {
  int dummy = 0;
  if (!read) read = &dummy;
  *read = 0;
  if (!file) return nullptr;
  return ReadSection(file, version, read);
}

// The order of fields must match the newest branches of ReadSection; the revision number itself is
// not written here.
void d3fl_WriteFloorSection(t_vfs_file* file, const tp_floor* f) {
  if (!file) return;
  // A missing floor is written from an all-zero one, which keeps the section complete: empty
  // names, no water, zero scales.
  static const tp_floor kNone{};
  if (!f) f = &kNone;
  const int n = f->n;
  // The reader expects a grid behind each name that is not empty, so without a height map the name
  // is written empty.
  const bool maps = f->name[0] && f->height && n > 0;
  bio_wr_string(file, maps ? f->name : "");
  if (maps) {
    bio_wr_int(file, n);
    bio_wr_array(file, n, n, f->height);
    // The reserved block: n rows of 4n zero bytes.
    bio_wr_int(file, n);
    bio_wr_int(file, 4 * n);
    // Sized for the largest side, so a row of 4n bytes fits for every permitted n.
    static const uint8_t kZero[4 * D3FL_MAX_SIDE] = {};
    for (int i = 0; i < n; ++i) vfs_fwrite(kZero, 1, static_cast<size_t>(4 * n), file);
  }
  const bool water = maps && f->water;
  bio_wr_byte(file, water ? 1 : 0);
  if (water) {
    const int count = f->regions ? f->region_count : 0;
    bio_wr_int(file, count);
    // Map and records are left out together at count 0, just as the reader expects.
    if (count > 0) {
      bio_wr_array(file, n, n, f->water);
      for (int i = 0; i < count; ++i) {
        const tp_waterregion& r = f->regions[i];
        const tp_texture* t = r.texture;
        // A region without a texture gets an empty name and reads back without one.
        bio_wr_string(file, t ? t->name : "");
        bio_wr_byte(file, 0);
        bio_wr_byte(file, t ? static_cast<uint8_t>(t->speed & 15) : 0);
        bio_wr_byte(file, t ? static_cast<uint8_t>(t->flags & TS_ENVMAP) : 0);
        bio_wr_byte(file, r.alpha);
        bio_wr_byte(file, r.second);
        bio_wr_byte(file, r.flags & 1);
        bio_wr_byte(file, (r.flags >> 1) & 1);
        WrFloat(file, r.alpha_view);
        WrFloat(file, r.u_speed);
        WrFloat(file, r.v_speed);
        // Stored unscaled; the factor in ReadRegion applies to old revisions only.
        for (float v : r.wave_speed) WrFloat(file, v);
        for (float v : r.wave_amp) WrFloat(file, v);
        bio_wr_int(file, r.sound_kind);
      }
    }
  }
  bio_wr_string(file, f->texmap_name);
  if (f->texmap_name[0]) {
    // The name alone makes the reader expect an array, so an empty one stands in when there is no
    // map.
    if (maps && f->texture)
      bio_wr_array(file, n, n, f->texture);
    else
      bio_wr_array(file, 0, 0, nullptr);
  }
  // Empty names are written as well, because the reader takes a fixed number of strings.
  for (const auto& s : f->slot_name) bio_wr_string(file, s);
  // Only these two lengths are stored; d3fl_CreateFloor rebuilds all three axes from them.
  WrFloat(file, f->col_axis.x);
  WrFloat(file, f->height_axis.y);
  bio_wr_vec3(file, &f->origin);
}

// Fills the floor entries of the service table, then lets the water and drawing parts add theirs.
// s must not be null.
void d3fl_Install(d3_Services* s) {
  s->ReadFloorSection = SvcRead;
  s->WriteFloorSection = SvcWrite;
  s->FloorSectionSkipped = SvcSkipped;
  s->DestroyFloor = SvcDestroy;
  s->FloorMemSize = SvcMemSize;
  s->FloorOptions = SvcOptions;
  d3fl_InstallWater(s);
  d3fl_InstallDraw(s);
}
