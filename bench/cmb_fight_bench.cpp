// Combat: the master's combat frame with 16 fighters a side fighting (the
// computer side's decisions, the orders' processing, bombs, hits and damage
// numbers, the requests executed alone) against the same frame with the same
// fighters standing. Both run interleaved over several repetitions in one
// run, each from the same start; prints the medians and their ratio (goal:
// at most 1.5x).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_timing.h"
#include "ch.h"
#include "ch_intern.h"
#include "ch_models.h"
#include "ch_rnd.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "cut_intern.h"
#include "cut_rnd.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "d3sm.h"
#include "d8_vesa.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"
#include "m_alloc.h"
#include "main_state.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "tb.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

// kSide counts the cells along one edge of the walk grid, not the fighters: 64 cells of 20 units
// make a field of 1280 by 1280. With 320 frames and a bomb every 40, a fighting run tries to lay 8
// bombs, at frames 0, 40 and so on up to 280.
constexpr int kSide = 64, kFrames = 320, kReps = 7, kBombEvery = 40;
constexpr int kTicks = 4;  // a frame of bench_MsPerFrame
constexpr float kCell = 20.0f;
constexpr int32_t kOffId = 8001, kDefId = 8002, kFirstId = 8100;
constexpr int kOffSlot = 1, kDefSlot = 2, kFirstSlot = 10, kBombe = 372;

const char* const kAnims[] = {
    "bewegung/gehen", "bewegung/stehen", "kampf/stich", "kampf/streich", "kampf/hieb", "kampf/werfen",
    "kampf/schiessen_pistole", "kampf/schiessen_armbrust", "kampf/schlagen1", "kampf/todumfallen",
    "kampf/arm_greifen", "kampf/bauch_greifen", "kampf/ausweichen_seite", "kampf/stich_abwehr", "kampf/taumeln",
    "kampf/stich_ausweichen", "gestik/jubeln", "spezial/einhaendig_vom_boden_nehmen",
};

void NoExit(void) {}

void WriteEmpty(const fs::path& p, size_t n) {
  std::vector<char> zero(n, 0);
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return;
  std::fwrite(zero.data(), 1, zero.size(), f);
  std::fclose(f);
}

// The record and start places live for the whole program because cmb_Z and cut_Run keep pointers
// to the record, and Reset reads the places again before every run.
uint8_t g_rec[CUT_BYTES];
tp_vec g_start[CMB_KAEMPFER];
int g_fighters = 0;
uint32_t g_last_decision = 0;
int g_hits = 0, g_orders = 0, g_bombs = 0;

tp_vec StartOf(int i) {
  const int side = i / CMB_SIDE, k = i % CMB_SIDE;
  const float x = side ? 44.5f + (k % 4) * 2 : 16.5f + (k % 4) * 2;
  return tp_vec{x * kCell, 0.0f, (20.5f + (k / 4) * 3) * kCell};
}

void Commands() {
  cm_SendCommands();
  cm_ReceiveCommands();
  cm_ExecCommand();
}

// Every repetition starts alike: fighters whole at their places, no orders,
// no bombs, the same draws.
void Reset() {
  // Several command passes come first, so that requests left from the previous run are worked off
  // before the fighters are restored and cannot reach into the new run.
  for (int i = 0; i < 4; ++i) Commands();
  for (int i = 0; i < g_fighters; ++i) {
    cmb_KaempferRec& f = cmb_Kaempfer[i];
    f.p.vitalitaet = CMB_LEBT;
    f.p.gesundheit_mod = 0;
    f.role = CMB_ROLE_ATTACK;
    f.carried = nullptr;
    if (f.ch) {
      ch_ClearQueue(f.ch);
      // Only the hidden bit is cleared; the others, such as the fighter bit from Setup, stay. The
      // cast is needed because the operation is carried out in int.
      f.ch->state = static_cast<uint16_t>(f.ch->state & ~CH_ST_HIDDEN);
      ch_SetPos(f.ch, &g_start[i]);
    }
  }
  // Frees every order slot of both sides, so no order given late in one run is processed in the
  // next. A side without cut info is skipped.
  for (int s = 0; s < 2; ++s)
    if (uint8_t* info = cut_CutInfo(s))
      for (int i = 0; i < CMB_BEFEHLE; ++i) cmb_BefehlFrei(cmb_Befehl(info, i));
  cmb_ResetEffekte();
  cmb_Z.loser = nullptr;
  // The two generators are separate, so each needs its own fixed seed for the runs to draw alike.
  pl_srand(7);
  cut_randseed(7);
  // Dating the last decision 350 ticks back brings the first one forward: it needs a gap above
  // 420, so it falls due after 71 more ticks, about 18 frames at 4 ticks each.
  g_last_decision = tb_Ticks.load() - 350;
  cmb_CollectKaempfer();
}

