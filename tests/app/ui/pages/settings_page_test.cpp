// The settings page over real settings on a preference file in a temporary folder: what each
// control writes, the two layouts, the remembered section, Reset appearance and the hex field.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "core/credentials.h"
#include "extensions/extension_host.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "ui/kit/buttons.h"
#include "ui/kit/inputs.h"
#include "ui/kit/menus.h"
#include "ui/kit/switches.h"
#include "ui/pages/settings_page.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

using testing_support::run;

namespace {

// Several passes, since handling one event can post another, such as a layout request after a
// resize.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// A settings page with all it stands on. The members depend on each other in the order they are
// declared: the path needs the folder, the store needs the path, and the app needs host and
// settings. The page comes last, so it is destroyed first, while the app it refers to is still
// alive.
struct Page {
  QTemporaryDir dir;
  QString path = dir.filePath("preferences.json");
  PreferenceStore store{path};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host{QString()};
  std::unique_ptr<AppState> app = std::make_unique<AppState>(host, settings);
  std::unique_ptr<SettingsPage> page;

  explicit Page(const QString& section, int width = 900, SettingsPageActions actions = {}) {
    // Has to precede the constructor, as a page reads the wanted section once, when it is built.
    settingsOpenOn(section);
    page = std::make_unique<SettingsPage>(*app, std::move(actions));
    page->resize(width, 800);
    page->show();
    settle();
  }
  // Looks a descendant up by object name. A miss is a non-fatal failure and yields null, so a
  // caller that goes on to use the pointer needs its own ASSERT.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    T* w = page->findChild<T*>(name);
    EXPECT_TRUE(w) << name.toStdString();
    return w;
  }
  // The value the file holds for a key once pending slider steps are written.
  std::optional<JsonNode> stored(const QString& key) {
    // The answer comes from a second store that reads the file anew, so it shows what reached the
    // disk and not what the first store holds in memory. An absent key gives an empty optional.
    settings.flushWrites();
    PreferenceStore fresh(path);
    fresh.reload();
    return fresh.value(key);
  }
};

// The point is in the widget's own coordinates. Settling afterwards lets the page react before the
// caller looks at it.
void click(QWidget* w, QPoint at) {
  QTest::mouseClick(w, Qt::LeftButton, {}, at);
  settle();
}
void click(QWidget* w) { click(w, w->rect().center()); }
// Clicks the segment at a zero-based index. The cast is unchecked, so the widget has to be a
// TarnSegmented.
void segment(QWidget* w, int index) {
  auto* s = static_cast<TarnSegmented*>(w);
  click(s, s->segmentRects().at(index).center().toPoint());
}
// The position is a step of the inner slider, not the setting's value: step 10 of the glow stands
// for 0.5. QSlider signals only a changed value, so a position equal to the present one would
// write nothing.
void slideTo(QWidget* w, int position) {
  w->findChild<QSlider*>("slider")->setValue(position);
  settle();
}
// Replaces the whole text by key presses and sends no Enter, so a value found in the file after
// this was written by typing alone.
void type(QWidget* w, const QString& text) {
  auto* f = static_cast<QLineEdit*>(w);
  f->selectAll();
  QTest::keyClicks(f, text);
  settle();
}

// One control of a section and what it leaves in the settings and the file.
struct ControlRow {
  const char* what;
  QString control;
  std::function<void(Page&, QWidget*)> act;
  QString key;
  JsonNode expected;  // in the file; a null node: the key is absent there
  // Optional: sets a starting state through the settings, for rows whose result could not be told
  // from the default or needs a value near a limit.
  std::function<void(Page&)> prepare = nullptr;
};

