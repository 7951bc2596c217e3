/*
 * Builds the frameless main window and passes changes of its maximised state to the channel.
 */
#include "runner_window.h"

#include <QEvent>

RunnerWindow::RunnerWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setWindowTitle(QStringLiteral("velmora"));
  setMinimumSize(560, 400);
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void RunnerWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    const bool maximized = windowState() & Qt::WindowMaximized;
    // With no channel the flag keeps its old value, so a later state change can still report it.
    if (channel_ && maximized != lastMaximized_) {
      lastMaximized_ = maximized;
      channel_->send(QStringLiteral("maximized"), maximized);
    }
  }
  QWidget::changeEvent(event);
}
