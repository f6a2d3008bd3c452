// The command system alone: sizes, the request ring, staging, attached data,
// the execution walk, transactions and the abort path.
#include <cstring>
#include <vector>

#include "cm_fixture.h"
#include "gm_fixture.h"

using namespace cm_fixture;

namespace {

// One entry of an attribute record: a 4-byte head of width, count and 16-bit offset. In the record
// it is followed by width * count value bytes, which this helper type does not hold.
struct Entry {
  uint8_t width, count;
  uint16_t offset;
};

// Builds an attribute record with entry heads only; the value bytes stay as Blank left them,
// because the size is worked out from the heads alone. Entries start at byte 21 and byte 20 holds
// their number.
cm_Command AttrRecord(uint8_t type, std::initializer_list<Entry> entries) {
  cm_Command c = Blank(type);
  int at = 21;
  for (const Entry& e : entries) {
    cm_Set8(&c, at, e.width);
    cm_Set8(&c, at + 1, e.count);
    cm_Set16(&c, at + 2, e.offset);
    // Steps over the head and its values. The three entries {1, 3}, {2, 1} and {4, 2} therefore
    // start at bytes 21, 28 and 34, and the record ends at 46.
    at += 4 + e.width * e.count;
  }
  cm_Set8(&c, 20, static_cast<uint8_t>(entries.size()));
  return c;
}

}  // namespace

TEST(CmSize, LengthsByType) {
  const cm_Command none = AttrRecord(22, {});
  EXPECT_EQ(cm_GetCommandSize(&none), 21);
  const cm_Command a = AttrRecord(22, {{1, 3, 0}, {2, 1, 4}, {4, 2, 8}});
  EXPECT_EQ(cm_GetCommandSize(&a), 21 + 7 + 6 + 12);
  const cm_Command s = AttrRecord(23, {{4, 28, 0}});
  EXPECT_EQ(cm_GetCommandSize(&s), 21 + 116);

  // Type 24 has fixed entries of 5 bytes after the same 21-byte head, so a number of 3 in byte 20
  // gives 21 + 15 = 36.
  cm_Command d = Blank(24);
  cm_Set8(&d, 20, 3);
  EXPECT_EQ(cm_GetCommandSize(&d), 36);

  // For type 32 the sub-type in byte 16 picks the length: 14 is sent without a body and the others
  // tried here take the full 141 bytes. The 0xAB fill shows that body bytes do not enter into it.
  cm_Command m = Blank(32);
  cm_Set8(&m, 16, 14);
  for (int i = 17; i < 145; ++i) cm_Set8(&m, i, 0xAB);
  EXPECT_EQ(cm_GetCommandSize(&m), 17);
  for (int sub : {0, 13, 15, 255}) {
    cm_Set8(&m, 16, static_cast<uint8_t>(sub));
    EXPECT_EQ(cm_GetCommandSize(&m), 141) << sub;
  }

  const struct {
    uint8_t type;
    int size;
  } fixed[] = {{0, 145}, {3, 20}, {4, 17}, {15, 33}, {16, 145}, {50, 48}, {75, 144}, {85, 97}, {95, 145},
               {96, 145}, {200, 145}, {255, 145}};
  for (const auto& f : fixed) {
    const cm_Command c = Blank(f.type);
    EXPECT_EQ(cm_GetCommandSize(&c), f.size) << int(f.type);
  }
}

TEST(CmSize, EntriesRunningPastTheRecordGiveMoreThanAMessage) {
  // 255 entries of width 4 and count 255: the length is never read past the payload.
  cm_Command c = Blank(22);
  // Byte 20 claims the highest possible number of entries. Data begins at record byte 16, so Data
  // + 5 is byte 21, the head of the first entry.
  cm_Set8(&c, 20, 255);
  // The first head now reads width 255 and count 255, which is 4 + 65025 bytes by itself. The walk
  // has to stop within the payload and still report a length that callers can reject, so only a
  // lower bound is tested.
  std::memset(c.Data + 5, 0xFF, sizeof c.Data - 5);
  c.Prev = c.Next = 0x7F7F7F7F;
  EXPECT_GT(cm_GetCommandSize(&c), CM_MAX_MESSAGE);
}

// The table is one array with two halves: the executor of type t is at index t and its check at
// CM_COMMAND_TYPES + t. An executor returns 0 when it accepts the command and reports through the
// status entry, where 1 is success and 2 is failure.
TEST(CmTable, FixedSlots) {
  cm_Command c = Blank(0);
  cm_StatusEntry st{};
  for (uint8_t t : {0, 5, 6, 7}) {
    c.Type = t;
    // Starts from failure, so that the 1 expected below can only have been written by the
    // executor. A rejecting executor leaves the 2 in place.
    st.Status = 2;
    EXPECT_EQ(cm_CommandTable[t].ex(&c, &st), 0) << int(t);
    EXPECT_EQ(st.Status, 1) << int(t);
  }
  c.Type = 3;
  st.Status = 2;
  EXPECT_EQ(cm_CommandTable[3].ex(&c, &st), 1);
  EXPECT_EQ(st.Status, 2);
  EXPECT_EQ(cm_CommandTable[1].ex(&c, &st), 0);
  EXPECT_EQ(st.Status, 1);
  EXPECT_EQ(cm_CommandTable[1].ex(&c, nullptr), 0);  // a relayed copy has no entry
  st.Status = 2;
  EXPECT_NE(cm_CommandTable[2].ex(&c, &st), 0);
  EXPECT_EQ(st.Status, 2);
  // Every slot is filled: executors without a subsystem reject, and every
  // type without a check of its own passes.
  for (int t = 0; t < CM_COMMAND_TYPES; ++t) ASSERT_NE(cm_CommandTable[t].ex, nullptr) << t;
  for (int t = 0; t < CM_COMMAND_TYPES; ++t) {
    // These types do not take part in the rule that a blank record passes. 83 and 84 are tested
    // below with the opposite result.
    if (t == 15 || t == 17 || t == 22 || t == 25 || t == 56 || t == 68 || t == 69 || t == 83 || t == 84) continue;
    EXPECT_EQ(cm_CommandTable[CM_COMMAND_TYPES + t].chk(&c), 0) << t;
  }
  // The tavern's checks fail a record that names no tavern.
  for (int t : {83, 84}) EXPECT_NE(cm_CommandTable[CM_COMMAND_TYPES + t].chk(&c), 0) << t;
}

