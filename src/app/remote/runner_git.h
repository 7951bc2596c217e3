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
  // What the user typed or pasted: "owner/repo", a web or SSH address of the
  // repository on `webHost` (its host name, "github.com"), with /tree/<branch>
  // naming a branch. None for anything else, and for an owner or name of "."
  // or "..", which would step out of the API's path and the clone folder.
  static std::optional<RepoRef> parse(const QString& text, const QString& webHost = QStringLiteral("github.com"));
  bool operator==(const RepoRef&) const = default;
};
