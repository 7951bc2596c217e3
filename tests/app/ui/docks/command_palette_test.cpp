/*
 * Opens the command palette over a real window and checks its lists, keys, focus, geometry and way
 * of closing. Each test starts the palette's coroutine through the fixture, which waits for the
 * overlay and tracks how the task ends. The query's first character selects the mode: ">" for
 * commands, ":" for a line number, anything else for files. Picking an entry first starts the
 * closing, and the command runs only when the palette has gone, so tests call closed() before they
 * look at the results. A test that opens several palettes in turn needs a fresh outcome for each.
 */
#include "ui/docks/command_palette.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include "palette_fixture.h"
#include "ui/docks/frosted_panel.h"

using namespace palette_test;
using testing_support::Outcome;
using testing_support::track;
using testing_support::waitUntil;

namespace {

// The outcome is shared with the tracked task and tells when it ended and with what error. The
// driver keeps the coroutine's task object while the test goes on, and each opening replaces it.
class PaletteTest : public PaletteFixture {
 public:
  std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
  std::optional<QCoro::Task<void>> driver;

  // Opens the palette over the window and lets its fade-in finish.
  PaletteOverlay* open(CommandsProvider commands, const QString& prefix = {}) {
    driver.emplace(track(showCommandPalette(content, *app, std::move(commands), prefix), outcome));
    // The wait also ends when the task finishes without showing an overlay. The null result then
    // fails the caller's check at once, without waiting for the time limit.
    waitUntil([this] { return PaletteOverlay::of(window.get()) != nullptr || outcome->done; });
    settle();
    return PaletteOverlay::of(window.get());
  }
  // Looked up anew for each use, because the overlay goes away when the palette closes. Before
  // opening and after closing, this is null.
  CommandPalette* palette() {
    PaletteOverlay* o = PaletteOverlay::of(window.get());
    return o ? o->palette() : nullptr;
  }
  void type(const QString& text) { QTest::keyClicks(palette()->field(), text); }
  void key(Qt::Key k, bool repeat = false) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(palette()->field(), &e);
  }
  // Waits until the palette has closed and its task is over.
  bool closed() {
    // Closing is animated on the test's clock, so each round of the wait moves it by 50 ms.
    // Without that the fade would never end, and neither would the task.
    const bool done = waitUntil([this] {
      advance(50);
      return outcome->done;
    });
    // Ordinary event processing can leave objects marked with deleteLater in place. Sending these
    // events directly lets the closed overlay disappear before its absence is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(done) << "the palette's task is still running";
    EXPECT_EQ(window->findChildren<PaletteOverlay*>().size(), 0);
    return done && window->findChildren<PaletteOverlay*>().isEmpty();
  }
};

}  // namespace

TEST_F(PaletteTest, CommandModeMatchesInOrderWithTheModeLabel) {
  ASSERT_TRUE(open(provider({"Git: Push", "Run: Stop", "Go in Terminal", "File: Save"}), ">"));
  struct Case {
    const char* typed;
    QStringList titles;
    const char* mode;
  };
  // The letters must occur in the typed order, though not side by side. "git" fits "Go in
  // Terminal" through its G, i and T, while "tig" fits nothing. Case and the leading space don't
  // count.
  const Case cases[] = {
      {"", {"Git: Push", "Run: Stop", "Go in Terminal", "File: Save"}, "Commands"},
      {" GIT", {"Git: Push", "Go in Terminal"}, "Commands"},
      {"tig", {}, "Commands"},
  };
  for (const auto& c : cases) {
    // Each case starts again from the bare prefix, since typing adds to the text already in the
    // field.
    palette()->setQuery(">");
    type(c.typed);
    EXPECT_EQ(titles(palette()->items()), c.titles) << c.typed;
    EXPECT_EQ(palette()->modeLabel(), c.mode);
  }
  // The field was focused when the palette opened and keeps the focus while typing.
  EXPECT_EQ(QApplication::focusWidget(), palette()->field());
}

