// The velmora program as it starts for a user, except that it reports on
// standard output when the application's root view painted its first frame,
// and then ends.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "app_entry.h"
#include "runner.h"

namespace {
QPointer<QWidget> content;

// Once the paint of the content is through, the frame is on its way to the screen.
class FirstFrame : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && content && o->isWidgetType()) {
      auto* w = static_cast<QWidget*>(o);
      if (w == content || content->isAncestorOf(w)) {
        QTimer::singleShot(0, [] {
          std::printf("first-frame\n");
          std::fflush(stdout);
          std::_Exit(0);
        });
        qApp->removeEventFilter(this);
      }
    }
    return false;
  }
};

void probeRoot(std::function<QWidget*(QWidget*)> build, const QColor& background, const QString& title) {
  qApp->installEventFilter(new FirstFrame(qApp));
  runRoot(
      [build = std::move(build)](QWidget* parent) {
        QWidget* w = build(parent);
        content = w;
        return w;
      },
      background, title);
}

void beforeApplication() {
  QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
  QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
  applyInterfaceScale();
  setRootRunner(&probeRoot);
}
}  // namespace

int main(int argc, char** argv) { return runProgram(argc, argv, &appMain, &beforeApplication); }
