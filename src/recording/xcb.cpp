/*
 * Opens an X display and carries requests over it, turning xcb's numeric failures into text. An
 * opened connection has its screen already found; a failed open disconnects before it returns, so
 * the destructor deals with usable connections. Calls that need an answer send the request, then
 * block on its cookie, and atoms learned this way stay in the object for later lookups.
 */
#include "recording/xcb.hpp"

#include <cstring>

#include <fmt/format.h>

namespace quillmoor::recording {
namespace {

// The index is the core protocol's error code, so the order of the names must stay: code 3 gives
// BadWindow. The table ends at 17; a higher code gets the fallback text.
const char* x_error_name(std::uint8_t code) {
  static constexpr const char* names[] = {"Success",   "BadRequest", "BadValue",         "BadWindow",   "BadPixmap",
                                          "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",    "BadDrawable",
                                          "BadAccess", "BadAlloc",   "BadColormap",      "BadGContext", "BadIDChoice",
                                          "BadName",   "BadLength",  "BadImplementation"};
  return code < std::size(names) ? names[code] : "extension error";
}

std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "connection error (socket, pipe or stream)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request length exceeded";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen";
    default: return fmt::format("connection error {}", code);
  }
}

}  // namespace

// Null is accepted and gives a general text. Error code 3 from request 2, minor 0, reads "X error
// 3 (BadWindow) in request 2.0".
std::string x_error_text(const xcb_generic_error_t* e) {
  if (!e) return "X request failed";
  return fmt::format("X error {} ({}) in request {}.{}", e->error_code, x_error_name(e->error_code), e->major_code,
                     e->minor_code);
}

Result<std::unique_ptr<XConnection>> XConnection::open() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  // xcb_connect does not return null on failure: the object it returns carries the error and must
  // still be disconnected.
  if (int code = xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    const char* display = std::getenv("DISPLAY");
    return errf("cannot open X display {}: {}", display ? display : "(unset)", connection_error_text(code));
  }
  // The iterator's rem counts the screens left. With one screen and number 1, a single step brings
  // rem to 0, which means that the display has no such screen.
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return err("cannot open X display: no such screen");
  }
  return std::unique_ptr<XConnection>(new XConnection(c, it.data));
}

XConnection::~XConnection() { xcb_disconnect(c_); }

std::string XConnection::broken() const {
  int code = xcb_connection_has_error(c_);
  return code ? connection_error_text(code) : std::string();
}

xcb_atom_t XConnection::atom(std::string_view name) {
  for (const auto& [n, a] : atoms_)
    if (n == name) return a;
  auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data());
  XReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookie, nullptr));
  xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  // A refusal is stored too, so later calls for that name return XCB_ATOM_NONE without asking the
  // server again.
  atoms_.emplace_back(std::string(name), a);
  return a;
}

std::optional<std::vector<std::uint32_t>> XConnection::property32(xcb_window_t w, xcb_atom_t property,
                                                                  xcb_atom_t type) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  // The length is counted in 32-bit units: at most the first 1024 values are returned.
  auto cookie = xcb_get_property(c_, 0, w, property, type, 0, 1024);
  XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c_, cookie, nullptr));
  // An absent property is a successful reply of type None, not an error. Other formats are turned
  // down because their bytes would be misread as 32-bit values.
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
  if (type != XCB_ATOM_ANY && reply->type != type) return std::nullopt;
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes, so 12 bytes give 3 values.
  int n = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<std::uint32_t>(data, data + n);
}

// The cookie must come from a _checked request; for an unchecked one, xcb delivers the error
// through the event queue instead.
std::optional<std::string> XConnection::check(xcb_void_cookie_t cookie) {
  XError e(xcb_request_check(c_, cookie));
  if (!e) return std::nullopt;
  return x_error_text(e.get());
}

}  // namespace quillmoor::recording
