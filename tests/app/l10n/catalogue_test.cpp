// The generated catalogue against the message data: every id, the English
// texts, the translations' placeholders and plural forms, and the reference
// translations.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "l10n/gen/app_localizations_en.h"
#include "l10n/l10n.h"
#include "message_data.h"

using namespace l10n_test;

namespace {

// Leaves out English. In the rows of KeepsTheStatedTextsAndNames this list means "translations
// only", while an empty list there also takes in English.
const QStringList kTranslations = {"de", "es", "fr", "ja", "ko", "pt", "ru", "zh"};

// The parts are joined with no separator between them, so dataDir() has to end in one.
QString languageFile(const QString& code) { return dataDir() + code + ".json"; }

// Sample arguments: texts that cannot be mistaken for marks, distinct numbers.
MessageArgs sampleArgs(const MessageSpec& def, qint64 count) {
  // Both lists get one entry per argument whatever its kind, so index i means argument i in
  // either. For a count argument "n" followed by a text argument "path", a count of 5 gives the
  // texts "<n>" and "<path>" and the numbers 5 and 4001.
  MessageArgs a;
  for (size_t i = 0; i < def.args.size(); ++i) {
    a.texts.push_back(QStringLiteral("<%1>").arg(def.args[i].name));
    // The index is added so that two counts in one message differ: with count 1 the first is 1 and
    // the second 2. Swapped arguments then show up in the text, and the two plural choices can
    // fall into different categories.
    a.numbers.push_back(def.args[i].kind == QLatin1String("count") ? count + qint64(i) : 4000 + qint64(i));
  }
  return a;
}

// Searches the list by id and gives null when no entry has it. The pointer leads into the list
// that memberCalls() returns and is good only as long as that list is.
const MemberCall* callFor(const QString& id) {
  for (const MemberEntry& e : memberCalls())
    if (id == QLatin1String(e.id)) return &e.call;
  return nullptr;
}

// Decides how often a message is rendered: with a count argument it goes through all of
// kSampleCounts, without one a single pass at 0 is enough.
bool hasCount(const MessageSpec& def) {
  for (const Arg& a : def.args)
    if (a.kind == QLatin1String("count")) return true;
  return false;
}

// Chosen around the edges of the plural rules. In Russian 1, 21 and 101 take "one", 2, 3 and 22
// take "few", and 0, 5, 11, 25 and 111 take "many". The million is there because some languages,
// French among them, can give it a category of its own.
const std::vector<qint64> kSampleCounts = {0, 1, 2, 3, 5, 11, 21, 22, 25, 101, 111, 1000000};

// The categories a language uses for whole numbers (ICU's rules), plus other.
QSet<QString> categoriesOf(const QString& language) {
  // "other" is put in by hand because counting may never reach it: Russian whole numbers fall into
  // "one", "few" and "many", and "other" is left to fractions. The language files still need that
  // form.
  QSet<QString> out = {QStringLiteral("other")};
  for (qint64 n = 0; n <= 1000; ++n) out.insert(pluralCategory(language, n));
  // Lies beyond the loop's range and can bring in a category that no number up to 1000 has.
  out.insert(pluralCategory(language, 1000000));
  return out;
}

}  // namespace

// Checks the message data on its own before the catalogue is compared with it. The other tests
// loop over the same specs and look up members by these ids, so a failure here usually explains
// failures further down.
TEST(MessageData, FileListsEveryMessageOnceWithValidArguments) {
  const auto& specs = messageSpecs();
  // Without this an unreadable file would give an empty list, and the loops over it would pass
  // without checking a thing.
  ASSERT_FALSE(specs.empty()) << "messages.json could not be read";
  QSet<QString> ids;
  for (const MessageSpec& s : specs) {
    EXPECT_FALSE(ids.contains(s.id)) << s.id << " twice";
    ids.insert(s.id);
    // Starts afresh for each message: argument names have to be unique within one message, but two
    // messages may share a name.
    QSet<QString> names;
    for (const Arg& a : s.args) {
      EXPECT_TRUE(QStringList({"text", "number", "count"}).contains(a.kind))
          << s.id << " " << a.kind.toStdString();
      EXPECT_FALSE(names.contains(a.name)) << s.id;
      names.insert(a.name);
    }
    // Every argument is shown somewhere, every mark is an argument or a fixed value.
    QSet<QString> marks;
    // Collects the marks over all plural forms together, so an argument counts as shown even if
    // just one form has it.
    for (const QString& t : textsOf(s.text))
      for (const QString& p : placeholdersOf(t)) marks.insert(p);
    for (const QString& f : s.fixed.keys()) {
      EXPECT_TRUE(marks.contains(f)) << s.id;
      // Fixed values are taken out once found, so what remains has to be exactly the arguments.
      // With the marks {path} and {host}, and host fixed, only "path" is left to match.
      marks.remove(f);
    }
    // Comparing whole sets catches both directions: an argument that no text shows and a mark that
    // no argument fills.
    EXPECT_EQ(marks, names) << s.id.toStdString();
  }
  // The catalogue has one member function per message, in the same order.
  ASSERT_EQ(memberCalls().size(), specs.size());
  // Compares position by position, which the size check above makes possible: with lists of
  // unequal length the index could run past the end of memberCalls().
  for (size_t i = 0; i < specs.size(); ++i) EXPECT_EQ(QString::fromLatin1(memberCalls()[i].id), specs[i].id);
}

