// Internal state of the bus, shared by its source files: ports, device instances, pipes,
// transfers and the transaction engine.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "usb/bus.h"
#include "usb/timing.h"

namespace vx::usb {

namespace detail {

// Where a control transfer stands; bulk and interrupt transfers stay in kData.
enum class Stage : uint8_t { kSetup, kData, kStatus };

struct Transfer {
  TransferId id = 0;
  DeviceHandle device = 0;
  uint8_t endpoint = 0;  // pipe address; 0x00 for the default pipe
  EndpointType type = EndpointType::kControl;
  bool in = false;
  bool by_bus = false;
  SetupPacket setup{};
  std::vector<uint8_t> out;      // OUT data
  std::vector<uint8_t> in_data;  // IN data: received (bulk, interrupt) or answered (control)
  size_t length = 0;             // data-stage length asked for
  size_t done = 0;               // data-stage bytes moved so far
  Completion completion;
  Ticks submitted = 0;
  Ticks started = -1;
  uint64_t timeout_event = 0;
  bool finishing = false;  // its completion is already scheduled
  bool silent = false;     // the device did not answer: only time-out, cancel or detach end it
  bool stalled = false;    // control: the device refused; the status stage reports it
  Stage stage = Stage::kData;
  Ticks processing = 0;  // control: device time before the status stage
  std::vector<PacketRecord> packets;
};

struct Pipe {
  EndpointInfo info;
  uint8_t interface = 0;
  std::deque<Transfer*> queue;  // head first; only the head moves on the wire
  bool parked = false;          // the head was NAKed; waiting for EndpointReady
  bool ready_latched = false;   // EndpointReady came while a transaction was on the wire
  bool halted = false;
  Ticks eligible_at = 0;  // earliest start of the head's next transaction
  int64_t last_poll_frame = -1'000'000;
  uint32_t poll_frames = 1;  // interrupt polling period in frames

  bool periodic() const { return info.type() == EndpointType::kInterrupt; }
};

struct Device {
  DeviceHandle handle = 0;
  PortId port = 0;
  bool connected = true;
  bool announced = false;
  uint8_t address = 0;
  uint8_t pending_address = 0;  // assigned by SET_ADDRESS once it succeeds
  int attempts = 0;             // enumeration attempts started
  DeviceInfo info;
  Pipe control;
  std::map<uint8_t, Pipe> pipes;  // configured endpoints other than the default pipe
  uint8_t configuration_value = 0;
  std::map<uint8_t, uint8_t> alternate;  // interface number -> setting
};

class Port final : public DevicePort {
 public:
  Port(Bus::Impl& bus, PortId number) : bus_(bus), number_(number) {}
  machine::Machine& machine() override;
  void EndpointReady(uint8_t endpoint) override;
  void Unplug() override;

  PortId number() const { return number_; }
  DeviceModel* model = nullptr;
  uint32_t session = 0;     // changes whenever the port's connection changes
  DeviceHandle device = 0;  // the connected instance; 0 when none
  PortState state = PortState::kEmpty;

 private:
  Bus::Impl& bus_;
  PortId number_;
};

// What the end of the transaction on the wire does to its transfer.
enum class Outcome : uint8_t { kContinue, kNextStage, kPark, kParkSilent, kComplete };

struct InFlight {
  TransferId transfer = 0;  // 0: the wire is free
  DeviceHandle device = 0;
  Ticks end = 0;
  Outcome outcome = Outcome::kContinue;
  Stage next_stage = Stage::kData;
  Ticks delay = 0;  // before the next stage
  Status status = kStatusSuccess;
  bool halt = false;
};

enum class EnumStep : uint8_t {
  kDevice8,
  kSetAddress,
  kDevice18,
  kConfiguration9,
  kConfigurationAll,
  kLanguages,
  kManufacturer,
  kProduct,
  kSerialNumber,
  kSetConfiguration,
};

}  // namespace detail

class Bus::Impl {
 public:
  explicit Impl(machine::Machine& machine);

  machine::Machine& machine() { return machine_; }
  Ticks Now() const { return machine_.Now(); }

