/*
 * Exercises Settings on top of a PreferenceStore, which holds the JSON file, and a credential
 * store, which holds the tokens. A setter goes through clamping or trimming, then the copy in
 * memory, then the file, and listeners get a changed notice on a later turn of the event loop.
 * Many tests therefore check three places: the getter, the notice count and a second store that
 * reads the same file afresh. Later tests cover damaged and unwritable files, several writers on
 * one file, the keyring, and slider values that are written with a delay. Faults that affect a
 * whole process, and the test of two concurrent writers, run in child processes.
 */
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <functional>

#include "core/credentials.h"
#include "core/json_writer.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/child.h"
#include "support/event_loop.h"
#include "support/files.h"

using testing_support::ChildProcess;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

namespace {
// Text that does not parse yields a default JsonNode rather than an empty optional, so callers can
// look up keys directly.
JsonNode fileJson(const QString& path) {
  return parseJsonOrdered(QString::fromUtf8(readFile(path))).value_or(JsonNode());
}

// The order of the members matters: each is built from the ones above it, and they are destroyed
// in reverse, so the settings go before the store they use and the temporary folder goes last.
struct Fixture {
  QTemporaryDir dir;
  QString path = dir.filePath("preferences.json");
  PreferenceStore store{path};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  int changes = 0;
  Fixture() {
    QObject::connect(&settings, &Settings::changed, [this] { ++changes; });
  }
  // Notifications are coalesced per loop turn.
  int settledChanges() {
    // Lets a queued notice arrive before the counter is read; without this turn of the loop the
    // count would lag behind. The counter is cumulative, so a test that has already made changes
    // must compare with an earlier count or set it to zero.
    QCoreApplication::processEvents();
    return changes;
  }
  // Reads the file again on every call, so it shows what was really written and not what the store
  // holds in memory.
  JsonNode onDisk() const { return fileJson(path); }
};

// A session with one open file that is also the active one, a small layout text, and the saved
// flag set as it is for sessions read from the file.
FolderSession sessionOf(const QString& file) { return FolderSession{{file}, file, QString("{\"l\":1}"), true}; }
}  // namespace

TEST(Settings, FreshInstallationReadsTheDefaults) {
  Fixture f;
  const Settings& s = f.settings;
  struct Row {
    const char* name;
    QVariant got;
    QVariant expected;
  };
  const Row rows[] = {
      {"themeId", s.themeId(), "tesselo-night"},    {"followSystemTheme", s.followSystemTheme(), false},
      {"accentColor", s.accentColor(), 0},          {"glassEffect", s.glassEffect(), true},
      {"glowStrength", s.glowStrength(), 0.6},      {"panelOpacity", s.panelOpacity(), 1.0},
      {"roundness", s.roundness(), 0.7},            {"iconThemeId", s.iconThemeId(), "velmora"},
      {"uiScale", s.uiScale(), 1.0},                {"language", s.language(), ""},
      {"fontSize", s.fontSize(), 14.0},             {"lineHeight", s.lineHeight(), 1.55},
      {"tabSize", s.tabSize(), 2},                  {"minimap", s.minimap(), true},
      {"wordWrap", s.wordWrap(), false},            {"autoSave", s.autoSave(), false},
      {"formatOnSave", s.formatOnSave(), false},    {"searchInTopBar", s.searchInTopBar(), false},
      {"terminalShell", s.terminalShell(), ""},     {"vscodeSettings", s.vscodeSettingsJson(), "{}"},
      {"permissionsSetupDone", s.permissionsSetupDone(), false},
      {"restoreOnLaunch", s.restoreOnLaunch(), "files"},
      {"cloneFolder", s.cloneFolder(), ""},         {"agentLaunch", s.agentLaunch(), "terminal"},
      {"agentChecks", s.agentChecks(), true},       {"pocketApprovals", s.pocketApprovals(), true},
      {"accountToken", s.accountToken(), ""},       {"accountSub", s.accountSub(), ""},
      {"accountName", s.accountName(), ""},         {"accountPending", s.accountPending(), ""},
      {"githubToken", s.githubToken(), ""},         {"githubLogin", s.githubLogin(), ""},
      {"githubId", s.githubId(), 0},                {"githubName", s.githubName(), ""},
      {"githubEmail", s.githubEmail(), ""},         {"githubLinkedTo", s.githubLinkedTo(), ""},
      {"githubUnlinkPending", s.githubUnlinkPending(), ""}, {"runTarget", s.runTarget(), ""},
      {"preferRemoteRunner", s.preferRemoteRunner(), false}, {"remoteRunnerUrl", s.remoteRunnerUrl(), ""},
      {"remoteRunnerToken", s.remoteRunnerToken(), ""},
      {"registryUrl", s.registryUrl(), "https://velmora.dev/extensions/registry.json"},
      {"includePrereleases", s.includePrereleases(), false},
      {"checkUpdatesOnStart", s.checkUpdatesOnStart(), true},
  };
  // Comparing as text keeps the table simple: a plain 0 matches whatever integer type the getter
  // returns, and a literal matches a QString.
  for (const Row& row : rows) EXPECT_EQ(row.got.toString(), row.expected.toString()) << row.name;
  // These values are optional, so "never set" can be told apart from an empty text.
  EXPECT_EQ(s.lastFolder(), std::nullopt);
  EXPECT_EQ(s.customAgents(), std::nullopt);
  EXPECT_EQ(s.agentLimits(), std::nullopt);
  EXPECT_TRUE(s.recentFolders().isEmpty());
  EXPECT_EQ(s.sessionFor("/a", "/a"), std::nullopt);
  EXPECT_FALSE(QFile::exists(f.path));  // reading writes nothing
}

