// Professions: classes, rank levels, trainings and the start presets of the
// talents; effective talents, promotion and illnesses.
#include <cstddef>
#include <cstring>

#include "ch_rnd.h"
#include "cm.h"
#include "gm_intern.h"

// Maps profession values to class, level, building kind and start talents through constant tables,
// and works out what a person's talents are worth after activities, an item and illnesses. The
// table lookups accept values out of range and answer with 0 or an all-zero row. Functions that
// take a slot go through SlotSpieler, which turns a bad or unused slot into null. Promotion
// progress builds on the class and level lookups and on the effective talent, which in turn reads
// the illness fields packed into one word. gm_SetBeruf writes the person directly, while lowered
// trainings and illnesses are requested through the command system.
extern const uint8_t gm_KrankheitBits[10][2];

namespace {

// Profession values 1..75 by ranges; the first value of a range is level 6.
struct BerufsBereich {
  uint8_t von, bis, klasse;
};
// The ranges join without gaps or overlap and each class occurs once, so FindBeruf and FindKlasse
// can return the first match. Bounds are inclusive. Each range holds six values except that of
// class 13, which holds three.
const BerufsBereich kBerufe[] = {
    {1, 6, 11},   {7, 12, 9},   {13, 18, 7},  {19, 24, 6},  {25, 30, 8},
    {31, 33, 13}, {34, 39, 5},  {40, 45, 12}, {46, 51, 1},  {52, 57, 10},
    {58, 63, 2},  {64, 69, 3},  {70, 75, 4},
};

// Building kind of each profession class 1..13 (13 has none).
const uint8_t kKlassenGebTyp[14] = {0, 18, 20, 21, 22, 14, 8, 7, 9, 5, 19, 4, 16, 0};

// First workshop building prototype of each class 1..12.
const uint8_t kStartGebaeude[13] = {0, 41, 47, 50, 53, 33, 23, 20, 26, 14, 44, 11, 39};

const BerufsBereich* FindKlasse(int klasse) {
  for (const BerufsBereich& b : kBerufe)
    if (b.klasse == klasse) return &b;
  return nullptr;
}

const BerufsBereich* FindBeruf(int beruf) {
  for (const BerufsBereich& b : kBerufe)
    if (beruf >= b.von && beruf <= b.bis) return &b;
  return nullptr;
}

// Class of each training 0..26; 9 to 12 have none.
const uint8_t kAusbildungsKlasse[27] = {
    0, 11, 11, 7, 7, 6, 6, 8, 8, 0, 0, 0, 0, 5, 5, 12, 12, 1, 1, 10, 10, 2, 2, 3, 3, 4, 4,
};

// Start presets per profession 0..75: talents 0 to 4 and the social level.
const uint8_t kAttributVorlage[76][6] = {
    {  0,   0,   0,   0,   0,   0},  // 0
    {105, 105, 189, 147, 105,   4},  // 1
    { 63,  63, 147, 105,  63,   3},  // 2
    { 63,  63, 105,  84,  42,   2},  // 3
    { 63,  42,  63,  63,  21,   2},  // 4
    { 63,  21,  63,  63,  21,   1},  // 5
    { 42,  21,  63,  63,  21,   1},  // 6
    {105, 105, 147, 105, 189,   4},  // 7
    { 63,  63, 105,  63, 147,   3},  // 8
    { 63,  42,  84,  63, 105,   2},  // 9
    { 63,  21,  63,  42,  63,   2},  // 10
    { 63,  21,  63,  21,  63,   1},  // 11
    { 42,  21,  63,  21,  63,   1},  // 12
    {105, 105, 147, 105, 189,   4},  // 13
    { 63,  63, 105,  63, 147,   3},  // 14
    { 63,  42,  84,  63, 105,   2},  // 15
    { 63,  42,  63,  21,  63,   2},  // 16
    { 42,  42,  63,  21,  63,   1},  // 17
    { 21,  42,  63,  21,  63,   1},  // 18
    {189, 147, 105, 105, 105,   4},  // 19
    {147, 105,  63,  63,  63,   3},  // 20
    {105,  84,  63,  42,  63,   2},  // 21
    { 63,  63,  63,  21,  42,   2},  // 22
    { 63,  63,  63,  21,  21,   1},  // 23
    { 63,  63,  42,  21,  21,   1},  // 24
    {189, 105, 105, 105, 147,   4},  // 25
    {147,  63,  63,  63, 105,   3},  // 26
    {105,  63,  63,  42,  84,   2},  // 27
    { 84,  21,  42,  42,  63,   2},  // 28
    { 84,  21,  42,  42,  42,   1},  // 29
    { 63,  21,  42,  42,  42,   1},  // 30
    { 84, 105,  63,  84,  42,   2},  // 31
    { 84, 105,  63,  84,  42,   2},  // 32
    { 84, 105,  63,  84,  42,   2},  // 33
    {147, 189, 105, 105, 105,   4},  // 34
    {105, 147,  63,  63,  63,   3},  // 35
    { 84, 105,  63,  63,  42,   2},  // 36
    { 63, 105,  42,  21,  21,   2},  // 37
    { 63, 105,  21,  21,  21,   1},  // 38
    { 63,  84,  21,  21,  21,   1},  // 39
    {105, 105, 147, 189, 105,   4},  // 40
    { 63,  63, 105, 147,  63,   3},  // 41
    { 63,  63,  84, 105,  42,   2},  // 42
    { 42,  21,  63, 105,  21,   2},  // 43
    { 42,  21,  63,  84,  21,   1},  // 44
    { 42,  21,  63,  63,  21,   1},  // 45
    {147, 189, 105, 105, 105,   4},  // 46
    {105, 147,  63,  63,  63,   3},  // 47
    { 84, 105,  63,  63,  42,   2},  // 48
    { 63, 105,  42,  21,  21,   2},  // 49
    { 63, 105,  21,  21,  21,   1},  // 50
    { 63,  84,  21,  21,  21,   1},  // 51
    {105, 105, 147, 189, 105,   4},  // 52
    { 63,  63, 105, 147,  63,   3},  // 53
    { 63,  63,  84, 105,  42,   2},  // 54
    { 63,  21,  84,  63,  21,   2},  // 55
    { 42,  21,  84,  63,  21,   1},  // 56
    { 42,  21,  63,  63,  21,   1},  // 57
    {147, 189, 105, 105, 105,   4},  // 58
    {105, 147,  63,  63,  63,   3},  // 59
    { 84, 105,  63,  63,  42,   2},  // 60
    { 63, 105,  42,  21,  21,   2},  // 61
    { 63, 105,  21,  21,  21,   1},  // 62
    { 63,  84,  21,  21,  21,   1},  // 63
    {147, 189, 105, 105, 105,   4},  // 64
    {105, 147,  63,  63,  63,   3},  // 65
    { 84, 105,  63,  63,  42,   2},  // 66
    { 63, 105,  42,  21,  21,   2},  // 67
    { 63, 105,  21,  21,  21,   1},  // 68
    { 63,  84,  21,  21,  21,   1},  // 69
    {189, 147, 105, 105, 105,   4},  // 70
    {147, 105,  63,  63,  63,   3},  // 71
    {105,  84,  63,  42,  63,   2},  // 72
    { 84,  84,  42,  21,  21,   2},  // 73
    { 84,  63,  42,  21,  21,   1},  // 74
    { 84,  63,  21,  21,  21,   1},  // 75
};

// Presets per training 0..26: talents 0 to 4; the level byte is 0.
const uint8_t kAusbildungsVorlage[27][6] = {
    {  0,   0,   0,   0,   0,   0},  // 0
    { 42,   0, 126, 126,  21,   0},  // 1
    { 21,   0,  84,  84,   0,   0},  // 2
    { 84,  84,   0,   0,  84,   0},  // 3
    { 21,  42,   0,   0,  42,   0},  // 4
    { 84,  84,  21,  21,  42,   0},  // 5
    { 42,  42,   0,   0,  21,   0},  // 6
    { 84,  84,  21,  21,  42,   0},  // 7
    { 42,  42,   0,   0,  21,   0},  // 8
    { 84,  84,  21,  21,  42,   0},  // 9
    { 42,  42,   0,   0,  21,   0},  // 10
    { 42,  42,   0,   0,  21,   0},  // 11
    { 42,  42,   0,   0,  21,   0},  // 12
    { 84,  84,  21,  21,  42,   0},  // 13
    { 42,  42,   0,   0,  21,   0},  // 14
    { 42,   0, 126, 126,  21,   0},  // 15
    { 21,   0,  84,  84,   0,   0},  // 16
    { 84,  84,  21,  21,  42,   0},  // 17
    { 42,  42,   0,   0,  21,   0},  // 18
    { 42,   0, 126, 126,  21,   0},  // 19
    { 21,   0,  84,  84,   0,   0},  // 20
    { 84,  84,  21,  21,  42,   0},  // 21
    { 42,  42,   0,   0,  21,   0},  // 22
    { 84,  84,  21,  21,  42,   0},  // 23
    { 42,  42,   0,   0,  21,   0},  // 24
    { 84,  84,  21,  21,  42,   0},  // 25
    { 42,  42,   0,   0,  21,   0},  // 26
};

}  // namespace

