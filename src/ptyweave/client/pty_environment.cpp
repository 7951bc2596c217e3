/*
 * Builds the child's environment as name and value bytes sorted by name. resolve() gathers the
 * process's own NAME=value lines and hands them to resolveOver(), which validates first and then
 * merges base, removals and overrides in one map. A bad name or value therefore throws before
 * anything is merged.
 */
#include "ptyweave/client/pty_environment.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "ptyweave/client/pty_exception.h"

extern char** environ;

namespace ptyweave {

namespace {
void checkName(const QString& name) {
  if (name.isEmpty())
    throw PtyInvalidArgument(QStringLiteral("environment key"), QStringLiteral("must not be empty"), name);
  // A "=" would move the point where the entry splits into name and value, and a NUL would end the
  // C string early.
  if (name.contains(QLatin1Char('=')) || name.contains(QChar(0)))
    throw PtyInvalidArgument(QStringLiteral("environment key"),
                             QStringLiteral("must not contain = or NUL bytes"), name);
}
}  // namespace

void PtyInheritedEnvironment::validate() const {
  for (const auto& [name, value] : overrides_) {
    checkName(name);
    if (value.contains(QChar(0)))
      throw PtyInvalidArgument(QStringLiteral("environment value for ") + name,
                               QStringLiteral("must not contain NUL bytes"), value);
  }
  for (const QString& name : removed_) checkName(name);
}

PtyEnvironmentBlock PtyInheritedEnvironment::resolveOver(const QList<QByteArray>& base) const {
  validate();
  // Keyed by the name's bytes, so the order is the byte order the child's C library sees.
  // Inherited values pass as they are: a decode would turn bytes that are not UTF-8 into U+FFFD.
  std::map<QByteArray, QByteArray> merged;
  for (const QByteArray& line : base) {
    qsizetype eq = line.indexOf('=');
    // Skips a line without "=" (-1) or with an empty name (0). "A=b=c" splits at the first "="
    // into A and b=c.
    if (eq <= 0) continue;
    merged[line.left(eq)] = line.mid(eq + 1);
  }
  // Removals go before overrides, so a name in both ends up set. Of two overrides for one name,
  // the later wins.
  for (const QString& name : removed_) merged.erase(name.toUtf8());
  for (const auto& [name, value] : overrides_) merged[name.toUtf8()] = value.toUtf8();
  PtyEnvironmentBlock out;
  out.reserve(static_cast<qsizetype>(merged.size()));
  for (auto& [name, value] : merged) out.append({name, value});
  return out;
}

PtyEnvironmentBlock PtyInheritedEnvironment::resolve() const {
  QList<QByteArray> base;
  // The pointer itself may be null, as after clearenv(), which gives an empty base.
  for (char** e = environ; e && *e; ++e) base.append(QByteArray(*e));
  return resolveOver(base);
}

PtyEnvironmentBlock buildEnvironment(const PtyEnvironment& environment) { return environment.resolve(); }

}  // namespace ptyweave
