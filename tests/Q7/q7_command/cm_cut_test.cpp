// The activity, cutscene and combat commands over fakes of the activities,
// the cutscene queue and combat that keep their rules (1024 activities, a
// 96-entry queue, 16 participants without duplicates). A peer's hostile
// record is refused in both builds; the host's build binds the persons of a
// ready cutscene on its model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cm.h"
#include "cm_intern.h"
#include "gm_fixture.h"
#include "nt.h"

#ifdef ZARNE_HOST
// The host build compiles the same tests under another suite name. TEST_F expands its fixture
// argument before turning it into text, so the define renames both the class and the reported
// suite, and results of the two builds stay apart.
#define CutCmdTest CutCmdTestHost
#endif

namespace {

// Only tests outside the host build call it, hence maybe_unused: without the attribute the host
// build could warn about an unused function. Fields not set here are zero.
[[maybe_unused]] Spieler Fighter(int32_t id, int32_t health_mod, uint8_t life) {
  Spieler f{};
  f.id = id;
  f.gesundheit_mod = health_mod;
  f.vitalitaet = life;
  return f;
}

// SetUp puts these persons into slots 1 to 4 in this order, and slot 1 is the local player. Tests
// address a person by id in commands but by slot in gm_Spieler, so the two must be kept in step.
enum : int32_t { kHuman = 5001, kRemote = 5002, kNpc = 5003, kOther = 5004 };
// Fields of an information record: active, Valid, shown, the person, the text.
enum : int { kInfoActive = 0, kInfoValid = 8, kInfoShown = 12, kInfoPerson = 16, kInfoText = 20 };

// ---- fakes ------------------------------------------------------------------

struct Activity {
  std::vector<uint8_t> info;
  int32_t serial;
  std::string text;  // the text block as stored
  // Empty until a SET_HE lands, then the payload directly followed by the area. An offset into it
  // is the command record's offset less 16.
  std::vector<uint8_t> state;
};

// State behind the service functions that Install sets up. Handles of activities and cutscenes are
// the index plus one, so that 0 can mean none.
struct Fakes {
  std::vector<Activity> he;
  int32_t he_counter = 1;
  uint8_t queue[96][CM_CUTSCENE_BYTES];
  int32_t cut_counter = 1;
  // A handle into queue and not a cutscene id: 1 means queue[0], whatever id that record carries.
  gm_handle running = 0;
  uint8_t info[CM_CUT_PARTICIPANTS][CM_CUTINFO_BYTES];
  std::map<int32_t, Spieler> fighters;  // the fighters' copies
  std::map<int32_t, std::vector<uint8_t>> entries;  // per information record index: 16 entries of 44
  gm_Vec3 pos{0, 0, 0}, ang{0, 0, 0};
  // The log of effects in the order they happened. Tests compare the whole list, so an extra or
  // missing call fails as well as a wrong one.
  std::vector<std::string> calls;
  // 0 is a game played alone; the tests use 4 for a network game.
  uint8_t mode = 0;
};
// The service functions are plain function pointers, made from lambdas that cannot capture
// anything, so they reach the current test's fakes through this pointer. Install sets it and
// TearDown clears it.
Fakes* g = nullptr;

// Records are byte arrays with fields at any offset, odd ones included, so values are copied out
// rather than read through a cast pointer, which could be misaligned.
int32_t Get32(const uint8_t* p, int off) {
  int32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
void Set32(uint8_t* p, int off, int32_t v) { std::memcpy(p + off, &v, 4); }

// Must run after gm_Svc has been cleared and before any command is executed. It fills in only the
// services listed here; the others stay null unless a test sets them itself.
void Install(Fakes* f) {
  g = f;
  for (auto& r : f->queue) {
    std::memset(r, 0, sizeof r);
    // An id of -1 marks a free queue place. Zeroing alone would not do, because the allocator
    // looks for -1 and would find the queue full.
    Set32(r, CM_CUT_ID, -1);
  }
  std::memset(f->info, 0, sizeof f->info);
  // Otherwise a record would name person 0; -1 says that it belongs to nobody.
  for (int i = 0; i < CM_CUT_PARTICIPANTS; ++i) Set32(f->info[i], kInfoPerson, -1);
  gm_Svc.main_GetGameMode = [] { return g->mode; };
  // Copies the information and takes the next serial. The handle is the new size of the list,
  // which is the index plus one: the first activity gets handle 1, and the 1025th gets 0 for
  // failure.
  gm_Svc.he_AllocHandlung = [](const uint8_t* info) -> gm_handle {
    if (g->he.size() >= 1024) return 0;
    g->he.push_back({std::vector<uint8_t>(info, info + CM_HANDLUNG_INFO), g->he_counter++, {}, {}});
    return (gm_handle)g->he.size();
  };
  // Sets the serial the next activity will get: after a call with 4711 the next allocation carries
  // 4711 and the counter stands at 4712.
  gm_Svc.he_SetIdCounter = [](int32_t n) { g->he_counter = n; };
  gm_Svc.he_FindHandlungById = [](int32_t serial) -> gm_handle {
    for (size_t i = 0; i < g->he.size(); ++i)
      if (g->he[i].serial == serial) return (gm_handle)(i + 1);
    return 0;
  };
  gm_Svc.he_SetSetHE = [](gm_handle h, const uint8_t* payload, const uint8_t* area) {
    Activity& a = g->he[h - 1];
    // assign drops the state of an earlier call, so a second SET_HE replaces payload and area
    // instead of growing the vector.
    a.state.assign(payload, payload + CM_SETHE_BYTES);
    a.state.insert(a.state.end(), area, area + CM_HE_AREA);
    return 1;
  };
  // The length is given explicitly because a block can hold two texts with a terminator between
  // them; copying up to the first zero would lose the second.
  gm_Svc.he_SetMessageText = [](gm_handle h, const char* block, int n) { g->he[h - 1].text.assign(block, n); };
  // Takes the first free place, copies the whole record and then writes the counter over whatever
  // id the record brought. The counter itself is not advanced here, so any growth a test sees came
  // through cut_SetIdCounter.
  gm_Svc.cut_AllocCutscene = [](const uint8_t* rec) -> gm_handle {
    for (int i = 0; i < 96; ++i)
      if (Get32(g->queue[i], CM_CUT_ID) == -1) {
        std::memcpy(g->queue[i], rec, CM_CUTSCENE_BYTES);
        Set32(g->queue[i], CM_CUT_ID, g->cut_counter);
        return (gm_handle)(i + 1);
      }
    return 0;
  };
  // -1 is refused before the search, since it would match the first free place.
  gm_Svc.cut_GetCutscene = [](int32_t id) -> gm_handle {
    for (int i = 0; i < 96; ++i)
      if (id != -1 && Get32(g->queue[i], CM_CUT_ID) == id) return (gm_handle)(i + 1);
    return 0;
  };
  gm_Svc.cut_Record = [](gm_handle h) -> uint8_t* { return h >= 1 && h <= 96 ? g->queue[h - 1] : nullptr; };
  // An unknown id changes nothing. A freed place is zeroed and gets its -1 back, which makes it
  // available to the allocator again.
  gm_Svc.cut_FreeCutscene = [](int32_t id) {
    if (const gm_handle h = gm_Svc.cut_GetCutscene(id)) {
      std::memset(g->queue[h - 1], 0, CM_CUTSCENE_BYTES);
      Set32(g->queue[h - 1], CM_CUT_ID, -1);
    }
  };
  // Returns 0 for an unknown cutscene, a person already listed or a full list, and 1 once the
  // person is appended. With 16 listed, the seventeenth fails and the count stays at 16.
  gm_Svc.cut_AddParticipant = [](int32_t id, int32_t person) {
    const gm_handle h = gm_Svc.cut_GetCutscene(id);
    if (!h) return 0;
    uint8_t* r = g->queue[h - 1];
    const int n = r[CM_CUT_COUNT];
    for (int i = 0; i < n; ++i)
      if (Get32(r, CM_CUT_PERSONS + 4 * i) == person) return 0;
    if (n >= CM_CUT_PARTICIPANTS) return 0;
    Set32(r, CM_CUT_PERSONS + 4 * n, person);
    r[CM_CUT_COUNT] = (uint8_t)(n + 1);
    return 1;
  };
  // Removal writes -1 over the person and leaves the count alone, so the others keep their
  // positions and the hole is not used again by an add. It returns 1 even if the person was not
  // listed; only an unknown cutscene gives 0.
  gm_Svc.cut_RemoveParticipant = [](int32_t id, int32_t person) {
    const gm_handle h = gm_Svc.cut_GetCutscene(id);
    if (!h) return 0;
    uint8_t* r = g->queue[h - 1];
    for (int i = 0; i < r[CM_CUT_COUNT]; ++i)
      if (Get32(r, CM_CUT_PERSONS + 4 * i) == person) Set32(r, CM_CUT_PERSONS + 4 * i, -1);
    return 1;
  };
  gm_Svc.cut_GetIdCounter = [] { return g->cut_counter; };
  gm_Svc.cut_SetIdCounter = [](int32_t n) { g->cut_counter = n; };
  gm_Svc.cut_GetRunning = [] { return g->running; };
  gm_Svc.cut_GetCutInfo = [](int i) -> uint8_t* { return g->info[i]; };
  // Hands out a pointer into the map, so what an executor changes on a fighter is what the test
  // reads afterwards. Null means the person does not fight.
  gm_Svc.cmb_GetKaempfer = [](int32_t id) -> Spieler* {
    const auto it = g->fighters.find(id);
    return it == g->fighters.end() ? nullptr : &it->second;
  };
  // Entries live inside the information record from byte 20 on (16 of them).
  gm_Svc.cmb_FindOrAddKaempfer = [](uint8_t* info, int32_t person) -> uint8_t* {
    // All 16 entries are searched before a free one is used, so a person's existing entry wins
    // over a free one in front of it. An id of 0 (never used) or -1 (released) counts as free.
    // With no match and no free entry the result is null.
    uint8_t* free_entry = nullptr;
    for (int i = 0; i < 16; ++i) {
      uint8_t* e = info + 20 + CM_FIGHTER_BYTES * i;
      if (Get32(e, 0) == person) return e;
      if (!free_entry && Get32(e, 0) <= 0) free_entry = e;
    }
    if (free_entry) {
      // Clears what the previous holder left, so a new entry starts with nothing but its person.
      std::memset(free_entry, 0, CM_FIGHTER_BYTES);
      Set32(free_entry, 0, person);
    }
    return free_entry;
  };
  // Only logs: the fake takes no health away, so a lower gesundheit_mod after a hit is the
  // executor's own work.
  gm_Svc.cmb_ShowSchaden = [](Spieler* f, int32_t d, int) {
    g->calls.push_back("schaden " + std::to_string(f->id) + " " + std::to_string(d));
  };
  // All seven orders share one function. Its log line holds the fighter, the id inside the entry
  // and the target's hit points, which shows what was handed over but not which order it was.
  for (int o = 0; o < 7; ++o)
    gm_Svc.cmb_ExOrder[o] = [](Spieler* f, const uint8_t* e, int32_t hp) {
      g->calls.push_back("order " + std::to_string(f->id) + " e" + std::to_string(Get32(e, 0)) + " t" +
                         std::to_string(hp));
    };
  gm_Svc.cmb_GetPlacement = [](const Spieler*, gm_Vec3* p, gm_Vec3* a) {
    *p = g->pos;
    *a = g->ang;
    return 1;
  };
  gm_Svc.cmb_SetPlacement = [](Spieler*, const gm_Vec3* p, const gm_Vec3* a) {
    g->pos = *p;
    g->ang = *a;
    g->calls.push_back("moved");
  };
  // A missing building is logged as -1, so a test can tell it from a real id.
  gm_Svc.sv_ChangePlayerHE = [](GebaeudeINST* geb, int value, int slot, void*) {
    g->calls.push_back("he " + std::to_string(geb ? geb->id : -1) + " " + std::to_string(value) + " " +
                       std::to_string(slot));
  };
}

class CutCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The net and command globals outlive a test, so each one sets them back to no connection and
    // no hooks.
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    m_init(64);
    // Clears services an earlier test may have set. The combat checks and cmb_ExHit are such
    // cases: left over, they would change how the combat commands act here.
    gm_Svc = gm_Services{};
    // Both prototype files are written at full table size before gm_Open looks for them in the
    // working directory.
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;
    Install(&fakes_);
    // v524 holds the id of the cutscene a person is in, and -1 means none. All four start out
    // unbound.
    gm_fixture::Person(1, 6, kHuman)->v524 = -1;
    gm_fixture::Person(2, 7, kRemote)->v524 = -1;
    gm_fixture::Person(3, 2, kNpc)->v524 = -1;
    gm_fixture::Person(4, 1, kOther)->v524 = -1;
    gm_LocalPlayerSlot = 1;
    gm_fixture::Geb(1, 8, {0}, "Werkstatt");
    // The building's id is real but is no person's, which makes it the wrong kind of id for the
    // refusal tests. It also serves as a workplace.
    geb_ = gm_AllocGebaeude(1, 1);
    ASSERT_NE(geb_, nullptr);
    cm_Open();
  }
  void TearDown() override {
    gm_Close();
    // Clears the services before g becomes null, so no fake is left installed that would follow a
    // null pointer.
    gm_Svc = gm_Services{};
    m_shutdown();
    g = nullptr;
  }
  // Runs the executor on a record with attached data; own gives it a status entry.
  int Run(cm_Command* c, const std::vector<uint8_t>& data = {}, bool own = false) {
    // Skipped for empty data, where data() may be null. Bytes of an earlier call can then remain
    // in the buffer, but the length of 0 set next says that none belong to this record.
    if (!data.empty()) std::memcpy(cm_RecvData, data.data(), data.size());
    cm_RecvDataLength = (int)data.size();
    // Renewed before each run, so a test reads only what this executor wrote.
    status_ = cm_StatusEntry{2, 0, -1, 0};
    // The type picks the executor without a range check, so a record needs a valid Type. A null
    // status entry stands for a command that came from a peer, a real one for this machine's own
    // request; some executors act differently on the two.
    return cm_CommandTable[c->Type].ex(c, own ? &status_ : nullptr);
  }
  Fakes fakes_;
  GebaeudeINST* geb_ = nullptr;
  cm_StatusEntry status_{};
};

