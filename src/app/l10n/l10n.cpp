/*
 * Turns a language setting into the current catalogue and renders its messages. applyLanguage
 * resolves the setting to one of nine codes, puts a new catalogue in the slot behind currentSlot()
 * and then swaps Qt's translator to match. render() walks a message's segments, asks ICU's plural
 * rules which form fits a count, and joins that form's pieces with the arguments. The slot, the
 * rule cache and the installed translator are statics, so a change of language shows in later
 * reads of current().
 */
#include "l10n/l10n.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <map>
#include <stdexcept>
#include <string>

#include "l10n/gen/app_localizations_de.h"
#include "l10n/gen/app_localizations_en.h"
#include "l10n/gen/app_localizations_es.h"
#include "l10n/gen/app_localizations_fr.h"
#include "l10n/gen/app_localizations_ja.h"
#include "l10n/gen/app_localizations_ko.h"
#include "l10n/gen/app_localizations_pt.h"
#include "l10n/gen/app_localizations_ru.h"
#include "l10n/gen/app_localizations_zh.h"

namespace {

// The position here is also the index into a segment's forms, so reordering these words would make
// render() pick the wrong texts. kOther must stay the position of "other".
const char* const kCategories[] = {"zero", "one", "two", "few", "many", "other"};
constexpr int kOther = 5;

std::shared_ptr<const AppLocalizations>& currentSlot() {
  static std::shared_ptr<const AppLocalizations> current;
  // English fills the slot at first use, so current() has something to dereference before any
  // applyLanguage call.
  if (!current) current = lookupAppLocalizations(QStringLiteral("en"));
  return current;
}

// ICU's rules per language, built once: select() is then a cheap call.
const icu::PluralRules* rulesFor(const QString& language) {
  static std::map<QString, std::unique_ptr<icu::PluralRules>> cache;
  auto it = cache.find(language);
  if (it == cache.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(language.toLatin1().constData()), status));
    // A failure is cached as a null pointer, so it is not tried again and categoryIndex answers
    // "other" for that language.
    if (U_FAILURE(status)) rules.reset();
    it = cache.emplace(language, std::move(rules)).first;
  }
  return it->second.get();
}

// The count goes to ICU as a double and comes back as a CLDR keyword, whose place in kCategories
// is the result. In Russian 21 gives "one" and index 1, 3 gives "few" and 3, 5 gives "many" and 4.
int categoryIndex(const QString& language, qint64 count) {
  const icu::PluralRules* rules = rulesFor(language);
  if (!rules) return kOther;
  std::string keyword;
  rules->select(static_cast<double>(count)).toUTF8String(keyword);
  for (int i = 0; i < 6; ++i)
    if (keyword == kCategories[i]) return i;
  return kOther;
}

// Qt's names of its translation files for our languages.
QString qtTranslationName(const QString& language) {
  if (language == QLatin1String("pt")) return QStringLiteral("pt_BR");
  if (language == QLatin1String("zh")) return QStringLiteral("zh_CN");
  return language;
}

// The standard controls (button boxes, text-field menus) take their texts
// from Qt's own catalogue; reloaded only when the language changes, since the
// root view applies the language on every rebuild.
void installQtTranslations(const QString& language) {
  auto* app = QCoreApplication::instance();
  // Without an application nothing is recorded in loaded, so a later call with the same language
  // still does the work.
  if (!app) return;
  static QPointer<QTranslator> translator;
  static QString loaded = QStringLiteral("en");
  if (language == loaded) return;
  if (translator) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  // Recorded before the load, so a language whose file is missing is not searched for again at
  // each rebuild.
  loaded = language;
  if (language == QLatin1String("en")) return;  // Qt's source texts are English
  auto* next = new QTranslator(app);
  if (next->load(QLatin1String("qtbase_") + qtTranslationName(language),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(next);
    translator = next;
  } else {
    delete next;
  }
}

}  // namespace

const QStringList& supportedLanguages() {
  static const QStringList codes = {"de", "en", "es", "fr", "ja", "ko", "pt", "ru", "zh"};
  return codes;
}

