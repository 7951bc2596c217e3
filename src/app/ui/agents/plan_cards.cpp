/*
 * Draws migration plans as cards in the agents panel and as a small progress item in a bar. A
 * PlanCard is built from one plan: title, counts, progress, status line, run pills, then a StepRow
 * for each step. Card and rows read Plans once, in their constructors, and connect to no change
 * signal here, so a newer state needs a new card. Their buttons keep a path, index or task id and
 * look the object up again when clicked, because plans and tasks may have changed by then.
 * PlanStatusItem does follow changes: it gathers notifications into one queued refresh and
 * repaints only when something visible differs. ElidedLabel, RunText and ThinProgress are the
 * painted parts beneath these.
 */
#include "ui/agents/plan_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "asynckit/async.h"
#include "ui/agents/agent_parts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"

namespace {

constexpr int kPad = 14;
// Where the step dividers start: the padding, the state icon and the gap after it.
constexpr int kStepIndent = 41;

MaterialGlyph glyph(const char* name, char32_t cp, bool outlined = false) {
  return MaterialGlyph{QString::fromLatin1(name), cp, outlined};
}
MaterialGlyph routeGlyph() { return glyph("route", 0xEACD); }
MaterialGlyph pauseGlyph() { return glyph("pause_circle", 0xE1A2); }

// Sets alpha to 255 and keeps the colour, so a translucent scheme colour can be given a new alpha
// from a known start.
QRgb opaque(QRgb c) { return qRgb(qRed(c), qGreen(c), qBlue(c)); }

// A thin line, `indent` pixels in from the left.
class Rule : public QWidget {
 public:
  Rule(QRgb color, int indent, QWidget* parent = nullptr) : QWidget(parent), color_(color), indent_(indent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(indent_, 0, width() - indent_, 1), QColor::fromRgba(color_));
  }

 private:
  QRgb color_;
  int indent_;
};

// QLabel draws plain text in the palette's WindowText, so the colour is set there and no style
// sheet is needed.
QLabel* textLabel(const QString& text, const QFont& font, QRgb color, QWidget* parent = nullptr) {
  QLabel* label = plainLabel(text, parent);
  label->setFont(font);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(pal);
  return label;
}

// For buttons that should lead to the task: it becomes the selection and the agents view comes
// forward. Compare runPicked, which only selects.
void reveal(AppState& app, AgentTask& task) {
  app.tasks().select(task);
  app.revealView(QStringLiteral("view:agents"));
}

// A step task that was started from the card becomes the board's selection; the panel stays.
void runPicked(AppState& app, AgentTask* task) {
  // Null means that no task was started, and the selection then stays as it was.
  if (task) app.tasks().select(*task);
}

// Runs a card's action; a failure becomes a notice rather than leaving the slot.
template <typename F>
void guarded(AppState& app, F&& action) {
  // The action runs before guarded returns, which is why the callers' inner lambdas may capture by
  // reference. Only exceptions derived from std::exception become a notice.
  try {
    action();
  } catch (const std::exception& e) {
    app.toast(failureText(AppState::msg(e)));
  }
}

}  // namespace

// ---- ElidedLabel

ElidedLabel::ElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
  // Plan titles are free text; as plain text, anything in them that looks like markup shows
  // literally.
  setTextFormat(Qt::PlainText);
  setText(full_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// A minimum width of 0 lets a layout squeeze the label below its text. QLabel's own minimum would
// hold the full width and nothing would ever be elided.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

// Measured from the full text, not the text shown. Otherwise a label once shortened would ask only
// for its shortened width and not grow back when room returns.
QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()}; }

// Elides from full_ each time, so widening the label brings characters back. The size hints'
// widths do not depend on the shortened text, so setText here does not change the width asked for.
void ElidedLabel::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
}

// ---- RunText

struct RunText::Laid {
  // The width this layout was made for. layOut raises its argument to at least 1, so -1 matches no
  // request.
  int width = -1;
  std::unique_ptr<QTextLayout> layout;
  // Lines kept, counting the shortened last one when the text is cut.
  int lines = 0;
  // True when text remains after the last line kept; linesAt and paintEvent then add the ellipsis
  // themselves, as it is not part of text_.
  bool cut = false;
  double height = 0;
};

