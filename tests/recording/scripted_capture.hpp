#pragma once
// A frame source that plays a script and an encoder that writes plain files, so the
// recording commands and the frame handler run without a display or FFmpeg.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording/capture_thread.hpp"
#include "recording/frame.hpp"
#include "recording/segment_encoder.hpp"

namespace quillmoor::test {

// A temporary folder, removed with everything in it.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-capture-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// One tick of the script.
struct Step {
  enum Kind { Frame, NoFrame, Closed, Fail, Throw, Block } kind = Frame;
  std::uint32_t width = 0, height = 0;
  std::string text;
  static Step frame(std::uint32_t w, std::uint32_t h) { return {Frame, w, h, {}}; }
  static Step none() { return {NoFrame, 0, 0, {}}; }
  static Step closed() { return {Closed, 0, 0, {}}; }
  static Step fail(std::string t) { return {Fail, 0, 0, std::move(t)}; }
  static Step boom() { return {Throw, 0, 0, {}}; }
  static Step block() { return {Block, 0, 0, {}}; }  // waits until released
};

// Shared by the test and the source on the capture thread.
struct Script {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Step> steps;
  Step after;  // repeated once the script is played: a static window by default
  bool released = false;
  std::atomic<int> grabs{0};
  std::atomic<bool> source_gone{false};

  explicit Script(std::vector<Step> s = {}, Step then = Step::frame(40, 30)) : steps(s.begin(), s.end()), after(then) {}
  void release() {
    {
      std::lock_guard g(m);
      released = true;
    }
    cv.notify_all();
  }
};

class ScriptedSource : public recording::FrameSource {
 public:
  explicit ScriptedSource(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  ~ScriptedSource() override { s_->source_gone = true; }
  Result<recording::Grab> grab(recording::Frame& out) override {
    ++s_->grabs;
    Step step;
    {
      std::unique_lock g(s_->m);
      if (s_->steps.empty()) step = s_->after;
      else {
        step = s_->steps.front();
        s_->steps.pop_front();
      }
      if (step.kind == Step::Block) {
        s_->cv.wait(g, [&] { return s_->released; });
        return recording::Grab::NoFrame;
      }
    }
    switch (step.kind) {
      case Step::Frame:
        pixels_.assign(std::size_t(step.width) * step.height * 4, 0x80);
        out = recording::Frame{step.width, step.height, std::size_t(step.width) * 4, pixels_.data(),
                               recording::CaptureClock::now()};
        return recording::Grab::Frame;
      case Step::NoFrame: return recording::Grab::NoFrame;
      case Step::Closed: return recording::Grab::Closed;
      case Step::Fail: return err(step.text);
      default: throw std::runtime_error("scripted failure");
    }
  }

 private:
  std::shared_ptr<Script> s_;
  std::vector<std::uint8_t> pixels_;
};

// What the fake encoders did, and the faults they are to show.
struct EncoderLog {
  std::mutex m;
  std::vector<std::string> finished;  // "{file name} frames={n}"
  bool fail_create = false;
  bool fail_finish = false;
  bool write_nothing = false;  // leaves 0-byte files
  std::vector<std::string> lines() {
    std::lock_guard g(m);
    return finished;
  }
};

class FakeEncoder : public recording::SegmentEncoder {
 public:
  FakeEncoder(std::filesystem::path p, std::shared_ptr<EncoderLog> log) : path_(std::move(p)), log_(std::move(log)) {
    std::ofstream(path_, std::ios::binary);
  }
  Result<void> send(const recording::Frame&, std::int64_t pts_ms) override {
    if (pts_ms < last_pts_) return err("time stamps went back");
    last_pts_ = pts_ms;
    ++frames_;
    return {};
  }
  Result<void> finish() override {
    if (log_->fail_finish) return err("encoder refused to finish");
    if (!log_->write_nothing) std::ofstream(path_, std::ios::binary) << "frames=" << frames_;
    std::lock_guard g(log_->m);
    log_->finished.push_back(path_.filename().string() + " frames=" + std::to_string(frames_));
    return {};
  }

 private:
  std::filesystem::path path_;
  std::shared_ptr<EncoderLog> log_;
  int frames_ = 0;
  std::int64_t last_pts_ = 0;
};

inline recording::EncoderFactory fake_encoders(std::shared_ptr<EncoderLog> log) {
  return [log](const std::filesystem::path& p,
               const recording::EncoderSettings&) -> Result<std::unique_ptr<recording::SegmentEncoder>> {
    if (log->fail_create) return err("no encoder for this size");
    return std::unique_ptr<recording::SegmentEncoder>(new FakeEncoder(p, log));
  };
}

// The fake encoders' segments are text: the stop joins them as text, in order, as the real
// join copies their packets, and removes the work folder.
inline Result<void> join_text_segments(const recording::RecordingOutput& o, const std::filesystem::path& final_path) {
  if (o.segments.empty()) return err("录屏过程中没有产出有效片段，请重试");
  {
    std::ofstream out(final_path, std::ios::binary | std::ios::trunc);
    for (const auto& s : o.segments) {
      std::ifstream in(s, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      out << text;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(o.work_dir, ec);
  return {};
}

}  // namespace quillmoor::test
