/*
 * Puts waiting permission requests and review cards on a relay as items and carries the answers
 * back to the engine and the board. After start() two paths run side by side: changes go through a
 * short delay into sync(), which puts and removes items, while _loop() holds a listing open and
 * passes each result through received() to apply(). They share mine_, which maps the ids on the
 * relay to what they stand for, and run_, whose change tells a suspended coroutine that its run is
 * over. Call stop() to take the items off the relay, as the destructor just ends the waits.
 */
#include "agents/pocket_inbox.h"

#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <algorithm>
#include <atomic>

#include "account/account_service.h"
#include "agents/engine.h"
#include "agents/tasks.h"
#include "asynckit/async.h"
#include "core/json_writer.h"
#include "core/log.h"

namespace {

const QString kSource = QStringLiteral("agents");

// A value in its text form, as the relay's other clients would print it.
QString textForm(const QJsonValue& v, const QString& missing) {
  // Only a missing key gives the fallback; a JSON null becomes the text "null". Whole numbers lose
  // their fraction, so 3.0 reads "3", while 0.1 keeps 17 digits and reads "0.10000000000000001".
  switch (v.type()) {
    case QJsonValue::String:
      return v.toString();
    case QJsonValue::Bool:
      return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      const double d = v.toDouble();
      if (d == double(qint64(d))) return QString::number(qint64(d));
      return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
      return QStringLiteral("null");
    case QJsonValue::Undefined:
      break;
  }
  return missing;
}

bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

// Token-like parts of a command line stay on this computer.
QString redacted(const QString& text) {
  const AppLog::Secrets& secrets = AppLog::instance().secrets();
  return redact(text, secrets ? secrets() : QStringList{});
}

// Stable across processes: the tag names one checkout in every window.
QString pathTag(const QString& path) {
  // An FNV-1a hash over UTF-16 units instead of bytes. Qt's own qHash can be seeded per process,
  // so it would not give a stable tag. The low 20 bits make at most four base-36 characters.
  quint32 h = 2166136261u;
  for (const QChar c : path) {
    h ^= c.unicode();
    h *= 16777619u;
  }
  return QString::number(h & 0xFFFFF, 36);
}


}  // namespace

// ---- Items.

QList<PocketOption> PocketItem::permissionOptions() {
  // apply() compares the answer with these ids: "allow" and "always" are matched by name and any
  // other text denies, so a renamed id must change there too.
  return {{"allow", "Allow", "primary"}, {"always", "Always allow", ""}, {"deny", "Deny", "danger"}};
}

QList<PocketOption> PocketItem::reviewOptions() {
  return {{"accept", "Accept", "primary"}, {"reject", "Reject", "danger"}};
}

// Text fields take any JSON type, but a wrongly typed list, answer, answered_by or created throws.
// parseListing() lets that through, so one such item fails the whole listing and version_ stays
// where it was.
PocketItem PocketItem::fromJson(const QJsonValue& value) {
  if (!value.isObject()) throw PocketError("inbox item: not an object");
  const QJsonObject o = value.toObject();
  PocketItem item;
  item.id = textForm(o.value("id"), QStringLiteral("null"));
  item.kind = textForm(o.value("kind"), QStringLiteral("null"));
  item.device = textForm(o.value("device"), QString());
  item.project = textForm(o.value("project"), QString());
  item.agent = textForm(o.value("agent"), QString());
  item.title = textForm(o.value("title"), QString());
  item.detail = textForm(o.value("detail"), QString());
  const QJsonValue options = o.value("options");
  if (options.isArray()) {
    for (const QJsonValue& e : options.toArray()) {
      if (!e.isObject()) continue;
      const QJsonObject opt = e.toObject();
      item.options.append({textForm(opt.value("id"), QStringLiteral("null")),
                           textForm(opt.value("label"), QStringLiteral("null")),
                           textForm(opt.value("tone"), QString())});
    }
  } else if (!absent(options)) {
    throw PocketError("inbox item: options is not a list");
  }
  const QJsonValue answer = o.value("answer");
  if (answer.isString()) {
    // An empty answer counts as none, so apply() treats the item as still open.
    if (!answer.toString().isEmpty()) item.answer = answer.toString();
  } else if (!absent(answer)) {
    throw PocketError("inbox item: answer is not a text");
  }
  if (const QJsonValue by = o.value("answered_by"); !by.isString() && !absent(by))
    throw PocketError("inbox item: answered_by is not a text");
  if (const QJsonValue created = o.value("created"); !created.isDouble() && !absent(created))
    throw PocketError("inbox item: created is not a number");
  return item;
}

