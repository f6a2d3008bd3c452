// The cutscene queue over a small model in a game alone: the queue commands
// run through the command system, the scan starts, postpones and frees
// records, and the frame around main seeds it and binds and frees the
// persons. A test type records what its main saw.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cm.h"
#include "cm_fixture.h"
#include "cut_intern.h"
#include "cut_types.h"
#include "gm_fixture.h"
#include "main_state.h"
#include "nt.h"
#include "sv.h"

namespace {

// Person ids. SetUp creates a person for each of them except kGone, which stands for a participant
// that no longer exists.
enum : int32_t { kLocal = 5001, kRemote = 5002, kNpcA = 5003, kNpcB = 5004, kNpcC = 5005, kGone = 7777 };
enum : int { kLocalSlot = 1 };

// One entry per run of RecordMain, taken inside the running cutscene.
struct Played {
  int32_t id;
  int32_t seed;
  int invisible;
  int master;
};
std::vector<Played> g_played;
// Lines written by the observer hooks that a test installs, in the order the hooks fired. SetUp
// empties it together with g_played.
std::vector<std::string> g_seen;

// Reads the seed before it draws, so the entry holds the value main was started with and not one
// already moved on.
void RecordMain(uint8_t* rec) {
  g_played.push_back({cut_Get32(rec, CUT_ID), cut_getrandseed(), cut_Invisible(), cut_IsMaster()});
  cut_rnd(100);  // draws move the seed; the record keeps its own
}

// A start check that turns down each record given to it: 0 refuses the start.
int Refuse(uint8_t*) { return 0; }

// Builds a raw record for the queue. Persons fill the slots from 0 in list order and the rest stay
// -1. CUT_COUNT is the length of the list, so {kGone, -1} counts as 2 even though nobody is there.
// The list must not exceed CUT_PARTICIPANTS, as the slots are written unchecked.
std::vector<uint8_t> Record(int type, std::initializer_list<int32_t> persons, uint8_t flags = 0) {
  std::vector<uint8_t> r(CUT_BYTES, 0);
  r[CUT_TYPE] = static_cast<uint8_t>(type);
  r[CUT_FLAGS] = flags;
  cut_Set32(r.data(), CUT_MASTER, -1);
  cut_Set32(r.data(), CUT_PLACE, -1);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(r.data(), CUT_PERSONS + 4 * i, -1);
  int n = 0;
  for (int32_t p : persons) cut_Set32(r.data(), CUT_PERSONS + 4 * n++, p);
  r[CUT_COUNT] = static_cast<uint8_t>(n);
  return r;
}

GameTime At(int round, int hour, int minute) {
  GameTime t{};
  t.round = round;
  t.hour = static_cast<uint16_t>(hour);
  t.minute = minute;
  return t;
}

// Each test gets a new model with one local human, one remote human and three computer players.
// Records go in through Add, and ScanAt moves the clock and lets the queue act. What happened is
// read from g_played, g_seen and the records themselves.
class CutQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    m_init(64);
    gm_Svc = gm_Services{};
    // The two data files must exist before gm_Open, which is asserted to return 0.
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    cm_Open();
    // Kind 6 is the local human, 7 the remote human and 2 a computer player. The value -1 in v524
    // means bound to no cutscene; once a record is ready, the field holds its id.
    gm_fixture::Person(kLocalSlot, 6, kLocal)->v524 = -1;
    gm_fixture::Person(2, 7, kRemote)->v524 = -1;
    gm_fixture::Person(3, 2, kNpcA)->v524 = -1;
    gm_fixture::Person(4, 2, kNpcB)->v524 = -1;
    gm_fixture::Person(5, 2, kNpcC)->v524 = -1;
    gm_LocalPlayerSlot = kLocalSlot;
    gm_CurrentTime = At(3, 10, 0);
    cut_Init();
    cut_QueueHk = cut_QueueHooks{};
    // The hooks were just reset, so the wait has to be set again. It goes through the command
    // system like the requests of the tests.
    cut_QueueHk.wait_request = cm_WaitForRequest;
    cut_Observe = cut_Observer{};
    // Has to follow cut_Init, which enters cut_MainTest as the main of type 0 and would replace
    // the recorder.
    cut_RegisterType(0, RecordMain, nullptr, nullptr, nullptr, 0);
    g_played.clear();
    g_seen.clear();
  }
  // Takes the hooks away first, then closes the model before the memory set up by m_init is shut
  // down.
  void TearDown() override {
    cut_Observe = cut_Observer{};
    cut_QueueHk = cut_QueueHooks{};
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    main_GameMode = 0;
  }
  // Queues through the add command; the new record, null when refused.
  uint8_t* Add(const std::vector<uint8_t>& rec, GameTime start) {
    // Works on a copy because the start time is written into the record, and the callers go on
    // reading their own.
    std::vector<uint8_t> r = rec;
    cut_SetStart(r.data(), &start);
    const int request = cm_RequestAddCutscene(r.data());
    cm_WaitForRequest(request);
    // Status 1 means the command was carried out; a refused one ends with 2.
    if (cm_GetRequestStatus(request) != 1) return nullptr;
    // The add command leaves the counter one past the id it gave out, so the new record carries
    // the counter minus one. A direct cut_AllocCutscene differs: there the id equals the counter
    // afterwards.
    for (int i = 0; i < CUT_QUEUE_SIZE; ++i)
      if (uint8_t* q = cut_QueueSlot(i); q && cut_Get32(q, CUT_ID) == cut_GetCounter() - 1) return q;
    return nullptr;
  }
  // Scans with the clock at a time; the command passes that follow run.
  void ScanAt(GameTime now) {
    gm_CurrentTime = now;
    cut_UpdateQueue();
    // The scan changes much of the state by requesting commands. Without these passes a test would
    // look at records and bindings before those commands had run.
    for (int i = 0; i < 4; ++i) cm_CommandPass();
  }
};

