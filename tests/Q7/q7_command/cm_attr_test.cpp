// Attribute and relation commands on a small model: field entries, desires,
// bits, floats, the favour matrices, action points, jail time and talents,
// requested and run through one command pass as a requester does.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "amt.h"
#include "cm_fixture.h"
#include "gm_fixture.h"

using namespace cm_fixture;

namespace {

struct Entry {
  uint8_t width, count;
  uint16_t offset;
  std::vector<uint8_t> values;  // width x count bytes
};

// A type-22/23 record as a peer could send it.
cm_Command AttrRecord(uint8_t type, int32_t id, const std::vector<Entry>& entries) {
  cm_Command c = Blank(type);
  cm_Set32(&c, 16, id);
  int at = 21;
  for (const Entry& e : entries) {
    cm_Set8(&c, at, e.width);
    cm_Set8(&c, at + 1, e.count);
    cm_Set16(&c, at + 2, e.offset);
    if (!e.values.empty()) std::memcpy(c.Data + at + 4 - 16, e.values.data(), e.values.size());
    at += 4 + static_cast<int>(e.values.size());
  }
  cm_Set8(&c, 20, static_cast<uint8_t>(entries.size()));
  return c;
}

std::vector<uint8_t> U8(std::initializer_list<uint8_t> v) { return v; }
std::vector<uint8_t> I32(int32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

cm_Command Payload(uint8_t type, std::initializer_list<int32_t> words) {
  cm_Command c = Blank(type);
  int at = 16;
  for (int32_t w : words) {
    cm_Set32(&c, at, w);
    at += 4;
  }
  return c;
}

int Gunst(int32_t a, int32_t b, int32_t value, int32_t mode) { return cm_RequestChangeGunst(a, b, value, mode); }

}  // namespace

class AttrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_, cm_CommandTable, sizeof saved_);
    cm_Hk = cm_Hooks{};
    cm_AttrHk = cm_AttrHooks{};
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    std::memset(gm_Gunst, 0, sizeof gm_Gunst);
    std::memset(gm_Gunst2, 0, sizeof gm_Gunst2);
    gm_LocalPlayerSlot = -1;
    cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;
    cm_Open();
  }
  void TearDown() override {
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    std::memcpy(cm_CommandTable, saved_, sizeof saved_);
    cm_Hk = cm_Hooks{};
    cm_AttrHk = cm_AttrHooks{};
  }

  static Spieler* Person(int slot) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.id = gm_IdCounter++;
    p.playermode = 4;
    for (int32_t& v : p.verwandte) v = -1;
    p.ref = -1;
    return &p;
  }
  static GebaeudeINST* Haus() {
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      GebaeudeINST& g = lpGebaeudeINST[i];
      if (g.prot) continue;
      g = GebaeudeINST{};
      g.prot = 1;
      g.id = gm_IdCounter++;
      return &g;
    }
    return nullptr;
  }
  static ObjekteINST* Ding() {
    for (int i = 0; i < GM_MAX_OBJEKTE; ++i) {
      ObjekteINST& o = lpObjekteINST[i];
      if (o.prot) continue;
      o = ObjekteINST{};
      o.prot = 2;
      o.id = gm_IdCounter++;
      ++gm_ObjectCount;
      return &o;
    }
    return nullptr;
  }
  // Requests a filled record and runs one command pass; the request's status.
  static int Run(cm_Command c) {
    const int r = cm_Request(&c);
    EXPECT_GE(r, 0);
    Pass();
    return cm_GetRequestStatus(r);
  }
  static int Done(int request) {
    EXPECT_GE(request, 0);
    Pass();
    return cm_GetRequestStatus(request);
  }

  cm_Handler saved_[2 * CM_COMMAND_TYPES];
};

// ---- types 22 and 23 -------------------------------------------------------------

