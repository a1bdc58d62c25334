// The chip's UART.
#include "hardware/uart.h"

#include <algorithm>

namespace vx::hardware {

// Simulates a UART on the machine's event clock, with a FIFO in each direction. Write queues
// bytes, TryStartTx puts one character at a time on the line, and FinishTx hands it to the
// attachment and starts the next. Receive filters and stores incoming characters, and rx_ready
// reports them once a packet is full or the latency timer has run out; Read then drains them. Flow
// control ties the two directions together, so changes to registers, inputs or FIFO levels
// recompute the throttle, the outputs and the transmitter.
Uart::Uart(size_t rx_fifo_size, size_t tx_fifo_size, size_t packet_size, machine::Ticks rx_latency,
           ChipLog& log)
    : rx_fifo_size_(rx_fifo_size),
      tx_fifo_size_(tx_fifo_size),
      packet_size_(packet_size),
      rx_latency_(rx_latency),
      log_(log) {}

// Scheduled events capture this, so they must be cancelled here. PowerOff may also call the
// attachment, which must still exist or have been detached.
Uart::~Uart() { PowerOff(); }

// Neither this nor PowerOff touches dcr_ or inputs_, so both carry over a power cycle.
void Uart::PowerOn(machine::Machine& machine) {
  machine_ = &machine;
  format_ = LineFormat{};
  host_dtr_ = host_rts_ = false;
  break_on_ = false;
  xon_ = 0x11;
  xoff_ = 0x13;
  flow_threshold_ = 0;
  latched_ = 0;
  last_reported_modem_ = -1;  // the first poll reports the state
  UpdateOutputs();
}

void Uart::PowerOff() {
  if (machine_ != nullptr) {
    // Cancelling needs machine_, so it comes before the pointer is cleared. A character on the
    // line is lost without a Transmitted call.
    if (tx_event_ != 0) machine_->CancelEvent(tx_event_);
    CancelRxTimer();
  }
  tx_event_ = 0;
  tx_busy_ = false;
  tx_fifo_.clear();
  rx_fifo_.clear();
  flow_char_pending_ = -1;
  xoff_received_ = false;
  throttled_ = false;
  rx_flush_due_ = false;
  machine_ = nullptr;
  host_dtr_ = host_rts_ = false;
  if (break_on_) {
    break_on_ = false;
    if (attachment_ != nullptr) attachment_->BreakChanged(false);
  }
  UpdateOutputs();
}

void Uart::SetFormat(const LineFormat& format) {
  // The character on the line keeps the format it started with. TryStartTx is needed because a
  // baud of 0 holds the queue until a usable format arrives.
  format_ = format;
  TryStartTx();
}

void Uart::SetControlLines(bool dtr, bool rts) {
  host_dtr_ = dtr;
  host_rts_ = rts;
  UpdateOutputs();
}

// A character already on the line still finishes; the break only keeps further ones from starting,
// hence the restart when it ends.
void Uart::SetBreak(bool on) {
  if (on == break_on_ || !powered()) return;
  break_on_ = on;
  if (attachment_ != nullptr) attachment_->BreakChanged(on);
  if (!on) TryStartTx();
}

void Uart::SetDcr(int n, uint8_t value) {
  dcr_[n] = value;
  UpdateThrottle();
  // UpdateThrottle returns early when the throttle is unchanged, but the new register value can
  // still alter RTS or release held output, so both are brought up to date here.
  UpdateOutputs();
  TryStartTx();
}

void Uart::SetFlowCharacters(uint8_t xon, uint8_t xoff) {
  xon_ = xon;
  xoff_ = xoff;
}

void Uart::SetFlowThreshold(uint8_t threshold) {
  flow_threshold_ = threshold;
  UpdateThrottle();
}

void Uart::ResetTransmit() {
  // The character on the line and a pending flow character are not affected.
  tx_fifo_.clear();
  if (callbacks_.tx_space) callbacks_.tx_space();
  UpdateOutputs();
}

void Uart::ResetReceive() {
  rx_fifo_.clear();
  rx_flush_due_ = false;
  CancelRxTimer();
  UpdateThrottle();
}

bool Uart::Write(std::span<const uint8_t> data) {
  // All or nothing: data that does not fit whole is refused and none of it is queued.
  if (!powered() || data.size() > TxFree()) return false;
  tx_fifo_.insert(tx_fifo_.end(), data.begin(), data.end());
  UpdateOutputs();
  TryStartTx();
  return true;
}

bool Uart::RxReady() const {
  return rx_fifo_.size() >= packet_size_ || (rx_flush_due_ && !rx_fifo_.empty());
}

std::vector<uint8_t> Uart::Read(size_t max_bytes) {
  const size_t n = std::min(max_bytes, rx_fifo_.size());
  std::vector<uint8_t> out(rx_fifo_.begin(), rx_fifo_.begin() + static_cast<ptrdiff_t>(n));
  rx_fifo_.erase(rx_fifo_.begin(), rx_fifo_.begin() + static_cast<ptrdiff_t>(n));
  if (rx_fifo_.empty()) {
    rx_flush_due_ = false;
    CancelRxTimer();
  } else if (!rx_flush_due_ && rx_timer_ == 0) {
    // A non-empty FIFO needs either a running timer or a due flush; otherwise a remainder shorter
    // than a packet would never be reported.
    ArmRxTimer();
  }
  UpdateThrottle();
  return out;
}

uint16_t Uart::StateWord() const {
  uint16_t word = latched_;
  if (inputs_.dcd) word |= kStateDcd;
  if (inputs_.dsr) word |= kStateDsr;
  if (inputs_.ri) word |= kStateRi;
  if (inputs_.cts) word |= kStateCts;
  return word;
}

bool Uart::NotificationPending() const {
  if (!powered()) return false;
  const uint16_t modem = StateWord() & (kStateDcd | kStateDsr | kStateRi | kStateCts);
  // Latched errors count until TakeNotification clears them, modem lines only when they differ
  // from the last report.
  return latched_ != 0 || modem != last_reported_modem_;
}

uint16_t Uart::TakeNotification() {
  const uint16_t word = StateWord();
  last_reported_modem_ = word & (kStateDcd | kStateDsr | kStateRi | kStateCts);
  latched_ = 0;
  return word;
}

void Uart::Attach(LineAttachment* attachment) {
  attachment_ = attachment;
  if (attachment_ != nullptr) {
    // Replays the present state, since later calls report only changes.
    attachment_->OutputsChanged(outputs_);
    if (break_on_) attachment_->BreakChanged(true);
  }
}

void Uart::Receive(const LineChar& c) {
  if (!powered() || format_.baud == 0) {
    LogLine(LineDirection::kReceive, c.value, 0, true);
    return;
  }
  const uint8_t errors = ReceiveErrors(c, format_);
  const uint8_t value = static_cast<uint8_t>(c.value & ((1u << format_.data_bits) - 1));
  // Flow characters are consumed before the FIFO check, so an XON gets through even when the FIFO
  // is full. One received with errors is treated as data.
  if (XonXoff() && errors == 0 && (value == xoff_ || value == xon_)) {
    LogLine(LineDirection::kReceive, value, errors, true);
    xoff_received_ = value == xoff_;
    TryStartTx();
    return;
  }
  if (rx_fifo_.size() >= rx_fifo_size_) {
    LogLine(LineDirection::kReceive, value, errors, true);
    ++overruns_;
    // On overrun the new character is dropped and the stored ones stay; its own errors are still
    // latched.
    latched_ |= kStateOverrun | errors;
    if (callbacks_.state_changed) callbacks_.state_changed();
    return;
  }
  LogLine(LineDirection::kReceive, value, errors, false);
  rx_fifo_.push_back(value);
  if (errors != 0) {
    latched_ |= errors;
    if (callbacks_.state_changed) callbacks_.state_changed();
  }
  UpdateThrottle();
  // The latency runs from the first character into an empty FIFO and is not restarted by later
  // ones.
  if (rx_fifo_.size() == 1 && !rx_flush_due_) ArmRxTimer();
  if (RxReady() && callbacks_.rx_ready) callbacks_.rx_ready();
}

void Uart::ReceiveBreak(bool on) {
  if (!powered() || !on) return;
  latched_ |= kStateBreak;
  if (callbacks_.state_changed) callbacks_.state_changed();
}

void Uart::SetInputs(const ModemInputs& inputs) {
  if (inputs == inputs_) return;
  // Stored even without power, so the state is right at the next PowerOn.
  inputs_ = inputs;
  if (!powered()) return;
  if (callbacks_.state_changed) callbacks_.state_changed();
  TryStartTx();
}

size_t Uart::HighWater() const {
  // With a 256-byte FIFO, threshold 0 gives 256 - 8 = 248, while threshold 31 asks for a margin of
  // 256 and falls back to 128. The result is never below half the FIFO, the release level in
  // UpdateThrottle.
  const size_t margin = 8 * (size_t{flow_threshold_} + 1);
  return rx_fifo_size_ > 2 * margin ? rx_fifo_size_ - margin : rx_fifo_size_ / 2;
}

bool Uart::TxHeld() const {
  if (XonXoff()) return xoff_received_;
  if (!OutputHandshake()) return false;
  switch (dcr_[1] & registers::kDcr1InputsMask) {
    case registers::kDcr1WatchDsr:
      return !inputs_.dsr;
    case registers::kDcr1WatchCtsDsr:
      return !inputs_.dsr || !inputs_.cts;
    default:
      return !inputs_.cts;
  }
}

void Uart::TryStartTx() {
  if (!powered() || tx_busy_ || format_.baud == 0 || break_on_) return;
  uint8_t value = 0;
  // A flow character goes ahead of the queue and ignores TxHeld, so a held transmitter can still
  // send XON or XOFF.
  if (flow_char_pending_ >= 0) {
    value = static_cast<uint8_t>(flow_char_pending_);
    flow_char_pending_ = -1;
  } else if (!tx_fifo_.empty() && !TxHeld()) {
    value = tx_fifo_.front();
    tx_fifo_.pop_front();
  } else {
    return;
  }
  // Character k of a run of back-to-back characters ends at start + ceil(k x exact time).
  const machine::Ticks now = machine_->Now();
  // Ends are computed from the start of the run so that rounding does not add up: at 2.5 ticks per
  // character they fall at 3, 5 and 8, not 3, 6 and 9. A gap or a new format starts a new run.
  if (now != tx_last_end_ || !(tx_run_format_ == format_)) {
    tx_run_start_ = now;
    tx_run_count_ = 0;
    tx_run_format_ = format_;
  }
  const int64_t numerator = int64_t{HalfBitsPerChar(format_)} * machine::kTicksPerSecond;
  const int64_t denominator = 2 * int64_t{format_.baud};
  ++tx_run_count_;
  const machine::Ticks end = std::max(
      now + 1, tx_run_start_ + (tx_run_count_ * numerator + denominator - 1) / denominator);
  // Set before the callbacks below, so a Write made from tx_space only queues and cannot start a
  // second character.
  tx_busy_ = true;
  tx_char_ = LineChar{value, format_, 0, end};
  tx_event_ = machine_->ScheduleEvent(
      end, [this] { FinishTx(); }, "uart tx");
  UpdateOutputs();
  if (callbacks_.tx_space) callbacks_.tx_space();
}

void Uart::FinishTx() {
  tx_event_ = 0;
  tx_busy_ = false;
  tx_last_end_ = tx_char_.end;
  LogLine(LineDirection::kTransmit, tx_char_.value, 0, false);
  if (attachment_ != nullptr) attachment_->Transmitted(tx_char_);
  // Runs before UpdateOutputs so that in RS-485 mode RTS does not drop when another character
  // follows at once.
  TryStartTx();
  UpdateOutputs();
}

void Uart::UpdateOutputs() {
  ModemOutputs next;
  if (powered()) {
    next.dtr = host_dtr_;
    if (Rs485()) {
      // RTS follows the transmitter here and the host's setting is ignored.
      next.rts = tx_busy_ || !tx_fifo_.empty();
    } else {
      next.rts = host_rts_ && !(AutoRts() && throttled_);
    }
  }
  if (next == outputs_) return;
  outputs_ = next;
  if (attachment_ != nullptr) attachment_->OutputsChanged(outputs_);
}

void Uart::UpdateThrottle() {
  const bool flow = AutoRts() || XonXoff();
  bool next = throttled_;
  if (!flow) {
    next = false;
  } else if (rx_fifo_.size() >= HighWater()) {
    // Between half full and HighWater the previous state stays, which keeps the throttle from
    // toggling on each character. With 256 bytes and threshold 0 it sets at 248 and clears at 128.
    next = true;
  } else if (rx_fifo_.size() <= rx_fifo_size_ / 2) {
    next = false;
  }
  if (next == throttled_) return;
  throttled_ = next;
  if (XonXoff()) {
    // There is one slot, so a newer flow character replaces one not yet sent.
    flow_char_pending_ = throttled_ ? xoff_ : xon_;
    TryStartTx();
  }
  UpdateOutputs();
}

void Uart::ArmRxTimer() {
  if (!powered()) return;
  rx_timer_ = machine_->ScheduleEvent(
      machine_->Now() + rx_latency_,
      [this] {
        // Cleared first, so a Read made from rx_ready does not cancel an event that has already
        // fired.
        rx_timer_ = 0;
        rx_flush_due_ = true;
        if (RxReady() && callbacks_.rx_ready) callbacks_.rx_ready();
      },
      "uart rx latency");
}

void Uart::CancelRxTimer() {
  if (rx_timer_ != 0 && machine_ != nullptr) machine_->CancelEvent(rx_timer_);
  rx_timer_ = 0;
}

void Uart::LogLine(LineDirection direction, uint8_t value, uint8_t errors, bool dropped) {
  if (!log_.capture_traffic) return;
  log_.line.push_back(
      LineRecord{machine_ != nullptr ? machine_->Now() : 0, direction, value, errors, dropped});
}

}  // namespace vx::hardware