// Gives -1 for a refused record, so a failed Add shows up as a failed comparison and not as a null
// access.
int32_t IdOf(const uint8_t* r) { return r ? cut_Get32(r, CUT_ID) : -1; }

// Records that the scan must leave alone, and those it starts.
TEST_F(CutQueueTest, TheScanStartsOnlyQueuedNonPersonRecords) {
  struct Case {
    const char* what;
    std::vector<uint8_t> rec;
    bool starts;
  };
  std::vector<Case> cases = {
      {"count 0", Record(0, {}), false},
      {"a person cutscene", Record(0, {kLocal}, CUTF_PERSON), false},
      {"already executed", Record(0, {kLocal}, CUTF_EXECUTED), false},
      {"the local player takes part", Record(0, {kLocal, kNpcA}), true},
  };
  for (Case& k : cases) {
    cut_ResetGameState();
    g_played.clear();
    uint8_t* r = Add(k.rec, At(3, 10, 30));
    ASSERT_NE(r, nullptr) << k.what;
    // Taken before the scan, since the record may be freed by it and r must then not be read.
    const int32_t id = IdOf(r);
    ScanAt(At(3, 11, 0));
    EXPECT_EQ(g_played.size(), k.starts ? 1u : 0u) << k.what;
    // A started record is freed after its run, and one with count 0 is freed without playing. The
    // person cutscene and the executed one stay in the queue.
    EXPECT_EQ(cut_GetCutscene(id) == nullptr, k.starts || k.rec[CUT_COUNT] == 0) << k.what;
  }
}

