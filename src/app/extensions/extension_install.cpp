// Installing and uninstalling packages: every shape (folder, package file,
// link) becomes a map of package files and goes through installFromFiles.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

#include "core/blob_store.h"
#include "core/log.h"
#include "core/net_log.h"
#include "core/user_error.h"
#include "extensions/binary_files.h"
#include "extensions/extension_host.h"
#include "extensions/package_files.h"
#include "extensions/snippets.h"
#include "extensions/vscode_folders.h"
#include "extensions/vscode_port.h"
#include "l10n/gen/app_localizations.h"

namespace {

// Turns a link, an archive or a map of files into an installed package, and removes one again by
// id. installFromUrl downloads first: a manifest has its referenced files fetched one after
// another and goes straight to install, while anything else passes through installFromZip to
// installFromFiles, which reads a Velmora manifest or converts a VS Code package. These paths meet
// in install, which changes installed_ and overlays_, then writes the record, and takes the change
// back if the write fails. The longer coroutines hold a QPointer, which turns null when the host
// is destroyed during a wait.
const QString kSource = QStringLiteral("extensions");
const QString kSetup = QStringLiteral("_setup");
const QString kManifestName = QStringLiteral("velmora-extension.json");

// Qt's client also reads file: and qrc: addresses; a package never does.
void requireWebLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // An address that doesn't parse gets the same message as a wrong scheme, so callers need no
  // validity test of their own.
  if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")))
    throw UserError(AppLocalizations::current().pasteAFullLinkStartingWith());
}

QString strictUtf8(const QByteArray& bytes, const QString& path) {
  // Stateless makes a sequence cut off at the end an error instead of bytes held back for a next
  // call. decode returns a proxy and the conversion to QString does the work, so hasError has to
  // be asked after that line.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) throw UserError(QStringLiteral("%1 isn't UTF-8 text.").arg(path));
  return text;
}

// The icon path is a file name, not a reference: a blank or a "#" in it is part of the name.
QUrl resolveLiterally(const QUrl& base, const QString& path) {
  // Encoding segment by segment keeps the slashes as separators: "icons/a b#1.png" becomes
  // "icons/a%20b%231.png". Encoded whole, the slash would turn into %2F and name a single file.
  QStringList segments;
  for (const QString& segment : path.split(u'/')) segments.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
  return base.resolved(QUrl(segments.join(u'/'), QUrl::StrictMode));
}

// What install refuses before anything changes: a grammar that is no JSON.
void checkGrammars(const ExtensionPackage& package) {
  for (const GrammarContribution& grammar : package.manifest.grammars) {
    QJsonParseError error;
    // A path that isn't in the map gives an empty string, which doesn't parse, so a grammar whose
    // file is absent is refused as well.
    QJsonDocument::fromJson(package.files.value(grammar.path).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
      throw UserError(AppLocalizations::current().isntValidJsonVelmoraReadsTextmate(grammar.path));
  }
}

}  // namespace

// Limits for one answer held in memory: 16 << 20 is 16,777,216 bytes, with 30 seconds idle and 120
// seconds in all. Registry and search requests use them too; the package download sets its own.
FetchBounds ExtensionHost::answerBounds() {
  FetchBounds bounds;
  bounds.maxBytes = qint64(16) << 20;
  bounds.idleMs = 30000;
  bounds.totalMs = 120000;
  return bounds;
}

LoggingClient& ExtensionHost::http() {
  if (!http_) http_ = new LoggingClient(kSource, this);
  return *http_;
}

