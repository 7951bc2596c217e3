// The sign-in and clone dialogs in both schemes, to PNG files for the eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "dialog_window.h"
#include "support/env.h"
#include "support/gallery.h"
#include "support/workbench/gallery_scheme.h"
#include "ui/git/clone_dialog.h"
#include "ui/git/github_sign_in_dialog.h"

using git_dialog_test::DialogWindow;
using git_dialog_test::press;
using kit_test::Running;
using testing_support::waitUntil;

namespace {

// Grabs the whole window and cuts the dialog's page out of it, with a margin of 16 pixels on each
// side that is clipped at the window's edge. With no open route the result is a null image. The
// event rounds after waitShown let queued layout and paint work run before the grab.
QImage dialogShot(DialogWindow& win) {
  DialogRoute* route = win.route();
  if (!route) return {};
  kit_test::waitShown(route);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QRect around = route->pageRect().adjusted(-16, -16, 16, 16).intersected(win.window.rect());
  return gallery::shot(&win.window).copy(around);
}

// Each scheme gets one sheet, filled by three blocks. Every block builds its own DialogWindow, so
// a sign-in or a fake answer from one does not reach the next.
TEST(GitHubDialogsGallery, SignInAndCloneInBothSchemes) {
  for (const bool dark : {true, false}) {
    const auto [scheme, back] = gallery::applyScheme(dark);
    gallery::Sheet sheet(gallery::sheetName("github-dialogs", dark), back);
    {
      DialogWindow win(dark);
      Running<bool> running(showGitHubSignIn(&win.window, win.app, win.services));
      auto* dialog = win.shown<GitHubSignInDialog>("githubSignIn");
      ASSERT_NE(dialog, nullptr);
      sheet.add("sign-in", dialogShot(win));
      press(dialog->modeLink());
      // This token is one the fake GitHub refuses, which is what brings up the error the next
      // picture needs.
      dialog->tokenField()->setText("ghp_not-a-token");
      press(dialog->primaryButton());
      ASSERT_TRUE(waitUntil([&] { return dialog->error().has_value(); }));
      sheet.add("sign-in token refused", dialogShot(win));
      press(dialog->modeLink());
      // Set before the press, so the first wait of the poll stays pending and the dialog stands
      // still on its waiting screen for the picture.
      win.holdWaits = true;
      press(dialog->primaryButton());
      ASSERT_TRUE(waitUntil([&] { return *win.pendingWaits == 1; }));
      sheet.add("sign-in waiting", dialogShot(win));
      // The dialog must end before its window goes out of scope; result() then collects the
      // outcome.
      win.route()->dismiss();
      running.result();
    }
    {
      DialogWindow win(dark);
      Running<bool> running(showCloneDialog(&win.window, win.app, win.services));
      auto* dialog = win.shown<CloneDialog>("cloneDialog");
      ASSERT_NE(dialog, nullptr);
      sheet.add("clone signed out", dialogShot(win));
      // A page address with a branch in it, not the bare owner/name form used further down.
      dialog->field()->setText(win.github.base() + "/octo/hello/tree/feature/dark-mode");
      sheet.add("clone an address", dialogShot(win));
      win.route()->dismiss();
      running.result();
    }
    {
      DialogWindow win(dark);
      // The rows cover what the list has to draw: public and private, a null description, one long
      // enough to wrap, and a name with markup characters.
      const QJsonArray repos{
          QJsonObject{{"full_name", "octo/hello"}, {"description", "My first repository on GitHub"}, {"private", false}},
          QJsonObject{{"full_name", "octo/notes"}, {"description", QJsonValue()}, {"private", true}},
          QJsonObject{{"full_name", "tesselo/velmora-extensions"},
                      {"description", "Extensions for the editor, with a description long enough to wrap"},
                      {"private", false}},
          QJsonObject{{"full_name", "octo/<b>plain</b>"}, {"description", "Names are text, not markup"}, {"private", true}},
      };
      // Blob requests are told apart by the hash at the end of their path; this is the hash of
      // b.txt's content below.
      const QString held = git_test::FakeGitHub::blobSha("two\n");
      // Returning true means the answer is filled in here. Returning false leaves it to the fake,
      // which still keeps a delay set on the way.
      win.github.override = [&](const testing_support::HttpRequest& rq, testing_support::HttpResponse& rs) {
        if (rq.url().path() == "/api/user/repos") {
          rs.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
          rs.body = QJsonDocument(repos).toJson();
          return true;
        }
        // One file comes late, so the bar stands part way.
        if (rq.url().path().endsWith(held)) rs.delayMs = 1500;
        return false;
      };
      win.signIn();
      win.github.owner = "octo";
      win.github.name = "hello";
      // Three files, so the progress text can read "2 of 3" while b.txt is held back for 1500 ms.
      win.github.commitFiles("main", {{"a.txt", "one\n"}, {"b.txt", "two\n"}, {"c.txt", "three\n"}});
      QTemporaryDir parent, emptyPath;
      testing_support::ScopedEnv env;
      // With PATH on an empty folder no git program is found, so the clone downloads through
      // GitHub and shows its progress.
      env.set("PATH", emptyPath.path().toUtf8());
      win.pickAnswer = parent.path();
      Running<bool> running(showCloneDialog(&win.window, win.app, win.services));
      // A QPointer, because the dialog can be deleted while the clone runs on; the wait for the
      // progress text checks it before each use.
      QPointer<CloneDialog> dialog = win.shown<CloneDialog>("cloneDialog");
      ASSERT_NE(dialog, nullptr);
      ASSERT_TRUE(waitUntil([&] { return dialog->repositoryList() != nullptr; }));
      sheet.add("clone signed in", dialogShot(win));
      press(dialog->changeButton());
      ASSERT_TRUE(waitUntil([&] { return dialog->pickedParent().has_value(); }));
      dialog->field()->setText("octo/hello");
      press(dialog->addressOption());
      ASSERT_TRUE(waitUntil([&] { return dialog && dialog->progressLabel() && dialog->progressLabel()->text().contains("2 of 3"); }));
      sheet.add("clone downloading", dialogShot(win));
      // The picture is taken mid-download, so result() still has to wait for the delayed file and
      // the end of the clone.
      EXPECT_TRUE(running.result());
    }
    sheet.save();
  }
}

}  // namespace
