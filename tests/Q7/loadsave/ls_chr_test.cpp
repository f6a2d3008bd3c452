// The characters section over the real characters and the headless engine:
// a loaded game with walking, fading, sitting, hidden and cart characters
// saves, loads and saves the same bytes; the records and the action pool lie
// at their offsets; what cannot be rebuilt goes with the loader's note; no
// address is ever read back.
#include <gtest/gtest.h>
#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "anm.h"
#include "ch_intern.h"
#include "ch_models.h"
#include "ch_save.h"
#include "cm.h"
#include "d3_anim.h"
#include "d3_fixture.h"
#include "d3_io.h"
#include "d3sm.h"
#include "err_capture.h"
#include "ls_fixture.h"
#include "sim.h"
#include "tb.h"

namespace {

using Bytes = std::vector<uint8_t>;

void AddModel(const char* name) {
  ASSERT_NE(ch_models::AddSquare(name, ch_models::kTile, ch_models::kLinks | ch_models::kKept), nullptr);
}

void WriteAnim(const std::string& file, int frames) {
  ch_models::WriteStream("animations/" + file, ch_models::Frames(ch_models::kTile, frames, 0.1f, 0.0f));
}

void NoFail(ch_ActionEntry*) {}

// File offsets of the pool's records (within one 242-byte record).
constexpr size_t kId = 0, kTicks = 1, kOwner = 5, kData = 9, kFade = 41, kStop = 233, kPrev = 234, kNext = 238;
constexpr size_t U(size_t entry_offset) { return 73 + entry_offset - 240; }

int32_t I32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
float F32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
void Set32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

class LsChrTest : public DdTest {
 protected:
  void SetUp() override {
    DdTest::SetUp();
    d3_Svc = d3_Services{};
    const tp_d3openparams p = d3_fixture::Params();
    ASSERT_TRUE(d3_Open(&p));
    d3_CreateCameras();
    for (const char* kind : {"TEST", "KARREN"}) {
      const std::string k = kind;
      WriteAnim("character/" + k + "/bewegung/gehen_" + k + ".baf", 8);
      WriteAnim("character/" + k + "/stehen/stehen_newnoise_" + k + ".baf", 4);
      WriteAnim("character/" + k + "/sitzend/sitz_" + k + ".baf", 4);
    }
    ASSERT_NO_FATAL_FAILURE(ls_fixture::OpenGame());
    tb_Ticks.store(1000);
    for (const char* m : {"figur_TEST", "arbeiter_KARREN", "ob_KARREN_klein", "ob_SCHWERT"}) AddModel(m);
    ASSERT_EQ(ch_Open(), 1);
    ls_InstallCharacters();
    // The persons' characters go through the game model's entries.
    gm_Svc.ch_Delete = [](gm_handle h) { ch_Delete(ch_FromHandle(h)); };
    err_Captured().clear();
  }
  void TearDown() override {
    ls_Chr = ls_CharacterServices{};
    ls_Scene = ls_SceneServices{};
    ch_Close();
    for (tp_universe& u : d3_Universes)
      if (u.walkgrid) {
        d3sm_Destroy(u.walkgrid);
        u.walkgrid = nullptr;
      }
    d3_Close();
    ls_fixture::CloseGame();
    DdTest::TearDown();
  }

