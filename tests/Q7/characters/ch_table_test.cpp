// The character table: slots, creation from a model, kinds, lookup,
// deletion across universes, visibility, floor placement, offsets.
#include <cmath>
#include <cstring>

#include "ch_fixture.h"
#include "d3_scene.h"
#include "d3sm.h"

namespace {

// A walk grid of n x n cells of 10 units from the origin, every cell of
// class `klass`, heights 0.
tp_supermap* MakeGrid(int n, int klass) {
  // The grid and its two arrays come from the counted allocator because d3sm_Destroy releases them
  // later, in the test itself or in TearDown, which then expects no block to be left.
  auto* g = static_cast<tp_supermap*>(m_alloc_debug(sizeof(tp_supermap), "test:grid"));
  g->n = n;
  g->cell_x = g->cell_z = 10.0f;
  g->step_h = 1.0f;
  g->cells = static_cast<tp_supermapcell*>(m_alloc_debug(sizeof(tp_supermapcell) * n * n, "test:grid"));
  g->heights = static_cast<uint8_t*>(m_alloc_debug(static_cast<size_t>(n * n), "test:grid"));
  for (int i = 0; i < n * n; ++i) g->cells[i].klass = klass;
  return g;
}

}  // namespace

// Filling an empty table must hand out the slots in rising order, so the loop checks each number.
// At the end every slot from 0 to 767 is taken, which the refusal below depends on.
TEST_F(ChTest, TheTableHolds768AndReusesTheLowestFreeSlot) {
  std::vector<ch_t*> made;
  for (int i = 0; i < CH_MAX_CHARACTERS; ++i) {
    ch_t* c = ch_Create();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->slot, i);
    made.push_back(c);
  }
  // Taken while the table is full, so a record left behind by the refused creation would show as
  // one block more.
  const int blocks = m_GetTotals().cur_blocks;
  EXPECT_EQ(ch_Create(), nullptr);
  EXPECT_TRUE(Captured("ch_Create:Too many characters!"));
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks);  // the refused record was freed
  // 700 is freed before 5, so a table that reused slots in the order they were freed would give
  // 700 first.
  EXPECT_EQ(ch_Delete(made[700]), 1);
  EXPECT_EQ(ch_Delete(made[5]), 1);
  ch_t* again = ch_Create();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->slot, 5);
  EXPECT_EQ(ch_Create()->slot, 700);
}

TEST_F(ChTest, CreateAtTakesOnlyAFreeSlotInsideTheTable) {
  // 767 is the last valid index of a table of 768.
  ASSERT_NE(ch_CreateAt(767), nullptr);
  EXPECT_EQ(ch_Table[767]->slot, 767);
  const int blocks = m_GetTotals().cur_blocks;
  // 767 is inside the table but now taken; -1 and 768 lie just outside it on either side.
  for (int slot : {767, -1, 768, 100000}) EXPECT_EQ(ch_CreateAt(slot), nullptr) << slot;
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks);
  // Taking the last slot by number does not move the search of ch_Create, which still begins at
  // the lowest free slot.
  EXPECT_EQ(ch_Create()->slot, 0);
}

// The name is split at its last underscore: a_b_KIND gives the kind KIND and the base name a_b.
// Without an underscore the kind is empty and the whole name is the base. A kind that is not a
// known animal counts as a person, and a horse carries the animal flag as well as its own.
TEST_F(ChTest, TheModelNameGivesKindBaseNameAndKindFlags) {
  struct Case {
    const char* model;
    const char* kind;
    const char* base;
    int flags;
  };
  const Case cases[] = {
      {"a_b_KIND", "KIND", "a_b", CH_KIND_PERSON},
      {"nounderscore", "", "nounderscore", CH_KIND_PERSON},
      {"katze_KATZE", "KATZE", "katze", CH_KIND_ANIMAL},
      {"hund_HUND", "HUND", "hund", CH_KIND_ANIMAL},
      {"ratte_RATTE", "RATTE", "ratte", CH_KIND_ANIMAL},
      {"pferd_PFERD", "PFERD", "pferd", CH_KIND_ANIMAL | CH_KIND_HORSE},
  };
  for (const Case& k : cases) {
    ch_t* c = Make(k.model);
    ASSERT_NE(c, nullptr) << k.model;
    EXPECT_STREQ(c->kind, k.kind) << k.model;
    EXPECT_STREQ(c->base_name, k.base) << k.model;
    EXPECT_EQ(c->kind_flags, k.flags) << k.model;
    EXPECT_STREQ(c->name, k.model);
    EXPECT_EQ(c->script_id, -1);
    EXPECT_EQ(c->building_id, CH_ID_NONE);
    EXPECT_EQ(c->room_id, -1);
    EXPECT_EQ(c->speed_factor, 1.0f);
    EXPECT_TRUE(c->state & CH_ST_NOISES);
    EXPECT_EQ(c->universe, &d3_Universes[0]);
  }
  // Rats and horses cast no shadow; people in the town do.
  EXPECT_FALSE(ch_FindByName("ratte_RATTE")->object->flags_b & D3FB_SHADOW);
  // The lookup compares object names; it finds these figures by model name because a new object
  // bears its model's name until it is renamed.
  EXPECT_FALSE(ch_FindByName("pferd_PFERD")->object->flags_b & D3FB_SHADOW);
  EXPECT_TRUE(ch_FindByName("a_b_KIND")->object->flags_b & D3FB_SHADOW);
}

