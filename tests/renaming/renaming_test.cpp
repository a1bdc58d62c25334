// Identity strings and port renaming through the registry, the object namespace, the chip model
// and the Win32 surface: the start-up renaming order, the product-name friendly name, VXSN, the
// renaming requests, and the ComDB bit move.
#include "renaming_bench.h"

namespace vx::driver::test {
namespace {

// A chip asking for COM12 is renamed from the installer's COM3: PortName, FriendlyName and the
// ComDB bits move (bit 2 of byte 0 cleared, bit 3 of byte 1 set, the value written back with the
// three bytes it had), and the port comes back once, as COM12.
TEST(Renaming, StoredComNumberMovesPortNameFriendlyNameAndComDbBit) {
  DriverBench bench;
  bench.registry().SetBinary(kArbiter, "ComDB", {0x01, 0x00, 0x80});  // COM1 and COM24 taken
  PlugWish(bench, {.com = 12});
  bench.Settle();
  const std::u16string serial = u"VX000001";
  EXPECT_EQ(bench.registry().GetString(ParametersKey(serial), "PortName"), "COM12");
  EXPECT_EQ(bench.registry().GetString(InstanceKey(serial), "FriendlyName"),
            std::string(kDefaultName) + " (COM12)");
  EXPECT_EQ(bench.registry().GetBinary(kArbiter, "ComDB"),
            (std::vector<uint8_t>{0x01, 0x08, 0x80}));
  EXPECT_EQ(bench.Resolve(u"\\DosDevices\\COM12"), u"\\Device\\VornelixSerial1");
  EXPECT_EQ(bench.Resolve(u"\\DosDevices\\COM3"), u"");
  // One cycle: the first device object went, the second stays.
  EXPECT_EQ(SerialDeviceCount, 2u);
  EXPECT_EQ(bench.registry().GetDword(ParametersKey(serial), "VXRenameCycles"), 0u);
}

// A target equal to the current number, or one another SERIALCOMM value names, changes nothing
// and cycles nothing.
TEST(Renaming, TakenOrCurrentTargetChangesNothing) {
  struct Case {
    const char* what;
    uint8_t com;
    const char* other_value;  // a SERIALCOMM value of another port, seeded first
  };
  for (const Case& c : {Case{"current", 3, nullptr}, Case{"named", 12, "COM12"},
                        Case{"named in lower case", 12, "com12"}}) {
    SCOPED_TRACE(c.what);
    DriverBench bench;
    if (c.other_value != nullptr) {
      bench.registry().SetString(kDeviceMap, "\\Device\\Other0", c.other_value);
    }
    PlugWish(bench, {.com = c.com});
    bench.Settle();
    const std::u16string serial = u"VX000001";
    EXPECT_EQ(bench.registry().GetString(ParametersKey(serial), "PortName"), "COM3");
    EXPECT_EQ(bench.registry().GetString(InstanceKey(serial), "FriendlyName"),
              std::string(kDefaultName) + " (COM3)");
    EXPECT_EQ(ComDbNumbers(bench.registry()), (std::vector<uint32_t>{3}));
    EXPECT_EQ(SerialDeviceCount, 1u);
  }
}

// A target held by a link of another port that SERIALCOMM does not list is taken too (renaming
// to it would fail the link at the next start).
TEST(Renaming, TargetHeldByALinkIsTaken) {
  DriverBench bench;
  ASSERT_EQ(bench.names().CreateSymbolicLink(u"\\GLOBAL??\\COM12", u"\\Device\\Elsewhere"),
            STATUS_SUCCESS);
  PlugWish(bench, {.com = 12});
  bench.Settle();
  EXPECT_EQ(bench.registry().GetString(ParametersKey(u"VX000001"), "PortName"), "COM3");
  EXPECT_EQ(SerialDeviceCount, 1u);
}

// COM0 is never a port name: a stored number 0 renames nothing and touches no bit.
TEST(Renaming, StoredComNumberZeroIsIgnored) {
  DriverBench bench;
  ChipWish wish;
  hardware::ChipProfile profile = wish.profile;
  bench.Plug(profile, [](hardware::Chip& chip) {
    auto m = chip.eeprom().bytes();
    m[0xDE] = 0xAA;
    m[0xDF] = 0;
  });
  bench.Settle();
  EXPECT_EQ(bench.registry().GetString(ParametersKey(u"VX000001"), "PortName"), "COM3");
  EXPECT_EQ(ComDbNumbers(bench.registry()), (std::vector<uint32_t>{3}));
  EXPECT_EQ(SerialDeviceCount, 1u);
}

// VXSN holds the chip's serial number when it has two characters or more.
TEST(Renaming, SerialNumberIsStoredFromTwoCharacters) {
  for (const std::u16string serial : {u"A", u"AB", u"VX000001"}) {
    DriverBench bench;
    PlugWish(bench, {.serial = serial});
    bench.Settle();
    const std::optional<std::string> vxsn =
        bench.registry().GetString(ParametersKey(serial), "VXSN");
    if (serial.size() < 2) {
      EXPECT_FALSE(vxsn.has_value());
    } else {
      EXPECT_EQ(vxsn, std::string(serial.begin(), serial.end()));
    }
  }
}

// Option byte 0xCF = 0xAA shows the product string with the port name while the device is
// present, on chip type 4 only; the installed name comes back at release.
TEST(Renaming, ProductNameFriendlyNameOnTypeFourOnly) {
  struct Case {
    hardware::ChipProfile profile;
    bool honoured;
  };
  for (const Case& c : {Case{hardware::profiles::QR(), true}, Case{hardware::profiles::ZK(), false},
                        Case{hardware::profiles::R450(), false}}) {
    SCOPED_TRACE(c.profile.name);
    DriverBench bench;
    PlugWish(bench, {.profile = c.profile, .product_name = true});
    bench.Settle();
    const std::string installed = std::string(kDefaultName) + " (COM3)";
    const std::string product =
        std::string(c.profile.identity.product.begin(), c.profile.identity.product.end()) +
        " (COM3)";
    const std::string key = InstanceKey(u"VX000001");
    EXPECT_EQ(bench.registry().GetString(key, "FriendlyName"), c.honoured ? product : installed);
    bench.Unplug(0);
    EXPECT_EQ(bench.registry().GetString(key, "FriendlyName"), installed);
  }
}

// The close of a port whose friendly name was rewritten cycles the port once; it comes back with
// the product name again.
TEST(Renaming, CloseCyclesThePortOfARewrittenName) {
  DriverBench bench;
  PlugWish(bench, {.product_name = true});
  bench.Settle();
  ASSERT_EQ(SerialDeviceCount, 1u);
  HANDLE port = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(CloseHandle(port));
  bench.Settle();
  EXPECT_EQ(SerialDeviceCount, 2u);
  EXPECT_EQ(bench.registry().GetString(InstanceKey(u"VX000001"), "FriendlyName"),
            "USB-Serial Controller D (COM3)");
}

// The renaming requests: mode 0 writes the default name, mode 1 the NDN nickname, each with the
// port name; without NDN, mode 1 writes nothing. Both requests succeed and cycle nothing.
TEST(Renaming, NicknameAndDefaultNameRequests) {
  DriverBench bench;
  PlugWish(bench, {});
  bench.Settle();
  kernel::Registry& hive = bench.registry();
  const std::string key = InstanceKey(u"VX000001");
  hive.SetString(key, "FriendlyName", "Installed");

  EXPECT_TRUE(SendVendorByte("COM3", 0x223A8C, 0));
  EXPECT_EQ(hive.GetString(key, "FriendlyName"), "Installed");

  hive.SetString(ParametersKey(u"VX000001"), "NDN", "Bench scale");
  EXPECT_TRUE(SendVendorByte("COM3", 0x223A8C, 0));
  EXPECT_EQ(hive.GetString(key, "FriendlyName"), "Bench scale (COM3)");

  EXPECT_TRUE(SendVendorByte("COM3", 0x222AEC, 0));
  EXPECT_EQ(hive.GetString(key, "FriendlyName"), std::string(kDefaultName) + " (COM3)");
  bench.Settle();
  EXPECT_EQ(SerialDeviceCount, 1u);
}

// The recycle request cycles the port whatever its buffer holds.
TEST(Renaming, RecycleRequestCyclesThePort) {
  DriverBench bench;
  PlugWish(bench, {});
  bench.Settle();
  EXPECT_TRUE(SendVendorByte("COM3", 0x222AF0, 0x00));
  bench.Settle();
  EXPECT_EQ(SerialDeviceCount, 2u);
  EXPECT_EQ(bench.Resolve(u"\\DosDevices\\COM3"), u"\\Device\\VornelixSerial1");
}

// With SymbolicName gone the name requests find the key through DID_IID, accepted only as
// USB\<device id>\<instance id> with neither part empty; anything else writes nothing.
TEST(Renaming, DidIidIsTheSecondWayToTheKey) {
  struct Case {
    std::string did_iid;
    bool written;
  };
  const std::string own = InstancePath(u"VX000001");
  for (const Case& c : {Case{own, true}, Case{"usb\\VID_5E2A&PID_4810\\VX000001", true},
                        Case{"USB\\VID_5E2A&PID_4810\\", false}, Case{"USB\\\\VX000001", false},
                        Case{"USB\\VID_5E2A&PID_4810\\VX000001\\x", false},
                        Case{"HID\\VID_5E2A&PID_4810\\VX000001", false}, Case{"", false}}) {
    SCOPED_TRACE(c.did_iid);
    DriverBench bench;
    PlugWish(bench, {});
    bench.Settle();
    kernel::Registry& hive = bench.registry();
    const std::string parameters = ParametersKey(u"VX000001");
    hive.DeleteValue(parameters, "SymbolicName");
    hive.SetString(parameters, "DID_IID", c.did_iid);
    hive.SetString(InstanceKey(u"VX000001"), "FriendlyName", "Installed");
    EXPECT_TRUE(SendVendorByte("COM3", 0x222AEC, 0));
    EXPECT_EQ(hive.GetString(InstanceKey(u"VX000001"), "FriendlyName"),
              c.written ? std::string(kDefaultName) + " (COM3)" : "Installed");
  }
}

// A path that leads to another instance's key is never written: the rename of the second adapter,
// whose SymbolicName names the first one's instance, leaves both names, and a path to a key that
// does not exist creates nothing.
TEST(Renaming, NothingIsWrittenIntoAnotherInstanceOrANewKey) {
  DriverBench bench;
  PlugWish(bench, {.serial = u"VX000001"});
  PlugWish(bench, {.serial = u"VX000002"});
  bench.Settle();
  kernel::Registry& hive = bench.registry();
  const std::string first = std::string(kDefaultName) + " (COM3)";
  const std::string second = std::string(kDefaultName) + " (COM4)";
  const std::string parameters = ParametersKey(u"VX000002");
  for (const char* symbolic :
       {"\\??\\USB#VID_5E2A&PID_4810#VX000001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
        "\\??\\USB#VID_5E2A&PID_4810#PHANTOM#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"}) {
    SCOPED_TRACE(symbolic);
    hive.SetString(parameters, "SymbolicName", symbolic);
    hive.SetString(parameters, "NDN", "Nickname");
    EXPECT_TRUE(SendVendorByte("COM4", 0x223A8C, 0));
    EXPECT_EQ(hive.GetString(InstanceKey(u"VX000001"), "FriendlyName"), first);
    EXPECT_EQ(hive.GetString(InstanceKey(u"VX000002"), "FriendlyName"), second);
  }
  EXPECT_FALSE(hive.KeyExists(std::string(kEnum) + "\\USB\\VID_5E2A&PID_4810\\PHANTOM"));
}

// A port-name rewrite that cannot write PortName (its key path is not the device's) moves no
// ComDB bit and cycles nothing: the port keeps its number, and no key is created.
TEST(Renaming, FailedPortNameRewriteMovesNothingAndCyclesNothing) {
  DriverBench bench;
  hardware::Chip& chip = PlugWish(bench, {});
  bench.Settle();
  const std::string parameters = ParametersKey(u"VX000001");
  bench.registry().SetString(parameters, "SymbolicName",
                             "\\??\\USB#VID_5E2A&PID_4810#VX000009#{a5dcbf10-6530-11d2-901f-"
                             "00c04fb951ed}");
  chip.eeprom().bytes()[0xDE] = 0xAA;
  chip.eeprom().bytes()[0xDF] = 12;
  bench.Unplug(0);
  bench.Replug(0);
  bench.Settle();
  EXPECT_EQ(bench.registry().GetString(parameters, "PortName"), "COM3");
  EXPECT_EQ(ComDbNumbers(bench.registry()), (std::vector<uint32_t>{3}));
  EXPECT_EQ(SerialDeviceCount, 2u);  // the plug and the replug, no cycle
  EXPECT_FALSE(
      bench.registry().KeyExists(std::string(kEnum) + "\\USB\\VID_5E2A&PID_4810\\VX000009"));
}

// A port that has cycled for renames twice in a row is renamed no more until a start renames
// nothing.
TEST(Renaming, RenameCyclesAreBounded) {
  DriverBench bench;
  bench.registry().SetDword(ParametersKey(u"VX000001"), "VXRenameCycles", 2);
  PlugWish(bench, {.com = 12});
  bench.Settle();
  EXPECT_EQ(bench.registry().GetString(ParametersKey(u"VX000001"), "PortName"), "COM3");
  EXPECT_EQ(SerialDeviceCount, 1u);
  EXPECT_EQ(bench.registry().GetDword(ParametersKey(u"VX000001"), "VXRenameCycles"), 2u);
}

}  // namespace
}  // namespace vx::driver::test
