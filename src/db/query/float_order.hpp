#pragma once
// Orders and casts of 64-bit floats that the queries share: the IEEE total order (-0.0 before
// +0.0, NaN after +infinity) and float-to-integer conversions that saturate instead of
// overflowing.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quillmoor::db {

// A signed integer that compares like the IEEE total order of `v`.
inline std::int64_t total_order_key(double v) {
  auto i = std::bit_cast<std::int64_t>(v);
  return i ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(i >> 63) >> 1);
}
inline bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// NaN and negatives give 0; values past the range give the largest value.
inline std::uint64_t saturating_to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// NaN gives 0; values past either end give that end.
inline std::int64_t saturating_to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace quillmoor::db
