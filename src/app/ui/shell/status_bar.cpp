/*
 * Shows the state of runs, problems, the active file, the run target and updates as clickable
 * items. The constructor builds the items without text, and refresh then reads AppState and the
 * StatusSources hooks and pushes the results into them. Each setter compares with what it already
 * holds, so frequent refreshes repaint only what changed. The active file's items have their own
 * path, refreshFile, which the file's controller also triggers directly. Clicks travel from
 * StatusItem to a callback that opens a panel, a menu or the settings. Colours are cached in
 * colors_, which refresh must update before any item is filled.
 */
#include "ui/shell/status_bar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "core/versions.h"
#include "l10n/l10n.h"
#include "remote/runner_service.h"
#include "run/remote_launcher.h"
#include "state/settings.h"
#include "ui/kit/kit_paint.h"
#include "ui/shell/workbench_host.h"
#include "update/update_service.h"
#include "workbench/app_state.h"

namespace {

constexpr int kChipHeight = 20;
constexpr int kItemPad = 7;

QFont barFont() { return kitdraw::uiFont(12, QFont::Bold); }

// The caret's line and column from the editor's line index, without a scan of the text.
std::pair<int, int> caretOf(const CodeController& c) {
  const qsizetype base = c.selection().base;
  if (base < 0) return {1, 1};
  const qsizetype line = c.lineAt(base);
  const QString& text = c.lineText(line);
  // A CR LF line's "\r" belongs to the break.
  const qsizetype length = text.endsWith(QLatin1Char('\r')) ? text.size() - 1 : text.size();
  // The cap keeps the column in front of the "\r". With a line start of 10 and the text "ab\r",
  // base 13 gives min(3, 2) = 2, shown as column 3.
  const qsizetype column = std::min(base - c.lineStart(line), length);
  return {int(line) + 1, int(column) + 1};
}

}  // namespace

// The first match wins: a selected runner, then a launcher that is itself remote, then this
// device. Only a runner reports whether it is online, so the other two leave `online` empty and
// the chip draws no dot.
RunTargetSummary runTargetSummary(AppState& app) {
  if (RunnerService* runners = app.runners())
    if (const auto runner = runners->selected())
      return {runner->docker() ? MaterialGlyph{"inventory_2", 0xE1A1, false}
                               : MaterialGlyph{"terminal", 0xEB8E, false},
              AppLocalizations::current().runsOn(runner->name), runner->online};
  // This shared pointer keeps the launcher alive while the raw pointer from the cast is in use.
  const std::shared_ptr<Launcher> here = app.localLauncher();
  if (const auto* direct = dynamic_cast<const RemoteLauncher*>(here.get()))
    return {MaterialGlyph{"dns", 0xE875, false}, AppLocalizations::current().runsOn(direct->label()), std::nullopt};
  return {MaterialGlyph{"laptop", 0xE31E, false}, AppLocalizations::current().thisDevice2(), std::nullopt};
}

// ---- StatusText ----

StatusText::StatusText(QWidget* parent) : QWidget(parent) {
  // Mouse events pass through to the StatusItem around the text, which handles the click.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFont(barFont());
}

void StatusText::set(const QString& text, QRgb color, std::optional<QRgb> dot) {
  if (text == text_ && color == color_ && dot == dot_) return;
  // The dot's presence changes the width, its colour does not. A change from green to red needs a
  // repaint but no new layout.
  const bool resized = text != text_ || dot.has_value() != dot_.has_value();
  text_ = text;
  color_ = color;
  dot_ = dot;
  if (resized) updateGeometry();
  update();
}

QSize StatusText::sizeHint() const {
  // The 16 pixels for the dot match the x offset in paintEvent: a text 40 wide asks for 56 with a
  // dot and 40 without.
  return {(dot_ ? 16 : 0) + QFontMetrics(font()).horizontalAdvance(text_), StatusBar::kHeight};
}

void StatusText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  int x = 0;
  if (dot_) {
    const QPointF centre(6, height() / 2.0);
    p.setPen(Qt::NoPen);
    // The ring is the dot's colour at a quarter of full opacity. With centre 6 and radius 5.5 it
    // spans 0.5 to 11.5, inside the 16 pixels kept for it.
    p.setBrush(QColor::fromRgba(withAlpha(*dot_, 0.25)));
    p.drawEllipse(centre, 5.5, 5.5);
    p.setBrush(QColor::fromRgba(*dot_));
    p.drawEllipse(centre, 3, 3);
    x = 16;
  }
  p.setPen(QColor::fromRgba(color_));
  p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

