/*
 * Runs the real model and side bar against a loopback registry, temporary preferences and timers
 * moved by hand. Building the window loads the packages, creates the model, then sets the scheme
 * and the registry address; show() adds the side bar and waits for its first registry fetch. Tests
 * act through the helpers for typing, clicking and menus, let events run with settle() or
 * waitFor(), and read rows and notices back as strings. The side bar exists after show() alone, so
 * dump(), rowIndex(), menu() and type() need that call first.
 */
#pragma once
// A window model for the extensions views: preferences in a temporary folder whose registry
// address is the loopback registry, the built-ins and any test packages, hand-driven timers, and
// a shown window in one of the two schemes.
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/credentials.h"
#include "look/theme.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/registry/fake_registry.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/host_packages.h"
#include "support/workbench/manual_timers.h"
#include "ui/extensions/extension_badge.h"
#include "ui/extensions/extensions_sidebar.h"
#include "ui/kit/buttons.h"
#include "workbench/app_state.h"

// The order of the members matters: each is built from those above it, the store from the folder,
// the settings from the store. Destruction runs the other way, so the window goes before the
// model, and the model before the host and settings it refers to.
struct ExtensionsWindow {
  testing_support::FakeRegistry registry;
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host;
  ManualTimers timers;
  std::unique_ptr<AppState> app;
  QList<Notice> notices;
  QWidget window;
  ExtensionsSidebar* view = nullptr;
  QList<PathRequest> asked;           // what the picker was asked for
  std::optional<PickedPath> picked;   // its answer; none: cancelled

  // `sources` gives installed packages the address they came from.
  explicit ExtensionsWindow(const QList<TestPackage>& packages = {}, bool dark = true,
                            const QMap<QString, QString>& sources = {}) {
    // A static local, so the fonts are loaded once per process however many windows the tests
    // build.
    static const bool fonts = loadApplicationFonts();
    (void)fonts;
    // The badge icons are shared by the whole process; clearing them keeps one test's icons out of
    // the next.
    BadgeIcons::instance().clear();
    if (sources.isEmpty()) {
      loadPackages(host, packages);
    } else {
      // To carry a source, packages are written as saved records under their ids and loaded from
      // there. "@" becomes the registry's address, known just at run time: "@/api/x" turns into
      // that address followed by "/api/x".
      auto records = std::make_shared<MemoryStore>();
      for (const TestPackage& p : packages) {
        ExtensionPackage package{ExtensionManifest::parse(p.manifest), p.files, false, std::nullopt};
        if (sources.contains(package.id())) package.source = sources.value(package.id()).replace("@", registry.url(""));
        records->values.insert(package.id(), writeJson(package.toJson()));
      }
      testing_support::run(host.load(records));
    }
    AppStateServices services;
    services.timers = timers.factory();
    // Answers for the platform's scheme, so the result does not depend on the computer's own
    // setting.
    services.platformDark = [dark] { return dark; };
    app = std::make_unique<AppState>(host, settings, std::move(services));
    testing_support::run(settings.setThemeId(dark ? QStringLiteral("tesselo-night") : QStringLiteral("tesselo-day")));
    testing_support::run(settings.setRegistryUrl(registry.registryUrl()));
    QObject::connect(app.get(), &AppState::noticePosted, [this](const Notice& n) { notices << n; });
    window.resize(340, 720);
    // The colours are read after the theme is set above; earlier they could belong to another
    // scheme.
    window.setProperty(kTarnColorsProperty, QVariant::fromValue(app->colors()));
  }
  ~ExtensionsWindow() {
    // The notice list is declared after the model and is destroyed before it. Without this, a
    // notice posted while the model goes down would be added to a list that is gone.
    QObject::disconnect(app.get(), nullptr, nullptr, nullptr);
    delete view;
    // Lets posted events finish while the members still exist.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  // Builds the side bar (which fetches the registry) and waits for the fetch.
  void show() {
    ExtensionsSidebarHooks hooks;
    // Stands in for the file picker: it keeps the request and answers at once with the chosen
    // path. With no path set the callback is not called, which is how cancelling looks.
    hooks.picker = [this](QWidget*, const PathRequest& request, std::function<void(const PickedPath&)> then) {
      asked.append(request);
      if (picked) then(*picked);
    };
    view = new ExtensionsSidebar(*app, std::move(hooks), &window);
    view->resize(window.size());
    window.show();
    view->show();
    // Every fixture's registry lists something or fails.
    waitFor([&] { return !host.registry().isEmpty() || host.registryError().has_value(); });
    settle();
  }
  void settle() {
    // Handling one event can post another, so a single round may not be enough.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  void waitFor(const std::function<bool()>& done) {
    // Events run before each look at the condition. Running out of time is recorded as a failure
    // but does not stop the test, so the caller goes on.
    EXPECT_TRUE(testing_support::waitUntil([&] {
      settle();
      return done();
    }));
    settle();
  }
  QStringList texts() {
    settle();
    QStringList out;
    for (const Notice& n : notices) out << n.text();
    return out;
  }
  // One line per row: a label's text, or kind, name, subtitle and what stands at its end.
  QStringList dump() const {
    QStringList out;
    for (const ExtensionListRow& r : view->rows()) {
      switch (r.kind) {
        case ExtensionListRow::Kind::label:
          out << "## " + r.text;
          break;
        case ExtensionListRow::Kind::error:
          out << "!! " + r.text;
          break;
        case ExtensionListRow::Kind::searching:
          out << ".. " + r.text;
          break;
        default: {
          // The button kinds have fixed marks; other rows end with their status text, as in "name
          // | subtitle | status".
          QString end = r.trailing == ExtensionListRow::Trailing::update    ? QStringLiteral("[Update]")
                        : r.trailing == ExtensionListRow::Trailing::install ? QStringLiteral("[install]")
                                                                            : r.status;
          out << r.name + " | " + r.subtitle + " | " + end;
        }
      }
    }
    return out;
  }
  int rowIndex(const QString& name) const {
    // Labels and messages are rows too, so the kind is checked before the name. The result is -1
    // when no row matches.
    for (size_t i = 0; i < view->rows().size(); ++i)
      if (view->rows()[i].isExtension() && view->rows()[i].name == name) return int(i);
    return -1;
  }
  QStringList menu(const QString& name) {
    QStringList out;
    const int at = rowIndex(name);
    // An unknown name gives an empty list instead of reading a row at -1.
    if (at < 0) return out;
    for (const MenuEntry& e : view->menuFor(view->rows()[size_t(at)])) out << (e.isDivider() ? QString("--") : e.label);
    return out;
  }
  void type(const QString& text) { QTest::keyClicks(view->field(), text); }
};

inline TarnButton* buttonIn(QWidget* root, const QString& label) {
  // Accepts a null root and returns null if nothing matches, which click() then reports as a
  // failure.
  if (!root) return nullptr;
  for (TarnButton* b : root->findChildren<TarnButton*>())
    if (b->params().label == label) return b;
  return nullptr;
}

inline void click(QWidget* w) {
  // The assertion leaves this helper alone; the calling test goes on after the failure.
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Without an address the entry gets a relative one made from its id: acme.tool lists
// "pkg/acme.tool.zip".
inline QJsonObject registryEntry(const QString& id, const QString& version, const QString& url = {}) {
  return QJsonObject{{"id", id},
                     {"name", "Name " + id},
                     {"url", url.isEmpty() ? "pkg/" + id + ".zip" : url},
                     {"version", version},
                     {"publisher", "Acme"},
                     {"description", "About " + id}};
}
