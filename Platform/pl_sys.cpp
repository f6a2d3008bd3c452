// System services: message boxes, program path, single-instance lock,
// crash signals, the 15-bit rand, debugger and console output.
#include "pl_sys.h"

#include <SDL.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// ---------------------------------------------------------------------------
// Message boxes

namespace {

// A hook that is set replaces the box: its answer is returned, and nothing is shown or printed.
std::atomic<pl_MessageBoxHook> g_box_hook{nullptr};
std::atomic<pl_WindowTitleFunc> g_title_func{nullptr};

int DefaultButton(unsigned style) {
  // The low four bits of style choose the buttons. Anything but yes/no is treated as a single OK,
  // for which PL_MB_DEFBUTTON2 has no effect.
  if ((style & 0xF) == PL_MB_YESNO) return (style & PL_MB_DEFBUTTON2) ? PL_IDNO : PL_IDYES;
  return PL_IDOK;
}

// True under an SDL driver without a visible screen, or when neither an X nor a Wayland display is
// named. A box would then wait for a press that cannot come.
bool Headless() {
  const char* drv = std::getenv("SDL_VIDEODRIVER");
  if (drv && (std::strcmp(drv, "offscreen") == 0 || std::strcmp(drv, "dummy") == 0)) return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(w && *w);
}

}  // namespace

// Returns the hook that was set before, so a caller can put it back.
pl_MessageBoxHook pl_SetMessageBoxHook(pl_MessageBoxHook hook) { return g_box_hook.exchange(hook); }

int pl_MessageBox(void* window, const char* text, const char* caption, unsigned style) {
  (void)window;  // the owner is not an SDL window here; boxes are shown without a parent
  if (!text) text = "";
  if (!caption) caption = "";
  // Loaded once into a local: the pointer tested is the pointer called, even if another thread
  // clears the hook in between.
  if (pl_MessageBoxHook hook = g_box_hook.load()) return hook(text, caption, style);
  // Also the answer when nobody gives one: no screen, a box that SDL cannot show, or one closed
  // without a button.
  const int def = DefaultButton(style);
  if (!Headless()) {
    SDL_MessageBoxButtonData buttons[2];
    int count = 0;
    if ((style & 0xF) == PL_MB_YESNO) {
      // The button ids are the PL_ID values themselves, so the pressed id can be returned
      // unchanged.
      buttons[0] = {def == PL_IDYES ? (Uint32)SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0u, PL_IDYES, "Yes"};
      // Escape means No even when Yes is the default for the return key.
      buttons[1] = {(def == PL_IDNO ? (Uint32)SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0u) |
                        (Uint32)SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                    PL_IDNO, "No"};
      count = 2;
    } else {
      buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                    PL_IDOK, "OK"};
      count = 1;
    }
    const unsigned icon = style & 0xF0;
    SDL_MessageBoxData data{};
    data.flags = icon == PL_MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
    data.window = nullptr;
    data.title = caption;
    data.message = text;
    data.numbuttons = count;
    data.buttons = buttons;
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) == 0) return pressed >= 0 ? pressed : def;
  }
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  return def;
}

void pl_SetWindowTitleFunc(pl_WindowTitleFunc func) { g_title_func.store(func); }

void pl_GetWindowTitle(void* window, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  pl_WindowTitleFunc func = g_title_func.load();
  if (!func || !window) return;
  func(window, out, size);
  // Ends the text even if the function filled the whole buffer.
  out[size - 1] = 0;
}

// ---------------------------------------------------------------------------
// Program path and image base

namespace {
// Guards the two variables below. The flag is kept apart from the string because an empty override
// still counts as one: pl_ModulePath then gives an empty path and 0.
std::mutex g_path_mutex;
std::string g_path_override;
bool g_path_overridden = false;
}  // namespace

size_t pl_ModulePath(char* out, size_t size) {
  if (!out || size == 0) return 0;
  {
    std::lock_guard<std::mutex> lock(g_path_mutex);
    if (g_path_overridden) {
      if (g_path_override.size() + 1 > size) {
        out[0] = 0;
        return 0;
      }
      std::memcpy(out, g_path_override.c_str(), g_path_override.size() + 1);
      return g_path_override.size();
    }
  }
  // readlink adds no terminating zero and cuts without notice, so a count equal to size may be a
  // cut path and is treated as not fitting.
  ssize_t n = readlink("/proc/self/exe", out, size);
  if (n <= 0 || (size_t)n >= size) {
    out[0] = 0;
    return 0;
  }
  out[n] = 0;
  return (size_t)n;
}

