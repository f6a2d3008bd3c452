// Heirs, passing on possessions, confiscation, removability, credits and
// their offers, the round summary. Requests of later executors (types 28 and
// 56) are recorded and read by their payload; the others run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "err.h"
#include "gm_fixture.h"
#include "nt.h"
#include "pl_sys.h"

namespace {

using gm_fixture::Geb;
using gm_fixture::Obj;

void NoExit() {}
// Answers each message box with OK, so no dialog can hold up a test.
int Box(const char*, const char*, unsigned) { return PL_IDOK; }

// A copy of one recorded command. I() takes offsets as they count in the command, so I(20) reads
// bytes 4 to 7 of data; A() counts from the start of the attached block. Neither checks bounds, so
// a test has to know that the attachment is long enough before it calls A().
struct Gesehen {
  int type;
  std::vector<uint8_t> data;    // payload from offset 16
  std::vector<uint8_t> anhang;  // attached data
  int32_t I(int off) const {
    int32_t v;
    std::memcpy(&v, data.data() + off - 16, 4);
    return v;
  }
  int32_t A(int off) const {
    int32_t v;
    std::memcpy(&v, anhang.data() + off, 4);
    return v;
  }
};

// One global holds both directions: kredite, events, taeter and privileg are answers a test
// prepares, and the rest is what the fakes below have seen. SetUp replaces it as a whole.
struct Rec {
  std::vector<Gesehen> ex;
  std::vector<std::string> boxen;  // "person kategorie text"
  std::vector<int> kill_modes;     // kind of the removed record at its removal
  std::vector<gm_HandlungRef> kredite;
  std::vector<gm_ApEvent> events;
  std::vector<int32_t> taeter;
  int privileg = 64;               // answer of every privilege check
  int missionen = 0;
  gm_Aussehen aussehen{};
};
Rec rec;

// Stands in for the real executor: it copies payload and attachment, as both buffers are used
// again, and reports success without acting. Buildings therefore keep their old possessor after a
// recorded ownership request, which some tests build on.
int ExRecord(cm_Command* c, cm_StatusEntry* s) {
  rec.ex.push_back({c->Type, std::vector<uint8_t>(c->Data, c->Data + sizeof c->Data),
                    std::vector<uint8_t>(cm_RecvData, cm_RecvData + cm_RecvDataLength)});
  if (s) s->Status = 1;
  return 0;
}

// text is either a text number or a pointer to a format string, told apart at 18432. Number 6244
// with arguments 10 and 0 becomes "T6244 10 0|"; a string becomes "[%1G$A 12]". Tests can so read
// the composed messages piece by piece.
void FakeText(char* out, int size, intptr_t text, int argc, const int32_t* args) {
  std::string s = text >= 18432 ? std::string("[") + reinterpret_cast<const char*>(text) : "T" + std::to_string(text);
  for (int i = 0; i < argc; ++i) s += " " + std::to_string(args[i]);
  s += text >= 18432 ? "]" : "|";
  std::snprintf(out, static_cast<size_t>(size), "%s", s.c_str());
}
int FakeBox(int32_t person, int32_t, const char* text, int, const char* kategorie, const char*) {
  rec.boxen.push_back(std::to_string(person) + " " + kategorie + " " + text);
  return 0;
}
// Notes the kind the record has at this very moment, as it may have changed again by the time the
// test looks.
void FakeChangeHE(GebaeudeINST*, int, int slot, void*) { rec.kill_modes.push_back(gm_Spieler[slot].playermode); }
void* FakeMission(Spieler*) {
  ++rec.missionen;
  return nullptr;
}
// Only sex 1 has a set of looks; for the other the answer is null.
const gm_Aussehen* FakeAussehen(int sex, int) { return sex == 1 ? &rec.aussehen : nullptr; }
// List 1 has three names and any other list two, matching the arrays in FakeName, which does not
// check the index.
int FakeNameCount(int list) { return list == 1 ? 3 : 2; }
const char* FakeName(int list, int i) {
  static const char* frauen[3] = {"Anna", "Berta", "Clara"};
  static const char* maenner[2] = {"Karl", "Ludwig"};
  return list == 1 ? frauen[i] : maenner[i];
}
int FakeHandlungen(int type, gm_HandlungRef* out, int max) {
  int n = 0;
  for (const gm_HandlungRef& r : rec.kredite)
    if (r.type == type && n < max) out[n++] = r;
  return n;
}
// Returns 0 both past the end and for an entry with a negative slot, so a gap in the middle can be
// tried out.
int FakeEvent(int index, gm_ApEvent* out) {
  if (index < 0 || index >= static_cast<int>(rec.events.size()) || rec.events[index].slot < 0) return 0;
  *out = rec.events[index];
  return 1;
}
int FakeStraftat(int32_t id) {
  for (int32_t t : rec.taeter)
    if (t == id) return 1;
  return 0;
}
// The prepared answer applies only where the block starts with 1; any other block gets 64, which
// is also the default.
int FakePrivileg(int, Spieler*, int32_t* block) { return block[0] == 1 ? rec.privileg : 64; }

class ErbeTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    rec = Rec{};
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    pl_SetMessageBoxHook(Box);
    // The whole command table is saved before two executors are replaced, and TearDown copies it
    // back so later tests get the real ones.
    std::memcpy(saved_, cm_CommandTable, sizeof saved_);
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    for (int t : {cmdt_SET_GEB_BESITZER, cmdt_ALLOC_HE}) cm_SetExecutor(t, ExRecord);
    cm_Open();
    // An empty record would have id 0 and slot 0, so both are set to mark the slot as free.
    for (Spieler& p : gm_Spieler) p = Spieler{}, p.slot = GM_FREE_SLOT, p.id = -1;
    gm_PlayerCount = 0;
    amt_InitAemter();
    gm_Staedte[0] = StadtEintrag{};
    // Money is an ordinary object of the town's currency prototype. Allocating prototype 399 for a
    // person is how these tests hand out cash.
    gm_Staedte[0].waehrung = 399;
    gm_AktStadt = 0;
    gm_CurrentTime = GameTime{3, 10, 0, 0};
    Obj(399, 9, "GULDEN");
    Obj(50, 8, "WEIN");
    Obj(20, 2, "WERKSTATT");
    // The town is itself a person, in slot 0 with id 6000. That id in a request means the
    // possession goes to the town.
    gm_Stadtspieler = Person(0, 10, 6000);
    gm_Svc.io_TextToString = FakeText;
    gm_Svc.he_MessageBox = FakeBox;
    gm_Svc.sv_ChangePlayerHE = FakeChangeHE;
    gm_Svc.mis_RestartMission = FakeMission;
    gm_Svc.sim_GetAussehen = FakeAussehen;
    gm_Svc.init_NameCount = FakeNameCount;
    gm_Svc.init_Name = FakeName;
    gm_Svc.he_GetHandlungen = FakeHandlungen;
    gm_Svc.he_GetApEvent = FakeEvent;
    gm_Svc.gs_HasOpenStraftat = FakeStraftat;
    gm_Svc.prv_HandlePrivileg = FakePrivileg;
    rec.aussehen.heads[0] = 7;
  }
  void TearDown() override {
    std::memcpy(cm_CommandTable, saved_, sizeof saved_);
    cm_Reset();
    for (Spieler& p : gm_Spieler) p = Spieler{}, p.slot = GM_FREE_SLOT, p.id = -1;
    // The pointer leads into the person table that was just emptied, so it must not stay set.
    gm_Stadtspieler = nullptr;
    gm_LocalPlayerSlot = 0;
    gm_Staedte[0] = StadtEintrag{};
    gm_CurrentTime = GameTime{};
    pl_SetMessageBoxHook(nullptr);
    err_Close();
    GmTest::TearDown();
  }

  // Three rounds give requests that are raised while a command executes a later round to run in.
  static void Pass() {
    for (int i = 0; i < 3; ++i) {
      cm_SendCommands();
      cm_ReceiveCommands();
      cm_ExecCommand();
    }
  }
  // Overwrites the slot completely and raises the person count on each call, also when the slot
  // was already taken.
  static Spieler* Person(int slot, int kind, int32_t id) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.playermode = static_cast<uint8_t>(kind);
    p.id = id;
    p.vitalitaet = 100;
    for (int32_t& v : p.verwandte) v = -1;
    ++gm_PlayerCount;
    return &p;
  }
  // A building of its own prototype and kind; basis sets its value.
  static GebaeudeINST* Haus(int prot, int kind, uint16_t slot, int basis = 1) {
    // The prototype is defined anew on each call, so two buildings with the same number would
    // share the value given last. slot is the possessor.
    Geb(prot, kind, {});
    lpGebaeudePROT[prot].basiswert = basis;
    GebaeudeINST* g = gm_AllocGebaeude(prot, slot);
    EXPECT_NE(g, nullptr);
    return g;
  }
  // Keeps the order in which the commands ran, so tests can address the results by index.
  static std::vector<Gesehen> Von(int type) {
    std::vector<Gesehen> out;
    for (const Gesehen& g : rec.ex)
      if (g.type == type) out.push_back(g);
    return out;
  }
  static int Geld(const Spieler* p) { return gm_GetSpielerGeld(p); }
  // Has to be as large as the command table, because both copies use the size of this array.
  cm_Handler saved_[2 * CM_COMMAND_TYPES];
};

