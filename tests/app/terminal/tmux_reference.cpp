/*
 * Runs a private tmux server on its own socket in a temporary directory and turns a byte stream
 * into the screen tmux shows for it. The constructor starts one detached session, and every
 * capture reuses its pane: resize the window, restart the pane with a command that prints the
 * stream, then poll the pane title until that run's mark appears. Once setup has failed, captures
 * return nothing.
 */
#include "tmux_reference.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

TmuxReference::TmuxReference() {
  if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty() || !dir_.isValid()) return;
  socket_ = dir_.filePath(QStringLiteral("s"));
  QFile conf(dir_.filePath(QStringLiteral("tmux.conf")));
  if (!conf.open(QIODevice::WriteOnly)) return;
  conf.write("set -g status off\nset -g remain-on-exit on\nset -g history-limit 0\n");
  conf.close();
  ok_ =
      tmux({"-f", conf.fileName(), "new-session", "-d", "-x", "80", "-y", "24", "sleep 100000"}).has_value();
}

TmuxReference::~TmuxReference() {
  if (ok_) tmux({"kill-server"});
}

std::optional<QByteArray> TmuxReference::tmux(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("tmux"), QStringList{"-S", socket_} + args);
  // A failed start, a timeout, a crash and a nonzero exit all give no value, while a successful
  // command without output gives an empty QByteArray.
  if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  return p.readAllStandardOutput();
}

std::optional<QByteArray> TmuxReference::capture(const QByteArray& bytes, int columns, int rows) {
  if (!ok_) return {};
  const QString file = dir_.filePath(QStringLiteral("stream"));
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
  f.close();
  // The title that follows the stream says tmux has read all of it.
  const QString mark = QStringLiteral("done-%1").arg(++runs_);
  // With -opost the terminal does not turn LF into CR LF, so tmux reads the bytes as written.
  const QString command =
      QStringLiteral("stty -opost -echo; cat '%1'; printf '\\033]2;%2\\033\\\\'; exec sleep 100000")
          .arg(file, mark);
  if (!tmux({"resize-window", "-t", "0", "-x", QString::number(columns), "-y", QString::number(rows)}))
    return {};
  if (!tmux({"respawn-pane", "-k", "-t", "0", command})) return {};
  QDeadlineTimer deadline(60000);  // generous, for a sanitizer build on a busy machine
  while (!deadline.hasExpired()) {
    const auto title = tmux({"display-message", "-p", "-t", "0", "#{pane_title}"});
    if (!title) return {};
    if (title->trimmed() == mark.toUtf8()) return tmux({"capture-pane", "-p", "-e", "-N", "-t", "0"});
    QThread::msleep(5);  // polling tmux for the end state
  }
  return {};
}
