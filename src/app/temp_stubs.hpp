#pragma once
// Stand-in until the experiment store lands.
#include <filesystem>
namespace quillmoor::db {
struct DbState {
  std::filesystem::path path;
};
}  // namespace quillmoor::db
