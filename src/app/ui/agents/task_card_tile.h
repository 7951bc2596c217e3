#pragma once
// One task card as the boards draw it, the chips on it, and the chip that picks where new
// tasks work. A tile keeps nothing but what it was built with: the boards build it anew
// whenever the board or the engine notifies.
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "agents/tasks.h"
#include "look/colors.h"
#include "ui/kit/buttons.h"

class AppState;
struct MaterialGlyph;

// The label of a task's source key, read by the part before its first ":"; empty for a
// source without one (a task typed by hand).
QString sourceLabel(const QString& source);

// A column's name on the boards and in the card menu: "To do", "Working", "Needs review", "Done".
QString boardColumnTitle(TaskColumn column);

// The item id a dragged card travels under, and back.
QString taskDragItem(const QString& taskId);
std::optional<QString> taskOfDragItem(const QString& item);

// The task whose tile is being dragged, for the whole process; null while no card is
// dragged. It follows the drag controller, so a drag that ends anywhere, or is cancelled,
// sets it back.
class DraggedTask : public QObject {
  Q_OBJECT
 public:
  static DraggedTask& instance();
  const std::shared_ptr<AgentTask>& task() const { return task_; }
  // The tile about to start a drag names its task; the drag's start makes it the dragged one.
  void offer(std::shared_ptr<AgentTask> task) { offered_ = std::move(task); }

 signals:
  void changed();

 private:
  DraggedTask();
  void set(std::shared_ptr<AgentTask> task);

  std::shared_ptr<AgentTask> task_;
  std::shared_ptr<AgentTask> offered_;
};

// A small text chip of the tag row.
class Tag : public QWidget {
 public:
  Tag(const TarnColors& colors, QString text, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  QRgb color() const { return colors_.subtext(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  QString text_;
};

// A check's outcome on a card: its key and an icon in the state's colour; the detail in the tooltip.
class Badge : public QWidget {
 public:
  Badge(const TarnColors& colors, QString key, TaskBadge badge, QWidget* parent = nullptr);
  const QString& key() const { return key_; }
  QRgb color() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  QString key_;
  TaskBadge badge_;
};

// Where new tasks work; a tap opens the two places under it.
class PlaceChip : public KitPressable {
  Q_OBJECT
 public:
  explicit PlaceChip(AppState& app, QWidget* parent = nullptr);
  QString label() const;
  bool acts() const override { return true; }
  QSize sizeHint() const override;

 protected:
  void activate() override;
  QRgb inkColor() const override;
  QPainterPath inkShape() const override;
  void paintEvent(QPaintEvent*) override;

 private:
  AppState& app_;
  TarnColors colors_;
  TaskPlace place_;
};

class TaskCardTile : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPadding = 12;
  static constexpr int kUnboundedDragWidth = 260;

  TaskCardTile(AppState& app, std::shared_ptr<AgentTask> task, bool fullPage, QWidget* parent = nullptr);

  // Everything of the task and its board that the card shows: two cards of equal looks draw
  // alike, so a board whose cards all look as before need not build them again.
  static QString lookOf(AppState& app, const AgentTask& task);

  // The process-wide dragged task.
  static DraggedTask& dragged() { return DraggedTask::instance(); }

  const std::shared_ptr<AgentTask>& task() const { return task_; }
  bool fullPage() const { return fullPage_; }
  // What the card shows.
  QString agentName() const;
  QString status() const;
  QString secondLine() const { return agentName() + QStringLiteral(" · ") + status(); }
  QRgb secondLineColor() const;
  QRgb fillColor() const;
  // The fill painted now: a card rebuilt with another fill than its task's card had fades to
  // it over kFadeMs.
  QRgb shownFill() const { return shown_; }
  static constexpr int kFadeMs = 200;
  QRgb borderColor() const;
  bool busy() const;
  int titleLines() const { return fullPage_ ? 3 : 2; }
  // The tag row's chips in order; empty when the card has no tag row.
  QList<QWidget*> tags() const { return tags_; }
  QStringList tagTexts() const;
  // The picture a drag carries: a fresh card as wide as this tile (260 when unbounded), at 90 %.
  QPixmap dragPicture() const;
  // The tile's width once a layout gave it one, else 260.
  int dragWidth() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {120, heightForWidth(120)}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;

 private:
  struct Geometry {
    QStringList title;
    double titleTop = 0, lineHeight = 0, secondTop = 0, tagsTop = 0, height = 0;
    QList<QRect> tags;
  };
  // Kept for the last width asked: layouts ask the height for a width many times.
  const Geometry& layoutFor(int width) const;
  void tap();
  void followDrag();

  AppState& app_;
  TarnColors colors_;
  std::shared_ptr<AgentTask> task_;
  bool fullPage_;
  QList<QWidget*> tags_;
  mutable std::optional<std::pair<int, Geometry>> geometry_;
  QTimer spin_;
  QRgb shown_ = 0;
  int turn_ = 0;
  bool pressed_ = false;
  QPoint grabbedAt_;
};
