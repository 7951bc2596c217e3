#pragma once
// What a window tells its language servers: documents opening, changing,
// being saved and closing, the theme kind, and a restart of them all.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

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
};
