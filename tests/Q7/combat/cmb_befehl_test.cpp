// Combat orders over hand-placed fighters on a hand-made walk grid: the
// free-cell search, the order functions and what they file, the cursor
// kinds, and the master's processing of each order kind, with the requests
// seen through the request observer and executed by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ch_walk_fixture.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "cut_intern.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "inp.h"

namespace {

// Fighters get ids from 7100 upwards by their slot in cmb_Kaempfer, clear of the two leaders, so
// an id in a request tells at once whether a leader or a fighter is meant.
enum : int32_t { kOffLeader = 7001, kDefLeader = 7002, kFirstFighter = 7100 };
enum : int { kGrid = 40, kOffSlot = 1, kDefSlot = 2 };

// Copies through memcpy because the offsets need not be multiples of four: the entry inside a type
// 85 record starts at byte 53.
int32_t Rd32(const uint8_t* p, int off) {
  int32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
void Wr32(uint8_t* p, int off, int32_t v) { std::memcpy(p + off, &v, 4); }

// A request as filed: its ring slot, its type and the record's bytes.
struct Seen {
  // Index into cm_StatusRing, which Execute() uses to mark this very request as carried out.
  int slot;
  int type;
  std::vector<uint8_t> rec;
  int32_t I(int off) const { return Rd32(rec.data(), off); }
  // The order entry sits at byte 53 in a combat action (85) and at byte 20 in the entry commands
  // (80, 81). Offsets count from the start of the whole cm_Command, header included. For other
  // types the result means nothing.
  const uint8_t* Entry() const { return rec.data() + (type == 85 ? 53 : 20); }
  int Kind() const { return Entry()[CMB_B_KIND]; }
  std::string Text(int off) const { return std::string(reinterpret_cast<const char*>(rec.data() + off)); }
};
// Global because the observer and note hooks are lambdas without captures and cannot reach the
// fixture.
std::vector<Seen> g_seen;
std::vector<std::string> g_notes;

// A test places fighters, then either calls an order function or writes an entry with Entry() and
// runs cmb_VerarbeiteBefehle. The requests land in g_seen without being carried out. Execute()
// then plays the network's part, and the next processing call stands for a later frame.
class CombatBefehl : public ChWorld {
 protected:
  void SetUp() override {
    ChWorld::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
    // asked for here before building on a world that is not there.
    if (HasFatalFailure()) return;
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    cm_Reset();
    // The slot marker is set again after each reset, since Fighter() finds a free place by
    // GM_FREE_SLOT alone.
    for (cmb_KaempferRec& k : cmb_Kaempfer) {
      k = cmb_KaempferRec{};
      k.p.slot = GM_FREE_SLOT;
    }
    for (cmb_KaempferRec*& l : cmb_Liste) l = nullptr;
    off_ = gm_fixture::Person(kOffSlot, 2, kOffLeader);
    def_ = gm_fixture::Person(kDefSlot, 2, kDefLeader);
    std::memset(rec_, 0, sizeof rec_);
    cut_Set32(rec_, CUT_ID, 1);
    rec_[CUT_TYPE] = CMB_TYPE;
    rec_[CUT_COUNT] = 2;
    // All participants start at -1 and the two leaders are then written over the first two places,
    // matching the count of 2. The order matters: the loop would otherwise wipe them.
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec_, CUT_PERSONS + 4 * i, -1);
    cut_Set32(rec_, CUT_PERSONS, kOffLeader);
    cut_Set32(rec_, CUT_PERSONS + 4, kDefLeader);
    // The record has to be in place before the participants' infos are reset and fetched, as they
    // are built from its list of persons. The check below confirms that index 0 belongs to the
    // offense leader.
    cut_Run.rec = rec_;
    cut_Run.invisible = 1;
    cut_ResetCutInfo(rec_);
    off_info_ = cut_CutInfo(0);
    def_info_ = cut_CutInfo(1);
    ASSERT_EQ(cut_Get32(off_info_, CUTI_PERSON), kOffLeader);
    for (uint8_t* info : {off_info_, def_info_})
      for (int i = 0; i < CMB_BEFEHLE; ++i) cmb_BefehlFrei(cmb_Befehl(info, i));
    cmb_Z = cmb_Zustand{};
    cmb_Z.rec = rec_;
    cmb_Z.offense = off_;
    cmb_Z.defense = def_;
    cmb_Z.cell_size = ch_fixture::kCell * 1.1f;
    // Makes the offense the side whose fighters count as the player's own in the cursor tests.
    cut_DecidingPerson = off_;
    g_seen.clear();
    g_notes.clear();
    cmb_Note = [](const char* line) { g_notes.push_back(line); };
    // Keeps a copy of the complete record at the moment of filing, so the checks do not depend on
    // what later happens to the command itself.
    cm_RequestObserver = [](const cm_Command* c, const uint8_t*, int) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(c);
      g_seen.push_back({c->RequIndex, c->Type, std::vector<uint8_t>(b, b + sizeof(cm_Command))});
    };
    Grid({});
  }
  void TearDown() override {
    // The hooks go first, so that nothing done while clearing up is recorded.
    cm_RequestObserver = nullptr;
    cmb_Note = nullptr;
    TearDownFighters();
    cut_DecidingPerson = nullptr;
    cut_Run = cut_RunState{};
    cmb_Z = cmb_Zustand{};
    // The key state is global; a Shift pressed by one test must not reach the next.
    inp_state.key[54] = 0;
    cm_Reset();
    gm_Close();
    gm_Svc = gm_Services{};
    // The grids go before the engine's memory does.
    for (tp_universe& u : d3_Universes)
      if (u.walkgrid) {
        d3sm_Destroy(u.walkgrid);
        // d3_Universes outlives the test, so the pointer is cleared along with the grid it named.
        u.walkgrid = nullptr;
      }
    ChWorld::TearDown();
  }

