/*
 * Shows an agent's question as a card: options, a field for an own answer and the Skip and Send
 * pills while it is open, the given answers once it is closed. Choices live in picked_ and typed
 * text in the line edits; answerOf joins the two, and both the Send state and the sent answer go
 * by it. Changes end in updateSend, which also stores a draft, so a card made later for the same
 * item can resume. Answers leave through send or skip, after which rebuild swaps in the closed
 * form. The same swap happens when the engine reports an answer that came from elsewhere.
 */
#include "ui/agents/question_card.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "agents/engine.h"
#include "ui/agents/agent_parts.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"

namespace {

constexpr int kExtraBold = 800;

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}

// Drops the colour's own alpha before withAlpha gives it a new one.
QRgb rgb(QRgb c) { return qRgb(qRed(c), qGreen(c), qBlue(c)); }
// Colours are written alpha first: 0x24FFFFFF is white at 36 of 255, about 14 percent.
QRgb faintLine(const TarnColors& c) { return c.dark() ? 0x24FFFFFF : 0x261E2227; }
QRgb faintFill(const TarnColors& c) { return c.dark() ? 0x0AFFFFFF : 0x08101418; }

// Labels draw with WindowText and edit fields with Text, so setting both serves either kind of
// widget.
void tint(QWidget* w, QRgb color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  pal.setColor(QPalette::Text, QColor::fromRgba(color));
  w->setPalette(pal);
}

// Shared by the wrapping, the height and the painting of a choice row. The three must use the same
// numbers, or descriptions would be cut off or leave a gap.
constexpr int kPadX = 10, kPadY = 8, kIcon = 18, kIconGap = 10;

// The panel builds its cards anew as the models change: the picks and typed answers of an
// unanswered question carry over to the next card of the same item.
struct AnswerDraft {
  // Weak, so a draft does not keep a question alive, and so an entry whose question has died can
  // be told from a live one.
  std::weak_ptr<AgentQuestion> item;
  // One list of chosen labels per question, in the order of the item's questions; typed follows
  // the same order and holds the text untrimmed.
  QList<QStringList> picked;
  QStringList typed;
};
// One table shared by all cards and keyed by the question's address. Each access first drops the
// entries whose question is gone, so a new question that lands on an old address does not inherit
// that draft.
QHash<const AgentQuestion*, AnswerDraft>& answerDrafts() {
  static QHash<const AgentQuestion*, AnswerDraft> drafts;
  for (auto it = drafts.begin(); it != drafts.end();)
    it = it->item.expired() ? drafts.erase(it) : std::next(it);
  return drafts;
}

}  // namespace

// ---- choice row

