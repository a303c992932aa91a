#pragma once
// Writes an 8-bit RGB picture as a PNG file through libpng.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.hpp"

namespace quillmoor::recording {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows of width * 3 bytes, top to bottom
};

// Creates or replaces the file; the error is libpng's or the file system's text.
Result<void> write_png(const std::filesystem::path& path, const RgbImage& image);

}  // namespace quillmoor::recording
