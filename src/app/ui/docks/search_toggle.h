#pragma once
// The small two-state button of a search field ("Aa", ".*"): a checkable button, so assistive
// technology hears a toggle with its state.
#include <QPushButton>
#include <functional>
#include <memory>

#include "look/colors.h"

class Motion;

class SearchToggle : public QPushButton {
  Q_OBJECT
 public:
  static constexpr int kChangeMs = 120;

  SearchToggle(QString label, QString tooltip, bool value, std::function<void()> onTap, const TarnColors& colors,
               QWidget* parent = nullptr);
  ~SearchToggle() override;
  bool value() const { return isChecked(); }
  void setValue(bool value);
  bool hovered() const { return hovered_; }
  QSize sizeHint() const override { return {26, 22}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void nextCheckState() override {}

 private:
  TarnColors colors_;
  bool hovered_ = false;
  // How far the look has gone towards on, and towards hovered (0 to 1).
  std::unique_ptr<Motion> on_;
  std::unique_ptr<Motion> hover_;
};
