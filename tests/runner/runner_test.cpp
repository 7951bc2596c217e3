/*
 * Tests the program's start-up helpers, its window channel and its file-drop plug-in against real
 * Qt widgets. The start-up tests run tables of inputs through argument conversion and the
 * interface scale, which passes its result on through environment variables. The channel tests
 * call the window by method name and watch the reported state, first directly and then through the
 * application's own frame and caption buttons. The drop test sends drag events to the native
 * window and reads the plug-in's signals. Closing is deferred, so those tests process events
 * before they expect the window to be gone.
 */
#include "runner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <optional>

#include "app_entry.h"
#include "plugins.h"
#include "runner_window.h"
#include "ui/shell/window_frame.h"
#include "window_channel.h"

namespace {

TEST(EntryArguments, DropTheProgramPathAndBlankInvalidUtf8) {
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    QStringList expected;
  };
  // A bad argument becomes an empty string instead of being dropped, so the ones after it keep
  // their index. The whole argument is blanked: in the last row the valid "x" goes together with
  // the cut-off sequence.
  const Row rows[] = {
      {"only the program", {"velmora"}, {}},
      {"in order", {"velmora", "/home/u/project", "--new-window"}, {"/home/u/project", "--new-window"}},
      {"UTF-8", {"velmora", "caf\xc3\xa9"}, {QString::fromUtf8("caf\xc3\xa9")}},
      {"invalid UTF-8 keeps its place", {"velmora", "a", "\xff\xfe", "b"}, {"a", "", "b"}},
      {"a truncated sequence", {"velmora", "x\xe2\x82"}, {""}},
  };
  for (const Row& r : rows) {
    std::vector<char*> argv;
    // The pointers refer to the strings in the row, which outlive the call; the cast is there only
    // because the function takes argv in the form main receives it.
    for (const std::string& a : r.argv) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(entryArguments(static_cast<int>(argv.size()), argv.data()), r.expected) << r.name;
  }
}

TEST(InterfaceScale, ComesFromThePreferencesUnlessTheUserSetTheFactor) {
  // The null pointers carry meaning: no file at all, or a variable that is not set, as opposed to
  // one with an empty value.
  struct Row {
    const char* name;
    const char* file;    // the preference file's text; none: no file
    const char* factor;  // QT_SCALE_FACTOR before; none: unset
    bool marked;         // set by an earlier process from its settings
    const char* expectedFactor;
    bool expectedMarked;
  };
  // Stored values are limited to 0.85 through 1.3, so 2 gives "1.3" and 0.5 gives "0.85". A factor
  // without the mark belongs to the user and stays: 1.5 wins over a stored 1.2. A marked one was
  // inherited from a parent process, so a stored 1.1 replaces 1.2, and with nothing stored both
  // variables are removed.
  const Row rows[] = {
      {"no preference file", nullptr, nullptr, false, nullptr, false},
      {"no scale stored", R"({"fontSize": 14})", nullptr, false, nullptr, false},
      {"a stored scale", R"({"uiScale": 1.2})", nullptr, false, "1.2", true},
      {"above the range", R"({"uiScale": 2})", nullptr, false, "1.3", true},
      {"below the range", R"({"uiScale": 0.5})", nullptr, false, "0.85", true},
      {"not a number", R"({"uiScale": "big"})", nullptr, false, nullptr, false},
      {"a damaged file", "{\"uiScale\": 1.2", nullptr, false, nullptr, false},
      {"the user's own factor wins", R"({"uiScale": 1.2})", "1.5", false, "1.5", false},
      {"the parent's factor from its settings is replaced", R"({"uiScale": 1.1})", "1.2", true, "1.1", true},
      {"the parent's factor goes when nothing is stored", R"({})", "1.2", true, nullptr, false},
  };
  // The rows change the environment of the whole test process, so the factor it started with is
  // kept and put back after the loop.
  const QByteArray savedFactor = qgetenv("QT_SCALE_FACTOR");
  const bool hadFactor = qEnvironmentVariableIsSet("QT_SCALE_FACTOR");
  for (const Row& r : rows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    if (r.file) {
      // The file object ends with this block, which flushes and closes it before
      // applyInterfaceScale reads the path.
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(r.file);
    }
    // Both variables are set or removed for each row, so the result of one row cannot become the
    // input of the next.
    if (r.factor)
      qputenv("QT_SCALE_FACTOR", r.factor);
    else
      qunsetenv("QT_SCALE_FACTOR");
    if (r.marked)
      qputenv("VELMORA_SCALE_FROM_SETTINGS", "1");
    else
      qunsetenv("VELMORA_SCALE_FROM_SETTINGS");

    applyInterfaceScale(path);

    // Presence is checked apart from the value, because qgetenv returns an empty array both for an
    // unset variable and for an empty one.
    EXPECT_EQ(qEnvironmentVariableIsSet("QT_SCALE_FACTOR"), r.expectedFactor != nullptr) << r.name;
    EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), QByteArray(r.expectedFactor ? r.expectedFactor : "")) << r.name;
    EXPECT_EQ(qgetenv("VELMORA_SCALE_FROM_SETTINGS") == "1", r.expectedMarked) << r.name;
  }
  qunsetenv("VELMORA_SCALE_FROM_SETTINGS");
  if (hadFactor)
    qputenv("QT_SCALE_FACTOR", savedFactor);
  else
    qunsetenv("QT_SCALE_FACTOR");
}

