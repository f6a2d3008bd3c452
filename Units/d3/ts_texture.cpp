// The texture table: textures cached by name with their material
// properties, device textures shared between entries of one bitmap,
// animated textures (numbered bitmap series), transparent variants and the
// size reduction of the texture quality option.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "bio.h"
#include "d3_services.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "ts.h"
#include "vfs.h"

namespace {

// Entries in use have refs above 0; a free entry is one with refs 0 or less. An entry without
// TS_SHARING owns its device texture and keeps a size mask in owner_or_mask. An entry with
// TS_SHARING holds a copy of its owner's device handle and keeps the owner's table index there
// instead, so the flag must be tested before the field is read.
tp_texture* g_tab = nullptr;
int g_count = 0;
// Count of entries in use: Fresh and TransparentCopy raise it, and the release that drops the last
// reference lowers it.
int g_used = 0;
int g_mips = 0;
// Number given to the series being built. It stays the same while the frames are added one after
// another, and FinishGroup moves it on; -1 in an entry means no series.
int g_next_group = 0;
char g_folder[VFS_PATH_MAX];
// Result buffer of ts_FindTextureFile, overwritten by the next lookup.
char g_path[VFS_PATH_MAX];

// Frame divisors of the speed classes 1..10, in time base ticks.
constexpr uint32_t kFrameTicks[10] = {15, 13, 11, 9, 8, 7, 5, 3, 2, 1};

bool IsTransparent(int32_t v) { return (v & 255) != 255 || (v & TS_GLOW) != 0; }
bool InUse(const tp_texture* t) { return t->refs > 0; }
int Index(const tp_texture* t) {
  if (!g_tab || !t || t < g_tab || t >= g_tab + g_count) return -1;
  return static_cast<int>(t - g_tab);
}
// Compares at most 63 characters, the length CopyName keeps, so a longer name still finds the
// entry stored under its cut form.
bool SameName(const char* a, const char* b) { return strncasecmp(a, b, 63) == 0; }
// True only for frame 0 of a closed series: frame_count is still 0 while the frames are being
// added.
bool FirstFrame(const tp_texture* t) { return t->frame_count > 0 && t->frame_index == 0 && t->anim_group != -1; }
// Spreads bits 8 to 15 over three bytes: 0x0080FF gives 0x808080.
int32_t Grey(int32_t v) { return ((v >> 8) & 255) * 0x010101; }

void CopyName(char* dst, const char* src) {
  std::strncpy(dst, src, 63);
  dst[63] = 0;
}

bool ContainsNoCase(const char* hay, const char* needle) {
  const size_t n = std::strlen(needle);
  for (; *hay; ++hay)
    if (strncasecmp(hay, needle, n) == 0) return true;
  return n == 0;
}

// A free entry: opaque ones from the bottom, transparent ones from the top.
tp_texture* FreeEntry(int32_t value) {
  if (!g_tab) return nullptr;
  if (IsTransparent(value)) {
    for (int i = g_count - 1; i >= 0; --i)
      if (!InUse(&g_tab[i])) return &g_tab[i];
  } else {
    for (int i = 0; i < g_count; ++i)
      if (!InUse(&g_tab[i])) return &g_tab[i];
  }
  return nullptr;
}

// Leads to the entry whose device, format and source size count. One step is enough, because
// sharers are pointed at the owner itself and not at another sharer.
tp_texture* OwnerOf(tp_texture* t) {
  if (!(t->flags & TS_SHARING)) return t;
  if (t->owner_or_mask < 0 || t->owner_or_mask >= g_count) return t;
  return &g_tab[t->owner_or_mask];
}

struct Wanted {
  uint8_t flags;  // env map, two-sided, transparent variant requested
  uint8_t speed, option_a, option_b;
};

// Unpacks the request so that it can be compared with stored entries. For flags 0x0E, bit 1 gives
// two-sided and (0x0E >> 2) & 15 gives speed 3; options 0x35 gives option_a 5 and option_b 3.
Wanted WantedOf(int32_t value, int flags, int options) {
  Wanted w{};
  if (flags & TSA_ENVMAP) w.flags |= TS_ENVMAP;
  if (flags & TSA_TWOSIDED) w.flags |= TS_TWOSIDED;
  if ((flags & TSA_TRANSPARENT) && IsTransparent(value)) w.flags |= TS_TRANSPVARIANT;
  w.speed = static_cast<uint8_t>((flags >> TSA_SPEEDSHIFT) & 15);
  w.option_a = static_cast<uint8_t>(options & 15);
  w.option_b = static_cast<uint8_t>((options >> 4) & 0x1F);
  return w;
}

bool Matches(const tp_texture* e, int32_t value, const Wanted& w) {
  // The other flag bits, such as TS_SHARING and TS_NOREDUCE, describe the entry's state and not
  // the request, so they must not spoil a match.
  const uint8_t mine = e->flags & (TS_ENVMAP | TS_TWOSIDED | TS_TRANSPVARIANT);
  return e->material == value && mine == w.flags && e->speed == w.speed && e->option_a == w.option_a &&
         e->option_b == w.option_b;
}

// Takes a free entry into use with one reference. This has to happen before AnimationCheck, which
// adds further textures: FreeEntry would otherwise hand out the same entry again.
void Fresh(tp_texture* t, const char* name, int32_t value, const Wanted& w) {
  *t = tp_texture{};
  CopyName(t->name, name);
  t->material = value;
  t->colour = Grey(value);
  t->flags = w.flags;
  t->speed = w.speed;
  t->option_a = w.option_a;
  t->option_b = w.option_b;
  t->refs = 1;
  t->anim_group = -1;
  ++g_used;
}

// Closes the group being built: every entry of it gets the frame count.
void FinishGroup(const char* prefix, int frames) {
  for (int i = 0; i < g_count; ++i) {
    tp_texture* e = &g_tab[i];
    if (InUse(e) && e->anim_group == g_next_group && ContainsNoCase(e->name, prefix))
      e->frame_count = static_cast<uint8_t>(frames);
  }
  ++g_next_group;
}

// A name ending in "_A" and digits (with something before the '_') is a
// frame of an animated texture: the next frames are loaded after it.
void AnimationCheck(tp_texture* t, int32_t value, int flags, int options) {
  const char* name = t->name;
  const size_t len = std::strlen(name);
  size_t d = len;
  while (d > 0 && std::isdigit(static_cast<unsigned char>(name[d - 1]))) --d;
  // d is the index of the first digit, so d >= 3 asks for at least one character before "_A": X_A0
  // passes, _A0 does not.
  if (d == len || d < 3 || (name[d - 1] != 'A' && name[d - 1] != 'a') || name[d - 2] != '_') return;
  if (len - d > 3) return;  // no frame numbers beyond what a frame index holds
  const int n = std::atoi(name + d);
  if (n != 0 && !(value & TS_LATERFRAME)) return;  // a frame loaded alone
  // frame_count is a byte holding n + 1, so 254 is the last usable number. An entry for frame 255
  // leaves here with group -1; frame 254 then sees that it did not join, releases it and closes
  // the series with 255 frames.
  if (n > 254) return;
  t->anim_group = g_next_group;
  t->frame_index = static_cast<uint8_t>(n);
  char prefix[64];
  std::memcpy(prefix, name, d);
  prefix[d] = 0;
  char next[80];
  // The number is written without leading zeros, so FIRE_A00 is followed by FIRE_A1 and not
  // FIRE_A01.
  std::snprintf(next, sizeof next, "%s%i", prefix, n + 1);
  if (std::strlen(next) <= 63 && ts_FindTextureFile(next)) {
    const int group = t->anim_group;
    tp_texture* f = ts_AddTexture(next, value | TS_LATERFRAME, flags, options);
    if (f && f->anim_group == group) return;
    // The series stops here when the next frame could not join the group
    // (table full, or an entry of that frame was reused): its reference goes
    // back and the group closes with the frames it has.
    if (f) ts_ReleaseTexture(f);
  }
  FinishGroup(prefix, n + 1);
}

}  // namespace

