#pragma once
// The wait between the polls of a device-code sign-in, as a service gives it.
#include <QJsonValue>
#include <algorithm>

inline constexpr int kDefaultPollSeconds = 5;
inline constexpr int kMaxPollSeconds = 600;

// A whole number of seconds, at least one and at most ten minutes; `fallback`
// (the standard five seconds) for none, 0, a fraction or anything else: an
// interval of 0 would poll without a pause.
inline int pollIntervalSeconds(const QJsonValue& given, int fallback = kDefaultPollSeconds) {
  const qint64 seconds = given.toInteger(0);
  if (seconds < 1) return std::clamp(fallback, 1, kMaxPollSeconds);
  return int(std::min<qint64>(seconds, kMaxPollSeconds));
}

// A lifetime in seconds the same way: at least one, at most a day.
inline qint64 lifetimeSeconds(const QJsonValue& given, qint64 fallback) {
  const qint64 seconds = given.toInteger(0);
  return seconds < 1 ? fallback : std::min<qint64>(seconds, 24 * 3600);
}
