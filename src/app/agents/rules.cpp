/*
 * Keeps the command and file patterns that limit coding agents, and answers whether a path may be
 * read or written and whether a shell line may run. The patterns come from JSON or from built-in
 * defaults, and the constructor turns them into regular expressions that the checks share. A shell
 * line is split into commands, and each one is judged by its text, its redirections, the files it
 * names and any script it hands to a shell. The same string lists are also translated into
 * settings for Claude and Gemini, which can be merged into existing ones.
 */
#include "agents/rules.h"

#include <QDir>
#include <stdexcept>

#include "agents/shell_line.h"

namespace {

QString textOf(const JsonNode& v) {
  if (v.isString()) return v.toString();
  if (v.isNull()) return QString();
  return writeJson(v);
}

QString collapse(const QString& s) { return s.simplified(); }

QRegularExpression globRegex(const QString& globIn) {
  QString glob = globIn.trimmed();
  if (glob.startsWith(QLatin1String("./"))) glob = glob.mid(2);
  bool anchored = false;
  if (glob.startsWith('/')) {
    anchored = true;
    glob = glob.mid(1);
  }
  if (glob.endsWith('/')) glob.chop(1);
  if (!anchored && !glob.contains('/')) glob = QStringLiteral("**/") + glob;
  QString re = QStringLiteral("^");
  for (qsizetype i = 0; i < glob.size(); ++i) {
    const QChar c = glob[i];
    if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
      if (i + 2 < glob.size() && glob[i + 2] == '/') {
        re += QStringLiteral("(?:.*/)?");
        i += 2;
      } else {
        re += QStringLiteral(".*");
        i += 1;
      }
    } else if (c == '*') {
      re += QStringLiteral("[^/]*");
    } else if (c == '?') {
      re += QStringLiteral("[^/]");
    } else {
      re += QRegularExpression::escape(QString(c));
    }
  }
  // The optional tail makes a pattern that matches a folder cover everything below it: `secrets`
  // also matches `secrets/a/b.txt`.
  re += QStringLiteral("(?:/.*)?$");
  return QRegularExpression(re);
}

// The pattern must cover the whole command, and a star crosses spaces, slashes and line breaks.
// `git push*` matches both `git push` and `git push origin main`; without the star only the bare
// command would match.
QRegularExpression commandRegex(const QString& pattern) {
  const QStringList pieces = collapse(pattern).split('*');
  QStringList escaped;
  for (const QString& p : pieces) escaped.append(QRegularExpression::escape(p));
  return QRegularExpression(QStringLiteral("^") + escaped.join(QStringLiteral(".*")) + QStringLiteral("$"),
                            QRegularExpression::DotMatchesEverythingOption);
}

QList<QRegularExpression> compiled(const QStringList& list, QRegularExpression (*make)(const QString&)) {
  QList<QRegularExpression> out;
  for (const QString& s : list) {
    out.append(make(s));
    // Compiles the expression now instead of at its first match, since these lists are tried
    // against many commands and paths.
    out.last().optimize();
  }
  return out;
}

bool anyMatch(const QList<QRegularExpression>& res, const QString& text) {
  for (const auto& re : res)
    if (re.match(text).hasMatch()) return true;
  return false;
}

// Null means no patterns. Any other value that is not a list throws, so `"deny": "rm*"` stops the
// parse instead of silently losing the rule.
QStringList listOf(const JsonNode& root, const QString& key) {
  const JsonNode& v = root[key];
  if (v.isNull()) return {};
  if (!v.isArray()) throw std::runtime_error(("\"" + key + "\" is not a list").toStdString());
  QStringList out;
  for (const JsonNode& e : v.items()) out.append(textOf(e));
  return out;
}

JsonNode stringArray(const QStringList& list) {
  QList<JsonNode> items;
  for (const QString& s : list) items.append(JsonNode(s));
  return JsonNode::array(items);
}

// `git push*` becomes `git push:*`, the prefix form of Claude's Bash rules; `npm run *` already
// has a space before its star and stays as written.
QString claudeCmd(const QString& pattern) {
  if (pattern.endsWith('*') && !pattern.endsWith(QLatin1String(" *"))) {
    QString p = pattern.chopped(1);
    while (p.endsWith(' ')) p.chop(1);
    return p + QStringLiteral(":*");
  }
  return pattern;
}