// Person cutscenes run only through the round processing, lowest id first,
// and only those of the person; every one is freed; the person's binding is
// written back by a command.
TEST_F(CutQueueTest, PersonCutscenesRunLowestIdFirst) {
  const int32_t a = IdOf(Add(Record(0, {kLocal}, CUTF_PERSON), At(3, 9, 0)));
  // This one belongs to kNpcA alone. It must not play for the local player, yet it is freed along
  // with the other two.
  const int32_t b = IdOf(Add(Record(0, {kNpcA}, CUTF_PERSON), At(3, 9, 0)));
  const int32_t c = IdOf(Add(Record(0, {kNpcB, kLocal}, CUTF_PERSON), At(3, 9, 0)));
  ASSERT_TRUE(a > 0 && b > a && c > b);
  // Three hours past the start, and the scan still leaves person cutscenes alone.
  ScanAt(At(3, 12, 0));
  EXPECT_TRUE(g_played.empty());
  // An arbitrary earlier binding. It has to be back after the command passes below, although two
  // cutscenes ran for this person in between.
  gm_Spieler[kLocalSlot].v524 = 42;
  EXPECT_EQ(cut_ExecPersonCutscenes(kLocalSlot), 1);
  ASSERT_EQ(g_played.size(), 2u);
  EXPECT_EQ(g_played[0].id, a);
  EXPECT_EQ(g_played[1].id, c);
  for (int32_t id : {a, b, c}) EXPECT_EQ(cut_GetCutscene(id), nullptr);
  for (int i = 0; i < 4; ++i) cm_CommandPass();
  EXPECT_EQ(gm_Spieler[kLocalSlot].v524, 42);
  // All three records are gone, so a second call finds nothing to run and returns 0.
  EXPECT_EQ(cut_ExecPersonCutscenes(kLocalSlot), 0);
}

// Alone, computer players only: with 0x02 it runs once, invisibly, with
// this machine as master; without it the record is freed at its start.
TEST_F(CutQueueTest, UnwatchedCutscenesRunInvisiblyElseAreFreed) {
  cut_Observe.start = [](const uint8_t* r, int visible) {
    g_seen.push_back("start " + std::to_string(cut_Get32(r, CUT_ID)) + " " + std::to_string(visible));
  };
  const int32_t shown = IdOf(Add(Record(0, {kNpcA, kNpcB}, CUTF_UNWATCHED), At(3, 10, 30)));
  // The same kind of cast without CUTF_UNWATCHED: at 10:31 it is freed and main never sees it.
  const int32_t plain = IdOf(Add(Record(0, {kNpcA, kNpcC}), At(3, 10, 30)));
  ASSERT_GT(plain, shown);
  ScanAt(At(3, 10, 0));  // before the start: nothing runs
  EXPECT_TRUE(g_played.empty());
  ScanAt(At(3, 10, 31));
  ASSERT_EQ(g_played.size(), 1u);
  EXPECT_EQ(g_played[0].id, shown);
  EXPECT_EQ(g_played[0].invisible, 1);
  EXPECT_EQ(g_played[0].master, 1);
  // Only the record that ran reaches the start hook, with visible 0. The freed one leaves no line.
  EXPECT_EQ(g_seen, std::vector<std::string>{"start " + std::to_string(shown) + " 0"});
  EXPECT_EQ(cut_GetCutscene(shown), nullptr);
  EXPECT_EQ(cut_GetCutscene(plain), nullptr);
  // A later scan must not play the record a second time.
  ScanAt(At(3, 11, 0));
  EXPECT_EQ(g_played.size(), 1u);
  // The ready command bound them, the master unbound them after the run.
  for (int slot : {3, 4, 5}) EXPECT_EQ(gm_Spieler[slot].v524, -1) << slot;
}

