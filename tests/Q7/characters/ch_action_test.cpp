// Character actions: the declared table, queueing and the pool, the
// per-frame update and the handlers of this unit.
#include <cmath>
#include <cstring>

#include "ch_fixture.h"

namespace {

// One expected row of ch_ActionTable, looked up there by id. The row's place in kDeclared is
// checked separately, against ch_DeclaredActions.
struct Decl {
  int id;
  ch_ActionFn handler;
  const char* anim;
  int params;
};
// The declared actions in their order of declaration.
const Decl kDeclared[] = {
    {7, ch_Turning, "bewegung/dreh_90_rechts", 2}, {0, ch_PlayingMotion, "", 0},
    {23, ch_PlayingAnimation, "", 0},             {45, ch_Walking, "bewegung/gehen", 3},
    {58, ch_WalkOnPath, "bewegung/gehen", 3},     {57, ch_Walk2RndDummy, "", 1},
    {46, ch_PlayingAnimation, "", 1},             {47, ch_SittingDown, "", 0},
    {48, ch_StandingUp, "", 0},                   {49, ch_TakingObject, "", 0},
    {50, ch_DroppingObject, "", 0},               {51, ch_Move2Universe, "", 3},
    {53, ch_LookingAtObject, "", 1},              {54, ch_HoldingAnimation, "", 0},
    {55, ch_SettingVisible, "", 1},               {56, ch_Fading, "", 1},
    {59, ch_Waiting, "", 1},                      {52, UsingGate, "", 5},
};

}  // namespace

TEST_F(ChTest, TheEighteenActionsAreDeclaredOnceInOrder) {
  int declared = 0;
  // A slot without a handler is an undeclared id. Counting the handlers catches an extra
  // declaration, which the loop over kDeclared would not notice.
  for (const ch_ActionDecl& d : ch_ActionTable) declared += d.handler ? 1 : 0;
  EXPECT_EQ(declared, 18);
  for (const Decl& d : kDeclared) {
    const ch_ActionDecl& t = ch_ActionTable[d.id];
    EXPECT_EQ(t.handler, d.handler) << d.id;
    EXPECT_STREQ(t.default_anim, d.anim) << d.id;
    EXPECT_EQ(t.params, d.params) << d.id;
    EXPECT_EQ(t.flag, 1);
  }
  // Declaring again is refused; so is an id past the table.
  EXPECT_EQ(ch_DeclareAction(7, ch_Waiting, 1, "", 1), 0);
  EXPECT_TRUE(Captured("ch_DeclareAction:Function already declared!"));
  EXPECT_EQ(ch_DeclareAction(64, ch_Waiting, 1, "", 1), 0);
  // The order of declaration.
  for (int i = 0; i < CH_DECLARED_ACTIONS; ++i) {
    EXPECT_EQ(ch_DeclaredActions[i].id, kDeclared[i].id) << i;
    EXPECT_EQ(ch_DeclaredActions[i].handler, kDeclared[i].handler) << i;
  }
}

TEST_F(ChTest, AnUndeclaredIdPlaysTheEmptyMotionAndEndsAfterTwoFrames) {
  ch_t* c = Make();
  // 33 is not among the declared ids, so the entry falls back to action 0 and its handler.
  ch_ActionEntry* a = ch_AddAction(c, 33);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->id, 0);
  EXPECT_EQ(a->handler, ch_PlayingMotion);
  Frame();
  EXPECT_EQ(c->queue, a);
  Frame();
  EXPECT_EQ(c->queue, nullptr);
  // Inserted, the entry keeps the requested id in its data.
  ch_ActionEntry* w = ch_AddAction(c, CH_ACT_WAIT, 100);
  // 40 is undeclared as well. The entry goes in front of w and so becomes the head of the queue.
  ch_ActionEntry* i = ch_InsertAction(c, w, 40);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(c->queue, i);
  EXPECT_EQ(i->next, w);
  EXPECT_EQ(i->data[0], 40);
}

TEST_F(ChTest, LabelsAreCutToTheirField) {
  ch_t* c = Make();
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_WAIT, 5);
  ch_SetLabel(a, "cm_ExChrWalkToDummy");
  // Fifteen characters stay and the cut text is still terminated. The shorter label set next must
  // leave nothing of this one behind.
  EXPECT_STREQ(a->label, "cm_ExChrWalkToD");
  ch_SetLabel(a, "Walk2RndDummy");
  EXPECT_STREQ(a->label, "Walk2RndDummy");
}

