// QueryDosDeviceA over the object namespace's \GLOBAL?? directory.
#include <string>
#include <vector>

#include "kernel/object_namespace.h"
#include "machine/machine.h"
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/strings.h"

namespace {

std::string Narrow(const std::u16string& text) {
  if (text.empty()) return {};
  std::string out(text.size() * 3, '\0');
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::u16string Widen(const char* text) {
  std::u16string out(std::char_traits<char>::length(text) + 1, u'\0');
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return out;
}

}  // namespace

DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
  auto& names =
      vx::machine::Machine::Require("QueryDosDeviceA").Component<vx::kernel::ObjectNamespace>();
  std::vector<std::string> entries;
  if (lpDeviceName == nullptr) {
    for (const std::u16string& name : names.List(u"\\GLOBAL??")) entries.push_back(Narrow(name));
  } else {
    std::u16string target;
    std::u16string name = Widen(lpDeviceName);
    // An empty name, a name with a backslash and a name that resolves to no link all end in the
    // same error.
    if (name.empty() || name.find(u'\\') != std::u16string::npos ||
        !NT_SUCCESS(names.QuerySymbolicLink(u"\\GLOBAL??\\" + name, &target))) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    entries.push_back(Narrow(target));
  }
  // Starts at 1 for the NUL that closes the list. Entries of 4 and 3 characters need 1 + 5 + 4 =
  // 10 bytes, which is also the count returned.
  size_t needed = 1;
  for (const std::string& e : entries) needed += e.size() + 1;
  if (lpTargetPath == nullptr || needed > ucchMax) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  size_t at = 0;
  for (const std::string& e : entries) {
    e.copy(lpTargetPath + at, e.size());
    at += e.size();
    lpTargetPath[at++] = '\0';
  }
  lpTargetPath[at++] = '\0';
  return static_cast<DWORD>(at);
}
