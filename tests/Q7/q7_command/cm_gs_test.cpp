// Crime, evidence, law and tavern commands on the sample model, each
// requested and run through a command pass as its requester does; the crime
// and evidence tables behind fakes that keep their owners' rules. Built
// into the game's test program and into one over the host's build, which
// checks every record and runs the tavern commands on its model.
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cm_fixture.h"
#include "cm_intern.h"
#include "cm_model_snapshot.h"
#include "d3sm.h"
#include "gm.h"
#include "gm_services.h"
#include "ls_intern.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "sim.h"
#include "sim_intern.h"
#include "zt_paths.h"

#ifdef ZARNE_HOST
// The macro renames the fixture class, and with it the suite name in the reports, so results from
// the host build can be told apart from those of the game's test program.
#define GsCmdTest GsCmdTestHost
#endif

using namespace cm_fixture;

namespace {

// The first two are building kinds for gm_AllocGebaeude; the last two are object kinds looked up
// or created inside the tavern.
enum : int { kWirtshaus = 54, kKate = 1, kDarkCorner = 300, kTable = 301 };
// Sizes of the fake tables. The full-table tests fill them to the last row, so the lookups below
// and those tests have to use the same limits.
constexpr int kCrimes = 512, kEvidence = 2048;

// The activities' crime and evidence tables, spies and news, as fakes.
struct Gs {
  // Raw records as they travel in the command. The first four bytes hold the id, and an id of -1
  // marks the row free.
  uint8_t crimes[kCrimes][CM_STRAFTAT_BYTES];
  // Each row is owner, then crime id. An owner of -1 marks the row free.
  int32_t evidence[kEvidence][2];
  // Activities handed out by he_GetHandlungen. Whom an activity is aimed at is kept apart in
  // targets, keyed by its handle.
  std::vector<gm_HandlungRef> spies;
  std::map<gm_handle, int32_t> targets;
  std::vector<std::string> calls;  // news, missions, events, law and crime calls
  // Return values of the fakes for commands 35, 60 and 70, set by a test before it sends the
  // request. Success is 0 for ageing but 1 for binding and applying, which the defaults reflect.
  int age_result = 0, bind_result = 1, apply_result = 1;
  // Level range reported for every valid law, so levels 0 to 3 pass and -1 or 4 must be refused.
  int32_t law_min = 0, law_max = 3;
  Gs() {
    // Filling with 0xFF bytes makes every 32-bit field read as -1, so both tables start out
    // entirely free.
    std::memset(crimes, 0xFF, sizeof crimes);
    std::memset(evidence, 0xFF, sizeof evidence);
  }
  // Copies the id out instead of casting, because a row is a plain byte array with no alignment
  // promised for an int32_t.
  int32_t CrimeId(int slot) const {
    int32_t id;
    std::memcpy(&id, crimes[slot], 4);
    return id;
  }
  // Counts rows by crime id whoever owns them, so a duplicate entry for one owner shows up as a
  // count that is too high.
  int Holders(int32_t crime) const {
    int n = 0;
    for (const auto& e : evidence) n += e[1] == crime;
    return n;
  }
  bool Holds(int32_t owner, int32_t crime) const {
    for (const auto& e : evidence)
      if (e[0] == owner && e[1] == crime) return true;
    return false;
  }
};
// The fakes are lambdas without captures, so they reach the running test's tables through this
// pointer. Install sets it and TearDown clears it.
Gs* g_gs = nullptr;

// Overloads the fixture header's Note, which takes a command and a status entry and files into a
// different log. A single string argument selects this one.
void Note(const std::string& s) { g_gs->calls.push_back(s); }
std::string S(int32_t v) { return std::to_string(v); }

// Points the service table at the fakes. It has to run after gm_Svc is reset, since the reset
// would wipe these entries again.
void Install(Gs* gs) {
  g_gs = gs;
  // Gives the lowest free row, so crimes filed one after another land in rows 0, 1, 2 and so on,
  // which the tests rely on when they read CrimeId(0) and CrimeId(1). A full table gives -1.
  gm_Svc.gs_GetFreeStraftatSlot = [] {
    for (int i = 0; i < kCrimes; ++i)
      if (g_gs->CrimeId(i) == -1) return i;
    return -1;
  };
  // Hands out the row itself, not a copy, so whatever the executor writes through the pointer is
  // what the tests later inspect.
  gm_Svc.gs_GetStraftat = [](int slot) -> uint8_t* {
    return slot >= 0 && slot < kCrimes ? g_gs->crimes[slot] : nullptr;
  };
  gm_Svc.gs_AgeStraftat = [](int32_t id, int32_t force) {
    Note("age " + S(id) + " " + S(force));
    return g_gs->age_result;
  };
  gm_Svc.gs_SetProzessStraftaten = [](int32_t a, int32_t b, int32_t c, int32_t d) {
    Note("bind " + S(a) + " " + S(b) + " " + S(c) + " " + S(d));
    return g_gs->bind_result;
  };
  // Reads the payload as two 32-bit numbers, law and level, followed by one byte at offset 8.
  // Logging all three lets a test see that the fields arrived in the right places.
  gm_Svc.gs_ApplyGesetz = [](const uint8_t* p) {
    int32_t law, level;
    std::memcpy(&law, p, 4);
    std::memcpy(&level, p + 4, 4);
    Note("law " + S(law) + " " + S(level) + " " + S(p[8]));
    return g_gs->apply_result;
  };
  // Laws 0 to 25 exist. Returning 0 for others is what lets laws -1 and 26 be recognised as
  // unknown.
  gm_Svc.gs_GetGesetz = [](int law, int32_t* out9) {
    if (law < 0 || law > 25) return 0;
    for (int i = 0; i < 9; ++i) out9[i] = 0;
    out9[0] = law;  // id, then the range and the crime weight
    out9[1] = g_gs->law_min;
    out9[2] = g_gs->law_max;
    // The crime weight. Tests that sum the district values expect exactly this 2 after one crime.
    out9[3] = 2;
    return 1;
  };
  // Three outcomes share one return value: -2 when the owner already holds this crime, -1 when the
  // table is full, otherwise the first free row. The holding test comes first, so an existing
  // entry is reported as held even in a full table.
  gm_Svc.gs_FindBeweisSlot = [](int32_t owner, int32_t crime) {
    if (g_gs->Holds(owner, crime)) return -2;
    for (int i = 0; i < kEvidence; ++i)
      if (g_gs->evidence[i][0] == -1) return i;
    return -1;
  };
  gm_Svc.gs_GetBeweis = [](int i) -> int32_t* { return i >= 0 && i < kEvidence ? g_gs->evidence[i] : nullptr; };
  // Takes the first free row and does not look for duplicates; that is left to gs_FindBeweisSlot.
  // Returns 0 when no row is free.
  gm_Svc.gs_AddBeweis = [](int32_t crime, int32_t owner) {
    for (auto& e : g_gs->evidence)
      if (e[0] == -1) {
        e[0] = owner;
        e[1] = crime;
        return 1;
      }
    return 0;
  };
  // Filters by type and stops storing at max, keeping the order of the spies vector. That order
  // decides which spy is served first when evidence rows run short.
  gm_Svc.he_GetHandlungen = [](int type, gm_HandlungRef* out, int max) {
    int n = 0;
    for (const gm_HandlungRef& h : g_gs->spies)
      if (h.type == type && n < max) out[n++] = h;
    return n;
  };
  gm_Svc.he_GetHandlungZiel = [](gm_handle h) {
    auto it = g_gs->targets.find(h);
    return it == g_gs->targets.end() ? -1 : it->second;
  };
  gm_Svc.news_BeweisErhalten = [](int32_t spied, int32_t owner) { Note("evidence news " + S(spied) + " " + S(owner)); };
  gm_Svc.news_Stammtisch = [](int32_t buyer, int32_t owner, int32_t tavern, int32_t value) {
    Note("corner news " + S(buyer) + " " + S(owner) + " " + S(tavern) + " " + S(value));
  };
  gm_Svc.mis_CountMissionEvent = [](Spieler* p, int event) { Note("mission " + S(p->id) + " " + S(event)); };
  // Logs the command word as text along with all four seats at the moment of the call. A join that
  // raised the event before seating the person would therefore produce a different line.
  gm_Svc.he_ExecStammtisch = [](uint32_t word, GebaeudeINST* g, ObjekteINST* table, int32_t person) {
    // The seats as the event sees them.
    std::string seats;
    for (int i = 1; i <= 4; ++i) seats += " " + S(gm_KBInt(table->kind_block, i));
    // Unpacks the word from its highest byte down, so CM_WORD_JOIN reads "join" in the log.
    char w[5] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16), static_cast<char>(word >> 8),
                 static_cast<char>(word), 0};
    Note(std::string("event ") + w + " " + S(g->id) + " " + S(person) + seats);
  };
}

