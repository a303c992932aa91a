#pragma once
// Decides from a module's identity texts whether it takes JSON-line commands (true) or only
// binary command frames (false).
#include <optional>
#include <span>
#include <string_view>

namespace quillmoor::protocols {

// The identity texts of a module; the BLE link knows only the advertised name.
struct ModelIdentity {
  std::string_view name;
  std::optional<std::string_view> protocol;
  std::optional<std::string_view> model;
  std::optional<std::string_view> sensor_driver;
  std::optional<std::string_view> kind;
  std::optional<std::string_view> project;
  std::optional<std::string_view> device;
};

bool uses_json_control(const ModelIdentity& identity);

// True when the text, lower-cased in ASCII and cut at every character that is not an ASCII
// letter or digit, has a piece equal to one of the words.
bool text_has_token(std::optional<std::string_view> text, std::span<const std::string_view> words);

}  // namespace quillmoor::protocols
