// Process entry: hands control to the shell and nothing else.
#include "shell/run.hpp"

int main(int argc, char** argv) { quillmoor::shell::run(argc, argv); }
