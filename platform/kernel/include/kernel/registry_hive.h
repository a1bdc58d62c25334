// The machine's registry hive, and the host-side API that tests and the host use to seed and
// read it. One hive per machine (a machine component); the registry routines of
// kernel/registry.h work on it.
//
// Host paths and names are UTF-8, full NT paths ("\\Registry\\Machine\\HARDWARE\\DEVICEMAP"),
// case-insensitive. The hive is seeded from the machine's settings at first use:
//   \Registry\Machine\SOFTWARE\Microsoft\Windows NT\CurrentVersion  CurrentBuildNumber,
//       CurrentBuild (REG_SZ build), CurrentVersion (REG_SZ "6.3" on Windows 10 and later),
//       CurrentMajorVersionNumber, CurrentMinorVersionNumber (REG_DWORD)
//   \Registry\User\.DEFAULT\Control Panel\International  Locale (REG_SZ, 8 hex digits)
//   \Registry\Machine\SYSTEM\CurrentControlSet\Control\Nls\CodePage  ACP (REG_SZ)
//   and the empty keys \Registry\Machine\HARDWARE\DEVICEMAP and
//   \Registry\Machine\SYSTEM\CurrentControlSet\{Services,Control,Enum}.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/ntstatus.h"

namespace vx::machine {
class Machine;
}

namespace vx::kernel {

struct RegistryValue {
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct RegistryKey {
  std::u16string name;  // as created
  RegistryKey* parent = nullptr;
  std::map<std::u16string, std::shared_ptr<RegistryKey>> subkeys;  // by upper-cased name
  std::vector<RegistryValue> values;                               // in order of creation
  int64_t last_write_time = 0;                                     // system time
  bool deleted = false;

  RegistryValue* FindValue(std::u16string_view value_name);
  std::u16string FullPath() const;
};

class Registry {
 public:
  explicit Registry(machine::Machine& machine);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // ---- Host API (UTF-8). Writers create missing keys on the way. ----
  void CreateKey(std::string_view path);
  bool KeyExists(std::string_view path) const;
  bool ValueExists(std::string_view path, std::string_view name) const;
  void SetString(std::string_view path, std::string_view name, std::string_view value);
  void SetExpandString(std::string_view path, std::string_view name, std::string_view value);
  void SetDword(std::string_view path, std::string_view name, uint32_t value);
  void SetBinary(std::string_view path, std::string_view name, std::vector<uint8_t> value);
  void SetMultiString(std::string_view path, std::string_view name,
                      const std::vector<std::string>& value);
  // Any type and raw data (strings are UTF-16LE with their NUL).
  void SetValue(std::string_view path, std::string_view name, uint32_t type,
                std::vector<uint8_t> data);
  // Readers answer nothing when the key or value is missing or of another type.
  std::optional<std::string> GetString(std::string_view path, std::string_view name) const;
  std::optional<uint32_t> GetDword(std::string_view path, std::string_view name) const;
  std::optional<std::vector<uint8_t>> GetBinary(std::string_view path, std::string_view name) const;
  std::optional<std::vector<std::string>> GetMultiString(std::string_view path,
                                                         std::string_view name) const;
  std::optional<RegistryValue> GetValue(std::string_view path, std::string_view name) const;
  std::vector<std::string> ValueNames(std::string_view path) const;   // in enumeration order
  std::vector<std::string> SubkeyNames(std::string_view path) const;  // sorted
  bool DeleteValue(std::string_view path, std::string_view name);
  // Deletes the key and everything below it; open handles to them answer STATUS_KEY_DELETED.
  bool DeleteKey(std::string_view path);
  // A text listing of the key and everything below it, one line per key and per value.
  std::string Dump(std::string_view path = "\\Registry") const;

  // ---- Stand-in API (UTF-16), for the registry routines ----
  // Resolves `path` (absolute when `base` is null, else relative to it). Missing keys answer
  // STATUS_OBJECT_NAME_NOT_FOUND, a malformed path STATUS_OBJECT_NAME_INVALID or
  // STATUS_OBJECT_PATH_SYNTAX_BAD.
  NTSTATUS Open(std::u16string_view path, const std::shared_ptr<RegistryKey>& base,
                std::shared_ptr<RegistryKey>* key) const;
  // As Open, creating the last key (or, with `create_parents`, every missing key). `created`
  // tells whether the last key is new.
  NTSTATUS Create(std::u16string_view path, const std::shared_ptr<RegistryKey>& base,
                  bool create_parents, std::shared_ptr<RegistryKey>* key, bool* created);
  void SetValue(RegistryKey& key, std::u16string_view name, uint32_t type, const void* data,
                size_t size);
  bool DeleteValue(RegistryKey& key, std::u16string_view name);
  const std::shared_ptr<RegistryKey>& root() const { return root_; }

 private:
  std::shared_ptr<RegistryKey> Find(std::string_view path) const;
  std::shared_ptr<RegistryKey> MakeKey(std::string_view path);
  void Touch(RegistryKey& key);
  void Seed();

  machine::Machine& machine_;
  std::shared_ptr<RegistryKey> root_;
};

// Upper-cases a name the way the registry and the object namespace compare names.
std::u16string UpcaseName(std::u16string_view name);

}  // namespace vx::kernel
