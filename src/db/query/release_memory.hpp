#pragma once
// Hands the memory the allocator keeps after large frees back to the system, so the text of a
// large reply does not come on top of the rows and lists it was built from.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillmoor::db {

inline void release_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace quillmoor::db
