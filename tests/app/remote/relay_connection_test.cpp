// The relay connection against a relay whose frames the test writes itself.
#include <QJsonArray>
#include <QtEndian>
#include <gtest/gtest.h>

#include "remote/relay_connection.h"
#include "remote_fixture.h"

using testing_support::waitUntil;

namespace {

// With runnerOn false the tests themselves send the frames that answer the connection. account and
// relay sit in the base, so they exist before conn and outlive it.
struct Wire : RemoteWorld {
  RelayConnection conn{account};
  Wire() { relay.runnerOn = false; }

  // Opens a stream and answers "opened" for it.
  std::shared_ptr<RelayStream> opened(const QString& runner = QStringLiteral("r1")) {
    // The count taken beforehand lets a second call wait for its own open frame instead of finding
    // an earlier one. The id is read from that frame because the connection chooses it.
    const qsizetype before = relay.framesOf("open").size();
    auto pending = start(conn.open(runner, QStringLiteral("run"), JsonNode::object()));
    EXPECT_TRUE(waitUntil([&] { return relay.framesOf("open").size() > before; }));
    const qint64 id = relay.framesOf("open").last().value("s").toInteger();
    relay.sendText({{"t", "opened"}, {"s", id}});
    EXPECT_TRUE(waitUntil([&] { return pending.done(); }));
    EXPECT_EQ(pending.error(), "");
    return pending.done() && pending.state->value ? pending.value() : nullptr;
  }
  QList<QJsonObject> acks() const { return relay.framesOf("ack"); }
};

struct Collected {
  QByteArray out, err;
  bool ended = false;
};

// The listeners share ownership of the result, so it stays valid for as long as either of them
// exists. Only the end of standard output sets ended.
std::shared_ptr<Collected> collect(RelayStream& s) {
  auto c = std::make_shared<Collected>();
  s.stdout_.listen([c](const QByteArray& b) { c->out += b; }, [c] { c->ended = true; });
  s.stderr_.listen([c](const QByteArray& b) { c->err += b; });
  return c;
}

}  // namespace

// Both opens start before waitUntil turns the event loop, so they must share the socket still
// being set up. Answering stream 2 first shows that replies are matched by id and not by order.
TEST(RelayConnection, OpensOneSocketForStreamsOpenedWhileItConnectsAndNumbersThemInOrder) {
  Wire w;
  auto first = start(w.conn.open("r1", "run", JsonNode::object()));
  auto second = start(w.conn.open("r1", "shell", JsonNode::object(), 80, 24));
  ASSERT_TRUE(waitUntil([&] { return w.relay.framesOf("open").size() == 2; }));
  EXPECT_EQ(w.relay.connections(), 1);
  const auto opens = w.relay.framesOf("open");
  EXPECT_EQ(opens[0].value("s").toInteger(), 1);
  EXPECT_EQ(opens[0].value("kind").toString(), "run");
  EXPECT_FALSE(opens[0].contains("cols"));
  EXPECT_EQ(opens[1].value("s").toInteger(), 2);
  EXPECT_EQ(opens[1].value("cols").toInteger(), 80);
  EXPECT_EQ(opens[1].value("rows").toInteger(), 24);
  EXPECT_EQ(w.relay.authorizations, QList<QByteArray>{"Bearer account-token"});
  EXPECT_FALSE(first.done());
  w.relay.sendText({{"t", "opened"}, {"s", 2}});
  ASSERT_TRUE(waitUntil([&] { return second.done(); }));
  EXPECT_EQ(second.error(), "");
  EXPECT_FALSE(first.done());
}

// Stream 1 was open and ends with -1; stream 2 was still pending and fails with a text. The id of
// the failed open is not used again, so the next stream, on a second socket, is 3.
TEST(RelayConnection, ALostSocketFailsPendingOpensAndTheNextStreamKeepsCounting) {
  Wire w;
  auto s1 = w.opened();
  auto pending = start(w.conn.open("r1", "run", JsonNode::object()));
  ASSERT_TRUE(waitUntil([&] { return w.relay.framesOf("open").size() == 2; }));
  w.relay.drop();
  ASSERT_TRUE(waitUntil([&] { return pending.done(); }));
  EXPECT_EQ(pending.error(), "Lost the connection to the relay.");
  ASSERT_TRUE(s1->finished());
  EXPECT_EQ(testing_support::run(exitOf(s1)), -1);
  auto s3 = w.opened();
  EXPECT_EQ(w.relay.connections(), 2);
  EXPECT_EQ(s3->id(), 3u);
}

