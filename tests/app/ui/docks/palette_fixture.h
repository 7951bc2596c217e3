#pragma once
// A shown window over a window model for the palette's and the command bar's tests: a
// hand-moved clock for the kit's animations, commands that record their runs, and
// workspaces on a real folder, optionally answering a loop turn late.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "asynckit/async.h"
#include "core/clock.h"
#include "core/credentials.h"
#include "look/theme.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/workbench/fake_services.h"
#include "ui/docks/command_palette.h"
#include "ui/kit/motion.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

namespace palette_test {

// Answers every listing a loop turn late, so that a test can act while files are collected.
class LateFs : public WorkspaceFs {
 public:
  explicit LateFs(std::shared_ptr<WorkspaceFs> inner) : inner_(std::move(inner)) {}
  QString id() const override { return inner_->id(); }
  QString label() const override { return inner_->label(); }
  QString root() const override { return inner_->root(); }
  bool isScratch() const override { return inner_->isScratch(); }
  int listings = 0;

 private:
  QCoro::Task<QList<FsEntry>> doList(QString dir) override {
    co_await asynckit::nextLoopTurn();
    ++listings;
    co_return co_await inner_->list(dir);
  }
  QCoro::Task<QString> doReadText(QString path) override { return inner_->readText(path); }
  QCoro::Task<void> doWriteText(QString path, QString text) override { return inner_->writeText(path, text); }
  QCoro::Task<QByteArray> doReadBytes(QString path) override { return inner_->readBytes(path); }
  QCoro::Task<void> doWriteBytes(QString path, QByteArray bytes) override {
    return inner_->writeBytes(path, bytes);
  }
  QCoro::Task<bool> doExists(QString path) override { return inner_->exists(path); }
  QCoro::Task<void> doCreateDir(QString path) override { return inner_->createDir(path); }
  QCoro::Task<void> doRename(QString from, QString to) override { return inner_->rename(from, to); }
  QCoro::Task<void> doDelete(QString path) override { return inner_->delete_(path); }
  std::shared_ptr<WorkspaceFs> inner_;
};

class PaletteFixture : public ::testing::Test {
 public:
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost extensions;
  std::unique_ptr<AppState> app;
  ManualClock clock;
  std::unique_ptr<QWidget> window;
  QWidget* content = nullptr;  // what the window shows under the palette
  QStringList ran;             // ids of the commands run, in order
  QTemporaryDir folder;

  void SetUp() override {
    static const bool fonts = loadApplicationFonts();
    ASSERT_TRUE(fonts);
    clock.install();
    app = std::make_unique<AppState>(extensions, settings);
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    content = new QWidget(window.get());
    content->setGeometry(window->rect());
    content->setAutoFillBackground(true);
    content->setFocusPolicy(Qt::StrongFocus);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testing_support::kEndStateMs));
    content->setFocus();
  }
  void TearDown() override {
    window.reset();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Every palette a test opened has closed with its window.
    EXPECT_FALSE(paletteShowing().value());
    app.reset();
  }

  // Moves the clock and runs the kit's animations and the loop to it.
  void advance(qint64 ms) {
    clock.advance(ms);
    FrameTicker::tickAll();
    QCoreApplication::processEvents();
  }
  void settle() {
    for (int i = 0; i < 4; ++i) advance(100);
  }

  // Commands that record their id when run; `also` runs after the record.
  std::vector<Command> commands(const QStringList& titles, std::function<void()> also = nullptr) {
    std::vector<Command> out;
    for (const QString& t : titles) {
      const QString id = t.toLower().remove(' ').remove(':');
      out.push_back(Command{id,
                            t,
                            [this, id, also] {
                              ran.append(id);
                              if (also) also();
                            },
                            {},
                            {}});
    }
    return out;
  }
  CommandsProvider provider(const QStringList& titles, std::function<void()> also = nullptr) {
    const auto list = commands(titles, std::move(also));
    return [list] { return list; };
  }

  // A workspace on a real folder holding the given files (relative paths).
  std::shared_ptr<IoFs> workspace(const QStringList& files) {
    for (const QString& f : files) testing_support::writeFile(folder.filePath(f), "x\n");
    auto fs = std::make_shared<IoFs>(QDir::cleanPath(folder.path()));
    app->fs = fs;
    return fs;
  }
  QString root() const { return QDir::cleanPath(folder.path()); }
};

inline QStringList titles(const std::vector<Command>& items) {
  QStringList out;
  for (const auto& c : items) out.append(c.title);
  return out;
}

}  // namespace palette_test
