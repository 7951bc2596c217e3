/*
 * Checks the status bar against a real window model whose services are set per case. A test
 * describes the state in a BarSetup, build() makes a new window and bar from it, and the bar's
 * items are then read back, clicked or resized. The run and the problem count are held by the
 * fixture and reach the bar through callbacks, so a test that changes them must call
 * sourcesChanged() before it looks. Changes to the model arrive through the event loop, which is
 * why many checks settle or poll first.
 */
#include "ui/shell/status_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "bar_fixture.h"
#include "support/event_loop.h"
#include "support/workbench/host_packages.h"
#include "workspace/fs_io.h"

namespace {

using Item = StatusBar::Item;

// What the services report in one case.
struct BarSetup {
  // Without the service the bar has no version item, which keeps the expected maps of unrelated
  // cases short.
  bool updateService = true;
  // Empty means that nothing has run yet. Otherwise the flag says whether the program is still
  // running, and the code is empty when it runs or ended without one.
  std::optional<NewestRun> run = std::nullopt;
  int problems = 0;
  UpdateStage stage = UpdateStage::idle;
  std::optional<QString> latest = std::nullopt;
  std::optional<RunnerInfo> runner = std::nullopt;
  bool file = false;
  int width = 1000;
  QString runnerUrl = {};  // the directly addressed runner of the settings
  bool preferRunner = false;
  bool folder = false;
};

// The bar refers to the window's model and host, so it is declared after the window and destroyed
// before it. The remaining fields back the bar's callbacks: run and problems are what it reads,
// menusAt and updateCalls record what it asked for.
struct StatusBarTest : ::testing::Test {
  std::unique_ptr<BarWindow> w;
  std::unique_ptr<StatusBar> bar;
  std::optional<NewestRun> run = std::nullopt;
  int problems = 0;
  QList<QPoint> menusAt;
  int updateCalls = 0;

