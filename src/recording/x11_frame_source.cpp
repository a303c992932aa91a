/*
 * Grabs a window's pixels over X11, one picture per call. Opening subscribes to the window's
 * events and finds out which extensions the server has; each grab then handles waiting events,
 * skips hidden windows and reads the image through shared memory, or through the connection where
 * that fails. With Composite the source is the window's off-screen pixmap, which is kept between
 * grabs and dropped whenever an event or error suggests it is out of date.
 */
#include "recording/x11_frame_source.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <xcb/composite.h>
#include <xcb/shm.h>

#include "recording/xcb.hpp"

namespace quillmoor::recording {
namespace {

constexpr std::uint32_t kWmStateIconic = 3;

// A shared-memory segment attached on both sides; released when both detach.
class ShmImage {
 public:
  ~ShmImage() { release(); }
  // Reuses the buffer while it is large enough, so a shrinking window costs nothing and only
  // growth allocates anew. On false nothing stays attached, and the caller falls back to a plain
  // image request; as shm_ stays set, the next grab tries again.
  bool ensure(XConnection& x, std::size_t bytes) {
    if (data_ && bytes <= size_) return true;
    release();
    id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id_ < 0) return false;
    void* p = shmat(id_, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
      shmctl(id_, IPC_RMID, nullptr);
      return false;
    }
    seg_ = xcb_generate_id(x.get());
    bool attached = !x.check(xcb_shm_attach_checked(x.get(), seg_, std::uint32_t(id_), 0));
    shmctl(id_, IPC_RMID, nullptr);  // gone once both sides detach, even if we are killed
    if (!attached) {
      shmdt(p);
      return false;
    }
    x_ = &x;
    data_ = static_cast<std::uint8_t*>(p);
    size_ = bytes;
    return true;
  }
  xcb_shm_seg_t seg() const { return seg_; }
  const std::uint8_t* data() const { return data_; }

 private:
  void release() {
    if (!data_) return;
    // Flushed at once so that the server lets go of its side too; the memory is freed only when
    // both have detached.
    xcb_shm_detach(x_->get(), seg_);
    xcb_flush(x_->get());
    shmdt(data_);
    data_ = nullptr;
    size_ = 0;
  }
  XConnection* x_ = nullptr;
  int id_ = -1;
  xcb_shm_seg_t seg_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

class X11FrameSource final : public FrameSource {
 public:
  X11FrameSource(std::unique_ptr<XConnection> x, xcb_window_t w, bool composite, bool shm, bool mapped)
      : x_(std::move(x)), window_(w), composite_(composite), shm_(shm), mapped_(mapped) {}

  ~X11FrameSource() override {
    if (pixmap_) xcb_free_pixmap(x_->get(), pixmap_);
    xcb_flush(x_->get());
  }