TEST(Settings, SettersClampTrimAndNotifyAfterTheWrite) {
  struct Row {
    const char* name;
    // The setter returns a coroutine task; run() below drives it to its end and rethrows what it
    // throws, so the checks after it see the finished write.
    std::function<QCoro::Task<void>(Settings&)> set;
    std::function<QVariant(const Settings&)> get;
    QVariant expected;
  };
  // Numbers outside the range land on the nearer bound: font size 50 becomes 40 and 2 becomes 8. A
  // tab size of 0 reads back as 2, which is also the default. Paths, addresses and the shell lose
  // their outer blanks but keep inner ones, whereas a theme id is stored exactly as given.
  const Row rows[] = {
      {"fontSize", [](Settings& s) { return s.setFontSize(50); }, [](const Settings& s) { return s.fontSize(); }, 40.0},
      {"fontSize", [](Settings& s) { return s.setFontSize(2); }, [](const Settings& s) { return s.fontSize(); }, 8.0},
      {"uiScale", [](Settings& s) { return s.setUiScale(0.5); }, [](const Settings& s) { return s.uiScale(); }, 0.85},
      {"uiScale", [](Settings& s) { return s.setUiScale(1.2); }, [](const Settings& s) { return s.uiScale(); }, 1.2},
      {"lineHeight", [](Settings& s) { return s.setLineHeight(3); }, [](const Settings& s) { return s.lineHeight(); }, 2.2},
      {"glowStrength", [](Settings& s) { return s.setGlowStrength(-1); }, [](const Settings& s) { return s.glowStrength(); }, 0.0},
      {"panelOpacity", [](Settings& s) { return s.setPanelOpacity(9); }, [](const Settings& s) { return s.panelOpacity(); }, 1.4},
      {"roundness", [](Settings& s) { return s.setRoundness(2.5); }, [](const Settings& s) { return s.roundness(); }, 2.0},
      {"terminalShell", [](Settings& s) { return s.setTerminalShell("  /bin/my shell \t"); },
       [](const Settings& s) { return s.terminalShell(); }, "/bin/my shell"},
      {"cloneFolder", [](Settings& s) { return s.setCloneFolder(" /src "); }, [](const Settings& s) { return s.cloneFolder(); }, "/src"},
      {"remoteRunnerUrl", [](Settings& s) { return s.setRemoteRunnerUrl(" http://h:1 \n"); },
       [](const Settings& s) { return s.remoteRunnerUrl(); }, "http://h:1"},
      {"registryUrl", [](Settings& s) { return s.setRegistryUrl(" https://r/x.json "); },
       [](const Settings& s) { return s.registryUrl(); }, "https://r/x.json"},
      {"themeId", [](Settings& s) { return s.setThemeId(" keep "); }, [](const Settings& s) { return s.themeId(); }, " keep "},
      {"tabSize", [](Settings& s) { return s.setTabSize(4); }, [](const Settings& s) { return s.tabSize(); }, 4},
      {"tabSize", [](Settings& s) { return s.setTabSize(0); }, [](const Settings& s) { return s.tabSize(); }, 2},
      {"accentColor", [](Settings& s) { return s.setAccentColor(0xFF112233); }, [](const Settings& s) { return s.accentColor(); },
       qint64(0xFF112233)},
      {"wordWrap", [](Settings& s) { return s.setWordWrap(true); }, [](const Settings& s) { return s.wordWrap(); }, true},
      {"lastFolder", [](Settings& s) { return s.setLastFolder("browser:browser"); },
       [](const Settings& s) { return s.lastFolder().value_or("none"); }, "browser:browser"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fixture for each row, so that the expected count of one notice belongs to this setter
    // alone.
    Fixture f;
    run(row.set(f.settings));
    EXPECT_EQ(row.get(f.settings), row.expected);
    EXPECT_EQ(f.settledChanges(), 1);
    // The value is in the file and a fresh reader of it sees the same.
    PreferenceStore again(f.path);
    again.reload();
    MemoryCredentialStore none;
    Settings other(again, none);
    EXPECT_EQ(row.get(other), row.expected);
  }
}

// What a setter leaves in memory is what the file gives the next process;
// a value without a place in a range (NaN) is refused and the old one stays.
TEST(Settings, ASetterKeepsWhatTheFileReadsBack) {
  using Set = std::function<QCoro::Task<void>(Settings&)>;
  using Get = std::function<QVariant(const Settings&)>;
  const Get fontSize = [](const Settings& s) { return s.fontSize(); };
  // Halves of surrogate pairs in an order that never forms a pair. UTF-8 has no encoding for them,
  // so they survive the trip through the file only if they are written in another form, such as
  // JSON escapes.
  const QString lone = QString(QChar(0xD800)) + "x" + QChar(0xDC00) + QChar(0xDBFF);
  // Mixes multi-byte characters with a NUL, a control character, a quote, a backslash and a slash,
  // to show that neither escaping nor a length cut at the NUL changes the text.
  const QString odd = QString::fromUtf8("a\xe2\x80\xa8 \xf0\x9f\x98\x80 ") + QChar(0) + "\x01\"\\/";
  struct Row {
    const char* name;
    Set set;
    Get get;
    QVariant expected;
    // True when the setter must leave everything as it was: the value, the bytes of the file and
    // the notice count.
    bool refused;
  };
  // An infinity still has a direction, so it is clamped to a bound; NaN compares false with
  // everything and has no nearest bound, so it is refused. The smallest positive double and one
  // third check that numbers are written with enough digits to read back as the identical value.
  const Row rows[] = {
      {"fontSize NaN", [](Settings& s) { return s.setFontSize(qQNaN()); }, fontSize, 14.0, true},
      {"fontSize inf", [](Settings& s) { return s.setFontSize(qInf()); }, fontSize, 40.0, false},
      {"fontSize -inf", [](Settings& s) { return s.setFontSize(-qInf()); }, fontSize, 8.0, false},
      {"uiScale NaN", [](Settings& s) { return s.setUiScale(-qQNaN()); },
       [](const Settings& s) { return s.uiScale(); }, 1.0, true},
      {"lineHeight NaN", [](Settings& s) { return s.setLineHeight(qQNaN()); },
       [](const Settings& s) { return s.lineHeight(); }, 1.55, true},
      {"glowStrength NaN", [](Settings& s) { return s.setGlowStrength(qQNaN()); },
       [](const Settings& s) { return s.glowStrength(); }, 0.6, true},
      {"panelOpacity NaN", [](Settings& s) { return s.setPanelOpacity(qQNaN()); },
       [](const Settings& s) { return s.panelOpacity(); }, 1.0, true},
      {"roundness NaN", [](Settings& s) { return s.setRoundness(qQNaN()); },
       [](const Settings& s) { return s.roundness(); }, 0.7, true},
      {"glowStrength smallest", [](Settings& s) { return s.setGlowStrength(5e-324); },
       [](const Settings& s) { return s.glowStrength(); }, 5e-324, false},
      {"roundness third", [](Settings& s) { return s.setRoundness(1.0 / 3); },
       [](const Settings& s) { return s.roundness(); }, 1.0 / 3, false},
      {"accentColor min", [](Settings& s) { return s.setAccentColor(INT64_MIN); },
       [](const Settings& s) { return s.accentColor(); }, qint64(INT64_MIN), false},
      {"tabSize max: stored, read as the widest tab", [](Settings& s) { return s.setTabSize(INT64_MAX); },
       [](const Settings& s) { return s.tabSize(); }, Settings::kMaxTabSize, false},
      {"themeId lone surrogates", [&](Settings& s) { return s.setThemeId(lone); },
       [](const Settings& s) { return s.themeId(); }, lone, false},
      {"language odd characters", [&](Settings& s) { return s.setLanguage(odd); },
       [](const Settings& s) { return s.language(); }, odd, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    // Creates the file first, so that "unchanged" is later judged against real content and not
    // against a missing file.
    run(f.settings.setWordWrap(true));
    const QByteArray before = readFile(f.path);
    // Taken after the notice for word wrap has arrived; otherwise that notice could be counted as
    // coming from the setter under test.
    const int changes = f.settledChanges();
    run(row.set(f.settings));
    EXPECT_EQ(row.get(f.settings), row.expected);
    EXPECT_EQ(f.settledChanges(), row.refused ? changes : changes + 1);
    if (row.refused) {
      EXPECT_EQ(readFile(f.path), before);
    }
    PreferenceStore again(f.path);
    again.reload();
    MemoryCredentialStore none;
    Settings other(again, none);
    // After a refusal the file has no entry for the key, so a new reader sees the default, the
    // same value that stayed in memory.
    EXPECT_EQ(row.get(other), row.expected);
  }
}

// A hand-edited file: each number is read within the bounds its setter keeps.
TEST(Settings, NumbersFromTheFileAreHeldToTheirBounds) {
  // The values are put straight into the file and never pass a setter, so the bounds have to be
  // applied on reading. A tab size of 1000000 is held at 16, while -4 falls back to 2.
  const struct {
    const char* what;
    const char* file;
    double fontSize, lineHeight, uiScale, glow, opacity, roundness;
    qint64 tabSize;
  } rows[] = {
      {"too large", R"({"fontSize":100000,"lineHeight":90,"uiScale":50,"glowStrength":7,"panelOpacity":9,)"
                    R"("roundness":99,"tabSize":1000000})",
       40, 2.2, 1.3, 2.0, 1.4, 2.0, 16},
      {"too small", R"({"fontSize":0,"lineHeight":0,"uiScale":0,"glowStrength":-3,"panelOpacity":0,)"
                    R"("roundness":-1,"tabSize":-4})",
       8, 1.0, 0.85, 0.0, 0.5, 0.0, 2},
      {"within", R"({"fontSize":17,"lineHeight":1.8,"uiScale":1.1,"glowStrength":1,"panelOpacity":0.9,)"
                 R"("roundness":1.5,"tabSize":3})",
       17, 1.8, 1.1, 1.0, 0.9, 1.5, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("preferences.json"), r.file));
    PreferenceStore store(dir.filePath("preferences.json"));
    store.reload();
    MemoryCredentialStore credentials;
    Settings s(store, credentials);
    // Exact comparison of doubles works here because the expected value is either a bound or the
    // same decimal text as in the file, which parses to the same double.
    EXPECT_EQ(s.fontSize(), r.fontSize);
    EXPECT_EQ(s.lineHeight(), r.lineHeight);
    EXPECT_EQ(s.uiScale(), r.uiScale);
    EXPECT_EQ(s.glowStrength(), r.glow);
    EXPECT_EQ(s.panelOpacity(), r.opacity);
    EXPECT_EQ(s.roundness(), r.roundness);
    EXPECT_EQ(s.tabSize(), r.tabSize);
  }
}

TEST(Settings, WritesWithoutNoticeAndFailedWrites) {
  Fixture f;
  // These writes reach the file but must not wake the listeners: the count below is still zero
  // after a turn of the event loop.
  f.settings.setLayoutJson("{\"a\":1}");
  f.settings.setCustomAgents("[]");
  f.settings.setAgentLimits("{}");
  // The first read creates the key and stores it. Later reads have to return the same one, which
  // is why it is compared with a second call and with the file.
  const QString key = f.settings.pocketKey();
  EXPECT_EQ(f.settledChanges(), 0);
  EXPECT_EQ(f.onDisk()["layout"].toString(), "{\"a\":1}");
  EXPECT_EQ(f.settings.customAgents(), QString("[]"));
  EXPECT_FALSE(key.isEmpty());
  for (QChar c : key) EXPECT_TRUE(c.isDigit() || (c >= 'a' && c <= 'z')) << key.toStdString();
  EXPECT_EQ(f.settings.pocketKey(), key);
  EXPECT_EQ(f.onDisk()["pocketKey"].toString(), key);

  // A store whose file cannot be written: the caller hears of it, listeners do not.
  writeFile(f.dir.filePath("blocker"), "file");
  // The path leads through "blocker", which is a regular file, so the folder can't be created.
  // Unlike missing permissions, this also stops a test run by root.
  PreferenceStore broken(f.dir.filePath("blocker/preferences.json"));
  MemoryCredentialStore creds;
  Settings s(broken, creds);
  int changes = 0;
  QObject::connect(&s, &Settings::changed, [&] { ++changes; });
  EXPECT_THROW(run(s.setFontSize(20)), std::runtime_error);
  // Gives a wrongly queued notice the chance to arrive; without it the zero below would prove
  // nothing.
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(s.fontSize(), 20.0);  // the copy in memory has changed already
}

TEST(Settings, KeepsEightRecentFoldersNewestFirst) {
  Fixture f;
  // Added from 8 down to 1, so that the newest-first list comes out as /f1 to /f8.
  for (int i = 8; i >= 1; --i) run(f.settings.addRecent(QString("/f%1").arg(i)));
  EXPECT_EQ(f.settings.recentFolders(), (QStringList{"/f1", "/f2", "/f3", "/f4", "/f5", "/f6", "/f7", "/f8"}));
  // A folder already in the list moves to the front and isn't entered twice, so the length stays
  // at eight.
  run(f.settings.addRecent("/f3"));
  EXPECT_EQ(f.settings.recentFolders(), (QStringList{"/f3", "/f1", "/f2", "/f4", "/f5", "/f6", "/f7", "/f8"}));
  // A ninth folder pushes out the oldest, /f8. Removing a folder that is not in the list, as
  // further down, changes nothing.
  run(f.settings.addRecent("/new"));
  EXPECT_EQ(f.settings.recentFolders(), (QStringList{"/new", "/f3", "/f1", "/f2", "/f4", "/f5", "/f6", "/f7"}));
  run(f.settings.removeRecent("/f1"));
  run(f.settings.removeRecent("/absent"));
  EXPECT_EQ(f.settings.recentFolders(), (QStringList{"/new", "/f3", "/f2", "/f4", "/f5", "/f6", "/f7"}));
}

TEST(Settings, SavesTwentyFolderSessionsNewestFirst) {
  Fixture f;
  // One more than the limit of twenty, so the oldest, /p1, drops out and /p2 becomes the last one
  // kept.
  for (int i = 1; i <= 21; ++i) run(f.settings.saveSession(QString("/p%1").arg(i), sessionOf(QString("/p%1/a.txt").arg(i))));
  EXPECT_EQ(f.settledChanges(), 0);
  EXPECT_EQ(f.settings.sessionFor("/p1", "/p1"), std::nullopt);
  EXPECT_EQ(f.settings.sessionFor("/p2", "/p2"), sessionOf("/p2/a.txt"));
  // Saving a known folder replaces its entry and moves it to the front: /p5 comes first, /p21
  // second, and the count stays at 20.
  run(f.settings.saveSession("/p5", FolderSession{{"/p5/x", "/p5/y"}, std::nullopt, std::nullopt, true}));
  // The sessions are stored as JSON text inside one string value, hence the second parse. The
  // order of the members carries the age, so the parser has to preserve it.
  const JsonNode map = *parseJsonOrdered(f.onDisk()["folderSessions"].toString());
  ASSERT_EQ(map.size(), 20);
  EXPECT_EQ(map.members().at(0).first, "/p5");
  EXPECT_EQ(map.members().at(1).first, "/p21");
  EXPECT_EQ(map.members().at(19).first, "/p2");
  // Unset fields are left out rather than written as null, and the saved flag is not stored at
  // all.
  EXPECT_EQ(writeJson(map.members().at(0).second), "{\"files\":[\"/p5/x\",\"/p5/y\"]}");
  EXPECT_EQ(writeJson(map.members().at(1).second),
            "{\"files\":[\"/p21/a.txt\"],\"active\":\"/p21/a.txt\",\"layout\":\"{\\\"l\\\":1}\"}");
}

TEST(Settings, ReadsSessionsLeniently) {
  struct Row {
    const char* stored;  // the text under "folderSessions"
    std::optional<FolderSession> expected;
  };
  // Text that isn't an object, or an entry that isn't one, counts as no session. Inside an entry
  // the usable parts are kept: the 3 and the null are dropped from the files, and a numeric
  // "active" becomes unset. With "files" null the session still exists, only without files.
  const Row rows[] = {
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"/a":"text"})", std::nullopt},
      {R"({"/a":{"files":["/a/x",3,null,"/a/y"],"active":5,"layout":"L"}})",
       FolderSession{{"/a/x", "/a/y"}, std::nullopt, QString("L"), true}},
      {R"({"/a":{"files":null}})", FolderSession{{}, std::nullopt, std::nullopt, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    Fixture f;
    f.store.set("folderSessions", JsonNode(row.stored));
    EXPECT_EQ(f.settings.sessionFor("/a", "/a"), row.expected);
  }
  Fixture f;
  // Saving over unreadable session text must start a new map instead of failing, so exactly one
  // entry is left.
  f.store.set("folderSessions", JsonNode("garbage"));
  run(f.settings.saveSession("/b", sessionOf("/b/1")));
  EXPECT_EQ(parseJsonOrdered(f.onDisk()["folderSessions"].toString())->size(), 1);
}

TEST(Settings, RebuildsSessionsFromLegacyOpenFiles) {
  Fixture f;
  QList<JsonNode> files;
  // /home/ab begins with the same characters as /home/a but is a different folder, so a match has
  // to end at a path separator. The root needs care as well, since "/" already ends in one.
  for (const char* p : {"/home/a/x.txt", "/home/ab/y.txt", "/home/a/sub/z.txt", "/scratch.md"}) files.append(JsonNode(p));
  f.store.set("openFiles", JsonNode::array(files));
  struct Row {
    const char* prefix;
    QStringList expected;
  };
  const Row rows[] = {
      {"/home/a", {"/home/a/x.txt", "/home/a/sub/z.txt"}},
      {"/", {"/home/a/x.txt", "/home/ab/y.txt", "/home/a/sub/z.txt", "/scratch.md"}},
      {"/elsewhere", {}},
  };
  for (const Row& row : rows) {
    // Nothing is stored under "/id", so the lookup falls back to the old flat list and picks the
    // files below the prefix. When none match, the result is no session rather than an empty one.
    const auto s = f.settings.sessionFor("/id", row.prefix);
    if (row.expected.isEmpty()) {
      EXPECT_EQ(s, std::nullopt) << row.prefix;
      continue;
    }
    ASSERT_TRUE(s.has_value()) << row.prefix;
    EXPECT_EQ(s->files, row.expected) << row.prefix;
    // Marks the session as rebuilt rather than read from a saved entry. The old list held paths
    // alone, so layout and active file stay unset.
    EXPECT_FALSE(s->saved);
    EXPECT_EQ(s->layout, std::nullopt);
    EXPECT_EQ(s->active, std::nullopt);
  }
}

TEST(Settings, ResetAppearanceRemovesOnlyTheLookKeys) {
  Fixture f;
  run(f.settings.setThemeId("day"));
  run(f.settings.setFontSize(20));
  run(f.settings.setRoundness(1.5));
  run(f.settings.setUiScale(1.2));
  run(f.settings.setGlassEffect(false));
  run(f.settings.setFollowSystemTheme(true));
  // Delivers the notices of the setters above before the counter is cleared; one left in the queue
  // would be added to the reset's own.
  f.settledChanges();
  f.changes = 0;
  run(f.settings.resetAppearance());
  // Several keys are removed, yet listeners hear of it once.
  EXPECT_EQ(f.settledChanges(), 1);
  EXPECT_EQ(f.settings.themeId(), "day");
  EXPECT_EQ(f.settings.fontSize(), 20.0);
  EXPECT_TRUE(f.settings.followSystemTheme());
  EXPECT_EQ(f.settings.roundness(), 0.7);
  EXPECT_EQ(f.settings.uiScale(), 1.0);
  EXPECT_TRUE(f.settings.glassEffect());
  // The key is deleted, not overwritten with the default, so the getter falls back to the default
  // by itself.
  EXPECT_FALSE(f.onDisk().contains("roundness"));
}

TEST(Settings, CredentialsNeverStayInThePreferenceFile) {
  Fixture f;
  writeFile(f.path, R"({"accountToken":"legacy-token-1","githubToken":"gho_legacy","fontSize":12})");
  f.store.reload();
  EXPECT_EQ(f.settings.accountToken(), "legacy-token-1");  // written by an earlier version
  // Moves the tokens into the credential store and takes them out of the file, while other keys
  // such as the font size stay. The getter answers the same before and after.
  run(f.settings.secureCredentials());
  EXPECT_EQ(f.settings.accountToken(), "legacy-token-1");
  EXPECT_EQ(f.credentials.saved().value("accountToken"), "legacy-token-1");
  EXPECT_FALSE(f.onDisk().contains("accountToken"));
  EXPECT_FALSE(f.onDisk().contains("githubToken"));
  EXPECT_EQ(f.onDisk()["fontSize"].toDouble(), 12.0);

  run(f.settings.setRemoteRunnerToken("  runner-secret  "));
  run(f.settings.setGitHub("gho_new_token", "octo", 42, "Octo Cat", "o@example.com"));
  run(f.settings.setAccountPending("state verifier"));
  EXPECT_EQ(f.settings.remoteRunnerToken(), "runner-secret");
  EXPECT_EQ(f.settings.githubToken(), "gho_new_token");
  EXPECT_EQ(f.settings.githubLogin(), "octo");
  EXPECT_EQ(f.settings.githubId(), 42);
  EXPECT_EQ(f.credentials.saved().value("accountPending"), "state verifier");
  // Searches the raw bytes of the file, so a secret would be found under whatever key it had been
  // written.
  for (const char* secret : {"runner-secret", "gho_new_token", "legacy-token-1", "verifier"})
    EXPECT_FALSE(readFile(f.path).contains(secret)) << secret;
  // An empty token removes the stored credential instead of saving an empty text.
  run(f.settings.setGitHub("", "", 0, "", ""));
  EXPECT_EQ(f.settings.githubToken(), "");
  EXPECT_FALSE(f.credentials.saved().contains("githubToken"));
}

TEST(Settings, WithoutAKeyringCredentialsLiveInMemoryOnly) {
  Fixture f;
  f.credentials.setAvailable(false);
  writeFile(f.path, R"({"accountToken":"legacy-token-1"})");
  f.store.reload();
  run(f.settings.secureCredentials());
  EXPECT_TRUE(f.onDisk().contains("accountToken"));  // kept where it was, or it would be lost
  // Setting a new token also clears the old one from the file, even though the new one can be held
  // only in memory. A token that has been replaced no longer needs keeping.
  run(f.settings.setAccountToken("fresh-token-2"));
  EXPECT_EQ(f.settings.accountToken(), "fresh-token-2");
  EXPECT_FALSE(readFile(f.path).contains("fresh-token-2"));
  EXPECT_FALSE(readFile(f.path).contains("legacy-token-1"));
  EXPECT_TRUE(f.credentials.saved().isEmpty());
}

TEST(PreferenceStore, KeepsADamagedFileAsideBeforeWritingOverIt) {
  // The last two rows are well-formed JSON except for bytes that aren't UTF-8. Decoding would turn
  // those into replacement characters, so the damage has to be noticed in the raw bytes, or the
  // next write would make the loss permanent.
  const QByteArray rows[] = {
      "not json",
      "[1,2]",
      QByteArray("{\"themeId\":\"caf\xe9\",\"fontSize\":12}"),  // Latin-1, not UTF-8
      QByteArray("{\"a\":\"\xff\xfe\"}"),
  };
  for (const QByteArray& damaged : rows) {
    SCOPED_TRACE(damaged.toStdString());
    Fixture f;
    writeFile(f.path, damaged);
    f.store.reload();
    EXPECT_EQ(f.settings.fontSize(), 14.0);  // the damaged content is not read
    run(f.settings.setWordWrap(true));
    // The copy has to match byte for byte, since it is the one place where the old content is
    // still found.
    EXPECT_EQ(readFile(f.path + ".bad"), damaged);
    EXPECT_TRUE(f.onDisk()["wordWrap"].toBool());
    EXPECT_FALSE(f.onDisk().contains("themeId"));
  }
  // When no copy can be kept, the damaged file is not written over.
  Fixture f;
  // This time the store is not reloaded after the file is damaged, so the write itself has to
  // discover the damage.
  const QByteArray damaged("{\"x\":\"\xc3\"}");
  writeFile(f.path, damaged);
  // A folder with something in it occupies the name of the copy, so no file can be put there.
  ASSERT_TRUE(QDir().mkpath(f.path + ".bad/in-the-way"));
  EXPECT_THROW(run(f.settings.setWordWrap(true)), std::runtime_error);
  EXPECT_EQ(readFile(f.path), damaged);
}

// Run as a child process by the test below: writes a preference under the
// fault that VELMORA_PREFS_FAULT names and prints the error.
VELMORA_TEST_CHILD(PreferencesWriteUnderAFault) {
  const QString path = qEnvironmentVariable("VELMORA_PREFS_FAULT_PATH");
  const QString fault = qEnvironmentVariable("VELMORA_PREFS_FAULT");
  if (fault == "read-only" && geteuid() == 0) {
    // Permissions do not stop root: write as nobody.
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      // The group is changed before the user, because without root's rights the process could no
      // longer change it. The parent looks for this text and skips the row.
      std::printf("cannot drop root\n");
      return;
    }
  }
  if (fault.startsWith("size-limit")) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG, as a full disk with ENOSPC
    // With 0 not even the lock file can get content. With 4096 bytes the lock fits, but the layout
    // of 100000 characters below does not, so the failure moves on to the preference file. The
    // limit holds for the whole process, which is one reason to use a child.
    const rlim_t limit = fault == "size-limit-0" ? 0 : 4096;
    const rlimit r{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
  }
  PreferenceStore store(path);
  try {
    // The exception is caught and printed because the output is how the parent learns the reason.
    store.set("layout", JsonNode(QString(100000, QChar('l'))));
    std::printf("written\n");
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
  }
}

