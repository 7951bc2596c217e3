// Pictures of the picker, its bar and header, the rail, the custom agent dialog, the usage page,
// the status item and the limit banner in both schemes, for the eye.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>

#include "agent_picker_fixture.h"
#include "core/clock.h"
#include "support/gallery.h"
#include "ui/agents/agent_picker.h"
#include "ui/agents/custom_agent_dialog.h"
#include "ui/agents/usage_page.h"
#include "ui/kit/dialog_frame.h"

namespace {

using testing_support::waitUntil;

// A fixed time, so the limits' reset times in the usage pictures are the same on every run.
const QDateTime kNow(QDate(2025, 3, 4), QTime(9, 15, 0));

// A view on the window's ground, laid out at its size first.
QImage onGround(QWidget* w, QSize size, QRgb ground) {
  QWidget frame;
  frame.setAutoFillBackground(true);
  QPalette pal = frame.palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(ground));
  frame.setPalette(pal);
  // Leaves 12 pixels of ground on every side: a view 380 wide gives a picture 404 wide.
  frame.resize(size + QSize(24, 24));
  w->setParent(&frame);
  w->setGeometry(12, 12, size.width(), size.height());
  frame.show();
  // Laying out can post further events, so several rounds run before the picture is taken.
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  QImage out = gallery::shot(&frame);
  // The views passed in are stack objects of the caller. Taking the view out again keeps the
  // frame's destructor from deleting it as a child.
  w->setParent(nullptr);
  return out;
}

// Puts one agent in each of several states (connected, signed out, not installed) and adds a
// custom one whose name contains markup, so the picture shows how such a name is drawn.
void setUpCatalogue(PickerWindow& win) {
  win.state("claude-code", AgentConnection::connected, "2.0.14", "you@example.com");
  win.state("codex", AgentConnection::signedOut, "0.46.0");
  win.state("gemini", AgentConnection::notInstalled);
  win.addCustom("Local <b>Coder</b>", "localcoder acp");
}

TEST(AgentPickerGallery, PickerBarHeaderAndRail) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "night" : "day");
    PickerWindow win(dark);
    const TarnColors colors = win.app.colors();
    const QRgb ground = gallery::windowColor(dark);  // the window under the glass
    gallery::Sheet sheet(gallery::sheetName("agent-picker", dark), ground);
    setUpCatalogue(win);
    {
      AgentPicker picker(win.app);
      sheet.add("picker", onGround(&picker, QSize(380, picker.sizeHint().height()), ground));
    }
    {
      AgentBar bar(win.app);
      sheet.add("agent bar", onGround(&bar, QSize(380, bar.sizeHint().height()), ground));
      PhoneHeader header(win.app, [] {});
      sheet.add("phone header", onGround(&header, QSize(390, PhoneHeader::kHeight), ground));
    }
    // The catalogue set this agent to signed out, so the new bar below shows that state.
    win.engine().select("codex");
    {
      AgentBar bar(win.app);
      sheet.add("bar, signed out", onGround(&bar, QSize(380, bar.sizeHint().height()), ground));
    }
    {
      // A separate workbench, because the agents of win have been set up and one is selected by
      // now.
      Workbench empty;
      empty.platformDark = dark;
      testing_support::run(empty.settings.setThemeId(dark ? QStringLiteral("tesselo-night") : QStringLiteral("tesselo-day")));
      AgentRail robot(*empty.app, [] {});
      sheet.add("rail, no agent", onGround(&robot, QSize(AgentRail::kWidth, 160), ground));
    }
    {
      AgentTask& busy = win.task("Busy", "codex", TaskColumn::working);
      busy.session = win.engine().shared(win.engine().newSession("codex", std::nullopt, false, busy.id));
      // The session is created for the task's id and then marked busy by hand, so the rail has
      // work in progress to show without any agent running.
      busy.session->busy = true;
      // Twelve tasks make the review count two digits wide, the tighter fit for the rail.
      for (int i = 0; i < 12; ++i) win.task(QStringLiteral("Review %1").arg(i), "codex", TaskColumn::review);
      AgentRail rail(win.app, [] {});
      const QImage shot = onGround(&rail, QSize(AgentRail::kWidth, 160), ground);
      sheet.add("rail, working and 12 to review", shot);
      // 68 by 64 scaled to 204 by 192 is exactly three times. QImage::scaled() does not smooth by
      // default, so single pixels stay visible.
      sheet.add("rail tile, three times", shot.copy(0, 0, 68, 64).scaled(204, 192));
    }
    const QString saved = sheet.save();
    EXPECT_FALSE(saved.isEmpty());
  }
}

