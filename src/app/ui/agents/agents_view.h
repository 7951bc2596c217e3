#pragma once
// The agents side panel: the agent bar or the selected task's header, the board, the setup
// guide or the task's conversation, and the composer. It keeps nothing of its own: it follows
// the engine, the task board, the second opinion and the usage book, and keeps the views of
// what did not change (a half-typed answer, an open timeline) across their notifications.
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "agents/agent_model.h"
#include "look/colors.h"

class AppState;
class AgentTask;
class QScrollArea;
class QVBoxLayout;
class TarnIconButton;

class AgentsView : public QWidget {
  Q_OBJECT
 public:
  enum class State { setup, board, task };

  AgentsView(AppState& app, bool phone, std::function<void()> hide, QWidget* parent = nullptr);
  ~AgentsView() override;

  State state() const { return state_; }
  bool phone() const { return phone_; }
  // The collapse button shows when the right dock holds this view alone, open.
  bool collapseShown() const;
  static bool collapseWanted(const AppState& app);
  // The tools menu's rows, label and action.
  std::vector<std::pair<QString, std::function<void()>>> tools() const;
  void openTools();

  // What is on screen now, for the tests and the shell.
  QWidget* header() const { return header_; }
  QWidget* agentBar() const { return agentBar_; }
  QWidget* body() const { return body_; }
  QWidget* composer() const { return composer_; }
  QWidget* picker() const { return picker_; }
  QWidget* cardHeader() const { return cardHeader_; }
  QWidget* strip() const { return strip_; }
  QWidget* reviewBar() const { return reviewBar_; }
  // The conversation's entries, top to bottom (the goal, items, the working and failed-start
  // rows); empty outside the task state. An item of an unknown kind holds an empty slot.
  QList<QWidget*> entries() const;
  QScrollArea* conversation() const { return scroll_; }

  // The card for one transcript item, or an empty slot.
  QWidget* itemView(const AgentItemPtr& item);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void schedule();
  void rebuild();
  void buildHeader();
  void buildTask(AgentTask& task);
  void refreshConversation(AgentTask& task);
  void placePicker();
  void clearTask();

  AppState& app_;
  bool phone_;
  std::function<void()> hide_;
  State state_ = State::board;
  bool scheduled_ = false;

  QVBoxLayout* column_ = nullptr;
  QWidget* header_ = nullptr;
  TarnIconButton* collapse_ = nullptr;
  TarnIconButton* tools_ = nullptr;
  QPointer<QWidget> agentBar_;
  QPointer<QWidget> cardHeader_;
  QPointer<QWidget> banner_;
  QPointer<QWidget> body_;
  QPointer<QWidget> strip_;
  QPointer<QWidget> reviewBar_;
  QPointer<QWidget> composer_;
  QPointer<QWidget> picker_;

  // The task the task widgets were built for, and the composer's.
  std::optional<QString> builtTask_;
  std::optional<QString> composerTask_;
  std::optional<State> builtBody_;
  // The scheme the panel's views were made in (the sliders' corners, tint and glow aside).
  std::optional<TarnColors> builtScheme_;

  // The conversation of the selected task.
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  bool stuckToBottom_ = true;
  struct Kept {
    QPointer<QWidget> view;
    QString mark;  // what the view showed of its item
  };
  static QString signature(const AgentItemPtr& item);
  QHash<const AgentItem*, Kept> cards_;
  QPointer<QWidget> goal_;
  QString goalText_;
  QPointer<QWidget> working_;
  QString workingText_;
  QPointer<QWidget> failed_;
  QString failedText_;
};
