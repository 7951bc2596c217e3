#pragma once
// What a scan of the project found, and the commands it runs.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// Lists keep the order things were found in.
struct ProjectFacts {
  QStringList files;                         // project-relative, "/" separators
  std::optional<QSet<QString>> tracked;      // none when git could not list the project
  QList<std::pair<QString, bool>> heavy;     // generated-output folder -> ignored by git
  QList<std::pair<QString, qint64>> big;     // path -> size in bytes
  QList<std::pair<QString, QString>> texts;  // watched file name -> its text

  bool operator==(const ProjectFacts&) const = default;
};

// Command lines to run in the project folder, and the main language's label.
struct ProjectCommands {
  std::optional<QString> build;
  std::optional<QString> test;
  std::optional<QString> lint;
  std::optional<QString> format;
  std::optional<QString> run;
  std::optional<QString> language;

  bool operator==(const ProjectCommands&) const = default;
};
