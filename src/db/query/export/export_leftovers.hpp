#pragma once
// Start-up clean-up of the exports folder: hidden partial files and spool folders that an
// export killed halfway (a crash, a power cut) left behind.
#include <cstddef>

namespace quillmoor::db {

// Removes them from the program folder's `exports` and logs how many; answers that number.
// Run once at start, after this copy of the program owns its folder.
std::size_t sweep_export_leftovers();

}  // namespace quillmoor::db
