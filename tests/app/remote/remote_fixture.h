/*
 * Lets tests steer both ends of a remote run: what the account reports and what the relay answers.
 * RemoteWorld ties them together by pointing the account at its own fake relay, and a test may
 * change account.url before it connects. For work that must stay unfinished, start() hands a task
 * to keep(), which fills the State that Pending reads. Once done() is true, the test looks at
 * value() or error().
 */
#pragma once
// An account whose status and address a test sets, settings in a temporary
// folder, and a relay with a runner behind it.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>

#include "account/account_service.h"
#include "core/credentials.h"
#include "core/log.h"
#include "remote/runner_service.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/fake_relay.h"

class TestAccount : public AccountService {
 public:
  AccountStatus status() const override { return status_; }
  QString serviceUrl() const override { return url; }
  HttpHeaders authHeaders() const override {
    if (token.isEmpty()) return {};
    return {qMakePair(QByteArray("authorization"), "Bearer " + token.toUtf8())};
  }
  void set(AccountStatus s) {
    status_ = s;
    notify();
  }
  QString url;
  QString token = QStringLiteral("account-token");

 private:
  AccountStatus status_ = AccountStatus::signedIn;
};

struct RemoteWorld {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  TestAccount account;
  testing_support::FakeRelay relay;

  RemoteWorld() {
    AppLog::instance().clear();
    account.url = relay.baseUrl();
  }
  // The body runs before the members are destroyed, so queued calls left over from the test still
  // find account, settings and relay.
  ~RemoteWorld() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
};

inline RunnerInfo onlineRunner(const QString& id = QStringLiteral("r1"), const QString& name = QStringLiteral("box")) {
  RunnerInfo r;
  r.id = id;
  r.name = name;
  r.online = true;
  r.isOwner = true;
  return r;
}

// A task left running while the test looks: its value or failure once done.
template <typename T>
struct Pending {
  struct State {
    bool done = false;
    std::optional<T> value;
    QString error;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  bool done() const { return state->done; }
  // Valid only after done() and without a failure; before that, or after an exception, the
  // optional is empty.
  T& value() { return *state->value; }
  const QString& error() const { return state->error; }
};

template <typename T>
QCoro::Task<void> keep(QCoro::Task<T> task, std::shared_ptr<typename Pending<T>::State> state) {
  try {
    state->value.emplace(co_await std::move(task));
  } catch (const std::exception& e) {
    state->error = QString::fromUtf8(e.what());
  }
  state->done = true;
}

template <typename T>
Pending<T> start(QCoro::Task<T>&& task) {
  Pending<T> p;
  // The returned task is dropped: a QCoro task starts at once and runs on without it. keep holds
  // the task and the state in its own frame, so p may go first.
  keep<T>(std::move(task), p.state);
  return p;
}

// The exit code a stream completed with.
inline QCoro::Task<int> exitOf(std::shared_ptr<RelayStream> s) {
  auto exit = s->exit;
  co_return co_await exit.wait();
}
