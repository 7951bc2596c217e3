// The file diff: changes and their bars, the header's words and controls, decisions on one
// change, a bar drawn over texts that changed since, the reviewed file's own colours, and
// drawing only what shows.
#include "ui/agents/file_diff.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "review_fixture.h"
#include "ui/agents/agent_parts.h"

namespace {

using testing_support::run;
using testing_support::waitUntil;

const QString kDash = QString(QChar(0x2013));

TEST(FileDiff, HunksHeadlinesBarsAndWhatAskSends) {
  const std::optional<QString> none;
  const QString claude = "claude-code", codex = "codex";
  const struct {
    const char* what;
    QString base, draft;
    bool isNew, deleted;
    // One entry for each line of the draft. In the last case entries 5 and 6, the lines B and C,
    // are Codex's, so the second bar and the end of the headline name Codex.
    QList<std::optional<QString>> authors;  // empty: every line Claude's
    QString lead;                           // before the path
    QStringList from;                       // the authors named
    // A change that only removes has no draft line to take an author from, so its bar names
    // nobody, while the headline still names Claude.
    QList<std::optional<QString>> barAuthors;
    QString ask;  // what asking about the first change sends after the answer "Why?"
  } cases[] = {
      {"one", "a\nb\nc", "a\nB\nc", false, false, {}, "1 change to ", {claude}, {claude},
       "Why?\n\nAbout this change to src/a.txt (line 2):\n```diff\n- b\n+ B\n```"},
      {"two", "1\n2\n3\n4\n5", "1\nX\n3\n4\nY", false, false, {}, "2 changes to ", {claude}, {claude, claude},
       "Why?\n\nAbout this change to src/a.txt (line 2):\n```diff\n- 2\n+ X\n```"},
      {"new", "", "x\ny\nz", true, false, {}, "New file ", {claude}, {claude},
       "Why?\n\nAbout this change to src/a.txt (lines 1" + kDash + "3):\n```diff\n+ x\n+ y\n+ z\n```"},
      {"deleted", "p\nq", "", false, true, {none, none}, "Deleted ", {claude}, {none},
       "Why?\n\nAbout this change to src/a.txt:\n```diff\n- p\n- q\n```"},
      {"removals only", "1\n2\n3", "1\n3", false, false, {}, "1 change to ", {claude}, {none},
       "Why?\n\nAbout this change to src/a.txt:\n```diff\n- 2\n```"},
      {"two authors", "1\n2\n3\n4\n5\n6\n7", "1\nA\n3\n4\n5\nB\nC\n7", false, false,
       {claude, claude, claude, claude, claude, codex, codex, claude}, "2 changes to ", {claude, codex},
       {claude, codex}, "Why?\n\nAbout this change to src/a.txt (line 2):\n```diff\n- 2\n+ A\n```"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReviewWindow win;
    ProposedFilePtr file = win.draft("src/a.txt", c.base, c.draft, claude, c.isNew, c.authors);
    if (c.deleted) file->lineAuthors.clear();
    FileDiff diff(win.app, ReviewFile{file, c.deleted, c.deleted}, claude);
    QStringList names;
    for (const QString& id : c.from) names << win.name(id);
    EXPECT_EQ(diff.headline(), c.lead + "src/a.txt from " + names.join(" and "));
    EXPECT_EQ(diff.authorIds(), c.from);
    const auto& model = *diff.model();
    // Checked with ASSERT because the loop below indexes the expected authors by hunk.
    ASSERT_EQ(model.hunks.size(), c.barAuthors.size());
    for (int h = 0; h < model.hunks.size(); ++h) {
      const DiffView::Bar bar = diff.view()->bar(h);
      EXPECT_EQ(bar.author, c.barAuthors[h]) << h;
      EXPECT_EQ(bar.title, QString("Change %1 of %2").arg(h + 1).arg(model.hunks.size()));
    }
    EXPECT_EQ(askMessage("  Why?\n", "src/a.txt", model.lines, model.hunks[0]), c.ask);
    if (c.isNew) {
      EXPECT_EQ(model.lines.first().newLine, 1);
      // The empty base must not count as one removed blank line: the hunk covers just the three
      // added rows, starting at row 0.
      EXPECT_EQ(model.hunks, QList<Hunk>({{0, 3}}));
    }
    if (c.deleted) {
      // A deletion is decided on the card as a whole, so the diff offers neither file buttons nor
      // lenses.
      EXPECT_EQ(diff.controls(), QStringList{"Accept on the card"});
      EXPECT_TRUE(diff.view()->bar(0).lenses.isEmpty());
      EXPECT_EQ(model.removed, 2);
    } else {
      EXPECT_EQ(diff.controls(), QStringList({"Reject file", "Accept file"}));
    }
  }
}

TEST(FileDiff, AskIsOfferedOnlyForAFileACardOwns) {
  ReviewWindow win;
  ProposedFilePtr loose = win.draft("a.txt", "1\n2", "1\nX");
  ProposedFilePtr owned = win.draft("b.txt", "1\n2", "1\nY");
  win.owner(owned);
  // Builds a new diff on each call, so the lenses reflect whether the file has an owner at that
  // moment.
  const auto labels = [&](const ProposedFilePtr& f) {
    FileDiff diff(win.app, ReviewFile{f}, "claude-code");
    QStringList out;
    for (const auto& lens : diff.view()->bar(0).lenses) out << lens.label;
    return out;
  };
  EXPECT_EQ(labels(loose), QStringList({"Accept", "Reject"}));
  EXPECT_EQ(labels(owned), QStringList({"Accept", "Reject", "Ask about this"}));
  EXPECT_EQ(ownerOf(win.app, *owned)->title, "Tidy the parser");
}

// Accepting moves a change into the base and onto the disk, rejecting takes it out of the draft.
// For accept then reject, the base becomes 1 X 3 4 5 and the draft's Y goes back to 5, so both
// texts meet. One accepted change is enough for the file to end as accepted.
TEST(FileDiff, DecisionsOnChangesAndWhatTheLastOneDecides) {
  const struct {
    const char* what;
    QStringList steps;  // lens labels on the first change, one after the other
    QString disk;
    ChangeState state;
    QString lead;  // the header's words before the path once decided: all that was decided
  } cases[] = {
      {"accept the first, reject the second", {"Accept", "Reject"}, "1\nX\n3\n4\n5", ChangeState::accepted,
       "1 change to "},
      {"reject both", {"Reject", "Reject"}, "1\n2\n3\n4\n5", ChangeState::rejected, "No changes to "},
      {"reject the first, accept the second", {"Reject", "Accept"}, "1\n2\n3\n4\nY", ChangeState::accepted,
       "1 change to "},
      {"accept both", {"Accept", "Accept"}, "1\nX\n3\n4\nY", ChangeState::accepted, "2 changes to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReviewWindow win;
    ProposedFilePtr file = win.draft("a.txt", "1\n2\n3\n4\n5", "1\nX\n3\n4\nY");
    FileDiff diff(win.app, ReviewFile{file}, "claude-code");
    for (const QString& step : c.steps) {
      // Copies from before the click, needed because the decision finishes later and changes the
      // file in place.
      const QString base = file->base, draft = file->draft;
      const ChangeState state = file->state;
      // The index is 0 both times: once the first change is decided it is no longer a hunk, and
      // the second one moves up.
      ASSERT_TRUE(diff.view()->press(0, step));
      // Which of the three changes depends on the step: the base on accept, the draft on reject,
      // and the state once nothing is left to decide.
      ASSERT_TRUE(waitUntil([&] { return file->base != base || file->draft != draft || file->state != state; }));
      diff.refresh();
    }
    EXPECT_EQ(win.disk("a.txt"), c.disk);
    EXPECT_EQ(file->state, c.state);
    EXPECT_EQ(diff.controls().first(), c.state == ChangeState::accepted ? "Accepted" : "Rejected");
    EXPECT_EQ(diff.headline(), c.lead + "a.txt from " + win.name("claude-code"));
    EXPECT_EQ(diff.view()->barCount(), 0);
    // With the bars gone the height is exactly the rows plus the two margins, so no gap remains
    // where a bar stood.
    EXPECT_EQ(diff.view()->contentHeight(),
              DiffBody::kTop + diff.model()->lines.size() * diff.view()->lineHeight() + DiffBody::kBottom);
  }
}

TEST(FileDiff, AClickOnABarDrawnBeforeAnAgentRewroteTheFileDecidesNothing) {
  ReviewWindow win;
  ProposedFilePtr file = win.draft("a.txt", "1\n2\n3\n4\n5", "1\nX\n3\n4\n5");
  FileDiff diff(win.app, ReviewFile{file}, "claude-code");
  ASSERT_EQ(diff.model()->hunks.size(), 1);
  // The agent writes again before the view redrew: the first change now begins elsewhere.
  file->draft = "0\n1\nX\n3\n4\n5";
  // Keeps one author for each draft line after a line was put in front.
  file->lineAuthors.prepend(QStringLiteral("claude-code"));
  // The press itself succeeds, as the old bar still has that lens. The decision behind it must
  // notice that the texts have moved on and do nothing.
  EXPECT_TRUE(diff.view()->press(0, "Accept"));
  // Nothing is expected to happen, so there is no condition to wait for. A few rounds of the event
  // loop give a wrong decision the chance to show.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(win.disk("a.txt"), "1\n2\n3\n4\n5");
  EXPECT_EQ(file->base, "1\n2\n3\n4\n5");
  EXPECT_EQ(file->state, ChangeState::pending);
  // Drawn anew: both changes are there to be seen, and a click now decides.
  EXPECT_EQ(diff.model()->draft, file->draft);
  // The new leading 0 is one change and 2 becoming X is the other.
  ASSERT_EQ(diff.model()->hunks.size(), 2);
  EXPECT_TRUE(diff.view()->press(0, "Accept"));
  ASSERT_TRUE(waitUntil([&] { return win.disk("a.txt") == "0\n1\n2\n3\n4\n5"; }));
}

TEST(FileDiff, TheDiffIsKeptWhileBaseAndDraftStay) {
  ReviewWindow win;
  ProposedFilePtr file = win.draft("a.txt", "1\n2", "1\nX");
  FileDiff diff(win.app, ReviewFile{file}, "claude-code");
  const auto first = diff.model();
  diff.refresh();
  // Compares identity, not content: a refresh without new texts must not compute the diff again.
  EXPECT_EQ(diff.model(), first);
  // The free function returns the very same model, so the result is shared beyond this one widget.
  EXPECT_EQ(diffModel(*file), first);
  file->draft = "1\nY";
  diff.refresh();
  EXPECT_NE(diff.model(), first);
  EXPECT_EQ(diff.model()->lines.last().text, "Y");
}

TEST(FileDiff, LinesTakeTheColoursOfTheReviewedFilesOwnLanguage) {
  ReviewWindow win;
  // Builds a package with one language, tied to a file suffix, and a grammar that marks the word
  // fn as a keyword.
  const auto package = [](const QString& id, const QString& suffix) {
    return TestPackage{QStringLiteral(R"({"id":"%1","contributes":{"languages":[{"id":"%1","extensions":["%2"]}],
                                          "grammars":[{"language":"%1","scopeName":"source.%1","path":"g.json"}]}})")
                           .arg(id, suffix),
                       {{"g.json", QStringLiteral(R"({"scopeName":"source.%1","patterns":[{"match":"\\bfn\\b","name":"keyword.%1"}]})")
                                       .arg(id)}}};
  };
  loadPackages(win.w.host, {package("zorblet", ".zorblet"), package("zig", ".zig")});
  // A file of another language is open in the editor, so a diff that borrowed the open file's
  // grammar would be caught.
  win.folder.write("open.zorblet", "fn x");
  run(win.app.openFile(win.folder.path("open.zorblet")));
  ProposedFilePtr zig = win.draft("b.zig", "fn a", "fn b");
  ProposedFilePtr text = win.draft("c.txt", "fn a", "fn b");
  FileDiff zigDiff(win.app, ReviewFile{zig}, "claude-code");
  FileDiff textDiff(win.app, ReviewFile{text}, "claude-code");
  ASSERT_TRUE(zigDiff.view()->grammar());
  EXPECT_EQ(zigDiff.view()->grammar(), win.w.host.grammarForLanguage("zig"));
  EXPECT_EQ(textDiff.view()->grammar(), nullptr);
  const QColor plain = win.app.colors().syntax().foreground();
  // Without a grammar the row is a single run in the plain foreground, although it contains fn.
  EXPECT_EQ(textDiff.view()->runs(0), (QList<std::pair<QString, QColor>>{{"fn a", plain}}));
}

TEST(FileDiff, OnlyRowsNearTheViewportAreColouredAndSelectionCopiesLineTexts) {
  ReviewWindow win;
  QStringList lines;
  for (int i = 0; i < 5000; ++i) lines << QString("line %1").arg(i);
  QStringList changed = lines;
  changed[2500] = "changed";
  // The grammar has no patterns, but there must be one: the test counts the rows that were given
  // to it.
  loadPackages(win.w.host, {{R"({"id":"zig","contributes":{"languages":[{"id":"zig","extensions":[".zig"]}],
                              "grammars":[{"language":"zig","scopeName":"source.zig","path":"g.json"}]}})",
                             {{"g.json", R"({"scopeName":"source.zig","patterns":[]})"}}}});
  ProposedFilePtr file = win.draft("big.zig", lines.join('\n'), changed.join('\n'));
  FileDiff diff(win.app, ReviewFile{file}, "claude-code");
  diff.resize(900, 600);
  diff.show();
  QApplication::processEvents();
  // grab forces a paint, and colouring happens as rows are painted.
  diff.grab();
  EXPECT_GT(diff.view()->colouredLines(), 0);
  EXPECT_LT(diff.view()->colouredLines(), 500);
  diff.body()->verticalScrollBar()->setValue(diff.view()->barTop(0));
  diff.grab();
  // The count adds up over both paints. Staying under 1000 after a jump to row 2500 shows that the
  // rows in between were skipped.
  EXPECT_LT(diff.view()->colouredLines(), 1000);
  diff.view()->selectLines(2499, 2501);
  // Row 2500 is the removed line and row 2501 the added one, so the copy holds both. It has no
  // plus or minus signs and nothing from the bar between the rows.
  EXPECT_EQ(diff.view()->selectedText(), "line 2499\nline 2500\nchanged");
}

