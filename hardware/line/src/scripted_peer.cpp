// The scripted peer.
#include "hardware/line/scripted_peer.h"

#include <algorithm>
#include <memory>

namespace vx::hardware::line {

// The initial input levels are pushed at once, so the connector does not have to wait for the
// first change.
ScriptedPeer::ScriptedPeer(machine::Machine& machine, SerialConnector& connector)
    : machine_(machine), connector_(connector) {
  connector_.Attach(this);
  connector_.SetInputs(inputs_);
}

ScriptedPeer::~ScriptedPeer() {
  // Callbacks still pending capture this, so they must not outlive the peer.
  for (uint64_t id : events_) machine_.CancelEvent(id);
  connector_.Attach(nullptr);
}

// The event's id exists only after ScheduleEvent returns, so the callback finds it through a
// shared slot that is filled in afterwards. It drops its id before calling fire, which keeps
// events_ down to events still pending.
uint64_t ScriptedPeer::Schedule(machine::Ticks due, std::function<void()> fire, const char* name) {
  auto slot = std::make_shared<uint64_t>(0);
  const uint64_t id = machine_.ScheduleEvent(
      due,
      [this, slot, fire = std::move(fire)] {
        events_.erase(*slot);
        fire();
      },
      name);
  *slot = id;
  events_.insert(id);
  return id;
}

void ScriptedPeer::Send(std::span<const uint8_t> bytes) { SendAt(machine_.Now(), bytes); }

void ScriptedPeer::Send(std::string_view text) {
  Send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The bytes share one earliest start time. The queue is strictly first in, first out, so an entry
// with a late time also holds back those queued behind it.
void ScriptedPeer::SendAt(machine::Ticks at, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) queue_.push_back(Pending{b, 0, at});
  TrySend();
}

void ScriptedPeer::SendWithErrors(uint8_t value, uint8_t errors) {
  queue_.push_back(Pending{value, errors, machine_.Now()});
  TrySend();
}

void ScriptedPeer::HonourRts(bool on) {
  honour_rts_ = on;
  TrySend();
}

// Starts at most one character and is harmless to call at any moment; whatever may lift one of the
// blocking conditions calls it again.
void ScriptedPeer::TrySend() {
  if (sending_ || waiting_for_time_ || queue_.empty() || format_.baud == 0) return;
  // RTS is tested only when a character is about to start, so a drop in mid-character lets that
  // character finish.
  if (honour_rts_ && !chip_outputs_.rts) return;
  const machine::Ticks now = machine_.Now();
  const Pending next = queue_.front();
  if (next.not_before > now) {
    // The flag stops further calls from scheduling a second wait for the same queue head.
    waiting_for_time_ = true;
    Schedule(
        next.not_before,
        [this] {
          waiting_for_time_ = false;
          TrySend();
        },
        "peer wait");
    return;
  }
  queue_.pop_front();
  sending_ = true;
  const LineChar c{next.value, format_, next.errors, now + CharTicks(format_)};
  Schedule(
      c.end,
      [this, c] {
        // Cleared before Receive, so that a call back into TrySend during delivery can start the
        // next character; the TrySend below then returns at once.
        sending_ = false;
        connector_.Receive(c);
        TrySend();
      },
      "peer tx");
}

void ScriptedPeer::SetBreak(bool on) { connector_.ReceiveBreak(on); }

void ScriptedPeer::SetInputs(const ModemInputs& inputs) {
  inputs_ = inputs;
  connector_.SetInputs(inputs_);
}

void ScriptedPeer::SetCts(bool on) {
  inputs_.cts = on;
  SetInputs(inputs_);
}

void ScriptedPeer::SetDsr(bool on) {
  inputs_.dsr = on;
  SetInputs(inputs_);
}

void ScriptedPeer::SetDcd(bool on) {
  inputs_.dcd = on;
  SetInputs(inputs_);
}

void ScriptedPeer::SetRi(bool on) {
  inputs_.ri = on;
  SetInputs(inputs_);
}

std::vector<uint8_t> ScriptedPeer::ReceivedBytes() const {
  std::vector<uint8_t> out;
  for (const Received& r : received_) out.push_back(r.value);
  return out;
}

void ScriptedPeer::Transmitted(const LineChar& c) {
  // Keeps only the data bits of this side's format: with 7 data bits the mask is 0x7F, so a value
  // of 0xC1 is recorded as 0x41.
  const uint8_t mask = static_cast<uint8_t>((1u << format_.data_bits) - 1);
  received_.push_back(
      Received{c.end, static_cast<uint8_t>(c.value & mask), ReceiveErrors(c, format_)});
}

void ScriptedPeer::OutputsChanged(const ModemOutputs& outputs) {
  chip_outputs_ = outputs;
  output_history_.push_back(OutputChange{machine_.Now(), outputs});
  // Raised RTS may release a queue that HonourRts was holding back.
  TrySend();
}

void ScriptedPeer::BreakChanged(bool on) {
  chip_break_ = on;
  if (on) ++chip_breaks_seen_;
}

}  // namespace vx::hardware::line
