// Object and scene events: tables, codes and names, the event list in files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bio.h"
#include "d3.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "vfs.h"

namespace {

// Checks handler registration on an object and on the current universe, the conversion between
// codes and names, and the bytes of event lists in both directions. The fixture owns one object
// and one universe, points d3_Universe at its own, and after each test frees both event tables
// before comparing the heap's block count with its starting value. Error boxes are diverted to
// g_messages, and a test that installs Recording as the resolver finds in g_asked which events it
// was asked to bind. Files are memory blocks, so lists can be compared byte by byte.
std::vector<std::string> g_messages;
// Answers each box with PL_IDOK, so no dialog waits for a user. A null text is stored as an empty
// string, so the message still counts.
int Capture(const char* text, const char*, unsigned) {
  g_messages.emplace_back(text ? text : "");
  return PL_IDOK;
}
void NoExit() {}

// The two return different values, so their bodies differ and a linker that folds identical
// functions cannot give them one address. The tests tell handlers apart by address.
int HandlerA(void*, int, const char*, int) { return 7; }
int HandlerB(void*, int, const char*, int) { return 8; }

// The text is held as a copy, so it can be checked after the file it came from is closed.
struct Asked {
  void* target;
  int code;
  std::string text;
};
std::vector<Asked> g_asked;
// Returns no handler for D3E_SCENE_EXIT, which lets one list exercise both outcomes of a resolver
// call. The text must not be null, as it goes straight into a std::string.
d3e_Handler Recording(void* target, int code, const char* text) {
  g_asked.push_back({target, code, text});
  return code == D3E_SCENE_EXIT ? nullptr : HandlerA;
}

// Little-endian bytes of a list, built by hand so the reader meets what a file holds.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& Int(int32_t v) {
    // The value is made unsigned before the shift, so negative numbers keep their bit pattern: -5
    // gives FB FF FF FF and 0x1234 gives 34 12 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  // With zero false the terminator is left out, which makes a string that runs into the end of the
  // data.
  Bytes& Str(const std::string& s, bool zero = true) {
    b.insert(b.end(), s.begin(), s.end());
    if (zero) b.push_back(0);
    return *this;
  }
};

class EventTest : public ::testing::Test {
 protected:
  // The block count is taken last, so that blocks made by the calls above belong to the baseline
  // and only those made by the test body can upset it.
  void SetUp() override {
    m_init(64);
    g_messages.clear();
    g_asked.clear();
    pl_SetMessageBoxHook(Capture);
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    saved_universe_ = d3_Universe;
    d3_Universe = &universe_;
    baseline_ = m_GetTotals().cur_blocks;
  }
  // Both tables go first because the count below expects no event table to remain. The resolver
  // and d3_Universe are globals, so they are put back here for the next test, even when an
  // assertion ended this one early.
  void TearDown() override {
    d3e_FreeEvents(&obj_.events);
    d3e_FreeEvents(&universe_.events);
    d3_Universe = saved_universe_;
    d3e_EventResolver = d3e_DefaultResolver;
    // Must run after the frees above and before m_shutdown ends the allocator whose totals it
    // reads.
    EXPECT_EQ(m_GetTotals().cur_blocks, baseline_);
    err_Close();
    pl_SetMessageBoxHook(nullptr);
    m_shutdown();
  }
  // Writes with f and returns the bytes.
  template <class F>
  std::vector<uint8_t> Written(F write) {
    std::vector<uint8_t> block(4096);
    t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
    EXPECT_NE(f, nullptr);
    write(f);
    // The close returns the number of bytes written, which trims the 4096-byte block to the real
    // list. A negative result leaves an empty vector.
    int n = vfs_fclose(f);
    block.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return block;
  }
  // Takes a non-const reference, so a temporary cannot be passed and the bytes stay alive in the
  // caller while the file is open.
  static t_vfs_file* Reader(std::vector<uint8_t>& data) {
    return vfs_OpenMemFile(data.data(), static_cast<unsigned>(data.size()), "RN");
  }

  tp_d3object obj_{};
  tp_universe universe_{};
  tp_universe* saved_universe_ = nullptr;
  int baseline_ = 0;
};

