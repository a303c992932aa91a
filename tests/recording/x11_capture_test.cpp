// Capture against a real X server: the window tests and their diagnostic, screenshot pixels
// and clipping, and a recording through a resize.
#include <png.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "recording/capture_target.hpp"
#include "recording/mp4_probe.hpp"
#include "recording/recording_state.hpp"
#include "recording/screenshot.hpp"
#include "recording/scripted_capture.hpp"
#include "recording/xvfb_fixture.hpp"

namespace quillmoor::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHeader =
    "当前上位机窗口无法创建窗口捕获项。请确认主窗口未最小化；若仍失败，请把以下诊断发给开发者：\n";

class X11Capture : public test::XvfbFixture {};

TEST_F(X11Capture, TheDiagnosticLineDescribesTheWindowAsQueried) {
  xcb_window_t w = make_window(10, 20, 301, 201);
  EXPECT_EQ(describe_capture_candidate(*x_, "root", w),
            fmt::format("root: hwnd=0x{:x} is_window=true visible=true minimized=false cloaked=false size=301x201", w));
  xcb_destroy_window(c(), w);
  sync();
  EXPECT_EQ(
      describe_capture_candidate(*x_, "app_hwnd", w),
      fmt::format("app_hwnd: hwnd=0x{:x} is_window=false visible=false minimized=false cloaked=false size=unknown", w));
}

struct RefusalCase {
  const char* name;
  std::function<void(X11Capture&, xcb_window_t)> arrange;
  std::string flags;  // the diagnostic's middle part
  std::string reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class X11Refusals : public X11Capture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(X11Refusals, AWindowThatCannotBeRecordedFailsWithOneLinePerCandidate) {
  const RefusalCase& rc = GetParam();
  xcb_window_t w = make_window(10, 20, 301, 201);
  rc.arrange(*this, w);
  auto chosen = choose_capture_window(w);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), fmt::format("{}root: hwnd=0x{:x} {} size=301x201 {}", kHeader, w, rc.flags, rc.reason));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, X11Refusals,
    ::testing::Values(RefusalCase{"unmapped",
                                  [](X11Capture& t, xcb_window_t w) {
                                    xcb_unmap_window(t.c(), w);
                                    t.sync();
                                  },
                                  "is_window=true visible=false minimized=false cloaked=false", "当前不可见"},
                      RefusalCase{"iconic", [](X11Capture& t, xcb_window_t w) { t.set_wm_state(w, 3); },
                                  "is_window=true visible=true minimized=true cloaked=false", "当前已最小化"},
                      RefusalCase{"other_desktop",
                                  [](X11Capture& t, xcb_window_t w) {
                                    t.set_cardinal(t.root(), "_NET_CURRENT_DESKTOP", 0);
                                    t.set_cardinal(w, "_NET_WM_DESKTOP", 1);
                                  },
                                  "is_window=true visible=true minimized=false cloaked=true",
                                  "当前处于系统 cloaked 隐藏状态"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Capture, CandidatesFollowTheOwnerChainAndDropDuplicates) {
  xcb_window_t owner = make_window(0, 0, 50, 50);
  xcb_window_t dialog = make_window(60, 0, 50, 50);
  EXPECT_EQ(choose_capture_window(0).error(), "无法获取当前上位机窗口句柄: 主窗口不存在");
  ASSERT_TRUE(choose_capture_window(dialog));
  auto alone = capture_candidates(*x_, dialog);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].label, "root");

  xcb_change_property(c(), XCB_PROP_MODE_REPLACE, dialog, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
  sync();
  auto chain = capture_candidates(*x_, dialog);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].label, "root");
  EXPECT_EQ(chain[0].window, dialog);
  EXPECT_EQ(chain[1].label, "root_owner");
  EXPECT_EQ(chain[1].window, owner);
  // The dialog minimised, its owner shown: the owner is recorded.
  set_wm_state(dialog, 3);
  auto chosen = choose_capture_window(dialog);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, owner);
}

struct Png {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }
};

Png read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Png out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u);
  EXPECT_NE(image.format & PNG_FORMAT_FLAG_COLOR, 0u);
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.height = image.height;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr);
  return out;
}

TEST_F(X11Capture, AScreenshotHoldsTheWindowsRectangleAsTheScreenShowsIt) {
  test::ScratchDir program;
  set_program_dir_override(program.path);
  xcb_window_t w = make_window(100, 50, 301, 201);
  make_window(380, 220, 40, 40, true, 0xff00ff);  // lies over the window's bottom-right corner

  auto saved = save_app_screenshot(w);
  set_program_dir_override({});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fs::path(*saved).parent_path(), program.path / "screenshots");
  EXPECT_TRUE(fs::path(*saved).filename().string().starts_with("截图_"));
  Png png = read_png(*saved);
  ASSERT_EQ(png.width, 301u);
  ASSERT_EQ(png.height, 201u);
  EXPECT_EQ(png.at(0, 0), test::kTopLeft);
  EXPECT_EQ(png.at(149, 99), test::kTopLeft);
  EXPECT_EQ(png.at(150, 0), test::kTopRight);
  EXPECT_EQ(png.at(0, 200), test::kBottomLeft);
  EXPECT_EQ(png.at(250, 150), test::kBottomRight);
  EXPECT_EQ(png.at(300, 200), 0xff00ffu);  // the overlapping window

  // Off every display: nothing is written.
  const std::uint32_t far[] = {3000, 3000};
  xcb_configure_window(c(), w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, far);
  sync();
  EXPECT_EQ(save_app_screenshot(w).error(), "无法定位当前窗口所在屏幕: 点 (3150, 3100) 不在任何显示器上");
}

