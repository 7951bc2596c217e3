/*
 * Turns key presses into workbench operations. workbenchShortcuts builds an ordered list of
 * bindings whose callbacks hold a pointer to the host, and runShortcut runs the first one that
 * accepts an event. ShellKeyFilter::offer is the single gate: extension keybindings get the key
 * first, then a freshly built map, and a taken key is marked accepted. Keys reach it by two
 * routes: events that arrive at the filtered widget, and Alt chords that TypedChordWatch catches
 * application-wide before a text control can type them.
 */
#include "ui/shell/key_map.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>
#include <QKeySequence>

#include "asynckit/async.h"
#include "state/settings.h"
#include "ui/shell/workbench_host.h"

// Without the mask, Ctrl with the keypad's 0 would carry KeypadModifier too and fail the exact
// comparison in accepts.
Qt::KeyboardModifiers heldModifiers(const QKeyEvent& event) {
  return event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
}

// Modifiers must be equal, not merely contained: Ctrl+Shift+P does not fire the Ctrl+P binding, so
// both can stand in one map in either order.
bool KeyActivator::accepts(const QKeyEvent& event) const {
  // Key releases and ShortcutOverride are QKeyEvents as well; letting them through would fire a
  // binding more than once for one press.
  if (event.type() != QEvent::KeyPress) return false;
  if (heldModifiers(event) != modifiers) return false;
  // Shift+Tab arrives as its own key.
  return event.key() == key || (key == Qt::Key_Tab && event.key() == Qt::Key_Backtab);
}

// PortableText gives the same untranslated text on every platform.
QString KeyActivator::text() const {
  return QKeySequence(QKeyCombination(modifiers, Qt::Key(key))).toString(QKeySequence::PortableText);
}

namespace {

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Meta = Qt::MetaModifier;

// The size is read when the callback runs, and the write is not waited for, so the key handler
// returns at once.
void changeFontSize(Settings& settings, std::function<double(double)> to) {
  asynckit::detach(settings.setFontSize(to(settings.fontSize())), QStringLiteral("changing the font size"));
}

}  // namespace

// The callbacks keep a plain pointer to the host, so the map must not be run after the host is
// gone.
KeyMap workbenchShortcuts(WorkbenchHost& host) {
  WorkbenchHost* h = &host;
  // Read when the key fires; nothing without an active file tab.
  const auto withActiveFile = [h](std::function<void(const QString& path)> f) {
    // The binding still counts as run when no file is active: runShortcut returns true, so F2 is
    // then consumed without any effect.
    return [h, f] {
      if (const auto file = h->activeFile()) f(file->path);
    };
  };
  // These have no Meta form: Ctrl+F5 and Ctrl+Tab stand here, outside the twins, because they are
  // bound with Ctrl alone.
  KeyMap map{
      {{Qt::Key_F5, {}}, [h] { h->run(); }},
      {{Qt::Key_F5, Shift}, [h] { h->stop(); }},
      {{Qt::Key_F5, Ctrl}, [h] { h->run(QStringLiteral("test")); }},
      {{Qt::Key_F, Shift | Alt}, withActiveFile([h](const QString&) { h->format(); })},
      {{Qt::Key_Z, Alt},
       [h] {
         asynckit::detach(h->settings().setWordWrap(!h->settings().wordWrap()),
                          QStringLiteral("toggling word wrap"));
       }},
      {{Qt::Key_F1, {}}, [h] { h->palette(QStringLiteral(">")); }},
      {{Qt::Key_O, Shift | Alt}, withActiveFile([h](const QString& path) {
         h->sourceAction(path, QStringLiteral("source.organizeImports"));
       })},
      {{Qt::Key_F2, {}}, withActiveFile([h](const QString& path) { h->renameSymbol(path); })},
      {{Qt::Key_F12, Shift}, withActiveFile([h](const QString& path) { h->findReferences(path); })},
      {{Qt::Key_Tab, Ctrl}, [h] { h->nextTab(1); }},
      {{Qt::Key_Tab, Ctrl | Shift}, [h] { h->nextTab(-1); }},
  };

  // The twins, in their Ctrl form; the extra modifiers beside Ctrl.
  struct Twin {
    int key;
    Qt::KeyboardModifiers extra;
    std::function<void()> run;
  };
  std::vector<Twin> twins{
      {Qt::Key_S, {}, withActiveFile([h](const QString&) { h->save(); })},
      {Qt::Key_S, Alt, [h] { h->saveAll(); }},
      {Qt::Key_Period, {}, withActiveFile([h](const QString& path) { h->quickFix(path); })},
      {Qt::Key_P, Shift, [h] { h->palette(QStringLiteral(">")); }},
      {Qt::Key_P, {}, [h] { h->palette(QString()); }},
      {Qt::Key_G, {}, [h] { h->palette(QStringLiteral(":")); }},
      {Qt::Key_B, {}, [h] { h->toggleSide(DockSide::left); }},
      {Qt::Key_B, Alt, [h] { h->toggleSide(DockSide::right); }},
      {Qt::Key_J, {}, [h] { h->toggleSide(DockSide::bottom); }},
      {Qt::Key_J, Shift, [h] { h->toggleCollapsedFocused(); }},
      {Qt::Key_QuoteLeft, {}, [h] { h->toggleTerminal(); }},
      {Qt::Key_QuoteLeft, Shift, [h] { h->newTerminal(); }},
      // Shift+backquote arrives as the tilde on a US layout.
      {Qt::Key_AsciiTilde, Shift, [h] { h->newTerminal(); }},
      {Qt::Key_Backslash, {}, [h] { h->splitActive(DropEdge::right); }},
  };
  // The digit key codes are consecutive: i = 2 gives Qt::Key_3 and the third group.
  for (int i = 0; i < 4; ++i)
    twins.push_back({Qt::Key_1 + i, {}, [h, i] {
                       // The group count is checked when the key fires, as groups come and go.
                       if (i < h->editorGroupCount()) h->focusEditorGroup(i);
                     }});
  // Without an active file this closes the find bar instead of opening it.
  const auto find = [h] { h->setFindOpen(h->activeFile().has_value()); };
  const auto fontSize = [h](double step) {
    return [h, step] { changeFontSize(h->settings(), [step](double v) { return v + step; }); };
  };
  std::vector<Twin> more{
      {Qt::Key_W, {}, [h] { h->closeActiveTab(); }},
      {Qt::Key_N, {}, [h] { h->newFile(); }},
      // Always an empty window, unlike the command of the same shortcut text.
      {Qt::Key_N, Shift, [h] { h->openWindow(std::nullopt); }},
      {Qt::Key_O, {}, [h] { h->openFolder(); }},
      {Qt::Key_F, {}, find},
      {Qt::Key_H, {}, find},
      {Qt::Key_F, Shift, [h] { h->toggleView(ViewIds::search); }},
      {Qt::Key_E, Shift, [h] { h->toggleView(ViewIds::explorer); }},
      {Qt::Key_X, Shift, [h] { h->toggleView(ViewIds::extensions); }},
      {Qt::Key_G, Shift, [h] { h->toggleView(ViewIds::git); }},
      {Qt::Key_Equal, {}, fontSize(1)},
      {Qt::Key_Minus, {}, fontSize(-1)},
      {Qt::Key_0, {}, [h] { changeFontSize(h->settings(), [](double) { return 14.0; }); }},
      {Qt::Key_Comma, {}, [h] { h->openPage(PageKind::settings); }},
      {Qt::Key_PageDown, {}, [h] { h->nextTab(1); }},
      {Qt::Key_PageUp, {}, [h] { h->nextTab(-1); }},
  };
  twins.insert(twins.end(), more.begin(), more.end());
  // Each twin is added once per primary modifier: S with Alt becomes Ctrl+Alt+S, then Meta+Alt+S.
  for (auto primary : {Ctrl, Meta})
    for (const auto& t : twins) map.push_back({{t.key, primary | t.extra}, t.run});
  return map;
}

