#include "state/preference_store.h"

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/user_env_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <stdexcept>

namespace {
[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }
}  // namespace

PreferenceStore::PreferenceStore(QString path) : path_(std::move(path)) {}

QString PreferenceStore::defaultPath() { return appSupportFolder() + QStringLiteral("/preferences.json"); }

JsonNode PreferenceStore::readFile(bool* ok) const {
  *ok = true;
  QFile file(path_);
  if (!file.exists()) return JsonNode::object();
  if (!file.open(QIODevice::ReadOnly)) {
    *ok = false;
    return JsonNode::object();
  }
  const QByteArray bytes = file.readAll();
  auto parsed = parseJsonOrdered(QString::fromUtf8(bytes));
  if (parsed && parsed->isObject()) return *parsed;
  // A damaged file would be overwritten by the next write: keep a copy.
  const QString aside = path_ + QStringLiteral(".bad");
  QFile::remove(aside);
  QFile::copy(path_, aside);
  AppLog::instance().warn(QStringLiteral("app"),
                          QStringLiteral("The preference file is not a JSON object; a copy is kept as %1").arg(aside));
  return JsonNode::object();
}

void PreferenceStore::reload() {
  bool ok = false;
  JsonNode file = readFile(&ok);
  if (!ok) fail(QStringLiteral("Cannot read %1").arg(path_));
  memory_ = std::move(file);
}

std::optional<JsonNode> PreferenceStore::value(const QString& key) const {
  if (!memory_.contains(key)) return std::nullopt;
  return memory_[key];
}

void PreferenceStore::changeFile(const std::function<void(JsonNode&)>& change) {
  const QString folder = QFileInfo(path_).absolutePath();
  if (!QDir().mkpath(folder)) fail(QStringLiteral("Cannot create %1").arg(folder));
  QLockFile lock(path_ + QStringLiteral(".lock"));
  if (!lock.tryLock(10000)) fail(QStringLiteral("The preference file %1 stays locked").arg(path_));
  bool ok = false;
  JsonNode file = readFile(&ok);
  // Writing over a file we could not read would erase every other key.
  if (!ok) fail(QStringLiteral("Cannot read %1").arg(path_));
  change(file);
  QString error;
  if (!writeFileAtomic(path_, writeJson(file, {2}).toUtf8(), &error))
    fail(QStringLiteral("Cannot write %1: %2").arg(path_, error));
}

void PreferenceStore::set(const QString& key, JsonNode value) {
  memory_.set(key, value);
  changeFile([&](JsonNode& file) { file.set(key, value); });
}

void PreferenceStore::remove(const QString& key) {
  memory_.remove(key);
  changeFile([&](JsonNode& file) { file.remove(key); });
}

void PreferenceStore::update(const QString& key, const std::function<JsonNode(const std::optional<JsonNode>&)>& make) {
  changeFile([&](JsonNode& file) {
    memory_ = file;
    const JsonNode next = make(file.contains(key) ? std::optional<JsonNode>(file[key]) : std::nullopt);
    memory_.set(key, next);
    file.set(key, next);
  });
}