QString claudePath(const QString& glob) {
  if (glob.startsWith(QLatin1String("**/")) || glob.startsWith('/')) return glob;
  return QStringLiteral("./") + glob;
}

}  // namespace

AgentRules::AgentRules(QStringList allow, QStringList ask, QStringList deny, QStringList hidden,
                       QStringList readOnly, QList<std::pair<QString, QString>> checks)
    : allow_(std::move(allow)),
      ask_(std::move(ask)),
      deny_(std::move(deny)),
      hidden_(std::move(hidden)),
      readOnly_(std::move(readOnly)),
      checks_(std::move(checks)) {
  compile();
}

// The expressions mirror the string lists, so code that changes a list must call this again or the
// checks keep answering by the old patterns.
void AgentRules::compile() {
  allowRe_ = compiled(allow_, commandRegex);
  askRe_ = compiled(ask_, commandRegex);
  denyRe_ = compiled(deny_, commandRegex);
  hiddenRe_ = compiled(hidden_, globRegex);
  readOnlyRe_ = compiled(readOnly_, globRegex);
}

// Text that is not JSON throws, while valid JSON that is no object, such as `[]`, gives the
// defaults. An object is taken as it stands: a list that is null in it ends up empty and is not
// filled from the defaults.
AgentRules AgentRules::parse(const QString& text) {
  QString error;
  const std::optional<JsonNode> root = parseJsonOrdered(text, &error);
  if (!root) throw std::runtime_error(("The agent rules are not valid JSON: " + error).toStdString());
  if (!root->isObject()) return defaults();
  QList<std::pair<QString, QString>> checks;
  const JsonNode& c = (*root)[QStringLiteral("checks")];
  if (c.isObject()) {
    for (const auto& [key, value] : c.members()) {
      // Null and false both store an empty string for the check; true is stored as the text
      // `true`.
      const bool off = value.isNull() || (value.isBool() && !value.toBool());
      checks.append({key, off ? QString() : textOf(value)});
    }
  }
  return AgentRules(listOf(*root, QStringLiteral("allow")), listOf(*root, QStringLiteral("ask")),
                    listOf(*root, QStringLiteral("deny")), listOf(*root, QStringLiteral("hidden")),
                    listOf(*root, QStringLiteral("readOnly")), checks);
}

// The lists overlap on purpose of precedence: `git push --force` matches both an ask and a deny
// pattern, and forCommand tests deny first. With no allow patterns, a plain command gets no answer
// instead of allow.
AgentRules AgentRules::defaults() {
  return AgentRules(
      {}, {QStringLiteral("git push*"), QStringLiteral("npm publish*")},
      {QStringLiteral("rm -rf /*"), QStringLiteral("rm -rf ~*"), QStringLiteral("git push --force*"),
       QStringLiteral("git push -f*"), QStringLiteral("git reset --hard*")},
      {QStringLiteral(".env"), QStringLiteral(".env.*"), QStringLiteral("**/*.pem"),
       QStringLiteral("**/*.key"), QStringLiteral("**/id_rsa*"), QStringLiteral("**/id_ed25519*"),
       QStringLiteral("**/credentials.json")},
      {QStringLiteral(".git/**"), QStringLiteral(".velmora/**")});
}

// Writes from the string lists, not the expressions, so patterns come back in the form they were
// given. parse does not look at `$comment`.
QString AgentRules::toJson() const {
  JsonNode root = JsonNode::object();
  root.set(QStringLiteral("$comment"),
           QStringLiteral(
               "Agent rules for every coding agent Velmora runs. Commands: allow runs without asking, ask "
               "always asks, deny never runs; * matches anything. Files: hidden can't be read or changed, "
               "readOnly can't be changed; ** crosses folders."));
  root.set(QStringLiteral("allow"), stringArray(allow_));
  root.set(QStringLiteral("ask"), stringArray(ask_));
  root.set(QStringLiteral("deny"), stringArray(deny_));
  root.set(QStringLiteral("hidden"), stringArray(hidden_));
  root.set(QStringLiteral("readOnly"), stringArray(readOnly_));
  if (!checks_.isEmpty()) {
    JsonNode checks = JsonNode::object();
    for (const auto& [k, v] : checks_) checks.set(k, JsonNode(v));
    root.set(QStringLiteral("checks"), checks);
  }
  return writeJson(root, {.indent = 2}) + '\n';
}