TEST_F(AttrTest, ChangeAddsWithWrapAndSetWrites) {
  Spieler* p = Person(3);
  p->talente[1] = 250;
  p->alter = 0xFFFE;
  p->werte[3] = -5;
  ASSERT_EQ(cm_BeginAttributeChange(p, p->id), p);
  const uint8_t ten = 10;
  const uint16_t three = 3;
  const int32_t seven = 7;
  ASSERT_EQ(cm_AddAttributeDelta(1, 1, offsetof(Spieler, talente) + 1, &ten), 0);
  ASSERT_EQ(cm_AddAttributeDelta(2, 1, offsetof(Spieler, alter), &three), 0);
  ASSERT_EQ(cm_AddAttributeDelta(4, 1, offsetof(Spieler, werte) + 12, &seven), 0);
  EXPECT_EQ(Done(cm_RequestChangeAttribute()), 1);
  EXPECT_EQ(+p->talente[1], 4);  // 250 + 10 wraps in a byte
  EXPECT_EQ(+p->alter, 1);
  EXPECT_EQ(+p->werte[3], 2);

  // Type 23 writes values into a building and an object.
  GebaeudeINST* g = Haus();
  ObjekteINST* o = Ding();
  cm_BeginAttributeChange(g, g->id);
  const int32_t lohn[2] = {120, 3};
  cm_AddAttributeValue(4, 2, offsetof(GebaeudeINST, lohn), lohn);
  EXPECT_EQ(Done(cm_RequestSetAttribute()), 1);
  EXPECT_EQ(+g->lohn, 120);
  EXPECT_EQ(+g->arbeit, 3);
  cm_BeginAttributeChange(o, o->id);
  const uint8_t zustand = 77;
  cm_AddAttributeValue(1, 1, offsetof(ObjekteINST, zustand), &zustand);
  EXPECT_EQ(Done(cm_RequestSetAttribute()), 1);
  EXPECT_EQ(+o->zustand, 77);

  // An entry of another width is skipped with its head only: the next entry
  // starts right behind that head.
  p->talente[2] = 5;
  EXPECT_EQ(Run(AttrRecord(22, p->id, {{3, 0, 0, {}}, {1, 1, offsetof(Spieler, talente) + 2, U8({6})}})), 1);
  EXPECT_EQ(+p->talente[2], 11);

  // Unknown targets fail.
  EXPECT_EQ(Run(AttrRecord(22, 999999, {{1, 1, 8, U8({1})}})), 2);
  EXPECT_EQ(Run(AttrRecord(23, -1, {{1, 1, 8, U8({1})}})), 2);
}

TEST_F(AttrTest, PlaceholderIdsAreResolvedAndWrittenBack) {
  Spieler* p = Person(5);
  GebaeudeINST* g = Haus();
  cm_LastPerson = p->id;
  cm_LastBuilding = g->id;
  cm_Command ap = Payload(cmdt_CHANGE_AP, {-2, 7});
  cm_StatusEntry st{};
  EXPECT_EQ(cm_ExChangeAP(&ap, &st), 0);
  EXPECT_EQ(st.Status, 1);
  EXPECT_EQ(cm_Get32(&ap, 16), +p->id);
  EXPECT_EQ(+p->werte[1], 7);

  cm_Command a = AttrRecord(23, -3, {{4, 1, offsetof(GebaeudeINST, lohn), I32(55)}});
  EXPECT_EQ(cm_ExSetAttribute(&a, nullptr), 0);
  EXPECT_EQ(cm_Get32(&a, 16), +g->id);
  EXPECT_EQ(+g->lohn, 55);
}