// With 500 files the list holds sixty entries, and of these only the rows in view are painted. The
// painted range may reach one row past a page, for a row cut off at the edge.
TEST_F(PaletteTest, FileModeShowsTheBestSixtyAndPaintsOnlyRowsInView) {
  QStringList files;
  for (int i = 0; i < 500; ++i) files.append(QString("d%1/match%2.txt").arg(i % 9).arg(i));
  workspace(files);
  ASSERT_TRUE(open(provider({})));
  EXPECT_EQ(palette()->modeLabel(), "Files");
  EXPECT_EQ(palette()->items().size(), 60u);
  type("match4");
  ASSERT_FALSE(palette()->items().empty());
  // Titles are relative to the folder; the id is the path as the workspace lists it.
  EXPECT_EQ(palette()->items()[0].title, "d4/match4.txt");
  EXPECT_EQ(palette()->items()[0].id, root() + "/d4/match4.txt");
  palette()->setQuery("");
  QApplication::processEvents();
  // Painting happens at once here, so the range read next belongs to the emptied query and not to
  // the list for "match4".
  palette()->list()->repaint();
  const auto [first, last] = palette()->list()->paintedRows();
  EXPECT_EQ(first, 0);
  EXPECT_LE(last, palette()->list()->rowsPerPage() + 1);
  EXPECT_LT(last, 60);
  // The panel stands 56 px below the window's top, centred, no taller than 460.
  const QRect panel = PaletteOverlay::of(window.get())->panel()->geometry();
  EXPECT_EQ(panel.top(), 56);
  EXPECT_EQ(panel.width(), 640);
  EXPECT_EQ(panel.left(), (window->width() - 640) / 2);
  EXPECT_EQ(panel.height(), 460);
}

TEST_F(PaletteTest, AFilePastTheFirstFiveThousandIsFoundByName) {
  QStringList files;
  // The 5100 files fill the folders d00 to d50, so the needle in zz comes after them in number and
  // in name. A search over only the first five thousand would miss it.
  for (int i = 0; i < 5100; ++i) files.append(QString("d%1/f%2.txt").arg(i / 100, 2, 10, QChar('0')).arg(i));
  files.append("zz/late_needle.txt");
  workspace(files);
  ASSERT_TRUE(open(provider({})));
  type("late_need");
  ASSERT_EQ(palette()->items().size(), 1u);
  EXPECT_EQ(palette()->items()[0].title, "zz/late_needle.txt");
}

TEST_F(PaletteTest, EnterRunsThePickedCommandOnlyAfterThePaletteClosed) {
  QList<bool> showingWhenRun;
  QList<bool> overlayWhenRun;
  QWidget* focusWhenRun = nullptr;
  ASSERT_TRUE(open(provider({"Git: Push", "Go in Terminal"},
                            [&] {
                              // These three values are taken inside the command, since that is the
                              // only moment that counts. The notice must already be off, no
                              // overlay may be visible, and the focus must have returned to the
                              // content.
                              showingWhenRun.append(paletteShowing().value());
                              bool shown = false;
                              // An overlay may still exist for a while after it is hidden, so
                              // visibility is recorded and not mere existence.
                              for (auto* o : window->findChildren<PaletteOverlay*>()) shown |= o->isVisible();
                              overlayWhenRun.append(shown);
                              focusWhenRun = QApplication::focusWidget();
                            }),
                   ">"));
  EXPECT_TRUE(paletteShowing().value());
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  // Closing has started; nothing has run yet.
  EXPECT_TRUE(ran.isEmpty());
  ASSERT_TRUE(closed());
  EXPECT_EQ(ran, QStringList{"gointerminal"});
  EXPECT_EQ(showingWhenRun, QList<bool>{false});
  EXPECT_EQ(overlayWhenRun, QList<bool>{false});
  // The focus is back where it was before the palette opened.
  EXPECT_EQ(focusWhenRun, content);
}