QCoro::Task<PackagePtr> ExtensionHost::installFromUrl(QString link,
                                                      std::function<void(qint64 received, qint64 total)> progress,
                                                      std::shared_ptr<FetchControl> control) {
  // The host can be destroyed while a download is awaited. The pointer lives in the coroutine
  // frame and is tested after the wait, before a member is used again.
  QPointer<ExtensionHost> self(this);
  const AppLocalizations& l10n = AppLocalizations::current();
  const QString trimmed = link.trimmed();
  const QUrl url(trimmed, QUrl::StrictMode);
  if (url.scheme().isEmpty()) throw UserError(l10n.pasteAFullLinkStartingWith());
  requireWebLink(url);
  // On disk while it arrives: a link may answer with an endless body.
  QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/velmora-package-XXXXXX"));
  if (!folder.isValid()) throw UserError(QStringLiteral("Couldn't make a folder for the download."));
  const QString path = folder.filePath(QStringLiteral("package"));
  FetchBounds bounds;
  bounds.maxBytes = kMaxUnpackedPackageSize;
  bounds.idleMs = kPackageIdleMs;
  bounds.totalMs = kPackageTotalMs;
  bounds.progress = std::move(progress);
  bounds.control = std::move(control);
  QCoro::Task<HttpResponse> fetching = http().download(url, path, std::move(bounds));
  const HttpResponse answer = co_await std::move(fetching);
  if (!self) throw std::runtime_error("The extension host is gone");
  if (answer.status != 200) throw UserError(l10n.theServerAnsweredFor(answer.status, trimmed));
  QFile downloaded(path);
  // The query is not part of path(), so "/x.json?v=2" still counts as a manifest. The content type
  // covers links whose path doesn't end in .json; what matches neither is read as an archive.
  const bool isManifest = url.path().endsWith(QStringLiteral(".json")) || answer.header("content-type").contains("json");
  // The download was allowed the size of a whole package, since its kind wasn't known yet. A
  // manifest is held to the smaller limit here, before readAll brings it into memory.
  if (!downloaded.open(QIODevice::ReadOnly) || (isManifest && downloaded.size() > answerBounds().maxBytes))
    throw UserError(QStringLiteral("Couldn't read the download from %1.").arg(trimmed));
  const QByteArray body = downloaded.readAll();
  downloaded.close();
  // Closed first, because Windows doesn't delete an open file. Without this call the folder would
  // stay until the coroutine ends, through the fetches below; on an earlier throw the destructor
  // removes it.
  folder.remove();
  if (!isManifest) {
    QCoro::Task<PackagePtr> installing = installFromZip(body, link);
    co_return co_await std::move(installing);
  }

  const ExtensionManifest manifest = ExtensionManifest::parse(strictUtf8(body, trimmed));
  PackageFiles files;
  for (const QString& path : manifest.referencedFiles()) {
    if (files.contains(path)) continue;
    // Other paths are resolved as URL references, so a "?" or "#" in them keeps its URL meaning. A
    // relative path lands beside the manifest: "a/b.json" against "/pkg/velmora-extension.json"
    // gives "/pkg/a/b.json".
    const QUrl address = path == manifest.icon ? resolveLiterally(url, path) : url.resolved(QUrl(path));
    // Checked again for each file, because a reference that carries its own scheme replaces the
    // manifest's address entirely instead of extending it.
    requireWebLink(address);
    QCoro::Task<HttpResponse> fetching = http().getBounded(address, answerBounds());
    const HttpResponse file = co_await std::move(fetching);
    if (!self) throw std::runtime_error("The extension host is gone");
    if (file.status != 200) throw UserError(l10n.couldntDownload(path, file.status));
    // The map holds text, so files whose path matches keepBinary are stored in an encoded form.
    // The size limit applies to the raw bytes before encoding; the rest must be UTF-8 or the
    // install stops.
    if (keepBinary().match(path).hasMatch()) {
      if (file.body.size() > kMaxBinaryFileSize) throw UserError(l10n.isTooLarge(path));
      files.insert(path, encodeBinaryFile(file.body));
    } else {
      files.insert(path, strictUtf8(file.body, path));
    }
  }
  if (!manifest.setup) {
    // Scripts served beside a manifest that names none; a missing one is no failure.
    for (const QString& name : {QStringLiteral("install.sh"), QStringLiteral("install.ps1"),
                               QStringLiteral("uninstall.sh"), QStringLiteral("uninstall.ps1")}) {
      try {
        const QUrl address = url.resolved(QUrl(name));
        requireWebLink(address);
        QCoro::Task<HttpResponse> fetching = http().getBounded(address, answerBounds());
        const HttpResponse script = co_await std::move(fetching);
        if (!self) throw std::runtime_error("The extension host is gone");
        // Many servers answer a missing file with a page and status 200.
        if (script.status != 200 || script.header("content-type").contains("html")) continue;
        files.insert(name, strictUtf8(script.body, name));
      } catch (const std::exception&) {
        // A script that can't be fetched or decoded is left out and the loop goes on to the next
        // name. When the host is gone the error must leave the loop, or the next round would call
        // http() on a destroyed object.
        if (!self) throw;
      }
    }
  }
  ExtensionPackage package{manifest, std::move(files), false, trimmed};
  QCoro::Task<PackagePtr> installing = install(std::move(package));
  co_return co_await std::move(installing);
}