// Every entry is checked before any is applied: an entry beyond its record
// or on a handle or id slot fails the whole command.
TEST_F(AttrTest, EntriesOutOfTheRecordOrOnHandleSlotsAreRejectedWithNothingApplied) {
  LogFiles logs;
  Spieler* p = Person(2);
  GebaeudeINST* g = Haus();
  ObjekteINST* o = Ding();
  p->talente[0] = 9;
  g->lohn = 9;
  o->menge = 9;
  struct Fall {
    const char* what;
    int kind;  // 0 person, 1 building, 2 object
    uint8_t width, count;
    uint16_t offset;
  } faelle[] = {
      {"past the person", 0, 2, 1, 535},
      {"person end, count 2", 0, 4, 2, 530},
      {"far past", 0, 1, 1, 0xFFFF},
      {"person slot", 0, 1, 1, 1},
      {"person id", 0, 4, 1, 4},
      {"workplace", 0, 4, 1, 364},
      {"residence", 0, 2, 1, 370},
      {"inventory", 0, 1, 1, 379},
      {"activity", 0, 4, 1, 380},
      {"character", 0, 4, 1, 388},
      {"desires run into the workplace", 0, 4, 20, 300},
      {"past the building", 1, 2, 1, 168},
      {"building id", 1, 4, 1, 1},
      {"contents", 1, 4, 1, 93},
      {"3D object", 1, 2, 1, 99},
      {"past the object", 2, 1, 2, 66},
      {"object id", 2, 1, 1, 5},
      {"first child", 2, 4, 1, 20},
      {"cart character", 2, 1, 1, 62},
      {"next", 2, 4, 1, 63},
  };
  for (uint8_t type : {uint8_t{22}, uint8_t{23}}) {
    for (const Fall& f : faelle) {
      SCOPED_TRACE(std::string(f.what) + " type " + std::to_string(type));
      const int32_t id = f.kind == 0 ? p->id : f.kind == 1 ? g->id : o->id;
      const uint16_t good = f.kind == 0   ? offsetof(Spieler, talente)
                            : f.kind == 1 ? offsetof(GebaeudeINST, lohn)
                                          : offsetof(ObjekteINST, menge);
      const std::vector<uint8_t> values(static_cast<size_t>(f.width * f.count), 1);
      Spieler ps = *p;
      GebaeudeINST gs = *g;
      ObjekteINST os = *o;
      cm_Command c = AttrRecord(type, id, {{1, 1, good, U8({1})}, {f.width, f.count, f.offset, values}});
      EXPECT_EQ(Run(c), 2);
      EXPECT_EQ(std::memcmp(&ps, p, sizeof ps), 0);
      EXPECT_EQ(std::memcmp(&gs, g, sizeof gs), 0);
      EXPECT_EQ(std::memcmp(&os, o, sizeof os), 0);
    }
  }
  EXPECT_NE(LogFiles::Text().find("cm_ExChangeAttribute(): entry 1"), std::string::npos);

  // The last bytes of each record are open.
  EXPECT_EQ(Run(AttrRecord(23, o->id, {{1, 1, 58, U8({1})}})), 1);
  EXPECT_EQ(+o->kind_block[30], 1);
  EXPECT_EQ(Run(AttrRecord(23, g->id, {{4, 1, 165, I32(-8)}})), 1);
  EXPECT_EQ(+g->v165, -8);
  EXPECT_EQ(Run(AttrRecord(22, p->id, {{1, 3, 533, U8({1, 2, 3})}})), 1);

  // Entries past the 118 bytes of the payload are refused too.
  cm_Command c = AttrRecord(22, p->id, {{4, 28, 136, std::vector<uint8_t>(112, 0)}, {0, 0, 128, {}}});
  EXPECT_EQ(cm_GetCommandSize(&c), 141);
  EXPECT_EQ(Run(c), 2);
}

// ---- the check of 22 inside transactions ------------------------------------------

