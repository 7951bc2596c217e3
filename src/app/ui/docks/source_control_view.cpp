/*
 * Shows the repository's state and starts git operations on it: a header with refresh, push and
 * pull, a commit box, and a self-painted list of staged and unstaged changes. AppState holds the
 * status and the busy flag; its changed signal leads to rebuild(), which refreshes the widgets or
 * swaps in an empty state when there is no backend. User actions go the other way, wrapped as
 * coroutines and passed to AppState::gitRun. Because these run detached, their callbacks hold
 * guarded pointers and check them again after waiting. ChangeList knows nothing of git and reports
 * clicks through hooks.
 */
#include "ui/docks/source_control_view.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "asynckit/async.h"
#include "git/git_backend.h"
#include "git/github_account.h"
#include "l10n/gen/app_localizations.h"
#include "ui/docks/sidebar.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "ui/kit/menus.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/prompts.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"
#include "workspace/fs.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}
MaterialGlyph refreshGlyph() { return glyph("refresh", 0xE5D5); }
MaterialGlyph uploadGlyph() { return glyph("upload", 0xF09B); }
MaterialGlyph downloadGlyph() { return glyph("download", 0xF090); }
MaterialGlyph branchGlyph() { return glyph("call_split", 0xE0B6); }

// The part after the last slash: "src/a.txt" gives "a.txt", and a path without a slash is returned
// whole.
QString fileName(const QString& path) { return path.section(u'/', -1); }
// The part before the last slash: "src/ui/a.txt" gives "src/ui", and a file at the root gives an
// empty string, so no folder is drawn for it.
QString folderPart(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? QString() : path.left(slash);
}
// True for files that are new. openChange shows these whole instead of as a diff, and the discard
// prompt warns that the file itself will be deleted.
bool opensAsFile(ChangeKind kind) { return kind == ChangeKind::untracked || kind == ChangeKind::added; }

using Sentence = QCoro::Task<std::optional<QString>>;

// The operations the view hands to gitRun. Plain coroutines, so that nothing
// they use lives in a lambda's captures.
Sentence stageRun(std::shared_ptr<GitBackend> git, QList<GitChange> changes, bool unstage) {
  if (unstage)
    co_await git->unstageChanges(changes);
  else
    co_await git->stageChanges(changes);
  co_return std::nullopt;
}
Sentence discardRun(std::shared_ptr<GitBackend> git, QList<GitChange> changes) {
  co_await git->discardChanges(changes);
  co_return std::nullopt;
}
// The caller words the success sentence beforehand, so it names the branch that was current when
// the commit was started.
Sentence commitRun(std::shared_ptr<GitBackend> git, QString message, QString done) {
  co_await git->commit(message);
  co_return done;
}
Sentence pushRun(std::shared_ptr<GitBackend> git) {
  co_await git->push();
  co_return AppLocalizations::current().pushed();
}
// Unlike the other runs, the sentence comes from the backend itself.
Sentence pullRun(std::shared_ptr<GitBackend> git) { co_return co_await git->pull(); }
Sentence checkoutRun(std::shared_ptr<GitBackend> git, QString name) {
  co_await git->checkout(name);
  co_return AppLocalizations::current().switchedTo(name);
}
// No separate checkout follows: the returned sentence takes createBranch to have switched already.
Sentence createBranchRun(std::shared_ptr<GitBackend> git, QString name) {
  co_await git->createBranch(name);
  co_return AppLocalizations::current().switchedToANewBranch(name);
}
// Wraps stageRun as an operation for gitRun. The lambda copies its captures into the coroutine's
// parameters, so the lambda may be gone before the work finishes.
AppState::GitOperation staging(QList<GitChange> changes, bool unstage) {
  return [changes, unstage](std::shared_ptr<GitBackend> git) { return stageRun(std::move(git), changes, unstage); };
}

// A thin bar with a light sweeping across it while an operation runs.
class BusyBar : public QWidget {
 public:
  BusyBar(QRgb color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedHeight(2);
    startTimer(16);
  }

 protected:
  void timerEvent(QTimerEvent*) override {
    // Ninety steps of 16 ms make one sweep last about 1.4 seconds.
    phase_ = (phase_ + 1) % 90;
    update();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(withAlpha(color_, 0.2)));
    const int w = std::max(1, width() / 3);
    // The light starts just outside the left edge and leaves at the right. At width 300 it is 100
    // wide, and x runs from -100 at phase 0 to 295 at phase 89.
    const int x = (width() + w) * phase_ / 90 - w;
    p.fillRect(QRect(x, 0, w, height()), QColor::fromRgba(color_));
  }

 private:
  QRgb color_;
  int phase_ = 0;
};

