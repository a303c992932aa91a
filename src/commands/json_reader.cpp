/*
 * Walks JSON text with one forward cursor, `p_`, and moves it past each token it accepts. After a
 * false from `key`, `string`, `number` or `skip_value` the cursor may stand inside a token, so the
 * reading can't resume there. A false from `key_is` or `literal` costs whitespace at most, and
 * another form can be tried at once. `key` and `skip_value` share `scratch_`, so a name that had
 * to be unescaped lasts only until either writes there again.
 */
#include "commands/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace quillmoor::commands {
namespace {

using Byte = unsigned char;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool continuation(Byte b, Byte lo = 0x80, Byte hi = 0xBF) { return b >= lo && b <= hi; }

// The length of the well-formed UTF-8 sequence at `p` (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(const char* p, const char* end) {
  const auto left = static_cast<std::size_t>(end - p);
  const Byte b0 = static_cast<Byte>(p[0]);
  auto at = [&](std::size_t i) { return static_cast<Byte>(p[i]); };
  // Lead bytes 0xC0 and 0xC1 could only start an overlong form of an ASCII character, so they fall
  // through to 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && continuation(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The second byte carries the limits: after 0xE0 anything below 0xA0 is overlong, and after
    // 0xED anything above 0x9F is a surrogate (ED A0 80 would be U+D800).
    const Byte lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return left >= 3 && continuation(at(1), lo, hi) && continuation(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // Below 0x90 after 0xF0 is overlong; above 0x8F after 0xF4 lies past U+10FFFF.
    const Byte lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && continuation(at(1), lo, hi) && continuation(at(2)) && continuation(at(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace

void JsonReader::skip_whitespace() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

bool JsonReader::at_end() {
  skip_whitespace();
  return p_ == end_;
}

bool JsonReader::take_after_whitespace(char c) {
  skip_whitespace();
  if (p_ == end_ || *p_ != c) return false;
  ++p_;
  return true;
}

bool JsonReader::key(std::string_view& out) {
  if (!take('"')) return false;
  // A plain name is viewed where it stands; a name with an escape or a non-ASCII byte is read
  // again from its quote into `scratch_`, which checks and unescapes it.
  const char* start = p_;
  const char* q = p_;
  while (q < end_ && static_cast<Byte>(*q) >= 0x20 && static_cast<Byte>(*q) < 0x80 && *q != '"' && *q != '\\') ++q;
  if (q < end_ && *q == '"') {
    out = std::string_view(start, static_cast<std::size_t>(q - start));
    p_ = q + 1;
  } else {
    // Back onto the opening quote, because `string` takes it itself.
    p_ = start - 1;
    if (!string(scratch_)) return false;
    out = scratch_;
  }
  return take(':');
}

bool JsonReader::key_is(std::string_view name) {
  skip_whitespace();
  const auto left = static_cast<std::size_t>(end_ - p_);
  // The length test comes first: it keeps both quote positions and the compared bytes inside the
  // text. The closing quote must follow directly, so `id` does not match `"idx"`.
  if (left < name.size() + 2 || p_[0] != '"' || p_[name.size() + 1] != '"' ||
      std::memcmp(p_ + 1, name.data(), name.size()) != 0)
    return false;
  const char* at = p_;
  p_ += name.size() + 2;
  if (take(':')) return true;
  p_ = at;
  return false;
}

bool JsonReader::string(std::string& out) {
  if (!take('"')) return false;
  out.clear();
  // Start of the stretch not yet copied. For `ab\nc`, "ab" is appended at the backslash, then the
  // newline, and the stretch restarts at `c`. On failure `out` may hold such a partial result.
  const char* run = p_;
  while (p_ < end_) {
    const Byte b = static_cast<Byte>(*p_);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++p_;
    } else if (b == '"') {
      out.append(run, p_);
      ++p_;
      return true;
    } else if (b == '\\') {
      out.append(run, p_);
      if (++p_ == end_) return false;
      switch (*p_) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;  // `\u` and anything unknown go to the full parser
      }
      run = ++p_;
    } else if (b < 0x20) {
      return false;
    } else {
      const std::size_t n = utf8_sequence(p_, end_);
      if (n == 0) return false;
      // The checked bytes stay in the current stretch and are copied with it.
      p_ += n;
    }
  }
  return false;
}

bool JsonReader::number(JsonNumber& out) {
  skip_whitespace();
  const char* start = p_;
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ == end_ || !is_digit(*p_)) return false;
  // A leading zero ends the integer part: `012` yields the token `0`, and the `12` left behind
  // fails the caller's next `take` or `at_end`.
  if (*p_ == '0') ++p_;
  else
    while (p_ < end_ && is_digit(*p_)) ++p_;
  bool integral = true;
  if (p_ < end_ && *p_ == '.') {
    integral = false;
    if (++p_ == end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    if (++p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  // The text is a view into the input, not converted here; range checks belong to whoever converts
  // it.
  out = JsonNumber{std::string_view(start, static_cast<std::size_t>(p_ - start)), integral};
  return true;
}

// What follows the word is not looked at: `nullx` matches `null` and leaves `x` for the next read
// to refuse.
bool JsonReader::literal(std::string_view word) {
  skip_whitespace();
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
  p_ += word.size();
  return true;
}

bool JsonReader::skip_value(int depth) {
  constexpr int kMaxDepth = 64;
  skip_whitespace();
  // The outermost value has depth 0, so depth 64 is still read and 65 refused, which bounds the
  // recursion.
  if (p_ == end_ || depth > kMaxDepth) return false;
  switch (*p_) {
    case '{': {
      ++p_;
      if (take('}')) return true;
      std::string_view name;
      do {
        // `name` is not used after `key`, so nested values are free to overwrite `scratch_`.
        if (!key(name) || !skip_value(depth + 1)) return false;
      } while (take(','));
      return take('}');
    }
    case '[': {
      ++p_;
      if (take(']')) return true;
      do {
        if (!skip_value(depth + 1)) return false;
      } while (take(','));
      return take(']');
    }
    case '"': return string(scratch_);
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: {
      // The full parser refuses a number beyond a double's range (1e999, -1e400, an integer of
      // 400 digits) even where nothing reads it; anything not read as a finite double is left
      // to it, so both give one answer.
      JsonNumber n;
      if (!number(n)) return false;
      double value = 0;
      const char* end = n.text.data() + n.text.size();
      auto [ptr, ec] = std::from_chars(n.text.data(), end, value);
      return ec == std::errc() && ptr == end && std::isfinite(value);
    }
  }
}

}  // namespace quillmoor::commands
