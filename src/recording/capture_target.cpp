/*
 * Turns the main window's id into one X11 window that can be recorded. choose_capture_window opens
 * a connection, takes up to three candidates in order of preference, tests each first on the facts
 * read from the server and then by a trial capture, and returns the first that passes. Each
 * refusal is kept as a diagnostic line, and together these lines become the error text when no
 * candidate passes. Window facts are not carried from one step to the next, since a window can
 * change or vanish between requests.
 */
#include "recording/capture_target.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <xcb/composite.h>

namespace quillmoor::recording {
namespace {

constexpr std::uint32_t kWmStateNormal = 1;
constexpr std::uint32_t kWmStateIconic = 3;

// The property's type is the WM_STATE atom itself, so the same atom is passed twice. An absent or
// empty property gives nullopt, which callers read as a window not managed as a client.
std::optional<std::uint32_t> wm_state(XConnection& x, xcb_window_t w) {
  xcb_atom_t a = x.atom("WM_STATE");
  auto v = x.property32(w, a, a);
  if (!v || v->empty()) return std::nullopt;
  return (*v)[0];
}

// XCB_WINDOW_NONE stands both for a failed query and for the root window, which has no parent.
xcb_window_t parent_of(XConnection& x, xcb_window_t w) {
  XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), w), nullptr));
  return tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
}

// The window itself when it carries WM_STATE or sits on the root window, else its nearest
// ancestor carrying WM_STATE (or the top-level one when none does).
xcb_window_t root_of(XConnection& x, xcb_window_t w) {
  xcb_window_t parent = parent_of(x, w);
  if (parent == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
  if (wm_state(x, w) || parent == x.root()) return w;
  xcb_window_t top = w;
  // The walk starts at the parent because w itself was tested above. With w inside A inside B on
  // the root and no WM_STATE anywhere, top moves from w to A to B, and B is returned.
  for (xcb_window_t cur = parent; cur != XCB_WINDOW_NONE && cur != x.root(); cur = parent_of(x, cur)) {
    if (wm_state(x, cur)) return cur;
    top = cur;
  }
  return top;
}

// The end of the WM_TRANSIENT_FOR chain.
xcb_window_t root_owner_of(XConnection& x, xcb_window_t w) {
  xcb_window_t cur = w;
  // The hop limit ends a chain that loops, such as two windows naming each other; a window naming
  // itself is caught by the test below.
  for (int hops = 0; hops < 32 && cur != XCB_WINDOW_NONE; ++hops) {
    auto owner = x.property32(cur, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    if (!owner || owner->empty() || (*owner)[0] == XCB_WINDOW_NONE || (*owner)[0] == x.root() || (*owner)[0] == cur)
      break;
    // The named owner may be an inner window, so it is lifted to its own root first. If it no
    // longer exists, the chain ends at the last window found.
    xcb_window_t next = root_of(x, (*owner)[0]);
    if (next == XCB_WINDOW_NONE) break;
    cur = next;
  }
  return cur;
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

WindowFacts query_window_facts(XConnection& x, xcb_window_t w) {
  WindowFacts f;
  XReply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), w), nullptr));
  f.is_window = attrs != nullptr;
  if (f.is_window) {
    auto state = wm_state(x, w);
    // WM_STATE outranks the map state when present. An iconic window counts as visible here, so
    // that choose_capture_window refuses it as minimized and not as invisible.
    f.visible =
        state ? (*state == kWmStateNormal || *state == kWmStateIconic) : attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    bool hidden = false;
    if (auto net = x.property32(w, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM)) {
      xcb_atom_t h = x.atom("_NET_WM_STATE_HIDDEN");
      hidden = std::find(net->begin(), net->end(), h) != net->end();
    }
    f.minimized = (state && *state == kWmStateIconic) || hidden;
    auto desktop = x.property32(w, x.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL);
    auto current = x.property32(x.root(), x.atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
    // 0xFFFFFFFF marks a window shown on all desktops. Otherwise a window on desktop 2 while
    // desktop 0 is current counts as cloaked; if either property is missing, the flag stays false.
    if (desktop && !desktop->empty() && current && !current->empty())
      f.cloaked = (*desktop)[0] != 0xFFFFFFFFu && (*desktop)[0] != (*current)[0];
  }
  XReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), w), nullptr));
  if (geo) {
    f.has_size = true;
    f.width = geo->width;
    f.height = geo->height;
  }
  return f;
}

std::vector<CaptureCandidate> capture_candidates(XConnection& x, xcb_window_t w) {
  std::vector<CaptureCandidate> out;
  // A repeated window keeps its first label: a main window that is its own root and has no owner
  // yields the single candidate "root".
  auto add = [&](const char* label, xcb_window_t c) {
    if (c == XCB_WINDOW_NONE) return;
    for (const auto& have : out)
      if (have.window == c) return;
    out.push_back({label, c});
  };
  xcb_window_t root = root_of(x, w);
  add("root", root);
  add("root_owner", root == XCB_WINDOW_NONE ? xcb_window_t(XCB_WINDOW_NONE) : root_owner_of(x, root));
  add("app_hwnd", w);
  return out;
}

