/*
 * Pins down what a Notice works out from its text, optional title, optional kind and optional
 * button. A kind passed in wins, otherwise the constructor guesses one from the wording. That kind
 * then feeds the display time and the comparison with another notice, so the tests move from
 * guessing to timing, to sameness and last to the button's callback. Most checks are tables whose
 * rows are independent of each other, and each failure prints the row's text or length.
 */
#include "state/notice.h"

#include <gtest/gtest.h>

namespace {

// Gives a failed check a readable word instead of a raw enum value. EXPECT_EQ on two of these
// results compares pointers, not characters, so both sides have to come from this one function.
const char* kindName(NoticeKind k) {
  switch (k) {
    case NoticeKind::info:
      return "info";
    case NoticeKind::success:
      return "success";
    case NoticeKind::warning:
      return "warning";
    case NoticeKind::error:
      return "error";
  }
  return "?";
}

}  // namespace

TEST(Notice, GuessesTheKindFromTheText) {
  struct Row {
    const char* text;
    NoticeKind kind;
  };
  const Row rows[] = {
      {"Couldn't rename it.", NoticeKind::error},
      {"Couldnt open the file", NoticeKind::error},
      {"Can't reach Velmora. Check your connection and try again.", NoticeKind::error},
      {"cannot write", NoticeKind::error},
      {"Unable to start", NoticeKind::error},
      {"ERROR: disk full", NoticeKind::error},
      {"That isn't a valid regular expression.", NoticeKind::error},  // anywhere, as a whole word
      {"Formatting failed: no formatter", NoticeKind::error},
      {"install.sh for Python failed (exit code 2).", NoticeKind::error},
      {"The token is not valid", NoticeKind::error},
      {"Saved, but the script failed", NoticeKind::error},  // error before success
      {"   Couldn't save a.txt", NoticeKind::error},        // leading blanks trimmed
      {"Errors were found", NoticeKind::info},              // "error" only as a whole word
      {"The build unfailed", NoticeKind::info},
      {"Nothing to commit", NoticeKind::warning},
      {"No runner for Zorblet. Add one with an extension.", NoticeKind::warning},
      {"Open a file to run it.", NoticeKind::warning},
      {"Open another tab first: a split needs one tab on each side.", NoticeKind::warning},
      {"Drag a tab or view to the left edge to put it there.", NoticeKind::warning},
      {"a.txt already exists.", NoticeKind::warning},
      {"b.png looks like a binary file.", NoticeKind::warning},
      {"Velmora can't save back to that folder", NoticeKind::warning},
      {"2 commits left on GitHub", NoticeKind::warning},
      {"Opening a file", NoticeKind::info},  // "open a" must be whole words
      {"Copied the log", NoticeKind::success},
      {"Signed in as Ada.", NoticeKind::success},
      {"signed out of Velmora", NoticeKind::success},
      {"Installed Zorblet 1.2.", NoticeKind::success},
      {"Python is set up on this computer.", NoticeKind::success},
      {"Box from Ada is now in your runners.", NoticeKind::success},
      {"Saving…", NoticeKind::info},
      {"Velmora 2.0 is available.", NoticeKind::info},
      {"", NoticeKind::info},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(kindName(Notice::guessKind(QString::fromUtf8(r.text))), kindName(r.kind)) << r.text;
    // Building a notice without a kind has to agree with guessKind, so each text goes through both
    // routes.
    EXPECT_EQ(Notice(QString::fromUtf8(r.text)).kind(), r.kind) << r.text;
  }
}

TEST(Notice, AGivenKindIsKept) {
  EXPECT_EQ(Notice("Couldn't rename it.", std::nullopt, NoticeKind::success).kind(), NoticeKind::success);
  EXPECT_EQ(Notice("Copied", std::nullopt, NoticeKind::info).kind(), NoticeKind::info);
}

TEST(Notice, ShownForDependsOnKindLengthAndButton) {
  const NoticeAction button("Try again", [] {});
  struct Row {
    int length;
    NoticeKind kind;
    bool action;
    bool withTitle;
    qint64 ms;
  };
  // The expected times follow 5000 ms plus 45 ms per character, with the character part held at
  // 6000: 133 characters give 5000 + 5985 = 10985, while 134 would give 6030 and stop at 11000. A
  // warning adds 2000, as in 5000 + 450 + 2000 = 7450. An error with a button adds 7000, as in
  // 5000 + 45 + 7000 = 12045.
  const Row rows[] = {
      {40, NoticeKind::info, false, false, 6800},
      {200, NoticeKind::error, true, false, 18000},  // the character share stops at 6000
      {0, NoticeKind::success, false, false, 5000},
      {10, NoticeKind::warning, false, false, 7450},
      {133, NoticeKind::info, false, false, 10985},
      {134, NoticeKind::info, false, false, 11000},
      {40, NoticeKind::info, false, true, 6800},  // the title does not count
      {1, NoticeKind::error, true, false, 12045},
  };
  for (const Row& r : rows) {
    const Notice n(QString(r.length, u'x'),
                   r.withTitle ? std::optional<QString>("A long title here") : std::nullopt, r.kind,
                   r.action ? std::optional<NoticeAction>(button) : std::nullopt);
    EXPECT_EQ(n.shownFor().count(), r.ms) << r.length << " " << kindName(r.kind);
  }
  // Characters are UTF-16 code units.
  EXPECT_EQ(Notice(QString::fromUtf8("😀😀"), std::nullopt, NoticeKind::info).shownFor().count(), 5180);
}

TEST(Notice, SameComparesTextTitleAndKindOnly) {
  // No kind is given, so it is guessed as success. That is why the row that passes success
  // explicitly matches and the row that passes info does not.
  const Notice plain("Saved a.txt");
  struct Row {
    Notice other;
    bool same;
  };
  const Row rows[] = {
      {Notice("Saved a.txt"), true},
      {Notice("Saved a.txt", std::nullopt, NoticeKind::success, NoticeAction("Undo", [] {})), true},
      {Notice("Saved a.txt", QString("Files")), false},
      {Notice("Saved a.txt", std::nullopt, NoticeKind::info), false},
      {Notice("Saved b.txt"), false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(plain.same(r.other), r.same) << r.other.text().toStdString();
    // Asked in the other direction too, since sameness must not depend on which notice is on the
    // left.
    EXPECT_EQ(r.other.same(plain), r.same);
  }
  EXPECT_TRUE(Notice("x", QString("T")).same(Notice("x", QString("T"))));
  EXPECT_FALSE(Notice("x", QString("")).same(Notice("x")));  // an empty title is still a title
}

TEST(Notice, ActionRunsItsCallback) {
  int pressed = 0;
  const Notice n("Setup failed", std::nullopt, NoticeKind::error,
                 NoticeAction("Show Output", [&] { ++pressed; }));
  // Stops the test here when there is no button, because the lines below dereference the optional.
  ASSERT_TRUE(n.action());
  EXPECT_EQ(n.action()->label, "Show Output");
  n.action()->callback();
  EXPECT_EQ(pressed, 1);
}
