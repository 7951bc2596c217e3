/*
 * Puts a prompt on the screen and completes it with the user's answer as a JsonNode.
 * showVsCodePrompt picks the form by the prompt's dynamic type: a list or a text field floats over
 * the window in a PromptFloat, and a message becomes a notice or a dialog. A panel emits chosen,
 * which floatPanel passes to PromptFloat::answer; that completes the view's closed completion, and
 * the waiting coroutine hands the value on to the prompt. A default JsonNode stands for a prompt
 * closed without an answer. Quick pick answers are indices into the prompt's items, not rows of
 * the filtered list.
 */
#include "ui/docks/vscode_prompts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/l10n.h"
#include "state/notice.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"

namespace {

QColor rgba(QRgb c) { return QColor::fromRgba(c); }

// The code point is used only when the lookup by name finds nothing, so an icon is still drawn.
MaterialGlyph glyphOr(const char* name, char32_t codePoint) {
  return materialGlyph(QString::fromLatin1(name)).value_or(MaterialGlyph{QString::fromLatin1(name), codePoint});
}

// The transparent base and the missing frame let the panel's surface show through the field. The
// placeholder is the text colour at half alpha, so it follows the scheme.
void styleField(QLineEdit* field, const TarnColors& colors) {
  QPalette pal = field->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, rgba(colors.text()));
  pal.setColor(QPalette::PlaceholderText, rgba(withAlpha(colors.text(), 0.5)));
  pal.setColor(QPalette::Highlight, rgba(colors.selection()));
  pal.setColor(QPalette::HighlightedText, rgba(colors.text()));
  field->setPalette(pal);
  field->setFrame(false);
  field->setFont(kitdraw::uiFont(16));
  field->setFixedHeight(36);
}

// The frame of both floating panels, around the panel's column.
QWidget* framed(const TarnColors& colors, QWidget* column) {
  const double r = colors.controlRadius(14);
  auto* surface = new TarnSurface(colors, CornerRadii{r, r, r, r}, true);
  auto* layout = new QVBoxLayout(surface);
  // The surface's own margin is added to the padding here and to the maximum size below, so the
  // visible frame stays within 640 by 460 whatever the margin is. Less 10 px of padding on each
  // side, the column gets at most 620 by 440.
  const int m = surface->margin() + 10;
  layout->setContentsMargins(m, m, m, m);
  layout->addWidget(column);
  surface->setMaximumSize(640 + 2 * surface->margin(), 460 + 2 * surface->margin());
  return surface;
}

}  // namespace

// Removes icon markers with at most one whitespace character after each, then trims the ends:
// "$(sync~spin) Syncing" gives "Syncing". A text made of markers alone comes out empty, which the
// row painter treats like a missing description or detail.
QString stripIcons(const QString& text) {
  static const QRegularExpression marker(QStringLiteral("\\$\\([a-z0-9-]+(~spin)?\\)\\s?"));
  return QString(text).remove(marker).trimmed();
}

// ---- the floating view ----

PromptFloat::PromptFloat(QWidget* window, QWidget* panel, const TarnColors& colors)
    : QWidget(window), panel_(panel), colors_(colors) {
  setFocusPolicy(Qt::StrongFocus);
  // The view becomes the panel's Qt parent and deletes it along with itself.
  panel->setParent(this);
  // Placed again when the window or the panel (a filter shows fewer rows) changes size.
  window->installEventFilter(this);
  panel->installEventFilter(this);
  // Must be read before open() moves the focus into the panel, or answer() would have the wrong
  // widget to give it back to.
  focusBefore_ = QApplication::focusWidget();
  setGeometry(window->rect());
  place();
}

// Takes over the panel in both outcomes: the new view owns it, or it is deleted here when there is
// no window to float over. After a nullptr the caller must not touch the panel again.
PromptFloat* PromptFloat::open(QWidget* context, QWidget* panel, const TarnColors& colors) {
  QWidget* window = context ? context->window() : nullptr;
  if (!window) {
    delete panel;
    return nullptr;
  }
  auto* route = new PromptFloat(window, panel, colors);
  route->show();
  route->raise();
  panel->show();
  // Both prompt panels name their text field as focus proxy, so typing works at once without a
  // click.
  if (QWidget* proxy = panel->focusProxy() ? panel->focusProxy() : panel) proxy->setFocus(Qt::PopupFocusReason);
  return route;
}

