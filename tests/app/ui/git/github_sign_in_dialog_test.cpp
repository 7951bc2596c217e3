// The GitHub sign-in dialog against the loopback device flow and token check.
#include "ui/git/github_sign_in_dialog.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>

#include "dialog_window.h"

using git_dialog_test::DialogWindow;
using git_dialog_test::press;
using kit_test::Running;
using testing_support::waitUntil;

namespace {

// An open sign-in dialog with its window. Members are destroyed in reverse order, so the window
// outlives the running task and the dialog pointer. That pointer turns null by itself once the
// dialog is deleted, which the cancel test waits for.
struct SignIn {
  DialogWindow win;
  std::unique_ptr<Running<bool>> running;
  QPointer<GitHubSignInDialog> dialog;
  // ASSERT macros can't be used in a constructor, so each test checks the dialog pointer for null
  // itself before it goes on.
  SignIn() {
    running = std::make_unique<Running<bool>>(showGitHubSignIn(&win.window, win.app, win.services));
    dialog = win.shown<GitHubSignInDialog>("githubSignIn");
  }
  // Waits for the task to finish and tells whether it did; tests assert this before they read the
  // result.
  bool closed() { return waitUntil([this] { return running->done(); }); }
};

// Walks the whole flow with the poll's waits held, so the code screen can be examined before any
// answer about the token arrives.
TEST(GitHubSignInDialog, DeviceFlowShowsAndCopiesTheCodeThenSignsIn) {
  SignIn s;
  ASSERT_NE(s.dialog, nullptr);
  EXPECT_EQ(s.dialog->primaryButton()->params().label, "Continue on GitHub");
  EXPECT_EQ(s.dialog->modeLink()->label(), "Use a token");
  EXPECT_FALSE(s.dialog->codeLabel()->isVisibleTo(s.dialog));
  s.win.holdWaits = true;
  // The first ask gets "pending" and the second the token, so the poll has to go round twice
  // before it signs in.
  s.win.github.tokenAnswers = {QJsonObject{{"error", "authorization_pending"}},
                               QJsonObject{{"access_token", s.win.github.validToken}}};
  press(s.dialog->primaryButton());
  // One pending wait means the device code has arrived and the poll stands before its first ask.
  ASSERT_TRUE(waitUntil([&] { return *s.win.pendingWaits == 1; }));
  // The code screen: the code, copied; GitHub's page opened; no way back but Cancel.
  EXPECT_TRUE(s.dialog->codeLabel()->isVisibleTo(s.dialog));
  EXPECT_EQ(s.dialog->codeLabel()->text(), "ABCD-1234");
  // Plain text, so a code with markup characters would be shown as it came.
  EXPECT_EQ(s.dialog->codeLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ABCD-1234");
  EXPECT_EQ(s.win.opened, QStringList{"https://example.test/device"});
  EXPECT_EQ(s.dialog->addressButton()->label(), "https://example.test/device");
  EXPECT_TRUE(s.dialog->waitingRow()->isVisibleTo(s.dialog));
  EXPECT_TRUE(s.dialog->primaryButton()->isHidden());
  EXPECT_TRUE(s.dialog->modeLink()->isHidden());
  press(s.dialog->addressButton());
  // The page was opened once by the flow itself; pressing the address opens it a second time.
  EXPECT_EQ(s.win.opened.size(), 2);

  // Holding must be off before the release: the first answer is "pending", so the poll waits
  // again, and a second held wait would keep the dialog from closing.
  s.win.holdWaits = false;
  s.win.releaseWaits();
  ASSERT_TRUE(s.closed());
  EXPECT_TRUE(s.running->result());
  EXPECT_TRUE(s.win.account.signedIn());
  // The toast may come after the dialog has closed, so it is waited for instead of checked at
  // once.
  EXPECT_TRUE(waitUntil([&] { return s.win.toasts.contains("Signed in to GitHub as octo."); })) << s.win.toasts.join('|').toStdString();
  EXPECT_FALSE(s.win.tokenLeaked());
}

// Runs the poll to each of its ends. It waits before every ask, so a case has as many waits as
// answers. Two answers with "pending" first give 5, 5; "slow_down" adds 5 to the wait that
// follows, giving 5, 10.
TEST(GitHubSignInDialog, DeviceFlowEndings) {
  struct Case {
    const char* what;
    QList<QJsonObject> answers;
    QList<int> waits;
    bool signedIn;
    QString error;  // empty: none, and the dialog closed
  };
  const QJsonObject pending{{"error", "authorization_pending"}};
  const QJsonObject slowDown{{"error", "slow_down"}};
  const Case cases[] = {
      {"denied on GitHub", {pending, QJsonObject{{"error", "access_denied"}}}, {5, 5}, false,
       "The code expired or was refused. Try again."},
      {"expired", {QJsonObject{{"error", "expired_token"}}}, {5}, false, "The code expired or was refused. Try again."},
      {"slowed down, then granted", {slowDown, QJsonObject{{"access_token", "good-token"}}}, {5, 10}, true, {}},
      {"a refusal GitHub explains", {QJsonObject{{"error", "unsupported_grant_type"}, {"error_description", "Bad grant."}}},
       {5}, false, "Bad grant."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignIn s;
    ASSERT_NE(s.dialog, nullptr);
    s.win.github.tokenAnswers = c.answers;
    press(s.dialog->primaryButton());
    // An empty error marks the case that succeeds; there the dialog closes by itself and the
    // result is true.
    if (c.error.isEmpty()) {
      ASSERT_TRUE(s.closed());
      EXPECT_TRUE(s.running->result());
    } else {
      ASSERT_TRUE(waitUntil([&] { return s.dialog->error().has_value(); }));
      EXPECT_EQ(*s.dialog->error(), c.error);
      EXPECT_TRUE(s.dialog->errorLabel()->isVisibleTo(s.dialog));
      EXPECT_FALSE(s.dialog->busy());
      // After an error the dialog stays open and its task unfinished, so the user can try again.
      EXPECT_FALSE(s.running->done());
      EXPECT_TRUE(s.win.toasts.isEmpty());
    }
    EXPECT_EQ(s.win.waits, c.waits);
    EXPECT_EQ(s.win.account.signedIn(), c.signedIn);
    // Both messages about the code lead back to the first screen. The refusal that GitHub explains
    // in its own words is not held to that here.
    if (!c.error.isEmpty() && c.error.startsWith("The code")) {
      // The first screen again: a new flow can start.
      EXPECT_FALSE(s.dialog->deviceCode().has_value());
      EXPECT_FALSE(s.dialog->primaryButton()->isHidden());
      EXPECT_TRUE(s.dialog->primaryButton()->acts());
    }
    // Dialogs that ended in an error are still open and have to be dismissed before the fixture is
    // destroyed.
    if (!c.error.isEmpty()) s.win.route()->dismiss();
  }
}

// Cancels during the poll's first wait, then wakes the poll and checks that it stops without a
// request, another wait, a toast or a sign-in.
TEST(GitHubSignInDialog, CancelWhileWaitingClosesAtOnceAndThePollEndsWithoutSigningIn) {
  SignIn s;
  ASSERT_NE(s.dialog, nullptr);
  s.win.holdWaits = true;
  // The very first ask would be granted, so a poll that went on after Cancel would show up as a
  // sign-in.
  s.win.github.tokenAnswers = {QJsonObject{{"access_token", s.win.github.validToken}}};
  press(s.dialog->primaryButton());
  ASSERT_TRUE(waitUntil([&] { return *s.win.pendingWaits == 1; }));
  press(s.dialog->cancelButton());
  // The poll wakes while the dialog still fades out; it asks GitHub nothing more.
  s.win.releaseWaits();
  ASSERT_TRUE(waitUntil([&] { return *s.win.pendingWaits == 0; }));
  ASSERT_TRUE(s.closed());
  EXPECT_FALSE(s.running->result());
  // The dialog is deleted some time after the task is done. The event rounds after that give a
  // leftover poll the chance to act before the counts are checked.
  ASSERT_TRUE(waitUntil([&] { return s.dialog.isNull(); }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(s.win.waits.size(), 1);
  EXPECT_TRUE(s.win.github.requestsTo("POST", "/login/oauth/access_token").isEmpty());
  EXPECT_FALSE(s.win.account.signedIn());
  EXPECT_TRUE(s.win.toasts.isEmpty());
}

TEST(GitHubSignInDialog, NoNetworkLeavesTheErrorAndAButtonToTryAgain) {
  SignIn s;
  ASSERT_NE(s.dialog, nullptr);
  const QString dead = git_dialog_test::deadAddress();
  // The web, API and raw addresses all point at a dead address, so the request for the device code
  // already fails.
  GitHubHosts::set(GitHubHosts{dead, dead + "/api", dead + "/raw"});
  press(s.dialog->primaryButton());
  ASSERT_TRUE(waitUntil([&] { return s.dialog->error().has_value(); }));
  EXPECT_EQ(*s.dialog->error(), "Can't reach GitHub. Check your connection and try again.");
  EXPECT_FALSE(s.dialog->busy());
  EXPECT_TRUE(s.dialog->primaryButton()->acts());
  EXPECT_TRUE(s.win.toasts.isEmpty());
  s.win.route()->dismiss();
}

// The address comes from the server's answer. One with the file scheme must reach the browser
// neither by the flow's own opening nor by a press on the button.
TEST(GitHubSignInDialog, OnlyWebAddressesGoToTheBrowser) {
  SignIn s;
  ASSERT_NE(s.dialog, nullptr);
  s.win.holdWaits = true;
  s.win.github.deviceCode["verification_uri"] = "file:///etc/passwd";
  press(s.dialog->primaryButton());
  ASSERT_TRUE(waitUntil([&] { return *s.win.pendingWaits == 1; }));
  press(s.dialog->addressButton());
  // Checked after both ways of opening have had their turn.
  EXPECT_TRUE(s.win.opened.isEmpty());
  s.win.route()->dismiss();
}

// Token mode against a wrong token, an empty one and a good one with blanks around it. An empty
// field is not treated apart: it gets the same refusal as a wrong token.
TEST(GitHubSignInDialog, Tokens) {
  struct Case {
    const char* what;
    QString typed;
    bool signedIn;
    QString error;
  };
  const Case cases[] = {
      {"refused", "ghp_wrong", false, "GitHub didn't accept the sign-in. Sign in to GitHub again."},
      {"empty", "", false, "GitHub didn't accept the sign-in. Sign in to GitHub again."},
      {"accepted, blanks around", " good-token \n", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignIn s;
    ASSERT_NE(s.dialog, nullptr);
    press(s.dialog->modeLink());
    ASSERT_TRUE(s.dialog->tokenMode());
    EXPECT_EQ(s.dialog->primaryButton()->params().label, "Sign in");
    EXPECT_EQ(s.dialog->modeLink()->label(), "Sign in with the browser");
    QLineEdit* field = s.dialog->tokenField();
    ASSERT_TRUE(field->isVisibleTo(s.dialog));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    field->setText(c.typed);
    // Return in the field submits, with no press on the button.
    QTest::keyClick(field, Qt::Key_Return);
    if (c.signedIn) {
      ASSERT_TRUE(s.closed());
      EXPECT_TRUE(s.running->result());
      EXPECT_TRUE(waitUntil([&] { return s.win.toasts.contains("Signed in to GitHub as octo."); }));
      // The blanks are cut off before the token is kept: " good-token \n" becomes "good-token".
      EXPECT_EQ(s.win.account.token(), "good-token");
      EXPECT_FALSE(s.win.tokenLeaked());
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return s.dialog->error().has_value(); }));
    EXPECT_EQ(*s.dialog->error(), c.error);
    // A refused token stays in the field as typed, so it can be corrected.
    EXPECT_EQ(field->text(), c.typed);
    EXPECT_FALSE(s.dialog->busy());
    EXPECT_FALSE(s.win.account.signedIn());
    EXPECT_TRUE(s.win.toasts.isEmpty());
    s.win.route()->dismiss();
  }
}

// Switching modes hides the token field without clearing it, so a half-typed token is still there
// on return.
TEST(GitHubSignInDialog, TheTokenFieldKeepsItsTextAcrossModesAndTheTokenPageOpens) {
  SignIn s;
  ASSERT_NE(s.dialog, nullptr);
  press(s.dialog->modeLink());
  s.dialog->tokenField()->setText("ghp_half");
  press(s.dialog->makeTokenButton());
  // The link is built on the configured host and carries the scopes and description that fill in
  // GitHub's token form.
  EXPECT_EQ(s.win.opened,
            QStringList{s.win.github.base() + "/settings/tokens/new?scopes=repo,read:user&description=Velmora"});
  press(s.dialog->modeLink());
  EXPECT_FALSE(s.dialog->tokenMode());
  EXPECT_FALSE(s.dialog->tokenField()->isVisibleTo(s.dialog));
  press(s.dialog->modeLink());
  EXPECT_EQ(s.dialog->tokenField()->text(), "ghp_half");
  s.win.route()->dismiss();
}

}  // namespace
