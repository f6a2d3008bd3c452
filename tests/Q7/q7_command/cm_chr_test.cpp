// The character commands over recording character hooks: a peer's hostile
// payloads refused before anything is asked of the characters (both builds),
// the main paths of the game's build, and the host's model part of type 87.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cm.h"
#include "gm_fixture.h"
#include "nt.h"

#ifdef ZARNE_HOST
// In the host build the macro renames the fixture, so every TEST_F below registers under
// ChrCmdTestHost and the two builds' tests keep distinct names.
#define ChrCmdTest ChrCmdTestHost
#endif

namespace {

// Ids, table slots (1 to 3) and handles (7 and 9) share no value, so an executor that mixed them
// up would show in the log.
enum : int32_t { kPersonId = 5001, kOtherId = 5002, kNoChrId = 5003 };
enum : gm_handle { kChr = 7, kOtherChr = 9 };

// The hook lambdas capture nothing, so the log they write to needs static storage. It outlives a
// test, which is why SetUp clears it.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}
void Note(const std::string& s) { Calls().push_back(s); }
// Building a std::string from a null pointer is undefined, so a null argument is logged as "-".
std::string Str(const char* s) { return s ? s : "-"; }

// The fake characters by handle.
std::map<gm_handle, cm_ChrInfo>& Chars() {
  // What the info hook answers from. Tests change an entry to put a figure into another state, as
  // with head_action in the waypoint test.
  static std::map<gm_handle, cm_ChrInfo> chars;
  return chars;
}
std::map<std::string, gm_handle>& Names() {
  static std::map<std::string, gm_handle> names;
  return names;
}

// The acting hooks log one line each, and those that return a status report success. The lookups
// (find, info, universe_locked, find_dummy) log nothing, so an empty log proves that no action was
// started, not that nothing was looked up. ch_Delete belongs to gm_Svc, so this must run after
// gm_Svc is reset.
void InstallFakes() {
  cm_ChrHk = cm_ChrHooks{};
  cm_ChrHk.find = [](const char* name) -> gm_handle {
    const auto it = Names().find(name);
    return it == Names().end() ? 0 : it->second;
  };
  cm_ChrHk.info = [](gm_handle h, cm_ChrInfo* out) {
    const auto it = Chars().find(h);
    // An unknown handle returns 0 and leaves *out untouched.
    if (it == Chars().end()) return 0;
    *out = it->second;
    return 1;
  };
  // Logged as handle, action, x, y, universe, "f" with the flags, then the handle to follow, 0 for
  // none. The trailing text argument is left out of the line.
  cm_ChrHk.walk_to_cell = [](gm_handle h, int action, int x, int y, int u, int flags, gm_handle follow,
                             const char*) {
    Note("walk " + std::to_string(h) + " " + std::to_string(action) + " " + std::to_string(x) + " " +
         std::to_string(y) + " " + std::to_string(u) + " f" + std::to_string(flags) + " " + std::to_string(follow));
    return 1;
  };
  cm_ChrHk.walk_to_object = [](gm_handle h, gm_handle o, const char*) {
    Note("walkobj " + std::to_string(h) + " " + std::to_string(o));
    return 1;
  };
  cm_ChrHk.stand_up = [](gm_handle h, const char*) {
    Note("standup " + std::to_string(h));
    return 1;
  };
  cm_ChrHk.walk_rnd_dummy = [](gm_handle h, int u, const char*) {
    Note("rnd " + std::to_string(h) + " " + std::to_string(u));
    return 1;
  };
  cm_ChrHk.move_to_universe = [](gm_handle h, int u, int32_t g, int32_t r, const char* d, const gm_Vec3* p,
                                 const char*) {
    // " at" is added only when a position is passed, so a move to a named dummy and one to
    // coordinates read differently.
    Note("move " + std::to_string(h) + " " + std::to_string(u) + " " + std::to_string(g) + " " + std::to_string(r) +
         " " + Str(d) + (p ? " at" : ""));
    return 1;
  };
  cm_ChrHk.fade = [](gm_handle h, int show, const char*) {
    Note("fade " + std::to_string(h) + " " + std::to_string(show));
    return 1;
  };
  cm_ChrHk.stop = [](gm_handle h) { Note("stop " + std::to_string(h)); };
  cm_ChrHk.set_pos = [](gm_handle h, const gm_Vec3* p) {
    // The casts drop fractions, so tests should use whole coordinates: 1.0, 2.0, 3.0 gives "1 2
    // 3".
    Note("pos " + std::to_string(h) + " " + std::to_string((int)p->x) + " " + std::to_string((int)p->y) + " " +
         std::to_string((int)p->z));
  };
  cm_ChrHk.play_anim = [](gm_handle h, const char* a, int loops) {
    Note("anim " + std::to_string(h) + " " + a + " " + std::to_string(loops));
    return 1;
  };
  cm_ChrHk.set_waypoints = [](gm_handle h, int32_t i, int32_t n, const uint8_t c[4]) {
    Note("wp " + std::to_string(h) + " " + std::to_string(i) + " " + std::to_string(n) + " " + std::to_string(c[0]) +
         "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," + std::to_string(c[3]));
    return 1;
  };
  cm_ChrHk.set_model = [](gm_handle h, const char* m) {
    Note("model " + std::to_string(h) + " " + m);
    return 1;
  };
  cm_ChrHk.stop_script = [](gm_handle h) { Note("script " + std::to_string(h)); };
  // Universe 3 is the one busy universe; the dummy walk test steers its building there to get the
  // busy result.
  cm_ChrHk.universe_locked = [](int u) { return u == 3 ? 1 : 0; };
  cm_ChrHk.find_dummy = [](int u, gm_handle root, const char* name) -> gm_handle {
    // The handle encodes its arguments, so the log shows which universe was searched: universe 4
    // with root 0 gives 104.
    return std::strcmp(name, "dummy_TISCH") == 0 ? gm_handle(100 + u + root) : 0;
  };
  cm_ChrHk.sim_CreateSpielerFigur = [](int32_t id, int32_t g, int32_t r) -> gm_handle {
    Note("create " + std::to_string(id) + " " + std::to_string(g) + " " + std::to_string(r));
    // Creation works for the first person only; the 0 for anyone else stands for a failed
    // creation.
    return id == kPersonId ? gm_handle(kChr) : gm_handle(0);
  };
  gm_Svc.ch_Delete = [](gm_handle h) { Note("delete " + std::to_string(h)); };
}

// Runs the command code on a real model with fake characters. Peer() hands a record straight to
// its executor and yields the raw result code; Own() sends a request through a command pass and
// yields its status entry. The two number their outcomes differently: an executor's 0 is success,
// while a status of 1 is.
class ChrCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    // Memory comes up before the model that is opened on it, and TearDown closes them in the
    // reverse order.
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    // Negative placeholder ids resolve to the last created person or building, so ids left by an
    // earlier test must not remain.
    cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;
    Calls().clear();
    Chars().clear();
    Names().clear();
    // Has to follow the gm_Svc reset above, which would otherwise wipe the ch_Delete fake.
    InstallFakes();
    gm_fixture::Person(1, 1, kPersonId)->character = kChr;
    gm_fixture::Person(2, 1, kOtherId)->character = kOtherChr;
    // This person exists but has no figure, which separates "no character" from "no such person".
    gm_fixture::Person(3, 1, kNoChrId);
    Chars()[kChr] = cm_ChrInfo{0, -1, -1, -1, -1, 0, 0};
    // The second figure carries script 12 and action 58, the action a path walk is logged with. It
    // is therefore the one that accepts waypoints and has a script to stop; the first has -1 in
    // both places.
    Chars()[kOtherChr] = cm_ChrInfo{2, -1, -1, 12, 58, 0, 0};
    Names()["sp_5001"] = kChr;
    Names()["sp_5002"] = kOtherChr;
    // The prototype must be set up before a building of it can be allocated on the next line.
    gm_fixture::Geb(1, 8, {0}, "Werkstatt");
    geb_ = gm_AllocGebaeude(1, 1);
    ASSERT_NE(geb_, nullptr);
    cm_Open();
  }
  void TearDown() override {
    // The character hooks go first, but gm_Svc keeps ch_Delete until the model is closed. Whatever
    // that logs is cleared by the next SetUp.
    cm_ChrHk = cm_ChrHooks{};
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
  }
  // A peer's record (no status entry of this machine).
  static int Peer(cm_Command* c) { return cm_CommandTable[c->Type].ex(c, nullptr); }
  // An own request through one command pass: its status entry.
  static cm_StatusEntry Own(int slot) {
    // A request returns -1 when it is refused. EXPECT_GE does not stop the function, so the return
    // below tests the slot again before indexing the ring.
    EXPECT_GE(slot, 0);
    cm_CommandPass();
    return slot >= 0 ? cm_StatusRing[slot] : cm_StatusEntry{};
  }
  // Owned by the model and valid until gm_Close.
  GebaeudeINST* geb_ = nullptr;
};

