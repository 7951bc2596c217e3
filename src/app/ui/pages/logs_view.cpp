/*
 * Shows the app's log as a filtered, scrolling list with a toolbar for searching and choosing a
 * level. The toolbar writes to one filter state shared by all log views; a change there or in the
 * log itself runs LogsView::rebuild(), which filters the entries, gives them to LogList, picks the
 * list or an empty state and refreshes the toolbar. LogList measures each row once per width and
 * keeps the running tops, from which scrolling, hit testing and painting find their rows. The
 * distance from the end has to be read before new entries go in, or the list couldn't tell whether
 * to follow them.
 */
#include "ui/pages/logs_view.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStaticText>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "l10n/gen/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/menus.h"
#include "ui/kit/motion.h"
#include "ui/kit/surface.h"

namespace {

// Shared by warning rows and warning badges, and the same in dark and light themes.
constexpr QRgb kAmber = 0xFFE5A33B;

QRgb levelColor(const TarnColors& c, LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return c.textDim();
    case LogLevel::info:
      return c.accent();
    case LogLevel::warning:
      return kAmber;
    case LogLevel::error:
      return c.error();
  }
  return c.accent();
}

QRgb badgeColor(const TarnColors& c, LogFilter f) {
  return f == LogFilter::warnings ? kAmber : f == LogFilter::errors ? c.error() : c.accent();
}

QColor rgba(QRgb c) { return QColor::fromRgba(c); }
QColor rgba(QRgb c, double a) { return QColor::fromRgba(withAlpha(c, a)); }

// The frame fill of the search field and the level picker.
QRgb frameFill(const TarnColors& c) { return withAlpha(c.text(), c.dark() ? 0.05 : 0.035); }

// Drops trailing white space so that a detail ending in line feeds doesn't reserve empty lines
// below it.
QString trimEnd(const QString& s) {
  int n = int(s.size());
  while (n > 0 && s.at(n - 1).isSpace()) --n;
  return s.left(n);
}

// The counts behind the badges. The all and info filters give 0, which the segments take as no
// badge.
int counted(const AppLog& log, LogFilter f) {
  return f == LogFilter::warnings ? log.warningCount() : f == LogFilter::errors ? log.errorCount() : 0;
}

}  // namespace

// The lowest level a filter lets through. A filter is a threshold and not a single level: warnings
// keeps errors as well.
LogLevel minLevel(LogFilter filter) {
  switch (filter) {
    case LogFilter::all:
      return LogLevel::debug;
    case LogFilter::info:
      return LogLevel::info;
    case LogFilter::warnings:
      return LogLevel::warning;
    case LogFilter::errors:
      return LogLevel::error;
  }
  return LogLevel::debug;
}

QString filterLabel(LogFilter filter) {
  const AppLocalizations& l = AppLocalizations::current();
  switch (filter) {
    case LogFilter::all:
      return l.all();
    case LogFilter::info:
      return l.logLevelInfo();
    case LogFilter::warnings:
      return l.logLevelWarnings();
    case LogFilter::errors:
      return l.logLevelErrors();
  }
  return {};
}

// Caps the width of a badge: 999 stays 999, while 1000 and more read 999+.
QString logCountBadge(int count) { return count >= 1000 ? QStringLiteral("999+") : QString::number(count); }

