// The combat commands from a peer: order entries (80, 81), hits (82) and
// combat actions (85) with arbitrary payloads, executed with a combat
// running headless (the animations reach their events at once), followed by
// frames of the effects whose requests are executed too. Nothing may crash,
// a fighter's life state stays a known one and the effect slots their size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cm.h"
#include "cm_intern.h"
#include "cmb_intern.h"
#include "cut.h"
#include "cut_intern.h"
#include "d3sm.h"
#include "fuzz_support.h"
#include "gm.h"
#include "gm_services.h"
#include "main_state.h"
#include "nt.h"
#include "tb.h"

namespace {

// Turns the input bytes into one headless fight and a run of peer commands against it. A single
// Reader feeds everything in order: first health, weapon and position per fighter, then up to 128
// commands whose shape byte decides, bit by bit, between plausible and raw field values. Commands
// go straight to their executor in cm_CommandTable; afterwards the clock advances, the effects
// update and cm_CommandPass runs. The globals for persons, fighters, combat and services are
// rebuilt at the start and mostly cleared at the end, so one input does not colour the next.
enum : int32_t { kOff = 7001, kDef = 7002, kFirst = 7100 };
enum : int { kFighters = 8 };
const uint8_t kTypes[] = {cmdt_KAMPF_SET_FIGHTER, cmdt_KAMPF_UPDATE_FIGHTER, cmdt_KAMPF_HIT, cmdt_KAMPF_AKTION};

struct Reader {
  const uint8_t* p;
  size_t left;
  // Yields 0 once the input is used up, so a command cut off midway is completed with zeros.
  uint8_t Byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  // Little-endian: bytes 01 02 00 00 give 513. The sum is unsigned because shifting a high byte
  // into the sign bit of an int would be unsafe.
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (uint32_t)Byte() << (8 * i);
    return (int32_t)v;
  }
  // Reinterprets the bits instead of converting the number, so NaN, infinities and huge values
  // reach the executors.
  float Float() {
    const int32_t i = Int();
    float f;
    std::memcpy(&f, &i, 4);
    return f;
  }
};

void WriteEmpty(const char* name, size_t size) {
  std::vector<uint8_t> zero(size, 0);
  fz_WriteFile(name, zero);
}

Spieler* Person(int slot, int kind, int32_t id) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = (uint16_t)slot;
  p.playermode = (uint8_t)kind;
  p.id = id;
  for (int32_t& v : p.verwandte) v = -1;
  p.v524 = -1;
  return &p;
}

// Runs parallel to cmb_Kaempfer: a fighter's index there is its row here.
float g_pos[CMB_KAEMPFER][3];

// A person id from the input: mostly a fighter or a leader, else any.
int32_t Id(Reader& in) {
  // 13 gives 7100 + 5 = 7105, 161 gives kOff and 162 kDef; from 200 up, four more bytes form a raw
  // id.
  const uint8_t k = in.Byte();
  if (k < 160) return kFirst + k % kFighters;
  if (k < 200) return k & 1 ? kOff : kDef;
  return in.Int();
}