bool AgentRules::mayRead(const QString& path) const { return !anyMatch(hiddenRe_, path); }

// Hidden includes read-only, so a hidden file need not be listed twice.
bool AgentRules::mayWrite(const QString& path) const { return mayRead(path) && !anyMatch(readOnlyRe_, path); }

bool AgentRules::globMatch(const QString& glob, const QString& path) {
  return globRegex(glob).match(path).hasMatch();
}

bool AgentRules::commandMatch(const QString& pattern, const QString& command) {
  return commandRegex(pattern).match(command.trimmed()).hasMatch();
}

namespace {

// Commands after which a relative name may be read from another folder.
bool movesFolder(const ShellCommand& c) {
  // The wrappers are listed because only the first word is compared: in `builtin cd sub` that word
  // is `builtin`.
  static const QStringList movers{"cd", "pushd", "popd", "eval", ".", "source", "command", "builtin", "exec"};
  return !c.words.isEmpty() && movers.contains(c.words.first());
}

// Gives the cleaned relative path, or none for a name that is absolute, climbs out or is the
// folder itself. `src/../.env` becomes `.env`, so a detour does not hide the name from the
// patterns; `a/../../x` becomes `../x` and gives none.
std::optional<QString> belowWorkFolder(const QString& name) {
  if (name.isEmpty() || QDir::isAbsolutePath(name)) return std::nullopt;
  const QString p = QDir::cleanPath(name);
  if (p == QLatin1String(".") || p == QLatin1String("..") || p.startsWith(QLatin1String("../")))
    return std::nullopt;
  return p;
}

bool isDevice(const QString& name) {
  static const QStringList devices{"/dev/null", "/dev/zero", "/dev/stdin", "/dev/stdout", "/dev/stderr",
                                   "/dev/tty"};
  return devices.contains(name);
}

// A name a command reads or writes. `known` marks the operands of commands
// whose file use is known; other words may or may not name files.
struct FileWord {
  QString name;
  bool writes = false;
  bool known = false;
  // The shell still substitutes something in this word, so its text is not yet the final name and
  // cannot be matched against the globs.
  bool expanded = false;
};

// Walks the words once to part options from operands, then lets the program decide what the
// operands mean. Operands of a program in none of the lists are returned too, with `known` false:
// for `grep key .env` that is what makes forCommand ask about the hidden file.
QList<FileWord> fileWords(const ShellCommand& c) {
  QList<FileWord> out;
  if (c.words.size() < 2) return out;
  // Only the last path part counts, so `/bin/cat` is treated as `cat`.
  const QString program = c.words.first().section(u'/', -1);
  static const QStringList readers{"cat",    "tac",    "nl",        "less",      "more",      "head",  "tail",
                                   "od",     "xxd",    "hexdump",   "strings",   "base64",    "base32", "wc",
                                   "md5sum", "sha1sum", "sha256sum", "sha512sum", "file",      "cmp",   "diff",
                                   "zcat",   "bzcat",  "xzcat",     "zless",     "sort",      "uniq",  "cut",
                                   "iconv",  "expand", "fold",      "rev",       "paste",     "split", "csplit"};
  static const QStringList changers{"tee",   "touch", "rm",    "rmdir", "mkdir",    "truncate",
                                    "shred", "unlink", "chmod", "chown", "chgrp"};
  static const QStringList copiers{"cp", "mv", "install", "ln", "rsync", "scp"};
  const bool copier = copiers.contains(program);
  bool inPlace = false;
  std::optional<FileWord> target;
  QList<FileWord> operands;
  bool options = true;
  for (qsizetype i = 1; i < c.words.size(); ++i) {
    const QString& w = c.words[i];
    const bool expanded = c.expanded.value(i);
    // After `--`, words that begin with a dash are operands: `rm -- -x` names the file `-x`.
    if (options && w == QLatin1String("--")) {
      options = false;
      continue;
    }
    if (options && w.size() > 1 && w.startsWith(u'-')) {
      // Here the target folder comes first, so every operand left is a source; otherwise the last
      // operand would be taken for the target.
      if (copier && w == QLatin1String("-t") && i + 1 < c.words.size()) {
        ++i;
        target = FileWord{c.words[i], true, true, c.expanded.value(i)};
      } else if (copier && w.startsWith(QLatin1String("--target-directory="))) {
        target = FileWord{w.section(u'=', 1), true, true, expanded};
      } else if ((program == QLatin1String("sed") || program == QLatin1String("perl")) &&
                 (w.startsWith(QLatin1String("-i")) || w.startsWith(QLatin1String("--in-place")))) {
        inPlace = true;
      } else if (w.startsWith(QLatin1String("--")) && w.contains(u'=')) {
        // The value may be a file, as in `--file=.env`, but nothing shows that it is, so it stays
        // unknown.
        out.append({w.section(u'=', 1), false, false, expanded});
      }
      continue;
    }
    // `dd if=a of=b` reads `a` and writes `b`; both prefixes are three characters long.
    if (program == QLatin1String("dd") && (w.startsWith(QLatin1String("if=")) || w.startsWith(QLatin1String("of=")))) {
      out.append({w.mid(3), w.startsWith(u'o'), true, expanded});
      continue;
    }
    operands.append({w, false, false, expanded});
  }
  if (readers.contains(program)) {
    for (FileWord& f : operands) f.known = true;
  } else if (changers.contains(program) || (inPlace && (program == QLatin1String("sed") || program == QLatin1String("perl")))) {
    for (FileWord& f : operands) f.known = f.writes = true;
  } else if (copier) {
    // `cp a b c` writes to `c` and reads the other two. A single operand stays a source, since
    // there is no second name to take as target.
    if (!target && operands.size() >= 2) {
      target = operands.takeLast();
      target->known = target->writes = true;
    }
    // A move changes its sources too.
    for (FileWord& f : operands) {
      f.known = true;
      f.writes = program == QLatin1String("mv");
    }
    if (target) out.append(*target);
  }
  return out + operands;
}

// The script of `sh -c SCRIPT` and its like, when the command is one.
std::optional<std::pair<QString, bool>> shellScript(const ShellCommand& c) {
  static const QStringList shells{"sh", "bash", "dash", "zsh", "ksh", "ash"};
  if (c.words.isEmpty() || !shells.contains(c.words.first().section(u'/', -1))) return std::nullopt;
  // Also accepts `c` bundled with other letters, as in `bash -lc`.
  static const QRegularExpression withC(QStringLiteral("^-[A-Za-z]*c[A-Za-z]*$"));
  for (qsizetype i = 1; i + 1 < c.words.size(); ++i) {
    // A word without a dash is a script file and what follows are its arguments, so `bash run.sh
    // -c x` holds no inline script.
    if (!c.words[i].startsWith(u'-')) return std::nullopt;
    if (withC.match(c.words[i]).hasMatch()) return std::pair(c.words[i + 1], c.expanded.value(i + 1));
  }
  return std::nullopt;
}

}  // namespace