// A busy human postpones by 30 minutes, a master change by 5; past 21:00
// the start moves to the next morning.
TEST_F(CutQueueTest, BusyHumansAndMasterChangesPostpone) {
  struct Case {
    const char* what;
    std::vector<uint8_t> rec;
    GameTime start, now, expect;
    int32_t master;  // expected afterwards
  };
  // The new start is the old one plus the delay: 12:00 becomes 12:30 for a busy human and 12:05
  // for a master change. 21:40 plus 30 minutes is 22:10, which is past 21:00, so it becomes 7:10
  // of the next round with the minutes kept. In the last row kRemote becomes master as the first
  // human in the list.
  std::vector<Case> cases = {
      {"busy at 21:40", Record(0, {kLocal, kNpcA}, CUTF_NETWORK), At(3, 21, 40), At(3, 21, 0), At(4, 7, 10),
       kLocal},
      {"busy at 12:00", Record(0, {kLocal, kNpcA}, CUTF_NETWORK), At(3, 12, 0), At(3, 11, 30), At(3, 12, 30),
       kLocal},
      {"master change", Record(0, {kNpcA, kRemote}), At(3, 12, 0), At(3, 11, 30), At(3, 12, 5), kRemote},
  };
  for (Case& k : cases) {
    cut_ResetGameState();
    // The network flag also picks the rows with a busy player: a v524 of 99 ties the local player
    // to some other cutscene.
    gm_Spieler[kLocalSlot].v524 = k.rec[CUT_FLAGS] & CUTF_NETWORK ? 99 : -1;
    uint8_t* r = Add(k.rec, k.start);
    ASSERT_NE(r, nullptr) << k.what;
    ScanAt(k.now);
    GameTime t;
    cut_GetStart(r, &t);
    EXPECT_EQ(gm_CompareTime(&t, &k.expect), 0) << k.what << ": " << t.round << " " << t.hour << ":" << t.minute;
    EXPECT_EQ(cut_Get32(r, CUT_MASTER), k.master) << k.what;
    // A postponed record must not count as ready, or it could start with a participant who is
    // still busy.
    EXPECT_EQ(cut_Get32(r, CUT_READY), 0) << k.what;
    EXPECT_TRUE(g_played.empty()) << k.what;
  }
}

// A type whose start check refuses is freed on every machine by the free
// command; one that has nobody left is freed the same way.
TEST_F(CutQueueTest, RefusedAndEmptyCutscenesAreFreedByCommand) {
  int frees = 0;
  // The executor lambda captures nothing, so it reaches the local count through this static
  // pointer.
  static int* counter = nullptr;
  counter = &frees;
  cm_SetExecutor(cmdt_FREE_CUTSCENE, [](cm_Command* c, cm_StatusEntry* s) {
    ++*counter;
    return cm_ExFreeCutscene(c, s);
  });
  cut_RegisterType(1, RecordMain, nullptr, nullptr, Refuse, 0);
  const int32_t refused = IdOf(Add(Record(1, {kLocal, kNpcA}), At(3, 12, 0)));
  const int32_t empty = IdOf(Add(Record(0, {kGone}), At(3, 12, 0)));
  // Half an hour before the start. Both records are already freed while being made ready, not at
  // their start time.
  ScanAt(At(3, 11, 30));
  EXPECT_EQ(cut_GetCutscene(refused), nullptr);
  EXPECT_EQ(cut_GetCutscene(empty), nullptr);
  // Exactly one free command for each of the two records.
  EXPECT_EQ(frees, 2);
  EXPECT_TRUE(g_played.empty());
  // Puts the real executor back, as the lambda counts through a pointer to a local that ends with
  // this test.
  cm_SetExecutor(cmdt_FREE_CUTSCENE, cm_ExFreeCutscene);
}