TEST(PreferenceStore, AFailedWriteSaysWhatFailed) {
  struct Row {
    const char* fault;
    int error;
  };
  const Row rows[] = {
      {"read-only", EACCES},    // the lock file cannot be made
      {"size-limit-0", EFBIG},  // nor written
      {"size-limit", EFBIG},    // the lock is taken, the file cannot be written
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    QTemporaryDir dir;
    const QString folder = dir.filePath("prefs");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/preferences.json";
    writeFile(path, "{\"themeId\":\"kept\"}");
    if (QString(row.fault) == "read-only") {
      // A temporary folder is open to its owner alone, so it is widened first; otherwise a child
      // that has given up root could not even reach the inner folder. That one then loses its
      // write permission for everybody.
      ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
      ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    }
    const testing_support::ChildResult child = testing_support::runChild(
        "PreferencesWriteUnderAFault",
        testing_support::envWith({{"VELMORA_PREFS_FAULT_PATH", path}, {"VELMORA_PREFS_FAULT", row.fault}}));
    // Restores write permission, without which the temporary folder could not be emptied at the
    // end.
    chmod(QFile::encodeName(folder).constData(), 0755);
    const QString output = QString::fromLocal8Bit(child.output);
    EXPECT_TRUE(child.ok()) << output.toStdString();
    if (output.contains("cannot drop root")) continue;
    EXPECT_TRUE(output.contains(QString::fromLocal8Bit(std::strerror(row.error)))) << output.toStdString();
    // A write that fails for want of space or permission must not be reported as a lock held by
    // someone else.
    EXPECT_FALSE(output.contains("stays locked")) << output.toStdString();
    EXPECT_FALSE(output.contains("Unknown error")) << output.toStdString();
    // The old content has to survive in full, so a failed write must not have truncated or partly
    // replaced the file.
    EXPECT_EQ(readFile(path), "{\"themeId\":\"kept\"}");
  }
}

