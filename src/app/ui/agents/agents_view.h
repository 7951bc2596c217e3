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
#include "ui/agents/conversation_list.h"

class AppState;
class AgentTask;
class ConversationList;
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
  // The views of the conversation's entries that have one (those near what shows), top to
  // bottom (the goal, items, the working and failed-start rows); empty outside the task state.
  // An item of an unknown kind holds an empty slot.
  QList<QWidget*> entries() const;
  ConversationList* conversation() const { return conversation_; }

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

  // The conversation of the selected task: one entry per row of the list, with what its view
  // showed of it. The conversations of the last few tasks shown stay, hidden, so coming back to
  // one shows its views as they were (a long reply is not parsed and laid out again).
  enum class Kind : quint8 { goal, turn, reply, step, command, permission, question, changes, handOff, other, working, failed };
  struct Entry {
    quintptr key = 0;
    AgentItemPtr item;
    Kind kind = Kind::other;
    QString text;
    QString aside;
    qint64 number = 0;
  };
  struct Conversation {
    ConversationList* list = nullptr;
    QList<Entry> entries;
  };
  static Kind kindOf(const AgentItemPtr& item);
  // Brings what the view of an entry shows of it up to date; true when that changed, which
  // makes the view again.
  static bool mark(Entry& e);
  QList<ConversationList::Row> rowsFor(QList<Entry>& entries, qsizetype from);
  void parkConversation();
  void dropParked();
  ConversationList* conversation_ = nullptr;
  QList<Entry> entries_;
  QHash<QString, Conversation> parked_;
  QStringList parkedOrder_;
  static constexpr qsizetype kParked = 3;
};