  ch_t* Person(Spieler* p, tp_vec pos) {
    const tp_vec at = pos;
    ch_t* c = ch_CreateWithMesh("figur_TEST", &at);
    EXPECT_NE(c, nullptr);
    p->character = ch_Handle(c);
    return c;
  }
  static int QueueLength(const ch_t* c) {
    int n = 0;
    for (const ch_ActionEntry* a = c->queue; a; a = a->next) ++n;
    return n;
  }
  static Bytes SaveSection() {
    Bytes block(4u << 20);
    t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
    EXPECT_EQ(ls_SaveCharacters(f), 1);
    const int n = vfs_fclose(f);
    block.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return block;
  }
  // Both passes of the reader, as a load runs them.
  static int LoadSection(Bytes b) {
    int ok = 1;
    for (int checking : {1, 0}) {
      t_vfs_file* f = vfs_OpenMemFile(b.data(), static_cast<unsigned>(b.size()), "RN");
      ls_Checking = checking;
      ok = ok && ls_LoadCharacter(f);
      ls_Checking = 0;
      vfs_fclose(f);
    }
    return ok;
  }
  static bool Noted(const std::string& text) {
    for (int i = 0; i < ls_CharacterNoteCount(); ++i)
      if (text == ls_CharacterNote(i)) return true;
    return false;
  }
  // A walk whose run-time fields hold this run's addresses and a wait.
  static ch_ActionEntry* BusyWalk(ch_t* c, ch_t* follow) {
    ch_ActionEntry* w = ch_AddAction(c, CH_ACT_WALK, 10, 12, 0);
    EXPECT_NE(w, nullptr);
    w->ticks = 17;
    w->waypoint_count = 3;
    w->waypoints = static_cast<uint8_t*>(m_alloc_debug(6, "ch_t:waypoints"));
    w->position = 1;
    w->walk_started = 1;
    w->wp_angle = 0.5f;
    w->follow = follow;
    std::snprintf(w->follow_name, sizeof w->follow_name, "sp_%i", 42);
    w->next_wp = tp_vec{1, 2, 3};
    w->target_pos = tp_vec{4, 5, 6};
    w->exact_pos = tp_vec{7, 8, 9};
    w->wait_until = 1234;
    w->on_fail = NoFail;
    w->walk_flags = CH_WF_EXACT;
    return w;
  }
};

TEST_F(LsChrTest, ALoadedGameSavesLoadsAndSavesTheSameBytes) {
  const ls_fixture::Sample s = ls_fixture::Build();
  // Walking, a fade, sitting, hidden with a sword, a cart; an animal of no
  // person or cart, whose queue the file leaves out.
  ch_t* walker = Person(s.local, {100, 0, 50});
  ch_t* fader = Person(s.frau, {120, 0, 40});
  ch_t* sitter = Person(s.kind, {140, 0, 30});
  const tp_vec origin{0, 0, 0};
  ch_t* animal = ch_CreateWithMesh("figur_TEST", &origin);
  ASSERT_NE(walker, nullptr);
  ASSERT_NE(fader, nullptr);
  ASSERT_NE(sitter, nullptr);
  BusyWalk(walker, fader);
  ASSERT_NE(ch_PlayAnimationSpeed(walker, "test/loop", 3, 1.5f), nullptr);
  ch_ActionEntry* fade = ch_AddAction(fader, CH_ACT_FADE, 1);
  ASSERT_NE(fade, nullptr);
  fade->fade_start = 995.0f;
  fade->ticks = 4;
  ASSERT_NE(ch_AddAction(fader, CH_ACT_MOVE2UNIVERSE, 0, -1, -1), nullptr);
  ch_RestoreAni(sitter, "sitzend/sitz");
  sitter->state |= CH_ST_SITTING;
  ch_SetAttachedObject(sitter, CH_SLOT_RIGHT, "ob_SCHWERT");
  ch_SetVisible(sitter, 0);
  ASSERT_NE(ch_AddAction(sitter, CH_ACT_WAIT, 75), nullptr);
  tp_vec far{300, 0, 300};
  ch_t* figure = ch_CreateWithMesh("arbeiter_KARREN", &far);
  ASSERT_NE(figure, nullptr);
  s.karren->character = ch_Handle(figure);
  ASSERT_NE(ch_AddAction(figure, CH_ACT_WAIT, 10), nullptr);
  ASSERT_NE(animal, nullptr);
  ASSERT_NE(ch_AddAction(animal, CH_ACT_WAIT, 5), nullptr);

  const int walker_slot = walker->slot;
  ASSERT_EQ(ls_SaveGame("zero.sav", "Rund", LS_FLAG_SAVE), 1) << ls_LastError();
  ASSERT_EQ(ls_LoadGame("zero.sav"), 1) << ls_LastError();
  EXPECT_EQ(ls_CharacterNoteCount(), 0) << ls_CharacterNote(0);

  // The persons and the cart have their characters again, in their slots.
  Spieler* local = &gm_Spieler[3];
  ch_t* w = ch_FromHandle(local->character);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::string(w->object->name), "sp_" + std::to_string(local->id));
  EXPECT_EQ(w->object->reserved, 0x3000003u);
  ch_t* k = ch_FromHandle(gm_Spieler[700].character);
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->state & CH_ST_HIDDEN);
  EXPECT_TRUE(k->state & CH_ST_SITTING);
  EXPECT_EQ(k->object->type, D3_HIDDEN);
  ASSERT_NE(k->right_hand, nullptr);
  EXPECT_STREQ(k->right_hand->name, "ob_SCHWERT");
  ASSERT_TRUE(k->held_anim && k->held_anim->stream);
  EXPECT_STREQ(k->held_anim->stream->name, "sitzend/sitz_TEST");
  ObjekteINST* karren = nullptr;
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
    if (lpObjekteINST[i].prot == ls_fixture::kKarren) karren = &lpObjekteINST[i];
  ASSERT_NE(karren, nullptr);
  ch_t* f = ch_FromHandle(karren->character);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->cart, nullptr);
  EXPECT_NE(f->cart->object, nullptr);
  EXPECT_EQ(std::string(f->object->name), "sp_" + std::to_string(karren->id));
  // The animal is no person's: neither it nor its queue was saved.
  EXPECT_EQ(ch_CountQueueEntries(), 6);

  // The queues: chains intact, every action from its first tick, no wait,
  // no address of the previous run.
  EXPECT_EQ(w->slot, walker_slot);
  EXPECT_EQ(QueueLength(w), 2);
  EXPECT_EQ(QueueLength(ch_FromHandle(gm_Spieler[5].character)), 2);
  for (ch_t* c : ch_Table) {
    if (!c) continue;
    for (ch_ActionEntry* a = c->queue; a; a = a->next) {
      EXPECT_EQ(a->owner, c);
      EXPECT_EQ(a->ticks, 0);
      EXPECT_EQ(a->wait_until, -1);
      EXPECT_EQ(a->waypoints, nullptr);
      EXPECT_EQ(a->follow, nullptr);
      EXPECT_EQ(a->on_fail, nullptr);
      EXPECT_EQ(a->event, nullptr);
      EXPECT_EQ(a->handler, ch_ActionTable[a->id].handler);
      if (a->next) {
        EXPECT_EQ(a->next->prev, a);
      }
    }
    if (c->queue) {
      EXPECT_EQ(c->queue->prev, nullptr);
    }
  }
  const ch_ActionEntry* walk = w->queue;
  EXPECT_EQ(walk->id, CH_ACT_WALK);
  EXPECT_STREQ(walk->follow_name, "sp_42");
  EXPECT_EQ(walk->walk_flags, CH_WF_EXACT);
  EXPECT_EQ(walk->next->speed, 1.5f);
  EXPECT_STREQ(walk->next->anim_name, "test/loop");

  std::vector<uint8_t> first, second;
  ASSERT_EQ(ls_SaveGame("first.sav", "Rund", LS_FLAG_SAVE), 1) << ls_LastError();
  ASSERT_EQ(ls_LoadGame("first.sav"), 1) << ls_LastError();
  ASSERT_EQ(ls_SaveGame("second.sav", "Rund", LS_FLAG_SAVE), 1) << ls_LastError();
  first = ls_fixture::Inflated("first.sav");
  second = ls_fixture::Inflated("second.sav");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == second);
}

