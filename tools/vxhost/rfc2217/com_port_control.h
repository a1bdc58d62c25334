// The COM-port option's commands (Telnet option 44) on the server side: a client's command is
// carried out on a serial line and answered with the command code plus 100 and the value the
// line has afterwards; line and modem state changes are notified through the client's masks.
// Toolkit-free: the line is an interface, the answers are bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vx::rfc2217 {

// Commands, client to server; the server's answers and notifications add kServerOffset.
enum ComPortCommand : uint8_t {
  kSignature = 0,
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kFlowControlSuspend = 8,
  kFlowControlResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
inline constexpr uint8_t kServerOffset = 100;

// SET-CONTROL values.
enum ControlValue : uint8_t {
  kQueryOutboundFlow = 0,
  kOutboundNone = 1,  // these three set both directions
  kOutboundXonXoff = 2,
  kOutboundHardware = 3,
  kQueryBreak = 4,
  kBreakOn = 5,
  kBreakOff = 6,
  kQueryDtr = 7,
  kDtrOn = 8,
  kDtrOff = 9,
  kQueryRts = 10,
  kRtsOn = 11,
  kRtsOff = 12,
  kQueryInboundFlow = 13,
  kInboundNone = 14,
  kInboundXonXoff = 15,
  kInboundHardware = 16,
  kOutboundDcd = 17,
  kInboundDtr = 18,
  kOutboundDsr = 19,
};

// Parity and stop-size values of SET-PARITY and SET-STOPSIZE.
enum ParityValue : uint8_t { kParityNone = 1, kParityOdd, kParityEven, kParityMark, kParitySpace };
enum StopSizeValue : uint8_t { kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3 };

// Line-state bits (NOTIFY-LINESTATE).
inline constexpr uint8_t kLineDataReady = 0x01;
inline constexpr uint8_t kLineOverrun = 0x02;
inline constexpr uint8_t kLineParity = 0x04;
inline constexpr uint8_t kLineFraming = 0x08;
inline constexpr uint8_t kLineBreak = 0x10;
inline constexpr uint8_t kLineHoldingEmpty = 0x20;
inline constexpr uint8_t kLineShiftEmpty = 0x40;
inline constexpr uint8_t kLineErrorBits = kLineOverrun | kLineParity | kLineFraming | kLineBreak;

// Modem-state bits (NOTIFY-MODEMSTATE): levels in the high nibble, changes in the low one.
inline constexpr uint8_t kModemDeltaCts = 0x01;
inline constexpr uint8_t kModemDeltaDsr = 0x02;
inline constexpr uint8_t kModemRingEnded = 0x04;
inline constexpr uint8_t kModemDeltaDcd = 0x08;
inline constexpr uint8_t kModemCts = 0x10;
inline constexpr uint8_t kModemDsr = 0x20;
inline constexpr uint8_t kModemRing = 0x40;
inline constexpr uint8_t kModemDcd = 0x80;

// A port's settings in the option's values.
struct LineSettings {
  uint32_t baud_rate = 0;
  uint8_t data_size = 0;
  uint8_t parity = 0;         // ParityValue
  uint8_t stop_size = 0;      // StopSizeValue
  uint8_t outbound_flow = 0;  // kOutboundNone, kOutboundXonXoff, kOutboundHardware, ...Dcd, ...Dsr
  uint8_t inbound_flow = 0;   // kInboundNone, kInboundXonXoff, kInboundHardware, kInboundDtr
  bool operator==(const LineSettings&) const = default;
};

// The serial port the commands act on. Each call is one operation on the port; false when the
// port refused it or failed (the port keeps what it had).
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  virtual bool Read(LineSettings& settings) = 0;
  virtual bool Apply(const LineSettings& settings) = 0;
  virtual bool SetBreak(bool on) = 0;
  virtual bool SetDtr(bool on) = 0;
  virtual bool SetRts(bool on) = 0;
  // DTR and RTS as the port drives them, and whether it sends a break.
  virtual bool ReadControlLines(bool& dtr, bool& rts, bool& in_break) = 0;
  virtual bool Purge(bool receive, bool transmit) = 0;
  // The modem-state levels (kModemCts, kModemDsr, kModemRing, kModemDcd).
  virtual bool ReadModemState(uint8_t& levels) = 0;
  // The line-state bits; reading clears the error bits.
  virtual bool ReadLineState(uint8_t& state) = 0;
};

class ComPortControl {
 public:
  ComPortControl(SerialLine& line, std::string signature)
      : line_(line), signature_(std::move(signature)) {}

  // Carries out one command (its code and payload, IAC IAC undone) and appends the answer, a whole
  // subnegotiation, to `out`. Returns false when the command is malformed (a payload of the
  // wrong length): the caller ends the session. Unknown codes and reserved values are ignored.
  bool Handle(uint8_t command, std::span<const uint8_t> payload, std::vector<uint8_t>& out);
  // Reads the modem and line states and appends the notifications their masks let through: the
  // modem state when a masked level changed or a masked change bit is set (always when
  // `initial`), the line state when a masked bit changed or a masked error bit is set.
  void Notify(bool initial, std::vector<uint8_t>& out);

  // The client asked the server to stop sending data (FLOWCONTROL-SUSPEND) and not yet to go on.
  bool suspended() const { return suspended_; }
  uint8_t line_state_mask() const { return line_mask_; }
  uint8_t modem_state_mask() const { return modem_mask_; }
  const std::string& client_signature() const { return client_signature_; }

 private:
  void Answer(uint8_t command, std::span<const uint8_t> value, std::vector<uint8_t>& out);
  void AnswerByte(uint8_t command, uint8_t value, std::vector<uint8_t>& out);
  void SetSetting(uint8_t command, uint32_t value, std::vector<uint8_t>& out);
  void Control(uint8_t value, std::vector<uint8_t>& out);
  uint8_t ModemValue(uint8_t levels);

  SerialLine& line_;
  std::string signature_;
  std::string client_signature_;
  bool suspended_ = false;
  uint8_t line_mask_ = 0;  // the option's defaults
  uint8_t modem_mask_ = 0xFF;
  uint8_t last_levels_ = 0;
  uint8_t last_line_ = 0;
};

}  // namespace vx::rfc2217
