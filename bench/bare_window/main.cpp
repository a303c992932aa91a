// The start-up baseline: a bare Qt WebEngine window with one web-channel object, whose page
// offers the same kind of call as the program's bridge (an id and a command in, one reply
// signal out). bench/startup_figures.mjs times it beside the program.
#include <QApplication>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

class Bridge : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void invoke(int callId, const QString&, const QString&) {
    emit reply(callId, true, QStringLiteral("null"));
  }

 signals:
  void reply(int callId, bool ok, const QString& payloadJson);
};

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>
new QWebChannel(qt.webChannelTransport, (channel) => {
  const bridge = channel.objects.bridge;
  const pending = new Map();
  let next = 1;
  bridge.reply.connect((id, ok, payload) => { pending.get(id)?.(JSON.parse(payload)); pending.delete(id); });
  window.__bareBridge = {
    invoke: (command, args) => new Promise((resolve) => {
      const id = next++;
      pending.set(id, resolve);
      bridge.invoke(id, command, JSON.stringify(args ?? null));
    }),
  };
});
</script></head><body><p>bare</p></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWebEngineView view;
  Bridge bridge;
  QWebChannel channel;
  channel.registerObject(QStringLiteral("bridge"), &bridge);
  view.page()->setWebChannel(&channel);
  view.resize(1720, 980);
  view.setHtml(QString::fromUtf8(kPage), QUrl(QStringLiteral("qrc:///bare/")));
  view.show();
  return app.exec();
}

#include "main.moc"
