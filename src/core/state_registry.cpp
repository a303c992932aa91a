/*
 * Turns a type's mangled name into readable text, falling back to the raw name when demangling
 * fails.
 */
#include "core/state_registry.hpp"

#include <cxxabi.h>
#include <cstdlib>

namespace quillmoor {

std::string demangled_type_name(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : t.name();
  // The demangler allocates with malloc, and free accepts the null of a failed call.
  std::free(name);
  return out;
}

}  // namespace quillmoor
