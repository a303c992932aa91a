#pragma once
#include <string>
#include <string_view>

namespace quillmoor {

// Trims Unicode White_Space (not just ASCII) from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view s);
std::string to_ascii_upper(std::string_view s);
std::string to_ascii_lower(std::string_view s);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view s);
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or truncation).
bool is_valid_utf8(std::string_view s);
// Number of Unicode scalar values in UTF-8 text (invalid bytes count one each).
std::size_t utf8_length(std::string_view s);
// The longest head of the text of at most `max_bytes` bytes that splits no UTF-8 character.
std::string_view utf8_head(std::string_view s, std::size_t max_bytes);

}  // namespace quillmoor
