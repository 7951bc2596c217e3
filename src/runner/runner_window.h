#pragma once
// The program's main window: frameless (the application draws its caption),
// resizable from its sides and bottom, reporting its maximised state.
#include <QPointer>
#include <QWidget>

#include "window_channel.h"

class RunnerWindow : public QWidget {
 public:
  RunnerWindow();
  void setChannel(WindowChannel* channel) { channel_ = channel; }
  bool lastMaximized() const { return lastMaximized_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QPointer<WindowChannel> channel_;
  bool lastMaximized_ = false;
};
