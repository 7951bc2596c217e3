/*
 * Drives the logs view, its filter, its small helpers and its action buttons, and checks texts,
 * row geometry, scrolling and the clipboard. Most tests start with a Log, which also resets the
 * filter shared by all views, so it has to come before the first view. New entries and filter
 * changes reach a view through posted notifications, so settle() or a wait stands between a change
 * and the check of what the view shows. Clicks are sent straight to a widget, which is mostly
 * found by its accessible name.
 */
#include "ui/pages/logs_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/log_file_io.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "ui/kit/empty_state.h"

using testing_support::waitUntil;

namespace {

// A log of its own, never written to a file, with a clock that ticks by one millisecond.
struct Log {
  Log() {
    // A static, so the fonts are loaded once for the process however many logs the tests make.
    static const bool fonts = loadApplicationFonts();
    (void)fonts;
    log.setTimeSource([this] { return (now += 1000); });
    // The filter outlives each test, so both parts are set back here; a level or query left by an
    // earlier test would hide entries from this one.
    LogsView::filter().setLevel(LogFilter::info);
    LogsView::filter().setQuery({});
  }
  LogFile file{[] { return QString(); }};
  // Built on `file`, which must therefore be declared first. `now` has its value before the
  // constructor's body sets the clock that reads it.
  AppLog log{file};
  qint64 now = 1741079702031000;
};

// Lets the coalesced change notifications of the log and the filter arrive.
void settle() {
  QApplication::processEvents();
  // Handling the first round may post further events, such as a new layout; this pass delivers
  // those.
  QApplication::processEvents();
}

// `at` is in the widget's own coordinates. Both events are sent directly, so the handlers have run
// when this returns, and the widget need not lie under a pointer or even be shown.
void click(QWidget* w, QPoint at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// Matches the start of the name because a count may follow it, as in "Warnings 999+". Hidden
// widgets are passed over, which lets a test tell the wide form from the narrow one. The result
// may be null, so check it before use.
QWidget* named(QWidget* root, const QString& prefix) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->isVisible() && w->accessibleName().startsWith(prefix)) return w;
  }
  return nullptr;
}

TEST(LogsFilter, LevelsAndQuery) {
  Log l;
  l.log.debug("lsp", "initialize sent");
  l.log.info("git", "status read");
  l.log.warn("host", "slow start");
  l.log.error("agents", "process ended", std::nullopt, QString("at Turn.run\n  in main"));
  struct Row {
    const char* what;
    LogFilter level;
    QString query;
    QStringList messages;
  } rows[] = {
      {"all shows debug",
       LogFilter::all,
       "",
       {"initialize sent", "status read", "slow start", "process ended"}},
      {"info hides debug", LogFilter::info, "", {"status read", "slow start", "process ended"}},
      {"warnings and errors", LogFilter::warnings, "", {"slow start", "process ended"}},
      {"errors only", LogFilter::errors, "", {"process ended"}},
      {"the query finds the source, any case", LogFilter::all, "GIT", {"status read"}},
      {"and the detail", LogFilter::all, "turn.RUN", {"process ended"}},
      {"and stays within the level", LogFilter::warnings, "status", {}},
  };
  for (const Row& r : rows) {
    // A state of its own, not the one views share, so the rows cannot affect each other.
    LogsFilterState state;
    state.setLevel(r.level);
    state.setQuery(r.query);
    QStringList got;
    // The messages are compared as a list, so apply() must also keep the order of the log.
    for (const LogEntry& e : state.apply(l.log.entries())) got.append(e.message);
    EXPECT_EQ(got, r.messages) << r.what;
  }
}

TEST(LogsFilter, NotifiesOnEveryCall) {
  LogsFilterState state;
  QSignalSpy changed(&state, &Notifier::changed);
  state.setLevel(LogFilter::info);  // unchanged
  // Notifications are coalesced: without a pass of the loop between them, the two calls could
  // arrive as one signal and the count would be 1.
  settle();
  state.setQuery("");
  settle();
  // Neither call changes a value, yet each has to notify.
  EXPECT_EQ(changed.size(), 2);
}

