#pragma once
// The workbench key map: fixed key combinations and what they run, and the
// one place keys pass through on their way from the focused control to it.
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QKeyEvent;
class QWidget;
class WorkbenchHost;

// The Ctrl, Shift, Alt and Meta keys of an event, either side; Num Lock
// (the keypad flag) and the group switch play no part.
Qt::KeyboardModifiers heldModifiers(const QKeyEvent& event);

// One trigger key with exactly these modifiers; a key-down and its
// auto-repeats fire it.
struct KeyActivator {
  int key = 0;
  Qt::KeyboardModifiers modifiers;
  bool accepts(const QKeyEvent& event) const;
  // "Ctrl+Shift+P", for tests and messages.
  QString text() const;
};

struct KeyBinding {
  KeyActivator activator;
  std::function<void()> run;
};
using KeyMap = std::vector<KeyBinding>;

// Built anew for every use: the callbacks read the window's state when they run.
// The single bindings first, then the Ctrl form of the twins, then their Meta form.
KeyMap workbenchShortcuts(WorkbenchHost& host);

// Runs the first binding, in map order, that accepts the event.
bool runShortcut(const KeyMap& map, const QKeyEvent& event);

// Whether a text control would type this key as text although a modifier that
// makes it a chord (Alt, not Ctrl or Meta) is held: Alt+Z carries "z".
bool typedChord(const QKeyEvent& event);

// Sits on the workbench root: sees the key events that the focused control
// left unconsumed on their way up, offers each to the extension keybindings
// and then to the key map, and consumes what either takes.
//
// A text control inside `root` takes input-method text and would type an Alt
// chord as its letter: such a key is offered to the same chain before the
// control sees it, so a bound chord runs wherever the keyboard is (and types
// nothing), and an unbound one is typed as before.
class ShellKeyFilter : public QObject {
  Q_OBJECT
 public:
  ShellKeyFilter(std::function<bool(const QKeyEvent&)> extensionKey, std::function<KeyMap()> shortcuts,
                 QObject* parent = nullptr);
  ~ShellKeyFilter() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Offers the typed chords of text controls inside `root` first, as above.
  void watchTypedChords(QWidget* root);

 private:
  bool offer(QKeyEvent& key);

  std::function<bool(const QKeyEvent&)> extensionKey_;
  std::function<KeyMap()> shortcuts_;
  QObject* typedWatch_ = nullptr;
};
