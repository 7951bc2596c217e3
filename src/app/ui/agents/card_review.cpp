/*
 * Builds three widgets for one task card: the checkpoints with their roll-back pills, a strip with
 * a review and a racing rival, and a bar that sums up pending changes and decides on the card.
 * Each keeps the AppState and the task's id rather than the task. followModels() runs its build()
 * in the constructor and again after a model notifies, and renew() discards the old content first,
 * so the pill and link pointers a widget hands out last only until the next build. A pill's
 * callback looks the task up again when pressed and holds it through keep() while the action
 * awaits.
 */
#include "ui/agents/card_review.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>

#include "agents/agent_marks.h"
#include "agents/engine.h"
#include "agents/second_opinion.h"
#include "agents/tasks.h"
#include "ui/kit/prompts.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/review_page.h"
#include "ui/kit/spinner.h"
#include "workbench/app_state.h"

namespace {

// ECMAScript's white space and line terminators, which its `\s` and trim() take.
bool jsSpace(QChar c) {
  // QString::trimmed() is no substitute: it also takes U+0085 and leaves U+FEFF, which is the
  // other way round here.
  const char16_t u = c.unicode();
  return u == 0x09 || u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x20 || u == 0xA0 ||
         u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
         u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

// The second loop stops at `from`, so a blank string ends with both equal and gives an empty
// result. "  a " ends with from 2 and to 3, which is "a".
QString jsTrim(const QString& s) {
  qsizetype from = 0, to = s.size();
  while (from < to && jsSpace(s[from])) ++from;
  while (to > from && jsSpace(s[to - 1])) --to;
  return s.mid(from, to - from);
}

// name() writes "#rrggbb" and drops the alpha, so a translucent colour comes out opaque:
// 0x80FF0000 gives "#ff0000".
QString hex(QRgb c) { return QColor::fromRgba(c).name(); }

QLabel* dimLabel(const TarnColors& colors, const QString& text, double points, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  QFont font = label->font();
  font.setPointSizeF(points);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color:%1").arg(hex(colors.textDim())));
  return label;
}

// An agent's mark, or a small painted spinner arc in a colour.
class Mark : public QWidget {
 public:
  Mark(QString agentId, bool dark, int size, QWidget* parent)
      : QWidget(parent), id_(std::move(agentId)), dark_(dark) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // `dark_` is fixed at construction, so a changed theme shows only once a rebuild makes a new
    // mark.
    paintAgentMark(p, rect(), id_, agentColor(id_, dark_), dark_);
  }

 private:
  QString id_;
  bool dark_;
};

class DotMark : public QWidget {
 public:
  DotMark(QColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(7, 7); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An outline would be centred on the edge of the 7 pixel square and partly cut off.
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(rect());
  }

 private:
  QColor color_;
};

// The bar's icon: an outlined circle with a mark of exclamation, or an eye.
class BarIcon : public QWidget {
 public:
  BarIcon(bool failing, QColor color, QWidget* parent) : QWidget(parent), failing_(failing), color_(color) {
    setFixedSize(16, 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, 1.5);
    // The round cap also makes the drawPoint() below a round dot as wide as the pen.
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    if (failing_) {
      // With half the pen on each side the ring spans 1.25 to 14.75, inside the 16 pixel square.
      p.drawEllipse(QRectF(2, 2, 12, 12));
      p.drawLine(QPointF(8, 5), QPointF(8, 9));
      p.drawPoint(QPointF(8, 11.3));
    } else {
      QPainterPath eye;
      eye.moveTo(1.5, 8);
      // A quadratic curve goes only halfway to its control point, so the lids peak at y 4.75 and
      // 11.25, clear of the pupil's 5.8 to 10.2.
      eye.quadTo(8, 1.5, 14.5, 8);
      eye.quadTo(8, 14.5, 1.5, 8);
      p.drawPath(eye);
      p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
    }
  }

