#pragma once
// Network failures: the exception types of the HTTP client and of time-outs,
// whether a failure means the network or the server was out of reach, and a
// sentence for the user.
#include <QNetworkReply>
#include <QString>
#include <exception>
#include <stdexcept>

// A connection or transport failure of the HTTP client (no HTTP status came).
class NetworkError : public std::runtime_error {
 public:
  NetworkError(QNetworkReply::NetworkError code, const QString& text)
      : std::runtime_error(text.toStdString()), code_(code) {}
  QNetworkReply::NetworkError code() const { return code_; }

 private:
  QNetworkReply::NetworkError code_;
};

// A wait that ran out of time (callers' own time-outs around requests).
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// True when the reply's error means that the network or the server could not
// be reached (refused, reset, host unknown, timed out, proxy, ...).
bool isNetworkErrorCode(QNetworkReply::NetworkError code);

// True for a time-out, a connection or transport failure of the HTTP client,
// or a text that names one ("SocketException", "Failed host lookup",
// "Connection refused", "Connection reset", "Network is unreachable").
bool isNetworkError(const std::exception& error);
bool isNetworkError(std::exception_ptr error);

// The user's sentence for a failure: for a network failure the catalogue's
// "Can't reach <what>. ..." in the current language, else the error's text
// without its first "Exception: ".
QString friendlyError(const std::exception& error, const QString& what = QStringLiteral("Velmora"));
QString friendlyError(std::exception_ptr error, const QString& what = QStringLiteral("Velmora"));