// Every row gets its own Page and with it its own folder and file, so no row sees what another
// wrote. A failed ASSERT returns from here and leaves the rows after it unrun.
void runTable(const QString& section, const std::vector<ControlRow>& rows) {
  for (const ControlRow& r : rows) {
    SCOPED_TRACE(r.what);
    Page p(section);
    if (r.prepare) {
      r.prepare(p);
      p.page->refresh();
      settle();
    }
    // Looked up after the refresh, so the row acts on the control that the page shows for the
    // prepared state.
    QWidget* control = p.find(r.control);
    ASSERT_TRUE(control);
    r.act(p, control);
    const auto onDisk = p.stored(r.key);
    // A null expectation checks the file alone; any other value has to be both in the file and in
    // the store in memory.
    if (r.expected.isNull()) EXPECT_FALSE(onDisk.has_value());
    else {
      ASSERT_TRUE(onDisk.has_value());
      EXPECT_EQ(*onDisk, r.expected) << writeJson(*onDisk, {}).toStdString();
      EXPECT_EQ(*p.store.value(r.key), r.expected);
    }
  }
}

TEST(SettingsPage, AccountsControlsWriteTheirSettings) {
  runTable("accounts", {
                           {"clone folder trimmed", "cloneFolder",
                            [](Page&, QWidget* w) { type(w, "  ~/src  "); }, "cloneFolder", JsonNode(QString("~/src"))},
                       });
}

TEST(SettingsPage, AppearanceControlsWriteTheirSettings) {
  ExtensionHost host{QString()};
  const QList<TarnColors> themes = host.themes();
  ASSERT_GE(themes.size(), 2);
  // The second scheme is used because picking it has to change something, whichever scheme a new
  // page starts with at the head of the list.
  const QString second = themes.at(1).id();
  // Two rows differ only in the accent's meaning: the scheme swatch leaves the key in the file
  // with 0, while a fixed swatch stores its colour with full alpha. 0xFFD9A08A is 4292452490, more
  // than a signed 32-bit number holds, hence the qint64 nodes.
  runTable("appearance",
           {
               {"a scheme chip", "theme-" + second, [](Page&, QWidget* w) { click(w); }, "themeId", JsonNode(second)},
               {"a scheme chip turns following the system off", "theme-" + second,
                [](Page&, QWidget* w) { click(w); }, "followSystemTheme", JsonNode(false),
                [](Page& p) { run(p.settings.setFollowSystemTheme(true)); }},
               {"the selected scheme's chip writes again", "theme-" + themes.at(0).id(),
                [](Page&, QWidget* w) { click(w); }, "themeId", JsonNode(themes.at(0).id())},
               {"match system", "theme-matchSystem", [](Page&, QWidget* w) { click(w); }, "followSystemTheme",
                JsonNode(true)},
               {"match system tapped twice", "theme-matchSystem",
                [](Page& p, QWidget*) {
                  // The control is found by name for each click, so the second one does not rely
                  // on a pointer from before the first. On and then off leaves false in the file,
                  // not an absent key.
                  click(p.find("theme-matchSystem"));
                  click(p.find("theme-matchSystem"));
                },
                "followSystemTheme", JsonNode(false)},
               {"the scheme swatch", "swatch-theme", [](Page&, QWidget* w) { click(w); }, "accentColor",
                JsonNode(qint64(0)), [](Page& p) { run(p.settings.setAccentColor(0xFF9CC5A5)); }},
               {"a fixed swatch", "swatch-D9A08A", [](Page&, QWidget* w) { click(w); }, "accentColor",
                JsonNode(qint64(0xFFD9A08A))},
               {"the glass switch", "glassEffect", [](Page&, QWidget* w) { click(w); }, "glassEffect", JsonNode(false),
                [](Page& p) { run(p.settings.setThemeId(p.host.themes().at(0).id())); }},
               {"background glow", "glowStrength", [](Page&, QWidget* w) { slideTo(w, 10); }, "glowStrength",
                JsonNode(0.5)},
               {"panel opacity at its low end", "panelOpacity", [](Page&, QWidget* w) { slideTo(w, 0); },
                "panelOpacity", JsonNode(0.5)},
               {"roundness at its high end", "roundness", [](Page&, QWidget* w) { slideTo(w, 40); }, "roundness",
                JsonNode(2.0)},
               {"interface size", "uiScale", [](Page&, QWidget* w) { slideTo(w, 9); }, "uiScale", JsonNode(1.3)},
               {"a language from the menu", "language",
                [](Page&, QWidget* w) {
                  static_cast<TarnMenuButton*>(w)->open();
                  settle();
                  ContextMenuPanel* menu = shownMenu();
                  // This returns from the lambda only; runTable still goes on to compare the file,
                  // so a missing menu shows up as two failures.
                  ASSERT_TRUE(menu);
                  for (const MenuEntry& e : menu->rows())
                    if (e.label == "Deutsch") e.action();
                  // The entry's action was called directly and not through a click on the menu, so
                  // the menu is closed here before the page goes away.
                  closeShownMenu();
                  settle();
                },
                "language", JsonNode(QString("de"))},
           });
}

