/*
 * Paints a pill-shaped button that turns into a query field with a drop-down of commands and
 * files. open() builds a fresh palette state, shows the field and the drop-down and starts a file
 * walk that adds its result later. Typing, app changes and the finished walk go through refresh(),
 * arrow keys through move(), and both push the state into the list; Return or a tapped row ends in
 * pick(), which closes before it runs the action. The drop-down is a child of the window, so the
 * bar has to place it again whenever either changes size. The event filters, the painting and late
 * results rely on open_, which changes before the widgets are shown or hidden.
 */
#include "ui/docks/command_bar.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "l10n/l10n.h"
#include "state/settings.h"
#include "ui/docks/frosted_panel.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

// Room around the pill for the glow, which paintEvent draws as one ring per pixel of this margin;
// the size hints add it twice.
constexpr int kGlowMargin = 3;
constexpr double kIconTiltDeg = -12;

QColor rgba(QRgb c) { return QColor::fromRgba(c); }

// This curve runs past 1 before it settles, so scale() briefly goes beyond its target.
QEasingCurve slightOvershoot() {
  QEasingCurve c(QEasingCurve::OutBack);
  c.setOvershoot(1.0);
  return c;
}

QRgb faceFill(const TarnColors& colors) {
  return colors.glass() ? surfaceLook(colors).fill : withAlpha(colors.popup(), 0.9);
}

// Sets or clears an opacity effect: none at full opacity, so painting stays cheap.
void setOpacity(QWidget* w, double opacity) {
  // Null both when there is no effect and when the effect is of another kind; setGraphicsEffect
  // deletes the one it replaces.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
  if (opacity >= 1) {
    if (effect) w->setGraphicsEffect(nullptr);
    return;
  }
  if (!effect) {
    effect = new QGraphicsOpacityEffect(w);
    w->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

// Closed, the bar is a button; open, only a group around its query field.
class CommandBarAccessible : public QAccessibleWidget {
 public:
  explicit CommandBarAccessible(CommandBar* bar) : QAccessibleWidget(bar, QAccessible::Button), bar_(bar) {}
  // The role passed to the base class is fixed, so the role is worked out from the bar's state on
  // each call.
  QAccessible::Role role() const override {
    return bar_ && bar_->isOpen() ? QAccessible::Grouping : QAccessible::Button;
  }
  QStringList actionNames() const override {
    return bar_ && !bar_->isOpen() ? QStringList{pressAction()} : QStringList();
  }
  void doAction(const QString& name) override {
    if (bar_ && !bar_->isOpen() && name == pressAction()) bar_->open();
  }

 private:
  QPointer<CommandBar> bar_;
};

// Qt calls a factory with the class names along the object's inheritance chain; null tells it to
// go on looking.
QAccessibleInterface* commandBarAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("CommandBar"))
    if (auto* bar = qobject_cast<CommandBar*>(object)) return new CommandBarAccessible(bar);
  return nullptr;
}

}  // namespace

// ---- drop-down ----

class DropdownFace : public QWidget {
 public:
  explicit DropdownFace(const TarnColors& colors) : colors_(colors) {}
  void setColors(const TarnColors& colors) {
    colors_ = colors;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(rgba(surfaceLook(colors_).border), 1));
    p.setBrush(rgba(faceFill(colors_)));
    // Half a pixel in, the 1-pixel outline falls on whole pixels inside the widget instead of
    // being cut at its edge.
    p.drawPath(kitdraw::rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), colors_.controlRadius(12)));
  }

 private:
  TarnColors colors_;
};

