#pragma once
// How much freed memory the C allocator may keep: one arena for every thread, a fixed threshold
// above which blocks get mappings of their own, and a hand-back after a call that carried a
// large payload.
#include <cstddef>

namespace quillmoor {

// Blocks of at least this many bytes are mapped on their own and unmapped when freed.
inline constexpr std::size_t kOwnMappingBytes = 256 * 1024;
// A call whose argument text reaches this size is followed by a hand-back of freed pages.
inline constexpr std::size_t kLargePayloadBytes = 1024 * 1024;

// At start-up, before the first thread is started: a thread that has allocated keeps its arena.
void bound_freed_memory_retention();

// Gives the free pages of every allocator arena back to the system when `payload_bytes` is at
// least kLargePayloadBytes; does nothing otherwise.
void give_back_after_payload(std::size_t payload_bytes);

}  // namespace quillmoor
