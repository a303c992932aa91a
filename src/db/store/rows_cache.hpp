#pragma once
// What an experiment's sample rows determine (its channel list and their aggregates), kept
// between reads until a write changes those rows. Writers call `rows_changed` after their
// commit; a reader takes a `Ticket` before its read and may store what it read only while no
// write came in between, so a value read from an older snapshot is never kept.
#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quillmoor::db {

class ExperimentRowsCache {
 public:
  struct Ticket {
    std::int64_t exp_id = 0;
    std::uint64_t generation = 0;  // of the experiment's rows
    std::uint64_t epoch = 0;       // of the whole table
  };

  Ticket ticket(std::int64_t exp_id) const {
    std::lock_guard lock(mutex_);
    return current(exp_id);
  }

  template <class T>
  std::shared_ptr<const T> find(std::int64_t exp_id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(exp_id);
    if (it == entries_.end() || !same(it->second.ticket, current(exp_id))) return nullptr;
    auto* value = std::any_cast<std::shared_ptr<const T>>(&it->second.value);
    return value ? *value : nullptr;
  }

  template <class T>
  void store(const Ticket& t, std::shared_ptr<const T> value) {
    std::lock_guard lock(mutex_);
    if (!same(t, current(t.exp_id))) return;
    if (!entries_.count(t.exp_id)) {
      if (order_.size() >= kCapacity) {
        entries_.erase(order_.front());
        order_.erase(order_.begin());
      }
      order_.push_back(t.exp_id);
    }
    entries_[t.exp_id] = Entry{t, std::move(value)};
  }

  // After a commit that added, changed or removed rows of the experiment.
  void rows_changed(std::int64_t exp_id) {
    std::lock_guard lock(mutex_);
    ++generations_[exp_id];
  }
  // After a commit that may have changed rows of any experiment.
  void all_rows_changed() {
    std::lock_guard lock(mutex_);
    ++epoch_;
  }

 private:
  // Experiments a class switches between; each entry is a few hundred bytes per channel.
  static constexpr std::size_t kCapacity = 16;

  struct Entry {
    Ticket ticket;
    std::any value;
  };

  Ticket current(std::int64_t exp_id) const {
    auto it = generations_.find(exp_id);
    return Ticket{exp_id, it == generations_.end() ? 0 : it->second, epoch_};
  }
  static bool same(const Ticket& a, const Ticket& b) {
    return a.exp_id == b.exp_id && a.generation == b.generation && a.epoch == b.epoch;
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, std::uint64_t> generations_;
  std::uint64_t epoch_ = 0;
  std::unordered_map<std::int64_t, Entry> entries_;
  std::vector<std::int64_t> order_;  // oldest first
};

}  // namespace quillmoor::db
