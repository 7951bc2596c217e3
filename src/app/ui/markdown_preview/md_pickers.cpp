/*
 * Two modal pickers: one searches a project's paths as a folding tree and yields a path, the other
 * shows highlighted source and yields a 1-based inclusive range of lines. In the file picker, a
 * query edit, a fold or a new file list goes through rebuild(), which turns the flat paths into
 * the visible rows; the painted list reads rows_, selected_ and hover_ straight from the picker.
 * Keyboard focus stays in the search field, whose event filter turns arrow keys into moves in the
 * tree. In the line picker, clicks and drags change anchor_ and end_, and range() derives the
 * answer from them. Each coroutine at the end of a section opens its dialog, and the widgets'
 * callbacks close it through a guarded route pointer.
 */
#include "ui/markdown_preview/md_pickers.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "grammar/highlight.h"
#include "l10n/l10n.h"
#include "look/file_icons.h"
#include "lsp/fuzzy_score.h"
#include "ui/markdown_preview/md_styles.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/marks.h"

namespace {

QString lastSegment(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

bool lessNoCase(const QString& a, const QString& b) { return a.toLower() < b.toLower(); }

// Replaces the colour's own alpha with a; it does not multiply the two.
QColor faded(QRgb rgb, double a) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(a);
  return c;
}

// The frame of both pickers: the dialog with its body at a fixed height.
TarnDialog* sheet(QWidget* window, const TarnColors& colors, std::vector<QWidget*> actions, QWidget* body,
                  const QString& hint, const QString& title, QWidget* footerLeading, int height, int width) {
  // Leaves 180 px of the window for everything outside the body. A 600 px window caps a 680 px
  // body at 420; the floor of 120 wins when the window is smaller than 300.
  const int room = window ? window->height() - 180 : height;
  body->setFixedHeight(std::max(120, std::min(height, room)));
  return new TarnDialog({.title = title,
                         .colors = colors,
                         .subtitle = hint,
                         .body = body,
                         .actions = std::move(actions),
                         .footerLeading = footerLeading,
                         .width = width,
                         .scrollable = false,
                         .bodyPadding = QMargins(12, 12, 12, 0)});
}

}  // namespace