// Deny returns at once, while ask and "no rule" are only noted, because a later command may still
// be denied. Allow needs every command of the line to be covered: with `git status*` allowed and
// the default rules, `git status && git push` asks. None means that no rule settled the line and
// the caller has to decide.
std::optional<RuleAnswer> AgentRules::forCommand(const QString& command, const Placer& place) const {
  const ShellLine line = readShellLine(command);
  // What sh may read otherwise than we do asks, in every mode.
  bool asked = !line.sure;
  // A line without commands starts as unruled, so it can never come out as allowed.
  bool unruled = line.commands.isEmpty();
  bool moved = false;
  // An empty path stands for the work folder itself, which belowWorkFolder would report as
  // outside.
  const auto placed = [&](const QString& name) -> std::optional<QString> {
    if (!QDir::isAbsolutePath(name) && QDir::cleanPath(name) == QLatin1String(".")) return QString();
    return place ? place(name) : belowWorkFolder(name);
  };
  // A file the command names: hidden ones are never read or changed by the
  // commands that use files, and outside the project or read-only ones ask.
  // Where the word may not name a file at all, a hidden name asks.
  const auto judgeFile = [&](const FileWord& f) -> std::optional<RuleAnswer> {
    if (f.name.isEmpty() || isDevice(f.name)) return std::nullopt;
    // The real location is unknown here, either because the word expands or because an earlier
    // command may have changed folder. A known file operand then asks; a word that may be no file
    // gives no opinion.
    if (f.expanded || (moved && !QDir::isAbsolutePath(f.name)))
      return f.known ? std::optional(RuleAnswer::ask) : std::nullopt;
    const std::optional<QString> at = placed(f.name);
    if (at && !mayRead(*at)) return f.known ? RuleAnswer::deny : RuleAnswer::ask;
    if (!f.known) return std::nullopt;
    // Runs after the hidden test, so a file that is merely read-only or outside the project asks
    // and is not denied.
    if (!at || (f.writes && !mayWrite(*at))) return RuleAnswer::ask;
    return std::nullopt;
  };
  // A redirection that writes outside the project, or into what agents may
  // not change, is never covered by an allow pattern; nor one that reads from
  // outside it. Hidden files are not redirected at all.
  const auto judgeRedirect = [&](const ShellRedirect& r) -> std::optional<RuleAnswer> {
    QString op = r.op;
    // Drops the descriptor number, so `2>` is judged like `>`.
    if (!op.isEmpty() && op[0].isDigit()) op.remove(0, 1);
    if (!r.literal || op.startsWith(QLatin1String("<<"))) return RuleAnswer::ask;
    if (op == QLatin1String("<&") || op == QLatin1String(">&")) return std::nullopt;
    // Every operator left except plain `<` counts as writing, which includes `>>`.
    return judgeFile(FileWord{r.target, op != QLatin1String("<"), true, false});
  };
  // Folds one file's answer into the running state: ask is remembered in `asked`, and the result
  // says whether the whole line must be denied.
  const auto worst = [](std::optional<RuleAnswer> a, bool& asked) {
    if (a == RuleAnswer::ask) asked = true;
    return a == RuleAnswer::deny;
  };
  for (const ShellCommand& c : line.commands) {
    const QString prefix = c.assignments.isEmpty() ? QString() : c.assignments + ' ';
    const QString full = prefix + c.canonical;
    // Deny and ask try all four spellings, with and without the leading assignments, so `A=1 git
    // push --force` is still denied. Allow is tested on `full` alone: `npm test*` does not cover
    // `A=1 npm test`.
    const QStringList texts{c.canonical, collapse(c.plain), full, collapse(prefix + c.plain)};
    const auto matches = [&](const QList<QRegularExpression>& res) {
      for (const QString& t : texts)
        if (anyMatch(res, t)) return true;
      return false;
    };
    if (matches(denyRe_)) return RuleAnswer::deny;
    // Words that only expand when it runs may make any command of it.
    if (matches(askRe_) || !c.literal)
      asked = true;
    else if (c.words.isEmpty() || !anyMatch(allowRe_, full))
      unruled = true;
    for (const ShellRedirect& r : c.redirects)
      if (worst(judgeRedirect(r), asked)) return RuleAnswer::deny;
    for (const FileWord& f : fileWords(c))
      if (worst(judgeFile(f), asked)) return RuleAnswer::deny;
    // The script a shell is handed is judged as a line of its own.
    if (const auto script = shellScript(c)) {
      if (script->second || moved) asked = true;
      // The inner call starts with no folder change on record, which is why a script after a `cd`
      // was already set to ask. With the default rules `bash -c "rm -rf /"` is denied through this
      // call, though the outer text matches no deny pattern.
      const std::optional<RuleAnswer> inner = forCommand(script->first, place);
      if (inner == RuleAnswer::deny) return RuleAnswer::deny;
      if (inner == RuleAnswer::ask) asked = true;
      // Allowing `bash*` is not enough; the script's own commands need allow patterns too.
      if (!inner) unruled = true;
    }
    // Set only after the command itself was judged, and never cleared: in `cat a; cd sub; cat b`
    // only the second `cat` is affected.
    if (movesFolder(c)) moved = true;
  }
  // Ask is tested before unruled, so a line with both asks instead of giving no answer.
  if (asked) return RuleAnswer::ask;
  if (unruled) return std::nullopt;
  return RuleAnswer::allow;
}