// ---- table -------------------------------------------------------------------------
void InitTextures(int count, int mip_levels) {
  // A second call first releases the old table with its device textures.
  if (g_tab) ts_CloseTextures();
  if (count < 0) count = 0;
  g_tab = count ? static_cast<tp_texture*>(m_alloc_debug(sizeof(tp_texture) * static_cast<size_t>(count),
                                                         "d3_ts:InitTextures(tex)"))
                : nullptr;
  g_count = g_tab ? count : 0;
  g_used = 0;
  g_mips = mip_levels;
  g_folder[0] = 0;
  g_next_group = 0;
}

void ts_SetTexturePath(const char* folder) { std::snprintf(g_folder, sizeof g_folder, "%s", folder ? folder : ""); }

tp_texture* ts_FindTexture(const char* name) {
  if (!g_tab || !name) return nullptr;
  for (int i = 0; i < g_count; ++i)
    if (InUse(&g_tab[i]) && SameName(g_tab[i].name, name)) return &g_tab[i];
  return nullptr;
}

const char* ts_FindTextureFile(const char* name) {
  // A name beginning with '*' has no bitmap (the tree would take it for a deep search).
  if (!name || !*name || name[0] == '*') return nullptr;
  vfs_dir* root = vfs_GetRoot();
  if (!root) return nullptr;
  vfs_dir* dir = g_folder[0] ? vfs_FindDir(g_folder, root) : root;
  if (!dir) return nullptr;
  char file[128];
  if (static_cast<size_t>(std::snprintf(file, sizeof file, "%s.BMP", name)) >= sizeof file) return nullptr;
  // A separator in the name would let it reach outside the texture folder, so such a name counts
  // as not found.
  if (std::strchr(file, '/') || std::strchr(file, '\\')) return nullptr;
  return vfs_ResolvePath(file, dir, root, g_path);
}

