// The VS Code views panel and the host's status strips over a bridge whose host answers from
// a table: sections, trees, menus, webview sections and pages; items' order and colours.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QToolTip>

#include "extensions_fixture.h"
#include "support/gallery.h"
#include "ui/extensions/host_status.h"
#include "ui/extensions/vscode_views.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kit_paint.h"

using testing_support::run;

namespace {

// Puts the views panel and the status strips on screen and checks what they show and what they
// send. The kViews manifest supplies the sections, and Host takes over the bridge's request and
// notify callbacks and keeps what reaches it as strings in asked and told. In the other direction
// a test writes into the bridge's maps, or feeds it a notification, and then announces the change.
// Requests are coroutines, so a test waits with settle or waitFor before it reads rows and
// headers. Host has to be in place before the panel is shown, because showing it starts the first
// tree loads.
const QString kViews = QStringLiteral(R"({"id":"acme.views","name":"Views","vscode":{
  "activationEvents":["*"],
  "commands":[{"command":"v.refresh","title":"Refresh","icon":"refresh"},{"command":"v.odd","title":"Odd","icon":"no-such-icon"},
              {"command":"v.plain","title":"Plain"},{"command":"v.remove","title":"Remove"}],
  "viewsContainers":[{"id":"box","title":"Box"}],
  "views":[{"id":"v.tree","name":"Tree","container":"box"},{"id":"v.same","name":"Box","container":"box"},
           {"id":"v.web","name":"Web","type":"webview"},{"id":"v.hidden","name":"Hidden","when":"acme.show"}],
  "menus":{"view/title":[{"command":"v.refresh","when":"view == v.tree"},{"command":"v.odd","when":"view == v.tree"},
                         {"command":"v.plain","when":"view == v.tree"}],
           "view/item/context":[{"command":"v.remove","when":"view == v.tree && viewItem == leaf"}]}}})");

// The host, as the bridge asks it: tree children by view and handle, every request and notice kept.
struct Host {
  // The root of a tree has an empty handle, so its key ends in the slash, as in "v.tree/".
  QHash<QString, JsonNode> children;  // "view/handle" -> items
  // Tree loads are kept in asked as the bare key, other requests as the method, a blank and the
  // JSON. Tests compare these strings whole, so the order of the JSON fields counts.
  QStringList asked, told;
  // Read anew at each request, so it can be set at any time before the call that should fail.
  bool fail = false;
  // Both callbacks capture this, so a Host must stay at its address for as long as the bridge may
  // call it.
  explicit Host(VsCodeBridge& bridge) {
    // Going by the rows the tests expect, collapsible 2 starts open, 1 starts closed and an item
    // without it is a leaf. The icon differs too: "a" has a codicon, "b" shows one though it has
    // just a resource, and "c" names an image path and shows none.
    children.insert("v.tree/", JsonNode::array({
        JsonNode::object({{"handle", "a"}, {"label", "A"}, {"collapsible", 2}, {"icon", JsonNode::object({{"codicon", "refresh"}})}}),
        JsonNode::object({{"handle", "b"}, {"label", "B"}, {"collapsible", 1}, {"resource", "/x/b"}, {"description", "bee"}}),
        JsonNode::object({{"handle", "c"}, {"label", "C"}, {"icon", JsonNode::object({{"path", "c.png"}})}, {"resource", "/x/c.txt"}, {"contextValue", "leaf"}}),
    }));
    children.insert("v.tree/a", JsonNode::array({JsonNode::object({{"handle", "a1"}, {"label", "A1"}})}));
    children.insert("v.tree/b", JsonNode::array({JsonNode::object({{"handle", "b1"}, {"label", "B1"}})}));
    // The parameters are taken by value so that the coroutine's frame owns them, whatever becomes
    // of the caller's arguments.
    bridge.request = [this](QString method, JsonNode params) -> QCoro::Task<JsonNode> {
      if (method == "velmora/treeChildren") {
        const QString key = params["view"].toString() + "/" + params["handle"].toString();
        // Noted before the failure below, so a load that throws still counts as asked.
        asked << key;
        // The "Exception: " prefix is there to be cut off: the tests expect the bare message after
        // it.
        if (fail) throw std::runtime_error("Exception: The host is gone");
        // A key that isn't in the table answers with an empty list, which is how v.same becomes a
        // tree without rows.
        co_return JsonNode::object({{"items", children.value(key, JsonNode::array())}});
      }
      asked << method + " " + writeJson(params);
      // False is the host's refusal to open the view, which the panel has to report to the user.
      if (method == "velmora/openWebviewView") co_return JsonNode(false);
      if (method == "workspace/executeCommand" && fail) throw std::runtime_error("Exception: No such command");
      co_return JsonNode();
    };
    bridge.notify = [this](const QString& method, const JsonNode& params) { told << method + " " + writeJson(params); };
  }
};

