// Editing and saving file tabs, reloading them, and the window's close check.
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "asynckit/async.h"
#include "extensions/extension_host.h"
#include "l10n/gen/app_localizations.h"
#include "lsp/lsp_manager.h"
#include "state/settings.h"
#include "agents/project_map.h"
#include "agents/readiness_check.h"
#include "agents/tasks.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

void AppState::autoSaveNow() {
  const QSet<QString> ids = std::exchange(autoSavePending_, {});
  // In tab order, so that what is written first does not depend on hashing.
  QStringList due;
  for (const auto& tab : tabs)
    if (ids.contains(tab->id())) due.append(tab->id());
  auto run = [](QPointer<AppState> self, QStringList due) -> QCoro::Task<void> {
    for (const QString& id : due) {
      if (!self) co_return;
      auto* file = dynamic_cast<FileTab*>(self->tabById(id));
      if (!file || !file->dirty()) continue;
      QCoro::Task<bool> saving = self->save(file, true);
      co_await std::move(saving);
    }
  };
  asynckit::detach(run(this, due), QStringLiteral("saving automatically"));
}

QCoro::Task<bool> AppState::save(FileTab* tab, bool quiet) {
  if (!tab) co_return false;
  // The person was told that the disk holds another change: theirs goes over it only by hand.
  if (quiet && tab->diskCollision) co_return false;
  const std::shared_ptr<WorkspaceFs> target = tab->fs ? tab->fs : fs;
  if (!target) co_return false;
  QPointer<AppState> self(this);
  // The controller goes with its tab: while it lives, so does the tab.
  QPointer<CodeController> editor(tab->controller.get());
  if (settings.formatOnSave()) {
    QCoro::Task<void> formatting = format(tab, true);
    co_await std::move(formatting);
    if (!self || !editor) co_return false;
  }
  const QString path = tab->path;
  const QString title = tab->title();
  const std::shared_ptr<WorkspaceFs> disk = diskOf(*tab);
  ++saving_[path];
  // However the save ends, the file is looked at again: a change made outside
  // while it ran is not missed.
  const auto done = [self, path, watched = disk != nullptr] {
    if (!self) return;
    if (--self->saving_[path] <= 0) self->saving_.remove(path);
    if (!watched) return;
    self->diskPending_.insert(path);
    if (self->diskTimer_) self->diskTimer_->start(0);
  };
  QString text;
  try {
    // A change on disk that the watch has not brought in yet is merged first,
    // never written over.
    if (disk && co_await disk->exists(path)) {
      const QString onDisk = co_await disk->readText(path);
      if (!self) co_return false;
      if (!editor) {
        done();
        co_return false;
      }
      if (onDisk != tab->savedText() && !takeDiskText(*tab, onDisk)) {
        done();
        co_return false;
      }
    }
    text = tab->controller->text();
    QCoro::Task<void> writing = target->writeText(path, text);
    co_await std::move(writing);
  } catch (const std::exception& error) {
    if (self) toast(AppLocalizations::current().couldntSave(title, msg(error)));
    done();
    co_return false;
  }
  if (!self) co_return true;
  // What was typed during the write stays dirty against what was written.
  if (editor) {
    tab->setSavedText(text);
    if (!quiet) tab->diskCollision = false;
  }
  done();
  if (lsp) lsp->saved(path);
  notify();
  refreshGitSoon();
  // A tool's version file decides which language pack colours the workspace.
  const QString name = path.section(u'/', -1);
  bool versionFile = false;
  for (const PackagePtr& package : extensions.active())
    for (const ToolContribution& tool : package->manifest.tools)
      if (tool.languagePack && tool.versionFile && tool.versionFile->section(u'/', -1) == name) versionFile = true;
  if (versionFile) asynckit::detach(refreshLanguagePacks(), QStringLiteral("loading the language packs of the workspace"));
  // A saved manifest may change the project's commands and its AGENTS.md section.
  static const QStringList manifests{"package.json", "pubspec.yaml", "Makefile", "Cargo.toml", "go.mod",
                                     "pyproject.toml", "zorblet.json", "deno.json", "pom.xml", "build.gradle",
                                     "build.gradle.kts", "composer.json", "Gemfile"};
  if (manifests.contains(name) && fs && target == fs && !fs->isScratch())
    asynckit::detach(readiness().manifestChanged(), QStringLiteral("checking the project after a manifest save"));
  // A map that agents were given follows the saves (debounced by the map).
  if (projectMap_ && projectMap_->data() && fs && target == fs && !fs->isScratch())
    projectMap_->changed(fs->paths().basename(fs->root()));
  co_return true;
}

