/*
 * Installs an extension from a link, a package file or a folder and tells the user how it went.
 * installExtensionFlow settles the source, then hands a running install task to announce, which
 * awaits it and turns its result or its exception into a toast; on success it also opens the
 * extension's page and may offer its setup. The source functions therefore report failure just by
 * throwing. The coroutines can outlast the window, so the app state and the context widget are
 * held as guarded pointers and tested again after a wait.
 */
#include "ui/extensions/install_flow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QWidget>

#include "asynckit/async.h"
#include "core/net_log.h"
#include "core/user_error.h"
#include "extensions/binary_files.h"
#include "extensions/extension_host.h"
#include "l10n/gen/app_localizations.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/prompts.h"
#include "ui/pages/setup_dialog.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"
#include "workspace/fs_io.h"

namespace {

constexpr int kFolderFileLimit = 500;
constexpr int kFirstProgressNoticeMs = 2000;
constexpr int kProgressNoticeEveryMs = 8000;

MaterialGlyph glyph(const char* name, char32_t codePoint) { return MaterialGlyph{QString::fromLatin1(name), codePoint}; }

// The files of a folder as a package keeps them: text as it is, images and fonts as data
// addresses; unreadable or oversized ones are left out.
QCoro::Task<PackageFiles> folderFiles(QString folder) {
  QCoro::Task<std::shared_ptr<IoFs>> opening = openFolder(folder);
  const std::shared_ptr<IoFs> fs = co_await std::move(opening);
  QCoro::Task<QStringList> listing = fs->allFiles(kFolderFileLimit);
  const QStringList paths = co_await std::move(listing);
  PackageFiles files;
  for (const QString& path : paths) {
    // Keys use forward slashes on every platform: media\icon.png becomes media/icon.png before it
    // is matched and stored.
    const QString key = fs->relative(path).replace(u'\\', u'/');
    // Caught per file, so one unreadable file costs only itself. A failure to open or list the
    // folder happens outside this and ends the whole install.
    try {
      if (keepBinary().match(key).hasMatch()) {
        QCoro::Task<QByteArray> reading = fs->readBytes(path);
        const QByteArray bytes = co_await std::move(reading);
        if (bytes.size() > kMaxBinaryFileSize) continue;
        files.insert(key, encodeBinaryFile(bytes));
      } else {
        QCoro::Task<QString> reading = fs->readText(path);
        files.insert(key, co_await std::move(reading));
      }
    } catch (const std::exception&) {
    }
  }
  co_return files;
}

// After the host installed it: the notice, the page, the script.
QCoro::Task<void> announce(QPointer<QWidget> context, QPointer<AppState> app, QCoro::Task<PackagePtr> installing) {
  const auto& l = AppLocalizations::current();
  try {
    // Rethrows whatever the install threw, which lands in the catch below.
    const PackagePtr package = co_await std::move(installing);
    if (!app) co_return;
    const QStringList notes = app->extensions.importNotes();
    const ExtensionManifest& m = package->manifest;
    // Any import note selects the ported wording, and only the last note is shown.
    app->toast(notes.isEmpty() ? l.installed(m.name, m.version) : l.portedFromVsCode(m.name, notes.last()));
    app->openPage(std::make_unique<ExtensionTab>(m.id));
    if (m.setup && context) {
      QCoro::Task<bool> offering = offerSetup(context, *app, package, SetupAction::install, true);
      co_await std::move(offering);
    }
  } catch (const std::exception& e) {
    if (app) app->toast(l.couldntInstall(installErrorText(errorText(e))));
  }
}

// Reads the whole package into memory, from the path when there is one, otherwise through the
// pick's own reader. With neither, the host gets an empty array. The pick is taken by value
// because the task outlives the picker's callback.
QCoro::Task<PackagePtr> installPicked(QPointer<AppState> app, PickedPath picked) {
  QByteArray bytes;
  if (picked.path) {
    QFile file(*picked.path);
    if (!file.open(QIODevice::ReadOnly)) throw UserError(file.errorString());
    bytes = file.readAll();
  } else if (picked.bytes) {
    QCoro::Task<QByteArray> reading = picked.bytes();
    bytes = co_await std::move(reading);
  }
  // Ends the chain quietly: announce catches this, finds its own pointer to the app null as well
  // and shows nothing.
  if (!app) throw std::runtime_error("The window is gone");
  QCoro::Task<PackagePtr> installing = app->extensions.installFromZip(bytes, picked.name);
  co_return co_await std::move(installing);
}

// Collects all the files first; the window may close meanwhile, hence the test before the host is
// used.
QCoro::Task<PackagePtr> installFolder(QPointer<AppState> app, QString folder) {
  QCoro::Task<PackageFiles> reading = folderFiles(folder);
  PackageFiles files = co_await std::move(reading);
  if (!app) throw std::runtime_error("The window is gone");
  QCoro::Task<PackagePtr> installing = app->extensions.installFromFiles(std::move(files), folder, folder);
  co_return co_await std::move(installing);
}

// A download that takes a while says how far it is, every few seconds, in one
// notice with a button that stops it.
std::function<void(qint64, qint64)> downloadNotices(QPointer<AppState> app, std::shared_ptr<FetchControl> control,
                                                    QString tag) {
  // Shared, because copying a std::function copies its captures: each copy must go on with the
  // same clock and deadline.
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  auto next = std::make_shared<qint64>(kFirstProgressNoticeMs);
  return [app, control, clock, next, tag](qint64 received, qint64 total) {
    // Runs only when the download reports, not on a timer. The first notice comes with the first
    // report from 2000 ms on; if that is at 2300 ms, the next is due at 10300 ms. A download done
    // within two seconds shows none.
    if (!app || clock->elapsed() < *next) return;
    *next = clock->elapsed() + kProgressNoticeEveryMs;
    // Takes 1048576 bytes as one MB, so 7864320 bytes reads 7.5.
    const auto mb = [](qint64 n) { return QString::number(double(n) / double(1 << 20), 'f', 1); };
    // A total of zero or less counts as unknown, and the text then gives only what has arrived.
    const QString text = total > 0 ? QStringLiteral("Downloading the extension: %1 of %2 MB.").arg(mb(received), mb(total))
                                   : QStringLiteral("Downloading the extension: %1 MB so far.").arg(mb(received));
    app->notify(Notice(text, std::nullopt, NoticeKind::info, NoticeAction(QStringLiteral("Cancel"), [control] {
                  control->cancel();
                })).tagged(tag));
  };
}

QCoro::Task<PackagePtr> installLink(QPointer<AppState> app, QString link) {
  auto control = std::make_shared<FetchControl>();
  // Counts up for the life of the process, so parallel downloads have tags of their own and the
  // end of one doesn't withdraw the other's notice.
  static quint64 downloads = 0;
  const QString tag = QStringLiteral("extension-download-%1").arg(++downloads);
  // Once the download has ended, however it ended, its progress and its Cancel are no longer true.
  const auto withdraw = qScopeGuard([app, tag] {
    if (app) app->withdrawNotice(tag);
  });
  // A QCoro task starts running as soon as it is called, so this is reached before anything could
  // suspend and app is still what the caller passed.
  QCoro::Task<PackagePtr> installing =
      app->extensions.installFromUrl(std::move(link), downloadNotices(app, control, tag), control);
  // Waiting here keeps the guard above alive until the install ends.
  co_return co_await std::move(installing);
}

}  // namespace

