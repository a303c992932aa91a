#pragma once
// The interface's own origin, quillmoor://app: its files come from the executable.
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace quillmoor::shell {

inline constexpr char kAppScheme[] = "quillmoor";
inline constexpr char kAppHost[] = "app";

// Must run before the QApplication exists.
void register_app_scheme();

QUrl app_url(const QString& path);
bool is_app_origin(const QUrl& url);

// One embedded file, decompressed; empty when there is none by that path.
QByteArray embedded_file(const QString& path);

// Serves the embedded assets (decompressed on the way out) and Qt's qwebchannel.js.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace quillmoor::shell
