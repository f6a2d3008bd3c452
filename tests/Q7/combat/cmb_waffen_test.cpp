// The weapon table, the choice of a person's weapon from its inventory, the
// attack value, the action table and the record and entry views, over a
// small model without the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "cmb_waffen.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"

namespace {

enum : int32_t { kPerson = 7001 };
// kHalten is a column of the action tables, kKeinWaffe an object prototype that is not in the
// weapon table.
enum : int { kSlot = 3, kKeinWaffe = 10, kHalten = 3 };

class CmbWaffen : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    gm_IdCounter = 20000;  // object ids above the person's (0 is no id)
    p_ = gm_fixture::Person(kSlot, 2, kPerson);
    p_->vitalitaet = 100;
    p_->alter = 30;
    // With these values the base health comes to 100, so gesundheit_mod reads directly as percent:
    // -50 leaves half.
    p_->gesundheit_geburt = 50.0f;
    p_->gesundheit = 100.0f;
    p_->gesundheit_max = 100.0f;
    p_->gesundheit_alter = 20.0f;
  }
  Spieler* p_ = nullptr;
};

TEST_F(CmbWaffen, OnlyTheFirstWeaponObjectCounts) {
  struct Case {
    const char* what;
    // Pairs of prototype and amount, given to the person in this order; the order decides which
    // weapon is the first.
    std::vector<std::pair<int, int32_t>> items;
    int erste;       // cmb_GetErsteWaffe
    int kaempfer;    // cmb_GetKaempferWaffe
    int objekt;      // prototype of cmb_GetWaffenObjekt, 0 none
  };
  // The first weapon carried is settled before its ammunition is looked at. In the first row that
  // is the pistol with amount 0, so the person fights with bare hands although a sword follows. A
  // negative amount counts as empty, and blades ignore the amount.
  const Case cases[] = {
      {"an empty pistol before a sword", {{CMB_PISTOLE, 0}, {CMB_SCHWERT, 1}}, CMB_PISTOLE, CMB_FAUST, 0},
      {"a sword before an empty pistol", {{CMB_SCHWERT, 1}, {CMB_PISTOLE, 0}}, CMB_SCHWERT, CMB_SCHWERT, CMB_SCHWERT},
      {"a loaded crossbow", {{CMB_ARMBRUST, 3}, {CMB_SCHWERT, 1}}, CMB_ARMBRUST, CMB_ARMBRUST, CMB_ARMBRUST},
      {"no bombs left", {{CMB_BOMBE, -2}}, CMB_BOMBE, CMB_FAUST, 0},
      {"a blade needs no count", {{CMB_AXT, 0}}, CMB_AXT, CMB_AXT, CMB_AXT},
      {"other goods before the weapon", {{kKeinWaffe, 5}, {CMB_TOPF, 2}}, CMB_TOPF, CMB_TOPF, CMB_TOPF},
      {"no weapon at all", {{kKeinWaffe, 5}}, CMB_FAUST, CMB_FAUST, 0},
      {"nothing carried", {}, CMB_FAUST, CMB_FAUST, 0},
  };
  for (const Case& k : cases) {
    // Without this the first weapon of the row before would stay in front and decide the result.
    gm_ClearContainer(&p_->inventar);
    for (const auto& [prot, menge] : k.items) ASSERT_NE(gm_AllocObjekt(p_->id, prot, menge), nullptr) << k.what;
    EXPECT_EQ(+cmb_GetErsteWaffe(p_)->key, k.erste) << k.what;
    EXPECT_EQ(+cmb_GetKaempferWaffe(p_)->key, k.kaempfer) << k.what;
    const ObjekteINST* o = cmb_GetWaffenObjekt(p_);
    EXPECT_EQ(o ? +o->prot : 0, k.objekt) << k.what;
  }
  // A missing person is a valid argument: it fights with bare hands and has no weapon object.
  EXPECT_EQ(cmb_GetKaempferWaffe(nullptr), cmb_Faust());
  EXPECT_EQ(cmb_GetWaffenObjekt(nullptr), nullptr);
}

