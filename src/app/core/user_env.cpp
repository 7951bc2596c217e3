/*
 * Finds programs on the search path of an environment copy kept in a function-local static.
 * findExecutable takes the path from userPath and hands it to findExecutableOn, which returns the
 * first candidate that isExecutableFile accepts. An unset path ends the search with nothing.
 */
#include "core/user_env.h"

#include <QStringList>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool isExecutableFile(const QString& path) {
  struct stat st {};
  const QByteArray native = path.toLocal8Bit();
  // Folders often carry the execute bit as well, so X_OK alone would accept them.
  return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.constData(), X_OK) == 0;
}
}  // namespace

const QProcessEnvironment& userEnvironmentNow() {
  static const QProcessEnvironment copy = QProcessEnvironment::systemEnvironment();
  return copy;
}

QCoro::Task<QProcessEnvironment> userEnvironment() { co_return userEnvironmentNow(); }

QString pathKey() { return QStringLiteral("PATH"); }

QCoro::Task<std::optional<QString>> userPath() {
  const QProcessEnvironment& env = userEnvironmentNow();
  if (!env.contains(pathKey())) co_return std::nullopt;
  co_return env.value(pathKey());
}

std::optional<QString> findExecutableOn(const QString& name, const QString& searchPath) {
  // The C calls stop at a NUL, so a different, shorter path would be tested.
  if (name.isEmpty() || name.contains(QChar(0))) return std::nullopt;
  if (name.contains(QLatin1Char('/'))) {
    if (!name.startsWith(QLatin1Char('/'))) return std::nullopt;
    return isExecutableFile(name) ? std::optional<QString>(name) : std::nullopt;
  }
  for (const QString& folder : searchPath.split(QLatin1Char(':'))) {
    // An empty or relative entry would make the answer depend on the current
    // folder, which may be a workspace that a stranger filled.
    if (!folder.startsWith(QLatin1Char('/'))) continue;
    // Both "/usr/bin" and "/usr/bin/" give "/usr/bin/git" for "git".
    const QString candidate = folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> findExecutable(QString name) {
  const auto path = co_await userPath();
  if (!path) co_return std::nullopt;
  co_return findExecutableOn(name, *path);
}
