// The sibling chips' commands through the chip command layer: the VX519X interface-qualified
// register and encapsulated requests, resets and GPIO, the VX51XX unlock commands and the VX58XX
// encapsulated commands, and which of them take part in the port-recycle accounting.
#include "chip/chip.h"
#include "chip_port.h"
#include "hardware/faults.h"

namespace vx::driver::test {
namespace {

namespace profiles = hardware::profiles;

// The address keeps its bits 0-11; bits 12-15 name the UART interface, whatever the caller put
// there. The _Only_ForAP_Test forms send the address as given.
TEST(Vx519xRegisters, TheInterfaceSelectorReplacesTheTopBits) {
  ChipPort s(profiles::VX519X());
  ASSERT_NE(s.port, nullptr);
  struct Case {
    // Interface number stored in the port before the calls.
    USHORT itf;
    USHORT address;
    // The address expected in wValue once the selector has been put in.
    uint16_t sent;
  };
  // Interfaces 0 to 3 give the top digits C, D, E and F, and 5, which is out of that range, falls
  // back to C as interface 0 does. The last two cases show the caller's top digit is replaced and
  // not merged: 0x3012 on interface 0 must give 0xC012, while OR-ing in 0xC000 would give 0xF012.
  const Case cases[] = {{0, 0x0012, 0xC012}, {1, 0x0012, 0xD012}, {2, 0x0012, 0xE012},
                        {3, 0x0012, 0xF012}, {5, 0x0012, 0xC012}, {0, 0x3012, 0xC012},
                        {2, 0xF012, 0xE012}};
  for (const Case& c : cases) {
    s.port->UART_Interface_wIndex = c.itf;
    // Requests() returns what was sent since the last Mark(), so each case sees just its own four
    // requests.
    s.Mark();
    const USHORT words[2] = {c.address, 0x0034};
    ASSERT_EQ(VX519X_USB_Vendor_Register_Write(s.port, words), STATUS_SUCCESS);
    ASSERT_EQ(VX519X_SendEncap(s.port, words), STATUS_SUCCESS);
    // The read takes its address from the buffer, low byte first, and puts the answer over it.
    // 0x3012 goes in as 0x12, 0x30. This is why the encapsulated read below needs a buffer of its
    // own.
    UCHAR read[2] = {static_cast<UCHAR>(c.address), static_cast<UCHAR>(c.address >> 8)};
    ULONG bytes = 0;
    ASSERT_EQ(VX519X_USB_Vendor_Register_Read(s.port, read, 2, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 2u);
    EXPECT_EQ(read[0], 0x34);
    UCHAR encap[2] = {static_cast<UCHAR>(c.address), static_cast<UCHAR>(c.address >> 8)};
    ASSERT_EQ(VX519X_GetEncap(s.port, encap, 2, &bytes), STATUS_SUCCESS);
    const auto sent = s.Requests();
    ASSERT_EQ(sent.size(), 4u);
    // The plain and the encapsulated forms, writes and reads alike, must carry the same request
    // code and the same selected address.
    for (const auto& r : sent) {
      EXPECT_EQ(r.setup.bRequest, 0x80);
      EXPECT_EQ(r.setup.wValue, c.sent) << c.itf << " " << std::hex << c.address;
    }
    // Request 0 is the register write: its second word, the value, travels in wIndex.
    EXPECT_EQ(sent[0].setup.wIndex, 0x0034);
    EXPECT_EQ(s.chip.Vx519xRegister(c.sent), 0x0034);
  }
  // Interface 2 would turn 0x3012 into 0xE012 in the ordinary forms, so an address that arrives
  // unchanged shows that no selector was applied.
  s.port->UART_Interface_wIndex = 2;
  s.Mark();
  const USHORT words[2] = {0x3012, 0x0056};
  ASSERT_EQ(VX519X_USB_Vendor_Register_Write_Only_ForAP_Test(s.port, words), STATUS_SUCCESS);
  UCHAR read[2] = {0x12, 0x30};
  ULONG bytes = 0;
  ASSERT_EQ(VX519X_USB_Vendor_Register_Read_Only_ForAP_Test(s.port, read, 2, &bytes),
            STATUS_SUCCESS);
  EXPECT_EQ(read[0], 0x56);
  for (const auto& r : s.Requests()) EXPECT_EQ(r.setup.wValue, 0x3012);
  EXPECT_EQ(s.chip.Vx519xRegister(0x3012), 0x0056);
}

TEST(Vx519xCommands, ResetsAndGpio) {
  ChipPort s(profiles::VX519X());
  ASSERT_NE(s.port, nullptr);
  // The two words differ, so the checks below can tell which of them landed in which setup field.
  const USHORT pair[2] = {0x0001, 0x0002};
  ASSERT_EQ(VX519X_USB_FIFO_RESET(s.port, pair), STATUS_SUCCESS);
  ASSERT_EQ(VX519X_USB_DMA_RESET(s.port, pair), STATUS_SUCCESS);
  ASSERT_EQ(VX519X_USB_UART_RESET(s.port, pair), STATUS_SUCCESS);
  ASSERT_EQ(VX519X_USB_COMPLETE_RESET(s.port, pair), STATUS_SUCCESS);
  // A null pair is refused before anything is sent, which is why four requests are counted below
  // and not five.
  EXPECT_EQ(VX519X_USB_DMA_RESET(s.port, nullptr), STATUS_INVALID_PARAMETER);
  const auto sent = s.Requests();
  ASSERT_EQ(sent.size(), 4u);
  const uint8_t requests[] = {0x90, 0x91, 0x96, 0x97};
  // The FIFO and complete resets send word 0 in wValue and word 1 in wIndex. The DMA and UART
  // resets send 0 in wValue and word 0 in wIndex, and word 1 shows up in neither field.
  const uint16_t values[] = {1, 0, 0, 1};
  const uint16_t indexes[] = {2, 1, 1, 2};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sent[i].setup.bRequest, requests[i]);
    EXPECT_EQ(sent[i].setup.wValue, values[i]);
    EXPECT_EQ(sent[i].setup.wIndex, indexes[i]);
    EXPECT_EQ(s.chip.commands_seen().at(requests[i]), 1);
  }