CommandBarDropdown::CommandBarDropdown(const TarnColors& colors, QWidget* field, QWidget* window)
    : QWidget(window) {
  markOverlay(this);
  setFocusPolicy(Qt::NoFocus);
  // A click here walks up to the field and stops: the field keeps the focus.
  setFocusProxy(field);
  face_ = new DropdownFace(colors);
  mode_ = new QLabel(face_);
  mode_->setFont(kitdraw::uiFont(11, QFont::DemiBold));
  mode_->setContentsMargins(16, 0, 16, 0);
  mode_->setFixedHeight(26);
  list_ = new PaletteList(colors, face_);
  auto* inner = new QVBoxLayout(face_);
  inner->setContentsMargins(0, 4, 0, 4);
  inner->setSpacing(0);
  inner->addWidget(mode_);
  inner->addWidget(list_, 1);
  panel_ = frostedPanel(face_, colors.controlRadius(12), this);
  // It slides down into place and grows with its rows: one grab covers both.
  panel_->setReach(QMargins(0, kGap, 0, kMaxHeight));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(panel_);
  // Comes after the face, label, list and panel are made, since it touches all four.
  setColors(colors);
  // The explicit hide also keeps it out of sight when the window is shown; open() shows it once it
  // has a place.
  hide();
}

QString CommandBarDropdown::modeLabel() const { return mode_->text(); }
void CommandBarDropdown::setMode(const QString& label) { mode_->setText(label); }

void CommandBarDropdown::setColors(const TarnColors& colors) {
  face_->setColors(colors);
  list_->setColors(colors);
  QPalette pal = mode_->palette();
  pal.setColor(QPalette::WindowText, rgba(colors.muted()));
  mode_->setPalette(pal);
  panel_->invalidateBackdrop();
}

// The two 4s are the top and bottom margins of the face's layout and must change with them. With
// the 26-pixel label, rows of 200 pixels want 234; dropdownRect() may cut that down.
int CommandBarDropdown::wantedHeight() const { return 4 + mode_->height() + list_->contentHeight() + 4; }

// ---- bar ----

CommandBar::CommandBar(AppState& app, CommandsProvider commands, std::function<void()> openPalette,
                       QWidget* parent)
    : QWidget(parent),
      app_(&app),
      commands_(std::move(commands)),
      openPalette_(std::move(openPalette)),
      hint_(AppLocalizations::current().searchFilesAndCommands()),
      colors_(app.colors()),
      scaleMotion_(this, kScaleMs, slightOvershoot(), 1),
      highlight_(this, kLookMs, easeOutCubic()),
      openLook_(this, kLookMs, easeOutCubic()),
      pressLook_(this, kLookMs, easeOutCubic()),
      tilt_(this, kLookMs, easeOutCubic()),
      hidden_(this, kPaletteFadeMs, easeOutCurve()),
      dropIn_(this, CommandBarDropdown::kOpenMs, easeOutCurve()) {
  const auto& l = AppLocalizations::current();
  // A static initialiser runs once per process, so further bars don't install the factory again.
  static const bool accessible = (QAccessible::installFactory(commandBarAccessible), true);
  (void)accessible;
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  field_ = new QLineEdit(this);
  field_->setFrame(false);
  field_->setPlaceholderText(l.findAFileForCommandsFor());
  field_->setAccessibleName(l.commandBar());
  field_->setFont(kitdraw::uiFont(13));
  field_->installEventFilter(this);
  field_->hide();
  stylePaletteField(field_, colors_);
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    state_.setQuery(text);
    refresh();
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    const auto& list = items();
    // Must come before the clamp below: with no rows its upper bound would be -1, under its lower
    // bound, which std::clamp doesn't allow.
    if (list.empty()) return;
    pick(list[size_t(std::clamp(state_.index(), 0, int(list.size()) - 1))]);
  });
  connect(&app, &AppState::changed, this, &CommandBar::refresh);
  connect(&paletteShowing(), &PaletteShowing::changed, this, [this](bool showing) {
    if (showing) {
      // Once the bar lets the mouse through, no leave or release event can be counted on to clear
      // these.
      hovered_ = pressed_ = false;
      lookChanged();
    }
    setAttribute(Qt::WA_TransparentForMouseEvents, showing);
    hidden_.animateTo(showing ? 1 : 0);
  });
  hidden_.setOnTick([this] { setOpacity(this, 1 - hidden_.value()); });
  // A bar made while the palette is showing starts out hidden, without a fade.
  hidden_.jumpTo(paletteShowing().value() ? 1 : 0);
  setAttribute(Qt::WA_TransparentForMouseEvents, paletteShowing().value());
  setOpacity(this, 1 - hidden_.value());
  dropIn_.setOnTick([this] { placeDropdown(); });
  lookChanged();
}

