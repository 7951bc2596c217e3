/*
 * PageWindow assembles the state behind a page and shows an empty host window; a test puts a page
 * or dialog on that window, drives it with buttonIn() and click(), and reads back what the app
 * reported through texts(). Members are built in declaration order, so the store and credentials
 * stand before the settings, and host and settings before the AppState that is given them. The
 * colours are put on the window once, in the constructor, after the scheme is chosen.
 */
#pragma once
// A window model for the pages: preferences in a temporary folder, the
// built-in packages and any test packages, fake services, and a shown host
// window in one of the two schemes.
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/credentials.h"
#include "look/theme.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/host_packages.h"
#include "ui/kit/buttons.h"
#include "workbench/app_state.h"

struct PageWindow {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host;
  FakeGitHubAccount github;
  std::unique_ptr<AppState> app;
  QList<Notice> notices;
  QWidget window;

  explicit PageWindow(const QList<TestPackage>& packages = {}, UpdateService* updates = nullptr,
                      bool dark = true) {
    loadPackages(host, packages);
    AppStateServices services;
    services.github = &github;
    services.updates = updates;
    services.platformDark = [dark] { return dark; };
    app = std::make_unique<AppState>(host, settings, std::move(services));
    testing_support::run(settings.setThemeId(dark ? QStringLiteral("tesselo-night") : QStringLiteral("tesselo-day")));
    QObject::connect(app.get(), &AppState::noticePosted, [this](const Notice& n) { notices << n; });
    window.resize(900, 820);
    window.setProperty(kTarnColorsProperty, QVariant::fromValue(app->colors()));
    window.show();
  }
  // Sessions are told to stop and then waited for, because running() may stay true for a while
  // after stop() returns.
  ~PageWindow() {
    for (const auto& s : app->sessions) s->stop();
    testing_support::waitUntil([this] {
      for (const auto& s : app->sessions)
        if (s->running()) return false;
      return true;
    });
    // Members go in reverse order, so notices dies before app; a notice posted during the teardown
    // would otherwise be appended to a destroyed list.
    QObject::disconnect(app.get(), nullptr, nullptr, nullptr);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  QStringList texts() {
    QCoreApplication::processEvents();
    QStringList out;
    for (const Notice& n : notices) out << n.text();
    return out;
  }
  PackagePtr package(const QString& id) const { return host.byId(id); }
};

inline TarnButton* buttonIn(QWidget* root, const QString& label) {
  if (!root) return nullptr;
  for (TarnButton* b : root->findChildren<TarnButton*>())
    if (b->params().label == label) return b;
  return nullptr;
}

inline void click(QWidget* w) {
  // On a null widget this fails the test but returns from click() only, so the caller's next line
  // still runs.
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}
