// Health, life cycle and population of the persons. The round step reads the
// model and changes it by requests only, so every machine sees the same.
#include <cstddef>
#include <cstring>

#include "amt.h"
#include "ch_rnd.h"
#include "cm.h"
#include "gm.h"
#include "sim_intern.h"

namespace {

// Carries the persons through a round: ageing, illness, pregnancy, death, and the regulation of
// how many live in the town. sim_UpdatePersonen drives it, first person by person and then for the
// town as a whole, and what it changes goes out as requests. A field read after its request may
// therefore still hold the old value, and several steps work with a copy or count by hand for that
// reason. The requests share one counter that decides when a command pass is due. The functions
// for new citizens at the end allocate persons directly instead.
constexpr float kBevoelkerungsGrenze = 652.8f;  // 0.85 x 768
constexpr uint8_t kHeKillPlayer = 114;

bool Used(const Spieler& p) { return p.slot != GM_FREE_SLOT; }
bool Alive(const Spieler& p) { return Used(p) && p.vitalitaet != 0 && p.playermode != 15; }
bool IsHuman(const Spieler* p) { return p && (p->playermode == 6 || p->playermode == 7); }
// Mode 5 belongs both here and to IsAIPerson; modes 6 and 7 are the human players.
bool IsDynastyHead(const Spieler* p) { return p && p->playermode >= 5 && p->playermode <= 7; }
// The computer players' masters.
bool IsAIPerson(const Spieler& p) { return p.playermode >= 2 && p.playermode <= 5; }

Spieler* BySlot(int slot) {
  if (slot < 0 || slot >= GM_MAX_SPIELER || !Used(gm_Spieler[slot])) return nullptr;
  return &gm_Spieler[slot];
}

// Health grows in a straight line from the birth value to the full value. With 20 at birth, 100 in
// full and a growth age of 16, a child of 4 has 80 / 16 * 4 + 20 = 40. The division is reached
// only when the growth age is above the age, so it is not by 0.
float Base(const Spieler& p) {
  if (static_cast<float>(p.alter) < p.gesundheit_alter)
    return (p.gesundheit - p.gesundheit_geburt) / p.gesundheit_alter * static_cast<float>(p.alter) +
           p.gesundheit_geburt;
  return p.gesundheit;
}

// The modifier is cut off at 0 but not at the top, so the health can lie above the base value and
// sim_GetHealthRatio above 1.
float HealthWith(const Spieler& p, float base) {
  const float h = base + static_cast<float>(p.gesundheit_mod);
  return h < 0.0f ? 0.0f : h;
}

// One ageing step of the grown health.
float Age(float m, float a) { return m - a + a / m; }

// The round step's requests: a command pass once more than CM_PASS_AFTER went
// out, checked before each person.
int g_since_pass = 0;
// Hands the index through, so it can be wrapped around a request whose result is still needed. A
// failed request (negative index) is not counted.
int Count(int index) {
  if (index >= 0) ++g_since_pass;
  return index;
}
// The test stands between persons and not inside a request, so one person's requests may run past
// the limit before the pass comes.
void PassIfDue() {
  if (g_since_pass > CM_PASS_AFTER) {
    cm_CommandPass();
    g_since_pass = 0;
  }
}

template <typename T>
int RequestField(Spieler& p, int offset, const T& value, bool set) {
  if (!cm_BeginAttributeChange(&p, p.id)) return -1;
  const int bad = set ? cm_AddAttributeValue(sizeof(T), 1, offset, &value)
                      : cm_AddAttributeDiff(sizeof(T), 1, offset, &value);
  if (bad) return -1;
  return Count(set ? cm_RequestSetAttribute() : cm_RequestChangeAttribute());
}
// Type 22 with the field's new value (the difference travels).
template <typename T>
int RequestNewValue(Spieler& p, int offset, const T& value) {
  return RequestField(p, offset, value, false);
}

// Type 33: the person goes; the cause of a removal.
int RequestKillSpieler(int32_t id, int32_t cause) {
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = cmdt_KILL_SPIELER;
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + 16, &id, 4);
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + 20, &cause, 4);
  return Count(cm_Request(&c));
}

// Type 62: the character's model.
int RequestChrSetModel(int32_t id, const char* model) {
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = cmdt_CHR_SET_MODEL;
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + 16, &id, 4);
  std::strncpy(reinterpret_cast<char*>(&c) + 20, model, 31);
  return Count(cm_Request(&c));
}

