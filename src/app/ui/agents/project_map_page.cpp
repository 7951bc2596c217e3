/*
 * Builds the project map page from the map data held by the app and rebuilds it whole when that
 * data, the safety nets, the shown module's task or the colours change. Notifications and
 * selections start a zero-length timer, and its rebuild picks a module, makes the tile list and
 * the detail anew and swaps them in for the old body. Tiles and link chips report back through
 * callbacks that store the selected path and start the same timer. The heading is made apart from
 * the body, and a rebuild fills in its title, switch and button. Scroll positions and keyboard
 * focus are read from the old widgets before these are replaced.
 */
#include "ui/agents/project_map_page.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "agents/safety_net.h"
#include "agents/tasks.h"
#include "asynckit/async.h"
#include "l10n/gen/app_localizations.h"
#include "ui/agents/agent_parts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/spinner.h"
#include "ui/kit/surface.h"
#include "ui/kit/switches.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

constexpr int kBold = 700;
constexpr int kListWidth = 260;

MaterialGlyph glyph(const char* name, char32_t cp, bool outlined = false) {
  return MaterialGlyph{QString::fromLatin1(name), cp, outlined};
}

// The rounded box of the module's tests: green with tests, the error colour without.
class TintBox : public QWidget {
 public:
  // Below this width the button goes under the sentence rather than squeezing it.
  static constexpr int kSideBySide = 440;
  // row and button are set by the owner after construction. While either is null, resizeEvent
  // leaves the layout as it was made, which is the case for a box without a button.
  TintBox(QRgb tint, const TarnColors& colors, QWidget* parent = nullptr)
      : QWidget(parent), tint_(tint), radius_(colors.controlRadius(10)) {}
  QBoxLayout* row = nullptr;
  QWidget* button = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (!row || !button) return;
    // At 440 px the button stands beside the sentence, at 439 px below it.
    const bool side = width() >= kSideBySide;
    const auto direction = side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Resizes that stay on the same side of the threshold end here, so the layout is touched just
    // when the direction flips.
    if (row->direction() == direction) return;
    row->setDirection(direction);
    // Beside the sentence the button is centred on its height; below it, left alignment keeps the
    // button at its own width instead of stretching it across the box.
    row->setAlignment(button, side ? Qt::AlignVCenter : Qt::AlignLeft);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on whole pixels and keeps it inside the widget.
    const QPainterPath shape =
        roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(radius_));
    p.fillPath(shape, QColor::fromRgba(withAlpha(qRgb(qRed(tint_), qGreen(tint_), qBlue(tint_)), 0.1)));
    p.setPen(QPen(QColor::fromRgba(withAlpha(qRgb(qRed(tint_), qGreen(tint_), qBlue(tint_)), 0.3)), 1));
    p.drawPath(shape);
  }

 private:
  QRgb tint_;
  double radius_;
};

// Turns the task that yields an AgentTask* into one without a result, the form handed to
// runAction. The path is taken by value because the coroutine frame must own it after the caller's
// string is gone.
QCoro::Task<void> netTask(AppState* app, QString path) {
  QCoro::Task<AgentTask*> making = app->addSafetyNet(path);
  co_await std::move(making);
}

// The map writes the project's root folder as a single dot; any other path is shown unchanged.
QString moduleName(const QString& path) { return path == u'.' ? QStringLiteral("top level") : path; }

}  // namespace

namespace agent_page {

ElidedText::ElidedText(QString text, QFont font, QRgb color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(color) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The accessible name holds the full text, so a screen reader gets it even where the painted
  // line is cut.
  setAccessibleName(text_);
}

void ElidedText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  // sizeHint depends on the text, so the layout has to ask for it again; update alone would
  // repaint at the old size.
  updateGeometry();
  update();
}

// The text as it is painted at the present width. At width 0 the natural width stands in, which
// gives the full text instead of a bare ellipsis.
QString ElidedText::shown() const {
  return QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width() > 0 ? width() : sizeHint().width());
}

