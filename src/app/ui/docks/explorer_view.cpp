/*
 * Shows the explorer side view over AppState and keeps it in step: a header row of buttons, the
 * file tree, and a placeholder when no folder is open or the folder is empty. refresh() runs when
 * AppState changes and when an edit begins or ends; it picks one of three displays and either
 * rebuilds or merely recolours the parts around the tree. An inline edit goes from startEdit()
 * through beginEdit(), which gives the tree a name field, to commit() or cancel(), and a serial
 * number ties the field's callbacks to their own edit. Deleting and discarding run as detached
 * coroutines that hold QPointers and test them again after a question was answered.
 */
#include "ui/docks/explorer_view.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include "asynckit/async.h"
#include "git/git_backend.h"
#include "l10n/gen/app_localizations.h"
#include "platform/reveal.h"
#include "ui/docks/explorer_edit.h"
#include "ui/docks/explorer_tree.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/prompts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}
MaterialGlyph newFileGlyph() { return glyph("note_add", 0xE89C); }
MaterialGlyph newFolderGlyph() { return glyph("create_new_folder", 0xE2CC); }
MaterialGlyph openFolderGlyph() { return glyph("folder_open", 0xE2C8); }
MaterialGlyph newWindowGlyph() { return glyph("open_in_new", 0xE89E); }
MaterialGlyph refreshGlyph() { return glyph("refresh", 0xE5D5); }

// A button that is only its label, in the accent colour.
class TextButton : public KitPressable {
 public:
  TextButton(QString label, const TarnColors& colors, std::function<void()> onPressed,
             QWidget* parent = nullptr)
      : KitPressable(parent), label_(std::move(label)), colors_(colors), onPressed_(std::move(onPressed)) {
    setAccessibleName(label_);
    setCursor(Qt::PointingHandCursor);
  }
  // Without a callback the button reports that it does nothing when pressed, in line with the
  // check in activate().
  bool acts() const override { return bool(onPressed_); }
  void setColors(const TarnColors& colors) {
    colors_ = colors;
    update();
  }
  // Leaves 12 pixels on either side of the label. A label 100 wide asks for 124, and paintEvent()
  // elides at 124 - 8 = 116, so text is cut only when the layout gives less than this hint.
  QSize sizeHint() const override { return {QFontMetrics(font()).horizontalAdvance(label_) + 24, 34}; }
  // Hides QWidget::font(), so that measuring and painting use the same bold face whatever font the
  // widget inherits.
  QFont font() const { return kitdraw::uiFont(12.5, QFont::Bold); }

 protected:
  void activate() override {
    if (onPressed_) onPressed_();
  }
  QPainterPath inkShape() const override {
    return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(10)));
  }
  QRgb inkColor() const override { return colors_.accent(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintInk(p);
    p.setFont(font());
    p.setPen(QColor::fromRgba(colors_.accent()));
    p.drawText(rect(), Qt::AlignCenter, QFontMetrics(font()).elidedText(label_, Qt::ElideRight, width() - 8));
  }

 private:
  QString label_;
  TarnColors colors_;
  std::function<void()> onPressed_;
};

// The scratch workspace leaves its failures to the caller: here they become a notice.
QCoro::Task<void> openScratch(AppState& app) {
  // The exception may arrive after a wait during which the AppState was destroyed, so the
  // reference is not touched in the handler without this check.
  QPointer<AppState> guard(&app);
  try {
    QCoro::Task<void> opening = app.openBrowserWorkspace();
    co_await std::move(opening);
  } catch (const std::exception& e) {
    if (guard) guard->toast(AppState::msg(e));
  }
}

