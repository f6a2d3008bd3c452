// Fighters over a small model in a game alone: the hired escorts, the
// weapon loss, order entries and lookups without the engine; the fighters'
// characters, list and weapon models over the headless engine.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "ch_fixture.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "d3.h"
#include "gm.h"
#include "gm_fixture.h"
#include "main_state.h"
#include "nt.h"
#include "sv.h"
#include "sv_pick.h"

namespace {

// Drives the fighter code on two levels: CmbKaempfer uses the model and the command system alone,
// and CmbFiguren puts the same model on top of the character engine. OpenModel swaps the outside
// services for stubs that log health changes, messages and requests, so a test can compare what
// was filed before anything has been carried out. Effects on persons show up only after Execute
// has run the command passes. The logs and the hired soldiers are shared globals, which OpenModel
// empties for each test. Person ids and slot numbers are separate values, so a check must use the
// right one of the two.
enum : int32_t { kLeader = 8001, kPerson = 8002, kOwner = 8003, kEscort = 8100 };
enum : int { kLeaderSlot = 1, kPersonSlot = 2, kOwnerSlot = 3, kEscortSlot = 10, kOther = 10 };

// A request as it was filed: its type and its record's bytes.
struct Request {
  int type;
  std::vector<uint8_t> bytes;
  // Copies the bytes because a field may start at an odd offset such as 31, where reading through
  // a cast pointer would be misaligned.
  int32_t At32(int off) const {
    int32_t v;
    std::memcpy(&v, bytes.data() + off, 4);
    return v;
  }
  // Puts the low byte first, so the result lies between 0 and 65535 and does not depend on
  // alignment.
  int At16(int off) const { return bytes[off] | bytes[off + 1] << 8; }
};
std::vector<Request> g_requests;
struct HealthCall {
  int slot;
  float amount;
};
std::vector<HealthCall> g_health;
std::vector<std::string> g_messages;
// Stands in for the hired soldiers behind init_GetSoeldner; a null entry means that nobody is
// hired at that index.
Spieler* g_soeldner[16];
// Person reads this while OpenModel runs, so it has to be set before the model is opened.
bool g_figur = false;  // persons have an appearance (the engine tests)

// A sell request (type 17): destination, source, prototype, quantity.
struct Sale {
  int32_t ziel, quelle;
  int prot;
  int32_t menge;
  // Comparing whole vectors of sales needs this equality, and it makes the order of the sales part
  // of the check.
  bool operator==(const Sale&) const = default;
};
std::vector<Sale> Sales() {
  std::vector<Sale> out;
  for (const Request& r : g_requests)
    if (r.type == cmdt_SELL_OBJEKT) out.push_back({r.At32(16), r.At32(20), r.At16(24), r.At32(31)});
  return out;
}
// Adds the comparison itself, which is 1 for a match and 0 otherwise.
int Count(int type) {
  int n = 0;
  for (const Request& r : g_requests) n += r.type == type;
  return n;
}

Spieler* Person(int slot, int kind, int32_t id) {
  Spieler* p = gm_fixture::Person(slot, kind, id);
  // Overrides what the shared fixture leaves, so that each person starts alive, adult and with
  // health equal to its maximum.
  p->v524 = -1;
  p->vitalitaet = 100;
  p->alter = 30;
  p->gesundheit_geburt = 50.0f;
  p->gesundheit = 100.0f;
  p->gesundheit_max = 100.0f;
  p->gesundheit_alter = 20.0f;
  if (g_figur) std::snprintf(p->text, sizeof p->text, "figur_TEST");  // its appearance
  p->portrait = 0;
  return p;
}

// The model and the command system alone, with the requests recorded.
void OpenModel() {
  nt_Socket = -1;
  nt_ConnectionLost = 0;
  nt_SendCommand = nullptr;
  nt_RecvCommand = nullptr;
  gm_Svc = gm_Services{};
  gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
  gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
  // ASSERT leaves only this function, so on failure the caller goes on without the services and
  // persons set up below.
  ASSERT_EQ(gm_Open("./"), 0);
  gm_IdCounter = 20000;  // object ids above the persons' (0 is no id)
  main_GameMode = GMODE_ALONE;
  cm_Open();
  gm_fixture::Obj(CMB_SCHWERT, 1, "Schwert");
  gm_fixture::Obj(CMB_AXT, 1, "Axt");
  gm_fixture::Obj(CMB_PISTOLE, 1, "Pistole");
  gm_fixture::Obj(CMB_BOMBE, 1, "Bombe");
  Person(kLeaderSlot, 6, kLeader);
  Person(kPersonSlot, 2, kPerson);
  gm_LocalPlayerSlot = kLeaderSlot;
  // The logs are emptied before the observer is installed, so nothing from the set-up counts in a
  // test.
  g_requests.clear();
  g_health.clear();
  g_messages.clear();
  for (Spieler*& s : g_soeldner) s = nullptr;
  cm_RequestObserver = [](const cm_Command* c, const uint8_t*, int) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(c);
    // Stores the whole command, since the tests read it long after the callback has returned.
    g_requests.push_back({c->Type, std::vector<uint8_t>(b, b + sizeof *c)});
  };
  // Only notes the call: an escort's gesundheit_mod stays as it was, and the test checks the
  // amount that was asked for.
  gm_Svc.sim_ChangeHealth = [](int slot, float amount) {
    g_health.push_back({slot, amount});
    return 1.0f;
  };
  // Indexes outside 0 to 15 give null, the same answer as a vacant place.
  gm_Svc.init_GetSoeldner = [](int i) { return i >= 0 && i < 16 ? g_soeldner[i] : nullptr; };
  gm_Svc.he_MessageBox = [](int32_t person, int32_t, const char* text, int, const char*, const char*) {
    g_messages.push_back(std::to_string(person) + " " + (text ? text : ""));
    return 0;
  };
  // Writes the text number and its arguments in plain form, so text 6112 with arguments 1 and 2
  // becomes "T6112 1 2" and a message can be compared without any text file.
  gm_Svc.io_TextToString = [](char* out, int size, intptr_t text, int argc, const int32_t* args) {
    std::string s = "T" + std::to_string(static_cast<int>(text));
    for (int i = 0; i < argc; ++i) s += " " + std::to_string(args[i]);
    std::snprintf(out, size, "%s", s.c_str());
  };
  cmb_ResetKaempfer();
  cmb_Z = cmb_Zustand{};
  sv_DevCombatKeys = 0;
}