TEST(LogsHelpers, BadgesAndParentFolders) {
  struct Badge {
    int n;
    const char* text;
  } badges[] = {{1, "1"}, {999, "999"}, {1000, "999+"}, {1234, "999+"}};
  // 999 is the last count written out; from 1000 on the badge stays the same.
  for (const Badge& b : badges) EXPECT_EQ(logCountBadge(b.n), b.text) << b.n;
  struct Parent {
    const char* path;
    const char* parent;
  } parents[] = {{"/home/u/.local/logs/velmora.log", "/home/u/.local/logs"},
                 {"C:\\Users\\u\\logs\\velmora.log", "C:\\Users\\u\\logs"},
                 {"/velmora.log", "/velmora.log"},
                 {"velmora.log", "velmora.log"}};
  // Both kinds of slash separate folders. If the only slash is the first character, or there is
  // none, no parent can be cut off and the path comes back whole.
  for (const Parent& p : parents) EXPECT_EQ(logParentOf(p.path), p.parent) << p.path;
}

TEST(LogsViewBody, EmptyStatesByWhatTheLogHolds) {
  Log l;
  LogsView view(nightScheme(), l.log);
  view.resize(700, 400);
  view.show();
  ASSERT_NE(view.emptyState(), nullptr);
  EXPECT_EQ(view.emptyState()->titleLabel()->text(), "No logs yet");
  EXPECT_EQ(view.emptyState()->message(), "What Velmora does, and anything that goes wrong, shows here.");
  // A debug entry is hidden at the info level, so the log is no longer empty but the list still
  // is, and the wording has to change.
  l.log.debug("lsp", "trace");
  settle();
  ASSERT_NE(view.emptyState(), nullptr);
  EXPECT_EQ(view.emptyState()->titleLabel()->text(), "Nothing matches");
  EXPECT_EQ(view.emptyState()->message(), "Try another level, or clear the search.");
  LogsView::filter().setLevel(LogFilter::all);
  settle();
  EXPECT_EQ(view.emptyState(), nullptr);
  EXPECT_EQ(view.shownCount(), 1);
}

TEST(LogsViewFollow, StaysAtTheEndUnlessScrolledUp120OrMore) {
  Log l;
  // Far more lines than 400 px can hold, so there is something to scroll.
  for (int i = 0; i < 300; ++i) l.log.info("app", QString("line %1").arg(i));
  LogsView view(nightScheme(), l.log);
  view.resize(800, 400);
  view.show();
  // The distance from the end is also 0 while nothing can scroll, so the wait asks for a scroll
  // range as well.
  ASSERT_TRUE(waitUntil([&] {
    return view.list()->distanceFromEnd() == 0 && view.list()->verticalScrollBar()->maximum() > 0;
  }));
  struct Row {
    const char* what;
    int up;
    bool follows;
  } rows[] = {
      {"at the end", 0, true}, {"119 up", 119, true}, {"120 up", 120, false}, {"far up", 2000, false}};
  for (const Row& r : rows) {
    view.list()->scrollToEnd();
    QScrollBar* bar = view.list()->verticalScrollBar();
    // A scroll bar keeps its value within its range, so 2000 up is fine even in a shorter list.
    // That is why the value is read back afterwards instead of computed.
    bar->setValue(bar->maximum() - r.up);
    const int before = bar->value();
    l.log.info("app", "new");
    settle();
    if (r.follows) {
      EXPECT_EQ(view.list()->distanceFromEnd(), 0) << r.what;
    } else {
      // The range grows by the new row while the value stays, so the reader keeps the same lines
      // in view.
      EXPECT_EQ(bar->value(), before) << r.what;
    }
  }
  // A burst taller than the margin still keeps a list that was at its end.
  view.list()->scrollToEnd();
  // All 40 entries arrive before the view hears of them. Judged after they were added, the old
  // place would be more than 120 from the end, so the choice to follow must rest on where the list
  // stood before.
  for (int i = 0; i < 40; ++i) l.log.info("app", "burst");
  settle();
  EXPECT_EQ(view.list()->distanceFromEnd(), 0);
}

