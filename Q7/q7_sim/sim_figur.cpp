// Appearance, characters and heads of the persons; residences and workplaces.
#include <cstdio>
#include <cstring>

#include "ch_rnd.h"
#include "cm.h"
#include "gm.h"
#include "sim_intern.h"

#ifndef ZARNE_HOST
#include "ch.h"
#include "d3.h"
#endif

namespace {

// Decides how a person looks and where they live and work. A person's age, sex, stored model,
// profession or training leads to an appearance record, which supplies the model for a new
// character and the heads for the portrait. The searches for homes and workplaces walk the
// building table and treat kind_block[0] as the number of taken places. The ring of built records
// and the workplace cursor outlive a call, and the reset starts both again. The last function
// hooks this simulation into the service tables and ends with that reset.
constexpr int kGebSlots = GM_MAX_GEBAEUDE;
constexpr int kCacheSize = 8;

// Ring for the records built from a person's own model. A pointer into it holds until eight more
// such lookups have come round to its entry, so callers use it at once and don't keep it.
gm_Aussehen g_cache[kCacheSize];
int g_cache_next = 0;
int g_arbeit_cursor = 0;  // the next building slot the workplace search looks at

bool Used(const Spieler& p) { return p.slot != GM_FREE_SLOT; }

// The loop leaves out the last row, which answers for a key that no other row has. The result is
// therefore not null, but the table needs at least one row.
const gm_Aussehen* Find(const sim_AussehenTabelle& t, int key) {
  for (int i = 0; i < t.count - 1; ++i)
    if (t.rows[i].key == key) return &t.rows[i];
  return &t.rows[t.count - 1];
}

int HeadCount(const gm_Aussehen& a) {
  int n = 0;
  while (n < 4 && a.heads[n] != SIM_HEAD_NONE) ++n;
  return n;
}

GebaeudeINST* GebAt(int slot) {
  if (!lpGebaeudeINST || slot < 0 || slot >= kGebSlots || !lpGebaeudeINST[slot].prot) return nullptr;
  return &lpGebaeudeINST[slot];
}

// A prototype outside the capacity table yields a zeroed record and so 0 places, which makes the
// building count as full in both sim_SetWohnsitz and sim_FindWohnsitz.
int Wohnplaetze(const GebaeudeINST* g) {
  sim_GebKapazitaet k;
  sim_GetGebKapazitaet(g->prot, &k);
  return k.wohnplaetze;
}

bool Position(const GebaeudeINST* g, gm_Vec3* out) {
  return g->d3obj && gm_Svc.d3_GetObjectPosition && gm_Svc.d3_GetObjectPosition(g->d3obj, out);
}

}  // namespace

int sim_GebKind(int prot) {
  if (!lpGebaeudePROT || prot <= 0 || prot >= GM_MAX_GEB_PROT) return 0;
  return lpGebaeudePROT[prot].kind;
}

int sim_GetGebKapazitaet(int prot, sim_GebKapazitaet* out) {
  const bool row = prot >= 0 && prot < SIM_KAPAZITAET_PROTS;
  if (out) *out = row ? sim_Kapazitaet[prot] : sim_GebKapazitaet{};
  return row ? 1 : 0;
}

// ---- appearance ---------------------------------------------------------------

const gm_Aussehen* sim_GetAussehen(int sex, int beruf) {
  if (beruf < 1 || beruf > 75 || (sex != 0 && sex != 1)) return nullptr;
  return Find(sex == 0 ? sim_BerufMann : sim_BerufFrau, beruf);
}

