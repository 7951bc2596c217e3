/*
 * Shows the workspace as a flat, scrollable list of painted rows and turns pointer, keyboard and
 * drag input on them into calls on the model. refresh is the centre: it flattens the expanded
 * folders into rows_, adds up their tops in tops_ and derives the git, unsaved and chevron states,
 * and the painting and hit-testing code reads those results. Row indices hold only until the next
 * refresh, so whatever must outlive one, such as the cursor, the pressed row or the drop target,
 * is kept as a path or key. Opening, moving and copying run detached from the event that asked for
 * them.
 */
#include "ui/docks/explorer_tree.h"

#include <QResizeEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>

#include "asynckit/async.h"
#include "l10n/gen/app_localizations.h"
#include "ui/docks/os_drop.h"
#include "ui/docks/pane_drag.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "ui/kit/motion.h"
#include "ui/kit/pointer_kind.h"
#include "workbench/app_state.h"
#include "workbench/file_operations.h"

namespace {

constexpr int kIndentStep = 14;
constexpr int kIndentBase = 8;
constexpr int kChevronSlot = 18;
constexpr int kIconSize = 16;
// Equal to kIndentBase plus kChevronSlot, so the mark of an empty line stands in the same column
// as the icons of entries at that depth.
constexpr int kEmptyIndentBase = 26;
constexpr char32_t kChevronRight = 0xE5CC;
// The amber of a modified file; neither scheme has a warning colour of its own.
constexpr QRgb kModifiedDark = 0xFFE2C08D;
constexpr QRgb kModifiedLight = 0xFF895503;

// Conflicts matter most, then removals, then additions, then edits.
int weight(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::conflicted:
      return 5;
    case ChangeKind::deleted:
      return 4;
    case ChangeKind::added:
      return 3;
    case ChangeKind::untracked:
      return 2;
    case ChangeKind::renamed:
      return 1;
    case ChangeKind::modified:
      return 0;
  }
  return 0;
}

// Keeps the weightier of two changes for one key; on a tie the first one stays. A folder with a
// modified and a deleted file counts as deleted, whichever of them comes first.
void keepStronger(QHash<QString, ChangeKind>& map, const QString& key, ChangeKind kind) {
  auto it = map.find(key);
  if (it == map.end())
    map.insert(key, kind);
  else if (weight(kind) > weight(*it))
    *it = kind;
}

QRgb changeColor(ChangeKind kind, const TarnColors& colors) {
  switch (kind) {
    case ChangeKind::conflicted:
    case ChangeKind::deleted:
      return colors.error();
    case ChangeKind::added:
    case ChangeKind::untracked:
      return colors.success();
    case ChangeKind::renamed:
    case ChangeKind::modified:
      return colors.dark() ? kModifiedDark : kModifiedLight;
  }
  // Reached only by a value outside the listed kinds.
  return colors.subtext();
}

QString changeLetter(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::modified:
      return QStringLiteral("M");
    case ChangeKind::added:
      return QStringLiteral("A");
    case ChangeKind::deleted:
      return QStringLiteral("D");
    case ChangeKind::untracked:
      return QStringLiteral("U");
    case ChangeKind::renamed:
      return QStringLiteral("R");
    case ChangeKind::conflicted:
      return QStringLiteral("C");
  }
  return {};
}

QFont nameFont(bool root) { return kitdraw::uiFont(13, root ? QFont::ExtraBold : QFont::Normal); }

// Used both by linkBox to measure and by paintRow to draw; if the two used different fonts, the
// link would no longer be clickable where it is seen.
QFont emptyFont() {
  QFont f = kitdraw::uiFont(12.5);
  f.setItalic(true);
  return f;
}

QFont linkFont() { return kitdraw::uiFont(12.5, QFont::DemiBold); }

// The link's box on an empty row of the given box.
QRect linkBox(const QRect& row, int depth) {
  // Depth 1 puts the text at 14 + 26 + 14 + 6 = 60. In a row 300 wide, 232 px remain; with a link
  // of 50 and a text of 80 the text keeps its full width and the link starts at 60 + 80 + 10 =
  // 150.
  const int x = depth * kIndentStep + kEmptyIndentBase + 14 + 6;
  const QString empty = AppLocalizations::current().emptyFolder();
  const QString link = AppLocalizations::current().newFile();
  // Italic glyphs lean past their advance.
  const int textW = QFontMetrics(emptyFont()).horizontalAdvance(empty) + 3;
  const int linkW = QFontMetrics(linkFont()).horizontalAdvance(link);
  const int room = row.width() - x - 8;
  // The link keeps its width; the "Empty folder" text gives way first.
  const int textShown = std::clamp(room - linkW - 10, 0, textW);
  return QRect(row.left() + x + textShown + 10, row.top(), linkW, row.height());
}

}  // namespace

// The rule for hidden names: those with a leading dot are left out, except ".github".
// appendChildren applies the same test by itself, and the two must stay equal, or the root could
// count as empty while it has rows.
QList<FsEntry> shownEntries(const QList<FsEntry>& listing) {
  QList<FsEntry> out;
  out.reserve(listing.size());
  for (const FsEntry& e : listing)
    if (!e.name.startsWith(u'.') || e.name == QLatin1String(".github")) out.append(e);
  return out;
}

FsEntry explorerRootEntry(const WorkspaceFs& fs) {
  // A scratch workspace labelled "browser" is shown under a translated name; other labels appear
  // as they are.
  QString name = fs.label();
  if (fs.isScratch() && name == QLatin1String("browser"))
    name = AppLocalizations::current().scratchWorkspace();
  return FsEntry{fs.root(), name, true};
}

