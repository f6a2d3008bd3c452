// Allocator, pools and start-up table. The error handler is replaced by a
// capturing stub so that the tests read every report the unit issues.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "err.h"
#include "m_alloc.h"

namespace {
std::vector<std::string> g_messages;  // err_Message
std::vector<std::string> g_logs;      // err_Log, channel 1
std::vector<std::string> g_fatals;    // err_Fatal
// Set when err_Log is called with a channel other than 1. TearDown checks it, so every test on the
// fixture also covers the channel.
bool g_bad_channel = false;

#ifdef ZARNE_FULL_REPORTS
// The expected texts depend on how the unit was built. As a constant, kFull lets both sets of
// expectations compile in either build and choose at run time.
constexpr bool kFull = true;
#else
constexpr bool kFull = false;
#endif
}  // namespace

// These three replacements stand outside the unnamed namespace, because the unit's calls must link
// to them; inside it they would be visible to this test alone.
int err_Message(const char* text) {
  g_messages.emplace_back(text);
  return 0;
}
void err_Log(const char*, unsigned long, const char* text, unsigned key) {
  if (key != 1) g_bad_channel = true;
  g_logs.emplace_back(text);
}
// It records the text and returns, so the unit carries on after a fatal report and the tests can
// check what it does next.
void err_Fatal(const char*, unsigned long, const char* text) { g_fatals.emplace_back(text); }