// Cuts at the last separator of either kind, so both path styles work: /var/log/app.log gives
// /var/log. A path without a separator, or with its only one at the start, comes back whole.
QString logParentOf(const QString& path) {
  const int cut = int(std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/'))));
  return cut > 0 ? path.left(cut) : path;
}

void LogsFilterState::setLevel(LogFilter level) {
  level_ = level;
  notify();
}

void LogsFilterState::setQuery(const QString& query) {
  query_ = query;
  notify();
}

// Keeps the entries in their order when they reach the level and match the query. The comparison
// relies on the LogLevel values rising from debug to error.
QList<LogEntry> LogsFilterState::apply(const QList<LogEntry>& entries) const {
  QList<LogEntry> out;
  out.reserve(entries.size());
  const int lowest = int(minLevel(level_));
  for (const LogEntry& e : entries) {
    if (int(e.level) >= lowest && e.matches(query_)) out.append(e);
  }
  return out;
}

// Identifies an entry by its time and the address of its message's characters. Copies of a QString
// share those characters, so an entry fetched from the log again keeps its key without the text
// being compared, and the height, text and open-row tables still find it.
LogEntryKey logEntryKey(const LogEntry& entry) { return {entry.time, entry.message.constData()}; }

// ---- painted pieces ----

namespace {

// A count badge: the number on its colour at 16 %.
QSizeF badgeSize(const QString& text) {
  // paintBadge() must use this same font, or the text would no longer fit the size computed here.
  // The 10 added is 5 of room on each side.
  const QFontMetricsF m(kitdraw::font(QStringLiteral("NunitoSans"), 10.5, 700));
  return {m.horizontalAdvance(text) + 10, m.height() + 2};
}

void paintBadge(QPainter& p, const QRectF& box, const QString& text, QRgb color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(rgba(color, 0.16));
  p.drawRoundedRect(box, 8, 8);
  p.setFont(kitdraw::font(QStringLiteral("NunitoSans"), 10.5, 700));
  p.setPen(rgba(color));
  p.drawText(box, Qt::AlignCenter, text);
  p.restore();
}

// A compact kit icon button in the muted text colour.
TarnIconButton* logsIconButton(const TarnColors& c, char32_t glyph, double size, const QString& tip,
                               std::function<void()> act, QWidget* parent = nullptr) {
  return new TarnIconButton({.icon = MaterialGlyph{QString(), glyph, false},
                             .tooltip = tip,
                             .onPressed = std::move(act),
                             .color = c.textDim(),
                             .size = size,
                             .compact = true,
                             .colors = c},
                            parent);
}

// The search field: 30 high, a search icon before the text, a clear button when there is text
// or a close action.
class LogSearchField : public QLineEdit {
 public:
  LogSearchField(const TarnColors& c, QWidget* parent) : QLineEdit(parent), colors_(c) {
    const AppLocalizations& l = AppLocalizations::current();
    setFixedHeight(30);
    setFrame(false);
    setPlaceholderText(l.filterLogs());
    setAccessibleName(l.filterLogs());
    setFont(kitdraw::font(QStringLiteral("NunitoSans"), 13));
    QPalette pal = palette();
    pal.setColor(QPalette::Text, rgba(c.text()));
    pal.setColor(QPalette::PlaceholderText, rgba(withAlpha(c.text(), 0.5)));  // as every text field's hint
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Highlight, rgba(c.selection()));
    setPalette(pal);
    // Room for the search mark and the clear button, and the padding of a text field.
    setTextMargins(32 - 4 + 10, 6, 26 + 10, 6);
    setFrame(false);
    clear_ = logsIconButton(
        c, kitdraw::glyph::close, 14, l.clearFilter(),
        [this] {
          // Emptying the text comes first, so the shared filter is already reset when onClose runs
          // and looks at the field. The button is refreshed last because onClose may have changed
          // whether it should show.
          clear();
          if (onClose) onClose();
          refreshClear();
        },
        this);
    clear_->setFixedSize(24, 24);
    connect(this, &QLineEdit::textChanged, this, [this] { refreshClear(); });
    refreshClear();
  }
  std::function<void()> onClose;
  // With onClose set the button stays even on an empty field, as it is then the way to close the
  // search.
  void refreshClear() { clear_->setVisible(!text().isEmpty() || bool(onClose)); }
  QWidget* clearButton() const { return clear_; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLineEdit::resizeEvent(e);
    clear_->move(width() - clear_->width() - 3, (height() - clear_->height()) / 2);
  }
  void paintEvent(QPaintEvent* e) override {
    {
      // This painter has to end before QLineEdit opens its own on the same widget, hence the inner
      // block. The transparent base colour lets the frame painted here show behind the text.
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(hasFocus() ? rgba(colors_.accent(), 0.6) : rgba(colors_.line()), 1));
      p.setBrush(rgba(frameFill(colors_)));
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      kitdraw::icon(p, QRectF(0, 0, 32, height()), kitdraw::glyph::search, 16, colors_.textDim());
    }
    QLineEdit::paintEvent(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    QLineEdit::focusInEvent(e);
    // The frame's colour depends on the focus, so the whole field is repainted and not just the
    // cursor.
    update();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    update();
  }

 private:
  TarnColors colors_;
  TarnIconButton* clear_;
};

// One segment of the level picker.
class LevelSegment : public QWidget {
 public:
  LevelSegment(const TarnColors& c, LogFilter f, QWidget* parent) : QWidget(parent), colors_(c), filter_(f) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(filterLabel(f));
  }
  void refresh(bool selected, int count) {
    // The animation starts just when the selection really changes; refresh() also runs for new
    // counts, and those shouldn't restart it.
    if (selected != selected_) {
      selected_ = selected;
      t_.animateTo(selected ? 1 : 0);
    }
    count_ = count;
    // The count is part of what a screen reader says, as it is part of what the eye sees.
    setAccessibleName(count > 0 ? filterLabel(filter_) + QLatin1Char(' ') + logCountBadge(count)
                                : filterLabel(filter_));
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    // Both the bold label of a selected segment and its badge change the width, so the layout has
    // to ask for the size again.
    updateGeometry();
    update();
  }
  bool selected() const { return selected_; }
  QSize sizeHint() const override {
    const QFontMetricsF m(labelFont());
    // 10 of padding on each side of the label; a badge adds a gap of 5 and its own width.
    // paintEvent() places its pieces with the same numbers.
    double w = 20 + m.horizontalAdvance(filterLabel(filter_));
    if (count_ > 0) w += 5 + badgeSize(logCountBadge(count_)).width();
    return {int(std::ceil(w)), 26};
  }
  std::function<void(LogFilter)> onPick;

 protected:
  QFont labelFont() const { return kitdraw::font(QStringLiteral("NunitoSans"), 12, selected_ ? 700 : 400); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = t_.value();
    const QRgb fill = colors_.dark() ? 0x1AFFFFFF : 0xCCFFFFFF;
    const QRgb border = colors_.dark() ? 0x14FFFFFF : 0x141E2227;
    // The colour's own alpha is scaled by the animation: 0x1A is 26 of 255, about 0.10 when
    // selected, 0.05 halfway and 0 when not, so the segment fades in and out.
    p.setPen(QPen(rgba(border, t * qAlpha(border) / 255.0), 1));
    p.setBrush(rgba(fill, t * qAlpha(fill) / 255.0));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    if (hasFocus()) {
      p.setPen(QPen(rgba(colors_.accent(), 0.6), 1));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    }
    p.setFont(labelFont());
    p.setPen(rgba(selected_ ? colors_.text() : colors_.textDim()));
    const QString label = filterLabel(filter_);
    const double lw = QFontMetricsF(labelFont()).horizontalAdvance(label);
    p.drawText(QRectF(10, 0, lw + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    if (count_ > 0) {
      const QString text = logCountBadge(count_);
      const QSizeF s = badgeSize(text);
      paintBadge(p, QRectF(QPointF(10 + lw + 5, (height() - s.height()) / 2), s), text,
                 badgeColor(colors_, filter_));
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Acts on release and just inside the segment, so a press can be called off by moving away
    // first.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onPick) onPick(filter_);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && onPick) {
      onPick(filter_);
      return;
    }
    QWidget::keyPressEvent(e);
  }

 private:
  TarnColors colors_;
  LogFilter filter_;
  bool selected_ = false;
  int count_ = 0;
  Motion t_{this, 120, easeOutCubic()};
};

// The four segments in their frame.
class LevelPicker : public QWidget {
 public:
  LevelPicker(const TarnColors& c, QWidget* parent) : QWidget(parent), colors_(c) {
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    for (LogFilter f : kLogFilters) {
      auto* s = new LevelSegment(c, f, this);
      // A pick writes to the shared filter alone. The segments change when the filter's signal has
      // passed through LogsView::rebuild() and the toolbar's refresh(), so a level set from the
      // menu shows here as well.
      s->onPick = [](LogFilter picked) { LogsView::filter().setLevel(picked); };
      segments_.push_back(s);
      row->addWidget(s);
    }
  }
  void refresh(const AppLog& log) {
    for (size_t i = 0; i < segments_.size(); ++i) {
      // Relies on the constructor having added the segments in the order of kLogFilters.
      const LogFilter f = kLogFilters[i];
      segments_[i]->refresh(LogsView::filter().level() == f, counted(log, f));
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(rgba(colors_.line()), 1));
    p.setBrush(rgba(frameFill(colors_)));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  }

 private:
  TarnColors colors_;
  std::vector<LevelSegment*> segments_;
};

// A count badge as a view, for the trailing slot of a level's menu row.
class BadgeView : public QWidget {
 public:
  BadgeView(QString text, QRgb color, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), color_(color) {
    // Lets clicks through to the menu row beneath, so the badge doesn't become a dead spot.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
  }
  QSize sizeHint() const override {
    const QSizeF s = badgeSize(text_);
    return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintBadge(p, QRectF(QPointF(0, 0), badgeSize(text_)), text_, color_);
  }

 private:
  QString text_;
  QRgb color_;
};

// The face of the narrow form's level menu: the current level, the counts and a chevron.
class LevelMenuFace : public QWidget {
 public:
  explicit LevelMenuFace(const TarnColors& c) : colors_(c) { setFixedHeight(30); }
  void refresh(const AppLog& log) {
    warnings_ = log.warningCount();
    errors_ = log.errorCount();
    updateGeometry();
    update();
  }
  int warnings() const { return warnings_; }
  int errors() const { return errors_; }
  // Adds up what paintEvent() draws: 10 of padding, the label, each badge above zero with a gap of
  // 5, then 4 + 16 + 4 for the chevron. A label 60 wide with one badge 17 wide gives 10 + 60 + 22
  // + 24 = 116.
  QSize sizeHint() const override {
    double w = 10 + QFontMetricsF(faceFont()).horizontalAdvance(filterLabel(LogsView::filter().level()));
    for (int n : {warnings_, errors_}) {
      if (n > 0) w += 5 + badgeSize(logCountBadge(n)).width();
    }
    return {int(std::ceil(w + 4 + 16 + 4)), 30};
  }

 protected:
  QFont faceFont() const { return kitdraw::font(QStringLiteral("NunitoSans"), 12, 700); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The keyboard focus belongs to the menu button around this face, so the focus colour is taken
    // from the parent.
    const bool focused = parentWidget() && parentWidget()->hasFocus();
    p.setPen(QPen(focused ? rgba(colors_.accent(), 0.6) : rgba(colors_.line()), 1));
    p.setBrush(rgba(frameFill(colors_)));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    p.setFont(faceFont());
    p.setPen(rgba(colors_.text()));
    const QString label = filterLabel(LogsView::filter().level());
    double x = 10;
    const double lw = QFontMetricsF(faceFont()).horizontalAdvance(label);
    p.drawText(QRectF(x, 0, lw + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    x += lw;
    for (const auto& [n, f] :
         {std::pair{warnings_, LogFilter::warnings}, std::pair{errors_, LogFilter::errors}}) {
      if (n <= 0) continue;
      const QString text = logCountBadge(n);
      const QSizeF s = badgeSize(text);
      paintBadge(p, QRectF(QPointF(x + 5, (height() - s.height()) / 2), s), text, badgeColor(colors_, f));
      x += 5 + s.width();
    }
    kitdraw::icon(p, QRectF(width() - 4 - 16, 0, 16, height()), kitdraw::glyph::expandMore, 16,
                  colors_.textDim());
  }

 private:
  TarnColors colors_;
  int warnings_ = 0, errors_ = 0;
};

// The four levels as menu entries, the current one checked, with the counts they hold.
std::vector<MenuEntry> levelEntries(const TarnColors& c, int warnings, int errors) {
  std::vector<MenuEntry> out;
  for (LogFilter f : kLogFilters) {
    MenuEntry e{.label = filterLabel(f),
                .action = [f] { LogsView::filter().setLevel(f); },
                .checked = LogsView::filter().level() == f};
    const int n = f == LogFilter::warnings ? warnings : f == LogFilter::errors ? errors : 0;
    if (n >= 1) {
      // The badge is made by a function because it needs the parent it is handed; text and colour
      // are captured by value and don't depend on this loop.
      e.trailing = [text = logCountBadge(n), color = badgeColor(c, f)](QWidget* parent) -> QWidget* {
        return new BadgeView(text, color, parent);
      };
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// ---- toolbar ----

class LogsToolbar : public QWidget {
 public:
  LogsToolbar(const TarnColors& c, AppLog& log, QWidget* parent) : QWidget(parent), colors_(c), log_(log) {
    field_ = new LogSearchField(c, this);
    // Restores the query the shared filter already holds. This comes before the connection below,
    // so it doesn't notify the log views.
    field_->setText(LogsView::filter().query());
    connect(field_, &QLineEdit::textChanged, this, [](const QString& t) { LogsView::filter().setQuery(t); });
    picker_ = new LevelPicker(c, this);
    face_ = new LevelMenuFace(c);
    menu_ = new TarnMenuButton(
        {.colors = c,
         .entries = [this] { return levelEntries(colors_, face_->warnings(), face_->errors()); },
         .tooltip = AppLocalizations::current().filterLogs(),
         .alignEnd = true,
         .minWidth = 180,
         .borderRadius = allCorners(9)},
        face_, this);
    search_ = logsIconButton(
        c, kitdraw::glyph::search, 18, AppLocalizations::current().filterLogs(),
        [this] {
          searchOpen_ = true;
          arrange(true);
          field_->setFocus();
        },
        this);
    arrange(false);
  }
  void setNarrow(bool narrow) {
    if (narrow == narrow_ && built_) return;
    narrow_ = narrow;
    arrange(false);
  }
  // Counts and level change far less often than the log does.
  void refresh() {
    const std::tuple<int, int, LogFilter> now{log_.warningCount(), log_.errorCount(),
                                              LogsView::filter().level()};
    // An unchanged state skips the text measuring and relayout of both level controls. The flag
    // lets the first call through even if the state happens to equal the default tuple.
    if (refreshed_ && now == last_) return;
    refreshed_ = true;
    last_ = now;
    picker_->refresh(log_);
    face_->refresh(log_);
  }
  LogSearchField* field() const { return field_; }
  TarnMenuButton* menu() const { return menu_; }
  QWidget* picker() const { return picker_; }
  QWidget* searchButton() const { return search_; }
  bool searchOpen() const { return searchOpen_; }

 private:
  // Rebuilds the row for the current form. Both forms use the same widgets, and those that don't
  // belong to the form are hidden rather than deleted, so the field keeps its text when the width
  // changes.
  void arrange(bool) {
    built_ = true;
    // A widget holds one layout at a time, so the old one has to go before the new one is made.
    // Deleting a layout leaves its widgets alive, as they belong to the toolbar.
    delete layout();
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    if (!narrow_) {
      row->setContentsMargins(10, 8, 10, 6);
      // In the wide form the field is always there, so its button just clears the text and hides
      // when there is none.
      field_->onClose = nullptr;
      // The field takes up to 360 of the room the picker leaves, from the left.
      field_->setMaximumWidth(360);
      field_->show();
      row->addWidget(field_, 1);
      row->addStretch(0);
      row->addSpacing(10);
      row->addWidget(picker_, 0);
      picker_->show();
      menu_->hide();
      search_->hide();
    } else {
      row->setContentsMargins(8, 6, 8, 4);
      field_->setMaximumWidth(QWIDGETSIZE_MAX);
      // A query that is still set keeps the field open, so a filter in force isn't hidden behind
      // the search button.
      const bool showField = searchOpen_ || !field_->text().isEmpty();
      if (showField) {
        // In the narrow form the clear button also closes the search.
        field_->onClose = [this] {
          searchOpen_ = false;
          // Queued, so the clear button's click handler, with its last refreshClear(), finishes
          // before the field is hidden and the layout replaced. The call is dropped if the toolbar
          // is destroyed first.
          QMetaObject::invokeMethod(
              this, [this] { arrange(false); }, Qt::QueuedConnection);
        };
        field_->show();
        row->addWidget(field_, 1);
        search_->hide();
      } else {
        field_->hide();
        search_->show();
        row->addWidget(search_);
        row->addStretch(1);
      }
      row->addSpacing(8);
      row->addWidget(menu_);
      menu_->show();
      picker_->hide();
    }
    field_->refreshClear();
  }

  TarnColors colors_;
  AppLog& log_;
  LogSearchField* field_;
  LevelPicker* picker_;
  LevelMenuFace* face_;
  TarnMenuButton* menu_;
  TarnIconButton* search_;
  bool narrow_ = false;
  bool built_ = false;
  bool searchOpen_ = false;
  bool refreshed_ = false;
  std::tuple<int, int, LogFilter> last_;
};

// ---- the list ----

namespace {

constexpr int kPadTop = 2, kPadBottom = 10;
constexpr double kLine = 18;  // 12 px at line height 1.5

// Fonts are resolved once per size: matching the family list anew for every row costs more
// than laying the row out.
const QFont& rowFont(double px = 12) {
  static QHash<int, QFont> fonts;
  // Sizes are told apart in quarter pixels: 11, 12 and 12.5 become 44, 48 and 50. The reference
  // returned points into the table, so use it before asking for a size that may be added.
  const int key = int(px * 4);
  auto it = fonts.find(key);
  if (it == fonts.end()) it = fonts.insert(key, kitdraw::codeFont(px));
  return *it;
}

// The lines of `text` wrapped to `width`, laid out at `lineHeight`.
struct Wrapped {
  std::unique_ptr<QTextLayout> layout;
  double height = 0;
};

// Lays a text out on a fixed line grid instead of the font's own spacing. Three lines at a line
// height of 18 make a height of 54, and a font 16 high sits 1 below the top of each line. The
// height is never less than one line.
Wrapped wrap(const QString& text, const QFont& font, double width, double lineHeight) {
  Wrapped w;
  // Line feeds in a layout's text are only spaces; the layout breaks at line separators.
  QString lines = text;
  lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
  w.layout = std::make_unique<QTextLayout>(lines, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  w.layout->setTextOption(option);
  w.layout->beginLayout();
  double y = 0;
  const QFontMetricsF m(font);
  for (QTextLine line = w.layout->createLine(); line.isValid(); line = w.layout->createLine()) {
    // A layout line needs a usable width; at least 1 keeps narrow columns from passing zero or
    // less.
    line.setLineWidth(std::max(width, 1.0));
    line.setPosition(QPointF(0, y + (lineHeight - m.height()) / 2));
    y += lineHeight;
  }
  w.layout->endLayout();
  w.height = std::max(y, lineHeight);
  return w;
}

}  // namespace

// The horizontal positions inside a row, measured from its left edge. measure(), rowText() and
// paintRow() share them, so the wrapping width is the same when a row is measured and when it is
// drawn.
struct LogList::Cells {
  // Wide: clock, badge, source, message columns; narrow: head line, then message.
  double clockX = 0, badgeX = 0, sourceX = 0, messageX = 0, messageWidth = 0, iconX = 0;
  double detailX = 0, detailWidth = 0;
};

LogList::LogList(const TarnColors& colors, QWidget* parent) : QAbstractScrollArea(parent), colors_(colors) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setFocusPolicy(Qt::StrongFocus);
  verticalScrollBar()->setSingleStep(int(kLine));
}

// The viewport without its side padding, 8 in the wide form and 6 in the narrow one. rowRect()
// uses the same padding, so the two must change together.
int LogList::rowWidth() const { return std::max(1, viewport()->width() - 2 * (narrow_ ? 6 : 8)); }

void LogList::setNarrow(bool narrow) {
  if (narrow == narrow_) return;
  narrow_ = narrow;
  relayout();
}

void LogList::setEntries(QList<LogEntry> entries) {
  entries_ = std::move(entries);
  // The current row and the selection are kept as row numbers. A shorter list pulls the current
  // row to its last one, giving -1 when empty, and a selection reaching past the end is dropped,
  // so later lookups stay in range.
  if (current_ >= entries_.size()) current_ = int(entries_.size()) - 1;
  if (anchor_ >= entries_.size() || focus_ >= entries_.size()) anchor_ = focus_ = -1;
  hover_ = -1;
  relayout();
}

LogList::Cells LogList::cells(int, int width) const {
  Cells c;
  // Measured once: asking the metrics shapes the text every time.
  static const double clockWidth = QFontMetricsF(rowFont()).horizontalAdvance(QStringLiteral("00:00:00.000"));
  // With a clock 84 wide in a row of 600, the badge starts at 8 + 84 + 10 = 102, the source at 158
  // and the message at 248. The icon sits at 576, which leaves 576 - 6 - 248 = 322 for the
  // message.
  if (!narrow_) {
    c.clockX = 8;
    c.badgeX = c.clockX + clockWidth + 10;
    c.sourceX = c.badgeX + 46 + 10;
    c.messageX = c.sourceX + 84 + 6;
    c.iconX = width - 8 - 16;
    // At least 20, so a squeezed row still wraps to a usable column instead of a negative width.
    c.messageWidth = std::max(20.0, c.iconX - 6 - c.messageX);
    c.detailX = 156;
    c.detailWidth = std::max(20.0, width - 8 - c.detailX);
  } else {
    c.messageX = 8;
    c.messageWidth = std::max(20.0, width - 16.0);
    c.iconX = width - 8 - 16;
    c.detailX = 8;
    c.detailWidth = c.messageWidth;
  }
  return c;
}

// The height of a row including its margins; it has to follow the offsets paintRow() draws with. A
// one-line wide row takes 18 + 4 + 2 = 24, and an open detail of two lines adds 4 + 33 + 4 = 41. A
// one-line narrow row takes 15 + 3 + 18.75 + 6 = 42.75, rounded up to 43, plus 2 = 45.
int LogList::measure(const LogEntry& e, int width) const {
  const Cells c = cells(0, width);
  const bool open = e.detail && expanded_.contains(logEntryKey(e));
  double h;
  if (!narrow_) {
    h = std::max(kLine, wrap(e.message, rowFont(), c.messageWidth, kLine).height);
    if (open) h += 4 + wrap(trimEnd(*e.detail), rowFont(11), c.detailWidth, 16.5).height + 4;
    h += 2 * 2;
  } else {
    h = 15 + 3 + wrap(e.message, rowFont(12.5), c.messageWidth, 18.75).height;
    if (open) h += 4 + wrap(trimEnd(*e.detail), rowFont(11), c.detailWidth, 16.5).height + 4;
    h += 2 * 3;
  }
  return int(std::ceil(h)) + 2;  // margins of 1 above and below
}

void LogList::relayout() {
  const int width = rowWidth();
  // Cached heights and texts hold for one width and one form, so a change of either empties both
  // tables.
  if (width != heightsWidth_ || narrow_ != heightsNarrow_) {
    heights_.clear();
    texts_.clear();
    heightsWidth_ = width;
    heightsNarrow_ = narrow_;
  }
  // One element more than there are rows: the last holds the bottom of the final row, so
  // rowHeight() can subtract neighbours for each row. Two rows of 24 give 2, 26 and 50, and a
  // content height of 60.
  tops_.resize(entries_.size() + 1);
  int y = kPadTop;
  QHash<LogEntryKey, int> kept;
  kept.reserve(entries_.size());
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    const LogEntryKey key = logEntryKey(entries_[i]);
    auto it = heights_.constFind(key);
    // An entry that was already listed reuses its height, so a new log line costs one text layout
    // and not one for every row.
    const int h = it != heights_.constEnd() ? *it : measure(entries_[i], width);
    kept.insert(key, h);
    tops_[i] = y;
    y += h;
  }
  tops_[entries_.size()] = y;
  // Rows that left the list (filtered out or dropped from the ring) leave the cache.
  heights_ = std::move(kept);
  // Comes after the tops are complete, because the scroll range is worked out from the last of
  // them.
  updateScrollBar();
  viewport()->update();
  emit layoutDone();
}

int LogList::contentHeight() const { return (tops_.empty() ? kPadTop : tops_.back()) + kPadBottom; }

void LogList::updateScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

int LogList::distanceFromEnd() const {
  const QScrollBar* bar = verticalScrollBar();
  return bar->maximum() - bar->value();
}

void LogList::scrollToEnd() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

int LogList::rowHeight(int row) const { return tops_[row + 1] - tops_[row]; }

QRect LogList::rowRect(int row) const {
  const int pad = narrow_ ? 6 : 8;
  // In viewport coordinates: subtracting the scroll value is what moves the rows, so scrolling
  // needs no more than a repaint.
  return QRect(pad, tops_[row] - verticalScrollBar()->value(), rowWidth(), rowHeight(row));
}

int LogList::rowAt(int y) const {
  const int at = y + verticalScrollBar()->value();
  if (entries_.isEmpty() || at < tops_.front() || at >= tops_[entries_.size()]) return -1;
  // Finds the first top beyond the position; the row before it is the one hit. With tops 2, 26 and
  // 50, position 25 gives row 0 and 26 gives row 1. The padding above and below the rows was
  // already answered with -1.
  auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, at);
  return int(it - tops_.begin()) - 1;
}

void LogList::toggle(int row) {
  if (row < 0 || row >= entries_.size() || !entries_[row].detail) return;
  const LogEntryKey key = logEntryKey(entries_[row]);
  // remove() says whether the key was there, so this opens a closed row and closes an open one.
  if (!expanded_.remove(key)) expanded_.insert(key);
  // The cached height and texts belong to the state before the toggle. If they stayed, relayout()
  // would reuse the old height and the detail would have no room.
  heights_.remove(key);
  texts_.remove(key);
  relayout();
}

void LogList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Read before relayout() alters the range. New wrapping changes the content height, so a list
  // that was at its end has to be moved to the new end.
  const bool atEnd = distanceFromEnd() == 0;
  relayout();
  if (atEnd) scrollToEnd();
}

void LogList::scrollContentsBy(int, int) { viewport()->update(); }

// What painting a row needs, prepared once. The detail is filled just for an open row, so its
// presence also tells paintRow() which way the chevron points.
struct LogList::RowText {
  Wrapped message;
  std::optional<Wrapped> detail;
  QStaticText clock, source, badge;
  QSizeF badgeSize;
};

const LogList::RowText& LogList::rowText(int row, int width) const {
  const LogEntry& e = entries_[row];
  const LogEntryKey key = logEntryKey(e);
  auto it = texts_.constFind(key);
  if (it != texts_.constEnd()) return **it;
  // Bounds the memory for laid-out texts by dropping them all; the rows in view are prepared again
  // as they are painted.
  if (texts_.size() > 400) texts_.clear();
  auto t = std::make_shared<RowText>();
  const Cells c = cells(row, width);
  const bool open = e.detail && expanded_.contains(key);
  auto staticText = [](const QString& text, const QFont& font) {
    QStaticText s(text);
    // Log text is shown as it is; left to detect the format, a static text could take a message's
    // characters for markup.
    s.setTextFormat(Qt::PlainText);
    s.setPerformanceHint(QStaticText::AggressiveCaching);
    s.prepare(QTransform(), font);
    return s;
  };
  const QFont badgeFont = kitdraw::font(QStringLiteral("NunitoSans"), narrow_ ? 9.5 : 10, 600);
  t->badge = staticText(logLevelLabel(e.level), badgeFont);
  if (!narrow_) {
    t->message = wrap(e.message, rowFont(), c.messageWidth, kLine);
    t->clock = staticText(e.clock(), rowFont());
    t->source = staticText(QFontMetrics(rowFont()).elidedText(e.source, Qt::ElideRight, 84), rowFont());
    // A fixed width of 46 lines the badges up in a column. The height is 14, so the offset of 2 in
    // paintRow() centres it in the 18 high line.
    t->badgeSize = QSizeF(46, 10 * 1.3 + 1);
  } else {
    const QFontMetricsF sm(rowFont(11));
    t->message = wrap(e.message, rowFont(12.5), c.messageWidth, 18.75);
    t->clock = staticText(e.shortClock(), rowFont(11));
    t->badgeSize =
        QSizeF(QFontMetricsF(badgeFont).horizontalAdvance(logLevelLabel(e.level)) + 10, 9.5 * 1.3 + 2);
    const double iconRoom = e.detail ? 4 + 16 : 0;
    // The source gets what lies between badge and clock. In a row of 300 with a detail icon and a
    // clock 50 wide, the clock starts at 300 - 8 - 20 - 50 = 222; after a badge 40 wide the source
    // starts at 56 and is cut to 222 - 8 - 56 = 158.
    const double clockX = width - 8 - iconRoom - sm.horizontalAdvance(e.shortClock());
    const double sourceX = 8 + t->badgeSize.width() + 8;
    t->source =
        staticText(sm.elidedText(e.source, Qt::ElideRight, std::max(0.0, clockX - 8 - sourceX)), rowFont(11));
  }
  if (open) t->detail = wrap(trimEnd(*e.detail), rowFont(11), c.detailWidth, 16.5);
  return **texts_.insert(key, std::move(t));
}

// Paints from back to front: level or hover tint, selection, coloured edge, focus outline, then
// the texts. The box is 1 smaller above and below than the slot, which makes the gap of 2 between
// rows that measure() has added.
void LogList::paintRow(QPainter& p, int row, const QRect& slot) const {
  const LogEntry& e = entries_[row];
  const QRectF box = QRectF(slot).adjusted(0, 1, 0, -1);
  const QRgb level = levelColor(colors_, e.level);
  const bool loud = e.level == LogLevel::warning || e.level == LogLevel::error;
  const bool hovered = row == hover_;
  const auto [lo, hi] = selection();
  // A single row isn't tinted as a selection, though Copy still takes it; the outline of the
  // current row marks it while the list has the focus.
  const bool selected = anchor_ >= 0 && lo != hi && row >= lo && row <= hi;
  p.setPen(Qt::NoPen);
  if (loud) {
    p.setBrush(rgba(level, hovered ? 0.10 : 0.06));
    p.drawRoundedRect(box, 6, 6);
  } else if (hovered) {
    p.setBrush(rgba(colors_.text(), 0.04));
    p.drawRoundedRect(box, 6, 6);
  }
  if (selected) {
    p.setBrush(rgba(colors_.selection()));
    p.drawRoundedRect(box, 6, 6);
  }
  if (loud) {
    // The 2-pixel edge follows the row's rounded corners; its shape is kept per row height.
    static QHash<int, QPainterPath> edges;
    const int h = int(box.height());
    auto it = edges.find(h);
    if (it == edges.end()) {
      QPainterPath strip;
      // The strip is cut out of a rounded shape 40 wide, wide enough for full corners of radius 6
      // on its left. The colour isn't part of the cached path, so warnings and errors can share
      // it.
      strip.addRect(QRectF(0, 0, 2, h));
      it = edges.insert(h, strip.intersected(kitdraw::rounded(QRectF(0, 0, 40, h), 6)));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(rgba(level, 0.7));
    p.drawPath(it->translated(box.topLeft()));
  }
  if (row == current_ && hasFocus()) {
    p.setPen(QPen(rgba(colors_.accent(), 0.6), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
  const Cells c = cells(row, slot.width());
  const RowText& t = rowText(row, slot.width());
  const QRgb messageColor = e.level == LogLevel::debug ? colors_.textDim() : colors_.textMuted();
  auto badge = [&](const QRectF& r) {
    p.setPen(Qt::NoPen);
    p.setBrush(rgba(level, e.level == LogLevel::debug ? 0.08 : 0.14));
    p.drawRoundedRect(r, 5, 5);
    p.setPen(rgba(level));
    const QSizeF s = t.badge.size();
    p.drawStaticText(QPointF(r.center().x() - s.width() / 2, r.center().y() - s.height() / 2), t.badge);
  };
  // Static texts draw from their top; centre them on a line of `height`.
  auto line = [&](const QStaticText& text, double x, double y, double height) {
    p.drawStaticText(QPointF(x, y + (height - text.size().height()) / 2), text);
  };
  auto expandIcon = [&](double x, double y) {
    kitdraw::icon(p, QRectF(box.left() + x, y, 16, 16),
                  t.detail ? kitdraw::glyph::expandLess : kitdraw::glyph::expandMore, 16, colors_.textDim());
  };
  const double left = box.left();
  if (!narrow_) {
    const double top = box.top() + 2;
    p.setPen(rgba(colors_.textDim()));
    line(t.clock, left + c.clockX, top, kLine);
    badge(QRectF(QPointF(left + c.badgeX, top + 2), t.badgeSize));
    p.setPen(rgba(colors_.textDim()));
    line(t.source, left + c.sourceX, top, kLine);
    p.setPen(rgba(messageColor));
    t.message.layout->draw(&p, QPointF(left + c.messageX, top));
    if (e.detail) expandIcon(c.iconX, top + 2);
    if (t.detail) {
      p.setPen(rgba(colors_.textDim()));
      t.detail->layout->draw(&p, QPointF(left + c.detailX, top + t.message.height + 4));
    }
  } else {
    const double top = box.top() + 3;
    badge(QRectF(QPointF(left + 8, top + (15 - t.badgeSize.height()) / 2), t.badgeSize));
    p.setPen(rgba(colors_.textDim()));
    // These offsets repeat those in rowText(), where the source was shortened to fit; if they
    // differed, the source could run into the clock.
    const double iconRoom = e.detail ? 4 + 16 : 0;
    line(t.source, left + 8 + t.badgeSize.width() + 8, top, 15);
    line(t.clock, left + slot.width() - 8 - iconRoom - t.clock.size().width(), top, 15);
    if (e.detail) expandIcon(slot.width() - 8 - 16, top - 0.5);
    p.setPen(rgba(messageColor));
    t.message.layout->draw(&p, QPointF(left + c.messageX, top + 15 + 3));
    if (t.detail) {
      p.setPen(rgba(colors_.textDim()));
      t.detail->layout->draw(&p, QPointF(left + c.detailX, top + 15 + 3 + t.message.height + 4));
    }
  }
}

void LogList::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  int painted = 0;
  if (!entries_.isEmpty()) {
    // rowAt() gives -1 for the padding above the first row, and painting then begins at row 0.
    const int first = std::max(0, rowAt(event->rect().top()));
    const int bottom = event->rect().bottom() + verticalScrollBar()->value();
    for (int row = first; row < entries_.size() && tops_[row] <= bottom; ++row) {
      paintRow(p, row, rowRect(row));
      ++painted;
    }
  }
  lastPaintRows_ = painted;
}

void LogList::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
  const int row = rowAt(e->position().toPoint().y());
  pressRow_ = row;
  if (row < 0) return;
  setFocus();
  setCurrent(row, e->modifiers() & Qt::ShiftModifier);
  // Set just when the press hit a row, so a drag that starts in the padding selects nothing.
  selecting_ = true;
}

void LogList::mouseMoveEvent(QMouseEvent* e) {
  const int row = rowAt(e->position().toPoint().y());
  if (row != hover_) {
    hover_ = row;
    // The hand shows on rows that have a detail, as those are the ones a click opens.
    viewport()->setCursor(row >= 0 && entries_[row].detail ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->update();
  }
  // Dragging moves the focus end and leaves the anchor. The two then differ, which is how the
  // release knows not to toggle the row.
  if (selecting_ && (e->buttons() & Qt::LeftButton) && row >= 0 && row != focus_) {
    focus_ = row;
    current_ = row;
    viewport()->update();
  }
}

void LogList::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(e);
  selecting_ = false;
  const int row = rowAt(e->position().toPoint().y());
  // A tap (not a drag across rows) on a row with detail opens or closes it.
  if (row >= 0 && row == pressRow_ && anchor_ == focus_ && !(e->modifiers() & Qt::ShiftModifier)) toggle(row);
  pressRow_ = -1;
}

void LogList::leaveEvent(QEvent* e) {
  QAbstractScrollArea::leaveEvent(e);
  hover_ = -1;
  viewport()->update();
}

// Clamps the row, so the key handler can pass one step or page too far. Extending keeps the
// anchor, and starts one at this row if there is none.
void LogList::setCurrent(int row, bool extend) {
  if (entries_.isEmpty()) return;
  row = std::clamp(row, 0, int(entries_.size()) - 1);
  current_ = row;
  focus_ = row;
  if (!extend || anchor_ < 0) anchor_ = row;
  ensureVisible(row);
  viewport()->update();
}

// Scrolls as little as needed: a row above the view is brought to the top edge, one below it to
// the bottom edge.
void LogList::ensureVisible(int row) {
  QScrollBar* bar = verticalScrollBar();
  if (tops_[row] < bar->value()) {
    bar->setValue(tops_[row]);
  } else if (tops_[row + 1] > bar->value() + viewport()->height()) {
    bar->setValue(tops_[row + 1] - viewport()->height());
  }
}

QString LogList::selectedText() const {
  if (entries_.isEmpty() || anchor_ < 0) return {};
  const auto [lo, hi] = selection();
  QStringList lines;
  for (int i = lo; i <= hi; ++i) lines.append(entries_[i].format());
  return lines.join(QLatin1Char('\n'));
}

void LogList::keyPressEvent(QKeyEvent* e) {
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  // Counts a row as 18 + 6 = 24, the height of a one-line wide row, so a viewport 600 high pages
  // by 25. At least 1, so the keys still move in a very low view.
  const int rowsPerPage = std::max(1, viewport()->height() / int(kLine + 6));
  if (e->matches(QKeySequence::Copy)) {
    const QString text = selectedText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
    return;
  }
  if (e->matches(QKeySequence::SelectAll)) {
    if (!entries_.isEmpty()) {
      anchor_ = 0;
      focus_ = int(entries_.size()) - 1;
      viewport()->update();
    }
    return;
  }
  switch (e->key()) {
    case Qt::Key_Up:
      // Without a current row, Up starts at the last entry, while Down goes from -1 to the first.
      setCurrent(current_ < 0 ? int(entries_.size()) - 1 : current_ - 1, shift);
      return;
    case Qt::Key_Down:
      setCurrent(current_ + 1, shift);
      return;
    case Qt::Key_Home:
      setCurrent(0, shift);
      return;
    case Qt::Key_End:
      setCurrent(int(entries_.size()) - 1, shift);
      return;
    case Qt::Key_PageUp:
      setCurrent(current_ - rowsPerPage, shift);
      return;
    case Qt::Key_PageDown:
      setCurrent(current_ + rowsPerPage, shift);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // Without a current row this passes -1, which toggle() ignores.
      toggle(current_);
      return;
    default:
      QAbstractScrollArea::keyPressEvent(e);
  }
}

// ---- the view ----

LogsFilterState& LogsView::filter() {
  // Created once and never deleted, so level and query outlast the single view and a view opened
  // later starts with them.
  static LogsFilterState* shared = new LogsFilterState();
  return *shared;
}

LogsView::LogsView(const TarnColors& colors, AppLog& log, QWidget* parent)
    : QWidget(parent), colors_(colors), log_(log) {
  const AppLocalizations& l = AppLocalizations::current();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  toolbar_ = new LogsToolbar(colors, log, this);
  column->addWidget(toolbar_);
  auto* body = new QWidget(this);
  body_ = new QStackedLayout(body);
  list_ = new LogList(colors, body);
  noLogs_ = new EmptyState(
      colors, {.spot = Spot::output, .title = l.noLogsYet(), .message = l.noLogsYetMessage()}, body);
  nothingMatches_ = new EmptyState(
      colors, {.spot = Spot::output, .title = l.nothingMatches(), .message = l.nothingMatchesLogsMessage()},
      body);
  body_->addWidget(list_);
  body_->addWidget(noLogs_);
  body_->addWidget(nothingMatches_);
  column->addWidget(body, 1);
  // One listener for both models; each notifies at most once per loop turn.
  connect(&log_, &Notifier::changed, this, &LogsView::rebuild);
  connect(&filter(), &Notifier::changed, this, &LogsView::rebuild);
  rebuild();
}

LogsView::~LogsView() = default;

QWidget* LogsView::toolbar() const { return toolbar_; }

EmptyState* LogsView::emptyState() const {
  QWidget* shown = body_->currentWidget();
  // The stack holds the list and two EmptyState pages and nothing else, which is what makes the
  // cast valid.
  return shown == list_ ? nullptr : static_cast<EmptyState*>(shown);
}

void LogsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), rgba(colors_.panel()));
}

void LogsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool narrow = width() < kNarrowBelow;
  // Crossing the limit is what matters here; resizing within one form leaves toolbar and list to
  // their own resize handling.
  if (narrow != narrow_) {
    narrow_ = narrow;
    toolbar_->setNarrow(narrow);
    list_->setNarrow(narrow);
    list_->setContentsMargins(0, 0, 0, 0);
  }
}

void LogsView::rebuild() {
  ++rebuilds_;
  const QList<LogEntry> all = log_.entries();
  // Taken before setEntries(), which changes the scroll range and with it the distance.
  const int distanceBefore = list_->distanceFromEnd();
  list_->setEntries(filter().apply(all));
  const int n = shownCount();
  // An empty log and a filter that lets nothing through get different messages, so the unfiltered
  // entries decide between the two pages.
  body_->setCurrentWidget(n > 0 ? static_cast<QWidget*>(list_) : all.isEmpty() ? noLogs_ : nothingMatches_);
  toolbar_->refresh();
  follow(n, distanceBefore);
}

void LogsView::follow(int count, int distanceBefore) {
  // An unchanged count doesn't move the list, so opening a level menu or changing a query with the
  // same number of hits leaves the position alone.
  if (count == lastCount_) return;
  const bool first = lastCount_ < 0;
  lastCount_ = count;
  // The distance is taken before the new rows were added, so a burst of rows taller than the
  // margin still keeps a list that was at its end there.
  const bool stick = first || distanceBefore < kFollowWithin;
  if (!stick) return;
  QPointer<LogList> list = list_;
  auto jump = [list] {
    // The pointer is checked because the queued call may come after the list is gone. A list still
    // hidden by then isn't scrolled.
    if (list && list->isVisible()) list->scrollToEnd();
  };
  if (list_->isVisible()) {
    jump();
  } else {
    // Not on screen yet: the first frame after showing takes it to the end.
    QMetaObject::invokeMethod(list_, jump, Qt::QueuedConnection);
  }
}

// Makes the buttons for copying, opening the folder and clearing. They come without a parent, so
// the caller has to place them in a widget. They keep a pointer to the log, which must outlive
// them.
QList<QWidget*> logsActions(const TarnColors& colors, std::function<void(const QString&)> toast,
                            AppLog& log) {
  const AppLocalizations& l = AppLocalizations::current();
  QList<QWidget*> out;
  AppLog* logPtr = &log;
  out.append(logsIconButton(colors, kitdraw::glyph::copy, 16, l.copyShownLines(), [logPtr, toast] {
    // Filters at the moment of the click, so the copy follows the level and query then in force.
    const QString text = logPtr->export_(LogsView::filter().apply(logPtr->entries()));
    QGuiApplication::clipboard()->setText(text);
    if (toast) toast(AppLocalizations::current().copiedTheLog());
  }));
  // A log without a file gets no folder button; this is decided once, when the buttons are made.
  if (const std::optional<QString> path = log.filePath()) {
    const QString folder = logParentOf(*path);
    out.append(logsIconButton(colors, kitdraw::glyph::folderOpen, 18, l.openTheLogFolder(),
                              [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }));
  }
  out.append(logsIconButton(colors, kitdraw::glyph::sweep, 18, l.clearLogs(), [logPtr] { logPtr->clear(); }));
  return out;
}