  // GPIO set: three data bytes, the low bytes of words 2 to 4.
  s.Mark();
  // Words 0 and 1 become wValue and wIndex. Word 2 has a high byte on purpose: 0x0101 must go out
  // as the single byte 0x01.
  const USHORT set[5] = {0x0001, 0x0002, 0x0101, 0x0002, 0x0003};
  ASSERT_EQ(VX519X_USB_Vendor_GPIO_SET(s.port, set), STATUS_SUCCESS);
  ASSERT_EQ(s.Requests().size(), 1u);
  EXPECT_EQ(s.Requests()[0].setup.bRequest, 0x84);
  EXPECT_EQ(s.Requests()[0].setup.wValue, 1);
  EXPECT_EQ(s.Requests()[0].setup.wIndex, 2);
  EXPECT_EQ(s.Requests()[0].out_data, (std::vector<uint8_t>{0x01, 0x02, 0x03}));
  // The buffer carries the request words in and the answer out: the three bytes set above replace
  // them.
  UCHAR read[4] = {0x01, 0x00, 0x02, 0x00};
  ULONG bytes = 0;
  ASSERT_EQ(VX519X_USB_Vendor_GPIO_Read(s.port, read, 3, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(read[0], 0x01);
  EXPECT_EQ(read[1], 0x02);
  EXPECT_EQ(read[2], 0x03);
  // A 3-byte buffer holds word 1 only in part: its high byte reads as 0.
  EXPECT_EQ(s.Requests().back().setup.wIndex, 0x0002);
}

TEST(Vx51xxCommands, UnlockTheChipsFunctions) {
  ChipPort s(profiles::VX51XX());
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(VX51XX_ENABLE_MSD_DEV(s.port), STATUS_SUCCESS);
  EXPECT_TRUE(s.chip.mass_storage_enabled());
  // Checked between the two calls, so that enabling mass storage is seen not to request a firmware
  // update as well.
  EXPECT_FALSE(s.chip.firmware_update_requested());
  ASSERT_EQ(VX51XX_FORCE_FW_UPDATE(s.port), STATUS_SUCCESS);
  EXPECT_TRUE(s.chip.firmware_update_requested());
  // Both commands share this request code and index, so neither field tells them apart.
  for (const auto& r : s.Requests()) {
    EXPECT_EQ(r.setup.bRequest, 0x01);
    EXPECT_EQ(r.setup.wIndex, 0x2A5E);
  }
}

// F4 and F6 need a buffer they do not send; the reads always ask for their fixed size.
TEST(Vx58xxCommands, EncapsulatedRequests) {
  ChipPort s(profiles::VX58XX());
  ASSERT_NE(s.port, nullptr);
  EXPECT_EQ(VX58XX_SendEncap_F4(s.port, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(VX58XX_SendEncap_F6(s.port, nullptr), STATUS_INVALID_PARAMETER);
  // The null buffers are refused before any request reaches the chip.
  EXPECT_TRUE(s.Requests().empty());
  UCHAR any[1] = {0xFF};
  ASSERT_EQ(VX58XX_SendEncap_F4(s.port, any), STATUS_SUCCESS);
  ASSERT_EQ(VX58XX_SendEncap_F6(s.port, any), STATUS_SUCCESS);
  // The call takes no length, so the caller's buffer must have room for the whole 16-byte answer.
  UCHAR info[kVx58xxEncap06Length] = {};
  ULONG bytes = 0;
  ASSERT_EQ(VX58XX_GetEncap_06(s.port, info, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 16u);
  EXPECT_EQ(info[0], 'V');
  EXPECT_EQ(info[10], 0x2A);
  UCHAR word[kVx58xxEncap00Length] = {};
  ASSERT_EQ(VX58XX_GetEncap_00(s.port, word, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(word[0], 0x58);
  const auto sent = s.Requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].setup.bRequest, 0xF4);
  EXPECT_EQ(sent[0].setup.wValue, 0);
  EXPECT_EQ(sent[0].setup.wLength, 0);
  EXPECT_EQ(sent[1].setup.bRequest, 0xF6);
  EXPECT_EQ(sent[1].setup.wValue, 1);
  EXPECT_EQ(sent[1].setup.wLength, 0);
  EXPECT_EQ(sent[2].setup.wValue, 0x2A5E);
  EXPECT_EQ(sent[2].setup.wIndex, 0x00A1);
  EXPECT_EQ(sent[2].setup.wLength, 16);
  EXPECT_EQ(sent[3].setup.wValue, 0);
  EXPECT_EQ(sent[3].setup.wLength, 2);
}

// Which requests take part in the port-recycle accounting: each is made to fail once.
TEST(SiblingCommands, WhichFailuresAreCounted) {
  // One VX519X port serves the other families' commands too: each still sends its request,
  // whatever the chip.
  ChipPort s(profiles::VX519X());
  ASSERT_NE(s.port, nullptr);
  // An empty pattern matches every control request. The fault is added after the port exists, so
  // that it does not hit the requests of the start.
  s.chip.faults().Add(
      hardware::ControlFault{{std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                             hardware::FaultAction::kStall,
                             0,
                             hardware::kForever});
  // Shared by all the calls and sized for the largest: GPIO set takes five words, and the 06 read
  // fills 16 bytes.
  USHORT words[5] = {0x0010, 0x0001, 0x0001, 0x0002, 0x0003};
  UCHAR buffer[16] = {0x10, 0x00};
  ULONG bytes = 0;
  struct Case {
    const char* name;
    std::function<NTSTATUS()> call;
    // Whether one failure raises the port's ErrorTimes.
    bool counted;
  };
  // The encapsulated VX519X requests look like the register ones on the wire (code 0x80, same
  // address), yet only the register calls count. The accounting thus depends on the function
  // called and not on the request.
  const Case cases[] = {
      {"GetEncap", [&] { return VX519X_GetEncap(s.port, buffer, 2, &bytes); }, false},
      {"SendEncap", [&] { return VX519X_SendEncap(s.port, words); }, false},
      {"RegisterRead", [&] { return VX519X_USB_Vendor_Register_Read(s.port, buffer, 2, &bytes); },
       true},
      {"RegisterReadForAP",
       [&] { return VX519X_USB_Vendor_Register_Read_Only_ForAP_Test(s.port, buffer, 2, &bytes); },
       true},
      {"RegisterWrite", [&] { return VX519X_USB_Vendor_Register_Write(s.port, words); }, true},
      {"RegisterWriteForAP",
       [&] { return VX519X_USB_Vendor_Register_Write_Only_ForAP_Test(s.port, words); }, true},
      {"FifoReset", [&] { return VX519X_USB_FIFO_RESET(s.port, words); }, true},
      {"DmaReset", [&] { return VX519X_USB_DMA_RESET(s.port, words); }, true},
      {"UartReset", [&] { return VX519X_USB_UART_RESET(s.port, words); }, true},
      {"CompleteReset", [&] { return VX519X_USB_COMPLETE_RESET(s.port, words); }, true},
      {"GpioRead", [&] { return VX519X_USB_Vendor_GPIO_Read(s.port, buffer, 3, &bytes); }, true},
      {"GpioWrite", [&] { return VX519X_USB_Vendor_GPIO_WRITE(s.port, words); }, true},
      {"GpioSet", [&] { return VX519X_USB_Vendor_GPIO_SET(s.port, words); }, true},
      {"MtpRead", [&] { return VX519X_USB_Vendor_MTP_Read(s.port, buffer, 2, &bytes); }, true},
      {"EnableMsd", [&] { return VX51XX_ENABLE_MSD_DEV(s.port); }, false},
      {"ForceFwUpdate", [&] { return VX51XX_FORCE_FW_UPDATE(s.port); }, false},
      {"EncapF4", [&] { return VX58XX_SendEncap_F4(s.port, buffer); }, false},
      {"EncapF6", [&] { return VX58XX_SendEncap_F6(s.port, buffer); }, false},
      {"Encap00", [&] { return VX58XX_GetEncap_00(s.port, buffer, &bytes); }, false},
      {"Encap06", [&] { return VX58XX_GetEncap_06(s.port, buffer, &bytes); }, false},
  };
  for (const Case& c : cases) {
    // Without this reset the counts would add up over the cases: RegisterWrite, the third counted
    // call, would see 3 instead of 1.
    s.port->ErrorTimes = 0;
    s.Mark();
    EXPECT_EQ(c.call(), STATUS_UNSUCCESSFUL) << c.name;
    // Exactly one request means that a stalled command is not retried.
    EXPECT_EQ(s.Requests().size(), 1u) << c.name;
    EXPECT_EQ(s.port->ErrorTimes, c.counted ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace vx::driver::test