// Each person's weapon goes back into its rebuilt character's hand.
TEST_F(LsChrTest, ALoadShowsEveryPersonsWeapon) {
  const ls_fixture::Sample s = ls_fixture::Build();
  Person(s.local, {100, 0, 50});
  Person(s.kind, {140, 0, 30});
  ASSERT_EQ(ls_SaveGame("waffe.sav", "Rund", LS_FLAG_SAVE), 1) << ls_LastError();
  static std::vector<std::pair<int32_t, bool>> shown;  // person, its character set
  shown.clear();
  gm_Svc.cmb_ShowWaffe = [](Spieler* p) { shown.emplace_back(p->id, ch_FromHandle(p->character) != nullptr); };
  ASSERT_EQ(ls_LoadGame("waffe.sav"), 1) << ls_LastError();
  gm_Svc.cmb_ShowWaffe = nullptr;
  std::vector<std::pair<int32_t, bool>> want = {{gm_Spieler[3].id, true}, {gm_Spieler[700].id, true}};
  std::sort(want.begin(), want.end());
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, want);
}

TEST_F(LsChrTest, RecordsAndThePoolLieAtTheirOffsets) {
  const ls_fixture::Sample s = ls_fixture::Build();
  ch_t* c = Person(s.local, {100, 0, 50});
  const tp_vec origin{0, 0, 0};
  ch_t* other = ch_CreateWithMesh("figur_TEST", &origin);
  c->building_id = 77;
  c->room_id = 78;
  ch_ActionEntry* walk = BusyWalk(c, other);
  ch_ActionEntry* play = ch_PlayAnimationSpeed(c, "test/loop", 2, 0.75f);
  ch_ActionEntry* move = ch_AddAction(c, CH_ACT_MOVE2UNIVERSE, 0, -1, -1);
  ASSERT_TRUE(walk && play && move);
  move->explicit_pos_flag = 1;
  move->explicit_pos = tp_vec{11, 12, 13};
  move->stop = 1;
  ASSERT_NE(other, nullptr);
  ASSERT_NE(ch_AddAction(other, CH_ACT_WAIT, 5), nullptr);

  const Bytes b = SaveSection();
  ASSERT_EQ(b.size(), 4u + 319 + 4 + 2000u * 242);
  ASSERT_EQ(2000u * 242, 484000u);
  const uint8_t* r = b.data() + 4;
  EXPECT_EQ(I32(r + 0), c->slot);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 4), "figur_TEST");
  EXPECT_EQ(I32(r + 36), 77);
  EXPECT_EQ(I32(r + 40), 78);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 46), "figur");
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 94), "TEST");
  EXPECT_EQ(F32(r + 158), c->object->pos.x);
  EXPECT_EQ(F32(r + 166), c->object->pos.z);
  EXPECT_EQ(I32(r + 187), s.local->id);
  EXPECT_EQ(I32(b.data() + 4 + 319), 0);  // no carts

  const uint8_t* pool = b.data() + 4 + 319 + 4;
  auto at = [&](const ch_ActionEntry* a) { return pool + static_cast<size_t>(a - ch_ActionQueue) * 242; };
  const uint8_t* w = at(walk);
  EXPECT_EQ(w[kId], CH_ACT_WALK);
  EXPECT_EQ(I32(w + kTicks), 17);
  EXPECT_EQ(I32(w + kOwner), c->slot);
  EXPECT_EQ(I32(w + kData), 10);
  EXPECT_EQ(I32(w + kData + 4), 12);
  EXPECT_EQ(I32(w + U(240)), 3);
  EXPECT_EQ(I32(w + U(244)), 0);  // the waypoint buffer
  EXPECT_EQ(I32(w + U(248)), 1);
  EXPECT_EQ(I32(w + U(252)), -1);
  EXPECT_EQ(F32(w + U(264)), 0.5f);
  EXPECT_EQ(I32(w + U(272)), 0);  // the followed character
  EXPECT_STREQ(reinterpret_cast<const char*>(w + U(276)), "sp_42");
  EXPECT_EQ(F32(w + U(292)), 1.0f);
  EXPECT_EQ(F32(w + U(308)), 4.0f);
  EXPECT_EQ(F32(w + U(324)), 7.0f);
  EXPECT_EQ(I32(w + U(340)), 1234);
  EXPECT_EQ(I32(w + U(348)), 0);  // the failure callback
  EXPECT_EQ(I32(w + U(352)), CH_WF_EXACT);
  EXPECT_EQ(I32(w + kPrev), -1);
  EXPECT_EQ(I32(w + kNext), static_cast<int32_t>(play - ch_ActionQueue));
  const uint8_t* p = at(play);
  EXPECT_EQ(p[kId], CH_ACT_PLAYANIM);
  EXPECT_STREQ(reinterpret_cast<const char*>(p + U(240)), "test/loop");
  EXPECT_EQ(F32(p + U(376)), 0.75f);
  EXPECT_EQ(I32(p + kPrev), static_cast<int32_t>(walk - ch_ActionQueue));
  const uint8_t* m = at(move);
  EXPECT_EQ(m[U(380)], 1);
  EXPECT_EQ(F32(m + U(384)), 11.0f);
  EXPECT_EQ(F32(m + U(392)), 13.0f);
  EXPECT_EQ(m[kStop], 1);
  EXPECT_EQ(I32(m + kNext), -1);
  // Everything else, the other character's wait included, is zeros.
  size_t nonzero = 0;
  for (size_t i = 0; i < 2000; ++i) {
    const uint8_t* e = pool + i * 242;
    if (e == w || e == p || e == m) continue;
    for (size_t j = 0; j < 242; ++j) nonzero += e[j] != 0;
  }
  EXPECT_EQ(nonzero, 0u);
  (void)kFade;
}

