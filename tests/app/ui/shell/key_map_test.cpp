/*
 * Sends made-up key events through runShortcut and compares what a FakeHost records, as strings,
 * with what each binding should run. pressKey does one round: empty the record, build the map from
 * the host, run the event, take the record. The tables hold one row per binding, and the fixture
 * sets the host state those rows rely on. Two further tests put ShellKeyFilter among real widgets,
 * where the order of text control, extension handler and key map matters as well.
 */
#include "ui/shell/key_map.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "fake_host.h"
#include "support/event_loop.h"

namespace {

// Each is a single enumerator; joining two with | gives the flags type that the tables hold.
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Meta = Qt::MetaModifier;

// The event carries no text, so a match has to rest on the key code and the modifiers.
QKeyEvent press(int key, Qt::KeyboardModifiers mods, bool repeat = false) {
  return QKeyEvent(QEvent::KeyPress, key, mods, QString(), repeat);
}

// What one key press runs, from a map built for this press.
QStringList pressKey(FakeHost& host, int key, Qt::KeyboardModifiers mods, bool repeat = false) {
  // Drops what earlier calls left behind, so the returned list belongs to this press.
  host.take();
  const auto event = press(key, mods, repeat);
  runShortcut(workbenchShortcuts(host), event);
  return host.take();
}

// A row is compared with a one-element list, so a press that ran its operation twice, or ran a
// second one too, would fail.
struct Binding {
  int key;
  Qt::KeyboardModifiers extra;  // besides Ctrl or Meta for the twins
  QString runs;
};

// The twins, by the modifiers beside Ctrl, with a file tab open and four groups.
const Binding kTwins[] = {
    {Qt::Key_S, {}, "save"},
    {Qt::Key_S, Alt, "saveAll"},
    {Qt::Key_Period, {}, "quickFix:/p/a.cpp"},
    {Qt::Key_P, Shift, "palette:>"},
    {Qt::Key_P, {}, "palette:"},
    {Qt::Key_G, {}, "palette::"},
    {Qt::Key_B, {}, "toggleSide:left"},
    {Qt::Key_B, Alt, "toggleSide:right"},
    {Qt::Key_J, {}, "toggleSide:bottom"},
    {Qt::Key_J, Shift, "collapse"},
    {Qt::Key_QuoteLeft, {}, "toggleTerminal"},
    {Qt::Key_QuoteLeft, Shift, "newTerminal"},
    {Qt::Key_AsciiTilde, Shift, "newTerminal"},
    {Qt::Key_Backslash, {}, "split:2"},
    {Qt::Key_1, {}, "focusGroup:0"},
    {Qt::Key_2, {}, "focusGroup:1"},
    {Qt::Key_3, {}, "focusGroup:2"},
    {Qt::Key_4, {}, "focusGroup:3"},
    {Qt::Key_W, {}, "close"},
    {Qt::Key_N, {}, "newFile"},
    {Qt::Key_N, Shift, "window:empty"},
    {Qt::Key_O, {}, "openFolder"},
    {Qt::Key_F, {}, "find:open"},
    {Qt::Key_H, {}, "find:open"},
    {Qt::Key_F, Shift, "toggleView:view:search"},
    {Qt::Key_E, Shift, "toggleView:view:explorer"},
    {Qt::Key_X, Shift, "toggleView:view:extensions"},
    {Qt::Key_G, Shift, "toggleView:view:git"},
    {Qt::Key_Comma, {}, "page:2"},
    {Qt::Key_PageDown, {}, "nextTab:1"},
    {Qt::Key_PageUp, {}, "nextTab:-1"},
};

// Here extra is the full modifier set, Ctrl included. Qt usually reports Shift+Tab as Key_Backtab,
// so going back a tab has a row for each key code.
const Binding kSingles[] = {
    {Qt::Key_F5, {}, "run:"},
    {Qt::Key_F5, Shift, "stop"},
    {Qt::Key_F5, Ctrl, "run:test"},
    {Qt::Key_F, Shift | Alt, "format:"},
    {Qt::Key_F1, {}, "palette:>"},
    {Qt::Key_O, Shift | Alt, "source:/p/a.cpp:source.organizeImports"},
    {Qt::Key_F2, {}, "rename:/p/a.cpp"},
    {Qt::Key_F12, Shift, "references:/p/a.cpp"},
    {Qt::Key_Tab, Ctrl, "nextTab:1"},
    {Qt::Key_Tab, Ctrl | Shift, "nextTab:-1"},
    {Qt::Key_Backtab, Ctrl | Shift, "nextTab:-1"},
};

// Gives text such as "Ctrl+S" for failure messages and for the filter test's record. PortableText
// keeps it the same on every platform and in every language.
QString name(int key, Qt::KeyboardModifiers mods) {
  return QKeySequence(QKeyCombination(mods, Qt::Key(key))).toString(QKeySequence::PortableText);
}

// GoogleTest makes a new fixture for each test, so a test may change the host without affecting
// the next one.
struct KeysTest : ::testing::Test {
  FakeHost host;
  KeysTest() {
    // The path comes back in expected strings such as "rename:/p/a.cpp".
    host.file = ActiveFileInfo{"/p/a.cpp", "cpp", "x", -1, -1};
    host.open = WorkspaceInfo{true, "/p"};
    // Group numbers in the record count from 0, so Ctrl+4 expects "focusGroup:3" and needs a
    // fourth group to exist.
    host.groups = 4;
  }
};

}  // namespace

