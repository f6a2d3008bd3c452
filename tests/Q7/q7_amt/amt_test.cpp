// The offices table, its kinds and savegame section, applications,
// appointments, exchanges, removals, voters and computer candidates.
#include <cstring>
#include <string>
#include <vector>

#include "amt_fixture.h"
#include "vfs.h"

using namespace cm_fixture;

namespace {

// Packs an application record by hand so tests can send payloads the request functions would
// refuse to build. The payload starts at byte 16: person as 32 bits, office A at 20, office B at
// 21, kind at 22, so the record ends at length 23. The casts keep the low byte, so office 255,
// used for "no office B", fits unchanged.
cm_Command Bewerbung(int32_t person, int a, int b, int kind) {
  cm_Command c = Blank(cmdt_AMTSBEWERBUNG);
  cm_Set32(&c, 16, person);
  cm_Set8(&c, 20, static_cast<uint8_t>(a));
  cm_Set8(&c, 21, static_cast<uint8_t>(b));
  cm_Set8(&c, 22, static_cast<uint8_t>(kind));
  return c;
}
// Packs an office change: office at 16, holder at 17, status at 21, switch at 22 and setter at 23.
// The 32-bit fields at 17 and 23 sit on odd offsets, so they have to go through cm_Set32 rather
// than a plain pointer. The full record is 31 bytes long; the last four, from byte 27, are left as
// Blank made them.
cm_Command SetAmt(int amt, int32_t holder, int status, int schalter, int32_t setter) {
  cm_Command c = Blank(cmdt_SET_AMT);
  cm_Set8(&c, 16, static_cast<uint8_t>(amt));
  cm_Set32(&c, 17, holder);
  cm_Set8(&c, 21, static_cast<uint8_t>(status));
  cm_Set8(&c, 22, static_cast<uint8_t>(schalter));
  cm_Set32(&c, 23, setter);
  return c;
}
// Packs an exchange: initiator at 16, the two office ids at 20 and 21, the cost at 22. The cost
// travels in the record as a signed value, which lets a test send a negative one.
cm_Command Tausch(int32_t init, int a, int b, int32_t kosten) {
  cm_Command c = Blank(cmdt_SWAP_AEMTER);
  cm_Set32(&c, 16, init);
  cm_Set8(&c, 20, static_cast<uint8_t>(a));
  cm_Set8(&c, 21, static_cast<uint8_t>(b));
  cm_Set32(&c, 22, kosten);
  return c;
}

// Writes the office table into memory and returns exactly the bytes written. The 1024-byte buffer
// leaves room above the 559 bytes of a full section, and the return value of vfs_fclose is taken
// as the length. A result of zero or less gives an empty vector instead of a huge size_t.
std::vector<uint8_t> Save() {
  std::vector<uint8_t> block(1024);
  t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(amt_fio_SaveAemter(f), 1);
  const int n = vfs_fclose(f);
  block.resize(static_cast<size_t>(n > 0 ? n : 0));
  return block;
}
// Reads a section from a private copy of the bytes, which is why the vector is passed by value and
// may be extended here. The result is that of amt_fio_LoadAemter, 1 for loaded and 0 for refused;
// -1 means the memory file could not be opened, so a test expecting 0 does not mistake that for a
// refusal.
int Load(std::vector<uint8_t> bytes) {
  // A memory file needs one byte at least: an empty section is one whose
  // only byte has been read already.
  const bool empty = bytes.empty();
  if (empty) bytes.push_back(0);
  t_vfs_file* f = vfs_OpenMemFile(bytes.data(), static_cast<unsigned>(bytes.size()), "RN");
  if (!f) return -1;
  uint8_t skip;
  // Moves the read position past the filler byte, so the loader meets the end of the file at once.
  if (empty) vfs_fread(&skip, 1, 1, f);
  const int r = amt_fio_LoadAemter(f);
  vfs_fclose(f);
  return r;
}
// Reads a little-endian 32-bit value byte by byte, independent of the host's byte order. The bytes
// are collected unsigned, so a top byte of 0xFF does not shift into the sign bit; FF FF FF FF
// comes back as -1.
int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return static_cast<int32_t>(v);
}
// Counterpart of Le32. The value is shifted as unsigned, so -1 is written as four FF bytes. The
// vector must already reach at least four bytes past the given position.
void PutLe32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

std::vector<std::string> calls;

}  // namespace

// ---- fixed tables ----------------------------------------------------------

TEST(AmtTables, KindsAsTheTableGivesThem) {
  // One expected row: kind, group, level, salary units, the flag for kinds with two offices, and
  // the weight. The flag is set for kinds 1, 4 and 7, the level 1 kinds of groups 1 to 3.
  struct Row {
    int kind, gruppe, level, gehalt, zwei;
    float gewicht;
  };
  const Row rows[AMT_ARTEN] = {
      {0, 0, 0, 0, 0, 5}, {1, 1, 1, 5, 1, 5}, {2, 1, 2, 7, 0, 5}, {3, 1, 3, 10, 0, 5},
      {4, 2, 1, 5, 1, 5}, {5, 2, 2, 7, 0, 5}, {6, 2, 3, 10, 0, 5}, {7, 3, 1, 5, 1, 5},
      {8, 3, 2, 7, 0, 5}, {9, 3, 3, 10, 0, 5}, {10, 4, 4, 20, 0, 5}, {11, 4, 4, 20, 0, 5},
      {12, 4, 4, 20, 0, 5}, {13, 4, 5, 25, 0, 5}, {14, 4, 5, 25, 0, 5}, {15, 4, 6, 30, 0, 5},
      {16, 5, 4, 20, 0, 6}, {17, 5, 4, 20, 0, 6}, {18, 5, 4, 20, 0, 6}, {19, 5, 5, 25, 0, 6},
      {20, 5, 5, 25, 0, 8}, {21, 5, 6, 30, 0, 8}, {22, 6, 7, 50, 0, 7}, {23, 6, 7, 50, 0, 7},
      {24, 6, 7, 50, 0, 10}, {25, 6, 8, 70, 0, 7}, {26, 6, 8, 70, 0, 12}, {27, 6, 9, 100, 0, 7},
      {28, 7, 4, 30, 0, 5}, {29, 7, 4, 30, 0, 5}, {30, 7, 4, 30, 0, 5}, {31, 7, 4, 30, 0, 5},
      {32, 7, 4, 30, 0, 5}, {33, 7, 4, 30, 0, 5}, {34, 7, 4, 30, 0, 8},
  };
  for (const Row& r : rows) {
    const Amtsart& a = amt_Amtsarten[r.kind];
    EXPECT_EQ(a.kind, r.kind);
    EXPECT_EQ(a.gruppe, r.gruppe) << r.kind;
    EXPECT_EQ(a.level, r.level) << r.kind;
    EXPECT_EQ(a.gehalt, r.gehalt) << r.kind;
    // Both sides are reduced to true or false, so the table may hold another nonzero value than 1
    // as its flag.
    EXPECT_EQ(a.zwei_aemter != 0, r.zwei != 0) << r.kind;
    EXPECT_EQ(a.gewicht, r.gewicht) << r.kind;
    EXPECT_EQ(amt_GetAmtsGruppe(r.kind), r.gruppe);
    EXPECT_EQ(amt_GetAmtsLevel(r.kind), r.level);
  }
  // Past the table: group and level 0, the row of kind 0.
  for (int kind : {35, 36, 255, -1}) {
    EXPECT_EQ(amt_GetAmtsGruppe(kind), 0);
    EXPECT_EQ(amt_GetAmtsLevel(kind), 0);
  }
  // An unknown kind returns 0 but still fills the output with the row of kind 0. Callers that
  // ignore the return value therefore get defined data and not the old content of their variable.
  Amtsart row{};
  EXPECT_EQ(amt_GetAmtsart(35, &row), 0);
  EXPECT_EQ(std::memcmp(&row, &amt_Amtsarten[0], sizeof row), 0);
  EXPECT_EQ(amt_GetAmtsart(34, &row), 1);
  EXPECT_EQ(row.gewicht, 8.0f);
}