  // On Frame, `out` points at pixels owned by this object, either the shared buffer or copy_, and
  // they hold only until the next grab.
  Result<Grab> grab(Frame& out) override {
    // Events come first, so a window destroyed, unmapped or resized since the last call is known
    // before any request uses old state.
    if (auto closed = take_events()) return *closed;
    if (std::string broken = x_->broken(); !broken.empty()) return err(broken);
    if (!mapped_ || minimized()) return Grab::NoFrame;
    xcb_drawable_t source = window_;
    if (composite_) {
      // The pixmap holds the window's whole content even where other windows cover it. The id is
      // stored only once the server has confirmed it, so a failed naming leaves pixmap_ at 0 and a
      // later grab tries again.
      if (!pixmap_) {
        xcb_pixmap_t p = xcb_generate_id(x_->get());
        XError e(xcb_request_check(x_->get(), xcb_composite_name_window_pixmap_checked(x_->get(), window_, p)));
        if (e) return after_error(e.get());
        pixmap_ = p;
      }
      source = pixmap_;
    }
    // Asks for the size of the source itself, not the window: a named pixmap keeps its size while
    // the window may already have another, and the image request has to fit what is read.
    XReply<xcb_get_geometry_reply_t> geo(
        xcb_get_geometry_reply(x_->get(), xcb_get_geometry(x_->get(), source), nullptr));
    if (!geo) return gone_or_retry();
    const std::uint32_t w = geo->width, h = geo->height;
    // Four bytes per pixel, so 1280 x 720 needs 3,686,400 bytes.
    const std::size_t bytes = std::size_t(w) * h * 4;
    if (shm_ && images_.ensure(*x_, bytes)) {
      xcb_generic_error_t* raw = nullptr;
      XReply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
          x_->get(), xcb_shm_get_image(x_->get(), source, 0, 0, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, images_.seg(), 0),
          &raw));
      XError e(raw);
      // Codes from 128 up belong to extensions, here shared memory refusing the segment. Other
      // errors concern the window or pixmap and go to after_error.
      if (!r && e && (e->error_code == XCB_ACCESS || e->error_code == XCB_IMPLEMENTATION || e->error_code >= 128)) {
        shm_ = false;  // the server cannot reach our segment: plain GetImage from now on
        return Grab::NoFrame;
      }
      if (!r) return after_error(e.get());
      if (r->depth != 24 && r->depth != 32) return errf("unsupported window depth {}", r->depth);
      pixels_ = images_.data();
    } else {
      xcb_generic_error_t* raw = nullptr;
      XReply<xcb_get_image_reply_t> r(xcb_get_image_reply(
          x_->get(), xcb_get_image(x_->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, source, 0, 0, w, h, ~0u), &raw));
      XError e(raw);
      if (!r) return after_error(e.get());
      if (r->depth != 24 && r->depth != 32) return errf("unsupported window depth {}", r->depth);
      // The length is checked before copying, so the copy can't read past the reply.
      if (std::size_t(xcb_get_image_data_length(r.get())) < bytes) return err("short image reply");
      // The reply is freed at the end of this block, so the pixels must move to a buffer that
      // outlives it.
      copy_.assign(xcb_get_image_data(r.get()), xcb_get_image_data(r.get()) + bytes);
      pixels_ = copy_.data();
    }
    out = Frame{w, h, std::size_t(w) * 4, pixels_, CaptureClock::now()};
    return Grab::Frame;
  }