// For B with Alt, both Ctrl+Alt+B and Meta+Alt+B must run "toggleSide:right", while
// Ctrl+Meta+Alt+B must run nothing.
TEST_F(KeysTest, EveryTwinRunsWithCtrlAndWithMeta) {
  for (const auto& b : kTwins) {
    for (auto primary : {Ctrl, Meta}) {
      const auto mods = primary | b.extra;
      EXPECT_EQ(pressKey(host, b.key, mods), QStringList{b.runs}) << qPrintable(name(b.key, mods));
      // Auto-repeat of a held combination runs it again.
      EXPECT_EQ(pressKey(host, b.key, mods, true), QStringList{b.runs}) << qPrintable(name(b.key, mods));
      // One modifier more and it is another combination.
      for (auto more : {Shift, Alt}) {
        // Adding a modifier the row already has would give the same combination, which does run.
        if (b.extra & more) continue;
        // Compares with "not this operation" instead of "nothing", because the wider combination
        // may be a binding of its own: Ctrl+S with Alt added is Ctrl+Alt+S, which runs "saveAll".
        EXPECT_NE(pressKey(host, b.key, mods | more), QStringList{b.runs})
            << qPrintable(name(b.key, mods | more));
      }
      // Ctrl and Meta together are neither.
      EXPECT_TRUE(pressKey(host, b.key, Ctrl | Meta | b.extra).isEmpty()) << qPrintable(name(b.key, mods));
    }
    // Without Ctrl or Meta nothing of the twin runs.
    EXPECT_NE(pressKey(host, b.key, b.extra), QStringList{b.runs}) << qPrintable(name(b.key, b.extra));
  }
}

// The last check takes Ctrl off and puts Meta on: Ctrl+F5 becomes Meta+F5, and so does plain F5.
// Neither may run anything.
TEST_F(KeysTest, SinglesHaveExactlyTheirModifiers) {
  for (const auto& b : kSingles) {
    EXPECT_EQ(pressKey(host, b.key, b.extra), QStringList{b.runs}) << qPrintable(name(b.key, b.extra));
    EXPECT_EQ(pressKey(host, b.key, b.extra, true), QStringList{b.runs}) << qPrintable(name(b.key, b.extra));
    // No Meta form.
    EXPECT_TRUE(pressKey(host, b.key, (b.extra & ~Ctrl) | Meta).isEmpty())
        << qPrintable(name(b.key, b.extra));
  }
}