// Prints a tree as text, one string per row: two blanks per level, then a two-character mark, the
// label and " +icon" if there is a leading widget. A leaf's mark is two blanks, so A1 at depth 1
// becomes "    A1". A null tree gives an empty list, so a section that is closed can be passed as
// well.
QStringList rows(VsCodeTree* tree) {
  QStringList out;
  if (!tree) return out;
  for (VsCodeRow* r : tree->rows()) {
    const auto& p = r->params();
    // The four-argument arg fills the places in one pass, so a percent sign in a label isn't taken
    // for another place.
    out << QString("%1%2%3%4").arg(QString(p.depth * 2, ' '), p.expanded ? (*p.expanded ? "v " : "> ") : "  ", p.label,
                                   p.leading ? " +icon" : "");
  }
  return out;
}

// Building the window installs the fake but no panel. Between the constructor and show a test can
// still change fake->children or fail and have the first load see it.
struct ViewsWindow : ExtensionsWindow {
  std::unique_ptr<Host> fake;
  VsCodeViewsPanel* panel = nullptr;
  explicit ViewsWindow(const QList<TestPackage>& packages = {{kViews}}) : ExtensionsWindow(packages) {
    fake = std::make_unique<Host>(app->vscode);
  }
  // The panel is also a child of the base's window, which would delete it after fake is gone.
  // Deleting it here takes it from its parent while the host and the app still exist, and does
  // nothing if show was never called.
  ~ViewsWindow() { delete panel; }
  VsCodeViewsPanel& show() {
    panel = new VsCodeViewsPanel(*app, &window);
    panel->resize(320, 600);
    window.show();
    panel->show();
    settle();
    return *panel;
  }
  // Looked up afresh at each call, because closing a section destroys its tree and a kept pointer
  // would dangle.
  VsCodeTree* tree() { return panel->treeFor("v.tree"); }
  void loaded() {
    // A failed load ends the loading too, so this returns for both outcomes and the caller checks
    // error() if it matters.
    waitFor([&] { return tree() && !tree()->loading(); });
  }
};

TEST(VsCodeViews, NothingToShowIsTheEmptyState) {
  // The explicit empty list matters: without an argument the constructor would install kViews.
  ViewsWindow w(QList<TestPackage>{});
  w.show();
  ASSERT_NE(w.panel->emptyState(), nullptr);
  EXPECT_TRUE(w.panel->emptyState()->isVisible());
  EXPECT_TRUE(w.panel->headers().isEmpty());
  // A page without views: only its header and its row.
  w.app->vscode.webviews.set("p1", VsCodeWebview{"p1", "Report", QUrl("http://127.0.0.1:1/p"), std::nullopt});
  w.app->notify();
  w.settle();
  EXPECT_FALSE(w.panel->emptyState()->isVisible());
  EXPECT_EQ(w.panel->headers(), QStringList{"OPEN PAGES"});
  ASSERT_EQ(w.panel->pageRows().size(), 1);
  EXPECT_EQ(w.panel->pageRows()[0]->params().label, "Report");
  // Its close button tells the host and the page goes.
  ASSERT_NE(w.panel->pageRows()[0]->params().trailing, nullptr);
  click(w.panel->pageRows()[0]->params().trailing);
  w.settle();
  EXPECT_TRUE(w.fake->told.contains(R"(velmora/webviewClosed {"id":"p1"})"));
  EXPECT_TRUE(w.panel->emptyState()->isVisible());
}

