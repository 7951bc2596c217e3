// Pictures of the review views in both schemes: the review page live and over a worktree
// card (new, deleted and binary files), the diff with its bars, and the card's review bar,
// timeline and second-opinion strip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>

#include "../../agents/git_fixture.h"
#include "agents/second_opinion.h"
#include "review_fixture.h"
#include "support/gallery.h"
#include "ui/agents/card_review.h"
#include "ui/agents/file_diff.h"
#include "ui/agents/review_page.h"

namespace {

using testing_support::run;
using testing_support::waitUntil;

// Each scheme gets a fresh window and its own sheet, so nothing set up in the night round reaches
// the day round. The test asserts two waits, both on the worktree page; everything else it
// produces is pictures.
TEST(ReviewGallery, ReviewPageDiffAndCardViewsInBothSchemes) {
  for (const char* scheme : {"tesselo-night", "tesselo-day"}) {
    ReviewWindow win;
    run(win.app.settings.setThemeId(QString::fromLatin1(scheme)));
    // Read after the theme is set, since the backdrop and the sheet's own background below both
    // follow from whether this scheme is dark.
    const TarnColors c = win.app.colors();
    // The window behind the translucent panels.
    const QRgb back = c.dark() ? 0xFF0E1014 : 0xFFECEEF1;
    gallery::Sheet sheet(QStringLiteral("review-%1").arg(scheme), c.dark() ? 0xFF202020 : 0xFFE8E8E8);

    // Live: two changes by two agents in one file, a new file, a decided one.
    ProposedFilePtr main = win.draft(
        "src/parser.ts", "import { a } from './a';\n\nexport function parse(text) {\n  return a(text);\n}\n\nconst x = 1;\n",
        "import { a } from './a';\nimport { b } from './b';\n\nexport function parse(text) {\n  return b(a(text));\n}\n\nconst x = 2;\n",
        std::nullopt, false,
        {QString("claude-code"), QString("claude-code"), std::nullopt, std::nullopt, QString("codex"), std::nullopt,
         std::nullopt, QString("codex"), std::nullopt});
    win.draft("src/b.ts", "", "export const b = (s) => s.trim();\n", QString("claude-code"), true);
    ProposedFilePtr done = win.draft("README.md", "# App\n", "# App\n\nNotes.\n");
    // Decided by hand, without going through the page, so the list has a settled file beside the
    // open ones.
    done->state = ChangeState::accepted;
    win.owner(main, "Make the parser trim its input");
    // No card id, so the page lists the window's drafts; the path picks which of them the diff
    // opens with.
    AgentReviewTab live(QString("src/parser.ts"), std::nullopt, "claude-code");
    AgentReviewPage page(win.app, live);
    page.resize(1100, 420);
    page.show();
    // Lets the pending layout and show events run before the picture is taken. Each later picture
    // does the same after its own show.
    QApplication::processEvents();
    sheet.add("live review", gallery::onBack(&page, back));

    // The diff scrolled to its second change, a line selected.
    FileDiff& diff = *page.diff();
    diff.view()->selectLines(4, 5);
    sheet.add("diff with bars", gallery::onBack(&page, back));

    // A worktree card: a new, a deleted and a binary file.
    const QString tree = win.folder.path("tree");
    QDir().mkpath(tree);
    git_fixture::write(tree + "/kept.ts", "let a = 1;\n");
    git_fixture::write(tree + "/old.ts", "old();\nold();\n");
    git_fixture::write(tree + "/logo.png", "plain\n");
    // Everything written up to here belongs to the commit that HEAD names below. The edits after
    // the card is made stay uncommitted, and those are the changes the page finds.
    git_fixture::init(tree);
    AgentTask& card = win.app.tasks().create("Split", "manual", "Split the parser into modules", QString("codex"),
                                             {}, TaskPlace::worktree);
    card.worktree = tree;
    // Git ends the hash with a line feed, which would otherwise become part of the base commit's
    // name.
    card.base = QString::fromUtf8(git_fixture::must(tree, "git rev-parse HEAD")).trimmed();
    git_fixture::write(tree + "/kept.ts", "let a = 2;\n");
    QFile::remove(tree + "/old.ts");
    git_fixture::write(tree + "/fresh.ts", "export {};\n");
    // The length is given because the bytes hold zeros: built from the bare literal, the array
    // would end after "PNG". The zeros are what make the changed file binary, where the committed
    // one was plain text.
    git_fixture::write(tree + "/logo.png", QByteArray("\x89PNG\0\0", 6));
    AgentReviewTab worktree(QString("old.ts"), card.id, "codex");
    AgentReviewPage wpage(win.app, worktree);
    wpage.resize(1100, 300);
    wpage.show();
    // The card's changes are read in the background, and there is no diff until the read has
    // filled the list.
    ASSERT_TRUE(waitUntil([&] { return wpage.diff() != nullptr; }));
    QApplication::processEvents();
    sheet.add("worktree review", gallery::onBack(&wpage, back));
    // Pointing the tab elsewhere is enough; the page follows by itself a little later, so the wait
    // looks at the file the diff holds.
    worktree.show(QString("logo.png"));
    ASSERT_TRUE(waitUntil([&] { return wpage.diff()->file().binary; }));
    QApplication::processEvents();
    sheet.add("binary file", gallery::onBack(&wpage, back));

    AgentReviewTab nothing(std::nullopt, QString("t404"), "claude-code");
    // A window of its own is needed: a tab whose card does not exist falls back to listing the
    // window's files, and the first window has drafts to list.
    ReviewWindow empty;
    run(empty.app.settings.setThemeId(QString::fromLatin1(scheme)));
    AgentReviewPage epage(empty.app, nothing);
    epage.resize(700, 360);
    epage.show();
    QApplication::processEvents();
    sheet.add("nothing to review", gallery::onBack(&epage, back));

    // The card's own views.
    AgentTask& task = win.app.tasks().create("g", "manual", "Make the parser trim", QString("claude-code"));
    task.column = TaskColumn::review;
    // The same file object as in the live review, not a copy, so both views show one state.
    task.proposed = {main};
    task.badges.set("check", TaskBadge{BadgeState::fail, "lint"});
    // Fixed times keep the timeline's picture the same from run to run.
    Checkpoint a, b;
    a.label = "Before Claude Code started";
    a.at = QDateTime(QDate(2026, 3, 4), QTime(9, 5));
    b.label = "Before turn 2";
    b.summary = "Trimmed the input";
    b.at = QDateTime(QDate(2026, 3, 4), QTime(9, 41));
    task.checkpoints = {a, b};
    // The reviewer is a card too, tied to the reviewed one by its source text and by secondOf. Its
    // session carries the reply whose findings and verdict the strip has to show.
    AgentTask& review = win.app.tasks().create("r", "second:review:" + task.id, "Review", QString("codex"));
    review.secondOf = task.id;
    AgentSession* s = win.engine().newSession("codex", std::nullopt, false, review.id);
    auto reply = std::make_shared<AgentReply>();
    reply->text = "- parse() now trims twice when b() is given a trimmed string\n- b.ts has no test\n"
                  "- <b>not bold</b> stays text\nVerdict: needs changes";
    s->items.append(reply);
    review.session = win.engine().shared(s);
    task.badges.set(SecondOpinion::kBadge, TaskBadge{BadgeState::fail, "x"});
    // A second card tied to the same task, this time a rival attempt in its own worktree, so the
    // strip has both kinds of second opinion at once.
    AgentTask& rival = win.app.tasks().create("g", "second:race:" + task.id, "Make the parser trim",
                                              QString("gemini"), {}, TaskPlace::worktree);
    rival.secondOf = task.id;
    rival.column = TaskColumn::review;
    rival.filesChanged = 2;
    win.app.gitBackend = std::make_shared<FakeGitBackend>("git");

    QWidget panel;
    // Stands in for the backdrop that gallery::onBack gives the other pictures: the panel paints
    // the window colour itself, so a plain shot is enough at the end.
    panel.setAutoFillBackground(true);
    QPalette pal = panel.palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(back));
    panel.setPalette(pal);
    auto* column = new QVBoxLayout(&panel);
    // The layout hands the three views to the panel as children, so they go with it, before the
    // window whose state they show.
    column->addWidget(new Timeline(win.app, task.id));
    column->addWidget(new SecondOpinionStrip(win.app, task.id));
    column->addWidget(new CardReview(win.app, task.id));
    panel.resize(420, panel.sizeHint().height());
    panel.show();
    QApplication::processEvents();
    sheet.add("timeline strip and bar", gallery::shot(&panel));
    sheet.save();
  }
}

}  // namespace