// The characters run beside the game model and write none of it: frames of
// walking, fading, sitting and animations leave every person, building and
// object record as it was, and a load changes only the character handles it
// sets.
TEST_F(LsChrTest, CharactersWriteNoModelFieldButTheHandlesALoadSets) {
  const ls_fixture::Sample s = ls_fixture::Build();
  ch_t* walker = Person(s.local, {100, 0, 50});
  ch_t* fader = Person(s.frau, {120, 0, 40});
  ch_t* sitter = Person(s.kind, {140, 0, 30});
  ASSERT_TRUE(walker && fader && sitter);
  tp_vec far{300, 0, 300};
  ch_t* figure = ch_CreateWithMesh("arbeiter_KARREN", &far);
  ASSERT_NE(figure, nullptr);
  s.karren->character = ch_Handle(figure);
  ASSERT_NE(ch_AddAction(walker, CH_ACT_WALK, 10, 12, 0), nullptr);
  ASSERT_NE(ch_PlayAnimationSpeed(walker, "test/loop", 2, 1.5f), nullptr);
  ASSERT_NE(ch_AddAction(fader, CH_ACT_FADE, 0), nullptr);
  ASSERT_NE(ch_AddAction(fader, CH_ACT_FADE, 1), nullptr);
  ch_RestoreAni(sitter, "sitzend/sitz");
  ASSERT_NE(ch_AddAction(sitter, CH_ACT_TURN, 90, 0), nullptr);
  ASSERT_NE(ch_AddAction(figure, CH_ACT_WAIT, 30), nullptr);

  struct Model {
    std::vector<Spieler> persons;
    std::vector<GebaeudeINST> buildings;
    std::vector<ObjekteINST> objects;
  };
  const auto snapshot = [](bool as_loaded) {
    Model m{{gm_Spieler, gm_Spieler + GM_MAX_SPIELER}, {lpGebaeudeINST, lpGebaeudeINST + 256},
            {lpObjekteINST, lpObjekteINST + GM_MAX_OBJEKTE}};
    if (as_loaded) {
      for (Spieler& p : m.persons) p.character = 0;
      for (ObjekteINST& o : m.objects) o.character = 0;
      // Not in the file: a load sets every building's distance value afresh.
      for (GebaeudeINST& g : m.buildings) g.distanz = 0;
    }
    return m;
  };
  const auto same = [](const Model& a, const Model& b) {
    return std::memcmp(a.persons.data(), b.persons.data(), a.persons.size() * sizeof(Spieler)) == 0 &&
           std::memcmp(a.buildings.data(), b.buildings.data(), a.buildings.size() * sizeof(GebaeudeINST)) == 0 &&
           std::memcmp(a.objects.data(), b.objects.data(), a.objects.size() * sizeof(ObjekteINST)) == 0;
  };

  const Model before = snapshot(false);
  for (int frame = 0; frame < 120; ++frame) {
    tb_Ticks.store(tb_Ticks.load() + 2);
    ch_CommitOffsets();
    ch_Update();
    ch_ShowOffsets();
  }
  EXPECT_TRUE(same(before, snapshot(false)));

  const Model saved = snapshot(true);
  ASSERT_EQ(ls_SaveGame("model.sav", "Rund", LS_FLAG_SAVE), 1) << ls_LastError();
  ASSERT_EQ(ls_LoadGame("model.sav"), 1) << ls_LastError();
  EXPECT_TRUE(same(saved, snapshot(true)));
  EXPECT_NE(ch_FromHandle(gm_Spieler[3].character), nullptr);
}