int gm_GetBerufsKlasse(int beruf) {
  const BerufsBereich* b = FindBeruf(beruf);
  return b ? b->klasse : 0;
}

// Values run against levels: in the range 34 to 39, value 34 gives 34 + 6 - 34 = 6 and value 39
// gives 1. The result 0 stands both for class 13 and for a value outside 1 to 75.
int gm_GetBerufsStufe(int beruf) {
  const BerufsBereich* b = FindBeruf(beruf);
  if (!b || b->klasse == 13) return 0;  // 31 to 33 have no level
  return b->von + 6 - beruf;
}

int gm_GetBerufsKlasseForAusbildung(int ausbildung) {
  if (ausbildung < 0 || ausbildung > 26) return 0;
  return kAusbildungsKlasse[ausbildung];
}

// The result is 0 for the ranges of classes 11, 12 and 10, and 2 for every other value, including
// those outside 1 to 75.
int gm_GetGeschlechtForBeruf(int beruf) {
  if ((beruf >= 1 && beruf <= 6) || (beruf >= 40 && beruf <= 45) || (beruf >= 52 && beruf <= 57)) return 0;
  return 2;
}

int gm_GetGeschlechtForAusbildung(int ausbildung) {
  if ((ausbildung >= 1 && ausbildung <= 4) || (ausbildung >= 7 && ausbildung <= 12) ||
      (ausbildung >= 15 && ausbildung <= 24))
    return 0;
  return 2;
}

