#pragma once
// Installing a release on this system: the installer is streamed into a
// fresh 0700 folder, its detached signature checked against the publisher's
// key, and a small sh script prepared that waits for this process to end,
// runs the installer and starts the program again. Starting that script is
// left to the caller, as the very last thing before the process ends.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "update/release_index.h"

class LoggingClient;

// What the build fixes: the name part of this platform's installer asset and
// the publisher's public key (PEM) that signs it. Tests set their own.
struct UpdateBuild {
  static QString installerAsset();
  static QByteArray publisherKey();
  static void set(QString installerAsset, QByteArray publisherKey);
};

// The script and its positional parameters: pid, installer, program.
struct HandOver {
  QString script;
  QStringList arguments;
};

struct InstallTimes {
  // A download that receives nothing for this long fails.
  int idleMs = 15000;
};

// A name the installer may be written under: no folder part, no drive colon,
// no quote and none of the characters shells and command lines treat specially.
bool isPlainFileName(const QString& name);

// The release's signature file, a short UTF-8 text that the publisher signs:
//   velmora-update-signature 1
//   version 0.2.0
//   name Velmora-Linux-X64.run
//   size 48213504
//   sha256 <64 hex digits of the installer>
//   signature <base64 of the DER signature (openssl dgst -sha256 -sign) over every line above>
// Version, installer and size are signed together: an index that offers an old
// installer as a new version, or a longer body, does not pass.
inline constexpr const char* kSignedReleaseHeader = "velmora-update-signature 1";
inline constexpr qint64 kMaxSignatureFile = 64 * 1024;
struct SignedRelease {
  QString version;
  QString name;
  qint64 size = 0;
  QByteArray sha256;  // raw, 32 bytes
};
// The record of a signature file whose signature holds under the PEM public key
// and that names a version, a file, a size and a digest; none otherwise.
std::optional<SignedRelease> readSignedRelease(const QByteArray& file, const QByteArray& publicKeyPem);

// Downloads and checks the release's installer and writes the script; none
// when the release has no installer (its page was opened instead). The signed
// record comes first: its version must be the offered one and newer than
// `runningVersion`, and the installer's download stops at its size. Fails with
// a sentence for the user; nothing that failed the check stays on disk.
QCoro::Task<std::optional<HandOver>> prepareInstall(ReleaseInfo info, QString runningVersion, LoggingClient& client,
                                                    std::function<void(double)> onProgress,
                                                    std::function<void(const QUrl&)> openPage,
                                                    InstallTimes times = {});

// Starts the script detached, so that it outlives this process.
bool startHandOver(const HandOver& handOver);