namespace {
// `emptyLine`: an empty listing gets its "Empty folder" line (the root shows a placeholder instead).
void appendChildren(std::vector<ExplorerRow>& out, const QString& folder, int depth,
                    const QSet<QString>& expanded, const QHash<QString, QList<FsEntry>>& listings,
                    const ExplorerEdit* edit, bool emptyLine = true) {
  const auto listing = listings.constFind(folder);
  if (listing == listings.constEnd()) return;  // expanded, not listed yet: nothing under it
  bool added = false;
  // A new entry's field stands first under its folder, before the existing entries. It counts as
  // added, so an empty folder shows the field without the empty line beneath it.
  if (edit && edit->kind != ExplorerEditKind::rename && edit->dir == folder) {
    out.push_back(ExplorerRow{ExplorerRow::Kind::edit, FsEntry{folder, QString(), true}, depth, false});
    added = true;
  }
  for (const FsEntry& e : *listing) {
    if (e.name.startsWith(u'.') && e.name != QLatin1String(".github")) continue;
    added = true;
    // A rename replaces the entry's own row at the same place and depth, so the rows around it do
    // not shift.
    const bool renamed = edit && edit->kind == ExplorerEditKind::rename && edit->entry && edit->entry->path == e.path;
    out.push_back(ExplorerRow{renamed ? ExplorerRow::Kind::edit : ExplorerRow::Kind::entry, e, depth, false});
    // Children follow their folder directly and one level deeper. Key_Left relies on this
    // depth-first order to find a row's parent.
    if (e.isDir && expanded.contains(e.path)) appendChildren(out, e.path, depth + 1, expanded, listings, edit);
  }
  if (!added && emptyLine)
    out.push_back(ExplorerRow{ExplorerRow::Kind::empty, FsEntry{folder, QString(), true}, depth, false});
}
}  // namespace

// The root is row 0 at depth 0 and its children start at depth 1. With "src" expanded and holding
// "a.cpp", and "b.txt" beside it, the rows are root, src, a.cpp, b.txt with depths 0, 1, 2, 1.
std::vector<ExplorerRow> explorerRows(const FsEntry& root, const QSet<QString>& expanded,
                                      const QHash<QString, QList<FsEntry>>& listings, const ExplorerEdit* edit) {
  std::vector<ExplorerRow> out;
  out.push_back(ExplorerRow{ExplorerRow::Kind::entry, root, 0, true});
  if (expanded.contains(root.path)) appendChildren(out, root.path, 1, expanded, listings, edit, false);
  return out;
}

bool explorerRootIsEmpty(const QString& root, const QSet<QString>& expanded,
                         const QHash<QString, QList<FsEntry>>& listings) {
  if (!expanded.contains(root)) return false;
  const auto listing = listings.constFind(root);
  // A root that has not been listed yet is not called empty, so the placeholder does not flash up
  // while loading.
  return listing != listings.constEnd() && shownEntries(*listing).isEmpty();
}

// The test is strict and works on whole path parts: "/w/src/a" is under "/w/src", while "/w/src"
// itself and "/w/src2" are not. A folder that already ends in a slash, such as "/", gets no second
// one.
bool isUnderFolder(const QString& path, const QString& folder) {
  const QString inside = folder.endsWith(u'/') ? folder : folder + u'/';
  return path.size() > inside.size() && path.startsWith(inside);
}

// The folder of the active file, or the root when no file is active or the file lies outside the
// workspace. The result is empty when there is no workspace.
QString explorerTargetDir(const AppState& app) {
  if (!app.fs) return QString();
  const QString root = app.fs->root();
  const FileTab* file = app.activeFile();
  if (!file) return root;
  if (!isUnderFolder(file->path, root)) return root;
  return app.fs->paths().dirname(file->path);
}

// ---- the list ----

ExplorerTree::ExplorerTree(AppState& app, ExplorerTreeHooks hooks, TimerFactory timers, QWidget* parent)
    : QAbstractScrollArea(parent), app_(app), hooks_(std::move(hooks)) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  if (!timers) timers = eventLoopTimers();
  // The timers' callbacks go through this guard, so one that runs after the tree has been deleted
  // does nothing.
  QPointer<ExplorerTree> guard(this);
  hoverTimer_ = timers([guard] {
    if (!guard) return;
    ExplorerTree& self = *guard;
    // Still over the same folder, still collapsed, and still a workspace to expand it in.
    if (!self.hoverFolder_ || self.dropTarget_ != self.hoverFolder_ || !self.app_.fs) return;
    const QString folder = *self.hoverFolder_;
    // Cleared before the folder is toggled, so that one stay over a folder expands it once.
    self.hoverFolder_.reset();
    if (self.app_.expanded.contains(folder)) return;
    asynckit::detach(self.app_.toggleFolder(folder), QStringLiteral("expanding a folder under a drag"));
  });
  longPressTimer_ = timers([guard] {
    if (guard) guard->longPressed();
  });
  // Entries dragged inside the explorer move into the folder under the pointer; tabs and views are refused.
  DropTargetHooks drops;
  drops.accepts = [](const PaneDrag& drag, QPoint) { return drag.explorerPath.has_value(); };
  drops.hover = [this](const PaneDrag& drag, std::optional<QPoint> at) {
    // The controller reports global positions, while the rows are found in viewport coordinates.
    // No position means that the drag has left the tree.
    if (at)
      entryDragMoved(*drag.explorerPath, viewport()->mapFromGlobal(*at));
    else
      hoverDrop(std::nullopt);
  };
  drops.drop = [this](const PaneDrag& drag, QPoint at) {
    entryDropped(*drag.explorerPath, viewport()->mapFromGlobal(at));
  };
  addDropTarget(viewport(), std::move(drops));
  // Files from the system are copied into the folder under the pointer.
  OsDropZoneHooks files;
  files.onHover = [this](std::optional<QPoint> at) {
    filesDragMoved(at ? std::optional<QPoint>(viewport()->mapFromGlobal(*at)) : std::nullopt);
  };
  files.onDrop = [this](QList<DroppedItem> items, QPoint at) -> QCoro::Task<void> {
    filesDropped(items, viewport()->mapFromGlobal(at));
    // The copying is already detached inside filesDropped, so this task completes without waiting
    // for it.
    return []() -> QCoro::Task<void> { co_return; }();
  };
  addOsDropZone(viewport(), std::move(files));
  refresh();
}

