// Choosing the interface language, the current catalogue, Qt's own texts and
// the plural categories.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>

#include "l10n/l10n.h"
#include "l10n/message_number.h"
#include "message_data.h"

namespace {

// CLDR cardinal rules for whole numbers, written out independently of ICU.
QString cldrCategory(const QString& language, qint64 n) {
  if (language == "ja" || language == "ko" || language == "zh") return "other";
  if (language == "fr" || language == "pt") {
    if (n == 0 || n == 1) return "one";
    // Whole millions have a category of their own: 1000000 and 2000000 are "many", 1500000 is
    // "other".
    if (n != 0 && n % 1000000 == 0) return "many";
    return "other";
  }
  if (language == "es") {
    if (n == 1) return "one";
    // Zero has to be excluded because 0 % 1000000 is 0 as well. Spanish has no earlier return for
    // it, so 0 would otherwise come out as "many" instead of "other".
    if (n != 0 && n % 1000000 == 0) return "many";
    return "other";
  }
  if (language == "ru") {
    // The last digit decides, except for the teens, which the last two digits reveal: 21 is "one"
    // but 11 is "many", 22 is "few" but 12 is "many".
    const qint64 d = n % 10, h = n % 100;
    if (d == 1 && h != 11) return "one";
    if (d >= 2 && d <= 4 && !(h >= 12 && h <= 14)) return "few";
    return "many";
  }
  return n == 1 ? "one" : "other";  // de, en
}

}  // namespace

TEST(PluralCategory, AgreesWithCldrForEveryLanguage) {
  for (const QString& language : supportedLanguages()) {
    // The range runs through each pair of last two digits, and past 100, so that the Russian teens
    // are met again as 111 to 114.
    for (qint64 n = 0; n <= 200; ++n)
      EXPECT_EQ(pluralCategory(language, n), cldrCategory(language, n)) << language.toStdString() << " " << n;
    // The loop stops far below a million, so the "many" of French, Portuguese and Spanish is
    // reached only here.
    EXPECT_EQ(pluralCategory(language, 1000000), cldrCategory(language, 1000000)) << language.toStdString();
  }
}

