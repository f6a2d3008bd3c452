// Sample banks and sound channels over one digital output of the sound
// output layer.
//
// Bank files are read field by field from the real file system. Everything a
// bank file states (entry count, data offsets, sizes, variation counts, name
// terminators) is checked against the file before it is used; a bank that
// fails is refused whole and reported, and entry data that fails leaves the
// entry unloaded.
#include "sb.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "err.h"
#include "m_alloc.h"
#include "pl_file.h"
#include "pl_sys.h"
#include "tb.h"

namespace {

// The budget counts each bank as its header and entry table on disk, and each
// loaded data block as its data size plus the 12-byte head.
constexpr int64_t kBankCost = SBF_HEADER_SIZE;
constexpr int64_t kEntryCost = SBF_ENTRY_SIZE;
constexpr int64_t kBlockHead = SBF_DATA_HEAD_SIZE;

// While open is false most public calls hand out a placeholder or do nothing. used rises by a
// bank's table cost when it is linked in and by a block's cost when entry data loads, and the same
// sums come off again on release. The channel table keeps its address and length from sb_Init to
// sb_Exit, which is what lets a channel pointer be checked by its address.
struct Library {
  bool open = false;
  sfx_output* output = nullptr;
  int64_t budget = 0;
  int64_t used = 0;
  sb_channel* channels = nullptr;
  int count = 0;
  Samplebank* banks = nullptr;
  char folder[SB_PATH_SIZE] = "";
};
Library g;

sb_Listener g_listeners[SB_MAX_LISTENERS];

// Listeners run before the memory behind target is freed, so a listener can still compare its own
// pointers with it and must let go of them before it returns. Empty slots are skipped.
void Tell(int what, const void* target) {
  for (sb_Listener l : g_listeners)
    if (l) l(what, target);
}

// Placeholders handed out while the library is closed.
Samplebank g_dummy_bank;
sb_entry g_dummy_entry;
sb_channel g_dummy_channel;

Samplebank* DummyBank() { return &g_dummy_bank; }
sb_entry* DummyEntry() { return &g_dummy_entry; }
// The entry is set again on each call, so a caller finds a non-null entry here even if an earlier
// holder of the placeholder cleared it.
sb_channel* DummyChannel() {
  g_dummy_channel.entry = &g_dummy_entry;
  return &g_dummy_channel;
}


int32_t Le32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
  // shift into a sign bit. Bytes 10 27 00 00 give 10000; four bytes of FF give -1, which is why
  // counts and sizes are tested for negative values later.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// A bank file opened for reading; every read is bounded by the file's size.
class BankFile {
 public:
  ~BankFile() {
    if (f_) std::fclose(f_);
  }
  bool Open(const char* path) {
    f_ = pl_fopen(path, "rb");
    if (!f_) return false;
    // The size is found by seeking to the end, so the position is left there; ReadAt seeks for
    // itself. If a step fails here, the destructor still closes the file.
    if (std::fseek(f_, 0, SEEK_END) != 0) return false;
    long end = std::ftell(f_);
    if (end < 0) return false;
    size_ = end;
    return true;
  }
  int64_t size() const { return size_; }
  // The length is subtracted from the file size instead of added to the offset, so a huge length
  // cannot overflow the sum. With a size of 100, offset 90 and length 12 give 90 <= 88 and are
  // refused; a length above the size makes the right side negative and fails too.
  bool Fits(int64_t offset, int64_t n) const { return offset >= 0 && n >= 0 && offset <= size_ - n; }
  bool ReadAt(int64_t offset, void* dst, int64_t n) {
    if (!Fits(offset, n)) return false;
    // An empty read succeeds without touching dst, which may be null: the table of a bank with no
    // entries is an empty vector.
    if (n == 0) return true;
    if (std::fseek(f_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(dst, 1, static_cast<size_t>(n), f_) == static_cast<size_t>(n);
  }

 private:
  FILE* f_ = nullptr;
  int64_t size_ = 0;
};

// The head of an entry's data, checked against the file: for a single sample
// the image size, for a set the variation count and the size of what follows.
struct DataHead {
  // Stays 0 for a set, where each variation record carries a format of its own.
  uint8_t format = 0;
  int32_t count = 0;
  int32_t size = 0;
};

// Empty text when the head fits the file, else why it does not.
const char* ReadHead(BankFile& file, const sb_entry& e, DataHead* head) {
  uint8_t raw[SBF_DATA_HEAD_SIZE];
  if (!file.ReadAt(e.offset, raw, sizeof raw)) return "its data offset lies outside the file";
  if (e.kind == SB_KIND_SINGLE) {
    head->format = raw[0];
    head->count = 1;
    head->size = Le32(raw + 4);
    // The sum is made in 64 bits, since a 32-bit offset near its maximum plus the head would wrap.
    // A negative image size is refused by Fits as well.
    if (!file.Fits(int64_t{e.offset} + kBlockHead, head->size)) return "its image size runs past the end of the file";
  } else {
    head->count = Le32(raw);
    head->size = Le32(raw + 8);
    if (head->count < 1) return "it has no variations";
    // This ties the variation count to a size that must itself fit the file, so ReadData cannot be
    // led to allocate an image table for a count the file could not hold. It also keeps the bytes
    // left for the images from going negative.
    if (int64_t{head->size} < int64_t{head->count} * SBF_VARIATION_SIZE)
      return "its variation table does not fit its data size";
    if (!file.Fits(int64_t{e.offset} + kBlockHead, head->size)) return "its data size runs past the end of the file";
  }
  return "";
}

// The value wraps at 32 bits. Durations are taken as unsigned differences, which stay right across
// the wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
uint32_t Now() { return tb_Ticks.load(std::memory_order_relaxed) * SB_MS_PER_TICK; }

bool Playing(const sb_channel& ch) { return sfx_SampleStatus(ch.handle) == SFX_PLAYING; }

// Compares addresses only, so a pointer to a bank already freed can be tested without reading
// through it.
bool KnownBank(const Samplebank* bank) {
  for (Samplebank* b = g.banks; b; b = b->next)
    if (b == bank) return true;
  return false;
}

bool EntryOf(const Samplebank* bank, const sb_entry* e) {
  // The test is done on integers because ordering pointers into unrelated objects has no defined
  // result. The remainder rejects an address in the middle of an entry, and the quotient must be
  // below the count: in a bank of 3 entries, index 3 is already outside.
  const uintptr_t p = reinterpret_cast<uintptr_t>(e);
  const uintptr_t base = reinterpret_cast<uintptr_t>(bank->entries);
  if (p < base) return false;
  const uintptr_t d = p - base;
  return d % sizeof(sb_entry) == 0 && d / sizeof(sb_entry) < static_cast<uintptr_t>(bank->count);
}

bool KnownChannel(const sb_channel* ch) {
  // Same address test as EntryOf, against the channel table. The placeholder channel lies outside
  // the table, so it is refused when a caller passes it back after the library has opened.
  if (!ch || !g.channels) return false;
  const uintptr_t p = reinterpret_cast<uintptr_t>(ch);
  const uintptr_t base = reinterpret_cast<uintptr_t>(g.channels);
  if (p < base) return false;
  const uintptr_t d = p - base;
  return d % sizeof(sb_channel) == 0 && d / sizeof(sb_channel) < static_cast<uintptr_t>(g.count);
}

// Sets the handle's volume and remembers it.
void ApplyVolume(sb_channel* ch, int volume) {
  sfx_SetSampleVolume(ch->handle, volume);
  // volume is what the caller asked for, applied_volume what the handle has now; the two differ
  // while a fade runs.
  ch->applied_volume = volume;
}

// A channel that drops its entry also drops the image its handle was given,
// so the output layer never holds an image that is about to be freed.
void DropEntry(sb_channel* ch) {
  ch->entry = nullptr;
  // playing points into the entry's data block, so it must be cleared before that block is freed.
  // When it is null the handle was given no image and needs no reset.
  if (ch->playing) {
    sfx_InitSample(ch->handle);
    ch->playing = nullptr;
  }
}

// Null for an empty list. New banks go behind the last one, so searches by name meet the bank
// loaded first.
Samplebank* sb_LastBank() {
  Samplebank* b = g.banks;
  while (b && b->next) b = b->next;
  return b;
}

// A loaded bank loaded from this file name: its path ends with the name at a
// folder boundary. ('\' and '/' count as the same separator.)
bool PathNames(const char* path, const char* file) {
  const size_t lp = std::strlen(path), lf = std::strlen(file);
  if (lf == 0 || lf > lp) return false;
  const char* tail = path + (lp - lf);
  for (size_t i = 0; i < lf; ++i) {
    char a = tail[i] == '/' ? '\\' : tail[i];
    char b = file[i] == '/' ? '\\' : file[i];
    if (a != b) return false;
  }
  // The path is the name alone, as with an empty sound folder; there is no character before the
  // tail to look at. Unlike the searches by bank or entry name, this comparison respects case.
  if (tail == path) return true;
  return tail[-1] == '\\' || tail[-1] == '/';
}

// The first loaded bank whose path names this file. The plain substring test
// would hand "xa.sbf" to a request for "a.sbf"; only a whole trailing path
// component counts.
Samplebank* sb_FindLoadedBank(const char* file) {
  for (Samplebank* b = g.banks; b; b = b->next)
    if (PathNames(b->path, file)) return b;
  return nullptr;
}

Samplebank* sb_FindBankOfEntry(const sb_entry* e) {
  for (Samplebank* b = g.banks; b; b = b->next)
    if (EntryOf(b, e)) return b;
  return nullptr;
}

// from lets a caller go on behind the last hit, as UnloadBank does to reach every channel on one
// entry.
sb_channel* sb_FindChannelOfEntry(const sb_entry* e, int from) {
  for (int i = from; i < g.count; ++i)
    if (g.channels[i].entry == e) return &g.channels[i];
  return nullptr;
}

void FreeData(sb_entry* e) {
  // Takes off exactly what sb_LoadEntry added. The entry must have data, and the channels on it
  // must have let go first, because the images and their bytes sit in this same block.
  g.used -= int64_t{e->data->data_size} + kBlockHead;
  m_free(e->data);
  e->data = nullptr;
}

// The loaded entry with the oldest use, unless a channel on it plays or is
// reserved; the idle channels on it lose it.
sb_entry* sb_FindEvictableEntry() {
  sb_entry* oldest = nullptr;
  for (Samplebank* b = g.banks; b; b = b->next)
    for (int i = 0; i < b->count; ++i) {
      sb_entry* e = &b->entries[i];
      if (e->data && (!oldest || e->last_use < oldest->last_use)) oldest = e;
    }
  if (!oldest) return nullptr;
  for (int i = 0; i < g.count; ++i) {
    sb_channel* ch = &g.channels[i];
    if (ch->entry != oldest) continue;
    // One busy channel ends the search: younger entries are not tried and sb_MakeRoom gives up.
    // sb_Update keeps renewing the last use of entries on reserved channels, so these seldom
    // become the oldest.
    if ((ch->flags & SB_RESERVED) || Playing(*ch)) return nullptr;
    DropEntry(ch);
  }
  return oldest;
}

int sb_MakeRoom(int64_t need) {
  // With a budget of 1000, 900 used and 300 needed, entries go until at most 700 are used. Each
  // round frees at least a block head, so the loop ends; entries dropped before a failure stay
  // unloaded.
  while (g.budget - g.used < need) {
    sb_entry* e = sb_FindEvictableEntry();
    if (!e) return -1;
    FreeData(e);
  }
  return 0;
}

sb_channel* sb_GetFreeChannel() {
  sb_channel* best = nullptr;
  for (int i = 0; i < g.count; ++i) {
    sb_channel* ch = &g.channels[i];
    // A channel counts as taken only while it plays or is reserved. One that is merely prepared
    // can be handed out again by a later call, so start or lock it first.
    if ((ch->flags & SB_RESERVED) || Playing(*ch)) continue;
    if (!best || ch->last_start < best->last_start) best = ch;
  }
  if (!best) return nullptr;
  // Resetting the handle takes the old image away from it before the caller loads anything, since
  // that load may evict the entry the image belongs to. The old entry pointer is left for the
  // caller to replace.
  sfx_InitSample(best->handle);
  best->playing = nullptr;
  best->applied_volume = -1;
  best->flags = 0;
  best->repeat_delay = 0;
  best->loops = 1;
  return best;
}

void UnloadBank(Samplebank* bank) {
  // The bank must be out of the list already; both callers unlink it first.
  for (int i = 0; i < bank->count; ++i) {
    sb_entry* e = &bank->entries[i];
    // Every channel on an entry of the bank lets go of it, loaded or not:
    // a channel prepared on an unloaded entry would otherwise keep a pointer
    // into the freed bank.
    for (sb_channel* ch = sb_FindChannelOfEntry(e, 0); ch;
         ch = sb_FindChannelOfEntry(e, static_cast<int>(ch - g.channels) + 1)) {
      // Only an entry with data can have a sample running on its handle, so the others are just
      // dropped.
      if (e->data) {
        sfx_EndSample(ch->handle);
        ch->flags |= SB_STOPPED;
      }
      DropEntry(ch);
    }
    if (e->data) FreeData(e);
  }
  // Returns the cost charged when the bank was linked in; the data blocks were returned one by one
  // above.
  g.used -= kBankCost + kEntryCost * bank->count;
  Tell(SB_FREED_BANK, bank);
  m_free(bank);
}

// Reads an entry's data into a new block; null with a report on failure.
sb_data* ReadData(BankFile& file, const Samplebank* bank, const sb_entry& e, const DataHead& head,
                  int64_t* need) {
  const int32_t count = head.count;
  const int64_t size = head.size;
  *need = size + kBlockHead;
  // One block holds the sb_data, then count image records, then the raw bytes from the file. The
  // images point into those bytes, so a single m_free releases everything.
  const size_t bytes = sizeof(sb_data) + sizeof(sb_image) * static_cast<size_t>(count) + static_cast<size_t>(size);
  auto* d = static_cast<sb_data*>(m_alloc_debug(bytes, "sb_LoadEntry"));
  if (!d) return nullptr;
  d->count = count;
  d->data_size = head.size;
  d->images = reinterpret_cast<sb_image*>(d + 1);
  uint8_t* raw = reinterpret_cast<uint8_t*>(d->images + count);
  if (!file.ReadAt(int64_t{e.offset} + kBlockHead, raw, size)) {
    err_MessageF("sb_LoadEntry(): %s: the data of \"%s\" could not be read", bank->path, e.name);
    m_free(d);
    return nullptr;
  }
  if (e.kind == SB_KIND_SINGLE) {
    d->images[0] = {head.format, head.size, raw};
    return d;
  }
  // The variation records, then the images back to back; each image must
  // lie inside the block.
  const uint8_t* image = raw + int64_t{SBF_VARIATION_SIZE} * count;
  int64_t left = size - int64_t{SBF_VARIATION_SIZE} * count;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* rec = raw + int64_t{SBF_VARIATION_SIZE} * i;
    const int32_t n = Le32(rec + 4);
    // left shrinks with each image: with 100 bytes left, an image of 60 leaves 40, and a following
    // one of 50 is refused.
    if (n < 0 || n > left) {
      err_MessageF("sb_LoadEntry(): %s: variation %d of \"%s\" runs past the end of its data", bank->path, i, e.name);
      m_free(d);
      return nullptr;
    }
    d->images[i] = {rec[0], n, image};
    image += n;
    left -= n;
  }
  return d;
}

}  // namespace

uint32_t sb_Now(void) { return Now(); }
int64_t sb_BytesUsed(void) { return g.used; }
int64_t sb_Budget(void) { return g.budget; }
int sb_ChannelCount(void) { return g.open ? g.count : 0; }
sb_channel* sb_GetChannel(int index) {
  if (!g.open || index < 0 || index >= g.count) return nullptr;
  return &g.channels[index];
}
Samplebank* sb_FirstBank(void) { return g.banks; }

int sb_Init(int budget, int channel_count, int channels, int bits, int rate) {
  if (g.open) return -1;
  sfx_output* output = nullptr;
  if (sfx_OpenDigOutput(&output, channels, bits, rate) != 0 || !output) return -1;
  sb_channel* table = nullptr;
  // A count of zero or less opens the library without channels; banks still load, but the prepare
  // and play calls return null.
  if (channel_count > 0) {
    table = static_cast<sb_channel*>(
        m_alloc_debug(sizeof(sb_channel) * static_cast<size_t>(channel_count), "sb_Init"));
    if (!table) {
      sfx_CloseDigOutput(output);
      return -1;
    }
  }
  g.open = true;
  g.output = output;
  g.budget = budget == 0 ? SB_DEFAULT_BUDGET : budget;
  g.used = 0;
  g.banks = nullptr;
  g.channels = table;
  g.count = channel_count > 0 ? channel_count : 0;
  int result = 0;
  for (int i = 0; i < g.count; ++i) {
    sb_channel& ch = table[i];
    ch.volume = 127;
    ch.pan = 63;
    ch.loops = 1;
    ch.applied_volume = -1;
    // A handle that cannot be had does not undo the opening: the result is -1, yet the library
    // stays open and sb_Exit is still needed.
    if (sfx_AllocSample(output, &ch.handle) != 0) {
      ch.handle = nullptr;
      result = -1;
    }
  }
  // Seeds the draw that picks a variation in sb_StartSample.
  pl_srand(static_cast<unsigned>(std::time(nullptr)));
  return result;
}

void sb_Exit(void) {
  if (!g.open) return;
  // The banks go first, while the channel table and its handles still exist, because unloading
  // walks the channels and ends their samples. open is cleared last, since sb_UnloadAll does
  // nothing once it is false.
  sb_UnloadAll();
  Tell(SB_FREED_CHANNELS, g.channels);
  if (g.channels) m_free(g.channels);
  g.channels = nullptr;
  g.count = 0;
  sfx_CloseDigOutput(g.output);
  g.output = nullptr;
  g.open = false;
}

int sb_IsOpen(void) { return g.open ? 1 : 0; }

int sb_AddListener(sb_Listener listener) {
  if (!listener) return 0;
  // Adding a listener twice takes one slot, so it is told once and one removal is enough. A full
  // table gives 0.
  for (sb_Listener l : g_listeners)
    if (l == listener) return 1;
  for (sb_Listener& l : g_listeners)
    if (!l) {
      l = listener;
      return 1;
    }
  return 0;
}

void sb_RemoveListener(sb_Listener listener) {
  for (sb_Listener& l : g_listeners)
    if (l == listener) l = nullptr;
}

void sb_SetSoundPath(const char* folder) {
  if (!g.open) return;
  if (!folder) folder = "";
  const size_t n = std::strlen(folder);
  // An empty folder stays the current folder; otherwise the folder ends with
  // a separator ('/' counts as one here).
  const bool sep = n == 0 || folder[n - 1] == '\\' || folder[n - 1] == '/';
  // The separator counts towards the length, and the strict limit leaves room for the terminator.
  // A name that is refused leaves the previous folder in force.
  if (n + (sep ? 0 : 1) >= SB_PATH_SIZE) {
    err_MessageF("sb_SetSoundPath(): the folder name is too long: %.200s...", folder);
    return;
  }
  std::memcpy(g.folder, folder, n);
  if (!sep) g.folder[n] = '\\';
  g.folder[n + (sep ? 0 : 1)] = 0;
}

Samplebank* sb_LoadSampleBank(const char* file, int load_data) {
  if (!g.open) return DummyBank();
  if (!file || !*file) return nullptr;
  // A bank that is already loaded only gains a reference; load_data has no effect then.
  if (Samplebank* b = sb_FindLoadedBank(file)) {
    b->refs++;
    return b;
  }
  if (!pl_IsSafeRelativePath(file)) {
    err_MessageF("sb_LoadSampleBank(): the bank name leaves the sound folder: %.200s", file);
    return nullptr;
  }
  char path[SB_PATH_SIZE];
  // snprintf returns the length the full text would have had, so a result of the buffer size or
  // more means it was cut short.
  if (std::snprintf(path, sizeof path, "%s%s", g.folder, file) >= static_cast<int>(sizeof path)) {
    err_MessageF("sb_LoadSampleBank(): the bank path is too long: %s%.100s", g.folder, file);
    return nullptr;
  }
  BankFile f;
  if (!f.Open(path)) return nullptr;  // a missing bank is not reported

  uint8_t header[SBF_HEADER_SIZE];
  if (!f.ReadAt(0, header, sizeof header)) {
    err_MessageF("sb_LoadSampleBank(): %s is shorter than a bank header", path);
    return nullptr;
  }
  const int32_t count = Le32(header + SBF_HEADER_COUNT);
  // The negative test comes first, and the product is 64 bits wide, so a large count cannot wrap
  // into one that seems to fit.
  if (count < 0 || !f.Fits(SBF_HEADER_SIZE, kEntryCost * count)) {
    err_MessageF("sb_LoadSampleBank(): %s: its entry count %d does not fit the file", path, count);
    return nullptr;
  }
  std::vector<uint8_t> table(static_cast<size_t>(kEntryCost * count));
  if (!f.ReadAt(SBF_HEADER_SIZE, table.data(), kEntryCost * count)) {
    err_MessageF("sb_LoadSampleBank(): %s: its entry table could not be read", path);
    return nullptr;
  }
  const size_t bytes = sizeof(Samplebank) + sizeof(sb_entry) * static_cast<size_t>(count);
  auto* bank = static_cast<Samplebank*>(m_alloc_debug(bytes, "sb_LoadSampleBank"));
  if (!bank) return nullptr;
  // The name may fill its whole field in the header, so the terminator is added behind it. Entry
  // names, in contrast, must end inside their field.
  std::memcpy(bank->name, header + SBF_HEADER_NAME, SB_NAME_SIZE);
  bank->name[SB_NAME_SIZE] = 0;
  std::memcpy(bank->path, path, std::strlen(path) + 1);
  bank->count = count;
  // The entries follow the bank in the same block and are freed with it.
  bank->entries = reinterpret_cast<sb_entry*>(bank + 1);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* rec = table.data() + kEntryCost * i;
    sb_entry& e = bank->entries[i];
    e.offset = Le32(rec + SBF_ENTRY_OFFSET);
    const char* name = reinterpret_cast<const char*>(rec + SBF_ENTRY_NAME);
    if (!std::memchr(name, 0, SB_NAME_SIZE)) {
      err_MessageF("sb_LoadSampleBank(): %s: the name of entry %d has no terminator", path, i);
      m_free(bank);
      return nullptr;
    }
    std::memcpy(e.name, name, SB_NAME_SIZE);
    e.name[SB_NAME_SIZE] = 0;
    e.kind = rec[SBF_ENTRY_KIND];
    e.data = nullptr;
    e.last_use = 0;
    // Entries of another kind are kept; they never load.
    if (e.kind != SB_KIND_SINGLE && e.kind != SB_KIND_SET) continue;
    DataHead head;
    // The head is read only to check it, so that a bad entry refuses the bank now; sb_LoadEntry
    // reads it again when the data is wanted.
    const char* why = ReadHead(f, e, &head);
    if (*why) {
      err_MessageF("sb_LoadSampleBank(): %s: entry %d (\"%s\"): %s", path, i, e.name, why);
      m_free(bank);
      return nullptr;
    }
  }
  bank->next = nullptr;
  bank->refs = 1;
  // The bank joins the list after the last check, so the failure paths above only have to free it.
  if (Samplebank* last = sb_LastBank())
    last->next = bank;
  else
    g.banks = bank;
  g.used += kBankCost + kEntryCost * count;
  // Failures are ignored: such an entry stays unloaded and is tried again when it is started. On a
  // tight budget a later entry can push out an earlier one of the same bank.
  if (load_data)
    for (int32_t i = 0; i < count; ++i) sb_LoadEntry(bank, &bank->entries[i]);
  return bank;
}

