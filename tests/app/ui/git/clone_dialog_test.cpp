// The clone dialog: the listing, what the field's text offers, the folder, and
// clones through the window model against the loopback GitHub.
#include "ui/git/clone_dialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QLabel>

#include "dialog_window.h"
#include "support/env.h"
#include "ui/git/github_sign_in_dialog.h"
#include "ui/kit/prompts.h"
#include "workspace/fs.h"

using git_dialog_test::DialogWindow;
using git_dialog_test::press;
using kit_test::Running;
using testing_support::waitUntil;

namespace {

// Opens the clone dialog over a DialogWindow and uses it as a user would, by typing, pressing and
// waiting. The function here makes the JSON of a repository listing, and Clone serves it through
// the loopback server's override. Its open method starts showCloneDialog as a running task and
// keeps a guarded pointer to the dialog, so server, sign-in and settings are arranged before that
// call and widgets are read after it. Listing, signing in and cloning end later, which is why the
// tests wait for them. A test that leaves the dialog open dismisses its route at the end.
QJsonArray repositories(int count) {
  QJsonArray out;
  // Odd numbers get a description and even ones a null; numbers divisible by three are private. So
  // repo-0 is private without a description, and repo-1 is public with "number 1".
  for (int i = 0; i < count; ++i)
    out.append(QJsonObject{{"full_name", QStringLiteral("octo/repo-%1").arg(i)},
                           {"description", i % 2 ? QJsonValue(QStringLiteral("number %1").arg(i)) : QJsonValue()},
                           {"private", i % 3 == 0}});
  return out;
}

struct Clone {
  // Declared first and so destroyed last: the running task goes while its window, app and services
  // still exist.
  DialogWindow win;
  std::unique_ptr<Running<bool>> running;
  // Turns null by itself when the dialog is destroyed, which a successful clone brings about while
  // a test is still polling.
  QPointer<CloneDialog> dialog;
  QJsonArray listed;
  explicit Clone(bool signedIn, QJsonArray repos = repositories(3)) : listed(std::move(repos)) {
    win.github.override = [this](const testing_support::HttpRequest& rq, testing_support::HttpResponse& rs) {
      // False hands the request back to the server's own answers, so just the listing is replaced.
      if (rq.url().path() != "/api/user/repos") return false;
      rs.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
      rs.body = QJsonDocument(listed).toJson();
      return true;
    };
    // Signing in happens before open, so the dialog starts out with an account.
    if (signedIn) win.signIn();
  }
  void open() {
    running = std::make_unique<Running<bool>>(showCloneDialog(&win.window, win.app, win.services));
    dialog = win.shown<CloneDialog>("cloneDialog");
  }
  // No list at all and a list without options both give an empty result, so tests check
  // repositoryList() as well where the difference matters.
  QStringList titles() {
    QStringList out;
    if (TarnOptionList* list = dialog->repositoryList())
      for (QWidget* w : list->options()) out << static_cast<TarnDialogOption*>(w)->params().title;
    return out;
  }
  void type(const QString& text) {
    dialog->field()->setText(text);
    // Lets updates queued by the new text run before the caller reads the options.
    QCoreApplication::processEvents();
  }
};

TEST(CloneDialog, SignedOutOffersAddressesAndTheSignInLink) {
  Clone c(false);
  c.open();
  ASSERT_NE(c.dialog, nullptr);
  EXPECT_TRUE(waitUntil([&] { return c.dialog->field()->hasFocus(); }));
  EXPECT_EQ(c.dialog->field()->placeholderText(), "github.com/owner/repo or owner/repo");
  EXPECT_EQ(c.dialog->accountLabel()->text(),
            "Public repositories work without signing in. Sign in for private ones and to push.");
  EXPECT_TRUE(c.dialog->signInButton()->isVisibleTo(c.dialog));
  EXPECT_EQ(c.dialog->folderLabel()->fullText(), "Into your Projects folder");
  // An empty optional means no listing was loaded, which is not the same as an account without
  // repositories.
  EXPECT_FALSE(c.dialog->repositories().has_value());
  EXPECT_TRUE(c.win.github.requestsTo("GET", "/api/user/repos").isEmpty());

  struct Case {
    const char* what;
    QString text;
    QString option;  // empty: none
  };
  // The web address shows how a link is taken apart: /octo/hello/tree/dev gives the owner octo,
  // the name hello and the branch dev.
  const Case cases[] = {
      {"owner and name", "owner/repo", "Clone owner/repo"},
      {"a web address with a branch", c.win.github.base() + "/octo/hello/tree/dev", "Clone octo/hello (dev)"},
      {"names are plain text", "o/<b>x</b>", {}},
      {"no repository", "just words", {}},
      {"a dot-dot name", "octo/..", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c.type(k.text);
    EXPECT_EQ(c.dialog->repositoryList(), nullptr);
    if (k.option.isEmpty()) {
      EXPECT_EQ(c.dialog->addressOption(), nullptr);
      // Enter does nothing with text that names no repository.
      QTest::keyClick(c.dialog->field(), Qt::Key_Return);
      EXPECT_FALSE(c.dialog->cloning());
      continue;
    }
    auto* option = qobject_cast<TarnDialogOption*>(c.dialog->addressOption());
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->params().title, k.option);
  }
  // Closes the dialog, so the task behind it can end before the window goes.
  c.win.route()->dismiss();
}

TEST(CloneDialog, SignedInListsTheFirstFiftyThatMatch) {
  // Sixty is more than the fifty shown and less than the hundred asked for per page, so one
  // request brings them and the cut is the dialog's.
  Clone c(true, repositories(60));
  c.open();
  ASSERT_NE(c.dialog, nullptr);
  ASSERT_TRUE(waitUntil([&] { return c.dialog->repositoryList() != nullptr; }));
  const auto asked = c.win.github.requestsTo("GET", "/api/user/repos");
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].target,
            "/api/user/repos?sort=updated&per_page=100&affiliation=owner,collaborator,organization_member");
  EXPECT_EQ(c.dialog->accountLabel()->text(), "Signed in to GitHub as octo");
  EXPECT_FALSE(c.dialog->signInButton()->isVisibleTo(c.dialog));
  EXPECT_EQ(c.dialog->field()->placeholderText(), "Search your repositories, or paste a link");

  QStringList first50;
  for (int i = 0; i < 50; ++i) first50 << QStringLiteral("octo/repo-%1").arg(i);
  EXPECT_EQ(c.titles(), first50);
  auto* row = static_cast<TarnDialogOption*>(c.dialog->repositoryList()->options()[0]);
  EXPECT_EQ(row->params().icon.name, "lock");  // repo-0 is private
  auto* second = static_cast<TarnDialogOption*>(c.dialog->repositoryList()->options()[1]);
  EXPECT_EQ(second->params().icon.name, "book");
  EXPECT_EQ(second->params().description, "number 1");

  struct Case {
    const char* what;
    QString query;
    QStringList titles;
  };
  // "  REPO-5 " is trimmed and matched as part of the name, which gives repo-5 and repo-50 to
  // repo-59, eleven titles. repo-59 isn't among the first fifty, so finding it shows that the
  // search runs over the whole listing and the cut comes after it.
  const Case cases[] = {
      {"any case, blanks around", "  REPO-5 ", {"octo/repo-5", "octo/repo-50", "octo/repo-51", "octo/repo-52",
                                                "octo/repo-53", "octo/repo-54", "octo/repo-55", "octo/repo-56",
                                                "octo/repo-57", "octo/repo-58", "octo/repo-59"}},
      {"past the first fifty", "repo-59", {"octo/repo-59"}},
      {"nothing matches", "zebra", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c.type(k.query);
    EXPECT_EQ(c.titles(), k.titles);
    if (k.titles.isEmpty()) {
      EXPECT_EQ(c.dialog->repositoryList(), nullptr);
      EXPECT_EQ(c.dialog->addressOption(), nullptr);
    }
  }
  // An address shows its option instead of the list.
  c.type("octo/repo-3");
  EXPECT_EQ(c.dialog->repositoryList(), nullptr);
  EXPECT_NE(c.dialog->addressOption(), nullptr);
  c.win.route()->dismiss();
}