// The branch, how far it is from its upstream and the backend; taps open the branch menu.
class BranchChip : public KitPressable {
 public:
  BranchChip(const TarnColors& colors, std::function<void(QPoint)> onTap, QWidget* parent)
      : KitPressable(parent), colors_(colors), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(30);
  }
  // Called on each rebuild with a backend; counts carries its own trailing space, which separates
  // it from the label.
  void set(QString branch, QString counts, QString label) {
    branch_ = std::move(branch);
    counts_ = std::move(counts);
    label_ = std::move(label);
    setAccessibleName(branch_);
    update();
  }
  // With branch "main", counts "↑2 " and label "git" this gives "main ↑2 git".
  QString text() const { return branch_ + u' ' + counts_ + label_; }
  bool acts() const override { return true; }

 protected:
  void activate() override {
    // Reported in window coordinates, the form openBranchMenu passes on, at the bottom left corner
    // so that the menu opens under the chip.
    if (onTap_) onTap_(mapTo(window(), rect().bottomLeft()));
  }
  QPainterPath inkShape() const override { return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(8))); }
  QRgb inkColor() const override { return colors_.accent(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(colors_.line()), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // widget.
    p.drawPath(roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(colors_.controlRadius(8))));
    paintInk(p);
    int x = 8;
    paintGlyph(p, branchGlyph(), QRectF(x, 0, 16, height()), 15, colors_.subtext());
    x += 20;
    const QFont bold = kitdraw::uiFont(12.5, QFont::Bold);
    const QFont normal = kitdraw::uiFont(12);
    const QFont small = kitdraw::uiFont(10.5);
    const int arrowRoom = 22;
    // The branch name gets the space first. At width 250 the room is 200; a name that fills it
    // moves x to 234, past the limit of 228, so the counts and the label are both left out.
    const int room = std::max(0, width() - x - arrowRoom);
    p.setFont(bold);
    p.setPen(QColor::fromRgba(colors_.text()));
    const QString b = QFontMetrics(bold).elidedText(branch_, Qt::ElideRight, room);
    p.drawText(QRect(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, b);
    x += QFontMetrics(bold).horizontalAdvance(b) + 6;
    if (!counts_.isEmpty() && x < width() - arrowRoom) {
      p.setFont(normal);
      p.setPen(QColor::fromRgba(colors_.accent()));
      p.drawText(QRect(x, 0, width() - arrowRoom - x, height()), Qt::AlignVCenter | Qt::AlignLeft, counts_);
      x += QFontMetrics(normal).horizontalAdvance(counts_);
    }
    if (x < width() - arrowRoom) {
      p.setFont(small);
      p.setPen(QColor::fromRgba(colors_.muted()));
      p.drawText(QRect(x, 0, width() - arrowRoom - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetrics(small).elidedText(label_, Qt::ElideRight, width() - arrowRoom - x));
    }
    paintGlyph(p, kit_glyph::expandMore(), QRectF(width() - arrowRoom, 0, 18, height()), 16, colors_.subtext());
  }

 private:
  TarnColors colors_;
  std::function<void(QPoint)> onTap_;
  QString branch_;
  QString counts_;
  QString label_;
};

}  // namespace

// One-character mark for the right edge of a row. The empty string after the switch covers only a
// value outside the enum.
QString changeLetter(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::modified: return QStringLiteral("M");
    case ChangeKind::added: return QStringLiteral("A");
    case ChangeKind::deleted: return QStringLiteral("D");
    case ChangeKind::untracked: return QStringLiteral("U");
    case ChangeKind::renamed: return QStringLiteral("R");
    case ChangeKind::conflicted: return QStringLiteral("!");
  }
  return QString();
}

// Kinds share colours in pairs: modified with renamed, added with untracked, deleted with
// conflicted. The letter tells the two of a pair apart.
QRgb changeColor(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::modified:
    case ChangeKind::renamed: return qRgb(0xD6, 0xC3, 0x9A);
    case ChangeKind::added:
    case ChangeKind::untracked: return qRgb(0x9C, 0xC5, 0xA5);
    case ChangeKind::deleted:
    case ChangeKind::conflicted: return qRgb(0xE0, 0x90, 0x7E);
  }
  return qRgb(0xD6, 0xC3, 0x9A);
}

// ---- the change list

