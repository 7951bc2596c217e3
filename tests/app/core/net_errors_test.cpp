#include "core/net_errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/user_error.h"
#include "l10n/l10n.h"

TEST(NetErrors, IsNetworkErrorByTypeCodeAndText) {
  struct Row {
    std::exception_ptr error;
    bool network;
    const char* what;
  };
  const auto ptr = [](auto e) { return std::make_exception_ptr(e); };
  const Row rows[] = {
      {ptr(TimeoutError("Timed out after 15 s")), true, "time-out"},
      {ptr(NetworkError(QNetworkReply::ConnectionRefusedError, "x")), true, "refused"},
      {ptr(NetworkError(QNetworkReply::RemoteHostClosedError, "x")), true, "closed"},
      {ptr(NetworkError(QNetworkReply::HostNotFoundError, "x")), true, "host"},
      {ptr(NetworkError(QNetworkReply::TimeoutError, "x")), true, "socket time-out"},
      {ptr(NetworkError(QNetworkReply::OperationCanceledError, "x")), true, "transfer time-out"},
      {ptr(NetworkError(QNetworkReply::TemporaryNetworkFailureError, "x")), true, "network down"},
      {ptr(NetworkError(QNetworkReply::ProxyConnectionRefusedError, "x")), true, "proxy"},
      {ptr(NetworkError(QNetworkReply::SslHandshakeFailedError, "x")), false, "certificate"},
      {ptr(NetworkError(QNetworkReply::ProtocolUnknownError, "x")), false, "scheme"},
      {ptr(std::runtime_error("SocketException: OS Error")), true, "SocketException"},
      {ptr(std::runtime_error("Failed host lookup: 'api.github.com'")), true, "lookup"},
      {ptr(std::runtime_error("ClientException: Connection refused")), true, "refused text"},
      {ptr(std::runtime_error("Connection reset by peer")), true, "reset text"},
      {ptr(UserError("Network is unreachable")), true, "unreachable text"},
      {ptr(std::runtime_error("connection refused")), false, "texts are case-sensitive"},
      {ptr(std::runtime_error("FormatException: bad JSON")), false, "format"},
      {ptr(std::logic_error("index out of range")), false, "fault"},
      {ptr(42), false, "not an exception"},
      {std::exception_ptr(), false, "nothing"},
  };
  for (const Row& r : rows) EXPECT_EQ(isNetworkError(r.error), r.network) << r.what;
}

TEST(NetErrors, FriendlyErrorWordsAFailureForTheUser) {
  applyLanguage("en", {});
  struct Row {
    std::exception_ptr error;
    QString what;
    QString expected;
  };
  const auto ptr = [](auto e) { return std::make_exception_ptr(e); };
  const Row rows[] = {
      {ptr(TimeoutError("late")), "Velmora", "Can't reach Velmora. Check your connection and try again."},
      {ptr(NetworkError(QNetworkReply::HostNotFoundError, "x")), "GitHub",
       "Can't reach GitHub. Check your connection and try again."},
      {ptr(std::runtime_error("Exception: The code expired.")), "Velmora", "The code expired."},
      {ptr(std::runtime_error("FormatException: Exception: x")), "Velmora",
       "FormatException: x"},  // first only
      {ptr(UserError("Couldn't save a.txt: disk full")), "Velmora", "Couldn't save a.txt: disk full"},
      {ptr(std::runtime_error("Bad token")), "Velmora", "Bad token"},
  };
  for (const Row& r : rows) EXPECT_EQ(friendlyError(r.error, r.what), r.expected);
  EXPECT_EQ(friendlyError(TimeoutError("late")), "Can't reach Velmora. Check your connection and try again.");
}

TEST(NetErrors, FriendlyErrorSpeaksTheCurrentLanguage) {
  applyLanguage("de", {});
  const QString german = friendlyError(TimeoutError("late"));
  applyLanguage("en", {});
  EXPECT_NE(german, friendlyError(TimeoutError("late")));
  EXPECT_TRUE(german.contains("Velmora"));
}
