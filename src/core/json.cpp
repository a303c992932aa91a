/*
 * Parses JSON without exceptions and words a value's kind, with its content for scalars, for use
 * in error texts.
 */
#include "core/json.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace quillmoor {
namespace {
constexpr std::size_t kQuotedStringBytes = 200;
}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  // With exceptions off, a syntax error comes back as a discarded value, which the next line turns
  // into nullopt.
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::string describe_json_value(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", j.get<std::int64_t>());
    // Kept apart from the signed case: 18446744073709551615 read as int64 would print as -1.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", j.get<std::uint64_t>());
    // `dump` keeps the `.0` of a whole float, so 2.0 is not mistaken for an integer.
    case Json::value_t::number_float: return fmt::format("floating point `{}`", j.dump());
    case Json::value_t::string: {
      // An error text travels to the page and may be logged: a long string is named by its
      // head and size, not carried whole.
      const auto& text = j.get_ref<const std::string&>();
      // Exactly 200 bytes is still quoted whole. Beyond that, the size given is that of the full
      // string, not of the head.
      if (text.size() <= kQuotedStringBytes) return fmt::format("string {}", dump_json(j));
      return fmt::format("string {}… ({} bytes)", dump_json(Json(utf8_lossy(utf8_head(text, kQuotedStringBytes)))),
                         text.size());
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "bytes";
    case Json::value_t::discarded: return "invalid JSON";
  }
  return "value";
}

}  // namespace quillmoor
