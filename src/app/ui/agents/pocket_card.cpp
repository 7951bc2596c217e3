/*
 * Shows one pocket item as a card, with a pill for each answer it allows, and sends the answer
 * picked. A press goes to answer(), which records the option in sending_ and starts send(); that
 * waits for the pocket, reports a failure as a toast and frees the pills again. While sending_ is
 * set it both blocks further answers and marks the chosen pill's label.
 */
#include "ui/agents/pocket_card.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "asynckit/async.h"
#include "ui/agents/agent_parts.h"
#include "ui/kit/kit_paint.h"
#include "workbench/app_state.h"

namespace {

constexpr int kBold = 700;

// Outside text in at most `maxLines` lines, the last one cut with an ellipsis; drawn, so
// never read as markup.
class ClampedText : public QWidget {
 public:
  ClampedText(QString text, QFont font, QRgb color, int maxLines, QWidget* parent = nullptr)
      : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(color), maxLines_(maxLines) {
    // The height follows from the width through heightForWidth(), so the layout should not stretch
    // or squeeze it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  // Measuring and painting both wrap here, so the height fits the lines drawn. Widths under 20
  // count as 20, which covers a widget not laid out yet.
  QStringList lines(int width) const { return kitdraw::wrapLines(text_, font_, std::max(20, width), maxLines_); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Rounded up so the last line isn't clipped: three lines of 15.2 need 45.6, so 46. Empty text
    // still takes one line.
    return int(std::ceil(QFontMetricsF(font_).lineSpacing() * std::max<qsizetype>(1, lines(width).size())));
  }
  QSize sizeHint() const override { return {240, heightForWidth(240)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(QColor::fromRgba(color_));
    const double h = QFontMetricsF(font_).lineSpacing();
    const QStringList all = lines(width());
    for (int i = 0; i < all.size(); ++i)
      p.drawText(QRectF(0, i * h, width(), h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, all[i]);
  }

 private:
  QString text_;
  QFont font_;
  QRgb color_;
  int maxLines_;
};

// The kind's icon beside the meta line.
class KindIcon : public QWidget {
 public:
  KindIcon(bool review, QRgb color, QWidget* parent = nullptr) : QWidget(parent), review_(review), color_(color) {
    setFixedSize(16, 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Any kind other than a review gets the hand.
    const MaterialGlyph glyph = review_ ? MaterialGlyph{QStringLiteral("rate_review"), 0xE560, false}
                                        : MaterialGlyph{QStringLiteral("pan_tool"), 0xE925, false};
    kitdraw::icon(p, QRectF(rect()), glyph, 15, color_);
  }

 private:
  bool review_;
  QRgb color_;
};

}  // namespace

PocketCard::PocketCard(AppState& app, PocketItem item, QWidget* parent)
    : QWidget(parent), app_(app), colors_(app.colors()), item_(std::move(item)) {
  auto* inner = new QWidget;
  auto* v = new QVBoxLayout(inner);
  v->setContentsMargins(12, 10, 12, 10);
  v->setSpacing(6);

  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  top->addWidget(new KindIcon(item_.kind == QLatin1String("review"), colors_.accent()));
  top->addWidget(new ClampedText(meta(), kitdraw::uiFont(11), colors_.subtext(), 1), 1);
  v->addLayout(top);
  v->addWidget(new ClampedText(title(), kitdraw::uiFont(13, kBold), colors_.text(), 3));
  if (!item_.detail.isEmpty()) {
    // A permission's detail is set in the code font, other details in the interface font.
    const bool permission = item_.kind == QLatin1String("permission");
    v->addWidget(new ClampedText(item_.detail, permission ? kitdraw::codeFont(12) : kitdraw::uiFont(12),
                                 colors_.subtext(), 4));
  }
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  for (const PocketOption& option : item_.options) {
    QPointer<PocketCard> self(this);
    const QString id = option.id;
    auto* pill = new Pill(
        colors_, option.label,
        [self, id] {
          if (self) self->answer(id);
        },
        option.tone == QLatin1String("primary"), option.tone == QLatin1String("danger"));
    // Kept in the order of item_.options, because relabel() pairs pills and options by index.
    pills_.append(pill);
    row->addWidget(pill);
  }
  row->addStretch(1);
  v->addLayout(row);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new Card(colors_, inner, true));
}

// Empty parts are left out with their separator: agent "A" on device "B" without a project reads
// "A · on B".
QString PocketCard::meta() const {
  QStringList parts;
  if (!item_.agent.isEmpty()) parts << item_.agent;
  if (!item_.project.isEmpty()) parts << item_.project;
  if (!item_.device.isEmpty()) parts << QStringLiteral("on ") + item_.device;
  return parts.join(QStringLiteral(" · "));
}

QString PocketCard::title() const {
  return item_.kind == QLatin1String("review") ? QStringLiteral("Ready for review: ") + item_.title : item_.title;
}

void PocketCard::answer(const QString& option) {
  // One answer at a time: the other pills wait for it.
  if (sending_) return;
  sending_ = option;
  relabel();
  asynckit::detach(send(option), QStringLiteral("answering a pocket item"));
}

// Takes the option by value, as the coroutine can outlive the caller's string. The item is copied
// below for the same reason: the card may go during the wait.
QCoro::Task<void> PocketCard::send(QString option) {
  QPointer<PocketCard> self(this);
  QPointer<AppState> app(&app_);
  const PocketItem item = item_;
  bool taken = false;
  QString failure;
  try {
    taken = co_await app_.pocket().answer(item, option);
  } catch (const std::exception& e) {
    failure = failureText(QString::fromUtf8(e.what()));
  }
  // Comes before the check on the card, so a failed answer is reported even when the card is gone.
  // An exception leaves taken false and brings its own text; a plain refusal gets the general one.
  if (app && !taken)
    app->toast(failure.isEmpty() ? QStringLiteral("That was already answered, or the agent moved on.") : failure);
  if (!self) co_return;
  // Reset after success as well as failure, so the pills take presses again for as long as the
  // card stays.
  sending_.reset();
  relabel();
}

void PocketCard::relabel() {
  for (int i = 0; i < pills_.size() && i < item_.options.size(); ++i) {
    const PocketOption& option = item_.options[i];
    // Built from the option's own label each time, so "Allow" becomes "Allow…" and then "Allow"
    // again. An empty sending_ equals no id, which restores every pill.
    pills_[i]->setLabel(sending_ == option.id ? option.label + QStringLiteral("…") : option.label);
  }
}