// Lists the occupied slots in ascending order. A null table gives the same empty list as a table
// without handlers, so tests that care about the difference check the pointer itself.
std::vector<int> Codes(const d3e_EventTable* t) {
  std::vector<int> out;
  if (t)
    for (int c = 0; c < 7; ++c)
      if (t->slot[c].handler) out.push_back(c);
  return out;
}

}  // namespace

TEST_F(EventTest, TablesAreMadeOnFirstHandlerAndFreedWithTheLast) {
  // Lambdas without captures convert to plain function pointers, so both registration functions
  // fit one signature and the steps below run unchanged for either owner.
  struct Kind {
    const char* name;
    bool (*reg)(void* target, int code, d3e_Handler h, const char* text);
    d3e_EventTable** table;
    void* target;
  } kinds[] = {
      {"object",
       [](void* t, int c, d3e_Handler h, const char* s) { return RegisterEvent(static_cast<tp_d3object*>(t), c, h, s); },
       &obj_.events, &obj_},
      {"scene",
       [](void* t, int c, d3e_Handler h, const char* s) {
         return RegisterSceneEvent(static_cast<tp_universe*>(t), c, h, s);
       },
       &universe_.events, &universe_},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(k.reg(nullptr, 2, HandlerA, "x"));
    EXPECT_TRUE(k.reg(k.target, D3E_NONE, HandlerA, "x"));  // code 0: nothing
    EXPECT_EQ(*k.table, nullptr);
    EXPECT_FALSE(k.reg(k.target, 7, HandlerA, "x"));  // no such slot
    EXPECT_FALSE(k.reg(k.target, -1, HandlerA, "x"));
    EXPECT_EQ(*k.table, nullptr);
    EXPECT_TRUE(k.reg(k.target, 2, nullptr, "x"));  // removing from no table
    EXPECT_EQ(*k.table, nullptr);

    EXPECT_TRUE(k.reg(k.target, 2, HandlerA, "zoom.esc"));
    ASSERT_NE(*k.table, nullptr);
    // One block holds the whole table: the texts lie inside the slots and add no blocks of their
    // own.
    EXPECT_EQ(m_GetTotals().cur_blocks, baseline_ + 1);
    EXPECT_STREQ((*k.table)->slot[2].text, "zoom.esc");
    EXPECT_TRUE(k.reg(k.target, 5, HandlerB, std::string(300, 'q').c_str()));
    // A text of 300 characters is cut to 127 and still terminated.
    EXPECT_EQ(std::strlen((*k.table)->slot[5].text), 127u);
    EXPECT_TRUE(k.reg(k.target, 2, HandlerB, nullptr));  // replaced; a null text is empty
    EXPECT_EQ((*k.table)->slot[2].handler, HandlerB);
    EXPECT_STREQ((*k.table)->slot[2].text, "");
    EXPECT_EQ(Codes(*k.table), (std::vector<int>{2, 5}));

    EXPECT_TRUE(k.reg(k.target, 2, nullptr, nullptr));
    ASSERT_NE(*k.table, nullptr);  // slot 5 still holds a handler
    EXPECT_TRUE(k.reg(k.target, 5, nullptr, nullptr));
    EXPECT_EQ(*k.table, nullptr);
    EXPECT_EQ(m_GetTotals().cur_blocks, baseline_);
  }
  // Freeing clears the pointer; a null table is ignored.
  RegisterEvent(&obj_, 1, HandlerA, "t");
  d3e_FreeEvents(&obj_.events);
  EXPECT_EQ(obj_.events, nullptr);
  d3e_FreeEvents(&obj_.events);
  d3e_FreeEvents(nullptr);
}