// Payload begins at byte 16 of the record, so a is the first field (Data + 0) and b the second
// (Data + 4). Clearing everything first makes fields a test does not name zero.
cm_Command Rec(uint8_t type, int32_t a = 0, int32_t b = 0) {
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = type;
  c.RequIndex = -1;
  cm_Set32(&c, 16, a);
  cm_Set32(&c, 20, b);
  return c;
}

[[maybe_unused]] std::vector<uint8_t> Cutscene(int type, std::initializer_list<int32_t> persons, uint8_t flags = 0) {
  std::vector<uint8_t> r(CM_CUTSCENE_BYTES, 0);
  r[CM_CUT_TYPE] = (uint8_t)type;
  r[CM_CUT_FLAGS] = flags;
  Set32(r.data(), CM_CUT_MASTER, kHuman);
  int n = 0;
  // Places not in use must hold -1, since 0 could be read as an id. The listed persons are then
  // written from the front, and the count covers just those.
  for (int i = 0; i < CM_CUT_PARTICIPANTS; ++i) Set32(r.data(), CM_CUT_PERSONS + 4 * i, -1);
  for (int32_t p : persons) Set32(r.data(), CM_CUT_PERSONS + 4 * n++, p);
  r[CM_CUT_COUNT] = (uint8_t)n;
  return r;
}