TEST(FileDiff, ANarrowWindowStillGetsABodyAtLeast620PixelsWideAndALongLineWidensIt) {
  ReviewWindow win;
  ProposedFilePtr shortFile = win.draft("a.txt", "1", "2");
  ProposedFilePtr longFile = win.draft("b.txt", "1", QString(400, u'x'));
  FileDiff narrow(win.app, ReviewFile{shortFile}, "claude-code");
  narrow.resize(300, 300);
  narrow.show();
  QApplication::processEvents();
  EXPECT_GE(narrow.view()->width(), 620);
  FileDiff wide(win.app, ReviewFile{longFile}, "claude-code");
  wide.resize(700, 300);
  wide.show();
  QApplication::processEvents();
  // Allows 5 pixels for each of the 400 letters, so the body must pass 2000 pixels in a window of
  // 700 and has to scroll.
  EXPECT_GT(wide.view()->width(), 400 * 5);
  EXPECT_GT(wide.body()->horizontalScrollBar()->maximum(), 0);
}

TEST(FileDiff, AFailedDecisionBecomesANoticeWithoutItsPrefix) {
  ReviewWindow win;
  ProposedFilePtr file = win.draft("a.txt", "1\n2", "1\nX");
  FileDiff diff(win.app, ReviewFile{file}, "claude-code");
  // A folder stands where the file was: reading and writing it fail under the accept.
  QFile::remove(win.folder.path("a.txt"));
  QDir().mkpath(win.folder.path("a.txt"));
  // The press only starts the decision. The failure comes later, as a notice.
  EXPECT_TRUE(diff.view()->press(0, "Accept"));
  ASSERT_TRUE(waitUntil([&] { return !win.texts().isEmpty(); }));
  EXPECT_FALSE(win.texts().first().startsWith("Exception: ")) << win.texts().first().toStdString();
}

}  // namespace

