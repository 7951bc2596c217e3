#pragma once
// A GitHub repository as source control names it: for cloning, the API and
// git on a runner.
#include <QString>
#include <optional>

struct RepoRef {
  QString owner;
  QString name;
  std::optional<QString> branch;  // none: the repository's default branch

  // The secure web address of the repository on `webHost` ("https://github.com").
  QString cloneUrl(const QString& webHost) const { return webHost + u'/' + owner + u'/' + name + QStringLiteral(".git"); }
  QString toString() const { return owner + u'/' + name; }
  bool operator==(const RepoRef&) const = default;
};
