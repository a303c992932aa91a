#pragma once
// A result that is already JSON text: a body that writes a large reply straight into a string
// returns this, and the dispatcher passes the text through unchanged.
#include <string>

namespace quillmoor {

struct JsonText {
  std::string text;
};

}  // namespace quillmoor
