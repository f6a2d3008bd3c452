// The town's great disasters: a random accumulator grows every round and,
// past its threshold, starts a plague, a great fire or a storm. The new
// state travels as type 86, so every machine holds the same generator.
#include <cstring>

#include "ch_rnd.h"
#include "cm.h"
#include "gm.h"
#include "sim_intern.h"

namespace {

// The activity types of the kinds 1..3.
constexpr uint8_t kHeTyp[4] = {0, 89, 78, 80};

// The kind table: the drawn entry (0..15) in modes 1..3, plus 1.
constexpr uint8_t kKindTabelle[16][3] = {
    {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 1},
    {1, 1, 1}, {2, 2, 1}, {2, 2, 1}, {2, 2, 1}, {2, 2, 1}, {2, 2, 1}, {2, 2, 2}, {2, 2, 2},
};

bool Laeuft(int kind) {
  if (!gm_Svc.he_GetHandlungen) return false;
  gm_HandlungRef ref[1];
  return gm_Svc.he_GetHandlungen(kHeTyp[kind], ref, 1) > 0;
}

void Put32(uint8_t* b, int off, int32_t v) { std::memcpy(b + off, &v, 4); }

// The activity creation record of a disaster of the kind.
void Katastrophe(int kind) {
  uint8_t info[CM_HANDLUNG_INFO] = {};
  info[CM_HI_TYPE] = kHeTyp[kind];
  Put32(info, CM_HI_PERSON, gm_Stadtspieler ? gm_Stadtspieler->id : -1);
  Put32(info, 12, -1);
  info[54] = kind == SIM_EVT_BRAND ? 1 : 2;
  Put32(info, 88, kind == SIM_EVT_PEST ? ch_rnd(3) * 3 : -1);
  if (kind != SIM_EVT_PEST) Put32(info, 156, 1000);
  GameTime t = gm_CurrentTime;
  if (kind != SIM_EVT_STURM) t.minute = 0;
  const int minuten = ch_rnd(2) * 30;
  const bool nacht = t.hour > 22 || (kind == SIM_EVT_PEST && t.hour < 7);
  const int stunden = nacht ? ch_rnd(4) + 7 : ch_rnd(4);
  gm_AddGameTime(&t, stunden, minuten, 0);
  std::memcpy(info + 40, &t, sizeof t);
  cm_RequestAllocHE(info);
}

}  // namespace

int sim_EventKind(int modus, int draw) {
  // A mode outside 1..3 (negative ones too) starts a storm, as mode 0 does.
  if (modus < 1 || modus > 3 || draw < 0 || draw > 15) return SIM_EVT_STURM;
  return kKindTabelle[draw][modus - 1] + 1;
}

void sim_GetEventGenerator(sim_EventGenerator* out) {
  if (out) *out = sim_GetStadtSim()->generator;
}

int sim_RequestInitEventGenerator(int32_t enabled, float basis, float zufall, float schwelle) {
  sim_EventGenerator g = sim_GetStadtSim()->generator;
  g.enabled = enabled;
  g.basis = basis;
  g.zufall = zufall;
  g.schwelle = schwelle;
  g.anzahl = 0;
  g.akku = 0.0f;
  g.runde = gm_CurrentTime.round;
  g.laeuft = SIM_EVT_NONE;
  g.modus = 0;
  return cm_RequestSetEventGenerator(&g, SIM_EVT_INIT);
}

int sim_ExecEventGenerator(const sim_EventGenerator* werte, int32_t wort) {
  sim_EventGenerator& g = sim_GetStadtSim()->generator;
  if (wort == SIM_EVT_INIT || wort == SIM_EVT_SET) {
    if (!werte) return 0;
    g = *werte;
  } else if (wort == SIM_EVT_DSBL) {
    g.enabled = 0;
  } else if (wort == SIM_EVT_ENBL) {
    g.enabled = 1;
  } else {
    return 0;
  }
  return 1;
}

void sim_RunEventGenerator(void) {
  sim_EventGenerator g = sim_GetStadtSim()->generator;
  if (g.enabled != 1) return;
  if (g.laeuft > SIM_EVT_NONE) {
    if (g.laeuft <= SIM_EVT_STURM && Laeuft(g.laeuft)) return;
    g.laeuft = SIM_EVT_NONE;  // the disaster is over
    g.akku = 0.0f;
  } else {
    // A float accumulator: a base of 0.1 passes a threshold of 1.0 in its tenth round.
    g.akku += gm_rndfloat() * g.zufall + g.basis;
    if (g.akku > g.schwelle) {
      ++g.anzahl;
      g.runde = gm_CurrentTime.round;
      if (g.modus < 0 || g.modus > 3) g.modus = 0;
      g.laeuft = sim_EventKind(g.modus, ch_rnd(16));
      Katastrophe(g.laeuft);
    }
  }
  cm_RequestSetEventGenerator(&g, SIM_EVT_SET);
}