// Counts distinct ids: two listings of one extension and one of another give 2.
int extensionUpdateCount(const ExtensionHost& host) {
  QSet<QString> ids;
  for (const RegistryEntry& e : host.updates()) ids.insert(e.id);
  return int(ids.size());
}

// Drops one leading type name, so "FormatException: bad archive" becomes "bad archive". The anchor
// leaves the same words further in alone, and text without such a prefix comes back unchanged.
QString installErrorText(const QString& text) {
  static const QRegularExpression kind(QStringLiteral("^\\w*Exception: "));
  return QString(text).remove(kind);
}

// With a url nothing is asked. A link install is awaited to its announcement, but for a file or
// folder this task ends once the picker has been called, and the install goes on detached.
QCoro::Task<void> installExtensionFlow(QWidget* contextWidget, AppState& appState, std::optional<QString> url,
                                       PathPicker picker) {
  QPointer<QWidget> context(contextWidget);
  QPointer<AppState> app(&appState);
  const auto& l = AppLocalizations::current();
  if (url) {
    QCoro::Task<void> announcing = announce(context, app, installLink(app, *url));
    co_await std::move(announcing);
    co_return;
  }
  std::vector<TarnChoice<QString>> options = {
      {QStringLiteral("url"), l.fromALink(), l.aVelmoraExtensionJsonTarnextOr(), glyph("link", 0xE157)},
      {QStringLiteral("file"), l.fromAFile(), l.aTarnextPackageOrAVs(), glyph("archive", 0xE149)},
      {QStringLiteral("folder"), l.fromAFolder(), l.usefulWhileWritingYourOwn(), kit_glyph::folder()},
  };
  QCoro::Task<std::optional<QString>> choosing =
      showTarnChoice<QString>(contextWidget, l.installAnExtension(), std::move(options), appState.colors());
  const std::optional<QString> choice = co_await std::move(choosing);
  // The dialog may have been dismissed or the window closed meanwhile; either ends the flow
  // without a message.
  if (!choice || !context || !app) co_return;
  if (*choice == u"url") {
    QCoro::Task<std::optional<QString>> asking =
        promptText(context, l.installFromALink(), l.install(), QStringLiteral("https://…/velmora-extension.json"));
    const std::optional<QString> link = co_await std::move(asking);
    if (!link || link->isEmpty() || !app) co_return;
    QCoro::Task<void> announcing = announce(context, app, installLink(app, *link));
    co_await std::move(announcing);
    co_return;
  }
  // Tested only now, since a link needs no picker.
  if (!picker) co_return;
  const bool folder = *choice == u"folder";
  PathRequest request;
  request.folder = folder;
  if (folder)
    request.title = l.chooseTheExtensionFolder();
  else
    request.suffixes = {QStringLiteral("tarnext"), QStringLiteral("vsix"), QStringLiteral("zip")};
  // A cancelled dialog never answers: the sequence goes on from the answer, not from here.
  picker(context, request, [context, app, folder](const PickedPath& picked) {
    if (!app) return;
    if (picked.failure) {
      app->toast(AppLocalizations::current().couldntInstall(*picked.failure));
      return;
    }
    // Either call starts at once and takes its own copy, as picked is only borrowed for the
    // callback. The callback can't wait for the task, so it is detached, and announce reports the
    // outcome.
    QCoro::Task<PackagePtr> installing =
        folder ? installFolder(app, picked.path.value_or(QString())) : installPicked(app, picked);
    asynckit::detach(announce(context, app, std::move(installing)), QStringLiteral("installing an extension"));
  });
}
