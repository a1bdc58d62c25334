/*
 * Turns the debug prints of guest code into a log held by the machine. DbgPrint and DbgPrintEx
 * both pass through Print, which formats and caps the text before Add stores it with the time and
 * context of the call.
 */
#include "kernel/debug_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format.h"
#include "guest.h"
#include "kernel/debug.h"

namespace vx::kernel {

namespace {
// Windows truncates one debug print to 512 bytes.
constexpr size_t kMaxPrint = 512;

bool EchoFromEnvironment() {
  // Exactly "1" turns the echo on; "true" or an unset variable leaves it off. Read once per
  // DebugOutput, at construction.
  const char* value = std::getenv("VX_DBGPRINT");
  return value != nullptr && std::strcmp(value, "1") == 0;
}
}  // namespace

DebugOutput::DebugOutput(machine::Machine& machine)
    : machine_(machine), echo_(EchoFromEnvironment()) {}

void DebugOutput::Add(uint32_t component, uint32_t level, std::string text) {
  // Must come before the push_back below, which moves the text away.
  if (echo_) std::fprintf(stderr, "[dbg] %s", text.c_str());
  entries_.push_back(Entry{machine_.Now(), machine_.ContextName(machine_.CurrentContext()),
                           component, level, std::move(text)});
}

std::string DebugOutput::Text() const {
  std::string all;
  for (const Entry& e : entries_) all += e.text;
  return all;
}

bool DebugOutput::Contains(std::string_view text) const {
  // Searches the joined text, so a match may span prints: "ab" then "cd" contains "bc".
  return Text().find(text) != std::string::npos;
}

namespace {
void Print(ULONG component, ULONG level, PCSTR format, va_list args) {
  auto& m = detail::Guest("DbgPrint");
  detail::RequirePointer(m, format, "DbgPrint", 1);
  std::string text = detail::FormatNarrow(format, args, m.settings().ansi_code_page, kMaxPrint);
  // A 600-byte text keeps its first 512 bytes; the caller still gets STATUS_SUCCESS.
  if (text.size() > kMaxPrint) text.resize(kMaxPrint);
  m.Component<DebugOutput>().Add(component, level, std::move(text));
}
}  // namespace

}  // namespace vx::kernel

ULONG DbgPrint(PCSTR Format, ...) {
  va_list args;
  va_start(args, Format);
  vx::kernel::Print(DPFLTR_DEFAULT_ID, DPFLTR_ERROR_LEVEL, Format, args);
  va_end(args);
  return STATUS_SUCCESS;
}

ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...) {
  va_list args;
  va_start(args, Format);
  vx::kernel::Print(ComponentId, Level, Format, args);
  va_end(args);
  return STATUS_SUCCESS;
}
