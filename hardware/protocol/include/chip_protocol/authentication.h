// The challenge-response exchange between the driver and the authenticating chips (the chips that
// answer the identity probe with kAuthenticationSignature). Both sides build on these definitions:
// the driver computes blocks and expected answers, the chip decodes blocks and computes answers.
// Header-only, freestanding (no standard library): usable in the driver's kernel subset.
//
// Wire format (class requests to the chip's UART interface, wIndex = its interface number):
//   send block:   bmRequestType 0x21, bRequest 0x5A, wValue = stage << 8 | kind, 8 bytes out
//   get response: bmRequestType 0xA1, bRequest 0x5B, wValue = stage, 8 bytes in
// Every block travels encoded with a transport keystream that depends on the stage and the kind.
#pragma once

#include <stdint.h>

namespace vx::chip_protocol::auth {

inline constexpr uint8_t kSendBlockRequestType = 0x21;
inline constexpr uint8_t kSendBlockRequest = 0x5A;
inline constexpr uint8_t kGetResponseRequestType = 0xA1;
inline constexpr uint8_t kGetResponseRequest = 0x5B;

inline constexpr uint8_t kBlockSize = 8;
inline constexpr uint8_t kAnswerSize = 6;
inline constexpr uint8_t kChallengeSize = 7;
inline constexpr uint8_t kStages = 2;

enum BlockKind : uint8_t { kConfiguration = 1, kChallenge = 2, kResponse = 3 };

inline constexpr uint16_t SendBlockValue(uint8_t stage, BlockKind kind) {
  return static_cast<uint16_t>(stage << 8 | kind);
}

// Marker carried by a decoded response once the chip has its answer for the stage.
inline constexpr uint8_t StageMarker(uint8_t stage) { return stage == 1 ? 0xA1 : 0xB2; }

// ---- Shift-register generators (Galois form) ----

struct Generator {
  uint32_t state;
  uint32_t taps;
};

inline constexpr uint32_t kGeneratorTaps[4] = {0x80200003u, 0xA3000000u, 0xD0000001u, 0x80000057u};

inline constexpr Generator MakeGenerator(uint32_t seed, uint8_t index) {
  return Generator{seed != 0 ? seed : 0x5E2A4810u, kGeneratorTaps[index & 3]};
}

inline constexpr void Clock(Generator& g) {
  const uint32_t out = g.state & 1u;
  g.state >>= 1;
  if (out != 0) g.state ^= g.taps;
}

// Skips `shift` steps, then gathers eight output bits.
inline constexpr uint8_t NextByte(Generator& g, uint8_t shift) {
  for (uint8_t i = 0; i < shift; ++i) Clock(g);
  uint8_t value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    Clock(g);
    value = static_cast<uint8_t>(value << 1 | (g.state & 1u));
  }
  return value;
}

// ---- Secret tables ----

struct Table {
  uint8_t v[256];
};

inline constexpr Table MakeSubstitution() {
  Table t{};
  for (int i = 0; i < 256; ++i) t.v[i] = static_cast<uint8_t>(i);
  Generator g = MakeGenerator(0x48105E2Au, 0);
  for (int i = 255; i > 0; --i) {
    const uint32_t r = (uint32_t{NextByte(g, 1)} << 8 | NextByte(g, 1)) % uint32_t(i + 1);
    const uint8_t swap = t.v[i];
    t.v[i] = t.v[r];
    t.v[r] = swap;
  }
  return t;
}

inline constexpr Table Invert(const Table& t) {
  Table inverse{};
  for (int i = 0; i < 256; ++i) inverse.v[t.v[i]] = static_cast<uint8_t>(i);
  return inverse;
}

inline constexpr Table kSubstitution = MakeSubstitution();
inline constexpr Table kInverse = Invert(kSubstitution);

// ---- Transport encoding ----

inline constexpr uint32_t kTransportKey = 0x3C6EF372u;

inline constexpr Generator TransportGenerator(uint8_t stage, BlockKind kind) {
  return MakeGenerator(kTransportKey ^ (uint32_t{stage} << 24) ^ (uint32_t{kind} << 16) ^ 0x9E37u,
                       static_cast<uint8_t>(stage + kind));
}