// Lookup ignores case but needs the whole name: ZOOM_IN is too short and ZOOM_IN_OBJECTS too long,
// so both give 0. In the other direction, codes outside 0 to 6 give NONE, just as 0 does.
TEST_F(EventTest, CodesAndNames) {
  struct {
    const char* name;
    int code;
  } codes[] = {{"ZOOM_IN_OBJECT", 2}, {"zoom_in_object", 2}, {"Test", 1},  {"zoom_out_object", 3},
               {"SCENE_ENTER", 4},    {"scene_exit", 5},     {"SCENE_SUPERVISOR", 6}, {"none", 0},
               {"ZOOM_IN", 0},        {"ZOOM_IN_OBJECTS", 0}, {"", 0}, {nullptr, 0}};
  for (const auto& c : codes) EXPECT_EQ(d3e_EventCode(c.name), c.code) << (c.name ? c.name : "(null)");
  struct {
    int code;
    const char* name;
  } names[] = {{0, "NONE"}, {1, "TEST"}, {2, "ZOOM_IN_OBJECT"}, {3, "ZOOM_OUT_OBJECT"}, {4, "SCENE_ENTER"},
               {5, "SCENE_EXIT"}, {6, "SCENE_SUPERVISOR"}, {7, "NONE"}, {-1, "NONE"}};
  for (const auto& n : names) EXPECT_STREQ(d3e_EventName(n.code), n.name) << n.code;
  EXPECT_EQ(d3e_DefaultResolver(nullptr, 3, "x"), d3e_DefaultHandler);
  EXPECT_EQ(d3e_DefaultHandler(nullptr, 3, "x", 0), 1);
  // Holds whatever test ran before, because TearDown puts the default resolver back.
  EXPECT_EQ(d3e_EventResolver, d3e_DefaultResolver);
}

TEST_F(EventTest, WritesSlotsInCodeOrder) {
  // Registered as 3 then 1, but expected in the file as 1 then 3: the slot order counts, not the
  // order of the calls.
  RegisterEvent(&obj_, 3, HandlerA, "out.esc");
  RegisterEvent(&obj_, 1, HandlerB, "test.esc");
  std::vector<uint8_t> got = Written([&](t_vfs_file* f) { d3e_WriteEvents(f, obj_.events); });
  Bytes want;
  // The count comes first, then a name and a text for each event, both zero-terminated. A null
  // table is written as a bare count of 0, four bytes.
  want.Int(2).Str("TEST").Str("test.esc").Str("ZOOM_OUT_OBJECT").Str("out.esc");
  EXPECT_EQ(got, want.b);
  EXPECT_EQ(Written([](t_vfs_file* f) { d3e_WriteEvents(f, nullptr); }), Bytes().Int(0).b);
}

TEST_F(EventTest, ReadBindsThroughTheResolver) {
  d3e_EventResolver = Recording;
  std::vector<uint8_t> data = Bytes()
                                  .Int(4)
                                  .Str("zoom_in_object")
                                  .Str("in.esc")
                                  .Str("UNKNOWN")  // code 0: dropped, the resolver is not asked
                                  .Str("ignored")
                                  .Str("TEST")
                                  .Str(std::string(200, 't'))
                                  .Str(std::string(80, 'N'))  // too long to be a name
                                  .Str("x")
                                  .Int(0x1234)  // what follows the list
                                  .b;
  t_vfs_file* f = Reader(data);
  EXPECT_TRUE(d3e_ReadObjectEvents(f, &obj_));
  int32_t after = 0;
  // Finding 0x1234 here proves that the dropped entries and the overlong name and text were
  // consumed in full, leaving the file just behind the list.
  EXPECT_EQ(bio_rd_int(f, &after), 4);
  EXPECT_EQ(after, 0x1234);
  vfs_fclose(f);
  EXPECT_EQ(Codes(obj_.events), (std::vector<int>{1, 2}));
  EXPECT_STREQ(obj_.events->slot[2].text, "in.esc");
  EXPECT_EQ(obj_.events->slot[1].text, std::string(127, 't'));
  // Only the two known names reach the resolver, in file order: code 2 first, then code 1.
  ASSERT_EQ(g_asked.size(), 2u);
  EXPECT_EQ(g_asked[0].target, &obj_);
  EXPECT_EQ(g_asked[0].code, 2);
  EXPECT_EQ(g_asked[0].text, "in.esc");
  EXPECT_TRUE(g_messages.empty());

  // Without an object the list is read past.
  g_asked.clear();
  f = Reader(data);
  EXPECT_TRUE(d3e_ReadObjectEvents(f, nullptr));
  EXPECT_EQ(bio_rd_int(f, &after), 4);
  EXPECT_EQ(after, 0x1234);
  vfs_fclose(f);
  EXPECT_TRUE(g_asked.empty());

  // Scene events go to the current universe; a resolver without handler leaves the slot empty.
  std::vector<uint8_t> scene =
      Bytes().Int(3).Str("SCENE_ENTER").Str("enter").Str("SCENE_EXIT").Str("exit").Str("SCENE_SUPERVISOR").Str("sv").b;
  f = Reader(scene);
  EXPECT_TRUE(d3e_ReadSceneEvents(f));
  vfs_fclose(f);
  // The resolver was asked for all three events, but its null answer for SCENE_EXIT leaves slot 5
  // empty.
  EXPECT_EQ(Codes(universe_.events), (std::vector<int>{4, 6}));
  ASSERT_EQ(g_asked.size(), 3u);
  EXPECT_EQ(g_asked[1].target, &universe_);
  EXPECT_EQ(g_asked[1].code, 5);

  // Round trip: what is written reads back the same.
  std::vector<uint8_t> again = Written([&](t_vfs_file* w) { d3e_WriteEvents(w, universe_.events); });
  // Freed before reading, so the handlers found afterwards can only come from the written bytes.
  // The list holds two events, as slot 5 had nothing to write.
  d3e_FreeEvents(&universe_.events);
  f = Reader(again);
  EXPECT_TRUE(d3e_ReadSceneEvents(f));
  vfs_fclose(f);
  EXPECT_EQ(Codes(universe_.events), (std::vector<int>{4, 6}));
  EXPECT_STREQ(universe_.events->slot[6].text, "sv");
}