 private:
  bool failing_;
  QColor color_;
};

class Separator : public QWidget {
 public:
  Separator(QRgb color, QWidget* parent) : QWidget(parent), color_(color) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor::fromRgba(color_)); }

 private:
  QRgb color_;
};

// The summary that opens the review tab.
class Link : public TextRuns {
 public:
  Link(QList<Run> runs, std::function<void()> open, QWidget* parent)
      : TextRuns(std::move(runs), 9.4, parent), open_(std::move(open)) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Open the changes in a review tab"));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts on release and only inside the link, so dragging off it before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && open_) open_();
  }

 private:
  std::function<void()> open_;
};

// Lays the view out as a column, builds it, and builds it again once per loop turn whenever the
// board, the engine or the second opinion notifies.
void followModels(QWidget* view, AppState& state, std::function<void()> build) {
  // renew() adds to view->layout(), so this layout has to exist before the first build().
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Shared by the copies of `later` in the three connections, so they count as one request: when
  // the board and the engine notify in the same turn, the second call returns here and one build
  // follows.
  auto scheduled = std::make_shared<bool>(false);
  auto later = [view, scheduled, build] {
    if (*scheduled) return;
    *scheduled = true;
    // Waiting for the event loop lets the code that notified finish before its widgets are
    // replaced. With `view` as the context, the timer and the connections below die with the view.
    QTimer::singleShot(0, view, [scheduled, build] {
      *scheduled = false;
      // The flag is already down, so a notification raised during the build schedules another one
      // instead of being lost.
      build();
    });
  };
  QObject::connect(&state.tasks(), &Notifier::changed, view, later);
  QObject::connect(&state.agents(), &Notifier::changed, view, later);
  QObject::connect(&state.second(), &Notifier::changed, view, later);
  // The first build is direct, so the view is filled when its constructor returns.
  build();
}

// A fresh content widget in the view's column, the last one gone, and its own column: no
// margins, `spacing` apart (the style's when none).
QVBoxLayout* renew(QWidget* view, QWidget*& content, std::optional<int> spacing) {
  // The old content can still have events or a pill's callback in progress, so it is deleted from
  // the event loop. Hiding it takes it out of the layout at once; otherwise old and new would both
  // take up room until then.
  if (content) {
    content->hide();
    content->deleteLater();
  }
  // Lifts the setFixedHeight(0) that a build with nothing to show leaves behind; without this the
  // view would stay collapsed when there is something to show again.
  view->setMinimumHeight(0);
  view->setMaximumHeight(QWIDGETSIZE_MAX);
  // `content` refers to the view's own member, so the next renew() finds this widget and removes
  // it.
  content = new QWidget(view);
  view->layout()->addWidget(content);
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(0, 0, 0, 0);
  if (spacing) outer->setSpacing(*spacing);
  return outer;
}

// Falls back to the id when the engine doesn't know the agent, so titles and pill labels still
// name someone.
QString agentName(AppState& state, const QString& id) {
  const std::shared_ptr<AgentInfo> agent = state.agents().agent(id);
  return agent ? agent->name : id;
}

}  // namespace

// Finds the length of a marker in `at`, then the end of the white space after it in `after`, and
// cuts there only when both were found. For "2. Fix it", `at` is 2 and `after` is 3, which leaves
// "Fix it". One marker goes at most: "- - a" gives "- a".
QStringList reviewFindings(const QString& text) {
  QStringList out;
  for (const QString& raw : text.split(u'\n')) {
    // Trimming also takes the carriage return of a "\r\n" ending. A lone "-" has nothing after it
    // and is kept as a finding.
    const QString line = jsTrim(raw);
    if (line.isEmpty()) continue;
    // ^([-*•]|\d+[.)])\s+ : a marker counts only with white space after it.
    qsizetype at = 0;
    if (line[0] == u'-' || line[0] == u'*' || line[0] == QChar(0x2022)) {
      at = 1;
    } else {
      while (at < line.size() && line[at] >= u'0' && line[at] <= u'9') ++at;
      // Digits need a full stop or a bracket right behind them, and 0 stands for no marker: "2024
      // plan" stops at the space with `at` 4 and is reset to 0.
      if (at == 0 || at >= line.size() || (line[at] != u'.' && line[at] != u')')) at = 0;
      else ++at;
    }
    qsizetype after = at;
    while (at > 0 && after < line.size() && jsSpace(line[after])) ++after;
    // "3.5 times" has a marker shape, "3.", but no white space after it, so `after` equals `at`
    // and the line stays whole.
    out.append(at > 0 && after > at ? line.mid(after) : line);
  }
  return out;
}

