/*
 * Saves what the screen shows where a window lies. save_app_screenshot asks X for the window's
 * rectangle, finds the display under its centre, clips to that display, reads the pixels from the
 * root window and writes them under a temporary name before renaming. Rectangles are in root
 * coordinates, except the one clip_to_display returns, which has to be shifted back before the
 * grab. As the root is read, whatever covers the window is in the picture too.
 */
#include "recording/screenshot.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <xcb/randr.h>

#include "core/clock.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "recording/png_file.hpp"
#include "recording/xcb.hpp"

namespace quillmoor::recording {
namespace fs = std::filesystem;
namespace {

// The RandR monitors, or the whole screen when there are none.
std::vector<ScreenRect> displays(XConnection& x) {
  std::vector<ScreenRect> out;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.get(), &xcb_randr_id);
  if (ext && ext->present) {
    // The last argument asks for active monitors only.
    XReply<xcb_randr_get_monitors_reply_t> r(
        xcb_randr_get_monitors_reply(x.get(), xcb_randr_get_monitors(x.get(), x.root(), 1), nullptr));
    if (r)
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it))
        out.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
  }
  // A missing extension, a failed request and an empty monitor list all end here, so callers get
  // at least one rectangle.
  if (out.empty()) out.push_back({0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels});
  return out;
}

Result<RgbImage> grab_root_area(XConnection& x, const ScreenRect& area) {
  xcb_generic_error_t* raw = nullptr;
  XReply<xcb_get_image_reply_t> r(xcb_get_image_reply(
      x.get(),
      xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), std::int16_t(area.x), std::int16_t(area.y),
                    std::uint16_t(area.width), std::uint16_t(area.height), ~0u),
      &raw));
  XError e(raw);
  if (!r) return err(x_error_text(e.get()));
  if (r->depth != 24 && r->depth != 32) return errf("unsupported screen depth {}", r->depth);
  const std::size_t n = std::size_t(area.width) * std::size_t(area.height);
  // Both accepted depths are read as 4 bytes a pixel without row padding, so a 100x50 area needs
  // 20000 bytes. A shorter reply is refused before the loop could read past its end.
  if (std::size_t(xcb_get_image_data_length(r.get())) < n * 4) return err("short image reply");
  const std::uint8_t* src = xcb_get_image_data(r.get());
  RgbImage image{std::uint32_t(area.width), std::uint32_t(area.height), std::vector<std::uint8_t>(n * 3)};
  // The source bytes run blue, green, red, unused, and RgbImage wants red first: 10, 20, 30, 0
  // becomes 30, 20, 10.
  for (std::size_t i = 0; i < n; ++i) {
    image.pixels[i * 3 + 0] = src[i * 4 + 2];
    image.pixels[i * 3 + 1] = src[i * 4 + 1];
    image.pixels[i * 3 + 2] = src[i * 4 + 0];
  }
  return image;
}

}  // namespace

// Left and top edges belong to a display, right and bottom edges do not: with two 1920-wide
// displays side by side, x = 1920 falls on the second alone. Where displays overlap, the first in
// the list wins.
std::optional<ScreenRect> display_at(const std::vector<ScreenRect>& list, std::int64_t x, std::int64_t y) {
  for (const auto& d : list)
    if (x >= d.x && x < d.x + d.width && y >= d.y && y < d.y + d.height) return d;
  return std::nullopt;
}

ScreenRect clip_to_display(const ScreenRect& w, const ScreenRect& d) {
  // A window at x = -100, 500 wide, on a display at 0 gives left 0 and right 400, so x 0 and width
  // 400. Without any overlap right - left is zero or negative, and the lower bound makes it 1.
  const std::int64_t left = std::max(w.x, d.x), top = std::max(w.y, d.y);
  const std::int64_t right = std::min(w.x + w.width, d.x + d.width), bottom = std::min(w.y + w.height, d.y + d.height);
  return {left - d.x, top - d.y, std::max<std::int64_t>(right - left, 1), std::max<std::int64_t>(bottom - top, 1)};
}

Result<std::string> save_app_screenshot(std::uint64_t window_id) {
  if (window_id == 0) return err("无法获取窗口位置: 主窗口不存在");
  auto opened = XConnection::open();
  if (!opened) return errf("无法获取窗口位置: {}", opened.error());
  XConnection& x = **opened;
  const auto window = static_cast<xcb_window_t>(window_id);

  // The window's own rectangle in root coordinates, without the window manager's frame.
  xcb_generic_error_t* raw = nullptr;
  // A window's geometry gives its position relative to its parent, which may be a frame.
  // Translating the window's own (0, 0) to the root gives the place on screen, so only the size is
  // taken from the geometry reply below.
  XReply<xcb_translate_coordinates_reply_t> at(
      xcb_translate_coordinates_reply(x.get(), xcb_translate_coordinates(x.get(), window, x.root(), 0, 0), &raw));
  XError at_error(raw);
  if (!at) return errf("无法获取窗口位置: {}", x_error_text(at_error.get()));
  raw = nullptr;
  XReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), window), &raw));
  XError geo_error(raw);
  if (!geo) return errf("无法获取窗口尺寸: {}", x_error_text(geo_error.get()));
  const ScreenRect rect{at->dst_x, at->dst_y, geo->width, geo->height};
  if (rect.width == 0 || rect.height == 0) return err("当前窗口尺寸无效，无法截图");

  const std::int64_t cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
  auto display = display_at(displays(x), cx, cy);
  if (!display) return errf("无法定位当前窗口所在屏幕: 点 ({}, {}) 不在任何显示器上", cx, cy);
  ScreenRect area = clip_to_display(rect, *display);
  area.x += display->x;
  area.y += display->y;
  auto image = grab_root_area(x, area);
  if (!image) return errf("截取窗口画面失败: {}", image.error());

  QM_TRY_ASSIGN(fs::path dir, program_dir(kExePathTexts));
  const fs::path folder = dir / "screenshots";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return errf("无法创建截图目录 {}: {}", utf8_lossy(folder.string()), ec.message());
  const fs::path path = folder / fmt::format("截图_{}.png", local_now("%Y-%m-%d_%H-%M-%S"));
  // Written beside under a hidden name, so a failed save leaves no half picture.
  const fs::path temp = folder / fmt::format(".截图_{}.png.partial", new_uuid_v4());
  if (auto written = write_png(temp, *image); !written) {
    fs::remove(temp, ec);
    return errf("保存截图失败 {}: {}", utf8_lossy(path.string()), written.error());
  }
  // Both names are in one folder, so the finished picture appears under its final name in a single
  // step.
  fs::rename(temp, path, ec);
  if (ec) {
    // A separate code, so that ec still holds the rename's error for the message.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return errf("保存截图失败 {}: {}", utf8_lossy(path.string()), ec.message());
  }
  return utf8_lossy(path.string());
}

}  // namespace quillmoor::recording