// True means that a binding matched, whether or not its callback found something to do.
bool runShortcut(const KeyMap& map, const QKeyEvent& event) {
  for (const auto& binding : map) {
    if (binding.activator.accepts(event)) {
      binding.run();
      return true;
    }
  }
  return false;
}

bool typedChord(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress) return false;
  const Qt::KeyboardModifiers mods = heldModifiers(event);
  // Ctrl together with Alt is left out, which is also how AltGr is reported on Windows, so
  // characters composed with it are still typed.
  if (!(mods & Qt::AltModifier) || (mods & (Qt::ControlModifier | Qt::MetaModifier))) return false;
  const QString text = event.text();
  // all_of is true for an empty text, hence the separate test; isPrint rejects control characters
  // such as the carriage return of Alt+Enter.
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

namespace {

// Sees every key press of the program (an application filter) and hands on those that a text
// control inside the root would type as a chord's letter.
class TypedChordWatch : public QObject {
 public:
  // The root is the parent, so the watch is deleted with it and root_ stays valid for the watch's
  // life.
  TypedChordWatch(QWidget* root, std::function<bool(QKeyEvent&)> offer)
      : QObject(root), root_(root), offer_(std::move(offer)) {
    qApp->installEventFilter(this);
  }
  ~TypedChordWatch() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The root's own events are left to its ShellKeyFilter. An application filter also sees the
    // key on its way through non-widget objects such as the native window.
    if (event->type() != QEvent::KeyPress || watched == root_ || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    auto* target = static_cast<QWidget*>(watched);
    // isAncestorOf holds only within one window, so text fields in separate dialogs keep their Alt
    // chords.
    if (!typedChord(*key) || !target->testAttribute(Qt::WA_InputMethodEnabled) || !root_->isAncestorOf(target))
      return false;
    return offer_(*key);
  }

 private:
  QWidget* root_;
  std::function<bool(QKeyEvent&)> offer_;
};

}  // namespace

ShellKeyFilter::ShellKeyFilter(std::function<bool(const QKeyEvent&)> extensionKey,
                               std::function<KeyMap()> shortcuts, QObject* parent)
    : QObject(parent), extensionKey_(std::move(extensionKey)), shortcuts_(std::move(shortcuts)) {}

// The watch belongs to the root, not to this filter, and its callback captures this; left alive it
// would call into a destroyed filter.
ShellKeyFilter::~ShellKeyFilter() { delete typedWatch_; }

void ShellKeyFilter::watchTypedChords(QWidget* root) {
  // A second call replaces the earlier watch, so a key is not offered twice.
  delete typedWatch_;
  typedWatch_ = new TypedChordWatch(root, [this](QKeyEvent& key) { return offer(key); });
  // The root may go first: the watch goes with it.
  connect(typedWatch_, &QObject::destroyed, this, [this] { typedWatch_ = nullptr; });
}

bool ShellKeyFilter::offer(QKeyEvent& key) {
  // An unset function is skipped, and the map is not built when an extension has taken the key.
  if ((extensionKey_ && extensionKey_(key)) || (shortcuts_ && runShortcut(shortcuts_(), key))) {
    key.accept();
    return true;
  }
  return false;
}

bool ShellKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  return offer(*static_cast<QKeyEvent*>(event));
}
