#pragma once
// The body of an extension's page tab: for an installed or built-in extension who made it,
// its actions, the card of its install scripts, what it contributes and its manifest; for one
// only listed, the registry page; for one nobody lists, a line saying it is gone.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "extensions/extension_host.h"
#include "extensions/setup.h"
#include "ui/extensions/registry_page.h"

class AppState;
class QLabel;

class ExtensionPage : public QWidget {
 public:
  static constexpr int kTwoColumnsAbove = 1100;
  enum class Shows { package, listed, gone };
  ExtensionPage(AppState& app, QString id, QWidget* parent = nullptr);

  const QString& id() const { return id_; }
  Shows shows() const { return shows_; }
  // Whether the manifest stands in a column of its own.
  bool twoColumns() const { return twoColumns_; }
  // The registry page while one shows, else none.
  RegistryExtensionPage* registryPage() const { return registry_; }
  // How many times the content was built, for tests.
  int builds() const { return builds_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void build(const PackagePtr& package);
  // What the content depends on, to build it again only when that changed.
  QString signature() const;

  AppState& app_;
  QString id_;
  Shows shows_ = Shows::gone;
  bool twoColumns_ = false;
  QString built_;
  QPointer<QWidget> content_;
  QPointer<RegistryExtensionPage> registry_;
  int builds_ = 0;
};

// The card of an extension's install scripts on the current setup target.
class SetupCard : public QWidget {
 public:
  // For `target`, else for where setup scripts run now.
  SetupCard(AppState& app, PackagePtr package, std::optional<SetupTarget> target = std::nullopt,
            QWidget* parent = nullptr);
  QLabel* statusLine() const { return status_; }

 private:
  QLabel* status_ = nullptr;
};