// ---- heirs --------------------------------------------------------------------

TEST_F(ErbeTest, HeirOfTheOtherSexKeepsSlotAndIdWithANewNameAndPortrait) {
  Spieler* o = Person(10, 6, 7010);
  std::strcpy(o->vorname, "Otto");
  o->portrait = 1500;
  o->stand = 3;
  o->familie = 0x8002;
  Spieler* n = Person(20, 4, 7020);
  std::strcpy(n->vorname, "Nora");
  std::strcpy(n->text, "Tochter");
  n->geschlecht = 1;
  n->portrait = 1600;
  // Heir and old player name each other as relatives, which makes the exchange of ids visible on
  // both sides.
  n->verwandte[1] = 7010;
  o->verwandte[3] = 7020;
  Spieler* gattin = Person(30, 4, 7030);
  gattin->verwandte[0] = 7010;
  o->verwandte[0] = 7030;
  gm_AllocObjekt(7010, 399, 500);
  gm_AllocObjekt(7020, 399, 100);
  ObjekteINST* wein = gm_AllocObjekt(7020, 50, 3);
  ASSERT_NE(wein, nullptr);
  GebaeudeINST* hof = Haus(30, 11, 10);
  GebaeudeINST* werkstatt = Haus(10, 8, 10);
  o->amtsart = 10;
  amt_Aemter[5].mplayerid = 7010;
  n->amtsart = 6;
  amt_Aemter[8].mplayerid = 7020;
  // The wealth as it stands once the farm is gone.
  const int32_t vermoegen = gm_GetVermoegen(10) - gm_CalcGebaeudeWert(hof, hof->zustand);

  cm_Command c{};
  c.Type = cmdt_CHANGE_PLAYER_IDENTITY;
  // The payload holds the old player's id at offset 16 and the heir's at 20.
  cm_Set32(&c, 16, 7010);
  cm_Set32(&c, 20, 7020);
  const int idx = cm_Request(&c);
  ASSERT_GE(idx, 0);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(idx), 1);
  EXPECT_EQ(cm_GetRequestResultKind(idx), 1);
  // The request reports the slot plus one, 11 for slot 10, while a direct call returns the slot
  // itself.
  EXPECT_EQ(cm_GetRequestResult(idx), 11u);

  const Spieler& heir = gm_Spieler[10];
  EXPECT_EQ(heir.slot, 10);
  EXPECT_EQ(heir.id, 7010);
  EXPECT_EQ(heir.playermode, 6);
  EXPECT_EQ(heir.geschlecht, 1);
  EXPECT_EQ(heir.stand, 3);
  EXPECT_EQ(heir.familie, 0x8002);
  // The sexes differ, so a new first name is drawn at random from the list for the heir's sex.
  const std::string vorname = heir.vorname;
  EXPECT_TRUE(vorname == "Anna" || vorname == "Berta" || vorname == "Clara") << vorname;
  EXPECT_EQ(heir.portrait, 7 + 1462);
  EXPECT_EQ(heir.text[0], 0);
  EXPECT_EQ(heir.werte[1], 4);
  EXPECT_EQ(heir.vermoegen[3], vermoegen);
  // The old player's money joined the heir's; the heir's things name it.
  EXPECT_EQ(Geld(&heir), 600);
  // The wine belonged to the heir under id 7020. Since the heir now goes by 7010, parent and root
  // both have to follow or the wine would pass to the dead.
  EXPECT_EQ(+wein->parent, 7010);
  EXPECT_EQ(+wein->root, 7010);
  EXPECT_EQ(gm_GetObjektBesitzerSlot(wein), 10);
  // Relatives: the ids swapped everywhere.
  EXPECT_EQ(heir.verwandte[1], 7020);
  // The spouse stays tied to the old person, who now goes by 7020, and not to the heir who took
  // over 7010.
  EXPECT_EQ(gattin->verwandte[0], 7020);
  // The old person lived on in the heir's slot as kind 9 until removed.
  ASSERT_EQ(rec.kill_modes.size(), 1u);
  EXPECT_EQ(rec.kill_modes[0], 9);
  const Spieler& alt = gm_Spieler[20];
  EXPECT_EQ(alt.id, 7020);
  EXPECT_EQ(alt.playermode, 15);  // a human player's: kept as dead
  // The old first name moves along with the old person.
  EXPECT_STREQ(alt.vorname, "Otto");
  // Farms go to the town, other buildings stay with the slot; offices end.
  EXPECT_EQ(+hof->owner, 0);
  EXPECT_EQ(+hof->possessor, 0);
  EXPECT_EQ(+werkstatt->possessor, 10);
  EXPECT_EQ(+amt_Aemter[5].mplayerid, -1);
  // The heir's own office stays with it.
  EXPECT_EQ(heir.amtsart, 6);
  EXPECT_EQ(+amt_Aemter[8].mplayerid, 7010);
  EXPECT_EQ(rec.missionen, 1);
  // Unknown persons.
  EXPECT_EQ(gm_ChangePlayerIdentity(4711, 7010), -1);
  // -1 means the first id is unknown; -2 means the second is unknown or equal to the first.
  EXPECT_EQ(gm_ChangePlayerIdentity(7010, 4711), -2);
  EXPECT_EQ(gm_ChangePlayerIdentity(7010, 7010), -2);
}

