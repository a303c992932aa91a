/*
 * Trims and lower-cases a module's identity texts, then compares them with fixed exact names,
 * prefixes and whole words. The first match answers true, and false means that no test matched. An
 * absent text matches nothing. Since a test can only answer true, their order affects the work
 * done but not the result.
 */
#include "protocols/model_classifier.hpp"

#include <array>
#include <string>

#include "core/text.hpp"

namespace quillmoor::protocols {
namespace {

using Normal = std::optional<std::string>;

Normal normal_form(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return to_ascii_lower(trim_unicode_whitespace(*text));
}

bool is_one_of(const Normal& text, std::initializer_list<std::string_view> options) {
  if (!text) return false;
  for (std::string_view o : options)
    if (*text == o) return true;
  return false;
}

bool starts_with_one_of(const Normal& text, std::initializer_list<std::string_view> prefixes) {
  if (!text) return false;
  for (std::string_view p : prefixes)
    if (std::string_view(*text).starts_with(p)) return true;
  return false;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Must stay lower-case, because text_has_token lowers the text but not the words.
constexpr std::array<std::string_view, 5> kWords = {"pressure", "bp", "ph", "temperature", "temp"};

bool has_word(const Normal& text) { return text && text_has_token(std::string_view(*text), kWords); }

}  // namespace

// Finds whole pieces, not substrings: "qm-pH-01" splits into "qm", "ph" and "01" and matches "ph",
// while "phone" does not.
bool text_has_token(std::optional<std::string_view> text, std::span<const std::string_view> words) {
  if (!text) return false;
  const std::string lower = to_ascii_lower(*text);
  std::size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && !is_ascii_alnum(lower[i])) ++i;
    const std::size_t start = i;
    while (i < lower.size() && is_ascii_alnum(lower[i])) ++i;
    // Reached when the text ends in separators; the loop condition then ends the search.
    if (i == start) continue;
    const std::string_view piece(lower.data() + start, i - start);
    for (std::string_view w : words)
      if (piece == w) return true;
  }
  return false;
}

bool uses_json_control(const ModelIdentity& identity) {
  const Normal name = normal_form(identity.name);
  const Normal protocol = normal_form(identity.protocol);
  const Normal model = normal_form(identity.model);
  const Normal driver = normal_form(identity.sensor_driver);
  const Normal kind = normal_form(identity.kind);
  const Normal project = normal_form(identity.project);
  const Normal device = normal_form(identity.device);

  // The three-letter-code prefixes accept any ending, so "QM_PH_H12" matches once lower-cased.
  if (starts_with_one_of(name, {"qm_bp_h", "qm_ph_h", "qm_ts_h"})) return true;
  if (is_one_of(name, {"bpmeter_usb", "phmeter_usb", "tsmeter_usb"})) return true;
  if (is_one_of(protocol, {"6"})) return true;
  // Word search applies to protocol, model, driver and project. The name, kind and device are held
  // to their fixed lists, so a name such as "my ph probe" does not match by itself.
  if (has_word(protocol)) return true;
  if (starts_with_one_of(model, {"qm_bp", "qm_ph", "qm_ts"}) || is_one_of(model, {"ts_meter"})) return true;
  if (has_word(model)) return true;
  if (is_one_of(driver, {"wf100dpz", "ts_meter"})) return true;
  if (has_word(driver)) return true;
  if (is_one_of(kind, {"bp", "ph", "temp", "pressure", "temperature", "temperature_c"})) return true;
  if (is_one_of(project, {"blood_pressure_meter", "ph_meter", "ts_meter"})) return true;
  if (has_word(project)) return true;
  return starts_with_one_of(device, {"qm_bp_h", "qm_ph_h", "qm_ts_h"});
}

}  // namespace quillmoor::protocols
