/*
 * Splits a command line into simple commands roughly as sh would, without running or expanding
 * anything. Reader moves one index through the text: list() handles separators, word() reads one
 * word with its quoting, take() files it under the pending command and redirect() reads
 * redirections. Substitutions and subshells are read as commands too, and theirs go into the same
 * result. Whatever the reader can't model clears `sure`, which is not set again, and reading goes
 * on where it can so that callers still see the commands found.
 */
#include "agents/shell_line.h"

#include <QRegularExpression>
#include <utility>

namespace {

// Deeper nesting of substitutions than this is not read at all.
constexpr int kMaxDepth = 32;

bool isBlank(QChar c) { return c == ' ' || c == '\t'; }

// Characters that end an unquoted word. "#" is not among them: it opens a comment only where a
// word could start, so "a#b" stays one word.
bool endsWord(QChar c) {
  return isBlank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' ||
         c == ')';
}

bool isReserved(const QString& word) {
  static const QStringList reserved{"!",    "{",  "}",   "case", "do", "done", "elif",  "else",
                                    "esac", "fi", "for", "if",   "in", "then", "until", "while"};
  return reserved.contains(word);
}

// Written so that sh reads it back as this one word.
QString quoteWord(const QString& word) {
  // The empty word fails this pattern and is written as ''. A quote inside a word closes the
  // string, is escaped and opens it again: it's becomes 'it'\''s'.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
  if (plain.match(word).hasMatch()) return word;
  QString quoted = word;
  quoted.replace('\'', QLatin1String("'\\''"));
  return '\'' + quoted + '\'';
}

// One word in two forms: a"b c" has the value a b c and the raw text a"b c". `expands` marks a "$"
// or backtick, `pattern` an unquoted "*", "?" or "[", and `tilde` an unquoted "~" at the start.
struct Word {
  QString value;  // after quote removal
  QString raw;    // as written, without line continuations
  bool quoted = false;
  bool expands = false;
  bool pattern = false;
  bool tilde = false;
};

class Reader {
 public:
  // The text is held by reference and must outlive the reader.
  Reader(const QString& text, ShellLine& out, int depth) : s_(text), out_(out), depth_(depth) {}

  // Commands up to the end or, with `close`, up to an unmatched ")".
  void list(bool close);
  // A delimiter still queued means no newline came after it, so its body never began.
  void finish() {
    if (!heredocs_.isEmpty()) unsure();
  }

 private:
  enum class Sep { newline, list, andOr, close };

  struct Pending {
    ShellCommand command;
    bool has = false;       // anything at all, a compound command included
    bool named = false;     // the program's name was read
    bool compound = false;  // a subshell stood here
  };