TEST_F(LsChrTest, AddressesInTheFileAreNeverReadBack) {
  const ls_fixture::Sample s = ls_fixture::Build();
  ch_t* c = Person(s.local, {100, 0, 50});
  BusyWalk(c, nullptr);
  Bytes b = SaveSection();
  // Planted addresses where the waypoint buffer, the followed character and
  // the failure callback lie.
  uint8_t* e = b.data() + 4 + 319 + 4 + static_cast<size_t>(c->queue - ch_ActionQueue) * 242;
  for (size_t off : {U(244), U(272), U(348)}) Set32(e + off, 0x41414141);
  ASSERT_EQ(LoadSection(b), 1) << ls_LastError();
  ch_t* back = ch_FromHandle(s.local->character);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->queue, nullptr);
  EXPECT_EQ(back->queue->waypoints, nullptr);
  EXPECT_EQ(back->queue->follow, nullptr);
  EXPECT_EQ(back->queue->on_fail, nullptr);
  EXPECT_EQ(back->queue->handler, ch_ActionTable[CH_ACT_WALK].handler);
  EXPECT_EQ(back->queue->waypoint_count, 3);
  EXPECT_EQ(back->queue->wait_until, -1);
}

TEST_F(LsChrTest, WhatCannotBeRebuiltIsClearedWithTheNote) {
  const ls_fixture::Sample s = ls_fixture::Build();
  ch_t* good = Person(s.local, {100, 0, 50});
  ch_t* nobody = Person(s.frau, {120, 0, 50});
  ch_t* unknown = Person(s.kind, {140, 0, 50});
  ASSERT_NE(ch_AddAction(good, CH_ACT_WAIT, 3), nullptr);
  ASSERT_NE(ch_AddAction(good, CH_ACT_WAIT, 4), nullptr);
  ASSERT_NE(ch_AddAction(nobody, CH_ACT_PLAYANIM, 1), nullptr);
  ASSERT_NE(ch_AddAction(unknown, CH_ACT_FADE, 1), nullptr);
  const int slots[3] = {good->slot, nobody->slot, unknown->slot};
  Bytes b = SaveSection();
  // Records in person slot order: local (3), frau (5), kind (700).
  auto rec = [&](int i) { return b.data() + 4 + static_cast<size_t>(i) * 319; };
  Set32(rec(1) + 187, 999999);                               // an owner id that names nobody
  std::memcpy(rec(2) + 94, "NIX", 4);                        // a kind without a model
  uint8_t* pool = b.data() + 4 + 3 * 319 + 4;
  // The good character's second action loses the link back to its first.
  const size_t second = static_cast<size_t>(good->queue->next - ch_ActionQueue);
  Set32(pool + second * 242 + kPrev, 1999);
  ASSERT_EQ(LoadSection(b), 1) << ls_LastError();

  EXPECT_NE(ch_Table[slots[0]], nullptr);
  EXPECT_EQ(ch_Table[slots[1]], nullptr);
  EXPECT_EQ(ch_Table[slots[2]], nullptr);
  EXPECT_EQ(gm_Spieler[5].character, 0u);
  EXPECT_EQ(gm_Spieler[700].character, 0u);
  EXPECT_TRUE(Noted("ls_LoadCharacter(): invalid stockptr for action-type:46 (character perhaps created by script!)"));
  EXPECT_TRUE(Noted("ls_LoadCharacter(): invalid stockptr for action-type:56 (character perhaps created by script!)"));
  EXPECT_TRUE(Noted("ls_LoadCharacter(): invalid next or prev-action pointer for action-type:59"));
  EXPECT_EQ(QueueLength(ch_Table[slots[0]]), 1);
  EXPECT_EQ(ch_CountQueueEntries(), 1);
}

