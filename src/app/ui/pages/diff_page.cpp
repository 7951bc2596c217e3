/*
 * Shows one file's committed text against its current one, as a scrolling list of compared lines.
 * load() starts a coroutine that reads both texts and hands the compared lines, or an error text,
 * to showResult(), which picks one of the page's three faces: spinner, error or listing. A
 * generation counter lets just the newest comparison land. The listing turns its lines into rows
 * with a RowMap; painting, hit testing and the scroll range all work from that map, so it has to
 * be laid out again when the lines or the width change.
 */
#include "ui/pages/diff_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

#include "asynckit/async.h"
#include "editor/code_controller.h"
#include "git/git_backend.h"
#include "l10n/gen/app_localizations.h"
#include "state/settings.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/spinner.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"
#include "workspace/fs.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}

// Text colour for added and removed lines, pushed away from the background: on a dark theme the
// colour's value is multiplied by 1.25, on a light one divided by 1.4.
QRgb brighter(const TarnColors& colors) {
  const QColor c = QColor::fromRgba(colors.text());
  return (colors.dark() ? c.lighter(125) : c.darker(140)).rgba();
}

}  // namespace

// ---- the listing

DiffListing::DiffListing(const TarnColors& colors, double fontSize, QWidget* parent)
    : QAbstractScrollArea(parent), colors_(colors) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  metrics_.measure(fontSize, kLineHeight);
}

// The width left for text after both side margins, two number columns and the sign column: a
// viewport 624 wide leaves 624 - 16 - 88 - 20 = 500. It stays at 1 or more, so a very narrow
// viewport yields no negative wrap width.
double DiffListing::textWidth() const {
  return std::max(1.0, double(viewport()->width()) - 2 * kSide - 2 * kNumber - kSign);
}

void DiffListing::setLines(QList<DiffLine> lines) {
  // The selection holds indexes into the old lines, so it goes with them. Setting laidWidth_ to -1
  // gets layoutRows() past its same-width check, since new lines need new rows even at an
  // unchanged width.
  lines_ = std::move(lines);
  anchor_.reset();
  focus_.reset();
  laidWidth_ = -1;
  measured_ = 0;
  layoutRows();
  viewport()->update();
}

void DiffListing::layoutRows() {
  // A hidden listing has no width of its own yet (the page shows its spinner first): against
  // its made-up width of a few pixels every line would wrap and be measured. It lays out
  // once it shows.
  if (!isVisible()) {
    // One row per line keeps the map in step with lines_ until showEvent() brings the real layout;
    // the -1 makes sure that layout isn't skipped.
    rows_ = RowMap::uniform(lines_.size());
    laidWidth_ = -1;
    return;
  }
  const double width = textWidth();
  // Wrapping depends on the width alone, so an unchanged width keeps the rows. This also stops
  // needless work when the scroll bar set below appears and the resized viewport leads back here.
  if (width == laidWidth_) return;
  laidWidth_ = width;
  // Only a line longer than a row can wrap; the rest keep one row without a layout.
  const int columns = metrics_.columns(width);
  std::vector<int> rows(size_t(lines_.size()), 1);
  // Set once a line really takes more than one row; without any such line the uniform map replaces
  // the vector. Three lines of which the second wraps to 3 rows give 1, 3, 1 and so 5 rows in
  // total.
  bool any = false;
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    if (lines_[i].text.size() <= columns) continue;
    rows[size_t(i)] = metrics_.wrappedRows(lines_[i].text, width, 4);
    ++measured_;
    any = any || rows[size_t(i)] > 1;
  }
  rows_ = any ? RowMap(std::move(rows)) : RowMap::uniform(lines_.size());
  // Rounded up so the last row isn't cut off when rows have a fractional height: 5 rows of 18.5
  // make 92.5, so 93, and a viewport 80 high gets a scroll range of 0 to 13.
  const int content = int(std::ceil(double(rows_.totalRows()) * rowHeight()));
  verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(int(rowHeight()));
}

void DiffListing::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  layoutRows();
}

void DiffListing::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutRows();
  verticalScrollBar()->setPageStep(viewport()->height());
}