// A null handler puts a default back instead of leaving an empty slot: the default executor
// rejects and the default check passes.
TEST_F(CmTest, InstallAndRestoreHandlers) {
  cm_SetExecutor(kOk, nullptr);
  const int r = Req(kOk);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 2);  // no executor: rejected
  EXPECT_TRUE(Log().empty());
  cm_SetCheck(kChecked, nullptr);
  // The check installed by the fixture fails the tag 0xEE, so a result of 0 here shows that it has
  // really been replaced.
  cm_Command c = Blank(kChecked, 0xEE);
  EXPECT_EQ(cm_CommandTable[int(CM_COMMAND_TYPES) + int(kChecked)].chk(&c), 0);
  cm_SetExecutor(96, ExOk);  // out of range: ignored
  cm_SetExecutor(-1, ExOk);
}

// Follows one request from ring slot to result. Status values are 0 for pending, 1 for success and
// 2 for failure.
TEST_F(CmTest, RequestFillsRingSlotAndStatus) {
  cm_Command c = Blank(kOk, 9);
  // Sender, RequIndex, NextPart and Length get wrong values on purpose. cm_Request must overwrite
  // them in the ring copy, since only Type and the payload are the caller's to set.
  c.Sender = 5;
  c.RequIndex = 1234;
  c.NextPart = 99;
  c.Length = 3;
  const int r = cm_Request(&c);
  // Counts start at 1 and the slot is Count & 0x7FFF, so the first request lands in slot 1, not in
  // slot 0.
  ASSERT_EQ(r, 1);
  const cm_Command& q = cm_RequestRing[1];
  EXPECT_EQ(q.Type, kOk);
  // The unary plus makes a temporary value, so the macro binds its reference to that and not to
  // the field inside the record.
  EXPECT_EQ(+q.Length, 20);
  EXPECT_EQ(q.Sender, 0);
  EXPECT_EQ(+q.RequIndex, 1);
  EXPECT_EQ(+q.Count, 1);
  EXPECT_EQ(+q.NextPart, 0);
  EXPECT_EQ(q.Data[0], 9);
  EXPECT_EQ(cm_LastCount, 1);
  EXPECT_EQ(cm_GetRequestStatus(1), 0);
  EXPECT_EQ(+cm_StatusRing[1].RequIndex, 1);
  // Never-used slots read as success.
  EXPECT_EQ(cm_GetRequestStatus(2), 1);
  EXPECT_EQ(+cm_StatusRing[2].RequIndex, -1);

  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  EXPECT_EQ(cm_GetRequestResultKind(r), 3);
  EXPECT_EQ(cm_GetRequestResult(r), 77u);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_TRUE(Log()[0].has_status);
  EXPECT_EQ(QueueLength(), 0);

  // Status lookups do not mask the index. CM_RING_SIZE and 1 << 20 would both fold onto slot 0,
  // but they must give -1 for "no such request". The -1 that a refused cm_Request returns can
  // therefore be passed on to these functions.
  for (int i : {-1, CM_RING_SIZE, 1 << 20}) {
    EXPECT_EQ(cm_GetRequestStatus(i), -1);
    EXPECT_EQ(cm_GetRequestResult(i), 0u);
    EXPECT_EQ(cm_GetRequestResultKind(i), 0);
  }
}

TEST_F(CmTest, RequestsThatCannotRunOrBeSentAreRefused) {
  cm_Command c = Blank(200);
  EXPECT_EQ(cm_Request(&c), -1);
  c = Blank(24);
  cm_Set8(&c, 20, 40);  // 221 bytes
  EXPECT_EQ(cm_Request(&c), -1);
  EXPECT_EQ(cm_Request(nullptr), -1);
  // A refused request uses up no Count, so the numbering of later requests has no gaps.
  EXPECT_EQ(cm_LastCount, 0);
}

TEST_F(CmTest, FullRingRefusesAndPoolFullKeepsTheSendQueue) {
  // Fills the ring completely. The last request has Count 32768, and 32768 & 0x7FFF is 0, so it
  // takes slot 0.
  for (int i = 1; i <= CM_RING_SIZE; ++i) ASSERT_EQ(Req(kOk, static_cast<uint8_t>(i)), i & 0x7FFF) << i;
  EXPECT_EQ(cm_LastCount, CM_RING_SIZE);
  // Count 32769 maps to slot 1, still queued.
  EXPECT_EQ(Req(kOk), -1);
  EXPECT_EQ(cm_LastCount, CM_RING_SIZE);

  // Alone, the pool takes 8192; the rest waits in the send queue.
  EXPECT_EQ(cm_SendCommands(), 1);
  EXPECT_EQ(QueueLength(), CM_POOL_SIZE);
  EXPECT_EQ(cm_SendCommands(), 1);  // nothing moves while the pool is full
  EXPECT_EQ(QueueLength(), CM_POOL_SIZE);
  cm_ExecCommand();
  EXPECT_EQ(Log().size(), static_cast<size_t>(CM_POOL_SIZE));
  EXPECT_EQ(cm_SendCommands(), 1);
  EXPECT_EQ(cm_ExecCommand(), 0);
  EXPECT_EQ(cm_SendCommands(), 1);
  cm_ExecCommand();
  EXPECT_EQ(cm_SendCommands(), 0);  // the last 8192
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), static_cast<size_t>(CM_RING_SIZE));
  // Partial sends must not change the order: the log has to show Counts 1 to 32768 without gap or
  // swap.
  for (int i = 0; i < CM_RING_SIZE; ++i) ASSERT_EQ(Log()[i].count, i + 1);

  // Now slot 1 is free again, and slot 0 was reused by Count 32768.
  EXPECT_EQ(+cm_StatusRing[0].RequIndex, 0);
  // The new Count is 32769, which maps to slot 1 again. The slot number repeats while Count goes
  // on rising, so Count is what tells the two requests apart.
  EXPECT_EQ(Req(kOk), 1);
  EXPECT_EQ(+cm_RequestRing[1].Count, CM_RING_SIZE + 1);
}