ChangeList::ChangeList(const TarnColors& colors, Hooks hooks, QWidget* parent)
    : QAbstractScrollArea(parent), colors_(colors), hooks_(std::move(hooks)) {
  setFrameShape(QFrame::NoFrame);
  // Without tracking, Qt reports moves only while a button is held, and the hover highlight and
  // tooltips would not follow the pointer.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  // Rows are exactly as wide as the viewport and their text is elided, so there is nothing to
  // scroll sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Taller rows for fingers. The result is baked into tops_ by layoutRows, so a change takes effect
// at the next layout.
int ChangeList::rowHeight() const { return isTouchFirst(this) ? 44 : 28; }

// Replaces all rows at once. The staged group is left out when empty, while the header for
// unstaged changes is there even with a count of 0. Two staged and three unstaged changes give 2
// headers and 5 changes, the 7 rows reserved; with nothing staged, three changes give 4 rows.
void ChangeList::setStatus(const QList<GitChange>& staged, const QList<GitChange>& unstaged, bool speaksOfStaging,
                           bool busy) {
  std::vector<Row> rows;
  rows.reserve(staged.size() + unstaged.size() + 2);
  if (!staged.isEmpty()) {
    rows.push_back(Row{Row::Kind::header, true, int(staged.size()), {}});
    for (const GitChange& c : staged) rows.push_back(Row{Row::Kind::change, true, 0, c});
  }
  rows.push_back(Row{Row::Kind::header, false, int(unstaged.size()), {}});
  for (const GitChange& c : unstaged) rows.push_back(Row{Row::Kind::change, false, 0, c});
  rows_ = std::move(rows);
  speaksOfStaging_ = speaksOfStaging;
  busy_ = busy;
  // Both are indexes into the old rows. Clearing pressed_ also means that a press made before a
  // refresh cannot act on whatever row took that place.
  hovered_ = pressed_ = -1;
  layoutRows();
  viewport()->update();
}

void ChangeList::setColors(const TarnColors& colors) {
  if (colors == colors_) return;
  colors_ = colors;
  viewport()->update();
}

// Computes where each row starts. tops_ has one entry more than rows_, the end of the last row, so
// a row's height is the difference between neighbouring entries. It must run after every change of
// rows_ or of the viewport's size.
void ChangeList::layoutRows() {
  tops_.assign(rows_.size() + 1, 0);
  const int h = rowHeight();
  int y = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    tops_[i] = y;
    y += rows_[i].kind == Row::Kind::header ? kHeaderHeight : h;
  }
  tops_[rows_.size()] = y;
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(h);
  // With 500 pixels of content in a viewport of 300, the bar runs from 0 to 200. setRange also
  // pulls the current value back when the content has shrunk.
  verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

// tops_ is empty until the first layout. The extra space lets the last row scroll clear of the
// bottom edge.
int ChangeList::contentHeight() const { return (tops_.empty() ? 0 : tops_.back()) + kEndSpace; }

// Given in viewport coordinates, so it moves with the scroll position. The index must be that of
// an existing row; the extra entry in tops_ makes index + 1 valid for the last one.
QRect ChangeList::rowRect(int index) const {
  const int y = tops_[index] - verticalScrollBar()->value();
  return QRect(0, y, viewport()->width(), tops_[index + 1] - tops_[index]);
}

// Painting, tooltips and clicks all take the button's place from here, which keeps them in
// agreement.
QRect ChangeList::buttonRect(int index) const {
  const Row& row = rows_[index];
  const QRect box = rowRect(index);
  if (row.kind == Row::Kind::header) {
    // A group without changes has nothing to stage. An empty rectangle contains no point, so the
    // button is neither painted nor clickable.
    if (row.count == 0) return QRect();
    return QRect(box.right() - 8 - 22, box.center().y() - 11, 22, 22);
  }
  // Leaves the 22-pixel column for the status letter, and 6 pixels of margin, free on the right.
  return QRect(box.right() - 6 - 22 - 24, box.center().y() - 12, 24, 24);
}

// Maps a viewport position to a row, or to -1 above the rows, below them or before any layout.
int ChangeList::rowAt(QPoint pos) const {
  const int y = pos.y() + verticalScrollBar()->value();
  if (y < 0 || tops_.empty() || y >= tops_.back()) return -1;
  // Finds the first row starting after y and steps back one. With tops_ {0, 30, 58}, y = 30 finds
  // the entry 58 at index 2 and yields row 1. The check above keeps the search from reaching the
  // end.
  const auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
  return int(it - tops_.begin()) - 1;
}

void ChangeList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The scroll range and page step depend on the viewport's height.
  layoutRows();
}