// Joins the runs into one string, so that wrapping flows across changes of font. The replacement
// below swaps one character for one, which keeps run lengths and offsets into text_ in step. A
// maxLines of 0 or less means no limit.
RunText::RunText(QList<Run> runs, int maxLines, QWidget* parent)
    : QWidget(parent), runs_(std::move(runs)), maxLines_(maxLines) {
  for (Run& run : runs_) {
    // A line break lays out as one; a bare "\n" would show as a box.
    run.text.replace(u'\n', QChar::LineSeparator);
    text_ += run.text;
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag layouts would ignore heightForWidth and give wrapped text the height of its
  // size hint.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

RunText::~RunText() = default;

// Lays the text out for a width and keeps only the latest result, so measuring and painting at one
// width share the work. The reference returned lasts until a call with another width replaces it.
const RunText::Laid& RunText::layOut(int width) const {
  width = std::max(width, 1);
  if (laid_ && laid_->width == width) return *laid_;
  auto laid = std::make_unique<Laid>();
  laid->width = width;
  laid->layout = std::make_unique<QTextLayout>(text_, runs_.isEmpty() ? font() : runs_.first().font);
  QList<QTextLayout::FormatRange> formats;
  int at = 0;
  // Each run becomes a format range starting where the one before ended: runs of 11 and 7
  // characters give the ranges 0 to 11 and 11 to 18.
  for (const Run& run : runs_) {
    QTextCharFormat format;
    format.setFont(run.font);
    format.setForeground(QColor::fromRgba(run.color));
    formats.append({at, int(run.text.size()), format});
    at += int(run.text.size());
  }
  laid->layout->setFormats(formats);
  QTextOption option;
  // Breaks between words where it can, and inside a word only when it does not fit the line, as a
  // long path or command may not.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  laid->layout->setTextOption(option);
  laid->layout->setCacheEnabled(true);
  laid->layout->beginLayout();
  double y = 0;
  for (;;) {
    QTextLine line = laid->layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    ++laid->lines;
    // Only the last permitted line can be cut, and only if characters remain after it. Text that
    // exactly fills the permitted lines gets no ellipsis.
    if (maxLines_ > 0 && laid->lines == maxLines_ && line.textStart() + line.textLength() < text_.size()) {
      // Room for the ellipsis at the end of the last line shown.
      const QFont tail = runs_.isEmpty() ? font() : runs_.last().font;
      // Setting a smaller width breaks the same line again, with fewer characters. At a width of
      // 300 and an ellipsis 9 wide, the line is refilled to 291. The floor of 1 keeps the width
      // positive in a very narrow widget.
      line.setLineWidth(std::max(1.0, width - QFontMetricsF(tail).horizontalAdvance(QStringLiteral("…"))));
      line.setPosition(QPointF(0, y));
      y += line.height();
      laid->cut = true;
      break;
    }
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  laid->layout->endLayout();
  laid->height = y;
  laid_ = std::move(laid);
  return *laid_;
}

// The lines as a reader sees them at that width: line separators become spaces, the ends are
// trimmed and a cut last line gets its ellipsis. It uses the same layout as painting, so both
// break at the same places.
QStringList RunText::linesAt(int width) const {
  const Laid& laid = layOut(width);
  QStringList out;
  for (int i = 0; i < laid.lines; ++i) {
    const QTextLine line = laid.layout->lineAt(i);
    QString text = text_.mid(line.textStart(), line.textLength());
    text.replace(QChar::LineSeparator, u' ');
    text = text.trimmed();
    if (laid.cut && i == laid.lines - 1) text += QStringLiteral("…");
    out.append(text);
  }
  return out;
}

// Rounded up, as a height of 48.3 cut to 48 would clip the last line.
int RunText::heightForWidth(int width) const { return int(std::ceil(layOut(width).height)); }

QSize RunText::sizeHint() const {
  // Before the first layout the widget may have no width; 320 then stands in so that a height can
  // be given.
  const int w = width() > 0 ? width() : 320;
  return {w, heightForWidth(w)};
}

QSize RunText::minimumSizeHint() const { return {40, heightForWidth(width() > 0 ? width() : 320)}; }

void RunText::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The height wanted depends on the width alone, so only a new width makes the parent lay out
  // again. A change of height is ignored, which also avoids needless rounds of layout.
  if (e->oldSize().width() != e->size().width()) updateGeometry();
}

void RunText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Laid& laid = layOut(width());
  laid.layout->draw(&p, QPointF(0, 0));
  if (laid.cut && laid.lines > 0) {
    const QTextLine last = laid.layout->lineAt(laid.lines - 1);
    const Run& run = runs_.isEmpty() ? Run{QString(), font(), 0} : runs_.last();
    // The ellipsis takes the look of the run it cuts.
    int at = 0;
    const Run* cut = &run;
    for (const Run& r : runs_) {
      // Finds the run holding the first hidden character. With runs of 11 and 20 characters and a
      // line ending at 15, the first run fails (15 < 11) and the second matches (15 < 31). A line
      // ending exactly at 11 also picks the second, since the hidden text starts there.
      if (last.textStart() + last.textLength() < at + r.text.size()) {
        cut = &r;
        break;
      }
      at += int(r.text.size());
    }
    p.setFont(cut->font);
    p.setPen(QColor::fromRgba(cut->color));
    // drawText takes a baseline, so the line's ascent is added to its top. The x is where the
    // line's text ends, in the room layOut left free.
    p.drawText(QPointF(last.naturalTextWidth(), last.y() + last.ascent()), QStringLiteral("…"));
  }
}

// ---- ThinProgress

ThinProgress::ThinProgress(double fraction, QRgb fill, QRgb track, int height, int width, QWidget* parent)
    : QWidget(parent), fraction_(std::clamp(fraction, 0.0, 1.0)), fill_(fill), track_(track), height_(height),
      width_(width) {
  // A width above 0 fixes both sides; otherwise the bar stretches with its layout and only the
  // height is fixed.
  if (width > 0) setFixedSize(width, height);
  else {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ThinProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const double r = height() / 2.0;
  p.setBrush(QColor::fromRgba(track_));
  p.drawRoundedRect(QRectF(rect()), r, r);
  if (fraction_ <= 0) return;
  p.setBrush(QColor::fromRgba(fill_));
  // The fill is never narrower than the bar is high, so its round ends keep their shape: 1% of a
  // 200 by 5 bar would be 2 pixels and is drawn as 5. A fraction of 0 has already returned with
  // the bare track.
  p.drawRoundedRect(QRectF(0, 0, std::max(double(height()), width() * fraction_), height()), r, r);
}

// ---- StepRow

StepRow::StepRow(AppState& app, const MigrationPlan& plan, int index, const PlanStep& step, QWidget* parent)
    : QWidget(parent) {
  const TarnColors c = app.colors();
  Plans& plans = app.plans();
  // The state picks the icon, the extra lines and the button below, so it is read once and all of
  // them agree. The card may be null, for example when no task belongs to the step.
  state_ = plans.stateOf(plan, index);
  AgentTask* card = plans.cardFor(plan, index);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPad, 10, kPad, 10);
  row->setSpacing(0);

  switch (state_) {
    case PlanStepState::todo: icon_ = new TarnGlyph(glyph("radio_button_unchecked", 0xE836), 18, c.subtext()); break;
    case PlanStepState::working: icon_ = new TarnGlyph(glyph("timelapse", 0xE422), 18, c.accent()); break;
    case PlanStepState::review: icon_ = new TarnGlyph(glyph("rate_review", 0xE560, true), 18, c.accent()); break;
    case PlanStepState::done: icon_ = new TarnGlyph(glyph("check_circle", 0xE86C), 18, c.success()); break;
    case PlanStepState::paused: icon_ = new TarnGlyph(pauseGlyph(), 18, c.error()); break;
  }
  row->addWidget(icon_, 0, Qt::AlignTop);
  // The gap that brings the text to kStepIndent after the padding and the 18 pixel icon: 41 - 14 -
  // 18 = 9. A change to the icon size has to be made here too, or the text leaves the dividers'
  // edge.
  row->addSpacing(kStepIndent - kPad - 18);

  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  const bool done = state_ == PlanStepState::done;
  // Indexes count from 0 and the title from 1, so index 2 reads "3. " before the step's text.
  title_ = textLabel(QString::number(index + 1) + QStringLiteral(". ") + step.text, kitdraw::uiFont(13, QFont::Bold),
                     done ? c.subtext() : c.text());
  title_->setWordWrap(true);
  column->addWidget(title_);

  // Either part may be absent. With both, the line reads "Done when: tests pass  ·  Check: make
  // test"; the separator is added only when there is something on each side, and the command alone
  // is in the code font.
  if (step.doneWhen || step.check) {
    QList<RunText::Run> runs;
    const QFont ui = kitdraw::uiFont(12);
    if (step.doneWhen) runs.append({QStringLiteral("Done when: ") + *step.doneWhen, ui, c.subtext()});
    if (step.doneWhen && step.check) runs.append({QStringLiteral("  ·  "), ui, c.subtext()});
    if (step.check) {
      runs.append({QStringLiteral("Check: "), ui, c.subtext()});
      runs.append({*step.check, kitdraw::codeFont(11.5), c.subtext()});
    }
    detail_ = new RunText(std::move(runs));
    column->addWidget(detail_);
  }

  // The reason shows under the step only when its task carries a failed "done check" badge. A step
  // paused for another reason gets no line here; the card's status line tells why.
  if (state_ == PlanStepState::paused && card)
    if (const TaskBadge* badge = card->badges.find(QStringLiteral("done check")); badge && badge->state == BadgeState::fail) {
      failure_ = textLabel(badge->detail, kitdraw::uiFont(12), c.error());
      failure_->setWordWrap(true);
      column->addWidget(failure_);
    }

  if (state_ == PlanStepState::working && card) {
    auto* who = new QHBoxLayout;
    who->setContentsMargins(0, 2, 0, 0);
    who->setSpacing(6);
    who->addWidget(new AgentMarkView(card->agent, c.dark(), 13));
    const std::shared_ptr<AgentInfo> agent = app.agents().agent(card->agent);
    // An agent id that the registry does not know is shown as it is.
    agent_ = textLabel(agent ? agent->name : card->agent, kitdraw::uiFont(12, QFont::Bold), c.text());
    who->addWidget(agent_);
    who->addStretch(1);
    column->addLayout(who);
  }
  row->addLayout(column, 1);

  AppState* a = &app;
  const QString path = plan.path;
  // An open task that was not rejected wins over running again: its button leads to the task,
  // labelled "Review" when the step waits for the user. A paused step whose task is gone or
  // rejected falls through to "Run again". A step with no such task gets no button unless it is
  // paused.
  if (card && !card->rejectedAt && !done) {
    const bool review = state_ == PlanStepState::review || state_ == PlanStepState::paused;
    // The id is captured, not the pointer, since the task may be gone by the time of the click;
    // byId then finds nothing and the click does nothing.
    const QString id = card->id;
    button_ = new Pill(c, review ? QStringLiteral("Review") : QStringLiteral("Open"), [a, id] {
      if (AgentTask* task = a->tasks().byId(id)) reveal(*a, *task);
    });
  } else if (state_ == PlanStepState::paused) {
    button_ = new Pill(c, QStringLiteral("Run again"), [a, path, index] {
      guarded(*a, [&] {
        const MigrationPlan* now = a->plans().byPath(path);
        // The plan may have been removed or shortened since the row was built, so both the plan
        // and the index are checked before the step runs.
        if (!now || index >= now->steps.size()) return;
        a->tasks().select(a->plans().runStep(*now, index));
      });
    });
  }
  if (button_) {
    row->addSpacing(10);
    row->addWidget(button_, 0, Qt::AlignVCenter);
  }
}

// ---- PlanCard

QString PlanCard::statusText(const Plans& plans, const MigrationPlan& plan) {
  // The order matters: a pause is reported before running, so a plan that is in both states shows
  // why it stopped. The step number is again one more than the index: a next index of 2 reads
  // "Next: step 3."
  if (plan.finished()) return QStringLiteral("Every step is done.");
  if (const std::optional<QString> why = plans.pausedBecause(plan)) return QStringLiteral("Paused. ") + *why;
  if (plans.running().contains(plan.path)) return QStringLiteral("Running: each accepted step starts the next.");
  const std::optional<int> next = plans.nextStep(plan);
  if (!next) return QStringLiteral("A step is under way.");
  return QStringLiteral("Next: step ") + QString::number(*next + 1) + u'.';
}

PlanCard::PlanCard(AppState& app, const MigrationPlan& plan, QWidget* parent) : QWidget(parent), path_(plan.path) {
  const TarnColors c = app.colors();
  Plans& plans = app.plans();
  AppState* a = &app;
  const QString path = plan.path;

  auto* inner = new QWidget;
  auto* body = new QVBoxLayout(inner);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);

  auto* top = new QWidget;
  auto* head = new QVBoxLayout(top);
  head->setContentsMargins(kPad, 12, kPad, 12);
  head->setSpacing(8);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  const bool finished = plan.finished();
  titleRow->addWidget(new TarnGlyph(routeGlyph(), 18, finished ? c.success() : c.accent()));
  title_ = new ElidedLabel(plan.title);
  title_->setFont(kitdraw::uiFont(14, QFont::Bold));
  QPalette titleInk = title_->palette();
  titleInk.setColor(QPalette::WindowText, QColor::fromRgba(c.text()));
  title_->setPalette(titleInk);
  titleRow->addWidget(title_, 1);
  count_ = textLabel(QString::number(plan.doneCount()) + QStringLiteral(" of ") + QString::number(plan.steps.size()),
                     kitdraw::uiFont(12, QFont::DemiBold), c.subtext());
  titleRow->addWidget(count_);
  // The edit button opens the plan's own file; the plan keeps a relative path, which absPath
  // resolves at the click.
  edit_ = new TarnIconButton({.icon = glyph("edit", 0xE3C9, true),
                              .tooltip = QStringLiteral("Edit ") + path,
                              .onPressed =
                                  [a, path] {
                                    asynckit::detach(a->openFile(a->absPath(path)), QStringLiteral("opening a plan"));
                                  },
                              .color = c.subtext(),
                              .size = 16,
                              .colors = c});
  titleRow->addWidget(edit_);
  head->addLayout(titleRow);

  if (!plan.intro.isEmpty()) {
    // At most three lines of the intro; RunText ends a longer one with an ellipsis.
    auto* intro = new RunText({{plan.intro, kitdraw::uiFont(12.5), c.subtext()}}, 3);
    head->addWidget(intro);
  }

  // A plan without steps counts as 0 rather than dividing by zero. The cast keeps the fraction: 2
  // of 5 gives 0.4, where whole numbers would give 0.
  progress_ = new ThinProgress(plan.steps.isEmpty() ? 0 : double(plan.doneCount()) / plan.steps.size(),
                               finished ? c.success() : c.accent(), withAlpha(opaque(c.text()), 0.1), 5);
  head->addWidget(progress_);

  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(8);
  const bool paused = !finished && plans.pausedBecause(plan).has_value();
  status_ = textLabel(statusText(plans, plan), kitdraw::uiFont(12.5, paused ? QFont::Bold : QFont::Normal),
                      paused ? c.error() : c.subtext());
  status_->setWordWrap(true);
  statusRow->addWidget(status_, 1);
  // A finished plan gets no pills, a running one only the stop, and any other the two run pills if
  // it has a next step. A plan with a step under way or paused may have no next step and then
  // shows none.
  if (!finished) {
    if (plans.running().contains(path)) {
      pills_.append(new Pill(c, QStringLiteral("Stop after this step"), [a, path] {
        if (const MigrationPlan* now = a->plans().byPath(path)) a->plans().stop(*now);
      }));
    } else if (plans.nextStep(plan)) {
      // nextStep is tested for having a value, not for the value itself, so index 0, the first
      // step, counts.
      pills_.append(new Pill(c, QStringLiteral("Run next step"), [a, path] {
        guarded(*a, [&] {
          const MigrationPlan* now = a->plans().byPath(path);
          // Asked again at the click, as the next step may have moved on. It holds a value only
          // when the plan was found, so the one test below covers both.
          const std::optional<int> next = now ? a->plans().nextStep(*now) : std::nullopt;
          if (next) runPicked(*a, &a->plans().runStep(*now, *next));
        });
      }));
      pills_.append(new Pill(
          c, QStringLiteral("Run the rest"),
          [a, path] {
            guarded(*a, [&] {
              // runRest returns a pointer that may be null, which runPicked accepts.
              if (const MigrationPlan* now = a->plans().byPath(path)) runPicked(*a, a->plans().runRest(*now));
            });
          },
          true));
    }
  }
  for (Pill* pill : pills_) statusRow->addWidget(pill, 0, Qt::AlignVCenter);
  head->addLayout(statusRow);
  body->addWidget(top);

  // Dividers between steps take 60% of the line colour's own alpha, so they stay fainter than the
  // full line under the head: an alpha of 128 becomes about 0.3.
  const QRgb line = withAlpha(opaque(c.line()), qAlpha(c.line()) / 255.0 * 0.6);
  body->addWidget(new Rule(c.line(), 0));
  for (int i = 0; i < plan.steps.size(); ++i) {
    // No divider before the first step, as the full-width line above already separates it from the
    // head.
    if (i > 0) body->addWidget(new Rule(line, kStepIndent));
    auto* step = new StepRow(app, plan, i, plan.steps[i]);
    rows_.append(step);
    body->addWidget(step);
  }

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new Glass(c, inner, 0));
}