// A null path drops the override, and pl_ModulePath asks the system again.
void pl_SetModulePath(const char* path) {
  std::lock_guard<std::mutex> lock(g_path_mutex);
  g_path_overridden = path != nullptr;
  g_path_override = path ? path : "";
}

namespace {
// Adds the lowest loaded segment address to the load offset. A position-independent program
// usually has its first segment at 0, so the base is the offset; one linked at 0x400000 has offset
// 0 and gives 0x400000.
int FirstImage(struct dl_phdr_info* info, size_t, void* data) {
  uintptr_t low = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < low)
      low = info->dlpi_phdr[i].p_vaddr;
  if (low == UINTPTR_MAX) low = 0;
  *(uintptr_t*)data = info->dlpi_addr + low;
  return 1;  // the first entry is the main program
}
}  // namespace

uintptr_t pl_ModuleBase(void) {
  // Looked up once and kept, since the main program does not move while it runs.
  static uintptr_t base = [] {
    uintptr_t b = 0;
    dl_iterate_phdr(FirstImage, &b);
    return b;
  }();
  return base;
}

// ---------------------------------------------------------------------------
// Named lock: an flock on a file kept open while held

struct pl_NamedLock {
  // The lock lasts while this descriptor is open, so the system drops it when the process ends,
  // even in a crash.
  int fd;
};

// Null means that someone holds the lock or that its file could not be opened; the two look the
// same to the caller. Characters outside the list become underscores, so "a b" and "a/b" both use
// a_b.lock and exclude each other.
pl_NamedLock* pl_NamedLockCreate(const char* name) {
  if (!name) return nullptr;
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || !*dir) dir = "/tmp";
  std::string file = std::string(dir) + "/";
  for (const char* p = name; *p; ++p) {
    char c = *p;
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.';
    file += safe ? c : '_';
  }
  // An empty name gives _.lock, and ".." gives .._.lock.
  if (*name == 0 || *name == '.') file += "_";
  file += ".lock";
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // Fails at once instead of waiting for the holder. A second create in the same process fails
  // too, because flock ties the lock to the open file, not to the process.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  return new pl_NamedLock{fd};
}

// The file stays on disk. If it were deleted, one process could hold the removed file while
// another locks a new one of the same name.
void pl_NamedLockRelease(pl_NamedLock* lock) {
  if (!lock) return;
  flock(lock->fd, LOCK_UN);
  close(lock->fd);
  delete lock;
}

// ---------------------------------------------------------------------------
// The game's rand

namespace {
// Starting at 1 makes an unseeded run give the same numbers as pl_srand(1).
std::atomic<uint32_t> g_seed{1};
}

void pl_srand(unsigned seed) { g_seed.store(seed); }

int pl_rand(void) {
  // A failed exchange reloads s and computes again, so threads calling at once each take their own
  // step of the sequence.
  uint32_t s = g_seed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = s * 214013u + 2531011u;
  } while (!g_seed.compare_exchange_weak(s, next, std::memory_order_relaxed));
  // The result is bits 16 to 30 of the new state. From seed 1 the state becomes 214013 + 2531011 =
  // 2745024, and the first number is 41.
  return (int)((next >> 16) & 0x7FFF);
}

// ---------------------------------------------------------------------------
// Debugger output and console

