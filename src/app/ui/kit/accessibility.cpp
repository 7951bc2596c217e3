/*
 * Gives Qt's accessibility layer an interface for each painted kit control. Qt calls the installed
 * factory with an object and a class name, and the factory answers with the switch, the segmented
 * or the plain role interface, or with null to leave the object to others. A segmented control has
 * no child widgets, so its interface makes one child object per segment on demand and finds it
 * again through the id Qt registered it under. These interfaces hold no copy of the controls'
 * values: each query reads the live widget.
 */
#include "ui/kit/accessibility.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include "ui/kit/switches.h"

namespace {

// Dynamic property that carries a role from setAccessibleRole() to the factory, stored as an int.
const char* const kRoleProperty = "tarnAccessibleRole";

class RoleAccessible : public QAccessibleWidget {
 public:
  RoleAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
};

// The switch: a check box with the value as its state, always enabled.
class SwitchAccessible : public QAccessibleWidget {
 public:
  explicit SwitchAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::CheckBox) {}
  // The cast holds because the factory builds this interface only under the class name TarnSwitch.
  // The base state is taken first, so focus and visibility still come from the widget and only the
  // three flags below are overridden.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = static_cast<TarnSwitch*>(widget())->value();
    s.disabled = false;
    return s;
  }
  QStringList actionNames() const override { return {toggleAction()}; }
  void doAction(const QString& name) override {
    if (name != toggleAction()) return;
    // The action goes through the switch's own key handling, as if the user had pressed Space.
    // sendEvent() delivers before it returns, so the event can live on the stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(widget(), &press);
  }
};

// One segment: a radio button that is checked when selected.
class SegmentAccessible : public QAccessibleInterface {
 public:
  SegmentAccessible(TarnSegmented* owner, int index) : owner_(owner), index_(index) {}
  // A segment can outlast its widget or its option: when three options shrink to two, index 2
  // fails 2 < 2. The readers of options and rectangles check this first, because they index
  // without a bounds check.
  bool isValid() const override {
    return owner_ && index_ < static_cast<int>(owner_->params().options.size());
  }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return owner_ ? owner_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(owner_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    return owner_->params().options[static_cast<size_t>(index_)].label;
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    // The segment rectangle is fractional and in widget coordinates. It is widened to whole
    // pixels, then moved to screen coordinates, which rect() has to return.
    const QRect r = owner_->segmentRects()[static_cast<size_t>(index_)].toAlignedRect();
    return QRect(owner_->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::RadioButton; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.checkable = true;
    s.checked = isValid() && owner_->selectedIndex() == index_;
    s.selected = s.checked;
    return s;
  }

 private:
  QPointer<TarnSegmented> owner_;
  int index_;
};

class SegmentedAccessible : public QAccessibleWidget {
 public:
  explicit SegmentedAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Grouping) {}
  // The segments belong to no QObject whose end would remove them from Qt's registry, so they are
  // deleted here by id.
  ~SegmentedAccessible() override {
    for (QAccessible::Id id : ids_) QAccessible::deleteAccessibleInterface(id);
  }
  int childCount() const override { return static_cast<int>(segmented()->params().options.size()); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // Fills the list in order up to the index asked for, so that ids_[i] belongs to segment i. If
    // child 2 is asked for first, segments 0, 1 and 2 are registered. The list is mutable because
    // child() is const.
    while (static_cast<int>(ids_.size()) <= index) {
      auto* iface = new SegmentAccessible(segmented(), static_cast<int>(ids_.size()));
      ids_.push_back(QAccessible::registerAccessibleInterface(iface));
    }
    return QAccessible::accessibleInterface(ids_[static_cast<size_t>(index)]);
  }
  // Compares only with segments already made; a pointer to anything else gives -1.
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (size_t i = 0; i < ids_.size(); ++i)
      if (QAccessible::accessibleInterface(ids_[i]) == child) return static_cast<int>(i);
    return -1;
  }

 private:
  TarnSegmented* segmented() const { return static_cast<TarnSegmented*>(widget()); }
  mutable std::vector<QAccessible::Id> ids_;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* w = static_cast<QWidget*>(object);
  if (className == QLatin1String("TarnSwitch")) return new SwitchAccessible(w);
  if (className == QLatin1String("TarnSegmented")) return new SegmentedAccessible(w);
  const QVariant role = object->property(kRoleProperty);
  // Qt retries the factory with each base class name. Matching the object's own class answers on
  // the first try, before a base class such as QLabel gets its built-in interface.
  if (role.isValid() && className == QLatin1String(object->metaObject()->className()))
    return new RoleAccessible(w, static_cast<QAccessible::Role>(role.toInt()));
  return nullptr;
}

}  // namespace

// The static's initialiser runs on the first call only, so calling this for each control still
// installs one factory.
void installKitAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  (void)installed;
}

// Call this before the widget's interface is first queried: Qt keeps the interface it got, and the
// role is read only when that is built.
void setAccessibleRole(QWidget* w, QAccessible::Role role) {
  installKitAccessibility();
  w->setProperty(kRoleProperty, static_cast<int>(role));
}

TarnHeadingLabel::TarnHeadingLabel(QWidget* parent) : QLabel(parent) {
  setAccessibleRole(this, QAccessible::Heading);
}
