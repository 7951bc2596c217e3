#pragma once
// What every agents view shares: the card frame, the pill button, the sideways scroll and the
// dashed outline, and the texts of token counts, money, line counts and failures. The agents
// views speak fixed English.
#include <QCoro/QCoroTask>
#include <QColor>
#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <functional>

#include "look/colors.h"
#include "ui/kit/buttons.h"

class AppState;

// "950 tokens", "1.2k tokens", "46k tokens".
QString tokensLabel(qint64 count);
// "$" and exactly two decimals: 0.5 reads "$0.50".
QString money(double amount);
// A failure as the user reads it: without a leading "Exception: ".
QString failureText(const QString& message);
// Runs what a control started without waiting for it (`what` names it to the runner): a
// failure is logged and posted as a notice in its failureText, and never leaves the slot.
void runAction(AppState& app, QCoro::Task<void> task, QString what);
// "+<added> −<removed>" as rich text for a label of its own: the added count in green, the
// removed one in the error colour when above 0 and dimmed at 0, in the monospace font.
QString lineCountsHtml(const TarnColors& colors, int added, int removed);

// A label for outside text (agent output, titles, commands): never read as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// The rounded frame of a conversation card, its child clipped to the rounded shape. A card
// that waits for the user is highlighted: its border is the accent.
class Card : public QWidget {
  Q_OBJECT
 public:
  Card(const TarnColors& colors, QWidget* child, bool highlighted, QWidget* parent = nullptr);
  bool highlighted() const { return highlighted_; }
  QWidget* child() const { return child_; }
  double radius() const { return colors_.controlRadius(12); }
  QRgb borderColor() const;
  QRgb fillColor() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  TarnColors colors_;
  QWidget* child_;
  bool highlighted_;
};

// A rounded text button that paints its own fill, border and label; the looks differ only in
// their colours.
class LabelButton : public KitPressable {
  Q_OBJECT
 public:
  const QString& label() const { return label_; }
  void setLabel(QString label);
  virtual QRgb labelColor() const = 0;
  virtual QRgb fillColor() const = 0;
  virtual QRgb borderColor() const = 0;
  double radius() const { return colors_.controlRadius(8); }
  bool acts() const override { return bool(action_); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  LabelButton(const TarnColors& colors, QString label, std::function<void()> action, int padding, int height,
              QWidget* parent);
  void activate() override;
  QPainterPath inkShape() const override;
  QRgb inkColor() const override;
  void paintEvent(QPaintEvent*) override;
  TarnColors colors_;

 private:
  QString label_;
  std::function<void()> action_;
  int padding_;
  int height_;
};

// The small text button of the agents views: plain (thin border), primary (accent-tinted) or
// quiet (dim label alone). It has no disabled state.
class Pill : public LabelButton {
  Q_OBJECT
 public:
  Pill(const TarnColors& colors, QString label, std::function<void()> action, bool primary = false,
       bool quiet = false, QWidget* parent = nullptr);
  bool primary() const { return primary_; }
  bool quiet() const { return quiet_; }
  QRgb labelColor() const override;
  QRgb fillColor() const override;
  QRgb borderColor() const override;

 private:
  bool primary_;
  bool quiet_;
};

// The agent pages' translucent card: the card fill, the neutral border, corner radius 14.
class Glass : public QWidget {
  Q_OBJECT
 public:
  Glass(const TarnColors& colors, QWidget* child, int spacing, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  // White at 5 % on dark, 55 % on light; the border white at 14 % on dark, #1E2227 at 15 % on light.
  static QRgb cardFill(const TarnColors& colors);
  static QRgb neutralBorder(const TarnColors& colors);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  QWidget* child_;
};

// The selectable chip of the agent pages (playbooks, module links).
class Choice : public LabelButton {
  Q_OBJECT
 public:
  Choice(const TarnColors& colors, QString label, bool selected, std::function<void()> action,
         QWidget* parent = nullptr);
  bool selected() const { return selected_; }
  QRgb labelColor() const override;
  QRgb fillColor() const override;
  QRgb borderColor() const override;

 private:
  bool selected_;
};

// The status light: a filled circle ringed by a 2-pixel halo of its colour at 25 %.
class Dot : public QWidget {
  Q_OBJECT
 public:
  Dot(QRgb color, double diameter, QWidget* parent = nullptr);
  QRgb color() const { return color_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QRgb color_;
  double diameter_;
};

// An agent's mark at a size, in the agent's colour.
class AgentMarkView : public QWidget {
  Q_OBJECT

 public:
  AgentMarkView(QString agentId, bool dark, int size, QWidget* parent = nullptr);
  const QString& agentId() const { return agentId_; }
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString agentId_;
  bool dark_;
  int size_;
};

// A row in a sideways scroll view; while the row is wider than the view, 10 pixels of room
// under it for the bar.
class SideScroll : public QScrollArea {
  Q_OBJECT
 public:
  explicit SideScroll(QWidget* row, QWidget* parent = nullptr);
  QWidget* row() const { return row_; }
  QSize sizeHint() const override;

 private:
  QWidget* row_;
};

// A dashed rounded outline half a pixel inside the box: dashes of 4, gaps of 3, stroke 1.
class DashedBox : public QWidget {
  Q_OBJECT
 public:
  DashedBox(QColor color, double radius, QWidget* parent = nullptr);
  QColor color() const { return color_; }
  double radius() const { return radius_; }
  // Repaints only when the colour or the radius changed.
  void setLook(QColor color, double radius);
  static void paint(QPainter& p, const QRectF& area, const QColor& color, double radius);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor color_;
  double radius_;
};