tp_texture* ts_Entry(int index) { return (g_tab && index >= 0 && index < g_count) ? &g_tab[index] : nullptr; }
int ts_EntryIndex(const tp_texture* t) { return Index(t); }
int ts_TableSize(void) { return g_count; }
int ts_EntriesInUse(void) { return g_used; }

// ---- adding and releasing ------------------------------------------------------------
void ts_AddTextureRef(tp_texture* t, int frames) {
  if (!t) return;
  // Counterpart of the release of a first frame, which also gives back one reference of each later
  // frame.
  if (Index(t) >= 0 && frames && FirstFrame(t)) {
    for (int i = 0; i < g_count; ++i)
      if (InUse(&g_tab[i]) && g_tab[i].anim_group == t->anim_group) ++g_tab[i].refs;
    return;
  }
  ++t->refs;
}

tp_texture* ts_AddTexture(const char* name, int32_t material, int flags, int options) {
  if (!g_tab || !name) return nullptr;
  const Wanted w = WantedOf(material, flags, options);
  if (tp_texture* e = ts_FindTexture(name)) {
    // ts_FindTexture returned the first entry of this name, so no match can lie before it.
    for (int i = Index(e); i < g_count; ++i) {
      tp_texture* s = &g_tab[i];
      if (InUse(s) && SameName(s->name, name) && Matches(s, material, w)) {
        ts_AddTextureRef(s, 1);
        return s;
      }
    }
    // Same picture, other properties: the new entry takes over size, device and format from the
    // existing one instead of reading the file again.
    tp_texture* t = FreeEntry(material);
    if (!t) return nullptr;
    Fresh(t, e->name, material, w);
    t->size = e->size;
    t->source_size = e->source_size;
    t->device = e->device;
    // Names the real owner even when e is itself a sharer, which keeps the chain one step long as
    // OwnerOf expects.
    t->owner_or_mask = (e->flags & TS_SHARING) ? e->owner_or_mask : Index(e);
    t->flags = static_cast<uint8_t>(t->flags | TS_SHARING | (e->flags & (TS_NOMIPS_NM | TS_NOREDUCE)));
    t->format = e->format;
    AnimationCheck(t, material, flags, options);
    return t;
  }
  int width = 0, height = 0, bits = 0;
  if (const char* path = ts_FindTextureFile(name))
    if (!bmp_GetBMPInfo(path, &width, &height, &bits)) width = height = 0;
  tp_texture* t = FreeEntry(material);
  // Only square pictures are accepted. A name without a readable bitmap leaves both sides 0,
  // passes this test and still gets an entry, of size 0.
  if (!t || width != height) return nullptr;
  Fresh(t, name, material, w);
  t->size = t->source_size = width;
  // For a side of 256 this is 65535 | 255 = 65535.
  t->owner_or_mask = (width * width - 1) | (width - 1);
  char upper[64];
  for (int i = 0; i < 64; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(t->name[i])));
  if (std::strstr(upper, "_NM")) {
    t->flags |= TS_NOMIPS_NM;
    t->format = PL_FMT_DXT3;
  } else {
    t->format = PL_FMT_DXT1;
  }
  // These textures keep their full size at any quality setting; ts_UploadTexture uses shift 0 for
  // them.
  if ((material & TS_COLOURKEY) || std::strstr(upper, "_NS")) t->flags |= TS_NOREDUCE;
  AnimationCheck(t, material, flags, options);
  return t;
}