QString raceStatus(const AgentTask& rival) {
  switch (rival.column) {
    case TaskColumn::todo: return QStringLiteral("Not started");
    case TaskColumn::working:
      // The session's own status wins when it has one; the column alone says no more than
      // "Working".
      return rival.session && !rival.session->status.isEmpty() ? rival.session->status : QStringLiteral("Working");
    case TaskColumn::review:
    case TaskColumn::done: {
      QString out = rival.filesChanged == 1 ? QStringLiteral("1 file")
                                            : QString::number(rival.filesChanged) + QStringLiteral(" files");
      out += QStringLiteral(" changed");
      // Without badges no check has reported, so the line says nothing about checks. One failing
      // badge is enough for the other wording: three files with one failure read "3 files changed,
      // checks failing".
      if (rival.badges.size() > 0) {
        bool failing = false;
        for (const auto& [key, badge] : rival.badges) failing = failing || badge.state == BadgeState::fail;
        out += failing ? QStringLiteral(", checks failing") : QStringLiteral(", checks pass");
      }
      return out;
    }
  }
  // Each case returns, so only a column value outside these four gets here, and it gives an empty
  // line.
  return {};
}

// ---- The timeline.

Timeline::Timeline(AppState& state, QString taskId, QWidget* parent)
    : QWidget(parent), state_(state), taskId_(std::move(taskId)) {
  followModels(this, state, [this] { build(); });
}