TEST_F(CmTest, ResetStartsCountsAgainAndEmptiesQueues) {
  Req(kOk);
  Req(kOk);
  // Leaves work in both queues before the reset: two commands in the pool and, after the next
  // request, one still waiting to be sent.
  cm_SendCommands();
  Req(kOk);
  cm_Reset();
  EXPECT_EQ(cm_LastCount, 0);
  EXPECT_EQ(QueueLength(), 0);
  // Slot 1 was in use before the reset and now reads as success, just like a slot that was never
  // used.
  EXPECT_EQ(cm_GetRequestStatus(1), 1);
  EXPECT_EQ(Req(kOk, 4), 1);
  Pass();
  ASSERT_EQ(Log().size(), 1u);
  // Only the request made after the reset may run. An older command that survived would show up as
  // a second log entry.
  EXPECT_EQ(Log()[0].tag, 4);
}

TEST_F(CmTest, QueueForExecutionRecomputesLength) {
  cm_Command m = Msg(kOk, 3);
  // The sender's Length is not believed. It is worked out again from type and content, so 999
  // becomes 20 for this type.
  m.Length = 999;
  ASSERT_EQ(cm_QueueForExecution(&m), 0);
  EXPECT_EQ(+cm_ExecQueueHead()->Length, 20);
  for (int i = 1; i < CM_POOL_SIZE; ++i) ASSERT_EQ(cm_QueueForExecution(&m), 0);
  // A full pool is reported by returning 1, and the queue keeps what it already had.
  EXPECT_EQ(cm_QueueForExecution(&m), 1);
  EXPECT_EQ(QueueLength(), CM_POOL_SIZE);
  EXPECT_FALSE(cm_IsAbort());  // alone, nothing is closed
}

// A group covers the Counts handed out between begin and end. Its status is 0 while a member is
// pending, then 1 if they succeeded or -1 if one failed; an empty group counts as success.
TEST_F(CmTest, RequestGroupStatus) {
  // Empty group.
  cm_BeginRequestGroup();
  cm_EndRequestGroup();
  EXPECT_EQ(cm_GetRequestGroupStatus(), 1);

  const int32_t first = cm_BeginRequestGroup();
  EXPECT_EQ(first, cm_LastCount + 1);
  Req(kFail);
  // The first member finishes, and fails, while the group is still open. It must still count when
  // the group is judged later.
  Pass();
  const int pending = Req(kOk);
  cm_EndRequestGroup();
  // Pending goes before failed: the known failure is reported only after the second member has
  // finished too.
  EXPECT_EQ(cm_GetRequestGroupStatus(), 0);  // one failed, one pending
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(pending), 1);
  EXPECT_EQ(cm_GetRequestGroupStatus(), -1);

  // A new group starts with a fresh range, so the failure in the last one no longer counts.
  cm_BeginRequestGroup();
  Req(kOk);
  Req(kOk);
  cm_EndRequestGroup();
  Pass();
  EXPECT_EQ(cm_GetRequestGroupStatus(), 1);
}

// Entries collect in a staging area, one index byte and one float each, until
// cm_RequestChangeDesire sends them as one record. The add functions return 0 when the entry was
// taken and 1 when it was refused.
TEST_F(CmTest, DesireStaging) {
  Spieler p{};
  p.id = 4711;
  cm_BeginDesireChange(&p);
  for (int i = 0; i < 23; ++i) ASSERT_EQ(cm_AddDesireChange(i, 0.5f * static_cast<float>(i)), 0) << i;
  EXPECT_EQ(cm_AddDesireChange(23, 1.0f), 1);  // 115 + 5 > 118
  EXPECT_EQ(cm_AddDesireChange(256, 1.0f), 1);
  EXPECT_EQ(cm_AddDesireChange(-1, 1.0f), 1);
  const int r = cm_RequestChangeDesire();
  ASSERT_GE(r, 0);
  const cm_Command& c = cm_RequestRing[r];
  EXPECT_EQ(c.Type, cmdt_CHANGE_DESIRE);
  EXPECT_EQ(+c.Length, 21 + 5 * 23);
  EXPECT_EQ(cm_Get32(&c, 16), 4711);
  EXPECT_EQ(cm_Get8(&c, 20), 23);
  // Entry 7 starts at 21 + 35 = 56 with its index byte, and its float follows at 57: 0.5 * 7 =
  // 3.5.
  EXPECT_EQ(cm_Get8(&c, 21 + 5 * 7), 7);
  EXPECT_FLOAT_EQ(cm_GetF(&c, 22 + 5 * 7), 3.5f);
  // The staging stays for a second request.
  EXPECT_EQ(cm_RequestChangeDesire(), r + 1);
  EXPECT_EQ(cm_Get8(&cm_RequestRing[r + 1], 20), 23);
}

// Attached data waits in a single place for the next request. cm_AttachData returns 1 when it took
// the data and 0 when it refused, the reverse of the staging functions.
TEST_F(CmTest, AttachLimits) {
  std::vector<uint8_t> data(1100, 1);
  EXPECT_EQ(cm_AttachData(1023, data.data()), 0);
  EXPECT_EQ(cm_AttachData(-1, data.data()), 0);
  EXPECT_EQ(cm_AttachData(10, nullptr), 0);
  // The largest size that is accepted. It also shows that the three refused calls before it did
  // not occupy the waiting place.
  EXPECT_EQ(cm_AttachData(1022, data.data()), 1);
  EXPECT_EQ(cm_AttachData(5, data.data()), 0);  // already waiting
}