TEST(SettingsPage, EditorControlsWriteTheirSettings) {
  // One string serves as the trace text, the object name and the preference key, so this fits only
  // controls where name and key agree. The flag is the value after a single click on new settings,
  // thus the opposite of the default: word wrap starts off, the minimap starts on.
  auto toggles = [](const char* key, bool now) {
    return ControlRow{key, key, [](Page&, QWidget* w) { click(w); }, key, JsonNode(now)};
  };
  // The stepper moves by 1 and stops at its limit: 14.5 goes down to 13.5, while 39.5 would go up
  // to 40.5 and is held at 40. Segment indexes pick choices, not values, so index 1 of the tab
  // size means 4.
  runTable("editor", {
                         {"font size down", "fontSize",
                          [](Page&, QWidget* w) {
                            auto* s = static_cast<TarnStepper*>(w);
                            click(s, s->minusRect().center().toPoint());
                          },
                          "fontSize", JsonNode(13.5), [](Page& p) { run(p.settings.setFontSize(14.5)); }},
                         {"font size up stops at 40", "fontSize",
                          [](Page&, QWidget* w) {
                            auto* s = static_cast<TarnStepper*>(w);
                            click(s, s->plusRect().center().toPoint());
                          },
                          "fontSize", JsonNode(40.0), [](Page& p) { run(p.settings.setFontSize(39.5)); }},
                         {"line height", "lineHeight", [](Page&, QWidget* w) { slideTo(w, 24); }, "lineHeight",
                          JsonNode(2.2)},
                         {"tab size", "tabSize", [](Page&, QWidget* w) { segment(w, 1); }, "tabSize",
                          JsonNode(qint64(4))},
                         toggles("wordWrap", true),
                         toggles("minimap", false),
                         toggles("formatOnSave", true),
                         toggles("autoSave", true),
                         toggles("searchInTopBar", true),
                         {"reopen nothing (no all windows offered)", "restoreOnLaunch",
                          [](Page&, QWidget* w) { segment(w, 2); }, "restoreOnLaunch", JsonNode(QString("none"))},
                     });
}

TEST(SettingsPage, RunnersControlsWriteTheirSettings) {
  runTable("runners", {
                          {"runner address trimmed", "remoteRunnerUrl",
                           [](Page&, QWidget* w) { type(w, " https://box:7420 "); }, "remoteRunnerUrl",
                           JsonNode(QString("https://box:7420"))},
                          {"prefer the runner", "preferRemoteRunner", [](Page&, QWidget* w) { click(w); },
                           "preferRemoteRunner", JsonNode(true)},
                          {"the token never reaches the file", "remoteRunnerToken",
                           [](Page&, QWidget* w) { type(w, "tok-123"); }, "remoteRunnerToken", JsonNode()},
                      });
  // The last row above shows only that the file lacks the token. This page shows where it went
  // instead, the credential store, and that the field hides it on screen.
  Page p("runners");
  type(p.find("remoteRunnerToken"), "tok-123");
  EXPECT_EQ(p.credentials.saved().value("remoteRunnerToken"), "tok-123");
  auto* token = p.find<QLineEdit>("remoteRunnerToken");
  EXPECT_EQ(token->echoMode(), QLineEdit::Password);
}

