/*
 * Checks how FfiBridge behaves over a path with no library, over a fake built without the event
 * callback, and over the fake that records what it is passed. Where the recording fake is used,
 * FakeLibrary is constructed first, because its constructor resets the records, and the bridge
 * then opens the same path. Both reach the one loaded copy, so what the bridge writes can be read
 * back through the fake_ functions. The last test covers the creation error codes without any
 * library.
 */
#include <gtest/gtest.h>

#include <QStringDecoder>
#include <functional>

#include "fake_library.h"
#include "viewloom/ffi/ffi_bridge.h"

using namespace viewloom;

namespace {

TEST(FfiBridge, WithoutTheLibraryEveryOperationIsNeutral) {
  auto bridge = FfiBridge::open(QStringLiteral("/nonexistent/libviewloom_plugin.so"));
  ASSERT_FALSE(bridge->supported());
  // The result is the same code that fromCode reads as a time-out, so callers need no separate
  // path for a missing library.
  EXPECT_EQ(bridge->createWindow(QPointF(1, 2), "t", "normal", QSizeF(800, 600)), -1);
  EXPECT_EQ(CreateViewError::fromCode(-1), CreateViewError::timeout);
  EXPECT_FALSE(bridge->checkWindowExist());
  EXPECT_FALSE(bridge->getFrame(3).has_value());
  EXPECT_EQ(bridge->getBounds(3), QRectF());
  EXPECT_EQ(bridge->getMinSize(3), QSizeF(0, 0));
  EXPECT_EQ(bridge->getMaxSize(3), QSizeF(0, 0));
  EXPECT_FALSE(bridge->isMaximized(3));
  EXPECT_FALSE(bridge->isMinimized(3));
  // The rest has no effect and raises nothing.
  EXPECT_NO_THROW({
    bridge->setTitle(3, "x");
    bridge->setOpacity(3, 0.5);
    bridge->softCloseWindow(3);
    bridge->forceCloseView(3);
    bridge->setInitWindowParamsBeforeShow();
    bridge->setMethodCallHandler([](const QString&, const QVariantMap&) {});
    bridge->closeEventCallback();
  });
  // Still false after a handler was set above: with no library there is nothing to register it
  // with.
  EXPECT_FALSE(bridge->hasEventCallable());
}

// The event callback is required, so its absence turns the whole bridge neutral, whereas other
// missing functions fail only their own callers, as the next test shows.
TEST(FfiBridge, ALibraryWithoutTheEventCallbackIsNotUsed) {
  auto bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_NOCALLBACK_PATH));
  EXPECT_FALSE(bridge->supported());
  EXPECT_EQ(bridge->createWindow(std::nullopt, "t", "normal", QSizeF(1, 1)), -1);
}

TEST(FfiBridge, AMissingFunctionFailsItsCallerEachTimeAndTheRestWorks) {
  FakeLibrary fake;
  auto bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
  ASSERT_TRUE(bridge->supported());
  EXPECT_THROW(bridge->setOpacity(1, 0.5), MissingFunctionError);
  // Called a second time because a failed lookup must not be remembered in a way that makes later
  // calls pass silently.
  EXPECT_THROW(bridge->setOpacity(1, 0.5), MissingFunctionError);
  // The fake has no function for show either; a caller that knows only the standard exception type
  // can catch the error too.
  EXPECT_THROW(bridge->show(1), std::invalid_argument);
  bridge->setTitle(1, "still works");
  EXPECT_EQ(fake.lastText(), QByteArray("still works"));
}

