// The serial connector of a device: characters on TXD and RXD, the modem-control outputs
// (RTS, DTR) and inputs (CTS, DSR, DCD, RI), and break. A chip's UART and the things that hang on
// the line (plugs, cables, scripted peers) meet through these two interfaces.
#pragma once

#include <cstdint>

#include "machine/clock.h"

namespace vx::hardware {

enum class Parity : uint8_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };
enum class StopBits : uint8_t { kOne = 0, kOnePointFive = 1, kTwo = 2 };

// How characters are framed on the wire. A baud of 0 means the bit clock is stopped.
struct LineFormat {
  uint32_t baud = 9600;
  uint8_t data_bits = 8;
  Parity parity = Parity::kNone;
  StopBits stop_bits = StopBits::kOne;
  bool operator==(const LineFormat&) const = default;
};

// Half-bit times of one character: start bit, data, parity and stop bits, times two.
uint32_t HalfBitsPerChar(const LineFormat& format);
// Duration of one character in ticks, rounded up (0 when the clock is stopped).
machine::Ticks CharTicks(const LineFormat& format);

// Receive errors, as bits of the UART state word.
inline constexpr uint8_t kFramingError = 0x10;
inline constexpr uint8_t kParityError = 0x20;

// One character as it leaves a transmitter: the value, the sender's framing, forced errors and the
// moment its last stop bit ends.
struct LineChar {
  uint8_t value = 0;
  LineFormat format;
  uint8_t errors = 0;  // kFramingError / kParityError forced by the sender (fault injection)
  machine::Ticks end = 0;
};

// Receive errors a receiver with `receiver` framing sees for `c`; the value is masked to the
// receiver's data bits by the caller. A rate more than 3 % off, or other data bits, gives a
// framing error; a different parity setting gives a parity error.
uint8_t ReceiveErrors(const LineChar& c, const LineFormat& receiver);

struct ModemOutputs {
  bool rts = false;
  bool dtr = false;
  bool operator==(const ModemOutputs&) const = default;
};

struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool dcd = false;
  bool ri = false;
  bool operator==(const ModemInputs&) const = default;
};

class LineAttachment;

// A device's connector, as seen by what is plugged into it.
class SerialConnector {
 public:
  virtual ~SerialConnector() = default;
  // Plugs `attachment` in (nullptr unplugs). One attachment at a time; the connector reports its
  // current outputs to a new attachment at once.
  virtual void Attach(LineAttachment* attachment) = 0;
  virtual ModemOutputs outputs() const = 0;
  virtual bool sending_break() const = 0;
  // A complete character arrives on RXD.
  virtual void Receive(const LineChar& c) = 0;
  // RXD held at space (true) or released.
  virtual void ReceiveBreak(bool on) = 0;
  // Levels driven onto the connector's input pins.
  virtual void SetInputs(const ModemInputs& inputs) = 0;
};

// What is plugged into a connector, as seen by the device.
class LineAttachment {
 public:
  virtual ~LineAttachment() = default;
  // The device finished sending a character on TXD (at c.end, the current time).
  virtual void Transmitted(const LineChar& c) = 0;
  virtual void OutputsChanged(const ModemOutputs& outputs) = 0;
  virtual void BreakChanged(bool on) = 0;
};

}  // namespace vx::hardware
