#include "run/formatter.h"

#include "core/log.h"
#include "core/user_error.h"
#include "json/json_document.h"
#include "l10n/l10n.h"

namespace {

// JSON has no "/" outside strings: one there starts a comment, which the
// tolerant reader accepts and strict JSON does not.
bool hasComment(const QString& text) {
  bool inString = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (inString) {
      if (c == u'\\')
        ++i;
      else if (c == u'"')
        inString = false;
    } else if (c == u'"') {
      inString = true;
    } else if (c == u'/') {
      return true;
    }
  }
  return false;
}

void writeNode(const QString& source, const json::Node* node, int indent, int depth, QString& out) {
  const auto newline = [&](int level) {
    if (indent <= 0) return;
    out += u'\n';
    out += QString(qsizetype(indent) * level, u' ');
  };
  switch (node->kind) {
    case json::Kind::Object: {
      if (node->properties().empty()) {
        out += QStringLiteral("{}");
        return;
      }
      out += u'{';
      bool first = true;
      for (const json::Property* property : node->properties()) {
        if (!first) out += u',';
        first = false;
        newline(depth + 1);
        out += QStringView(source).mid(property->key->offset, property->key->length);
        out += indent > 0 ? QStringLiteral(": ") : QStringLiteral(":");
        writeNode(source, property->value, indent, depth + 1, out);
      }
      newline(depth);
      out += u'}';
      return;
    }
    case json::Kind::Array: {
      if (node->children().empty()) {
        out += QStringLiteral("[]");
        return;
      }
      out += u'[';
      bool first = true;
      for (const json::Node* child : node->children()) {
        if (!first) out += u',';
        first = false;
        newline(depth + 1);
        writeNode(source, child, indent, depth + 1, out);
      }
      newline(depth);
      out += u']';
      return;
    }
    default:
      out += QStringView(source).mid(node->offset, node->length);
  }
}

}  // namespace

QString formatJson(const QString& text, int indent) {
  const json::Document doc = json::Document::parse(text);
  if (!doc.errors().isEmpty()) throw UserError(doc.errors().first().message);
  if (!doc.root()) throw UserError(QStringLiteral("The text holds no JSON value."));
  if (hasComment(text)) throw UserError(QStringLiteral("JSON has no comments."));
  QString out;
  out.reserve(text.size());
  writeNode(text, doc.root(), indent, 0, out);
  return out + u'\n';
}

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
  auto out = std::make_shared<QString>();
  auto err = std::make_shared<QString>();
  QObject::connect(process.get(), &RunningProcess::stdoutText, process.get(),
                   [out](const QString& chunk) { *out += chunk; });
  QObject::connect(process.get(), &RunningProcess::stderrText, process.get(),
                   [err](const QString& chunk) { *err += chunk; });

  auto exiting = exitWithin(process, timeLimitMs_);
  std::optional<int> code = co_await std::move(exiting);
  if (!code) {
    process->kill();
    code = -1;
  }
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
  const QString detail = (err->trimmed().isEmpty() ? *out : *err).trimmed();
  throw UserError(l10n.exitedWithCode(*formatter.command, *code,
                                      detail.isEmpty() ? QString() : QStringLiteral(":\n") + detail));
}
