/*
 * Turns the state of a simulated rig into plain text, one function for each view. The two Describe
 * functions work only from the structures passed to them and return early once the remaining lines
 * would have no data behind them. The registry, debug output and bus reports look their component
 * up in rig.machine() on each call, while the driver trace comes from SerialTraceRead. None of
 * them keeps state between calls, so a report shows what its source holds at that moment.
 */
#include <cstdio>
#include <sstream>

#include "frame/trace.h"
#include "kernel/debug_output.h"
#include "kernel/registry_hive.h"
#include "kernel/text.h"
#include "rig/rig.h"
#include "usb/bus.h"

namespace vx::rig {

namespace {

// Pads with zeros up to `digits` places but does not shorten a wider value: Hex(0x4E, 4) gives
// "004E" and Hex(0x12345, 4) gives "12345".
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Prints at most `limit` bytes as two-digit pairs; with a limit of 16, a block of 20 bytes shows
// 16 pairs and then " ...". An empty block gives an empty string.
std::string HexBytes(const std::vector<uint8_t>& bytes, size_t limit) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    if (i != 0) out += ' ';
    out += Hex(bytes[i], 2);
  }
  if (bytes.size() > limit) out += " ...";
  return out;
}

}  // namespace

std::string DescribeAdapter(const AdapterView& v) {
  std::ostringstream out;
  out << "  profile:          " << v.profile << "\n";
  // Both IDs at zero count as no identity to show; one nonzero ID is enough to print the block.
  if (v.vendor_id != 0 || v.product_id != 0) {
    out << "  usb identity:     VID_" << Hex(v.vendor_id, 4) << "&PID_" << Hex(v.product_id, 4)
        << ", bcdDevice " << Hex(v.bcd_device, 4) << ", \"" << kernel::Utf16ToUtf8(v.manufacturer)
        << "\" / \"" << kernel::Utf16ToUtf8(v.product) << "\" / \""
        << kernel::Utf16ToUtf8(v.serial_number) << "\"\n";
    out << "  product identity: "
        << (v.product_identity ? "yes (serial data flows)"
                               : "no (control and vendor requests only)")
        << "\n";
  }
  if (!v.present) out << "  on the bus:       no\n";
  // The remaining lines describe the device node, so an empty instance path ends the report here,
  // chip type included.
  if (v.instance_path.empty()) {
    out << "  device node:      none\n";
    return out.str();
  }
  out << "  device instance:  " << v.instance_path << " (" << v.node_state << ")\n";
  out << "  friendly name:    " << (v.friendly_name.empty() ? "-" : v.friendly_name)
      << (v.refusal_message.empty() ? "" : " (the driver's refusal message)") << "\n";
  out << "  device name:      " << (v.device_name.empty() ? "-" : v.device_name) << "\n";
  out << "  COM name:         " << (v.port_name.empty() ? "-" : v.port_name)
      << ", link \\DosDevices\\" << v.port_name << " -> "
      << (v.link_target.empty() ? "(none)" : v.link_target) << "\n";
  // Tests whether a chip type is there, not its value, so a type of 0 is still printed.
  if (v.chip_type) {
    out << "  chip type:        " << *v.chip_type << " (" << ChipTypeName(*v.chip_type) << ")"
        << (v.refused ? ", refused (counterfeit or phased out)" : "") << "\n";
  }
  return out.str();
}

std::string DescribeLineOutcome(const LineSetting& line, const LineOutcome& outcome) {
  // Both tables are indexed by the codes the chip received, so their order matters: parity 2 reads
  // "even" and format 1 reads "1.5" stop bits. Codes past the end print "?" instead of reading
  // outside the table.
  static const char* const kParity[] = {"none", "odd", "even", "mark", "space"};
  static const char* const kStop[] = {"1", "1.5", "2"};
  std::ostringstream out;
  // The requested stop length counts half bits: 3 is 1.5 stop bits, 4 is 2, and other values print
  // as 1.
  out << "  line:             asked " << line.baud << " " << int(line.data_bits) << line.parity
      << (line.stop_half_bits == 3   ? "1.5"
          : line.stop_half_bits == 4 ? "2"
                                     : "1")
      << ", driver status 0x" << Hex(static_cast<unsigned>(outcome.status), 8) << "\n";
  // The request and the driver's status are already in the text, so a setting that never reached
  // the chip still reports why.
  if (!outcome.received) {
    out << "                    the chip received no line coding\n";
    return out.str();
  }
  const hardware::LineCodingRecord& r = *outcome.received;
  out << "                    the chip received dwDTERate " << r.dw_dte_rate << " (0x"
      << Hex(r.dw_dte_rate, 8) << "), " << int(r.data_bits) << " data bits, parity "
      << (r.parity_type < 5 ? kParity[r.parity_type] : "?") << ", "
      << (r.char_format < 3 ? kStop[r.char_format] : "?") << " stop bit(s); its UART runs at "
      << r.effective_rate << " baud\n";
  return out.str();
}