TEST(AmtTables, ApplicationValuesProfilesAndQualifications) {
  // The row is the group of the present office, the column the group applied for; row 0 stands for
  // a person without office. From group 1 to group 5 the value is werte[1][5] = -7.0, which
  // WhoMayApplyForWhat expects for kind 3 to kind 16.
  const float werte[7][7] = {
      {1.0f, -2.5f, -2.5f, -2.5f, -5.0f, -5.0f, -10.0f}, {1.0f, 0.0f, -2.5f, -5.0f, -2.5f, -7.0f, -10.0f},
      {1.0f, -2.5f, 0.0f, -2.5f, -5.0f, -5.0f, -10.0f},  {1.0f, -5.0f, -2.5f, 0.0f, -7.5f, -2.5f, -10.0f},
      {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, -5.0f, -10.0f},     {1.0f, 1.0f, 1.0f, 1.0f, -5.0f, 0.0f, -10.0f},
      {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f},
  };
  for (int v = 0; v < 7; ++v)
    for (int n = 0; n < 7; ++n) EXPECT_EQ(amt_BewerbungsWerte[v][n], werte[v][n]) << v << "->" << n;

  struct Profil {
    int kind;
    amt_KandidatProfil p;
  };
  // The kinds chosen are the two ends of each profile range: 1 to 9, 10 to 21 and 22 to 27. A
  // range border moved by one kind shows up here as a wrong profile.
  const Profil profile[] = {
      {1, {16, 28, 32000, 192000, 2, 3, 1, 2}},   {9, {16, 28, 32000, 192000, 2, 3, 1, 2}},
      {10, {21, 30, 160000, 640000, 2, 4, 2, 4}}, {21, {21, 30, 160000, 640000, 2, 4, 2, 4}},
      {22, {24, 30, 640000, 1600000, 3, 5, 3, 5}}, {27, {24, 30, 640000, 1600000, 3, 5, 3, 5}},
  };
  for (const Profil& f : profile) {
    amt_KandidatProfil p{};
    ASSERT_EQ(amt_GetKandidatProfil(f.kind, &p), 1) << f.kind;
    EXPECT_EQ(std::memcmp(&p, &f.p, sizeof p), 0) << f.kind;
  }
  // Kinds without a profile are refused before the output is written, so a null output pointer is
  // accepted for them.
  for (int kind : {0, 28, 34, 35}) EXPECT_EQ(amt_GetKandidatProfil(kind, nullptr), 0) << kind;

  const int quali[7][6] = {
      {28, 1, 6, 4, 0, 0},      {29, 40, 45, 16, 0, 0},   {30, 34, 39, 14, 23, 56}, {31, 46, 51, 18, 24, 59},
      {32, 58, 63, 20, 25, 62}, {33, 64, 69, 21, 26, 65}, {34, 13, 18, 7, 0, 0},
  };
  for (int i = 0; i < 7; ++i) {
    const amt_SonderQualifikation& q = amt_SonderQualifikationen[i];
    // The struct fields are copied into an array in the column order of the expected table, so a
    // failure can name the field by its index.
    const int got[6] = {q.kind, q.beruf_von, q.beruf_bis, q.geb_kind, q.zunfthaus_kind, q.zunfthaus_prot};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], quali[i][k]) << "kind " << quali[i][0] << " field " << k;
  }
}

// ---- table and queries -----------------------------------------------------

TEST_F(AmtTest, InitialTableAndLookups) {
  // Expected kind for each office id. Kinds 1, 4 and 7 take two ids each, so ids and kinds drift
  // apart: id 3 is kind 3, id 12 is kind 10, id 36 is kind 34. From id 9 on the kind is the id
  // minus 2. The tests below pass ids to Halte and Oeffne but kinds to most request functions.
  const int kinds[AMT_ANZAHL] = {1,  1,  2,  3,  4,  4,  5,  6,  7,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};
  for (int i = 0; i < AMT_ANZAHL; ++i) {
    const Amt& a = amt_Aemter[i];
    EXPECT_EQ(a.id, i);
    EXPECT_EQ(a.mamt, kinds[i]) << i;
    // The unary plus hands EXPECT_EQ a temporary value, so no reference is bound to the record's
    // field itself.
    EXPECT_EQ(+a.mplayerid, -1);
    EXPECT_EQ(+a.msetter, -1);
    EXPECT_EQ(+a.pcount, 0);
    EXPECT_EQ(a.status, AMT_NEU);
  }
  Amt a{};
  // For a kind with two offices the lookup gives the one with the lower id: kind 1 gives office 0,
  // kind 4 gives office 4.
  EXPECT_EQ(amt_GetAmtByKind(1, &a), 1);
  EXPECT_EQ(a.id, 0);
  EXPECT_EQ(amt_GetAmtByKind(4, &a), 1);
  EXPECT_EQ(a.id, 4);
  EXPECT_EQ(amt_GetAmtByKind(0, &a), 0);
  EXPECT_EQ(amt_GetAmtByKind(35, &a), 0);
  EXPECT_EQ(amt_GetAmtById(36, &a), 1);
  EXPECT_EQ(a.mamt, 34);
  EXPECT_EQ(amt_GetAmtById(37, &a), 0);
  EXPECT_EQ(amt_GetAmtById(-1, &a), 0);
  EXPECT_EQ(amt_CalcGehaelter(), 0);
  EXPECT_EQ(amt_GetAmtsinhaber(3), nullptr);
  EXPECT_EQ(amt_IsGruppe7Besetzt(), 0);

  Spieler* p = Person(5);
  Spieler* q = Person(6);
  Halte(p, 3);   // kind 3
  Halte(q, 36);  // the banker
  Amtsart art{};
  EXPECT_EQ(amt_GetAmtOfSpieler(p, &art, &a), 1);
  EXPECT_EQ(a.id, 3);
  EXPECT_EQ(art.level, 3);
  EXPECT_EQ(amt_GetAmtOfSpieler(q, &art, &a), 0);  // a special office is no council office
  EXPECT_EQ(amt_GetAmtsinhaber(3), p);
  EXPECT_EQ(amt_IsGruppe7Besetzt(), 1);
  // The office still names q's id, but the freed slot means that id no longer leads to a person,
  // and the office then counts as vacant. amt_ListGruppe7Aemter differs: it looks at the id alone.
  q->slot = GM_FREE_SLOT;  // a holder id that no person has
  EXPECT_EQ(amt_IsGruppe7Besetzt(), 0);
  EXPECT_EQ(amt_GetAmtOfSpieler(nullptr, &art, &a), 0);
}

