/*
 * Runs the floating command palette: a query field over a list of matching entries, faded in above
 * a darkened window. showCommandPalette() collects the commands and the workspace's files, builds
 * the overlay and suspends until it reports a pick or a dismissal; only then does it run the
 * picked entry's action. In between, typing goes through the palette state, which returns a fresh
 * set of items for the self-painted list, while arrow keys and clicks move or choose the
 * selection. The overlay owns closing: it hands the focus back, fades out, completes the shared
 * result and deletes itself. A counted notice tells listeners when a palette begins and stops
 * showing.
 */
#include "ui/docks/command_palette.h"

#include <QApplication>
#include <QGlyphRun>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/l10n.h"
#include "ui/docks/frosted_panel.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

// ---- the notice ----

void PaletteShowing::hold() {
  // Holds are counted, so overlapping palettes signal once: a second hold takes the count from 1
  // to 2 silently, and changed(false) comes when the last is released.
  if (++open_ == 1) emit changed(true);
}

void PaletteShowing::release() {
  // A release without a hold is ignored; otherwise the count would go negative and the next hold()
  // would not reach 1, losing its signal.
  if (open_ == 0) return;
  if (--open_ == 0) emit changed(false);
}

PaletteShowing& paletteShowing() {
  // Created at the first call and not deleted, so the notice stays valid for callers that run late
  // during shutdown.
  static PaletteShowing* notice = new PaletteShowing;
  return *notice;
}

namespace {
// The arguments are taken by value because the coroutine outlives the call that started it. A
// QCoro task starts at once, so the caller's check of `model` still covers the first use; after
// the wait the model may be gone and is checked again.
QCoro::Task<void> openFromPalette(QPointer<AppState> model, QString path, std::optional<int> line,
                                  PaletteOpened opened) {
  QCoro::Task<void> opening = model->openFile(path, line);
  co_await std::move(opening);
  if (model && opened) opened(path);
}
}  // namespace

// Gathers what the app has now: workspace, active file and a way to open files. It is built anew
// for each refresh and submit, so entries follow the current tab.
PaletteSource paletteSource(AppState& app, PaletteOpened opened) {
  PaletteSource source;
  if (app.fs) {
    // A folder on disk names its files from its root; a scratch workspace from "/".
    source.workspace = PaletteSource::Workspace{!app.fs->isScratch(), app.fs->root()};
  }
  if (const FileTab* tab = app.activeFile())
    source.activeFile = PaletteSource::ActiveFile{tab->path, tab->controller->text()};
  // The callback may be kept longer than the app state lives, so it holds a guarded pointer and
  // does nothing once that is null.
  QPointer<AppState> model(&app);
  source.openFile = [model, opened](const QString& path, std::optional<int> line) {
    if (model)
      asynckit::detach(openFromPalette(model, path, line, opened),
                       QStringLiteral("opening a file from the palette"));
  };
  return source;
}

// ---- rows ----

