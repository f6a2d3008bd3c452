// An invisible decision round in a game alone with 16 computer participants
// of a bench type, against calling the type's computer decision 16 times
// directly on the same records; both interleaved over several repetitions in
// one run, printing the medians and their ratio (goal: at most 3x).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "cut.h"
#include "cut_intern.h"
#include "gm.h"
#include "gm_services.h"
#include "m_alloc.h"
#include "main_state.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 2000, kReps = 9, kSlots = CUT_PARTICIPANTS;
constexpr int32_t kFirstId = 9000;

volatile int32_t g_sink;

// A council-like vote: weighs every other participant with a few shared
// draws and votes for the best.
void Vote(uint8_t* info, void*) {
  const uint8_t* rec = cut_Run.rec;
  int32_t best = -1, best_score = -1;
  for (int i = 0; i < kSlots; ++i) {
    const int32_t id = cut_Participant(rec, i);
    if (id == -1 || i == cut_DecidingIndex) continue;
    const int32_t score = (int32_t)cut_rnd(100) + (id % 7) * 3;
    if (score > best_score) {
      best_score = score;
      best = id;
    }
  }
  cut_Set32(info, CUTI_DATA, best);
  cut_Set32(info, CUTI_DATA + 4, best_score);
}

void WriteEmpty(const fs::path& p, size_t n) {
  std::vector<char> zero(n, 0);
  std::ofstream(p, std::ios::binary).write(zero.data(), (std::streamsize)zero.size());
}

void Rounds(uint8_t* rec) {
  for (int r = 0; r < kRounds; ++r) cut_type(rec, nullptr);
}

// As the round does, each batch of 16 leaves the shared seed as it found
// it, so both make the same draws.
void Direct(uint8_t*) {
  const int32_t seed = cut_getrandseed();
  for (int r = 0; r < kRounds; ++r, cut_randseed(seed))
    for (int i = 0; i < kSlots; ++i) {
      cut_DecidingIndex = i;
      cut_DecidingPerson = &gm_Spieler[1 + i];
      Vote(cut_CutInfo(i), nullptr);
    }
}

}  // namespace

int main() {
  m_init(4096);
  const fs::path dir = fs::temp_directory_path() /
                       ("zarne_cut_bench." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  WriteEmpty(dir / "A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
  WriteEmpty(dir / "A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
  if (gm_Open((dir.string() + "/").c_str()) != 0) {
    std::fprintf(stderr, "cut_bench: the model did not open\n");
    return 1;
  }
  uint8_t rec[CUT_BYTES] = {};
  cut_Set32(rec, CUT_ID, 1);
  cut_Set32(rec, CUT_MASTER, kFirstId);
  for (int i = 0; i < kSlots; ++i) {
    Spieler& p = gm_Spieler[1 + i];
    p = Spieler{};
    p.slot = (uint16_t)(1 + i);
    p.playermode = 2;
    p.id = kFirstId + i;
    for (int32_t& v : p.verwandte) v = -1;
    cut_Set32(rec, CUT_PERSONS + 4 * i, p.id);
  }
  rec[CUT_COUNT] = kSlots;
  gm_LocalPlayerSlot = -1;
  main_GameMode = 0;
  cut_RegisterType(0, nullptr, nullptr, Vote, nullptr, 0);
  cut_Run.rec = rec;
  cut_Run.invisible = 1;
  cut_ResetCutInfo(rec);
  cut_randseed(1);

  std::vector<double> round, direct;
  for (int r = 0; r < kReps; ++r) {
    round.push_back(bench_Seconds([&] { Rounds(rec); return true; }));
    direct.push_back(bench_Seconds([&] { Direct(rec); return true; }));
  }
  g_sink = cut_Get32(cut_CutInfo(0), CUTI_DATA);
  const double a = bench_Median(round) * 1e3, b = bench_Median(direct) * 1e3;
  std::printf("cut_bench: %d invisible rounds of %d computer participants %.2f ms, the decisions alone %.2f ms "
              "(medians of %d)\n",
              kRounds, kSlots, a, b, kReps);
  std::printf("cut_bench: ratio %.2fx (goal at most 3x)\n", b > 0 ? a / b : 0.0);
  cut_Run = cut_RunState{};
  gm_Close();
  fs::remove_all(dir);
  return 0;
}
