// Persons, dynasties and the id resolver.
#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "ch_rnd.h"
#include "gm_intern.h"

// Keeps the persons in one fixed array and creates, finds, dates, ranks, removes and sorts them.
// gm_AllocSpieler takes a slot, clears its record and lets the helpers fill in desires, talents,
// health, favour and family, from the parents when both are found and from presets otherwise.
// Persons refer to each other by id in verwandte: place 0 is the partner, 1 and 2 the parents, 3
// to 7 the children, and gm_GetSpielerByID turns such an id into a record. The dead keep slot and
// id until gm_KillSpieler frees the slot or a new person takes it over.
Spieler gm_Spieler[GM_MAX_SPIELER];
Dynastie gm_Dynastien[GM_MAX_DYNASTIEN];
// The next id to hand out. gm_ResetSpieler does not set it back, so an old id left in some
// verwandte place finds nobody instead of a newer person.
int32_t gm_IdCounter;
// Counts used slots, which includes dead persons whose slot has not been freed yet.
int32_t gm_PlayerCount;
int32_t gm_CurrentHumanFamilyCount;
int32_t gm_CurrentNpcFamilyCount;
Spieler* gm_Stadtspieler;
int32_t gm_LocalPlayerSlot;
// Both tables go by slot, not by id, so row and column must be rewritten whenever a slot gets a
// new owner.
int8_t gm_Gunst[GM_MAX_SPIELER][GM_MAX_SPIELER];
int8_t gm_Gunst2[GM_MAX_SPIELER][GM_MAX_SPIELER];

namespace {

constexpr int kFarbe = 1342;        // colour of ordinary persons; dynasties 1342..1349
constexpr int kDynastieFarben = 8;
constexpr float kGesundheit = 1000.0f;

// Desires by profession class 0..13: lowest and highest start value of each of
// the 14 desires of a person without parents. Game content.
struct WunschBereich {
  uint16_t min, max;
};
// The row is the profession class and the column the desire. The last column is 16 to 24 in each
// row, the same span that FromParents gives desire 13 of a child.
const WunschBereich kWunschTabelle[14][14] = {
    // 0: no profession
    {{100, 300}, {100, 300}, {100, 300}, {100, 300}, {100, 300}, {100, 300}, {100, 300},
     {100, 300}, {100, 300}, {100, 300}, {100, 300}, {100, 300}, {100, 300}, {16, 24}},
    // 1
    {{200, 400}, {150, 350}, {100, 300}, {300, 500}, {100, 250}, {150, 300}, {100, 300},
     {200, 350}, {100, 200}, {150, 300}, {100, 250}, {200, 400}, {100, 300}, {16, 24}},
    // 2
    {{250, 450}, {100, 300}, {150, 300}, {200, 400}, {100, 200}, {200, 350}, {150, 300},
     {100, 250}, {150, 250}, {100, 300}, {150, 300}, {100, 300}, {150, 350}, {16, 24}},
    // 3
    {{150, 350}, {200, 400}, {100, 250}, {250, 450}, {150, 300}, {100, 250}, {200, 350},
     {150, 300}, {100, 200}, {200, 400}, {100, 250}, {150, 350}, {100, 200}, {16, 24}},
    // 4
    {{300, 500}, {150, 300}, {200, 400}, {150, 300}, {200, 350}, {100, 250}, {150, 300},
     {250, 400}, {100, 300}, {150, 250}, {200, 350}, {100, 250}, {150, 300}, {16, 24}},
    // 5
    {{150, 300}, {250, 450}, {100, 300}, {200, 350}, {100, 250}, {250, 400}, {100, 200},
     {150, 350}, {200, 300}, {100, 250}, {150, 300}, {200, 350}, {100, 300}, {16, 24}},
    // 6
    {{200, 350}, {100, 250}, {250, 450}, {150, 300}, {150, 300}, {100, 300}, {200, 400},
     {100, 200}, {150, 350}, {200, 350}, {100, 200}, {150, 300}, {200, 350}, {16, 24}},
    // 7
    {{100, 250}, {150, 300}, {100, 200}, {150, 300}, {300, 500}, {200, 400}, {100, 250},
     {150, 300}, {250, 450}, {100, 200}, {200, 350}, {150, 250}, {100, 300}, {16, 24}},
    // 8
    {{250, 400}, {200, 350}, {150, 300}, {100, 250}, {150, 350}, {150, 300}, {250, 450},
     {100, 250}, {100, 200}, {200, 400}, {150, 300}, {100, 200}, {200, 300}, {16, 24}},
    // 9
    {{200, 400}, {300, 500}, {100, 250}, {200, 350}, {100, 200}, {150, 350}, {150, 300},
     {200, 400}, {150, 250}, {100, 300}, {250, 400}, {150, 300}, {100, 250}, {16, 24}},
    // 10
    {{150, 300}, {150, 350}, {300, 500}, {100, 200}, {200, 400}, {100, 250}, {150, 300},
     {250, 400}, {100, 300}, {150, 300}, {100, 250}, {300, 450}, {150, 300}, {16, 24}},
    // 11: thieves
    {{300, 500}, {100, 200}, {200, 400}, {100, 250}, {100, 200}, {300, 500}, {250, 450},
     {100, 200}, {200, 350}, {100, 200}, {300, 500}, {100, 250}, {200, 400}, {16, 24}},
    // 12: robbers
    {{350, 550}, {100, 250}, {250, 450}, {100, 200}, {150, 250}, {250, 450}, {300, 500},
     {100, 200}, {150, 300}, {100, 250}, {250, 450}, {100, 200}, {250, 450}, {16, 24}},
    // 13
    {{200, 350}, {200, 350}, {150, 300}, {150, 350}, {200, 300}, {150, 300}, {100, 300},
     {200, 350}, {150, 300}, {200, 350}, {100, 250}, {150, 300}, {150, 300}, {16, 24}},
};

// First appearance letter of a person without parents, by profession class;
// the person draws one of the eight letters from there. Special figures
// (kinds 10 and above) have letters of their own. Game content.
const char kAussehenKlasse[14] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'Q', 'a', 'i'};
constexpr char kAussehenSonderfigur = 'I';

