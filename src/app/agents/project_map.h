#pragma once
// Where things are in the project, for agents before they search: source files
// grouped into modules by folder, their entry points, which module imports
// which, and the tests of each. Written to .velmora/map.md.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

#include "core/notify.h"

struct MapModule {
  QString path;  // "." for files at the root
  QStringList files;
  QStringList tests;
  QStringList entryPoints;
  QStringList uses;    // a set in insertion order
  QStringList usedBy;  // a set in insertion order
  bool operator==(const MapModule&) const = default;
};

struct ProjectMapData {
  QList<MapModule> modules;
  bool truncated = false;
  // Source and test files that could not be read (too large, unreadable, gone meanwhile): left
  // out of the imports and named in the map.
  QStringList unread;
  const MapModule* operator[](const QString& path) const;
  qsizetype fileCount() const;
};

class ProjectMap : public Notifier {
  Q_OBJECT
 public:
  using ListFiles = std::function<QCoro::Task<QStringList>()>;
  using PackageName = std::function<QCoro::Task<std::optional<QString>>()>;
  using Read = std::function<QCoro::Task<std::optional<QString>>(QString relative)>;
  using Write = std::function<QCoro::Task<void>(QString relative, QString text)>;

  static constexpr int kMaxSources = 3000;
  static constexpr int kImportSearchChars = 20000;
  static const QString kMapFile;

  ProjectMap(ListFiles listFiles, PackageName packageName, Read read, Write write, int delayMs = 3000);

  // Rebuilds the map and rewrites the map file when its text changed; dropped while one runs.
  QCoro::Task<void> refresh(QString name);
  // A refresh after a quiet spell: a burst of saves gives one.
  void changed(const QString& name);
  void reset();

  const std::optional<ProjectMapData>& data() const { return data_; }
  bool busy() const { return busy_; }
  bool refreshPending() const { return timer_.isActive(); }
  bool giveToAgents = true;

  static QCoro::Task<ProjectMapData> buildProjectMap(QStringList files, Read read,
                                                     std::optional<QString> packageName);
  static QStringList importsIn(const QString& text);
  static QString moduleOf(const QString& path);
  static bool isSourceFile(const QString& path);
  static bool isTestFile(const QString& path);
  static QString mapMarkdown(const ProjectMapData& data, const QString& name);

 private:
  ListFiles listFiles_;
  PackageName packageName_;
  Read read_;
  Write write_;
  std::optional<ProjectMapData> data_;
  bool busy_ = false;
  QTimer timer_;
  QString pendingName_;
};
