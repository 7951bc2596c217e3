/*
 * Reads snippet files, expands a snippet to plain text with a caret position, and trims a
 * package's snippet files to fixed bounds. Reading and trimming both strip comments and parse with
 * member order kept, so "the first snippets" means the same in each. boundSnippets rewrites the
 * texts in the package's file map, while readSnippetFile and expand leave their input alone.
 */
#include "extensions/snippets.h"

#include <QRegularExpression>
#include <QSet>

#include "core/json_writer.h"
#include "extensions/contributions.h"
#include "extensions/language_configuration.h"
#include "extensions/manifest.h"

namespace {

// An array joined with `separator`, a missing key empty, anything else as text.
QString joined(const JsonNode& snippet, const QString& key, const QString& separator) {
  // Serves both "prefix" and "body", each of which may be one text or a list.
  if (!snippet.contains(key)) return {};
  const JsonNode& value = snippet[key];
  if (!value.isArray()) return manifest_json::anyText(value);
  QStringList parts;
  for (const JsonNode& item : value.items()) parts.append(manifest_json::anyText(item));
  return parts.join(separator);
}

// True for an empty view too, so expand() tests for that first.
bool isZero(QStringView digits) {
  for (QChar c : digits)
    if (c != u'0') return false;
  return true;
}

}  // namespace

QList<Snippet> readSnippetFile(const QString& text) {
  QList<Snippet> out;
  const std::optional<JsonNode> file = parseJsonOrdered(host_json::stripJsonComments(text));
  if (!file || !file->isObject()) return out;
  for (const JsonNode::Member& member : file->members()) {
    const JsonNode& value = member.second;
    if (!value.isObject()) continue;
    // Snippets read before this point are kept.
    if (value.contains(QStringLiteral("description")) && !value[QStringLiteral("description")].isString())
      break;
    out.append({member.first, joined(value, QStringLiteral("prefix"), QStringLiteral(", ")),
                joined(value, QStringLiteral("body"), QStringLiteral("\n"))});
  }
  return out;
}

Snippet::Expansion Snippet::expand() const {
  // Group 1 is the number in "${1}" or "${1:x}", 2 its default text, 3 the number in "$1", and 4
  // the first option of a choice.
  static const QRegularExpression stop(
      QStringLiteral(R"(\$\{(\d+)(?::([^}]*))?\}|\$(\d+)|\$\{\d+\|([^,|}]*)[^}]*\})"));
  // Tabs are replaced before matching, so that match offsets and the caret refer to the same text.
  const QString source = QString(body).replace(u'\t', QStringLiteral("  "));
  QString text;
  std::optional<qsizetype> finalCaret;
  std::optional<qsizetype> firstStop;
  qsizetype copied = 0;
  for (QRegularExpressionMatchIterator it = stop.globalMatch(source); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    text.append(QStringView(source).mid(copied, match.capturedStart() - copied));
    copied = match.capturedEnd();
    const QStringView number = match.hasCaptured(1) ? match.capturedView(1) : match.capturedView(3);
    if (!number.isEmpty()) {
      std::optional<qsizetype>& caret = isZero(number) ? finalCaret : firstStop;
      // Taken before the default text is appended, so the caret sits in front of it. The first
      // stop in text order counts, whatever its number.
      if (!caret) caret = text.size();
    }
    if (match.hasCaptured(2)) {
      text.append(match.capturedView(2));
    } else if (match.hasCaptured(4)) {
      text.append(match.capturedView(4));
    }
  }
  text.append(QStringView(source).mid(copied));
  // "$0" wins over other stops: "for ${1:i} in $0" becomes "for i in ", with the first stop at 4
  // and the caret at 9.
  const qsizetype caret = finalCaret ? *finalCaret : firstStop ? *firstStop : text.size();
  return {text, std::min(caret, text.size())};
}

void boundSnippets(ExtensionPackage& package, QStringList& notes) {
  // Both totals run across all files of the package. If files of 3000 and 2500 small snippets come
  // in that order, the second keeps 2000 and loses 500.
  int count = 0;
  qsizetype chars = 0;
  QSet<QString> seen;
  for (const JsonNode& entry : package.manifest.snippets) {
    if (!entry.isObject() || !entry[QStringLiteral("path")].isString()) continue;
    const QString path = entry[QStringLiteral("path")].string();
    const auto at = package.files.find(path);
    // A path listed twice is counted once; a second pass would charge its snippets against the
    // bounds again.
    if (at == package.files.end() || seen.contains(path)) continue;
    seen.insert(path);
    const std::optional<JsonNode> file = parseJsonOrdered(host_json::stripJsonComments(*at));
    if (!file || !file->isObject()) {
      // Read as no snippets either way; only its size would stay.
      if (at->size() > kMaxSnippetCharsPerPackage) {
        *at = QStringLiteral("{}");
        notes.append(QStringLiteral("The snippet file %1 was left out: it is no JSON object and too large.").arg(path));
      }
      continue;
    }
    JsonNode kept = JsonNode::object();
    int left = 0;
    for (const JsonNode::Member& member : file->members()) {
      // Measured on the rewritten JSON, so comments and blanks in the file do not count.
      const qsizetype size = member.first.size() + writeJson(member.second).size();
      // Once one snippet is cut, the rest of that file goes too, even those that would fit, so
      // that what stays is an unbroken beginning.
      if (left || count >= kMaxSnippetsPerPackage || chars + size > kMaxSnippetCharsPerPackage) {
        ++left;
        continue;
      }
      ++count;
      chars += size;
      kept.set(member.first, member.second);
    }
    if (left) {
      *at = writeJson(kept);
      notes.append(QStringLiteral("%1 snippets of %2 were left out: a package brings at most %3 snippets in %4 MB.")
                       .arg(left)
                       .arg(path)
                       .arg(kMaxSnippetsPerPackage)
                       .arg(kMaxSnippetCharsPerPackage / (1024 * 1024)));
    } else if (at->size() > kMaxSnippetCharsPerPackage) {
      // Within the bounds yet large: comments or blanks around them.
      *at = writeJson(kept);
    }
  }
}
