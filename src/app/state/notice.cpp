/*
 * Works out the severity and display time of a user message. Without an explicit kind, the
 * constructor runs the text through three case-insensitive patterns, each compiled once on first
 * use, and the resulting kind then sets the base display time.
 */
#include "state/notice.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

const QRegularExpression& errorPattern() {
  static const QRegularExpression re(
      QStringLiteral(
          R"(^(couldn'?t|can'?t|cannot|unable|error)\b|\bfailed\b|\bexit code\b|\bnot valid\b|\bisn'?t a valid\b)"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

const QRegularExpression& warningPattern() {
  static const QRegularExpression re(
      QStringLiteral(
          R"(^(no runner|nothing to|open (a|another)|write a|drag a)\b|\balready exists\b|\blooks like a binary\b|\bcan'?t save back\b|\bleft on github\b)"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

const QRegularExpression& successPattern() {
  static const QRegularExpression re(
      QStringLiteral(
          R"(^(signed (in|out)|installed|ported|copied|opened|removed|saved)\b|\bis set up\b|\bis now in your\b)"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

}  // namespace

Notice::Notice(QString text, std::optional<QString> title, std::optional<NoticeKind> kind,
               std::optional<NoticeAction> action)
    : text_(std::move(text)),
      title_(std::move(title)),
      kind_(kind ? *kind : guessKind(text_)),
      action_(std::move(action)) {}

NoticeKind Notice::guessKind(const QString& text) {
  const QString t = text.trimmed();
  // Order decides when several patterns match: "Can't save back" at the start is an error, but
  // later in a sentence it is a warning. Trimming lets the ^ anchors see the first word.
  if (errorPattern().match(t).hasMatch()) return NoticeKind::error;
  if (warningPattern().match(t).hasMatch()) return NoticeKind::warning;
  if (successPattern().match(t).hasMatch()) return NoticeKind::success;
  return NoticeKind::info;
}

std::chrono::milliseconds Notice::shownFor() const {
  qint64 ms = 5000;
  if (kind_ == NoticeKind::error)
    ms = 9000;
  else if (kind_ == NoticeKind::warning)
    ms = 7000;
  // The cap applies from 134 characters on; a 100-character error with a button stays 9000 + 4500
  // + 3000 = 16500 ms.
  ms += std::min<qint64>(qint64(text_.size()) * 45, 6000);
  if (action_) ms += 3000;
  return std::chrono::milliseconds(ms);
}

bool Notice::same(const Notice& other) const {
  return text_ == other.text_ && title_ == other.title_ && kind_ == other.kind_;
}
