#pragma once
// How the open project is built, tested, linted, formatted and run, worked
// out from a scan's manifests and file list; runs nothing, reads no disk.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "agents/project_facts.h"

ProjectCommands detectCommands(const ProjectFacts& facts);

// A file agents read for instructions, and who reads it.
struct InstructionFile {
  QString path;  // project-relative, "/" separators
  QString readBy;
  // The three root files the readiness check manages itself.
  bool root() const;
  bool operator==(const InstructionFile&) const = default;
};

// The instruction files of a file list: fewer path segments first, then by path.
QList<InstructionFile> instructionFiles(const QStringList& files);

// The section of AGENTS.md that this program writes and keeps up to date;
// everything outside its markers belongs to the project's people.
class AgentsMd {
 public:
  static const QString kStart;
  static const QString kEnd;
  // The whole new text of AGENTS.md; repeatable: an up-to-date text comes back unchanged.
  static QString update(const std::optional<QString>& current, const ProjectFacts& facts,
                        const ProjectCommands& commands);
  // From the first character of the start marker to the last of the end marker.
  static QString section(const ProjectFacts& facts, const ProjectCommands& commands);
  // A top-level folder's role word, or "".
  static QString _describe(const QString& folder);
};

enum class FindingState { ok, warn, bad };
enum class FixKind { none, writeInstructions, task, untrack, ignore, safetyNet };

struct Finding {
  QString id;
  FindingState state = FindingState::ok;
  QString title;
  QString detail;
  FixKind fix = FixKind::none;
  std::optional<QString> fixLabel;
  std::optional<QString> path;
  bool operator==(const Finding&) const = default;
};

// How well the project is prepared for coding agents.
struct Readiness {
  QList<Finding> findings;
  ProjectCommands commands;
  // The number of fine findings.
  int ready() const;
};

Readiness assess(const ProjectFacts& facts);
bool isSourceFile(const QString& path);
bool isTestFile(const QString& path);
// Folders with at least two source files and no test mentioning them, sorted.
QStringList untestedFolders(const ProjectFacts& facts);
bool looksSecret(const QString& path);
