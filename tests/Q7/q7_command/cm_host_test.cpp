// The command table as the host relies on it: one length table for both
// builds, the types without an executor rejected by both, and in the host's
// build the types it relays without a model, the host's own messages refused
// from a player, and the checks of the fields a peer addresses by offset.
// Built into the game's test program and into one of its own over the
// host's build.
#include <cstddef>
#include <cstring>
#include <vector>

#include "cm.h"
#include "err_capture.h"  // the refusals' log lines go to an open handler
#include "gm_fixture.h"

#ifdef ZARNE_HOST
#define CmBothBuilds CmBothBuildsHost
#define CmFieldOffsets CmFieldOffsetsHost
#endif

namespace {

cm_Command Record(uint8_t type) {
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = type;
  c.RequIndex = -1;
  return c;
}

int Execute(cm_Command* c) { return cm_CommandTable[c->Type].ex(c, nullptr); }
[[maybe_unused]] int Check(cm_Command* c) { return cm_CommandTable[CM_COMMAND_TYPES + c->Type].chk(c); }

struct AttrEntry {
  uint8_t width, count;
  uint16_t offset;
};

// A type-22/23 record on the target id with entries whose values are 1.
cm_Command AttrRecord(uint8_t type, int32_t id, std::initializer_list<AttrEntry> entries) {
  cm_Command c = Record(type);
  cm_Set32(&c, 16, id);
  int at = 21;
  for (const AttrEntry& e : entries) {
    cm_Set8(&c, at, e.width);
    cm_Set8(&c, at + 1, e.count);
    cm_Set16(&c, at + 2, e.offset);
    for (int i = 0; i < e.width * e.count; ++i) cm_Set8(&c, at + 4 + i, i % e.width == 0 ? 1 : 0);
    at += 4 + e.width * e.count;
  }
  cm_Set8(&c, 20, static_cast<uint8_t>(entries.size()));
  return c;
}

// A type-25/26 record on the target id with a field offset.
cm_Command FieldRecord(uint8_t type, int32_t id, int32_t offset) {
  cm_Command c = Record(type);
  cm_Set32(&c, 16, id);
  cm_Set32(&c, 20, offset);
  if (type == cmdt_CHANGE_BITS) {
    cm_Set32(&c, 24, 4);  // width
    cm_Set32(&c, 28, 1);  // set
  } else {
    cm_SetF(&c, 24, 1.0f);
  }
  return c;
}

}  // namespace

TEST(CmBothBuilds, OneLengthTable) {
  // The host relays type 50 with the length the games use.
  const cm_Command c = Record(cmdt_CHR_SET_POSITION);
  EXPECT_EQ(cm_GetCommandSize(&c), 48);
}

TEST(CmBothBuilds, RejectedRecordsAreRejected) {
  cm_Command r = Record(cmdt_REJECTED);
  EXPECT_NE(Execute(&r), 0);
}

// ---- field offsets of the attribute commands, on one person -----------------

class CmFieldOffsets : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    for (Spieler& p : gm_Spieler) {
      p = Spieler{};
      p.slot = GM_FREE_SLOT;
      p.id = -1;
    }
    person_ = gm_fixture::Person(3, 5, 4711);
  }
  std::vector<uint8_t> Bytes() const {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(person_);
    return std::vector<uint8_t>(p, p + sizeof *person_);
  }
  Spieler* person_ = nullptr;
};

TEST_F(CmFieldOffsets, ExecutorsRefuseFieldsOutsideTheRecord) {
  constexpr int kSize = static_cast<int>(sizeof(Spieler));
  constexpr uint16_t kValue = static_cast<uint16_t>(offsetof(Spieler, werte));
  const struct {
    const char* what;
    cm_Command c;
    bool ok;
  } cases[] = {
      {"22 inside", AttrRecord(cmdt_CHANGE_ATTRIBUTE, 4711, {{4, 2, kValue}}), true},
      {"22 last byte past the record", AttrRecord(cmdt_CHANGE_ATTRIBUTE, 4711, {{4, 1, kSize - 3}}), false},
      {"22 second entry past", AttrRecord(cmdt_CHANGE_ATTRIBUTE, 4711, {{4, 1, kValue}, {1, 2, kSize - 1}}), false},
      {"22 on the id", AttrRecord(cmdt_CHANGE_ATTRIBUTE, 4711, {{4, 1, offsetof(Spieler, id)}}), false},
      {"23 inside", AttrRecord(cmdt_SET_ATTRIBUTE, 4711, {{2, 3, kValue}}), true},
      {"23 far past", AttrRecord(cmdt_SET_ATTRIBUTE, 4711, {{4, 1, 0xFFF0}}), false},
      {"23 on the slot", AttrRecord(cmdt_SET_ATTRIBUTE, 4711, {{2, 1, 0}}), false},
      {"25 inside", FieldRecord(cmdt_CHANGE_BITS, 4711, kValue + 8), true},
      {"25 negative", FieldRecord(cmdt_CHANGE_BITS, 4711, -4), false},
      {"25 past", FieldRecord(cmdt_CHANGE_BITS, 4711, kSize - 2), false},
      {"26 inside", FieldRecord(cmdt_CHANGE_FLOAT, 4711, offsetof(Spieler, glaube)), true},
      {"26 past", FieldRecord(cmdt_CHANGE_FLOAT, 4711, kSize), false},
      {"26 huge", FieldRecord(cmdt_CHANGE_FLOAT, 4711, 0x7FFFFFFF), false},
  };
  for (const auto& k : cases) {
    const std::vector<uint8_t> before = Bytes();
    cm_Command c = k.c;
    const int r = Execute(&c);
    if (k.ok) {
      EXPECT_EQ(r, 0) << k.what;
      EXPECT_NE(Bytes(), before) << k.what;
    } else {
      EXPECT_NE(r, 0) << k.what;
      EXPECT_EQ(Bytes(), before) << k.what;  // nothing of it applied
    }
#ifdef ZARNE_HOST
    // The host checks the same before a transaction runs, so a transaction
    // with such a member fails whole.
    cm_Command k2 = k.c;
    EXPECT_EQ(Check(&k2) != 0, !k.ok) << k.what;
#endif
  }
}

