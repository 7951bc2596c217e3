/*
 * Redacts, formats, keeps and reads back the records of the application log. add() strips
 * credentials from a message, its error and its stack, puts the entry into a bounded in-memory
 * ring, writes the formatted text to the log file and notifies. openFile() opens that file and,
 * once, feeds its earlier lines through parseLogLines() to the front of the ring.
 * LogEntry::format() and the line pattern must stay in step, as must formatLogTime() and
 * parseLogTime(). Times are microseconds since the Unix epoch.
 */
#include "core/log.h"

#include "core/log_file_io.h"
#include "core/user_error.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {
constexpr qint64 kDayMicros = 24LL * 3600 * 1000 * 1000;
const QString kRedacted = QStringLiteral("[redacted]");

// C++ division truncates towards zero; this rounds down, so that times before 1970 leave a
// non-negative rest: floorDiv(-1, 1000) is -1, not 0.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

QString rstrip(const QString& s) {
  qsizetype n = s.size();
  while (n > 0 && s.at(n - 1).isSpace()) --n;
  return s.left(n);
}

QDateTime localOf(qint64 micros) { return QDateTime::fromMSecsSinceEpoch(floorDiv(micros, 1000), Qt::LocalTime); }

// Replaces every match of `re` by what `replace` makes of it.
QString replaceAll(const QString& text, const QRegularExpression& re,
                   const std::function<QString(const QRegularExpressionMatch&)>& replace) {
  QString out;
  qsizetype last = 0;
  auto it = re.globalMatch(text);
  if (!it.hasNext()) return text;
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    out += replace(m);
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

struct Rule {
  QRegularExpression re;
  std::function<QString(const QRegularExpressionMatch&)> replace;
};

// Built on the first call and shared from then on. redact() applies the rules in list order, each
// to the result of the one before.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> list = [] {
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    // Known names, and any name whose last word (after "_" or "-") says it
    // holds a credential: GITHUB_TOKEN, access-token, private_key, x_auth.
    const QString named = QStringLiteral("[a-z0-9]+(?:[_-][a-z0-9]+)*[_-](?:token|secret|password|passwd|key|auth)");
    // Groups in these lists must stay non-capturing: the replacements below take captures by
    // number, and another capturing group would shift them.
    const QString names =
        QStringLiteral(
            "access_token|refresh_token|id_token|token|code_verifier|code_challenge|device_code|user_code|code|"
            "client_secret|secret|password|passwd|pwd|api_?key|apikey|auth|authorization|cookie|session|state|sig|"
            "signature|") +
        named;
    // Folder names such as "code" or "state" are too common for paths.
    const QString segments =
        QStringLiteral("tokens?|secrets?|keys?|password|passwd|api_?key|apikey|auth|session|sig|signature|") + named;
    std::vector<Rule> r;
    // The minimum of eight characters leaves ordinary phrases alone: "token expired" stays,
    // because "expired" has seven.
    r.push_back({QRegularExpression(QStringLiteral(R"re(\b(Bearer|Basic|token)\s+[A-Za-z0-9._~+/=-]{8,})re"), ci),
                 [](const auto& m) { return m.captured(1) + QStringLiteral(" [redacted]"); }});
    // The value runs on to a comma or the end of the line, blanks and semicolons included, so
    // "Cookie: a=1; b=2" becomes "Cookie: [redacted]".
    r.push_back({QRegularExpression(QStringLiteral(R"re(\b(authorization|cookie|set-cookie|x-api-key|x-auth-token|)re"
                                                   R"re(private-token)(\s*[:=]\s*)[^\s,;]+(?:[^\n,]*)?)re"),
                                    ci),
                 [](const auto& m) { return m.captured(1) + m.captured(2) + kRedacted; }});
    // The value may hold escaped quotes: it ends at the first quote that is
    // not escaped, or with the line when it was cut short.
    r.push_back({QRegularExpression(QStringLiteral(R"re("(%1)"(\s*:\s*)"(?:[^"\\\n]|\\.)*"?)re").arg(names), ci),
                 [](const auto& m) {
                   // The closing quote is written even when the match had none, so a value that
                   // was cut short still ends as a string.
                   return QStringLiteral("\"") + m.captured(1) + QStringLiteral("\"") + m.captured(2) +
                          QStringLiteral("\"[redacted]\"");
                 }});
    // The same inside a JSON text that is itself a JSON string value (an
    // escaped message of a protocol): \"token\":\"...\".
    r.push_back({QRegularExpression(QStringLiteral(R"re(\\"(%1)\\"(\s*:\s*)\\")re"
                                                   R"re((?:[^"\\\n]|\\[^"\\]|\\\\(?:\\"|\\\\|[^"\\]))*(?:\\")?)re")
                                        .arg(names),
                                    ci),
                 [](const auto& m) {
                   // A quote inside the value carries three backslashes here and is consumed as
                   // part of it; a quote behind a single backslash ends the value.
                   return QStringLiteral("\\\"") + m.captured(1) + QStringLiteral("\\\"") + m.captured(2) +
                          QStringLiteral("\\\"[redacted]\\\"");
                 }});
    // Also command-line options: --access-token=...
    r.push_back({QRegularExpression(QStringLiteral(R"re(([?&;\s]|^)((?:--?)?(?:%1))=([^&\s#"']+))re").arg(names), ci),
                 [](const auto& m) { return m.captured(1) + m.captured(2) + QStringLiteral("=[redacted]"); }});
    r.push_back({QRegularExpression(QStringLiteral(R"re((\b[a-z][a-z0-9+.-]*://)[^/\s:@]+:[^/\s@]+@)re"), ci),
                 [](const auto& m) { return m.captured(1) + QStringLiteral("[redacted]@"); }});
    // A path segment that follows a segment naming a credential, when it looks
    // like one: 16 or more token characters, a digit among them, the whole
    // segment. Words alone ("/auth/callback") stay.
    r.push_back({QRegularExpression(QStringLiteral(R"re((/(?:%1)/)(?=[A-Za-z_~+=-]*[0-9])[A-Za-z0-9_~+=-]{16,})re"
                                                   R"re((?=[/?#&\s"']|$))re")
                                        .arg(segments),
                                    ci),
                 [](const auto& m) { return m.captured(1) + kRedacted; }});
    // Found by shape alone, with no name needed beside it. Case matters in this rule, unlike in
    // those above.
    r.push_back({QRegularExpression(QStringLiteral(R"re(\bgh[pousr]_[A-Za-z0-9]{20,}\b|\bgithub_pat_[A-Za-z0-9_]{20,}\b)re")),
                 [](const auto&) { return kRedacted; }});
    r.push_back({QRegularExpression(QStringLiteral(R"re(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,})re")),
                 [](const auto&) { return kRedacted; }});
    // Compiles the patterns now instead of at their first match, which is what makes
    // prepareRedaction() worth calling early.
    for (auto& rule : r) rule.re.optimize();
    return r;
  }();
  return list;
}

// Private-key blocks: from a begin marker to the nearest end marker. Done by
// hand rather than with a lazy pattern, which would rescan the rest of the
// text from every begin marker that has no end.
QString redactPrivateKeys(const QString& text) {
  static const QRegularExpression begin(QStringLiteral("-----BEGIN [A-Z ]*PRIVATE KEY-----"));
  static const QRegularExpression end(QStringLiteral("-----END [A-Z ]*PRIVATE KEY-----"));
  QString out;
  qsizetype last = 0;
  qsizetype from = 0;
  bool changed = false;
  for (;;) {
    const auto b = begin.match(text, from);
    if (!b.hasMatch()) break;
    const auto e = end.match(text, b.capturedEnd());
    if (!e.hasMatch()) break;  // no later begin marker has an end either
    out += QStringView(text).mid(last, b.capturedStart() - last);
    out += QStringLiteral("[redacted private key]");
    // Both positions move past the end marker, so the next search starts behind the block and the
    // next copy leaves it out.
    last = from = e.capturedEnd();
    changed = true;
  }
  if (!changed) return text;
  out += QStringView(text).mid(last);
  return out;
}

// Captures time, level, source and message, in that order. The blank after "]" is optional because
// parseLogLines() strips line ends, which removes it when the message is empty.
const QRegularExpression& logLine() {
  static const QRegularExpression re(QStringLiteral(
      R"re(^(\d{4}-\d\d-\d\dT[\d:.]+(?:Z|[+-]\d\d:?\d\d)?) (DEBUG|INFO|WARN|ERROR)\s+\[([^\]]*)\] ?(.*)$)re"));
  return re;
}

std::optional<LogLevel> levelOfLabel(const QString& label) {
  for (LogLevel l : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error})
    if (logLevelLabel(l) == label) return l;
  return std::nullopt;
}

qint64 systemMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

QString logLevelLabel(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return QStringLiteral("DEBUG");
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::warning: return QStringLiteral("WARN");
    case LogLevel::error: return QStringLiteral("ERROR");
  }
  return QStringLiteral("INFO");
}

// Writes local time without a zone, which parseLogTime() reads back as local. Milliseconds are
// always present and microseconds only when not zero: a fraction of 500000 gives ".500", 500250
// gives ".500250". clock() cuts this text by position.
QString formatLogTime(qint64 micros) {
  // localtime_r rather than QDateTime: this runs for every record.
  const qint64 seconds = floorDiv(micros, 1000000);
  const qint64 fraction = micros - seconds * 1000000;
  const time_t t = time_t(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return localOf(micros).toString(Qt::ISODateWithMs);
  char buffer[48];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(fraction / 1000));
  if (fraction % 1000 != 0) n += std::snprintf(buffer + n, sizeof buffer - size_t(n), "%03d", int(fraction % 1000));
  return QString::fromLatin1(buffer, n);
}

std::optional<qint64> parseLogTime(const QString& text) {
  static const QRegularExpression re(QStringLiteral(
      R"re(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d)(?:\.(\d{1,9}))?)?(Z|[+-]\d\d:?\d\d)?$)re"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  // The pattern checks only the number of digits; month 13 or hour 25 gets this far and is turned
  // down by the validity test below.
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  QDateTime dt;
  const QString zone = m.captured(8);
  if (zone.isEmpty()) {
    dt = QDateTime(date, time, Qt::LocalTime);
  } else if (zone == QLatin1String("Z")) {
    dt = QDateTime(date, time, Qt::UTC);
  } else {
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    // The offset in seconds, with or without a colon in the text: "+05:30" gives 5 * 3600 + 30 *
    // 60 = 19800, and "-05:30" gives -19800.
    const int offset = (digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60) * (zone.at(0) == '-' ? -1 : 1);
    dt = QDateTime(date, time, QTimeZone(offset));
  }
  if (!dt.isValid()) return std::nullopt;
  // Padded and cut to six digits so that it counts microseconds: "5" becomes 500000 and "1234567"
  // becomes 123456. The QTime above holds whole seconds, so the fraction is added just once.
  const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
  return dt.toMSecsSinceEpoch() * 1000 + fraction.toLongLong();
}

QString LogEntry::format() const {
  QString out = formatLogTime(time) + QLatin1Char(' ') + logLevelLabel(level).leftJustified(5) + QStringLiteral(" [") +
                source + QStringLiteral("] ");
  // Lines of the message after the first are indented like detail lines, so
  // that a line inside a message never reads back as a record of its own.
  const QStringList messageLines = message.split(QLatin1Char('\n'));
  // Splitting an empty message still gives one empty string, so there is always a first line.
  out += messageLines.first();
  for (qsizetype i = 1; i < messageLines.size(); ++i) out += QStringLiteral("\n    ") + messageLines.at(i);
  if (detail && !detail->isEmpty()) {
    // Without this, newlines at the end of a stack would add lines holding nothing but the
    // indentation.
    const QString d = rstrip(*detail);
    if (!d.isEmpty())
      for (const QString& line : d.split(QLatin1Char('\n'))) out += QStringLiteral("\n    ") + line;
  }
  return out;
}

bool LogEntry::matches(const QString& query) const {
  if (query.isEmpty()) return true;
  return message.contains(query, Qt::CaseInsensitive) || source.contains(query, Qt::CaseInsensitive) ||
         (detail && detail->contains(query, Qt::CaseInsensitive));
}

// The date and the "T" take 11 characters; the next 12 are the time to the millisecond, as in
// "07:08:09.123". Microseconds are cut off.
QString LogEntry::clock() const { return formatLogTime(time).mid(11, 12); }
QString LogEntry::shortClock() const { return clock().left(8); }

QString redact(const QString& text, const QStringList& secrets) {
  QString out = text;
  // Known values go first, while they are still whole: a rule that replaced part of one would
  // leave a rest that no longer equals it. An empty value is skipped, as replacing it would insert
  // the marker around every character.
  for (const QString& secret : secrets)
    if (!secret.isEmpty()) out.replace(secret, kRedacted);
  // A later rule may widen an earlier result: "Authorization: Bearer abcd1234" becomes
  // "Authorization: Bearer [redacted]", then "Authorization: [redacted]".
  for (const Rule& rule : rules()) out = replaceAll(out, rule.re, rule.replace);
  return redactPrivateKeys(out);
}

void prepareRedaction() { rules(); }

// Removes one leading label, so "Exception: disk full" gives "disk full". Trimming comes first
// because the pattern is anchored to the start of the text.
QString describeError(const ErrorValue& error) {
  static const QRegularExpression label(QStringLiteral(R"re(^(Exception|_Exception|Error):\s*)re"));
  QString text = error.text.trimmed();
  const auto m = label.match(text);
  if (m.hasMatch()) text.remove(0, m.capturedLength());
  return text;
}

// A line that matches logLine() and has a valid time starts a record; other lines that are not
// empty join the detail of the record before. Further lines of a multi-line message therefore come
// back as detail, not as message.
QList<LogEntry> parseLogLines(const QStringList& lines) {
  QList<LogEntry> out;
  std::optional<LogEntry> current;
  QStringList detail;
  auto finish = [&] {
    if (!current) return;
    if (!detail.isEmpty()) current->detail = detail.join(QLatin1Char('\n'));
    out.append(*current);
    current.reset();
    detail.clear();
  };
  for (const QString& raw : lines) {
    const QString line = rstrip(raw);
    const auto m = logLine().match(line);
    if (m.hasMatch()) {
      if (auto time = parseLogTime(m.captured(1))) {
        finish();
        // The level can be dereferenced unchecked because the pattern admits only the four labels
        // that levelOfLabel() knows. A label added to one must be added to the other.
        current = LogEntry{*time, *levelOfLabel(m.captured(2)), m.captured(3), m.captured(4), std::nullopt};
        continue;
      }
    }
    // Lines ahead of the first record have nothing to belong to and are dropped.
    if (!current || line.isEmpty()) continue;
    // Takes off just the four blanks that format() adds, so deeper indentation within a stack
    // survives.
    detail.append(line.startsWith(QLatin1String("    ")) ? line.mid(4) : line);
  }
  finish();
  return out;
}

// Never deleted, so the log can still be used while other static objects are destroyed at exit.
AppLog& AppLog::instance() {
  static AppLog* log = new AppLog(LogFile::instance());
  return *log;
}

AppLog::AppLog(LogFile& file, QObject* parent)
    : Notifier(parent), file_(file), secrets_([] { return QStringList(); }), now_(systemMicros) {}

void AppLog::add(LogLevel level, const QString& source, const QString& message, std::optional<ErrorValue> error,
                 std::optional<QString> stack) {
  QStringList secrets;
  // Values under six characters are not searched for, since replacing something that short would
  // also hit ordinary text.
  for (const QString& s : secrets_ ? secrets_() : QStringList())
    if (s.size() >= 6) secrets.append(s);
  QString text = redact(message, secrets);
  if (error) {
    const QString errorText = redact(describeError(*error), secrets);
    // Both texts are already redacted, so they compare alike. "Save failed" with the error "disk
    // full" becomes "Save failed: disk full"; an error text that is empty or already in the
    // message adds nothing.
    if (!text.contains(errorText)) text = text.isEmpty() ? errorText : text + QStringLiteral(": ") + errorText;
  }
  std::optional<QString> detail;
  // A stack is kept when there is no error value or when the error is not marked isException;
  // otherwise it is dropped.
  const bool fault = !error || !error->isException;
  if (stack && !stack->trimmed().isEmpty() && fault) detail = redact(*stack, secrets);
  LogEntry entry{now_(), level, source, text, detail};
  ring_.push_back(entry);
  while (ring_.size() > size_t(kRingSize)) ring_.pop_front();
  // The counters run until clear() and do not go down when an old record leaves the ring.
  if (level == LogLevel::error) ++errorCount_;
  if (level == LogLevel::warning) ++warningCount_;
  file_.write(entry.format());
  notify();
}

// Empties only the memory side: the file is not touched, and earlierAdded_ stays set, so a later
// openFile() does not bring the old lines back.
void AppLog::clear() {
  ring_.clear();
  errorCount_ = 0;
  warningCount_ = 0;
  notify();
}

QString AppLog::export_(const QList<LogEntry>& entries) const {
  QStringList lines;
  lines.reserve(entries.size());
  for (const LogEntry& e : entries) lines.append(e.format());
  return lines.join(QLatin1Char('\n'));
}

std::optional<QString> AppLog::filePath() const { return file_.path(); }

QCoro::Task<void> AppLog::openFile() {
  co_await file_.open();
  // Tested after the await and set with no suspension in between, so calls that overlap on one
  // thread add the earlier lines only once.
  if (earlierAdded_) co_return;
  earlierAdded_ = true;
  addEarlier(file_.earlierLines());
}

// Puts records of the last 24 hours in front of those of this run. They do not raise the error and
// warning counters and are not written to the file again.
void AppLog::addEarlier(const QStringList& lines) {
  const qint64 cut = now_() - kDayMicros;
  QList<LogEntry> records;
  for (LogEntry& e : parseLogLines(lines))
    if (e.time > cut) records.append(std::move(e));
  if (records.isEmpty()) return;
  // One place is set aside for the marker entry. Staying within the room matters because add()
  // trims from the front, where these records go.
  const int room = kRingSize - 1 - length();
  if (room <= 0) return;
  const int take = std::min(room, 500);
  // Keeps the end of the list, which holds the newest records as the file is written in order.
  if (records.size() > take) records = records.mid(records.size() - take);
  // Takes the time of the oldest record of this run, so the marker does not appear later than what
  // follows it.
  const qint64 markerTime = ring_.empty() ? now_() : ring_.front().time;
  ring_.push_front(LogEntry{markerTime, LogLevel::info, QStringLiteral("app"),
                            QStringLiteral("Lines above are from before Velmora last started"), std::nullopt});
  // Pushing to the front reverses the order, hence the walk from the back: A, B, C end up as A, B,
  // C, marker, then this run.
  for (auto it = records.rbegin(); it != records.rend(); ++it) ring_.push_front(*it);
  notify();
}