void Timeline::build() {
  AppState& state = state_;
  const QString& taskId = taskId_;
  QVBoxLayout* outer = renew(this, content_, std::nullopt);
  QWidget* self = content_;
  // Cleared together with the content: the old pills are about to be deleted, and pills() must not
  // hand them out.
  rows_.clear();
  pills_.clear();
  failures_.clear();
  const TarnColors colors = state.colors();
  AgentTask* task = state.tasks().byId(taskId);
  // The callbacks and their coroutines can run after either object is gone, so they hold these
  // guarded pointers. `timeline` points at the view and not at its content, so it survives
  // rebuilds.
  QPointer<AppState> app(&state);
  QPointer<Timeline> timeline(this);
  // What the last roll back replaced stays reachable for as long as the card exists.
  if (task && task->undo) {
    auto* row = new QWidget(self);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(2, 0, 0, 2);
    line->setSpacing(8);
    // A roll back that touched no path on disk is described by its drafts; otherwise the paths are
    // counted, as in "putting back 1 file".
    const QString files = task->undo->paths.isEmpty()
                              ? QStringLiteral("the drafts")
                              : QString::number(task->undo->paths.size()) +
                                    (task->undo->paths.size() == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
    auto* label = new TextRuns({{QStringLiteral("Rolled back to \u201C") + task->undo->label +
                                     QStringLiteral("\u201D, putting back ") + files,
                                 colors.textDim()}},
                               9, row);
    // Qt shows a tooltip that looks like markup as rich text; escaping keeps a path from being
    // read as tags.
    label->setToolTip(task->undo->paths.join(u'\n').toHtmlEscaped());
    line->addWidget(label, 1);
    // The callback takes the id and not the pointer, since the task may have gone by the time the
    // pill is pressed.
    const QString id = task->id;
    auto* undo = new Pill(
        colors, QStringLiteral("Undo roll back"),
        [app, id] {
          if (!app) return;
          AgentTask* t = app->tasks().byId(id);
          if (!t) return;
          // The coroutine gets what it needs as parameters, which are copied into its frame.
          // Captures would live in the lambda object, which is gone once the press handler
          // returns, while the coroutine may still be waiting.
          auto back = [](std::shared_ptr<AgentTask> task, QPointer<AppState> app) -> QCoro::Task<void> {
            if (app && task) co_await app->tasks().undoRollBack(*task);
          };
          runAction(*app, back(app->tasks().keep(*t), app), QStringLiteral("undoing a roll back"));
        },
        false, true, row);
    pills_.append(undo);
    line->addWidget(undo);
    outer->addWidget(row);
  }
  // A missing task ends here too, so below this the task is there and has at least one checkpoint.
  if (!task || task->checkpoints.isEmpty()) {
    outer->addWidget(dimLabel(colors, QStringLiteral("A checkpoint is taken before each turn."), 9, self));
    return;
  }
  auto* scroll = new QScrollArea(self);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* list = new QWidget(scroll);
  list->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(2);
  const int last = int(task->checkpoints.size()) - 1;
  for (int i = 0; i <= last; ++i) {
    const Checkpoint& point = task->checkpoints[i];
    auto* row = new QWidget(list);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(2, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new DotMark(QColor::fromRgba(i == last ? colors.accent() : colors.textDim()), row));
    const QString time = point.at.toLocalTime().toString(QStringLiteral("HH:mm"));
    QLabel* at = dimLabel(colors, time, 8.25, row);
    QFont mono(QStringLiteral("JetBrainsMono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(8.25);
    // Replaces the font that dimLabel() set; the dim colour comes from the style sheet and stays.
    at->setFont(mono);
    line->addWidget(at);
    const QString text = point.summary.isEmpty() ? point.label : point.label + QStringLiteral(" \u00B7 ") + point.summary;
    auto* label = new TextRuns({{text, colors.text()}}, 9, row);
    label->setToolTip(text.toHtmlEscaped());
    line->addWidget(label, 1);
    const QString id = task->id;
    // A checkpoint with nothing to put back offers no roll back, and a failed one says why.
    if (!TaskBoard::canRollBack(*task, i)) {
      // The row is added before the reason so that the reason lands right under it.
      column->addWidget(row);
      if (point.failed) {
        const QString why = QStringLiteral("Git couldn't take this checkpoint: ") + *point.failed;
        // Indented under the row's text, past its dot and time.
        auto* under = new QWidget(list);
        auto* indent = new QHBoxLayout(under);
        indent->setContentsMargins(18, 0, 0, 2);
        auto* failed = new TextRuns({{why, colors.error()}}, 8.25, under);
        failed->setToolTip(why.toHtmlEscaped());
        indent->addWidget(failed, 1);
        column->addWidget(under);
        failures_.append(why);
      }
      // This path skips the pill but still records the row, so rows() has one entry for each
      // checkpoint, while pills() has them only for those that can be rolled back, after the undo
      // pill if there is one.
      rows_.append(time + u'|' + text);
      continue;
    }
    auto* pill = new Pill(
        colors, QStringLiteral("Roll back"),
        [app, timeline, id, i] {
          if (!app) return;
          AgentTask* t = app->tasks().byId(id);
          if (!t) return;
          // The shared pointer keeps the task alive through the waits below, even if the board
          // drops it meanwhile.
          std::shared_ptr<AgentTask> kept = app->tasks().keep(*t);
          auto roll = [](std::shared_ptr<AgentTask> task, QPointer<AppState> app, QPointer<Timeline> timeline,
                         int at) -> QCoro::Task<void> {
            // The person's own newer text is put back only once they say so, by name.
            QCoro::Task<QStringList> looking = app->tasks().notTheAgents(*task, at);
            const QStringList others = co_await std::move(looking);
            // Either may have been destroyed during the wait, and the question below needs the
            // timeline as its parent.
            if (!app || !timeline) co_return;
            if (!others.isEmpty()) {
              // The name comes from the session's agent if there is one, else from the engine's
              // agent with the task's id; if neither is found, this general wording stays.
              QString agent = QStringLiteral("the agent");
              if (task->session && task->session->agent)
                agent = task->session->agent->name;
              else
                for (const auto& info : app->agents().agents())
                  if (info->id == task->agent) agent = info->name;
              // Names at most six files to keep the question short: with eight, it lists six and
              // ends in " and 2 more".
              const QString names = others.size() > 6 ? others.mid(0, 6).join(QStringLiteral(", ")) +
                                                            QStringLiteral(" and ") + QString::number(others.size() - 6) +
                                                            QStringLiteral(" more")
                                                      : others.join(QStringLiteral(", "));
              // value() gives an empty checkpoint if `at` is out of range by now, where indexing
              // would not be allowed.
              QCoro::Task<bool> asking = confirm(
                  timeline, QStringLiteral("Roll back to \u201C") + task->checkpoints.value(at).label + QStringLiteral("\u201D?"),
                  QStringLiteral("This also puts back ") + names + QStringLiteral(", whose newer text isn't ") + agent +
                      QStringLiteral("'s. Undo roll back on the card brings it back."),
                  QStringLiteral("Roll back"));
              const bool yes = co_await std::move(asking);
              // Only the app is checked again, because the timeline isn't used after the question.
              if (!yes || !app) co_return;
            }
            co_await app->tasks().rollBack(*task, at);
          };
          runAction(*app, roll(kept, app, timeline, i), QStringLiteral("rolling a card back"));
        },
        false, true, row);
    pills_.append(pill);
    line->addWidget(pill);
    column->addWidget(row);
    rows_.append(time + u'|' + text);
  }
  // Handed over with its layout in place and filled, so the size hint read below covers all the
  // rows.
  scroll->setWidget(list);
  // The area grows with its rows up to the limit and scrolls beyond it: a list 90 high gets a
  // minimum of 90, one 600 high is held at exactly 220.
  scroll->setMaximumHeight(kMaxHeight);
  scroll->setMinimumHeight(std::min(kMaxHeight, list->sizeHint().height()));
  outer->addWidget(scroll);
}

// ---- The strip.

QWidget* SecondOpinionStrip::block(const TarnColors& colors, QWidget* header, QWidget* body, QList<Pill*> pills) {
  QWidget* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(6);
  // The callers make header, body and pills without a parent; adding them to this layout makes
  // them children of `content`.
  column->addWidget(header);
  column->addWidget(body);
  if (!pills.isEmpty()) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (Pill* pill : pills) {
      row->addWidget(pill);
      // Collected across the blocks, so pills() lists the review's pills before the race's.
      pills_.append(pill);
    }
    column->addLayout(row);
  }
  // The translucent box of the agent pages, with the strip's corner radius.
  auto* glass = new Glass(colors, content, 0, this);
  // Made as a child of the strip, but build() adds it to the content's layout, which reparents it,
  // so the next renew() removes it with the rest.
  return glass;
}

SecondOpinionStrip::SecondOpinionStrip(AppState& state, QString taskId, QWidget* parent)
    : QWidget(parent), state_(state), taskId_(std::move(taskId)) {
  followModels(this, state, [this] { build(); });
}

void SecondOpinionStrip::build() {
  AppState& state = state_;
  const QString& taskId = taskId_;
  QVBoxLayout* outer = renew(this, content_, 8);
  QWidget* self = content_;
  texts_.clear();
  pills_.clear();
  AgentTask* task = state.tasks().byId(taskId);
  if (!task) {
    // Takes no room in the card; `texts_` was cleared above, so empty() is true as well.
    setFixedHeight(0);
    return;
  }
  const TarnColors colors = state.colors();
  const bool dark = colors.dark();
  SecondOpinion& second = state.second();
  QPointer<AppState> app(&state);
  QList<QWidget*> blocks;

  const QList<AgentTask*> reviews = second.reviewsOf(*task);
  if (!reviews.isEmpty()) {
    // A card can have several reviews; only the last in the list is shown.
    AgentTask* review = reviews.last();
    const bool busy = review->session && review->session->busy;
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new Mark(review->agent, dark, 13, header));
    const QString title = agentName(state, review->agent) + QStringLiteral("'s review");
    QLabel* name = plainLabel(title, header);
    QFont bold = name->font();
    bold.setPointSizeF(9.4);
    bold.setWeight(QFont::ExtraBold);
    name->setFont(bold);
    name->setStyleSheet(QStringLiteral("color:%1").arg(hex(colors.text())));
    row->addWidget(name);
    texts_.append(title);
    row->addStretch(1);
    // The verdict is a badge on the reviewed card, not on the review. It is held back while the
    // reviewer is busy, since it can't be about the reading still going on.
    const TaskBadge* badge = task->badges.find(SecondOpinion::kBadge);
    if (!busy && badge) {
      const bool changes = badge->state == BadgeState::fail;
      const QString verdict = changes ? QStringLiteral("Needs changes") : QStringLiteral("Looks good");
      QLabel* v = plainLabel(verdict, header);
      v->setStyleSheet(QStringLiteral("color:%1").arg(hex(changes ? colors.error() : colors.success())));
      row->addWidget(v);
      texts_.append(verdict);
    }
    auto* body = new QWidget;
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    // Declared out here because the pills below depend on it; it stays empty while the review is
    // running.
    QStringList findings;
    if (busy) {
      lines->addWidget(dimLabel(colors, QStringLiteral("Reading the changes\u2026"), 9.4, body));
      texts_.append(QStringLiteral("Reading the changes\u2026"));
    } else {
      findings = reviewFindings(SecondOpinion::findings(*review));
      // Seven findings show four items and "and 3 more"; exactly four show no extra line.
      for (int i = 0; i < std::min<qsizetype>(4, findings.size()); ++i) {
        // Three lines at most: the label is cut by height, the whole text in its tooltip.
        QLabel* item = plainLabel(QStringLiteral("\u2022 ") + findings[i], body);
        item->setWordWrap(true);
        item->setStyleSheet(QStringLiteral("color:%1").arg(hex(colors.text())));
        // With a line spacing of 16 the label is at most 50 high.
        item->setMaximumHeight(3 * item->fontMetrics().lineSpacing() + 2);
        item->setToolTip(findings[i].toHtmlEscaped());
        lines->addWidget(item);
        // Recorded without the bullet that the label shows.
        texts_.append(findings[i]);
      }
      if (findings.size() > 4) {
        const QString more = QStringLiteral("and ") + QString::number(findings.size() - 4) + QStringLiteral(" more");
        lines->addWidget(dimLabel(colors, more, 9, body));
        texts_.append(more);
      }
      if (findings.isEmpty()) {
        lines->addWidget(dimLabel(colors, QStringLiteral("Nothing to add."), 9.4, body));
        texts_.append(QStringLiteral("Nothing to add."));
      }
    }
    QList<Pill*> pills;
    // A running review has nothing to open or send yet, so its block has no pills.
    if (!busy) {
      const QString reviewId = review->id;
      pills.append(new Pill(colors, QStringLiteral("Open review"), [app, reviewId] {
        if (!app) return;
        if (AgentTask* t = app->tasks().byId(reviewId)) app->tasks().select(*t);
      }, false, true));
      if (!findings.isEmpty()) {
        // Passed as the flag that the review bar sets for its Keep and Accept pills, so sending
        // back stands out only when the review asks for changes.
        const bool changes = badge && badge->state == BadgeState::fail;
        pills.append(new Pill(
            colors, QStringLiteral("Send to ") + agentName(state, task->agent),
            [app, reviewId] {
              if (!app) return;
              AgentTask* t = app->tasks().byId(reviewId);
              if (!t) return;
              std::shared_ptr<AgentTask> kept = app->tasks().keep(*t);
              auto send = [](std::shared_ptr<AgentTask> review, QPointer<AppState> app) -> QCoro::Task<void> {
                // A QCoro task starts running as soon as it is called, so the check of `app` in
                // the callback still holds here.
                co_await app->second().sendBack(*review);
              };
              runAction(*app, send(kept, app), QStringLiteral("sending a review back"));
            },
            changes, false));
      }
    }
    blocks.append(block(colors, header, body, pills));
  }

  AgentTask* rival = second.rivalOf(*task);
  // A rival that was rejected or is done no longer races, so its block goes away.
  if (rival && !rival->rejectedAt && rival->column != TaskColumn::done) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new Mark(rival->agent, dark, 13, header));
    const QString title = QStringLiteral("Racing ") + agentName(state, rival->agent);
    QLabel* name = plainLabel(title, header);
    QFont bold = name->font();
    bold.setPointSizeF(9.4);
    bold.setWeight(QFont::ExtraBold);
    name->setFont(bold);
    name->setStyleSheet(QStringLiteral("color:%1").arg(hex(colors.text())));
    row->addWidget(name);
    texts_.append(title);
    if (rival->session && rival->session->busy)
      row->addWidget(new TarnSpinner(
          {.color = agentColor(rival->agent, dark).rgba(), .side = 10, .diameter = 8, .startDegrees = 180},
          header));
    row->addStretch(1);
    const QString status = raceStatus(*rival) + QStringLiteral(" \u00B7 in its own worktree");
    // No parent yet: block() puts the label into its own column.
    QLabel* body = dimLabel(colors, status, 9.4, nullptr);
    texts_.append(status);
    const QString rivalId = rival->id;
    QList<Pill*> pills{new Pill(colors, QStringLiteral("Compare"), [app, rivalId] {
      if (!app) return;
      if (AgentTask* t = app->tasks().byId(rivalId)) app->tasks().select(*t);
    }, false, true)};
    blocks.append(block(colors, header, body, pills));
  }

  // With neither a review nor a race the strip collapses, and the separator is never added.
  if (blocks.isEmpty()) {
    setFixedHeight(0);
    return;
  }
  outer->addWidget(new Separator(colors.line(), self));
  for (QWidget* b : blocks) outer->addWidget(b);
}

