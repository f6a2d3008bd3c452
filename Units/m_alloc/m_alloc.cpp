// Tagged memory allocator and entry pools.
//
// Every block is booked in a fixed slot table together with its tag; tags
// share statistics per group (the text up to and including the first ':').
// The game build is quiet: only the two err_Message reports are issued. The
// host build (ZARNE_FULL_REPORTS) also reports fatal errors and logs on
// channel 1.
#include "m_alloc.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "err.h"

namespace {

[[maybe_unused]] constexpr unsigned kLogChannel = 1;  // full-report builds only
// Holds up to 14 characters, the ':' and the terminator, so a prefix counted with its ':' may be
// at most 15 long.
constexpr int kGroupName = 16;  // group text with its ':' and the terminator

struct m_group {
  char name[kGroupName];
  long cur_bytes, max_bytes;
  int cur_blocks, max_blocks;
  int calls;
  m_group* next;
};

struct m_slot {
  // Points into the group list, so a slot must be emptied or dropped before FreeGroups runs.
  m_group* group;
  // The caller's pointer, not a copy: the text must stay readable while the block is booked,
  // because m_Report and m_shutdown print it.
  const char* tag;
  void* block;  // null = free slot
  size_t size;
};

struct Totals {
  int slots;
  long cur_bytes, max_bytes;
  int cur_blocks, max_blocks;
};

// Static head of the group list, never freed. It collects tags that are null or have no ':', such
// as "tr_startup", and tags whose own group could not be allocated.
m_group g_main = {"_main_:", 0, 0, 0, 0, 0, nullptr};
m_slot* g_slots = nullptr;
bool g_open = false;
Totals g_tot = {};
// Not touched by m_init or m_shutdown, so the setting lasts across restarts of the allocator.
int g_report_switch = 0;

// Lookup aids in place of a linear walk over the slot table: the slot of each
// live block, and the free slots with the lowest index on top.
std::unordered_map<const void*, int> g_where;
// std::greater turns the queue into a min-heap. With slots 0 to 2 in use, freeing block 1 makes
// slot 1 the next one handed out.
std::priority_queue<int, std::vector<int>, std::greater<int>> g_free_slots;

#ifdef ZARNE_FULL_REPORTS
#define M_FATAL(text) err_Fatal(__FILE__, __LINE__, (text))
#define M_LOG(text) err_Log(__FILE__, __LINE__, (text), kLogChannel)
#else
// Expands to nothing here, so execution carries on after each M_FATAL and the lines behind it must
// return or recover by themselves.
#define M_FATAL(text) ((void)0)
#define M_LOG(text) ((void)0)
#endif

// Forgets the lookup data only; neither the blocks nor the slot table are freed here.
void ResetBooks() {
  g_where.clear();
  g_free_slots = {};
}

void FreeGroups() {
  m_group* g = g_main.next;
  while (g) {
    m_group* next = g->next;
    std::free(g);
    g = next;
  }
  g_main.next = nullptr;
}

// Finds the group by the tag's prefix and appends a new one at the end of the list on first use.
// "m:pool_alloc(tp_m_pool)" and "m:pool_get_free(tp_m_pool)" both end up in "m:".
m_group* FindGroup(const char* tag) {
  const char* colon = tag ? std::strchr(tag, ':') : nullptr;
  if (!colon) return &g_main;
  size_t len = static_cast<size_t>(colon - tag) + 1;
  if (len >= static_cast<size_t>(kGroupName)) {
    char msg[1024];
    std::snprintf(msg, sizeof msg, "m_alloc_debug: GroupInformation too long: %s", tag);
    err_Message(msg);
    // Cut to 15 characters, which drops the ':'. Long tags that agree in those 15 characters
    // therefore share one group.
    len = kGroupName - 1;
  }
  char name[kGroupName];
  std::memcpy(name, tag, len);
  name[len] = '\0';
  m_group* last = &g_main;
  for (m_group* g = &g_main; g; g = g->next) {
    if (std::strcmp(g->name, name) == 0) return g;
    last = g;
  }
  auto* g = static_cast<m_group*>(std::calloc(1, sizeof(m_group)));
  // Without memory for a new group the block is counted under the main group, so callers always
  // get a usable group.
  if (!g) return &g_main;
  std::memcpy(g->name, name, len + 1);
  last->next = g;
  return g;
}

// Group name as listed: without the text from its last ':' on.
void ListedName(const m_group* g, char* out) {
  std::strcpy(out, g->name);
  if (char* c = std::strrchr(out, ':')) *c = '\0';
}

[[maybe_unused]] void Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats one report line, cut to 1023 characters, and logs it. In the quiet build it does
// nothing, though callers still evaluate the arguments.
void Line(const char* fmt, ...) {
#ifdef ZARNE_FULL_REPORTS
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  M_LOG(buf);
#else
  (void)fmt;
#endif
}

}  // namespace

