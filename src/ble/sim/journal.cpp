/*
 * Formats each call as one JSON line and appends it to a file that stays open for the journal's
 * lifetime. Formatting takes the wall time as an argument, so it depends on its inputs alone;
 * append supplies the clock.
 */
#include "ble/sim/journal.hpp"

#include <chrono>

#include <fcntl.h>
#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"

namespace quillmoor::ble::sim {

Journal::Journal(std::optional<std::filesystem::path> path) {
  if (path) fd_ = UniqueFd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
}

std::string Journal::line(const JournalEntry& e, std::int64_t wall_ms) {
  OJson o = OJson::object();
  o["t_ms"] = e.t_ms;
  o["wall_ms"] = wall_ms;
  o["op"] = e.op;
  // Unset optional fields are left out, not written as null.
  if (e.device) o["device"] = *e.device;
  if (e.characteristic) o["characteristic"] = e.characteristic->to_string();
  if (e.filter) {
    OJson f = OJson::array();
    for (const auto& u : *e.filter) f.push_back(u.to_string());
    o["filter"] = std::move(f);
  }
  if (e.with_response) o["with_response"] = *e.with_response;
  if (e.data) {
    std::string hex;
    for (auto b : *e.data) hex += fmt::format("{:02X}", b);
    o["hex"] = hex;
    const std::string_view text(reinterpret_cast<const char*>(e.data->data()), e.data->size());
    // Bytes that the UTF-8 conversion would alter get a null text; the hex form holds them
    // exactly.
    o["text"] = utf8_lossy(text) == text ? OJson(std::string(text)) : OJson(nullptr);
  }
  o["outcome"] = e.outcome;
  return dump_json(o);
}

void Journal::append(const JournalEntry& entry) {
  if (!fd_) return;
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string text = line(entry, wall) + "\n";
  // One write of the whole line, so lines of concurrent calls never interleave.
  (void)write_all(fd_.get(), text);
}

}  // namespace quillmoor::ble::sim
