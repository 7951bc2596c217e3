/*
 * Stores a window's real id as a dynamic property on a host widget and reads it back by climbing
 * the parent chain, so the nearest marked ancestor wins.
 */
#include "viewloom/view_scope.h"

namespace viewloom {

void ViewScope::attach(QWidget* host, qint64 realId) {
  // The isValid check matters for id 0, because an unset property also converts to 0.
  if (host->property("viewloomScopeId").toLongLong() == realId && host->property("viewloomScopeId").isValid()) return;
  host->setProperty("viewloomScopeId", QVariant::fromValue<qint64>(realId));
}

std::optional<ViewScope> ViewScope::maybeOf(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    const QVariant v = w->property("viewloomScopeId");
    if (v.isValid()) return ViewScope{v.toLongLong()};
  }
  return std::nullopt;
}

ViewScope ViewScope::of(const QWidget* w) {
  auto s = maybeOf(w);
  if (!s) throw std::logic_error("ViewScope.of() called with a context that is in no viewloom view");
  return *s;
}

}  // namespace viewloom