TEST_F(AmtTest, GroupListsWalkTheirOrder) {
  Spieler* p = Person(1);
  Halte(p, 1);  // second office of kind 1
  Amt liste[8];
  ASSERT_EQ(amt_ListAemterByGruppe(1, 8, liste), 4);
  // The list runs from the highest level down and, within a level, from the higher id to the
  // lower: kind 3, kind 2, then the two offices of kind 1.
  const int ids1[] = {3, 2, 1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(liste[i].id, ids1[i]);
  // The second argument caps the list; the return value is the number of entries written, not the
  // number that would match.
  EXPECT_EQ(amt_ListAemterByGruppe(1, 2, liste), 2);
  EXPECT_EQ(amt_ListAemterByGruppe(7, 8, liste), 0);  // the special offices are not walked
  ASSERT_EQ(amt_ListBesetzteAemter(1, 8, liste), 1);
  EXPECT_EQ(liste[0].id, 1);
  EXPECT_EQ(amt_ListBesetzteAemter(0, 8, liste), 0);

  // With 1 as first argument the vacant special offices are listed too, ids 30 to 36; with 0 the
  // list keeps to those with a holder id.
  EXPECT_EQ(amt_ListGruppe7Aemter(1, 8, liste), 7);
  EXPECT_EQ(liste[0].id, 30);
  EXPECT_EQ(liste[6].id, 36);
  EXPECT_EQ(amt_ListGruppe7Aemter(0, 8, liste), 0);
  amt_Aemter[33].mplayerid = 4242;  // only a holder id is asked for
  ASSERT_EQ(amt_ListGruppe7Aemter(0, 8, liste), 1);
  EXPECT_EQ(liste[0].id, 33);
}

TEST_F(AmtTest, SalariesFollowTheLaw) {
  // Static because the lambda below captures nothing, as a plain function pointer requires, and so
  // cannot use an ordinary local variable.
  static int32_t stufe;
  Spieler* p = Person(1);
  Spieler* q = Person(2);
  Halte(p, 29);  // kind 27: 100 units
  Halte(q, 0);   // kind 1: 5 units
  // One salary unit is worth 3200: 100 units and 5 units make 105 * 3200 = 336000.
  EXPECT_EQ(amt_CalcGehaelter(), 105 * 3200);  // no law table: factor 1.0
  // Stands in for the law service. It answers for law 14 alone and puts the stage into element 6
  // of the output; for other laws it returns 0, as if there were no such law.
  gm_Svc.gs_GetGesetz = [](int law, int32_t* out9) {
    if (law != 14) return 0;
    out9[6] = stufe;
    return 1;
  };
  // Each stage moves the salary by 5 percent around stage 2, which pays the plain amount. Kind 1
  // has 5 units, 16000 in plain pay: stage 0 gives 17600 (factor 1.1), stage 4 gives 14400 (factor
  // 0.9). The sum is written as the kind 27 part plus the kind 1 part.
  const struct {
    int stufe, summe, einzeln;
  } faelle[] = {
      {0, 352000 + 17600, 17600}, {1, 336000 + 16800, 16800}, {2, 320000 + 16000, 16000},
      {3, 304000 + 15200, 15200}, {4, 288000 + 14400, 14400},
  };
  for (const auto& f : faelle) {
    stufe = f.stufe;
    EXPECT_EQ(amt_CalcGehaelter(), f.summe) << f.stufe;
    EXPECT_EQ(amt_CalcGehalt(1), f.einzeln) << f.stufe;
  }
}

// ---- savegame section ------------------------------------------------------

TEST_F(AmtTest, SectionRoundTrip) {
  Spieler* p = Person(1);
  Halte(p, 7);
  Oeffne(8, 3);
  amt_Aemter[7].msetter = 0x01020304;
  amt_Aemter[36].status = AMT_GESCHLOSSEN;
  const std::vector<uint8_t> bytes = Save();
  // The section is a 32-bit count followed by 37 records of 15 bytes: 4 + 37 * 15 = 559.
  ASSERT_EQ(bytes.size(), 559u);
  EXPECT_EQ(Le32(bytes, 0), 37);
  // Record 7 starts at 4 + 105 = 109. Within a record: id at 0, holder at 1, kind at 5, applicants
  // at 6, status at 10, setter at 11. A change to this layout breaks existing savegames.
  const size_t o7 = 4 + 15 * 7;
  EXPECT_EQ(bytes[o7], 7);
  EXPECT_EQ(Le32(bytes, o7 + 1), p->id);
  EXPECT_EQ(bytes[o7 + 5], 6);
  EXPECT_EQ(Le32(bytes, o7 + 6), 0);
  EXPECT_EQ(bytes[o7 + 10], AMT_BESETZT);
  EXPECT_EQ(Le32(bytes, o7 + 11), 0x01020304);
  EXPECT_EQ(Le32(bytes, 4 + 15 * 8 + 6), 3);

  Amt vorher[AMT_ANZAHL];
  std::memcpy(vorher, amt_Aemter, sizeof vorher);
  // The table is reset first, so the comparison after loading can succeed only if the loader
  // really restored the values.
  amt_InitAemter();
  ASSERT_EQ(Load(bytes), 1);
  EXPECT_EQ(std::memcmp(vorher, amt_Aemter, sizeof vorher), 0);
  EXPECT_EQ(Save(), bytes);
  EXPECT_EQ(amt_fio_SaveAemter(nullptr), 0);
  EXPECT_EQ(amt_fio_LoadAemter(nullptr), 0);
}

TEST_F(AmtTest, BadSectionLeavesTheTable) {
  Spieler* p = Person(1);
  Halte(p, 2);
  const std::vector<uint8_t> good = Save();
  Amt vorher[AMT_ANZAHL];
  std::memcpy(vorher, amt_Aemter, sizeof vorher);
  // The table in place is made different from the saved one: p holds office 5 here but office 2 in
  // the section. A loader that wrote even part of the section before refusing it would be caught
  // by the comparison with jetzt.
  amt_InitAemter();
  Halte(p, 5);
  Amt jetzt[AMT_ANZAHL];
  std::memcpy(jetzt, amt_Aemter, sizeof jetzt);

  // One damaged field: byte offset in the section, width of 1 or 4 bytes, and the value written
  // there. The undamaged section is copied afresh for each case, so the damages do not add up.
  struct Fall {
    const char* what;
    size_t at;
    int width;
    int32_t value;
  };
  // The cases hit both sides of a limit where there is one: counts 36 and 38 around 37, kinds 0
  // and 35 around 1 to 34, applicants -1 and 5 around 0 to 4. Kind 3 in office 2 is a valid kind
  // but not the one that belongs to that office, so a range check alone would let it through.
  const Fall faelle[] = {
      {"count 36", 0, 4, 36},
      {"count 38", 0, 4, 38},
      {"id 4 in office 3", 4 + 15 * 3, 1, 4},
      {"kind 0", 4 + 15 * 10 + 5, 1, 0},
      {"kind 35", 4 + 15 * 36 + 5, 1, 35},
      {"kind of another office", 4 + 15 * 2 + 5, 1, 3},
      {"status 7", 4 + 15 * 12 + 10, 1, 7},
      {"applicants 5", 4 + 15 * 0 + 6, 4, 5},
      {"applicants -1", 4 + 15 * 0 + 6, 4, -1},
  };
  for (const Fall& f : faelle) {
    std::vector<uint8_t> bad = good;
    if (f.width == 4)
      PutLe32(bad, f.at, f.value);
    else
      bad[f.at] = static_cast<uint8_t>(f.value);
    EXPECT_EQ(Load(bad), 0) << f.what;
    EXPECT_EQ(std::memcmp(jetzt, amt_Aemter, sizeof jetzt), 0) << f.what;
  }
  // Cut anywhere: inside the count, inside any field of any office.
  for (size_t n = 0; n < good.size(); n += (n < 40 ? 1 : 37)) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_EQ(Load(cut), 0) << n;
  }
  EXPECT_EQ(Load(std::vector<uint8_t>(good.begin(), good.end() - 1)), 0);
  EXPECT_EQ(std::memcmp(jetzt, amt_Aemter, sizeof jetzt), 0);
  ASSERT_EQ(Load(good), 1);
  EXPECT_EQ(std::memcmp(vorher, amt_Aemter, sizeof vorher), 0);
}

// ---- applications ----------------------------------------------------------

