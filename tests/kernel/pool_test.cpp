// Pool: fill patterns, poison, accounting by tag, and the rules that stop a run.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/bugcheck_codes.h"
#include "kernel/kernel.h"
#include "kernel/pool_allocator.h"
#include "kernel/pool_quota.h"
#include "machine/machine.h"
#include "machine/verifier.h"
#include "test_support/bugcheck_matchers.h"

namespace {

using vx::kernel::PoolAllocator;
using vx::kernel::PoolQuota;
using vx::machine::Machine;
using vx::test::ExpectBugCheck;
namespace mbug = vx::machine::bugcheck;
namespace kbug = vx::kernel::bugcheck;

// Tests the pool routines as a driver calls them, then checks the result against the machine's own
// books: the outstanding blocks and bytes by tag, and the quota charged to a process. The Ex
// routines take no machine argument, so a test creates its Machine before the first allocation and
// reads the counts back from it. Misuse is expected to end in a bug check; ExpectBugCheck runs the
// offending call and returns the code and arguments to compare.
constexpr ULONG kComx = PoolTag("COMX");

// Stops at the first byte that differs, and answers true when n is 0.
bool AllBytes(const void* p, size_t n, uint8_t value) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != value) return false;
  }
  return true;
}

TEST(Pool, TagReadsInMemoryOrder) {
  // On a little-endian host the first letter is the lowest byte, so "COMX" is the number
  // 0x584D4F43 and its bytes lie in memory in reading order.
  EXPECT_EQ(std::memcmp(&kComx, "COMX", 4), 0);
  // Both ways to build a tag must agree, since the driver side allocates with one and the tracker
  // can be asked with the other.
  EXPECT_EQ(kComx, vx::machine::PoolTracker::Tag("COMX"));
}

TEST(Pool, Allocate2ZeroesUnlessAskedNotToAndOthersFillAPattern) {
  Machine m;
  void* zeroed = ExAllocatePool2(POOL_FLAG_NON_PAGED, 64, kComx);
  void* raw = ExAllocatePool2(POOL_FLAG_NON_PAGED | POOL_FLAG_UNINITIALIZED, 64, kComx);
  void* legacy = ExAllocatePoolWithTag(NonPagedPoolNx, 64, kComx);
  ASSERT_NE(zeroed, nullptr);
  ASSERT_NE(raw, nullptr);
  ASSERT_NE(legacy, nullptr);
  EXPECT_TRUE(AllBytes(zeroed, 64, 0));
  // A pattern other than zero keeps a caller from mistaking uninitialized memory for cleared
  // memory.
  EXPECT_TRUE(AllBytes(raw, 64, PoolAllocator::kUninitializedFill));
  EXPECT_TRUE(AllBytes(legacy, 64, PoolAllocator::kUninitializedFill));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(raw) % 16, 0u);
  ExFreePoolWithTag(zeroed, kComx);
  ExFreePoolWithTag(raw, kComx);
  ExFreePool(legacy);  // any tag
  // All three blocks were counted under this one tag, so zero shows that each free was booked, the
  // one without a tag included.
  EXPECT_EQ(m.pool().Outstanding(kComx).blocks, 0u);
}

TEST(Pool, FreedBlocksArePoisonedAndNotReusedAtOnce) {
  Machine m;
  auto* block = static_cast<uint8_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, 32, kComx));
  ASSERT_NE(block, nullptr);
  // Gives the block contents of its own, so the poison found after the free must have been written
  // by the free.
  std::memset(block, 0x11, 32);
  ExFreePoolWithTag(block, kComx);
  // The stand-in keeps the freed block mapped, so a stale read shows the poison.
  EXPECT_TRUE(AllBytes(block, 32, PoolAllocator::kFreedFill));
  // The same size and tag again is the request that would most readily get the old block back. A
  // different address keeps the poison there for stale readers to hit.
  void* next = ExAllocatePool2(POOL_FLAG_NON_PAGED, 32, kComx);
  EXPECT_NE(next, block);
  ExFreePoolWithTag(next, kComx);
}

TEST(Pool, ALeakedComxBlockIsReportedByTag) {
  Machine m;
  void* kept = ExAllocatePool2(POOL_FLAG_NON_PAGED, 100, kComx);
  void* freed = ExAllocatePool2(POOL_FLAG_NON_PAGED, 50, kComx);
  ExFreePoolWithTag(freed, kComx);
  ASSERT_NE(kept, nullptr);
  // Of the 100 and 50 bytes taken, only the 50 came back, which leaves 1 block. The bytes are
  // those requested, with no rounding to the 16-byte alignment.
  EXPECT_EQ(m.pool().Outstanding(kComx).blocks, 1u);
  EXPECT_EQ(m.pool().Outstanding(kComx).bytes, 100u);
  EXPECT_EQ(m.pool().LeakReport(), "pool tag 'COMX': 1 block(s), 100 byte(s) outstanding\n");
}