  // ---- Ports (bus.cpp) ----
  bool Plug(DeviceModel& model, PortId number);
  PortId FreePort() const;
  bool Unplug(PortId number);
  Status CyclePort(DeviceHandle handle);
  void EndpointReady(detail::Port& port, uint8_t endpoint);
  detail::Port* FindPort(PortId number) const;
  detail::Device* FindDevice(DeviceHandle handle) const;
  detail::Device* LiveDevice(DeviceHandle handle) const;  // connected and announced
  detail::Pipe* FindPipe(detail::Device& device, uint8_t endpoint);
  std::vector<DeviceHandle> Devices() const;

  // ---- Enumeration (enumeration.cpp) ----
  void StartReset(PortId number, uint32_t session);
  void OnEnumReply(DeviceHandle handle, detail::EnumStep step, const TransferResult& r);

  // ---- Transfers and engine (engine.cpp) ----
  SubmitResult SubmitControl(detail::Device& device, const SetupPacket& setup,
                             std::span<const uint8_t> out_data, Ticks timeout, bool by_bus,
                             Completion completion);
  SubmitResult SubmitData(detail::Device& device, detail::Pipe& pipe, size_t length,
                          std::span<const uint8_t> out_data, Ticks timeout, Completion completion);
  bool Cancel(TransferId id);
  size_t Abort(detail::Pipe& pipe, Status status);
  std::vector<TransferRecord> Pending() const;
  void ApplyConfiguration(detail::Device& device, uint8_t value);
  void ApplyInterface(detail::Device& device, uint8_t interface, uint8_t alternate);

  ArrivalListener* listener = nullptr;
  TransferLog log;

 private:
  template <class F>
  uint64_t At(Ticks due, const char* name, F&& fire) {
    return machine_.ScheduleEvent(
        due,
        [alive = std::weak_ptr<int>(alive_), fire = std::forward<F>(fire)]() mutable {
          if (!alive.expired()) fire();
        },
        name);
  }

  // Ports
  void Connect(detail::Port& port);
  void Disconnect(detail::Port& port, DeviceModel& model);
  void DeliverDetach(DeviceHandle handle);
  void Note(const char* what, uint64_t a, uint64_t b = 0);

  // Enumeration
  void EnumSend(detail::Device& device, detail::EnumStep step, const SetupPacket& setup);
  void EnumNextString(detail::Device& device, detail::EnumStep after);
  void EnumFailed(detail::Device& device);
  void Announce(detail::Device& device);
  uint8_t AllocateAddress();
  void ReleaseAddress(detail::Device& device);

  // Transfers
  SubmitResult Enqueue(detail::Pipe& pipe, std::unique_ptr<detail::Transfer> transfer,
                       Ticks timeout);
  void MakeHead(detail::Pipe& pipe, Ticks now);
  void RemoveFromQueue(detail::Transfer& t);
  bool FinishLater(detail::Transfer& t, Status status);
  void Complete(detail::Transfer& t, Status status);
  void OnTimeout(TransferId id);
  void FailHaltedQueue(DeviceHandle handle, uint8_t endpoint);
  void Snoop(detail::Device& device, const detail::Transfer& t);
  void RemovePipes(detail::Device& device, bool all, uint8_t interface);
  void AddPipes(detail::Device& device, const InterfaceSetting& setting);
  // The recorded form of a transfer as far as it went, pending.
  TransferRecord RecordOf(const detail::Transfer& t) const;
  void Record(const detail::Transfer& t, Status status);

  // Engine
  void Kick();
  void ScheduleEngine(Ticks when);
  void EngineEvent();
  // Earliest start of any waiting transaction at or after `now`; kInfinite when none waits.
  Ticks NextStart(Ticks now, detail::Device** device, detail::Pipe** pipe);
  void StartTransaction(detail::Device& device, detail::Pipe& pipe);
  void EndTransaction();
  Ticks NextPollSlot(const detail::Pipe& pipe, Ticks t) const;

  machine::Machine& machine_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::map<PortId, std::unique_ptr<detail::Port>> ports_;
  std::map<DeviceHandle, std::unique_ptr<detail::Device>> devices_;
  std::unordered_map<TransferId, std::unique_ptr<detail::Transfer>> transfers_;
  std::bitset<128> addresses_;  // in use; address 0 is the default address
  DeviceHandle next_handle_ = 1;
  TransferId next_transfer_ = 1;

  detail::InFlight in_flight_;
  bool in_engine_ = false;
  uint64_t engine_event_ = 0;
  Ticks engine_due_ = 0;
};

}  // namespace vx::usb