// The -1 values are needed after the zeroing because 0 can be a real id, as gm_IdCounter starts
// there. Favour and the counters lie outside the record and are left to the caller.
void ClearRecord(Spieler& p) {
  std::memset(&p, 0, sizeof p);
  p.slot = GM_FREE_SLOT;
  p.id = -1;
  for (int32_t& v : p.verwandte) v = -1;
}

// Every slot is free before the first person is made.
struct FreeAtStart {
  // Runs during static initialisation. Its order relative to static constructors in other source
  // files is not fixed, so those must not create persons.
  FreeAtStart() {
    for (Spieler& p : gm_Spieler) ClearRecord(p);
  }
} free_at_start;

// Goes by playermode, which becomes 15 at death, so a dead head no longer passes and
// gm_GetDynastie returns null for that record.
bool IsDynastieKopf(const Spieler* p) { return p->playermode >= 5 && p->playermode <= 7; }

// Also true for the dead; whoever needs a living person must test vitalitaet as well.
bool IsUsed(const Spieler& p) { return p.slot != GM_FREE_SLOT; }

int SlotOf(const Spieler* p) { return static_cast<int>(p - gm_Spieler); }

// Keeps at most 15 characters. The zero fill supplies the terminator and removes what was there
// before, and a null src leaves an empty name.
void CopyName(char (&dst)[16], const char* src) {
  std::memset(dst, 0, sizeof dst);
  if (src) std::memcpy(dst, src, strnlen(src, sizeof dst - 1));
}

// A random name of one of the town's lists; null when the list is empty.
const char* RandomName(int list) {
  if (!gm_Svc.init_NameCount || !gm_Svc.init_Name) return nullptr;
  int n = gm_Svc.init_NameCount(list);
  if (n <= 0) return nullptr;
  return gm_Svc.init_Name(list, ch_rnd(static_cast<uint32_t>(n)));
}

// The first child place that is empty or names no living person; -1 when none.
int FreeChildPlace(const Spieler* p) {
  for (int i = 3; i < 8; ++i) {
    if (p->verwandte[i] == -1) return i;
    const Spieler* c = gm_GetSpielerByID(p->verwandte[i]);
    // A dead child's place counts as free, so a later birth may overwrite that id and the dead
    // child then drops out of the parent's list.
    if (!c || c->vitalitaet == 0) return i;
  }
  return -1;
}