// ---- PlanStatusItem

const MigrationPlan* PlanStatusItem::pick(const Plans& plans) {
  // Takes the first plan, in list order, that is running, has a step under way or is paused. One
  // merely waiting to be started is passed over. Skipping plans without steps also lets refresh
  // divide by the step count. The result points into the plans' list, so it is for immediate use;
  // refresh keeps only the path.
  for (const MigrationPlan& plan : plans.plans()) {
    if (plan.finished() || plan.steps.isEmpty()) continue;
    if (plans.running().contains(plan.path) || !plans.nextStep(plan) || plans.pausedBecause(plan)) return &plan;
  }
  return nullptr;
}

PlanStatusItem::PlanStatusItem(AppState& app, QFont textFont, QWidget* parent)
    : QWidget(parent), app_(app), font_(std::move(textFont)) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The scheme's colours, and the agents once whoever needs them (the agents panel, the rail)
  // has made them: the bar comes up with the window and must not make them itself.
  connect(&app_, &Notifier::changed, this, &PlanStatusItem::schedule);
  refresh();
}

// Connects to the plans and tasks once, on the first call after the agents exist. Without the flag
// each refresh would add another pair of connections. Returns whether there is anything to follow
// yet.
bool PlanStatusItem::follow() {
  if (!following_ && app_.hasAgents()) {
    following_ = true;
    connect(&app_.plans(), &Notifier::changed, this, &PlanStatusItem::schedule);
    connect(&app_.tasks(), &Notifier::changed, this, &PlanStatusItem::schedule);
  }
  return following_;
}

