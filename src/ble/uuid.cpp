/*
 * Converts UUIDs between 36-character text and 16 bytes held in written order, so to_string gives
 * back what parse read, in lower case.
 */
#include "ble/uuid.hpp"

#include <fmt/format.h>

namespace quillmoor::ble {
namespace {

// Gives 0 to 15 for a hex digit of either case, so 'b' is 1 + 10 = 11; the -1 lets parse reject a
// pair with one sign test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hex_value(text[i]);
    // Reading i + 1 stays in range: the length is exactly 36 and each group between hyphens has an
    // even number of digits, so the last pair starts at 34. The 32 digits fill exactly 16 bytes.
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.bytes[at++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // The index counts bytes, not characters: 4, 6, 8 and 10 bytes are 8, 12, 16 and 20 digits,
    // which puts the hyphens at text offsets 8, 13, 18 and 23, where parse expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

}  // namespace quillmoor::ble