int sb_UnloadSampleBank(Samplebank* bank) {
  if (!g.open) return 1;
  if (!bank || g.used == 0) return -1;
  Samplebank** link = &g.banks;
  while (*link && *link != bank) link = &(*link)->next;
  // An unknown bank also gives 0, and its pointer has not been read through.
  if (!*link) return 0;
  // A bank loaded twice has 2 references: the first unload leaves 1 and keeps it, the second frees
  // it.
  if (--bank->refs > 0) return 0;
  *link = bank->next;
  UnloadBank(bank);
  return 0;
}

void sb_UnloadAll(void) {
  if (!g.open || g.used == 0) return;
  // Frees the banks whatever their reference counts. The head moves on before the bank is freed,
  // as its next pointer is gone afterwards.
  while (Samplebank* b = g.banks) {
    g.banks = b->next;
    UnloadBank(b);
  }
}

Samplebank* sb_FindSampleBank(const char* name) {
  if (!g.open) return DummyBank();
  if (!name) return nullptr;
  for (Samplebank* b = g.banks; b; b = b->next)
    if (strncasecmp(b->name, name, SB_NAME_SIZE) == 0) return b;
  return nullptr;
}

sb_entry* sb_FindEntry(Samplebank* bank, const char* name) {
  // With a null bank the search covers all banks in load order. A bank that is not in the list
  // finds nothing and is not read.
  if (!g.open) return DummyEntry();
  if (!name) return nullptr;
  for (Samplebank* b = g.banks; b; b = b->next) {
    if (bank && b != bank) continue;
    for (int i = 0; i < b->count; ++i)
      if (strncasecmp(b->entries[i].name, name, SB_NAME_SIZE) == 0) return &b->entries[i];
    if (bank) break;
  }
  return nullptr;
}