// The id is at byte 16 and the 16 persons follow from byte 20, four bytes each. The loop sets all
// of them to -1 before the given ones go in, so a short list leaves no zeros behind.
cm_Command Ready(int32_t id, std::initializer_list<int32_t> persons) {
  cm_Command c = Rec(cmdt_CUTSCENE_READY, id, -1);
  for (int i = 0; i < CM_CUT_PARTICIPANTS; ++i) cm_Set32(&c, 20 + 4 * i, -1);
  int i = 0;
  for (int32_t p : persons) cm_Set32(&c, 20 + 4 * i++, p);
  return c;
}

[[maybe_unused]] std::vector<uint8_t> Info(int type, int32_t owner, uint8_t flags, uint8_t msgflags = 0) {
  std::vector<uint8_t> r(CM_HANDLUNG_INFO, 0);
  r[CM_HI_TYPE] = (uint8_t)type;
  Set32(r.data(), CM_HI_PERSON, owner);
  r[CM_HI_FLAGS] = flags;
  r[CM_HI_MSGFLAGS] = msgflags;
  return r;
}

// Builds the packed action: order at byte 20, position from 21, angles from 37, hit points at 49,
// the fighter's entry from 53 and the target's hit points at 93. The floats lie at odd offsets and
// need the setters. The fixed 33 comes back as t33 in the log.
cm_Command Aktion(int32_t cut, int order, int32_t fighter, gm_Vec3 pos, gm_Vec3 ang, int32_t hp) {
  cm_Command c = Rec(cmdt_KAMPF_AKTION, cut);
  cm_Set8(&c, 20, (uint8_t)order);
  cm_SetF(&c, 21, pos.x);
  cm_SetF(&c, 25, pos.y);
  cm_SetF(&c, 29, pos.z);
  cm_SetF(&c, 37, ang.x);
  cm_SetF(&c, 41, ang.y);
  cm_SetF(&c, 45, ang.z);
  cm_Set32(&c, 49, hp);
  cm_Set32(&c, 53, fighter);
  cm_Set32(&c, 93, 33);
  return c;
}

}  // namespace

// A peer's hostile record changes nothing in either build.
TEST_F(CutCmdTest, PeersHostileRecordsAreRefused) {
  // The label names the command's number and what is wrong with it. Orders run from 1 to 7, so 0
  // and 8 are the values just outside.
  struct Case {
    const char* what;
    cm_Command c;
  };
  const int32_t geb = geb_->id;
  std::vector<Case> cases = {
      {"41 a building as participant", Rec(cmdt_ADD_CUTSCENE_MEMBER, 1, geb)},
      {"95 a building as master", Rec(cmdt_SET_CUTSCENE_MASTER, 1, geb)},
      {"71 a building's id", Rec(cmdt_CHANGE_PLAYER_HE, geb, 3)},
      {"82 a building as fighter", Rec(cmdt_KAMPF_HIT, geb, 3)},
      {"80 a building as participant", Rec(cmdt_KAMPF_SET_FIGHTER, geb, kHuman)},
      {"85 order 0", Aktion(1, 0, kHuman, {}, {}, 10)},
      {"85 order 8", Aktion(1, 8, kHuman, {}, {}, 10)},
      {"85 position NaN", Aktion(1, 2, kHuman, {std::nanf(""), 0, 0}, {}, 10)},
      {"85 a building as fighter", Aktion(1, 1, geb, {}, {}, 10)},
      {"89 a building listed", Ready(1, {kHuman, geb})},
  };
  // Run gets no status entry, so each record is handled as a peer's.
  for (Case& k : cases) {
    EXPECT_NE(Run(&k.c), 0) << k.what;
  }
  EXPECT_TRUE(fakes_.calls.empty());
  // The READY record lists a valid human ahead of the building. If persons were bound while the
  // list was still being checked, he would be left in cutscene 1.
  EXPECT_EQ(gm_Spieler[1].v524, -1);
}

