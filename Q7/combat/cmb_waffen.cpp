// Weapon lookups over a person's inventory, the attack value, and the
// little-endian views of the combat record and of an order entry.
#include "cmb_waffen.h"

#include "gm.h"
#include "gm_beruf.h"
#include "gm_services.h"
#include "sim.h"

namespace {

constexpr int kRecBytes = 276;  // a cutscene record

int32_t Get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void Set32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

// The record of an inventory object; bare hands is no object's.
const cmb_Waffe* RecordOf(const ObjekteINST* o) { return o && o->prot != CMB_FAUST ? cmb_GetWaffe(o->prot) : nullptr; }

// The first object of the person's inventory that has a weapon record.
ObjekteINST* ErstesWaffenObjekt(const Spieler* p, const cmb_Waffe** w) {
  if (!p) return nullptr;
  // A fighter's copy shares the person's inventory: the person's record
  // holds the list's current head.
  const Spieler* person = gm_GetSpielerByID(p->id);
  const gm_handle head = person ? person->inventar : p->inventar;
  // A broken list could loop: no inventory holds more objects than the table.
  int guard = GM_MAX_OBJEKTE;
  for (ObjekteINST* o = gm_Obj(head); o && guard-- > 0; o = gm_Obj(o->next))
    if (const cmb_Waffe* r = RecordOf(o)) {
      if (w) *w = r;
      return o;
    }
  return nullptr;
}

bool OhneMunition(const cmb_Waffe* w, const ObjekteINST* o) { return w->munition != CMB_MUN_KEINE && o->menge <= 0; }

}  // namespace

const cmb_Waffe* cmb_GetWaffe(int prot) {
  for (const cmb_Waffe& w : cmb_Waffen)
    if (w.key == prot) return &w;
  return nullptr;
}

const cmb_Waffe* cmb_Faust(void) { return cmb_GetWaffe(CMB_FAUST); }

const cmb_Waffe* cmb_GetErsteWaffe(const Spieler* p) {
  const cmb_Waffe* w = nullptr;
  return ErstesWaffenObjekt(p, &w) ? w : cmb_Faust();
}

const cmb_Waffe* cmb_GetKaempferWaffe(const Spieler* p) {
  const cmb_Waffe* w = nullptr;
  const ObjekteINST* o = ErstesWaffenObjekt(p, &w);
  return o && !OhneMunition(w, o) ? w : cmb_Faust();
}

ObjekteINST* cmb_GetWaffenObjekt(const Spieler* p) {
  const cmb_Waffe* w = nullptr;
  ObjekteINST* o = ErstesWaffenObjekt(p, &w);
  return o && !OhneMunition(w, o) ? o : nullptr;
}

float cmb_WaffenFaktor(int key) {
  switch (key) {
    case CMB_DOLCH:
      return 0.5f;
    case CMB_SCHWERT:
    case CMB_GIFTDOLCH:
    case CMB_TARNDOLCH:
      return 0.8f;
    case CMB_AXT:
      return 1.0f;
    case CMB_PISTOLE:
    case CMB_ARMBRUST:
      return 0.7f;
    case CMB_BOMBE:
    case CMB_TOPF:
      return 0.9f;
    default:
      return 0.3f;
  }
}

float cmb_GetAngriffswert(const Spieler* p) {
  if (!p) return 0.0f;
  const cmb_Waffe* w = cmb_GetKaempferWaffe(p);
  const float faktor = w ? cmb_WaffenFaktor(w->key) : 0.5f;
  return gm_GetAttributWert(p, 3) * sim_GetHealthRatio(p) * faktor;
}

void cmb_InstallWaffen(void) {
  gm_Svc.cmb_IsWaffe = [](int prot) { return prot != CMB_FAUST && cmb_GetWaffe(prot) ? 1 : 0; };
}

// ---- the combat record ------------------------------------------------------------

int32_t cmb_RecGet(const uint8_t* rec, int off) {
  return rec && off >= 0 && off + 4 <= kRecBytes ? Get32(rec + off) : -1;
}

void cmb_RecSet(uint8_t* rec, int off, int32_t v) {
  if (rec && off >= 0 && off + 4 <= kRecBytes) Set32(rec + off, v);
}

int32_t cmb_RecFighter(const uint8_t* rec, int offense, int i) {
  if (i < 0 || i >= CMB_SIDE) return -1;
  return cmb_RecGet(rec, (offense ? CMB_REC_OFF : CMB_REC_DEF) + 4 * i);
}

void cmb_RecSetFighter(uint8_t* rec, int offense, int i, int32_t id) {
  if (i >= 0 && i < CMB_SIDE) cmb_RecSet(rec, (offense ? CMB_REC_OFF : CMB_REC_DEF) + 4 * i, id);
}

int32_t cmb_RecCart(const uint8_t* rec, int i) {
  return i >= 0 && i < CMB_CARTS ? cmb_RecGet(rec, CMB_REC_CARTS + 4 * i) : -1;
}

// ---- order entries ------------------------------------------------------------------

uint8_t* cmb_Befehl(uint8_t* info, int i) {
  return info && i >= 0 && i < CMB_BEFEHLE ? info + CMB_INFO_BEFEHLE + CMB_BEFEHL_BYTES * i : nullptr;
}

void cmb_BefehlFrei(uint8_t* e) {
  if (!e) return;
  Set32(e + CMB_B_FIGHTER, -1);
  e[CMB_B_KIND] = CMB_ORDER_NONE;
}