TEST_F(KeysTest, ModifierMistakesAndKeypad) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    // An empty list means that the press must run nothing.
    QStringList runs;
  };
  const Case cases[] = {
      {Qt::Key_S, Ctrl | Shift, {}},
      {Qt::Key_S, Ctrl | Alt, {"saveAll"}},
      {Qt::Key_F5, Alt, {}},
      {Qt::Key_F, Alt, {}},
      {Qt::Key_Z, Alt | Shift, {}},
      // Num Lock's keypad flag plays no part.
      {Qt::Key_1, Ctrl | Qt::KeypadModifier, {"focusGroup:0"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pressKey(host, c.key, c.mods), c.runs) << qPrintable(name(c.key, c.mods));
  // A key release runs nothing.
  const QKeyEvent release(QEvent::KeyRelease, Qt::Key_S, Ctrl);
  // Key and modifiers are those of Ctrl+S, so the event type alone has to stop it.
  EXPECT_FALSE(runShortcut(workbenchShortcuts(host), release));
}

TEST_F(KeysTest, BindingsReadTheWindowWhenTheyRun) {
  // One map, built while a file is open and there are four groups, serves all the cases below. The
  // host changes after that, so the expected lists hold only if the bindings ask the host at the
  // moment of the press.
  const auto map = workbenchShortcuts(host);
  host.file.reset();
  // With two groups index 1 still exists and index 2 does not, so Ctrl+2 runs and Ctrl+3 does
  // nothing.
  host.groups = 2;
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QStringList runs;
  };
  const Case cases[] = {
      {Qt::Key_S, Ctrl, {}},
      {Qt::Key_Period, Meta, {}},
      {Qt::Key_F2, {}, {}},
      {Qt::Key_F12, Shift, {}},
      {Qt::Key_F, Shift | Alt, {}},
      {Qt::Key_O, Shift | Alt, {}},
      {Qt::Key_F, Ctrl, {"find:closed"}},
      {Qt::Key_2, Ctrl, {"focusGroup:1"}},
      {Qt::Key_3, Ctrl, {}},
      {Qt::Key_N, Ctrl | Shift, {"window:empty"}},
  };
  for (const auto& c : cases) {
    host.take();
    const auto e = press(c.key, c.mods);
    // pressKey would build a new map here and so hide a binding that had kept old state.
    runShortcut(map, e);
    EXPECT_EQ(host.take(), c.runs) << qPrintable(name(c.key, c.mods));
  }
}

TEST_F(KeysTest, SettingKeys) {
  using testing_support::waitUntil;
  pressKey(host, Qt::Key_Z, Alt);
  // The test waits for the value, as the change need not have landed when the press returns.
  EXPECT_TRUE(waitUntil([&] { return host.prefs.wordWrap(); }));
  pressKey(host, Qt::Key_Equal, Ctrl);
  EXPECT_TRUE(waitUntil([&] { return host.prefs.fontSize() == 15; }));
  pressKey(host, Qt::Key_Minus, Meta);
  // Two presses with no wait between them must count as two steps, from 15 down to 13.
  pressKey(host, Qt::Key_Minus, Meta);
  EXPECT_TRUE(waitUntil([&] { return host.prefs.fontSize() == 13; }));
  pressKey(host, Qt::Key_0, Ctrl);
  EXPECT_TRUE(waitUntil([&] { return host.prefs.fontSize() == 14; }));
}

TEST_F(KeysTest, MapOrder) {
  const auto map = workbenchShortcuts(host);
  // The Ctrl form and the Meta form of a twin sit 34 places apart: Ctrl+S at 11 and Meta+S at 45,
  // Ctrl+PgUp at 44 and Meta+PgUp at 78. With the 11 entries before them that makes 11 + 34 + 34 =
  // 79. The size is asserted first because the indexes below depend on it.
  ASSERT_EQ(map.size(), 79u);
  EXPECT_EQ(map[0].activator.text(), "F5");
  EXPECT_EQ(map[10].activator.text(), "Ctrl+Shift+Tab");
  EXPECT_EQ(map[11].activator.text(), "Ctrl+S");
  EXPECT_EQ(map[44].activator.text(), "Ctrl+PgUp");
  EXPECT_EQ(map[45].activator.text(), "Meta+S");
  EXPECT_EQ(map[78].activator.text(), "Meta+PgUp");
}

