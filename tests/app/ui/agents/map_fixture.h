#pragma once
// A window model for the project map, project check and agent rules pages: a real folder
// (or a scratch workspace, or none), the notices it posts, and a shown host that takes
// keyboard focus.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "../../workbench/workbench_fixture.h"
#include "../../workbench/workspace_fixture.h"
#include "agents/safety_net.h"
#include "state/notice.h"
#include "support/event_loop.h"

struct PageWindow {
  // A slow folder takes a loop turn before each file call, so a check or a map can be seen busy.
  enum class Workspace { folder, slowFolder, scratch, none };
  Folder folder;
  Workbench w;
  AppState& app = *w.app;
  QList<Notice> notices;
  std::unique_ptr<QWidget> host;

  explicit PageWindow(Workspace kind = Workspace::folder, QList<QPair<QString, QString>> files = {}) {
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n; });
    if (kind == Workspace::folder || kind == Workspace::slowFolder) {
      for (const auto& [path, text] : files) folder.write(path, text.toUtf8());
      std::shared_ptr<WorkspaceFs> fs = folder.fs();
      if (kind == Workspace::slowFolder) fs = std::make_shared<SlowFs>(fs);
      testing_support::run(app.openWorkspace(fs));
    } else if (kind == Workspace::scratch) {
      testing_support::run(app.openWorkspace(scratchWith("sketch", files)));
    }
  }
  ~PageWindow() { host.reset(); }

  // Shows the page in an active window of the given size.
  template <typename Page>
  Page* show(Page* page, QSize size = {900, 700}) {
    host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    host->resize(size);
    host->show();
    host->activateWindow();
    (void)QTest::qWaitForWindowActive(host.get(), testing_support::kEndStateMs);
    settle();
    return page;
  }
  void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  QStringList texts() {
    settle();
    QStringList out;
    for (const Notice& n : notices) out << n.text();
    return out;
  }
  // The safety nets of the project, as if agents had written them.
  void nets(const QByteArray& json) {
    folder.write(SafetyNets::kFile, json);
    testing_support::run(app.safetyNets().load());
  }
};

// The texts of every label under `w`, in their order.
inline QStringList labelTexts(const QWidget* w) {
  QStringList out;
  for (const QLabel* label : w->findChildren<QLabel*>())
    if (label->isVisibleTo(w) || !w->isVisible()) out << label->text();
  return out;
}