int sb_HasSample(Samplebank* bank, const char* name) {
  if (!g.open) return 1;
  sb_entry* e = sb_FindEntry(bank, name);
  // Only a set counts; a single sample of that name gives 0.
  return e && e->kind == SB_KIND_SET ? 1 : 0;
}

int sb_LoadEntry(Samplebank* bank, sb_entry* entry) {
  if (!g.open) return 0;
  if (!bank || !entry || !KnownBank(bank) || !EntryOf(bank, entry) || entry->data) return -1;
  if (entry->kind != SB_KIND_SINGLE && entry->kind != SB_KIND_SET) return -1;
  BankFile f;
  if (!f.Open(bank->path)) {
    err_MessageF("sb_LoadEntry(): %s could not be opened", bank->path);
    return -1;
  }
  DataHead head;
  // Checked again because the file has been opened anew and may differ from what was there when
  // the bank was loaded.
  const char* why = ReadHead(f, *entry, &head);
  if (*why) {
    err_MessageF("sb_LoadEntry(): %s: \"%s\": %s", bank->path, entry->name, why);
    return -1;
  }
  const int64_t need = int64_t{head.size} + kBlockHead;
  int result = 0;
  if (g.budget - g.used < need) {
    // A failure here does not stop the load. With a budget of 1000, 900 used, 300 needed and
    // nothing to evict, the data still loads and used becomes 1200.
    const int room = sb_MakeRoom(need);
    // A set of variations reports a budget that could not be met, though it
    // loads anyway; a single sample does not.
    if (entry->kind == SB_KIND_SET) result = room;
  }
  int64_t counted = 0;
  sb_data* d = ReadData(f, bank, *entry, head, &counted);
  if (!d) return -1;
  entry->data = d;
  // Stamped at once, so that fresh data is not taken for the oldest by the next eviction.
  entry->last_use = Now();
  g.used += counted;
  return result;
}