AskChoice::AskChoice(const TarnColors& colors, AskOption option, bool multiSelect, bool picked,
                     std::function<void()> tap, QWidget* parent)
    : KitPressable(parent),
      colors_(colors),
      option_(std::move(option)),
      multiSelect_(multiSelect),
      picked_(picked),
      tap_(std::move(tap)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(option_.label);
  // Without the height-for-width flag, layouts would not ask heightForWidth, and a narrow row
  // would get the height meant for the width used in sizeHint.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Changes the look only and does not call the tap, so the card can set rows from its own state
// without causing another pick.
void AskChoice::setPicked(bool picked) {
  if (picked == picked_) return;
  picked_ = picked;
  update();
}

// The names returned here are the keys of the code point table in paintEvent; a name added here
// needs an entry there too.
QString AskChoice::iconName() const {
  if (multiSelect_) return picked_ ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank");
  return picked_ ? QStringLiteral("radio_button_checked") : QStringLiteral("radio_button_unchecked");
}

QRgb AskChoice::iconColor() const { return picked_ ? colors_.accent() : colors_.textDim(); }

QRgb AskChoice::fillColor() const {
  return picked_ ? withAlpha(rgb(colors_.accent()), colors_.dark() ? 0.14 : 0.09) : faintFill(colors_);
}

QRgb AskChoice::borderColor() const { return picked_ ? withAlpha(rgb(colors_.accent()), 0.6) : faintLine(colors_); }

// The text gets the row's width less padding, icon and gap: 280 - 20 - 18 - 10 leaves 232. The
// floor of 40 keeps the wrap width positive in very narrow rows. Both the height and the painting
// call this, so they agree on the line count.
QStringList AskChoice::descriptionLines(int width) const {
  if (option_.description.isEmpty()) return {};
  const double textWidth = std::max(40, width - kPadX * 2 - kIcon - kIconGap);
  return kitdraw::wrapLines(option_.description, kitdraw::uiFont(11.5), textWidth, 50);
}

// Adds padding, one label line and the description at 1.35 times its font height; the gap of 2
// counts just when there is a description. With a label 15 high and two lines of 14, that is 16 +
// 15 + 2 + 37.8 = 70.8, rounded up to 71.
int AskChoice::heightForWidth(int width) const {
  const double label = QFontMetricsF(kitdraw::uiFont(12.5, kExtraBold)).height();
  const double lines = descriptionLines(width).size() * QFontMetricsF(kitdraw::uiFont(11.5)).height() * 1.35;
  return int(std::ceil(kPadY * 2 + label + (lines > 0 ? 2 + lines : 0)));
}

QSize AskChoice::sizeHint() const {
  const int w = 280;
  return {w, heightForWidth(w)};
}

void AskChoice::activate() {
  // The tap may rebuild the card and drop this row.
  auto tap = tap_;
  // Runs the local copy, which stays valid even if the row is destroyed meanwhile; no member may
  // be read after this call.
  if (tap) tap();
}

QPainterPath AskChoice::inkShape() const { return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(8))); }

QRgb AskChoice::inkColor() const { return withAlpha(colors_.text(), colors_.dark() ? 0.08 : 0.06); }