TEST_F(CmbWaffen, LookupsAndTheServiceEntry) {
  // Bare hands have key 0 and sit in the last row of the table, which cmb_Faust relies on.
  EXPECT_EQ(cmb_Faust(), &cmb_Waffen[CMB_WAFFEN - 1]);
  EXPECT_EQ(cmb_Faust()->key, 0);
  // Bare hands shares the dagger's text.
  EXPECT_EQ(cmb_Faust()->text, 3526u);
  EXPECT_EQ(cmb_GetWaffe(CMB_DOLCH)->text, 3526u);
  EXPECT_EQ(cmb_GetWaffe(341), nullptr);
  EXPECT_EQ(cmb_GetWaffe(-1), nullptr);
  for (const cmb_Waffe& w : cmb_Waffen) {
    EXPECT_EQ(cmb_GetWaffe(w.key), &w);
    // Checks both directions: the bomb and the pot are thrown, the pistol and the crossbow shoot,
    // and no other row may claim either kind.
    EXPECT_EQ(w.munition == CMB_MUN_WURF, w.key == CMB_BOMBE || w.key == CMB_TOPF) << w.key;
    EXPECT_EQ(w.munition == CMB_MUN_SCHUSS, w.key == CMB_PISTOLE || w.key == CMB_ARMBRUST) << w.key;
  }
  // Fills the entry in gm_Svc through which the model asks whether a prototype is a weapon.
  cmb_InstallWaffen();
  ASSERT_NE(gm_Svc.cmb_IsWaffe, nullptr);
  EXPECT_EQ(gm_Svc.cmb_IsWaffe(CMB_SCHWERT), 1);
  EXPECT_EQ(gm_Svc.cmb_IsWaffe(CMB_TOPF), 1);
  // The table does have a row with key 0, as the loop above shows, so the service must exclude it
  // itself.
  EXPECT_EQ(gm_Svc.cmb_IsWaffe(CMB_FAUST), 0);  // no object is bare hands
  EXPECT_EQ(gm_Svc.cmb_IsWaffe(kKeinWaffe), 0);
}

TEST_F(CmbWaffen, FactorsPerKey) {
  // Keys without a row in the table, here kKeinWaffe and 341, get the factor of bare hands.
  const std::pair<int, float> cases[] = {
      {CMB_DOLCH, 0.5f},    {CMB_SCHWERT, 0.8f}, {CMB_GIFTDOLCH, 0.8f}, {CMB_TARNDOLCH, 0.8f},
      {CMB_AXT, 1.0f},      {CMB_PISTOLE, 0.7f}, {CMB_ARMBRUST, 0.7f},  {CMB_BOMBE, 0.9f},
      {CMB_TOPF, 0.9f},     {CMB_FAUST, 0.3f},   {kKeinWaffe, 0.3f},    {341, 0.3f},
  };
  for (const auto& [key, factor] : cases) EXPECT_FLOAT_EQ(cmb_WaffenFaktor(key), factor) << key;
}