TEST(LogsViewForm, NarrowBelow520) {
  Log l;
  l.log.warn("host", "slow");
  struct Row {
    int width;
    bool narrow;
  } rows[] = {{519, true}, {520, false}, {300, true}, {900, false}};
  // A new view for each width, so no form is carried over from the row before.
  for (const Row& r : rows) {
    LogsView view(nightScheme(), l.log);
    view.resize(r.width, 300);
    view.show();
    settle();
    EXPECT_EQ(view.narrow(), r.narrow) << r.width;
    // The wide form shows the four segments, the narrow one the menu face and the search button.
    EXPECT_EQ(named(&view, "All") != nullptr, !r.narrow) << r.width;
    // True in both forms, so it is the "All" segment above that tells them apart.
    EXPECT_EQ(named(&view, "Filter logs") != nullptr, true) << r.width;
  }
}

TEST(LogsViewShared, TwoViewsShareLevelAndQuery) {
  Log l;
  l.log.info("git", "status");
  l.log.error("agents", "ended");
  // The views have only the log and the shared filter in common; whatever is done in `a` can reach
  // `b` by no other way.
  LogsView a(nightScheme(), l.log), b(nightScheme(), l.log);
  a.resize(700, 300);
  b.resize(700, 300);
  a.show();
  b.show();
  settle();
  EXPECT_EQ(b.shownCount(), 2);
  QWidget* errors = named(&a, "Errors");
  ASSERT_NE(errors, nullptr);
  click(errors, {5, 5});
  settle();
  EXPECT_EQ(LogsView::filter().level(), LogFilter::errors);
  EXPECT_EQ(b.shownCount(), 1);
  auto* field = a.findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  // Back to all levels, so that the query alone decides: "stat" is found in "status" and not in
  // "ended".
  LogsView::filter().setLevel(LogFilter::all);
  QTest::keyClicks(field, "stat");
  settle();
  EXPECT_EQ(b.shownCount(), 1);
  EXPECT_EQ(b.list()->entries().front().message, "status");
  // A new view starts with the stored query.
  LogsView c(nightScheme(), l.log);
  // Read without showing the view or running the loop, so the constructor itself must fill the
  // field.
  EXPECT_EQ(c.findChild<QLineEdit*>()->text(), "stat");
}

TEST(LogsViewBadges, CountSinceClearEvenPastTheRing) {
  Log l;
  // With the error below, 2101 entries go in, more than the ring keeps. The counts must not drop
  // with the entries that fall out: 2100 warnings read "999+".
  for (int i = 0; i < 2100; ++i) l.log.warn("host", "slow");
  l.log.error("agents", "ended");
  LogsView view(nightScheme(), l.log);
  view.resize(700, 300);
  view.show();
  settle();
  EXPECT_EQ(l.log.length(), AppLog::kRingSize);
  ASSERT_NE(named(&view, "Warnings"), nullptr);
  EXPECT_EQ(named(&view, "Warnings")->accessibleName(), "Warnings 999+");
  EXPECT_EQ(named(&view, "Errors")->accessibleName(), "Errors 1");
  // Info gets no number, although the two other segments do.
  EXPECT_EQ(named(&view, "Info")->accessibleName(), "Info");
  l.log.clear();
  settle();
  // clear() sets the counts back to zero, and a zero count leaves the bare name.
  EXPECT_EQ(named(&view, "Warnings")->accessibleName(), "Warnings");
  EXPECT_EQ(view.emptyState()->titleLabel()->text(), "No logs yet");
}