QSize ElidedText::sizeHint() const {
  const QFontMetricsF m(font_);
  // Rounding up and adding one pixel keeps a fractional advance from being elided at its own
  // preferred width: 57.3 becomes 59.
  return {int(std::ceil(m.horizontalAdvance(text_))) + 1, int(std::ceil(m.height()))};
}

// The small minimum width lets a layout squeeze the line below its text, which is what makes the
// eliding take effect.
QSize ElidedText::minimumSizeHint() const { return {16, sizeHint().height()}; }

void ElidedText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font_);
  p.setPen(QColor::fromRgba(color_));
  p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, shown());
}

TarnSpinner* pageSpinner(QRgb color, QWidget* parent) {
  return new TarnSpinner({.color = color, .side = 22, .diameter = 18, .pen = 2.5, .stepMs = 33}, parent);
}

QLabel* text(const QString& value, const QFont& font, QRgb color, QWidget* parent, bool wrap) {
  QLabel* label = plainLabel(value, parent);
  label->setFont(font);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(pal);
  label->setWordWrap(wrap);
  return label;
}

QString counted(qsizetype n, const QString& one, const QString& many) {
  return QString::number(n) + u' ' + (n == 1 ? one : many);
}

// For a scratch workspace whose id is "browser:demo" this gives "demo"; a scratch id without that
// prefix falls back to the label.
QString workspaceName(const AppState& app) {
  if (!app.fs) return {};
  if (app.fs->isScratch()) {
    const QString id = app.fs->id();
    const QString prefix = QStringLiteral("browser:");
    return id.startsWith(prefix) ? id.mid(prefix.size()) : app.fs->label();
  }
  return app.fs->paths().basename(app.fs->root());
}

void showOnBoard(AppState& app, AgentTask& task) {
  app.tasks().select(task);
  app.revealView(QStringLiteral("view:agents"));
}

QScrollArea* column(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Neither the area nor its viewport paints a background, so the panel behind them shows through.
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  // setWidget turns the widget's own fill on, which would square off the rounded panels.
  content->setAutoFillBackground(false);
  return scroll;
}

}  // namespace agent_page

using namespace agent_page;

// The result points into data.modules, so it holds no longer than that list stays unchanged. It is
// null just when there are no modules.
const MapModule* pickModule(const ProjectMapData& data, const std::optional<QString>& selected) {
  // A selected path that the map no longer has falls through to the automatic choice.
  if (selected)
    if (const MapModule* m = data[*selected]) return m;
  const MapModule* best = nullptr;
  // The strict comparison keeps the first of equals. With untested modules used by 2, 5 and 5
  // others, the first of the two fives wins, and a tested module used by 9 is passed over.
  for (const MapModule& m : data.modules)
    if (m.tests.isEmpty() && !m.usedBy.isEmpty() && (!best || m.usedBy.size() > best->usedBy.size()))
      best = &m;
  if (best) return best;
  for (const MapModule& m : data.modules)
    if (m.path != u'.') return &m;
  return data.modules.isEmpty() ? nullptr : &data.modules.first();
}

// ---- module tile

ModuleTile::ModuleTile(AppState& app, const MapModule& module, bool selected, std::function<void()> onTap,
                       QWidget* parent)
    : QWidget(parent),
      colors_(app.colors()),
      path_(module.path),
      selected_(selected),
      onTap_(std::move(onTap)) {
  filesCount_ = module.files.size();
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(nameText());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 7, 10, 7);
  row->setSpacing(8);
  row->addWidget(new TarnGlyph(kit_glyph::folder(), 16, selected ? colors_.accent() : colors_.subtext(), 1),
                 0, Qt::AlignTop);
  auto* words = new QVBoxLayout;
  words->setSpacing(1);
  words->addWidget(new ElidedText(nameText(), kitdraw::uiFont(13, kBold), colors_.text()));
  words->addWidget(text(filesText(), kitdraw::uiFont(11), colors_.textDim()));
  row->addLayout(words, 1);
  testsColor_ = module.tests.isEmpty() ? colors_.error() : colors_.green();
  tests_ = text(
      module.tests.isEmpty() ? QStringLiteral("no tests") : counted(module.tests.size(), "test", "tests"),
      kitdraw::uiFont(11, kBold), testsColor_);
  row->addWidget(tests_, 0, Qt::AlignTop);
}

