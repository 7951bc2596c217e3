#pragma once
// Real repositories for the tests of checkpoints, cards and checks: shell
// lines run with sh, git run as the person would.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace git_fixture {

struct Out {
  int code = -1;
  QByteArray out;
};

// Runs `line` with sh in the folder; git's identity is fixed so commits work anywhere.
inline Out sh(const QString& folder, const QString& line) {
  QProcess p;
  p.setWorkingDirectory(folder);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("GIT_AUTHOR_NAME", "Person");
  env.insert("GIT_AUTHOR_EMAIL", "person@example.invalid");
  env.insert("GIT_COMMITTER_NAME", "Person");
  env.insert("GIT_COMMITTER_EMAIL", "person@example.invalid");
  env.insert("GIT_CONFIG_NOSYSTEM", "1");
  env.insert("HOME", QDir::tempPath());
  p.setProcessEnvironment(env);
  p.start("sh", {"-c", line});
  p.waitForFinished(60000);
  return {p.exitCode(), p.readAllStandardOutput()};
}

// Runs it and expects it to succeed; gives its output.
inline QByteArray must(const QString& folder, const QString& line) {
  const Out o = sh(folder, line);
  EXPECT_EQ(o.code, 0) << line.toStdString();
  return o.out;
}

inline void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

inline QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A repository in `folder` with one commit of the files given.
inline void init(const QString& folder, bool commit = true) {
  must(folder, "git init -q -b main . && git config core.autocrlf false");
  if (commit) must(folder, "git add -A && git commit -q -m start --allow-empty");
}

}  // namespace git_fixture
