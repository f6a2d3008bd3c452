/*
 * Exercises the system layer: random numbers, message boxes, window titles, the module's path and
 * base, named locks, memory probes and crash signals. Hooks and overrides are global to the
 * process, so the tests that install them put them back before they end. Crash cases run in child
 * processes, where ReportCrash writes a short line to stderr that the parent matches along with
 * the signal that ended the child.
 */
#include "pl_sys.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Must run before anything seeds the generator.
TEST(PlSysRand, UnseededStartsAtSeedOne) {
  // Seed 1 gives 1 * 214013 + 2531011 = 2745024, and its upper half, 2745024 >> 16, is 41.
  EXPECT_EQ(pl_rand(), 41);
  EXPECT_EQ(pl_rand(), 18467);
}

TEST(PlSysRand, SequenceAndRange) {
  pl_srand(1);
  const int expect[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int v : expect) EXPECT_EQ(pl_rand(), v);
  pl_srand(0x12345678);
  uint32_t seed = 0x12345678;
  for (int i = 0; i < 1000; ++i) {
    // The state is advanced here independently of pl_rand; uint32_t makes the product wrap at 32
    // bits, and the mask keeps the result within 0 to 0x7FFF.
    seed = seed * 214013u + 2531011u;
    const int v = pl_rand();
    ASSERT_EQ(v, (int)((seed >> 16) & 0x7FFF));
    ASSERT_LE(v, PL_RAND_MAX);
  }
}

// ---------------------------------------------------------------------------

struct BoxCall {
  // Strings rather than pointers, so the checks after the call do not depend on how long the
  // caller's text lives.
  std::string text, caption;
  unsigned style;
};
std::vector<BoxCall> g_boxes;
int HookBox(const char* text, const char* caption, unsigned style) {
  g_boxes.push_back({text, caption, style});
  return 77;
}

TEST(PlSysMessageBox, HookReplacesTheBox) {
  g_boxes.clear();
  pl_SetMessageBoxHook(HookBox);
  EXPECT_EQ(pl_MessageBox(nullptr, "body", "head", PL_MB_YESNO | PL_MB_ICONQUESTION), 77);
  // The setter hands back the previous hook, and passing null lets the next test reach the
  // built-in box.
  EXPECT_EQ(pl_SetMessageBoxHook(nullptr), &HookBox);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "body");
  EXPECT_EQ(g_boxes[0].caption, "head");
  EXPECT_EQ(g_boxes[0].style, (unsigned)(PL_MB_YESNO | PL_MB_ICONQUESTION));
}

TEST(PlSysMessageBox, HeadlessPrintsAndReturnsTheDefaultButton) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Without a display the answer is the default button: the first one, Yes, unless
  // PL_MB_DEFBUTTON2 moves it to No.
  struct Case {
    unsigned style;
    int result;
  } cases[] = {
      {PL_MB_OK | PL_MB_ICONWARNING, PL_IDOK},
      {PL_MB_YESNO | PL_MB_ICONQUESTION, PL_IDYES},
      {PL_MB_YESNO | PL_MB_ICONQUESTION | PL_MB_DEFBUTTON2, PL_IDNO},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(pl_MessageBox(nullptr, "the text", "The Caption", c.style), c.result) << c.style;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The Caption: the text\n");
  }
}

TEST(PlSysWindowTitle, EmptyWithoutSourceOrWindow) {
  char title[16] = "junk";
  // The address of title merely serves as a window pointer that is not null; the source installed
  // below ignores it.
  pl_GetWindowTitle(&title, title, sizeof title);
  EXPECT_STREQ(title, "");
  pl_SetWindowTitleFunc([](void*, char* out, size_t size) { std::snprintf(out, size, "a rather long title"); });
  pl_GetWindowTitle(nullptr, title, sizeof title);
  EXPECT_STREQ(title, "");
  pl_GetWindowTitle(&title, title, sizeof title);
  // The 16 bytes hold 15 characters and the terminator.
  EXPECT_STREQ(title, "a rather long t");
  pl_SetWindowTitleFunc(nullptr);
}

// ---------------------------------------------------------------------------

