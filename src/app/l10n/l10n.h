#pragma once
// The interface language: which catalogue is current, how a language setting
// and the system's preferred languages pick one of the nine, and the plural
// category of a count.
#include <QString>
#include <QStringList>
#include <memory>

#include "l10n/gen/app_localizations.h"

// The nine language codes in the order of the supported-language list.
const QStringList& supportedLanguages();

// A new catalogue for the locale's language ("pt-PT" and "pt_BR" give the
// Portuguese one; script and region play no part). Throws std::invalid_argument
// for any other language.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& locale);

// The language for a setting: the code itself when it is one of the nine
// (exactly: "DE" and "pt_BR" are none), else the first of the preferred
// locales whose language is one, else "en". Changes nothing.
QString resolveLanguage(const QString& code);
QString resolveLanguage(const QString& code, const QStringList& preferredLocales);

// Resolves the code, makes a new catalogue of that language current, loads
// Qt's own translations for its standard controls, and returns the language.
QString applyLanguage(const QString& code);
QString applyLanguage(const QString& code, const QStringList& preferredLocales);

// The language subtag of a locale name, lower-case, deprecated codes replaced
// by their current ones ("iw" -> "he").
QString canonicalLanguage(const QString& locale);

// The CLDR cardinal plural category ("zero", "one", "two", "few", "many",
// "other") of a count in a language.
QString pluralCategory(const QString& language, qint64 count);
