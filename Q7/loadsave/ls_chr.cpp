// The savegame's characters section over the characters: the persons' and
// the carts' characters written field by field with the action pool, and
// after a load made anew in their slots, universes and queues. The section
// is this machine's: slots, positions and pool indexes differ between the
// machines of a network game.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "anm.h"
#include "ch.h"
#include "ch_save.h"
#include "d3.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"
#include "ls_intern.h"

namespace {

constexpr int kCartKind = 29;
constexpr int kPseudoRoom = 253;

std::vector<std::string> g_notes;

void NoteLine(const char* text) {
  g_notes.emplace_back(text);
  err_Log(__FILE__, __LINE__, text, 1);
}

bool IsCart(const ObjekteINST& o) { return o.prot && lpObjektePROT[o.prot].kind == kCartKind; }

// ---- writing -----------------------------------------------------------------------------

int Save(t_vfs_file* f) {
  std::vector<uint8_t> saved(CH_MAX_CHARACTERS, 0);
  std::vector<uint8_t> lists[2];
  int32_t counts[2] = {0, 0};
  // A character goes out once, with the first owner that names it and that
  // the file keeps: the reader refuses a slot used twice.
  auto add = [&](int k, gm_handle h, int32_t owner_id) {
    ch_t* c = ch_FromHandle(static_cast<uint32_t>(h));
    if (!c || saved[static_cast<size_t>(c->slot)]) return;
    saved[static_cast<size_t>(c->slot)] = 1;
    const size_t at = lists[k].size();
    lists[k].resize(at + CH_SAVE_RECORD);
    ch_WriteRecord(c, owner_id, lists[k].data() + at);
    ++counts[k];
  };
  for (const Spieler& p : gm_Spieler)
    if (ls_PersonSaved(p)) add(0, p.character, p.id);
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i) {
    const ObjekteINST& o = lpObjekteINST[i];
    if (IsCart(o) && o.id > 0) add(1, o.character, o.id);
  }
  std::vector<uint8_t> pool(static_cast<size_t>(CH_POOL_SIZE) * CH_SAVE_ACTION);
  ch_WriteActionPool(pool.data(), saved.data());
  for (int k = 0; k < 2; ++k)
    if (!ls_W32(f, counts[k]) || (!lists[k].empty() && !ls_Write(lists[k].data(), 1, lists[k].size(), f))) return 0;
  return ls_Write(pool.data(), 1, pool.size(), f);
}

// ---- the rebuild -----------------------------------------------------------------------------

// The universe of a saved place: the room's own, or for the building itself
// or its pseudo-room the building's; -1 when none is known.
int UniverseOf(int32_t building_id, int32_t room_id) {
  GebaeudeINST* g = building_id != CH_ID_NONE ? gm_GetGebaeudeByID(building_id) : nullptr;
  if (!g) return -1;
  ObjekteINST* o = room_id > 0 && room_id != building_id ? gm_GetObjektByID(room_id) : nullptr;
  if (o && gm_GetObjektGebaeude(o) != g) o = nullptr;
  int u = -1;
  if (o && o->prot != kPseudoRoom) {
    if (gm_Svc.init_GetObjektUniverse) u = gm_Svc.init_GetObjektUniverse(o);
  } else if (gm_Svc.init_GetGebaeudeUniverse) {
    u = gm_Svc.init_GetGebaeudeUniverse(g);
  }
  return u >= 0 && u < D3_MAX_UNIVERSES ? u : -1;
}

void ForPerson(ch_t* c, Spieler& p) {
  const int slot = static_cast<int>(&p - gm_Spieler);
  std::snprintf(c->object->name, sizeof c->object->name, "sp_%i", p.id);
  // The person in the object: its slot + 1 as the scene value, and kind 3
  // with the slot in the reserved word.
  c->object->scene_value = slot + 1;
  c->object->reserved = 0x3000000u + static_cast<uint32_t>(slot);
  p.character = ch_Handle(c);
  if (gm_Svc.cmb_ShowWaffe) gm_Svc.cmb_ShowWaffe(&p);  // the weapon back in its hand
}

