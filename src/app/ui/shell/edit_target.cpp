/*
 * Keeps track of the widget that last took keyboard focus and can be edited, and sends edit
 * commands back to it. Focus changes update the target through focusChanged; invoke restores the
 * focus, waits one turn of the event loop, then has handlerOf decide how to deliver the command.
 * Text fields get a slot call, while code editors and terminals get synthetic key events. The
 * target is held through a guarded pointer, so a widget destroyed in the meantime turns the
 * command into nothing.
 */
#include "ui/shell/edit_target.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

namespace {

enum class Kind { none, textField, codeEditor, terminal };

// What handles editing for a focused widget, and the widget that does.
std::pair<Kind, QWidget*> handlerOf(QWidget* w) {
  // Climbs from the focused widget itself, because the focus may sit on an inner child of an
  // editor or terminal.
  for (; w; w = w->parentWidget()) {
    // A read-only field ends the climb with Kind::none, so an enclosing editor does not receive
    // its commands instead.
    if (auto* line = qobject_cast<QLineEdit*>(w))
      return {line->isReadOnly() ? Kind::none : Kind::textField, w};
    if (auto* text = qobject_cast<QTextEdit*>(w))
      return {text->isReadOnly() ? Kind::none : Kind::textField, w};
    // QPlainTextEdit does not derive from QTextEdit, so it needs a test of its own.
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
      return {plain->isReadOnly() ? Kind::none : Kind::textField, w};
    // By class name: the editor and terminal views live in areas the shell does not link.
    if (w->inherits("CodeEditor")) return {Kind::codeEditor, w};
    if (w->inherits("TerminalView")) return {Kind::terminal, w};
  }
  return {Kind::none, nullptr};
}

// The strings must match the slot names that QLineEdit, QTextEdit and QPlainTextEdit share, since
// the call looks them up at run time.
const char* slotOf(TextEditCommand c) {
  switch (c) {
    case TextEditCommand::undo:
      return "undo";
    case TextEditCommand::redo:
      return "redo";
    case TextEditCommand::cut:
      return "cut";
    case TextEditCommand::copy:
      return "copy";
    case TextEditCommand::paste:
      return "paste";
    case TextEditCommand::selectAll:
      return "selectAll";
  }
  return "";
}

QKeySequence::StandardKey standardKeyOf(TextEditCommand c) {
  switch (c) {
    case TextEditCommand::undo:
      return QKeySequence::Undo;
    case TextEditCommand::redo:
      return QKeySequence::Redo;
    case TextEditCommand::cut:
      return QKeySequence::Cut;
    case TextEditCommand::copy:
      return QKeySequence::Copy;
    case TextEditCommand::paste:
      return QKeySequence::Paste;
    case TextEditCommand::selectAll:
      return QKeySequence::SelectAll;
  }
  return QKeySequence::UnknownKey;
}

// sendEvent delivers before it returns, which is why both events can live on the stack.
void sendKey(QWidget* to, QKeyCombination combo) {
  QKeyEvent press(QEvent::KeyPress, combo.key(), combo.keyboardModifiers());
  QApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, combo.key(), combo.keyboardModifiers());
  QApplication::sendEvent(to, &release);
}

}  // namespace

EditTarget::EditTarget(QObject* parent, std::function<bool(QWidget*)> accepts)
    : QObject(parent), accepts_(std::move(accepts)) {
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusChanged(now); });
  // Picks up a widget that was focused before the connection existed.
  focusChanged(QApplication::focusWidget());
}

void EditTarget::focusChanged(QWidget* now) {
  // A focus that moves anywhere else (a button, a menu, a list) keeps the target.
  if (now && handlerOf(now).first != Kind::none && (!accepts_ || accepts_(now))) target_ = now;
}

void EditTarget::invoke(TextEditCommand command) {
  if (!target_) return;
  target_->setFocus(Qt::OtherFocusReason);
  // The delayed call keeps its own guarded copy, so a focus change before it runs cannot redirect
  // the command to another widget.
  QPointer<QWidget> target = target_;
  // With this as context, the call is dropped if the EditTarget is destroyed first.
  QTimer::singleShot(0, this, [target, command] {
    if (!target) return;
    // Resolved again at run time: a field that became read-only since it was remembered now yields
    // Kind::none.
    const auto [kind, handler] = handlerOf(target);
    switch (kind) {
      case Kind::textField:
        QMetaObject::invokeMethod(handler, slotOf(command));
        break;
      case Kind::codeEditor: {
        const QList<QKeySequence> keys = QKeySequence::keyBindings(standardKeyOf(command));
        // Sent to the focused widget rather than the handler found above it, using the first key
        // of the platform's first binding.
        if (!keys.isEmpty()) sendKey(target, keys.first()[0]);
        break;
      }
      case Kind::terminal:
        // A terminal only copies and pastes, with its own keys; Ctrl+Z or Ctrl+C would reach the shell.
        if (command == TextEditCommand::copy)
          sendKey(target, QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C));
        else if (command == TextEditCommand::paste)
          sendKey(target, QKeyCombination(Qt::ControlModifier, Qt::Key_V));
        break;
      case Kind::none:
        break;
    }
  });
}