// A zeroed record with a person id at offset 16 and no request index. Types 78 and 79 hold a name
// at that offset, so their tests write over the id.
cm_Command Rec(uint8_t type, int32_t person = kPersonId) {
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = type;
  c.RequIndex = -1;
  cm_Set32(&c, 16, person);
  return c;
}
// Offsets in Fill and Put count from the start of the record, header included, as in cm_Set32.
// Filling a whole text field leaves it without a terminator.
void Fill(cm_Command* c, int off, int n, char ch) { std::memset(reinterpret_cast<uint8_t*>(c) + off, ch, n); }
// Copies no terminator and relies on the zeros already in the record. Over a longer text the old
// tail stays: "dummy_XYZ" on "dummy_TISCH" leaves "dummy_XYZCH".
void Put(cm_Command* c, int off, const char* s) { std::memcpy(reinterpret_cast<uint8_t*>(c) + off, s, std::strlen(s)); }

}  // namespace

// Every hostile payload is refused before the characters are asked anything,
// in both builds (the host relays none of them).
TEST_F(ChrCmdTest, PeersHostilePayloadsAreRefused) {
  struct Case {
    const char* what;
    cm_Command c;
  };
  std::vector<Case> cases;
  // Each edit spoils one thing in an otherwise acceptable record, so that the refusal can be put
  // down to it.
  const auto add = [&](const char* what, uint8_t type, auto&& edit) {
    cm_Command c = Rec(type);
    edit(c);
    cases.push_back({what, c});
  };
  // An existing id of the wrong kind: a check that merely finds the id in the model would let it
  // through.
  const int32_t geb_id = geb_->id;
  add("46 cell x past the grid", cmdt_CHR_WALK_TO_POS, [](cm_Command& c) { cm_Set32(&c, 20, 256); });
  add("46 cell y negative", cmdt_CHR_WALK_TO_POS, [](cm_Command& c) { cm_Set32(&c, 24, -1); });
  add("46 universe past the table", cmdt_CHR_WALK_TO_POS, [](cm_Command& c) { cm_Set32(&c, 28, 64); });
  // The field spans bytes 28 to 59. With all 32 set, a plain string read would run on into the
  // bytes behind it.
  add("47 dummy unterminated", cmdt_CHR_WALK_TO_DUMMY, [](cm_Command& c) { Fill(&c, 28, 32, 'd'); });
  add("48 dummy unterminated", cmdt_CHR_MOVE_TO_UNIVERSE, [](cm_Command& c) { Fill(&c, 28, 32, 'd'); });
#ifndef ZARNE_HOST
  // The host relays these without reading its model: the players check the kind.
  add("46 a building's id", cmdt_CHR_WALK_TO_POS, [&](cm_Command& c) { cm_Set32(&c, 16, geb_id); });
  add("49 a building's id", cmdt_CHR_STOP, [&](cm_Command& c) { cm_Set32(&c, 16, geb_id); });
#endif
  // NaN compares false with everything, so a range check built on < and > can miss it.
  add("50 position NaN", cmdt_CHR_SET_POSITION, [](cm_Command& c) { cm_SetF(&c, 28, std::nanf("")); });
  add("50 position infinite", cmdt_CHR_SET_POSITION, [](cm_Command& c) { cm_SetF(&c, 32, INFINITY); });
  add("51 fade value 2", cmdt_CHR_FADE, [](cm_Command& c) { cm_Set32(&c, 20, 2); });
  add("53 tag unterminated", cmdt_CHR_GOTO_BUILDING, [](cm_Command& c) { Fill(&c, 61, 32, 't'); });
  add("55 animation unterminated", cmdt_CHR_PLAY_ANIM, [](cm_Command& c) { Fill(&c, 20, 48, 'a'); });
  // These names are properly terminated and fail by content: a step up, a leading slash, a drive
  // prefix. A slash inside is fine, since "sitzend/aufstehen" is accepted further down. Type 62
  // repeats the first two with backslashes.
  add("55 animation with ..", cmdt_CHR_PLAY_ANIM, [](cm_Command& c) { Put(&c, 20, "sitzend/../../x"); });
  add("55 animation from the root", cmdt_CHR_PLAY_ANIM, [](cm_Command& c) { Put(&c, 20, "/etc/x"); });
  add("55 animation on a drive", cmdt_CHR_PLAY_ANIM, [](cm_Command& c) { Put(&c, 20, "C:x"); });
  add("62 model with ..", cmdt_CHR_SET_MODEL, [](cm_Command& c) { Put(&c, 20, "..\\mann_A"); });
  add("62 model from the root", cmdt_CHR_SET_MODEL, [](cm_Command& c) { Put(&c, 20, "\\mann_A"); });
  // Nothing to edit, as the zeroed record already holds an empty name.
  add("62 model empty", cmdt_CHR_SET_MODEL, [](cm_Command&) {});
  add("62 model unterminated", cmdt_CHR_SET_MODEL, [](cm_Command& c) { Fill(&c, 20, 32, 'm'); });
  add("78 name unterminated", cmdt_KAMPF_MOVE, [](cm_Command& c) { Fill(&c, 16, 24, 'n'); });
  // The name is a known one, so that only the target can cause the refusal.
  add("78 target unterminated", cmdt_KAMPF_MOVE, [](cm_Command& c) { Put(&c, 16, "sp_5001"); Fill(&c, 48, 16, 't'); });
  add("78 cell past the grid", cmdt_KAMPF_MOVE, [](cm_Command& c) { Put(&c, 16, "sp_5001"); cm_Set32(&c, 44, 300); });
  add("79 name unterminated", cmdt_CHR_SET_WAYPOINTS, [](cm_Command& c) { Fill(&c, 16, 24, 'n'); });
  // sp_5002 is on a path walk, so its state cannot be the reason for refusal. The count of 256 is
  // itself allowed, which leaves the index as the fault; the cases below likewise spoil one of the
  // two numbers.
  add("79 index 256", cmdt_CHR_SET_WAYPOINTS, [](cm_Command& c) { Put(&c, 16, "sp_5002"); cm_Set32(&c, 40, 256); cm_Set32(&c, 44, 256); });
  add("79 index negative", cmdt_CHR_SET_WAYPOINTS, [](cm_Command& c) { Put(&c, 16, "sp_5002"); cm_Set32(&c, 40, -1); cm_Set32(&c, 44, 4); });
  add("79 count 257", cmdt_CHR_SET_WAYPOINTS, [](cm_Command& c) { Put(&c, 16, "sp_5002"); cm_Set32(&c, 44, 257); });
  add("79 count negative", cmdt_CHR_SET_WAYPOINTS, [](cm_Command& c) { Put(&c, 16, "sp_5002"); cm_Set32(&c, 44, -1); });
  // Not limited to the players' build, because the host carries out type 87 on its own model and
  // so checks the id's kind itself.
  add("87 a building's id", cmdt_FREE_CHR, [&](cm_Command& c) { cm_Set32(&c, 16, geb_id); });
  for (Case& k : cases) {
    Calls().clear();
    // Refusal codes differ between types, so any non-zero result counts. The record is passed as
    // mutable because executors may write resolved ids back into it.
    EXPECT_NE(Peer(&k.c), 0) << k.what;
    EXPECT_TRUE(Calls().empty()) << k.what << ": " << (Calls().empty() ? "" : Calls()[0]);
  }
  EXPECT_EQ(gm_Spieler[1].character, kChr);
}