void ForCart(ch_t* c, ObjekteINST& karren) {
  static const char* const kModels[3] = {"ob_KARREN_klein", "ob_KARREN_mittel", "ob_KARREN_GROSS"};
  std::snprintf(c->object->name, sizeof c->object->name, "sp_%i", karren.id);
  karren.character = ch_Handle(c);
  if (karren.prot < 308 || karren.prot > 310) return;
  const tp_vec zero{0, 0, 0};
  tp_d3object* m = d3_CreateObject(nullptr, &c->object->pos, &zero, kModels[karren.prot - 308]);
  if (!m) return;
  // As at the cart's creation: not saved with the scene, group 1.
  m->flags_c = static_cast<uint8_t>((m->flags_c | 1u) & ~2u);
  m->flags_a &= static_cast<uint8_t>(~D3FA_SAVED);
  m->group_mask = 1;
  const Spieler* owner = gm_GetObjektBesitzer(&karren);
  const int set = owner && owner->playermode >= 5 && owner->playermode <= 7 ? (owner->farbe & 0xFF) - 61 : 0;
  if (set > 0 && m->draw) SelectTextureSet(m, &m->draw->inst[0], set, 1);
  ch_AttachTransport(c, m);
  if (gm_Svc.init_AttachSceneObject) gm_Svc.init_AttachSceneObject(d3_ObjectHandle(m), &karren, 1);
}

// Every character goes, the town's animals with them: their slots are
// emptied too, so none is left pointing at a figure that is gone (new
// animals come as they spawn).
void DeleteCharacters() {
  ch_DeleteAll();
  if (anm_Table()) anm_Open();
}

void Rebuild(const uint8_t* persons, int person_count, const uint8_t* carts, int cart_count, const uint8_t* pool,
             int n) {
  g_notes.clear();
  DeleteCharacters();
  for (Spieler& p : gm_Spieler) p.character = 0;
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
    if (IsCart(lpObjekteINST[i])) lpObjekteINST[i].character = 0;
  const int before = d3_CurrentUniverse;
  const uint8_t* lists[2] = {persons, carts};
  const int counts[2] = {person_count, cart_count};
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < counts[k]; ++i) {
      ch_SavedCharacter s;
      ch_ReadRecord(lists[k] + static_cast<size_t>(i) * CH_SAVE_RECORD, CH_SAVE_RECORD, &s);
      // What passed the check but names no owner of its kind is not made:
      // its actions are dropped with the loader's note.
      Spieler* p = k == 0 ? gm_GetSpielerByID(s.owner_id) : nullptr;
      ObjekteINST* o = k == 1 ? gm_GetObjektByID(s.owner_id) : nullptr;
      if (o && !IsCart(*o)) o = nullptr;
      if (!p && !o) continue;
      const int u = UniverseOf(s.building_id, s.room_id);
      d3_SelectUniverse(u >= 0 ? u : 0, 1);
      ch_t* c = ch_RestoreCharacter(s);
      if (!c) continue;
      if (p)
        ForPerson(c, *p);
      else
        ForCart(c, *o);
      if (s.hidden) ch_SetVisible(c, 0);
    }
  }
  d3_SelectUniverse(before, 1);
  ch_ReadActionPool(pool, n, NoteLine, UniverseOf);
}

}  // namespace

int ls_CharacterNoteCount(void) { return static_cast<int>(g_notes.size()); }
const char* ls_CharacterNote(int i) {
  return i >= 0 && i < ls_CharacterNoteCount() ? g_notes[static_cast<size_t>(i)].c_str() : "";
}

void ls_InstallCharacters(void) {
  ls_Chr.Reset = DeleteCharacters;
  ls_Chr.Save = Save;
  ls_Chr.Rebuild = Rebuild;
}
