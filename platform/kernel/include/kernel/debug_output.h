// What DbgPrint and DbgPrintEx printed on this machine (a machine component), for tests and
// the host. Lines are kept in order with the virtual time and the context that printed them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"

namespace vx::machine {
class Machine;
}

namespace vx::kernel {

class DebugOutput {
 public:
  struct Entry {
    machine::Ticks time;
    std::string context;
    uint32_t component;
    uint32_t level;
    std::string text;  // as printed, ANSI code page
  };

  explicit DebugOutput(machine::Machine& machine);

  void Add(uint32_t component, uint32_t level, std::string text);
  const std::vector<Entry>& entries() const { return entries_; }
  // Everything printed, concatenated.
  std::string Text() const;
  bool Contains(std::string_view text) const;
  void Clear() { entries_.clear(); }
  // Echo each print to the host's standard error (off by default; on when the environment
  // variable VX_DBGPRINT is set to 1).
  void SetEcho(bool echo) { echo_ = echo; }

 private:
  machine::Machine& machine_;
  std::vector<Entry> entries_;
  bool echo_;
};

}  // namespace vx::kernel