// The data travels behind a 2-byte length in pieces of 128 bytes. 126 bytes make 128 with the
// length and fit one piece, 127 need a second, and 1022 fill exactly eight. Even 0 bytes need one
// piece, to carry the length.
TEST_F(CmTest, AttachedDataGoesAsContinuations) {
  const struct {
    int n, pieces;
  } cases[] = {{300, 3}, {1022, 8}, {126, 1}, {127, 2}, {0, 1}};
  for (const auto& k : cases) {
    Log().clear();
    std::vector<uint8_t> data(static_cast<size_t>(k.n));
    // The pattern depends on the size as well as the position, so bytes left over from the case
    // before would not match.
    for (int i = 0; i < k.n; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + k.n);
    ASSERT_EQ(cm_AttachData(k.n, data.data()), 1);
    const int32_t n = cm_LastCount + 1;
    const int r = Req(kOk, 1);
    ASSERT_GE(r, 0);
    // Each piece takes a Count of its own right behind the request: n is the command, n + 1 to n +
    // pieces are its pieces.
    EXPECT_EQ(cm_LastCount, n + k.pieces) << k.n;
    EXPECT_EQ(+cm_RequestRing[r].NextPart, n + 1);
    for (int p = 1; p <= k.pieces; ++p) {
      const cm_Command& c = cm_RequestRing[(n + p) & 0x7FFF];
      EXPECT_EQ(c.Type, cmdt_CONTINUATION);
      EXPECT_EQ(+c.Length, 145);
      EXPECT_EQ(+c.Count, n + p);
      EXPECT_EQ(+c.RequIndex, (n + p) & 0x7FFF);
      // NextPart holds the full Count of the next piece, not its slot, and 0 ends the chain.
      EXPECT_EQ(+c.NextPart, p < k.pieces ? n + p + 1 : 0);
      EXPECT_EQ(cm_GetRequestStatus((n + p) & 0x7FFF), 0);
    }
    EXPECT_EQ(cm_Get16(&cm_RequestRing[(n + 1) & 0x7FFF], 16), k.n);
    Pass();
    ASSERT_EQ(Log().size(), 1u) << k.n;
    EXPECT_EQ(Log()[0].data, data) << k.n;
    EXPECT_EQ(cm_GetRequestStatus(r), 1);
    EXPECT_EQ(QueueLength(), 0);  // the pieces ran as no-ops
    for (int p = 1; p <= k.pieces; ++p) EXPECT_EQ(cm_GetRequestStatus((n + p) & 0x7FFF), 1);
  }
  // The next command carries no stale data.
  Req(kOk, 2);
  Pass();
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_TRUE(Log()[1].data.empty());
}

TEST_F(CmTest, RequestWithAttachedDataNeedsFreeSlotsForItsPieces) {
  // Counts 1..32764 queued: slot 32765 is free, but its six pieces would
  // take slots 32766, 32767, 0, 1, 2 and 3, and 1 to 3 are still queued.
  for (int i = 1; i <= CM_RING_SIZE - 4; ++i) ASSERT_GE(Req(kOk), 0);
  std::vector<uint8_t> data(700, 3);
  ASSERT_EQ(cm_AttachData(700, data.data()), 1);
  // A request and its pieces are accepted together or not at all. Taking the free slot first and
  // failing on the pieces would leave a command whose data never comes.
  EXPECT_EQ(Req(kOk), -1);
  EXPECT_EQ(cm_LastCount, CM_RING_SIZE - 4);
  EXPECT_EQ(cm_RequestRing[1].Type, kOk);  // the queued record is intact
  EXPECT_EQ(+cm_RequestRing[1].Count, 1);
  EXPECT_EQ(cm_AttachData(1, data.data()), 0);  // the data still waits
  // Once the oldest records went to the pool, the request and its pieces fit.
  cm_SendCommands();
  // The request gets Count 32765. Its last piece gets 32771, and 32771 & 0x7FFF is 3, the slot
  // looked at next.
  EXPECT_EQ(Req(kOk, 9), CM_RING_SIZE - 3);
  EXPECT_EQ(cm_RequestRing[3].Type, cmdt_CONTINUATION);
  EXPECT_EQ(+cm_RequestRing[3].NextPart, 0);
  EXPECT_EQ(+cm_RequestRing[CM_RING_SIZE - 3].NextPart, CM_RING_SIZE - 2);
}

// A command whose pieces have not all arrived stays queued, together with the pieces already
// there, without holding up what comes behind it.
TEST_F(CmTest, AttachedDataOverTwoFrames) {
  uint8_t first[128] = {0};
  // The length is stored low byte first, so 200 in byte 0 and 0 in byte 1 give 200. The first
  // piece then has room for 126 data bytes and the second supplies the other 74.
  first[0] = 200;  // n = 200: two pieces
  for (int i = 2; i < 128; ++i) first[i] = static_cast<uint8_t>(i);
  uint8_t second[128];
  for (int i = 0; i < 128; ++i) second[i] = static_cast<uint8_t>(200 - i);

  // As used here, the arguments of Msg are type, Count, sender, RequIndex, NextPart and tag; those
  // of Piece are Count, sender, NextPart and the bytes.
  cm_Command main = Msg(kOk, 10, 1, 10, 11, 0xA1);
  cm_Command p1 = Piece(11, 1, 12, first, 128);
  cm_Command after = Msg(kOk, 13, 1, -1, 0, 0xA2);
  cm_QueueForExecution(&main);
  cm_QueueForExecution(&p1);
  cm_QueueForExecution(&after);
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].tag, 0xA2);  // the complete command behind it ran
  EXPECT_EQ(cm_GetRequestStatus(10), 1);  // never preset: still as it was
  EXPECT_EQ(QueueLength(), 2);

  cm_Command p2 = Piece(12, 1, 0, second, 128);
  cm_QueueForExecution(&p2);
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(Log()[1].tag, 0xA1);
  ASSERT_EQ(Log()[1].data.size(), 200u);
  EXPECT_EQ(Log()[1].data[0], 2);
  EXPECT_EQ(Log()[1].data[125], 127);
  // Byte 126 is the first byte of the second piece, which has no length word of its own. Byte 199
  // is therefore its index 73, and the unused rest of the piece is cut off.
  EXPECT_EQ(Log()[1].data[126], 200);
  EXPECT_EQ(Log()[1].data[199], 200 - 73);
  EXPECT_EQ(QueueLength(), 0);
}

TEST_F(CmTest, PiecesAreMatchedBySenderAndCount) {
  uint8_t a[128] = {5, 0, 'a', 'a', 'a', 'a', 'a'};
  uint8_t b[128] = {5, 0, 'b', 'b', 'b', 'b', 'b'};
  // Both senders use Counts 40 and 41. Counts are unique only within one sender, so a search by
  // Count alone would give sender 2 the piece of sender 1.
  cm_Command ma = Msg(kOk, 40, 1, -1, 41, 1);
  cm_Command mb = Msg(kOk, 40, 2, -1, 41, 2);
  cm_Command pa = Piece(41, 1, 0, a, 128);
  cm_Command pb = Piece(41, 2, 0, b, 128);
  cm_QueueForExecution(&ma);
  cm_QueueForExecution(&mb);
  cm_QueueForExecution(&pa);
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), 1u);  // sender 2 waits for its own piece
  EXPECT_EQ(Log()[0].sender, 1);
  EXPECT_EQ(Log()[0].data, std::vector<uint8_t>(5, 'a'));
  cm_QueueForExecution(&pb);
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(Log()[1].sender, 2);
  EXPECT_EQ(Log()[1].data, std::vector<uint8_t>(5, 'b'));
  EXPECT_EQ(QueueLength(), 0);
}