void pl_DebugOutput(const char* text) {
  if (!text) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

int pl_ConsoleOpen(void) { return 0; }

void pl_ConsoleWrite(const char* text) {
  if (!text) return;
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void pl_ConsoleClose(void) { std::fflush(stdout); }

// ---------------------------------------------------------------------------
// Memory map snapshot for fault-safe probes. Filled from /proc/self/maps with
// raw reads only, so it can be refreshed inside a signal handler. Two tables:
// a refresh fills the idle one and then publishes it.

namespace {

// The range is half open: start belongs to the mapping, end is the first address after it.
struct MapEntry {
  uintptr_t start, end;
  unsigned char readable, executable, writable;
};

// Fixed tables, because a signal handler must not allocate. Mappings beyond this count are
// dropped, and addresses in them count as unmapped.
constexpr int kMaxMaps = 8192;
MapEntry g_maps[2][kMaxMaps];
int g_map_count[2];
// The table readers use. Its release store comes after the entries and the count are written and
// pairs with the acquire load in FindMap, so whoever sees the new index also sees the finished
// table.
std::atomic<int> g_map_current{0};
// Held during a refresh. A caller that finds it taken goes on with the published table: a signal
// handler waiting for the very thread it interrupted would wait forever.
std::atomic_flag g_map_busy = ATOMIC_FLAG_INIT;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a line such as "00400000-00452000 r-xp" as start 0x400000, end 0x452000, readable, not
// writable, executable. On false the entry may be half filled; the caller does not count it, and
// the next line overwrites it.
bool ParseMapLine(const char* line, size_t len, MapEntry* e) {
  size_t i = 0;
  uintptr_t start = 0, end = 0;
  int d;
  while (i < len && (d = HexDigit(line[i])) >= 0) start = start * 16 + (uintptr_t)d, ++i;
  if (i >= len || line[i] != '-') return false;
  ++i;
  while (i < len && (d = HexDigit(line[i])) >= 0) end = end * 16 + (uintptr_t)d, ++i;
  // The blank and the four permission letters must lie inside the line before they are read.
  if (i + 5 > len || line[i] != ' ') return false;
  ++i;
  e->start = start;
  e->end = end;
  e->readable = line[i] == 'r';
  e->writable = line[i + 1] == 'w';
  e->executable = line[i + 2] == 'x';
  // The [vvar...] pages fault on read although they are listed readable, and
  // device memory is not ours to read.
  const char* path = static_cast<const char*>(std::memchr(line + i, '/', len - i));
  const char* special = static_cast<const char*>(std::memchr(line + i, '[', len - i));
  if (special && (size_t)(line + len - special) >= 5 && std::memcmp(special, "[vvar", 5) == 0) e->readable = 0;
  // Files under /dev/shm are ordinary shared memory and stay readable.
  if (path && (size_t)(line + len - path) >= 5 && std::memcmp(path, "/dev/", 5) == 0 &&
      !((size_t)(line + len - path) >= 9 && std::memcmp(path, "/dev/shm/", 9) == 0))
    e->readable = 0;
  return end > start;
}

void RefreshMaps() {
  if (g_map_busy.test_and_set(std::memory_order_acquire)) return;  // another thread is at it
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  // If the list cannot be opened, the older snapshot stays in use.
  if (fd >= 0) {
    const int slot = 1 - g_map_current.load(std::memory_order_relaxed);
    MapEntry* out = g_maps[slot];
    int count = 0;
    char buf[4096];
    char line[512];
    size_t line_len = 0;
    bool overlong = false;
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // A line can run across two reads, so line and line_len carry over from one block to the
      // next.
      for (ssize_t k = 0; k < n; ++k) {
        char c = buf[k];
        if (c == '\n') {
          if (count < kMaxMaps && ParseMapLine(line, line_len, &out[count])) ++count;
          line_len = 0;
          overlong = false;
        } else if (line_len < sizeof line) {
          line[line_len++] = c;
        } else if (!overlong) {
          overlong = true;  // a long path: the fields we need are at the front
        }
      }
    }
    close(fd);
    g_map_count[slot] = count;
    g_map_current.store(slot, std::memory_order_release);
  }
  g_map_busy.clear(std::memory_order_release);
}

// Null for an address in no mapping. The result points into the table itself, which the next
// refresh leaves alone and the one after it fills again.
const MapEntry* FindMap(uintptr_t address) {
  const int slot = g_map_current.load(std::memory_order_acquire);
  const MapEntry* maps = g_maps[slot];
  int lo = 0, hi = g_map_count[slot] - 1;
  while (lo <= hi) {  // the kernel lists mappings in address order
    int mid = (lo + hi) / 2;
    if (address < maps[mid].start)
      hi = mid - 1;
    else if (address >= maps[mid].end)
      lo = mid + 1;
    else
      return &maps[mid];
  }
  return nullptr;
}

// The signal being handled, or 0. Once set it stays set: it stops further refreshes in
// FindMapFresh and tells pl_CrashDefault what to raise.
std::atomic<int> g_crash_signal{0};

// Outside a crash the mappings may have changed since the last look: read
// them again. Inside the handler the snapshot taken at its start is used.
const MapEntry* FindMapFresh(uintptr_t address) {
  if (g_crash_signal.load(std::memory_order_relaxed) == 0) RefreshMaps();
  return FindMap(address);
}

}  // namespace

int pl_IsCodeAddress(uintptr_t address) {
  const MapEntry* e = FindMapFresh(address);
  return e && e->executable ? 1 : 0;
}

namespace {
// 1 when the kernel copies for us (a bad page then fails the call instead of
// raising a signal), 0 when process_vm_readv is refused here, -1 not tried yet.
std::atomic<int> g_vm_read{-1};

// Gives fewer bytes than asked when a later page cannot be read, and 0 on failure, with errno left
// for the caller to judge.
size_t KernelRead(uintptr_t address, void* out, size_t size) {
  struct iovec local = {out, size};
  struct iovec remote = {(void*)address, size};
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return n > 0 ? (size_t)n : 0;
}
}  // namespace

// Reads past the sanitizer's poisoning (stack redzones are read on purpose).
__attribute__((no_sanitize("address"))) size_t pl_ReadMemory(uintptr_t address, void* out, size_t size) {
  if (size == 0) return 0;
  // Only what the map lists as readable is read, by the kernel where it can.
  const MapEntry* first = FindMapFresh(address);
  if (!first || !first->readable) return 0;
  int vm = g_vm_read.load(std::memory_order_relaxed);
  if (vm != 0) {
    const int saved_errno = errno;
    size_t limit = 0;  // the readable span from address
    // Joins neighbouring readable mappings. From 0x1800 with ranges 0x1000-0x2000 and
    // 0x2000-0x3000, limit grows to 0x800 and then 0x1800; a gap, an unreadable range or reaching
    // size ends the walk.
    for (const MapEntry* e = first; limit < size && e && e->readable; e = FindMap(e->end)) limit = e->end - address;
    if (limit > size) limit = size;
    size_t n = KernelRead(address, out, limit);
    const int err = errno;
    errno = saved_errno;
    // EFAULT means the call is permitted and only the page was bad, so it too marks the kernel's
    // copy as usable. Once that is known, a later failure just gives 0 bytes.
    if (n > 0 || vm == 1 || err == EFAULT) {
      g_vm_read.store(1, std::memory_order_relaxed);
      return n;
    }
    g_vm_read.store(0, std::memory_order_relaxed);  // refused (EPERM, ENOSYS): copy ourselves
  }
  size_t done = 0;
  // volatile keeps the compiler from turning the loop into a memcpy call, which the address
  // sanitizer would check.
  volatile unsigned char* dst = (volatile unsigned char*)out;
  while (done < size) {
    const uintptr_t at = address + done;
    if (at < address) break;  // wrapped around
    // Looked up again at each mapping's end; the first gap or unreadable range ends the copy with
    // the bytes done so far.
    const MapEntry* e = FindMap(at);
    if (!e || !e->readable) break;
    size_t chunk = e->end - at;
    if (chunk > size - done) chunk = size - done;
    const volatile unsigned char* src = (const volatile unsigned char*)at;
    for (size_t i = 0; i < chunk; ++i) dst[done + i] = src[i];
    done += chunk;
  }
  return done;
}

void* pl_PageAlloc(size_t size) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Needs the size given to pl_PageAlloc, since nothing records it.
void pl_PageFree(void* block, size_t size) {
  if (block && size) munmap(block, size);
}

// ---------------------------------------------------------------------------
// Crash signals

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr size_t kAltStackSize = 256 * 1024;

std::atomic<pl_CrashHandler> g_crash_handler{nullptr};

// Frees a thread's alternate stack when the thread ends.
struct AltStack {
  void* mem = nullptr;
  ~AltStack() {
    if (!mem) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // Switched off before the memory goes, or a later signal on this thread would run on unmapped
    // pages.
    sigaltstack(&off, nullptr);
    munmap(mem, kAltStackSize);
  }
};
thread_local AltStack t_alt_stack;

// Gives the calling thread a stack of its own for signals, since a handler cannot run on one that
// has overflowed. Repeated calls do nothing; after a failure the thread goes without, and a later
// call tries again.
void InstallAltStack() {
  if (t_alt_stack.mem) return;
  void* mem = pl_PageAlloc(kAltStackSize);
  if (!mem) return;
  stack_t st{};
  st.ss_sp = mem;
  st.ss_size = kAltStackSize;
  if (sigaltstack(&st, nullptr) != 0) {
    munmap(mem, kAltStackSize);
    return;
  }
  t_alt_stack.mem = mem;
}

// Tells a stack overflow from other bad accesses: the address must lie between 64 KiB below the
// stack pointer and 256 bytes above it, in memory that is not mapped writable. With sp at
// 0x7000000, an unmapped 0x6FFF000 qualifies, while 0x6FE0000 is 128 KiB away and does not.
uint32_t SegvCode(const siginfo_t* si, uintptr_t sp) {
  const uintptr_t addr = (uintptr_t)si->si_addr;
  const uintptr_t span = 64 * 1024;
  if (addr + span >= sp && addr < sp + 256) {
    const MapEntry* e = FindMap(addr);
    if (!e || !e->writable) return 0xC00000FD;  // ran into the guard below the stack
  }
  return 0xC0000005;
}

uint32_t ExceptionCode(const siginfo_t* si, uintptr_t sp) {
  switch (si->si_signo) {
    case SIGSEGV: return SegvCode(si, sp);
    case SIGBUS: return 0xC0000006;
    case SIGILL: return si->si_code == ILL_PRVOPC ? 0xC0000096 : 0xC000001D;
    case SIGTRAP: return si->si_code == TRAP_TRACE ? 0x80000004 : 0x80000003;
    case SIGFPE:
      // Integer and floating-point faults share SIGFPE; only si_code separates them.
      switch (si->si_code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC000008C;
        default: return 0xC0000094;  // raised by hand: treat as integer divide
      }
    default: return 0;
  }
}

void OnSignal(int sig, siginfo_t* si, void* uc_raw) {
  const int saved_errno = errno;
  // Set before the handler runs, so its memory probes use the snapshot taken next instead of
  // reading the map again each time.
  g_crash_signal.store(sig);
  RefreshMaps();
  pl_CrashInfo info{};
  const ucontext_t* uc = (const ucontext_t*)uc_raw;
#if defined(__x86_64__)
  info.pc = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
  info.sp = (uintptr_t)uc->uc_mcontext.gregs[REG_RSP];
  const unsigned long fault_err = (unsigned long)uc->uc_mcontext.gregs[REG_ERR];
#elif defined(__aarch64__)
  info.pc = (uintptr_t)uc->uc_mcontext.pc;
  info.sp = (uintptr_t)uc->uc_mcontext.sp;
  const unsigned long fault_err = 0;
#else
  const unsigned long fault_err = 0;
  (void)uc;
#endif
  info.code = ExceptionCode(si, info.sp);
  // Stays -1, with address 0, for crashes that are not memory accesses.
  info.access = -1;
  if (info.code == 0xC0000005 || info.code == 0xC00000FD) {
    info.address = (uintptr_t)si->si_addr;
    info.access = (fault_err & 2) ? 1 : 0;  // page-fault error code: bit 1 = write
  }
  pl_CrashHandler handler = g_crash_handler.load();
  if (handler) handler(&info);
  errno = saved_errno;
  // A handler that returns does not resume the program; it still ends by the same signal.
  pl_CrashDefault();
}

}  // namespace

void pl_SetCrashHandler(pl_CrashHandler handler) {
  g_crash_handler.store(handler);
  if (handler) {
    // Snapshot and signal stack are prepared before the handlers go in, so a crash right
    // afterwards finds both.
    RefreshMaps();
    InstallAltStack();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnSignal;
    // SA_ONSTACK selects the alternate stack; without it the handler would start on the overflowed
    // one and fault again.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaction(s, &sa, nullptr);
  } else {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    // Restores the system's default action, not a handler that was installed earlier.
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaction(s, &sa, nullptr);
  }
}

// For every further thread to call itself, as pl_SetCrashHandler covers only the one it runs on.
void pl_CrashThreadInit(void) { InstallAltStack(); }

// Does not return. Dying by the signal itself shows the parent process the real cause and lets the
// system write a core dump. With no crash under way, SIGSEGV is used.
void pl_CrashDefault(void) {
  int sig = g_crash_signal.load();
  if (sig == 0) sig = SIGSEGV;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  // A signal is blocked while its own handler runs, so without this raise would only leave it
  // pending.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // the signal was ignored or blocked elsewhere
}
