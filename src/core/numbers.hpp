#pragma once
#include <string>

namespace quillmoor {

// The shortest decimal text that reads back to the same double, never with an exponent
// (1e21 -> "1000000000000000000000", 0.5 -> "0.5", 7.0 -> "7"); "NaN", "inf", "-inf".
// This is how numbers appear inside error and log texts.
std::string format_number(double v);

}  // namespace quillmoor
