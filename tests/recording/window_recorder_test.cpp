// The frame handler: a segment per run of one frame size, numbered in recording order, the
// stop seen after the frame that carries it, and encoder faults that record nothing.
#include <limits>

#include <gtest/gtest.h>

#include "recording/scripted_capture.hpp"
#include "recording/window_recorder.hpp"

namespace quillmoor::recording {
namespace {

// The recorders a test makes share one stop flag, start signal, segment list and encoder log with
// the fixture, so a test can steer a recorder and read its results from outside, even after that
// recorder is gone.
class Recorder : public ::testing::Test {
 protected:
  WindowRecorder make() {
    return WindowRecorder(RecorderFlags{dir.path, stop, signal, segments, 20, 10'000'000, test::fake_encoders(log)});
  }
  // Rows are packed, so the stride is w * 4 and a 33x21 frame takes 33 * 21 * 4 = 2772 bytes. The
  // buffer belongs to the fixture because the Frame gets a bare pointer; the next call may
  // reallocate it. Each call moves the clock on by 50 ms, so the timestamps strictly increase.
  Result<bool> frame(WindowRecorder& r, std::uint32_t w, std::uint32_t h) {
    pixels.assign(std::size_t(w) * h * 4, 0);
    t += std::chrono::milliseconds(50);
    return r.on_frame_arrived(Frame{w, h, std::size_t(w) * 4, pixels.data(), t});
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& p : segments->segments) out.push_back(p.filename().string());
    return out;
  }

  test::ScratchDir dir;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<StartSignal> signal = std::make_shared<StartSignal>();
  std::shared_ptr<SegmentState> segments = std::make_shared<SegmentState>();
  std::shared_ptr<test::EncoderLog> log = std::make_shared<test::EncoderLog>();
  std::vector<std::uint8_t> pixels;
  CaptureClock::time_point t = CaptureClock::now();
};

TEST_F(Recorder, ConfirmsTheStartOnceAndCutsASegmentAtEverySizeChange) {
  auto received = std::move(signal->receiver);
  WindowRecorder r = make();
  // The zero wait shows that construction alone reports the start, before a frame has arrived.
  ASSERT_EQ(received.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(received.get(), std::nullopt);
  EXPECT_FALSE(signal->send("late"));

  // The second frame joins the first segment. Going back to 1720x980 opens a third segment instead
  // of resuming the first.
  for (auto [w, h] : {std::pair{1720u, 980u}, {1720u, 980u}, {1001u, 701u}, {1720u, 980u}})
    ASSERT_EQ(*frame(r, w, h), false);
  stop->store(true);
  // The frame that carries the stop is still recorded; of a new size, it makes a segment of one frame.
  EXPECT_EQ(*frame(r, 640, 480), true);
  // Nothing here calls finish_segment() or on_closed(), so the frame that sees the stop must also
  // finish its own segment.
  EXPECT_EQ(names(), (std::vector<std::string>{"segment_0001_1720x980.mp4", "segment_0002_1001x701.mp4",
                                               "segment_0003_1720x980.mp4", "segment_0004_640x480.mp4"}));
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"segment_0001_1720x980.mp4 frames=2", "segment_0002_1001x701.mp4 frames=1",
                                      "segment_0003_1720x980.mp4 frames=1", "segment_0004_640x480.mp4 frames=1"}));
}

TEST_F(Recorder, ClosingFinishesTheOpenSegmentAndSetsTheStopFlag) {
  WindowRecorder r = make();
  ASSERT_TRUE(frame(r, 33, 21));
  ASSERT_TRUE(r.on_closed());
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(names(), std::vector<std::string>{"segment_0001_33x21.mp4"});
}

TEST_F(Recorder, EncoderFaultsRecordNoSegment) {
  {
    log->fail_create = true;
    WindowRecorder r = make();
    auto refused = frame(r, 40, 30);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no encoder for this size");
  }
  {
    log->fail_create = false;
    log->fail_finish = true;
    WindowRecorder r = make();
    ASSERT_TRUE(frame(r, 40, 30));
    auto finished = r.finish_segment();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), "encoder refused to finish");
  }
  // Checked once both recorders are destroyed, so a segment added by a destructor would be caught
  // too.
  EXPECT_TRUE(segments->segments.empty());
}

TEST_F(Recorder, TheSegmentIndexSaturatesInsteadOfWrapping) {
  WindowRecorder r = make();
  // The first segment takes 4294967294 and the second 4294967295. The third repeats 4294967295,
  // where wrapping would give 0, and only its width keeps the file names apart.
  r.set_next_index(std::numeric_limits<std::uint32_t>::max() - 1);
  for (std::uint32_t w : {10u, 11u, 12u}) ASSERT_TRUE(frame(r, w, 10));
  ASSERT_TRUE(r.finish_segment());
  EXPECT_EQ(names(), (std::vector<std::string>{"segment_4294967294_10x10.mp4", "segment_4294967295_11x10.mp4",
                                               "segment_4294967295_12x10.mp4"}));
  // Four digits are a minimum width: 1 becomes 0001, while 12345 is not cut.
  EXPECT_EQ(segment_file_name(12345, 1, 2), "segment_12345_1x2.mp4");
}

}  // namespace
}  // namespace quillmoor::recording