// A missing piece makes a command wait, but a chain that contradicts its own length can never
// become complete. Such a command has to fail and leave the queue, or it would stay there for
// good.
TEST_F(CmTest, BrokenChainsAreDropped) {
  LogFiles logs;
  // Low byte first, 0xFF 0x03 is 1023, one more than cm_AttachData accepts. In the next array 0x2C
  // 0x01 is 300, which would take three pieces.
  uint8_t big[128] = {0xFF, 0x03};  // n = 1023
  uint8_t shortchain[128] = {0x2C, 0x01};  // n = 300, but the chain ends after one piece
  cm_Command m1 = Msg(kOk, 50, 0, 50, 51, 1);
  cm_Command p1 = Piece(51, 0, 52, big, 128);
  cm_Command p1b = Piece(52, 0, 0, big, 128);
  cm_Command m2 = Msg(kOk, 60, 0, 60, 61, 2);
  cm_Command p2 = Piece(61, 0, 0, shortchain, 128);
  cm_Command ok = Msg(kOk, 70, 0, -1, 0, 3);
  for (cm_Command* c : {&m1, &p1, &p1b, &m2, &p2, &ok}) cm_QueueForExecution(c);
  Filed(50, 50);
  Filed(60, 60);
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].tag, 3);
  // A dropped command still reports failure to the requester, so nobody is left waiting on a
  // pending status.
  EXPECT_EQ(cm_GetRequestStatus(50), 2);
  EXPECT_EQ(cm_GetRequestStatus(60), 2);
  EXPECT_EQ(QueueLength(), 0);  // the pieces went as no-ops
  EXPECT_NE(LogFiles::Text().find("attached data is broken"), std::string::npos);
  // The collector refuses such a chain on its own as well.
  cm_QueueForExecution(&p1);
  cm_Command m = Msg(kOk, 50, 0, -1, 51);
  EXPECT_EQ(cm_IsCommandComplete(&m), 0);
  EXPECT_EQ(cm_CollectAttachedData(&m), -1);
}

TEST_F(CmTest, ExecutionPresetsStatusAndGivesItOnlyForOwnRequests) {
  // The own command has sender 0 and a RequIndex; the relayed one has sender 3 and -1. Only a
  // command requested here may touch the status ring, as a relayed one has no slot in it.
  cm_Command own = Msg(kFail, 5, 0, 5, 0, 1);
  cm_Command relayed = Msg(kOk, 6, 3, -1, 0, 2);
  // 7 | (3 << 15) is 98311, and 98311 & 0x7FFF is 7 again.
  cm_Command wide = Msg(kOk, 7, 0, 7 | (3 << 15), 0, 3);  // the slot is RequIndex & 0x7fff
  // Old values of 4 and 99 stand in the result fields. The entry is preset to failure with an
  // empty result before the executor runs, so a failing executor cannot leave an earlier result
  // behind.
  cm_StatusRing[5] = cm_StatusEntry{0, 4, 5, 99};
  cm_StatusRing[7] = cm_StatusEntry{0, 0, 7, 0};
  cm_RequestRing[5].Count = 5;
  cm_RequestRing[7].Count = 7;
  cm_QueueForExecution(&own);
  cm_QueueForExecution(&relayed);
  cm_QueueForExecution(&wide);
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), 3u);
  EXPECT_TRUE(Log()[0].has_status);
  EXPECT_FALSE(Log()[1].has_status);
  EXPECT_EQ(cm_StatusRing[5].Status, 2);
  EXPECT_EQ(cm_StatusRing[5].ResultKind, 0);
  EXPECT_EQ(+cm_StatusRing[5].Result, 0u);
  EXPECT_TRUE(Log()[2].has_status);
  EXPECT_EQ(cm_StatusRing[7].Status, 1);
}

TEST_F(CmTest, SyncAndUnknownTypesAtExecution) {
  const int r = cm_RequestSync();
  ASSERT_GE(r, 0);
  EXPECT_EQ(+cm_RequestRing[r].Length, 20);
  EXPECT_EQ(static_cast<uint32_t>(cm_Get32(&cm_RequestRing[r], 16)), cm_MAGIC_SYNC);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 2);

  // cm_Request refuses a type that is not known, so this record is put straight into the execution
  // queue, as one from another sender would arrive.
  cm_Command odd = Msg(150, 9, 0, 9, 0);
  cm_StatusRing[9].Status = 0;
  cm_QueueForExecution(&odd);
  cm_ExecCommand();
  EXPECT_EQ(QueueLength(), 0);  // dropped, never executed
  EXPECT_TRUE(Log().empty());
}

// An open transaction holds back only the commands of its own sender. Its begin and its members
// stay pending in the queue until the end arrives.
TEST_F(CmTest, TransactionHoldsItsOwnSenderUntilItsEnd) {
  const int b = cm_BeginTransaction("trade");
  const int m = Req(kChecked, 1);
  cm_Command other = Msg(kOk, 500, 3, -1, 0, 0x33);  // another player's command
  cm_SendCommands();
  cm_QueueForExecution(&other);
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), 1u);  // the other sender's command is not held
  EXPECT_EQ(Log()[0].tag, 0x33);
  EXPECT_EQ(cm_GetRequestStatus(b), 0);
  EXPECT_EQ(cm_GetRequestStatus(m), 0);
  // The begin and its one member are left; the other sender's command has overtaken them.
  EXPECT_EQ(QueueLength(), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(cm_RequestRing[b].Data), "trade");

  // Ending without a name is allowed. The begin, the member and the end then finish in the same
  // pass.
  const int e = cm_EndTransaction(nullptr);
  Pass();
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(Log()[1].tag, 1);
  EXPECT_EQ(cm_GetRequestStatus(b), 1);
  EXPECT_EQ(cm_GetRequestStatus(m), 1);
  EXPECT_EQ(cm_GetRequestStatus(e), 1);
  EXPECT_EQ(QueueLength(), 0);
}