void m_init(int slots) {
  // A second call drops the books of the first (its blocks stay allocated).
  std::free(g_slots);
  g_slots = nullptr;
  // The old slot table is already gone at this point, so no slot is left that refers to a freed
  // group.
  FreeGroups();
  ResetBooks();
  g_tot = {};
  g_tot.slots = slots > 0 ? slots : 0;
  if (g_tot.slots > 0) {
    g_slots = static_cast<m_slot*>(std::calloc(static_cast<size_t>(g_tot.slots), sizeof(m_slot)));
    // With zero slots the allocator still opens and hands out blocks, but books none of them.
    if (!g_slots) g_tot.slots = 0;
  }
  std::vector<int> order(static_cast<size_t>(g_tot.slots));
  for (int i = 0; i < g_tot.slots; ++i) order[static_cast<size_t>(i)] = i;
  // An ascending array already is a valid min-heap.
  g_free_slots = decltype(g_free_slots)(std::greater<int>(), std::move(order));
  // Room for one entry per slot up front, so that booking blocks does not have to rehash the map.
  g_where.reserve(static_cast<size_t>(g_tot.slots));
  std::strcpy(g_main.name, "_main_:");
  g_main.cur_bytes = g_main.max_bytes = 0;
  g_main.cur_blocks = g_main.max_blocks = 0;
  g_main.calls = 0;
  g_open = true;
}

// Takes zeroed memory from calloc, then books it in the lowest free slot and adds it to the totals
// and to its group.
void* m_alloc_debug(size_t size, const char* tag) {
  if (!g_open) {
    M_FATAL("m_alloc() called without prior call to m_init()!");
    return nullptr;
  }
  if (size == 0) return nullptr;
  m_group* group = FindGroup(tag);
  // Counted before the allocation is tried, so the call count also includes failed and unbooked
  // requests; requests of size 0 are not counted.
  group->calls++;
  void* block = std::calloc(1, size);
  if (!block) {
#ifdef ZARNE_FULL_REPORTS
    char msg[1024];
    std::snprintf(msg, sizeof msg, "Out of Memory Error: Malloc - Failed %s for %u bytes",
                  tag ? tag : "(null)", static_cast<unsigned>(size));
    M_FATAL(msg);
#endif
    return nullptr;
  }
  if (g_tot.cur_blocks >= g_tot.slots || g_free_slots.empty()) {
    // Not booked: m_check_ptr and m_free do not know this block.
    M_FATAL("No more free memory slots...\nCall m_init() with more slots!");
    return block;
  }
  int index = g_free_slots.top();
  g_free_slots.pop();
  m_slot& s = g_slots[index];
  s.group = group;
  s.tag = tag;
  s.block = block;
  s.size = size;
  g_where.emplace(block, index);
  long bytes = static_cast<long>(size);
  g_tot.cur_bytes += bytes;
  if (g_tot.cur_bytes > g_tot.max_bytes) g_tot.max_bytes = g_tot.cur_bytes;
  group->cur_bytes += bytes;
  if (group->cur_bytes > group->max_bytes) group->max_bytes = group->cur_bytes;
  g_tot.cur_blocks++;
  if (g_tot.cur_blocks > g_tot.max_blocks) g_tot.max_blocks = g_tot.cur_blocks;
  group->cur_blocks++;
  if (group->cur_blocks > group->max_blocks) group->max_blocks = group->cur_blocks;
  return block;
}