// With five living children there is no place left and the id is not stored. The child still names
// its parent, so the link then runs in one direction only.
void AddChild(Spieler* parent, int32_t id) {
  int i = FreeChildPlace(parent);
  if (i >= 0) parent->verwandte[i] = id;
}

int Strongest(const uint8_t* t) {
  int best = 0;
  // Only a greater value replaces the best one, so a tie goes to the lower index.
  for (int i = 1; i < 5; ++i)
    if (t[i] > t[best]) best = i;
  return best;
}

float Faith() { return static_cast<float>(0.25 + gm_rndfloat() * 0.5); }

void SetHealth(Spieler& p, const Spieler* a, const Spieler* b) {
  p.gesundheit = kGesundheit;
  p.gesundheit_alter = 12.0f;
  double loss = 30.0 + 7.0 * gm_rndfloatsigned();
  // The weights 0.6, 0.2 and 0.2 add up to 1, so the loss keeps its scale over the generations. An
  // own draw of 35 with parents at 25 and 30 gives 21 + 11 = 32.
  if (a && b) loss = 0.6 * loss + 0.2 * (a->gesundheit_verlust + b->gesundheit_verlust);
  p.gesundheit_verlust = static_cast<float>(loss);
  p.gesundheit_max = kGesundheit;
  p.gesundheit_geburt = static_cast<float>(230 + ch_rnd(200));
}

// w[1] is a thousandth of w[0], so 250 gives 0.25. Code that changes w[0] has to compute w[1]
// again, as FromParents does for desire 13.
void SetWunsch(float* w, double value) {
  w[0] = static_cast<float>(value);
  w[2] = static_cast<float>(900 + ch_rnd(10));
  w[1] = static_cast<float>(w[0] * 0.001);
}

// The favour row and column of a new person.
void InitGunst(int s, const Spieler* a, const Spieler* b) {
  // Covers free slots too, since nothing else here sets a fresh person's favour towards them. The
  // draws give -32 to 31.
  for (int j = 0; j < GM_MAX_SPIELER; ++j) {
    gm_Gunst[s][j] = static_cast<int8_t>(ch_rnd(64) - 32);
    gm_Gunst[j][s] = static_cast<int8_t>(ch_rnd(64) - 32);
    gm_Gunst2[s][j] = 0;
    gm_Gunst2[j][s] = 0;
  }
  // Has to follow the loop above, which would overwrite these values. Parent and child start at 96
  // to 127, the top of what int8_t can hold.
  for (const Spieler* parent : {a, b}) {
    if (!parent) continue;
    int ps = SlotOf(parent);
    gm_Gunst[ps][s] = static_cast<int8_t>(127 - ch_rnd(32));
    gm_Gunst[s][ps] = static_cast<int8_t>(127 - ch_rnd(32));
  }
}

// Takes an avatar's identity (kind 16); false when none is free.
bool TakeAvatar(Spieler& p) {
  Avatar* av = av_GetFreeAvatar();
  // Leaves before p is touched, so gm_AllocSpieler can carry on and make an ordinary person of
  // kind 16. On success it returns at once instead, and the later steps such as residence, family
  // and ageing are not run for an avatar.
  if (!av) return false;
  p.playermode = 3;
  CopyName(p.vorname, av->vorname);
  CopyName(p.name, av->name);
  p.beruf = av->beruf;
  p.geschlecht = av->geschlecht;
  p.konfession = av->konfession;
  std::memcpy(p.talente, av->talente, sizeof p.talente);
  std::memcpy(p.wuensche, av->wuensche, sizeof p.wuensche);
  std::memcpy(p.text, av->text, sizeof p.text);
  p.portrait = gm_CharacterIconBase + av->portrait;
  p.avatar = av->code;
  p.farbe = kFarbe;
  p.glaube = Faith();
  SetHealth(p, nullptr, nullptr);
  // The slot may have held someone else: the new person starts without the
  // old one's favour (neutral, without drawing numbers).
  int s = SlotOf(&p);
  for (int j = 0; j < GM_MAX_SPIELER; ++j) {
    gm_Gunst[s][j] = gm_Gunst[j][s] = 0;
    gm_Gunst2[s][j] = gm_Gunst2[j][s] = 0;
  }
  return true;
}