// ---- The review bar.

CardReview::CardReview(AppState& state, QString taskId, QWidget* parent)
    : QWidget(parent), state_(state), taskId_(std::move(taskId)) {
  followModels(this, state, [this] { build(); });
}

void CardReview::build() {
  AppState& state = state_;
  const QString& taskId = taskId_;
  QVBoxLayout* outer = renew(this, content_, 6);
  QWidget* self = content_;
  summary_.clear();
  failing_ = false;
  pills_.clear();
  // The old link goes with the old content, so summaryLink() is null for a missing task rather
  // than dangling.
  link_ = nullptr;
  AgentTask* task = state.tasks().byId(taskId);
  if (!task) {
    setFixedHeight(0);
    return;
  }
  const TarnColors colors = state.colors();
  outer->addWidget(new Separator(colors.line(), self));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  outer->addLayout(row);
  // One failing badge turns the icon and its colour, whatever the others say.
  for (const auto& [key, badge] : task->badges) failing_ = failing_ || badge.state == BadgeState::fail;
  row->addWidget(new BarIcon(failing_, QColor::fromRgba(failing_ ? colors.error() : colors.accent()), self));

  int pending = 0, added = 0, removed = 0;
  for (const ProposedFilePtr& file : state.tasks().drafts(*task)) {
    // Files already accepted or rejected are not left to review. Pending files of +2 −1 and +1 −0
    // give "2 files  +3 −1".
    if (file->state != ChangeState::pending) continue;
    ++pending;
    const auto [a, r] = counts(*file);
    added += a;
    removed += r;
  }
  QString lead;
  // A worktree card gets this wording whatever the number of pending files; its line counts still
  // follow when there are some.
  if (task->place == TaskPlace::worktree) lead = QStringLiteral("Worktree changes  ");
  else if (pending == 1) lead = QStringLiteral("1 file  ");
  else if (pending > 1) lead = QString::number(pending) + QStringLiteral(" files  ");
  else lead = QStringLiteral("Nothing to review  ");
  summary_ = lead;
  QList<TextRuns::Run> runs{{lead, colors.text()}};
  if (pending > 0) {
    const QString plus = QStringLiteral("+") + QString::number(added) + u' ';
    // U+2212 is the true minus sign, not a hyphen; code that compares summary() has to use the
    // same character.
    const QString minus = QString(QChar(0x2212)) + QString::number(removed);
    // `summary_` is the plain text of the coloured runs, so the two have to change together.
    summary_ += plus + minus;
    runs.append({plus, colors.success(), QFont::Normal, true});
    runs.append({minus, colors.error(), QFont::Normal, true});
  }
  QPointer<AppState> app(&state);
  const QString id = task->id;
  auto* link = new Link(runs, [app, id] {
    // Opens the review for the whole card: no path is given, only the task's id.
    if (app) app->openReview(std::nullopt, id);
  }, self);
  link_ = link;
  row->addWidget(link, 1);

  // Turns an operation on a task into a pill's callback. On a press it checks the app, finds the
  // card by id, does nothing if either is gone, and otherwise starts the operation with the task
  // held by a shared pointer.
  const auto act = [app, id](std::function<QCoro::Task<void>(AppState&, std::shared_ptr<AgentTask>)> op,
                             QString what) {
    return [app, id, op, what] {
      if (!app) return;
      AgentTask* t = app->tasks().byId(id);
      if (!t) return;
      runAction(*app, op(*app, app->tasks().keep(*t)), what);
    };
  };
  auto* reject = new Pill(colors, QStringLiteral("Reject"),
                          act([](AppState& a, std::shared_ptr<AgentTask> t) -> QCoro::Task<void> {
                            // `a` is a plain reference, so it may be used only before the first
                            // suspension, as here; the operations capture nothing, because a
                            // rebuild can delete the pill and its callback while they wait.
                            co_await a.tasks().reject(*t);
                          }, QStringLiteral("rejecting a card")),
                          false, true, self);
  pills_.append(reject);
  row->addWidget(reject);
  // Without a git backend there is nothing to commit with, so the pill is left out.
  if (state.gitBackend) {
    auto* commit = new Pill(colors, QStringLiteral("Accept and commit"),
                            act([](AppState& a, std::shared_ptr<AgentTask> t) -> QCoro::Task<void> {
                              co_await a.tasks().accept(*t, true);
                            }, QStringLiteral("accepting and committing a card")),
                            false, false, self);
    pills_.append(commit);
    row->addWidget(commit);
  }
  AgentTask* rival = state.second().rivalOf(*task);
  Pill* primary = nullptr;
  // In a race the choice is between two sides, so keeping this card's side goes through the second
  // opinion and takes the place of the plain accept.
  if (rival && rival->column != TaskColumn::done)
    primary = new Pill(colors, QStringLiteral("Keep ") + agentName(state, task->agent) + QStringLiteral("'s"),
                       act([](AppState& a, std::shared_ptr<AgentTask> t) -> QCoro::Task<void> {
                         co_await a.second().keep(*t);
                       }, QStringLiteral("keeping one side of a race")),
                       true, false, self);
  else
    primary = new Pill(colors, QStringLiteral("Accept"),
                       act([](AppState& a, std::shared_ptr<AgentTask> t) -> QCoro::Task<void> {
                         co_await a.tasks().accept(*t, false);
                       }, QStringLiteral("accepting a card")),
                       true, false, self);
  // Added last, so the main pill ends the list whether or not the commit pill is there.
  pills_.append(primary);
  row->addWidget(primary);
}
