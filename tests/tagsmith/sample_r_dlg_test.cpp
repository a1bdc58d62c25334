// Tagsmith's dialog logic on a machine with the driver and adapters: the port scan, the data
// exchange with the port list, "WRITE" and "Reset" with their message boxes, and what reaches
// the chip's configuration memory.
#include "tagsmith/sample_r_dlg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/profiles.h"
#include "kernel/object_namespace.h"
#include "rig/rig.h"
#include "vx4810dll/vx4810dll.h"
#include "win32/process.h"
#include "win32/windows.h"

namespace vx::tagsmith {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kWriteOk = "VX4810_Write_EEPROM OK\n Please Replug device";
const std::string kResetOk = "VX4810_Reset_EEPROM OK\n Please Replug device";

// The descriptor image the library writes at 0x60 of a chip whose factory image is at 0x00:
// signature, vendor ID, product ID, the fixed words and byte.
Bytes ImageHeader(uint16_t vid, uint16_t pid) {
  return {0x2A,
          0x5E,
          static_cast<uint8_t>(vid),
          static_cast<uint8_t>(vid >> 8),
          static_cast<uint8_t>(pid),
          static_cast<uint8_t>(pid >> 8),
          0x00,
          0x04,
          0x01,
          0x00,
          0x60,
          0x69,
          0x69};
}

class TagsmithDialog : public ::testing::Test {
 protected:
  machine::Machine& m() { return rig_.machine(); }

  size_t PlugFactoryFresh() {
    rig::AdapterSpec spec;
    spec.profile = hardware::profiles::QR();
    return rig_.Plug(spec);
  }

  // Runs `step` on the application's thread, a context of the machine, as the window does.
  template <class Step>
  void OnAppThread(Step step) {
    m().Join(m().Spawn("tagsmith", step));
  }
  void Click(void (CSample_RDlg::*handler)()) {
    OnAppThread([&] { (dlg_.*handler)(); });
  }

  Bytes Memory(size_t adapter, size_t address, size_t count) {
    auto bytes = rig_.chip(adapter).eeprom().bytes();
    return Bytes(bytes.begin() + address, bytes.begin() + address + count);
  }

  // The boxes shown so far, as "caption|type|text".
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const win32::MessageBoxRecord& box : win32::MessageBoxesShown()) {
      out.push_back(box.caption + "|" + std::to_string(box.type) + "|" + box.text);
    }
    return out;
  }

  size_t OpenHandles() { return win32::OpenHandleCount(); }

  rig::Rig rig_;
  CSample_RDlg dlg_;
};

const std::string kErrorBox = "ERROR|" + std::to_string(MB_OK | MB_ICONERROR) + "|";
const std::string kOkBox = "OK|" + std::to_string(MB_OK) + "|";

TEST_F(TagsmithDialog, StartsWithTheWriteIdentity) {
  EXPECT_EQ(dlg_.vendor_id_text(), "3A71");
  EXPECT_EQ(dlg_.product_id_text(), "0C17");
  EXPECT_EQ(dlg_.product_text(), "");
  EXPECT_EQ(dlg_.serial_text(), "11111111");
  EXPECT_EQ(dlg_.port_text(), "");
}

TEST_F(TagsmithDialog, WithNoAdapterListsOnlyNoActivePortsFound) {
  Click(&CSample_RDlg::OnInitDialog);
  EXPECT_EQ(dlg_.port_list().entries, std::vector<std::string>{"No Active Ports Found"});
  // No port was found, so the port text stays empty and selects nothing.
  EXPECT_EQ(dlg_.port_list().selection, -1);
  EXPECT_EQ(dlg_.port_text(), "");
  Click(&CSample_RDlg::OnDropdownPortList);
  EXPECT_EQ(dlg_.port_list().entries, std::vector<std::string>{"No Active Ports Found"});
}

TEST_F(TagsmithDialog, ListsTwoAdaptersAndPreselectsTheHigherNumber) {
  PlugFactoryFresh();
  size_t second = PlugFactoryFresh();
  Click(&CSample_RDlg::OnInitDialog);
  EXPECT_EQ(dlg_.port_list().entries, (std::vector<std::string>{"COM3", "COM4"}));
  EXPECT_EQ(dlg_.port_list().selection, 1);
  EXPECT_EQ(dlg_.port_text(), "COM4");

  // Every drop-down scans again: the unplugged adapter's port is gone. Emptying the list drops
  // the selection; the port text follows the last port found.
  rig_.Unplug(second);
  Click(&CSample_RDlg::OnDropdownPortList);
  EXPECT_EQ(dlg_.port_list().entries, std::vector<std::string>{"COM3"});
  EXPECT_EQ(dlg_.port_list().selection, -1);
  EXPECT_EQ(dlg_.port_text(), "COM3");
}