TEST_F(AttrTest, PartnerCheckFailsTheTransaction) {
  Spieler* p = Person(1);
  Spieler* q = Person(2);
  Spieler* r = Person(3);
  // Sets p's partner (now -1) to the given id inside a transaction, next to
  // an action point change that runs only when the check passes.
  auto marry = [&](int32_t partner) {
    const int32_t before = p->verwandte[0];
    p->werte[1] = 0;
    const int b = cm_BeginTransaction("heirat");
    cm_BeginAttributeChange(p, p->id);
    cm_AddAttributeDiff(4, 1, offsetof(Spieler, verwandte), &partner);
    const int m = cm_RequestChangeAttribute();
    const int ap = cm_RequestChangeAP(p->id, 3);
    const int e = cm_EndTransaction("heirat");
    Pass();
    const int status = cm_GetRequestStatus(m);
    EXPECT_EQ(cm_GetRequestStatus(b), status);
    EXPECT_EQ(cm_GetRequestStatus(ap), status);
    EXPECT_EQ(cm_GetRequestStatus(e), status);
    if (status == 2) {
      EXPECT_EQ(+p->verwandte[0], before);
      EXPECT_EQ(+p->werte[1], 0);
    } else {
      EXPECT_EQ(+p->verwandte[0], partner);
      EXPECT_EQ(+p->werte[1], 3);
    }
    return status;
  };
  q->verwandte[0] = r->id;
  EXPECT_EQ(marry(q->id), 2);   // q is bound to another person
  EXPECT_EQ(marry(424242), 2);  // no such person
  EXPECT_EQ(marry(-1), 2);      // none is not a person
  q->verwandte[0] = -1;
  EXPECT_EQ(marry(q->id), 1);   // q is free
  r->verwandte[0] = p->id;
  EXPECT_EQ(marry(r->id), 1);   // r is already bound to p

  // The check refuses what the executor refuses: the id field, an entry past
  // the record, an unknown target. Other entries pass.
  const struct {
    cm_Command c;
    int chk;
  } faelle[] = {
      {AttrRecord(22, p->id, {{4, 1, offsetof(Spieler, id), I32(1)}}), 1},
      {AttrRecord(22, p->id, {{1, 1, 536, U8({1})}}), 1},
      {AttrRecord(22, 777777, {{1, 1, 128, U8({1})}}), 1},
      {AttrRecord(22, p->id, {{1, 1, 128, U8({1})}}), 0},
      {AttrRecord(22, Haus()->id, {{1, 1, 92, U8({1})}}), 0},  // no partner field in a building
  };
  for (const auto& f : faelle) {
    cm_Command c = f.c;
    EXPECT_EQ(cm_ChkChangeAttribute(&c), f.chk);
  }
}

// ---- type 24 -----------------------------------------------------------------------

TEST_F(AttrTest, DesiresAreClampedAndCheckedBeforeAnyChange) {
  Spieler* p = Person(4);
  p->wuensche[0][0] = 200.0f;
  p->wuensche[13][0] = 200.0f;
  p->wuensche[13][1] = 0.2f;
  cm_BeginDesireChange(p);
  cm_AddDesireChange(0, 1500.0f);
  cm_AddDesireChange(13, -300.0f);
  EXPECT_EQ(Done(cm_RequestChangeDesire()), 1);
  EXPECT_EQ(+p->wuensche[0][0], 1000.0f);
  EXPECT_EQ(+p->wuensche[13][0], 0.0f);
  EXPECT_EQ(+p->wuensche[13][1], 0.2f);  // only the value changes

  // A desire index past the 14 desires or a change that is no number fails
  // the command before its first entry is applied.
  const Spieler before = *p;
  for (auto [index, change] : {std::pair<int, float>{14, 1.0f}, {255, 1.0f}, {2, std::nanf("")},
                               {2, std::numeric_limits<float>::infinity()}}) {
    cm_BeginDesireChange(p);
    cm_AddDesireChange(1, 50.0f);
    cm_AddDesireChange(index, change);
    EXPECT_EQ(Done(cm_RequestChangeDesire()), 2) << index;
    EXPECT_EQ(std::memcmp(&before, p, sizeof before), 0);
  }
  // 24 entries are more than the 118 payload bytes of entries.
  cm_Command c = Blank(cmdt_CHANGE_DESIRE);
  cm_Set32(&c, 16, p->id);
  cm_Set8(&c, 20, 24);
  EXPECT_EQ(cm_ExChangeDesire(&c, nullptr), 1);
  cm_Command unknown = Blank(cmdt_CHANGE_DESIRE);
  cm_Set32(&unknown, 16, 31337);
  cm_Set8(&unknown, 20, 0);
  EXPECT_EQ(Run(unknown), 2);
}

// ---- types 25 and 26 ----------------------------------------------------------------

