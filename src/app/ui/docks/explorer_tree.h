#pragma once
// The explorer's tree: the visible rows of the workspace (the root and every expanded folder,
// flattened from AppState's listings) in a scrolling list that lays out and paints only the
// rows in view, so a folder of thousands of files costs what a screenful costs. It keeps no
// copy of the tree: every AppState change rebuilds the row list from the model.
#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "git/git.h"
#include "look/colors.h"
#include "workbench/workbench_timer.h"
#include "ui/docks/sidebar.h"
#include "workspace/fs.h"

class AppState;
class Motion;
class WorkspaceFs;
struct DroppedItem;

// One line of the tree: an entry, or the "Empty folder" line under an expanded folder whose
// listing shows nothing.
struct ExplorerRow {
  // `edit`: the name field of an inline edit (its entry: the renamed one, or the folder that
  // receives the new one).
  enum class Kind { entry, empty, edit };
  Kind kind = Kind::entry;
  FsEntry entry;  // for an empty line: the folder it stands in
  int depth = 0;
  bool root = false;
  bool operator==(const ExplorerRow&) const = default;
};

// The entries of a listing the explorer shows, in listing order: dot names are hidden, except
// ".github".
QList<FsEntry> shownEntries(const QList<FsEntry>& listing);
// The workspace root as an entry, named by the workspace's label.
FsEntry explorerRootEntry(const WorkspaceFs& fs);
// The rows under the root: the root row, then (when the root is expanded) its children, each
// expanded folder followed by its own.
// An inline edit stands first among its folder's children (a new entry) or in the place of the
// renamed entry.
std::vector<ExplorerRow> explorerRows(const FsEntry& root, const QSet<QString>& expanded,
                                      const QHash<QString, QList<FsEntry>>& listings,
                                      const ExplorerEdit* edit = nullptr);
// The root is expanded and listed, and shows nothing.
bool explorerRootIsEmpty(const QString& root, const QSet<QString>& expanded,
                         const QHash<QString, QList<FsEntry>>& listings);
// Whether `path` lies below `folder` (not the folder itself).
bool isUnderFolder(const QString& path, const QString& folder);
// The folder that the header's new-file and new-folder buttons create in: the active file's
// folder when it lies inside the workspace, else the root.
QString explorerTargetDir(const AppState& app);

// What the tree hands to its owner: the file-opened notice and the explorer's editing and menu,
// which live above this list.
struct ExplorerTreeHooks {
  std::function<void()> onOpened;
  // The explorer menu of an entry (the root entry for free space) at a global position, after
  // a secondary click or a long press.
  std::function<void(const FsEntry& entry, QPoint globalPos)> onMenu;
  // The "New file" link of an empty folder.
  std::function<void(const QString& folder)> newFileIn;
};

