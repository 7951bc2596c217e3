/*
 * Puts a plain error view in the place of a view whose construction threw. buildOrError() runs the
 * factory, turns whatever it throws into a record, passes that record to the process-wide hook and
 * then builds an ErrorView from it. The view writes its text once, as unformatted runs in fixed
 * colours, and lets the surrounding scroll area do the scrolling.
 */
#include "ui/pages/error_view.h"

#include <QPalette>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include "core/user_error.h"
#include "look/theme.h"

namespace {
// Created on first use, so a hook can be set during start-up without depending on the order in
// which globals are built.
ViewErrorHook& viewErrorHook() {
  static ViewErrorHook hook;
  return hook;
}

// Keeps the first kStackLines lines, so a stack of 20 lines is cut to 8 and a shorter one stays
// whole. No stack gives an empty string, which the view takes as nothing to add.
QString firstStackLines(const std::optional<QString>& stack) {
  if (!stack) return {};
  return stack->split(QLatin1Char('\n')).mid(0, ErrorView::kStackLines).join(QLatin1Char('\n'));
}

QTextCharFormat run(double points, QRgb color, int weight = QFont::Normal, const QString& family = {}) {
  QTextCharFormat f;
  f.setFontPointSize(points);
  f.setFontWeight(weight);
  f.setForeground(QColor::fromRgba(color));
  if (!family.isEmpty()) {
    // Our name for the code font, as Qt reports it once loaded; any monospace else.
    const QString reported = reportedFontFamily(family);
    f.setFontFamilies({reported.isEmpty() ? family : reported, QStringLiteral("monospace")});
    f.setFontFixedPitch(true);
  }
  return f;
}
}  // namespace

ErrorView::ErrorView(ViewErrorRecord record, QWidget* parent)
    : QScrollArea(parent), record_(std::move(record)) {
  setObjectName(QStringLiteral("errorView"));
  setLayoutDirection(Qt::LeftToRight);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Fixed colours, whatever the application's palette and style sheet say.
  const QString background = QColor::fromRgba(kBackground).name();
  setStyleSheet(QStringLiteral("QScrollArea#errorView, QScrollArea#errorView > QWidget > QWidget, "
                               "QTextEdit#errorText { background: %1; border: none; }")
                    .arg(background));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(kBackground));
  pal.setColor(QPalette::Base, QColor::fromRgba(kBackground));
  setPalette(pal);
  setAutoFillBackground(true);

  text_ = new QTextEdit;
  text_->setObjectName(QStringLiteral("errorText"));
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setPalette(pal);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->document()->setDocumentMargin(16);
  QTextCursor c(text_->document());
  // Plain runs, never HTML: the error's text is shown as it is.
  c.insertText(QStringLiteral("This view hit an error\n\n"), run(15, kTitleColor, 700));
  // Reads record_, because the parameter was moved from in the initialiser list.
  c.insertText(record_.error + QStringLiteral("\n\n"), run(13, kErrorColor));
  const QString stack = firstStackLines(record_.stack);
  if (!stack.isEmpty())
    c.insertText(stack, run(11, kStackColor, QFont::Normal, QStringLiteral("JetBrainsMono")));
  // The scroll area scrolls; the text grows to its content.
  text_->document()->setTextWidth(-1);
  // Connected after the text is in, so those insertions don't reach it; the call below sets the
  // first height. The fraction is cut off and 2 added, so a document 140.6 high gets 142.
  connect(text_->document(), &QTextDocument::contentsChanged, text_,
          [t = text_] { t->setMinimumHeight(int(t->document()->size().height()) + 2); });
  text_->setMinimumHeight(int(text_->document()->size().height()) + 2);
  setWidget(text_);
}

// Joins the same three parts in the same order as the constructor inserts them, so the two must
// change together.
QString ErrorView::textOf(const ViewErrorRecord& record) {
  return QStringLiteral("This view hit an error\n\n") + record.error + QStringLiteral("\n\n") +
         firstStackLines(record.stack);
}

// Hands back the old hook so that a caller can put it back later. An empty function turns
// reporting off.
ViewErrorHook setViewErrorHook(ViewErrorHook hook) {
  ViewErrorHook previous = std::move(viewErrorHook());
  viewErrorHook() = std::move(hook);
  return previous;
}

ViewErrorRecord viewErrorRecord(const QString& component, std::exception_ptr error) {
  // Records made here carry no stack, so their view ends after the error text.
  return ViewErrorRecord{ErrorValue(error).text, std::nullopt, component};
}

QWidget* buildOrError(const QString& component, const std::function<QWidget*(QWidget* parent)>& factory,
                      QWidget* parent) {
  ViewErrorRecord record;
  try {
    return factory(parent);
  } catch (...) {
    // The exception can be fetched just while its handler runs, so the record is filled here and
    // used after the handler has ended.
    record = viewErrorRecord(component, std::current_exception());
  }
  if (const ViewErrorHook& hook = viewErrorHook()) {
    try {
      // The hook gets the record before it is moved into the view below; after that move it would
      // be empty.
      hook(record);
    } catch (...) {
      // A failing report must not take the error view with it.
    }
  }
  return new ErrorView(std::move(record), parent);
}