TEST(ScreenshotClip, KeepsThePartOnTheDisplayUnderTheCentre) {
  const std::vector<ScreenRect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Row {
    const char* name;
    ScreenRect window;
    std::optional<ScreenRect> area;  // relative to the display; none: no display under the centre
  } rows[] = {
      {"straddling, centre on the left display", {1000, 100, 1720, 980}, ScreenRect{1000, 100, 920, 980}},
      {"straddling, centre on the right display", {1500, 100, 1720, 980}, ScreenRect{0, 100, 1280, 924}},
      {"off the top-left corner", {-300, -200, 1720, 980}, ScreenRect{0, 0, 1420, 780}},
      {"centre on no display", {3000, 0, 400, 300}, std::nullopt},
      {"one pixel", {5, 7, 1, 1}, ScreenRect{5, 7, 1, 1}},
  };
  for (const auto& r : rows) {
    auto display = display_at(two, r.window.x + r.window.width / 2, r.window.y + r.window.height / 2);
    ASSERT_EQ(display.has_value(), r.area.has_value()) << r.name;
    if (display) {
      EXPECT_EQ(clip_to_display(r.window, *display), *r.area) << r.name;
    }
  }
  // A window touching its display's edge still yields at least one pixel.
  EXPECT_EQ(clip_to_display({1920, 0, 10, 10}, two[0]), (ScreenRect{1920, 0, 1, 10}));
}

TEST_F(X11Capture, ARecordingFollowsTwoResizesAtTheFirstSize) {
  test::ScratchDir program;
  RecordingState state;
  state.deps.program_dir = [&]() -> Result<fs::path> { return program.path; };
  xcb_window_t w = make_window(0, 0, 301, 201);

  const auto began = std::chrono::steady_clock::now();
  auto started = start_window_recording(w, state);
  ASSERT_TRUE(started) << started.error();
  std::this_thread::sleep_for(1s);
  const std::uint32_t smaller[] = {200, 150};
  const auto resized = std::chrono::steady_clock::now();
  xcb_configure_window(c(), w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, smaller);
  sync();
  std::this_thread::sleep_for(1s);
  const std::uint32_t larger[] = {360, 240};
  xcb_configure_window(c(), w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, larger);
  sync();
  std::this_thread::sleep_for(1s);

  const auto asked = std::chrono::steady_clock::now();
  // The sleeps may run long on a busy machine: the frames are bounded by the time really recorded.
  const double recorded_s = std::chrono::duration<double>(asked - began).count();
  // Seen at the next frame of a static window, not at the stop time-out, which ends in an error.
  auto stopped = stop_window_recording(state);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(fs::exists(program.path / "recordings" / (".recording_work_" + started->recording_id)));

  // About 60 frames at the first size, its top-left quarter red.
  auto f = test::probe_mp4(stopped->path, {5}, {{20, 20}});
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.width, 302);
  EXPECT_EQ(f.height, 202);
  // A loaded machine lets fewer ticks through, never more than 20 a second. Frames went on at
  // the first size for the second after the resize: the first frame came after `began`, so a
  // frame stamped past `resized - began` was taken after the resize.
  const double resized_s = std::chrono::duration<double>(resized - began).count();
  ASSERT_GE(f.pts_s.size(), 2u);
  EXPECT_GT(f.pts_s.back(), resized_s) << "no frame after the resize";
  EXPECT_LE(double(f.pts_s.size()), recorded_s * 20 + 3) << recorded_s << " s recorded";
  EXPECT_LE(f.duration_s, recorded_s + 0.3) << recorded_s << " s recorded";
  ASSERT_EQ(f.samples.size(), 1u);
  EXPECT_NEAR(f.samples[0][0].y, 81, 12);
  EXPECT_NEAR(f.samples[0][0].v, 240, 12);
  // Played or streamed: strictly increasing times, the index ahead of the pictures.
  EXPECT_EQ(test::ffmpeg_decode_errors(stopped->path), "");
  const auto boxes = test::top_level_boxes(stopped->path);
  ASSERT_GE(boxes.size(), 3u);
  EXPECT_EQ(boxes[1], "moov") << ::testing::PrintToString(boxes);
}

// The stop is seen at the next tick; a missed one would end in the 8 s stop time-out's error.
TEST_F(X11Capture, AStaticWindowStopsWellBeforeTheStopTimeOut) {
  test::ScratchDir program;
  RecordingState state;
  state.deps.program_dir = [&]() -> Result<fs::path> { return program.path; };
  state.deps.finalize = [](const RecordingOutput& o, const fs::path& p) -> Result<void> {
    fs::copy_file(o.segments.front(), p);  // the merge is not what this measures
    return {};
  };
  xcb_window_t w = make_window(0, 0, 301, 201);
  ASSERT_TRUE(start_window_recording(w, state));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(stop_window_recording(state));
}

TEST_F(X11Capture, ADestroyedWindowEndsTheCaptureAndTheStopSavesWhatWasRecorded) {
  test::ScratchDir program;
  RecordingState state;
  state.deps.program_dir = [&]() -> Result<fs::path> { return program.path; };
  xcb_window_t w = make_window(0, 0, 160, 120);
  ASSERT_TRUE(start_window_recording(w, state));
  std::this_thread::sleep_for(500ms);
  xcb_destroy_window(c(), w);
  sync();
  std::this_thread::sleep_for(300ms);
  auto stopped = stop_window_recording(state);
  ASSERT_TRUE(stopped) << stopped.error();
  auto f = test::probe_mp4(stopped->path);
  EXPECT_EQ(f.width, 160);
  // Ten ticks ran before the window went; a loaded machine may let only some through, and
  // the saved file keeps more than the first frame.
  EXPECT_GE(f.pts_s.size(), 2u);
}

}  // namespace
}  // namespace quillmoor::recording