TEST_F(ChTest, AFreeEntryCountsNoTick) {
  ch_t* c = Make();
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_VISIBLE, 0);
  ASSERT_NE(a, nullptr);
  // The action finishes within its first frame, so a is back in the pool when its fields are read
  // below. Ticks of 0 show that the update did not count on an entry its own handler had just
  // ended.
  Frame();
  EXPECT_EQ(c->queue, nullptr);
  EXPECT_EQ(a->handler, nullptr);
  EXPECT_EQ(a->ticks, 0);
  EXPECT_EQ(a->owner, nullptr);
  EXPECT_TRUE(c->state & CH_ST_HIDDEN);
}

TEST_F(ChTest, AFullPoolRefusesEveryAddAndLeavesQueuesAlone) {
  std::vector<ch_t*> cs;
  for (int i = 0; i < 4; ++i) cs.push_back(Make());
  // The entries are dealt out in turn, so the four queues share one pool and together use it up.
  for (int i = 0; i < CH_POOL_SIZE; ++i) ASSERT_NE(ch_AddAction(cs[i % 4], CH_ACT_WAIT, 1000), nullptr) << i;
  EXPECT_EQ(ch_CountQueueEntries(), CH_POOL_SIZE);
  ch_ActionEntry* head = cs[0]->queue;
  const int length = QueueLength(cs[0]);
  // Cleared here so that the count of six below covers just the six refused calls, one message for
  // each.
  err_Captured().clear();
  EXPECT_EQ(ch_AddAction(cs[0], CH_ACT_WAIT, 5), nullptr);
  EXPECT_EQ(ch_AddActionEvent(cs[0], nullptr, 0, CH_ACT_WAIT, 5), nullptr);
  EXPECT_EQ(ch_InsertAction(cs[0], head, CH_ACT_WAIT, 5), nullptr);
  EXPECT_EQ(ch_PlayAnimation(cs[0], "test/loop", 1), 0);
  EXPECT_EQ(ch_SitDown(cs[0], "sitzend/hinsetzen"), nullptr);
  EXPECT_EQ(ch_AppendAction(cs[0]), nullptr);
  EXPECT_EQ(err_Captured().size(), 6u);
  EXPECT_TRUE(Captured("ch_InsertAction(): Could not ch_GetFreeQueueEntry()"));
  EXPECT_EQ(cs[0]->queue, head);
  EXPECT_EQ(QueueLength(cs[0]), length);
}

TEST_F(ChTest, ChecksOfUniverseChangesAndWalks) {
  d3_Universes[0].walkgrid_size = 16;
  ch_t* c = Make();
  struct Case {
    int id, a, b, d;
    bool ok;
  };
  // For action 51 the three values must fit together: 0, -1, -1 and 3, 7, 1 pass, but exchanging
  // only their first numbers makes both fail. For 45 the cell values may reach 255 and the
  // universe 63, so 256 and 64 are refused, as is a cell of -1.
  const Case cases[] = {
      {51, 0, -1, -1, true},  {51, 3, 7, 1, true},   {51, 0, 7, 1, false},   {51, 3, -1, -1, false},
      {45, 0, 0, 0, true},    {45, 255, 255, 63, true}, {45, 256, 0, 0, false}, {45, -1, 0, 0, false},
      {45, 0, 0, 64, false},
  };
  for (const Case& k : cases) {
    // Without this, the message of an earlier refused case would satisfy the check of a later one.
    err_Captured().clear();
    // A null position is accepted here; the queue is empty each time because every case ends with
    // ch_ClearQueue.
    ch_ActionEntry* a = ch_InsertAction(c, nullptr, k.id, k.a, k.b, k.d);
    EXPECT_EQ(a != nullptr, k.ok) << k.id << " " << k.a << " " << k.b << " " << k.d;
    if (k.id == 51 && !k.ok) {
      EXPECT_TRUE(Captured("ch_InsertAction(): move2universe: invalid combination of ids and universeindex"));
    }
    ch_ClearQueue(c);
  }
  // A locked universe takes no walk.
  ch_SetUniverseLocked(2, 1);
  EXPECT_EQ(ch_AddAction(c, CH_ACT_WALK, 3, 3, 2), nullptr);
  ch_SetUniverseLocked(2, 0);
  EXPECT_NE(ch_AddAction(c, CH_ACT_WALK, 3, 3, 2), nullptr);
  ch_ClearQueue(c);
  // Cells past the target's grid are refused once both grids exist.
  ASSERT_NE(ch_GetSuperMap(c), nullptr);
  // The grid size set at the top is 16, so 15 is the last cell. Cell 255 passed in the cases above
  // because the character's map did not exist yet and only the fixed limits applied.
  EXPECT_EQ(ch_AddAction(c, CH_ACT_WALK, 16, 0, 0), nullptr);
  EXPECT_NE(ch_AddAction(c, CH_ACT_WALK, 15, 15, 0), nullptr);
  // Only the walk to 15, 15 is left: a refused add must not keep a pool entry.
  EXPECT_EQ(ch_CountQueueEntries(), 1);
}