// Frees booked blocks only. A second free of the same pointer is ignored, as long as the address
// has not been handed out again in the meantime.
void m_free(void* ptr) {
  if (!ptr) return;
  auto it = g_where.find(ptr);
  if (it == g_where.end()) {
    M_LOG("Memory freed more than once or tried to free invalid pointer");
    return;
  }
  int index = it->second;
  g_where.erase(it);
  m_slot& s = g_slots[index];
  // Size and group are copied out first, because the slot is wiped before the statistics are
  // updated.
  long bytes = static_cast<long>(s.size);
  m_group* group = s.group;
  std::free(s.block);
  s = {};
  g_free_slots.push(index);
  if (g_tot.cur_bytes - bytes < 0) {
    M_FATAL("Memory-Underflow Error");
    g_tot.cur_bytes = 0;
  } else {
    g_tot.cur_bytes -= bytes;
  }
  g_tot.cur_blocks--;
  group->cur_bytes -= bytes;
  group->cur_blocks--;
}

// Only the start address of a block is known here; a pointer into its middle, such as a pool
// payload, gives 0.
int m_check_ptr(const void* ptr) {
  if (!ptr) return 1;
  return g_where.count(ptr) ? 1 : 0;
}

// A null filter lists the groups without their blocks. Otherwise only groups whose name contains
// the filter are listed, each followed by its live blocks.
void m_Report(const char* filter) {
  if (g_tot.cur_blocks > 0) {
    Line("[*] Memory-Subsystem-Information: [*]\n--> max_used %i blocks in %li bytes (%lik). %i "
         "block(s) left in %li (%lik) bytes.",
         g_tot.max_blocks, g_tot.max_bytes, g_tot.max_bytes >> 10, g_tot.cur_blocks,
         g_tot.cur_bytes, g_tot.cur_bytes >> 10);
  } else {
    Line("[*] Memory-Subsystem-Information:\n--> max_used %i blocks in %li bytes (%lik).",
         g_tot.max_blocks, g_tot.max_bytes, g_tot.max_bytes >> 10);
  }
  Line("---g-r-o-u-p---i-n-f-o-s---");
  for (const m_group* g = &g_main; g; g = g->next) {
    bool matches = filter && std::strstr(g->name, filter) != nullptr;
    bool live = g->cur_bytes != 0 || g->cur_blocks != 0;
    if (g->max_blocks == 0) continue;  // never held a block
    // Groups whose name starts with '!' stay out of the list unless they still hold something or
    // the filter names them.
    if (g->name[0] == '!' && !live && !matches) continue;
    if (filter && !matches) continue;
    char name[kGroupName];
    ListedName(g, name);
    if (live) {
      Line("[%s] -> w/ %li/%li (%lik/%lik) bytes in %i/%i block(s) (called %i times).", name,
           g->cur_bytes, g->max_bytes, g->cur_bytes >> 10, g->max_bytes >> 10, g->cur_blocks,
           g->max_blocks, g->calls);
    } else {
      Line("[%s] w/ %li (%lik) bytes in %i block(s) (called %i times).", name, g->max_bytes,
           g->max_bytes >> 10, g->max_blocks, g->calls);
    }
    if (matches) {
      for (int i = 0; i < g_tot.slots; ++i) {
        const m_slot& s = g_slots[i];
        if (s.block && s.group == g) {
          long size = static_cast<long>(s.size);
          Line("{%s} w/ %li bytes (%lik).", s.tag ? s.tag : "", size, size >> 10);
        }
      }
      Line("---g-r-o-u-p---d-o-n-e---");
    }
  }
  Line("---d-u-m-p---d-o-n-e---");
}