TEST(LogsViewRows, OnlyRowsWithDetailOpenAndTrailingBlankLinesGo) {
  Log l;
  l.log.info("app", "plain");
  l.log.error("app", "failed", std::nullopt, QString("first line\nsecond line"));
  l.log.error("app", "failed too", std::nullopt, QString("first line\nsecond line\n\n   \n"));
  LogsView view(nightScheme(), l.log);
  view.resize(700, 400);
  view.show();
  settle();
  LogList* list = view.list();
  // Taken while both rows are closed, as the heights to compare with after the clicks.
  const int plain = list->rowHeight(0), closed = list->rowHeight(1);
  click(list->viewport(), list->rowRect(0).center());
  EXPECT_EQ(list->rowHeight(0), plain);
  EXPECT_FALSE(list->isExpanded(list->entries()[0]));
  click(list->viewport(), list->rowRect(1).center());
  EXPECT_TRUE(list->isExpanded(list->entries()[1]));
  EXPECT_GT(list->rowHeight(1), closed);
  // The rectangle is asked for again because row 1 has just opened and pushed this row down.
  click(list->viewport(), list->rowRect(2).center());
  // Equal heights show that the empty lines and the line of spaces at the end of the third entry's
  // detail take no room.
  EXPECT_EQ(list->rowHeight(2), list->rowHeight(1));
  click(list->viewport(), list->rowRect(1).center());
  // The second click on an open row closes it to its old height.
  EXPECT_EQ(list->rowHeight(1), closed);
}

TEST(LogsViewKeys, ArrowsOpenRowsAndCopySelects) {
  Log l;
  l.log.info("app", "one");
  l.log.error("app", "two", std::nullopt, QString("detail"));
  LogsView view(nightScheme(), l.log);
  view.resize(700, 400);
  view.show();
  settle();
  LogList* list = view.list();
  list->setFocus();
  // No row is current at first, so the first Down goes to row 0 and the second to row 1, the one
  // with a detail.
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->current(), 1);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_TRUE(list->isExpanded(list->entries()[1]));
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  // With everything selected, the clipboard must equal the log's own export of the listed entries.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), l.log.export_(list->entries()));
}

TEST(LogsViewLazy, LaysOutOnlyTheRowsOnScreen) {
  Log l;
  for (int i = 0; i < AppLog::kRingSize; ++i) l.log.info("app", QString("line %1 of the ring").arg(i));
  LogsView view(nightScheme(), l.log);
  view.resize(800, 500);
  view.show();
  settle();
  // Grabbing forces a paint at once, so the counter read next belongs to a paint of this size.
  view.list()->viewport()->grab();
  // Rules out a paint that laid out nothing, which would pass the upper bound.
  EXPECT_GT(view.list()->rowsLaidOutByLastPaint(), 0);
  EXPECT_LT(view.list()->rowsLaidOutByLastPaint(), 40);
}

TEST(LogsViewNarrow, SearchButtonOpensTheFieldAndClearClosesIt) {
  Log l;
  l.log.info("app", "hello");
  LogsView view(nightScheme(), l.log);
  view.resize(400, 300);
  view.show();
  settle();
  // findChild() finds hidden children too, which is needed here because the narrow form starts
  // with the field hidden.
  auto* field = view.findChild<QLineEdit*>();
  EXPECT_FALSE(field->isVisible());
  // The search button, not the level menu beside it that shares its tooltip.
  QWidget* search = nullptr;
  for (QWidget* w : view.findChildren<QWidget*>()) {
    // Of the two widgets with this name the search button is the square one.
    if (w->isVisible() && w->accessibleName() == "Filter logs" && w->width() == w->height()) search = w;
  }
  ASSERT_NE(search, nullptr);
  click(search, {5, 5});
  EXPECT_TRUE(field->isVisible());
  QWidget* clear = named(&view, "Clear filter");
  ASSERT_NE(clear, nullptr);
  click(clear, {5, 5});
  // Opening is checked right after the click, while closing may take some turns of the loop.
  ASSERT_TRUE(waitUntil([&] { return !field->isVisible(); }));
}