TEST(FfiBridge, TextsAreCutAtACharacterBoundaryWithTheirZeroByte) {
  FakeLibrary fake;
  auto bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
  struct Row {
    const char* name;
    QString text;
    int expectedBytes;
  };
  // A text may take 8191 bytes plus its zero byte. 2731 euro signs would need 8193 bytes, so 2730
  // stay; 4096 two-byte characters would need 8192, so 4095 stay. After 8189 ASCII bytes the
  // four-byte character would end at 8193 and is dropped whole.
  const Row rows[] = {
      {"10,000 ASCII bytes", QString(10000, QChar('a')), 8191},
      {"3-byte characters", QString(4000, QChar(0x20AC)), 8190},   // 2730 whole euro signs
      {"2-byte characters", QString(5000, QChar(0x00E9)), 8190},   // 4095 whole é
      {"a 4-byte character across the limit", QString(8189, QChar('a')) + QString::fromUcs4(U"\U0001F600"), 8189},
      {"exactly the limit", QString(8191, QChar('b')), 8191},
      {"empty", QString(), 0},
  };
  const uint8_t* buffer = fake.call<const uint8_t* (*)()>("fake_str_buf")();
  for (const Row& r : rows) {
    bridge->setTitle(1, r.text);
    const QByteArray got = fake.lastText();
    EXPECT_EQ(got.size(), r.expectedBytes) << r.name;
    // The rows reuse one buffer, so a shorter text needs its own zero byte: without it, the empty
    // row would still read the 8191 letters of the row before.
    EXPECT_EQ(buffer[r.expectedBytes], 0) << r.name;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(got);
    EXPECT_FALSE(utf8.hasError()) << r.name;
    // What arrives must be a prefix of the original, so that cutting neither replaces nor reorders
    // characters.
    EXPECT_EQ(r.text.left(decoded.size()), decoded) << r.name;
  }
}

TEST(FfiBridge, CreateWindowPassesTitleAndStyleThroughBothBuffers) {
  FakeLibrary fake;
  auto bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
  fake.call<void (*)(int64_t)>("fake_set_create_result")(-2);
  // The code from the library comes back unchanged, and the accented letter shows that the title
  // travels as UTF-8.
  EXPECT_EQ(bridge->createWindow(QPointF(10, 20), QStringLiteral("Fenêtre"), "hidden", QSizeF(640, 480)), -2);
  EXPECT_EQ(fake.lastText(), QStringLiteral("Fenêtre").toUtf8());
  EXPECT_STREQ(fake.call<const char* (*)()>("fake_last_text2")(), "hidden");
}

TEST(FfiBridge, ColourChannelsAreRoundedToBytes) {
  FakeLibrary fake;
  auto bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
  struct Row {
    QColor color;
    int a, r, g, b;
  };
  // Half of 255 is 127.5 and must become 128, where cutting off the fraction would give 127; 0.2
  // of 255 is 51. The last row has four different channels, so a swapped pair would show.
  const Row rows[] = {
      {QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.5f), 128, 128, 128, 128},
      {QColor::fromRgbF(0, 1, 0.2f, 1), 255, 0, 255, 51},
      {QColor(0x12, 0x34, 0x56, 0x78), 0x78, 0x12, 0x34, 0x56},
  };
  for (const Row& row : rows) {
    bridge->setBackgroundColor(1, row.color);
    const int32_t* c = fake.call<const int32_t* (*)()>("fake_last_color")();
    EXPECT_EQ(c[0], row.a);
    EXPECT_EQ(c[1], row.r);
    EXPECT_EQ(c[2], row.g);
    EXPECT_EQ(c[3], row.b);
  }
}

TEST(FfiBridge, FramesWithoutAreaReadAsNone) {
  FakeLibrary fake;
  auto bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
  auto setFrame = fake.call<void (*)(double, double, double, double)>("fake_set_frame");
  // The position is not zero, so it is the empty size alone that makes the frame read as none.
  setFrame(5, 6, 0, 0);
  EXPECT_FALSE(bridge->getFrame(1).has_value());
  EXPECT_EQ(bridge->getBounds(1), QRectF());
  // A single zero side is still a frame; only width and height both zero mean that there is none.
  setFrame(5, 6, 0, 5);
  ASSERT_TRUE(bridge->getFrame(1).has_value());
  EXPECT_EQ(*bridge->getFrame(1), QRectF(5, 6, 0, 5));
  setFrame(10, 20, 300, 200);
  // The second point is the opposite corner: 10 + 300 = 310 and 20 + 200 = 220.
  EXPECT_EQ(bridge->getBounds(1), QRectF(QPointF(10, 20), QPointF(310, 220)));
}

