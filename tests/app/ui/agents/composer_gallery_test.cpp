// Pictures of the composer, the question card, the setup guide and the failed-start card in
// their states, in both schemes, for the eye.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "composer_fixture.h"
#include "core/clock.h"
#include "editor/code_controller.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "ui/agents/agent_setup.h"
#include "ui/agents/composer.h"
#include "ui/agents/composer_chips.h"
#include "ui/agents/question_card.h"
#include "ui/kit/motion.h"

namespace {

using composer_test::AgentWindow;

// A panel-coloured frame around one view at a width.
struct Frame {
  // The view becomes a child of this widget, so it is deleted together with the frame. Callers
  // hand over a view made with new and must not touch it after the frame is gone.
  QWidget host;
  explicit Frame(const TarnColors& colors, QWidget* view, int width, int height = 0) {
    host.setProperty(kTarnColorsProperty, QVariant::fromValue(colors));
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(tarn_fallback::sidebar(colors.dark())));
    host.setPalette(pal);
    // A plain widget does not paint its palette's window colour unless it is told to fill its
    // background.
    host.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&host);
    // The margins take 24 pixels of the width, so a view in a frame of 420 is laid out at 396.
    layout->setContentsMargins(12, 12, 12, 12);
    view->setParent(&host);
    layout->addWidget(view);
    // Without a fixed height the stretch takes up spare room and the view keeps its natural
    // height; with one, the view fills the frame.
    if (!height) layout->addStretch(1);
    host.resize(width, height ? height : layout->sizeHint().height());
    host.show();
    AgentWindow::settle();
    // The height is worked out again once the view has been shown and its layout has settled.
    // heightForWidth gives -1 when nothing in the layout wraps by width, and then the size hint is
    // used.
    if (!height) host.resize(width, layout->heightForWidth(width) > 0 ? layout->heightForWidth(width)
                                                                     : layout->sizeHint().height());
    // The new size has to reach the children before the picture is taken.
    AgentWindow::settle();
  }
};

AskQuestion question(const QString& text, QList<AskOption> options, bool multi, const QString& header) {
  AskQuestion q;
  q.question = text;
  q.options = std::move(options);
  q.multiSelect = multi;
  q.header = header;
  return q;
}