TEST(LogsViewNarrow, LevelMenuPicksWithArrowsAndClosesOnAClickOutside) {
  Log l;
  l.log.warn("host", "slow");
  QWidget window;
  window.resize(400, 300);
  // Placed inside a window, which gives the menu room to open over and a place outside it to
  // click.
  auto* view = new LogsView(nightScheme(), l.log, &window);
  view->resize(400, 300);
  window.show();
  settle();
  QWidget* face = nullptr;
  for (QWidget* w : view->findChildren<QWidget*>()) {
    // Wider than 40 px is the level menu's face; the search button is smaller.
    if (w->isVisible() && w->accessibleName() == "Filter logs" && w->width() > 40) face = w;
  }
  ASSERT_NE(face, nullptr);
  click(face, {10, 10});
  // The menu takes the focus when it opens, so the focused widget is the way to reach it. If the
  // face still had the focus, the menu would not have opened.
  QWidget* popup = QApplication::focusWidget();
  ASSERT_NE(popup, nullptr);
  ASSERT_NE(popup, face);
  // The menu's rows are all, info, warnings, ...; the first Down lands on the first row.
  for (int i = 0; i < 3; ++i) QTest::keyClick(popup, Qt::Key_Down);
  QTest::keyClick(popup, Qt::Key_Return);
  settle();
  EXPECT_EQ(LogsView::filter().level(), LogFilter::warnings);
  click(face, {10, 10});
  popup = QApplication::focusWidget();
  // The click goes to the popup, at a point near the bottom left of the 300 px high window and
  // away from the menu's rows. It must close the menu without picking a level.
  click(popup, {2, 290});
  settle();
  EXPECT_EQ(LogsView::filter().level(), LogFilter::warnings);
  // Closing hands the focus back to the face that opened the menu.
  EXPECT_EQ(QApplication::focusWidget(), face);
}

// Qt calls the handler's slot by its name, so the class needs Q_OBJECT, and because it lives in a
// source file the moc output is included at the end.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

TEST(LogsActions, CopyOpenFolderAndClear) {
  Log l;
  QTemporaryDir dir;
  LogFile file([&] { return dir.path(); });
  AppLog withFile(file);
  // Waited for, because the file path is needed later and a log without a file gets no folder
  // button.
  testing_support::run(withFile.openFile());
  withFile.info("app", "started");
  // Below the info level that `l` has set on the shared filter, so it must be missing from the
  // copied text.
  withFile.debug("lsp", "hidden by the level");

  QStringList toasts;
  auto toast = [&](const QString& t) { toasts.append(t); };
  EXPECT_EQ(logsActions(nightScheme(), toast, l.log).size(), 2) << "no folder button without a file";
  const QList<QWidget*> actions = logsActions(nightScheme(), toast, withFile);
  ASSERT_EQ(actions.size(), 3);
  QStringList names;
  for (QWidget* a : actions) names.append(a->accessibleName());
  EXPECT_EQ(names, QStringList({"Copy shown lines", "Open the log folder", "Clear logs"}));

  click(actions[0], {5, 5});
  // The expected text goes through the same shared filter as the button, so only the shown entries
  // count.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            withFile.export_(LogsView::filter().apply(withFile.entries())));
  EXPECT_FALSE(QGuiApplication::clipboard()->text().contains("hidden"));
  EXPECT_EQ(toasts, QStringList({"Copied the log"}));

  UrlCatcher catcher;
  // Takes over "file" URLs, so the click is recorded here and no file manager opens.
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  click(actions[1], {5, 5});
  // Removed before the ASSERT that may leave the test, since the handler points at the local
  // `catcher`.
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened.front().toLocalFile(), logParentOf(*withFile.filePath()));

  click(actions[2], {5, 5});
  EXPECT_EQ(withFile.length(), 0);
  // With nothing shown the copy still happens, with an empty text.
  click(actions[0], {5, 5});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
  // One toast for each copy; opening the folder and clearing added none.
  EXPECT_EQ(toasts.size(), 2);
  // The buttons were made without a parent, so the test has to delete them.
  qDeleteAll(actions);
}

}  // namespace

#include "logs_view_test.moc"