  // No fighters, no entries, nothing seen.
  void TearDownFighters() {
    // Also called between the cases of a table, so that each case starts with slot 0 and id 7100
    // again. The character is deleted before the record is overwritten, because the record holds
    // the pointer to it.
    for (cmb_KaempferRec& k : cmb_Kaempfer) {
      if (k.ch) ch_Delete(k.ch);
      k = cmb_KaempferRec{};
      k.p.slot = GM_FREE_SLOT;
    }
    for (cmb_KaempferRec*& l : cmb_Liste) l = nullptr;
    for (uint8_t* info : {off_info_, def_info_})
      for (int i = 0; i < CMB_BEFEHLE; ++i) cmb_BefehlFrei(cmb_Befehl(info, i));
    g_seen.clear();
    g_notes.clear();
  }

  void Grid(const std::vector<std::string>& rows) {
    // The rows describe the upper left corner only: '#' gives class 13 (border), 'x' class 0
    // (blocked), '.' a walkable cell. Cells not listed are walkable, so an empty list gives an
    // open field of 40 by 40.
    cmb_Z.grid = MakeGrid(0, kGrid, rows);
    ASSERT_NE(cmb_Z.grid, nullptr);
  }

  // A fighter of a side with a character at the cell's centre, listed.
  cmb_KaempferRec* Fighter(int offense, int x, int y, std::initializer_list<std::pair<int, int>> items = {}) {
    // Takes the first free slot, and everything else follows from it: slot 1 becomes person slot
    // 11 with id 7101. The search has no bound, so a test must leave a slot free.
    int slot = 0;
    while (cmb_Kaempfer[slot].p.slot != GM_FREE_SLOT) ++slot;
    Spieler* person = gm_fixture::Person(10 + slot, 2, kFirstFighter + slot);
    // The items are handed out before the person is copied into the record, so that the copy is
    // taken after the inventory has been filled.
    for (const auto& [prot, menge] : items) EXPECT_NE(gm_AllocObjekt(person->id, prot, menge), nullptr);
    cmb_KaempferRec& f = cmb_Kaempfer[slot];
    f.p = *person;
    // From here on the values go into the fighter's copy, not into the person. Tests that change a
    // fighter's state must do so through f.p as well.
    f.p.vitalitaet = CMB_LEBT;
    f.p.alter = 30;
    f.p.gesundheit = 100.0f;
    f.p.talente[3] = 200;
    f.leader = offense ? off_ : def_;
    f.ch = Figure(x, y);
    EXPECT_NE(f.ch, nullptr);
    if (f.ch) f.p.character = ch_Handle(f.ch);
    // cmb_Liste is filled without gaps up to its first null pointer; the fighter is appended
    // there.
    int l = 0;
    while (cmb_Liste[l]) ++l;
    cmb_Liste[l] = &f;
    return &f;
  }

  static tp_d3object* Object(const char* name, int x, int y) {
    tp_d3object* o = SpawnObject(D3_MESH, name);
    if (!o) return nullptr;
    // Linked to its universe first, then moved to the cell's centre. Returns null if the object
    // cannot be spawned.
    d3_LinkObjectToUniverse(o);
    const tp_vec p = Centre(x, y);
    d3_SetObjectPos(o, &p);
    return o;
  }

  // An entry of the participant written as the type-80 executor stores it.
  uint8_t* Entry(uint8_t* info, const cmb_KaempferRec* f, int kind) {
    // Returns a pointer into the participant's own list, so a test sees directly what the
    // processing changes in the entry. Target and cell are left for the test to fill in.
    uint8_t* e = cmb_FindOrAddKaempfer(info, f->p.id);
    EXPECT_NE(e, nullptr);
    if (!e) return nullptr;
    // -1 means that no request is outstanding; otherwise the processing would wait for one before
    // it acts on the entry.
    Wr32(e, CMB_B_REQUEST, -1);
    e[CMB_B_KIND] = static_cast<uint8_t>(kind);
    return e;
  }

