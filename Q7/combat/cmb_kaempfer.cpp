// Fighters: the copies of the persons that take part in a combat, their
// characters, list and lookups, their weapons, their order entries, the
// hired escorts of an ambush and the weapon loss after a fight.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ch.h"
#include "ch_intern.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "d3.h"
#include "d3sm.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"
#include "sim.h"
#include "sv.h"
#include "sv_pick.h"

cmb_KaempferRec cmb_Kaempfer[CMB_KAEMPFER];
cmb_KaempferRec* cmb_Liste[CMB_KAEMPFER];

namespace {

constexpr float kFern = 1e9f;                  // distance when either end has no place
constexpr double kTempo = 0.2857142857142857;  // speed class to speed factor (2/7)
constexpr int32_t kMunitionWurf = 6;           // refill of a thrown weapon
constexpr int32_t kMunitionSchuss = 15;        // refill of a shooting weapon

bool Frei(const cmb_KaempferRec& r) { return r.p.slot == GM_FREE_SLOT; }

// The fighter's character while it is in the table: one deleted elsewhere
// (the clean-up, a game closed under the combat) is never touched again.
ch_t* Chr(const cmb_KaempferRec* f) {
  if (!f || !f->ch) return nullptr;
  ch_t* c = ch_FromHandle(f->p.character);
  return c == f->ch ? c : nullptr;
}

// The running combat's record: the one the combat mode holds, else the
// framework's running cutscene when it is a combat.
const uint8_t* Laufend() {
  if (cmb_Z.rec) return cmb_Z.rec;
  const uint8_t* r = cut_Running();
  return r && r[CUT_TYPE] == CMB_TYPE ? r : nullptr;
}

int Teilnehmer(const uint8_t* rec) {
  const int n = rec[CUT_COUNT];
  return n < static_cast<int>(CUT_PARTICIPANTS) ? n : static_cast<int>(CUT_PARTICIPANTS);
}

// This machine requests the combat's outcome: the combat's master, or any
// machine in a game alone.
bool Meister() { return !cm_IsNetworked() || cut_IsMaster(); }

float Boden(const tp_vec& a, const tp_vec& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

tp_vec Welt(const tp_d3object* o) {
  tp_vec out{};
  d3_ObjectPointToWorld(o, &o->pos, &out);
  return out;
}

// One byte of the person's record through an attribute change.
void SetzeByte(Spieler* p, size_t offset, uint8_t value) {
  if (!cm_BeginAttributeChange(p, p->id)) return;
  if (cm_AddAttributeDiff(1, 1, static_cast<int>(offset), &value) == 0) cm_RequestChangeAttribute();
}

// Puts the weapon's model into the character's right hand, or empties the
// hand for bare hands.
void ZeigeWaffe(ch_t* c, const Spieler* p) {
  if (!c || !p) return;
  const cmb_Waffe* w = cmb_GetKaempferWaffe(p);
  if (!w || w->key == CMB_FAUST || !lpObjektePROT) {
    if (c->right_hand) ch_SetAttachedObject(c, CH_SLOT_RIGHT, nullptr);
    return;
  }
  char model[40];
  std::snprintf(model, sizeof model, "ob_%.32s", lpObjektePROT[w->key].name);
  for (char* s = model + 3; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
  if (c->right_hand && strcasecmp(c->right_hand->name, model) == 0) return;
  if (c->right_hand) ch_SetAttachedObject(c, CH_SLOT_RIGHT, nullptr);
  ch_SetAttachedObject(c, CH_SLOT_RIGHT, model);
}

// Sets a weapon's ammunition here and, from the master, for every machine
// and the host as well.
void Nachfuellen(ObjekteINST* o, int32_t menge) {
  o->menge = menge;
  if (!Meister() || !cm_BeginAttributeChange(o, o->id)) return;
  if (cm_AddAttributeValue(4, 1, static_cast<int>(offsetof(ObjekteINST, menge)), &menge) == 0)
    cm_RequestSetAttribute();
}

void Ablehnen(const char* why) { err_Log(__FILE__, __LINE__, why, 1); }

// The goods 3D objects of the combat scene and their cart goods.
struct WarenLink {
  const tp_d3object* obj;
  ObjekteINST* ware;
};
constexpr int kWarenLinks = 32;  // 3 carts of at most 9 goods
WarenLink g_waren[kWarenLinks];

}  // namespace

// ---- slots and list ------------------------------------------------------------------

void cmb_ResetKaempfer(void) {
  for (cmb_KaempferRec& r : cmb_Kaempfer) {
    r = cmb_KaempferRec{};
    r.p.slot = GM_FREE_SLOT;
  }
  for (cmb_KaempferRec*& l : cmb_Liste) l = nullptr;
  for (WarenLink& w : g_waren) w = WarenLink{};
}

// Free from the start: a zeroed slot would read as a used copy of id 0.
namespace {
const bool kFreiBeimStart = (cmb_ResetKaempfer(), true);
}  // namespace

cmb_KaempferRec* cmb_CreateKaempfer(int32_t person_id, const char* entry_dummy) {
  Spieler* person = gm_GetSpielerByID(person_id);
  if (!person) return nullptr;
  cmb_KaempferRec* f = nullptr;
  for (cmb_KaempferRec& r : cmb_Kaempfer)
    if (Frei(r)) {
      f = &r;
      break;
    }
  if (!f) return nullptr;
  *f = cmb_KaempferRec{};
  f->p = *person;
  f->p.character = 0;
  // The refill comes before the weapon is chosen: a weapon emptied in the
  // last fight is filled again and is the one shown and fought with. A blade
  // has no ammunition: its count is its quantity and stays.
  const cmb_Waffe* w = nullptr;
  for (ObjekteINST* o = gm_Obj(person->inventar); o; o = gm_Obj(o->next))
    if (o->prot != CMB_FAUST && (w = cmb_GetWaffe(o->prot)) != nullptr) {
      if (w->munition != CMB_MUN_KEINE) Nachfuellen(o, w->munition == CMB_MUN_WURF ? kMunitionWurf : kMunitionSchuss);
      break;
    }
  const gm_handle h = sim_CreateChrFigur(&f->p, d3_CurrentUniverse, nullptr, nullptr, 0, entry_dummy);
  ch_t* c = ch_FromHandle(h);
  if (!c) return f;  // takes part without a figure (never listed)
  f->ch = c;
  // The figure stands on the entry dummy itself (its own position taken
  // through its parents into the world).
  if (entry_dummy && entry_dummy[0] && c->object)
    if (const tp_d3object* d = d3_FindObjectNoCase(nullptr, -1, nullptr, entry_dummy)) {
      const tp_vec at = Welt(d);
      ch_SetPos(c, &at);
    }
  c->walk_class = 4;
  c->state |= CH_ST_FIGHTER;
  cmb_ShowWaffe(f);
  c->speed_factor = static_cast<float>(cmb_GetKaempferWaffe(&f->p)->speed * kTempo);
  if (c->object) std::snprintf(c->object->name, sizeof c->object->name, "cmb_%i", person_id);
  return f;
}

cmb_KaempferRec* cmb_GetKaempfer(int32_t person_id) {
  for (cmb_KaempferRec& r : cmb_Kaempfer)
    if (!Frei(r) && r.p.id == person_id) return &r;
  return nullptr;
}

cmb_KaempferRec* cmb_FighterOf(const Spieler* copy) {
  for (cmb_KaempferRec& r : cmb_Kaempfer)
    if (&r.p == copy) return Frei(r) ? nullptr : &r;
  return nullptr;
}

void cmb_CollectKaempfer(void) {
  for (cmb_KaempferRec*& l : cmb_Liste) l = nullptr;
  int n = 0;
  // The last entry always stays empty: the list ends with a null.
  for (cmb_KaempferRec& r : cmb_Kaempfer) {
    if (n >= CMB_KAEMPFER - 1) break;
    const ch_t* c = Frei(r) ? nullptr : Chr(&r);
    if (c && d3_Universe && c->universe == d3_Universe) cmb_Liste[n++] = &r;
  }
}

int cmb_IsFeind(const cmb_KaempferRec* a, const cmb_KaempferRec* b) { return a && b && a->leader != b->leader; }

int cmb_IsEigenerKaempfer(int slot, const cmb_KaempferRec* f) {
  if (!f) return 0;
  if (sv_DevCombatKeys) return 0x800;
  return f->leader && slot >= 0 && slot < GM_MAX_SPIELER && f->leader == &gm_Spieler[slot] ? 0x800 : 0;
}

// ---- places ---------------------------------------------------------------------------

tp_d3object* cmb_Objekt(const cmb_KaempferRec* f) {
  ch_t* c = Chr(f);
  return c ? c->object : nullptr;
}

float cmb_GetDistanz(const cmb_KaempferRec* f, const tp_d3object* o) {
  const tp_d3object* own = cmb_Objekt(f);
  if (!own || !o) return kFern;
  return Boden(own->pos, Welt(o));
}

float cmb_GetZellDistanz(const cmb_KaempferRec* f, int x, int y) {
  const tp_d3object* own = cmb_Objekt(f);
  tp_vec at{};
  if (!own || !cmb_Z.grid || !d3sm_SuperMap23D(cmb_Z.grid, x, y, &at)) return kFern;
  return Boden(own->pos, at);
}

int cmb_Zelle(const cmb_KaempferRec* f, int* x, int* y) {
  const tp_d3object* own = cmb_Objekt(f);
  int cx = 0, cy = 0;
  float h = 0.0f;
  if (!own || !cmb_Z.grid || !d3sm_3D2SuperMap(cmb_Z.grid, &own->pos, &cx, &cy, &h)) return 0;
  if (x) *x = cx;
  if (y) *y = cy;
  return 1;
}

// ---- states ---------------------------------------------------------------------------

int cmb_TakesPart(const cmb_KaempferRec* f) { return f && f->p.vitalitaet != CMB_DOWN; }

int cmb_Hidden(const cmb_KaempferRec* f) {
  const ch_t* c = Chr(f);
  return c && (c->state & CH_ST_HIDDEN) ? 1 : 0;
}

int cmb_Standing(const cmb_KaempferRec* f) {
  return cmb_TakesPart(f) && f->p.vitalitaet != CMB_GIFT && !cmb_Hidden(f);
}

int cmb_Walking(const cmb_KaempferRec* f) {
  const ch_t* c = Chr(f);
  return c && c->queue && (c->queue->id == CH_ACT_WALK || c->queue->id == CH_ACT_WALKONPATH) ? 1 : 0;
}

int cmb_Idle(const cmb_KaempferRec* f) {
  const ch_t* c = Chr(f);
  return !c || !c->queue || cmb_Walking(f);
}

int cmb_IsOffense(const cmb_KaempferRec* f) { return f && f->leader && f->leader == cmb_Z.offense; }

// ---- order entries --------------------------------------------------------------------

uint8_t* cmb_FindOrAddKaempfer(uint8_t* info, int32_t person_id) {
  if (!info || person_id == -1) return nullptr;
  for (int i = 0; i < CMB_BEFEHLE; ++i) {
    uint8_t* e = cmb_Befehl(info, i);
    if (cut_Get32(e, CMB_B_FIGHTER) == person_id) return e;
  }
  for (int i = 0; i < CMB_BEFEHLE; ++i) {
    uint8_t* e = cmb_Befehl(info, i);
    if (cut_Get32(e, CMB_B_FIGHTER) != -1) continue;
    std::memset(e, 0, CMB_BEFEHL_BYTES);
    cut_Set32(e, CMB_B_FIGHTER, person_id);
    e[CMB_B_KIND] = CMB_ORDER_NONE;
    return e;
  }
  return nullptr;
}

uint8_t* cmb_FindBefehl(const cmb_KaempferRec* f) {
  const uint8_t* rec = Laufend();
  if (!f || !rec || Frei(*f)) return nullptr;
  for (int s = 0; s < Teilnehmer(rec); ++s) {
    uint8_t* info = cut_CutInfo(s);
    for (int i = 0; info && i < CMB_BEFEHLE; ++i) {
      uint8_t* e = cmb_Befehl(info, i);
      if (cut_Get32(e, CMB_B_FIGHTER) == f->p.id) return e;
    }
  }
  return nullptr;
}

uint8_t* cmb_InfoOf(int32_t person_id) {
  const uint8_t* rec = Laufend();
  if (!rec || person_id == -1) return nullptr;
  for (int s = 0; s < Teilnehmer(rec); ++s) {
    uint8_t* info = cut_CutInfo(s);
    if (info && cut_Get32(info, CUTI_PERSON) == person_id) return info;
  }
  return nullptr;
}

// ---- weapons ----------------------------------------------------------------------------

void cmb_ShowWaffe(cmb_KaempferRec* f) {
  if (f && !Frei(*f)) ZeigeWaffe(Chr(f), &f->p);
}

void cmb_ShowPersonWaffe(Spieler* p) {
  if (p) ZeigeWaffe(ch_FromHandle(p->character), p);
}

void cmb_EntferneWaffen(Spieler* p) {
  if (!p) return;
  // Through the person's record, which holds the inventory's current head.
  const Spieler* person = gm_GetSpielerByID(p->id);
  for (const ObjekteINST* o = gm_Obj(person ? person->inventar : p->inventar); o; o = gm_Obj(o->next))
    if (o->prot != CMB_FAUST && cmb_GetWaffe(o->prot))
      cm_RequestSellObjekt(-1, p->id, o->prot, gm_AktStadt, o->menge, 0);
}

int cmb_PruefeWaffenverlust(Spieler* p) {
  if (!p || !(p->flags & CMB_HAS_FOUGHT)) return 0;
  const uint8_t zaehler = p->v453;
  if (ch_rnd(10) < zaehler) {
    // What is lost: the first weapon, emptied or not.
    const cmb_Waffe* w = cmb_GetErsteWaffe(p);
    cmb_EntferneWaffen(p);
    SetzeByte(p, offsetof(Spieler, v453), 0);
    const GebaeudeINST* g = gm_Geb(p->arbeitsplatz);
    const Spieler* owner = g && g->prot && g->owner < GM_MAX_SPIELER ? &gm_Spieler[g->owner] : nullptr;
    if (owner && owner->slot != GM_FREE_SLOT && (owner->playermode == 6 || owner->playermode == 7) && w &&
        w->key != CMB_FAUST && gm_Svc.he_MessageBox) {
      char text[512] = "";
      const int32_t args[3] = {w->key * 2 + 2151, p->id, g->id};
      if (gm_Svc.io_TextToString) gm_Svc.io_TextToString(text, sizeof text, 6112, 3, args);
      gm_Svc.he_MessageBox(owner->id, -1, text, 0, nullptr, nullptr);
    }
    return 1;
  }
  SetzeByte(p, offsetof(Spieler, v453), static_cast<uint8_t>(zaehler + 1));
  cm_RequestChangeBits(p->id, static_cast<int32_t>(offsetof(Spieler, flags)), 4, 0, CMB_HAS_FOUGHT);
  return 0;
}

int cmb_GetKaempferTyp(const GebaeudeINST* g) {
  if (!g || !lpGebaeudePROT || g->prot >= GM_MAX_GEB_PROT) return 0;
  switch (lpGebaeudePROT[g->prot].kind) {
    case 16:
      return 1;  // robbers' camp
    case 4:
      return 2;  // thieves' hideout
    default:
      return 0;  // guard house and everything else
  }
}

// ---- hired escorts --------------------------------------------------------------------

void cmb_AddTeilnehmer(uint8_t* rec, int kind) {
  if (!rec || kind < 1 || kind > 3) return;
  static const int kWaffe[2][2] = {{CMB_SCHWERT, CMB_SCHWERT}, {CMB_AXT, CMB_ARMBRUST}};
  const int* waffe = kWaffe[kind == 1 ? 0 : 1];
  const uint8_t talent = kind == 1 ? 168 : 210;
  // Both escorts need a free defense slot and a hired soldier at its index;
  // otherwise the record stays as it is.
  int platz[2];
  Spieler* begleiter[2];
  int von = 0;
  for (int n = 0; n < 2; ++n) {
    platz[n] = -1;
    for (int i = von; i < CMB_SIDE && platz[n] < 0; ++i)
      if (cmb_RecFighter(rec, 0, i) == -1) platz[n] = i;
    if (platz[n] < 0) {
      Ablehnen("cmb_AddTeilnehmer(): no free defense slot");
      return;
    }
    begleiter[n] = gm_Svc.init_GetSoeldner ? gm_Svc.init_GetSoeldner(platz[n]) : nullptr;
    if (!begleiter[n] || begleiter[n]->slot == GM_FREE_SLOT) {
      Ablehnen("cmb_AddTeilnehmer(): no hired escort at the defense slot");
      return;
    }
    von = platz[n] + 1;
  }
  cmb_RecSet(rec, CMB_REC_ESCORT, kind);
  for (int n = 0; n < 2; ++n) {
    Spieler* e = begleiter[n];
    cmb_RecSetFighter(rec, 0, platz[n], e->id);
    cmb_EntferneWaffen(e);
    cm_RequestSellObjekt(e->id, -1, waffe[n], gm_AktStadt, 1, 0);
    if (e->gesundheit_mod != 0) {
      const float amount = -static_cast<float>(e->gesundheit_mod);
      if (gm_Svc.sim_ChangeHealth)
        gm_Svc.sim_ChangeHealth(e->slot, amount);
      else
        sim_ChangeHealth(e->slot, amount);
    }
    SetzeByte(e, offsetof(Spieler, talente) + 3, talent);
  }
}

// ---- goods --------------------------------------------------------------------------------

void cmb_SetWareOf(tp_d3object* goods, ObjekteINST* ware) {
  if (!goods) return;
  WarenLink* frei = nullptr;
  for (WarenLink& w : g_waren) {
    if (w.obj == goods) {
      w = ware ? WarenLink{goods, ware} : WarenLink{};
      return;
    }
    if (!w.obj && !frei) frei = &w;
  }
  if (ware && frei) *frei = WarenLink{goods, ware};
}

ObjekteINST* cmb_WareOf(const tp_d3object* goods) {
  if (!goods) return nullptr;
  for (const WarenLink& w : g_waren)
    if (w.obj == goods) return w.ware;
  // Else what the view's mark of the object shows.
  int kind = SV_TAG_NONE;
  void* record = sv_ObjectTag(goods, &kind);
  return kind == SV_TAG_ITEM ? static_cast<ObjekteINST*>(record) : nullptr;
}

int cmb_GetWarenBesitzer(const ObjekteINST* ware) { return ware ? static_cast<int>(ware->unbenutzt) : -1; }

void cmb_SetWarenBesitzer(ObjekteINST* ware, int slot) {
  if (ware) ware->unbenutzt = static_cast<uint32_t>(slot);
}

// ---- gm_Svc --------------------------------------------------------------------------------

void cmb_InstallKaempfer(void) {
  gm_Svc.cmb_GetKaempfer = [](int32_t id) -> Spieler* {
    cmb_KaempferRec* f = cmb_GetKaempfer(id);
    return f ? &f->p : nullptr;
  };
  gm_Svc.cmb_FindOrAddKaempfer = cmb_FindOrAddKaempfer;
  gm_Svc.cmb_GetPlacement = [](const Spieler* fighter, gm_Vec3* pos, gm_Vec3* angles) {
    const tp_d3object* o = cmb_Objekt(cmb_FighterOf(fighter));
    if (!o) return 0;
    if (pos) *pos = gm_Vec3{o->pos.x, o->pos.y, o->pos.z};
    if (angles) *angles = gm_Vec3{o->angles.x, o->angles.y, o->angles.z};
    return 1;
  };
  gm_Svc.cmb_SetPlacement = [](Spieler* fighter, const gm_Vec3* pos, const gm_Vec3* angles) {
    ch_t* c = Chr(cmb_FighterOf(fighter));
    if (!c || !c->object) return;
    if (pos) {
      const tp_vec at{pos->x, pos->y, pos->z};
      ch_SetPos(c, &at);
    }
    if (angles) {
      const tp_vec w{angles->x, angles->y, angles->z};
      d3_SetObjectAngle(c->object, &w);
    }
  };
  gm_Svc.cmb_ShowWaffe = [](Spieler* p) {
    if (cmb_KaempferRec* f = cmb_FighterOf(p))
      cmb_ShowWaffe(f);
    else
      cmb_ShowPersonWaffe(p);
  };
}