void ChangeList::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  paintedRows_ = 0;
  if (rows_.empty()) return;
  const auto& text = AppLocalizations::current();
  const int offset = verticalScrollBar()->value();
  // Starts at the row crossing the top edge, so a long list costs only as much as its visible
  // part. rowAt may give -1, for instance in the space after the last row.
  const int first = std::max(0, rowAt(QPoint(0, 0)));
  const QFont headerFont = kitdraw::uiFont(11, QFont::Bold);
  const QFont countFont = kitdraw::uiFont(10, QFont::Bold);
  const QFont nameFont = kitdraw::uiFont(13);
  const QFont folderFont = kitdraw::uiFont(11);
  const QFont letterFont = kitdraw::uiFont(12, QFont::Bold);
  // Stops at the first row that starts below the viewport; paintedRows_ ends up as the number of
  // rows drawn.
  for (int i = first; i < int(rows_.size()) && tops_[i] < offset + viewport()->height(); ++i) {
    ++paintedRows_;
    const Row& row = rows_[i];
    const QRect box = rowRect(i);
    if (i == hovered_) {
      p.fillRect(QRectF(box).adjusted(4, 1, -4, -1), QColor::fromRgba(withAlpha(colors_.text(), 0.06)));
    }
    if (row.kind == Row::Kind::header) {
      // The staged group is named after staging only if the backend has such a thing; otherwise
      // its files are called picked for the commit.
      const QString title = !row.stagedGroup ? text.changes()
                            : speaksOfStaging_ ? text.stagedChanges()
                                               : text.pickedForCommit();
      p.setFont(headerFont);
      p.setPen(QColor::fromRgba(colors_.subtext()));
      // The two spaces are part of the measured text, so the count drawn next starts after the
      // gap.
      const QString shown = title + QStringLiteral("  ");
      p.drawText(box.adjusted(12, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, shown);
      p.setFont(countFont);
      p.setPen(QColor::fromRgba(colors_.muted()));
      p.drawText(box.adjusted(12 + QFontMetrics(headerFont).horizontalAdvance(shown), 0, 0, 0),
                 Qt::AlignVCenter | Qt::AlignLeft, QString::number(row.count));
      const QRect b = buttonRect(i);
      if (!b.isEmpty())
        paintGlyph(p, row.stagedGroup ? kit_glyph::remove() : kit_glyph::add(), QRectF(b), 16,
                   busy_ ? colors_.muted() : colors_.subtext());
      continue;
    }
    const GitChange& c = row.change;
    int x = 12;
    FileDot::paint(p, QRectF(x, box.center().y() - 8, 16, 16), fileName(c.path));
    x += 22;
    const QRect button = buttonRect(i);
    const int letterX = box.right() - 6 - 22;
    // In a row 300 wide the button starts at 247 and the name at 34, leaving 209 pixels for the
    // name and folder together.
    const int room = std::max(0, button.left() - 4 - x);
    QFont nf = nameFont;
    // Set before measuring, on a copy, so the strike-out of a deleted file does not carry over to
    // the next row.
    nf.setStrikeOut(c.kind == ChangeKind::deleted);
    p.setFont(nf);
    p.setPen(QColor::fromRgba(colors_.text()));
    const QString name = QFontMetrics(nf).elidedText(fileName(c.path), Qt::ElideRight, room);
    p.drawText(QRect(x, box.top(), room, box.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    const int nameWidth = QFontMetrics(nf).horizontalAdvance(name) + 6;
    const QString folder = folderPart(c.path);
    // The folder gets only what the name leaves, and is dropped when 12 pixels or fewer remain. In
    // a room of 209, a name 100 wide leaves it 103.
    if (!folder.isEmpty() && room - nameWidth > 12) {
      p.setFont(folderFont);
      p.setPen(QColor::fromRgba(colors_.muted()));
      // Cut on the left, since the folders nearest the file tell more than the root.
      p.drawText(QRect(x + nameWidth, box.top(), room - nameWidth, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetrics(folderFont).elidedText(folder, Qt::ElideLeft, room - nameWidth));
    }
    // A finger cannot hover, so touch devices show the button on each change row.
    if (i == hovered_ || isTouchFirst(this))
      paintGlyph(p, row.stagedGroup ? kit_glyph::remove() : kit_glyph::add(), QRectF(button), 16,
                 busy_ ? colors_.muted() : colors_.subtext());
    p.setFont(letterFont);
    p.setPen(QColor::fromRgba(changeColor(c.kind)));
    p.drawText(QRect(letterX, box.top(), 22, box.height()), Qt::AlignCenter, changeLetter(c.kind));
  }
}

void ChangeList::mouseMoveEvent(QMouseEvent* event) {
  const int at = rowAt(event->position().toPoint());
  // Repaint only when the pointer enters another row, not on each move.
  if (at != hovered_) {
    hovered_ = at;
    viewport()->update();
  }
  if (at >= 0) {
    const QRect b = buttonRect(at);
    const Row& row = rows_[at];
    QString tip;
    if (b.contains(event->position().toPoint())) {
      const auto& text = AppLocalizations::current();
      if (row.kind == Row::Kind::header)
        tip = row.stagedGroup ? text.unstageAll() : text.stageAll();
      else
        tip = row.stagedGroup ? text.unstage() : text.stage();
    }
    // Set even when tip is empty, which removes the button's tooltip once the pointer moves to the
    // rest of the row.
    viewport()->setToolTip(tip);
  }
}

void ChangeList::leaveEvent(QEvent* event) {
  QAbstractScrollArea::leaveEvent(event);
  hovered_ = -1;
  viewport()->update();
}

void ChangeList::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = rowAt(event->position().toPoint());
}

void ChangeList::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int at = rowAt(pos);
  const int was = pressed_;
  // Reset before any return, so that each press counts for one release at most.
  pressed_ = -1;
  // A click counts only if press and release hit the same row, so dragging away cancels it.
  if (event->button() != Qt::LeftButton || at < 0 || at != was) return;
  // A copy, because the hooks start git operations and a status change during the call could
  // replace rows_.
  const Row row = rows_[at];
  const bool onButton = buttonRect(at).contains(pos);
  if (row.kind == Row::Kind::header) {
    // Headers react only on their button, and with it act on the whole group.
    if (onButton && !busy_ && hooks_.groupAction) hooks_.groupAction(row.stagedGroup);
    return;
  }
  if (onButton) {
    // Staging waits until the running operation is over, while opening a change below stays
    // possible.
    if (!busy_ && hooks_.toggleStage) hooks_.toggleStage(row.change);
  } else if (hooks_.open) {
    hooks_.open(row.change);
  }
}

void ChangeList::contextMenuEvent(QContextMenuEvent* event) {
  const int at = rowAt(event->pos());
  // Headers have no menu.
  if (at < 0 || rows_[at].kind != Row::Kind::change || !hooks_.menu) return;
  hooks_.menu(rows_[at].change, event->globalPos());
}

// ---- the view

SourceControlView::SourceControlView(AppState& app, SourceControlHooks hooks, QWidget* parent)
    : QWidget(parent), app_(app), hooks_(std::move(hooks)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // Created here and not with the rest of the commit box, because the one editor is handed to
  // buildCommitBox later. It stays hidden until then.
  message_ = new QPlainTextEdit(this);
  message_->setFrameShape(QFrame::NoFrame);
  // Tab moves on to the next control instead of typing a tab character.
  message_->setTabChangesFocus(true);
  message_->hide();
  connect(message_, &QPlainTextEdit::textChanged, this, [this] {
    const int lines = std::clamp(message_->document()->blockCount(), 1, 5);
    const int line = QFontMetrics(message_->font()).lineSpacing();
    message_->setFixedHeight(lines * line + 14);
  });
  connect(&app_, &AppState::changed, this, [this] { rebuild(); });
  rebuild();
}

QString SourceControlView::chipText() const {
  // chip_ is null until the commit box has been built, and only a BranchChip is ever assigned to
  // it, which is what makes the cast valid.
  return chip_ ? static_cast<BranchChip*>(chip_)->text() : QString();
}

// isVisible() is also false while a parent is hidden, so this speaks of what is really on screen.
bool SourceControlView::showsNothingToCommit() const { return clean_ && clean_->isVisible(); }

void SourceControlView::run(std::function<void()> start) { start(); }

// Builds the header with the buttons the backend allows and puts it in place of the old one.
void SourceControlView::rebuildHeader(bool backend, bool publishes, bool busy) {
  // Joins everything the header depends on here: backend, publishing, busy state and theme. An
  // unchanged key keeps the existing buttons, and so their hover and tooltip state, through the
  // frequent rebuilds.
  const QString key = QStringLiteral("%1%2%3%4").arg(backend).arg(publishes).arg(busy).arg(app_.colors().id());
  if (header_ && key == headerKey_) return;
  headerKey_ = key;
  const TarnColors colors = app_.colors();
  const auto& text = AppLocalizations::current();
  QList<QWidget*> actions;
  QPointer<AppState> app(&app_);
  if (backend) {
    actions.append(new TarnIconButton({refreshGlyph(), text.refresh(),
                                       [app] {
                                         if (app) asynckit::detach(app->refreshGit(), QStringLiteral("refreshing git"));
                                       },
                                       colors.subtext(), 18, true, colors}));
    // A backend whose commits publish has nothing left to push, so it gets no push button.
    if (!publishes) {
      // While an operation runs the function stays empty and the button has no action, which keeps
      // a second push from being started here.
      std::function<void()> push;
      if (!busy)
        push = [app] {
          if (!app) return;
          asynckit::detach(app->gitRun(&pushRun),
                           QStringLiteral("pushing"));
        };
      actions.append(new TarnIconButton({uploadGlyph(), text.push(), push, colors.subtext(), 18, true, colors}));
    }
    std::function<void()> pull;
    if (!busy)
      pull = [app] {
        if (!app) return;
        asynckit::detach(app->gitRun(&pullRun),
                         QStringLiteral("pulling"));
      };
    actions.append(new TarnIconButton({downloadGlyph(), text.pull(), pull, colors.subtext(), 18, true, colors}));
  }
  auto* header = new SidebarHeader(text.sourceControl(), colors, actions, this);
  if (header_) {
    // replaceWidget hands back the old layout item, which the caller has to delete; the widget in
    // it is not deleted with it.
    delete layout_->replaceWidget(header_, header);
    // Deferred, because a press on one of the old header's own buttons may still be running when
    // the rebuild happens.
    header_->deleteLater();
  } else {
    layout_->insertWidget(0, header);
  }
  header_ = header;
}

// Brings the whole view in line with AppState. It runs on every changed signal, so costly widgets
// are reused while their key stays the same and the others are just given new values.
void SourceControlView::rebuild() {
  const TarnColors colors = app_.colors();
  const auto& text = AppLocalizations::current();
  const bool backend = app_.fs && app_.gitBackend;
  const bool publishes = backend && app_.gitBackend->commitPublishes();
  const bool signedIn = app_.github && app_.github->signedIn();
  rebuildHeader(backend, publishes, app_.gitBusy);

  if (!backend) {
    // Hidden, not deleted: the body contains the message editor, so a half-written commit message
    // survives the time without a backend.
    if (body_) body_->hide();
    const bool scratch = app_.fs && app_.fs->isScratch();
    // Covers the inputs that choose the title, the message and the buttons: an open folder, a
    // scratch folder, the sign-in and the theme.
    const QString key = QStringLiteral("%1%2%3%4").arg(bool(app_.fs)).arg(scratch).arg(signedIn).arg(colors.id());
    if (!empty_ || key != emptyKey_) {
      emptyKey_ = key;
      QList<QWidget*> actions;
      actions.append(new TarnButton({colors, text.cloneFromGithub(), hooks_.cloneFromGitHub, std::nullopt,
                                     std::nullopt, true}));
      if (!signedIn) actions.append(new TarnButton({colors, text.signInToGithub(), hooks_.signInToGitHub}));
      EmptyState::Options options;
      options.spot = Spot::git;
      options.title = app_.fs ? text.notAGitRepository() : text.noRepositoryOpen();
      // No folder at all comes first, then a scratch folder, then an ordinary folder that is not a
      // repository.
      options.message = !app_.fs  ? text.openAFolderThatsAGit()
                        : scratch ? text.sourceControlHereWorksForRepositories()
                                  : text.thisFolderIsntAGitRepository();
      options.actions = actions;
      options.top = true;
      auto* empty = new EmptyState(colors, options, this);
      if (empty_) {
        delete layout_->replaceWidget(empty_, empty);
        empty_->deleteLater();
      } else {
        layout_->addWidget(empty, 1);
      }
      empty_ = empty;
    }
    empty_->show();
    return;
  }
  if (empty_) {
    layout_->removeWidget(empty_);
    empty_->deleteLater();
    // Clearing the pointer and key makes the next loss of the backend build a new empty state
    // instead of using the one about to be deleted.
    empty_ = nullptr;
    emptyKey_.clear();
  }
  // Built on first need and then kept, so the pointers set by buildCommitBox are valid from here
  // on.
  if (!body_) {
    body_ = buildCommitBox();
    layout_->addWidget(body_, 1);
  }
  body_->show();

  // There may be a backend but no status yet. Both lists are then empty and the chip shows "…" for
  // the branch.
  const std::optional<GitStatus>& status = app_.gitStatus;
  const QList<GitChange> staged = status ? status->staged() : QList<GitChange>();
  const QList<GitChange> unstaged = status ? status->unstaged() : QList<GitChange>();
  const bool busy = app_.gitBusy;
  const QString label = app_.gitBackend->label();
  busy_->setVisible(busy);

  QString counts;
  // Two commits ahead and one behind give "↑2 ↓1 "; a count of zero is left out.
  if (status && status->ahead > 0) counts += QStringLiteral("↑%1 ").arg(status->ahead);
  if (status && status->behind > 0) counts += QStringLiteral("↓%1 ").arg(status->behind);
  static_cast<BranchChip*>(chip_)->set(status ? status->branch : QStringLiteral("…"), counts, label);
  message_->setPlaceholderText(text.messageCommitOn(status ? status->branch : QStringLiteral("branch")));

  const bool nothing = staged.isEmpty() && unstaged.isEmpty();
  // The label tells what a press will do: commit and push where commits publish, commit all when
  // nothing is staged, otherwise commit what is staged.
  TarnButton::Params commit{colors,
                            publishes           ? text.commitPush()
                            : staged.isEmpty()  ? text.commitAll()
                                                : text.commit(),
                            nullptr, kit_glyph::check(), std::nullopt, true};
  // Without a handler the button does nothing, so a commit can be started neither during an
  // operation nor without changes.
  if (!busy && !nothing) commit.onPressed = [this] { commitNow(); };
  commit_->setParams(commit);

  signInToCommit_->setVisible(publishes && !signedIn);
  const int ahead = status ? status->ahead : 0;
  // Unpushed commits exist only where committing and pushing are separate steps.
  pushCommits_->setVisible(!publishes && ahead > 0);
  if (!publishes && ahead > 0) {
    QPointer<AppState> app(&app_);
    TarnButton::Params push{colors, text.pushCommits(ahead), nullptr, uploadGlyph()};
    if (!busy)
      push.onPressed = [app] {
        if (!app) return;
        asynckit::detach(app->gitRun(&pushRun),
                         QStringLiteral("pushing"));
      };
    pushCommits_->setParams(push);
  }

  // The texts of this empty state are fixed, so only the theme can make it outdated.
  const QString cleanKey = colors.id();
  if (nothing) {
    list_->hide();
    if (!clean_ || cleanKey != cleanKey_) {
      cleanKey_ = cleanKey;
      EmptyState::Options options;
      options.spot = Spot::clean;
      options.title = text.nothingToCommit();
      options.message = text.changesYouMakeShowHere();
      options.top = true;
      auto* clean = new EmptyState(colors, options, body_);
      if (clean_) {
        delete body_->layout()->replaceWidget(clean_, clean);
        clean_->deleteLater();
      } else {
        static_cast<QVBoxLayout*>(body_->layout())->addWidget(clean, 1);
      }
      clean_ = clean;
    }
    clean_->show();
  } else {
    if (clean_) clean_->hide();
    list_->setColors(colors);
    // Only the backend labelled "git" is described in terms of staging; rowMenu makes the same
    // test for its labels.
    list_->setStatus(staged, unstaged, label == QStringLiteral("git"), busy);
    list_->show();
  }
}

// Builds the body: the busy bar on top, then the chip, editor and buttons, and the change list
// taking the remaining height. It sets up structure and fixed colours only; rebuild() calls it
// once and then fills in texts, visibility and handlers.
QWidget* SourceControlView::buildCommitBox() {
  const TarnColors colors = app_.colors();
  const auto& text = AppLocalizations::current();
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  busy_ = new BusyBar(colors.accent(), body);
  column->addWidget(busy_);
  auto* box = new QWidget(body);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(10, 6, 10, 8);
  boxLayout->setSpacing(6);
  chip_ = new BranchChip(colors, [this](QPoint at) { openBranchMenu(at); }, box);
  boxLayout->addWidget(chip_);
  // Changing the parent hides a widget, hence the show() further down.
  message_->setParent(box);
  QPalette pal = message_->palette();
  pal.setColor(QPalette::Base, QColor::fromRgba(withAlpha(colors.text(), 0.05)));
  pal.setColor(QPalette::Text, QColor::fromRgba(colors.text()));
  pal.setColor(QPalette::PlaceholderText, QColor::fromRgba(colors.muted()));
  message_->setPalette(pal);
  message_->setFont(kitdraw::uiFont(13));
  // The font has just changed and no text edit has triggered the height handler, so the one-line
  // height is set here with the same 14 pixels of padding.
  message_->setFixedHeight(QFontMetrics(message_->font()).lineSpacing() + 14);
  message_->show();
  boxLayout->addWidget(message_);
  commit_ = new TarnButton({colors, text.commit()}, box);
  boxLayout->addWidget(commit_);
  signInToCommit_ = new TarnButton({colors, text.signInToGithubToCommit2(), hooks_.signInToGitHub}, box);
  boxLayout->addWidget(signInToCommit_);
  // The count of 1 is a placeholder: rebuild() hides the button or gives it the real number before
  // it is seen.
  pushCommits_ = new TarnButton({colors, text.pushCommits(1)}, box);
  boxLayout->addWidget(pushCommits_);
  column->addWidget(box);

  QPointer<AppState> app(&app_);
  ChangeList::Hooks hooks;
  // Capturing this is sound because the list is a descendant of the view and is destroyed with it.
  hooks.open = [this](const GitChange& c) { openChange(c); };
  hooks.toggleStage = [app](const GitChange& c) {
    if (!app) return;
    // The change's present side decides the direction: a staged one is unstaged, and the other way
    // round.
    asynckit::detach(app->gitRun(staging({c}, c.staged)), QStringLiteral("staging"));
  };
  hooks.groupAction = [app](bool stagedGroup) {
    if (!app || !app->gitStatus) return;
    // Read from the current status at the click rather than from the rows, so the operation gets
    // the latest lists.
    const QList<GitChange> changes = stagedGroup ? app->gitStatus->staged() : app->gitStatus->unstaged();
    asynckit::detach(app->gitRun(staging(changes, stagedGroup)), QStringLiteral("staging all"));
  };
  hooks.menu = [this](const GitChange& c, QPoint globalPos) {
    // The list reports screen coordinates, while the menu is placed in window coordinates.
    showTarnContextMenu(this, window()->mapFromGlobal(globalPos), rowMenu(c), app_.colors());
  };
  list_ = new ChangeList(colors, std::move(hooks), body);
  column->addWidget(list_, 1);
  return body;
}

void SourceControlView::openChange(const GitChange& change) {
  if (opensAsFile(change.kind))
    asynckit::detach(app_.openFile(app_.absPath(change.path)), QStringLiteral("opening a changed file"));
  else
    app_.openPage(std::make_unique<DiffTab>(change.path));
  // Called without waiting for the file to load, so a drawer can close at once.
  if (hooks_.onOpened) hooks_.onOpened();
}

// Builds the menu for one change. The entries copy the change and hold guarded pointers, because
// they may be chosen after the list was refilled or the view closed.
std::vector<MenuEntry> SourceControlView::rowMenu(const GitChange& change) {
  const auto& text = AppLocalizations::current();
  QPointer<SourceControlView> self(this);
  QPointer<AppState> app(&app_);
  std::vector<MenuEntry> entries;
  entries.push_back(MenuEntry{text.openChanges(), [self, change] {
                                if (self) self->openChange(change);
                              }});
  // A deleted file can still be shown as a diff, but there is no file left to open.
  if (change.kind != ChangeKind::deleted)
    entries.push_back(MenuEntry{text.openFile3(), [self, change] {
                                  if (!self) return;
                                  asynckit::detach(self->app_.openFile(self->app_.absPath(change.path)),
                                                   QStringLiteral("opening a changed file"));
                                  if (self->hooks_.onOpened) self->hooks_.onOpened();
                                }});
  entries.push_back(MenuEntry::divider());
  const bool speaksOfStaging = app_.gitBackend && app_.gitBackend->label() == QStringLiteral("git");
  const QString stageLabel = change.staged ? text.unstage() : speaksOfStaging ? text.stage() : text.pickForCommit();
  entries.push_back(MenuEntry{stageLabel, [app, change] {
                                if (!app) return;
                                asynckit::detach(app->gitRun(staging({change}, change.staged)), QStringLiteral("staging"));
                              }});
  entries.push_back(MenuEntry{text.discardChanges(), [self, change] {
                                if (!self) return;
                                // A coroutine lambda without captures: the view and the change are
                                // parameters, kept in its frame while the prompt is open.
                                auto asking = [](QPointer<SourceControlView> view, GitChange c) -> QCoro::Task<void> {
                                  const auto& t = AppLocalizations::current();
                                  const bool yes = co_await confirm(
                                      view, t.discardChangesTo(fileName(c.path)),
                                      opensAsFile(c.kind) ? t.theNewFileWillBeDeleted() : t.yourChangesWillBeLost(),
                                      t.discard());
                                  // The view may have been closed while the question was showing,
                                  // so it is checked again before use.
                                  if (!yes || !view) co_return;
                                  AppState::GitOperation operation = [c](std::shared_ptr<GitBackend> git) {
                                    return discardRun(std::move(git), {c});
                                  };
                                  QCoro::Task<bool> running = view->app_.gitRun(std::move(operation));
                                  co_await std::move(running);
                                };
                                asynckit::detach(asking(self, change), QStringLiteral("discarding changes"));
                              }});
  return entries;
}

void SourceControlView::commitNow() {
  // A message of only spaces or line breaks counts as empty and gets a hint instead of a commit.
  const QString message = message_->toPlainText().trimmed();
  if (message.isEmpty()) {
    app_.toast(AppLocalizations::current().writeACommitMessageFirst());
    return;
  }
  const bool publishes = app_.gitBackend && app_.gitBackend->commitPublishes();
  // Without a status the success sentence names GitHub in place of a branch.
  const QString branch = app_.gitStatus ? app_.gitStatus->branch : QStringLiteral("GitHub");
  const QString done = publishes ? AppLocalizations::current().committedAndPushedTo(branch)
                                 : AppLocalizations::current().committed();
  auto committing = [](QPointer<SourceControlView> view, QString message, QString done) -> QCoro::Task<void> {
    // Named first: a temporary in a co_await expression is not safe with every compiler.
    AppState::GitOperation operation = [message, done](std::shared_ptr<GitBackend> git) {
      return commitRun(std::move(git), message, done);
    };
    QCoro::Task<bool> running = view->app_.gitRun(std::move(operation));
    const bool ok = co_await std::move(running);
    // Cleared only after success, so a failed commit leaves the message for another try.
    if (ok && view) view->message_->clear();
  };
  asynckit::detach(committing(this, message, done), QStringLiteral("committing"));
}

// Lists the branches first and opens the menu only when they have arrived, so it appears a moment
// after the tap if the backend is slow.
void SourceControlView::openBranchMenu(QPoint windowPos) {
  auto opening = [](QPointer<SourceControlView> view, QPoint at) -> QCoro::Task<void> {
    // This copy keeps the backend alive during the wait, even if AppState switches to another one.
    std::shared_ptr<GitBackend> git = view->app_.gitBackend;
    if (!git) co_return;
    QStringList names;
    try {
      names = co_await git->branches();
    } catch (const std::exception& e) {
      // A failed listing ends in a toast and no menu; if the view has closed meanwhile, it ends
      // silently.
      if (view) view->app_.toast(AppState::msg(e));
      co_return;
    }
    // Everything below uses the view, which may have gone while the branches were being fetched.
    if (!view) co_return;
    const auto& text = AppLocalizations::current();
    QPointer<AppState> app(&view->app_);
    std::vector<MenuEntry> entries;
    MenuEntry create{text.newBranch(), [view] {
                       if (!view) return;
                       auto asking = [](QPointer<SourceControlView> v) -> QCoro::Task<void> {
                         const auto& t = AppLocalizations::current();
                         const std::optional<QString> name =
                             co_await promptText(v, t.newBranch2(), t.create(), QStringLiteral("feature/my-change"));
                         // A cancelled prompt gives no name, and a blank one is treated alike.
                         // Otherwise outer spaces are cut, so " fix " creates "fix".
                         if (!v || !name || name->trimmed().isEmpty()) co_return;
                         const QString branch = name->trimmed();
                         AppState::GitOperation operation = [branch](std::shared_ptr<GitBackend> g) {
                           return createBranchRun(std::move(g), branch);
                         };
                         QCoro::Task<bool> running = v->app_.gitRun(std::move(operation));
                         co_await std::move(running);
                       };
                       asynckit::detach(asking(view), QStringLiteral("creating a branch"));
                     }};
    create.icon = kit_glyph::add();
    entries.push_back(create);
    entries.push_back(MenuEntry::divider());
    // Unknown without a status; then no branch is ticked and all of them can be chosen.
    const std::optional<QString> current =
        view->app_.gitStatus ? std::optional<QString>(view->app_.gitStatus->branch) : std::nullopt;
    for (const QString& name : names) {
      MenuEntry entry{name, [app, name] {
                        if (!app) return;
                        asynckit::detach(
                            app->gitRun([name](std::shared_ptr<GitBackend> g) { return checkoutRun(std::move(g), name); }),
                            QStringLiteral("switching branches"));
                      }};
      entry.icon = branchGlyph();
      if (current && *current == name) {
        entry.checked = true;
        // The current branch is shown ticked but cannot be chosen, as switching to it would change
        // nothing.
        entry.enabled = false;
      }
      entries.push_back(entry);
    }
    showTarnContextMenu(view, at, std::move(entries), view->app_.colors());
  };
  asynckit::detach(opening(this, windowPos), QStringLiteral("listing branches"));
}
