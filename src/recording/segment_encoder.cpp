/*
 * Encodes BGR0 frames into one H.264 segment on a thread of its own. send copies a frame into a
 * short queue; run takes it out, converts it to yuv420p and passes it to the Mp4Writer. While that
 * thread runs, mutex_ guards the queue, the spare buffers, the error and the ending flag, and the
 * picture, scaler and writer are the thread's alone. An encoding failure therefore reaches the
 * caller through a later send or through finish.
 */
#include "recording/segment_encoder.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "recording/mp4_writer.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace quillmoor::recording {
namespace {

// Frames waiting for the encoder thread; a full queue drops the newest frame, so capture
// never waits for encoding.
constexpr std::size_t kQueueFrames = 4;

struct QueuedFrame {
  std::vector<std::uint8_t> pixels;  // tightly packed BGR0 rows
  std::int64_t pts_ms = 0;
};

class H264Segment final : public SegmentEncoder {
 public:
  H264Segment(std::unique_ptr<Mp4Writer> writer, AvFramePtr picture, SwsContext* sws, EncoderSettings s,
              std::optional<Placement> placement)
      : writer_(std::move(writer)), picture_(std::move(picture)), sws_(sws), settings_(s), placement_(placement) {
    // Started in the constructor's body, when every other member is ready, as run uses them at
    // once.
    thread_ = std::thread([this] { run(); });
  }

  // Without a finish before it, this still lets the thread work off the queue, but does not call
  // the writer's finish. The scaler is freed after the join, because the thread may be using it
  // until then.
  ~H264Segment() override {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    sws_freeContext(sws_);
  }

  Result<void> send(const Frame& frame, std::int64_t pts_ms) override {
    if (frame.width != settings_.width || frame.height != settings_.height)
      return errf("帧尺寸 {}x{} 与录屏片段 {}x{} 不符", frame.width, frame.height, settings_.width, settings_.height);
    std::unique_lock lock(mutex_);
    if (error_) return err(*error_);
    if (ending_) return err("录屏片段已结束");
    // A dropped frame still counts as success. The frame being encoded has already left the queue
    // and is not among the four.
    if (queue_.size() >= kQueueFrames) return {};
    // Buffers go round between here and the encoder thread: a fresh 7 MB allocation per
    // frame costs more in page faults than the copy itself.
    QueuedFrame q;
    if (!spare_.empty()) {
      q.pixels = std::move(spare_.back());
      spare_.pop_back();
    }
    // The copy runs unlocked, so the encoder thread can take its next frame meanwhile.
    lock.unlock();
    const std::size_t row = std::size_t(frame.width) * 4;
    q.pixels.resize(row * frame.height);
    // Row by row, because the source stride may be larger than the packed row: at width 5, 20
    // bytes are taken from each row. The caller's pixels are not needed after send returns.
    for (std::uint32_t y = 0; y < frame.height; ++y)
      std::memcpy(q.pixels.data() + y * row, frame.pixels + y * frame.stride, row);
    q.pts_ms = pts_ms;
    lock.lock();
    queue_.push_back(std::move(q));
    lock.unlock();
    cv_.notify_all();
    return {};
  }

  Result<void> finish() override {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    cv_.notify_all();
    // run leaves only when the queue is empty or encoding failed, so frames queued earlier are
    // written first. After the join, error_ can be read without the lock and the writer is used by
    // this thread alone.
    if (thread_.joinable()) thread_.join();
    if (error_) return err(*error_);
    return writer_->finish();
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;  // ending, and everything written
      QueuedFrame q = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      auto written = encode(q);
      lock.lock();
      // Handed back with its capacity, so resizing it for the next frame of the same size
      // allocates nothing.
      spare_.push_back(std::move(q.pixels));
      if (!written) {
        // The thread ends at the first failure. The stored error makes later sends fail instead of
        // filling a queue that nothing empties.
        error_ = std::move(written).error();
        queue_.clear();
        return;
      }
      lock.unlock();
    }
  }

