#pragma once
// What the web engine's processes start with: Chromium switches and the C allocator's setting.

namespace quillmoor::shell {

// A minimised or covered window must keep the page's timers at their rate: the recording's
// ingest and store writes run on them. Adds the switches to QTWEBENGINE_CHROMIUM_FLAGS
// (keeping what is already there); call before the QApplication is created.
void keep_background_page_running();

// The page's process draws on many threads, and the C library gives each its own allocator
// arena; what one frees stays held in its arena, so the page's memory climbs for the first
// twenty minutes of a lesson by tens of megabytes. Two arenas hold it level. Sets
// MALLOC_ARENA_MAX for the web engine's processes unless it is set already; this process's
// allocator is already running and is bound at start-up instead (core/allocator.hpp). Call
// after that bound and before the web engine starts.
void bound_web_engine_allocator_arenas();

}  // namespace quillmoor::shell
