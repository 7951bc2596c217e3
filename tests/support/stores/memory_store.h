#pragma once
// A blob store kept in memory for tests: it counts its writes and can be told
// to refuse them.
#include <QMap>
#include <stdexcept>

#include "asynckit/async.h"
#include "core/blob_store.h"

class MemoryStore : public BlobStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<void> write(QString key, QString value) override {
    if (failWrites) throw std::runtime_error("No space left on device");
    values.insert(key, value);
    ++writes;
    co_return;
  }
  QCoro::Task<void> delete_(QString key) override {
    values.remove(key);
    co_return;
  }
  QCoro::Task<QStringList> keys() override { co_return values.keys(); }

  QMap<QString, QString> values;
  int writes = 0;
  bool failWrites = false;
};

// A store on disk: every read and write takes a turn of the event loop, so
// changes started together overlap.
class SlowStore : public MemoryStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    co_await asynckit::nextLoopTurn();
    auto reading = MemoryStore::read(key);
    co_return co_await std::move(reading);
  }
  QCoro::Task<void> write(QString key, QString value) override {
    co_await asynckit::nextLoopTurn();
    auto writing = MemoryStore::write(key, value);
    co_await std::move(writing);
  }
};
