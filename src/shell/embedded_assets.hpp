#pragma once
// The interface's files, built into the executable Brotli-compressed.
#include <cstddef>
#include <span>
#include <string_view>

namespace quillmoor::shell {

struct EmbeddedAsset {
  std::string_view path;  // URL path, "/index.html"
  std::string_view mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t original_size;
};

std::span<const EmbeddedAsset> embedded_assets();

}  // namespace quillmoor::shell
