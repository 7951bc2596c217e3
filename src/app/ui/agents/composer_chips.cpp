/*
 * Builds and paints the composer's small pressable controls and the tray of pending context. The
 * chips add fixed paddings to their text in sizeHint and use the same numbers in paintEvent, so
 * the two have to change together. A press arrives through KitPressable, whose activate override
 * runs a stored callback; the tray's callbacks change the engine's context and the mode menu sets
 * the engine's mode. Nothing here listens to the engine: labels and chips are settled when they
 * are made, so a change in the model shows only once new ones are built.
 */
#include "ui/agents/composer_chips.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "agents/engine.h"
#include "editor/code_controller.h"
#include "ui/agents/agent_parts.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "ui/kit/menus.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"

namespace {

constexpr int kBold = 700;

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}

QRgb faintLine(const TarnColors& c) { return c.dark() ? 0x24FFFFFF : 0x261E2227; }
QRgb faintFill(const TarnColors& c) { return c.dark() ? 0x0AFFFFFF : 0x08101418; }

}  // namespace

// ---- chip

Chip::Chip(const TarnColors& colors, MaterialGlyph icon, QString label, std::function<void()> action,
           QWidget* parent)
    : KitPressable(parent), colors_(colors), icon_(std::move(icon)), label_(std::move(label)), action_(std::move(action)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(label_);
  // Maximum lets a layout squeeze the chip below its hint but not stretch it beyond, which is how
  // the compact form comes about.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize Chip::sizeHint() const {
  const double text = QFontMetricsF(kitdraw::uiFont(11.5, kBold)).horizontalAdvance(label_);
  // Paddings, icon and arrow take 48 pixels, so a label 60 pixels wide asks for 108. Rounding up
  // keeps a fractional text width from eliding the label at its own preferred size.
  return {int(std::ceil(8 + 13 + 5 + text + 2 + 14 + 6)), 26};
}

void Chip::activate() {
  // Run from a copy, because the action may destroy the chip, and action_ with it, while it is
  // still running.
  auto action = action_;
  if (action) action();
}

QPainterPath Chip::inkShape() const { return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(8))); }

QRgb Chip::inkColor() const { return withAlpha(colors_.text(), colors_.dark() ? 0.1 : 0.08); }

void Chip::resizeEvent(QResizeEvent* e) {
  KitPressable::resizeEvent(e);
  setToolTip(compact() ? label_ : QString());
}

void Chip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half pixel inset puts the one pixel outline on pixel centres inside the widget, so it is
  // neither blurred nor cut at the edges.
  const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                                         allCorners(colors_.controlRadius(8)));
  p.fillPath(shape, QColor::fromRgba(faintFill(colors_)));
  p.setPen(QPen(QColor::fromRgba(faintLine(colors_)), 1));
  p.drawPath(shape);
  paintInk(p);
  if (compact()) {
    kitdraw::icon(p, QRectF(rect()), icon_, 13, colors_.textDim());
    return;
  }
  const double h = height();
  kitdraw::icon(p, QRectF(8, 0, 13, h), icon_, 13, colors_.textDim());
  const double arrowX = width() - 6 - 14;
  // What is left between icon and arrow: at width 108 the arrow starts at 88 and the text gets 60,
  // just what sizeHint reserved. A narrower chip elides the label instead of running it under the
  // arrow.
  const QRectF textBox(8 + 13 + 5, 0, std::max(0.0, arrowX - 2 - (8 + 13 + 5)), h);
  const QFont font = kitdraw::uiFont(11.5, kBold);
  p.setFont(font);
  p.setPen(QColor::fromRgba(colors_.text()));
  p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetricsF(font).elidedText(label_, Qt::ElideRight, textBox.width()));
  kitdraw::icon(p, QRectF(arrowX, 0, 14, h), glyph("arrow_drop_down", 0xE5C5), 14, colors_.textDim());
}

// ---- mode chip

QString ModeChip::modeLabel(AgentMode mode) {
  switch (mode) {
    case AgentMode::ask:
      return QStringLiteral("Ask first");
    case AgentMode::edits:
      return QStringLiteral("Review edits");
    case AgentMode::auto_:
      return QStringLiteral("Auto-accept");
  }
  return {};
}