// Hidden files need two entries each, since reading and editing are separate permissions: `.env`
// gives `Read(./.env)` and `Edit(./.env)`. Read-only files get just the Edit one.
JsonNode AgentRules::claudePermissions() const {
  const auto bash = [](const QStringList& list) {
    QStringList out;
    for (const QString& p : list) out.append(QStringLiteral("Bash(") + claudeCmd(p) + ')');
    return out;
  };
  QStringList deny = bash(deny_);
  for (const QString& g : hidden_) {
    deny.append(QStringLiteral("Read(") + claudePath(g) + ')');
    deny.append(QStringLiteral("Edit(") + claudePath(g) + ')');
  }
  for (const QString& g : readOnly_) deny.append(QStringLiteral("Edit(") + claudePath(g) + ')');
  return JsonNode::object({{QStringLiteral("allow"), stringArray(bash(allow_))},
                           {QStringLiteral("ask"), stringArray(bash(ask_))},
                           {QStringLiteral("deny"), stringArray(deny)}});
}

namespace {

QString geminiCommand(QString pattern) { return pattern.remove('*').trimmed(); }

// Gemini CLI admits every command that begins with an allowed prefix: the
// prefix must not admit one that an ask or deny pattern holds back.
bool admitsAny(const QString& prefix, const QStringList& patterns) {
  for (const QString& p : patterns) {
    const qsizetype star = p.indexOf('*');
    const QString head = (star < 0 ? p : p.left(star)).trimmed();
    // Tests both directions. For the ask pattern `git push*`, the prefix `git` is too wide because
    // `git push` begins with it, and `git push origin` falls inside the pattern. A pattern without
    // a star covers one exact command, so only the first direction applies.
    if (head.startsWith(prefix) || (star >= 0 && prefix.startsWith(head))) return true;
  }
  return false;
}

}  // namespace