  // May be called repeatedly in one test; each call replaces both the window and the bar. The
  // state is set before the bar is built, so these cases check what a new bar shows, not how it
  // reacts to a change.
  void build(const BarSetup& s) {
    // The bar goes first because it still refers to the old window's model and host.
    bar.reset();
    // The models chain the log's secrets: the old one goes before the new one comes.
    w.reset();
    w = std::make_unique<BarWindow>(s.updateService);
    run = s.run;
    problems = s.problems;
    if (s.latest || s.stage != UpdateStage::idle) w->updates.set(s.stage, s.latest);
    if (s.runner) {
      w->app->runners();
      w->runners->select(*s.runner);
    }
    // The caret cases count offsets in this text: "one" takes 0 to 2, the line break is 3 and
    // "two" starts at 4.
    if (s.file) w->app->addFileTab("/w/notes.txt", "one\ntwo");
    if (!s.runnerUrl.isEmpty()) testing_support::run(w->settings.setRemoteRunnerUrl(s.runnerUrl));
    if (s.preferRunner) testing_support::run(w->settings.setPreferRemoteRunner(true));
    if (s.folder) testing_support::run(w->app->openWorkspace(std::make_shared<IoFs>(w->dir.path())));
    bar = std::make_unique<StatusBar>(*w->app, w->host);
    // The callbacks read the fixture's fields at the time of the call, so a test can change a
    // field later without building again.
    bar->setSources({.newestRun = [this] { return run; },
                     .problemCount = [this] { return problems; },
                     .runTargetMenu = [this](QPoint at) { menusAt << at; },
                     .onUpdate = [this] { ++updateCalls; }});
    bar->resize(s.width, StatusBar::kHeight);
    bar->show();
    BarWindow::settle();
  }
  // Every item shown, with its text.
  QMap<Item, QString> shown() const {
    // An item that is not shown has no widget and gets no entry. Comparing the whole map therefore
    // catches an item too many as well as a missing or wrong one.
    QMap<Item, QString> out;
    for (Item i : {Item::run, Item::problems, Item::caret, Item::indent, Item::language, Item::runTarget,
                   Item::version, Item::update})
      if (bar->item(i)) out.insert(i, bar->text(i));
    return out;
  }
};

// Each row gets a window of its own, so no state carries over from one case to the next.
TEST_F(StatusBarTest, ItemsFollowStateAndServices) {
  // The two runners differ in the online flag, true for box and false for laptop, which the checks
  // after the table look for in the chip's summary.
  const RunnerInfo box{"r1", "box", "linux", true, "docker"};
  const RunnerInfo laptop{"r2", "laptop", "linux", false, ""};
  struct Case {
    const char* what;
    BarSetup setup;
    QMap<Item, QString> expected;
  };
  const Case cases[] = {
      {"no services at all",
       {.updateService = false},
       {{Item::run, "Ready"}, {Item::runTarget, "This device"}}},
      {"a fresh window",
       {},
       {{Item::run, "Ready"}, {Item::runTarget, "This device"}, {Item::version, "Velmora 1.4.0"}}},
      {"a program running",
       {.run = NewestRun{true, std::nullopt}},
       {{Item::run, "Running"}, {Item::runTarget, "This device"}, {Item::version, "Velmora 1.4.0"}}},
      {"exit code 0",
       {.run = NewestRun{false, 0}},
       {{Item::run, "Ready"}, {Item::runTarget, "This device"}, {Item::version, "Velmora 1.4.0"}}},
      {"exit code 2",
       {.run = NewestRun{false, 2}},
       {{Item::run, "Last run exited with 2"},
        {Item::runTarget, "This device"},
        {Item::version, "Velmora 1.4.0"}}},
      {"ended without a code",
       {.run = NewestRun{false, std::nullopt}},
       {{Item::run, "Last run exited with an error"},
        {Item::runTarget, "This device"},
        {Item::version, "Velmora 1.4.0"}}},
      {"one problem",
       {.updateService = false, .problems = 1},
       {{Item::run, "Ready"}, {Item::problems, "1 problem"}, {Item::runTarget, "This device"}}},
      {"three problems",
       {.updateService = false, .problems = 3},
       {{Item::run, "Ready"}, {Item::problems, "3 problems"}, {Item::runTarget, "This device"}}},
      {"an active file",
       {.updateService = false, .file = true},
       {{Item::run, "Ready"},
        {Item::caret, "Ln 1, Col 1"},
        {Item::indent, "Spaces: 2"},
        {Item::language, "Plain text"},
        {Item::runTarget, "This device"}}},
      {"a window 759 wide drops the indent",
       {.updateService = false, .file = true, .width = 759},
       {{Item::run, "Ready"},
        {Item::caret, "Ln 1, Col 1"},
        {Item::language, "Plain text"},
        {Item::runTarget, "This device"}}},
      {"an update available",
       {.stage = UpdateStage::available, .latest = "1.5.0"},
       {{Item::run, "Ready"},
        {Item::runTarget, "This device"},
        {Item::version, "Velmora 1.4.0"},
        {Item::update, "Update available"}}},
      {"an update ready",
       {.stage = UpdateStage::ready, .latest = "1.5.0"},
       {{Item::run, "Ready"},
        {Item::runTarget, "This device"},
        {Item::version, "Velmora 1.4.0"},
        {Item::update, "Update ready"}}},
      {"no chip while checking",
       {.stage = UpdateStage::checking, .latest = "1.5.0"},
       {{Item::run, "Ready"}, {Item::runTarget, "This device"}, {Item::version, "Velmora 1.4.0"}}},
      {"no chip when up to date",
       {.stage = UpdateStage::upToDate, .latest = "1.5.0"},
       {{Item::run, "Ready"}, {Item::runTarget, "This device"}, {Item::version, "Velmora 1.4.0"}}},
      {"no chip for the running version",
       {.stage = UpdateStage::available, .latest = "1.4.0"},
       {{Item::run, "Ready"}, {Item::runTarget, "This device"}, {Item::version, "Velmora 1.4.0"}}},
      {"a selected runner",
       {.updateService = false, .runner = box},
       {{Item::run, "Ready"}, {Item::runTarget, "Runs on box"}}},
      // The chip once read the runner's name from a launcher gone before the call.
      {"a runner address with no folder open",
       {.updateService = false, .runnerUrl = "http://127.0.0.1:9"},
       {{Item::run, "Ready"}, {Item::runTarget, "Runs on 127.0.0.1"}}},
      {"a runner address beside a folder",
       {.updateService = false, .runnerUrl = "http://127.0.0.1:9", .folder = true},
       {{Item::run, "Ready"}, {Item::runTarget, "This device"}}},
      {"a runner address preferred over the folder's device",
       {.updateService = false, .runnerUrl = "http://127.0.0.1:9", .preferRunner = true, .folder = true},
       {{Item::run, "Ready"}, {Item::runTarget, "Runs on 127.0.0.1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    build(c.setup);
    EXPECT_EQ(shown(), c.expected);
  }

  // The chip's text does not tell an online runner from an offline one, so the summary is read
  // directly. It has three states: true, false, and empty for this device, where the question does
  // not arise.
  build({.runner = box});
  EXPECT_EQ(dynamic_cast<RunTargetChip*>(bar->item(Item::runTarget)->child())->summary().online, true);
  build({.runner = laptop});
  EXPECT_EQ(dynamic_cast<RunTargetChip*>(bar->item(Item::runTarget)->child())->summary().online, false);
  build({});
  EXPECT_EQ(dynamic_cast<RunTargetChip*>(bar->item(Item::runTarget)->child())->summary().online,
            std::nullopt);
}

TEST_F(StatusBarTest, RunItemColourSaysHowTheRunWent) {
  struct Case {
    std::optional<NewestRun> run = std::nullopt;
    // A pointer to the palette's getter rather than a colour value, so the expected colour is
    // looked up in the palette the window really uses.
    QRgb (TarnColors::*colour)() const;
  };
  const Case cases[] = {
      {std::nullopt, &TarnColors::success},
      {NewestRun{true, std::nullopt}, &TarnColors::accent},
      {NewestRun{false, 0}, &TarnColors::success},
      {NewestRun{false, 1}, &TarnColors::error},
  };
  build({});
  // One bar serves all the rows, so this also checks that the colour changes both ways, for
  // example from accent back to success.
  for (const auto& c : cases) {
    run = c.run;
    bar->sourcesChanged();
    // Fetched anew for each row, since a pointer kept from before sourcesChanged() might no longer
    // be the item's child.
    auto* text = dynamic_cast<StatusText*>(bar->item(Item::run)->child());
    // The inner parentheses are required: a call binds tighter than the .* operator.
    EXPECT_EQ(text->color(), (w->app->colors().*c.colour)());
  }
}

TEST_F(StatusBarTest, ClicksRunTheirOperations) {
  build({.stage = UpdateStage::available, .latest = "1.5.0", .file = true});
  // Set after the build, so the problems item exists only once the bar has been told to read its
  // sources again.
  problems = 2;
  bar->sourcesChanged();
  struct Case {
    Item item;
    // The calls the host must have recorded for this click, no more and no fewer.
    QStringList calls;
  };
  const Case cases[] = {
      {Item::run, {"reveal:view:output"}},  {Item::problems, {"reveal:view:problems"}},
      {Item::caret, {"palette::"}},         {Item::language, {"reveal:view:extensions"}},
      {Item::version, {"checkForUpdates"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.item));
    ASSERT_TRUE(bar->item(c.item));
    QTest::mouseClick(bar->item(c.item), Qt::LeftButton);
    // Taking the calls also empties the record; otherwise the second row would still see the first
    // row's call.
    EXPECT_EQ(w->host.take(), c.calls);
  }
  // The only click in the table that reaches onUpdate is the one on the version item. The click on
  // the update item below brings the count to 2.
  EXPECT_EQ(updateCalls, 1) << "the version check lets the update card show again";
  QTest::mouseClick(bar->item(Item::update), Qt::LeftButton);
  EXPECT_EQ(updateCalls, 2);

  // This click is checked by its result in the model, the settings tab becoming active. It comes
  // after the table because it takes the active place from the file.
  QTest::mouseClick(bar->item(Item::indent), Qt::LeftButton);
  ASSERT_TRUE(w->app->activeTab());
  EXPECT_EQ(w->app->activeTab()->id(), "settings");

  QTest::mouseClick(bar->item(Item::runTarget), Qt::LeftButton);
  const QWidget* chip = bar->item(Item::runTarget)->child();
  // The menu is asked for once, at a point 8 pixels above the chip's top left corner, in the bar's
  // own coordinates.
  EXPECT_EQ(menusAt, QList<QPoint>{chip->mapTo(bar.get(), QPoint(0, 0)) - QPoint(0, 8)});
}

TEST_F(StatusBarTest, TooltipsNameWhatAClickDoes) {
  build({.stage = UpdateStage::available, .latest = "1.5.0", .file = true});
  EXPECT_EQ(bar->item(Item::run)->toolTip(), "Nothing is running. Click for the Output panel");
  EXPECT_EQ(bar->item(Item::language)->toolTip(),
            "Language of notes.txt: run and format commands come from its extension");
  EXPECT_EQ(bar->item(Item::version)->toolTip(), "Velmora 1.4.0. Click to check for updates");
  // This tooltip names the version on offer, 1.5.0, while the version item's tooltip names the
  // running one, 1.4.0.
  EXPECT_EQ(bar->item(Item::update)->toolTip(), "Velmora 1.5.0 is available.");
}

TEST_F(StatusBarTest, LanguageOfTheTab) {
  build({.updateService = false});
  // The package is loaded before the file is added, so the language is known when the tab is made.
  loadPackages(w->extensions, {languagePackage("lang-cpp", "cpp", ".cpp")});
  w->app->addFileTab("/w/main.cpp", "int main() {}");
  BarWindow::settle();
  ASSERT_TRUE(w->app->activeFile()->language);
  EXPECT_EQ(bar->text(Item::language), w->app->activeFile()->language->label());
  // "Plain text" is what a file without a known language shows, so the comparison above cannot
  // pass on that fallback.
  EXPECT_NE(bar->text(Item::language), "Plain text");
}

TEST_F(StatusBarTest, CaretFollowsTheEditor) {
  build({.updateService = false, .file = true});
  CodeController& editor = *w->app->activeFile()->controller;
  struct Case {
    TextSelection selection;
    QString expected;
  };
  const Case cases[] = {
      {TextSelection::caret(6), "Ln 2, Col 3"},
      {TextSelection::caret(3), "Ln 1, Col 4"},
      {TextSelection{4, 0}, "Ln 2, Col 1"},  // the base, not the extent
      {TextSelection::caret(7), "Ln 2, Col 4"},
  };
  for (const auto& c : cases) {
    editor.setSelection(c.selection);
    EXPECT_TRUE(testing_support::waitUntil([&] { return bar->text(Item::caret) == c.expected; }))
        << qPrintable(bar->text(Item::caret)) << " for " << qPrintable(c.expected);
  }
  editor.replace(0, 0, "zero\n");
  EXPECT_TRUE(testing_support::waitUntil([&] { return bar->text(Item::caret).startsWith("Ln 3"); }));

  // A file opened later is followed instead.
  w->app->addFileTab("/w/other.txt", "a\r\nbc");
  BarWindow::settle();
  CodeController& other = *w->app->activeFile()->controller;
  other.setSelection(TextSelection::caret(5));
  EXPECT_TRUE(testing_support::waitUntil([&] { return bar->text(Item::caret) == "Ln 2, Col 3"; }));
  // The first editor is no longer the active one, so moving its caret must leave the bar alone.
  // The loop runs before the check to give a wrong update time to appear.
  editor.setSelection(TextSelection::caret(0));
  BarWindow::settle();
  EXPECT_EQ(bar->text(Item::caret), "Ln 2, Col 3");
}

// The limit is 760: at 759 the item is gone, at 760 it is back. No loop turn comes between resize
// and check, so the bar must adjust during the resize itself.
TEST_F(StatusBarTest, IndentFollowsTheWindowWidth) {
  build({.updateService = false, .file = true, .width = 1000});
  EXPECT_TRUE(bar->item(Item::indent));
  bar->resize(759, StatusBar::kHeight);
  EXPECT_FALSE(bar->item(Item::indent));
  bar->resize(760, StatusBar::kHeight);
  EXPECT_TRUE(bar->item(Item::indent));
}

TEST_F(StatusBarTest, RightPartKeepsItsRightEndInView) {
  build({.stage = UpdateStage::available, .latest = "1.5.0", .file = true, .width = 340});
  auto* wide = new QLabel(QString(80, 'x'));
  // At 600 pixels the label alone is wider than the 340 pixel bar, so the right part has to
  // scroll.
  wide->setFixedWidth(600);
  bar->setExtensionItems(nullptr, wide);
  QScrollBar* scroll = bar->rightArea()->horizontalScrollBar();
  EXPECT_TRUE(testing_support::waitUntil([&] { return scroll->maximum() > 0; }));
  EXPECT_EQ(scroll->value(), scroll->maximum());
  // The update chip at the right end is in the visible part.
  QWidget* chip = bar->item(Item::update);
  ASSERT_TRUE(chip);
  // The chip's rectangle is mapped into the viewport, because its position within the scrolled
  // content would not tell whether it can be seen.
  const QRect inViewport(chip->mapTo(bar->rightArea()->viewport(), QPoint(0, 0)), chip->size());
  EXPECT_TRUE(bar->rightArea()->viewport()->rect().contains(inViewport));
  // Room enough: nothing to scroll.
  bar->resize(1800, StatusBar::kHeight);
  EXPECT_TRUE(testing_support::waitUntil([&] { return scroll->maximum() == 0; }));
}

}  // namespace

namespace {

// The order must hold across the bar's own items and those handed in from outside, whatever the
// order in which they were set.
TEST_F(StatusBarTest, SlotsKeepTheirPlaces) {
  build({.file = true});
  problems = 1;
  bar->sourcesChanged();
  auto* agent = new QLabel("agent");
  auto* plan = new QLabel("plan");
  auto* extLeft = new QLabel("ext-left");
  auto* extRight = new QLabel("ext-right");
  bar->setExtensionItems(extLeft, extRight);
  bar->setAgentItems({agent, plan});
  // Giving the same items again moves nothing and loses nothing.
  bar->setAgentItems({agent, plan});
  bar->setExtensionItems(extLeft, extRight);
  BarWindow::settle();
  // The items sit in different parents, so their positions are compared in the bar's coordinates.
  auto xOf = [&](QWidget* w) { return w->mapTo(bar.get(), QPoint(0, 0)).x(); };
  const QList<QWidget*> leftToRight = {
      bar->item(Item::run),   bar->item(Item::problems), agent, plan, extLeft, extRight,
      bar->item(Item::caret), bar->item(Item::version)};
  for (int i = 1; i < leftToRight.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(xOf(leftToRight[i - 1]), xOf(leftToRight[i]));
  }
  // A QPointer turns null when its object is destroyed, so it can be tested safely after the label
  // is gone.
  QPointer<QWidget> gone = agent;
  // An item left out of the new list is deleted by the bar, while one that is listed again is
  // kept.
  bar->setAgentItems({plan});
  // The deletion may be a deferred one, which is delivered here explicitly rather than left to a
  // later loop turn.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
  EXPECT_TRUE(plan->isVisible());
}

}  // namespace
