#pragma once
// Host-to-module command frames (A5 5A 02 20): the translation of a JSON command text into
// the binary frame a module without JSON control understands.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace quillmoor::protocols {

using CommandFrame = std::vector<std::uint8_t>;

inline constexpr std::size_t kMaxCommandPayload = 64;

// std::nullopt: the text is no binary command (send it as a JSON line); otherwise the frame,
// or the text refusing the command.
std::optional<Result<CommandFrame>> encode_binary_command(std::string_view command_text);

// Takes the next number of the one process-wide sequence counter, unless the payload is too
// large.
Result<CommandFrame> build_command_frame(std::uint8_t code, std::span<const std::uint8_t> payload);

// Argument readers. A member is a pointer into the command object, nullptr when absent.
inline constexpr std::uint8_t kFlagAbsent = 2;

std::optional<std::uint8_t> json_byte_clamped(const Json* member, std::uint8_t upper_bound);
std::uint8_t json_flag(const Json* member);  // 0, 1 or kFlagAbsent
std::optional<std::array<std::uint8_t, 3>> parse_hex_color(const Json* member);
std::uint8_t module_mode_code(const Json* member);
// transport_result: 1 for a `transport` text naming USB, 0 for any other text, kFlagAbsent
// when `transport` is no text; then `usbActive` decides.
std::uint8_t usb_active_flag(std::uint8_t transport_result, const Json& command);

}  // namespace quillmoor::protocols