CommandBar::~CommandBar() {
  qApp->removeEventFilter(this);
  // Deleting the drop-down moves the focus off the field, whose filter would close the bar
  // through the drop-down being deleted.
  open_ = false;
  // The drop-down belongs to the window, so it wouldn't go with the bar by itself. The member is
  // null before the deletion starts, so handlers that run during it find no drop-down.
  delete std::exchange(dropdown_, nullptr);
}

void CommandBar::setHint(const QString& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  update();
}

// Closed, a shared empty list stands in, so the returned reference is valid either way. Open, it
// refers to the list's own items, which refresh() replaces, so don't keep it across a refresh.
const std::vector<Command>& CommandBar::items() const {
  static const std::vector<Command> none;
  return dropdown_ && open_ ? dropdown_->list()->items() : none;
}

int CommandBar::selected() const { return state_.index(); }

// Goes from scaleFrom_ to scaleTo_ with the motion, then shrinks by up to 6% as the palette takes
// over: a resting bar ends at 0.94.
double CommandBar::scale() const {
  const double s = scaleFrom_ + (scaleTo_ - scaleFrom_) * scaleMotion_.value();
  return s * (1 - 0.06 * hidden_.value());
}

double CommandBar::opacity() const { return 1 - hidden_.value(); }

QSize CommandBar::sizeHint() const { return QSize(440, kHeight + 2 * kGlowMargin); }
QSize CommandBar::minimumSizeHint() const { return QSize(160, kHeight + 2 * kGlowMargin); }

QRectF CommandBar::pillRect() const {
  return QRectF(kGlowMargin, (height() - kHeight) / 2.0, width() - 2 * kGlowMargin, kHeight);
}

// Runs on each opening rather than in the constructor, because a widget can be put into another
// window later. When the window differs, the filter moves over and a new drop-down is built as
// that window's child; otherwise the existing one is kept.
void CommandBar::watchWindow() {
  QWidget* w = window();
  if (w == window_ && dropdown_) return;
  if (window_) window_->removeEventFilter(this);
  window_ = w;
  window_->installEventFilter(this);
  delete dropdown_;
  dropdown_ = new CommandBarDropdown(colors_, field_, window_);
  connect(dropdown_->list(), &PaletteList::rowTapped, this, [this](int row) {
    const auto& list = items();
    if (row >= 0 && row < int(list.size())) pick(list[size_t(row)]);
  });
}

// Also works on an open bar: the state, the text and the slide start over with the new prefix,
// while the application filter is installed only on the change from closed to open.
void CommandBar::open(const QString& prefix) {
  if (!app_) return;
  state_ = PaletteState(commands_ ? commands_() : std::vector<Command>(), {}, prefix);
  {
    // The state already has the prefix. Without the blocker, setText would emit textChanged and
    // run refresh() in the middle of opening.
    const QSignalBlocker quiet(field_);
    field_->setText(prefix);
  }
  field_->setCursorPosition(int(prefix.size()));
  const bool wasOpen = open_;
  open_ = true;
  watchWindow();
  setFocusProxy(field_);
  field_->show();
  if (!wasOpen) qApp->installEventFilter(this);
  lookChanged();
  // Fills the list only if open_ is set and watchWindow() has made the drop-down. Coming before
  // placeDropdown(), it lets the height be measured from the new rows.
  refresh();
  dropIn_.jumpTo(0);
  dropIn_.animateTo(1);
  placeDropdown();
  dropdown_->show();
  dropdown_->raise();
  field_->setFocus(Qt::OtherFocusReason);
  // Marks the walk with its opening. If the bar is opened again during walk 1, opening_ is 2 when
  // that walk ends and its files are dropped.
  const int opening = ++opening_;
  if (app_->fs)
    asynckit::detach(collectFiles(this, app_->fs, opening),
                     QStringLiteral("listing files for the command bar"));
}

