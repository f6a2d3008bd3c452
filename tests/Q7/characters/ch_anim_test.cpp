// Character animations: file and stream names, the next animation and its
// morph, pausing, the sitting pose, attached objects and the cart.
#include <cmath>

#include "ch_fixture.h"

TEST_F(ChTest, AnimationNamesByKind) {
  // Creation preloads the kind's walk: the file below the kind's folder, the stream named with the kind.
  ch_t* cat = Make("katze_KATZE");
  ASSERT_NE(cat, nullptr);
  tp_animstream* walk = d3_FindAnimStream("bewegung/gehen_KATZE");
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->root_motion, 1);  // walks load with the walk flag
  EXPECT_NE(d3_FindAnimStream("stehen/stehen_newnoise_KATZE"), nullptr);
  EXPECT_EQ(d3_FindAnimStream("stehen/stehen_newnoise_KATZE")->root_motion, 0);
  // Backslashes become slashes; names leaving the folder are refused.
  ch_t* c = Make();
  d3_AnimSlot* sl = ch_AttachAni(c, "test\\loop", 0);
  ASSERT_NE(sl, nullptr);
  EXPECT_STREQ(sl->stream->name, "test/loop_TEST");
  EXPECT_EQ(c->current_anim, sl);
  EXPECT_EQ(c->last_event_loop, 255);
  chf::WriteAnim("character/x_TEST.baf", 4);
  for (const char* bad : {"../x", "/character/TEST/test/loop", "test/../../x", "c:x", ""})
    EXPECT_EQ(ch_SetNextAnim(c, bad, 1), nullptr) << bad;
  EXPECT_EQ(ch_AttachAni(c, "no/such", 0), nullptr);
}

TEST_F(ChTest, ASecondNextAnimationIsRefused) {
  ch_t* c = Make();
  tp_animstream* first = ch_SetNextAnim(c, "test/loop", 2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->refs, 1);
  EXPECT_EQ(ch_SetNextAnim(c, "test/other", 1), nullptr);
  EXPECT_EQ(c->next_anim, first);
  EXPECT_EQ(c->next_loops, 2);
  EXPECT_EQ(ch_AniFinished(c), 0);  // one waits
  // Nothing plays: it starts at the next switch.
  ch_CheckAniMorph(c);
  EXPECT_EQ(c->next_anim, nullptr);
  ASSERT_NE(c->current_anim, nullptr);
  EXPECT_EQ(c->current_anim->stream, first);
}

// A queued animation plays its passes, at least one, and ends; the one
// queued after it then starts and ends in turn. Only "until cut" loops on.
TEST_F(ChTest, AQueuedAnimationEndsAfterItsPassesAndTheNextStarts) {
  // test/loop: 4 frames of 3 ticks, a pass of 12 frames here.
  struct Case {
    int loops;
    int passes;
  };
  for (const Case k : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
    SCOPED_TRACE(k.loops);
    ch_t* c = Make();
    ASSERT_NE(ch_SetNextAnim(c, "test/loop", k.loops), nullptr);
    int frames = 0;
    do {
      Frame();
      ++frames;
    } while (c->current_anim && frames < 200);
    EXPECT_EQ(c->current_anim, nullptr) << "still playing after " << frames << " frames";
    EXPECT_GE(frames, 12 * k.passes - 2);
    EXPECT_LE(frames, 12 * k.passes + 3);
    ASSERT_NE(ch_SetNextAnim(c, "test/other", k.loops), nullptr);
    Frame();
    ASSERT_NE(c->current_anim, nullptr);
    EXPECT_STREQ(c->current_anim->stream->name, "test/other_TEST");
    Frame(12 * k.passes + 3);
    EXPECT_EQ(c->current_anim, nullptr);
    ch_Delete(c);
  }
  ch_t* c = Make();
  ASSERT_NE(ch_SetNextAnim(c, "test/loop", CH_LOOPS_UNTIL_CUT), nullptr);
  Frame(100);
  ASSERT_NE(c->current_anim, nullptr);
  EXPECT_STREQ(c->current_anim->stream->name, "test/loop_TEST");
}

TEST_F(ChTest, TheNextAnimationStartsAfterAMorphOfHalfTheRest) {
  ch_t* c = Make();
  ASSERT_NE(ch_AttachAni(c, "test/take", 0), nullptr);  // 6 frames, times 0..5
  Frame();
  ASSERT_NE(ch_SetNextAnim(c, "test/loop", 1), nullptr);
  const int now = c->current_anim->frame;
  Frame();  // the switch builds the morph
  ASSERT_NE(c->morph_anim, nullptr);
  EXPECT_EQ(c->current_anim, nullptr);
  char name[32];
  std::snprintf(name, sizeof name, "morph_%i", c->slot);
  EXPECT_NE(d3_FindAnimStream(name), nullptr);
  const int expected = static_cast<int>(std::lround((5 + 0 - now) / 2.0));
  int frames = 0;
  while (!c->current_anim && frames < 100) {
    Frame();
    ++frames;
  }
  ASSERT_NE(c->current_anim, nullptr);
  EXPECT_STREQ(c->current_anim->stream->name, "test/loop_TEST");
  EXPECT_EQ(c->morph_anim, nullptr);
  EXPECT_EQ(d3_FindAnimStream(name), nullptr);  // the morph is freed
  EXPECT_GE(frames, 1);
  // Engine frames are 3 ticks of time: the morph runs 3 x its length.
  EXPECT_LE(frames, 3 * std::max(expected, 2) + 2);
}

