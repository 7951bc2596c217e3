/*
 * Builds the project check page as one widget column that is thrown away and made anew: rebuild()
 * reads the check's result, the task board and the safety nets, fills a new column and swaps it
 * into a scroll area that stays. Change signals start a zero-interval timer instead of rebuilding
 * directly, so a burst of them ends in one rebuild. The pills start coroutines that work on the
 * models, and what these change comes back to the page through the models' notifications. Pointers
 * into the column, such as score_ and check_, hold only until the next rebuild.
 */
#include "ui/agents/readiness_page.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "agents/readiness_check.h"
#include "agents/safety_net.h"
#include "agents/tasks.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/project_map_page.h"
#include "ui/kit/buttons.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/spinner.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"

using namespace agent_page;

namespace {

constexpr int kBold = 700;
constexpr int kHeavy = 900;

MaterialGlyph glyph(const char* name, char32_t cp, bool outlined = false) {
  return MaterialGlyph{QString::fromLatin1(name), cp, outlined};
}

QFont mono(double px, int weight = QFont::Normal) {
  return kitdraw::font(QStringLiteral("JetBrainsMono"), px, weight);
}

// A thin line between the rows of a panel.
QWidget* divider(const TarnColors& colors) {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  // A plain child widget doesn't paint its palette's window colour by itself; without this the
  // line would be invisible.
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(Glass::neutralBorder(colors)));
  line->setPalette(pal);
  return line;
}

// A framed tag of one project command.
class CommandTag : public QWidget {
 public:
  CommandTag(const TarnColors& colors, const QString& label, const QString& command,
             QWidget* parent = nullptr)
      : QWidget(parent), colors_(colors) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(0);
    row->addWidget(text(label + QStringLiteral("  "), kitdraw::uiFont(12, kBold), colors.textDim()));
    row->addWidget(text(command, mono(12), colors.text()));
    // Fixed both ways, so a tag keeps the size of its texts and isn't stretched by the row it sits
    // in.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide is centred on its path. The half-pixel inset keeps the whole stroke
    // inside the widget, where it would otherwise be cut at the edges.
    const QPainterPath shape =
        roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(colors_.controlRadius(8)));
    p.fillPath(shape, QColor::fromRgba(Glass::cardFill(colors_)));
    p.setPen(QPen(QColor::fromRgba(Glass::neutralBorder(colors_)), 1));
    p.drawPath(shape);
  }

 private:
  TarnColors colors_;
};

// Takes its arguments by value since they must outlive the click: the row that started this can be
// replaced while the fix is being made. The app is held weakly and tested again after the wait.
// Without a task as the result, nothing is opened.
QCoro::Task<void> fixing(QPointer<AppState> app, Finding finding) {
  if (!app) co_return;
  QCoro::Task<std::shared_ptr<AgentTask>> making = app->readiness().fix(finding);
  const std::shared_ptr<AgentTask> task = co_await std::move(making);
  if (app && task) FindingRow::showTask(*app, *task);
}

// The returned result is dropped on purpose: the page reads it from the check when rebuild() runs
// after the check's notification.
QCoro::Task<void> checking(QPointer<AppState> app) {
  if (!app) co_return;
  QCoro::Task<Readiness> running = app->readiness().run();
  co_await std::move(running);
}

// Unlike fixing(), this doesn't open the card it gets back.
QCoro::Task<void> addingNet(QPointer<AppState> app) {
  if (!app) co_return;
  QCoro::Task<AgentTask*> making = app->addSafetyNet(QString());
  co_await std::move(making);
}

}  // namespace

// ---- score

Score::Score(const TarnColors& colors, int ready, int total, QWidget* parent)
    : QWidget(parent), colors_(colors), ready_(ready), total_(total) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Reads as one phrase for assistive tools, such as "5 of 7 ready"; the painted number and
  // caption are not text a screen reader could find.
  setAccessibleName(QString::number(ready) + u' ' + caption());
}

QRgb Score::ringColor() const { return ready_ >= total_ ? colors_.green() : colors_.accent(); }

QString Score::caption() const {
  return QStringLiteral("of ") + QString::number(total_) + QStringLiteral(" ready");
}

// The ring takes 34 pixels and the gap 8, which is the 42 where paintEvent() starts the caption.
// Change the numbers together, or the caption is cut.
QSize Score::sizeHint() const {
  const double w = 34 + 8 + QFontMetricsF(kitdraw::uiFont(12, kBold)).horizontalAdvance(caption());
  return {int(std::ceil(w)) + 1, 36};
}

