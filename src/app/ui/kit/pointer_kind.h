#pragma once
// Whether targets should be sized for touch: only on a phone platform until a mouse shows up.
#include <QObject>
#include <QWidget>
#include <functional>

// True only on a phone platform while no mouse or trackpad hover has been seen; always false
// on the desktop.
bool isTouchFirst(const QWidget* context = nullptr);

// Tests and the phone builds say which platform the theme targets; false (desktop) at start.
void setTouchPlatform(bool phone);
bool mouseSeen();
// Tests only: forgets the mouse (the process never does).
void resetMouseSeenForTest();

// Whether `w` shows its focus highlight: it has the focus and got it from the keyboard (or
// the program), not from a click. Controls call trackFocusReasons() when they are built.
bool showsFocus(const QWidget* w);
void trackFocusReasons();

// Watches the pointer over `child` without taking its events: the first mouse hover turns
// touch-first sizing off, and every release or cancel calls onPointerEnd.
class PointerKindWatcher : public QObject {
  Q_OBJECT
 public:
  PointerKindWatcher(QWidget* child, std::function<void()> onMouseSeen, std::function<void()> onPointerEnd);
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  std::function<void()> onMouseSeen_;
  std::function<void()> onPointerEnd_;
};