bool KnownState(uint8_t s) { return s == 0 || s == 2 || s == 3 || s == 4 || s == CMB_LEBT; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start();
  // Runs once per process; later inputs reuse the open model, and a failed open makes them all
  // return early.
  static const bool open = [] {
    WriteEmpty("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    WriteEmpty("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    return gm_Open("./") == 0;
  }();
  if (!open) return 0;
  nt_Socket = -1;
  nt_ConnectionLost = 0;
  gm_Svc = gm_Services{};
  Spieler* off = Person(1, 6, kOff);
  Spieler* def = Person(2, 2, kDef);
  gm_LocalPlayerSlot = 1;
  cm_Open();
  cut_ResetGameState();
  cut_InstallServices();
  Reader in{data, size};

  // The running combat: the two leaders, the master this machine's.
  uint8_t rec[CUT_BYTES] = {};
  rec[CUT_TYPE] = CMB_TYPE;
  rec[CUT_COUNT] = 2;
  // Must precede the two leaders, since it overwrites all participant places.
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, -1);
  cut_Set32(rec, CUT_PERSONS, kOff);
  cut_Set32(rec, CUT_PERSONS + 4, kDef);
  cut_Set32(rec, CUT_MASTER, kOff);
  uint8_t* running = cut_AllocCutscene(rec);
  cut_SetCounter(cut_GetCounter() + 1);
  if (!running) __builtin_trap();
  // Taken from the allocated record, not from rec; well-formed commands name this id.
  const int32_t id = cut_Get32(running, CUT_ID);
  cut_Run.rec = running;
  cut_ResetCutInfo(running);
  off->v524 = def->v524 = id;

  // Static because cmb_Z keeps a pointer to it.
  static tp_supermap grid;
  grid = tp_supermap{};
  grid.cell_x = grid.cell_z = 10.0f;
  grid.n = 32;
  cmb_Z = cmb_Zustand{};
  cmb_Z.rec = running;
  cmb_Z.offense = off;
  cmb_Z.defense = def;
  cmb_Z.grid = &grid;
  for (cmb_KaempferRec& k : cmb_Kaempfer) {
    k = cmb_KaempferRec{};
    // Marks the entry unused; those past the first eight stay so, and the lookup below skips them.
    k.p.slot = GM_FREE_SLOT;
  }
  static const int kWeapons[] = {0, CMB_DOLCH, CMB_GIFTDOLCH, CMB_TARNDOLCH, CMB_BOMBE, CMB_TOPF, CMB_PISTOLE};
  for (int i = 0; i < kFighters; ++i) {
    Spieler* live = Person(10 + i, 2, kFirst + i);
    live->gesundheit = 20.0f + (float)(in.Byte() % 100);
    live->vitalitaet = CMB_LEBT;
    live->talente[3] = in.Byte();
    // Index 0 means unarmed and reads no quantity byte, which shifts the meaning of the bytes
    // after it.
    if (const int w = kWeapons[in.Byte() % 7]) gm_AllocObjekt(live->id, w, in.Byte() % 4);
    // A copy by value: the person's fields must be set before this, and the final check reads the
    // copy.
    cmb_Kaempfer[i].p = *live;
    cmb_Kaempfer[i].leader = i % 2 ? def : off;
    for (float& v : g_pos[i]) v = (float)(in.Byte() % 64) * 5.0f;
  }
  cmb_InstallKaempfer();
  cmb_InstallAktionen();
  // Set after the install calls, so that they cannot replace it.
  gm_Svc.cmb_GetKaempfer = [](int32_t person) -> Spieler* {
    for (cmb_KaempferRec& k : cmb_Kaempfer)
      if (k.p.slot != GM_FREE_SLOT && k.p.id == person) return &k.p;
    return nullptr;
  };
  if (!gm_Svc.cmb_FindOrAddKaempfer) gm_Svc.cmb_FindOrAddKaempfer = cmb_FindOrAddKaempfer;
  const cmb_AktionStage saved = cmb_AktStg;
  cmb_AktStg = cmb_AktionStage{};
  // The pointer difference is the row in g_pos, so f must point into cmb_Kaempfer.
  cmb_AktStg.position = [](const cmb_KaempferRec* f, float out[3]) {
    std::memcpy(out, g_pos[f - cmb_Kaempfer], sizeof g_pos[0]);
    return 1;
  };
  cmb_AktStg.action = [](const cmb_KaempferRec*) { return -1; };
  // Calls the event function at once rather than storing it, so its effect falls within the same
  // step.
  cmb_AktStg.queue = [](cmb_KaempferRec*, int, const char*, float, int, void (*fn)(const int32_t*), const int32_t* d) {
    fn(d);
    return 1;
  };
  tb_Ticks = 0;
  cmb_ResetEffekte();

  for (int step = 0; in.left && step < 128; ++step) {
    cm_Command c;
    std::memset(&c, 0, sizeof c);
    c.Type = kTypes[in.Byte() % sizeof kTypes];
    c.RequIndex = -1;
    const uint8_t shape = in.Byte();
    if (c.Type == cmdt_KAMPF_HIT) {
      cm_Set32(&c, 16, Id(in));
      cm_Set32(&c, 20, (shape & 1) ? (int32_t)(in.Byte() % 64) - 8 : in.Int());
      cm_Set32(&c, 24, (shape & 2) ? (int32_t)(in.Byte() % 6) : in.Int());
    } else if (c.Type == cmdt_KAMPF_AKTION) {
      cm_Set32(&c, 16, (shape & 1) ? id : in.Int());
      cm_Set8(&c, 20, (shape & 2) ? (uint8_t)(1 + in.Byte() % 7) : in.Byte());
      for (int i = 0; i < 3; ++i) {
        cm_SetF(&c, 21 + 4 * i, (shape & 4) ? (float)(in.Byte() * 2) : in.Float());
        cm_SetF(&c, 37 + 4 * i, (shape & 4) ? (float)(in.Byte() % 7) : in.Float());
      }
      cm_Set32(&c, 49, (shape & 8) ? -(int32_t)(in.Byte() % 40) : in.Int());
      cm_Set32(&c, 53, Id(in));
      // Data starts 16 bytes into the command, so Data[37] is the offset 53 that cm_Set32 uses;
      // both forms address the same embedded record.
      c.Data[37 + 4] = in.Byte() % 10;
      cm_Set32(&c, 53 + 16, (shape & 16) ? Id(in) : in.Int());
      cm_Set32(&c, 53 + 32, in.Byte() & 1);
      cm_Set32(&c, 53 + 36, in.Byte() % 50);
      c.Data[37 + 29] = in.Byte() & 1;
      cm_Set32(&c, 93, (shape & 32) ? -(int32_t)(in.Byte() % 40) : in.Int());
    } else {
      cm_Set32(&c, 16, (shape & 1) ? (in.Byte() & 1 ? kOff : kDef) : Id(in));
      cm_Set32(&c, 20, Id(in));
      c.Data[4 + 4] = (shape & 2) ? in.Byte() % 9 : in.Byte();
      cm_Set32(&c, 64, (shape & 4) ? id : in.Int());
    }
    // Up to 23 scattered bytes overwrite fields set above, but spare the record's first eight. A
    // position byte of 40 folds to 4 and lands at record offset 12. For hits the position bytes
    // are read and nothing is written.
    const int raw = in.Byte() % 24;
    for (int i = 0; i < raw; ++i) {
      const int at = in.Byte() % 48;
      if (c.Type == cmdt_KAMPF_AKTION)
        c.Data[37 + 8 + at % 36] = in.Byte();
      else if (c.Type != cmdt_KAMPF_HIT)
        c.Data[4 + 8 + at % 36] = in.Byte();
    }
    cm_RecvDataLength = 0;
    cm_StatusEntry status{2, 0, -1, 0};
    // Bypasses queue and checks, so the executor itself must cope with the payload; without shape
    // bit 64 it also gets a null status.
    cm_CommandTable[c.Type].ex(&c, (shape & 64) ? &status : nullptr);

    // Frames of the effects; the master's requests are carried out.
    tb_Ticks += 1 + in.Byte() % 64;
    cmb_UpdateKaempfer();
    cmb_UpdateBomben();
    cmb_UpdateToepfe();
    cm_CommandPass();

    for (int i = 0; i < kFighters; ++i)
      if (!KnownState(cmb_Kaempfer[i].p.vitalitaet)) __builtin_trap();
    if (cmb_CountSchaden() > 16 || cmb_CountBomben() > 32 || cmb_CountToepfe() > 32) __builtin_trap();
    // The id must survive, as cmb_Z and cut_Run still point at this record.
    if (cut_Get32(running, CUT_ID) != id) __builtin_trap();
  }
  cmb_ResetEffekte();
  // Restores the real stage functions before the pointers into the cutscene record are dropped and
  // its queue is reset.
  cmb_AktStg = saved;
  cmb_Z = cmb_Zustand{};
  cut_Run = cut_RunState{};
  cut_ResetGameState();
  gm_Svc = gm_Services{};
  return 0;
}
