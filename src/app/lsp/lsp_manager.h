#pragma once
// What a window tells its language servers: documents closing, the theme kind.
#include <QString>

class LspManager {
 public:
  virtual ~LspManager();
  virtual void closed(const QString& path) = 0;
  // The VS Code host hears whether the workbench is dark.
  virtual void vscodeThemeChanged(bool dark) = 0;
};