void m_SetReportSwitch(int on) { g_report_switch = on; }

m_Totals m_GetTotals(void) {
  return {g_tot.slots, g_tot.cur_bytes, g_tot.max_bytes, g_tot.cur_blocks, g_tot.max_blocks};
}

// Reports what is left, frees it and closes the allocator. Until the next m_init, m_alloc_debug
// returns null and m_free ignores every pointer.
void m_shutdown(void) {
  bool anomaly = g_tot.cur_blocks > 0 || g_tot.cur_bytes > 0;
  if (anomaly) {
    char msg[256];
    std::snprintf(msg, sizeof msg,
                  "[*] Memory-Shutdown-Anomaly: [*]\nUsed %i blocks in %li bytes.\n\n%i block(s) "
                  "left in %li bytes.",
                  g_tot.max_blocks, g_tot.max_bytes, g_tot.cur_blocks, g_tot.cur_bytes);
    err_Message(msg);
  }
  // Has to run before the cleanup below, since it reads the slots, groups and totals.
  if (g_report_switch) m_Report(nullptr);
  if (anomaly || g_report_switch) {
    for (int i = 0; i < g_tot.slots; ++i) {
      m_slot& s = g_slots[i];
      if (!s.block) continue;
      Line("-> Pointer not freed:%s", s.tag ? s.tag : "");
      std::free(s.block);
      s = {};
    }
  }
  g_tot = {};
  FreeGroups();
  std::free(g_slots);
  g_slots = nullptr;
  ResetBooks();
  g_open = false;
}

// ---------------------------------------------------------------------------
// Entry pools. Each entry starts with a pointer-sized word that holds its
// block's address while in use (0 while free); the payload follows, 8-aligned.

struct m_PoolBlock {
  int used;
  int capacity;
  // Bytes from one entry to the next, including the leading word.
  int stride;
  m_PoolBlock* next;
};

namespace {

constexpr size_t kWord = sizeof(m_PoolBlock*);
static_assert(sizeof(m_PoolBlock) % 8 == 0, "entries must stay 8-aligned");

// Entries start right behind the block header, so entry i lies i strides after it. The index is
// not checked.
unsigned char* Entry(m_PoolBlock* b, int i) {
  return reinterpret_cast<unsigned char*>(b + 1) + static_cast<size_t>(i) * b->stride;
}
m_PoolBlock*& Word(unsigned char* entry) { return *reinterpret_cast<m_PoolBlock**>(entry); }

}  // namespace

// Takes the first free entry of a block with the same stride, or puts a new block at the head of
// the pool. One pool may mix entry sizes; per_block matters only when a block is created.
void* m_pool_alloc(tp_m_pool* pool, int entry_size, int per_block) {
  if (!pool || entry_size <= 0 || per_block <= 0) return nullptr;
  // Rounds the payload up to a multiple of 8 and adds the word: with 8-byte pointers, 20 becomes
  // 24 + 8 = 32. Sizes 17 to 24 thus share the same blocks.
  size_t stride = ((static_cast<size_t>(entry_size) + 7) & ~size_t{7}) + kWord;
  // The first test keeps the stride within an int, the second keeps the block size from wrapping
  // around.
  if (stride > 0x7fffffff || stride > (SIZE_MAX - sizeof(m_PoolBlock)) / per_block) return nullptr;
  m_PoolBlock* b = *pool;
  while (b && !(b->used < b->capacity && b->stride == static_cast<int>(stride))) b = b->next;
  if (!b) {
    const char* tag = *pool ? "m:pool_alloc(tp_m_pool)" : "m:pool_get_free(tp_m_pool)";
    // The memory arrives zero-filled, so every entry word is null and all entries start out free.
    b = static_cast<m_PoolBlock*>(m_alloc_debug(sizeof(m_PoolBlock) + stride * per_block, tag));
    if (!b) return nullptr;
    b->used = 0;
    b->capacity = per_block;
    b->stride = static_cast<int>(stride);
    b->next = *pool;
    *pool = b;
  }
  for (int i = 0; i < b->capacity; ++i) {
    unsigned char* e = Entry(b, i);
    if (Word(e)) continue;
    Word(e) = b;
    b->used++;
    // A reused entry still holds its old payload, so it is cleared on each allocation.
    std::memset(e + kWord, 0, stride - kWord);
    return e + kWord;
  }
  return nullptr;  // not reached: the block's count said it had room
}

