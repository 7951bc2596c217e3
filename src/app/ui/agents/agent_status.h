#pragma once
// The status-bar item that tells which agents are at work and how many cards wait for review,
// and the conversation card of one agent asking another for help.
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "agents/agent_model.h"
#include "ui/agents/agent_parts.h"

class AppState;
struct AgentTask;

class AgentStatusItem : public QWidget {
  Q_OBJECT
 public:
  explicit AgentStatusItem(AppState& app, QWidget* parent = nullptr);
  struct Segment {
    QString text;
    bool bold = false;
    bool operator==(const Segment&) const = default;
  };
  // What the item reads, in pieces; empty (and the item hidden) when nothing works or waits.
  const QList<Segment>& segments() const { return segments_; }
  QString text() const;
  // The cards whose session runs a turn, in board order, and the cards in review (the
  // program's own proposals aside).
  QList<AgentTask*> working();
  QList<AgentTask*> toReview();
  // What a click does.
  void activate();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void refresh();
  void follow();

  AppState& app_;
  QList<Segment> segments_;
  bool busy_ = false;
  bool following_ = false;
};

// One agent's message to another, shown in both conversations, marked "via Velmora".
class HandOff : public Card {
  Q_OBJECT
 public:
  HandOff(AppState& app, std::shared_ptr<AgentHandOff> item, QWidget* parent = nullptr);
  // "<from> → <to>" with the names the engine gives the ids.
  QString fromName() const { return from_; }
  QString toName() const { return to_; }
  QLabel* message() const { return message_; }

 private:
  QString from_, to_;
  QLabel* message_ = nullptr;
};