TEST_F(ChTest, LoopingUntilStoppedEndsWithinTwoMoreLoops) {
  ch_t* c = Make();
  ASSERT_EQ(ch_PlayAnimation(c, "test/loop", -1), 1);
  // At one tick a frame this is five loops of 12 ticks, so -1 is not used up like a loop count.
  Frame(60);
  ASSERT_NE(c->queue, nullptr);
  ASSERT_NE(c->current_anim, nullptr);
  // The action was given "test/loop"; the stream that plays carries the figure's suffix.
  EXPECT_STREQ(c->current_anim->stream->name, "test/loop_TEST");
  EXPECT_TRUE(c->state & CH_ST_ACTIONANIM);
  ASSERT_EQ(ch_StopActions(c), 1);
  const int frames = RunUntilIdle(c, 100);
  EXPECT_EQ(c->queue, nullptr);
  EXPECT_LE(frames, 2 * 12 + 4);  // two loops of 4 frames of 3 ticks, and the hand-over frames
  EXPECT_FALSE(c->state & CH_ST_ACTIONANIM);
  EXPECT_EQ(ch_StopActions(c), 0);  // idle
}

TEST_F(ChTest, AZeroFrameEventFiresOncePerLoop) {
  ch_t* c = Make();
  // Static because a lambda without captures cannot reach a local variable. It is set to 0
  // separately, since the initialisation of a static would not run again if the test were
  // repeated.
  static int fired;
  fired = 0;
  ch_ActionEntry* a = ch_AddActionEvent(c, [](ch_ActionEntry*) { ++fired; }, 0, CH_ACT_PLAYANIM, 3);
  ASSERT_NE(a, nullptr);
  // The call above takes no animation name, so it is written into the entry before the first frame
  // runs. The 3 there is the number of loops.
  std::snprintf(a->anim_name, sizeof a->anim_name, "test/loop");
  RunUntilIdle(c, 200);
  EXPECT_EQ(c->queue, nullptr);
  EXPECT_EQ(fired, 3);
}

TEST_F(ChTest, StoppingASitterLeavesTheHeadAndOneStandUp) {
  ch_t* c = Make();
  ASSERT_NE(ch_SitDown(c, "sitzend/hinsetzen"), nullptr);
  // The sit-down is only queued so far; standing up is refused until it has run and set
  // CH_ST_SITTING.
  EXPECT_EQ(ch_StandUp(c, "sitzend/aufstehen"), 0);  // not sitting yet
  RunUntilIdle(c);
  ASSERT_TRUE(c->state & CH_ST_SITTING);
  ASSERT_NE(c->held_anim, nullptr);
  ch_ActionEntry* head = ch_AddAction(c, CH_ACT_WAIT, 1000);
  ch_AddAction(c, CH_ACT_WAIT, 1000);
  ch_PlayAnimation(c, "test/loop", 2);
  ASSERT_EQ(ch_StopActions(c), 1);
  // Three entries were queued. The two behind the head are dropped and one stand-up is added,
  // which makes two.
  ASSERT_EQ(QueueLength(c), 2);
  EXPECT_EQ(c->queue, head);
  // The head is not removed but told to stop, so its wait of 1000 ticks ends early and the
  // stand-up gets its turn.
  EXPECT_EQ(head->stop, 1);
  EXPECT_EQ(head->next->id, CH_ACT_STANDUP);
  EXPECT_STREQ(head->next->anim_name, "sitzend/aufstehen");
  RunUntilIdle(c);
  EXPECT_FALSE(c->state & CH_ST_SITTING);
  EXPECT_EQ(c->held_anim, nullptr);
}

