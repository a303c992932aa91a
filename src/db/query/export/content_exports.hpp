#pragma once
// Saving CSV texts the interface built (the lab tools' results and the chart's XY data) into
// the exports folder, behind a UTF-8 byte-order mark.
#include <string>

#include "core/result.hpp"

namespace quillmoor::db {

Result<std::string> export_boyle_law_csv_to_file(std::string filename, std::string content, bool overwrite);
Result<std::string> export_pressure_rate_csv_to_file(std::string filename, std::string content, bool overwrite);
Result<std::string> export_ph_manual_sample_csv_to_file(std::string filename, std::string content, bool overwrite);
Result<std::string> export_xy_csv_to_app_root(std::string filename, std::string content);

}  // namespace quillmoor::db
