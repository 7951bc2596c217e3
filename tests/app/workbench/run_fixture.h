#pragma once
// A window model over a real folder with the fixture package of runners and
// formatters that start real programs.
#include <QFile>
#include <QStringList>

#include "asynckit/async.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

inline QString runnersManifest() {
  QFile f(QStringLiteral(VELMORA_FIXTURES "/run-packages/runners/velmora-extension.json"));
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll());
}

struct RunWindow {
  Folder folder;
  Workbench w;
  AppState& app = *w.app;
  QList<Notice> notices;
  std::optional<RunnerContribution> pick;  // the runner a test asks for, none for the model's choice

  explicit RunWindow(bool openFolder = true) {
    loadPackages(w.host, {TestPackage{runnersManifest()}});
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n; });
    if (openFolder) testing_support::run(app.openWorkspace(folder.fs()));
  }
  ~RunWindow() {
    for (const auto& s : app.sessions) s->stop();
    testing_support::waitUntil([this] {
      for (const auto& s : app.sessions)
        if (s->running()) return false;
      return true;
    });
  }
  // Writes the file and opens it as the active tab.
  FileTab& open(const QString& relative, const QByteArray& text) {
    folder.write(relative, text);
    testing_support::run(app.openFile(folder.path(relative)));
    return *app.activeFile();
  }
  QStringList texts() {
    QCoreApplication::processEvents();  // notices arrive a loop turn later
    QStringList out;
    for (const Notice& n : notices) out << n.text();
    return out;
  }
  RunnerContribution runner(const QString& id) const {
    for (const QString& language : {QStringLiteral("shellscript"), QStringLiteral("python"), QStringLiteral("cpp")})
      for (const RunnerContribution& r : w.host.runnersFor(language))
        if (r.id == QStringLiteral("runners.") + id) return r;
    return {};
  }
};

// The output a session shows, less its command line.
inline QString outputOf(const RunSession& session) {
  QStringList out;
  for (const OutputLine& line : session.lines())
    if (line.kind() == OutputKind::stdout_ || line.kind() == OutputKind::stderr_) out << line.plain();
  return out.join(u'\n');
}