// The web view names no container, so its header falls back to the extension's own name, "Views",
// as the subtitle.
TEST(VsCodeViews, SectionsTitleActionsAndTheWebviewSection) {
  ViewsWindow w;
  w.show();
  // The hidden view's when clause does not hold; a view named as its container has no subtitle.
  EXPECT_EQ(w.panel->headers(), (QStringList{"TREE (Box)", "BOX", "WEB (Views)"}));
  // The manifest's "refresh" becomes sync_round, while an unknown icon and a missing one both end
  // as more_horiz. The order is the manifest's.
  EXPECT_EQ(w.panel->actionIcons("v.tree"), (QStringList{"sync_round", "more_horiz", "more_horiz"}));
  // The title commands have clauses that name v.tree, so they don't hold for the other view in the
  // same container.
  EXPECT_TRUE(w.panel->actionIcons("v.same").isEmpty());
  click(w.panel->actionsOf("v.tree")[0]);
  w.waitFor([&] { return w.fake->asked.contains(R"(velmora/treeCommand {"view":"v.tree","command":"v.refresh"})"); });
  // The webview section offers to open the view; refused, it says so.
  ASSERT_EQ(w.panel->pageRows().size(), 1);
  EXPECT_EQ(w.panel->pageRows()[0]->params().label, "Open Web");
  w.panel->pageRows()[0]->params().onTap();
  w.waitFor([&] { return w.texts().contains("Couldn't open Web."); });
  // Once the host shows it, the row opens it in the browser.
  w.app->vscode.webviews.set("w1", VsCodeWebview{"w1", "", QUrl("http://127.0.0.1:1/w"), QStringLiteral("v.web")});
  w.app->notify();
  w.settle();
  // The page was given an empty title, so the label comes from the view's name. Its last field,
  // v.web, is what ties it to this section.
  EXPECT_EQ(w.panel->pageRows()[0]->params().label, "Web");
  EXPECT_EQ(w.panel->pageRows()[0]->params().description, "in your browser");
}

TEST(VsCodeViews, TheTreeLoadsWhatStandsOpenAndExpandsOnATap) {
  ViewsWindow w;
  w.show();
  // The exact list of requests checked next also shows that "b", which starts closed, isn't
  // fetched before it is tapped.
  w.loaded();
  // "a" starts expanded: its children come with the first load, without a click.
  EXPECT_EQ(w.fake->asked, (QStringList{"v.tree/", "v.tree/a", "v.same/"}));
  EXPECT_EQ(rows(w.tree()), (QStringList{"v A +icon", "    A1", "> B +icon", "  C"}));
  // A tap on an expandable item opens it and tells the host of both.
  w.tree()->rowFor("b")->params().onTap();
  // Four rows stood before the tap, and B1 makes the fifth once its request has been answered.
  w.waitFor([&] { return rows(w.tree()).size() == 5; });
  EXPECT_EQ(rows(w.tree()), (QStringList{"v A +icon", "    A1", "v B +icon", "    B1", "  C"}));
  EXPECT_TRUE(w.fake->told.contains(R"(velmora/treeExpanded {"view":"v.tree","handle":"b","expanded":true})"));
  EXPECT_TRUE(w.fake->told.contains(R"(velmora/treeSelected {"view":"v.tree","handle":"b"})"));
  // Closing it and loading again keeps it closed; "a" closed by hand stays closed too.
  w.tree()->rowFor("b")->params().onTap();
  w.tree()->rowFor("a")->params().onTap();
  // A changed version is what tells the tree its items are stale and makes it load again.
  w.app->vscode.treeVersions.set("v.tree", 1);
  emit w.app->vscode.changed();
  w.waitFor([&] { return w.tree()->loads() == 2 && w.fake->asked.count("v.tree/") == 2; });
  w.settle();
  // The host still sends "a" with collapsible 2, so its staying closed shows that the user's
  // choice outranks the host's starting state.
  EXPECT_EQ(rows(w.tree()), (QStringList{"> A +icon", "> B +icon", "  C"}));
}

