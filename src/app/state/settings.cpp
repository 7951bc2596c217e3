/*
 * Gives typed access to two stores: ordinary values are JSON nodes in a PreferenceStore, while
 * secrets live in a CredentialStore, with a text copy in the preferences as the fallback when
 * reading. Getters check the node's type, so a value of the wrong type acts like a missing one.
 * The usual setter changes the store and then notifies, but a slider step stays pending until a
 * timer or the destructor flushes it. loadSettings builds both stores before the Settings, which
 * keeps only references to them, and then has the credentials read.
 */
#include "state/settings.h"

#include <QDateTime>
#include <QPointer>
#include <QRandomGenerator>
#include <chrono>
#include <cmath>

#include "asynckit/async.h"
#include "core/log.h"

namespace {
// Folds an absent value and one of another type into the same nullopt, so callers have one missing
// case to handle. An empty string still counts as present.
std::optional<QString> textOf(const std::optional<JsonNode>& v) {
  if (!v || !v->isString()) return std::nullopt;
  return v->toString();
}
}  // namespace

// Takes a field only when its type fits: items of "files" that are not strings are skipped, and
// "active" or "layout" stays unset instead of turning into an empty string.
FolderSession FolderSession::fromJson(const JsonNode& object) {
  FolderSession s;
  for (const JsonNode& item : object["files"].items())
    if (item.isString()) s.files.append(item.toString());
  if (object["active"].isString()) s.active = object["active"].toString();
  if (object["layout"].isString()) s.layout = object["layout"].toString();
  s.saved = true;
  return s;
}

// Unset optionals are left out, which fromJson reads back as unset. The saved flag is not written,
// because a session read from a record is saved by definition.
JsonNode FolderSession::toJson() const {
  QList<JsonNode> items;
  for (const QString& f : files) items.append(JsonNode(f));
  JsonNode o = JsonNode::object({{QStringLiteral("files"), JsonNode::array(items)}});
  if (active) o.set(QStringLiteral("active"), JsonNode(*active));
  if (layout) o.set(QStringLiteral("layout"), JsonNode(*layout));
  return o;
}

// secureCredentials and loadCredentials both walk this list, so a credential key missing from it
// would be neither loaded with the others nor moved out of the preference file.
const QStringList& Settings::credentialKeys() {
  static const QStringList keys{"accountToken", "githubToken", "remoteRunnerToken", "accountPending"};
  return keys;
}

Settings::Settings(PreferenceStore& store, CredentialStore& credentials, QObject* parent)
    : Notifier(parent), store_(store), credentials_(credentials), slideWrite_(new QTimer(this)) {
  // Single shot together with the restart in slide() merges a drag into one write: steps at 0, 100
  // and 200 ms lead to a single flush at about 350 ms.
  slideWrite_->setSingleShot(true);
  slideWrite_->setInterval(kSlideWriteMs);
  connect(slideWrite_, &QTimer::timeout, this, &Settings::flushWrites);
}

// A step made less than 150 ms before the end has not been written by the timer yet, so it is
// written here. The store must therefore outlive this object.
Settings::~Settings() { flushWrites(); }

void Settings::slide(Slider key, double v) {
  struct Range {
    const char* key;
    double lo, hi;
  };
  // Indexed by the Slider value, so the rows must keep the enum's order: roundness is 2 and takes
  // the third row. The bounds repeat those of the matching getters and setters and have to change
  // with them.
  static constexpr Range ranges[] = {{"glowStrength", 0.0, 2.0},
                                     {"panelOpacity", 0.5, 1.4},
                                     {"roundness", 0.0, 2.0},
                                     {"uiScale", kMinUiScale, kMaxUiScale},
                                     {"lineHeight", 1.0, 2.2}};
  // Both comparisons in clamp are false for NaN, which would pass through unchanged, so it has to
  // be stopped before the store and the listeners see it.
  if (std::isnan(v)) return;
  const Range& r = ranges[int(key)];
  store_.setSoon(QLatin1String(r.key), JsonNode(clamp(v, r.lo, r.hi)));
  notify();
  // Every step puts the write off: a drag writes its last value once it pauses, rather than
  // every other frame inside the steps.
  slideWrite_->start();
}

// Stopping the timer first keeps a direct call from being followed by a second, needless one. A
// store error is logged and not passed on, because this runs from a timer slot and from the
// destructor, where an escaping exception would end the program.
void Settings::flushWrites() {
  slideWrite_->stop();
  if (!store_.hasPending()) return;
  try {
    store_.flush();
  } catch (const std::exception& e) {
    AppLog::instance().warn(QStringLiteral("app"),
                            QStringLiteral("Could not save the preferences: %1").arg(QString::fromUtf8(e.what())));
  }
}