// The first match wins: child without a profession, own model, mode 17, profession, training, then
// the first training row. A young person who already has a profession thus gets the look of that
// profession. Mode 17 draws one of its three records anew on each call.
const gm_Aussehen* sim_GetSpielerAussehen(int slot) {
  if (slot < 0 || slot >= GM_MAX_SPIELER || !Used(gm_Spieler[slot])) return nullptr;
  const Spieler& p = gm_Spieler[slot];
  const bool frau = p.geschlecht == 1;
  if (p.beruf == 0 && static_cast<float>(p.alter) < p.gesundheit_alter)
    return frau ? &sim_AussehenMaedchen : &sim_AussehenJunge;
  if (p.text[0] && p.portrait >= 0) {
    gm_Aussehen& a = g_cache[g_cache_next];
    g_cache_next = (g_cache_next + 1) % kCacheSize;
    a.key = 0;
    std::memset(a.model, 0, sizeof a.model);
    std::memcpy(a.model, p.text, strnlen(p.text, sizeof p.text));
    const int32_t kopf = p.portrait - gm_CharacterIconBase;
    // With the same value in every entry, the choice by id in sim_SetChrKopf gives back the stored
    // portrait: base + 5 becomes head 5 and then base + 5 again.
    for (uint8_t& h : a.heads) h = static_cast<uint8_t>(kopf);
    return &a;
  }
  if (p.playermode == 17) return &sim_AussehenSpion[ch_rnd(3)];
  const sim_AussehenTabelle& ausbildung = frau ? sim_AusbildungFrau : sim_AusbildungMann;
  if (p.beruf) return Find(frau ? sim_BerufFrau : sim_BerufMann, p.beruf);
  if (p.ausbildung) return Find(ausbildung, p.ausbildung);
  return &ausbildung.rows[0];
}

// The program has no head-name table of the models' head textures, so a
// person with a character keeps the head of its appearance record as well.
void sim_SetChrKopf(Spieler* p) {
  if (!p || !Used(*p)) return;
  const gm_Aussehen* a = sim_GetSpielerAussehen(p->slot);
  const int n = a ? HeadCount(*a) : 0;
  if (n == 0) return;
  // The id picks the head, so a person gets the same one from the same record each time: id 10
  // with four heads takes 10 % 4 = entry 2. The unsigned casts keep the index in range for a
  // negative id.
  p->portrait = gm_CharacterIconBase + a->heads[static_cast<uint32_t>(p->id) % static_cast<uint32_t>(n)];
}

#ifndef ZARNE_HOST

void sim_SelectChrTextur(Spieler* p) {
  ch_t* c = p ? ch_FromHandle(p->character) : nullptr;
  if (!c || !c->object || !c->object->cur_inst || !c->object->cur_inst->stock) return;
  tp_meshinstance* mi = c->object->cur_inst;
  const int sets = mi->stock->texset_count;
  int variant = 0;
  // The shared default set has one variant: the stored one stays.
  if (sets > 1) {
    // At most the first four sets are used. Id 7 takes set 7 & 3 = 3 out of six, but 7 % 3 = 1 out
    // of three.
    variant = sets > 4 ? (p->id & 3) : p->id % sets;
    c->texture_set = static_cast<uint8_t>(variant);
  }
  // The choice is stored above in any case, but it is applied to the mesh only in the universe
  // that is current now.
  if (c->universe == d3_Universe) SelectTextureSet(c->object, mi, variant, 1);
}

gm_handle sim_CreateChrFigur(Spieler* p, int universe, const gm_Vec3* pos, const gm_Vec3* angles,
                             gm_handle scene_obj, const char* dummy) {
  if (!p || !Used(*p) || universe < 0 || universe >= D3_MAX_UNIVERSES) return 0;
  const gm_Aussehen* a = sim_GetSpielerAussehen(p->slot);
  if (!a) return 0;
  tp_vec at = pos ? tp_vec{pos->x, pos->y, pos->z} : tp_vec{0.0f, 0.0f, 0.0f};
  if (dummy && dummy[0]) {
    tp_d3object* scene = d3_HandleObject(scene_obj);
    // Without a matching dummy the character stays at pos, or at the origin if none was given.
    if (tp_d3object* d = d3_FindObjectNoCase(scene, -1, nullptr, dummy)) d3_ObjectPointToWorld(d, &d->pos, &at);
  }
  ch_t* c = ch_CreateWithMesh(a->model, &at);
  if (!c) return 0;
  if (c->universe != &d3_Universes[universe]) ch_MoveCharacter2Universe(c, &d3_Universes[universe]);
  std::snprintf(c->object->name, sizeof c->object->name, "sp_%i", p->id);
  c->object->scene_value = p->slot;
  c->object->reserved = 0x3000000u + p->slot;
  if (angles) {
    const tp_vec w{angles->x, angles->y, angles->z};
    d3_SetObjectAngle(c->object, &w);
  }
  // The handle has to be stored before the next call, because sim_SelectChrTextur finds the
  // character through it.
  p->character = ch_Handle(c);
  sim_SelectChrTextur(p);
  sim_SetChrKopf(p);
  return p->character;
}