class ExplorerTree : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kHoverExpandMs = 700;
  static constexpr int kChevronTurnMs = 120;
  static constexpr int kLongPressMs = 500;
  // How far a pressed pointer may wander and still tap or hold.
  static constexpr int kLongPressSlop = 18;

  // Empty `timers`: its waits (the hover expansion, the long press) run on the event loop.
  ExplorerTree(AppState& app, ExplorerTreeHooks hooks, TimerFactory timers = {}, QWidget* parent = nullptr);
  ~ExplorerTree() override;

  // Rebuilds the rows from the model; the owner calls it on every change.
  void refresh();
  // The inline edit and its name field, which the list places over the edit's row (and
  // deletes when it is replaced); none ends it.
  void setEdit(std::optional<ExplorerEdit> edit, QWidget* field);
  QWidget* editField() const { return editField_; }
  const std::vector<ExplorerRow>& rows() const { return rows_; }
  int rowHeight() const;
  int emptyRowHeight() const;
  // The row under a point of the viewport, -1 for free space.
  int rowAt(QPoint viewportPos) const;
  // The row's box in viewport coordinates.
  QRect rowRect(int index) const;
  // The whole list's height.
  int contentHeight() const { return tops_.empty() ? 0 : tops_.back(); }
  // The row the keyboard acts on; -1 before the first move.
  int cursorRow() const;
  // How many rows the last paint drew.
  int paintedRows() const { return paintedRows_; }
  // Whether a chevron is still turning, and a folder row's turn (0 pointing right, 1 down).
  bool turning() const;
  double chevronTurn(int index) const;
  // Whether the keyboard's row is outlined: the list has the focus and took it, or a key, from the keyboard.
  bool showsCursor() const;
  // The name's colour a row is drawn with (for the git marks), and its mark letter.
  QRgb nameColor(int index) const;
  QString gitLetter(int index) const;
  bool hasDirtyDot(int index) const;
  // The "New file" link of an empty row, in viewport coordinates.
  QRect emptyLinkRect(int index) const;

  // Drops: the folder a drop at a point goes into (a folder row's own path, a file row's
  // folder, the root over free space), the folder a drag is over, and the hover that expands
  // a collapsed folder after a while.
  QString dropFolderAt(QPoint viewportPos) const;
  const std::optional<QString>& dropTarget() const { return dropTarget_; }
  void hoverDrop(const std::optional<QString>& folder);
  void leaveDrop(const QString& folder);
  // An explorer entry dragged over a point: shows where it would go when it may move there.
  void entryDragMoved(const QString& dragged, QPoint viewportPos);
  // ...and dropped: moves it when it may.
  void entryDropped(const QString& dragged, QPoint viewportPos);
  // Files from the system over a point (none: they left), and dropped.
  void filesDragMoved(std::optional<QPoint> viewportPos);
  void filesDropped(const QList<DroppedItem>& items, QPoint viewportPos);
  // Whether the row or the whole list is tinted as the drop's place.
  bool rowTinted(int index) const;
  bool backgroundTinted() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void tap(int index);
  void moveCursor(int index);
  void ensureVisible(int index);
  void updateScrollBar();
  void placeEditField();
  int firstRowAtOrBelow(int y) const;
  void paintRow(QPainter& p, int index, const QRect& box, const TarnColors& colors);
  void longPressed();
  std::optional<QString> rowKey(int index) const;
  // The change kind of a file or, for a folder, the strongest among what lies inside it.
  std::optional<ChangeKind> changeOf(const ExplorerRow& row) const;

  AppState& app_;
  ExplorerTreeHooks hooks_;
  TarnColors colors_;  // the model's, as of the last rebuild (it builds them anew on every read)
  std::vector<ExplorerRow> rows_;
  std::vector<int> tops_;  // tops_[i] is row i's top; one more for the end
  std::optional<QString> cursor_;
  std::optional<QString> lastActive_;
  int hovered_ = -1;
  int hoveredLink_ = -1;            // the empty line whose link is under the pointer
  std::optional<QString> pressed_;  // the key of the row the button went down on
  bool pressedOnLink_ = false;
  bool keyboardUsed_ = false;
  bool longPressed_ = false;
  QPoint pressPos_;
  QPoint pressGlobal_;
  int paintedRows_ = 0;
  QSet<QString> lastExpanded_;
  bool listed_ = false;
  std::unordered_map<QString, std::unique_ptr<Motion>> turns_;
  // Changes by workspace-relative path; folders hold the strongest change below them.
  QHash<QString, ChangeKind> fileChanges_;
  QHash<QString, ChangeKind> folderChanges_;
  QSet<QString> dirty_;
  std::optional<QString> activePath_;
  std::optional<QString> dropTarget_;
  std::optional<QString> hoverFolder_;  // the folder the pending hover timer expands
  std::unique_ptr<OneShotTimer> hoverTimer_;
  std::unique_ptr<OneShotTimer> longPressTimer_;
  std::optional<ExplorerEdit> edit_;
  QPointer<QWidget> editField_;
};
