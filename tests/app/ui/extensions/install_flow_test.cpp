// The install sequence by each way of choosing, over a loopback server, a temporary folder and
// a picker that answers as told.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "../kit/dialog_test_support.h"
#include "extensions_fixture.h"
#include "support/files.h"
#include "support/http_server.h"
#include "ui/extensions/install_flow.h"
#include "ui/kit/prompts.h"
#include "workbench/editor_tab.h"

using kit_test::topRoute;
using kit_test::waitShown;

namespace {

// Runs the install sequence as a detached coroutine over a shown window and steers it from
// outside, by clicking a dialog option, answering the link prompt or acting as the file picker.
// start() opens the dialog and picks one option; the test then supplies what that option asks for
// and waits for a notice or for ended, which is set once the sequence has returned. w.picked must
// be set before start(), because the picker answers at once. A test that runs the sequence again
// has to reset ended, or its next wait passes immediately.
class InstallFlow : public ::testing::Test {
 public:
  ExtensionsWindow w;
  bool ended = false;

  void SetUp() override {
    w.window.resize(900, 700);
    w.window.show();
  }
  // Starts the sequence without a link and picks the option with this title.
  void start(const QString& option) {
    // The lambda captures nothing and takes the fixture as a parameter. Parameters are kept in the
    // coroutine's frame, while captures live in the lambda object, which is gone when start()
    // returns with the sequence still running.
    auto run = [](InstallFlow* self) -> QCoro::Task<void> {
      co_await installExtensionFlow(&self->w.window, *self->w.app, std::nullopt, self->picker());
      self->ended = true;
    };
    asynckit::detach(run(this), "the install sequence");
    // A failed ASSERT leaves only this helper, and the test body goes on after it.
    ASSERT_TRUE(testing_support::waitUntil([&] { return topRoute(&w.window) != nullptr; }));
    waitShown(topRoute(&w.window));
    // Options are found by their title, so a title that matches none clicks nothing and the dialog
    // stays open.
    for (TarnDialogOption* o : topRoute(&w.window)->findChildren<TarnDialogOption*>())
      if (o->params().title == option) QTest::mouseClick(o, Qt::LeftButton, {}, o->rect().center());
    w.settle();
  }
  PathPicker picker() {
    return [this](QWidget*, const PathRequest& request, std::function<void(const PickedPath&)> then) {
      w.asked.append(request);
      // With w.picked unset the callback is dropped uncalled, which plays a cancelled picker; the
      // sequence has to end all the same.
      if (w.picked) then(*w.picked);
    };
  }
  // Answers the link prompt.
  void answer(const QString& text) {
    // The options dialog can still be on top just after the click, so this waits for a dialog that
    // has a line to type in.
    ASSERT_TRUE(testing_support::waitUntil([&] { return topRoute(&w.window) && topRoute(&w.window)->findChild<QLineEdit*>(); }));
    QLineEdit* field = topRoute(&w.window)->findChild<QLineEdit*>();
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
    w.settle();
  }
};

TEST_F(InstallFlow, AFolderInstallsWithoutItsLargeImagesAndToolFolders) {
  QTemporaryDir dir;
  testing_support::writeFile(dir.filePath("velmora-extension.json"),
                             R"({"id":"mine","name":"Mine","version":"0.1.0","icon":"icon.svg"})");
  testing_support::writeFile(dir.filePath("icon.svg"), "<svg xmlns='http://www.w3.org/2000/svg'>" + QByteArray(2000, ' ') + "</svg>");
  QFile big(dir.filePath("big.png"));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // These 3,000,000 bytes are too large to be taken along, while the icon, padded to a little over
  // 2,000, is kept.
  big.write(QByteArray(3 * 1000 * 1000, 'x'));
  big.close();
  testing_support::writeFile(dir.filePath("node_modules/x.js"), "x");
  w.picked = PickedPath{"folder", dir.path(), nullptr, std::nullopt};
  start("From a folder");
  w.waitFor([&] { return w.texts().contains("Installed Mine 0.1.0."); });
  ASSERT_EQ(w.asked.size(), 1);
  EXPECT_TRUE(w.asked[0].folder);
  EXPECT_EQ(w.asked[0].title, "Choose the extension folder");
  const PackagePtr p = w.host.byId("mine");
  ASSERT_TRUE(p);
  // Only the icon is left: the big picture and node_modules were skipped, and the manifest isn't
  // kept among the files.
  EXPECT_EQ(p->files.keys(), QStringList{"icon.svg"});
  EXPECT_EQ(p->source, dir.path());
  EXPECT_EQ(w.app->activeTab()->id(), "ext:mine");
}

TEST_F(InstallFlow, AFileThatIsNoPackageEndsInANotice) {
  QTemporaryDir dir;
  testing_support::writeFile(dir.filePath("bad.vsix"), "not an archive");
  w.picked = PickedPath{"bad.vsix", dir.filePath("bad.vsix"), nullptr, std::nullopt};
  start("From a file");
  // Success and failure both end in a notice, so waiting for any notice can't hide a wrong
  // outcome; the text is checked below.
  w.waitFor([&] { return !w.texts().isEmpty(); });
  ASSERT_EQ(w.asked.size(), 1);
  EXPECT_FALSE(w.asked[0].folder);
  EXPECT_EQ(w.asked[0].suffixes, (QStringList{"tarnext", "vsix", "zip"}));
  ASSERT_EQ(w.texts().size(), 1);
  EXPECT_TRUE(w.texts()[0].startsWith("Couldn't install: ")) << w.texts()[0].toStdString();
  // The error's kind is cut from its text before it is shown.
  EXPECT_FALSE(w.texts()[0].contains("Exception: ")) << w.texts()[0].toStdString();
  EXPECT_TRUE(w.host.installed().isEmpty());
}

TEST_F(InstallFlow, ALinkIsInstalledTrimmedAndAnEmptyOneDoesNothing) {
  w.registry.put("/ext/velmora-extension.json", R"({"id":"demo","name":"Demo","version":"1.2.0"})");
  start("From a link");
  answer("");
  w.waitFor([&] { return ended; });
  EXPECT_TRUE(w.texts().isEmpty());
  // An empty answer ends the sequence before a single request goes out.
  EXPECT_EQ(w.registry.targets().size(), 0);

  ended = false;
  start("From a link");
  answer("   " + w.registry.url("/ext/velmora-extension.json") + "  ");
  w.waitFor([&] { return ended; });
  EXPECT_EQ(w.texts(), QStringList{"Installed Demo 1.2.0."});
  EXPECT_EQ(w.host.byId("demo")->source, w.registry.url("/ext/velmora-extension.json"));
}

TEST_F(InstallFlow, ACancelledChoiceOrDialogSaysNothing) {
  auto run = [](InstallFlow* self) -> QCoro::Task<void> {
    co_await installExtensionFlow(&self->w.window, *self->w.app, std::nullopt, self->picker());
    self->ended = true;
  };
  // Started by hand because start() would go on to choose an option, and here the dialog itself is
  // dismissed.
  asynckit::detach(run(this), "the install sequence");
  ASSERT_TRUE(testing_support::waitUntil([&] { return topRoute(&w.window) != nullptr; }));
  waitShown(topRoute(&w.window));
  // Escape goes to whichever widget has the focus, which is why the dialog must be fully shown
  // first.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  w.waitFor([&] { return ended; });

  ended = false;
  start("From a file");  // the picker is cancelled: it never answers
  w.waitFor([&] { return ended; });
  EXPECT_EQ(w.asked.size(), 1);
  EXPECT_TRUE(w.texts().isEmpty());
}

}  // namespace