sb_channel* sb_PrepareSample(Samplebank* bank, const char* name) {
  if (!g.open) return DummyChannel();
  sb_channel* ch = sb_GetFreeChannel();
  if (!ch) return nullptr;
  // No data is loaded here; sb_StartSample does that when the entry has none.
  ch->entry = sb_FindEntry(bank, name);
  if (!ch->entry) return nullptr;
  ch->volume = 127;
  ch->pan = 63;
  ch->loops = 1;
  ApplyVolume(ch, ch->volume);
  sfx_SetSamplePan(ch->handle, ch->pan);
  sfx_SetSampleLoopCount(ch->handle, ch->loops);
  return ch;
}

sb_channel* sb_PrepareSampleAt(Samplebank* bank, const char* name, int variation) {
  if (!g.open) return DummyChannel();
  sb_entry* e = sb_FindEntry(bank, name);
  if (!e || e->kind != SB_KIND_SET) return nullptr;
  sb_channel* ch = sb_GetFreeChannel();
  if (!ch) return nullptr;
  ch->entry = e;
  // Without a bank the owner has to be found, since sb_LoadEntry insists on it. The result is
  // passed over and the data tested instead, because a set can report -1 and still be loaded.
  if (!e->data) sb_LoadEntry(bank ? bank : sb_FindBankOfEntry(e), e);
  if (!e->data || variation < 0 || variation >= e->data->count) return nullptr;
  ch->loops = 1;
  ch->pan = 63;
  ch->volume = 127;
  // Makes sb_StartSample use the stored variation instead of a drawn one, and also rules out
  // repeats with a delay.
  ch->flags |= SB_FIXED_VARIATION;
  ch->variation = variation;
  return ch;
}