namespace {
// How far the elevation shadow painted around a floating panel reaches past its edge.
constexpr int kShadowReach = 48;

// Space above the first and below the last row. contentHeight(), rowRect(), rowAt() and the
// painting all count it and must stay in step.
constexpr int kListPad = 4;
constexpr double kRowInset = 6;

QColor rgba(QRgb c) { return QColor::fromRgba(c); }

// The icon font's glyph for a Material Icons name through the font's ligatures, which know
// every name the commands use; empty when the name forms no single glyph.
QGlyphRun iconGlyph(const QString& name, int px) {
  // Shaping text is costly for something painted per row, so results are kept under name and size,
  // as in "folder_outlined@17". Names without a glyph are kept too, as empty runs, and are not
  // shaped again.
  static QHash<QString, QGlyphRun> cache;
  const QString key = name + u'@' + QString::number(px);
  const auto hit = cache.constFind(key);
  if (hit != cache.constEnd()) return *hit;
  QString base = name;
  bool outlined = false;
  // The style suffix is not part of the ligature: "folder_outlined" becomes "folder" in the
  // outlined font, while "_rounded" and "_sharp" fall back to the regular one.
  for (const auto* suffix : {"_outlined", "_rounded", "_sharp"}) {
    if (base.endsWith(QLatin1String(suffix))) {
      outlined = QLatin1String(suffix) == QLatin1String("_outlined");
      base.chop(qsizetype(qstrlen(suffix)));
    }
  }
  QFont font(outlined ? QStringLiteral("Material Icons Outlined") : QStringLiteral("Material Icons"));
  font.setPixelSize(px);
  QTextLayout layout(base, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QGlyphRun run;
  const QList<QGlyphRun> runs = layout.glyphRuns();
  // A known name collapses into one glyph. An unknown one stays a row of letters, and glyph index
  // 0 means the font lacks the character; both leave the run empty.
  if (runs.size() == 1 && runs[0].glyphIndexes().size() == 1 && runs[0].glyphIndexes()[0] != 0) run = runs[0];
  cache.insert(key, run);
  return run;
}

void paintIcon(QPainter& p, const QRectF& box, const QString& name, int px, QRgb color) {
  // The kit's own glyph table goes first; the font's ligatures serve the names it lacks. A name
  // neither knows paints nothing, but its space in the row remains.
  if (const auto glyph = materialGlyph(name)) {
    kitdraw::icon(p, box, *glyph, px, color);
    return;
  }
  QGlyphRun run = iconGlyph(name, px);
  if (run.glyphIndexes().isEmpty()) return;
  const QRectF bounds = run.rawFont().boundingRect(run.glyphIndexes()[0]);
  // The shaped run carries its baseline position from the layout. Setting it to the origin lets
  // the glyph's own bounds centre it in the box; `run` is a copy, so the cached one is unchanged.
  run.setPositions({QPointF(0, 0)});
  p.setPen(rgba(color));
  p.drawGlyphRun(box.center() - bounds.center(), run);
}

}  // namespace

void stylePaletteField(QLineEdit* field, const TarnColors& colors) {
  QPalette pal = field->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, rgba(colors.text()));
  pal.setColor(QPalette::PlaceholderText, rgba(withAlpha(colors.text(), 0.5)));  // as every text field's hint
  pal.setColor(QPalette::Highlight, rgba(colors.selection()));
  pal.setColor(QPalette::HighlightedText, rgba(colors.text()));
  field->setPalette(pal);
  // Without its frame a field lies bare on its panel: no box, no padding.
  field->setFrame(false);
}

// Touch-first devices get taller rows. All list geometry divides or multiplies by this value, so
// rows must keep one common height.
int PaletteRow::height() { return isTouchFirst() ? 48 : 34; }

