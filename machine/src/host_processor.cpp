/*
 * Pins threads to one host processor by affinity mask; when the constructor cannot do so, the
 * machine simply runs unpinned.
 */
#include "host_processor.h"

#include <pthread.h>

namespace vx::machine {

namespace {

bool PinTo(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

}  // namespace

HostProcessor::HostProcessor(bool pin) {
  CPU_ZERO(&allowed_);
  if (!pin) return;
  if (pthread_getaffinity_np(pthread_self(), sizeof allowed_, &allowed_) != 0) return;
  // With one allowed processor pinning gains nothing; cpu_ stays -1, which makes Enter and the
  // destructor do nothing.
  if (CPU_COUNT(&allowed_) < 2) return;
  const int cpu = sched_getcpu();
  if (cpu < 0 || !CPU_ISSET(cpu, &allowed_)) return;
  if (PinTo(cpu)) cpu_ = cpu;
}

HostProcessor::~HostProcessor() {
  if (cpu_ >= 0) pthread_setaffinity_np(pthread_self(), sizeof allowed_, &allowed_);
}

void HostProcessor::Enter() const {
  if (cpu_ >= 0) PinTo(cpu_);
}

}  // namespace vx::machine
