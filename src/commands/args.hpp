/*
 * Turns a parsed JSON value into a typed C++ value, with the Decode specialization for the wanted
 * type chosen at compile time. Vectors, optionals and records hand their elements or members to
 * the Decode of the inner type, so nested input is walked recursively and the first failure ends
 * the whole decode. The dispatcher comes here for an argument that is present; it settles an
 * absent one itself through is_optional. Nothing is shared between calls, and a partly filled
 * result is dropped on failure.
 */
#pragma once
// Argument kinds of the command interface and their decoding from JSON. A failure yields the
// JSON reader's reason ("invalid type: ..., expected ...", "invalid value: ...",
// "missing field `...`", "invalid length ..."), which the dispatcher wraps.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace quillmoor::commands {

using Bytes = std::vector<std::uint8_t>;

// Left undefined so that an argument kind without a specialization fails to compile. The second
// parameter is there for the enable_if condition of the record specialization.
template <class T, class = void>
struct Decode;

// For a value of the wrong JSON kind; an integer that is merely out of range gets an "invalid
// value" reason from the specializations instead.
inline Error invalid_type(const Json& j, std::string_view expected) {
  return errf("invalid type: {}, expected {}", describe_json_value(j), expected);
}

template <>
struct Decode<std::int64_t> {
  static Result<std::int64_t> from(const Json& j) {
    // Unsigned must be tested first, because is_number_integer is true for unsigned values too.
    // Without the range check 9223372036854775808, one above the largest i64, would come out
    // negative. A float such as 3.0 matches neither test and is an invalid type.
    if (j.is_number_unsigned()) {
      auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return errf("invalid value: integer `{}`, expected i64", u);
      return static_cast<std::int64_t>(u);
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    return invalid_type(j, "i64");
  }
};

template <>
struct Decode<std::uint64_t> {
  static Result<std::uint64_t> from(const Json& j) {
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    // "-0" reads as a signed integer, but it is the integer 0.
    if (j.is_number_integer() && j.get<std::int64_t>() == 0) return std::uint64_t{0};
    // The parser stores non-negative integers as unsigned, so a nonzero value arriving here from
    // JSON text is negative: -1 is an invalid value, while 1.5 falls through to invalid type.
    if (j.is_number_integer()) return errf("invalid value: integer `{}`, expected u64", j.get<std::int64_t>());
    return invalid_type(j, "u64");
  }
};

template <>
struct Decode<std::uint8_t> {
  static Result<std::uint8_t> from(const Json& j) {
    if (j.is_number_unsigned()) {
      auto u = j.get<std::uint64_t>();
      // Compared at 64 bits before narrowing, since the cast alone would turn 256 into 0.
      if (u > 255) return errf("invalid value: integer `{}`, expected u8", u);
      return static_cast<std::uint8_t>(u);
    }
    // Accepts "-0" as 0, as the u64 decoder does.
    if (j.is_number_integer() && j.get<std::int64_t>() == 0) return std::uint8_t{0};
    if (j.is_number_integer()) return errf("invalid value: integer `{}`, expected u8", j.get<std::int64_t>());
    return invalid_type(j, "u8");
  }
};

template <>
struct Decode<double> {
  static Result<double> from(const Json& j) {
    // Integers are accepted as well, so 3 becomes 3.0; beyond 2^53 in magnitude an integer may be
    // rounded to the nearest double.
    if (j.is_number()) return j.get<double>();
    return invalid_type(j, "f64");
  }
};

template <>
struct Decode<bool> {
  static Result<bool> from(const Json& j) {
    if (j.is_boolean()) return j.get<bool>();
    return invalid_type(j, "a boolean");
  }
};

template <>
struct Decode<std::string> {
  static Result<std::string> from(const Json& j) {
    if (j.is_string()) return j.get<std::string>();
    return invalid_type(j, "a string");
  }
};

template <class T>
struct Decode<std::vector<T>> {
  // Keeps the order of the elements, and an empty array gives an empty vector. The first bad
  // element fails the whole vector with its own reason, which doesn't tell its position: decoding
  // [1, 300] as Bytes reports integer `300`, expected u8.
  static Result<std::vector<T>> from(const Json& j) {
    if (!j.is_array()) return invalid_type(j, "a sequence");
    std::vector<T> out;
    out.reserve(j.size());
    for (const auto& e : j) {
      auto r = Decode<T>::from(e);
      if (!r) return std::move(r).take_error();
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

template <class T>
struct Decode<std::optional<T>> {
  static Result<std::optional<T>> from(const Json& j) {
    // Null and an absent key both end up as an empty optional, but by different routes: null is
    // handled here, absence by the callers before any decoding. Any other value must satisfy the
    // inner kind, whose reason is passed on unchanged.
    if (j.is_null()) return std::optional<T>{};
    auto r = Decode<T>::from(j);
    if (!r) return std::move(r).take_error();
    return std::optional<T>(std::move(r).value());
  }
};

// Tells at compile time whether a key may be absent. Used by decode_keyed for record members and
// by the dispatcher for whole arguments.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct Decode<T, std::enable_if_t<is_record_v<T>>> {
  // Reads a record either from an object by key or from an array by position. The error string
  // doubles as the failure flag, so a reason must never be empty.
  static Result<T> from(const Json& j) {
    constexpr auto fields = T::record_fields();
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    T out{};
    std::string error;
    if (j.is_object()) {
      // The && fold visits fields in the order of record_fields and stops at the first failure, so
      // that reason isn't overwritten by a later field. The lookup goes from fields to keys, so
      // keys that match no field are ignored.
      std::apply([&](const auto&... f) { (decode_keyed(j, f, out, error) && ...); }, fields);
    } else if (j.is_array()) {
      // The positional form needs one element for every field, optional ones included: two
      // elements for a three-field record fail, and an optional is left empty by writing null in
      // its place.
      if (j.size() != n)
        return errf("invalid length {}, expected struct {} with {} elements", j.size(), T::record_name, n);
      std::size_t i = 0;
      // The && fold runs strictly left to right, which keeps i in step with the field order.
      std::apply([&](const auto&... f) { (decode_value(j[i++], f, out, error) && ...); }, fields);
    } else {
      return invalid_type(j, fmt::format("struct {}", T::record_name));
    }
    if (!error.empty()) return err(std::move(error));
    return out;
  }

 private:
  // Shared by the keyed and positional forms. The member is assigned after its decode succeeded,
  // through the member pointer held in the field descriptor.
  template <class F>
  static bool decode_value(const Json& v, const F& f, T& out, std::string& error) {
    auto r = Decode<typename F::member_type>::from(v);
    if (!r) {
      error = std::move(r).error();
      return false;
    }
    out.*(f.member) = std::move(r).value();
    return true;
  }
  template <class F>
  static bool decode_keyed(const Json& obj, const F& f, T& out, std::string& error) {
    auto it = obj.find(f.key);
    if (it == obj.end()) {
      // An absent optional leaves the member as T{} made it, whereas an explicit null goes through
      // Decode and assigns an empty optional.
      if constexpr (is_optional<typename F::member_type>::value) {
        return true;
      } else {
        error = fmt::format("missing field `{}`", f.key);
        return false;
      }
    }
    return decode_value(*it, f, out, error);
  }
};

}  // namespace quillmoor::commands