TEST_F(CmbWaffen, AttackValueIsSkillTimesHealthTimesFactor) {
  struct Case {
    const char* what;
    uint8_t talent;
    int32_t mod;  // of the base health 100
    std::vector<std::pair<int, int32_t>> items;
    float value;
  };
  // Talent 126 of 252 is a skill of 0.5. At half health with a sword that makes 0.5 * 0.5 * 0.8 =
  // 0.2.
  const Case cases[] = {
      {"a sword at full health", 126, 0, {{CMB_SCHWERT, 1}}, 0.5f * 1.0f * 0.8f},
      {"a sword at half health", 126, -50, {{CMB_SCHWERT, 1}}, 0.5f * 0.5f * 0.8f},
      {"an empty pistol fights with bare hands", 252, 0, {{CMB_PISTOLE, 0}}, 1.0f * 1.0f * 0.3f},
      {"a loaded pistol", 252, -75, {{CMB_PISTOLE, 4}}, 1.0f * 0.25f * 0.7f},
      {"no skill", 0, 0, {{CMB_AXT, 1}}, 0.0f},
  };
  for (const Case& k : cases) {
    p_->talente[3] = k.talent;
    p_->gesundheit_mod = k.mod;
    gm_ClearContainer(&p_->inventar);
    for (const auto& [prot, menge] : k.items) ASSERT_NE(gm_AllocObjekt(p_->id, prot, menge), nullptr) << k.what;
    EXPECT_NEAR(cmb_GetAngriffswert(p_), k.value, 1e-6) << k.what;
  }
  // A fighter that is down has no health share left.
  p_->vitalitaet = 0;
  EXPECT_EQ(cmb_GetAngriffswert(p_), 0.0f);
  EXPECT_EQ(cmb_GetAngriffswert(nullptr), 0.0f);
}

// The action of a draw as the computer side picks it: the first entry the
// draw does not exceed, else the one before.
int Aktion(const float* row, float r, int previous) {
  // The zeroed columns are passed over by a draw above 0. In the row {0.05, 0, 0.1, 0, 0.3, 1} a
  // draw of 0.07 fails the first two entries and stops at 0.1, which is action 2.
  for (int a = 0; a < CMB_AKTIONEN; ++a)
    if (r <= row[a]) return a;
  // Reached when the draw lies above the largest entry of the row, for instance when the last sum
  // falls just short of 1.
  return previous;
}

TEST(CmbAktionen, RowsAreCumulativeWithRepeatsZeroed) {
  cmb_FillAktionstabelle();
  // These are the shares 5, 0, 5, 0, 20 and 70 percent added up; where a share is 0 the sum is not
  // repeated but replaced by 0.
  const float expected[CMB_AKTIONEN] = {0.05f, 0.0f, 0.1f, 0.0f, 0.3f, 1.0f};
  for (int a = 0; a < CMB_AKTIONEN; ++a) EXPECT_EQ(cmb_Aktionstabelle[2][0][a], expected[a]) << a;
  for (int s = 0; s < CMB_SITUATIONEN; ++s)
    for (int k = 0; k < CMB_KLASSEN; ++k) {
      const uint8_t* pct = cmb_AktionProzent[s][k];
      const float* row = cmb_Aktionstabelle[s][k];
      int sum = 0;
      for (int a = 0; a < CMB_AKTIONEN; ++a) {
        sum += pct[a];
        // Column 0 has no sum before it to repeat, so it goes by the general rule even when its
        // share is 0.
        if (pct[a] == 0 && a > 0)
          EXPECT_EQ(row[a], 0.0f) << s << " " << k << " " << a;
        else
          EXPECT_NEAR(row[a], sum * 0.01, 1e-6) << s << " " << k << " " << a;
      }
      // A row short of 100 percent would leave draws that match no entry.
      EXPECT_EQ(sum, 100) << s << " " << k;
    }
}

