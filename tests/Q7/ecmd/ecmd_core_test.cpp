// The core script commands, run by scripts in the interpreter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ecmd.h"
#include "ecmd_handle.h"
#include "err.h"
#include "evt.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "tb.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

// Collects what scripts print. A test writes script text to disk, loads and starts it, steps
// frames, then compares these lines in order. Both lists are file-wide because the engine takes
// plain function pointers, which cannot carry a fixture, so SetUp must clear them before each
// test.
std::vector<std::string> g_out;
std::vector<std::pair<int32_t, int32_t>> g_calls;

// Does nothing, so an exit callback from the error module cannot end the test process.
void NoExit() {}
// Answers OK at once, so a message box never waits for a user during the run.
int Quiet(const char*, const char*, unsigned) { return PL_IDOK; }
void Sink(const char* text) { g_out.emplace_back(text); }
void User(int32_t a, int32_t b) { g_calls.emplace_back(a, b); }

class EcmdCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static initializer runs the lambda once per process, so the suite can be set up again
    // without a second m_init or err_Open.
    static bool once = [] {
      m_init(65536);
      err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
      pl_SetMessageBoxHook(Quiet);
      return true;
    }();
    (void)once;
  }
  // The interpreter must be open before the commands are imported, since they register in its
  // table. A failed ASSERT here also keeps the test body from running.
  void SetUp() override {
    g_out.clear();
    g_calls.clear();
    ecmd_ResetHandles();
    fs::create_directories(fs::current_path() / "scripts");
    ASSERT_EQ(evt_Open(), 1);
    const ecmd_PrintSink sink{Sink};
    ASSERT_EQ(ecmd_ImportCoreCommands(&sink), 1);
    // KillLocalScriptsSparesTheCaller changes the global location id and may leave early through
    // an ASSERT, so each test starts by resetting it.
    evt_ResetLocationId();
  }
  void TearDown() override {
    evt_Close();
    vfs_exit(0);
    ecmd_ResetHandles();
  }
  // The temporary stream closes at the end of its statement, so the file is complete on disk
  // before the file tree is set up. Binary mode keeps the newlines as written.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(fs::current_path() / "scripts" / name, std::ios::binary) << text;
    ASSERT_EQ(vfs_init((fs::current_path().string() + "/").c_str(), 0), 1);
  }
  // Gives nullptr when the script fails to load or to start. It steps no frames itself; the caller
  // does that. A second call with the default name overwrites t.esc.
  evt_t* Start(const std::string& text, const std::string& name = "t.esc") {
    Write(name, text);
    evt_t* sc = evt_LoadScriptByName(name.c_str());
    if (!sc || !evt_RunScriptNoArgs(sc)) return nullptr;
    return sc;
  }
  // Returns the number of frames stepped before no script was running. The check comes before the
  // step, so idle scripts give 0, and a result equal to the limit means that the limit was
  // reached.
  static int Run(int frames) {
    int n = 0;
    for (; n < frames; ++n) {
      bool any = false;
      for (int i = 0; i < EVT_MAX_SCRIPTS; ++i)
        if (evt_t* s = evt_GetScript(i); s && (s->Flags & EVT_RUNNING)) any = true;
      if (!any) break;
      // The time base moves first, so the scripts see the new tick in the same frame.
      tb_TimerProc();
      evt_UpdateScripts();
    }
    return n;
  }
  static bool Reported(const std::string& text) {
    for (const std::string& e : Errors())
      if (e.find(text) != std::string::npos) return true;
    return false;
  }
  // Walks the serials from 0 and skips those without a stored line, so the result can be shorter
  // than the serial count.
  static std::vector<std::string> Errors() {
    std::vector<std::string> r;
    for (int i = 0; i < evt_ErrorSerial(); ++i)
      if (const evt_ErrorLine* e = evt_GetErrorLine(i)) r.emplace_back(e->Text);
    return r;
  }
};

TEST_F(EcmdCore, TheCoreSetIsRegisteredInItsOrderOnce) {
  const char* names[] = {"ecmd_Dummy", "Print", "PrintInt", "PrintFloat", "rnd", "GetTime",
                         "RunScript", "RunScriptInt", "RunScriptInt2", "RunScriptString", "StopScript",
                         "Sleep", "FindScript", "KillLocalScripts", "CallUserFunction",
                         "CallUserFunctionExtended"};
  for (const char* n : names) EXPECT_NE(evt_FindCommand(n), nullptr) << n;
  EXPECT_EQ(evt_FindCommand("Sleep")->ResultType, EVT_VOID);
  EXPECT_EQ(evt_FindCommand("RunScriptInt2")->ParamCount, 3);
  // A second registration of the same names is refused.
  EXPECT_EQ(ecmd_ImportCoreCommands(nullptr), 0);
}