// Looks for an exact match anywhere in the log; position and repetition don't matter. Tests that
// care about those compare the log's size or its last entry.
bool Called(const std::string& what) {
  for (const std::string& c : g_gs->calls)
    if (c == what) return true;
  return false;
}

}  // namespace

// Builds a small model with a town, a local player and five guests, plus a tavern holding a dark
// corner and a regulars' table. Most tests send a request through Run and then read the seats,
// offers, fake tables or call log; others call an executor directly with a null status entry to
// play a machine that did not ask.
class GsCmdTest : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    // The base SetUp has just put recording executors over three command types. Copying the saved
    // table back brings in the real handlers, which are what these tests exercise.
    std::memcpy(cm_CommandTable, saved_, sizeof saved_);
    m_init(64);
    // The services are emptied before the model opens, and the fakes go in afterwards through
    // Install.
    gm_Svc = gm_Services{};
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    gm_LocalPlayerSlot = -1;
    // The first number is the round. The dark corner tests count from this round 5, in which the
    // corner is made.
    gm_CurrentTime = GameTime{5, 8, 0, 0};
    cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;
    // A known start for ids: a crime filed alone gets counter + 1, so the first one becomes 701.
    ls_GetLaws()->crime_counter = 700;
    ls_Global.crime_counter = 0;
    sim_InitStadt();
    // No town walk map: a drawn district keeps its default position.
    walk_map_ = sim_WalkMap;
    sim_WalkMap = nullptr;
    Install(&gs_);
    // Kind 10 serves as the town, 6 as the local human player and 4 as the guests, who fill slots
    // 2 to 6. Tests change a guest's kind where they need a human or a dead person.
    stadt_ = Person(0, 10);
    gm_Stadtspieler = stadt_;
    spieler_ = Person(1, 6);
    gm_LocalPlayerSlot = 1;
    for (int i = 0; i < 5; ++i) gast_[i] = Person(2 + i, 4);
    tavern_ = gm_AllocGebaeude(kWirtshaus, spieler_->slot);
    ASSERT_NE(tavern_, nullptr);
    tavern_->possessor = spieler_->slot;
    corner_ = gm_FindObjektTief(tavern_->inhalt, kDarkCorner);
    ASSERT_NE(corner_, nullptr);  // the Wirtshaus has one from the start
    // The table is added by hand, while the corner comes with the building. Its seats are read and
    // written through kind_block.
    table_ = gm_AllocObjekt(tavern_->id, kTable, 1);
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    g_gs = nullptr;
    sim_WalkMap = walk_map_;
    gm_Stadtspieler = nullptr;
    gm_LocalPlayerSlot = -1;
    // The model closes before the allocator shuts down, the reverse of SetUp, and the base class
    // puts the command table back last.
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    CmTest::TearDown();
  }

  // Takes the ring index returned by a cm_Request call, waits until that request is settled and
  // returns its status. Throughout these tests 1 means done and 2 means refused.
  static int Run(int index) {
    EXPECT_GE(index, 0);
    cm_WaitForRequest(index);
    return cm_GetRequestStatus(index);
  }
  // A crime of a law by a culprit against a victim at a place (-1 none).
  static std::vector<uint8_t> Crime(int law, int32_t culprit, int32_t victim, int32_t place) {
    std::vector<uint8_t> c(CM_STRAFTAT_BYTES);
    // Each byte gets a recognisable value that depends on its offset, so a test can tell whether
    // fields the request has no business changing arrive unaltered.
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(0x40 + i);  // the requester's bytes
    std::memcpy(&c[CM_ST_OPFER], &victim, 4);
    std::memcpy(&c[CM_ST_TAETER], &culprit, 4);
    // The law is a single byte in the record, so 255 is the largest value a malformed one can
    // carry.
    c[CM_ST_GESETZ] = static_cast<uint8_t>(law);
    std::memcpy(&c[CM_ST_ORT], &place, 4);
    return c;
  }
  // A record as the executor gets it, for runs without a status entry (a
  // machine that did not request it).
  static cm_Command Record(uint8_t type, std::initializer_list<int32_t> ints) {
    cm_Command c = cm_BlankCommand(type);
    int off = 16;
    for (int32_t v : ints) {
      cm_Set32(&c, off, v);
      off += 4;
    }
    return c;
  }
  // Registers an activity of type 24 owned by the person's slot and aimed at target. Handles have
  // to differ between spies, because a repeated one would overwrite the earlier target.
  void Spy(gm_handle h, const Spieler* owner, int32_t target) {
    gm_HandlungRef r{};
    r.handle = h;
    r.type = 24;
    r.slot = owner->slot;
    gs_.spies.push_back(r);
    gs_.targets[h] = target;
  }
  // Seats are numbered from 0 here but stored from integer 1 of the table's block, so Seat(0)
  // reads integer 1 and Seat(3) integer 4.
  int32_t Seat(int i) const { return gm_KBInt(table_->kind_block, 1 + i); }
  // The three offers sit in integers 1 to 3 of the corner's block, with -1 for an empty place.
  // Integer 4 belongs to the clearing rule.
  int32_t Offer(int i) const { return gm_KBInt(corner_->kind_block, 1 + i); }
  void SetOffers(int32_t a, int32_t b, int32_t c) {
    gm_SetKBInt(corner_->kind_block, 1, a);
    gm_SetKBInt(corner_->kind_block, 2, b);
    gm_SetKBInt(corner_->kind_block, 3, c);
  }
  // What a refused record must leave alone: the model, the fakes' tables,
  // the crime id counter and the calls.
  std::vector<uint8_t> State() const {
    // Joins everything into one byte string so that a single comparison covers it. The call log is
    // not part of it, which is why the hostile-record test compares the log's size separately.
    std::vector<uint8_t> s = cm_snapshot::Snapshot();
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&gs_.crimes);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&gs_.evidence);
    s.insert(s.end(), a, a + sizeof gs_.crimes);
    s.insert(s.end(), b, b + sizeof gs_.evidence);
    const int32_t counter = ls_GetLaws()->crime_counter;
    const uint8_t* c = reinterpret_cast<const uint8_t*>(&counter);
    s.insert(s.end(), c, c + 4);
    return s;
  }

  // Install keeps this object's address, so a test that wants fresh tables assigns a new Gs to it
  // and the fakes see the change.
  Gs gs_;
  tp_supermap* (*walk_map_)(void) = nullptr;
  Spieler* stadt_ = nullptr;
  Spieler* spieler_ = nullptr;
  Spieler* gast_[5] = {};
  GebaeudeINST* tavern_ = nullptr;
  ObjekteINST* corner_ = nullptr;
  ObjekteINST* table_ = nullptr;
};

