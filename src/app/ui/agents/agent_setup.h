#pragma once
// Getting an agent running: the setup guide the panel shows while no agent is installed, and
// the card of a task whose start failed.
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "agents/agent_values.h"
#include "look/colors.h"

class AppState;
class Pill;

// A numbered step of the guide.
class SetupStep : public QWidget {
  Q_OBJECT
 public:
  SetupStep(const TarnColors& colors, int number, QString text, QWidget* parent = nullptr);
  int number() const { return number_; }
  QString text() const;

 private:
  int number_;
  class QLabel* text_;
};

// One catalogue agent: its name, vendor and install line, "Install", and for an agent of the
// user's own "Not found" with a remove button.
class SetupRow : public QWidget {
  Q_OBJECT
 public:
  SetupRow(AppState& state, std::shared_ptr<AgentInfo> agent, QWidget* parent = nullptr);
  Pill* installPill() const { return install_; }
  QWidget* removeButton() const { return remove_; }
  QWidget* notFound() const { return notFound_; }

 private:
  Pill* install_ = nullptr;
  QWidget* remove_ = nullptr;
  QWidget* notFound_ = nullptr;
};

// The row "Other" that opens the custom agent dialog.
class SetupOther : public QWidget {
  Q_OBJECT
 public:
  explicit SetupOther(AppState& state, QWidget* parent = nullptr);
  Pill* addPill() const { return add_; }

  // The dialog lives with the picker's views; none set: "Add" opens nothing.
  using Opener = std::function<void(QWidget* context, AppState& state)>;
  static void setCustomAgentDialog(Opener open);
  static bool hasCustomAgentDialog();

 private:
  Pill* add_ = nullptr;
};

class AgentSetup : public QScrollArea {
  Q_OBJECT
 public:
  explicit AgentSetup(AppState& state, QWidget* parent = nullptr);
  QList<SetupRow*> rows() const { return rows_; }
  Pill* checkAgainPill() const { return checkAgain_; }
  Pill* apiKeyPill() const { return apiKey_; }
  // Detects again; the notice names every start command when still nothing is installed.
  void checkAgain();

 private:
  AppState& state_;
  QList<SetupRow*> rows_;
  Pill* checkAgain_ = nullptr;
  Pill* apiKey_ = nullptr;
};

// The card of a task whose start failed: why, then "Open Logs", "Use " another agent found on
// this computer, and "Retry" while the task's agent is still in the catalogue.
class FailedStart : public QWidget {
  Q_OBJECT
 public:
  FailedStart(AppState& state, QString taskId, QWidget* parent = nullptr);
  QList<Pill*> pills() const { return pills_; }
  QString detail() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AppState& state_;
  QString taskId_;
  QList<Pill*> pills_;
  class QLabel* detail_ = nullptr;
};
