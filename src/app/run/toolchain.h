#pragma once
// Contributed tools published as GitHub release assets: which release a
// project's pin asks for, and the installer that downloads, checks and
// unpacks it into a folder of its own.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "asynckit/async.h"
#include "core/insertion_ordered_map.h"
#include "core/json_writer.h"

class LoggingClient;

// What a tool contribution says of where its builds come from.
struct ToolSpec {
  QString command;
  std::optional<QString> label;
  QString github;                 // "owner/name"
  QMap<QString, QString> assets;  // platform key -> asset name
  std::optional<QString> binary;  // inside the unpacked asset
  std::optional<QString> checksums;

  QString displayLabel() const { return label.value_or(command); }
};

struct ToolRelease {
  QString tag;
  InsertionOrderedMap<QString> assets;  // name -> download address
  bool prerelease = false;

  // The tag without one leading "v".
  QString version() const;
  JsonNode toJson() const;
  static std::optional<ToolRelease> fromJson(const QJsonValue& value);
};

bool isVersionPin(const QString& text);
// Three numeric parts, or a pre-release part.
bool isExactPin(const QString& pin);
bool matchesPin(const QString& version, const QString& pin);
// The highest release the pin allows (pre-releases only when pinned); among
// equal versions the first listed.
const ToolRelease* pickRelease(const QList<ToolRelease>& releases, const std::optional<QString>& pin);
// The lower-case SHA-256 of `asset` in the output of a sum tool.
std::optional<QString> checksumFor(const QString& checksums, const QString& asset);
// The pin under `key` of a JSON text that may hold comments.
std::optional<QString> readVersionPin(const QString& text, const QString& key);
// "linux-x64" or "linux-arm64".
QString toolPlatformKey();

// Unpacks a zip, tar or gzipped tar into `folder`: entries whose names are
// absolute or hold "..", and links that point out of the folder, are skipped;
// no entry is writable by others than its owner. Returns false with `error`
// when the archive cannot be read or its files would hold more than
// `maxBytes`, the bytes written so far staying for the caller to remove.
bool unpackArchive(const QByteArray& archive, const QString& folder, QString* error, qint64 maxBytes);
// What an archive of `size` bytes may unpack to: far more than a build packs
// to, far less than what a bomb of that size writes.
qint64 unpackLimit(qint64 size);

class FolderToolInstaller {
 public:
  using Progress = std::function<void(const QString&)>;
  static constexpr qint64 kCacheSeconds = 43200;

  struct Options {
    // The folder that holds one folder per tool.
    std::function<QCoro::Task<QString>()> supportFolder;
    LoggingClient* client = nullptr;
    QUrl apiBase = QUrl(QStringLiteral("https://api.github.com"));
    QString platform = toolPlatformKey();
    // Download addresses of another scheme count as absent.
    QStringList schemes{QStringLiteral("https")};
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // Runs on a worker thread, never the event loop's.
    std::function<bool(const QByteArray&, const QString&, QString*, qint64)> unpack = unpackArchive;
  };

  explicit FolderToolInstaller(Options options);
  ~FolderToolInstaller();

  // The tool's executable for this platform, installed when needed; nothing
  // when there is no build for this platform or nothing fits and no pin was
  // asked for.
  QCoro::Task<std::optional<QString>> resolve(ToolSpec tool, Progress onProgress, std::optional<QString> pin);

 private:
  QCoro::Task<QList<ToolRelease>> releases(ToolSpec tool, QString toolFolder);
  QCoro::Task<QString> install(ToolSpec tool, ToolRelease release, QString asset, QUrl address,
                               QString versionFolder, Progress onProgress);
  QCoro::Task<QByteArray> download(QUrl address);

  Options options_;
  QHash<QString, asynckit::SharedCompletion<QString>> installing_;
};

// The installer a window owns: AppDataLocation "tools", the GitHub API.
std::unique_ptr<FolderToolInstaller> createInstaller(LoggingClient* client);
