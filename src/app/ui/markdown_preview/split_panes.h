#pragma once
// Two views side by side, or stacked when there is too little width, with a draggable divider.
// It keeps no fraction: the owner holds it, hands it in and stores what a drag reports.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "look/colors.h"

class Splitter;

class SplitPanes : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kDivider = 6;
  static constexpr double kSideBySideFrom = 406;

  SplitPanes(QWidget* first, QWidget* second, double fraction, std::function<void(double)> onChanged,
             TarnColors colors, QWidget* parent = nullptr);

  // The first pane's size along the run.
  static double firstSize(double extent, double fraction, double minPane);

  void setFraction(double fraction);
  double fraction() const { return fraction_; }
  void setColors(const TarnColors& colors);
  bool sideBySide() const { return sideBySide_; }
  Splitter* handle() const { return handle_; }
  QWidget* first() const { return first_; }
  QWidget* second() const { return second_; }
  // Takes the panes back out (their parent becomes none).
  void release();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void relayout();
  void dragged(double delta);

  QPointer<QWidget> first_;
  QPointer<QWidget> second_;
  double fraction_;
  std::function<void(double)> onChanged_;
  TarnColors colors_;
  Splitter* handle_ = nullptr;
  bool sideBySide_ = true;
  double firstSize_ = 0;
  QRectF line_;
};