TEST_F(AmtTest, WhoMayApplyForWhat) {
  // aktuell goes into amtsart, the kind held now, and beste into amt[0], the best kind reached so
  // far. wert is compared only where ok is 1.
  struct Fall {
    int aktuell, beste, kind, ok;
    float wert;
  };
  // An accepted kind lies above the current level and at most one level above the best. With kind
  // 2 held and best, level 3 is allowed; with best kind 1 it is not. The value comes from the
  // current group, not the best one: the former holder of kind 27 without an office gets -2.5, the
  // value from group 0 to group 1.
  const Fall faelle[] = {
      {0, 0, 1, 1, -2.5f},   // a newcomer: level 1 of any group
      {0, 0, 4, 1, -2.5f},
      {0, 0, 2, 0, 0},       // two levels above the best
      {2, 2, 3, 1, 0.0f},    // kind 2 (level 2) to kind 3 of its group
      {2, 2, 6, 1, -2.5f},   // and to level 3 of group 2
      {2, 1, 3, 0, 0},       // best level 1: level 3 is out of reach
      {2, 1, 6, 0, 0},
      {2, 2, 1, 0, 0},       // not above the current level
      {2, 2, 4, 0, 0},
      {3, 3, 10, 1, -2.5f},  // group 1 to group 4
      {3, 3, 16, 1, -7.0f},
      {9, 9, 16, 1, -2.5f},
      {15, 15, 22, 1, -10.0f},
      {21, 21, 27, 0, 0},    // level 9 is three above 6
      {0, 27, 1, 1, -2.5f},  // a former holder starts again
      {0, 0, 28, 0, 0},      // the special offices are never applied for
      {0, 0, 29, 0, 0},
      {0, 0, 30, 0, 0},
      {0, 0, 0, 0, 0},
      {30, 0, 1, 0, 0},      // a current kind of a special office
      {0, 30, 1, 0, 0},
  };
  Spieler* p = Person(3);
  for (const Fall& f : faelle) {
    p->amtsart = static_cast<uint8_t>(f.aktuell);
    p->amt[0] = static_cast<uint8_t>(f.beste);
    // Preset to a value the table does not contain, so a call that reports success without writing
    // the result fails the comparison.
    float wert = 99.0f;
    EXPECT_EQ(amt_GetBewerbungsWert(p, f.kind, &wert), f.ok) << f.aktuell << "/" << f.beste << " -> " << f.kind;
    if (f.ok) {
      EXPECT_EQ(wert, f.wert) << f.aktuell << " -> " << f.kind;
    }
  }
  EXPECT_EQ(amt_GetBewerbungsWert(nullptr, 1, nullptr), 0);
  p->slot = GM_FREE_SLOT;
  // With both kinds at 0, an application for kind 1 is the case accepted at the top of the table,
  // so the refusal that follows comes from the freed slot.
  p->amtsart = p->amt[0] = 0;
  EXPECT_EQ(amt_GetBewerbungsWert(p, 1, nullptr), 0);
}

TEST_F(AmtTest, ApplicationForATwoOfficeKind) {
  Spieler* p = Person(3);
  // Office 0 is full with four applicants and office 1 still has room. The request must then name
  // office 1 as office A and 255 for B, and office 0 keeps its count.
  Oeffne(0, 4);
  Oeffne(1, 2);
  const int r = amt_RequestBewerbung(p, 1);
  ASSERT_GE(r, 0);
  // One transaction: begin, the application, end.
  EXPECT_EQ(cm_RequestRing[(r + CM_RING_SIZE - 1) % CM_RING_SIZE].Type, cmdt_TRANSACTION_BEGIN);
  EXPECT_EQ(cm_RequestRing[(r + 1) % CM_RING_SIZE].Type, cmdt_TRANSACTION_END);
  const cm_Command& c = cm_RequestRing[r];
  EXPECT_EQ(c.Type, cmdt_AMTSBEWERBUNG);
  EXPECT_EQ(+c.Length, 23);
  EXPECT_EQ(cm_Get32(&c, 16), p->id);
  EXPECT_EQ(cm_Get8(&c, 20), 1);
  EXPECT_EQ(cm_Get8(&c, 21), 255);
  EXPECT_EQ(cm_Get8(&c, 22), 1);
  EXPECT_EQ(Done(r), 1);
  EXPECT_EQ(+amt_Aemter[0].pcount, 4);
  EXPECT_EQ(+amt_Aemter[1].pcount, 3);
  // amt[1] holds the kind of the pending application; 0 means none. A person can have one at a
  // time.
  EXPECT_EQ(p->amt[1], 1);
  EXPECT_EQ(amt_RequestBewerbung(p, 4), -1);  // pending

  // Both open: both offices count the applicant.
  Spieler* q = Person(4);
  Oeffne(4, 0);
  Oeffne(5, 1);
  const int r2 = amt_RequestBewerbung(q, 4);
  ASSERT_GE(r2, 0);
  EXPECT_EQ(cm_Get8(&cm_RequestRing[r2], 20), 4);
  EXPECT_EQ(cm_Get8(&cm_RequestRing[r2], 21), 5);
  EXPECT_EQ(Done(r2), 1);
  EXPECT_EQ(+amt_Aemter[4].pcount, 1);
  EXPECT_EQ(+amt_Aemter[5].pcount, 2);

  // Only the second of a pair open: it becomes office A.
  Spieler* s = Person(5);
  Oeffne(9, 0);
  const int r3 = amt_RequestBewerbung(s, 7);
  ASSERT_GE(r3, 0);
  EXPECT_EQ(cm_Get8(&cm_RequestRing[r3], 20), 9);
  EXPECT_EQ(cm_Get8(&cm_RequestRing[r3], 21), 255);
}

TEST_F(AmtTest, ApplicationsThatAreNotFiled) {
  Spieler* p = Person(3);
  // The count of issued commands is remembered, since a return of -1 alone would not show that a
  // transaction had been opened and left in the ring.
  const int32_t last = cm_LastCount;
  EXPECT_EQ(amt_RequestBewerbung(p, 2), -1);  // not open
  Oeffne(2, 4);
  EXPECT_EQ(amt_RequestBewerbung(p, 2), -1);  // four applicants
  Oeffne(2, 0);
  // The holder is written straight into an office that is otherwise open and without applicants,
  // which leaves the holder id as the one reason to refuse.
  amt_Aemter[2].mplayerid = 5555;
  EXPECT_EQ(amt_RequestBewerbung(p, 2), -1);  // held
  EXPECT_EQ(amt_RequestBewerbung(p, 28), -1);  // no office among 0..29
  EXPECT_EQ(amt_RequestBewerbung(p, 0), -1);
  EXPECT_EQ(amt_RequestBewerbung(nullptr, 1), -1);
  EXPECT_EQ(cm_LastCount, last);  // nothing requested
}

TEST_F(AmtTest, ApplicationExecutorRejectsBadPayloads) {
  Spieler* p = Person(3);
  Spieler* pending = Person(4);
  pending->amt[1] = 7;
  // Offices 0, 1, 2 and 29 are open, so the cases naming them fail for the reason given in their
  // text and not because the office is closed. Office 3 stays closed for the last case.
  Oeffne(0, 1);
  Oeffne(1, 0);
  Oeffne(2, 0);
  Oeffne(29, 0);
  const struct {
    const char* what;
    cm_Command c;
  } faelle[] = {
      {"office A 30", Bewerbung(p->id, 30, 255, 28)},
      {"office A 255", Bewerbung(p->id, 255, 255, 1)},
      {"office B 30", Bewerbung(p->id, 0, 30, 1)},
      {"office B equal to A", Bewerbung(p->id, 0, 0, 1)},
      {"kind 0", Bewerbung(p->id, 0, 255, 0)},
      {"kind 35", Bewerbung(p->id, 0, 255, 35)},
      {"kind of another office", Bewerbung(p->id, 0, 255, 2)},
      {"B of another kind", Bewerbung(p->id, 0, 2, 1)},
      {"B for a one-office kind", Bewerbung(p->id, 2, 2, 2)},
      {"B for a one-office kind, another office", Bewerbung(p->id, 2, 29, 2)},
      {"unknown person", Bewerbung(424242, 0, 255, 1)},
      {"pending application", Bewerbung(pending->id, 0, 255, 1)},
      {"office not open", Bewerbung(p->id, 3, 255, 3)},
  };
  for (const auto& f : faelle) {
    Amt vorher[AMT_ANZAHL];
    std::memcpy(vorher, amt_Aemter, sizeof vorher);
    cm_Command c = f.c;
    // The two checks answer in opposite senses: amt_CheckBewerbung returns 0 for a bad record,
    // cm_ChkAmtsbewerbung returns 0 for a good one. Mixing them up turns the check around.
    EXPECT_EQ(amt_CheckBewerbung(&c), 0) << f.what;
    EXPECT_NE(cm_ChkAmtsbewerbung(&c), 0) << f.what;
    // The record is also run directly, because the executor has to refuse it by itself. The result
    // 2 stands for refused, 1 for done.
    EXPECT_EQ(Run(f.c), 2) << f.what;
    EXPECT_EQ(std::memcmp(vorher, amt_Aemter, sizeof vorher), 0) << f.what;
    EXPECT_EQ(p->amt[1], 0) << f.what;
  }
  EXPECT_EQ(pending->amt[1], 7);
  // Counter-check in the same state: a valid record for both offices of kind 1 passes and raises
  // their counts from 1 to 2 and from 0 to 1. The refusals above were thus not caused by the
  // setup.
  cm_Command ok = Bewerbung(p->id, 0, 1, 1);
  EXPECT_EQ(cm_ChkAmtsbewerbung(&ok), 0);
  EXPECT_EQ(Run(ok), 1);
  EXPECT_EQ(+amt_Aemter[0].pcount, 2);
  EXPECT_EQ(+amt_Aemter[1].pcount, 1);
}