// Keys reach the focused control first; what it leaves goes to the extension
// keybindings and then to the key map.
TEST_F(KeysTest, FilterChainAfterTheFocusedControl) {
  QWidget root;
  auto* layout = new QVBoxLayout(&root);
  auto* field = new QLineEdit;
  layout->addWidget(field);
  QStringList extensionSaw;
  bool extensionTakes = false;
  ShellKeyFilter filter(
      [&](const QKeyEvent& e) {
        extensionSaw << name(e.key(), e.modifiers());
        return extensionTakes;
      },
      [&] { return workbenchShortcuts(host); });
  // The filter sits on the parent. Qt passes a key press up to the parent when the focused widget
  // ignores it, so the filter gets what the field leaves.
  root.installEventFilter(&filter);
  root.show();
  field->setFocus();
  host.take();

  QTest::keyClicks(field, "ab");
  EXPECT_EQ(field->text(), "ab");
  EXPECT_TRUE(extensionSaw.isEmpty());
  QTest::keyClick(field, Qt::Key_S, Ctrl);
  EXPECT_EQ(host.take(), QStringList{"save"});
  ASSERT_FALSE(extensionSaw.isEmpty());
  EXPECT_EQ(extensionSaw.last(), "Ctrl+S");
  // The field keeps the keys it uses.
  QTest::keyClick(field, Qt::Key_Left);
  EXPECT_TRUE(host.take().isEmpty());

  // Once the extension handler returns true the chain ends there, and the Ctrl+S that saved before
  // no longer reaches the map.
  extensionTakes = true;
  QTest::keyClick(field, Qt::Key_S, Ctrl);
  EXPECT_TRUE(host.take().isEmpty());
}

// A text control types an Alt chord as its letter: a chord the key map binds runs before the
// control sees it, wherever the keyboard is, and types nothing; what nothing binds is typed.
TEST_F(KeysTest, ABoundAltChordRunsBeforeATextControlTypesIt) {
  QWidget root;
  auto* layout = new QVBoxLayout(&root);
  auto* field = new QLineEdit;
  layout->addWidget(field);
  QWidget outside;
  auto* elsewhere = new QLineEdit(&outside);
  ShellKeyFilter filter(nullptr, [&] { return workbenchShortcuts(host); });
  root.installEventFilter(&filter);
  // A filter on root alone would come too late for Shift+Alt+F, because the field accepts it as a
  // letter and nothing is passed up.
  filter.watchTypedChords(&root);
  root.show();
  outside.show();
  struct Row {
    const char* what;
    QLineEdit* target;
    int key;
    Qt::KeyboardModifiers mods;
    QString typed;
    QStringList runs;
  };
  // Alt+Z is bound, as SettingKeys shows, yet the last row expects "z" to be typed because its
  // field lies outside root.
  const Row rows[] = {
      {"Shift+Alt+F formats", field, Qt::Key_F, Shift | Alt, "", {"format:"}},
      {"an unbound Alt chord is typed", field, Qt::Key_Q, Alt, "q", {}},
      {"a plain letter is typed", field, Qt::Key_A, {}, "a", {}},
      {"Ctrl+S still reaches the map after the field", field, Qt::Key_S, Ctrl, "", {"save"}},
      {"a field of another window is left alone", elsewhere, Qt::Key_Z, Alt, "z", {}},
  };
  for (const Row& row : rows) {
    row.target->clear();
    row.target->setFocus();
    host.take();
    QTest::keyClick(row.target, Qt::Key(row.key), row.mods);
    EXPECT_EQ(row.target->text(), row.typed) << row.what;
    EXPECT_EQ(host.take(), row.runs) << row.what;
  }
}