QString ModuleTile::nameText() const { return moduleName(path_); }
QString ModuleTile::filesText() const { return counted(filesCount_, "file", "files"); }
QString ModuleTile::testsText() const { return tests_->text(); }
QRgb ModuleTile::testsColor() const { return testsColor_; }

void ModuleTile::paintEvent(QPaintEvent*) {
  // A tile that is neither selected nor focused paints nothing itself; its child widgets draw the
  // icon and the words.
  if (!selected_ && !hasFocus()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape =
      roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(colors_.controlRadius(8)));
  if (selected_) p.fillPath(shape, QColor::fromRgba(colors_.selectedFill()));
  // The keyboard's place in the list.
  if (hasFocus()) {
    p.setPen(QPen(QColor::fromRgba(withAlpha(
                      qRgb(qRed(colors_.accent()), qGreen(colors_.accent()), qBlue(colors_.accent())), 0.6)),
                  1));
    p.drawPath(shape);
  }
}

void ModuleTile::mouseReleaseEvent(QMouseEvent* e) {
  // Letting go outside the tile does not count as a tap, so a press can be called off by dragging
  // away.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  // The local copy keeps the closure alive for the whole call, even if the tap were to lead to
  // this tile being destroyed.
  auto tap = onTap_;
  if (tap) tap();
}

void ModuleTile::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  update();
}

void ModuleTile::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  update();
}

// Return, keypad Enter and Space act like a click. Other keys go to the base class, which leaves
// them for the parents, such as the scroll area around the list.
void ModuleTile::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
    auto tap = onTap_;
    if (tap) tap();
    return;
  }
  QWidget::keyPressEvent(e);
}

// ---- file line

FileLine::FileLine(AppState& app, QString path, MaterialGlyph icon, QWidget* parent)
    : QWidget(parent), app_(app), path_(std::move(path)), colors_(app.colors()) {
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 3, 6, 3);
  row->setSpacing(8);
  row->addWidget(new TarnGlyph(std::move(icon), 14, colors_.textDim(), 1));
  row->addWidget(new ElidedText(path_, kitdraw::font(QStringLiteral("JetBrainsMono"), 12), colors_.text()),
                 1);
}

void FileLine::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  // The line shows the path as the map holds it, while openFile gets the one from absPath. The
  // opening runs detached, so the click handler does not wait for it.
  asynckit::detach(app_.openFile(app_.absPath(path_)), QStringLiteral("opening a file of the project map"));
}

void FileLine::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void FileLine::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void FileLine::paintEvent(QPaintEvent*) {
  if (!hovered_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(6))),
             QColor::fromRgba(withAlpha(colors_.text(), colors_.dark() ? 0.06 : 0.05)));
}

// ---- module detail

AgentTask* ModuleDetail::openNetTask(AppState& app, const QString& modulePath) {
  const QString marker = QStringLiteral("safetynet:") + modulePath;
  AgentTask* found = nullptr;
  for (const std::shared_ptr<AgentTask>& task : app.tasks().tasks())
    if (task->column != TaskColumn::done && task->afterAccept.contains(marker)) found = task.get();
  return found;
}

