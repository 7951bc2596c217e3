/*
 * Prepares a release for installing and leaves a shell script that does the rest once this process
 * has ended. prepareInstall runs the checks in order: file name, signed record, version, then the
 * download against the record's size and digest. It throws at the first one that doesn't hold. The
 * key comes from a process-wide setting that UpdateBuild reads and replaces, and readSignedRelease
 * is given it as an argument. What prepareInstall returns goes to startHandOver, a separate step
 * because the script first waits for this process's pid to disappear.
 */
#include "update/installer_io.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QCoreApplication>
#include <QCryptographicHash>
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
#include "core/versions.h"
#include "l10n/l10n.h"

namespace {

// The included file is the initialiser of key, so its content has to be an expression that a
// QByteArray can be built from.
struct Configured {
  QString asset = QStringLiteral(VELMORA_UPDATE_ASSET);
  QByteArray key =
#include "publisher_key.inc"
      ;
};
// The static inside the function is built on first use, so it doesn't depend on the order in which
// other globals are built. The reference lets UpdateBuild::set change what later calls read.
Configured& configured() {
  static Configured c;
  return c;
}


// Waits for this process's pid, installs without a terminal to ask on, then
// starts the program again whatever the installer answered.
const char* const kScript =
    "#!/bin/sh\n"
    "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done\n"
    "\"$2\" </dev/null\n"
    "exec \"$3\"\n";

// OpenSSL's objects are opaque and must go back through its own free functions, so unique_ptr gets
// a deleter instead of using delete.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Checks a SHA-256 signature over the bytes with a PEM public key. A key that can't be parsed or a
// failed OpenSSL step gives false, the same answer as a wrong signature.
bool verifyBytes(const QByteArray& bytes, const QByteArray& signature, const QByteArray& publicKeyPem) {
  // The BIO reads straight from the key's buffer without copying it, so publicKeyPem has to
  // outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())),
                                                &BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  if (EVP_DigestVerifyUpdate(ctx.get(), bytes.constData(), size_t(bytes.size())) != 1) return false;
  // Only 1 means the signature matches: 0 is a mismatch and other errors can be negative, so a
  // plain truth test would let those pass.
  return EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                               size_t(signature.size())) == 1;
}

QString notSigned() {
  return QStringLiteral("The downloaded update isn't signed by Velmora's publisher, so it wasn't installed.");
}

}  // namespace

QString UpdateBuild::installerAsset() { return configured().asset; }
QByteArray UpdateBuild::publisherKey() { return configured().key; }
// Changes both values for the whole process. The getters return copies, so a value read earlier
// stays as it was.
void UpdateBuild::set(QString installerAsset, QByteArray publisherKey) {
  configured().asset = std::move(installerAsset);
  configured().key = std::move(publisherKey);
}

// "Velmora-Linux-X64.run" passes, while "../a.run" fails on its slash and "-a.run" on its first
// character, which a command could take for an option.
bool isPlainFileName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name) {
    // Values below 0x20 are control characters such as tab and line feed.
    if (c.unicode() < 0x20 || QStringLiteral("/\\:\"%!^&|<>`$;'*?").contains(c)) return false;
  }
  return !name.startsWith(u'-');
}

std::optional<SignedRelease> readSignedRelease(const QByteArray& file, const QByteArray& publicKeyPem) {
  // The signature line is the last; what it signs is every byte before it.
  const qsizetype at = file.lastIndexOf("\nsignature ");
  // The newline belongs to the comparison, so a first line that merely begins with the header,
  // such as one ending in "10" instead of "1", is refused.
  if (at < 0 || !file.startsWith(QByteArray(kSignedReleaseHeader) + '\n')) return std::nullopt;
  // One past the match keeps the newline that ends the last signed line; without it the signed
  // bytes would differ and the signature would fail.
  const QByteArray signedPart = file.left(at + 1);
  // "\nsignature " is 11 bytes long. Trimming removes the file's final newline, which the strict
  // base64 decoding below would reject.
  const QByteArray signatureLine = file.mid(at + 11).trimmed();
  const auto decoded = QByteArray::fromBase64Encoding(signatureLine, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty() || !verifyBytes(signedPart, decoded.decoded, publicKeyPem)) return std::nullopt;
  SignedRelease release;
  bool sized = false;
  const QList<QByteArray> lines = signedPart.split('\n');
  // Starts after the header line. The empty piece behind the last newline has no space and is
  // skipped, unknown keys are ignored, and a repeated key keeps its last value.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const qsizetype space = line.indexOf(' ');
    if (space <= 0) continue;
    const QByteArray key = line.left(space);
    const QByteArray value = line.mid(space + 1);
    if (key == "version") {
      release.version = QString::fromUtf8(value);
    } else if (key == "name") {
      release.name = QString::fromUtf8(value);
    } else if (key == "size") {
      // A value that isn't a whole number sets sized to false, which rejects the record after the
      // loop.
      release.size = value.toLongLong(&sized);
    } else if (key == "sha256") {
      release.sha256 = QByteArray::fromHex(value);
    }
  }
  // 64 hex digits decode to 32 bytes, so a shortened digest is refused here. The positive size
  // also matters to prepareInstall, which divides by it for the progress.
  if (release.version.isEmpty() || release.name.isEmpty() || !sized || release.size <= 0 ||
      release.sha256.size() != 32)
    return std::nullopt;
  return release;
}