// The states build on each other within one scheme: pending items, models and tasks set for one
// picture are still there for the next unless they are cleared, so the order of the steps matters.
// The pictures are not compared with anything; the test fails only if the fonts do not load or the
// sheet is not saved.
TEST(ComposerGallery, EachViewInItsStatesInBothSchemes) {
  // Static, so that repeating the test in one process does not load the fonts again.
  static const bool fonts = loadApplicationFonts();
  ASSERT_TRUE(fonts);
  for (const QString& scheme : {QString("tesselo-night"), QString("tesselo-day")}) {
    AgentWindow win;
    AppState& app = win.app;
    testing_support::run(win.w.settings.setThemeId(scheme));
    // The scheme is set through the settings, so the window settles before its colours are read
    // for the sheet and the frames.
    win.settle();
    const TarnColors colors = app.colors();
    applyTheme(*qApp, TarnThemeData(colors));
    gallery::Sheet sheet("agents-composer-" + scheme, colors.dark() ? 0xFF202020 : 0xFFF0F0F0);
    // The frame lives only for this call, which also ends the life of the view passed in.
    auto shoot = [&](const QString& label, QWidget* view, int width, int height = 0) {
      Frame frame(colors, view, width, height);
      sheet.add(label, gallery::shot(&frame.host));
    };

    shoot("composer new task", new Composer(app, false, std::nullopt), 420);
    FileTab& tab = win.open("src/parser.ts", "export function parse(text: string) {\n  return text;\n}\n");
    // Offsets 7 to 30 cover 23 characters of the first line, which gives the tray a selection to
    // suggest beside the pending items.
    tab.controller->setSelection({7, 30});
    win.engine().addContext(ContextItem{ContextKind::file, "README.md", "README.md", {}});
    win.engine().addContext(ContextItem{ContextKind::folder, "src", "src", {}});
    win.engine().addContext(
        ContextItem{ContextKind::terminal, "Terminal: bash", {}, QString("npm test\n") + QString(300, 'x')});
    win.engine().addContext(
        ContextItem{ContextKind::selection, "a-very-long-file-name-that-will-not-fit.ts:12", "x.ts", "abc"});
    win.engine().active()->models = {"sonnet-4", "opus-4"};
    win.settle();
    {
      auto* composer = new Composer(app, false, std::nullopt);
      composer->field()->setPlainText("Make the parser keep comments\nand add a test for each kind");
      shoot("composer with context", composer, 420);
    }
    {
      auto* composer = new Composer(app, false, std::nullopt);
      composer->setHot(true);
      // The glow rises over time, so the picture waits for its full strength.
      QTest::qWaitFor([&] { return composer->glow() >= 1.0; }, testing_support::kEndStateMs);
      shoot("composer hot", composer, 420);
    }
    {
      // The list is copied before the 60 files go in, then emptied and put back, so that later
      // pictures do not carry them.
      const QList<ContextItem> before = win.engine().context();
      for (int i = 0; i < 60; ++i)
        win.engine().addContext(ContextItem{ContextKind::file, QStringLiteral("module%1.ts").arg(i),
                                            QStringLiteral("gen/module%1.ts").arg(i), {}});
      win.settle();
      shoot("composer with many files", new Composer(app, false, std::nullopt), 420);
      win.engine().takeContext();
      for (const ContextItem& item : before) win.engine().addContext(item);
      win.settle();
    }
    AgentTask& task = win.startedTask("Write the parser");
    win.engine().takeContext();
    // Set only now, because startedTask waits for its first turn to end, and a held turn would not
    // end.
    win.hold = true;
    asynckit::detach(win.board().start(task, QStringLiteral("again")), QStringLiteral("a held turn"));
    // The two prompts are the task's goal and this second message.
    testing_support::waitUntil([&] { return task.session->busy && win.log.prompts.size() == 2; });
    win.settle();
    shoot("composer busy, phone", new Composer(app, true, task.id), 380);
    // The cancel is what releases the held turn. The driver looks at hold only when a prompt
    // arrives, so clearing the flag alone would leave the turn waiting.
    testing_support::run(win.engine().cancel(task.session.get()));
    win.hold = false;
    testing_support::waitUntil([&] { return !task.session->busy; });

    auto item = std::make_shared<AgentQuestion>();
    item->questions = {
        question("Which storage should the cache use?",
                 {{"SQLite", "One file next to the project, no server"}, {"Redis", "Needs a running server"}}, false,
                 "Storage"),
        question("Which platforms?", {{"Linux", ""}, {"macOS", ""}, {"Windows", ""}}, true, "Platforms"),
    };
    {
      auto* card = new QuestionCard(app, item);
      card->pick(0, "SQLite");
      // The second question allows several choices, so both picks on it stand; the first allows
      // one.
      card->pick(1, "Linux");
      card->pick(1, "Windows");
      shoot("question open", card, 420);
    }
    {
      auto* card = new QuestionCard(app, item);
      shoot("question empty", card, 420);
    }
    // All three cards share this item, so the answer is set only after the two open states are
    // drawn.
    item->answer = AskAnswer{{{"Which storage should the cache use?", {"SQLite"}}}};
    shoot("question answered", new QuestionCard(app, item), 420);

    testing_support::run(app.addCustomAgent(CustomAgent{"Goose", "goose acp", {}}));
    shoot("setup guide", new AgentSetup(app), 440, 820);

    // Changed after the guide is drawn, so that only the failed-start cards see these two agents
    // as installed and signed out.
    win.engine().agents()[1]->connection = AgentConnection::installed;
    win.engine().agents()[2]->connection = AgentConnection::signedOut;
    AgentTask& failed = win.board().create("Goal", "manual", "Goal", QStringLiteral("claude-code"));
    // The failure is written onto the card by hand; no agent is started for it.
    failed.detail = QStringLiteral("Claude Code didn't start: spawn claude ENOENT");
    shoot("failed start", new FailedStart(app, failed.id), 420);
    shoot("failed start narrow", new FailedStart(app, failed.id), 260);

    EXPECT_FALSE(sheet.save().isEmpty());
  }
}

}  // namespace
