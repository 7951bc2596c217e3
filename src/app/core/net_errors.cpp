/*
 * Tells failures where the network or the server was out of reach from all others, and words them
 * for the user. A typed exception is judged first, by its class and Qt code; the text is searched
 * for known markers only when that settles nothing. The friendlyError() pair builds on this
 * verdict, and the exception_ptr overloads rethrow to reach the same code.
 */
#include "core/net_errors.h"

#include "core/user_error.h"
#include "l10n/l10n.h"

bool isNetworkErrorCode(QNetworkReply::NetworkError code) {
  switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:  // also what a transfer time-out gives
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
      return true;
    default:
      // Codes such as ContentNotFoundError land here: the server answered, so it was reached.
      return false;
  }
}

bool isNetworkError(const std::exception& error) {
  if (dynamic_cast<const TimeoutError*>(&error)) return true;
  if (auto* net = dynamic_cast<const NetworkError*>(&error)) {
    if (isNetworkErrorCode(net->code())) return true;
  }
  const QString text = errorText(error);
  for (const char* marker : {"SocketException", "Failed host lookup", "Connection refused",
                             "Connection reset", "Network is unreachable"})
    if (text.contains(QLatin1String(marker))) return true;
  return false;
}

bool isNetworkError(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isNetworkError(e);
  } catch (...) {
  }
  // A null pointer and a thrown value that is no std::exception both end here.
  return false;
}

QString friendlyError(const std::exception& error, const QString& what) {
  if (isNetworkError(error)) return AppLocalizations::current().cantReachCheckYourConnectionAnd(what);
  QString text = errorText(error);
  const qsizetype at = text.indexOf(QLatin1String("Exception: "));
  // 11 is the length of the label, so "Exception: disk full" becomes "disk full".
  if (at >= 0) text.remove(at, 11);
  return text;
}

QString friendlyError(std::exception_ptr error, const QString& what) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return friendlyError(e, what);
  } catch (...) {
  }
  return QStringLiteral("Unknown error");
}