// Makes one titled row of module chips. The widget has no parent yet; the caller's layout gives it
// one.
QWidget* ModuleDetail::links(const TarnColors& colors, const QString& title, const QStringList& paths) {
  auto* line = new QWidget;
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // As high as a chip, so the title stands level with the first line of chips.
  QLabel* label = text(title, kitdraw::uiFont(12, kBold), colors.subtext());
  // The fixed width lines up the chips of the "Used by" and "Uses" rows.
  label->setFixedSize(72, 28);
  row->addWidget(label, 0, Qt::AlignTop);
  if (paths.isEmpty()) {
    QFont italic = kitdraw::uiFont(12);
    italic.setItalic(true);
    QLabel* nothing = text(QStringLiteral("nothing"), italic, colors.textDim());
    nothing->setFixedHeight(28);
    row->addWidget(nothing, 1, Qt::AlignTop);
    return line;
  }
  // Sorting goes by path and not by the shown name: "ui", "." and "core" come out as "top level",
  // "core", "ui".
  QStringList sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  QList<QWidget*> chips;
  for (const QString& path : sorted) {
    // The chip's closure holds its own copy of the callback and not this widget, so it does not
    // depend on the detail staying alive.
    auto pick = onSelect_;
    chips << new Choice(colors, moduleName(path), false, [pick, path] {
      if (pick) pick(path);
    });
  }
  row->addWidget(flowRow(6, 6, chips), 1);
  return line;
}

// The module is read just during construction and its path copied, so the detail does not depend
// on the map data afterwards.
ModuleDetail::ModuleDetail(AppState& app, const MapModule& module, std::function<void(QString)> onSelect,
                           QWidget* parent)
    : QWidget(parent), path_(module.path), onSelect_(std::move(onSelect)) {
  const TarnColors colors = app.colors();
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(16, 14, 16, 16);
  col->setSpacing(10);

  heading_ = module.path == u'.' ? QStringLiteral("Top level") : module.path + u'/';
  auto* head = new QHBoxLayout;
  head->addWidget(new ElidedText(heading_, kitdraw::uiFont(16, 800), colors.text()), 1);
  head->addWidget(text(counted(module.files.size(), "file", "files"), kitdraw::uiFont(12), colors.textDim()));
  col->addLayout(head);

  col->addWidget(links(colors, QStringLiteral("Used by"), module.usedBy));
  col->addWidget(links(colors, QStringLiteral("Uses"), module.uses));

  // A net counts when its scope equals the module's path exactly; a net on a parent folder does
  // not.
  bool net = false;
  for (const SafetyNetEntry& entry : app.safetyNets().nets())
    if (entry.scope == module.path) net = true;
  // Green stands for test files of the module's own. A module covered by a net alone keeps the
  // error colour, though its sentence mentions the net.
  testsGreen_ = !module.tests.isEmpty();
  if (testsGreen_)
    testSentence_ = counted(module.tests.size(), "test file", "test files") +
                    (net ? QStringLiteral(", and a safety net") : QString());
  else if (net)
    testSentence_ = QStringLiteral("No tests of its own, but a safety net covers it.");
  else
    testSentence_ = QStringLiteral("No tests. An agent changing this has nothing to tell it what broke.");
  const QRgb tint = testsGreen_ ? colors.green() : colors.error();
  auto* box = new TintBox(tint, colors);
  auto* boxRow = new QBoxLayout(QBoxLayout::LeftToRight, box);
  box->row = boxRow;
  boxRow->setContentsMargins(12, 10, 10, 10);
  boxRow->setSpacing(10);
  auto* says = new QHBoxLayout;
  says->setSpacing(10);
  says->addWidget(new TarnGlyph(testsGreen_ ? kit_glyph::checkCircle() : kit_glyph::warning(), 18, tint, 1),
                  0, Qt::AlignTop);
  says->addWidget(text(testSentence_, kitdraw::uiFont(13), colors.text(), nullptr, true), 1);
  boxRow->addLayout(says, 1);
  // The button is offered where neither tests nor a net exist, and not for the top level.
  if (module.tests.isEmpty() && !net && module.path != u'.') {
    AppState* a = &app;
    const QString path = module.path;
    if (AgentTask* open = openNetTask(app, path)) {
      // The click may come long after this, when the card could be gone from the board. The
      // closure therefore keeps the id and looks the card up again, doing nothing if it is not
      // found.
      const QString id = open->id;
      testAction_ = new Pill(colors, QStringLiteral("Open task"), [a, id] {
        if (AgentTask* task = a->tasks().byId(id)) showOnBoard(*a, *task);
      });
    } else {
      testAction_ = new Pill(
          colors, QStringLiteral("Create task: add a safety net"),
          [a, path] { runAction(*a, netTask(a, path), QStringLiteral("adding a safety net")); }, true);
    }
    boxRow->addWidget(testAction_, 0, Qt::AlignVCenter);
    // Setting the button is what lets the box switch between side by side and stacked.
    box->button = testAction_;
  }
  col->addWidget(box);

  const auto section = [&](const QString& title) {
    QLabel* label = text(title, kitdraw::uiFont(12, kBold), colors.subtext());
    label->setContentsMargins(0, 6, 0, 0);
    col->addWidget(label);
  };
  if (!module.entryPoints.isEmpty()) {
    section(QStringLiteral("Entry points"));
    for (const QString& path : module.entryPoints) col->addWidget(new FileLine(app, path, kit_glyph::play()));
  }
  section(QStringLiteral("Files"));
  // With 53 files, 40 lines are made and the note below reads "and 13 more".
  for (qsizetype i = 0; i < module.files.size() && i < kFilesShown; ++i)
    col->addWidget(new FileLine(app, module.files[i], kit_glyph::file()));
  if (module.files.size() > kFilesShown) {
    more_ = text(
        QStringLiteral("and ") + QString::number(module.files.size() - kFilesShown) + QStringLiteral(" more"),
        kitdraw::uiFont(12), colors.textDim());
    more_->setContentsMargins(6, 2, 0, 0);
    col->addWidget(more_);
  }
  if (!module.tests.isEmpty()) {
    section(QStringLiteral("Tests"));
    // Long test lists are cut without a note; the sentence in the box above gives the full count.
    for (qsizetype i = 0; i < module.tests.size() && i < kTestsShown; ++i)
      col->addWidget(new FileLine(app, module.tests[i], glyph("science_outlined", 0xEA4B, true)));
  }
  col->addStretch(1);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new Glass(colors, column(content), 1));
}

