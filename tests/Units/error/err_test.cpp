/*
 * Drives the error handler through opening, logging, message boxes, closing and crashing, and
 * compares what it leaves behind with the expected text. The logging tests run in this process:
 * they copy a log before a call and expect the old text plus the new line, while a hook records
 * the boxes. The call-form test hands raw bytes straight to err_CallBefore. The crash tests open
 * the handler and fault in a forked child, then the parent reads the dump from the scratch folder;
 * only files, the exit status and stderr come back from the child.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <set>
#include <thread>

#include "err_test_util.h"

using namespace errtest;

namespace {

// Paired by index with kGameKeys: entry i has the key 1 << i, so _script.log at index 4 has 0x010.
// A change of order in one table needs the same change in the other.
const char* const kGameLogs[] = {"_error.log",    "_ai.log",      "_sim.log",      "_dbg.log",
                                 "_script.log",   "_cutscene.log", "_meister.log", "_d3.log",
                                 "_stats.log",    "_msx.log",     "___tracker.log", "_meister2.log"};
const unsigned kGameKeys[] = {0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100, 0x200, 0x400, 0x800};

// The header line and its line feed; the title is given as a pattern.
std::string Header(const std::string& title = "") {
  // Brackets and stars are escaped because the result is a regular expression, and the title goes
  // in unescaped. The day may start with a blank, as in "Jan  5".
  return "\\* ------------------------------------------------------------ \\*\n"
         "\\[" + title + "\\], Date: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n\n";
}

using Err = ErrFixture;

// The box's own result comes back from err_Message, so the 5 set here must be returned. Each of
// the two calls shows a box of its own.
TEST_F(Err, BeforeOpenOnlyShowsTheNotStartedBox) {
  g_box_result = 5;
  EXPECT_EQ(err_Message("lost"), 5);
  err_Log("m.cpp", 1, "lost", 0x001);
  ASSERT_EQ(g_boxes.size(), 2u);
  for (const BoxCall& b : g_boxes) {
    EXPECT_EQ(b.text, "ERROR-Handler has not been started...");
    EXPECT_EQ(b.caption, "Error!");
    EXPECT_EQ(b.style, (unsigned)(PL_MB_OK | PL_MB_ICONWARNING | PL_MB_SETFOREGROUND));
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(Err, GameSettingWritesAndShowsNothing) {
  err_Open(CountExit, nullptr, nullptr, ERR_UNCERTAIN);
  // With no box shown, err_Message returns the flags given to err_Open: 0x10 here, and 0 after the
  // reopening below.
  EXPECT_EQ(err_Message("quiet"), 0x10);
  err_Log("m.cpp", 1, "quiet", 0x001);
  err_Close();
  err_Open(CountExit, nullptr, nullptr, 0);
  EXPECT_EQ(err_Message("quiet"), 0);
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(g_exit_calls, 0);
}

TEST_F(Err, OpenWritesTheHeaderToEveryChannel) {
  // The title function fills the brackets of the header. It ignores its first argument, so the
  // address of a local int is enough as a window.
  pl_SetWindowTitleFunc([](void*, char* out, size_t size) { std::snprintf(out, size, "Zarne Test"); });
  int window = 0;
  err_Open(CountExit, nullptr, &window, ERR_LOGFILES);
  std::vector<std::string> expect(std::begin(kGameLogs), std::end(kGameLogs));
  // The table is in key order while Files() is sorted by name, so a sorted copy is compared.
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(Files(), expect);
  for (const char* name : kGameLogs) {
    const std::string text = Log(name);
    // Matches covers the whole text, so a fresh log must hold one header and nothing else.
    EXPECT_TRUE(Matches(text, Header("Zarne Test"))) << name << ": " << text;
  }
  err_Close();
  for (const char* name : kGameLogs) {
    const std::string text = Log(name);
    // The closing text is 21 characters and two line feeds, 23 in all.
    EXPECT_EQ(text.substr(text.size() - 23), "Error-Handler closed.\n\n") << name;
  }
  // Closed again: only the box is left.
  err_Message("after");
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "ERROR-Handler has not been started...");
}

TEST_F(Err, KeysSelectTheirChannelAndUnknownKeysGoToTheErrorLog) {
  err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES);
  for (int i = 0; i < 12; ++i) {
    const std::string before = Log(kGameLogs[i]);
    err_WriteChannel("routed", ERR_LOGFILES, kGameKeys[i]);
    EXPECT_EQ(Log(kGameLogs[i]), before + "routed\n") << kGameLogs[i];
  }
  // Two bits, no bit, a bit beyond 0x800 and all twelve bits: none of them equals a single key of
  // the table.
  for (unsigned key : {0x003u, 0x000u, 0x1000u, 0xFFFu}) {
    const std::string before = Log("_error.log");
    err_WriteChannel("stray", ERR_LOGFILES, key);
    EXPECT_EQ(Log("_error.log"), before + "stray\n") << key;
  }
  // Without the file flag nothing is written.
  const std::string before = Log("_ai.log");
  // The handler was opened with ERR_LOGFILES, but the flags passed with this call lack it, and
  // that alone must stop the write.
  err_WriteChannel("no file", ERR_UNCERTAIN, 0x002);
  EXPECT_EQ(Log("_ai.log"), before);
}

// One channel that fails to open must not stop err_Open or lose lines: key 0x002 would go to
// _ai.log, and its line has to turn up in _error.log.
TEST_F(Err, ChannelThatCannotOpenFallsBackToTheErrorLog) {
  fs::create_directory(dir_ / "_ai.log");  // a folder where the file should be
  err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES);
  const std::string before = Log("_error.log");
  err_WriteChannel("moved", ERR_LOGFILES, 0x002);
  EXPECT_EQ(Log("_error.log"), before + "moved\n");
}

// The two sizes sit on either side of the limit: 65537 bytes is emptied, exactly 65536 is kept and
// the header appended after it.
TEST_F(Err, LargeLogIsEmptiedAtOpen) {
  WriteFile(dir_ / "_error.log", std::string(65537, 'a'));
  WriteFile(dir_ / "_ai.log", std::string(65536, 'b'));
  err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES);
  const std::string emptied = Log("_error.log");
  ASSERT_EQ(emptied.rfind("LogFile has been deleted!\n", 0), 0u);
  // The notice with its line feed is 26 characters; the header must follow directly.
  EXPECT_TRUE(Matches(emptied.substr(26), Header())) << emptied;
  const std::string kept = Log("_ai.log");
  EXPECT_EQ(kept.substr(0, 65536), std::string(65536, 'b'));
  EXPECT_TRUE(Matches(kept.substr(65536), Header()));
}

TEST_F(Err, MessageIsLoggedWithABlankLineAndShownWhenAsked) {
  err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES);
  const std::string before = Log("_error.log");
  EXPECT_EQ(err_Message("Disk full"), ERR_LOGFILES);
  EXPECT_EQ(Log("_error.log"), before + "MESSAGE: Disk full\n\n");
  EXPECT_TRUE(g_boxes.empty());
  err_Close();

  err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES | ERR_MSGBOXES);
  g_box_result = 3;
  // With boxes on, the box's answer is returned in place of the flags.
  EXPECT_EQ(err_Message("Shown"), 3);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "Shown");
  EXPECT_EQ(g_boxes[0].caption, "Message:");
  EXPECT_EQ(g_boxes[0].style, (unsigned)(PL_MB_SYSTEMMODAL | PL_MB_ICONWARNING));
  const std::string log = Log("_error.log");
  EXPECT_EQ(log.substr(log.size() - 16), "MESSAGE: Shown\n\n");
}

// ERR_DEBUGGER lines are expected on stderr, ERR_CONSOLE lines on stdout. Capturing starts before
// err_Open so that the headers are caught, and ends after err_Close. err_Log stays silent with
// either flag, since it needs ERR_LOGFILES.
TEST_F(Err, DebuggerAndConsoleGetTheLinesToo) {
  struct Case {
    unsigned flag;
    bool to_stdout;
  } cases[] = {{ERR_DEBUGGER, false}, {ERR_CONSOLE, true}};
  for (const Case& c : cases) {
    if (c.to_stdout)
      testing::internal::CaptureStdout();
    else
      testing::internal::CaptureStderr();
    err_Open(CountExit, nullptr, nullptr, c.flag);
    EXPECT_EQ(err_Message("hi"), (int)c.flag);
    err_Log("m.cpp", 3, "needs the file flag", 0x001);
    err_Close();
    const std::string out =
        c.to_stdout ? testing::internal::GetCapturedStdout() : testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("MESSAGE: hi\n\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("needs the file flag"), std::string::npos);
    size_t headers = 0;
    // "* ----" occurs once in a header, at its opening star, as the closing star is followed by a
    // line feed. Twelve hits therefore mean one header for each channel.
    for (size_t at = 0; (at = out.find("* ----", at)) != std::string::npos; ++at) ++headers;
    EXPECT_EQ(headers, 12u);
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(Err, LogLineFormats) {
  err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES);
  std::string before = Log("_script.log");
  err_Log("Units/x/x.cpp", 42, "went wrong", 0x010);
  EXPECT_EQ(Log("_script.log"), before + "tModule 'Units/x/x.cpp':\tLine:42:\twent wrong\n");
  // A line longer than the buffer is cut to 8191 characters.
  before = Log("_sim.log");
  err_Log("m.cpp", 1, std::string(9000, 'x').c_str(), 0x004);
  const std::string cut = Log("_sim.log").substr(before.size());
  // The limit counts the whole line: the prefix up to the last tab takes 25 characters, which
  // leaves room for 8166 of the 9000 x's. The line feed comes on top, giving 8192.
  EXPECT_EQ(cut.size(), 8192u);
  EXPECT_EQ(cut.back(), '\n');
  err_Close();

  err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES | ERR_TIMESTAMP);
  before = Log("_ai.log");
  err_Log("m.cpp", 7, "stamped", 0x002);
  const std::string line = Log("_ai.log").substr(before.size());
  // The time is at least eight characters wide, may be padded with blanks and ends in a digit.
  EXPECT_TRUE(Matches(line, "Time:[ 0-9]{7}[0-9]+\tModule 'm\\.cpp':\tLine:7:\tstamped\n")) << line;
}

// Threads share one line buffer: no line may be lost or mixed up.
TEST_F(Err, LinesFromSeveralThreadsStayWhole) {
  err_Open(CountExit, nullptr, nullptr, ERR_LOGFILES);
  const std::string before = Log("_msx.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) {
        const std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i);
        // The thread number is passed as the line number as well as in the text, so a prefix from
        // one thread joined to the text of another gives a line that is not expected.
        err_Log("worker.cpp", (unsigned long)t, text.c_str(), 0x200);
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> expect;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 300; ++i)
      expect.insert("tModule 'worker.cpp':\tLine:" + std::to_string(t) + ":\tthread " + std::to_string(t) +
                    " line " + std::to_string(i));
  std::istringstream in(Log("_msx.log").substr(before.size()));
  // The order between threads is not fixed, so both sides are sorted containers. The multiset
  // keeps duplicates: a line written twice makes the size differ from the 1200 expected.
  std::multiset<std::string> got;
  for (std::string l; std::getline(in, l);) got.insert(l);
  EXPECT_EQ(got.size(), expect.size());
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), got.begin(), got.end()));
}

// ---------------------------------------------------------------------------
// Return-address recognition.

TEST(ErrCallForms, RecognisedCallInstructions) {
  // Result 2 is a call whose target is encoded in the instruction, 1 a call through a register or
  // memory, and 0 no call. The last byte of each code stands directly before the supposed return
  // address.
  struct Case {
    std::vector<unsigned char> code;  // the bytes before the candidate
    int result;
  } cases[] = {
      {{0x90, 0x90, 0xE8, 0x10, 0x00, 0x00, 0x00}, 2},        // call rel32
      {{0x00, 0x00, 0x90, 0x90, 0xFF, 0x14, 0x24}, 1},        // call [sib]
      {{0x90, 0xFF, 0x15, 0x00, 0x10, 0x00, 0x00}, 1},        // call [rip+disp32]
      {{0x00, 0x00, 0x00, 0x00, 0x90, 0xFF, 0x10}, 1},        // call [rax]
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xD0}, 1},        // call rax
      {{0x00, 0x00, 0x00, 0x00, 0x41, 0xFF, 0xD3}, 1},        // call r11 (REX prefix)
      {{0x00, 0x00, 0x00, 0x00, 0xFF, 0x53, 0x08}, 1},        // call [rbx+disp8]
      {{0x90, 0xFF, 0x96, 0x00, 0x01, 0x00, 0x00}, 1},        // call [rsi+disp32]
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xE0}, 0},        // jmp rax
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x40}, 0},        // ModR/M 0x40 is not a register call
      {{0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3}, 0},        // plain code
      {{0xFF, 0xD0}, 1},                                      // fewer bytes near a page edge
      {{0xE8, 0x00, 0x00, 0x00}, 0},                          // too short for a rel32
  };
  for (const Case& c : cases) {
    uintptr_t target = 0;
    EXPECT_EQ(err_CallBefore(c.code.data(), (unsigned)c.code.size(), 0x1000, &target), c.result)
        << "case ending in " << std::hex << (int)c.code.back();
  }
  // The operand is little-endian, F0 FF FF FF = -16, and counts from the return address: 0x1000 -
  // 0x10 = 0xFF0.
  const unsigned char back[] = {0x90, 0x90, 0xE8, 0xF0, 0xFF, 0xFF, 0xFF};  // call -16
  uintptr_t target = 0;
  EXPECT_EQ(err_CallBefore(back, 7, 0x1000, &target), 2);
  EXPECT_EQ(target, 0xFF0u);
}

// ---------------------------------------------------------------------------
// Crash dumps, each crash in a child process.

volatile uintptr_t g_bad_address = 0x10;
// Kept out of line so that it has a return address and a symbol of its own in the dump.
__attribute__((noinline)) void CrashInner() {
  *(volatile int*)g_bad_address = 1;
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void CrashOuter() {
  CrashInner();
  // Work after the call keeps the compiler from turning it into a tail jump, which would leave no
  // return address into CrashOuter on the stack.
  asm volatile("" ::: "memory");
}
// Volatile forces a load and a call through the pointer. The call instruction then does not tell
// its target, which makes CrashOuterIndirect an unconfirmed caller.
void (*volatile g_inner)() = CrashInner;
__attribute__((noinline)) void CrashOuterIndirect() {
  g_inner();
  asm volatile("" ::: "memory");
}

// A negative fd means that there is no dump. Leaving with 42 at once lets the parent tell this
// case from death by SIGSEGV; otherwise a 16-byte line goes into the dump.
void CallbackWrites(int fd) {
  if (fd < 0) std::_Exit(42);
  pl_RawWrite(fd, "crash callback\r\n", 16);
}

class ErrCrash : public ErrFixture {
 protected:
  void SetUp() override {
    ErrFixture::SetUp();
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  // Opens the handler and crashes, in a child that runs in the scratch folder.
  void Crash(unsigned flags, void (*crash)(), err_CrashFunc callback = CallbackWrites) {
    // The handler must let the signal end the process after the dump, and the empty pattern
    // accepts whatever stderr holds. The change of folder happens in the child, so the parent
    // keeps its own.
    EXPECT_EXIT(
        {
          fs::current_path(dir_);
          err_Open(CountExit, callback, nullptr, flags);
          crash();
        },
        testing::KilledBySignal(SIGSEGV), "");
  }
  // Only text ended by "\r\n" counts as a line, so the zero byte that closes the dump is left out.
  std::vector<std::string> DumpLines() const {
    std::vector<std::string> lines;
    std::string dump = Log("_crashdump.log");
    for (size_t at = 0, end; (end = dump.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(dump.substr(at, end - at));
    return lines;
  }
};

bool Contains(const std::vector<std::string>& lines, const std::string& prefix_and_name) {
  for (const std::string& l : lines)
    if (l.rfind(prefix_and_name, 0) == 0) return true;
  return false;
}

TEST_F(ErrCrash, DumpNamesTheFaultAndTheConfirmedCallers) {
  InstallSymbols();
  Crash(0, CrashOuter);
  const std::string dump = Log("_crashdump.log");
  const std::vector<std::string> lines = DumpLines();
  ASSERT_GE(lines.size(), 5u) << dump;
  EXPECT_EQ(lines[0], "------------------------");
  EXPECT_TRUE(Matches(lines[1], "[A-Z][a-z]+day, [0-3][0-9] [A-Z][a-z]+ [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]"))
      << lines[1];
  // The address is the value of g_bad_address, and WRITE fits the store in CrashInner.
  EXPECT_EQ(lines[2], "ACCESS_VIOLATION WRITE 0x00000010");
  // The faulting function, then its direct caller; local functions name their unit.
  EXPECT_TRUE(Matches(lines[3], "\\(anonymous namespace\\)::CrashInner\\(\\) .*err_test\\.cpp"))
      << lines[3];
  EXPECT_TRUE(Matches(lines[4], "\\(anonymous namespace\\)::CrashOuter\\(\\) .*err_test\\.cpp"))
      << lines[4];
  // Flags 0 lack ERR_UNCERTAIN, so unconfirmed callers must not be listed.
  EXPECT_FALSE(Contains(lines, "??? "));
  EXPECT_EQ(lines.back(), "crash callback");
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(dump.back(), '\0');
}

// The second dump has to replace the closing zero of the first. Plain appending would leave two
// zeros, one of them in the middle of the file.
TEST_F(ErrCrash, TwoCrashesShareOneFileWithOneClosingZero) {
  InstallSymbols();
  Crash(0, CrashOuter);
  Crash(0, CrashOuter);
  const std::string dump = Log("_crashdump.log");
  size_t separators = 0;
  for (size_t at = 0; (at = dump.find("------------------------\r\n", at)) != std::string::npos; ++at) ++separators;
  EXPECT_EQ(separators, 2u);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\0'), 1);
  EXPECT_EQ(dump.back(), '\0');
  EXPECT_EQ(dump.find("------------------------\r\n"), 0u);
}

TEST_F(ErrCrash, IndirectCallerIsListedOnlyAsUncertain) {
  InstallSymbols();
  Crash(ERR_UNCERTAIN, CrashOuterIndirect);
  std::vector<std::string> lines = DumpLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3].rfind("(anonymous namespace)::CrashInner() ", 0), 0u) << lines[3];
  EXPECT_TRUE(Contains(lines, "??? (anonymous namespace)::CrashOuterIndirect() "));
  EXPECT_FALSE(Contains(lines, "(anonymous namespace)::CrashOuterIndirect() "));

  fs::remove(dir_ / "_crashdump.log");
  Crash(0, CrashOuterIndirect);
  lines = DumpLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3].rfind("(anonymous namespace)::CrashInner() ", 0), 0u) << lines[3];
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("CrashOuterIndirect"), std::string::npos) << l;
    EXPECT_EQ(l.rfind("??? ", 0), std::string::npos) << l;
  }
}

// A damaged symbol file gives no dump; the callback is told with -1.
TEST_F(ErrCrash, BadSymbolFileGivesNoDump) {
  const std::string good = ReadFile(RealSymbolFile());
  std::string plain = good;
  Scramble(plain);
  // The file starts with five 32-bit fields: length, key, number of names, number of ranges and
  // length of the name list. The list starts at byte 20 and the ranges follow it, so a list of 100
  // bytes puts them at 120.
  const uint32_t names_len = Le32(plain, 16);
  const size_t ranges_at = 4 + 16 + names_len;
  struct Case {
    const char* name;
    std::string file;  // empty name: no file at all
  };
  // Edits a plain copy and scrambles it again, so that the damage is in the data and not in the
  // encoding. The first 20 bytes are never scrambled.
  auto edited = [&](auto edit) {
    std::string f = plain;
    edit(f);
    Scramble(f);
    return f;
  };
  std::vector<Case> cases = {
      {"missing", ""},
      {"empty", std::string()},
      {"three bytes", good.substr(0, 3)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"length below the head", edited([](std::string& f) { SetLe32(f, 0, 12); })},
      {"huge length", edited([](std::string& f) { SetLe32(f, 0, 0xFFFFFFF0u); })},
      {"name list longer than the data", edited([](std::string& f) { SetLe32(f, 16, 0x7FFFFFF0u); })},
      {"more names than listed", edited([](std::string& f) { SetLe32(f, 8, Le32(f, 8) + 1000); })},
      {"more ranges than listed", edited([](std::string& f) { SetLe32(f, 12, Le32(f, 12) + 5); })},
      {"name length past its list", edited([](std::string& f) { SetLe32(f, 20, 0x10000000u); })},
      {"range length past the end", edited([&](std::string& f) { SetLe32(f, ranges_at, 0x7FFFFFFFu); })},
      {"range text without its zero", edited([&](std::string& f) {
         // A range's text starts 16 bytes after its length field, so with length 30 the closing
         // zero that is overwritten is at offset 45.
         const uint32_t len = Le32(f, ranges_at);
         f[ranges_at + 16 + len - 1] = 'x';
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "prog.dbg");
    // "missing" and "empty" both carry an empty string, so the name decides whether a file is
    // written at all.
    if (std::string(c.name) != "missing") WriteFile(dir_ / "prog.dbg", c.file);
    EXPECT_EXIT(
        {
          fs::current_path(dir_);
          err_Open(CountExit, CallbackWrites, nullptr, ERR_UNCERTAIN);
          CrashOuter();
        },
        testing::ExitedWithCode(42), "");
    EXPECT_FALSE(fs::exists(dir_ / "_crashdump.log"));
  }
  // The same file unharmed gives a dump.
  WriteFile(dir_ / "prog.dbg", edited([](std::string&) {}));
  // Shows that undoing and redoing the scrambling does no harm by itself, so the failures above
  // come from the edits.
  Crash(0, CrashOuter);
  EXPECT_TRUE(fs::exists(dir_ / "_crashdump.log"));
}

TEST_F(ErrCrash, SymbolFileNameFollowsTheProgramName) {
  // The extension of the program's name is replaced, a name without one gets
  // ".dbg"; a dot in a folder name is no extension.
  fs::create_directories(dir_ / "v1.2");
  // Both program names must lead to this one file. For "v1.2/game" a search for the last dot in
  // the whole path would wrongly cut at "v1".
  fs::copy_file(RealSymbolFile(), dir_ / "v1.2" / "game.dbg");
  for (const char* program : {"game.exe", "game"}) {
    SCOPED_TRACE(program);
    fs::remove(dir_ / "_crashdump.log");
    pl_SetModulePath((dir_ / "v1.2" / program).c_str());
    Crash(0, CrashOuter);
    // The dump is looked for in dir_, where the child runs, and not in the program's folder v1.2.
    EXPECT_TRUE(fs::exists(dir_ / "_crashdump.log"));
  }
}

}  // namespace