// Vitality 0 (type 23), then the death activity starting now.
void Die(Spieler& p) {
  const uint8_t zero = 0;
  // Sent as a fixed value and not as a difference, so two deaths requested for the same person
  // still end at 0.
  RequestField(p, offsetof(Spieler, vitalitaet), zero, true);
  uint8_t info[CM_HANDLUNG_INFO] = {};
  info[CM_HI_TYPE] = kHeKillPlayer;
  std::memcpy(info + CM_HI_PERSON, &p.id, 4);
  std::memcpy(info + CM_HI_START, &gm_CurrentTime, sizeof gm_CurrentTime);
  info[CM_HI_FLAGS] = 2;
  Count(cm_RequestAllocHE(info));
}

// The person of a type-11 request that has run (its result is slot + 1);
// null when it failed.
Spieler* WaitForPerson(int index) {
  if (index < 0) return nullptr;
  // The person exists only once the request has run, so this blocks until then. Callers can go on
  // with the returned slot straight away.
  cm_WaitForRequest(index);
  if (cm_GetRequestStatus(index) != 1 || cm_GetRequestResultKind(index) != 1) return nullptr;
  return BySlot(static_cast<int>(cm_GetRequestResult(index)) - 1);
}

int Credits(Spieler& p, int32_t amount) { return Count(cm_RequestMoveCreditsUnchecked(p.id, -1, gm_AktStadt, amount)); }

int32_t ResidenceId(const Spieler* p) {
  const GebaeudeINST* g = p ? gm_Geb(p->wohnsitz) : nullptr;
  return g && g->prot ? g->id : -1;
}

// Entry 0 of verwandte is the partner, 1 and 2 are the parents, and 3 to 7 the children.
bool ParentsGone(const Spieler& p) {
  return !gm_GetSpielerByID(p.verwandte[1]) && !gm_GetSpielerByID(p.verwandte[2]);
}

// The flag is only ever raised here, so the caller has to clear it first. Children in mode 15 are
// left out of the count.
int LivingChildren(const Spieler& p, bool* dynasty_head) {
  int n = 0;
  for (int i = 3; i < 8; ++i) {
    const Spieler* c = gm_GetSpielerByID(p.verwandte[i]);
    if (!c) continue;
    if (IsDynastyHead(c)) *dynasty_head = true;
    if (c->playermode != 15) ++n;
  }
  return n;
}

int LivingCount() {
  int n = 0;
  for (const Spieler& p : gm_Spieler) n += Alive(p) ? 1 : 0;
  return n;
}

// Each counter (4, 4, 4, 2, 3, 3, 3, 2 and 4 bits from bit 0 up) halved.
uint32_t HalveIllness(uint32_t bits) {
  static const int kWidth[9] = {4, 4, 4, 2, 3, 3, 3, 2, 4};
  uint32_t out = 0;
  int at = 0;
  for (int w : kWidth) {
    const uint32_t mask = (1u << w) - 1u;
    // Each counter is cut out before the shift, so its lowest bit can't slide into the neighbour
    // below: 0x35 (counters 5 and 3) becomes 0x12 (2 and 1). The widths add up to 29, and the top
    // three bits come out as 0.
    out |= (((bits >> at) & mask) >> 1) << at;
    at += w;
  }
  return out;
}