// ---- appointments ----------------------------------------------------------

TEST_F(AmtTest, InstallingAnApplicant) {
  static std::vector<std::string> news;
  news.clear();
  gm_Svc.news_AmtVergabe = [](int32_t setter, int32_t holder) {
    news.push_back(std::to_string(setter) + ">" + std::to_string(holder));
  };
  Spieler* p = Person(3);
  Spieler* alt = Person(4);
  p->amtsart = 0;
  p->amt[0] = 3;  // best so far level 3
  Halte(p, 4);    // currently kind 4 (level 1) in office 4
  // Written again after Halte, so that the best kind is 3 whatever Halte has stored there.
  p->amt[0] = 3;
  p->amt[1] = 5;
  Halte(alt, 6);  // kind 5
  Oeffne(5, 2);   // the other office of kind 4
  // Office 6 is kind 5, level 2 of group 2. One appointment has to move several things together:
  // the old holder loses the kind, p's former office closes, and p's pending application for kind
  // 5 ends.
  const int r = amt_RequestBesetzeAmt(6, p, 255);
  ASSERT_GE(r, 0);
  EXPECT_EQ(cm_RequestRing[r].Length, 31);
  EXPECT_EQ(Done(r), 1);
  EXPECT_EQ(+amt_Aemter[6].mplayerid, p->id);
  EXPECT_EQ(amt_Aemter[6].status, AMT_BESETZT);
  EXPECT_EQ(+amt_Aemter[6].msetter, -1);
  EXPECT_EQ(alt->amtsart, 0);      // the previous holder lost the kind
  EXPECT_EQ(p->amtsart, 5);
  // The best kind is compared by level and not by number: kind 5 is the larger number but has
  // level 2, kind 3 has level 3 and stays.
  EXPECT_EQ(p->amt[0], 3);         // level 2 is below the best (3)
  EXPECT_EQ(p->amt[1], 0);         // the application for kind 5 ended
  EXPECT_EQ(+amt_Aemter[4].mplayerid, -1);  // the office held before
  EXPECT_EQ(amt_Aemter[4].status, AMT_GESCHLOSSEN);
  // Office 5 belongs to kind 4, which was not filled here, so its two applicants remain.
  EXPECT_EQ(+amt_Aemter[5].pcount, 2);      // kind 5 has one office
  // No setter was given, and no news is reported; the next appointment names one and produces an
  // entry.
  EXPECT_TRUE(news.empty());

  // A newcomer in a two-office kind; the other office loses an applicant
  // and closes with the last.
  Spieler* n = Person(7);
  gm_LocalPlayerSlot = 7;
  Spieler* setter = Person(8);
  Oeffne(0, 1);
  Oeffne(1, 1);
  EXPECT_EQ(Done(amt_RequestSetAmt(1, n, setter, AMT_BESETZT, 255)), 1);
  EXPECT_EQ(n->amt[0], 1);
  EXPECT_EQ(n->amtsart, 1);
  // The count of the sister office falls from 1 to 0 although n filed no application here: filling
  // one office of a pair takes one applicant from the other, and with none left that office
  // closes.
  EXPECT_EQ(+amt_Aemter[0].pcount, 0);
  EXPECT_EQ(amt_Aemter[0].status, AMT_GESCHLOSSEN);
  EXPECT_EQ(+amt_Aemter[1].msetter, setter->id);
  EXPECT_EQ(news, std::vector<std::string>{std::to_string(setter->id) + ">" + std::to_string(n->id)});

  // Naming the same holder again takes no applicant from the other office.
  Oeffne(0, 2);
  // Clears the setter left by the appointment before, so the repeated appointment starts from an
  // office without one.
  amt_Aemter[1].msetter = -1;
  EXPECT_EQ(Done(amt_RequestBesetzeAmt(1, n, 255)), 1);
  EXPECT_EQ(+amt_Aemter[0].pcount, 2);
  EXPECT_EQ(+amt_Aemter[1].mplayerid, n->id);

  // Opening resets the applicants; the holder loses the kind.
  amt_Aemter[1].pcount = 3;
  EXPECT_EQ(Done(amt_RequestOpenAmt(1)), 1);
  EXPECT_EQ(+amt_Aemter[1].mplayerid, -1);
  EXPECT_EQ(amt_Aemter[1].status, AMT_OFFEN);
  EXPECT_EQ(+amt_Aemter[1].pcount, 0);
  EXPECT_EQ(n->amtsart, 0);
  // Goes by kind, not id: kind 34 is office 36.
  EXPECT_EQ(Done(amt_RequestOpenAmtByKind(34)), 1);
  EXPECT_EQ(amt_Aemter[36].status, AMT_OFFEN);
}

TEST_F(AmtTest, SpecialOfficesChangeTheSpecialKind) {
  Spieler* p = Person(3);
  Spieler* q = Person(4);
  Halte(p, 32);  // kind 30
  // A council kind is set by hand beside the special office. The two are kept in separate fields,
  // amtsart and sonderamt, and appointments to special offices must leave amtsart alone.
  p->amtsart = 2;
  EXPECT_EQ(Done(amt_RequestBesetzeAmt(33, p, 255)), 1);  // kind 31
  EXPECT_EQ(p->sonderamt, 31);
  EXPECT_EQ(p->amtsart, 2);  // the council kind stays
  EXPECT_EQ(+amt_Aemter[32].mplayerid, -1);
  // Appointing q to the office p holds takes the special kind from p, while p's council kind 2
  // survives this step too.
  EXPECT_EQ(Done(amt_RequestBesetzeAmt(33, q, 255)), 1);
  EXPECT_EQ(p->sonderamt, 0);
  EXPECT_EQ(p->amtsart, 2);
  EXPECT_EQ(q->sonderamt, 31);
}