TEST(PlSysModule, PathOverrideAndBase) {
  char path[4096];
  const size_t n = pl_ModulePath(path, sizeof path);
  ASSERT_GT(n, 0u);
  // Ties the test to the name of its executable; renaming the build target means changing this
  // too.
  EXPECT_EQ(fs::path(path).filename(), "pl_sys_test");
  EXPECT_EQ(fs::canonical("/proc/self/exe").string(), path);
  char tiny[4];
  // A path that does not fit gives 0, not a shortened path that would name something else.
  EXPECT_EQ(pl_ModulePath(tiny, sizeof tiny), 0u);

  pl_SetModulePath("/some/where/game");
  EXPECT_EQ(pl_ModulePath(path, sizeof path), 16u);
  EXPECT_STREQ(path, "/some/where/game");
  pl_SetModulePath(nullptr);
  EXPECT_EQ(pl_ModulePath(path, sizeof path), n);

  // The base is the program's first mapped byte: its code lies above it.
  const uintptr_t base = pl_ModuleBase();
  const uintptr_t code = (uintptr_t)&pl_ModuleBase;
  EXPECT_NE(base, 0u);
  EXPECT_LT(base, code);
  EXPECT_LT(code - base, 64u << 20);
  unsigned char elf[4];
  ASSERT_EQ(pl_ReadMemory(base, elf, 4), 4u);
  // The literal is split because a hex escape takes in every hex digit that follows, and the 'E'
  // would become part of it.
  EXPECT_EQ(std::memcmp(elf, "\x7f" "ELF", 4), 0);
}

TEST(PlSysNamedLock, SecondHolderIsRefused) {
  const fs::path dir = fs::absolute("lockdir_" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  pl_NamedLock* a = pl_NamedLockCreate("Zarne/Instance");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(fs::exists(dir / "Zarne_Instance.lock"));  // no '/' reaches the path
  // The refusal holds within one process too, while a lock of another name is still granted.
  EXPECT_EQ(pl_NamedLockCreate("Zarne/Instance"), nullptr);
  pl_NamedLock* other = pl_NamedLockCreate("Other");
  EXPECT_NE(other, nullptr);
  // Releasing frees the name, so the same process can take it again.
  pl_NamedLockRelease(a);
  pl_NamedLock* again = pl_NamedLockCreate("Zarne/Instance");
  EXPECT_NE(again, nullptr);
  pl_NamedLockRelease(again);
  pl_NamedLockRelease(other);
  unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(dir);
}

// ---------------------------------------------------------------------------

TEST(PlSysProbe, CodeAndReadableMemory) {
  EXPECT_EQ(pl_IsCodeAddress((uintptr_t)&pl_rand), 1);
  int local = 5;
  EXPECT_EQ(pl_IsCodeAddress((uintptr_t)&local), 0);
  EXPECT_EQ(pl_IsCodeAddress(0), 0);
  int copy = 0;
  EXPECT_EQ(pl_ReadMemory((uintptr_t)&local, &copy, sizeof copy), sizeof copy);
  EXPECT_EQ(copy, 5);
  // The lowest page is not mapped, so the probe must report 0 bytes instead of faulting.
  EXPECT_EQ(pl_ReadMemory(16, &copy, sizeof copy), 0u);

  // A read that runs into an inaccessible page stops at its edge.
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  // Two adjoining pages put the edge at a known place: a read of 16 bytes starting 5 before it
  // must return 5.
  unsigned char* mem = (unsigned char*)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  std::memset(mem, 0xAB, page);
  ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);
  unsigned char buf[16];
  EXPECT_EQ(pl_ReadMemory((uintptr_t)(mem + page - 5), buf, sizeof buf), 5u);
  EXPECT_EQ(buf[0], 0xAB);
  munmap(mem, 2 * page);
  // A mapping that is gone is seen as gone.
  EXPECT_EQ(pl_ReadMemory((uintptr_t)mem, buf, 1), 0u);

  void* block = pl_PageAlloc(10000);
  ASSERT_NE(block, nullptr);
  // The last byte asked for must be readable and zero.
  EXPECT_EQ(((unsigned char*)block)[9999], 0);
  pl_PageFree(block, 10000);
}

// ---------------------------------------------------------------------------
// Crash signals, each in a child process.

