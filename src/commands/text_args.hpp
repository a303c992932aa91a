#pragma once
// Argument kinds read straight from a call's JSON text, without a value tree: the ingest
// batches' hundreds of records would otherwise cost a tree of keyed maps each. A read answers
// false for anything but the plain form of a valid argument (a missing or repeated field, an
// unknown key, a record given as an array, a wrong kind), and the call then takes the full
// decoding of args.hpp, which gives the same value or the reason it is wrong.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/args.hpp"
#include "commands/json_reader.hpp"
#include "core/record.hpp"

namespace quillmoor::commands {

template <class T, class = void>
struct TextDecode {
  static constexpr bool supported = false;
};

namespace text_detail {

template <class I>
bool integer(JsonReader& r, I& out) {
  JsonNumber n;
  if (!r.number(n) || !n.integral) return false;
  const char* end = n.text.data() + n.text.size();
  auto [ptr, ec] = std::from_chars(n.text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace text_detail

template <>
struct TextDecode<std::int64_t> {
  static constexpr bool supported = true;
  static bool read(JsonReader& r, std::int64_t& out) { return text_detail::integer(r, out); }
};

template <>
struct TextDecode<std::uint64_t> {
  static constexpr bool supported = true;
  static bool read(JsonReader& r, std::uint64_t& out) { return text_detail::integer(r, out); }
};

template <>
struct TextDecode<std::uint8_t> {
  static constexpr bool supported = true;
  static bool read(JsonReader& r, std::uint8_t& out) {
    std::uint64_t v = 0;
    if (!text_detail::integer(r, v) || v > 255) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
  }
};

template <>
struct TextDecode<double> {
  static constexpr bool supported = true;
  static bool read(JsonReader& r, double& out) {
    JsonNumber n;
    if (!r.number(n)) return false;
    const char* end = n.text.data() + n.text.size();
    auto [ptr, ec] = std::from_chars(n.text.data(), end, out);
    if (ec != std::errc() || ptr != end) return false;
    // An integer token is an integer to the full parser: "-0" is the integer 0.
    if (n.integral && out == 0) out = 0.0;
    return true;
  }
};

template <>
struct TextDecode<bool> {
  static constexpr bool supported = true;
  static bool read(JsonReader& r, bool& out) {
    if (r.literal("true")) out = true;
    else if (r.literal("false"))
      out = false;
    else
      return false;
    return true;
  }
};

template <>
struct TextDecode<std::string> {
  static constexpr bool supported = true;
  static bool read(JsonReader& r, std::string& out) { return r.string(out); }
};

template <class T>
struct TextDecode<std::optional<T>> {
  static constexpr bool supported = TextDecode<T>::supported;
  static bool read(JsonReader& r, std::optional<T>& out) {
    if (r.literal("null")) {
      out.reset();
      return true;
    }
    return TextDecode<T>::read(r, out.emplace());
  }
};

template <class T>
struct TextDecode<std::vector<T>> {
  static constexpr bool supported = TextDecode<T>::supported;
  static bool read(JsonReader& r, std::vector<T>& out) {
    if (!r.take('[')) return false;
    out.clear();
    if (r.take(']')) return true;
    do {
      if (!TextDecode<T>::read(r, out.emplace_back())) return false;
    } while (r.take(','));
    return r.take(']');
  }
};

// The object form, each field at most once; fields absent from the text keep the record's
// defaults, which is what the full decoding leaves in an absent optional field.
template <class T>
struct TextDecode<T, std::enable_if_t<is_record_v<T>>> {
 private:
  using Fields = decltype(T::record_fields());
  static constexpr std::size_t kCount = std::tuple_size_v<Fields>;
  template <std::size_t I>
  using Member = typename std::tuple_element_t<I, Fields>::member_type;
  using Reader = bool (*)(JsonReader&, T&);

  template <std::size_t... I>
  static constexpr bool all_supported(std::index_sequence<I...>) {
    return (TextDecode<Member<I>>::supported && ...);
  }
  template <std::size_t... I>
  static constexpr std::array<std::string_view, kCount> keys(std::index_sequence<I...>) {
    return {std::get<I>(T::record_fields()).key...};
  }
  template <std::size_t... I>
  static constexpr std::uint64_t required(std::index_sequence<I...>) {
    return ((is_optional<Member<I>>::value ? 0 : std::uint64_t{1} << I) | ... | 0);
  }
  // The member pointer is a constant: the field list built again for every field read cost
  // about a tenth of a batch's decoding.
  template <std::size_t I>
  static bool read_field(JsonReader& r, T& out) {
    static constexpr auto kMember = std::get<I>(T::record_fields()).member;
    return TextDecode<Member<I>>::read(r, out.*kMember);
  }
  template <std::size_t... I>
  static constexpr std::array<Reader, kCount> readers(std::index_sequence<I...>) {
    return {&read_field<I>...};
  }

  static constexpr auto kIndices = std::make_index_sequence<kCount>{};
  static constexpr auto kKeys = keys(kIndices);
  // What JsonReader::key_is may be asked for.
  static constexpr bool plain_keys() {
    for (std::string_view k : kKeys)
      for (char c : k)
        if (c < 0x20 || c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  }
  static_assert(plain_keys(), "a record's field names are plain ASCII");
  static constexpr std::uint64_t kRequired = required(kIndices);

  // Senders write the fields in declaration order, so the one after the last is tried first.
  static std::size_t find(std::string_view key, std::size_t next) {
    for (std::size_t k = 0; k < kCount; ++k) {
      const std::size_t i = (next + k) % kCount;
      if (kKeys[i] == key) return i;
    }
    return kCount;
  }

 public:
  static constexpr bool supported = kCount <= 64 && all_supported(kIndices);

  static bool read(JsonReader& r, T& out) {
    static constexpr auto kReaders = readers(kIndices);
    if (!r.take('{')) return false;
    std::uint64_t seen = 0;
    if (!r.take('}')) {
      std::size_t next = 0;
      do {
        std::size_t i = next < kCount && r.key_is(kKeys[next]) ? next : kCount;
        if (i == kCount) {
          std::string_view key;
          if (!r.key(key)) return false;
          i = find(key, next);
        }
        if (i == kCount || (seen >> i & 1)) return false;
        seen |= std::uint64_t{1} << i;
        if (!kReaders[i](r, out)) return false;
        next = i + 1;
      } while (r.take(','));
      if (!r.take('}')) return false;
    }
    return (seen & kRequired) == kRequired;
  }
};

}  // namespace quillmoor::commands