// An own transaction whose end does not come within the bound fails whole:
// every request in it fails, the line says why, and the rest runs on.
TEST_F(CmTest, OwnTransactionWithoutEndFailsAtTheBound) {
  LogFiles logs;
  std::vector<int> members;
  const int b = cm_BeginTransaction("endless");
  // Fills the transaction exactly to its bound. The request after these is no longer a member, so
  // it must run normally once the transaction has been given up.
  for (int i = 0; i < CM_TRANSACTION_MEMBERS; ++i) members.push_back(Req(kOk, 1));
  const int beyond = Req(kOk, 2);
  Pass();
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].tag, 2);
  EXPECT_EQ(cm_GetRequestStatus(b), 2);
  for (int r : members) ASSERT_EQ(cm_GetRequestStatus(r), 2) << r;
  EXPECT_EQ(cm_GetRequestStatus(beyond), 1);
  EXPECT_EQ(QueueLength(), 0);
  const std::string text = LogFiles::Text();
  EXPECT_NE(text.find("transaction 1 of sender 0 failed: no end within 256 commands"), std::string::npos) << text;
  // The late end closes nothing; what follows runs at once.
  const int e = cm_EndTransaction("endless");
  const int after = Req(kOk, 3);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(e), 1);
  EXPECT_EQ(cm_GetRequestStatus(after), 1);
  EXPECT_EQ(Log().size(), 2u);
}

// Members are checked before any of them is executed. One failed check fails the begin, the end
// and the members alike, including m1, whose own check passes. This is why m1 must not show up in
// the log.
TEST_F(CmTest, TransactionWithFailingMemberRunsNothing) {
  const int b = cm_BeginTransaction("x");
  const int m1 = Req(kChecked, 1);
  const int m2 = Req(kChecked, 0xEE);  // its check fails
  const int m3 = Req(kOk, 3);
  const int e = cm_EndTransaction("x");
  const int after = Req(kOk, 4);
  Pass();
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].tag, 4);
  for (int r : {b, m1, m2, m3, e}) EXPECT_EQ(cm_GetRequestStatus(r), 2) << r;
  EXPECT_EQ(cm_GetRequestStatus(after), 1);
  EXPECT_EQ(QueueLength(), 0);
}

// The checks alone decide whether a transaction runs. Once they pass, an executor that fails marks
// only its own request; the other members are not undone, and begin and end still report success.
TEST_F(CmTest, TransactionWithPassingChecksKeepsEachOutcome) {
  const int b = cm_BeginTransaction(std::string(300, 'n').c_str());  // name cut to 128
  const int m1 = Req(kChecked, 1);
  const int m2 = Req(kFail, 2);  // its check passes, its executor fails
  // The end closes the transaction although its name differs from the one given at the beginning:
  // names are not compared.
  const int e = cm_EndTransaction("x");
  EXPECT_EQ(cm_RequestRing[b].Data[127], 'n');
  EXPECT_EQ(cm_RequestRing[b].Data[128], 0);
  Pass();
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(cm_GetRequestStatus(b), 1);
  EXPECT_EQ(cm_GetRequestStatus(e), 1);
  EXPECT_EQ(cm_GetRequestStatus(m1), 1);
  EXPECT_EQ(cm_GetRequestStatus(m2), 2);
}

TEST_F(CmTest, WaitForCommand) {
  Req(kOk);
  EXPECT_EQ(cm_WaitForCommand(kOk, 0), nullptr);  // time-out 0: nothing sent
  EXPECT_EQ(QueueLength(), 0);
  // With time to wait, the call moves the request from the send queue to the pool by itself. The
  // record it returns stays queued, so the caller has to hand it back with cm_FreeCommand.
  cm_Command* c = cm_WaitForCommand(kOk, 100);  // alone it is there at once
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Type, kOk);
  EXPECT_EQ(QueueLength(), 1);  // found, not taken
  cm_FreeCommand(c);
  EXPECT_EQ(QueueLength(), 0);
  cm_Command outside = Blank(kOk);
  cm_FreeCommand(&outside);  // not a pool record: ignored
  cm_FreeCommand(nullptr);
}

// The ids -2, -3 and -4 stand for the last person, building and object, so a command can refer to
// something whose real id was not known when it was requested. Other values, negative ones
// included, come back unchanged.
TEST_F(CmTest, ResolveId) {
  cm_LastPerson = 11;
  cm_LastBuilding = 12;
  cm_LastObject = 13;
  cm_Command c = Blank(kOk);
  EXPECT_EQ(cm_ResolveId(&c, -2), 11);
  EXPECT_EQ(cm_ResolveId(&c, -3), 12);
  EXPECT_EQ(cm_ResolveId(&c, -4), 13);
  for (int32_t id : {-1, -5, 0, 4711}) EXPECT_EQ(cm_ResolveId(&c, id), id);
  // These are globals that outlive the test, so they are set back to -1, meaning none.
  cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;
}

TEST_F(CmTest, GameSpeedRequests) {
  cm_GameSpeed = 2;
  EXPECT_EQ(cm_RequestSetGameSpeed(2), -1);
  const struct {
    int asked, sent;
  } cases[] = {{7, 4}, {4, 4}, {3, 3}, {0, 0}, {-3, 0}};
  // The wish is limited to 0 to 4 before it is sent. No command is executed in this loop, so
  // cm_GameSpeed stays 2 and asking for 4 twice gives two requests; only a wish equal to the
  // current speed is refused.
  for (const auto& k : cases) {
    const int r = cm_RequestSetGameSpeed(k.asked);
    ASSERT_GE(r, 0) << k.asked;
    const cm_Command& c = cm_RequestRing[r];
    EXPECT_EQ(c.Type, cmdt_SYS_MESSAGE);
    EXPECT_EQ(+c.Length, 141);
    EXPECT_EQ(cm_Get8(&c, 16), 18);
    EXPECT_EQ(cm_Get32(&c, 17), k.sent) << k.asked;
  }
  // At either end of the range one step further is limited to the current speed, so there is
  // nothing to send.
  cm_GameSpeed = 4;
  EXPECT_EQ(cm_RequestGameSpeedUp(), -1);
  EXPECT_EQ(cm_Get32(&cm_RequestRing[cm_RequestGameSpeedDown()], 17), 3);
  cm_GameSpeed = 0;
  EXPECT_EQ(cm_RequestGameSpeedDown(), -1);
  EXPECT_EQ(cm_Get32(&cm_RequestRing[cm_RequestGameSpeedUp()], 17), 1);
  EXPECT_EQ(cm_GetGameSpeed(), 0);
  cm_GameSpeed = 2;
}