  // Every request seen is executed: its status set, type 80 copied into the
  // participant's list (kind 0 frees it), type 81 of the same kind too.
  void Execute() {
    for (const Seen& s : g_seen) {
      // Status 1 is "carried out". Moves (78), combat actions (85) and the rest get no more than
      // this: nobody walks or strikes, so tests put a figure at its goal by hand.
      cm_StatusRing[s.slot].Status = 1;
      if (s.type != 80 && s.type != 81) continue;
      uint8_t* info = s.I(16) == kOffLeader ? off_info_ : def_info_;
      uint8_t* e = cmb_FindOrAddKaempfer(info, Rd32(s.Entry(), 0));
      // A type 81 record updates an order that is still running. If the entry has meanwhile
      // changed to another kind, the late update is dropped instead of overwriting the new order.
      if (!e || (s.type == 81 && e[CMB_B_KIND] != s.Kind())) continue;
      std::memcpy(e, s.Entry(), CMB_BEFEHL_BYTES);
      // Kind 0 ends an order: the fighter id becomes -1, which marks the entry as free.
      if (e[CMB_B_KIND] == 0) Wr32(e, 0, -1);
    }
    // Invalidates the pointers handed out by OfType(); results must be checked before this call.
    g_seen.clear();
  }

  std::vector<const Seen*> OfType(int type) const {
    // The pointers refer to elements of g_seen and hold only until a further request is filed or
    // the list is cleared.
    std::vector<const Seen*> out;
    for (const Seen& s : g_seen)
      if (s.type == type) out.push_back(&s);
    return out;
  }
  // Combat actions sent, in order.
  std::vector<int> Actions() const {
    std::vector<int> out;
    // In a type 85 record byte 20 is the action; the entry with the order's kind follows later, at
    // byte 53.
    for (const Seen* s : OfType(85)) out.push_back(s->rec[20]);
    return out;
  }
  // Kinds of the entries filed (type 80), in order.
  std::vector<int> Filed() const {
    std::vector<int> out;
    for (const Seen* s : OfType(80)) out.push_back(s->Kind());
    return out;
  }

  Spieler* off_ = nullptr;
  Spieler* def_ = nullptr;
  // cut_Run and cmb_Z point at this buffer while a test runs, and TearDown resets both before the
  // fixture goes.
  uint8_t rec_[CUT_BYTES] = {};
  uint8_t* off_info_ = nullptr;
  uint8_t* def_info_ = nullptr;
};

// ---- the walk grid ------------------------------------------------------------------------

TEST_F(CombatBefehl, FreeCellIsTheFirstWalkableOfTheNearestRing) {
  // Rows 0-2 are border, column 0-1 of rows 3-4 blocked.
  Grid({"########", "########", "########", "xx......", "xx......"});
  // From (0,3) the ring at distance 1 is blocked or outside, and at distance 2 the first walkable
  // cell in row order is (2,3). A border cell does not follow that order: from (4,1) the same ring
  // would also meet (2,3) first, yet (4,3), straight down, is expected.
  struct Case {
    int x, y, want_x, want_y;
    const char* what;
  } cases[] = {
      {5, 5, 5, 5, "a walkable cell is its own"},
      {4, 1, 4, 3, "border: two rows down"},
      {0, 3, 2, 3, "blocked corner: the ring's first in row order"},
      {-1, -1, 2, 3, "outside the grid"},
      {39, 39, 39, 39, "last cell"},
  };
  for (const Case& c : cases) {
    // -7 is no valid cell, so a search that reports success without writing its result is noticed.
    int x = -7, y = -7;
    ASSERT_TRUE(cmb_FindFreieZelle(c.x, c.y, &x, &y)) << c.what;
    EXPECT_EQ(x, c.want_x) << c.what;
    EXPECT_EQ(y, c.want_y) << c.what;
  }
  EXPECT_TRUE(cmb_IsZelleFrei(2, 3));
  EXPECT_FALSE(cmb_IsZelleFrei(1, 3));   // class 0
  EXPECT_FALSE(cmb_IsZelleFrei(1, 1));   // class 13
  EXPECT_FALSE(cmb_IsZelleFrei(kGrid, 0));
  EXPECT_FALSE(cmb_IsZelleFrei(0, -1));
}

