#pragma once
// A command line read the way sh (dash) splits it into simple commands, so
// that the agent rules judge what will run. What it cannot read for sure
// (substitutions, compound commands, here-documents, syntax errors) clears
// `sure`; the commands it still finds inside are kept for the deny patterns.
#include <QList>
#include <QString>
#include <QStringList>

struct ShellRedirect {
  QString op;           // "<", ">", ">>", ">|", "<>", "<&", ">&", "<<", "<<-"
  QString target;       // after quote removal
  bool literal = true;  // no expansion, tilde or pattern in the target
};

struct ShellCommand {
  // Quote-removed words after the leading assignments: the program's argv.
  QStringList words;
  // Per word: sh may make other names of it (an expansion, a tilde or a pattern).
  QList<bool> expanded;
  // Each word as text to match patterns against: `canonical` writes every
  // literal word so that sh would read it back as the same word; `plain`
  // drops the quoting. Words with expansions keep their source text in both.
  QString canonical;
  QString plain;
  QString assignments;  // the leading NAME=value words, as written
  QList<ShellRedirect> redirects;
  // Every word is literal and the program's name is no pattern: sh runs
  // exactly `words`.
  bool literal = true;
};

struct ShellLine {
  QList<ShellCommand> commands;
  bool sure = true;
};

ShellLine readShellLine(const QString& line);