// Frame is handed over as a plain function without arguments, so the kind of run and the frame
// number reach it through these two globals.
bool g_fighting = false;
int g_frame = 0;

// One frame of the fight loop on the master: the computer sides every 420
// ticks, the orders, the requests, the fighters, bombs, pots and damage
// numbers, the characters, then the 3D frame.
void Frame() {
  const bool fighting = g_fighting;
  const int frame = g_frame++;
  if (fighting) {
    // Both sides decide in the same frame, offense first. The unsigned subtraction also gives the
    // right gap when the tick counter wraps.
    if (tb_Ticks.load() - g_last_decision > 420) {
      cmb_SeiteEntscheiden(cmb_Z.offense);
      cmb_SeiteEntscheiden(cmb_Z.defense);
      g_last_decision = tb_Ticks.load();
    }
    // Bombs laid beside the fighters in turn.
    if (frame % kBombEvery == 0) {
      // Steps through the fighters five at a time. With 32 of them, frames 0, 40 and 80 pick
      // numbers 0, 5 and 10, and frame 280 picks 35 % 32 = 3, so both sides get bombs near them.
      const cmb_KaempferRec& f = cmb_Kaempfer[(frame / kBombEvery * 5) % g_fighters];
      if (const tp_d3object* o = cmb_Objekt(&f)) {
        // 30 units are one and a half cells to the side of the fighter. Only bombs that were
        // really laid are counted, and a fighter without an object gets none.
        const float at[3] = {o->pos.x + 30.0f, o->pos.y, o->pos.z};
        g_bombs += cmb_LegeBombe(at) != 0;
      }
    }
    // Orders are processed after the decisions, so those given in this frame are already seen
    // here, and the requests they lead to go through Commands just below.
    for (int s = 0; s < 2; ++s) cmb_VerarbeiteBefehle(cut_CutInfo(s));
  }
  // From here on both kinds of run make the same calls. The ratio therefore shows the cost of the
  // block above plus the extra work its orders and bombs cause in these updates.
  Commands();
  cmb_UpdateKaempfer();
  cmb_UpdateBomben();
  cmb_UpdateToepfe();
  if (cut_UpdateDamageNumbers) cut_UpdateDamageNumbers();
  ch_CommitOffsets();
  ch_Update();
  ch_ShowOffsets();
  for (int i = 0; i < g_fighters; ++i)
    if (cmb_Kaempfer[i].ch && cmb_Kaempfer[i].ch->object)
      d3_AnimateObject(cmb_Kaempfer[i].ch->object, tb_Ticks.load());
  cmb_CollectKaempfer();
  d3_Frame();
}

// Reset and a frame counter back at 0 give each run the same start, with the bombs due at the same
// frames.
double MsPerFrame(bool fighting) {
  Reset();
  g_fighting = fighting;
  g_frame = 0;
  return bench_MsPerFrame(Frame, kFrames);
}