TEST_F(AttrTest, BitsClearThenSetInTheFieldsWidth) {
  Spieler* p = Person(6);
  GebaeudeINST* g = Haus();
  g->flags = 0x0007;
  g->zustand = 0x5A;
  p->flags = 0x0F0F00F0;
  EXPECT_EQ(Done(cm_RequestChangeBits(g->id, 90, 2, 0, 2)), 1);
  EXPECT_EQ(+g->flags, 0x0005);
  EXPECT_EQ(+g->zustand, 0x5A);  // the byte behind the 16-bit field stays
  EXPECT_EQ(Done(cm_RequestChangeBits(p->id, offsetof(Spieler, flags), 4, 0x3, 0xFF)), 1);
  EXPECT_EQ(+p->flags, 0x0F0F0003);
  EXPECT_EQ(Done(cm_RequestChangeBits(g->id, 92, 1, 0x100 | 0x1, 0xF0)), 1);
  EXPECT_EQ(+g->zustand, 0x0B);  // set and clear cut to the byte
  // Another width changes nothing and succeeds.
  EXPECT_EQ(Done(cm_RequestChangeBits(g->id, 90, 3, 0xFF, 0xFF)), 1);
  EXPECT_EQ(+g->flags, 0x0005);

  ObjekteINST* o = Ding();
  const ObjekteINST os = *o;
  const GebaeudeINST gs = *g;
  const int32_t gid = g->id, oid = o->id;
  for (auto [id, offset, width] : {std::tuple<int32_t, int32_t, int32_t>{gid, 168, 2},
                                   {gid, -1, 1},
                                   {gid, INT32_MAX, 4},
                                   {gid, offsetof(GebaeudeINST, d3obj), 4},
                                   {oid, offsetof(ObjekteINST, next), 1},
                                   {oid, 65, 4}}) {
    EXPECT_EQ(Done(cm_RequestChangeBits(id, offset, width, -1, 0)), 2) << offset;
  }
  EXPECT_EQ(std::memcmp(&os, o, sizeof os), 0);
  EXPECT_EQ(std::memcmp(&gs, g, sizeof gs), 0);
  EXPECT_EQ(Done(cm_RequestChangeBits(5555555, 90, 2, 1, 0)), 2);
}

TEST_F(AttrTest, LoverFlagCheckFailsTheTransaction) {
  Spieler* p = Person(7);
  auto tx = [&](int32_t offset, int32_t set) {
    p->werte[1] = 0;
    const int b = cm_BeginTransaction("geliebte");
    const int bits = cm_RequestChangeBits(p->id, offset, 4, set, 0);
    cm_RequestChangeAP(p->id, 1);
    cm_EndTransaction("geliebte");
    Pass();
    EXPECT_EQ(cm_GetRequestStatus(b), cm_GetRequestStatus(bits));
    EXPECT_EQ(+p->werte[1], cm_GetRequestStatus(bits) == 1 ? 1 : 0);
    return cm_GetRequestStatus(bits);
  };
  const int32_t flags = offsetof(Spieler, flags);
  EXPECT_EQ(tx(flags, 0x800000), 1);
  EXPECT_EQ(+p->flags, 0x800000);
  EXPECT_EQ(tx(flags, 0x800001), 2);  // already a lover
  EXPECT_EQ(+p->flags, 0x800000);
  EXPECT_EQ(tx(flags, 0x000010), 1);  // other bits pass
  EXPECT_EQ(tx(offsetof(Spieler, flags2), 0x800000), 1);
  EXPECT_EQ(tx(offsetof(Spieler, flags2), 0x800000), 1);  // only the flag word is checked
  EXPECT_EQ(tx(534, 0x1), 2);  // past the record
  // Alone, outside a transaction, the executor does not check.
  EXPECT_EQ(Done(cm_RequestChangeBits(p->id, flags, 4, 0x800000, 0)), 1);
}

