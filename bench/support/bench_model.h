#pragma once
// A window's model for the benchmarks, on the tests' fake services: preferences
// in a folder of its own, credentials in memory, language servers and
// terminals that start nothing, timers fired by hand, the dark scheme as the
// platform's.
#include <QTemporaryDir>
#include <memory>

#include "core/credentials.h"
#include "extensions/extension_host.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/manual_timers.h"
#include "workbench/app_state.h"

namespace bench {

struct Model {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host;
  FakeLspManager lsp;
  FakeTerminalManager terminals;
  ManualTimers timers;
  std::unique_ptr<AppState> app;

  // The fakes above as the model's services.
  AppStateServices services();
  // The model, on services() unless a benchmark hands its own.
  AppState& makeApp();
  AppState& makeApp(AppStateServices services);
};

}  // namespace bench
