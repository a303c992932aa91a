#pragma once
// Timing one round of a benchmark's side and taking the median of three, for the figures that
// alternate a store path with its bare baseline.
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>

namespace quillmoor::bench {

inline double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median3(std::array<double, 3> v) {
  std::sort(v.begin(), v.end());
  return v[1];
}

}  // namespace quillmoor::bench