TEST(FfiBridge, EventsReachTheHandlerAsOnEventMaps) {
  FakeLibrary fake;
  auto bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
  auto fire = fake.call<int (*)(const char*, int64_t, int64_t)>("fake_fire");
  QList<QVariantMap> got;
  QStringList methods;
  // Before a handler exists nothing is registered and nothing arrives.
  EXPECT_EQ(fire("move", 1, 0), 0);
  bridge->setMethodCallHandler([&](const QString& m, const QVariantMap& a) {
    methods << m;
    got << a;
  });
  struct Row {
    const char* name;
    int64_t view;
    int64_t extra;
    QVariantMap expected;
  };
  // A view of -1 means no view and leaves out viewId, while -2 is kept. The extra number appears
  // as token for viewCreated and as id for a menu selection, and is left out of the other rows. A
  // null name becomes an empty one.
  const Row rows[] = {
      {"move", -1, 0, {{"eventName", "move"}}},
      {"resize", -2, 0, {{"eventName", "resize"}, {"viewId", qint64(-2)}}},
      {nullptr, 4, 0, {{"eventName", ""}, {"viewId", qint64(4)}}},
      {"viewCreated", 7, 42, {{"eventName", "viewCreated"}, {"viewId", qint64(7)}, {"token", qint64(42)}}},
      {"taskbarMenuItemSelected", -1, 3, {{"eventName", "taskbarMenuItemSelected"}, {"id", qint64(3)}}},
  };
  for (const Row& r : rows) {
    got.clear();
    ASSERT_EQ(fire(r.name, r.view, r.extra), 1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got.first(), r.expected) << (r.name ? r.name : "(null)");
  }
  EXPECT_TRUE(methods.size() == 5 && methods.count("onEvent") == 5);
  bridge->closeEventCallback();
  // The fake reports 0 only when its callback is null, so this shows that closing unregistered the
  // callback in the library itself.
  EXPECT_EQ(fire("move", 1, 0), 0);
}

TEST(FfiBridge, AFailingHandlerDoesNotUnwindIntoTheLibrary) {
  FakeLibrary fake;
  auto bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
  int calls = 0;
  bridge->setMethodCallHandler([&](const QString&, const QVariantMap&) {
    // The bridge has to stop the exception before control returns to the C function that fired the
    // event. The second event shows that the handler stays registered after a failure.
    ++calls;
    throw std::runtime_error("boom");
  });
  auto fire = fake.call<int (*)(const char*, int64_t, int64_t)>("fake_fire");
  EXPECT_EQ(fire("move", 1, 0), 1);
  EXPECT_EQ(fire("move", 1, 0), 1);
  EXPECT_EQ(calls, 2);
}

TEST(FfiBridge, TheDetachRegistrationFollowsTheCallbackToken) {
  FakeLibrary fake;
  auto setToken = fake.call<void (*)(int64_t)>("fake_set_token");
  auto detachCalls = fake.call<int (*)()>("fake_detach_calls");
  {
    setToken(0);
    auto bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
    bridge->setMethodCallHandler([](const QString&, const QVariantMap&) {});
  }
  // Read after the bridge's scope has ended, so a detach made during its destruction would be
  // counted as well.
  EXPECT_EQ(detachCalls(), 0);
  {
    // Set before the handler, because the bridge can learn the token only from the library once
    // its callback is registered; a token of 0 above led to no detach call.
    setToken(77);
    auto bridge = FfiBridge::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
    bridge->setMethodCallHandler([](const QString&, const QVariantMap&) {});
  }
  EXPECT_EQ(detachCalls(), 1);
  EXPECT_EQ(reinterpret_cast<intptr_t>(fake.call<void* (*)()>("fake_detached_token")()), 77);
}

TEST(CreateViewError, CodesAndMessages) {
  struct Row {
    qint64 code;
    bool isError;
    CreateViewError::Value value;
    const char* message;
  };
  // Only -1 and -2 are error codes. Any other value, such as -7 or 0, maps to unhandled and is not
  // reported as an error, even when it is negative.
  const Row rows[] = {
      {-1, true, CreateViewError::timeout, "Failed to create view, tokenId: 0. Error: timeout"},
      {-2, true, CreateViewError::forceClose, "Failed to create view, tokenId: 0. Error: force close"},
      {-7, false, CreateViewError::unhandled, "Failed to create view, tokenId: 0. Unhandled error"},
      {0, false, CreateViewError::unhandled, "Failed to create view, tokenId: 0. Unhandled error"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(CreateViewError::isErrorCode(r.code), r.isError) << r.code;
    EXPECT_EQ(CreateViewError::fromCode(r.code), r.value) << r.code;
    EXPECT_EQ(CreateViewError::message(CreateViewError::fromCode(r.code)), QString::fromLatin1(r.message));
  }
}

}  // namespace