TEST_F(CombatBefehl, NoFreeCellWithinTheRadius) {
  // Every cell is blocked, so the search has to give up and report failure. Without a grid both
  // functions must also answer false.
  std::vector<std::string> rows(kGrid, std::string(kGrid, 'x'));
  Grid(rows);
  int x = -7, y = -7;
  EXPECT_FALSE(cmb_FindFreieZelle(10, 10, &x, &y));
  cmb_Z.grid = nullptr;
  EXPECT_FALSE(cmb_IsZelleFrei(10, 10));
  EXPECT_FALSE(cmb_FindFreieZelle(10, 10, &x, &y));
}

// ---- the order functions -------------------------------------------------------------------

TEST_F(CombatBefehl, FullEntryListFilesNothing) {
  cmb_KaempferRec* a = Fighter(1, 5, 5, {{CMB_SCHWERT, 1}});
  cmb_KaempferRec* b = Fighter(0, 7, 5);
  tp_d3object* flag = Object("sp_ESCAPE", 20, 20);
  tp_d3object* goods = Object("WARE_01", 9, 9);
  tp_d3object* marker = Object("sp_CONQUER_1", 12, 12);
  // Fills each entry with an id that belongs to no fighter here, so the order functions neither
  // find an entry for the fighter nor a free one to add.
  for (int i = 0; i < CMB_BEFEHLE; ++i) Wr32(cmb_Befehl(off_info_, i), CMB_B_FIGHTER, 9000 + i);
  EXPECT_EQ(cmb_BefehlAngriff(off_info_, a, b, 0, 0), -1);
  EXPECT_EQ(cmb_BefehlFlucht(off_info_, a, flag), -1);
  // The conquer order answers 1 or 0, unlike its neighbours, which return a negative value on
  // failure.
  EXPECT_EQ(cmb_BefehlErobern(off_info_, a, marker), 0);
  EXPECT_EQ(cmb_BefehlWare(off_info_, a, goods), -1);
  EXPECT_EQ(cmb_BefehlRueckzug(off_info_, a), -1);
  EXPECT_EQ(cmb_BefehlHalten(off_info_, a), -1);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_TRUE(g_notes.empty());
  // One entry freed: the order goes out and is noted.
  cmb_BefehlFrei(cmb_Befehl(off_info_, 7));
  EXPECT_GE(cmb_BefehlHalten(off_info_, a), 0);
  ASSERT_EQ(Filed(), std::vector<int>{CMB_ORDER_HOLD});
  // The record names the participant, not the fighter, at byte 16; the fighter's id is inside the
  // entry.
  EXPECT_EQ(OfType(80)[0]->I(16), kOffLeader);
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0], "order " + std::to_string(a->p.id) + " 8");
}

TEST_F(CombatBefehl, AttackOrderByWeapon) {
  struct Case {
    int prot, menge;
    bool filed;
    bool target_named, cell;
  } cases[] = {
      {0, 0, true, true, false},             // bare hands
      {CMB_SCHWERT, 1, true, true, false},
      {CMB_GIFTDOLCH, 1, true, true, false},
      {CMB_PISTOLE, 4, true, true, true},
      {CMB_PISTOLE, 0, false, false, false},  // nothing to shoot
      {CMB_ARMBRUST, 0, false, false, false},
      {CMB_ARMBRUST, 3, true, true, true},
      {CMB_BOMBE, 0, false, false, false},
      {CMB_BOMBE, 2, true, false, true},     // thrown at the target's cell
      {CMB_TOPF, 0, false, false, false},
      {CMB_TOPF, 2, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.prot << " x " << c.menge);
    cmb_KaempferRec* a = c.prot ? Fighter(1, 5, 5, {{c.prot, c.menge}}) : Fighter(1, 5, 5);
    cmb_KaempferRec* t = Fighter(0, 9, 6);
    // The goods role is what makes the filed order carry the no-pursuit flag checked below.
    a->role = CMB_ROLE_GOODS;
    // The cell arguments are 0, 0 although (9,6) is expected for the ranged weapons: with a target
    // given, the cell comes from where the target stands.
    const int r = cmb_BefehlAngriff(off_info_, a, t, 0, 0);
    EXPECT_EQ(r >= 0, c.filed);
    ASSERT_EQ(OfType(80).size(), c.filed ? 1u : 0u);
    if (c.filed) {
      const uint8_t* e = OfType(80)[0]->Entry();
      EXPECT_EQ(e[CMB_B_KIND], CMB_ORDER_ATTACK);
      EXPECT_EQ(Rd32(e, CMB_B_FIGHTER), a->p.id);
      // A bomb or pot is aimed at the ground, so its order carries target 0 and only the cell;
      // pistol and crossbow orders carry both.
      EXPECT_EQ(Rd32(e, CMB_B_TARGET), c.target_named ? t->p.id : 0);
      if (c.cell) {
        EXPECT_EQ(Rd32(e, CMB_B_X), 9);
        EXPECT_EQ(Rd32(e, CMB_B_Y), 6);
      }
      EXPECT_EQ(e[CMB_B_NO_PURSUIT], 1);  // guards goods
      EXPECT_EQ(e[CMB_B_STARTED], 0);
    }
    // No target fighter: nothing, whatever the cell.
    EXPECT_EQ(cmb_BefehlAngriff(off_info_, a, nullptr, 9, 6), -1);
    TearDownFighters();
  }
}

