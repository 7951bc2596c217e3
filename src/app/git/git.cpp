/*
 * Turns git's porcelain v1 status output into a GitStatus, either from text with one record per
 * line or from bytes with NUL-separated records. Both readers hand the "## " header to
 * readBranchLine and the other records to addChanges, which decides from the two status letters
 * what entries a file gets. They differ in finding the name: the text reader undoes quoting and
 * splits renames at an arrow, while the byte reader takes the name as it stands and keeps its
 * bytes. The staged and unstaged lists are filtered from the one list in git's order.
 */
#include "git/git.h"

#include <QRegularExpression>

#include "core/file_names.h"

QList<GitChange> GitStatus::staged() const {
  QList<GitChange> out;
  for (const auto& c : changes)
    if (c.staged) out.append(c);
  return out;
}

QList<GitChange> GitStatus::unstaged() const {
  QList<GitChange> out;
  for (const auto& c : changes)
    if (!c.staged) out.append(c);
  return out;
}

namespace {

// For "main...origin/main [ahead 2, behind 1]" the groups are "main", "origin/main" and the text
// in brackets, which gives the counts 2 and 1. The first group is lazy so that it stops at the
// "..." and leaves the upstream to the second. A line that does not match leaves the status
// unchanged.
void readBranchLine(QStringView line, GitStatus& status) {
  static const QRegularExpression kBranch(
      QStringLiteral(R"(^(?:No commits yet on )?(.+?)(?:\.\.\.(\S+))?(?: \[(.*)\])?$)"));
  static const QRegularExpression kAhead(QStringLiteral(R"(ahead (\d+))"));
  static const QRegularExpression kBehind(QStringLiteral(R"(behind (\d+))"));
  const auto m = kBranch.match(line);
  if (!m.hasMatch()) return;
  status.branch = m.captured(1);
  // An optional group that took no part starts at -1, which means there is no upstream.
  status.upstream = m.capturedStart(2) >= 0 ? std::optional<QString>(m.captured(2)) : std::nullopt;
  const QString counts = m.captured(3);
  const auto ahead = kAhead.match(counts);
  const auto behind = kBehind.match(counts);
  status.ahead = ahead.hasMatch() ? ahead.captured(1).toInt() : 0;
  status.behind = behind.hasMatch() ? behind.captured(1).toInt() : 0;
}

ChangeKind kindOfLetter(QChar c) {
  switch (c.unicode()) {
    case 'A':
      return ChangeKind::added;
    case 'D':
      return ChangeKind::deleted;
    case 'R':
    case 'C':
      return ChangeKind::renamed;
    default:
      return ChangeKind::modified;
  }
}

// x is the index side and y the working side, so "MM" gives two entries for one path, the staged
// one first. Conflict pairs must be tested before that split, or "AA" would become two ordinary
// additions.
void addChanges(QChar x, QChar y, const QString& path, const QByteArray& bytes, GitStatus& status) {
  if (x == u'?' && y == u'?') {
    status.changes.append({path, ChangeKind::untracked, false, bytes});
  } else if (x == u'U' || y == u'U' || (x == u'A' && y == u'A') || (x == u'D' && y == u'D')) {
    status.changes.append({path, ChangeKind::conflicted, false, bytes});
  } else {
    if (x != u' ') status.changes.append({path, kindOfLetter(x), true, bytes});
    if (y != u' ') status.changes.append({path, kindOfLetter(y), false, bytes});
  }
}

// Git's C quoting: backslash escapes and octal bytes of the UTF-8 name.
QString unquote(QStringView quoted) {
  QByteArray bytes;
  for (qsizetype i = 0; i < quoted.size(); ++i) {
    const QChar c = quoted[i];
    if (c != u'\\' || i + 1 == quoted.size()) {
      bytes += QString(c).toUtf8();
      continue;
    }
    const QChar e = quoted[++i];
    switch (e.unicode()) {
      case 'a':
        bytes += '\a';
        break;
      case 'b':
        bytes += '\b';
        break;
      case 'f':
        bytes += '\f';
        break;
      case 'n':
        bytes += '\n';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 't':
        bytes += '\t';
        break;
      case 'v':
        bytes += '\v';
        break;
      default:
        if (e >= u'0' && e <= u'7') {
          int value = 0;
          int digits = 0;
          // Up to three octal digits make one byte: \303\251 gives 3*64 + 0*8 + 3 = 195, then 169,
          // which together are the UTF-8 form of "é". That is why bytes are collected first and
          // decoded only at the end.
          while (digits < 3 && i < quoted.size() && quoted[i] >= u'0' && quoted[i] <= u'7') {
            value = value * 8 + (quoted[i].unicode() - '0');
            ++i;
            ++digits;
          }
          // The inner loop stopped one past the last digit and the for loop steps again, so
          // without this the next character would be lost.
          --i;
          bytes += char(value);
        } else {
          bytes += QString(e).toUtf8();
        }
    }
  }
  return QString::fromUtf8(bytes);
}

// One name of a text-form line: quoted names end at their closing quote.
// Returns the name and where the text after it begins.
std::pair<QString, qsizetype> readName(QStringView text, qsizetype from) {
  if (from < text.size() && text[from] == u'"') {
    qsizetype i = from + 1;
    while (i < text.size() && text[i] != u'"') i += text[i] == u'\\' ? 2 : 1;
    // An escaped quote was stepped over as a pair and does not end the name. Without a closing
    // quote the text is taken as it stands.
    if (i < text.size()) return {unquote(text.mid(from + 1, i - from - 1)), i + 1};
  }
  return {text.mid(from).toString(), text.size()};
}

}  // namespace

