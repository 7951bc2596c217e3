#pragma once
// File-system helpers over the platform: folders, copies, the Trash, git.
#include <QString>
#include <QCoro/QCoroTask>
#include <optional>

// The per-user application-support folder; when the platform has none, a
// folder of this process under the temporary folder (mode 0700, unique name).
QString appSupportFolder();

// A file / a folder is at the path (links followed). Errors other than
// "nothing there" are thrown.
QCoro::Task<bool> isFile(QString path);
QCoro::Task<bool> isDirectory(QString path);
// Creates the folder with its missing parents; throws on failure.
QCoro::Task<void> makeFolder(QString path);
// parent/name, or parent/name-2, name-3 ... : the first at which nothing
// exists. Nothing is created.
QCoro::Task<QString> freeFolder(QString parent, QString name);
// Copies a file or a folder tree onto `target`, skipping the desktop's
// clutter files inside folders. Links are copied as links and never entered;
// pipes and devices are skipped. False when the top level failed.
QCoro::Task<bool> copyIn(QString source, QString target);
// Moves the entry to the Trash; true when it is gone (also when it never was).
QCoro::Task<bool> moveToTrash(QString path);
// Whether "git --version" runs; asked once per process.
QCoro::Task<bool> hasGitProgram();
// "Velmora Projects" in the documents folder, created; nothing on failure.
QCoro::Task<std::optional<QString>> defaultProjectsFolder();