TEST_F(AttrTest, FloatFieldsAdd) {
  Spieler* p = Person(8);
  GebaeudeINST* g = Haus();
  p->gesundheit = 500.0f;
  g->preisfaktor = 1.0f;
  EXPECT_EQ(Done(cm_RequestChangeFloat(p->id, offsetof(Spieler, gesundheit), -0.25f)), 1);
  EXPECT_EQ(+p->gesundheit, 499.75f);
  EXPECT_EQ(Done(cm_RequestChangeFloat(g->id, offsetof(GebaeudeINST, preisfaktor), 0.5f)), 1);
  EXPECT_EQ(+g->preisfaktor, 1.5f);
  const GebaeudeINST gs = *g;
  EXPECT_EQ(Done(cm_RequestChangeFloat(g->id, 166, 1.0f)), 2);
  EXPECT_EQ(Done(cm_RequestChangeFloat(g->id, offsetof(GebaeudeINST, inhalt), 1.0f)), 2);
  EXPECT_EQ(Done(cm_RequestChangeFloat(g->id, offsetof(GebaeudeINST, preisfaktor), std::nanf(""))), 2);
  EXPECT_EQ(std::memcmp(&gs, g, sizeof gs), 0);
  EXPECT_EQ(Done(cm_RequestChangeFloat(-1, 28, 1.0f)), 2);
}

// ---- type 27 -----------------------------------------------------------------------

TEST_F(AttrTest, FavourModesZeroToTwoClamp) {
  Spieler* a = Person(10);
  Spieler* b = Person(20);
  int8_t& g = gm_Gunst[10][20];
  int8_t& g2 = gm_Gunst2[10][20];
  const struct {
    int g, g2, value, mode, want_g, want_g2;
  } faelle[] = {
      {120, 0, 20, 0, 127, 0},      {-120, 3, -20, 0, -127, 3},  {0, 0, INT32_MAX, 0, 127, 0},
      {0, 0, INT32_MIN, 0, -127, 0}, {0, 5, -10, 1, -10, -5},    {0, 5, 10, 1, 10, 10},
      {0, 5, 11, 1, 11, 10},        {10, 0, 0, 1, 10, 5},        {-11, 0, 0, 1, -11, -5},        {120, 100, 20, 1, 127, 127}, {-120, -100, -20, 1, -127, -127},
      {40, 90, -3, 2, 37, 0},
  };
  for (const auto& f : faelle) {
    g = static_cast<int8_t>(f.g);
    g2 = static_cast<int8_t>(f.g2);
    EXPECT_EQ(Done(Gunst(a->id, b->id, f.value, f.mode)), 1);
    EXPECT_EQ(g, f.want_g) << f.value << " mode " << f.mode;
    EXPECT_EQ(g2, f.want_g2) << f.value << " mode " << f.mode;
    EXPECT_EQ(gm_Gunst[20][10], 0);  // only a towards b
  }
  // Both persons are needed; an unknown mode is refused.
  EXPECT_EQ(Done(Gunst(a->id, 999999, 5, 0)), 2);
  EXPECT_EQ(Done(Gunst(-1, b->id, 5, 1)), 2);
  EXPECT_EQ(Done(Gunst(a->id, b->id, 5, 5)), 2);
  EXPECT_EQ(Done(Gunst(a->id, b->id, 5, -1)), 2);
  EXPECT_EQ(g, 37);
}