// Centres the panel horizontally at a fixed distance from the top, shrinking it where the window
// is too small. A 640 px panel in a 1000 px window sits at x = 180, provided kSide is no larger.
// The inner max with 0 keeps a tiny window from producing a negative size.
void PromptFloat::place() {
  if (!panel_) return;
  const QSize hint = panel_->sizeHint().boundedTo(panel_->maximumSize());
  const int width = std::min(hint.width(), std::max(0, this->width() - 2 * kSide));
  const int x = std::max(kSide, (this->width() - width) / 2);
  panel_->setGeometry(x, kTop, width, std::min(hint.height(), std::max(0, height() - kTop - kSide)));
}

// Only the first answer counts; a later call returns at once, for instance a second click before
// the deletion has happened. Deletion is deferred because this runs inside mouse and key handlers
// of this widget or of the panel's children, which must still exist when those handlers return.
void PromptFloat::answer(JsonNode value) {
  if (closed_.isDone()) return;
  closed_.complete(std::move(value));
  if (focusBefore_) focusBefore_->setFocus(Qt::PopupFocusReason);
  hide();
  deleteLater();
}

void PromptFloat::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Dims the window behind the panel, with about 30% black in a dark scheme and 10% in a light
  // one.
  p.fillRect(rect(), QColor(0, 0, 0, colors_.dark() ? 77 : 26));
}

void PromptFloat::mousePressEvent(QMouseEvent* e) {
  // Presses that the panel's children leave unhandled travel up to this widget too, so the
  // position is checked and only a press beside the panel dismisses.
  if (!panel_ || !panel_->geometry().contains(e->position().toPoint())) answer(JsonNode());
}

void PromptFloat::keyPressEvent(QKeyEvent* e) {
  // The text field has the focus but does not use Escape, so the key travels up through its
  // parents to this handler.
  if (e->key() == Qt::Key_Escape) {
    answer(JsonNode());
    return;
  }
  QWidget::keyPressEvent(e);
}

// The view is in no layout of the window, so it has to follow the window's size itself. A
// LayoutRequest reaches the panel when a size inside it changes, as when refresh() sets a new list
// height; place() then reads the new size hint. The events are not swallowed, since the watched
// widgets need them for their own layout.
bool PromptFloat::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    place();
  }
  if (watched == panel_ && e->type() == QEvent::LayoutRequest) place();
  return QWidget::eventFilter(watched, e);
}

// ---- the quick pick ----