std::string RegistryReport(Rig& rig) {
  kernel::Registry& reg = rig.machine().Component<kernel::Registry>();
  std::ostringstream out;
  const std::string enum_usb = "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB";
  if (reg.KeyExists(enum_usb)) out << reg.Dump(enum_usb);
  // The two adjacent literals ending in "Arbiter" join into one path, so the list holds three
  // keys. A key that does not exist adds nothing to the report.
  for (const char* path : {"\\Registry\\Machine\\Hardware\\DeviceMap\\SERIALCOMM",
                           "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\COM Name "
                           "Arbiter",
                           "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QVUART64"}) {
    if (reg.KeyExists(path)) out << reg.Dump(path);
  }
  return out.str();
}

std::string DebugOutputReport(Rig& rig) {
  return rig.machine().Component<kernel::DebugOutput>().Text();
}

std::string DriverTraceReport(Rig& rig) {
  (void)rig;  // the trace lives in the driver image, which the rig's machine has loaded
  // The buffer is sized for kTraceRecords first because the reader fills it in place; the resize
  // then drops the unused tail, using the count the reader returns.
  std::vector<SERIAL_TRACE_RECORD> records(kTraceRecords);
  records.resize(SerialTraceRead(records.data(), static_cast<ULONG>(records.size())));
  std::ostringstream out;
  // With a one-digit level and values that fit their columns, 39 characters precede the text,
  // which leaves room for the newline and terminator. snprintf cuts a longer line.
  char line[64 + kTraceTextBytes];
  for (const SERIAL_TRACE_RECORD& r : records) {
    // Twelve bytes hold the ten digits of the largest 32-bit number and the terminator; "-" stays
    // for a record tied to no device.
    char device[12] = "-";
    if (r.Device != TraceNoDevice) std::snprintf(device, sizeof device, "%u", r.Device);
    std::snprintf(line, sizeof line, "%14llu %6u %4s L%u 0x%05X  %s\n",
                  static_cast<unsigned long long>(r.Time), r.Sequence, device, r.Level, r.Areas,
                  r.Text);
    out << line;
  }
  return out.str();
}

std::string BusAnalyzerReport(Rig& rig) {
  const usb::TransferLog& log = rig.machine().Component<usb::Bus>().log();
  std::ostringstream out;
  char line[200];
  std::snprintf(line, sizeof line, "%14s %4s %4s %-5s %-26s %10s  %s\n", "time (100 ns)", "dev",
                "ep", "dir", "setup (type req value index len)", "status", "data");
  out << line;
  for (const usb::TransferRecord& r : log.records()) {
    std::string setup = "-";
    // Only records on endpoint 0x00 show their setup fields, for example "80 06 0100 0000 0012";
    // the others keep the dash.
    if (r.endpoint == 0x00) {
      setup = Hex(r.setup.bmRequestType, 2) + " " + Hex(r.setup.bRequest, 2) + " " +
              Hex(r.setup.wValue, 4) + " " + Hex(r.setup.wIndex, 4) + " " + Hex(r.setup.wLength, 4);
    }
    std::snprintf(line, sizeof line, "%14lld %4u 0x%02X %-5s %-26s 0x%08X  ",
                  static_cast<long long>(r.completed), static_cast<unsigned>(r.device), r.endpoint,
                  r.in ? "in" : "out", setup.c_str(), static_cast<unsigned>(r.status));
    // The data is streamed separately, so its length does not count against the fixed line buffer;
    // at most 16 bytes of each transfer are shown.
    out << line << HexBytes(r.data, 16) << (r.by_bus ? "  [bus]" : "") << "\n";
  }
  return out.str();
}

}  // namespace vx::rig