// The coroutine keeps its own QPointer and shared_ptr, so the bar may be deleted during the walk,
// and the file system lives until the walk ends.
QCoro::Task<void> CommandBar::collectFiles(QPointer<CommandBar> bar, std::shared_ptr<WorkspaceFs> fs,
                                           int opening) {
  QCoro::Task<QStringList> walk = fs->allFiles(kPaletteFileLimit);
  QStringList files = co_await std::move(walk);
  // Closed, gone or opened again meanwhile: this list belongs to nobody.
  if (!bar || !bar->open_ || bar->opening_ != opening) co_return;
  bar->state_.setFiles(std::move(files));
  bar->refresh();
}

void CommandBar::close() {
  if (!open_) return;
  // Cleared first, because clearFocus() below sends a FocusOut through eventFilter(), which would
  // otherwise call close() again.
  open_ = false;
  qApp->removeEventFilter(this);
  state_.setFiles({});
  if (dropdown_) dropdown_->hide();
  field_->clearFocus();
  field_->hide();
  setFocusProxy(nullptr);
  lookChanged();
  update();
}

void CommandBar::tap() {
  if (!app_) return;
  if (app_->settings.searchInTopBar())
    open(QString());
  else if (openPalette_)
    openPalette_();
}

void CommandBar::pick(const Command& command) {
  // The entry is copied: closing drops the list it came from.
  const Command chosen = command;
  // Closing first lets the action open windows or take the focus without the bar reacting to it.
  close();
  if (chosen.action) chosen.action();
}

// Takes over changed colours even while closed; the rows are built only while the bar is open.
void CommandBar::refresh() {
  if (!app_) return;
  const TarnColors colors = app_->colors();
  if (!(colors == colors_)) {
    colors_ = colors;
    if (dropdown_) dropdown_->setColors(colors_);
    stylePaletteField(field_, colors_);
    update();
  }
  if (!open_ || !dropdown_) return;
  std::vector<Command> list = state_.items(paletteSource(*app_, opened_));
  // The index has to fit the new rows before both go to the list, and the size has to be read
  // before the vector is moved away.
  state_.keepInside(int(list.size()));
  dropdown_->setMode(paletteMode(state_.query()));
  dropdown_->list()->setItems(std::move(list), state_.index());
  placeDropdown();
}

// Changes only the selection; the rows aren't built again as they are in refresh().
void CommandBar::move(int step) {
  state_.move(step, int(items().size()));
  if (dropdown_) dropdown_->list()->setSelected(state_.index());
}

// In window coordinates, centred under the pill. The height is the smallest of the maximum, the
// wanted height and the room below less 8 pixels: in a window 500 high with the top at 440 that
// room is 52, and with the top at 495 it would be -3, so the height becomes 0.
QRect CommandBar::dropdownRect() const {
  QWidget* w = window();
  const QRectF pill = pillRect();
  const QPoint bottomCentre = mapTo(w, QPoint(int(pill.center().x()), int(pill.bottom())));
  const int width = std::clamp(w->width() - 24, 0, CommandBarDropdown::kMaxWidth);
  const int top = bottomCentre.y() + CommandBarDropdown::kGap;
  const int wanted = dropdown_ ? dropdown_->wantedHeight() : 0;
  const int height = std::max(0, std::min({CommandBarDropdown::kMaxHeight, wanted, w->height() - top - 8}));
  return QRect(bottomCentre.x() - width / 2, top, width, height);
}

void CommandBar::placeDropdown() {
  if (!dropdown_ || !open_) return;
  const double v = dropIn_.value();
  // At 0 the drop-down sits kGap higher, against the pill, and at 1 in its final place. Since the
  // progress is read here, a resize during the slide doesn't disturb it.
  dropdown_->setGeometry(dropdownRect().translated(0, -int(std::lround(CommandBarDropdown::kGap * (1 - v)))));
  setOpacity(dropdown_, v);
}