void Birth(Spieler& frau, Spieler& partner) {
  Spieler* human = IsHuman(&partner) ? &partner : IsHuman(&frau) ? &frau : nullptr;
  int sex = 2;
  if (human) {
    bool first = true;
    // Only a human parent with child entries 3 to 6 all empty fixes the sex: that first child gets
    // the parent's own. In other cases 2 is passed on.
    for (int i = 3; i < 7; ++i) first = first && human->verwandte[i] == -1;
    if (first) sex = human->geschlecht;
  }
  int32_t wohnsitz = -1;
  if (human) {
    wohnsitz = ResidenceId(human);
    // The human parent's home goes first and the other parent's is the substitute. Without a human
    // parent only the mother's home counts.
    if (wohnsitz < 0) wohnsitz = ResidenceId(human == &frau ? &partner : &frau);
  } else {
    wohnsitz = ResidenceId(&frau);
  }
  const int32_t human_id = human ? human->id : -1;
  Spieler* kind = WaitForPerson(Count(cm_RequestAllocSpieler(8, partner.id, frau.id, 0, wohnsitz, 0, 0, sex)));
  // The rest, mode 18 and the cutscene, is for children of human players only.
  if (!kind || human_id < 0) return;
  const uint8_t neu = 18;
  RequestNewValue(*kind, offsetof(Spieler, playermode), neu);
  GameTime t = gm_CurrentTime;
  gm_AddGameTime(&t, 8, 0, 0);
  // The hour and minute are overwritten with 8 to 11 and 0, so of the eight hours added above only
  // what they carry beyond the hour field remains.
  t.hour = static_cast<uint16_t>(8 + ch_rnd(4));
  t.minute = 0;
  uint8_t rec[CM_CUTSCENE_BYTES] = {};
  const int32_t none = -1;
  rec[8] = 7;
  std::memcpy(rec + 12, &human_id, 4);
  std::memcpy(rec + 20, &none, 4);
  std::memcpy(rec + 24, &t, sizeof t);
  rec[38] = 160;
  rec[48] = 2;
  std::memcpy(rec + 52, &human_id, 4);
  std::memcpy(rec + 56, &kind->id, 4);
  Count(cm_RequestAddCutscene(rec));
}

}  // namespace

// ---- health -------------------------------------------------------------------

float sim_GetHealth(const Spieler* p) {
  // -1 stands for no person or a dead one, which keeps it apart from a living person's health of
  // 0.
  if (!p || !Used(*p) || p->vitalitaet == 0) return -1.0f;
  return HealthWith(*p, Base(*p));
}

float sim_GetMaxHealth(const Spieler* p) {
  if (!p || !Used(*p) || p->vitalitaet == 0) return -1.0f;
  return Base(*p);
}

float sim_GetHealthRatio(const Spieler* p) {
  if (!p || !Used(*p) || p->vitalitaet == 0) return 0.0f;
  const float base = Base(*p);
  // A person without base health has no share of it.
  if (base <= 0.0f) return 0.0f;
  return HealthWith(*p, base) / base;
}

float sim_GetFitness(int slot) {
  const Spieler* p = BySlot(slot);
  if (!p || p->vitalitaet == 0 || p->vitalitaet == 1) return 0.0f;
  // The ratio carries most of the weight and the base value adds a little: full health on a base
  // of 100 gives 0.8 + 0.02 = 0.82.
  return 0.8f * sim_GetHealthRatio(p) + 0.0002f * Base(*p);
}

int sim_GetLebenserwartung(const Spieler* p) {
  if (!p || !Used(*p)) return 0;
  int jahre = p->alter;
  const int bis_voll = static_cast<int>(p->gesundheit_alter) - p->alter;
  // The years still missing to full growth are added first; then each ageing step counts as one
  // more year. Neither the health modifier nor the home's equipment enters this forecast.
  if (bis_voll > 0) jahre += bis_voll;
  float m = p->gesundheit;
  const float a = p->gesundheit_verlust;
  // Without a loss the health never sinks: the count ends at 1000 years.
  for (int n = 0; m > 1.0f && n < 1000; ++n, ++jahre) m = Age(m, a);
  return jahre;
}

float sim_ChangeHealth(int slot, float amount) {
  Spieler* p = BySlot(slot);
  if (!p || p->playermode == 10 || p->vitalitaet == 0) return -1.0f;
  float neu = Base(*p) + static_cast<float>(p->gesundheit_mod) + amount;
  if (neu < 0.0f) neu = 0.0f;
  // Taking away exactly sim_GetHealth lands here, which is how sim_RegelBevoelkerung removes
  // persons. Death replaces the change of the modifier.
  if (neu == 0.0f) {
    Die(*p);
    return 0.0f;
  }
  const int32_t mod = p->gesundheit_mod + static_cast<int32_t>(amount);
  RequestNewValue(*p, offsetof(Spieler, gesundheit_mod), mod);
  return neu;
}

int sim_IsChild(int slot) {
  const Spieler* p = BySlot(slot);
  return p && static_cast<float>(p->alter) < p->gesundheit_alter ? 1 : 0;
}