namespace {

class MAlloc : public ::testing::Test {
 protected:
  // The lists are cleared before m_init, so that they hold only what this test causes.
  void SetUp() override {
    g_messages.clear();
    g_logs.clear();
    g_fatals.clear();
    g_bad_channel = false;
    m_SetReportSwitch(0);
    m_init(64);
  }
  // The channel is checked after m_shutdown because the shutdown can log as well. Tests that shut
  // the unit down themselves call m_init again, so there is an open unit to close here.
  void TearDown() override {
    m_shutdown();
    EXPECT_FALSE(g_bad_channel);
  }
  // The report's lines for one filter, with the reports cleared first.
  std::vector<std::string> Report(const char* filter) {
    g_logs.clear();
    m_Report(filter);
    return g_logs;
  }
};

bool AllZero(const void* p, size_t n) {
  auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// A plain TEST, because the fixture would already have called m_init. An allocation without an
// open unit gives null and is reported, once before the init and once after the shutdown.
TEST(MAllocLifecycle, NullBeforeInitAndAfterShutdown) {
  g_fatals.clear();
  EXPECT_EQ(m_alloc_debug(16, "t:x"), nullptr);
  m_init(4);
  void* p = m_alloc_debug(16, "t:x");
  ASSERT_NE(p, nullptr);
  m_free(p);
  m_shutdown();
  EXPECT_EQ(m_alloc_debug(16, "t:x"), nullptr);
  EXPECT_EQ(m_GetTotals().slots, 0);
  std::vector<std::string> want;
  if (kFull) want.assign(2, "m_alloc() called without prior call to m_init()!");
  EXPECT_EQ(g_fatals, want);
}

TEST_F(MAlloc, ZeroSizeBooksNothing) {
  EXPECT_EQ(m_alloc_debug(0, "z:zero"), nullptr);
  m_Totals t = m_GetTotals();
  EXPECT_EQ(t.cur_blocks, 0);
  EXPECT_EQ(t.max_blocks, 0);
  EXPECT_EQ(t.cur_bytes, 0);
  // The group was never even looked up: no call is counted anywhere.
  if (kFull) {
    std::vector<std::string> want = {
        "[*] Memory-Subsystem-Information:\n--> max_used 0 blocks in 0 bytes (0k).",
        "---g-r-o-u-p---i-n-f-o-s---", "---d-u-m-p---d-o-n-e---"};
    EXPECT_EQ(Report(nullptr), want);
  }
}

// a and b together set the highest marks, 2 blocks and 3000 + 100 bytes. Freeing a and allocating
// the same size again reaches 3100 once more without passing it, and at the end only the 100 bytes
// of b are left.
TEST_F(MAlloc, BlocksAreZeroedAndTotalsKeepHighWaterMarks) {
  auto* a = static_cast<unsigned char*>(m_alloc_debug(3000, "t:a"));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(AllZero(a, 3000));
  // The block is filled before it is freed, so if the same memory comes back for c, zeros there
  // cannot be left over by chance.
  std::memset(a, 0xAB, 3000);
  void* b = m_alloc_debug(100, nullptr);
  EXPECT_EQ(m_check_ptr(a), 1);
  EXPECT_EQ(m_check_ptr(b), 1);
  EXPECT_EQ(m_check_ptr(nullptr), 1);
  // Only the start of a block counts: an address inside it is unknown. Null is accepted as valid.
  EXPECT_EQ(m_check_ptr(a + 1), 0);
  m_free(a);
  EXPECT_EQ(m_check_ptr(a), 0);
  auto* c = static_cast<unsigned char*>(m_alloc_debug(3000, "t:a"));
  EXPECT_TRUE(AllZero(c, 3000));
  m_free(c);
  m_Totals t = m_GetTotals();
  EXPECT_EQ(t.slots, 64);
  EXPECT_EQ(t.cur_blocks, 1);
  EXPECT_EQ(t.cur_bytes, 100);
  EXPECT_EQ(t.max_blocks, 2);
  EXPECT_EQ(t.max_bytes, 3100);
  m_free(b);
  EXPECT_TRUE(g_messages.empty());
}

// The second free of p and the free of a local variable are each logged, and null is passed over
// in silence. None of them changes the totals or counts as fatal.
TEST_F(MAlloc, UnknownFreeIsIgnored) {
  void* p = m_alloc_debug(8, "t:p");
  m_free(p);
  m_free(p);  // twice
  int local = 0;
  m_free(&local);  // never allocated here
  m_free(nullptr);
  EXPECT_EQ(m_GetTotals().cur_blocks, 0);
  EXPECT_EQ(m_GetTotals().cur_bytes, 0);
  std::vector<std::string> want;
  if (kFull) want.assign(2, "Memory freed more than once or tried to free invalid pointer");
  EXPECT_EQ(g_logs, want);
  EXPECT_TRUE(g_fatals.empty());
}

// Pairs in the group lines are present and highest values: ch_t held 2048 + 1024 = 3072 bytes in 2
// blocks and keeps 2048 in 1 after b is freed. The main group comes first although ch_t was used
// before it.
TEST_F(MAlloc, GroupsAreSharedAndListedWithoutColon) {
  void* a = m_alloc_debug(2048, "ch_t:waypoints");
  void* b = m_alloc_debug(1024, "ch_t:paths");
  void* c = m_alloc_debug(10, "plain");  // no ':' -> main group
  m_free(b);
  if (kFull) {
    std::vector<std::string> want = {
        "[*] Memory-Subsystem-Information: [*]\n--> max_used 3 blocks in 3082 bytes (3k). 2 "
        "block(s) left in 2058 (2k) bytes.",
        "---g-r-o-u-p---i-n-f-o-s---",
        "[_main_] -> w/ 10/10 (0k/0k) bytes in 1/1 block(s) (called 1 times).",
        "[ch_t] -> w/ 2048/3072 (2k/3k) bytes in 1/2 block(s) (called 2 times).",
        "---d-u-m-p---d-o-n-e---"};
    EXPECT_EQ(Report(nullptr), want);
    // A filter drops the groups that do not match, here the main one, and adds the live blocks of
    // the matching group. The first line still gives the totals of all groups.
    std::vector<std::string> filtered = {
        want[0], want[1], want[3], "{ch_t:waypoints} w/ 2048 bytes (2k).",
        "---g-r-o-u-p---d-o-n-e---", want[4]};
    EXPECT_EQ(Report("ch_t"), filtered);
  } else {
    EXPECT_TRUE(Report(nullptr).empty());
  }
  m_free(a);
  m_free(c);
  if (kFull) {
    // Without live blocks the maxima are listed.
    std::vector<std::string> lines = Report(nullptr);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[*] Memory-Subsystem-Information:\n--> max_used 3 blocks in 3082 bytes (3k).");
    EXPECT_EQ(lines[3], "[ch_t] w/ 3072 (3k) bytes in 2 block(s) (called 2 times).");
  }
}

// A group whose name starts with '!' is left out of the plain report once it has no live block.
// Three lines always frame the report, so 4 means that the group is listed and 3 that it is
// hidden.
TEST_F(MAlloc, HiddenGroupsShowOnlyWhenLiveOrMatching) {
  void* a = m_alloc_debug(4, "!hid:a");
  if (!kFull) {
    m_free(a);
    return;
  }
  EXPECT_EQ(Report(nullptr).size(), 4u);  // live: listed
  m_free(a);
  EXPECT_EQ(Report(nullptr).size(), 3u);  // idle: hidden
  std::vector<std::string> lines = Report("!hid");
  ASSERT_EQ(lines.size(), 5u);  // matching: listed, with an empty block list
  EXPECT_EQ(lines[2], "[!hid] w/ 4 (0k) bytes in 1 block(s) (called 1 times).");
  EXPECT_EQ(lines[3], "---g-r-o-u-p---d-o-n-e---");
}

// A group name, colon included, may take 15 characters. Longer ones are cut to 15 and reported,
// but the block is still allocated. Two long names that agree in the first 15 characters therefore
// share one group, which is why the last line counts 2 blocks and 2 calls.
TEST_F(MAlloc, GroupNameLength) {
  struct Case {
    const char* tag;
    const char* listed;  // name in the report
    bool message;
  };
  const Case cases[] = {
      {"abcdefghijklmn:x", "abcdefghijklmn", false},    // 15 with the colon
      {"abcdefghijklmno:x", "abcdefghijklmno", true},   // 16: cut to 15, colon lost
      {"abcdefghijklmnopqrstu:y", "abcdefghijklmno", true},  // cut, joins the one above
  };
  std::vector<void*> blocks;
  for (const Case& c : cases) {
    // Cleared for each row, so that a message from the row before is not counted again.
    g_messages.clear();
    blocks.push_back(m_alloc_debug(1, c.tag));
    std::vector<std::string> want;
    if (c.message) want.push_back(std::string("m_alloc_debug: GroupInformation too long: ") + c.tag);
    EXPECT_EQ(g_messages, want) << c.tag;
  }
  if (kFull) {
    std::vector<std::string> lines = Report(nullptr);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "[abcdefghijklmn] -> w/ 1/1 (0k/0k) bytes in 1/1 block(s) (called 1 times).");
    EXPECT_EQ(lines[3], "[abcdefghijklmno] -> w/ 2/2 (0k/0k) bytes in 2/2 block(s) (called 2 times).");
  }
  for (void* p : blocks) m_free(p);
}

TEST_F(MAlloc, FullSlotTableGivesUntrackedBlocks) {
  // The fixture opened the unit with 64 slots; it is opened again with 2 so that the third
  // allocation finds the table full.
  m_shutdown();
  m_init(2);
  void* a = m_alloc_debug(8, "t:a");
  void* b = m_alloc_debug(8, "t:b");
  auto* c = static_cast<unsigned char*>(m_alloc_debug(8, "t:c"));
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(AllZero(c, 8));
  EXPECT_EQ(m_check_ptr(c), 0);
  // A block without a slot is usable but unknown to the unit: m_free leaves it alone, and the
  // caller has to give it back with std::free.
  m_free(c);  // not booked: not freed
  c[0] = 1;   // still ours (the sanitizer build would catch a free)
  EXPECT_EQ(m_GetTotals().cur_blocks, 2);
  std::vector<std::string> want;
  if (kFull) want.push_back("No more free memory slots...\nCall m_init() with more slots!");
  EXPECT_EQ(g_fatals, want);
  std::free(c);
  // A freed slot is taken again.
  m_free(a);
  void* d = m_alloc_debug(8, "t:d");
  EXPECT_EQ(m_check_ptr(d), 1);
  m_free(b);
  m_free(d);
}

TEST_F(MAlloc, LowestFreeSlotIsReused) {
  // Slot order shows in the block list of a report and in the leak list.
  void* p[4];
  const char* tags[4] = {"s:0", "s:1", "s:2", "s:3"};
  for (int i = 0; i < 4; ++i) p[i] = m_alloc_debug(1, tags[i]);
  m_free(p[2]);
  m_free(p[0]);
  // Slot 2 was freed first, but slot 0 is taken first: the search goes by position in the table,
  // not by the order of the frees.
  void* x = m_alloc_debug(1, "s:x");  // slot 0
  void* y = m_alloc_debug(1, "s:y");  // slot 2
  if (kFull) {
    std::vector<std::string> lines = Report("s:");
    // The header, the title and the group line come first, so the four block lines start at index
    // 3.
    std::vector<std::string> blocks(lines.begin() + 3, lines.begin() + 7);
    std::vector<std::string> want = {"{s:x} w/ 1 bytes (0k).", "{s:1} w/ 1 bytes (0k).",
                                     "{s:y} w/ 1 bytes (0k).", "{s:3} w/ 1 bytes (0k)."};
    EXPECT_EQ(blocks, want);
  }
  m_free(x);
  m_free(y);
  m_free(p[1]);
  m_free(p[3]);
}

// The freed 40 bytes do not show in the text: the highest marks were 1 block and 100 bytes, since
// the two blocks never lived at the same time. The message comes in either build, but the list of
// leaked tags only with full reports.
TEST_F(MAlloc, ShutdownReportsAndFreesLeaks) {
  void* keep = m_alloc_debug(40, "t:freed");
  m_free(keep);
  m_alloc_debug(100, "t:leak");
  m_shutdown();  // the sanitizer build fails on the leak if it were not freed
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0],
            "[*] Memory-Shutdown-Anomaly: [*]\nUsed 1 blocks in 100 bytes.\n\n1 block(s) left in 100 "
            "bytes.");
  std::vector<std::string> want;
  if (kFull) want.push_back("-> Pointer not freed:t:leak");
  EXPECT_EQ(g_logs, want);
  EXPECT_EQ(m_GetTotals().cur_blocks, 0);
  m_init(64);  // for TearDown
}

