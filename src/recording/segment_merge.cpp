#include "recording/segment_merge.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"
#include "recording/mp4_writer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace quillmoor::recording {
namespace fs = std::filesystem;
namespace {

std::string shown(const fs::path& p) { return utf8_lossy(p.string()); }

void clean_up(const RecordingOutput& output) {
  std::error_code ec;
  for (const auto& s : output.segments) fs::remove(s, ec);
  fs::remove_all(output.work_dir, ec);
}

Result<void> clear_final_path(const fs::path& final_path) {
  std::error_code ec;
  if (fs::symlink_status(final_path, ec).type() == fs::file_type::not_found) return {};
  fs::remove(final_path, ec);
  if (ec) return errf("无法清理旧录屏文件 {}: {}", shown(final_path), ec.message());
  return {};
}

Result<void> move_single(const fs::path& segment, const fs::path& final_path) {
  QM_TRY(clear_final_path(final_path));
  std::error_code ec;
  fs::rename(segment, final_path, ec);
  if (!ec) return {};
  fs::copy_file(segment, final_path, fs::copy_options::overwrite_existing, ec);
  if (ec) return errf("无法移动录屏片段到最终文件 {}: {}", shown(final_path), ec.message());
  return {};
}

// One opened segment: its container, video stream and decoder.
struct SegmentInput {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  int stream = -1;
  ~SegmentInput() {
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
};

Result<void> open_segment(SegmentInput& in, const fs::path& path) {
  const std::string name = path.string();
  auto failed = [&](int rc) { return errf("无法加载录屏片段 {}: {}", shown(path), av_error_text(rc)); };
  int rc = avformat_open_input(&in.format, name.c_str(), nullptr, nullptr);
  if (rc < 0) return failed(rc);
  if ((rc = avformat_find_stream_info(in.format, nullptr)) < 0) return failed(rc);
  const AVCodec* codec = nullptr;
  in.stream = av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (in.stream < 0) return failed(in.stream);
  in.decoder = avcodec_alloc_context3(codec);
  if (!in.decoder) return failed(AVERROR(ENOMEM));
  if ((rc = avcodec_parameters_to_context(in.decoder, in.format->streams[in.stream]->codecpar)) < 0) return failed(rc);
  if ((rc = avcodec_open2(in.decoder, codec, nullptr)) < 0) return failed(rc);
  return {};
}

// The rectangle inside (W, H) that shows a (w, h) picture whole, centred, on even positions.
struct Placement {
  int x, y, w, h;
};
Placement letterbox(int w, int h, int W, int H) {
  if (std::int64_t(w) * H == std::int64_t(h) * W) return {0, 0, W, H};
  int pw = W, ph = int(std::int64_t(h) * W / w);
  if (ph > H) {
    ph = H;
    pw = int(std::int64_t(w) * H / h);
  }
  pw = std::max(2, pw & ~1);
  ph = std::max(2, ph & ~1);
  return {((W - pw) / 2) & ~1, ((H - ph) / 2) & ~1, pw, ph};
}

class Merger {
 public:
  Merger(Mp4Writer& out, AVFrame* canvas) : out_(out), canvas_(canvas) {}
  ~Merger() {
    sws_freeContext(sws_);
    av_frame_free(&decoded_);
    av_packet_free(&packet_);
  }

  // Decodes one segment and re-encodes its pictures after the ones before.
  Result<void> append(SegmentInput& in, const fs::path& path) {
    if (!decoded_) decoded_ = av_frame_alloc();
    if (!packet_) packet_ = av_packet_alloc();
    if (!decoded_ || !packet_) return errf("录屏片段合并失败: {}", av_error_text(AVERROR(ENOMEM)));
    const AVRational tb = in.format->streams[in.stream]->time_base;
    std::int64_t first = AV_NOPTS_VALUE;
    std::int64_t end_ms = 0;
    auto bad_segment = [&](int rc) { return errf("无法解析录屏片段 {}: {}", shown(path), av_error_text(rc)); };

    auto take_frames = [&]() -> Result<void> {
      for (;;) {
        int rc = avcodec_receive_frame(in.decoder, decoded_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc < 0) return bad_segment(rc);
        std::int64_t ts = decoded_->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = 0;
        if (first == AV_NOPTS_VALUE) first = ts;
        std::int64_t ms = av_rescale_q(ts - first, tb, AVRational{1, 1000});
        std::int64_t lasts =
            decoded_->pkt_duration > 0 ? av_rescale_q(decoded_->pkt_duration, tb, AVRational{1, 1000}) : 50;
        end_ms = std::max(end_ms, ms + std::max<std::int64_t>(lasts, 1));
        auto placed = place(decoded_);
        av_frame_unref(decoded_);
        if (!placed) return placed;
        if (auto w = out_.write(canvas_, offset_ms_ + ms); !w) return errf("录屏片段合并失败: {}", w.error());
      }
    };

    for (;;) {
      int rc = av_read_frame(in.format, packet_);
      if (rc == AVERROR_EOF) break;
      if (rc < 0) return bad_segment(rc);
      if (packet_->stream_index != in.stream) {
        av_packet_unref(packet_);
        continue;
      }
      rc = avcodec_send_packet(in.decoder, packet_);
      av_packet_unref(packet_);
      if (rc < 0 && rc != AVERROR(EAGAIN)) return bad_segment(rc);
      QM_TRY(take_frames());
    }
    if (int rc = avcodec_send_packet(in.decoder, nullptr); rc < 0 && rc != AVERROR_EOF) return bad_segment(rc);
    QM_TRY(take_frames());
    if (first == AV_NOPTS_VALUE) return bad_segment(AVERROR_INVALIDDATA);
    offset_ms_ += end_ms;
    return {};
  }

