/*
 * Feeds key presses to ExtensionKeys and checks, key by key, whether each was taken and which
 * extension commands the fake host was asked to run. The fixture owns the host and the clock, so a
 * test sets bindings, context and time by hand and no real waiting is needed. Most tests describe
 * their keys as Steps and replay them with play(), which leaves a pending chord in place between
 * calls; fresh() drops it. The last test checks chordKeyMatches() on its own, without the fixture.
 */
#include "ui/shell/extension_keys.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "fake_host.h"

namespace {

constexpr auto Ctrl = Qt::ControlModifier;

ExtensionKeybinding binding(const QString& command, QList<ChordKey> keys, std::optional<QString> when = {},
                            std::optional<QJsonValue> args = {}) {
  // The struct's order differs from the parameters': `when` and `args` come before the keys.
  return ExtensionKeybinding{command, std::move(when), std::move(args), std::move(keys)};
}

const ChordKey ctrlK{Qt::Key_K, Ctrl};
const ChordKey ctrlC{Qt::Key_C, Ctrl};
const ChordKey ctrlU{Qt::Key_U, Ctrl};

// One key press, its time on the fake clock and what must come of it. `handled` with empty `runs`
// means that the key was swallowed as part of a chord, or by ending one.
struct Step {
  int key;
  Qt::KeyboardModifiers mods;
  qint64 atMs;
  bool handled;
  QStringList runs;
};

struct ChordsTest : ::testing::Test {
  FakeHost host;
  qint64 now = 0;
  // Optional so that fresh() can replace it, which forgets any chord under way.
  std::optional<ExtensionKeys> keys;

  ChordsTest() {
    host.code = true;
    fresh();
  }
  void fresh() {
    // The clock reads `now` at each call, so changing the field moves time for the existing
    // object.
    keys.emplace(host, [this] { return now; });
  }

  void play(const char* what, const QList<Step>& steps) {
    for (int i = 0; i < steps.size(); ++i) {
      const auto& s = steps[i];
      now = s.atMs;
      // Empties the host's record first, so the check after the key sees only what this key ran.
      host.take();
      const QKeyEvent e(QEvent::KeyPress, s.key, s.mods);
      EXPECT_EQ(keys->handle(e), s.handled) << what << ", key " << i;
      EXPECT_EQ(host.take(), s.runs) << what << ", key " << i;
    }
  }
};

}  // namespace

TEST_F(ChordsTest, TwoKeyChord) {
  host.keybindings = {binding("ext.comment", {ctrlK, ctrlC})};
  struct Case {
    const char* what;
    QList<Step> steps;
  };
  // The 5 s limit is exclusive: C at 4000 ms completes the chord, at 5000 it is too late. A key
  // that breaks a chord is swallowed, and C after it is refused because no binding starts with C.
  // After expiry, K at 6000 starts a new chord, which C completes at 6100.
  const Case cases[] = {
      {"typed with Ctrl held",
       {{Qt::Key_K, Ctrl, 0, true, {}}, {Qt::Key_C, Ctrl, 4000, true, {"ext:ext.comment"}}}},
      {"another key ends it and is taken",
       {{Qt::Key_K, Ctrl, 0, true, {}}, {Qt::Key_X, Ctrl, 10, true, {}}, {Qt::Key_C, Ctrl, 20, false, {}}}},
      {"a fresh press of Ctrl alone ends it",
       {{Qt::Key_K, Ctrl, 0, true, {}},
        {Qt::Key_Control, Ctrl, 10, true, {}},
        {Qt::Key_C, Ctrl, 20, false, {}}}},
      {"C without Ctrl is another key", {{Qt::Key_K, Ctrl, 0, true, {}}, {Qt::Key_C, {}, 10, true, {}}}},
      {"the whole chord must come within 5 s of its first key",
       {{Qt::Key_K, Ctrl, 0, true, {}}, {Qt::Key_C, Ctrl, 5000, false, {}}}},
      {"an expired chord's next key counts as a first key",
       {{Qt::Key_K, Ctrl, 0, true, {}},
        {Qt::Key_K, Ctrl, 6000, true, {}},
        {Qt::Key_C, Ctrl, 6100, true, {"ext:ext.comment"}}}},
      {"a key no binding starts with is left for the key map", {{Qt::Key_S, Ctrl, 0, false, {}}}},
  };
  for (const auto& c : cases) {
    fresh();
    play(c.what, c.steps);
  }
}