// Run as a child process by the test below.
VELMORA_TEST_CHILD(SettingsWriter) {
  const QString path = qEnvironmentVariable("VELMORA_PREFS_CHILD");
  const QString who = qEnvironmentVariable("VELMORA_PREFS_WHO");
  PreferenceStore store(path);
  store.reload();
  MemoryCredentialStore creds;
  Settings s(store, creds);
  // Each writer has a key of its own, but both put their sessions into the same "folderSessions"
  // value, so that value has to be merged entry by entry.
  for (int i = 0; i < 40; ++i) {
    if (who == "a") run(s.setFontSize(10 + i % 20));
    else run(s.setTabSize(i + 1));
    run(s.saveSession("/" + who, sessionOf(QString("/%1/%2").arg(who).arg(i))));
  }
  // The closing values differ from what the loop leaves behind: the font size ends the loop at 29,
  // and the tab size at 40, which reads as 16. Finding 33 and 7 therefore shows that the last
  // writes got through.
  if (who == "a") run(s.setFontSize(33));
  else run(s.setTabSize(7));
}

TEST(Settings, TwoProcessesKeepEachOthersKeys) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  {
    PreferenceStore store(path);
    store.set("themeId", JsonNode("kept"));
  }
  std::vector<std::unique_ptr<ChildProcess>> children;
  // Both children are started before either is waited for, so that their writes overlap.
  for (const char* who : {"a", "b"}) {
    children.push_back(ChildProcess::of(
        "SettingsWriter",
        testing_support::envWith({{"VELMORA_PREFS_CHILD", path}, {"VELMORA_PREFS_WHO", who}})));
  }
  for (auto& p : children) {
    const auto result = p->wait();
    ASSERT_TRUE(result.ok()) << result.output.toStdString();
  }
  PreferenceStore store(path);
  store.reload();
  MemoryCredentialStore creds;
  Settings s(store, creds);
  EXPECT_EQ(s.themeId(), "kept");
  EXPECT_EQ(s.fontSize(), 33.0);
  EXPECT_EQ(s.tabSize(), 7);
  // The loop counts from 0 to 39, so the last session of each writer names file 39.
  EXPECT_EQ(s.sessionFor("/a", "/a"), sessionOf("/a/39"));
  EXPECT_EQ(s.sessionFor("/b", "/b"), sessionOf("/b/39"));
}