// Both parents known: what the child takes of them.
void FromParents(Spieler& p, Spieler* a, Spieler* b) {
  p.stand = 1;
  const Spieler* src;
  // Confession, faith and appearance letter come from a dynasty head, with a asked before b.
  // Without a head the parent of higher stand decides, and a wins a tie.
  if (IsDynastieKopf(a)) src = a;
  else if (IsDynastieKopf(b)) src = b;
  else src = b->stand > a->stand ? b : a;
  p.konfession = src->konfession;
  p.glaube = src->glaube;
  p.schluss[3] = src->schluss[3];
  for (int i = 0; i < 14; ++i) {
    double t = gm_rndfloat();
    // Each desire draws its own share t between the parents: values of 200 and 400 with t = 0.25
    // give 250.
    SetWunsch(p.wuensche[i], (1.0 - t) * a->wuensche[i][0] + t * b->wuensche[i][0]);
  }
  // Replaces the mixed value of desire 13 with a fresh one from 16 up to 24; w[2] from SetWunsch
  // stays.
  p.wuensche[13][0] = static_cast<float>((gm_rndfloat() + 2.0) * 8.0);
  p.wuensche[13][1] = static_cast<float>(p.wuensche[13][0] * 0.001);
  // The best talent of each parent is passed on at half its value, so 80 becomes 40. The others
  // are mixed and then halved: 40 and 60 with t = 0.5 give 25. If both parents are best at the
  // same talent, a's value is used.
  int ia = Strongest(a->talente), ib = Strongest(b->talente);
  for (int i = 0; i < 5; ++i) {
    if (i == ia) {
      p.talente[i] = static_cast<uint8_t>(a->talente[i] / 2);
    } else if (i == ib) {
      p.talente[i] = static_cast<uint8_t>(b->talente[i] / 2);
    } else {
      double t = gm_rndfloat();
      p.talente[i] = static_cast<uint8_t>(((1.0 - t) * a->talente[i] + t * b->talente[i]) / 2.0);
    }
  }
  p.verwandte[1] = a->id;
  p.verwandte[2] = b->id;
  AddChild(a, p.id);
  AddChild(b, p.id);
  // Family, generation, colour and name follow b when b is a dynasty head, otherwise a. The child
  // joins that family, so neither family counter moves.
  const Spieler* fam = IsDynastieKopf(b) ? b : a;
  p.familie = fam->familie;
  p.generation = static_cast<uint8_t>(fam->generation + 1);
  p.farbe = fam->farbe;
  std::memcpy(p.name, fam->name, sizeof p.name);
}

// Without both parents: presets, the class's desires and a family of its own.
void WithoutParents(Spieler& p, Spieler* a, Spieler* b, int32_t parent_b) {
  // Without a profession the training decides the class. The result indexes both the letters and
  // the desire table, so it must lie in 0 to 13.
  int klasse = gm_GetBerufsKlasse(p.beruf);
  if (!p.beruf) klasse = gm_GetBerufsKlasseForAusbildung(p.ausbildung);
  char letter = p.playermode >= 10 ? kAussehenSonderfigur : kAussehenKlasse[klasse];
  // For class 11 a draw of 3 turns Q into T.
  p.schluss[3] = static_cast<uint8_t>(letter + ch_rnd(8));
  for (int i = 0; i < 14; ++i) {
    const WunschBereich& w = kWunschTabelle[klasse][i];
    SetWunsch(p.wuensche[i], w.min + gm_rndfloat() * (w.max - w.min));
  }
  if (a) p.konfession = a->konfession;
  else if (b) p.konfession = b->konfession;
  else p.konfession = static_cast<uint8_t>(ch_rnd(2));
  p.glaube = Faith();
  // Bytes 0 to 4 are the talent presets; byte 5 is the level and is read only for a person with a
  // profession.
  uint8_t vorlage[6];
  if (p.beruf) gm_GetAttributVorlage(p.beruf, vorlage);
  else gm_GetAusbildungsVorlage(p.ausbildung, vorlage);
  for (int i = 0; i < 5; ++i) p.talente[i] = gm_RandomTalent(vorlage[i]);
  // Only a profession's preset carries a level.
  if (p.beruf && p.playermode != 6 && p.playermode != 7) p.stand = vorlage[5];
  p.verwandte[2] = parent_b;
  // A person without a known b starts a line at generation 1. With b the line continues from there
  // and b gets a child entry, while a alone only hands down the confession.
  p.generation = 1;
  if (b) {
    p.generation = static_cast<uint8_t>(b->generation + 1);
    AddChild(b, p.id);
  }
}