// The waypoint bounds' edges: the last index and a full buffer pass.
TEST_F(ChrCmdTest, WaypointsAtTheBufferEdgePass) {
  cm_Command c = Rec(cmdt_CHR_SET_WAYPOINTS);
  Put(&c, 16, "sp_5002");
  cm_Set32(&c, 40, 255);
  cm_Set32(&c, 44, 256);
  EXPECT_EQ(Peer(&c), 0);
#ifndef ZARNE_HOST
  ASSERT_EQ(Calls().size(), 1u);
  // The four cell bytes were never set and arrive as the record's zeros.
  EXPECT_EQ(Calls()[0], "wp 9 255 256 0,0,0,0");
#endif
}

TEST_F(ChrCmdTest, FreeingAFigureClearsThePersonsLink) {
  cm_Command c = Rec(cmdt_FREE_CHR);
  EXPECT_EQ(Peer(&c), 0);
  // The link has to go in both builds; a handle left here would name a deleted figure.
  EXPECT_EQ(gm_Spieler[1].character, 0u);
#ifndef ZARNE_HOST
  EXPECT_EQ(Calls(), std::vector<std::string>{"delete 7"});
#else
  EXPECT_TRUE(Calls().empty());  // the host has the person only
#endif
  // No person has this id, unlike kNoChrId, who exists without a figure.
  cm_Command gone = Rec(cmdt_FREE_CHR, 4242);
  EXPECT_NE(Peer(&gone), 0);
}

