// The catalogue generator on small data folders: what it lets through with a
// warning while translations are being written, and what stops the build.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/files.h"

namespace {

// One run of the script. The output folder lies inside the caller's QTemporaryDir, so its files
// can be read only while that object lives.
struct Generation {
  int exitCode = -1;
  QString errors;
  QString dir;
};

const char* kMessages = R"({
  "languages": ["de", "en"],
  "messages": [
    {"id": "delete", "area": "chrome", "args": [], "text": "Delete"},
    {"id": "lineCount", "area": "kit", "args": [{"name": "count", "kind": "count"}],
     "text": [{"plural": "count", "one": "1 line", "other": "{count} lines"}]}
  ]
})";

const char* kEnglish =
    R"({"delete": "Delete", "lineCount": [{"plural": "count", "one": "1 line", "other": "{count} lines"}]})";

// Writes the given files, named relative to the data folder, and runs the real script on them. The
// caller owns the temporary folder, so each call needs a fresh one to keep files of an earlier run
// out.
Generation generate(QTemporaryDir& tmp, const QMap<QString, QByteArray>& files) {
  QDir(tmp.path()).mkpath("data");
  for (auto it = files.begin(); it != files.end(); ++it)
    testing_support::writeFile(tmp.filePath("data/" + it.key()), it.value());
  QProcess p;
  p.start("python3", {VELMORA_SOURCE_DIR "/tools/l10n/generate_catalogue.py", tmp.filePath("data"),
                      tmp.filePath("out")});
  // start() returns before the script has ended, so the exit code and the error text are read only
  // after this wait of at most 30 seconds.
  p.waitForFinished(30000);
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardError()), tmp.filePath("out")};
}

QString read(const QString& path) { return QString::fromUtf8(testing_support::readFile(path)); }

}  // namespace

TEST(CatalogueGenerator, MissingTranslationsFallBackToEnglishWithAWarning) {
  QTemporaryDir tmp;
  const Generation g = generate(tmp, {{"messages.json", kMessages},
                                      {"en.json", kEnglish},
                                      {"de.json", R"({"delete": "Löschen", "extra": "x"})"}});
  ASSERT_EQ(g.exitCode, 0) << g.errors.toStdString();
  EXPECT_TRUE(g.errors.contains("de.json: lineCount is missing")) << g.errors.toStdString();
  EXPECT_TRUE(g.errors.contains("extra is no message id")) << g.errors.toStdString();
  const QString de = read(g.dir + "/app_localizations_de.cpp");
  // The source literal is UTF-8, so it is decoded explicitly before the search for the umlaut.
  EXPECT_TRUE(de.contains(QString::fromUtf8("u\"Löschen\""))) << de.toStdString();
  // German has no lineCount here, so this is the English "{count} lines" with its placeholder cut
  // out, which leaves the literal " lines".
  EXPECT_TRUE(de.contains("u\" lines\"")) << de.toStdString();
  // A keyword id becomes a member with a trailing underscore.
  EXPECT_TRUE(read(g.dir + "/app_localizations.h").contains("QString delete_() const;"));
}

TEST(CatalogueGenerator, MalformedDataStopsTheBuild) {
  struct Row {
    const char* what;
    QByteArray german;
    const char* error;
  };
  // Only de.json varies. The other two files are the ones the test above generates from with exit
  // code 0, so a failure comes from the German value.
  const Row rows[] = {
      {"not JSON", "{\"delete\": ", "de.json"},
      {"plural without other", R"({"lineCount": [{"plural": "count", "one": "{count} Zeile"}]})",
       "needs \"other\""},
      {"unknown category", R"({"lineCount": [{"plural": "count", "some": "x", "other": "y"}]})",
       "bad plural form"},
      {"plural by a text", R"({"lineCount": [{"plural": "lines", "other": "y"}]})", "no count argument"},
      {"a number as text", R"({"delete": 3})", "a text or a list"},
  };
  for (const Row& r : rows) {
    QTemporaryDir tmp;
    const Generation g =
        generate(tmp, {{"messages.json", kMessages}, {"en.json", kEnglish}, {"de.json", r.german}});
    EXPECT_EQ(g.exitCode, 1) << r.what;
    // The message is checked too, since an exit code of 1 alone would not show that the intended
    // check stopped the run.
    EXPECT_TRUE(g.errors.contains(r.error)) << r.what << ": " << g.errors.toStdString();
  }
}
