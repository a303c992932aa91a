#pragma once
// The two file-name rules of the CSV exports: the strict one refuses a bad name with a
// sentence, the lenient one repairs any name. Both answer names within 255 bytes, shortening
// the stem on a character boundary, and neither answers a name that begins with a dot.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillmoor::db {

// Each of \ / : * ? " < > | becomes "_"; everything else stays.
std::string sanitize_file_name_chars(std::string_view text);
Result<std::string> validate_export_file_name(std::string_view name);
std::string normalize_export_file_name(std::string_view name);

}  // namespace quillmoor::db