// The types of later scenes refuse to start and say so in the log.
TEST_F(CutQueueTest, UnbuiltTypesRefuseToStart) {
  cm_fixture::LogFiles log;
  // Run again because SetUp put its recorder into type 0; the checks below need the table as
  // cut_Init fills it.
  cut_Init();
  // The types whose units are in the program play; the others refuse.
  for (int type = 1; type < CUT_TYPES; ++type) {
    if (cut_TypeTable[type].start != cut_NotBuilt) continue;
    std::vector<uint8_t> r = Record(type, {kLocal});
    // The call also writes the log line that the last check looks for, so the loop has to come
    // first.
    EXPECT_EQ(cut_TypeTable[type].start(r.data()), 0) << type;
    EXPECT_EQ(cut_TypeTable[type].main, nullptr) << type;
  }
  EXPECT_EQ(cut_TypeTable[3].mode, 1);
  EXPECT_EQ(cut_TypeTable[10].mode, 1);
  EXPECT_EQ(cut_TypeTable[0].main, cut_MainTest);
  EXPECT_EQ(cut_TypeTable[0].start, nullptr);
  EXPECT_EQ(cut_TypeTable[3].start, cut_NotBuilt);
  EXPECT_NE(log.Text().find("cutscene type 3"), std::string::npos);
}

TEST_F(CutQueueTest, CheckMasterElectsTheFirstHuman) {
  struct Case {
    const char* what;
    std::vector<uint8_t> rec;
    int32_t master;
    int result;
    int32_t after;
  };
  // The result is 1 when the master may stay and 0 otherwise. kNpcC exists but takes no part, so
  // kRemote replaces it, being ahead of kLocal in the list. With computer players only, kLocal
  // stays valid although it is no participant. With nobody left the result is 0 and the master is
  // unchanged.
  std::vector<Case> cases = {
      {"a valid master", Record(0, {kNpcA, kLocal}), kLocal, 1, kLocal},
      {"the first human taken", Record(0, {kNpcA, kRemote, kLocal}), kNpcC, 0, kRemote},
      {"a vanished master", Record(0, {kGone, kLocal}), kGone, 0, kLocal},
      {"computer players only", Record(0, {kNpcA, kNpcB}), kLocal, 1, kLocal},
      {"no existing participant", Record(0, {kGone, -1}), kLocal, 0, kLocal},
  };
  for (Case& k : cases) {
    cut_ResetGameState();
    std::vector<uint8_t> rec = k.rec;
    cut_Set32(rec.data(), CUT_MASTER, k.master);
    uint8_t* r = cut_AllocCutscene(rec.data());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(cut_CheckMaster(r), k.result) << k.what;
    EXPECT_EQ(cut_Get32(r, CUT_MASTER), k.after) << k.what;
  }
}

TEST_F(CutQueueTest, ParticipantsAreAddedOnceAndRemovedInPlace) {
  uint8_t* r = cut_AllocCutscene(Record(0, {kLocal}).data());
  ASSERT_NE(r, nullptr);
  const int32_t id = IdOf(r);
  EXPECT_EQ(cut_AddParticipant(id, kLocal), 0) << "duplicate";
  // The ids 9001 to 9015 belong to no person; adding checks for duplicates and room, not for
  // existence. With kLocal in slot 0 they fill slots 1 to 15.
  for (int i = 1; i < CUT_PARTICIPANTS; ++i) EXPECT_EQ(cut_AddParticipant(id, 9000 + i), 1) << i;
  EXPECT_EQ(r[CUT_COUNT], CUT_PARTICIPANTS);
  EXPECT_EQ(cut_AddParticipant(id, 9999), 0) << "a 17th";
  // Person 9003 sat in slot 3, which becomes -1 while the count stays 16. The others keep their
  // slots, and the next add still finds the record full.
  EXPECT_EQ(cut_RemoveParticipant(id, 9003), 1);
  EXPECT_EQ(cut_Participant(r, 3), -1);
  EXPECT_EQ(r[CUT_COUNT], CUT_PARTICIPANTS);
  EXPECT_EQ(cut_AddParticipant(id, 9003), 0) << "no slot is reused";
  EXPECT_EQ(cut_RemoveParticipant(id + 1, kLocal), 0) << "no such cutscene";
  EXPECT_EQ(cut_AddParticipant(id + 1, kLocal), 0);

  // While it runs, the removed person's decision record loses its person.
  static int32_t removed_at;
  cut_RegisterType(0,
                   [](uint8_t* rec) {
                     const int32_t cid = cut_Get32(rec, CUT_ID);
                     // Sets up the decision records of the participants, so that the lookup below
                     // has something to find.
                     cut_ResetCutInfo(rec);
                     removed_at = cut_GetCutInfo(kLocal) ? 1 : 0;
                     cut_RemoveParticipant(cid, kLocal);
                     removed_at += cut_GetCutInfo(kLocal) ? 10 : 0;
                     removed_at += cut_Get32(cut_CutInfo(0), CUTI_PERSON) == -1 ? 100 : 0;
                   },
                   nullptr, nullptr, nullptr, 0);
  removed_at = 0;
  cut_ExecCutscene(r);
  // The sum of the three probes: 1 for found before the removal, 0 for not found after it (10
  // would mean still found), and 100 for decision record 0 having lost its person.
  EXPECT_EQ(removed_at, 101);
}