void Family(Spieler& p) {
  if (IsDynastieKopf(&p)) {
    // The same n selects the dynasty record and forms the low bits of the family number: the
    // fourth dynasty gets 0x8003 and record 3. The high bit is what gm_GetDynastie tests before it
    // masks the number back to the index.
    int n = gm_CurrentHumanFamilyCount & 0x0F;  // below 16: checked before the slot is taken
    p.familie = static_cast<uint16_t>(0x8000 | n);
    Dynastie& d = gm_Dynastien[n];
    d.familie = p.familie;
    d.f128 = -1.0f;
    if (p.playermode == 5 || p.playermode == 7) {
      // Takes the first of the eight colours that no other used record has, dead persons included.
      // p is left out of the search because it already carries kFarbe, and it keeps that colour
      // when the whole range is taken.
      for (int c = kFarbe; c < kFarbe + kDynastieFarben; ++c) {
        bool taken = false;
        for (const Spieler& o : gm_Spieler)
          if (&o != &p && IsUsed(o) && o.farbe == c) taken = true;
        if (!taken) {
          p.farbe = c;
          break;
        }
      }
    }
    ++gm_CurrentHumanFamilyCount;
  } else if (p.playermode < 10) {
    p.familie = static_cast<uint16_t>(gm_CurrentNpcFamilyCount++);
  } else {
    // Kinds from 10 on share this one number and do not use up the counter for computer families.
    p.familie = 0x7FFF;
  }
}

// Kind 1 is handled as a residence by the caller. A building outside both groups, such as kind 10
// or 15, leaves the new person with neither residence nor workplace.
bool IsArbeitsplatzKind(int k) {
  return (k >= 4 && k <= 9) || (k >= 11 && k <= 14) || k == 16 || (k >= 18 && k <= 22);
}

// Calendar date of a round with the current time of day, and the name value
// the birth and death dates mix in.
uint32_t DatumsBasis(const Spieler* p, int32_t round, GameDate* out) {
  // Works on a copy, so the game clock itself is not moved.
  GameTime t = gm_CurrentTime;
  t.round = round;
  gm_GetCalendarDate(&t, out);
  // The first four bytes of the first name, lowest first, are mixed with the year. Month and day
  // can thus be worked out again at any time without being stored, but they change if the first
  // name changes.
  uint32_t c = static_cast<uint32_t>(p->vorname[0] & 0xFF) | static_cast<uint32_t>(p->vorname[1] & 0xFF) << 8 |
      static_cast<uint32_t>(p->vorname[2] & 0xFF) << 16 | static_cast<uint32_t>(p->vorname[3] & 0xFF) << 24;
  return c ^ static_cast<uint32_t>(static_cast<int32_t>(out->year));
}

}  // namespace

Spieler* gm_GetSpielerByID(int32_t id) {
  if (id == -1) return nullptr;
  // Finds dead persons as well, as long as their slot is not freed.
  for (Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && p.id == id) return &p;
  return nullptr;
}

// Clears the given outputs, then tries persons, buildings and objects in that order; a null output
// pointer leaves its kind out. The result is 3, 1 or 2 for them and 0 for no match. Without
// lpObjektePROT nothing is resolved, not even a person.
int gm_ResolveID(GebaeudeINST** b, ObjekteINST** o, Spieler** p, int32_t id) {
  if (b) *b = nullptr;
  if (o) *o = nullptr;
  if (p) *p = nullptr;
  if (!lpObjektePROT) return 0;
  if (p) {
    if (Spieler* s = gm_GetSpielerByID(id)) {
      *p = s;
      return 3;
    }
  }
  if (b) {
    if (GebaeudeINST* g = gm_GetGebaeudeByID(id)) {
      *b = g;
      return 1;
    }
  }
  if (o) {
    if (ObjekteINST* x = gm_GetObjektByID(id)) {
      *o = x;
      return 2;
    }
  }
  return 0;
}

float gm_GetAlter(int slot) {
  if (slot < 0 || slot >= GM_MAX_SPIELER) return 0.0f;
  return static_cast<float>(gm_Spieler[slot].alter);
}

