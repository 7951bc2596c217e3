/*
 * Exercises TerminalManager against in-process fake shells, so no real program runs. A Fixture
 * joins a manager to a Starter, whose coroutine hands out one FakeShell for each successful start.
 * Starts and exits finish on the event loop, so a test first spins it with waitUntil and only then
 * touches a shell or an outcome. From there it plays the program's part through onData and exited,
 * and reads the result from the sessions or from what the fake recorded.
 */
#include "terminal/terminal_manager.h"

#include <gtest/gtest.h>

#include "support/event_loop.h"

namespace {

using testing_support::waitUntil;
using Session = TerminalManager::Session;

// A shell that records what the tab did to it.
struct FakeShell : ShellProcess {
  // The second callback is dropped, so a fake signals its end only through exitCode.
  void listen(std::function<void(const QByteArray&)> d, std::function<void()>) override {
    onData = std::move(d);
  }
  void cancelOutput() override { cancelled = true; }
  void pauseOutput() override { paused = true; }
  void resumeOutput() override { paused = false; }
  QCoro::Task<int> exitCode() override {
    // The awaiter is a named local so that it lives in the coroutine frame for as long as the wait
    // is suspended.
    auto w = exited.wait();
    co_return co_await w;
  }
  QString title() const override { return QStringLiteral("fake"); }
  void write(const QString& text) override { written += text; }
  void resize(int c, int r) override { sizes.append({c, r}); }
  QCoro::Task<void> close() override {
    ++closes;
    co_return;
  }
  std::function<void(const QByteArray&)> onData;
  asynckit::SharedCompletion<int> exited;
  QString written;
  QList<QPair<int, int>> sizes;
  int closes = 0;
  bool cancelled = false;
  bool paused = false;
};

// Starts fake shells; a start can be held back until released, or made to fail.
struct Starter {
  QList<std::shared_ptr<FakeShell>> shells;
  // Filled before the gate and before a failure, so it can be longer than shells. Its size tells
  // how many starts were asked for, not how many succeeded.
  QList<ShellStart> requests;
  bool fail = false;
  // Consulted only while held is true; completing it lets the waiting starts go on.
  asynckit::SharedCompletion<void> gate;
  bool held = false;