// The host binds a ready cutscene's persons on its model and refuses one
// whose human is in another cutscene; freeing it lets them go.
TEST_F(CutCmdTest, ReadyBindsThePersonsOnEveryModel) {
  gm_Spieler[2].v524 = 9;  // the remote human is in cutscene 9
  // The person who blocks stands second, so the first shows whether all are checked before any is
  // bound. The check function has to give the same answer as the executor.
  cm_Command busy = Ready(4, {kHuman, kRemote});
  EXPECT_NE(Run(&busy), 0);
  EXPECT_NE(cm_ChkCutsceneReady(&busy), 0);
  EXPECT_EQ(gm_Spieler[1].v524, -1);  // nobody bound

  gm_Spieler[3].v524 = 9;  // a computer player elsewhere does not block
  // The remote human is already in cutscene 9, which does not block a READY for that same
  // cutscene. 777 is nobody's id and is passed over. The fake queue holds no cutscene 9 either, so
  // binding rests on the record alone.
  cm_Command ok = Ready(9, {kHuman, kRemote, kNpc, 777});
  EXPECT_EQ(cm_ChkCutsceneReady(&ok), 0);
  EXPECT_EQ(Run(&ok), 0);
  for (int slot : {1, 2, 3}) EXPECT_EQ(gm_Spieler[slot].v524, 9) << slot;
  EXPECT_EQ(gm_Spieler[4].v524, -1);

  // -1 means no cutscene in v524, so it cannot serve as the id of a ready one.
  cm_Command none = Ready(-1, {kOther});
  EXPECT_NE(Run(&none), 0);
  EXPECT_EQ(gm_Spieler[4].v524, -1);

#ifdef ZARNE_HOST
  // Freeing releases everyone whose v524 is 9, the computer player included.
  cm_Command free_it = Rec(cmdt_FREE_CUTSCENE, 9);
  EXPECT_EQ(Run(&free_it), 0);
  for (int slot : {1, 2, 3}) EXPECT_EQ(gm_Spieler[slot].v524, -1) << slot;
#endif
}

#ifndef ZARNE_HOST

// Type 17 carries one text, or two with message flag 0x10. Each must end within the sent bytes,
// and only the bytes up to the last terminator are kept: of the 8 in "Hallo", zero, "xy" the first
// 6 are stored. The explicit string lengths keep the embedded zeros.
TEST_F(CutCmdTest, MessageBoxTextsEndInsideTheirData) {
  struct Case {
    const char* what;
    int type;
    uint8_t msgflags;
    std::string extra;  // bytes behind the record, terminators included
    bool made;
    std::string block;
  } cases[] = {
      {"one text", 17, 0, std::string("Hallo\0", 6), true, std::string("Hallo\0", 6)},
      {"one text, bytes behind it", 17, 0, std::string("Hallo\0xy", 8), true, std::string("Hallo\0", 6)},
      {"two texts", 17, 0x10, std::string("Hallo\0stimme\0", 13), true, std::string("Hallo\0stimme\0", 13)},
      {"empty first text, two", 17, 0x10, std::string("\0v\0", 3), true, std::string("\0v\0", 3)},
      {"unterminated text", 17, 0, "Hallo", false, ""},
      {"no text at all", 17, 0, "", false, ""},
      {"second text unterminated", 17, 0x10, std::string("Hallo\0stimme", 12), false, ""},
      {"second text missing", 17, 0x10, std::string("Hallo\0", 6), false, ""},
      {"other type with extra bytes", 3, 0, std::string("x\0", 2), false, ""},
  };
  for (const Case& k : cases) {
    fakes_.he.clear();
    const std::vector<uint8_t> info = Info(k.type, kHuman, 0, k.msgflags);
    const int slot = k.extra.empty() ? cm_RequestAllocHE(info.data())
                                     : cm_RequestAllocHEData(info.data(), k.extra.data(), (int)k.extra.size());
    ASSERT_GE(slot, 0) << k.what;
    cm_CommandPass();
    // Status 1 means the request was carried out, 2 that it was refused.
    EXPECT_EQ(cm_GetRequestStatus(slot), k.made ? 1 : 2) << k.what;
    ASSERT_EQ(fakes_.he.size(), k.made ? 1u : 0u) << k.what;
    if (k.made) {
      EXPECT_EQ(fakes_.he[0].text, k.block) << k.what;
      EXPECT_EQ(cm_GetRequestResultKind(slot), 4) << k.what;
    }
  }
  // A record cut short is refused as well.
  cm_Command c = Rec(cmdt_ALLOC_HE);
  EXPECT_NE(Run(&c, std::vector<uint8_t>(100, 0), true), 0);
  EXPECT_TRUE(fakes_.he.empty());
}

// In a network game, flag 1 ties an activity to its owner: a human's is made only on his own
// machine, a computer player's only at the requester. Without it every machine makes one. Flag 2
// stays at the requester and turns into 4 at a peer, so 0x03 is stored there as 0x05. Played
// alone, none of this applies and the flags stay as sent.
TEST_F(CutCmdTest, OwnerBoundActivitiesFollowTheFlagRules) {
  struct Case {
    const char* what;
    uint8_t mode;
    uint8_t flags;
    int32_t owner;
    bool requester;
    bool made;
    uint8_t stored;
  } cases[] = {
      {"remote human's, requester", 4, 0x01, kRemote, true, false, 0},
      {"remote human's, peer", 4, 0x01, kRemote, false, false, 0},
      {"local human's, peer: flag 2 becomes 4", 4, 0x03, kHuman, false, true, 0x05},
      {"local human's, requester", 4, 0x03, kHuman, true, true, 0x03},
      {"computer's, requester keeps flag 2", 4, 0x03, kNpc, true, true, 0x03},
      {"computer's, peer", 4, 0x03, kNpc, false, false, 0},
      {"owner missing", 4, 0x01, 999, true, false, 0},
      {"unbound, peer: flag 2 becomes 4", 4, 0x02, kNpc, false, true, 0x04},
      {"unbound, requester", 4, 0x02, kNpc, true, true, 0x02},
      {"alone, remote human's", 0, 0x03, kRemote, false, true, 0x03},
  };
  for (const Case& k : cases) {
    fakes_.he.clear();
    fakes_.mode = k.mode;
    // Reset for each case, so that serial 1 in the game alone shows the local counter was used and
    // not the 4711 in the command.
    fakes_.he_counter = 1;
    cm_Command c = Rec(cmdt_ALLOC_HE, 4711);
    // An activity that is not made has to show as a nonzero result too, not only as an empty list.
    EXPECT_EQ(Run(&c, Info(3, k.owner, k.flags), k.requester) == 0, k.made) << k.what;
    ASSERT_EQ(fakes_.he.size(), k.made ? 1u : 0u) << k.what;
    if (!k.made) continue;
    EXPECT_EQ(fakes_.he[0].info[CM_HI_FLAGS], k.stored) << k.what;
    // A network game's activity takes the host's serial.
    EXPECT_EQ(fakes_.he[0].serial, k.mode ? 4711 : 1) << k.what;
  }
}