TEST_F(EcmdCore, RndAndPrinting) {
  // A negative bound counts by its size: rnd(-7) stays within 0 to 6, as rnd(5) stays within 0 to
  // 4, and rnd(0) gives 0.
  ASSERT_NE(Start("int i;\nvoid main() {\nPrintInt(rnd(0));\ni = 0;\n"
                  "while (i < 200) { PrintInt(rnd(-7)); PrintInt(rnd(5)); i = i + 1; }\n"
                  "PrintFloat(1.5);\nPrint(\"done\");\n}\n"),
            nullptr);
  Run(2000);
  // One line for rnd(0), two for each of the 200 passes, then the float and the text: 403 in all.
  // The pairs fill indexes 1 to 400, which puts the float at 401.
  ASSERT_EQ(g_out.size(), 1u + 400 + 2) << (Errors().empty() ? "" : Errors().back());
  EXPECT_EQ(g_out[0], "0");
  for (int i = 0; i < 200; ++i) {
    const int a = std::stoi(g_out[1 + 2 * i]), b = std::stoi(g_out[2 + 2 * i]);
    EXPECT_TRUE(a >= 0 && a <= 6) << a;
    EXPECT_TRUE(b >= 0 && b <= 4) << b;
  }
  // Script expressions are integers: a float parameter gets the bits the
  // interpreter passes; it prints as a number.
  EXPECT_NE(g_out[401].find('.'), std::string::npos) << g_out[401];
  EXPECT_EQ(g_out.back(), "done");
}

// Sleep waits milliseconds / 14 ticks: 0, 13 and 14 end at the first repeat
// (the script's end takes a frame more), 42 two frames later.
TEST_F(EcmdCore, SleepWaitsWholeTicks) {
  struct Case {
    int ms, frames;
  } const cases[] = {{0, 3}, {13, 3}, {14, 3}, {42, 5}, {-1, 50}};
  // Each case reopens the interpreter, because importing the same names into an open one is
  // refused. No print sink is needed, as these scripts print nothing.
  for (const Case& c : cases) {
    evt_Close();
    ASSERT_EQ(evt_Open(), 1);
    ASSERT_EQ(ecmd_ImportCoreCommands(nullptr), 1);
    ASSERT_NE(Start("void main() { Sleep(" + std::to_string(c.ms) + "); }\n"), nullptr);
    // For 42 ms, 42 / 14 = 3 ticks, two more than for 14 ms, hence 5 frames against 3. Sleep(-1)
    // never ends, so Run returns its limit of 50.
    EXPECT_EQ(Run(50), c.frames) << c.ms;
  }
}

// A script that cannot be found, or a name that leaves the script folder,
// gives 0 and the caller goes on.
TEST_F(EcmdCore, RunScriptOfAMissingOrUnsafeNameGivesZero) {
  // This file exists in the script folder, so the three path forms of its name below are not
  // simply names of a file nobody wrote.
  Write("kind.esc", "void main() { Print(\"kind\"); }\n");
  ASSERT_NE(Start("void main() {\nPrintInt(RunScript(\"missing.esc\"));\nPrintInt(RunScript(\"../kind.esc\"));\n"
                  "PrintInt(RunScript(\"/kind.esc\"));\nPrintInt(RunScript(\"c:kind.esc\"));\nPrint(\"after\");\n}\n"),
            nullptr);
  Run(20);
  EXPECT_EQ(g_out, (std::vector<std::string>{"0", "0", "0", "0", "after"}));
  EXPECT_TRUE(Reported("RunScript(): could not find script missing.esc"));
  EXPECT_TRUE(Reported("RunScript(): could not find script ../kind.esc"));
}

