#pragma once
// The header of the selected task card with its menu.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/kit/menus.h"

class AppState;
class ElidedText;
class TarnIconButton;
struct AgentTask;

// The menu rows of a task card: "Start" (To do only), its agent's terminal, the second-opinion
// entries, "Move to" each other column, "Delete task".
std::vector<MenuEntry> taskMenu(AppState& state, AgentTask& task);
// "Ask <agent> to review" and "Race <agent> on this task" for each other agent, after a divider;
// none for a review, a rejected card, or with no other agent.
std::vector<MenuEntry> secondOpinionEntries(AppState& state, AgentTask& task);

// The back button, the agent's mark, title and subtitle, and the undo, checkpoints and more
// buttons; the checkpoints toggle shows `timeline(...)` under the row.
class CardHeader : public QWidget {
  Q_OBJECT
 public:
  CardHeader(AppState& app, QString taskId, std::function<QWidget*(QWidget* parent)> timeline,
             QWidget* parent = nullptr);
  const QString& taskId() const { return taskId_; }
  ElidedText* title() const { return title_; }
  ElidedText* subtitle() const { return subtitle_; }
  // None without a checkpoint.
  TarnIconButton* undoButton() const { return undo_; }
  TarnIconButton* historyButton() const { return history_; }
  TarnIconButton* moreButton() const { return more_; }
  TarnIconButton* backButton() const { return back_; }
  bool timelineOpen() const { return open_; }
  void setTimelineOpen(bool open);
  // None while closed.
  QWidget* timeline() const { return timeline_; }
  // "To do · live in your files · 1.2k tokens".
  static QString subtitleOf(const AgentTask& task);
  static QString columnTitle(int column);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void build();
  // Reads the card again (title, counts, busy state) without making the row anew.
  void refresh();
  AgentTask* task() const;

  AppState& app_;
  QString taskId_;
  std::function<QWidget*(QWidget*)> makeTimeline_;
  bool open_ = false;
  ElidedText* title_ = nullptr;
  ElidedText* subtitle_ = nullptr;
  TarnIconButton* back_ = nullptr;
  TarnIconButton* undo_ = nullptr;
  TarnIconButton* history_ = nullptr;
  TarnIconButton* more_ = nullptr;
  QPointer<QWidget> timeline_;
};

