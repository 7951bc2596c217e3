#pragma once
// Cards whose turns are still under way when a test ends: stopped and waited for, so no turn
// stays suspended on its agent once the window is gone.
#include <QCoreApplication>
#include <QSet>

#include "agents/engine.h"
#include "asynckit/async.h"
#include "support/event_loop.h"
#include "workbench/app_state.h"

inline void settleTurns(AppState& app) {
  if (!app.hasAgents()) return;
  AgentEngine& engine = app.agents();
  // A session still starting is waited for, then a turn under way is stopped.
  QSet<const AgentSession*> cancelled;
  const auto idle = [&] {
    bool all = true;
    for (const auto& s : engine.sessions()) {
      if (s->busy && s->started && !cancelled.contains(s.get())) {
        cancelled.insert(s.get());
        asynckit::detach(engine.cancel(s.get()), QStringLiteral("ending a test"));
      }
      if (s->busy || (s->driver && !s->started)) all = false;
    }
    return all;
  };
  // Best effort: some tests leave a session that never starts, and teardown goes on.
  testing_support::waitUntil(idle, 10000);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}