TEST_F(TagsmithDialog, ListsOnlyComNamesWhoseTargetHasTheDriversStemAfterItsStart) {
  auto& names = m().Component<kernel::ObjectNamespace>();
  struct Link {
    const char16_t* name;
    const char16_t* target;
  };
  const Link links[] = {
      {u"\\GLOBAL??\\COM1", u"\\Device\\VornelixSerial9"},    // the first name asked about
      {u"\\GLOBAL??\\COM7", u"VornelixSerial7"},              // the stem at position 0
      {u"\\GLOBAL??\\COM8", u"\\Device\\Serial0"},            // another driver's port
      {u"\\GLOBAL??\\COM9", u"XVornelixSerial"},              // the stem after one character
      {u"\\GLOBAL??\\COM254", u"\\Device\\VornelixSerial8"},  // the last name asked about
      {u"\\GLOBAL??\\COM255", u"\\Device\\VornelixSerial7"},  // beyond the scan
      {u"\\GLOBAL??\\LPT1", u"\\Device\\VornelixSerial6"},    // not a COM name
  };
  for (const Link& link : links) {
    ASSERT_EQ(names.CreateSymbolicLink(link.name, link.target), STATUS_SUCCESS);
  }
  Click(&CSample_RDlg::OnInitDialog);
  EXPECT_EQ(dlg_.port_list().entries, (std::vector<std::string>{"COM1", "COM9", "COM254"}));
  EXPECT_EQ(dlg_.port_text(), "COM254");
  EXPECT_EQ(dlg_.port_list().selection, 2);
}

TEST_F(TagsmithDialog, WriteTwiceOnAHealthyAdapterWritesTwiceAndClosesThePortEachTime) {
  size_t adapter = PlugFactoryFresh();
  Click(&CSample_RDlg::OnInitDialog);
  Click(&CSample_RDlg::OnWriteClicked);
  EXPECT_EQ(Memory(adapter, 0x60, 13), ImageHeader(0x3A71, 0x0C17));
  Bytes product(62, 0x00);
  product[0] = 0x3E;
  product[1] = 0x03;
  EXPECT_EQ(Memory(adapter, 0x6D, 62), product);
  EXPECT_EQ(Memory(adapter, 0xAB, 20), (Bytes{0x12, 0x03, '1', 0, '1', 0, '1', 0, '1', 0,
                                              '1',  0,    '1', 0, '1', 0, '1', 0, 0,   0}));
  EXPECT_EQ(Memory(adapter, 0x5F, 1), Bytes{0x43});
  EXPECT_EQ(OpenHandles(), 0u);

  // Wipe the identity so that the second press shows in the memory again.
  auto bytes = rig_.chip(adapter).eeprom().bytes();
  std::fill(bytes.begin() + 0x62, bytes.begin() + 0x66, 0x00);
  Click(&CSample_RDlg::OnWriteClicked);
  EXPECT_EQ(Memory(adapter, 0x60, 13), ImageHeader(0x3A71, 0x0C17));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kOkBox + kWriteOk, kOkBox + kWriteOk}));
  EXPECT_EQ(OpenHandles(), 0u);
  EXPECT_EQ(dlg_.vendor_id_text(), "3A71");
  EXPECT_EQ(dlg_.product_id_text(), "0C17");
}

TEST_F(TagsmithDialog, ResetWritesTheFactoryIdentityAndTheReplugShowsIt) {
  size_t adapter = PlugFactoryFresh();
  Click(&CSample_RDlg::OnInitDialog);
  Click(&CSample_RDlg::OnWriteClicked);
  rig_.Unplug(adapter);
  rig_.Replug(adapter);
  EXPECT_TRUE(rig_.View(adapter).product_identity);

  Click(&CSample_RDlg::OnDropdownPortList);
  OnAppThread([&] { dlg_.port_list().selection = 0; });
  Click(&CSample_RDlg::OnResetClicked);
  EXPECT_EQ(Memory(adapter, 0x60, 13), ImageHeader(0x5E2A, 0x4810));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kOkBox + kWriteOk, kOkBox + kResetOk}));
  EXPECT_EQ(dlg_.vendor_id_text(), "5E2A");
  EXPECT_EQ(dlg_.product_id_text(), "4810");
  rig_.Unplug(adapter);
  rig_.Replug(adapter);
  rig::AdapterView view = rig_.View(adapter);
  EXPECT_EQ(view.vendor_id, 0x5E2A);
  EXPECT_EQ(view.product_id, 0x4810);
}

