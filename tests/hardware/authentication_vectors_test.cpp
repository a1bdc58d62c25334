// Known-answer vectors of the authentication exchange. The chip and the driver build on the same
// shared routines, so an exchange between them passes whatever those routines compute; only fixed
// bytes notice a change. The bytes below were computed once and checked against a separate model
// of the algorithm; the requests use literal numbers for the same reason.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "chip_fixture.h"
#include "chip_protocol/authentication.h"

namespace vx::hardware::test {
namespace {

namespace auth = chip_protocol::auth;

using Block = std::array<uint8_t, 8>;
using Answer = std::array<uint8_t, 6>;
using Challenge = std::array<uint8_t, 7>;

// Compares the shared authentication routines, and then a simulated chip built on them, with fixed
// bytes. The first tests go from the inside out: substitution table, generators, run plan, block
// encoding, answers and the DCR reads, mostly against kStages and the response blocks that follow
// it. The chip tests send the same encoded blocks through Send() and read them back through
// Response(), so a difference there but not in the routine tests points at the chip. ToArray()
// turns raw pointers into arrays that compare and print as a whole; the caller must supply at
// least N bytes.
template <size_t N>
std::array<uint8_t, N> ToArray(const uint8_t* p) {
  std::array<uint8_t, N> a{};
  for (size_t i = 0; i < N; ++i) a[i] = p[i];
  return a;
}

// One stage of the run plan of run value 0x12345678, and what it gives on the wire.
struct StageVector {
  uint8_t generator;
  uint8_t shift;
  uint32_t seed;
  // The order in which the plan sends the two blocks. The chip accepts either order:
  // RunBothStages() sends stage 2 configuration first although its plan says otherwise.
  bool challenge_first;
  // Reads of the response made after the two that follow the sends, so a value of 2 means reads 2
  // and 3.
  uint8_t extra_reads;
  // One bit for each read, lowest bit for read 0: 0x5 selects reads 0 and 2, 0x9 selects reads 0
  // and 3.
  uint8_t dcr_reads;
  Challenge challenge;
  Block configuration_block;  // encoded
  Block challenge_block;      // encoded
  // For stage 2 this value never goes out as it stands; the chip returns it chained with the stage
  // 1 answer, as kChained.
  Answer answer;              // ComputeAnswer of the stage
};

constexpr uint32_t kRunValue = 0x12345678;
const StageVector kStages[2] = {
    {1, 5, 0x02B12C31, true, 2, 0x5, Challenge{0x78, 0xA6, 0x0F, 0xED, 0x63, 0x54, 0xF0},
     Block{0x06, 0x9A, 0xAA, 0xB6, 0x47, 0x42, 0x36, 0xB2},
     Block{0xE4, 0xFB, 0xD6, 0x8F, 0x74, 0x84, 0x73, 0x1A},
     Answer{0xA7, 0xDB, 0x87, 0xD7, 0xC1, 0x3A}},
    {0, 3, 0xA1739C7B, true, 2, 0x9, Challenge{0x21, 0x79, 0xB4, 0x0F, 0x10, 0x55, 0x44},
     Block{0xCE, 0x4A, 0x0D, 0x48, 0x63, 0x5D, 0x2C, 0x60},
     Block{0x8F, 0xAF, 0xA5, 0x47, 0x73, 0xFB, 0xE8, 0x12},
     Answer{0x69, 0x8C, 0x4D, 0x62, 0x5D, 0x17}},
};
// Chain(stage-1 answer, stage-2 answer): what the chip returns for stage 2.
const Answer kChained = {0x98, 0x20, 0x7C, 0x58, 0x67, 0x26};
// Encoded responses: without an answer yet, and with the stage's answer (stage 2: kChained).
const Block kNoAnswer[2] = {{0x3C, 0x7D, 0x63, 0xE2, 0x22, 0x51, 0x61, 0x8F},
                            {0xBC, 0x59, 0xC4, 0xC3, 0x07, 0x44, 0x7B, 0x76}};
// The first entry carries the stage 1 answer unchanged, the second carries kChained.
const Block kAnswered[2] = {{0xD6, 0x61, 0x89, 0x2A, 0xB2, 0xE9, 0x7B, 0xAC},
                            {0xF3, 0xDA, 0x3E, 0xD4, 0xED, 0xFA, 0xC2, 0xB6}};

TEST(AuthenticationVectors, SubstitutionTableIsAFixedPermutation) {
  EXPECT_EQ(ToArray<16>(auth::kSubstitution.v),
            (std::array<uint8_t, 16>{0x8F, 0x66, 0x74, 0x30, 0x55, 0x44, 0xDD, 0x19, 0x5F, 0x61,
                                     0x47, 0xCA, 0xD5, 0x25, 0x82, 0xA9}));
  EXPECT_EQ(ToArray<16>(auth::kSubstitution.v + 240),
            (std::array<uint8_t, 16>{0x3F, 0x5A, 0x2A, 0x06, 0x45, 0x1E, 0xD9, 0x18, 0xF8, 0x04,
                                     0x37, 0x68, 0x8D, 0x2B, 0xD3, 0x76}));
  EXPECT_EQ(ToArray<16>(auth::kInverse.v),
            (std::array<uint8_t, 16>{0x23, 0x89, 0xE8, 0x96, 0xF9, 0x97, 0xF3, 0x2F, 0x3F, 0xEA,
                                     0xD5, 0xAD, 0xB5, 0x58, 0x2E, 0xD1}));
  // Passing for all 256 values proves that no two entries are equal, since one inverse entry
  // cannot give back two indexes. For example, entry 0xF3 is 0x06, and inverse entry 0x06 is 0xF3.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(auth::kInverse.v[auth::kSubstitution.v[i]], i);
}

TEST(AuthenticationVectors, EachGeneratorGivesItsFixedBytes) {
  const struct {
    uint32_t seed;
    uint8_t index;
    uint8_t shift;
    std::array<uint8_t, 4> bytes;
  } cases[] = {
      {0x12345678, 0, 1, {0x4C, 0xC1, 0xDB, 0x13}},
      {0x12345678, 1, 1, {0x79, 0x51, 0xC4, 0x19}},
      {0x12345678, 2, 1, {0x51, 0x61, 0x78, 0xE2}},
      {0x12345678, 3, 1, {0x42, 0x1B, 0xE0, 0xCB}},
      {0x12345678, 2, 5, {0x13, 0xBC, 0x14, 0x28}},
      {0, 0, 1, {0x36, 0x75, 0xB0, 0x73}},  // a zero seed takes the fixed default
  };
  // The rows vary one input at a time: the first four differ only in the index, and the third and
  // fifth only in the shift (1 against 5).
  for (const auto& c : cases) {
    // A new generator for each row, because NextByte() advances its state and the four bytes
    // depend on being drawn in order.
    auth::Generator g = auth::MakeGenerator(c.seed, c.index);
    std::array<uint8_t, 4> bytes{};
    for (uint8_t& b : bytes) b = auth::NextByte(g, c.shift);
    EXPECT_EQ(bytes, c.bytes) << std::hex << c.seed << " " << int(c.index) << " " << int(c.shift);
  }
}

TEST(AuthenticationVectors, RunPlanOfAFixedRunValue) {
  const auth::RunPlan plan = auth::DeriveRunPlan(kRunValue);
  // Both stages come from the one run value, so a change in how stage 1 is derived may shift stage
  // 2 as well.
  for (int s = 0; s < 2; ++s) {
    const auth::StagePlan& p = plan.stage[s];
    const StageVector& v = kStages[s];
    EXPECT_EQ(p.config.generator, v.generator) << s;
    EXPECT_EQ(p.config.shift, v.shift) << s;
    EXPECT_EQ(p.config.seed, v.seed) << s;
    EXPECT_EQ(p.challenge_first, v.challenge_first) << s;
    EXPECT_EQ(p.extra_reads, v.extra_reads) << s;
    EXPECT_EQ(p.dcr_reads, v.dcr_reads) << s;
    EXPECT_EQ(ToArray<7>(p.challenge), v.challenge) << s;
  }
}

TEST(AuthenticationVectors, BlocksEncodeToFixedBytesAndParseBack) {
  // Stages count from 1 in the protocol and from 0 in the arrays.
  for (uint8_t stage = 1; stage <= 2; ++stage) {
    const StageVector& v = kStages[stage - 1];
    const auth::StageConfig config{v.generator, v.shift, v.seed};
    uint8_t block[8] = {};
    auth::BuildConfiguration(config, stage, block);
    EXPECT_EQ(ToArray<8>(block), v.configuration_block) << int(stage);
    auth::BuildChallenge(v.challenge.data(), stage, block);
    EXPECT_EQ(ToArray<8>(block), v.challenge_block) << int(stage);

    // Parsing gets a copy, so the shared vector stays intact for the later tests whatever happens
    // to the buffer.
    Block received = v.configuration_block;
    auth::StageConfig parsed{};
    ASSERT_TRUE(auth::ParseConfiguration(received.data(), stage, &parsed)) << int(stage);
    EXPECT_EQ(parsed.generator, v.generator);
    EXPECT_EQ(parsed.shift, v.shift);
    EXPECT_EQ(parsed.seed, v.seed);
    received = v.challenge_block;
    uint8_t challenge[7] = {};
    ASSERT_TRUE(auth::ParseChallenge(received.data(), stage, challenge)) << int(stage);
    EXPECT_EQ(ToArray<7>(challenge), v.challenge);
  }
  // The transport encoding of a plain block, for two keystreams.
  const struct {
    uint8_t stage;
    auth::BlockKind kind;
    Block encoded;
  } raw[] = {{1, auth::kResponse, {0x3C, 0xBD, 0x67, 0x78, 0x59, 0x85, 0x91, 0x15}},
             {2, auth::kConfiguration, {0xAB, 0x4D, 0x42, 0x58, 0x4A, 0xD1, 0x7B, 0x33}}};
  for (const auto& r : raw) {
    // Encode() and Decode() work in place on the same buffer, so the last check passes only if
    // decoding exactly undoes the encoding for the same stage and kind.
    Block b = {0, 1, 2, 3, 4, 5, 6, 7};
    auth::Encode(b.data(), r.stage, r.kind);
    EXPECT_EQ(b, r.encoded) << int(r.stage);
    auth::Decode(b.data(), r.stage, r.kind);
    EXPECT_EQ(b, (Block{0, 1, 2, 3, 4, 5, 6, 7})) << int(r.stage);
  }
}

TEST(AuthenticationVectors, AnswersChainAndResponsesAreFixed) {
  for (uint8_t stage = 1; stage <= 2; ++stage) {
    const StageVector& v = kStages[stage - 1];
    uint8_t answer[6] = {};
    auth::ComputeAnswer(auth::StageConfig{v.generator, v.shift, v.seed}, v.challenge.data(),
                        answer);
    EXPECT_EQ(ToArray<6>(answer), v.answer) << int(stage);
  }
  uint8_t chained[6] = {};
  // The order of the arguments is fixed: the stage 1 answer first, then that of stage 2.
  auth::Chain(kStages[0].answer.data(), kStages[1].answer.data(), chained);
  EXPECT_EQ(ToArray<6>(chained), kChained);
  // A hand-made configuration and challenge, and a chain of two counting answers.
  uint8_t answer[6] = {};
  const uint8_t challenge[7] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76};
  auth::ComputeAnswer(auth::StageConfig{2, 3, 0xCAFEBABE}, challenge, answer);
  EXPECT_EQ(ToArray<6>(answer), (Answer{0x8D, 0xE2, 0x56, 0xC9, 0x6F, 0x33}));
  const uint8_t first[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t second[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
  auth::Chain(first, second, chained);
  EXPECT_EQ(ToArray<6>(chained), (Answer{0x27, 0x8B, 0xE9, 0xF5, 0xD6, 0x02}));

  uint8_t response[8] = {};
  for (uint8_t stage = 1; stage <= 2; ++stage) {
    // A null answer builds the response a chip gives before it has both blocks; it is a
    // well-formed block that ParseResponse() must still reject.
    auth::BuildResponse(stage, nullptr, response);
    EXPECT_EQ(ToArray<8>(response), kNoAnswer[stage - 1]) << int(stage);
    EXPECT_FALSE(auth::ParseResponse(kNoAnswer[stage - 1].data(), stage, answer));
    // Stage 2 must carry the chained value; its own answer would encode to other bytes than
    // kAnswered[1].
    const Answer& carried = stage == 1 ? kStages[0].answer : kChained;
    auth::BuildResponse(stage, carried.data(), response);
    EXPECT_EQ(ToArray<8>(response), kAnswered[stage - 1]) << int(stage);
    ASSERT_TRUE(auth::ParseResponse(kAnswered[stage - 1].data(), stage, answer)) << int(stage);
    EXPECT_EQ(ToArray<6>(answer), carried);
    // A response of the other stage does not parse.
    EXPECT_FALSE(auth::ParseResponse(kAnswered[stage - 1].data(), 3 - stage, answer));
  }
}

TEST(AuthenticationVectors, DcrReadsFollowThePlanAndTheResponse) {
  const auth::RunPlan plan = auth::DeriveRunPlan(kRunValue);
  // Reads 0 and 1 follow the two sends (challenge first); 2 and 3 are the extra reads.
  const struct {
    int stage;
    uint8_t read;
    const Block& response;
    // The expected result, -1 where the plan's bit for that read is clear. Stage 1 has 0x5, so
    // reads 1 and 3 give -1, while reads 0 and 2 give a value that also depends on the response: 2
    // and 0.
    int dcr;
  } cases[] = {
      {1, 0, kNoAnswer[0], 2},  {1, 1, kAnswered[0], -1}, {1, 2, kAnswered[0], 0},
      {1, 3, kAnswered[0], -1}, {2, 0, kNoAnswer[1], 2},  {2, 1, kAnswered[1], -1},
      {2, 2, kAnswered[1], -1}, {2, 3, kAnswered[1], 2},  {2, 4, kAnswered[1], -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auth::DcrAfterResponse(plan.stage[c.stage - 1], c.read, c.response.data()), c.dcr)
        << c.stage << " " << int(c.read);
  }
}

// The chip on the wire: literal request numbers and blocks in, literal responses out.
usb::Handshake Send(ChipBench& b, uint16_t value, const Block& block) {
  // The high byte of the value is the stage and the low byte the kind, 1 for configuration and 2
  // for challenge: 0x0102 is the stage 1 challenge.
  return b.Request(0x21, 0x5A, value, 0, 0, std::vector<uint8_t>(block.begin(), block.end()))
      .handshake;
}

// A read is acknowledged even before an answer exists; only the bytes tell the two states apart.
std::vector<uint8_t> Response(ChipBench& b, uint16_t stage) {
  usb::ControlReply r = b.Request(0xA1, 0x5B, stage, 0, 8);
  EXPECT_EQ(r.handshake, usb::Handshake::kAck);
  return r.data;
}

std::vector<uint8_t> Bytes(const Block& block) { return {block.begin(), block.end()}; }

// Stage 1 challenge first, stage 2 configuration first: the chip answers once it has both.
void RunBothStages(ChipBench& b, const Block& expected_stage2) {
  // A failed ASSERT leaves only this helper, not the calling test, so nothing that relies on its
  // success should follow the call.
  ASSERT_EQ(Send(b, 0x0102, kStages[0].challenge_block), usb::Handshake::kAck);
  EXPECT_EQ(Response(b, 1), Bytes(kNoAnswer[0]));
  ASSERT_EQ(Send(b, 0x0101, kStages[0].configuration_block), usb::Handshake::kAck);
  EXPECT_EQ(Response(b, 1), Bytes(kAnswered[0]));
  // Finishing stage 1 must not make stage 2 look answered.
  EXPECT_EQ(Response(b, 2), Bytes(kNoAnswer[1]));
  ASSERT_EQ(Send(b, 0x0201, kStages[1].configuration_block), usb::Handshake::kAck);
  // One block is not enough, whichever kind arrives first.
  EXPECT_EQ(Response(b, 2), Bytes(kNoAnswer[1]));
  ASSERT_EQ(Send(b, 0x0202, kStages[1].challenge_block), usb::Handshake::kAck);
  // This response depends on the answers of both stages, so stage 1 has to be complete before it
  // is read.
  EXPECT_EQ(Response(b, 2), Bytes(expected_stage2));
  EXPECT_EQ(Response(b, 1), Bytes(kAnswered[0]));  // read again: unchanged
}

TEST(ChipAuthenticationVectors, GenuineChipAnswersWithTheFixedResponses) {
  ChipBench b(profiles::LN());
  RunBothStages(b, kAnswered[1]);
}

TEST(ChipAuthenticationVectors, CounterfeitAnswersStageTwoWithOtherBytes) {
  ChipBench b(profiles::CounterfeitFailsAuthentication());
  // The counterfeit matches the genuine chip in every earlier step, stage 1 answer included; only
  // the final stage 2 response gives it away.
  RunBothStages(b, Block{0xF3, 0xE7, 0x14, 0xAF, 0x6F, 0x47, 0x1F, 0x1F});
}

TEST(ChipAuthenticationVectors, BlockOfTheOtherStageOrKindIsStalled) {
  ChipBench b(profiles::LN());
  // Each block is valid in itself and is refused only because the value names another stage or
  // kind; the fourth call uses 3, which is neither configuration nor challenge.
  EXPECT_EQ(Send(b, 0x0201, kStages[0].configuration_block), usb::Handshake::kStall);
  EXPECT_EQ(Send(b, 0x0102, kStages[0].configuration_block), usb::Handshake::kStall);
  EXPECT_EQ(Send(b, 0x0101, kStages[0].challenge_block), usb::Handshake::kStall);
  EXPECT_EQ(Send(b, 0x0103, kStages[0].configuration_block), usb::Handshake::kStall);
  // The refused blocks included both kinds for stage 1, so an answer here would mean that the chip
  // had kept them.
  EXPECT_EQ(Response(b, 1), Bytes(kNoAnswer[0]));
}

}  // namespace
}  // namespace vx::hardware::test
