/*
 * Reads a repository's owner, name and optional branch out of typed or pasted text by reducing
 * each accepted form to a slash-separated path.
 */
#include "remote/runner_git.h"

#include <QRegularExpression>
#include <QStringList>

std::optional<RepoRef> RepoRef::parse(const QString& text, const QString& webHost) {
  QString rest = text.trimmed();
  if (rest.isEmpty()) return std::nullopt;
  const QString ssh = QStringLiteral("git@") + webHost + u':';
  // The SSH form git@<host>:a/b.git is rewritten to the web form, so the next step cuts both down
  // to a/b.git.
  if (rest.startsWith(ssh)) rest = QStringLiteral("https://") + webHost + u'/' + rest.mid(ssh.size());
  const QRegularExpression onHost(QStringLiteral("^(https?://)?(www\\.)?") +
                                  QRegularExpression::escape(webHost) + u'/');
  if (const QRegularExpressionMatch m = onHost.match(rest); m.hasMatch()) rest = rest.mid(m.capturedLength());
  // A scheme that is still here belongs to another host or protocol.
  if (rest.contains(QStringLiteral("://"))) return std::nullopt;
  const QStringList segments = rest.split(u'/', Qt::SkipEmptyParts);
  if (segments.size() < 2) return std::nullopt;
  RepoRef ref;
  ref.owner = segments[0];
  ref.name = segments[1];
  if (ref.name.endsWith(QStringLiteral(".git"))) ref.name.chop(4);
  static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]+$"));
  for (const QString& part : {ref.owner, ref.name})
    if (!allowed.match(part).hasMatch() || part == u"." || part == u"..") return std::nullopt;
  // Branch names may hold slashes: a/b/tree/fix/x gives the branch fix/x.
  if (segments.size() >= 4 && segments[2] == u"tree") ref.branch = segments.mid(3).join(u'/');
  return ref;
}