// The base gets no action at first, so acts() is false until setAction below. The label is the
// mode at this moment and Chip has no setter for it: after a choice in the menu this chip keeps
// the old label until a new one is built.
ModeChip::ModeChip(AppState& state, QWidget* parent)
    : Chip(state.colors(), glyph("rule", 0xF1C2), modeLabel(state.agents().mode()), nullptr, parent) {
  // The chip opens its menu under itself, so the action is set once the chip exists.
  QPointer<ModeChip> self(this);
  // The state is held as a plain pointer, so it has to outlive the chip and the menu entries made
  // below; only the chip itself is tracked by a QPointer.
  AppState* app = &state;
  setAction([self, app] {
    if (!self) return;
    std::vector<MenuEntry> entries;
    // Read at the tap, not at construction, so the check mark follows the engine even when the
    // chip's label is older.
    const AgentMode current = app->agents().mode();
    for (AgentMode mode : {AgentMode::ask, AgentMode::edits, AgentMode::auto_}) {
      MenuEntry entry;
      entry.label = modeLabel(mode);
      entry.checked = mode == current;
      entry.action = [app, mode] { app->agents().setMode(mode); };
      entries.push_back(std::move(entry));
    }
    showTarnMenuBelow(self, std::move(entries), app->colors(), 4);
  });
}

// ---- model chip

ModelChip::ModelChip(const TarnColors& colors, QString label, std::function<void()> action, QWidget* parent)
    : KitPressable(parent), colors_(colors), label_(std::move(label)), action_(std::move(action)) {
  // An empty action turns the chip into a plain label: no hand cursor, no keyboard focus, and no
  // arrow in the hint or the painting.
  setCursor(acts() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(acts() ? Qt::StrongFocus : Qt::NoFocus);
  setAccessibleName(label_);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize ModelChip::sizeHint() const {
  const double text = QFontMetricsF(kitdraw::uiFont(11.5, kBold)).horizontalAdvance(label_);
  return {int(std::ceil(6 + text + (acts() ? 2 + 14 : 0) + 6)), 26};
}

void ModelChip::activate() {
  auto action = action_;
  if (action) action();
}

QPainterPath ModelChip::inkShape() const { return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(8))); }

QRgb ModelChip::inkColor() const { return withAlpha(colors_.text(), colors_.dark() ? 0.1 : 0.08); }

void ModelChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintInk(p);
  const QFont font = kitdraw::uiFont(11.5, kBold);
  const double arrow = acts() ? 2 + 14 : 0;
  const QRectF box(6, 0, std::max(0.0, width() - 12 - arrow), height());
  p.setFont(font);
  p.setPen(QColor::fromRgba(colors_.textMuted()));
  p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, QFontMetricsF(font).elidedText(label_, Qt::ElideRight, box.width()));
  if (acts())
    kitdraw::icon(p, QRectF(width() - 6 - 14, 0, 14, height()), glyph("arrow_drop_down", 0xE5C5), 14,
                  colors_.textDim());
}

// ---- tray chip

MaterialGlyph TrayChip::kindIcon(ContextKind kind) {
  switch (kind) {
    case ContextKind::file:
      return glyph("description", 0xE873);
    case ContextKind::folder:
      return glyph("folder", 0xE2C7);
    case ContextKind::selection:
      return glyph("short_text", 0xE261);
    case ContextKind::terminal:
      return glyph("terminal", 0xEB8E);
    case ContextKind::map:
      return glyph("account_tree", 0xE97A);
    case ContextKind::text:
      return glyph("notes", 0xE26C);
  }
  return {};
}

