/*
 * Keeps one carrier widget per item id and moves it between a hidden holder and the group that
 * shows it. take() makes the carrier on first request, park() brings it back to the holder, and
 * prune() deletes the ones whose items are gone.
 */
#include "ui/docks/pane_host.h"

#include <QApplication>

#include "ui/docks/pane_group_shape.h"
#include "ui/kit/panels.h"

PaneBodies::PaneBodies() : holder_(std::make_unique<QWidget>()) {
  holder_->setAttribute(Qt::WA_DontShowOnScreen);
  holder_->hide();
}

PaneBodies::~PaneBodies() = default;

PaneHosted* PaneBodies::take(const QString& item, const std::function<QWidget*()>& make) {
  if (PaneHosted* kept = find(item)) return kept;
  // Without `make` the carrier is still created and kept, with a null body.
  QWidget* body = make ? make() : nullptr;
  auto* hosted = new PaneHosted(nullptr, body, holder_.get());
  hosted->setObjectName(paneBodyKey(item));
  bodies_.insert(paneBodyKey(item), hosted);
  return hosted;
}

PaneHosted* PaneBodies::find(const QString& item) const { return bodies_.value(paneBodyKey(item)); }

void PaneBodies::park(PaneHosted* body, QWidget* from) {
  if (!body || body->parentWidget() != from) return;
  body->hide();
  body->setParent(holder_.get());
}

void PaneBodies::prune(const std::function<bool(const QString&)>& keep) {
  const QString prefix = QStringLiteral("body:");
  for (auto it = bodies_.begin(); it != bodies_.end();) {
    // The pointer turns null when the carrier was destroyed elsewhere; such an entry goes without
    // asking `keep`.
    if (!it.value()) {
      it = bodies_.erase(it);
      continue;
    }
    if (keep(it.key().mid(prefix.size()))) {
      ++it;
      continue;
    }
    delete it.value().data();
    it = bodies_.erase(it);
  }
}

void reparentKeepingFocus(QWidget* widget, QWidget* parent) {
  if (widget->parentWidget() != parent) {
    // Has to be read before setParent(), which takes the focus away from the moved widget.
    QPointer<QWidget> focused = QApplication::focusWidget();
    const bool inside = focused && (focused == widget || widget->isAncestorOf(focused));
    widget->setParent(parent);
    widget->show();
    if (inside && focused) focused->setFocus(Qt::OtherFocusReason);
    return;
  }
  widget->show();
}