TEST_F(PaletteTest, DismissingRunsNothing) {
  struct Case {
    const char* what;
    std::function<void(PaletteTest*)> dismiss;
  };
  const std::vector<Case> cases = {
      {"Escape", [](PaletteTest* t) { t->key(Qt::Key_Escape); }},
      {"a click on the backdrop",
       [](PaletteTest* t) {
         // The panel starts at x 180 in a window 1000 wide and ends at y 516 at the latest, so the
         // point (20, 650) is on the backdrop.
         QTest::mouseClick(PaletteOverlay::of(t->window.get()), Qt::LeftButton, {}, QPoint(20, 650));
       }},
      {"Enter over an empty list",
       [](PaletteTest* t) {
         t->type("zzz");
         t->key(Qt::Key_Return);
         ASSERT_NE(PaletteOverlay::of(t->window.get()), nullptr)
             << "Enter with nothing listed closes nothing";
         t->key(Qt::Key_Escape);
       }},
      {"the window closing", [](PaletteTest* t) { t->window->hide(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A finished outcome stays done. If it were used again, the wait in open() would end before
    // the new overlay appears.
    outcome = std::make_shared<Outcome>();
    // The window is shown again for each round, because a palette needs a visible window and one
    // of the cases hides it.
    window->show();
    ran.clear();
    ASSERT_TRUE(open(provider({"Git: Push"}), ">"));
    c.dismiss(this);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_FALSE(paletteShowing().value());
    EXPECT_EQ(outcome->errorText(), "");
  }
}

TEST_F(PaletteTest, ArrowsMoveClampedAndTypingSelectsTheFirstEntryAgain) {
  ASSERT_TRUE(open(provider({"Alpha one", "Alpha two", "Alpha three", "Beta"}), ">"));
  struct Step {
    std::function<void(PaletteTest*)> act;
    int selected;
  };
  // The steps build on each other over four entries. Arrows and page keys stop at 0 and 3, and a
  // repeated key moves like a single press. Typing "a" still matches all four entries but puts the
  // selection back to the first.
  const std::vector<Step> steps = {
      {[](PaletteTest* t) { t->key(Qt::Key_Up); }, 0},
      {[](PaletteTest* t) { t->key(Qt::Key_Down); }, 1},
      {[](PaletteTest* t) { t->key(Qt::Key_Down, true); }, 2},  // key repeat moves too
      {[](PaletteTest* t) {
         for (int i = 0; i < 5; ++i) t->key(Qt::Key_Down, true);
       },
       3},
      {[](PaletteTest* t) { t->key(Qt::Key_PageUp); }, 0},
      {[](PaletteTest* t) { t->key(Qt::Key_PageDown); }, 3},
      {[](PaletteTest* t) { t->type("a"); }, 0},  // typing: the first entry again
      {[](PaletteTest* t) {
         t->key(Qt::Key_Down);
         t->key(Qt::Key_Down);
       },
       2},
      // Fewer entries than the selected index: the last one is selected.
      {[](PaletteTest* t) {
         t->palette()->setQuery(">Alpha");
         t->key(Qt::Key_Down);
         t->key(Qt::Key_Down);
         // Two entries are left, Alpha two and Alpha three. The new query puts the selection at
         // the first of them, so index 2 becomes 0.
         t->palette()->setQuery(">Alpha t");
       },
       0},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].act(this);
    EXPECT_EQ(palette()->selected(), steps[i].selected) << "step " << i;
  }
  // The arrows do not move the caret of the field.
  palette()->setQuery(">Alpha");
  key(Qt::Key_Down);
  // ">Alpha" has six characters, so a caret at 6 is still at the end. A Down handled by the field
  // itself could have moved it.
  EXPECT_EQ(palette()->field()->cursorPosition(), 6);
  key(Qt::Key_Return);
  ASSERT_TRUE(closed());
  EXPECT_EQ(ran, QStringList{"alphatwo"});
}

TEST_F(PaletteTest, AClickOnARowPicksItAndTheFieldKeepsTheFocus) {
  // With click focus on the content and the window, a press that reached either of them would take
  // the focus from the field. The row is picked on release, not on press.
  content->setFocusPolicy(Qt::ClickFocus);
  window->setFocusPolicy(Qt::ClickFocus);
  ASSERT_TRUE(open(provider({"Git: Push", "Run: Stop", "File: Save"}), ">"));
  PaletteList* list = palette()->list();
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, list->rowRect(2).center());
  EXPECT_EQ(QApplication::focusWidget(), palette()->field());
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, list->rowRect(2).center());
  ASSERT_TRUE(closed());
  EXPECT_EQ(ran, QStringList{"filesave"});
}