TEST_F(ErbeTest, HeirOfTheSameSexKeepsTheFirstNameAndAComputerHeadsSlotIsFreed) {
  // Kind 5 is a computer head: its record is freed at the end and the count drops by one, unlike
  // the human head above, who is kept as kind 15.
  Spieler* o = Person(10, 5, 7010);
  std::strcpy(o->vorname, "Otto");
  o->portrait = 1500;
  Spieler* n = Person(20, 4, 7020);
  std::strcpy(n->vorname, "Paul");
  n->portrait = 1600;
  const int vorher = gm_PlayerCount;
  EXPECT_EQ(gm_ChangePlayerIdentity(7010, 7020), 10);
  EXPECT_STREQ(gm_Spieler[10].vorname, "Otto");
  // Name and portrait change together, so with equal sexes both stay as the old head had them.
  EXPECT_EQ(gm_Spieler[10].portrait, 1500);
  EXPECT_EQ(gm_Spieler[10].playermode, 5);
  EXPECT_EQ(gm_Spieler[20].slot, GM_FREE_SLOT);
  EXPECT_EQ(gm_PlayerCount, vorher - 1);
}

TEST_F(ErbeTest, HeirsProfessionAgainstTheDynastysBest) {
  // Searches for two professions of one class at different levels instead of naming them, so the
  // test does not depend on how they are numbered.
  int hoch = 0, tief = 0;
  for (int b = 1; b <= 75 && !(hoch && tief); ++b) {
    for (int c = 1; c <= 75; ++c) {
      if (gm_GetBerufsKlasse(b) && gm_GetBerufsKlasse(b) == gm_GetBerufsKlasse(c) &&
          gm_GetBerufsStufe(b) > gm_GetBerufsStufe(c)) {
        hoch = b, tief = c;
        break;
      }
    }
  }
  ASSERT_TRUE(hoch && tief);
  const int klasse = gm_GetBerufsKlasse(hoch);
  // 99 lies outside the professions and marks the old head's value. A heir above the stored best
  // keeps its profession and raises the best; one below it carries on with 99; with nothing stored
  // the heir keeps its own and the entry stays 0.
  const struct {
    int heir_beruf, bester, want_beruf, want_bester;
  } cases[] = {{hoch, tief, hoch, hoch}, {tief, hoch, 99, hoch}, {tief, 0, tief, 0}};
  for (const auto& c : cases) {
    Spieler* o = Person(10, 6, 7010);
    o->familie = 0x8001;
    o->beruf = 99;
    gm_Dynastien[1].beste_berufe[klasse] = static_cast<uint8_t>(c.bester);
    Spieler* n = Person(20, 4, 7020);
    n->beruf = static_cast<uint8_t>(c.heir_beruf);
    ASSERT_EQ(gm_ChangePlayerIdentity(7010, 7020), 10);
    EXPECT_EQ(gm_Spieler[10].beruf, c.want_beruf) << c.heir_beruf << " " << c.bester;
    EXPECT_EQ(gm_Dynastien[1].beste_berufe[klasse], c.want_bester);
  }
  // Without a profession class the old one carries on.
  Person(10, 6, 7010)->beruf = 99;
  // Profession 0 belongs to no class, so there is nothing to compare.
  Person(20, 4, 7020)->beruf = 0;
  ASSERT_EQ(gm_ChangePlayerIdentity(7010, 7020), 10);
  EXPECT_EQ(gm_Spieler[10].beruf, 99);
}