 private:
  // Reads what happened to the window since the last tick; a destroyed window is Closed.
  std::optional<Grab> take_events() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(x_->get())) {
      std::unique_ptr<xcb_generic_event_t, XcbFree> ev(raw);
      // The top bit only marks events sent by another client; masking it off leaves the event
      // type.
      switch (ev->response_type & 0x7f) {
        // Type 0 is an error from a request whose result nobody waited for, such as freeing a
        // pixmap. Only a bad window means the end.
        case 0: {
          auto* e = reinterpret_cast<xcb_generic_error_t*>(ev.get());
          if (e->error_code == XCB_WINDOW) return Grab::Closed;
          break;
        }
        case XCB_DESTROY_NOTIFY:
          if (reinterpret_cast<xcb_destroy_notify_event_t*>(ev.get())->window == window_) return Grab::Closed;
          break;
        case XCB_UNMAP_NOTIFY:
          mapped_ = false;
          // Unmapping and mapping again gives the window new off-screen storage, so the old pixmap
          // would show a stale picture.
          forget_pixmap();
          break;
        case XCB_MAP_NOTIFY:
          mapped_ = true;
          forget_pixmap();
          break;
        case XCB_CONFIGURE_NOTIFY: {
          auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev.get());
          if (e->window == window_) forget_pixmap();  // a resize gives the window a new pixmap
          break;
        }
        default: break;
      }
    }
    return std::nullopt;
  }

  // Asks the older WM_STATE property first, then looks for the hidden atom in _NET_WM_STATE. A
  // window with neither property counts as visible.
  bool minimized() {
    xcb_atom_t wm_state = x_->atom("WM_STATE");
    if (auto s = x_->property32(window_, wm_state, wm_state); s && !s->empty() && (*s)[0] == kWmStateIconic)
      return true;
    if (auto net = x_->property32(window_, x_->atom("_NET_WM_STATE"), XCB_ATOM_ATOM)) {
      xcb_atom_t hidden = x_->atom("_NET_WM_STATE_HIDDEN");
      return std::find(net->begin(), net->end(), hidden) != net->end();
    }
    return false;
  }

  void forget_pixmap() {
    if (pixmap_) xcb_free_pixmap(x_->get(), pixmap_);
    pixmap_ = 0;
  }

  // A window that is gone ends the capture; one caught mid-change (unmapped, resized between
  // two requests) gives no frame this tick.
  Result<Grab> gone_or_retry() {
    // Checked first because a dead connection also yields no reply, which would otherwise pass for
    // a closed window.
    if (std::string broken = x_->broken(); !broken.empty()) return err(broken);
    XReply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(x_->get(), xcb_get_window_attributes(x_->get(), window_), nullptr));
    if (!a) return Grab::Closed;
    // Takes the mapped state afresh from the server, so the next grab doesn't depend on an event
    // still under way.
    mapped_ = a->map_state == XCB_MAP_STATE_VIEWABLE;
    forget_pixmap();
    return Grab::NoFrame;
  }

  // Sorts a failed request into three outcomes: the window is gone, its state changed in between
  // and the next grab may work, or an error that ends the capture. A null error, meaning no reply
  // and no reason, is settled by asking for the window again.
  Result<Grab> after_error(const xcb_generic_error_t* e) {
    if (!e) return gone_or_retry();
    switch (e->error_code) {
      case XCB_WINDOW: return Grab::Closed;
      case XCB_MATCH:
      case XCB_DRAWABLE:
      case XCB_PIXMAP:
      case XCB_VALUE: return gone_or_retry();
      default: return err(x_error_text(e));
    }
  }

  // Declared before images_, so it is destroyed after it: the shared buffer still needs the
  // connection to detach.
  std::unique_ptr<XConnection> x_;
  xcb_window_t window_;
  bool composite_;
  bool shm_;
  bool mapped_;
  xcb_pixmap_t pixmap_ = 0;
  ShmImage images_;
  std::vector<std::uint8_t> copy_;
  const std::uint8_t* pixels_ = nullptr;
};

// Must come before an extension's first request, as xcb shuts down the connection when one is used
// that the server lacks. The reply belongs to xcb's cache and isn't freed here.
bool has_extension(XConnection& x, xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(x.get(), ext);
  return r && r->present;
}

}  // namespace

Result<std::unique_ptr<FrameSource>> open_x11_frame_source(std::uint32_t window) {
  QM_TRY_ASSIGN(auto x, XConnection::open());
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Events are selected before the attributes are read, so a change that comes after the reading
  // still arrives as an event and mapped_ can't stay wrong.
  if (auto e = x->check(xcb_change_window_attributes_checked(x->get(), window, XCB_CW_EVENT_MASK, &mask)))
    return err(*e);
  XReply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(x->get(), xcb_get_window_attributes(x->get(), window), nullptr));
  if (!attrs) return errf("window 0x{:x} is gone", window);

  bool composite = false;
  if (has_extension(*x, &xcb_composite_id)) {
    XReply<xcb_composite_query_version_reply_t> v(
        xcb_composite_query_version_reply(x->get(), xcb_composite_query_version(x->get(), 0, 4), nullptr));
    // Naming a window's pixmap came with Composite 0.2; with an older version the window itself is
    // read.
    if (v && (v->major_version > 0 || v->minor_version >= 2)) {
      // Automatic redirection keeps the server painting the window on screen while its content is
      // also held off-screen.
      if (auto e = x->check(xcb_composite_redirect_window_checked(x->get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)))
        return err(*e);
      composite = true;
    }
  }
  bool shm = false;
  if (has_extension(*x, &xcb_shm_id)) {
    XReply<xcb_shm_query_version_reply_t> v(
        xcb_shm_query_version_reply(x->get(), xcb_shm_query_version(x->get()), nullptr));
    shm = v != nullptr;
  }
  const bool mapped = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
  return std::unique_ptr<FrameSource>(new X11FrameSource(std::move(x), window, composite, shm, mapped));
}

}  // namespace quillmoor::recording