TEST(MessageData, EnglishFileHoldsTheShippedEnglishTexts) {
  const auto en = readJson(languageFile("en"));
  ASSERT_TRUE(en);
  const auto& specs = messageSpecs();
  // Has to be fatal, since the loop below uses one index for both lists.
  ASSERT_EQ(en->members().size(), specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    const auto& [id, value] = en->members()[int(i)];
    EXPECT_EQ(id, specs[i].id);
    // Where a message has a platform text, the English file holds that one in place of the general
    // text. ShowsTheReferenceTexts makes the same choice.
    const JsonNode& expected = specs[i].platformText.isNull() ? specs[i].text : specs[i].platformText;
    EXPECT_TRUE(value == expected) << id.toStdString();
  }
}

// The English catalogue shows the reference texts byte for byte: marks filled
// by the arguments unchanged, numbers in digits, the plural form by count.
TEST(EnglishCatalogue, ShowsTheReferenceTexts) {
  const AppLocalizationsEn en;
  for (const MessageSpec& s : messageSpecs()) {
    const MemberCall* call = callFor(s.id);
    ASSERT_NE(call, nullptr) << s.id.toStdString();
    const JsonNode& value = s.platformText.isNull() ? s.text : s.platformText;
    // A plain string whose arguments are all texts needs neither a plural choice nor number
    // formatting, so its expected text can be worked out without renderValue. A message without
    // arguments qualifies too.
    bool onlyText = value.isString();
    for (const Arg& a : s.args) onlyText = onlyText && a.kind == QLatin1String("text");
    if (onlyText) {
      // Arguments that are their own marks give back the text itself.
      MessageArgs a;
      // With path given as "{path}", a text such as "Open {path}" comes back as "Open {path}". A
      // dropped, swapped or altered argument would show as a difference.
      for (const Arg& arg : s.args) a.texts.push_back(QLatin1Char('{') + arg.name + QLatin1Char('}'));
      // Zeros nobody shows, but they keep both lists as long as the argument list, as in
      // sampleArgs, so that a call can index either.
      a.numbers.resize(s.args.size());
      // Fixed values are not arguments: the catalogue writes them itself, so their marks have to
      // be replaced here before the comparison.
      QString expected = value.toString();
      for (auto it = s.fixed.begin(); it != s.fixed.end(); ++it)
        expected.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
      EXPECT_EQ((*call)(en, a), expected) << s.id.toStdString();
      continue;
    }
    // The remaining messages are compared with renderValue, which builds the expected text from
    // the JSON value, the arguments and the language's rules.
    for (qint64 n : hasCount(s) ? kSampleCounts : std::vector<qint64>{0}) {
      const MessageArgs a = sampleArgs(s, n);
      EXPECT_EQ((*call)(en, a), renderValue(value, s, a, "en")) << s.id.toStdString() << " count " << n;
    }
  }
}