QCoro::Task<PackagePtr> ExtensionHost::installFromZip(QByteArray bytes, std::optional<QString> source) {
  // Reads bytes and source before the next statement moves both away. The archive travels on
  // beside its unpacked map, since a VS Code package's code is staged from the archive itself.
  PackageFiles files = readPackageArchive(bytes, source.value_or(QStringLiteral("The package")));
  QCoro::Task<PackagePtr> installing = installFromFiles(std::move(files), std::move(source), std::nullopt, std::move(bytes));
  co_return co_await std::move(installing);
}

QCoro::Task<PackagePtr> ExtensionHost::installFromFiles(PackageFiles files, std::optional<QString> source,
                                                        std::optional<QString> folder,
                                                        std::optional<QByteArray> zip) {
  QPointer<ExtensionHost> self(this);
  std::optional<QString> manifestPath;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const QString& path = it.key();
    // The slash in the suffix matters: "pkg/velmora-extension.json" matches,
    // "my-velmora-extension.json" doesn't. Among several matches the shortest path wins, and on
    // equal length the first in map order stays.
    if (path != kManifestName && !path.endsWith(u'/' + kManifestName)) continue;
    if (!manifestPath || path.size() < manifestPath->size()) manifestPath = path;
  }
  if (!manifestPath) {
    const AppLocalizations& l10n = AppLocalizations::current();
    if (!findVsCodePackage(files)) throw UserError(l10n.thereIsNoVelmoraExtensionJson());
    const VsCodeImport port = importVsCodeExtension(files);
    const ExtensionManifest manifest = ExtensionManifest::fromJson(port.manifest);
    ExtensionPackage package{manifest, port.packageFiles(), false, std::move(source)};
    // A package install would refuse never touches the code in place.
    checkGrammars(package);
    QStringList notes = port.notes;
    std::optional<StagedCode> staged;
    if (manifest.vscode) {
      // Its code lies in a real folder for the extension host; without one
      // the package still brings its languages, grammars, themes and snippets.
      // The new code goes in last, once filled, and the old waits aside until
      // the install holds.
      std::exception_ptr failure;
      try {
        if (zip) {
          QCoro::Task<std::optional<StagedCode>> unpacking = stageVsCodeUnpack(manifest.id, *zip, port.root);
          // This can come back empty without an error; then nothing is swapped in and the notes
          // below say so. With neither an archive nor a folder, staged stays empty as well.
          staged = co_await std::move(unpacking);
        } else if (folder) {
          QCoro::Task<std::optional<StagedCode>> copying =
              stageVsCodeCopy(manifest.id, QDir::cleanPath(*folder + u'/' + port.root));
          staged = co_await std::move(copying);
        }
        if (!self) throw std::runtime_error("The extension host is gone");
        if (staged) {
          QCoro::Task<void> swapping = swapInStaged(*staged);
          co_await std::move(swapping);
        }
      } catch (const std::exception& e) {
        if (!self) throw;
        AppLog::instance().warn(kSource, QStringLiteral("Couldn't keep %1's code").arg(manifest.id), ErrorValue(e));
        // Trouble with the code doesn't fail the install. The error is only remembered here,
        // because co_await isn't allowed inside a catch handler, and the staged copy is dropped
        // after the block.
        failure = std::current_exception();
      }
      if (failure && staged) {
        QCoro::Task<void> dropping = dropStaged(*staged);
        co_await std::move(dropping);
        // An empty staged is what the rest of the method goes by: it picks the other note below
        // and skips finishStaged.
        staged.reset();
      }
      notes.append(staged ? l10n.itsCodeRunsInTheVsCodeExtensionHost()
                          : l10n.itsCodeRunsOnlyInVelmoraForDesktop());
    }
    if (!port.notAvailable.isEmpty()) notes.append(l10n.notAvailableInVelmora(port.notAvailable.join(QStringLiteral("; "))));
    // Set before install runs, because install passes importNotes_ on to boundSnippets.
    importNotes_ = notes;
    std::exception_ptr failure;
    PackagePtr installed;
    try {
      QCoro::Task<PackagePtr> installing = install(std::move(package));
      installed = co_await std::move(installing);
    } catch (...) {
      // Held back so that the staged code can be settled first. It is rethrown only after
      // finishStaged has been told whether the install held.
      failure = std::current_exception();
    }
    if (staged) {
      // A failed install leaves the code that was there.
      try {
        QCoro::Task<void> finishing = finishStaged(*staged, !failure);
        co_await std::move(finishing);
      } catch (const std::exception& e) {
        AppLog::instance().error(kSource, QStringLiteral("Couldn't settle %1's code").arg(manifest.id),
                                 ErrorValue(e));
      }
    }
    if (failure) std::rethrow_exception(failure);
    co_return installed;
  }
  importNotes_.clear();
  // The manifest's folder becomes the package root: "pkg/velmora-extension.json" gives "pkg/", so
  // "pkg/icons/a.svg" is kept as "icons/a.svg" and "notes.txt" beside "pkg" is dropped. With the
  // manifest at the top the root is empty and the other files keep their paths.
  const QString root = manifestPath->chopped(kManifestName.size());
  const ExtensionManifest manifest = ExtensionManifest::parse(files.value(*manifestPath));
  PackageFiles kept;
  for (auto it = files.cbegin(); it != files.cend(); ++it)
    if (it.key() != *manifestPath && it.key().startsWith(root)) kept.insert(it.key().mid(root.size()), it.value());
  QStringList missing;
  // Collects the absent paths, each once, so that a single message names them together.
  for (const QString& path : manifest.referencedFiles())
    if (!kept.contains(path) && !missing.contains(path)) missing.append(path);
  if (!missing.isEmpty())
    throw UserError(AppLocalizations::current().thePackageIsMissing(missing.join(QStringLiteral(", "))));
  ExtensionPackage package{manifest, std::move(kept), false, std::move(source)};
  QCoro::Task<PackagePtr> installing = install(std::move(package));
  co_return co_await std::move(installing);
}

