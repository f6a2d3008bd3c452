// 200 combats of 16 fighters a side decided without display, their requests
// executed alone, against replaying the same requests on the same model
// without the decision; both interleaved over several repetitions in one run,
// printing the medians and their ratio (goal: at most 2x). The model is put
// back before every combat, outside the measured time.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "cut_intern.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"
#include "m_alloc.h"
#include "main_state.h"
#include "pl_sys.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 200, kReps = 7, kSide = 16;
constexpr int32_t kFirstId = 7000;
constexpr int kGuardHouse = 44, kCamp = 39;
const int kWeapons[] = {340, 342, 344, 350, 352, 366, 370, 0};

struct Recorded {
  cm_Command cmd;
  std::vector<uint8_t> attached;
};
std::vector<std::vector<Recorded>> g_requests;  // per combat
std::vector<Recorded>* g_recording = nullptr;
volatile int32_t g_sink;

void Record(const cm_Command* cmd, const uint8_t* attached, int length) {
  if (!g_recording) return;
  Recorded r;
  r.cmd = *cmd;
  if (attached && length > 0) r.attached.assign(attached, attached + length);
  g_recording->push_back(r);
}

void NoExit() {}

void WriteEmpty(const fs::path& p, size_t n) {
  std::vector<char> zero(n, 0);
  std::ofstream(p, std::ios::binary).write(zero.data(), (std::streamsize)zero.size());
}

// The model as it stands before each combat.
struct Model {
  std::vector<Spieler> persons;
  std::vector<GebaeudeINST> buildings;
  std::vector<ObjekteINST> objects;
  int32_t ids = 0, objects_live = 0;
};
Model g_model;

void Keep() {
  g_model.persons.assign(gm_Spieler, gm_Spieler + GM_MAX_SPIELER);
  g_model.buildings.assign(lpGebaeudeINST, lpGebaeudeINST + GM_MAX_GEBAEUDE);
  g_model.objects.assign(lpObjekteINST, lpObjekteINST + GM_MAX_OBJEKTE);
  g_model.ids = gm_IdCounter;
  g_model.objects_live = gm_ObjectCount;
}

void PutBack() {
  std::copy(g_model.persons.begin(), g_model.persons.end(), gm_Spieler);
  std::copy(g_model.buildings.begin(), g_model.buildings.end(), lpGebaeudeINST);
  std::copy(g_model.objects.begin(), g_model.objects.end(), lpObjekteINST);
  gm_IdCounter = g_model.ids;
  gm_ObjectCount = g_model.objects_live;
  gm_RebuildObjektIndex();
}

// Executes what was requested, and what that requested in turn.
void Execute() {
  for (int pass = 0; pass < 3; ++pass) {
    cm_SendCommands();
    cm_ReceiveCommands();
    cm_ExecCommand();
  }
}

int Request(const Recorded& r) {
  cm_Command c = r.cmd;
  if (!r.attached.empty() && !cm_AttachData(static_cast<int>(r.attached.size()), r.attached.data())) return -1;
  return cm_Request(&c);
}

// One combat decided, its requests executed (seeded by its number, so every
// repetition plays it alike).
// With `into`, the decision's own requests are recorded there (those the
// executors make in turn are not: a replay makes them again).
double Decide(uint8_t* rec, int n, std::vector<Recorded>* into = nullptr) {
  PutBack();
  pl_srand(static_cast<unsigned>(1000 + n));
  return bench_Seconds([&] {
    g_recording = into;
    cmb_EntscheideUnsichtbar(rec);
    g_recording = nullptr;
    Execute();
    return true;
  });
}

double Replay(int n) {
  PutBack();
  return bench_Seconds([&] {
    for (const Recorded& r : g_requests[n]) Request(r);
    Execute();
    return true;
  });
}

Spieler* MakePerson(int slot, int kind, int32_t id) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = static_cast<uint16_t>(slot);
  p.playermode = static_cast<uint8_t>(kind);
  p.id = id;
  p.vitalitaet = 100;
  p.alter = 30;
  p.v524 = -1;
  p.gesundheit = 100.0f;
  p.gesundheit_max = 100.0f;
  for (int32_t& v : p.verwandte) v = -1;
  for (uint8_t& t : p.talente) t = 126;
  return &p;
}

}  // namespace