TEST_F(CombatBefehl, ConquerOrderIsFiledWithTheMarker) {
  cmb_KaempferRec* a = Fighter(1, 5, 5);
  tp_d3object* marker = Object("sp_CONQUER_2", 12, 14);
  EXPECT_EQ(cmb_BefehlErobern(off_info_, a, marker), 1);
  ASSERT_EQ(Filed(), std::vector<int>{CMB_ORDER_CONQUER});
  const uint8_t* e = OfType(80)[0]->Entry();
  EXPECT_STREQ(reinterpret_cast<const char*>(e + CMB_B_NAME), "sp_CONQUER_2");
  // A conquer order rolls no hit, and these two fields carry the marker's cell instead: column 12,
  // row 14.
  EXPECT_EQ(Rd32(e, CMB_B_HIT), 12);
  EXPECT_EQ(Rd32(e, CMB_B_DAMAGE), 14);
}

// ---- cursor kinds ----------------------------------------------------------------------------

TEST_F(CombatBefehl, CursorByWeapon) {
  const std::pair<int, int> table[] = {{CMB_ARMBRUST, 24}, {CMB_BOMBE, 25}, {CMB_GIFTDOLCH, 30}, {CMB_DOLCH, 26},
                                       {CMB_AXT, 31},      {CMB_PISTOLE, 33}, {CMB_SCHWERT, 35}, {CMB_TOPF, 37},
                                       {CMB_TARNDOLCH, 35}, {CMB_FAUST, 35}};
  for (const auto& [key, cursor] : table) EXPECT_EQ(cmb_WaffenCursor(key), cursor) << key;
  cmb_KaempferRec* a = Fighter(1, 5, 5, {{CMB_ARMBRUST, 5}});
  cmb_KaempferRec* b = Fighter(1, 6, 5, {{CMB_BOMBE, 1}});
  cmb_KaempferRec* enemy = Fighter(0, 10, 10);
  tp_d3object* flag = Object("sp_ESCAPE", 20, 20);
  tp_d3object* marker = Object("sp_CONQUER_1", 21, 20);
  tp_d3object* goods = Object("WARE_03", 22, 20);
  // Begins with the flag's name but is longer; it must give no cursor, so comparing only the
  // prefix would be wrong.
  tp_d3object* other = Object("sp_ESCAPED", 23, 20);
  tp_d3object* foe = cmb_Objekt(enemy);
  ASSERT_NE(foe, nullptr);
  EXPECT_EQ(cmb_CursorKind(foe), 0);  // nothing selected
  a->selected = 1;
  EXPECT_EQ(cmb_CursorKind(foe), 24);
  EXPECT_EQ(cmb_CursorKind(cmb_Objekt(b)), 0);  // an own fighter
  inp_state.key[54] = 1;
  EXPECT_EQ(cmb_CursorKind(cmb_Objekt(b)), 24);  // right Shift: any fighter
  inp_state.key[54] = 0;
  // With more than one own fighter selected the weapons no longer decide, and crossbow plus bomb
  // give the general attack cursor 35.
  b->selected = 1;
  EXPECT_EQ(cmb_CursorKind(foe), 35);  // two selected
  EXPECT_EQ(cmb_CursorKind(flag), 28);
  EXPECT_EQ(cmb_CursorKind(marker), 27);
  EXPECT_EQ(cmb_CursorKind(goods), 14);
  EXPECT_EQ(cmb_CursorKind(other), 0);
  EXPECT_EQ(cmb_CursorKind(nullptr), 0);
  enemy->selected = 1;  // not the local player's: does not count
  // Only the bomber is left as an own selected fighter, so the cursor is the bomb's 25, although
  // the enemy is still marked as selected.
  a->selected = 0;
  EXPECT_EQ(cmb_CursorKind(foe), 25);
}

TEST_F(CombatBefehl, ScrollArrowFrames) {
  struct Case {
    // Arrow i rests at frame 2i+1 and lights up at 2i. Scrolling with h = -1 turns arrow 1 from 3
    // to 2, unless reached[1] says the limit is met; v = 1 turns arrow 3 from 7 to 6.
    int h, v;
    int reached[4];
    int want[4];
  } cases[] = {
      {0, 0, {0, 0, 0, 0}, {1, 3, 5, 7}},
      {-1, 0, {0, 0, 0, 0}, {1, 2, 5, 7}},
      {-1, 0, {0, 1, 0, 0}, {1, 3, 5, 7}},  // at the left limit
      {1, -1, {0, 0, 0, 0}, {0, 3, 4, 7}},
      {0, 1, {0, 0, 0, 0}, {1, 3, 5, 6}},
  };
  for (const Case& c : cases) {
    int frames[4];
    cmb_PfeilFrames(c.h, c.v, c.reached, frames);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(frames[i], c.want[i]) << c.h << " " << c.v << " arrow " << i;
  }
}

