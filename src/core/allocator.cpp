#include "core/allocator.hpp"

#include <malloc.h>

#include <cstdlib>

namespace quillmoor {

void bound_freed_memory_retention() {
  // glibc raises its threshold to the largest mapped block freed so far, so after one call of
  // ten megabytes every later block below that size lives in the heap and stays there when
  // freed. A fixed threshold keeps large blocks in mappings that go back when freed.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
  // Every thread that parses a call would otherwise get an arena of its own, and the C library
  // hands back the free top of none but the main one: each worker kept the peak of the largest
  // argument it had parsed, tens of megabytes after a few thousand bad calls. One arena gives it
  // all back at the next trim. A bound set from outside is kept.
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 1);
}

void give_back_after_payload(std::size_t payload_bytes) {
  // The tree of a large argument is many small blocks spread over the arena of the thread
  // that parsed it; freed, their pages stay resident until trimmed.
  if (payload_bytes >= kLargePayloadBytes) malloc_trim(0);
}

}  // namespace quillmoor
