#pragma once
// One line of a channel's spool file: a compact JSON object of seven keys. Numbers read back
// as the identical double; the infinities and NaN, which JSON has no number for, travel as the
// strings "inf", "-inf" and "NaN".
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/query/export/csv_layout.hpp"

namespace quillmoor::db {

// Appends the line without its line feed.
void append_spool_line(std::string& out, const ExportSpoolRow& row);
// Keys in any order, unknown keys ignored, all seven required.
Result<ExportSpoolRow> parse_spool_line(std::string_view line);

}  // namespace quillmoor::db