TEST(AgentPickerGallery, CustomAgentDialog) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "night" : "day");
    PickerWindow win(dark);
    const QRgb ground = gallery::windowColor(dark);
    QWidget window;
    window.resize(900, 720);
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(ground));
    window.setPalette(pal);
    window.show();
    gallery::Sheet sheet(gallery::sheetName("custom-agent-dialog", dark), ground);
    auto shown = showCustomAgentDialog(&window, win.app);
    ASSERT_TRUE(waitUntil([&] { return window.findChild<CustomAgentForm*>() != nullptr; }));
    CustomAgentForm* form = window.findChild<CustomAgentForm*>();
    // The page must first have reached its final place; the wait after this covers the opening
    // animation plus 50 ms. An earlier picture could catch the dialog halfway.
    ASSERT_TRUE(waitUntil([&] {
      DialogRoute* r = DialogRoute::of(form);
      return r && r->page() && r->page()->geometry() == r->pageRect();
    }));
    QTest::qWait(DialogRoute::kOpenMs + 50);
    sheet.add("empty", gallery::shot(&window));
    form->choosePreset("OpenCode", "opencode acp");
    // Several lines, to show how the field looks with more than one variable in it.
    form->envField()->setPlainText("OPENAI_BASE_URL=http://localhost:11434/v1\nOPENAI_API_KEY=sk-local\nMODEL=qwen");
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    sheet.add("filled", gallery::shot(&window));
    DialogRoute::of(form)->dismiss();
    // The form has to be gone before the window is destroyed at the end of this round.
    ASSERT_TRUE(waitUntil([&] { return window.findChild<CustomAgentForm*>() == nullptr; }));
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}

TEST(AgentPickerGallery, UsagePageItemAndBanner) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "night" : "day");
    // Installed before any window exists, so whatever reads the time while being built already
    // gets the fixed one. Being declared first, it also outlives the windows.
    ManualClock clock{kNow};
    clock.install();
    PickerWindow win(dark);
    const TarnColors colors = win.app.colors();
    const QRgb ground = gallery::windowColor(dark);
    gallery::Sheet sheet(gallery::sheetName("usage", dark), ground);
    {
      UsagePage page(win.app);
      sheet.add("empty", onGround(&page, QSize(760, 620), ground));
    }
    // Three kinds of limit: 91 percent used with a reset in 97 minutes, at 10:52 by the fixed
    // clock; 42 percent with a reset in three days; and 18 percent without any reset time.
    InsertionOrderedMap<PlanLimits> all;
    PlanLimits claude, codex;
    claude.set("five_hour", PlanLimit{0.91, kNow.addSecs(97 * 60), kNow});
    claude.set("seven_day", PlanLimit{0.42, kNow.addDays(3), kNow});
    codex.set("spend_limit", PlanLimit{0.18, std::nullopt, kNow});
    all.set("claude-code", claude);
    all.set("codex", codex);
    Workbench filled;
    filled.platformDark = dark;
    testing_support::run(filled.settings.setThemeId(dark ? QStringLiteral("tesselo-night") : QStringLiteral("tesselo-day")));
    // The limits enter through the settings in the form that UsageBook::encode writes, rather than
    // being set on a view.
    filled.settings.setAgentLimits(UsageBook::encode(all));
    AppState& app = *filled.app;
    app.agents().agent("claude-code")->connection = AgentConnection::connected;
    app.agents().agent("claude-code")->account = QStringLiteral("Max plan");
    app.agents().agent("codex")->connection = AgentConnection::installed;
    app.agents().agent("gemini")->connection = AgentConnection::installed;
    // The rows vary what the page has to cope with: a long title, a title with markup, tasks
    // without cost, and accepted files that are all, some or none of the changed ones.
    const struct {
      const char* title;
      const char* agent;
      TaskColumn column;
      qint64 tokens;
      double cost;
      int changed, accepted;
    } tasks[] = {
        {"Move the settings to the new store and keep every old key readable", "claude-code", TaskColumn::done, 48200,
         1.84, 4, 3},
        {"Fix the flaky terminal resize test", "codex", TaskColumn::done, 9400, 0.31, 3, 1},
        {"<img src=http://example.invalid/x.png> look", "claude-code", TaskColumn::working, 3100, 0, 0, 0},
        {"Write the changelog", "gemini", TaskColumn::done, 800, 0, 0, 0},
        {"Review the parser", "codex", TaskColumn::review, 12000, 0.4, 2, 0},
    };
    AgentTask* first = nullptr;
    for (const auto& t : tasks) {
      AgentTask& task = app.tasks().create(t.title, "manual", t.title, QString::fromLatin1(t.agent));
      task.column = t.column;
      task.tokens = t.tokens;
      task.cost = t.cost;
      task.filesChanged = t.changed;
      task.filesAccepted = t.accepted;
      // Picks the only working task, which belongs to the agent at 91 percent. The pointer is kept
      // while later tasks are created, so it relies on the board not moving its tasks.
      if (!first && t.column == TaskColumn::working) first = &task;
    }
    {
      UsagePage page(app);
      sheet.add("filled", onGround(&page, QSize(760, 760), ground));
    }
    {
      UsageStatusItem item(app, QFont());
      // Drawn on the status bar's colour instead of the window ground, since that is where the
      // item sits.
      sheet.add("status item", onGround(&item, QSize(item.sizeHint().width(), 22), colors.statusBar()));
    }
    ASSERT_NE(first, nullptr);
    {
      LimitBanner banner(app, first->id);
      // An empty banner would still give a picture, so the test stops here if the nearly used up
      // limit does not bring it up.
      ASSERT_TRUE(banner.shown());
      // QWidget::heightForWidth() gives -1 when the height does not depend on the width; the size
      // hint is used then.
      sheet.add("banner", onGround(&banner, QSize(420, banner.heightForWidth(420) > 0 ? banner.heightForWidth(420) : banner.sizeHint().height()), ground));
      LimitBanner narrow(app, first->id);
      sheet.add("banner narrow", onGround(&narrow, QSize(250, narrow.heightForWidth(250) > 0 ? narrow.heightForWidth(250) : narrow.sizeHint().height()), ground));
    }
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}

}  // namespace
