#include "recording/mp4_writer.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace quillmoor::recording {

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buf, sizeof buf) < 0) return fmt::format("FFmpeg error {}", code);
  return buf;
}

void quiet_ffmpeg_logs() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
}

void AvFrameFree::operator()(AVFrame* f) const { av_frame_free(&f); }

Result<AvFramePtr> new_yuv_frame(int width, int height) {
  AvFramePtr f(av_frame_alloc());
  if (!f) return err(av_error_text(AVERROR(ENOMEM)));
  f->format = AV_PIX_FMT_YUV420P;
  f->width = width;
  f->height = height;
  if (int rc = av_frame_get_buffer(f.get(), 0); rc < 0) return err(av_error_text(rc));
  for (int y = 0; y < height; ++y) std::memset(f->data[0] + y * f->linesize[0], 16, width);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < (height + 1) / 2; ++y) std::memset(f->data[p] + y * f->linesize[p], 128, (width + 1) / 2);
  return f;
}

struct Mp4Writer::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  bool header_written = false;
  bool finished = false;
  std::int64_t last_slot = -1;
  std::int64_t frame_ms = 50;

  ~Impl() {
    if (format && header_written && !finished) av_write_trailer(format);
    if (format && format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
    avcodec_free_context(&codec);
    av_packet_free(&packet);
  }

  // Writes every packet the encoder has ready.
  Result<void> drain() {
    for (;;) {
      int rc = avcodec_receive_packet(codec, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return err(av_error_text(rc));
      // Each picture lasts one frame interval, so the file's duration includes the last one.
      packet->duration = frame_ms;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      rc = av_interleaved_write_frame(format, packet);
      av_packet_unref(packet);
      if (rc < 0) return err(av_error_text(rc));
    }
  }
};

Mp4Writer::Mp4Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mp4Writer::~Mp4Writer() = default;

Result<std::unique_ptr<Mp4Writer>> Mp4Writer::create(const std::filesystem::path& path, const Options& o) {
  quiet_ffmpeg_logs();
  auto impl = std::make_unique<Impl>();
  const std::string name = path.string();
  int rc = avformat_alloc_output_context2(&impl->format, nullptr, "mp4", name.c_str());
  if (rc < 0 || !impl->format) return err(av_error_text(rc < 0 ? rc : AVERROR_UNKNOWN));
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) return err(av_error_text(AVERROR_ENCODER_NOT_FOUND));
  impl->codec = avcodec_alloc_context3(h264);
  impl->packet = av_packet_alloc();
  if (!impl->codec || !impl->packet) return err(av_error_text(AVERROR(ENOMEM)));
  AVCodecContext* c = impl->codec;
  c->width = o.width;
  c->height = o.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, 1000};
  c->framerate = AVRational{o.frame_rate, 1};
  c->bit_rate = o.bitrate;
  c->sample_aspect_ratio = AVRational{1, 1};
  c->gop_size = o.frame_rate * 2;
  if (impl->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "preset", "veryfast", 0);
  // No look-ahead and no B-frames: nothing waits in the encoder, so a stop is quick.
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  impl->frame_ms = std::max(1, 1000 / std::max(1, o.frame_rate));
  if ((rc = avcodec_open2(c, h264, nullptr)) < 0) return err(av_error_text(rc));
  impl->stream = avformat_new_stream(impl->format, nullptr);
  if (!impl->stream) return err(av_error_text(AVERROR(ENOMEM)));
  impl->stream->time_base = c->time_base;
  impl->stream->sample_aspect_ratio = c->sample_aspect_ratio;
  if ((rc = avcodec_parameters_from_context(impl->stream->codecpar, c)) < 0) return err(av_error_text(rc));
  if ((rc = avio_open(&impl->format->pb, name.c_str(), AVIO_FLAG_WRITE)) < 0) return err(av_error_text(rc));
  AVDictionary* options = nullptr;
  if (o.fragmented) {
    av_dict_set(&options, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
    impl->format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  } else {
    // The index goes in front of the pictures (a second pass at the end), so a player reading
    // the file over a network share or from a page can start before it has the whole file.
    av_dict_set(&options, "movflags", "+faststart", 0);
  }
  rc = avformat_write_header(impl->format, &options);
  av_dict_free(&options);
  if (rc < 0) return err(av_error_text(rc));
  impl->header_written = true;
  return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(impl)));
}

Result<void> Mp4Writer::write(AVFrame* picture, std::int64_t pts_ms) {
  Impl& m = *impl_;
  // Each picture takes the next free place on the frame-rate grid at or after its time: a
  // player or decoder that times pictures at the frame rate never meets two at one instant,
  // as it would after a late capture tick and a quick one behind it.
  std::int64_t slot = (std::max<std::int64_t>(pts_ms, 0) + m.frame_ms / 2) / m.frame_ms;
  if (slot <= m.last_slot) slot = m.last_slot + 1;
  m.last_slot = slot;
  picture->pts = slot * m.frame_ms;
  if (int rc = avcodec_send_frame(m.codec, picture); rc < 0) return err(av_error_text(rc));
  return m.drain();
}

Result<void> Mp4Writer::finish() {
  Impl& m = *impl_;
  if (m.finished) return {};
  if (int rc = avcodec_send_frame(m.codec, nullptr); rc < 0) return err(av_error_text(rc));
  QM_TRY(m.drain());
  m.finished = true;
  if (int rc = av_write_trailer(m.format); rc < 0) return err(av_error_text(rc));
  if (int rc = avio_closep(&m.format->pb); rc < 0) return err(av_error_text(rc));
  return {};
}

}  // namespace quillmoor::recording