// The size is compared first, so a file of the wrong length is refused without being hashed. The
// hash reads from the open file, not from a copy of it in memory.
bool matchesDigest(const QString& path, qint64 size, const QByteArray& sha256) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() != size) return false;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return false;
  return hash.result() == sha256;
}

// A coroutine: most arguments are taken by value so that they last across the waits, but the
// client is a reference and must outlive the task.
QCoro::Task<std::optional<HandOver>> prepareInstall(ReleaseInfo info, QString runningVersion, LoggingClient& client,
                                                    std::function<void(double)> onProgress,
                                                    std::function<void(const QUrl&)> openPage, InstallTimes times) {
  // Having no installer is not an error: the page is opened and the empty result tells the caller
  // there is nothing to start.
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
  const QString dir = folder.path();
  // The signed record first: it bounds the download and says what is offered.
  FetchBounds small;
  small.maxBytes = kMaxSignatureFile;
  small.idleMs = times.idleMs;
  QCoro::Task<HttpResponse> signing = client.getBounded(info.signature->url, std::move(small));
  const HttpResponse signatureFile = co_await std::move(signing);
  if (signatureFile.status != 200)
    throw UserError(AppLocalizations::current().downloadFailedWithHttp(signatureFile.status));
  const std::optional<SignedRelease> release = readSignedRelease(signatureFile.body, UpdateBuild::publisherKey());
  // The names must match too, or a valid record made for another file could vouch for this
  // installer.
  if (!release || release->name != installer.name) throw UserError(notSigned());
  if (release->version != info.version())
    throw UserError(QStringLiteral("The update's signature is for version %1, not the offered %2, so it wasn't "
                                   "installed.")
                        .arg(release->version, info.version()));
  // Zero or less refuses the running version itself as well as older ones.
  if (compareVersions(release->version, runningVersion) <= 0)
    throw UserError(QStringLiteral("The offered update %1 isn't newer than this version (%2), so it wasn't installed.")
                        .arg(release->version, runningVersion));
  FetchBounds bounds;
  bounds.maxBytes = release->size;
  bounds.idleMs = times.idleMs;
  const qint64 signedSize = release->size;
  if (onProgress)
    bounds.progress = [onProgress, signedSize](qint64 received, qint64) {
      // The fraction is of the signed size: 12053376 bytes received of 48213504 gives 0.25.
      onProgress(double(received) / double(signedSize));
    };
  QCoro::Task<HttpResponse> fetching = client.download(installer.url, target, std::move(bounds));
  const HttpResponse answer = co_await std::move(fetching);
  if (answer.status != 200) {
    // The folder isn't removed automatically, so a failed download has to be deleted here.
    QFile::remove(target);
    throw UserError(AppLocalizations::current().downloadFailedWithHttp(answer.status));
  }
  if (!matchesDigest(target, release->size, release->sha256)) {
    QFile::remove(target);
    throw UserError(notSigned());
  }
  // The script runs the installer directly as a command, so the file needs the execute bit. It is
  // set only after the digest has matched.
  QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString script = dir + QStringLiteral("/update.sh");
  QFile out(script);
  // The file is buffered, so a full disk may show only at the flush; checking the write alone
  // could miss it.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(kScript) < 0 || !out.flush())
    throw UserError(QStringLiteral("Couldn't write the update script to %1.").arg(script));
  out.close();
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The order is that of the script's parameters: $1 the pid to wait for, $2 the installer, $3 the
  // program to start again.
  HandOver handOver{script,
                    {QString::number(QCoreApplication::applicationPid()), target,
                     QCoreApplication::applicationFilePath()}};
  co_return handOver;
}

bool startHandOver(const HandOver& handOver) {
  // sh takes its first argument as the script to read, so the ones appended after it become $1, $2
  // and $3.
  QStringList arguments{handOver.script};
  arguments.append(handOver.arguments);
  return QProcess::startDetached(QStringLiteral("/bin/sh"), arguments);
}