TEST(VsCodeViews, ARowShowsItsTooltipAfterItIsHovered) {
  ViewsWindow w;
  // Replaces the root list before show, so the first load already brings the single item with a
  // tooltip.
  w.fake->children.insert("v.tree/", JsonNode::array({JsonNode::object({{"handle", "t"}, {"label", "T"}, {"tooltip", "About T"}})}));
  w.show();
  w.loaded();
  VsCodeRow* row = w.tree()->rowFor("t");
  ASSERT_NE(row, nullptr);
  // The event is made by hand, so the result doesn't depend on where the pointer really is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(row, &enter);
  EXPECT_FALSE(QToolTip::isVisible());
  // QToolTip is shared by the whole application, so the text is checked along with the visibility.
  w.waitFor([&] { return QToolTip::isVisible() && QToolTip::text() == "About T"; });
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(row, &leave);
  w.waitFor([&] { return !QToolTip::isVisible(); });
}

TEST(VsCodeViews, ContextMenusHoldWhatTheirClausesAllow) {
  ViewsWindow w;
  w.show();
  w.loaded();
  // A hand-made item is enough, as the menu depends on the contextValue its clause tests and the
  // command on the handle.
  VsCodeTreeItem leaf;
  leaf.handle = "c";
  leaf.contextValue = "leaf";
  const std::vector<MenuEntry> entries = w.tree()->menuFor(leaf);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "Remove");
  entries[0].action();
  w.waitFor([&] {
    return w.fake->asked.contains(R"(velmora/treeCommand {"view":"v.tree","command":"v.remove","handle":"c"})");
  });
  // With contextValue left unset, "viewItem == leaf" fails although the view matches.
  VsCodeTreeItem other;
  other.handle = "a";
  EXPECT_TRUE(w.tree()->menuFor(other).empty());
}

TEST(VsCodeViews, AClosedSectionForgetsItsTreeAndAsksNothing) {
  ViewsWindow w;
  w.show();
  w.loaded();
  // "b" is opened first so that the last check can tell a forgotten state from a kept one:
  // reopened, the tree has "b" closed again.
  w.tree()->rowFor("b")->params().onTap();
  w.waitFor([&] { return rows(w.tree()).size() == 5; });
  w.panel->toggleSection("v.tree");
  EXPECT_EQ(w.tree(), nullptr);
  // The count so far is the baseline: a version change for a closed section must not add a
  // request.
  const int asked = int(w.fake->asked.size());
  w.app->vscode.treeVersions.set("v.tree", 7);
  emit w.app->vscode.changed();
  w.settle();
  EXPECT_EQ(int(w.fake->asked.size()), asked);
  // A closed section hidden by its clause and shown again stays closed.
  w.app->vscode.contextKeys.set("acme.show", JsonNode(true));
  w.app->notify();
  w.settle();
  ASSERT_TRUE(w.panel->headers().contains("HIDDEN (Views)"));
  ASSERT_NE(w.panel->treeFor("v.hidden"), nullptr);
  w.panel->toggleSection("v.hidden");
  // Hides the section and then shows it again, since the header has to follow the clause both ways
  // while the closed mark lasts.
  for (const bool shown : {false, true}) {
    w.app->vscode.contextKeys.set("acme.show", JsonNode(shown));
    w.app->notify();
    w.settle();
    EXPECT_EQ(w.panel->headers().contains("HIDDEN (Views)"), shown);
  }
  EXPECT_EQ(w.panel->treeFor("v.hidden"), nullptr);
  EXPECT_TRUE(w.panel->closed().contains("v.hidden"));
  w.panel->toggleSection("v.tree");
  w.loaded();
  EXPECT_EQ(rows(w.tree()), (QStringList{"v A +icon", "    A1", "> B +icon", "  C"}));
}

TEST(VsCodeViews, AFailedLoadShowsWhy) {
  ViewsWindow w;
  // Set before show, so the very first load is the one that fails.
  w.fake->fail = true;
  w.show();
  w.loaded();
  ASSERT_TRUE(w.tree()->error().has_value());
  EXPECT_EQ(*w.tree()->error(), "The host is gone");
  // A click the host fails on is a toast.
  VsCodeTreeItem item;
  item.handle = "x";
  // The item needs a command of its own: the fake throws for workspace/executeCommand, and a tap
  // on an item without one gives it no reason to.
  item.command = JsonNode::object({{"command", "v.open"}});
  w.tree()->tap(item);
  w.waitFor([&] { return w.texts().contains("No such command"); });
}