TEST_F(ChTest, AFadeOutsideTheViewedLocationEndsAtOnce) {
  struct Case {
    int32_t building;
    int in;
    bool hidden;
  };
  // The player looks at the town: a character in a building is hidden whatever the fade.
  const Case cases[] = {{5, 1, true}, {5, 0, true}};
  for (const Case& k : cases) {
    ch_t* c = Make();
    c->building_id = k.building;
    c->room_id = 1;
    ASSERT_NE(ch_AddAction(c, CH_ACT_FADE, k.in), nullptr);
    Frame();
    EXPECT_EQ(c->queue, nullptr);
    EXPECT_EQ((c->state & CH_ST_HIDDEN) != 0, k.hidden);
    // The state flag and the object's type must agree: a hidden character has an object of type
    // D3_HIDDEN.
    EXPECT_EQ(c->object->type == D3_HIDDEN, k.hidden);
    ch_Delete(c);
  }
  // In the viewed location the fade runs over 50 ticks and ends shown.
  ch_t* c = Make();
  // Starts hidden, so that being shown at the end is the work of the fade.
  ch_SetVisible(c, 0);
  ch_AddAction(c, CH_ACT_FADE, 1);
  Frame();
  EXPECT_TRUE(c->state & CH_ST_FADING);
  const int frames = RunUntilIdle(c);
  // One of the 50 ticks has already passed in the frame above; the bounds leave a few frames
  // either way.
  EXPECT_GE(frames, 45);
  EXPECT_LE(frames, 52);
  EXPECT_FALSE(c->state & (CH_ST_FADING | CH_ST_HIDDEN));
}

TEST_F(ChTest, AFadeInBesideAnIdleCharacterWaitsOnce) {
  // Within the fade's 30 units, beyond the 20 at which idle characters
  // walk away from each other.
  ch_t* idle = Make("figur_TEST", {25, 0, 0});
  ch_t* c = Make("figur_TEST", {0, 0, 0});
  ch_AddAction(c, CH_ACT_FADE, 1);
  Frame();
  ASSERT_NE(c->queue, nullptr);
  // The fade has put a wait of 75 ticks in front of itself and marked the idle neighbour.
  EXPECT_EQ(c->queue->id, CH_ACT_WAIT);
  EXPECT_EQ(c->queue->data[0], 75);
  EXPECT_TRUE(idle->state & CH_ST_FADEMARK);
  const int frames = RunUntilIdle(c);
  // The wait comes first and the fade after it, with the same lower bound of 45 frames as for a
  // fade alone.
  EXPECT_GE(frames, 75 + 45);
  EXPECT_FALSE(c->state & CH_ST_HIDDEN);
}

TEST_F(ChTest, WaitingCountsTicksOrStopsEarly) {
  ch_t* c = Make();
  ch_AddAction(c, CH_ACT_WAIT, 10);
  // The wait ends in the frame after its tenth tick, hence 11 frames for 10 ticks.
  EXPECT_EQ(RunUntilIdle(c), 11);
  ch_AddAction(c, CH_ACT_WAIT, 1000);
  Frame(3);
  ch_StopActions(c);
  Frame();
  EXPECT_EQ(c->queue, nullptr);
}

TEST_F(ChTest, TurningReachesTheYaw) {
  struct Case {
    int degrees, absolute;
    float start, yaw;
  };
  // A relative turn adds to the start: 0 + 90 degrees is pi / 2, and 1.0 - pi / 4 is about 0.215.
  // With absolute set the start of 0.5 does not count and 180 degrees gives pi.
  const Case cases[] = {{90, 0, 0.0f, 1.5707964f}, {-45, 0, 1.0f, 1.0f - 0.7853982f}, {180, 1, 0.5f, 3.1415927f}};
  for (const Case& k : cases) {
    ch_t* c = Make();
    d3_SetObjectAngleXYZ(c->object, 0, k.start, 0);
    ASSERT_NE(ch_AddAction(c, CH_ACT_TURN, k.degrees, k.absolute), nullptr);
    const int frames = RunUntilIdle(c, 100);
    // 100 is also the limit given to RunUntilIdle, so a lower count means that the turn ended by
    // itself.
    EXPECT_LT(frames, 100);
    EXPECT_NEAR(c->object->angles.y, k.yaw, 1e-3f) << k.degrees;
    EXPECT_EQ(c->object->objanim, nullptr);
    ch_Delete(c);
  }
}

