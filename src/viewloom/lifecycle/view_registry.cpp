/*
 * Answers parent and child queries by scanning the tables, so direct children come out in
 * registration order.
 */
#include "viewloom/lifecycle/view_registry.h"

namespace viewloom {

bool ViewRegistry::isModalDialog(qint64 id) const {
  auto d = dialogs.find(id);
  return d && d->isModal;
}

std::optional<qint64> ViewRegistry::windowParentId(qint64 id) const {
  auto w = windows.find(id);
  // Empty both for an unregistered id and for a window without a parent.
  return w ? w->parentId : std::nullopt;
}

QList<qint64> ViewRegistry::directChildWindowIds(qint64 id) const {
  QList<qint64> out;
  for (const auto& [k, e] : windows.rows())
    if (e->parentId == id) out.append(k);
  return out;
}

QList<qint64> ViewRegistry::directDialogChildIds(qint64 id) const {
  QList<qint64> out;
  for (const auto& [k, e] : dialogs.rows())
    if (e->parentId == id) out.append(k);
  return out;
}

QList<qint64> ViewRegistry::directPopupChildIds(qint64 id) const {
  QList<qint64> out;
  for (const auto& [k, e] : popups.rows())
    if (e->parentId == id) out.append(k);
  return out;
}

// Each child's subtree precedes the child: if 1 has children 2 and 3, and 2 has child 4, the
// result is 4, 2, 3.
QList<qint64> ViewRegistry::descendantWindowIdsDeepestFirst(qint64 id) const {
  QList<qint64> out;
  for (qint64 child : directChildWindowIds(id)) {
    if (child == id) continue;  // a self-parented entry would never end
    out.append(descendantWindowIdsDeepestFirst(child));
    out.append(child);
  }
  return out;
}

}  // namespace viewloom
