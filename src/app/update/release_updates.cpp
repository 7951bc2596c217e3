/*
 * Runs the update from looking for a release to handing over to its installer, and reports each
 * stage to listeners through notify(). A check reads the index through findLatestInIndex and
 * stores the result in latest_, which install() then takes to prepareInstall. Checks and installs
 * share stage_, latest_ and error_ and can overlap while one of them waits. After a wait they
 * therefore test that the service still exists, and a check also tests that no install has begun,
 * before they write any state.
 */
#include "update/release_updates.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QJsonDocument>

#include "account/account_service.h"
#include "asynckit/async.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/net_errors.h"
#include "core/user_error.h"
#include "core/versions.h"
#include "l10n/l10n.h"

namespace {

// An index far larger than any list of releases is not read on.
constexpr qint64 kMaxIndexBytes = qint64(4) << 20;
const QString kTag = QStringLiteral("updates");

// Drops the first "Exception: ", which is 11 characters, so "Exception: no answer" becomes "no
// answer". Text before it stays.
QString withoutException(QString text) {
  const qsizetype at = text.indexOf(QLatin1String("Exception: "));
  if (at >= 0) text.remove(at, 11);
  return text;
}
}  // namespace

// The page opener, the exit hook and the starter get defaults that act on the real desktop and
// process; the setters replace them.
ReleaseUpdateService::ReleaseUpdateService(QString current, AppLog& log, QObject* parent)
    : UpdateService(parent),
      current_(std::move(current)),
      log_(log),
      client_(std::make_unique<LoggingClient>(kTag, log)),
      openPage_([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      atExit_([](std::function<void()> last) {
        // Connected after the settings' and the log's own flushes, so it runs after them.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, std::move(last));
      }),
      start_(startHandOver) {}

ReleaseUpdateService::~ReleaseUpdateService() = default;

QUrl ReleaseUpdateService::indexUrl() { return QUrl(TesseloHost::base() + QStringLiteral("/releases/index.json")); }

// Gives the release last found even when it isn't newer than the running one; hasUpdate() tells
// the two apart.
std::optional<UpdateInfo> ReleaseUpdateService::latest() const {
  if (!latest_) return std::nullopt;
  UpdateInfo info{latest_->version(), latest_->notes, latest_->page.toString(), std::nullopt};
  if (latest_->installer) info.installerName = latest_->installer->name;
  return info;
}

bool ReleaseUpdateService::hasUpdate() const {
  return latest_ && compareVersions(latest_->version(), current_) > 0;
}

// Turns what can go wrong into a UserError with a sentence to show: no connection, a status other
// than 200, a body that isn't a JSON object, or an unreadable asset.
QCoro::Task<std::optional<ReleaseInfo>> ReleaseUpdateService::findLatestInIndex(bool includePrereleases) {
  const auto& l10n = AppLocalizations::current();
  const QUrl url = indexUrl();
  HttpResponse answer;
  try {
    // A stalled server would otherwise hold the stage at checking for good.
    FetchBounds bounds;
    bounds.maxBytes = kMaxIndexBytes;
    bounds.idleMs = indexTimeoutMs_;
    const HttpHeaders headers{{"accept", "application/json"}, {"cache-control", "no-cache"}};
    QCoro::Task<HttpResponse> fetching = client_->getBounded(url, std::move(bounds), headers);
    answer = co_await std::move(fetching);
  } catch (const std::exception&) {
    throw UserError(l10n.couldntReachTheUpdateServerCheck());
  }
  if (answer.status == 404) throw UserError(l10n.noReleasesHaveBeenPublishedYet());
  if (answer.status != 200) throw UserError(l10n.theUpdateCheckDidntWorkHttp(answer.status));
  const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
  // A body that can't be parsed gives a null document, which isn't an object either, so this one
  // test covers both.
  if (!doc.isObject()) throw UserError(l10n.theUpdateCheckDidntWorkTry());
  try {
    co_return releaseInIndex(doc.object(), url, includePrereleases, UpdateBuild::installerAsset());
  } catch (const std::runtime_error&) {
    throw UserError(l10n.theUpdateCheckDidntWorkTry());
  }
}

QCoro::Task<std::optional<UpdateInfo>> ReleaseUpdateService::check(bool includePrereleases) {
  return check(false, includePrereleases);
}

QCoro::Task<std::optional<UpdateInfo>> ReleaseUpdateService::check(bool background, bool includePrereleases) {
  // Read again at each call, because the stage can change while the check waits for the index.
  const auto busy = [this] { return stage_ == UpdateStage::downloading || stage_ == UpdateStage::ready; };
  if (background && (stage_ == UpdateStage::checking || busy())) co_return std::nullopt;
  // A background check leaves the stage and the last error alone until it has an answer, so the
  // window doesn't flicker through checking.
  if (!background) {
    stage_ = UpdateStage::checking;
    error_.reset();
    notify();
  }
  QPointer<ReleaseUpdateService> self(this);
  try {
    QCoro::Task<std::optional<ReleaseInfo>> finding = findLatestInIndex(includePrereleases);
    std::optional<ReleaseInfo> found = co_await std::move(finding);
    if (!self) co_return std::nullopt;
    lastCheck_ = Clock::now();
    // An install may have begun during the wait. Going on would replace its stage, so the answer
    // is dropped, though the check still counts as done.
    if (busy()) co_return std::nullopt;
    // Stored before hasUpdate() is asked, since that compares latest_ with the running version.
    latest_ = std::move(found);
    error_.reset();
    if (hasUpdate()) {
      stage_ = UpdateStage::available;
      log_.info(kTag, QStringLiteral("Velmora %1 is available (this is %2)").arg(latest_->version(), current_));
    } else {
      stage_ = UpdateStage::upToDate;
      log_.info(kTag, QStringLiteral("Velmora %1 is up to date").arg(current_));
    }
  } catch (const std::exception& e) {
    if (!self) co_return std::nullopt;
    log_.warn(kTag, QStringLiteral("Couldn't check for updates"), ErrorValue(e));
    // Returns before stage, error or listeners are touched. lastCheck_ hasn't moved if the request
    // failed, so the next timer run tries again.
    if (background) co_return std::nullopt;
    stage_ = UpdateStage::failed;
    error_ = withoutException(errorText(e));
  }
  notify();
  if (stage_ == UpdateStage::available) co_return latest();
  co_return std::nullopt;
}

// Can be called again: the old timer goes first and the new switches replace the old ones before
// the immediate run reads them.
void ReleaseUpdateService::startAutoChecks(std::function<bool()> enabled, std::function<bool()> includePrereleases) {
  timer_.reset();
  autoEnabled_ = std::move(enabled);
  autoPrereleases_ = std::move(includePrereleases);
  autoRun();
  timer_ = std::make_unique<QTimer>();
  connect(timer_.get(), &QTimer::timeout, this, &ReleaseUpdateService::autoRun);
  timer_->start(kAutoCheckEveryMs);
}

void ReleaseUpdateService::autoRun() {
  if (!autoEnabled_ || !autoEnabled_()) return;
  // Only a successful check moves the mark: a failed one is tried again at the next run.
  if (lastCheck_ && lastCheck_->secsTo(Clock::now()) < kAutoCheckAgeS) return;
  const bool prereleases = autoPrereleases_ && autoPrereleases_();
  asynckit::detach(check(true, prereleases), QStringLiteral("checking for updates"));
}

// Does nothing until a check has found a release. Failures don't reach the caller as exceptions
// from the preparation: they end in the failed stage with error_ set.
QCoro::Task<void> ReleaseUpdateService::install() {
  if (!latest_) co_return;
  // A copy, because a check on request can replace latest_ while this coroutine waits.
  const ReleaseInfo release = *latest_;
  stage_ = UpdateStage::downloading;
  progress_ = 0.0;
  error_.reset();
  notify();
  log_.info(kTag, QStringLiteral("Installing Velmora %1").arg(release.version()));
  QPointer<ReleaseUpdateService> self(this);
  // Holds the guarded pointer instead of this, so a report that comes after the service is gone
  // does nothing.
  std::function<void(double)> onProgress = [self](double fraction) {
    if (!self) return;
    self->progress_ = fraction;
    self->notify();
  };
  std::optional<HandOver> handOver;
  try {
    QCoro::Task<std::optional<HandOver>> preparing =
        prepareInstall(release, current_, *client_, std::move(onProgress), openPage_, installTimes_);
    handOver = co_await std::move(preparing);
  } catch (const std::exception& e) {
    if (!self) co_return;
    log_.error(kTag, QStringLiteral("Couldn't install Velmora %1").arg(release.version()), ErrorValue(e));
    stage_ = UpdateStage::failed;
    error_ = withoutException(errorText(e));
    notify();
    co_return;
  }
  if (!self) co_return;
  stage_ = UpdateStage::ready;
  notify();
  // Without a hand-over the release had no installer and its page was opened, so the program keeps
  // running.
  if (!handOver) co_return;
  // The window closes the way the user closing it would; the script starts
  // only once everything else has been written, as the process ends.
  bool closing = true;
  if (closer_) {
    // The local copy keeps the callable alive until its coroutine ends, even if setCloser replaces
    // closer_ meanwhile; a lambda coroutine reads its captures from that object.
    Closer closer = closer_;
    QCoro::Task<bool> asking = closer();
    closing = co_await std::move(asking);
    if (!self) co_return;
  }
  if (!closing) {
    log_.info(kTag, QStringLiteral("The update waits: the window stayed open"));
    // Back to available, so the user can install later. The script prepared this time is not
    // started.
    stage_ = UpdateStage::available;
    notify();
    co_return;
  }
  std::function<bool(const HandOver&)> start = start_;
  // The exit callback takes the starter, the script and the log but not this, so it still works if
  // the service is destroyed first. The log has to live until then.
  AppLog* log = &log_;
  const HandOver script = *handOver;
  atExit_([start, script, log] {
    if (!start(script)) log->error(kTag, QStringLiteral("Couldn't start the update script"));
  });
  // Asked for only after the callback is registered, so that it is in place when the program
  // quits. With a closer, ending the process is left to the closed window.
  if (!closer_) QCoreApplication::quit();
}