void CloseModel() {
  // The observer is dropped first so that closing files nothing into the logs, and the fighter
  // copies are reset while the model is still open.
  cm_RequestObserver = nullptr;
  cmb_ResetKaempfer();
  cmb_Z = cmb_Zustand{};
  sv_DevCombatKeys = 0;
  gm_Close();
  gm_Svc = gm_Services{};
  main_GameMode = 0;
}

void Execute() {
  // Requests only wait in the command system until a pass handles them, so a test that looks at a
  // person's fields must call this first. Several passes leave room for a request that needs more
  // than one.
  for (int i = 0; i < 4; ++i) cm_CommandPass();
}

class CmbKaempfer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_init(64);
    OpenModel();
  }
  void TearDown() override {
    CloseModel();
    m_shutdown();
  }
  // A combat record under construction: every fighter slot empty.
  static void LeererKampf(uint8_t* rec) {
    // Zero is not the mark of a vacant slot, so the slots of both sides are set to -1 after the
    // clearing.
    std::memset(rec, 0, CUT_BYTES);
    rec[CUT_TYPE] = CMB_TYPE;
    for (int i = 0; i < CMB_SIDE; ++i) {
      cmb_RecSetFighter(rec, 0, i, -1);
      cmb_RecSetFighter(rec, 1, i, -1);
    }
  }
};

TEST_F(CmbKaempfer, EscortsAreArmedByKind) {
  struct Case {
    int kind;
    int first, second;  // weapons handed over
    uint8_t talent;
  };
  // Kind 1 gives both escorts a sword, while kinds 2 and 3 give the first an axe and the second a
  // crossbow. The last number is the value talente[3] holds once the requests are executed.
  const Case cases[] = {{1, CMB_SCHWERT, CMB_SCHWERT, 168}, {2, CMB_AXT, CMB_ARMBRUST, 210},
                        {3, CMB_AXT, CMB_ARMBRUST, 210}};
  for (const Case& k : cases) {
    g_requests.clear();
    g_health.clear();
    // Defense slot 0 is taken, so the escorts come from indexes 1 and 2.
    for (int i = 1; i <= 2; ++i) {
      Spieler* e = Person(kEscortSlot + i, 11, kEscort + i);
      // The damage is -10 for the first escort and -20 for the second, so the healing asked for
      // must be 10 and 20. Different amounts would reveal a mix-up of the two.
      e->gesundheit_mod = -10 * i;
      g_soeldner[i] = e;
    }
    // Only the first escort carries something beforehand, to show that old weapons are taken away
    // before the new one is handed over.
    ASSERT_NE(gm_AllocObjekt(kEscort + 1, CMB_PISTOLE, 4), nullptr);
    uint8_t rec[CUT_BYTES];
    LeererKampf(rec);
    // An occupied slot 0 shifts the escorts to slots 1 and 2, and the soldier is looked up by the
    // slot's own index; g_soeldner[0] is null here.
    cmb_RecSetFighter(rec, 0, 0, kPerson);
    cmb_AddTeilnehmer(rec, k.kind);
    EXPECT_EQ(cmb_RecGet(rec, CMB_REC_ESCORT), k.kind);
    EXPECT_EQ(cmb_RecFighter(rec, 0, 0), kPerson);
    EXPECT_EQ(cmb_RecFighter(rec, 0, 1), kEscort + 1);
    EXPECT_EQ(cmb_RecFighter(rec, 0, 2), kEscort + 2);
    EXPECT_EQ(cmb_RecFighter(rec, 0, 3), -1);
    // A destination of -1 removes goods and a source of -1 creates them, so the four pistols
    // vanish first and each escort then receives one weapon.
    const std::vector<Sale> sales = {{-1, kEscort + 1, CMB_PISTOLE, 4},
                                     {kEscort + 1, -1, k.first, 1},
                                     {kEscort + 2, -1, k.second, 1}};
    EXPECT_EQ(Sales(), sales) << k.kind;
    ASSERT_EQ(g_health.size(), 2u);
    EXPECT_EQ(g_health[0].slot, kEscortSlot + 1);
    EXPECT_EQ(g_health[0].amount, 10.0f);
    EXPECT_EQ(g_health[1].amount, 20.0f);
    // The talent is changed by a request, so it can be read only after the passes.
    Execute();
    EXPECT_EQ(+gm_Spieler[kEscortSlot + 1].talente[3], +k.talent) << k.kind;
    EXPECT_EQ(+gm_Spieler[kEscortSlot + 2].talente[3], +k.talent) << k.kind;
  }
}