// Asks before the entry goes: to the Trash in a real folder (permanently when that fails and the
// user agrees), for good in a scratch workspace.
QCoro::Task<void> deleteEntry(QPointer<QWidget> context, QPointer<AppState> app, FsEntry entry) {
  // Either object can be destroyed while a dialog or a file operation is awaited. Both are
  // therefore held as QPointers, and the ones still needed are tested again after a wait before
  // the next step uses them.
  if (!context || !app) co_return;
  const AppLocalizations& l = AppLocalizations::current();
  if (app->deletesToTrash()) {
    QCoro::Task<bool> asking =
        confirm(context, l.moveNameToRecycleBin(entry.name), l.restoreFromRecycleBin(), l.moveToRecycleBin());
    if (!(co_await std::move(asking)) || !app) co_return;
    QCoro::Task<bool> trashing = app->moveToTrash(entry.path);
    // Success ends here. A false result falls through to a second question, and only a yes to that
    // one reaches the permanent deletion at the end, which the branch without a trash shares.
    if (co_await std::move(trashing)) co_return;
    // The context is tested again because the second dialog needs it; once that is answered, the
    // app alone is enough.
    if (!context || !app) co_return;
    QCoro::Task<bool> again =
        confirm(context, l.delete2(entry.name), l.couldntMoveToTrash(entry.name), l.deletePermanently());
    if (!(co_await std::move(again)) || !app) co_return;
  } else {
    QCoro::Task<bool> asking =
        confirm(context, l.delete2(entry.name),
                entry.isDir ? l.theFolderAndEverythingInIt() : l.theFileWillBeDeleted(), l.delete_());
    if (!(co_await std::move(asking)) || !app) co_return;
  }
  QCoro::Task<void> deleting = app->delete_(entry.path);
  co_await std::move(deleting);
}

// Backend and list are taken by value, so the coroutine's frame keeps both alive until
// discardChanges() has finished.
QCoro::Task<std::optional<QString>> discardRun(std::shared_ptr<GitBackend> git, QList<GitChange> changes) {
  co_await git->discardChanges(changes);
  co_return std::nullopt;
}

// Asks before the changes of an entry go.
QCoro::Task<void> discardEntry(QPointer<QWidget> context, QPointer<AppState> app, QString name,
                               QList<GitChange> changes) {
  if (!context || !app) co_return;
  const AppLocalizations& l = AppLocalizations::current();
  QCoro::Task<bool> asking = confirm(context, l.discardChangesTo(name), l.changesSinceTheLastCommitWill(), l.discard());
  if (!(co_await std::move(asking)) || !app) co_return;
  // The lambda is not a coroutine itself: it passes a copy of its captured list to discardRun(),
  // so the running task does not depend on how long this function object lives.
  AppState::GitOperation operation = [changes](std::shared_ptr<GitBackend> git) {
    return discardRun(std::move(git), changes);
  };
  QCoro::Task<bool> running = app->gitRun(std::move(operation));
  co_await std::move(running);
}

