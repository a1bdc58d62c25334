// The chip models: one profile per identification outcome, the sibling families and the
// counterfeit variants. docs/chip-model.md describes each.
#pragma once

#include <cstdint>
#include <optional>

#include "chip_protocol/request_keys.h"
#include "hardware/profile.h"

namespace vx::hardware::profiles {

ChipProfile Type0Cdc();                                // device class 0x02, CDC interface pair
ChipProfile Type1Legacy(uint8_t device_class = 0x00);  // 8-byte EP0
ChipProfile QN();                                      // type 2: the family base
ChipProfile QP();                                      // type 3: product string character 23 'C'
ChipProfile QR();                                      // type 4: product string character 22 'D'
ChipProfile QRByRegisters();                           // type 4: registers 0x8C/0x8D non-zero only
ChipProfile QRByProductString();  // type 4: product string character 22 'D' only (0x8C-0x8F 0)
ChipProfile LM();                 // type 5: 0x8C and the identity probe stall
ChipProfile LN();                 // type 6: authenticating chip
ChipProfile ZN();                 // type 7: refinement word 0x0401
ChipProfile ZK();                 // type 8: 0x0402
ChipProfile ZM();                 // type 9: 0x0403
ChipProfile ZP();                 // type 14: 0x0404
ChipProfile QPByWord();           // type 3: refinement word 0x0301
ChipProfile R450();               // type 10: bcdDevice 0x0450
ChipProfile VX4810Y();            // Y generation: OTP, 24C02, register file
ChipProfile VX519X();             // sibling: MTP, GPIO, resets
ChipProfile VX51XX();             // classic chip with the MSD/firmware commands
ChipProfile VX58XX();             // classic chip with the encapsulated commands

ChipProfile CounterfeitNoEcho();               // QR that does not echo the genuineness test value
ChipProfile CounterfeitFrozenState();          // QR whose state word stays 0x008B
ChipProfile CounterfeitFailsAuthentication();  // LN that fails the exchange

// A QN whose one interface carries endpoints 0x87 and 0x8A together: a spare interrupt-in
// endpoint, then the UART on the endpoint set of the other address. The name gives the order; the
// address met last names the interface class requests carry (Endpoints8AThen87: the UART on
// 0x87 / 0x08 / 0x89, wIndex 2; Endpoints87Then8A: on 0x8A / 0x0B / 0x8C, wIndex 3).
ChipProfile Endpoints8AThen87();
ChipProfile Endpoints87Then8A();

// The profile built for a chip type (0-10, 14); nullopt for the types never identified.
std::optional<ChipProfile> ForChipType(int chip_type);

// Moves the UART to endpoint set n (0-3): interrupt 0x81 + 3n, bulk-out 0x02 + 3n,
// bulk-in 0x83 + 3n; class requests then carry wIndex 0, 0, 2 or 3.
ChipProfile WithUartEndpointSet(ChipProfile profile, int set);

// The product identity the production line stamps into chips.
FactoryIdentity ProductIdentity();

// Command words of the VX51XX chips (wValue of a classic write with wIndex 0x2A5E), shared with
// the driver.
inline constexpr uint16_t kVx51xxEnableMassStorage = chip_protocol::kEnableMassStorageCommand;
inline constexpr uint16_t kVx51xxForceFirmwareUpdate = chip_protocol::kForceFirmwareUpdateCommand;

}  // namespace vx::hardware::profiles
