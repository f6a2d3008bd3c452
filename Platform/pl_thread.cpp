/*
 * Wraps std::thread and std::recursive_mutex in heap objects that callers hold by pointer. A new
 * thread sets up its crash stack before it runs the caller's function, and joining frees the
 * handle as well as waiting. Failed thread creation is turned from an exception into a null
 * result.
 */
#include "pl_thread.h"

#include "pl_sys.h"

#include <dirent.h>
#include <pthread.h>

#include <mutex>
#include <new>
#include <system_error>
#include <thread>

struct pl_Thread {
  std::thread thread;
};

struct pl_Lock {
  std::recursive_mutex mutex;
};

pl_Thread* pl_ThreadStart(pl_ThreadFunc func, void* user) {
  if (!func) return nullptr;
  pl_Thread* t = new (std::nothrow) pl_Thread;
  if (!t) return nullptr;
  try {
    t->thread = std::thread([func, user] {
      pl_CrashThreadInit();  // a stack overflow here still reaches the crash dump
      func(user);
    });
  } catch (const std::system_error&) {
    delete t;
    return nullptr;
  }
  return t;
}

void pl_ThreadJoin(pl_Thread* thread) {
  if (!thread) return;
  if (thread->thread.joinable()) {
    // A thread cannot wait for itself: let it run to its end on its own.
    if (thread->thread.get_id() == std::this_thread::get_id())
      thread->thread.detach();
    else
      thread->thread.join();
  }
  // By now the thread is joined or detached; destroying a std::thread that is still joinable would
  // terminate the process.
  delete thread;
}

uint64_t pl_ThreadSelf(void) { return static_cast<uint64_t>(pthread_self()); }

pl_Lock* pl_LockCreate(void) { return new (std::nothrow) pl_Lock; }

void pl_LockEnter(pl_Lock* lock) {
  if (lock) lock->mutex.lock();
}

void pl_LockLeave(pl_Lock* lock) {
  if (lock) lock->mutex.unlock();
}

void pl_LockDestroy(pl_Lock* lock) { delete lock; }

int pl_ThreadCount(void) {
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  int n = 0;
  // Each thread has one numbered directory here; the test skips the "." and ".." entries.
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}
