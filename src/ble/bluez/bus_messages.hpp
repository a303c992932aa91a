#pragma once
// What the backend reads out of the daemon's messages: property values, an object's
// interfaces, the object tree, and a failed reply's error text. Each reader returns a negative
// errno on a malformed message.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "ble/central.hpp"

struct sd_bus_message;

namespace quillmoor::ble::bluez {

// A property value as far as the backend reads it; other types are kept as "present".
using Prop = std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::string>, Bytes>;
using Props = std::map<std::string, Prop>;
struct Object {
  std::map<std::string, Props> interfaces;
};
// Ordered by object path, which is the order the backend lists things in.
using Objects = std::map<std::string, Object>;

// An a{sv} of property names and values.
int read_props(sd_bus_message* m, Props& out);
// An a{sa{sv}} of interface names and their properties.
int read_interfaces(sd_bus_message* m, std::map<std::string, Props>& out);
// An a{oa{sa{sv}}}, as GetManagedObjects answers.
int read_objects(sd_bus_message* m, Objects& out);

// "<name>: <message>" of a D-Bus error.
std::string dbus_error_text(const char* name, const char* message);
// The error text of a failed reply.
std::string message_error(sd_bus_message* m);

}  // namespace quillmoor::ble::bluez