// A frame is four bytes of stream id, big-endian, one byte of channel and then the payload.
// Channel 2 goes to standard error, while 0, 1 and 3 go to standard output. Each acknowledgement
// counts the payload plus 64: 65 for one letter, 64 for an empty payload.
TEST(RelayConnection, BinaryFramesLandOnTheirChannelAndAreAcknowledgedWithTheirOverhead) {
  Wire w;
  auto s = w.opened();
  auto got = collect(*s);
  QByteArray shortFrame(4, '\0');
  qToBigEndian<quint32>(s->id(), shortFrame.data());
  w.relay.sendBinary(shortFrame);           // too short: dropped, no ack
  w.relay.sendData(s->id(), 0, "a");        // channel 0: standard output
  w.relay.sendData(s->id(), 1, "b");
  w.relay.sendData(s->id(), 2, "E");        // standard error
  w.relay.sendData(s->id(), 3, "c");
  w.relay.sendData(s->id(), 1, QByteArray());  // empty payload, still acknowledged
  w.relay.sendData(99, 1, "lost");         // no such stream: dropped, no ack
  ASSERT_TRUE(waitUntil([&] { return w.acks().size() == 5; }));
  EXPECT_EQ(got->out, "abc");
  EXPECT_EQ(got->err, "E");
  QList<qint64> counts;
  for (const QJsonObject& a : w.acks()) counts.append(a.value("n").toInteger());
  EXPECT_EQ(counts, (QList<qint64>{65, 65, 65, 65, 64}));
  // The frame for stream 99 may still be unread when the fifth acknowledgement arrives; turning
  // the loop gives a wrong sixth one the chance to show up.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(w.acks().size(), 5);
}

// Only a whole number that fits an int is passed on as the exit code; otherwise, and for an error
// frame, the result is -1. An error frame also leaves its text in the log, or a default one when
// it has none.
TEST(RelayConnection, HowAStreamEnds) {
  struct Case {
    const char* what;
    QJsonObject frame;  // "s" is filled in
    int code;
    QString logged;     // an error line the log holds, when one
  };
  const QList<Case> cases{
      {"exit with a code", {{"t", "exit"}, {"code", 7}}, 7, {}},
      {"exit without a code", {{"t", "exit"}}, -1, {}},
      {"exit with a code past an int", {{"t", "exit"}, {"code", 1e300}}, -1, {}},
      {"exit with a fraction", {{"t", "exit"}, {"code", 7.5}}, -1, {}},
      {"error with a text", {{"t", "error"}, {"error", "disk full"}}, -1, "disk full"},
      {"error without a text", {{"t", "error"}}, -1, "The runner stopped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w;
    auto s = w.opened();
    auto got = collect(*s);
    QJsonObject frame = c.frame;
    frame.insert("s", qint64(s->id()));
    w.relay.sendText(frame);
    ASSERT_TRUE(waitUntil([&] { return got->ended; }));
    EXPECT_EQ(testing_support::run(exitOf(s)), c.code);
    if (!c.logged.isEmpty()) {
      bool found = false;
      for (const LogEntry& e : AppLog::instance().entries()) found = found || e.message == c.logged;
      EXPECT_TRUE(found);
    }
  }
}

// Numbers no stream id or byte count can be reach nothing: cast as they came, 2^32 + 1
// named stream 1 and a negative count filled the send window for good.
TEST(RelayConnection, NumbersOutOfRangeReachNoStream) {
  Wire w;
  auto s = w.opened();
  auto got = collect(*s);
  s->write(QByteArray(1000, 'x'));
  ASSERT_TRUE(waitUntil([&] { return s->unacked() > 0; }));
  const qint64 unacked = s->unacked();
  const double past32Bits = 4294967296.0 + double(s->id());
  w.relay.sendText({{"t", "ack"}, {"s", qint64(s->id())}, {"n", -5e18}});
  w.relay.sendText({{"t", "ack"}, {"s", qint64(s->id())}, {"n", 1e300}});
  w.relay.sendText({{"t", "exit"}, {"s", past32Bits}, {"code", 3}});
  // Cut to a whole number, id + 0.5 would be this stream's id as well.
  w.relay.sendText({{"t", "exit"}, {"s", double(s->id()) + 0.5}, {"code", 4}});
  // A frame after them that does reach the stream: everything before it was read.
  w.relay.sendText({{"t", "ack"}, {"s", qint64(s->id())}, {"n", 1}});
  // The count drops by exactly one, so the two acknowledgements before it had no effect.
  ASSERT_TRUE(waitUntil([&] { return s->unacked() == unacked - 1; }));
  EXPECT_FALSE(got->ended);
  w.relay.sendText({{"t", "exit"}, {"s", qint64(s->id())}, {"code", 5}});
  ASSERT_TRUE(waitUntil([&] { return got->ended; }));
  EXPECT_EQ(testing_support::run(exitOf(s)), 5);
}

// The error frame names a stream that is not open yet, so it fails the pending open; as it carries
// no text, the default one is used.
TEST(RelayConnection, TheRelayRefusingAStreamFailsItsOpenWithTheRelaysText) {
  Wire w;
  auto refused = start(w.conn.open("r1", "run", JsonNode::object()));
  ASSERT_TRUE(waitUntil([&] { return w.relay.framesOf("open").size() == 1; }));
  w.relay.sendText({{"t", "error"}, {"s", 1}});
  ASSERT_TRUE(waitUntil([&] { return refused.done(); }));
  EXPECT_EQ(refused.error(), "The runner stopped.");
}

// 300000 bytes go out as four pieces of 65536 and one of 37856, each counted with 64 extra. Three
// make 3 * 65600 = 196800; a fourth would make 262400, more than the window lets out, so two
// pieces wait. The acknowledgement of 65600 leaves 131200, and then both fit: 131200 + 65600 +
// 37920 = 234720.
TEST(RelayConnection, AWriteWaitsBehindTheSendWindowInOrder) {
  Wire w;
  auto s = w.opened();
  s->write(QByteArray(300000, 'x'));
  ASSERT_TRUE(waitUntil([&] { return w.relay.binaries.size() == 3; }));
  for (const QByteArray& f : w.relay.binaries) {
    EXPECT_EQ(f.size(), 5 + 65536);
    EXPECT_EQ(qFromBigEndian<quint32>(f.constData()), s->id());
    EXPECT_EQ(f[4], 0);
  }
  EXPECT_EQ(s->unacked(), 196800);
  EXPECT_EQ(s->queued(), 2);
  w.relay.sendText({{"t", "ack"}, {"s", qint64(s->id())}, {"n", 65600}});
  ASSERT_TRUE(waitUntil([&] { return w.relay.binaries.size() == 5; }));
  EXPECT_EQ(w.relay.binaries[3].size(), 5 + 65536);
  EXPECT_EQ(w.relay.binaries[4].size(), 5 + 37856);
  EXPECT_EQ(s->unacked(), 234720);
  EXPECT_EQ(s->queued(), 0);
  // More freed than is out stays at nothing outstanding.
  w.relay.sendText({{"t", "ack"}, {"s", qint64(s->id())}, {"n", 10000000}});
  ASSERT_TRUE(waitUntil([&] { return s->unacked() == 0; }));
}

TEST(RelayConnection, AClosedStreamSendsOneCloseAndNothingAfterIt) {
  Wire w;
  auto s = w.opened();
  s->close();
  s->close();
  s->write("late");
  // Frames that must not be sent need time to show up, so the loop turns before the counts are
  // read.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(w.relay.framesOf("close").size(), 1);
  EXPECT_TRUE(w.relay.binaries.isEmpty());
  EXPECT_EQ(testing_support::run(exitOf(s)), -1);
}

TEST(RelayConnection, StatusFramesReachListenersForAnyRunner) {
  Wire w;
  auto s = w.opened();
  QList<QPair<QString, bool>> seen;
  QObject::connect(&w.conn, &RelayConnection::runnerStatus, [&](const QString& r, bool on) { seen.append({r, on}); });
  w.relay.status("elsewhere", true);
  w.relay.sendText({{"t", "status"}, {"runner", "r1"}, {"online", "yes"}});  // only true is online
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[0], qMakePair(QString("elsewhere"), true));
  EXPECT_EQ(seen[1], qMakePair(QString("r1"), false));
}