// Merges a burst of notifications into one refresh: the first queues it and later ones return
// until it runs. Being queued, it reads the state after the notifying code has finished, and Qt
// drops it if this item is destroyed first.
void PlanStatusItem::schedule() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void PlanStatusItem::refresh() {
  // Cleared before anything is read, so that a change arriving during the refresh queues another
  // one.
  pending_ = false;
  if (!follow()) {
    setVisible(false);
    return;
  }
  const TarnColors c = app_.colors();
  const Plans& plans = app_.plans();
  const MigrationPlan* plan = pick(plans);
  if (!plan) {
    // With shown_ empty nothing is painted. Clearing the text as well makes the next plan's text
    // differ in width, so its geometry is updated when the item returns.
    shown_.reset();
    text_.clear();
    setToolTip(QString());
    setVisible(false);
    return;
  }
  const std::optional<QString> why = plans.pausedBecause(*plan);
  const QString text =
      QStringLiteral("Plan ") + QString::number(plan->doneCount()) + u'/' + QString::number(plan->steps.size());
  const QRgb ink = why ? c.error() : c.statusText();
  const QRgb bar = why ? c.error() : c.accent();
  const QRgb track = withAlpha(opaque(c.statusText()), 0.18);
  const double fraction = double(plan->doneCount()) / plan->steps.size();
  const QString tip = why ? QStringLiteral("Paused. ") + *why : plan->title;
  // The bar's every change comes here: only a change of what shows lays it out again.
  const bool same = shown_ == plan->path && text == text_ && ink == textColor_ && bar == barColor_ &&
                    track == trackColor_ && fraction == fraction_ && tip == toolTip() && !isHidden();
  if (same) return;
  const QFontMetrics metrics(font_);
  // True for any difference in width, narrower included: from "Plan 9/12" to "Plan 10/12" the
  // parent must lay out again, while a text of equal width only needs repainting.
  const bool wider = metrics.horizontalAdvance(text) != metrics.horizontalAdvance(text_);
  shown_ = plan->path;
  paused_ = why.has_value();
  text_ = text;
  textColor_ = ink;
  barColor_ = bar;
  trackColor_ = track;
  fraction_ = fraction;
  setToolTip(tip);
  if (wider) updateGeometry();
  update();
  setVisible(true);
}

