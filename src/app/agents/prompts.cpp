/*
 * Reads, fills, stores and exports prompt templates, which are Markdown files with an optional
 * front matter block. load lists the prompt folder and parses each file into templates_, and all
 * joins those with the built-in ones. save and delete_ change a file and then call load, so the
 * list follows what is on disk. run fills a template's placeholders and hands the text to the task
 * board. The coroutines that use the library after a suspension hold a QPointer to it and stop if
 * it was destroyed meanwhile.
 */
#include "agents/prompts.h"

#include <QRegularExpression>
#include <algorithm>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "core/user_error.h"

namespace {

// Each placeholder name with the words fill uses when there is no fitting value. The names also
// form the search pattern, so an entry added here is recognised at once, but it needs a matching
// line in PromptVars::map to receive a value.
const QList<std::pair<QString, QString>>& phrases() {
  static const QList<std::pair<QString, QString>> p{
      {"selection", "the selected code"}, {"file", "the open file"},         {"symbol", "the code at the cursor"},
      {"line", "the current line"},       {"language", "this language"},     {"test", "the project's tests"},
      {"build", "the project's build"},   {"lint", "the project's linter"}, {"project", "this project"}};
  return p;
}

// Gives \{(selection|file|...)\}, so braces around any other word are left alone. The names go in
// unescaped and must therefore hold no regex characters.
QString placeholderPattern() {
  QStringList names;
  for (const auto& [name, phrase] : phrases()) names.append(name);
  return QStringLiteral("\\{(") + names.join(u'|') + QStringLiteral(")\\}");
}

// Copies the text between matches and lets the callback supply each replacement. Only the original
// body is scanned, so a selected text that itself contains "{file}" is inserted as it is and not
// expanded again.
QString replacePlaceholders(const QString& body, const std::function<QString(const QString&)>& with) {
  static const QRegularExpression placeholder(placeholderPattern());
  QString out;
  qsizetype at = 0;
  for (auto it = placeholder.globalMatch(body); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += body.mid(at, m.capturedStart() - at) + with(m.captured(1));
    at = m.capturedEnd();
  }
  return out + body.mid(at);
}

// Control characters other than tab and line feed, as the escapes both TOML and YAML read.
QString escapeControls(const QString& text, bool keepLineFeeds) {
  QString out;
  for (const QChar c : text) {
    if (c.unicode() < 0x20 && c != u'\t' && !(keepLineFeeds && c == u'\n')) {
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    } else if (c.unicode() == 0x7f) {
      out += QStringLiteral("\\u007f");
    } else {
      out += c;
    }
  }
  return out;
}

// A double-quoted string of TOML and of YAML alike.
QString quoted(const QString& text) {
  QString s = text;
  s.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
  s.replace(u'\t', QStringLiteral("\\t"));
  return u'"' + escapeControls(s, false) + u'"';
}

}  // namespace

// Lists only the values that are set. An empty string still counts as set here; fill is what
// passes over it.
QList<std::pair<QString, QString>> PromptVars::map() const {
  QList<std::pair<QString, QString>> out;
  const auto put = [&](const char* name, const std::optional<QString>& v) {
    if (v) out.append({QString::fromLatin1(name), *v});
  };
  put("selection", selection);
  put("file", file);
  put("symbol", symbol);
  if (line) out.append({QStringLiteral("line"), QString::number(*line)});
  put("language", language);
  put("test", test);
  put("build", build);
  put("lint", lint);
  put("project", project);
  return out;
}

// Accepts front matter only when the very first line is "---", with trailing spaces allowed.
// Without a closing "---" the whole text stays the body. Unknown fields and empty values are
// skipped, and a repeated field takes its last value.
PromptTemplate PromptTemplate::parse(const QString& path, const QString& text) {
  PromptTemplate t;
  t.path = path;
  QString body = text;
  const QStringList lines = text.split(u'\n');
  if (!lines.isEmpty() && lines[0].startsWith(QLatin1String("---")) && lines[0].mid(3).trimmed().isEmpty()) {
    for (int i = 1; i < lines.size(); ++i) {
      const QString line = lines[i];
      if (line.startsWith(QLatin1String("---")) && line.mid(3).trimmed().isEmpty()) {
        body = lines.mid(i + 1).join(u'\n');
        break;
      }
      static const QRegularExpression field(QStringLiteral("^(\\w+):(.*)$"));
      const QRegularExpressionMatch m = field.match(line);
      if (!m.hasMatch() || m.captured(2).trimmed().isEmpty()) continue;
      if (m.captured(1) == QLatin1String("name")) t.name = m.captured(2).trimmed();
      if (m.captured(1) == QLatin1String("agent")) t.agent = m.captured(2).trimmed();
    }
  }
  t.body = body.trimmed();
  // Falls back to the file name: ".velmora/prompts/fix-this_bug.md" gives "fix this bug".
  if (t.name.isEmpty()) {
    static const QRegularExpression dashes(QStringLiteral("[-_]+"));
    QString file = path.section(u'/', -1);
    if (file.endsWith(QLatin1String(".md"))) file.chop(3);
    t.name = file.replace(dashes, QStringLiteral(" "));
  }
  return t;
}

