// An invisible auction of 8 computer bidders (five rounds) against five bare
// decision rounds of the same 8 slots without decisions; both interleaved
// over several repetitions in one run, printing the medians and their ratio
// (goal: at most 2x).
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

constexpr int kRuns = 400, kReps = 9, kBidders = 8, kRounds = 5;
// The cash is close to the largest int32_t, 2147483647, so adding to it would soon overflow.
constexpr int32_t kFirstId = 9000, kCash = 2000000000;
constexpr int kTaler = 399, kWald = 21;

int g_rounds;
volatile int32_t g_sink;

void WriteEmpty(const fs::path& p, size_t n) {
  std::vector<char> zero(n, 0);
  std::ofstream(p, std::ios::binary).write(zero.data(), (std::streamsize)zero.size());
}

// Each run begins from the same seed, so every auction plays alike.
void Auctions(uint8_t* rec) {
  // Seed and round state are set back before each run; otherwise a run would go on from the draws
  // of the one before and the repetitions would not be comparable.
  for (int r = 0; r < kRuns; ++r) {
    cut_randseed(77);
    cut_ResetRound();
    // Calls the main function of type 10 directly, the same number that is written to the record's
    // type, so cut_Init must have run before.
    cut_TypeTable[10].main(rec);
  }
}

// Does the same resets as Auctions and then plays the five rounds itself, so the two timings
// differ only in what the auction adds.
void Bare(uint8_t* rec) {
  for (int r = 0; r < kRuns; ++r) {
    cut_randseed(77);
    cut_ResetRound();
    for (int i = 0; i < kRounds; ++i) cut_type(rec, nullptr);
  }
}

}  // namespace

int main() {
  m_init(4096);
  const fs::path dir = fs::temp_directory_path() / ("zarne_cut_types_bench." +
                                                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  WriteEmpty(dir / "A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
  WriteEmpty(dir / "A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
  if (gm_Open((dir.string() + "/").c_str()) != 0) {
    std::fprintf(stderr, "cut_types_bench: the model did not open\n");
    return 1;
  }
  gm_Staedte[0].waehrung = kTaler;
  gm_AktStadt = 0;
  // The prototype files hold only zeros, so the kinds of the currency and the building are set by
  // hand before anything of them is allocated.
  lpObjektePROT[kTaler].kind = 9;
  lpGebaeudePROT[kWald].kind = 11;
  gm_Spieler[0] = Spieler{};
  gm_Spieler[0].slot = 0;
  gm_Spieler[0].playermode = 18;
  gm_Spieler[0].id = kFirstId - 1;
  for (int32_t& v : gm_Spieler[0].verwandte) v = -1;
  // The owner is slot 0, the person set up just above; the bidders therefore begin at slot 1.
  GebaeudeINST* wald = gm_AllocGebaeude(kWald, 0);
  if (!wald) {
    std::fprintf(stderr, "cut_types_bench: no building\n");
    return 1;
  }

  uint8_t rec[CUT_BYTES] = {};
  cut_Set32(rec, CUT_ID, 1);
  cut_Set32(rec, CUT_MASTER, kFirstId);
  cut_Set32(rec, CUT_PLACE, -1);
  // Every place is first marked empty with -1, then the first eight are given the bidders' ids.
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, -1);
  for (int i = 0; i < kBidders; ++i) {
    Spieler& p = gm_Spieler[1 + i];
    p = Spieler{};
    p.slot = (uint16_t)(1 + i);
    p.playermode = 2;
    p.id = kFirstId + i;
    for (int32_t& v : p.verwandte) v = -1;
    gm_AddObjekt(p.id, kTaler, kCash);
    cut_Set32(rec, CUT_PERSONS + 4 * i, p.id);
  }
  rec[CUT_TYPE] = 10;
  rec[CUT_COUNT] = kBidders;
  cut_Set32(rec, CUT_PARAMS, wald->id);
  cut_Set32(rec, CUT_PARAMS + 4, 1000);
  // No local person: nobody here is master, so the outcome is not requested.
  gm_LocalPlayerSlot = -1;
  main_GameMode = 0;
  cut_Init();
  // The observer also counts during Bare and the timed runs, so g_rounds is cleared just before
  // the untimed auctions and read right after them.
  cut_Observe.round = [](const uint8_t*, int, int) { ++g_rounds; };
  cut_Run.rec = rec;
  cut_Run.invisible = 1;
  cut_ResetCutInfo(rec);

  g_rounds = 0;
  Auctions(rec);
  // 400 auctions of five rounds count 2000, and 2000 / 400 gives 5. The division drops any
  // remainder, so 1999 would give 4.
  const int auction_rounds = g_rounds / kRuns;
  std::vector<double> auction, bare;
  for (int r = 0; r < kReps; ++r) {
    auction.push_back(bench_Seconds([&] { Auctions(rec); return true; }));
    bare.push_back(bench_Seconds([&] { Bare(rec); return true; }));
  }
  // Storing a result in a volatile keeps the measured work observable.
  g_sink = cut_Get32(cut_CutInfo(0), CUTI_DATA);
  const double a = bench_Median(auction) * 1e3, b = bench_Median(bare) * 1e3;
  std::printf("cut_types_bench: %d invisible auctions of %d computer bidders (%d rounds each) %.2f ms, "
              "%d x %d bare rounds %.2f ms (medians of %d)\n",
              kRuns, kBidders, auction_rounds, a, kRuns, kRounds, b, kReps);
  std::printf("cut_types_bench: ratio %.2fx (goal at most 2x)\n", b > 0 ? a / b : 0.0);
  // cut_Run points at the record on this function's stack, so it is emptied before main returns.
  cut_Observe = cut_Observer{};
  cut_Run = cut_RunState{};
  gm_Close();
  fs::remove_all(dir);
  // The exit code is 1 when an auction did not take five rounds, because the bare side always
  // plays five and the ratio would then compare unequal work.
  return auction_rounds == kRounds ? 0 : 1;
}
