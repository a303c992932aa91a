// Segments through real FFmpeg: encoded from known colours into the first one's picture size and
// joined packet for packet, segments of another make re-encoded at the first one's size, a
// segment cut short by a killed process kept up to the cut, a damaged one refused with the
// segments kept.
#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "recording/leftover_recordings.hpp"
#include "recording/mp4_probe.hpp"
#include "recording/scripted_capture.hpp"
#include "recording/segment_encoder.hpp"
#include "recording/segment_merge.hpp"
#include "recording/window_recorder.hpp"
#include "support/files.hpp"

namespace quillmoor::recording {
namespace {

namespace fs = std::filesystem;

struct Bgr {
  std::uint8_t b, g, r;
};
constexpr Bgr kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0};
// The same colours in limited-range BT.601 YUV.
constexpr test::YuvSample kRedYuv{81, 90, 240}, kGreenYuv{145, 54, 34}, kBlueYuv{41, 240, 110};

class Segments : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(work); }

  // `frames` frames of one colour, about 50 ms apart: every third one comes 30 ms late, so
  // the next follows it after 20 ms, as a capture tick held up by a busy machine does.
  // `canvas` 0 x 0: the segment's own size, as segments of another make have.
  fs::path encode(std::uint32_t index, std::uint32_t w, std::uint32_t h, Bgr colour, int frames,
                  std::pair<std::uint32_t, std::uint32_t> canvas = {0, 0}) {
    fs::path path = work / segment_file_name(index, w, h);
    auto encoder = open_h264_segment(path, EncoderSettings{w, h, 20, 10'000'000, canvas.first, canvas.second});
    EXPECT_TRUE(encoder) << (encoder ? "" : encoder.error());
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
      pixels[i * 4] = colour.b;
      pixels[i * 4 + 1] = colour.g;
      pixels[i * 4 + 2] = colour.r;
    }
    const auto t0 = CaptureClock::now();
    for (int i = 0; i < frames; ++i) {
      const int at_ms = 50 * i + (i % 3 == 1 ? 30 : 0);
      Frame f{w, h, std::size_t(w) * 4, pixels.data(), t0 + std::chrono::milliseconds(at_ms)};
      EXPECT_TRUE((*encoder)->send(f, at_ms));
      // At about the capture's pace: the queue drops frames when full.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_TRUE((*encoder)->finish());
    return path;
  }

  test::ScratchDir dir;
  fs::path work = dir.path / ".recording_work_test";
  fs::path final_path = dir.path / "录屏_2024-03-05_14-07-09.mp4";
};

void expect_near(const test::YuvSample& got, const test::YuvSample& want, const char* what) {
  EXPECT_NEAR(got.y, want.y, 12) << what;
  EXPECT_NEAR(got.u, want.u, 12) << what;
  EXPECT_NEAR(got.v, want.v, 12) << what;
}

TEST_F(Segments, SegmentsOfAnotherMakeAreReencodedIntoOneStreamAtTheFirstSize) {
  RecordingOutput out{
      work, {encode(1, 1001, 701, kRed, 10), encode(2, 640, 480, kGreen, 10), encode(3, 1001, 701, kBlue, 10)}};
  auto first = test::probe_mp4(out.segments[0]);
  EXPECT_EQ(first.width, 1002);  // odd sizes are padded to even
  EXPECT_EQ(first.height, 702);
  // A loaded machine may drop a frame at the encoder's queue; the merge must keep what is there.
  std::size_t frames = 0;
  double seconds = 0;
  std::vector<int> middles;  // the middle frame of each segment in the merged stream
  for (const auto& s : out.segments) {
    auto facts = test::probe_mp4(s);
    ASSERT_GE(facts.pts_s.size(), 3u) << s;  // a few of its ten, whatever the queue dropped
    middles.push_back(int(frames + facts.pts_s.size() / 2));
    frames += facts.pts_s.size();
    seconds += facts.duration_s;
  }

  ASSERT_TRUE(finalize_recording_segments(out, final_path));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_FALSE(fs::exists(merge_temporary_path(final_path)));

  // The centre of a frame of each segment, and the bar beside the 4:3 picture.
  auto f = test::probe_mp4(final_path, middles, {{501, 351}, {4, 351}});
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.codec, "h264");
  EXPECT_EQ(f.pixel_format, "yuv420p");
  EXPECT_EQ(f.streams, 1);
  EXPECT_EQ(f.width, 1002);
  EXPECT_EQ(f.height, 702);
  EXPECT_NEAR(double(f.pts_s.size()), double(frames), 1);
  EXPECT_NEAR(f.duration_s, seconds, 0.051);
  for (std::size_t i = 1; i < f.pts_s.size(); ++i) EXPECT_LT(f.pts_s[i - 1], f.pts_s[i]) << i;
  ASSERT_EQ(f.samples.size(), 3u);
  expect_near(f.samples[0][0], kRedYuv, "first segment");
  expect_near(f.samples[0][1], kRedYuv, "first segment, left edge");
  expect_near(f.samples[1][0], kGreenYuv, "second segment");
  expect_near(f.samples[1][1], test::YuvSample{16, 128, 128}, "black bar");
  expect_near(f.samples[2][0], kBlueYuv, "third segment");
  // A player meets strictly increasing times and finds the index before the pictures.
  EXPECT_EQ(test::ffmpeg_decode_errors(final_path), "");
  const auto boxes = test::top_level_boxes(final_path);
  ASSERT_GE(boxes.size(), 3u);
  EXPECT_EQ(boxes[1], "moov") << ::testing::PrintToString(boxes);
}

