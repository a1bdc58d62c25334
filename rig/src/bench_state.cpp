#include "rig/bench_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "hardware/chip.h"
#include "kernel/registry_hive.h"
#include "kernel/text.h"
#include "rig/rig.h"

namespace vx::rig {

namespace {

using nlohmann::json;

constexpr char kFormatName[] = "vx4810-bench-state";
constexpr char kNewFileSuffix[] = ".new";
constexpr char kLockFile[] = "lock";

// The chip's memories by the names the file gives them.
struct MemorySlot {
  const char* name;
  hardware::NonVolatileMemory& (hardware::Chip::*memory)();
};
constexpr MemorySlot kMemories[] = {
    {"eeprom", &hardware::Chip::eeprom},
    {"otp", &hardware::Chip::otp},
    {"hidden_otp", &hardware::Chip::hidden_otp},
    {"external_eeprom", &hardware::Chip::external_eeprom},
    {"mtp", &hardware::Chip::mtp},
};

// CRC-32 (IEEE 802.3, reflected, as zip and PNG use it).
uint32_t Crc32(std::string_view bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string Crc32Text(const json& content) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", Crc32(content.dump()));
  return text;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Thrown inside the reader for a file that does not hold what this format says.
struct Malformed {
  std::string what;
};

std::vector<uint8_t> Unhex(const json& value, const char* field) {
  if (!value.is_string()) throw Malformed{std::string(field) + " is not a hex string"};
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() % 2 != 0) throw Malformed{std::string(field) + " has an odd number of digits"};
  std::vector<uint8_t> bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int high = HexDigit(text[2 * i]);
    int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) throw Malformed{std::string(field) + " has a non-hex digit"};
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

// Names are UTF-8 text when that keeps them exactly, else the list of their UTF-16 code units
// (a name with an unpaired surrogate).
json NameJson(const std::u16string& name) {
  std::string text = kernel::Utf16ToUtf8(name);
  if (kernel::Utf8ToUtf16(text) == name) return text;
  json units = json::array();
  for (char16_t c : name) units.push_back(static_cast<unsigned>(c));
  return units;
}

std::u16string NameFrom(const json& value, const char* field) {
  if (value.is_string()) return kernel::Utf8ToUtf16(value.get_ref<const std::string&>());
  if (!value.is_array()) throw Malformed{std::string(field) + " is neither text nor code units"};
  std::u16string name;
  for (const json& unit : value) {
    if (!unit.is_number_unsigned() || unit.get<uint64_t>() > 0xFFFF) {
      throw Malformed{std::string(field) + " has a code unit out of range"};
    }
    name += static_cast<char16_t>(unit.get<uint64_t>());
  }
  return name;
}

const json& Field(const json& object, const char* name) {
  if (!object.is_object())
    throw Malformed{std::string("an entry holding \"") + name + "\" is not an object"};
  auto it = object.find(name);
  if (it == object.end()) throw Malformed{std::string("\"") + name + "\" is missing"};
  return *it;
}

const json& List(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_array()) throw Malformed{std::string("\"") + name + "\" is not a list"};
  return value;
}

uint64_t Unsigned(const json& object, const char* name, uint64_t max) {
  const json& value = Field(object, name);
  if (!value.is_number_unsigned() || value.get<uint64_t>() > max) {
    throw Malformed{std::string("\"") + name + "\" is not a number from 0 to " +
                    std::to_string(max)};
  }
  return value.get<uint64_t>();
}

// A key path the hive can take: "\REGISTRY", then names, none of them empty.
bool IsKeyPath(const std::u16string& path) {
  if (kernel::UpcaseName(path.substr(0, 9)) != u"\\REGISTRY") return false;
  if (path.size() == 9) return true;
  if (path[9] != u'\\' || path.back() == u'\\') return false;
  return path.find(u"\\\\") == std::u16string::npos;
}

std::string ErrnoText() { return std::strerror(errno); }

// Writes all of `text` to `fd`; false with errno set on failure.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void CaptureKeys(const kernel::RegistryKey& key, std::vector<StoredKey>& out) {
  std::u16string path = key.FullPath();
  if (IsVolatileRegistryKey(path)) return;
  StoredKey stored{path, {}};
  for (const kernel::RegistryValue& v : key.values)
    stored.values.push_back({v.name, v.type, v.data});
  out.push_back(std::move(stored));
  for (const auto& [upper, sub] : key.subkeys) CaptureKeys(*sub, out);
}

}  // namespace