gm_handle sim_CreateSpielerFigur(int32_t person_id, int32_t geb_id, int32_t objekt_id) {
  Spieler* p = gm_GetSpielerByID(person_id);
  GebaeudeINST* g = gm_GetGebaeudeByID(geb_id);
  ObjekteINST* o = gm_GetObjektByID(objekt_id);
  if (!p || !g || !o) return 0;
  int universe = gm_Svc.init_GetObjektUniverse ? gm_Svc.init_GetObjektUniverse(o) : 0;
  if (universe < 0) universe = 0;
  const gm_handle scene = universe == 0 ? g->d3obj : 0;
  tp_d3object* s = d3_HandleObject(scene);
  // The door dummy is used only when there is a scene object that lacks the entrance dummy.
  // Outside universe 0 the scene handle is 0 and the entrance name is passed.
  const char* dummy = s && !d3_FindObjectNoCase(s, -1, nullptr, "dummy_EINGANG") ? "dummy_TUER" : "dummy_EINGANG";
  const gm_handle h = sim_CreateChrFigur(p, universe, nullptr, nullptr, scene, dummy);
  if (ch_t* c = ch_FromHandle(h)) {
    c->building_id = g->id;
    c->room_id = o->id;
    ch_PlayAnimation(c, "bewegung/gehen", 0);
  }
  return h;
}

#else

// The host has no characters.
void sim_SelectChrTextur(Spieler*) {}
gm_handle sim_CreateChrFigur(Spieler*, int, const gm_Vec3*, const gm_Vec3*, gm_handle, const char*) { return 0; }
gm_handle sim_CreateSpielerFigur(int32_t, int32_t, int32_t) { return 0; }

#endif

// ---- residences and workplaces ---------------------------------------------------------

int sim_SetWohnsitz(Spieler* p, GebaeudeINST* g) {
  if (!p || !Used(*p) || !g || !g->prot) return 0;
  // This test comes before the old home is left, so a refused move changes nothing. A move within
  // the same building takes one off and adds one, which leaves its count as it was.
  if (g->kind_block[0] >= Wohnplaetze(g)) return 0;
  if (GebaeudeINST* alt = gm_Geb(p->wohnsitz))
    if (alt->prot && alt->kind_block[0] > 0) --alt->kind_block[0];
  p->wohnsitz = gm_GebHandle(g);
  ++g->kind_block[0];
  return 1;
}

ObjekteINST* sim_GetArbeitsplatzObjekt(GebaeudeINST* g) {
  if (!g || !g->prot) return nullptr;
  ObjekteINST* o = gm_FindObjektTief(g->inhalt, sim_GebKind(g->prot) == 2 ? 19 : 18);
  return o ? o : gm_FindObjektTief(g->inhalt, 288);
}

GebaeudeINST* sim_FindArbeitsplatz(Spieler* p, int32_t* geb_id, int32_t* objekt_id) {
  if (!p || !Used(*p)) return nullptr;
  // The person's own home comes first if it holds a workplace object. Otherwise a building is
  // taken from the table and the object id is -1. When nothing is found, both outputs stay
  // untouched.
  if (GebaeudeINST* w = gm_Geb(p->wohnsitz); w && w->prot) {
    if (const ObjekteINST* o = sim_GetArbeitsplatzObjekt(w)) {
      if (geb_id) *geb_id = w->id;
      if (objekt_id) *objekt_id = o->id;
      return w;
    }
  }
  for (int i = 0; i < kGebSlots; ++i) {
    const int s = (g_arbeit_cursor + i) % kGebSlots;
    GebaeudeINST* g = GebAt(s);
    const int k = g ? sim_GebKind(g->prot) : 0;
    if (k != 3 && k != 15 && k != 22) continue;
    // The next search starts behind this hit, which spreads persons over the buildings: after a
    // hit in slot 40 it begins at 41, and after the last slot at 0.
    g_arbeit_cursor = (s + 1) % kGebSlots;
    if (geb_id) *geb_id = g->id;
    if (objekt_id) *objekt_id = -1;
    return g;
  }
  return nullptr;
}