#ifdef ZARNE_HOST
// The host relays the others once their payload holds, asking nothing of characters.
TEST_F(ChrCmdTest, HostRelaysSoundCharacterCommands) {
  // Type 87 is missing because the host executes it. Most types hold with zeroed fields; 78 and 79
  // get a name and 62 a model, as an empty model is refused.
  for (uint8_t t : {46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 62, 77, 78, 79}) {
    cm_Command c = Rec(t);
    if (t == cmdt_KAMPF_MOVE || t == cmdt_CHR_SET_WAYPOINTS) Put(&c, 16, "sp_5002");
    if (t == cmdt_CHR_SET_MODEL) Put(&c, 20, "mann_A");
    EXPECT_EQ(Peer(&c), 0) << int(t);
  }
  EXPECT_TRUE(Calls().empty());
}
#else

TEST_F(ChrCmdTest, WalkToACellQueuesAWalkAndAMissingFigureIsNoFailure) {
  const cm_StatusEntry s = Own(cm_RequestChrWalkToPos(kPersonId, 12, 34, 2));
  EXPECT_EQ(s.Status, 2);  // the requesters read no success status
  EXPECT_EQ(Calls(), std::vector<std::string>{"walk 7 45 12 34 2 f0 0"});
  Calls().clear();
  // The person exists but has no figure here. The executor answers 0 and starts nothing, whereas
  // the fade, stop and animation requests below keep status 2 in that case.
  cm_Command c = Rec(cmdt_CHR_WALK_TO_POS, kNoChrId);
  EXPECT_EQ(Peer(&c), 0);
  EXPECT_TRUE(Calls().empty());
}