ExplorerTree::~ExplorerTree() {
  hoverTimer_->cancel();
  longPressTimer_->cancel();
}

int ExplorerTree::rowHeight() const { return isTouchFirst(this) ? 44 : 28; }
int ExplorerTree::emptyRowHeight() const { return isTouchFirst(this) ? 40 : 26; }

// Rebuilds what the view derives from the model. Call it after a change of the tabs, the git
// status, the listings or the expanded folders, as the painting code reads these results. The
// steps depend on each other: rows before tops, tops before the scroll range, and the range before
// the field is placed.
void ExplorerTree::refresh() {
  colors_ = app_.colors();
  const FileTab* active = app_.activeFile();
  activePath_ = active ? std::optional<QString>(active->path) : std::nullopt;
  dirty_.clear();
  for (const auto& tab : app_.tabs)
    if (const auto* file = dynamic_cast<const FileTab*>(tab.get()); file && file->dirty())
      dirty_.insert(file->path);

  fileChanges_.clear();
  folderChanges_.clear();
  if (app_.gitStatus) {
    for (const GitChange& change : app_.gitStatus->changes) {
      keepStronger(fileChanges_, change.path, change.kind);
      // Every folder above the path shows that something below it changed; "" is the root.
      QString rel = change.path;
      // For "src/ui/a.cpp" the loop marks "src/ui" and then "src"; the root's empty key is marked
      // after the loop, as a file directly in the root has no slash at all.
      for (qsizetype slash = rel.lastIndexOf(u'/'); slash > 0; slash = rel.lastIndexOf(u'/')) {
        rel.truncate(slash);
        keepStronger(folderChanges_, rel, change.kind);
      }
      keepStronger(folderChanges_, QString(), change.kind);
    }
  }

  if (!app_.fs) {
    rows_.clear();
  } else {
    rows_ = explorerRows(explorerRootEntry(*app_.fs), app_.expanded, app_.listings, edit_ ? &*edit_ : nullptr);
  }
  // One element more than there are rows: tops_[i] is where row i begins and the last element is
  // the height of them all. Heights of 28, 28 and 26 give 0, 28, 56, 82.
  tops_.assign(rows_.size() + 1, 0);
  const int h = rowHeight(), eh = emptyRowHeight();
  // The name field's row takes the field's height, which grows while it shows an error.
  const int editHeight = editField_ ? std::max(h, editField_->sizeHint().height()) : h;
  for (size_t i = 0; i < rows_.size(); ++i)
    tops_[i + 1] = tops_[i] + (rows_[i].kind == ExplorerRow::Kind::empty  ? eh
                               : rows_[i].kind == ExplorerRow::Kind::edit ? editHeight
                                                                          : h);

  // Folders that opened or closed since the last rebuild turn their chevron.
  if (listed_) {
    // The first build is skipped, since there is no earlier state to turn from and folders that
    // start open should simply be drawn open.
    for (const ExplorerRow& row : rows_) {
      if (row.kind != ExplorerRow::Kind::entry || !row.entry.isDir) continue;
      const bool now = app_.expanded.contains(row.entry.path);
      if (now == lastExpanded_.contains(row.entry.path)) continue;
      auto& turn = turns_[row.entry.path];
      // A new turn starts from the state the folder had before, 0 for closed and 1 for open. A
      // turn still under way is used again, so a quick second click reverses the same motion.
      if (!turn)
        turn = std::make_unique<Motion>(viewport(), kChevronTurnMs, QEasingCurve::Linear, now ? 0 : 1);
      turn->animateTo(now ? 1 : 0);
    }
  }
  // Finished turns are dropped; chevronTurn then takes the angle from the set of expanded folders.
  for (auto it = turns_.begin(); it != turns_.end();)
    it = it->second->running() ? std::next(it) : turns_.erase(it);
  lastExpanded_ = app_.expanded;
  listed_ = true;

  // The keyboard's row follows the active file when that changes.
  if (activePath_ != lastActive_) {
    lastActive_ = activePath_;
    // Moving the cursor only when the active file changes leaves the user's own position alone
    // during other refreshes. Closing the last file keeps the cursor where it was.
    if (activePath_) cursor_ = activePath_;
  }
  if (hovered_ >= int(rows_.size())) hovered_ = -1;
  // An index into the old rows may now mean another one; the next pointer move finds the link
  // again.
  hoveredLink_ = -1;
  // A drop target that is no longer in the workspace ends the drag's hover.
  if (!app_.fs && dropTarget_) hoverDrop(std::nullopt);
  updateScrollBar();
  placeEditField();
  viewport()->update();
}