TEST_F(ChTest, FinishedAnimationsEndUnlessAnActionOwnsThem) {
  ch_t* c = Make();
  ASSERT_NE(ch_AttachAni(c, "test/loop", 0), nullptr);  // 4 frames of 3 ticks
  Frame(10);
  EXPECT_NE(c->current_anim, nullptr);
  Frame(3);
  EXPECT_EQ(c->current_anim, nullptr);
  EXPECT_EQ(ch_AniFinished(c), 1);
  for (const d3_AnimSlot& sl : c->object->draw->inst[0].anim) EXPECT_EQ(sl.stream, nullptr);
  c->state |= CH_ST_ACTIONANIM;
  ASSERT_NE(ch_AttachAni(c, "test/loop", 0), nullptr);
  Frame(13);
  EXPECT_NE(c->current_anim, nullptr);
  EXPECT_EQ(ch_AniFinished(c), 1);
}

TEST_F(ChTest, PausingFreezesOnlyACharacterWithAQueue) {
  ch_t* c = Make();
  ch_AttachAni(c, "test/loop", 1);
  ch_PauseAni(c, 1);
  EXPECT_FALSE(c->state & CH_ST_FROZEN);  // no queue
  ch_AddAction(c, CH_ACT_WAIT, 5);
  ch_PauseAni(c, 1);
  EXPECT_TRUE(c->state & CH_ST_FROZEN);
  Frame(20);
  EXPECT_NE(c->queue, nullptr);  // frozen: the wait does not run
  ch_PauseAni(c, 0);
  EXPECT_FALSE(c->state & CH_ST_FROZEN);
  EXPECT_LE(RunUntilIdle(c), 6);
}

TEST_F(ChTest, ARestoredPoseIsHeldAtItsLastFrame) {
  ch_t* c = Make();
  ch_RestoreAni(c, "sitzend/hinsetzen");
  ASSERT_NE(c->held_anim, nullptr);
  EXPECT_EQ(c->current_anim, nullptr);
  EXPECT_EQ(c->held_anim->frame, c->held_anim->stream->loop_end - 1);  // the engine's last frame
  Frame(5);
  EXPECT_NE(c->held_anim->stream, nullptr);  // not ended by the switch
  c->state |= CH_ST_SITTING;
  ch_ReleaseSitAni(c);
  EXPECT_EQ(c->held_anim, nullptr);
  EXPECT_FALSE(c->state & CH_ST_SITTING);
}

TEST_F(ChTest, AttachedObjectsSitOnTheirLinkPoints) {
  ch_t* c = Make();
  struct Case {
    int slot;
    const char* link;
  };
  const Case cases[] = {{CH_SLOT_LEFT, "d3_LeftHand"}, {CH_SLOT_RIGHT, "d3_RightHand"}, {CH_SLOT_HEAD, "d3_Head"}};
  for (const Case& k : cases) {
    ch_SetAttachedObject(c, k.slot, "hut");
    tp_d3object* o = k.slot == CH_SLOT_LEFT ? c->left_hand : k.slot == CH_SLOT_RIGHT ? c->right_hand : c->head;
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->parent, c->object);
    EXPECT_STREQ(o->draw->link_name, k.link);
  }
  ch_SetAttachedObject(c, CH_SLOT_RIGHT, nullptr);
  EXPECT_EQ(c->right_hand, nullptr);
  ch_SetAttachedObject(c, CH_SLOT_LEFT, "../hut");
  EXPECT_EQ(c->left_hand, nullptr);
}

TEST_F(ChTest, TheCartStaysSeventyBehindHoweverFarTheCharacterJumps) {
  ch_t* c = Make();
  const tp_vec zero{0, 0, 0};
  tp_d3object* cart = d3_CreateObject(nullptr, &zero, &zero, "ob_KARREN");
  ASSERT_NE(ch_AttachTransport(c, cart), nullptr);
  auto dist = [&] {
    const float dx = cart->pos.x - c->object->pos.x, dz = cart->pos.z - c->object->pos.z;
    return std::sqrt(dx * dx + dz * dz);
  };
  EXPECT_NEAR(dist(), 70.0f, 1e-3f);
  EXPECT_NEAR(cart->pos.z, -70.0f, 1e-3f);  // behind the facing (+z)
  const tp_vec jumps[] = {{5, 0, 0}, {1000, 0, -300}, {-2000, 0, 4000}, {-2000, 0, 4000.005f}, {0, 0, 0}};
  for (const tp_vec& p : jumps) {
    ch_SetPos(c, &p);
    EXPECT_NEAR(dist(), 70.0f, 1e-2f) << p.x << " " << p.z;
  }
  // Walking on: the cart follows each frame at the same distance, facing the character.
  for (int i = 1; i <= 20; ++i) {
    c->object->pos.x += 3.0f;
    Frame();
    EXPECT_NEAR(dist(), 70.0f, 1e-2f);
  }
  EXPECT_LT(cart->pos.x, c->object->pos.x);
  // Its front, as the engine turns it, points at the character.
  const tp_vec ahead{0, 0, 10};
  tp_vec front{};
  d3_LocalPointToWorld(cart, &ahead, &front);
  EXPECT_NEAR(front.x - cart->pos.x, 10.0f * (c->object->pos.x - cart->pos.x) / dist(), 0.05f);
  EXPECT_NEAR(front.z - cart->pos.z, 10.0f * (c->object->pos.z - cart->pos.z) / dist(), 0.05f);
  ch_DetachTransport(c);
  EXPECT_EQ(c->cart, nullptr);
  d3_KillObject(cart);
}