// A combat move walks directly on its sender (sending its waypoints, following
// the target) and on the path of received waypoints elsewhere.
TEST_F(ChrCmdTest, CombatMoveWalksDirectlyOnItsSenderAndByPathElsewhere) {
  // With a target the walk is logged with flags 10 and follows handle 9; without one it has flags
  // 2 and follows 0, so the 8 comes with the target.
  cm_StatusEntry s = Own(cm_RequestKampfMove("sp_5001", 20, 21, "sp_5002"));
  EXPECT_EQ(s.Status, 1);
  s = Own(cm_RequestKampfMove("sp_5001", 22, 23, nullptr));
  EXPECT_EQ(s.Status, 1);
  // The target field at 48 stays empty, so nobody is followed. The same command now gives action
  // 58 with flags 0 instead of 45.
  cm_Command peer = Rec(cmdt_KAMPF_MOVE);
  Put(&peer, 16, "sp_5001");
  cm_Set32(&peer, 40, 24);
  cm_Set32(&peer, 44, 25);
  EXPECT_EQ(Peer(&peer), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"walk 7 45 20 21 0 f10 9", "walk 7 45 22 23 0 f2 0",
                                               "walk 7 58 24 25 0 f0 0"}));
  cm_Command nobody = peer;
  Put(&nobody, 16, "sp_9");
  EXPECT_EQ(Peer(&nobody), 1);
}

