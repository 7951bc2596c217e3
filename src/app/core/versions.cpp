/*
 * Turns each version text into a list of numbers and an optional pre-release text, then compares
 * the numbers first and the pre-release parts only when the numbers tie. Malformed text still
 * gives an order, not an error.
 */
#include "core/versions.h"

#include <QStringList>

namespace {
struct Parsed {
  QList<qint64> numbers;
  QString preRelease;
};

Parsed parse(const QString& text) {
  QString t = text.trimmed();
  if (t.startsWith(QLatin1Char('v')) || t.startsWith(QLatin1Char('V'))) t.remove(0, 1);
  Parsed p;
  // The first "-" or "+" ends the numbers, so in "1.2+a-b" the "-" belongs to the build part and
  // there is no pre-release.
  qsizetype cut = -1;
  for (qsizetype i = 0; i < t.size(); ++i) {
    if (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+')) {
      cut = i;
      break;
    }
  }
  const QString core = cut < 0 ? t : t.left(cut);
  if (cut >= 0 && t.at(cut) == QLatin1Char('-')) {
    const QString rest = t.mid(cut + 1);
    const qsizetype plus = rest.indexOf(QLatin1Char('+'));
    p.preRelease = plus < 0 ? rest : rest.left(plus);
  }
  for (const QString& part : core.split(QLatin1Char('.'))) {
    bool ok = false;
    const qint64 n = part.toLongLong(&ok);
    p.numbers.append(ok ? n : 0);
  }
  return p;
}

int sign(qint64 v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
}  // namespace

int compareVersions(const QString& a, const QString& b) {
  const Parsed pa = parse(a);
  const Parsed pb = parse(b);
  const qsizetype n = std::max(pa.numbers.size(), pb.numbers.size());
  for (qsizetype i = 0; i < n; ++i) {
    const qint64 x = i < pa.numbers.size() ? pa.numbers.at(i) : 0;
    const qint64 y = i < pb.numbers.size() ? pb.numbers.at(i) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (pa.preRelease.isEmpty() && pb.preRelease.isEmpty()) return 0;
  if (pa.preRelease.isEmpty()) return 1;
  if (pb.preRelease.isEmpty()) return -1;
  const QStringList xa = pa.preRelease.split(QLatin1Char('.'));
  const QStringList xb = pb.preRelease.split(QLatin1Char('.'));
  const qsizetype m = std::min(xa.size(), xb.size());
  // Two numbers compare by value, so beta.2 comes before beta.10; any other pair compares as text,
  // which puts "1" before "alpha".
  for (qsizetype i = 0; i < m; ++i) {
    bool okA = false, okB = false;
    const qint64 na = xa.at(i).toLongLong(&okA);
    const qint64 nb = xb.at(i).toLongLong(&okB);
    if (okA && okB) {
      if (na != nb) return na < nb ? -1 : 1;
    } else if (const int c = QString::compare(xa.at(i), xb.at(i), Qt::CaseSensitive); c != 0) {
      return sign(c);
    }
  }
  // All shared parts are equal here, so the text with more parts is newer: "beta" comes before
  // "beta.1".
  return sign(qint64(xa.size()) - qint64(xb.size()));
}