TEST_F(CmbKaempfer, EscortsNeedAFreeSlotAndAHiredSoldier) {
  for (int i = 0; i < 16; ++i) g_soeldner[i] = Person(kEscortSlot + i, 11, kEscort + i);
  struct Case {
    const char* what;
    int taken;         // defense slots filled from 0
    int missing = -1;  // escort index without a soldier
  };
  // Two free slots and two soldiers are needed together. With 3 slots taken the escorts would come
  // from indexes 3 and 4, and the gap at 4 must stop the first one as well.
  const Case cases[] = {{"all slots taken", 16}, {"one slot left", 15}, {"no soldier at the second index", 3, 4}};
  for (const Case& k : cases) {
    g_requests.clear();
    Spieler* saved = k.missing >= 0 ? g_soeldner[k.missing] : nullptr;
    if (k.missing >= 0) g_soeldner[k.missing] = nullptr;
    uint8_t rec[CUT_BYTES];
    LeererKampf(rec);
    for (int i = 0; i < k.taken; ++i) cmb_RecSetFighter(rec, 0, i, kPerson);
    // Comparing the whole record catches a half-done change, such as one escort entered or the
    // escort kind set before the second place turned out to be missing.
    uint8_t before[CUT_BYTES];
    std::memcpy(before, rec, sizeof rec);
    cmb_AddTeilnehmer(rec, 2);
    EXPECT_EQ(std::memcmp(before, rec, sizeof rec), 0) << k.what;
    EXPECT_TRUE(g_requests.empty()) << k.what;
    // The soldier is put back so that one case does not weaken the next.
    if (k.missing >= 0) g_soeldner[k.missing] = saved;
  }
  // Other kinds do nothing.
  uint8_t rec[CUT_BYTES];
  LeererKampf(rec);
  cmb_AddTeilnehmer(rec, 4);
  cmb_AddTeilnehmer(rec, 0);
  EXPECT_EQ(cmb_RecFighter(rec, 0, 0), -1);
  EXPECT_EQ(cmb_RecGet(rec, CMB_REC_ESCORT), 0);
  EXPECT_TRUE(g_requests.empty());
}