TEST_F(AttrTest, FavourModeThreeScalesTheColumn) {
  Spieler* b = Person(1);
  Spieler* x = Person(2);
  Person(3);
  b->ref = x->id;
  for (int r = 0; r < GM_MAX_SPIELER; ++r) gm_Gunst2[r][1] = static_cast<int8_t>(r % 2 ? 51 : -51);
  gm_Gunst2[2][3] = 100;
  cm_AttrHk.ai_GetLastFactor = [] { return 0.5f; };
  const int req = Gunst(-1, b->id, 0, 3);  // mode 3 needs only b
  ASSERT_GE(req, 0);
  EXPECT_EQ(cm_GetF(&cm_RequestRing[req], 32), 0.5f);
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(req), 1);
  EXPECT_EQ(gm_Gunst2[0][1], -25);  // truncated toward zero
  EXPECT_EQ(gm_Gunst2[1][1], 25);
  EXPECT_EQ(gm_Gunst2[2][1], -51);  // the row of b's related person stays
  EXPECT_EQ(gm_Gunst2[3][1], 25);
  EXPECT_EQ(gm_Gunst2[767][1], 25);
  EXPECT_EQ(gm_Gunst2[2][3], 100);  // other columns stay

  // Products past the matrix range are cut to it; no factor that is a number, no change.
  cm_AttrHk.ai_GetLastFactor = [] { return 4.0f; };
  EXPECT_EQ(Done(Gunst(-1, b->id, 0, 3)), 1);
  EXPECT_EQ(gm_Gunst2[1][1], 100);
  EXPECT_EQ(gm_Gunst2[3][1], 100);
  EXPECT_EQ(Done(Gunst(-1, b->id, 0, 3)), 1);
  EXPECT_EQ(gm_Gunst2[3][1], 127);
  EXPECT_EQ(gm_Gunst2[0][1], -127);
  cm_AttrHk.ai_GetLastFactor = [] { return std::nanf(""); };
  EXPECT_EQ(Done(Gunst(-1, b->id, 0, 3)), 2);
  EXPECT_EQ(gm_Gunst2[3][1], 127);
  EXPECT_EQ(Done(Gunst(-1, 4242, 0, 3)), 2);

  // Without the scheduler the request carries factor 1 and level 0.
  cm_AttrHk = cm_AttrHooks{};
  const int plain = Gunst(-1, b->id, 0, 3);
  EXPECT_EQ(cm_GetF(&cm_RequestRing[plain], 32), 1.0f);
  EXPECT_EQ(cm_Get32(&cm_RequestRing[plain], 36), 0);
  cm_AttrHk.ai_GetLastElapsed = [] { return 3.9f; };
  const int lvl = Gunst(-1, -1, 0, 4);
  EXPECT_EQ(cm_Get32(&cm_RequestRing[lvl], 36), 3);
  cm_AttrHk.ai_GetLastElapsed = [] { return 1e20f; };
  EXPECT_EQ(cm_Get32(&cm_RequestRing[Gunst(-1, -1, 0, 4)], 36), INT32_MAX);
  Pass();
}

TEST_F(AttrTest, FavourModeFourDecaysEveryPairOfUsedPersons) {
  Person(0);
  Person(1);
  Person(5);
  const int used[3] = {0, 1, 5};
  // Values by level: before -> after.
  const struct {
    float elapsed;
    int before, after;
  } faelle[] = {
      {0, 100, 100}, {0, 101, 97},  {0, 127, 123},  {0, -75, -75},   {0, -76, -65},   {0, -127, -116},
      {1, 86, 78},   {1, 85, 85},   {1, -86, -77},  {2, 71, 59},     {2, -96, -89},   {3, 56, 40},
      {3, -106, -101}, {4, 41, 21}, {4, -116, -113}, {9, 41, 21},    {9, -115, -115}, {9, 40, 40},
  };
  for (const auto& f : faelle) {
    for (int r : used)
      for (int c : used) gm_Gunst[r][c] = static_cast<int8_t>(f.before);
    gm_Gunst[2][3] = static_cast<int8_t>(f.before);  // free slots stay
    gm_Gunst[0][2] = static_cast<int8_t>(f.before);
    static float elapsed;
    elapsed = f.elapsed;
    cm_AttrHk.ai_GetLastElapsed = [] { return elapsed; };
    EXPECT_EQ(Done(Gunst(-1, -1, 0, 4)), 1);
    for (int r : used)
      for (int c : used)
        EXPECT_EQ(gm_Gunst[r][c], r == c ? f.before : f.after) << f.elapsed << ": " << f.before << " " << r << c;
    EXPECT_EQ(gm_Gunst[2][3], f.before);
    EXPECT_EQ(gm_Gunst[0][2], f.before);
  }
  // A level below 0 names no row of the table.
  cm_Command c = Payload(cmdt_CHANGE_GUNST, {-1, -1, 0, 4, 0, -1});
  EXPECT_EQ(Run(c), 2);
}

// ---- types 90, 91 and 93 ------------------------------------------------------------

