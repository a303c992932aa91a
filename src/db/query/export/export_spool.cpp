/*
 * Turns one export row into a JSON line and back. Reading first tries a strict scanner for the
 * writer's own form; if that gives up anywhere, the line is read again from its start by the full
 * JSON parser, whose events fill the row directly. The writer, the scanner and the parser's name
 * tables each spell out the keys, so a changed key has to be changed in all of them.
 */
#include "db/query/export/export_spool.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/json.hpp"
#include "db/query/json_stream.hpp"

namespace quillmoor::db {
namespace {

void append_spool_number(JsonStream& js, double v) {
  if (std::isnan(v)) return js.string("NaN");
  if (std::isinf(v)) return js.string(v > 0 ? "inf" : "-inf");
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // which fits well within 64 bytes. 0.1 stays "0.1", while 5 comes out as "5" and becomes "5.0"
  // below.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  js.raw(text);
  // Keeps the reader on the float path, so -0 stays negative.
  if (text.find_first_of(".e") == std::string_view::npos) js.raw(".0");
}

// The values index the name tables and number the bits of `seen_`, so their order must match the
// tables. kOther lies above kKeys, which lets `< kKeys` mean a known key.
enum Key { kTimestamp, kMac, kKind, kChannel, kElapsed, kValue, kUnit, kKeys, kOther };

Key key_of(std::string_view k) {
  static constexpr std::string_view names[] = {"timestamp",    "mac_address", "sensor_kind", "channel_key",
                                               "elapsed_time", "value",       "unit"};
  for (int i = 0; i < kKeys; ++i)
    if (k == names[i]) return static_cast<Key>(i);
  return kOther;
}

// Reads the top-level members straight into the row, skipping anything nested.
class SpoolSax : public nlohmann::json_sax<Json> {
 public:
  explicit SpoolSax(ExportSpoolRow& row) : row_(row) {}