// ---- StatusItem ----

StatusItem::StatusItem(QWidget* child, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), child_(child), onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kItemPad, 0, kItemPad, 0);
  row->setSpacing(0);
  // Adding the child to the layout makes this item its parent, so the item also deletes it.
  row->addWidget(child, 0, Qt::AlignVCenter);
}

// Accepting the press makes this widget receive the matching release. An ignored press would go on
// to the parent and no tap would follow.
void StatusItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void StatusItem::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the item cancels the tap, as with a normal button.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// ---- chips ----

StatusChip::StatusChip(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
  setFixedHeight(kChipHeight);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFont(barFont());
}

void StatusChip::setColors(QRgb fill, QRgb text) {
  if (fill == fill_ && text == text_) return;
  fill_ = fill;
  text_ = text;
  update();
}

void StatusChip::paintChip(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  // The hover motion runs from 0 to 1, so the fill's opacity goes from 0.10 at rest through 0.15
  // halfway to 0.20.
  const double alpha = 0.10 + 0.10 * hover_.value();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(withAlpha(fill_, alpha)));
  p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

void StatusChip::enterEvent(QEnterEvent*) {
  // The flag flips at once, while the fill follows gradually.
  hovered_ = true;
  hover_.animateTo(1);
}

void StatusChip::leaveEvent(QEvent*) {
  hovered_ = false;
  hover_.animateTo(0);
}

UpdateChip::UpdateChip(QWidget* parent) : StatusChip(parent) {}

void UpdateChip::set(const QString& text, QRgb accent) {
  if (text == label_ && accent == accent_) return;
  label_ = text;
  accent_ = accent;
  // The label decides the width, so the layout has to ask for sizeHint again.
  updateGeometry();
  update();
}

QSize UpdateChip::sizeHint() const {
  // Left pad 8, dot 7 and gap 6 put the text at 21, the offset paintEvent uses; 10 is the right
  // pad. A label 60 wide gives 91.
  return {8 + 7 + 6 + QFontMetrics(font()).horizontalAdvance(label_) + 10, kChipHeight};
}

void UpdateChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintChip(p);
  // paintChip leaves the painter without a pen, so the dot gets no outline.
  p.setBrush(QColor::fromRgba(accent_));
  p.drawEllipse(QPointF(8 + 3.5, height() / 2.0), 3.5, 3.5);
  p.setPen(QColor::fromRgba(text_));
  p.drawText(QRect(21, 0, width() - 21, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

RunTargetChip::RunTargetChip(QWidget* parent) : StatusChip(parent) {}

void RunTargetChip::set(const RunTargetSummary& summary, QRgb green, QRgb muted) {
  // All inputs of the painting are compared, colours included, so a theme change repaints even
  // when the target stays the same.
  const bool same = summary.icon == summary_.icon && summary.label == summary_.label &&
                    summary.online == summary_.online && green == green_ && muted == muted_;
  if (same) return;
  summary_ = summary;
  green_ = green;
  muted_ = muted;
  updateGeometry();
  update();
}

QSize RunTargetChip::sizeHint() const {
  const int dot = summary_.online ? 10 : 0;
  // These parts mirror the steps of x in paintEvent and must change together with them. For a
  // label 50 wide with a dot: 27 + 10 + 50 + 16 for the arrow + 4 at the end = 107.
  return {8 + 14 + 5 + dot + QFontMetrics(font()).horizontalAdvance(summary_.label) + 16 + 4, kChipHeight};
}

void RunTargetChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintChip(p);
  int x = 8;
  kitdraw::icon(p, QRectF(x, 0, 14, height()), summary_.icon, 14, text_);
  x += 14 + 5;
  if (summary_.online) {
    // Set again because drawing the icon may have left another pen.
    p.setPen(Qt::NoPen);
    // An offline runner keeps its dot in the muted colour; the dot goes away only when `online` is
    // empty.
    p.setBrush(QColor::fromRgba(*summary_.online ? green_ : muted_));
    p.drawEllipse(QPointF(x + 3, height() / 2.0), 3, 3);
    x += 10;
  }
  p.setPen(QColor::fromRgba(text_));
  const int textWidth = QFontMetrics(font()).horizontalAdvance(summary_.label);
  p.drawText(QRect(x, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, summary_.label);
  // The arrow directly follows the measured text, not the chip's right edge.
  x += textWidth;
  kitdraw::icon(p, QRectF(x, 0, 16, height()), MaterialGlyph{"arrow_drop_down", 0xE5C5, false}, 16, text_);
}

// ---- StatusBar ----

QFont StatusBar::textFont() { return barFont(); }

StatusBar::StatusBar(AppState& app, WorkbenchHost& host, QWidget* parent)
    : QWidget(parent), app_(app), host_(host), colors_(app.colors()) {
  setFixedHeight(kHeight);
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(4, 0, 4, 0);
  root->setSpacing(0);
  left_ = new QHBoxLayout;
  left_->setContentsMargins(0, 0, 0, 0);
  left_->setSpacing(0);
  root->addLayout(left_);

  // The items start empty; the refresh at the end of the constructor gives them their text.
  run_ = textItem(left_, 0, [this] { host_.revealView(ViewIds::output, false); });
  problems_ = textItem(left_, 1, [this] { host_.revealView(ViewIds::problems, false); });

  auto* content = new QWidget;
  rightRow_ = new QHBoxLayout(content);
  rightRow_->setContentsMargins(0, 0, 0, 0);
  rightRow_->setSpacing(0);
  // The stretch takes index 0 and pushes the items to the right while there is room. That is why
  // the items after it are inserted from index 1 on.
  rightRow_->addStretch(1);
  right_ = new QScrollArea;
  right_->setWidget(content);
  right_->setWidgetResizable(true);
  right_->setFrameShape(QFrame::NoFrame);
  right_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  right_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Viewport and content stay unfilled so that the background painted by the bar shows through.
  right_->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);  // setWidget turned it on
  root->addWidget(right_, 1);
  // The right end (version and update chip) stays in view when the items outgrow the room.
  QScrollBar* bar = right_->horizontalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int max) { bar->setValue(max); });

  caret_ = textItem(rightRow_, 1, [this] { host_.palette(QStringLiteral(":")); });
  caret_->setToolTip(QStringLiteral("Go to line"));
  indent_ = textItem(rightRow_, 2, [this] { app_.openSettings(); });
  indent_->setToolTip(QStringLiteral("Indent size: change it in Settings"));
  language_ = textItem(rightRow_, 3, [this] { host_.revealView(ViewIds::extensions, false); });

  // The chip is kept in its own member because StatusItem hands its child back as a plain QWidget.
  runTargetChip_ = new RunTargetChip;
  runTarget_ = new StatusItem(runTargetChip_, [this] {
    // The hook is looked up at the tap, so sources set after construction work without a new
    // connection.
    if (!sources_.runTargetMenu) return;
    // The menu's anchor is the chip's top left corner in window coordinates, moved up by 8.
    sources_.runTargetMenu(runTargetChip_->mapTo(window(), QPoint(0, 0)) - QPoint(0, 8));
  });
  rightRow_->insertWidget(4, runTarget_);
  version_ = textItem(rightRow_, 5, [this] { checkVersion(); });
  updateChip_ = new UpdateChip;
  update_ = new StatusItem(updateChip_, [this] {
    if (sources_.onUpdate) sources_.onUpdate();
  });
  rightRow_->insertWidget(6, update_);

  connect(&app_, &Notifier::changed, this, &StatusBar::refresh);
  if (app_.updates) connect(app_.updates, &Notifier::changed, this, &StatusBar::refresh);
  // No hooks are set yet at this point, so the bar starts as "ready" with the problem count
  // hidden.
  refresh();
}

StatusItem* StatusBar::textItem(QHBoxLayout* row, int at, std::function<void()> onTap) {
  auto* item = new StatusItem(new StatusText, std::move(onTap));
  row->insertWidget(at, item);
  return item;
}


void StatusBar::setSources(StatusSources sources) {
  sources_ = std::move(sources);
  refresh();
}

