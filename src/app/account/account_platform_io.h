#pragma once
// What the account's sign-in needs of the desktop: the loopback callback that
// the browser is sent back to, the device's name, and the sign-in link the
// program was started with.
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

struct LoopbackTimes {
  // How often the wait looks at the cancel flag and the clock.
  std::chrono::milliseconds tick{500};
  // The whole wait, counted on the program's clock (Clock).
  std::chrono::seconds limit{300};
  // A connection that has not sent its whole request head by then is dropped.
  std::chrono::milliseconds readLimit{10000};
};

// Listens on 127.0.0.1 at a port the system picks, opens url(port), and waits
// for the browser's "/callback" with the given state. Gives the query "code",
// or none when the matching callback carried none or `cancelled` turned true.
// Fails with what `open` throws, and with "Sign-in timed out. Try again." after
// the limit. The server is gone when this ends, open connections dropped.
QCoro::Task<std::optional<QString>> loopback(std::function<bool()> cancelled, std::function<void(QUrl)> open,
                                             std::function<QUrl(quint16)> url, QString state,
                                             LoopbackTimes times = {});

// "Linux (" and the host name and ")", or "Linux" without a host name.
QString deviceName();

// The sign-in link the system started the program with; none here: no link
// scheme is registered for the program.
std::optional<QUrl> takeAuthLink();
