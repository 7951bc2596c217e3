#include "update/installer_io.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "core/net_errors.h"
#include "core/net_log.h"
#include "core/user_error.h"
#include "l10n/l10n.h"

namespace {

struct Configured {
  QString asset = QStringLiteral(VELMORA_UPDATE_ASSET);
  QByteArray key =
#include "publisher_key.inc"
      ;
};
Configured& configured() {
  static Configured c;
  return c;
}

constexpr qint64 kPiece = 256 * 1024;

// Waits for this process's pid, installs without a terminal to ask on, then
// starts the program again whatever the installer answered.
const char* const kScript =
    "#!/bin/sh\n"
    "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done\n"
    "\"$2\" </dev/null\n"
    "exec \"$3\"\n";

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Streams the body of `url` into `path`; progress against the content length,
// else against `size`.
QCoro::Task<void> download(LoggingClient& client, QUrl url, QString path, qint64 size,
                           std::function<void(double)> onProgress, int idleMs) {
  QNetworkRequest request(url);
  // Qt's transfer time-out counts from the last bytes that moved.
  request.setTransferTimeout(idleMs);
  QPointer<LoggingClient> owner(&client);
  QCoro::Task<QNetworkReply*> sending = client.send(request, "GET");
  QNetworkReply* sent = co_await std::move(sending);
  std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
  QPointer<QNetworkReply> watched(sent);
  sent->setReadBufferSize(4 * kPiece);
  const int status = sent->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (sent->error() != QNetworkReply::NoError && status == 0)
    throw NetworkError(sent->error(), QStringLiteral("The download was cut off"));
  if (status != 200) throw UserError(AppLocalizations::current().downloadFailedWithHttp(status));
  const QVariant length = sent->header(QNetworkRequest::ContentLengthHeader);
  const qint64 expected = length.isValid() ? length.toLongLong() : size;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw UserError(QStringLiteral("Couldn't write the update to %1.").arg(path));
  qint64 received = 0;
  ReplyWatch watch(sent);
  QByteArray piece;
  while (true) {
    if (!watched || !owner) {
      reply.release();
      throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("The download was cancelled"));
    }
    while (sent->bytesAvailable() > 0) {
      piece = sent->read(kPiece);
      if (file.write(piece) != piece.size())
        throw UserError(QStringLiteral("Couldn't write the update to %1.").arg(path));
      received += piece.size();
      if (expected > 0 && onProgress) onProgress(double(received) / double(expected));
    }
    if (sent->isFinished()) break;
    co_await nextMove(watch);
  }
  if (sent->error() == QNetworkReply::OperationCanceledError)
    throw UserError(QStringLiteral("The download stopped arriving. Check your connection and try again."));
  if (sent->error() != QNetworkReply::NoError)
    throw UserError(QStringLiteral("The download was cut off. Check your connection and try again."));
  if (!file.flush()) throw UserError(QStringLiteral("Couldn't write the update to %1.").arg(path));
  file.close();
}

}  // namespace

QString UpdateBuild::installerAsset() { return configured().asset; }
QByteArray UpdateBuild::publisherKey() { return configured().key; }
void UpdateBuild::set(QString installerAsset, QByteArray publisherKey) {
  configured().asset = std::move(installerAsset);
  configured().key = std::move(publisherKey);
}

bool isPlainFileName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name) {
    if (c.unicode() < 0x20 || QStringLiteral("/\\:\"%!^&|<>`$;'*?").contains(c)) return false;
  }
  return !name.startsWith(u'-');
}

bool verifySignature(const QString& path, const QByteArray& signature, const QByteArray& publicKeyPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())),
                                                &BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  while (!file.atEnd()) {
    const QByteArray piece = file.read(kPiece);
    if (piece.isEmpty() && file.error() != QFileDevice::NoError) return false;
    if (EVP_DigestVerifyUpdate(ctx.get(), piece.constData(), size_t(piece.size())) != 1) return false;
  }
  return EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                               size_t(signature.size())) == 1;
}

QCoro::Task<std::optional<HandOver>> prepareInstall(ReleaseInfo info, LoggingClient& client,
                                                    std::function<void(double)> onProgress,
                                                    std::function<void(const QUrl&)> openPage, InstallTimes times) {
  if (!info.installer) {
    if (openPage) openPage(info.page);
    co_return std::nullopt;
  }
  const ReleaseAsset installer = *info.installer;
  if (!isPlainFileName(installer.name))
    throw UserError(QStringLiteral("The update's file name \"%1\" isn't a plain file name, so it wasn't downloaded.")
                        .arg(installer.name));
  if (!info.signature)
    throw UserError(QStringLiteral("The update has no signature, so it wasn't downloaded."));
  QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/velmora-update-XXXXXX"));
  if (!folder.isValid()) throw UserError(QStringLiteral("Couldn't make a folder for the update."));
  // Left to the system's clean-up: the script still needs what is in it.
  folder.setAutoRemove(false);
  const QString target = folder.filePath(installer.name);
  const QString signaturePath = folder.filePath(installer.name + QStringLiteral(".sig"));
  const QString dir = folder.path();
  QCoro::Task<void> fetching = download(client, installer.url, target, installer.size, onProgress, times.idleMs);
  co_await std::move(fetching);
  QCoro::Task<void> signing = download(client, info.signature->url, signaturePath, 0, {}, times.idleMs);
  co_await std::move(signing);
  QFile signatureFile(signaturePath);
  const QByteArray signature = signatureFile.open(QIODevice::ReadOnly) ? signatureFile.readAll() : QByteArray();
  if (!verifySignature(target, signature, UpdateBuild::publisherKey())) {
    QFile::remove(target);
    throw UserError(QStringLiteral("The downloaded update isn't signed by Velmora's publisher, so it wasn't installed."));
  }
  QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString script = dir + QStringLiteral("/update.sh");
  QFile out(script);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(kScript) < 0 || !out.flush())
    throw UserError(QStringLiteral("Couldn't write the update script to %1.").arg(script));
  out.close();
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  HandOver handOver{script,
                    {QString::number(QCoreApplication::applicationPid()), target,
                     QCoreApplication::applicationFilePath()}};
  co_return handOver;
}

bool startHandOver(const HandOver& handOver) {
  QStringList arguments{handOver.script};
  arguments.append(handOver.arguments);
  return QProcess::startDetached(QStringLiteral("/bin/sh"), arguments);
}