TEST_F(CmbKaempfer, WeaponLossAfterAFight) {
  Spieler* p = &gm_Spieler[kPersonSlot];
  // The person works for a human player's building.
  gm_fixture::Geb(5, 19, {0});
  Person(kOwnerSlot, 6, kOwner);
  GebaeudeINST* g = gm_AllocGebaeude(5, kOwnerSlot);
  ASSERT_NE(g, nullptr);
  g->owner = kOwnerSlot;
  // The workplace is stored as a handle and not as a pointer; through it the code reaches the
  // building and its owner, who gets the message.
  p->arbeitsplatz = gm_GebHandle(g);
  ASSERT_NE(gm_AllocObjekt(kPerson, CMB_AXT, 1), nullptr);

  // Without a fight nothing happens.
  p->flags = 0;
  p->v453 = 10;
  EXPECT_EQ(cmb_PruefeWaffenverlust(p), 0);
  EXPECT_TRUE(g_requests.empty());

  // Counter 0: never lost; the counter rises to 1 and the fought bit goes.
  for (int n = 0; n < 20; ++n) {
    g_requests.clear();
    // The additional bit 0x4 must survive, which shows that only the fought bit is cleared and the
    // field is not overwritten.
    p->flags = CMB_HAS_FOUGHT | 0x4;
    p->v453 = 0;
    EXPECT_EQ(cmb_PruefeWaffenverlust(p), 0);
    EXPECT_TRUE(Sales().empty());
    // Counter and bit change through requests, so both still hold their old values when
    // cmb_PruefeWaffenverlust returns.
    Execute();
    EXPECT_EQ(+p->v453, 1);
    EXPECT_EQ(+p->flags, 0x4);
  }
  EXPECT_TRUE(g_messages.empty());

  // Counter 10: always lost; the counter goes to 0, the bit stays and the
  // owner hears of the axe.
  for (int n = 0; n < 20; ++n) {
    g_requests.clear();
    g_messages.clear();
    p->flags = CMB_HAS_FOUGHT;
    p->v453 = 10;
    EXPECT_EQ(cmb_PruefeWaffenverlust(p), 1);
    EXPECT_EQ(Sales(), (std::vector<Sale>{{-1, kPerson, CMB_AXT, 1}}));
    EXPECT_EQ(Count(cmdt_CHANGE_BITS), 0);
    ASSERT_EQ(g_messages.size(), 1u);
    // The message names the owner, text 6112 and three arguments: a text number worked out as
    // twice the weapon's prototype plus 2151, the person and the building's id.
    EXPECT_EQ(g_messages[0], std::to_string(kOwner) + " T6112 " + std::to_string(CMB_AXT * 2 + 2151) + " " +
                                 std::to_string(kPerson) + " " + std::to_string(g->id));
    // The executed removal would take the axe; keep it for the next round.
    cm_RequestObserver = nullptr;
    Execute();
    cm_RequestObserver = [](const cm_Command* c, const uint8_t*, int) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(c);
      g_requests.push_back({c->Type, std::vector<uint8_t>(b, b + sizeof *c)});
    };
    EXPECT_EQ(+p->v453, 0);
    EXPECT_EQ(+p->flags, +CMB_HAS_FOUGHT);
    // A new axe is allocated only if the person has none left, otherwise the axes would pile up
    // and the expected sale of one could change.
    if (!cmb_GetWaffenObjekt(p)) {
      ASSERT_NE(gm_AllocObjekt(kPerson, CMB_AXT, 1), nullptr);
    }
  }

  // A computer player's building: nobody is told.
  gm_Spieler[kOwnerSlot].playermode = 2;
  g_messages.clear();
  p->flags = CMB_HAS_FOUGHT;
  // A counter above 10 still means certain loss, so the missing message is due to the owner's
  // playermode alone.
  p->v453 = 12;
  EXPECT_EQ(cmb_PruefeWaffenverlust(p), 1);
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(CmbKaempfer, OrderEntries) {
  uint8_t info[CUTINFO_BYTES] = {};
  // Each entry is freed explicitly, so the test does not depend on zeroed bytes counting as free.
  for (int i = 0; i < CMB_BEFEHLE; ++i) cmb_BefehlFrei(cmb_Befehl(info, i));
  // An entry once freed keeps stale bytes: a new one comes zeroed.
  std::memset(cmb_Befehl(info, 0) + 8, 0x5A, CMB_BEFEHL_BYTES - 8);
  uint8_t* a = cmb_FindOrAddKaempfer(info, 500);
  ASSERT_EQ(a, cmb_Befehl(info, 0));
  EXPECT_EQ(cut_Get32(a, CMB_B_FIGHTER), 500);
  // The check starts at 4 because the first four bytes hold the fighter's id, 500.
  for (int i = 4; i < CMB_BEFEHL_BYTES; ++i) EXPECT_EQ(a[i], 0) << i;
  a[CMB_B_KIND] = CMB_ORDER_HOLD;
  EXPECT_EQ(cmb_FindOrAddKaempfer(info, 500), a);
  // Asking again for a known fighter returns the entry with its order intact; clearing it then
  // would lose orders in progress.
  EXPECT_EQ(a[CMB_B_KIND], CMB_ORDER_HOLD);
  // Then the rest fill up; a freed entry is taken again.
  for (int i = 1; i < CMB_BEFEHLE; ++i) ASSERT_EQ(cmb_FindOrAddKaempfer(info, 500 + i), cmb_Befehl(info, i));
  EXPECT_EQ(cmb_FindOrAddKaempfer(info, 999), nullptr);  // full
  // Entry 7 is the only free one, so fighter 999 must get that one and the next fighter finds the
  // block full again.
  cmb_BefehlFrei(cmb_Befehl(info, 7));
  EXPECT_EQ(cmb_FindOrAddKaempfer(info, 999), cmb_Befehl(info, 7));
  EXPECT_EQ(cmb_FindOrAddKaempfer(info, 1000), nullptr);
  EXPECT_EQ(cmb_FindOrAddKaempfer(nullptr, 1), nullptr);
  EXPECT_EQ(cmb_FindOrAddKaempfer(info, -1), nullptr);

  // The running combat's participants, in participant order.
  uint8_t rec[CUT_BYTES];
  LeererKampf(rec);
  rec[CUT_COUNT] = 2;
  // Participant 0 is the leader and participant 1 the person, and the order blocks from
  // cut_CutInfo carry the same numbers.
  cut_Set32(rec, CUT_PERSONS, kLeader);
  cut_Set32(rec, CUT_PERSONS + 4, kPerson);
  cut_ResetCutInfo(rec);
  cmb_InstallKaempfer();
  // Takes the first entry of block 1 for somebody else, so the person's entry there is not at the
  // start and has to be searched for.
  gm_Svc.cmb_FindOrAddKaempfer(cut_CutInfo(1), kOwner);
  // The person gets an entry in both blocks, which makes the search order visible: block 0 must
  // win.
  uint8_t* own = gm_Svc.cmb_FindOrAddKaempfer(cut_CutInfo(0), kPerson);
  uint8_t* other = gm_Svc.cmb_FindOrAddKaempfer(cut_CutInfo(1), kPerson);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(other, nullptr);
  cmb_KaempferRec* f = cmb_CreateKaempfer(kPerson, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(cmb_FindBefehl(f), nullptr);  // no combat running
  EXPECT_EQ(cmb_InfoOf(kPerson), nullptr);
  // The lookups go through the running combat's record, so the same calls that gave null before
  // now find the entries.
  cmb_Z.rec = rec;
  EXPECT_EQ(cmb_FindBefehl(f), own);
  EXPECT_EQ(cmb_InfoOf(kPerson), cut_CutInfo(1));
  EXPECT_EQ(cmb_InfoOf(kLeader), cut_CutInfo(0));
  EXPECT_EQ(cmb_InfoOf(kOwner), nullptr);
  // With the entry in block 0 freed, the search moves on to the one in block 1.
  cmb_BefehlFrei(own);
  EXPECT_EQ(cmb_FindBefehl(f), other);
  cut_ResetCutInfo(nullptr);
}

TEST_F(CmbKaempfer, CopiesLookupsAndSides) {
  cmb_KaempferRec* a = cmb_CreateKaempfer(kPerson, "dummy_DEFENSE_ENTRY");
  cmb_KaempferRec* b = cmb_CreateKaempfer(kLeader, "dummy_OFFENSE_ENTRY");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(cmb_CreateKaempfer(4711, nullptr), nullptr);  // no such person
  // The copy takes the blows, not the person.
  a->p.gesundheit_mod = -30;
  EXPECT_EQ(+gm_Spieler[kPersonSlot].gesundheit_mod, 0);
  EXPECT_EQ(cmb_GetKaempfer(kPerson), a);
  EXPECT_EQ(cmb_GetKaempfer(kOwner), nullptr);
  EXPECT_EQ(cmb_FighterOf(&a->p), a);
  EXPECT_EQ(cmb_FighterOf(&gm_Spieler[kPersonSlot]), nullptr);
  cmb_InstallKaempfer();
  // The service hands out the copy inside the fighter record, not the person in gm_Spieler, so
  // commands act on the combat copy.
  EXPECT_EQ(gm_Svc.cmb_GetKaempfer(kPerson), &a->p);
  EXPECT_EQ(gm_Svc.cmb_GetKaempfer(kOwner), nullptr);
  gm_Vec3 pos, ang;
  EXPECT_EQ(gm_Svc.cmb_GetPlacement(&a->p, &pos, &ang), 0);  // no engine: no figure

  // Two fighters are enemies when their leaders differ; the same leader on both makes them
  // friends.
  a->leader = &gm_Spieler[kLeaderSlot];
  b->leader = &gm_Spieler[kLeaderSlot];
  EXPECT_FALSE(cmb_IsFeind(a, b));
  b->leader = &gm_Spieler[kPersonSlot];
  EXPECT_TRUE(cmb_IsFeind(a, b));
  // Fighter b follows the person who now leads the offense and a follows the other leader, so only
  // b belongs to the attackers.
  cmb_Z.offense = &gm_Spieler[kPersonSlot];
  EXPECT_TRUE(cmb_IsOffense(b));
  EXPECT_FALSE(cmb_IsOffense(a));
  // The answer is the bit 0x800 or 0 and not 1, so a caller must test for non-zero.
  EXPECT_EQ(cmb_IsEigenerKaempfer(kLeaderSlot, a), 0x800);
  EXPECT_EQ(cmb_IsEigenerKaempfer(kLeaderSlot, b), 0);
  // Slot -1 stands for no player and controls nobody, even with a valid fighter.
  EXPECT_EQ(cmb_IsEigenerKaempfer(-1, a), 0);
  sv_DevCombatKeys = 1;  // the developer controls every fighter
  EXPECT_EQ(cmb_IsEigenerKaempfer(kLeaderSlot, b), 0x800);
  EXPECT_EQ(cmb_IsEigenerKaempfer(kOther, a), 0x800);
  sv_DevCombatKeys = 0;

  // Taking part and standing are separate: CMB_GIFT keeps a fighter in the combat without counting
  // as standing, CMB_DOWN ends both, and CMB_LEBT allows both.
  a->p.vitalitaet = CMB_GIFT;
  EXPECT_TRUE(cmb_TakesPart(a));
  EXPECT_FALSE(cmb_Standing(a));
  a->p.vitalitaet = CMB_DOWN;
  EXPECT_FALSE(cmb_TakesPart(a));
  a->p.vitalitaet = CMB_LEBT;
  EXPECT_TRUE(cmb_Standing(a));
  EXPECT_TRUE(cmb_Idle(a));

  // Every slot used: no more copies.
  for (int i = 0; i < CMB_KAEMPFER - 2; ++i) {
    Person(20 + i, 2, 9000 + i);
    EXPECT_NE(cmb_CreateKaempfer(9000 + i, nullptr), nullptr) << i;
  }
  Person(60, 2, 9100);
  EXPECT_EQ(cmb_CreateKaempfer(9100, nullptr), nullptr);
  cmb_ResetKaempfer();
  EXPECT_EQ(cmb_GetKaempfer(kPerson), nullptr);
  // The person refused a moment ago is accepted now, which shows that the reset releases the
  // records as well as the lookups.
  EXPECT_NE(cmb_CreateKaempfer(9100, nullptr), nullptr);
}

TEST_F(CmbKaempfer, FighterKindOfABase) {
  // Building kind 16 gives type 1 and kind 4 gives type 2; the other kinds tried here, like a null
  // building, give 0.
  const std::pair<int, int> cases[] = {{19, 0}, {16, 1}, {4, 2}, {3, 0}, {0, 0}};
  for (const auto& [kind, expected] : cases) {
    gm_fixture::Geb(7, kind, {0});
    GebaeudeINST* g = gm_AllocGebaeude(7, GM_FREE_SLOT);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(cmb_GetKaempferTyp(g), expected) << kind;
    // The building is released before prototype 7 is redefined with the next kind in the following
    // round.
    gm_FreeGebaeude(g);
  }
  EXPECT_EQ(cmb_GetKaempferTyp(nullptr), 0);
}

TEST_F(CmbKaempfer, GoodsOwner) {
  ObjekteINST* ware = gm_AllocObjekt(kPerson, CMB_BOMBE, 3);
  ASSERT_NE(ware, nullptr);
  cmb_SetWarenBesitzer(ware, kLeaderSlot);
  EXPECT_EQ(cmb_GetWarenBesitzer(ware), kLeaderSlot);
  // The owner's slot is kept in the field unbenutzt of the goods object, so other code must not
  // use that field for goods in a combat.
  EXPECT_EQ(+ware->unbenutzt, static_cast<uint32_t>(kLeaderSlot));
  EXPECT_EQ(cmb_GetWarenBesitzer(nullptr), -1);
  // A goods model shows its object through the view's mark.
  tp_d3object model{};
  EXPECT_EQ(cmb_WareOf(&model), nullptr);
  sv_TagObject(&model, SV_TAG_ITEM, ware);
  EXPECT_EQ(cmb_WareOf(&model), ware);
  // The same pointer under a different tag must not be taken for goods: the tag decides how the
  // pointer may be read.
  sv_TagObject(&model, SV_TAG_BUILDING, ware);
  EXPECT_EQ(cmb_WareOf(&model), nullptr);
  sv_TagObject(&model, SV_TAG_NONE, nullptr);
  // The set-up's links, which the next set-up forgets.
  ObjekteINST* other = gm_AllocObjekt(kPerson, CMB_SCHWERT, 1);
  tp_d3object shown[2] = {};
  cmb_SetWareOf(&shown[0], ware);
  cmb_SetWareOf(&shown[1], other);
  EXPECT_EQ(cmb_WareOf(&shown[0]), ware);
  EXPECT_EQ(cmb_WareOf(&shown[1]), other);
  // A second link for the same model replaces the first, and a null object removes the link.
  cmb_SetWareOf(&shown[0], other);
  EXPECT_EQ(cmb_WareOf(&shown[0]), other);
  cmb_SetWareOf(&shown[1], nullptr);
  EXPECT_EQ(cmb_WareOf(&shown[1]), nullptr);
  // The links are keyed by model pointers, so they are dropped with the fighters; a later model at
  // the same address would otherwise find old goods.
  cmb_ResetKaempfer();
  EXPECT_EQ(cmb_WareOf(&shown[0]), nullptr);
}

// ---- with the engine ---------------------------------------------------------------------

class CmbFiguren : public ChTest {
 protected:
  void SetUp() override {
    // Set before OpenModel, because the persons it creates need an appearance text for their
    // figures. The engine and the weapon models also have to exist before the first fighter is
    // made.
    g_figur = true;
    ChTest::SetUp();
    for (const char* m : {"ob_SCHWERT", "ob_AXT", "ob_PISTOLE", "ob_BOMBE"}) ASSERT_NE(chf::AddModel(m), nullptr);
    OpenModel();
  }
  void TearDown() override {
    // Closes in reverse order: the fighters own characters of the engine, so they are reset while
    // it still runs.
    CloseModel();
    ChTest::TearDown();
    g_figur = false;
  }
  // A dummy of the current universe, in a group at the origin as a scene holds them.
  static tp_d3object* Dummy(const char* name, tp_vec pos) {
    tp_d3object* group = SpawnObject(D3_GROUP, "scene");
    tp_d3object* d = SpawnObject(D3_DUMMY, name);
    if (!group || !d) return nullptr;
    group->flags_a |= D3FA_GROUPHEAD;
    d3_LinkObjectToUniverse(group);
    d3_AttachChild(group, d);
    // Only the group is linked to the universe, so the dummy gets its universe by hand before its
    // position is set.
    d->universe = d3_Universe;
    d3_SetObjectPos(d, &pos);
    return d;
  }
  static const char* Hand(const cmb_KaempferRec* f) {
    // Returns an empty string when the fighter, its character or the held object is missing, so a
    // failed check prints a difference instead of crashing.
    return f && f->ch && f->ch->right_hand ? f->ch->right_hand->name : "";
  }
};

TEST_F(CmbFiguren, AFighterHasItsOwnFigure) {
  const tp_vec at{120.0f, 0.0f, -40.0f};
  ASSERT_NE(Dummy("dummy_DEFENSE_ENTRY", at), nullptr);
  // The pistol starts with no shots and a loaded-looking sword lies beside it, to show that
  // refilling happens before the weapon is chosen.
  ObjekteINST* pistole = gm_AllocObjekt(kPerson, CMB_PISTOLE, 0);
  ASSERT_NE(pistole, nullptr);
  ASSERT_NE(gm_AllocObjekt(kPerson, CMB_SCHWERT, 1), nullptr);
  cmb_KaempferRec* f = cmb_CreateKaempfer(kPerson, "dummy_DEFENSE_ENTRY");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->ch, nullptr);
  EXPECT_EQ(ch_FromHandle(f->p.character), f->ch);
  EXPECT_EQ(+gm_Spieler[kPersonSlot].character, 0u);  // the person keeps its own
  // The figure's name is built from the person's id, here "cmb_8002".
  EXPECT_STREQ(f->ch->object->name, ("cmb_" + std::to_string(kPerson)).c_str());
  EXPECT_EQ(f->ch->walk_class, 4);
  EXPECT_TRUE(f->ch->state & CH_ST_FIGHTER);
  EXPECT_NEAR(f->ch->object->pos.x, at.x, 1e-3);
  EXPECT_NEAR(f->ch->object->pos.z, at.z, 1e-3);
  // The emptied pistol is filled again and is the weapon.
  EXPECT_EQ(+pistole->menge, 15);
  EXPECT_EQ(Count(cmdt_SET_ATTRIBUTE), 1);
  EXPECT_STREQ(Hand(f), "ob_PISTOLE");
  // The expected speed factor is 3 * 0.2857142857142857, about 0.857.
  EXPECT_FLOAT_EQ(f->ch->speed_factor, static_cast<float>(3 * 0.2857142857142857));

  // Placement through the commands' entries.
  cmb_InstallKaempfer();
  const gm_Vec3 to{10.0f, 0.0f, 20.0f}, turn{0.0f, 1.5f, 0.0f};
  gm_Svc.cmb_SetPlacement(&f->p, &to, &turn);
  gm_Vec3 pos{}, ang{};
  ASSERT_EQ(gm_Svc.cmb_GetPlacement(&f->p, &pos, &ang), 1);
  EXPECT_FLOAT_EQ(pos.x, 10.0f);
  EXPECT_FLOAT_EQ(pos.z, 20.0f);
  EXPECT_FLOAT_EQ(ang.y, 1.5f);
  // The person itself has no figure here, so asking with the original instead of the copy yields
  // 0.
  EXPECT_EQ(gm_Svc.cmb_GetPlacement(&gm_Spieler[kPersonSlot], &pos, &ang), 0);

  // Distances lie in the ground plane.
  const tp_vec other{13.0f, 50.0f, 24.0f};
  tp_d3object* d = Dummy("dummy_X", other);
  // From (10, 20) to (13, 24) the steps are 3 and 4, so the distance is 5; the height of 50 does
  // not count.
  EXPECT_NEAR(cmb_GetDistanz(f, d), 5.0f, 1e-4);
  // A missing target reads as very far away, so a caller comparing distances does not mistake it
  // for one within reach.
  EXPECT_GE(cmb_GetDistanz(f, nullptr), 1e6f);

  // Once its figure is gone the fighter is never touched again.
  ch_Delete(f->ch);
  EXPECT_EQ(cmb_Objekt(f), nullptr);
  EXPECT_EQ(gm_Svc.cmb_GetPlacement(&f->p, &pos, &ang), 0);
  cmb_CollectKaempfer();
  EXPECT_EQ(cmb_Liste[0], nullptr);
}