TEST_F(Segments, SegmentsOfOneRecordingAreJoinedWithEveryPictureAndTheIndexInFront) {
  const std::pair<std::uint32_t, std::uint32_t> canvas{1002, 702};
  RecordingOutput out{work,
                      {encode(1, 1001, 701, kRed, 10, canvas), encode(2, 640, 480, kGreen, 10, canvas),
                       encode(3, 1400, 700, kBlue, 10, canvas)}};
  std::string packets;  // the segments' coded pictures, in order
  std::size_t frames = 0;
  double seconds = 0;
  std::vector<int> middles;
  for (const auto& s : out.segments) {
    packets += test::packet_sizes(s);
    auto facts = test::probe_mp4(s);
    EXPECT_EQ(facts.width, 1002) << s;  // every segment at the first one's picture size
    EXPECT_EQ(facts.height, 702) << s;
    ASSERT_GE(facts.pts_s.size(), 3u) << s;
    middles.push_back(int(frames + facts.pts_s.size() / 2));
    frames += facts.pts_s.size();
    seconds += facts.duration_s;
  }

  ASSERT_TRUE(finalize_recording_segments(out, final_path));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_FALSE(fs::exists(merge_temporary_path(final_path)));
  // The centre of a frame of each segment; the bar beside the 4:3 picture and below the 2:1 one.
  auto f = test::probe_mp4(final_path, middles, {{501, 351}, {4, 351}, {501, 690}});
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.width, 1002);
  EXPECT_EQ(f.height, 702);
  EXPECT_EQ(f.pts_s.size(), frames);                   // not one picture lost or added
  EXPECT_EQ(test::packet_sizes(final_path), packets);  // copied, not encoded again
  EXPECT_NEAR(f.duration_s, seconds, 0.051);
  for (std::size_t i = 1; i < f.pts_s.size(); ++i) EXPECT_LT(f.pts_s[i - 1], f.pts_s[i]) << i;
  ASSERT_EQ(f.samples.size(), 3u);
  expect_near(f.samples[0][0], kRedYuv, "first segment");
  expect_near(f.samples[0][1], kRedYuv, "first segment, left edge");
  expect_near(f.samples[1][0], kGreenYuv, "second segment");
  expect_near(f.samples[1][1], test::YuvSample{16, 128, 128}, "bar beside the 4:3 picture");
  expect_near(f.samples[2][0], kBlueYuv, "third segment");
  expect_near(f.samples[2][2], test::YuvSample{16, 128, 128}, "bar below the 2:1 picture");
  EXPECT_EQ(test::ffmpeg_decode_errors(final_path), "");
  const auto boxes = test::top_level_boxes(final_path);
  ASSERT_GE(boxes.size(), 3u);
  EXPECT_EQ(boxes[1], "moov") << ::testing::PrintToString(boxes);
}

TEST_F(Segments, ASingleSegmentBecomesTheFileWithItsIndexInFront) {
  RecordingOutput out{work, {encode(1, 320, 240, kGreen, 5)}};
  const auto frames = test::probe_mp4(out.segments[0]).pts_s.size();
  ASSERT_TRUE(finalize_recording_segments(out, final_path));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(test::probe_mp4(final_path).pts_s.size(), frames);
  EXPECT_EQ(test::ffmpeg_decode_errors(final_path), "");
  const auto boxes = test::top_level_boxes(final_path);
  ASSERT_GE(boxes.size(), 3u);
  EXPECT_EQ(boxes[1], "moov") << ::testing::PrintToString(boxes);
}

