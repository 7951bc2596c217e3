#pragma once
// Workspaces for the model's tests: a real temporary folder, a scratch
// workspace over a store in memory that can refuse writes, and a file system
// that takes a loop turn (or a millisecond) before each call, so that work
// started meanwhile can overlap it.
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "asynckit/async.h"
#include "core/blob_store.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "workspace/fs.h"
#include "workspace/fs_io.h"
#include "support/stores/memory_store.h"

// A scratch workspace with the given files, over its own store.
inline std::shared_ptr<MemoryFs> scratchWith(
    const QString& name, QList<QPair<QString, QString>> files,
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>()) {
  auto fs = testing_support::run(MemoryFs::openIn(name, store, false));
  if (!files.isEmpty()) testing_support::run(fs->putAll(files));
  return fs;
}

// A real folder with files given by relative path.
struct Folder {
  QTemporaryDir dir;
  QString root = QDir::cleanPath(dir.path());
  QString path(const QString& relative) const { return root + u'/' + relative; }
  void write(const QString& relative, const QByteArray& bytes) const {
    testing_support::writeFile(path(relative), bytes);
  }
  QByteArray read(const QString& relative) const { return testing_support::readFile(path(relative)); }
  std::shared_ptr<IoFs> fs() const { return std::make_shared<IoFs>(root); }
};

class SlowFs : public WorkspaceFs {
 public:
  enum class Delay { loopTurn, millisecond };
  SlowFs(std::shared_ptr<WorkspaceFs> inner, Delay delay = Delay::loopTurn)
      : inner_(std::move(inner)), delay_(delay) {}
  QString id() const override { return inner_->id(); }
  QString label() const override { return inner_->label(); }
  QString root() const override { return inner_->root(); }
  bool isScratch() const override { return inner_->isScratch(); }
  int calls = 0;

 private:
  QCoro::Task<void> wait() {
    ++calls;
    if (delay_ == Delay::loopTurn) {
      co_await asynckit::nextLoopTurn();
    } else {
      QTimer timer;
      timer.setSingleShot(true);
      timer.start(std::chrono::milliseconds(1));
      co_await timer;
    }
  }
  QCoro::Task<QList<FsEntry>> doList(QString dir) override {
    co_await wait();
    co_return co_await inner_->list(dir);
  }
  QCoro::Task<QString> doReadText(QString path) override {
    co_await wait();
    co_return co_await inner_->readText(path);
  }
  QCoro::Task<void> doWriteText(QString path, QString text) override {
    co_await wait();
    co_await inner_->writeText(path, text);
  }
  QCoro::Task<QByteArray> doReadBytes(QString path) override {
    co_await wait();
    co_return co_await inner_->readBytes(path);
  }
  QCoro::Task<void> doWriteBytes(QString path, QByteArray bytes) override {
    co_await wait();
    co_await inner_->writeBytes(path, bytes);
  }
  QCoro::Task<bool> doExists(QString path) override {
    co_await wait();
    co_return co_await inner_->exists(path);
  }
  QCoro::Task<void> doCreateDir(QString path) override {
    co_await wait();
    co_await inner_->createDir(path);
  }
  QCoro::Task<void> doRename(QString from, QString to) override {
    co_await wait();
    co_await inner_->rename(from, to);
  }
  QCoro::Task<void> doDelete(QString path) override {
    co_await wait();
    co_await inner_->delete_(path);
  }

  std::shared_ptr<WorkspaceFs> inner_;
  Delay delay_;
};