// Fills the row from both ends: icon from the left, shortcut from the right, and the title gets
// what remains, elided. In a 560 wide row with an icon and a 40 wide shortcut, x is 44 and right
// is 544 - 54 = 490, which leaves the title 446.
void PaletteRow::paint(QPainter& p, const QRectF& row, const Command& command, bool selected,
                       const TarnColors& colors) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // One pixel off the top and bottom leaves a gap of two between neighbouring rows' boxes.
  const QRectF box = row.adjusted(kRowInset, 1, -kRowInset, -1);
  if (selected) {
    p.setPen(Qt::NoPen);
    p.setBrush(rgba(colors.accent()));
    p.drawPath(kitdraw::rounded(box, colors.controlRadius(8)));
  }
  const QRgb main = selected ? colors.onAccent() : colors.text();
  const QRgb secondary = selected ? withAlpha(colors.onAccent(), 0.78) : colors.subtext();
  double x = box.left() + 10;
  const double cy = box.center().y();
  switch (paletteLeading(command)) {
    case PaletteLeading::icon:
      paintIcon(p, QRectF(x, cy - 9, 18, 18), command.icon, 17, selected ? main : secondary);
      x += 28;
      break;
    case PaletteLeading::fileIcon:
      // The file icon goes by the last part of the path, split at either slash: "src/ui/main.cpp"
      // gives "main.cpp".
      FileIcon::paint(p, QRectF(x + 1, cy - 8, 16, 16), command.id.section(QRegularExpression("[/\\\\]"), -1),
                      false, false);
      x += 28;
      break;
    case PaletteLeading::none:
      break;
  }
  double right = box.right() - 10;
  if (!command.shortcut.isEmpty()) {
    const QFont keys = kitdraw::uiFont(12);
    const QFontMetricsF km(keys);
    const double w = km.horizontalAdvance(command.shortcut);
    p.setFont(keys);
    p.setPen(rgba(secondary));
    p.drawText(QRectF(right - w, box.top(), w + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
               command.shortcut);
    right -= w + 14;
  }
  const QFont titleFont = kitdraw::uiFont(14);
  p.setFont(titleFont);
  p.setPen(rgba(main));
  // In a very narrow row the shortcut can reach past the title's start; the room is then 0, not
  // negative.
  const double room = std::max(0.0, right - x);
  const QString title = QFontMetricsF(titleFont).elidedText(command.title, Qt::ElideRight, room);
  p.drawText(QRectF(x, box.top(), room, box.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
  p.restore();
}

// ---- list ----

PaletteList::PaletteList(const TarnColors& colors, QWidget* parent)
    : QAbstractScrollArea(parent), colors_(colors) {
  // Neither the list, its viewport nor its scroll bar takes the focus, so clicking or scrolling
  // leaves the caret in the query field.
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setFocusPolicy(Qt::NoFocus);
  verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Rows are painted at an offset from the scroll bar's value rather than being child widgets, so
  // each change of the value needs a repaint.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

void PaletteList::setColors(const TarnColors& colors) {
  if (colors == colors_) return;
  colors_ = colors;
  viewport()->update();
}

void PaletteList::setItems(std::vector<Command> items, int selected) {
  items_ = std::move(items);
  // The selection is always a valid index, or 0 when the list is empty; code that reads the entry
  // must therefore check for an empty list first.
  selected_ = items_.empty() ? 0 : std::clamp(selected, 0, int(items_.size()) - 1);
  // The range must be set before scrolling: the scroll bar clamps its value to the range, and the
  // old range could cut off the new position.
  updateRange();
  scrollToSelected();
  viewport()->update();
}

void PaletteList::setSelected(int selected) {
  selected = items_.empty() ? 0 : std::clamp(selected, 0, int(items_.size()) - 1);
  if (selected == selected_) return;
  selected_ = selected;
  scrollToSelected();
  viewport()->update();
}

QSize PaletteList::minimumSizeHint() const {
  // As short as its rows: the panel is sized to them, and a taller floor would push the
  // field and the mode label over each other.
  return QSize(0, std::min(contentHeight(), PaletteRow::height()));
}

int PaletteList::contentHeight() const {
  // Five rows of 34 give 170 + 8 = 178. An empty list has no padding either, so its height is
  // exactly 0.
  return items_.empty() ? 0 : int(items_.size()) * PaletteRow::height() + 2 * kListPad;
}

int PaletteList::rowsPerPage() const {
  // Only whole rows count: a viewport of 416 gives 408 / 34 = 12. The floor of 1 keeps the page
  // keys moving in a viewport shorter than a row.
  return std::max(1, (viewport()->height() - 2 * kListPad) / PaletteRow::height());
}

QRect PaletteList::rowRect(int index) const {
  const int h = PaletteRow::height();
  // In viewport coordinates, so a row scrolled out of view has a negative top or lies below the
  // viewport.
  return QRect(0, kListPad + index * h - verticalScrollBar()->value(), viewport()->width(), h);
}

int PaletteList::rowAt(QPoint pos) const {
  const int y = pos.y() + verticalScrollBar()->value() - kListPad;
  // Needed before the division, which rounds towards zero: a point 3 pixels above the first row
  // would otherwise count as row 0. Points in the lower padding or below it fall out at the next
  // check.
  if (y < 0) return -1;
  const int row = y / PaletteRow::height();
  return row < int(items_.size()) ? row : -1;
}

void PaletteList::updateRange() {
  QScrollBar* bar = verticalScrollBar();
  // Content of 178 in a viewport of 100 scrolls from 0 to 78; content that fits gives an empty
  // range.
  bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
  bar->setPageStep(viewport()->height());
  bar->setSingleStep(PaletteRow::height());
}

// Scrolls only as far as needed to show the whole row, and takes in the padding at either end.
// With five rows of 34 in a viewport of 100, selecting the last from the top has r.bottom() at
// 173, so the value becomes 173 + 1 - 100 + 4 = 78, the end of the range.
void PaletteList::scrollToSelected() {
  if (items_.empty()) return;
  const QRect r = rowRect(selected_);
  QScrollBar* bar = verticalScrollBar();
  if (r.top() < 0)
    bar->setValue(bar->value() + r.top() - (selected_ == 0 ? kListPad : 0));
  else if (r.bottom() >= viewport()->height())
    bar->setValue(bar->value() + r.bottom() + 1 - viewport()->height() +
                  (selected_ == int(items_.size()) - 1 ? kListPad : 0));
}

void PaletteList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The viewport's height sets the range, so it is renewed before the selected row is brought back
  // into view.
  updateRange();
  scrollToSelected();
}

void PaletteList::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const int h = PaletteRow::height();
  const int top = verticalScrollBar()->value() - kListPad;
  const int first = std::max(0, top / h);
  // One past the last row that shows even in part. Scrolled to 78 in a viewport of 100 with five
  // rows of 34, top is 74 and rows 2 to 4 are painted.
  const int last = std::min(int(items_.size()), (top + viewport()->height()) / h + 1);
  for (int i = first; i < last; ++i)
    PaletteRow::paint(p, rowRect(i), items_[size_t(i)], i == selected_, colors_);
  painted_ = {first, std::max(first, last)};
}

void PaletteList::mousePressEvent(QMouseEvent* event) {
  // The row is only remembered here; it is chosen on release over the same row, so sliding off
  // before letting go cancels the click.
  pressedRow_ = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
  event->accept();
}

void PaletteList::mouseReleaseEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint());
  const bool tap = event->button() == Qt::LeftButton && row >= 0 && row == pressedRow_;
  // Cleared before the signal, whose receiver may replace the items or close the palette.
  pressedRow_ = -1;
  event->accept();
  if (tap) emit rowTapped(row);
}

