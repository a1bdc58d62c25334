// The wake-up flag of one host thread that carries a machine context. The scheduler gives it to
// the thread that runs next and the giver then takes its own: exactly one thread of a machine is
// awake at a time. Give() makes every change made before it visible to the taker (release and
// acquire on the flag).
//
// A taker sleeps on a futex at once, and a giver enters the kernel only when the taker sleeps.
// Neither spins nor yields the processor: on a busy host (or one processor) a yield hands the
// processor to an unrelated process for a whole time slice, and a spin takes it from the thread
// about to run.
#pragma once

#include <atomic>
#include <cstdint>

namespace vx::machine {

class Baton {
 public:
  Baton() = default;
  Baton(const Baton&) = delete;
  Baton& operator=(const Baton&) = delete;

  // Wakes the taker (now or when it next takes). The giver must not touch the baton's owner after.
  void Give();
  // Returns once given, and consumes the gift.
  void Take();

 private:
  static constexpr uint32_t kEmpty = 0;
  static constexpr uint32_t kGiven = 1;
  static constexpr uint32_t kSleeping = 2;
  std::atomic<uint32_t> state_{kEmpty};
};

}  // namespace vx::machine