// ---- records a peer may send ----------------------------------------------------

TEST_F(GsCmdTest, HostileRecordsAreRefusedWithoutChange) {
  // One valid id of each sort (person, building, object) and one that belongs to nothing. The
  // cases put a real id where another sort is required, so merely finding the id is not enough to
  // pass.
  const int32_t p = gast_[0]->id, t = tavern_->id, o = table_->id, nobody = 999999;
  struct Case {
    const char* what;
    // Sends the request and returns its ring index. It is held as a function so that the state can
    // be recorded before anything is sent.
    std::function<int()> request;
  };
  const std::vector<Case> cases = {
      {"34 law 26", [=] { return cm_RequestAddStraftat(Crime(26, p, -1, -1).data()); }},
      {"34 law 255", [=] { return cm_RequestAddStraftat(Crime(255, p, -1, -1).data()); }},
      {"34 culprit a building", [=] { return cm_RequestAddStraftat(Crime(3, t, -1, -1).data()); }},
      {"34 unknown victim", [=] { return cm_RequestAddStraftat(Crime(3, p, nobody, -1).data()); }},
      {"34 place an object", [=] { return cm_RequestAddStraftat(Crime(3, p, -1, o).data()); }},
      {"36 owner a building", [=] { return cm_RequestAddBeweis(701, t); }},
      {"36 unknown owner", [=] { return cm_RequestAddBeweis(701, nobody); }},
      {"37 owner an object", [=] { return cm_RequestRemoveBeweis(701, o); }},
      {"70 law -1", [] { return cm_RequestSetGesetz(-1, 1, 0); }},
      {"70 law 26", [] { return cm_RequestSetGesetz(26, 1, 0); }},
      {"70 level above the law's range", [] { return cm_RequestSetGesetz(4, 4, 0); }},
      {"70 level below the law's range", [] { return cm_RequestSetGesetz(4, -1, 0); }},
      {"83 tavern a person", [=] { return cm_RequestDunkleEcke(CM_WORD_CLER, p, p, 0, 0); }},
      {"83 buyer a building", [=] { return cm_RequestDunkleEcke(CM_WORD_BUY, t, t, 0, 0); }},
      {"84 tavern an object", [=] { return cm_RequestStammtisch(CM_WORD_JOIN, p, o); }},
      {"84 joining a building", [=] { return cm_RequestStammtisch(CM_WORD_JOIN, t, t); }},
      {"84 joining nobody", [=] { return cm_RequestStammtisch(CM_WORD_JOIN, nobody, t); }},
      {"84 leaving as an object", [=] { return cm_RequestStammtisch(CM_WORD_LEAV, o, t); }},
  };
  gm_SetKBInt(table_->kind_block, 1, t);  // a seat that a bad record would free
  for (const Case& c : cases) {
    // Taken anew for each case, so a change made by one record is reported under that record's
    // name and does not spoil the later ones.
    const std::vector<uint8_t> before = State();
    const size_t calls = gs_.calls.size();
    EXPECT_EQ(Run(c.request()), 2) << c.what;
    EXPECT_TRUE(before == State()) << c.what << ": " << cm_snapshot::FirstDifference(before, cm_snapshot::Snapshot());
    EXPECT_EQ(gs_.calls.size(), calls) << c.what;
  }
}

