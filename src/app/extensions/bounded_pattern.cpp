/*
 * Searches with a compiled pattern that may give up, and turns that third outcome into no match
 * plus one warning.
 */
#include "extensions/bounded_pattern.h"

#include <QMutex>
#include <QSet>

#include "core/log.h"
#include "grammar/regex_compat.h"

std::optional<BoundedPattern> BoundedPattern::compile(const QString& source) {
  std::shared_ptr<const EcmaPattern> pattern = EcmaPattern::compile(source);
  if (!pattern) return std::nullopt;
  BoundedPattern out;
  out.source_ = source;
  out.pattern_ = std::move(pattern);
  return out;
}

bool BoundedPattern::matches(const QString& text) const {
  const EcmaPattern::Verdict verdict = pattern_->search(text);
  if (verdict != EcmaPattern::Verdict::GaveUp) return verdict == EcmaPattern::Verdict::Match;
  static QMutex mutex;
  static QSet<QString> told;
  // The set is shared by all instances and threads, so the lock covers both the test and the
  // insert. Patterns with the same source warn once between them.
  QMutexLocker lock(&mutex);
  if (!told.contains(source_)) {
    told.insert(source_);
    AppLog::instance().warn(QStringLiteral("extensions"),
                            QStringLiteral("Pattern %1 gave up: it needs too much work").arg(source_));
  }
  return false;
}