// The search covers all descendants, so entry points and tests are in the result along with the
// files. A path that is both an entry point and a file appears twice.
QList<FileLine*> ModuleDetail::fileLines() const { return findChildren<FileLine*>(); }

// ---- page

ProjectMapPage::ProjectMapPage(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
  // The layout has to exist before buildHeading, which fetches it and inserts the heading at its
  // top.
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(24, 20, 24, 20);
  page->setSpacing(16);
  buildHeading();

  // With an interval of zero the rebuild runs once control is back in the event loop. Several
  // notifications in a row thus make one rebuild, and a tile's click handler ends before its list
  // is replaced.
  rebuildSoon_.setSingleShot(true);
  rebuildSoon_.setInterval(0);
  connect(&rebuildSoon_, &QTimer::timeout, this, [this] { rebuild(); });
  ProjectMap& map = app.projectMap();
  connect(&map, &Notifier::changed, this, [this] { rebuildSoon_.start(); });
  // The board notifies at every turn of every card; only the shown module's safety-net card
  // changes what the page shows.
  connect(&app.tasks(), &Notifier::changed, this, [this] {
    // boardKey_ is the key as of the last rebuild. It changes when the shown module gets an open
    // safety-net card, when that card moves to Done, or when another card takes its place.
    if (boardKey() != boardKey_) rebuildSoon_.start();
  });
  connect(&app.safetyNets(), &Notifier::changed, this, [this] { rebuildSoon_.start(); });
  // Another colour scheme: the whole page anew.
  connect(&app, &Notifier::changed, this, [this] {
    // The app notifies for more than colours, so an unchanged scheme ends here.
    if (app_.colors() == colors_) return;
    buildHeading();
    rebuildSoon_.start();
  });
  if (!map.data() && !map.busy() && app.fs) refreshMap();
  rebuild();
}

