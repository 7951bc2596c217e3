/*
 * Keeps one status-bar item in step with the agents and builds the card that shows one agent's
 * message to another. A change of the app state runs follow(), which subscribes to the task and
 * agent models once they exist; from then on their changes run refresh(). That turns the lists of
 * working() and toReview() into text segments, and text(), sizeHint() and paintEvent() read those
 * stored segments, while a click asks for both lists again. The hand-off card is filled once, in
 * its constructor.
 */
#include "ui/agents/agent_status.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "ui/agents/conversation_cards.h"
#include "ui/kit/kit_paint.h"
#include "workbench/app_state.h"

namespace {

constexpr int kExtraBold = 800;
constexpr double kRing = 10;
constexpr double kGap = 6;

QFont barFont(bool bold) { return kitdraw::uiFont(12, bold ? kExtraBold : QFont::Bold); }
QFont ui(double px, int weight) { return kitdraw::font(QStringLiteral("NunitoSans"), px, weight); }

}  // namespace

AgentStatusItem::AgentStatusItem(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  // The agents are made on first use, not by the status bar: until then nothing works or waits.
  connect(&app_, &Notifier::changed, this, &AgentStatusItem::follow);
  follow();
}

// following_ makes the two connections happen once, though this runs on every change of the app
// state; a second pair would refresh twice for each change.
void AgentStatusItem::follow() {
  if (!following_ && app_.hasAgents()) {
    following_ = true;
    connect(&app_.tasks(), &Notifier::changed, this, &AgentStatusItem::refresh);
    connect(&app_.agents(), &Notifier::changed, this, &AgentStatusItem::refresh);
  }
  refresh();
}

QList<AgentTask*> AgentStatusItem::working() {
  QList<AgentTask*> out;
  // Nothing is asked of the models before follow() has seen them, so a look at the status bar does
  // not create them. The pointers returned are borrowed from the board.
  if (!following_) return out;
  for (const auto& t : app_.tasks().tasks())
    if (t->session && t->session->busy) out << t.get();
  return out;
}

QList<AgentTask*> AgentStatusItem::toReview() {
  QList<AgentTask*> out;
  if (!following_) return out;
  for (AgentTask* t : app_.tasks().inColumn(TaskColumn::review))
    if (!t->byVelmora()) out << t;
  return out;
}

void AgentStatusItem::refresh() {
  const QList<AgentTask*> busy = working();
  const QList<AgentTask*> review = toReview();
  const qsizetype n = busy.size(), m = review.size();
  QList<Segment> segments;
  QStringList tip;
  if (n == 1) {
    AgentTask* task = busy.first();
    const QString name = app_.agents().agent(task->agent)->name;
    const QString status = task->session->status;
    segments << Segment{name, true}
             << Segment{QStringLiteral(" \u00B7 ") + (status.isEmpty() ? QStringLiteral("Working") : status), false};
    tip << name + QStringLiteral(" is working on \"") + task->title + QLatin1Char('"');
  } else if (n > 1) {
    segments << Segment{QString::number(n) + QStringLiteral(" agents working"), true};
    tip << QString::number(n) + QStringLiteral(" agents are working");
  }
  // The heavier weight goes to whichever piece comes first: two busy and one in review read "2
  // agents working" in it, then " · 1 to review" in the lighter one; with none busy, "1 to review"
  // has no dot and is the heavier piece itself.
  if (m > 0) {
    segments << Segment{(n > 0 ? QStringLiteral(" \u00B7 ") : QString()) + QString::number(m) + QStringLiteral(" to review"),
                        n == 0};
    tip << QString::number(m) + (m == 1 ? QStringLiteral(" task waits") : QStringLiteral(" tasks wait")) +
               QStringLiteral(" for your review");
  }
  if (n > 0 || m > 0) tip << (n > 0 ? QStringLiteral("Click to show the task") : QStringLiteral("Click to review the changes"));
  // Done before the comparison, because segments_ holds texts that went through the same call.
  for (Segment& s : segments) s.text = shownText(s.text);
  const bool changedLook = segments != segments_ || busy_ != (n > 0);
  segments_ = segments;
  busy_ = n > 0;
  setToolTip(shownText(tip.join(QLatin1Char('\n'))));
  setVisible(!segments_.isEmpty());
  if (changedLook) {
    updateGeometry();
    update();
  }
}

QString AgentStatusItem::text() const {
  QString out;
  for (const Segment& s : segments_) out += s.text;
  return out;
}