// ---- possessions at death ---------------------------------------------------------

TEST_F(ErbeTest, PossessionsToTheTownGoUpForSale) {
  Spieler* p = Person(10, 4, 7010);
  GebaeudeINST* werk = Haus(10, 8, 10, 3);
  GebaeudeINST* hof = Haus(30, 11, 10);
  GebaeudeINST* versteck = Haus(11, 8, 10);
  versteck->flags = 1;
  Haus(12, 8, 11);  // someone else's
  Spieler* w = Person(11, 0, 7011);
  w->arbeitsplatz = gm_GebHandle(werk);
  // The dead person works in the same building, yet only the other worker gets a dismissal.
  p->arbeitsplatz = gm_GebHandle(werk);
  Spieler* mensch = Person(12, 6, 7012);
  mensch->verwandte[4] = 7010;
  // A second human who also names the dead person shows that the message goes out only once.
  Person(13, 7, 7013)->verwandte[4] = 7010;
  gm_AllocObjekt(7010, 399, 800);
  gm_VererbeBesitz(p, gm_Stadtspieler);
  Pass();
  const auto besitz = Von(cmdt_SET_GEB_BESITZER);
  ASSERT_EQ(besitz.size(), 3u);
  for (const Gesehen& g : besitz) {
    // Offset 20 is the new owner and 24 the new possessor; both become the town.
    EXPECT_EQ(g.I(20), 6000);
    EXPECT_EQ(g.I(24), 6000);
  }
  EXPECT_EQ(besitz[0].I(16), +werk->id);
  EXPECT_EQ(besitz[1].I(16), +hof->id);
  EXPECT_EQ(besitz[2].I(16), +versteck->id);
  // One sale (not the farm, not the hidden one) and one dismissal.
  const auto he = Von(cmdt_ALLOC_HE);
  ASSERT_EQ(he.size(), 2u);
  // A() does not check its offsets, so the length is settled before anything is read from the
  // attachment.
  ASSERT_EQ(he[0].anhang.size(), static_cast<size_t>(CM_HANDLUNG_INFO));
  // Type 27 is the sale. It names the building twice, asks its present value as the price and
  // starts in the current round, 3.
  EXPECT_EQ(he[0].anhang[CM_HI_TYPE], 27);
  EXPECT_EQ(he[0].A(CM_HI_PERSON), 6000);
  EXPECT_EQ(he[0].A(CM_HI_PERSON2), +werk->id);
  EXPECT_EQ(he[0].A(CM_HI_INT88), +werk->id);
  EXPECT_EQ(he[0].A(CM_HI_INT88 + 4), gm_CalcGebaeudeWert(werk, werk->zustand));
  EXPECT_EQ(he[0].A(CM_HI_START), 3);
  // Type 49 is the dismissal, with the worker's id at offset 16 and the building it leaves as the
  // second person.
  EXPECT_EQ(he[1].anhang[CM_HI_TYPE], 49);
  EXPECT_EQ(he[1].A(16), 7011);
  EXPECT_EQ(he[1].A(CM_HI_PERSON2), +werk->id);
  // The town gets no cash; the first human naming the person is told.
  EXPECT_EQ(Geld(gm_Stadtspieler), 0);
  ASSERT_EQ(rec.boxen.size(), 1u);
  // The two numbers after the text are the slots of the dead person and of the receiver, here 10
  // and the town's 0.
  EXPECT_EQ(rec.boxen[0], "7012 _NACHRICHTEN_HS_63 T6244 10 0|");
}

