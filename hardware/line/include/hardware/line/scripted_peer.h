// A scripted device on the far end of a straight cable, driven by a test: it sends bytes at its
// own character time (now or at a given time, with injected line errors), drives the chip's input
// pins, holds break, and records what the chip sent with its timing and the chip's outputs.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "hardware/line.h"
#include "machine/machine.h"

namespace vx::hardware::line {

class ScriptedPeer : public LineAttachment {
 public:
  struct Received {
    machine::Ticks time;  // end of the character's stop bit
    uint8_t value;
    uint8_t errors;  // as the peer's receiver saw it (format mismatch)
  };
  struct OutputChange {
    machine::Ticks time;
    ModemOutputs outputs;
  };

  // Plugs into `connector` at once; unplugs when destroyed.
  ScriptedPeer(machine::Machine& machine, SerialConnector& connector);
  ~ScriptedPeer() override;
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // The peer's own framing, for what it sends and how it reads what it receives.
  void SetFormat(const LineFormat& format) { format_ = format; }
  const LineFormat& format() const { return format_; }

  // Queues bytes; they go out back to back, the first no earlier than `at` (absolute time).
  void Send(std::span<const uint8_t> bytes);
  void Send(const std::vector<uint8_t>& bytes) { Send(std::span<const uint8_t>(bytes)); }
  void Send(std::string_view text);
  void SendAt(machine::Ticks at, std::span<const uint8_t> bytes);
  // One character carrying forced receive errors (kFramingError, kParityError).
  void SendWithErrors(uint8_t value, uint8_t errors);
  size_t pending() const { return queue_.size() + (sending_ ? 1 : 0); }
  // With it, the peer starts no character while the chip's RTS is low.
  void HonourRts(bool on);

  void SetBreak(bool on);
  void SetInputs(const ModemInputs& inputs);
  const ModemInputs& inputs() const { return inputs_; }
  void SetCts(bool on);
  void SetDsr(bool on);
  void SetDcd(bool on);
  void SetRi(bool on);

  const std::vector<Received>& received() const { return received_; }
  std::vector<uint8_t> ReceivedBytes() const;
  void ClearReceived() { received_.clear(); }
  ModemOutputs chip_outputs() const { return chip_outputs_; }
  const std::vector<OutputChange>& output_history() const { return output_history_; }
  bool chip_break() const { return chip_break_; }
  int chip_breaks_seen() const { return chip_breaks_seen_; }

  // LineAttachment
  void Transmitted(const LineChar& c) override;
  void OutputsChanged(const ModemOutputs& outputs) override;
  void BreakChanged(bool on) override;

 private:
  struct Pending {
    uint8_t value;
    uint8_t errors;
    machine::Ticks not_before;
  };
  void TrySend();
  uint64_t Schedule(machine::Ticks due, std::function<void()> fire, const char* name);

  machine::Machine& machine_;
  SerialConnector& connector_;
  LineFormat format_;
  ModemInputs inputs_;
  std::deque<Pending> queue_;
  bool sending_ = false;
  bool waiting_for_time_ = false;
  bool honour_rts_ = false;
  std::set<uint64_t> events_;
  std::vector<Received> received_;
  ModemOutputs chip_outputs_;
  std::vector<OutputChange> output_history_;
  bool chip_break_ = false;
  int chip_breaks_seen_ = 0;
};

}  // namespace vx::hardware::line