void AgentStatusItem::activate() {
  const QList<AgentTask*> busy = working();
  const QList<AgentTask*> review = toReview();
  if (busy.isEmpty() && review.isEmpty()) return;
  // Work goes before review. A single busy task is selected before the view is revealed; with
  // several, the selection stays as it is. Only when none is busy does the first task in review
  // open.
  if (!busy.isEmpty() || review.isEmpty()) {
    if (busy.size() == 1) app_.tasks().select(*busy.first());
    app_.revealView(QStringLiteral("view:agents"));
    return;
  }
  app_.openReview(std::nullopt, review.first()->id);
}

QSize AgentStatusItem::sizeHint() const {
  // Left margin, mark, gap and right margin: 28 pixels before any text. Rounding up keeps a
  // fraction of a pixel from cutting the last letter.
  double w = 6 + kRing + kGap + 6;
  for (const Segment& s : segments_) w += QFontMetricsF(barFont(s.bold)).horizontalAdvance(s.text);
  return {int(std::ceil(w)), 26};
}

void AgentStatusItem::paintEvent(QPaintEvent*) {
  if (segments_.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRgb accent = app_.colors().accent();
  const QRectF mark(6, (height() - kRing) / 2, kRing, kRing);
  if (busy_) {
    const double stroke = 1.6;
    // A pen paints half its width on either side of the path, so the box shrinks by 0.8 on each
    // side to keep the ring inside its 10 pixels.
    const QRectF box = mark.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    p.setPen(QPen(QColor::fromRgba(withAlpha(qRgb(qRed(accent), qGreen(accent), qBlue(accent)), 0.25)), stroke));
    p.drawEllipse(box);
    QPen arc(QColor::fromRgba(accent), stroke);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt counts arcs in sixteenths of a degree: start at the top, then 252 degrees clockwise, as
    // the span is negative.
    p.drawArc(box, 90 * 16, int(-0.7 * 360 * 16));
  } else {
    kitdraw::icon(p, mark.adjusted(-2, -2, 2, 2), cardGlyph("rate_review", 0xE560), 13, accent);
  }
  double x = mark.right() + kGap;
  p.setPen(QColor::fromRgba(accent));
  for (const Segment& s : segments_) {
    const QFont f = barFont(s.bold);
    p.setFont(f);
    const QFontMetricsF m(f);
    p.drawText(QPointF(x, (height() - m.height()) / 2 + m.ascent()), s.text);
    x += m.horizontalAdvance(s.text);
  }
}

// Accepting the left press is what brings the release here; other buttons pass on to the parent.
void AgentStatusItem::mousePressEvent(QMouseEvent* event) { event->setAccepted(event->button() == Qt::LeftButton); }

void AgentStatusItem::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
}

// ---- hand-off card

HandOff::HandOff(AppState& app, std::shared_ptr<AgentHandOff> item, QWidget* parent)
    : Card(app.colors(), new QWidget, false, parent) {
  const TarnColors colors = app.colors();
  // Without an item the card is still built, from an empty hand-off, so the lines below need no
  // null checks on it.
  auto entry = item ? item : std::make_shared<AgentHandOff>();
  AgentEngine& engine = app.agents();
  const auto fromAgent = engine.agent(entry->from);
  const auto toAgent = engine.agent(entry->to);
  from_ = fromAgent->name;
  to_ = toAgent->name;
  auto* column = new QVBoxLayout(child());
  column->setContentsMargins(12, 9, 12, 10);
  column->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(new AgentMarkView(fromAgent->id, colors.dark(), 14, child()));
  row->addWidget(cardText(from_, ui(12.5, kExtraBold), colors.text(), false, child()));
  row->addWidget(cardText(QStringLiteral("\u2192"), ui(12.5, QFont::Bold), colors.muted(), false, child()));
  row->addWidget(new AgentMarkView(toAgent->id, colors.dark(), 14, child()));
  row->addWidget(cardText(to_, ui(12.5, kExtraBold), colors.text(), false, child()));
  row->addStretch(1);
  row->addWidget(cardText(QStringLiteral("via Velmora"), ui(11, QFont::Normal), colors.muted(), false, child()));
  column->addLayout(row);
  message_ = cardText(entry->message, ui(12.5, QFont::Normal), colors.text(), true, child());
  message_->setObjectName(QStringLiteral("handOffMessage"));
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(message_);
}
