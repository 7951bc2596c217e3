#pragma once
// The dialog that adds one of the user's own agents: any program that speaks the Agent Client
// Protocol, started by a command line the user types, with optional environment variables.
// It only collects the three inputs; AppState stores, adds and detects the agent.
#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "agents/custom_agents.h"
#include "look/colors.h"

class AppState;
class QLineEdit;
class QPlainTextEdit;
class TarnButton;
struct AgentInfo;

// Opens the dialog over the window of `context`; once it closed with an agent, adds it and
// toasts whether its program was found. A failure to store it reaches the caller.
QCoro::Task<void> showCustomAgentDialog(QWidget* context, AppState& app);

// The toast after adding: found or not on the PATH, naming the program the command line starts.
QString customAgentAddedText(const AgentInfo& added, const QString& commandLine);

// The dialog's body: presets, name, command line and environment.
class CustomAgentForm : public QWidget {
  Q_OBJECT
 public:
  explicit CustomAgentForm(const TarnColors& colors, QWidget* parent = nullptr);
  QLineEdit* nameField() const { return name_; }
  QLineEdit* commandField() const { return command_; }
  QPlainTextEdit* envField() const { return env_; }
  const QList<TarnButton*>& presets() const { return presets_; }
  // The agent of the inputs, trimmed; none while the name or the command line is blank. The
  // environment text is read here, not while it is typed.
  std::optional<CustomAgent> result() const;
  // Sets the name and the command line; the environment stays.
  void choosePreset(const QString& name, const QString& command);

 signals:
  // The name or the command line changed, or a preset was chosen.
  void inputsChanged();

 private:
  void fitEnv();
  void refit();

  QLineEdit* name_;
  QLineEdit* command_;
  QPlainTextEdit* env_;
  QList<TarnButton*> presets_;
};