TEST_F(CutCmdTest, SetHEFindsTheActivityBySerial) {
  // Mode is 0 here, so the activity gets serial 1 from the fake's counter, which is the serial the
  // commands below look for.
  cm_Command a = Rec(cmdt_ALLOC_HE);
  ASSERT_EQ(Run(&a, Info(3, kHuman, 0)), 0);
  cm_Command c = Rec(cmdt_SET_HE, 1);
  cm_Set8(&c, 62, 255);
  std::memcpy(c.Data + 47, "HE_TEST", 8);
  // One byte less than the area of 160 refuses the whole command, and the payload is not stored
  // either.
  EXPECT_NE(Run(&c, std::vector<uint8_t>(159, 7), true), 0);  // area cut short
  EXPECT_TRUE(fakes_.he[0].state.empty());
  EXPECT_EQ(Run(&c, std::vector<uint8_t>(160, 7), true), 0);
  ASSERT_EQ(fakes_.he[0].state.size(), (size_t)(CM_SETHE_BYTES + CM_HE_AREA));
  EXPECT_EQ(fakes_.he[0].state[62 - 16], 255);
  EXPECT_EQ(fakes_.he[0].state.back(), 7);
  EXPECT_EQ(status_.Status, 1);
  EXPECT_EQ(status_.ResultKind, 4);
  // The request carries payload and area as they stand.
  uint8_t payload[CM_SETHE_BYTES] = {1, 0, 0, 0};
  payload[62 - 16] = 3;
  const std::vector<uint8_t> area(CM_HE_AREA, 9);
  const int slot = cm_RequestSetHE(payload, area.data());
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(slot), 1);
  EXPECT_EQ(fakes_.he[0].state[62 - 16], 3);
  EXPECT_EQ(fakes_.he[0].state.back(), 9);
  // The same record is sent again with a serial nobody has. The refusal still reports kind 4, but
  // with status 2.
  cm_Set32(&c, 16, 2);  // no such serial
  EXPECT_NE(Run(&c, std::vector<uint8_t>(160, 7), true), 0);
  EXPECT_EQ(status_.ResultKind, 4);
  EXPECT_EQ(status_.Status, 2);
}

TEST_F(CutCmdTest, ChangePlayerHeGivesTheWorkplace) {
  // The command names only the person; the building comes from this workplace handle. The expected
  // log line is the building's id, the value 12 and the person's slot 3.
  gm_Spieler[3].arbeitsplatz = gm_GebHandle(geb_);
  cm_Command c = Rec(cmdt_CHANGE_PLAYER_HE, kNpc, 12);
  EXPECT_EQ(Run(&c, {}, true), 0);
  cm_Command gone = Rec(cmdt_CHANGE_PLAYER_HE, 999, 12);
  EXPECT_NE(Run(&gone), 0);
  EXPECT_EQ(fakes_.calls, (std::vector<std::string>{"he " + std::to_string(geb_->id) + " 12 3"}));
}

// Flag 0x80 is set on every cutscene of a network game. Alone, a type 5 cutscene whose first
// person is not the local player loses it (0x81 becomes 0x01); in the other cases it stays as
// sent.
TEST_F(CutCmdTest, PlayFlagAndSeedByTheKindOfGame) {
  struct Case {
    const char* what;
    uint8_t mode;
    int type;
    int32_t first;
    uint8_t flags;
    uint8_t stored;
  } cases[] = {
      {"network game sets it", 4, 1, kNpc, 0x00, 0x80},
      {"alone, execution of another", 0, 5, kNpc, 0x81, 0x01},
      {"alone, execution of the local player", 0, 5, kHuman, 0x80, 0x80},
      {"alone, other types as sent", 0, 1, kNpc, 0x80, 0x80},
  };
  for (const Case& k : cases) {
    fakes_.mode = k.mode;
    cm_Command c = Rec(cmdt_ADD_CUTSCENE, 40, 123456);
    ASSERT_EQ(Run(&c, Cutscene(k.type, {k.first}, k.flags), true), 0) << k.what;
    ASSERT_EQ(status_.ResultKind, 9);
    // Result is a handle, hence the minus one. The cases do not free their cutscenes, so each sits
    // in a different place of the queue.
    const uint8_t* r = fakes_.queue[status_.Result - 1];
    EXPECT_EQ(r[CM_CUT_FLAGS], k.stored) << k.what;
    EXPECT_EQ(Get32(r, CM_CUT_MASTER), kHuman) << k.what;
    // The seed is the payload's, alone this machine's clock written into it.
    EXPECT_EQ(Get32(r, CM_CUT_SEED), cm_Get32(&c, 20)) << k.what;
    if (k.mode) {
      EXPECT_EQ(Get32(r, CM_CUT_SEED), 123456);
      EXPECT_EQ(Get32(r, CM_CUT_ID), 40);
    }
  }
}

// The counter starts at 1, so 96 adds use ids 1 to 96 and leave it at 97. The add that finds no
// room is refused and still uses up a number, giving 98.
TEST_F(CutCmdTest, CounterGrowsAlsoWithAFullQueue) {
  for (int i = 0; i < 96; ++i) {
    ASSERT_GE(cm_RequestAddCutscene(Cutscene(1, {kHuman}).data()), 0);
    cm_CommandPass();
  }
  EXPECT_EQ(fakes_.cut_counter, 97);
  EXPECT_EQ(Get32(fakes_.queue[95], CM_CUT_ID), 96);
  const int slot = cm_RequestAddCutscene(Cutscene(1, {kHuman}).data());
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(slot), 2);
  EXPECT_EQ(fakes_.cut_counter, 98);
  // Type 40 fails the same way and leaves the counter.
  const int alloc = cm_RequestAllocCutscene(Cutscene(1, {kHuman}).data());
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(alloc), 2);
  EXPECT_EQ(fakes_.cut_counter, 98);
}

TEST_F(CutCmdTest, ParticipantsAtMostSixteenWithoutDuplicates) {
  cm_Command add = Rec(cmdt_ALLOC_CUTSCENE);
  ASSERT_EQ(Run(&add, Cutscene(1, {}), true), 0);
  const int32_t id = Get32(fakes_.queue[0], CM_CUT_ID);
  std::vector<int> slots;
  for (int i = 0; i < 17; ++i) {
    // Ids from 6000 on belong to no person in the fixture and are accepted all the same.
    slots.push_back(cm_RequestAddCutsceneMember(id, 6000 + i));
    cm_CommandPass();
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(cm_GetRequestStatus(slots[i]), 1) << i;
  EXPECT_EQ(cm_GetRequestStatus(slots[16]), 2);
  const int dup = cm_RequestAddCutsceneMember(id, 6000);
  const int other = cm_RequestAddCutsceneMember(id + 1, kHuman);  // no such cutscene
  const int removed = cm_RequestRemoveCutsceneMember(id, 6003);
  const int master = cm_RequestSetCutsceneMaster(id, kNpc);
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(dup), 2);
  EXPECT_EQ(cm_GetRequestStatus(other), 2);
  EXPECT_EQ(cm_GetRequestStatus(removed), 1);
  EXPECT_EQ(cm_GetRequestStatus(master), 1);
  EXPECT_EQ(fakes_.queue[0][CM_CUT_COUNT], 16);
  // Byte 12 of the list is the fourth place (4 * 3), where 6003 stood. The removal left -1 there,
  // and the count above is still 16.
  EXPECT_EQ(Get32(fakes_.queue[0], CM_CUT_PERSONS + 12), -1);
  EXPECT_EQ(Get32(fakes_.queue[0], CM_CUT_MASTER), kNpc);
}

