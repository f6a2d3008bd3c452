/*
 * Four threads each raise one plain counter 2000 times under a shared lock. All are joined before
 * the counter is read and the lock destroyed, so no thread can still be using either.
 */
#include "pl_thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Shared {
  pl_Lock* lock;
  int counter;
  std::atomic<uint64_t> self;
};

void Work(void* user) {
  auto* s = static_cast<Shared*>(user);
  for (int i = 0; i < 2000; ++i) {
    pl_LockGuard outer(s->lock);
    pl_LockGuard inner(s->lock);  // re-entrant
    // A plain int: only the lock keeps the total at 4 * 2000.
    ++s->counter;
  }
  s->self = pl_ThreadSelf();
}

TEST(PlThread, ThreadsShareAReentrantLock) {
  Shared s{pl_LockCreate(), 0, {0}};
  ASSERT_NE(s.lock, nullptr);
  pl_Thread* threads[4];
  for (pl_Thread*& t : threads) {
    t = pl_ThreadStart(Work, &s);
    ASSERT_NE(t, nullptr);
  }
  for (pl_Thread* t : threads) pl_ThreadJoin(t);
  EXPECT_EQ(s.counter, 8000);
  EXPECT_NE(s.self.load(), 0u);
  EXPECT_NE(s.self.load(), pl_ThreadSelf());
  pl_LockDestroy(s.lock);

  EXPECT_EQ(pl_ThreadStart(nullptr, nullptr), nullptr);
  pl_ThreadJoin(nullptr);
}

}  // namespace
