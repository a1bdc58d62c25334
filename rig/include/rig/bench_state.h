// The bench between runs: what a machine keeps on its disk (the non-volatile registry) and what
// its adapters keep in their chips (every memory of the chip model), by the adapter's position on
// the command line. A tool loads it before the machine boots and the adapters plug in, and saves
// it after the run, so that an identity written in one run is read back in the next.
//
// The state lives in one directory: `bench-state.json` (a self-describing file: format name,
// version, CRC-32 of its content), written as a new file `bench-state.json.new`, flushed to the
// disk and renamed over the old one, so a save that fails leaves the old file whole; and `lock`,
// held (flock) while a BenchState object is open, so that two runs never share a bench.
//
// Usage:
//   rig::BenchState state = rig::BenchState::Open(dir);   // throws BenchStateError
//   rig::Rig rig(settings, &state);   // the registry goes in before the driver loads
//   rig.Plug(spec);                   // the stored chip of this position comes back
//   ...
//   rig.SaveState();                  // at any time, and after the run
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vx::hardware {
class Chip;
}
namespace vx::kernel {
class Registry;
}

namespace vx::rig {

class Rig;

// A state directory that cannot be used, with the reason in words: it cannot be created, read or
// written; the file is corrupt, truncated, foreign (not a bench state) or of a newer version; the
// bench is in use by another run; or an adapter differs from the one stored at its position.
// Nothing in the directory has changed when it is thrown.
class BenchStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file name of the state in its directory, and the version this build reads and writes.
inline constexpr char kBenchStateFile[] = "bench-state.json";
inline constexpr int kBenchStateVersion = 1;

// One registry value as stored (names and data as the hive holds them: UTF-16, raw bytes).
struct StoredValue {
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// One registry key with its values, by its full path ("\REGISTRY\MACHINE\SYSTEM\...").
struct StoredKey {
  std::u16string path;
  std::vector<StoredValue> values;
};

// The chip of one adapter: its profile (the key that says it is the same adapter) and each of
// its memories by name: "eeprom", "otp", "hidden_otp", "external_eeprom", "mtp".
struct StoredChip {
  std::string profile;
  int chip_type = 0;
  std::map<std::string, std::vector<uint8_t>> memories;
};

class BenchState {
 public:
  // Opens the bench in `dir` (created when missing) and takes its lock; reads the state file when
  // there is one, else the bench is fresh. Throws BenchStateError.
  static BenchState Open(const std::filesystem::path& dir);

  BenchState(BenchState&& other) noexcept;
  BenchState& operator=(BenchState&& other) noexcept;
  BenchState(const BenchState&) = delete;
  BenchState& operator=(const BenchState&) = delete;
  ~BenchState();  // releases the lock

  const std::filesystem::path& directory() const { return dir_; }
  // No state file was found: nothing to restore.
  bool fresh() const { return fresh_; }

  // Puts the stored keys and values into `hive`. A value the hive already holds (the machine
  // seeds the Windows version, locale and code page from its settings) keeps the hive's value:
  // the settings say which Windows the machine runs. The Rig calls it before the driver loads.
  void RestoreRegistry(kernel::Registry& hive) const;
  // Puts the memories stored for the adapter at `position` into `chip`, before its first plug;
  // false when the position holds no stored chip (the chip stays as it left the factory). Throws
  // BenchStateError, changing nothing, when the stored chip is of another profile or its
  // memories are of other sizes: a command line that names another adapter at a position than
  // the bench holds is refused rather than the stored chip (and its identity) silently dropped.
  bool RestoreChip(size_t position, hardware::Chip& chip) const;
  // Takes the rig's registry (without its volatile keys) and the memories of every adapter it
  // has plugged. Chips stored at positions past the rig's adapters stay as they were (adapters
  // left on the shelf in this run).
  void Capture(Rig& rig);
  // Writes the state file (new file, flushed, renamed over the old one; then the directory is
  // flushed). Throws BenchStateError, leaving the old file as it was.
  void Save() const;

  const std::vector<StoredKey>& registry() const { return registry_; }
  const std::map<size_t, StoredChip>& chips() const { return chips_; }

 private:
  BenchState(std::filesystem::path dir, int lock_fd) : dir_(std::move(dir)), lock_fd_(lock_fd) {}
  void Read();

  std::filesystem::path dir_;
  int lock_fd_ = -1;
  bool fresh_ = true;
  std::vector<StoredKey> registry_;
  std::map<size_t, StoredChip> chips_;
};

// Whether a registry key is volatile (Windows rebuilds it at every boot, so it is never stored):
// \REGISTRY\MACHINE\HARDWARE and everything below it (SERIALCOMM included), and the Enum key of
// every service (the list of its present devices). Case-insensitive.
bool IsVolatileRegistryKey(std::u16string_view path);

}  // namespace vx::rig