// ---- the master's processing -----------------------------------------------------------------

TEST_F(CombatBefehl, MoveIntoTheBorderGoesToTheNearestWalkableCell) {
  Grid({"########", "########", "########"});
  cmb_KaempferRec* a = Fighter(1, 10, 10);
  uint8_t* e = Entry(off_info_, a, CMB_ORDER_MOVE);
  // A move order keeps its column in the target field and its row in the X field, so this asks for
  // cell (4,0), which lies in the border. The walk request must name (4,3) instead.
  Wr32(e, CMB_B_TARGET, 4);
  Wr32(e, CMB_B_X, 0);
  cmb_VerarbeiteBefehle(off_info_);
  EXPECT_EQ(Actions(), std::vector<int>{CMB_ACT_STOP});
  const auto moves = OfType(78);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]->Text(16), "cmb_" + std::to_string(a->p.id));
  EXPECT_EQ(moves[0]->I(40), 4);
  EXPECT_EQ(moves[0]->I(44), 3);
  EXPECT_EQ(e[CMB_B_STARTED], 1);
  // Until the move is executed, the entry waits.
  const size_t before = g_seen.size();
  cmb_VerarbeiteBefehle(off_info_);
  EXPECT_EQ(g_seen.size(), before);
  // Arrived: stop, and the order ends on every machine.
  Execute();
  // The executed request did not move the figure, so it is put on the corrected goal, not on the
  // cell first ordered.
  const tp_vec there = Centre(4, 3);
  d3_SetObjectPos(a->ch->object, &there);
  cmb_VerarbeiteBefehle(off_info_);
  EXPECT_EQ(Actions(), std::vector<int>{CMB_ACT_STOP});
  // The master does not free the entry itself when an order is done; it files an entry of kind 0,
  // and the fighter id turns to -1 only once that has been executed.
  EXPECT_EQ(Filed(), std::vector<int>{CMB_ORDER_NONE});
  Execute();
  EXPECT_EQ(Rd32(e, CMB_B_FIGHTER), -1);
}

TEST_F(CombatBefehl, AttackOnAGoneEnemyEndsTheOrder) {
  struct Case {
    const char* what;
    void (*gone)(cmb_KaempferRec* t);
  } cases[] = {
      {"escaped at a flag", [](cmb_KaempferRec* t) { t->ch->state |= CH_ST_HIDDEN; }},
      {"down", [](cmb_KaempferRec* t) { t->p.vitalitaet = CMB_DOWN; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cmb_KaempferRec* a = Fighter(1, 5, 5, {{CMB_SCHWERT, 1}});
    cmb_KaempferRec* t = Fighter(0, 20, 20);
    uint8_t* e = Entry(off_info_, a, CMB_ORDER_ATTACK);
    Wr32(e, CMB_B_TARGET, t->p.id);
    c.gone(t);
    cmb_VerarbeiteBefehle(off_info_);
    EXPECT_EQ(Actions(), std::vector<int>{CMB_ACT_STOP});
    EXPECT_EQ(Filed(), std::vector<int>{CMB_ORDER_NONE});
    // The target stands far out of reach, so a living, visible one would have been pursued; the
    // missing walk request shows that its state is looked at first.
    EXPECT_TRUE(OfType(78).empty());
    TearDownFighters();
  }
}

TEST_F(CombatBefehl, AttackPursuesThenStrikes) {
  cmb_KaempferRec* a = Fighter(1, 5, 5, {{CMB_SCHWERT, 1}});
  cmb_KaempferRec* t = Fighter(0, 15, 5);
  uint8_t* e = Entry(off_info_, a, CMB_ORDER_ATTACK);
  Wr32(e, CMB_B_TARGET, t->p.id);
  cmb_VerarbeiteBefehle(off_info_);
  // Out of range: walks to the target's cell following it.
  auto moves = OfType(78);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]->I(40), 15);
  EXPECT_EQ(moves[0]->I(44), 5);
  // The walk names the target's figure as well as its cell, so the pursuer can follow a target
  // that moves.
  EXPECT_EQ(moves[0]->Text(48), "cmb_" + std::to_string(t->p.id));
  EXPECT_TRUE(Actions().empty());
  Execute();
  // In range: the blow, and the fighter has fought.
  const tp_vec near = Centre(13, 5);
  // Two cells from the target, which is near enough for the sword.
  d3_SetObjectPos(a->ch->object, &near);
  cmb_VerarbeiteBefehle(off_info_);
  EXPECT_EQ(Actions(), std::vector<int>{CMB_ACT_ATTACK});
  const auto bits = OfType(25);
  ASSERT_FALSE(bits.empty());
  EXPECT_EQ(bits[0]->I(16), a->p.id);
  // Set in the master's own entry during processing, without waiting for a command to be executed.
  EXPECT_EQ(e[CMB_B_IN_RANGE], 1);
  EXPECT_TRUE(Filed().empty());  // the order goes on
}