void Score::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The pen is 3 wide and centred on the circle, so a diameter of 31 inset by 1.5 gives a ring 34
  // across on the outside. It spans x from 1 to 35.
  const QRectF ring(1.5 + 1, (height() - 34) / 2.0 + 1.5, 31, 31);
  p.setPen(QPen(QColor::fromRgba(withAlpha(colors_.text(), colors_.dark() ? 0.12 : 0.1)), 3));
  p.drawEllipse(ring);
  if (fraction() > 0) {
    p.setPen(QPen(QColor::fromRgba(ringColor()), 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, from three o'clock and counter-clockwise. 90 * 16
    // therefore starts at the top and the minus sign runs clockwise: 3 of 4 ready gives -4320,
    // which is 270 degrees.
    p.drawArc(ring, 90 * 16, -int(std::lround(360 * 16 * fraction())));
  }
  p.setPen(QColor::fromRgba(colors_.text()));
  p.setFont(kitdraw::uiFont(13, kHeavy));
  p.drawText(ring, Qt::AlignCenter, QString::number(ready_));
  p.setPen(QColor::fromRgba(colors_.subtext()));
  p.setFont(kitdraw::uiFont(12, kBold));
  p.drawText(QRectF(42, 0, width() - 42, height()), Qt::AlignLeft | Qt::AlignVCenter, caption());
}

// ---- finding row

void FindingRow::showTask(AppState& app, AgentTask& task) {
  if (task.byVelmora()) {
    app.openReview(std::nullopt, task.id);
    return;
  }
  showOnBoard(app, task);
}

FindingRow::FindingRow(AppState& app, const Finding& finding, QWidget* parent) : QWidget(parent) {
  const TarnColors colors = app.colors();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 12, 10);
  row->setSpacing(12);
  // Starts with the look of a passing finding; the two branches below replace both icon and colour
  // for the other states.
  MaterialGlyph icon = kit_glyph::checkCircle();
  iconColor_ = colors.green();
  if (finding.state == FindingState::warn) {
    icon = glyph("error_outline", 0xE001);
    iconColor_ = colors.accent();
  } else if (finding.state == FindingState::bad) {
    icon = glyph("cancel_outlined", 0xE5C9, true);
    iconColor_ = colors.error();
  }
  row->addWidget(new TarnGlyph(icon, 18, iconColor_, 1), 0, Qt::AlignTop);
  auto* words = new QVBoxLayout;
  words->setSpacing(2);
  words->addWidget(text(finding.title, kitdraw::uiFont(13, kBold), colors.text(), nullptr, true));
  if (!finding.detail.isEmpty()) {
    // Stays false when there is no detail, even for a finding that passed.
    detailMono_ = finding.state == FindingState::ok;
    words->addWidget(
        text(finding.detail, detailMono_ ? mono(12) : kitdraw::uiFont(12), colors.subtext(), nullptr, true));
  }
  row->addLayout(words, 1);

  AppState* a = &app;
  // A card already made for the finding wins over its fix, so the row leads to that card instead
  // of offering to make a second one.
  if (AgentTask* card = app.readiness().cardFor(finding)) {
    // The pill keeps the id, not the pointer, and looks the card up at the click. If the card has
    // left the board by then, the click does nothing.
    const QString id = card->id;
    action_ = new Pill(
        colors,
        card->column == TaskColumn::review ? QStringLiteral("Review fix") : QStringLiteral("Open task"),
        [a, id] {
          if (AgentTask* task = a->tasks().byId(id)) showTask(*a, *task);
        });
  } else if (finding.fix != FixKind::none && finding.fixLabel) {
    // `finding` refers to the caller's object, which a new check may replace while the pill still
    // exists, so the action needs its own copy.
    const Finding copy = finding;
    action_ = new Pill(
        colors, *finding.fixLabel, [a, copy] { runAction(*a, fixing(QPointer<AppState>(a), copy), QStringLiteral("fixing a finding")); },
        finding.state == FindingState::bad);
  }
  if (action_) row->addWidget(action_, 0, Qt::AlignVCenter);
}

// ---- page

