// The rig: one simulated machine with the QVUART64 driver loaded and bound by the PnP manager,
// and adapters (chip models with what hangs on their serial line) to plug into it. Tools, tests
// and benchmarks use it to stand up the whole system in a few lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hardware/chip.h"
#include "hardware/chip_log.h"
#include "hardware/line/null_modem_cable.h"
#include "hardware/profile.h"
#include "machine/machine.h"
#include "usb/bus.h"

namespace vx::rig {

// What the rig puts on an adapter's serial line when it plugs it: nothing (a test may attach a
// peer of its own, or join two such adapters with JoinNullModem), or a loopback plug.
enum class LinePeer { kNone, kLoopback };

struct AdapterSpec {
  hardware::ChipProfile profile;
  // Stamped into configuration memory before the first plug, as the ID writer would.
  std::optional<hardware::FactoryIdentity> stamped_identity;
  LinePeer peer = LinePeer::kLoopback;
  // Runs on the new chip before its first plug (seed its memories, arm a fault...).
  std::function<void(hardware::Chip&)> prepare;
};

// What a user of the machine can look up about one plugged adapter.
struct AdapterView {
  std::string profile;
  bool present = false;  // on the bus and enumerated
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t bcd_device = 0;
  std::u16string manufacturer, product, serial_number;
  std::string instance_path;  // the PnP instance, empty when the device never arrived
  std::string node_state;     // "started", "start failed (0x...)", ...
  // From the registry: the instance key's Device Parameters\PortName and FriendlyName.
  std::string port_name;
  std::string friendly_name;
  // The device name the registry's SERIALCOMM map gives for the port name, when \DosDevices\<port>
  // leads to it (QueryDosDevice); empty otherwise.
  std::string device_name;
  std::string link_target;  // where \DosDevices\<port> leads (QueryDosDevice)
  // The refusal message the friendly name shows (counterfeit or phased out, in any of the
  // driver's languages), empty for any other name.
  std::string refusal_message;
  // From the driver's device context (the back door, until the vendor request that reports
  // them): the chip type, and whether the driver refuses the chip (serves no data).
  std::optional<long> chip_type;
  bool refused = false;
  bool product_identity = false;  // vendor 0x3A71 with product 0x0C17
};

// A rate and format for an adapter's line: 5 to 8 data bits, parity N, O, E, M or S, and the
// stop bits in halves (2: one, 3: one and a half, 4: two).
struct LineSetting {
  uint32_t baud = 9600;
  uint8_t data_bits = 8;
  char parity = 'N';
  uint8_t stop_half_bits = 2;
};

// What setting a line did: the driver's status, and what the chip received and decoded
// (empty when it received no line coding).
struct LineOutcome {
  long status = 0;
  std::optional<hardware::LineCodingRecord> received;
};

// "115200,8N1" or "9600" (8N1 implied); false when malformed.
bool ParseLineSetting(const std::string& text, LineSetting& line);
// The driver's line-control byte: data bits - 5, 0x04 for more than one stop bit, the parity.
uint8_t EncodeLineControl(const LineSetting& line);

class BenchState;

class Rig {
 public:
  // Boots the machine and loads the driver; throws std::runtime_error when the driver fails to
  // load. With a bench state (rig/bench_state.h, kept by the caller while the rig lives), its
  // registry goes into the machine before the driver loads and Plug brings back the stored chip
  // of each position.
  explicit Rig(const machine::Settings& settings = {}, BenchState* state = nullptr);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  machine::Machine& machine() { return machine_; }

  // Plugs a new adapter and lets the machine settle. Returns its index. With a bench state that
  // holds a chip for this index, the chip comes back with its stored memories instead of being
  // stamped (`stamped_identity` applies to a new chip only; `prepare` still runs); throws
  // BenchStateError, plugging nothing, when the stored chip is of another profile.
  size_t Plug(AdapterSpec spec);
  void Unplug(size_t index);
  void Replug(size_t index);
  void Settle();
  // Joins the serial lines of two adapters plugged with LinePeer::kNone by a null-modem cable
  // (TXD to RXD, RTS to CTS, DTR to DSR and DCD, crossed), A being adapter `a`. The cable stays
  // on the lines while the rig lives, across unplugs and re-plugs. Returns it, so that a test
  // can hold either CTS low and count RTS falls. Throws std::invalid_argument for an unknown index,
  // an adapter joined to itself, or one whose line already has something on it.
  hardware::line::NullModemCable& JoinNullModem(size_t a, size_t b);

  size_t adapter_count() const { return adapters_.size(); }
  hardware::Chip& chip(size_t index);
  AdapterView View(size_t index);
  // Sets the rate and format of an adapter's port through the driver's line-coding routines,
  // as the serial control requests will, from the calling passive context.
  LineOutcome SetLine(size_t index, const LineSetting& line);
  // Captures the machine's registry and the adapters' memories into the bench state and saves it;
  // nothing without a state. Throws BenchStateError when the state cannot be written.
  void SaveState();

 private:
  struct Adapter;
  machine::Machine machine_;
  BenchState* state_ = nullptr;
  void* driver_ = nullptr;
  std::vector<std::unique_ptr<Adapter>> adapters_;
  // After the adapters: the cables go first, while the chips they hang on are still there.
  std::vector<std::unique_ptr<hardware::line::NullModemCable>> cables_;
};

// Adapter profiles by the names the tools accept ("qr", "ln", "r450", "type0"...), or by chip type
// number ("4"). Empty when the name is unknown.
std::optional<hardware::ChipProfile> ProfileByName(const std::string& name);
// The names ProfileByName accepts, for help texts.
std::vector<std::string> ProfileNames();
// "DRIVER_TYPE_VX4810QR" for 4, and so on.
std::string ChipTypeName(long type);
// Whether a friendly name is one of the driver's refusal messages.
bool IsRefusalMessage(const std::string& friendly_name);

// Text reports of what a user would look up on the machine.
std::string DescribeAdapter(const AdapterView& view);
std::string DescribeLineOutcome(const LineSetting& line, const LineOutcome& outcome);
std::string RegistryReport(Rig& rig);
std::string DebugOutputReport(Rig& rig);
std::string BusAnalyzerReport(Rig& rig);
// Writes the transfers the bus recorded, and those still pending, to `path` as a USB capture file
// that packet analyzers read (see usb/capture_file.h); false when the file cannot be written.
bool WriteBusCapture(Rig& rig, const std::string& path);
// The driver's own trace ring, oldest record first: interrupt time (100 ns), sequence, device
// number, level, area mask and text.
std::string DriverTraceReport(Rig& rig);

}  // namespace vx::rig
