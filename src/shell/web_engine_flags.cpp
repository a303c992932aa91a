/*
 * Prepares environment variables that the web engine picks up when it starts, keeping values that
 * are already set there.
 */
#include "shell/web_engine_flags.hpp"

#include <QByteArray>
#include <QtGlobal>

namespace quillmoor::shell {

void keep_background_page_running() {
  static constexpr const char* kSwitches[] = {
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      "--disable-features=IntensiveWakeUpThrottling",
  };
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const char* s : kSwitches) {
    // A substring match: a switch already present is not added again, so a second call leaves the
    // variable unchanged.
    if (flags.contains(s)) continue;
    if (!flags.isEmpty()) flags.append(' ');
    flags.append(s);
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

void bound_web_engine_allocator_arenas() {
  if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX")) qputenv("MALLOC_ARENA_MAX", "2");
}

}  // namespace quillmoor::shell