// ---- crimes -------------------------------------------------------------------------

#ifndef ZARNE_HOST

TEST_F(GsCmdTest, AddStraftatRecordsTheCrimeUnderTheNextIdAlone) {
  // Kind 6 is what makes the crime count as mission event 23. The second crime below has a culprit
  // of kind 4 and must leave the log as it was.
  gast_[0]->playermode = 6;  // a local human culprit
  const std::vector<uint8_t> crime = Crime(3, gast_[0]->id, gast_[1]->id, tavern_->id);
  const int r = cm_RequestAddStraftat(crime.data());
  // The request carries the counter's value, 700, but without a connection the executor files the
  // crime under 701. The id in the record and the id in the table therefore differ here.
  EXPECT_EQ(cm_Get32(&cm_RequestRing[r], 16 + CM_ST_ID), 700);  // the counter as the request found it
  EXPECT_EQ(cm_Get32(&cm_RequestRing[r], 16 + CM_ST_AKTIV), 1);
  ASSERT_EQ(Run(r), 1);
  EXPECT_EQ(cm_GetRequestResultKind(r), 6);
  EXPECT_EQ(cm_GetRequestResult(r), 1u);  // slot 0
  EXPECT_EQ(ls_GetLaws()->crime_counter, 701);
  EXPECT_EQ(gs_.CrimeId(0), 701);
  // The requester's bytes travel as they were, the seed and flag as stamped.
  EXPECT_EQ(std::memcmp(gs_.crimes[0] + 4, crime.data() + 4, CM_ST_AKTIV - 4), 0);
  EXPECT_EQ(std::memcmp(gs_.crimes[0] + CM_ST_SEED, cm_RequestRing[r].Data + CM_ST_SEED, 4), 0);
  EXPECT_TRUE(Called("mission " + S(gast_[0]->id) + " 23"));
  // A second crime takes the next slot and id; a culprit of another kind
  // counts no mission event.
  const size_t calls = gs_.calls.size();
  ASSERT_EQ(Run(cm_RequestAddStraftat(Crime(3, gast_[2]->id, -1, -1).data())), 1);
  EXPECT_EQ(gs_.CrimeId(1), 702);
  EXPECT_EQ(gs_.calls.size(), calls);
}

// With neither culprit nor victim, the crimes bring in no spies and no mission event, so the
// table's size is the one limit being tested. After 512 crimes the counter stands at 1212; the
// refused one still moves it to 1213.
TEST_F(GsCmdTest, TheCrimeAfterAFullTableFailsButMovesTheCounter) {
  for (int i = 0; i < kCrimes; ++i) ASSERT_EQ(Run(cm_RequestAddStraftat(Crime(1, -1, -1, -1).data())), 1) << i;
  EXPECT_EQ(ls_GetLaws()->crime_counter, 700 + kCrimes);
  const std::vector<uint8_t> tables(reinterpret_cast<uint8_t*>(gs_.crimes),
                                    reinterpret_cast<uint8_t*>(gs_.crimes) + sizeof gs_.crimes);
  EXPECT_EQ(Run(cm_RequestAddStraftat(Crime(1, -1, -1, -1).data())), 2);
  EXPECT_EQ(ls_GetLaws()->crime_counter, 700 + kCrimes + 1);
  EXPECT_EQ(std::memcmp(tables.data(), gs_.crimes, sizeof gs_.crimes), 0);
}

// With a connection open, the executor keeps the id in the record instead of counting up from 700.
// It is called directly because a request would try to use the pretended socket, which is closed
// again before the results are compared.
TEST_F(GsCmdTest, NetworkedTheCrimeTakesTheStampedId) {
  // As the host relays it: the id stamped, the counter follows it.
  cm_Command c = cm_BlankCommand(cmdt_ADD_STRAFTAT);
  const std::vector<uint8_t> crime = Crime(2, gast_[0]->id, -1, -1);
  std::memcpy(c.Data, crime.data(), crime.size());
  cm_Set32(&c, 16 + CM_ST_ID, 1000000);
  nt_Socket = 5;  // a connection is open
  ASSERT_TRUE(cm_IsNetworked());
  const int rejected = cm_ExAddStraftat(&c, nullptr);
  nt_Socket = -1;
  EXPECT_EQ(rejected, 0);
  EXPECT_EQ(gs_.CrimeId(0), 1000000);
  EXPECT_EQ(ls_GetLaws()->crime_counter, 1000000);
  EXPECT_EQ(ls_Global.crime_counter, 1000001);  // what a host of this game's save gives next
}

TEST_F(GsCmdTest, SpiesOfDifferentOwnersWatchingTheCulpritBothGetEvidence) {
  Spieler* culprit = gast_[0];
  Spy(11, spieler_, culprit->id);
  Spy(12, gast_[1], culprit->id);
  Spy(13, gast_[2], gast_[3]->id);  // watches somebody else
  // Aimed at the right culprit through handle 0 but of type 7, so it is the type filter alone that
  // keeps it from yielding evidence.
  gs_.spies.push_back(gm_HandlungRef{});  // another activity type
  gs_.spies.back().type = 7;
  gs_.targets[0] = culprit->id;
  ASSERT_EQ(Run(cm_RequestAddStraftat(Crime(3, culprit->id, -1, -1).data())), 1);
  const int32_t id = gs_.CrimeId(0);
  EXPECT_TRUE(gs_.Holds(spieler_->id, id));
  EXPECT_TRUE(gs_.Holds(gast_[1]->id, id));
  EXPECT_EQ(gs_.Holders(id), 2);
  // The requesting machine tells each owner.
  EXPECT_TRUE(Called("evidence news " + S(culprit->id) + " " + S(spieler_->id)));
  EXPECT_TRUE(Called("evidence news " + S(culprit->id) + " " + S(gast_[1]->id)));

  // Another machine records the same evidence without the news.
  cm_Command c = cm_BlankCommand(cmdt_ADD_STRAFTAT);
  const std::vector<uint8_t> crime = Crime(3, culprit->id, -1, -1);
  std::memcpy(c.Data, crime.data(), crime.size());
  const size_t calls = gs_.calls.size();
  // A null status entry marks a machine that did not make the request. The evidence must match on
  // all machines, while the news belongs to the requesting one.
  ASSERT_EQ(cm_ExAddStraftat(&c, nullptr), 0);
  EXPECT_EQ(gs_.Holders(gs_.CrimeId(1)), 2);
  EXPECT_EQ(gs_.calls.size(), calls);
}

