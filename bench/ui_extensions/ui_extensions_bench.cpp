// The Extensions side bar with 50 installed packages and 1,000 registry entries, each entry with
// an icon on a loopback server: one keystroke in the search field (the view rebuilds its rows and
// the list repaints; the Open VSX search waits on a hand-driven timer and never runs) to the
// repainted frame. The goal is the logs view's: under 4 ms. The icons of the rows in view are
// fetched once, however often the rows are rebuilt.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMap>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include "../support/widgets_main.h"
#include "core/credentials.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/registry/fake_registry.h"
#include "support/workbench/host_packages.h"
#include "support/workbench/manual_timers.h"
#include "ui/extensions/extension_badge.h"
#include "ui/extensions/extensions_sidebar.h"
#include "workbench/app_state.h"

namespace {

const QByteArray kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'><circle cx='12' cy='12' r='10' fill='#e0907e'/></svg>";

struct Window {
  testing_support::FakeRegistry registry;
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host;
  ManualTimers timers;
  std::unique_ptr<AppState> app;
  std::unique_ptr<ExtensionsSidebar> view;

  Window() {
    QList<TestPackage> packages;
    for (int i = 0; i < 50; ++i)
      packages.append({QStringLiteral(R"({"id":"acme.p%1","name":"Package %1","version":"1.0.%1","publisher":"Acme",)"
                                      R"("description":"Installed package number %1"})")
                           .arg(i)});
    loadPackages(host, packages);
    QJsonArray entries;
    for (int i = 0; i < 1000; ++i) {
      const QString icon = QStringLiteral("/icons/e%1.svg").arg(i);
      registry.put(icon.toUtf8(), kSvg, "image/svg+xml");
      entries.append(QJsonObject{{"id", QStringLiteral("listed.e%1").arg(i)},
                                 {"name", QStringLiteral("Listed %1").arg(i)},
                                 {"url", QStringLiteral("pkg/e%1.zip").arg(i)},
                                 {"version", "1.0.0"},
                                 {"publisher", "Velmora"},
                                 {"description", QStringLiteral("A registry entry, number %1, about things").arg(i)},
                                 {"icon", ".." + icon}});
    }
    registry.putRegistry(entries);
    AppStateServices services;
    services.timers = timers.factory();
    services.platformDark = [] { return true; };
    app = std::make_unique<AppState>(host, settings, std::move(services));
    testing_support::run(settings.setRegistryUrl(registry.registryUrl()));
    testing_support::run(host.fetchRegistry(registry.registryUrl()));
    view = std::make_unique<ExtensionsSidebar>(*app, ExtensionsSidebarHooks{});
    view->resize(320, 900);
    view->show();
    view->field()->setText(QStringLiteral("list"));
    // The icons in view arrive before the measuring starts.
    testing_support::waitUntil([&] {
      QCoreApplication::processEvents();
      return registry.count("/icons/") > 0 && registry.count("/icons/") == BadgeIcons::instance().fetches();
    });
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
  void frame(QImage& into) {
    QPainter p(&into);
    view->list()->viewport()->render(&p);
  }
};

// Typing "e" then erasing it: the search text alternates between "list" and "liste"; every
// installed package and registry entry is matched anew, the rows rebuilt, the frame painted.
void BM_ExtensionsKeystroke(benchmark::State& state) {
  Window w;
  QLineEdit* field = w.view->field();
  QImage into(w.view->list()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  bool typed = false;
  for (auto _ : state) {
    if (typed)
      QTest::keyClick(field, Qt::Key_Backspace);
    else
      QTest::keyClick(field, Qt::Key_E);
    typed = !typed;
    w.frame(into);
  }
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  // Each icon asked for at most once of the server.
  QMap<QByteArray, int> asked;
  for (const QByteArray& t : w.registry.targets())
    if (t.startsWith("/icons/")) ++asked[t];
  int most = 0;
  for (int n : asked) most = std::max(most, n);
  state.counters["rows"] = double(w.view->rows().size());
  state.counters["icons_fetched"] = double(asked.size());
  state.counters["most_fetches_of_one_icon"] = double(most);
}
BENCHMARK(BM_ExtensionsKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::runWidgetBenchmarks(argc, argv); }
