#pragma once
// The page of an extension the registry or Open VSX lists and nobody installed: who made it,
// Install and Copy Link, and once its preview arrived what it adds and its README.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "extensions/registry.h"
#include "look/colors.h"

class AppState;
class QScrollArea;
class TarnButton;

class RegistryExtensionPage : public QWidget {
 public:
  enum class Preview { loading, failed, ready };
  // The preview is asked for at once and kept for the page's life; a failed one stays failed
  // until a new page asks again.
  RegistryExtensionPage(AppState& app, RegistryEntry entry, QWidget* parent = nullptr);

  const RegistryEntry& entry() const { return entry_; }
  Preview previewState() const { return state_; }
  bool installing() const { return installing_; }
  TarnButton* installButton() const { return install_; }
  // The page's content column, rebuilt whenever what it shows changes.
  QWidget* content() const { return content_; }
  // Runs the install sequence with the entry's download.
  void install();

 private:
  void rebuild();
  QWidget* addsPanel(const TarnColors& c, QWidget* parent) const;

  AppState& app_;
  RegistryEntry entry_;
  TarnColors colors_;
  Preview state_ = Preview::loading;
  RegistryPreview preview_;
  QString error_;
  bool installing_ = false;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> content_;
  TarnButton* install_ = nullptr;
};