QString canonicalLanguage(const QString& locale) {
  // Cuts at each separator in turn: "pt_BR.UTF-8" becomes "pt_BR.UTF" at the hyphen, then "pt" at
  // the underscore.
  QString language =
      locale.section(u'-', 0, 0).section(u'_', 0, 0).section(u'.', 0, 0).section(u'@', 0, 0).toLower();
  // Deprecated ISO 639 codes and their preferred values. Deprecated codes
  // that map to none of the nine supported languages change no result.
  static const std::map<QString, QString> deprecated = {
      {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
  const auto it = deprecated.find(language);
  return it == deprecated.end() ? language : it->second;
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& locale) {
  const QString language = canonicalLanguage(locale);
  if (language == QLatin1String("de")) return std::make_unique<AppLocalizationsDe>();
  if (language == QLatin1String("en")) return std::make_unique<AppLocalizationsEn>();
  if (language == QLatin1String("es")) return std::make_unique<AppLocalizationsEs>();
  if (language == QLatin1String("fr")) return std::make_unique<AppLocalizationsFr>();
  if (language == QLatin1String("ja")) return std::make_unique<AppLocalizationsJa>();
  if (language == QLatin1String("ko")) return std::make_unique<AppLocalizationsKo>();
  if (language == QLatin1String("pt")) return std::make_unique<AppLocalizationsPt>();
  if (language == QLatin1String("ru")) return std::make_unique<AppLocalizationsRu>();
  if (language == QLatin1String("zh")) return std::make_unique<AppLocalizationsZh>();
  // A code added to supportedLanguages() needs a branch above as well, or applyLanguage would
  // resolve it and then end here.
  throw std::invalid_argument(
      "AppLocalizations.delegate failed to load unsupported locale \"" + locale.toStdString() +
      "\". The generated catalogue is at fault: it must have one catalogue for every supported language.");
}

QString resolveLanguage(const QString& code, const QStringList& preferredLocales) {
  if (!code.isEmpty() && supportedLanguages().contains(code)) return code;
  for (const QString& locale : preferredLocales) {
    const QString language = canonicalLanguage(locale);
    if (supportedLanguages().contains(language)) return language;
  }
  return QStringLiteral("en");
}

QString resolveLanguage(const QString& code) {
  if (!code.isEmpty() && supportedLanguages().contains(code)) return code;
  return resolveLanguage(code, QLocale::system().uiLanguages());
}

QString applyLanguage(const QString& code, const QStringList& preferredLocales) {
  const QString language = resolveLanguage(code, preferredLocales);
  currentSlot() = lookupAppLocalizations(language);
  installQtTranslations(language);
  return language;
}

QString applyLanguage(const QString& code) {
  if (!code.isEmpty() && supportedLanguages().contains(code)) return applyLanguage(code, {});
  return applyLanguage(code, QLocale::system().uiLanguages());
}

QString pluralCategory(const QString& language, qint64 count) {
  return QString::fromLatin1(kCategories[categoryIndex(language, count)]);
}

// A reference into the slot: the next applyLanguage call can destroy the catalogue behind it. Code
// that keeps one across such a change takes currentShared() instead.
const AppLocalizations& AppLocalizations::current() { return *currentSlot(); }

std::shared_ptr<const AppLocalizations> AppLocalizations::currentShared() { return currentSlot(); }

// A piece's arg indexes args and a segment's plural indexes counts, so both arrays must reach as
// far as the message's highest index.
QString AppLocalizations::render(int id, const QString* args, const qint64* counts) const {
  const l10n_detail::Table& t = table();
  const l10n_detail::Message& message = t.messages[id];
  const auto formOf = [&](const l10n_detail::Segment& segment) {
    if (segment.plural < 0) return segment.forms[kOther];
    const l10n_detail::Form& form = segment.forms[categoryIndex(localeName_, counts[segment.plural])];
    // A category the message does not spell out has a negative first and takes the "other" form.
    return form.first < 0 ? segment.forms[kOther] : form;
  };
  // A plain text: the table's own characters, no copy.
  if (message.size == 1) {
    const l10n_detail::Form form = formOf(t.segments[message.first]);
    // The returned string points into the table, whose text must therefore outlive it. A form with
    // an argument or several pieces goes on to the loop below.
    if (form.size == 1 && t.pieces[form.first].arg < 0)
      return QString::fromRawData(reinterpret_cast<const QChar*>(t.pieces[form.first].text),
                                  t.pieces[form.first].size);
  }
  QString out;
  for (int s = message.first; s < message.first + message.size; ++s) {
    const l10n_detail::Form form = formOf(t.segments[s]);
    for (int p = form.first; p < form.first + form.size; ++p) {
      const l10n_detail::Piece& piece = t.pieces[p];
      if (piece.arg >= 0)
        out += args[piece.arg];
      else
        out += QStringView(piece.text, piece.size);
    }
  }
  return out;
}
