// Bytes as text and back: the hex dump that `vxhost eeprom read` prints and the hex data that
// `vxhost eeprom write --data` takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx::vxhost {

// 16 bytes per line: the address of the line's first byte (4 hex digits), the bytes in hex and,
// after them, the printable ASCII characters ('.' for the others). `first_address` is the address
// of data[0]; a short last line keeps the ASCII column in place.
std::string HexDump(const std::vector<uint8_t>& data, uint32_t first_address);

// Pairs of hex digits, optionally separated by spaces, ':' or ','; empty when a character is no
// hex digit or separator, or a pair is split.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text);

// A number in decimal or, with "0x", in hex; empty when malformed or above `limit`.
std::optional<uint32_t> ParseNumber(const std::string& text, uint32_t limit);

}  // namespace vx::vxhost
