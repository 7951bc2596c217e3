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

// A repository whose own configuration names a command at every place git
// offers one: filter drivers (one named "odd=name"), a long-running filter, a
// textconv, an external diff, a file-system monitor and hooks. Each command
// leaves a file named after it in `marks`. The working tree has a change in a
// file of every kind, and a commit before the commands were set.
struct ArmedRepo {
  QString dir;
  QString marks;
  // The commands that ran, by name, sorted.
  QStringList ran() const {
    QStringList names = QDir(marks).entryList(QDir::Files);
    names.sort();
    return names;
  }
  void clear() const {
    for (const QString& name : QDir(marks).entryList(QDir::Files)) QFile::remove(QDir(marks).filePath(name));
  }
};

inline ArmedRepo armedRepo(const GitHome& home, const QString& name) {
  ArmedRepo r{home.repo(name), home.path(name + "-marks")};
  QDir().mkpath(r.marks);
  write(r.dir, ".gitattributes",
        "*.txt filter=evil diff=tc\n*.cfg filter=odd=name\n*.dat filter=proc\n*.md diff=ext\n");
  for (const char* file : {"a.txt", "b.cfg", "c.dat", "d.md"}) write(r.dir, file, "one\n");
  git(r.dir, {"add", "-A"});
  git(r.dir, {"commit", "-q", "-m", "attributes"});
  const auto touch = [&](const QString& mark, const QString& then) {
    return "touch '" + QDir(r.marks).filePath(mark) + "'; " + then;
  };
  const QString hooks = home.path(name + "-hooks");
  QDir().mkpath(hooks);
  for (const char* hook : {"post-index-change", "reference-transaction", "post-checkout", "pre-commit"}) {
    const QString file = QDir(hooks).filePath(hook);
    write(hooks, hook, ("#!/bin/sh\n" + touch(QStringLiteral("hook-") + hook, "exit 0") + "\n").toUtf8());
    QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner);
  }
  const QList<QPair<QString, QString>> config{
      {"filter.evil.clean", touch("clean", "cat")},
      {"filter.evil.smudge", touch("smudge", "cat")},
      {"filter.evil.required", "true"},
      {"filter.odd=name.clean", touch("odd-clean", "cat")},
      {"filter.proc.process", touch("process", "exit 1")},
      {"diff.tc.textconv", touch("textconv", "cat")},
      {"diff.ext.command", touch("ext-diff", "true")},
      {"diff.external", touch("external-diff", "true")},
      {"core.fsmonitor", touch("fsmonitor", "exit 1")},
      {"core.hooksPath", hooks},
  };
  for (const auto& [key, value] : config) git(r.dir, {"config", key, value});
  for (const char* file : {"a.txt", "b.cfg", "c.dat", "d.md"}) write(r.dir, file, "two, changed\n");
  return r;
}

}  // namespace git_test