// ---- the palette's face ----

CommandPalette::CommandPalette(AppState& app, std::vector<Command> commands, QStringList files,
                               const QString& prefix, std::function<void(const Command&)> onPick,
                               QWidget* parent, PaletteOpened opened)
    : QWidget(parent),
      app_(&app),
      state_(std::move(commands), std::move(files), prefix),
      onPick_(std::move(onPick)),
      opened_(std::move(opened)),
      colors_(app.colors()) {
  const auto& l = AppLocalizations::current();
  field_ = new QLineEdit(this);
  field_->setFrame(false);
  field_->setPlaceholderText(l.findAFileForCommandsFor());
  field_->setAccessibleName(l.findAFileForCommandsFor());
  field_->setFont(kitdraw::uiFont(15));
  field_->setTextMargins(10, 0, 10, 0);
  field_->setFixedHeight(42);
  // Set before textChanged is connected, since refresh() needs the label and list that don't exist
  // yet. The state received the same prefix in the initializer list.
  field_->setText(prefix);
  field_->setCursorPosition(int(prefix.size()));
  field_->installEventFilter(this);
  // A click on a row walks up to here and stops: the field keeps the focus.
  setFocusProxy(field_);
  mode_ = new QLabel(this);
  mode_->setFont(kitdraw::uiFont(11, QFont::DemiBold));
  mode_->setContentsMargins(16, 0, 16, 0);
  mode_->setFixedHeight(20);
  list_ = new PaletteList(colors_, this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(2);
  layout->addWidget(field_);
  layout->addWidget(mode_);
  layout->addWidget(list_, 1);

  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    state_.setQuery(text);
    refresh();
  });
  // The state decides what Enter means for the query, from a fresh source; it may return no
  // command, and pick() then does nothing.
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    if (app_) pick(state_.submit(paletteSource(*app_, opened_)));
  });
  connect(list_, &PaletteList::rowTapped, this, [this](int row) {
    if (row < int(list_->items().size())) pick(list_->items()[size_t(row)]);
  });
  // Any change in the app may alter the entries or colours, so the whole list is computed again.
  connect(&app, &AppState::changed, this, &CommandPalette::refresh);
  // Called explicitly because refresh() restyles only when the colours differ, and colors_ already
  // holds the app's.
  restyle();
  refresh();
}

QString CommandPalette::modeLabel() const { return paletteMode(state_.query()); }

void CommandPalette::setQuery(const QString& query) {
  // The state is reached through the field's textChanged signal. Setting the text it already has
  // emits nothing and only moves the caret to the end.
  field_->setText(query);
  field_->setCursorPosition(int(query.size()));
}

