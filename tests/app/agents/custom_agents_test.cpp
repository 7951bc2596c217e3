/*
 * Follows an agent that a person adds by hand from typed text to stored entry. The first tests
 * cover pure conversions: name to id, command line to words, lines to environment, and JSON to a
 * list that keeps just the usable entries. The Book tests then save through CustomAgentBook and
 * look at both places it writes: names and commands go to the preference file, environment values
 * to the credential store. Loading joins the two again by agent id and variable name.
 */
#include "agents/custom_agents.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/credentials.h"
#include "core/log.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/files.h"

using testing_support::run;

namespace {

TEST(CustomAgent, IdFoldsEveryRunOfOtherCharacters) {
  // The name is put in lower case and each run of characters other than plain letters and digits
  // becomes one hyphen, also at the ends: "Ünïcode Agent!" gives -n-code-agent-. "my agent" and
  // "My  Agent" therefore share an id and count as the same agent.
  const std::vector<std::pair<QString, QString>> cases{
      {"My Agent 2", "custom:my-agent-2"},
      {"Ünïcode Agent!", "custom:-n-code-agent-"},
      {"my agent", "custom:my-agent"},
      {"My  Agent", "custom:my-agent"},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ((CustomAgent{name, "x", {}}.id()), id) << name.toStdString();
}

TEST(CustomAgent, SplitsCommandLinesWithQuotes) {
  // Quotes group text without ending a word, so a"b c"d is the single word "ab cd" and 'it''s'
  // joins to "its". An empty pair of quotes still makes an empty word, and an unclosed quote runs
  // to the end of the line.
  const std::vector<std::pair<QString, QStringList>> cases{
      {"npx -y \"my adapter\" --flag", {"npx", "-y", "my adapter", "--flag"}},
      {"run \"\"", {"run", ""}},
      {"a\"b c\"d", {"ab cd"}},
      {"say 'it''s'", {"say", "its"}},
      {"  a \t\t b  ", {"a", "b"}},
      {"x 'unclosed quote", {"x", "unclosed quote"}},
      {"", {}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(splitCommand(line), words) << line.toStdString();
}

TEST(CustomAgent, ReadsEnvironmentLines) {
  // Mixes all three line endings. A line is cut at its first equals sign, so KEY gets "a=b", with
  // the blanks around the sign removed. Lines without a name or without a sign are dropped, an
  // empty value is kept, and the later KEY2 wins.
  const QMap<QString, QString> env =
      parseEnvLines("KEY = a=b\r\n=skipped\nno equals\rEMPTY=\nKEY2=x\nKEY2=y");
  EXPECT_EQ(env, (QMap<QString, QString>{{"KEY", "a=b"}, {"EMPTY", ""}, {"KEY2", "y"}}));
}

TEST(CustomAgent, BecomesACatalogueEntry) {
  const AgentInfo one = CustomAgent{"Solo", "adapter", {}}.toInfo();
  EXPECT_EQ(one.command, "adapter");
  EXPECT_TRUE(one.args.isEmpty());
  EXPECT_FALSE(one.inTerminal());
  EXPECT_EQ(one.vendor, "Your own");
  // Having no package is part of why no install command is offered for such an agent.
  EXPECT_EQ(one.package, std::nullopt);
  const AgentInfo two = CustomAgent{"Duo", "adapter --acp", {{"K", "v"}}}.toInfo();
  EXPECT_EQ(two.args, QStringList{"--acp"});
  EXPECT_EQ(two.env.value("K"), "v");
  EXPECT_EQ(two.routing, EditRouting::velmoraTools);
  // The first word is the command even when it is empty; "x" does not move up into its place.
  EXPECT_EQ(CustomAgent({"Empty", "\"\" x", {}}).toInfo().command, "");
}

TEST(CustomAgent, DecodesOnlyUsableEntries) {
  // Of the five entries two survive: a blank name, an absent command and a bare number are
  // dropped. " run " is trimmed, and the variable N is left out because its value is not a string.
  const QString text = R"([{"name":"  ","command":"x"},{"name":"A","command":" run "},{"name":"B"},)"
                       R"({"name":"C","command":"c","env":{"N":1,"S":"s"}},7])";
  const QList<CustomAgent> agents = CustomAgent::decode(text);
  ASSERT_EQ(agents.size(), 2);
  EXPECT_EQ(agents[0], (CustomAgent{"A", "run", {}}));
  EXPECT_EQ(agents[1].env, (QMap<QString, QString>{{"S", "s"}}));
  for (const char* broken : {"", "not json", "{}", "\"text\""})
    EXPECT_TRUE(CustomAgent::decode(QString(broken)).isEmpty()) << broken;
  EXPECT_TRUE(CustomAgent::decode(std::nullopt).isEmpty());
  // An empty environment is not written at all.
  EXPECT_EQ(CustomAgent::encode({CustomAgent{"A", "run", {}}}), R"([{"name":"A","command":"run"}])");
}

// The book over a real preference file and an in-memory credential store
// that the log takes its secrets from, as at start-up.
class Book : public testing::Test {
 protected:
  Book()
      : store(dir.filePath("preferences.json")), settings(store, credentials), book(settings, credentials) {
    // Connects the store to the log before a test saves anything, so a secret is known to the log
    // by the time a message could contain it.
    credentials.redactIn(AppLog::instance());
  }
  // Reads the file itself rather than asking Settings, so the tests see what really reached the
  // disk.
  QByteArray preferences() { return testing_support::readFile(store.path()); }

  // The members are built in this order and destroyed in reverse, and each uses earlier ones: the
  // store needs the folder, the settings need the store and credentials, and the book needs the
  // settings. Reordering them would break the constructor.
  QTemporaryDir dir;
  PreferenceStore store;
  MemoryCredentialStore credentials;
  Settings settings;
  CustomAgentBook book;
};

TEST_F(Book, SecretValuesStayOutOfPreferencesAndTheLog) {
  const QString secret = "sk-live-7f3a9c2e81b04d55";
  run(book.add(
      CustomAgent{"Local Model", "my-acp --port 9", parseEnvLines("API_KEY=" + secret + "\nMODE=fast")}));

  EXPECT_FALSE(preferences().contains(secret.toUtf8()));
  // MODE looks harmless, but the book does not judge: a value is kept out of the file whatever it
  // is, and only the variable's name stays there.
  EXPECT_FALSE(preferences().contains("fast"));
  EXPECT_TRUE(preferences().contains("API_KEY"));
  EXPECT_EQ(credentials.saved().value(CustomAgentBook::credentialName("custom:local-model", "API_KEY")),
            secret);

  // Whatever later prints the value (an error with the agent's environment, say) is redacted.
  AppLog::instance().warn("agents", "Local Model failed with API_KEY=" + secret);
  // The log is one shared instance, so this also walks entries that other tests have left.
  for (const LogEntry& e : AppLog::instance().entries())
    EXPECT_FALSE(e.message.contains(secret)) << e.message.toStdString();

  // A new window reads the agent back whole.
  MemoryCredentialStore& same = credentials;
  // New Settings and a new book over the same two stores, so nothing can come from what the first
  // book still has in memory.
  Settings again(store, same);
  CustomAgentBook reread(again, same);
  const QList<CustomAgent> agents = run(reread.load());
  ASSERT_EQ(agents.size(), 1);
  EXPECT_EQ(agents[0].env.value("API_KEY"), secret);
  EXPECT_EQ(agents[0].toInfo().env.value("MODE"), "fast");
}

TEST_F(Book, AddingTheSameIdReplacesAndRemovingForgetsTheSecrets) {
  run(book.add(CustomAgent{"My Agent", "a", {{"OLD", "old-secret-value"}, {"KEEP", "k1"}}}));
  run(book.add(CustomAgent{"Other", "o", {}}));
  // Differs from the first name in case only, so the id is the same and this replaces it.
  const QList<CustomAgent> after = run(book.add(CustomAgent{"my agent", "b", {{"KEEP", "k2"}}}));
  ASSERT_EQ(after.size(), 2);
  // The replacement goes to the end of the list, which leaves "Other" first.
  EXPECT_EQ(after[0].name, "Other");
  EXPECT_EQ(after[1], (CustomAgent{"my agent", "b", {{"KEEP", "k2"}}}));
  // The new version has no OLD variable, so its secret must go as well; otherwise it would stay in
  // the store with no entry pointing to it.
  EXPECT_FALSE(credentials.saved().contains(CustomAgentBook::credentialName("custom:my-agent", "OLD")));
  EXPECT_EQ(credentials.saved().value(CustomAgentBook::credentialName("custom:my-agent", "KEEP")), "k2");

  run(book.remove("custom:my-agent"));
  EXPECT_FALSE(credentials.saved().contains(CustomAgentBook::credentialName("custom:my-agent", "KEEP")));
  EXPECT_EQ(run(book.load()).size(), 1);
}

TEST_F(Book, ValuesAnOlderSettingHeldInTheClearMoveToTheStore) {
  // Written past the book, straight into the settings, to get an entry that still has its value in
  // plain text.
  settings.setCustomAgents(R"([{"name":"Old","command":"o","env":{"TOKEN":"clear-text-token"}}])");
  const QList<CustomAgent> agents = run(book.load());
  ASSERT_EQ(agents.size(), 1);
  EXPECT_EQ(agents[0].env.value("TOKEN"), "clear-text-token");
  // Loading alone has to rewrite the preferences; no add or save is called in between.
  EXPECT_FALSE(preferences().contains("clear-text-token"));
  EXPECT_EQ(credentials.saved().value(CustomAgentBook::credentialName("custom:old", "TOKEN")),
            "clear-text-token");
}

}  // namespace