bool IsVolatileRegistryKey(std::u16string_view path) {
  const std::u16string upper = kernel::UpcaseName(path);
  constexpr std::u16string_view kHardware = u"\\REGISTRY\\MACHINE\\HARDWARE";
  if (upper.starts_with(kHardware) &&
      (upper.size() == kHardware.size() || upper[kHardware.size()] == u'\\')) {
    return true;
  }
  // ...\Services\<service>\Enum and below.
  constexpr std::u16string_view kServices =
      u"\\REGISTRY\\MACHINE\\SYSTEM\\CURRENTCONTROLSET\\SERVICES\\";
  if (!upper.starts_with(kServices)) return false;
  std::u16string_view rest = std::u16string_view(upper).substr(kServices.size());
  size_t slash = rest.find(u'\\');
  if (slash == std::u16string_view::npos || slash == 0) return false;
  rest.remove_prefix(slash + 1);
  return rest == u"ENUM" || rest.starts_with(u"ENUM\\");
}

BenchState BenchState::Open(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    throw BenchStateError("bench state " + dir.string() + ": cannot use it as a directory (" +
                          (ec ? ec.message() : std::string("not a directory")) + ")");
  }
  const std::filesystem::path lock = dir / kLockFile;
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw BenchStateError("bench state " + dir.string() + ": cannot open its lock (" + ErrnoText() +
                          ")");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    const std::string reason = ErrnoText();
    ::close(fd);
    throw BenchStateError(
        "bench state " + dir.string() + ": " +
        (busy ? std::string("in use by another run") : "cannot lock it (" + reason + ")"));
  }
  BenchState state(dir, fd);
  state.Read();
  return state;
}

BenchState::BenchState(BenchState&& other) noexcept
    : dir_(std::move(other.dir_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      fresh_(other.fresh_),
      registry_(std::move(other.registry_)),
      chips_(std::move(other.chips_)) {}

BenchState& BenchState::operator=(BenchState&& other) noexcept {
  if (this != &other) {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    dir_ = std::move(other.dir_);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    fresh_ = other.fresh_;
    registry_ = std::move(other.registry_);
    chips_ = std::move(other.chips_);
  }
  return *this;
}

BenchState::~BenchState() {
  if (lock_fd_ >= 0) ::close(lock_fd_);  // closing the descriptor releases the lock
}

void BenchState::Read() {
  const std::filesystem::path file = dir_ / kBenchStateFile;
  const std::string where = "bench state " + file.string() + ": ";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) throw BenchStateError(where + "cannot look it up (" + ec.message() + ")");
    return;  // a fresh bench
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw BenchStateError(where + "cannot read it");
  json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) {
    throw BenchStateError(where + "corrupt or truncated (not a complete JSON document)");
  }
  if (!root.is_object() || root.value("format", json()) != kFormatName) {
    throw BenchStateError(where + "a foreign file, not a bench state (no format \"" +
                          std::string(kFormatName) + "\")");
  }
  const json version = root.value("version", json());
  if (!version.is_number_unsigned() || version.get<uint64_t>() == 0) {
    throw BenchStateError(where + "corrupt (no valid format version)");
  }
  if (version.get<uint64_t>() > static_cast<uint64_t>(kBenchStateVersion)) {
    throw BenchStateError(where + "written by a newer version (format version " +
                          std::to_string(version.get<uint64_t>()) + "; this one reads version " +
                          std::to_string(kBenchStateVersion) + ")");
  }
  auto content = root.find("content");
  if (content == root.end() || root.value("crc32", json()) != Crc32Text(*content)) {
    throw BenchStateError(where + "corrupt (its checksum does not match its content)");
  }
  std::vector<StoredKey> registry;
  std::map<size_t, StoredChip> chips;
  try {
    for (const json& key : List(*content, "registry")) {
      StoredKey stored{NameFrom(Field(key, "key"), "a key path"), {}};
      if (!IsKeyPath(stored.path)) throw Malformed{"a key path is not a registry path"};
      for (const json& value : List(key, "values")) {
        stored.values.push_back({NameFrom(Field(value, "name"), "a value name"),
                                 static_cast<uint32_t>(Unsigned(value, "type", UINT32_MAX)),
                                 Unhex(Field(value, "data"), "a value's data")});
      }
      registry.push_back(std::move(stored));
    }
    for (const json& adapter : List(*content, "adapters")) {
      const uint64_t number = Unsigned(adapter, "adapter", 1u << 16);
      if (number == 0 || chips.contains(number - 1)) {
        throw Malformed{"adapter " + std::to_string(number) + " is not a new position from 1"};
      }
      StoredChip chip;
      const json& profile = Field(adapter, "profile");
      if (!profile.is_string()) throw Malformed{"a profile is not text"};
      chip.profile = profile.get<std::string>();
      const json& type = Field(adapter, "chip_type");
      if (!type.is_number_integer()) throw Malformed{"a chip type is not a number"};
      chip.chip_type = type.get<int>();
      const json& memories = Field(adapter, "memories");
      for (const MemorySlot& slot : kMemories) {
        chip.memories[slot.name] = Unhex(Field(memories, slot.name), slot.name);
      }
      chips.emplace(number - 1, std::move(chip));
    }
  } catch (const Malformed& m) {
    throw BenchStateError(where + "corrupt (" + m.what + ")");
  }
  fresh_ = false;
  registry_ = std::move(registry);
  chips_ = std::move(chips);
}