  bool null() override { return other("null"); }
  bool boolean(bool) override { return other("a boolean"); }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& s) override {
    // Text inside a nested value is passed over, whatever key it stands under.
    if (depth_ != 1) return true;
    switch (current_) {
      case kTimestamp: row_.timestamp = std::move(s); break;
      case kMac: row_.mac_address = std::move(s); break;
      case kKind: row_.sensor_kind = std::move(s); break;
      case kChannel: row_.channel_key = std::move(s); break;
      case kUnit: row_.unit = std::move(s); break;
      case kElapsed:
      case kValue: {
        double v;
        if (s == "inf") v = std::numeric_limits<double>::infinity();
        else if (s == "-inf")
          v = -std::numeric_limits<double>::infinity();
        else if (s == "NaN")
          v = std::numeric_limits<double>::quiet_NaN();
        else
          return fail("invalid number text for key " + key_name_);
        // `number` stores the value and marks the key itself, so the shared mark below is not
        // needed here.
        return number(v);
      }
      default: return true;
    }
    // A repeated key sets the same bit again and overwrites the value: the last one wins.
    seen_ |= 1u << current_;
    return true;
  }
  bool binary(binary_t&) override { return other("binary"); }
  bool start_object(std::size_t) override {
    // Only an unknown key may hold an object. Its content then sits at depth 2 or more and is
    // ignored until the end events bring the depth back to 1.
    if (depth_ == 1 && current_ < kKeys) return fail("invalid type: map for key " + key_name_);
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    // Nested keys must not touch `current_`: in {"x":{"unit":"V"}} the inner key does not count as
    // the row's unit.
    if (depth_ == 1) {
      current_ = key_of(k);
      key_name_ = k;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // An outer array would also raise the depth to 1, where its elements would pass for members of
    // the row.
    if (depth_ == 0) return fail("invalid type: sequence, expected struct ExportSpoolRow");
    if (depth_ == 1 && current_ < kKeys) return fail("invalid type: sequence for key " + key_name_);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  // Answers an empty text on success. The stored error comes first because a handler that refuses
  // also makes the parse fail, and the general sentence would hide the reason. Of several missing
  // keys, the first in table order is named.
  std::string finish(bool parsed) {
    if (!error_.empty()) return error_;
    if (!parsed) return "invalid spool line";
    static constexpr const char* names[] = {"timestamp",    "mac_address", "sensor_kind", "channel_key",
                                            "elapsed_time", "value",       "unit"};
    for (int i = 0; i < kKeys; ++i)
      if (!(seen_ & (1u << i))) return std::string("missing field `") + names[i] + "`";
    return {};
  }

 private:
  // Integers, floats and the three special texts all end here as doubles, so 3 and 3.0 store the
  // same value. A number under an unknown key is accepted without a mark.
  bool number(double v) {
    if (depth_ == 0) return fail("invalid type: number, expected struct ExportSpoolRow");
    if (depth_ != 1) return true;
    if (current_ == kElapsed) row_.elapsed_time = v;
    else if (current_ == kValue)
      row_.value = v;
    else if (current_ < kKeys)
      return fail("invalid type: number for key " + key_name_);
    else
      return true;
    seen_ |= 1u << current_;
    return true;
  }
  bool other(const char* what) {
    if (depth_ == 0) return fail(std::string("invalid type: ") + what + ", expected struct ExportSpoolRow");
    if (depth_ == 1 && current_ < kKeys) return fail(std::string("invalid type: ") + what + " for key " + key_name_);
    return true;
  }
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  ExportSpoolRow& row_;
  // Open objects and arrays; 1 means directly inside the outer object.
  int depth_ = 0;
  Key current_ = kOther;
  std::string key_name_;
  // One bit per known key; all seven set is 0x7f.
  unsigned seen_ = 0;
  std::string error_;
};

// The line exactly as `append_spool_line` writes it, read without a JSON parser: the keys in
// their written order, strings of plain ASCII without escapes, numbers as JSON spells them.
// Anything else (escapes, other bytes, non-finite values, another order) is left to the full
// parser, so both read every line alike; this one only reads the common line faster.
class PlainLine {
 public:
  explicit PlainLine(std::string_view line) : rest_(line) {}

  bool read(ExportSpoolRow& row) {
    return lit("{\"timestamp\":") && text(row.timestamp) && lit(",\"mac_address\":") && text(row.mac_address) &&
           lit(",\"sensor_kind\":") && text(row.sensor_kind) && lit(",\"channel_key\":") && text(row.channel_key) &&
           lit(",\"elapsed_time\":") && number(row.elapsed_time) && lit(",\"value\":") && number(row.value) &&
           lit(",\"unit\":") && text(row.unit) && lit("}") && rest_.empty();
  }

 private:
  bool lit(std::string_view l) {
    // substr shortens itself at the end of the line, so a line cut off early is a mismatch and not
    // an overrun.
    if (rest_.substr(0, l.size()) != l) return false;
    rest_.remove_prefix(l.size());
    return true;
  }
  bool text(std::string& out) {
    if (rest_.empty() || rest_[0] != '"') return false;
    for (std::size_t i = 1; i < rest_.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(rest_[i]);
      if (c == '"') {
        out.assign(rest_.substr(1, i - 1));
        rest_.remove_prefix(i + 1);
        return true;
      }
      if (c < 0x20 || c >= 0x7f || c == '\\') return false;
    }
    return false;
  }
  static bool digits(std::string_view t, std::size_t& i) {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  }
  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number(double& out) {
    const std::string_view t = rest_;
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    // A leading zero ends the integer part: of 007 only the first 0 is taken, and the literal
    // expected next then fails to match.
    if (i < t.size() && t[i] == '0') {
      ++i;
    } else if (!digits(t, i)) {
      return false;
    }
    // The increment steps over the dot before `digits` moves the same index on, so "1." without a
    // digit is refused.
    if (i < t.size() && t[i] == '.' && !digits(t, ++i)) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      if (!digits(t, i)) return false;
    }
    // The grammar is checked beforehand because from_chars alone would also take "inf", "nan" or
    // "01". An out-of-range number such as 1e999 fails here.
    auto r = std::from_chars(t.data(), t.data() + i, out);
    if (r.ec != std::errc() || r.ptr != t.data() + i || !std::isfinite(out)) return false;
    rest_.remove_prefix(i);
    return true;
  }

  std::string_view rest_;
};

}  // namespace

// The key order and the lack of blanks are what PlainLine expects; another layout would still be
// read, but by the slower parser.
void append_spool_line(std::string& out, const ExportSpoolRow& row) {
  JsonStream js(out);
  js.raw("{\"timestamp\":");
  js.string(row.timestamp);
  js.raw(",\"mac_address\":");
  js.string(row.mac_address);
  js.raw(",\"sensor_kind\":");
  js.string(row.sensor_kind);
  js.raw(",\"channel_key\":");
  js.string(row.channel_key);
  js.raw(",\"elapsed_time\":");
  append_spool_number(js, row.elapsed_time);
  js.raw(",\"value\":");
  append_spool_number(js, row.value);
  js.raw(",\"unit\":");
  js.string(row.unit);
  js.raw('}');
}

Result<ExportSpoolRow> parse_spool_line(std::string_view line) {
  ExportSpoolRow row;
  if (PlainLine(line).read(row)) return row;
  // The scanner may have filled fields before giving up: with "NaN" as the value, everything up to
  // the elapsed time is already set.
  row = ExportSpoolRow{};
  SpoolSax sax(row);
  // The final `true` makes anything but whitespace after the object an error.
  bool parsed = Json::sax_parse(line.begin(), line.end(), &sax, nlohmann::detail::input_format_t::json, true);
  std::string error = sax.finish(parsed);
  if (!error.empty()) return err(std::move(error));
  return row;
}

}  // namespace quillmoor::db
