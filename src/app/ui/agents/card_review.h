#pragma once
// What lets the user decide on a card as a whole: the checkpoints it can roll back to, the
// second opinions on it (another agent's review, a race against another agent), and the bar
// that sums up what is left to review and accepts or rejects the card. Each is built from
// the models and built again when the board, the engine or the second opinion notifies.
#include <QString>
#include <QStringList>
#include <QWidget>

#include "look/colors.h"

class AppState;
class Pill;
struct AgentTask;

// The review's findings: its lines without blanks and one leading list marker each.
QStringList reviewFindings(const QString& text);
// The rival's column as a line: "Not started", its status, or its files and checks.
QString raceStatus(const AgentTask& rival);

class Timeline : public QWidget {
  Q_OBJECT
 public:
  Timeline(AppState& state, QString taskId, QWidget* parent = nullptr);
  static constexpr int kMaxHeight = 220;
  // Each row as "time|label".
  QStringList rows() const { return rows_; }
  QList<Pill*> pills() const { return pills_; }
  // The lines that say a checkpoint failed, top to bottom.
  QStringList failures() const { return failures_; }

 private:
  void build();
  AppState& state_;
  QString taskId_;
  QWidget* content_ = nullptr;
  QStringList rows_;
  QList<Pill*> pills_;
  QStringList failures_;
};

class SecondOpinionStrip : public QWidget {
  Q_OBJECT
 public:
  SecondOpinionStrip(AppState& state, QString taskId, QWidget* parent = nullptr);
  // The texts shown, top to bottom, and the pills' labels; empty when nothing applies.
  QStringList texts() const { return texts_; }
  QList<Pill*> pills() const { return pills_; }
  bool empty() const { return texts_.isEmpty(); }

 private:
  void build();
  QWidget* block(const TarnColors& colors, QWidget* header, QWidget* body, QList<Pill*> pills);
  AppState& state_;
  QString taskId_;
  QWidget* content_ = nullptr;
  QStringList texts_;
  QList<Pill*> pills_;
};

class CardReview : public QWidget {
  Q_OBJECT
 public:
  CardReview(AppState& state, QString taskId, QWidget* parent = nullptr);
  // The summary as plain text ("2 files  +3 −1").
  const QString& summary() const { return summary_; }
  bool failing() const { return failing_; }
  QList<Pill*> pills() const { return pills_; }
  QWidget* summaryLink() const { return link_; }

 private:
  void build();
  AppState& state_;
  QString taskId_;
  QWidget* content_ = nullptr;
  QString summary_;
  bool failing_ = false;
  QList<Pill*> pills_;
  QWidget* link_ = nullptr;
};