TEST_F(CutCmdTest, ReadyAndFreeKeepTheCurrentCutscene) {
  cm_Command add = Rec(cmdt_ALLOC_CUTSCENE);
  ASSERT_EQ(Run(&add, Cutscene(1, {kHuman, kNpc}), true), 0);
  const int32_t id = Get32(fakes_.queue[0], CM_CUT_ID);
  const int32_t persons[16] = {kHuman, kNpc, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  const int ready = cm_RequestCutsceneReady(id, persons);
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(ready), 1);
  EXPECT_EQ(Get32(fakes_.queue[0], CM_CUT_READY), 1);
  EXPECT_EQ(gm_Spieler[1].v524, id);
  const int freed = cm_RequestFreeCutscene(id);
  // Both requests are made before the pass and run in order: the first frees the cutscene, and the
  // second no longer finds it.
  const int again = cm_RequestFreeCutscene(id);
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(freed), 1);
  EXPECT_EQ(cm_GetRequestStatus(again), 2);
  EXPECT_EQ(gm_Spieler[1].v524, -1);
  EXPECT_EQ(gm_Spieler[3].v524, -1);
  EXPECT_EQ(Get32(fakes_.queue[0], CM_CUT_ID), -1);
}

// A fixture with cutscene 7 running: the local human (information record 0)
// and the computer player (record 1) in it, both fighting.
class CutRunningTest : public CutCmdTest {
 protected:
  void SetUp() override {
    // The base must come first: it installs the fakes, which empties the queue and the information
    // records filled below.
    CutCmdTest::SetUp();
    std::vector<uint8_t> r = Cutscene(3, {kHuman, kNpc});
    Set32(r.data(), CM_CUT_ID, 7);
    std::memcpy(fakes_.queue[0], r.data(), r.size());
    fakes_.running = 1;
    Set32(fakes_.info[0], kInfoPerson, kHuman);
    Set32(fakes_.info[1], kInfoPerson, kNpc);
    Set32(fakes_.info[0], kInfoActive, 1);
    Set32(fakes_.info[1], kInfoActive, 1);
    // Only the local player is bound. His v524 decides whether this machine takes part in cutscene
    // 7, and tests change it to put him elsewhere.
    gm_Spieler[1].v524 = 7;
    fakes_.fighters[kHuman] = Fighter(kHuman, 50, 1);
    fakes_.fighters[kNpc] = Fighter(kNpc, 0, 0);  // down
  }
  // Fighter at byte 0, state at 4, target at 16, the rest zero. State 2 is an attack in these
  // tests.
  static std::vector<uint8_t> Entry(int32_t fighter, uint8_t state, int32_t target) {
    std::vector<uint8_t> e(CM_FIGHTER_BYTES, 0);
    Set32(e.data(), 0, fighter);
    e[4] = state;
    Set32(e.data(), 16, target);
    return e;
  }
  // The n-th entry of an information record, at the same offset of 20 that the fake
  // cmb_FindOrAddKaempfer uses; the two must agree.
  uint8_t* Stored(int info, int n = 0) { return fakes_.info[info] + 20 + CM_FIGHTER_BYTES * n; }
};

TEST_F(CutRunningTest, FighterEntriesOnlyOnAMachineInTheCutscene) {
  const std::vector<uint8_t> e = Entry(kNpc, 2, kHuman);
  gm_Spieler[1].v524 = 8;  // the local player is in another cutscene
  cm_Command set = Rec(cmdt_KAMPF_SET_FIGHTER, kNpc);
  std::memcpy(set.Data + 4, e.data(), e.size());
  // The entry begins at byte 20 of the record, and the cutscene it belongs to stands behind it at
  // 64.
  cm_Set32(&set, 64, 7);
  cm_Command update = set;
  update.Type = cmdt_KAMPF_UPDATE_FIGHTER;
  EXPECT_NE(Run(&set), 0);
  EXPECT_NE(Run(&update), 0);
  EXPECT_EQ(Get32(Stored(1), 0), 0);

  gm_Spieler[1].v524 = 7;
  EXPECT_EQ(Run(&set, {}, true), 0);
  EXPECT_EQ(std::memcmp(Stored(1), e.data(), e.size()), 0);
  EXPECT_EQ(status_.ResultKind, 8);

  // Updates take the entry only while state and (attacks) target agree.
  struct Case {
    const char* what;
    uint8_t state;
    int32_t target;
    int32_t marker;
    bool taken;
  } cases[] = {
      {"same attack", 2, kHuman, 11, true},
      {"attack on another", 2, kOther, 12, false},
      {"other state", 1, kHuman, 13, false},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> u = Entry(kNpc, k.state, k.target);
    // The marker shows whether the entry was replaced. Each case has its own value, so one left by
    // an earlier case cannot pass for a new one. An update that does not fit still returns 0; it
    // is just not applied.
    Set32(u.data(), 36, k.marker);
    cm_Command upd = Rec(cmdt_KAMPF_UPDATE_FIGHTER, kNpc);
    std::memcpy(upd.Data + 4, u.data(), u.size());
    cm_Set32(&upd, 64, 7);
    EXPECT_EQ(Run(&upd), 0) << k.what;
    EXPECT_EQ(Get32(Stored(1), 36) == k.marker, k.taken) << k.what;
  }
  // State 0 ends the order: the entry is free.
  const std::vector<uint8_t> end = Entry(kNpc, 0, 0);
  std::memcpy(set.Data + 4, end.data(), end.size());
  EXPECT_EQ(Run(&set), 0);
  EXPECT_EQ(Get32(Stored(1), 0), -1);
  // A request stamps the local player's cutscene.
  const int slot = cm_RequestKampfSetFighter(kHuman, Entry(kHuman, 1, 0).data());
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(slot), 1);
  EXPECT_EQ(Get32(Stored(0), 0), kHuman);
}

TEST_F(CutRunningTest, CutInfoReplacesTheRunningCutscenesRecord) {
  std::vector<uint8_t> info(CM_CUTINFO_BYTES, 5);
  Set32(info.data(), kInfoPerson, kNpc);
  // Information for another cutscene succeeds without writing anything, while a person with no
  // record in the running one is an error (status 2).
  const int other = cm_RequestSendCutInfo(kNpc, 6, info.data());  // not the running cutscene
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(other), 1);
  EXPECT_EQ(fakes_.info[1][100], 0);
  const int slot = cm_RequestSendCutInfo(kNpc, 7, info.data());
  const int none = cm_RequestSendCutInfo(kOther, 7, info.data());
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(slot), 1);
  EXPECT_EQ(cm_GetRequestStatus(none), 2);
  EXPECT_EQ(fakes_.info[1][100], 5);
  EXPECT_EQ(Get32(fakes_.info[1], 12), 0);
  cm_Command cut = Rec(cmdt_SEND_CUT_INFO, kNpc, 7);
  EXPECT_NE(Run(&cut, std::vector<uint8_t>(859, 1)), 0);
  EXPECT_EQ(fakes_.info[1][100], 5);
}