TEST_F(CmbFiguren, RefillByAmmunitionKind) {
  struct Case {
    int prot;
    int32_t before, after;
    int requests;
  };
  // A full weapon is requested too: the machines outside the combat saw
  // none of the shots of the last one.
  const Case cases[] = {{CMB_BOMBE, 0, 6, 1}, {CMB_BOMBE, 6, 6, 1}, {CMB_PISTOLE, 3, 15, 1}, {CMB_AXT, 1, 1, 0}};
  // Each case gets a fresh person, with the id tied to the slot: slot 20 becomes id 9020. Weapons
  // of an earlier case cannot interfere.
  int slot = 20;
  for (const Case& k : cases) {
    g_requests.clear();
    const int32_t id = 9000 + slot;
    Person(slot++, 2, id);
    ObjekteINST* o = gm_AllocObjekt(id, k.prot, k.before);
    ASSERT_NE(o, nullptr);
    // Creating the fighter is what refills the weapon: a bomb goes to 6 and a pistol from 3 to 15,
    // while an axe keeps its 1 and files no request.
    ASSERT_NE(cmb_CreateKaempfer(id, nullptr), nullptr);
    EXPECT_EQ(+o->menge, k.after) << k.prot;
    EXPECT_EQ(Count(cmdt_SET_ATTRIBUTE), k.requests) << k.prot;
  }
}