// There is no conversion between types: a hand-written string "true" gives the fallback, not true.
bool Settings::flag(const char* key, bool fallback) const {
  const auto v = store_.value(QLatin1String(key));
  return v && v->isBool() ? v->toBool() : fallback;
}

qint64 Settings::integer(const char* key, qint64 fallback) const {
  const auto v = store_.value(QLatin1String(key));
  return v && v->isNumber() ? v->toInteger(fallback) : fallback;
}

double Settings::real(const char* key, double fallback) const {
  const auto v = store_.value(QLatin1String(key));
  return v && v->isNumber() ? v->toDouble(fallback) : fallback;
}

QString Settings::text(const char* key, const QString& fallback) const {
  return textOf(store_.value(QLatin1String(key))).value_or(fallback);
}

// Unlike text(), this lets the caller tell a key that was never set from one set to an empty
// string.
std::optional<QString> Settings::optionalText(const char* key) const {
  return textOf(store_.value(QLatin1String(key)));
}

QStringList Settings::list(const char* key) const {
  QStringList out;
  const auto v = store_.value(QLatin1String(key));
  if (!v || !v->isArray()) return out;
  for (const JsonNode& item : v->items())
    if (item.isString()) out.append(item.toString());
  return out;
}

// The credential store wins whenever it has an entry. The test is for presence, not content, so an
// empty string held there still hides an older copy in the file.
QString Settings::credential(const char* key) const {
  if (auto v = credentials_.get(QLatin1String(key))) return *v;
  // Written to the preference file by an earlier version.
  return text(key, QString());
}

// QCoro tasks start eagerly and nothing is awaited here, so the value is set and the listeners
// have run before the caller gets the task, even if it drops it. If the store throws, notify is
// skipped and the exception waits in the task.
QCoro::Task<void> Settings::put(const char* key, JsonNode value) {
  store_.set(QLatin1String(key), std::move(value));
  notify();
  co_return;
}

// A refused NaN causes neither a write nor a notification. Other values are stored already
// clamped: a font size of 50 with bounds 8 and 40 is written as 40.
QCoro::Task<void> Settings::putReal(const char* key, double value, double lo, double hi) {
  if (std::isnan(value)) co_return;
  const JsonNode clamped(clamp(value, lo, hi));
  co_await put(key, clamped);
}

// Does not notify, so that setGitHub can change several keys and tell the listeners once. The
// strings are taken by value because the coroutine needs them after it resumes.
QCoro::Task<void> Settings::writeCredential(QString key, QString value) {
  co_await credentials_.set(key, value);
  // Whether or not the keyring took it, the value never goes to the file, and
  // an older copy there is stale now.
  if (store_.contains(key)) store_.remove(key);
}

QCoro::Task<void> Settings::putCredential(QString key, QString value) {
  co_await writeCredential(key, value);
  notify();
}

QCoro::Task<void> Settings::secureCredentials() {
  // The object may be destroyed while a credential is being stored, so this pointer is checked
  // after the await before any member is used again.
  const QPointer<Settings> self(this);
  for (const QString& key : credentialKeys()) {
    const auto legacy = textOf(store_.value(key));
    if (!legacy) continue;
    // Needs the credentials to be loaded first, as loadCredentials does. Otherwise a protected
    // copy would look absent and the older file copy would be written over it.
    if (credentials_.get(key)) {
      store_.remove(key);  // the protected copy is the current one
      continue;
    }
    // An empty copy holds nothing to move, so it counts as taken and is removed without asking the
    // credential store.
    bool taken = legacy->isEmpty();
    if (!taken) taken = co_await credentials_.set(key, *legacy);
    if (!self) co_return;
    // Without a keyring the file copy stays, or the value would be lost at exit.
    if (taken) store_.remove(key);
  }
}

// Opening a known folder moves it to the front and does not list it twice: with a, b, c stored,
// adding c gives c, a, b. With eight others stored, a new one pushes out the last.
QCoro::Task<void> Settings::addRecent(QString folderId) {
  QStringList next{folderId};
  for (const QString& f : recentFolders())
    if (f != folderId) next.append(f);
  next = next.mid(0, kMaxRecent);
  QList<JsonNode> items;
  for (const QString& f : next) items.append(JsonNode(f));
  co_await put("recentFolders", JsonNode::array(items));
}

// Writes and notifies even when the folder was not in the list.
QCoro::Task<void> Settings::removeRecent(QString folderId) {
  QList<JsonNode> items;
  for (const QString& f : recentFolders())
    if (f != folderId) items.append(JsonNode(f));
  co_await put("recentFolders", JsonNode::array(items));
}