// The started script's handle finds and stops it; once its slot holds
// another script, the old handle names nothing.
TEST_F(EcmdCore, ScriptHandlesFindStopAndGoStale) {
  Write("kind.esc", "void main() { Sleep(-1); }\n");
  // The name lookup ignores case, so KIND.esc gives the same handle that RunScriptInt returned.
  // Sleep(-1) keeps the started script alive until StopScript takes it.
  evt_t* caller = Start("int h;\nvoid main() {\nh = RunScriptInt(\"kind.esc\", 3);\nPrintInt(h == FindScript(\"KIND.esc\"));\n"
                        "StopScript(h);\nPrintInt(FindScript(\"nope.esc\"));\n}\n");
  ASSERT_NE(caller, nullptr);
  Run(20);
  EXPECT_EQ(g_out, (std::vector<std::string>{"1", "0"}));
  // A slot that holds another script: the old handle names nothing.
  evt_t* kind = evt_LoadScriptByName("kind.esc");
  ASSERT_NE(kind, nullptr);
  const int32_t old = ecmd_ScriptHandle(kind);
  ASSERT_NE(old, 0);
  EXPECT_EQ(ecmd_ScriptOf(old), kind);
  // Freeing the script is enough to kill its handle; the lookup fails before anything else is
  // loaded.
  evt_FreeScript(kind);
  EXPECT_EQ(ecmd_ScriptOf(old), nullptr);
  evt_t* next = evt_LoadScriptByName("kind.esc");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(ecmd_ScriptOf(old), nullptr);
  const int32_t fresh = ecmd_ScriptHandle(next);
  // Must hold even if the reloaded script gets the freed one's slot, or a script holding the old
  // number would act on the new one.
  EXPECT_NE(fresh, old);
  EXPECT_EQ(ecmd_ScriptOf(fresh), next);
}

// KillLocalScripts stops the local scripts of the caller's location, never
// the caller itself.
TEST_F(EcmdCore, KillLocalScriptsSparesTheCaller) {
  // Set before loading: the first script gets no location of its own below, so the test counts on
  // it belonging to 7, while the second is moved to 8.
  evt_LocationId = 7;
  Write("wait.esc", "void main() { Sleep(-1); }\n");
  evt_t* same = evt_LoadScriptByName("wait.esc");
  Write("wait2.esc", "void main() { Sleep(-1); }\n");
  evt_t* other = evt_LoadScriptByName("wait2.esc");
  ASSERT_TRUE(same && other);
  same->IsLocal = other->IsLocal = 1;
  other->LocationId = 8;
  ASSERT_EQ(evt_RunScriptNoArgs(same), 1);
  ASSERT_EQ(evt_RunScriptNoArgs(other), 1);
  evt_t* caller = Start("void main() { PrintInt(KillLocalScripts()); Sleep(-1); }\n");
  ASSERT_NE(caller, nullptr);
  // Marks the caller as local before its first frame, so it matches what the command looks for and
  // survives only because it is the caller.
  caller->IsLocal = 1;
  // Steps a fixed five frames instead of using Run, since two scripts sleep forever and would keep
  // it going to its limit.
  for (int i = 0; i < 5; ++i) {
    tb_TimerProc();
    evt_UpdateScripts();
  }
  // The command's result is 0 even though it stopped a script, so it is no count of the scripts
  // stopped.
  EXPECT_EQ(g_out, (std::vector<std::string>{"0"}));
  EXPECT_FALSE(same->Flags & EVT_RUNNING);
  EXPECT_TRUE(other->Flags & EVT_RUNNING);
  EXPECT_TRUE(caller->Flags & EVT_RUNNING);
  evt_LocationId = -1;
}

// Only a registered function is called; any other value is refused.
TEST_F(EcmdCore, OnlyRegisteredUserFunctionsAreCalled) {
  const int32_t f = ecmd_RegisterUserFunction(User);
  ASSERT_NE(f, 0);
  // Scripts hold only integers, so the registered function travels as its handle number, pasted
  // into the text.
  ASSERT_NE(Start("void main() {\nPrintInt(CallUserFunction(" + std::to_string(f) + ", 5));\n"
                  "PrintInt(CallUserFunctionExtended(" + std::to_string(f) + ", 6, 7));\n"
                  "PrintInt(CallUserFunction(12345, 1));\nPrintInt(CallUserFunctionExtended(0, 1, 2));\n}\n"),
            nullptr);
  Run(20);
  EXPECT_EQ(g_out, (std::vector<std::string>{"1", "1", "0", "0"}));
  // The one-argument call reaches the function with 0 as its second value. The two refused calls
  // add no entry, so they ran nothing.
  EXPECT_EQ(g_calls, (std::vector<std::pair<int32_t, int32_t>>{{5, 0}, {6, 7}}));
  EXPECT_TRUE(Reported("CallUserFunction(): Invalid userfunction"));
  EXPECT_TRUE(Reported("CallUserFunctionExtended(): Invalid userfunction"));
}

}  // namespace
