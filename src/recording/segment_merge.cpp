/*
 * Joins a recording's segments into one MP4, either by copying their packets or by decoding and
 * encoding them again. join_segments first reads each segment through, counting packets and
 * comparing stream set-ups, and writes only once all agree; otherwise the caller turns to
 * reencode_segments, where one Merger carries the canvas and the running time from segment to
 * segment. Both routes write to a temporary file and take the final name as their last step, so an
 * error while writing leaves an existing final file alone. The segments are deleted only by
 * finalize_recording_segments, after success.
 */
#include "recording/segment_merge.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"
#include "recording/mp4_writer.hpp"
#include "recording/segment_encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace quillmoor::recording {
namespace fs = std::filesystem;
namespace {

std::string shown_in_merge(const fs::path& p) { return utf8_lossy(p.string()); }

// Runs once the final file is in place, so errors from the removals are ignored: leftovers on disk
// don't turn a finished recording into a failed one.
void clean_up(const RecordingOutput& output) {
  std::error_code ec;
  for (const auto& s : output.segments) fs::remove(s, ec);
  fs::remove_all(output.work_dir, ec);
}

// symlink_status looks at the link itself, so a link whose target is gone still counts as present,
// and the removal takes the link and not its target. A path with nothing there is a success.
Result<void> clear_final_path(const fs::path& final_path) {
  std::error_code ec;
  if (fs::symlink_status(final_path, ec).type() == fs::file_type::not_found) return {};
  fs::remove(final_path, ec);
  if (ec) return errf("无法清理旧录屏文件 {}: {}", shown_in_merge(final_path), ec.message());
  return {};
}

// One opened segment: its container, video stream and decoder.
struct SegmentInput {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  int stream = -1;
  // Both calls accept null pointers, so an input that failed halfway through opening, or one from
  // open_container that has no decoder, is released the same way.
  ~SegmentInput() {
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
};

// On failure `in` may be partly filled; its destructor frees whatever was reached.
Result<void> open_segment(SegmentInput& in, const fs::path& path) {
  const std::string name = path.string();
  auto failed = [&](int rc) { return errf("无法加载录屏片段 {}: {}", shown_in_merge(path), av_error_text(rc)); };
  int rc = avformat_open_input(&in.format, name.c_str(), nullptr, nullptr);
  if (rc < 0) return failed(rc);
  if ((rc = avformat_find_stream_info(in.format, nullptr)) < 0) return failed(rc);
  const AVCodec* codec = nullptr;
  // Picks the decoder along with the stream: a video stream without a usable decoder gives a
  // negative result, so `codec` is set whenever the check below passes.
  in.stream = av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (in.stream < 0) return failed(in.stream);
  in.decoder = avcodec_alloc_context3(codec);
  if (!in.decoder) return failed(AVERROR(ENOMEM));
  if ((rc = avcodec_parameters_to_context(in.decoder, in.format->streams[in.stream]->codecpar)) < 0) return failed(rc);
  if ((rc = avcodec_open2(in.decoder, codec, nullptr)) < 0) return failed(rc);
  return {};
}

// Holds what must last from one segment to the next: the scaler, the reusable frame and packet,
// and the time at which the next segment starts. The writer and the canvas are borrowed and must
// outlive it. Segments have to be appended in playing order, since each call places its pictures
// after those of the calls before.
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
    auto bad_segment = [&](int rc) { return errf("无法解析录屏片段 {}: {}", shown_in_merge(path), av_error_text(rc)); };

