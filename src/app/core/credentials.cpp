/*
 * Moves credentials between the system keyring and the in-memory copy that get() answers from.
 * Both set() methods record the name and change the copy before anything that can fail, so a
 * refused value still serves this session. A keyring access is a job built by makeJob() and
 * awaited through finish(), while the calling coroutine owns the job. A load() that overlaps a
 * set() finds the name in the shared record and drops what it read.
 */
#include "core/credentials.h"

#include "core/log.h"

#include <QCoro/QCoroSignal>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {
template <typename J>
std::unique_ptr<J> makeJob(const QString& service, const QString& name) {
  auto job = std::make_unique<J>(service);
  // The unique_ptr owns the job, and its error and text are read after it has finished; a job
  // deleting itself would break both.
  job->setAutoDelete(false);
  job->setInsecureFallback(false);  // never a plain-text file
  job->setKey(name);
  return job;
}

QCoro::Task<void> finish(QKeychain::Job* job) {
  job->start();
  co_await qCoro(job, &QKeychain::Job::finished);
}
}  // namespace

void CredentialStore::redactIn(AppLog& log) const {
  log.setSecrets([cache = cache_] { return cache->values(); });
}

KeychainCredentialStore::KeychainCredentialStore(QString service) : service_(std::move(service)) {}

QCoro::Task<void> KeychainCredentialStore::load(QStringList names) {
  // Nothing of the store is used once the first read is on its way.
  const auto cache = cache_;
  const auto written = written_;
  const QString service = service_;
  for (const QString& name : names) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, name);
    co_await finish(job.get());
    if (job->error() == QKeychain::NoError) {
      // Tested after the wait, because set() may have run meanwhile and its value is the newer
      // one.
      if (!written->contains(name)) cache->insert(name, job->textData());
    } else if (job->error() != QKeychain::EntryNotFound) {
      // Without a keyring every read fails alike: say so once.
      AppLog::instance().warn(QStringLiteral("app"),
                              QStringLiteral("Cannot read from the credential store: %1").arg(job->errorString()));
      co_return;
    }
  }
}

QCoro::Task<bool> KeychainCredentialStore::set(QString name, QString value) {
  written_->insert(name);
  if (value.isEmpty()) cache_->remove(name);
  else cache_->insert(name, value);
  QKeychain::Error error;
  QString why;
  if (value.isEmpty()) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service_, name);
    co_await finish(job.get());
    // Deleting an entry that does not exist counts as success: the wanted state already holds.
    error = job->error() == QKeychain::EntryNotFound ? QKeychain::NoError : job->error();
    why = job->errorString();
  } else {
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, name);
    job->setTextData(value);
    co_await finish(job.get());
    error = job->error();
    why = job->errorString();
  }
  if (error == QKeychain::NoError) co_return true;
  AppLog::instance().warn(
      QStringLiteral("app"),
      QStringLiteral("The credential store did not take %1 (%2); it is kept for this session only").arg(name, why));
  co_return false;
}

QCoro::Task<bool> MemoryCredentialStore::set(QString name, QString value) {
  written_->insert(name);
  if (value.isEmpty()) cache_->remove(name);
  else cache_->insert(name, value);
  // The copy has changed by now, so get() gives the new value although saved_ stays as it was.
  if (!available_) co_return false;
  if (value.isEmpty()) saved_.remove(name);
  else saved_.insert(name, value);
  co_return true;
}