void BenchState::RestoreRegistry(kernel::Registry& hive) const {
  for (const StoredKey& stored : registry_) {
    if (IsVolatileRegistryKey(stored.path)) continue;
    std::shared_ptr<kernel::RegistryKey> key;
    bool created = false;
    if (!NT_SUCCESS(hive.Create(stored.path, nullptr, true, &key, &created))) continue;
    for (const StoredValue& v : stored.values) {
      if (key->FindValue(v.name) != nullptr) continue;  // seeded from the machine's settings
      hive.SetValue(*key, v.name, v.type, v.data.data(), v.data.size());
    }
  }
}

bool BenchState::RestoreChip(size_t position, hardware::Chip& chip) const {
  auto it = chips_.find(position);
  if (it == chips_.end()) return false;
  const StoredChip& stored = it->second;
  const std::string adapter = "adapter " + std::to_string(position + 1);
  if (stored.profile != chip.profile().name) {
    throw BenchStateError("bench state " + dir_.string() + ": " + adapter + " is a \"" +
                          chip.profile().name + "\" chip, but the bench holds a \"" +
                          stored.profile +
                          "\" chip there (name the adapters the bench holds, in their order, "
                          "or use another state directory)");
  }
  for (const MemorySlot& slot : kMemories) {
    if (stored.memories.at(slot.name).size() != (chip.*slot.memory)().size()) {
      throw BenchStateError("bench state " + dir_.string() + ": " + adapter + ": the stored " +
                            slot.name + " holds " +
                            std::to_string(stored.memories.at(slot.name).size()) +
                            " bytes, the chip's " + std::to_string((chip.*slot.memory)().size()));
    }
  }
  for (const MemorySlot& slot : kMemories) {
    const std::vector<uint8_t>& bytes = stored.memories.at(slot.name);
    std::copy(bytes.begin(), bytes.end(), (chip.*slot.memory)().bytes().begin());
  }
  return true;
}

void BenchState::Capture(Rig& rig) {
  std::vector<StoredKey> registry;
  CaptureKeys(*rig.machine().Component<kernel::Registry>().root(), registry);
  registry_ = std::move(registry);
  for (size_t i = 0; i < rig.adapter_count(); ++i) {
    hardware::Chip& chip = rig.chip(i);
    StoredChip stored{chip.profile().name, chip.profile().chip_type, {}};
    for (const MemorySlot& slot : kMemories) {
      std::span<const uint8_t> bytes = (chip.*slot.memory)().bytes();
      stored.memories[slot.name].assign(bytes.begin(), bytes.end());
    }
    chips_[i] = std::move(stored);
  }
}

void BenchState::Save() const {
  json keys = json::array();
  for (const StoredKey& key : registry_) {
    json values = json::array();
    for (const StoredValue& v : key.values) {
      values.push_back({{"name", NameJson(v.name)}, {"type", v.type}, {"data", Hex(v.data)}});
    }
    keys.push_back({{"key", NameJson(key.path)}, {"values", std::move(values)}});
  }
  json adapters = json::array();
  for (const auto& [position, chip] : chips_) {
    json memories = json::object();
    for (const auto& [name, bytes] : chip.memories) memories[name] = Hex(bytes);
    adapters.push_back({{"adapter", position + 1},
                        {"profile", chip.profile},
                        {"chip_type", chip.chip_type},
                        {"memories", std::move(memories)}});
  }
  json content = {{"registry", std::move(keys)}, {"adapters", std::move(adapters)}};
  json root = {{"format", kFormatName},
               {"version", kBenchStateVersion},
               {"crc32", Crc32Text(content)},
               {"content", std::move(content)}};
  const std::string text = root.dump(1) + "\n";

  const std::filesystem::path file = dir_ / kBenchStateFile;
  const std::filesystem::path fresh = dir_ / (std::string(kBenchStateFile) + kNewFileSuffix);
  const std::string where = "bench state " + file.string() + ": ";
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw BenchStateError(where + "cannot write " + fresh.string() + " (" + ErrnoText() + ")");
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
    const std::string reason = ErrnoText();
    ::close(fd);
    ::unlink(fresh.c_str());
    throw BenchStateError(where + "cannot write " + fresh.string() + " (" + reason + ")");
  }
  if (::close(fd) != 0 || ::rename(fresh.c_str(), file.c_str()) != 0) {
    const std::string reason = ErrnoText();
    ::unlink(fresh.c_str());
    throw BenchStateError(where + "cannot put the new state in place (" + reason + ")");
  }
  // The rename is on the disk once the directory is. The new state is in place either way, so a
  // directory that cannot be flushed (some file systems refuse it) is not a failed save.
  int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

}  // namespace vx::rig
