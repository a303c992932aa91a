// The readers of the daemon's replies and signals: properties, interfaces and object trees
// into the backend's own types, and a failed reply's error text.
#include "ble/bluez/bus_messages.hpp"

#include <systemd/sd-bus.h>

namespace quillmoor::ble::bluez {

namespace {

// Takes the type from the variant's own signature, so the caller need not know it beforehand.
// Every successful path must use up the contents and close the variant, because read_props closes
// the surrounding dict entry straight afterwards and sd-bus refuses to leave a container that
// still has unread data.
int read_variant(sd_bus_message* m, Prop& out) {
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  const std::string sig = contents ? contents : "";
  r = sd_bus_message_enter_container(m, 'v', sig.c_str());
  if (r < 0) return r;
  // All three types are read as a C string that belongs to the message, so the text is copied into
  // the Prop, which may outlive it.
  if (sig == "s" || sig == "o" || sig == "g") {
    const char* s = nullptr;
    r = sd_bus_message_read_basic(m, sig[0], &s);
    if (r >= 0) out = std::string(s ? s : "");
  } else if (sig == "b") {
    // sd-bus stores a D-Bus boolean through an int pointer; passing a C++ bool here would let it
    // write past the variable.
    int b = 0;
    r = sd_bus_message_read_basic(m, 'b', &b);
    if (r >= 0) out = b != 0;
  } else if (sig == "n") {
    // read_basic writes through an untyped pointer, so each integer type needs a variable of its
    // exact width. All are then widened to int64: an 'n' of -60 stays -60, and the largest 'u',
    // 4294967295, still fits.
    std::int16_t v = 0;
    r = sd_bus_message_read_basic(m, 'n', &v);
    if (r >= 0) out = std::int64_t{v};
  } else if (sig == "q") {
    std::uint16_t v = 0;
    r = sd_bus_message_read_basic(m, 'q', &v);
    if (r >= 0) out = std::int64_t{v};
  } else if (sig == "i") {
    std::int32_t v = 0;
    r = sd_bus_message_read_basic(m, 'i', &v);
    if (r >= 0) out = std::int64_t{v};
  } else if (sig == "u") {
    std::uint32_t v = 0;
    r = sd_bus_message_read_basic(m, 'u', &v);
    if (r >= 0) out = std::int64_t{v};
  } else if (sig == "y") {
    std::uint8_t v = 0;
    r = sd_bus_message_read_basic(m, 'y', &v);
    if (r >= 0) out = std::int64_t{v};
  } else if (sig == "ay") {
    const void* data = nullptr;
    size_t size = 0;
    r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r >= 0) out = Bytes(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  } else if (sig == "as" || sig == "ao") {
    std::vector<std::string> v;
    // Dropping the leading 'a' gives the element type: "as" enters an array of "s", and sig[1] is
    // then the 's' to read.
    r = sd_bus_message_enter_container(m, 'a', sig.c_str() + 1);
    if (r < 0) return r;
    for (;;) {
      const char* s = nullptr;
      r = sd_bus_message_read_basic(m, sig[1], &s);
      // Zero means the end of the array and a negative value an error; both leave the loop, and
      // the check after it tells them apart.
      if (r <= 0) break;
      v.emplace_back(s ? s : "");
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r >= 0) out = std::move(v);
  } else {
    // A type not handled above, such as a double, is stepped over whole so that the variant can
    // still be closed; the key stays in the map with an empty value.
    r = sd_bus_message_skip(m, sig.c_str());
    if (r >= 0) out = std::monostate{};
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

// Adds to what `out` already holds: a key that is present is overwritten and the others stay. On
// an error the entries read so far remain, so a caller must look at the result before using the
// map.
int read_props(sd_bus_message* m, Props& out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read_basic(m, 's', &key)) < 0) return r;
    Prop value;
    if ((r = read_variant(m, value)) < 0) return r;
    out[key ? key : ""] = std::move(value);
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int read_interfaces(sd_bus_message* m, std::map<std::string, Props>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read_basic(m, 's', &name)) < 0) return r;
    Props props;
    if ((r = read_props(m, props)) < 0) return r;
    // A repeated interface name replaces the earlier property map as a whole; the two are not
    // merged.
    out[name ? name : ""] = std::move(props);
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int read_objects(sd_bus_message* m, Objects& out) {
  int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    if ((r = sd_bus_message_read_basic(m, 'o', &path)) < 0) return r;
    Object o;
    if ((r = read_interfaces(m, o.interfaces)) < 0) return r;
    out[path ? path : ""] = std::move(o);
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

std::string message_error(sd_bus_message* m) {
  const sd_bus_error* e = sd_bus_message_get_error(m);
  return dbus_error_text(e ? e->name : nullptr, e ? e->message : nullptr);
}

// With the name "org.bluez.Error.Failed" and the message "busy" the result is
// "org.bluez.Error.Failed: busy". A null or empty name becomes the generic D-Bus failure, and
// without a message the colon is left out too.
std::string dbus_error_text(const char* name, const char* message) {
  std::string text = name && *name ? name : "org.freedesktop.DBus.Error.Failed";
  if (message && *message) text += std::string(": ") + message;
  return text;
}

}  // namespace quillmoor::ble::bluez
