// The activity table behind the game model's activity entries: handles that
// go stale, the searches, creation records and the state command's payload.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gm.h"
#include "gm_services.h"
#include "he_table.h"
#include "loc_fixture.h"

namespace {

class HETableTest : public LocTest {};

TEST_F(HETableTest, AFreedActivitysHandleGoesStaleAndItsSlotIsReused) {
  const gm_handle a = he_Create(HE_PRODUKTION, 7001);
  ASSERT_NE(he_Get(a), nullptr);
  EXPECT_EQ(he_HandleOf(he_Get(a)), a);
  he_FreeHandlung(a);
  EXPECT_EQ(he_Get(a), nullptr);
  const gm_handle b = he_Create(HE_ABBAU, 7002);
  EXPECT_NE(b, a);
  EXPECT_EQ(he_Get(b)->type, HE_ABBAU);
  EXPECT_EQ(he_Get(a), nullptr);  // same slot, another activity
  EXPECT_EQ(he_Get(0), nullptr);
  EXPECT_EQ(he_HandleOf(nullptr), 0u);
  // Fresh records: ids none, slots free.
  const Handlung* he = he_Get(b);
  EXPECT_EQ(he->geb_id, -1);
  for (int32_t w : he->worker) EXPECT_EQ(w, -1);
  for (int32_t m : he->member) EXPECT_EQ(m, -1);
  // The table holds 1024.
  he_FreeAllHandlungen();
  for (int i = 0; i < HE_MAX; ++i) ASSERT_NE(he_Create(1, -1), 0u);
  EXPECT_EQ(he_Create(1, -1), 0u);
}

TEST_F(HETableTest, SearchesMatchEveryCriterionInTableOrder) {
  gm_fixture::Person(3, 4, 7003);
  gm_fixture::Person(4, 4, 7004);
  const gm_handle a = he_Create(HE_PRODUKTION, 7003);
  const gm_handle b = he_Create(HE_ABBAU, 7003);
  const gm_handle c = he_Create(HE_PRODUKTION, 7004);
  const gm_handle d = he_Create(HE_PRODUKTION, 7003);
  he_Get(d)->geb_id = 55;
  const he_Criterion by_slot[] = {{HE_FF_SLOT, 3}};
  EXPECT_EQ(he_ff_Handlung(1, by_slot), a);
  EXPECT_EQ(he_fn_Handlung(), b);
  EXPECT_EQ(he_fn_Handlung(), d);
  EXPECT_EQ(he_fn_Handlung(), 0u);
  EXPECT_EQ(he_fn_Handlung(), 0u);
  const he_Criterion both[] = {{HE_FF_TYPE, HE_PRODUKTION}, {HE_FF_PERSON, 7004}};
  EXPECT_EQ(he_ff_Handlung(2, both), c);
  EXPECT_EQ(he_fn_Handlung(), 0u);
  const he_Criterion at[] = {{HE_FF_BUILDING, 55}};
  EXPECT_EQ(he_ff_Handlung(1, at), d);
  const he_Criterion unknown[] = {{99, 0}};
  EXPECT_EQ(he_ff_Handlung(1, unknown), 0u);
  EXPECT_EQ(he_ff_Handlung(0, nullptr), a);  // no criterion: every activity
  // The game model's view of the table.
  gm_HandlungRef refs[4];
  ASSERT_EQ(gm_Svc.he_GetHandlungen(HE_PRODUKTION, refs, 4), 3);
  EXPECT_EQ(refs[0].handle, a);
  EXPECT_EQ(refs[0].slot, 3);
  EXPECT_EQ(refs[2].geb_id, 55);
  EXPECT_EQ(gm_Svc.he_GetHandlungen(HE_PRODUKTION, refs, 1), 1);
  // A person's end frees what it owns.
  gm_Svc.he_CancelHandlungen(&gm_Spieler[3]);
  EXPECT_EQ(he_Get(a), nullptr);
  EXPECT_EQ(he_Get(b), nullptr);
  EXPECT_NE(he_Get(c), nullptr);
}

TEST_F(HETableTest, ACreationRecordAndTheStateCommandFillTheRecord) {
  uint8_t info[248] = {};
  info[4] = HE_GEB_SPIONAGE;
  const int32_t person = 7001, target = 7009, p0 = 11, p2 = 33;
  std::memcpy(info + 8, &person, 4);
  std::memcpy(info + 12, &target, 4);
  const GameTime start{4, 9, 30, 0};
  std::memcpy(info + 40, &start, sizeof start);
  info[54] = 0x08;
  std::memcpy(info + 88, &p0, 4);
  std::memcpy(info + 96, &p2, 4);
  gm_Svc.he_SetIdCounter(500);
  const gm_handle h = gm_Svc.he_AllocHandlung(info);
  const Handlung* he = he_Get(h);
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(he->type, HE_GEB_SPIONAGE);
  EXPECT_EQ(he->person_id, person);
  EXPECT_EQ(gm_Svc.he_GetHandlungZiel(h), target);
  EXPECT_EQ(int32_t{he->start.minute}, 30);
  EXPECT_EQ(gm_Svc.he_GetHandlungFlags(h), 0x08);
  EXPECT_EQ(he->params[0], p0);
  EXPECT_EQ(he->params[2], p2);
  EXPECT_EQ(he->serial, 500);
  EXPECT_EQ(gm_Svc.he_FindHandlungById(500), h);
  EXPECT_EQ(gm_Svc.he_GetHandlungFlags(0), -1);
  // The event bar has no slot for its flag-8 button; one without the flag is refused.
  EXPECT_EQ(he_AddEventButton(h, 0, 0, "panel\\event", 1194), 2);
  EXPECT_EQ(he_AddEventButton(he_Create(HE_ABBAU, -1), 0, 0, "panel\\event", 1194), 1);
  EXPECT_EQ(he_OpenEventEntry(), -1);

  // The payload carries the serial, wake, state and type name; received
  // back, it sets them, and state 255 ends the activity.
  uint8_t payload[79], area[160];
  const GameTime wake{5, 7, 0, 0};
  ASSERT_EQ(gm_Svc.he_GetSetHE(h, 3, &wake, payload, area), 1);
  int32_t serial;
  std::memcpy(&serial, payload, 4);
  EXPECT_EQ(serial, 500);
  EXPECT_EQ(payload[46], 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(payload + 47), "HE_GEB_SPIONAGE");
  ASSERT_EQ(gm_Svc.he_SetSetHE(h, payload, area), 1);
  EXPECT_EQ(he->state, 3);
  EXPECT_EQ(int{he->wake.hour}, 7);
  ASSERT_EQ(gm_Svc.he_GetSetHE(h, 255, &wake, payload, area), 1);
  ASSERT_EQ(gm_Svc.he_SetSetHE(h, payload, area), 1);
  EXPECT_EQ(he_Get(h), nullptr);
  EXPECT_EQ(gm_Svc.he_GetSetHE(h, 3, &wake, payload, area), 0);
}

TEST_F(HETableTest, AMessageKeepsItsOwnCopyOfItsTexts) {
  const gm_handle h = he_Create(HE_MESSAGEBOX, 7001);
  char block[] = "first\0second";
  gm_Svc.he_SetMessageText(h, block, sizeof block);
  block[0] = 'X';
  int n = 0;
  const char* t = he_MessageText(h, &n);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(n, static_cast<int>(sizeof block));
  EXPECT_STREQ(t, "first");
  EXPECT_STREQ(t + 6, "second");
  std::vector<char> big(3000, 'a');
  gm_Svc.he_SetMessageText(h, big.data(), static_cast<int>(big.size()));
  he_MessageText(h, &n);
  EXPECT_EQ(n, 1024);
  he_FreeHandlung(h);
  EXPECT_EQ(he_MessageText(h, &n), nullptr);
  EXPECT_EQ(n, 0);
  // A new activity in the same slot starts without text.
  const gm_handle again = he_Create(HE_MESSAGEBOX, 7001);
  EXPECT_EQ(he_MessageText(again, &n), nullptr);
}

// A patrol's creation record names its members in the follower slots (as
// the patrol order lays them out); the new patrol has them, a free slot
// stays free, and the followers past its four are not members.
TEST_F(HETableTest, APatrolTakesItsMembersFromItsCreationRecord) {
  uint8_t info[248] = {};
  info[4] = HE_STREIFE;
  const int32_t followers[8] = {5003, 5004, -1, 5006, 5007, 5008, 5009, 5010};
  std::memcpy(info + 56, followers, sizeof followers);
  const Handlung* patrol = he_Get(gm_Svc.he_AllocHandlung(info));
  ASSERT_NE(patrol, nullptr);
  EXPECT_EQ(std::vector<int32_t>(patrol->member, patrol->member + HE_PATROL_MEMBERS),
            (std::vector<int32_t>{5003, 5004, -1, 5006}));
  // Another activity's followers are no members.
  info[4] = HE_ABBAU;
  const Handlung* other = he_Get(gm_Svc.he_AllocHandlung(info));
  ASSERT_NE(other, nullptr);
  for (int32_t m : other->member) EXPECT_EQ(m, -1);
}

}  // namespace