bool Setup(const fs::path& dir) {
  // strcmp gives 0 on a match, so the walking animation alone gets 1.0f as its last argument and
  // the others get 0.0f. The streams must be on disk before the characters use them.
  for (const char* a : kAnims)
    ch_models::WriteStream(dir / "animations/character/MANN" / (std::string(a) + "_MANN.baf"),
                           ch_models::Frames(ch_models::kFigure, 12, 0.0f, std::strcmp(a, "bewegung/gehen") ? 0.0f : 1.0f));
  WriteEmpty(dir / "A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
  WriteEmpty(dir / "A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
  if (gm_Open((dir.string() + "/").c_str()) != 0) return false;
  // The prototype table comes from a file of zeros, so the bomb has to be given its name by hand,
  // and only after gm_Open has loaded the table.
  std::snprintf(lpObjektePROT[kBombe].name, sizeof lpObjektePROT[kBombe].name, "BOMBE");
  main_GameMode = GMODE_ALONE;
  cm_Open();
  cut_Init();
  cmb_Init();

  // Clears a slot of the global table and fills in a living adult with no relatives. The pointer
  // returned leads into gm_Spieler itself, so it stays good after Setup returns.
  auto person = [](int slot, int32_t id) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.playermode = 2;
    p.id = id;
    for (int32_t& v : p.verwandte) v = -1;
    p.vitalitaet = 100;
    p.alter = 30;
    p.gesundheit = 100.0f;
    p.gesundheit_geburt = 50.0f;
    p.talente[3] = 160;
    return &p;
  };
  Spieler* off = person(kOffSlot, kOffId);
  Spieler* def = person(kDefSlot, kDefId);
  // The local player is the offense leader, whose id is also written as the record's master below.
  // That makes this process the master that decides and requests.
  gm_LocalPlayerSlot = kOffSlot;

  std::memset(g_rec, 0, sizeof g_rec);
  cut_Set32(g_rec, CUT_ID, 1);
  g_rec[CUT_TYPE] = CMB_TYPE;
  cut_Set32(g_rec, CUT_MASTER, kOffId);
  cut_Set32(g_rec, CUT_PLACE, -1);
  // Persons are named by id and -1 stands for nobody, so places must be filled with -1; a zeroed
  // record would name id 0 instead. The buildings and carts below get -1 in the same way.
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(g_rec, CUT_PERSONS + 4 * i, -1);
  g_rec[CUT_COUNT] = 2;
  cut_Set32(g_rec, CMB_REC_OFFENSE_LEADER, kOffId);
  cut_Set32(g_rec, CMB_REC_DEFENSE_LEADER, kDefId);
  g_rec[CMB_REC_FLAGS] = CMBF_RAID;
  cmb_RecSet(g_rec, CMB_REC_DEFENSE, -1);
  for (int i = 0; i < CMB_CARTS; ++i) cmb_RecSet(g_rec, CMB_REC_CARTS + 4 * i, -1);
  cmb_RecSet(g_rec, CMB_REC_BASE, -1);

  tp_supermap* g = d3sm_Create(nullptr, kSide, D3SM_MASK_WALK);
  if (!g) return false;
  g->origin = tp_vec{0, 0, 0};
  g->cell_x = g->cell_z = kCell;
  g->step_h = 1.0f;
  // Cells are stored row by row, so index 130 is x = 2, y = 2 and gets paving. The outermost ring
  // becomes border: index 63, for one, is x = 63, y = 0.
  for (int i = 0; i < kSide * kSide; ++i) {
    g->heights[i] = 0;
    g->cells[i] = tp_supermapcell{};
    const int x = i % kSide, y = i / kSide;
    g->cells[i].klass = (x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1) ? D3SM_BORDER : D3SM_PFLASTER;
  }
  d3_Universe->walkgrid = g;
  d3_Universe->walkgrid_size = kSide;
  ch_SaveGridClasses(g, 0);

  cmb_ResetKaempfer();
  g_fighters = 2 * CMB_SIDE;
  for (int i = 0; i < g_fighters; ++i) {
    // The first half of the fighters is the offense, and its side number in the record is 1, while
    // StartOf calls the same half side 0. Keep the two numberings apart.
    const int offense = i < CMB_SIDE ? 1 : 0;
    Spieler* p = person(kFirstSlot + i, kFirstId + i);
    // A few bomb throwers on each side; the others fight bare-handed.
    if (i % CMB_SIDE < 3) gm_AddObjekt(p->id, kBombe, 10);
    cmb_RecSetFighter(g_rec, offense, i % CMB_SIDE, p->id);
    cmb_KaempferRec& f = cmb_Kaempfer[i];
    f = cmb_KaempferRec{};
    // The fighter holds its own copy of the person, so Reset restores health in this copy and not
    // in gm_Spieler. The copy is taken after the bombs were handed out.
    f.p = *p;
    f.leader = offense ? off : def;
    g_start[i] = StartOf(i);
    f.ch = ch_CreateWithMesh("figur_MANN", &g_start[i]);
    if (!f.ch) return false;
    std::snprintf(f.ch->object->name, sizeof f.ch->object->name, "cmb_%i", p->id);
    f.ch->state |= CH_ST_FIGHTER;
    f.p.character = ch_Handle(f.ch);
  }
  cmb_Z = cmb_Zustand{};
  cmb_Z.rec = g_rec;
  cmb_Z.offense = off;
  cmb_Z.defense = def;
  cmb_Z.master_id = kOffId;
  cmb_Z.grid = g;
  cmb_Z.cell_size = kCell * 1.1f;
  cut_Run.rec = g_rec;
  cut_Run.invisible = 0;
  cut_ResetCutInfo(g_rec);
  return true;
}

}  // namespace