TEST_F(TagsmithDialog, WritesToThePortTheUserSelected) {
  size_t first = PlugFactoryFresh();
  size_t second = PlugFactoryFresh();
  Click(&CSample_RDlg::OnInitDialog);
  const Bytes untouched = Memory(second, 0x60, 13);
  dlg_.port_list().selection = 0;  // COM3, chosen in the window
  Click(&CSample_RDlg::OnWriteClicked);
  EXPECT_EQ(dlg_.port_text(), "COM3");
  EXPECT_EQ(Memory(first, 0x62, 4), (Bytes{0x71, 0x3A, 0x17, 0x0C}));
  EXPECT_EQ(Memory(second, 0x60, 13), untouched);
}

TEST_F(TagsmithDialog, AFailedOpenShowsTheLibrarysCode) {
  struct Case {
    const char* what;
    bool library_port_open;  // the process already holds a port through the library
    const char* box;
  };
  const Case cases[] = {
      {"no adapter: no port chosen", false, "Open EEPROM Failed! - 1"},
      {"the library's port already open", true, "Open EEPROM Failed! - 2"},
  };
  size_t shown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Click(&CSample_RDlg::OnInitDialog);
    if (c.library_port_open) {
      PlugFactoryFresh();
      Click(&CSample_RDlg::OnInitDialog);
      OnAppThread([] { ASSERT_EQ(VX4810_OpenEEPROM("COM3"), 0); });
    }
    Click(&CSample_RDlg::OnWriteClicked);
    std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), shown + 1);
    EXPECT_EQ(boxes.back(), kErrorBox + c.box);
    shown = boxes.size();
    // Nothing was written, and the dialog kept its identity texts.
    EXPECT_EQ(dlg_.vendor_id_text(), "3A71");
    if (c.library_port_open) {
      EXPECT_EQ(Memory(0, 0x60, 2), (Bytes{0xFF, 0xFF}));  // as it left the factory
      OnAppThread([] { VX4810_CloseEEPROM(); });
    }
  }
}

TEST_F(TagsmithDialog, AFailedWriteShowsTheLibrarysCodeAndARetryOpensThePortAgain) {
  size_t adapter = PlugFactoryFresh();
  Click(&CSample_RDlg::OnInitDialog);
  // A blank image: the library refuses to write over it.
  auto bytes = rig_.chip(adapter).eeprom().bytes();
  Bytes factory(bytes.begin(), bytes.begin() + 2);
  std::fill(bytes.begin(), bytes.begin() + 2, 0x00);
  Click(&CSample_RDlg::OnWriteClicked);
  EXPECT_EQ(OpenHandles(), 0u);
  // A memory whose write cycle never ends: the layout probe's read fails.
  std::copy(factory.begin(), factory.end(), bytes.begin());
  const Bytes bank = Memory(adapter, 0x60, 13);
  rig_.chip(adapter).eeprom().stuck_busy = true;
  Click(&CSample_RDlg::OnWriteClicked);
  EXPECT_EQ(OpenHandles(), 0u);
  EXPECT_EQ(Memory(adapter, 0x60, 13), bank);
  // The memory mended, the next press opens the port again and writes.
  rig_.chip(adapter).eeprom().stuck_busy = false;
  Click(&CSample_RDlg::OnWriteClicked);
  EXPECT_EQ(Memory(adapter, 0x60, 13), ImageHeader(0x3A71, 0x0C17));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kErrorBox + "VX4810_Write_EEPROM Failed! - 15",
                                               kErrorBox + "VX4810_Write_EEPROM Failed! - 14",
                                               kOkBox + kWriteOk}));
  EXPECT_EQ(OpenHandles(), 0u);
}

TEST(TagsmithSystemCommand, OnlyTheAboutCommandWithItsLowBitsMaskedShowsTheAboutBox) {
  struct Case {
    unsigned command;
    bool about;
  };
  const Case cases[] = {{0x0010, true},  {0x0011, true},  {0x001F, true},
                        {0x0020, false}, {0x0000, false}, {0xF060, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(CSample_RDlg::IsAboutCommand(c.command), c.about) << std::hex << c.command;
  }
}

}  // namespace
}  // namespace vx::tagsmith