TEST(Settings, SavingASessionSeesSessionsOfOtherWindows) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  // Two stores on one path stand for two windows, each with its own copy in memory that knows
  // nothing of the other's writes.
  PreferenceStore one(path), two(path);
  MemoryCredentialStore c1, c2;
  Settings first(one, c1), second(two, c2);
  run(first.saveSession("/x", sessionOf("/x/1")));
  run(second.saveSession("/y", sessionOf("/y/1")));
  // The first store has not seen /y yet. Writing back its own copy of the sessions would drop that
  // entry, so the file has to be read again before the new session is merged in.
  run(first.saveSession("/x", sessionOf("/x/2")));
  run(first.setWordWrap(true));   // a plain write from a stale copy keeps the other's key
  run(second.setMinimap(false));
  PreferenceStore fresh(path);
  fresh.reload();
  Settings s(fresh, c1);
  EXPECT_EQ(s.sessionFor("/x", "/x"), sessionOf("/x/2"));
  EXPECT_EQ(s.sessionFor("/y", "/y"), sessionOf("/y/1"));
  EXPECT_TRUE(s.wordWrap());
  EXPECT_FALSE(s.minimap());
}

TEST(Settings, CredentialsGoToTheSecretServiceAndNotToTheFile) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a session bus with a keyring (scripts/test starts one)";
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  // The process id keeps concurrent runs from sharing keyring entries.
  const QString service = QString("VelmoraTest-%1").arg(QCoreApplication::applicationPid());
  writeFile(path, R"({"githubToken":"gho_from_an_earlier_version_1"})");
  {
    // By the time loading has finished, the token has been moved from the file to the keyring. The
    // settings go away at the end of this block, so the second load below can find the tokens
    // nowhere but in the keyring.
    LoadedSettings loaded = run(loadSettings(path, std::make_unique<KeychainCredentialStore>(service)));
    EXPECT_EQ(loaded.settings->githubToken(), "gho_from_an_earlier_version_1");
    run(loaded.settings->setAccountToken("acct-token-in-keyring"));
  }
  EXPECT_FALSE(readFile(path).contains("gho_from_an_earlier_version_1"));
  EXPECT_FALSE(readFile(path).contains("acct-token-in-keyring"));
  LoadedSettings again = run(loadSettings(path, std::make_unique<KeychainCredentialStore>(service)));
  EXPECT_EQ(again.settings->githubToken(), "gho_from_an_earlier_version_1");
  EXPECT_EQ(again.settings->accountToken(), "acct-token-in-keyring");
  // Empties the entries made by this test, which would otherwise outlive it in the keyring.
  run(again.settings->setGitHub("", "", 0, "", ""));
  run(again.settings->setAccountToken(""));
}