// Maps a viewport position to a line through its row, so each row of a wrapped line gives the same
// line. With the bar at 100 and rows 20 high, y = 10 is row 110 / 20 = 5. A drag above the content
// counts as row 0; an empty listing gives -1.
int DiffListing::lineAt(QPoint pos) const {
  if (lines_.isEmpty()) return -1;
  const double y = pos.y() + verticalScrollBar()->value();
  const qint64 row = qint64(std::floor(std::max(0.0, y) / rowHeight()));
  return int(rows_.lineOfRow(row));
}

std::optional<std::pair<int, int>> DiffListing::selection() const {
  if (!anchor_ || !focus_) return std::nullopt;
  return std::make_pair(std::min(*anchor_, *focus_), std::max(*anchor_, *focus_));
}

void DiffListing::select(int first, int last) {
  if (lines_.isEmpty()) return;
  // Both ends are forced into the list, and first may exceed last because selection() orders them.
  anchor_ = std::clamp(first, 0, int(lines_.size()) - 1);
  focus_ = std::clamp(last, 0, int(lines_.size()) - 1);
  viewport()->update();
}

QString DiffListing::selectedText() const {
  const auto range = selection();
  if (!range) return QString();
  QStringList out;
  for (int i = range->first; i <= range->second; ++i) out << lines_[i].text;
  return out.join(u'\n');
}

void DiffListing::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  painted_ = 0;
  if (lines_.isEmpty()) return;
  const double rh = rowHeight();
  const int offset = verticalScrollBar()->value();
  const double textX = kSide + 2 * kNumber + kSign;
  const double width = textWidth();
  const QFont font = metrics_.font();
  p.setFont(font);
  const auto range = selection();
  const QRgb dim = colors_.muted();
  const QRgb same = colors_.text();
  const QRgb changed = brighter(colors_);
  const QColor removedTint = QColor::fromRgba(withAlpha(qRgb(0xE0, 0x90, 0x7E), 0.16));
  const QColor addedTint = QColor::fromRgba(withAlpha(qRgb(0x9C, 0xC5, 0xA5), 0.16));
  const QColor selected = QColor::fromRgba(colors_.selection());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTabStopDistance(4 * metrics_.charWidth());
  const qint64 firstRow = qint64(offset / rh);
  // Starts at the line that owns the first visible row. When that line is wrapped, its top may lie
  // above the viewport and be negative, which still places its lower rows correctly.
  for (qsizetype i = rows_.lineOfRow(firstRow); i < lines_.size(); ++i) {
    const double top = double(rows_.rowsBefore(i)) * rh - offset;
    if (top >= viewport()->height()) break;
    const double height = rows_.rowsOf(i) * rh;
    const DiffLine& line = lines_[i];
    const QRectF box(0, top, viewport()->width(), height);
    // The change tint goes down first and the selection over it; numbers, sign and text follow on
    // top, so the fills never cover them.
    if (line.op == DiffOp::removed) p.fillRect(box, removedTint);
    if (line.op == DiffOp::added) p.fillRect(box, addedTint);
    if (range && i >= range->first && i <= range->second) p.fillRect(box, selected);
    p.setPen(QColor::fromRgba(dim));
    if (line.oldLine)
      p.drawText(QRectF(kSide, top, kNumber - 6, rh), Qt::AlignRight | Qt::AlignVCenter, QString::number(*line.oldLine));
    if (line.newLine)
      p.drawText(QRectF(kSide + kNumber, top, kNumber - 6, rh), Qt::AlignRight | Qt::AlignVCenter,
                 QString::number(*line.newLine));
    const QString sign = line.op == DiffOp::removed ? QStringLiteral("\u2212")
                         : line.op == DiffOp::added ? QStringLiteral("+")
                                                    : QString();
    p.setPen(QColor::fromRgba(line.op == DiffOp::same ? dim : changed));
    p.drawText(QRectF(kSide + 2 * kNumber, top, kSign, rh), Qt::AlignCenter, sign);
    p.setPen(QColor::fromRgba(line.op == DiffOp::same ? same : changed));
    // A line of one row needs no layout of its own. A wrapped one is laid out again at the same
    // width that layoutRows() measured with, because its rows must fill just the height the map
    // reserved.
    if (rows_.rowsOf(i) == 1) {
      p.drawText(QRectF(textX, top, width, rh), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs, line.text);
    } else {
      QTextLayout layout(line.text, font);
      layout.setTextOption(option);
      layout.beginLayout();
      int row = 0;
      for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine(), ++row) {
        l.setLineWidth(width);
        // Each wrapped row is centred in its slot of height rh, whatever height the font gives the
        // line, so the rows stay on the same grid as the line numbers.
        l.setPosition(QPointF(0, row * rh + (rh - l.height()) / 2));
      }
      layout.endLayout();
      layout.draw(&p, QPointF(textX, top));
    }
    ++painted_;
  }
}

