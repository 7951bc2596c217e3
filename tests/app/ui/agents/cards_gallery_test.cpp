// Pictures of the conversation cards, the change card, the header and the status item in
// both schemes, for the eye.
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "cards_fixture.h"
#include "support/gallery.h"
#include "ui/agents/agent_status.h"
#include "ui/agents/card_header.h"
#include "ui/agents/change_card.h"
#include "ui/agents/conversation_cards.h"
#include "ui/agents/reply.h"

namespace {

// A column of views on the panel's ground, as the agents panel stands them.
class Column : public QWidget {
 public:
  Column(const TarnColors& colors, int width) {
    // A plain QWidget paints no ground of its own; with this set, Qt fills it with the palette's
    // window colour.
    setAutoFillBackground(true);
    QPalette p = palette();
    // The window under the panel's glass.
    p.setColor(QPalette::Window, QColor::fromRgb(gallery::windowColor(colors.dark())));
    setPalette(p);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(12, 12, 12, 12);
    layout_->setSpacing(10);
    setFixedWidth(width);
  }
  // The layout makes the widget a child of this column, so the cards made with `new` below are
  // freed when the column goes out of scope.
  void add(QWidget* w) { layout_->addWidget(w); }
  // The widgets are shown and their events handled first, so fonts and layouts are settled before
  // the height is asked for. The second round lets the resize reach the children before the
  // picture is taken.
  QImage shot() {
    show();
    QCoreApplication::processEvents();
    // As a list in a scroll view lays it out: its height for its width.
    resize(width(), layout_->totalHeightForWidth(width()));
    QCoreApplication::processEvents();
    return gallery::shot(this);
  }

 private:
  QVBoxLayout* layout_;
};

// An empty base marks the file as new, so a caller picks that state by its texts and not by a
// flag.
ProposedFilePtr file(const QString& path, const QString& base, const QString& draft, ChangeState state) {
  auto f = std::make_shared<ProposedFile>();
  f->path = path;
  f->base = base;
  f->draft = draft;
  f->state = state;
  f->isNew = base.isEmpty();
  return f;
}

// The agents' status item on a strip of the status bar's colour.
QWidget* statusBar(AppState& app, bool dark) {
  // Has no parent yet; Column::add gives it one, and with it an owner.
  auto* bar = new QWidget;
  bar->setAutoFillBackground(true);
  QPalette p = bar->palette();
  p.setColor(QPalette::Window, QColor::fromRgb(dark ? 0xFF101114 : 0xFFECEDEF));
  bar->setPalette(p);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new AgentStatusItem(app));
  // The stretch takes the spare width, so the item keeps its natural size at the left.
  row->addStretch(1);
  return bar;
}

