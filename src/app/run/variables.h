#pragma once
// ${...} variables of the file being worked on, for commands, arguments,
// working folders and environment values.
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <optional>

// Name and value, in the fixed order of fileVariables.
using RunVariables = QList<QPair<QString, QString>>;

struct FileVariableOptions {
  std::optional<int> lineNumber;
  std::optional<QString> selectedText;
};

RunVariables fileVariables(const QString& file, const QString& separator, const QString& workspaceFolder,
                           const FileVariableOptions& options = {});

// Every reference replaced in one pass; an unknown name stays as written and
// ${env:NAME} reads `env`.
QString substituteVariables(const QString& text, const RunVariables& variables,
                            const QProcessEnvironment& env = QProcessEnvironment());
