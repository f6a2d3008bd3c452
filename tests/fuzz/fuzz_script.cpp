// The script loader, the compile pass and a bounded run of the interpreter
// on arbitrary text, loaded from a scratch file tree.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "evt.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "tb.h"
#include "vfs.h"

namespace fs = std::filesystem;

// Writes the input as scripts/f.esc in a scratch tree, loads it through the virtual file system
// and drives it for 40 frames, each a timer tick followed by a script update. Of the four commands
// registered before the load, three do nothing and Sleep suspends the script, so waiting and
// resuming are tried too. The tree and the allocator last for the process; the script and file
// systems are closed again after the run.
static int Silent(const char*, const char*, unsigned) { return PL_IDOK; }
static int32_t Ignore(void**) { return 0; }

// Waits the given milliseconds / 14 ticks; -1 for ever.
static int32_t Sleep(void** args) {
  evt_t* sc = evt_CurrentScript();
  int32_t ms = evt_ArgInt(args, 0);
  // The first call notes the tick and waits; a resumed call finds its own handler here and
  // compares. The unsigned difference survives a wrap of the counter. 100 ms is 100 / 14 = 7
  // ticks, and under 14 ms is 0, so the first resume ends it.
  if (!evt_ResumedCommand || evt_ResumedCommand->Handler != Sleep) {
    sc->SleepTicks = tb_Ticks.load();
    evt_Wait(Sleep);
  } else if (ms == -1 || (int64_t)(uint32_t)(tb_Ticks.load() - sc->SleepTicks) < ms / 14) {
    evt_Wait(Sleep);
  }
  return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = [] {
    pl_SetMessageBoxHook(Silent);
    m_init(65536);
    fs::path p = fs::current_path() / "fuzz_script_tree";
    fs::create_directories(p / "scripts");
    return p;
  }();
  {
    // Truncating keeps the tail of a longer earlier input out of this one.
    std::ofstream out(root / "scripts" / "f.esc", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (!vfs_init((root.string() + "/").c_str(), 0)) return 0;
  evt_Open();
  evt_SetSliceLimit(2000);
  evt_ImportCommand("Print", Ignore, EVT_VOID, 1, EVT_STRING);
  evt_ImportCommand("PrintInt", Ignore, EVT_VOID, 1, EVT_INT);
  evt_ImportCommand("Add", Ignore, EVT_INT, 3, EVT_INT, EVT_BYTE, EVT_FLOAT);
  evt_ImportCommand("Sleep", Sleep, EVT_VOID, 1, EVT_INT);
  if (evt_t* sc = evt_LoadScriptByName("f.esc")) {
    if (!evt_RunScriptNoArgs(sc) && evt_FindScriptById(sc->Id) == sc) evt_RunScriptArgText(sc, "1 two");
    for (int frame = 0; frame < 40; ++frame) {
      tb_TimerProc();
      evt_UpdateScripts();
    }
  }
  evt_Close();
  vfs_exit(0);
  return 0;
}
