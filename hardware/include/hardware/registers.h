// The registers the model implements and what each bit it acts on does. Classic chips reach
// their registers with the vendor request requests::kClassicRegister: a write carries the register
// number in both bytes of wValue (0x0303) and the value in wIndex, a read the number with bit 7
// set in both bytes (0x8383); the DCRs and the identification registers have single-byte forms.
// Bits not described here are stored and read back only.
#pragma once

#include <cstdint>

#include "chip_protocol/identification.h"

namespace vx::hardware::registers {

// ---- Classic register numbers (write form; reads add kReadForm) ----
inline constexpr uint8_t kReadForm = 0x80;
inline constexpr uint8_t kDcr0 = 0x00;        // flow control, see the DCR0 bits; wValue 0x00 / 0x80
inline constexpr uint8_t kDcr1 = 0x01;        // handshake inputs, see the DCR1 bits
inline constexpr uint8_t kDcr2 = 0x02;        // stored only
inline constexpr uint8_t kEepromData = 0x03;  // write: wIndex data << 8 | address; read: data
inline constexpr uint8_t kEepromAddress = 0x04;   // write: read address 0-255; read: kStatusBusy
inline constexpr uint8_t kFlowCharacters = 0x05;  // XON in the low byte, XOFF in the high byte
inline constexpr uint8_t kChipIdentity = 0x06;    // echoes what was written (genuineness test)
inline constexpr uint8_t kInputSignals = 0x07;    // input-signal data, stored
inline constexpr uint8_t kResetTransmit = 0x08;   // write: empties the transmit FIFO
inline constexpr uint8_t kResetReceive = 0x09;    // write: empties the receive FIFO
inline constexpr uint8_t kFlowThreshold = 0x0B;   // t: high-water mark = FIFO - 8 x (t + 1)
inline constexpr uint8_t kGp23Direction = 0x0C;   // GP2/GP3 direction (kGp23 chips)
inline constexpr uint8_t kGp23LevelOrLed = 0x0D;  // GP2/GP3 level, or clock/LED (kClockLedAt0D)
inline constexpr uint8_t kHighPairLow = 0x0E;     // see HighRegisterPair
inline constexpr uint8_t kHighPairHigh = 0x0F;    // see HighRegisterPair
inline constexpr uint8_t kPwmFirst = 0x10;        // PWM0-PWM3 at 0x10-0x13
inline constexpr uint8_t kPwmLast = 0x13;
inline constexpr uint8_t kChipVersion = 0x14;  // read only: the profile's chip version
inline constexpr uint8_t kIdentityProbe =      // read only: signature or identity word
    static_cast<uint8_t>(chip_protocol::kIdentityProbeValue & 0x7F);
inline constexpr uint8_t kClockLed = 0x1D;            // clock/LED drive (kClockLedAt1D)
inline constexpr uint8_t kWholePortDirection = 0x1E;  // whole-port GPIO (kWholePortAt1E)
inline constexpr uint8_t kWholePortLevel = 0x1F;
inline constexpr uint8_t kIoDriveFirst = 0x20;  // I/O drive 0x20-0x21 (kIoDrive)
inline constexpr uint8_t kIoDriveLast = 0x21;
// Single-byte read forms: DCR0-DCR2 at 0x0080-0x0082, identification registers at 0x008C-0x008F.
inline constexpr uint16_t kDcrReadFirst = 0x0080;
inline constexpr uint16_t kDcrReadLast = 0x0082;
inline constexpr uint16_t kIdRegisterFirst = 0x008C;
inline constexpr uint16_t kIdRegisterLast = 0x008F;

// ---- DCR0 ----
// Bits 7-6: output flow control.
inline constexpr uint8_t kDcr0OutputFlowMask = 0xC0;
inline constexpr uint8_t kDcr0OutputHandshake = 0x40;  // hold transmit on the DCR1 inputs
inline constexpr uint8_t kDcr0XonXoff = 0xC0;  // obey and send XON/XOFF, remove them from the data
// Bits 5-4: what drives RTS.
inline constexpr uint8_t kDcr0RtsMask = 0x30;
inline constexpr uint8_t kDcr0RtsHandshake = 0x20;  // RTS drops above high water, rises at half
inline constexpr uint8_t kDcr0Rs485 = 0x30;         // RTS asserted while the transmitter has data

// ---- DCR1 ----
// Bits 2-0: the inputs the output handshake watches; any other value watches CTS.
inline constexpr uint8_t kDcr1InputsMask = 0x07;
inline constexpr uint8_t kDcr1WatchDsr = 0x05;     // DSR only
inline constexpr uint8_t kDcr1WatchCtsDsr = 0x07;  // CTS and DSR both

// ---- Memory status registers ----
// Bit 0 of the EEPROM status (0x84, and 0x8F on 512-byte chips), the Y OTP status and the 24C02
// status: a write cycle is under way; a write now stalls.
inline constexpr uint16_t kStatusBusy = 0x0001;

// ---- Y generation register file ----
inline constexpr uint8_t kYControl = 0x07;        // register 7
inline constexpr uint8_t kYResetDataPath = 0x10;  // bit 4: empties both FIFOs (stored as written)

}  // namespace vx::hardware::registers