void StatusBar::setAgentItems(const QList<QWidget*>& items) {
  // The old items leave the layout first, and a widget found in both lists is kept and placed
  // again. The others are deleted from the event loop, so an item may cause its own replacement
  // while handling an event. Entries already destroyed elsewhere read as null and are skipped.
  for (const auto& w : std::as_const(agentItems_)) {
    if (!w) continue;
    left_->removeWidget(w);
    if (!items.contains(w.data())) w->deleteLater();
  }
  agentItems_.clear();
  // Looked up after the removals, so the new items directly follow the problem count: with run at
  // 0 and problems at 1, they start at 2.
  int at = left_->indexOf(problems_) + 1;
  for (QWidget* w : items) {
    left_->insertWidget(at++, w);
    agentItems_.append(w);
  }
}

void StatusBar::setExtensionItems(QWidget* left, QWidget* right) {
  // Returns true only when a new widget still has to be placed. The same widget again changes
  // nothing, and null just removes the old one.
  auto replace = [](QPointer<QWidget>& kept, QWidget* given) {
    if (kept == given) return false;
    if (kept) kept->deleteLater();
    kept = given;
    return given != nullptr;
  };
  // The extensions' left items close the left part; their right items open the right one.
  if (replace(extensionLeft_, left)) left_->addWidget(left);
  // Index 1 is right behind the stretch and before the caret; the items after it move along by
  // one.
  if (replace(extensionRight_, right)) rightRow_->insertWidget(1, right);
}

StatusText* StatusBar::textOf(Item which) const {
  StatusItem* i = item(which);
  // The two chip items hold no StatusText, so the cast gives null for them.
  return i ? dynamic_cast<StatusText*>(i->child()) : nullptr;
}

StatusItem* StatusBar::item(Item which) const {
  StatusItem* i = nullptr;
  switch (which) {
    case Item::run:
      i = run_;
      break;
    case Item::problems:
      i = problems_;
      break;
    case Item::caret:
      i = caret_;
      break;
    case Item::indent:
      i = indent_;
      break;
    case Item::language:
      i = language_;
      break;
    case Item::runTarget:
      i = runTarget_;
      break;
    case Item::version:
      i = version_;
      break;
    case Item::update:
      i = update_;
      break;
  }
  // isHidden reads the item's own state, so an item counts as shown even before its window is on
  // screen.
  return i && !i->isHidden() ? i : nullptr;
}

QString StatusBar::text(Item which) const {
  // The chips are asked directly, since textOf finds nothing in them.
  if (which == Item::update) return item(which) ? updateChip_->text() : QString();
  if (which == Item::runTarget) return item(which) ? runTargetChip_->summary().label : QString();
  const StatusText* t = textOf(which);
  return t ? t->text() : QString();
}