TrayChip::TrayChip(const TarnColors& colors, ContextItem item, bool suggestion, std::function<void()> remove,
                   std::function<void()> tap, QWidget* parent)
    : KitPressable(parent),
      colors_(colors),
      item_(std::move(item)),
      suggestion_(suggestion),
      remove_(std::move(remove)),
      tap_(std::move(tap)) {
  setCursor(suggestion_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(suggestion_ ? Qt::StrongFocus : Qt::NoFocus);
  // A pending chip's tooltip gives the path, or the label when there is none, because the painted
  // label may be cut at 160 pixels.
  setToolTip(suggestion_ ? QStringLiteral("Add to the message") : item_.path.value_or(item_.label));
  setAccessibleName(item_.label);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString TrayChip::shownLabel() const {
  // Used for measuring and for painting alike, so the chip is exactly as wide as the elided text
  // needs.
  return QFontMetricsF(kitdraw::uiFont(11.5, kBold)).elidedText(item_.label, Qt::ElideRight, kLabelWidth);
}

QSize TrayChip::sizeHint() const {
  const double text = QFontMetricsF(kitdraw::uiFont(11.5, kBold)).horizontalAdvance(shownLabel());
  return {int(std::ceil(7 + 12 + 5 + text + 4 + 14 + 5)), 24};
}

// Covers the 14 pixel cross and the 5 pixels to its right over the full height, so the target is
// larger than the mark: on a chip 120 wide it starts at x 101.
QRect TrayChip::crossRect() const { return QRect(width() - 5 - 14, 0, 14 + 5, height()); }

void TrayChip::activate() {
  auto tap = tap_;
  if (tap) tap();
}

void TrayChip::mousePressEvent(QMouseEvent* e) {
  crossPressed_ = !suggestion_ && e->button() == Qt::LeftButton && crossRect().contains(e->position().toPoint());
  KitPressable::mousePressEvent(e);
}

void TrayChip::mouseReleaseEvent(QMouseEvent* e) {
  // The press and the release both have to be on the cross, so sliding off before letting go
  // cancels the removal. Clearing the flag at once leaves nothing armed for the next click.
  const bool cross = crossPressed_ && crossRect().contains(e->position().toPoint());
  crossPressed_ = false;
  KitPressable::mouseReleaseEvent(e);
  if (cross && remove_) {
    // Removing the item may lead to a new tray and the end of this chip, so the callback runs from
    // a copy and nothing touches the chip afterwards.
    auto remove = remove_;
    remove();
  }
}

QPainterPath TrayChip::inkShape() const { return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(7))); }

QRgb TrayChip::inkColor() const { return withAlpha(colors_.text(), colors_.dark() ? 0.1 : 0.08); }

void TrayChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                                         allCorners(colors_.controlRadius(7)));
  if (!suggestion_) p.fillPath(shape, QColor::fromRgba(faintFill(colors_)));
  p.setPen(QPen(QColor::fromRgba(faintLine(colors_)), 1));
  p.drawPath(shape);
  if (suggestion_) paintInk(p);
  const double h = height();
  const QRectF iconBox(7, (h - 12) / 2, 12, 12);
  if (item_.kind == ContextKind::file)
    FileIcon::paint(p, iconBox, item_.label, false, false);
  else
    kitdraw::icon(p, iconBox, kindIcon(item_.kind), 12, colors_.textDim());
  const QFont font = kitdraw::uiFont(11.5, kBold);
  p.setFont(font);
  p.setPen(QColor::fromRgba(suggestion_ ? colors_.textDim() : colors_.text()));
  p.drawText(QRectF(7 + 12 + 5, 0, kLabelWidth + 1, h), Qt::AlignVCenter | Qt::AlignLeft, shownLabel());
  const QRectF trailing(width() - 5 - 14, 0, 14, h);
  if (suggestion_)
    kitdraw::icon(p, trailing, glyph("add", 0xE145), 13, colors_.textDim());
  else
    kitdraw::icon(p, trailing, glyph("close", 0xE5CD), 12, colors_.textDim());
}

// ---- tray

qint64 contextChars(AppState& state, const ContextItem& item) {
  // An item that carries both a text and a path counts its text, not the whole file.
  if (item.text) return item.text->size();
  if (!item.path) return 0;
  AgentEngine& engine = state.agents();
  // Tabs are matched by the engine's form of their path, and the length comes from the controller,
  // so it is that of the text in the tab. The first match ends the search.
  for (const auto& tab : state.tabs)
    if (auto* file = dynamic_cast<FileTab*>(tab.get()); file && engine.rel(file->path) == *item.path)
      return file->controller->text().size();
  return 4000;
}

qint64 contextTokens(AppState& state) {
  qint64 total = 0;
  // Adding 3 before dividing rounds each item up: 1 character gives 1 token, 4 give 1, 5 give 2.
  // Two items of 5 therefore count 4, not the 3 that their sum of 10 would give.
  for (const ContextItem& item : state.agents().context()) total += (contextChars(state, item) + 3) / 4;
  return total;
}