// The caller's buffer must hold 6 bytes: five talents, then the social level. An unknown
// profession gets row 0, so the buffer is still filled, with zeros.
void gm_GetAttributVorlage(int beruf, uint8_t* out6) {
  if (!out6) return;
  if (beruf < 0 || beruf >= 76) beruf = 0;
  std::memcpy(out6, kAttributVorlage[beruf], 6);
}

void gm_GetAusbildungsVorlage(int ausbildung, uint8_t* out6) {
  if (!out6) return;
  if (ausbildung < 0 || ausbildung >= 27) ausbildung = 0;
  std::memcpy(out6, kAusbildungsVorlage[ausbildung], 6);
}

int gm_GetGebTypForBerufsKlasse(int klasse) {
  if (klasse < 0 || klasse > 13) return 0;
  return kKlassenGebTyp[klasse];
}

// Chains the two lookups: profession 34 is class 5, whose building kind is 14. An unknown
// profession becomes class 0 and so kind 0.
int gm_GetGebTypForBeruf(int beruf) { return gm_GetGebTypForBerufsKlasse(gm_GetBerufsKlasse(beruf)); }

int gm_GetBerufsKlasseForGebTyp(int kind) {
  // Class 13 has kind 0 in the table, so without this test a kind of 0 would be reported as class
  // 13.
  if (kind <= 0) return 0;
  for (int k = 1; k <= 13; ++k)
    if (kKlassenGebTyp[k] == kind) return k;
  return 0;
}

int gm_GetStartGebaeudeForBeruf(int beruf) {
  const int k = gm_GetBerufsKlasse(beruf);
  if (k < 1 || k > 12) return 0;
  return kStartGebaeude[k];
}

// Inverse of gm_GetBerufsKlasse and gm_GetBerufsStufe: class 5, level 6 gives 39 + 1 - 6 = 34.
// Class 13 accepts 1 to 3 here and gives 33 down to 31, although gm_GetBerufsStufe reports 0 for
// these values.
int gm_GetBerufFromKlasseStufe(int klasse, int stufe) {
  const BerufsBereich* b = FindKlasse(klasse);
  if (!b) return 0;
  // A level the class does not have would name a value of the next class.
  if (stufe < 1 || stufe > b->bis - b->von + 1) return 0;
  return b->bis + 1 - stufe;
}

