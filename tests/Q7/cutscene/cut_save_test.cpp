// The cutscene queue in the savegame: the live records written as 246-byte
// entries in slot order, loaded back into slots 0, 1, 2 without the local
// fields, a played record left out, and the id counter kept above every id
// the file names.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cut.h"
#include "cut_intern.h"
#include "ls.h"
#include "ls_intern.h"
#include "m_alloc.h"
#include "vfs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one queue entry as raw bytes. The first person becomes the master, or -1 when the list is
// empty, and participant places past the end of the list get -1 rather than 0. Everything not set
// here stays zero. The id is -1 and is not meant to be kept: Add has the queue give the record its
// id.
Bytes Record(uint8_t type, uint8_t flags, std::vector<int32_t> persons, uint16_t hour) {
  Bytes r(CUT_BYTES, 0);
  cut_Set32(r.data(), CUT_ID, -1);
  r[CUT_TYPE] = type;
  cut_Set32(r.data(), CUT_MASTER, persons.empty() ? -1 : persons[0]);
  cut_Set32(r.data(), CUT_PLACE, 300 + type);
  const GameTime t{2, hour, 15, 0};
  cut_SetStart(r.data(), &t);
  r[CUT_FLAGS] = flags;
  r[CUT_COUNT] = static_cast<uint8_t>(persons.size());
  for (int i = 0; i < CUT_PARTICIPANTS; ++i)
    cut_Set32(r.data(), CUT_PERSONS + 4 * i, i < (int)persons.size() ? persons[i] : -1);
  r[CUT_EXTRA] = 4;
  // Each parameter byte differs from its neighbour, so a block loaded at a shifted offset would
  // not compare equal. Type 2 gives 2, 9, 16 and so on, cut to eight bits.
  for (int i = 0; i < CUT_PARAM_BYTES; ++i) r[CUT_PARAMS + i] = static_cast<uint8_t>(i * 7 + type);
  // Seed and ready are deliberately not zero: the first test expects both to be 0 after a load,
  // which would prove nothing if they had started that way.
  cut_Set32(r.data(), CUT_SEED, 0x1234);
  cut_Set32(r.data(), CUT_READY, 1);
  return r;
}

// Queued as the add command does: the counter's id, then the counter grows.
uint8_t* Add(const Bytes& r) {
  uint8_t* q = cut_AllocCutscene(r.data());
  // The counter moves only when a slot was found, so a refused record uses up no id.
  if (q) cut_SetCounter(cut_GetCounter() + 1);
  return q;
}

Bytes Save() {
  // Room for the four-byte count and a completely full queue, with 16 bytes to spare. The block is
  // then cut to the length the close reports, so its size can be checked exactly.
  Bytes block(4 + (size_t)CUT_QUEUE_SIZE * LS_CUTSCENE_BYTES + 16);
  t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  EXPECT_TRUE(f && ls_SaveCutscenes(f));
  const int n = vfs_fclose(f);
  block.resize(n > 0 ? n : 0);
  return block;
}

// Takes the block by value, so the byte appended here never reaches the caller's copy, which the
// tests load several times and compare with a second save.
int Load(Bytes b) {
  b.push_back(0);
  t_vfs_file* f = vfs_OpenMemFile(b.data(), static_cast<unsigned>(b.size()), "RN");
  const int ok = f && ls_LoadCutscenes(f);
  if (f) vfs_fclose(f);
  return ok;
}

class CutSaveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    m_init(64);
    ls_InstallCutscenes();
  }
  void SetUp() override {
    ls_Version = LS_VERSION;
    // The loader takes the carried id counter from ls_Global, so it is cleared here along with the
    // queue; otherwise one test's counter would reach the next.
    ls_Global.cut_counter = 0;
    cut_ResetGameState();
  }
  void TearDown() override { cut_ResetGameState(); }
};