// Gives back one reference and returns how many are left. The entry becomes free at 0; its device
// texture is released only when no other entry shares it.
int ts_ReleaseTexture(tp_texture* t) {
  if (!t || t->refs <= 0) return 0;
  const int me = Index(t);
  if (me < 0) return --t->refs;  // an entry of its owner's, outside the table
  if (FirstFrame(t))
    for (int i = 0; i < g_count; ++i) {
      tp_texture* e = &g_tab[i];
      // Later frames are not first frames, so this recursion goes one level deep.
      if (e != t && InUse(e) && e->anim_group == t->anim_group && e->frame_index != 0) ts_ReleaseTexture(e);
    }
  if (--t->refs > 0) return t->refs;
  // The device belongs to the owner, so a sharer just forgets its handle.
  if (t->flags & TS_SHARING) {
    t->device = 0;
  } else {
    tp_texture* heir = nullptr;
    for (int i = 0; i < g_count; ++i) {
      tp_texture* e = &g_tab[i];
      if (e == t || !InUse(e) || !(e->flags & TS_SHARING) || e->owner_or_mask != me) continue;
      // The first sharer found inherits the device and the size mask, and the others are pointed
      // at it. If owner 3 goes while 7 and 9 share it, 7 becomes the owner and 9 changes its owner
      // index from 3 to 7.
      if (!heir) {
        heir = e;
        heir->flags &= static_cast<uint8_t>(~TS_SHARING);
        heir->owner_or_mask = t->owner_or_mask;
        heir->device = t->device;
      } else {
        e->owner_or_mask = Index(heir);
      }
    }
    if (!heir && t->device) pl_gfx8_Release(t->device);
    t->device = 0;
  }
  t->refs = 0;
  t->source = nullptr;
  --g_used;
  return 0;
}

// ---- device textures ----------------------------------------------------------------
void ts_UploadTexture(tp_texture* t) {
  if (Index(t) < 0 || !InUse(t)) return;
  tp_texture* o = OwnerOf(t);
  if (!o->device && o->owner_or_mask != 0 && o->name[0] != '*') {
    if (const char* path = ts_FindTextureFile(o->name)) {
      char file[VFS_PATH_MAX];
      // The path lies in the module's shared buffer, so it is copied before other code runs that
      // might look up a file.
      std::snprintf(file, sizeof file, "%s", path);
      const int quality = d3d_TextureQuality;
      const int shift = (o->flags & TS_NOREDUCE) ? 0 : (quality > 0 ? quality : 0);
      // The global quality is replaced for this one load and put back afterwards, so an entry with
      // TS_NOREDUCE does not change the setting for others. A negative quality counts as 0.
      d3d_TextureQuality = shift;
      LoadTexture(file, o->format, &o->device, g_mips, o->source_size, o->source_size);
      d3d_TextureQuality = quality;
      // A source side of 256 at quality 1 becomes 128.
      o->size = o->source_size >> shift;
    }
  }
  const int oi = Index(o);
  for (int i = 0; i < g_count; ++i) {
    tp_texture* e = &g_tab[i];
    if (e != o && InUse(e) && (e->flags & TS_SHARING) && e->owner_or_mask == oi) {
      e->device = o->device;
      e->size = o->size;
      e->source_size = o->source_size;
    }
  }
  if (FirstFrame(t) && t->frame_count >= 2)
    for (int i = 0; i < g_count; ++i) {
      tp_texture* e = &g_tab[i];
      if (e != t && InUse(e) && e->anim_group == t->anim_group && e->frame_index != 0) ts_UploadTexture(e);
    }
}

void ts_UploadAllTextures(d3_Progress progress) {
  if (!g_tab) return;
  int total = 0, done = 0;
  if (progress)
    for (int i = 0; i < g_count; ++i)
      if (InUse(&g_tab[i]) && !(g_tab[i].flags & TS_SHARING)) ++total;
  for (int i = 0; i < g_count; ++i) {
    tp_texture* e = &g_tab[i];
    // Sharers are skipped here and in the total, since their owner's upload fills them in.
    if (!InUse(e) || (e->flags & TS_SHARING)) continue;
    ts_UploadTexture(e);
    if (progress) progress(1, ++done, total);
  }
}