// Index 7 is shared by classes 11 and 12, so an index cannot be turned back into a single class. 0
// means that no index applies.
int gm_GetZunftIndexForBeruf(int beruf) {
  if ((beruf >= 1 && beruf <= 6) || (beruf >= 40 && beruf <= 45)) return 7;
  if (beruf >= 35 && beruf <= 39) return 2;
  if (beruf >= 46 && beruf <= 51) return 3;
  if (beruf >= 58 && beruf <= 63) return 4;
  if (beruf >= 64 && beruf <= 69) return 5;
  if (beruf >= 13 && beruf <= 18) return 6;
  return 0;
}

void gm_GetBerufsAttribute(int klasse, int* erstes, int* zweites) {
  // The pair 1 and 0 holds for every class without a case below, unknown classes included. Either
  // output pointer may be null.
  int a = 1, b = 0;
  switch (klasse) {
    case 4: a = 1; b = 2; break;
    case 6: a = 0; b = 1; break;
    case 7: a = 4; b = 1; break;
    case 8: a = 0; b = 3; break;
    case 9: a = 0; b = 4; break;
    case 10: a = 3; b = 2; break;
    case 11: a = 2; b = 3; break;
    case 12: a = 3; b = 2; break;
    default: break;
  }
  if (erstes) *erstes = a;
  if (zweites) *zweites = b;
}

namespace {

// The result points into gm_Spieler itself, so writes through it change the person. Null covers
// both an index out of range and an unused slot.
Spieler* SlotSpieler(int slot) {
  if (slot < 0 || slot >= GM_MAX_SPIELER) return nullptr;
  Spieler* p = &gm_Spieler[slot];
  return p->slot == GM_FREE_SLOT ? nullptr : p;
}

}  // namespace

// The present profession wins when it lies in the class; otherwise the answer is the dynasty's
// entry for that class. 0 means that neither exists, or that slot or class is invalid.
int gm_GetBerufInKlasse(int slot, int klasse) {
  const Spieler* p = SlotSpieler(slot);
  if (!p || klasse < 1 || klasse > 13) return 0;
  if (gm_GetBerufsKlasse(p->beruf) == klasse) return p->beruf;
  const Dynastie* d = gm_GetDynastie(p);
  return d ? d->beste_berufe[klasse] : 0;
}

void gm_SetBeruf(int slot, int beruf) {
  Spieler* p = SlotSpieler(slot);
  if (!p || beruf < 0 || beruf > 75) return;
  const int alt = p->beruf;
  // Progress belongs to the profession held, so it restarts on a change but survives setting the
  // same value again.
  if (beruf != alt) p->fortschritt = 0;
  // Only persons with playermode 5 to 7 feed the dynasty's record; for others d stays null and
  // just the person changes.
  Dynastie* d = (p->playermode >= 5 && p->playermode <= 7) ? gm_GetDynastie(p) : nullptr;
  if (d) {
    const int ka = gm_GetBerufsKlasse(alt);
    // The old profession is entered before the new one is compared, which matters when both share
    // a class. Going from 38 to 37 stores 38 and then 37; going from 37 to 38 stores 37 and keeps
    // it, as 38 is the lower level.
    if (ka) d->beste_berufe[ka] = static_cast<uint8_t>(alt);
    const int kn = gm_GetBerufsKlasse(beruf);
    // Lower values are higher levels.
    if (kn && (d->beste_berufe[kn] == 0 || beruf < d->beste_berufe[kn]))
      d->beste_berufe[kn] = static_cast<uint8_t>(beruf);
  }
  p->beruf = static_cast<uint8_t>(beruf);
}

// Requests a lower training and zeroed progress in one command; the person is not written here. A
// workplace of prototype 32 or 31 sets the fixed training 12 or 11, otherwise the value drops by
// one. If a step of building the command fails, nothing is requested.
void gm_SenkeAusbildung(Spieler* p) {
  if (!p || p->slot == GM_FREE_SLOT) return;
  const GebaeudeINST* g = gm_Geb(p->arbeitsplatz);
  uint8_t neu;
  if (g && g->prot == 32) neu = 12;
  else if (g && g->prot == 31) neu = 11;
  else neu = p->ausbildung > 0 ? static_cast<uint8_t>(p->ausbildung - 1) : 0;  // no training below 0
  const int32_t null_fortschritt = 0;
  if (!cm_BeginAttributeChange(p, p->id)) return;
  if (cm_AddAttributeValue(1, 1, static_cast<int>(offsetof(Spieler, ausbildung)), &neu) != 0) return;
  if (cm_AddAttributeValue(4, 1, static_cast<int>(offsetof(Spieler, fortschritt)), &null_fortschritt) != 0) return;
  cm_RequestSetAttribute();
}

