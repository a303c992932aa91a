#pragma once
// 128-bit UUIDs as 16-byte values: parsed from the usual 8-4-4-4-12 text (any case) and
// compared whole, never as text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::ble {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static std::optional<Uuid> parse(std::string_view text);
  // 36 lower-case characters in groups 8-4-4-4-12.
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace quillmoor::ble