TEST_F(CmTest, AbortFailsEverythingAndLeavesTheGameOnce) {
  // The hooks are lambdas without captures, and these can still use static locals. Statics keep
  // their values between runs of the test, hence the reset on the next line.
  static int returns, sets, leaving;
  returns = sets = leaving = 0;
  cm_Hk.sv_ReturnToGameLoop = [] { ++returns; };
  cm_Hk.main_GetLeaveGame = [] { return leaving; };
  cm_Hk.main_SetLeaveGame = [] {
    ++sets;
    leaving = 1;
  };
  // Leaves both kinds of work in the pool, an own request and a relayed command, for the abort to
  // clear.
  const int r1 = Req(kOk);
  cm_SendCommands();
  cm_Command relayed = Msg(kOk, 9, 2, -1);
  cm_QueueForExecution(&relayed);
  nt_ConnectionLost = 1;
  EXPECT_TRUE(cm_IsAbort());
  EXPECT_EQ(Req(kOk), -1);
  std::vector<uint8_t> data(10, 1);
  cm_AttachData(10, data.data());
  // Waiting data is not turned into pieces after the connection is lost; 0 pieces are made.
  EXPECT_EQ(cm_SplitAttachedData(), 0);
  cm_ExecCommand();
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(QueueLength(), 0);
  EXPECT_EQ(cm_GetRequestStatus(r1), 2);
  // The abort fails the whole status ring, including slots that were never used and read as
  // success until then. Code that polls an old index therefore sees failure as well.
  for (int i = 0; i < CM_RING_SIZE; ++i) ASSERT_EQ(cm_StatusRing[i].Status, 2) << i;
  EXPECT_EQ(returns, 1);
  EXPECT_EQ(sets, 1);
  // The leave flag set by the first abort is what keeps a second pass from returning to the game
  // loop again.
  cm_ExecCommand();
  EXPECT_EQ(returns, 1);  // once only
}

// ---- staging that resolves ids in the game model --------------------------

class CmModelTest : public GmTest {
 protected:
  // Sets up the game model first, then opens the command system with no socket, so that it runs
  // alone. Slots are freed one by one and only slot 3 gets a person, so 4711 is the one id that
  // can be found.
  void SetUp() override {
    GmTest::SetUp();
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    cm_Open();
    for (Spieler& p : gm_Spieler) {
      p = Spieler{};
      p.slot = GM_FREE_SLOT;
      p.id = -1;
    }
    gm_Spieler[3].slot = 3;
    gm_Spieler[3].id = 4711;
  }
};

TEST_F(CmModelTest, AttributeStaging) {
  Spieler& p = gm_Spieler[3];
  // Null means that no person has this id, but the id is staged all the same and goes out in the
  // request.
  EXPECT_EQ(cm_BeginAttributeChange(&p, 999), nullptr);  // unknown id: stays stored
  EXPECT_EQ(cm_AddAttributeDelta(4, 1, 0, &p.id), 0);
  int r = cm_RequestChangeAttribute();
  ASSERT_GE(r, 0);
  EXPECT_EQ(cm_Get32(&cm_RequestRing[r], 16), 999);

  EXPECT_EQ(cm_BeginAttributeChange(&p, 4711), &p);
  int32_t v[28];
  for (int i = 0; i < 28; ++i) v[i] = i;
  // The head of 4 bytes and 28 values of 4 bytes make 116, which leaves 2 of the 118 bytes. Even
  // the smallest entry needs 5.
  EXPECT_EQ(cm_AddAttributeValue(4, 28, 8, v), 0);  // 116 bytes
  EXPECT_EQ(cm_AddAttributeValue(1, 1, 0, v), 1);   // 116 + 5 > 118
  r = cm_RequestSetAttribute();
  ASSERT_GE(r, 0);
  const cm_Command& s = cm_RequestRing[r];
  EXPECT_EQ(s.Type, cmdt_SET_ATTRIBUTE);
  EXPECT_EQ(+s.Length, 21 + 116);
  EXPECT_EQ(cm_Get32(&s, 16), 4711);
  EXPECT_EQ(cm_Get8(&s, 20), 1);
  EXPECT_EQ(cm_Get8(&s, 21), 4);
  EXPECT_EQ(cm_Get8(&s, 22), 28);
  EXPECT_EQ(cm_Get16(&s, 23), 8);
  EXPECT_EQ(cm_Get32(&s, 25 + 4 * 27), 27);

  // Starting a new change empties the staging. The refused entries below then leave it empty, and
  // the request that follows is just the 21-byte head with a number of 0.
  cm_BeginAttributeChange(&p, 4711);
  for (int w : {0, 3, 8, -1}) EXPECT_EQ(cm_AddAttributeDelta(w, 1, 0, v), 1) << w;
  EXPECT_EQ(cm_AddAttributeDelta(1, -1, 0, v), 1);
  // The offset travels in 16 bits, so 70000 does not fit and would come out as a different offset.
  EXPECT_EQ(cm_AddAttributeDelta(1, 1, 70000, v), 1);
  EXPECT_EQ(cm_AddAttributeDelta(1, 1, -2, v), 1);
  r = cm_RequestChangeAttribute();
  EXPECT_EQ(cm_Get8(&cm_RequestRing[r], 20), 0);
  EXPECT_EQ(+cm_RequestRing[r].Length, 21);
}