TEST_F(ErbeTest, PossessionsToAnHeirWithCashWealthAndKind) {
  Spieler* p = Person(10, 5, 7010);
  Haus(10, 8, 10, 3);
  Haus(30, 11, 10);
  gm_AllocObjekt(7010, 399, 800);
  // The wealth is taken before the possessions move, as cash and buildings no longer count for
  // this person afterwards.
  const int32_t vermoegen = gm_GetVermoegen(10);
  Spieler* r = Person(11, 3, 7011);
  r->vermoegen[3] = 100;
  Person(12, 6, 7012)->verwandte[0] = 7010;
  gm_VererbeBesitz(p, r);
  Pass();
  const auto besitz = Von(cmdt_SET_GEB_BESITZER);
  ASSERT_EQ(besitz.size(), 2u);
  EXPECT_EQ(besitz[0].I(20), 7011);
  // Even with an heir the farm goes to the town, but no sale is started for it.
  EXPECT_EQ(besitz[1].I(20), 6000);  // the farm
  EXPECT_TRUE(Von(cmdt_ALLOC_HE).empty());
  EXPECT_EQ(Geld(r), 800);
  EXPECT_EQ(r->vermoegen[3], 100 + vermoegen);
  // The heir was kind 3 and takes over kind 5 from the dead person.
  EXPECT_EQ(r->playermode, 5);
  ASSERT_EQ(rec.boxen.size(), 1u);
  EXPECT_EQ(rec.boxen[0], "7012 _NACHRICHTEN_HS_63 T6244 10 11|");

  // A human heir is told what it got; a farm alone does not change a kind.
  rec = Rec{};
  Spieler* q = Person(13, 4, 7013);
  // Eight buildings exceed the six names a message lists, so the text ends with "T179 2" for the
  // two left over.
  for (int i = 0; i < 8; ++i) Haus(40 + i, 8, 13);
  Spieler* erbe = Person(14, 6, 7014);
  gm_AllocObjekt(7013, 399, 50);
  gm_VererbeBesitz(q, erbe);
  ASSERT_EQ(rec.boxen.size(), 1u);
  const std::string& box = rec.boxen[0];
  EXPECT_EQ(box.rfind("7014 _NACHRICHTEN_HS_63 T6240 13|T6241|[%1G$A ", 0), 0u) << box;
  int namen = 0;
  // Counts how often a building name occurs by searching on from one position past each hit.
  for (size_t at = box.find("[%1G$A"); at != std::string::npos; at = box.find("[%1G$A", at + 1)) ++namen;
  EXPECT_EQ(namen, 6);
  EXPECT_NE(box.find("]T179 2|T6242 50|"), std::string::npos) << box;
  Spieler* dritter = Person(15, 9, 7015);
  Haus(60, 12, 16);
  Person(16, 4, 7016);
  gm_VererbeBesitz(&gm_Spieler[16], dritter);
  Pass();
  EXPECT_EQ(dritter->playermode, 9);
}

TEST_F(ErbeTest, ManyRequestsGoOutInCommandPasses) {
  Spieler* p = Person(10, 4, 7010);
  // Each building raises an ownership request and a sale, 140 requests in all.
  for (int i = 1; i <= 70; ++i) Haus(i, 8, 10);
  gm_VererbeBesitz(p, gm_Stadtspieler);
  // More than 64 requests: the first ones ran before the step ended.
  EXPECT_FALSE(rec.ex.empty());
  // Part of the requests is still waiting when the call returns and runs in the pass below.
  EXPECT_LT(rec.ex.size(), 140u);
  Pass();
  EXPECT_EQ(Von(cmdt_SET_GEB_BESITZER).size(), 70u);
  EXPECT_EQ(Von(cmdt_ALLOC_HE).size(), 70u);
}

TEST_F(ErbeTest, ADynastyHeadsPossessionsToTheTownTellTheOtherHumans) {
  Spieler* p = Person(10, 6, 7010);
  Person(11, 6, 7011);
  // Kinds 6 and 7 are human players and each get the message; the computer person of kind 4 gets
  // none.
  Person(12, 7, 7012);
  Person(13, 4, 7013);
  gm_VererbeBesitz(p, gm_Stadtspieler);
  ASSERT_EQ(rec.boxen.size(), 2u);
  EXPECT_EQ(rec.boxen[0], "7011 _NACHRICHTEN_HS_70 T6243 10|");
  EXPECT_EQ(rec.boxen[1], "7012 _NACHRICHTEN_HS_70 T6243 10|");
}

// ---- confiscation ---------------------------------------------------------------

TEST_F(ErbeTest, ConfiscationKeepsTheMostValuableWorkshopAndTheResidence) {
  // drei does two things: it adds more buildings to the setup and is passed on as the last
  // argument, which also resets the person itself.
  for (int drei : {0, 1}) {
    rec.ex.clear();
    Spieler* p = Person(10, 4, 7010);
    p->werte[7] = 40;
    p->talente[2] = 99;
    p->verwandte[0] = 7099;
    GebaeudeINST* a = Haus(10, 8, 10, 2);
    // With a base value of 5 this is the most valuable of the three workshops and must be the one
    // kept.
    GebaeudeINST* b = drei ? Haus(11, 9, 10, 5) : nullptr;
    GebaeudeINST* c = drei ? Haus(12, 19, 10, 1) : nullptr;
    GebaeudeINST* wohnung = Haus(4, 2, 10);
    GebaeudeINST* zweite = drei ? Haus(5, 2, 10) : nullptr;
    // Worth more than the others but possessed by slot 11, so it must neither be kept nor taken.
    GebaeudeINST* fremd = Haus(13, 8, 11, 9);
    GebaeudeINST* hof = Haus(30, 11, 10);
    p->wohnsitz = gm_GebHandle(wohnung);
    gm_AllocObjekt(7010, 399, 700);
    gm_AllocObjekt(7010, 50, 2);
    char text[512];
    const int n = gm_EnteigneSpieler(p, text, sizeof text, drei);
    Pass();
    const GebaeudeINST* behalten = drei ? b : a;
    // With three workshops and two residences, a, c and the second residence go. The farm is
    // neither taken nor counted.
    EXPECT_EQ(n, drei ? 3 : 0);
    const auto besitz = Von(cmdt_SET_GEB_BESITZER);
    ASSERT_EQ(besitz.size(), static_cast<size_t>(n));
    std::vector<int32_t> weg;
    for (const Gesehen& g : besitz) {
      EXPECT_EQ(g.I(20), 6000);
      weg.push_back(g.I(16));
    }
    if (drei) {
      EXPECT_EQ(weg, (std::vector<int32_t>{a->id, c->id, zweite->id}));
    }
    EXPECT_EQ(Von(cmdt_ALLOC_HE).size(), static_cast<size_t>(n));
    (void)fremd;
    (void)hof;
    // The message gives the slot and the new 1500, names the kept workshop and residence, and
    // lists what was taken after T6246.
    std::string want = "T6245 10 1500|[%1G$A " + std::to_string(behalten->id) + "][%1G$A " +
                       std::to_string(wohnung->id) + "]T6246|";
    for (int32_t id : weg) want += "[%1G$A " + std::to_string(id) + "]";
    EXPECT_EQ(std::string(text), want);
    // Cash to the town, the things destroyed, a fresh start of 1500.
    EXPECT_EQ(Geld(gm_Stadtspieler), 700 * (drei + 1));
    EXPECT_EQ(Geld(p), 1500);
    EXPECT_EQ(gm_FindObjektTief(p->inventar, 50), nullptr);
    // Age, health, talents and relatives start afresh only when the last argument is 1; otherwise
    // the person keeps them.
    if (drei) {
      EXPECT_EQ(p->alter, 16);
      EXPECT_EQ(p->vitalitaet, 100);
      EXPECT_EQ(p->werte[1], 3);
      EXPECT_EQ(p->werte[7], 0);
      EXPECT_EQ(p->verwandte[0], -1);
      EXPECT_EQ(p->talente[2], 0);
      EXPECT_FLOAT_EQ(p->gesundheit, 1000.0f);
      EXPECT_FLOAT_EQ(p->gesundheit_alter, 12.0f);
      // The loss is drawn at random, so only its range can be checked.
      EXPECT_GE(p->gesundheit_verlust, 23.0f);
      EXPECT_LE(p->gesundheit_verlust, 37.0f);
    } else {
      EXPECT_EQ(p->werte[7], 40);
      EXPECT_EQ(p->verwandte[0], 7099);
    }
    // Removes the buildings of this turn, so the second one counts only its own.
    gm_ResetGebaeude();
  }
}