TEST_F(CombatBefehl, CounterAttackOfAnArmedTargetWithoutOrder) {
  cmb_KaempferRec* a = Fighter(1, 5, 5, {{CMB_AXT, 1}});
  cmb_KaempferRec* t = Fighter(0, 6, 5, {{CMB_DOLCH, 1}});
  cmb_KaempferRec* bare = Fighter(0, 5, 6);
  uint8_t* e = Entry(off_info_, a, CMB_ORDER_ATTACK);
  Wr32(e, CMB_B_TARGET, t->p.id);
  cmb_VerarbeiteBefehle(off_info_);
  const auto filed = OfType(80);
  ASSERT_EQ(filed.size(), 1u);
  // Only the offense's list is processed, yet the counter-attack is filed under the defense
  // leader, because the target's order belongs in its own side's list.
  EXPECT_EQ(filed[0]->I(16), kDefLeader);
  EXPECT_EQ(Rd32(filed[0]->Entry(), CMB_B_FIGHTER), t->p.id);
  EXPECT_EQ(Rd32(filed[0]->Entry(), CMB_B_TARGET), a->p.id);
  Execute();
  // A bare-handed target does not strike back.
  Wr32(e, CMB_B_TARGET, bare->p.id);
  // The entry is reused for a second target, so the flag left by the first blow is cleared by
  // hand.
  e[CMB_B_IN_RANGE] = 0;
  cmb_VerarbeiteBefehle(off_info_);
  EXPECT_TRUE(OfType(80).empty());
  EXPECT_EQ(Actions(), std::vector<int>{CMB_ACT_ATTACK});
}

TEST_F(CombatBefehl, BomberWalksToTheCellFirst) {
  cmb_KaempferRec* a = Fighter(1, 5, 5, {{CMB_BOMBE, 2}});
  uint8_t* e = Entry(off_info_, a, CMB_ORDER_ATTACK);
  // Target 0 stands for an attack on a cell. Here X and Y hold column and row, (20,5), unlike in a
  // move order.
  Wr32(e, CMB_B_TARGET, 0);
  Wr32(e, CMB_B_X, 20);
  Wr32(e, CMB_B_Y, 5);
  cmb_VerarbeiteBefehle(off_info_);
  const auto moves = OfType(78);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]->I(40), 20);
  EXPECT_TRUE(Actions().empty());
  EXPECT_EQ(e[CMB_B_STARTED], 1);
  Execute();
  // Within 120 units of the cell and idle: thrown.
  const tp_vec near = Centre(15, 5);
  d3_SetObjectPos(a->ch->object, &near);
  cmb_VerarbeiteBefehle(off_info_);
  ASSERT_FALSE(Actions().empty());
  EXPECT_EQ(Actions()[0], CMB_ACT_ATTACK);
}

TEST_F(CombatBefehl, ShooterWithoutAmmunitionEndsTheOrder) {
  // The weapon is there but its count is 0. cmb_BefehlAngriff would refuse such an order, so the
  // entry is written directly, as if the last shot had gone while the order was running.
  cmb_KaempferRec* a = Fighter(1, 5, 5, {{CMB_PISTOLE, 0}});
  cmb_KaempferRec* t = Fighter(0, 8, 5);
  uint8_t* e = Entry(off_info_, a, CMB_ORDER_ATTACK);
  Wr32(e, CMB_B_TARGET, t->p.id);
  cmb_VerarbeiteBefehle(off_info_);
  EXPECT_TRUE(Actions().empty());
  EXPECT_EQ(Filed(), std::vector<int>{CMB_ORDER_NONE});
}

TEST_F(CombatBefehl, EscapeAtTheFlag) {
  cmb_KaempferRec* a = Fighter(1, 5, 5);
  uint8_t* e = Entry(off_info_, a, CMB_ORDER_ESCAPE);
  // The flag's cell (20,5) is stored as in a move order: column in the target field, row in X.
  Wr32(e, CMB_B_TARGET, 20);
  Wr32(e, CMB_B_X, 5);
  cmb_VerarbeiteBefehle(off_info_);
  EXPECT_EQ(Actions(), std::vector<int>{CMB_ACT_STOP});
  ASSERT_EQ(OfType(78).size(), 1u);
  Execute();
  // One cell short of the flag is close enough; the figure need not stand on it.
  const tp_vec near = Centre(19, 5);
  d3_SetObjectPos(a->ch->object, &near);
  cmb_VerarbeiteBefehle(off_info_);
  EXPECT_EQ(Actions(), std::vector<int>{CMB_ACT_ESCAPE});
  EXPECT_EQ(Filed(), std::vector<int>{CMB_ORDER_NONE});
}