TEST(Pool, DoubleFreeStopsTheRun) {
  Machine m;
  void* block = ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, kComx);
  ExFreePoolWithTag(block, kComx);
  // The tag is the right one, so the stop can only come from the block being free already. The
  // first argument tells the kinds of misuse apart: 0x07 here, 0x0A for a wrong tag in the next
  // test.
  auto r = ExpectBugCheck([&] { ExFreePoolWithTag(block, kComx); });
  EXPECT_EQ(r.code, mbug::kBadPoolCaller);
  EXPECT_EQ(r.args[0], 0x07u);
}

TEST(Pool, FreeWithTheWrongTagStopsTheRun) {
  Machine m;
  void* block = ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, kComx);
  auto r = ExpectBugCheck([&] { ExFreePoolWithTag(block, PoolTag("Othr")); });
  EXPECT_EQ(r.code, mbug::kBadPoolCaller);
  EXPECT_EQ(r.args[0], 0x0Au);
}

TEST(Pool, FreeOfMemoryThePoolNeverGaveStopsTheRun) {
  {
    // Each case has its own scope, so the first Machine is destroyed before the second is built.
    Machine m;
    int on_stack = 0;
    auto r = ExpectBugCheck([&] { ExFreePoolWithTag(&on_stack, kComx); });
    EXPECT_EQ(r.code, mbug::kBadPoolCaller);
  }
  {
    Machine m;
    auto r = ExpectBugCheck([&] { ExFreePool(nullptr); });
    EXPECT_EQ(r.code, mbug::kBadPoolCaller);
  }
}

TEST(Pool, BadRequestsStopTheRun) {
  struct Case {
    const char* what;
    // The lambdas below capture nothing, so they convert to plain function pointers and fit in a
    // table.
    void (*call)();
    uint64_t arg0;
  };
  const Case cases[] = {
      {"zero tag", [] { ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, 0); }, kbug::kPoolZeroTag},
      {"no pool type", [] { ExAllocatePool2(POOL_FLAG_UNINITIALIZED, 8, kComx); },
       kbug::kPoolBadFlags},
      {"two pool types", [] { ExAllocatePool2(POOL_FLAG_NON_PAGED | POOL_FLAG_PAGED, 8, kComx); },
       kbug::kPoolBadFlags},
      {"must succeed", [] { ExAllocatePoolWithTag(NonPagedPoolMustSucceed, 8, kComx); },
       kbug::kPoolMustSucceed},
      {"unknown type", [] { ExAllocatePoolWithTag(static_cast<POOL_TYPE>(3), 8, kComx); },
       kbug::kPoolBadFlags},
  };
  for (const Case& c : cases) {
    // Every row gets a fresh Machine, because the row before it ended in a bug check. The what
    // text names the failing row in the output.
    Machine m;
    auto r = ExpectBugCheck(c.call);
    EXPECT_EQ(r.code, mbug::kBadPoolCaller) << c.what;
    EXPECT_EQ(r.args[0], c.arg0) << c.what;
  }
}

TEST(Pool, PagedPoolAtDispatchLevelStopsTheRunNonPagedDoesNot) {
  Machine m;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // The non-paged pair goes first, since it must work at this level and the paged request
  // afterwards stops the run.
  void* block = ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, kComx);
  EXPECT_NE(block, nullptr);
  ExFreePoolWithTag(block, kComx);
  auto r = ExpectBugCheck([&] { ExAllocatePool2(POOL_FLAG_PAGED, 8, kComx); });
  EXPECT_EQ(r.code, mbug::kBadPoolCaller);
  EXPECT_EQ(r.args[0], kbug::kPoolAllocateBadIrql);
  // The second argument carries the IRQL the request was made at.
  EXPECT_EQ(r.args[1], DISPATCH_LEVEL);
}

TEST(Pool, FreeingPagedPoolAtDispatchLevelStopsTheRun) {
  Machine m;
  // Allocated before the IRQL is raised: at DISPATCH_LEVEL the paged allocation would stop the run
  // itself, and the free would never be reached.
  void* block = ExAllocatePool2(POOL_FLAG_PAGED, 8, kComx);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  auto r = ExpectBugCheck([&] { ExFreePoolWithTag(block, kComx); });
  EXPECT_EQ(r.code, mbug::kBadPoolCaller);
  EXPECT_EQ(r.args[0], kbug::kPoolFreeBadIrql);
}

