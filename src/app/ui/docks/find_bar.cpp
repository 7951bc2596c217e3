/*
 * Finds text in one editor tab and replaces it, from a bar with a query row and a replace row that
 * starts hidden. recount() turns the query and its two toggles into matches_ and current_, and
 * publish() shows them as a count and passes them to the controller. The stored ranges are offsets
 * into the text, so stepping and single replacement first call recountIfStale(), while
 * replaceAll() searches afresh. Key presses from both fields and from the bar itself meet in
 * handleKey().
 */
#include "ui/docks/find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/code_controller.h"
#include "grammar/text_find.h"
#include "l10n/gen/app_localizations.h"
#include "ui/docks/command_palette.h"
#include "ui/docks/frosted_panel.h"
#include "ui/docks/search_toggle.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "workbench/editor_tab.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}

// The translucent face the bar's controls stand on.
class FindFace : public QWidget {
 public:
  FindFace(const TarnColors& colors, QWidget* parent = nullptr) : QWidget(parent), colors_(colors) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintFrostedFace(p, QRectF(rect()), colors_.controlRadius(10), colors_);
  }

 private:
  TarnColors colors_;
};

QLineEdit* findField(const QString& hint, const TarnColors& colors, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setPlaceholderText(hint);
  field->setFont(kitdraw::font(QStringLiteral("JetBrainsMono"), 13));
  stylePaletteField(field, colors);
  field->setMinimumHeight(26);
  return field;
}

}  // namespace

FindBar::FindBar(FileTab& tab, const TarnColors& colors, std::function<void()> onClose,
                 std::function<void(int line)> onReveal, QWidget* parent)
    : QWidget(parent),
      controller_(tab.controller.get()),
      colors_(colors),
      onClose_(std::move(onClose)),
      onReveal_(std::move(onReveal)) {
  const AppLocalizations& l = AppLocalizations::current();
  setObjectName(QStringLiteral("find-") + tab.id());
  setFixedWidth(kWidth);
  auto* face = new FindFace(colors);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frostedPanel(face, colors.controlRadius(10), this));

  auto* rows = new QVBoxLayout(face);
  rows->setContentsMargins(6, 5, 6, 5);
  rows->setSpacing(4);
  auto* first = new QHBoxLayout;
  first->setSpacing(2);
  auto iconButton = [&](MaterialGlyph icon, const QString& tooltip, std::function<void()> action) {
    auto* b = new TarnIconButton({.icon = std::move(icon),
                                  .tooltip = tooltip,
                                  .onPressed = std::move(action),
                                  .color = colors.subtext(),
                                  .size = 16,
                                  .compact = true,
                                  .colors = colors},
                                 face);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    return b;
  };
  replaceToggle_ = iconButton(glyph("chevron_right", 0xE5CC), l.replace(), [this] { setShowReplace(!showReplace_); });
  first->addWidget(replaceToggle_);
  query_ = findField(l.find(), colors, face);
  first->addWidget(query_, 1);
  count_ = new QLabel(face);
  // A fixed width keeps the buttons to the right from shifting as the count changes.
  count_->setFixedWidth(56);
  count_->setAlignment(Qt::AlignCenter);
  count_->setFont(kitdraw::uiFont(12));
  QPalette pal = count_->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.muted()));
  count_->setPalette(pal);
  first->addWidget(count_);
  caseToggle_ = new SearchToggle(
      QStringLiteral("Aa"), l.matchCase(), false, [this] { setMatchCase(!matchCase_); }, colors, face);
  regexToggle_ = new SearchToggle(
      QStringLiteral(".*"), l.regularExpression(), false, [this] { setRegex(!regex_); }, colors, face);
  first->addWidget(caseToggle_);
  first->addWidget(regexToggle_);
  first->addWidget(iconButton(glyph("arrow_upward", 0xE5D8), l.previousShiftEnter(), [this] { previous(); }));
  first->addWidget(iconButton(glyph("arrow_downward", 0xE5DB), l.nextEnter(), [this] { next(); }));
  first->addWidget(iconButton(kit_glyph::close(), l.closeEsc(), [this] {
    if (onClose_) onClose_();
  }));
  rows->addLayout(first);

  replaceRow_ = new QWidget(face);
  auto* second = new QHBoxLayout(replaceRow_);
  // Indented under the query field.
  second->setContentsMargins(replaceToggle_->sizeHint().width() + 2, 0, 0, 0);
  second->setSpacing(4);
  replacement_ = findField(l.replace(), colors, replaceRow_);
  second->addWidget(replacement_, 1);
  second->addWidget(new TarnButton({.colors = colors, .label = l.replace(), .onPressed = [this] { replaceOne(); }}));
  second->addWidget(new TarnButton({.colors = colors, .label = l.all(), .onPressed = [this] { replaceAll(); }}));
  replaceRow_->hide();
  rows->addWidget(replaceRow_);

  // The filter sees Escape, Enter and F3 before the line edits do, so these keys work while the
  // user is typing.
  query_->installEventFilter(this);
  replacement_->installEventFilter(this);
  connect(query_, &QLineEdit::textChanged, this, [this] { recount(); });

  // Opening: a selection within one line is what the user looks for.
  if (controller_) {
    const TextSelection s = controller_->selection();
    if (s.isValid() && !s.isCollapsed()) {
      const QString picked = controller_->textIn(s.start(), s.end());
      if (!picked.contains(u'\n') && !picked.contains(u'\r')) {
        // Keeps textChanged from starting a search here; the recount() at the end of the
        // constructor does it once, with or without a picked text.
        const QSignalBlocker quiet(query_);
        query_->setText(picked);
        query_->selectAll();
      }
    }
  }
  recount();
}

