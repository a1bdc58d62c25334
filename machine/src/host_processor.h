// Keeps the host threads of one machine on one host processor. Only one of them runs at a time,
// so they never need two, and a hand-off between threads of one processor (the giver goes to
// sleep where the taker wakes) costs a fraction of one that wakes a thread on another processor.
#pragma once

#include <sched.h>

namespace vx::machine {

class HostProcessor {
 public:
  // With `pin`, pins the calling thread (the machine's main context) to the processor it is
  // running on, when it may run on more than one, and remembers the processors it was allowed;
  // without it, does nothing.
  explicit HostProcessor(bool pin);
  // Gives the calling thread back the processors it was allowed. Runs on the constructing thread.
  ~HostProcessor();
  HostProcessor(const HostProcessor&) = delete;
  HostProcessor& operator=(const HostProcessor&) = delete;

  // Pins the calling thread (a context's own) to the same processor; nothing when not pinned.
  void Enter() const;

 private:
  int cpu_ = -1;  // -1: not pinned
  cpu_set_t allowed_;
};

}  // namespace vx::machine
