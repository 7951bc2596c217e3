/*
 * Writes a double in its shortest round-trip digits; finite whole values gain ".0", while infinity
 * and NaN stay bare.
 */
#include "l10n/message_number.h"

#include <charconv>
#include <cmath>

QString formatShortestDouble(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  QString text = QString::fromLatin1(buf, int(res.ptr - buf));
  if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) text += QLatin1String(".0");
  return text;
}