std::string describe_capture_candidate(XConnection& x, std::string_view label, xcb_window_t w) {
  WindowFacts f = query_window_facts(x, w);
  std::string size = f.has_size ? fmt::format("{}x{}", f.width, f.height) : std::string("unknown");
  return fmt::format("{}: hwnd=0x{:x} is_window={} visible={} minimized={} cloaked={} size={}", label, w,
                     flag(f.is_window), flag(f.visible), flag(f.minimized), flag(f.cloaked), size);
}

std::optional<std::string> probe_capture_item(XConnection& x, xcb_window_t w) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.get(), &xcb_composite_id);
  if (ext && ext->present) {
    // The version exchange must come before other Composite requests. Naming a window's pixmap
    // needs 0.2 or later; an older version or a failed reply falls through to the image test.
    XReply<xcb_composite_query_version_reply_t> version(
        xcb_composite_query_version_reply(x.get(), xcb_composite_query_version(x.get(), 0, 4), nullptr));
    if (version && (version->major_version > 0 || version->minor_version >= 2)) {
      // A window's pixmap can be named only while the window is redirected. If redirection fails
      // there is nothing to undo, so the error is returned at once.
      if (auto e = x.check(xcb_composite_redirect_window_checked(x.get(), w, XCB_COMPOSITE_REDIRECT_AUTOMATIC)))
        return e;
      xcb_pixmap_t pixmap = xcb_generate_id(x.get());
      auto named = x.check(xcb_composite_name_window_pixmap_checked(x.get(), w, pixmap));
      // The pixmap exists only if naming succeeded, so only then is it freed. The redirection is
      // undone on both outcomes.
      if (!named) xcb_free_pixmap(x.get(), pixmap);
      xcb_composite_unredirect_window(x.get(), w, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_flush(x.get());
      return named;
    }
  }
  // One pixel at the top left corner with all planes is enough to learn whether the server lets
  // the window be read.
  xcb_generic_error_t* raw = nullptr;
  XReply<xcb_get_image_reply_t> image(
      xcb_get_image_reply(x.get(), xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, 1, 1, ~0u), &raw));
  XError e(raw);
  if (!image) return x_error_text(e.get());
  return std::nullopt;
}

Result<xcb_window_t> choose_capture_window(std::uint64_t window_id) {
  if (window_id == 0) return err("无法获取当前上位机窗口句柄: 主窗口不存在");
  // X11 window ids have 32 bits, so the cast below loses nothing once this test has passed.
  if (window_id > 0xFFFFFFFFu) return errf("无法获取当前上位机窗口句柄: 0x{:x} 不是 X11 窗口", window_id);
  auto opened = XConnection::open();
  if (!opened) return errf("无法获取当前上位机窗口句柄: {}", opened.error());
  XConnection& x = **opened;
  const auto window = static_cast<xcb_window_t>(window_id);

  std::vector<std::string> reasons;
  std::optional<xcb_window_t> chosen;
  for (const auto& c : capture_candidates(x, window)) {
    // Called only on refusal, so a passing candidate costs no extra queries. It reads the window
    // again, and its flags can therefore differ from those in f.
    auto diag = [&] { return describe_capture_candidate(x, c.label, c.window); };
    WindowFacts f = query_window_facts(x, c.window);
    // This test comes first because a window without attributes leaves the other flags false and
    // would otherwise be reported as invisible.
    if (!f.is_window) {
      reasons.push_back(diag() + " 不是有效窗口句柄");
      continue;
    }
    if (!f.visible) {
      reasons.push_back(diag() + " 当前不可见");
      continue;
    }
    if (f.minimized) {
      reasons.push_back(diag() + " 当前已最小化");
      continue;
    }
    if (f.cloaked) {
      reasons.push_back(diag() + " 当前处于系统 cloaked 隐藏状态");
      continue;
    }
    if (!f.has_size) {
      reasons.push_back(diag() + " 无法读取窗口尺寸");
      continue;
    }
    if (f.width <= 0 || f.height <= 0) {
      reasons.push_back(diag() + " 窗口尺寸无效");
      continue;
    }
    // The trial capture comes last, so its redirection and round trips are spent only on a window
    // that passed the cheaper tests.
    if (auto e = probe_capture_item(x, c.window)) {
      reasons.push_back(fmt::format("{} 无法创建窗口捕获项: {}", diag(), *e));
      continue;
    }
    chosen = c.window;
    break;
  }
  if (!chosen) {
    std::string text = "当前上位机窗口无法创建窗口捕获项。请确认主窗口未最小化；若仍失败，请把以下诊断发给开发者：\n";
    for (std::size_t i = 0; i < reasons.size(); ++i) text += (i ? "\n" : "") + reasons[i];
    return err(std::move(text));
  }

  // The size is read again because the window may have closed or changed since its facts were
  // queried.
  XReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), *chosen), nullptr));
  if (!geo) return err("无法获取录屏窗口宽度: 无法读取窗口尺寸");
  if (geo->width < 1 || geo->height < 1) return err("当前上位机窗口尺寸无效，无法录屏");
  return *chosen;
}

}  // namespace quillmoor::recording