// A decision lands once, in the first open record of its person; the
// record keeps its own state fields and the text ends inside its field.
TEST_F(CutRunningTest, CutInfoFillsTheFirstOpenRecordOnce) {
  Set32(fakes_.info[2], kInfoPerson, kRemote);  // inactive: never takes one
  Set32(fakes_.info[3], kInfoPerson, kRemote);
  Set32(fakes_.info[3], kInfoActive, 1);
  Set32(fakes_.info[4], kInfoPerson, kRemote);
  Set32(fakes_.info[4], kInfoActive, 1);
  // The sent block claims to be inactive and not valid, and for kRemote it names another person.
  // The stored fields can be right only if they are kept or set on arrival. The fill byte leaves
  // the text without an end.
  auto sent = [](int32_t person, uint8_t fill) {
    std::vector<uint8_t> r(CM_CUTINFO_BYTES, fill);  // no terminator in the text
    Set32(r.data(), kInfoActive, 0);
    Set32(r.data(), kInfoPerson, person == kRemote ? kOther : person);
    Set32(r.data(), kInfoValid, 0);
    return r;
  };
  struct Case {
    const char* what;
    int32_t person;
    uint8_t fill;
    int slot;  // the record that took it, -1 none
  } cases[] = {
      {"first copy", kNpc, 'a', 1},
      {"second copy changes nothing", kNpc, 'b', -1},
      {"a person in two records: the first open one", kRemote, 'c', 3},
      {"... then the next", kRemote, 'd', 4},
      {"... then none", kRemote, 'e', -1},
  };
  for (const Case& k : cases) {
    // A snapshot before each case lets every record but the expected one be compared in full, so a
    // write to the wrong place is noticed.
    uint8_t before[CM_CUT_PARTICIPANTS][CM_CUTINFO_BYTES];
    std::memcpy(before, fakes_.info, sizeof before);
    cm_Command c = Rec(cmdt_SEND_CUT_INFO, k.person, 7);
    EXPECT_EQ(Run(&c, sent(k.person, k.fill), true), 0) << k.what;
    for (int i = 0; i < CM_CUT_PARTICIPANTS; ++i) {
      if (i != k.slot) {
        EXPECT_EQ(std::memcmp(before[i], fakes_.info[i], CM_CUTINFO_BYTES), 0) << k.what << " record " << i;
        continue;
      }
      const uint8_t* r = fakes_.info[i];
      EXPECT_EQ(Get32(r, kInfoActive), 1) << k.what;
      EXPECT_EQ(Get32(r, kInfoPerson), k.person) << k.what;
      // Valid becomes 1 on arrival and closes the record. That is why the second copy finds
      // nothing open and the person's next decision goes to record 4.
      EXPECT_EQ(Get32(r, kInfoValid), 1) << k.what;
      EXPECT_EQ(Get32(r, kInfoShown), 0) << k.what;
      EXPECT_EQ(r[kInfoText], k.fill) << k.what;
      // The text field is 128 bytes long: its last byte becomes the terminator, and the byte after
      // it must still hold what was sent.
      EXPECT_EQ(r[kInfoText + 127], 0) << k.what << ": the text is cut";
      EXPECT_EQ(r[kInfoText + 128], k.fill) << k.what;
      EXPECT_EQ(r[CM_CUTINFO_BYTES - 1], k.fill) << k.what;
    }
  }
  // A person in no record fails, and nothing changes.
  uint8_t before[CM_CUT_PARTICIPANTS][CM_CUTINFO_BYTES];
  std::memcpy(before, fakes_.info, sizeof before);
  cm_Command none = Rec(cmdt_SEND_CUT_INFO, kOther, 7);
  EXPECT_NE(Run(&none, sent(kOther, 'x'), true), 0);
  EXPECT_EQ(std::memcmp(before, fakes_.info, sizeof before), 0);
}

TEST_F(CutRunningTest, HitSubtractsAndSetsTheState) {
  const int slot = cm_RequestKampfHit(kHuman, 12, 4);
  const int none = cm_RequestKampfHit(kOther, 12, 4);
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(slot), 1);
  EXPECT_EQ(cm_GetRequestStatus(none), 2);
  // 50 less the 12 of damage. The state of 4 goes into vitalitaet as sent.
  EXPECT_EQ(fakes_.fighters[kHuman].gesundheit_mod, 38);
  EXPECT_EQ(+fakes_.fighters[kHuman].vitalitaet, 4);
  EXPECT_EQ(fakes_.calls, (std::vector<std::string>{"schaden 5001 12"}));
}