// Writes the form parse reads. The name needs no quotes, because parse splits at the first colon
// and takes the rest of the line literally, so "a: b" comes back whole.
QString PromptTemplate::toFile() const {
  QString out = QStringLiteral("---\nname: ") + name + u'\n';
  if (agent) out += QStringLiteral("agent: ") + *agent + u'\n';
  return out + QStringLiteral("---\n") + body.trimmed() + u'\n';
}

QString PromptTemplate::fill(const PromptVars& vars) const {
  const QList<std::pair<QString, QString>> values = vars.map();
  return replacePlaceholders(body,
                             [&](const QString& name) {
                               // An empty value, or a selection of several lines, falls through to
                               // the phrase so the sentence stays readable: "Tidy up {selection}"
                               // becomes "Tidy up the selected code". A selection within one line
                               // is inserted literally.
                               for (const auto& [key, value] : values)
                                 if (key == name && !value.isEmpty() &&
                                     !(name == QLatin1String("selection") && value.contains(u'\n')))
                                   return value;
                               for (const auto& [key, phrase] : phrases())
                                 if (key == name) return phrase;
                               return name;
                             })
      .trimmed();
}

// The command has one argument string, so each placeholder turns into the same $ARGUMENTS, and
// "{symbol} in {file}" becomes "$ARGUMENTS in $ARGUMENTS".
QString PromptTemplate::toClaudeCommand() const {
  const QString text = replacePlaceholders(body.trimmed(), [](const QString&) { return QStringLiteral("$ARGUMENTS"); });
  // Quoted, so a name like "a: b", "#1" or "yes" stays the description's text.
  return QStringLiteral("---\ndescription: ") + quoted(name) + QStringLiteral("\n---\n") + text + u'\n';
}

QString PromptTemplate::toGeminiCommand() const {
  QString text = replacePlaceholders(body.trimmed(), [](const QString&) { return QStringLiteral("{{args}}"); });
  // A backslash starts an escape in a TOML basic string, so it is escaped first.
  text.replace(u'\\', QStringLiteral("\\\\"));
  // Line feeds are kept because the prompt is a multi-line TOML string. Triple quotes are escaped
  // last, after the backslashes were doubled, since they would otherwise end the string early. The
  // line feed added after the text keeps a final quote apart from the closing delimiter.
  text = escapeControls(text, true);
  text.replace(QStringLiteral("\"\"\""), QStringLiteral("\\\"\\\"\\\""));
  return QStringLiteral("description = ") + quoted(name) + QStringLiteral("\nprompt = \"\"\"\n") + text +
         QStringLiteral("\n\"\"\"\n");
}

const QString PromptLibrary::kFolder = QStringLiteral(".velmora/prompts");

// These carry no path, so delete_ ignores them.
const QList<PromptTemplate>& PromptLibrary::builtIns() {
  static const QList<PromptTemplate> list{
      {"Add tests for this",
       "Add tests for {symbol} in {file}, using {test}. Match the style of the tests near it, and cover the edge "
       "cases.",
       {}, {}, true},
      {"Explain this change for review",
       "Explain the change in {file} for a code reviewer: what it does, why, and what could go wrong. Don't edit "
       "anything.",
       {}, {}, true},
      {"Find where this is used and why",
       "List every place that uses {symbol}, and say briefly why each one needs it. Don't edit anything.", {}, {},
       true},
      {"Fix this error",
       "Fix the error at line {line} of {file}. Find the cause rather than hiding the symptom, and run {test} "
       "afterwards.",
       {}, {}, true},
      {"Tidy this up",
       "Tidy up {selection} in {file}: clearer names, less repetition, same behaviour. Keep the change small.", {}, {},
       true},
  };
  return list;
}

PromptLibrary::PromptLibrary(TaskBoard& board, List list, DeleteFile deleteFile, Scratch scratch, QObject* parent)
    : Notifier(parent),
      board_(board),
      list_(std::move(list)),
      deleteFile_(std::move(deleteFile)),
      scratch_(std::move(scratch)) {}

// The project's own templates come first and hide a built-in one of the same name, ignoring case:
// a saved "fix this error" takes the place of "Fix this error".
QList<PromptTemplate> PromptLibrary::all() const {
  QList<PromptTemplate> out = templates_;
  for (const PromptTemplate& b : builtIns())
    if (std::none_of(templates_.cbegin(), templates_.cend(),
                     [&](const PromptTemplate& t) { return t.name.compare(b.name, Qt::CaseInsensitive) == 0; }))
      out.append(b);
  return out;
}

