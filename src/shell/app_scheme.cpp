/*
 * Answers requests for the interface's own URLs from data built into the executable. A request
 * must pass the method and origin check, then its path is looked up in the asset table and the
 * match is decompressed whole into memory; Qt's channel script comes from Qt's resources instead.
 * Each way through ends in one reply or one failure code. embedded_file shares the lookup and
 * decompression but needs no request.
 */
#include "shell/app_scheme.hpp"

#include <brotli/decode.h>

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/embedded_assets.hpp"

namespace quillmoor::shell {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure so the page is a secure context; CORS-enabled so module scripts load from it.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_url(const QString& path) {
  QUrl url;
  url.setScheme(kAppScheme);
  url.setHost(kAppHost);
  url.setPath(path);
  return url;
}

bool is_app_origin(const QUrl& url) {
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

namespace {

const EmbeddedAsset* find_asset(const QString& path) {
  const QByteArray wanted = path.toUtf8();
  for (const auto& asset : embedded_assets())
    if (asset.path == std::string_view(wanted.constData(), wanted.size())) return &asset;
  return nullptr;
}

// `size` goes in as the room in `out` and comes back as the bytes written; a stream that decodes
// to fewer bytes than recorded also fails.
bool decompress(const EmbeddedAsset& asset, QByteArray& out) {
  out.resize(static_cast<qsizetype>(asset.original_size));
  std::size_t size = asset.original_size;
  auto result = BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<std::uint8_t*>(out.data()));
  return result == BROTLI_DECODER_RESULT_SUCCESS && size == asset.original_size;
}

void reply_with(QWebEngineUrlRequestJob* job, const QByteArray& mime, QByteArray body) {
  // The job owns the buffer, which must outlive this call because the engine reads it after
  // reply() returns.
  auto* buffer = new QBuffer(job);
  buffer->setData(std::move(body));
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime, buffer);
}

}  // namespace

QByteArray embedded_file(const QString& path) {
  QByteArray body;
  const EmbeddedAsset* asset = find_asset(path);
  // Failed decompression also gives an empty result, indistinguishable from an unknown path.
  if (!asset || !decompress(*asset, body)) return {};
  return body;
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || !is_app_origin(url)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QString path = url.path();
  if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");

  if (path == QLatin1String("/qwebchannel.js")) {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    reply_with(job, "text/javascript", file.readAll());
    return;
  }

  const EmbeddedAsset* asset = find_asset(path);
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray body;
  if (!decompress(*asset, body)) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  QByteArray mime(asset->mime.data(), static_cast<qsizetype>(asset->mime.size()));
  // For example, "text/html" becomes "text/html;charset=utf-8", while an image type stays as it
  // is.
  if (mime.startsWith("text/")) mime += ";charset=utf-8";
  reply_with(job, mime, std::move(body));
}

}  // namespace quillmoor::shell