TEST_F(ChTest, MeshFailuresLeaveNoCharacter) {
  const int blocks = m_GetTotals().cur_blocks;
  const tp_vec p{0, 0, 0};
  for (const char* m : {"no_SUCH", "../figur_TEST", "/abs_TEST", "c:figur_TEST"}) {
    EXPECT_EQ(ch_CreateWithMesh(m, &p), nullptr) << m;
  }
  EXPECT_EQ(ch_CountCharacters(-1, 1), 0);
  EXPECT_EQ(ch_Table[0], nullptr);
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks);
  EXPECT_EQ(ch_CreateMesh(nullptr, "figur_TEST", &p), 0);
}

TEST_F(ChTest, FindByNameIgnoresCaseAndTakesTheLowestSlot) {
  ch_t* a = Make();
  ch_t* b = Make();
  // The two names differ only in case, so both match the search; a wins because it sits in slot 0
  // and b in slot 1.
  std::snprintf(a->object->name, 64, "sp_12");
  std::snprintf(b->object->name, 64, "SP_12");
  EXPECT_EQ(ch_FindByName("Sp_12"), a);
  EXPECT_EQ(ch_FindByName("sp_13"), nullptr);
  EXPECT_EQ(ch_FindByObject(b->object), b);
  EXPECT_EQ(ch_FindByObject(nullptr), nullptr);
}

TEST_F(ChTest, DeleteRemovesObjectsQueueAndReselectsTheCurrentUniverse) {
  EXPECT_EQ(ch_Delete(nullptr), 0);
  // Zero initialisation leaves this record's slot at 0, yet ch_Table[0] does not point to it. The
  // slot number alone therefore does not make a record deletable.
  ch_t loose{};
  loose.script_id = -1;
  EXPECT_EQ(ch_Delete(&loose), 0);  // in no slot

  // The character lives in universe 2 but is deleted while universe 0 is selected, so its objects
  // must be removed from its own universe and the selection put back afterwards.
  ASSERT_TRUE(d3_SelectUniverse(2, 1));
  d3_CreateCameras();
  ch_t* c = Make();
  ch_SetAttachedObject(c, CH_SLOT_RIGHT, "hut");
  ASSERT_NE(c->right_hand, nullptr);
  ch_AddAction(c, CH_ACT_WAIT, 100);
  ch_AddAction(c, CH_ACT_WAIT, 100);
  ASSERT_TRUE(d3_SelectUniverse(0, 1));
  // A lambda stored as a plain function pointer cannot capture, so the result goes through a
  // static. It is cleared by hand because a static keeps its value when the test is repeated in
  // one process.
  static ch_t* called;
  called = nullptr;
  c->on_delete = [](ch_t* x) { called = x; };
  EXPECT_EQ(ch_CountQueueEntries(), 2);
  EXPECT_EQ(ch_CountCharacters(2, 1), 1);
  EXPECT_EQ(ch_Delete(c), 1);
  EXPECT_EQ(called, c);
  EXPECT_EQ(d3_CurrentUniverse, 0);
  EXPECT_EQ(ch_CountQueueEntries(), 0);
  EXPECT_EQ(ch_Table[0], nullptr);
  // The objects were in universe 2, so the search for leftovers has to look there.
  ASSERT_TRUE(d3_SelectUniverse(2, 1));
  EXPECT_EQ(d3_FindObject(nullptr, D3M_ALL, nullptr, "figur_TEST"), nullptr);
  EXPECT_EQ(d3_FindObject(nullptr, D3M_ALL, nullptr, "hut"), nullptr);
  ASSERT_TRUE(d3_SelectUniverse(0, 1));
}