QCoro::Task<void> PromptLibrary::load() {
  QPointer<PromptLibrary> self(this);
  // Set before the listing, so a load that fails or is still running already counts as loaded.
  loaded_ = true;
  QList<PromptTemplate> found;
  try {
    QStringList paths = co_await list_(kFolder);
    if (!self) co_return;
    // Fixes the order of the templates, whatever order the folder listing gives.
    std::sort(paths.begin(), paths.end());
    for (const QString& path : paths) {
      if (!path.endsWith(QLatin1String(".md"))) continue;
      const std::optional<QString> text = co_await board_.read()(path);
      if (!self) co_return;
      if (!text || text->trimmed().isEmpty()) continue;
      found.append(PromptTemplate::parse(path, *text));
    }
  } catch (const std::exception&) {
    // Fewer templates, without a message.
  }
  // An exception can also arrive after the library was destroyed, so the check is repeated before
  // members are touched. Assigning the finished list in one step means nobody sees it half filled.
  if (!self) co_return;
  templates_ = found;
  notify();
}

// An agent passed by the caller wins and goes on unchecked. The template's own agent is used only
// if the board's catalogue has that id; otherwise startNew gets none, so a template naming an
// absent agent still runs.
AgentTask& PromptLibrary::run(const PromptTemplate& prompt, const PromptVars& vars, const QList<ContextItem>& context,
                              const std::optional<QString>& agentId) {
  std::optional<QString> agent = agentId;
  if (!agent && prompt.agent) {
    const auto& catalogue = board_.agents().agents();
    if (std::any_of(catalogue.cbegin(), catalogue.cend(), [&](const auto& a) { return a->id == *prompt.agent; }))
      agent = prompt.agent;
  }
  return board_.startNew(prompt.fill(vars), context, agent, QStringLiteral("template"));
}

// Called first in save and export_, before anything is written. Without a scratch callback the
// workspace counts as an ordinary folder.
void PromptLibrary::refuseInScratch() const {
  if (scratch_ && scratch_())
    throw UserError(QStringLiteral("This workspace lives only in memory, so it can't keep prompt files. Open a "
                                   "folder to save prompts."));
}

QCoro::Task<QString> PromptLibrary::save(QString name, QString body, std::optional<QString> agent) {
  refuseInScratch();
  QPointer<PromptLibrary> self(this);
  // The file name depends on the slug alone, so "Fix it!" and "fix it" share fix-it.md and the
  // later save replaces the earlier one.
  const QString path = kFolder + u'/' + slug(name) + QStringLiteral(".md");
  const QString text = PromptTemplate{name, body, agent, path, false}.toFile();
  co_await board_.write()(path, text);
  if (!self) co_return path;
  // Waits for the reload, so the saved template is already in the list when the caller gets the
  // path.
  co_await load();
  co_return path;
}

// Writes the same prompt for both command-line tools and returns the two paths, Claude's first.
// The writes run in turn, so if the first one throws, the second is not started.
QCoro::Task<std::pair<QString, QString>> PromptLibrary::export_(PromptTemplate prompt) {
  refuseInScratch();
  const QString s = slug(prompt.name);
  const QString claude = QStringLiteral(".claude/commands/") + s + QStringLiteral(".md");
  const QString gemini = QStringLiteral(".gemini/commands/") + s + QStringLiteral(".toml");
  const QString claudeText = prompt.toClaudeCommand();
  const QString geminiText = prompt.toGeminiCommand();
  co_await board_.write()(claude, claudeText);
  co_await board_.write()(gemini, geminiText);
  co_return std::pair<QString, QString>{claude, gemini};
}

// Takes the template by value, since the load at the end replaces the list that a reference might
// point into.
QCoro::Task<void> PromptLibrary::delete_(PromptTemplate prompt) {
  if (!prompt.path || prompt.builtIn) co_return;
  QPointer<PromptLibrary> self(this);
  co_await deleteFile_(*prompt.path);
  if (!self) co_return;
  co_await load();
}

// Reduces a name to a-z, 0-9 and inner hyphens, so it cannot add folders or dots to a path. "Add
// tests: C++ & Qt" becomes "add-tests-c-qt", and a name without any of those characters becomes
// "prompt".
QString PromptLibrary::slug(const QString& name) {
  static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
  QString s = name.toLower().replace(other, QStringLiteral("-"));
  while (s.startsWith(u'-')) s.remove(0, 1);
  while (s.endsWith(u'-')) s.chop(1);
  if (s.isEmpty()) return QStringLiteral("prompt");
  if (s.size() > 40) {
    // The cut can land just after a hyphen, so the end is trimmed again. The first character is a
    // letter or digit by now, so the result cannot become empty.
    s = s.left(40);
    while (s.endsWith(u'-')) s.chop(1);
  }
  return s;
}
