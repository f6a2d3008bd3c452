// The game model's services over the headless engine: universes, named
// objects, models made for the model's records, texture sets.
#include <gtest/gtest.h>

#include <cstring>

#include "ch_fixture.h"
#include "d3.h"
#include "d3_intern.h"
#include "gm_services.h"
#include "main_services.h"
#include "main_state.h"

namespace {

class ServicesTest : public ChTest {
 protected:
  void SetUp() override {
    ChTest::SetUp();
    gm_Svc = gm_Services{};
    main_InstallModelServices();
  }
  void TearDown() override {
    gm_Svc = gm_Services{};
    ChTest::TearDown();
  }
};

TEST_F(ServicesTest, AModelMadeForTheGameIsFoundButNotWrittenWithTheScene) {
  const gm_Vec3 at{100, 0, 50};
  const gm_handle m = gm_Svc.d3_CreateObject("hut", &at);
  ASSERT_NE(m, 0u);
  tp_d3object* o = d3_HandleObject(m);
  EXPECT_EQ(o->flags_a & D3FA_SAVED, 0);
  EXPECT_EQ(o->flags_c & 3, 1);
  EXPECT_EQ(o->group_mask, 1);
  EXPECT_EQ(gm_Svc.d3_CreateObject("no_such_model", &at), 0u);

  // Found by name in the universe and below a parent, placed and named.
  tp_d3object* house = SpawnObject(D3_GROUP, "haus");
  d3_LinkObjectToUniverse(house);
  tp_d3object* dummy = SpawnObject(D3_DUMMY, "dummy_TRANSPORTER");
  d3_AttachChild(house, dummy);
  const tp_vec p{10, 0, 20}, hp{1000, 0, 0};
  d3_SetObjectPos(dummy, &p);
  d3_SetObjectPos(house, &hp);
  const gm_handle hd = gm_Svc.d3_FindObject("dummy_TRANSPORTER", d3_ObjectHandle(house));
  EXPECT_EQ(hd, d3_ObjectHandle(dummy));
  EXPECT_EQ(gm_Svc.d3_FindObject("dummy_TRANSPORTER", 0), hd);
  EXPECT_EQ(gm_Svc.d3_FindObject("dummy_TRANSPORTER", m), 0u) << "not below the model";
  gm_Vec3 own{}, world{};
  ASSERT_EQ(gm_Svc.d3_GetObjectPosition(hd, &own), 1);
  ASSERT_EQ(gm_Svc.d3_ObjectPointToWorld(hd, &own, &world), 1);
  EXPECT_FLOAT_EQ(own.x, 10.0f);
  EXPECT_GT(world.x, 500.0f) << "the house's place counts";
  EXPECT_STREQ(gm_Svc.d3_ObjectName(m), "hut");
  gm_handle all[8];
  EXPECT_EQ(gm_Svc.d3_CollectObjects(d3_ObjectHandle(house), all, 8), 2) << "the house and its dummy";

  // Universes: the current one, an object's, a switch and back.
  EXPECT_EQ(gm_Svc.d3_CurrentUniverse(), 0);
  EXPECT_EQ(gm_Svc.d3_UniverseOfObject(m), 0);
  gm_Svc.d3_SelectUniverse(3);
  EXPECT_EQ(gm_Svc.d3_CurrentUniverse(), 3);
  EXPECT_EQ(gm_Svc.d3_FindObject("haus", 0), 0u);
  gm_Svc.d3_SelectUniverse(0);
  EXPECT_NE(gm_Svc.d3_FindObject("haus", 0), 0u);

  // A set the model has is taken; one it lacks changes nothing.
  tp_meshinstance* mi = &o->draw->inst[0];
  const int32_t sets = mi->stock->texset_count;
  mi->stock->texset_count = 3;
  gm_Svc.d3_SelectTextureSet(m, 2);
  EXPECT_EQ(mi->texture_set, 2);
  gm_Svc.d3_SelectTextureSet(m, 7);
  EXPECT_EQ(mi->texture_set, 2);
  mi->stock->texset_count = sets;

  gm_Svc.d3_RemoveObject(m);
  d3_KillObject(house);
  EXPECT_EQ(gm_Svc.d3_FindObject("hut", 0), 0u);
}

TEST_F(ServicesTest, TheGameModeReachesTheModel) {
  const uint32_t saved = main_GameMode;
  main_GameMode = GMODE_NEW | GMODE_ALONE;
  EXPECT_EQ(gm_Svc.main_GetGameMode(), GMODE_NEW | GMODE_ALONE);
  main_GameMode = saved;
}

}  // namespace