// What the window keeps on screen (its own backing store, painted bit by bit as the diff changes)
// equals a fresh paint of the same state: the glass scheme's editor colour is see-through, so
// rows of an earlier diff must not stay under the new one after a decision or a resize.
TEST(FileDiff, TheWindowShowsWhatAFreshPaintShowsAfterDecisionsAndResizes) {
  ReviewWindow win;
  // With an opaque colour each paint would cover the old rows by itself, and the comparison below
  // would prove nothing.
  ASSERT_EQ(qAlpha(win.app.colors().editor()), 0) << "the fault shows with a see-through editor colour";
  ProposedFilePtr file = win.draft("a.txt", "1\n2\n3\n4\n5\n6\n7\n8", "1\nX\nX2\n3\n4\n5\n6\n7\nY");
  QWidget host;
  QPalette pal = host.palette();
  // A solid colour behind the diff makes a leftover row stand out from a properly cleared
  // background.
  pal.setColor(QPalette::Window, QColor(0x30, 0x50, 0x70));
  host.setPalette(pal);
  host.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&host);
  auto* diff = new FileDiff(win.app, ReviewFile{file}, "claude-code");
  layout->addWidget(diff);
  host.resize(720, 520);
  host.show();
  // The backing store has content to compare only once the window has been exposed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  const auto shown = [&] {
    // With raster painting the backing store's paint device is a QImage, which the cast relies on.
    // Both pictures are converted to one format so that alpha bits can't make them differ.
    return static_cast<QImage*>(host.backingStore()->paintDevice())->convertToFormat(QImage::Format_RGB32);
  };
  // grab draws the whole widget tree from nothing, so it can't contain remains of earlier paints.
  const auto fresh = [&] { return host.grab().toImage().convertToFormat(QImage::Format_RGB32); };
  // Repaints come through the event loop, so the two pictures are compared again and again for up
  // to 3 seconds.
  const auto same = [&] { return waitUntil([&] { return shown() == fresh(); }, 3000); };
  ASSERT_TRUE(same()) << "first paint";
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  // Each step starts from the state the one before left. Between them they drop bars, shrink the
  // window and change the rows, the cases in which old pixels could stay behind.
  const Step steps[] = {
      {"accept the first change",
       [&] {
         const QString base = file->base;
         ASSERT_TRUE(diff->view()->press(0, "Accept"));
         ASSERT_TRUE(waitUntil([&] { return file->base != base; }));
         diff->refresh();
       }},
      {"a narrower window", [&] { host.resize(640, 460); }},
      {"reject the last change",
       [&] {
         const QString draft = file->draft;
         // The change from 8 to Y was the second one. With the first accepted it is the only hunk
         // left, so its index is 0.
         ASSERT_TRUE(diff->view()->press(0, "Reject"));
         ASSERT_TRUE(waitUntil([&] { return file->draft != draft; }));
         diff->refresh();
       }},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_TRUE(same()) << step.what;
  }
}
