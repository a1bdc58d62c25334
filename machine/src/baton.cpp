/*
 * Passes the run between host threads through one three-state word, on which a taker without a
 * gift sleeps by futex.
 */
#include "baton.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vx::machine {

namespace {

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void Baton::Give() {
  if (state_.exchange(kGiven, std::memory_order_release) == kSleeping) FutexWakeOne(&state_);
}

void Baton::Take() {
  for (;;) {
    uint32_t seen = kEmpty;
    if (state_.compare_exchange_strong(seen, kSleeping, std::memory_order_acquire) ||
        seen == kSleeping) {
      // The kernel sleeps only while the word still reads kSleeping, so a gift landing just before
      // this call is not lost; after a spurious wake-up the loop sleeps again.
      FutexWait(&state_, kSleeping);
      continue;
    }
    // Given: consume it. Nobody gives it again before this thread has passed the baton on.
    state_.store(kEmpty, std::memory_order_relaxed);
    return;
  }
}

}  // namespace vx::machine
