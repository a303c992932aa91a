#pragma once
// Folders in the shared temporary directory, where other users could have planted a symbolic
// link or a folder of their own under our name.
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "core/result.hpp"

namespace quillmoor::runtime_log {

// Creates each folder of base/parts[0]/parts[1]/... that is missing with mode 0700, and
// accepts each one only if it is a real directory (not a symbolic link) owned by the effective
// user; one of ours left open to others is narrowed to 0700. `base` itself is not checked.
// The error is the reason alone (which folder, and why).
Result<void> ensure_private_dirs(const std::filesystem::path& base, std::initializer_list<std::string_view> parts);

}  // namespace quillmoor::runtime_log