void sim_SetAlter(Spieler* p, int age) {
  if (!p || !Used(*p) || age < 0 || age > 0xFFFF) return;
  float m = p->gesundheit_max;
  // Ageing is replayed from the maximum, not from the present health, so setting an age twice
  // doesn't wear the person down twice. With a growth age of 16, age 18 takes two steps (17 and
  // 18), and ages up to 16 take none.
  for (int jahr = static_cast<int>(p->gesundheit_alter) + 1; jahr <= age; ++jahr) m = Age(m, p->gesundheit_verlust);
  Count(cm_RequestChangeFloat(p->id, offsetof(Spieler, gesundheit), m - p->gesundheit));
  RequestNewValue(*p, offsetof(Spieler, alter), static_cast<uint16_t>(age));
}

// A person is needed as long as they are the partner or parent of a human player, or one of a
// human player's fewer than five children.
int sim_IsEntbehrlich(const Spieler* p) {
  if (!p || !Used(*p)) return 0;
  for (const Spieler& h : gm_Spieler) {
    if (!Used(h) || !IsHuman(&h)) continue;
    if (h.verwandte[0] == p->id || h.verwandte[1] == p->id || h.verwandte[2] == p->id) return 0;
    int kinder = 0;
    bool eines = false;
    for (int i = 3; i < 8; ++i) {
      // Filled entries count here whether or not the child still lives.
      if (h.verwandte[i] != -1) ++kinder;
      if (h.verwandte[i] == p->id) eines = true;
    }
    if (eines && kinder < 5) return 0;
  }
  return 1;
}

// ---- the persons' round --------------------------------------------------------

void sim_UpdateGesundheit(Spieler* p) {
  if (!p || !Used(*p)) return;
  if (p->playermode == 15) {
    // A person in mode 15 stays in the table until gm_IsEntbehrlich releases them, and nothing
    // else is updated for them.
    if (gm_IsEntbehrlich(p)) RequestKillSpieler(p->id, 1);
    return;
  }
  // The copy takes the new health, because the death test below must judge this round's value
  // while the request may still be waiting.
  Spieler vorher = *p;
  if (static_cast<float>(p->alter) > p->gesundheit_alter) {
    const GebaeudeINST* w = gm_Geb(p->wohnsitz);
    const float ausstattung = w && w->prot ? static_cast<float>(gm_SumGebaeudeAusstattung(w, 8, 0)) : 0.0f;
    // Each point of equipment takes 0.0375 off the yearly loss: 20 points turn a loss of 2 into
    // 1.25, and a health of 100 then falls to 98.7625 instead of 98.02. With enough points the
    // loss turns negative and the health rises.
    const float a = p->gesundheit_verlust - ausstattung * 0.0125f * 3.0f;
    vorher.gesundheit = Age(p->gesundheit, a);
    RequestNewValue(*p, offsetof(Spieler, gesundheit), vorher.gesundheit);
  }
  if (p->krankheit) {
    const uint32_t neu = HalveIllness(p->krankheit);
    Count(cm_RequestChangeBits(p->id, offsetof(Spieler, krankheit), 4, static_cast<int32_t>(neu),
                               static_cast<int32_t>(0xFFFFFFFFu)));
  }
  if (HealthWith(vorher, Base(vorher)) <= 0.0f) {
    Die(*p);
    const GebaeudeINST* arbeit = gm_Geb(p->arbeitsplatz);
    const Spieler* besitzer = arbeit && arbeit->prot && arbeit->possessor < GM_MAX_SPIELER
                                  ? &gm_Spieler[arbeit->possessor]
                                  : nullptr;
    if (IsHuman(besitzer) && gm_Svc.he_MessageBox) {
      char text[512] = "";
      const int32_t args[2] = {arbeit->id, p->id};
      if (gm_Svc.io_TextToString) gm_Svc.io_TextToString(text, sizeof text, 6247, 2, args);
      gm_Svc.he_MessageBox(besitzer->id, -1, text, 0, nullptr, nullptr);
    }
    // Whoever dies gets no further pregnancy step and no birthday.
    return;
  }
  sim_UpdateSchwangerschaft(p);
  RequestNewValue(*p, offsetof(Spieler, alter), static_cast<uint16_t>(p->alter + 1));
}

