// Load test of the 32-bit Windows VX4810DLL.dll: loads it with LoadLibraryA, finds exports by
// their decorated names with GetProcAddress, calls them as a caller built with Microsoft's
// compiler would (cdecl functions, thiscall members) and checks what they return. Needs no
// adapter: the port it opens does not exist. Prints one line per check; exits with 1 on any
// mismatch, 0 when all hold. Usage: load_test [path of the DLL] (default VX4810DLL.dll).
#include <windows.h>

#include <cstdio>
#include <initializer_list>

namespace {

using NoArgs = int(__cdecl*)();
using OpenPort = int(__cdecl*)(const char*);
// Members: this in ECX, arguments on the stack, the callee pops them; the object comes back.
using Construct = void*(__attribute__((thiscall)) *)(void* self);
using ConstructFrom = void*(__attribute__((thiscall)) *)(void* self, const void* other);

constexpr int kOpenFailed = 1;
constexpr int kClosed = 0;
// A port no machine has: the open must fail.
constexpr char kMissingPort[] = "COM250";

int failures = 0;

void Check(const char* what, long long got, long long expected) {
  const bool ok = got == expected;
  std::printf("%-4s %s = %lld (expected %lld)\n", ok ? "ok" : "FAIL", what, got, expected);
  if (!ok) ++failures;
}

// The export's address, or nullptr with a failure reported.
FARPROC Find(HMODULE dll, const char* name) {
  FARPROC address = GetProcAddress(dll, name);
  if (address == nullptr) {
    std::printf("FAIL %s is not exported (error %lu)\n", name, GetLastError());
    ++failures;
  }
  return address;
}

template <typename T>
T FindAs(HMODULE dll, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(Find(dll, name)));
}

void CheckFunctions(HMODULE dll) {
  if (auto fn = FindAs<NoArgs>(dll, "?fnVX4810DLL@@YAHXZ")) Check("fnVX4810DLL()", fn(), 42);
  if (auto n = FindAs<const int*>(dll, "?nVX4810DLL@@3HA")) Check("nVX4810DLL", *n, 0);
  for (const char* name : {"?VX4810_OpenEEPROM@@YAHPBD@Z", "?VX4810_Open@@YAHPBD@Z"}) {
    if (auto open = FindAs<OpenPort>(dll, name)) {
      char what[96];
      std::snprintf(what, sizeof what, "%s(\"%s\")", name, kMissingPort);
      Check(what, open(kMissingPort), kOpenFailed);
      std::snprintf(what, sizeof what, "%s(NULL)", name);
      Check(what, open(nullptr), kOpenFailed);
    }
  }
  for (const char* name : {"?VX4810_CloseEEPROM@@YAHXZ", "?VX4810_Close@@YAHXZ"}) {
    if (auto close = FindAs<NoArgs>(dll, name)) Check(name, close(), kClosed);
  }
}

// Each member must hand back the object it was called on.
void CheckClass(HMODULE dll) {
  alignas(8) unsigned char first[8] = {};
  alignas(8) unsigned char second[8] = {};
  if (auto construct = FindAs<Construct>(dll, "??0CVX4810DLL@@QAE@XZ")) {
    Check("CVX4810DLL() returns this", construct(first) == first, 1);
  }
  const struct {
    const char* name;
    const char* what;
  } from_other[] = {
      {"??0CVX4810DLL@@QAE@ABV0@@Z", "CVX4810DLL(const&) returns this"},
      {"??4CVX4810DLL@@QAEAAV0@ABV0@@Z", "operator=(const&) returns *this"},
      {"??4CVX4810DLL@@QAEAAV0@$$QAV0@@Z", "operator=(&&) returns *this"},
  };
  for (const auto& member : from_other) {
    if (auto call = FindAs<ConstructFrom>(dll, member.name)) {
      Check(member.what, call(second, first) == second, 1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "VX4810DLL.dll";
  HMODULE dll = LoadLibraryA(path);
  if (dll == nullptr) {
    std::printf("FAIL LoadLibraryA(\"%s\") (error %lu)\n", path, GetLastError());
    return 1;
  }
  std::printf("loaded %s\n", path);
  CheckFunctions(dll);
  CheckClass(dll);
  FreeLibrary(dll);
  std::printf("%s: %d check(s) failed\n", failures == 0 ? "passed" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
