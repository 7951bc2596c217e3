#pragma once
// Sessions over the real library, driven on the test's event loop.
#include <QElapsedTimer>
#include <QLibrary>
#include <memory>

#include "ptyweave/client/pty.h"
#include "ptyweave/client/pty_exception.h"
#include "support/event_loop.h"

namespace ptyweave_test {

using namespace ptyweave;

inline PtySpawnOptions options(QString program, QStringList arguments) {
  PtySpawnOptions o;
  o.executable = std::move(program);
  o.arguments = std::move(arguments);
  o.environment = std::make_shared<PtyInheritedEnvironment>(
      PtyEnvironmentEntries{{"TERM", "xterm-256color"}, {"PS1", "ready> "}});
  return o;
}

inline std::shared_ptr<PtySession> spawn(PtySpawnOptions o) {
  return testing_support::run(Pty::spawn(std::move(o)));
}

// Everything a session printed, as it arrives.
struct Collector {
  QByteArray bytes;
  bool done = false;
  PtyOutputSubscription subscription;
  void listen(PtySession& session) {
    subscription =
        session.output()->listen([this](const QByteArray& b) { bytes += b; }, [this] { done = true; });
  }
  bool waitFor(const QByteArray& text, int ms = testing_support::kEndStateMs) {
    return testing_support::waitUntil([&] { return bytes.contains(text); }, ms);
  }
};

using testing_support::Outcome;
using testing_support::track;

inline std::shared_ptr<Outcome> startWrite(PtySession& session, QByteArray bytes) {
  auto outcome = std::make_shared<Outcome>();
  track(session.input()->write(std::move(bytes)), outcome);
  return outcome;
}

// The library's count of live sessions (its first counter). Its C header is kept out
// of here: its records share their names with the client's classes.
inline uint64_t liveNativeSessions() {
  QLibrary library(QStringLiteral(PTYWEAVE_TEST_LIBRARY));
  auto get = reinterpret_cast<void (*)(uint64_t*)>(library.resolve("pty_debug_get_stats"));
  if (!get) return ~0ull;
  uint64_t counters[32] = {};
  get(counters);
  return counters[0];
}

}  // namespace ptyweave_test
