#pragma once
// A window model with a pane host whose items are plain labels: enough to put
// pane trees on screen and see which widgets they keep.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "core/credentials.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/manual_timers.h"
#include "ui/docks/pane_host.h"
#include "ui/docks/pane_tree_view.h"
#include "workbench/app_state.h"

// Items here are not files: a file item without a tab would be opened first.
inline AppStateServices services(ManualTimers& timers) {
  AppStateServices s;
  s.timers = timers.factory();
  return s;
}

struct PaneFixture {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost extensions;
  // Hand-driven timers: a test sees whether the layout write was scheduled.
  ManualTimers timers;
  AppState app{extensions, settings, services(timers)};
  QSet<QString> known;
  QStringList closed;
  QStringList bodiesMade;
  QSet<QString> ownHeader;
  PaneHost host;

  PaneFixture() {
    host.app = &app;
    host.exists = [this](const QString& item) { return known.contains(item); };
    host.info = [](const QString& item) {
      PaneTabInfo info;
      info.title = item.section(':', -1);
      info.icon = [](QPainter& p, const QRectF& box) {
        p.fillRect(box.adjusted(3, 3, -3, -3), QColor(0x5a8dee));
      };
      return info;
    };
    host.body = [this](const QString& item, const PaneGroupPtr&) -> QWidget* {
      bodiesMade.append(item);
      auto* label = new QLabel(item);
      label->setObjectName(item);
      return label;
    };
    host.closeItem = [this](const QString& item) { closed.append(item); };
    host.emptyEditor = [] { return new QLabel(QStringLiteral("empty")); };
    host.ownHeader = [this](const QString& item) { return ownHeader.contains(item); };
  }

  // Puts items into the editor area's only group.
  PaneGroupPtr editorGroup(const QStringList& items, const std::optional<QString>& active = std::nullopt) {
    const auto group = app.layout.editorGroups().first();
    for (const QString& item : items) {
      known.insert(item);
      app.layout.add(group, item, false);
    }
    group->active =
        active ? active : (items.isEmpty() ? std::nullopt : std::optional<QString>(items.first()));
    return group;
  }

  // Lets the coalesced change reach the trees.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

inline QString editorRoot(PaneFixture& f) { return paneChildKey(f.app.layout.editor); }