bool ts_ReloadTexture(tp_texture* t) {
  if (Index(t) < 0 || !InUse(t) || (t->flags & TS_SHARING)) return false;
  if (t->device) pl_gfx8_Release(t->device);
  // The handle must be 0 before the upload, which loads only for an owner without a device; the
  // upload then replaces the old handle in the sharers too.
  t->device = 0;
  ts_UploadTexture(t);
  return false;
}

void ts_SetTextureFormat(tp_texture* t, uint32_t format) {
  if (Index(t) < 0 || !InUse(t)) return;
  // The format that counts is the owner's, so a change made through one sharer reloads the picture
  // for all of them.
  tp_texture* o = OwnerOf(t);
  if (o->format == format) return;
  o->format = format;
  ts_ReloadTexture(o);
}

tp_texture* ts_CreateDynamicTexture(const char* name, int size, uint32_t format, uint32_t usage, int32_t material,
                                    int env_map, int option_a, int with_mips) {
  // The limit also keeps size * size within an int: 16384 squared is 268435456.
  if (!name || size <= 0 || size > BMP_MAX_SIDE) return nullptr;
  // The name is not looked up first, so a second call with the same name makes a second entry.
  tp_texture* t = FreeEntry(material);
  if (!t) return nullptr;
  Fresh(t, name, material, Wanted{});
  t->size = t->source_size = size;
  t->owner_or_mask = size * size - 1;
  t->format = format;
  t->option_a = static_cast<uint8_t>(option_a & 15);
  if (env_map) t->flags |= TS_ENVMAP;
  if (!with_mips) t->flags |= TS_NOMIPS_NM;
  d3d_CreateTexture(size, format, usage, &t->device, (t->flags & TS_NOMIPS_NM) ? 0 : g_mips);
  return t;
}

// ---- transparent variants --------------------------------------------------------------
namespace {

// Makes a still, sharing copy of t with one reference. The source pointer lets ts_RestoreOpaque
// find the way back, but it takes no reference on t, so t has to be kept in use by its holder.
tp_texture* TransparentCopy(tp_texture* t, int32_t value) {
  tp_texture* c = FreeEntry(value);  // from the top: the value is transparent
  if (!c) return nullptr;
  const int owner = (t->flags & TS_SHARING) ? t->owner_or_mask : Index(t);
  *c = *t;
  c->material = value;
  c->colour = Grey(value);
  c->refs = 1;
  c->source = t;
  c->flags |= TS_SHARING;
  c->owner_or_mask = owner;
  // Without its frames the copy is a still picture: it must not join the
  // plain texture's group, whose frames it would release with itself.
  c->anim_group = -1;
  ++g_used;
  return c;
}

}  // namespace

tp_texture* ts_MakeTransparent(tp_texture* t, int32_t value, int frames) {
  if (Index(t) < 0 || !InUse(t)) return nullptr;
  // When there is nothing to change the caller gets t itself back, without an additional
  // reference.
  if (IsTransparent(t->material) || !IsTransparent(value)) return t;
  tp_texture* c = TransparentCopy(t, value);
  if (!c) return nullptr;
  if (frames && t->anim_group != -1 && t->frame_count > 0) {
    // The copies need a group of their own, or releasing the variant would also release the plain
    // frames. Taking the number from g_next_group keeps the next loaded series apart from it.
    const int group = g_next_group++;
    c->anim_group = group;
    for (int i = 0; i < g_count; ++i) {
      tp_texture* e = &g_tab[i];
      // The new copies carry another group number, so the loop does not copy them again when it
      // reaches them.
      if (e == t || !InUse(e) || e->anim_group != t->anim_group || e->frame_index == t->frame_index) continue;
      if (tp_texture* f = TransparentCopy(e, value)) f->anim_group = group;
    }
  }
  return c;
}

tp_texture* ts_RestoreOpaque(tp_texture* t, int frames) {
  if (Index(t) < 0 || !t->source) return t;
  if (frames && t->anim_group != -1 && t->frame_count > 0)
    for (int i = 0; i < g_count; ++i) {
      tp_texture* e = &g_tab[i];
      // Passing 0 for frames keeps each of these calls to its own entry.
      if (e != t && InUse(e) && e->anim_group == t->anim_group) ts_RestoreOpaque(e, 0);
    }
  tp_texture* s = t->source;
  t->source = nullptr;
  ts_ReleaseTexture(t);
  return s;
}