// The switch decides where a folder's programs run, and the note below it says so.
TEST(SettingsPage, PreferringTheRunnerMovesAFoldersRunsThere) {
  Page p("runners");
  // The note speaks of where an open folder's programs run, so a folder is opened first.
  run(p.app->openWorkspace(std::make_shared<IoFs>(p.dir.path())));
  type(p.find("remoteRunnerUrl"), "http://127.0.0.1:9");
  // Finds the label again at each call, so it reads the current text even if the page replaced the
  // label in between.
  const auto note = [&p] { return p.find<QLabel>("runsOn")->text(); };
  // An address alone changes nothing; the runs move only once the switch is on, and move back when
  // it is off again.
  EXPECT_FALSE(note().contains("127.0.0.1")) << note().toStdString();
  click(p.find("preferRemoteRunner"));
  EXPECT_TRUE(note().contains("127.0.0.1")) << note().toStdString();
  click(p.find("preferRemoteRunner"));
  EXPECT_FALSE(note().contains("127.0.0.1")) << note().toStdString();
}

TEST(SettingsPage, AgentsControlsWriteTheirSettings) {
  runTable("agents", {
                         {"start with an API key", "agentLaunch", [](Page&, QWidget* w) { segment(w, 1); },
                          "agentLaunch", JsonNode(QString("acp"))},
                         {"checks off", "agentChecks", [](Page&, QWidget* w) { click(w); }, "agentChecks",
                          JsonNode(false)},
                         {"phone approvals off while signed out", "pocketApprovals",
                          [](Page&, QWidget* w) { click(w); }, "pocketApprovals", JsonNode(false)},
                     });
  // The table looks at the file; this part checks that the app itself reports the new choice and
  // that the hint under the control changed with it.
  Page p("agents");
  click(p.find("agentLaunch"), static_cast<TarnSegmented*>(p.find("agentLaunch"))->segmentRects()[1].center().toPoint());
  EXPECT_EQ(p.app->agentLaunch(), AgentLaunch::acp);
  EXPECT_TRUE(p.find<QWidget>("row-agentLaunch")->findChildren<QLabel*>().size() >= 2);
  bool hintSays = false;
  // The row holds several labels without a name known here, so the hint is recognised by how its
  // text begins.
  for (QLabel* l : p.find<QWidget>("row-agentLaunch")->findChildren<QLabel*>())
    hintSays = hintSays || l->text().startsWith("The CLI's ACP mode");
  EXPECT_TRUE(hintSays);
  click(p.find("agentRules"));
  // With no active tab the comparison is made with an empty string, which fails the test and does
  // not dereference null.
  EXPECT_EQ(p.app->activeTab() ? p.app->activeTab()->id() : QString(), "agent-rules");
}

// The shell is typed with a trailing space and stored without it; the address and the two switches
// are stored as given.
TEST(SettingsPage, TerminalExtensionsAndUpdatesControlsWriteTheirSettings) {
  runTable("terminal", {{"shell", "terminalShell", [](Page&, QWidget* w) { type(w, "/bin/zsh "); },
                         "terminalShell", JsonNode(QString("/bin/zsh"))}});
  runTable("extensions", {{"registry", "registryUrl", [](Page&, QWidget* w) { type(w, "https://r.example/r.json"); },
                           "registryUrl", JsonNode(QString("https://r.example/r.json"))}});
  runTable("updates", {
                          {"pre-releases", "includePrereleases", [](Page&, QWidget* w) { click(w); },
                           "includePrereleases", JsonNode(true)},
                          {"check at start off", "checkUpdatesOnStart", [](Page&, QWidget* w) { click(w); },
                           "checkUpdatesOnStart", JsonNode(false)},
                      });
}

