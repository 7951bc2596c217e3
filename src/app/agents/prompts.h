#pragma once
// The prompt library: the project's prompt templates under .velmora/prompts/
// and the built-in ones; running a template starts a card, and a template can
// be exported as a command file of Claude Code and Gemini CLI.
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "agents/agent_values.h"
#include "core/notify.h"

class TaskBoard;
struct AgentTask;

// The values of a template's placeholders.
struct PromptVars {
  std::optional<QString> selection;
  std::optional<QString> file;  // project-relative, "/" separators
  std::optional<QString> symbol;
  std::optional<int> line;
  std::optional<QString> language;
  std::optional<QString> test;
  std::optional<QString> build;
  std::optional<QString> lint;
  std::optional<QString> project;

  QList<std::pair<QString, QString>> map() const;  // placeholder name -> value text
  bool operator==(const PromptVars&) const = default;
};

struct PromptTemplate {
  QString name;
  QString body;                  // with placeholders
  std::optional<QString> agent;  // the agent that should run it
  std::optional<QString> path;   // project-relative; none for a built-in one
  bool builtIn = false;

  static PromptTemplate parse(const QString& path, const QString& text);
  QString toFile() const;
  QString fill(const PromptVars& vars) const;
  QString toClaudeCommand() const;
  QString toGeminiCommand() const;
  bool operator==(const PromptTemplate&) const = default;
};

class PromptLibrary : public Notifier {
  Q_OBJECT
 public:
  using List = std::function<QCoro::Task<QStringList>(QString folder)>;
  using DeleteFile = std::function<QCoro::Task<void>(QString path)>;
  // Whether the project lives only in memory, where nothing can be saved.
  using Scratch = std::function<bool()>;
  static const QString kFolder;
  static const QList<PromptTemplate>& builtIns();

  PromptLibrary(TaskBoard& board, List list, DeleteFile deleteFile, Scratch scratch, QObject* parent = nullptr);

  bool loaded() const { return loaded_; }
  const QList<PromptTemplate>& templates() const { return templates_; }
  QList<PromptTemplate> all() const;

  QCoro::Task<void> load();
  // Starts the card at once; its first turn goes on.
  AgentTask& run(const PromptTemplate& prompt, const PromptVars& vars, const QList<ContextItem>& context,
                 const std::optional<QString>& agentId = std::nullopt);
  // Both throw UserError in a scratch workspace, which cannot keep a file.
  QCoro::Task<QString> save(QString name, QString body, std::optional<QString> agent = std::nullopt);
  QCoro::Task<std::pair<QString, QString>> export_(PromptTemplate prompt);
  QCoro::Task<void> delete_(PromptTemplate prompt);
  static QString slug(const QString& name);

 private:
  void refuseInScratch() const;

  TaskBoard& board_;
  List list_;
  DeleteFile deleteFile_;
  Scratch scratch_;
  QList<PromptTemplate> templates_;
  bool loaded_ = false;
};
