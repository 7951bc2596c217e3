#include "main.h"

#include <QWidget>

int appMain(const QStringList& arguments) {
  Q_UNUSED(arguments);
  auto* window = new QWidget;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Velmora"));
  window->setGeometry(10, 10, 1280, 720);
  window->show();
  return 0;
}