TEST_F(CutSaveTest, QueuedRecordsComeBackInSlotOrderWithoutTheLocalFields) {
  const Bytes a = Record(2, CUTF_NETWORK, {5001, 5002}, 10);
  const Bytes b = Record(0, CUTF_UNWATCHED | CUTF_LETTERBOX, {5003}, 14);
  const Bytes c = Record(7, 0, {5001, 5004, 5005}, 9);
  ASSERT_TRUE(Add(a));
  uint8_t* second = Add(b);
  ASSERT_TRUE(second);
  ASSERT_TRUE(Add(c));
  const int32_t second_id = cut_Get32(second, CUT_ID);
  cut_FreeCutscene(second_id);  // a hole: the file lists the two that live
  ASSERT_TRUE(Add(b));
  const Bytes file = Save();
  ASSERT_EQ(file.size(), 4u + 3 * LS_CUTSCENE_BYTES);
  int32_t count;
  std::memcpy(&count, file.data(), 4);
  EXPECT_EQ(count, 3);

  std::vector<Bytes> before;
  // Empty slots are skipped, so before[i] is the record expected in slot i after the load,
  // wherever it was queued.
  for (int i = 0; i < CUT_QUEUE_SIZE; ++i)
    if (const uint8_t* r = cut_QueueSlot(i)) before.emplace_back(r, r + CUT_BYTES);
  const int32_t counter = cut_GetCounter();
  cut_ResetGameState();
  // The file holds only the count and the entries, as its size shows. The counter therefore has to
  // be handed over separately before loading.
  ls_Global.cut_counter = counter;
  ASSERT_EQ(Load(file), 1) << ls_LastError();
  for (size_t i = 0; i < before.size(); ++i) {
    const uint8_t* r = cut_QueueSlot(static_cast<int>(i));
    ASSERT_TRUE(r) << i;
    const Bytes& w = before[i];
    for (int off : {(int)CUT_ID, (int)CUT_MASTER, (int)CUT_PLACE}) EXPECT_EQ(cut_Get32(r, off), cut_Get32(w.data(), off));
    for (int off : {(int)CUT_TYPE, (int)CUT_FLAGS, (int)CUT_COUNT, (int)CUT_EXTRA}) EXPECT_EQ(r[off], w[off]);
    EXPECT_EQ(0, std::memcmp(r + CUT_PERSONS, w.data() + CUT_PERSONS, 64));
    EXPECT_EQ(0, std::memcmp(r + CUT_PARAMS, w.data() + CUT_PARAMS, CUT_PARAM_BYTES));
    EXPECT_EQ(0, std::memcmp(r + CUT_START, w.data() + CUT_START, 14));
    // run, ready and seed are the running game's, not the file's
    EXPECT_EQ(cut_Get32(r, CUT_RUN), 0);
    EXPECT_EQ(cut_Get32(r, CUT_READY), 0);
    EXPECT_EQ(cut_Get32(r, CUT_SEED), 0);
  }
  EXPECT_FALSE(cut_QueueSlot(3));
  EXPECT_EQ(cut_GetCounter(), counter);
  // Saved again, the same bytes.
  EXPECT_EQ(Save(), file);
}

TEST_F(CutSaveTest, APlayedRecordIsNotQueuedAgainAndNewIdsStayAboveTheFilesIds) {
  const Bytes a = Record(1, CUTF_EXECUTED, {5001}, 10);
  const Bytes b = Record(4, 0, {5002, 5003}, 11);
  ASSERT_TRUE(Add(a));
  ASSERT_TRUE(Add(b));
  cut_SetCounter(40);
  ASSERT_TRUE(Add(b));  // id 40
  const Bytes file = Save();
  cut_ResetGameState();
  // The highest id in the file is 40, so the counter must end at 41 or more. A carried 0 or 12 is
  // raised to 41, while 41 and 500 are already high enough and stay.
  struct Case {
    int32_t carried, next;
  } cases[] = {{0, 41}, {12, 41}, {41, 41}, {500, 500}};
  for (const Case& c : cases) {
    cut_ResetGameState();
    ls_Global.cut_counter = c.carried;
    ASSERT_EQ(Load(file), 1) << ls_LastError();
    EXPECT_EQ(cut_GetCounter(), c.next) << c.carried;
    ASSERT_TRUE(cut_QueueSlot(0) && cut_QueueSlot(1));
    EXPECT_EQ(cut_QueueSlot(0)[CUT_TYPE], 4);  // the played one is gone, the rest moved up
    EXPECT_EQ(cut_Get32(cut_QueueSlot(1), CUT_ID), 40);
    EXPECT_FALSE(cut_QueueSlot(2));
  }
}

TEST_F(CutSaveTest, TheCheckPassLeavesTheQueueAlone) {
  const Bytes b = Record(4, 0, {5002}, 11);
  ASSERT_TRUE(Add(b));
  const Bytes file = Save();
  cut_ResetGameState();
  // A load in this mode still reports success but queues nothing. SetUp does not clear the flag,
  // so it is put back here; the check between is an EXPECT, which lets the test go on to that line
  // even when it fails.
  ls_Checking = 1;
  EXPECT_EQ(Load(file), 1);
  ls_Checking = 0;
  EXPECT_FALSE(cut_QueueSlot(0));
}

}  // namespace
