// Threads and re-entrant locks.
#pragma once
#include <cstdint>

struct pl_Thread;
using pl_ThreadFunc = void (*)(void* user);
pl_Thread* pl_ThreadStart(pl_ThreadFunc func, void* user);  // null on failure
void pl_ThreadJoin(pl_Thread* thread);                       // waits and frees
uint64_t pl_ThreadSelf(void);
// Threads the process runs now, the calling one included; 0 when unknown.
int pl_ThreadCount(void);

// Re-entrant lock (a critical section).
struct pl_Lock;
pl_Lock* pl_LockCreate(void);
void pl_LockEnter(pl_Lock* lock);
void pl_LockLeave(pl_Lock* lock);
void pl_LockDestroy(pl_Lock* lock);

struct pl_LockGuard {
  explicit pl_LockGuard(pl_Lock* l) : lock(l) { pl_LockEnter(lock); }
  ~pl_LockGuard() { pl_LockLeave(lock); }
  pl_LockGuard(const pl_LockGuard&) = delete;
  pl_LockGuard& operator=(const pl_LockGuard&) = delete;
  pl_Lock* lock;
};