float gm_GetBefoerderungsFortschritt(int slot, GameTime* out) {
  const Spieler* p = SlotSpieler(slot);
  if (!p) return 0.0f;
  const int stufe = gm_GetBerufsStufe(p->beruf);
  if (stufe == 0 || stufe > 5) return 0.0f;
  int talent;
  switch (gm_GetBerufsKlasse(p->beruf)) {
    case 11: talent = 2; break;
    case 10:
    case 12: talent = 3; break;
    case 8: talent = 0; break;
    case 9: talent = 4; break;
    default: talent = 1; break;
  }
  float a = gm_GetAttributWert(p, talent);
  if (a < 0.25f) a = 0.25f;
  // A higher level needs longer and a higher talent shortens it. Level 1 with talent 1.0 needs 88
  // / 2 = 44 hours, which is 1 round and 20 hours; level 5 at the floor of 0.25 needs 152 / 1.25,
  // cut to 121 hours.
  const int h = static_cast<int>((stufe * 16 + 72) / (a + 1.0f));
  GameTime noetig{h / 24, static_cast<uint16_t>(h % 24), 0, 0};
  // Moves the due hour into 7 to 21. 70 hours are 2 rounds and 22 hours and become 3 rounds and
  // hour 8; 121 hours are 5 rounds and 1 hour and become 5 rounds and hour 7.
  if (noetig.hour > 21) {
    ++noetig.round;
    noetig.hour = static_cast<uint16_t>(noetig.hour - 21 + 7);
  } else if (noetig.hour < 7) {
    noetig.hour = static_cast<uint16_t>(noetig.hour + 6);
  }
  // fortschritt counts whole rounds, so the current hour is added to let the progress move within
  // a round as well.
  const GameTime gedient{p->fortschritt, gm_CurrentTime.hour, 0, 0};
  if (gm_CompareTime(&gedient, &noetig) >= 0) return 1.0f;
  const GameTime null_zeit{0, 0, 0, 0};
  const int m_noetig = gm_MinutesBetween(&null_zeit, &noetig);
  const int m_gedient = gm_MinutesBetween(&null_zeit, &gedient);
  if (out) {
    *out = noetig;
    // Both times so far are spans of service. Adding the distance from the served span to the
    // current time turns the needed span into a point on the game calendar.
    gm_AddGameTime(out, 0, gm_MinutesBetween(&gedient, &gm_CurrentTime), 0);
  }
  return m_noetig > 0 ? static_cast<float>(m_gedient) / static_cast<float>(m_noetig) : 1.0f;
}

// ---- talents -------------------------------------------------------------

namespace {
const int kMaxHandlungen = 1024;  // the activity table's slots
}  // namespace

// Scales the stored talent so that 252 is 1.0, applies reductions and the item bonus, and limits
// the result to 0.0 to 1.0 only at the end. A null person or a bad index gives -1.0, which callers
// can tell from a real value. Services that are not set in gm_Svc simply have no effect.
float gm_GetAttributWert(const Spieler* p, int index) {
  if (!p || index < 0 || index >= 5) return -1.0f;
  float v = p->talente[index] / 252.0f;
  if (index != 1 && gm_Svc.he_GetHandlungen) {
    // The buffer is static, so each call overwrites the list of the one before; this relies on the
    // model running on the main thread only.
    static gm_HandlungRef refs[kMaxHandlungen];
    const int n = gm_Svc.he_GetHandlungen(130, refs, kMaxHandlungen);
    float w = 1.0f;
    for (int i = 0; i < n && i < kMaxHandlungen; ++i) {
      if (refs[i].slot != p->slot) continue;
      if (refs[i].talente[0] != index && refs[i].talente[1] != index) continue;
      // Each further matching activity counts half as much as the one before: 1/6, 1/12, 1/24 and
      // so on, or 1/3, 1/6, 1/12 for talent 4. A talent of 126 with two matches falls from 0.5 to
      // 0.25. The total loss thus stays below 1/3, or 2/3 for talent 4.
      v -= index == 4 ? w * (1.0f / 3.0f) : w * (1.0f / 6.0f);
      w *= 0.5f;
    }
  }
  if (index == 3 && gm_Svc.ob_IsUseObjActive && gm_Svc.ob_IsUseObjActive(p, 346)) v += 1.0f / 6.0f;
  float strafe;
  switch (index) {
    case 0: strafe = gm_GetKrankheit(p, 2) * (1.0f / 30.0f) + gm_GetKrankheit(p, 7) * 0.0555f; break;
    case 1: strafe = gm_GetKrankheit(p, 3) * (1.0f / 30.0f) + gm_GetKrankheit(p, 7) * 0.0555f; break;
    case 2: strafe = gm_GetKrankheit(p, 9) * (1.0f / 30.0f) + gm_GetKrankheit(p, 6) * 0.0555f; break;
    case 3: strafe = gm_GetKrankheit(p, 9) * (1.0f / 30.0f) + gm_GetKrankheit(p, 3) * (1.0f / 30.0f); break;
    default: strafe = gm_GetKrankheit(p, 2) * (1.0f / 30.0f) + gm_GetKrankheit(p, 4) * (1.0f / 6.0f); break;
  }
  v -= strafe;
  if (v < 0.0f) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  return v;
}