// Expected texts written out by hand, so that these cases do not depend on renderValue, which the
// test above leans on for counts and numbers.
TEST(EnglishCatalogue, PluralAndNumberExamples) {
  const AppLocalizationsEn en;
  struct Row {
    QString got, expected;
  };
  // A few rows pin rules that are easy to lose. The two counts of resultsInFiles choose their
  // forms separately. expectedMoreThan shows 2 as "2" but 2.0 as "2.0", and 1e3 is written without
  // an exponent. The last argument of forFailed brings its own leading blank, so an empty one
  // leaves no gap before the full stop. delete_ has its underscore because delete is a C++
  // keyword.
  const Row rows[] = {
      {en.referencesCount(1), "1 reference"},
      {en.referencesCount(0), "0 references"},
      {en.referencesCount(2), "2 references"},
      {en.resultsInFiles(1, 3), "1 result in 3 files"},
      {en.resultsInFiles(12, 1), "12 results in 1 file"},
      {en.pulledFilesUpdated("main", 0), "Pulled main: 0 files updated."},
      {en.pulledFilesUpdated("main", 1), "Pulled main: 1 file updated."},
      {en.forFailed("install.sh", "Python", ""), "install.sh for Python failed."},
      {en.forFailed("install.sh", "Python", " " + en.exitCodeInBrackets(-2)),
       "install.sh for Python failed (exit code -2)."},
      {en.couldntDownload("icons/a b.svg", 404), "Couldn't download icons/a b.svg (404)."},
      {en.expectedMoreThan(2), "Expected more than 2."},
      {en.expectedMoreThan(2.0), "Expected more than 2.0."},
      {en.expectedLessThan(1e3), "Expected less than 1000.0."},
      {en.expectedAMultipleOf(0.1), "Expected a multiple of 0.1."},
      {en.cantReachCheckYourConnectionAnd("Velmora"),
       "Can't reach Velmora. Check your connection and try again."},
      // Arguments go in unchanged: no escaping, no trimming.
      {en.alreadyExists(" <b>x</b> {name} "), " <b>x</b> {name}  already exists."},
      {en.delete_(), "Delete"},
      {en.githubHostOwnerRepoOrOwner(), "github.com/owner/repo or owner/repo"},
      {en.setupWillRunLocal("sh"),
       QString::fromUtf8("Velmora will run \x01 with sh on \x02, as you, with your files and network.")},
      {en.lostTheConnectionToTheRunner("EOF"), "Lost the connection to the runner: EOF\n"},
      {en.isntAnEscapeJsonKnowsWrite("q"), "\\q isn't an escape JSON knows. Write \\\\ for a backslash."},
      {en.moveToRecycleBin(), "Move to Trash"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.expected);
}

TEST(EnglishCatalogue, NamesNoWindowsFacility) {
  const AppLocalizationsEn en;
  for (const MessageSpec& s : messageSpecs()) {
    // Looks at the rendered text and not at the JSON, so fixed values and platform texts are
    // covered as well. The sample arguments are only names in angle brackets, and a count of 2
    // picks the plural forms of English.
    const QString text = (*callFor(s.id))(en, sampleArgs(s, 2));
    for (const char* word : {"Recycle Bin", "File Explorer"})
      EXPECT_FALSE(text.contains(QLatin1String(word))) << s.id.toStdString();
  }
}

// "Tesselo" and "Velmora" begin with a consonant: "a Tesselo account".
TEST(EnglishCatalogue, PutsTheRightArticleBeforeTheNames) {
  const AppLocalizationsEn en;
  // Needs exactly one blank between article and name. The word boundaries keep words that merely
  // end in "an" from matching: "than Velmora" is no hit.
  const QRegularExpression wrong(QStringLiteral("\\b[Aa]n (Tesselo|Velmora)\\b"));
  for (const MessageSpec& s : messageSpecs()) {
    const QString text = (*callFor(s.id))(en, sampleArgs(s, 2));
    EXPECT_FALSE(wrong.match(text).hasMatch()) << s.id.toStdString() << ": " << text.toStdString();
  }
}

// ---- Each language file. ---------------------------------------------------

class LanguageFile : public ::testing::TestWithParam<QString> {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests below may use
  // values_ without checking it again.
  void SetUp() override {
    // Every language is written in full: a missing file would build as English.
    ASSERT_TRUE(QFile::exists(languageFile(GetParam()))) << GetParam().toStdString() << ".json is missing";
    values_ = readJson(languageFile(GetParam()));
    ASSERT_TRUE(values_) << GetParam().toStdString() << ".json is not valid JSON";
    ASSERT_TRUE(values_->isObject());
  }
  // The parsed file of the language under test. GoogleTest makes a new fixture for each test, so
  // the file is read anew each time, and references into it hold until that test ends.
  std::optional<JsonNode> values_;
};

// Comparing the two full lists of ids finds missing, extra, repeated and misplaced messages in one
// go.
TEST_P(LanguageFile, HoldsEveryMessageInOrder) {
  const auto& specs = messageSpecs();
  QStringList expected, got;
  for (const MessageSpec& s : specs) expected << s.id;
  for (const auto& member : values_->members()) got << member.first;
  EXPECT_EQ(got, expected);
}

TEST_P(LanguageFile, KeepsThePlaceholdersOfTheEnglishText) {
  for (const MessageSpec& s : messageSpecs()) {
    const JsonNode& value = (*values_)[s.id];
    // Leaves a missing message to the test named here, so that one gap is not reported again as
    // lost placeholders.
    if (value.isNull()) continue;  // reported by HoldsEveryMessageInOrder
    ASSERT_TRUE(value.isString() || value.isArray()) << s.id.toStdString();
    QSet<QString> english, translated;
    for (const QString& t : textsOf(s.text))
      for (const QString& p : placeholdersOf(t)) english.insert(p);
    // The marks of all forms are pooled before the comparison. A "one" form may therefore say a
    // fixed 1 and leave out its count mark, as long as another form has it.
    for (const QString& t : textsOf(value)) {
      const QStringList marks = placeholdersOf(t);
      // No text repeats an argument.
      EXPECT_EQ(QSet<QString>(marks.begin(), marks.end()).size(), marks.size()) << s.id.toStdString();
      for (const QString& p : marks) translated.insert(p);
    }
    EXPECT_EQ(translated, english) << s.id.toStdString();
  }
}

TEST_P(LanguageFile, PluralFormsUseTheLanguagesCategories) {
  const QString language = GetParam();
  // The forms a file may define. A category outside this set, such as "few" in German, would be a
  // form no whole number ever picks.
  const QSet<QString> allowed = categoriesOf(language);
  for (const MessageSpec& s : messageSpecs()) {
    const JsonNode& value = (*values_)[s.id];
    QSet<QString> englishCounts, counts;
    // Notes which counts the English text chooses by. A translation has to choose by the same
    // ones, even in a language like Japanese, where the only form is "other".
    if (s.text.isArray())
      for (const JsonNode& seg : s.text.items())
        if (seg.isObject()) englishCounts.insert(seg["plural"].toString());
    if (value.isArray()) {
      for (const JsonNode& seg : value.items()) {
        // Plain strings are the fixed stretches between the plural choices and have no categories
        // to check.
        if (seg.isString()) continue;
        ASSERT_TRUE(seg.isObject()) << s.id.toStdString();
        const QString name = seg["plural"].toString();
        counts.insert(name);
        // "other" is required in each choice, also where whole numbers do not reach it, because
        // otherText further down builds its comparison text from that form.
        EXPECT_TRUE(seg.contains("other")) << s.id.toStdString();
        for (const auto& [category, form] : seg.members()) {
          // This key names the count that decides the choice; the remaining keys of the object are
          // categories.
          if (category == QLatin1String("plural")) continue;
          EXPECT_TRUE(allowed.contains(category)) << s.id.toStdString() << ": " << category.toStdString();
          // fr and pt put 0 into "one": the form must show the figure, not a fixed 1.
          if (category == QLatin1String("one") && (language == "fr" || language == "pt")) {
            // With a fixed figure, a French "1 ligne" would also be shown for 0 lines. With the
            // mark, 0 gives "0 ligne" and 1 gives "1 ligne".
            EXPECT_TRUE(form.toString().contains("{" + name + "}")) << s.id.toStdString();
          }
        }
      }
    }
    EXPECT_EQ(counts, englishCounts) << s.id.toStdString() << ": the plural choices differ from English";
  }
}

// The generated catalogue shows what the language file says.
TEST_P(LanguageFile, CatalogueShowsTheFilesTexts) {
  const QString language = GetParam();
  const auto catalogue = lookupAppLocalizations(language);
  // Makes sure the lookup did not hand back another language. It is fatal because the loop would
  // otherwise report nearly every message as different.
  ASSERT_EQ(catalogue->localeName(), language);
  for (const MessageSpec& s : messageSpecs()) {
    const JsonNode& value = (*values_)[s.id];
    if (value.isNull()) continue;
    for (qint64 n : hasCount(s) ? kSampleCounts : std::vector<qint64>{0}) {
      const MessageArgs a = sampleArgs(s, n);
      // Two routes from the same data have to meet: the generated member function, and renderValue
      // reading the JSON file at run time with the language's plural rules.
      EXPECT_EQ((*callFor(s.id))(*catalogue, a), renderValue(value, s, a, language))
          << language.toStdString() << " " << s.id.toStdString() << " count " << n;
    }
  }
}

// The translations that the reference gives verbatim.
TEST_P(LanguageFile, MatchesTheReferenceTranslations) {
  const QString language = GetParam();
  const auto rows =
      readJson(QStringLiteral(VELMORA_SOURCE_DIR "/tests/app/l10n/data/reference_translations.json"));
  ASSERT_TRUE(rows);
  // Counts the rows that belong to this language, so that a reference file without any does not
  // pass as a match.
  int checked = 0;
  for (const JsonNode& row : rows->items()) {
    if (row["lang"].toString() != language) continue;
    const QString id = row["id"].toString();
    // A copy, since the French and Portuguese step below may replace it, while values_ has to stay
    // as read.
    JsonNode value = (*values_)[id];
    // fr and pt write the figure of a one form as its count mark (0 is "one"
    // there); at 1 the text is the reference's.
    if ((language == "fr" || language == "pt") && value.isArray()) {
      // Rebuilds the array segment by segment: a "one" form "{count} ligne" becomes "1 ligne", and
      // the other segments and forms are taken over as they are. Only then can it equal the
      // reference's text.
      JsonNode normalised = JsonNode::array();
      for (const JsonNode& seg : value.items()) {
        JsonNode copy = seg;
        if (seg.isObject() && seg.contains("one"))
          copy.set("one", seg["one"].toString().replace("{" + seg["plural"].toString() + "}", "1"));
        normalised.append(copy);
      }
      value = normalised;
    }
    EXPECT_TRUE(value == row["text"])
        << language.toStdString() << " " << id.toStdString() << ": " << writeJson(value).toStdString()
        << " instead of " << writeJson(row["text"]).toStdString();
    ++checked;
  }
  // English is the source language and may have no rows in the reference.
  if (language != "en") {
    EXPECT_GT(checked, 0);
  }
}

// Texts the reference states in its prose: whole texts, and words that stay.
TEST_P(LanguageFile, KeepsTheStatedTextsAndNames) {
  const QString language = GetParam();
  // How a row's text is compared with the language file. Marks such as {side} are still unfilled
  // there, so the rows spell them out.
  enum How { Equals, Contains, StartsWith, EndsWith, Lacks };
  struct Row {
    QStringList languages;  // empty: every language
    const char* id;
    How how;
    QString text;
  };
  // Equals rows also pin blanks and punctuation: French has a blank before the colon in "Git :
  // Pull", and Chinese uses the full-width colon and brackets. The Lacks rows use the stem
  // "Explor" so that one entry covers "Explorer", "explorador" and "Explorateur"; the scripts it
  // cannot match have rows of their own.
  const Row rows[] = {
      {{"de"},
       "dragATabOrViewTo",
       Equals,
       "Ziehen Sie einen Tab oder eine Ansicht an den Rand ({side}), um sie dort abzulegen."},
      {kTranslations, "dragATabOrViewTo", Contains, "({side})"},
      {{"de"}, "thisComputer", Equals, "diesem Computer"},
      {{"ru"}, "thisComputer", Equals, "этом компьютере"},
      {{"ru"}, "thisFile", Equals, "этого файла"},
      {{"pt"}, "velmoraIsAvailable", Equals, "O Velmora {version} está disponível."},
      {{"ru"}, "velmoraIsAvailable", Equals, "Доступна версия Velmora {version}."},
      {{"pt"}, "yourSystemDidntLetVelmoraOpen", Equals, "Seu sistema não deixou o Velmora abrir {path}."},
      {{}, "isOfflineStartItWithVelmora2", Contains, "`velmora-runner start`"},
      {{}, "isOfflineStartItWithVelmora", Contains, "`velmora-runner start`"},
      {{}, "itStopsWorkingAtOnceFor", Contains, "`velmora-runner logout`"},
      {{"de"}, "runsEachProgramInAFresh", Contains, "Toolbox-Image"},
      {{"de"}, "runsEachProgramInAFresh", Contains, "Bare-Modus"},
      {{}, "runsEachProgramInAFresh", Contains, "Docker"},
      {{}, "runsEachProgramInAFresh", Contains, "Zorblet"},
      {{}, "runsEachProgramInAFresh", Contains, "--image"},
      {{}, "forPhonesTabletsDexAndThe", EndsWith, "{host}/install"},
      {{"de"}, "couldntShowThePicker", Equals, "Die Auswahl ({kind}) konnte nicht angezeigt werden: {error}"},
      {kTranslations, "couldntShowThePicker", Contains, "({kind})"},
      {kTranslations, "yourSystemDidntLetVelmoraShow", Contains, "({kind})"},
      {{"pt"},
       "yourSystemDidntLetVelmoraShow",
       Equals,
       "Seu sistema não deixou o Velmora mostrar o seletor ({kind}). Permita o acesso a arquivos abaixo e "
       "tente de novo."},
      {{}, "languageServer2", StartsWith, " "},
      {{"zh"}, "languageServer2", Equals, " （语言服务器）"},
      {{"pt"},
       "comesWithAnInstallScript",
       Contains,
       "O Velmora mostra o script e pergunta antes de executá-lo."},
      {{}, "isReady", StartsWith, "{server}{version}"},
      {{}, "isntAnEscapeJsonKnowsWrite", StartsWith, "\\{char}"},
      {{}, "isntAnEscapeJsonKnowsWrite", Contains, "\\\\"},
      {{}, "aUEscapeNeedsFourHex", Contains, "\\u"},
      {{}, "trueOrFalse", Contains, "true"},
      {{}, "trueOrFalse", Contains, "false"},
      {{"de", "es", "pt", "ru"}, "gitPull", Equals, "Git: Pull"},
      {{"de", "es", "pt", "ru"}, "gitPush", Equals, "Git: Push"},
      {{"fr"}, "gitPull", Equals, "Git : Pull"},
      {{"fr"}, "gitPush", Equals, "Git : Push"},
      {{"de", "es", "fr", "pt"}, "terminal", Equals, "Terminal"},
      {{}, "velmoraCheckForUpdates", StartsWith, "Velmora"},
      {{}, "velmoraWelcome", StartsWith, "Velmora"},
      {{"fr"}, "velmoraWelcome", Equals, "Velmora : Bienvenue"},
      {{"zh"}, "velmoraWelcome", Equals, "Velmora：欢迎"},
      {{"de"}, "theShell", Equals, "Die Shell"},
      {{"de"}, "aShellOn", Equals, "Eine Shell auf {runner}"},
      {{"de"}, "couldntStartShell", Equals, "{shell} konnte nicht gestartet werden: {error}"},
      {{"ja"}, "couldntStartShell", Equals, "{shell}を起動できませんでした: {error}"},
      {{"zh"}, "couldntStartShell", Equals, "无法启动{shell}：{error}"},
      {{}, "dockerRunnersIncludeZorbletFromVelmora", Contains, "Zorblet"},
      {{}, "dockerRunnersIncludeZorbletFromVelmora", Contains, "velmora-runner 0.1.1"},
      {{}, "githubTokenFieldHint", StartsWith, "ghp_…"},
      {{}, "githubTokenFieldHint", EndsWith, "github_pat_…"},
      {{"de"}, "githubTokenFieldHint", Contains, " oder "},
      {{"es"}, "githubTokenFieldHint", Contains, " o "},
      {{"fr", "pt"}, "githubTokenFieldHint", Contains, " ou "},
      {{"ja"}, "githubTokenFieldHint", Contains, "または"},
      {{"ko"}, "githubTokenFieldHint", Contains, "또는"},
      {{"ru"}, "githubTokenFieldHint", Contains, " или "},
      {{"zh"}, "githubTokenFieldHint", Contains, "或"},
      {{"pt"}, "commit", Equals, "Commit"},
      {{"ru"}, "pull", Equals, "Pull"},
      {{"ru"}, "push", Equals, "Push"},
      {{"fr"}, "markdownLinesSelected", Equals, "Lignes {first} à {last} sélectionnées"},
      {{"ja"}, "markdownLinesSelected", Equals, "{first}〜{last} 行を選択中"},
      {{"pt"}, "offline", Equals, "Offline"},
      {{"pt"}, "online", Equals, "Online"},
      {{"ru"}, "windowsPowershell", Equals, "Windows (PowerShell)"},
      {{"ko"}, "windowsPowershell", Equals, "Windows(PowerShell)"},
      {{"zh"}, "windowsPowershell", Equals, "Windows（PowerShell）"},
      // Linux has a file manager, not the Windows one.
      {{}, "revealInFileExplorer", Lacks, "Explor"},
      {{"ja"}, "revealInFileExplorer", Lacks, "エクスプローラー"},
      {{"ko"}, "revealInFileExplorer", Lacks, "탐색기"},
      {{"zh"}, "revealInFileExplorer", Lacks, "资源管理器"},
      {{"ru"}, "revealInFileExplorer", Lacks, "Проводник"},
      {{}, "moveToRecycleBin", Lacks, "Recycle"},
  };
  for (const Row& r : rows) {
    if (!r.languages.isEmpty() && !r.languages.contains(language)) continue;
    const JsonNode& value = (*values_)[r.id];
    // The comparisons below need one plain text, so a message with plural forms cannot be listed
    // in the table.
    ASSERT_TRUE(value.isString()) << r.id;
    const QString t = value.toString();
    // Only Lacks ignores case, so that an unwanted word is also found at the start of a sentence
    // or inside a compound. The other four compare exactly.
    const bool ok = r.how == Equals       ? t == r.text
                    : r.how == Contains   ? t.contains(r.text)
                    : r.how == StartsWith ? t.startsWith(r.text)
                    : r.how == EndsWith   ? t.endsWith(r.text)
                                          : !t.contains(r.text, Qt::CaseInsensitive);
    EXPECT_TRUE(ok) << language.toStdString() << " " << r.id << ": \"" << t.toStdString() << "\" vs \""
                    << r.text.toStdString() << "\"";
  }
  // Names that stand unchanged in every language.
  const struct {
    const char* word;
    // A message is listed under each name it has to carry, so velmoraUsesYourGithubAccountTo
    // stands under both. The control characters in the last two entries are part of the setup
    // texts, and a translation has to keep them.
    QStringList ids;
  } names[] = {
      {"Velmora",
       {"velmoraCantStartProgramsOnThis",
        "velmoraIsAvailable",
        "velmoraIsTheNewestVersion",
        "yourSystemDidntLetVelmoraOpen",
        "velmoraIsReady",
        "itComesWithVelmora",
        "itWasWrittenByNotBy",
        "languageHint",
        "noLogsYetMessage",
        "reopenOnLaunchHint",
        "setupWillRunLocal",
        "setupWillRunRemote",
        "useItEvenWhereVelmoraCould",
        "comesWithAnInstallScript",
        "isntValidJsonVelmoraReadsTextmate",
        "itsCodeRunsInTheVsCodeExtensionHost",
        "itsCodeRunsOnlyInVelmoraForDesktop",
        "notAvailableInVelmora",
        "yourSystemDidntLetVelmoraShow",
        "velmoraUsesYourGithubAccountTo",
        "githubSignInThisDeviceOnly",
        "isSharedWithYouSoVelmora",
        "signedOutOfVelmora"}},
      {"Tesselo",
       {"githubHintThisDeviceOnly", "usedToClonePrivateRepositoriesCommit", "accountSignInWithTesselo",
        "velmoraUsesYourGithubAccountTo", "githubSignInThisDeviceOnly", "signedInWithYourTesseloAccount",
        "signInWithTesselo", "signInWithTesseloAgain", "signInWithTesseloInYour",
        "signInWithTesseloToUseRunners", "signInWithYourTesseloAccount"}},
      {"\u0001", {"setupWillRunLocal", "setupWillRunRemote"}},
      {"\u0002", {"setupWillRunLocal", "setupWillRunRemote"}},
  };
  for (const auto& n : names)
    for (const QString& id : n.ids) {
      // Joins the plural forms, so the word may stand in any of them. The line break between them
      // keeps a name from being pieced together out of the end of one text and the start of the
      // next.
      EXPECT_TRUE(textsOf((*values_)[id]).join("\n").contains(QString::fromUtf8(n.word)))
          << language.toStdString() << " " << id.toStdString() << " lacks " << n.word;
    }
  // Messages that keep the English text in all nine languages.
  const auto en = readJson(languageFile("en"));
  ASSERT_TRUE(en);
  // Compared as whole JSON values with the English file. An id missing from the translation
  // differs from the English text and fails as well.
  for (const char* id :
       {"terminalChangeColour", "terminalChangeIcon", "terminalColourBlue", "terminalColourCyan",
        "terminalColourDefault", "terminalColourGreen", "terminalColourOrange", "terminalColourPink",
        "terminalColourPurple", "terminalColourRed", "terminalColourYellow", "terminalMoveToEditorArea",
        "terminalMoveToPanel", "terminalName"})
    EXPECT_TRUE((*values_)[id] == (*en)[id]) << language.toStdString() << " " << id;
}

// Names that stay wherever the English text has them, as often as it has them,
// and the quotation marks of each language.
TEST_P(LanguageFile, KeepsTheNamesAndQuotationMarksOfTheEnglishText) {
  const QString language = GetParam();
  const auto en = readJson(languageFile("en"));
  ASSERT_TRUE(en);
  // The text with each plural choice in its other form.
  const auto otherText = [](const JsonNode& value) {
    // Turns a value into one text per language, whatever number of plural forms it has. Otherwise
    // Russian, with its extra forms, would seem to repeat a name more often than English does.
    if (value.isString()) return value.toString();
    QString out;
    for (const JsonNode& seg : value.items())
      out += seg.isString() ? seg.toString() : seg["other"].toString();
    return out;
  };
  const struct {
    // A null area switches the row over to its list of ids.
    const char* area;  // every message of that area, or
    QStringList ids;   // just these
    QStringList names;
  } rows[] = {
      {"extensions",
       {},
       {"velmora-extension.json", ".tarnext", "VS Code", "Open VSX", "Node.js", "TextMate", "README", ".vsix",
        "package.json", "https://"}},
      {nullptr,
       {"isOfflineStartItWithVelmora", "itStopsWorkingAtOnceFor", "isSharedWithYouSoVelmora",
        "runnersLetYouRunProgramsAnd", "runProgramsAndOpenTerminalsOn", "runThisOnTheComputerYou",
        "sendThisLinkToSomeoneWith", "signedInWithYourTesseloAccount", "signedOutOfVelmora",
        "signInWithTesselo", "signInWithTesseloAgain", "signInWithTesseloInYour",
        "signInWithTesseloToUseRunners", "signInWithYourTesseloAccount", "forPhonesTabletsDexAndThe"},
       {"Velmora", "Tesselo", "velmora-runner"}},
  };
  for (const auto& row : rows)
    for (const MessageSpec& s : messageSpecs()) {
      if (row.area ? s.area != QLatin1String(row.area) : !row.ids.contains(s.id)) continue;
      const QString english = otherText((*en)[s.id]);
      const QString translated = otherText((*values_)[s.id]);
      for (const QString& name : row.names)
        EXPECT_GE(translated.count(name), english.count(name))
            << language.toStdString() << " " << s.id.toStdString() << " lacks " << name.toStdString();
    }
  // Language services: German, French, Russian and Chinese quote in their own
  // marks; the others keep the straight double quote.
  const QMap<QString, QString> ownMark = {{"de", "„"}, {"fr", "«"}, {"ru", "«"}, {"zh", "“"}};
  for (const MessageSpec& s : messageSpecs()) {
    const QString english = otherText((*en)[s.id]);
    // Skips messages without quotation marks in English, and English itself, which would only be
    // compared with its own text.
    if (s.area != QLatin1String("language") || !english.contains(u'"') || language == "en") continue;
    const QString translated = otherText((*values_)[s.id]);
    if (ownMark.contains(language)) {
      EXPECT_FALSE(translated.contains(u'"')) << language.toStdString() << " " << s.id.toStdString();
      // Two straight quotes make one pair and so one opening mark: four in the English text call
      // for two here.
      EXPECT_EQ(translated.count(ownMark[language]), english.count(u'"') / 2)
          << language.toStdString() << " " << s.id.toStdString();
    } else {
      // These languages keep the same character for opening and closing, so the numbers are
      // compared without halving.
      EXPECT_EQ(translated.count(u'"'), english.count(u'"'))
          << language.toStdString() << " " << s.id.toStdString();
    }
  }
  // Fragments inserted into sentences begin with a small letter where letters have case.
  if (QStringList({"de", "es", "fr", "pt", "ru"}).contains(language))
    for (const char* id : {"thisComputer", "thisFile", "preferred"}) {
      // The empty check has to come first, because at(0) needs a character to read. Japanese,
      // Korean and Chinese are left out above, as their letters have no lower case and isLower()
      // would be false.
      const QString t = (*values_)[id].toString();
      EXPECT_TRUE(!t.isEmpty() && t.at(0).isLower())
          << language.toStdString() << " " << id << ": " << t.toStdString();
    }
}

// English runs through the same tests, so its file is held to the same rules as the translations.
// The last argument names each run after its language code; GoogleTest wants such names unique and
// made of plain letters and digits.
INSTANTIATE_TEST_SUITE_P(AllLanguages, LanguageFile,
                         ::testing::Values("de", "en", "es", "fr", "ja", "ko", "pt", "ru", "zh"),
                         [](const auto& info) { return info.param.toStdString(); });

// Catalogue-level checks of the plural choice in the translated catalogues.
TEST(TranslatedCatalogues, PluralFormsFollowTheCount) {
  // The expected texts are UTF-8 bytes and go through QString::fromUtf8 below, as most rows hold
  // letters outside ASCII.
  struct Row {
    const char* language;
    qint64 count;
    const char* expected;
  };
  // The rows sit where the rules change. Russian goes by the last digits: 21 is like 1 and 22 like
  // 2, but 11 and 12 go with 5. Zero takes the singular in French and Portuguese and the plural in
  // German and Spanish. Japanese, Korean and Chinese have one form for all counts.
  const Row rows[] = {
      {"ru", 1, "1 строка"}, {"ru", 21, "21 строка"}, {"ru", 2, "2 строки"},  {"ru", 22, "22 строки"},
      {"ru", 5, "5 строк"},  {"ru", 11, "11 строк"},  {"ru", 12, "12 строк"}, {"ru", 0, "0 строк"},
      {"fr", 0, "0 ligne"},  {"fr", 1, "1 ligne"},    {"fr", 2, "2 lignes"},  {"pt", 0, "0 linha"},
      {"de", 1, "1 Zeile"},  {"de", 0, "0 Zeilen"},   {"ja", 1, "1 行"},      {"ko", 3, "3줄"},
      {"zh", 1, "1 行"},     {"es", 1, "1 línea"},    {"es", 0, "0 líneas"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(lookupAppLocalizations(r.language)->lineCount(r.count), QString::fromUtf8(r.expected))
        << r.language << " " << r.count;
  }
}