TEST_F(ChTest, VisibilityCoversCartAndHand) {
  ch_SetVisible(nullptr, 0);
  EXPECT_TRUE(Captured("ch_SetVisible(): invalid character"));
  ch_t* c = Make();
  const tp_vec p{0, 0, 0};
  tp_d3object* cart = d3_CreateObject(nullptr, &p, &p, "ob_KARREN");
  ch_AttachTransport(c, cart);
  ch_SetAttachedObject(c, CH_SLOT_RIGHT, "hut");
  ch_SetVisible(c, 0);
  EXPECT_TRUE(c->state & CH_ST_HIDDEN);
  EXPECT_EQ(c->object->type, D3_HIDDEN);
  EXPECT_EQ(c->right_hand->type, D3_HIDDEN);
  EXPECT_EQ(cart->type, D3_HIDDEN);
  // The second argument decides whether hidden characters count: the same hidden figure gives 0
  // without it and 1 with it.
  EXPECT_EQ(ch_CountCharacters(0, 0), 0);
  EXPECT_EQ(ch_CountCharacters(0, 1), 1);
  ch_SetVisible(c, 1);
  EXPECT_FALSE(c->state & CH_ST_HIDDEN);
  EXPECT_EQ(cart->type, D3_MESH);
  EXPECT_EQ(ch_CountCharacters(0, 0), 1);
  EXPECT_EQ(ch_CountCharacters(1, 1), 0);
}

TEST_F(ChTest, FloorPlacementByTerrainClass) {
  struct Case {
    int klass;
    int force;
    float y;  // expected height from 7.0
  };
  // No floor object: height 0, plus 3.0 in the town.
  const Case cases[] = {
      {D3SM_BORDER, 0, 7.0f}, {D3SM_BLOCKED, 0, 7.0f}, {D3SM_BORDER, 1, 3.0f}, {D3SM_ERDE, 0, 3.0f},
  };
  // One character serves all cases. Border and blocked cells leave it at 7.0 unless force is 1;
  // forced, or on open ground, it drops to 0 + 3.0.
  ch_t* c = Make();
  for (const Case& k : cases) {
    d3sm_Destroy(d3_Universes[0].walkgrid);  // made on demand at creation
    d3_Universes[0].walkgrid = MakeGrid(16, k.klass);
    // With cells of 10 units, 55 falls in cell 5, well inside the 16 x 16 grid. The height goes
    // back to 7 each round because an earlier case may have lowered it to 3.
    const tp_vec p{55, 7, 55};
    d3_SetObjectPos(c->object, &p);
    // The cell's class is returned even when the height is left alone.
    EXPECT_EQ(ch_SetOnFloor(c, k.force), k.klass);
    EXPECT_FLOAT_EQ(c->object->pos.y, k.y) << k.klass << " force " << k.force;
    EXPECT_FLOAT_EQ(c->object->pos.x, 55.0f);
  }
  // Outside the grid nothing happens.
  d3sm_Destroy(d3_Universes[0].walkgrid);
  // Four cells of 10 units reach only to 40, so a position of 500 has no cell, and even force must
  // not move the figure.
  d3_Universes[0].walkgrid = MakeGrid(4, D3SM_ERDE);
  const tp_vec far{500, 7, 500};
  d3_SetObjectPos(c->object, &far);
  EXPECT_EQ(ch_SetOnFloor(c, 1), 0);
  EXPECT_FLOAT_EQ(c->object->pos.y, 7.0f);
}

// Only the low 16 bits of the bound count: 65536 becomes 0 and 65537 becomes 1, and both leave 0
// as the sole result. The loop repeats because a single random draw could pass by luck.
TEST_F(ChTest, RandomBoundsTakenAsSixteenBits) {
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(ch_rnd(0), 0);
    EXPECT_EQ(ch_rnd(1), 0);
    EXPECT_EQ(ch_rnd(65536), 0);
    EXPECT_LT(ch_rnd(65537), 1);
    EXPECT_LT(ch_rnd(10), 10);
  }
}

