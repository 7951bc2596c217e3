// The tab operations of the window model.
#include <QDir>
#include <QPointer>

#include "asynckit/async.h"
#include "editor/line_position.h"
#include "lsp/lsp_manager.h"
#include "state/settings.h"
#include "agents/engine.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

// Tabs are owned by the tabs vector, the current one is named by activeId, and layout holds their
// ids in pane groups. A new tab goes into the vector before show runs, because show reports the
// active file, which is found by looking activeId up in tabs. Closing works the other way: the tab
// leaves the vector and the layout, then a neighbour is shown. Lookups by id rest on tabIndex_, a
// cache rebuilt on a miss, so code that changes tabs need not update it.
int AppState::indexOf(const QString& id) const {
  // Tab strips ask for every tab on each change: a scan per question made them quadratic.
  const auto known = [&]() -> int {
    const auto it = tabIndex_.constFind(id);
    // After a close or a replacement the cached place can be stale, so it counts only if it is in
    // range and the tab there still has this id.
    if (it == tabIndex_.cend() || *it >= int(tabs.size()) || tabs[*it]->id() != id) return -1;
    return *it;
  };
  if (const int i = known(); i >= 0) return i;
  // An id with no tab ends up here too, so asking for a missing tab costs a full rebuild each
  // time.
  tabIndex_.clear();
  // A repeated id keeps its first place, as a scan would find it.
  for (int i = int(tabs.size()) - 1; i >= 0; --i) tabIndex_.insert(tabs[i]->id(), i);
  return known();
}

int AppState::active() const { return activeId ? indexOf(*activeId) : -1; }

EditorTab* AppState::activeTab() const {
  const int i = active();
  return i < 0 ? nullptr : tabs[i].get();
}

FileTab* AppState::activeFile() const { return dynamic_cast<FileTab*>(activeTab()); }

EditorTab* AppState::tabById(const QString& id) const {
  const int i = indexOf(id);
  return i < 0 ? nullptr : tabs[i].get();
}

QHash<QString, int> AppState::fileTitleCounts() const {
  QHash<QString, int> out;
  for (const auto& other : tabs)
    if (dynamic_cast<const FileTab*>(other.get())) ++out[other->title()];
  return out;
}

// Takes the counts from fileTitleCounts, so labelling a whole strip needs one pass over the tabs.
// With two files titled main.cpp, the one at /a/src/main.cpp becomes "main.cpp — src".
QString AppState::tabLabel(const EditorTab& tab, const QHash<QString, int>& fileTitles) const {
  const auto* file = dynamic_cast<const FileTab*>(&tab);
  const QString title = tab.title();
  if (!file || fileTitles.value(title) < 2) return title;
  QString folder = QDir::fromNativeSeparators(file->path);
  folder.replace(u'\\', u'/');
  // Without a slash lastIndexOf gives -1, which is raised to 0: the folder becomes empty and the
  // plain title is used.
  folder.truncate(qMax<qsizetype>(folder.lastIndexOf(u'/'), 0));
  const QString parent = folder.mid(folder.lastIndexOf(u'/') + 1);
  return parent.isEmpty() ? title : title + QStringLiteral(" \u2014 ") + parent;
}

// Gives the same label without prepared counts, by scanning until another file tab with the same
// title turns up.
QString AppState::tabLabel(const EditorTab& tab) const {
  const auto* file = dynamic_cast<const FileTab*>(&tab);
  const QString title = tab.title();
  if (!file) return title;
  for (const auto& other : tabs) {
    const auto* f = dynamic_cast<const FileTab*>(other.get());
    if (!f || f == file || f->title() != title) continue;
    QString folder = QDir::fromNativeSeparators(file->path);
    folder.replace(u'\\', u'/');
    folder.truncate(qMax<qsizetype>(folder.lastIndexOf(u'/'), 0));
    const QString parent = folder.mid(folder.lastIndexOf(u'/') + 1);
    return parent.isEmpty() ? title : title + QStringLiteral(" \u2014 ") + parent;
  }
  return title;
}

// Does not call notify, so callers must do that themselves. A tab already in a group stays there;
// only an unplaced one goes to the editor target.
void AppState::show(EditorTab& tab, bool focus) {
  const QString id = tab.id();
  auto group = layout.groupOf(id);
  if (!group) {
    group = layout.editorTarget();
    layout.add(group, id);
  }
  group->active = id;
  if (focus) layout.focus(group);
  // Must be set before tellVsCodeEditor, which reads the active file through it.
  activeId = id;
  if (dynamic_cast<FileTab*>(&tab)) rememberTabs();
  tellVsCodeEditor();
  if (focus)
    if (auto window = layout.windowOf(group)) postFocusRequest(window->id);
  saveLayout();
}