void StatusBar::refresh() {
  const auto& l = AppLocalizations::current();
  const TarnColors colors = app_.colors();
  // Colours come first: everything below, refreshFile included, reads colors_.
  if (!(colors == colors_)) {
    colors_ = colors;
    update();
  }
  const QRgb ink = colors_.statusText();

  // The newest run.
  const auto run = sources_.newestRun ? sources_.newestRun() : std::nullopt;
  auto* runText = static_cast<StatusText*>(run_->child());
  // Three outcomes: running, fine (no run yet, or exit code 0) and failed.
  if (run && run->running) {
    runText->set(l.running(), colors_.accent(), colors_.accent());
    run_->setToolTip(QStringLiteral("A program is running. Click for its output"));
  } else if (!run || run->exitCode == 0) {
    runText->set(l.ready(), colors_.success(), colors_.success());
    run_->setToolTip(QStringLiteral("Nothing is running. Click for the Output panel"));
  } else {
    // An ended run without a code also lands here, because an empty optional is not equal to 0.
    // Code 2 shows as "2", a missing code as the general error word.
    const QString code = run->exitCode ? QString::number(*run->exitCode) : l.anError();
    // Without a dot argument, set drops the dot of the earlier state and the text moves left.
    runText->set(l.lastRunExitedWith(code), colors_.error());
    run_->setToolTip(QStringLiteral("The last run failed. Click for its output"));
  }

  // Without the hook the count is 0 and the item hides.
  const int problems = sources_.problemCount ? sources_.problemCount() : 0;
  problems_->setVisible(problems > 0);
  if (problems > 0) {
    static_cast<StatusText*>(problems_->child())
        ->set(QString::number(problems) + QStringLiteral(" problem") + (problems == 1 ? "" : "s"), ink);
    problems_->setToolTip(QStringLiteral("Open the Problems panel"));
  }

  refreshFile();

  // The runner service is made on first use; follow it from then on.
  if (RunnerService* runners = app_.runners(); runners && runnersWatched_ != runners) {
    // Remembering the service stops each refresh from connecting once more, which would multiply
    // the refreshes per change. The pointer clears itself when the service is destroyed.
    runnersWatched_ = runners;
    connect(runners, &Notifier::changed, this, &StatusBar::refresh);
  }
  runTargetChip_->set(runTargetSummary(app_), colors_.success(), colors_.muted());
  // One colour serves both: paintChip thins the fill to 10 to 20 percent, so the text stays
  // readable on it.
  runTargetChip_->setColors(ink, ink);

  UpdateService* updates = app_.updates;
  version_->setVisible(updates != nullptr);
  bool chip = false;
  if (updates) {
    const QString version = updates->runningVersion();
    static_cast<StatusText*>(version_->child())->set(QStringLiteral("Velmora ") + version, ink);
    version_->setToolTip(QStringLiteral("Velmora ") + version +
                         QStringLiteral(". Click to check for updates"));
    const auto latest = updates->latest();
    // The same or an older version than the running one brings up no chip.
    const bool hasUpdate = latest && compareVersions(latest->version, version) > 0;
    const UpdateStage stage = updates->stage();
    // A known newer version alone is not enough: during a check and in the upToDate stage the chip
    // stays away.
    chip = hasUpdate && stage != UpdateStage::checking && stage != UpdateStage::upToDate;
    if (chip) {
      updateChip_->set(stage == UpdateStage::ready ? l.updateReady() : l.updateAvailable(), colors_.accent());
      updateChip_->setColors(ink, ink);
      update_->setToolTip(l.velmoraIsAvailable(latest->version));
    }
  }
  // Outside the block above, so the chip also hides when there is no update service.
  update_->setVisible(chip);
}

void StatusBar::refreshFile() {
  const auto& l = AppLocalizations::current();
  FileTab* file = app_.activeFile();
  CodeController* controller = file ? file->controller.get() : nullptr;
  if (controller != watched_) {
    // The old file's signal is cut before the new one is connected, otherwise typing in a file no
    // longer active would refresh the bar. On the first pass the connection is empty and this does
    // nothing.
    disconnect(watch_);
    watched_ = controller;
    // Typing and caret moves change only the file items.
    if (controller) watch_ = connect(controller, &Notifier::changed, this, &StatusBar::refreshFile);
  }
  caret_->setVisible(file);
  language_->setVisible(file);
  // The window's width counts, not the bar's: at 759 the indent item is hidden, at 760 it shows.
  indent_->setVisible(file && window()->width() >= kIndentFrom);
  // The hidden items keep their last texts; text() returns an empty string for them.
  if (!file) return;
  const QRgb ink = colors_.statusText();
  const auto [line, column] = caretOf(*controller);
  static_cast<StatusText*>(caret_->child())->set(l.lnCol(line, column), ink);
  static_cast<StatusText*>(indent_->child())->set(l.spaces(int(app_.settings.tabSize())), ink);
  static_cast<StatusText*>(language_->child())
      ->set(file->language ? file->language->label() : l.plainText(), ink);
  language_->setToolTip(QStringLiteral("Language of ") + file->title() +
                        QStringLiteral(": run and format commands come from its extension"));
}

void StatusBar::checkVersion() {
  // The check toasts what it found (the newest version, or its failure).
  host_.checkForUpdates();
  if (sources_.onUpdate) sources_.onUpdate();
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(colors_.statusBar()));
}

void StatusBar::resizeEvent(QResizeEvent*) {
  FileTab* file = app_.activeFile();
  // A resize sends no change signal, so the width rule of refreshFile is applied here too. The
  // text needs no update because it does not depend on the width.
  indent_->setVisible(file && window()->width() >= kIndentFrom);
}