 private:
  Result<void> place(AVFrame* f) {
    if (int rc = av_frame_make_writable(canvas_); rc < 0) return errf("录屏片段合并失败: {}", av_error_text(rc));
    const Placement p = letterbox(f->width, f->height, canvas_->width, canvas_->height);
    if (f->width != src_w_ || f->height != src_h_ || f->format != src_fmt_) {
      sws_freeContext(sws_);
      sws_ = sws_getContext(f->width, f->height, AVPixelFormat(f->format), p.w, p.h, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                            nullptr, nullptr, nullptr);
      if (!sws_) return err("录屏片段合并失败: 无法创建画面缩放");
      src_w_ = f->width;
      src_h_ = f->height;
      src_fmt_ = f->format;
      blank();  // the bars of this size stay black
    }
    std::uint8_t* dst[4] = {canvas_->data[0] + p.y * canvas_->linesize[0] + p.x,
                            canvas_->data[1] + (p.y / 2) * canvas_->linesize[1] + p.x / 2,
                            canvas_->data[2] + (p.y / 2) * canvas_->linesize[2] + p.x / 2, nullptr};
    sws_scale(sws_, f->data, f->linesize, 0, f->height, dst, canvas_->linesize);
    return {};
  }

  void blank() {
    for (int y = 0; y < canvas_->height; ++y)
      std::memset(canvas_->data[0] + y * canvas_->linesize[0], 16, canvas_->width);
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < canvas_->height / 2; ++y)
        std::memset(canvas_->data[p] + y * canvas_->linesize[p], 128, canvas_->width / 2);
  }

  Mp4Writer& out_;
  AVFrame* canvas_;
  SwsContext* sws_ = nullptr;
  int src_w_ = 0, src_h_ = 0, src_fmt_ = -1;
  AVFrame* decoded_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::int64_t offset_ms_ = 0;
};

Result<void> merge_segments(const std::vector<fs::path>& segments, const fs::path& final_path) {
  quiet_ffmpeg_logs();
  auto first = std::make_unique<SegmentInput>();
  QM_TRY(open_segment(*first, segments.front()));
  const int W = first->decoder->width, H = first->decoder->height;

  const fs::path temp = merge_temporary_path(final_path);
  std::error_code ec;
  fs::remove(temp, ec);
  auto out = Mp4Writer::create(temp, {W + (W & 1), H + (H & 1), 20, 10'000'000});
  if (!out) {
    fs::remove(temp, ec);
    return errf("无法创建最终录屏文件 {}: {}", shown(final_path), out.error());
  }
  auto result = [&]() -> Result<void> {
    QM_TRY_ASSIGN(auto canvas, new_yuv_frame(W + (W & 1), H + (H & 1)));
    Merger merger(**out, canvas.get());
    QM_TRY(merger.append(*first, segments.front()));
    first.reset();
    for (std::size_t i = 1; i < segments.size(); ++i) {
      SegmentInput in;
      QM_TRY(open_segment(in, segments[i]));
      QM_TRY(merger.append(in, segments[i]));
    }
    if (auto done = (*out)->finish(); !done) return errf("录屏片段合并失败: {}", done.error());
    QM_TRY(clear_final_path(final_path));
    fs::rename(temp, final_path, ec);
    if (ec) return errf("录屏片段合并失败: {}", ec.message());
    return {};
  }();
  out->reset();
  if (!result) fs::remove(temp, ec);
  return result;
}

}  // namespace

fs::path merge_temporary_path(const fs::path& final_path) {
  return final_path.parent_path() / ("." + final_path.filename().string() + ".partial");
}

Result<void> finalize_recording_segments(const RecordingOutput& output, const fs::path& final_path) {
  if (output.segments.empty()) return err("录屏过程中没有产出有效片段，请重试");
  if (output.segments.size() == 1) {
    QM_TRY(move_single(output.segments.front(), final_path));
  } else {
    QM_TRY(merge_segments(output.segments, final_path));
  }
  clean_up(output);
  return {};
}

}  // namespace quillmoor::recording