// ---- status items ----

void push(VsCodeBridge& bridge, const QString& id, const QString& text, const QString& alignment, double priority,
          const std::optional<QString>& severity = std::nullopt, const std::optional<QString>& tooltip = std::nullopt) {
  // Severity and tooltip are left out of the JSON when unset, rather than sent as null.
  JsonNode item = JsonNode::object({{"id", id}, {"text", text}, {"alignment", alignment}, {"priority", priority}, {"visible", true}});
  if (severity) item.set("severity", *severity);
  if (tooltip) item.set("tooltip", *tooltip);
  bridge.onNotification("velmora/statusBar", item);
}

TEST(HostStatus, OrderSidesAndProgress) {
  ExtensionsWindow w;
  VsCodeBridge& bridge = w.app->vscode;
  // Low is pushed before High, so the expected order can't come from arrival and must come from
  // the priority, 100 before 10.
  push(bridge, "low", "Low", "left", 10);
  push(bridge, "high", "High", "left", 100);
  push(bridge, "r", "$(sync) Right", "right", 5);
  bridge.onNotification("velmora/progress", JsonNode::object({{"id", "p"}, {"title", "Indexing"}}));
  // The last argument picks the side. Both strips are built after the pushes and read at once, so
  // the constructor itself must pick up items that already exist.
  VsCodeStatusItems left(*w.app, kitdraw::uiFont(12), QRgb(0xFFCCCCCC), false);
  VsCodeStatusItems right(*w.app, kitdraw::uiFont(12), QRgb(0xFFCCCCCC), true);
  EXPECT_EQ(left.shown(), (QStringList{"progress: Indexing", "item: High", "item: Low"}));
  EXPECT_EQ(right.shown(), QStringList{"item: Right"});
  // The host gone, both strips empty and hide.
  bridge.stopped();
  w.app->notify();
  w.settle();
  EXPECT_TRUE(left.shown().isEmpty());
  EXPECT_FALSE(left.isVisibleTo(&w.window));
}

TEST(HostStatus, ColoursIconsAndTooltips) {
  const struct {
    const char* what;
    QString text;
    std::optional<QString> severity;
    std::optional<QString> tooltip;
    bool icon;
    QString colour;  // "error", "amber" or "plain"
    // An icon alone takes 13 pixels and an unknown one 0, so a name that can't be drawn leaves no
    // gap.
    int width;       // -1: not checked
    QString tip;
  } cases[] = {
      {"an icon alone", "$(sync)", std::nullopt, std::nullopt, true, "plain", 13, ""},
      {"an unknown icon alone is an empty slot", "$(no-such-icon)", std::nullopt, std::nullopt, false, "plain", 0, ""},
      {"the first known icon", "$(no-such-icon)$(sync) Busy", std::nullopt, std::nullopt, true, "plain", -1, ""},
      {"a warning", "$(sync) Careful", "warning", std::nullopt, true, "amber", -1, ""},
      {"an error", "Broken", "error", std::nullopt, false, "error", -1, ""},
      {"a tooltip without its icons", "Tip", std::nullopt, "$(sync~spin) Working $(check) hard", false, "plain", -1,
       "Working hard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh window for each case keeps the item of one case out of the next one's strip.
    ExtensionsWindow w;
    push(w.app->vscode, "i", c.text, "left", 1, c.severity, c.tooltip);
    VsCodeStatusItems strip(*w.app, kitdraw::uiFont(12), QRgb(0xFFCCCCCC), false);
    QWidget* item = strip.findChild<QWidget*>("statusItem");
    ASSERT_NE(item, nullptr);
    if (c.width >= 0) EXPECT_EQ(item->sizeHint().width(), c.width);
    // An item of zero width has nothing to grab, so its image stays null and the colour check is
    // passed over.
    const QImage shot = item->sizeHint().width() ? item->grab().toImage() : QImage();
    if (!shot.isNull()) {
      const QRgb want = c.colour == "error" ? w.app->colors().error() : c.colour == "amber" ? VsCodeStatusItems::kWarning : 0xFFCCCCCC;
      int near = 0;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
          const QRgb p = shot.pixel(x, y);
          // Glyph edges blend into the background, so a pixel counts if its three channel
          // differences add up to less than 30. Against CCCCCC, C4C4C4 is off by 8 three times,
          // 24, and counts; C2C2C2 is off by 30 and doesn't.
          if (std::abs(qRed(p) - qRed(want)) + std::abs(qGreen(p) - qGreen(want)) + std::abs(qBlue(p) - qBlue(want)) < 30) ++near;
        }
      // At least five matching pixels are needed, so a few stray ones don't pass for drawn text.
      EXPECT_GT(near, 4);
    }
    // Taking "$(sync~spin)" and "$(check)" out must not leave their blanks behind: the result is
    // "Working hard" with one blank.
    EXPECT_EQ(item->toolTip(), c.tip);
  }
}

