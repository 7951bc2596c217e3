// The relay client against a relay written with another WebSocket library
// (python3-websockets): the upgrade with the bearer token, frames with the
// five-byte header both ways, and acknowledgements.
#include <QProcess>
#include <gtest/gtest.h>

#include "remote/relay_connection.h"
#include "remote_fixture.h"

TEST(RelayPeer, SpeaksTheStreamProtocolWithAnIndependentWebSocketEnd) {
  RemoteWorld world;
  QProcess peer;
  peer.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral(VELMORA_FIXTURES "/relay/peer.py"), QStringLiteral("account-token")});
  ASSERT_TRUE(peer.waitForReadyRead(20000)) << peer.readAllStandardError().toStdString();
  // The peer prints its port as its first line, so the account can be pointed at it only once that
  // line is there. toInt gives 0 for text that is no number, which the next check turns into a
  // failed test.
  const int port = peer.readLine().trimmed().toInt();
  ASSERT_GT(port, 0);
  world.account.url = QStringLiteral("http://127.0.0.1:%1").arg(port);
  RelayConnection conn(world.account);
  auto stream = testing_support::run(conn.open("r1", "run", JsonNode::object()));
  QByteArray out;
  // Listening starts before the ping is written, so the answer cannot arrive unheard.
  stream->stdout_.listen([&](const QByteArray& b) { out += b; });
  stream->write("ping");
  EXPECT_EQ(testing_support::run(exitOf(stream)), 0);
  EXPECT_EQ(out, "peer data");
  peer.kill();
  peer.waitForFinished(3000);
}

TEST(RelayPeer, AnUpgradeWithoutTheTokenIsRefused) {
  RemoteWorld world;
  QProcess peer;
  // The peer is given another token than the one TestAccount sends. The refused upgrade reaches
  // the caller as a lost connection, not as a sign-in error.
  peer.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VELMORA_FIXTURES "/relay/peer.py"), QStringLiteral("other")});
  ASSERT_TRUE(peer.waitForReadyRead(20000)) << peer.readAllStandardError().toStdString();
  world.account.url = QStringLiteral("http://127.0.0.1:%1").arg(peer.readLine().trimmed().toInt());
  RelayConnection conn(world.account);
  EXPECT_EQ(testing_support::failure(conn.open("r1", "run", JsonNode::object())), "Lost the connection to the relay.");
  peer.kill();
  peer.waitForFinished(3000);
}