// Each block stands some widgets in a column and adds its picture to the sheet of that scheme
// under a caption. The test itself checks just the scheme and that the sheet was saved; how the
// widgets look is left to the viewer.
TEST(CardsGallery, TheConversationInBothSchemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "night" : "day");
    CardsWindow w(dark);
    const TarnColors c = w.app->colors();
    // Without this check a scheme that did not reach the app would save pictures under the wrong
    // name.
    ASSERT_EQ(c.dark(), dark);
    gallery::Sheet sheet(gallery::sheetName("agents-cards", dark), gallery::windowColor(dark));
    AgentSession* s = w.session("claude-code");

    {
      Column col(c, 400);
      auto turn = std::make_shared<UserTurn>();
      turn->message = "Make the parser accept empty tables and add a test for it.";
      turn->context = {"src/parser.ts", "tests/parser.test.ts", "README.md"};
      col.add(new UserBubble(turn, c, [] {}));
      auto read = std::make_shared<AgentStep>();
      read->icon = "document";
      read->text = "Read src/parser.ts";
      col.add(new Step(read, c));
      auto edit = std::make_shared<AgentStep>();
      edit->icon = "pencil";
      edit->text = "Edit src/parser.ts: accept a table without rows, and a very long step that is cut";
      col.add(new Step(edit, c));
      // One step for each remaining icon, so the pictures show them side by side at the same size.
      for (const auto& [icon, text] : QList<std::pair<QString, QString>>{
               {"magnifier", "Search for \"parseTable\""},
               {"terminal", "npm test"},
               {"globe", "Fetch https://example.com/guide"},
               {"blocked", "Agent rules refused: rm -rf ~/x"},
               {"hourglass", "Waiting for lines 3\u20139 of src/a.ts"},
               {"hand", "You are typing in src/a.ts"},
               {"bolt", "Think"}}) {
        auto more = std::make_shared<AgentStep>();
        more->icon = icon;
        more->text = text;
        col.add(new Step(more, c));
      }
      // One reply with a file and line in code, bold text, a list, a link and a fenced block, so
      // one picture covers the Markdown forms.
      col.add(new Reply(*w.app,
                        "I changed `src/parser.ts:42` so that **empty tables** parse.\n\n"
                        "- the header row alone is a table\n- see [the docs](https://example.com)\n\n"
                        "```ts\nconst rows = table.rows ?? [];\n```",
                        13.5));
      col.add(new Working(c, "Reading src/parser.ts"));
      sheet.add("user, steps, reply, working", col.shot());
    }
    {
      Column col(c, 400);
      // Gets no exit code, unlike the two below: 0 stands for a passed command, and 101 for a
      // failed one.
      auto running = std::make_shared<AgentCommand>();
      running->command = "npm test -- --watch=false";
      col.add(new CommandCard(*w.app, running));
      auto passed = std::make_shared<AgentCommand>();
      passed->command = "npm test";
      passed->exitCode = 0;
      // Holds a "not ok" line although the command ended with 0, so the picture shows both kinds
      // of line in a passed card.
      passed->output = {"> velmora@1.0 test", "  ok 1 - parses a table", "  ok 2 - parses an empty table",
                        "not ok 3 - skipped", "2 passed"};
      col.add(new CommandCard(*w.app, passed));
      auto failed = std::make_shared<AgentCommand>();
      failed->command = "cargo build --release && ./target/release/tool --with-a-very-long-argument-list";
      failed->exitCode = 101;
      // Output is plain text that may hold anything. These lines carry HTML tags and U+202E, which
      // turns the reading direction, to show how the card draws them.
      failed->output = {"error[E0425]: cannot find value `x` in this scope",
                        QString::fromUtf8("<b>not bold</b> <img src=http://example.invalid/x.png> evil\u202Etxt.exe")};
      col.add(new CommandCard(*w.app, failed));
      sheet.add("commands", col.shot());
    }
    {
      Column col(c, 400);
      // The three cards show the three answers a request can have: `allowed` is left unset here,
      // then true, then false.
      auto exec = std::make_shared<AgentPermission>();
      exec->command = "rm -rf node_modules && npm ci";
      exec->title = "Reinstall";
      exec->kind = "execute";
      exec->reason = "The lock file changed; a clean install makes the tests reproducible.";
      // The request joins the session's transcript before its card is built, as it would in a
      // running conversation.
      w.add(s, exec);
      col.add(new PermissionCard(*w.app, exec));
      auto edits = std::make_shared<AgentPermission>();
      edits->title = "Write two files";
      edits->kind = "edit";
      edits->diffs = {{w.path("src/a.ts")}, {w.path("lib/b.rs")}};
      edits->allowed = true;
      w.add(s, edits);
      col.add(new PermissionCard(*w.app, edits));
      auto other = std::make_shared<AgentPermission>();
      other->title = "switch the mode";
      other->kind = "switch_mode";
      other->allowed = false;
      w.add(s, other);
      col.add(new PermissionCard(*w.app, other));
      sheet.add("permissions", col.shot());
    }
    {
      Column col(c, 420);
      auto set = std::make_shared<AgentChangeSet>();
      ProposedFilePtr a = file("src/parser.ts", "a\nb\nc\n", "a\nB\nc\nd\n", ChangeState::pending);
      // One entry for each line of the draft: "a" and "c" are unchanged and have no author, "B" is
      // by claude-code and "d" by codex.
      a->lineAuthors = {std::nullopt, QString("claude-code"), std::nullopt, QString("codex")};
      ProposedFilePtr b = file("tests/parser.test.ts", "", "x\ny\n", ChangeState::accepted);
      // A path too long for the column, to show how a row copes with it.
      ProposedFilePtr d = file("docs/a/very/deep/folder/with/a/long/name/README.md", "old\n", "new\n",
                               ChangeState::rejected);
      ProposedFilePtr e = file("src/conflict.ts", "one\n", "two\n", ChangeState::pending);
      // Still pending, because a conflict is shown on undecided files; change_card_test.cpp checks
      // that a rejected one hides it.
      e->conflict = true;
      set->files = {a, b, d, e};
      // Opened before the card is built, so that the row of src/parser.ts is drawn as selected.
      w.app->openReview(QStringLiteral("src/parser.ts"));
      col.add(new ChangeCard(*w.app, set));
      auto hand = std::make_shared<AgentHandOff>();
      hand->from = "claude-code";
      hand->to = "codex";
      hand->message = "Could you check whether the empty-table case also holds for the streaming parser?";
      col.add(new HandOff(*w.app, hand));
      sheet.add("changes and hand-off", col.shot());
    }
    {
      Column col(c, 400);
      AgentTask& t = w.card("Make the parser accept empty tables", TaskColumn::working);
      t.tokens = 12345;
      Checkpoint cp;
      cp.label = "Before turn 1";
      t.checkpoints << cp;
      col.add(new CardHeader(*w.app, t.id, nullptr));
      // The header above has no timeline builder; this one gets a function that makes the
      // timeline's widget under the parent it is handed. It holds `c` by reference, which works
      // because `c` outlives the column.
      auto* open = new CardHeader(*w.app, t.id, [&c](QWidget* parent) -> QWidget* {
        return cardText("(the checkpoint timeline)", QFont(), c.muted(), false, parent);
      });
      open->setTimelineOpen(true);
      col.add(open);
      AgentTask& busy = w.card("Write the tests", TaskColumn::working, "codex");
      // The card shares the session that the engine made, so the busy flag and status set next are
      // seen through both.
      busy.session = w.engine().shared(w.session("codex"));
      busy.session->busy = true;
      busy.session->status = "Running npm test";
      // Two cards wait for review beside the working ones, so the status item has both kinds to
      // show.
      w.card("Review me", TaskColumn::review);
      w.card("Review me too", TaskColumn::review);
      w.settle();
      col.add(statusBar(*w.app, dark));
      sheet.add("header and status item", col.shot());
    }
    {
      // Nothing working any more: the review icon and the count alone.
      CardsWindow quiet(dark);
      // A window of its own: the working cards of `w` would otherwise still be counted in the
      // status item.
      quiet.card("Review me", TaskColumn::review);
      quiet.settle();
      Column col(c, 240);
      col.add(statusBar(*quiet.app, dark));
      auto* empty = new DashedBox(QColor::fromRgba(c.muted()), c.controlRadius(10));
      empty->setFixedHeight(60);
      col.add(empty);
      sheet.add("review only, dashed box", col.shot());
    }
    // save() gives back an empty string when no picture was written.
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}

}  // namespace