ReadinessPage::ReadinessPage(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The empty widget is a placeholder; the rebuild() at the end of the constructor puts the first
  // real column in its place.
  scroll_ = column(new QWidget);
  outer->addWidget(scroll_);
  // Starting a running timer again only restarts it, so several notifications in one turn of the
  // event loop give one rebuild. It also keeps the rebuild out of the notifying call.
  rebuildSoon_.setSingleShot(true);
  rebuildSoon_.setInterval(0);
  connect(&rebuildSoon_, &QTimer::timeout, this, [this] { rebuild(); });
  ReadinessCheck& check = app.readiness();
  connect(&check, &Notifier::changed, this, [this] { rebuildSoon_.start(); });
  // The board notifies at every turn of every card; only the findings' cards change the page.
  connect(&app.tasks(), &Notifier::changed, this, [this] {
    if (boardKey() != boardKey_) rebuildSoon_.start();
  });
  connect(&app.safetyNets(), &Notifier::changed, this, [this] { rebuildSoon_.start(); });
  connect(&app, &Notifier::changed, this, [this] {
    if (app_.colors() != colors_) rebuildSoon_.start();
  });
  // Opening the page starts a check only if there is no result, none is running and a file system
  // is there. An existing result is shown as it is until "Check again" is pressed.
  if (!check.readiness() && !check.busy() && app.fs) runAction(app, checking(QPointer<AppState>(&app)), QStringLiteral("checking the project"));
  rebuild();
}

// Sums up what the rows show of the board: the cards' ids in the order of the findings, with r for
// the review column and o for any other. Card 7 in review and card 9 elsewhere give "7:r 9:o ". A
// move between two columns that aren't review leaves the key the same, as the pill's label doesn't
// change either.
QString ReadinessPage::boardKey() const {
  const std::optional<Readiness>& result = app_.readiness().readiness();
  if (!result) return {};
  QString key;
  for (const Finding& f : result->findings)
    if (const AgentTask* card = app_.readiness().cardFor(f))
      key += card->id + u':' + (card->column == TaskColumn::review ? u'r' : u'o') + u' ';
  return key;
}

QString ReadinessPage::titleText() const { return title_->text(); }

QList<FindingRow*> ReadinessPage::findingRows() const {
  // Searches just the current column, so rows of a replaced one that still wait for deletion are
  // not returned.
  return content_ ? content_->findChildren<FindingRow*>() : QList<FindingRow*>();
}

