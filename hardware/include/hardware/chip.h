// A VX4810-family chip (or sibling) as a USB device model: it answers the standard, class and
// vendor requests of its profile, moves serial data through its UART, keeps its memories across
// unplugging, presents the identity stored in its configuration memory at every enumeration, and
// misbehaves on demand through its fault plan.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "chip_protocol/authentication.h"
#include "hardware/chip_log.h"
#include "hardware/faults.h"
#include "hardware/identity_image.h"
#include "hardware/nonvolatile_memory.h"
#include "hardware/profile.h"
#include "hardware/uart.h"
#include "usb/device_model.h"

namespace vx::hardware {

class Chip : public usb::DeviceModel {
 public:
  explicit Chip(ChipProfile profile);
  ~Chip() override;
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  const ChipProfile& profile() const { return profile_; }

  // ---- DeviceModel ----
  void OnAttach(usb::DevicePort& port) override;
  void OnDetach() override;
  usb::ControlReply Control(const usb::SetupPacket& setup,
                            std::span<const uint8_t> out_data) override;
  usb::InReply In(uint8_t endpoint, size_t max_bytes) override;
  usb::Handshake Out(uint8_t endpoint, std::span<const uint8_t> data) override;

  // ---- Serial line ----
  SerialConnector& line() { return uart_; }
  Uart& uart() { return uart_; }

  // ---- Memories (they survive detach and re-attach) ----
  NonVolatileMemory& eeprom() { return eeprom_; }                    // classic configuration EEPROM
  NonVolatileMemory& otp() { return otp_; }                          // Y generation
  NonVolatileMemory& hidden_otp() { return hidden_otp_; }            // Y generation, read-only
  NonVolatileMemory& external_eeprom() { return external_eeprom_; }  // Y generation 24C02
  NonVolatileMemory& mtp() { return mtp_; }                          // VX519X, hidden area from 768

  // The identity presented at the last enumeration (attach).
  const PresentedIdentity& identity() const { return identity_; }
  // Builds the descriptors for `identity` (device, configuration, string n).
  std::vector<uint8_t> DeviceDescriptor() const;
  std::vector<uint8_t> ConfigurationDescriptor() const;

  // ---- Observation ----
  ChipLog& log() { return log_; }
  bool attached() const { return port_ != nullptr; }
  bool configured() const { return configuration_ != 0; }
  bool remote_wakeup_enabled() const { return remote_wakeup_; }
  // Value of classic register r (writes stored), 0 when never written.
  uint16_t Register(uint8_t r) const;
  uint8_t Dcr(int n) const { return uart_.dcr(n); }
  uint8_t YRegister(uint8_t address) const { return y_registers_[address]; }
  uint16_t Vx519xRegister(uint16_t address) const;
  bool mass_storage_enabled() const { return msd_enabled_; }
  bool firmware_update_requested() const { return firmware_update_; }
  // Count of each sibling reset or encapsulated command received, by bRequest.
  const std::map<uint8_t, int>& commands_seen() const { return commands_seen_; }

  // ---- Fault injection ----
  FaultPlan& faults() { return faults_; }
  // NAK every transaction on `endpoint` for `duration` from now, then signal it ready.
  void NakEndpointFor(uint8_t endpoint, machine::Ticks duration);
  // Leaves the bus at an absolute virtual time (armed now if attached, else at the next attach).
  void DetachAt(machine::Ticks when);
  // From now on reports `words` as the UART state (profile field frozen_states), starting with the
  // first; empty: the UART's real state again.
  void FreezeState(std::vector<uint16_t> words);

 private:
  usb::ControlReply Dispatch(const usb::SetupPacket& s, std::span<const uint8_t> out);
  usb::ControlReply Standard(const usb::SetupPacket& s);
  usb::ControlReply ClassRequest(const usb::SetupPacket& s, std::span<const uint8_t> out);
  usb::ControlReply Authentication(const usb::SetupPacket& s, std::span<const uint8_t> out);
  usb::ControlReply Classic(const usb::SetupPacket& s);
  usb::ControlReply ClassicRead(uint16_t value);
  usb::ControlReply ClassicWrite(uint16_t value, uint16_t index);
  usb::ControlReply YRequest(const usb::SetupPacket& s, std::span<const uint8_t> out);
  usb::ControlReply Vx519xRequest(const usb::SetupPacket& s, std::span<const uint8_t> out);
  usb::ControlReply Vx58xxRequest(const usb::SetupPacket& s);
  std::vector<uint8_t> StringDescriptor(uint8_t index) const;
  bool HasGroup(uint32_t group) const { return (profile_.register_groups & group) != 0; }
  machine::Ticks Now() const;
  uint64_t Schedule(machine::Ticks due, std::function<void()> fire, const char* name);
  void CancelScheduled();
  void ScheduleUnplug(machine::Ticks when);
  void ResetRegisters();
  void Event(std::string text);
  void SignalReady(uint8_t endpoint, bool& waiting);
  void StartFrozenStateTicks();
  void FrozenStateTick();
  std::vector<uint8_t> InterruptPacket(uint16_t state) const;

  ChipProfile profile_;
  ChipLog log_;
  Uart uart_;
  FaultPlan faults_;
  usb::DevicePort* port_ = nullptr;
  machine::Machine* machine_ = nullptr;
  std::set<uint64_t> scheduled_;
  std::optional<machine::Ticks> detach_at_;

  NonVolatileMemory eeprom_;
  NonVolatileMemory otp_;
  NonVolatileMemory hidden_otp_;
  NonVolatileMemory external_eeprom_;
  NonVolatileMemory mtp_;
  PresentedIdentity identity_;

  uint8_t configuration_ = 0;
  bool remote_wakeup_ = false;
  std::map<uint8_t, uint16_t> registers_;
  uint8_t y_registers_[256] = {};
  uint8_t i2c_slave_ = 0xA0;
  uint16_t i2c_clock_ = 0;
  std::map<uint16_t, uint16_t> vx519x_registers_;
  std::map<uint16_t, std::vector<uint8_t>> vx519x_gpio_;
  bool msd_enabled_ = false;
  bool firmware_update_ = false;
  std::map<uint8_t, int> commands_seen_;
  uint8_t line_coding_[7] = {0x80, 0x25, 0, 0, 0, 0, 8};
  uint16_t comm_feature_[3] = {0, 0, 0};

  // Endpoints that answered NAK and wait for EndpointReady.
  bool bulk_in_waiting_ = false;
  bool bulk_out_waiting_ = false;
  bool interrupt_waiting_ = false;
  bool frozen_due_ = false;
  bool frozen_ticking_ = false;
  size_t frozen_next_ = 0;  // index of the next frozen state word to report
  uint64_t bulk_out_bytes_ = 0;

  // Authentication exchange, chip side.
  struct AuthStage {
    bool have_config = false;
    bool have_challenge = false;
    chip_protocol::auth::StageConfig config{};
    uint8_t challenge[chip_protocol::auth::kChallengeSize] = {};
    bool ready = false;
    uint8_t answer[chip_protocol::auth::kAnswerSize] = {};
  };
  AuthStage auth_[chip_protocol::auth::kStages];
};

}  // namespace vx::hardware
