#pragma once
// The bodies that run on the blocking pool answer a failure of their own work (anything it
// throws) with their command's text, "{failure}: {description}".
#include <exception>
#include <string_view>

#include "core/result.hpp"

namespace quillmoor::db {

template <class Body>
auto run_blocking_task(std::string_view failure, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return errf("{}: {}", failure, e.what());
  } catch (...) {
    return errf("{}: {}", failure, "unknown failure");
  }
}

}  // namespace quillmoor::db