// Every control and every section's pill lies inside the page at every width below the side
// navigation, down to the narrowest a group allows, and after the page narrowed from wider.
TEST(SettingsPage, EveryControlIsWithinTheNarrowPagesWidth) {
  for (const QString& section : {QStringLiteral("editor"), QStringLiteral("appearance"), QStringLiteral("terminal")}) {
    // 719 is the widest page that still has no side navigation. The same page is then narrowed
    // step by step, so a width left over from a wider layout would be caught.
    Page p(section, 719);
    for (int width : {719, 640, 545, 480, 380}) {
      p.page->resize(width, 800);
      settle();
      settle();
      const QRect page = p.page->rect();
      QStringList out;
      for (QWidget* w : p.page->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        // A control is a named direct child of a "row-" widget that is not hidden within the page.
        // Unnamed helpers and parts inside a control are passed over, as the control's own
        // rectangle stands for them.
        const bool control = w->parentWidget() && w->parentWidget()->objectName().startsWith("row-") &&
                             !name.isEmpty() && w->isVisibleTo(p.page.get());
        // Pills are checked whether visible or not, so one that was pushed out of sight still
        // counts.
        const bool pill = name.startsWith("nav-");
        if (!control && !pill) continue;
        // Nested widgets have positions relative to their parents, so they are mapped to the page
        // first. QRect::right() is the last column inside, so on a page 380 wide the furthest
        // allowed is 379.
        const QRect at(w->mapTo(p.page.get(), QPoint(0, 0)), w->size());
        if (at.right() > page.right() || at.left() < 0) out << name;
      }
      EXPECT_TRUE(out.isEmpty()) << qPrintable(section) << " at " << width << ": " << qPrintable(out.join(", "));
    }
  }
}

TEST(SettingsPage, WideFrom720AndRowsSideBySideFrom560) {
  struct Row {
    const char* what;
    int width;
    bool wide;
  };
  for (const Row& r : {Row{"720 wide", 720, true}, Row{"719 narrow", 719, false}}) {
    SCOPED_TRACE(r.what);
    Page p("editor", r.width);
    EXPECT_EQ(p.page->wide(), r.wide);
    // The other navigation has to be absent, not merely hidden: findChild also returns hidden
    // widgets.
    EXPECT_EQ(p.page->findChild<QWidget*>("settingsNav") != nullptr, r.wide);
    EXPECT_EQ(p.page->findChild<QWidget*>("settingsTopSelector") != nullptr, !r.wide);
  }
  struct RowWidth {
    const char* what;
    int width;
    bool side;
  };
  for (const RowWidth& r : {RowWidth{"560: side by side", 560, true}, RowWidth{"559: stacked", 559, false}}) {
    SCOPED_TRACE(r.what);
    Page p("editor");
    QWidget* row = p.find("row-wordWrap");
    QWidget* control = p.find("wordWrap");
    // Out of the column, so only the width under test reaches the row.
    row->setParent(nullptr);
    row->resize(r.width, 200);
    row->show();
    // Forces the layout at the new width now, so the geometry read below is not that of the column
    // the row came from.
    row->layout()->activate();
    settle();
    QLabel* label = row->findChild<QLabel*>();
    // The label sits in a container that is the row's direct child, so this rectangle and the
    // control's are in the same coordinates.
    const QRect lab = label->parentWidget()->geometry();
    if (r.side) {
      EXPECT_EQ(lab.width(), 240);
      EXPECT_GE(control->x(), lab.right() + 16);
      // Flush with the right edge: in a row 560 wide the last column is 559.
      EXPECT_EQ(control->geometry().right(), row->width() - 1);
    } else {
      EXPECT_GE(control->y(), lab.bottom());
      EXPECT_EQ(control->x(), 0);
    }
    // Taking the row out of the page also took it out of the page's ownership, so the test has to
    // delete it; the label and the control go with it.
    delete row;
  }
}