TEST_F(AttrTest, ActionPointsJailAndTalentsClamp) {
  Spieler* p = Person(9);
  const struct {
    int kind;  // 0 AP, 1 jail, 2 talent 3
    int before, change, after;
  } faelle[] = {
      {0, 45, 10, 50}, {0, 5, -10, 0},   {0, 0, INT32_MAX, 50}, {0, 50, INT32_MIN, 0},
      {1, 250, 10, 255}, {1, 3, -4, 0},  {1, 0, INT32_MAX, 255},
      {2, 250, 10, 252}, {2, 10, -300, 0}, {2, 100, 52, 152},
  };
  for (const auto& f : faelle) {
    int r;
    if (f.kind == 0) {
      p->werte[1] = f.before;
      r = cm_RequestChangeAP(p->id, f.change);
    } else if (f.kind == 1) {
      p->kerker = static_cast<uint8_t>(f.before);
      r = cm_RequestChangeKerker(p->id, f.change, 0);
    } else {
      p->talente[3] = static_cast<uint8_t>(f.before);
      r = cm_RequestChangeTalent(p->id, 3, f.change);
    }
    EXPECT_EQ(Done(r), 1);
    const int now = f.kind == 0 ? p->werte[1] : f.kind == 1 ? p->kerker : p->talente[3];
    EXPECT_EQ(now, f.after) << f.kind << " " << f.before << " " << f.change;
  }
  // Unknown persons and talents outside 0..4 fail; the executor presets 2.
  EXPECT_EQ(Done(cm_RequestChangeAP(123456, 1)), 2);
  EXPECT_EQ(Done(cm_RequestChangeKerker(123456, 1, 1)), 2);
  EXPECT_EQ(Done(cm_RequestChangeTalent(123456, 0, 1)), 2);
  const Spieler before = *p;
  EXPECT_EQ(Done(cm_RequestChangeTalent(p->id, 5, 1)), 2);
  EXPECT_EQ(Done(cm_RequestChangeTalent(p->id, -1, 1)), 2);
  EXPECT_EQ(std::memcmp(&before, p, sizeof before), 0);
  cm_Command t = Payload(cmdt_CHANGE_TALENT, {-2, 0, 1});  // no person was created
  cm_StatusEntry st{1, 0, 0, 0};
  EXPECT_NE(cm_ExChangeTalent(&t, &st), 0);
  EXPECT_EQ(st.Status, 2);
}

TEST_F(AttrTest, JailOfTheLocalPlayerReturnsToTheTownView) {
  static std::vector<std::string> calls;
  static int active;
  calls.clear();
  active = 1;
  Spieler* p = Person(11);
  Spieler* other = Person(12);
  gm_LocalPlayerSlot = 11;
  cm_AttrHk.sv_IsGameActive = [] { return active; };
  cm_AttrHk.sv_ReturnToStadtLoop = [] { calls.push_back("stadt"); };
  // The person holds office 2 and has applied for kind 1: jail ends the
  // application, and the office too when the command asks for it.
  auto amt = [](Spieler* s) {
    amt_InitAemter();
    amt_Aemter[2].mplayerid = s->id;
    amt_Aemter[2].status = AMT_BESETZT;
    s->amtsart = 2;
    s->amt[1] = 1;
  };
  const struct {
    Spieler* who;
    int change, flag, game;
    std::vector<std::string> want;
  } faelle[] = {
      {p, 5, 1, 1, {"stadt"}},
      {p, -5, 0, 1, {}},        // free again: jail time 0
      {p, 2, 0, 0, {}},         // no game running
      {other, 2, 1, 1, {}},     // not the local player
  };
  for (const auto& f : faelle) {
    calls.clear();
    active = f.game;
    amt(f.who);
    EXPECT_EQ(Done(cm_RequestChangeKerker(f.who->id, f.change, f.flag)), 1);
    EXPECT_EQ(calls, f.want) << f.change;
    EXPECT_EQ(f.who->amt[1], 0) << f.change;
    EXPECT_EQ(+amt_Aemter[2].mplayerid, f.flag ? -1 : f.who->id) << f.change;
    EXPECT_EQ(f.who->amtsart, f.flag ? 0 : 2) << f.change;
  }
  // Without the hooks nothing is called; the offices still follow.
  cm_AttrHk = cm_AttrHooks{};
  calls.clear();
  amt(p);
  EXPECT_EQ(Done(cm_RequestChangeKerker(p->id, 1, 1)), 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(+amt_Aemter[2].mplayerid, -1);
}