TEST_F(GsCmdTest, EvidenceOfSpiesStopsWhenTheTableIsFull) {
  // Occupies 2047 of the 2048 rows with an unrelated entry, leaving room for one spy. The first in
  // the list gets it, and the second gets neither evidence nor news.
  for (int i = 0; i < kEvidence - 1; ++i) gs_.evidence[i][0] = gs_.evidence[i][1] = 5;
  Spy(11, spieler_, gast_[0]->id);
  Spy(12, gast_[1], gast_[0]->id);
  ASSERT_EQ(Run(cm_RequestAddStraftat(Crime(3, gast_[0]->id, -1, -1).data())), 1);
  EXPECT_TRUE(gs_.Holds(spieler_->id, gs_.CrimeId(0)));
  EXPECT_FALSE(gs_.Holds(gast_[1]->id, gs_.CrimeId(0)));
  EXPECT_EQ(gs_.calls.size(), 1u);  // one news only
}

TEST_F(GsCmdTest, TwoModelsDrawTheSameDistrictWhateverTheirGeneratorHeld) {
  // Each machine's run-time generator holds what its own draws left; the
  // crime seeds it before the district is drawn.
  cm_Command c = cm_BlankCommand(cmdt_ADD_STRAFTAT);
  const std::vector<uint8_t> crime = Crime(3, gast_[0]->id, -1, -1);  // no place, no victim
  std::memcpy(c.Data, crime.data(), crime.size());
  cm_Set32(&c, 16 + CM_ST_SEED, 4711);
  std::vector<uint8_t> districts[2];
  int after[2];
  for (int model = 0; model < 2; ++model) {
    sim_InitStadt();
    // Assigning over gs_ empties the tables but keeps the address the fakes use, so no new Install
    // is needed.
    gs_ = Gs{};
    // Gives the two runs different generator states: seed 1 with no draws, then seed 99 with
    // seven. If the executor drew before seeding from the record, the districts could differ.
    pl_srand(model == 0 ? 1u : 99u);
    for (int i = 0; i < model * 7; ++i) pl_rand();
    // Executors get a writable record, so each run works on its own copy and both start from
    // identical bytes.
    cm_Command copy = c;
    ASSERT_EQ(cm_ExAddStraftat(&copy, nullptr), 0);
    const sim_StadtSim* s = sim_GetStadtSim();
    int weight = 0;
    for (const auto& row : s->district)
      for (const sim_District& d : row) weight += d.krimi;
    EXPECT_EQ(weight, 2);  // the law's crime weight went into one drawn district
    districts[model].assign(reinterpret_cast<const uint8_t*>(s->district),
                            reinterpret_cast<const uint8_t*>(s->district) + sizeof s->district);
    // The next draw must match as well, which shows that both runs left the generator in the same
    // state and later draws stay in step.
    after[model] = pl_rand();
  }
  EXPECT_TRUE(districts[0] == districts[1]);
  EXPECT_EQ(after[0], after[1]);
}

// A town walk map of 64 x 64 cells of one world unit: district (x, y)
// covers the columns 8x..8x+7 and the rows 8y..8y+7.
uint8_t g_heights[64 * 64];
// With cells of one unit and 64 cells a side, a district is found by dividing by 8: x 40.5 and z
// 20.5 fall into column 40 and row 20, hence district (5, 2).
tp_supermap g_map = [] {
  tp_supermap m{};
  m.cell_x = m.cell_z = m.step_h = 1.0f;
  m.n = 64;
  m.heights = g_heights;
  return m;
}();
// Positions by model handle, kept global because the position fake cannot capture anything. The
// test empties it at the end so nothing carries over.
std::map<gm_handle, gm_Vec3> g_objects;