FindBar::~FindBar() {
  // The controller can outlive the bar, so the matches it was given are taken back.
  if (controller_) controller_->setMatches({}, -1);
}

QString FindBar::countText() const {
  if (matches_.isEmpty()) return AppLocalizations::current().none();
  // current_ counts from zero: index 2 among 7 matches reads "3 of 7". The total is the size of
  // the stored list, which kMatchCap limits.
  return QString::number(current_ + 1) + QStringLiteral(" of ") + QString::number(matches_.size());
}

void FindBar::setMatchCase(bool on) {
  matchCase_ = on;
  caseToggle_->setValue(on);
  recount();
}

void FindBar::setRegex(bool on) {
  regex_ = on;
  regexToggle_->setValue(on);
  recount();
}

void FindBar::setShowReplace(bool on) {
  showReplace_ = on;
  replaceRow_->setVisible(on);
  // setParams() takes a complete set, so the tooltip, action and colours are given again along
  // with the one thing that changes, the arrow.
  replaceToggle_->setParams({.icon = on ? glyph("expand_more", 0xE5CF) : glyph("chevron_right", 0xE5CC),
                             .tooltip = AppLocalizations::current().replace(),
                             .onPressed = [this] { setShowReplace(!showReplace_); },
                             .color = colors_.subtext(),
                             .size = 16,
                             .compact = true,
                             .colors = colors_});
  // The bar's height depends on whether the replace row shows.
  adjustSize();
}

void FindBar::recount() {
  matches_.clear();
  current_ = -1;
  if (!controller_) return;
  // Remembers which state of the text the ranges belong to, for recountIfStale() to compare.
  countedRevision_ = controller_->revision();
  const QString query = query_->text();
  if (!query.isEmpty()) {
    // An invalid pattern, or one that runs over its budget, finds nothing and says nothing.
    if (const auto find = TextFind::compile(query, regex_, matchCase_))
      if (const auto found = find->matches(controller_->text(), kMatchCap)) {
        matches_.reserve(found->size());
        for (const FindSpan& s : *found) matches_.append({s.start, s.end});
      }
  }
  if (!matches_.isEmpty()) {
    const TextSelection s = controller_->selection();
    // The current match is the first one starting at or after the selection's start, wrapping to
    // the first of all. With matches at 5, 20 and 40, a start of 12 picks index 1 and a start of
    // 50 picks index 0.
    const qsizetype from = s.isValid() ? s.start() : 0;
    const auto at = std::find_if(matches_.begin(), matches_.end(), [&](const TextRange& r) { return r.start >= from; });
    current_ = at == matches_.end() ? 0 : int(at - matches_.begin());
  }
  // Also reached with no matches, which clears the earlier ones from the editor.
  publish();
}

void FindBar::recountIfStale() {
  // Editing the text moves or destroys matches without the bar hearing of it, so a changed
  // revision means that the stored offsets can no longer be used.
  if (controller_ && controller_->revision() != countedRevision_) recount();
}