QByteArray PocketItem::toJson() const {
  QList<JsonNode> opts;
  for (const PocketOption& o : options) {
    QList<JsonNode::Member> m = {{"id", o.id}, {"label", o.label}};
    // Left out when plain; fromJson() reads a missing tone as empty, so the option survives the
    // round trip.
    if (!o.tone.isEmpty()) m.append({"tone", o.tone});
    opts.append(JsonNode::object(m));
  }
  const JsonNode body = JsonNode::object({{"kind", kind},
                                          {"device", device},
                                          {"project", project},
                                          {"agent", agent},
                                          {"title", title},
                                          {"detail", detail},
                                          {"options", JsonNode::array(opts)}});
  return writeJson(body).toUtf8();
}

// ---- The relay's client.

PocketApi::~PocketApi() = default;

RelayPocketApi::RelayPocketApi(QString base, Headers headers, Get get, Send send, std::function<void()> abort)
    : base_(std::move(base)),
      headers_(std::move(headers)),
      get_(std::move(get)),
      send_(std::move(send)),
      abort_(std::move(abort)) {}

// The path is appended as it is, so an id in it must already have gone through encoded().
QUrl RelayPocketApi::_u(const QString& path, const QList<std::pair<QString, QString>>& query) const {
  QUrl url(base_ + QStringLiteral("/api/agent-inbox") + path);
  if (!query.isEmpty()) {
    QUrlQuery q;
    for (const auto& [k, v] : query) q.addQueryItem(k, v);
    url.setQuery(q);
  }
  return url;
}

namespace {
// Percent-encoding keeps an id within one path segment: "a/b" becomes "/a%2Fb" instead of two
// segments.
QString encoded(const QString& id) { return u'/' + QString::fromLatin1(QUrl::toPercentEncoding(id)); }
}  // namespace

PocketListing RelayPocketApi::parseListing(const QString& body) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    throw PocketError("inbox list: not a JSON object");
  const QJsonObject o = doc.object();
  // Missing items leave the list empty and a missing version leaves 0, which received() takes for
  // a reset once version_ is above 0.
  PocketListing out;
  const QJsonValue items = o.value("items");
  if (items.isArray()) {
    for (const QJsonValue& v : items.toArray())
      if (v.isObject()) out.items.append(PocketItem::fromJson(v));
  } else if (!absent(items)) {
    throw PocketError("inbox list: items is not a list");
  }
  const QJsonValue version = o.value("version");
  if (version.isDouble())
    out.version = qint64(version.toDouble());
  else if (!absent(version))
    throw PocketError("inbox list: version is not a number");
  return out;
}

QCoro::Task<PocketListing> RelayPocketApi::list(qint64 since) {
  // The relay is asked to answer within 25 s, well under the 40 s transfer timeout of the request,
  // so a quiet inbox ends in a normal reply and not in an error.
  const QUrl url =
      _u(QString(), {{"since", QString::number(since)}, {"wait", QString::number(kWaitSeconds)}});
  const HttpHeaders headers = headers_();
  const Reply reply = co_await get_(url, headers);
  if (reply.status != 200) throw PocketError("inbox list: " + std::to_string(reply.status));
  PocketListing out = parseListing(reply.body);
  co_return out;
}

QCoro::Task<void> RelayPocketApi::put(PocketItem item) {
  HttpHeaders headers = headers_();
  headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
  const QUrl url = _u(encoded(item.id));
  const QByteArray body = item.toJson();
  const Reply reply = co_await send_("PUT", url, headers, body);
  if (reply.status >= 300) throw PocketError("inbox put: " + std::to_string(reply.status));
}