// With the switch on, a shutdown without leaks still logs the report. Having no groups, it
// consists of the three framing lines and no message.
TEST_F(MAlloc, ShutdownWithReportSwitch) {
  m_SetReportSwitch(1);
  m_shutdown();
  m_SetReportSwitch(0);
  EXPECT_TRUE(g_messages.empty());
  EXPECT_EQ(g_logs.size(), kFull ? 3u : 0u);
  m_init(64);
}

// The table is a single zero-checked booking of 128 * 64 = 8192 bytes in the main group, and
// tr_shutdown gives it back.
TEST_F(MAlloc, StartupTable) {
  tr_startup(128);
  m_Totals t = m_GetTotals();
  EXPECT_EQ(t.cur_blocks, 1);
  EXPECT_EQ(t.cur_bytes, 128 * 64);
  if (kFull) {
    std::vector<std::string> lines = Report(nullptr);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "[_main_] -> w/ 8192/8192 (8k/8k) bytes in 1/1 block(s) (called 1 times).");
  }
  tr_shutdown();
  EXPECT_EQ(m_GetTotals().cur_blocks, 0);
}

// ---------------------------------------------------------------------------

class MPool : public MAlloc {
 protected:
  // The pool is destroyed before the allocator shuts down; otherwise its blocks would be reported
  // and freed as leaks while the pool still pointed at them. The base TearDown is called by hand
  // because the override hides it.
  void TearDown() override {
    m_pool_destroy(&pool);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(m_GetTotals().cur_blocks, 0);
    MAlloc::TearDown();
  }
  // Collects the live entries in list order, which lets the tests check order and gaps in one
  // comparison.
  std::vector<void*> Walk() {
    std::vector<void*> out;
    m_PoolIterator it;
    for (void* p = m_pool_first(pool, &it); p; p = m_pool_next(&it)) out.push_back(p);
    return out;
  }
  // Points to the first block of the list. The pool calls take its address because they change it:
  // a new block becomes the head, and it is null when no block is left.
  tp_m_pool pool = nullptr;
};