void AskChoice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the centre of the 1-pixel pen inside the row, so the border is not
  // cut at the edges: a row 100 wide is outlined from 0.5 to 99.5.
  const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                                         allCorners(colors_.controlRadius(8)));
  p.fillPath(shape, QColor::fromRgba(fillColor()));
  p.setPen(QPen(QColor::fromRgba(borderColor()), 1));
  p.drawPath(shape);
  // Painted over the fill but before icon and text, so the press effect does not cover them.
  paintInk(p);
  static const QHash<QString, char32_t> points = {{"check_box", 0xE834},
                                                  {"check_box_outline_blank", 0xE835},
                                                  {"radio_button_checked", 0xE837},
                                                  {"radio_button_unchecked", 0xE836}};
  const QString name = iconName();
  const QFont labelFont = kitdraw::uiFont(12.5, kExtraBold);
  const double labelHeight = QFontMetricsF(labelFont).height();
  // Centred on the label's line, not on the row, so the icon stays beside the label however long
  // the description is.
  kitdraw::icon(p, QRectF(kPadX, kPadY + (labelHeight - kIcon) / 2, kIcon, kIcon),
                MaterialGlyph{name, points.value(name), false}, kIcon, iconColor());
  const double x = kPadX + kIcon + kIconGap;
  const double w = width() - x - kPadX;
  p.setFont(labelFont);
  p.setPen(QColor::fromRgba(colors_.text()));
  // The label is elided to a single line, because heightForWidth reserves just one for it.
  p.drawText(QRectF(x, kPadY, w, labelHeight), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(labelFont).elidedText(option_.label, Qt::ElideRight, w));
  const QFont descFont = kitdraw::uiFont(11.5);
  const double lineHeight = QFontMetricsF(descFont).height() * 1.35;
  // The same gap of 2 that heightForWidth adds between label and description.
  double y = kPadY + labelHeight + 2;
  p.setFont(descFont);
  p.setPen(QColor::fromRgba(colors_.textDim()));
  for (const QString& line : descriptionLines(width())) {
    p.drawText(QRectF(x, y, w, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += lineHeight;
  }
}

// ---- card

QuestionCard::QuestionCard(AppState& state, std::shared_ptr<AgentQuestion> item, QWidget* parent)
    : QWidget(parent), state_(state), item_(std::move(item)) {
  // Gives each question its list up front; later code indexes picked_ by question number without
  // growing it.
  for (int i = 0; i < item_->questions.size(); ++i) picked_.append(QStringList());
  // Must be a copy taken before build: build ends in updateSend, which overwrites the stored draft
  // while the new fields are still empty.
  const AnswerDraft kept = answerDrafts().value(item_.get());
  // Resumes just when the draft belongs to this very item, the question is still open and the
  // number of questions matches. Where no draft exists, the default one locks to null and fails
  // the first test.
  const bool resumed = kept.item.lock() == item_ && !answered() && kept.picked.size() == picked_.size();
  if (resumed) picked_ = kept.picked;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  build();
  if (resumed)
    for (int i = 0; i < own_.size() && i < kept.typed.size(); ++i) own_[i]->setText(kept.typed[i]);
  // Stores the draft again, now with the restored text, and works out the Send state from it.
  updateSend();
  // The engine tells when the answer arrived from elsewhere (the relay, another view).
  connect(&state_.agents(), &Notifier::changed, this, [this] {
    // send_ is set just in the open form, so the card closes once and does not rebuild at each
    // later notice.
    if (answered() && send_) rebuild();
  });
}

// Finds the session that holds this item and takes its agent's name; an item found in no session
// falls back to the active agent.
QString QuestionCard::agentName() const {
  AgentEngine& engine = state_.agents();
  for (const auto& session : engine.sessions())
    for (const AgentItemPtr& it : session->items)
      if (it == item_) return session->agent->name;
  return engine.active()->name;
}

QString QuestionCard::title() const {
  return agentName() + (answered() ? QStringLiteral(" asked") : QStringLiteral(" asks"));
}

// Joins the picks with the trimmed typed text, which goes last: picks A and B with " C " typed
// give A, B, C. Text of spaces alone counts as none. The value lookups yield an empty list or a
// null field for an index without an entry.
QStringList QuestionCard::answerOf(int i) const {
  QStringList out = picked_.value(i);
  if (QLineEdit* own = own_.value(i)) {
    const QString typed = own->text().trimmed();
    if (!typed.isEmpty()) out.append(typed);
  }
  return out;
}

// Each question needs at least one pick or some typed text; a single empty one keeps the whole
// card from being sent.
bool QuestionCard::complete() const {
  for (int i = 0; i < item_->questions.size(); ++i)
    if (answerOf(i).isEmpty()) return false;
  return true;
}

// Swaps the contents for a fresh build from the item's present state. The old body is deleted
// later, not here, because the tap that led to this call may come from a widget inside it.
void QuestionCard::rebuild() {
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  body_ = nullptr;
  own_.clear();
  choices_.clear();
  // Build sets these again just for an open card, so null marks the closed form for updateSend and
  // the engine listener.
  send_ = skip_ = nullptr;
  build();
}

// Lays out the title and then the questions in order. In the open form choices_ and own_ gain one
// entry per question, empty option lists included, so their indexes match picked_. In the closed
// form both stay empty.
void QuestionCard::build() {
  const TarnColors colors = state_.colors();
  const bool open = !answered();
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(6);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  titleRow->addWidget(new TarnGlyph(glyph("help_outline", 0xE8FD), 16, colors.accent(), 1, content));
  QLabel* titleLabel = plainLabel(title(), content);
  titleLabel->setFont(kitdraw::uiFont(12.5, kExtraBold));
  tint(titleLabel, colors.text());
  titleRow->addWidget(titleLabel, 1);
  column->addLayout(titleRow);

  for (int i = 0; i < item_->questions.size(); ++i) {
    const AskQuestion& q = item_->questions[i];
    if (!q.header.isEmpty()) {
      QLabel* header = plainLabel(q.header.toUpper(), content);
      QFont f = kitdraw::uiFont(10.5, kExtraBold);
      f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
      header->setFont(f);
      tint(header, colors.textDim());
      column->addSpacing(4);
      column->addWidget(header);
    }
    QLabel* text = plainLabel(q.question, content);
    text->setWordWrap(true);
    text->setFont(kitdraw::uiFont(13));
    tint(text, colors.text());
    column->addWidget(text);
    if (open) {
      QList<AskChoice*> rows;
      QPointer<QuestionCard> self(this);
      for (const AskOption& option : q.options) {
        const QString label = option.label;
        // Picks are kept by label, not by position, so the labels within one question need to
        // differ.
        auto* row = new AskChoice(colors, option, q.multiSelect, picked_[i].contains(label), [self, i, label] {
          if (self) self->pick(i, label);
        }, content);
        column->addWidget(row);
        rows.append(row);
      }
      choices_.append(rows);
      auto* own = new QLineEdit(content);
      own->setObjectName(QStringLiteral("ask-own-") + QString::number(i));
      own->setPlaceholderText(q.options.isEmpty() ? QStringLiteral("Your answer")
                                                  : QStringLiteral("Or type your own answer"));
      own->setFont(kitdraw::uiFont(12.5));
      // The faint colours carry their alpha into the style sheet through HexArgb; the plain name
      // used for the text colour leaves alpha out.
      own->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: %3px; "
                                        "padding: 5px 8px; color: %4; }")
                             .arg(QColor::fromRgba(faintFill(colors)).name(QColor::HexArgb),
                                  QColor::fromRgba(faintLine(colors)).name(QColor::HexArgb),
                                  QString::number(int(colors.controlRadius(8))),
                                  QColor::fromRgba(colors.text()).name()));
      // textEdited fires for the user's typing alone, so the clear in pick and the setText in the
      // constructor do not come back through ownTyped.
      connect(own, &QLineEdit::textEdited, this, [this, i](const QString& t) { ownTyped(i, t); });
      // Enter in a field sends the whole card, and does nothing while another question still lacks
      // an answer.
      connect(own, &QLineEdit::returnPressed, this, [this] {
        if (complete()) send();
      });
      own_.append(own);
      column->addWidget(own);
    } else {
      const std::optional<AskAnswer>& answer = item_->answer;
      // Answers are found by the question's text, the same key that send stores. A question left
      // out of the answer keeps this list empty and reads "Skipped".
      QStringList given;
      for (const auto& [question, labels] : answer->answers)
        if (question == q.question) given = labels;
      auto* line = new QHBoxLayout;
      line->setSpacing(6);
      line->addWidget(
          new TarnGlyph(glyph("subdirectory_arrow_right", 0xE5DA), 14, colors.textDim(), 1, content));
      QLabel* shown = plainLabel(given.isEmpty() ? QStringLiteral("Skipped") : given.join(QStringLiteral(", ")), content);
      shown->setWordWrap(true);
      shown->setFont(kitdraw::uiFont(12.5, given.isEmpty() ? QFont::Normal : kExtraBold));
      tint(shown, given.isEmpty() ? colors.textDim() : colors.text());
      line->addWidget(shown, 1);
      column->addLayout(line);
    }
  }

  if (open) {
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 4, 0, 0);
    actions->setSpacing(6);
    actions->addStretch(1);
    QPointer<QuestionCard> self(this);
    skip_ = new Pill(colors, QStringLiteral("Skip"), [self] {
      if (self) self->skip();
    }, false, true, content);
    // The pill is merely faded while answers are missing and can still be pressed, so the press
    // checks complete itself.
    send_ = new Pill(colors, QStringLiteral("Send"), [self] {
      if (self && self->complete()) self->send();
    }, true, false, content);
    // The effect stays attached for the pill's lifetime; updateSend switches it on to dim the pill
    // and off to show it in full.
    auto* fade = new QGraphicsOpacityEffect(send_);
    fade->setOpacity(0.5);
    send_->setGraphicsEffect(fade);
    actions->addWidget(skip_);
    actions->addWidget(send_);
    column->addLayout(actions);
  }

  body_ = new Card(colors, content, open, this);
  layout()->addWidget(body_);
  // Sets the fade for the new pill and brings the draft in line with the new contents.
  updateSend();
}

