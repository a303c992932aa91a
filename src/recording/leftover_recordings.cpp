#include "recording/leftover_recordings.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "recording/recording_state.hpp"
#include "recording/segment_merge.hpp"
#include "runtime_log/runtime_log.hpp"

namespace quillmoor::recording {
namespace fs = std::filesystem;
namespace {

std::string shown_path(const fs::path& p) { return utf8_lossy(p.string()); }

bool taken(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// "segment_{index}_{w}x{h}.mp4" → index; 0 for any other name.
std::uint32_t segment_index(const std::string& name) {
  constexpr std::string_view prefix = "segment_";
  if (!name.starts_with(prefix) || !name.ends_with(".mp4")) return 0;
  std::uint32_t index = 0;
  const char* begin = name.data() + prefix.size();
  auto [end, ec] = std::from_chars(begin, name.data() + name.size(), index);
  if (ec != std::errc() || end == begin || *end != '_') return 0;
  return index;
}

std::vector<fs::path> segments_in(const fs::path& work) {
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(work, ec))
    if (std::uint32_t i = segment_index(e.path().filename().string()); i > 0 && e.is_regular_file(ec))
      found.emplace_back(i, e.path());
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& [i, p] : found) out.push_back(std::move(p));
  return out;
}

// The final file the recording was to become: the name kept in its work folder when it is a
// plain recording name, else a fresh one (a folder left by a version that kept no name).
fs::path target_of(const fs::path& recordings, const fs::path& work) {
  std::ifstream in(work / kTargetNameFile, std::ios::binary);
  std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (name.starts_with("录屏_") && name.ends_with(".mp4") && name.find('/') == std::string::npos &&
      name.find('\0') == std::string::npos)
    return recordings / name;
  return choose_recording_path(recordings, local_now("%Y-%m-%d_%H-%M-%S"), taken);
}

}  // namespace

LeftoverOutcome finish_leftover_recordings(const fs::path& recordings) {
  LeftoverOutcome outcome;
  std::error_code ec;
  std::vector<fs::path> partials, work_dirs;
  for (const auto& e : fs::directory_iterator(recordings, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".录屏_") && name.ends_with(".mp4.partial")) partials.push_back(e.path());
    else if (name.starts_with(".recording_work_") && e.is_directory(ec))
      work_dirs.push_back(e.path());
  }
  // A merge cut short: its segments are still in their work folder and are joined again below.
  for (const auto& p : partials)
    if (fs::remove(p, ec)) ++outcome.removed;

  for (const auto& work : work_dirs) {
    const fs::path target = target_of(recordings, work);
    const auto segments = segments_in(work);
    bool saved_now = false;
    // The file is renamed into place before its segments go: then it is whole already.
    if (!segments.empty() && !taken(target)) {
      auto saved = finish_cut_short_segments(segments, target);
      if (!saved) {
        outcome.failures.push_back(fmt::format("{}: {}", shown_path(work), saved.error()));
        continue;
      }
      saved_now = *saved;
    }
    fs::remove_all(work, ec);
    if (ec) outcome.failures.push_back(fmt::format("{}: {}", shown_path(work), ec.message()));
    if (saved_now) outcome.finished.push_back(target);
    else if (!ec)
      ++outcome.removed;
  }

  for (const auto& path : outcome.finished)
    runtime_log::append_log("INFO", "RECORDING", fmt::format("上次未完成的录屏已补存 path={}", shown_path(path)));
  if (outcome.removed > 0)
    runtime_log::append_log(
        "INFO", "RECORDING",
        fmt::format("已清理上次录屏的残留文件 count={} dir={}", outcome.removed, shown_path(recordings)));
  for (const auto& failure : outcome.failures)
    runtime_log::append_log("WARN", "RECORDING", fmt::format("上次未完成的录屏暂时无法补存，下次启动再试 {}", failure));
  return outcome;
}

}  // namespace quillmoor::recording
