/*
 * Builds three questions as dialogs and awaits their answers: a line of text, a yes or no, and a
 * pick from a list. Each coroutine hands showTarnDialog a builder that makes the widgets for a
 * given route; the buttons, the field or the rows then pop a value on that route, and the awaited
 * result becomes the answer. The callbacks reach the route through a QPointer, so a click that
 * comes after the route is gone does nothing. The option rows measure themselves in heightForWidth
 * and draw in paintEvent with the same numbers, and their list moves the focus between them.
 */
#include "ui/kit/prompts.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "l10n/l10n.h"
#include "look/theme.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pointer_kind.h"

namespace {

using kitdraw::uiFont;

// The style sheet takes the colour as text with the alpha as a fraction, so the alpha byte is
// divided by 255: 0x14FFFFFF becomes white at 20 / 255, about 0.078.
QString css(QRgb c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c) / 255.0);
}

using kitdraw::wrapLines;

// The text field of promptText: Enter submits.
class PromptField : public QLineEdit {
 public:
  PromptField(const TarnColors& colors, std::function<void()> submit) : submit_(std::move(submit)) {
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFont(uiFont(13.5));
    setMinimumHeight(34);
    const QRgb fill = colors.dark() ? 0x14FFFFFF : 0x0F1E2227;
    const QRgb border = colors.dark() ? 0x24FFFFFF : 0x261E2227;
    setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                       " padding: 0 10px; selection-background-color: %5; }"
                       "QLineEdit:focus { border: 1px solid %6; }")
            .arg(css(fill), css(colors.text()), css(border))
            .arg(colors.controlRadius(10))
            .arg(css(withAlpha(colors.accent(), 0.35)), css(withAlpha(colors.accent(), 0.7))));
  }

  void setSubmit(std::function<void()> f) { submit_ = std::move(f); }

 protected:
  // Enter is not passed to QLineEdit, and the event, accepted by default, does not travel on to
  // the parent widgets. submit_ is called without a check, so it must hold a callable.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      submit_();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }

 private:
  std::function<void()> submit_;
};

}  // namespace

std::pair<int, int> promptInitialSelection(const QString& initial) {
  // The last dot counts, so "archive.tar.gz" gives {0, 11} and only ".gz" stays out of the
  // selection. Without a dot the whole text is taken; a single dot at the front gives the empty
  // range {0, 0}.
  const int dot = initial.lastIndexOf(QLatin1Char('.'));
  return {0, dot >= 0 ? dot : static_cast<int>(initial.size())};
}

QCoro::Task<std::optional<QString>> promptText(QWidget* context, QString title, QString actionLabel,
                                               std::optional<QString> hint, QString initial) {
  const TarnColors colors = TarnColors::of(context);
  DialogBuilder builder = [=](DialogRoute* route) -> QWidget* {
    QPointer<DialogRoute> guard(route);
    // Enter in the field submits like the action button.
    auto* real = new PromptField(colors, [] {});
    QPointer<QLineEdit> fieldGuard(real);
    // The handler needs a pointer to the field it belongs to, so it is set once the field exists;
    // until then an empty lambda keeps submit_ callable.
    real->setSubmit([guard, fieldGuard] {
      if (guard && fieldGuard) guard->pop(fieldGuard->text().trimmed());
    });
    real->setText(initial);
    // setText drops any selection and puts the cursor at the end, so the selection has to come
    // after it.
    const auto [start, end] = promptInitialSelection(initial);
    if (end > start)
      real->setSelection(start, end - start);
    else
      real->setCursorPosition(0);
    if (hint) real->setPlaceholderText(*hint);
    real->setAccessibleName(title);
    auto* cancel = new TarnButton(
        {.colors = colors, .label = AppLocalizations::current().cancel(), .onPressed = [guard] {
           if (guard) guard->dismiss();
         }});
    auto* action = new TarnButton({.colors = colors,
                                   .label = actionLabel,
                                   .onPressed =
                                       [guard, real] {
                                         if (guard) guard->pop(real->text().trimmed());
                                       },
                                   .primary = true});
    auto* dialog = new TarnDialog({.title = title,
                                   .colors = colors,
                                   .body = real,
                                   .actions = {cancel, action},
                                   .width = 420,
                                   .scrollable = true});
    // The field takes the focus at once.
    QMetaObject::invokeMethod(
        real,
        [real, start = start, end = end] {
          // The queued call runs when control is back in the event loop, after the builder has
          // returned the dialog, and is dropped if the field is deleted first. The focus reason
          // matters: on focus by Tab a QLineEdit without a selection selects all its text, which
          // would undo the empty start for ".gitignore".
          real->setFocus(Qt::OtherFocusReason);
          if (end > start) real->setSelection(start, end - start);
        },
        Qt::QueuedConnection);
    real->setFocus(Qt::OtherFocusReason);
    return dialog;
  };
  QCoro::Task<std::optional<QString>> shown = showTarnDialog<QString>(context, builder, colors);
  std::optional<QString> answer = co_await std::move(shown);
  co_return answer;
}