    // Empties the decoder of the pictures it has ready. EAGAIN (it wants more input) and EOF (it
    // is drained) both end the loop normally. It runs after each packet, which keeps room in the
    // decoder for the next one.
    auto take_frames = [&]() -> Result<void> {
      for (;;) {
        int rc = avcodec_receive_frame(in.decoder, decoded_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc < 0) return bad_segment(rc);
        std::int64_t ts = decoded_->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = 0;
        if (first == AV_NOPTS_VALUE) first = ts;
        // Times are counted from the segment's first picture. With a time base of 1/12800, a
        // picture 1280 ticks after the first lands at 100 ms; lasting 640 ticks, or 50 ms, it
        // moves end_ms to 150, and the next segment starts 150 ms after this one did.
        std::int64_t ms = av_rescale_q(ts - first, tb, AVRational{1, 1000});
        std::int64_t lasts =
            decoded_->pkt_duration > 0 ? av_rescale_q(decoded_->pkt_duration, tb, AVRational{1, 1000}) : 50;
        // At least 1 ms is added, so the next segment's first picture never shares a time with
        // this one's last. A picture with no duration counts as 50 ms, one frame at 20 a second.
        end_ms = std::max(end_ms, ms + std::max<std::int64_t>(lasts, 1));
        auto placed = place(decoded_);
        // The canvas has its own scaled pixels by now, so the decoded frame is let go before the
        // result is checked, on failure too.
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
    // A null packet tells the decoder that the input is over, so it gives out the pictures it
    // still holds for reordering. Without this and the second take_frames the segment's last
    // pictures could be lost.
    if (int rc = avcodec_send_packet(in.decoder, nullptr); rc < 0 && rc != AVERROR_EOF) return bad_segment(rc);
    QM_TRY(take_frames());
    // A segment that gave no picture at all is an error, not an empty stretch of time.
    if (first == AV_NOPTS_VALUE) return bad_segment(AVERROR_INVALIDDATA);
    offset_ms_ += end_ms;
    return {};
  }

 private:
  Result<void> place(AVFrame* f) {
    // If someone still holds a reference to the canvas buffers, this gives the canvas new ones
    // with the old pixels copied. The held picture stays unchanged, and the black bars survive
    // without being drawn again.
    if (int rc = av_frame_make_writable(canvas_); rc < 0) return errf("录屏片段合并失败: {}", av_error_text(rc));
    const Placement p = letterbox(f->width, f->height, canvas_->width, canvas_->height);
    // The scaler and the bars depend only on the source's size and pixel format, so they are
    // rebuilt just when one of these changes. The starting format of -1 and size of 0 x 0 make the
    // first picture do it.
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
    // The scaler writes straight into the placed rectangle. In yuv420p the two colour planes have
    // half the width and height, so a rectangle at x = 240, y = 0 starts at column 240 of the
    // first plane and column 120 of the others. Even positions keep these halves exact.
    std::uint8_t* dst[4] = {canvas_->data[0] + p.y * canvas_->linesize[0] + p.x,
                            canvas_->data[1] + (p.y / 2) * canvas_->linesize[1] + p.x / 2,
                            canvas_->data[2] + (p.y / 2) * canvas_->linesize[2] + p.x / 2, nullptr};
    sws_scale(sws_, f->data, f->linesize, 0, f->height, dst, canvas_->linesize);
    return {};
  }

  // Black in limited-range YUV: 16 for brightness, 128 for both colour planes. Rows are filled one
  // at a time because linesize may be larger than the visible width.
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

// What the joining reads of a segment before it writes anything.
struct SegmentScan {
  std::int64_t packets = 0;  // the ones to copy
};

// The joined file has one stream description for all packets, so copying works only if codec,
// picture size, pixel format and decoder set-up bytes agree. The size test comes first, so memcmp
// sees equal lengths and is skipped when there are no bytes.
bool same_stream(const AVCodecParameters& a, const AVCodecParameters& b) {
  return a.codec_id == b.codec_id && a.width == b.width && a.height == b.height && a.format == b.format &&
         a.extradata_size == b.extradata_size &&
         (a.extradata_size == 0 || std::memcmp(a.extradata, b.extradata, std::size_t(a.extradata_size)) == 0);
}

// Opens a segment's container for its packets alone (no decoder).
Result<void> open_container(SegmentInput& in, const fs::path& path) {
  // avformat_find_stream_info isn't called, so the parameters same_stream compares are those that
  // opening the container yields.
  const std::string name = path.string();
  auto failed = [&](int rc) { return errf("无法加载录屏片段 {}: {}", shown_in_merge(path), av_error_text(rc)); };
  int rc = avformat_open_input(&in.format, name.c_str(), nullptr, nullptr);
  if (rc < 0) return failed(rc);
  in.stream = av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (in.stream < 0) return failed(in.stream);
  return {};
}

// The next packet of the segment's video stream: false at its end. A segment cut short by a
// killed process (`cut_short_ok`) ends at its first damaged packet; any other damage fails.
Result<bool> next_packet(SegmentInput& in, AVPacket* packet, const fs::path& path, bool cut_short_ok) {
  for (;;) {
    int rc = av_read_frame(in.format, packet);
    if (rc == AVERROR_EOF) return false;
    if (rc < 0) {
      if (cut_short_ok) return false;
      return errf("无法解析录屏片段 {}: {}", shown_in_merge(path), av_error_text(rc));
    }
    if (packet->stream_index != in.stream) {
      av_packet_unref(packet);
      continue;
    }
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
      av_packet_unref(packet);
      if (cut_short_ok) return false;
      return errf("无法解析录屏片段 {}: {}", shown_in_merge(path), av_error_text(AVERROR_INVALIDDATA));
    }
    return true;
  }
}

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The index's size for this many pictures, at most: per picture its size, offset, time,
// time shift, chunk and key-frame entries; the rest is a few boxes and the decoder's set-up.
std::int64_t index_room(std::int64_t packets, int extradata_size) {
  // For 300 packets and 40 bytes of decoder set-up: 16384 + 40 + 64 * 300 = 35624 bytes.
  return 16384 + std::int64_t(extradata_size) + 64 * packets;
}

// streams_differ and nothing_readable are both returned before any output is touched, so the
// caller can still take another route. With done, the final file is in place.
enum class Joined { done, streams_differ, nothing_readable };

// Segments whose pictures share one stream set-up are joined packet by packet, each one's
// times shifted to follow the one before: nothing decoded, every picture kept. The index is
// reserved in front of the pictures, so it needs no second pass over the file.
Result<Joined> join_segments(const std::vector<fs::path>& segments, const fs::path& final_path, bool cut_short_ok) {
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!packet) return errf("录屏片段合并失败: {}", av_error_text(AVERROR(ENOMEM)));
  std::vector<SegmentScan> scans;
  std::vector<fs::path> used;
  AVCodecParameters* setup = avcodec_parameters_alloc();
  if (!setup) return errf("录屏片段合并失败: {}", av_error_text(AVERROR(ENOMEM)));
  std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> setup_owner(
      setup, [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  AVRational in_tb{0, 1};
  std::int64_t total = 0;
  // First pass: checks that the segments fit together and counts their packets, as the index space
  // must be known before the first picture is written. used and scans grow together, so entry i of
  // one belongs to entry i of the other.
  for (const auto& path : segments) {
    SegmentInput in;
    if (auto opened = open_container(in, path); !opened) {
      if (cut_short_ok) continue;  // cut before its first fragment: nothing of it to keep
      return std::move(opened).take_error();
    }
    const AVStream* st = in.format->streams[in.stream];
    // The first segment kept sets the standard. One that opens but has no packets leaves `used`
    // empty, so the next segment's parameters replace its own.
    if (used.empty()) {
      if (int rc = avcodec_parameters_copy(setup, st->codecpar); rc < 0)
        return errf("录屏片段合并失败: {}", av_error_text(rc));
      in_tb = st->time_base;
    } else if (!same_stream(*setup, *st->codecpar) || av_cmp_q(in_tb, st->time_base) != 0) {
      return Joined::streams_differ;
    }
    SegmentScan scan;
    for (;;) {
      QM_TRY_ASSIGN(bool more, next_packet(in, packet.get(), path, cut_short_ok));
      if (!more) break;
      av_packet_unref(packet.get());
      ++scan.packets;
    }
    if (scan.packets == 0) {
      if (cut_short_ok) continue;
      return errf("无法解析录屏片段 {}: {}", shown_in_merge(path), av_error_text(AVERROR_INVALIDDATA));
    }
    total += scan.packets;
    scans.push_back(scan);
    used.push_back(path);
  }
  if (used.empty()) return Joined::nothing_readable;

  const fs::path temp = merge_temporary_path(final_path);
  std::error_code ec;
  // Clears a leftover from an earlier attempt.
  fs::remove(temp, ec);
  AVFormatContext* out = nullptr;
  const std::string temp_name = temp.string();
  auto cannot_create = [&](int rc) {
    return errf("无法创建最终录屏文件 {}: {}", shown_in_merge(final_path), av_error_text(rc));
  };
  if (int rc = avformat_alloc_output_context2(&out, nullptr, "mp4", temp_name.c_str()); rc < 0 || !out)
    return cannot_create(rc < 0 ? rc : AVERROR_UNKNOWN);
  // avformat_free_context doesn't close the output file, so that is done first. After the explicit
  // close further down pb is null and isn't closed twice.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> out_owner(out, [](AVFormatContext* f) {
    if (f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  });
  AVStream* stream = avformat_new_stream(out, nullptr);
  if (!stream) return cannot_create(AVERROR(ENOMEM));
  if (int rc = avcodec_parameters_copy(stream->codecpar, setup); rc < 0) return cannot_create(rc);
  // A zero tag lets the MP4 muxer choose the one that fits the codec.
  stream->codecpar->codec_tag = 0;
  stream->time_base = in_tb;
  if (int rc = avio_open(&out->pb, temp_name.c_str(), AVIO_FLAG_WRITE); rc < 0) return cannot_create(rc);

  // Second pass. It sits in a lambda so that each early return, those hidden in QM_TRY included,
  // passes through the clean-up of the temporary file below.
  auto result = [&]() -> Result<void> {
    AVDictionary* options = nullptr;
    // Reserves the index space at the front of the file. If the index outgrew it, writing the
    // trailer would fail, so index_room has to err on the large side.
    av_dict_set_int(&options, "moov_size", index_room(total, setup->extradata_size), 0);
    int rc = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (rc < 0) return cannot_create(rc);
    // Read only after the header is written, since the muxer may replace the time base that was
    // asked for.
    const AVRational out_tb = stream->time_base;
    std::int64_t offset = 0;  // where the segment being copied begins, in out_tb
    std::int64_t last_dts = AV_NOPTS_VALUE;
    for (std::size_t i = 0; i < used.size(); ++i) {
      SegmentInput in;
      QM_TRY(open_container(in, used[i]));
      std::int64_t base = AV_NOPTS_VALUE, end = offset;
      // Reads exactly as many packets as the first pass counted, so the reserved index space
      // holds; finding fewer now is an error.
      for (std::int64_t n = 0; n < scans[i].packets; ++n) {
        QM_TRY_ASSIGN(bool more, next_packet(in, packet.get(), used[i], cut_short_ok));
        if (!more) return errf("无法解析录屏片段 {}: {}", shown_in_merge(used[i]), av_error_text(AVERROR_INVALIDDATA));
        AVPacket* p = packet.get();
        // A missing decoding time is taken from the display time, and the other way round.
        std::int64_t dts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        std::int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : dts;
        // Times restart from the segment's first decoding time. With times in milliseconds and a
        // first segment of packets at 0, 50 and 100 lasting 50 each, end is 150, so the second
        // segment's first packet is written at 150 whatever its own time was.
        if (base == AV_NOPTS_VALUE) base = dts;
        dts = offset + av_rescale_q(dts - base, in_tb, out_tb);
        pts = offset + av_rescale_q(pts - base, in_tb, out_tb);
        // The muxer needs strictly rising decoding times, also across a join: if the last was 1500
        // and this one comes out at 1500, it becomes 1501. The display time is then kept from
        // falling before it.
        if (last_dts != AV_NOPTS_VALUE && dts <= last_dts) dts = last_dts + 1;
        pts = std::max(pts, dts);
        last_dts = dts;
        const std::int64_t lasts = p->duration > 0 ? av_rescale_q(p->duration, in_tb, out_tb) : 1;
        end = std::max(end, pts + lasts);
        p->dts = dts;
        p->pts = pts;
        p->duration = lasts;
        p->stream_index = stream->index;
        // The byte position belonged to the segment file; -1 means unknown.
        p->pos = -1;
        rc = av_write_frame(out, p);
        av_packet_unref(p);
        if (rc < 0) return errf("录屏片段合并失败: {}", av_error_text(rc));
      }
      offset = end;
    }
    if ((rc = av_write_trailer(out)) < 0) return errf("录屏片段合并失败: {}", av_error_text(rc));
    // Closed here and not left to out_owner, so that a write error appearing only at the close
    // stops the rename.
    if ((rc = avio_closep(&out->pb)) < 0) return errf("录屏片段合并失败: {}", av_error_text(rc));
    QM_TRY(clear_final_path(final_path));
    fs::rename(temp, final_path, ec);
    if (ec) return errf("录屏片段合并失败: {}", ec.message());
    return {};
  }();
  // Closes the file, if still open, before it may be removed.
  out_owner.reset();
  if (!result) {
    fs::remove(temp, ec);
    return std::move(result).take_error();
  }
  return Joined::done;
}

// Segments whose streams differ (sizes of another make) are decoded and encoded again.
Result<void> reencode_segments(const std::vector<fs::path>& segments, const fs::path& final_path) {
  quiet_ffmpeg_logs();
  // Opened before the output, because its picture size sets the output's. It is on the heap so
  // that it can be released as soon as it has been appended.
  auto first = std::make_unique<SegmentInput>();
  QM_TRY(open_segment(*first, segments.front()));
  const int W = first->decoder->width, H = first->decoder->height;

  const fs::path temp = merge_temporary_path(final_path);
  std::error_code ec;
  fs::remove(temp, ec);
  // yuv420p needs even sizes, so an odd one grows by a pixel: 1279 becomes 1280, while 1280 stays.
  auto out = Mp4Writer::create(temp, {W + (W & 1), H + (H & 1), 20, 10'000'000});
  if (!out) {
    fs::remove(temp, ec);
    return errf("无法创建最终录屏文件 {}: {}", shown_in_merge(final_path), out.error());
  }
  auto result = [&]() -> Result<void> {
    QM_TRY_ASSIGN(auto canvas, new_yuv_frame(W + (W & 1), H + (H & 1)));
    // Lives inside the lambda, so it is gone before the writer it refers to is reset below.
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
  // Lets the writer go before its temporary file may be removed.
  out->reset();
  if (!result) fs::remove(temp, ec);
  return result;
}

}  // namespace

// Staying in the final file's folder keeps both names on one file system, where a rename replaces
// copying.
fs::path merge_temporary_path(const fs::path& final_path) {
  return final_path.parent_path() / ("." + final_path.filename().string() + ".partial");
}

Result<void> finalize_recording_segments(const RecordingOutput& output, const fs::path& final_path) {
  if (output.segments.empty()) return err("录屏过程中没有产出有效片段，请重试");
  quiet_ffmpeg_logs();
  // With false, a segment that is damaged or can't be opened fails the whole call, and clean_up
  // isn't reached.
  QM_TRY_ASSIGN(Joined joined, join_segments(output.segments, final_path, false));
  if (joined == Joined::nothing_readable) return err("录屏过程中没有产出有效片段，请重试");
  if (joined == Joined::streams_differ) QM_TRY(reencode_segments(output.segments, final_path));
  clean_up(output);
  return {};
}

Result<bool> finish_cut_short_segments(const std::vector<fs::path>& segments, const fs::path& final_path) {
  quiet_ffmpeg_logs();
  QM_TRY_ASSIGN(Joined joined, join_segments(segments, final_path, true));
  if (joined != Joined::streams_differ) return joined == Joined::done;
  // Segments of another make: those that still open whole are encoded again.
  std::vector<fs::path> whole;
  for (const auto& s : segments) {
    SegmentInput in;
    // Opening is only a test here; the input is closed at once, and reencode_segments opens the
    // segment again.
    if (open_segment(in, s)) whole.push_back(s);
  }
  if (whole.empty()) return false;
  QM_TRY(reencode_segments(whole, final_path));
  return true;
}

}  // namespace quillmoor::recording
