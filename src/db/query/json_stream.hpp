#pragma once
// Writes JSON straight into a string, byte for byte what dump_json(to_ojson(v)) gives for the
// same value, so replies of a million points never become a JSON tree.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"

namespace quillmoor::db {

class JsonStream {
 public:
  explicit JsonStream(std::string& out);
  ~JsonStream();
  JsonStream(const JsonStream&) = delete;
  JsonStream& operator=(const JsonStream&) = delete;

  void raw(char c) { out_.push_back(c); }
  void raw(std::string_view s) { out_.append(s); }
  void string(std::string_view s);
  void number(double v);  // non-finite as null
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void null() { out_.append("null"); }
  void boolean(bool b) { out_.append(b ? "true" : "false"); }
  void key(std::string_view k) {
    string(k);
    out_.push_back(':');
  }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  // nlohmann's own writer, for the rare text that needs escaping or repair.
  std::unique_ptr<nlohmann::detail::serializer<OJson>> escaper_;
};

template <class T>
void write_value(JsonStream& js, const T& v);

namespace detail {
template <class T>
struct is_std_vector : std::false_type {};
template <class T, class A>
struct is_std_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// Records in field order, lists as arrays, absent optionals as null: the rules of to_ojson.
template <class T>
void write_value(JsonStream& js, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    js.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    js.boolean(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    js.number(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    js.integer(v);
  } else if constexpr (std::is_integral_v<T>) {
    js.unsigned_integer(v);
  } else if constexpr (detail::is_std_optional<T>::value) {
    if (v) write_value(js, *v);
    else
      js.null();
  } else if constexpr (detail::is_std_vector<T>::value) {
    js.raw('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) js.raw(',');
      first = false;
      write_value(js, e);
    }
    js.raw(']');
  } else {
    static_assert(is_record_v<T>, "no JSON form for this type");
    js.raw('{');
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          ((js.raw(first ? "" : ","), first = false, js.key(f.key), write_value(js, v.*(f.member))), ...);
        },
        T::record_fields());
    js.raw('}');
  }
}

}  // namespace quillmoor::db