TEST_F(ChrCmdTest, WaypointsOnlyForAPathWalk) {
  const uint8_t cells[4] = {1, 2, 3, 4};
  cm_StatusEntry s = Own(cm_RequestChrSetWaypoints("sp_5002", 6, 40, cells));
  EXPECT_EQ(s.Status, 1);
  EXPECT_EQ(Calls(), std::vector<std::string>{"wp 9 6 40 1,2,3,4"});
  Calls().clear();
  s = Own(cm_RequestChrSetWaypoints("sp_5001", 6, 40, cells));  // idle: no path walk
  EXPECT_EQ(s.Status, 2);
  // Action 45 is a direct walk, so walking alone is not enough to take waypoints. Result 2 means
  // the figure is in the wrong action, result 1 below that no figure has the name.
  Chars()[kChr].head_action = 45;
  cm_Command c = Rec(cmdt_CHR_SET_WAYPOINTS);
  Put(&c, 16, "sp_5001");
  EXPECT_EQ(Peer(&c), 2);
  Put(&c, 16, "sp_77");
  EXPECT_EQ(Peer(&c), 1);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ChrCmdTest, WalkToDummy) {
  // Universe 3 is busy: 3 and nothing queued.
  gm_Svc.init_GetGebaeudeUniverse = [](GebaeudeINST*) { return 3; };
  cm_Command c = Rec(cmdt_CHR_WALK_TO_DUMMY);
  cm_Set32(&c, 20, geb_->id);
  cm_Set32(&c, 24, -1);
  Put(&c, 28, "dummy_TISCH");
  EXPECT_EQ(Peer(&c), 3);
  EXPECT_TRUE(Calls().empty());
  // A building without a universe gives 2, distinct from the 3 for a busy one.
  gm_Svc.init_GetGebaeudeUniverse = [](GebaeudeINST*) { return -1; };
  EXPECT_EQ(Peer(&c), 2);
  gm_Svc.init_GetGebaeudeUniverse = [](GebaeudeINST*) { return 4; };
  EXPECT_EQ(Peer(&c), 0);
  // 104 is 100 + universe 4 + root 0 from the find_dummy fake. Standing up has to be queued ahead
  // of the walk.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"standup 7", "walkobj 7 104"}));
  Calls().clear();
  Put(&c, 28, "dummy_XYZ");
  // The dummy is looked up before anything is queued: on failure not even the standing up is
  // logged, so a seated figure stays as it was.
  EXPECT_EQ(Peer(&c), 4);
  EXPECT_TRUE(Calls().empty());
  // No building, no object, no dummy: a random dummy of the town.
  const cm_StatusEntry s = Own(cm_RequestChrWalkToDummy(kPersonId, -1, -1, ""));
  EXPECT_EQ(s.Status, 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"standup 7", "rnd 7 0"}));
}

TEST_F(ChrCmdTest, PersonCommandsQueueTheirActions) {
  EXPECT_EQ(Own(cm_RequestChrFade(kPersonId, 0)).Status, 2);
  EXPECT_EQ(Own(cm_RequestChrStop(kPersonId)).Status, 2);
  EXPECT_EQ(Own(cm_RequestChrSetPosition(kPersonId, 99, 1.0f, 2.0f, 3.0f)).Status, 2);
  EXPECT_EQ(Own(cm_RequestChrPlayAnim(kPersonId, "sitzend/aufstehen", 3)).Status, 2);
  // Stopping a script that is not running counts as done: status 1 without a call to the hook,
  // which is why the log has only "script 9".
  EXPECT_EQ(Own(cm_RequestStopChrScript(kPersonId)).Status, 1);   // no script runs
  EXPECT_EQ(Own(cm_RequestStopChrScript(kOtherId)).Status, 1);    // script 12
  EXPECT_EQ(Calls(), (std::vector<std::string>{"fade 7 0", "stop 7", "pos 7 1 2 3", "anim 7 sitzend/aufstehen 3",
                                               "script 9"}));
  // Without a character: refused, the status stays 2.
  Calls().clear();
  // The braces make all three requests before the first Own() runs a pass, so they can be executed
  // together.
  for (int slot : {cm_RequestChrFade(kNoChrId, 1), cm_RequestChrStop(kNoChrId), cm_RequestChrPlayAnim(kNoChrId, "a", 1)})
    EXPECT_EQ(Own(slot).Status, 2);
  EXPECT_TRUE(Calls().empty());
  // Bad arguments are refused at the request itself, with -1 and no ring slot, so Own() cannot be
  // used here. The name field has 24 bytes, 23 characters plus the terminator.
  EXPECT_EQ(cm_RequestChrPlayAnim(kPersonId, "../x", 1), -1);
  EXPECT_EQ(cm_RequestKampfMove("a_name_longer_than_23_chars", 1, 1, nullptr), -1);
}