// The 97th record does not fit: the add command fails and says so.
TEST_F(CutQueueTest, AFullQueueRefusesTheAddCommand) {
  cm_fixture::LogFiles log;
  std::vector<uint8_t> rec = Record(0, {kNpcA});
  for (int i = 0; i < CUT_QUEUE_SIZE; ++i) {
    const int request = cm_RequestAllocCutscene(rec.data());
    cm_WaitForRequest(request);
    ASSERT_EQ(cm_GetRequestStatus(request), 1) << i;
  }
  const int request = cm_RequestAllocCutscene(rec.data());
  cm_WaitForRequest(request);
  EXPECT_EQ(cm_GetRequestStatus(request), 2);
  EXPECT_NE(log.Text().find("cm_ExAllocCutscene(): Cutscene-Queue is full!"), std::string::npos);
  // The failed command changed nothing: there is still no free slot, and the ids run from 1
  // upwards in slot order.
  EXPECT_EQ(cut_GetFreeCutscene(), nullptr);
  for (int i = 0; i < CUT_QUEUE_SIZE; ++i) EXPECT_EQ(cut_Get32(cut_QueueSlot(i), CUT_ID), i + 1);
}

TEST_F(CutQueueTest, AllocRefusesOutOfRangeRecords) {
  struct Case {
    const char* what;
    int type;
    int count;
    bool ok;
  };
  // The values on both sides of the limits: type 11 and 16 persons pass, type 12 and 17 persons do
  // not.
  const Case cases[] = {
      {"type 11, 16 persons", 11, 16, true},
      {"type 12", 12, 1, false},
      {"type 255", 255, 1, false},
      {"17 persons", 0, 17, false},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> rec = Record(0, {});
    rec[CUT_TYPE] = static_cast<uint8_t>(k.type);
    // Set by hand over empty person slots, so the count alone decides and not who is entered.
    rec[CUT_COUNT] = static_cast<uint8_t>(k.count);
    uint8_t* r = cut_AllocCutscene(rec.data());
    EXPECT_EQ(r != nullptr, k.ok) << k.what;
    if (r) {
      // The test record carries 0 here, so the 8 is written by the allocation.
      EXPECT_EQ(r[CUT_SPARE], 8) << k.what;
      EXPECT_EQ(IdOf(r), cut_GetCounter()) << k.what;
    }
  }
  // The command fails for such a record too.
  std::vector<uint8_t> bad = Record(12, {kLocal});
  const int request = cm_RequestAddCutscene(bad.data());
  cm_WaitForRequest(request);
  EXPECT_EQ(cm_GetRequestStatus(request), 2);
}

