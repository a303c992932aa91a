#pragma once
// Typed records shared by argument decoding and result encoding. A record type declares
//   static constexpr std::string_view record_name = "BatchSensorDataRow";
//   static constexpr auto record_fields() { return std::tuple{field("expId", &T::exp_id), ...}; }
// Decoding accepts the object form (unknown keys ignored) and the array form (field values in
// declaration order); encoding writes the fields in that order, optional ones as null.
#include <string_view>
#include <tuple>
#include <type_traits>

namespace quillmoor {

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  using owner_type = T;
  using member_type = M;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>{key, member};
}

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(T::record_fields()), decltype(T::record_name)>> : std::true_type {};
template <class T>
inline constexpr bool is_record_v = is_record<T>::value;

}  // namespace quillmoor