QCoro::Task<void> RelayPocketApi::remove(QString id) {
  const HttpHeaders headers = headers_();
  const QUrl url = _u(encoded(id));
  // The status is not looked at: a refused removal passes silently, and just a failing request
  // throws.
  co_await send_("DELETE", url, headers, QByteArray());
}

QCoro::Task<bool> RelayPocketApi::answer(QString id, QString option, QString device) {
  HttpHeaders headers = headers_();
  headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
  const QUrl url = _u(encoded(id) + QStringLiteral("/answer"));
  const QByteArray body = writeJson(JsonNode::object({{"option", option}, {"device", device}})).toUtf8();
  const Reply reply = co_await send_("POST", url, headers, body);
  // A refusal by the relay is an ordinary false; a request that fails in transport still throws.
  co_return reply.status < 300;
}

void RelayPocketApi::abort() {
  if (abort_) abort_();
}

namespace {

// Tags the requests of one client, so that its held listing can be found and aborted.
constexpr auto kTagAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 44);

QCoro::Task<RelayPocketApi::Reply> call(QPointer<LoggingClient> client, QByteArray method, QUrl url,
                                        HttpHeaders headers, QByteArray body, int timeoutMs, int tag) {
  if (!client) throw PocketError("inbox: the account's client is gone");
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  request.setTransferTimeout(timeoutMs);
  request.setAttribute(kTagAttribute, tag);
  const bool withBody = method == "PUT" || method == "POST";
  if (!withBody) method = method == "GET" ? QByteArray("GET") : QByteArray("DELETE");
  const HttpBody payload = withBody ? HttpBody(body) : HttpBody();
  QPointer<QNetworkReply> reply = co_await client->send(request, method, payload);
  // Owns the reply from here on, so that each way out below, throws included, disposes of it. The
  // QPointer beside it tells whether something else deleted the reply first.
  std::unique_ptr<QNetworkReply, DeleteLater> owner(reply.data());
  {
    ReplyWatch watch(reply);
    while (reply && !reply->isFinished()) co_await nextMove(watch);
  }
  if (!reply) {
    // The reply is already deleted, so the owner must let go of its stale pointer or it would be
    // deleted a second time.
    owner.release();
    throw PocketError("inbox: the request was cancelled");
  }
  // Qt's codes below ContentAccessDenied are network and proxy failures, among them the
  // OperationCanceledError of an abort, and these throw. HTTP refusals such as 404 lie above and
  // go on as a status for the caller to judge.
  if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
    throw PocketError("inbox: " + reply->errorString().toStdString());
  RelayPocketApi::Reply out;
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.body = QString::fromUtf8(reply->readAll());
  co_return out;
}

}  // namespace

std::shared_ptr<PocketApi> RelayPocketApi::forAccount(AccountService& account) {
  if (account.status() != AccountStatus::signedIn || !account.client()) return nullptr;
  static std::atomic<int> tags{0};
  // A fresh tag for each client made here, so abort() reaches the requests of this object alone
  // even though the account's HTTP client is shared.
  const int tag = ++tags;
  QPointer<LoggingClient> client(account.client());
  // The functions below can outlive the account, so they hold guarded pointers; without the
  // account the headers are empty, and without the client call() throws.
  QPointer<AccountService> owner(&account);
  Headers headers = [owner] { return owner ? owner->authHeaders() : HttpHeaders{}; };
  Get get = [client, tag](QUrl url, HttpHeaders h) {
    return call(client, "GET", url, h, {}, kListTimeoutMs, tag);
  };
  Send send = [client, tag](QByteArray method, QUrl url, HttpHeaders h, QByteArray body) {
    return call(client, method, url, h, body, kSendTimeoutMs, tag);
  };
  auto abort = [client, tag] {
    if (!client) return;
    // Just running GETs with this tag are aborted, so a put, an answer or a removal under way is
    // left to finish.
    for (QNetworkReply* r : client->inner().findChildren<QNetworkReply*>())
      if (r->request().attribute(kTagAttribute).toInt() == tag &&
          r->operation() == QNetworkAccessManager::GetOperation && r->isRunning())
        r->abort();
  };
  return std::make_shared<RelayPocketApi>(account.serviceUrl(), headers, get, send, abort);
}

// ---- The inbox.

