// Combat records from a peer: arbitrary 276-byte records of type 3 through
// the start check and the main function's cleaning of the lists, then the
// cancel conditions and the decision without display, over a small model
// with a few persons, buildings and a cart. Nothing may crash, and the
// cleaned lists may name only persons and carts that exist.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cm.h"
#include "cmb_intern.h"
#include "cut_intern.h"
#include "fuzz_support.h"
#include "gm.h"
#include "gm_services.h"
#include "main_state.h"
#include "nt.h"

namespace {

enum : int32_t { kOff = 8001, kDef = 8002, kF1 = 8003, kF2 = 8004 };

void WriteEmpty(const char* name, size_t size) {
  std::vector<uint8_t> zero(size, 0);
  fz_WriteFile(name, zero);
}

void Person(int slot, int kind, int32_t id) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = (uint16_t)slot;
  p.playermode = (uint8_t)kind;
  p.id = id;
  p.vitalitaet = 100;
  p.alter = 30;
  p.gesundheit_max = 80.0f;
  p.gesundheit = 80.0f;
  for (int32_t& v : p.verwandte) v = -1;
  p.v524 = -1;
}

struct Model {
  int32_t base = -1, raided = -1, cart = -1;
};

Model Open() {
  Model m;
  WriteEmpty("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
  WriteEmpty("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
  if (gm_Open("./") != 0) return m;
  lpGebaeudePROT[1].kind = 19;
  lpGebaeudePROT[2].kind = 16;
  lpObjektePROT[308].kind = 5;
  lpObjektePROT[100].kind = 1;
  if (GebaeudeINST* g = gm_AllocGebaeude(1, 1)) m.base = g->id;
  if (GebaeudeINST* g = gm_AllocGebaeude(2, 2)) m.raided = g->id;
  if (ObjekteINST* c = gm_AllocObjekt(m.base, 308, 1)) {
    m.cart = c->id;
    if (ObjekteINST* load = gm_FindObjektTief(c->first_child, 477)) gm_AllocObjekt(load->id, 100, 3);
  }
  return m;
}

// Ids the model knows, often, else the input's raw value.
int32_t Pick(uint8_t sel, int32_t raw, const Model& m) {
  switch (sel % 8) {
    case 0: return kOff;
    case 1: return kDef;
    case 2: return kF1;
    case 3: return kF2;
    case 4: return -1;
    case 5: return (sel & 8) ? m.base : m.raided;
    case 6: return m.cart;
    default: return raw;
  }
}

void Check(const uint8_t* rec) {
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < CMB_SIDE; ++i) {
      const int32_t id = cut_Get32(rec, (side ? CMB_REC_OFF : CMB_REC_DEF) + 4 * i);
      if (id != -1 && !gm_GetSpielerByID(id)) __builtin_trap();
    }
  for (int i = 0; i < CMB_CARTS; ++i) {
    const int32_t id = cut_Get32(rec, CMB_REC_CARTS + 4 * i);
    const ObjekteINST* o = id == -1 ? nullptr : gm_GetObjektByID(id);
    if (id != -1 && (!o || o->prot < 308 || o->prot > 310)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start();
  static const Model m = [] {
    Model r = Open();
    return r;
  }();
  if (m.base == -1) return 0;
  nt_Socket = -1;
  nt_ConnectionLost = 0;
  gm_Svc = gm_Services{};
  Person(1, 6, kOff);
  Person(2, 5, kDef);
  Person(3, 0, kF1);
  Person(4, 11, kF2);
  gm_LocalPlayerSlot = 1;
  main_GameMode = GMODE_ALONE;
  cm_Open();
  static const bool init = [] {
    cut_Init();
    cmb_Init();
    return true;
  }();
  (void)init;
  gm_Svc.sim_ChangeHealth = [](int, float) { return 0.0f; };
  gm_Svc.he_AllocHandlung = [](const uint8_t*) -> gm_handle { return 1; };

  // The record: the raw bytes, with the type set and, from a selector byte
  // per field, ids the model knows in the fields the combat reads.
  uint8_t rec[CUT_BYTES] = {};
  if (size) std::memcpy(rec, data, size < sizeof rec ? size : sizeof rec);
  rec[CUT_TYPE] = CMB_TYPE;
  if (rec[CUT_COUNT] > CUT_PARTICIPANTS) rec[CUT_COUNT] = 2;
  const uint8_t* sel = size > CUT_BYTES ? data + CUT_BYTES : nullptr;
  size_t left = size > CUT_BYTES ? size - CUT_BYTES : 0;
  const int fields[] = {CMB_REC_MASTER, CMB_REC_DEFENSE, CMB_REC_OFFENSE_LEADER, CMB_REC_DEFENSE_LEADER,
                        CMB_REC_BASE, CMB_REC_CARTS, CMB_REC_CARTS + 4, CMB_REC_CARTS + 8,
                        CMB_REC_OFF, CMB_REC_OFF + 4, CMB_REC_DEF, CMB_REC_DEF + 4};
  for (int off : fields) {
    if (!left) break;
    cut_Set32(rec, off, Pick(*sel, cut_Get32(rec, off), m));
    ++sel;
    --left;
  }

  cmb_StartCheck(rec);
  int missing = 0;
  cmb_BereinigeListen(rec, &missing);
  Check(rec);
  // The cancel conditions and the decision without display, alone.
  cut_Run = cut_RunState{};
  cut_Run.invisible = 1;
  cut_Run.rec = rec;
  cmb_MainKampf(rec);
  Check(rec);
  if (cmb_RunningId() != -1) __builtin_trap();
  cut_Run = cut_RunState{};
  main_GameMode = 0;
  return 0;
}