// Sizes and counts below 1 are refused before anything is allocated, so the pool stays null. An
// empty pool can be walked and cleared without effect.
TEST_F(MPool, RefusesBadArguments) {
  EXPECT_EQ(m_pool_alloc(nullptr, 8, 4), nullptr);
  EXPECT_EQ(m_pool_alloc(&pool, 0, 4), nullptr);
  EXPECT_EQ(m_pool_alloc(&pool, -1, 4), nullptr);
  EXPECT_EQ(m_pool_alloc(&pool, 8, 0), nullptr);
  EXPECT_EQ(m_pool_alloc(&pool, 8, -3), nullptr);
  EXPECT_EQ(pool, nullptr);
  m_PoolIterator it;
  EXPECT_EQ(m_pool_first(nullptr, &it), nullptr);
  EXPECT_EQ(m_pool_clear(&pool), 0);
}

TEST_F(MPool, FifthEntryAddsBlockAtHeadAndEmptyBlockIsFreed) {
  void* e[5];
  // Four entries per block, so these four share the first block and the next call needs a second
  // one.
  for (int i = 0; i < 4; ++i) e[i] = m_pool_alloc(&pool, 5, 4);
  EXPECT_EQ(m_GetTotals().cur_blocks, 1);
  tp_m_pool first = pool;
  e[4] = m_pool_alloc(&pool, 5, 4);
  EXPECT_EQ(m_GetTotals().cur_blocks, 2);
  EXPECT_NE(pool, first);
  // Payloads are zeroed, 8-aligned and do not overlap.
  for (void* p : e) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_TRUE(AllZero(p, 5));
    // Filling each entry before the next one is checked for zeros shows an overlap: the next entry
    // would then contain 0x5A.
    std::memset(p, 0x5A, 5);
  }
  // List order: the new head block first, then the first block in entry order.
  std::vector<void*> want = {e[4], e[0], e[1], e[2], e[3]};
  EXPECT_EQ(Walk(), want);
  if (kFull) {
    std::vector<std::string> lines = Report("m:");
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3].rfind("{m:pool_get_free(tp_m_pool)}", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("{m:pool_alloc(tp_m_pool)}", 0), 0u) << lines[4];
  }
  // These are all the entries of the first block, so it is freed with the last of them, and the
  // head block with e[4] stays.
  for (int i = 0; i < 4; ++i) m_pool_free(&pool, e[i]);
  EXPECT_EQ(m_GetTotals().cur_blocks, 1);
  EXPECT_EQ(Walk(), std::vector<void*>{e[4]});
  // A freed entry is handed out again, zeroed.
  m_pool_free(&pool, e[4]);
  EXPECT_EQ(pool, nullptr);
  EXPECT_TRUE(g_fatals.empty());
}