TEST(Settings, CredentialsReadWhileTheWindowComesUpKeepWhatIsSetMeanwhile) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a session bus with a keyring (scripts/test starts one)";
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  const QString service = QString("VelmoraTest-background-%1").arg(QCoreApplication::applicationPid());
  writeFile(path, "{}");
  {
    // Fills the keyring, so that the background read below has an older account token to bring
    // back.
    LoadedSettings first = run(loadSettings(path, std::make_unique<KeychainCredentialStore>(service)));
    run(first.settings->setAccountToken("acct-stored"));
    run(first.settings->setGitHub("gho-stored", "me", 1, "Me", "me@example.com"));
  }
  LoadedSettings loaded = run(
      loadSettings(path, std::make_unique<KeychainCredentialStore>(service), CredentialReads::inBackground));
  Settings& s = *loaded.settings;
  // Records the token visible at each notice, which shows that by the time listeners are told, the
  // getter already returns the value that was read late.
  QStringList tokensAtChanges;
  QObject::connect(&s, &Settings::changed, [&] { tokensAtChanges.append(s.githubToken()); });
  // The read of the stored token is on its way; what is set now is what stays.
  run(s.setAccountToken("acct-new"));
  // The window hears of the token read late.
  ASSERT_TRUE(testing_support::waitUntil([&] { return tokensAtChanges.contains("gho-stored"); }));
  // The stored "acct-stored" may arrive after the new value was set, and must not replace it.
  EXPECT_EQ(s.accountToken(), "acct-new");
  run(s.setGitHub("", "", 0, "", ""));
  run(s.setAccountToken(""));
}

