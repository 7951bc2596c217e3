#pragma once
// A window over a real project folder for the review views: files written to disk with
// their base text and put in the shared draft as an agent would leave them.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "../../workbench/workbench_fixture.h"
#include "../../workbench/workspace_fixture.h"
#include "agents/engine.h"
#include "agents/tasks.h"
#include "support/event_loop.h"
#include "workbench/editor_tab.h"

struct ReviewWindow {
  Folder folder;
  Workbench w;
  AppState& app = *w.app;
  QList<Notice> notices;

  ReviewWindow() {
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n; });
    testing_support::run(app.openWorkspace(folder.fs()));
  }
  AgentEngine& engine() { return app.agents(); }
  QString name(const QString& id) { return engine().agent(id)->name; }

  // A file on disk holding `base`, drafted to `draft`; each draft line credited to `author`
  // (none: no author), or to `authors` line by line.
  ProposedFilePtr draft(const QString& path, const QString& base, const QString& draft,
                        const std::optional<QString>& author = QStringLiteral("claude-code"), bool isNew = false,
                        QList<std::optional<QString>> authors = {}) {
    if (!isNew) folder.write(path, base.toUtf8());
    auto file = std::make_shared<ProposedFile>();
    file->path = path;
    file->base = base;
    file->draft = draft;
    file->isNew = isNew;
    if (authors.isEmpty()) {
      const int lines = draft.isEmpty() ? 0 : int(draft.count(u'\n')) + 1;
      for (int i = 0; i < lines; ++i) authors.append(author);
    }
    file->lineAuthors = authors;
    engine().drafts().set(path, file);
    engine().notify();
    return file;
  }
  // A card on the board that owns the file.
  AgentTask& owner(const ProposedFilePtr& file, const QString& title = QStringLiteral("Tidy the parser")) {
    AgentTask& task = app.tasks().create(title, QStringLiteral("manual"), title, QStringLiteral("claude-code"));
    task.proposed.append(file);
    return task;
  }
  QString disk(const QString& path) const { return QString::fromUtf8(folder.read(path)); }
  QStringList texts() {
    QCoreApplication::processEvents();
    QStringList out;
    for (const Notice& n : notices) out << n.text();
    return out;
  }
};