// Begins, replaces or, with no edit and no field, ends an inline edit. The tree adopts the field
// as a child of its viewport and disposes of the previous one; passing the current field again
// keeps it.
void ExplorerTree::setEdit(std::optional<ExplorerEdit> edit, QWidget* field) {
  if (editField_ && editField_ != field) {
    // It may be the field whose own key ended the edit.
    editField_->hide();
    editField_->deleteLater();
  }
  edit_ = std::move(edit);
  editField_ = field;
  if (field) {
    // Taking a new parent hides a widget; placeEditField, reached through refresh, shows it again
    // once its row is known.
    field->setParent(viewport());
    field->installEventFilter(this);
  }
  refresh();
}

bool ExplorerTree::eventFilter(QObject* watched, QEvent* event) {
  // A field that grew or shrank (its error came or went) moves the rows below it.
  if (watched == editField_ && event->type() == QEvent::Resize &&
      static_cast<QResizeEvent*>(event)->oldSize().height() != static_cast<QResizeEvent*>(event)->size().height())
    refresh();
  return QAbstractScrollArea::eventFilter(watched, event);
}

void ExplorerTree::placeEditField() {
  if (!editField_) return;
  const auto at = std::find_if(rows_.begin(), rows_.end(),
                               [](const ExplorerRow& r) { return r.kind == ExplorerRow::Kind::edit; });
  // The folder being edited may be collapsed or not listed yet, and then there is no row. The
  // field is hidden but kept, so its text is still there when the row comes back.
  if (at == rows_.end()) {
    editField_->hide();
    return;
  }
  const QRect row = rowRect(int(at - rows_.begin()));
  // A changed height comes back through eventFilter as another refresh. That ends by itself,
  // because the next call sets the same height and no further height change is reported.
  editField_->setGeometry(0, row.top(), viewport()->width(), editField_->sizeHint().height());
  editField_->raise();
  editField_->show();
}

void ExplorerTree::updateScrollBar() {
  const int page = viewport()->height();
  verticalScrollBar()->setPageStep(page);
  verticalScrollBar()->setSingleStep(rowHeight());
  // Rows of 1000 px in a view of 300 scroll from 0 to 700; rows that fit leave the range at 0.
  verticalScrollBar()->setRange(0, std::max(0, contentHeight() - page));
}

void ExplorerTree::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBar();
  placeEditField();
}

// A binary search over the tops. With tops 0, 28, 56, 82, both y 28 and y 30 give row 1. The last
// element is left out of the search because it is the end of the list and not a row, so even a y
// past the end gives the last row; callers check the bounds themselves.
int ExplorerTree::firstRowAtOrBelow(int y) const {
  // The last row whose top is at or above y.
  auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
  return std::max(0, int(it - tops_.begin()) - 1);
}

int ExplorerTree::rowAt(QPoint pos) const {
  const int y = pos.y() + verticalScrollBar()->value();
  // Free space below the rows gives -1, which the callers treat as the root or as nothing.
  if (rows_.empty() || y < 0 || y >= contentHeight() || pos.x() < 0 || pos.x() >= viewport()->width())
    return -1;
  return firstRowAtOrBelow(y);
}

// In viewport coordinates, so the result moves with the scroll bar and may lie outside the view. A
// bad index gives an empty rectangle, which contains no point.
QRect ExplorerTree::rowRect(int index) const {
  if (index < 0 || index >= int(rows_.size())) return {};
  return QRect(0, tops_[index] - verticalScrollBar()->value(), viewport()->width(),
               tops_[index + 1] - tops_[index]);
}

QRect ExplorerTree::emptyLinkRect(int index) const {
  if (index < 0 || index >= int(rows_.size()) || rows_[index].kind != ExplorerRow::Kind::empty) return {};
  return linkBox(rowRect(index), rows_[index].depth);
}

// Names a row across rebuilds. The path alone would not do: an expanded empty folder and the line
// beneath it share one path, and the prefix tells "entry:/w/src" from "empty:/w/src".
std::optional<QString> ExplorerTree::rowKey(int index) const {
  if (index < 0 || index >= int(rows_.size())) return std::nullopt;
  const ExplorerRow& row = rows_[index];
  const QString kind = row.kind == ExplorerRow::Kind::empty  ? QStringLiteral("empty:")
                       : row.kind == ExplorerRow::Kind::edit ? QStringLiteral("edit:")
                                                              : QStringLiteral("entry:");
  return kind + row.entry.path;
}

// The cursor is kept as a path and looked up on demand, so it follows its entry when rows above
// come or go. The answer is -1 while a collapsed folder hides the entry.
int ExplorerTree::cursorRow() const {
  if (!cursor_) return -1;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].kind == ExplorerRow::Kind::entry && rows_[i].entry.path == *cursor_) return int(i);
  return -1;
}

std::optional<ChangeKind> ExplorerTree::changeOf(const ExplorerRow& row) const {
  if (row.kind != ExplorerRow::Kind::entry || !app_.fs || fileChanges_.isEmpty()) return std::nullopt;
  const QString root = app_.fs->root();
  QString rel;
  if (row.entry.path != root) {
    if (!isUnderFolder(row.entry.path, root)) return std::nullopt;
    // The status knows paths relative to the root: under "/w", "/w/src/a" becomes "src/a". A root
    // that ends in a slash has no separator left to skip. The root's own row keeps an empty key,
    // under which refresh stored the strongest change of the workspace.
    rel = row.entry.path.mid(root.endsWith(u'/') ? root.size() : root.size() + 1);
  }
  const auto& map = row.entry.isDir ? folderChanges_ : fileChanges_;
  const auto it = map.constFind(rel);
  if (it == map.constEnd()) return std::nullopt;
  return *it;
}