inline constexpr void Encode(uint8_t block[kBlockSize], uint8_t stage, BlockKind kind) {
  Generator g = TransportGenerator(stage, kind);
  uint8_t chain = 0;
  for (int i = 0; i < kBlockSize; ++i) {
    block[i] = kSubstitution.v[static_cast<uint8_t>(block[i] ^ NextByte(g, 3) ^ chain)];
    chain = block[i];
  }
}

inline constexpr void Decode(uint8_t block[kBlockSize], uint8_t stage, BlockKind kind) {
  Generator g = TransportGenerator(stage, kind);
  uint8_t chain = 0;
  for (int i = 0; i < kBlockSize; ++i) {
    const uint8_t cipher = block[i];
    block[i] = static_cast<uint8_t>(kInverse.v[cipher] ^ NextByte(g, 3) ^ chain);
    chain = cipher;
  }
}

// ---- Run parameters ----

struct StageConfig {
  uint8_t generator;  // 0-3: which tap set
  uint8_t shift;      // 1-8: steps skipped before each output byte
  uint32_t seed;
};

struct StagePlan {
  StageConfig config;
  uint8_t challenge[kChallengeSize];
  bool challenge_first;  // send the challenge block before the configuration block
  uint8_t extra_reads;   // response reads after the two that follow the sends (0-2)
  uint8_t dcr_reads;     // bit i: read a DCR after response read i
};

struct RunPlan {
  StagePlan stage[kStages];  // index 0 is stage 1
};

// The driver derives everything it sends from a value that differs from one run to the next.
inline constexpr RunPlan DeriveRunPlan(uint32_t run_value) {
  RunPlan plan{};
  Generator g = MakeGenerator(run_value ^ 0xA5A5F00Du, 1);
  for (int s = 0; s < kStages; ++s) {
    StagePlan& p = plan.stage[s];
    p.config.generator = NextByte(g, 1) & 3;
    p.config.shift = static_cast<uint8_t>(1 + (NextByte(g, 1) & 7));
    p.challenge_first = (NextByte(g, 1) & 1) != 0;
    p.extra_reads = NextByte(g, 1) % 3;
    p.dcr_reads = NextByte(g, 1) & 0x0F;
    for (int i = 0; i < 4; ++i) p.config.seed = p.config.seed << 8 | NextByte(g, 2);
    for (int i = 0; i < kChallengeSize; ++i) p.challenge[i] = NextByte(g, 2);
  }
  return plan;
}

// The DCR (0-2) the driver reads after response read `read_index` of a stage, or -1 for none.
// `response` is the response as received (encoded).
inline constexpr int DcrAfterResponse(const StagePlan& plan, uint8_t read_index,
                                      const uint8_t response[kBlockSize]) {
  if (read_index >= 4 || ((plan.dcr_reads >> read_index) & 1) == 0) return -1;
  return (read_index + response[1]) % 3;
}

// ---- Blocks ----

inline constexpr uint8_t ConfigurationCheck(const uint8_t b[kBlockSize]) {
  return static_cast<uint8_t>((b[0] + b[1] + b[2] + b[4] + b[5] + b[6] + b[7]) ^ 0x5A);
}

inline constexpr void BuildConfiguration(const StageConfig& config, uint8_t stage,
                                         uint8_t out[kBlockSize]) {
  out[0] = static_cast<uint8_t>(0xC0 | stage);
  out[1] = config.generator;
  out[2] = config.shift;
  out[4] = static_cast<uint8_t>(config.seed);
  out[5] = static_cast<uint8_t>(config.seed >> 8);
  out[6] = static_cast<uint8_t>(config.seed >> 16);
  out[7] = static_cast<uint8_t>(config.seed >> 24);
  out[3] = ConfigurationCheck(out);
  Encode(out, stage, kConfiguration);
}

