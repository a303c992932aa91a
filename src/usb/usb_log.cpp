/*
 * Both texts are escaped once and the escaped copies go to standard error and the runtime log
 * alike, while the level is picked from the stage as passed in.
 */
#include "usb/usb_log.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "runtime_log/runtime_log.hpp"

namespace quillmoor::usb {

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // As a signed char, UTF-8 bytes from 0x80 up would be negative, fall below 0x20 and be
    // escaped.
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\u{:04x}", b);
    }
  }
  return out;
}

void log_usb_stage(std::string_view stage, std::string_view detail) {
  const std::string safe_stage = escape_control_characters(stage);
  const std::string safe_detail = escape_control_characters(detail);
  std::string line = fmt::format("[USB] stage={} {}\n", safe_stage, safe_detail);
  std::fputs(line.c_str(), stderr);
  // A plain substring match: "binary_header_error" gives WARN, "stream_resync_drop" gives INFO.
  const bool warn = stage.find("error") != std::string_view::npos || stage.find("fail") != std::string_view::npos ||
                    stage.find("skip") != std::string_view::npos;
  runtime_log::append_log(warn ? "WARN" : "INFO", "USB", fmt::format("stage={} {}", safe_stage, safe_detail));
}

}  // namespace quillmoor::usb