// The painted rows; it never takes the focus, so the filter field keeps it.
class QuickPickRows : public QWidget {
 public:
  QuickPickRows(const TarnColors& colors, std::shared_ptr<VsCodeQuickPick> prompt, QWidget* parent)
      : QWidget(parent), colors_(colors), prompt_(std::move(prompt)) {
    setFocusPolicy(Qt::NoFocus);
  }
  std::function<void(int row)> onTap;
  // Two numberings meet here: shown and checked hold indices into the prompt's items, while
  // highlight is a position within shown.
  void set(QList<int> shown, int highlight, QSet<int> checked) {
    shown_ = std::move(shown);
    highlight_ = highlight;
    checked_ = std::move(checked);
    setFixedHeight(std::max(1, contentHeight()));
    update();
  }
  // A row with a detail line under its label is taller.
  int rowHeight(int row) const {
    const bool detail = row >= 0 && row < shown_.size() && prompt_->items[shown_[row]].detail &&
                        !prompt_->items[shown_[row]].detail->isEmpty();
    // A plain row is 34 px high, or 48 on touch; a detail line makes that 50 or 64. A row out of
    // range counts as plain, which refresh() relies on when the filter leaves no rows.
    const int base = isTouchFirst(this) ? 48 : 34;
    return detail ? base + 16 : base;
  }
  // Adds up the rows above, as heights differ. For rows of 34, 50 and 34 px the tops are 0, 34 and
  // 84, and passing the row count gives the full height, 118.
  int rowTop(int row) const {
    int y = 0;
    for (int i = 0; i < row; ++i) y += rowHeight(i);
    return y;
  }
  int contentHeight() const { return rowTop(int(shown_.size())); }
  // A row owns its top edge but not its bottom one, so with a first row of 34 px, y = 34 already
  // belongs to the second. Below the last row the result is -1.
  int rowAt(int y) const {
    for (int row = 0, top = 0; row < shown_.size(); top += rowHeight(row), ++row)
      if (y >= top && y < top + rowHeight(row)) return row;
    return -1;
  }
  QSize sizeHint() const override { return {600, contentHeight()}; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int row = 0, top = 0; row < shown_.size(); top += rowHeight(row), ++row) {
      const int h = rowHeight(row);
      // Only rows touching the exposed area are painted; tops grow with the row number, so the
      // first one below that area ends the loop.
      if (top > e->rect().bottom()) break;
      if (top + h < e->rect().top()) continue;
      const int index = shown_[row];
      const VsCodeQuickPickItem& item = prompt_->items[index];
      const QRectF box(0, top, width(), h);
      if (row == highlight_) {
        p.setPen(Qt::NoPen);
        p.setBrush(rgba(withAlpha(colors_.accent(), 0.16)));
        p.drawRoundedRect(box.adjusted(0, 1, 0, -1), 6, 6);
      }
      double x = 10;
      if (prompt_->canPickMany) {
        const bool ticked = checked_.contains(index);
        paintGlyph(p, ticked ? glyphOr("check_box", 0xE834) : glyphOr("check_box_outline_blank", 0xE835),
                   QRectF(x, box.center().y() - 9, 18, 18), 18, ticked ? colors_.accent() : colors_.subtext());
        x += 28;
      }
      const QString detail = item.detail ? stripIcons(*item.detail) : QString();
      const double textTop = box.top() + 6;
      // With a detail, the label takes 18 px and the detail the rest: a 50 px row has its label
      // from 6 to 24 and its detail from 24 to 44. Without one, the label is centred in the whole
      // row less 6 px at top and bottom.
      const double labelHeight = detail.isEmpty() ? box.height() - 12 : 18;
      const QFont labelFont = kitdraw::uiFont(14);
      const QFont smallFont = kitdraw::uiFont(12);
      const double right = width() - 10;
      const QString label = stripIcons(item.label);
      const QFontMetricsF lm(labelFont);
      const QString shownLabel = lm.elidedText(label, Qt::ElideRight, std::max(0.0, right - x));
      p.setFont(labelFont);
      p.setPen(rgba(row == highlight_ ? colors_.text() : withAlpha(colors_.text(), 0.9)));
      p.drawText(QRectF(x, textTop, right - x, labelHeight), Qt::AlignVCenter | Qt::AlignLeft, shownLabel);
      const QString description = item.description ? stripIcons(*item.description) : QString();
      if (!description.isEmpty()) {
        // The description starts two spaces after the label as drawn, that is after eliding. A
        // label that fills the row leaves no room, and the description is dropped.
        const double after = x + lm.horizontalAdvance(shownLabel) + lm.horizontalAdvance(QStringLiteral("  "));
        if (after < right) {
          p.setFont(smallFont);
          p.setPen(rgba(colors_.subtext()));
          const QString cut = QFontMetricsF(smallFont).elidedText(description, Qt::ElideRight, right - after);
          p.drawText(QRectF(after, textTop, right - after, labelHeight), Qt::AlignVCenter | Qt::AlignLeft, cut);
        }
      }
      if (!detail.isEmpty()) {
        p.setFont(smallFont);
        p.setPen(rgba(colors_.subtext()));
        const QString cut = QFontMetricsF(smallFont).elidedText(detail, Qt::ElideRight, right - x);
        p.drawText(QRectF(x, textTop + labelHeight, right - x, box.bottom() - 6 - textTop - labelHeight),
                   Qt::AlignVCenter | Qt::AlignLeft, cut);
      }
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    const int row = rowAt(int(e->position().y()));
    if (e->button() == Qt::LeftButton && row >= 0 && onTap) onTap(row);
  }

 private:
  TarnColors colors_;
  std::shared_ptr<VsCodeQuickPick> prompt_;
  QList<int> shown_;
  int highlight_ = 0;
  QSet<int> checked_;
};