TEST(WindowChannel, AnswersTheFrameCallsOfTheApplication) {
  RunnerWindow window;
  window.resize(800, 600);
  window.show();
  WindowChannel channel(&window);
  window.setChannel(&channel);
  QSignalSpy sent(&channel, &WindowChannel::methodCalled);

  struct Row {
    const char* method;
    bool implemented;
    QVariant value;
    bool maximizedAfter;
  };
  // The rows run in order on one window, so each starts from the state the previous one left. The
  // maximised state goes false, true, false, true, false through toggleMaximize, zoom, zoom and
  // toggleMaximize. "Close" with a capital is not implemented, as method names are case-sensitive.
  // An empty QVariant is expected where a call has no answer.
  const Row rows[] = {
      {"isFullScreen", true, false, false},        {"isMaximized", true, false, false},
      {"toggleMaximize", true, QVariant(), true},  {"isMaximized", true, true, true},
      {"zoom", true, QVariant(), false},           {"zoom", true, QVariant(), true},
      {"toggleMaximize", true, QVariant(), false}, {"Close", false, QVariant(), false},
      {"startDrag", true, QVariant(), false},      {"startResize", true, QVariant(), false},
  };
  for (const Row& r : rows) {
    const MethodResult result = channel.invoke(QString::fromLatin1(r.method));
    EXPECT_EQ(result.implemented, r.implemented) << r.method;
    EXPECT_EQ(result.value, r.value) << r.method;
    EXPECT_EQ(window.isMaximized(), r.maximizedAfter) << r.method;
  }
  // Each change of the maximised state was reported once, in order.
  QList<bool> reported;
  for (const QList<QVariant>& call : sent) {
    EXPECT_EQ(call.at(0).toString(), QStringLiteral("maximized"));
    reported << call.at(1).toBool();
  }
  EXPECT_EQ(reported, (QList<bool>{true, false, true, false}));
  // Forgets the four reports above, so that the next check sees only what the resize sends.
  sent.clear();
  window.resize(900, 650);
  EXPECT_TRUE(sent.isEmpty()) << "a resize that keeps the state sends nothing";
  // The same query through call returns a map holding both the implemented flag and the value.
  EXPECT_EQ(channel.call(QStringLiteral("isFullScreen")),
            (QVariantMap{{"implemented", true}, {"value", false}}));
}

TEST(WindowChannel, CloseGoesThroughTheWindowsOwnClosePathLater) {
  RunnerWindow window;
  window.show();
  WindowChannel channel(&window);
  // The call only requests the close. The window is still visible when invoke returns and
  // disappears once the event loop has run, so a caller can finish its work first.
  EXPECT_TRUE(channel.invoke(QStringLiteral("close")).implemented);
  EXPECT_TRUE(window.isVisible()) << "not closed inside the call";
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
}