void sim_UpdateSchwangerschaft(Spieler* p) {
  if (!p || !Alive(*p) || p->geschlecht != 1 || p->playermode >= 10) return;
  if (p->kerker != 0 || (p->flags2 & 0x40000)) return;
  Spieler* partner = gm_GetSpielerByID(p->verwandte[0]);
  if (p->schwanger > 1.0f) {
    // The value restarts at or below 0, which delays the next birth. With 1.2 stored and a draw of
    // 0.5 the request carries -0.25 - 1.2 = -1.45 and leaves -0.25. This happens without a partner
    // too, but then no child is born.
    const float neu = -0.5f * gm_rndfloat();
    Count(cm_RequestChangeFloat(p->id, offsetof(Spieler, schwanger), neu - p->schwanger));
    if (partner) Birth(*p, *partner);
    return;
  }
  if (!partner || !Alive(*partner) || p->alter > 38) return;
  bool head = false;
  const int c = LivingChildren(*p, &head);
  if (head || c == 4) return;
  if (IsHuman(partner)) {
    bool his_head = false;
    // The human partner's own child entries are checked as well, since he may have children with
    // somebody else.
    if (LivingChildren(*partner, &his_head) == 5 || his_head) return;
  }
  const float f = sim_SchwangerFaktor[c < 6 ? c : 5];
  if (f == 0.0f) return;
  // Growth per round is the factor times one plus the draw: a factor of 0.2 and a draw of 0.5 add
  // 0.3. The birth comes in a later round, once the sum has passed 1.
  Count(cm_RequestChangeFloat(p->id, offsetof(Spieler, schwanger), (gm_rndfloat() + 1.0f) * f));
}

void sim_RegelBevoelkerung(void) {
  // Counted once and then lowered by hand with each removal, because the requested deaths may not
  // show in the model yet.
  int n = LivingCount();
  // 1. Masters without profession and office go when old, or all while the
  // town is full.
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    Spieler& p = gm_Spieler[s];
    if (!Alive(p) || p.playermode != 3) continue;
    // The age limit is drawn anew for each person and round, from 44 to 47, so masters of one age
    // don't all go together.
    const bool alt = p.alter >= 44 + ch_rnd(4);
    if (!alt && static_cast<float>(n) < kBevoelkerungsGrenze) continue;
    if (p.beruf != 0 || amt_GetAmtOfSpieler(&p, nullptr, nullptr) || !sim_IsEntbehrlich(&p)) continue;
    PassIfDue();
    sim_ChangeHealth(s, -sim_GetHealth(&p));
    --n;
  }
  // 2. Orphans: removed while the town is full, else they become masters.
  int meister = 0, avatare = 0;
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    Spieler& p = gm_Spieler[s];
    if (!Used(p) || p.vitalitaet <= 1) continue;
    PassIfDue();
    const bool waise = p.playermode == 8 && ParentsGone(p);
    if (static_cast<float>(n) > kBevoelkerungsGrenze) {
      if (waise && sim_IsEntbehrlich(&p)) {
        sim_ChangeHealth(s, -sim_GetHealth(&p));
        --n;
      }
    } else if (waise && !sim_IsChild(s)) {
      const uint8_t kind = 3;
      RequestNewValue(p, offsetof(Spieler, playermode), kind);
      if (p.stand < 2) RequestNewValue(p, offsetof(Spieler, stand), static_cast<uint8_t>(2));
      // Starting money lies between 2048 * 64 = 131072 and 4095 * 64 = 262080.
      Credits(p, (ch_rnd(2048) + 2048) * 2 * 32);
      // Counted by hand, since the model may still show mode 8 and IsAIPerson below would miss the
      // new master. Orphans who are still children wait for a later round.
      ++meister;
      continue;
    }
    if (IsAIPerson(p)) {
      ++meister;
      if (p.avatar != 0) ++avatare;
    }
  }
  // 3. A newcomer with an avatar, now and then.
  if (avatare < 6 && ch_rnd(4) == 0) {
    if (Spieler* neu = WaitForPerson(Count(cm_RequestAllocSpieler(16, -1, -1, 16 + ch_rnd(4), -1, 0, 0, 2))))
      Credits(*neu, (ch_rnd(8192) + 10000) * 64);
  }
  // 4. New masters while there is room.
  if (static_cast<float>(n) > kBevoelkerungsGrenze) return;
  // The gap to 40 is half closed while there are fewer than 30 masters: 20 bring 10 new ones, 29
  // bring 5. From 30 to 39 one or two come, and from 40 on none.
  const int neue = meister < 30 ? (40 - meister) / 2 : meister < 40 ? 1 + ch_rnd(2) : 0;
  for (int i = 0; i < neue; ++i) {
    PassIfDue();
    const int klasse = ch_rnd(12) + 1;
    const int stufe = ch_rnd(2) + 1;
    const int beruf = gm_GetBerufFromKlasseStufe(klasse, stufe);
    Spieler* m = WaitForPerson(Count(cm_RequestAllocSpieler(3, -1, -1, 20, -1, beruf > 0 ? beruf : 0, 0, 2)));
    if (m) Credits(*m, (ch_rnd(1024) + 1024) * 64);
  }
}