void DiffListing::mousePressEvent(QMouseEvent* event) {
  setFocus();
  const int at = lineAt(event->position().toPoint());
  if (at < 0) return;
  // Shift keeps the existing anchor and moves just the other end. Without an anchor, a Shift click
  // starts a new selection like a plain one.
  if (event->modifiers() & Qt::ShiftModifier && anchor_)
    focus_ = at;
  else
    anchor_ = focus_ = at;
  viewport()->update();
}

void DiffListing::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !anchor_) return;
  const int at = lineAt(event->position().toPoint());
  if (at < 0 || at == focus_) return;
  focus_ = at;
  viewport()->update();
}

void DiffListing::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    // Copy is consumed even with nothing selected, and then leaves the clipboard as it was.
    if (selection()) QApplication::clipboard()->setText(selectedText());
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    // On an empty listing this passes a last line of -1, which select() never reaches because it
    // returns first.
    select(0, int(lines_.size()) - 1);
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

// ---- the page

DiffPage::DiffPage(AppState& app, const DiffTab& tab, QWidget* parent)
    : QWidget(parent), app_(app), path_(tab.path) {
  const TarnColors colors = app_.colors();
  const auto& text = AppLocalizations::current();
  stack_ = new QStackedLayout(this);
  // Turns while the comparison is pending, centred in the page.
  spinner_ = new TarnSpinner(
      {.color = colors.accent(), .side = 0, .diameter = 24, .pen = 2.5, .stepDegrees = 6}, this);
  stack_->addWidget(spinner_);
  error_ = new QLabel(this);
  error_->setAlignment(Qt::AlignCenter);
  error_->setWordWrap(true);
  error_->setFont(kitdraw::uiFont(13));
  QPalette pal = error_->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.muted()));
  error_->setPalette(pal);
  stack_->addWidget(error_);

  listed_ = new QWidget(this);
  auto* column = new QVBoxLayout(listed_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new QWidget(listed_);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(12, 6, 8, 6);
  auto* title = new QLabel(header_);
  title->setFont(kitdraw::uiFont(13, QFont::Bold));
  QPalette titlePal = title->palette();
  titlePal.setColor(QPalette::WindowText, QColor::fromRgba(colors.text()));
  title->setPalette(titlePal);
  title->setText(path_);
  title->setMinimumWidth(0);
  // An ignored width hint lets the title shrink below its text, so a long path doesn't force the
  // page wider.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(title, 1);
  QPointer<DiffPage> self(this);
  row->addWidget(new TarnIconButton({glyph("refresh", 0xE5D5), text.refresh(),
                                     [self] {
                                       if (self) self->load();
                                     },
                                     colors.subtext(), 18, true, colors},
                                    header_));
  row->addWidget(new TarnIconButton({glyph("open_in_new", 0xE89E), text.openFile(),
                                     [self] {
                                       if (!self) return;
                                       asynckit::detach(self->app_.openFile(self->app_.absPath(self->path_)),
                                                        QStringLiteral("opening a file from its diff"));
                                     },
                                     colors.subtext(), 18, true, colors},
                                    header_));
  column->addWidget(header_);
  listing_ = new DiffListing(colors, app_.settings.fontSize() - 1, listed_);
  column->addWidget(listing_, 1);
  stack_->addWidget(listed_);
  // A commit, a stage or a checkout made elsewhere (the Source Control view, a terminal) shows
  // in the status: the page compares again when the status of its file says something new.
  gitStamp_ = gitStamp();
  // The app's signal also fires for changes that don't concern this file; comparing stamps keeps
  // those from restarting the comparison and flashing the spinner.
  connect(&app_, &AppState::changed, this, [this] {
    QString now = gitStamp();
    if (now == gitStamp_) return;
    gitStamp_ = std::move(now);
    load();
  });
  load();
}