// The application's frame over the program's real channel: the caption's
// calls reach the window and its state comes back to the frame.
TEST(WindowChannel, TheApplicationsFrameDrivesTheWindowThroughIt) {
  RunnerWindow window;
  window.resize(800, 600);
  window.show();
  WindowChannel channel(&window);
  window.setChannel(&channel);
  // Maximised before the frame exists, so the frame can learn the state only by asking in init.
  window.showMaximized();
  WindowFrame frame(&channel);
  frame.init();
  EXPECT_TRUE(frame.maximized()) << "the answer to the first query";
  QList<bool> heard;
  // Connected after init, so the list holds only the changes made by the click and the zoom below.
  QObject::connect(&frame, &WindowFrame::maximizedChanged, [&](bool v) { heard.append(v); });
  WindowCaptionButtons buttons(0xFFCCCCCC, 0x22FFFFFF, frame);
  // The button is looked up by its role, not by what it shows: asking for maximize returns it
  // although its glyph is restore while the window is maximised.
  CaptionButton* middle = buttons.button(CaptionButton::Glyph::maximize);
  EXPECT_EQ(middle->glyph(), CaptionButton::Glyph::restore);
  middle->clicked();
  EXPECT_FALSE(window.isMaximized());
  EXPECT_EQ(middle->glyph(), CaptionButton::Glyph::maximize);
  frame.zoom();
  EXPECT_TRUE(window.isMaximized());
  // The click restored the window and zoom maximised it again, each reported to the frame once.
  EXPECT_EQ(heard, (QList<bool>{false, true}));
  buttons.button(CaptionButton::Glyph::close)->clicked();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace

namespace {

// The system's drag events reach the plug-in at the native window, before a text field inside
// it could take a link as text.
TEST(FileDropPlugin, ReportsEnterMoveLeaveAndDropOfTheProgramsWindows) {
  QObject registry;
  auto* plugin = new FileDropPlugin(&registry);
  QWidget window;
  // This property marks the window as one of the program's views. The second window below goes
  // without it, and its drag must not be reported.
  window.setProperty("viewloomViewId", 7);
  window.resize(400, 300);
  // The field covers the whole window, so it lies under each position used below and would be the
  // one to take the link as text.
  auto* field = new QLineEdit(&window);
  field->setGeometry(0, 0, 400, 300);
  window.show();
  EXPECT_TRUE(window.acceptDrops()) << "shown windows accept drops";
  QWidget plain;  // not one of the program's views
  plain.show();

  QSignalSpy entered(plugin, &FileDropPlugin::dragEntered);
  QSignalSpy moved(plugin, &FileDropPlugin::dragMoved);
  QSignalSpy left(plugin, &FileDropPlugin::dragLeft);
  QSignalSpy dropped(plugin, &FileDropPlugin::filesDropped);

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile("/tmp/a b.txt"), QUrl::fromLocalFile("/tmp/\u65e5.txt"),
                QUrl("https://example.org/x?y=1")});
  // The native window exists only after show. Events are sent to it rather than to the widget,
  // because that is where the plug-in has to catch them.
  QObject* native = window.windowHandle();
  // Enter and move use different positions, so a signal that repeated an earlier point would be
  // noticed.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(native, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(QPoint(105, 106), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(native, &move);
  EXPECT_TRUE(move.isAccepted());
  QDragLeaveEvent leave;
  QApplication::sendEvent(native, &leave);
  // Sent after a leave, so the drop has to be accepted and reported from its own data and
  // position.
  QDropEvent drop(QPointF(105, 106), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(native, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_TRUE(field->text().isEmpty()) << "the field did not take the link";

  QDragEnterEvent elsewhere(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(plain.windowHandle(), &elsewhere);

  // Still one after the drag over the unmarked window, which shows that it was ignored.
  ASSERT_EQ(entered.size(), 1);
  EXPECT_EQ(entered[0][0].value<QObject*>(), &window);
  EXPECT_EQ(entered[0][1].toPointF(), QPointF(10, 10));
  ASSERT_EQ(moved.size(), 1);
  EXPECT_EQ(moved[0][1].toPointF(), QPointF(105, 106));
  EXPECT_EQ(left.size(), 1);
  ASSERT_EQ(dropped.size(), 1);
  EXPECT_EQ(dropped[0][2].toPointF(), QPointF(105, 106));
  const QVariantList things = dropped[0][1].toList();
  // One entry for each URL, in the order of the mime data. Local files give a decoded path, with
  // its space and non-ASCII letter intact; the web link has an empty path and carries its address
  // in the bytes.
  ASSERT_EQ(things.size(), 3);
  EXPECT_EQ(things[0].toMap().value("path").toString(), "/tmp/a b.txt");
  EXPECT_EQ(things[1].toMap().value("path").toString(), QString("/tmp/\u65e5.txt"));
  EXPECT_EQ(things[2].toMap().value("path").toString(), "");
  EXPECT_EQ(things[2].toMap().value("bytes").toByteArray(), "https://example.org/x?y=1");

  // Text alone is no file drop: the window leaves it to its fields.
  QMimeData text;
  text.setText("hello");
  QDragEnterEvent textEnter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(native, &textEnter);
  // The count stays at the one enter from the file drag.
  EXPECT_EQ(entered.size(), 1);
}

}  // namespace