TEST(Pool, InjectedFailuresAnswerNullForTheirTagOnly) {
  Machine m;
  // The next two requests with this tag fail. The request with another tag in between succeeds and
  // doesn't use up a failure, so the second COMX request still gets null and the third gets a
  // block.
  m.Component<PoolAllocator>().FailAllocations(kComx, 2);
  EXPECT_EQ(ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, kComx), nullptr);
  void* other = ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, PoolTag("Othr"));
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, kComx), nullptr);
  void* third = ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, kComx);
  EXPECT_NE(third, nullptr);
  ExFreePoolWithTag(other, PoolTag("Othr"));
  ExFreePoolWithTag(third, kComx);
}

TEST(Pool, ARequestBeyondTheMachineAnswersNullOrStopsWhenAskedToRaise) {
  vx::machine::Settings settings;
  settings.memory_bytes = 64ull << 20;
  Machine m(settings);
  // The machine has 64 MiB and the request asks for all 64 MiB. Without the raise flag the refusal
  // is a plain null.
  EXPECT_EQ(ExAllocatePool2(POOL_FLAG_NON_PAGED, 64ull << 20, kComx), nullptr);
  // SIZE_MAX is the largest size there is, so any header or rounding added to it would wrap round
  // to a small number. The request must be refused, and the flag turns the refusal into a bug
  // check.
  auto r = ExpectBugCheck(
      [] { ExAllocatePool2(POOL_FLAG_NON_PAGED | POOL_FLAG_RAISE_ON_FAILURE, SIZE_MAX, kComx); });
  EXPECT_EQ(r.code, kbug::kKmodeExceptionNotHandled);
  // NTSTATUS is signed and error codes are negative. Going through uint32_t keeps 0xC000009A from
  // being sign-extended to 0xFFFFFFFFC000009A in the 64-bit comparison.
  EXPECT_EQ(r.args[0], static_cast<uint32_t>(STATUS_INSUFFICIENT_RESOURCES));
}

// Quota allocations: charged to the caller's process per pool up to its limits, returned on free
// whoever frees; a context no process claimed charges the system process, which has no limit.
TEST(Pool, QuotaAllocationsChargeTheCallersProcessUpToItsLimit) {
  Machine m;
  auto& quota = m.Component<PoolQuota>();
  const vx::kernel::ProcessId app = quota.NewProcess();
  // The Ex routines don't say which process is asking. Attaching this context to app is what makes
  // the charges below land there.
  quota.Attach(m.CurrentContext(), app);
  // The paged limit comes first, 1000 bytes, then the non-paged one, 100.
  quota.SetLimits(app, 1000, 100);
  // The flag travels in the pool type itself, and OR-ing enum values gives an integer, hence the
  // cast. With it a refusal is a null instead of a raise.
  const auto non_paged = static_cast<POOL_TYPE>(NonPagedPoolNx | POOL_QUOTA_FAIL_INSTEAD_OF_RAISE);
  const auto paged = static_cast<POOL_TYPE>(PagedPool | POOL_QUOTA_FAIL_INSTEAD_OF_RAISE);

  void* first = ExAllocatePoolWithQuotaTag(non_paged, 60, kComx);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(AllBytes(first, 60, PoolAllocator::kUninitializedFill));
  // 60 + 41 = 101 is one byte over the limit of 100. The refused request must not stay charged, or
  // the 40 bytes asked for next wouldn't fit.
  EXPECT_EQ(ExAllocatePoolWithQuotaTag(non_paged, 41, kComx), nullptr);
  void* second = ExAllocatePoolWithQuotaTag(non_paged, 40, kComx);  // up to the limit exactly
  ASSERT_NE(second, nullptr);
  // Fills the paged limit in one step although the non-paged one is used up, as the two pools are
  // counted apart. After it a single paged byte is refused.
  void* big = ExAllocatePool2(POOL_FLAG_PAGED | POOL_FLAG_USE_QUOTA, 1000, kComx);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(ExAllocatePoolWithQuotaTag(paged, 1, kComx), nullptr);
  // An allocation without quota leaves the charge at 60 + 40 = 100, even though its 500 bytes are
  // over the limit.
  void* uncharged = ExAllocatePoolWithTag(NonPagedPoolNx, 500, kComx);
  EXPECT_EQ(quota.Charged(app).non_paged, 100u);
  EXPECT_EQ(quota.Charged(app).paged, 1000u);
  EXPECT_EQ(m.pool().Outstanding(kComx).blocks, 4u);  // a refused charge keeps no block

  // The worker runs in a context of its own that was never attached to app. Join waits for it, so
  // the charges read afterwards are settled: the system process is back at 0, and app has gone
  // from 100 to 40 by the free of first.
  m.Join(m.Spawn("system worker", [&] {
    void* system = ExAllocatePoolWithQuotaTag(non_paged, 5000, kComx);
    EXPECT_NE(system, nullptr);
    EXPECT_EQ(quota.Charged(vx::kernel::kSystemProcess).non_paged, 5000u);
    ExFreePoolWithTag(system, kComx);
    ExFreePoolWithTag(first, kComx);  // the charge goes back to the process it was made to
  }));
  EXPECT_EQ(quota.Charged(vx::kernel::kSystemProcess).non_paged, 0u);
  EXPECT_EQ(quota.Charged(app).non_paged, 40u);
  ExFreePool(second);
  ExFreePoolWithTag(big, kComx);
  ExFreePoolWithTag(uncharged, kComx);
  EXPECT_EQ(quota.Charged(app).non_paged, 0u);
  EXPECT_EQ(quota.Charged(app).paged, 0u);
}