int gm_GetRang(int slot, int flag) {
  if (slot < 0 || slot >= GM_MAX_SPIELER) return 0;
  const Spieler& p = gm_Spieler[slot];
  if (!IsUsed(p) || p.vitalitaet == 0) return 0;
  // A living person without office has rank 1, and an office of level 3 gives rank 4.
  int rang = 1;
  int stufe = -1;
  if (p.amtsart) {
    stufe = amt_GetAmtsLevel(p.amtsart);
    rang = stufe + 1;
  }
  // The partner is asked with flag 1, which stops that call from asking back and recursing without
  // end. The higher of the two ranks counts, a dead partner yields 0 and changes nothing, and
  // level 10 skips the partner.
  if (!flag && stufe != 10) {
    if (const Spieler* partner = gm_GetSpielerByID(p.verwandte[0])) {
      int r = gm_GetRang(SlotOf(partner), 1);
      if (r >= rang) rang = r;
    }
  }
  return rang;
}

void gm_GetGeburtsDatum(const Spieler* p, GameDate* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!p) return;
  // For the dead, counting back starts at the round of death: someone who died in round 40 aged 30
  // was born in round 10. Counting from the current round would move the birth date on as the game
  // runs.
  int32_t now = p->vitalitaet == 0 ? p->todesrunde : gm_CurrentTime.round;
  int32_t round = now - p->alter;
  uint32_t c = DatumsBasis(p, round, out);
  int32_t r = round % 11;  // -10..0 before round 0
  // The sum can be negative, and the unsigned type keeps the month in range: 0 and -4 give
  // 4294967292, which divides evenly by 12, so the month is 1.
  uint32_t sum = static_cast<uint32_t>(static_cast<int32_t>((c >> 3) % 13) + r);
  out->month = static_cast<uint8_t>(sum % 12 + 1);
  // Stopping at 28 gives a day that exists in each month, February included.
  out->day = static_cast<uint8_t>((c >> 5) % 28 + 1);
}

int gm_GetTodesDatum(const Spieler* p, GameDate* out) {
  // For a living person it returns 0 and leaves out untouched.
  if (!p || !out || p->vitalitaet != 0) return 0;
  std::memset(out, 0, sizeof *out);
  uint32_t c = DatumsBasis(p, p->todesrunde, out);
  // Taken unsigned like the birth month, so a round before 0 still gives 1..12.
  uint32_t sum = static_cast<uint32_t>(static_cast<int32_t>((c >> 3) % 7) + p->todesrunde % 19);
  out->month = static_cast<uint8_t>(sum % 12 + 1);
  out->day = static_cast<uint8_t>((c >> 5) % 28 + 1);
  return 1;
}

int gm_HasErwachsenesKind(const Spieler* p, int* count) {
  int n = 0, result = 0;
  if (p) {
    for (int i = 3; i < 8; ++i) {
      const Spieler* c = gm_GetSpielerByID(p->verwandte[i]);
      if (!c || c->vitalitaet == 0) continue;
      ++n;
      // Grown up means 12 or older, while n counts living children of any age.
      if (c->alter > 11) result = 1;
    }
  }
  if (count) *count = n;
  return result;
}

Dynastie* gm_GetDynastie(const Spieler* p) {
  if (!p || !IsDynastieKopf(p) || !(p->familie & 0x8000)) return nullptr;
  return &gm_Dynastien[p->familie & 0x0F];
}

