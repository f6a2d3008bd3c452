// The town history's parser on arbitrary labels held in memory: the input's
// lines are a date, a text and a command line. Every pass stays inside its
// buffers (each exactly as large as the game's), a failed pass leaves them
// terminated, and the commands run on an empty model with the sample texts.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cm.h"
#include "d2_text.h"
#include "fuzz_support.h"
#include "gm.h"
#include "hst.h"
#include "txt.h"
#include "vfs.h"

namespace {

std::string Line(const std::string& s, size_t* at) {
  const size_t end = s.find('\n', *at);
  std::string line = s.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
  *at = end == std::string::npos ? s.size() : end + 1;
  return line;
}

void Terminated(const std::vector<char>& b) {
  if (!std::memchr(b.data(), 0, b.size())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start();
  static bool once = [] {
    vfs_init(ZT_GAMEDATA "/gfx/", 0);
    txt_SetLanguage("german");
    txt_LoadTextDefinition(ZT_GAMEDATA "/game/zarne_loc_text.def");
    gm_ResetSpieler();
    cm_Open();
    return true;
  }();
  (void)once;
  std::string s(reinterpret_cast<const char*>(data), size);
  s = s.substr(0, s.find('\0'));
  size_t at = 0;
  const std::string date = Line(s, &at), text = Line(s, &at), command = s.substr(at);
  const intptr_t d = d2_MakeTextRef(date.c_str()), t = d2_MakeTextRef(text.c_str()),
                 c = d2_MakeTextRef(command.c_str());
  hst_Reset();
  hst_S.first = 0;
  hst_SetMode(HST_FAKE);

  std::vector<char> shown(HST_DATE_BUFFER, 0), raw(10, 0), out(HST_TEXT_BUFFER, 0);
  int round = 0;
  hst_ParseDate(d, HST_DATE_DISPLAY | HST_DATE_LAST, &round, shown.data());
  hst_ParseDate(d, HST_DATE_RAW, &round, raw.data());
  Terminated(shown);
  if (!std::memchr(hst_S.lastDate, 0, sizeof hst_S.lastDate)) __builtin_trap();

  hst_ParseText_Real(out.data(), t);
  Terminated(out);
  if (hst_ParseText_Fake_1st_Pass(out.data(), t)) {
    hst_ParseText_Fake_2nd_Pass(out.data(), c);
    if (strnlen(out.data(), out.size()) > HST_TEXT_MAX) __builtin_trap();
  }
  Terminated(out);
  hst_ParseCommandline_2nd_Pass(c);
  char ref[HST_REF_BUFFER] = {};
  std::string context = text.substr(0, HST_REF_BUFFER - 1);
  hst_ParseContext(context.c_str(), ref, &hst_S.groups[0]);
  if (!std::memchr(ref, 0, sizeof ref) && hst_S.groups[0].active) __builtin_trap();
  cm_Reset();
  return 0;
}