TEST_F(AmtTest, DepositionRequestsAndTheirChecks) {
  Spieler* p = Person(3);
  Spieler* a = Person(4);
  Halte(p, 2);
  EXPECT_EQ(amt_RequestAbsetzung(p, nullptr), -1);
  // The first argument is the accused, the second the accuser. Since a holds no office, there is
  // nothing to depose a from.
  EXPECT_EQ(amt_RequestAbsetzung(a, p), -1);  // the accused holds nothing
  EXPECT_EQ(amt_RequestBesetzeAmt(2, nullptr, 1), -1);
  EXPECT_EQ(amt_RequestSetAmt(37, p, nullptr, 1, 1), -1);
  EXPECT_EQ(amt_RequestSetAmt(2, p, nullptr, 5, 1), -1);
  const int r = amt_RequestAbsetzung(p, a);
  ASSERT_GE(r, 0);
  const cm_Command& c = cm_RequestRing[r];
  // Office 2, the accused as holder, the deposition status, switch 1 and the accuser as setter.
  // The accused stays in the holder field, because an accusation does not yet take the office
  // away.
  EXPECT_EQ(cm_Get8(&c, 16), 2);
  EXPECT_EQ(cm_Get32(&c, 17), p->id);
  EXPECT_EQ(cm_Get8(&c, 21), AMT_ABSETZUNG);
  EXPECT_EQ(cm_Get8(&c, 22), 1);
  EXPECT_EQ(cm_Get32(&c, 23), a->id);
  EXPECT_EQ(cm_Get32(&c, 27), 0);
  EXPECT_EQ(Done(r), 1);
  EXPECT_EQ(amt_Aemter[2].status, AMT_ABSETZUNG);
  EXPECT_EQ(+amt_Aemter[2].msetter, a->id);
  EXPECT_EQ(p->amtsart, 2);

  // The check of type 69: switch 255 passes; otherwise a held office without accuser.
  const struct {
    const char* what;
    cm_Command c;
    int ok;
  } faelle[] = {
      {"switch 255", SetAmt(2, p->id, 1, 255, a->id), 1},
      {"accuser already set", SetAmt(2, p->id, 1, 1, -1), 0},
      {"not held", SetAmt(3, p->id, 1, 1, -1), 0},
      {"office 37", SetAmt(37, -1, 3, 255, -1), 0},
      {"status 5", SetAmt(2, -1, 5, 255, -1), 0},
  };
  for (const auto& f : faelle) EXPECT_EQ(amt_CheckSetAmt(&f.c), f.ok) << f.what;
  // Removes the running accusation, so the office is held and without accuser again, the state in
  // which a record with switch 1 passes.
  amt_Aemter[2].msetter = -1;
  amt_Aemter[2].status = AMT_BESETZT;
  cm_Command ok = SetAmt(2, p->id, 2, 1, a->id);
  // Opposite senses here as well: amt_CheckSetAmt returns 1 for a good record, cm_ChkSetAmt
  // returns 0 for the same one.
  EXPECT_EQ(amt_CheckSetAmt(&ok), 1);
  EXPECT_EQ(cm_ChkSetAmt(&ok), 0);
  // With switch 1 the record has to name the office's real holder; 424242 is not the holder of
  // office 2.
  cm_Command fremd = SetAmt(2, 424242, 2, 1, a->id);
  EXPECT_EQ(amt_CheckSetAmt(&fremd), 0);
  cm_Command fremd2 = SetAmt(2, p->id, 2, 1, 424242);
  EXPECT_EQ(cm_ChkSetAmt(&fremd2), 1);
}

TEST_F(AmtTest, ChangeExecutorRejectsBadPayloads) {
  Spieler* p = Person(3);
  Halte(p, 2);
  // Created before the cases run, because the refusals are expected to leave a line in the log
  // that is searched at the end.
  LogFiles log;
  // The cases use switch 255, which the check in the test above lets pass, so the refusal must
  // come from the limits on office and status and from looking up the persons.
  const struct {
    const char* what;
    cm_Command c;
  } faelle[] = {
      {"office 37", SetAmt(37, -1, 3, 255, -1)},
      {"office 255", SetAmt(255, p->id, 1, 255, -1)},
      {"status 5", SetAmt(2, -1, 5, 255, -1)},
      {"status 255", SetAmt(2, -1, 255, 255, -1)},
      {"unknown holder", SetAmt(2, 424242, 1, 255, -1)},
      {"unknown accuser", SetAmt(2, p->id, 2, 255, 424242)},
  };
  for (const auto& f : faelle) {
    Amt vorher[AMT_ANZAHL];
    std::memcpy(vorher, amt_Aemter, sizeof vorher);
    EXPECT_EQ(Run(f.c), 2) << f.what;
    EXPECT_EQ(std::memcmp(vorher, amt_Aemter, sizeof vorher), 0) << f.what;
    EXPECT_EQ(p->amtsart, 2) << f.what;
  }
  EXPECT_NE(LogFiles::Text().find("office 37"), std::string::npos);
}

// ---- removal ---------------------------------------------------------------

TEST_F(AmtTest, RemovalOpensBeforeNoonAndClosesFromNoon) {
  // The border lies exactly at 12:00: 11:59 still opens the office for applications, 12:00 closes
  // it. Midnight counts as morning.
  const struct {
    int stunde, minute;
    uint8_t status;
  } faelle[] = {{11, 59, AMT_OFFEN}, {12, 0, AMT_GESCHLOSSEN}, {0, 0, AMT_OFFEN}, {23, 59, AMT_GESCHLOSSEN}};
  for (const auto& f : faelle) {
    // The table is reset for each time, so the status left by one round cannot satisfy the next.
    amt_InitAemter();
    Spieler* p = Person(3);
    Halte(p, 12);
    amt_Aemter[12].pcount = 1;
    gm_SetTimeOfDay(&gm_CurrentTime, f.stunde, f.minute, 0);
    EXPECT_EQ(amt_RemoveSpieler(p), 1);
    EXPECT_EQ(amt_Aemter[12].status, f.status) << f.stunde << ":" << f.minute;
    EXPECT_EQ(+amt_Aemter[12].mplayerid, -1);
    EXPECT_EQ(+amt_Aemter[12].pcount, 0);
    EXPECT_EQ(p->amtsart, 0);
  }
}

TEST_F(AmtTest, RemovalClearsAccusationsAndApplications) {
  Spieler* p = Person(3);
  Spieler* h = Person(4);
  Halte(p, 3);
  Halte(h, 2);
  // h's office 2 is under accusation by p. Removing p must lift the accusation and leave h in
  // office.
  amt_Aemter[2].status = AMT_ABSETZUNG;
  amt_Aemter[2].msetter = p->id;
  p->amt[1] = 1;
  // The special office is entered from both sides by hand, in the person and in the table, since
  // the two have to agree for the removal to find it.
  p->sonderamt = 34;
  amt_Aemter[36].mplayerid = p->id;
  Oeffne(0, 2);
  Oeffne(1, 0);

  // Jail without losing the office: accusations and applications end.
  EXPECT_EQ(amt_RemoveSpielerKerker(p, 0), 1);
  EXPECT_EQ(+amt_Aemter[3].mplayerid, p->id);
  EXPECT_EQ(amt_Aemter[2].status, AMT_BESETZT);
  EXPECT_EQ(+amt_Aemter[2].msetter, -1);
  EXPECT_EQ(+amt_Aemter[0].pcount, 1);
  // The count of office 1 was already 0 and must not fall below it, while that of office 0 goes
  // from 2 to 1.
  EXPECT_EQ(+amt_Aemter[1].pcount, 0);
  EXPECT_EQ(p->amt[1], 0);
  EXPECT_EQ(p->amtsart, 3);
  EXPECT_EQ(p->sonderamt, 34);
  // The return value tells whether something changed, so a second call on the same person gives 0.
  EXPECT_EQ(amt_RemoveSpielerKerker(p, 0), 0);  // nothing left to change

  // Death: every office goes.
  gm_KillSpieler(3, 0);
  EXPECT_EQ(+amt_Aemter[3].mplayerid, -1);
  EXPECT_EQ(+amt_Aemter[36].mplayerid, -1);
  EXPECT_EQ(p->amtsart, 0);
  EXPECT_EQ(p->sonderamt, 0);
  EXPECT_EQ(amt_RemoveSpieler(nullptr), 0);

  // Jail through its command.
  Halte(h, 2);
  EXPECT_EQ(Done(cm_RequestChangeKerker(h->id, 3, 1)), 1);
  EXPECT_EQ(+amt_Aemter[2].mplayerid, -1);
  EXPECT_EQ(h->amtsart, 0);
}

// ---- exchanges -------------------------------------------------------------