QCoro::Task<PackagePtr> ExtensionHost::install(ExtensionPackage package) {
  QPointer<ExtensionHost> self(this);
  // Runs before the list, the overlays or the store change, so a refused package leaves the
  // installed one as it was.
  checkGrammars(package);
  // A package cannot make every start and palette pay for snippets no one reads.
  boundSnippets(package, importNotes_);
  const PackagePtr installed = std::make_shared<const ExtensionPackage>(std::move(package));
  const QString id = installed->id();
  // What a failed write puts back: the host then says what its store says.
  PackagePtr previous;
  for (const PackagePtr& p : std::as_const(installed_))
    if (p->id() == id) previous = p;
  // Null when the id has no overlay, which the rollback below tests before it puts one back.
  const PackagePtr previousOverlay = overlays_.value(id);
  installed_.removeIf([&](const PackagePtr& p) { return p->id() == id; });
  overlays_.remove(id);
  installed_.append(installed);
  snippets_.clear();
  std::exception_ptr failure;
  if (std::shared_ptr<BlobStore> store = store_) {
    // Nothing suspends between the change above and the start of this write,
    // so overlapping installs of one id reach the store in the order they
    // changed the list.
    const QString record = writeJson(installed->toJson());
    try {
      co_await store->write(id, record);
    } catch (...) {
      failure = std::current_exception();
    }
    // The write may have outlived the host, and what follows works on members, so it stops here.
    if (!self) co_return installed;
  }
  if (failure) {
    // Unless a later install of the id took its place meanwhile.
    if (installed_.contains(installed)) {
      // contains compares pointers, not ids. If version 2 replaced version 1 while the write of
      // version 1 was still pending, a failure of version 1 finds its own pointer gone and leaves
      // version 2 alone.
      installed_.removeAll(installed);
      if (previous) installed_.append(previous);
      if (previousOverlay) overlays_.insert(id, previousOverlay);
    }
    invalidate();
    std::rethrow_exception(failure);
  }
  QString line = QStringLiteral("Installed %1 %2").arg(id, installed->manifest.version);
  if (installed->source) line += QStringLiteral(" from ") + *installed->source;
  AppLog::instance().info(kSource, line);
  invalidate();
  co_return installed;
}