// ---- pictures ----

TEST(VsCodeViewsGallery, ThePanelAndTheStatusStripsInBothSchemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "night" : "day");
    const QRgb back = gallery::windowColor(dark);
    gallery::Sheet sheet(gallery::sheetName("vscode-views", dark), back);
    {
      // Has its own scope, so the window without packages is gone before the one with kViews is
      // built.
      ExtensionsWindow w(QList<TestPackage>{}, dark);
      VsCodeViewsPanel panel(*w.app, &w.window);
      panel.resize(320, 420);
      w.window.show();
      panel.show();
      w.settle();
      sheet.add("empty", gallery::onBack(&panel, back));
    }
    ExtensionsWindow w({{kViews}}, dark);
    // Declared between the window and the panel on purpose of order: locals are destroyed in
    // reverse, so the panel goes first, then the fake, then the app.
    Host fake(w.app->vscode);
    w.app->vscode.treeViews.set("v.tree", JsonNode::object({{"message", "3 results in 2 files"}}));
    w.app->vscode.webviews.set("p1", VsCodeWebview{"p1", "Coverage report", QUrl("http://127.0.0.1:1/p"), std::nullopt});
    VsCodeViewsPanel panel(*w.app, &w.window);
    panel.resize(320, 420);
    w.window.show();
    panel.show();
    w.waitFor([&] { return panel.treeFor("v.tree") && !panel.treeFor("v.tree")->loading(); });
    panel.treeFor("v.tree")->rowFor("b")->params().onTap();
    w.waitFor([&] { return panel.treeFor("v.tree")->rows().size() == 5; });
    // The pointer over a row shows its hover and its button.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(panel.pageRows().last(), &enter);
    w.settle();
    sheet.add("sections, tree, pages", gallery::onBack(&panel, back));

    // Owned by the window, as are the strips through the bar, so none of them is deleted here.
    auto* bar = new QWidget(&w.window);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    push(w.app->vscode, "a", "$(sync) Python 3.11", "left", 100);
    push(w.app->vscode, "b", "$(warning) 2 warnings", "left", 10, QStringLiteral("warning"));
    push(w.app->vscode, "c", "$(error) Broken", "left", 5, QStringLiteral("error"));
    push(w.app->vscode, "d", "$(check) Ready", "right", 1);
    w.app->vscode.onNotification("velmora/progress", JsonNode::object({{"id", "p"}, {"title", "Indexing the workspace"}}));
    row->addWidget(new VsCodeStatusItems(*w.app, kitdraw::uiFont(12, QFont::Bold), std::nullopt, false, bar));
    row->addStretch(1);
    row->addWidget(new VsCodeStatusItems(*w.app, kitdraw::uiFont(12, QFont::Bold), std::nullopt, true, bar));
    bar->resize(620, 24);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(w.app->colors().statusBar()));
    bar->setPalette(pal);
    // A plain QWidget doesn't paint its palette's window colour unless this is on, and the strips
    // would lack the status bar behind them.
    bar->setAutoFillBackground(true);
    bar->show();
    w.settle();
    sheet.add("status strips", gallery::onBack(bar, back));
    // Checks that a sheet was written, not how it looks: the pictures aren't compared with
    // anything.
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}

}  // namespace