TEST_F(AmtTest, ExchangeCostsSixActionPoints) {
  static std::vector<std::string> news;
  news.clear();
  gm_Svc.news_AmtTausch = [](int32_t i, int32_t a, int32_t b) {
    news.push_back(std::to_string(i) + ":" + std::to_string(a) + "," + std::to_string(b));
  };
  Spieler* init = Person(2);
  Spieler* a = Person(3);
  Spieler* b = Person(4);
  Spieler* c = Person(5);
  Halte(a, 2);   // kind 2, group 1 level 2
  Halte(b, 6);   // kind 5, group 2 level 2
  Halte(c, 3);   // kind 3, level 3
  // An exchange needs equal group and equal level. Kinds 2 and 3 share group 1 but not the level;
  // kinds 2 and 5 share level 2 but not the group.
  EXPECT_EQ(amt_RequestSwapAemter(init, a, c), -1);  // levels differ
  EXPECT_EQ(amt_RequestSwapAemter(init, a, b), -1);  // groups differ
  b = Person(6);
  c = Person(7);
  Halte(b, 13);  // kind 11, group 4 level 4
  Halte(c, 12);  // kind 10, group 4 level 4
  EXPECT_EQ(amt_RequestSwapAemter(nullptr, b, c), -1);

  // werte[1] holds the action points. With 5 points the request is still filed; the executor
  // refuses it with 2 and takes nothing.
  init->werte[1] = 5;
  const int r = amt_RequestSwapAemter(init, b, c);
  ASSERT_GE(r, 0);
  const cm_Command& cmd = cm_RequestRing[r];
  EXPECT_EQ(+cmd.Length, 26);
  EXPECT_EQ(cm_Get32(&cmd, 16), init->id);
  EXPECT_EQ(cm_Get8(&cmd, 20), 13);
  EXPECT_EQ(cm_Get8(&cmd, 21), 12);
  // The price is carried in the record, not looked up on execution, which is why the executor has
  // to guard against odd values in it.
  EXPECT_EQ(cm_Get32(&cmd, 22), 6);
  EXPECT_EQ(Done(r), 2);
  EXPECT_EQ(init->werte[1], 5);
  EXPECT_EQ(+amt_Aemter[13].mplayerid, b->id);
  EXPECT_TRUE(news.empty());

  // Exactly the price is enough: 6 - 6 leaves 0.
  init->werte[1] = 6;
  EXPECT_EQ(Done(amt_RequestSwapAemter(init, b, c)), 1);
  EXPECT_EQ(init->werte[1], 0);
  EXPECT_EQ(+amt_Aemter[13].mplayerid, c->id);
  EXPECT_EQ(+amt_Aemter[12].mplayerid, b->id);
  // The kinds follow the offices: b moves from office 13 to office 12 and becomes kind 10, c goes
  // the other way and becomes kind 11.
  EXPECT_EQ(b->amtsart, 10);
  EXPECT_EQ(c->amtsart, 11);
  EXPECT_EQ(news, std::vector<std::string>{std::to_string(init->id) + ":" + std::to_string(b->id) + "," +
                                           std::to_string(c->id)});

  // Peers' records: offices from 30, negative costs, a vacant office.
  init->werte[1] = 50;
  const struct {
    const char* what;
    cm_Command c;
  } faelle[] = {
      {"office A 30", Tausch(init->id, 30, 12, 0)},
      {"office B 36", Tausch(init->id, 12, 36, 0)},
      {"negative cost", Tausch(init->id, 12, 13, -6)},
      {"vacant office", Tausch(init->id, 12, 14, 0)},
      {"unknown initiator", Tausch(424242, 12, 13, 0)},
  };
  for (const auto& f : faelle) {
    Amt vorher[AMT_ANZAHL];
    std::memcpy(vorher, amt_Aemter, sizeof vorher);
    EXPECT_EQ(Run(f.c), 2) << f.what;
    EXPECT_EQ(std::memcmp(vorher, amt_Aemter, sizeof vorher), 0) << f.what;
    EXPECT_EQ(init->werte[1], 50) << f.what;
  }
}

// ---- voters and lists ------------------------------------------------------

TEST_F(AmtTest, VotersByLevel) {
  Spieler* l1a = Person(1);
  Spieler* l1b = Person(2);
  Spieler* l2 = Person(3);
  Spieler* l3 = Person(4);
  Spieler* fremd = Person(5);
  Halte(l1a, 0);
  Halte(l1b, 1);
  Halte(l2, 2);
  Halte(l3, 3);
  Halte(fremd, 6);  // group 2
  // Expected voters by kind, in the order amt_GetWaehler writes them: higher level first and,
  // within level 1, office 1 before office 0. A vote on level 1 goes to level 2 alone, although
  // level 3 is held too.
  const struct {
    int kind;
    std::vector<Spieler*> waehler;
  } faelle[] = {
      {3, {l2, l1b, l1a}},  // level 3: the holders of levels 1 and 2
      {2, {l3}},            // level 2: the holder of level 3
      {1, {l2}},            // level 1: the holder of level 2
      {6, {fremd}},         // group 2: its level 2 holder
  };
  for (const auto& f : faelle) {
    Spieler* out[8] = {};
    const int n = amt_GetWaehler(f.kind, 8, out);
    EXPECT_EQ(std::vector<Spieler*>(out, out + n), f.waehler) << f.kind;
  }
  EXPECT_EQ(amt_IsWaehler(fremd, 5), 0);   // its own level
  EXPECT_EQ(amt_IsWaehler(fremd, 6), 1);
  EXPECT_EQ(amt_IsWaehler(fremd, 4), 1);
  EXPECT_EQ(amt_IsWaehler(l3, 4), 0);      // another group
  EXPECT_EQ(amt_IsWaehler(Person(6), 3), 0);  // no office
  Spieler* out[1];
  // Three holders qualify for kind 3, but the output has room for one, and the count returned
  // keeps to that room.
  EXPECT_EQ(amt_GetWaehler(3, 1, out), 1);
}

TEST_F(AmtTest, ApplicableOfficesByLevelThenValue) {
  Spieler* p = Person(3);
  Halte(p, 3);  // kind 3: level 3, group 1
  p->amt[0] = 9;  // best level 3
  Oeffne(10, 0);  // kind 8 (level 2): not above the current level
  Oeffne(12, 0);  // kind 10, group 4 level 4: -2.5
  Oeffne(18, 1);  // kind 16, group 5 level 4: -7.0
  Oeffne(13, 4);  // kind 11, four applicants
  Oeffne(15, 0);  // kind 13 level 5: two above the best
  amt_Bewerbbar liste[4];
  int voll = -1;
  // Offices 12 and 18 remain, both level 4, so the value decides: -2.5 comes before -7.0. Office
  // 13 would suit but has four applicants; it is left out and counted in voll.
  ASSERT_EQ(amt_ListBewerbbareAemterVoll(p, 4, liste, &voll), 2);
  EXPECT_EQ(voll, 1);
  EXPECT_EQ(liste[0].kind, 10);
  EXPECT_EQ(liste[0].wert, -2.5f);
  EXPECT_EQ(liste[0].level, 4);
  EXPECT_EQ(liste[1].kind, 16);
  // Unused entries at the end are filled with kind 0 and value -100, so a caller can also
  // recognise the end of the list without the count.
  EXPECT_EQ(liste[2].kind, 0);
  EXPECT_EQ(liste[2].wert, -100.0f);

  // A newcomer: level 1 of every group comes first within its value.
  Spieler* n = Person(4);
  Oeffne(0, 0);
  Oeffne(1, 0);  // kind 1 listed once
  Oeffne(4, 0);
  Oeffne(8, 3);
  amt_Bewerbbar kurz[2];
  ASSERT_EQ(amt_ListBewerbbareAemter(n, 2, kurz), 2);
  EXPECT_EQ(kurz[0].kind, 1);
  EXPECT_EQ(kurz[1].kind, 4);
  amt_Bewerbbar lang[6];
  ASSERT_EQ(amt_ListBewerbbareAemterVoll(n, 6, lang, &voll), 3);
  EXPECT_EQ(lang[2].kind, 7);
  // Office 13 is still full, but its level 4 is out of reach for a newcomer, so it does not count:
  // voll covers full offices the person could otherwise apply for.
  EXPECT_EQ(voll, 0);
  // The result is a kind, not an office id. Offices 0, 1, 4, 8, 10, 12, 13, 15 and 18 are open
  // here: limit 30 gives kind 16 (office 18), limit 9 gives kind 8 (office 10), limit 6 gives kind
  // 4. With nothing to find the result is 0.
  EXPECT_EQ(amt_FindOffenesAmt(30), 16);
  EXPECT_EQ(amt_FindOffenesAmt(9), 8);
  EXPECT_EQ(amt_FindOffenesAmt(6), 4);
  EXPECT_EQ(amt_FindOffenesAmt(0), 0);
}