void CommandPalette::restyle() {
  list_->setColors(colors_);
  stylePaletteField(field_, colors_);
  QPalette pal = mode_->palette();
  pal.setColor(QPalette::WindowText, rgba(colors_.muted()));
  mode_->setPalette(pal);
  update();
}

void CommandPalette::refresh() {
  if (!app_) return;
  const TarnColors colors = app_->colors();
  if (!(colors == colors_)) {
    colors_ = colors;
    restyle();
  }
  mode_->setText(modeLabel());
  std::vector<Command> items = state_.items(paletteSource(*app_, opened_));
  // The new result may be shorter than the old one, so the index is brought inside it before it is
  // read for the list.
  state_.keepInside(int(items.size()));
  const int before = list_->contentHeight();
  list_->setItems(std::move(items), state_.index());
  // An empty list takes no room: the panel then ends under the mode label.
  list_->setVisible(!list_->items().empty());
  // The height depends only on the number of rows, so a keystroke that swaps entries but keeps
  // their count doesn't lay the panel out again.
  if (list_->contentHeight() != before) {
    updateGeometry();
    emit contentChanged();
  }
}

void CommandPalette::move(int step) {
  // The state owns the index and the list mirrors it; setting only the list would be undone by the
  // next refresh().
  state_.move(step, int(list_->items().size()));
  list_->setSelected(state_.index());
}

void CommandPalette::pick(std::optional<Command> command) {
  if (command && onPick_) onPick_(*command);
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys with Shift, Ctrl and the like stay with the field for selecting and editing. The keypad
    // modifier is let through because arrow keys can carry it.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    switch (key->key()) {
      case Qt::Key_Down:
        move(1);
        return true;
      case Qt::Key_Up:
        move(-1);
        return true;
      case Qt::Key_PageDown:
        move(list_->rowsPerPage());
        return true;
      case Qt::Key_PageUp:
        move(-list_->rowsPerPage());
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Adds up the parts by hand, leaving out the list and its spacing when there are no rows: 6 + 42 +
// 2 + 20 + 6 = 76. Five rows of 34 make it 76 + 2 + 178 = 256. The result isn't capped here;
// panelRect() does that.
QSize CommandPalette::sizeHint() const {
  const QMargins m = layout()->contentsMargins();
  const int spacing = layout()->spacing();
  const int rows = list_->contentHeight();
  const int h =
      m.top() + field_->height() + spacing + mode_->height() + (rows > 0 ? spacing + rows : 0) + m.bottom();
  return QSize(kMaxWidth, h);
}

void CommandPalette::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintFrostedFace(p, rect(), colors_.controlRadius(14), colors_);
  // A hairline under the field.
  const int y = field_->geometry().bottom() + 1;
  p.setPen(QPen(rgba(colors_.line()), 1));
  // The half pixel centres the one-pixel pen on a pixel row and keeps the line sharp. The field
  // ends at 47, so the line fills row 48, in the gap above the mode label.
  p.drawLine(QPointF(1, y + 0.5), QPointF(width() - 1, y + 0.5));
}

// ---- the overlay ----

