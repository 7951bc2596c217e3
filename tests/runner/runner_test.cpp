#include <gtest/gtest.h>

#include <QSignalSpy>

#include "runner.h"
#include "runner_window.h"
#include "window_channel.h"

namespace {

TEST(EntryArguments, DropTheProgramPathAndBlankInvalidUtf8) {
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    QStringList expected;
  };
  const Row rows[] = {
      {"only the program", {"velmora"}, {}},
      {"in order", {"velmora", "/home/u/project", "--new-window"}, {"/home/u/project", "--new-window"}},
      {"UTF-8", {"velmora", "caf\xc3\xa9"}, {QString::fromUtf8("caf\xc3\xa9")}},
      {"invalid UTF-8 keeps its place", {"velmora", "a", "\xff\xfe", "b"}, {"a", "", "b"}},
      {"a truncated sequence", {"velmora", "x\xe2\x82"}, {""}},
  };
  for (const Row& r : rows) {
    std::vector<char*> argv;
    for (const std::string& a : r.argv) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(entryArguments(static_cast<int>(argv.size()), argv.data()), r.expected) << r.name;
  }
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
  const Row rows[] = {
      {"isFullScreen", true, false, false},
      {"isMaximized", true, false, false},
      {"toggleMaximize", true, QVariant(), true},
      {"isMaximized", true, true, true},
      {"zoom", true, QVariant(), false},
      {"zoom", true, QVariant(), true},
      {"toggleMaximize", true, QVariant(), false},
      {"Close", false, QVariant(), false},
      {"startDrag", true, QVariant(), false},
      {"startResize", true, QVariant(), false},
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
  sent.clear();
  window.resize(900, 650);
  EXPECT_TRUE(sent.isEmpty()) << "a resize that keeps the state sends nothing";
  EXPECT_EQ(channel.call(QStringLiteral("isFullScreen")),
            (QVariantMap{{"implemented", true}, {"value", false}}));
}

TEST(WindowChannel, CloseGoesThroughTheWindowsOwnClosePathLater) {
  RunnerWindow window;
  window.show();
  WindowChannel channel(&window);
  EXPECT_TRUE(channel.invoke(QStringLiteral("close")).implemented);
  EXPECT_TRUE(window.isVisible()) << "not closed inside the call";
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