TEST_F(ErbeTest, ManyConfiscatedBuildingsListSixNames) {
  Spieler* p = Person(10, 4, 7010);
  // The base values rise from 1 to 9. The last building is kept and eight go, of which six are
  // named.
  for (int i = 0; i < 9; ++i) Haus(10 + i, 8, 10, 1 + i);
  char text[1024];
  EXPECT_EQ(gm_EnteigneSpieler(p, text, sizeof text, 0), 8);
  EXPECT_NE(std::string(text).find("T179 2|"), std::string::npos) << text;
  char kurz[8];
  // The second call finds eight again because the ownership requests have not moved any building.
  // The text is cut to 7 characters plus the terminator, while the count stays complete.
  EXPECT_EQ(gm_EnteigneSpieler(p, kurz, sizeof kurz, 0), 8);
  EXPECT_EQ(std::strlen(kurz), 7u);
}

// ---- removability -----------------------------------------------------------------

TEST_F(ErbeTest, WhoMayBeRemoved) {
  Spieler* h = Person(10, 6, 7010);
  Spieler* gatte = Person(11, 4, 7011);
  Spieler* vater = Person(12, 4, 7012);
  // Entry 0 is the spouse, 2 the father, and the children start at 3.
  h->verwandte[0] = 7011;
  h->verwandte[2] = 7012;
  Spieler* kinder[5];
  for (int i = 0; i < 5; ++i) {
    kinder[i] = Person(20 + i, 4, 7020 + i);
    h->verwandte[3 + i] = 7020 + i;
  }
  Spieler* fremd = Person(30, 4, 7030);
  EXPECT_EQ(gm_IsEntbehrlich(h), 0);
  EXPECT_EQ(gm_IsEntbehrlich(gatte), 0);
  EXPECT_EQ(gm_IsEntbehrlich(vater), 0);
  // Five children: even the fifth may go.
  EXPECT_EQ(gm_IsEntbehrlich(kinder[4]), 1);
  EXPECT_EQ(gm_IsEntbehrlich(kinder[0]), 1);
  // A child without vitality does not count. Only four are then left, so the fifth is protected
  // again.
  kinder[3]->vitalitaet = 0;
  EXPECT_EQ(gm_IsEntbehrlich(kinder[4]), 0);
  EXPECT_EQ(gm_IsEntbehrlich(fremd), 1);
  // An open crime protects a stranger, but only while enough slots are free.
  rec.taeter = {7030};
  EXPECT_EQ(gm_IsEntbehrlich(fremd), 0);
  // Fewer than 32 free slots: crimes no longer protect.
  for (int s = 40; s < GM_MAX_SPIELER; ++s) Person(s, 4, 8000 + s);
  EXPECT_EQ(gm_IsEntbehrlich(fremd), 1);
  EXPECT_EQ(gm_IsEntbehrlich(nullptr), 0);
}

// ---- credits ----------------------------------------------------------------------

class KreditTest : public ErbeTest {
 protected:
  // Sets up a banker with two banks and a human customer with 100000 in cash.
  void SetUp() override {
    ErbeTest::SetUp();
    bankier = Person(5, 4, 7005);
    bank = Haus(14, 7, 5);
    andere = Haus(15, 7, 5);
    gm_SetKBInt(bank->kind_block, 1, 10);  // base interest
    kunde = Person(10, 6, 7010);
    gm_LocalPlayerSlot = 10;
    gm_AllocObjekt(7010, 399, 100000);
    // A bank's cash is an object that hangs on the building's id, not on the banker's.
    gm_AllocObjekt(bank->id, 399, 100000);
    // Round 8 is past the early rounds in which a poor bank is topped up, so its cash stays as set
    // here.
    gm_CurrentTime.round = 8;
  }
  // A credit is an activity of type 35 that ties a bank's building id to a borrower's person id.
  void Kredit(const GebaeudeINST* g, int32_t borrower, gm_handle h) {
    gm_HandlungRef r{};
    r.handle = h;
    r.type = 35;
    r.geb_id = g->id;
    r.borrower_id = borrower;
    rec.kredite.push_back(r);
  }
  Spieler* bankier = nullptr;
  Spieler* kunde = nullptr;
  GebaeudeINST* bank = nullptr;
  GebaeudeINST* andere = nullptr;
};