TEST_F(PaletteTest, GoToLineClampsTheJump) {
  QString text;
  for (int i = 1; i <= 40; ++i) text += QString("line %1\n").arg(i);
  text.chop(1);
  workspace({});
  const QString path = root() + "/forty.txt";
  app->addFileTab(path, text);
  QList<int> revealed;
  QObject::connect(app.get(), &AppState::revealRequested,
                   [&](const QString&, int line) { revealed.append(line); });
  struct Case {
    const char* query;
    const char* title;
    std::optional<int> line;
  };
  const Case cases[] = {
      {":12", "Go to line 12", 12},
      {":0", "Go to line 0", 1},
      {": -3 ", "Go to line -3", 1},
      {":99999", "Go to line 99999", 40},
      {":", "Type a line number, 1 to 40", std::nullopt},
      {":abc", "Type a line number, 1 to 40", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    outcome = std::make_shared<Outcome>();
    revealed.clear();
    ASSERT_TRUE(open(provider({}), ":"));
    palette()->setQuery(c.query);
    EXPECT_EQ(palette()->modeLabel(), "Go to line");
    EXPECT_EQ(titles(palette()->items()), QStringList{c.title});
    key(Qt::Key_Return);
    ASSERT_TRUE(closed());
    // A jump may arrive after the palette has closed, so it gets the full time limit. Where none
    // is expected, the test watches for 50 ms and then takes the absence as the result.
    waitUntil([&] { return !revealed.isEmpty(); }, c.line ? testing_support::kEndStateMs : 50);
    if (c.line)
      EXPECT_EQ(revealed, QList<int>{*c.line});
    else
      EXPECT_TRUE(revealed.isEmpty());
  }
}

TEST_F(PaletteTest, WithoutAWorkspaceOrFileThePlaceholderOnlyCloses) {
  struct Case {
    const char* prefix;
    const char* title;
  };
  const Case cases[] = {{"", "Open a folder to find files"}, {":", "Open a file to go to a line"}};
  for (const auto& c : cases) {
    outcome = std::make_shared<Outcome>();
    ASSERT_TRUE(open(provider({}), c.prefix));
    EXPECT_EQ(titles(palette()->items()), QStringList{c.title});
    key(Qt::Key_Return);
    EXPECT_TRUE(closed());
    // The placeholder is a row like others and Enter closes the palette on it, but it must not
    // open a tab.
    EXPECT_EQ(app->tabs.size(), 0u);
  }
}

TEST_F(PaletteTest, TheNoticeIsTrueExactlyWhileAPaletteIsOpen) {
  QList<bool> changes;
  QObject listener;  // the notice outlives the test
  // The listener is the context of the connection, so the connection ends when the listener is
  // destroyed. Without it, a later palette would write to a list that no longer exists.
  QObject::connect(&paletteShowing(), &PaletteShowing::changed, &listener,
                   [&](bool v) { changes.append(v); });
  ASSERT_TRUE(open(provider({"Git: Push"}), ">"));
  EXPECT_EQ(changes, QList<bool>{true});
  // Asking again while it shows gives the open palette the new query.
  QCoro::Task<void> again = showCommandPalette(content, *app, provider({}), ":");
  QCoreApplication::processEvents();
  // The second call adds no overlay and only changes the query to ":". The list of changes at the
  // end holds one true and one false, so the second call didn't raise the notice again.
  EXPECT_EQ(window->findChildren<PaletteOverlay*>().size(), 1);
  EXPECT_EQ(palette()->field()->text(), ":");
  key(Qt::Key_Escape);
  // Closing has started, but the notice turns only once the palette is gone.
  EXPECT_TRUE(paletteShowing().value());
  ASSERT_TRUE(closed());
  EXPECT_EQ(changes, (QList<bool>{true, false}));
}

TEST_F(PaletteTest, AViewGoneWhileFilesAreCollectedShowsNothing) {
  QTemporaryDir other;
  testing_support::writeFile(other.filePath("a.txt"), "a");
  auto late = std::make_shared<LateFs>(std::make_shared<IoFs>(QDir::cleanPath(other.path())));
  app->fs = late;
  auto* view = new QWidget(window.get());
  view->show();
  driver.emplace(track(showCommandPalette(view, *app, provider({}), ""), outcome));
  // The listing is still on its way, so the task can't have ended. This makes sure that the view
  // is deleted in the middle of the wait and not after it.
  EXPECT_FALSE(outcome->done);
  delete view;
  ASSERT_TRUE(waitUntil([this] { return outcome->done; }));
  // At least one listing came through, so the task had files to show and ended without an overlay
  // because its view was gone.
  EXPECT_GE(late->listings, 1);
  EXPECT_TRUE(window->findChildren<PaletteOverlay*>().isEmpty());
  EXPECT_FALSE(paletteShowing().value());
}

TEST_F(PaletteTest, ThePanelKeepsItsPlaceAsTheWindowChanges) {
  QStringList many;
  for (int i = 0; i < 40; ++i) many.append(QString("Command %1").arg(i));
  ASSERT_TRUE(open(provider(many), ">"));
  struct Case {
    QSize window;
    QRect panel;
  };
  // The panel is 640 wide and centred, or the window's width less 16 on either side: 500 gives
  // 468. Its height is capped at 460 and by the room left, so a window 300 high gives 300 - 56 -
  // 16 = 228.
  const Case cases[] = {
      {{1000, 700}, {180, 56, 640, 460}},
      {{500, 700}, {16, 56, 468, 460}},
      {{1000, 300}, {180, 56, 640, 228}},  // the room under the top less the margin
  };
  for (const auto& c : cases) {
    window->resize(c.window);
    QCoreApplication::processEvents();
    EXPECT_EQ(PaletteOverlay::of(window.get())->panel()->geometry(), c.panel)
        << c.window.width() << "x" << c.window.height();
  }
  // Fewer entries: the panel shrinks to them.
  window->resize(1000, 700);
  palette()->setQuery(">Command 7");
  QCoreApplication::processEvents();
  EXPECT_EQ(PaletteOverlay::of(window.get())->panel()->height(), palette()->sizeHint().height());
  EXPECT_EQ(palette()->items().size(), 4u);  // 7, 17, 27, 37
  EXPECT_LT(palette()->sizeHint().height(), 460);
  key(Qt::Key_Escape);
  EXPECT_TRUE(closed());
}

namespace {

// What the screen holds after the list shrank must be what a paint afresh shows: the barrier
// and the panel's shadow drawn once over the window, not once per size the panel had.
TEST_F(PaletteTest, AShrinkingListLeavesNoShadowBehind) {
  QStringList titles;
  for (int i = 0; i < 40; ++i) titles << QStringLiteral("Item %1").arg(i);
  titles << QStringLiteral("Split right");
  ASSERT_NE(open(provider(titles), QStringLiteral(">")), nullptr);
  // Pending updates are painted first, and then the picture is taken from the screen. It therefore
  // shows what successive partial paints have left there, unlike a grab of the widget, which
  // paints everything anew.
  const auto onScreen = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    return window->screen()->grabWindow(window->winId()).toImage();
  };
  (void)onScreen();
  // None of the "Item" titles has an "s", so the list drops from 41 rows to one at the first
  // letter. Taking a picture after every query makes sure that each state of the panel is really
  // painted.
  for (const QString& typed : {QStringLiteral("S"), QStringLiteral("Sp"), QStringLiteral("Spl")}) {
    palette()->setQuery(QStringLiteral(">") + typed);
    settle();
    (void)onScreen();
  }
  const QImage incremental = onScreen();
  // Images compare as equal only when their formats match too, so the fresh one is converted
  // before the comparison.
  const QImage fresh = window->grab().toImage().convertToFormat(incremental.format());
  EXPECT_TRUE(incremental == fresh);
}

}  // namespace

