/*
 * Drives the simulated machine through seeded random renaming runs and reports the outcome as
 * text, empty when the run held. One scenario seeds the registry and one chip with random data,
 * replugs the adapter and compares two snapshots of the hive; the other plugs several adapters
 * that compete for numbers and then checks names, links, SERIALCOMM and ComDB against each other.
 * Random choices come from a generator seeded from the settings, so adding, removing or reordering
 * a draw changes what a known seed does. The helpers above the scenarios build the random values,
 * take the snapshots and send the renaming requests.
 */
#include "renaming_scenarios.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "machine/bugcheck.h"
#include "renaming_bench.h"

namespace vx::driver::test {
namespace {

using Rng = std::mt19937_64;

// Gives 0 to n - 1, both included. n must be at least 1: with 0 the upper bound wraps to the
// largest size_t.
size_t Pick(Rng& rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
// Draws 0 to 99, so 0 percent never holds and 100 always does; either way one draw is consumed.
bool Chance(Rng& rng, int percent) { return static_cast<int>(Pick(rng, 100)) < percent; }

// Widens char by char without decoding, so it is right for ASCII text only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Random text: printable ASCII with the characters paths and names treat specially, now and
// then a character outside ASCII.
std::u16string RandomText(Rng& rng, size_t max_length) {
  // The characters that separate or decorate parts of device paths and symbolic names, so that
  // random text can break their parsing.
  static constexpr char16_t kSpecial[] = u"#\\&_,. {}";
  std::u16string out;
  // The + 1 makes max_length itself possible; length 0 is possible too.
  const size_t length = Pick(rng, max_length + 1);
  for (size_t i = 0; i < length; ++i) {
    // Out of ten: six letters, two digits, one special character, one from outside ASCII.
    const size_t kind = Pick(rng, 10);
    if (kind < 6) {
      out += static_cast<char16_t>(u'A' + Pick(rng, 26));
    } else if (kind < 8) {
      out += static_cast<char16_t>(u'0' + Pick(rng, 10));
    } else if (kind < 9) {
      // The - 1 leaves out the terminating null of the array: ten elements, indexes 0 to 8.
      out += kSpecial[Pick(rng, sizeof(kSpecial) / sizeof(char16_t) - 1)];
    } else {
      // Reaches 0x80 to 0x307F, which stays below the surrogates, so each unit is a whole
      // character.
      out += static_cast<char16_t>(0x80 + Pick(rng, 0x3000));
    }
  }
  return out;
}

// Lossy: each unit from 0x80 up becomes '?', so two different names can read the same in a
// message. The snapshot comparison works on the wide strings and is not affected.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Mixes usable names (the default gives COM3 to COM12) with ones a parser must refuse or bound:
// four digits, lower case, no digits, an empty string, trailing text, 200 to 399 characters,
// another prefix.
std::string RandomComName(Rng& rng) {
  switch (Pick(rng, 8)) {
    case 0:
      return "COM" + std::to_string(Pick(rng, 1500));
    case 1:
      return "com" + std::to_string(Pick(rng, 20));
    case 2:
      return "COM";
    case 3:
      return "";
    case 4:
      return "COM" + std::to_string(Pick(rng, 300)) + Narrow(RandomText(rng, 4));
    case 5:
      return std::string(200 + Pick(rng, 200), 'C');
    case 6:
      return "LPT" + std::to_string(Pick(rng, 9));
    default:
      return "COM" + std::to_string(3 + Pick(rng, 10));
  }
}

// Low byte first, as the registry stores strings: u"C" gives 43 00, and 00 00 after it when
// terminated.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text, bool terminated) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

// A random value: mostly a string, sometimes unterminated, of another type, or odd bytes.
void SetRandomValue(kernel::Registry& hive, const std::string& key, const std::string& name,
                    const std::u16string& text, Rng& rng) {
  // Cases 5 to 9 fall to the default, so half of the values are well-formed strings.
  switch (Pick(rng, 10)) {
    case 0:
      hive.SetValue(key, name, REG_BINARY, Utf16Bytes(text, true));
      break;
    case 1:
      hive.SetValue(key, name, REG_DWORD, {1, 2, 3, 4});
      break;
    case 2:
      hive.SetValue(key, name, REG_SZ, Utf16Bytes(text, false));
      break;
    case 3: {
      // One byte beyond whole UTF-16 units and no terminator: a reader that rounds the length up
      // or looks for the null would run past the data.
      std::vector<uint8_t> odd = Utf16Bytes(text, false);
      odd.push_back('C');
      hive.SetValue(key, name, REG_SZ, odd);
      break;
    }
    case 4:
      // The added null ends the string and the terminator ends the list, the double null
      // REG_MULTI_SZ calls for.
      hive.SetValue(key, name, REG_MULTI_SZ, Utf16Bytes(text + u'\0', true));
      break;
    default:
      hive.SetValue(key, name, REG_SZ, Utf16Bytes(text, true));
      break;
  }
}

// Case 0 is the device's own well-formed name. The others name an instance that is most likely not
// there, overlong parts, a missing instance part, empty parts, or plain noise.
std::u16string RandomSymbolicName(Rng& rng, const std::string& instance_path) {
  const std::string device = io::UsbDeviceId(kVid, kPid);
  // The part after the last backslash. Without a backslash npos + 1 wraps to 0 and the whole path
  // is taken.
  const std::string instance = instance_path.substr(instance_path.find_last_of('\\') + 1);
  const std::string guid = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  switch (Pick(rng, 6)) {
    case 0:
      return Wide("\\??\\USB#" + device + "#" + instance + guid);
    case 1:
      return Wide("\\??\\USB#" + device + "#") + RandomText(rng, 12) + Wide(guid);
    case 2:
      return Wide("\\??\\USB#") + RandomText(rng, 300) + u"#" + RandomText(rng, 300) + u"#";
    case 3:
      return Wide("\\??\\USB#" + device);
    case 4:
      return u"###";
    default:
      return RandomText(rng, 80);
  }
}

// Case 0 is the device's own path; the others have random parts, two empty parts, extra components
// behind a valid path, or text without the expected form, up to 600 characters long.
std::u16string RandomDidIid(Rng& rng, const std::string& instance_path) {
  switch (Pick(rng, 6)) {
    case 0:
      return Wide(instance_path);
    case 1:
      return u"USB\\" + RandomText(rng, 10) + u"\\" + RandomText(rng, 10);
    case 2:
      return u"USB\\\\";
    case 3:
      return Wide(instance_path) + u"\\..\\..\\Other";
    case 4:
      return RandomText(rng, 600);
    default:
      return RandomText(rng, 30);
  }
}

// ---- The hive outside the places renaming may write ----

using KeySnapshot =
    std::map<std::u16string, std::vector<std::pair<uint32_t, std::vector<uint8_t>>>>;
using HiveSnapshot =
    std::map<std::u16string, std::map<std::u16string, std::pair<uint32_t, std::vector<uint8_t>>>>;

// Folds ASCII letters only. Snapshot paths, value names and the allowed roots all pass through it,
// so a change of case alone does not count as a difference.
std::u16string Upper(std::u16string s) {
  for (char16_t& c : s) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return s;
}

// The places where a write is expected. The three kinds are excused differently in Walk: a subtree
// with everything below it, SERIALCOMM as a key, and the arbiter key for its ComDB value alone.
struct Allowed {
  std::vector<std::u16string> subtrees;  // upper case, whole keys and their subkeys
  std::u16string arbiter = Upper(Wide(kArbiter));
  std::u16string serialcomm = Upper(Wide(kDeviceMap));
};

// Both paths must already be upper case. The backslash test keeps a sibling with a longer name
// out: a root ending in \VX1 covers \VX1\DEVICE PARAMETERS but not \VX10.
bool InSubtree(const std::u16string& path, const std::u16string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == u'\\');
}

void Walk(const kernel::RegistryKey& key, const Allowed& allowed, HiveSnapshot* out) {
  const std::u16string path = Upper(key.FullPath());
  for (const std::u16string& root : allowed.subtrees) {
    // Returning here drops the whole branch, since its subkeys are reached only through this key.
    if (InSubtree(path, root)) return;
  }
  if (path == allowed.serialcomm) return;
  // Creates the entry even for a key without values, so that a new empty key shows up as a
  // difference.
  auto& values = (*out)[path];
  for (const kernel::RegistryValue& v : key.values) {
    // Other values of the arbiter key are still recorded, so a stray write beside ComDB is
    // reported.
    if (path == allowed.arbiter && Upper(v.name) == u"COMDB") continue;
    values[Upper(v.name)] = {v.type, v.data};
  }
  for (const auto& [name, sub] : key.subkeys) {
    // A key marked deleted may still hang in the tree; leaving it out makes a deletion appear as
    // "gone".
    if (!sub->deleted) Walk(*sub, allowed, out);
  }
}

HiveSnapshot Snapshot(kernel::Registry& hive, const Allowed& allowed) {
  HiveSnapshot out;
  Walk(*hive.root(), allowed, &out);
  return out;
}

// Empty when both snapshots are equal. A value counts as written when it is new or its type or
// data differ; a rewrite with the same content goes unnoticed.
std::string Differences(const HiveSnapshot& before, const HiveSnapshot& after) {
  std::ostringstream out;
  for (const auto& [path, values] : after) {
    auto it = before.find(path);
    if (it == before.end()) {
      // A new key is reported once, without its values, as there is nothing to compare them with.
      out << "new key " << Narrow(path) << "; ";
      continue;
    }
    for (const auto& [name, value] : values) {
      auto old = it->second.find(name);
      if (old == it->second.end() || old->second != value) {
        out << "value " << Narrow(path) << "\\" << Narrow(name) << " written; ";
      }
    }
    for (const auto& [name, value] : it->second) {
      if (!values.contains(name))
        out << "value " << Narrow(path) << "\\" << Narrow(name) << " gone; ";
    }
  }
  for (const auto& [path, values] : before) {
    if (!after.contains(path)) out << "key " << Narrow(path) << " gone; ";
  }
  return out.str();
}

// Opens a port by name and sends the two renaming requests, then closes it (a close may cycle the
// port). Ports that do not open are left.
void ExerciseRequests(const std::string& port_name, Rng& rng) {
  // Random PortName values can be empty or hundreds of characters long; those are not tried as
  // device names.
  if (port_name.empty() || port_name.size() > 32) return;
  HANDLE port = CreateFileA(("\\\\.\\" + port_name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return;
  // Each pass picks one of the two codes, so one run in four sends the same code three times.
  // Results are ignored: a refused request is fine, only a stopped machine or a stray write
  // counts.
  for (int i = 0; i < 3; ++i) {
    UCHAR mode = static_cast<UCHAR>(Pick(rng, 256));
    DWORD bytes = 0;
    DeviceIoControl(port, Chance(rng, 50) ? 0x222AEC : 0x223A8C, &mode, 1, nullptr, 0, &bytes,
                    nullptr);
  }
  CloseHandle(port);
}

}  // namespace

std::string FuzzRenaming(const machine::Settings& settings) {
  // The multiplier and offset differ from those of the other scenario, so one seed does not give
  // both the same sequence.
  Rng rng(settings.seed * 0x9E3779B97F4A7C15ull + 7);
  DriverBench bench(settings);
  kernel::Registry& hive = bench.registry();
  try {
    // The system-wide places, before the adapter arrives.
    for (size_t i = 0, n = Pick(rng, 6); i < n; ++i) {
      SetRandomValue(hive, kDeviceMap, "\\Device\\Fuzz" + std::to_string(i),
                     Wide(RandomComName(rng)), rng);
    }
    if (!Chance(rng, 10)) {
      // Two times in three 32 bytes, room for COM1 to COM256; otherwise 0 to 259 bytes, to cover
      // an empty, short or oversized bitmap.
      std::vector<uint8_t> comdb(Pick(rng, 3) == 0 ? Pick(rng, 260) : 32);
      // Most bytes are meant to be zero, so that free numbers usually remain.
      for (uint8_t& b : comdb) b = static_cast<uint8_t>(Chance(rng, 30) ? Pick(rng, 256) : 0);
      hive.SetBinary(kArbiter, "ComDB", comdb);
    }
    if (Chance(rng, 50)) {
      SetRandomValue(hive, "\\Registry\\User\\.DEFAULT\\Control Panel\\International", "Locale",
                     RandomText(rng, 12), rng);
    }

    static const hardware::ChipProfile kProfiles[] = {
        hardware::profiles::QR(), hardware::profiles::ZK(), hardware::profiles::R450()};
    ChipWish wish;
    wish.profile = kProfiles[Pick(rng, 3)];
    // The short choice gives 0 to 2 characters, around the length from which VXSN is stored.
    wish.serial = RandomText(rng, Chance(rng, 20) ? 2 : 40);
    wish.profile.identity.product = RandomText(rng, Chance(rng, 10) ? 126 : 30);
    // Half the time the value that switches the option on, otherwise a random byte, which PlugWish
    // cannot write; hence the chip is plugged directly below.
    const uint8_t name_byte = Chance(rng, 50) ? 0xAA : static_cast<uint8_t>(Pick(rng, 256));
    const uint8_t number_flag = Chance(rng, 50) ? 0xAA : static_cast<uint8_t>(Pick(rng, 256));
    const uint8_t number =
        static_cast<uint8_t>(Chance(rng, 50) ? 3 + Pick(rng, 10) : Pick(rng, 256));
    hardware::ChipProfile profile = wish.profile;
    profile.identity.serial = wish.serial;
    bench.Plug(profile, [&](hardware::Chip& chip) {
      auto m = chip.eeprom().bytes();
      m[0xCF] = name_byte;
      m[0xDE] = number_flag;
      m[0xDF] = number;
    });
    bench.Settle();

    // Taken from the bench, because InstancePath presumes a serial number that yields an instance
    // id, which random text does not promise.
    const std::string instance_path = bench.View(0).instance_path;
    if (instance_path.empty()) return "the adapter never arrived";
    const std::string instance_key = std::string(kEnum) + "\\" + instance_path;
    const std::string parameters = instance_key + "\\Device Parameters";
    const std::string port_before = hive.GetString(parameters, "PortName").value_or("");
    ExerciseRequests(port_before, rng);
    bench.Settle();

    // The device's own values, then a replug that starts from them.
    bench.Unplug(0);
    // Written while the adapter is unplugged. Each of the four values is replaced independently;
    // about one run in seventy (0.3 * 0.3 * 0.4 * 0.4) keeps all four as the first start left
    // them.
    if (Chance(rng, 70))
      SetRandomValue(hive, parameters, "PortName", Wide(RandomComName(rng)), rng);
    if (Chance(rng, 70)) {
      SetRandomValue(hive, parameters, "SymbolicName", RandomSymbolicName(rng, instance_path), rng);
    }
    if (Chance(rng, 60)) {
      SetRandomValue(hive, parameters, "DID_IID", RandomDidIid(rng, instance_path), rng);
    }
    if (Chance(rng, 60)) SetRandomValue(hive, parameters, "NDN", RandomText(rng, 300), rng);

    Allowed allowed;
    allowed.subtrees.push_back(Upper(Wide(instance_key)));
    // Must come after the writes above and before the replug: the scenario's own changes are then
    // in both snapshots, and what differs came from the replug onwards.
    const HiveSnapshot before = Snapshot(hive, allowed);
    bench.Replug(0);
    bench.Settle();
    // Read again, since the start may have renamed the port.
    ExerciseRequests(hive.GetString(parameters, "PortName").value_or(""), rng);
    bench.Settle();
    // Unplugging before the second snapshot brings the writes made at removal into the comparison.
    bench.Unplug(0);
    bench.Settle();
    const std::string changed = Differences(before, Snapshot(hive, allowed));
    if (!changed.empty()) return "registry written outside the device's keys: " + changed;
  } catch (const machine::BugCheckError& stop) {
    // A bug check is a result of the run, returned as text so that the caller can report it with
    // the seed.
    return std::string("the machine stopped: ") + stop.what();
  }
  return "";
}

std::string PlugAdaptersAskingForNumbers(const machine::Settings& settings, size_t adapters) {
  Rng rng(settings.seed * 0xD1B54A32D192ED03ull + 11);
  DriverBench bench(settings);
  kernel::Registry& hive = bench.registry();
  usb::Bus& bus = bench.bus();
  // Held by pointer so that a chip keeps its address while the vector grows; the bus is handed the
  // chip itself, and the same one again at a replug.
  std::vector<std::unique_ptr<hardware::Chip>> chips;
  std::vector<usb::PortId> ports(adapters, 0);
  std::ostringstream problems;
  try {
    for (size_t i = 0; i < adapters; ++i) {
      hardware::ChipProfile profile = hardware::profiles::QR();
      profile.identity.serial = u"VXMULTI" + Wide(std::to_string(i));
      auto chip = std::make_unique<hardware::Chip>(profile);
      auto m = chip->eeprom().bytes();
      const bool asks = !Chance(rng, 20);
      m[0xDE] = asks ? 0xAA : 0xFF;
      // The range is smaller than the crowd: 8 adapters draw from the six numbers 3 to 8, so if
      // all of them ask, at least two want the same one. With 2 adapters it is 3 to 5.
      m[0xDF] = static_cast<uint8_t>(3 + Pick(rng, adapters / 2 + 2));
      chips.push_back(std::move(chip));
    }
    std::vector<size_t> order(adapters);
    for (size_t i = 0; i < adapters; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
      ports[i] = bus.Plug(*chips[i]);
      // Up to 299 ms between plugs, so an adapter can arrive while an earlier one is still
      // starting or renaming.
      bench.machine.RunFor(machine::Milliseconds(static_cast<int64_t>(Pick(rng, 300))));
    }
    // Some leave and come back while the others settle.
    for (size_t i = 0; i < adapters; ++i) {
      if (!Chance(rng, 30)) continue;
      bus.Unplug(ports[i]);
      bench.machine.RunFor(machine::Milliseconds(static_cast<int64_t>(Pick(rng, 200))));
      // The new port id replaces the old one, as the final unplug goes by it.
      ports[i] = bus.Plug(*chips[i]);
    }
    // Every start and rename is long over after 20 s; a port that still cycles 10 s later never
    // stops.
    bench.machine.RunFor(20 * machine::kTicksPerSecond);
    // Each cycle creates another device object, so an unchanged count over the next 10 s means no
    // port cycled. RunUntilIdle would not do here: with a port cycling for ever it might not
    // return.
    const size_t created = SerialDeviceCount;
    bench.machine.RunFor(10 * machine::kTicksPerSecond);
    if (SerialDeviceCount != created) problems << "ports still cycling after 20 s; ";

    // Each adapter's port: its instance key's PortName, its link and its SERIALCOMM value.
    std::set<std::string> names;
    for (size_t i = 0; i < adapters; ++i) {
      const std::u16string serial = u"VXMULTI" + Wide(std::to_string(i));
      const std::optional<std::string> name = hive.GetString(ParametersKey(serial), "PortName");
      if (!name) {
        problems << "adapter " << i << " has no port name; ";
        continue;
      }
      if (!names.insert(*name).second) problems << "two adapters named " << *name << "; ";
      const std::u16string target = bench.Resolve(u"\\DosDevices\\" + Wide(*name));
      // An empty result means the link is missing; which device it leads to is not compared.
      if (target.empty()) problems << *name << " leads nowhere; ";
    }
    // SERIALCOMM: one value per present port, distinct numbers, each marked in ComDB.
    const std::vector<uint32_t> marked = ComDbNumbers(hive);
    std::set<std::string> listed;
    std::set<uint32_t> numbers;
    for (const std::string& value : hive.ValueNames(kDeviceMap)) {
      const std::string name = hive.GetString(kDeviceMap, value).value_or("");
      if (!listed.insert(name).second) problems << name << " listed twice; ";
      // The length test keeps the offset of 3 inside the string: "COM12" gives 12, while a missing
      // or short name gives 0, which ComDbNumbers never lists and so is reported as not marked.
      const uint32_t number =
          name.size() > 3 ? static_cast<uint32_t>(std::strtoul(name.c_str() + 3, nullptr, 10)) : 0;
      if (!numbers.insert(number).second) problems << "number of " << name << " shared; ";
      if (std::find(marked.begin(), marked.end(), number) == marked.end()) {
        problems << name << " not marked in ComDB; ";
      }
    }
    // Compares both ways: a leftover value of a port that is gone and a port without its value
    // both fail.
    if (listed != names) problems << "SERIALCOMM does not list exactly the adapters' names; ";
    // Each adapter arrives once, comes back once per unplug, and renames at most twice in a row.
    if (created > 4 * adapters) problems << created << " devices created: the ports kept cycling; ";
    // Still inside the try block, so that a machine stop during the removals is reported as well.
    for (size_t i = 0; i < adapters; ++i) bus.Unplug(ports[i]);
    bench.machine.RunUntilIdle();
  } catch (const machine::BugCheckError& stop) {
    return std::string("the machine stopped: ") + stop.what();
  }
  return problems.str();
}

}  // namespace vx::driver::test