namespace {
// The sessions are kept as JSON text inside a string value, so they are parsed a second time here.
// Text that does not parse, or is not an object, gives an empty object. The ordered parser
// matters, since member order is what records which session is newest.
JsonNode sessionsOf(const std::optional<JsonNode>& stored) {
  const auto text = textOf(stored);
  if (!text) return JsonNode::object();
  auto parsed = parseJsonOrdered(*text);
  return parsed && parsed->isObject() ? *parsed : JsonNode::object();
}
}  // namespace

JsonNode Settings::sessions() const { return sessionsOf(store_.value(QStringLiteral("folderSessions"))); }

QCoro::Task<void> Settings::saveSession(QString folderId, FolderSession session) {
  // The re-read, the change and the write happen under one lock, so a session
  // another window saves meanwhile is neither lost nor overwritten.
  store_.update(QStringLiteral("folderSessions"), [&](const std::optional<JsonNode>& stored) {
    const JsonNode old = sessionsOf(stored);
    // The saved folder goes first and the others follow in their old order, its own former entry
    // skipped, which keeps the newest in front.
    JsonNode next = JsonNode::object({{folderId, session.toJson()}});
    int kept = 0;
    for (const auto& member : old.members()) {
      if (member.first == folderId) continue;
      // Counts the entry at hand before it is added: with a limit of 20, the 20th other folder
      // gives 20 > 19 and ends the loop, leaving 19 others plus the new one.
      if (++kept > kMaxSessions - 1) break;
      next.set(member.first, member.second);
    }
    return JsonNode(writeJson(next));
  });
  co_return;
}

std::optional<FolderSession> Settings::sessionFor(const QString& folderId, const QString& pathPrefix) const {
  const JsonNode map = sessions();
  // A saved record wins even if its file list is empty, so a folder closed without open tabs does
  // not get the legacy files back.
  if (map.contains(folderId) && map[folderId].isObject()) return FolderSession::fromJson(map[folderId]);
  // "/home/a" must not take the files of "/home/ab".
  const QString under = pathPrefix.endsWith(QLatin1Char('/')) ? pathPrefix : pathPrefix + QLatin1Char('/');
  QStringList files;
  for (const QString& p : list("openFiles"))
    if (p == pathPrefix || p.startsWith(under)) files.append(p);
  if (files.isEmpty()) return std::nullopt;
  return FolderSession{files, std::nullopt, std::nullopt, false};
}

QString Settings::pocketKey() {
  const QString stored = text("pocketKey", QString());
  if (!stored.isEmpty()) return stored;
  using namespace std::chrono;
  // The key is the clock in microseconds followed by a 24-bit random number, both in base 36. The
  // random part is not padded, so it adds one to five characters.
  const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  const quint32 random = QRandomGenerator::global()->generate() & 0xFFFFFFu;
  const QString key = QString::number(micros, 36) + QString::number(random, 36);
  // A failure to store is only logged, and the caller still gets the key.
  try {
    store_.set(QStringLiteral("pocketKey"), JsonNode(key));
  } catch (const std::exception& e) {
    AppLog::instance().warn(QStringLiteral("app"), QStringLiteral("Cannot store the pocket key"), e);
  }
  return key;
}

// Notifies once, after all five values are set, so that listeners are not told while the new token
// still stands beside the former login.
QCoro::Task<void> Settings::setGitHub(QString token, QString login, qint64 id, QString name, QString email) {
  co_await writeCredential(QStringLiteral("githubToken"), token);
  store_.set(QStringLiteral("githubLogin"), JsonNode(login));
  store_.set(QStringLiteral("githubId"), JsonNode(id));
  store_.set(QStringLiteral("githubName"), JsonNode(name));
  store_.set(QStringLiteral("githubEmail"), JsonNode(email));
  notify();
}

// Removing the keys, not writing defaults, lets each getter answer with its own fallback, such as
// 1.0 for uiScale, so the defaults are kept in one place.
QCoro::Task<void> Settings::resetAppearance() {
  for (const char* key : {"iconThemeId", "accentColor", "glassEffect", "glowStrength", "panelOpacity",
                          "roundness", "uiScale", "lineHeight"})
    store_.remove(QLatin1String(key));
  notify();
  co_return;
}

