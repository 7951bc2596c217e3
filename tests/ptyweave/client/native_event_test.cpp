// Reading the library's messages: every malformation gives its fixed text.
#include "ptyweave/client/internal/native_event.h"

#include <gtest/gtest.h>

using namespace ptyweave;

namespace {
QVariant i32(int v) { return QVariant::fromValue<int>(v); }
QVariant i64(qlonglong v) { return QVariant::fromValue<qlonglong>(v); }
QVariant text(const char* s) { return QString::fromUtf8(s); }
QVariant list(QVariantList l) { return l; }

QString parseError(const QVariant& message) {
  try {
    NativeEvent::parse(message);
  } catch (const NativeEventFormatError& e) {
    return e.message();
  }
  return QStringLiteral("<parsed>");
}
}  // namespace

TEST(NativeEventParse, MalformedMessagesGiveTheirText) {
  struct Row {
    const char* what;
    QVariant message;
    const char* expected;
  };
  const Row rows[] = {
      {"not a list", i32(1), "Native event must be a non-empty list"},
      {"empty list", list({}), "Native event must be a non-empty list"},
      {"type 0", list({i32(0)}), "Unknown native event type: 0"},
      {"type 11", list({i32(11)}), "Unknown native event type: 11"},
      {"type not an integer", list({text("1")}), "Native event field 0 must be an integer; got QString (1)"},
      {"closed with a field", list({i32(10), i32(0)}),
       "Native event type 10 must contain exactly 1 fields; got 2"},
      {"write complete without id", list({i32(5)}),
       "Native event type 5 must contain exactly 2 fields; got 1"},
      {"write complete with text id", list({i32(5), text("x")}),
       "Native event field 1 must be an integer; got QString (x)"},
      {"error domain 5", list({i32(9), i32(5), i32(6), i64(1), text("m")}), "Unknown error domain: 5"},
      {"error kind 11", list({i32(7), i32(1), i32(11), i64(1), text("m")}), "Unknown error kind: 11"},
      {"message checked before domain", list({i32(2), i32(5), i32(1), i64(1), i32(3)}),
       "Native error message must be a string"},
      {"exit kind 2", list({i32(8), i32(2), i64(0)}), "Unknown process exit kind: 2"},
      {"output as integers", list({i32(3), list({i32(1), i32(2)})}),
       "Native event field 1 must be QByteArray"},
      {"spawned pid as text", list({i32(1), text("12"), i64(24)}),
       "Native event field 1 must be an integer; got QString (12)"},
  };
  for (const Row& row : rows) EXPECT_EQ(parseError(row.message), QString::fromUtf8(row.expected)) << row.what;
}

TEST(NativeEventParse, WellFormedMessagesCarryTheirValues) {
  auto spawned = NativeEvent::parse(list({i32(1), i64(4242), i64(24)}));
  EXPECT_EQ(std::get<NativeSpawned>(spawned).capabilityBits, 24);

  auto failed =
      NativeEvent::parse(list({i32(2), i32(1), i32(2), i64(2), text("creating PTY process failed")}));
  EXPECT_EQ(
      std::get<NativeSpawnFailed>(failed).error,
      (PtyNativeError{PtyErrorDomain::posix, PtyErrorKind::notFound, 2, "creating PTY process failed"}));

  QByteArray bytes("abc\0def", 7);
  auto output = NativeEvent::parse(list({i32(3), bytes}));
  EXPECT_EQ(std::get<NativeOutput>(output).bytes, bytes);

  EXPECT_EQ(std::get<NativeWriteComplete>(NativeEvent::parse(list({i32(5), i64(7)}))).requestId, 7);
  EXPECT_TRUE(std::holds_alternative<NativeSessionClosed>(NativeEvent::parse(list({i64(10)}))));

  struct ExitRow {
    QVariantList message;
    PtyExit expected;
  };
  const ExitRow exits[] = {
      {{i32(8), i32(0), i64(3)}, PtyExitCode{3}},
      {{i32(8), i32(1), i64(9)}, PtySignalExit{9}},
      // Codes with the top bit set stay positive, whatever width they came in.
      {{i32(8), i32(0), i32(static_cast<int>(0x80000000u))}, PtyExitCode{2147483648LL}},
      {{i32(8), i32(0), i64(-1)}, PtyExitCode{4294967295LL}},
  };
  for (const ExitRow& row : exits)
    EXPECT_EQ(std::get<NativeProcessExit>(NativeEvent::parse(row.message)).exit, row.expected)
        << toString(row.expected).toStdString();
}
