// hst_bench: the town history's fake entries (both text passes and the
// command line) over 500 labels against copying the same labels' texts.
// Both sides make their labels first; they run interleaved, five times,
// and the medians and their ratio are printed (aimed at: at most 20).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "d2_text.h"
#include "err.h"
#include "gm.h"
#include "hst.h"
#include "io_text.h"
#include "m_alloc.h"
#include "txt.h"
#include "vfs.h"

namespace {

// Times parsing of generated history labels against a plain copy of the same strings. main loads
// the texts, sets up one person and fills g_texts and g_commands, which Parse and Copy then walk
// by the same index. Both write to the shared g_out and add lengths to g_sink, so they must run
// one after the other.
constexpr int kLabels = 500;
constexpr int kRuns = 5;

std::vector<std::string> g_texts, g_commands;
char g_out[HST_TEXT_BUFFER];
size_t g_sink = 0;

// Stops at the first label that either pass rejects. Both passes are handed the same g_out, so the
// length is taken once, after the second; the command line's own result isn't checked.
bool Parse() {
  for (int i = 0; i < kLabels; ++i) {
    const intptr_t text = d2_MakeTextRef(g_texts[i].c_str());
    const intptr_t command = d2_MakeTextRef(g_commands[i].c_str());
    if (!hst_ParseText_Fake_1st_Pass(g_out, text) || !hst_ParseText_Fake_2nd_Pass(g_out, command)) return false;
    hst_ParseCommandline_2nd_Pass(command);
    g_sink += std::strlen(g_out);
  }
  return true;
}

bool Copy() {
  // The references are made here just as in Parse, so their cost falls on both sides and the ratio
  // reflects the parsing.
  for (int i = 0; i < kLabels; ++i) {
    const intptr_t text = d2_MakeTextRef(g_texts[i].c_str());
    const intptr_t command = d2_MakeTextRef(g_commands[i].c_str());
    std::snprintf(g_out, sizeof g_out, "%s", d2_GetTextRef(text));
    g_sink += std::strlen(g_out) + std::strlen(d2_GetTextRef(command));
  }
  return true;
}

}  // namespace

int main() {
  m_init(1 << 14);
  err_Open(nullptr, nullptr, nullptr, 0);
  // The comma expression prints the message and then yields 1 as the exit code.
  if (!vfs_init(ZT_GAMEDATA "/gfx/", 0)) return std::fprintf(stderr, "hst_bench: no sample data\n"), 1;
  txt_SetLanguage("german");
  if (!txt_LoadTextDefinition(ZT_GAMEDATA "/game/zarne_loc_text.def"))
    return std::fprintf(stderr, "hst_bench: no texts\n"), 1;
  io_SetLanguage("german");
  gm_ResetSpieler();
  // Filled in after the reset, with slot equal to the table index 3.
  Spieler& mayor = gm_Spieler[3];
  mayor.slot = 3;
  mayor.id = 77;
  mayor.vitalitaet = 1;
  mayor.amtsart = 15;
  std::snprintf(mayor.vorname, sizeof mayor.vorname, "Ulrich");
  std::snprintf(mayor.name, sizeof mayor.name, "Fugger");
  hst_Reset();
  // The years run from 1400 to 1899, so no two texts are equal, while the command is the same for
  // each label.
  for (int i = 0; i < kLabels; ++i) {
    g_texts.push_back("Im Jahr " + std::to_string(1400 + i) +
                      " ruft [der Rat#_NEW_0_BUERGERMEISTER-%0N7-0] die Buerger der Stadt zu einem Fest auf "
                      "dem Markt zusammen, und [alle#viele] kommen.");
    g_commands.push_back("0_SET_0 0_FEST-0 0_STADTKASSE-PLUS_0");
  }
  std::vector<double> parse, copy;
  for (int r = 0; r < kRuns; ++r) {
    parse.push_back(bench_Seconds(Parse));
    copy.push_back(bench_Seconds(Copy));
    if (parse.back() < 0) return std::fprintf(stderr, "hst_bench: an entry failed\n"), 1;
  }
  const double p = bench_Median(parse), c = bench_Median(copy);
  std::printf("history entries: %.3f ms for %d (two passes and the command line)\n", p * 1e3, kLabels);
  std::printf("copying texts:   %.3f ms for %d\n", c * 1e3, kLabels);
  // Reading g_sink here makes the string lengths count as used, so the loops can't be optimised
  // away.
  std::printf("ratio %.1f (aimed at: at most 20)%s\n", p / c, g_sink ? "" : " ");
  return 0;
}