void ReadinessPage::rebuild() {
  // A rebuild that is still pending would repeat the work, since everything it would show is read
  // now.
  rebuildSoon_.stop();
  colors_ = app_.colors();
  const TarnColors colors = colors_;
  ReadinessCheck& check = app_.readiness();
  const std::optional<Readiness>& result = check.readiness();
  AppState* a = &app_;
  // The lists are appended to below, and score_ is set only when there is a result. Without this
  // reset the texts would double and score_ could point into the deleted column.
  tags_.clear();
  nets_.clear();
  spinner_ = false;
  noNets_ = false;
  score_ = nullptr;

  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(24, 20, 24, 24);
  col->setSpacing(14);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(14);
  auto* words = new QVBoxLayout;
  words->setSpacing(4);
  title_ = new ElidedText(QStringLiteral("Project check \u00b7 ") + workspaceName(app_),
                          kitdraw::uiFont(20, 800), colors.text());
  words->addWidget(title_);
  words->addWidget(
      text(QStringLiteral("What a coding agent will trip on in this project. Each fix lands on the task "
                          "board, so nothing changes without a look."),
           kitdraw::uiFont(13), colors.subtext(), nullptr, true));
  heading->addLayout(words, 1);
  if (result) {
    score_ = new Score(colors, result->ready(), int(result->findings.size()));
    heading->addWidget(score_, 0, Qt::AlignVCenter);
  }
  // The running check is tested apart from the result: if an earlier result is still held, its
  // findings stay listed while the pill says that a check runs. The pill has no action then, so a
  // second check can't be started from here.
  if (check.busy())
    check_ = new Pill(colors, QStringLiteral("Checking\u2026"), nullptr);
  else
    check_ = new Pill(colors, QStringLiteral("Check again"),
                      [a] { runAction(*a, checking(QPointer<AppState>(a)), QStringLiteral("checking the project")); });
  heading->addWidget(check_, 0, Qt::AlignVCenter);
  col->addLayout(heading);

  if (!result) {
    spinner_ = true;
    col->addSpacing(24);
    col->addWidget(pageSpinner(colors.accent()), 0, Qt::AlignHCenter);
    col->addSpacing(24);
  } else {
    auto* rows = new QWidget;
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 2, 0, 2);
    list->setSpacing(0);
    for (qsizetype i = 0; i < result->findings.size(); ++i) {
      if (i > 0) list->addWidget(divider(colors));
      list->addWidget(new FindingRow(app_, result->findings[i]));
    }
    col->addWidget(new Glass(colors, rows, 1));

    const ProjectCommands& c = result->commands;
    // The order here is the order of the tags and of commandTags(). The entries point at the
    // optionals: `*command` asks whether the project has that command, `**command` is its text.
    const std::pair<const char*, const std::optional<QString>*> kinds[] = {
        {"Build", &c.build}, {"Test", &c.test}, {"Lint", &c.lint}, {"Format", &c.format}, {"Run", &c.run}};
    QList<QWidget*> tags;
    for (const auto& [label, command] : kinds)
      if (*command) {
        tags_ << QString::fromLatin1(label) + QStringLiteral("  ") + **command;
        tags << new CommandTag(colors, QString::fromLatin1(label), **command);
      }
    if (!tags.isEmpty()) {
      col->addWidget(text(QStringLiteral("Commands agents will be told about"), kitdraw::uiFont(14, 800),
                          colors.text()));
      col->addWidget(flowRow(8, 8, tags));
    }
  }

  auto* netsHead = new QHBoxLayout;
  netsHead->addWidget(text(QStringLiteral("Safety nets"), kitdraw::uiFont(14, 800), colors.text()), 1);
  netsHead->addWidget(new Pill(colors, QStringLiteral("Add one for the project"),
                               [a] { runAction(*a, addingNet(QPointer<AppState>(a)), QStringLiteral("adding a safety net")); }));
  col->addSpacing(4);
  col->addLayout(netsHead);
  col->addWidget(
      text(QStringLiteral("Tests that pin down what code does today. When a card changes what one covers, "
                          "Velmora runs it after each turn and shows on the card if behaviour moved. Add "
                          "one for a folder from its right-click menu in the Explorer."),
           kitdraw::uiFont(13), colors.subtext(), nullptr, true));
  const QList<SafetyNetEntry>& nets = app_.safetyNets().nets();
  if (nets.isEmpty()) {
    noNets_ = true;
    QFont italic = kitdraw::uiFont(13);
    italic.setItalic(true);
    col->addWidget(text(QStringLiteral("None yet."), italic, colors.textDim()));
  } else {
    auto* rows = new QWidget;
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 2, 0, 2);
    list->setSpacing(0);
    for (qsizetype i = 0; i < nets.size(); ++i) {
      // A copy, because the remove action uses the entry after this loop, when the list it came
      // from may have changed.
      const SafetyNetEntry net = nets[i];
      if (i > 0) list->addWidget(divider(colors));
      auto* row = new QWidget;
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(14, 10, 10, 10);
      line->setSpacing(12);
      line->addWidget(new TarnGlyph(glyph("shield_outlined", 0xE9E0, true), 18, colors.green(), 1), 0,
                      Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      // The empty scope stands for the whole project; a folder such as "src" is shown as "src/".
      const QString scope = net.scope.isEmpty() ? QStringLiteral("The whole project") : net.scope + u'/';
      const QString tests = QString::number(net.tests.size()) + QStringLiteral(" test ") +
                            (net.tests.size() == 1 ? QStringLiteral("file") : QStringLiteral("files")) +
                            QStringLiteral(" \u00b7 ") + net.command;
      // Two texts for each net, so net i has its scope at 2 * i and its tests line at 2 * i + 1 in
      // netTexts().
      nets_ << scope << tests;
      texts->addWidget(text(scope, kitdraw::uiFont(13, kBold), colors.text()));
      texts->addWidget(new ElidedText(tests, mono(12), colors.subtext()));
      line->addLayout(texts, 1);
      line->addWidget(
          new TarnIconButton({.icon = kit_glyph::trash(),
                              .tooltip = QStringLiteral("Remove this safety net"),
                              .onPressed = [a, net] { runAction(*a, a->safetyNets().remove(net), QStringLiteral("removing a safety net")); },
                              .color = colors.textDim(),
                              .colors = colors}),
          0, Qt::AlignVCenter);
      list->addWidget(row);
    }
    col->addWidget(new Glass(colors, rows, 1));
  }
  col->addStretch(1);

  // Recorded with the rows just built, so the next notification of the board is compared with what
  // is on the page.
  boardKey_ = boardKey();
  // Read before the swap, which changes the scroll bar's range and with it the position.
  const int kept = scroll_->verticalScrollBar()->value();
  // Taking the old column out first matters: setWidget() deletes the widget it replaces at once,
  // while deleteLater() below lets calls still running in the old widgets finish.
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(content);
  content_ = content;
  if (old) {
    old->hide();
    old->deleteLater();
  }
  QPointer<QScrollArea> area(scroll_);
  // The new column gets its height once the event loop lays it out. Set right away, the position
  // could be clamped to a range that is still too short; a column that is really shorter clamps it
  // to its end.
  QTimer::singleShot(0, scroll_, [area, kept] {
    if (area) area->verticalScrollBar()->setValue(kept);
  });
}