// The active file's name stays in the text colour even when the file has changes; its letter still
// shows them. The root never takes a change colour.
QRgb ExplorerTree::nameColor(int index) const {
  const TarnColors& colors = colors_;
  const ExplorerRow& row = rows_.at(index);
  if (row.kind == ExplorerRow::Kind::empty) return colors.muted();
  const bool selected = !row.entry.isDir && activePath_ == row.entry.path;
  if (selected) return colors.text();
  if (const auto kind = changeOf(row); kind && !row.root) return changeColor(*kind, colors);
  return colors.subtext();
}

QString ExplorerTree::gitLetter(int index) const {
  const ExplorerRow& row = rows_.at(index);
  if (row.entry.isDir) return {};
  const auto kind = changeOf(row);
  return kind ? changeLetter(*kind) : QString();
}

bool ExplorerTree::hasDirtyDot(int index) const {
  const ExplorerRow& row = rows_.at(index);
  return row.kind == ExplorerRow::Kind::entry && !row.entry.isDir && dirty_.contains(row.entry.path);
}

bool ExplorerTree::turning() const {
  for (const auto& [path, turn] : turns_)
    if (turn->running()) return true;
  return false;
}

bool ExplorerTree::showsCursor() const { return hasFocus() && keyboardUsed_; }

double ExplorerTree::chevronTurn(int index) const {
  const ExplorerRow& row = rows_.at(index);
  if (row.kind != ExplorerRow::Kind::entry || !row.entry.isDir) return 0;
  const auto it = turns_.find(row.entry.path);
  // During a turn the motion's value counts, otherwise the plain state: 0 points right, 1 points
  // down.
  if (it != turns_.end() && it->second->running()) return it->second->value();
  return app_.expanded.contains(row.entry.path) ? 1 : 0;
}

// ---- painting ----

void ExplorerTree::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const TarnColors& colors = colors_;
  if (backgroundTinted()) p.fillRect(viewport()->rect(), QColor::fromRgba(withAlpha(colors.accent(), 0.10)));
  paintedRows_ = 0;
  if (rows_.empty()) return;
  const int offset = verticalScrollBar()->value();
  const int height = viewport()->height();
  // Starts at the row that covers the top edge and stops at the first one below the view, so the
  // cost depends on the size of the view and not on that of the workspace.
  for (int i = firstRowAtOrBelow(offset); i < int(rows_.size()) && tops_[i] < offset + height; ++i) {
    paintRow(p, i, rowRect(i), colors);
    ++paintedRows_;
  }
}

