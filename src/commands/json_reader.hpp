#pragma once
// A strict pull reader over a call's JSON text, for decoding arguments without building a
// value tree. It reads the plain forms only: anything else (a `\u` escape, a malformed token,
// a deeper nesting than it follows) answers false, and the caller leaves the text to the full
// parser, which accepts it or says why not.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor::commands {

struct JsonNumber {
  std::string_view text;  // the token, checked against the JSON number grammar
  bool integral = false;  // no fraction and no exponent
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Only whitespace is left.
  bool at_end();
  // Takes `c` after whitespace, or leaves the text as it is.
  bool take(char c) {
    // Between the tokens of a compact text there is no whitespace to skip.
    if (p_ != end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return take_after_whitespace(c);
  }
  // A member name and its colon; the view holds until the next key and while the text lives.
  bool key(std::string_view& out);
  // Takes the member name `name` (plain ASCII, no quote or backslash) and its colon when it
  // stands next, word for word; otherwise leaves the text as it is. A record's readers try the
  // field that usually comes next this way before they read and look up the name.
  bool key_is(std::string_view name);
  bool string(std::string& out);
  bool number(JsonNumber& out);
  // `true`, `false` or `null`.
  bool literal(std::string_view word);
  // Any value, checked as the full parser checks it.
  bool skip_value(int depth = 0);

 private:
  void skip_whitespace();
  bool take_after_whitespace(char c);

  const char* p_;
  const char* end_;
  std::string scratch_;  // member names and skipped strings
};

}  // namespace quillmoor::commands