TEST_F(MPool, FreedEntryIsReusedAndIteratorSkipsGaps) {
  void* e[4];
  for (int i = 0; i < 4; ++i) e[i] = m_pool_alloc(&pool, 24, 8);
  // Filled so that the check for zeros after the reuse cannot pass on memory that was never
  // written.
  std::memset(e[1], 0xFF, 24);
  m_pool_free(&pool, e[1]);
  EXPECT_EQ(Walk(), (std::vector<void*>{e[0], e[2], e[3]}));
  void* again = m_pool_alloc(&pool, 24, 8);
  EXPECT_EQ(again, e[1]);
  EXPECT_TRUE(AllZero(again, 24));
  // Another entry size never shares a block.
  void* other = m_pool_alloc(&pool, 100, 8);
  EXPECT_EQ(m_GetTotals().cur_blocks, 2);
  EXPECT_EQ(Walk().front(), other);
}

// Three entries at two per block take two blocks. The clear returns the number of entries it
// dropped, 3, and keeps the blocks, so four new entries fit without a third block.
TEST_F(MPool, ClearKeepsBlocks) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(m_pool_alloc(&pool, 16, 2), nullptr);
  EXPECT_EQ(m_pool_clear(&pool), 3);
  EXPECT_EQ(m_GetTotals().cur_blocks, 2);
  EXPECT_TRUE(Walk().empty());
  EXPECT_EQ(m_pool_clear(&pool), 0);
  // The kept blocks are used again.
  for (int i = 0; i < 4; ++i) ASSERT_NE(m_pool_alloc(&pool, 16, 2), nullptr);
  EXPECT_EQ(m_GetTotals().cur_blocks, 2);
}

// A free is accepted only if the word before the payload names a block of this pool and the
// address is the start of an entry. Each of the three bad frees breaks one of these conditions and
// must leave b in place.
TEST_F(MPool, InvalidFreesAreIgnored) {
  void* a = m_pool_alloc(&pool, 16, 4);
  void* b = m_pool_alloc(&pool, 16, 4);
  tp_m_pool other = nullptr;
  void* foreign = m_pool_alloc(&other, 16, 4);
  m_pool_free(&pool, a);
  m_pool_free(&pool, a);  // block word now 0
  m_pool_free(&pool, foreign);  // block of another pool
  // Inside a live block but not at an entry's payload: the word there is the
  // payload of b, overwritten with the block's address.
  auto* inside = static_cast<unsigned char*>(b) + 8;
  std::memcpy(inside - 8, &pool, sizeof pool);
  m_pool_free(&pool, inside);
  std::memset(inside - 8, 0, sizeof pool);
  m_pool_free(&pool, nullptr);
  EXPECT_EQ(Walk(), std::vector<void*>{b});
  // Three reports for four bad calls: freeing null is passed over without one.
  size_t want = kFull ? 3u : 0u;
  EXPECT_EQ(g_fatals.size(), want);
  for (const std::string& f : g_fatals)
    EXPECT_EQ(f, "m_pool_free: tried to free invalid pool-entry (or overwritten void*)!");
  // The second pool belongs to this test alone, and TearDown expects no block to be left.
  m_pool_destroy(&other);
}

}  // namespace