TEST(Pool, AQuotaRequestThatCannotBeMetStopsTheRunUnlessAskedToFail) {
  enum class Refusal { kQuota, kMemory };
  struct Case {
    const char* what;
    Refusal refusal;
    PVOID (*call)();
    bool stops;
    // Read only when stops is true; the other rows carry STATUS_SUCCESS as a filler.
    NTSTATUS raised;
  };
  const Case cases[] = {
      {"quota, raising form", Refusal::kQuota,
       [] { return ExAllocatePoolWithQuotaTag(NonPagedPoolNx, 64, kComx); }, true,
       STATUS_QUOTA_EXCEEDED},
      {"memory, raising form", Refusal::kMemory,
       [] { return ExAllocatePoolWithQuotaTag(PagedPool, 8, kComx); }, true,
       STATUS_INSUFFICIENT_RESOURCES},
      {"quota, failing form", Refusal::kQuota,
       [] {
         return ExAllocatePoolWithQuotaTag(
             static_cast<POOL_TYPE>(NonPagedPoolNx | POOL_QUOTA_FAIL_INSTEAD_OF_RAISE), 64, kComx);
       },
       false, STATUS_SUCCESS},
      {"memory, failing form", Refusal::kMemory,
       [] {
         return ExAllocatePoolWithQuotaTag(
             static_cast<POOL_TYPE>(PagedPool | POOL_QUOTA_FAIL_INSTEAD_OF_RAISE), 8, kComx);
       },
       false, STATUS_SUCCESS},
      {"quota, ExAllocatePool2 raising", Refusal::kQuota,
       [] {
         return ExAllocatePool2(
             POOL_FLAG_NON_PAGED | POOL_FLAG_USE_QUOTA | POOL_FLAG_RAISE_ON_FAILURE, 64, kComx);
       },
       true, STATUS_QUOTA_EXCEEDED},
      {"quota, ExAllocatePool2", Refusal::kQuota,
       [] { return ExAllocatePool2(POOL_FLAG_NON_PAGED | POOL_FLAG_USE_QUOTA, 64, kComx); }, false,
       STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    Machine m;
    auto& quota = m.Component<PoolQuota>();
    if (c.refusal == Refusal::kQuota) {
      // One byte less than the 64 the quota rows request, so the first request is over the limit
      // with nothing charged yet. The system process is the one to limit, since no process is
      // attached here.
      quota.SetLimits(vx::kernel::kSystemProcess, 63, 63);
    } else {
      // The memory rows leave the quota alone and make the one allocation fail, so the refusal
      // can't come from a limit.
      m.Component<PoolAllocator>().FailAllocations(kComx, 1);
    }
    if (c.stops) {
      auto r = ExpectBugCheck([&] { c.call(); });
      EXPECT_EQ(r.code, kbug::kKmodeExceptionNotHandled) << c.what;
      EXPECT_EQ(r.args[0], static_cast<uint32_t>(c.raised)) << c.what;
    } else {
      EXPECT_EQ(c.call(), nullptr) << c.what;
      // A refusal leaves neither a block nor a charge. In the memory row, a charge taken before
      // the allocation failed has to be given back.
      EXPECT_EQ(m.pool().Outstanding(kComx).blocks, 0u) << c.what;
      EXPECT_EQ(quota.Charged(vx::kernel::kSystemProcess).non_paged, 0u) << c.what;
      EXPECT_EQ(quota.Charged(vx::kernel::kSystemProcess).paged, 0u) << c.what;
    }
  }
}

}  // namespace