TEST_F(CmbFiguren, TheListHoldsAtMost31InTheCurrentUniverse) {
  for (int i = 0; i < CMB_KAEMPFER; ++i) {
    Person(20 + i, 2, 9000 + i);
    ASSERT_NE(cmb_CreateKaempfer(9000 + i, nullptr), nullptr) << i;
  }
  cmb_CollectKaempfer();
  for (int i = 0; i < CMB_KAEMPFER - 1; ++i) EXPECT_EQ(cmb_Liste[i], &cmb_Kaempfer[i]) << i;
  // The list keeps its last place for a null end mark, so with 32 fighters the one in record 31
  // does not fit.
  EXPECT_EQ(cmb_Liste[CMB_KAEMPFER - 1], nullptr);

  // A figure in another universe is left out; the rest close up.
  ASSERT_EQ(ch_MoveCharacter2Universe(cmb_Kaempfer[1].ch, &d3_Universes[3]), 1);
  cmb_CollectKaempfer();
  EXPECT_EQ(cmb_Liste[0], &cmb_Kaempfer[0]);
  EXPECT_EQ(cmb_Liste[1], &cmb_Kaempfer[2]);
  EXPECT_EQ(cmb_Liste[30], &cmb_Kaempfer[31]);
  EXPECT_EQ(cmb_Liste[31], nullptr);
}

