// The exported routines MmGetSystemRoutineAddress finds on this machine (a machine component).
// Tests hide one to play an older Windows that lacks it.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vx::machine {
class Machine;
}

namespace vx::kernel {

class SystemRoutines {
 public:
  explicit SystemRoutines(machine::Machine& machine);
  // The routine's address, or nullptr when unknown or hidden. Names are case-sensitive.
  void* Find(std::u16string_view name) const;
  void SetAvailable(std::u16string_view name, bool available);

 private:
  std::map<std::u16string, void*, std::less<>> routines_;
  std::map<std::u16string, bool, std::less<>> hidden_;
};

}  // namespace vx::kernel
