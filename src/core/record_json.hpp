#pragma once
// Result values to JSON: records in field order with absent optionals as null, lists as
// arrays, maps as objects; non-finite floats are written as null by the writer.
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"

namespace quillmoor {

template <class T>
OJson to_ojson(const T& v);

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct is_opt : std::false_type {};
template <class T>
struct is_opt<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
OJson to_ojson(const T& v) {
  if constexpr (std::is_same_v<T, OJson>) {
    return v;
  } else if constexpr (std::is_same_v<T, Json>) {
    return OJson::parse(v.dump());  // rare: keeps the sorted key order as written
  } else if constexpr (detail::is_opt<T>::value) {
    return v ? to_ojson(*v) : OJson(nullptr);
  } else if constexpr (is_record_v<T>) {
    OJson out = OJson::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = to_ojson(v.*(f.member))), ...); },
               T::record_fields());
    return out;
  } else if constexpr (detail::is_vector<T>::value) {
    OJson out = OJson::array();
    for (const auto& e : v) out.push_back(to_ojson(e));
    return out;
  } else if constexpr (detail::is_map<T>::value) {
    OJson out = OJson::object();
    for (const auto& [k, e] : v) out[k] = to_ojson(e);
    return out;
  } else {
    return OJson(v);
  }
}

}  // namespace quillmoor
