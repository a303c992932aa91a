/*
 * Picks the per-user data folder: XDG_DATA_HOME if it is non-empty and absolute, else .local/share
 * under an absolute HOME, else nothing.
 */
#include "core/product.hpp"

#include <cstdlib>

namespace quillmoor {
namespace fs = std::filesystem;

std::optional<fs::path> local_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / kProductIdentifier;
  const char* home = std::getenv("HOME");
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share" / kProductIdentifier;
  return std::nullopt;
}

}  // namespace quillmoor
