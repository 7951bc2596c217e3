/*
 * Formats a text in process, as JSON or by trimming line ends, or by running a program through a
 * Launcher. The JSON path parses the text only to reject errors, then lays out tokens cut from the
 * original, so literals are copied and not rendered anew. The program path collects both output
 * streams, waits a limited time for the exit and then for the rest of the output, and returns that
 * output, nothing when the mode is not stdin, or an error for the user.
 */
#include "run/formatter.h"

#include <algorithm>

#include "core/log.h"
#include "core/user_error.h"
#include "json/json_document.h"
#include "l10n/l10n.h"

namespace {

// A JSON text as the layout sees it: white space dropped, comments kept where
// they stand (on the line of what comes before, or on a line of their own).
struct JsonToken {
  enum Kind { open, close, comma, colon, value, lineComment, blockComment } kind;
  // A view into the source text, which must outlive the token list.
  QStringView text;
  bool newlineBefore = false;
};

// The tokens of a text that the reader took without errors; a "/" that
// starts no comment is no JSON.
QList<JsonToken> jsonTokens(const QString& text) {
  QList<JsonToken> out;
  const qsizetype n = text.size();
  bool newline = false;
  for (qsizetype i = 0; i < n;) {
    const QChar c = text[i];
    if (c == u'\n') {
      newline = true;
      ++i;
      continue;
    }
    if (c.isSpace()) {
      ++i;
      continue;
    }
    qsizetype end = i + 1;
    JsonToken::Kind kind = JsonToken::value;
    if (c == u'{' || c == u'[') {
      kind = JsonToken::open;
    } else if (c == u'}' || c == u']') {
      kind = JsonToken::close;
    } else if (c == u',') {
      kind = JsonToken::comma;
    } else if (c == u':') {
      kind = JsonToken::colon;
    } else if (c == u'"') {
      while (end < n && text[end] != u'"') end += text[end] == u'\\' ? 2 : 1;
      // An escape skips two characters, so the quote in "a\"b" does not end the string; the skip
      // can also step past the end of the text, hence the clamp.
      end = std::min(end + 1, n);
    } else if (c == u'/' && i + 1 < n && text[i + 1] == u'/') {
      kind = JsonToken::lineComment;
      // The line feed is left for the next round, which records it for the following token.
      // Trailing white space, such as a carriage return, is cut off the comment.
      end = text.indexOf(u'\n', i);
      if (end < 0) end = n;
      while (end > i && text[end - 1].isSpace()) --end;
    } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
      kind = JsonToken::blockComment;
      end = text.indexOf(QStringLiteral("*/"), i + 2);
      if (end < 0) throw UserError(QStringLiteral("A comment is not closed."));
      end += 2;
    } else if (c == u'/') {
      throw UserError(QStringLiteral("A \"/\" that starts no comment is no JSON."));
    } else {
      while (end < n && !text[end].isSpace() && !QStringView(u"{}[],:\"/").contains(text[end])) ++end;
    }
    out.append({kind, QStringView(text).mid(i, end - i), newline});
    newline = false;
    i = std::max(end, i + 1);
  }
  return out;
}

