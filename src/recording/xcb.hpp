#pragma once
// Small RAII pieces over xcb: an owned connection with its screen and atoms, owned replies and
// errors, and the text of an X error. Requests are checked; Xlib is never used, since its
// default error handler ends the process.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

#include "core/result.hpp"

namespace quillmoor::recording {

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XReply = std::unique_ptr<T, XcbFree>;
using XError = std::unique_ptr<xcb_generic_error_t, XcbFree>;

// "X error {code} ({name}) in request {major}.{minor}"
std::string x_error_text(const xcb_generic_error_t* e);

class XConnection {
 public:
  // The display of $DISPLAY.
  static Result<std::unique_ptr<XConnection>> open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  // Interned once per connection; XCB_ATOM_NONE when the server refuses.
  xcb_atom_t atom(std::string_view name);
  // Non-empty once the connection has failed.
  std::string broken() const;

  // 32-bit values of a window property of the given type (any type when XCB_ATOM_ANY);
  // nullopt when it is absent or the request fails.
  std::optional<std::vector<std::uint32_t>> property32(xcb_window_t w, xcb_atom_t property, xcb_atom_t type);
  // Waits for a checked void request; the error's text when it failed.
  std::optional<std::string> check(xcb_void_cookie_t cookie);

 private:
  XConnection(xcb_connection_t* c, xcb_screen_t* s) : c_(c), screen_(s) {}
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  std::vector<std::pair<std::string, xcb_atom_t>> atoms_;
};

}  // namespace quillmoor::recording
