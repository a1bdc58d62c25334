// The chip's UART: receive and transmit FIFOs, the transmitter paced at the character time of the
// line format in virtual time, the chip's own flow control as DCR0/DCR1 configure it, break, line
// errors and the UART state word of the interrupt packet. The DCR bits it obeys are described in
// registers.h; other DCR bits are stored only. High-water mark: the FIFO size less
// 8 x (flow threshold + 1) bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "hardware/chip_log.h"
#include "hardware/line.h"
#include "hardware/registers.h"
#include "machine/machine.h"

namespace vx::hardware {

// Bits of the UART state word (offset 8 of the interrupt packet). The modem bits follow the
// inputs; the event bits are latched until the packet that reports them.
inline constexpr uint16_t kStateDcd = 0x0001;      // DCD input asserted
inline constexpr uint16_t kStateDsr = 0x0002;      // DSR input asserted
inline constexpr uint16_t kStateBreak = 0x0004;    // event: a break was received
inline constexpr uint16_t kStateRi = 0x0008;       // RI input asserted
inline constexpr uint16_t kStateFraming = 0x0010;  // event: a character with a framing error
inline constexpr uint16_t kStateParity = 0x0020;   // event: a character with a parity error
inline constexpr uint16_t kStateOverrun = 0x0040;  // event: a byte was dropped, receive FIFO full
inline constexpr uint16_t kStateCts = 0x0080;      // CTS input asserted

class Uart : public SerialConnector {
 public:
  struct Callbacks {
    std::function<void()> rx_ready;       // RxReady() became true
    std::function<void()> tx_space;       // the transmit FIFO gained room
    std::function<void()> state_changed;  // NotificationPending() may have become true
  };

  Uart(size_t rx_fifo_size, size_t tx_fifo_size, size_t packet_size, machine::Ticks rx_latency,
       ChipLog& log);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

  // Power follows the USB connection; power-off drops the FIFOs, the outputs and pending timing.
  void PowerOn(machine::Machine& machine);
  void PowerOff();
  bool powered() const { return machine_ != nullptr; }

  // ---- Host side ----
  void SetFormat(const LineFormat& format);
  const LineFormat& format() const { return format_; }
  void SetControlLines(bool dtr, bool rts);
  void SetBreak(bool on);
  void SetDcr(int n, uint8_t value);
  uint8_t dcr(int n) const { return dcr_[n]; }
  void SetFlowCharacters(uint8_t xon, uint8_t xoff);
  void SetFlowThreshold(uint8_t threshold);
  void ResetTransmit();
  void ResetReceive();

  size_t TxFree() const { return tx_fifo_size_ - tx_fifo_.size(); }
  size_t TxPending() const { return tx_fifo_.size() + (tx_busy_ ? 1 : 0); }
  // Takes all of `data` or nothing (false: not enough room).
  bool Write(std::span<const uint8_t> data);
  // A bulk-in packet is due: a full packet is waiting, or the oldest byte waited the latency.
  bool RxReady() const;
  size_t RxCount() const { return rx_fifo_.size(); }
  std::vector<uint8_t> Read(size_t max_bytes);

  uint16_t StateWord() const;
  bool NotificationPending() const;
  // The state word to send; clears the latched error and break bits.
  uint16_t TakeNotification();

  // ---- Observation ----
  const ModemInputs& inputs() const { return inputs_; }
  bool xoff_received() const { return xoff_received_; }
  bool throttled() const { return throttled_; }
  uint64_t overruns() const { return overruns_; }

  // ---- SerialConnector ----
  void Attach(LineAttachment* attachment) override;
  ModemOutputs outputs() const override { return outputs_; }
  bool sending_break() const override { return break_on_; }
  void Receive(const LineChar& c) override;
  void ReceiveBreak(bool on) override;
  void SetInputs(const ModemInputs& inputs) override;

 private:
  bool OutputHandshake() const {
    return (dcr_[0] & registers::kDcr0OutputFlowMask) == registers::kDcr0OutputHandshake;
  }
  bool XonXoff() const {
    return (dcr_[0] & registers::kDcr0OutputFlowMask) == registers::kDcr0XonXoff;
  }
  bool AutoRts() const {
    return (dcr_[0] & registers::kDcr0RtsMask) == registers::kDcr0RtsHandshake;
  }
  bool Rs485() const { return (dcr_[0] & registers::kDcr0RtsMask) == registers::kDcr0Rs485; }
  size_t HighWater() const;
  bool TxHeld() const;
  void TryStartTx();
  void FinishTx();
  void UpdateOutputs();
  void UpdateThrottle();
  void ArmRxTimer();
  void CancelRxTimer();
  void LogLine(LineDirection direction, uint8_t value, uint8_t errors, bool dropped);

  size_t rx_fifo_size_;
  size_t tx_fifo_size_;
  size_t packet_size_;
  machine::Ticks rx_latency_;
  ChipLog& log_;
  Callbacks callbacks_;
  machine::Machine* machine_ = nullptr;
  LineAttachment* attachment_ = nullptr;

  LineFormat format_;
  uint8_t dcr_[3] = {0, 0, 0};
  uint8_t xon_ = 0x11;
  uint8_t xoff_ = 0x13;
  uint8_t flow_threshold_ = 0;
  bool host_dtr_ = false;
  bool host_rts_ = false;
  bool break_on_ = false;
  ModemOutputs outputs_;
  ModemInputs inputs_;

  std::deque<uint8_t> tx_fifo_;
  bool tx_busy_ = false;
  uint64_t tx_event_ = 0;
  LineChar tx_char_;
  machine::Ticks tx_last_end_ = 0;
  machine::Ticks tx_run_start_ = 0;
  int64_t tx_run_count_ = 0;
  LineFormat tx_run_format_;
  int flow_char_pending_ = -1;  // XON or XOFF waiting to go out ahead of the data
  bool xoff_received_ = false;

  std::deque<uint8_t> rx_fifo_;
  bool throttled_ = false;
  bool rx_flush_due_ = false;
  uint64_t rx_timer_ = 0;

  uint16_t latched_ = 0;  // break and error bits not yet reported
  int32_t last_reported_modem_ = -1;
  uint64_t overruns_ = 0;
};

}  // namespace vx::hardware