TEST(CmbAktionen, DrawsFollowThePercentagesAndNeverHold) {
  cmb_FillAktionstabelle();
  // A fixed seed keeps the counts the same from run to run.
  gm_srnd(11);
  constexpr int kDraws = 100000;
  int count[CMB_SITUATIONEN][CMB_KLASSEN][CMB_AKTIONEN] = {};
  int previous[CMB_SITUATIONEN][CMB_KLASSEN] = {};
  for (int n = 0; n < kDraws; ++n) {
    // One draw serves the rows together, since they are evaluated separately from one another.
    const float r = gm_rndfloat();
    for (int s = 0; s < CMB_SITUATIONEN; ++s)
      for (int k = 0; k < CMB_KLASSEN; ++k) {
        const int a = Aktion(cmb_Aktionstabelle[s][k], r, previous[s][k]);
        previous[s][k] = a;
        ++count[s][k][a];
      }
  }
  for (int s = 0; s < CMB_SITUATIONEN; ++s)
    for (int k = 0; k < CMB_KLASSEN; ++k) {
      EXPECT_EQ(count[s][k][kHalten], 0) << s << " " << k;
      // With 100000 draws the standard deviation of a share is at most about 0.0016, so a
      // tolerance of 0.01 is wide enough for chance and narrow enough to notice a wrong column.
      for (int a = 0; a < CMB_AKTIONEN; ++a)
        EXPECT_NEAR(count[s][k][a] / static_cast<double>(kDraws), cmb_AktionProzent[s][k][a] * 0.01, 0.01)
            << s << " " << k << " " << a;
    }
}

TEST(CmbRecord, FieldsAreLittleEndianAndBounded) {
  uint8_t rec[276] = {};
  cmb_RecSet(rec, CMB_REC_ESCORT, 0x01020304);
  EXPECT_EQ(rec[CMB_REC_ESCORT], 0x04);
  EXPECT_EQ(rec[CMB_REC_ESCORT + 3], 0x01);
  EXPECT_EQ(cmb_RecGet(rec, CMB_REC_ESCORT), 0x01020304);
  // Side 1 is the offense and side 0 the defense, with 4 bytes per slot: slot 15 lies 60 bytes in,
  // slot 2 lies 8 bytes in.
  cmb_RecSetFighter(rec, 1, 15, -7);
  cmb_RecSetFighter(rec, 0, 2, 4242);
  EXPECT_EQ(cmb_RecGet(rec, CMB_REC_OFF + 60), -7);
  EXPECT_EQ(cmb_RecGet(rec, CMB_REC_DEF + 8), 4242);
  EXPECT_EQ(cmb_RecFighter(rec, 1, 15), -7);
  EXPECT_EQ(cmb_RecFighter(rec, 0, 2), 4242);
  // Outside the slots nothing is read or written.
  uint8_t before[276];
  std::memcpy(before, rec, sizeof rec);
  cmb_RecSetFighter(rec, 0, 16, 1);
  cmb_RecSetFighter(rec, 1, -1, 1);
  // Four bytes from 273 would reach to 277, past the 276 of the record; 272 is the last offset
  // that fits.
  cmb_RecSet(rec, 273, 1);
  EXPECT_EQ(std::memcmp(before, rec, sizeof rec), 0);
  EXPECT_EQ(cmb_RecFighter(rec, 0, 16), -1);
  // Carts 0 to 2 exist. The index beyond them reads as -1, the same value as a free slot.
  EXPECT_EQ(cmb_RecCart(rec, 3), -1);
  cmb_RecSet(rec, CMB_REC_CARTS + 8, 99);
  EXPECT_EQ(cmb_RecCart(rec, 2), 99);

  uint8_t info[860] = {};
  EXPECT_EQ(cmb_Befehl(info, 0), info + 148);
  // Sixteen entries of 44 bytes follow a head of 148, so the last one ends at byte 852 of the 860.
  EXPECT_EQ(cmb_Befehl(info, 15), info + 148 + 15 * 44);
  EXPECT_EQ(cmb_Befehl(info, 16), nullptr);
  EXPECT_EQ(cmb_Befehl(nullptr, 0), nullptr);
  uint8_t* e = cmb_Befehl(info, 3);
  e[CMB_B_KIND] = CMB_ORDER_ATTACK;
  // Freeing sets the fighter to -1 rather than 0, which a zeroed buffer would hold.
  cmb_BefehlFrei(e);
  EXPECT_EQ(cmb_RecGet(e, CMB_B_FIGHTER), -1);
  EXPECT_EQ(e[CMB_B_KIND], CMB_ORDER_NONE);
}

}  // namespace
