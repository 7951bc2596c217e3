#pragma once
// Language packs: the VS Code extension that carries a contributed tool's
// languages and grammars, in the version a project pins. A window's
// LanguagePacks finds the version in the pack's index, downloads and ports
// that package once and keeps it per version in the store
// "language-packs"; mergeLanguagePack and withLanguagePack lay it over the
// extension that declared the tool.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "asynckit/async.h"
#include "extensions/contributions.h"
#include "extensions/manifest.h"
#include "extensions/vscode_port.h"

class BlobStore;
class LoggingClient;

struct LanguagePackSource {
  QString index;  // the address of the version index
  QString url;    // a version's package address, "{version}" standing for the version

  // None unless the value is an object whose "index" and "url" are texts.
  static std::optional<LanguagePackSource> fromJson(const std::optional<JsonNode>& value);
};

class LanguagePacks : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kIndexSeconds = 6 * 3600;
  static constexpr int kIndexTimeoutMs = 15000;
  static constexpr int kPackageTimeoutMs = 120000;

  struct Options {
    // Opens the store "language-packs" when empty.
    std::function<QCoro::Task<std::shared_ptr<BlobStore>>()> openStore;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // Addresses of other schemes are never fetched; tests add "http" for their loopback server.
    QStringList schemes{QStringLiteral("https")};
  };

  explicit LanguagePacks(QObject* parent = nullptr);
  LanguagePacks(Options options, QObject* parent = nullptr);
  ~LanguagePacks() override;

  // (version, the ported pack) for the tool and the pin (none: the newest),
  // or none when the tool names no pack or nothing is found. Throws for a pin
  // no release matches, a failed download or port, and an index of the wrong
  // shape; a failing index otherwise falls back to the cache.
  QCoro::Task<std::optional<std::pair<QString, VsCodeImport>>> load(ToolContribution tool, std::optional<QString> pin);

 private:
  QCoro::Task<std::shared_ptr<BlobStore>> blobs();
  QCoro::Task<JsonNode> index(std::shared_ptr<BlobStore> store, LanguagePackSource source);
  QCoro::Task<std::optional<VsCodeImport>> read(std::shared_ptr<BlobStore> store, QString key);
  QCoro::Task<VsCodeImport> fetch(std::shared_ptr<BlobStore> store, QString key, QString address);
  QCoro::Task<QByteArray> get(QString address, int timeoutMs);

  Options options_;
  LoggingClient* client_;
  std::shared_ptr<BlobStore> store_;
  QHash<QString, asynckit::SharedCompletion<VsCodeImport>> inFlight_;
};

// The base manifest with the pack's languages and grammars in place of its
// own (languages the pack gives a grammar or the base declares; injection
// grammars and grammars without a language dropped), the pack's schemas when
// it has any, and "languagesFrom" set to the label. Throws UserError for a
// language or grammar entry that is not an object.
JsonNode mergeLanguagePack(const JsonNode& base, const JsonNode& pack, const QString& label);
// The overlay package: the merged manifest, the base's files with the pack's
// files the merged manifest references. Throws ManifestError when the merged
// manifest does not read.
ExtensionPackage withLanguagePack(const ExtensionPackage& package, const VsCodeImport& pack, const QString& label);
