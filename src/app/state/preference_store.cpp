#include "state/preference_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/user_env_io.h"

namespace {
[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// QLockFile says only that it could not make its file. Making one the same
// way in the same folder finds the reason: a read-only file system, no space
// left, no permission. Empty when that works now.
QString whyNoLockFile(const QString& lockPath) {
  const QByteArray probe = QFile::encodeName(QStringLiteral("%1.%2.probe").arg(lockPath).arg(::getpid()));
  const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errnoText(errno);
  // About as much as QLockFile writes (process id, program, host, boot id).
  const QByteArray filler(256, 'x');
  qsizetype done = 0;
  ssize_t n = 0;
  while (done < filler.size() &&
         (n = ::write(fd, filler.constData() + done, size_t(filler.size() - done))) > 0)
    done += n;
  const int writeError = n < 0 ? errno : ENOSPC;
  ::close(fd);
  ::unlink(probe.constData());
  return done == filler.size() ? QString() : errnoText(writeError);
}
}  // namespace

PreferenceStore::PreferenceStore(QString path) : path_(std::move(path)) {}

QString PreferenceStore::defaultPath() { return appSupportFolder() + QStringLiteral("/preferences.json"); }

JsonNode PreferenceStore::readFile(QString* failure) const {
  failure->clear();
  QFile file(path_);
  if (!file.exists()) return JsonNode::object();
  if (!file.open(QIODevice::ReadOnly)) {
    *failure = QStringLiteral("Cannot read %1: %2").arg(path_, file.errorString());
    return JsonNode::object();
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    *failure = QStringLiteral("Cannot read %1: %2").arg(path_, file.errorString());
    return JsonNode::object();
  }
  // Bytes that are not UTF-8 are damage like any other: decoding them into
  // replacement characters and writing those back would lose them.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError()) {
    auto parsed = parseJsonOrdered(text);
    if (parsed && parsed->isObject()) return *parsed;
  }
  // A damaged file would be overwritten by the next write: keep a copy, and
  // when no copy can be kept, write nothing over it.
  const QString aside = path_ + QStringLiteral(".bad");
  QFile::remove(aside);
  if (!file.copy(aside)) {
    *failure = QStringLiteral("Cannot keep a copy of the damaged preference file %1 as %2: %3")
                   .arg(path_, aside, file.errorString());
    return JsonNode::object();
  }
  AppLog::instance().warn(
      QStringLiteral("app"),
      QStringLiteral("The preference file is not a JSON object; a copy is kept as %1").arg(aside));
  return JsonNode::object();
}

void PreferenceStore::reload() {
  QString failure;
  JsonNode file = readFile(&failure);
  if (!failure.isEmpty()) fail(failure);
  memory_ = std::move(file);
  for (const auto& [key, value] : pending_) memory_.set(key, value);
}

std::optional<JsonNode> PreferenceStore::value(const QString& key) const {
  if (!memory_.contains(key)) return std::nullopt;
  return memory_[key];
}

void PreferenceStore::changeFile(const std::function<void(JsonNode&)>& change) {
  const QString folder = QFileInfo(path_).absolutePath();
  errno = 0;
  if (!QDir().mkpath(folder))
    fail(QStringLiteral("Cannot create %1: %2")
             .arg(folder, errno ? errnoText(errno) : QStringLiteral("not a folder")));
  const QString lockPath = path_ + QStringLiteral(".lock");
  QLockFile lock(lockPath);
  if (!lock.tryLock(10000)) {
    if (lock.error() == QLockFile::LockFailedError)
      fail(QStringLiteral("The preference file %1 stays locked by another process").arg(path_));
    const QString why = whyNoLockFile(lockPath);
    fail(QStringLiteral("Cannot lock the preference file %1: %2")
             .arg(path_, why.isEmpty() ? QStringLiteral("cannot make %1").arg(lockPath) : why));
  }
  QString failure;
  JsonNode file = readFile(&failure);
  // Writing over a file we could not read would erase every other key.
  if (!failure.isEmpty()) fail(failure);
  for (const auto& [key, value] : pending_) file.set(key, value);
  change(file);
  QString error;
  if (!writeFileAtomic(path_, writeJson(file, {2}).toUtf8(), &error))
    fail(QStringLiteral("Cannot write %1: %2").arg(path_, error));
  pending_.clear();
}

void PreferenceStore::setSoon(const QString& key, JsonNode value) {
  memory_.set(key, value);
  for (auto& entry : pending_)
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  pending_.append({key, std::move(value)});
}

void PreferenceStore::flush() {
  if (!pending_.isEmpty()) changeFile([](JsonNode&) {});
}

void PreferenceStore::dropPending(const QString& key) {
  pending_.removeIf([&](const auto& entry) { return entry.first == key; });
}

void PreferenceStore::set(const QString& key, JsonNode value) {
  dropPending(key);
  memory_.set(key, value);
  changeFile([&](JsonNode& file) { file.set(key, value); });
}

void PreferenceStore::remove(const QString& key) {
  dropPending(key);
  memory_.remove(key);
  changeFile([&](JsonNode& file) { file.remove(key); });
}

void PreferenceStore::update(const QString& key,
                             const std::function<JsonNode(const std::optional<JsonNode>&)>& make) {
  changeFile([&](JsonNode& file) {
    memory_ = file;
    const JsonNode next = make(file.contains(key) ? std::optional<JsonNode>(file[key]) : std::nullopt);
    memory_.set(key, next);
    file.set(key, next);
  });
}
