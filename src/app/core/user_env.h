#pragma once
// The user's environment and programs on the search path. The environment is
// copied once per process; a later change is seen at the next start.
#include <QProcessEnvironment>
#include <QString>
#include <QCoro/QCoroTask>
#include <optional>

// The process environment as it was at the first call.
QCoro::Task<QProcessEnvironment> userEnvironment();
const QProcessEnvironment& userEnvironmentNow();
// The name of the search-path variable: "PATH" (names are case-sensitive here).
QString pathKey();
// The search path of userEnvironment(), or nothing.
QCoro::Task<std::optional<QString>> userPath();

// The full path of a program, as `command -v` finds it, without a shell: a
// bare name is looked up in the folders of the search path (empty and
// relative entries skipped), a name with "/" counts only as an absolute path;
// the hit must be an executable regular file. Nothing when not found.
QCoro::Task<std::optional<QString>> findExecutable(QString name);
std::optional<QString> findExecutableOn(const QString& name, const QString& searchPath);