// Reads the word just before the payload, so the pointer must come from a pool block that still
// exists. Freeing a block's last used entry unlinks and releases the block; the pool head becomes
// null when no block remains.
void m_pool_free(tp_m_pool* pool, void* payload) {
  if (!pool || !payload) return;
  unsigned char* e = static_cast<unsigned char*>(payload) - kWord;
  m_PoolBlock* owner = Word(e);
  // The block word is only trusted once it names a block of this pool, so an
  // overwritten word is never followed.
  m_PoolBlock** link = pool;
  while (owner && *link && *link != owner) link = &(*link)->next;
  bool valid = owner && *link == owner;
  if (valid) {
    unsigned char* first = Entry(owner, 0);
    size_t off = static_cast<size_t>(e - first);
    // The address must be the exact start of an entry. With stride 32 and capacity 4, offsets 0,
    // 32, 64 and 96 pass, 40 fails the remainder test and 128 gives index 4, which is out of
    // range.
    valid = e >= first && off % owner->stride == 0 &&
            off / owner->stride < static_cast<size_t>(owner->capacity);
  }
  if (!valid) {
    M_FATAL("m_pool_free: tried to free invalid pool-entry (or overwritten void*)!");
    return;
  }
  Word(e) = nullptr;
  if (--owner->used == 0) {
    *link = owner->next;
    m_free(owner);
  }
}

void* m_pool_first(tp_m_pool pool, m_PoolIterator* it) {
  if (!it) return nullptr;
  it->block = pool;
  it->index = 0;
  it->left = pool ? pool->used : 0;
  return m_pool_next(it);
}

// Returns the next used payload, block by block, or null at the end. The entry just returned may
// be freed only if its block keeps another used entry; otherwise the block goes away while the
// iterator still points to it.
void* m_pool_next(m_PoolIterator* it) {
  if (!it) return nullptr;
  while (it->block) {
    m_PoolBlock* b = it->block;
    // Counting down the used entries ends the scan early: with entries 0 and 3 used out of 8,
    // entries 4 to 7 are not tested.
    while (it->left > 0 && it->index < b->capacity) {
      unsigned char* e = Entry(b, it->index++);
      if (Word(e)) {
        it->left--;
        return e + kWord;
      }
    }
    it->block = b->next;
    it->index = 0;
    it->left = it->block ? it->block->used : 0;
  }
  return nullptr;
}

void m_pool_destroy(tp_m_pool* pool) {
  if (!pool) return;
  m_PoolBlock* b = *pool;
  while (b) {
    // Read before m_free, which releases the memory holding the link.
    m_PoolBlock* next = b->next;
    m_free(b);
    b = next;
  }
  *pool = nullptr;
}

// Marks all entries free and returns how many were in use. The blocks stay in the pool for later
// allocations, and earlier payload pointers must no longer be used.
int m_pool_clear(tp_m_pool* pool) {
  if (!pool) return 0;
  int n = 0;
  for (m_PoolBlock* b = *pool; b; b = b->next) {
    n += b->used;
    for (int i = 0; i < b->capacity; ++i) Word(Entry(b, i)) = nullptr;
    b->used = 0;
  }
  return n;
}
