/*
 * Turns scenario JSON into the structs the simulator runs on, and encodes the frames that a
 * Generate describes. Each builder wraps its JSON object in an Obj, reads the keys it knows with
 * their defaults and ranges, and leaves the Obj's destructor to refuse leftover keys, so a
 * misspelt key fails instead of being ignored. A refusal travels as an exception carrying the path
 * of the offending field; parse_scenario turns it into an error result and load_scenario adds the
 * file name. Frame encoding shares none of this and depends only on its arguments.
 */
#include "ble/sim/scenario.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "ble/identity.hpp"
#include "core/posix_file.hpp"
#include "core/text.hpp"
#include "protocols/crc16.hpp"

namespace quillmoor::ble::sim {
namespace {

// Thrown by the builders and caught in parse_scenario alone, so they must run beneath it.
struct Refusal {
  std::string text;
};

[[noreturn]] void refuse(const std::string& where, const std::string& what) {
  // The root object has an empty path, so its messages carry no prefix; deeper ones read like
  // `devices[0].rssi: must be an integer`.
  throw Refusal{where.empty() ? what : fmt::format("{}: {}", where, what)};
}

// One JSON object read key by key; keys it was not asked for are refused at the end.
class Obj {
 public:
  // Only a reference to the JSON is kept, so the document must outlive this object. If the
  // constructor throws, the destructor does not run.
  Obj(const Json& j, std::string where) : j_(j), where_(std::move(where)) {
    if (!j_.is_object()) refuse(where_, "must be an object");
  }
  // Destructors are noexcept by default, and without noexcept(false) the refusal thrown here would
  // end the program.
  ~Obj() noexcept(false) {
    // When another exception is already unwinding the stack, a second throw from here would
    // terminate, and the first refusal is the one to report.
    if (std::uncaught_exceptions()) return;
    for (const auto& [key, _] : j_.items())
      if (!seen_.contains(key)) refuse(where_, fmt::format("unknown key `{}`", key));
  }

  const Json* get(const char* key) {
    // Asking for a key is what allows it, whether or not it is there. A key read only under some
    // condition is therefore refused when the condition does not hold.
    seen_.insert(key);
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }
  // Present and not null.
  const Json* value(const char* key) {
    const Json* v = get(key);
    // An explicit null counts as absent, so the typed readers below fall back to their defaults
    // for it.
    return v && !v->is_null() ? v : nullptr;
  }
  std::string at(const char* key) const { return where_.empty() ? key : fmt::format("{}.{}", where_, key); }

  std::int64_t integer(const char* key, std::int64_t fallback,
                       std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                       std::int64_t hi = std::numeric_limits<std::int64_t>::max()) {
    auto v = opt_integer(key, lo, hi);
    return v ? *v : fallback;
  }
  std::optional<std::int64_t> opt_integer(const char* key, std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                                          std::int64_t hi = std::numeric_limits<std::int64_t>::max()) {
    const Json* v = value(key);
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) refuse(at(key), "must be an integer");
    // An unsigned number beyond the signed range would turn negative when converted. It is pinned
    // to INT64_MAX instead, so the range check below sees a large value.
    const std::int64_t n = v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                               ? INT64_MAX
                               : v->get<std::int64_t>();
    if (n < lo || n > hi) refuse(at(key), fmt::format("must be between {} and {}", lo, hi));
    return n;
  }
  double number(const char* key, double fallback) {
    const Json* v = value(key);
    if (!v) return fallback;
    if (!v->is_number()) refuse(at(key), "must be a number");
    return v->get<double>();
  }
  bool boolean(const char* key, bool fallback) {
    auto v = opt_boolean(key);
    return v ? *v : fallback;
  }
  std::optional<bool> opt_boolean(const char* key) {
    const Json* v = value(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) refuse(at(key), "must be true or false");
    return v->get<bool>();
  }
  std::optional<std::string> text(const char* key) {
    const Json* v = value(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) refuse(at(key), "must be a text");
    return v->get<std::string>();
  }
  const Json* array(const char* key) {
    const Json* v = value(key);
    if (v && !v->is_array()) refuse(at(key), "must be an array");
    return v;
  }

