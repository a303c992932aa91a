/*
 * Appends JSON tokens to a string the caller owns, which must outlive the stream. Plain ASCII text
 * and numbers take short direct paths; other text goes through nlohmann's serializer, created on
 * first need and then reused.
 */
#include "db/query/json_stream.hpp"

#include <charconv>
#include <cmath>

namespace quillmoor::db {

JsonStream::JsonStream(std::string& out) : out_(out) {}
JsonStream::~JsonStream() = default;

void JsonStream::string(std::string_view s) {
  bool plain = true;
  for (unsigned char c : s) {
    // The unsigned type makes UTF-8 bytes compare as 0x80 and up, so non-ASCII text leaves the
    // fast path too.
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out_.push_back('"');
    out_.append(s);
    out_.push_back('"');
    return;
  }
  // Escapes and the repair of bad UTF-8 are nlohmann's, so the text matches its writer exactly.
  if (!escaper_)
    escaper_ = std::make_unique<nlohmann::detail::serializer<OJson>>(
        nlohmann::detail::output_adapter<char, std::string>(out_), ' ', nlohmann::detail::error_handler_t::replace);
  escaper_->dump(OJson(std::string(s)), false, false, 0);
}

void JsonStream::number(double v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
}

void JsonStream::integer(std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonStream::unsigned_integer(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

}  // namespace quillmoor::db