void AppState::activate(int index) {
  if (index < 0 || index >= int(tabs.size())) return;
  show(*tabs[index]);
  notify();
}

// If a tab with the same id is open, that one is shown and the tab passed in is discarded.
void AppState::openPage(std::unique_ptr<EditorTab> tab) {
  const QString id = tab->id();
  if (EditorTab* open = tabById(id)) {
    show(*open);
    notify();
    return;
  }
  // Moving the unique_ptr leaves the tab itself in place, so this pointer stays good after the
  // move.
  EditorTab* shown = tab.get();
  int replaced = -1;
  // An extension page takes over the slot of an open extension page instead of adding another tab.
  if (dynamic_cast<ExtensionTab*>(tab.get())) {
    for (int i = 0; i < int(tabs.size()); ++i)
      if (dynamic_cast<ExtensionTab*>(tabs[i].get())) replaced = i;
  }
  if (replaced >= 0) {
    const QString oldId = tabs[replaced]->id();
    tabs[replaced] = std::move(tab);
    // Without the rename, show would find no group for the new id and add it elsewhere, while the
    // old id stayed in its group.
    layout.renameItem(oldId, id);
    if (activeId == oldId) activeId.reset();
  } else {
    tabs.push_back(std::move(tab));
  }
  show(*shown);
  notify();
}

void AppState::openSettings() { openPage(std::make_unique<SettingsTab>()); }

// Does not check whether the path is already open; openFile does so with fileTabAt first.
FileTab& AppState::addFileTab(const QString& path, const QString& text) {
  auto controller = std::make_unique<CodeController>(text, colors().syntax(), int(settings.tabSize()));
  auto tab = std::make_unique<FileTab>(path, std::move(controller));
  FileTab& file = *tab;
  file.fs = fs;
  applyLanguage(file);
  // The handler keeps a reference to the tab, which lives on the heap and does not move when the
  // vector grows.
  connect(file.controller.get(), &CodeController::changed, this, [this, &file] { onEdit(file); });
  tabs.push_back(std::move(tab));
  show(file);
  openInLanguageServers(file);
  showDiagnostics(file);
  notify();
  return file;
}

// Paths are compared exactly, so another spelling of the same file does not match.
FileTab* AppState::fileTabAt(const QString& path) const {
  for (const auto& tab : tabs)
    if (auto* file = dynamic_cast<FileTab*>(tab.get()); file && file->path == path) return file;
  return nullptr;
}

void AppState::openInLanguageServers(FileTab& tab) {
  if (!lsp) return;
  const std::optional<QString> languageId =
      tab.language ? std::optional<QString>(tab.language->id) : std::nullopt;
  // The getter may outlive the tab: it then has nothing to give.
  lsp->opened(tab.path, languageId,
              [c = QPointer<CodeController>(tab.controller.get())] { return c ? c->text() : QString(); });
}

QCoro::Task<void> AppState::openFile(QString path, std::optional<int> line, std::optional<int> column,
                                     bool quiet) {
  FileTab* tab = fileTabAt(path);
  if (tab) {
    show(*tab);
  } else {
    if (!fs) co_return;
    // This copy keeps the file system alive through the read, even if the window switches to
    // another one meanwhile.
    const std::shared_ptr<WorkspaceFs> from = fs;
    QPointer<AppState> self(this);
    QString text;
    try {
      text = co_await from->readText(path);
    } catch (const std::exception& error) {
      if (self && !quiet) toast(msg(error));
      co_return;
    }
    // The window can be destroyed during the read, so no member may be touched before this check.
    if (!self) co_return;
    // Another open of the same file may have finished while this one read.
    tab = fileTabAt(path);
    if (tab)
      show(*tab);
    else
      tab = &addFileTab(path, text);
  }
  if (line) {
    CodeController& editor = *tab->controller;
    // A missing column counts as 1, and equal ends make a caret, not a range.
    const qsizetype at = offsetOfLine(editor.text(), *line, column.value_or(1));
    editor.setSelection(TextSelection{at, at});
    postReveal(path, *line);
  }
  notify();
}

