// What the host does at start-up, written from the documented identification rules and the
// shared authentication definitions, to prove that each profile enumerates as its chip type.
#pragma once

#include "chip_fixture.h"
#include "chip_protocol/authentication.h"
#include "chip_protocol/identification.h"

namespace vx::hardware::test {

namespace auth = chip_protocol::auth;

// Runs the two-stage exchange; true when the chip's stage-2 answer verifies.
inline bool Authenticate(ChipBench& b, uint32_t run_value) {
  const uint16_t itf = b.chip.profile().uart_interface;
  const auth::RunPlan plan = auth::DeriveRunPlan(run_value);
  // `expected` is what the host computes and `answer` what the chip returns, both indexed by stage
  // - 1.
  uint8_t expected[auth::kStages][auth::kAnswerSize] = {};
  uint8_t answer[auth::kStages][auth::kAnswerSize] = {};
  for (uint8_t stage = 1; stage <= auth::kStages; ++stage) {
    const auth::StagePlan& p = plan.stage[stage - 1];
    uint8_t config[8];
    uint8_t challenge[8];
    auth::BuildConfiguration(p.config, stage, config);
    auth::BuildChallenge(p.challenge, stage, challenge);
    // One response that parses is enough for the stage; the others may fail to.
    bool marked = false;
    uint8_t read_index = 0;
    auto read_response = [&] {
      usb::ControlReply r = b.Request(auth::kGetResponseRequestType, auth::kGetResponseRequest,
                                      stage, itf, auth::kBlockSize);
      // A refused or wrongly sized reply is skipped without an error and does not advance
      // read_index. The stage fails only if `marked` is still false at its end.
      if (r.handshake != usb::Handshake::kAck || r.data.size() != auth::kBlockSize) return;
      if (auth::ParseResponse(r.data.data(), stage, answer[stage - 1])) marked = true;
      const int dcr = auth::DcrAfterResponse(p, read_index++, r.data.data());
      // A negative result asks for no read; otherwise 3, for example, reads register 0x83. The
      // reply is ignored.
      if (dcr >= 0) b.Read(static_cast<uint16_t>(0x80 + dcr));
    };
    auto send = [&](auth::BlockKind kind, const uint8_t* block) {
      b.Request(auth::kSendBlockRequestType, auth::kSendBlockRequest,
                auth::SendBlockValue(stage, kind), itf, 0,
                std::vector<uint8_t>(block, block + auth::kBlockSize));
      // Each block sent is followed by a response read, so a stage makes two reads plus
      // p.extra_reads.
      read_response();
    };
    if (p.challenge_first) {
      send(auth::kChallenge, challenge);
      send(auth::kConfiguration, config);
    } else {
      send(auth::kConfiguration, config);
      send(auth::kChallenge, challenge);
    }
    for (int i = 0; i < p.extra_reads; ++i) read_response();
    // Ends the exchange at once, so stage 2 is not tried after a stage 1 without a valid response.
    if (!marked) return false;
    auth::ComputeAnswer(p.config, p.challenge, expected[stage - 1]);
  }
  uint8_t verify[auth::kAnswerSize];
  // The check value combines both expected answers and is compared with the chip's stage 2 answer
  // alone; its stage 1 answer is not compared.
  auth::Chain(expected[0], expected[1], verify);
  for (int i = 0; i < auth::kAnswerSize; ++i) {
    if (verify[i] != answer[1][i]) return false;
  }
  return true;
}

// The chip type the documented start-up rules give; -2 when authentication fails.
inline int Identify(ChipBench& b) {
  const std::vector<uint8_t> d = b.Request(0x80, 0x06, 0x0100, 0, 18).data;
  const uint8_t device_class = d[4];
  const uint8_t max_packet0 = d[7];
  const uint16_t bcd_device = static_cast<uint16_t>(d[12] | d[13] << 8);
  int type = -1;
  // The order matters: class 2 wins even when the packet size is 64, and the size is tested before
  // the remaining class values.
  if (device_class == 0x02) {
    type = 0;
  } else if (max_packet0 == 64) {
    // Provisional: the product string, registers, probe and EEPROM below can still change it.
    type = 2;
  } else if (device_class == 0x00 || device_class == 0xFF || max_packet0 == 8) {
    type = 1;
  }
  if (type == 2) {
    const std::u16string product = StringOf(b.Request(0x80, 0x06, 0x0302, 0x0409, 255));
    // The size checks guard the index, so a short or missing product string leaves type 2 in
    // place.
    if (product.size() > 23 && product[23] == u'C') type = 3;
    if (product.size() > 22 && product[22] == u'D') type = 4;
  }
  // Overrides the product string result, and as the type is then no longer 2, the register check
  // is skipped.
  if (bcd_device == 0x0450) type = 10;
  if (type == 2) {
    uint8_t regs[4] = {};
    for (int i = 0; i < 4; ++i) {
      usb::ControlReply r = b.Read(static_cast<uint16_t>(0x8C + i));
      if (r.handshake == usb::Handshake::kAck && !r.data.empty()) regs[i] = r.data[0];
      if (i == 0 && r.handshake == usb::Handshake::kStall) type = 5;
    }
    // A stall on the first register leaves regs[0] at zero, so the type 5 set in the loop survives
    // this line.
    if (regs[0] != 0 && regs[1] != 0) type = 4;
  }
  // Runs whatever type was found so far, and a stall or the signature overrides it. Other replies
  // change nothing.
  usb::ControlReply probe = b.Read(chip_protocol::kIdentityProbeValue);
  if (probe.handshake == usb::Handshake::kStall) {
    type = 5;
  } else if (probe.data.size() == 2 &&
             (probe.data[0] | probe.data[1] << 8) == chip_protocol::kAuthenticationSignature) {
    if (!Authenticate(b, 0x12345678)) return -2;
    type = 6;
  }
  if (type == 4) {
    // Low byte at 0xFA, high byte at 0xFB: 0x02 and 0x04 give 0x0402, type 8. The two reads may
    // run in either order, as each sets its own address. A word not listed leaves type 4.
    const uint16_t word = static_cast<uint16_t>(b.EepromRead(0xFA) | b.EepromRead(0xFB) << 8);
    switch (word) {
      case 0x0401:
        type = 7;
        break;
      case 0x0402:
        type = 8;
        break;
      case 0x0403:
        type = 9;
        break;
      case 0x0301:
        type = 3;
        break;
      case 0x0404:
        type = 14;
        break;
      default:
        break;
    }
  }
  return type;
}

}  // namespace vx::hardware::test