 private:
  const Json& j_;
  std::string where_;
  std::set<std::string> seen_;
};

Uuid uuid_of(const Json& v, const std::string& where) {
  if (!v.is_string()) refuse(where, "must be a UUID text");
  auto u = Uuid::parse(v.get<std::string>());
  if (!u) refuse(where, fmt::format("`{}` is no UUID", v.get<std::string>()));
  return *u;
}

std::vector<Uuid> uuids_of(Obj& o, const char* key) {
  std::vector<Uuid> out;
  // An absent or null list gives an empty result; a bad entry is reported with its index, as in
  // `services[1]`.
  if (const Json* a = o.array(key))
    for (std::size_t i = 0; i < a->size(); ++i) out.push_back(uuid_of((*a)[i], fmt::format("{}[{}]", o.at(key), i)));
  return out;
}

Bytes hex_bytes(const std::string& text, const std::string& where) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != ':' && c != '-') digits += c;
  if (digits.size() % 2) refuse(where, "must be whole hexadecimal bytes");
  Bytes out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned value = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = digits[i + k];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) refuse(where, "must be hexadecimal");
      // The first digit of a pair is the high one: "A5" becomes 10 * 16 + 5 = 165.
      value = value * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

bool is_address(const std::string& a) {
  // Six pairs and five colons make 17 characters, with the colons at indexes 2, 5, 8, 11 and 14,
  // where i % 3 is 2.
  if (a.size() != 17) return false;
  for (std::size_t i = 0; i < 17; ++i) {
    const char c = a[i];
    if (i % 3 == 2) {
      if (c != ':') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

Step step_of(const Json& j, const std::string& where, const char* operation, std::int64_t default_delay,
             bool is_connect, bool is_disconnect) {
  Obj o(j, where);
  Step s;
  s.delay_ms = o.integer("delay_ms", default_delay, 0);
  const auto result = o.text("result").value_or("ok");
  if (result == "ok") s.result = StepResult::ok;
  else if (result == "error")
    s.result = StepResult::error;
  else if (result == "hang")
    s.result = StepResult::hang;
  else
    refuse(o.at("result"), "must be \"ok\", \"error\" or \"hang\"");
  // Read whatever the result is, so an `error` text beside "ok" is accepted. The default names the
  // operation, as in "simulated connect error".
  s.error = o.text("error").value_or(fmt::format("simulated {} error", operation));
  // These two keys are read only for their own operation; in a step of another operation they are
  // refused as unknown.
  if (is_connect) s.link = o.opt_boolean("link");
  if (is_disconnect) s.link_stays = o.boolean("link_stays", false);
  return s;
}

std::vector<Step> steps_of(Obj& o, const char* key, std::int64_t default_delay, bool list_form) {
  const bool is_connect = std::strcmp(key, "connect") == 0;
  const bool is_disconnect = std::strcmp(key, "disconnect") == 0;
  const Json* v = o.value(key);
  std::vector<Step> out;
  if (!v) {
    // The default step comes from parsing an empty object, which keeps the defaults in step_of
    // alone.
    out.push_back(step_of(Json::object(), o.at(key), key, default_delay, is_connect, is_disconnect));
    return out;
  }
  // `connect` and `discover` take one step per attempt; the others one per call. Either form
  // is accepted for every operation: a single object, or a list whose last step repeats.
  if (v->is_object()) {
    out.push_back(step_of(*v, o.at(key), key, default_delay, is_connect, is_disconnect));
    return out;
  }
  // The flag changes only the wording here; both forms are accepted either way.
  if (!v->is_array()) refuse(o.at(key), list_form ? "must be a list of steps" : "must be a step or a list of steps");
  for (std::size_t i = 0; i < v->size(); ++i)
    out.push_back(step_of((*v)[i], fmt::format("{}[{}]", o.at(key), i), key, default_delay, is_connect, is_disconnect));
  // An empty list is treated like an absent key, so the returned list holds at least one step.
  if (out.empty()) out.push_back(step_of(Json::object(), o.at(key), key, default_delay, is_connect, is_disconnect));
  return out;
}

Generate generate_of(Obj& o, const std::string& kind) {
  Generate g;
  if (kind == "preview") g.preview = true;
  else if (kind != "batch")
    refuse(o.at("generate"), "must be \"batch\" or \"preview\"");
  g.version = static_cast<std::uint8_t>(o.integer("version", 2, 0, 255));
  g.sensor_type = static_cast<std::uint8_t>(o.integer("sensor_type", 1, 0, 255));
  g.channel = static_cast<std::uint8_t>(o.integer("channel", 1, 0, 255));
  // Format 1 stores a batch sample in 2 bytes and other values in 4. It does not change a
  // preview's value, which takes 4 bytes in each case.
  g.format = static_cast<std::uint8_t>(o.integer("format", g.preview ? 2 : 1, 0, 255));
  g.flags = static_cast<std::uint8_t>(o.integer("flags", 3, 0, 255));
  // Limited to 255 because the frame carries the count in one byte.
  g.samples = o.integer("samples", 10, 0, 255);
  g.scale = static_cast<std::int32_t>(o.integer("scale", 100, INT32_MIN, INT32_MAX));
  // The key for the first value depends on the kind, and the other kind's key is refused as
  // unknown.
  if (g.preview) g.start_value = o.number("value", 7.0);
  else
    g.start_value = o.number("start_value", 7.0);
  g.step = o.number("step", 0);
  g.interval_us = static_cast<std::uint32_t>(o.integer("interval_us", 10000, 0, UINT32_MAX));
  g.seq_start = static_cast<std::uint32_t>(o.integer("seq_start", 0, 0, UINT32_MAX));
  // The lower bound of 0 is what makes the cast to unsigned keep the value.
  g.time_start_us = static_cast<std::uint64_t>(o.integer("time_start_us", 0, 0));
  g.battery = static_cast<std::uint8_t>(o.integer("battery", 90, 0, 255));
  g.battery_mv = static_cast<std::uint16_t>(o.integer("battery_mv", 3900, 0, 65535));
  g.mv = o.number("mv", 0.0);
  g.temperature_c = o.number("temperature_c", 25.0);
  g.status = static_cast<std::uint8_t>(o.integer("status", 0, 0, 255));
  return g;
}

NotifyItem notify_of(const Json& j, const std::string& where) {
  Obj o(j, where);
  NotifyItem n;
  n.at_ms = o.integer("at_ms", 0, 0);
  // At least 1 ms when given, so a repeat cannot have a zero period; absent stays distinct from
  // any number.
  n.every_ms = o.opt_integer("every_ms", 1);
  n.count = o.opt_integer("count", 0);
  if (const Json* u = o.value("uuid")) n.uuid = uuid_of(*u, o.at("uuid"));
  auto hex = o.text("hex");
  auto text = o.text("text");
  auto generate = o.text("generate");
  // Each `!!` turns presence into 0 or 1, so the sum counts the sources given. An empty text still
  // counts as given.
  const int sources = !!hex + !!text + !!generate;
  if (sources != 1) refuse(where, "needs exactly one of `hex`, `text` or `generate`");
  if (hex) n.bytes = hex_bytes(*hex, o.at("hex"));
  if (text) n.bytes = Bytes(text->begin(), text->end());
  // The generator's fields are read (and so allowed) only for a generated item.
  if (generate) n.generate = generate_of(o, *generate);
  return n;
}

Reply reply_of(const Json& j, const std::string& where) {
  Obj o(j, where);
  Reply r;
  r.match_text = o.text("match_text");
  if (auto h = o.text("match_hex")) r.match_hex = hex_bytes(*h, o.at("match_hex"));
  // Equal flags mean that both or neither were given.
  if (!!r.match_text == !!r.match_hex) refuse(where, "needs exactly one of `match_text` or `match_hex`");
  r.delay_ms = o.integer("delay_ms", 0, 0);
  auto hex = o.text("hex");
  auto text = o.text("text");
  if (!!hex == !!text) refuse(where, "needs exactly one of `hex` or `text`");
  // The check above leaves exactly one of the two set, so `text` holds a value whenever `hex` does
  // not.
  r.bytes = hex ? hex_bytes(*hex, o.at("hex")) : Bytes(text->begin(), text->end());
  return r;
}

OtaScript ota_of(const Json& j, const std::string& where) {
  Obj o(j, where);
  OtaScript s;
  s.ready = o.boolean("ready", true);
  s.chunk_size = o.opt_integer("chunk_size", 1);
  s.reply_delay_ms = o.integer("reply_delay_ms", 0, 0);
  s.progress_every_bytes = o.opt_integer("progress_every_bytes", 1);
  s.error_after_bytes = o.opt_integer("error_after_bytes", 0);
  s.error_message = o.text("error_message").value_or(s.error_message);
  s.done_after_bytes = o.opt_integer("done_after_bytes", 0);
  s.restart_after_ms = o.opt_integer("restart_after_ms", 0);
  return s;
}

FirmwareScript firmware_of(const Json& j, const std::string& where) {
  Obj o(j, where);
  FirmwareScript f;
  // The fallbacks are the struct's own initial values, so a default is changed in FirmwareScript
  // and not here.
  f.sensor_type = static_cast<std::uint8_t>(o.integer("sensor_type", f.sensor_type, 0, 255));
  f.channel = static_cast<std::uint8_t>(o.integer("channel", f.channel, 0, 255));
  f.scale = static_cast<std::int32_t>(o.integer("scale", f.scale, 1, INT32_MAX));
  f.value = o.number("value", f.value);
  f.step = o.number("step", f.step);
  f.battery = static_cast<std::uint8_t>(o.integer("battery", f.battery, 0, 255));
  f.battery_mv = static_cast<std::uint16_t>(o.integer("battery_mv", f.battery_mv, 0, 65535));
  f.mv = o.number("mv", f.mv);
  f.temperature_c = o.number("temperature_c", f.temperature_c);
  // The same ceiling that the rate commands apply, so a script cannot start at a rate a command
  // would refuse.
  f.rate_hz = o.integer("rate_hz", f.rate_hz, 1, FirmwareModule::kMaxRateHz);
  f.preview_every_ms = o.integer("preview_every_ms", f.preview_every_ms, 1);
  f.reply_delay_ms = o.integer("reply_delay_ms", f.reply_delay_ms, 0);
  return f;
}

std::vector<GattService> default_gatt() {
  GattService s{service_uuid(), {}};
  s.characteristics.push_back(
      {notify_characteristic_uuid(), {"notify"}, {*Uuid::parse("00002902-0000-1000-8000-00805f9b34fb")}});
  s.characteristics.push_back({write_characteristic_uuid(), {"write", "write_without_response"}, {}});
  return {s};
}

std::vector<GattService> gatt_of(Obj& o) {
  const Json* a = o.array("gatt");
  // Only an absent or null `gatt` gets the default table; an empty array means a device with no
  // services.
  if (!a) return default_gatt();
  std::vector<GattService> out;
  for (std::size_t i = 0; i < a->size(); ++i) {
    const std::string where = fmt::format("{}[{}]", o.at("gatt"), i);
    // Lives for one pass of the loop, so unknown keys of a service are refused before the next
    // service is read. The characteristics below work the same way.
    Obj so((*a)[i], where);
    GattService s;
    const Json* u = so.value("uuid");
    if (!u) refuse(where, "needs `uuid`");
    s.uuid = uuid_of(*u, so.at("uuid"));
    if (const Json* cs = so.array("characteristics")) {
      for (std::size_t k = 0; k < cs->size(); ++k) {
        const std::string cw = fmt::format("{}[{}]", so.at("characteristics"), k);
        Obj co((*cs)[k], cw);
        GattCharacteristic c;
        const Json* cu = co.value("uuid");
        if (!cu) refuse(cw, "needs `uuid`");
        c.uuid = uuid_of(*cu, co.at("uuid"));
        if (const Json* ps = co.array("properties"))
          for (std::size_t p = 0; p < ps->size(); ++p) {
            if (!(*ps)[p].is_string()) refuse(fmt::format("{}[{}]", co.at("properties"), p), "must be a text");
            c.properties.push_back((*ps)[p].get<std::string>());
          }
        c.descriptors = uuids_of(co, "descriptors");
        s.characteristics.push_back(std::move(c));
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

Device device_of(const Json& j, const std::string& where) {
  Obj o(j, where);
  Device d;
  auto address = o.text("address");
  if (!address) refuse(where, "needs `address`");
  if (!is_address(*address)) refuse(o.at("address"), "must be six hex pairs joined by `:`");
  // Stored in upper case, so `aa:bb:cc:00:11:22` and its upper-case spelling yield the same
  // address.
  d.address = to_ascii_upper(*address);
  d.name = o.text("name");
  d.rssi = static_cast<std::int16_t>(o.integer("rssi", -60, -32768, 32767));
  d.services = uuids_of(o, "services");
  d.appear_ms = o.integer("appear_ms", 0, 0);
  d.vanish_ms = o.opt_integer("vanish_ms", 0);
  d.forget_ms = o.opt_integer("forget_ms", 0);
  d.advertise_every_ms = o.integer("advertise_every_ms", 200, 1);
  // Connecting and discovering take 50 ms unless a step says otherwise; the other operations
  // default to no delay.
  d.connect = steps_of(o, "connect", 50, true);
  d.discover = steps_of(o, "discover", 50, true);
  d.subscribe = steps_of(o, "subscribe", 0, false);
  d.unsubscribe = steps_of(o, "unsubscribe", 0, false);
  d.notifications = steps_of(o, "notifications", 0, false);
  d.write = steps_of(o, "write", 0, false);
  d.disconnect = steps_of(o, "disconnect", 0, false);
  d.connected_check_delay_ms = o.integer("connected_check_delay_ms", 0, 0);
  d.gatt = gatt_of(o);
  d.drop_after_ms = o.opt_integer("drop_after_ms", 0);
  d.drop_ends_stream = o.boolean("drop_ends_stream", false);
  if (const Json* a = o.array("notify"))
    for (std::size_t i = 0; i < a->size(); ++i)
      d.notify.push_back(notify_of((*a)[i], fmt::format("{}[{}]", o.at("notify"), i)));
  if (const Json* a = o.array("replies"))
    for (std::size_t i = 0; i < a->size(); ++i)
      d.replies.push_back(reply_of((*a)[i], fmt::format("{}[{}]", o.at("replies"), i)));
  if (const Json* ota = o.value("ota")) d.ota = ota_of(*ota, o.at("ota"));
  if (const Json* fw = o.value("firmware")) d.firmware = firmware_of(*fw, o.at("firmware"));
  return d;
}

void put_le(Bytes& f, std::uint64_t v, int bytes) {
  // Lowest byte first, and only the low `bytes` bytes are kept: 0x1234 in two bytes is 34 12. A
  // sign-extended negative keeps its two's complement form, so -2 becomes FE FF. `bytes` must not
  // exceed 8, the width of the value.
  for (int i = 0; i < bytes; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::int64_t round_half_away(double x) { return static_cast<std::int64_t>(std::llround(x)); }

std::int64_t clamp_to(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

std::int64_t raw_of(double scaled, std::uint8_t format) {
  // Rounding NaN or an infinity to an integer has no defined value, so they become 0.
  if (!std::isfinite(scaled)) return 0;
  // Just inside the 64-bit range of about 9.22e18, so the rounding cannot overflow before the
  // narrower clamp is applied.
  const double bound = 9.0e18;
  const std::int64_t r = round_half_away(std::max(-bound, std::min(bound, scaled)));
  // Saturates instead of wrapping: 400 at scale 100 is 40000, which format 1 stores as 32767.
  return format == 1 ? clamp_to(r, INT16_MIN, INT16_MAX) : clamp_to(r, INT32_MIN, INT32_MAX);
}

void seal(Bytes& f) {
  // The checksum covers every byte so far, header included, and goes out low byte first, so
  // nothing may be appended to a frame after this.
  const std::uint16_t crc = protocols::crc16_ccitt_false(f);
  f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
}

}  // namespace

Bytes generated_frame(const Generate& g, std::uint64_t k) {
  // Sent in hundredths, so 12.34 becomes 1234; the temperature below goes in tenths, so 25.0
  // becomes 250.
  const auto mv_raw = static_cast<std::int32_t>(clamp_to(round_half_away(g.mv * 100.0), INT32_MIN, INT32_MAX));
  const auto temp_raw =
      static_cast<std::int16_t>(clamp_to(round_half_away(g.temperature_c * 10.0), INT16_MIN, INT16_MAX));
  // Both kinds share this 8-byte header; the fourth byte tells a preview (0x11) from a batch
  // (0x10).
  Bytes f{0xA5,          0x5A,      g.version, static_cast<std::uint8_t>(g.preview ? 0x11 : 0x10),
          g.sensor_type, g.channel, g.format,  g.flags};
  if (g.preview) {
    const double value = g.start_value + static_cast<double>(k) * g.step;
    // Format 2 is passed whatever the header says, because the preview layout has a fixed 4-byte
    // value. A whole preview is 28 bytes, checksum included.
    put_le(f, static_cast<std::uint32_t>(static_cast<std::int32_t>(raw_of(g.scale * value, 2))), 4);
    put_le(f, static_cast<std::uint32_t>(g.scale), 4);
    put_le(f, static_cast<std::uint32_t>(mv_raw), 4);
    put_le(f, g.battery_mv, 2);
    f.push_back(g.battery);
    put_le(f, static_cast<std::uint16_t>(temp_raw), 2);
    f.push_back(g.status);
    seal(f);
    return f;
  }
  const std::uint64_t n = static_cast<std::uint64_t>(g.samples);
  // Frame k follows k full batches: with 10 samples every 10000 us, frame 3 starts at sequence 30
  // and 300000 us after the start time. The sequence wraps at 32 bits.
  put_le(f, g.seq_start + static_cast<std::uint32_t>(k * n), 4);
  put_le(f, g.time_start_us + k * n * g.interval_us, 8);
  put_le(f, g.interval_us, 4);
  put_le(f, static_cast<std::uint32_t>(g.scale), 4);
  f.push_back(static_cast<std::uint8_t>(n));
  // Version 2 puts ten bytes of device state here, any other version just the battery byte. A
  // version 2 batch of 10 two-byte samples is thus 29 + 10 + 20 + 2 = 61 bytes.
  if (g.version == 2) {
    put_le(f, static_cast<std::uint32_t>(mv_raw), 4);
    put_le(f, g.battery_mv, 2);
    f.push_back(g.battery);
    put_le(f, static_cast<std::uint16_t>(temp_raw), 2);
    f.push_back(g.status);
  } else {
    f.push_back(g.battery);
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    // Steps are counted across frames, so consecutive batches join without a jump: sample 2 of
    // frame 3, at 10 per frame, is 32 steps from the start value.
    const double value = g.start_value + static_cast<double>(k * n + i) * g.step;
    put_le(f, static_cast<std::uint64_t>(raw_of(g.scale * value, g.format)), g.format == 1 ? 2 : 4);
  }
  seal(f);
  return f;
}

Result<Scenario> parse_scenario(const Json& document, const std::filesystem::path& folder) {
  // The readers must be destroyed inside this block, because their unknown-key refusals are thrown
  // as the scope ends, on `return s` as well.
  try {
    Obj o(document, "");
    Scenario s;
    s.adapters = o.integer("adapters", 1, 0, 64);
    if (const Json* e = o.value("errors")) {
      Obj eo(*e, "errors");
      // Only these five operations may have an error text; another key under `errors` is refused
      // when `eo` goes out of scope.
      for (const char* op : {"adapters", "start_scan", "stop_scan", "events", "peripherals"})
        if (auto t = eo.text(op)) s.errors[op] = *t;
    }
    if (auto j = o.text("journal")) {
      std::filesystem::path p(*j);
      // A relative journal path is taken from the given folder, not from the working directory.
      s.journal = p.is_absolute() ? p : folder / p;
    }
    if (const Json* a = o.array("devices"))
      for (std::size_t i = 0; i < a->size(); ++i)
        s.devices.push_back(device_of((*a)[i], fmt::format("devices[{}]", i)));
    return s;
  } catch (const Refusal& r) {
    return err(r.text);
  }
}

Result<Scenario> load_scenario(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // errno is read straight after the failed open, before another call can overwrite it.
  if (!in) return errf("cannot read scenario {}: {}", file.string(), errno_text(errno));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return errf("cannot read scenario {}", file.string());
  auto document = parse_json(text.str());
  if (!document) return errf("scenario {} is no JSON", file.string());
  // Passing the file's own folder makes a relative journal path land beside the scenario.
  auto parsed = parse_scenario(*document, file.parent_path());
  if (!parsed) return errf("scenario {}: {}", file.string(), parsed.error());
  return parsed;
}

}  // namespace quillmoor::ble::sim
