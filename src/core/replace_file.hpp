#pragma once
// Files the program writes whole, beside their target and renamed over it once every byte is
// on disk: a full disk or a crash leaves the old file as it was and at most a hidden temporary
// file, which the next start sweeps. File names stay within what the file system takes.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/posix_file.hpp"
#include "core/result.hpp"

namespace quillmoor {

// The longest file name (in bytes) that Linux file systems take.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `stem` cut on a UTF-8 character boundary so that stem + suffix fits in `max_bytes`.
std::string fit_file_name(std::string_view stem, std::string_view suffix, std::size_t max_bytes = kMaxFileNameBytes);

// ".{name}.partial-{uuid}" beside `target`, the name part shortened so the whole fits.
std::filesystem::path partial_path_beside(const std::filesystem::path& target);
// ".csv-export-{uuid}": the experiment export's spool folder.
std::string new_spool_dir_name();

// Hidden partial files and spool folders left by an export that never finished (a crash, a
// kill). Removes them from `dir` and answers how many; failures are skipped.
std::size_t sweep_partial_leftovers(const std::filesystem::path& dir);

// The description of a file error: errno's own text, except that ELOOP (a symbolic link at the
// target name, which is never followed) reads as a refusal.
std::string file_error_text(int error);

// ELOOP when `path` is a symbolic link, else 0 (a missing path included).
int refuse_symlink(const std::filesystem::path& path);

enum class Replace { existing, never };

// Renames the finished file `temp` to `target` and makes the rename durable (the folder is
// synced). With Replace::never, anything already at `target` fails with EEXIST and stays.
// A symbolic link at `target` fails with ELOOP. Answers 0 or an errno value.
int rename_into_place(const std::filesystem::path& temp, const std::filesystem::path& target, Replace mode);

// One file written whole: open, write, commit. Until commit succeeds the target is untouched,
// and a file that is dropped uncommitted removes its temporary file.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Refuses a symbolic link at `target` (ELOOP) and, with Replace::never, anything there
  // (EEXIST); then creates the temporary file. 0 or an errno value.
  int open(const std::filesystem::path& target, Replace mode);
  // Answers 0 or an errno value.
  int write(std::string_view data);
  // Syncs and closes the file and renames it into place, checking `mode` once more.
  // 0 or an errno value.
  int commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  UniqueFd fd_;
  Replace mode_ = Replace::never;
};

}  // namespace quillmoor