TEST(CloneDialog, AListingThatFailsShowsItsTextAndAddressesStillWork) {
  Clone c(true);
  // Replaces the override Clone installed. The sign-in is already over by now, so just the listing
  // fails.
  c.win.github.override = [](const testing_support::HttpRequest& rq, testing_support::HttpResponse& rs) {
    if (rq.url().path() != "/api/user/repos") return false;
    rs.status = 503;
    rs.body = "{}";
    return true;
  };
  c.open();
  ASSERT_NE(c.dialog, nullptr);
  ASSERT_TRUE(waitUntil([&] { return c.dialog->error().has_value(); }));
  EXPECT_EQ(*c.dialog->error(), "GitHub answered 503.");
  EXPECT_TRUE(c.dialog->errorLabel()->isVisibleTo(c.dialog));
  c.type("octo/hello");
  EXPECT_NE(c.dialog->addressOption(), nullptr);
  c.win.route()->dismiss();
}

TEST(CloneDialog, SigningInFromTheDialogListsTheRepositories) {
  Clone c(false);
  c.open();
  ASSERT_NE(c.dialog, nullptr);
  press(c.dialog->signInButton());
  auto* signIn = c.win.shown<GitHubSignInDialog>("githubSignIn");
  ASSERT_NE(signIn, nullptr);
  // Switches the sign-in dialog to entering a token, which needs no browser.
  press(signIn->modeLink());
  signIn->tokenField()->setText(c.win.github.validToken);
  press(signIn->primaryButton());
  ASSERT_TRUE(waitUntil([&] { return c.dialog->repositoryList() != nullptr; }));
  EXPECT_EQ(c.titles(), (QStringList{"octo/repo-0", "octo/repo-1", "octo/repo-2"}));
  EXPECT_EQ(c.dialog->accountLabel()->text(), "Signed in to GitHub as octo");
  // Signing out empties the list again.
  c.win.account.signOut();
  // The optional itself must become empty, not just the list on screen, or the old account's
  // repositories would still be held.
  ASSERT_TRUE(waitUntil([&] { return !c.dialog->repositories().has_value(); }));
  EXPECT_EQ(c.dialog->repositoryList(), nullptr);
  c.win.route()->dismiss();
}