// Multiple choice toggles the label. Single choice replaces the pick and clears the typed text, so
// with A picked a tap on B leaves B alone, and a second tap on B keeps it. A late tap on an
// answered card is ignored.
void QuestionCard::pick(int i, const QString& label) {
  if (answered() || i < 0 || i >= item_->questions.size()) return;
  const AskQuestion& q = item_->questions[i];
  QStringList& picked = picked_[i];
  if (q.multiSelect) {
    if (picked.contains(label))
      picked.removeAll(label);
    else
      picked.append(label);
  } else {
    picked = QStringList{label};
    if (QLineEdit* own = own_.value(i)) own->clear();
  }
  // Comes before the send below, so the draft stored on the way is removed again once the answer
  // is out.
  markPicks(i);
  // One tap answers a lone single-choice question.
  if (!q.multiSelect && item_->questions.size() == 1) send();
}

// Sets the rows from picked_, which is the one record of the choices; the rows hold just a copy
// for painting.
void QuestionCard::markPicks(int i) {
  for (AskChoice* row : choices_.value(i)) row->setPicked(picked_[i].contains(row->option().label));
  updateSend();
}

void QuestionCard::ownTyped(int i, const QString& text) {
  // A typed answer replaces a chosen option; a multiple-choice question adds it to the choices.
  if (!item_->questions[i].multiSelect && !text.trimmed().isEmpty() && !picked_[i].isEmpty()) {
    // The pick is dropped for good: deleting the typed text afterwards does not bring it back.
    picked_[i].clear();
    markPicks(i);
    // markPicks has already called updateSend, so a second call would be idle work.
    return;
  }
  updateSend();
}

