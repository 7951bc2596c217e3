#pragma once
// What a window uses of the process's extension host: colour and icon themes,
// languages, grammars and language configurations of the active packages.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/notify.h"
#include "extensions/language_configuration.h"
#include "look/colors.h"
#include "look/file_icons.h"

class Grammar;

struct LanguageContribution {
  QString id;
  QStringList aliases;
  // The first alias, else the id.
  QString label() const { return aliases.isEmpty() ? id : aliases.first(); }
  bool operator==(const LanguageContribution&) const = default;
};

// An enabled package, as far as a window tells packages apart.
struct ActivePackage {
  QString id;
  QString version;
};

class ExtensionHost : public Notifier {
  Q_OBJECT
 public:
  using Notifier::Notifier;
  ~ExtensionHost() override;

  // The built-in night and day schemes first, then the active packages' themes.
  virtual QList<TarnColors> themes() const = 0;
  virtual QList<ActivePackage> active() const = 0;
  virtual QList<std::shared_ptr<FileIconTheme>> iconThemes(bool dark,
                                                           FileIconTheme::LanguageOf languageOf) const = 0;
  virtual std::optional<LanguageContribution> languageForPath(const QString& path,
                                                              const QString& firstLine) const = 0;
  virtual std::shared_ptr<Grammar> grammarForLanguage(const QString& id) const = 0;
  // The fallback configuration for none.
  virtual LanguageConfiguration configFor(const std::optional<QString>& id) const = 0;
};
