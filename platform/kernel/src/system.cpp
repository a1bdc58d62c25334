/*
 * Answers a driver's questions about the system it runs on: routine addresses by name, memory
 * class and Windows version. The version and memory answers come from the machine's settings, and
 * the addresses from a name table that the constructor fills. MmGetSystemRoutineAddress reaches
 * that table through Find, where a name switched off by SetAvailable gives null just as an unknown
 * name does.
 */
#include "kernel/system.h"

#include <cstring>

#include "guest.h"
#include "kernel/pool.h"
#include "kernel/registry.h"
#include "kernel/system_routines.h"
#include "kernel/text.h"
#include "kernel/timing.h"

namespace vx::kernel {

SystemRoutines::SystemRoutines(machine::Machine&) {
  routines_[u"RtlQueryRegistryValuesEx"] = reinterpret_cast<void*>(&RtlQueryRegistryValuesEx);
  routines_[u"KeQuerySystemTimePrecise"] = reinterpret_cast<void*>(&KeQuerySystemTimePrecise);
  routines_[u"ExAllocatePool2"] = reinterpret_cast<void*>(&ExAllocatePool2);
}

// The hidden mark is looked up before the table, so it wins over a registered address. An entry in
// hidden_ that holds false hides nothing.
void* SystemRoutines::Find(std::u16string_view name) const {
  auto hidden = hidden_.find(name);
  if (hidden != hidden_.end() && hidden->second) return nullptr;
  auto it = routines_.find(name);
  return it == routines_.end() ? nullptr : it->second;
}

// Stores the inverse of the flag, so a later call with true undoes an earlier false. Making an
// unregistered name available still leaves Find returning null.
void SystemRoutines::SetAvailable(std::u16string_view name, bool available) {
  hidden_[std::u16string(name)] = !available;
}

namespace {

// The update number of a Windows 10 or 11 build, in the NTDDI numbering.
ULONG Windows10Update(uint32_t build) {
  static constexpr struct {
    uint32_t build;
    ULONG update;
  } kUpdates[] = {
      {26100, 0x10}, {22621, 0x0C}, {22000, 0x0B}, {20348, 0x0A}, {19041, 0x08}, {18362, 0x07},
      {17763, 0x06}, {17134, 0x05}, {16299, 0x04}, {15063, 0x03}, {14393, 0x02}, {10586, 0x01},
  };
  // The rows run from newest to oldest and the first one not above the build wins, so a new row
  // must keep that order. Build 19045 passes over 20348 and takes 0x08 from 19041.
  for (const auto& u : kUpdates) {
    if (build >= u.build) return u.update;
  }
  return 0;
}

}  // namespace

}  // namespace vx::kernel

using vx::kernel::detail::Guest;
using vx::kernel::detail::RequirePointer;

PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName) {
  constexpr const char* kCall = "MmGetSystemRoutineAddress";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  RequirePointer(m, SystemRoutineName, kCall, 1);
  return m.Component<vx::kernel::SystemRoutines>().Find(vx::kernel::ToU16(SystemRoutineName));
}

MM_SYSTEMSIZE MmQuerySystemSize() {
  uint64_t bytes = Guest("MmQuerySystemSize").settings().memory_bytes;
  // The lower bounds are inclusive: exactly 1 GiB is medium and exactly 4 GiB is large.
  if (bytes < (1ull << 30)) return MmSmallSystem;
  if (bytes < (4ull << 30)) return MmMediumSystem;
  return MmLargeSystem;
}

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation) {
  auto& m = Guest("RtlGetVersion");
  RequirePointer(m, lpVersionInformation, "RtlGetVersion", 1);
  ULONG size = lpVersionInformation->dwOSVersionInfoSize;
  // The size set by the caller tells which structure it has room for. Any other size is refused
  // before a field is written.
  if (size != sizeof(RTL_OSVERSIONINFOW) && size != sizeof(RTL_OSVERSIONINFOEXW)) {
    return STATUS_INVALID_PARAMETER;
  }
  const vx::machine::Settings& s = m.settings();
  lpVersionInformation->dwMajorVersion = s.windows_major;
  lpVersionInformation->dwMinorVersion = s.windows_minor;
  lpVersionInformation->dwBuildNumber = s.windows_build;
  lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
  if (size == sizeof(RTL_OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<PRTL_OSVERSIONINFOEXW>(lpVersionInformation);
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = VER_SUITE_SINGLEUSERTS;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return STATUS_SUCCESS;
}

BOOLEAN RtlIsNtDdiVersionAvailable(ULONG Version) {
  const vx::machine::Settings& s = Guest("RtlIsNtDdiVersionAvailable").settings();
  // Major version in the top byte, minor in the next, update number at the bottom: 10.0 build
  // 22631 gives 0x0A00000C. Below major 10 the low half stays zero.
  ULONG running = (s.windows_major & 0xFF) << 24 | (s.windows_minor & 0xFF) << 16;
  if (s.windows_major >= 10) running |= vx::kernel::Windows10Update(s.windows_build);
  return Version <= running ? TRUE : FALSE;
}
