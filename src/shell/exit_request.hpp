#pragma once
// The one door into the way out. The first request (a quit signal, the desktop session's end,
// the page's "stop and quit") ends the event loop. Once the way out has begun, whichever door
// it came through, a later request changes nothing: ending the loop again would also end the
// loop in which the page stops its modules and writes what it holds.
namespace quillmoor::shell {

// Ends the event loop, unless the way out has begun already. On the window's thread.
void request_exit();
// The way out runs from here on (also when it began with the last window closed).
void mark_exit_begun();
bool exit_begun();

}  // namespace quillmoor::shell