  ShellStarter function() {
    // Captures the Starter by pointer, so the Starter must stay at one address while the manager
    // can still start shells.
    return [this](ShellStart start) -> QCoro::Task<std::shared_ptr<ShellProcess>> {
      requests.append(start);
      if (held) {
        auto g = gate;
        auto w = g.wait();
        co_await w;
      }
      // Thrown inside the coroutine, so the failure reaches whoever awaits the start and not the
      // code that called the starter.
      if (fail) throw std::runtime_error("no such program");
      auto shell = std::make_shared<FakeShell>();
      shells.append(shell);
      co_return shell;
    };
  }
};

// Members are destroyed in reverse order, starter before manager. The destructor body therefore
// settles the running shells while both still exist.
struct Fixture {
  TerminalManager manager;
  Starter starter;
  Fixture() { manager.setShellStarter(starter.function()); }
  // Every fake ends, so that nothing waits on it past the test.
  ~Fixture() {
    // A test may already have ended some of these shells, so complete has to accept a second call.
    for (const auto& shell : starter.shells) shell->exited.complete(0);
    // A session satisfies this either by recording its exit code or by leaving the list, as shell
    // tabs do when they end. Tabs without a shell, such as failed starts, are not waited for.
    waitUntil([&] {
      for (const Session& s : manager.sessions())
        if (s->shell && !s->exitCode) return false;
      return true;
    });
    // One more pass for events that the last exits may have queued.
    QCoreApplication::processEvents();
  }
  Session make(const QString& shell = QStringLiteral("bash")) {
    Session s = manager.create(QString(), shell);
    return s;
  }
  QStringList labels() const {
    QStringList out;
    for (const Session& s : manager.sessions()) out.append(s->label());
    return out;
  }
};

// The name is the last path component, with either kind of slash, less an .exe ending in any case;
// the remaining letters keep their case. Repeats are counted by the resulting name and not by the
// command: "/usr/bin/bash" followed by "bash" gives "bash" and "bash 2". A path with nothing after
// its last slash falls back to "shell".
TEST(TerminalManager, NamesTabsAfterTheirShell) {
  struct Case {
    const char* what;
    QStringList shells;
    QStringList names;
  } cases[] = {
      {"counted",
       {"powershell.exe", "powershell.exe", "powershell.exe"},
       {"powershell", "powershell 2", "powershell 3"}},
      {"an upper-case extension", {"C:\\Tools\\PWSH.EXE"}, {"PWSH"}},
      {"a path with slashes", {"/usr/bin/bash", "bash"}, {"bash", "bash 2"}},
      {"an empty base name", {"/"}, {"shell"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (const QString& shell : c.shells) f.make(shell);
    EXPECT_EQ(f.labels(), c.names) << c.what;
  }
}

// The active index has to follow the removal. With three tabs and index 2 active, closing index 0
// shifts the same tab to 1. Closing the active tab at index 1 keeps the index, which now means the
// former third tab, and closing the active last one steps back to 1. With no tab left the index is
// -1.
TEST(TerminalManager, ClosingKeepsASensibleTabActive) {
  struct Case {
    const char* what;
    int count, active, closed, activeAfter;
  } cases[] = {
      {"the first of three while the third is active", 3, 2, 0, 1},
      {"the active last tab", 3, 2, 2, 1},
      {"the only tab", 1, 0, 0, -1},
      {"the active middle tab", 3, 1, 1, 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    QList<Session> made;
    for (int i = 0; i < c.count; ++i) made.append(f.make());
    f.manager.activate(c.active);
    // Only a close to the left of the active tab must leave the same session active. In the other
    // cases the active tab itself goes, so the index alone is compared.
    const Session expected = c.activeAfter >= 0 && c.closed < c.active ? made[c.active] : nullptr;
    f.manager.close(made[c.closed]);
    EXPECT_EQ(f.manager.active(), c.activeAfter) << c.what;
    if (expected) {
      EXPECT_EQ(f.manager.activeSession(), expected) << c.what;
    }
  }
}

// reorder puts the first session in front of the second. A null second means the end of the list,
// and a session placed before itself changes nothing. Activity belongs to the session and not to
// the position: b stays active while its index goes from 1 to 0 and back to 1.
TEST(TerminalManager, ReorderKeepsTheActiveTab) {
  Fixture f;
  const Session a = f.make(), b = f.make(), c = f.make();
  f.manager.activate(1);
  f.manager.reorder(a, a);
  EXPECT_EQ(f.manager.sessions(), (QList<Session>{a, b, c}));
  f.manager.reorder(a, nullptr);
  EXPECT_EQ(f.manager.sessions(), (QList<Session>{b, c, a}));
  EXPECT_EQ(f.manager.activeSession(), b);
  f.manager.reorder(a, b);
  EXPECT_EQ(f.manager.sessions(), (QList<Session>{a, b, c}));
  EXPECT_EQ(f.manager.activeSession(), b);
}

TEST(TerminalManager, LooksAndTheSavedRecords) {
  Fixture f;
  const Session a = f.make(), b = f.make();
  f.manager.setLook(a, QStringLiteral("  build  "), QStringLiteral("red"), QStringLiteral("rocket"));
  f.manager.setLook(b, QStringLiteral("bash 2"));  // its default name: no custom name
  EXPECT_EQ(a->label(), "build");
  EXPECT_FALSE(b->customName);
  // A missing color or icon alone changes nothing; the flags decide. The true clears the color,
  // while the false leaves the rocket in place.
  f.manager.setLook(a, std::nullopt, std::nullopt, std::nullopt, true, false);
  EXPECT_FALSE(a->color);
  EXPECT_EQ(a->icon, "rocket");
  // Names are trimmed first, so a blank one counts as empty and removes the custom name.
  f.manager.setLook(a, QStringLiteral(" "));
  EXPECT_FALSE(a->customName);
  f.manager.setLook(a, QStringLiteral("build"));
  // This tab must not show up below: agent tabs are not part of the saved records.
  f.manager.agentTerminal(QStringLiteral("agent-1"), QStringLiteral("Agent"));
  QStringList texts;
  for (const JsonNode& n : f.manager.saved()) texts.append(writeJson(n));
  // Compared as text, so the field order matters too. Unset fields are left out altogether: a has
  // lost its color, and b has nothing but its key.
  EXPECT_EQ(texts, (QStringList{"{\"key\":\"" + a->key() + "\",\"name\":\"build\",\"icon\":\"rocket\"}",
                                "{\"key\":\"" + b->key() + "\"}"}));
}

TEST(TerminalManager, RestoreReusesIdleTabsAndKeepsTypedOnes) {
  Fixture f;
  const Session idle = f.make(), typed = f.make(), unused = f.make();
  // With all three starts finished, a later count of four can only come from the tab made for
  // "k10".
  ASSERT_TRUE(waitUntil([&] { return f.starter.shells.size() == 3; }));
  // Typing marks the tab as touched, which is what keeps restore from reusing or dropping it.
  typed->terminal->textInput(QStringLiteral("x"));
  // The second and third entries have an empty key and a numeric one, and both are skipped. An
  // unknown color or icon drops only that field: "k1" keeps its name and rocket without "mauve",
  // and "k2" keeps "blue" without its icon.
  const QList<JsonNode> saved{
      JsonNode::object({{"key", "k1"}, {"name", "one"}, {"color", "mauve"}, {"icon", "rocket"}}),
      JsonNode::object({{"key", ""}}),
      JsonNode::object({{"key", 7}}),
      JsonNode::object({{"key", "k2"}, {"color", "blue"}, {"icon", "nonsense"}}),
  };
  f.manager.restore(saved, QString(), QStringLiteral("bash"));
  // "k1" takes the first idle tab, "k2" the next; nothing is left to drop, the typed tab stays.
  ASSERT_EQ(f.manager.sessions().size(), 3);
  EXPECT_EQ(idle->key(), "k1");
  EXPECT_EQ(idle->customName, "one");
  EXPECT_FALSE(idle->color);
  EXPECT_EQ(idle->icon, "rocket");
  EXPECT_EQ(unused->key(), "k2");
  EXPECT_EQ(unused->color, "blue");
  EXPECT_FALSE(unused->icon);
  EXPECT_NE(typed->key(), "k1");

  f.manager.restore({JsonNode::object({{"key", "k9"}})}, QString(), QStringLiteral("bash"));
  // "k9" takes the first idle tab; the idle tab that no entry names goes.
  QStringList keys;
  for (const Session& s : f.manager.sessions()) keys.append(s->key());
  EXPECT_EQ(keys, (QStringList{"k9", typed->key()}));
  EXPECT_TRUE(unused->disposed);

  f.manager.restore({JsonNode::object({{"key", "k9"}}), JsonNode::object({{"key", "k10"}})}, QString(),
                    QStringLiteral("bash"));
  // No idle tab is left for "k10": a new shell starts.
  ASSERT_EQ(f.manager.sessions().size(), 3);
  EXPECT_EQ(f.manager.sessions()[2]->key(), "k10");
  EXPECT_TRUE(waitUntil([&] { return f.starter.shells.size() == 4; }));

  const int before = f.manager.sessions().size();
  // An empty list leaves everything alone, although idle tabs that no entry names are dropped when
  // the list has entries.
  f.manager.restore({}, QString(), QStringLiteral("bash"));
  EXPECT_EQ(f.manager.sessions().size(), before);
}

TEST(TerminalManager, CtrlLatchTurnsTheNextCharacterIntoAControl) {
  Fixture f;
  const Session s = f.make();
  // Waits for the session's own pointer, because the starter lists a shell before the session has
  // received it.
  ASSERT_TRUE(waitUntil([&] { return bool(s->shell); }));
  auto* shell = f.starter.shells.first().get();
  s->ctrlArmed = true;
  s->terminal->keyInput(TerminalKey::left);  // three characters: stays armed
  EXPECT_TRUE(s->ctrlArmed);
  s->terminal->textInput(QStringLiteral("c"));
  EXPECT_FALSE(s->ctrlArmed);
  s->ctrlArmed = true;
  // "1" has no control form, so it goes through unchanged, yet it still uses up the latch.
  s->terminal->textInput(QStringLiteral("1"));
  EXPECT_FALSE(s->ctrlArmed);
  // The arrow's escape sequence passes untouched, then "c" (0x63) becomes 0x03, then comes the
  // plain "1". The literal is split because a hex escape takes in every hex digit that follows, so
  // "\x031" would be read as one character.
  EXPECT_EQ(shell->written, QStringLiteral("\x1b[D\x03"
                                           "1"));
  EXPECT_TRUE(s->touched);
}

// The tab is closed while its start still hangs at the gate. When the shell arrives later, no tab
// is left to own it, so the manager must close it itself and not attach it to the session.
TEST(TerminalManager, ATabDisposedBeforeItsShellStartedClosesTheShell) {
  Fixture f;
  f.starter.held = true;
  const Session s = f.make();
  f.manager.close(s);
  f.starter.gate.complete();
  // The size is tested first, since index 0 does not exist until the start has finished.
  ASSERT_TRUE(waitUntil([&] { return f.starter.shells.size() == 1 && f.starter.shells[0]->closes == 1; }));
  EXPECT_FALSE(s->shell);
  EXPECT_TRUE(s->exit.isDone());
}

TEST(TerminalManager, AFailedStartLeavesTheTabOpenWithTheReason) {
  Fixture f;
  f.starter.fail = true;
  const Session s = f.make(QStringLiteral("nosuchshell"));
  // The exception's text becomes the session's error. The tab stays in the list so that the
  // message can be read, but its exit counts as done and it is no longer alive.
  ASSERT_TRUE(waitUntil([&] { return s->error.has_value(); }));
  EXPECT_EQ(*s->error, "no such program");
  EXPECT_TRUE(s->exit.isDone());
  EXPECT_EQ(f.manager.sessions().size(), 1);
  EXPECT_FALSE(s->alive());
  EXPECT_TRUE(s->terminal->bufferText().startsWith("Couldn't start nosuchshell: no such program"));
  EXPECT_EQ(s->terminal->screen().row(0).cells[0].fg, TerminalColor::index(1));
}

TEST(TerminalManager, AShellTabClosesWhenItsShellEndsAndAnAgentTabStays) {
  Fixture f;
  const Session shellTab = f.make();
  const Session agent = f.manager.agentProcess("a1", "Agent", "tool", {"--x"}, std::nullopt, {{"K", "V"}});
  ASSERT_TRUE(waitUntil([&] { return f.starter.shells.size() == 2 && agent->shell; }));
  EXPECT_EQ(f.starter.requests[1].args, QStringList{"--x"});
  f.starter.shells[0]->exited.complete(0);
  f.starter.shells[1]->exited.complete(3);
  // Each shell's end is handled by its own coroutine, so both effects are awaited together.
  ASSERT_TRUE(waitUntil([&] { return agent->exitCode.has_value() && f.manager.sessions().size() == 1; }));
  EXPECT_EQ(f.manager.sessions().first(), agent);
  EXPECT_EQ(*agent->exitCode, 3);
  EXPECT_FALSE(agent->alive());
}

TEST(TerminalManager, ClosingATabCompletesItsExitForWhoeverWaits) {
  Fixture f;
  const Session s = f.manager.agentProcess("a1", "Agent", "tool", {}, std::nullopt, {});
  ASSERT_TRUE(waitUntil([&] { return bool(s->shell); }));
  f.manager.close(s);
  // The wait begins after the close, so an exit that is already complete must still deliver its
  // value. That value is -1, because the tab was closed before its program reported a code.
  auto w = s->exit.wait();
  // The awaiter is a parameter and not a capture, so the coroutine frame holds its own copy.
  EXPECT_EQ(testing_support::run([](auto w) -> QCoro::Task<int> { co_return co_await w; }(w)), -1);
}

TEST(TerminalManager, PanelShowsTheActiveTabOrTheLastOneShownThere) {
  Fixture f;
  QSet<const TerminalSession*> elsewhere;
  f.manager.setPlacedElsewhere([&](const TerminalSession& s) { return elsewhere.contains(&s); });
  const Session a = f.make(), b = f.make(), c = f.make();
  f.manager.activate(0);
  EXPECT_EQ(f.manager.panelActive(), a);
  elsewhere.insert(c.get());
  f.manager.activate(2);
  EXPECT_EQ(f.manager.panelActive(), a);  // the last one the panel showed
  f.manager.close(a);
  // After a is gone, b has index 0 and the active c index 1. As c is placed elsewhere, the search
  // steps back to b.
  EXPECT_EQ(f.manager.panelActive(), b);  // searched backwards from the active tab
  EXPECT_EQ(f.manager.docked(), (QList<Session>{b}));
  // An item id is the key with the "terminal:" prefix; the bare key finds nothing.
  EXPECT_EQ(f.manager.byItem("terminal:" + c->key()), c);
  EXPECT_EQ(f.manager.byItem(c->key()), nullptr);
}

TEST(TerminalManager, FollowFolderReplacesIdleTabs) {
  Fixture f;
  const Session idle = f.make(), typed = f.make();
  ASSERT_TRUE(waitUntil([&] { return f.starter.shells.size() == 2; }));
  typed->terminal->textInput("x");
  f.manager.setLook(idle, "named", "green");
  f.manager.followFolder(QStringLiteral("/tmp"), QStringLiteral("bash"));
  const Session replaced = f.manager.sessions().first();
  EXPECT_NE(replaced, idle);
  // The replacement is a new session, but it takes over the key, the look and the position, so
  // whatever refers to the tab by key still finds it.
  EXPECT_EQ(replaced->key(), idle->key());
  EXPECT_EQ(replaced->cwd, "/tmp");
  EXPECT_EQ(replaced->label(), "named");
  EXPECT_EQ(f.manager.sessions()[1], typed);
  ASSERT_TRUE(waitUntil([&] { return f.starter.requests.size() == 3 && f.starter.shells[0]->closes == 1; }));
  EXPECT_EQ(f.starter.requests[2].cwd, "/tmp");
}

// An agent's tabs are not shells of the folder: they stay as they are.
TEST(TerminalManager, FollowFolderLeavesAgentTabsAlone) {
  Fixture f;
  const Session commands = f.manager.agentTerminal("claude", "Claude");
  const Session tool = f.manager.agentProcess("codex", "Codex", "codex", {}, std::nullopt, {});
  // Two tabs but one shell: agentTerminal starts none, and only agentProcess asks the starter for
  // one.
  ASSERT_TRUE(waitUntil([&] { return f.starter.shells.size() == 1; }));
  f.manager.followFolder(QStringLiteral("/tmp"), QStringLiteral("bash"));
  EXPECT_EQ(f.manager.sessions(), (QList<Session>{commands, tool}));
  EXPECT_EQ(f.starter.requests.size(), 1);
}

TEST(TerminalManager, TheTerminalSizeReachesTheShell) {
  Fixture f;
  const Session s = f.make();
  ASSERT_TRUE(waitUntil([&] { return bool(s->shell); }));
  EXPECT_EQ(f.starter.requests[0].columns, 80);
  EXPECT_EQ(f.starter.requests[0].rows, 24);
  s->terminal->resize(100, 30);
  // The size is sent once when the shell is attached, even though the start request carried it
  // already, and again on each change seen here.
  EXPECT_EQ(f.starter.shells[0]->sizes, (QList<QPair<int, int>>{{80, 24}, {100, 30}}));
  // The character U+4E2D is the three bytes e4 b8 ad, cut here after the second. The decoder has
  // to carry the unfinished bytes into the next chunk instead of replacing them.
  f.starter.shells[0]->onData("\xe4\xb8");
  f.starter.shells[0]->onData("\xad!");
  EXPECT_EQ(s->terminal->bufferText().left(2), u"\u4e2d!"_qs);
}

// Lines "line 0" ... ending in "end", about 90 KB per 10,000 lines.
QByteArray flood(int lines) {
  QByteArray out;
  for (int i = 0; i < lines; ++i) out += "line " + QByteArray::number(i) + "\r\n";
  return out + "end";
}

TEST(TerminalManager, AFloodReachesTheEmulatorInSlicesWhileAnotherTabEchoesAtOnce) {
  Fixture f;
  const Session busy = f.make();
  const Session quiet = f.make();
  ASSERT_TRUE(waitUntil([&] { return busy->shell && quiet->shell; }));
  FakeShell* busyShell = f.starter.shells[0].get();
  busyShell->onData(flood(30'000));
  // The flood waits for later loop turns, held back in the pty meanwhile; the
  // other tab's echo does not wait behind it.
  EXPECT_FALSE(busy->terminal->bufferText().contains(u"end"));
  EXPECT_TRUE(busyShell->paused);
  f.starter.shells[1]->onData("x");
  EXPECT_TRUE(quiet->terminal->bufferText().startsWith(u"x"));
  ASSERT_TRUE(waitUntil([&] { return busy->terminal->bufferText().contains(u"end"); }));
  EXPECT_FALSE(busyShell->paused);
  // Output in order: what arrives while a flood is queued goes after it.
  busyShell->onData(flood(20'000));
  // Sent without a loop turn in between, so the flood is still queued. If small chunks always went
  // straight to the emulator, "last" would land ahead of "end".
  busyShell->onData("\r\nlast");
  ASSERT_TRUE(waitUntil([&] { return busy->terminal->bufferText().contains(u"last"); }));
  EXPECT_TRUE(busy->terminal->bufferText().trimmed().endsWith(u"end\nlast"));
}

// The shell ends while most of its output is still queued. The session has to deliver that queue
// before it completes its exit.
TEST(TerminalManager, WhatAShellWroteIsOnScreenWhenItsEndIsReported) {
  Fixture f;
  const Session s = f.make();
  ASSERT_TRUE(waitUntil([&] { return bool(s->shell); }));
  FakeShell* shell = f.starter.shells[0].get();
  shell->onData(flood(30'000));
  bool endSeen = false;
  bool endOnScreen = false;
  // A separate coroutine samples the screen at the moment the wait resumes. Checking after
  // waitUntil would be weaker, as later loop turns could have delivered the rest by then. The
  // session is passed by value, which keeps it readable after its tab has closed.
  asynckit::detach([](Session s, bool* seen, bool* onScreen) -> QCoro::Task<void> {
    auto waiting = s->exit.wait();
    co_await waiting;
    *seen = true;
    *onScreen = s->terminal->bufferText().contains(u"end");
  }(s, &endSeen, &endOnScreen), QStringLiteral("test"));
  shell->exited.complete(0);
  ASSERT_TRUE(waitUntil([&] { return endSeen; }));
  EXPECT_TRUE(endOnScreen);
  EXPECT_FALSE(shell->paused);
}

}  // namespace
