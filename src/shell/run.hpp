#pragma once

namespace quillmoor::shell {

// Assembles the application and runs the event loop; the end of the loop ends the process.
[[noreturn]] void run(int argc, char** argv);

}  // namespace quillmoor::shell