// Main runs with the record's own seed, whatever was drawn before; the
// observer hears the record from its entry to its end.
TEST_F(CutQueueTest, MainRunsWithTheRecordsSeed) {
  cut_Observe.added = [](const uint8_t* r) { g_seen.push_back("add " + std::to_string(cut_Get32(r, CUT_ID))); };
  cut_Observe.ready = [](const uint8_t* r) { g_seen.push_back("ready " + std::to_string(cut_Get32(r, CUT_ID))); };
  cut_Observe.start = [](const uint8_t* r, int visible) {
    g_seen.push_back("start " + std::to_string(cut_Get32(r, CUT_ID)) + " " + std::to_string(visible));
  };
  cut_Observe.end = [](const uint8_t* r) { g_seen.push_back("end " + std::to_string(cut_Get32(r, CUT_ID))); };
  uint8_t* r = Add(Record(0, {kLocal, kNpcA}), At(3, 10, 30));
  ASSERT_NE(r, nullptr);
  const int32_t id = IdOf(r);
  const int32_t seed = cut_Get32(r, CUT_SEED);
  // Moves the generator to another seed, so the equality below can only come from the frame
  // seeding it anew before main.
  cut_randseed(seed + 12345);
  // At 9:45 the start is 45 minutes away. That is within the hour, so the record becomes ready and
  // binds its persons, but main has to wait.
  ScanAt(At(3, 9, 45));  // ready an hour before, not yet due
  EXPECT_EQ(cut_Get32(r, CUT_READY), 1);
  EXPECT_EQ(gm_Spieler[kLocalSlot].v524, id);
  EXPECT_TRUE(g_played.empty());
  ScanAt(At(3, 10, 31));
  ASSERT_EQ(g_played.size(), 1u);
  EXPECT_EQ(g_played[0].seed, seed);
  EXPECT_EQ(g_played[0].invisible, 0);
  const std::string n = std::to_string(id);
  // The visible flag is 1 here because the local player takes part.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"add " + n, "ready " + n, "start " + n + " 1", "end " + n}));
  EXPECT_EQ(gm_Spieler[kLocalSlot].v524, -1);
  EXPECT_EQ(cut_Running(), nullptr);
  // After the run the frame flags must be back at the plain ones, with nobody bound and no record
  // running.
  EXPECT_EQ(sv_Hooks.cutscene_flags, static_cast<uint32_t>(CUT_PLAIN_FLAGS));
}

