#pragma once
// One pass over the open project for the readiness check: its files, what git
// tracks and ignores, the big files, and the texts of the manifests and
// instruction files that agents are told about.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "agents/project_facts.h"

namespace readiness {

// Generated-output folders at the project root, in the order findings list them.
extern const QStringList kHeavyFolders;
// Manifest and instruction files at the project root whose texts the scan reads.
extern const QStringList kWatchedFiles;
// Larger than this is a big file.
inline constexpr qint64 kBigFileBytes = 5 * 1024 * 1024;

// Every file of the workspace (absolute paths); used only when git cannot list the project.
using ListFiles = std::function<QCoro::Task<QStringList>()>;
// A project file's text by its root-relative path; none when it does not exist.
using ReadFile = std::function<QCoro::Task<std::optional<QString>>(QString relative)>;

// Absorbs every failure of git and of single files; only a failing `listFiles` throws.
QCoro::Task<ProjectFacts> scan(QString root, ListFiles listFiles, ReadFile readFile);

}  // namespace readiness