TEST_F(AmtTest, RisingOffices) {
  Spieler* p = Person(3);
  Halte(p, 13);   // kind 11: group 4, level 4
  Oeffne(17, 0);  // kind 15, level 6
  Oeffne(15, 0);  // kind 13, level 5
  int kinds[8];
  // Kind 13 on level 5 is open as well but does not appear for a holder of level 4; the list has
  // kind 15 alone.
  ASSERT_EQ(amt_ListAufstiegsAemter(p, 8, kinds), 1);  // level 4: none below it
  EXPECT_EQ(kinds[0], 15);
  // The old office is vacated by hand before p takes office 16, so that office 13 can be opened
  // two lines below.
  amt_Aemter[13].mplayerid = -1;
  Halte(p, 16);   // kind 14, level 5
  Oeffne(13, 0);  // kind 11, level 4
  ASSERT_EQ(amt_ListAufstiegsAemter(p, 8, kinds), 2);
  EXPECT_EQ(kinds[0], 15);
  EXPECT_EQ(kinds[1], 11);
  // Group 1 from level 2: level 1 has two offices and ends the list.
  Spieler* q = Person(4);
  Halte(q, 2);
  Oeffne(0, 0);
  Oeffne(1, 0);
  Oeffne(3, 0);
  // Offices 0 and 1 are both open, yet kind 1 appears once, after kind 3: the list goes from the
  // higher level down.
  ASSERT_EQ(amt_ListAufstiegsAemter(q, 8, kinds), 2);
  EXPECT_EQ(kinds[0], 3);
  EXPECT_EQ(kinds[1], 1);
  // A person without office has no group to rise in and gets an empty list.
  EXPECT_EQ(amt_ListAufstiegsAemter(Person(5), 8, kinds), 0);
}

// ---- computer candidates and the notice of open offices ---------------------

TEST_F(AmtTest, CandidatesFollowTheirProfile) {
  int sex_vorher = -1;
  for (int i = 0; i < 6; ++i) {
    // Three candidates for a low kind, then three for a high one. Kind 2 uses the first profile
    // (age 16 to 28, profession level 1 to 2), kind 26 the last (24 to 30, level 3 to 5).
    const int kind = i < 3 ? 2 : 26;
    const int r = amt_CreateKandidat(kind);
    ASSERT_GE(r, 0);
    const cm_Command& c = cm_RequestRing[r];
    EXPECT_EQ(c.Type, cmdt_ALLOC_SPIELER);
    // 19 is also the second argument with which the next test creates a person that
    // amt_InitKandidat accepts.
    EXPECT_EQ(cm_Get8(&c, 20), 19);
    EXPECT_EQ(cm_Get32(&c, 21), -1);
    EXPECT_EQ(cm_Get32(&c, 25), -1);
    EXPECT_EQ(cm_Get32(&c, 31), -1);
    const int alter = cm_Get16(&c, 29);
    const int beruf = cm_Get8(&c, 35);
    const int sex = cm_Get8(&c, 37);
    if (kind == 2) {
      EXPECT_GE(alter, 16);
      EXPECT_LE(alter, 28);
      EXPECT_GE(gm_GetBerufsStufe(beruf), 1);
      EXPECT_LE(gm_GetBerufsStufe(beruf), 2);
    } else {
      EXPECT_GE(alter, 24);
      EXPECT_LE(alter, 30);
      EXPECT_GE(gm_GetBerufsStufe(beruf), 3);
      EXPECT_LE(gm_GetBerufsStufe(beruf), 5);
    }
    // The sex alternates from one candidate to the next, also across the change of kind. The first
    // candidate has nothing to compare with, hence the start value -1.
    if (sex_vorher >= 0) {
      EXPECT_EQ(sex, 1 - sex_vorher);
    }
    sex_vorher = sex;
  }
  EXPECT_EQ(amt_CreateKandidat(28), -1);
  EXPECT_EQ(amt_CreateKandidat(0), -1);
}

TEST_F(AmtTest, CandidateGetsMoneyRankAndApplies) {
  Spieler* p = Person(9, 19);
  Oeffne(16, 0);  // kind 14
  // Commands are numbered on from here; the number modulo CM_RING_SIZE is the place in the ring.
  // This lets the test collect exactly what amt_InitKandidat issued.
  const int32_t vorher = cm_LastCount;
  EXPECT_EQ(amt_InitKandidat(p, 14), 1);
  // Money, one attribute record, then the application's transaction.
  std::vector<int> types;
  for (int32_t k = vorher + 1; k <= cm_LastCount; ++k) types.push_back(cm_RequestRing[k % CM_RING_SIZE].Type);
  const std::vector<int> want = {cmdt_MOVE_CREDITS_UNCHECKED, cmdt_SET_ATTRIBUTE, cmdt_TRANSACTION_BEGIN,
                                 cmdt_AMTSBEWERBUNG, cmdt_TRANSACTION_END};
  ASSERT_EQ(types, want);
  const cm_Command& geld = cm_RequestRing[(vorher + 1) % CM_RING_SIZE];
  EXPECT_EQ(cm_Get32(&geld, 16), p->id);
  EXPECT_EQ(cm_Get32(&geld, 20), -1);
  // amt_InitKandidat only files its requests. The person must not be checked before the last one,
  // the end of the transaction, has a result.
  ASSERT_TRUE(PassUntil([&] { return cm_GetRequestStatus(cm_LastCount % CM_RING_SIZE) != 0; }));
  EXPECT_EQ(p->playermode, 3);
  // The bounds 2 and 4 come from the profile of kinds 10 to 21, to which kind 14 belongs.
  EXPECT_GE(p->stand, 2);
  EXPECT_LE(p->stand, 4);
  // The best kind is raised to the office applied for. Kind 14 is level 5, and with a best kind of
  // 0 the rule of one level above the best would allow level 1 only.
  EXPECT_EQ(p->amt[0], 14);
  EXPECT_EQ(p->amt[1], 14);
  EXPECT_EQ(+amt_Aemter[16].pcount, 1);
  // The first call has changed the player mode to 3, so a repeated call finds no candidate and
  // returns 0.
  EXPECT_EQ(amt_InitKandidat(p, 14), 0);  // no longer a candidate
  EXPECT_EQ(amt_InitKandidat(Person(10, 19), 28), 0);
}

TEST_F(AmtTest, NoticeOfOpenOffices) {
  static std::vector<std::string> boxes;
  boxes.clear();
  // Writes the text number instead of a translated text, so the expected string shows which texts
  // were asked for and in which order, independent of language files.
  gm_Svc.io_TextToString = [](char* out, int size, intptr_t text, int, const int32_t*) {
    std::snprintf(out, static_cast<size_t>(size), "T%d", static_cast<int>(text));
  };
  gm_Svc.he_MessageBox = [](int32_t id, int32_t second, const char* text, int, const char*, const char*) {
    boxes.push_back(std::to_string(id) + " " + std::to_string(second) + " " + text);
    return 0;
  };
  Spieler* p = Person(3);
  Oeffne(0, 0);
  Oeffne(4, 1);
  amt_MessageFreieAemter(p);
  ASSERT_EQ(boxes.size(), 1u);
  // Text 4073 leads, then one text for each open kind, followed by $A. The numbers 526 and 529 are
  // 525 plus the kinds 1 and 4 of offices 0 and 4.
  EXPECT_EQ(boxes[0], std::to_string(p->id) + " -1 T4073T526$AT529$A");
  // Two further calls must stay silent: one with rank 1 while offices are open, one with rank 2
  // after both have closed. The box count at the end covers both.
  p->stand = 1;
  amt_MessageFreieAemter(p);
  p->stand = 2;
  amt_Aemter[0].status = amt_Aemter[4].status = AMT_GESCHLOSSEN;
  amt_MessageFreieAemter(p);
  EXPECT_EQ(boxes.size(), 1u);
}