// The -1.0 for invalid input is scaled too and comes out as -252.
float gm_GetAttributPunkte(const Spieler* p, int index) { return gm_GetAttributWert(p, index) * 252.0f; }

// Works on the stored talent 0, not the effective one, so illnesses and activities do not count.
// Up to 42 the factor is 1.0, at 43 it steps to about 1.043, and at 252 it reaches 1.25.
float gm_GetAttributBonus(int slot) {
  const Spieler* p = SlotSpieler(slot);
  if (!p || p->talente[0] <= 42) return 1.0f;
  return 1.0f + p->talente[0] / 1008.0f;
}

// For values from 0 to 1 the result rises with a and falls with b: 1 against 0 gives 1.0 and 0
// against 1 gives 0.0. Equal values give 0.5 at both ends but slightly more between them, for
// example 0.525 for 0.5 against 0.5, so the order of the arguments matters.
float gm_VergleicheWerte(float a, float b) {
  return ((a - b * b) * 0.6f + 0.4f + (a * a - b) * 0.4f + 0.6f) * 0.5f;
}

float gm_VergleicheAttribut(const Spieler* a, const Spieler* b, int index) {
  return gm_VergleicheWerte(gm_GetAttributWert(a, index), gm_GetAttributWert(b, index));
}

// ---- illnesses -----------------------------------------------------------

int gm_GetKrankheit(const Spieler* p, int kind) {
  if (!p || kind < 1 || kind > 9) return 0;
  // Each kind has its own field in the illness word, with the first bit in column 0 and the width
  // in column 1. A width of 3 gives the mask 7.
  const uint32_t maske = (1u << gm_KrankheitBits[kind][1]) - 1;
  return static_cast<int>((p->krankheit >> gm_KrankheitBits[kind][0]) & maske);
}

uint32_t gm_SetKrankheitBits(uint32_t wort, int kind, int schwere) {
  if (kind < 1 || kind > 9) return wort;
  const uint32_t maske = (1u << gm_KrankheitBits[kind][1]) - 1;
  const int shift = gm_KrankheitBits[kind][0];
  // A negative severity becomes 0, but one too large for the field loses its upper bits rather
  // than stopping at the maximum: 9 in a 3-bit field becomes 1. The mask also keeps it from
  // spilling into a neighbouring kind.
  const uint32_t s = static_cast<uint32_t>(schwere < 0 ? 0 : schwere) & maske;
  return (wort & ~(maske << shift)) | (s << shift);
}

// Kind 0 counts as valid here, unlike in gm_GetKrankheit. An invalid kind still fills out, with
// entry 0, and is recognised only by the result 0.
int gm_GetKrankheitsDaten(int kind, Krankheit* out) {
  const bool gilt = kind >= 0 && kind <= 9;
  if (out) *out = gm_Krankheiten[gilt ? kind : 0];
  return gilt ? 1 : 0;
}