GitStatus parsePorcelain(const QString& text) {
  GitStatus status;
  static const QRegularExpression kLineEnd(QStringLiteral("\r\n|\r|\n"));
  QStringList lines = text.split(kLineEnd);
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1String("## "))) {
      readBranchLine(QStringView(line).mid(3), status);
      continue;
    }
    if (line.size() < 4) continue;
    const QChar x = line[0];
    const QChar y = line[1];
    const QStringView rest = QStringView(line).mid(3);
    QString path;
    if (x == u'R' || x == u'C' || y == u'R' || y == u'C') {
      // "old -> new", each side quoted on its own when it needs it.
      auto [first, after] = readName(rest, 0);
      // An unquoted first name reaches to the end of the text, so the arrow has to be searched
      // for; after a quoted name it is expected right there.
      const qsizetype arrow = after < rest.size() ? after : rest.lastIndexOf(QLatin1String(" -> "));
      if (rest.mid(arrow).startsWith(QLatin1String(" -> ")))
        path = readName(rest, arrow + 4).first;
      else
        path = first;
    } else {
      path = readName(rest, 0).first;
    }
    addChanges(x, y, path, {}, status);
  }
  return status;
}

GitStatus parsePorcelainZ(const QByteArray& output) {
  GitStatus status;
  const QList<QByteArray> records = output.split('\0');
  for (qsizetype i = 0; i < records.size(); ++i) {
    const QByteArray& r = records[i];
    if (r.startsWith("## ")) {
      readBranchLine(QString::fromUtf8(r.mid(3)), status);
      continue;
    }
    // A record needs two letters, a space and a name; this also drops the empty piece after the
    // final NUL.
    if (r.size() < 4) continue;
    const QChar x = QChar::fromLatin1(r[0]);
    const QChar y = QChar::fromLatin1(r[1]);
    const QByteArray path = r.mid(3);
    addChanges(x, y, nameFromBytes(path), path, status);
    // Read as a record, the old name would have its first two characters taken for status letters.
    if (x == u'R' || x == u'C' || y == u'R' || y == u'C') ++i;  // the old name follows
  }
  return status;
}
