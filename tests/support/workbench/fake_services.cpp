#include "fake_services.h"

#include <QFileInfo>

#include "asynckit/async.h"
#include "workspace/fs.h"

QList<TarnColors> FakeExtensionHost::themes() const {
  return QList<TarnColors>{nightScheme(), dayScheme()} + extraThemes;
}

QList<std::shared_ptr<FileIconTheme>> FakeExtensionHost::iconThemes(
    bool, FileIconTheme::LanguageOf languageOf) const {
  ++iconThemeBuilds;
  QList<std::shared_ptr<FileIconTheme>> list;
  for (const QString& id : iconThemeIds) {
    auto theme = std::make_shared<FileIconTheme>(id, id);
    theme->languageOf = languageOf;
    list.append(theme);
  }
  return list;
}

std::optional<LanguageContribution> FakeExtensionHost::languageForPath(const QString& path,
                                                                       const QString&) const {
  const QString id = languageByExtension.value(QFileInfo(path).suffix());
  if (id.isEmpty()) return std::nullopt;
  return LanguageContribution{id, {}};
}

LanguageConfiguration FakeExtensionHost::configFor(const std::optional<QString>& id) const {
  if (!id) return LanguageConfiguration::fallback();
  return LanguageConfiguration(QStringLiteral("//"), std::nullopt, {}, std::nullopt);
}

// A fake may be gone when the turn comes (a test ended meanwhile).
QCoro::Task<void> FakeLspManager::stopAll() {
  const std::shared_ptr<bool> alive = alive_;
  co_await asynckit::nextLoopTurn();
  if (*alive) ++stopsDone;
}

QCoro::Task<std::shared_ptr<GitBackend>> FakeGitBackends::find(std::shared_ptr<WorkspaceFs> fs,
                                                               GitHubAccount* github) {
  const QString root = fs->root();
  searched.append(root);
  accounts.append(github);
  const std::shared_ptr<bool> alive = alive_;
  co_await asynckit::nextLoopTurn();
  if (!*alive || withoutRepository.contains(root)) co_return std::shared_ptr<GitBackend>();
  co_return std::make_shared<FakeGitBackend>(root);
}
