#pragma once
// One H.264 video stream in an MP4 file, through FFmpeg: yuv420p pictures in, timed in
// milliseconds, with the encoder settings every recording uses. Shared by the segments and
// the merge.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"

extern "C" {
struct AVFrame;
}

namespace quillmoor::recording {

// FFmpeg's own console lines (encoder statistics, demuxer complaints) stay off stderr; its
// errors reach callers as results.
void quiet_ffmpeg_logs();

// av_strerror's text for an FFmpeg error code.
std::string av_error_text(int code);

struct AvFrameFree {
  void operator()(AVFrame* f) const;
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
// A yuv420p picture of the given (even) size, black.
Result<AvFramePtr> new_yuv_frame(int width, int height);

class Mp4Writer {
 public:
  struct Options {
    int width = 0;   // even
    int height = 0;  // even
    int frame_rate = 20;
    std::int64_t bitrate = 10'000'000;
    // Written as it goes, a fragment per key frame, each flushed: a file cut short by a killed
    // process keeps every fragment before the cut. Otherwise the index goes in front at the end.
    bool fragmented = false;
  };
  // Creates the file; the container is MP4 whatever the name's extension.
  static Result<std::unique_ptr<Mp4Writer>> create(const std::filesystem::path& path, const Options& options);
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // Encodes one picture at `pts_ms`; a time stamp not after the previous one is moved to just
  // after it, so the stream's time stamps strictly increase.
  Result<void> write(AVFrame* picture, std::int64_t pts_ms);
  // Flushes the encoder, drains its packets and writes the trailer.
  Result<void> finish();

 private:
  struct Impl;
  explicit Mp4Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmoor::recording
