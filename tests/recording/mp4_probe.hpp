#pragma once
// Reads an MP4 back with libavformat: its video stream's codec, size and pixel format, every
// decoded frame's time stamp, and the YUV value at chosen points of chosen frames.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace quillmoor::test {

struct YuvSample {
  int y = 0, u = 0, v = 0;
};

struct Mp4Facts {
  std::string error;  // set when the file cannot be read
  std::string codec;
  std::string pixel_format;
  int width = 0, height = 0;
  int streams = 0;
  double duration_s = 0;
  std::vector<double> pts_s;  // in decoding output order
  // samples[i] = the values at `points` in frame sample_frames[i]
  std::vector<std::vector<YuvSample>> samples;
};

inline Mp4Facts probe_mp4(const std::filesystem::path& path, const std::vector<int>& sample_frames = {},
                          const std::vector<std::pair<int, int>>& points = {}) {
  Mp4Facts f;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return f.error = "open failed", f;
  avformat_find_stream_info(fmt, nullptr);
  f.streams = int(fmt->nb_streams);
  f.duration_s = fmt->duration > 0 ? double(fmt->duration) / AV_TIME_BASE : 0;
  const AVCodec* codec = nullptr;
  int s = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (s < 0) {
    avformat_close_input(&fmt);
    return f.error = "no video stream", f;
  }
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, fmt->streams[s]->codecpar);
  avcodec_open2(dec, codec, nullptr);
  f.codec = codec->name;
  f.width = dec->width;
  f.height = dec->height;
  const char* pf = av_get_pix_fmt_name(dec->pix_fmt);
  f.pixel_format = pf ? pf : "";
  const AVRational tb = fmt->streams[s]->time_base;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(dec, frame) == 0) {
      int index = int(f.pts_s.size());
      f.pts_s.push_back(double(frame->best_effort_timestamp) * tb.num / tb.den);
      for (int want : sample_frames)
        if (want == index) {
          std::vector<YuvSample> row;
          for (auto [x, y] : points)
            row.push_back({frame->data[0][y * frame->linesize[0] + x],
                           frame->data[1][(y / 2) * frame->linesize[1] + x / 2],
                           frame->data[2][(y / 2) * frame->linesize[2] + x / 2]});
          f.samples.push_back(row);
        }
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == s) avcodec_send_packet(dec, pkt);
    av_packet_unref(pkt);
    take();
  }
  avcodec_send_packet(dec, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return f;
}

// The file's top-level boxes in order ("ftyp", "moov", "mdat", ...).
inline std::vector<std::string> top_level_boxes(const std::filesystem::path& path) {
  std::vector<std::string> boxes;
  std::ifstream in(path, std::ios::binary);
  for (std::uint64_t at = 0;;) {
    unsigned char head[16];
    in.seekg(std::streamoff(at));
    if (!in.read(reinterpret_cast<char*>(head), 8)) break;
    std::uint64_t size = (std::uint64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    boxes.emplace_back(reinterpret_cast<char*>(head) + 4, 4);
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(head + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
    }
    if (size < 8) break;  // 0: up to the end of the file
    at += size;
  }
  return boxes;
}

// What a full decode by the ffmpeg tool reports at its error level: nothing for a sound file.
inline std::string ffmpeg_decode_errors(const std::filesystem::path& path) {
  const std::string command = "ffmpeg -nostdin -v error -i '" + path.string() + "' -f null - 2>&1";
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "could not run ffmpeg";
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  if (status != 0) out += "\nffmpeg status " + std::to_string(status);
  return out;
}

// The video packets' sizes in file order, as the ffprobe tool reads them: equal lists mean the
// same coded pictures.
inline std::string packet_sizes(const std::filesystem::path& path) {
  const std::string command =
      "ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 '" + path.string() + "' 2>&1";
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "could not run ffprobe";
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace quillmoor::test