TEST_F(CutQueueTest, TheAnnouncementIsAMessageActivity) {
  struct Made {
    std::vector<uint8_t> info;
    std::string text;
  };
  // Static because the service lambdas capture nothing.
  static std::vector<Made> made;
  made.clear();
  gm_Svc.he_AllocHandlung = [](const uint8_t* info) -> gm_handle {
    made.push_back({std::vector<uint8_t>(info, info + CM_HANDLUNG_INFO), {}});
    // The handle is the new size, so handles count from 1 and the text service finds its entry at
    // h - 1.
    return static_cast<gm_handle>(made.size());
  };
  // Takes the length from the call, which keeps the zero bytes between and after the texts.
  gm_Svc.he_SetMessageText = [](gm_handle h, const char* block, int n) { made[h - 1].text.assign(block, n); };
  gm_Svc.io_TextToString = [](char* out, int size, intptr_t text, int, const int32_t*) {
    std::snprintf(out, size, "text %d", static_cast<int>(text));
  };
  gm_fixture::Geb(1, 8, {0}, "Werkstatt");
  GebaeudeINST* geb = gm_AllocGebaeude(1, 1);
  ASSERT_NE(geb, nullptr);
  const ObjekteINST* room = gm_GetGebaeudeHauptraum(geb);
  struct Case {
    const char* what;
    int32_t place;
    uint8_t flags;
    intptr_t second;
    uint8_t msgflags;
    int32_t room;
    std::string text;
  };
  // Message flags start at 12. A jump adds 2 only when there is a place to go to, and a second
  // text adds 0x10. Each text is 7 characters plus its zero, so one gives 8 bytes and two give 16;
  // the lengths are spelled out because a plain literal would end at the first zero.
  const Case cases[] = {
      {"no place", -1, CUTF_JUMP, 0, 12, -1, std::string("text 40\0", 8)},
      {"a place without jump", geb->id, 0, 0, 12, room ? room->id : -1, std::string("text 40\0", 8)},
      {"a place to jump to", geb->id, CUTF_JUMP, 0, 14, room ? room->id : -1, std::string("text 40\0", 8)},
      {"a second text", -1, 0, 41, 12 | 0x10, -1, std::string("text 40\0text 41\0", 16)},
  };
  for (const Case& k : cases) {
    made.clear();
    std::vector<uint8_t> rec = Record(0, {kLocal});
    cut_Set32(rec.data(), CUT_PLACE, k.place);
    rec[CUT_FLAGS] = k.flags;
    uint8_t* r = cut_AllocCutscene(rec.data());
    ASSERT_NE(r, nullptr);
    gm_CurrentTime = At(3, 14, 25);
    cut_MessageBox(kLocal, r, 40, k.second);
    // The message box only requests the activity, which is created when the command passes run.
    for (int i = 0; i < 4; ++i) cm_CommandPass();
    ASSERT_EQ(made.size(), 1u) << k.what;
    const uint8_t* info = made[0].info.data();
    EXPECT_EQ(info[CM_HI_TYPE], 17) << k.what;
    EXPECT_EQ(cut_Get32(info, CM_HI_PERSON), kLocal) << k.what;
    EXPECT_EQ(info[CM_HI_FLAGS], 0x09) << k.what;
    // The minute of 14:25, which lies behind the round and the hour in the start time.
    EXPECT_EQ(cut_Get32(info, CM_HI_START + 6), 25) << k.what;
    EXPECT_EQ(info[CM_HI_MSGFLAGS], k.msgflags) << k.what;
    EXPECT_EQ(cut_Get32(info, 88 + 4), k.place) << k.what;
    // The main room of the building, or -1 without a place. It is filled in even when no jump is
    // offered.
    EXPECT_EQ(cut_Get32(info, 88 + 8), k.room) << k.what;
    EXPECT_EQ(cut_Get32(info, 88 + 12), IdOf(r)) << k.what;
    EXPECT_EQ(made[0].text, k.text) << k.what;
    cut_FreeCutscene(IdOf(r));
  }
}

// gm_Svc's entries reach the queue: lookups by id, records by handle, the
// running record and its decision records.
TEST_F(CutQueueTest, TheServicesReachTheQueue) {
  uint8_t* r = Add(Record(0, {kLocal}), At(3, 10, 30));
  ASSERT_NE(r, nullptr);
  const gm_handle h = gm_Svc.cut_GetCutscene(IdOf(r));
  // Handle 0 means no record, which is also what cut_GetRunning gives while nothing runs.
  ASSERT_NE(h, 0u);
  EXPECT_EQ(gm_Svc.cut_Record(h), r);
  EXPECT_EQ(gm_Svc.cut_GetRunning(), 0u);
  EXPECT_EQ(gm_Svc.cut_GetCutInfo(0), nullptr);
  static gm_handle running;
  static uint8_t* info0;
  // The running record and its decision records exist only during a run, so they are picked up
  // inside main and compared afterwards.
  cut_RegisterType(0,
                   [](uint8_t*) {
                     running = gm_Svc.cut_GetRunning();
                     info0 = gm_Svc.cut_GetCutInfo(0);
                   },
                   nullptr, nullptr, nullptr, 0);
  cut_ExecCutscene(r);
  EXPECT_EQ(running, h);
  EXPECT_EQ(info0, cut_CutInfo(0));
  // Indices just outside the queue on either side give null.
  EXPECT_EQ(cut_RawSlot(-1), nullptr);
  EXPECT_EQ(cut_RawSlot(CUT_QUEUE_SIZE), nullptr);
  EXPECT_EQ(cut_RawSlot(0), r);
}

}  // namespace