// Decodes `block` in place; false when it is not a configuration block for `stage`.
inline constexpr bool ParseConfiguration(uint8_t block[kBlockSize], uint8_t stage,
                                         StageConfig* config) {
  Decode(block, stage, kConfiguration);
  if (block[0] != (0xC0 | stage) || block[3] != ConfigurationCheck(block)) return false;
  if (block[1] > 3 || block[2] < 1 || block[2] > 8) return false;
  config->generator = block[1];
  config->shift = block[2];
  config->seed = uint32_t{block[4]} | uint32_t{block[5]} << 8 | uint32_t{block[6]} << 16 |
                 uint32_t{block[7]} << 24;
  return true;
}

inline constexpr void BuildChallenge(const uint8_t challenge[kChallengeSize], uint8_t stage,
                                     uint8_t out[kBlockSize]) {
  out[0] = static_cast<uint8_t>(0xE0 | stage);
  for (int i = 0; i < kChallengeSize; ++i) out[i + 1] = challenge[i];
  Encode(out, stage, kChallenge);
}

// Decodes `block` in place; false when it is not a challenge block for `stage`.
inline constexpr bool ParseChallenge(uint8_t block[kBlockSize], uint8_t stage,
                                     uint8_t challenge[kChallengeSize]) {
  Decode(block, stage, kChallenge);
  if (block[0] != (0xE0 | stage)) return false;
  for (int i = 0; i < kChallengeSize; ++i) challenge[i] = block[i + 1];
  return true;
}

// ---- Answers ----

// The answer of one stage to its configuration and challenge.
inline constexpr void ComputeAnswer(const StageConfig& config,
                                    const uint8_t challenge[kChallengeSize],
                                    uint8_t out[kAnswerSize]) {
  Generator g = MakeGenerator(config.seed, config.generator);
  uint8_t acc = challenge[0];
  for (int i = 0; i < kAnswerSize; ++i) {
    const uint8_t key = NextByte(g, config.shift);
    acc = kSubstitution.v[static_cast<uint8_t>(acc ^ challenge[i + 1] ^ key)];
    out[i] = static_cast<uint8_t>(acc ^ challenge[(i + 3) % kChallengeSize]);
  }
}

// The stage-2 answer the chip returns: its own stage-2 answer chained with its stage-1 answer.
// The driver verifies it against Chain(expected stage 1, expected stage 2).
inline constexpr void Chain(const uint8_t first[kAnswerSize], const uint8_t second[kAnswerSize],
                            uint8_t out[kAnswerSize]) {
  for (int i = 0; i < kAnswerSize; ++i) {
    out[i] = static_cast<uint8_t>(
        kSubstitution
            .v[static_cast<uint8_t>(first[i] ^ kInverse.v[second[(i + 1) % kAnswerSize]])] ^
        second[i]);
  }
}

// ---- Responses ----

inline constexpr uint8_t ResponseCheck(const uint8_t b[kBlockSize]) {
  uint8_t x = 0x3C;
  for (int i = 0; i < kBlockSize - 1; ++i) x = static_cast<uint8_t>(x ^ b[i]);
  return x;
}

// `answer` null: the chip has no answer for the stage yet.
inline constexpr void BuildResponse(uint8_t stage, const uint8_t* answer, uint8_t out[kBlockSize]) {
  out[0] = answer != nullptr ? StageMarker(stage) : 0;
  for (int i = 0; i < kAnswerSize; ++i) out[i + 1] = answer != nullptr ? answer[i] : 0;
  out[7] = ResponseCheck(out);
  Encode(out, stage, kResponse);
}

// Decodes a received response; true when it carries the stage marker, with the answer copied out.
inline constexpr bool ParseResponse(const uint8_t response[kBlockSize], uint8_t stage,
                                    uint8_t answer[kAnswerSize]) {
  uint8_t b[kBlockSize] = {};
  for (int i = 0; i < kBlockSize; ++i) b[i] = response[i];
  Decode(b, stage, kResponse);
  if (b[0] != StageMarker(stage) || b[7] != ResponseCheck(b)) return false;
  for (int i = 0; i < kAnswerSize; ++i) answer[i] = b[i + 1];
  return true;
}

}  // namespace vx::chip_protocol::auth
