/*
 * Checks the window frame, the widgets that act on it, and the start of further windows. The frame
 * sends its operations through a channel object as method names and learns its states back from
 * that object's signal. A fake channel records the calls and plays the program's answers, so the
 * widget tests press a button or an edge and compare the recorded list. The last tests use real
 * files, links and a small script to check which path the arguments name and what a new process is
 * started with.
 */
#include "ui/shell/window_frame.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

#include "support/event_loop.h"
#include "support/files.h"
#include "support/gallery.h"

namespace {

// The program's side of the channel as far as the frame sees it: answers the
// two queries and records every call.
class FakeChannel : public QObject {
  Q_OBJECT
 public:
  QStringList calls;
  QVariantMap answers;  // method -> value; a method without one is not implemented
  // The answer says whether the method is implemented and, if so, its value. A call with an
  // argument is recorded as one text, such as "startResize topLeft", and one without as the bare
  // name. The recording comes first, so calls without an answer are listed too.
  Q_INVOKABLE QVariantMap call(const QString& method, const QVariant& argument = {}) {
    calls.append(argument.isValid() ? method + " " + argument.toString() : method);
    if (!answers.contains(method)) return {{"implemented", false}};
    return {{"implemented", true}, {"value", answers.value(method)}};
  }
  // Plays the program's side: the frame hears of a state in this way and not as the result of a
  // call.
  void send(const QString& method, const QVariant& argument) { emit methodCalled(method, argument); }
 signals:
  void methodCalled(const QString& method, const QVariant& argument);
};

TEST(WindowFrame, InitAsksTheStatesOnceAndTakesOnlyTrueBooleans) {
  struct Row {
    const char* what;
    QVariantMap answers;
    bool maximized;
    bool fullScreen;
  };
  // In the last row both answers would turn into true if converted, as "yes" and 1 do in a
  // QVariant. The frame has to look at the type and keep false.
  const Row rows[] = {
      {"both false", {{"isMaximized", false}, {"isFullScreen", false}}, false, false},
      {"maximised", {{"isMaximized", true}, {"isFullScreen", false}}, true, false},
      {"full screen", {{"isMaximized", false}, {"isFullScreen", true}}, false, true},
      {"not implemented", {}, false, false},
      {"an answer that is no boolean", {{"isMaximized", "yes"}, {"isFullScreen", 1}}, false, false},
  };
  for (const Row& r : rows) {
    FakeChannel channel;
    channel.answers = r.answers;
    WindowFrame frame(&channel);
    frame.init();
    // The second init must ask nothing, or the list of calls would hold four entries.
    frame.init();
    EXPECT_EQ(channel.calls, (QStringList{"isFullScreen", "isMaximized"})) << r.what;
    EXPECT_EQ(frame.maximized(), r.maximized) << r.what;
    EXPECT_EQ(frame.fullScreen(), r.fullScreen) << r.what;
  }
}

TEST(WindowFrame, WithoutAChannelEverythingIsQuietlyDropped) {
  WindowFrame frame(nullptr);
  frame.init();
  frame.toggleMaximize();
  frame.close();
  EXPECT_FALSE(frame.maximized());
  EXPECT_FALSE(frame.fullScreen());
}

TEST(WindowFrame, TheProgramsStatesComeBack) {
  FakeChannel channel;
  WindowFrame frame(&channel);
  frame.init();
  QList<bool> maximized;
  QObject::connect(&frame, &WindowFrame::maximizedChanged, [&](bool v) { maximized.append(v); });
  channel.send("maximized", true);
  // A repeated state is no change and gives no signal, so the three notices about maximizing leave
  // two entries. The notice with an unknown name is passed over.
  channel.send("maximized", true);
  channel.send("fullScreen", true);
  channel.send("maximized", false);
  channel.send("somethingElse", true);
  EXPECT_EQ(maximized, (QList<bool>{true, false}));
  EXPECT_TRUE(frame.fullScreen());
}

struct Framed {
  FakeChannel channel;
  WindowFrame frame{&channel};
  QWidget window;
  // The frame asks its two questions here and the record is cleared after them, so a test sees
  // only the calls it caused itself. The channel is declared before the frame, which keeps a
  // pointer to it.
  Framed() {
    channel.answers = {{"isMaximized", false}, {"isFullScreen", false}};
    frame.init();
    channel.calls.clear();
    window.resize(600, 200);
  }
};

TEST(CaptionButtons, EachButtonSendsItsCallAndTheMiddleOneFollowsTheState) {
  Framed f;
  WindowCaptionButtons buttons(0xFFCCCCCC, 0x22FFFFFF, f.frame, &f.window);
  using G = CaptionButton::Glyph;
  EXPECT_EQ(buttons.size(), QSize(3 * 46, 44));
  for (G g : {G::minimize, G::maximize, G::close})
    QTest::mouseClick(buttons.button(g), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(f.channel.calls, (QStringList{"minimize", "toggleMaximize", "close"}));

  struct Row {
    bool maximized;
    G middle;
    QString tooltip;
  };
  // The clicks above only sent calls. The middle button changes when the program reports the new
  // state, and it is still looked up as maximize while it shows the restore glyph.
  for (const Row& r : {Row{true, G::restore, "Restore"}, Row{false, G::maximize, "Maximize"}}) {
    f.channel.send("maximized", r.maximized);
    EXPECT_EQ(buttons.button(G::maximize)->glyph(), r.middle);
    EXPECT_EQ(buttons.button(G::maximize)->toolTip(), r.tooltip);
  }
  EXPECT_EQ(buttons.button(G::minimize)->toolTip(), "Minimize");
  EXPECT_EQ(buttons.button(G::close)->toolTip(), "Close");
}

TEST(CaptionButtons, HoverFillsCloseRedWithAWhiteCrossAndTheOthersWithTheHoverColour) {
  Framed f;
  // The hover colour is opaque here, so a grabbed pixel can equal it exactly; a translucent one
  // would be mixed with what lies below.
  const QRgb icon = 0xFFCCCCCC, hover = 0xFF303540;
  WindowCaptionButtons buttons(icon, hover, f.frame, &f.window);
  f.window.show();
  using G = CaptionButton::Glyph;
  struct Row {
    G glyph;
    QRgb background;
    QRgb iconColor;
  };
  for (const Row& r : {Row{G::minimize, hover, icon}, Row{G::maximize, hover, icon},
                       Row{G::close, 0xFFC42B1C, 0xFFFFFFFF}}) {
    CaptionButton* b = buttons.button(r.glyph);
    // The target is the colour the fill is heading for. It changes at once with the event, while
    // the painted pixel gets there only after the easing and has to be waited for.
    EXPECT_EQ(b->backgroundTarget(), qRgba(0, 0, 0, 0));
    // Enter and leave are sent by hand, so the result does not depend on where the real pointer
    // is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(b, &enter);
    EXPECT_TRUE(b->hovered());
    EXPECT_EQ(b->backgroundTarget(), r.background);
    EXPECT_EQ(b->iconTarget(), r.iconColor);
    // The fill eases in, then stays.
    EXPECT_TRUE(testing_support::waitUntil([&] { return b->grab().toImage().pixel(2, 2) == r.background; }));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(b, &leave);
    EXPECT_FALSE(b->hovered());
    EXPECT_EQ(b->iconTarget(), icon);
  }
  gallery::Sheet sheet("caption_buttons", 0xFF1B1D23);
  sheet.add("close hovered", buttons.grab().toImage());
  f.channel.send("maximized", true);
  sheet.add("maximised", buttons.grab().toImage());
  sheet.save();
}

TEST(WindowDragArea, ADragMovesTheWindowAndADoubleClickZooms) {
  Framed f;
  WindowDragArea area(f.frame, &f.window);
  area.resize(300, 44);
  f.window.show();
  QTest::mousePress(&area, Qt::LeftButton, {}, QPoint(50, 20));
  QTest::mouseRelease(&area, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_TRUE(f.channel.calls.isEmpty()) << "a click alone does nothing";
  QTest::mousePress(&area, Qt::LeftButton, {}, QPoint(50, 20));
  // Built by hand so that the move carries the held left button. Its 30 pixels are well over Qt's
  // usual drag distance of 10.
  QMouseEvent move(QEvent::MouseMove, QPointF(80, 20), area.mapToGlobal(QPointF(80, 20)), Qt::NoButton,
                   Qt::LeftButton, {});
  QCoreApplication::sendEvent(&area, &move);
  QTest::mouseRelease(&area, Qt::LeftButton, {}, QPoint(80, 20));
  QTest::mouseDClick(&area, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_EQ(f.channel.calls, (QStringList{"startDrag", "zoom"}));
}

TEST(WindowTopResizeEdge, CornersAndMiddleResizeFromTheirEdgeAndTheStripGoesWhileMaximised) {
  Framed f;
  WindowTopResizeEdge edge(f.frame, &f.window);
  edge.setGeometry(0, 0, 600, WindowTopResizeEdge::kHeight);
  f.window.show();
  // Each corner is 10 pixels wide. In a strip of 600, 0 to 9 is the left corner and 590 to 599 the
  // right one, so 10 and 589 are the outermost points of the middle.
  for (int x : {0, 9, 10, 300, 589, 590, 599}) QTest::mousePress(&edge, Qt::LeftButton, {}, QPoint(x, 2));
  EXPECT_EQ(f.channel.calls,
            (QStringList{"startResize topLeft", "startResize topLeft", "startResize top", "startResize top",
                         "startResize top", "startResize topRight", "startResize topRight"}));
  EXPECT_TRUE(edge.isVisible());
  f.channel.send("maximized", true);
  EXPECT_FALSE(edge.isVisible());
  f.channel.send("maximized", false);
  EXPECT_TRUE(edge.isVisible());
}

TEST(LaunchPath, TheFirstExistingPathThatIsNoOption) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("project");
  QDir().mkpath(folder);
  const QString file = dir.filePath("main.py");
  testing_support::writeFile(file, "print(1)\n");
  const QString link = dir.filePath("to-project");
  // The link is returned as it was given and not as the folder it leads to. The dangling one below
  // counts as missing, because an existence check follows the link.
  QFile::link(folder, link);
  const QString dangling = dir.filePath("dangling");
  QFile::link(dir.filePath("nothing"), dangling);
  struct Row {
    const char* what;
    QStringList arguments;
    std::optional<QString> expected;
    bool newWindow;
  };
  const Row rows[] = {
      {"nothing", {}, std::nullopt, false},
      {"only --new-window", {"--new-window"}, std::nullopt, true},
      {"an option, then a folder", {"-v", folder}, folder, false},
      {"a file", {file}, file, false},
      {"a missing path, then a folder", {dir.filePath("gone"), folder}, folder, false},
      {"a link to a folder", {link}, link, false},
      {"a dangling link names nothing", {dangling}, std::nullopt, false},
      {"an existing path that begins with a dash is an option", {"-" + folder}, std::nullopt, false},
      {"--new-window beside a path", {folder, "--new-window"}, folder, true},
      {"the flag is exact", {"--new-windows", "--NEW-WINDOW"}, std::nullopt, false},
  };
  for (const Row& r : rows) {
    // The two functions read the same arguments independently, so a path and the flag can both be
    // found, in either order.
    EXPECT_EQ(launchPath(r.arguments), r.expected) << r.what;
    EXPECT_EQ(isNewWindow(r.arguments), r.newWindow) << r.what;
  }
}

TEST(OpenWindow, StartsTheProgramDetachedWithExactlyOneArgument) {
  QTemporaryDir dir;
  // Stands in for the program: writes how many arguments it got and each one.
  const QString program = dir.filePath("fake-velmora");
  const QString out = dir.filePath("arguments");
  // The script writes to a temporary name and then renames it. The test reads the file as soon as
  // it exists, and the rename makes it appear complete. The first line is the argument count, so a
  // path split at its blank would show as 2.
  testing_support::writeFile(
      program, QStringLiteral("#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } "
                              "> \"%1.tmp\" && mv \"%1.tmp\" \"%1\"\n")
                   .arg(out)
                   .toUtf8());
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  struct Row {
    const char* what;
    std::optional<QString> path;
    QByteArray expected;
  };
  const Row rows[] = {
      {"no path", std::nullopt, "1\n--new-window\n"},
      {"a path with a blank", QString("/home/u/my project"), "1\n/home/u/my project\n"},
  };
  for (const Row& r : rows) {
    // The output of the row before would end the wait at once and be read as this row's result.
    QFile::remove(out);
    openWindow(r.path, program);
    ASSERT_TRUE(testing_support::waitUntil([&] { return QFile::exists(out); })) << r.what;
    EXPECT_EQ(testing_support::readFile(out), r.expected) << r.what;
  }
  // A program that cannot be started is reported to the caller at once, as an exception.
  EXPECT_THROW(openWindow(std::nullopt, dir.filePath("no-such-program")), std::runtime_error);
}

}  // namespace

#include "window_frame_test.moc"