QCoro::Task<bool> confirm(QWidget* context, QString title, QString body, QString actionLabel, bool danger) {
  const TarnColors colors = TarnColors::of(context);
  DialogBuilder builder = [=](DialogRoute* route) -> QWidget* {
    QPointer<DialogRoute> guard(route);
    auto* cancel = new TarnButton(
        {.colors = colors, .label = AppLocalizations::current().cancel(), .onPressed = [guard] {
           if (guard) guard->pop(false);
         }});
    auto* action = new TarnButton({.colors = colors,
                                   .label = actionLabel,
                                   .onPressed =
                                       [guard] {
                                         if (guard) guard->pop(true);
                                       },
                                   .danger = danger});
    TarnDialog::Params d;
    d.title = title;
    d.colors = colors;
    d.body = dialogTextLabel(body, tarnDialogText(colors));
    d.actions = {cancel, action};
    d.width = 420;
    d.scrollable = true;
    return new TarnDialog(d);
  };
  QCoro::Task<std::optional<bool>> shown = showTarnDialog<bool>(context, builder, colors);
  const std::optional<bool> answer = co_await std::move(shown);
  // Both ways of saying no end in false: the cancel button pops false, and a dialog closed without
  // an answer yields an empty optional that value_or turns into false.
  co_return answer.value_or(false);
}

QCoro::Task<std::optional<int>> showTarnChoiceIndex(QWidget* context, QString title,
                                                    std::vector<TarnDialogOption::Params> rows,
                                                    TarnColors colors) {
  DialogBuilder builder = [=](DialogRoute* route) -> QWidget* {
    QPointer<DialogRoute> guard(route);
    std::vector<QWidget*> options;
    for (size_t i = 0; i < rows.size(); ++i) {
      // The row's copy gets its onTap replaced and its autofocus set for the first row only,
      // whatever the caller put there. Its colours stay its own; `colors` is used for the dialog.
      TarnDialogOption::Params p = rows[i];
      p.autofocus = i == 0;
      const int index = static_cast<int>(i);
      p.onTap = [guard, index] {
        if (guard) guard->pop(index);
      };
      options.push_back(new TarnDialogOption(p));
    }
    return new TarnDialog({.title = title,
                           .colors = colors,
                           .body = new TarnOptionList(options, 2),
                           .width = 420,
                           .scrollable = true,
                           .bodyPadding = QMargins(10, 10, 10, 10)});
  };
  QCoro::Task<std::optional<int>> shown = showTarnDialog<int>(context, builder, colors);
  const std::optional<int> index = co_await std::move(shown);
  co_return index;
}

// ---- option rows

TarnDialogOption::TarnDialogOption(Params params, QWidget* parent)
    : KitPressable(parent), params_(std::move(params)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(params_.title);
  setAccessibleDescription(params_.description);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

bool TarnDialogOption::large() const { return isTouchFirst(this) || TarnDialogScope::sheetOf(this); }

// Must mirror paintEvent. The text gets the row's width less 10 px at each side, the tile and a 12
// px gap: 360 - 20 - 32 - 12 = 296 for a small row of 360 px. The taller of tile and text plus the
// padding sets the height, so it is at least 32 + 2 * 8 = 48 px, or 36 + 2 * 11 = 58 when large.
int TarnDialogOption::heightForWidth(int w) const {
  const bool lg = large();
  const double tile = lg ? 36 : 32;
  const double textW = w - 20 - tile - 12;
  const QFont tf = uiFont(lg ? 14.5 : 13.5, 700);
  const QFont df = uiFont(lg ? 13 : 12);
  const double titleH =
      wrapLines(params_.title, tf, textW, 2).size() * std::ceil(QFontMetricsF(tf).height() * 1.0);
  double descH = 0;
  if (!params_.description.isEmpty())
    descH =
        1 + wrapLines(params_.description, df, textW, 2).size() * std::ceil(QFontMetricsF(df).height() * 1.0);
  const double content = std::max(tile, titleH + descH);
  return static_cast<int>(std::ceil(content + 2 * (lg ? 11 : 8)));
}

QSize TarnDialogOption::sizeHint() const { return {360, heightForWidth(360)}; }

void TarnDialogOption::activate() {
  // The callback is copied first because running it may close the dialog and destroy this row
  // along with params_.
  auto f = params_.onTap;
  if (f) f();
}

QPainterPath TarnDialogOption::inkShape() const {
  const double r = params_.colors.controlRadius(9);
  return roundedPath(QRectF(rect()), allCorners(r));
}

QRgb TarnDialogOption::inkColor() const {
  return withAlpha(params_.colors.text(), params_.colors.dark() ? 0.1 : 0.08);
}

void TarnDialogOption::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Only the first show takes the focus, so hiding and showing the row again does not pull it away
  // from where the user moved it.
  if (!shownOnce_) {
    shownOnce_ = true;
    if (params_.autofocus) setFocus(Qt::OtherFocusReason);
  }
}