TEST_F(CombatBefehl, HoldGiveUpConquerAndGoods) {
  cmb_KaempferRec* a = Fighter(1, 5, 5);
  cmb_KaempferRec* b = Fighter(1, 8, 8);
  cmb_KaempferRec* c = Fighter(1, 12, 12);
  tp_d3object* marker = Object("sp_CONQUER_1", 12, 13);
  // The marker must be entered in cmb_Z.marks as well as exist as an object. The fighter stands
  // one cell away, so the conquest needs no walk.
  cmb_Mark& m = cmb_Z.marks[cmb_Z.mark_count++];
  m.obj = marker;
  m.marker = 1;
  Entry(off_info_, a, CMB_ORDER_HOLD);
  uint8_t* g = Entry(off_info_, b, CMB_ORDER_GOODS);
  std::memcpy(g + CMB_B_NAME, "WARE_09", 8);  // no such object
  uint8_t* k = Entry(off_info_, c, CMB_ORDER_CONQUER);
  std::memcpy(k + CMB_B_NAME, "sp_CONQUER_1", 13);
  // The leader is no fighter and has no cmb_KaempferRec, so Entry() cannot be used and its steps
  // are repeated here with the leader's id.
  uint8_t* u = cmb_FindOrAddKaempfer(off_info_, kOffLeader);
  Wr32(u, CMB_B_REQUEST, -1);
  u[CMB_B_KIND] = CMB_ORDER_GIVE_UP;
  cmb_VerarbeiteBefehle(off_info_);
  // The actions come in the order in which the entries were added: hold, goods (stopped because
  // the object is missing), conquer, give up. Of the four only hold files no end, hence three
  // entries of kind 0 below.
  EXPECT_EQ(Actions(), (std::vector<int>{CMB_ACT_STOP, CMB_ACT_STOP, CMB_ACT_MARKER, CMB_ACT_GIVE_UP}));
  EXPECT_EQ(Filed(), (std::vector<int>{CMB_ORDER_NONE, CMB_ORDER_NONE, CMB_ORDER_NONE}));
  Execute();
  // Hold stays, started: nothing more.
  cmb_VerarbeiteBefehle(off_info_);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(CombatBefehl, DownFighterIsFreedAndLoserStopsTheProcessing) {
  cmb_KaempferRec* a = Fighter(1, 5, 5);
  cmb_KaempferRec* b = Fighter(1, 8, 8);
  uint8_t* ea = Entry(off_info_, a, CMB_ORDER_HOLD);
  uint8_t* eb = Entry(off_info_, b, CMB_ORDER_HOLD);
  a->p.vitalitaet = CMB_DOWN;
  cmb_VerarbeiteBefehle(off_info_);
  // A fallen fighter's entry is freed at once and no request is filed, unlike an order that has
  // run its course.
  EXPECT_EQ(Rd32(ea, CMB_B_FIGHTER), -1);
  EXPECT_TRUE(g_seen.empty());  // freed here only; the rest waits for the next frame
  cmb_Z.loser = def_;
  cmb_VerarbeiteBefehle(off_info_);
  EXPECT_TRUE(g_seen.empty());
  // While a loser is set the second fighter's order stays untouched. Once it is cleared the same
  // entry starts normally, so the pause loses nothing.
  EXPECT_EQ(eb[CMB_B_STARTED], 0);
  cmb_Z.loser = nullptr;
  cmb_VerarbeiteBefehle(off_info_);
  EXPECT_EQ(Actions(), std::vector<int>{CMB_ACT_STOP});
}

// ---- the frame's work --------------------------------------------------------------------------

TEST_F(CombatBefehl, FrameEndsTheLoopOnceALoserIsSet) {
  Fighter(1, 5, 5);
  cmb_OpenForm();  // unseen: no form, only the clock
  cmb_UpdateFrame(off_info_);
  EXPECT_EQ(cmb_Z.end_loop, 0);
  cmb_Z.loser = def_;
  // The first frame, with both sides still in the fight, must leave end_loop at 0; only the loser
  // set in between makes this one end the loop, and no order is filed for it.
  cmb_UpdateFrame(off_info_);
  EXPECT_EQ(cmb_Z.end_loop, 1);
  cmb_CloseForm();
  EXPECT_TRUE(Filed().empty());
}

}  // namespace