TEST(RelayConnection, ConnectingWhereNoRelayListensFailsTheOpenAndLogsIt) {
  Wire w;
  // The connection reads the account's address when it needs it, not when it is built: a change
  // made after conn exists reaches both the attempt to connect and uri().
  w.account.url = QStringLiteral("http://127.0.0.1:1");
  const QString error = testing_support::failure(w.conn.open("r1", "run", JsonNode::object()));
  EXPECT_FALSE(error.isEmpty());
  bool logged = false;
  for (const LogEntry& e : AppLog::instance().entries())
    logged = logged || e.message.startsWith("Couldn't connect to the relay at 127.0.0.1");
  EXPECT_TRUE(logged);
  // http becomes ws and https becomes wss; host and port stay, while the path and query of the
  // account's address give way to /relay/client.
  EXPECT_EQ(w.conn.uri().toString(), "ws://127.0.0.1:1/relay/client");
  w.account.url = QStringLiteral("https://example.invalid:8443/base?x=1");
  EXPECT_EQ(w.conn.uri().toString(), "wss://example.invalid:8443/relay/client");
}

// The connection is held apart from the world here so that it can go first. The test's shared
// pointer keeps the stream alive beyond it, and the stream must by then have ended with -1 and no
// longer depend on the connection.
TEST(RelayConnection, StreamsStillOpenEndWhenTheConnectionGoes) {
  RemoteWorld world;
  world.relay.runnerOn = false;
  auto conn = std::make_unique<RelayConnection>(world.account);
  auto pending = start(conn->open("r1", "run", JsonNode::object()));
  ASSERT_TRUE(waitUntil([&] { return world.relay.framesOf("open").size() == 1; }));
  world.relay.sendText({{"t", "opened"}, {"s", 1}});
  ASSERT_TRUE(waitUntil([&] { return pending.done(); }));
  std::shared_ptr<RelayStream> stream = pending.value();
  conn.reset();
  EXPECT_TRUE(stream->finished());
  EXPECT_EQ(testing_support::run(exitOf(stream)), -1);
  stream->write("after");  // nothing to send it on, and no crash
}