// False means there is nothing to wait for: the id is no file id, or its tab is open, and then is
// not called. True means then runs later, but only if the tab exists once the open ends; a failed
// read drops it.
bool AppState::openFirst(const QString& id, std::function<void()> then) {
  const QString prefix = QStringLiteral("file:");
  if (!id.startsWith(prefix) || tabById(id)) return false;
  // Everything is passed as a parameter because captures would die with the lambda object while
  // the coroutine is still suspended.
  auto open = [](QPointer<AppState> self, QString id, QString path,
                 std::function<void()> then) -> QCoro::Task<void> {
    QCoro::Task<void> opening = self->openFile(path);
    co_await std::move(opening);
    if (self && self->tabById(id)) then();
  };
  asynckit::detach(open(this, id, id.mid(prefix.size()), std::move(then)),
                   QStringLiteral("opening a file to place it"));
  return true;
}

void AppState::onEdit(FileTab& tab) {
  // Only a text change can flip the marker, and only this tab's own flip
  // matters: a keystroke costs no scan of the other tabs.
  const quint64 revision = tab.controller->revision();
  if (revision == tab.lastRevision_) return;
  tab.lastRevision_ = revision;
  const bool dirty = tab.dirty();
  reportTyping(tab, dirty);
  if (lsp) lsp->changed(tab.path);
  // Every tab edited within the wait is saved when it ends, not only the last.
  if (dirty && settings.autoSave()) {
    autoSavePending_.insert(tab.id());
    saveTimer_->start(kAutoSaveDelayMs);
  }
  // Listeners are told only when the unsaved marker flips, not on each keystroke.
  if (dirty == tab.lastDirty_) return;
  tab.lastDirty_ = dirty;
  notify();
}

void AppState::reportTyping(FileTab& tab, bool dirty) {
  // Agents steer clear of the lines the person types on; only while some
  // session works is the text kept to find them.
  if (!agents_ || agents_->sessions().isEmpty() || !fs) {
    tab.typedText_.reset();
    return;
  }
  const QString& now = tab.controller->text();
  const QString before = tab.typedText_.value_or(tab.savedText());
  // Stored before the early return, so an agent's own change becomes the baseline and is not later
  // taken for the person's typing.
  tab.typedText_ = now;
  if (!dirty || agentWriting_ || tab.controller->revision() == tab.agentRevision_) return;
  const qsizetype shorter = std::min(before.size(), now.size());
  qsizetype at = 0;
  while (at < shorter && before[at] == now[at]) ++at;
  const int line = int(QStringView(now).left(at).count(u'\n')) + 1;
  agents_->personTyping(agents_->rel(tab.path), line);
}

// Returns false only for a file with unsaved changes when force is not set; an index out of range
// counts as closed.
bool AppState::closeTab(int index, bool force) {
  if (index < 0 || index >= int(tabs.size())) return true;
  auto* file = dynamic_cast<FileTab*>(tabs[index].get());
  if (file && file->dirty() && !force) return false;
  // Held here until the id and path have been read, since file still points into it.
  std::unique_ptr<EditorTab> closed = std::move(tabs[index]);
  tabs.erase(tabs.begin() + index);
  const QString id = closed->id();
  if (file && lsp) lsp->closed(file->path);
  const auto noted = layout.groupOf(id);
  // The group is looked up again by id after the removal, as it may be gone by then.
  const QString notedId = noted ? noted->id : QString();
  layout.remove(id);
  closed.reset();  // the editor goes with its tab
  if (activeId == id) {
    activeId.reset();
    const auto stillThere = noted ? layout.group(notedId) : nullptr;
    const auto from = stillThere ? stillThere : layout.editorTarget();
    // The group's active item may be something other than a tab; the last tab in the vector then
    // steps in.
    EditorTab* next = from && from->active ? tabById(*from->active) : nullptr;
    if (!next && !tabs.empty()) next = tabs.back().get();
    if (next) show(*next, stillThere != nullptr);
  }
  layoutChanged();
  return true;
}

void AppState::nextTab(int delta) {
  const auto group = layout.focusedGroup();
  if (!group || group->items.isEmpty()) return;
  const QString current = group->active ? *group->active : group->items.first();
  const int n = int(group->items.size());
  const int at = int(group->items.indexOf(current));
  // The second remainder makes negative steps wrap: with 3 items, at 0 and delta -1, -1 % 3 is -1,
  // plus 3 is 2.
  const int next = (((at + delta) % n) + n) % n;
  const QString item = group->items[next];
  selectItem(group, item);
}
