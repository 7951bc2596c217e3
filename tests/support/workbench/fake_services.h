#pragma once
// Small stand-ins for the services a window model reaches: an extension host
// with settable themes, languages and packages, a language-server manager and
// a terminal manager that record what they are told, and a GitHub sign-in.
#include <QHash>
#include <QList>
#include <QStringList>

#include "extensions/extension_host.h"
#include "git/github_account.h"
#include "lsp/lsp_manager.h"
#include "terminal/terminal_manager.h"

class FakeExtensionHost : public ExtensionHost {
 public:
  QList<TarnColors> themes() const override;
  QList<ActivePackage> active() const override { return packages; }
  QList<std::shared_ptr<FileIconTheme>> iconThemes(bool dark,
                                                   FileIconTheme::LanguageOf languageOf) const override;
  std::optional<LanguageContribution> languageForPath(const QString& path,
                                                      const QString& firstLine) const override;
  std::shared_ptr<Grammar> grammarForLanguage(const QString& id) const override { return grammars.value(id); }
  LanguageConfiguration configFor(const std::optional<QString>& id) const override;

  QList<TarnColors> extraThemes;  // after the two built-in schemes
  QList<ActivePackage> packages;
  QHash<QString, QString> languageByExtension;  // "cpp" -> "cpp"
  QHash<QString, std::shared_ptr<Grammar>> grammars;
  QStringList iconThemeIds{"velmora", "minimal"};
  mutable int iconThemeBuilds = 0;
};

class FakeLspManager : public LspManager {
 public:
  void closed(const QString& path) override { closedPaths.append(path); }
  void vscodeThemeChanged(bool dark) override { themeKinds.append(dark); }
  QStringList closedPaths;
  QList<bool> themeKinds;
};

class FakeTerminalManager : public TerminalManager {
 public:
  QList<JsonNode> saved() const override { return records; }
  QList<JsonNode> records;
};

class FakeGitHubAccount : public GitHubAccount {
 public:
  bool signedIn() const override { return signedIn_; }
  bool keptWithAccount() const override { return false; }
  void signOut() override { setSignedIn(false); }
  void setSignedIn(bool v) {
    signedIn_ = v;
    notify();
  }

 private:
  bool signedIn_ = false;
};