// Also takes over the app's present colours, which rebuild then uses for the body.
void ProjectMapPage::buildHeading() {
  colors_ = app_.colors();
  const TarnColors& colors = colors_;
  auto* head = new QWidget;
  auto* heading = new QHBoxLayout(head);
  heading->setContentsMargins(0, 0, 0, 0);
  heading->setSpacing(10);
  auto* words = new QVBoxLayout;
  words->setSpacing(4);
  title_ = new ElidedText(QString(), kitdraw::uiFont(20, 800), colors.text());
  words->addWidget(title_);
  words->addWidget(
      text(QStringLiteral("Modules, what uses what, and where the tests are, from the project's files and "
                          "imports. Saved as .velmora/map.md and given to agents, so they start here "
                          "instead of searching."),
           kitdraw::uiFont(13), colors.subtext(), nullptr, true));
  heading->addLayout(words, 1);
  heading->addWidget(text(QStringLiteral("Give to agents"), kitdraw::uiFont(13), colors.subtext()), 0,
                     Qt::AlignVCenter);
  // The switch and the button get their callbacks in rebuild, which runs after each new heading.
  give_ = new TarnSwitch({.colors = colors, .value = app_.projectMap().giveToAgents});
  heading->addWidget(give_, 0, Qt::AlignVCenter);
  refresh_ = new TarnButton({});
  heading->addWidget(refresh_, 0, Qt::AlignVCenter);
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  if (heading_) {
    layout->removeWidget(heading_);
    heading_->hide();
    // Deletion waits for the event loop, since code of a widget in the old heading may still be on
    // the call stack.
    heading_->deleteLater();
  }
  heading_ = head;
  layout->insertWidget(0, heading_);
  // In the constructor there is no body yet and its own rebuild follows. Later calls must fill the
  // new title, switch and button here.
  if (body_) rebuild();
}

// The id of the shown module's open safety-net card; empty without such a card or without a
// detail.
QString ProjectMapPage::boardKey() const {
  if (!detail_) return {};
  const AgentTask* open = ModuleDetail::openNetTask(app_, detail_->modulePath());
  return open ? open->id : QString();
}

void ProjectMapPage::refreshMap() {
  asynckit::detach(app_.projectMap().refresh(workspaceName(app_)), QStringLiteral("mapping the project"));
}

QString ProjectMapPage::titleText() const { return title_->text(); }

QList<ModuleTile*> ProjectMapPage::tiles() const {
  return tileList_ ? tileList_->findChildren<ModuleTile*>() : QList<ModuleTile*>();
}

// The path is stored unchecked; pickModule falls back to its own choice if the map has no such
// module.
void ProjectMapPage::select(const QString& path) {
  selected_ = path;
  rebuildSoon_.start();
}

