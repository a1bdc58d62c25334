// Bug checks: how the verifier stops a run. A report carries the code, its four arguments, the
// context and the call that broke the rule, and the last trace events.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vx::machine {

// Codes in the numbering the kernel uses for the same conditions.
namespace bugcheck {
inline constexpr uint32_t kIrqlNotLessOrEqual = 0x0A;
inline constexpr uint32_t kSpinLockAlreadyOwned = 0x0F;
inline constexpr uint32_t kSpinLockNotOwned = 0x10;
inline constexpr uint32_t kIrqlNotGreaterOrEqual = 0x09;
inline constexpr uint32_t kBadPoolCaller = 0xC2;
inline constexpr uint32_t kDriverVerifierDetectedViolation = 0xC4;
inline constexpr uint32_t kAttemptedSwitchFromDpc = 0xB8;
inline constexpr uint32_t kInvalidHandle = 0x93;
inline constexpr uint32_t kWdfViolation = 0x10D;
inline constexpr uint32_t kIrqlUnexpectedValue = 0xC8;
// Arguments 1 of kDriverVerifierDetectedViolation used by the machine.
inline constexpr uint64_t kViolationDeadlock = 0x1001;
inline constexpr uint64_t kViolationLockOrder = 0x1002;
inline constexpr uint64_t kViolationPoolLeak = 0x62;
inline constexpr uint64_t kViolationLockHeldAtReturn = 0x1003;
inline constexpr uint64_t kViolationMutexNotOwned = 0x1004;
}  // namespace bugcheck

struct BugCheckReport {
  uint32_t code = 0;
  uint64_t args[4] = {0, 0, 0, 0};
  std::string context;
  std::string call;
  std::string text;  // the whole printed report, trace included
};

// Thrown in the context that broke a rule, and in every context blocked on the machine when the
// run stops. Never caught by guest code: the guest layers are built without exceptions.
class BugCheckError : public std::exception {
 public:
  explicit BugCheckError(BugCheckReport report) : report_(std::move(report)) {}
  const char* what() const noexcept override { return report_.text.c_str(); }
  const BugCheckReport& report() const { return report_; }

 private:
  BugCheckReport report_;
};

}  // namespace vx::machine
