#pragma once
// Which window a widget is in: the root marks each view's host with the real
// id of its window, and code inside the view finds the nearest mark.
#include <QWidget>
#include <optional>
#include <stdexcept>

namespace viewloom {

class ViewScope {
 public:
  qint64 realId = 0;
  static void attach(QWidget* host, qint64 realId);
  static std::optional<ViewScope> maybeOf(const QWidget* context);
  // Throws std::logic_error outside every view.
  static ViewScope of(const QWidget* context);
};

}  // namespace viewloom