void ExplorerTree::paintRow(QPainter& p, int index, const QRect& box, const TarnColors& colors) {
  const ExplorerRow& row = rows_[index];
  if (row.kind == ExplorerRow::Kind::edit) return;  // the name field stands there
  if (row.kind == ExplorerRow::Kind::empty) {
    const int x = row.depth * kIndentStep + kEmptyIndentBase;
    p.save();
    p.translate(x, box.center().y() - 7);
    EmptyFolderMark::paint(p, QSizeF(14, 14), colors.accent());
    p.restore();
    const QRect link = linkBox(box, row.depth);
    const int textX = x + 14 + 6;
    const QFont ef = emptyFont();
    p.setFont(ef);
    p.setPen(QColor::fromRgba(colors.muted()));
    // The inverse of linkBox, which puts the link 10 px after the text. In a narrow row this
    // reaches 0 and the text disappears before the link does.
    const int room = std::max(0, link.left() - 10 - textX);
    p.drawText(QRect(textX, box.top(), room, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(ef).elidedText(AppLocalizations::current().emptyFolder(), Qt::ElideRight, room));
    QFont lf = linkFont();
    lf.setUnderline(hoveredLink_ == index);
    p.setFont(lf);
    p.setPen(QColor::fromRgba(colors.accent()));
    p.drawText(link, Qt::AlignVCenter | Qt::AlignLeft, AppLocalizations::current().newFile());
    return;
  }

  const bool selected = !row.entry.isDir && activePath_ == row.entry.path;
  const QRectF fill = QRectF(box).adjusted(4, 1, -4, -1);
  const double radius = colors.controlRadius(6);
  // One fill per row: the active file comes before the drop tint, and that before the hover. The
  // keyboard's frame is separate and can lie over each of them.
  if (selected)
    p.fillPath(kitdraw::rounded(fill, radius),
               QColor::fromRgba(withAlpha(colors.accent(), colors.dark() ? 0.28 : 0.20)));
  else if (rowTinted(index))
    p.fillPath(kitdraw::rounded(fill, radius), QColor::fromRgba(withAlpha(colors.accent(), 0.14)));
  else if (hovered_ == index)
    p.fillPath(kitdraw::rounded(fill, radius),
               QColor::fromRgba(withAlpha(colors.text(), colors.dark() ? 0.06 : 0.05)));
  if (showsCursor() && cursorRow() == index) {
    p.setPen(QPen(QColor::fromRgba(withAlpha(colors.accent(), 0.9)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(kitdraw::rounded(fill.adjusted(0.5, 0.5, -0.5, -0.5), radius));
  }

  double x = row.depth * kIndentStep + kIndentBase;
  const double mid = box.center().y() + 0.5;
  const bool open = row.entry.isDir && app_.expanded.contains(row.entry.path);
  if (row.entry.isDir) {
    const double turn = chevronTurn(index);
    p.save();
    p.translate(x + kChevronSlot / 2.0, mid);
    // The icon is drawn around the origin, so it turns about its own middle; a turn of 0.5 gives
    // 45 degrees.
    p.rotate(90 * turn);
    kitdraw::icon(p, QRectF(-kChevronSlot / 2.0, -kChevronSlot / 2.0, kChevronSlot, kChevronSlot),
                  kChevronRight, 16, colors.muted());
    p.restore();
  }
  x += kChevronSlot;
  if (!row.root) {
    FileIcon::paint(p, QRectF(x, mid - kIconSize / 2.0, kIconSize, kIconSize), row.entry.name,
                    row.entry.isDir, open);
    x += kIconSize + 6;
  } else {
    x += 2;
  }

  // The right end: the git letter, then the dirty dot before it.
  double right = box.right() - 10;
  const QString letter = gitLetter(index);
  if (!letter.isEmpty()) {
    const QFont lf = kitdraw::uiFont(11.5, QFont::Bold);
    const double w = QFontMetricsF(lf).horizontalAdvance(letter);
    p.setFont(lf);
    // A letter exists only when changeOf has found a change, so the value is present here.
    p.setPen(QColor::fromRgba(changeColor(*changeOf(row), colors)));
    p.drawText(QRectF(right - w, box.top(), w + 1, box.height()), Qt::AlignVCenter | Qt::AlignRight, letter);
    right -= w + 8;
  } else if (row.entry.isDir && !row.root && changeOf(row)) {
    // A folder holding changes: a small dot in the change's colour.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(withAlpha(changeColor(*changeOf(row), colors), 0.9)));
    p.drawEllipse(QPointF(right - 3, mid), 3, 3);
    right -= 6 + 8;
  }
  if (hasDirtyDot(index)) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(selected ? colors.text() : colors.subtext()));
    p.drawEllipse(QPointF(right - 4, mid), 4, 4);
    right -= 8 + 8;
  }

  const QFont font = nameFont(row.root);
  p.setFont(font);
  p.setPen(QColor::fromRgba(nameColor(index)));
  // Deep indents in a narrow view can pass the right edge; the name then gets no width instead of
  // a negative one.
  const double room = std::max(0.0, right - x);
  p.drawText(QRectF(x, box.top(), room, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetricsF(font).elidedText(row.entry.name, Qt::ElideRight, room));
}

// ---- pointer ----

bool ExplorerTree::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave && hovered_ != -1) {
    hovered_ = -1;
    hoveredLink_ = -1;
    viewport()->update();
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void ExplorerTree::scrollContentsBy(int dx, int dy) {
  // The base class repaints the whole viewport, so the hover can be corrected below without an
  // update of its own. The name field is a child widget and has to be moved separately.
  QAbstractScrollArea::scrollContentsBy(dx, dy);
  placeEditField();
  // The row under a resting pointer changes as the list scrolls under it.
  const int at = viewport()->underMouse() ? rowAt(viewport()->mapFromGlobal(QCursor::pos())) : -1;
  if (at != hovered_) hovered_ = at;
  hoveredLink_ = -1;
}

void ExplorerTree::leaveEvent(QEvent* event) {
  QAbstractScrollArea::leaveEvent(event);
  if (hovered_ != -1) {
    hovered_ = -1;
    hoveredLink_ = -1;
    viewport()->update();
  }
}

void ExplorerTree::mouseMoveEvent(QMouseEvent* event) {
  // A press that wanders off is a drag (the drag controller's), neither a tap nor a hold.
  if (pressed_ && (event->position().toPoint() - pressPos_).manhattanLength() > kLongPressSlop) {
    longPressTimer_->cancel();
    // The row is looked up again where the press began, and its key must still match: a refresh or
    // a scroll in between could have put another entry there, and the wrong one would be dragged.
    const int from = rowAt(pressPos_);
    const bool sameRow = from >= 0 && rowKey(from) == pressed_;
    // Once the press is forgotten, the release that follows is no tap and further moves do not
    // start a second drag.
    pressed_.reset();
    // Every entry but the root can be dragged.
    if (sameRow && (event->buttons() & Qt::LeftButton) && rows_[from].kind == ExplorerRow::Kind::entry &&
        !rows_[from].root) {
      const FsEntry& entry = rows_[from].entry;
      startFileDrag(entry.path, entry.isDir, entry.name, viewport(), app_.colors());
      // The drag learns the current position at once and does not wait for the next move.
      DragController::current().moveTo(event->globalPosition().toPoint());
      return;
    }
  }
  const QPoint pos = event->position().toPoint();
  const int at = rowAt(pos);
  // The hovered link carries its row's index, so that only that row's link is underlined.
  const int link = at >= 0 && emptyLinkRect(at).contains(pos) ? at : -1;
  // Entries and the link are clickable; free space and the rest of an empty line are not.
  const bool clickable = at >= 0 && (rows_[at].kind == ExplorerRow::Kind::entry || link >= 0);
  viewport()->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (at != hovered_ || link != hoveredLink_) {
    hovered_ = at;
    hoveredLink_ = link;
    viewport()->update();
  }
}

void ExplorerTree::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int at = rowAt(pos);
  if (event->button() == Qt::RightButton) {
    if (!app_.fs) return;
    // Free space, an empty line and the name field's row all give the root's menu.
    const FsEntry entry =
        at >= 0 && rows_[at].kind == ExplorerRow::Kind::entry ? rows_[at].entry : explorerRootEntry(*app_.fs);
    if (hooks_.onMenu) hooks_.onMenu(entry, event->globalPosition().toPoint());
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  // A click turns the keyboard's frame off until a navigation key is used again.
  keyboardUsed_ = false;
  // Free space has no key, so a press there can become neither a tap nor a drag.
  pressed_ = rowKey(at);
  pressedOnLink_ = at >= 0 && emptyLinkRect(at).contains(pos);
  pressPos_ = pos;
  pressGlobal_ = event->globalPosition().toPoint();
  longPressed_ = false;
  // Entries and free space answer a long press with their menu; the empty line does not.
  if (app_.fs && (at < 0 || rows_[at].kind == ExplorerRow::Kind::entry)) longPressTimer_->start(kLongPressMs);
}

void ExplorerTree::longPressed() {
  if (!app_.fs) return;
  // Remembered until the release, which must not open or toggle the entry on top of the menu.
  longPressed_ = true;
  const int at = rowAt(pressPos_);
  const FsEntry entry =
      at >= 0 && rows_[at].kind == ExplorerRow::Kind::entry ? rows_[at].entry : explorerRootEntry(*app_.fs);
  if (hooks_.onMenu) hooks_.onMenu(entry, pressGlobal_);
}

void ExplorerTree::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  const int at = rowAt(pos);
  // The press is taken and cleared before the early returns below, so no later release can match
  // an old one.
  const std::optional<QString> pressed = std::exchange(pressed_, std::nullopt);
  longPressTimer_->cancel();
  if (std::exchange(longPressed_, false)) return;  // the hold opened the menu instead
  // The rows may have been rebuilt since the press: the same row is the same entry.
  if (at < 0 || !pressed || rowKey(at) != pressed) return;
  if (rows_[at].kind == ExplorerRow::Kind::edit) return;
  if (rows_[at].kind == ExplorerRow::Kind::empty) {
    // Press and release must both lie on the link; the rest of the empty line does nothing.
    if (pressedOnLink_ && emptyLinkRect(at).contains(pos) && hooks_.newFileIn)
      hooks_.newFileIn(rows_[at].entry.path);
    return;
  }
  cursor_ = rows_[at].entry.path;
  tap(at);
}

void ExplorerTree::tap(int index) {
  // A copy, because toggling the folder can rebuild the rows while the entry is still needed.
  const FsEntry entry = rows_.at(index).entry;
  if (entry.isDir) {
    asynckit::detach(app_.toggleFolder(entry.path), QStringLiteral("toggling a folder"));
    return;
  }
  QPointer<ExplorerTree> guard(this);
  // Path and guard are parameters so that they live in the coroutine's frame. The tree can be
  // deleted while the file opens, so its hook is reached only through the guard.
  auto open = [](AppState& app, QString path, QPointer<ExplorerTree> guard) -> QCoro::Task<void> {
    QCoro::Task<void> opening = app.openFile(path);
    co_await std::move(opening);
    if (guard && guard->hooks_.onOpened) guard->hooks_.onOpened();
  };
  asynckit::detach(open(app_, entry.path, guard), QStringLiteral("opening a file from the explorer"));
}

// ---- keys ----

void ExplorerTree::moveCursor(int index) {
  if (rows_.empty()) return;
  // Callers may pass one step past either end; the clamp keeps the cursor on the first or last
  // row.
  index = std::clamp(index, 0, int(rows_.size()) - 1);
  // Empty lines are passed over in the direction of travel.
  const int from = cursorRow();
  const int step = index >= from ? 1 : -1;
  // With an empty line at row 4, Down from 3 lands on 5 and Up from 5 on 3. If only such rows
  // remain in that direction, the loop runs off the list and the cursor stays where it was.
  while (index >= 0 && index < int(rows_.size()) && rows_[index].kind != ExplorerRow::Kind::entry)
    index += step;
  if (index < 0 || index >= int(rows_.size())) return;
  cursor_ = rows_[index].entry.path;
  ensureVisible(index);
  viewport()->update();
}

// Scrolls by the least that shows the whole row. In a view of 300 at value 0, a row from 308 to
// 336 moves the bar to 36; a row already in view moves nothing.
void ExplorerTree::ensureVisible(int index) {
  QScrollBar* bar = verticalScrollBar();
  const int top = tops_[index], bottom = tops_[index + 1];
  if (top < bar->value())
    bar->setValue(top);
  else if (bottom > bar->value() + viewport()->height())
    bar->setValue(bottom - viewport()->height());
}

void ExplorerTree::keyPressEvent(QKeyEvent* event) {
  // Keys with Ctrl, Shift, Alt or Meta are passed on, so that shortcuts of the surrounding widgets
  // still work. The keypad's flag alone does not count.
  if (event->modifiers() & ~Qt::KeypadModifier) {
    event->ignore();
    return;
  }
  const int current = cursorRow();
  const ExplorerRow* row = current >= 0 ? &rows_[current] : nullptr;
  // The handled keys make the frame appear; for other keys the default case puts the old state
  // back, so an unrelated key does not show it.
  const bool wasUsed = std::exchange(keyboardUsed_, true);
  switch (event->key()) {
    case Qt::Key_Down:
      moveCursor(current < 0 ? 0 : current + 1);
      break;
    case Qt::Key_Up:
      moveCursor(current < 0 ? 0 : current - 1);
      break;
    case Qt::Key_Right:
      if (!row || !row->entry.isDir) {
        event->ignore();
        return;
      }
      // The first Right opens the folder and the next one steps inside. The depth test keeps the
      // cursor from moving on to a sibling when nothing is listed beneath, and an empty line is
      // not entered.
      if (!app_.expanded.contains(row->entry.path))
        tap(current);
      else if (current + 1 < int(rows_.size()) && rows_[current + 1].depth > row->depth &&
               rows_[current + 1].kind == ExplorerRow::Kind::entry)
        moveCursor(current + 1);
      break;
    case Qt::Key_Left:
      if (!row) {
        event->ignore();
        return;
      }
      if (row->entry.isDir && app_.expanded.contains(row->entry.path)) {
        tap(current);
      } else {
        // To the folder that holds it.
        int parent = current - 1;
        while (parent >= 0 && rows_[parent].depth >= row->depth) --parent;
        // The nearest earlier row with a smaller depth is the parent, since rows are in
        // depth-first order: from depth 2 the search passes siblings and their contents up to the
        // folder at depth 1. The root has no such row, and the key is passed on.
        if (parent < 0) {
          event->ignore();
          return;
        }
        moveCursor(parent);
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!row) {
        event->ignore();
        return;
      }
      tap(current);
      break;
    default:
      keyboardUsed_ = wasUsed;
      event->ignore();
      return;
  }
  event->accept();
  viewport()->update();
}

void ExplorerTree::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // Focus that arrives by Tab shows the frame at once, while focus from a click does not.
  if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
    keyboardUsed_ = true;
  // Gives the arrow keys a starting point: the active file if its row is shown, otherwise the
  // first row, which is the root.
  if (cursorRow() < 0 && !rows_.empty()) {
    const int active = [&] {
      for (size_t i = 0; i < rows_.size(); ++i)
        if (activePath_ && rows_[i].entry.path == *activePath_) return int(i);
      return 0;
    }();
    cursor_ = rows_[active].entry.path;
  }
  viewport()->update();
}

void ExplorerTree::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  keyboardUsed_ = false;
  viewport()->update();
}

