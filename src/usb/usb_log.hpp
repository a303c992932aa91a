#pragma once
// The logging call of the USB link: one console line and one runtime-log entry per stage.
#include <string>
#include <string_view>

namespace quillmoor::usb {

// "[USB] stage={} {}" on standard error and "stage={} {}" under module USB; WARN when the
// stage names an error, a failure or a skip. Control characters in the detail are escaped,
// since details carry texts a module sent and must not start lines of their own.
void log_usb_stage(std::string_view stage, std::string_view detail);

// "\n" for a line feed, "\u001b" for ESC and so on; everything else unchanged.
std::string escape_control_characters(std::string_view text);

}  // namespace quillmoor::usb
