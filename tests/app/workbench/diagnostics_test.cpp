/*
 * Checks how language server results reach the editor: diagnostics drawn in tabs, and jumps to a
 * definition. The tests put answers into the fixture's fake server, which reports nothing by
 * itself, so a tab picks them up when it is opened or when the model is told of a change. What is
 * drawn is a bounded selection by severity, and the remainder is counted. The definition test uses
 * real files, because a jump may have to open one from disk.
 */
#include <gtest/gtest.h>

#include "workbench_fixture.h"

namespace {

// Marks one character on the first line, so the column is also the offset in the text and tests
// can tell diagnostics apart by it.
LspDiagnostic diagnostic(int character, ProblemSeverity severity, QString message) {
  LspDiagnostic d;
  d.start = {0, character};
  d.end = {0, character + 1};
  d.severity = severity;
  d.message = std::move(message);
  d.source = "srv";
  return d;
}

TEST(Diagnostics, EditorsShowTheServersDiagnosticsColouredBySeverity) {
  Workbench w;
  AppState& app = *w.app;
  w.lsp.diagnostics["/p/a.c"] = {diagnostic(0, ProblemSeverity::error, "e"), diagnostic(1, ProblemSeverity::warning, "w"),
                                 diagnostic(2, ProblemSeverity::info, "i"), diagnostic(3, ProblemSeverity::hint, "h")};
  // A new tab shows what is known already.
  FileTab& a = app.addFileTab("/p/a.c", "abcdef");
  FileTab& b = app.addFileTab("/p/b.c", "xyz");
  // Error and info colours come from the current scheme, so they are read from it and not written
  // out; the warning colour is the same in any scheme.
  const TarnColors scheme = app.colors();
  const struct {
    const char* what;
    int index;
    QString message;
    QColor colour;
  } cases[] = {
      {"error: the scheme's error colour", 0, "e", QColor::fromRgba(scheme.error())},
      {"warning: the fixed amber", 1, "w", QColor::fromRgba(0xFFE5A33B)},
      {"info: the accent", 2, "i", QColor::fromRgba(scheme.accent())},
  };
  ASSERT_EQ(a.controller->diagnostics().size(), 3) << "hints are not drawn";
  for (const auto& c : cases) {
    const EditorDiagnostic& d = a.controller->diagnostics()[c.index];
    EXPECT_EQ(d.message, c.message) << c.what;
    EXPECT_EQ(d.color, c.colour) << c.what;
    EXPECT_EQ(d.start, c.index) << c.what;
    EXPECT_EQ(d.source, std::optional<QString>("srv")) << c.what;
  }
  // A change for one path touches only its tabs; none for every tab.
  w.lsp.diagnostics["/p/b.c"] = {diagnostic(0, ProblemSeverity::error, "b")};
  // Emptied at the server but not announced: a.c still shows its three after the change for b.c,
  // which proves that only the named path was refreshed.
  w.lsp.diagnostics["/p/a.c"] = {};
  app.diagnosticsChanged(QString("/p/b.c"));
  EXPECT_EQ(a.controller->diagnostics().size(), 3);
  EXPECT_EQ(b.controller->diagnostics().size(), 1);
  app.diagnosticsChanged(std::nullopt);
  EXPECT_TRUE(a.controller->diagnostics().isEmpty());
}

TEST(Diagnostics, PastTheBoundAFileDrawsTheMostSevereAndCountsTheRest) {
  Workbench w;
  AppState& app = *w.app;
  QList<LspDiagnostic> many;
  const qsizetype warnings = kShownDiagnosticsPerFile;
  // Fills the bound exactly with warnings, so each problem added after them must push something
  // out or be left out itself.
  for (qsizetype i = 0; i < warnings; ++i) many.append(diagnostic(0, ProblemSeverity::warning, "w"));
  many.append(diagnostic(1, ProblemSeverity::hint, "h"));
  many.append(diagnostic(2, ProblemSeverity::error, "late error"));
  many.append(diagnostic(3, ProblemSeverity::info, "i"));
  w.lsp.diagnostics["/p/a.c"] = many;
  FileTab& a = app.addFileTab("/p/a.c", "abcdef");
  const QList<EditorDiagnostic>& drawn = a.controller->diagnostics();
  ASSERT_EQ(drawn.size(), kShownDiagnosticsPerFile);
  EXPECT_EQ(drawn.first().message, "late error") << "an error published last is drawn before the warnings";
  EXPECT_TRUE(std::none_of(drawn.begin(), drawn.end(), [](const EditorDiagnostic& d) { return d.message == "i"; }));

  // Starts at a value no count can have, so the check fails if the function leaves it unset.
  qsizetype hidden = -1;
  const QList<const LspDiagnostic*> shown = shownDiagnostics(many, kShownDiagnosticsPerFile, &hidden);
  EXPECT_EQ(shown.size(), kShownDiagnosticsPerFile);
  // With N as the bound there are N warnings, one error and one info, N + 2 problems. The error
  // and N - 1 warnings are drawn, which leaves two.
  EXPECT_EQ(hidden, 2) << "one warning and the info are counted, the hint is no problem";
  hidden = -1;
  EXPECT_EQ(shownDiagnostics(many.mid(0, 3), kShownDiagnosticsPerFile, &hidden).size(), 3);
  EXPECT_EQ(hidden, 0);
}

}  // namespace

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/event_loop.h"
#include "workbench/file_assist.h"
#include "workspace/fs_io.h"

namespace {

TEST(FileAssist, GoesToADefinitionInsideTheWorkspaceOnly) {
  QTemporaryDir root;
  for (const char* name : {"a.c", "b.c"}) {
    QFile f(root.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write("one\ntwo\nthree");
  }
  Workbench w;
  AppState& app = *w.app;
  // The root and the file paths are cleaned alike, so that a file can be recognised as lying below
  // the root.
  app.fs = std::make_shared<IoFs>(QDir::cleanPath(root.path()));
  FileTab& a = app.addFileTab(QDir::cleanPath(root.filePath("a.c")), "one\ntwo\nthree");
  FileAssist assist(app, a);
  // The outside target comes first, while one tab is open; the order matters because the tab count
  // carries over from one case to the next. An outside target has no workspace path, only the
  // fourth field.
  const struct {
    const char* what;
    DefinitionTarget target;
    bool opens;
  } cases[] = {
      {"outside: nothing opens", {std::nullopt, 2, 1, "/usr/include/stdio.h"}, false},
      {"inside: the file opens at the place", {QDir::cleanPath(root.filePath("b.c")), 3, 2, std::nullopt}, true},
  };
  for (const auto& c : cases) {
    w.lsp.definitionTarget = c.target;
    EXPECT_TRUE(assist.canFindDefinition()) << c.what;
    // A definition outside still counts as found, although going to it opens nothing.
    EXPECT_TRUE(testing_support::run(assist.hasDefinition(0))) << c.what;
    testing_support::run(assist.goToDefinition(0));
    EXPECT_EQ(app.tabs.size(), c.opens ? 2u : 1u) << c.what;
  }
  FileTab* b = app.activeFile();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->path, QDir::cleanPath(root.filePath("b.c")));
  EXPECT_EQ(b->controller->selection().extent, 9) << "line 3, column 2";
}

}  // namespace