QCoro::Task<void> AppState::saveAll() {
  QStringList dirty;
  for (FileTab* tab : dirtyFiles()) dirty.append(tab->id());
  QPointer<AppState> self(this);
  for (const QString& id : dirty) {
    if (!self) co_return;
    auto* file = dynamic_cast<FileTab*>(tabById(id));
    if (!file) continue;
    QCoro::Task<bool> saving = save(file);
    co_await std::move(saving);
  }
}

QCoro::Task<bool> AppState::savePath(QString path) {
  FileTab* tab = fileTabAt(path);
  if (!tab) co_return true;
  QCoro::Task<bool> saving = save(tab, true);
  co_return co_await std::move(saving);
}

QCoro::Task<void> AppState::reloadFromDisk(FileTab* tab) {
  if (!tab) co_return;
  const std::shared_ptr<WorkspaceFs> source = tab->fs ? tab->fs : fs;
  if (!source) co_return;
  QPointer<AppState> self(this);
  QPointer<CodeController> editor(tab->controller.get());
  const QString text = co_await source->readText(tab->path);
  if (!self || !editor) co_return;
  const qsizetype base = std::clamp<qsizetype>(editor->selection().base, 0, text.size());
  // Through the history: an undo brings back what the tab held.
  editor->setValue(EditingValue{text, TextSelection::caret(base), TextRange{}}, EditKind::Reload);
  tab->setSavedText(text);
  tab->diskCollision = false;
  notify();
}

QCoro::Task<void> AppState::reloadTabs(QStringList paths) {
  if (!fs) co_return;
  QPointer<AppState> self(this);
  const std::shared_ptr<WorkspaceFs> source = fs;
  for (const QString& relative : paths) {
    const QString path = absPath(relative);
    FileTab* tab = fileTabAt(path);
    if (!tab || tab->dirty()) continue;
    QPointer<CodeController> editor(tab->controller.get());
    const bool there = co_await source->exists(path);
    QString text;
    if (there) text = co_await source->readText(path);
    if (!self) co_return;
    if (!editor || tab->dirty()) continue;
    editor->setValue(EditingValue{text, TextSelection{}, TextRange{}}, EditKind::Reload);
    tab->setSavedText(text);
  }
  if (self) notify();
}

QList<FileTab*> AppState::dirtyFiles() const {
  QList<FileTab*> out;
  for (const auto& tab : tabs)
    if (auto* file = dynamic_cast<FileTab*>(tab.get()); file && file->dirty()) out.append(file);
  return out;
}

QCoro::Task<bool> AppState::readyToClose(UnsavedChoice choice) {
  QPointer<AppState> self(this);
  if (!dirtyFiles().isEmpty()) {
    if (choice == UnsavedChoice::cancel) co_return false;
    if (choice == UnsavedChoice::save) {
      QCoro::Task<void> saving = saveAll();
      co_await std::move(saving);
      // A save that failed keeps the window, and with it the text.
      if (!self || !dirtyFiles().isEmpty()) co_return false;
    }
  }
  // A board change of the last moments (an Accept just now) reaches the tasks file.
  if (tasks_) {
    QCoro::Task<void> flushing = tasks_->flush();
    co_await std::move(flushing);
    if (!self) co_return false;
  }
  saveTimer_->cancel();
  autoSavePending_.clear();
  saveSessionNow();
  if (layoutTimer_->pending()) {
    layoutTimer_->cancel();
    writeLayout();
  }
  co_return true;
}

QString AppState::readClipboard() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->text() : QString();
}

void AppState::writeClipboard(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

void AppState::openExternal(const QString& uri) { QDesktopServices::openUrl(QUrl(uri)); }
