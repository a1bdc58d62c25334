/*
 * Formats bytes as a hex dump and parses hex bytes and numbers from option text. Both parsers rely
 * on HexDigit and give an empty optional for malformed input, never a partial result.
 */
#include "hex_text.h"

#include <cstdio>

namespace vx::vxhost {

namespace {

constexpr size_t kBytesPerLine = 16;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexDump(const std::vector<uint8_t>& data, uint32_t first_address) {
  std::string text;
  char piece[16];
  for (size_t line = 0; line < data.size(); line += kBytesPerLine) {
    std::snprintf(piece, sizeof piece, "%04X ", static_cast<unsigned>(first_address + line));
    text += piece;
    std::string ascii;
    for (size_t i = line; i < line + kBytesPerLine; ++i) {
      if (i < data.size()) {
        std::snprintf(piece, sizeof piece, " %02X", data[i]);
        text += piece;
        ascii += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
      } else {
        // Three spaces replace the " XX" of a missing byte, which keeps the ASCII column aligned.
        text += "   ";
      }
    }
    text += "  |" + ascii + "|\n";
  }
  return text;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  // Holds the first digit of an unfinished pair, or -1 between pairs. A separator or the end of
  // the text is refused while it is set, so "12 34" and "1234" pass but "1 2" and "123" do not.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',') {
      if (high >= 0) return std::nullopt;
      continue;
    }
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::optional<uint32_t> ParseNumber(const std::string& text, uint32_t limit) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // With at most eight digits the 64-bit value cannot overflow before it is compared with the
  // limit.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0 || (!hex && digit > 9)) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
  }
  if (value > limit) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace vx::vxhost