TEST_F(CmbFiguren, TheRightHandShowsTheWeapon) {
  ObjekteINST* axt = gm_AllocObjekt(kPerson, CMB_AXT, 1);
  ASSERT_NE(axt, nullptr);
  cmb_KaempferRec* f = cmb_CreateKaempfer(kPerson, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(Hand(f), "ob_AXT");
  // The same weapon keeps its model.
  const tp_d3object* shown = f->ch->right_hand;
  cmb_ShowWaffe(f);
  EXPECT_EQ(f->ch->right_hand, shown);
  // Without a weapon the hand is emptied.
  gm_ClearContainer(&gm_Spieler[kPersonSlot].inventar);
  cmb_ShowWaffe(f);
  EXPECT_EQ(f->ch->right_hand, nullptr);
  // An empty pistol is bare hands; loaded it is shown.
  ObjekteINST* pistole = gm_AllocObjekt(kPerson, CMB_PISTOLE, 0);
  ASSERT_NE(pistole, nullptr);
  cmb_ShowWaffe(f);
  EXPECT_EQ(f->ch->right_hand, nullptr);
  pistole->menge = 2;
  cmb_InstallKaempfer();
  gm_Svc.cmb_ShowWaffe(&f->p);
  EXPECT_STREQ(Hand(f), "ob_PISTOLE");

  // A person's own figure through the same entry.
  Spieler* p = &gm_Spieler[kLeaderSlot];
  ch_t* c = Make();
  ASSERT_NE(c, nullptr);
  // The person is not a combat copy, so the service has to reach its figure through the character
  // handle stored here.
  p->character = ch_Handle(c);
  ASSERT_NE(gm_AllocObjekt(kLeader, CMB_SCHWERT, 1), nullptr);
  gm_Svc.cmb_ShowWaffe(p);
  ASSERT_NE(c->right_hand, nullptr);
  EXPECT_STREQ(c->right_hand->name, "ob_SCHWERT");
}

}  // namespace