TEST_F(Segments, SegmentsCutShortByAKilledProcessKeepWhatWasWrittenBeforeTheCut) {
  const std::pair<std::uint32_t, std::uint32_t> canvas{320, 240};
  // 60 frames at 20 fps: a fragment per 2 s key-frame interval, the last one cut in half.
  std::vector<fs::path> segments{encode(1, 320, 240, kRed, 20, canvas), encode(2, 200, 100, kBlue, 60, canvas)};
  const auto first = test::probe_mp4(segments[0]).pts_s.size();
  const std::string whole = test::read_file(segments[1]);
  std::ofstream(segments[1], std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 2000);
  // and one that never got its first fragment
  std::ofstream(work / segment_file_name(3, 320, 240), std::ios::binary) << whole.substr(0, 40);
  segments.push_back(work / segment_file_name(3, 320, 240));

  auto saved = finish_cut_short_segments(segments, final_path);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(*saved);
  auto f = test::probe_mp4(final_path);
  ASSERT_EQ(f.error, "");
  EXPECT_GT(f.pts_s.size(), first + 10);  // the second segment's whole fragments are there
  EXPECT_LT(f.pts_s.size(), first + 60);  // and its cut one is not
  EXPECT_EQ(test::ffmpeg_decode_errors(final_path), "");
  for (const auto& s : segments) EXPECT_TRUE(fs::exists(s)) << s;  // the caller removes them
}

TEST_F(Segments, ADamagedSegmentFailsTheMergeAndKeepsEverySegment) {
  RecordingOutput out{work, {encode(1, 320, 240, kRed, 5), encode(2, 160, 120, kBlue, 5)}};
  const std::string whole = test::read_file(out.segments[1]);
  // Cut inside its index, which comes first in the file.
  std::ofstream(out.segments[1], std::ios::binary | std::ios::trunc) << whole.substr(0, 100);

  auto merged = finalize_recording_segments(out, final_path);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), "无法加载录屏片段 " + out.segments[1].string() + ": Stream not found");
  EXPECT_FALSE(fs::exists(final_path));
  EXPECT_FALSE(fs::exists(merge_temporary_path(final_path)));
  EXPECT_TRUE(fs::exists(out.segments[0]));
  EXPECT_TRUE(fs::exists(out.segments[1]));

  EXPECT_EQ(finalize_recording_segments(RecordingOutput{work, {}}, final_path).error(),
            "录屏过程中没有产出有效片段，请重试");
}

TEST_F(Segments, TheNextStartFinishesWhatAKilledRunLeftAndLeavesNothingHidden) {
  const std::pair<std::uint32_t, std::uint32_t> canvas{320, 240};
  // A recording killed after a resize: its work folder names the file it was to become.
  encode(1, 320, 240, kRed, 10, canvas);
  const fs::path cut = encode(2, 200, 100, kBlue, 50, canvas);
  const std::string whole = test::read_file(cut);
  std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 1500);
  std::ofstream(work / kTargetNameFile, std::ios::binary) << final_path.filename().string();
  // A merge killed halfway, a recording killed before its first frame, one whose file was saved
  // but whose segments were not yet removed.
  std::ofstream(merge_temporary_path(final_path), std::ios::binary) << "half a merge";
  fs::create_directories(dir.path / ".recording_work_empty");
  const fs::path saved_before = dir.path / "录屏_2024-03-05_14-00-00.mp4";
  std::ofstream(saved_before, std::ios::binary) << "whole";
  const fs::path done = dir.path / ".recording_work_done";
  fs::create_directories(done);
  std::ofstream(done / kTargetNameFile, std::ios::binary) << saved_before.filename().string();
  std::ofstream(done / segment_file_name(1, 320, 240), std::ios::binary) << whole;

  auto outcome = finish_leftover_recordings(dir.path);
  EXPECT_EQ(outcome.finished, std::vector<fs::path>{final_path});
  EXPECT_EQ(outcome.removed, 3u);
  EXPECT_TRUE(outcome.failures.empty()) << ::testing::PrintToString(outcome.failures);
  auto f = test::probe_mp4(final_path);
  ASSERT_EQ(f.error, "");
  EXPECT_GT(f.pts_s.size(), 20u);
  EXPECT_EQ(test::ffmpeg_decode_errors(final_path), "");
  EXPECT_EQ(test::read_file(saved_before), "whole");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{saved_before.filename().string(), final_path.filename().string()}));
}

}  // namespace
}  // namespace quillmoor::recording