namespace {

// Requests the person's illness word with one field changed; the request
// index, -1 when refused.
int RequestKrankheit(Spieler* p, int kind, int schwere) {
  // The new word is built from the person's present one, so the fields of the other kinds are
  // carried over unchanged.
  const uint32_t neu = gm_SetKrankheitBits(p->krankheit, kind, schwere);
  if (!cm_BeginAttributeChange(p, p->id)) return -1;
  if (cm_AddAttributeDiff(4, 1, static_cast<int>(offsetof(Spieler, krankheit)), &neu) != 0) return -1;
  return cm_RequestChangeAttribute();
}

float ChangeHealth(const Spieler* p, float betrag) {
  return gm_Svc.sim_ChangeHealth ? gm_Svc.sim_ChangeHealth(p->slot, betrag) : -1.0f;
}

bool Benutzt(const Spieler* p) { return p && p->slot != GM_FREE_SLOT; }

// The first kind of the list, from a random start and cycling, that the
// person lacks (haben false) or has (haben true); 0 when none.
int WaehleKind(const Spieler* p, const int* kinds, int n, bool haben) {
  const int start = ch_rnd(static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    // The modulo wraps the search so that every kind is tried once: from start 3 of four the order
    // is 3, 0, 1, 2.
    const int k = kinds[(start + i) % n];
    if ((gm_GetKrankheit(p, k) != 0) == haben) return k;
  }
  return 0;
}

// Kind 1 is in none of these lists, so it comes only from gm_InfectPest and none of the cures
// below removes it. The cure list of group 2 has kind 3 where the infection list has 5, so the two
// must not be merged.
const int kAlleKinds[8] = {2, 3, 4, 5, 6, 7, 8, 9};
const int kGruppe1[4] = {2, 3, 4, 5};
const int kGruppe2[4] = {5, 6, 7, 8};
const int kHeilGruppe2[4] = {6, 7, 8, 3};

int AddGruppe(Spieler* p, const int* kinds) {
  if (!Benutzt(p)) return 0;
  const int k = WaehleKind(p, kinds, 4, false);
  if (!k) return 0;
  // The severity is drawn from half the kind's maximum, which keeps group illnesses milder than
  // those of gm_AddZufallsKrankheit. A draw of 0 means that the person stays well.
  const int e = ch_rnd(static_cast<uint32_t>(gm_Krankheiten[k].max / 2));
  if (e == 0) return 0;
  RequestKrankheit(p, k, e);
  ChangeHealth(p, -(e * gm_Krankheiten[k].schaden));
  return k;
}

// Sets the severity of one randomly chosen illness to 0 and returns its kind, or 0 when the person
// has none of the list. Health lost when the illness began is not given back here.
int Heile(Spieler* p, const int* kinds, int n) {
  if (!Benutzt(p)) return 0;
  const int k = WaehleKind(p, kinds, n, true);
  if (k) RequestKrankheit(p, k, 0);
  return k;
}

}  // namespace

// kind_out is cleared at once, but gesundheit_out is written only when an illness is really added,
// so the caller must check for the result 1 before reading it.
int gm_AddZufallsKrankheit(Spieler* p, int* kind_out, float* gesundheit_out) {
  if (kind_out) *kind_out = 0;
  if (!Benutzt(p)) return 0;
  const int k = WaehleKind(p, kAlleKinds, 8, false);
  if (!k) return 0;
  const int e = ch_rnd(static_cast<uint32_t>(gm_Krankheiten[k].max));
  if (e == 0) return 0;
  RequestKrankheit(p, k, e);
  const float g = ChangeHealth(p, -(e * gm_Krankheiten[k].schaden));
  if (kind_out) *kind_out = k;
  if (gesundheit_out) *gesundheit_out = g;
  return 1;
}

// The result is what the health service returns, or -1.0 without that service. 0.0 is also
// returned when nothing happens: an unused person, one already infected, or a draw of 0. Each step
// of severity costs 40 health, so severity 5 costs 200.
float gm_InfectPest(Spieler* p) {
  if (!Benutzt(p) || gm_GetKrankheit(p, 1) != 0) return 0.0f;
  const int e = ch_rnd(16);
  if (e == 0) return 0.0f;
  RequestKrankheit(p, 1, e);
  return ChangeHealth(p, -(e * 40.0f));
}

int gm_AddKrankheitGruppe1(Spieler* p) { return AddGruppe(p, kGruppe1); }
int gm_AddKrankheitGruppe2(Spieler* p) { return AddGruppe(p, kGruppe2); }

int gm_HeileZufallsKrankheit(Spieler* p) { return Heile(p, kAlleKinds, 8); }
int gm_HeileKrankheitGruppe1(Spieler* p) { return Heile(p, kGruppe1, 4); }
int gm_HeileKrankheitGruppe2(Spieler* p) { return Heile(p, kHeilGruppe2, 4); }