void WriteHex(uint64_t v) {
  // Writes the low 32 bits as eight digits, highest first: for 0xC0000005 the shift of 28 yields
  // 'C'. The report runs while a crash is being handled, so it sticks to stack buffers and write,
  // which is allowed in a signal handler, unlike printf.
  char out[20];
  int n = 0;
  for (int shift = 28; shift >= 0; shift -= 4) out[n++] = "0123456789ABCDEF"[(v >> shift) & 15];
  out[n++] = ' ';
  (void)!write(2, out, (size_t)n);
}

// Prints the code, the access kind and whether pc and sp were found.
void ReportCrash(const pl_CrashInfo* info) {
  WriteHex(info->code);
  const char* access = info->access == 1 ? "write " : info->access == 0 ? "read " : "none ";
  (void)!write(2, access, std::strlen(access));
  const char* regs = info->pc && info->sp ? "regs\n" : "noregs\n";
  (void)!write(2, regs, std::strlen(regs));
}

// Volatile hides the value from the compiler, which could otherwise reason about the bad access
// and change or drop it.
volatile uintptr_t g_bad_address = 0x10;
volatile int g_stop = 0;

__attribute__((noinline)) void WriteBad() { *(volatile int*)g_bad_address = 1; }
__attribute__((noinline)) int ReadBad() { return *(volatile int*)g_bad_address; }
__attribute__((noinline)) void DivideByZero() {
  int zero = 0, out;
  // cltd extends the 7 in eax into edx, since idivl divides the pair edx:eax; edx is therefore
  // listed as overwritten.
  asm volatile("cltd\n\tidivl %1" : "=a"(out) : "r"(zero), "a"(7) : "edx");
}
__attribute__((noinline)) void Illegal() { asm volatile("ud2"); }
__attribute__((noinline)) void Breakpoint() { asm volatile("int3"); }
__attribute__((noinline)) int Recurse(int depth) {
  // Each level uses at least 4096 bytes, so the stack runs out quickly. The volatile g_stop keeps
  // the recursion from looking endless, and adding frame[0] after the call keeps it from being
  // turned into a loop.
  volatile char frame[4096];
  frame[0] = (char)depth;
  if (g_stop) return frame[0];
  return Recurse(depth + 1) + frame[0];
}
void Overflow() { (void)Recurse(0); }

// The report is a regular expression matched against the child's stderr.
struct CrashCase {
  const char* name;
  void (*crash)();
  int signal;
  const char* report;
};

class PlSysCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(PlSysCrash, MapsTheSignalAndEndsWithIt) {
  // In this style the child starts the test program anew and runs just this test, instead of
  // continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CrashCase& c = GetParam();
  EXPECT_EXIT(
      {
        pl_SetCrashHandler(ReportCrash);
        c.crash();
      },
      testing::KilledBySignal(c.signal), c.report);
}

void WriteBadFn() { WriteBad(); }
// The wrapper drops the int result to fit the void pointer in CrashCase.
void ReadBadFn() { (void)ReadBad(); }

// A bad write and a stack overflow both arrive as SIGSEGV; only the reported code tells them
// apart, C0000005 against C00000FD.
INSTANTIATE_TEST_SUITE_P(
    Signals, PlSysCrash,
    testing::Values(CrashCase{"Write", WriteBadFn, SIGSEGV, "^C0000005 write regs\n"},
                    CrashCase{"Read", ReadBadFn, SIGSEGV, "^C0000005 read regs\n"},
                    CrashCase{"IntDivide", DivideByZero, SIGFPE, "^C0000094 none regs\n"},
                    CrashCase{"Illegal", Illegal, SIGILL, "^C000001D none regs\n"},
                    CrashCase{"Breakpoint", Breakpoint, SIGTRAP, "^80000003 none regs\n"},
                    CrashCase{"StackOverflow", Overflow, SIGSEGV, "^C00000FD write regs\n"}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// The pattern "^$" demands an empty stderr: the removed handler must print nothing, and the signal
// must still end the process.
TEST(PlSysCrashHandler, RemovedHandlerLeavesDefaultHandling) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pl_SetCrashHandler(ReportCrash);
        pl_SetCrashHandler(nullptr);
        WriteBad();
      },
      testing::KilledBySignal(SIGSEGV), "^$");
}

}  // namespace