PaletteOverlay::PaletteOverlay(QWidget* window, AppState& app, std::vector<Command> commands,
                               QStringList files, const QString& prefix, PaletteOpened opened)
    : QWidget(window), window_(window), colors_(app.colors()), fade_(this, kFadeMs, easeOutCubic()) {
  markOverlay(this);
  setAttribute(Qt::WA_NoSystemBackground);
  // Remembered before the query field takes the focus, so that close() can give it back.
  focusBefore_ = QApplication::focusWidget();
  palette_ = new CommandPalette(
      app, std::move(commands), std::move(files), prefix, [this](const Command& picked) { close(picked); },
      nullptr, std::move(opened));
  panel_ = frostedPanel(palette_, colors_.controlRadius(14), this);
  // The panel grows downwards as entries come and go; one grab covers its largest size.
  panel_->setReach(QMargins(0, 0, 0, CommandPalette::kMaxHeight));
  auto* effect = new QGraphicsOpacityEffect(panel_);
  effect->setOpacity(0);
  panel_->setGraphicsEffect(effect);
  connect(palette_, &CommandPalette::contentChanged, this, &PaletteOverlay::layoutPanel);
  connect(&app, &AppState::changed, this, [this, model = QPointer<AppState>(&app)] {
    if (model && !(model->colors() == colors_)) {
      colors_ = model->colors();
      // The backdrop was grabbed in the old colours and has to be taken again.
      panel_->invalidateBackdrop();
      update();
    }
  });
  fade_.setOnTick([this] {
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(panel_->graphicsEffect()))
      e->setOpacity(fade_.value());
    update();
  });
  // Both fades end here; closing_ tells them apart. After fading out the overlay goes away, after
  // fading in only the opacity effect does.
  fade_.setOnFinished([this] {
    if (closing_)
      finish();
    else
      panel_->setGraphicsEffect(nullptr);  // nothing left to slow painting down
  });
  window->installEventFilter(this);
  setGeometry(window->rect());
  // The palette filled its list before contentChanged was connected, so the first layout is done
  // by hand.
  layoutPanel();
  show();
  raise();
  palette_->field()->setFocus(Qt::OtherFocusReason);
  fade_.animateTo(1);
}

// Destruction without finish() must still answer the waiter; showCommandPalette() would otherwise
// stay suspended and keep its hold on paletteShowing().
PaletteOverlay::~PaletteOverlay() {
  // Taken away with its window: nothing was picked there.
  done_.complete(finished_ ? picked_ : std::nullopt);
}

PaletteOverlay* PaletteOverlay::of(QWidget* window) {
  if (!window) return nullptr;
  // An overlay that is fading out doesn't count, so a request during the fade opens a new palette
  // instead of writing into one about to vanish.
  for (auto* o : window->findChildren<PaletteOverlay*>(Qt::FindDirectChildrenOnly))
    if (!o->closing()) return o;
  return nullptr;
}

// Centred across, at a fixed distance from the top, and as tall as its content up to the maximum
// or the room left in the window. Both sizes stop at 0 in a tiny window.
QRect PaletteOverlay::panelRect() const {
  const int w = std::max(0, std::min(CommandPalette::kMaxWidth, width() - 2 * kSideMargin));
  const int room = std::max(0, height() - CommandPalette::kTop - kSideMargin);
  const int h = std::min({CommandPalette::kMaxHeight, palette_->sizeHint().height(), room});
  return QRect((width() - w) / 2, CommandPalette::kTop, w, h);
}

void PaletteOverlay::layoutPanel() {
  const QRect before = panel_->geometry();
  panel_->setGeometry(panelRect());
  if (before == panel_->geometry()) return;
  // The shadow painted around the panel reaches past it: what lay under the old one is drawn
  // again, the window first and this barrier over it.
  const QRect dirty =
      (before | panel_->geometry()).adjusted(-kShadowReach, -kShadowReach, kShadowReach, kShadowReach);
  if (window_) window_->update(dirty);
  update(dirty);
}

void PaletteOverlay::close(std::optional<Command> picked) {
  // The first close decides: a later click or Escape during the fade can't replace the picked
  // command.
  if (closing_) return;
  closing_ = true;
  picked_ = std::move(picked);
  // Clicks reach the window again at once, without waiting for the fade to end.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The focus goes back now, so that what the entry does lands where the user was.
  if (focusBefore_ && focusBefore_->isVisible() && focusBefore_->window() == window())
    focusBefore_->setFocus(Qt::OtherFocusReason);
  else
    palette_->field()->clearFocus();
  // The field takes no more input while fading, so Enter can't submit a second time.
  palette_->field()->setEnabled(false);
  // The effect was dropped once the palette had faded in, so it is put back at full opacity. When
  // closed during the fade-in it is still there and fades from where it stands.
  if (!panel_->graphicsEffect()) {
    auto* effect = new QGraphicsOpacityEffect(panel_);
    effect->setOpacity(1);
    panel_->setGraphicsEffect(effect);
  }
  fade_.animateTo(0);
  // If nothing is left to animate, the overlay is finished here; finish() runs its work only once,
  // so a call from the fade as well does no harm.
  if (!fade_.running()) finish();
}