TEST_F(GsCmdTest, TheCrimeWeighsOnThePlaceOrTheVictimsHomeOrWorkplace) {
  sim_WalkMap = [] { return &g_map; };
  gm_Svc.d3_GetObjectPosition = [](gm_handle h, gm_Vec3* out) {
    auto it = g_objects.find(h);
    if (it == g_objects.end()) return 0;
    *out = it->second;
    return 1;
  };
  GebaeudeINST* home = gm_AllocGebaeude(kKate, gast_[1]->slot);
  GebaeudeINST* work = gm_AllocGebaeude(kKate, gast_[2]->slot);
  ASSERT_TRUE(home && work);
  // These handles tie the buildings to the positions below. Home at (10.5, 50.5) lies in district
  // (1, 6) and work at (40.5, 20.5) in (5, 2), so the district that was weighed tells which
  // building was used.
  home->d3obj = 501;
  work->d3obj = 502;
  g_objects = {{501, gm_Vec3{10.5f, 0, 50.5f}}, {502, gm_Vec3{40.5f, 0, 20.5f}}};
  Spieler* victim = gast_[1];
  struct Case {
    const char* what;
    int32_t place;
    gm_handle residence, workplace;
    int x, y;  // the district weighed, -1 any
  };
  // The order of preference shows where several are given: the place wins over the residence, and
  // the residence over the workplace. Where no position can be expected, the case asks just for
  // the weight to land somewhere.
  const Case cases[] = {
      {"the place", work->id, gm_GebHandle(home), 0, 5, 2},
      {"the victim's residence", -1, gm_GebHandle(home), gm_GebHandle(work), 1, 6},
      {"the victim's workplace", -1, 0, gm_GebHandle(work), 5, 2},
      {"a building without a model", tavern_->id, gm_GebHandle(home), 0, -1, -1},
      {"a person as the place", victim->id, gm_GebHandle(home), 0, -1, -1},
      {"nowhere", -1, 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    // Clears the districts between cases; otherwise the weights would add up and the total of 2
    // would hold for the first case alone.
    sim_InitStadt();
    victim->wohnsitz = c.residence;
    victim->arbeitsplatz = c.workplace;
    ASSERT_EQ(Run(cm_RequestAddStraftat(Crime(3, gast_[0]->id, victim->id, c.place).data())), 1) << c.what;
    int weight = 0, at_x = -1, at_y = -1;
    for (int x = 0; x < SIM_DISTRICTS; ++x)
      for (int y = 0; y < SIM_DISTRICTS; ++y)
        if (const int w = sim_GetStadtSim()->district[x][y].krimi) {
          weight += w;
          at_x = x;
          at_y = y;
        }
    EXPECT_EQ(weight, 2) << c.what;  // one district takes the law's weight
    if (c.x >= 0) {
      EXPECT_EQ(at_x, c.x) << c.what;
      EXPECT_EQ(at_y, c.y) << c.what;
    }
  }
  g_objects.clear();
}

TEST_F(GsCmdTest, ResolveBindAndLawCommandsReportTheirOwnersResults) {
  struct Case {
    const char* what;
    // Points at the fake's return value that this case sets before its request, so one loop can
    // serve three commands whose owners report success differently.
    int* result;
    int value;
    std::function<int()> request;
    int status;
    std::string call;
  };
  const std::vector<Case> cases = {
      {"35 done", &gs_.age_result, 0, [] { return cm_RequestResolveStraftat(701, 1); }, 1, "age 701 1"},
      {"35 refused 1", &gs_.age_result, 1, [] { return cm_RequestResolveStraftat(701, 0); }, 2, "age 701 0"},
      {"35 refused 3", &gs_.age_result, 3, [] { return cm_RequestResolveStraftat(702, 0); }, 2, "age 702 0"},
      {"60 bound", &gs_.bind_result, 1, [] { return cm_RequestBindStraftaten(1, 2, 3, 4); }, 1, "bind 1 2 3 4"},
      {"60 result 0", &gs_.bind_result, 0, [] { return cm_RequestBindStraftaten(5, 6, 7, 8); }, 2, "bind 5 6 7 8"},
      {"60 result -1", &gs_.bind_result, -1, [] { return cm_RequestBindStraftaten(9, 6, 7, 8); }, 2, "bind 9 6 7 8"},
      {"70 applied", &gs_.apply_result, 1, [] { return cm_RequestSetGesetz(25, 3, 7); }, 1, "law 25 3 7"},
      {"70 not applied", &gs_.apply_result, 0, [] { return cm_RequestSetGesetz(0, 0, 1); }, 2, "law 0 0 1"},
  };
  for (const Case& c : cases) {
    *c.result = c.value;
    EXPECT_EQ(Run(c.request()), c.status) << c.what;
    // The last log entry has to match, which proves that the arguments reached the owner in order
    // even when the owner then refused.
    EXPECT_TRUE(!gs_.calls.empty() && gs_.calls.back() == c.call) << c.what;
  }
}

TEST_F(GsCmdTest, EvidenceIsAddedOnceAndRemovedByOwnerAndCrime) {
  const int32_t a = spieler_->id, b = gast_[0]->id;
  ASSERT_EQ(Run(cm_RequestAddBeweis(701, a)), 1);
  EXPECT_TRUE(gs_.Holds(a, 701));
  ASSERT_EQ(Run(cm_RequestAddBeweis(701, a)), 1);  // held already: done, nothing added
  EXPECT_EQ(gs_.Holders(701), 1);
  ASSERT_EQ(Run(cm_RequestAddBeweis(701, b)), 1);
  EXPECT_EQ(gs_.Holders(701), 2);

  // Owner a does hold evidence, but for crime 701, so removal has to match both owner and crime.
  // Removing 701 from a later on leaves b's entry for the same crime in place.
  EXPECT_EQ(Run(cm_RequestRemoveBeweis(702, a)), 2);  // no such entry
  ASSERT_EQ(Run(cm_RequestRemoveBeweis(701, a)), 1);
  EXPECT_FALSE(gs_.Holds(a, 701));
  EXPECT_TRUE(gs_.Holds(b, 701));
  EXPECT_EQ(Run(cm_RequestRemoveBeweis(701, a)), 2);

  // A full table: done all the same, nothing written.
  for (auto& e : gs_.evidence)
    if (e[0] == -1) e[0] = e[1] = 5;
  ASSERT_EQ(Run(cm_RequestAddBeweis(703, a)), 1);
  EXPECT_EQ(gs_.Holders(703), 0);
}

#else

TEST_F(GsCmdTest, TheHostChecksCrimeAndLawRecordsAndKeepsNoCrimes) {
  // The host's model holds no crimes: a good record passes untouched.
  const std::vector<uint8_t> crime = Crime(3, gast_[0]->id, -1, -1);
  struct Case {
    cm_Command record;
    int rejected;
  };
  cm_Command add = cm_BlankCommand(cmdt_ADD_STRAFTAT);
  std::memcpy(add.Data, crime.data(), crime.size());
  // Differs from the good record in the law byte alone, so its refusal can have no other cause.
  cm_Command bad = add;
  cm_Set8(&bad, 16 + CM_ST_GESETZ, 26);
  const Case cases[] = {
      {add, 0},
      {bad, 1},
      {Record(cmdt_RESOLVE_STRAFTAT, {701, 1}), 0},
      {Record(cmdt_ADD_BEWEIS, {701, gast_[0]->id}), 0},
      {Record(cmdt_ADD_BEWEIS, {701, tavern_->id}), 1},
      {Record(cmdt_REMOVE_BEWEIS, {701, gast_[0]->id}), 0},
      {Record(cmdt_BIND_STRAFTATEN, {1, 2, 3, 4}), 0},
      {Record(cmdt_SET_GESETZ, {4, 2}), 0},
      {Record(cmdt_SET_GESETZ, {26, 2}), 1},
  };
  for (const Case& c : cases) {
    cm_Command r = c.record;
    // Goes through the command table, so the handler registered for the type in this build is the
    // one tested. The null status entry stands for a record the machine did not request.
    EXPECT_EQ(cm_CommandTable[r.Type].ex(&r, nullptr), c.rejected) << int(r.Type);
  }
  // Accepted records must leave no trace either: no crime, no evidence, no service call and the
  // counter still at 700.
  EXPECT_EQ(gs_.CrimeId(0), -1);
  EXPECT_EQ(gs_.Holders(701), 0);
  EXPECT_TRUE(gs_.calls.empty());
  EXPECT_EQ(ls_GetLaws()->crime_counter, 700);
}

#endif

// ---- the dark corner ------------------------------------------------------------------

TEST_F(GsCmdTest, ADarkCornerIsClearedOnceInTwoRounds) {
  // Clearing stores the round before the current one in integer 4, and a gap of one round is
  // refused while two is enough. With 4 stored, round 5 fails and round 6 works; that stores 5, so
  // round 6 fails the second time and round 7 works.
  const int32_t t = tavern_->id;
  SetOffers(31, 32, 33);
  // Made in round 5: its last clearing counts as round 4.
  EXPECT_EQ(Run(cm_RequestDunkleEcke(CM_WORD_CLER, -1, t, 0, 0)), 2);
  EXPECT_EQ(Offer(0), 31);
  gm_CurrentTime.round = 6;
  ASSERT_EQ(Run(cm_RequestDunkleEcke(CM_WORD_CLER, -1, t, 0, 0)), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Offer(i), -1);
  EXPECT_EQ(gm_KBInt(corner_->kind_block, 4), 5);
  SetOffers(41, 42, 43);
  EXPECT_EQ(Run(cm_RequestDunkleEcke(CM_WORD_CLER, -1, t, 0, 0)), 2);  // twice in one round
  EXPECT_EQ(Offer(0), 41);
  gm_CurrentTime.round = 7;
  EXPECT_EQ(Run(cm_RequestDunkleEcke(CM_WORD_CLER, -1, t, 0, 0)), 1);
}

TEST_F(GsCmdTest, BuyingFromTheDarkCornerTakesOneOfItsOffers) {
  const int32_t t = tavern_->id, buyer = gast_[0]->id;
  // Used with offer 31, which is still for sale in the tavern, so the missing corner is the one
  // reason for that refusal.
  GebaeudeINST* kate = gm_AllocGebaeude(kKate, spieler_->slot);  // a building without a dark corner
  ASSERT_NE(kate, nullptr);
  struct Case {
    const char* what;
    int32_t buyer, tavern, offer;
    int status;
    int32_t offers[3];
  };
  // The cases build on each other: a sold place becomes -1 and stays so. Buying offer -1 must fail
  // although such a place now exists, or an empty place could be sold.
  const Case cases[] = {
      {"an offer", buyer, t, 32, 1, {31, -1, 33}},
      {"the same offer again", buyer, t, 32, 2, {31, -1, 33}},
      {"no offer of the corner", buyer, t, 99, 2, {31, -1, 33}},
      {"a free place is no offer", buyer, t, -1, 2, {31, -1, 33}},
      {"an unknown buyer", 999999, t, 31, 2, {31, -1, 33}},
      {"a tavern without a dark corner", buyer, kate->id, 31, 2, {31, -1, 33}},
      {"the last offer", buyer, t, 33, 1, {31, -1, -1}},
  };
  SetOffers(31, 32, 33);
  for (const Case& c : cases) {
    cm_Command chk = Record(cmdt_DUNKLE_ECKE, {static_cast<int32_t>(CM_WORD_BUY), c.buyer, c.tavern, c.offer, 0});
    // The check is asked before the request runs, because a successful purchase removes the offer
    // and would change its answer.
    const int passes = cm_ChkDunkleEcke(&chk) == 0;
    EXPECT_EQ(Run(cm_RequestDunkleEcke(CM_WORD_BUY, c.buyer, c.tavern, c.offer, 250)), c.status) << c.what;
    // The check's answer is compared with the outcome for the known buyer; the case with the
    // unknown buyer tests the request alone.
    if (c.buyer == buyer) {
      EXPECT_EQ(passes, c.status == 1) << c.what;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Offer(i), c.offers[i]) << c.what << " " << i;
  }
}

TEST_F(GsCmdTest, TheLocalPossessorHearsOfAPurchase) {
  const int32_t t = tavern_->id, buyer = gast_[0]->id;
  SetOffers(31, 32, 33);
  ASSERT_EQ(Run(cm_RequestDunkleEcke(CM_WORD_BUY, buyer, t, 31, 250)), 1);
  // The possessor is the local player here, so the news is raised with buyer, possessor, tavern
  // and price.
  EXPECT_TRUE(Called("corner news " + S(buyer) + " " + S(spieler_->id) + " " + S(t) + " 250"));
  gm_LocalPlayerSlot = gast_[1]->slot;  // the possessor plays on another machine
  const size_t calls = gs_.calls.size();
  ASSERT_EQ(Run(cm_RequestDunkleEcke(CM_WORD_BUY, buyer, t, 32, 250)), 1);
  EXPECT_EQ(gs_.calls.size(), calls);
}

TEST_F(GsCmdTest, OtherWordsDoNothingAtTheDarkCornerAndFailItsCheck) {
  SetOffers(31, 32, 33);
  // Late enough that a clearing would be due, so a word wrongly taken for one would empty the
  // offers and show up in the comparison. It also lets the valid clearing at the end pass its
  // check.
  gm_CurrentTime.round = 9;
  // An unrelated word, the right letters in the wrong case, the bytes reversed and zero: only the
  // exact word may count. The request still reports 1 for them although nothing happens, while the
  // check refuses.
  for (uint32_t word : {CM_WORD_JOIN, CM_WORD('B', 'U', 'Y', ' '), 0x20797562u /* 'buy ' in reverse */, 0u}) {
    const std::vector<uint8_t> before = State();
    EXPECT_EQ(Run(cm_RequestDunkleEcke(word, gast_[0]->id, tavern_->id, 31, 0)), 1) << word;
    EXPECT_TRUE(before == State()) << word;
    cm_Command chk = Record(cmdt_DUNKLE_ECKE, {static_cast<int32_t>(word), gast_[0]->id, tavern_->id, 31});
    EXPECT_NE(cm_ChkDunkleEcke(&chk), 0) << word;
  }
  cm_Command cler = Record(cmdt_DUNKLE_ECKE, {static_cast<int32_t>(CM_WORD_CLER), -1, tavern_->id});
  EXPECT_EQ(cm_ChkDunkleEcke(&cler), 0);
}

// ---- the regulars' table ---------------------------------------------------------------

TEST_F(GsCmdTest, AFifthPersonFindsNoSeatAtTheRegularsTable) {
  const int32_t t = tavern_->id;
  // Guests 0 to 3 take seats 0 to 3 in order of joining. Seat order is visible in the event text
  // below, where the fourth guest is already listed.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Run(cm_RequestStammtisch(CM_WORD_JOIN, gast_[i]->id, t)), 1) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Seat(i), gast_[i]->id);
  cm_Command chk = Record(cmdt_STAMMTISCH, {static_cast<int32_t>(CM_WORD_JOIN), gast_[4]->id, t});
  EXPECT_NE(cm_ChkStammtisch(&chk), 0);
  EXPECT_EQ(Run(cm_RequestStammtisch(CM_WORD_JOIN, gast_[4]->id, t)), 2);
  // The event ran on the requesting machine with the person seated.
  EXPECT_TRUE(Called("event join " + S(t) + " " + S(gast_[3]->id) + " " + S(gast_[0]->id) + " " + S(gast_[1]->id) +
                     " " + S(gast_[2]->id) + " " + S(gast_[3]->id)));
  EXPECT_EQ(gs_.calls.size(), 4u);  // not for the refused fifth
}

TEST_F(GsCmdTest, JoinAndLeaveFollowTheSeats) {
  const int32_t t = tavern_->id, a = gast_[0]->id, b = gast_[1]->id;
  struct Case {
    uint32_t word;
    int32_t person;
    int status;
    int32_t seats[4];
  };
  // Each case starts from the seats the previous one left. Leaving empties a seat without moving
  // the others up, so b stays second and a returns to the first place. Unlike at the dark corner,
  // an unknown word is refused with 2.
  const Case cases[] = {
      {CM_WORD_LEAV, a, 2, {-1, -1, -1, -1}},  // holds no seat
      {CM_WORD_JOIN, a, 1, {a, -1, -1, -1}},
      {CM_WORD_JOIN, a, 2, {a, -1, -1, -1}},   // seated already
      {CM_WORD_JOIN, b, 1, {a, b, -1, -1}},
      {CM_WORD_LEAV, a, 1, {-1, b, -1, -1}},
      {CM_WORD_JOIN, a, 1, {a, b, -1, -1}},    // the first free seat
      {CM_WORD('s', 'i', 't', ' '), a, 2, {a, b, -1, -1}},
      {0u, a, 2, {a, b, -1, -1}},
  };
  for (const Case& c : cases) {
    cm_Command chk = Record(cmdt_STAMMTISCH, {static_cast<int32_t>(c.word), c.person, t});
    // Asked before the request, since joining or leaving alters the very seats the check looks at.
    const int passes = cm_ChkStammtisch(&chk) == 0;
    EXPECT_EQ(Run(cm_RequestStammtisch(c.word, c.person, t)), c.status) << c.word << " " << c.person;
    EXPECT_EQ(passes, c.status == 1) << c.word << " " << c.person;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Seat(i), c.seats[i]) << c.word << " " << c.person << " " << i;
  }
}