void sim_UpdatePersonen(void) {
  g_since_pass = 0;
  for (Spieler& p : gm_Spieler)
    if (Used(p) && p.playermode == 18) {
      PassIfDue();
      // Mode 18, given by Birth, ends here at the next round's start and the child goes on in mode
      // 8.
      RequestNewValue(p, offsetof(Spieler, playermode), static_cast<uint8_t>(8));
    }
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    Spieler& p = gm_Spieler[s];
    if (!Alive(p) || p.playermode >= 10) continue;
    PassIfDue();
    sim_UpdateGesundheit(&p);
    // The birthday has only been requested, so the coming age is compared. The adult model is thus
    // asked for in the very round in which the person is grown, and only if a character exists.
    if (p.character && static_cast<float>(p.alter + 1) == p.gesundheit_alter)
      RequestChrSetModel(p.id, p.geschlecht == 1 ? "magd_FRAU" : "stallbursche_MANN");
  }
  sim_RegelBevoelkerung();
}

// ---- newcomers and citizens ---------------------------------------------------------

Spieler* sim_FindEltern(int age) {
  int32_t eltern[2] = {-1, -1};  // mother, father
  for (int wer = 0; wer < 2; ++wer) {
    int range = GM_MAX_SPIELER;
    for (int versuch = 0; versuch < 16 && range > 0; ++versuch) {
      Spieler& c = gm_Spieler[ch_rnd(static_cast<uint32_t>(range))];
      if (!Used(c)) {
        // Hitting a free slot narrows the draw to the lower three quarters, for instance from 768
        // to 576 slots. This finds persons faster in a thinly filled table. An unsuitable person
        // costs a try but leaves the range alone.
        range = range * 3 / 4;
        continue;
      }
      if (c.playermode >= 6 || c.vitalitaet == 0 || c.geschlecht != (wer == 0 ? 1 : 0)) continue;
      if (static_cast<float>(c.alter) < c.gesundheit_alter) continue;
      // Age classes of ten years from the age of full health on.
      int klasse = static_cast<int>((static_cast<float>(c.alter) - c.gesundheit_alter) / 10.0f);
      // Somebody 25 years past the growth age falls into class 2; from 50 years on all share class
      // 5, the last table entry.
      if (klasse > 5) klasse = 5;
      if (static_cast<int>(ch_rnd(100)) < sim_ElternChance[klasse]) {
        eltern[wer] = c.id;
        break;
      }
    }
  }
  // A parent not found within 16 tries stays -1, and the person is allocated all the same.
  return BySlot(gm_AllocSpieler(0, eltern[0], eltern[1], age, nullptr, 0, 0, 2));
}

Spieler* sim_CreateCitizen(int flags, int kind, int age, int wert1, int wert2, GebaeudeINST* g) {
  Spieler* p = nullptr;
  if (flags & SIM_CITIZEN_ELTERN) {
    // On this path kind is not used, and the two values count only together with the profession
    // flag.
    p = sim_FindEltern(age);
    if (p && (flags & SIM_CITIZEN_BERUF)) {
      p->beruf = static_cast<uint8_t>(wert1);
      p->ausbildung = static_cast<uint8_t>(wert2);
    }
  } else {
    p = BySlot(gm_AllocSpieler(kind, -1, -1, age, nullptr, wert1, wert2, 2));
  }
  if (!p) {
    SIM_LOG("sim_CreateCitizen(): could not alloc spieler");
    return nullptr;
  }
  if ((flags & SIM_CITIZEN_FIGUR) && g && g->prot) {
    const ObjekteINST* o = sim_GetArbeitsplatzObjekt(g);
    // The figure is an extra: its result is not looked at, and the person is returned even if no
    // figure came about.
    sim_CreateSpielerFigur(p->id, g->id, o ? o->id : -1);
  }
  return p;
}