TEST_F(LsChrTest, AMotionKeepsItsPlaceInTheQueue) {
  // Action 0 has the id byte of an empty record: its links keep it.
  const ls_fixture::Sample s = ls_fixture::Build();
  ch_t* c = Person(s.local, {100, 0, 50});
  ASSERT_NE(ch_AddAction(c, CH_ACT_WAIT, 3), nullptr);
  ASSERT_NE(ch_AddAction(c, 30), nullptr);  // undeclared: a motion
  ASSERT_NE(ch_AddAction(c, CH_ACT_WAIT, 4), nullptr);
  ASSERT_EQ(c->queue->next->id, CH_ACT_MOTION);
  const Bytes b = SaveSection();
  ASSERT_EQ(LoadSection(b), 1) << ls_LastError();
  ch_t* back = ch_FromHandle(s.local->character);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(QueueLength(back), 3);
  EXPECT_EQ(back->queue->next->id, CH_ACT_MOTION);
  EXPECT_EQ(back->queue->next->next->data[0], 4);
  EXPECT_EQ(SaveSection(), b);
}

// Two machines of one network game hold the same game with characters of
// their own: other slots, positions and actions, another local player. Their
// saves compare the same; a change of the shared state is found in its
// section; a cut or damaged file is refused, the characters section too.
TEST_F(LsChrTest, TwoMachinesSavesCompareWithoutTheirCharacters) {
  const ls_fixture::Sample s = ls_fixture::Build();
  ch_t* walker = Person(s.local, {100, 0, 50});
  ASSERT_NE(walker, nullptr);
  Person(s.frau, {120, 0, 40});
  BusyWalk(walker, nullptr);
  ASSERT_EQ(ls_SaveGame("a.sav", "A", LS_FLAG_SAVE), 1) << ls_LastError();

  // The other machine: its characters made in other slots, elsewhere.
  const int local_slot = gm_LocalPlayerSlot;
  for (Spieler* p : {s.local, s.frau}) {
    ch_Delete(ch_FromHandle(p->character));
    p->character = 0;
  }
  for (auto [p, slot] : {std::pair{s.local, 40}, std::pair{s.frau, 7}}) {
    ch_t* c = ch_CreateAt(slot);
    ASSERT_NE(c, nullptr);
    const tp_vec at{10.0f * static_cast<float>(slot), 0, 5};
    ASSERT_EQ(ch_CreateMesh(c, "figur_TEST", &at), 1);
    p->character = ch_Handle(c);
  }
  ASSERT_NE(ch_AddAction(ch_FromHandle(s.frau->character), CH_ACT_WAIT, 30), nullptr);
  gm_LocalPlayerSlot = s.frau->slot;
  // There the local player is a remote one (kind 7), and the machine's own
  // requests and queues are others.
  const uint8_t mode = s.local->playermode;
  s.local->playermode = 7;
  cm_RequestRing[3].Count ^= 0x55;
  ASSERT_EQ(ls_SaveGame("b.sav", "B", LS_FLAG_SAVE), 1) << ls_LastError();
  cm_RequestRing[3].Count ^= 0x55;
  s.local->playermode = mode;
  gm_LocalPlayerSlot = local_slot;

  Bytes a, b;
  ASSERT_EQ(ls_ReadFileBytes("a.sav", a), 1);
  ASSERT_EQ(ls_ReadFileBytes("b.sav", b), 1);
  ASSERT_NE(a, b);
  ls_Comparison r{};
  ASSERT_EQ(ls_CompareGames("a.sav", "b.sav", &r), 1) << ls_CompareError();
  EXPECT_EQ(r.same, 1) << r.name << " at " << r.offset;
  // Their hashes are the same, section by section, in the file's order.
  ls_SectionHashes ha{}, hb{};
  ASSERT_EQ(ls_HashGameBytes(a.data(), a.size(), &ha), 1) << ls_CompareError();
  ASSERT_EQ(ls_HashGameBytes(b.data(), b.size(), &hb), 1) << ls_CompareError();
  ASSERT_EQ(ha.count, hb.count);
  EXPECT_GT(ha.count, 15);
  EXPECT_STREQ(ha.name[0], "header");
  for (int i = 0; i < ha.count; ++i) {
    EXPECT_STREQ(ha.name[i], hb.name[i]);
    EXPECT_EQ(ha.hash[i], hb.hash[i]) << ha.name[i];
  }
  // The comparison leaves the running game as it was.
  EXPECT_EQ(ls_Version, LS_VERSION);
  EXPECT_EQ(ls_Checking, 0);

  // A change of the shared state, each saved from the second machine: the
  // section and the byte in it (-1: somewhere past its start). The
  // missions follow the characters section.
  struct Change {
    const char* what;
    std::function<void()> flip;
    int section;
    const char* name;
    long offset;
  };
  const Change changes[] = {
      {"id counter", [] { gm_IdCounter ^= 1; }, 0, "global", 0},
      {"money", [&] { s.kind->vermoegen[1] ^= 4; }, 4, "persons", -1},
      {"town simulation", [] { sim_GetStadtSim()->generator.modus ^= 1 << 16; }, 10, "town simulation", 100},
      {"weather", [] { ls_GetWetter()[4] ^= 1; }, 16, "weather", 4},
      {"missions", [] { ls_GetMissionSlots()[5] ^= 1; }, 18, "missions", 1 + 5},
  };
  for (const Change& c : changes) {
    c.flip();
    ASSERT_EQ(ls_SaveGame("c.sav", "C", LS_FLAG_SAVE), 1) << ls_LastError();
    c.flip();
    ASSERT_EQ(ls_CompareGames("a.sav", "c.sav", &r), 1) << c.what << ": " << ls_CompareError();
    EXPECT_EQ(r.same, 0) << c.what;
    // Only the changed section's hash moves.
    Bytes changed;
    ASSERT_EQ(ls_ReadFileBytes("c.sav", changed), 1);
    ls_SectionHashes hc{};
    ASSERT_EQ(ls_HashGameBytes(changed.data(), changed.size(), &hc), 1) << c.what;
    for (int i = 0; i < hc.count; ++i)
      EXPECT_EQ(hc.hash[i] != ha.hash[i], std::strcmp(hc.name[i], c.name) == 0) << c.what << ": " << hc.name[i];
    EXPECT_EQ(r.section, c.section) << c.what;
    EXPECT_STREQ(r.name, c.name) << c.what;
    if (c.offset >= 0) {
      EXPECT_EQ(r.offset, c.offset) << c.what;
    } else {
      EXPECT_GT(r.offset, 0) << c.what;
    }
  }
  ASSERT_EQ(ls_SaveGame("c.sav", "C", LS_FLAG_SAVE), 1) << ls_LastError();
  ASSERT_EQ(ls_CompareGames("b.sav", "c.sav", &r), 1) << ls_CompareError();
  EXPECT_EQ(r.same, 1) << r.name << " at " << r.offset;

  // Cut anywhere, the characters section too, or a byte short: refused,
  // naming the file.
  const size_t header = sizeof(ls_Header);
  for (size_t cut : {size_t{3}, header + 10, a.size() / 2, a.size() - 200000, a.size() - 1}) {
    const Bytes part(a.begin(), a.begin() + static_cast<long>(cut));
    ASSERT_EQ(ls_CompareGameBytes(a.data(), a.size(), part.data(), part.size(), &r), 0) << cut;
    EXPECT_EQ(r.refused, 2) << cut;
    EXPECT_NE(std::string(ls_CompareError()), "") << cut;
  }
  // A damaged compressed file: refused by the first file's number.
  Bytes stored = ls_fixture::ReadFile("a.sav");
  ASSERT_GT(stored.size(), 100u);
  stored[stored.size() / 2] ^= 0x55;
  ASSERT_TRUE(ls_fixture::WriteFile("d.sav", stored));
  ASSERT_EQ(ls_CompareGames("d.sav", "b.sav", &r), 0);
  EXPECT_EQ(r.refused, 1);
  EXPECT_NE(std::string(ls_CompareError()).find("damaged"), std::string::npos) << ls_CompareError();
}

// A load makes every character anew: the town's animals, which the file
// does not hold, leave no slot naming a figure that is gone.
TEST_F(LsChrTest, ALoadLeavesNoAnimalSlotNamingAGoneFigure) {
  ls_fixture::Build();
  ASSERT_NE(anm_Open(), nullptr);
  const tp_vec at{50, 0, 50};
  anm_Table()[0].character = ch_CreateWithMesh("figur_TEST", &at);
  ASSERT_NE(anm_Table()[0].character, nullptr);
  ASSERT_EQ(ls_SaveGame("animals.sav", "Tiere", LS_FLAG_SAVE), 1) << ls_LastError();
  ASSERT_EQ(ls_LoadGame("animals.sav"), 1) << ls_LastError();
  for (int i = 0; i < ANM_SLOTS; ++i) EXPECT_EQ(anm_Table()[i].character, nullptr) << i;
  EXPECT_EQ(anm_Count(), 0);
  anm_Close();
}
