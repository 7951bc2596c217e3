#pragma once
// The small controls of the composer: the drop-down chip and the mode chip, the context tray
// with its chips and token estimate, and the round send button.
#include <QList>
#include <QString>
#include <functional>

#include "agents/agent_model.h"
#include "look/colors.h"
#include "look/file_icons.h"
#include "ui/kit/buttons.h"

class AppState;
class FlowLayout;

// A tappable rounded box: the icon, the label and a drop-down arrow; squeezed below 72 pixels,
// the icon alone with the label as its tooltip.
class Chip : public KitPressable {
  Q_OBJECT
 public:
  static constexpr int kCompactBelow = 72;
  Chip(const TarnColors& colors, MaterialGlyph icon, QString label, std::function<void()> action,
       QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  bool compact() const { return width() < kCompactBelow; }
  bool acts() const override { return bool(action_); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {26, 26}; }

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void setAction(std::function<void()> action) { action_ = std::move(action); }

 private:
  TarnColors colors_;
  MaterialGlyph icon_;
  QString label_;
  std::function<void()> action_;
};

// The agent mode chip: the engine's mode, a menu of the three to change it.
class ModeChip : public Chip {
  Q_OBJECT
 public:
  explicit ModeChip(AppState& state, QWidget* parent = nullptr);
  static QString modeLabel(AgentMode mode);
};

// The current model's name in small bold text; with a choice of models a small arrow and a tap.
class ModelChip : public KitPressable {
  Q_OBJECT
 public:
  ModelChip(const TarnColors& colors, QString label, std::function<void()> action, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  bool acts() const override { return bool(action_); }
  QSize sizeHint() const override;

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  QString label_;
  std::function<void()> action_;
};

// One chip of the context tray: a pending item (a cross removes it) or a suggestion (a tap adds it).
class TrayChip : public KitPressable {
  Q_OBJECT
 public:
  static constexpr int kLabelWidth = 160;
  TrayChip(const TarnColors& colors, ContextItem item, bool suggestion, std::function<void()> remove,
           std::function<void()> tap, QWidget* parent = nullptr);
  const ContextItem& item() const { return item_; }
  bool suggestion() const { return suggestion_; }
  // Where the cross of a pending chip sits, in the chip's coordinates.
  QRect crossRect() const;
  bool acts() const override { return bool(tap_); }
  QSize sizeHint() const override;
  static MaterialGlyph kindIcon(ContextKind kind);

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QString shownLabel() const;
  TarnColors colors_;
  ContextItem item_;
  bool suggestion_;
  std::function<void()> remove_;
  std::function<void()> tap_;
  bool crossPressed_ = false;
};

// Characters the pending items stand for: an item's text, else the open tab's text of its
// path, else 4,000 (a file not open, a folder); an item without text or path is 0.
qint64 contextChars(AppState& state, const ContextItem& item);
// The estimate of the pending context in tokens: a quarter of each item's characters, rounded up.
qint64 contextTokens(AppState& state);

// The engine's pending context as removable chips, the suggestions as chips that add them, and
// "about … tokens"; nothing at all when both are empty.
class ContextTray : public QWidget {
  Q_OBJECT
 public:
  // Three rows of chips; more scroll.
  static constexpr int kMaxHeight = 3 * 24 + 2 * 5;
  ContextTray(AppState& state, QList<ContextItem> suggestions, QWidget* parent = nullptr);
  QList<TrayChip*> chips() const { return chips_; }
  // The estimate's label, null when nothing is pending.
  class QLabel* estimate() const { return estimate_; }
  bool empty() const { return chips_.isEmpty(); }
  QSize sizeHint() const override;
  class QScrollArea* scroller() const { return scroll_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void fit();
  QList<TrayChip*> chips_;
  class QScrollArea* scroll_ = nullptr;
  FlowLayout* flow_ = nullptr;
  class QLabel* estimate_ = nullptr;
};

// The round send button: an arrow on the accent while idle, a stop square while busy. The
// composer handles the tap.
class SendButton : public KitPressable {
  Q_OBJECT
 public:
  SendButton(const TarnColors& colors, bool busy, double diameter, std::function<void()> tap,
             QWidget* parent = nullptr);
  bool busy() const { return busy_; }
  double diameter() const { return diameter_; }
  // Near-black on a light accent (relative luminance above 0.35), white otherwise.
  static QRgb arrowColor(QRgb accent);
  static double luminance(QRgb color);
  bool acts() const override { return bool(tap_); }
  QSize sizeHint() const override;

 protected:
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  bool busy_;
  double diameter_;
  std::function<void()> tap_;
};