#ifdef ZARNE_HOST

TEST_F(CmFieldOffsets, ChecksOfSetAndFloatLetAMissingTargetPass) {
  // The executor refuses it alone; a record a member of the same transaction
  // creates is not there yet when the checks run.
  cm_Command s = AttrRecord(cmdt_SET_ATTRIBUTE, 999, {{4, 1, 0}});
  EXPECT_EQ(Check(&s), 0);
  EXPECT_NE(Execute(&s), 0);
  cm_Command f = FieldRecord(cmdt_CHANGE_FLOAT, 999, 1 << 20);
  EXPECT_EQ(Check(&f), 0);
  EXPECT_NE(Execute(&f), 0);
}

TEST_F(CmFieldOffsets, RelayedTypesLeaveTheModelAlone) {
  const uint8_t relayed[] = {29, 31, 35, 36, 37, 38, 40, 41, 42, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 60,
                             62, 63, 64, 65, 66, 67, 70, 71, 72, 75, 77, 78, 79, 80, 81, 82, 85, 88, 95};
  gm_Staedte[0].waehrung = 1;
  const auto snapshot = [&] {
    std::vector<uint8_t> all;
    const auto add = [&](const void* p, size_t n) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      all.insert(all.end(), b, b + n);
    };
    add(gm_Spieler, sizeof gm_Spieler);
    add(gm_Staedte, sizeof gm_Staedte);
    add(gm_Maerkte, sizeof gm_Maerkte);
    add(&gm_CurrentTime, sizeof gm_CurrentTime);
    add(&gm_IdCounter, sizeof gm_IdCounter);
    add(cm_GetChatConsole(), 64);
    return all;
  };
  const std::vector<uint8_t> before = snapshot();
  for (uint8_t t : relayed) {
    // Plausible payloads: the person's id, town 0, and small numbers.
    cm_Command c = Record(t);
    for (int at = 16; at + 4 <= CM_MAX_MESSAGE; at += 4) cm_Set32(&c, at, at == 16 ? 4711 : 1);
    c.Data[32] = 'x';
    // The host checks the evidence owner and the law of these.
    if (t == cmdt_ADD_BEWEIS) cm_Set32(&c, 20, 4711);
    if (t == cmdt_SET_GESETZ) cm_Set32(&c, 16, 1);
    EXPECT_EQ(Execute(&c), 0) << int(t);
    EXPECT_EQ(Check(&c), 0) << int(t);
  }
  EXPECT_EQ(snapshot(), before);
}

TEST(CmHostTable, MarkersAndSyncAreAccepted) {
  for (uint8_t t : {0, 1, 3, 5, 6, 7}) {
    cm_Command c = Record(t);
    EXPECT_EQ(Execute(&c), 0) << int(t);
  }
}

TEST(CmHostTable, TheHostsOwnMessagesAreRefusedFromAPlayer) {
  const GameTime t0 = gm_CurrentTime;
  const int32_t flags = cm_GetNetRoleFlags();
  for (uint8_t t : {cmdt_SET_FLAGS, cmdt_ALLOC_LOADBUF, cmdt_LOADBUF_BLOCK, cmdt_GAME_TICK}) {
    cm_Command c = Record(t);
    c.Data[0] = 9;
    cm_Set32(&c, 16, 4096);
    EXPECT_NE(Execute(&c), 0) << int(t);
    EXPECT_NE(Check(&c), 0) << int(t);  // a transaction with one fails whole
  }
  int32_t size = -1;
  EXPECT_EQ(cm_GetLoadBuf(&size, nullptr), nullptr);
  EXPECT_EQ(cm_GetNetRoleFlags(), flags);
  EXPECT_EQ(std::memcmp(&gm_CurrentTime, &t0, sizeof t0), 0);
}

TEST(CmHostTable, SystemMessagesAreRelayedExceptTheHostsOwnSubtypes) {
  const GameTime t0 = gm_CurrentTime;
  const int speed = cm_GetGameSpeed();
  const int machines = cm_GetMachineCount();
  const int32_t index = cm_GetMachineIndex();
  const int32_t flags = cm_GetNetRoleFlags();
  for (int sub = 0; sub < 256; ++sub) {
    cm_Command c = Record(cmdt_SYS_MESSAGE);
    c.Data[0] = static_cast<uint8_t>(sub);
    cm_Set32(&c, 17, 3);
    cm_Set16(&c, 21, 12);
    const bool own = sub == 2 || sub == 7;
    EXPECT_EQ(Execute(&c) != 0, own) << sub;
    EXPECT_EQ(Check(&c) != 0, own) << sub;
  }
  // The host runs none of them on its model or its session state.
  EXPECT_EQ(std::memcmp(&gm_CurrentTime, &t0, sizeof t0), 0);
  EXPECT_EQ(cm_GetGameSpeed(), speed);
  EXPECT_EQ(cm_GetMachineCount(), machines);
  EXPECT_EQ(cm_GetMachineIndex(), index);
  EXPECT_EQ(cm_GetNetRoleFlags(), flags);
  EXPECT_EQ(cm_GetDayEnd(), 0);
}

#endif  // ZARNE_HOST