sb_channel* sb_PlaySample(Samplebank* bank, const char* name, int loops, int pan, int volume,
                          int fade_in, int repeat_delay) {
  if (!g.open) return DummyChannel();
  sb_channel* ch = sb_GetFreeChannel();
  if (!ch) return nullptr;
  ch->entry = sb_FindEntry(bank, name);
  if (!ch->entry) return nullptr;
  ch->loops = loops;
  ch->pan = pan;
  ch->volume = volume;
  // The result is not passed on: the channel comes back even when the start failed, and
  // sb_IsPlaying tells the difference.
  sb_StartSample(ch, fade_in, repeat_delay);
  return ch;
}

int sb_StartSample(sb_channel* ch, int fade_in, int repeat_delay) {
  if (!g.open) return 0;
  if (!KnownChannel(ch) || !ch->entry) return -1;
  sb_entry* e = ch->entry;
  if (!e->data) {
    Samplebank* bank = sb_FindBankOfEntry(e);
    if (!bank) return -1;
    if (int r = sb_LoadEntry(bank, e)) return r;
  }
  const sb_data* d = e->data;
  const sb_image* image;
  if (e->kind == SB_KIND_SINGLE) {
    image = &d->images[0];
  } else if (e->kind == SB_KIND_SET) {
    // ReadHead refuses a set with fewer than one variation, so the division has no zero. A fixed
    // index is tested again below, as the data may have been evicted and read anew since it was
    // chosen.
    const int index = (ch->flags & SB_FIXED_VARIATION) ? ch->variation : pl_rand() % d->count;
    if (index < 0 || index >= d->count) return -1;
    image = &d->images[index];
  } else {
    return -1;
  }
  const char* suffix = image->format == SB_FORMAT_WAV ? ".wav" : image->format == SB_FORMAT_MP3 ? ".mp3" : nullptr;
  if (!suffix) return -1;
  if (sfx_SetSampleFile(ch->handle, suffix, image->image, image->size) != 0) return -1;
  // Set only after the handle accepted the image, because DropEntry takes it as the sign that
  // there is one to withdraw.
  ch->playing = image;
  const uint32_t now = Now();
  if (fade_in) {
    ch->fade_start = now;
    ch->flags |= SB_FADING_IN;
    // The handle is silenced before it starts, so nothing is heard at full volume before sb_Update
    // first raises it.
    ApplyVolume(ch, 0);
  } else {
    ApplyVolume(ch, ch->volume);
  }
  sfx_SetSamplePan(ch->handle, ch->pan);
  if ((ch->flags & SB_FIXED_VARIATION) || repeat_delay == 0) {
    sfx_SetSampleLoopCount(ch->handle, ch->loops);
    ch->repeat_delay = 0;
  } else {
    // The handle plays once and sb_Update starts it again after the pause, so a set can draw
    // another variation each time. A wait_start of 0 means the pause has not begun.
    sfx_SetSampleLoopCount(ch->handle, 1);
    ch->wait_start = 0;
    ch->repeat_delay = repeat_delay;
  }
  ch->last_start = now;
  e->last_use = now;
  ch->flags &= ~SB_STOPPED;
  sfx_StartSample(ch->handle);
  return 0;
}

