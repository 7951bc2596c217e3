// The logs view in both schemes, wide and narrow, with rows at rest, hovered, focused, selected
// and opened, its placeholders and its level menu open, to PNG files for the eye; and probes
// of the row tints and sizes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "core/clock.h"
#include "core/log_file_io.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "ui/kit/menus.h"
#include "ui/pages/logs_view.h"

namespace {

// The second pass delivers what handlers posted during the first.
void settle() {
  QApplication::processEvents();
  QApplication::processEvents();
}

// The order matters to the test: counted from 0, row 3 is the warning it hovers and row 4 the
// error with a detail that it opens.
void fill(AppLog& log) {
  log.debug("lsp", "textDocument/didChange sent for src/main.cpp (version 14)");
  log.info("app", "Velmora 0.1.17 started on linux");
  log.info("git", "status read in 38 ms: 3 changed, 1 untracked");
  log.warn("extensions", "the extension host took 2.4 s to start; the first requests waited for it");
  log.error("agents", "the agent process ended with exit code 1", std::nullopt,
            QString("at AgentSession.turn (session.cpp:412)\nat AgentEngine.run (engine.cpp:88)\n\n"));
  log.info("terminal", "shell /bin/bash started in /home/user/project");
  log.warn("lsp", "clangd answered textDocument/hover after 1,830 ms");
  log.info("update", "no newer release than 0.1.17");
}

TEST(LogsGallery, WideNarrowStatesAndPlaceholders) {
  loadApplicationFonts();
  for (const auto& [name, colors] : {std::pair{"night", nightScheme()}, std::pair{"day", dayScheme()}}) {
    applyTheme(*qApp, TarnThemeData(colors));
    const QRgb back = gallery::windowColor(colors.dark());
    gallery::Sheet sheet(QStringLiteral("logs-%1").arg(name), back);
    // The filter is shared by all logs views, so a level or query left by an earlier round would
    // carry over. Level `all` also keeps the debug entry as row 0; hidden, it would shift the
    // warning from row 3 to 2.
    LogsView::filter().setLevel(LogFilter::all);
    LogsView::filter().setQuery({});
    LogFile file([] { return QString(); });
    AppLog log(file);
    qint64 now = 1741079702031000;
    // Starts from a fixed value and moves on by the same step for each reading, so the times in
    // the pictures differ from row to row but not from run to run.
    log.setTimeSource([&] { return now += 1234567; });
    fill(log);
    for (const auto& [form, width] : {std::pair{"wide", 760}, std::pair{"narrow", 420}}) {
      QWidget window;
      window.setAutoFillBackground(true);
      QPalette pal;
      pal.setColor(QPalette::Window, QColor::fromRgba(back));
      window.setPalette(pal);
      auto* view = new LogsView(colors, log, &window);
      window.resize(width, 420);
      // The window has no layout, so the view is sized by hand to fill it.
      view->resize(width, 420);
      window.show();
      settle();
      LogList* list = view->list();
      sheet.add(QStringLiteral("%1 rest").arg(form), gallery::shot(&window));

      // Hover the warning row: its tint deepens from 6 % to 10 %.
      const QRect warnRow = list->rowRect(3);
      // Taken 3 px below the row's top and not on its centre line, where text could cover the
      // tint.
      const QPoint probe(warnRow.left() + warnRow.width() / 2, warnRow.top() + 3);
      const QImage before = list->viewport()->grab().toImage();
      // Sent straight to the viewport, so the hover does not depend on where the real pointer is.
      QMouseEvent move(QEvent::MouseMove, warnRow.center(), list->viewport()->mapToGlobal(warnRow.center()),
                       Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(list->viewport(), &move);
      const QImage after = list->viewport()->grab().toImage();
      EXPECT_NE(before.pixel(probe), after.pixel(probe)) << name << form;
      // The 2 px amber edge on the left of the warning row.
      EXPECT_GT(qRed(after.pixel(warnRow.left(), warnRow.center().y())),
                qBlue(after.pixel(warnRow.left(), warnRow.center().y())))
          << name << form;
      sheet.add(QStringLiteral("%1 hovered").arg(form), gallery::shot(&window));

      // Open the error's detail, focus the list on it, select two rows.
      QMouseEvent press(QEvent::MouseButtonPress, list->rowRect(4).center(),
                        list->viewport()->mapToGlobal(list->rowRect(4).center()), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(list->viewport(), &press);
      QMouseEvent release(QEvent::MouseButtonRelease, list->rowRect(4).center(),
                          list->viewport()->mapToGlobal(list->rowRect(4).center()), Qt::LeftButton,
                          Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(list->viewport(), &release);
      // Press and release together make the click that opens the row; this entry has a detail to
      // show.
      EXPECT_TRUE(list->isExpanded(list->entries()[4]));
      sheet.add(QStringLiteral("%1 opened focused").arg(form), gallery::shot(&window));
      // The clicked row 4 is where the selection starts, and Shift with Down takes in row 5.
      QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
      sheet.add(QStringLiteral("%1 selected").arg(form), gallery::shot(&window));
      // Closes the detail again, so the pictures that follow show the rows at their normal height.
      list->toggle(4);

      if (view->narrow()) {
        // The level menu open over the window.
        for (QWidget* w : view->findChildren<QWidget*>()) {
          // The search button carries the same accessible name but is square, so unequal sides
          // pick out the level menu's face.
          if (w->isVisible() && w->accessibleName() == "Filter logs" && w->width() != w->height()) {
            QMouseEvent p2(QEvent::MouseButtonPress, QPointF(8, 8), w->mapToGlobal(QPointF(8, 8)),
                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(w, &p2);
            QMouseEvent r2(QEvent::MouseButtonRelease, QPointF(8, 8), w->mapToGlobal(QPointF(8, 8)),
                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(w, &r2);
            EXPECT_EQ(w->height(), 30);
          }
        }
        // The menu fades in: shoot it once it stands in place.
        ASSERT_TRUE(QTest::qWaitFor([] { return shownMenu() && !shownMenu()->graphicsEffect(); },
                                    testing_support::kEndStateMs));
        sheet.add("narrow menu open", gallery::shot(&window));
        // Sent to the widget with the focus, which the open menu has taken, so that the menu is
        // gone before its window is destroyed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      } else {
        // The search field focused with a query typed.
        auto* field = view->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->height(), 30);
        field->setFocus();
        QTest::keyClicks(field, "git");
        settle();
        sheet.add("wide search focused", gallery::shot(&window));
        // Typing changes the shared query. Left at "git", it would let only one entry through in
        // the narrow round that follows, and rows 3 and 4 would not exist there.
        field->clear();
        settle();
      }
    }
    // Placeholders.
    for (const auto& [label, level, clear] : {std::tuple{"nothing matches", LogFilter::errors, false},
                                              std::tuple{"no logs", LogFilter::info, true}}) {
      LogFile f2([] { return QString(); });
      AppLog other(f2);
      // The two placeholders differ in what the log holds: here one info entry hidden by the
      // errors level, in the other case no entry at all.
      if (!clear) other.info("app", "started");
      LogsView::filter().setLevel(level);
      LogsView view(colors, other);
      view.resize(600, 400);
      view.show();
      settle();
      // This view stands without the painted window used above, so the scheme's back colour is put
      // behind it for the picture.
      sheet.add(label, gallery::onBack(&view, back));
    }
    std::printf("sheet: %s\n", qPrintable(sheet.save()));
  }
  // Puts the shared level back for tests that run later in the same process.
  LogsView::filter().setLevel(LogFilter::info);
}

}  // namespace
