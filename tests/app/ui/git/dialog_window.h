#pragma once
// A shown window over a window model whose GitHub sign-in is the real one,
// against GitHub on the loopback; the browser and the folder picker are the
// test's, and the sign-in's polling waits as long as the test says.
#include <QCoreApplication>
#include <QTcpServer>
#include <QTest>
#include <QWidget>

#include "../../workbench/workbench_fixture.h"
#include "../kit/dialog_test_support.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/github/fake_github.h"
#include "ui/git/github_dialog_parts.h"
#include "ui/kit/buttons.h"

namespace git_dialog_test {

inline QCoro::Task<void> noWait() { co_return; }

// A wait that ends when the gate opens.
inline QCoro::Task<void> gated(asynckit::SharedCompletion<void> gate, std::shared_ptr<int> pending) {
  ++*pending;
  co_await gate.wait();
  --*pending;
}

struct DialogWindow {
  git_test::FakeGitHub github;
  Workbench w{Workbench::SignsIn{}};
  AppState& app = *w.app;
  SettingsGitHubAccount& account = *w.realGitHub;
  QWidget window;
  GitHubDialogServices services;
  QStringList opened;      // what went to the browser
  QStringList pickTitles;  // the folder picker's titles
  std::optional<QString> pickAnswer;
  QStringList toasts;
  // Poll waits: what each asked for, and while holdWaits, the gate they wait on.
  QList<int> waits;
  bool holdWaits = false;
  asynckit::SharedCompletion<void> gate;
  std::shared_ptr<int> pendingWaits = std::make_shared<int>(0);

  explicit DialogWindow(bool dark = true) {
    testing_support::run(
        w.settings.setThemeId(dark ? QStringLiteral("tesselo-night") : QStringLiteral("tesselo-day")));
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { toasts << n.text(); });
    services.openAddress = [this](const QString& address) { opened << address; };
    services.pickFolder = [this](QWidget*, QString title) -> QCoro::Task<std::optional<QString>> {
      pickTitles << title;
      std::optional<QString> answer = pickAnswer;
      co_return answer;
    };
    account.setWait([this](std::chrono::seconds s) -> QCoro::Task<void> {
      waits << int(s.count());
      if (!holdWaits) return noWait();
      return gated(gate, pendingWaits);
    });
    window.resize(900, 760);
    window.setProperty(kTarnColorsProperty, QVariant::fromValue(app.colors()));
    window.show();
  }
  ~DialogWindow() {
    // A poll still waiting ends before the account goes.
    releaseWaits();
    testing_support::waitUntil([this] { return *pendingWaits == 0; });
    holdWaits = false;
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  void releaseWaits() {
    gate.complete();
    gate = asynckit::SharedCompletion<void>();
  }
  void signIn() { testing_support::run(account.useToken(github.validToken)); }
  DialogRoute* route() { return kit_test::topRoute(&window); }
  template <typename T>
  T* shown(const char* name) {
    if (!testing_support::waitUntil([&] { return route() && route()->findChild<T*>(name); })) return nullptr;
    return route()->findChild<T*>(name);
  }
  bool tokenLeaked() const {
    for (const auto& e : AppLog::instance().entries())
      if (e.message.contains(github.validToken)) return true;
    return testing_support::readFile(w.path).contains(github.validToken.toUtf8());
  }
};

inline void press(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// A loopback address where nothing listens.
inline QString deadAddress() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  const quint16 port = probe.serverPort();
  probe.close();
  return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

}  // namespace git_dialog_test