// Tries the cheapest test first: the whole query as a substring of the path, then a fuzzy match on
// the file name, or, if the query has a slash, its parts matched in order against the path's
// segments. "ui/pick" finds "src/ui/md_pickers.cpp" in the last way: "ui" takes the second segment
// and "pick" the third.
bool pathMatches(const QString& path, const QString& query) {
  QString q = query.trimmed();
  // Backslashes become slashes before the prefixes are stripped, so ".\src" and "./src" search
  // alike.
  q.replace(u'\\', u'/');
  q = q.toLower();
  while (q.startsWith(QLatin1String("./"))) q = q.mid(2);
  while (q.startsWith(u'/')) q = q.mid(1);
  // A query such as "./" has nothing left here and matches every path.
  if (q.isEmpty()) return true;
  const QString p = path.toLower();
  if (p.contains(q)) return true;
  // Without a slash the fuzzy test sees only the file name; a folder name can match only as a
  // plain substring, above.
  if (!q.contains(u'/')) return fuzzyScore(q, lastSegment(p)).has_value();
  const QStringList parts = q.split(u'/', Qt::SkipEmptyParts);
  const QStringList segments = p.split(u'/');
  int at = 0;
  // Each part takes the first segment that contains it, and `at` never goes back, so the parts
  // must appear in path order. Only the last part may match fuzzily, and only against the file
  // name.
  for (int k = 0; k < parts.size(); ++k) {
    const bool last = k == parts.size() - 1;
    bool found = false;
    for (; at < segments.size(); ++at) {
      if (segments[at].contains(parts[k]) ||
          (last && at == segments.size() - 1 && fuzzyScore(parts[k], segments[at]).has_value())) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    // Steps past the segment just used, so that two parts cannot match the same one.
    ++at;
  }
  return true;
}

// ---- the file picker

// The rows of the file picker, 30 px each, painted.
class MdFileRows : public QAbstractScrollArea {
 public:
  MdFileRows(MdFilePicker* picker, QWidget* parent) : QAbstractScrollArea(parent), picker_(picker) {
    setFrameShape(QFrame::NoFrame);
    // The list must not take focus: the arrow keys are handled by a filter on the search field.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events arrive only while a button is held, and the hover row would
    // not follow the pointer.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
  }
  // Must run after rows_ changes or the viewport is resized. The range is in pixels, and the
  // scroll bar clamps its value to it, so a shortened list cannot stay scrolled past its end.
  void refresh() {
    const int total = int(picker_->rows_.size()) * MdFilePicker::kRowHeight;
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(MdFilePicker::kRowHeight);
    viewport()->update();
  }
  // Gives -1 below the last row. With 30 px rows, y 65 at scroll 40 is 105 px into the list, which
  // is row 3.
  int rowAt(QPointF at) const {
    const int r = int((at.y() + verticalScrollBar()->value()) / MdFilePicker::kRowHeight);
    return r >= 0 && r < picker_->rows_.size() ? r : -1;
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QAbstractScrollArea::resizeEvent(e);
    refresh();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const TarnColors& c = picker_->colors_;
    // Pending is told apart from an empty result, since both leave no rows to paint.
    if (picker_->pending() || picker_->rows_.isEmpty()) {
      if (picker_->pending()) {
        // A small spinner while the list is on its way.
        const QRectF ring(viewport()->width() / 2.0 - 11, viewport()->height() / 2.0 - 11, 22, 22);
        QPen pen(QColor::fromRgba(c.accent()), 2.2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise:
        // three quarters of a circle from the top. The inset of 1.1 is half the pen width and
        // keeps the stroke inside the ring.
        p.drawArc(ring.adjusted(1.1, 1.1, -1.1, -1.1), 90 * 16, -270 * 16);
      } else {
        p.setFont(MdStyles::makeFont({QStringLiteral("NunitoSans")}, 13));
        p.setPen(QColor::fromRgba(c.muted()));
        p.drawText(viewport()->rect(), Qt::AlignCenter, AppLocalizations::current().markdownNoFilesMatch());
      }
      return;
    }
    const int top = verticalScrollBar()->value();
    const int h = MdFilePicker::kRowHeight;
    // Only rows that touch the viewport are painted. With 30 px rows, scroll 45 and a 100 px view,
    // these are rows 1 to 4.
    const int first = top / h, last = std::min(int(picker_->rows_.size()) - 1, (top + viewport()->height()) / h);
    QFont font = MdStyles::makeFont({QStringLiteral("NunitoSans")}, 13);
    for (int i = first; i <= last; ++i) {
      const MdFilePicker::Row& row = picker_->rows_[i];
      const QRectF box(0, i * h - top, viewport()->width(), h);
      const double indent = 14.0 * row.depth + 6;
      // The fill starts 4 px before the row's content and ends 10 px short of the right edge at
      // every depth, the same limit the name is elided to.
      const QRectF fill(box.left() + indent - 4, box.top(), box.width() - indent - 6, box.height());
      const double radius = c.controlRadius(7);
      QPainterPath path;
      path.addRoundedRect(fill, radius, radius);
      if (i == picker_->selected_)
        p.fillPath(path, QColor::fromRgba(c.selectedFill()));
      else if (i == picker_->hover_)
        p.fillPath(path, faded(c.text(), 0.05));
      double x = box.left() + indent;
      if (row.isDir)
        paintGlyph(p, MaterialGlyph{row.expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                                    row.expanded ? char32_t(0xE5CF) : char32_t(0xE5CC), false},
                   QRectF(x, box.top() + 7, 16, 16), 16, c.muted());
      // Files skip the arrow's width too, so their icons line up with those of folders at the same
      // depth.
      x += 16 + 4;
      FileIcon::paint(p, QRectF(x, box.top() + 7, 16, 16), row.name, row.isDir, row.expanded);
      x += 16 + 8;
      p.setFont(font);
      p.setPen(QColor::fromRgba(c.text()));
      const QRectF text(x, box.top(), box.right() - 10 - x, box.height());
      p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetricsF(font).elidedText(row.name, Qt::ElideRight, text.width()));
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const int r = rowAt(e->position());
    if (r != picker_->hover_) {
      picker_->hover_ = r;
      viewport()->update();
    }
  }
  void leaveEvent(QEvent*) override {
    picker_->hover_ = -1;
    viewport()->update();
  }
  // The row under the release counts, wherever the press was.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    const int r = rowAt(e->position());
    if (r >= 0) picker_->activate(r);
  }

 private:
  MdFilePicker* picker_;
};

MdFilePicker::MdFilePicker(TarnColors colors, QWidget* parent) : QWidget(parent), colors_(std::move(colors)) {
  setObjectName(QStringLiteral("markdownFilePicker"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  query_ = new QLineEdit(this);
  query_->setObjectName(QStringLiteral("markdownFileSearch"));
  query_->setPlaceholderText(AppLocalizations::current().markdownSearchFiles());
  QFont f = MdStyles::makeFont({QStringLiteral("NunitoSans")}, 13.5);
  query_->setFont(f);
  query_->setFixedHeight(36);
  // Room for the magnifier, an 18 px label placed at x 10 inside the field.
  query_->setTextMargins(26, 0, 0, 0);
  // Qt style sheets read #AARRGGBB, so the translucent background keeps its alpha.
  const auto css = [](QRgb c) { return QColor::fromRgba(c).name(QColor::HexArgb); };
  query_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                       "border-radius: %4px; padding: 0 8px; }")
                            .arg(css(colors_.dark() ? 0x14FFFFFF : 0x0A1E2227), css(colors_.text()), css(colors_.line()))
                            .arg(colors_.controlRadius(9)));
  auto* icon = new QLabel(query_);
  icon->setFixedSize(18, 36);
  icon->move(10, 0);
  // Clicks on the icon fall through to the field, which then places its caret.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Twice the pixels at a device pixel ratio of 2: the glyph is still drawn in 18 by 18 units but
  // stays sharp on dense screens.
  QPixmap glass(18 * 2, 18 * 2);
  glass.setDevicePixelRatio(2);
  glass.fill(Qt::transparent);
  {
    // The enclosing block ends the painter before the label takes the pixmap.
    QPainter p(&glass);
    paintGlyph(p, MaterialGlyph{QStringLiteral("search"), 0xE8B6, false}, QRectF(0, 0, 18, 18), 18, colors_.muted());
  }
  icon->setPixmap(glass);
  icon->setAlignment(Qt::AlignCenter);
  query_->installEventFilter(this);
  connect(query_, &QLineEdit::textChanged, this, [this] { rebuild(true); });
  // Enter acts like a click on the selected row: it chooses a file, and folds or unfolds a folder.
  connect(query_, &QLineEdit::returnPressed, this, [this] {
    if (!rows_.isEmpty()) activate(selected_);
  });
  column->addWidget(query_);
  auto* rows = new MdFileRows(this, this);
  list_ = rows;
  column->addWidget(list_, 1);
  // Has to come last, because rebuild() refreshes list_ and reads query_.
  rebuild(true);
}

// A query of spaces alone is no search, so the tree keeps its folds.
bool MdFilePicker::searching() const { return !query_->text().trimmed().isEmpty(); }

// Sorting here also decides which matches survive the search limit: the first ones in this order.
// all_ holds a value from now on, even for an empty list.
void MdFilePicker::setFiles(QStringList files) {
  std::sort(files.begin(), files.end(), lessNoCase);
  all_ = std::move(files);
  rebuild(true);
}

// Filters the paths, grows a tree from them, and flattens its visible part into rows_. With
// resetSelection false the selection stays on the same path rather than the same index, which is
// what folding needs, as rows above or below come and go.
void MdFilePicker::rebuild(bool resetSelection) {
  const QStringList source = all_.value_or(QStringList());
  const bool search = searching();
  QStringList candidates;
  if (search) {
    for (const QString& path : source) {
      if (!pathMatches(path, query_->text())) continue;
      candidates.append(path);
      if (candidates.size() >= kSearchLimit) break;
    }
  } else {
    candidates = source;
  }
  struct Dir {
    std::map<QString, Dir> folders;
    QStringList files;
  };
  Dir root;
  for (const QString& path : candidates) {
    const QStringList parts = path.split(u'/');
    Dir* at = &root;
    // All parts but the last are folders, created on first use. "a/b/c.txt" walks root, a, b and
    // leaves its full path in b's files.
    for (int k = 0; k + 1 < parts.size(); ++k) at = &at->folders[parts[k]];
    at->files.append(path);
  }
  QList<Row> rows;
  // Folders come before files at each level. A closed folder adds its own row and nothing beneath
  // it. The lambda calls itself, hence std::function and not auto.
  std::function<void(const Dir&, const QString&, int)> flatten = [&](const Dir& dir, const QString& prefix, int depth) {
    QStringList names;
    for (const auto& [name, sub] : dir.folders) names.append(name);
    // The map yields names in case-sensitive order, and the stable sort keeps that order for names
    // differing only in case, so "Docs" stays ahead of "docs".
    std::stable_sort(names.begin(), names.end(), lessNoCase);
    for (const QString& name : names) {
      const QString path = prefix.isEmpty() ? name : prefix + u'/' + name;
      // A search shows every folder open so that no match is hidden. expanded_ is left alone, and
      // the earlier folds return once the query is cleared.
      const bool open = search || expanded_.contains(path);
      rows.append({path, name, depth, true, open});
      if (open) flatten(dir.folders.at(name), path, depth + 1);
    }
    QStringList files = dir.files;
    std::stable_sort(files.begin(), files.end(),
                     [](const QString& a, const QString& b) { return lessNoCase(lastSegment(a), lastSegment(b)); });
    for (const QString& f : files) rows.append({f, lastSegment(f), depth, false, false});
  };
  flatten(root, QString(), 0);
  std::optional<QString> remembered;
  // Read before rows_ is replaced, since selected_ is an index into the old rows.
  if (!resetSelection && selected_ >= 0 && selected_ < rows_.size()) remembered = rows_[selected_].path;
  rows_ = std::move(rows);
  if (remembered) {
    // Falls back to the first row if the remembered path is no longer visible.
    selected_ = 0;
    for (int i = 0; i < rows_.size(); ++i)
      if (rows_[i].path == *remembered) selected_ = i;
  } else {
    // A search selects its first file, so Enter can choose it at once. For the rows "src",
    // "src/ui", "src/ui/a.cpp" that is index 2.
    selected_ = 0;
    if (search)
      for (int i = 0; i < rows_.size(); ++i)
        if (!rows_[i].isDir) {
          selected_ = i;
          break;
        }
  }
  static_cast<MdFileRows*>(list_)->refresh();
  update();
}

// Stops at both ends without wrapping.
void MdFilePicker::move(int by) {
  if (rows_.isEmpty()) return;
  selected_ = std::clamp(selected_ + by, 0, int(rows_.size()) - 1);
  reveal();
}

// Scrolls no further than needed to show the whole selected row. Row 10 spans 300 to 330 px; in a
// 200 px view at scroll 0 the bar moves to 130. The repaint is needed even without scrolling, as
// the highlight has moved.
void MdFilePicker::reveal() {
  QScrollBar* bar = list_->verticalScrollBar();
  const int top = selected_ * kRowHeight, bottom = top + kRowHeight, view = list_->viewport()->height();
  if (top < bar->value()) bar->setValue(top);
  if (bottom > bar->value() + view) bar->setValue(bottom - view);
  list_->viewport()->update();
}

// Opens or closes a folder row, or flips it when `open` is empty. Ignored during a search, when
// folders are shown open whatever expanded_ says. Callers make sure that the row is a folder.
void MdFilePicker::toggle(int row, std::optional<bool> open) {
  if (searching() || row < 0 || row >= rows_.size()) return;
  const QString path = rows_[row].path;
  if (open.value_or(!rows_[row].expanded)) {
    expanded_.insert(path);
  } else {
    // Closing forgets the open folders beneath as well, so reopening shows them closed. The added
    // slash keeps "src" from also closing "src2".
    for (auto it = expanded_.begin(); it != expanded_.end();)
      it = *it == path || it->startsWith(path + u'/') ? expanded_.erase(it) : std::next(it);
  }
  rebuild(false);
}

// Closes an open folder; from any other row, goes to the folder that contains it.
void MdFilePicker::left() {
  if (rows_.isEmpty()) return;
  // A reference into rows_, which toggle() replaces, so it must not be read after that call.
  const Row& row = rows_[selected_];
  if (row.isDir && row.expanded) {
    toggle(selected_, false);
    return;
  }
  const qsizetype slash = row.path.lastIndexOf(u'/');
  // A row at the top level has no parent to go to.
  if (slash < 0) return;
  const QString parent = row.path.left(slash);
  for (int i = 0; i < rows_.size(); ++i)
    if (rows_[i].path == parent && rows_[i].isDir) {
      selected_ = i;
      reveal();
      return;
    }
}

// Opens a closed folder; on an open one steps to the next row, which is its first child, since
// folders exist only where some file lies beneath them.
void MdFilePicker::right() {
  if (rows_.isEmpty() || !rows_[selected_].isDir) return;
  if (!rows_[selected_].expanded)
    toggle(selected_, true);
  else
    move(1);
}

void MdFilePicker::activate(int row) {
  if (row < 0 || row >= rows_.size()) return;
  // A copy, because toggle() replaces rows_ while this row is in use.
  const Row r = rows_[row];
  if (r.isDir) {
    // Set before toggle(), whose rebuild keeps the selection by the path found at this index.
    selected_ = row;
    toggle(row, std::nullopt);
    // During a search toggle() returns early, so the new selection needs its own repaint.
    list_->viewport()->update();
    return;
  }
  if (onChosen) onChosen(r.path);
}

// Sees the search field's keys before the field does; returning true withholds them from it. Up
// and Down always go to the list, while Left and Right are shared with the text caret.
bool MdFilePicker::eventFilter(QObject* watched, QEvent* event) {
  if (watched == query_ && event->type() == QEvent::KeyPress) {
    auto* e = static_cast<QKeyEvent*>(event);
    const bool alt = e->modifiers() & Qt::AltModifier;
    switch (e->key()) {
      case Qt::Key_Down:
        move(1);
        return true;
      case Qt::Key_Up:
        move(-1);
        return true;
      case Qt::Key_Left:
        // Left still moves the caret while there is text; Alt+Left reaches the tree regardless.
        if (alt || query_->text().isEmpty()) {
          left();
          return true;
        }
        break;
      case Qt::Key_Right:
        // Right goes to the tree only where the caret has nowhere to go: at the end of the text,
        // with nothing selected and a folder as the current row. Alt skips these conditions.
        if (alt || (!query_->hasSelectedText() && query_->cursorPosition() == query_->text().size() &&
                    !rows_.isEmpty() && rows_[selected_].isDir)) {
          right();
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Shows the dialog at once and lists the project meanwhile, so a slow listing does not delay it.
// Closing the dialog early leaves the listing to finish with no picker to fill.
QCoro::Task<std::optional<QString>> pickProjectFile(QWidget* context, TarnColors colors,
                                                    std::function<QCoro::Task<QStringList>()> files, QString hint,
                                                    QString title) {
  // Set by the builder through a reference, and read below to learn whether the dialog's body was
  // made. It is weak because the dialog may delete the picker first.
  QPointer<MdFilePicker> picker;
  DialogBuilder builder = [&](DialogRoute* route) -> QWidget* {
    QPointer<DialogRoute> guard(route);
    auto* body = new MdFilePicker(colors);
    picker = body;
    body->onChosen = [guard](const QString& path) {
      if (guard) guard->pop(path);
    };
    auto* cancel = new TarnButton({.colors = colors, .label = AppLocalizations::current().cancel(), .onPressed = [guard] {
                                     if (guard) guard->dismiss();
                                   }});
    // Queued, so that focus is asked for after the body has been put into the dialog, from the
    // event loop.
    QMetaObject::invokeMethod(
        body->query(), [q = QPointer<QLineEdit>(body->query())] {
          if (q) q->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
    return sheet(context ? context->window() : nullptr, colors, {cancel}, body, hint, title, nullptr, 560, 620);
  };
  QCoro::Task<std::optional<QString>> shown = showTarnDialog<QString>(context, builder, colors);
  if (picker && files) {
    // The list fills the tree when it comes, if the picker is still there.
    auto fill = [](QPointer<MdFilePicker> target, std::function<QCoro::Task<QStringList>()> list) -> QCoro::Task<void> {
      // The lambda captures nothing: its arguments are kept in the coroutine's frame and stay
      // valid across the co_await, when the lambda object itself may be gone.
      QCoro::Task<QStringList> pending = list();
      const QStringList all = co_await std::move(pending);
      if (target) target->setFiles(all);
    };
    QCoro::Task<void> filling = fill(picker, files);
    // Detached, so the answer below does not wait for the listing.
    asynckit::detach(std::move(filling), QStringLiteral("listing the project for the file picker"));
  }
  std::optional<QString> answer = co_await std::move(shown);
  co_return answer;
}

// ---- the line picker

MdLinePicker::MdLinePicker(TarnColors colors, std::shared_ptr<Grammar> grammar, const QString& text, double fontSize,
                           QWidget* parent)
    : QAbstractScrollArea(parent), colors_(std::move(colors)), fontSize_(fontSize),
      rowHeight_(int(std::lround(fontSize * 1.7))) {
  // The text is highlighted once and kept as plain lines with format ranges; painting then lays
  // out just the lines in view.
  setObjectName(QStringLiteral("markdownLinePicker"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setCursor(Qt::PointingHandCursor);
  viewport()->setAutoFillBackground(false);
  mono_ = MdStyles::makeFont({QStringLiteral("JetBrainsMono"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                              QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Roboto Mono"),
                              QStringLiteral("monospace")},
                             fontSize);
  QTextCharFormat base;
  base.setFont(mono_);
  base.setForeground(QColor::fromRgba(colors_.text()));
  // Keeps a "\r" from trailing each line of a CR LF file. Line numbers are unaffected.
  QString lf = text;
  lf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // Highlighted once, when the picker opens.
  for (const StyledSpan& span : highlightLines(lf, grammar, colors_.syntax(), base)) {
    Line line;
    // Flattens a tree of spans into one string with format ranges. A span's own style replaces the
    // inherited one entirely; it is not merged. Children "int" and " x" give the text "int x" with
    // ranges at 0 for 3 characters and at 3 for 2.
    std::function<void(const StyledSpan&, const QTextCharFormat&)> flat = [&](const StyledSpan& s,
                                                                               const QTextCharFormat& f) {
      const QTextCharFormat own = s.style ? *s.style : f;
      if (!s.text.isEmpty()) {
        // Appended before the text grows, since the current length is the run's start.
        line.formats.append({int(line.text.size()), int(s.text.size()), own});
        line.text += s.text;
      }
      for (const StyledSpan& child : s.children) flat(child, own);
    };
    flat(span, base);
    lines_.append(std::move(line));
  }
  // There is always at least one line; lineAt() clamps to the last index, which would otherwise be
  // -1.
  if (lines_.isEmpty()) lines_.append(Line());
  updateScroll();
}

double MdLinePicker::gutterWidth() const {
  return QString::number(lines_.size()).size() * fontSize_ * 0.62 + 22;
}

// anchor_ and end_ are zero-based and may be in either order; the result is ordered, 1-based and
// inclusive. Anchor 7 with end 3 gives 4 to 8.
std::optional<std::pair<int, int>> MdLinePicker::range() const {
  if (!anchor_) return std::nullopt;
  const int a = *anchor_, b = end_.value_or(*anchor_);
  return std::pair{std::min(a, b) + 1, std::max(a, b) + 1};
}

// Undoes the 6 px of padding above the first line. With 22 px rows and no scroll, y 50 gives index
// 2. Points beyond the text land on the first or last line, so a drag may leave the widget.
int MdLinePicker::lineAt(double y) const {
  const int line = int(std::floor((y + verticalScrollBar()->value() - 6) / rowHeight_));
  return std::clamp(line, 0, int(lines_.size()) - 1);
}

void MdLinePicker::updateScroll() {
  // The 12 px are the padding of 6 above and below the lines.
  const int total = int(lines_.size()) * rowHeight_ + 12;
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(rowHeight_);
}

void MdLinePicker::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  updateScroll();
}

void MdLinePicker::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const double radius = colors_.controlRadius(10);
  QPainterPath box;
  box.addRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.fillPath(box, faded(colors_.editor(), 0.65));
  p.setClipPath(box);
  const int top = verticalScrollBar()->value();
  const double gutter = gutterWidth();
  const std::optional<std::pair<int, int>> r = range();
  QFont number = mono_;
  number.setPixelSize(std::max(1, int(std::lround(fontSize_ * 0.92))));
  const int first = std::max(0, (top - 6) / rowHeight_);
  // One row more than fits, so that a partly visible last row is painted too.
  const int last = std::min(int(lines_.size()) - 1, (top + viewport()->height()) / rowHeight_ + 1);
  for (int i = first; i <= last; ++i) {
    const QRectF row(0, 6 + i * rowHeight_ - top, viewport()->width(), rowHeight_);
    // i is zero-based, the range 1-based.
    const bool chosen = r && i + 1 >= r->first && i + 1 <= r->second;
    if (chosen) {
      p.fillRect(row, faded(colors_.accent(), 0.16));
      p.fillRect(QRectF(0, row.top(), 3, row.height()), QColor::fromRgba(colors_.accent()));
    }
    p.setFont(number);
    p.setPen(QColor::fromRgba(chosen ? colors_.text() : colors_.muted()));
    p.drawText(QRectF(0, row.top(), gutter - 12, row.height()), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(i + 1));
    QTextLayout layout(lines_[i].text, mono_);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setFormats(lines_[i].formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that a long line is never broken; the clip below cuts it at the right edge.
    if (line.isValid()) line.setLineWidth(1e6);
    layout.endLayout();
    p.save();
    // Intersecting keeps the rounded outline in force, and the restore drops this row's clip
    // before the next number is drawn.
    p.setClipRect(QRectF(gutter, row.top(), viewport()->width() - gutter, row.height()), Qt::IntersectClip);
    layout.draw(&p, QPointF(gutter, row.top() + (row.height() - (line.isValid() ? line.height() : 0)) / 2));
    p.restore();
  }
}

void MdLinePicker::tap(int line, bool shift) {
  if (!anchor_ || (!shift && rangeComplete_)) {
    anchor_ = line;
    end_ = line;
    rangeComplete_ = false;
  } else {
    end_ = line;
    rangeComplete_ = true;
  }
  viewport()->update();
  if (onRangeChanged) onRangeChanged();
}

// Only records the press. Whether it is a click or a drag is settled by later moves, and tap()
// waits for the release.
void MdLinePicker::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressAt_ = e->position();
  dragLastY_ = e->position().y();
  dragging_ = false;
  dragSelects_ = e->position().x() <= gutterWidth();
}

void MdLinePicker::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  if (!dragging_) {
    // Under 4 px of vertical movement the gesture is still a click.
    if (std::abs(e->position().y() - pressAt_.y()) < 4) return;
    dragging_ = true;
    if (dragSelects_) {
      // A drag over the numbers begins a new selection where it started.
      anchor_ = lineAt(pressAt_.y());
      end_ = anchor_;
      rangeComplete_ = true;
    }
  }
  QScrollBar* bar = verticalScrollBar();
  const double y = e->position().y();
  // With nothing selected, a drag over the text scrolls it like a sheet of paper: 10 px up adds 10
  // to the scroll value. Once there is an anchor, a drag moves the end of the range instead,
  // wherever it began.
  if (e->position().x() > gutterWidth() + 40 && !anchor_) {
    bar->setValue(bar->value() - int(std::lround(y - dragLastY_)));
  } else if (anchor_) {
    // Within 24 px of an edge each move event scrolls 12 px. This comes before lineAt(), so the
    // end is taken from the scrolled position.
    if (y < 24) bar->setValue(bar->value() - 12);
    if (y > viewport()->height() - 24) bar->setValue(bar->value() + 12);
    end_ = lineAt(y);
    viewport()->update();
    if (onRangeChanged) onRangeChanged();
  }
  dragLastY_ = y;
}

void MdLinePicker::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // After a drag the range is already set, and a tap here would change it.
  if (!dragging_) tap(lineAt(e->position().y()), e->modifiers() & Qt::ShiftModifier);
  dragging_ = false;
}

// The insert button starts without an action and gets one when the picker first reports a range;
// the status text in the footer follows the same callback.
QCoro::Task<std::optional<std::pair<int, int>>> pickLines(QWidget* context, TarnColors colors,
                                                          std::shared_ptr<Grammar> grammar, QString path, QString text,
                                                          double fontSize) {
  using Range = std::pair<int, int>;
  DialogBuilder builder = [&](DialogRoute* route) -> QWidget* {
    QPointer<DialogRoute> guard(route);
    auto* body = new MdLinePicker(colors, grammar, text, fontSize);
    const AppLocalizations& l = AppLocalizations::current();
    auto* status = new QLabel(l.markdownPickLinesHint());
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    status->setFont(MdStyles::makeFont({QStringLiteral("NunitoSans")}, 12.5));
    QPalette pal = status->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.muted()));
    status->setPalette(pal);
    auto* cancel = new TarnButton({.colors = colors, .label = l.cancel(), .onPressed = [guard] {
                                     if (guard) guard->dismiss();
                                   }});
    QPointer<MdLinePicker> picker(body);
    auto* insert = new TarnButton({.colors = colors, .label = l.markdownInsertSnippet(), .primary = true});
    QPointer<TarnButton> insertGuard(insert);
    QPointer<QLabel> statusGuard(status);
    // Holds only weak pointers, as the button, the label and the route may be destroyed separately
    // from the picker that owns this callback.
    body->onRangeChanged = [guard, picker, insertGuard, statusGuard, colors] {
      if (!picker || !insertGuard || !statusGuard) return;
      const std::optional<Range> r = picker->range();
      const AppLocalizations& t = AppLocalizations::current();
      statusGuard->setText(r ? t.markdownLinesSelected(r->first, r->second) : t.markdownPickLinesHint());
      TarnButton::Params p = insertGuard->params();
      // Reads the range when pressed, not when the action was set.
      p.onPressed = r ? std::function<void()>([guard, picker] {
        if (guard && picker && picker->range()) guard->pop(*picker->range());
      })
                      : nullptr;
      insertGuard->setParams(p);
    };
    QPointer<QWidget> focusTarget(body);
    QMetaObject::invokeMethod(
        body, [focusTarget] {
          if (focusTarget) focusTarget->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
    return sheet(context ? context->window() : nullptr, colors, {cancel, insert}, body, path,
                 l.markdownChooseLines(lastSegment(path)), status, 680, 860);
  };
  QCoro::Task<std::optional<Range>> shown = showTarnDialog<Range>(context, builder, colors);
  std::optional<Range> answer = co_await std::move(shown);
  co_return answer;
}
