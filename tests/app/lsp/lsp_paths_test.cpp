/*
 * Checks how LanguageServers converts between file paths and URIs, maps a path named by a server
 * into the workspace, and picks a section out of the settings. The functions are static and get
 * the path style as an argument, so both the Windows and the POSIX rules are tested on whatever
 * machine runs the tests.
 */
#include <gtest/gtest.h>

#include "lsp/language_servers.h"
#include "support/print.h"

namespace {

TEST(LspPaths, FileUrisInTheStyleOfTheServersMachine) {
  const struct {
    const char* what;
    QString path;
    bool windows;
    QString uri;
  } cases[] = {
      {"posix", "/home/u/p/a b.ts", false, "file:///home/u/p/a%20b.ts"},
      {"windows drive", "C:\\Work\\P\\src\\a.ts", true, "file:///C:/Work/P/src/a.ts"},
      {"windows, non-ASCII", "C:\\Wörk\\a.ts", true, "file:///C:/W%C3%B6rk/a.ts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageServers::fileUri(c.path, c.windows), c.uri) << c.what;
    // The way back must give the very same path, including backslashes and the ö that was written
    // as %C3%B6.
    EXPECT_EQ(LanguageServers::uriPath(c.uri, c.windows), std::optional<QString>(c.path)) << c.what;
  }
  // An escaped drive colon is decoded too, and the letter case stays as the server sent it.
  EXPECT_EQ(LanguageServers::uriPath("file:///c%3A/work/p/SRC/b.ts", true), std::optional<QString>("c:\\work\\p\\SRC\\b.ts"));
  EXPECT_EQ(LanguageServers::uriPath("untitled:Untitled-1", false), std::nullopt);
  EXPECT_EQ(LanguageServers::uriPath("https://example.com/a", false), std::nullopt);
}

TEST(LspPaths, ServerPathsMapIntoTheWorkspaceOrToNothing) {
  const std::optional<QString> none;
  const struct {
    const char* what;
    QString filePath;
    // Without a server root the path is compared with the workspace itself; with one, that root is
    // replaced by the workspace.
    std::optional<QString> serverRoot;
    bool windows;
    QString workspace;
    std::optional<QString> path;
  } cases[] = {
      {"local, inside", "/w/p/src/a.py", none, false, "/w/p", "/w/p/src/a.py"},
      {"local, the root itself", "/w/p", none, false, "/w/p", "/w/p"},
      {"local, outside", "/etc/passwd", none, false, "/w/p", none},
      {"local, a sibling sharing the prefix", "/w/px/a.py", none, false, "/w/p", none},
      {"local, climbing out", "/w/p/../q/a.py", none, false, "/w/p", none},
      {"local, climbing out from below", "/w/p/a/../../q", none, false, "/w/p", none},
      {"local, dots that stay inside", "/w/p/a/../b.py", none, false, "/w/p", "/w/p/b.py"},
      {"in-memory workspace", "/notes.md", none, false, "/", "/notes.md"},
      {"windows runner, other case", "c:\\work\\p\\SRC\\b.ts", "C:\\Work\\P", true, "/w/p", "/w/p/SRC/b.ts"},
      {"windows runner, outside", "C:\\Other\\b.ts", "C:\\Work\\P", true, "/w/p", none},
      {"windows runner, prefix sibling", "C:\\Work\\PX\\b.ts", "C:\\Work\\P", true, "/w/p", none},
      {"posix runner", "/home/u/p/src/a.ts", "/home/u/p", false, "/w/p", "/w/p/src/a.ts"},
      {"posix runner, case matters", "/home/u/P/src/a.ts", "/home/u/p", false, "/w/p", none},
      {"posix runner, climbing out", "/home/u/p/../../../etc/x", "/home/u/p", false, "/w/p", none},
      {"posix runner, in-memory workspace", "/home/u/p/a.ts", "/home/u/p", false, "/", "/a.ts"},
  };
  // Dots are resolved before the comparison, so /w/p/a/../../q becomes /w/q and lies outside. The
  // comparison goes by whole path components, which keeps /w/px out of /w/p. On Windows it ignores
  // case, yet the result keeps the server's spelling, as in SRC.
  for (const auto& c : cases)
    EXPECT_EQ(LanguageServers::workspacePath(c.filePath, c.serverRoot, c.windows, c.workspace), c.path) << c.what;
}

TEST(LspPaths, SettingsSectionsFollowDottedKeysThenObjects) {
  // The key "a.b" and the member b inside a compete for the same section name, and their values 1
  // and 2 tell which was taken.
  const std::optional<JsonNode> settings = parseJsonOrdered(R"({"a.b": 1, "a": {"b": 2, "c": {"d": 3}}, "x": 4})");
  const struct {
    const char* what;
    std::optional<QString> section;
    std::optional<QString> value;  // as JSON
  } cases[] = {
      {"the exact key wins", "a.b", "1"},
      {"nested objects", "a.c.d", "3"},
      {"a step that is no object", "x.y", std::nullopt},
      {"missing", "m", std::nullopt},
      {"no section: everything", std::nullopt, writeJson(*settings)},
      {"an empty section: everything", "", writeJson(*settings)},
  };
  for (const auto& c : cases) {
    const auto got = LanguageServers::setting(settings, c.section);
    EXPECT_EQ(got ? std::optional(writeJson(*got)) : std::nullopt, c.value) << c.what;
  }
  EXPECT_EQ(LanguageServers::setting(std::nullopt, "a"), std::nullopt);
}

}  // namespace
