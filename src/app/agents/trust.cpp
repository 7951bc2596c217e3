/*
 * Tells whether an entry is trusted by looking up a hash of its content. A miss queues the entry
 * and notifies, and a later yes stores its key and takes it off the queue. Keys are read afresh at
 * each lookup.
 */
#include "agents/trust.h"

#include <QCryptographicHash>

QString TrustEntry::key() const {
  // An edited command gets another key, so an earlier yes does not cover it.
  const QByteArray bytes = (file + u'\n' + text).toUtf8();
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

void ProjectTrust::setStore(Load load, Save save) {
  load_ = std::move(load);
  save_ = std::move(save);
}

QStringList ProjectTrust::keys() const { return load_ ? load_() : memory_; }

void ProjectTrust::add(const QStringList& more) {
  QStringList all = keys();
  for (const QString& k : more)
    if (!all.contains(k)) all.append(k);
  if (save_)
    save_(all);
  else
    memory_ = all;
}

bool ProjectTrust::trusted(const TrustEntry& entry) {
  if (keys().contains(entry.key())) return true;
  // Asking again about an entry already waiting sends no second notification.
  if (!waiting_.contains(entry)) {
    waiting_.append(entry);
    notify();
  }
  return false;
}

void ProjectTrust::own(const TrustEntry& entry) {
  waiting_.removeAll(entry);
  add({entry.key()});
}

void ProjectTrust::trust(const QList<TrustEntry>& entries) {
  if (entries.isEmpty()) return;
  QStringList more;
  for (const TrustEntry& e : entries) {
    more.append(e.key());
    waiting_.removeAll(e);
  }
  add(more);
  notify();
}

void ProjectTrust::reset() {
  if (waiting_.isEmpty()) return;
  waiting_.clear();
  notify();
}
