#pragma once
// The one owner of the process's extension packages: the built-ins from the
// asset bundle and the installed ones kept in the store "extensions", which
// of them are enabled, and what the active ones contribute (languages,
// grammars, language configurations). Every window model, language service
// and view shares it; changed() fires whenever packages or what they hold
// change.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "asynckit/async.h"
#include "core/insertion_ordered_map.h"
#include "core/notify.h"
#include "extensions/json_schema_association.h"
#include "extensions/language_configuration.h"
#include "extensions/manifest.h"
#include "extensions/registry.h"
#include "extensions/snippets.h"
#include "look/colors.h"
#include "look/file_icons.h"

class BlobStore;
class Grammar;
class GrammarRegistry;
class LoggingClient;
class FetchControl;
struct FetchBounds;

using PackagePtr = std::shared_ptr<const ExtensionPackage>;
// Grammar file texts by the scope they give, in the order of the active packages.
using GrammarSources = QHash<QString, QStringList>;

class ExtensionHost : public Notifier {
  Q_OBJECT
 public:
  // The built-in packages, in their order, under the asset folder.
  static const QStringList& builtInIds();
  static constexpr const char* kAssetRoot = ":/assets/extensions";

  // `assetRoot` holds one folder per built-in id with its manifest and files;
  // an empty one has no built-ins.
  explicit ExtensionHost(QString assetRoot = QString::fromLatin1(kAssetRoot), QObject* parent = nullptr);
  ~ExtensionHost() override;

  // Reads the built-ins and everything the store holds; called once. A
  // package that cannot be read is left out with a warning. None reads the
  // built-ins alone.
  QCoro::Task<void> load(std::shared_ptr<BlobStore> store);

  // Built-ins not shadowed by an installed package, then the installed ones,
  // each replaced by its overlay when there is one.
  QList<PackagePtr> all() const;
  // all() less the disabled ids.
  QList<PackagePtr> active() const;
  QList<PackagePtr> installed() const { return installed_; }
  PackagePtr byId(const QString& id) const;
  // The installed package, else the built-in; overlays play no part.
  PackagePtr baseById(const QString& id) const;
  bool isEnabled(const QString& id) const { return !disabled_.contains(id); }
  // Other processes share the store: the stored set is read again and only
  // this change is applied to it. Fails when the write fails, after the set
  // in memory has changed.
  QCoro::Task<void> setEnabled(QString id, bool enabled);
  QStringList disabledIds() const { return disabled_.keys(); }
  // Extension id -> (target key -> version text) of the setup scripts that ran.
  const InsertionOrderedMap<InsertionOrderedMap<QString>>& setups() const { return setups_; }

  PackagePtr overlayFor(const QString& id) const { return overlays_.value(id); }
  void setOverlay(const QString& id, PackagePtr package);
  void removeOverlay(const QString& id);

  // The languages of the active packages, package by package.
  QList<LanguageContribution> languages() const;
  // An exact file name first, then the longest suffix, then the first line.
  std::optional<LanguageContribution> languageForPath(const QString& path,
                                                      const std::optional<QString>& firstLine = std::nullopt) const;
  std::shared_ptr<Grammar> grammarForLanguage(const QString& languageId) const;
  // Also the resolver of the grammars it builds for included scopes.
  std::shared_ptr<Grammar> grammarForScope(const QString& scope) const;
  // The fallback for none or a language that has no usable configuration.
  LanguageConfiguration configFor(const std::optional<QString>& languageId) const;

  // The built-in night and day schemes, then the active packages' colour
  // themes; an entry that cannot be read is left out.
  QList<TarnColors> themes() const;
  // The built-in icon themes, then the active packages' ones, each told the
  // language of a path; an invalid one is left out with a warning.
  QList<std::shared_ptr<FileIconTheme>> iconThemes(bool dark, FileIconTheme::LanguageOf languageOf) const;

  // What the active packages contribute for a language or a command, walked in
  // package order and, within a package, in manifest order.
  std::optional<ToolContribution> toolFor(const QString& command) const;
  QList<RunnerContribution> runnersFor(const std::optional<QString>& languageId) const;
  // The ones made for the language first, then the wildcard ones.
  QList<FormatterContribution> formattersFor(const std::optional<QString>& languageId) const;
  QList<LanguageServerContribution> languageServersFor(const QString& languageId) const;
  // Kept until the packages change.
  QList<JsonSchemaAssociation> jsonSchemas() const;
  QList<Snippet> snippetsFor(const std::optional<QString>& languageId) const;

  // Setup records: which version's install script ran on which target.
  // Other processes share the store: the stored records are read again and
  // only this change is applied to them. A version records the target, none
  // removes it. Fails when the write fails, after the records in memory changed.
  QCoro::Task<void> recordSetup(QString id, QString targetKey, std::optional<QString> version);
  // Target key -> version for the extension; empty when none.
  InsertionOrderedMap<QString> setupTargets(const QString& id) const;

