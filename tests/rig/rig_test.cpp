// The rig: what vxhost shows of plugged adapters.
#include "rig/rig.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "kernel/registry_hive.h"

namespace vx::rig {
namespace {

// Plug with its default settling returns only once the adapter has come up, so the view can be
// read straight away with no RunFor in between.
TEST(Rig, DefaultAdapterComesUpAsAComPortWithItsChipType) {
  Rig rig;
  AdapterSpec spec;
  spec.profile = *ProfileByName("qr");
  size_t i = rig.Plug(spec);
  AdapterView v = rig.View(i);
  EXPECT_TRUE(v.present);
  EXPECT_EQ(v.node_state, "started");
  EXPECT_EQ(v.port_name, "COM3");
  EXPECT_EQ(v.device_name, "\\Device\\VornelixSerial0");
  EXPECT_EQ(v.link_target, "\\Device\\VornelixSerial0");
  // An assertion rather than an expectation, because the next two lines dereference the optional
  // and must not run when it is empty.
  ASSERT_TRUE(v.chip_type.has_value());
  EXPECT_EQ(*v.chip_type, 4);
  EXPECT_EQ(ChipTypeName(*v.chip_type), "DRIVER_TYPE_VX4810QR");
  EXPECT_FALSE(v.product_identity);
  EXPECT_FALSE(v.refused);
  EXPECT_EQ(v.vendor_id, 0x5E2A);
  std::string text = DescribeAdapter(v);
  EXPECT_NE(text.find("COM3, link \\DosDevices\\COM3 -> \\Device\\VornelixSerial0"),
            std::string::npos);
  // In the registry the device name is the value's name and the port name its data, the reverse of
  // the link, which leads from the port to the device.
  EXPECT_NE(RegistryReport(rig).find("\"\\Device\\VornelixSerial0\" REG_SZ \"COM3\""),
            std::string::npos);
  EXPECT_NE(BusAnalyzerReport(rig).find("[bus]"), std::string::npos);
  // The driver's trace names each vendor request by its label, with device 0, detail level and
  // the vendor area.
  EXPECT_NE(DriverTraceReport(rig).find(
                "    0 L5 0x40000  SetVornelixChip: 40 01 0606 00A5 0 -> 0x00000000\n"),
            std::string::npos);
}

TEST(Rig, StampedProductIdentityShowsAfterPlugAndUnplugLeavesNoDevice) {
  Rig rig;
  size_t i = rig.Plug(ProductAdapter());
  AdapterView v = rig.View(i);
  EXPECT_EQ(v.vendor_id, 0x3A71);
  EXPECT_EQ(v.product_id, 0x0C17);
  EXPECT_TRUE(v.product_identity);
  EXPECT_EQ(v.node_state, "started");

  // The index outlives the unplug: View(i) still answers, with present false and the device name
  // gone.
  rig.Unplug(i);
  v = rig.View(i);
  EXPECT_FALSE(v.present);
  EXPECT_EQ(v.device_name, "");
}

// With Settling::kNone the calls leave the clock where it was, so the caller has to run the
// machine before the change shows in the view.
TEST(Rig, PlugWithoutSettlingReturnsAtOnceAndTheAdapterComesUpAsTheMachineRuns) {
  Rig rig;
  AdapterSpec spec;
  spec.profile = *ProfileByName("qr");
  machine::Machine& m = rig.machine();
  const machine::Ticks start = m.Now();
  size_t i = rig.Plug(spec, Rig::Settling::kNone);
  EXPECT_EQ(m.Now(), start);
  // No machine time has passed since the plug, so the node has no state yet; "started" appears
  // only after the run below.
  EXPECT_EQ(rig.View(i).node_state, "");
  m.RunFor(500 * machine::kTicksPerMillisecond);
  AdapterView v = rig.View(i);
  EXPECT_TRUE(v.present);
  EXPECT_EQ(v.node_state, "started");
  EXPECT_EQ(v.link_target, "\\Device\\VornelixSerial0");

  const machine::Ticks before_unplug = m.Now();
  rig.Unplug(i, Rig::Settling::kNone);
  EXPECT_EQ(m.Now(), before_unplug);
  m.RunFor(500 * machine::kTicksPerMillisecond);
  EXPECT_FALSE(rig.View(i).present);
  EXPECT_EQ(rig.View(i).link_target, "");
  rig.Replug(i, Rig::Settling::kNone);
  m.RunFor(500 * machine::kTicksPerMillisecond);
  v = rig.View(i);
  EXPECT_EQ(v.node_state, "started");
  // The port name stays COM3 over the re-plug while the device name's number goes from 0 to 1, so
  // the two must not be taken as tied to each other.
  EXPECT_EQ(v.port_name, "COM3");
  EXPECT_EQ(v.link_target, "\\Device\\VornelixSerial1");  // a new device object
}

TEST(Rig, CounterfeitThatFailsTheEchoTestIsShownRefused) {
  Rig rig;
  AdapterSpec spec;
  spec.profile = *ProfileByName("counterfeit-no-echo");
  AdapterView v = rig.View(rig.Plug(spec));
  // A refusal does not keep the node from starting: node_state reads "started" and refused is true
  // at the same time, so callers have to check both.
  EXPECT_EQ(v.node_state, "started");
  EXPECT_TRUE(v.refused);
  EXPECT_NE(DescribeAdapter(v).find("refused"), std::string::npos);
}

// The port name, friendly name and device name come from the registry, the link from
// QueryDosDevice: what the registry says is what the view shows.
TEST(Rig, ViewShowsTheRegistrysNamesAndARefusalMessageInTheFriendlyName) {
  Rig rig;
  AdapterSpec spec;
  spec.profile = *ProfileByName("qr");
  const size_t i = rig.Plug(spec);
  AdapterView v = rig.View(i);
  EXPECT_EQ(v.friendly_name, "Vornelix USB-to-Serial Comm Port (COM3)");
  EXPECT_EQ(v.refusal_message, "");
  EXPECT_NE(
      DescribeAdapter(v).find("  friendly name:    Vornelix USB-to-Serial Comm Port (COM3)\n"),
      std::string::npos);

  // The test now edits the machine's registry directly. Each later View call reflects the edit
  // without a re-plug, which shows that the names are read anew and not remembered from the plug.
  kernel::Registry& registry = rig.machine().Component<kernel::Registry>();
  const std::string key =
      "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + v.instance_path;
  const std::string refusal = "THIS IS NOT VORNELIX VX4810. PLEASE CONTACT YOUR SUPPLIER.";
  registry.SetString(key, "FriendlyName", refusal);
  v = rig.View(i);
  EXPECT_EQ(v.refusal_message, refusal);
  EXPECT_NE(DescribeAdapter(v).find(refusal + " (the driver's refusal message)\n"),
            std::string::npos);

  // Without its SERIALCOMM entry the port has no device name, though its link still leads there.
  const std::string serial_comm = "\\Registry\\Machine\\Hardware\\DeviceMap\\SERIALCOMM";
  // Asserted, since the empty device name checked next would prove nothing about this entry if
  // there had been none to delete.
  ASSERT_TRUE(registry.DeleteValue(serial_comm, "\\Device\\VornelixSerial0"));
  v = rig.View(i);
  EXPECT_EQ(v.device_name, "");
  EXPECT_EQ(v.link_target, "\\Device\\VornelixSerial0");
  // A PortName with no link shows no link and no device name.
  registry.SetString(key + "\\Device Parameters", "PortName", "COM9");
  v = rig.View(i);
  EXPECT_EQ(v.port_name, "COM9");
  EXPECT_EQ(v.link_target, "");
}

// Only the full message counts. The first case is a refusal, but its opening sentence alone, "THIS
// IS NOT VORNELIX VX4810.", is not, and neither is an ordinary friendly name or an empty one.
TEST(Rig, RefusalMessagesAreKnownInEachLanguage) {
  const struct {
    const char* name;
    bool refusal;
  } cases[] = {
      {"THIS IS NOT VORNELIX VX4810. PLEASE CONTACT YOUR SUPPLIER.", true},
      {"非沃聂原裝VX4810，請聯繫您的購買廠商", true},
      {"非沃聂原装的VX4810，请联系您的供货商", true},
      {"VX4810QN PHASED OUT SINCE 2012. PLEASE CONTACT YOUR SUPPLIER.", true},
      {"VX4810QN自2012已停產，請聯繫您的購買廠商", true},
      {"VX4810QN自2012已停产，请联系供货商", true},
      {"THIS IS NOT VORNELIX VX4810.", false},
      {"Vornelix USB-to-Serial Comm Port (COM3)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRefusalMessage(c.name), c.refusal) << c.name;
}

// The rate the chip runs at can differ from the one asked for: 250000 goes out as a divisor code
// and comes back as 256000. The checks therefore read effective_rate, and of dw_dte_rate only the
// top bit.
TEST(Rig, SetLineSendsTheRateAndFormatAndShowsWhatTheChipDecoded) {
  Rig rig;
  AdapterSpec spec;
  spec.profile = *ProfileByName("qr");
  size_t i = rig.Plug(spec);
  LineSetting line;
  ASSERT_TRUE(ParseLineSetting("250000,7E2", line));
  LineOutcome outcome = rig.SetLine(i, line);
  EXPECT_EQ(outcome.status, STATUS_SUCCESS);
  ASSERT_TRUE(outcome.received.has_value());
  EXPECT_EQ(outcome.received->dw_dte_rate & 0x80000000u, 0x80000000u);  // a divisor code
  EXPECT_EQ(outcome.received->effective_rate, 256000u);
  EXPECT_EQ(outcome.received->data_bits, 7);
  EXPECT_EQ(outcome.received->parity_type, 2);  // even
  EXPECT_EQ(outcome.received->char_format, 2);  // two stop bits
  EXPECT_NE(DescribeLineOutcome(line, outcome).find("its UART runs at 256000 baud"),
            std::string::npos);

  // SetLine on an unplugged adapter reports a status and does not throw.
  rig.Unplug(i);
  EXPECT_EQ(rig.SetLine(i, line).status, STATUS_NO_SUCH_DEVICE);
}

TEST(Rig, SetLineOfARateOutOfRangeIsRefusedAndSendsNothing) {
  Rig rig;
  AdapterSpec spec;
  spec.profile = *ProfileByName("qr");
  size_t i = rig.Plug(spec);
  for (const char* text : {"74,8N1", "12000001,8N1"}) {
    LineSetting line;
    // The parser accepts both rates, so the refusal below comes from SetLine; the range is not a
    // rule of the text form.
    ASSERT_TRUE(ParseLineSetting(text, line)) << text;
    LineOutcome outcome = rig.SetLine(i, line);
    EXPECT_EQ(outcome.status, STATUS_INVALID_PARAMETER) << text;
    EXPECT_FALSE(outcome.received.has_value()) << text;
    EXPECT_NE(DescribeLineOutcome(line, outcome).find("the chip received no line coding"),
              std::string::npos)
        << text;
  }
  LineSetting line;
  // 75 is the lowest rate accepted, one above the refused 74. It also shows that the adapter still
  // takes settings after two refusals.
  ASSERT_TRUE(ParseLineSetting("75,8N1", line));
  EXPECT_EQ(rig.SetLine(i, line).status, STATUS_SUCCESS);
}

TEST(Rig, LineSettingsParseOrAreRefused) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t baud;
    uint8_t bits;
    char parity;
    // Stop bits are counted in halves so that 1.5 fits an integer: 1 is 2, 1.5 is 3 and 2 is 4.
    uint8_t stop_half_bits;
    // The value in the 8250 line control layout: data bits less 5, plus 0x04 for more than one
    // stop bit, plus the parity bits. 5O1.5 gives 0 + 0x04 + 0x08 = 0x0C, and 6S2 gives 1 + 0x04 +
    // 0x38 = 0x3D.
    uint8_t line_control;
  } cases[] = {
      {"9600", true, 9600, 8, 'N', 2, 0x03},
      {"115200,8N1", true, 115200, 8, 'N', 2, 0x03},
      {"300,5O1.5", true, 300, 5, 'O', 3, 0x0C},
      {"1200,6S2", true, 1200, 6, 'S', 4, 0x3D},
      {"", false},
      {"0", false},
      {"9600,9N1", false},
      {"9600,8X1", false},
      {"9600,8N3", false},
      {"96x0", false},
      {"9600,", false},
      {"99999999999", false},
  };
  for (const Case& c : cases) {
    LineSetting line;
    EXPECT_EQ(ParseLineSetting(c.text, line), c.ok) << c.text;
    // Refused rows leave their other fields zero, so there is nothing to compare.
    if (!c.ok) continue;
    EXPECT_EQ(line.baud, c.baud) << c.text;
    EXPECT_EQ(line.data_bits, c.bits) << c.text;
    EXPECT_EQ(line.parity, c.parity) << c.text;
    EXPECT_EQ(line.stop_half_bits, c.stop_half_bits) << c.text;
    EXPECT_EQ(EncodeLineControl(line), c.line_control) << c.text;
  }
}

// Two adapters on a null-modem cable: characters and modem lines cross over, either CTS can be
// held low, and the cable stays on the lines across an unplug and re-plug.
TEST(Rig, NullModemJoinCrossesDataAndModemLinesAndOutlivesAReplug) {
  Rig rig;
  AdapterSpec spec;
  spec.profile = *ProfileByName("qr");
  // Leaves the line free for the cable; the default loopback plug would make JoinNullModem throw.
  spec.peer = LinePeer::kNone;
  const size_t a = rig.Plug(spec);
  const size_t b = rig.Plug(spec);
  hardware::line::NullModemCable& cable = rig.JoinNullModem(a, b);
  // These references are used again after b is unplugged and re-plugged, so the rig has to keep
  // the same chip object throughout.
  hardware::Uart& ua = rig.chip(a).uart();
  hardware::Uart& ub = rig.chip(b).uart();
  for (hardware::Uart* u : {&ua, &ub}) u->SetFormat({115200});
  ASSERT_TRUE(ua.Write(std::vector<uint8_t>{'a', 'b'}));
  ASSERT_TRUE(ub.Write(std::vector<uint8_t>{'B'}));
  // Ample time: even at twelve bits a character, two characters at 115200 baud take about 0.21 ms.
  rig.machine().RunFor(machine::Milliseconds(1));
  EXPECT_EQ(rig.chip(b).log().LineBytes(hardware::LineDirection::kReceive),
            (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ(rig.chip(a).log().LineBytes(hardware::LineDirection::kReceive),
            (std::vector<uint8_t>{'B'}));

  // RTS crosses to the other side's CTS, and DTR to both its DSR and DCD. With only DTR up on a, b
  // sees DSR and DCD but no CTS.
  ua.SetControlLines(/*dtr=*/true, /*rts=*/false);
  ub.SetControlLines(/*dtr=*/false, /*rts=*/true);
  EXPECT_EQ(ub.inputs(), (hardware::ModemInputs{.cts = false, .dsr = true, .dcd = true}));
  EXPECT_EQ(ua.inputs(), (hardware::ModemInputs{.cts = true, .dsr = false, .dcd = false}));
  cable.HoldCtsLow(hardware::line::NullModemCable::Side::kA, true);
  EXPECT_FALSE(ua.inputs().cts);
  // Released before the unplug, so that the low CTS seen next can only come from b.
  cable.HoldCtsLow(hardware::line::NullModemCable::Side::kA, false);

  rig.Unplug(b);
  EXPECT_FALSE(ua.inputs().cts) << "an unplugged chip drops its RTS";
  rig.Replug(b);
  // Raised again because the unplug dropped RTS. All three inputs of a follow without a second
  // JoinNullModem.
  ub.SetControlLines(/*dtr=*/true, /*rts=*/true);
  EXPECT_EQ(ua.inputs(), (hardware::ModemInputs{.cts = true, .dsr = true, .dcd = true}));
}

TEST(Rig, NullModemJoinRefusesTakenLinesAndBadIndexes) {
  Rig rig;
  AdapterSpec spec;
  spec.profile = *ProfileByName("qr");
  const size_t looped = rig.Plug(spec);  // a loopback plug by default
  spec.peer = LinePeer::kNone;
  const size_t a = rig.Plug(spec);
  const size_t b = rig.Plug(spec);
  const size_t c = rig.Plug(spec);
  EXPECT_THROW(rig.JoinNullModem(a, looped), std::invalid_argument);
  EXPECT_THROW(rig.JoinNullModem(a, a), std::invalid_argument);
  EXPECT_THROW(rig.JoinNullModem(a, 9), std::invalid_argument);
  // The refused joins above must leave a free, or this one would throw and fail the test.
  rig.JoinNullModem(a, b);
  // Here c is free, so the refusal is due to b, which is taken although it was the second argument
  // of its join.
  EXPECT_THROW(rig.JoinNullModem(c, b), std::invalid_argument);
}

TEST(Rig, ProfileNamesResolveAndUnknownNamesDoNot) {
  for (const std::string& name : ProfileNames()) EXPECT_TRUE(ProfileByName(name)) << name;
  // A chip type number also works as a name, but only for a known type: "7" resolves and "99" does
  // not.
  EXPECT_EQ(ProfileByName("7")->chip_type, 7);
  EXPECT_FALSE(ProfileByName("no-such-chip"));
  EXPECT_FALSE(ProfileByName(""));
  EXPECT_FALSE(ProfileByName("99"));
}

}  // namespace
}  // namespace vx::rig
