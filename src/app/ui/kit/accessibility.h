#pragma once
// How the kit's painted controls appear to assistive technology: a role for plain widgets
// (the dialog title as a heading), the switch as a checkable toggle and each segment of a
// segmented choice as a selectable child.
#include <QAccessible>
#include <QLabel>

class QWidget;

// Installs the kit's accessibility factory once; every control calls it when it is built.
void installKitAccessibility();
// Gives a widget a role of its own (a heading label, for example).
void setAccessibleRole(QWidget* w, QAccessible::Role role);

// A label announced as a heading (the built-in label interface would win for a plain QLabel).
class TarnHeadingLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TarnHeadingLabel(QWidget* parent = nullptr);
};
