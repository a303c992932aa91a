/*
 * Works out from a frame's first bytes whether it is acceptable and how long it will be, and finds
 * the next sync pair in a run of bytes. Nothing is remembered between calls, so a caller told to
 * wait repeats the check on its longer buffer.
 */
#include "usb/frame_header.hpp"

#include <string_view>

namespace quillmoor::usb {

using protocols::BinaryFrameError;

FrameHeaderCheck check_frame_header(std::span<const std::uint8_t> b) {
  FrameHeaderCheck out;
  if (b.size() < 4) return out;
  const std::uint8_t version = b[2];
  const std::uint8_t type = b[3];
  if ((version != 1 && version != 2) || (type != protocols::kFrameTypeBatch && type != protocols::kFrameTypePreview)) {
    out.kind = FrameHeaderCheck::Kind::bad;
    out.error = BinaryFrameError::unsupported_version_or_type(version, type);
    return out;
  }
  // A preview has one fixed length in both versions, so four bytes are enough to settle it.
  if (type == protocols::kFrameTypePreview) {
    out.kind = FrameHeaderCheck::Kind::ok;
    out.length = protocols::kPreviewLength;
    return out;
  }
  const std::size_t header = version == 1 ? protocols::kBatchHeaderV1 : protocols::kBatchHeaderV2;
  if (b.size() < header) return out;
  const std::uint8_t format = b[6];
  const std::uint8_t count = b[28];
  if (format != 1 && format != 2) {
    out.kind = FrameHeaderCheck::Kind::bad;
    out.error = BinaryFrameError::unsupported_sample_format(format, count, b.size());
    return out;
  }
  if (count == 0) {
    out.kind = FrameHeaderCheck::Kind::bad;
    out.error = BinaryFrameError::invalid_scale_or_count(0, 0);
    return out;
  }
  out.kind = FrameHeaderCheck::Kind::ok;
  // Samples take 2 bytes in format 1 and 4 in format 2, with 2 more bytes after them: a count of
  // 10 in format 2 gives header + 42.
  out.length = header + static_cast<std::size_t>(count) * (format == 1 ? 2 : 4) + 2;
  return out;
}

std::size_t find_sync(std::span<const std::uint8_t> b) {
  // Writing the bound as j + 1 avoids the underflow that size() - 1 would have on an empty span.
  for (std::size_t j = 0; j + 1 < b.size(); ++j)
    if (b[j] == protocols::kSync0 && b[j + 1] == protocols::kSync1) return j;
  return std::string_view::npos;
}

}  // namespace quillmoor::usb
