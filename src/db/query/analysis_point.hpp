#pragma once
// One sample of a curve in chart coordinates, as the range analyses read it.

namespace quillmoor::db {

// One sample in chart coordinates, with its elapsed time.
struct AnalysisPoint {
  double x = 0, y = 0, t = 0;
};

}  // namespace quillmoor::db