ContextTray::ContextTray(AppState& state, QList<ContextItem> suggestions, QWidget* parent) : QWidget(parent) {
  AgentEngine& engine = state.agents();
  const TarnColors colors = state.colors();
  const QList<ContextItem> pending = engine.context();
  if (pending.isEmpty() && suggestions.isEmpty()) {
    // Returning here leaves scroll_ and flow_ null, which is why fit() checks scroll_ first.
    setFixedSize(0, 0);
    return;
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(0);
  auto* row = new QWidget(this);
  auto* flow = new FlowLayout(row, 5, 5, Qt::AlignLeft | Qt::AlignVCenter);
  AppState* app = &state;
  for (const ContextItem& item : pending) {
    // The callback holds its own copy of the item, so it does not depend on the list it was built
    // from.
    auto* chip = new TrayChip(colors, item, false, [app, item] { app->agents().removeContext(item); }, nullptr, row);
    flow->addWidget(chip);
    chips_.append(chip);
  }
  for (const ContextItem& item : suggestions) {
    auto* chip = new TrayChip(colors, item, true, nullptr, [app, item] { app->agents().addContext(item); }, row);
    flow->addWidget(chip);
    chips_.append(chip);
  }
  if (!pending.isEmpty()) {
    QString tokens = tokensLabel(contextTokens(state));
    estimate_ = new QLabel(QStringLiteral("about ") + tokens, row);
    estimate_->setTextFormat(Qt::PlainText);
    estimate_->setFont(kitdraw::uiFont(11));
    QPalette pal = estimate_->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.textDim()));
    estimate_->setPalette(pal);
    flow->addWidget(estimate_);
  }
  // Past three rows of chips the tray scrolls, so a drop of many files leaves the field in sight.
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  row->setAutoFillBackground(false);
  scroll_->setWidget(row);
  // Has to be set before fit() below, which asks this layout for its height.
  flow_ = flow;
  column->addWidget(scroll_);
  fit();
}

QSize ContextTray::sizeHint() const { return chips_.isEmpty() ? QSize(0, 0) : QWidget::sizeHint(); }

void ContextTray::fit() {
  if (!scroll_) return;
  const int w = width() > 0 ? width() : flow_->sizeHint().width();
  // The height depends on the wrap: two rows of 24 pixel chips with a 5 pixel gap take 53, three
  // take 82, which is the cap, and a fourth scrolls.
  int h = flow_->heightForWidth(w);
  if (h > kMaxHeight) h = kMaxHeight;
  // Set only when it differs, since a new fixed height asks the parent for another layout, which
  // can bring a resize event back here.
  if (scroll_->height() != h || scroll_->minimumHeight() != h) scroll_->setFixedHeight(h);
}

void ContextTray::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  fit();
}

// ---- send button

double SendButton::luminance(QRgb color) {
  // Undoes the sRGB curve for one channel: values up to 10 of 255 take the linear branch, higher
  // ones the power. The weighted sum then runs from 0 for black to 1 for white.
  auto channel = [](int v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(color)) + 0.7152 * channel(qGreen(color)) + 0.0722 * channel(qBlue(color));
}

// Pure green has a luminance of 0.7152 and gets the dark arrow; pure red, at 0.2126, gets the
// white one.
QRgb SendButton::arrowColor(QRgb accent) { return luminance(accent) > 0.35 ? qRgb(20, 22, 26) : qRgb(255, 255, 255); }

SendButton::SendButton(const TarnColors& colors, bool busy, double diameter, std::function<void()> tap,
                       QWidget* parent)
    : KitPressable(parent), colors_(colors), busy_(busy), diameter_(diameter), tap_(std::move(tap)) {
  setToolTip(busy_ ? QStringLiteral("Stop") : QStringLiteral("Send (Enter)"));
  // Copies the tooltip, so it has to come after the line that sets it.
  setAccessibleName(toolTip());
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(sizeHint());
}

QSize SendButton::sizeHint() const {
  const int d = int(std::ceil(diameter_));
  return {d, d};
}

void SendButton::activate() {
  auto tap = tap_;
  if (tap) tap();
}

QPainterPath SendButton::inkShape() const {
  QPainterPath path;
  path.addEllipse(QRectF(rect()));
  return path;
}

QRgb SendButton::inkColor() const { return withAlpha(busy_ ? colors_.text() : 0xFF000000, 0.12); }

void SendButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (busy_) {
    p.setBrush(QColor::fromRgba(faintFill(colors_)));
    p.setPen(QPen(QColor::fromRgba(faintLine(colors_)), 1));
    p.drawEllipse(box);
    // The stop square scales with the button: a diameter of 30 gives a side of 9.6.
    const double s = diameter_ * 0.32;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colors_.text()));
    p.drawRoundedRect(QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s), 2, 2);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colors_.accent()));
    p.drawEllipse(box);
    kitdraw::icon(p, QRectF(rect()), glyph("arrow_upward", 0xE5D8), diameter_ * 0.55, arrowColor(colors_.accent()));
  }
  paintInk(p);
}
