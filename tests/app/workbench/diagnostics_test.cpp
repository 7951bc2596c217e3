#include <gtest/gtest.h>

#include "workbench_fixture.h"

namespace {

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
  w.lsp.diagnostics["/p/a.c"] = {};
  app.diagnosticsChanged(QString("/p/b.c"));
  EXPECT_EQ(a.controller->diagnostics().size(), 3);
  EXPECT_EQ(b.controller->diagnostics().size(), 1);
  app.diagnosticsChanged(std::nullopt);
  EXPECT_TRUE(a.controller->diagnostics().isEmpty());
}

}  // namespace
