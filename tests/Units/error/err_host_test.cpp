// The host library's build: three channels, err_Fatal, its own dump file and
// the crash filter's failure lines.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "err_test_util.h"

using namespace errtest;

namespace {

using ErrHost = ErrFixture;

TEST_F(ErrHost, ThreeChannels) {
  err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES);
  // Files() returns the names sorted, and '_' sorts before 'z', so this list has to stand in the
  // same order.
  EXPECT_EQ(Files(), (std::vector<std::string>{"__dbg.log", "__server.log", "zarne_server.log"}));
  // Key 0x4 belongs to none of the three channels; its line is expected in _error.log, which
  // opening did not create.
  struct Case {
    unsigned key;
    const char* file;
  } cases[] = {{0x1, "__server.log"}, {0x2, "zarne_server.log"}, {0x8, "__dbg.log"}, {0x4, "_error.log"}};
  for (const Case& c : cases) {
    err_WriteChannel("routed", ERR_LOGFILES, c.key);
    const std::string log = Log(c.file);
    EXPECT_EQ(log.substr(log.size() - 7), "routed\n") << c.file;
  }
}

// Unopened, err_Fatal only shows a box. Opened with flags 0 it shows and writes nothing, so the
// box count stays at 1.
TEST_F(ErrHost, FatalBeforeOpenAndWithoutFlags) {
  err_Fatal("m.cpp", 7, "boom");
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "ERROR-Handler has not been started...");
  err_Open(CountExit, nullptr, nullptr, 0);
  err_Fatal("m.cpp", 7, "boom");
  EXPECT_EQ(g_boxes.size(), 1u);
  EXPECT_TRUE(Files().empty());
}

TEST_F(ErrHost, FatalIsLoggedAndAsksWhetherToAbort) {
  err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES);
  std::string before = Log("__server.log");
  err_Fatal("m.cpp", 7, "boom");
  EXPECT_EQ(Log("__server.log"), before + "FATAL ERROR (m.cpp:7):\nboom\n\n");
  EXPECT_TRUE(g_boxes.empty());
  err_Close();

  err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES | ERR_MSGBOXES);
  // Read again, because the log has grown since the first copy and the comparison below needs the
  // exact text before the call.
  before = Log("__server.log");
  // Answering No declines the abort: err_Fatal returns and the exit callback is not run.
  g_box_result = PL_IDNO;
  err_Fatal("m.cpp", 9, "go on");
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "FATAL ERROR (m.cpp:9):\ngo on\n");
  EXPECT_EQ(g_boxes[0].caption, "Fatal Error! Abort Program?");
  EXPECT_EQ(g_boxes[0].style, (unsigned)(PL_MB_YESNO | PL_MB_ICONQUESTION | PL_MB_DEFBUTTON2));
  EXPECT_EQ(Log("__server.log"), before + "FATAL ERROR (m.cpp:9):\ngo on\n\n");
  EXPECT_EQ(g_exit_calls, 0);
}

void ExitSays() { std::fputs("exit callback ran\n", stderr); }

// EXPECT_EXIT runs the block in a forked child and matches the pattern against its stderr, which
// is why ExitSays prints there. A counter raised in the child would not reach the parent.
TEST_F(ErrHost, FatalYesRunsTheExitCallbackAndEndsWith15) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        err_Open(ExitSays, nullptr, nullptr, ERR_MSGBOXES);
        g_box_result = PL_IDYES;
        err_Fatal("m.cpp", 1, "stop");
      },
      testing::ExitedWithCode(15), "exit callback ran");
  EXPECT_TRUE(Files().empty());  // boxes only: no log written
}

// Volatile, so the compiler must load the address and cannot reason about the write. Address 0x10
// lies in the unmapped first page, hence the SIGSEGV.
volatile uintptr_t g_bad_address = 0x10;
__attribute__((noinline)) void CrashHere() {
  *(volatile int*)g_bad_address = 1;
  asm volatile("" ::: "memory");
}

TEST_F(ErrHost, CrashDumpHasItsOwnName) {
  GTEST_FLAG_SET(death_test_style, "fast");
  InstallSymbols();
  EXPECT_EXIT(
      {
        fs::current_path(dir_);
        err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES);
        CrashHere();
      },
      testing::KilledBySignal(SIGSEGV), "");
  const std::string dump = Log("__crashdump.log");
  EXPECT_EQ(dump.rfind("------------------------\r\n", 0), 0u);
  EXPECT_NE(dump.find("\r\n(anonymous namespace)::CrashHere() "), std::string::npos) << dump;
  EXPECT_FALSE(fs::exists(dir_ / "_crashdump.log"));
}

TEST_F(ErrHost, CrashFailuresAreLogged) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string good = ReadFile(RealSymbolFile());
  struct Case {
    const char* text;
    const char* symbols;  // null: no file
    bool dump_blocked;
  } cases[] = {
      {"no dbg file", nullptr, false},
      {"bad dbg file", "", false},
      {"bad (small) dbg file", "cut", false},
      {"not open crashdump", "good", true},
  };
  // The folder is rebuilt for each case, so the log holds only that case's lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.symbols) {
      const std::string which = c.symbols;
      WriteFile(dir_ / "prog.dbg", which == "good" ? good : which == "cut" ? good.substr(0, good.size() - 9) : "");
    }
    // A folder under the dump's name keeps a file of that name from being opened.
    if (c.dump_blocked) fs::create_directory(dir_ / "__crashdump.log");
    EXPECT_EXIT(
        {
          fs::current_path(dir_);
          err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES);
          CrashHere();
        },
        testing::KilledBySignal(SIGSEGV), "");
    const std::string log = Log("__server.log");
    std::string text;
    // Parentheses would form a group in an extended regular expression, so "bad (small) dbg file"
    // becomes "bad \(small\) dbg file".
    for (const char* p = c.text; *p; ++p) text += (*p == '(' || *p == ')') ? std::string("\\") + *p : std::string(1, *p);
    // Without REG_NEWLINE the $ matches only at the end of the whole text, so the failure must be
    // the last line logged.
    EXPECT_TRUE(Finds(log, "\ntModule '[^']*err\\.cpp':\tLine:[0-9]+:\t" + text + "\n$")) << log;
    EXPECT_FALSE(fs::is_regular_file(dir_ / "__crashdump.log"));
  }
}

}  // namespace