PocketInbox::PocketInbox(AgentEngine& agents, TaskBoard& tasks, ApiProvider api, Text device, QString key,
                         Text project, QObject* parent)
    : Notifier(parent),
      agents_(agents),
      tasks_(tasks),
      api_(std::move(api)),
      device_(std::move(device)),
      key_(std::move(key)),
      project_(std::move(project)),
      wait_([this](int ms) { return pause(ms); }) {}

PocketInbox::~PocketInbox() {
  // The loops end with the inbox, so that none stays suspended on a timer or a
  // listing nobody keeps: the held listing is aborted and the waits end.
  going_ = true;
  running_ = false;
  ++run_;
  // Emptied before the abort, so that whatever the abort sets off already finds listing_ clear.
  if (std::shared_ptr<PocketApi> held = std::exchange(listing_, nullptr)) held->abort();
  // A copy, because ending a pause resumes its coroutine, and that erases the pause from pauses_
  // while this loop is still walking.
  const std::vector<std::shared_ptr<Pause>> pauses = pauses_;
  for (const std::shared_ptr<Pause>& p : pauses) p->end();
}

namespace {
// Suspends until its pause is resumed, by its timer or by the inbox going.
struct PauseAwaiter {
  std::shared_ptr<PocketInbox::Pause> pause;
  bool await_ready() const noexcept { return pause->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { pause->handle = h; }
  void await_resume() const noexcept {}
};
}  // namespace

void PocketInbox::Pause::end() {
  if (done) return;
  // Marked before resuming, so a second end, by the timer or the destructor, does nothing. The
  // handle is cleared first as well, since the resumed coroutine may run to its end and free its
  // frame.
  done = true;
  if (handle) std::exchange(handle, nullptr).resume();
}

QCoro::Task<void> PocketInbox::pause(int ms) {
  // Once the inbox is being destroyed no new wait may begin: nothing would be left to end it.
  if (going_) co_return;
  auto pause = std::make_shared<Pause>();
  pauses_.push_back(pause);
  // The timer is the inbox's: it goes with it, and the inbox ends the pause then.
  QTimer::singleShot(ms, this, [pause] { pause->end(); });
  // Named: GCC 12 destroys a co_await expression's temporaries twice.
  PauseAwaiter awaiter{pause};
  co_await awaiter;
  std::erase(pauses_, pause);
}

const QString& PocketInbox::processTag() {
  static const QString tag = [] {
    const quint64 r = QRandomGenerator::system()->generate64();
    return QString::number(r & 0xFFFFFFFFFFull, 36);
  }();
  return tag;
}

QStringList PocketInbox::mine() const { return mine_.keys(); }

QString PocketInbox::_idFor(const std::shared_ptr<AgentItem>& item, AgentPermission* permission) {
  // The engine's address alone does not identify a request, since a freed one can be reused. The
  // weak pointer has to lead to the same item, otherwise a new id is made, such as "k-t-p2" for
  // key "k" and process tag "t".
  const auto it = ids_.constFind(permission);
  if (it != ids_.cend() && it->item.lock() == item) return it->id;
  // Counted for the whole process, so two inboxes of one process never share an id either.
  static int next = 1;
  const QString id = key_ + u'-' + processTag() + QStringLiteral("-p") + QString::number(next++);
  ids_.insert(permission, {item, id});
  return id;
}

QString PocketInbox::_idForCard(const AgentTask& card) const {
  // Built from the checkout and the card instead of a counter, so each sync gives a card the same
  // id, and cards with equal ids in different checkouts stay apart.
  const QString path = QFileInfo(agents_.root()).absoluteFilePath();
  return key_ + u'-' + processTag() + u'-' + pathTag(path) + u'-' + card.id;
}

void PocketInbox::start() {
  if (running_) return;
  running_ = true;
  // The loop keeps this number. If a stop and a new start happen while an old loop is waiting, it
  // wakes, sees a different run_ and ends, so two loops do not go on polling.
  const int run = ++run_;
  engineLink_ = connect(&agents_, &Notifier::changed, this, &PocketInbox::_changed);
  boardLink_ = connect(&tasks_, &Notifier::changed, this, &PocketInbox::_changed);
  // Schedules a first sync for what was already waiting before the signals were connected.
  _changed();
  asynckit::detach(_loop(run), QStringLiteral("the pocket inbox's polling"));
  notify();
}

// A burst of changes (every streamed chunk notifies the engine) syncs once,
// at most the delay after its first change: restarting the wait at each
// change would hold a waiting permission back while any agent streams.
void PocketInbox::_changed() {
  if (!running_ || syncPending_) return;
  syncPending_ = true;
  asynckit::detach(debounced(run_), QStringLiteral("the pocket inbox's sync"));
}

namespace {
// Counts a coroutine of the inbox from its start to its end.
struct InFlight {
  QPointer<PocketInbox> inbox;
  int* count;
  InFlight(PocketInbox* i, int* c) : inbox(i), count(c) { ++*count; }
  ~InFlight() {
    // The count lives inside the inbox, so it is touched only while the inbox exists; a coroutine
    // may end after it.
    if (inbox) --*count;
  }
};
}  // namespace

QCoro::Task<void> PocketInbox::debounced(int run) {
  QPointer<PocketInbox> self(this);
  const InFlight counted(this, &inFlight_);
  co_await wait_(kSyncDelayMs);
  // The QPointer is still set while the inbox's destructor resumes this wait, as QObject's own
  // destructor clears it later, so going_ is needed too. An outdated run leaves syncPending_
  // alone, because stop() has reset it and a newer run may have set it again.
  if (!self || going_ || run != run_) co_return;
  // Cleared before the sync, so a change that comes while it waits for the relay schedules another
  // one.
  syncPending_ = false;
  co_await sync();
}

QCoro::Task<void> PocketInbox::sync() {
  QPointer<PocketInbox> self(this);
  std::shared_ptr<PocketApi> api = running_ ? api_() : nullptr;
  if (!running_ || !api) co_return;
  const int run = run_;

  struct Wanted {
    QString id;
    PocketItem item;
    Mine mine;
  };
  // The list is complete before the first co_await below, so the raw session and card pointers of
  // these loops are not used after a suspension, when they might be gone.
  QList<Wanted> wanted;
  const QString device = device_();
  const QString project = project_();
  QSet<const AgentPermission*> live;
  for (const auto& [session, permission] : agents_.waiting()) {
    // Finds the shared pointer behind the raw one, for Mine to watch weakly. If none is found it
    // stays null, and apply() then treats the request as expired.
    std::shared_ptr<AgentItem> shared;
    for (const AgentItemPtr& i : session->items)
      if (i.get() == permission) shared = i;
    live.insert(permission);
    PocketItem item;
    item.id = _idFor(shared, permission);
    item.kind = QStringLiteral("permission");
    item.title = redacted(permission->title);
    QStringList detail;
    if (!permission->command.isEmpty()) detail.append(permission->command);
    if (!permission->reason.isEmpty()) detail.append(permission->reason);
    item.detail = redacted(detail.join(u'\n'));
    item.options = PocketItem::permissionOptions();
    item.device = device;
    item.project = project;
    item.agent = session->agent ? session->agent->name : QString();
    wanted.append({item.id, item, Mine{permission, shared, nullptr}});
  }
  // Ids of requests that were answered or dropped go, so a new request at a reused address gets its own.
  for (auto it = ids_.begin(); it != ids_.end();)
    it = live.contains(it.key()) ? std::next(it) : ids_.erase(it);

  for (AgentTask* card : tasks_.inColumn(TaskColumn::review)) {
    // A busy card is not wanted, so an item it already has on the relay is removed below and put
    // again after the agent finishes.
    if (card->session && card->session->busy) continue;
    int pending = 0;
    for (const ProposedFilePtr& f : tasks_.drafts(*card))
      if (f->state == ChangeState::pending) ++pending;
    // The parts make one line: three pending files and a passed badge with the key "tests" give "3
    // files changed · tests passed". The worktree text appears just when no draft is pending.
    QStringList parts;
    if (pending > 0)
      parts.append(QString::number(pending) +
                   (pending == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
                   QStringLiteral(" changed"));
    else if (card->place == TaskPlace::worktree)
      parts.append(QStringLiteral("Changes in a worktree"));
    for (const auto& [key, badge] : card->badges) {
      const QString state = badge.state == BadgeState::pass   ? QStringLiteral("passed")
                            : badge.state == BadgeState::fail ? QStringLiteral("failed")
                                                              : QStringLiteral("running");
      parts.append(key + u' ' + state);
    }
    PocketItem item;
    item.id = _idForCard(*card);
    item.kind = QStringLiteral("review");
    item.title = redacted(card->title);
    item.detail = redacted(parts.join(QStringLiteral(" · ")));
    item.options = PocketItem::reviewOptions();
    item.device = device;
    item.project = project;
    const std::shared_ptr<AgentInfo> agent = agents_.agent(card->agent);
    item.agent = agent ? agent->name : card->agent;
    // Holds the card by shared pointer, since the answer may come long after this sync.
    wanted.append({item.id, item, Mine{nullptr, {}, tasks_.keep(*card)}});
  }

  QSet<QString> wantedIds;
  for (const Wanted& w : wanted) wantedIds.insert(w.id);
  for (const QString& id : mine_.keys()) {
    if (wantedIds.contains(id)) continue;
    // Dropped before the request, so an answer listed while the removal is under way finds no
    // entry and is not applied.
    mine_.remove(id);
    try {
      co_await api->remove(id);
    } catch (...) {
    }
    if (!self) co_return;
  }
  for (const Wanted& w : wanted) {
    if (mine_.contains(w.id)) continue;
    bool put = false;
    try {
      co_await api->put(w.item);
      put = true;
    } catch (const std::exception& e) {
      AppLog::instance().warn(kSource,
                              QStringLiteral("Cannot put a pocket item: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    // A failed item stays out of mine_, so the next sync tries it again.
    if (!put) continue;
    if (!running_ || run != run_) {
      // Stopped meanwhile: the stop already cleared what this window had put.
      try {
        co_await api->remove(w.id);
      } catch (...) {
      }
      co_return;
    }
    // Recorded after the relay took it: stop() removes just the ids in mine_, and a put caught in
    // between by a stop is undone above.
    mine_.set(w.id, w.mine);
  }
}

QCoro::Task<void> PocketInbox::_loop(int run) {
  QPointer<PocketInbox> self(this);
  const InFlight counted(this, &inFlight_);
  int backOff = 1;
  while (running_ && run == run_) {
    std::shared_ptr<PocketApi> api = api_();
    if (!api) {
      co_await wait_(kSignedOutWaitMs);
      if (!self || going_) co_return;
      continue;
    }
    // C++ allows no co_await inside a catch handler, so the outcome is kept here and the back-off
    // wait follows after the try block.
    bool ok = false;
    try {
      // Keeps the very object that sends the listing, because abort() finds requests by that
      // object's tag. A later api_() might return another one.
      listing_ = api;
      PocketListing listing = co_await api->list(version_);
      if (!self) co_return;
      // Compared first, since a newer run may have stored its own listing here while this one was
      // held.
      if (listing_ == api) listing_.reset();
      // A listing that ends after a stop is dropped: applied, it could accept
      // a card after the person turned approvals off.
      if (!running_ || run != run_) co_return;
      co_await received(listing.items, listing.version);
      ok = true;
    } catch (const std::exception& e) {
      // The abort made by stop() also arrives as an exception; with the run over it is expected
      // and not logged.
      if (self && running_ && run == run_)
        AppLog::instance().warn(kSource, QStringLiteral("Pocket inbox: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    if (listing_ == api) listing_.reset();
    if (ok) {
      backOff = 1;
      // Asks again without a pause, as the relay's holding of the request sets the pace.
      continue;
    }
    if (!running_ || run != run_) co_return;
    co_await wait_(backOff * 1000);
    if (!self || going_) co_return;
    // Repeated failures wait 1, 2, 4, 8, 16, 32 and then 60 seconds each time; one good listing
    // starts again at 1.
    backOff = std::clamp(backOff * 2, 1, kMaxBackOffSeconds);
  }
}

QCoro::Task<void> PocketInbox::received(QList<PocketItem> items, qint64 version) {
  const qint64 old = version_;
  version_ = version;
  // Versions otherwise do not go down: with version_ at 12, a listing of version 3 means a reset.
  // Its items are not applied; clearing mine_ makes sync() treat each wanted item as not yet put.
  if (version < old) {
    // The relay's inbox was reset: put everything anew.
    mine_ = {};
    co_await sync();
    co_return;
  }
  co_await apply(std::move(items));
}

QCoro::Task<void> PocketInbox::apply(QList<PocketItem> items) {
  QPointer<PocketInbox> self(this);
  for (const PocketItem& item : items) {
    const Mine* found = mine_.find(item.id);
    if (!found || !item.answer) continue;
    // A copy, because the removal on the next line ends the life of what found points to, and the
    // card must stay alive across the waits below.
    const Mine entry = *found;
    // Taken out before acting, so the same answer in a later listing is not applied twice.
    mine_.remove(item.id);
    if (entry.permission) {
      bool waiting = false;
      // Both tests are needed: the address must still be waiting, and the original item must be
      // alive, or a new request at a reused address would get an answer meant for the old one.
      for (const auto& [session, permission] : agents_.waiting())
        if (permission == entry.permission && !entry.permissionItem.expired()) waiting = true;
      if (waiting) {
        const PermissionAnswer answer = *item.answer == QLatin1String("allow") ? PermissionAnswer::allowOnce
                                        : *item.answer == QLatin1String("always")
                                            ? PermissionAnswer::allowAlways
                                            : PermissionAnswer::deny;
        agents_.answer(entry.permission, answer);
      }
    } else if (entry.card && entry.card->column == TaskColumn::review) {
      if (*item.answer == QLatin1String("accept")) {
        co_await tasks_.accept(*entry.card, false);
      } else {
        co_await tasks_.reject(*entry.card);
      }
      if (!self) co_return;
    }
    // The item leaves the relay even if its answer came too late to be used, as it is no longer in
    // mine_ for sync() to remove.
    if (std::shared_ptr<PocketApi> api = api_()) {
      try {
        co_await api->remove(item.id);
      } catch (...) {
      }
      if (!self) co_return;
    }
  }
  QList<PocketItem> others;
  // The dash matters: with the key "ab" alone, an item "abc-1" of another installation would pass
  // for our own.
  const QString own = key_ + u'-';
  for (const PocketItem& item : items)
    if (!item.id.startsWith(own) && !item.answer) others.append(item);
  QStringList now, before;
  for (const PocketItem& i : others) now.append(i.id);
  for (const PocketItem& i : items_) before.append(i.id);
  // The ids and their order decide, so a listing that brings the same open items does not notify.
  if (now != before) {
    items_ = others;
    notify();
  }
}

QCoro::Task<bool> PocketInbox::answer(PocketItem item, QString option) {
  std::shared_ptr<PocketApi> api = api_();
  if (!api) co_return false;
  QPointer<PocketInbox> self(this);
  const QString device = device_();
  const bool taken = co_await api->answer(item.id, option, device);
  if (!self) co_return taken;
  // Removed whether or not the relay took the answer; if the call throws, the list stays as it was
  // and the caller gets the exception.
  items_.removeIf([&](const PocketItem& i) { return i.id == item.id; });
  notify();
  co_return taken;
}

QCoro::Task<void> PocketInbox::stop() {
  if (!running_) co_return;
  QPointer<PocketInbox> self(this);
  // All state changes before the first co_await, so a put or listing still under way finds its run
  // ended whenever it resumes.
  running_ = false;
  ++run_;
  syncPending_ = false;
  disconnect(engineLink_);
  disconnect(boardLink_);
  if (std::shared_ptr<PocketApi> held = std::exchange(listing_, nullptr)) held->abort();
  // Copied before mine_ is cleared, as the removals below still need the ids; one that fails does
  // not keep the rest from being tried.
  const QStringList ids = mine_.keys();
  mine_ = {};
  if (std::shared_ptr<PocketApi> api = api_()) {
    for (const QString& id : ids) {
      try {
        co_await api->remove(id);
      } catch (...) {
      }
      if (!self) co_return;
    }
  }
  items_.clear();
  notify();
}