int sb_ResumeSample(sb_channel* ch) {
  if (!g.open) return 0;
  if (!KnownChannel(ch)) return -1;
  // With no data there is nothing to resume, so the sample starts from the beginning, without a
  // fade or a repeat delay.
  if (!ch->entry || !ch->entry->data) return sb_StartSample(ch, 0, 0);
  return sfx_ResumeSample(ch->handle) == 0 ? 0 : -1;
}

void sb_StopSample(sb_channel* ch, int fade) {
  if (!g.open || !KnownChannel(ch)) return;
  if (fade) {
    // Only marks the fade; sb_Update lowers the volume and ends the sample, so it must keep being
    // called.
    ch->flags |= SB_FADING_OUT;
    ch->fade_start = Now();
  } else {
    sfx_EndSample(ch->handle);
    ch->flags |= SB_STOPPED;
  }
}

void sb_SetVolume(sb_channel* ch, int volume) {
  if (!g.open || !KnownChannel(ch)) return;
  if (volume < 0 || volume > 127 || volume == ch->volume) return;
  ch->volume = volume;
  // Takes effect at once even during a fade; the next sb_Update then scales the fade to the new
  // volume.
  ApplyVolume(ch, volume);
}

void sb_SetPan(sb_channel* ch, int pan) {
  if (!g.open || !KnownChannel(ch)) return;
  if (pan < 0 || pan > 127 || pan == ch->pan) return;
  ch->pan = pan;
  sfx_SetSamplePan(ch->handle, pan);
}