TEST_F(GsCmdTest, ClearingASeatNeedsATavernWithoutALivingPossessor) {
  // An id that no person has, as left behind by somebody who no longer exists. Clearing has to
  // accept it, whereas joining refuses unknown persons.
  const int32_t t = tavern_->id, gone = 888888;
  Spieler* other = gast_[4];
  struct Case {
    const char* what;
    uint16_t possessor;
    int kind;  // of the possessor's slot, -1 free
    int status;
  };
  // A living guest or the local player as possessor blocks the clearing. It goes through with no
  // possessor, the town, a dead one (kind 15) or a slot that is no longer in use.
  const Case cases[] = {
      {"a living possessor", other->slot, 4, 2},
      {"the local player", spieler_->slot, 6, 2},
      {"no possessor", GM_FREE_SLOT, 4, 1},
      {"the town", stadt_->slot, 10, 1},
      {"a dead possessor", other->slot, 15, 1},
      {"a free slot", other->slot, -1, 1},
  };
  for (const Case& c : cases) {
    // The same person is put in two seats, with someone else between them. A successful clearing
    // must empty both and leave the middle one alone.
    gm_SetKBInt(table_->kind_block, 1, gone);
    gm_SetKBInt(table_->kind_block, 3, gone);
    gm_SetKBInt(table_->kind_block, 2, gast_[0]->id);
    tavern_->possessor = c.possessor;
    // Marks the person's record as free while the tavern still names the slot, giving a possessor
    // that leads nowhere. The end of the loop sets the slot back to 6, where this guest was
    // created.
    other->slot = c.kind < 0 ? GM_FREE_SLOT : other->slot;
    if (c.kind >= 0) other->playermode = static_cast<uint8_t>(c.kind);
    cm_Command chk = Record(cmdt_STAMMTISCH, {static_cast<int32_t>(CM_WORD_CLER), gone, t});
    EXPECT_EQ(cm_ChkStammtisch(&chk) == 0, c.status == 1) << c.what;
    EXPECT_EQ(Run(cm_RequestStammtisch(CM_WORD_CLER, gone, t)), c.status) << c.what;
    const int32_t want = c.status == 1 ? -1 : gone;
    EXPECT_EQ(Seat(0), want) << c.what;
    EXPECT_EQ(Seat(2), want) << c.what;
    EXPECT_EQ(Seat(1), gast_[0]->id) << c.what;  // another person keeps the seat
    other->slot = static_cast<uint16_t>(6);
  }
}

TEST_F(GsCmdTest, AnotherMachineMovesTheSeatsWithoutTheEvent) {
  // Calls the executor without a status entry, as on a machine that did not ask. The seats must
  // change there too so that the models agree, but the event stays with the requester.
  cm_Command join = Record(cmdt_STAMMTISCH, {static_cast<int32_t>(CM_WORD_JOIN), gast_[0]->id, tavern_->id});
  EXPECT_EQ(cm_ExStammtisch(&join, nullptr), 0);
  EXPECT_EQ(Seat(0), gast_[0]->id);
  cm_Command again = join;
  EXPECT_NE(cm_ExStammtisch(&again, nullptr), 0);  // a failure rejects it (on the host too)
  cm_Command leav = Record(cmdt_STAMMTISCH, {static_cast<int32_t>(CM_WORD_LEAV), gast_[0]->id, tavern_->id});
  EXPECT_EQ(cm_ExStammtisch(&leav, nullptr), 0);
  EXPECT_EQ(Seat(0), -1);
  EXPECT_TRUE(gs_.calls.empty());
}