void FindBar::publish() {
  count_->setText(countText());
  if (controller_) controller_->setMatches(matches_, current_);
}

void FindBar::go(int step) {
  recountIfStale();
  if (!controller_ || matches_.isEmpty()) return;
  const int n = int(matches_.size());
  // Wraps both ways. The remainder of a negative number is negative in C++, hence the added n:
  // from 0 with a step of -1 and n = 5, -1 becomes 4.
  current_ = ((current_ + step) % n + n) % n;
  publish();
  const TextRange r = matches_[current_];
  // Selecting the match also keeps a later recount() on it, as that starts looking from the
  // selection's start.
  controller_->setSelection({r.start, r.end});
  if (onReveal_) onReveal_(int(controller_->lineAt(r.start)) + 1);
}

void FindBar::replaceOne() {
  recountIfStale();
  if (!controller_ || current_ < 0 || current_ >= matches_.size()) return;
  const TextRange r = matches_[current_];
  // Inserted as typed, in regular expression mode too: group references are not expanded.
  const QString with = replacement_->text();
  EditingValue value = controller_->value();
  // The list was counted on this very text, so the range still holds its match.
  value.text.replace(r.start, r.end - r.start, with);
  // With the caret behind the inserted text, recount() moves on to the next match instead of one
  // inside the replacement. Replacing the first "a" of "a b a" by "aa" puts the caret at 2, and
  // the match at 5 becomes current.
  value.selection = TextSelection::caret(r.start + with.size());
  value.composing = TextRange();
  controller_->setValue(value);
  recount();
}

void FindBar::replaceAll() {
  if (!controller_) return;
  const QString query = query_->text();
  const auto find = TextFind::compile(query, regex_, matchCase_);
  // A pattern that does not compile leaves the text untouched.
  if (!find) return;
  const QString& text = controller_->text();
  // Its own pass over the whole text: the shown list stops at its cap.
  const auto found = find->matches(text);
  if (!found || found->isEmpty()) {
    recount();
    return;
  }
  const QString with = replacement_->text();
  QString out;
  out.reserve(text.size());
  qsizetype at = 0;
  // Copies the gap before each match, then the replacement, and continues behind the match. For
  // "a-b-c" with "-" replaced by "+", the spans 1-2 and 3-4 give "a+b+", and the tail after the
  // loop adds "c". This relies on spans that ascend and do not overlap.
  for (const FindSpan& s : *found) {
    out.append(QStringView(text).mid(at, s.start - at));
    out.append(with);
    at = s.end;
  }
  out.append(QStringView(text).mid(at));
  // The whole result is set in one call, with the caret at the start, so the recount() that
  // follows begins from the top if the new text still matches.
  controller_->setValue({std::move(out), TextSelection::caret(0), TextRange()});
  recount();
}

// Returns true when the key was used up. The field matters for a plain Enter alone, which replaces
// in the replacement field and steps forward elsewhere.
bool FindBar::handleKey(QKeyEvent* event, bool inReplaceField) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (event->key() == Qt::Key_Escape) {
    if (onClose_) onClose_();
    return true;
  }
  if (event->key() == Qt::Key_F3) {
    next();
    return true;
  }
  // Tested before the plain Enter below, which would otherwise take this case as well.
  if (enter && (event->modifiers() & Qt::ShiftModifier)) {
    previous();
    return true;
  }
  if (enter) {
    if (inReplaceField)
      replaceOne();
    else
      next();
    return true;
  }
  return false;
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == query_ || watched == replacement_))
    if (handleKey(static_cast<QKeyEvent*>(event), watched == replacement_)) return true;
  return QWidget::eventFilter(watched, event);
}

void FindBar::keyPressEvent(QKeyEvent* event) {
  // Takes keys that reach the bar itself rather than one of its fields, so Enter here steps to the
  // next match.
  if (!handleKey(event, false)) QWidget::keyPressEvent(event);
}

void FindBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first showing takes the focus; showing the bar again later leaves it where it is.
  if (focused_) return;
  focused_ = true;
  // Put off until control returns to the event loop, after the show event has been handled.
  // Passing this as the context drops the call if the bar is destroyed before then.
  QTimer::singleShot(0, this, [this] { query_->setFocus(Qt::OtherFocusReason); });
}
