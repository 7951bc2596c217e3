/*
 * Decides by file patterns whether a document belongs to a JSON schema. Each pattern is turned
 * into a regular expression on first use and kept in a table for later calls, then tried against
 * the whole path or the bare file name. The order of the patterns does not matter: one matching
 * exclusion rejects the document wherever it stands in the list. An empty list, or one of
 * exclusions alone, matches nothing.
 */
#include "extensions/json_schema_association.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// Compiled once per pattern for the whole process.
const QRegularExpression& globOf(const QString& pattern) {
  // The returned reference points into this table, and an insert can move its entries, so it must
  // be used before the next call.
  static QHash<QString, QRegularExpression> globs;
  if (const auto found = globs.constFind(pattern); found != globs.cend()) return *found;
  QString body = pattern;
  QString expression;
  if (body.startsWith(u'/')) {
    // Anchored at the start of the whole path.
    body.remove(0, 1);
    expression = QStringLiteral("^");
  } else {
    expression = body.contains(u'/') ? QStringLiteral("(^|/)") : QStringLiteral("^");
  }
  // Literal runs are escaped whole, so a surrogate pair stays one character.
  QString literal;
  const auto flush = [&] {
    expression += QRegularExpression::escape(literal);
    literal.clear();
  };
  for (qsizetype i = 0; i < body.size(); ++i) {
    const QChar c = body.at(i);
    if (c != u'*' && c != u'?') {
      literal += c;
      continue;
    }
    flush();
    if (c == u'*' && i + 1 < body.size() && body.at(i + 1) == u'*') {
      ++i;
      if (i + 1 < body.size() && body.at(i + 1) == u'/') {
        // "**/" is any number of whole folders, none included.
        ++i;
        expression += QStringLiteral("(?:.*/)?");
      } else {
        expression += QStringLiteral(".*");
      }
    } else if (c == u'*') {
      expression += QStringLiteral("[^/]*");
    } else {
      expression += QStringLiteral("[^/]");
    }
  }
  flush();
  expression += u'$';
  return *globs.insert(pattern, QRegularExpression(expression, QRegularExpression::CaseInsensitiveOption));
}

}  // namespace

bool JsonSchemaAssociation::matches(const QString& documentPath) const {
  QString path = documentPath;
  path.replace(u'\\', u'/');
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  bool matched = false;
  for (const QString& entry : fileMatch) {
    const bool negated = entry.startsWith(u'!');
    const QString pattern = negated ? entry.mid(1) : entry;
    if (!globOf(pattern).match(pattern.contains(u'/') ? path : name).hasMatch()) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}
