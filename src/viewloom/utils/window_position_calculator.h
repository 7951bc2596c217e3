#pragma once
// Where a new window goes: the work area of the display under the cursor.
#include <QPointF>
#include <QSizeF>
#include <functional>

#include "viewloom/screen_retriever/screen_retriever.h"
#include "viewloom/window_options.h"

namespace viewloom {

class WindowPositionCalculator {
 public:
  using DisplayResolver = std::function<Display()>;

  static WindowPositionCalculator& instance();
  explicit WindowPositionCalculator(DisplayResolver resolver = {});

  // Errors of the screen queries reach the caller unchanged.
  QPointF calcWindowPosition(QSizeF size, Alignment alignment = Alignment::center()) const;
  static QPointF calcPosition(double x0, double y0, QSizeF size, double workHeight, double workWidth,
                              Alignment alignment = Alignment::center());

  void setDisplayResolver(DisplayResolver resolver) { resolver_ = std::move(resolver); }
  static Display displayUnderCursorOrPrimary(ScreenRetriever& retriever);

 private:
  DisplayResolver resolver_;
};

}  // namespace viewloom