TEST(Settings, TheRunnerTokenTypedKeyByKeyLeavesTheLastValueInTheKeyring) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a session bus with a keyring (scripts/test starts one)";
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  const QString service = QString("VelmoraTest-typed-%1").arg(QCoreApplication::applicationPid());
  writeFile(path, "{}");
  LoadedSettings loaded = run(loadSettings(path, std::make_unique<KeychainCredentialStore>(service)));
  Settings& s = *loaded.settings;
  // The field writes at every keystroke without waiting for the keyring's answer; deleting
  // back to empty and typing again mixes removals with writes.
  const QString typed = "rt-secret-42";
  QStringList steps;
  // Produces "r", "rt", "rt-" and so on, 12 prefixes for the 12 characters; the next line adds six
  // more steps, among them the empty text that means removal.
  for (int i = 1; i <= typed.size(); ++i) steps.append(typed.left(i));
  steps << "rt" << "r" << "" << "x" << "xy" << typed;
  std::vector<QCoro::Task<void>> writes;
  // A QCoro task starts running when it is called, so all the writes are under way before the
  // first is waited for. The keyring must still end up with the last value, whatever order the
  // answers come in.
  for (const QString& v : steps) writes.push_back(s.setRemoteRunnerToken(v));
  for (auto& w : writes) run(std::move(w));
  EXPECT_EQ(s.remoteRunnerToken(), typed);
  // Asks the keyring from a separate program, so a value held only in this process can't satisfy
  // the check.
  QProcess lookup;
  lookup.start("secret-tool", {"lookup", "server", service, "user", "remoteRunnerToken"});
  ASSERT_TRUE(lookup.waitForFinished(10000));
  EXPECT_EQ(QString::fromUtf8(lookup.readAllStandardOutput()).trimmed(), typed);
  EXPECT_FALSE(readFile(path).contains("rt-"));
  EXPECT_FALSE(readFile(path).contains("xy"));
  run(s.setRemoteRunnerToken(""));
}