TEST(ResolveLanguage, FollowsTheSettingThenThePlatform) {
  struct Row {
    QString setting;
    QStringList platform;
    QString expected;
  };
  // A setting counts only if it is exactly a supported code; "DE" and "de-DE" are passed over. The
  // platform list is then tried in order with region, script and encoding removed, so "C" is
  // skipped and "en-GB" wins over the later "de".
  const Row rows[] = {
      {"fr", {"de-DE", "ja-JP"}, "fr"},  // an explicit code wins whatever the system says
      {"zh", {}, "zh"},
      {"", {"nl-NL", "de-DE"}, "de"},  // the first supported platform language
      {"", {"nl-NL"}, "en"},           // none supported: English
      {"", {}, "en"},
      {"DE", {"ru-RU"}, "ru"},  // not one of the codes: the system decides
      {"pt_BR", {"nl-NL"}, "en"},
      {"de-DE", {"ko-KR"}, "ko"},
      {"xx", {"es-MX"}, "es"},
      {"", {"zh-Hant-TW"}, "zh"},  // script and region dropped
      {"", {"pt-PT"}, "pt"},
      {"", {"pt_BR.UTF-8"}, "pt"},
      {"", {"iw-IL", "ja"}, "ja"},  // "iw" is Hebrew, not supported
      {"", {"JA-jp"}, "ja"},
      {"", {"C", "en-GB", "de"}, "en"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(resolveLanguage(r.setting, r.platform), r.expected)
        << r.setting.toStdString() << " / " << r.platform.join(",").toStdString();
}

TEST(ResolveLanguage, CanonicalLanguageReplacesDeprecatedCodes) {
  // Whatever follows "-", "_", "." or "@" is cut off and the rest is lower-cased before an old
  // code is replaced: "in-ID" becomes "in" and then "id". The result need not be a supported
  // language, as "he" shows.
  const std::pair<QString, QString> rows[] = {{"iw", "he"}, {"in-ID", "id"},   {"ji", "yi"},
                                              {"jw", "jv"}, {"mo_MD", "ro"},   {"zh-Hans-CN", "zh"},
                                              {"DE", "de"}, {"de@euro", "de"}, {"ru.KOI8-R", "ru"}};
  for (const auto& [locale, expected] : rows)
    EXPECT_EQ(canonicalLanguage(locale), expected) << locale.toStdString();
}

TEST(ResolveLanguage, ChangesNothing) {
  // Japanese is neither of the languages resolved below, so a resolve call that also applied its
  // result would show up in the pointer comparison.
  applyLanguage("ja", {});
  const auto before = AppLocalizations::currentShared();
  EXPECT_EQ(resolveLanguage("", {"de-DE"}), "de");
  EXPECT_EQ(resolveLanguage("fr"), "fr");
  EXPECT_EQ(AppLocalizations::currentShared(), before);
  // The catalogue is shared by the whole process, so English is put back for the tests that
  // follow.
  applyLanguage("en", {});
}

// Regions are accepted here, unlike in the setting given to resolveLanguage, and there is no
// fallback to English: an unsupported locale throws.
TEST(LookupAppLocalizations, GivesTheLanguagesCatalogueOrFails) {
  const std::pair<QString, QString> rows[] = {{"de", "de"},    {"en", "en"},         {"pt-PT", "pt"},
                                              {"pt_BR", "pt"}, {"zh-Hant-TW", "zh"}, {"ru-RU", "ru"},
                                              {"ko", "ko"}};
  for (const auto& [locale, expected] : rows)
    EXPECT_EQ(lookupAppLocalizations(locale)->localeName(), expected) << locale.toStdString();
  for (const QString& locale : {QString("nl"), QString("iw"), QString("")}) {
    try {
      lookupAppLocalizations(locale);
      // Reached only if nothing was thrown. ADD_FAILURE records the failure and lets the loop go
      // on to the next locale.
      ADD_FAILURE() << "no failure for " << locale.toStdString();
    } catch (const std::invalid_argument& e) {
      // The message quotes the locale as it was passed in, so "iw" appears and not its modern form
      // "he".
      EXPECT_NE(std::string(e.what()).find("unsupported locale \"" + locale.toStdString() + "\""),
                std::string::npos);
    }
  }
}

// Runs in a fresh process, so that no other test applied a language before.
TEST(CurrentCatalogue, IsEnglishBeforeTheFirstApplyLanguage) {
  // This style starts the test binary again for the statement below. The "fast" style would fork
  // the running process, along with a language applied by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const AppLocalizations& l = AppLocalizations::current();
        const bool english = l.localeName() == "en" && l.cancel() == "Cancel" && l.lineCount(2) == "2 lines";
        std::exit(english ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CurrentCatalogue, ApplyLanguageReplacesItEveryTime) {
  EXPECT_EQ(applyLanguage("fr", {"de-DE"}), "fr");
  const auto first = AppLocalizations::currentShared();
  EXPECT_EQ(first->localeName(), "fr");
  EXPECT_EQ(applyLanguage("fr", {}), "fr");
  const auto second = AppLocalizations::currentShared();
  // Compares the pointers. The first catalogue is still held at this point, so its address cannot
  // have been reused for the second.
  EXPECT_NE(first, second);  // a new object each time; the old one lives while held
  EXPECT_EQ(first->localeName(), "fr");
  EXPECT_EQ(applyLanguage("", {"nl-NL", "ru-RU"}), "ru");
  EXPECT_EQ(AppLocalizations::current().localeName(), "ru");
  EXPECT_EQ(applyLanguage("pt_BR", {}), "en");
  EXPECT_EQ(AppLocalizations::current().localeName(), "en");
}

// Stock controls take Qt's own translations in the applied language.
TEST(CurrentCatalogue, QtStandardControlsFollowTheLanguage) {
  struct Row {
    QString language;
    QString cancel;
  };
  const Row rows[] = {{"de", "Abbrechen"}, {"fr", "Annuler"}, {"ru", "Отмена"}, {"en", "Cancel"}};
  for (const Row& r : rows) {
    // The language is applied before the box is built, so that its button is created with the new
    // translation.
    applyLanguage(r.language, {});
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    // Qt marks the mnemonic letter of a button with an ampersand, which is no part of the word
    // being compared.
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&'), r.cancel) << r.language.toStdString();
  }
  applyLanguage("en", {});
}

TEST(MessageNumber, IntegersInDigitsDoublesInShortestFormWithAPoint) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row fails if integers pass
  // through one. The pair 2u and 2.0 shows that the type decides: a whole double keeps its ".0".
  const std::pair<MessageNumber, const char*> rows[] = {
      {MessageNumber(0), "0"},
      {MessageNumber(-17), "-17"},
      {MessageNumber(qint64(9007199254740993)), "9007199254740993"},
      {MessageNumber(2u), "2"},
      {MessageNumber(2.0), "2.0"},
      {MessageNumber(1e3), "1000.0"},
      {MessageNumber(0.1), "0.1"},
      {MessageNumber(-2.5), "-2.5"},
      {MessageNumber(1e21), "1e+21"},
      {MessageNumber(1.0 / 3), "0.3333333333333333"},
  };
  for (const auto& [number, expected] : rows) EXPECT_EQ(number.text(), QString::fromLatin1(expected));
}