TEST(CloneDialog, WithoutGitTheCloneGoesThroughTheApiWithProgressAndOpens) {
  Clone c(false);
  c.win.github.owner = "octo";
  c.win.github.name = "hello";
  // Three files mean three blobs to fetch, hence the "of 3" in the progress text.
  c.win.github.commitFiles("main", {{"a.txt", "one\n"}, {"b/c.txt", "two\n"}, {"d.txt", "three\n"}});
  // The blobs come one after another, so each report is seen.
  int blob = 0;
  // The earlier override is copied first, so the new one can add its delay and then pass the
  // request on.
  auto listing = c.win.github.override;
  c.win.github.override = [&blob, listing](const testing_support::HttpRequest& rq, testing_support::HttpResponse& rs) {
    // The delays grow to 150, 300 and 450 ms, so requests sent together are still answered apart.
    if (rq.url().path().startsWith("/raw/")) rs.delayMs = 150 * ++blob;
    return listing(rq, rs);
  };
  QTemporaryDir parent;
  QDir(parent.path()).mkdir("hello");  // taken: the clone goes to hello-2
  QTemporaryDir emptyPath;
  testing_support::ScopedEnv env;
  // PATH now names an empty folder, so no git can be found and the clone has to take the API.
  env.set("PATH", emptyPath.path().toUtf8());
  c.win.pickAnswer = parent.path();
  c.open();
  ASSERT_NE(c.dialog, nullptr);
  press(c.dialog->changeButton());
  ASSERT_TRUE(waitUntil([&] { return c.dialog->pickedParent().has_value(); }));
  EXPECT_EQ(c.win.pickTitles, QStringList{"Clone into"});
  EXPECT_EQ(c.dialog->folderLabel()->fullText(), "Into " + parent.path());

  c.type("octo/hello");
  press(c.dialog->addressOption());
  ASSERT_TRUE(c.dialog->cloning());
  EXPECT_FALSE(c.dialog->field()->isEnabled());
  EXPECT_FALSE(c.dialog->changeButton()->acts());
  EXPECT_FALSE(c.dialog->cancelButton()->acts());
  ASSERT_NE(c.dialog->progressBar(), nullptr);
  EXPECT_EQ(c.dialog->progressLabel()->text(), "Cloning…");
  // The dialog's own close button does nothing while it clones.
  press(c.dialog->closeButton());
  EXPECT_FALSE(c.running->done());

  QStringList seen;
  std::optional<double> share;
  // Collects each distinct text while it polls. The dialog can vanish between two polls, so it is
  // tested for null first.
  ASSERT_TRUE(waitUntil([&] {
    if (c.dialog && c.dialog->progressLabel()) {
      const QString text = c.dialog->progressLabel()->text();
      if (!seen.contains(text)) seen << text;
      // The bar has no value while the share is unknown, so the last known one is kept.
      if (c.dialog->progressBar()->value()) share = c.dialog->progressBar()->value();
    }
    return c.running->done();
  }));
  EXPECT_TRUE(c.running->result());
  EXPECT_TRUE(seen.contains("Downloading 1 of 3 files…")) << seen.join('|').toStdString();
  EXPECT_TRUE(share.has_value());
  const QString target = QDir(parent.path()).filePath("hello-2");
  EXPECT_EQ(testing_support::readFile(target + "/b/c.txt"), "two\n");
  ASSERT_NE(c.win.app.fs, nullptr);
  // The opened workspace must be hello-2: hello already existed in the picked folder and must not
  // be cloned into.
  EXPECT_EQ(c.win.app.fs->root(), target);
  // The picked folder was this dialog's only.
  EXPECT_TRUE(c.win.w.settings.cloneFolder().isEmpty());
}