TEST_F(ChrCmdTest, ModelAndCreationResults) {
  cm_StatusEntry s = Own(cm_RequestChrSetModel(kPersonId, "mann_reich_B"));
  EXPECT_EQ(s.Status, 2);
  // Status stays 2 although the model was set, so success has to be read from ResultKind and
  // Result.
  EXPECT_EQ(s.ResultKind, 1);
  EXPECT_EQ(uint32_t{s.Result}, 2u);  // slot 1 + 1
  s = Own(cm_RequestCreateChr(kPersonId, geb_->id, -1));
  // Kind 7 marks a character handle; that kChr is also 7 is chance.
  EXPECT_EQ(s.ResultKind, 7);
  EXPECT_EQ(uint32_t{s.Result}, kChr);
  // The hook is still called for this person and returns 0, so ResultKind stays 0 while the
  // "create 5003" line appears in the log.
  s = Own(cm_RequestCreateChr(kNoChrId, geb_->id, -1));
  EXPECT_EQ(s.Status, 2);
  EXPECT_EQ(s.ResultKind, 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"model 7 mann_reich_B", "create 5001 " + std::to_string(geb_->id) + " -1",
                                               "create 5003 " + std::to_string(geb_->id) + " -1"}));
}

TEST_F(ChrCmdTest, MoveToTheTownAndIntoABuildingWithoutRooms) {
  cm_Command c = Rec(cmdt_CHR_MOVE_TO_UNIVERSE);
  cm_Set32(&c, 20, -1);
  cm_Set32(&c, 24, -1);
  Put(&c, 28, "dummy_TUER");
  EXPECT_EQ(Peer(&c), 0);
  // Building and room -1 mean the town, universe 0. The figure is hidden before the move and shown
  // again after it.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"fade 7 0", "move 7 0 -1 -1 dummy_TUER", "fade 7 1"}));
  Calls().clear();
  cm_Set32(&c, 20, 424242);
  // The building is checked before the fade-out, so a refused move does not leave the figure
  // invisible.
  EXPECT_EQ(Peer(&c), 2);  // no such building
  EXPECT_TRUE(Calls().empty());
}

// Without a building, type 53 goes to the first building of prototype 68;
// the town set-up makes them, here type 10 does. A prototype-69 building
// made first is passed over.
TEST_F(ChrCmdTest, GotoBuildingDefaultsToTheFirstBuildingOfPrototype68) {
  enum : int { kKirche = 68, kKapelle = 69 };
  gm_fixture::Geb(kKirche, 8, {0}, "Kirche");
  gm_fixture::Geb(kKapelle, 8, {0}, "Kapelle");
  const auto go = [](int32_t geb) { return Own(cm_RequestChrGotoBuilding(kPersonId, geb, -1, 0, "", "zur_kirche")); };
  EXPECT_EQ(go(-1).Status, 2);  // none stands yet: nothing queued
  EXPECT_TRUE(Calls().empty());
  GebaeudeINST* made[3] = {};
  // The order matters: made[0] is the prototype-69 building, made[1] the first of prototype 68 and
  // made[2] the second.
  for (int i = 0; i < 3; ++i) {
    const cm_StatusEntry s = Own(cm_RequestAllocObjekt(i == 0 ? kKapelle : kKirche, -1, 0, nullptr));
    ASSERT_EQ(s.Status, 1) << i;
    // Kind 2 says that Result holds a building id, which gm_Geb turns into a pointer.
    ASSERT_EQ(s.ResultKind, 2) << i;
    made[i] = gm_Geb(s.Result);
    ASSERT_NE(made[i], nullptr) << i;
  }
  const cm_StatusEntry s = go(-1);
  EXPECT_EQ(s.Status, 1);
  EXPECT_EQ(s.ResultKind, 7);
  EXPECT_EQ(uint32_t{s.Result}, kChr);
  // Into the first church, not the chapel or the second church.
  const auto into = [](const GebaeudeINST* g) {
    // Here the universe is passed as -1 and the building id names the destination. Unlike type 48,
    // no fades surround the move.
    return "move 7 -1 " + std::to_string(g->id) + " -1 dummy_TRANSPORTER";
  };
  EXPECT_EQ(Calls(), std::vector<std::string>{into(made[1])});
  // A building named by id is taken as it is.
  Calls().clear();
  EXPECT_EQ(go(made[2]->id).Status, 1);
  EXPECT_EQ(Calls(), std::vector<std::string>{into(made[2])});
}

TEST_F(ChrCmdTest, FreeingWithoutAFigureFails) {
  // A person without a figure is a failure here and logs no deletion, so the log below holds just
  // the second request.
  EXPECT_EQ(Own(cm_RequestFreeChr(kNoChrId)).Status, 2);
  EXPECT_EQ(Own(cm_RequestFreeChr(kOtherId)).Status, 1);
  EXPECT_EQ(gm_Spieler[2].character, 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"delete 9"});
}
#endif
