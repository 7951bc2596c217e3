/*
 * Builds the AppState on fakes that the Model owns. The services point back into the Model, so it
 * must stay in place while they are used.
 */
#include "bench_model.h"

AppStateServices bench::Model::services() {
  AppStateServices services;
  services.lsp = [this](AppState&) { return std::make_unique<LspManagerRef>(lsp); };
  services.terminals = &terminals;
  services.timers = timers.factory();
  services.platformDark = [] { return true; };
  return services;
}

AppState& bench::Model::makeApp() { return makeApp(services()); }

AppState& bench::Model::makeApp(AppStateServices services) {
  app = std::make_unique<AppState>(host, settings, std::move(services));
  return *app;
}