  Result<void> encode(const QueuedFrame& q) {
    // The encoder may still hold a reference to the previous picture's buffers. In that case this
    // moves the picture to buffers of its own, contents included, so the black bars survive.
    if (int rc = av_frame_make_writable(picture_.get()); rc < 0) return err(av_error_text(rc));
    const std::uint8_t* src[4] = {q.pixels.data(), nullptr, nullptr, nullptr};
    const int src_stride[4] = {int(settings_.width) * 4, 0, 0, 0};
    AVFrame* p = picture_.get();
    if (!placement_) {
      sws_scale(sws_, src, src_stride, 0, int(settings_.height), p->data, p->linesize);
      pad_to_even(p);
    } else {
      // Into its place on the canvas; the bars around it stay as the picture was made, black.
      const Placement& at = *placement_;
      // Luma has one byte per pixel and the chroma planes half as many each way: a place at x =
      // 240, y = 0 starts 240 bytes into luma and 120 into chroma. letterbox keeps x and y even,
      // so the halves are exact.
      std::uint8_t* dst[4] = {p->data[0] + at.y * p->linesize[0] + at.x,
                              p->data[1] + (at.y / 2) * p->linesize[1] + at.x / 2,
                              p->data[2] + (at.y / 2) * p->linesize[2] + at.x / 2, nullptr};
      sws_scale(sws_, src, src_stride, 0, int(settings_.height), dst, p->linesize);
    }
    return writer_->write(p, q.pts_ms);
  }

  // An odd width or height leaves one column or row of the even picture unwritten: repeat the
  // last one, so no stripe shows at the edge.
  void pad_to_even(AVFrame* p) const {
    // Only luma needs this: 5 pixels on a 6-wide picture have 3 chroma columns, which the
    // conversion already fills.
    const int w = int(settings_.width), h = int(settings_.height);
    if (w < p->width)
      for (int y = 0; y < h; ++y) p->data[0][y * p->linesize[0] + w] = p->data[0][y * p->linesize[0] + w - 1];
    // Done after the columns, so the copied row brings the corner pixel along.
    if (h < p->height) std::memcpy(p->data[0] + h * p->linesize[0], p->data[0] + (h - 1) * p->linesize[0], p->width);
  }

  std::unique_ptr<Mp4Writer> writer_;
  AvFramePtr picture_;
  SwsContext* sws_;
  EncoderSettings settings_;
  std::optional<Placement> placement_;  // none: the frames fill the canvas
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<QueuedFrame> queue_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::optional<std::string> error_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace

// Rounds up, as a chroma sample covers 2x2 pixels: 5x4 becomes 6x4.
std::pair<std::uint32_t, std::uint32_t> even_canvas(std::uint32_t width, std::uint32_t height) {
  return {width + (width & 1), height + (height & 1)};
}

Placement letterbox(int w, int h, int W, int H) {
  int pw = W, ph = H;
  // Cross-multiplying in 64 bits compares the shapes exactly; equal shapes fill the canvas.
  // Otherwise the width is filled first, then the height if that came out too tall: 800x600 on
  // 1920x1080 gives 1440 rows, over 1080, so 1440x1080 at x = 240.
  if (std::int64_t(w) * H != std::int64_t(h) * W) {
    ph = int(std::int64_t(h) * W / w);
    if (ph > H) {
      ph = H;
      pw = int(std::int64_t(w) * H / h);
    }
  }
  // Sizes and offsets are rounded down to even for the halved chroma. The minimum of 2 keeps a
  // very flat frame from vanishing: 4000x1 on 1920x1080 comes to 0 rows and is raised to 2.
  pw = std::max(2, pw & ~1);
  ph = std::max(2, ph & ~1);
  return {((W - pw) / 2) & ~1, ((H - ph) / 2) & ~1, pw, ph};
}

Result<std::unique_ptr<SegmentEncoder>> open_h264_segment(const std::filesystem::path& path, const EncoderSettings& s) {
  if (s.width == 0 || s.height == 0) return errf("录屏片段尺寸无效: {}x{}", s.width, s.height);
  const auto own = even_canvas(s.width, s.height);
  const auto canvas = s.canvas_width && s.canvas_height ? even_canvas(s.canvas_width, s.canvas_height) : own;
  const int cw = int(canvas.first), ch = int(canvas.second);
  std::optional<Placement> placement;
  // Compared after rounding, so a 5x4 frame on a 6x4 canvas needs no placement: it is converted at
  // its own size and pad_to_even fills the sixth column.
  if (canvas != own) placement = letterbox(int(s.width), int(s.height), cw, ch);
  QM_TRY_ASSIGN(auto writer, Mp4Writer::create(path, {cw, ch, int(s.frame_rate), std::int64_t(s.bitrate), true}));
  QM_TRY_ASSIGN(auto picture, new_yuv_frame(cw, ch));
  const int out_w = placement ? placement->w : int(s.width), out_h = placement ? placement->h : int(s.height);
  // A raw pointer until H264Segment owns it, so it is made after the steps that can return early.
  SwsContext* sws = sws_getContext(int(s.width), int(s.height), AV_PIX_FMT_BGR0, out_w, out_h, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return err("无法创建像素格式转换");
  return std::unique_ptr<SegmentEncoder>(new H264Segment(std::move(writer), std::move(picture), sws, s, placement));
}

}  // namespace quillmoor::recording
