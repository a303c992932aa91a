#pragma once
// Chromium switches the web engine starts with.

namespace quillmoor::shell {

// A minimised or covered window must keep the page's timers at their rate: the recording's
// ingest and store writes run on them. Adds the switches to QTWEBENGINE_CHROMIUM_FLAGS
// (keeping what is already there); call before the QApplication is created.
void keep_background_page_running();

}  // namespace quillmoor::shell
