#include "core/allocator.hpp"

#include <malloc.h>

namespace quillmoor {

void bound_freed_memory_retention() {
  // glibc raises its threshold to the largest mapped block freed so far, so after one call of
  // ten megabytes every later block below that size lives in the heap and stays there when
  // freed. A fixed threshold keeps large blocks in mappings that go back when freed.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
}

void give_back_after_payload(std::size_t payload_bytes) {
  // The tree of a large argument is many small blocks spread over the arena of the thread
  // that parsed it; freed, their pages stay resident until trimmed.
  if (payload_bytes >= kLargePayloadBytes) malloc_trim(0);
}

}  // namespace quillmoor