TEST(Settings, ASliderDragTakesEffectAtOnceAndWritesTheLastValueOnce) {
  struct Row {
    const char* what;
    Settings::Slider key;
    const char* name;
    std::vector<double> steps;
    double expected;
  };
  // Each drag ends on a clamped or accepted value: 1.9 is held at 1.4 and 0.1 at 0.85. In the last
  // row NaN is refused, so the earlier 1.8 stays the value to be written.
  const Row rows[] = {
      {"glow moves in steps", Settings::Slider::glowStrength, "glowStrength", {0.65, 0.7, 0.75}, 0.75},
      {"opacity clamped", Settings::Slider::panelOpacity, "panelOpacity", {1.2, 1.9}, 1.4},
      {"roundness to zero", Settings::Slider::roundness, "roundness", {0.4, 0.0}, 0.0},
      {"scale clamped low", Settings::Slider::uiScale, "uiScale", {0.9, 0.1}, 0.85},
      {"line height, NaN refused", Settings::Slider::lineHeight, "lineHeight", {1.8, std::nan("")}, 1.8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture f;
    // The unrelated key has to be there after the delayed write, which shows that the write merges
    // into the file instead of replacing it.
    writeFile(f.path, R"({"other":1})");
    f.store.reload();
    for (double v : r.steps) f.settings.slide(r.key, v);
    // The getter and the notice answer at once; the file waits for the frame's write.
    EXPECT_DOUBLE_EQ(f.store.value(r.name)->toDouble(), r.expected);
    // Several steps within one turn of the loop give one notice. This turn has not written the
    // file yet, which the next check relies on.
    EXPECT_EQ(f.settledChanges(), 1);
    EXPECT_FALSE(f.onDisk().contains(r.name));
    ASSERT_TRUE(testing_support::waitUntil([&] { return f.onDisk().contains(r.name); }));
    EXPECT_DOUBLE_EQ(f.onDisk()[r.name].toDouble(), r.expected);
    EXPECT_EQ(f.onDisk()["other"].toInteger(0), 1);
  }
}

TEST(Settings, PendingSliderValuesSurviveOtherWritesAndReachTheFileWhenTheSettingsGo) {
  struct Row {
    const char* what;
    std::function<void(Settings&, PreferenceStore&)> then;
    double expected;
  };
  // Each action runs while 1.25 is still waiting to be written. Unrelated writes and a reload must
  // not lose it, whereas a direct set of the same key or a reset must cancel it, or the old 1.25
  // would reach the file afterwards.
  const Row rows[] = {
      {"nothing else: written when the settings go", [](Settings&, PreferenceStore&) {}, 1.25},
      {"another key is written", [](Settings& s, PreferenceStore&) { run(s.setWordWrap(true)); }, 1.25},
      {"a session is saved (the file re-read under the lock)",
       [](Settings& s, PreferenceStore&) { run(s.saveSession("/p", sessionOf("/p/a"))); }, 1.25},
      {"the store reloads", [](Settings&, PreferenceStore& store) { store.reload(); }, 1.25},
      {"the same key set directly afterwards wins",
       [](Settings& s, PreferenceStore&) { run(s.setRoundness(0.5)); }, 0.5},
      {"reset appearance removes it", [](Settings& s, PreferenceStore&) { run(s.resetAppearance()); }, 0.7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    PreferenceStore store(path);
    MemoryCredentialStore credentials;
    {
      // The inner block destroys the settings while the store is still alive. No event loop has to
      // run in between, so in the first row the write can only come from the settings being
      // destroyed.
      Settings s(store, credentials);
      s.slide(Settings::Slider::roundness, 1.25);
      r.then(s, store);
      // Checked before the settings go, so the value in memory must be right by itself and not
      // only after the final write.
      EXPECT_DOUBLE_EQ(s.roundness(), r.expected);
    }
    PreferenceStore fresh(path);
    fresh.reload();
    Settings read(fresh, credentials);
    EXPECT_DOUBLE_EQ(read.roundness(), r.expected);
  }
}