// Packs the branch, the commits ahead and this file's change records into one string to compare.
// On main, 2 ahead, with one staged change of kind 1, the parts are main, 2 and 1+. Other files'
// changes are left out, and without a status the stamp is empty.
QString DiffPage::gitStamp() const {
  const std::optional<GitStatus>& status = app_.gitStatus;
  if (!status) return QString();
  QString out = status->branch + u'\x1f' + QString::number(status->ahead);
  for (const GitChange& change : status->changes)
    if (change.path == path_) out += u'\x1f' + QString::number(int(change.kind)) + (change.staged ? u'+' : u'-');
  return out;
}

QString DiffPage::failure() const { return shows_ == Shows::failed ? error_->text() : QString(); }

void DiffPage::load() {
  // Each call takes a new number, and showResult() drops answers that carry an older one. A
  // comparison already running isn't cancelled.
  const quint64 generation = ++generation_;
  shows_ = Shows::loading;
  stack_->setCurrentWidget(spinner_);
  // The page and the number are parameters, not captures: a coroutine copies its parameters into
  // its frame, while captures would live in this local lambda, which is gone once load() returns.
  auto loading = [](QPointer<DiffPage> page, quint64 generation) -> QCoro::Task<void> {
    AppState& app = page->app_;
    const QString path = page->path_;
    QPointer<AppState> guard(&app);
    try {
      QString oldText;
      // The local shared pointer keeps the backend alive across the await. With no backend or no
      // committed text, the old side stays empty.
      if (const std::shared_ptr<GitBackend> git = app.gitBackend) {
        QCoro::Task<std::optional<QString>> reading = git->committedText(path);
        const std::optional<QString> committed = co_await std::move(reading);
        if (committed) oldText = *committed;
      }
      // The tab or the whole app state may have gone away during the await, so both are checked
      // before app is touched again.
      if (!page || !guard) co_return;
      const QString absolute = app.absPath(path);
      std::optional<QString> newText;
      // An open tab's text wins over the file on disk, so edits not yet saved are compared too.
      for (const auto& tab : app.tabs)
        if (auto* file = dynamic_cast<FileTab*>(tab.get()); file && file->path == absolute)
          newText = file->controller->text();
      if (!newText) {
        newText = QString();
        if (const std::shared_ptr<WorkspaceFs> fs = app.fs) {
          // A file that no longer exists counts as empty text rather than a failure, so its
          // deletion can still be shown.
          const bool there = co_await fs->exists(absolute);
          if (there) newText = co_await fs->readText(absolute);
        }
      }
      if (!page) co_return;
      page->showResult(generation, diffLines(oldText, *newText), QString());
    } catch (const std::exception& e) {
      if (page) page->showResult(generation, std::nullopt, AppState::msg(e));
    }
  };
  asynckit::detach(loading(this, generation), QStringLiteral("comparing a file"));
}

void DiffPage::showResult(quint64 generation, std::optional<QList<DiffLine>> lines, QString error) {
  // An older comparison that finishes after a newer one started says nothing.
  if (generation != generation_) return;
  // No lines means the comparison threw; an empty list is still a result and goes to the listing.
  if (!lines) {
    shows_ = Shows::failed;
    error_->setText(AppLocalizations::current().couldntShowTheChanges(error));
    stack_->setCurrentWidget(error_);
    return;
  }
  shows_ = Shows::listing;
  // The lines go in before the listing is shown. While it is hidden this costs no measuring, and
  // its showEvent() then lays the rows out at the real width.
  listing_->setLines(std::move(*lines));
  stack_->setCurrentWidget(listed_);
}