void CommandBar::lookChanged() {
  const bool highlighted = hovered_ || open_;
  highlight_.animateTo(highlighted ? 1 : 0);
  openLook_.animateTo(open_ ? 1 : 0);
  pressLook_.animateTo(pressed_ ? 1 : 0);
  tilt_.animateTo(hovered_ && !open_ ? 1 : 0);
  // A press wins over hovering, and an open bar doesn't grow under the mouse.
  const double target = pressed_ ? 0.97 : hovered_ && !open_ ? 1.015 : 1.0;
  if (target != scaleTo_) {
    // Has to be read before the motion is reset, so the new movement starts at the size now shown.
    // Pressing halfway through the hover growth, at about 1.0075, shrinks from there to 0.97
    // without a jump.
    const double now = scaleFrom_ + (scaleTo_ - scaleFrom_) * scaleMotion_.value();
    scaleFrom_ = now;
    scaleTo_ = target;
    scaleMotion_.jumpTo(0);
    scaleMotion_.animateTo(1);
  }
  setCursor(open_ ? Qt::IBeamCursor : Qt::PointingHandCursor);
  setAccessibleName(open_ ? AppLocalizations::current().commandBar()
                          : AppLocalizations::current().searchFilesAndCommands());
}

void CommandBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRectF pill = pillRect();
  // The left inset of 34 clears the icon, which ends 28 pixels into the pill. At the hinted width
  // of 440 the pill is 434 wide and the field 388.
  field_->setGeometry(
      QRectF(pill.left() + 34, pill.top() + 2, pill.width() - 34 - 12, pill.height() - 4).toRect());
  placeDropdown();
}

void CommandBar::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  placeDropdown();
}

void CommandBar::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hovered_ = true;
  lookChanged();
}

void CommandBar::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hovered_ = false;
  pressed_ = false;
  lookChanged();
}

void CommandBar::mousePressEvent(QMouseEvent* event) {
  // Accepted even when nothing follows from it, so the press doesn't travel on to the parent
  // widget.
  event->accept();
  if (open_ || event->button() != Qt::LeftButton) return;
  pressed_ = true;
  lookChanged();
}

void CommandBar::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (open_ || !pressed_) return;
  pressed_ = false;
  // Letting go outside the bar cancels the tap.
  const bool tapped = event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  lookChanged();
  if (tapped) tap();
}

// Serves three installations: on the field for keys and focus, on the window for its size, and on
// the application, while open, for presses elsewhere. Only the three handled keys are swallowed.
bool CommandBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Keypad arrows carry the keypad modifier and count as plain ones; with Shift, Ctrl or Alt
      // the key stays with the field.
      if (!(key->modifiers() & ~Qt::KeypadModifier)) {
        switch (key->key()) {
          case Qt::Key_Down:
            move(1);
            return true;
          case Qt::Key_Up:
            move(-1);
            return true;
          case Qt::Key_Escape:
            close();
            return true;
          default:
            break;
        }
      }
    } else if (event->type() == QEvent::FocusOut && open_) {
      // The window going inactive keeps the field its focus widget: the bar stays open.
      if (static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason) close();
    }
    return false;
  }
  // A window that grows only at its bottom edge sends the bar no move or resize event, yet the
  // room below the pill changes.
  if (watched == window_ && event->type() == QEvent::Resize) {
    placeDropdown();
    return false;
  }
  // The application filter also sees presses delivered to QWindow objects, which must not be cast
  // to QWidget.
  if (open_ && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    const bool inside =
        w == this || isAncestorOf(w) || (dropdown_ && (w == dropdown_ || dropdown_->isAncestorOf(w)));
    // The press goes on to what it hit.
    if (!inside) close();
  }
  return false;
}

void CommandBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF pill = pillRect();
  const QPointF centre = pill.center();
  const double s = scale();
  // Scales around the pill's centre; this affects only the painting, not the geometry used for
  // clicks or for the field.
  p.translate(centre);
  p.scale(s, s);
  p.translate(-centre);

  const bool dark = colors_.dark();
  const double hl = highlight_.value();
  const double pr = pressLook_.value();
  const double op = openLook_.value();
  const double radius = pill.height() / 2;

  // A soft accent glow while highlighted and not pressed.
  const double glow = hl * (1 - pr) * std::clamp(colors_.glow(), 0.0, 2.0);
  if (glow > 0.01) {
    p.setBrush(Qt::NoBrush);
    // Each ring lies one pixel further out and is fainter: at a glow of 1 the alphas are 0.12,
    // 0.06 and 0.04.
    for (int i = 1; i <= kGlowMargin; ++i) {
      p.setPen(QPen(rgba(withAlpha(colors_.accent(), glow * 0.12 / i)), 1));
      p.drawRoundedRect(pill.adjusted(-i + 0.5, -i + 0.5, i - 0.5, i - 0.5), radius + i, radius + i);
    }
  }

  const QRgb rest = dark ? 0x0FFFFFFF : 0x0A1E2227;
  const QRgb lit = dark ? 0x1AFFFFFF : 0x121E2227;
  const QRgb down = dark ? 0x29FFFFFF : 0x1F1E2227;
  // The press colour is blended last, so a full press shows it whatever the highlight is.
  const QRgb fill = blendRgba(blendRgba(rest, lit, hl), down, pr);
  const QRgb restBorder = dark ? 0x1FFFFFFF : 0x1F1E2227;
  const QRgb litBorder = dark ? 0x40FFFFFF : 0x401E2227;
  // An open bar is highlighted too, so the lit border is faded back as the accent border comes in.
  const QRgb border =
      blendRgba(blendRgba(restBorder, litBorder, hl * (1 - op)), withAlpha(colors_.accent(), 0.85), op);
  p.setPen(QPen(rgba(border), 1));
  p.setBrush(rgba(fill));
  p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

  const QRgb ink = blendRgba(colors_.subtext(), colors_.text(), hl);
  // The search icon, tilted a little while hovered and closed.
  const QRectF iconBox(pill.left() + 12, centre.y() - 8, 16, 16);
  p.save();
  // Moving the origin to the icon's centre and back makes it turn in place instead of around the
  // widget's corner.
  p.translate(iconBox.center());
  p.rotate(kIconTiltDeg * tilt_.value());
  p.translate(-iconBox.center());
  kitdraw::icon(p, iconBox, kitdraw::glyph::search, 16, ink);
  p.restore();

  // The key hint, faded out while open.
  const QString keys = QStringLiteral("Ctrl P");
  const QFont keyFont = kitdraw::uiFont(11, QFont::DemiBold);
  // The text's width plus 6 pixels of padding on each side.
  const double keyW = QFontMetricsF(keyFont).horizontalAdvance(keys) + 12;
  const QRectF keyBox(pill.right() - 8 - keyW, centre.y() - 10, keyW, 20);
  if (op < 0.99) {
    p.save();
    p.setOpacity(1 - op);
    p.setPen(Qt::NoPen);
    p.setBrush(rgba(dark ? 0x14FFFFFF : 0x0F1E2227));
    p.drawRoundedRect(keyBox, 5, 5);
    p.setFont(keyFont);
    p.setPen(rgba(colors_.muted()));
    p.drawText(keyBox, Qt::AlignCenter, keys);
    p.restore();
  }

  if (!open_) {
    const QFont font = kitdraw::uiFont(13);
    p.setFont(font);
    p.setPen(rgba(ink));
    // Centred in the pill, kept clear of the icon and the key hint.
    const double side = std::max(iconBox.right() - pill.left(), pill.right() - keyBox.left()) + 8;
    const QRectF textBox(pill.left() + side, pill.top(), std::max(0.0, pill.width() - 2 * side),
                         pill.height());
    p.drawText(textBox, Qt::AlignCenter,
               QFontMetricsF(font).elidedText(hint_, Qt::ElideRight, textBox.width()));
  }
}