TEST_F(KreditTest, CreditLists) {
  Person(11, 4, 7011);
  Kredit(bank, 7010, 1);
  Kredit(andere, 7010, 2);
  Kredit(bank, 7011, 3);
  gm_HandlungRef fremd{};
  fremd.type = 12;
  fremd.borrower_id = 7010;
  rec.kredite.push_back(fremd);
  gm_handle out[9];
  // A null building means the credits at every bank. The activity of type 12 names the same
  // borrower and is not counted.
  EXPECT_EQ(gm_GetKredite(10, nullptr, out), 2);
  EXPECT_EQ(out[1], 2u);
  EXPECT_EQ(gm_GetKredite(10, bank, out), 1);
  EXPECT_EQ(gm_GetKredite(11, andere, out), 0);
  // Here the slot is the banker's, and 0xFFFF stands for any borrower.
  EXPECT_EQ(gm_GetVergebeneKredite(5, nullptr, 0xFFFF, out), 3);
  EXPECT_EQ(gm_GetVergebeneKredite(5, bank, 0xFFFF, out), 2);
  EXPECT_EQ(gm_GetVergebeneKredite(5, bank, 11, out), 1);
  EXPECT_EQ(out[0], 3u);
  EXPECT_EQ(gm_GetVergebeneKredite(10, nullptr, 0xFFFF, out), 0);
  for (int i = 0; i < 12; ++i) Kredit(bank, 7010, 10 + i);
  // The borrower now has 14 credits, but the result stops at 9, the size of the caller's array.
  EXPECT_EQ(gm_GetKredite(10, nullptr, out), 9);
  EXPECT_EQ(gm_GetVergebeneKredite(5, nullptr, 0xFFFF, out), 9);
}

TEST_F(KreditTest, OffersAreComputedStoredAndKept) {
  gm_KreditAngebot a[3];
  EXPECT_EQ(gm_CalcKreditAngebot(nullptr, kunde, 3, a), 0);
  EXPECT_EQ(gm_CalcKreditAngebot(bank, kunde, 0, a), 0);
  const int32_t vermoegen = gm_GetVermoegen(10);
  ASSERT_EQ(gm_CalcKreditAngebot(bank, kunde, 3, a), 3);
  // The basis is 30 percent of the borrower's wealth. The three offers take a quarter, half and
  // all of it, each lowered by a random factor. For a wealth of 100000 the first lies between
  // about 5325 and 7500.
  const double summe = vermoegen * 0.3;
  for (int i = 0; i < 3; ++i) {
    const double teil = i == 0 ? 0.25 : i == 1 ? 0.5 : 1.0;
    EXPECT_LE(a[i].betrag, summe * teil + 1) << i;
    EXPECT_GE(a[i].betrag, summe * teil * 0.71 - 1) << i;
    EXPECT_GE(a[i].laufzeit, 2);
    EXPECT_LE(a[i].laufzeit, 7);
    // u x 0.7 + u x 0.8 x term / 6, less the favour towards the banker.
    const double zins = 7.0 + 8.0 * a[i].laufzeit / 6.0 - (gm_CalcGunst(10, 5, 1) - 50.0) * 0.05;
    // With base interest 10, a term of 6 and a favour of 50 this is 7 + 8 = 15; a favour of 70
    // takes off one more.
    EXPECT_EQ(a[i].zins, static_cast<int32_t>(zins)) << i;
  }
  // Stored: the same offers until used.
  EXPECT_EQ(gm_KBInt(bank->kind_block, 4), a[0].betrag);
  // Each offer fills three ints from 4 on, so int 12 is the interest of the third.
  EXPECT_EQ(gm_KBInt(bank->kind_block, 12), a[2].zins);
  gm_KreditAngebot b[3];
  ASSERT_EQ(gm_CalcKreditAngebot(bank, kunde, 3, b), 3);
  // The offers contain random parts, so equal bytes show that they were read back and not drawn
  // again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof a[i]), 0) << i;
  // An amount the bank's cash no longer covers becomes -1.
  gm_SubObjekt(bank->id, 399, 100000 - a[1].betrag);
  ASSERT_EQ(gm_CalcKreditAngebot(bank, kunde, 3, b), 3);
  EXPECT_EQ(b[0].betrag, a[0].betrag);
  // The bank now holds exactly the second amount, and cash that equals an offer still covers it.
  // The third is always larger, as it is at least 0.71 of the full sum against at most 0.5.
  EXPECT_EQ(b[1].betrag, a[1].betrag);
  EXPECT_EQ(b[2].betrag, -1);
}