void ProjectMapPage::rebuild() {
  // This run covers a rebuild that was still pending.
  rebuildSoon_.stop();
  const TarnColors colors = colors_;
  ProjectMap& map = app_.projectMap();
  const std::optional<ProjectMapData>& data = map.data();
  const QString modules =
      data ? AppLocalizations::current().modulesCount(data->modules.size()) : QString();
  title_->setText(QStringLiteral("Project map") + (data ? QStringLiteral(" \u00b7 ") + modules : QString()));
  QPointer<ProjectMapPage> self(this);
  give_->setParams({.colors = colors, .value = map.giveToAgents, .onChanged = [self](bool on) {
                      if (!self) return;
                      self->app_.projectMap().giveToAgents = on;
                      self->rebuild();
                    }});
  // Stays empty while a mapping runs or no workspace is open, so the button then has no refresh to
  // start.
  std::function<void()> press;
  if (!map.busy() && app_.fs)
    press = [self] {
      if (self) self->refreshMap();
    };
  refresh_->setParams({.colors = colors,
                       .label = map.busy() ? QStringLiteral("Mapping\u2026") : QStringLiteral("Refresh"),
                       .onPressed = press,
                       .icon = glyph("refresh", 0xE5D5)});

  // Keep the scroll of the list and the detail across a rebuild.
  int listScroll = 0;
  if (tileList_)
    if (auto* s = tileList_->findChild<QScrollArea*>()) listScroll = s->verticalScrollBar()->value();
  int detailScroll = 0;
  if (detail_)
    if (auto* s = detail_->findChild<QScrollArea*>()) detailScroll = s->verticalScrollBar()->value();
  // The heading tells whether the same module is shown again; another module's detail starts at
  // the top.
  const std::optional<QString> shownBefore =
      detail_ ? std::optional<QString>(detail_->heading()) : std::nullopt;
  // The keyboard stays on the tile it was on, which is made anew with the list.
  std::optional<QString> focused;
  // Must be read before the old body is hidden, because hiding it takes the focus away from its
  // tiles.
  if (auto* tile = qobject_cast<ModuleTile*>(QApplication::focusWidget()); tile && isAncestorOf(tile))
    focused = tile->path();

  QWidget* next = nullptr;
  // Cleared first because the spinner and empty states set neither, and the old widgets live on
  // until their deferred deletion.
  detail_ = nullptr;
  tileList_ = nullptr;
  if (!data) {
    next = new QWidget;
    auto* centre = new QVBoxLayout(next);
    centre->addStretch(1);
    centre->addWidget(pageSpinner(colors.accent()), 0, Qt::AlignHCenter);
    centre->addStretch(1);
  } else if (data->modules.isEmpty()) {
    next = new EmptyState(colors,
                          {.spot = Spot::emptyFolder,
                           .title = QStringLiteral("No source files found"),
                           .message = QStringLiteral("Once the project has code in it, its modules, imports "
                                                     "and tests show here.")});
  } else {
    // Never null here, since the list is not empty. It points into the same list the loop below
    // walks, so comparing addresses finds the selected tile.
    const MapModule* chosen = pickModule(*data, selected_);
    next = new QWidget;
    auto* row = new QHBoxLayout(next);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* list = new QWidget;
    auto* tiles = new QVBoxLayout(list);
    tiles->setContentsMargins(6, 6, 6, 6);
    tiles->setSpacing(2);
    for (const MapModule& m : data->modules) {
      // The closure takes a copy of the path, because a refresh may replace the module it came
      // from.
      const QString path = m.path;
      tiles->addWidget(new ModuleTile(app_, m, &m == chosen, [self, path] {
        if (self) self->select(path);
      }));
    }
    tiles->addStretch(1);
    QScrollArea* listScrollArea = column(list);
    auto* glass = new Glass(colors, listScrollArea, 1);
    glass->setFixedWidth(kListWidth);
    tileList_ = glass;
    row->addWidget(glass);
    detail_ = new ModuleDetail(app_, *chosen, [self](QString path) {
      if (self) self->select(path);
    });
    row->addWidget(detail_, 1);
    listScrollArea->verticalScrollBar()->setValue(listScroll);
    if (shownBefore && *shownBefore == detail_->heading())
      if (auto* s = detail_->findChild<QScrollArea*>()) {
        // The scroll range arrives with the layout; set the value once it has.
        QPointer<QScrollArea> area(s);
        QTimer::singleShot(0, s, [area, detailScroll] {
          if (area) area->verticalScrollBar()->setValue(detailScroll);
        });
      }
  }
  // Has to follow the new detail_, from which boardKey takes the module.
  boardKey_ = boardKey();
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  if (body_) {
    layout->removeWidget(body_);
    // Hidden at once, as the deferred deletion would otherwise leave the old body visible beside
    // the new one for a moment.
    body_->hide();
    body_->deleteLater();
  }
  body_ = next;
  layout->addWidget(body_, 1);
  // Comes last, when the new tiles are part of the page. If the focused module is gone from the
  // map, no tile takes the focus.
  if (focused)
    for (ModuleTile* tile : tiles())
      if (tile->path() == *focused) tile->setFocus(Qt::OtherFocusReason);
}
