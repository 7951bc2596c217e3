#pragma once
// The per-user preference store: a JSON object in "preferences.json". Every
// window process keeps its own copy, loaded at start; a write re-reads the
// file under a lock and changes only its own key there, so processes never
// erase each other's keys.
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

#include "core/json_writer.h"

class PreferenceStore {
 public:
  explicit PreferenceStore(QString path);
  // "preferences.json" in the application-support folder.
  static QString defaultPath();

  // Replaces the copy in memory by the file (missing: empty). A damaged file
  // (not UTF-8, not a JSON object) reads as empty after a copy of it is kept
  // as "<file>.bad". Throws when the file exists but cannot be read, or when
  // no copy of a damaged one can be kept.
  void reload();

  std::optional<JsonNode> value(const QString& key) const;
  bool contains(const QString& key) const { return memory_.contains(key); }

  // Puts the value in the copy at once, then into the file. Throws when the
  // file cannot be written; the copy keeps the new value.
  void set(const QString& key, JsonNode value);
  void remove(const QString& key);
  // Puts the value in the copy at once and leaves the file to the next
  // write: for a value that changes at every step of a drag, where a write
  // per step (lock, re-read, merge, rename) would block the window.
  void setSoon(const QString& key, JsonNode value);
  bool hasPending() const { return !pending_.isEmpty(); }
  // Writes the values set soon, under one lock. Throws like set(); the
  // values stay pending then.
  void flush();
  // Re-reads the whole file into the copy and replaces `key` with what
  // `make` builds from its fresh value, holding the lock throughout, so that
  // another process's change of the same key cannot slip in between. When the
  // file exists but cannot be opened or read, nothing is written (writing the
  // copy over it would drop what other windows saved) and the failure is
  // thrown; a damaged file is replaced once its copy aside is kept.
  void update(const QString& key, const std::function<JsonNode(const std::optional<JsonNode>&)>& make);

  const QString& path() const { return path_; }

 private:
  // Runs `change` on the file's object under the lock and writes it back.
  void changeFile(const std::function<void(JsonNode& file)>& change);
  void dropPending(const QString& key);
  // The file's object; `failure` is set when it cannot be read (or a
  // damaged one cannot be copied aside).
  JsonNode readFile(QString* failure) const;

  QString path_;
  JsonNode memory_ = JsonNode::object();
  // Set soon and not written yet; every write of the file carries them.
  QList<QPair<QString, JsonNode>> pending_;
};