TEST_F(ChordsTest, CompetingBindings) {
  struct Case {
    const char* what;
    QList<ExtensionKeybinding> bindings;
    QStringList holding;
    QList<Step> steps;
  };
  // The shortest complete binding wins, whatever the list order: ext.single runs at K although
  // ext.chord comes first, and the C after it finds nothing pending. With no shorter match, each
  // key narrows the candidates: K then C drops ext.other and waits for U.
  const Case cases[] = {
      {"a single key beats a chord on the same first key",
       {binding("ext.chord", {ctrlK, ctrlC}), binding("ext.single", {ctrlK})},
       {},
       {{Qt::Key_K, Ctrl, 0, true, {"ext:ext.single"}}, {Qt::Key_C, Ctrl, 10, false, {}}}},
      {"a two-key prefix of a three-key chord completes at its second key",
       {binding("ext.three", {ctrlK, ctrlC, ctrlU}), binding("ext.two", {ctrlK, ctrlC})},
       {},
       {{Qt::Key_K, Ctrl, 0, true, {}}, {Qt::Key_C, Ctrl, 10, true, {"ext:ext.two"}}}},
      {"a three-key chord",
       {binding("ext.three", {ctrlK, ctrlC, ctrlU}), binding("ext.other", {ctrlK, ctrlU})},
       {},
       {{Qt::Key_K, Ctrl, 0, true, {}},
        {Qt::Key_C, Ctrl, 10, true, {}},
        {Qt::Key_U, Ctrl, 20, true, {"ext:ext.three"}}}},
      {"a when clause that fails leaves the binding out",
       {binding("ext.never", {ctrlK}, QString("never")),
        binding("ext.chord", {ctrlK, ctrlC}, QString("always"))},
       {"always"},
       {{Qt::Key_K, Ctrl, 0, true, {}}, {Qt::Key_C, Ctrl, 10, true, {"ext:ext.chord"}}}},
      {"a blank when clause holds",
       {binding("ext.blank", {ctrlK}, QString("  "))},
       {},
       {{Qt::Key_K, Ctrl, 0, true, {"ext:ext.blank"}}}},
      {"arguments travel as the one element",
       {binding("ext.args", {ctrlK}, {}, QJsonValue("a1"))},
       {},
       {{Qt::Key_K, Ctrl, 0, true, {"ext:ext.args:a1"}}}},
  };
  for (const auto& c : cases) {
    host.keybindings = c.bindings;
    host.holding = c.holding;
    fresh();
    play(c.what, c.steps);
  }
}

TEST_F(ChordsTest, WhenIsJudgedAtTheFirstKeyOnly) {
  // Set after the fixture has built `keys`, so the bindings must be read from the host when a key
  // arrives, not at construction.
  host.keybindings = {binding("ext.chord", {ctrlK, ctrlC}, QString("editorFocus"))};
  host.holding = {"editorFocus"};
  play("first key", {{Qt::Key_K, Ctrl, 0, true, {}}});
  host.holding.clear();
  play("last key", {{Qt::Key_C, Ctrl, 10, true, {"ext:ext.chord"}}});
  // The context is the window's own, with the editor asked for its focus.
  ASSERT_EQ(host.askedContexts.size(), 1);
  EXPECT_TRUE(host.askedContexts[0].contains("editorFocus"));
}

TEST_F(ChordsTest, NothingWithoutCodeExtensions) {
  host.keybindings = {binding("ext.chord", {ctrlK, ctrlC})};
  play("start", {{Qt::Key_K, Ctrl, 0, true, {}}});
  host.code = false;
  play("off", {{Qt::Key_C, Ctrl, 10, false, {}}});
  // Switching code extensions off refuses the key but keeps the chord, so C completes it at 20 ms
  // once they are on again.
  EXPECT_TRUE(keys->chordPending());
  host.code = true;
  play("on again", {{Qt::Key_C, Ctrl, 20, true, {"ext:ext.chord"}}});
}

TEST_F(ChordsTest, OnlyFreshKeyDowns) {
  host.keybindings = {binding("ext.single", {ctrlK})};
  // The last argument marks the press as an auto-repeat, as from a key held down.
  const QKeyEvent repeat(QEvent::KeyPress, Qt::Key_K, Ctrl, QString(), true);
  const QKeyEvent release(QEvent::KeyRelease, Qt::Key_K, Ctrl);
  EXPECT_FALSE(keys->handle(repeat));
  EXPECT_FALSE(keys->handle(release));
  EXPECT_TRUE(host.take().isEmpty());
}

// Qt delivers the shifted symbol (Shift+= as Key_Plus), while a binding names
// the key under it; the modifiers must still agree exactly.
TEST(ChordKeyMatches, ShiftedSymbolsAndExactModifiers) {
  constexpr auto Shift = Qt::ShiftModifier;
  struct Case {
    const char* what;
    ChordKey key;
    int event;
    Qt::KeyboardModifiers mods;
    bool matches;
  };
  // A symbol leads back to its base key only with Shift held: Key_Plus with Ctrl alone misses a
  // binding on Key_Equal with Ctrl, though the modifiers agree.
  const Case cases[] = {
      {"ctrl+shift+= pressed", {Qt::Key_Equal, Ctrl | Shift}, Qt::Key_Plus, Ctrl | Shift, true},
      {"shift+1 pressed", {Qt::Key_1, Shift}, Qt::Key_Exclam, Shift, true},
      {"shift+/ pressed", {Qt::Key_Slash, Shift}, Qt::Key_Question, Shift, true},
      {"the plus key needs no shift", {Qt::Key_Plus, Ctrl}, Qt::Key_Plus, Ctrl, true},
      {"an extra shift fails ctrl++", {Qt::Key_Plus, Ctrl}, Qt::Key_Plus, Ctrl | Shift, false},
      {"plus without shift is not shift+=", {Qt::Key_Equal, Ctrl}, Qt::Key_Plus, Ctrl, false},
      {"an extra alt fails", {Qt::Key_P, Ctrl | Shift}, Qt::Key_P, Ctrl | Shift | Qt::AltModifier, false},
      {"a letter, shifted", {Qt::Key_P, Ctrl | Shift}, Qt::Key_P, Ctrl | Shift, true},
  };
  for (const Case& c : cases) {
    const QKeyEvent e(QEvent::KeyPress, c.event, c.mods);
    EXPECT_EQ(chordKeyMatches(c.key, e), c.matches) << c.what;
  }
}
