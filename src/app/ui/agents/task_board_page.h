#pragma once
// The task cards in their four columns: the full-page board of the "Tasks" tab and the
// compact board of the agents panel, which also lists what waits on the user's other
// devices. Neither keeps data of its own: they read the board, the engine and the pocket
// inbox, and change the board only through its operations.
#include <QList>
#include <QPointer>
#include <QWidget>

#include "agents/tasks.h"
#include "look/colors.h"

class AppState;
class EmptyState;
class PocketCard;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;
class TaskCardTile;

// A column's heading: its title in upper case, then its count.
class ColumnTitle : public QWidget {
  Q_OBJECT
 public:
  ColumnTitle(const TarnColors& colors, QString title, int count, QWidget* parent = nullptr);
  QString text() const { return title_.toUpper(); }
  int count() const { return count_; }
  QRgb color() const { return colors_.subtext(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  QString title_;
  int count_;
};

// The placeholder of an empty column on the full page, in a dashed outline.
class EmptyColumn : public QWidget {
  Q_OBJECT
 public:
  EmptyColumn(const TarnColors& colors, TaskColumn column, QWidget* parent = nullptr);
  QString text() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {200, heightForWidth(200)}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  TaskColumn column_;
};

// A column that takes a card dragged from another column: into Working from To do it
// starts the card, anywhere else it only moves it.
class ColumnDrop : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFadeMs = 120;

  ColumnDrop(AppState& app, TaskColumn column, QWidget* body, QWidget* parent = nullptr);
  TaskColumn column() const { return column_; }
  QWidget* body() const { return body_; }
  // Whether a card dragged now would be taken, and whether one hovers.
  bool accepts(const AgentTask& task) const { return task.column != column_; }
  bool highlighted() const { return hovering_; }
  // 0 without a hover, 1 once the highlight has faded in.
  double highlight() const { return highlight_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  class Overlay;
  void hover(bool on);

  AppState& app_;
  TaskColumn column_;
  QWidget* body_;
  Overlay* overlay_;
  QVariantAnimation* fade_;
  bool hovering_ = false;
  double highlight_ = 0;
};

class TaskBoardPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMargin = 24;
  // From this width the columns share the row; below it each is kNarrowColumn wide and the
  // row scrolls sideways.
  static constexpr int kWideFrom = 1116;
  static constexpr int kNarrowColumn = 270;
  static constexpr int kGap = 12;
  static constexpr int kEmptyWidth = 360;

  explicit TaskBoardPage(AppState& app, QWidget* parent = nullptr);

  QString subtitle() const;
  EmptyState* emptyState() const { return empty_; }
  const QList<ColumnDrop*>& columns() const { return columns_; }
  // The sideways scroll of the row of columns; none while the board is empty.
  QScrollArea* sideScroll() const { return scroll_; }
  QList<TaskCardTile*> tiles(TaskColumn column) const;
  // The queued refresh, done now: built again only when what the page shows changed.
  void refreshNow();
  // How many times the page was built, for tests.
  int builds() const { return builds_; }

 private:
  class Columns;
  QString look() const;
  void scheduleRefresh();
  void build();
  QWidget* column(TaskColumn column);

  AppState& app_;
  TarnColors colors_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
  EmptyState* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QList<ColumnDrop*> columns_;
  bool queued_ = false;
  QString look_;
  int builds_ = 0;
};

// The board of the agents panel: what waits elsewhere, then the columns that hold cards
// (every column while a card is dragged), what waits on the user first.
class BoardPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDoneShown = 5;
  static constexpr int kShown = 50;
  static constexpr int kDropArea = 30;

  explicit BoardPanel(AppState& app, QWidget* parent = nullptr);

  EmptyState* emptyState() const { return empty_; }
  const QList<ColumnDrop*>& columns() const { return columns_; }
  QList<TaskCardTile*> tiles(TaskColumn column) const;
  const QList<PocketCard*>& pocketCards() const { return pocket_; }
  ColumnTitle* titleOf(TaskColumn column) const;
  ColumnTitle* pocketTitle() const { return pocketTitle_; }
  void refreshNow();
  int builds() const { return builds_; }

 private:
  QString look() const;
  void scheduleRefresh();
  void build();
  QWidget* list();

  AppState& app_;
  TarnColors colors_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
  EmptyState* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QList<ColumnDrop*> columns_;
  QList<PocketCard*> pocket_;
  ColumnTitle* pocketTitle_ = nullptr;
  bool queued_ = false;
  QString look_;
  int builds_ = 0;
};