uint16_t gm_AllocSpieler(int kind, int32_t parent_a, int32_t parent_b, int age, GebaeudeINST* g,
                         int beruf, int ausbildung, int sex) {
  // 1. A free slot, else the first dead person's.
  int s = -1;
  bool reuse = false;
  for (int i = 0; i < GM_MAX_SPIELER && s < 0; ++i)
    if (gm_Spieler[i].slot == GM_FREE_SLOT) s = i;
  // Searches only if no slot was free, because the condition needs s to be still below 0. It takes
  // the lowest slot of a dead person, not the one dead longest.
  for (int i = 0; i < GM_MAX_SPIELER && s < 0; ++i)
    if (gm_Spieler[i].playermode == 15) s = i, reuse = true;
  if (s < 0) {
    GM_LOG("gm_AllocSpieler: array overflow...");
    return GM_FREE_SLOT;
  }
  // The parents; a dead parent whose slot is taken over is gone.
  Spieler* a = gm_GetSpielerByID(parent_a);
  Spieler* b = gm_GetSpielerByID(parent_b);
  // Has to happen before the record is cleared, or the new person would be treated as its own
  // parent.
  if (a == &gm_Spieler[s]) a = nullptr;
  if (b == &gm_Spieler[s]) b = nullptr;
  const bool both = a && b;
  // A 17th dynasty is refused before anything changes: the record, the
  // counters and the parents' child lists stay as they were.
  if (kind >= 5 && kind <= 7 && !both && gm_CurrentHumanFamilyCount >= GM_MAX_DYNASTIEN) {
    GM_LOG("gm_AllocSpieler(): gm_CurrentHumanFamilyCount overflow");
    return GM_FREE_SLOT;
  }
  // The dead person was still counted, so this balances the increment below.
  if (reuse) --gm_PlayerCount;

  // 2. The record's start values.
  Spieler& p = gm_Spieler[s];
  ClearRecord(p);
  p.slot = static_cast<uint16_t>(s);
  ++gm_PlayerCount;
  p.playermode = static_cast<uint8_t>(kind);
  p.ref = -1;
  p.v524 = -1;
  p.schluss[4] = 1;
  p.id = gm_IdCounter++;
  GM_LOG("----->SpID= %i playermode= %i", p.id, kind);
  p.alter = static_cast<uint16_t>(age);
  p.zufriedenheit = 1.0f;
  p.vitalitaet = 100;
  p.beruf = static_cast<uint8_t>(beruf);
  p.ausbildung = static_cast<uint8_t>(ausbildung);
  p.stand = 1;
  p.werte[0] = 4;
  p.portrait = -1;
  // The stand of 2 lasts for an avatar, or for someone with neither a profession nor both parents;
  // otherwise FromParents or the profession's preset sets it again.
  if (kind == 3 || kind == 16 || kind == 19) {
    p.stand = 2;
    p.v484 = 1;
  }

  // 3. An avatar for kind 16.
  if (kind == 16 && TakeAvatar(p)) return static_cast<uint16_t>(s);

  // 4. Residence or workplace.
  if (g) {
    int k = gm_GebKind(g->prot);
    if (k == 1) p.wohnsitz = gm_GebHandle(g);
    else if (IsArbeitsplatzKind(k)) p.arbeitsplatz = gm_GebHandle(g);
  }
  // 5. Piety of computer persons.
  if (kind < 10 && kind != 6 && kind != 7) p.froemmigkeit = static_cast<uint8_t>(ch_rnd(8));
  // 6. Sex; some trainings and professions are for men only.
  p.geschlecht = static_cast<uint8_t>(sex == 0 || sex == 1 ? sex : ch_rnd(2));
  // A rule of 0 overrides even a sex the caller asked for. The training's rule is used when there
  // is one, else the profession's.
  if (kind < 4 || kind == 11) {
    int rule = ausbildung ? gm_GetGeschlechtForAusbildung(ausbildung) : gm_GetGeschlechtForBeruf(beruf);
    if (rule == 0) p.geschlecht = 0;
  }
  // 7.
  p.farbe = kFarbe;

  // 8. / 11.
  if (both) FromParents(p, a, b);
  else WithoutParents(p, a, b, parent_b);
  // 9. Health.
  SetHealth(p, both ? a : nullptr, both ? b : nullptr);
  // 10. Favour.
  InitGunst(s, both ? a : nullptr, both ? b : nullptr);
  if (!both) {
    // 12. Family.
    Family(p);
    // 13. Family name.
    CopyName(p.name, RandomName(2));
  }
  // Stands outside the block above because a child of two known parents needs a first name too,
  // while its family name came from FromParents. The sex must be settled by now, as it selects the
  // list.
  CopyName(p.vorname, RandomName(p.geschlecht == 0 ? 0 : 1));
  // 14. Ageing from the age of full health on.
  float l = p.gesundheit;
  const float r = p.gesundheit_verlust;
  // With a loss of 30, age 13 gives 970.03 and age 14 about 940.06; up to age 12 nothing is lost.
  // The lower limit of 1 keeps the next division away from zero.
  for (int year = 13; year <= p.alter; ++year) {
    l = r / l + l - r;
    if (l < 1.0f) l = 1.0f;
  }
  p.gesundheit = l;
  // 15.
  if (gm_Svc.sim_SetChrKopf) gm_Svc.sim_SetChrKopf(&p);
  // Comes after sim_SetChrKopf, so flags set by that call do not remain.
  p.flags = 0;
  std::memset(p.flag_ints, 0, sizeof p.flag_ints);
  if (gm_Svc.ai_ResetMeister) gm_Svc.ai_ResetMeister(&p);
  if ((kind >= 2 && kind <= 4) || kind == 19) p.talente[2 + ch_rnd(3)] += 42;
  GM_LOG("----->PlayerID= %i PlayerName= %s", p.id, p.vorname);
  return static_cast<uint16_t>(s);
}