int main() {
  err_Open(NoExit, nullptr, nullptr, 0);
  m_init(4096);
  const fs::path dir = fs::temp_directory_path() /
                       ("zarne_cmb_bench." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  WriteEmpty(dir / "A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
  WriteEmpty(dir / "A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
  if (gm_Open((dir.string() + "/").c_str()) != 0) {
    std::fprintf(stderr, "cmb_bench: the model did not open\n");
    return 1;
  }
  fs::remove_all(dir);
  lpGebaeudePROT[kGuardHouse].kind = 19;
  lpGebaeudePROT[kCamp].kind = 16;
  for (int w : kWeapons)
    if (w) lpObjektePROT[w].kind = 12;
  main_GameMode = 0;
  cm_Open();
  cut_Init();
  cmb_Init();

  // The town, two leaders and 16 fighters a side with the weapons in turn.
  MakePerson(0, 18, kFirstId - 1);
  gm_Stadtspieler = &gm_Spieler[0];
  Spieler* offense = MakePerson(1, 2, kFirstId);
  Spieler* defense = MakePerson(2, 2, kFirstId + 1);
  GebaeudeINST* base = gm_AllocGebaeude(kGuardHouse, offense->slot);
  GebaeudeINST* camp = gm_AllocGebaeude(kCamp, defense->slot);
  if (!base || !camp) {
    std::fprintf(stderr, "cmb_bench: no buildings\n");
    return 1;
  }
  uint8_t rec[CUT_BYTES] = {};
  cut_Set32(rec, CUT_ID, 1);
  rec[CUT_TYPE] = CMB_TYPE;
  cut_Set32(rec, CUT_MASTER, offense->id);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, -1);
  cut_Set32(rec, CMB_REC_OFFENSE_LEADER, offense->id);
  cut_Set32(rec, CMB_REC_DEFENSE_LEADER, defense->id);
  rec[CMB_REC_COUNT] = 2;
  rec[CMB_REC_FLAGS] = CMBF_RAID;
  cmb_RecSet(rec, CMB_REC_DEFENSE, camp->id);
  cmb_RecSet(rec, CMB_REC_BASE, base->id);
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < kSide; ++i) {
      const int slot = 3 + side * kSide + i;
      Spieler* p = MakePerson(slot, 2, kFirstId + 2 + side * kSide + i);
      p->talente[3] = static_cast<uint8_t>(60 + 11 * i);
      p->v453 = static_cast<uint8_t>(i % 11);
      p->flags |= CMB_HAS_FOUGHT;
      p->arbeitsplatz = gm_GebHandle(side ? base : camp);
      if (const int w = kWeapons[(i + side) % 8]) gm_AllocObjekt(p->id, w, 15);
      cmb_RecSetFighter(rec, side, i, p->id);
    }
  Keep();

  // The requests of each combat, recorded once.
  g_requests.resize(kRuns);
  cm_RequestObserver = Record;
  size_t total = 0;
  for (int n = 0; n < kRuns; ++n) {
    Decide(rec, n, &g_requests[n]);
    total += g_requests[n].size();
  }
  cm_RequestObserver = nullptr;
  if (total == 0) {
    std::fprintf(stderr, "cmb_bench: the combats requested nothing\n");
    return 1;
  }

  std::vector<double> decided, replayed;
  for (int r = 0; r < kReps; ++r) {
    double a = 0, b = 0;
    for (int n = 0; n < kRuns; ++n) a += Decide(rec, n);
    for (int n = 0; n < kRuns; ++n) b += Replay(n);
    decided.push_back(a);
    replayed.push_back(b);
  }
  g_sink = gm_Spieler[3].gesundheit_mod;
  const double a = bench_Median(decided) * 1e3, b = bench_Median(replayed) * 1e3;
  std::printf("cmb_bench: %d unseen combats of %d a side with their %zu requests executed %.2f ms, "
              "the same requests replayed %.2f ms (medians of %d)\n",
              kRuns, kSide, total, a, b, kReps);
  std::printf("cmb_bench: ratio %.2fx (goal at most 2x)\n", b > 0 ? a / b : 0.0);
  gm_Close();
  m_shutdown();
  return 0;
}