  bool end() const { return i_ >= s_.size(); }
  // Gives a null character past the end, so looking ahead needs no bounds check.
  QChar at(qsizetype k) const { return k < s_.size() ? s_[k] : QChar(); }
  // sh drops a backslash-newline pair even inside an operator, so this runs between the characters
  // of "&&" or ">>" as well as between words.
  void skipContinuations() {
    while (at(i_) == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') i_ += 2;
  }
  void skipBlanks() {
    while (true) {
      skipContinuations();
      if (end() || !isBlank(s_[i_])) return;
      ++i_;
    }
  }
  void unsure() { out_.sure = false; }

  bool endCommand(Pending& p, Sep sep, bool& need);
  void take(Pending& p, Word w);
  void redirect(Pending& p, const QString& fd);
  Word word();
  void doubleQuoted(Word& w);
  void dollar(Word& w);
  void braces();
  void backtick(Word& w);
  void heredocBodies();

  const QString& s_;
  ShellLine& out_;
  int depth_;
  qsizetype i_ = 0;
  QList<std::pair<QString, bool>> heredocs_;  // delimiter, leading tabs stripped
};

void Reader::list(bool close) {
  // Moving to the end of the text lets all the outer levels finish too, instead of reading on from
  // the middle of the nesting.
  if (depth_ > kMaxDepth) {
    unsure();
    i_ = s_.size();
    return;
  }
  ++depth_;
  Pending p;
  bool need = false;  // after "&&", "||" or "|" a command must follow
  while (true) {
    skipBlanks();
    if (end()) {
      endCommand(p, Sep::newline, need);
      // Either the ")" is missing or the line ends after an operator, as in "a &&".
      if (close || need) unsure();
      break;
    }
    const QChar c = s_[i_];
    if (c == '#') {
      while (!end() && s_[i_] != '\n') ++i_;
    } else if (c == '\n') {
      ++i_;
      endCommand(p, Sep::newline, need);
      // Here-document bodies start right after the newline, so they are skipped before more
      // commands are read.
      heredocBodies();
    } else if (c == ';') {
      ++i_;
      skipContinuations();
      if (at(i_) == ';') {
        ++i_;
        // ";;" belongs to a case statement, which is not modelled.
        unsure();
      }
      endCommand(p, Sep::list, need);
    } else if (c == '&') {
      ++i_;
      skipContinuations();
      if (at(i_) == '&') {
        ++i_;
        endCommand(p, Sep::andOr, need);
      } else {
        // A single "&" separates commands as ";" does and needs nothing after it.
        endCommand(p, Sep::list, need);
      }
    } else if (c == '|') {
      ++i_;
      skipContinuations();
      if (at(i_) == '|') ++i_;
      endCommand(p, Sep::andOr, need);
    } else if (c == '<' || c == '>') {
      redirect(p, QString());
    } else if (c == '(') {
      ++i_;
      unsure();
      // A subshell, or a function's definition after its name: both run
      // commands we only look into.
      if (!p.has) {
        // Reads up to the matching ")". For "(rm x)" the inner call records "rm x", and `compound`
        // keeps the empty outer command from being recorded too.
        list(true);
        p.has = p.compound = true;
      }
    } else if (c == ')') {
      ++i_;
      if (close) {
        if (!endCommand(p, Sep::close, need)) unsure();
        break;
      }
      unsure();
    } else {
      Word w = word();
      skipContinuations();
      // "2>err" redirects descriptor 2, but in "2 >err" the blank makes the 2 an ordinary
      // argument, as quotes would.
      const bool ioNumber =
          !w.quoted && w.raw.size() == 1 && w.raw[0].isDigit() && (at(i_) == '<' || at(i_) == '>');
      if (ioNumber)
        redirect(p, w.raw);
      else
        take(p, std::move(w));
    }
  }
  --depth_;
}

// False when sh would call the separator a syntax error.
bool Reader::endCommand(Pending& p, Sep sep, bool& need) {
  if (!p.has) {
    // An empty line is fine and leaves `need` alone, so "a &&", a newline and "b" still read as a
    // complete line.
    if (sep == Sep::newline) return true;
    if (sep == Sep::close) return !need;
    unsure();
    return false;
  }
  ShellCommand& c = p.command;
  // A bare subshell adds nothing here, but "(a) > log" is recorded without words so that its
  // redirect is seen.
  if (!p.compound || !c.words.isEmpty() || !c.redirects.isEmpty() || !c.assignments.isEmpty())
    out_.commands.append(c);
  p = Pending{};
  need = sep == Sep::andOr;
  return true;
}

void Reader::take(Pending& p, Word w) {
  ShellCommand& c = p.command;
  p.has = true;
  static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
  // Tested on the raw text, so quotes around the name rule an assignment out. In "A=1 make B=2"
  // only A=1 is one, because B=2 follows the program's name.
  if (!p.named && assignment.match(w.raw).hasMatch()) {
    c.assignments += (c.assignments.isEmpty() ? QString() : QStringLiteral(" ")) + w.raw;
    // sh also expands a "~" after the "=", as in A=~/x, which the word's `tilde` flag doesn't
    // catch.
    if (w.expands || w.raw.contains('~')) c.literal = false;
    return;
  }
  // Quotes take the keyword's meaning away. `named` stays false, so in "then rm x" the next word
  // becomes the program's name.
  if (!p.named && !w.quoted && isReserved(w.value)) {
    // Compound commands are not read; the words after the keyword still
    // make a command, so that deny patterns see it.
    unsure();
    return;
  }
  const bool literal = !w.expands && !w.tilde;
  // A glob makes the command non-literal only in the program's name. In "ls *.txt" the command
  // stays literal and just that word is marked in `expanded`, which runs parallel to `words`.
  if (!literal || (!p.named && w.pattern)) c.literal = false;
  p.named = true;
  c.words.append(w.value);
  c.expanded.append(!literal || w.pattern);
  // Different spellings of a literal word end up the same: r"m" gives rm. Globs and expansions
  // keep their raw text, since quoting them would change what they mean.
  const QString canonical = literal && !w.pattern ? quoteWord(w.value) : w.raw;
  const QString plain = literal ? w.value : w.raw;
  c.canonical += (c.canonical.isEmpty() ? QString() : QStringLiteral(" ")) + canonical;
  c.plain += (c.plain.isEmpty() ? QString() : QStringLiteral(" ")) + plain;
}

void Reader::redirect(Pending& p, const QString& fd) {
  const QChar c = s_[i_++];
  skipContinuations();
  const QChar n = at(i_);
  QString op(c);
  if (c == '<' && n == '<') {
    ++i_;
    skipContinuations();
    op = QStringLiteral("<<");
    if (at(i_) == '-') {
      ++i_;
      op = QStringLiteral("<<-");
    }
  } else if ((c == '<' && (n == '&' || n == '>')) || (c == '>' && (n == '>' || n == '&' || n == '|'))) {
    ++i_;
    op += n;
  }
  skipBlanks();
  // After blanks a "#" opens a comment, so it can't be a target either.
  if (end() || endsWord(s_[i_]) || s_[i_] == '#') {
    unsure();  // no target
    return;
  }
  const Word t = word();
  skipContinuations();
  // sh reads a digit before "<" or ">" as a descriptor wherever it stands.
  if (!t.quoted && t.raw.size() == 1 && t.raw[0].isDigit() && (at(i_) == '<' || at(i_) == '>')) unsure();
  ShellRedirect r;
  r.op = fd + op;
  r.target = t.value;
  r.literal = !t.expands && !t.pattern && !t.tilde;
  // The delimiter is queued after quote removal, and its body is skipped at the next newline. The
  // body itself isn't examined, hence the doubt.
  if (op.startsWith(QLatin1String("<<"))) {
    unsure();
    heredocs_.append({t.value, op == QLatin1String("<<-")});
  } else if (op == QLatin1String("<&") || op == QLatin1String(">&")) {
    // "2>&1" and "2>&-" pass; ">&log" does not.
    const bool fdTarget = t.value.size() == 1 && (t.value[0].isDigit() || t.value[0] == '-');
    if (t.quoted || !fdTarget) unsure();  // sh: "Bad fd number"
  }
  p.command.redirects.append(r);
  p.has = true;
}

Word Reader::word() {
  Word w;
  while (true) {
    skipContinuations();
    if (end()) break;
    const QChar c = s_[i_];
    if (endsWord(c)) break;
    if (c == '\\') {
      if (i_ + 1 >= s_.size()) {
        // A backslash at the very end stands for itself.
        w.value += c;
        w.raw += c;
        ++i_;
        continue;
      }
      w.value += s_[i_ + 1];
      w.raw += s_.mid(i_, 2);
      w.quoted = true;
      i_ += 2;
    } else if (c == '\'') {
      // Nothing is special inside single quotes, not even a backslash. Without a closing quote the
      // rest of the text becomes part of the word.
      const qsizetype close = s_.indexOf('\'', i_ + 1);
      w.quoted = true;
      if (close < 0) {
        unsure();
        w.value += s_.mid(i_ + 1);
        w.raw += s_.mid(i_);
        i_ = s_.size();
      } else {
        w.value += s_.mid(i_ + 1, close - i_ - 1);
        w.raw += s_.mid(i_, close - i_ + 1);
        i_ = close + 1;
      }
    } else if (c == '"') {
      doubleQuoted(w);
    } else if (c == '$') {
      dollar(w);
    } else if (c == '`') {
      backtick(w);
    } else {
      // Quoted and escaped characters take the branches above, so only bare ones set these flags.
      if (c == '*' || c == '?' || c == '[') w.pattern = true;
      if (c == '~' && w.raw.isEmpty()) w.tilde = true;
      w.value += c;
      w.raw += c;
      ++i_;
    }
  }
  return w;
}

void Reader::doubleQuoted(Word& w) {
  w.quoted = true;
  w.raw += s_[i_++];
  while (true) {
    skipContinuations();
    if (end()) {
      unsure();
      return;
    }
    const QChar c = s_[i_];
    if (c == '"') {
      w.raw += c;
      ++i_;
      return;
    }
    // Within double quotes a backslash escapes only these four characters; before any other it
    // stays in the value.
    if (c == '\\' && i_ + 1 < s_.size() && QStringView(u"$`\"\\").contains(s_[i_ + 1])) {
      w.value += s_[i_ + 1];
      w.raw += s_.mid(i_, 2);
      i_ += 2;
    } else if (c == '$') {
      dollar(w);
    } else if (c == '`') {
      backtick(w);
    } else {
      w.value += c;
      w.raw += c;
      ++i_;
    }
  }
}

void Reader::dollar(Word& w) {
  const qsizetype start = i_++;
  w.expands = true;
  if (depth_ > kMaxDepth) {
    unsure();
    i_ = s_.size();
    return;
  }
  skipContinuations();
  const QChar c = at(i_);
  // A "$" at the very end is kept as text, though `expands` is already set.
  if (end()) {
  } else if (c == '(') {
    // A command substitution, or arithmetic: either way what is inside is
    // read as commands.
    ++i_;
    // This returns just past the ")", so the text taken below spans the whole substitution. Inner
    // commands are recorded first: "echo $(date)" gives date, then echo.
    list(true);
  } else if (c == '{') {
    ++i_;
    // braces() and dollar() can call each other without passing through list(), so the depth has
    // to be counted here to bound nested "${".
    ++depth_;
    braces();
    --depth_;
  } else if (c.isLetter() || c == '_') {
    while (!end() && (s_[i_].isLetterOrNumber() || s_[i_] == '_')) ++i_;
  } else if (c.isDigit() || QStringView(u"@*#?-$!").contains(c)) {
    // Takes one character, so "$12" is "$1" followed by a plain 2, as in sh.
    ++i_;
  }
  const QString text = s_.mid(start, i_ - start);
  w.value += text;
  w.raw += text;
}

void Reader::braces() {
  // A scratch word whose text is thrown away. The calls matter for moving the index and recording
  // commands, such as "rm y" in ${x:-$(rm y)}.
  Word inner;
  while (true) {
    skipContinuations();
    if (end()) {
      unsure();
      return;
    }
    const QChar c = s_[i_];
    if (c == '}') {
      ++i_;
      return;
    }
    if (c == '\\') {
      // This may step past the end; end() still holds then, and mid() in dollar() clips the
      // length.
      i_ += 2;
    } else if (c == '\'') {
      const qsizetype close = s_.indexOf('\'', i_ + 1);
      if (close < 0) {
        unsure();
        i_ = s_.size();
        return;
      }
      i_ = close + 1;
    } else if (c == '"') {
      doubleQuoted(inner);
    } else if (c == '$') {
      dollar(inner);
    } else if (c == '`') {
      backtick(inner);
    } else {
      ++i_;
    }
  }
}

void Reader::backtick(Word& w) {
  const qsizetype start = i_++;
  w.expands = true;
  QString inner;
  bool closed = false;
  while (!end()) {
    const QChar c = s_[i_];
    if (c == '`') {
      ++i_;
      closed = true;
      break;
    }
    // One level of escaping is removed, so \` turns into a real backtick in `inner` and the second
    // reader sees the nested substitution.
    if (c == '\\' && i_ + 1 < s_.size() && QStringView(u"$`\\\n").contains(s_[i_ + 1])) {
      if (s_[i_ + 1] != '\n') inner += s_[i_ + 1];
      i_ += 2;
    } else {
      inner += c;
      ++i_;
    }
  }
  if (!closed) unsure();
  const QString text = s_.mid(start, i_ - start);
  w.value += text;
  w.raw += text;
  ShellLine sub;
  // The unescaped text no longer lines up with s_, so it needs a reader with its own index.
  // Passing the depth on keeps the nesting limit in force.
  Reader reader(inner, sub, depth_ + 1);
  reader.list(false);
  reader.finish();
  out_.commands.append(sub.commands);
  unsure();
}

void Reader::heredocBodies() {
  for (const auto& [delimiter, stripTabs] : std::as_const(heredocs_)) {
    bool found = false;
    while (!end() && !found) {
      qsizetype lineEnd = s_.indexOf('\n', i_);
      if (lineEnd < 0) lineEnd = s_.size();
      QString line = s_.mid(i_, lineEnd - i_);
      // "<<-" strips leading tabs from the closing line as well, so an indented delimiter still
      // matches.
      if (stripTabs)
        while (line.startsWith('\t')) line.remove(0, 1);
      found = line == delimiter;
      // Steps over the newline but never beyond the end. If the delimiter doesn't appear, the rest
      // of the text is consumed as the body.
      i_ = qMin(lineEnd + 1, s_.size());
    }
  }
  heredocs_.clear();
}

}  // namespace

// Malformed input still returns the commands found so far, so callers must look at `sure` before
// they treat the list as complete.
ShellLine readShellLine(const QString& line) {
  ShellLine out;
  // sh never sees past a NUL in its argument.
  if (line.contains(QChar(0))) out.sure = false;
  Reader reader(line, out, 0);
  reader.list(false);
  reader.finish();
  return out;
}
