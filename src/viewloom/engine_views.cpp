/*
 * Finds the tagged windows by scanning the application's top-level widgets on each call, so there
 * is no list to keep in step.
 */
#include "viewloom/engine_views.h"

#include <QApplication>
#include <algorithm>

namespace viewloom::engine {

namespace {
qint64 idOf(const QWidget* w) {
  const QVariant v = w->property("viewloomViewId");
  if (!v.isValid() || w->property("viewloomClosed").toBool()) return -1;
  return v.toLongLong();
}
}  // namespace

QList<qint64> viewIds() {
  QList<qint64> ids;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    const qint64 id = idOf(w);
    if (id >= 0) ids.append(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

QWidget* window(qint64 id) {
  // idOf() answers -1 for untagged and closed widgets, so without this check an id of -1 would
  // match one of them.
  if (id < 0) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (idOf(w) == id) return w;
  }
  return nullptr;
}

QWidget* host(qint64 id) {
  QWidget* w = window(id);
  return w ? w->findChild<QWidget*>(QStringLiteral("viewloomView"), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace viewloom::engine