void gm_KillSpieler(int slot, int mode) {
  if (slot < 0 || slot >= GM_MAX_SPIELER) return;
  Spieler& p = gm_Spieler[slot];
  bool used = IsUsed(p);
  if (used) {
    // The steps of dying run once. A later call that frees the slot of a dead person keeps the
    // recorded round of death and does only the clean-up below.
    if (p.playermode != 15) {
      p.vitalitaet = 0;
      p.todesrunde = static_cast<int16_t>(gm_CurrentTime.round);
      if (gm_Svc.sv_ChangePlayerHE) gm_Svc.sv_ChangePlayerHE(nullptr, 0, slot, nullptr);
      if (gm_Svc.he_CancelHandlungen) gm_Svc.he_CancelHandlungen(&p);
      if (gm_Svc.he_CancelKredite) gm_Svc.he_CancelKredite(&p);
      amt_RemoveSpieler(&p);
      p.playermode = 15;
      if (gm_Svc.gs_RemovePersonCrimes) gm_Svc.gs_RemovePersonCrimes(p.id);
    }
    gm_ClearContainer(&p.inventar);
    if (p.character) {
      if (gm_Svc.ch_Delete) gm_Svc.ch_Delete(p.character);
      p.character = 0;
    }
    // Takes the person out of the residence's count. The handle is zeroed afterwards so that a
    // second call does not count the same person out again.
    if (GebaeudeINST* w = gm_Geb(p.wohnsitz)) {
      if (w->prot && gm_GebKind(w->prot) == 1 && w->kind_block[0] > 0) --w->kind_block[0];
    }
    p.wohnsitz = 0;
    p.arbeitsplatz = 0;
  }
  // Mode 0 keeps the dead record in its slot, where relatives can still look it up and
  // gm_GetTodesDatum can read it; any other mode frees the slot.
  if (mode == 0) return;
  if (used) {
    --gm_PlayerCount;
    if (p.id != -1) {
      // Must run before ClearRecord, which wipes the id being searched for.
      for (Spieler& o : gm_Spieler)
        if (IsUsed(o))
          for (int32_t& v : o.verwandte)
            if (v == p.id) v = -1;
    }
  }
  ClearRecord(p);
}

void gm_ResetSpieler(void) {
  // Comes before the dynasties and counters are wiped, so the persons still leave through the
  // normal steps of dying. Mode 2 acts like any mode other than 0.
  for (int i = 0; i < GM_MAX_SPIELER; ++i) gm_KillSpieler(i, 2);
  for (Dynastie& d : gm_Dynastien) {
    std::memset(&d, 0, sizeof d);
    d.familie = 0xFFFF;
  }
  gm_PlayerCount = 0;
  gm_CurrentHumanFamilyCount = 0;
  gm_CurrentNpcFamilyCount = 0;
  if (gm_Svc.sim_ResetPersonen) gm_Svc.sim_ResetPersonen();
}

void gm_SortSpielerNachName(int count, uint16_t* slots, int flag) {
  if (flag || count < 2 || !slots) return;
  // Names are fetched once and swapped together with the slots, so index i means the same person
  // in both. Without io_GetPersonName the names are all empty and the order stays.
  std::vector<std::string> names(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    char buf[512] = {};
    if (gm_Svc.io_GetPersonName) gm_Svc.io_GetPersonName(slots[i], 1, 1, buf);
    buf[sizeof buf - 1] = 0;
    names[static_cast<size_t>(i)] = buf;
  }
  // Simple exchange sort, ascending by byte values.
  for (int i = 0; i < count - 1; ++i) {
    for (int j = i + 1; j < count; ++j) {
      if (std::strcmp(names[static_cast<size_t>(j)].c_str(), names[static_cast<size_t>(i)].c_str()) < 0) {
        std::swap(names[static_cast<size_t>(i)], names[static_cast<size_t>(j)]);
        std::swap(slots[i], slots[j]);
      }
    }
  }
}
