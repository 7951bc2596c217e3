// A bare Qt window of the main window's size and kind, reporting its first
// painted frame on standard output, then ending: the floor of start-up.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {
class Window : public QWidget {
 public:
  Window() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (reported_) return;
    reported_ = true;
    QTimer::singleShot(0, [] {
      std::printf("first-frame\n");
      std::fflush(stdout);
      std::_Exit(0);
    });
  }

 private:
  bool reported_ = false;
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window w;
  w.setGeometry(10, 10, 1280, 720);
  QPalette pal = w.palette();
  pal.setColor(QPalette::Window, QColor(0x1b, 0x1d, 0x23));
  w.setPalette(pal);
  w.setAutoFillBackground(true);
  w.show();
  return app.exec();
}
