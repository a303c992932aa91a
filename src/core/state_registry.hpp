#pragma once
// Process-wide managed states keyed by type; each type can be registered once.
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "core/host.hpp"
#include "core/result.hpp"

namespace quillmoor {

std::string demangled_type_name(const std::type_info& t);

class StateRegistry {
 public:
  // Fails with "state for type '{}' is already being managed" on a second registration.
  template <class T>
  Result<void> manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(state));
    if (!inserted) return errf("state for type '{}' is already being managed", demangled_type_name(typeid(T)));
    return {};
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return states_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;
};

// The application handle that command bodies and the runtime log hold: the host and the
// managed states.
struct App {
  Host& host;
  StateRegistry states;
  explicit App(Host& h) : host(h) {}
  void emit_event(std::string_view name, std::string payload_json) const {
    host.emit_event(name, std::move(payload_json));
  }
};

}  // namespace quillmoor