TEST_F(KreditTest, NineRunningCreditsAndPrivileges) {
  Spieler* npc = Person(11, 4, 7011);
  gm_AllocObjekt(7011, 399, 100000);
  gm_KreditAngebot a[3];
  for (int i = 0; i < 8; ++i) Kredit(bank, 7010, 1 + i);
  ASSERT_EQ(gm_CalcKreditAngebot(bank, npc, 3, a), 3);
  Kredit(andere, 7010, 20);
  // The limit of nine counts per building: the banker has nine credits in all by now, yet this
  // bank has only one and still makes offers.
  EXPECT_EQ(gm_CalcKreditAngebot(andere, npc, 3, a), 3);
  Kredit(bank, 7010, 9);
  EXPECT_EQ(gm_CalcKreditAngebot(bank, npc, 3, a), 0);
  rec.kredite.clear();
  // Both privileges: 0.3 x 0.6 x 0.45 of the wealth; half the cash at most.
  rec.privileg = 2;
  const int32_t v = gm_GetVermoegen(11);
  ASSERT_EQ(gm_CalcKreditAngebot(bank, npc, 3, a), 3);
  // The product is 0.081, so a wealth of 100000 allows at most 8100.
  EXPECT_LE(a[2].betrag, static_cast<int32_t>(v * 0.3 * 0.6 * 0.45) + 1);
  EXPECT_GE(a[2].betrag, static_cast<int32_t>(v * 0.3 * 0.6 * 0.45 * 0.71) - 1);
  // Interest without favour: a computer borrower.
  EXPECT_EQ(a[2].zins, static_cast<int32_t>(7.0 + 8.0 * a[2].laufzeit / 6.0));
  rec.privileg = 64;
  // 10000 stays in the bank, and half of that caps an offer at 5000.
  gm_SubObjekt(bank->id, 399, 90000);
  ASSERT_EQ(gm_CalcKreditAngebot(bank, npc, 3, a), 3);
  EXPECT_LE(a[2].betrag, 5000);
  // A computer borrower's offers are not stored.
  EXPECT_EQ(gm_KBInt(bank->kind_block, 4), 0);
}

TEST_F(KreditTest, EarlyRoundsTopUpAPoorBank) {
  // Round 2 is an early one, and the bank is left with 1000.
  gm_CurrentTime.round = 2;
  gm_SubObjekt(bank->id, 399, 99000);
  const int32_t v = gm_GetVermoegen(10);
  gm_KreditAngebot a[3];
  ASSERT_EQ(gm_CalcKreditAngebot(bank, kunde, 3, a), 3);
  Pass();
  // The bank gains a fifth of the borrower's wealth by request, so the cash is right only after
  // the pass. A wealth of 100000 would bring it to 21000.
  EXPECT_EQ(gm_GetStadtGeld(gm_Obj(bank->inhalt), 0), 1000 + static_cast<int32_t>(v * 0.2));
  // A human banker's bank gets nothing.
  gm_SetKBInt(bank->kind_block, 4, 0);
  // Kind 7 makes the banker a human player; the sum from the first call must then stay unchanged.
  bankier->playermode = 7;
  gm_CalcKreditAngebot(bank, kunde, 3, a);
  Pass();
  EXPECT_EQ(gm_GetStadtGeld(gm_Obj(bank->inhalt), 0), 1000 + static_cast<int32_t>(v * 0.2));
}

// ---- round summary and action points ------------------------------------------------

TEST_F(ErbeTest, RoundSummary) {
  Spieler* p = Person(10, 6, 7010);
  GebaeudeINST* g = Haus(10, 8, 10);
  lpGebaeudePROT[10].berufe[0] = 47;
  lpGebaeudePROT[10].berufe[1] = 47;
  gm_RundenBilanz b;
  // Before the person has a profession and a workplace there are no hours to report.
  gm_CollectRundenBilanz(10, &b);
  EXPECT_EQ(b.stunden[0], 0);
  p->beruf = 47;
  p->arbeitsplatz = gm_GebHandle(g);
  static const char* texte[3] = {"a", "b", "c"};
  // Builds an event for a slot; first also picks the text, so 5 leads to "c" because 5 % 3 is 2.
  auto ev = [](int slot, int first, int value, int flag) {
    gm_ApEvent e{};
    e.slot = slot;
    e.first = first;
    e.value = value;
    e.flag = flag;
    e.text = texte[first % 3];
    e.time = GameTime{2, 5, 0, 0};
    return e;
  };
  // The list mixes in another person's event and an empty entry, after which reading has to go on.
  // The event with flag 0 is listed, but with a value of 0.
  rec.events = {ev(10, 1, 30, 1), ev(11, 2, 99, 1), ev(-1, 0, 0, 0), ev(10, 4, 20, 0), ev(10, 5, 7, 1)};
  for (int i = 0; i < 20; ++i) rec.events.push_back(ev(10, 6, 1, 1));
  EXPECT_EQ(gm_CollectRundenBilanz(10, &b), 0);
  EXPECT_EQ(b.stunden[0], 14);
  EXPECT_EQ(b.stunden[1], 14);
  // Three events of its own and 13 of the 20 further ones fill the 16 entries.
  EXPECT_EQ(b.anzahl, 16);
  EXPECT_EQ(b.eintrag[0].first, 1);
  EXPECT_EQ(b.eintrag[0].value, 30);
  EXPECT_EQ(b.eintrag[1].first, 4);
  EXPECT_EQ(b.eintrag[1].value, 0);
  EXPECT_STREQ(b.eintrag[2].text, "c");
  EXPECT_EQ(b.eintrag[2].time.round, 2);
  // Only listed entries count, and the one with flag 0 adds nothing: 30 + 7 + 13 gives -50.
  EXPECT_EQ(b.summe, -(30 + 7 + 13));
}

TEST_F(ErbeTest, ActionPointsAreRequested) {
  Person(10, 4, 7010)->werte[1] = 5;
  // The call only queues the change and returns its index in the request ring; the points drop
  // from 5 to 2 once the pass has run.
  const int idx = gm_ChangeAP(7010, -3);
  ASSERT_GE(idx, 0);
  EXPECT_EQ(cm_RequestRing[idx].Type, cmdt_CHANGE_AP);
  EXPECT_EQ(cm_Get32(&cm_RequestRing[idx], 16), 7010);
  EXPECT_EQ(cm_Get32(&cm_RequestRing[idx], 20), -3);
  Pass();
  EXPECT_EQ(gm_Spieler[10].werte[1], 2);
}

}  // namespace