// The field, the mode label and the rows stand one under the other inside the panel, however
// few entries there are.
TEST_F(PaletteTest, TheModeLabelNeverCoversTheField) {
  struct Case {
    const char* what;
    const char* query;
    size_t rows;
  };
  const Case cases[] = {
      {"no entry", ">zzz", 0},
      {"one entry", ">push", 1},
      {"two entries", ">g", 2},
  };
  ASSERT_NE(open(provider({"Git: Push", "Go in Terminal", "File: Save"}), QStringLiteral(">")), nullptr);
  for (const Case& c : cases) {
    palette()->setQuery(QString::fromLatin1(c.query));
    settle();
    CommandPalette* p = palette();
    ASSERT_EQ(p->items().size(), c.rows) << c.what;
    QLabel* mode = nullptr;
    // The mode label is found by its text, as the test needs its geometry. The pointer is reset
    // for each case, so a label from an earlier query can't be used by mistake.
    for (auto* label : p->findChildren<QLabel*>())
      if (label->text() == "Commands") mode = label;
    ASSERT_NE(mode, nullptr) << c.what;
    EXPECT_GT(mode->geometry().top(), p->field()->geometry().bottom()) << c.what;
    EXPECT_LE(mode->geometry().bottom(), p->rect().bottom()) << c.what;
    EXPECT_EQ(p->size(), PaletteOverlay::of(window.get())->panel()->size()) << c.what;
    // An empty list has no rows to place, so its position is checked only when there are entries.
    // The viewport must then be as high as the content, which means that so few rows need no
    // scrolling.
    if (c.rows > 0) {
      EXPECT_GT(p->list()->geometry().top(), mode->geometry().bottom()) << c.what;
      EXPECT_GE(p->list()->viewport()->height(), p->list()->contentHeight()) << c.what;
    }
  }
}