int main() {
  // Without a display SDL is told to render offscreen. The final 0 keeps a driver the user has
  // already chosen.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const fs::path dir = fs::temp_directory_path() / ("cmb_fight_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  m_init(16384);
  err_Open(NoExit, nullptr, nullptr, 0);
  if (!pl_WindowCreate("cmb_fight_bench", 640, 480, 0) || !dd_EnumAdapters(640, 480, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "cmb_fight_bench: no display device\n");
    return 1;
  }
  dd_FreeAdapters();
  const tp_d3openparams p = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
  if (!d3_Open(&p)) {
    std::fprintf(stderr, "cmb_fight_bench: the engine did not open\n");
    return 1;
  }
  d3_CreateCameras();
  // The whole field in view from the south.
  if (tp_d3object* cam = d3_ActiveCamera) {
    const tp_vec pos{700.0f, 700.0f, -250.0f}, angles{-0.6f, 0.0f, 0.0f};
    d3_SetObjectPos(cam, &pos);
    d3_SetObjectAngle(cam, &angles);
  }
  vfs_init(dir.c_str(), 0);
  tb_Ticks.store(1000);
  // The model is registered first, since Setup creates every fighter from the mesh of this name.
  if (!ch_models::AddSquare("figur_MANN", ch_models::kFigure, 0, "bench:model") || !ch_Open()) {
    std::fprintf(stderr, "cmb_fight_bench: the characters did not open\n");
    return 1;
  }
  ch_ResetGameState();
  if (!Setup(dir)) {
    std::fprintf(stderr, "cmb_fight_bench: the combat could not be set up\n");
    return 1;
  }
  // The counters are fed from the combat's note lines, told apart by their first word, so a change
  // to that wording would leave them at 0.
  cmb_Note = [](const char* line) {
    if (std::strncmp(line, "hit ", 4) == 0) ++g_hits;
    else if (std::strncmp(line, "order ", 6) == 0) ++g_orders;
  };

  std::vector<double> fighting, standing;
  // This run's time is thrown away, so first-use costs such as loading do not enter the samples.
  MsPerFrame(true);  // warm-up
  for (int r = 0; r < kReps; ++r) {
    g_hits = g_orders = g_bombs = 0;
    fighting.push_back(MsPerFrame(true));
    standing.push_back(MsPerFrame(false));
  }
  const double f = bench_Median(fighting), s = bench_Median(standing);
  std::printf("cmb_fight_bench: %d frames of %d ticks, 16 a side; last fighting run: %d orders, %d hits, %d bombs\n",
              kFrames, kTicks, g_orders, g_hits, g_bombs);
  std::printf("  standing   %8.3f ms per frame (median of %d)\n", s, kReps);
  std::printf("  fighting   %8.3f ms per frame (median of %d)\n", f, kReps);
  std::printf("cmb_fight_bench: ratio %.2fx (goal at most 1.5x)\n", s > 0 ? f / s : 0.0);
  std::fflush(stdout);

  // The hook and the two state records are emptied before the layers close, and the characters are
  // deleted while the character layer is still open.
  cmb_Note = nullptr;
  cut_Run = cut_RunState{};
  for (int i = 0; i < g_fighters; ++i)
    if (cmb_Kaempfer[i].ch) ch_Delete(cmb_Kaempfer[i].ch);
  cmb_Z = cmb_Zustand{};
  gm_Close();
  ch_Close();
  d3_Close();
  vfs_exit(0);
  dd_Close();
  pl_WindowDestroy();
  m_shutdown();
  err_Close();
  // With an error code, a failed removal of the temporary directory does not throw and the bench
  // still ends normally.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
