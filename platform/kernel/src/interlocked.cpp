// The interlocked operations. Only one context of a machine runs at a time, so the step itself
// needs no host atomics; the switch point before it lets another processor run first.
#include "kernel/interlocked.h"

#include "guest.h"

namespace {

template <typename Change>
LONG Interlocked(const char* call, LONG volatile* target, Change change) {
  vx::kernel::detail::Guest(call).SwitchPoint(call);
  const LONG before = *target;
  *target = change(before);
  return before;
}

}  // namespace

LONG InterlockedIncrement(LONG volatile* Addend) {
  return Interlocked("InterlockedIncrement", Addend, [](LONG v) { return v + 1; }) + 1;
}

LONG InterlockedDecrement(LONG volatile* Addend) {
  return Interlocked("InterlockedDecrement", Addend, [](LONG v) { return v - 1; }) - 1;
}

LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
  return Interlocked("InterlockedExchange", Target, [Value](LONG) { return Value; });
}

LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
  return Interlocked("InterlockedExchangeAdd", Addend, [Value](LONG v) { return v + Value; });
}

LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
  return Interlocked("InterlockedCompareExchange", Destination,
                     [=](LONG v) { return v == Comparand ? Exchange : v; });
}

LONG InterlockedOr(LONG volatile* Destination, LONG Value) {
  return Interlocked("InterlockedOr", Destination, [Value](LONG v) { return v | Value; });
}

LONG InterlockedAnd(LONG volatile* Destination, LONG Value) {
  return Interlocked("InterlockedAnd", Destination, [Value](LONG v) { return v & Value; });
}
