// The game's script commands from generated scripts: the input is read as a
// list of calls, each naming one of the commands of the four sets and its
// arguments (small and large numbers, values earlier calls returned, handles
// of killed targets, names of the test scene's objects, of models,
// animations, banks and samples, names that leave their folder, overlong
// ones). The script runs some frames on the test scene, headless with the
// engine, the characters and the sound library; then everything it made is
// cleared for the next input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ch.h"
#include "ecmd.h"
#include "err.h"
#include "evt.h"
#include "fuzz_support.h"
#include "sb.h"
#include "scene_run.h"
#include "vfs.h"

#ifndef ZT_GAMEDATA
#define ZT_GAMEDATA "gamedata"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kValues = 8;  // results kept as the script's v[0..7]
constexpr int kFrames = 48;

const char* const kNames[] = {
    "ob_A", "ob_A_baum", "ob_B", "flug_1", "flug_3", "platz_1", "platz_3", "cam_nah", "cam_fern", "Kamera",
    "handwerker_MANN", "wirt_DICKER", "figur", "karren", "haus1", "test/wink", "vegetation/test_group.ogr",
    "scenes/ecmd_test.ed3", "ecmd_test.sbf", "Schuss", "Ruf", "Ruf03", "blut", "Rauch", "CLOSEUP", "EGO",
    "d3_RightHand", "d3_Head", "sitzend/hinsetzen", "ob_A_", "", "nope", "../scenes/ecmd_test.ed3", "/etc/passwd",
    "c:\\\\x", "a%s%n", nullptr,  // the last one: an overlong name
};
constexpr int kNameCount = static_cast<int>(sizeof kNames / sizeof kNames[0]);

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int32_t Int() {
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<int32_t>(Byte()) << (8 * i);
    return v;
  }
};

std::string Number(Reader* r) {
  switch (r->Byte() % 6) {
    case 0: return std::to_string(static_cast<int>(r->Byte()) - 128);
    case 1: return std::to_string(r->Int());
    case 2: return "-1";
    default: return "v[" + std::to_string(r->Byte() % kValues) + "]";
  }
}

std::string Name(Reader* r) {
  const char* s = kNames[r->Byte() % kNameCount];
  return "\"" + (s ? std::string(s) : std::string(120, 'n')) + "\"";
}

// The script of the input: main calls one command a line.
std::string Script(Reader* r) {
  std::string text = "int v[" + std::to_string(kValues) + "];\nvoid main() {\n";
  if (r->Byte() & 1) text += "#singlestep\n";
  // Live targets of every kind first, for the calls to use and to kill.
  text += "v[0] = GetObjectHandle(\"ob_A\");\nv[1] = GetObjectHandle(\"platz_1\");\n"
          "v[2] = CreateCharacterAtDummy(\"handwerker_MANN\", v[1], \"c\");\n"
          "v[3] = LoadSampleBank(\"ecmd_test.sbf\");\nv[4] = GetSampleHandle(v[3], \"Schuss\");\n"
          "v[5] = CreateEmitter(0, v[0], 20, 10, \"Rauch\", 0, 0);\nv[6] = CreateRain(50);\n"
          "v[7] = FindScript(\"fuzz_ecmd.esc\");\n";
  const int total = ecmd_CommandTotal();
  for (int line = 0; line < 64 && r->n > 0; ++line) {
    const command_entry* c = evt_FindCommand(ecmd_CommandName(r->Byte() % total));
    if (!c || !std::strcmp(c->Name, "Sleep")) continue;  // frames are few: no waits for time
    std::string call = "v[" + std::to_string(r->Byte() % kValues) + "] = " + c->Name + "(";
    for (int a = 0; a < c->ParamCount; ++a) {
      if (a) call += ", ";
      call += c->ParamTypes[a] == EVT_STRING ? Name(r) : Number(r);
    }
    text += call + ");\n";
  }
  return text + "}\n";
}

bool Open() {
  static const bool ok = [] {
    fz_Start();
    err_Open([] {}, nullptr, nullptr, 0);
    sr_Options o;
    o.data = ZT_GAMEDATA;
    o.width = 160;
    o.height = 120;
    o.headless = true;
    o.sound = true;
    std::string why;
    if (!sr_Open(o, &why)) {
      std::fprintf(stderr, "fuzz_ecmd: %s\n", why.c_str());
      return false;
    }
    sr_OpenScripts(nullptr);
    evt_SetSliceLimit(4000);
    return true;
  }();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Open() || !sr_LoadScene("ecmd_test")) return 0;
  Reader r{data, size};
  const fs::path file = fs::current_path() / "fuzz_ecmd.esc";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << Script(&r);
  if (evt_t* sc = sr_LoadScriptFile(file.string())) {
    if (evt_RunScriptNoArgs(sc))
      for (int f = 0; f < kFrames && sr_ScriptsRunning(); ++f) sr_Frame();
  }
  // What the script made goes for the next input.
  evt_UnloadAllScripts();
  ch_DeleteAll();
  ecmd_ResetParticles();
  sb_UnloadAll();
  return 0;
}