// The caller passes the new value and the record gets new minus current, cut to the width of the
// field. Adding it with the same wrap-around gives the new value again, even when the difference
// itself does not fit.
TEST_F(CmModelTest, AttributeDifferencesWrap) {
  Spieler& p = gm_Spieler[3];
  p.vitalitaet = 250;  // width 1
  p.alter = 65530;     // width 2
  p.talente[0] = 10;
  ASSERT_EQ(cm_BeginAttributeChange(&p, 4711), &p);
  const uint8_t vit = 4;
  const uint16_t age = 3;
  const uint8_t tal[2] = {7, static_cast<uint8_t>(p.talente[1] + 5)};
  const int32_t fam = p.farbe - 100;
  ASSERT_EQ(cm_AddAttributeDiff(1, 1, offsetof(Spieler, vitalitaet), &vit), 0);
  ASSERT_EQ(cm_AddAttributeDiff(2, 1, offsetof(Spieler, alter), &age), 0);
  ASSERT_EQ(cm_AddAttributeDiff(1, 2, offsetof(Spieler, talente), tal), 0);
  ASSERT_EQ(cm_AddAttributeDiff(4, 1, offsetof(Spieler, farbe), &fam), 0);
  const int r = cm_RequestChangeAttribute();
  const cm_Command& c = cm_RequestRing[r];
  EXPECT_EQ(+c.Length, 21 + 5 + 6 + 6 + 8);
  // The entries start at bytes 21, 26, 32 and 38, and their values follow 4 bytes later, at 25,
  // 30, 36 and 42. For the first, 4 - 250 = -246, and -246 + 256 = 10.
  EXPECT_EQ(cm_Get8(&c, 25), 10);     // 4 - 250 wraps to 10
  EXPECT_EQ(cm_Get16(&c, 30), 9);     // 3 - 65530 wraps to 9
  EXPECT_EQ(cm_Get8(&c, 36), 253);    // 7 - 10
  EXPECT_EQ(cm_Get8(&c, 37), 5);
  EXPECT_EQ(cm_Get32(&c, 42), -100);
  // Differences need a record to compare with.
  cm_BeginAttributeChange(nullptr, 4711);
  EXPECT_EQ(cm_AddAttributeDiff(1, 1, 0, &vit), 1);
}

TEST_F(CmModelTest, EndGameNamesTheLocalPlayer) {
  gm_LocalPlayerSlot = 3;
  int r = cm_RequestEndGame();
  ASSERT_GE(r, 0);
  EXPECT_EQ(cm_Get8(&cm_RequestRing[r], 16), 19);
  EXPECT_EQ(cm_Get32(&cm_RequestRing[r], 17), 4711);
  // The slot number by itself names nobody. The id is taken from the person in that slot, and -1
  // is sent if the slot is free.
  gm_LocalPlayerSlot = 5;  // a free slot: nobody
  r = cm_RequestEndGame();
  EXPECT_EQ(cm_Get32(&cm_RequestRing[r], 17), -1);
  gm_LocalPlayerSlot = 0;
}

// An activity's creation record goes as attached data; empty follower slots
// travel as -1, and the form with texts needs an existing owner.
TEST_F(CmTest, ActivityRequestsCarryTheirCreationRecord) {
  cm_SetExecutor(cmdt_ALLOC_HE, ExOk);
  uint8_t info[CM_HANDLUNG_INFO] = {};
  info[CM_HI_TYPE] = 17;
  const int32_t owner = 4711, follower = 12;
  std::memcpy(info + CM_HI_PERSON, &owner, 4);
  // Follower ids are 4 bytes each, so an offset of 8 sets the third one, index 2. The other seven
  // stay 0 in info and must arrive as -1.
  std::memcpy(info + CM_HI_FOLGER + 8, &follower, 4);
  // This fixture does not set up the game model, so the person in slot 0 is saved here and put
  // back at the end.
  Spieler saved = gm_Spieler[0];
  gm_Spieler[0] = Spieler{};
  gm_Spieler[0].id = owner;

  Log().clear();
  ASSERT_GE(cm_RequestAllocHE(info), 0);
  Pass();
  ASSERT_EQ(Log().size(), 1u);
  const std::vector<uint8_t>& d = Log()[0].data;
  ASSERT_EQ(d.size(), size_t{CM_HANDLUNG_INFO});
  for (int i = 0; i < 8; ++i) {
    int32_t v;
    std::memcpy(&v, d.data() + CM_HI_FOLGER + 4 * i, 4);
    EXPECT_EQ(v, i == 2 ? follower : -1) << i;
  }
  EXPECT_EQ(d[CM_HI_TYPE], 17);

  const char text[] = "Nachricht";
  Log().clear();
  ASSERT_GE(cm_RequestAllocHEData(info, text, sizeof text), 0);
  Pass();
  ASSERT_EQ(Log().size(), 1u);
  // The text comes directly behind the creation record, and its size includes the terminator.
  ASSERT_EQ(Log()[0].data.size(), CM_HANDLUNG_INFO + sizeof text);
  EXPECT_STREQ(reinterpret_cast<const char*>(Log()[0].data.data() + CM_HANDLUNG_INFO), text);

  gm_Spieler[0].id = owner + 1;  // the owner is gone
  EXPECT_EQ(cm_RequestAllocHEData(info, text, sizeof text), -1);
  EXPECT_EQ(cm_RequestAllocHEData(info, text, CM_MAX_ATTACH), -1);  // too long to travel
  gm_Spieler[0] = saved;
}

// The record holds a 24-byte name at 16, the index at 40, the count at 44 and four cell bytes from
// 48, which makes 52.
TEST_F(CmTest, ChrSetWaypointsCarriesNameIndexCountAndTwoCells) {
  const uint8_t cells[4] = {7, 8, 9, 250};
  const int r = cm_RequestChrSetWaypoints("a_character_name_longer_than_its_field", 5, 12, cells);
  ASSERT_GE(r, 0);
  const cm_Command& q = cm_RequestRing[r];
  EXPECT_EQ(q.Type, cmdt_CHR_SET_WAYPOINTS);
  EXPECT_EQ(+q.Length, 52);
  const char* name = reinterpret_cast<const char*>(&q) + 16;
  // The name is cut so that a terminator still fits into the field. strnlen keeps the read inside
  // the 24 bytes even if that terminator were missing.
  EXPECT_EQ(std::string(name, strnlen(name, 24)), "a_character_name_longer");  // 23 and the terminator
  EXPECT_EQ(cm_Get32(&q, 40), 5);
  EXPECT_EQ(cm_Get32(&q, 44), 12);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cm_Get8(&q, 48 + i), cells[i]);
  EXPECT_EQ(cm_RequestChrSetWaypoints(nullptr, 0, 0, cells), -1);
  EXPECT_EQ(cm_RequestChrSetWaypoints("x", 0, 0, nullptr), -1);
}