VsCodeQuickPickPanel::VsCodeQuickPickPanel(const TarnColors& colors, std::shared_ptr<VsCodeQuickPick> prompt,
                                           QWidget* parent)
    : QWidget(parent), colors_(colors), prompt_(std::move(prompt)) {
  // Ticks are kept by item index, so they survive any change of the filter.
  for (int i = 0; i < prompt_->items.size(); ++i)
    if (prompt_->items[i].picked) checked_.insert(i);
  const auto& l = AppLocalizations::current();
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  field_ = new QLineEdit;
  styleField(field_, colors_);
  field_->setPlaceholderText(prompt_->placeHolder.value_or(l.typeToNarrowTheList()));
  field_->setAccessibleName(field_->placeholderText());
  // Lets eventFilter() take the arrow keys and Space before the field sees them.
  field_->installEventFilter(this);
  layout->addWidget(field_);
  rows_ = new QuickPickRows(colors_, prompt_, nullptr);
  rows_->onTap = [this](int row) { tapRow(row); };
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  // The scroll area stretches the rows to its width, while their height stays the fixed one given
  // in QuickPickRows::set.
  scroll_->setWidgetResizable(true);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The rows lie bare on the panel.
  QPalette bare = scroll_->palette();
  bare.setColor(QPalette::Window, Qt::transparent);
  bare.setColor(QPalette::Base, Qt::transparent);
  scroll_->setPalette(bare);
  scroll_->viewport()->setAutoFillBackground(false);
  rows_->setAutoFillBackground(false);
  scroll_->setWidget(rows_);
  layout->addWidget(scroll_, 1);
  if (prompt_->canPickMany) {
    auto* ok = new TarnButton({.colors = colors_, .label = l.ok(), .onPressed = [this] { accept(); }, .primary = true});
    // A click on the button must not take the focus from the filter field, where the keys are
    // handled.
    ok->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(ok, 0, Qt::AlignRight);
    ok_ = ok;
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(framed(colors_, column));
  setFocusProxy(field_);
  connect(field_, &QLineEdit::textChanged, this, [this] {
    // Another filter text means another list, so the highlight goes back to the first match.
    highlight_ = 0;
    refresh();
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] { accept(); });
  // Comes last because refresh() uses the field, the rows and the scroll area, which must all
  // exist by then.
  refresh();
}

// Gives the item indices that pass the filter, in the prompt's order. The match ignores case and
// looks at label and description, not at the detail; separators are left out even with an empty
// filter.
QList<int> VsCodeQuickPickPanel::shown() const {
  const QString query = field_->text().trimmed().toLower();
  QList<int> out;
  for (int i = 0; i < prompt_->items.size(); ++i) {
    const VsCodeQuickPickItem& item = prompt_->items[i];
    if (item.separator) continue;
    // Matched as given, icon markers and all: "$(gear)" is found by "gear".
    if (query.isEmpty() || item.label.toLower().contains(query) ||
        item.description.value_or(QString()).toLower().contains(query))
      out.append(i);
  }
  return out;
}

// Clamps the stored row to the current list: row 4 of a list cut to two rows becomes 1. An empty
// list gives 0, which is not a valid row, so callers that index with the result check for rows
// first.
int VsCodeQuickPickPanel::highlight() const {
  const qsizetype count = shown().size();
  return highlight_ >= count ? int(std::max<qsizetype>(0, count - 1)) : highlight_;
}

void VsCodeQuickPickPanel::refresh() {
  highlight_ = highlight();
  // The rows must have the new list before their height and row positions are read below.
  rows_->set(shown(), highlight_, checked_);
  // As tall as the rows, up to what the panel's 460 px leave; beyond that the list scrolls.
  scroll_->setFixedHeight(std::clamp(rows_->contentHeight(), 0, 340));
  const int h = rows_->rowHeight(highlight_);
  // Aims at the middle of the highlighted row with a margin just over half its height, so the
  // whole row scrolls into view. For a 34 px row at the top that is y = 17 with a margin of 18.
  scroll_->ensureVisible(0, rows_->rowTop(highlight_) + h / 2, 0, h / 2 + 1);
  updateGeometry();
}

void VsCodeQuickPickPanel::toggle(int index) {
  // remove() tells whether the index was in the set, so an index that was not there is the one to
  // add.
  if (!checked_.remove(index)) checked_.insert(index);
  refresh();
}

// Translates a row into its item index: if the filter shows items 3 and 7, a tap on row 1 answers
// 7. With several picks allowed, a tap only ticks, and the answer waits for accept().
void VsCodeQuickPickPanel::tapRow(int row) {
  const QList<int> rows = shown();
  if (row < 0 || row >= rows.size()) return;
  if (prompt_->canPickMany) {
    toggle(rows[row]);
    return;
  }
  emit chosen(JsonNode(rows[row]));
}

void VsCodeQuickPickPanel::accept() {
  if (prompt_->canPickMany) {
    // Ticks hidden by the filter count too.
    QList<int> ticked(checked_.begin(), checked_.end());
    // A QSet has no fixed order, so the indices are sorted to give the answer in the prompt's
    // order. With nothing ticked the answer is an empty array, which differs from the default
    // JsonNode of a dismissal.
    std::sort(ticked.begin(), ticked.end());
    JsonNode list = JsonNode::array();
    for (int index : ticked) list.append(index);
    emit chosen(list);
    return;
  }
  const QList<int> rows = shown();
  // Enter with no match does nothing and leaves the view open, so the filter can be corrected.
  if (rows.isEmpty()) return;
  emit chosen(JsonNode(rows[highlight()]));
}

bool VsCodeQuickPickPanel::eventFilter(QObject* watched, QEvent* e) {
  if (watched == field_ && e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    const qsizetype count = shown().size();
    if (key->key() == Qt::Key_Down) {
      // Stops at the last row instead of wrapping round. The inner max keeps the highlight at 0
      // when the list is empty.
      highlight_ = int(std::min<qsizetype>(highlight() + 1, std::max<qsizetype>(0, count - 1)));
      refresh();
      return true;
    }
    if (key->key() == Qt::Key_Up) {
      highlight_ = std::max(0, highlight() - 1);
      refresh();
      return true;
    }
    // Space ticks the highlighted row only while the filter is empty; once something is typed it
    // goes to the field as a character, so a filter can contain spaces.
    if (key->key() == Qt::Key_Space && prompt_->canPickMany && count > 0 && field_->text().isEmpty()) {
      toggle(shown()[highlight()]);
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

// ---- the input box ----

VsCodeInputPanel::VsCodeInputPanel(const TarnColors& colors, std::shared_ptr<VsCodeInputBox> prompt, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QWidget;
  column->setMinimumWidth(420);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  if (prompt->title) {
    auto* title = new QLabel(*prompt->title);
    title->setFont(kitdraw::uiFont(13, QFont::Bold));
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, rgba(colors.text()));
    title->setPalette(pal);
    layout->addWidget(title);
  }
  field_ = new QLineEdit;
  styleField(field_, colors);
  if (prompt->placeHolder) field_->setPlaceholderText(*prompt->placeHolder);
  field_->setText(prompt->value.value_or(QString()));
  // The suggested value is selected as a whole, so typing replaces it and Enter accepts it as it
  // stands.
  field_->selectAll();
  if (prompt->password) field_->setEchoMode(QLineEdit::Password);
  // Without a title, the field's accessible name falls back to the placeholder, which may be
  // empty.
  field_->setAccessibleName(prompt->title.value_or(field_->placeholderText()));
  layout->addWidget(field_);
  auto* hint = new QLabel(prompt->prompt.value_or(AppLocalizations::current().pressEnterToConfirmOrEscape()));
  hint->setFont(kitdraw::uiFont(12));
  hint->setWordWrap(true);
  QPalette pal = hint->palette();
  pal.setColor(QPalette::WindowText, rgba(colors.subtext()));
  hint->setPalette(pal);
  layout->addWidget(hint);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(framed(colors, column));
  setFocusProxy(field_);
  // No check: an empty text is an answer too.
  connect(field_, &QLineEdit::returnPressed, this, [this] { emit chosen(JsonNode(field_->text())); });
}

// ---- showing a prompt ----

namespace {

// Shows the panel and stays suspended until its view closes. The prompt is taken by value, so the
// coroutine keeps it alive during the wait; the widgets and colours are used only before it.
QCoro::Task<void> floatPanel(QWidget* context, QWidget* panel, const TarnColors& colors,
                             std::shared_ptr<VsCodePrompt> prompt) {
  PromptFloat* route = PromptFloat::open(context, panel, colors);
  if (!route) {
    // open() has already deleted the panel here. The prompt is still completed, so that nobody is
    // left waiting for it.
    prompt->complete(JsonNode());
    co_return;
  }
  QPointer<PromptFloat> guard(route);
  const auto pick = [guard](JsonNode value) {
    if (guard) guard->answer(std::move(value));
  };
  // The panel comes as a plain QWidget, so the casts find which chosen signal to connect. With the
  // route as context, the connection ends when the view is destroyed.
  if (auto* pickPanel = qobject_cast<VsCodeQuickPickPanel*>(panel))
    QObject::connect(pickPanel, &VsCodeQuickPickPanel::chosen, route, pick);
  if (auto* inputPanel = qobject_cast<VsCodeInputPanel*>(panel))
    QObject::connect(inputPanel, &VsCodeInputPanel::chosen, route, pick);
  // A window closing with the view open dismisses it.
  asynckit::SharedCompletion<JsonNode> closed = route->closed();
  // This also runs after an ordinary close, but by then answer() has already completed the value.
  QObject::connect(route, &QObject::destroyed, [closed]() mutable { closed.complete(JsonNode()); });
  const JsonNode answer = co_await closed.wait();
  prompt->complete(answer);
}

}  // namespace

QCoro::Task<void> showVsCodePrompt(QWidget* context, AppState& app, std::shared_ptr<VsCodePrompt> prompt,
                                   int noticeWaitMs) {
  // A copy, so a prompt already open keeps its colours when the scheme changes.
  const TarnColors colors = app.colors();
  const auto& l = AppLocalizations::current();
  if (auto pick = std::dynamic_pointer_cast<VsCodeQuickPick>(prompt)) {
    QCoro::Task<void> showing = floatPanel(context, new VsCodeQuickPickPanel(colors, pick), colors, prompt);
    co_await std::move(showing);
    co_return;
  }
  if (auto input = std::dynamic_pointer_cast<VsCodeInputBox>(prompt)) {
    QCoro::Task<void> showing = floatPanel(context, new VsCodeInputPanel(colors, input), colors, prompt);
    co_await std::move(showing);
    co_return;
  }
  auto message = std::dynamic_pointer_cast<VsCodeMessagePrompt>(prompt);
  if (!message) {
    // A prompt of an unknown kind is completed at once instead of leaving its caller waiting.
    prompt->complete(JsonNode());
    co_return;
  }
  const NoticeKind kind =
      message->type == 1 ? NoticeKind::error : message->type == 2 ? NoticeKind::warning : NoticeKind::info;
  // Only a non-modal message with exactly one action fits a notice. The others go to the dialog,
  // which has just the cancel button when there are no actions.
  if (message->actions.size() == 1 && !message->modal) {
    const QString action = message->actions.first();
    // The notice can outlive the question, so it holds the prompt weakly; a click after the prompt
    // is gone does nothing.
    std::weak_ptr<VsCodePrompt> weak = prompt;
    app.notify(Notice(message->message, l.extensions(), kind, NoticeAction(action, [weak, action] {
                        if (auto p = weak.lock()) p->complete(JsonNode(action));
                      })));
    // The notice may stay longer; the question does not wait for it.
    QTimer::singleShot(noticeWaitMs, &app, [prompt] { prompt->complete(JsonNode()); });
    // Unlike the other forms, this one returns before there is an answer; the prompt is completed
    // later by the button or the timer. The timer fires even after a click, so complete() can be
    // called twice.
    co_return;
  }
  const MaterialGlyph icon = message->type == 1   ? glyphOr("error_outline", 0xE001)
                             : message->type == 2 ? glyphOr("warning_amber", 0xF083)
                                                  : glyphOr("info_outline", 0xE88F);
  const QString text = message->message;
  const QStringList actions = message->actions;
  const QString cancel = l.cancel();
  const QString title = l.extensions();
  // Captures by value, so the builder does not depend on this coroutine's locals. The buttons hold
  // the route through a guarded pointer, as a press may come when it is already gone.
  DialogBuilder builder = [=](DialogRoute* route) -> QWidget* {
    QPointer<DialogRoute> guard(route);
    auto* body = dialogTextLabel(text, tarnDialogText(colors));
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    std::vector<QWidget*> buttons;
    buttons.push_back(new TarnButton({.colors = colors, .label = cancel, .onPressed = [guard] {
                                        if (guard) guard->dismiss();
                                      }}));
    for (int i = 0; i < actions.size(); ++i) {
      const QString action = actions[i];
      buttons.push_back(new TarnButton({.colors = colors,
                                        .label = action,
                                        .onPressed = [guard, action] {
                                          if (guard) guard->pop(action);
                                        },
                                        .primary = i == actions.size() - 1}));
    }
    return new TarnDialog(
        {.title = title, .colors = colors, .icon = icon, .body = body, .actions = buttons, .width = 480});
  };
  QCoro::Task<std::optional<QString>> shown = showTarnDialog<QString>(context, builder, colors);
  const std::optional<QString> answer = co_await std::move(shown);
  // An action button answers with its label; a dialog closed without a result gives the default
  // JsonNode.
  prompt->complete(answer ? JsonNode(*answer) : JsonNode());
}