// Shows the entry selected in the file manager, or opens its folder there.
QCoro::Task<void> revealEntry(QString path, QString folder, bool root) {
  // The root skips the selecting step and is opened itself. Any other entry has its folder opened
  // only when reveal() returns false.
  if (!root) {
    QCoro::Task<bool> showing = reveal(path);
    if (co_await std::move(showing)) co_return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace

Explorer::Explorer(AppState& app, SidebarHooks hooks, QWidget* parent)
    : QWidget(parent), app_(app), hooks_(std::move(hooks)) {
  // The tree is the first item in the layout; rebuildHeader() later inserts the header at index 0,
  // above it, and placeholders are appended below.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  ExplorerTreeHooks treeHooks;
  // Read from the member, because the constructor's parameter has already been moved from.
  treeHooks.onOpened = hooks_.onOpened;
  treeHooks.onMenu = [this](const FsEntry& entry, QPoint at) { showMenu(entry, at); };
  treeHooks.newFileIn = [this](const QString& folder) { startEdit(ExplorerEditKind::newFile, folder); };
  tree_ = new ExplorerTree(app, std::move(treeHooks), hooks_.timers, this);
  tree_->setObjectName(QStringLiteral("explorer-background"));
  tree_->setAccessibleName(AppLocalizations::current().explorer());
  layout->addWidget(tree_, 1);
  connect(&app, &AppState::changed, this, &Explorer::refresh);
  // Builds the header and the first display. It has to come after tree_ is created, since
  // refresh() uses the tree without a null check.
  refresh();
}

// Compares with the tooltip that rebuildHeader() set from the localized strings, so the caller has
// to pass the text in the current language.
TarnIconButton* Explorer::headerButton(const QString& tooltip) const {
  if (!header_) return nullptr;
  for (QWidget* a : header_->actions())
    if (auto* b = qobject_cast<TarnIconButton*>(a); b && b->toolTip() == tooltip) return b;
  return nullptr;
}

void Explorer::startEdit(ExplorerEditKind kind, const QString& dir, std::optional<FsEntry> entry) {
  if (hooks_.startEdit) hooks_.startEdit(kind, dir);
  ExplorerEdit edit{kind, dir, std::move(entry)};
  // A rename has its row already, and an expanded folder can take the new row at once, so neither
  // has to wait for a listing.
  if (kind == ExplorerEditKind::rename || app_.expanded.contains(dir)) {
    beginEdit(std::move(edit));
    return;
  }
  // The new row needs its folder open and listed.
  auto expanding = [](QPointer<Explorer> self, QPointer<AppState> app, ExplorerEdit edit) -> QCoro::Task<void> {
    // The lambda captures nothing and gets its state as parameters: those are copied into the
    // coroutine's frame, whereas captures would be lost with the closure when startEdit() returns.
    // The toggle opens the folder because it was found not expanded just before.
    QCoro::Task<void> opening = app->toggleFolder(edit.dir);
    co_await std::move(opening);
    // While the folder was being opened the view may have been destroyed or the workspace closed;
    // the edit is then dropped.
    if (self && app && app->fs) self->beginEdit(std::move(edit));
  };
  asynckit::detach(expanding(QPointer<Explorer>(this), QPointer<AppState>(&app_), std::move(edit)),
                   QStringLiteral("opening a folder for a new entry"));
}

void Explorer::beginEdit(ExplorerEdit edit) {
  // The submit and cancel callbacks below capture this number. Starting another edit raises
  // editSerial_, so callbacks from the earlier field no longer match and do nothing.
  const int serial = ++editSerial_;
  edit_ = edit;
  const bool touch = isTouchFirst(this);
  // The row's depth in the tree, where the root's children stand at 1.
  int depth = 1;
  if (app_.fs) {
    // For a rename the path is the entry's own, and its depth is the row's depth:
    // "src/app/main.cpp" has two slashes, so at is 3 and depth is 3. For a new entry in "src/app",
    // at is 2 and the row goes one deeper, to 3. The root gives ".", hence 0, so its new children
    // stand at 1, and std::max keeps a rename of the root at 1 too.
    const QString rel = app_.fs->relative(edit.entry ? edit.entry->path : edit.dir);
    const int at = rel == u"." ? 0 : int(rel.count(u'/')) + 1;
    depth = edit.kind == ExplorerEditKind::rename ? std::max(1, at) : at + 1;
  }
  ExplorerNameField::Params p;
  p.colors = app_.colors();
  p.height = touch ? 44 : 28;
  p.fontSize = touch ? 15 : 13.5;
  // The field's icon stands where the rows' icons do.
  p.indent = depth * 14 + 8 + 18;
  p.folder = edit.kind == ExplorerEditKind::newFolder || (edit.entry && edit.entry->isDir);
  p.initial = edit.entry ? edit.entry->name : QString();
  // Holds its own copy of the edit, so checking a name does not depend on edit_ still being set.
  p.validate = [this, edit](const QString& text) { return explorerNameCheck(app_, edit, text.trimmed()); };
  p.onSubmit = [this, serial](const QString& text) { commit(serial, text); };
  p.onCancel = [this, serial] { cancel(serial); };
  auto* field = new ExplorerNameField(std::move(p));
  const QString key = edit.entry ? edit.entry->path : edit.dir;
  // Indexed by the numeric value of the kind, so the order here must follow the order of
  // ExplorerEditKind.
  static const char* kinds[] = {"newFile", "newFolder", "rename"};
  field->setObjectName(QStringLiteral("explorer-edit-") + QLatin1String(kinds[int(edit.kind)]) + u'-' + key);
  tree_->setEdit(edit_, field);
  // In an empty root this refresh also swaps the placeholder for the tree, so that the field has
  // somewhere to stand.
  refresh();
}

ExplorerNameField* Explorer::nameField() const { return qobject_cast<ExplorerNameField*>(tree_->editField()); }

void Explorer::clearEdit() {
  // Reset before refresh(), which reads edit_ to decide whether an empty root may show its
  // placeholder again.
  edit_.reset();
  tree_->setEdit(std::nullopt, nullptr);
  refresh();
}

void Explorer::cancel(int serial) {
  // Ignores a field that was replaced, and an edit that has already been committed or cancelled.
  if (serial == editSerial_ && edit_) clearEdit();
}

void Explorer::commit(int serial, const QString& typed) {
  if (serial != editSerial_ || !edit_) return;
  // Copied because clearEdit() empties edit_. With that done, a second submit carrying the same
  // serial stops at the check above.
  const ExplorerEdit edit = *edit_;
  clearEdit();
  const QString text = typed.trimmed();
  // The field is already gone at this point, so an empty or refused name simply ends the edit
  // without touching the disk.
  if (text.isEmpty() || explorerNameCheck(app_, edit, text)) return;
  switch (edit.kind) {
    case ExplorerEditKind::rename:
      // Submitting the name unchanged is no rename.
      if (edit.entry && text != edit.entry->name)
        asynckit::detach(app_.rename(edit.entry->path, text), QStringLiteral("renaming from the explorer"));
      break;
    case ExplorerEditKind::newFolder:
      asynckit::detach(app_.newFolder(text, edit.dir), QStringLiteral("making a folder from the explorer"));
      break;
    case ExplorerEditKind::newFile: {
      // As in startEdit(), the coroutine lambda captures nothing. It receives a copy of the hook,
      // so the hook can still run if this view is destroyed while the file is being made.
      auto making = [](QPointer<AppState> app, QString name, QString dir,
                       std::function<void()> opened) -> QCoro::Task<void> {
        QCoro::Task<void> creating = app->newFile(name, dir);
        co_await std::move(creating);
        if (app && opened) opened();
      };
      asynckit::detach(making(QPointer<AppState>(&app_), text, edit.dir, hooks_.onOpened),
                       QStringLiteral("making a file from the explorer"));
      break;
    }
  }
}

std::vector<MenuEntry> Explorer::menuEntries(const FsEntry& entry, bool isRoot) {
  // A menu action may fire after the view is gone. Those that need the view go through this
  // pointer and then do nothing; the plain hooks are copied and do not need it.
  QPointer<Explorer> self(this);
  ExplorerMenuActions a;
  a.startEdit = [self](ExplorerEditKind kind, const QString& dir, const std::optional<FsEntry>& entry) {
    if (self) self->startEdit(kind, dir, entry);
  };
  a.openFile = hooks_.openFile;
  a.openFolder = hooks_.onOpenFolder;
  // The wrapper turns a plain path into the hook's optional one. It is made only when the hook is
  // set, because a wrapper around an empty hook would look callable and throw when called.
  if (hooks_.openWindow) a.openWindow = [open = hooks_.openWindow](const QString& path) { open(path); };
  a.onOpened = hooks_.onOpened;
  a.remove = [self](const FsEntry& entry) {
    if (self)
      asynckit::detach(deleteEntry(QPointer<QWidget>(self.data()), QPointer<AppState>(&self->app_), entry),
                       QStringLiteral("deleting from the explorer"));
  };
  a.copy = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
  a.cloneFromGitHub = hooks_.cloneFromGitHub;
  a.extensionEntries = hooks_.extensionEntries;
  a.discard = [self](const QString& name, const QList<GitChange>& changes) {
    if (self)
      asynckit::detach(discardEntry(QPointer<QWidget>(self.data()), QPointer<AppState>(&self->app_), name, changes),
                       QStringLiteral("discarding from the explorer"));
  };
  a.reveal = [self](const QString& path, bool root) {
    if (!self || !self->app_.fs) return;
    // The fallback folder for revealEntry(): the root stands for itself, while "/w/src/a.txt"
    // gives "/w/src".
    const QString folder = root ? path : self->app_.fs->paths().dirname(path);
    asynckit::detach(revealEntry(path, folder, root), QStringLiteral("revealing in the file manager"));
  };
  return explorerMenuEntries(app_, entry, isRoot, a);
}

void Explorer::showMenu(const FsEntry& entry, QPoint globalPos) {
  // The hook hears of the request even when no folder is open; the menu itself needs a workspace,
  // since it compares the entry with the root.
  if (hooks_.onMenu) hooks_.onMenu(entry, globalPos);
  if (!app_.fs) return;
  const bool isRoot = entry.path == app_.fs->root();
  // The position comes in global coordinates and is converted to those of the window before it is
  // passed on.
  showTarnContextMenu(this, window()->mapFromGlobal(globalPos), menuEntries(entry, isRoot), app_.colors());
}

void Explorer::refresh() {
  const TarnColors colors = app_.colors();
  const bool workspace = bool(app_.fs);
  // The edit goes with its workspace.
  if (!workspace && edit_) {
    // Done by hand rather than with clearEdit(), which would call refresh() again from inside
    // refresh().
    edit_.reset();
    tree_->setEdit(std::nullopt, nullptr);
  }
  // A new entry being named in an empty root needs the tree for its field, so the placeholder
  // gives way although the folder still has no entries.
  const bool editInRoot = edit_ && workspace && edit_->dir == app_.fs->root();
  const Shows shows = !workspace ? Shows::noFolder
                      : !editInRoot && explorerRootIsEmpty(app_.fs->root(), app_.expanded, app_.listings)
                          ? Shows::emptyRoot
                          : Shows::tree;
  // The first pass counts as recoloured, which makes it build the placeholder even when shows
  // already equals the initial shows_.
  const bool recolored = !built_ || colors != colors_;
  // A slider's step of the corners, the glass tint or the glow changes only the buttons of the
  // header and of the placeholder: building them anew at each step laid out the side bar again
  // and repainted it twice a frame.
  const auto sliderFree = [](const TarnColors& c) {
    // Sets the three slider values to the same constant on both sides, so palettes that differ
    // only there compare equal. Moving roundness from 0.5 to 0.6 makes colors differ from colors_
    // but leaves these copies the same, and the buttons are recoloured in place.
    return c.copyWith({.frost = 1.0, .glow = 1.0, .roundness = 1.0});
  };
  // The workspace counts here too, because the buttons for new files, new folders and refreshing
  // exist only with one.
  if (!built_ || workspace != headerForWorkspace_ || sliderFree(colors) != sliderFree(colors_)) {
    rebuildHeader(colors, workspace);
  } else if (recolored) {
    for (const auto& recolour : recolourHeader_) recolour(colors);
  }
  if (built_ && shows == shows_ && placeholder_ && sliderFree(colors) == sliderFree(colors_)) {
    for (const auto& recolour : recolourPlaceholder_) recolour(colors);
  } else if (recolored || shows != shows_) {
    // Stored first, because rebuildPlaceholder() reads shows_ to choose what to build.
    shows_ = shows;
    rebuildPlaceholder(colors);
  }
  // Updated only now: the comparisons above need the colours of the previous pass.
  colors_ = colors;
  built_ = true;

  tree_->refresh();
  tree_->setVisible(shows != Shows::noFolder);
  if (shows == Shows::emptyRoot) {
    // One row high, so just the root's row shows and the placeholder gets the remaining space.
    tree_->setFixedHeight(tree_->rowHeight());
  } else {
    // setFixedHeight() pins both the minimum and the maximum, so both have to be released for the
    // tree to fill the view again.
    tree_->setMinimumHeight(0);
    tree_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  if (recolored) tree_->viewport()->update();
}

void Explorer::rebuildHeader(const TarnColors& colors, bool workspace) {
  const AppLocalizations& l = AppLocalizations::current();
  headerForWorkspace_ = workspace;
  // The old callbacks belong to the buttons of the header about to be replaced.
  recolourHeader_.clear();
  auto button = [&](MaterialGlyph icon, QString tooltip, std::function<void()> action) {
    auto* b = new TarnIconButton({.icon = std::move(icon),
                                  .tooltip = tooltip,
                                  .onPressed = std::move(action),
                                  .color = colors.subtext(),
                                  .size = 18,
                                  .compact = true,
                                  .colors = colors});
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    // Reads the button's current parameters back and changes just the colours, so icon, tooltip
    // and action stay as they were. The QPointer covers a button deleted along with its header.
    recolourHeader_.push_back([b = QPointer<TarnIconButton>(b)](const TarnColors& c) {
      if (!b) return;
      TarnIconButton::Params params = b->params();
      params.color = c.subtext();
      params.colors = c;
      b->setParams(std::move(params));
    });
    return b;
  };
  QList<QWidget*> actions;
  if (workspace) {
    actions << button(newFileGlyph(), l.newFile(), [this] {
      // The workspace and the target folder are looked up at the press, not when the header is
      // built, so the button follows the selection of that moment.
      if (app_.fs) startEdit(ExplorerEditKind::newFile, explorerTargetDir(app_));
    });
    actions << button(newFolderGlyph(), l.newFolder(), [this] {
      if (app_.fs) startEdit(ExplorerEditKind::newFolder, explorerTargetDir(app_));
    });
  }
  actions << button(openFolderGlyph(), l.openFolder(), [this] {
    if (hooks_.onOpenFolder) hooks_.onOpenFolder();
  });
  actions << button(newWindowGlyph(), l.openInNewWindow(), [this] {
    if (!hooks_.openWindow) return;
    // A scratch workspace lives in this process's store: the new window starts with no folder.
    hooks_.openWindow(app_.fs && !app_.fs->isScratch() ? std::optional<QString>(app_.fs->root())
                                                       : std::nullopt);
  });
  if (workspace) {
    actions << button(refreshGlyph(), l.refresh(), [this] {
      asynckit::detach(app_.refresh(), QStringLiteral("refreshing the explorer"));
    });
  }
  auto* header = new SidebarHeader(l.explorer(), colors, actions, this);
  if (header_) {
    // The layout hands back the old header's item, which is ours to delete.
    delete layout()->replaceWidget(header_, header);
    delete header_;
  } else {
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, header);
  }
  header_ = header;
  // Shown explicitly, since the explorer may already be on screen when the header is replaced.
  header_->show();
}

void Explorer::rebuildPlaceholder(const TarnColors& colors) {
  if (placeholder_) {
    // Its own button may have asked for the change.
    placeholder_->hide();
    // Hidden beforehand, so the layout gives it no room while it waits for the event loop to
    // delete it.
    placeholder_->deleteLater();
  }
  placeholder_ = nullptr;
  // The tree needs no placeholder, and placeholder_ stays null. The recolouring callbacks are left
  // in place here, but refresh() runs them only while placeholder_ is set.
  if (shows_ == Shows::tree) return;
  const AppLocalizations& l = AppLocalizations::current();
  EmptyState::Options o;
  o.top = true;
  if (shows_ == Shows::noFolder) {
    o.spot = Spot::folder;
    o.title = l.noFolderIsOpen2();
    o.message = l.openAFolderToSeeIts();
    o.actions = {
        new TarnButton({.colors = colors,
                        .label = l.openFolder(),
                        .onPressed =
                            [this] {
                              if (hooks_.onOpenFolder) hooks_.onOpenFolder();
                            },
                        .icon = openFolderGlyph(),
                        .primary = true}),
        new TarnButton({.colors = colors,
                        .label = l.openFile(),
                        .onPressed =
                            [this] {
                              if (hooks_.openFile) hooks_.openFile();
                            }}),
        new TarnButton({.colors = colors,
                        .label = l.cloneFromGithub(),
                        .onPressed =
                            [this] {
                              if (hooks_.cloneFromGitHub) hooks_.cloneFromGitHub();
                            }}),
        new TextButton(
            l.useAScratchWorkspace(), colors,
            [this] { asynckit::detach(openScratch(app_), QStringLiteral("opening the scratch workspace")); }),
    };
  } else {
    o.spot = Spot::emptyFolder;
    o.title = l.thisFolderIsEmpty();
    o.message = l.addAFileOrFolderToStart();
    o.actions = {
        new TarnButton({.colors = colors,
                        .label = l.newFile(),
                        .onPressed =
                            [this] {
                              // Goes to the root itself rather than to explorerTargetDir(). Once
                              // the edit begins, refresh() switches to the tree and this
                              // placeholder, with the pressed button in it, is retired.
                              if (app_.fs) startEdit(ExplorerEditKind::newFile, app_.fs->root());
                            }}),
        new TarnButton({.colors = colors,
                        .label = l.newFolder(),
                        .onPressed =
                            [this] {
                              if (app_.fs) startEdit(ExplorerEditKind::newFolder, app_.fs->root());
                            }}),
    };
  }
  recolourPlaceholder_.clear();
  // Has to run before the options are moved into the EmptyState below. TextButton declares no
  // Q_OBJECT, so qobject_cast cannot tell it apart and dynamic_cast is used for it.
  for (QWidget* action : o.actions) {
    if (auto* b = qobject_cast<TarnButton*>(action)) {
      recolourPlaceholder_.push_back([b = QPointer<TarnButton>(b)](const TarnColors& c) {
        if (!b) return;
        TarnButton::Params params = b->params();
        params.colors = c;
        b->setParams(std::move(params));
      });
    } else if (auto* t = dynamic_cast<TextButton*>(action)) {
      recolourPlaceholder_.push_back([t = QPointer<TextButton>(t)](const TarnColors& c) {
        if (t) t->setColors(c);
      });
    }
  }
  placeholder_ = new EmptyState(colors, std::move(o), this);
  // Shares the height with the tree by stretch; beside an empty root the tree is fixed to one row,
  // so the rest falls to the placeholder.
  static_cast<QVBoxLayout*>(layout())->addWidget(placeholder_, 1);
  placeholder_->show();
}