// Writes the card's present picks and raw text over the stored draft. Once the question is
// answered the draft is removed instead, so no later card resumes it.
void QuestionCard::keepDraft() {
  if (answered()) {
    answerDrafts().remove(item_.get());
    return;
  }
  QStringList typed;
  for (QLineEdit* own : own_) typed << own->text();
  answerDrafts()[item_.get()] = AnswerDraft{item_, picked_, typed};
}

void QuestionCard::updateSend() {
  keepDraft();
  // A closed card has no Send pill, but its draft still had to be dealt with above.
  if (send_)
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(send_->graphicsEffect()))
      fade->setEnabled(!complete());
}

// Does not test complete; the callers see to that, or have just made the one pick needed.
// Questions without an answer are left out, not sent with an empty list.
void QuestionCard::send() {
  if (answered()) return;
  AskAnswer answer;
  for (int i = 0; i < item_->questions.size(); ++i) {
    const QStringList labels = answerOf(i);
    if (!labels.isEmpty()) answer.answers.append({item_->questions[i].question, labels});
  }
  state_.agents().answerQuestion(item_.get(), answer);
  answerDrafts().remove(item_.get());
  // Asks again whether the item is answered instead of taking it for granted; if it is not, the
  // card stays open with its picks.
  if (answered()) rebuild();
}

// Sends an answer with no entries and leaves picks and typed text out of it. The closed card then
// finds no labels and shows "Skipped" under each question.
void QuestionCard::skip() {
  if (answered()) return;
  state_.agents().answerQuestion(item_.get(), AskAnswer{});
  answerDrafts().remove(item_.get());
  if (answered()) rebuild();
}