  // Install and uninstall (extension_install.cpp). Each install fails with a
  // sentence for the user, and before anything has changed.
  QCoro::Task<PackagePtr> install(ExtensionPackage package);
  // `folder` or `zip` is where the files came from.
  QCoro::Task<PackagePtr> installFromFiles(PackageFiles files, std::optional<QString> source,
                                           std::optional<QString> folder = std::nullopt,
                                           std::optional<QByteArray> zip = std::nullopt);
  QCoro::Task<PackagePtr> installFromZip(QByteArray bytes, std::optional<QString> source);
  // A package file or a manifest with its files; http and https only. The
  // package streams to a temporary file under kMaxUnpackedPackageSize, with the
  // package time-outs; `progress` hears its bytes, `control` cancels it.
  QCoro::Task<PackagePtr> installFromUrl(QString link, std::function<void(qint64 received, qint64 total)> progress = {},
                                         std::shared_ptr<FetchControl> control = {});
  // Bounds of a package download: no byte for 30 s, or 15 minutes in all.
  static constexpr int kPackageIdleMs = 30000;
  static constexpr int kPackageTotalMs = 15 * 60 * 1000;
  // Bounds of a manifest, a listing, a README, a package's file.
  static FetchBounds answerBounds();
  QCoro::Task<void> uninstall(QString id);
  // The notes of the last installFromFiles, for the install dialog.
  const QStringList& importNotes() const { return importNotes_; }

  // The registry and Open VSX (extension_registry.cpp). Each of these ends by
  // notifying; its outcome is in the fields below.
  QCoro::Task<void> fetchRegistry(QString url);
  // Only the newest search changes the search fields; an empty query clears them.
  QCoro::Task<void> searchOpenVsx(QString query);
  // The Open VSX listings of the packages installed from Open VSX.
  QCoro::Task<void> checkOpenVsxUpdates();
  // An Open VSX extension object; none without a download, namespace or name.
  // Throws on a mistyped key.
  static std::optional<RegistryEntry> openVsxEntry(const QJsonObject& map);
  // Listed entries newer than the package of their id, the registry's first;
  // an id newer in both sources is listed twice.
  QList<RegistryEntry> updates() const;
  // Shared by every caller for one download address; a failure is fetched again.
  QCoro::Task<RegistryPreview> preview(RegistryEntry entry);

  const QList<RegistryEntry>& registry() const { return registry_; }
  const std::optional<QString>& registryError() const { return registryError_; }
  const QString& openVsxQuery() const { return openVsxQuery_; }
  bool searching() const { return searching_; }
  const QList<RegistryEntry>& openVsxResults() const { return openVsxResults_; }
  const std::optional<QString>& openVsxError() const { return openVsxError_; }
  const QList<RegistryEntry>& openVsxUpdates() const { return openVsxUpdates_; }

 private:
  void invalidate();
  struct StoreTurn;
  std::optional<QString> scopeFromFile(const ExtensionPackage& package, const GrammarContribution& grammar) const;

  QString assetRoot_;
  std::shared_ptr<BlobStore> store_;
  QList<PackagePtr> builtIns_;
  QList<PackagePtr> installed_;
  InsertionOrderedMap<bool> disabled_;
  InsertionOrderedMap<InsertionOrderedMap<QString>> setups_;
  QHash<QString, PackagePtr> overlays_;
  // Dropped and made anew on every invalidation: open editors keep the
  // grammars they hold, and the registry behind them.
  mutable std::shared_ptr<GrammarRegistry> grammars_;
  mutable std::shared_ptr<const GrammarSources> grammarSources_;
  mutable QHash<QString, LanguageConfiguration> configs_;
  // The scope named inside the file of a grammar that declares none, by package id and path.
  mutable QHash<QString, std::optional<QString>> fileScopes_;

  // The cached answer of jsonSchemas().
  mutable std::optional<QList<JsonSchemaAssociation>> schemas_;
  mutable QHash<QString, QList<Snippet>> snippets_;

  // Changes of the stored sets (enabled packages, setup records) go one at a
  // time: the end of the last one, which the next one waits for.
  std::optional<asynckit::SharedCompletion<void>> storeTurn_;

  // Colour themes: the list read for the active packages it was read for.
  // Every window look asks for it, so the files are read once per change.
  mutable QList<PackagePtr> themesFor_;
  mutable std::optional<QList<TarnColors>> themes_;

  // Install and uninstall.
  LoggingClient& http();
  QStringList importNotes_;
  LoggingClient* http_ = nullptr;

  // The registry and Open VSX listings; nothing of them is stored.
  QCoro::Task<RegistryPreview> fetchPreview(RegistryEntry entry);
  QList<RegistryEntry> registry_;
  std::optional<QString> registryError_;
  QString openVsxQuery_;
  bool searching_ = false;
  QList<RegistryEntry> openVsxResults_;
  std::optional<QString> openVsxError_;
  quint64 searchNumber_ = 0;
  QList<RegistryEntry> openVsxUpdates_;
  QHash<QString, asynckit::SharedCompletion<RegistryPreview>> previews_;
};