// ---- drops ----

QString ExplorerTree::dropFolderAt(QPoint pos) const {
  if (!app_.fs) return QString();
  const int at = rowAt(pos);
  if (at < 0) return app_.fs->root();
  const ExplorerRow& row = rows_[at];
  if (row.kind == ExplorerRow::Kind::empty || row.entry.isDir) return row.entry.path;
  return app_.fs->paths().dirname(row.entry.path);
}

void ExplorerTree::hoverDrop(const std::optional<QString>& folder) {
  // Moves within the same folder return here and leave the timer running; restarting it on each
  // move would keep the folder from expanding under an unsteady pointer.
  if (folder == dropTarget_) return;
  hoverTimer_->cancel();
  hoverFolder_.reset();
  dropTarget_ = folder;
  viewport()->update();
  // The root needs no timer, and neither does a folder that is already open; both are still tinted
  // as the target.
  if (!folder || !app_.fs || *folder == app_.fs->root()) return;
  if (app_.expanded.contains(*folder)) return;
  hoverFolder_ = folder;
  hoverTimer_->start(kHoverExpandMs);
}

void ExplorerTree::leaveDrop(const QString& folder) {
  // A folder that is no longer the target must not clear the one that took its place.
  if (dropTarget_ == folder) hoverDrop(std::nullopt);
}