TEST(SettingsPage, TheLastPickedSectionOpensTheNextTab) {
  Page p("appearance");
  EXPECT_EQ(p.page->section(), "appearance");
  // A click on the navigation both changes this page and sets the section for the pages built
  // later.
  click(p.find("nav-updates"));
  EXPECT_EQ(p.page->section(), "updates");
  // A second tab opens where the first one was left.
  SettingsPage second(*p.app);
  second.resize(900, 600);
  second.show();
  settle();
  EXPECT_EQ(second.section(), "updates");
  // Another screen asks for the agents: pages shown keep theirs, the next one opens there.
  settingsOpenOn("agents");
  EXPECT_EQ(p.page->section(), "updates");
  SettingsPage third(*p.app);
  EXPECT_EQ(third.section(), "agents");
  // Picking the shown section builds nothing and keeps the list where it was.
  p.page->resize(900, 200);
  settle();
  QScrollBar* bar = p.page->content()->verticalScrollBar();
  bar->setValue(bar->maximum());
  const int at = bar->value();
  // The page counts how often it built its content, which shows a rebuild even where the result
  // looks the same.
  const int builds = p.page->builds();
  click(p.find("nav-updates"));
  EXPECT_EQ(p.page->builds(), builds);
  // The scroll bar is asked for again, so a rebuild would fail the comparison and not leave the
  // test with a deleted bar.
  EXPECT_EQ(p.page->content()->verticalScrollBar()->value(), at);
  // An unknown section falls back to the first.
  settingsOpenOn("nowhere");
  SettingsPage fourth(*p.app);
  EXPECT_EQ(fourth.section(), "accounts");
}

TEST(SettingsPage, ResetAppearancePutsTheLookBackAndEmptiesTheHexField) {
  Page p("appearance");
  ExtensionHost host{QString()};
  const QString scheme = host.themes().at(1).id();
  // The scheme, following the system, the language and the font size are set to be kept; the
  // values from the icon theme down to the line height are set to be wiped.
  run(p.settings.setThemeId(scheme));
  run(p.settings.setFollowSystemTheme(true));
  run(p.settings.setLanguage("fr"));
  run(p.settings.setFontSize(18));
  run(p.settings.setIconThemeId("minimal"));
  run(p.settings.setAccentColor(0xFF8FA9CF));
  run(p.settings.setGlassEffect(false));
  // A slider step is written later than a direct set, so it may still be pending when the reset
  // comes. stored() flushes such steps, so one that outlived the reset would bring the key back
  // and fail below.
  p.settings.slide(Settings::Slider::roundness, 1.5);
  run(p.settings.setGlowStrength(1.1));
  run(p.settings.setPanelOpacity(0.8));
  run(p.settings.setUiScale(1.2));
  run(p.settings.setLineHeight(2.0));
  // Typed without Enter, so no setting holds this text and only the reset itself can empty the
  // field.
  type(p.find("hex"), "#123456");
  click(p.find("resetAppearance"));
  // The reset can finish after the click has returned. The field is found again on each try, in
  // case the page was rebuilt meanwhile.
  ASSERT_TRUE(testing_support::waitUntil([&] { return p.find<QLineEdit>("hex")->text().isEmpty(); }));
  // Reset removes these keys from the file; writing the default values there would fail this.
  for (const char* key :
       {"iconThemeId", "accentColor", "glassEffect", "glowStrength", "panelOpacity", "roundness", "uiScale", "lineHeight"})
    EXPECT_FALSE(p.stored(key).has_value()) << key;
  EXPECT_EQ(p.settings.themeId(), scheme);
  EXPECT_TRUE(p.settings.followSystemTheme());
  EXPECT_EQ(p.settings.language(), "fr");
  EXPECT_EQ(p.settings.fontSize(), 18);
  EXPECT_NE(p.find("swatch-theme"), nullptr);
}

