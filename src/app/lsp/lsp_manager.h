#pragma once
// What a window tells its language servers: documents opening, changing,
// being saved and closing, the theme kind, and a restart of them all; and
// what it reads back: diagnostics, problems and the running servers.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "lsp/lsp_diagnostic.h"
#include "run/run_session.h"

class LspManager {
 public:
  virtual ~LspManager();
  // `text` gives the document's current text whenever the manager asks.
  virtual void opened(const QString& path, const std::optional<QString>& languageId,
                      std::function<QString()> text) = 0;
  virtual void closed(const QString& path) = 0;
  // The document's text changed (the manager reads it through `text`), or it was saved.
  virtual void changed(const QString& path) = 0;
  virtual void saved(const QString& path) = 0;
  // Stops every server; finishes when they are gone.
  virtual QCoro::Task<void> stopAll() = 0;
  // The VS Code host hears whether the workbench is dark.
  virtual void vscodeThemeChanged(bool dark) = 0;
  // The servers' diagnostics of the path, then the JSON service's.
  virtual QList<LspDiagnostic> diagnosticsFor(const QString& path) const = 0;
  // Every diagnostic but hints, as problem rows.
  virtual QList<Problem> problems() const = 0;
  // Labels of the servers that run, in start order.
  virtual QStringList running() const = 0;
};
