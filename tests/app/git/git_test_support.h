#pragma once
// Real repositories for tests: a private git configuration with an identity,
// git run synchronously in a folder, and a GitHub sign-in the test fills in.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>

#include "core/net_log.h"
#include "git/github.h"
#include "git/github_account.h"
#include "support/env.h"
#include "support/files.h"

namespace git_test {

// Output of git in `dir`; a failure fails the test.
inline QByteArray git(const QString& dir, const QStringList& args, bool mustSucceed = true) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(QStringLiteral("git"), args);
  EXPECT_TRUE(p.waitForFinished(60000));
  const QByteArray out = p.readAllStandardOutput();
  if (mustSucceed) {
    EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
  }
  return out;
}

inline void write(const QString& dir, const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(testing_support::writeFile(QDir(dir).filePath(path), bytes));
}

// Every test starts with its own global configuration: an identity, "main"
// as the first branch, and nothing from the machine.
class GitHome {
 public:
  explicit GitHome(bool identity = true) {
    config_ = QDir(home_.path()).filePath("gitconfig");
    QByteArray text = "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n";
    if (identity) text += "[user]\n\tname = Test Person\n\temail = test@example.com\n";
    testing_support::writeFile(config_, text);
    env_.set("GIT_CONFIG_GLOBAL", config_.toUtf8());
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    env_.set("GIT_AUTHOR_DATE", std::nullopt);
  }
  QString path(const QString& name) const { return QDir(home_.path()).filePath(name); }
  // A new repository with one commit of `file`.
  QString repo(const QString& name, const QByteArray& content = "one\n") const {
    const QString dir = path(name);
    QDir().mkpath(dir);
    git(dir, {"init", "-q"});
    write(dir, "file.txt", content);
    git(dir, {"add", "-A"});
    git(dir, {"-c", "user.name=Seed", "-c", "user.email=seed@example.com", "commit", "-q", "-m", "first"});
    return dir;
  }

 private:
  QTemporaryDir home_;
  QString config_;
  testing_support::ScopedEnv env_;
};

class TestAccount : public GitHubAccount {
 public:
  void linkTo(AccountService*) override {}
  bool signedIn() const override { return !token_.isEmpty(); }
  bool keptWithAccount() const override { return false; }
  void signOut() override { token_.clear(); }
  QString token() const override { return token_; }
  QString login() const override { return login_; }
  QString authorName() const override { return name_; }
  QString authorEmail() const override { return email_; }
  GitHubApi api() override { return GitHubApi(token_, &client_); }
  // Signing in is the real account's business; tests of it use that one.
  QCoro::Task<DeviceCode> startSignIn() override { throw std::logic_error("TestAccount has no device sign-in"); }
  QCoro::Task<bool> finishSignIn(DeviceCode, SignInCancel) override {
    throw std::logic_error("TestAccount has no device sign-in");
  }
  QCoro::Task<void> useToken(QString) override { throw std::logic_error("TestAccount takes no token"); }

  QString token_;
  QString login_;
  QString name_;
  QString email_;
  LoggingClient client_{QStringLiteral("github")};
};

}  // namespace git_test