TEST(SettingsPage, TheHexFieldStoresAnOpaqueAccentOnEnter) {
  struct Row {
    const char* what;
    QString typed;
    qint64 stored;
  };
  // Three digits are doubled, so abc becomes AABBCC. Of eight digits the first six count and the
  // last two are dropped, so 11223344 becomes 112233. Five digits are read as one number, 0x12345,
  // which fills up to 012345. The alpha is FF in every stored colour, and 0 means that no fixed
  // accent is set.
  const Row rows[] = {
      {"three digits", "abc", 0xFFAABBCC},
      {"six digits", "8FA9CF", 0xFF8FA9CF},
      {"six digits with the sign", " #8fa9cf ", 0xFF8FA9CF},
      {"eight digits, alpha forced opaque", "11223344", 0xFF112233},
      {"another count is a number", "12345", 0xFF012345},
      {"junk stores nothing", "junk", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Page p("appearance");
    auto* hex = p.find<QLineEdit>("hex");
    type(hex, r.typed);
    EXPECT_EQ(p.settings.accentColor(), 0) << "typing alone writes nothing";
    QTest::keyClick(hex, Qt::Key_Return);
    settle();
    EXPECT_EQ(p.settings.accentColor(), r.stored);
    // The field keeps the text as typed, spaces, case and sign included; it is not rewritten to
    // the stored form.
    EXPECT_EQ(p.find<QLineEdit>("hex")->text(), r.typed);
  }
  // A stored fixed accent shows its text and selects its swatch.
  Page p("appearance");
  run(p.settings.setAccentColor(0xFF9CC5A5));
  SettingsPage again(*p.app);
  again.resize(900, 600);
  again.show();
  settle();
  EXPECT_EQ(again.findChild<QLineEdit*>("hex")->text(), "#9CC5A5");
  EXPECT_EQ(settingsHexOf(0), "");
  // The alpha is left out and leading zeros are kept, so the text has six digits even for a small
  // number.
  EXPECT_EQ(settingsHexOf(0xFF0000AB), "#0000AB");
}

// The page redraws once the window re-coloured after a write that did not come from its own
// control, as a slider's steps from elsewhere.
TEST(SettingsPage, WritesFromElsewhereShowOnThePage) {
  struct Row {
    const char* what;
    const char* section;
    std::function<void(Settings&)> write;
    const char* control;
    QString readout;
  };
  const Row rows[] = {
      {"a roundness step", "appearance", [](Settings& s) { s.slide(Settings::Slider::roundness, 1.5); }, "roundness",
       "150%"},
      {"a line height step", "editor", [](Settings& s) { s.slide(Settings::Slider::lineHeight, 1.8); }, "lineHeight",
       "1.80"},
      {"an interface size step", "appearance", [](Settings& s) { s.slide(Settings::Slider::uiScale, 1.1); },
       "uiScale", "110%"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Page p(r.section);
    // Goes straight to the settings and past the control, so the read-out can change only if the
    // page listens to them.
    r.write(p.settings);
    QWidget* control = p.find(r.control);
    ASSERT_TRUE(control);
    // The page redraws some time after the write, hence the wait. Each control has its own format:
    // 1.5 shows as 150%, a line height of 1.8 as 1.80.
    EXPECT_TRUE(testing_support::waitUntil([&] {
      for (QLabel* l : control->findChildren<QLabel*>())
        if (l->text() == r.readout) return true;
      return false;
    }));
  }
}

// A drag's step changes the read-out and re-colours the page's controls, none of which changes
// a size: the page (its labels measured at every width) is not laid out again at each step.
TEST(SettingsPage, ASliderStepLaysOutNothing) {
  // Installed on the application, it sees the events of every object and notes only layout
  // requests for the page or something inside it. isAncestorOf() is false for the page itself, so
  // that case is tested apart.
  struct LayoutRequests : QObject {
    QWidget* page = nullptr;
    QStringList seen;
    bool eventFilter(QObject* o, QEvent* e) override {
      auto* w = qobject_cast<QWidget*>(o);
      if (e->type() == QEvent::LayoutRequest && w && (w == page || page->isAncestorOf(w)))
        seen << QString(w->metaObject()->className()) + " " + w->objectName();
      // False lets the event through; the filter watches and must not hold back the layout it
      // reports.
      return false;
    }
  };
  struct Row {
    const char* what;
    const char* section;
    const char* control;
    int position;
  } rows[] = {
      {"roundness", "appearance", "roundness", 31},
      {"panel opacity", "appearance", "panelOpacity", 7},
      {"glow", "appearance", "glowStrength", 29},
      {"line height", "editor", "lineHeight", 13},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Page p(r.section);
    QWidget* control = p.find(r.control);
    ASSERT_TRUE(control);
    LayoutRequests requests;
    requests.page = p.page.get();
    // Installed only after the page has settled, so the requests of its first layout are not
    // counted.
    qApp->installEventFilter(&requests);
    slideTo(control, r.position);
    // Layout requests are posted and arrive in the event loop, so the filter stays in place while
    // the loop runs.
    settle();
    qApp->removeEventFilter(&requests);
    EXPECT_EQ(requests.seen, QStringList()) << "laid out again";
    EXPECT_NE(control->findChild<QLabel*>("readout")->text(), "") << "the read-out shows the step";
  }
}

TEST(SettingsPage, GlassRowsFollowTheSchemeAndTheSwitch) {
  Page p("appearance");
  std::optional<QString> glassScheme, plainScheme;
  // Takes the first scheme with glass and the first without. Either may be missing among the
  // host's schemes, and its rows are then skipped.
  for (const TarnColors& c : p.host.themes()) {
    if (c.glass() && !glassScheme) glassScheme = c.id();
    if (!c.glass() && !plainScheme) plainScheme = c.id();
  }
  struct Row {
    const char* what;
    std::optional<QString> scheme;
    bool glassEffect;
    bool glass, glow;
  };
  // The switch's row depends on the scheme alone. Glow and panel opacity need both a glass scheme
  // and the switch on, so turning it off hides them but leaves the switch there to turn it on
  // again.
  const Row rows[] = {
      {"glass scheme, glass on", glassScheme, true, true, true},
      {"glass scheme, glass off", glassScheme, false, true, false},
      {"plain scheme, glass on", plainScheme, true, false, false},
  };
  for (const Row& r : rows) {
    if (!r.scheme) continue;
    SCOPED_TRACE(r.what);
    // All rows run on one page, so its rows have to appear and disappear while it is shown, not
    // just when it is built.
    run(p.settings.setThemeId(*r.scheme));
    run(p.settings.setGlassEffect(r.glassEffect));
    settle();
    EXPECT_EQ(p.find("row-glassEffect")->isVisible(), r.glass);
    EXPECT_EQ(p.find("row-glowStrength")->isVisible(), r.glow);
    EXPECT_EQ(p.find("row-panelOpacity")->isVisible(), r.glow);
  }
}

TEST(SettingsPage, ALanguageOutsideTheNineShowsItsCode) {
  Page p("appearance");
  run(p.settings.setLanguage("xx"));
  settle();
  EXPECT_EQ(p.find<QLabel>("languageLabel")->text(), "xx");
  static_cast<TarnMenuButton*>(p.find("language"))->open();
  settle();
  // Stops here if no menu opened, as the loop below would dereference null.
  ASSERT_TRUE(shownMenu());
  // The mark is optional, so an entry without one passes just like an entry marked false.
  for (const MenuEntry& e : shownMenu()->rows()) EXPECT_NE(e.checked, std::optional<bool>(true)) << e.label.toStdString();
  closeShownMenu();
  settle();
}

TEST(SettingsPage, AllWindowsIsOfferedOnDesktopsOrWhenStored) {
  struct Row {
    const char* what;
    bool desktop;
    QString stored;
    size_t options;
  };
  // Without a desktop the choice is left out, which makes three, unless it is the stored one. It
  // then stays as a fourth, so the control can still show what is set.
  for (const Row& r : {Row{"desktop", true, "files", 4}, Row{"no desktop", false, "files", 3},
                       Row{"no desktop, stored all", false, "all", 4}}) {
    SCOPED_TRACE(r.what);
    SettingsPageActions actions;
    // The flag is copied into the callback, which the page keeps and may call at any later
    // refresh.
    actions.desktopWindows = [d = r.desktop] { return d; };
    Page p("editor", 900, actions);
    run(p.settings.setRestoreOnLaunch(r.stored));
    settle();
    EXPECT_EQ(static_cast<TarnSegmented*>(p.find("restoreOnLaunch"))->params().options.size(), r.options);
  }
}

}  // namespace
