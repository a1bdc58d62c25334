// The authentication exchange against the chip side, from the shared definitions.
#include <gtest/gtest.h>

#include "chip_fixture.h"
#include "host_side.h"

namespace vx::hardware::test {
namespace {

// Runs the host side of the authentication exchange against simulated chips, either whole through
// Authenticate() or request by request. Genuine chips must pass, while a counterfeit and a chip of
// another kind must fail. The single-request tests cover what the chip holds between requests: no
// answer until a stage has both blocks, and none left after a power cycle.
TEST(Authentication, GenuineChipPassesForManyRunValues) {
  ChipBench b(profiles::LN());
  // Gives 1, 20, 153, 1084 and so on; the limit keeps the last product below 2^32, so the sequence
  // cannot wrap.
  for (uint32_t run = 1; run < 200'000'000; run = run * 7 + 13) {
    EXPECT_TRUE(Authenticate(b, run)) << run;
  }
}

TEST(Authentication, CounterfeitFailsAndOtherChipsRefuseTheRequests) {
  machine::Machine m;
  ChipBench fake(profiles::CounterfeitFailsAuthentication(), &m);
  EXPECT_FALSE(Authenticate(fake, 42));
  ChipBench qr(profiles::QR(), &m);
  EXPECT_FALSE(Authenticate(qr, 42));
  EXPECT_EQ(qr.Request(auth::kGetResponseRequestType, auth::kGetResponseRequest, 1, 0, 8).handshake,
            usb::Handshake::kStall);
}

TEST(Authentication, ResponseCarriesNoMarkerUntilBothBlocksArrived) {
  ChipBench b(profiles::LN());
  const auth::StagePlan& p = auth::DeriveRunPlan(99).stage[0];
  uint8_t config[8];
  auth::BuildConfiguration(p.config, 1, config);
  b.Request(auth::kSendBlockRequestType, auth::kSendBlockRequest,
            auth::SendBlockValue(1, auth::kConfiguration), 0, 0,
            std::vector<uint8_t>(config, config + 8));
  uint8_t answer[auth::kAnswerSize];
  std::vector<uint8_t> r = b.Request(0xA1, auth::kGetResponseRequest, 1, 0, 8).data;
  // Only the configuration has been sent; the challenge is still due.
  EXPECT_FALSE(auth::ParseResponse(r.data(), 1, answer));
  // A block for the wrong stage or kind, or damaged, is refused.
  EXPECT_EQ(b.Request(auth::kSendBlockRequestType, auth::kSendBlockRequest,
                      auth::SendBlockValue(2, auth::kConfiguration), 0, 0,
                      std::vector<uint8_t>(config, config + 8))
                .handshake,
            usb::Handshake::kStall);
  // One flipped bit in the block that was accepted above, so the damage alone causes the stall.
  config[3] ^= 1;
  EXPECT_EQ(b.Request(auth::kSendBlockRequestType, auth::kSendBlockRequest,
                      auth::SendBlockValue(1, auth::kConfiguration), 0, 0,
                      std::vector<uint8_t>(config, config + 8))
                .handshake,
            usb::Handshake::kStall);
}

TEST(Authentication, StateStartsOverAtEveryPowerUp) {
  ChipBench b(profiles::LN());
  ASSERT_TRUE(Authenticate(b, 5));
  b.Replug();
  uint8_t answer[auth::kAnswerSize];
  std::vector<uint8_t> r = b.Request(0xA1, auth::kGetResponseRequest, 2, 0, 8).data;
  // Stage 2 had its answer before the replug, so a response that parsed here would be a leftover.
  EXPECT_FALSE(auth::ParseResponse(r.data(), 2, answer));
}

}  // namespace
}  // namespace vx::hardware::test