// ---- animation ---------------------------------------------------------------------------
void ts_AnimateMaterials(tp_d3object* o, uint32_t now) {
  if (!o || !g_tab) return;
  tp_meshinstance* mi = o->cur_inst;
  if (!mi || !mi->stock || !mi->poly_count || !mi->textures) return;
  const int n = mi->stock->texture_count;
  // Each object starts its series at a frame of its own, from its identity.
  // The identity is the object's name rather than its address: an address
  // differs from run to run and machine to machine, so the same scene at the
  // same time would show other flames each time.
  const uint32_t h = bio_crc32(o->name, strnlen(o->name, sizeof o->name));
  for (int i = 0; i < n; ++i) {
    tp_texture* t = mi->textures[i];
    if (Index(t) < 0 || !InUse(t) || !FirstFrame(t) || t->speed < 1 || t->speed > 10) continue;
    // At speed 1, time 150, h 0 and 4 frames: 150 / 15 = 10, and 10 % 4 = 2. FirstFrame has
    // already ruled out a frame_count of 0.
    const uint32_t frame = (now / kFrameTicks[t->speed - 1] + h) % t->frame_count;
    tp_texture* use = nullptr;
    if (frame == 0) {
      use = t;
    } else if (IsTransparent(t->material)) {
      // Searches from the end where FreeEntry places transparent entries, which tends to find the
      // frame sooner; the opaque branch starts at the bottom for the same reason.
      for (int k = g_count - 1; k >= 0 && !use; --k)
        if (InUse(&g_tab[k]) && g_tab[k].anim_group == t->anim_group && g_tab[k].frame_index == frame)
          use = &g_tab[k];
    } else {
      for (int k = 0; k < g_count && !use; ++k)
        if (InUse(&g_tab[k]) && g_tab[k].anim_group == t->anim_group && g_tab[k].frame_index == frame)
          use = &g_tab[k];
    }
    mi->textures[n + i] = use;
  }
}

void ts_CloseTextures(void) {
  if (g_tab)
    for (int i = 0; i < g_count; ++i)
      while (g_tab[i].refs > 0) ts_ReleaseTexture(&g_tab[i]);
  if (g_tab) m_free(g_tab);
  g_tab = nullptr;
  g_count = g_used = g_mips = 0;
  g_folder[0] = 0;
  g_next_group = 0;
}

// ---- services -------------------------------------------------------------------------------
namespace {

int8_t AnimateOne(tp_d3object* o, void* arg) {
  // The argument is the time itself carried in a pointer, as packed by AnimateAll, and must not be
  // dereferenced.
  if (o->draw) ts_AnimateMaterials(o, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
  return 1;
}
void AnimateAll(uint32_t now) {
  if (!g_tab) return;
  d3_VisitObjects(d3_Universe, nullptr, D3M_MESH, AnimateOne, reinterpret_cast<void*>(static_cast<uintptr_t>(now)));
}
// The engine draws a fading object with the instance's own alpha; the variant
// only needs to be a transparent entry of the same picture and grey level.
tp_texture* Variant(tp_texture* t) {
  if (Index(t) < 0) return nullptr;
  // Material 0xC0C0FF becomes 0xC0C080: the low byte is no longer 255, which makes it transparent,
  // while bits 8 to 15 and so the grey stay the same.
  return ts_MakeTransparent(t, (t->material & ~0xFF) | 0x80, 1);
}
void AddRef(tp_texture* t) { ts_AddTextureRef(t, 1); }
// Resolves a sharer to its owner, so the caller sees the entry that holds the loaded picture; null
// for an index outside the table.
tp_texture* EntryOrOwner(int index) {
  tp_texture* t = ts_Entry(index);
  return t ? OwnerOf(t) : nullptr;
}

}  // namespace

// Sets only the slots listed here and leaves the rest of the table as it was. The wrappers adapt
// functions whose parameters differ from the slot's.
void ts_Install(d3_Services* svc) {
  if (!svc) return;
  svc->InitTextures = InitTextures;
  svc->CloseTextures = ts_CloseTextures;
  svc->ReleaseTexture = ts_ReleaseTexture;
  svc->UploadTexture = ts_UploadTexture;
  svc->UploadAllTextures = ts_UploadAllTextures;
  svc->AddTexture = ts_AddTexture;
  svc->TransparentVariant = Variant;
  svc->AnimateTextures = AnimateAll;
  svc->TextureEntry = EntryOrOwner;
  svc->AddTextureRef = AddRef;
}
