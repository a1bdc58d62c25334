/*
 * Runs the tests with an added listener that, on a failed check, prints the current machine's
 * seed, time and recent trace to stderr, or nothing when there is no current machine. The listener
 * is appended before RUN_ALL_TESTS so that it hears the results.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "machine/machine.h"

namespace {

// On a failed check, prints the recent trace of the machine the test thread is running.
class MachineTracePrinter : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed()) return;
    vx::machine::Machine* m = vx::machine::Machine::Current();
    if (m == nullptr) return;
    std::fprintf(stderr, "--- machine trace (seed %llu, time %lld) ---\n",
                 static_cast<unsigned long long>(m->settings().seed),
                 static_cast<long long>(m->Now()));
    for (const auto& e : m->trace().Recent()) {
      std::fprintf(stderr, "  %12lld %-8s %-10s a=%llu b=%llu %s\n", static_cast<long long>(e.time),
                   m->ContextName(e.context).c_str(), vx::machine::Trace::KindName(e.kind),
                   static_cast<unsigned long long>(e.a), static_cast<unsigned long long>(e.b),
                   e.what ? e.what : "");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest takes ownership of an appended listener and deletes it, so it must not be deleted
  // here.
  testing::UnitTest::GetInstance()->listeners().Append(new MachineTracePrinter);
  return RUN_ALL_TESTS();
}
