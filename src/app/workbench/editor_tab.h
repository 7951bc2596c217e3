#pragma once
// The tabs of the editor area. A tab stands in the layout under its id; the
// model's tab list decides which tab objects exist.
#include <QString>
#include <memory>
#include <optional>

#include "core/notify.h"
#include "editor/code_controller.h"
#include "extensions/extension_host.h"

class WorkspaceFs;

class EditorTab {
 public:
  virtual ~EditorTab();
  virtual QString id() const = 0;
  virtual QString title() const = 0;
};

// An open file with its document model.
class FileTab : public EditorTab {
 public:
  FileTab(QString path, std::unique_ptr<CodeController> controller);
  QString id() const override { return QStringLiteral("file:") + path; }
  // The last segment of the path, split at "\" or "/".
  QString title() const override;

  // True while the editor's text differs from the text last read or written.
  bool dirty() const;
  // The text as last read from or written to the file.
  const QString& savedText() const { return savedText_; }
  void setSavedText(const QString& text);

  QString path;
  std::unique_ptr<CodeController> controller;
  std::optional<LanguageContribution> language;
  // The workspace the file was opened in: a tab kept through a change of
  // workspace still saves and reloads there.
  std::shared_ptr<WorkspaceFs> fs;
  // A change on disk collided with unsaved changes: only a save by hand may write
  // over it, never an automatic one.
  bool diskCollision = false;

 private:
  friend class AppState;
  QString savedText_;
  // The save point of the editor's history stands for savedText_ unless the
  // saved text was set to something the editor does not hold.
  bool savePointValid_ = true;
  // What the edit handler saw last, so that only this tab's own flips notify.
  quint64 lastRevision_ = 0;
  // The editor's revision right after an agent's write into it.
  quint64 agentRevision_ = 0;
  bool lastDirty_ = false;
  // The text the edit handler saw last while agents were at work, to find
  // the line the person typed on.
  std::optional<QString> typedText_;
};

class SettingsTab : public EditorTab {
 public:
  QString id() const override { return QStringLiteral("settings"); }
  QString title() const override;
};

// At most one extension page is open; a new one takes the old one's place.
class ExtensionTab : public EditorTab {
 public:
  explicit ExtensionTab(QString extensionId) : extensionId(std::move(extensionId)) {}
  QString id() const override { return QStringLiteral("ext:") + extensionId; }
  QString title() const override;
  const QString extensionId;
};

// The changes of one file; the path is workspace-relative with "/".
class DiffTab : public EditorTab {
 public:
  explicit DiffTab(QString path) : path(std::move(path)) {}
  QString id() const override { return QStringLiteral("diff:") + path; }
  QString title() const override;
  const QString path;
};

class WelcomeTab : public EditorTab {
 public:
  QString id() const override { return QStringLiteral("welcome"); }
  QString title() const override;
};

// The agent pages: fixed ids and English titles.
class AgentPageTab : public EditorTab {
 public:
  QString id() const override { return id_; }
  QString title() const override { return title_; }

 protected:
  AgentPageTab(QString id, QString title) : id_(std::move(id)), title_(std::move(title)) {}

 private:
  QString id_;
  QString title_;
};

class TaskBoardTab : public AgentPageTab {
 public:
  TaskBoardTab() : AgentPageTab(QStringLiteral("agent-board"), QStringLiteral("Tasks")) {}
};
class UsageTab : public AgentPageTab {
 public:
  UsageTab() : AgentPageTab(QStringLiteral("agent-usage"), QStringLiteral("Usage")) {}
};
class ProjectMapTab : public AgentPageTab {
 public:
  ProjectMapTab() : AgentPageTab(QStringLiteral("agent-map"), QStringLiteral("Project map")) {}
};
class PromptsTab : public AgentPageTab {
 public:
  PromptsTab() : AgentPageTab(QStringLiteral("agent-prompts"), QStringLiteral("Prompts")) {}
};
class PlansTab : public AgentPageTab {
 public:
  PlansTab() : AgentPageTab(QStringLiteral("agent-plans"), QStringLiteral("Plans")) {}
};
class AgentRulesTab : public AgentPageTab {
 public:
  AgentRulesTab() : AgentPageTab(QStringLiteral("agent-rules"), QStringLiteral("Agent rules")) {}
};
class ReadinessTab : public AgentPageTab {
 public:
  ReadinessTab() : AgentPageTab(QStringLiteral("agent-readiness"), QStringLiteral("Project check")) {}
};

// The one review of agent changes: the file it shows, the card it reviews
// (none: every change) and the agent active when it was made. The review
// page listens to it.
class AgentReviewTab : public Notifier, public EditorTab {
  Q_OBJECT
 public:
  AgentReviewTab(std::optional<QString> path, std::optional<QString> task, QString agentId)
      : path(std::move(path)), task(std::move(task)), agentId(std::move(agentId)) {}
  QString id() const override { return QStringLiteral("agent-review"); }
  QString title() const override { return QStringLiteral("Review changes"); }
  // Points the tab at a path; the card changes too unless `keepTask`.
  void show(std::optional<QString> path, std::optional<QString> task = std::nullopt, bool keepTask = true);

  std::optional<QString> path;
  std::optional<QString> task;
  const QString agentId;
};