void TarnDialogOption::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TarnColors& c = params_.colors;
  const QPainterPath shape = inkShape();
  // The tints and the press ink go down first, so that tile and text stay on top of them.
  if (showsFocus(this)) p.fillPath(shape, QColor::fromRgba(withAlpha(c.accent(), 0.14)));
  if (hovered()) p.fillPath(shape, QColor::fromRgba(withAlpha(c.text(), c.dark() ? 0.06 : 0.045)));
  p.save();
  p.setClipPath(shape);
  if (PressLayer* layer = PressLayer::find(this)) layer->paint(p);
  p.restore();

  const bool lg = large();
  const double pad = lg ? 11 : 8;
  const double tile = lg ? 36 : 32;
  // The tile, drawn as TarnIconTile draws it.
  const QRectF t(10, pad, tile, tile);
  const double tr = c.controlRadius(0.27 * tile);
  p.fillPath(roundedPath(t, allCorners(tr)), QColor::fromRgba(c.dark() ? 0x14FFFFFF : 0x0F1E2227));
  p.setPen(QPen(QColor::fromRgba(c.dark() ? 0x14FFFFFF : 0x141E2227), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedPath(t.adjusted(0.5, 0.5, -0.5, -0.5), allCorners(std::max(0.0, tr - 0.5))));
  paintGlyph(p, params_.icon, t, 0.53 * tile, c.textMuted());

  const double x = 10 + tile + 12;
  const double textW = width() - x - 10;
  const QFont tf = uiFont(lg ? 14.5 : 13.5, 700);
  const QFont df = uiFont(lg ? 13 : 12);
  const QStringList titleLines = wrapLines(params_.title, tf, textW, 2);
  const QStringList descLines = wrapLines(params_.description, df, textW, 2);
  const double tlh = std::ceil(QFontMetricsF(tf).height());
  const double dlh = std::ceil(QFontMetricsF(df).height());
  const double blockH = titleLines.size() * tlh + (descLines.isEmpty() ? 0 : 1 + descLines.size() * dlh);
  // Text shorter than the tile is centred on it: a 20 px block beside a 32 px tile starts 6 px
  // below the padding. Taller text starts at the padding, and the tile stays at the top.
  double y = pad + std::max(0.0, (std::max(tile, blockH) - blockH) / 2);
  p.setFont(tf);
  p.setPen(QColor::fromRgba(c.text()));
  for (const QString& line : titleLines) {
    p.drawText(QRectF(x, y, textW, tlh), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += tlh;
  }
  if (!descLines.isEmpty()) {
    y += 1;
    p.setFont(df);
    p.setPen(QColor::fromRgba(c.textDim()));
    for (const QString& line : descLines) {
      p.drawText(QRectF(x, y, textW, dlh), Qt::AlignLeft | Qt::AlignVCenter, line);
      y += dlh;
    }
  }
}

// ---- option list

TarnOptionList::TarnOptionList(std::vector<QWidget*> options, int spacing, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), spacing_(spacing) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(spacing_);
  for (QWidget* o : options_) {
    col->addWidget(o);
    // The filter lets the list see a row's keys before the row does.
    o->installEventFilter(this);
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Spacing counts between rows only, so three 48 px rows with a spacing of 2 need 3 * 48 + 2 * 2 =
// 148 px. This matches the layout, which has no margins.
int TarnOptionList::heightForWidth(int w) const {
  int h = 0;
  for (size_t i = 0; i < options_.size(); ++i) {
    QWidget* o = options_[i];
    h += (i ? spacing_ : 0) + (o->hasHeightForWidth() ? o->heightForWidth(w) : o->sizeHint().height());
  }
  return h;
}

bool TarnOptionList::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(e)->key();
  if (key != Qt::Key_Down && key != Qt::Key_Up) return false;
  auto it = std::find(options_.begin(), options_.end(), watched);
  if (it == options_.end()) return false;
  const long i = it - options_.begin();
  const long next = key == Qt::Key_Down ? i + 1 : i - 1;
  if (next >= 0 && next < static_cast<long>(options_.size()))
    options_[static_cast<size_t>(next)]->setFocus(key == Qt::Key_Down ? Qt::TabFocusReason
                                                                      : Qt::BacktabFocusReason);
  // The arrow is used up even at the first or last row, so the focus stops there and does not wrap
  // around or leave the list.
  return true;
}