void sb_SetLoopCount(sb_channel* ch, int count) {
  if (!g.open || !KnownChannel(ch)) return;
  ch->loops = count;
  sfx_SetSampleLoopCount(ch->handle, count);
}

void sb_SetMasterVolume(int volume) {
  if (!g.open) return;
  sfx_SetDigMasterVolume(g.output, volume);
}

sb_channel* sb_LockChannel(sb_channel* ch, int on) {
  if (!g.open) return DummyChannel();
  if (!KnownChannel(ch)) return ch;
  // A reserved channel is not handed out again, and its entry is not evicted.
  if (on)
    ch->flags |= SB_RESERVED;
  else
    ch->flags &= ~SB_RESERVED;
  return ch;
}

int sb_IsPlaying(sb_channel* ch) {
  if (!g.open) return 1;
  if (!KnownChannel(ch) || !ch->handle) return 0;
  return Playing(*ch) ? 1 : 0;
}

void sb_Update(void) {
  if (!g.open) return;
  const uint32_t now = Now();
  for (int i = 0; i < g.count; ++i) {
    sb_channel* ch = &g.channels[i];
    if (!ch->entry) continue;
    // Renewing both times keeps the entry young for eviction and the channel last in line for
    // reuse once it is unlocked.
    if (ch->flags & SB_RESERVED) {
      ch->entry->last_use = now;
      ch->last_start = now;
    }
    if (Playing(*ch)) {
      if (!(ch->flags & (SB_FADING_IN | SB_FADING_OUT))) continue;
      const uint32_t elapsed = now - ch->fade_start;
      if (elapsed < SB_FADE_MS) {
        // While both flags are set the fade-in rule gives the volume.
        const int64_t part = (ch->flags & SB_FADING_IN) ? elapsed : SB_FADE_MS - elapsed;
        // At volume 100, a quarter of the way through, a fade-in gives 25 and a fade-out 75.
        ApplyVolume(ch, static_cast<int>(part * ch->volume / SB_FADE_MS));
      } else if (ch->flags & SB_FADING_OUT) {
        sfx_EndSample(ch->handle);
        ch->fade_start = 0;
        // Marked as stopped so that the repeat rule below does not start the sample again.
        ch->flags = (ch->flags & ~(SB_FADING_IN | SB_FADING_OUT)) | SB_STOPPED;
      } else {
        ApplyVolume(ch, ch->volume);
        ch->flags &= ~(SB_FADING_IN | SB_FADING_OUT);
      }
      continue;
    }
    // A loop count of 1 means the last pass has been played, and 0 repeats without end.
    if (ch->repeat_delay == 0 || ch->loops == 1 ||
        (ch->flags & (SB_FADING_OUT | SB_FIXED_VARIATION | SB_STOPPED)))
      continue;
    if (ch->wait_start == 0) {
      ch->wait_start = now;
    } else if (ch->wait_start + static_cast<uint32_t>(ch->repeat_delay) < now) {
      // A count of 3 plays three times in all: it drops to 2 and then to 1 at the restarts, and
      // the test above ends it. The restart sets wait_start back to 0, so each pause is timed
      // afresh.
      if (ch->loops != 0) ch->loops--;
      sb_StartSample(ch, 0, ch->repeat_delay);
    }
  }
}