QCoro::Task<void> ExtensionHost::uninstall(QString id) {
  QPointer<ExtensionHost> self(this);
  AppLog::instance().info(kSource, QStringLiteral("Uninstalled ") + id);
  // Asked before the package leaves the list, since its manifest is the only thing here that tells
  // whether there is a code folder to remove.
  bool hadCode = false;
  for (const PackagePtr& p : std::as_const(installed_))
    if (p->id() == id && p->manifest.vscode) hadCode = true;
  installed_.removeIf([&](const PackagePtr& p) { return p->id() == id; });
  overlays_.remove(id);
  snippets_.clear();
  // A local copy keeps the store alive through the waits below, even if the host is destroyed
  // meanwhile.
  std::shared_ptr<BlobStore> store = store_;
  if (store) {
    co_await store->delete_(id);
    if (!self) co_return;
  }
  if (hadCode) {
    try {
      QCoro::Task<void> removing = removeVsCodeExtension(id);
      co_await std::move(removing);
    } catch (const std::exception& e) {
      // Code that can't be removed is only logged, so the setup record below is still brought up
      // to date.
      AppLog::instance().warn(kSource, QStringLiteral("Couldn't remove %1's code").arg(id), ErrorValue(e));
    }
    if (!self) co_return;
  }
  std::optional<QString> storedSetup;
  if (store && setups_.contains(id)) {
    // Other windows' processes share the record: drop this id from what is stored now.
    storedSetup = co_await store->read(kSetup);
    if (!self) co_return;
  }
  // remove stands before the store test, so the id leaves memory even when there is no store. Its
  // result is asked afresh because setups_ may have changed while the read was awaited.
  if (setups_.remove(id) && store) {
    QList<JsonNode::Member> members;
    // Ordered parsing keeps the other ids in their stored order. From {"a": {...}, "b": {...}},
    // uninstalling "a" writes back {"b": {...}} with b's value untouched.
    const std::optional<JsonNode> stored = storedSetup ? parseJsonOrdered(*storedSetup) : std::nullopt;
    if (stored && stored->isObject()) {
      for (const JsonNode::Member& member : stored->members())
        if (member.first != id) members.append(member);
    } else {
      // With no stored record, or one that isn't a JSON object, the record is rebuilt from memory,
      // where the id is already gone. Its shape is extension id, then target, then version.
      for (const auto& [extension, targets] : setups_) {
        QList<JsonNode::Member> versions;
        for (const auto& [target, version] : targets) versions.append({target, version});
        members.append({extension, JsonNode::object(versions)});
      }
    }
    const QString text = writeJson(JsonNode::object(members));
    co_await store->write(kSetup, text);
    if (!self) co_return;
  }
  invalidate();
}