QCoro::Task<void> Settings::loadCredentials() {
  const QPointer<Settings> self(this);
  QStringList before;
  // These answers are compared with the same getters' answers at the end. A token that only moved
  // from the file to the credential store reads the same both times and causes no notification.
  for (const QString& key : credentialKeys()) before.append(credential(qPrintable(key)));
  QCoro::Task<void> reading = credentials_.load(credentialKeys());
  co_await std::move(reading);
  if (!self) co_return;
  // A failed move must not end the task: the load above may already have changed what the getters
  // answer, and the comparison below still has to run.
  try {
    co_await secureCredentials();
  } catch (const std::exception& e) {
    AppLog::instance().warn(QStringLiteral("app"),
                            QStringLiteral("Cannot move credentials out of the preferences"), e);
  }
  if (!self) co_return;
  QStringList after;
  for (const QString& key : credentialKeys()) after.append(credential(qPrintable(key)));
  if (after != before) notify();
}

QCoro::Task<LoadedSettings> loadSettings(QString preferencePath, std::unique_ptr<CredentialStore> credentials,
                                         CredentialReads reads) {
  LoadedSettings out;
  out.store = std::make_unique<PreferenceStore>(preferencePath);
  try {
    out.store->reload();
  } catch (const std::exception& e) {
    AppLog::instance().warn(QStringLiteral("app"), QStringLiteral("Cannot read the preferences"), e);
  }
  out.credentials = credentials ? std::move(credentials) : std::make_unique<KeychainCredentialStore>();
  // The references are to the objects the two pointers own, so they stay valid when the result is
  // moved to the caller. LoadedSettings declares settings last, so it is destroyed first and its
  // final flush still finds the store.
  out.settings = std::make_unique<Settings>(*out.store, *out.credentials);
  if (reads == CredentialReads::inBackground) {
    asynckit::detach(out.settings->loadCredentials(), QStringLiteral("reading the credentials"));
  } else {
    co_await out.settings->loadCredentials();
  }
  co_return out;
}

// A project's record is the rules' hash alone, or, once more is trusted, an
// object of the hash and the trusted keys.
bool Settings::agentRulesConfirmed(const QString& workspace, const QString& hash) const {
  const std::optional<JsonNode> confirmed = store_.value(QStringLiteral("agentRulesConfirmed"));
  // An empty hash is refused outright, so it cannot match a record that reads as an empty string.
  if (!confirmed || !confirmed->isObject() || hash.isEmpty()) return false;
  const JsonNode& record = (*confirmed)[workspace];
  return (record.isObject() ? record["rules"].toString() : record.toString()) == hash;
}

void Settings::confirmAgentRules(const QString& workspace, const QString& hash) {
  store_.update(QStringLiteral("agentRulesConfirmed"), [&](const std::optional<JsonNode>& old) {
    JsonNode confirmed = old && old->isObject() ? *old : JsonNode::object();
    JsonNode record = confirmed[workspace];
    // An object record keeps its trusted entries and gets only a new hash; a plain or absent
    // record becomes the hash string itself.
    if (record.isObject())
      record.set(QStringLiteral("rules"), JsonNode(hash));
    else
      record = JsonNode(hash);
    confirmed.set(workspace, record);
    return confirmed;
  });
  notify();
}

QStringList Settings::trustedEntries(const QString& workspace) const {
  const std::optional<JsonNode> confirmed = store_.value(QStringLiteral("agentRulesConfirmed"));
  QStringList out;
  if (!confirmed || !confirmed->isObject()) return out;
  const JsonNode& record = (*confirmed)[workspace];
  // A record that is still a plain hash has no entries, so the list is empty.
  if (!record.isObject() || !record["entries"].isArray()) return out;
  for (const JsonNode& key : record["entries"].items())
    if (key.isString()) out.append(key.string());
  return out;
}

void Settings::setTrustedEntries(const QString& workspace, const QStringList& keys) {
  store_.update(QStringLiteral("agentRulesConfirmed"), [&](const std::optional<JsonNode>& old) {
    JsonNode confirmed = old && old->isObject() ? *old : JsonNode::object();
    const JsonNode& was = confirmed[workspace];
    JsonNode record = JsonNode::object();
    // Carries the confirmed hash over from either form: a plain "abc" becomes an object with rules
    // "abc" and the new entries. With no earlier hash, "rules" is left out, so trusting entries
    // records no confirmation of the rules.
    if (was.isObject() && was["rules"].isString())
      record.set(QStringLiteral("rules"), was["rules"]);
    else if (was.isString())
      record.set(QStringLiteral("rules"), was);
    JsonNode list = JsonNode::array();
    for (const QString& key : keys) list.append(key);
    record.set(QStringLiteral("entries"), list);
    confirmed.set(workspace, record);
    return confirmed;
  });
  notify();
}
