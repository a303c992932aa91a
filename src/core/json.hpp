#pragma once
// JSON conventions of the core:
// - `Json` (sorted keys, byte order) for objects the core assembles itself (event payloads,
//   USB records);
// - `OJson` (insertion order) for typed records, written in field order;
// - non-finite floats are written as null and whole floats keep ".0" (nlohmann does both);
// - text output never throws on invalid UTF-8: bad sequences are replaced.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmoor {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

template <class J>
std::string dump_json(const J& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Parses text; an empty or malformed text yields std::nullopt (never throws).
std::optional<Json> parse_json(std::string_view text);

// The word a JSON reader uses for the kind of a value, for rejection texts.
std::string describe_json_value(const Json& j);

}  // namespace quillmoor
