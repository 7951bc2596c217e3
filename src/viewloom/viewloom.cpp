/*
 * Forwards the calls on a window handle to the manager and proxies of one global root state. A
 * handle stores the real id, while fromId, id and addWindow speak to the application in public
 * ids, so the manager translates between them: shiftedToReal on the way in, realToShifted on the
 * way out. The public id is looked up again at each call to id, so it may change while the handle
 * keeps naming the same window.
 */
#include "viewloom/viewloom.h"

#include "viewloom/view_root.h"
#include "viewloom/view_scope.h"

namespace viewloom {

Viewloom Viewloom::fromId(qint64 publicId) { return Viewloom(globalRootState().manager().shiftedToReal(publicId)); }

Viewloom Viewloom::main() {
  ViewsManager& m = globalRootState().manager();
  // The trip to the public id and back gives the real id that the manager maps it to at this
  // moment, rather than initRealId itself.
  return Viewloom(m.shiftedToReal(m.realToShifted(m.initRealId())));
}

qint64 Viewloom::getIdByContext(const QWidget* context) {
  ViewsManager& m = globalRootState().manager();
  return m.realToShifted(ViewScope::of(context).realId);
}

ValueNotifier<QList<qint64>>& Viewloom::allWindowIdsNotifier() { return globalRootState().windowsIdsNotif(); }

QCoro::Task<qint64> Viewloom::addWindow(Builder builder, WindowOptions options) {
  ViewloomRoot& root = globalRootState();
  // A QPointer turns null when the root is destroyed, which lets the callback and the code after
  // the co_await notice it.
  QPointer<ViewloomRoot> guard(&root);
  // GCC 12 destroys temporaries of a co_await expression twice: name them.
  std::function<void(qint64)> mount = [guard, builder](qint64 realId) {
    if (!guard) return;
    QPointer<ViewloomRoot> g = guard;
    guard->addWindowView(realId, [g, builder, realId](QWidget* parent, qint64) -> QWidget* {
      // The id at each build, so a shift never leaves a stale one.
      return builder(parent, g ? g->manager().realToShifted(realId) : realId);
    });
  };
  auto create = root.manager().createWindow(std::move(options), std::move(mount));
  const qint64 real = co_await std::move(create);
  // The root may have gone during the wait; with no manager left to translate, the caller gets the
  // real id.
  if (!guard) co_return real;
  co_return guard->manager().realToShifted(real);
}

qint64 Viewloom::id() const { return globalRootState().manager().realToShifted(realId_); }

QRectF Viewloom::getBounds() const { return globalRootState().proxies().position.getBounds(realId_); }

QCoro::Task<void> Viewloom::setPosition(QPointF topLeft) const {
  co_await globalRootState().proxies().position.setPosition(realId_, topLeft);
}

void Viewloom::setTitle(const QString& title) const { globalRootState().proxies().appearance.setTitle(realId_, title); }
void Viewloom::setBackgroundColor(const QColor& c) const {
  globalRootState().proxies().appearance.setBackgroundColor(realId_, c);
}
void Viewloom::focus() const { globalRootState().proxies().windowState.focus(realId_); }
void Viewloom::restore() const { globalRootState().proxies().windowState.restore(realId_); }
void Viewloom::minimize() const { globalRootState().proxies().windowState.minimize(realId_); }
void Viewloom::maximize() const { globalRootState().proxies().windowState.maximize(realId_); }
void Viewloom::unmaximize() const { globalRootState().proxies().windowState.unmaximize(realId_); }
void Viewloom::startDragging() const { globalRootState().proxies().windowState.startDragging(realId_); }
bool Viewloom::isMinimized() const { return globalRootState().proxies().windowState.isMinimized(realId_); }
bool Viewloom::isMaximized() const { return globalRootState().proxies().windowState.isMaximized(realId_); }

QCoro::Task<bool> Viewloom::closeWindow() const { co_return co_await globalRootState().manager().closeView(realId_); }

}  // namespace viewloom