// These widths must match the steps of x in paintEvent. Apart from the text they add up to 86, so
// a text 50 wide asks for 136.
QSize PlanStatusItem::sizeHint() const {
  // 12 after the item before, the icon, the text and the bar, and the bar's own padding.
  return {12 + 14 + 5 + QFontMetrics(font_).horizontalAdvance(text_) + 6 + 42 + 7, 26};
}

void PlanStatusItem::paintEvent(QPaintEvent*) {
  if (!shown_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  int x = 12;
  kitdraw::icon(p, QRectF(x, 0, 14, height()), paused_ ? pauseGlyph() : routeGlyph(), 14, textColor_);
  x += 14 + 5;
  p.setFont(font_);
  p.setPen(QColor::fromRgba(textColor_));
  const int w = QFontMetrics(font_).horizontalAdvance(text_);
  p.drawText(QRect(x, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
  x += w + 6;
  const QRectF track(x, (height() - 4) / 2.0, 42, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(trackColor_));
  p.drawRoundedRect(track, 2, 2);
  if (fraction_ > 0) {
    p.setBrush(QColor::fromRgba(barColor_));
    // At least 4 wide, the bar's height, so the round ends stay whole: 1 step of 20 would be 2.1
    // pixels and is drawn as 4.
    p.drawRoundedRect(QRectF(track.x(), track.y(), std::max(4.0, 42 * fraction_), 4), 2, 2);
  }
}

// QWidget ignores a press by default, and the release would then go to a parent; accepting it
// brings the release here.
void PlanStatusItem::mousePressEvent(QMouseEvent* e) { e->accept(); }

void PlanStatusItem::mouseReleaseEvent(QMouseEvent* e) {
  // Acts on release and only inside the item, so dragging off before letting go cancels the click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
    app_.openPage(std::make_unique<PlansTab>());
}

// The item is made without a parent, so whoever receives the list must place it in a layout or
// delete it.
QList<QWidget*> planStatusItems(AppState& app, const QFont& textFont) { return {new PlanStatusItem(app, textFont)}; }