TEST_F(ChTest, OffsetsShowThenCommitExceptWhileWalking) {
  ch_t* a = Make();
  ch_t* b = Make();
  for (ch_t* c : {a, b}) {
    c->offset = tp_vec{4, 0, -2};
    c->state |= CH_ST_OFFSET;
  }
  // b's head action is a walk: its offset is only dropped.
  ch_ActionEntry* w = ch_AppendAction(b);
  // The entry is filled in by hand: the id marks it as a walk, while the waiting handler stands in
  // for real walking.
  w->handler = ch_Waiting;
  w->id = CH_ACT_WALK;
  ch_ShowOffsets();
  // Showing writes only the object's offset; the position changes at the commit.
  EXPECT_FLOAT_EQ(a->object->offset.x, 4.0f);
  ch_CommitOffsets();
  EXPECT_FLOAT_EQ(a->object->pos.x, 4.0f);
  EXPECT_FLOAT_EQ(a->object->pos.z, -2.0f);
  EXPECT_FLOAT_EQ(b->object->pos.x, 0.0f);
  EXPECT_FALSE(a->state & CH_ST_OFFSET);
  EXPECT_FALSE(b->state & CH_ST_OFFSET);
}

TEST_F(ChTest, WalkGridOnDemandAndTheViewedLocationReset) {
  // The size must be set before the first character is made, since the grid is built on that first
  // request and takes its 32 cells a side from here.
  d3_Universes[0].walkgrid_size = 32;
  EXPECT_EQ(d3_Universes[0].walkgrid, nullptr);
  ch_t* c = Make();  // its floor placement asks for the grid
  tp_supermap* g = d3_Universes[0].walkgrid;
  EXPECT_EQ(ch_GetSuperMap(c), g);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->n, 32);
  EXPECT_EQ(ch_GetUniverseSuperMap(&d3_Universes[0]), g);  // made once
  EXPECT_EQ(ch_GetUniverseSuperMap(nullptr), nullptr);
  // Any values other than the defaults will do; they make the reset visible.
  ch_SetViewedLocation(4, 2);
  ch_ResetGameState();
  EXPECT_EQ(ch_ViewedBuilding, CH_ID_NONE);
  EXPECT_EQ(ch_ViewedRoom, -1);
}

// A handle is the slot plus one, so slot 0 gives 1 and 0 stays free to mean no character. 769
// would be slot 768, one past the end of the table.
TEST_F(ChTest, HandlesNameLiveCharactersOnly) {
  ch_t* c = Make();
  const uint32_t h = ch_Handle(c);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(ch_FromHandle(h), c);
  EXPECT_EQ(ch_FromHandle(0), nullptr);
  EXPECT_EQ(ch_FromHandle(769), nullptr);
  ch_Delete(c);
  EXPECT_EQ(ch_FromHandle(h), nullptr);
  EXPECT_EQ(ch_Handle(nullptr), 0u);
}

// A savegame makes the figures again from its characters' section: the
// scene's section must not hold them, shown or hidden.
TEST_F(ChTest, FiguresAreNotWrittenWithTheScene) {
  // The house is the control: finding it after loading proves that the scene was written and read,
  // so the missing figures are not just the result of an empty file.
  tp_d3object* house = SpawnObject(D3_GROUP, "haus");
  d3_LinkObjectToUniverse(house);
  ch_t* shown = Make();
  ch_t* hidden = Make();
  std::snprintf(shown->object->name, sizeof shown->object->name, "sp_77");
  std::snprintf(hidden->object->name, sizeof hidden->object->name, "sp_78");
  ch_SetVisible(hidden, 0);
  std::filesystem::create_directories("gfx/scenes");
  ASSERT_EQ(vfs_init("gfx", 0), 1);
  d3_SaveScene("scenes/figures.ed3", nullptr);
  // Figures and scene are removed before loading, so whatever is found afterwards can only have
  // come from the file.
  ch_Delete(shown);
  ch_Delete(hidden);
  d3_ClearUniverse();
  ASSERT_EQ(vfs_init("gfx", 0), 1);
  ASSERT_TRUE(d3_LoadScene("scenes/figures.ed3", nullptr, nullptr));
  EXPECT_NE(d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, "haus"), nullptr) << "the scene itself is read";
  for (const char* name : {"sp_77", "sp_78", "!sp_78"})
    EXPECT_EQ(d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, name), nullptr) << name;
  d3_ClearUniverse();
}