namespace {

// A package that comes slowly says how far it is, with a Cancel that stops it.
TEST_F(InstallFlow, ALongDownloadShowsItsProgressAndCancelStopsIt) {
  // Ordinary requests get a 404; the package itself comes from the stream handler below.
  testing_support::HttpServer server([](const testing_support::HttpRequest&, testing_support::HttpResponse& r) {
    r.status = 404;
  });
  QTimer trickle;
  // The timer keeps firing after the download is cancelled. The guarded pointer turns null when
  // the stream is deleted, and the write is then skipped.
  QPointer<testing_support::HttpStream> stream;
  server.setStreamHandler([&](const testing_support::HttpRequest&, testing_support::HttpStream* s) {
    stream = s;
    s->begin(200, {{"Content-Type", "application/octet-stream"}});
    return true;
  });
  QObject::connect(&trickle, &QTimer::timeout, [&] {
    // 64 KiB every 50 ms is about 1.3 MB a second, and the stream is never finished, so the
    // download can't complete before Cancel is pressed.
    if (stream) stream->write(QByteArray(64 * 1024, 'x'));
  });
  trickle.start(50);
  auto run = [](InstallFlow* self, QString link) -> QCoro::Task<void> {
    // With a link given there is nothing to choose, so the picker can be left empty.
    co_await installExtensionFlow(&self->w.window, *self->w.app, link, {});
    self->ended = true;
  };
  asynckit::detach(run(this, server.baseUrl() + "/slow.vsix"), "the install sequence");
  std::optional<Notice> progress;
  w.waitFor([&] {
    // The notice is copied out, and a later match replaces an earlier one, so the test holds the
    // latest progress text with its Cancel.
    for (const Notice& n : w.notices)
      if (n.text().startsWith("Downloading the extension: ") && n.action()) progress = n;
    return progress.has_value();
  });
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->text().endsWith(" MB so far.")) << progress->text().toStdString();
  EXPECT_EQ(progress->action()->label, "Cancel");
  progress->action()->callback();
  w.waitFor([&] { return ended; });
  // Cancelling ends by the same path as a failure, with a notice of its own wording.
  EXPECT_EQ(w.texts().last(), "Couldn't install: The download was cancelled.");
  EXPECT_TRUE(w.host.installed().isEmpty() || !w.host.byId("slow"));
}

}  // namespace