TEST_F(ChTest, LookingAtAnObjectTurnsTowardIt) {
  ch_t* c = Make();
  const tp_vec p{100, 0, 0}, zero{0, 0, 0};
  tp_d3object* o = d3_CreateObject(nullptr, &p, &zero, "hut");
  // Action parameters are ints, so the object is passed as a handle and not as a pointer.
  ch_AddAction(c, CH_ACT_LOOKAT, static_cast<int>(d3_ObjectHandle(o)));
  Frame();
  ASSERT_NE(c->queue, nullptr);
  // Looking does not turn the character itself: within one frame a turn action has taken its place
  // at the head.
  EXPECT_EQ(c->queue->id, CH_ACT_TURN);
  RunUntilIdle(c);
  EXPECT_NEAR(std::fabs(d3_AngleToPoint(c->object, &p)), 0.0f, 0.02f);
}

TEST_F(ChTest, TakingAndDroppingAtTheirFrames) {
  ch_t* c = Make();
  const tp_vec zero{0, 0, 0};
  tp_d3object* model = d3_CreateObject(nullptr, &zero, &zero, "hut");
  // A null model is refused, unlike a null animation further down.
  EXPECT_EQ(ch_TakeObject(c, "test/take", nullptr, 3), 0);
  ASSERT_EQ(ch_TakeObject(c, "test/take", model, 3), 1);
  // Two frames in, the animation has not reached its frame 3, so the hand is still empty.
  Frame(2);
  EXPECT_EQ(c->right_hand, nullptr);
  for (int i = 0; i < 20 && !c->right_hand; ++i) Frame();
  ASSERT_NE(c->right_hand, nullptr);
  // If the animation is already over there is no frame to read, and the fallback of 3 lets the
  // check pass.
  EXPECT_GE(c->current_anim ? c->current_anim->frame : 3, 3);
  EXPECT_STREQ(c->right_hand->draw->link_name, "d3_RightHand");
  RunUntilIdle(c);
  // Without an animation the left hand takes and drops at once.
  ASSERT_EQ(ch_TakeObjectLeft(c, nullptr, model, 0), 1);
  Frame();
  EXPECT_NE(c->left_hand, nullptr);
  ch_DropObjectLeft(c, nullptr, nullptr, 0);
  Frame();
  EXPECT_EQ(c->left_hand, nullptr);
  // Dropping needs no model: null is passed and the hand still ends up empty.
  ch_DropObject(c, "test/take", nullptr, 2);
  RunUntilIdle(c);
  EXPECT_EQ(c->right_hand, nullptr);
}

TEST_F(ChTest, IdleNoisesPlayInsideBuildingsOnly) {
  ch_t* town = Make();
  Frame(3);
  EXPECT_FALSE(town->state & CH_ST_NOISEPLAYING);
  // Selected before the next Make, so that the new character belongs to this universe and not to
  // the town.
  ASSERT_TRUE(d3_SelectUniverse(3, 1));
  d3_CreateCameras();
  ch_t* inside = Make();
  Frame();
  EXPECT_FALSE(inside->state & CH_ST_NOISEPLAYING);  // not drawn yet: culled
  inside->object->draw->visibility = 0;              // as the engine's frame leaves a visible object
  Frame();
  // The same idle character starts its noise as soon as it counts as visible; only the visibility
  // has changed since the last check.
  EXPECT_TRUE(inside->state & CH_ST_NOISEPLAYING);
  ASSERT_NE(inside->current_anim, nullptr);
  // A queued action cuts the noise.
  ch_AddAction(inside, CH_ACT_WAIT, 5);
  Frame();
  EXPECT_FALSE(inside->state & CH_ST_NOISEPLAYING);
  EXPECT_EQ(inside->object->universe, inside->universe);
  EXPECT_FALSE(Captured("ch_Update(): invalid c->universe!"));
  // The selected universe is global state, so the town is selected again before the test ends.
  ASSERT_TRUE(d3_SelectUniverse(0, 1));
}
