// Spoils of a combat: the plunder of a raided building, the loot of the
// carts, the bounty and the rules the screens decide by.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ch_rnd.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "d2.h"
#include "d2_text.h"
#include "gm.h"
#include "io_text.h"
#include "main_state.h"

namespace {

enum : int {
  kProtLager = 42,        // a building's storage area
  kProtStandLager = 278,  // the base's own storage
  kProtLadung = 477,      // a cart's load container
  kMaxBargeld = 640000,   // plunder is taken of at most this much cash
};

int32_t Clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

int32_t Wert(int prot, int32_t menge) {
  return Clamp32(static_cast<int64_t>(gm_GetMarktPreis(prot, gm_AktStadt) * static_cast<float>(menge)));
}

}  // namespace

// ---- rules ----------------------------------------------------------------------------

int cmb_LoesegeldAngenommen(int percent) {
  const int r = ch_rnd(90);
  return percent >= r + 10;
}

// The step is exactly 1/42 of the talent: with the rounded factor a full
// step (252 = 6 x 42) would fall just short of its bounty.
int cmb_Kopfgeld(int talent3) { return (talent3 < 0 ? 0 : talent3 / 42 + 1) * 40; }

int cmb_OffenseWins(const Spieler* loser, const Spieler* offense, int off_standing, int def_standing) {
  if (loser) return loser != offense;
  return off_standing > def_standing;
}

int cmb_RaubAusgang(int building_prot, int chosen) {
  if (chosen < 0) chosen = 0;
  // These farms cannot be occupied through the box: their first option is left out.
  return building_prot >= 30 && building_prot <= 32 ? chosen + 1 : chosen;
}

int32_t cmb_PluenderBetrag(uint32_t draw50, int32_t cash) {
  const int32_t basis = std::min<int32_t>(kMaxBargeld, std::max<int32_t>(0, cash));
  return static_cast<int32_t>((draw50 * 0.001 + 0.07) * basis);
}

int cmb_EskorteStufe(const Spieler* defense_leader) {
  if (!defense_leader) return 0;
  const int level = static_cast<int>(gm_GetAttributPunkte(defense_leader, 3) / 42.0f);
  return std::clamp(level, 0, 4);
}

int cmb_IsMaster(const uint8_t* rec) {
  if (!rec) return 0;
  const bool net = cm_IsNetworked() || (main_GameMode & GMODE_NETWORK) != 0;
  if (!net) return 1;
  const int slot = gm_LocalPlayerSlot;
  if (slot < 0 || slot >= GM_MAX_SPIELER || gm_Spieler[slot].slot == GM_FREE_SLOT) return 0;
  return cmb_RecGet(rec, CMB_REC_MASTER) == gm_Spieler[slot].id;
}

void cmb_AddBeute(const Spieler* p, int32_t value) {
  // No command reaches a dynasty record: the total is this machine's statistic.
  if (Dynastie* d = p ? gm_GetDynastie(p) : nullptr)
    d->werte[CMB_DYN_BEUTE] = Clamp32(static_cast<int64_t>(d->werte[CMB_DYN_BEUTE]) + value);
}

void cmb_RequestEinnahme(GebaeudeINST* base, int32_t value) {
  if (!base || !value) return;
  if (!cm_BeginAttributeChange(base, base->id)) return;
  const int off = static_cast<int>(offsetof(GebaeudeINST, v77) + sizeof(int32_t) * CMB_GEB_BEUTE);
  if (cm_AddAttributeDelta(4, 1, off, &value) == 0) cm_RequestChangeAttribute();
}

ObjekteINST* cmb_Lager(GebaeudeINST* g, int prot) { return g ? gm_FindObjektTief(g->inhalt, prot) : nullptr; }

ObjekteINST* cmb_Ladung(const ObjekteINST* cart) {
  return cart ? gm_FindObjektTief(cart->first_child, kProtLadung) : nullptr;
}

// ---- plunder -----------------------------------------------------------------------------

int cmb_Pluendere(GebaeudeINST* defense, GebaeudeINST* base, Spieler* offense, Spieler* defense_leader,
                  int requests, int list) {
  if (!offense) return 0;
  int64_t value = 0;
  const uint32_t draw = cut_rnd(50);
  const int32_t amount = cmb_PluenderBetrag(draw, defense_leader ? gm_GetBargeld(defense_leader) : 0);
  if (requests && defense_leader && amount > 0)
    cm_RequestMoveCredits(offense->id, defense_leader->id, gm_AktStadt, amount);
  if (list) io_Text(d2_MakeTextRef("$Z%T$A"), {io_I(amount)});
  value += amount;
  ObjekteINST* raided = cmb_Lager(defense, kProtLager);
  ObjekteINST* target = cmb_Lager(base, kProtStandLager);
  if (raided && target) {
    // The list is walked before any move is executed: requests only queue.
    for (ObjekteINST* w = gm_Obj(raided->first_child); w; w = gm_Obj(w->next)) {
      if (!w->prot) continue;
      const int32_t q =
          std::max<int32_t>(1, static_cast<int32_t>((cut_rnd(20) + 80) * 0.01 * static_cast<double>(w->menge)));
      if (requests) cm_RequestSellObjekt(target->id, raided->id, w->prot, gm_AktStadt, q, 0);
      if (list) io_Text(d2_MakeTextRef("%i %s$A"), {io_I(q), io_S(lpObjektePROT[w->prot].name)});
      value += Wert(w->prot, q);
    }
  }
  const int32_t total = Clamp32(value);
  if (requests) cmb_AddBeute(offense, total);
  return total;
}

int cmb_Pluendern(GebaeudeINST* defense, GebaeudeINST* base, Spieler* offense, Spieler* defense_leader) {
  return cmb_Pluendere(defense, base, offense, defense_leader, 1, 0);
}

int cmb_PluendereKarren(uint8_t* rec, GebaeudeINST* base, Spieler* offense, Spieler* defense_leader, float fraction) {
  (void)defense_leader;
  if (!rec || !offense) return 0;
  ObjekteINST* target = cmb_Lager(base, kProtStandLager);
  int64_t value = 0;
  for (int c = 0; c < CMB_CARTS; ++c) {
    const int32_t id = cmb_RecCart(rec, c);
    if (id == -1) continue;
    ObjekteINST* load = cmb_Ladung(gm_GetObjektByID(id));
    if (!load) continue;
    for (ObjekteINST* w = gm_Obj(load->first_child); w; w = gm_Obj(w->next)) {
      if (!w->prot) continue;
      const int32_t q = std::max<int32_t>(1, static_cast<int32_t>(static_cast<float>(w->menge) * fraction));
      cm_RequestSellObjekt(target ? target->id : -1, load->id, w->prot, gm_AktStadt, q, 0);
      value += Wert(w->prot, q);
    }
  }
  const int32_t total = Clamp32(value);
  if (!target && total / 2 > 0) cm_RequestMoveCredits(offense->id, -1, gm_AktStadt, total / 2);
  cmb_AddBeute(offense, total);
  return total;
}