void ExplorerTree::entryDragMoved(const QString& dragged, QPoint pos) {
  const QString folder = dropFolderAt(pos);
  // A folder the entry may not move into becomes no target at all, so it is neither tinted nor
  // expanded.
  hoverDrop(app_.canMoveInto(dragged, folder) ? std::optional<QString>(folder) : std::nullopt);
}

void ExplorerTree::entryDropped(const QString& dragged, QPoint pos) {
  const QString folder = dropFolderAt(pos);
  hoverDrop(std::nullopt);
  // Asked again at the drop, since the workspace may have changed after the last move of the drag.
  if (!app_.canMoveInto(dragged, folder)) return;
  asynckit::detach(
      [](AppState& app, QString path, QString into) -> QCoro::Task<void> {
        QCoro::Task<bool> moving = app.movePath(path, into);
        co_await std::move(moving);
      }(app_, dragged, folder),
      QStringLiteral("moving an entry in the explorer"));
}

void ExplorerTree::filesDragMoved(std::optional<QPoint> pos) {
  if (!pos) {
    hoverDrop(std::nullopt);
    return;
  }
  hoverDrop(dropFolderAt(*pos));
}

void ExplorerTree::filesDropped(const QList<DroppedItem>& items, QPoint pos) {
  const QString folder = dropFolderAt(pos);
  hoverDrop(std::nullopt);
  // An empty folder means that no workspace is open, and the dropped files are ignored.
  if (folder.isEmpty()) return;
  asynckit::detach(
      [](AppState& app, QList<DroppedItem> dropped, QString into) -> QCoro::Task<void> {
        QCoro::Task<QStringList> importing = app.importDropped(dropped, into);
        co_await std::move(importing);
      }(app_, items, folder),
      QStringLiteral("copying dropped files into the workspace"));
}

// Tints the target folder with its visible contents, so the extent of the drop can be seen. For
// the root, backgroundTinted takes over and colours the whole view, so the two tints never lie
// over each other.
bool ExplorerTree::rowTinted(int index) const {
  if (!dropTarget_ || !app_.fs || *dropTarget_ == app_.fs->root()) return false;
  const ExplorerRow& row = rows_.at(index);
  if (row.kind != ExplorerRow::Kind::entry || row.root) return false;
  return row.entry.path == *dropTarget_ || isUnderFolder(row.entry.path, *dropTarget_);
}

bool ExplorerTree::backgroundTinted() const {
  return dropTarget_ && app_.fs && *dropTarget_ == app_.fs->root();
}