// The tolerance is 8 on each axis and includes 8 itself: (8, -8, 8) is nearly 14 away in a
// straight line and still stays, while 8.5 on one axis moves. Position and angles are measured
// alike, and one axis beyond the limit is enough. Of the orders, 2, 3 and 6 sync.
TEST_F(CutRunningTest, OrdersSyncTheFighterBeyondTheTolerance) {
  struct Case {
    const char* what;
    int order;
    int32_t fighter;
    gm_Vec3 pos, ang;
    bool moved;
    bool run;
  } cases[] = {
      {"attack 8.0 off stays", 2, kHuman, {8.0f, -8.0f, 8.0f}, {0, 0, 8.0f}, false, true},
      {"attack 8.5 off moves", 2, kHuman, {8.5f, 0, 0}, {0, 0, 0}, true, true},
      {"flag, angle off moves", 3, kHuman, {0, 0, 0}, {0, -9.0f, 0}, true, true},
      {"stop 9 off moves", 6, kHuman, {0, 0, 9.0f}, {0, 0, 0}, true, true},
      {"cheer never syncs", 1, kHuman, {50, 0, 0}, {0, 0, 0}, false, true},
      {"a fighter down picks nothing up", 4, kNpc, {50, 0, 0}, {0, 0, 0}, false, false},
      {"a fighter down still selects", 7, kNpc, {50, 0, 0}, {0, 0, 0}, false, true},
      {"a leader who does not fight gives up", 7, kRemote, {0, 0, 0}, {0, 0, 0}, false, true},
  };
  for (const Case& k : cases) {
    fakes_.calls.clear();
    fakes_.pos = fakes_.ang = gm_Vec3{0, 0, 0};
    fakes_.fighters[kHuman].gesundheit_mod = 50;
    cm_Command c = Aktion(7, k.order, k.fighter, k.pos, k.ang, 44);
    EXPECT_EQ(Run(&c, {}, true), 0) << k.what;
    std::vector<std::string> want;
    if (k.moved) want.push_back("moved");
    if (k.run) want.push_back("order " + std::to_string(k.fighter) + " e" + std::to_string(k.fighter) + " t33");
    EXPECT_EQ(fakes_.calls, want) << k.what;
    // These orders take over the sent hit points even when the fighter is not moved, so the first
    // case ends at 44 without a "moved" entry.
    const bool synced = k.order == 2 || k.order == 3 || k.order == 6;
    if (k.fighter == kHuman) {
      EXPECT_EQ(fakes_.fighters[kHuman].gesundheit_mod, synced ? 44 : 50) << k.what;
    }
  }
  cm_Command other = Aktion(6, 1, kHuman, {}, {}, 44);  // not the running cutscene
  EXPECT_NE(Run(&other), 0);
  cm_Command stranger = Aktion(7, 6, kRemote, {}, {}, 44);  // only a give-up needs no fighter
  EXPECT_NE(Run(&stranger), 0);
  const float p[3] = {1, 2, 3};
  // Order 8 is turned down when requested: -1 means that no slot was taken and nothing will be
  // sent.
  EXPECT_EQ(cm_RequestKampfAktion(7, 8, p, 0, p, 1, Entry(kHuman, 2, 0).data(), 0), -1);
  // A requested attack carries position, angles, hit points and the target's.
  fakes_.calls.clear();
  // Only the position is out of tolerance, the angle of 1 is not. Position and angles are still
  // set together, as the check on ang.y shows.
  const float far[3] = {20, 0, 0}, ang[3] = {0, 1, 0};
  const int slot = cm_RequestKampfAktion(7, 2, far, 0, ang, 30, Entry(kHuman, 2, kNpc).data(), 21);
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(slot), 1);
  EXPECT_EQ(fakes_.calls, (std::vector<std::string>{"moved", "order 5001 e5001 t21"}));
  EXPECT_EQ(fakes_.pos.x, 20.0f);
  EXPECT_EQ(fakes_.ang.y, 1.0f);
  EXPECT_EQ(fakes_.fighters[kHuman].gesundheit_mod, 30);
}

// Combat's peer checks see each command's payload as sent; a refusal leaves
// entries, fighters and actions untouched, a pass lets the command act.
TEST_F(CutRunningTest, CombatChecksSeeThePayloadAndRefusalsChangeNothing) {
  struct Seen {
    std::string what;
    bool refuse = false;
  };
  // Static, because the checks below are lambdas without captures and cannot reach an ordinary
  // local. It outlives the test, so it is reset before use.
  static Seen seen;
  seen = Seen{};
  // A check returns null to let the command pass and a text to refuse it. Each one notes its
  // arguments first, so the test can compare them in both cases.
  gm_Svc.cmb_CheckBefehl = [](int32_t participant, const uint8_t* e) -> const char* {
    seen.what = "befehl " + std::to_string(participant) + " " + std::to_string(Get32(e, 0)) + " k" +
                std::to_string(e[4]);
    return seen.refuse ? "refused" : nullptr;
  };
  gm_Svc.cmb_CheckAktion = [](int32_t cut, int action, const float p[3], const float a[3], int32_t hp,
                              const uint8_t* e, int32_t thp) -> const char* {
    seen.what = "aktion " + std::to_string(cut) + " " + std::to_string(action) + " " + std::to_string((int)p[0]) +
                " " + std::to_string((int)a[1]) + " " + std::to_string(hp) + " " + std::to_string(Get32(e, 0)) +
                " " + std::to_string(thp);
    return seen.refuse ? "refused" : nullptr;
  };
  gm_Svc.cmb_CheckHit = [](int32_t id, int32_t damage, int32_t state) -> const char* {
    seen.what = "hit " + std::to_string(id) + " " + std::to_string(damage) + " " + std::to_string(state);
    return seen.refuse ? "refused" : nullptr;
  };
  const std::vector<uint8_t> e = Entry(kNpc, 2, kHuman);
  cm_Command set = Rec(cmdt_KAMPF_SET_FIGHTER, kNpc);
  std::memcpy(set.Data + 4, e.data(), e.size());
  cm_Set32(&set, 64, 7);
  cm_Command hit = Rec(cmdt_KAMPF_HIT, kHuman, 12);
  cm_Set32(&hit, 24, 3);
  cm_Command act = Aktion(7, 2, kHuman, {20, 0, 0}, {0, 1, 0}, 44);
  struct Case {
    cm_Command* c;
    const char* seen;
  } cases[] = {
      {&set, "befehl 5003 5003 k2"},
      {&hit, "hit 5001 12 3"},
      {&act, "aktion 7 2 20 1 44 5001 33"},
  };
  for (bool refuse : {true, false}) {
    for (const Case& k : cases) {
      seen = Seen{};
      seen.refuse = refuse;
      fakes_.calls.clear();
      fakes_.pos = fakes_.ang = gm_Vec3{0, 0, 0};
      fakes_.fighters[kHuman] = Fighter(kHuman, 50, 1);
      // Emptied for each case, since a SET_FIGHTER that passed would otherwise leave its entry
      // behind and make later cases look changed.
      std::memset(Stored(1), 0, CM_FIGHTER_BYTES);
      const int rc = Run(k.c, {}, true);
      EXPECT_EQ(seen.what, k.seen);
      EXPECT_EQ(rc != 0, refuse) << k.seen;
      EXPECT_EQ(status_.Status == 1, !refuse) << k.seen;
      // Each command leaves its mark elsewhere: SET_FIGHTER in the entry, a hit in health, state
      // and log, an action in log and hit points. Looking at all of them together serves every
      // case and also notices an effect in the wrong place.
      const bool changed = !fakes_.calls.empty() || fakes_.fighters[kHuman].gesundheit_mod != 50 ||
                           fakes_.fighters[kHuman].vitalitaet != 1 || Get32(Stored(1), 0) != 0;
      EXPECT_EQ(changed, !refuse) << k.seen;
    }
  }
  // Combat may play a hit out itself: the executor hands it over whole.
  static std::string played;
  // With this service set, the executor leaves health and display to it: the fighter stays at 50
  // and no "schaden" line is logged.
  gm_Svc.cmb_ExHit = [](Spieler* f, int32_t damage, int32_t state) {
    played = std::to_string(f->id) + " " + std::to_string(damage) + " " + std::to_string(state);
  };
  fakes_.calls.clear();
  fakes_.fighters[kHuman] = Fighter(kHuman, 50, 1);
  EXPECT_EQ(Run(&hit), 0);
  EXPECT_EQ(played, "5001 12 3");
  EXPECT_EQ(fakes_.fighters[kHuman].gesundheit_mod, 50);
  EXPECT_TRUE(fakes_.calls.empty());
}

#endif  // ZARNE_HOST
