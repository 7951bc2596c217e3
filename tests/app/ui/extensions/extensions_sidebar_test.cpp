// The Extensions side view over a loopback registry and Open VSX: sections, search, links,
// row menus and the install sequence.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>

#include "../kit/dialog_test_support.h"
#include "extensions_fixture.h"
#include "support/gallery.h"
#include "ui/extensions/install_flow.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/menus.h"
#include "ui/kit/prompts.h"
#include "workbench/editor_tab.h"

using kit_test::topRoute;

namespace {

// Drives the Extensions side view through its search field, list and menus, and reads the result
// back as text. A test usually gives the loopback registry its answers, calls show(), then types
// or clicks, with the search delay moved on by hand through the window's timers and waitFor()
// letting replies arrive. dump() gives the rows in order: "##" opens a section, ".." marks
// progress, "!!" an error, and other lines hold the name, the publisher with its versions, and the
// button in brackets.
const QString kTool = QStringLiteral(
    R"({"id":"acme.tool","name":"Tool","version":"1.0.0","publisher":"Acme","description":"Builds things",)"
    R"("homepage":"https://example.com/tool"})");

// Gives an empty string when no tab is active, so a comparison fails instead of reading through a
// null tab.
QString activeTabId(AppState& app) { return app.activeTab() ? app.activeTab()->id() : QString(); }

TEST(ExtensionsSidebar, AnEmptySearchListsEveryPackageAndTheRegistrysOthers) {
  ExtensionsWindow w({{kTool, {}, true}});
  // The four entries meet different rules. acme.tool is installed and turns into an update on its
  // own row, zorblet is already there at 1.0.0 and gets no second row, demo is new and listed, and
  // bare has neither name, version nor publisher, so its id stands as the name and the rest stays
  // blank.
  w.registry.putRegistry(QJsonArray{registryEntry("acme.tool", "1.1.0"), registryEntry("zorblet", "1.0.0"),
                                    registryEntry("demo", "0.2.0"), QJsonObject{{"id", "bare"}, {"url", "b.zip"}}});
  w.registry.putSearch("old", QJsonArray{w.registry.openVsxExtension("acme", "old", "1.0.0")});
  testing_support::run(w.host.searchOpenVsx("old"));  // results of an earlier search stay unshown
  w.show();
  EXPECT_EQ(w.dump(), (QStringList{
                          "## Installed · 3",
                          "Core languages | velmora · 1.0.0 | Built in",
                          "Zorblet | velmora · 1.0.0 | Built in",
                          "Tool | Acme · 1.0.0 → 1.1.0 | [Update]",  // disabled, but the update shows
                          "## From the registry",
                          "Name demo | Acme · 0.2.0 | [install]",
                          "bare |  ·  | [install]",
                      }));
  EXPECT_FALSE(w.view->linkButton()->isVisible());
}

// The timers move only when told to, so the delay can be checked to the millisecond: at 399
// nothing has been sent, and one more makes the single request.
TEST(ExtensionsSidebar, OneOpenVsxRequestFourHundredMillisecondsAfterTheLastKey) {
  ExtensionsWindow w;
  w.registry.putSearch("rust", QJsonArray{w.registry.openVsxExtension("acme", "rust", "1.0.0")});
  w.show();
  w.view->field()->setFocus();
  w.type("rust");
  w.timers.advance(399);
  w.settle();
  EXPECT_EQ(w.registry.count("/api/-/search"), 0);
  w.timers.advance(1);
  // Waiting for the query as well as the end of the search matters, since searching() is also
  // false before the request starts.
  w.waitFor([&] { return !w.host.searching() && w.host.openVsxQuery() == "rust"; });
  EXPECT_EQ(w.registry.count("/api/-/search"), 1);
  EXPECT_TRUE(w.dump().contains("## From Open VSX"));
  EXPECT_TRUE(w.dump().contains("rust | acme · 1.0.0 | [install]"));

  // Blanks around the same word start nothing.
  w.view->field()->setText("  rust ");
  EXPECT_EQ(w.timers.pendingCount(), 0);

  // One character clears the results at once.
  w.view->field()->setText("r");
  w.settle();
  EXPECT_EQ(w.host.openVsxQuery(), "");
  EXPECT_TRUE(w.host.openVsxResults().isEmpty());
  EXPECT_EQ(w.timers.pendingCount(), 0);
  // Still the one request for "rust": a single character clears the results without asking the
  // server.
  EXPECT_EQ(w.registry.count("/api/-/search"), 1);
}

// Of the three answers for "acme", tool is dropped because it is installed and listed because the
// registry already has it, although Open VSX offers 2.0.0 of both. That leaves fresh.
TEST(ExtensionsSidebar, OpenVsxShowsOnlyWhatIsNeitherInstalledNorListed) {
  ExtensionsWindow w({{kTool}});
  w.registry.putRegistry(QJsonArray{registryEntry("acme.listed", "1.0.0")});
  w.registry.putSearch("acme", QJsonArray{w.registry.openVsxExtension("acme", "tool", "2.0.0"),
                                          w.registry.openVsxExtension("acme", "listed", "2.0.0"),
                                          w.registry.openVsxExtension("acme", "fresh", "1.0.0")});
  // A delayed reply keeps the search open long enough to see its progress row; the next one fails
  // with status 500.
  w.registry.putSearch("slow", {}, 300);
  w.registry.putSearch("broken", {}, 0, 500);
  w.show();
  w.view->field()->setText("slow");
  w.timers.advance(400);
  w.waitFor([&] { return w.host.searching(); });
  EXPECT_TRUE(w.dump().contains(".. Searching…"));
  // Nothing matches "slow" either, but the empty state has to wait until the search has ended.
  EXPECT_EQ(w.view->emptyState(), nullptr);
  w.waitFor([&] { return !w.host.searching(); });

  w.view->field()->setText("acme");
  w.timers.advance(400);
  w.waitFor([&] { return !w.host.searching() && w.host.openVsxQuery() == "acme"; });
  const QStringList rows = w.dump();
  // Taking everything from the heading to the end also proves that no other section follows.
  // Without the heading, indexOf() gives -1 and mid(-1) returns the whole list, so the comparison
  // fails and prints all the rows.
  EXPECT_EQ(rows.mid(rows.indexOf("## From Open VSX")), (QStringList{"## From Open VSX", "fresh | acme · 1.0.0 | [install]"}));

  w.view->field()->setText("broken");
  w.timers.advance(400);
  // A failed search is awaited by its error, which also gives the text of the row below the
  // heading.
  w.waitFor([&] { return w.host.openVsxError().has_value(); });
  const QStringList failed = w.dump();
  EXPECT_EQ(failed.mid(failed.indexOf("## From Open VSX")),
            (QStringList{"## From Open VSX", "!! Open VSX isn't reachable right now (HTTP 500)."}));
}

TEST(ExtensionsSidebar, NoMatchShowsTheEmptyStateWordedByTheRegistry) {
  struct Case {
    const char* what;
    int registryStatus;
    QString message;
  } cases[] = {
      {"registry reached", 200, "Check the spelling, or install one from a link, a file or a folder."},
      {"registry unreachable", 503, "The registry couldn't be reached, so only installed extensions were searched."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExtensionsWindow w;
    // The body is the same in both cases and only the status differs, so the change of wording
    // comes from the failed request and not from what the registry lists.
    w.registry.put("/extensions/registry.json",
                   testing_support::FakeRegistry::registryBody(QJsonArray{registryEntry("demo", "1.0.0")}),
                   "application/json", c.registryStatus);
    w.show();
    w.view->field()->setText("  Qqq ");
    w.timers.advance(400);
    // The query keeps its capital and loses the blanks around it, and the title quotes it in the
    // same form.
    w.waitFor([&] { return !w.host.searching() && w.host.openVsxQuery() == "Qqq"; });
    ASSERT_NE(w.view->emptyState(), nullptr);
    EXPECT_EQ(w.view->emptyState()->titleLabel()->text(), QStringLiteral("No extensions match “Qqq”"));
    EXPECT_EQ(w.view->emptyState()->message(), c.message);
    // Clear search empties the field.
    click(buttonIn(w.view->emptyState(), "Clear search"));
    w.settle();
    EXPECT_EQ(w.view->field()->text(), "");
    EXPECT_EQ(w.view->emptyState(), nullptr);
  }
}

TEST(ExtensionsSidebar, APastedLinkShowsItsButtonAndEnterInstallsIt) {
  ExtensionsWindow w;
  w.registry.put("/ext/velmora-extension.json", R"({"id":"demo","name":"Demo","version":"1.2.0"})");
  w.show();
  const QString link = w.registry.url("/ext/velmora-extension.json");
  // Everything before the path is put in capitals and the path is restored, so the text differs
  // from a working link only in its first part and the leading blank.
  w.view->field()->setText(" " + link.toUpper().replace("/EXT/VELMORA-EXTENSION.JSON", "/ext/velmora-extension.json"));
  w.settle();
  // Capitals in the scheme: a link for the button (the query is lower-cased), not for Enter or
  // the search.
  EXPECT_TRUE(w.view->linkButton()->isVisible());
  // The pending timer shows that the text is also taken as a search term, waiting out its delay.
  EXPECT_EQ(w.timers.pendingCount(), 1);
  QTest::keyClick(w.view->field(), Qt::Key_Return);
  w.settle();
  // Enter fetched nothing, as the count of requests under that path shows.
  EXPECT_EQ(w.registry.count("/ext/"), 0);

  w.view->field()->setText(link + "  ");
  w.settle();
  // The timer left by the text before is gone too: a recognised link cancels a waiting search
  // instead of letting it run later.
  EXPECT_EQ(w.timers.pendingCount(), 0);
  EXPECT_TRUE(w.view->linkButton()->isVisible());
  EXPECT_EQ(w.view->emptyState(), nullptr);
  EXPECT_FALSE(w.dump().contains("## From Open VSX"));
  QTest::keyClick(w.view->field(), Qt::Key_Return);
  w.waitFor([&] { return w.texts().contains("Installed Demo 1.2.0."); });
  EXPECT_EQ(activeTabId(*w.app), "ext:demo");
  EXPECT_TRUE(w.host.byId("demo"));
  // The recorded source is the link without the two blanks typed after it.
  EXPECT_EQ(w.host.byId("demo")->source, link);
}

TEST(ExtensionsSidebar, RowMenus) {
  ExtensionsWindow w({{kTool}});
  w.registry.putRegistry(QJsonArray{registryEntry("acme.tool", "2.0.0"), registryEntry("demo", "1.0.0")});
  w.registry.putSearch("fresh", QJsonArray{w.registry.openVsxExtension("acme", "fresh", "1.0.0")});
  w.show();
  // A built-in extension can be disabled but has no Uninstall.
  EXPECT_EQ(w.menu("Core languages"), (QStringList{"Show Details", "--", "Disable", "--", "Copy Extension ID"}));
  // The update entry comes from the registry's 2.0.0 and Open Homepage from the manifest's
  // homepage.
  EXPECT_EQ(w.menu("Tool"), (QStringList{"Show Details", "Update to 2.0.0", "--", "Disable", "Uninstall", "--",
                                         "Copy Extension ID", "Open Homepage"}));
  // A registry row isn't installed, so it offers Install and has neither Disable nor Uninstall.
  EXPECT_EQ(w.menu("Name demo"), (QStringList{"Show Details", "Install", "--", "Copy Extension ID", "Copy Link"}));
  w.view->field()->setText("fresh");
  w.timers.advance(400);
  // The row exists only once the Open VSX reply is in, so the wait looks for the row itself.
  w.waitFor([&] { return w.rowIndex("fresh") >= 0; });
  EXPECT_EQ(w.menu("fresh"), (QStringList{"Show Details", "Install", "--", "Copy Extension ID", "Open on Open VSX"}));

  RegistryEntry e;
  e.id = "acme.json-tools";
  e.publisher = "acme";
  // The path has the publisher and the name as separate parts, so the publisher must not appear
  // again in front of json-tools.
  EXPECT_EQ(openVsxPage(e).path(), "/extension/acme/json-tools");
}

TEST(ExtensionsSidebar, AClickOpensThePageAndTheRowShowsSelected) {
  ExtensionsWindow w({{kTool}});
  w.registry.putRegistry(QJsonArray{registryEntry("demo", "1.0.0")});
  w.show();
  for (const QString& name : {QStringLiteral("Tool"), QStringLiteral("Name demo")}) {
    const int at = w.rowIndex(name);
    ASSERT_GE(at, 0);
    // The click lands 60 pixels left of the centre, away from the button at the end of the
    // registry row, which would install instead of opening the page.
    QTest::mouseClick(w.view->list()->viewport(), Qt::LeftButton, {}, w.view->list()->rowRect(at).center() - QPoint(60, 0));
    w.settle();
    // The row is looked up by name again after the click, so the check doesn't rest on an index
    // taken before the page opened.
    EXPECT_EQ(activeTabId(*w.app), "ext:" + w.view->rows()[size_t(w.rowIndex(name))].id);
    EXPECT_TRUE(w.view->rows()[size_t(w.rowIndex(name))].selected);
  }
  // Selection follows the active page: opening demo has taken it away from Tool.
  EXPECT_FALSE(w.view->rows()[size_t(w.rowIndex("Tool"))].selected);

  // Held, a press opens the row's menu instead.
  const QPoint at = w.view->list()->rowRect(w.rowIndex("Tool")).center();
  QTest::mousePress(w.view->list()->viewport(), Qt::LeftButton, {}, at);
  // The last argument delays the release by the list's own long-press time, so the test follows
  // that constant if it changes.
  QTest::mouseRelease(w.view->list()->viewport(), Qt::LeftButton, {}, at, ExtensionList::kLongPressMs);
  w.settle();
  // The page of demo is still active, so the long press did not count as a click on Tool as well.
  EXPECT_EQ(activeTabId(*w.app), "ext:demo");
  ASSERT_NE(shownMenu(), nullptr);
  shownMenu()->close();
}

TEST(ExtensionsSidebar, TheInstallButtonOfARowInstallsItsDownload) {
  ExtensionsWindow w;
  w.registry.putRegistry(QJsonArray{registryEntry("demo", "1.0.0", "ext/velmora-extension.json")});
  // The entry's relative download is found under /extensions/, beside the registry's own JSON, so
  // the reply has to be placed there.
  w.registry.put("/extensions/ext/velmora-extension.json", R"({"id":"demo","name":"Demo","version":"1.0.0"})");
  w.show();
  const int at = w.rowIndex("Name demo");
  ASSERT_GE(at, 0);
  QTest::mouseClick(w.view->list()->viewport(), Qt::LeftButton, {}, w.view->list()->trailingRect(at).center());
  w.waitFor([&] { return w.texts().contains("Installed Demo 1.0.0."); });
  // Three are the two built-in extensions and the new one.
  EXPECT_EQ(w.dump().first(), "## Installed · 3");
}

// Both sources offering a newer version of one extension make one update on the badge, and
// the side bar shows the Open VSX one.
TEST(ExtensionsSidebar, TheBadgeCountsEachExtensionOnce) {
  ExtensionsWindow w({{kTool}}, true, {{"acme.tool", "@/api/acme/tool/1.0.0/file/acme.tool-1.0.0.vsix"}});
  w.registry.put("/api/acme/tool", QJsonDocument(w.registry.openVsxExtension("acme", "tool", "3.0.0")).toJson());
  w.registry.putRegistry(QJsonArray{registryEntry("acme.tool", "2.0.0"), registryEntry("core", "9.0.0")});
  w.show();
  // The Open VSX offer arrives by its own request after the window is shown, so it is awaited
  // before anything is counted.
  w.waitFor([&] { return w.host.openVsxUpdates().size() == 1; });
  // Three offers for two extensions: acme.tool 2.0.0 from the registry, acme.tool 3.0.0 from Open
  // VSX, and core 9.0.0. The badge counts extensions, which makes 2.
  EXPECT_EQ(w.host.updates().size(), 3);
  EXPECT_EQ(extensionUpdateCount(w.host), 2);
  EXPECT_TRUE(w.dump().contains("Tool | Acme · 1.0.0 → 3.0.0 | [Update]"));
}

TEST(ExtensionsSidebar, TheSearchFieldStandsInAVisibleBox) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "night" : "day");
    ExtensionsWindow w({}, dark);
    w.registry.putRegistry(QJsonArray{registryEntry("demo", "0.2.0")});
    w.show();
    // The side bar lets the chrome show through: the field's box is its edge in the line colour.
    const QImage shot = gallery::shot(w.view);
    const QWidget* field = w.view->field();
    // The middle row of the field, in the view's coordinates, crosses the box's straight left side
    // and stays clear of its corners.
    const int y = field->mapTo(w.view, field->rect().center()).y();
    int left = -1;  // the first column left of the text with paint on it
    // Walks left from just outside the field. Unpainted pixels have alpha 0, so the first one
    // above that is the box's edge; reaching column 0 without any leaves left at -1 and fails
    // below.
    for (int x = field->mapTo(w.view, QPoint(0, 0)).x() - 1; x >= 0 && left < 0; --x)
      if (qAlpha(shot.pixel(x, y)) > 0) left = x;
    ASSERT_GE(left, 0) << "nothing drawn beside the field";
    const QRgb edge = shot.pixel(left, y);
    const QRgb line = w.app->colors().line();
    // The three channel differences are added up, with room for blending: an edge 20 off in red,
    // green and blue gives 60 and still passes.
    EXPECT_LE(std::abs(qRed(edge) - qRed(line)) + std::abs(qGreen(edge) - qGreen(line)) + std::abs(qBlue(edge) - qBlue(line)), 60);
  }
}

TEST(InstallSequence, ErrorTextsLoseTheirKind) {
  struct Case {
    const char* what;
    QString text;
    QString shown;
  } cases[] = {
      {"a leading kind", "FormatException: bad zip", "bad zip"},
      {"a kind later in the text stays", "Bad FormatException: x", "Bad FormatException: x"},
      {"none", "The server answered 404", "The server answered 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A kind is cut only where the text begins with it; the same word further in belongs to the
    // message.
    EXPECT_EQ(installErrorText(c.text), c.shown);
  }
}

}  // namespace