// Breaks and blanks are deferred: a token notes what must come before the next one, and put()
// writes it. With indent 2, [1,2] becomes "[", then "1," and "2" on lines of their own with two
// blanks before them, then "]"; with indent 0 it stays [1,2].
QString layOutJson(const QList<JsonToken>& tokens, int indent) {
  QString out;
  int depth = 0;
  bool pendingBreak = false;  // the next token starts a line
  bool pendingSpace = false;  // ... or follows a blank
  bool lineEnds = false;      // a line comment ends the line, also when nothing is indented
  const auto put = [&](QStringView text) {
    if (pendingBreak) {
      if (indent > 0 || lineEnds) out += u'\n';
      if (indent > 0) out += QString(qsizetype(indent) * depth, u' ');
    } else if (pendingSpace) {
      out += u' ';
    }
    pendingBreak = pendingSpace = lineEnds = false;
    out += text;
  };
  for (qsizetype i = 0; i < tokens.size(); ++i) {
    const JsonToken& t = tokens[i];
    switch (t.kind) {
      case JsonToken::open:
        put(t.text);
        // An empty pair stays together as {} or []; the closing token is consumed here, so the
        // depth does not change.
        if (i + 1 < tokens.size() && tokens[i + 1].kind == JsonToken::close) {
          out += tokens[++i].text;
        } else {
          ++depth;
          pendingBreak = true;
        }
        break;
      case JsonToken::close:
        // The depth drops before the break is written, which puts the closing bracket at the
        // indent of the line that opened it.
        --depth;
        pendingBreak = true;
        put(t.text);
        break;
      case JsonToken::comma:
        put(t.text);
        pendingBreak = true;
        break;
      case JsonToken::colon:
        put(t.text);
        pendingSpace = indent > 0;
        break;
      case JsonToken::value:
        put(t.text);
        break;
      case JsonToken::lineComment:
      case JsonToken::blockComment: {
        const bool line = t.kind == JsonToken::lineComment;
        if (!t.newlineBefore && !out.isEmpty()) {
          // A remark on the line of what it follows stays there.
          const bool spaced = pendingSpace;
          // Written without put(), so a break noted by a comma or bracket stays pending: in "1, //
          // x" the comment stays behind the comma and the next value still starts a new line.
          out += u' ';
          out += t.text;
          pendingSpace = spaced;
          if (line) pendingBreak = lineEnds = true;
        } else {
          // A comment that opens the text gets no empty line before it.
          pendingBreak = !out.isEmpty();
          lineEnds = pendingBreak;
          put(t.text);
          pendingBreak = lineEnds = true;
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace

QString formatJson(const QString& text, int indent) {
  const json::Document doc = json::Document::parse(text);
  if (!doc.errors().isEmpty()) throw UserError(doc.errors().first().message);
  if (!doc.root()) throw UserError(QStringLiteral("The text holds no JSON value."));
  return layOutJson(jsonTokens(text), indent) + u'\n';
}

// Drops blanks and tabs at line ends and empty lines at the end of the text, then ends it with one
// line feed: "a \n\n" becomes "a\n", and an empty text becomes a single line feed.
QString trimWhitespace(const QString& text) {
  QStringList lines = text.split(u'\n');
  for (QString& line : lines) {
    qsizetype end = line.size();
    while (end > 0 && (line[end - 1] == u' ' || line[end - 1] == u'\t')) --end;
    line.truncate(end);
  }
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines.join(u'\n') + u'\n';
}

QCoro::Task<std::optional<QString>> FormatService::format(std::optional<QString> commandPath,
                                                          std::optional<QString> cwd, FormatterSpec formatter,
                                                          std::shared_ptr<Launcher> launcher,
                                                          ArgumentMapper mapArgument, int indent,
                                                          QString text) const {
  // The built-in formatters return before the command and launcher checks, so they need neither.
  if (formatter.builtin == QLatin1String("json")) co_return formatJson(text, indent);
  if (formatter.builtin == QLatin1String("trimWhitespace")) co_return trimWhitespace(text);
  const AppLocalizations& l10n = AppLocalizations::current();
  if (!formatter.command) throw UserError(l10n.hasNoCommand(formatter.label));
  if (!launcher) throw UserError(l10n.needsToRunSetARemote(formatter.label, *formatter.command));
  const bool viaStdin = formatter.mode == QLatin1String("stdin");
  LaunchSpec launch;
  launch.command = commandPath.value_or(*formatter.command);
  for (const QString& arg : std::as_const(formatter.args))
    launch.args << (mapArgument ? mapArgument(arg) : arg);
  launch.cwd = cwd;
  if (viaStdin) launch.stdin_ = text;

  auto starting = launcher->start(std::move(launch));
  std::shared_ptr<RunningProcess> process = co_await std::move(starting);
  // The connections last as long as the process, which may outlive this coroutine, so the buffers
  // are shared with the slots.
  auto out = std::make_shared<QString>();
  auto err = std::make_shared<QString>();
  QObject::connect(process.get(), &RunningProcess::stdoutText, process.get(),
                   [out](const QString& chunk) { *out += chunk; });
  QObject::connect(process.get(), &RunningProcess::stderrText, process.get(),
                   [err](const QString& chunk) { *err += chunk; });

  // No code means the time ran out. The process is then killed, and -1 leads to the error below
  // even if it had printed a result.
  auto exiting = exitWithin(process, timeLimitMs_);
  std::optional<int> code = co_await std::move(exiting);
  if (!code) {
    process->kill();
    code = -1;
  }
  // The exit can settle before the last output is handed over. Whatever has arrived after at most
  // two seconds is used, so the result of this wait is not read.
  auto draining = outputEndsWithin(process, 2000);
  co_await std::move(draining);

  if (*code == 0) {
    if (!viaStdin) co_return std::nullopt;
    // Nothing back for a text that had something is no answer: keeping the
    // text is safer than emptying the document.
    if (out->isEmpty() && !text.isEmpty()) {
      AppLog::instance().warn(
          QStringLiteral("run"),
          formatter.label + QStringLiteral(" gave no output; the text is left as it was"));
      co_return text;
    }
    co_return *out;
  }
  // The error stream explains a failure best; standard output stands in when that stream is blank.
  const QString detail = (err->trimmed().isEmpty() ? *out : *err).trimmed();
  throw UserError(l10n.exitedWithCode(*formatter.command, *code,
                                      detail.isEmpty() ? QString() : QStringLiteral(":\n") + detail));
}