TEST(CloneDialog, AFailedCloneLeavesTheDialogAsItWas) {
  Clone c(false);
  QTemporaryDir parent;
  // Saved before open, since the dialog's folder label is expected to show it from the start.
  testing_support::run(c.win.w.settings.setCloneFolder(parent.path()));
  c.open();
  ASSERT_NE(c.dialog, nullptr);
  EXPECT_EQ(c.dialog->folderLabel()->fullText(), "Into " + parent.path());
  // git is on PATH, but the loopback GitHub serves no git: the clone fails.
  c.type("octo/missing");
  QTest::keyClick(c.dialog->field(), Qt::Key_Return);
  ASSERT_TRUE(c.dialog->cloning());
  EXPECT_EQ(c.dialog->progressLabel()->text(), "Cloning…");
  // No value means the bar can't tell a share, unlike the API clone with its count of files.
  EXPECT_FALSE(c.dialog->progressBar()->value().has_value());
  // A separate git process has to start and give up here, so the wait is allowed a full minute.
  ASSERT_TRUE(waitUntil([&] { return !c.dialog->cloning(); }, 60000));
  // The task is still running after the failure, so the user can correct the text and try again in
  // the same dialog.
  EXPECT_FALSE(c.running->done());
  EXPECT_EQ(c.dialog->field()->text(), "octo/missing");
  EXPECT_TRUE(c.dialog->field()->isEnabled());
  EXPECT_NE(c.dialog->addressOption(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return !c.win.toasts.isEmpty(); }));
  // Just the beginning is compared, because the reason after the colon isn't fixed by this test.
  EXPECT_TRUE(c.win.toasts[0].startsWith("Couldn't clone octo/missing: ")) << c.win.toasts[0].toStdString();
  EXPECT_EQ(c.win.app.fs, nullptr);
  press(c.dialog->cancelButton());
  ASSERT_TRUE(waitUntil([&] { return c.running->done(); }));
  // Cancelling ends the task with false, where a finished clone gives true.
  EXPECT_FALSE(c.running->result());
}

}  // namespace
