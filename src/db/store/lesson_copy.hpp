#pragma once
// A copy of the lesson being recorded, kept in a file of its own beside the database file: the
// draft, its samples and what belongs to it, copied with each batch. A backup copied over the
// database file (the same file, its content replaced) takes the lesson's rows with it; this
// copy then holds every row written so far and becomes the file the lesson goes on in.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace quillmoor::db {

// Hidden: it is the program's own, gone once the lesson is saved or discarded.
inline constexpr std::string_view kLessonCopyName = ".XNB_data-本次采集副本.db";
// The name the copy takes when the lesson goes on in it: "XNB_data-本次采集-{YYYYMMDD-HHMMSS}.db".
inline constexpr std::string_view kLessonFilePrefix = "XNB_data-本次采集-";

// On the sample writer's connection, outside a transaction: the copy in `folder` attached, made
// when there is none.
Result<void> attach_lesson_copy(Connection& writer, const std::filesystem::path& folder);
// After a batch's transaction: the copy brought up to what the file holds of every draft, in a
// transaction that writes the copy alone.
Result<void> copy_lesson(Connection& writer);

// Whether there is a copy in `folder`.
bool lesson_copy_exists(const std::filesystem::path& folder);

// The copy made a whole database and named for the user; none when there is no copy. With no
// connection open on it. Errors: "另存本次采集失败: {}".
Result<std::optional<std::filesystem::path>> take_lesson_copy(const std::filesystem::path& folder);

// Once the lesson is saved or discarded, and at the way out: the copy has served.
void remove_lesson_copy(const std::filesystem::path& folder);

// At start, on the start-up connection of the file in `folder`: a copy whose rows the file holds
// is removed; one with rows the file lacks (a backup copied over the file, and the program ended
// without its way out) is kept under its own name. Returns that name's path when kept.
std::optional<std::filesystem::path> settle_lesson_copy(Connection& conn, const std::filesystem::path& folder);

}  // namespace quillmoor::db
