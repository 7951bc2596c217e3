#pragma once
// The window's project check: runs the readiness scan and assessment on
// request, keeps the last result for the check page, turns a finding into a
// card on the board (Velmora's own proposals, or a task for an agent), and
// keeps the generated section of AGENTS.md current after a manifest is saved.
// Writes no project file itself: every edit is a proposal in the shared draft.
// Held by the window model for its whole life; its coroutines check a
// QPointer after every wait.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "agents/project_facts.h"
#include "agents/readiness.h"
#include "core/notify.h"

class TaskBoard;
struct AgentTask;

class ReadinessCheck : public Notifier {
  Q_OBJECT
 public:
  using Scanner = std::function<QCoro::Task<ProjectFacts>()>;

  ReadinessCheck(TaskBoard& tasks, Scanner scanner, QObject* parent = nullptr);
  ~ReadinessCheck() override;

  TaskBoard& tasks() const { return tasks_; }
  const std::optional<Readiness>& readiness() const { return readiness_; }
  // The last scan, also stored by the checks that scan through this service.
  const std::optional<ProjectFacts>& facts() const { return facts_; }
  void setFacts(ProjectFacts facts);
  // The stored scan, or a fresh one that is stored.
  QCoro::Task<ProjectFacts> currentFacts();
  bool busy() const { return busy_; }

  // Scans, assesses, keeps both; a failing scan reaches the caller and keeps the last readiness.
  QCoro::Task<Readiness> run();
  // The finding's open card, or a new fix card.
  QCoro::Task<std::shared_ptr<AgentTask>> fix(Finding finding);
  // The first card of the finding that is not done.
  AgentTask* cardFor(const Finding& finding) const;
  // After a manifest was saved: rescans and re-proposes a stale AGENTS.md
  // section. Saves come every second while auto-save runs, so one rescan
  // runs and at most one more waits; calls meanwhile fold into that one.
  QCoro::Task<void> manifestChanged();
  void reset();

  static QStringList _defaultIgnores(const std::optional<QString>& language);

 private:
  AgentTask& _card(const Finding& finding, const QString& title, const QString& goal);
  std::shared_ptr<AgentTask> _ready(AgentTask& card);
  QCoro::Task<void> propose(std::shared_ptr<AgentTask> card, QString path, QString text);
  QCoro::Task<void> refreshAgentsMd();

  TaskBoard& tasks_;
  Scanner scanner_;
  std::optional<Readiness> readiness_;
  std::optional<ProjectFacts> facts_;
  bool busy_ = false;
  bool manifestRunning_ = false;
  bool manifestAgain_ = false;
};