GebaeudeINST* sim_FindWohnsitz(int kind, GebaeudeINST* ref) {
  gm_Vec3 ref_pos{};
  const bool near = ref && Position(ref, &ref_pos);
  GebaeudeINST* best = nullptr;
  float best_value = 0.0f;
  for (int s = 0; s < kGebSlots; ++s) {
    GebaeudeINST* g = GebAt(s);
    if (!g || sim_GebKind(g->prot) != kind) continue;
    const int plaetze = Wohnplaetze(g);
    // Skipping full buildings also keeps plaetze above 0, which the division below needs.
    if (g->kind_block[0] >= plaetze) continue;
    float value;
    gm_Vec3 pos{};
    if (near) {
      if (!Position(g, &pos)) continue;
      const float dx = pos.x - ref_pos.x, dy = pos.y - ref_pos.y, dz = pos.z - ref_pos.z;
      // The squared distance is enough, as the values are only compared with each other.
      value = dx * dx + dy * dy + dz * dz;
    } else {
      // Without a usable reference position the emptiest building wins: 3 of 10 places (0.3) beats
      // 3 of 4 (0.75). On a tie the lower slot stays.
      value = static_cast<float>(g->kind_block[0]) / static_cast<float>(plaetze);
    }
    if (!best || value < best_value) best = g, best_value = value;
  }
  if (best) return best;
  // When no building of the wanted kind has room, one of the first 16 of kind 22 is drawn. Their
  // free places are not looked at here, so sim_SetWohnsitz can still refuse the one returned.
  GebaeudeINST* gasthaus[16];
  int n = 0;
  for (int s = 0; s < kGebSlots && n < 16; ++s)
    if (GebaeudeINST* g = GebAt(s); g && sim_GebKind(g->prot) == 22) gasthaus[n++] = g;
  return n ? gasthaus[ch_rnd(static_cast<uint32_t>(n))] : nullptr;
}

Spieler* sim_FindArbeiter(GebaeudeINST* g, int ausbildung, int beruf) {
  bool nur_maenner;
  if (ausbildung) {
    nur_maenner = (ausbildung >= 1 && ausbildung <= 4) || (ausbildung >= 7 && ausbildung <= 12) ||
                  (ausbildung >= 15 && ausbildung <= 24);
  } else {
    nur_maenner = (beruf >= 1 && beruf <= 6) || (beruf >= 40 && beruf <= 45) || (beruf >= 52 && beruf <= 57);
  }
  const int besitzer = g && g->prot && g->possessor < GM_MAX_SPIELER ? g->possessor : -1;
  for (Spieler& p : gm_Spieler) {
    if (!Used(p) || p.playermode > 1 || (p.flags2 & 0x2000) || gm_Geb(p.arbeitsplatz)) continue;
    if (p.beruf != beruf) continue;
    if (ausbildung) {
      if (p.ausbildung != 0 && p.ausbildung != ausbildung) continue;
      if (static_cast<float>(p.alter) < p.gesundheit_alter) continue;
    }
    if (nur_maenner && p.geschlecht != 0) continue;
    // A person whose favour with the owner is -30 or lower is passed over. Without a building or a
    // valid owner the test falls away.
    if (besitzer >= 0 && gm_GetGunst(besitzer, p.slot) <= -30) continue;
    // The mark reserves the person at once: the filter above skips marked persons, so a second
    // call before the workplace is set finds somebody else.
    p.flags2 |= 0x2000;
    return &p;
  }
  return nullptr;
}

// ---- state -----------------------------------------------------------------------------

void sim_ResetFigurState(void) {
  g_arbeit_cursor = 0;
  g_cache_next = 0;
}

// The cursor is machine-local and no savegame holds it: a new town and a
// load start it again, so every machine searches from the same slot.
void sim_ResetPersonen(void) {
  sim_ResetFigurState();
  sim_ResetSteuern();
}

void sim_InstallServices(void) {
  gm_Svc.sim_ChangeHealth = sim_ChangeHealth;
  gm_Svc.sim_GetAussehen = sim_GetAussehen;
  gm_Svc.sim_GetHealthRatio = sim_GetHealthRatio;
  gm_Svc.sim_SetChrKopf = sim_SetChrKopf;
  gm_Svc.sim_ResetPersonen = sim_ResetPersonen;
  gm_Svc.gs_GetGesetz = sim_GetGesetz;
  gm_Svc.gs_ApplyGesetz = sim_ApplyGesetz;
  gm_Svc.sim_GetStadtWert = sim_GetStadtWert;
  cm_TickStep.sim_UpdateEinwohner = sim_UpdateEinwohner;
  cm_TickStep.sim_CalcKapazitaeten = sim_CalcKapazitaeten;
  cm_WarenHk.sim_SetStadtStatistik = sim_SetStadtStatistik;
  sim_ResetPersonen();
}
