// Profile factories.
#include "hardware/profiles.h"

#include "chip_protocol/product_identity.h"
#include "hardware/uart.h"

namespace vx::hardware::profiles {
namespace {

// Builds the descriptions of the simulated chips, one factory per variant. Each chip factory
// starts from Base, directly or through DGeneration, Refined or another factory, and then
// overwrites the fields in which its chip differs, so a change to a shared builder reaches every
// profile made from it. WithUartEndpointSet instead takes a finished profile and moves its
// endpoints. Profiles are returned by value, so altering one does not affect later calls.
InterfaceDesc VendorUart() {
  return InterfaceDesc{0xFF, 0x00, 0x00, {{0x81, 3, 10, 1}, {0x02, 2, 64, 0}, {0x83, 2, 64, 0}}};
}

// Communication interface with the notification endpoint, data interface with the bulk pair.
std::vector<InterfaceDesc> CdcPair() {
  // The endpoint addresses are the same as in VendorUart, only split over two interfaces.
  return {InterfaceDesc{0x02, 0x02, 0x01, {{0x81, 3, 10, 1}}},
          InterfaceDesc{0x0A, 0x00, 0x00, {{0x02, 2, 64, 0}, {0x83, 2, 64, 0}}}};
}

// A field set neither here nor by the calling factory keeps ChipProfile's own default. Factories
// for communication-class chips replace the whole interface list.
ChipProfile Base(std::string name, int chip_type) {
  ChipProfile p;
  p.name = std::move(name);
  p.chip_type = chip_type;
  p.interfaces = {VendorUart()};
  p.identity_word = 0x0001;
  return p;
}

// The D generation: 512-byte EEPROM, GP2/GP3, identification registers.
ChipProfile DGeneration(std::string name, int chip_type) {
  ChipProfile p = Base(std::move(name), chip_type);
  p.bcd_device = 0x0400;
  p.identity.product = u"USB-Serial Controller D";
  // QRByProductString clears these two registers again and QRByRegisters replaces the product
  // string above, so each of them keeps one of the two marks set here.
  p.id_registers[0] = 0x44;
  p.id_registers[1] = 0x31;
  p.eeprom_size = 512;
  p.high_pair = HighRegisterPair::kEepromHigh;
  p.register_groups = kGp23;
  return p;
}

ChipProfile Refined(std::string name, int chip_type, uint16_t word, uint32_t max_baud) {
  ChipProfile p = DGeneration(std::move(name), chip_type);
  p.refinement_word = word;
  p.max_baud = max_baud;
  return p;
}

std::map<uint8_t, uint16_t> CommandRegisters() {
  return {{0x51, 0x00D1}, {0x59, 0x00D9}, {0x5D, 0x00DD}, {0x64, 0x00E4},
          {0x6C, 0x00EC}, {0x72, 0x00F2}, {0x79, 0x00F9}, {0x7B, 0x00FB}};
}

}  // namespace

ChipProfile Type0Cdc() {
  ChipProfile p = Base("Type0Cdc", 0);
  p.device_class = 0x02;
  p.interfaces = CdcPair();
  p.dcr_defaults[2] = 0x24;
  return p;
}

ChipProfile Type1Legacy(uint8_t device_class) {
  ChipProfile p = Base("Type1Legacy", 1);
  p.device_class = device_class;
  p.max_packet0 = 8;
  p.bcd_device = 0x0202;
  p.dcr_defaults[2] = 0x24;
  p.max_baud = 1'228'800;
  return p;
}

ChipProfile QN() { return Base("QN", 2); }

ChipProfile QP() {
  ChipProfile p = Base("QP", 3);
  p.identity.product = u"USB-Serial Controller PC";
  p.high_pair = HighRegisterPair::kControlBits;
  p.max_baud = 115'200;
  return p;
}

ChipProfile QR() { return DGeneration("QR", 4); }

ChipProfile QRByRegisters() {
  ChipProfile p = DGeneration("QRByRegisters", 4);
  p.identity.product = u"USB-Serial Controller";
  return p;
}

ChipProfile QRByProductString() {
  ChipProfile p = DGeneration("QRByProductString", 4);
  p.id_registers[0] = 0;
  p.id_registers[1] = 0;
  return p;
}

ChipProfile LM() {
  ChipProfile p = Base("LM", 5);
  p.bcd_device = 0x0300;
  p.id_registers_stall = true;
  p.identity_probe_stalls = true;
  p.image_kind = ImageKind::kCompact;
  p.high_pair = HighRegisterPair::kControlBits;
  p.register_groups = kClockLedAt1D;
  p.max_baud = 6'000'000;
  return p;
}

ChipProfile LN() {
  ChipProfile p = Base("LN", 6);
  p.bcd_device = 0x0500;
  p.authenticates = true;
  p.high_pair = HighRegisterPair::kWholePortGpio;
  p.register_groups = kClockLedAt0D | kPwm | kCommandRegisters;
  p.command_registers = CommandRegisters();
  return p;
}

ChipProfile ZN() { return Refined("ZN", 7, 0x0401, 115'200); }
ChipProfile ZK() { return Refined("ZK", 8, 0x0402, 12'000'000); }
ChipProfile ZM() { return Refined("ZM", 9, 0x0403, 12'000'000); }
ChipProfile ZP() { return Refined("ZP", 14, 0x0404, 115'200); }
// Shares chip type 3 with QP but has the D generation's 512-byte EEPROM and kEepromHigh where QP
// has kControlBits. ForChipType(3) returns QP, not this profile.
ChipProfile QPByWord() { return Refined("QPByWord", 3, 0x0301, 115'200); }

// Built on Base and not on DGeneration: it sets the EEPROM size and high pair itself, and leaves
// the product string and identification registers at their defaults.
ChipProfile R450() {
  ChipProfile p = Base("R450", 10);
  p.bcd_device = 0x0450;
  p.eeprom_size = 512;
  p.high_pair = HighRegisterPair::kEepromHigh;
  p.register_groups = kGp23 | kClockLedAt1D | kWholePortAt1E | kPwm | kCommandRegisters | kIoDrive;
  p.command_registers = CommandRegisters();
  return p;
}

ChipProfile VX4810Y() {
  ChipProfile p = Base("VX4810Y", 2);
  p.family = Family::kY;
  p.bcd_device = 0x0600;
  p.image_kind = ImageKind::kNone;
  return p;
}

ChipProfile VX519X() {
  ChipProfile p = Base("VX519X", 2);
  p.family = Family::kVx519x;
  // Class 0xEF with subclass 2 and protocol 1 is the USB triple for devices that use interface
  // association descriptors, so these three go together with the flag below and the two-interface
  // list.
  p.device_class = 0xEF;
  p.device_subclass = 0x02;
  p.device_protocol = 0x01;
  p.interface_association = true;
  p.interfaces = CdcPair();
  p.bcd_device = 0x0700;
  p.image_kind = ImageKind::kNone;
  return p;
}

ChipProfile VX51XX() {
  ChipProfile p = DGeneration("VX51XX", 4);
  p.vx51xx_commands = true;
  return p;
}

ChipProfile VX58XX() {
  ChipProfile p = DGeneration("VX58XX", 4);
  p.vx58xx_commands = true;
  return p;
}

ChipProfile CounterfeitNoEcho() {
  ChipProfile p = DGeneration("CounterfeitNoEcho", 4);
  p.echo_broken = true;
  return p;
}

ChipProfile CounterfeitFrozenState() {
  ChipProfile p = DGeneration("CounterfeitFrozenState", 4);
  p.frozen_states = {kStateDcd | kStateDsr | kStateRi | kStateCts};
  return p;
}

// Leaves authenticates set as in LN; only the name and authentication_broken differ from it.
ChipProfile CounterfeitFailsAuthentication() {
  ChipProfile p = LN();
  p.name = "CounterfeitFailsAuthentication";
  p.authentication_broken = true;
  return p;
}

ChipProfile Endpoints8AThen87() {
  // Set 2 moves the interrupt endpoint to 0x81 + 6 = 0x87. The extra 0x8A entry then goes in
  // front, so the first interrupt endpoint in the list is not the UART's.
  ChipProfile p = WithUartEndpointSet(Base("Endpoints8AThen87", 2), 2);
  p.interfaces[0].endpoints.insert(p.interfaces[0].endpoints.begin(), {0x8A, 3, 10, 1});
  return p;
}

ChipProfile Endpoints87Then8A() {
  // The mirror case: set 3 gives 0x81 + 9 = 0x8A, and the extra 0x87 comes before it.
  ChipProfile p = WithUartEndpointSet(Base("Endpoints87Then8A", 2), 3);
  p.interfaces[0].endpoints.insert(p.interfaces[0].endpoints.begin(), {0x87, 3, 10, 1});
  return p;
}

// Where several profiles share a chip type, as for 2, 3, 4 and 6, the plain one is returned. Types
// 11 to 13, like other unlisted numbers, give an empty optional.
std::optional<ChipProfile> ForChipType(int chip_type) {
  switch (chip_type) {
    case 0:
      return Type0Cdc();
    case 1:
      return Type1Legacy();
    case 2:
      return QN();
    case 3:
      return QP();
    case 4:
      return QR();
    case 5:
      return LM();
    case 6:
      return LN();
    case 7:
      return ZN();
    case 8:
      return ZK();
    case 9:
      return ZM();
    case 10:
      return R450();
    case 14:
      return ZP();
    default:
      return std::nullopt;
  }
}

ChipProfile WithUartEndpointSet(ChipProfile profile, int set) {
  static constexpr uint16_t kClassIndex[4] = {0, 0, 2, 3};
  // Only the low two bits count, so 5 is taken as set 1 and the table index stays within 0 to 3.
  set &= 3;
  // Each set takes three consecutive endpoint numbers: set 1 uses 0x84, 0x05 and 0x86.
  const uint8_t offset = static_cast<uint8_t>(3 * set);
  for (InterfaceDesc& itf : profile.interfaces) {
    for (EndpointDesc& ep : itf.endpoints) {
      // Endpoints are recognised by the addresses the profile still records, so those three fields
      // may change only after the loop. New addresses count from fixed bases, so a second call
      // replaces the earlier set and does not add to it.
      if (ep.address == profile.interrupt_endpoint)
        ep.address = 0x81 + offset;
      else if (ep.address == profile.bulk_out_endpoint)
        ep.address = 0x02 + offset;
      else if (ep.address == profile.bulk_in_endpoint)
        ep.address = 0x83 + offset;
    }
  }
  profile.interrupt_endpoint = 0x81 + offset;
  profile.bulk_out_endpoint = 0x02 + offset;
  profile.bulk_in_endpoint = 0x83 + offset;
  // Sets 0 and 1 both use interface 0, sets 2 and 3 the interface of their own number. The
  // interface list itself is not reordered.
  profile.uart_interface = kClassIndex[set];
  return profile;
}

FactoryIdentity ProductIdentity() {
  FactoryIdentity id;
  id.vendor_id = chip_protocol::kProductVendorId;
  id.product_id = chip_protocol::kProductProductId;
  id.product = u"USB Serial Port";
  id.serial = u"11111111";
  return id;
}

}  // namespace vx::hardware::profiles