void PaletteOverlay::finish() {
  if (finished_) return;
  finished_ = true;
  // Also set when the window hides without close() having run, so of() skips this overlay until it
  // is deleted.
  closing_ = true;
  if (window_) window_->removeEventFilter(this);
  hide();
  done_.complete(picked_);
  // Deferred, because finish() runs from inside the fade's callback or the event filter, which
  // still use this object.
  deleteLater();
}

void PaletteOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double strength = colors_.dark() ? 0.32 : 0.12;
  // The fill's alpha already includes the fade: 0.32 at half way gives 0.16. Setting the painter's
  // opacity before this line would apply the fade twice.
  p.fillRect(rect(), rgba(withAlpha(0xFF000000, strength * fade_.value())));
  // The panel floats: the kit's elevation shadow under it, fading with it.
  p.setOpacity(fade_.value());
  paintSurfaceBody(p, panel_->geometry(), allCorners(panel_->radius()), colors_, true);
}

void PaletteOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // A press beside the panel dismisses the palette without a pick; one inside that no child took
  // ends here.
  if (!panel_->geometry().contains(event->position().toPoint())) close();
}

void PaletteOverlay::keyPressEvent(QKeyEvent* event) {
  // Nothing under the barrier sees keys while the palette is open.
  event->accept();
  if (event->key() == Qt::Key_Escape) close();
}

// Answering true without moving anything makes Qt treat Tab as handled; the focus would otherwise
// walk to widgets under the barrier.
bool PaletteOverlay::focusNextPrevChild(bool) {
  // The query field is the palette's only stop.
  return true;
}

bool PaletteOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    // The overlay isn't in a layout and follows the window's size by itself. A spontaneous hide
    // comes from the window system, as when minimising, and leaves the palette open; a hide by the
    // program ends it without a fade and drops even a command already picked.
    if (event->type() == QEvent::Resize) {
      setGeometry(window_->rect());
      layoutPanel();
    } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
      // The window closed under the palette: nothing runs.
      picked_.reset();
      finish();
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- opening ----

QCoro::Task<void> showCommandPalette(QWidget* context, AppState& app, CommandsProvider commands,
                                     QString prefix, PaletteOpened opened) {
  // `context` and `app` may be destroyed while this coroutine is suspended, so guarded pointers
  // are taken before the first wait and used after it.
  QPointer<QWidget> view(context);
  QPointer<AppState> model(&app);
  if (!context) co_return;
  // A palette already open in this window is reused: it gets the new query and the focus, but
  // keeps the commands and files it was opened with.
  if (PaletteOverlay* open = PaletteOverlay::of(context->window())) {
    open->palette()->setQuery(prefix);
    open->palette()->field()->setFocus(Qt::OtherFocusReason);
    co_return;
  }
  std::vector<Command> list = commands ? commands() : std::vector<Command>();
  QStringList files;
  if (app.fs) {
    // An own share of the file system keeps it alive through the walk, even if the app switches
    // workspace meanwhile.
    const std::shared_ptr<WorkspaceFs> fs = app.fs;
    QCoro::Task<QStringList> walk = fs->allFiles(kPaletteFileLimit);
    files = co_await std::move(walk);
  }
  // The walk may take a while: the view, the app or the visible window may be gone by now, and
  // then nothing opens.
  if (!view || !model || !view->window()->isVisible()) co_return;
  QWidget* window = view->window();
  if (PaletteOverlay* open = PaletteOverlay::of(window)) {
    // Another request opened one meanwhile.
    open->palette()->setQuery(prefix);
    co_return;
  }
  auto* overlay =
      new PaletteOverlay(window, *model, std::move(list), std::move(files), prefix, std::move(opened));
  // The overlay deletes itself after completing, so the wait goes through this separate handle and
  // not through `overlay`.
  const asynckit::SharedCompletion<std::optional<Command>> done = overlay->completion();
  // Each hold is paired with one release, on the exception path too; a missed one would leave
  // listeners believing that a palette still shows.
  paletteShowing().hold();
  std::optional<Command> picked;
  try {
    auto waiter = done.wait();
    picked = co_await waiter;
  } catch (...) {
    paletteShowing().release();
    throw;
  }
  paletteShowing().release();
  // Runs last, after the focus has gone back and listeners have been told that the palette is
  // gone. A dismissal, or an entry without an action, does nothing.
  if (picked && picked->action) picked->action();
}
