#pragma once
// Where the Edit menu's undo, redo, cut, copy, paste and select-all go: the
// text field, code editor or terminal that last had the keyboard focus, even
// though choosing the menu row moved the focus away.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/shell/menu_bar_menus.h"

class EditTarget : public QObject {
 public:
  // Listens to every focus change from now on; `accepts`, when given, says which
  // focused widgets may become the target (a window's own, not its dialogs').
  explicit EditTarget(QObject* parent = nullptr, std::function<bool(QWidget*)> accepts = {});

  // Gives the remembered target the focus again and, one loop turn later, runs
  // the command there as its own keys would; nothing when it has gone.
  void invoke(TextEditCommand command);
  QWidget* target() const { return target_; }

 private:
  void focusChanged(QWidget* now);
  std::function<bool(QWidget*)> accepts_;
  QPointer<QWidget> target_;
};