// The number in a cut-short message is the zero-based index of the first event that could not be
// read whole. Events before it stay registered: with a count of 3 and one complete event, code 1
// is kept and the message says (1). Even the huge count is read event by event until the data
// ends.
TEST_F(EventTest, BadListsAreReportedAndKeepWhatWasRead) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<int> registered;
    const char* message;
  } cases[] = {
      {"empty", {}, {}, "d3e_ReadObjectEvents(): event list missing (0)"},
      {"count cut", {2, 0}, {}, "d3e_ReadObjectEvents(): event list missing (0)"},
      {"negative count", Bytes().Int(-5).Str("TEST").Str("t").b, {}, "d3e_ReadObjectEvents(): invalid event count (-5)"},
      {"count past the end", Bytes().Int(3).Str("TEST").Str("t").b, {1},
       "d3e_ReadObjectEvents(): event list cut short at event (1)"},
      {"huge count", Bytes().Int(0x7FFFFFFF).Str("TEST").Str("t").Str("ZOOM_IN_OBJECT").Str("z").b, {1, 2},
       "d3e_ReadObjectEvents(): event list cut short at event (2)"},
      {"name past the end", Bytes().Int(2).Str("TEST").Str("t").Str("ZOOM_IN_OBJECT", false).b, {1},
       "d3e_ReadObjectEvents(): event list cut short at event (1)"},
      {"text past the end", Bytes().Int(1).Str("ZOOM_IN_OBJECT").Str("in.esc", false).b, {},
       "d3e_ReadObjectEvents(): event list cut short at event (0)"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    // Drops what the previous case registered, so the codes checked below come from this case
    // alone.
    d3e_FreeEvents(&obj_.events);
    if (c.data.empty()) {
      // An empty file cannot be opened as memory: read from one holding a single byte of nothing.
      uint8_t one = 0;
      t_vfs_file* f = vfs_OpenMemFile(&one, 1, "RN");
      ASSERT_NE(f, nullptr);
      uint8_t skip;
      // Moves past the single byte, so the reader starts at the end of the file and finds no
      // count.
      vfs_fread(&skip, 1, 1, f);
      EXPECT_FALSE(d3e_ReadObjectEvents(f, &obj_));
      vfs_fclose(f);
    } else {
      t_vfs_file* f = Reader(c.data);
      ASSERT_NE(f, nullptr);
      EXPECT_FALSE(d3e_ReadObjectEvents(f, &obj_));
      vfs_fclose(f);
    }
    EXPECT_EQ(Codes(obj_.events), c.registered);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], c.message);
  }
  EXPECT_FALSE(d3e_ReadObjectEvents(nullptr, &obj_));
}