// Ask patterns have no entry of their own in the result; they act only by keeping clashing allow
// patterns out. Both keys are left out when their list is empty.
JsonNode AgentRules::geminiSettings() const {
  const auto shell = [](const QStringList& list) {
    QStringList out;
    for (const QString& p : list) out.append(QStringLiteral("run_shell_command(") + geminiCommand(p) + ')');
    return stringArray(out);
  };
  QStringList allowed;
  for (const QString& p : allow_)
    if (!admitsAny(geminiCommand(p), ask_ + deny_)) allowed.append(p);
  JsonNode tools = JsonNode::object();
  if (!allowed.isEmpty()) tools.set(QStringLiteral("allowed"), shell(allowed));
  if (!deny_.isEmpty()) tools.set(QStringLiteral("exclude"), shell(deny_));
  return JsonNode::object({{QStringLiteral("tools"), tools}});
}

// Values of `extra` win, except that objects are merged key by key and lists are joined: `[a, b]`
// with `[b, c]` gives `[a, b, c]`. A list meeting a non-list is replaced, and a base that is no
// object counts as empty.
JsonNode mergeSettings(const JsonNode& base, const JsonNode& extra) {
  JsonNode out = base.isObject() ? base : JsonNode::object();
  for (const auto& [key, value] : extra.members()) {
    const JsonNode& mine = out[key];
    if (mine.isObject() && value.isObject()) {
      out.set(key, mergeSettings(mine, value));
    } else if (mine.isArray() && value.isArray()) {
      JsonNode list = mine;
      // Compared with the growing list, so a value repeated within `extra` is also added just
      // once, and merging the same settings again adds nothing.
      for (const JsonNode& item : value.items())
        if (!list.items().contains(item)) list.append(item);
      out.set(key, list);
    } else {
      out.set(key, value);
    }
  }
  return out;
}
