#pragma once
// tmux as the reference emulator: the same bytes in a pane of the same size,
// read back with capture-pane.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>

class TmuxReference {
 public:
  TmuxReference();
  ~TmuxReference();
  bool available() const { return ok_; }
  // The pane's screen after `bytes`, as `capture-pane -p -e -N` prints it; none when tmux failed.
  std::optional<QByteArray> capture(const QByteArray& bytes, int columns, int rows);

 private:
  std::optional<QByteArray> tmux(const QStringList& args);
  QTemporaryDir dir_;
  QString socket_;
  bool ok_ = false;
  int runs_ = 0;
};
